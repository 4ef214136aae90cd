#!/usr/bin/env bash
# A host stopped (SIGSTOP) in the middle of a report run's write, with a
# second host over the same PostgreSQL database: host A starts a
# full-range Combined Indebtedness run and is stopped once the server shows
# its session inside a transaction; for STOPPED seconds host B starts a
# Combined Debt Service run every EVERY seconds. Then A goes on. Printed:
# the state of A's session when stopped, each of B's answers (seconds
# since the stop, what it said, how long it took), how many were refused,
# what A's visitor got, and the rows of runs left not complete.
#
#   ORVEL_TEST_PG="host=127.0.0.1 port=55432 user=orvel dbname=postgres" \
#     bash bench/frozen_host.sh
#   env: BUILD=build/test ISSUES=3000 STOPPED=200 EVERY=10
#        UDL_EXTRA="idle_in_transaction_session_timeout=20000" (added to the
#        Data Link file of both hosts)
# Everything runs on 127.0.0.1 and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build/test}
issues=${ISSUES:-3000}
stopped=${STOPPED:-200}
every=${EVERY:-10}
: "${ORVEL_TEST_PG:?set ORVEL_TEST_PG to a libpq connection string of a server to use}"

source scripts/build_tools.sh
find_build_tools frozen_host

work=$(mktemp -d /tmp/orvel-frozen.XXXXXX)
dbname="orvel_frozen_$$"
pids=()
pid_a=""
cleanup() {
  [ -n "$pid_a" ] && kill -CONT "$pid_a" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS $dbname" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$psql_bin" "$ORVEL_TEST_PG" -qc "CREATE DATABASE $dbname" >/dev/null
conninfo=$(echo "$ORVEL_TEST_PG" | sed -E "s/(^| )dbname=[^ ]*//")" dbname=$dbname"
q() { "$psql_bin" "$conninfo" -Atc "$1"; }
a="$work/a"; b="$work/b"
mkdir -p "$a" "$b"
"$db_bin" create --data "$a" --alias CalderixMainDb --engine postgresql --conninfo "$conninfo" >/dev/null
"$db_bin" demo --data "$a" --alias CalderixMainDb --issues "$issues" >/dev/null
if [ -n "${UDL_EXTRA:-}" ]; then
  udl=$(tr -d '\r' <"$a/CalderixMainDb.UDL" | sed '/^$/d')
  printf '%s;%s\r\n' "$udl" "$UDL_EXTRA" >"$a/CalderixMainDb.UDL"
fi
printf '[USERNAME]\nUSERNAME=Frozen County\n' >"$a/Tavrin.ini"
cp "$a/Tavrin.ini" "$a/CalderixMainDb.UDL" "$b/"
"$regsvr_bin" --data "$a" "$library" >/dev/null
"$regsvr_bin" --data "$b" "$library" >/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port_a=$(free_port); port_b=$(free_port)
"$host_bin" --port "$port_a" --bind 127.0.0.1 --site "$root/site" --data "$a" --threads 2 --access-log /dev/null \
  >"$work/a.log" 2>&1 &
pid_a=$!; pids+=($pid_a)
"$host_bin" --port "$port_b" --bind 127.0.0.1 --site "$root/site" --data "$b" --threads 2 --access-log /dev/null \
  >"$work/b.log" 2>&1 &
pids+=($!)
for port in "$port_a" "$port_b"; do
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/OrvelWebSQL.asp" && break
    sleep 0.1
  done
done

big="FiscYr=7&BDateD=1&BDateM=1&BDateY=1990&EDateD=31&EDateM=12&EDateY=2060&OrgName=Stopped&DSVDate=C"
small="FiscYr=7&BDateD=1&BDateM=1&BDateY=2025&EDateD=31&EDateM=12&EDateY=2026&OrgName=Other&DSVDate=C"
# What a report page said: made, refused as busy, not made, or its status.
verdict() {  # status file
  if [ "$1" != 200 ]; then echo "HTTP $1"
  elif grep -q "database is busy" "$2"; then
    if grep -q "The report was not made" "$2"; then echo "busy: not made"; else echo "busy"; fi
  elif grep -q "The report was not made" "$2"; then echo "not made"
  else echo "made"; fi
}

# A's run; stopped once its session is seen inside a transaction (the
# server's view; a look that comes too late lets it go on and looks again).
curl -s -o "$work/a.html" -w '%{http_code}' --max-time 3600 -b "DBAlias=CalderixMainDb" -d "$big" \
  "http://127.0.0.1:$port_a/CombIndebt.asp" >"$work/a.status" &
curl_a=$!
inside="SELECT state || ' / ' || coalesce(wait_event, '') || ' / ' || left(query, 40) FROM pg_stat_activity
        WHERE datname = '$dbname' AND xact_start IS NOT NULL AND pid <> pg_backend_pid()"
state=""
for _ in $(seq 20000); do
  if [ -n "$(q "$inside")" ]; then
    kill -STOP "$pid_a"
    state=$(q "$inside" | head -n 1)
    [ -n "$state" ] && break
    kill -CONT "$pid_a"
  fi
  kill -0 "$curl_a" 2>/dev/null || break
done
[ -n "$state" ] || { echo "frozen_host: host A was never seen inside a transaction"; exit 1; }
echo "host A stopped; its session: $state"

# B starts a run every EVERY seconds while A stays stopped.
t0=$(date +%s.%N)
refused=0; total=0
while :; do
  since=$(echo "$(date +%s.%N) - $t0" | bc -l)
  (( $(echo "$since >= $stopped" | bc -l) )) && break
  s0=$(date +%s.%N)
  status=$(curl -s -o "$work/b.html" -w '%{http_code}' --max-time 120 -b "DBAlias=CalderixMainDb" -d "$small" \
    "http://127.0.0.1:$port_b/CombDsv.asp" || echo 000)
  took=$(echo "$(date +%s.%N) - $s0" | bc -l)
  v=$(verdict "$status" "$work/b.html")
  total=$((total + 1))
  [ "$v" = made ] || refused=$((refused + 1))
  printf 'B at %6.1f s: %-14s (%.1f s)\n' "$since" "$v" "$took"
  next=$(echo "$every - $took" | bc -l)
  (( $(echo "$next > 0" | bc -l) )) && sleep "$next"
done
echo "state at the end of the stop: $(q "$inside" | head -n 1)"
kill -CONT "$pid_a"
wait "$curl_a" || true
echo "host A went on; its visitor: $(verdict "$(cat "$work/a.status")" "$work/a.html")"
# One more start on B (it removes what was left), then what is left not complete.
curl -s -o /dev/null -b "DBAlias=CalderixMainDb" -d "$small" "http://127.0.0.1:$port_b/CombDsv.asp" || true
sleep 2
echo "runs not complete: $(q "SELECT count(*) FROM \"Rpthead\" WHERE \"Nv2MiscReal8\" = 0"), lines of runs not complete or hidden: $(q "SELECT count(*) FROM \"Rptdtl\" d WHERE NOT EXISTS (SELECT 1 FROM \"Rpthead\" h WHERE h.\"AUser\" = d.\"AUser\" AND h.\"ARptNum\" = d.\"ARptNum\" AND h.\"Nv2MiscReal8\" <> 0)")"
echo "B's starts refused: $refused of $total (stopped ${stopped} s, a start every ${every} s)"
grep -h "OrvelWebSQL_ASP" "$work/a.log" "$work/b.log" | cut -c1-200 | sort | uniq -c | head -n 10 || true
