#!/usr/bin/env bash
# Paging a finished report while report runs start, on a release build of
# the host over loopback, each try over a new database (a new database is
# where paging was slow to answer): one full-range combined debt service
# run, its next page asked for PAGES times, then RUNS more runs started
# and, DELAY seconds later, its next page asked for 5 times. Printed per
# try: each time, and the worst; at the end the worst of every try (aim:
# each under 500 ms). Run it beside CPU-bound work with
# ../shared/tools/busy.sh for a busy machine.
#
#   bash bench/paging_beside_runs.sh
#   env: TRIES=20 RUNS=16 PAGES=3 DELAY=1.5 THREADS=8 ENGINE=postgresql (or sqlite) PORT=18640
#        BIN=a build folder to use instead of a new release build
# Everything runs on 127.0.0.1 (PostgreSQL: a private server from
# scripts/pg.sh), is bounded in time and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tries=${TRIES:-20}
runs=${RUNS:-16}
pages=${PAGES:-3}
delay=${DELAY:-1.5}
threads=${THREADS:-8}
engine=${ENGINE:-postgresql}
port=${PORT:-18640}

source bench/demo_site.sh
if [ -n "${BIN:-}" ]; then
  bin=$BIN
else
  bash scripts/deps.sh >/dev/null
  build_release
fi
host_bin=$(find_tool orvel-host)
db_bin=$(find_tool orvel-db)
regsvr_bin=$(find_tool orvel-regsvr)
library=$(find "$bin/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)

work=$(mktemp -d)
host_pid=""
pg_ready=""
database=""
stop_host() {
  if [ -n "$host_pid" ]; then kill -9 "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  host_pid=""
}
drop_database() {
  if [ -n "$database" ]; then "$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true; fi
  database=""
}
cleanup() {
  stop_host
  if [ -n "$pg_ready" ]; then drop_database; pg_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The demo folder (settings, documents, the SQLite demo database).
make_demo_data "$work/demo"
full_range="FiscYr=7&BDateD=1&BDateM=1&BDateY=1921&EDateD=31&EDateM=12&EDateY=2399&OrgName=Paging&DSVDate=C"

if [ "$engine" = postgresql ]; then
  source scripts/pg.sh
  pg_start >/dev/null
  [ -n "${ORVEL_TEST_PG:-}" ] || { echo "no PostgreSQL server"; exit 1; }
  psql_bin=$(ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -1)
  pg_ready=1
fi

# A data folder over a new database for one try.
new_data() {  # try -> data folder in $data
  data="$work/try-$1"
  rm -rf "$data"
  if [ "$engine" = postgresql ]; then
    drop_database
    database="orvel_paging_$$_$1"
    "$psql_bin" "$ORVEL_TEST_PG" -qc "CREATE DATABASE $database" >/dev/null
    mkdir -p "$data"
    cp -r "$work/demo/docs" "$data/"
    local conninfo
    conninfo="$(echo "$ORVEL_TEST_PG" | sed -E "s/(^| )dbname=[^ ]*//") dbname=$database"
    "$db_bin" create --data "$data" --alias CalderixMainDb --engine postgresql --conninfo "$conninfo" >/dev/null
    "$db_bin" demo --data "$data" --alias CalderixMainDb >/dev/null
    cp "$work/demo/Tavrin.ini" "$data/"
    "$regsvr_bin" --data "$data" "$library" >/dev/null
  else
    cp -r "$work/demo" "$data"
  fi
}

start_host() {
  "$host_bin" --port "$port" --site "$root/site" --data "$data" --threads "$threads" --access-log /dev/null \
    >"$work/host.out" 2>>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do
    kill -0 "$host_pid" 2>/dev/null || { echo "the host did not start: $(tail -n 1 "$work/host.err")"; exit 1; }
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
    sleep 0.1
  done
  echo "the host did not start"; exit 1
}

echo "$bin, $engine, $threads threads: next page asked $pages times, then $runs runs, then 5 times after $delay s"
worst=()
for try in $(seq "$tries"); do
  new_data "$try"
  start_host
  line=$(python3 bench/lanes_clients.py paged "$port" "$runs" "$full_range" "DBAlias=CalderixMainDb" "$pages" "$delay")
  stop_host
  echo "try $try: $line"
  worst+=("$(echo "$line" | sed -nE 's/.*worst ([0-9]+) ms$/\1/p')")
  rm -rf "$data"
done
drop_database
printf 'worst of each try (ms): %s\n' "${worst[*]}"
over=0
for w in "${worst[@]}"; do if [ -z "$w" ] || [ "$w" -ge 500 ]; then over=$((over + 1)); fi; done
echo "tries at 500 ms or more (or failed): $over of $tries"
