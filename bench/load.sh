#!/usr/bin/env bash
# Load test of the host on loopback, against nginx serving the very same
# page bytes as static files in the same run.
#
#   bash bench/load.sh            (env: SECS=5 per run, REQUESTS=100000 for the
#                                  memory phase, PORT=18480, NGINX_PORT=18181,
#                                  THREADS=$(nproc) worker threads of the host)
#
# Builds a release build, creates a demo data folder (orvel-db create-demo),
# registers the component library, starts the host and nginx, then prints:
#  0. the HTTP layer alone: the production page's bytes served by the host
#     as a static file of its site folder, at 8 and 64 connections;
#  1. for the production page of the first 181-maturity demo issue and for
#     its statistics page, at 1, 8 and 64 connections: pages/s, p99 latency,
#     socket errors and non-2xx answers of the host and of nginx, and the
#     ratio host/nginx;
#  2. the production page at 8 connections while 1,000 idle keep-alive
#     clients and 20 clients sending one header byte a second are held open
#     (bench/hold_clients.py);
#  3. the host's resident memory before and after REQUESTS more requests.
# Everything runs on 127.0.0.1 and ends by itself; the work folder is
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${SECS:-5}
requests=${REQUESTS:-100000}
port=${PORT:-18480}
nginx_port=${NGINX_PORT:-18181}
threads=${THREADS:-$(nproc)}

bash scripts/deps.sh
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null 2>&1 || apt-get install -y -qq nginx >/dev/null
# 1,000 held clients and the host's connections need more descriptors
# than the usual soft limit.
ulimit -n "$(ulimit -Hn)"

source bench/demo_site.sh
build_release

