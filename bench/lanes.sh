#!/usr/bin/env bash
# Whether one visitor's long or blocked work holds up another's, on a
# release build of the host over loopback:
#  1. the main page at 32 connections while 2 x THREADS full-range combined
#     debt service reports run (p99, errors; the reports' answers);
#  2. a page blocked 4 s by a lock in PostgreSQL (a private server from
#     scripts/pg.sh; skipped when PostgreSQL is not installed), host with
#     one connection loop: a static file and the statistics page on SQLite
#     meanwhile (p99);
#  3. 20 clients that ask for a 40 MB document and read nothing: the host's
#     resident memory before and while they hold;
#  4. SIGTERM with 2 x THREADS report runs in flight, then a second SIGTERM:
#     how long until the host is gone;
#  5. paging a finished report (its "Next" page) while 16 report runs are
#     in flight: each of 5 times and the worst (aim: under 500 ms);
#  6. a new host whose first requests are 20 report runs: its first main
#     page, statistics page and bond list (POST) behind them (aim: each
#     under 500 ms);
#  7. --threads 1 with a report run in flight: the main page (GET) and the
#     bond list (POST), worst of 5 (aim: under 500 ms);
#  8. 1,000 closed-loop clients for 10 s over a page mix (main page, bond
#     list POST, statistics, production, schedule, a document), no cap per
#     client address: answers by status (aim: none other than 2xx);
#  9. 50 bid savers (B01..B05, 10 clients each) for 8 s: every save answered
#     200 with its results;
#  n. with ENGINE=postgresql: two hosts over the database behind nginx (the
#     README's recipe), 1,000 and 2,000 closed-loop clients over the page
#     mix, and the 50 bid savers, all through nginx.
#  f. a new host under 1,000 connections on the debt service schedule page:
#     its first statistics GET and its first bond list POST, asked 1 s into
#     the load (aim: each under 1 s);
#  l. 1,000 connections on the schedule page for LOAD_SECS (20) s: answers/s,
#     p99 and answers other than 2xx;
#  c. a GET of the production page with "Connection: close" and 80 KB of
#     requests pipelined behind it, read slowly: whether the whole answer
#     arrives;
#  s. two hosts over PostgreSQL behind nginx (the README's recipe), 200
#     clients for 8 s (half GET the main page, half POST the bond list)
#     and 20 bid savers, and SIGTERM of one host after 3 s: the answers 502
#     (none should be), how long the stopped host took and its exit status
#     (ports PORT+1 to PORT+3), ROUNDS times (1).
# With ENGINE=postgresql the demo database is in a private PostgreSQL server
# (scripts/pg.sh) for every phase. Run it beside CPU-bound work with
# ../shared/tools/busy.sh for a busy machine.
#
#   bash bench/lanes.sh     (env: SECS=5, PORT=18580, THREADS=8, PHASES=134256789ncs, ENGINE=sqlite,
#                            LOAD_SECS=20, ROUNDS=1; BIN=a build folder to use instead of a new release build)
# Everything runs on 127.0.0.1, is bounded in time and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${SECS:-5}
port=${PORT:-18580}
threads=${THREADS:-8}
runs=$(( 2 * threads ))
phases=${PHASES:-134256789ncs}
engine=${ENGINE:-sqlite}
want() { [[ "$phases" == *"$1"* ]]; }

source bench/demo_site.sh
if [ -n "${BIN:-}" ]; then
  bin=$BIN
else
  bash scripts/deps.sh
  build_release
fi
host_bin=$(find_tool orvel-host)
db_bin=$(find_tool orvel-db)

