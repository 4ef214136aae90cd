#!/usr/bin/env bash
# A visitor's start behind a backlog of expired report runs, on SQLite, on
# the host of a build over loopback. The backlog: COPIES copies of one
# full-range Combined Indebtedness run over a demo database of ISSUES
# issues, last written two hours ago, with an age limit of 0.01 hours. The
# visitor asks for a Combined Debt Service run of BEGIN-END, once with the
# backlog present and once over the same database without it; printed: the
# visitor's wait both ways and their ratio, and how long after the start the
# backlog's lines were gone.
#
#   bash bench/run_backlog.sh
#   env: BUILD=build/test ISSUES=2000 COPIES=2 BEGIN=2025 END=2026 PORT=18610
#        KEEP=DIR (keeps the demo folder and its backlog run for another run,
#        e.g. of another build)
# Everything runs on 127.0.0.1 and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/test}
issues=${ISSUES:-2000}
copies=${COPIES:-2}
first=${BEGIN:-2025}
last=${END:-2026}
port=${PORT:-18610}

host_bin=$(find "$build" -type f -name orvel-host -perm -u+x | head -n 1)
db_bin=$(find "$build" -type f -name orvel-db -perm -u+x | head -n 1)
regsvr_bin=$(find "$build" -type f -name orvel-regsvr -perm -u+x | head -n 1)
library=$(find "$build/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)
[ -n "$host_bin" ] && [ -n "$db_bin" ] && [ -n "$library" ] || { echo "no host, tools or library in $build"; exit 1; }

work=$(mktemp -d)
keep=${KEEP:-$work}
host_pid=""
stop_host() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  host_pid=""
}
cleanup() {
  stop_host
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }

start_host() {  # data folder
  "$host_bin" --port "$port" --site "$(pwd)/site" --data "$1" --threads 4 --access-log /dev/null \
    >"$work/host.out" 2>>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do
    kill -0 "$host_pid" 2>/dev/null || { echo "the host ended (port $port taken?)"; cat "$work/host.err"; exit 1; }
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return
    sleep 0.1
  done
  echo "the host did not start"; cat "$work/host.err"; exit 1
}

set_age_limit() {  # folder hours
  python3 - "$1/Tavrin.ini" "$2" <<'PY'
import re, sys
path, hours = sys.argv[1], sys.argv[2]
text = re.sub(r"\[REPORTRUNS\][^\[]*", "", open(path).read())
open(path, "w").write(text + f"\n[REPORTRUNS]\nMAXAGEHOURS={hours}\n")
PY
}

post() {  # page form -> seconds; the answer in $work/page.html
  local t0 t1 status
  t0=$(now)
  status=$(curl -s -o "$work/page.html" -w '%{http_code}' --max-time 3600 -b "DBAlias=CalderixMainDb" -d "$2" \
    "http://127.0.0.1:$port/$1")
  t1=$(now)
  [ "$status" = 200 ] || { echo "$1 answered $status"; head -c 2000 "$work/page.html"; exit 1; }
  echo "$t1 - $t0" | bc -l
}