work=$(mktemp -d); chmod 755 "$work"  # nginx workers run unprivileged
host_pid=""; nginx_pid=""
cleanup() {
  [ -s "$work/host.err" ] && { echo "host stderr (last lines):"; tail -n 5 "$work/host.err"; }
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

data="$work/data"
# key: the first issue of 181 maturities in the demo database.
make_demo_data "$data"

# The host serves a copy of the site folder, so that the page's bytes can
# also be put there as a static file (the HTTP layer alone, phase 0).
cp -r "$root/site" "$work/site"
"$(find_tool orvel-host)" --port "$port" --site "$work/site" --data "$data" --threads "$threads" \
  --access-log "$work/access.log" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
kill -0 "$host_pid" 2>/dev/null || { echo "the host did not start"; exit 1; }

production="http://127.0.0.1:$port/Production.asp?$key"
stats="http://127.0.0.1:$port/BondStats.asp?$key"
mkdir -p "$work/www"
curl -sf -H "Cookie: $cookie" "$production" -o "$work/www/production.html"
curl -sf -H "Cookie: $cookie" "$stats" -o "$work/www/stats.html"
chmod 644 "$work/www/"*.html
cat >"$work/nginx.conf" <<NG
worker_processes 8; daemon off; pid $work/nginx.pid; error_log $work/nginx-error.log;
events { worker_connections 4096; }
http { access_log off; default_type text/html;
  server { listen 127.0.0.1:$nginx_port; root $work/www; } }
NG
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 1
for page in production stats; do
  want="200 $(stat -c %s "$work/www/$page.html")"
  got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$nginx_port/$page.html")
  [ "$got" = "$want" ] || { echo "nginx does not serve $page.html: $got"; exit 1; }
done

alive() { kill -0 "$host_pid" 2>/dev/null || { echo "the host has ended"; exit 1; }; }
run() {  # connections url -> wrk output
  local t=$(( $1 < 4 ? $1 : 4 ))
  wrk -t"$t" -c"$1" -d"${secs}s" -H "Cookie: $cookie" --latency "$2" 2>&1
}
rps() { echo "$1" | awk '/Requests\/sec/ {print $2}'; }
p99() { echo "$1" | awk '/ 99%/ {print $2}'; }
bad() {
  local e n
  e=$(echo "$1" | awk '/Socket errors/ {sub(/^ +/, ""); print}')
  n=$(echo "$1" | awk '/Non-2xx/ {print $NF}')
  echo "${e:-socket errors: none}; non-2xx: ${n:-0}"
}

echo "machine: $(nproc) cores; host: $threads worker threads; ${secs}s per run"
echo "issue: $key; production page $(stat -c %s "$work/www/production.html") bytes, statistics page $(stat -c %s "$work/www/stats.html") bytes"
echo
echo "== the HTTP layer alone: the production page's bytes as a static file of the site folder"
cp "$work/www/production.html" "$work/site/static-production.html"
for conns in 8 64; do
  a=$(run "$conns" "http://127.0.0.1:$port/static-production.html")
  b=$(run "$conns" "http://127.0.0.1:$nginx_port/production.html")
  ratio=$(echo "$(rps "$a") $(rps "$b")" | awk '{printf "%.3f", $1/$2}')
  printf '%-10s c=%-3s host %9s/s p99 %-9s (%s) | nginx %9s/s p99 %-9s | ratio %s\n' \
    static "$conns" "$(rps "$a")" "$(p99 "$a")" "$(bad "$a")" "$(rps "$b")" "$(p99 "$b")" "$ratio"
done
echo
echo "== host against nginx (same bytes)"
for page in production stats; do
  url=$production; [ "$page" = stats ] && url=$stats
  for conns in 1 8 64; do
    a=$(run "$conns" "$url")
    b=$(run "$conns" "http://127.0.0.1:$nginx_port/$page.html")
    ratio=$(echo "$(rps "$a") $(rps "$b")" | awk '{printf "%.3f", $1/$2}')
    printf '%-10s c=%-3s host %9s/s p99 %-9s (%s) | nginx %9s/s p99 %-9s | ratio %s\n' \
      "$page" "$conns" "$(rps "$a")" "$(p99 "$a")" "$(bad "$a")" "$(rps "$b")" "$(p99 "$b")" "$ratio"
  done
done

alive
echo
echo "== production page at 8 connections while 1,000 idle and 20 slow clients are held open"
hold_secs=$(( secs + 6 ))
python3 bench/hold_clients.py "$port" "$hold_secs" --idle 1000 --slow 20 >"$work/hold.out" &
hold_pid=$!
sleep 3  # let them all connect
a=$(run 8 "$production")
wait "$hold_pid"
printf 'production c=8   host %9s/s p99 %-9s (%s)\n' "$(rps "$a")" "$(p99 "$a")" "$(bad "$a")"
grep '^held: open' "$work/hold.out" | sed -n '4p' | sed 's/^/  during the run: /'
tail -n 1 "$work/hold.out" | sed 's/^/  /'

echo
echo "== resident memory of the host over $requests requests (production and statistics pages)"
rss() { awk '/VmRSS/ {print $2 " " $3}' "/proc/$host_pid/status"; }
alive
before=$(rss)
cat >"$work/alternate.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format(nil, (n % 2 == 0) and "/Production.asp?$key" or "/BondStats.asp?$key")
end
LUA
# Runs of 2 s until the access log shows the requests made (at most 10 min).
first=$(wc -l <"$work/access.log")
errors=""
for _ in $(seq 300); do
  [ $(( $(wc -l <"$work/access.log") - first )) -ge "$requests" ] && break
  m=$(wrk -t8 -c8 -d2s -H "Cookie: $cookie" -s "$work/alternate.lua" "http://127.0.0.1:$port/" 2>&1)
  errors+=$(echo "$m" | awk '/Socket errors|Non-2xx/ {printf "%s; ", $0}')
done
served=$(( $(wc -l <"$work/access.log") - first ))
after=$(rss)
echo "RSS before: $before; after: $after ($served requests; errors: ${errors:-none})"
echo
echo "host errors (stderr): $(wc -l <"$work/host.err") lines; access log: $(wc -l <"$work/access.log") lines"