work=$(mktemp -d)
host_pid=""
pg_ready=""
stop_host() {
  if [ -n "$host_pid" ]; then kill -9 "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  host_pid=""
}
extra_pids=()  # phase s: the two hosts and nginx
cleanup() {
  stop_host
  for pid in "${extra_pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  if [ -n "$pg_ready" ] && [ "$engine" = postgresql ]; then
    "$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS orvel_lanes_main_$$" >/dev/null 2>&1 || true
  fi
  if declare -F pg_stop >/dev/null; then pg_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

data="$work/data"
# key: the first issue of 181 maturities in the demo database.
make_demo_data "$data"
full_range="FiscYr=7&BDateD=1&BDateM=1&BDateY=1921&EDateD=31&EDateM=12&EDateY=2399&OrgName=Lanes&DSVDate=C"
document="/docs/$(cd "$data/docs" && find . -type f -name '*.pdf' -print -quit | sed 's|^\./||')"

if [ "$engine" = postgresql ]; then
  pg_up || { echo "ENGINE=postgresql: no PostgreSQL server"; exit 1; }
  make_pg_demo_data "$data" "$work/pgdata" "orvel_lanes_main_$$"
fi

start_host() {  # extra host options...
  "$host_bin" --port "$port" --site "$root/site" --data "$data" --threads "$threads" --access-log /dev/null "$@" \
    >"$work/host.out" 2>>"$work/host.err" &
  host_pid=$!
  # Up once it accepts a connection (asking for a page would make it known).
  for _ in $(seq 50); do
    kill -0 "$host_pid" 2>/dev/null || { echo "the host did not start: $(tail -n 1 "$work/host.err")"; exit 1; }
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
    sleep 0.1
  done
  echo "the host did not start"; exit 1
}
latency() {  # connections seconds url... -> "N req/s, p99 X, errors"
  local c=$1 s=$2; shift 2
  local out
  out=$(wrk -t"$(( c < 4 ? c : 4 ))" -c"$c" -d"${s}s" -H "Cookie: $cookie" --latency "$@" 2>&1)
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') req/s, p99 $(echo "$out" | awk '/ 99%/ {print $2}'), max $(echo "$out" | awk '/Latency/ {print $4; exit}'); $(echo "$out" | awk '/Socket errors/ {sub(/^ +/, ""); print}' | grep . || echo 'no socket errors'); non-2xx: $(echo "$out" | awk '/Non-2xx/ {print $NF}' | grep . || echo 0)"
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$host_pid/status"; }

echo "machine: $(nproc) cores; host: --threads $threads; $secs s per load run; engine $engine"

if want 1; then
echo
echo "== 1. main page at 32 connections while $runs full-range combined reports run"
start_host
curl -s -o /dev/null -H "Cookie: $cookie" "http://127.0.0.1:$port/OrvelWebSQL.asp"
echo "main page alone:        $(latency 32 2 "http://127.0.0.1:$port/OrvelWebSQL.asp")"
python3 bench/lanes_clients.py posts "$port" "$runs" /CombDsv.asp "$full_range" "$cookie" >"$work/reports.out" &
reports=$!
sleep 1
echo "during the report runs: $(latency 32 "$secs" "http://127.0.0.1:$port/OrvelWebSQL.asp")"
echo "a bid login meanwhile:  $(curl -s -o /dev/null -w '%{http_code} in %{time_total} s' -H "Cookie: $cookie" \
  -d 'UserID=B01&Pass=X' "http://127.0.0.1:$port/TicBids2.asp")"
wait "$reports"
echo "the report runs:        $(cat "$work/reports.out")"
stop_host
fi

if want 3; then
start_host
echo
echo "== 3. 20 clients that ask for a 40 MB document and read nothing"
mkdir -p "$data/docs/big"
head -c $(( 40 << 20 )) /dev/zero >"$data/docs/big/big.pdf"
before=$(rss_kb)
python3 bench/lanes_clients.py unread "$port" 20 /docs/big/big.pdf 4 &
unread=$!
sleep 3
during=$(rss_kb)
wait "$unread"
echo "RSS before: $before kB; while held: $during kB; growth $(( (during - before) / 1024 )) MB"
stop_host
fi

if want 4; then
start_host
echo
echo "== 4. SIGTERM with $runs report runs in flight, then a second SIGTERM"
python3 bench/lanes_clients.py posts "$port" "$runs" /CombDsv.asp "$full_range" "$cookie" >"$work/reports.out" &
reports=$!
sleep 1
kill -TERM "$host_pid"
sleep 0.3
kill -TERM "$host_pid"
second=$(date +%s%N)
while kill -0 "$host_pid" 2>/dev/null && [ $(( ($(date +%s%N) - second) / 1000000 )) -lt 20000 ]; do sleep 0.01; done
gone=$(( ($(date +%s%N) - second) / 1000000 ))
wait "$host_pid" 2>/dev/null && status=0 || status=$?
host_pid=""
wait "$reports" || true
echo "gone $gone ms after the second SIGTERM (exit status $status); the runs: $(cat "$work/reports.out")"
: >"$work/host.err"
fi

if want 5; then
start_host
echo
echo "== 5. paging a finished report while 16 report runs are in flight"
echo "$(python3 bench/lanes_clients.py paging "$port" 16 "$full_range" "$cookie")"
stop_host
fi

schedule="http://127.0.0.1:$port/DebtSvcSched.asp?$key&DSVDate=C"
if want f; then
start_host --max-connections-per-address 0
echo
echo "== f. a new host under 1,000 connections on the schedule page: its first statistics GET and bond list POST"
wrk -t4 -c1000 -d12s -H "Cookie: $cookie" "$schedule" >"$work/wrk.out" 2>&1 &
load=$!
sleep 1
echo "statistics GET: $(curl -s -o /dev/null -m 30 -w '%{http_code} in %{time_total} s' -H "Cookie: $cookie" \
  "http://127.0.0.1:$port/BondStats.asp?$key")"
echo "bond list POST: $(curl -s -o /dev/null -m 30 -w '%{http_code} in %{time_total} s' -H "Cookie: $cookie" \
  -d 'PAGE=0' "http://127.0.0.1:$port/BondList.asp")"
wait "$load"
echo "the load: $(awk '/Requests\/sec/ {print $2}' "$work/wrk.out") req/s, non-2xx: $(awk '/Non-2xx/ {print $NF}' "$work/wrk.out" | grep . || echo 0)"
stop_host
fi

if want l; then
start_host --max-connections-per-address 0
echo
echo "== l. 1,000 connections on the schedule page for ${LOAD_SECS:-20} s"
curl -s -o /dev/null -H "Cookie: $cookie" "$schedule"
echo "$(latency 1000 "${LOAD_SECS:-20}" "$schedule" --timeout 10s)"
stop_host
fi

if want 6; then
start_host
echo
echo "== 6. a new host: its first main page, statistics page and bond list behind 20 first report runs"
echo "$(python3 bench/lanes_clients.py first "$port" 20 "$full_range" "$cookie" "$key")"
stop_host
fi

if want 7; then
start_host --threads 1
echo
echo "== 7. --threads 1, a report run in flight: main page GET and bond list POST"
echo "$(python3 bench/lanes_clients.py beside "$port" "$full_range" "$cookie")"
stop_host
fi

if want 8; then
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
start_host --max-connections-per-address 0
echo
echo "== 8. 1,000 closed-loop clients for 10 s over the page mix (no cap per address)"
echo "$(python3 bench/lanes_clients.py mix "$port" 1000 10 "$cookie" "$key" "$document")"
stop_host
fi

if want 9; then
start_host
echo
echo "== 9. 50 bid savers (B01..B05, 10 clients each) for 8 s"
echo "$(python3 bench/lanes_clients.py bids "$port" 8)"
stop_host
fi

if want c; then
start_host
echo
echo "== c. a closing GET of the production page with 80 KB of requests pipelined behind it, read slowly"
curl -s -o /dev/null -H "Cookie: $cookie" "http://127.0.0.1:$port/Production.asp?$key"
for _ in 1 2 3; do
  python3 bench/lanes_clients.py closing "$port" "/Production.asp?$key" "$cookie" 80
done
stop_host
fi

if want n && [ "$engine" = postgresql ]; then
  command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null 2>&1 || apt-get install -y -qq nginx >/dev/null
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  # The second folder is a copy of the first with its login secret (the
  # README's recipe), so that either host takes a login made on the other.
  grep -q '^SECRET=' "$data/Tavrin.ini" ||
    printf '[LOGINTOKEN]\r\nSECRET=%s\r\n' "$(python3 -c 'import secrets; print(secrets.token_hex(32))')" >>"$data/Tavrin.ini"
  cp -r "$data" "$work/data2"
  start_host --max-connections-per-address 0 --keep-alive-seconds 10
  first_pid=$host_pid
  port0=$port
  port=$(( port0 + 1 ))
  data0=$data
  data="$work/data2"
  start_host --max-connections-per-address 0 --keep-alive-seconds 10
  second_pid=$host_pid
  data=$data0
  front=$(( port0 + 2 ))
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<NG
worker_processes 8; daemon off; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events { worker_connections 8192; }
http { access_log off;
  upstream orvel { server 127.0.0.1:$port0 max_fails=0; server 127.0.0.1:$port max_fails=0; keepalive 32; keepalive_timeout 1s; }
  server { listen 127.0.0.1:$front; proxy_next_upstream error timeout;
    location / { proxy_pass http://orvel; proxy_http_version 1.1; proxy_set_header Connection ""; proxy_set_header Host \$host; } } }
NG
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  nginx_pid=$!
  sleep 1
  echo
  echo "== n. two hosts over PostgreSQL behind nginx"
  for clients in ${MIX_CLIENTS-1000 2000}; do
    echo "$clients clients, 10 s: $(python3 bench/lanes_clients.py mix "$front" "$clients" 10 "$cookie" "$key" "$document")"
  done
  echo "50 bid savers, 8 s: $(python3 bench/lanes_clients.py bids "$front" 8)"
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  kill -9 "$second_pid" 2>/dev/null || true
  wait "$second_pid" 2>/dev/null || true
  port=$port0
  host_pid=$first_pid
  stop_host
fi

want 2 || want s || exit 0
if ! pg_up; then
  echo
  echo "== 2, s: skipped: no PostgreSQL server"
  exit 0
fi
dbname="orvel_lanes_$$"
conninfo=$(pg_database "$dbname")
"$db_bin" create --data "$data" --alias PgDb --engine postgresql --conninfo "$conninfo" >/dev/null
"$db_bin" demo --data "$data" --alias PgDb --issues 12 >/dev/null

if want 2; then
echo
echo "== 2. a page blocked 4 s in PostgreSQL (host with one connection loop)"
pgkey=$("$psql_bin" "$conninfo" -AtF ' ' -c 'SELECT "AIssuerCd", "SDatedYr", "ABondId" FROM "MATURITY" LIMIT 1' |
  python3 -c 'import sys, urllib.parse; a = sys.stdin.read().split(); print(urllib.parse.urlencode({"AIssuerCd": a[0], "SDatedYr": a[1], "ABondId": a[2]}))')
start_host --io-threads 1
static=aselect1.html
# The debt service schedule reads the maturities on every request.
pg_page="http://127.0.0.1:$port/DebtSvcSched.asp?$pgkey&DSVDate=C"
for _ in $(seq 100); do curl -s -o /dev/null -H "Cookie: DBAlias=PgDb" "$pg_page"; done
echo "alone:     static $(latency 8 2 "http://127.0.0.1:$port/$static"); statistics $(latency 8 2 "http://127.0.0.1:$port/BondStats.asp?$key")"
"$psql_bin" "$conninfo" -q >/dev/null <<SQL &
BEGIN;
LOCK TABLE "MATURITY" IN ACCESS EXCLUSIVE MODE;
SELECT txid_current();
SELECT pg_sleep(4);
COMMIT;
SQL
locker=$!
sleep 0.3
blocked=()
for _ in $(seq 6); do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H "Cookie: DBAlias=PgDb" "$pg_page" >>"$work/blocked.out" &
  blocked+=($!)
done
sleep 0.2
echo "meanwhile: static $(latency 8 2 "http://127.0.0.1:$port/$static"); statistics $(latency 8 1 "http://127.0.0.1:$port/BondStats.asp?$key")"
wait "$locker" || echo "(the locking transaction failed)"
wait "${blocked[@]}" || true
echo "the blocked page's answers (status, seconds): $(sort "$work/blocked.out" | tr '\n' ' ')"
stop_host
fi

if want s; then
echo
echo "== s. SIGTERM of one of two hosts behind nginx (the README's recipe) under 200 clients, half of them POSTing, and 20 bid savers"
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null 2>&1 || apt-get install -y -qq nginx >/dev/null
chmod 755 "$work"
# One login secret for both hosts (the README's recipe), so that either
# host takes a bidder's login made on the other.
grep -q '^SECRET=' "$data/Tavrin.ini" ||
  printf '[LOGINTOKEN]\r\nSECRET=%s\r\n' "$(python3 -c 'import secrets; print(secrets.token_hex(32))')" >>"$data/Tavrin.ini"
# The second data folder, made as the README's scale-out section says.
second="$work/data2"
mkdir -p "$second"
cp "$data/Tavrin.ini" "$data/PgDb.UDL" "$second/"
[ -f "$data/CalderixMainDb.UDL" ] && cp "$data/CalderixMainDb.UDL" "$second/"
cp -r "$data/docs" "$second/"
"$(find_tool orvel-regsvr)" --data "$second" "$(find "$bin/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)" >/dev/null
port_a=$(( port + 1 )); port_b=$(( port + 2 )); front=$(( port + 3 ))
# Half the requests GET the main page, half POST the bond list; each
# status is counted.
cat >"$work/mix.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  counts = {}
  n = 0
end
function request()
  n = n + 1
  if n % 2 == 0 then
    return wrk.format("POST", "/BondList.asp",
      {["Content-Type"] = "application/x-www-form-urlencoded", ["Cookie"] = "DBAlias=PgDb"}, "PAGE=-1")
  end
  return wrk.format("GET", "/OrvelWebSQL.asp", {["Cookie"] = "DBAlias=PgDb"})
end
function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
end
function done(summary, latency, requests)
  local all = {}
  for _, t in ipairs(threads) do
    for status, count in pairs(t:get("counts")) do all[status] = (all[status] or 0) + count end
  end
  local line = "statuses:"
  for status, count in pairs(all) do line = line .. " " .. status .. "x" .. count end
  print(line)
end
LUA
# The upstream settings of the README's recipe (see "Behind a proxy").
cat >"$work/nginx.conf" <<NG
worker_processes 4; daemon off; pid $work/nginx.pid; error_log $work/nginx-error.log;
events { worker_connections 4096; }
http { access_log off;
  upstream orvel {
    server 127.0.0.1:$port_a max_fails=0;
    server 127.0.0.1:$port_b max_fails=0;
    keepalive 32;
    keepalive_timeout 1s;
  }
  server { listen 127.0.0.1:$front; proxy_next_upstream error timeout;
    location / { proxy_pass http://orvel; proxy_http_version 1.1; proxy_set_header Connection ""; proxy_set_header Host \$host; } } }
NG
all502=""
for round in $(seq "${ROUNDS:-1}"); do
  hosts=()
  for d in "$data:$port_a" "$second:$port_b"; do
    "$host_bin" --port "${d##*:}" --site "$root/site" --data "${d%:*}" --threads "$threads" --access-log /dev/null \
      --max-connections-per-address 0 --keep-alive-seconds 10 >>"$work/host.out" 2>>"$work/host-${d##*:}.err" &
    hosts+=($!)
    extra_pids+=($!)
  done
  : >"$work/nginx-error.log"
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  extra_pids+=($nginx_pid)
  for p in "$port_a" "$port_b" "$front"; do
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$p/" && break; sleep 0.1; done
  done
  wrk -t4 -c200 -d8s -s "$work/mix.lua" "http://127.0.0.1:$front/" >"$work/mix.out" 2>&1 &
  load=$!
  # Bid saves (POSTs that write), through nginx, on the demo database's
  # sale; their logins go to either host.
  SAVERS=20 python3 bench/lanes_clients.py bids "$front" 8 >"$work/bids.out" 2>&1 &
  savers=$!
  sleep 3
  kill -TERM "${hosts[0]}"
  termed=$(date +%s%N)
  wait "${hosts[0]}" && status=0 || status=$?
  gone=$(( ($(date +%s%N) - termed) / 1000000 ))
  wait "$load" || true
  wait "$savers" || true
  mix502=$(grep -oE ' 502x[0-9]+' "$work/mix.out" | sed 's/ 502x//' | grep . || echo 0)
  bid502=$(grep -oE 'HTTP 502x[0-9]+' "$work/bids.out" | sed 's/HTTP 502x//' | grep . || echo 0)
  all502="$all502 $(( mix502 + bid502 ))"
  echo "round $round: 502 answers: $(( mix502 + bid502 )) (page mix $mix502, bid saves $bid502); the stopped host: gone $gone ms after SIGTERM, exit status $status"
  echo "  through nginx: $(grep -E '^statuses:' "$work/mix.out"); $(grep -E 'Socket errors' "$work/mix.out" | sed 's/^ *//' || echo 'no socket errors')"
  echo "  bid saves: $(tail -n 1 "$work/bids.out")"
  if grep -qE '\[(error|crit)\]' "$work/nginx-error.log"; then
    echo "  nginx's errors (count, kind, upstream port; $port_a stopped):"
    grep -E '\[(error|crit)\]' "$work/nginx-error.log" |
      sed -E 's/^.*\[(error|crit)\] [0-9#]+: (\*[0-9]+ )?//; s/, client:.*upstream: "http:\/\/127\.0\.0\.1:([0-9]+).*$/ \1/; s/, client:.*//' |
      sort | uniq -c | sort -rn | head -6 | sed 's/^/  /' || true
  fi
  kill "${hosts[1]}" 2>/dev/null || true
  wait "${hosts[1]}" 2>/dev/null || true
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
echo "502 answers by round:$all502"
fi
"$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS $dbname" >/dev/null 2>&1 || true