# The demo folder and, in base.sqlite, its database holding one full-range
# Combined Indebtedness run (id kept in base.uid).
data="$keep/backlog-$issues"
if [ ! -f "$data/base.sqlite" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  "$db_bin" create-demo --data "$data" --issues "$issues" >/dev/null
  "$regsvr_bin" --data "$data" "$library" >/dev/null
  start_host "$data"
  post CombIndebt.asp "FiscYr=7&BDateD=1&BDateM=1&BDateY=1990&EDateD=31&EDateM=12&EDateY=2060&OrgName=Backlog&DSVDate=C" \
    >/dev/null
  stop_host
  sqlite3 "$data/CalderixMainDb.sqlite" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
  sqlite3 "$data/CalderixMainDb.sqlite" "SELECT AUser FROM Rpthead WHERE ARptNum = '07' LIMIT 1" >"$data/base.uid"
  cp "$data/CalderixMainDb.sqlite" "$data/base.sqlite"
fi
"$regsvr_bin" --data "$data" "$library" >/dev/null
db="$data/CalderixMainDb.sqlite"
uid=$(cat "$data/base.uid")
lines=$(sqlite3 "$data/base.sqlite" "SELECT COUNT(*) FROM Rptdtl WHERE AUser = '$uid' AND ARptNum = '07'")
set_age_limit "$data" 0.01
form="FiscYr=7&BDateD=1&BDateM=1&BDateY=$first&EDateD=31&EDateM=12&EDateY=$last&OrgName=Visitor&DSVDate=C"
cols=$(sqlite3 "$data/base.sqlite" "SELECT group_concat(name, ', ') FROM pragma_table_info('Rptdtl') WHERE name NOT IN ('orvel_row', 'AUser')")
hcols=$(sqlite3 "$data/base.sqlite" "SELECT group_concat(name, ', ') FROM pragma_table_info('Rpthead') WHERE name NOT IN ('orvel_row', 'AUser')")

fresh_db() {  # with_backlog (1/0)
  rm -f "$db" "$db-wal" "$db-shm"
  cp "$data/base.sqlite" "$db"
  if [ "$1" = 1 ]; then
    local old
    old=$(echo "$(date +%s) - 7200" | bc)
    {
      echo "BEGIN;"
      for k in $(seq 2 "$copies"); do
        echo "INSERT INTO Rptdtl (AUser, $cols) SELECT '9$(printf %02d "$k")', $cols FROM Rptdtl WHERE AUser = '$uid' AND ARptNum = '07';"
        echo "INSERT INTO Rpthead (AUser, $hcols) SELECT '9$(printf %02d "$k")', $hcols FROM Rpthead WHERE AUser = '$uid' AND ARptNum = '07';"
      done
      echo "UPDATE Rpthead SET Nv2MiscReal7 = $old, Nv2MiscReal8 = $old;"
      echo "COMMIT;"
    } | sqlite3 "$db"
  else
    sqlite3 "$db" "DELETE FROM Rptdtl; DELETE FROM Rpthead;"
  fi
  sqlite3 "$db" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
}

fresh_db 1
backlog=$(sqlite3 "$db" "SELECT COUNT(*) FROM Rptdtl")
start_host "$data"
curl -s -o /dev/null -b "DBAlias=CalderixMainDb" "http://127.0.0.1:$port/OrvelWebSQL.asp"
t0=$(now)
with_s=$(post CombDsv.asp "$form")
visitor_lines=$(sqlite3 "$db" "SELECT COUNT(*) FROM Rptdtl WHERE AUser NOT IN ('$uid'$(for k in $(seq 2 "$copies"); do printf ", '9%02d'" "$k"; done))")
# The backlog's lines: gone with the answer, or after it on the removal thread.
for _ in $(seq 7200); do
  left=$(sqlite3 "$db" "SELECT COUNT(*) FROM Rptdtl WHERE AUser IN ('$uid'$(for k in $(seq 2 "$copies"); do printf ", '9%02d'" "$k"; done))" 2>/dev/null || echo 1)
  [ "$left" = 0 ] && break
  sleep 0.5
done
gone_s=$(echo "$(now) - $t0" | bc -l)
stop_host

fresh_db 0
start_host "$data"
curl -s -o /dev/null -b "DBAlias=CalderixMainDb" "http://127.0.0.1:$port/OrvelWebSQL.asp"
without_s=$(post CombDsv.asp "$form")
stop_host

printf '%s: issues %d, backlog %d lines in %d runs, visitor run %d lines: wait %.1f s with the backlog, %.1f s without (%.2fx); backlog gone %.1f s after the start\n' \
  "$build" "$issues" "$backlog" "$copies" "$visitor_lines" "$with_s" "$without_s" "$(echo "$with_s / $without_s" | bc -l)" "$gone_s"
