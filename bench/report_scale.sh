#!/usr/bin/env bash
# Report runs at scale, on a release build of the host over loopback: one
# report run (Combined Indebtedness 2025-2054 by default) over a demo
# database of ISSUES issues, on SQLite and on PostgreSQL (a private server
# from scripts/pg.sh; skipped when PostgreSQL is not installed). For each:
#  - the run's time as its visitor sees it (the first call of the page),
#  - the host's peak resident memory (VmHWM) and its memory before the run,
#  - the run's lines,
#  - the write floor of the same lines, measured in the same run: the
#    engine's own client writing them by its best bulk path, in the order
#    the run wrote them, into an empty copy of the line table with its
#    indexes, in one transaction, with what the run itself has (sqlite3:
#    INSERT ... SELECT from the run into a fresh database file in the
#    host's journal mode and with the run's 16 MB page cache; psql: COPY
#    from a file of the lines),
#  - the ratio of the run's time to the floor.
#
#   bash bench/report_scale.sh
#   env: ISSUES=5000 REPORT=07 (04 combined debt service, 61 allocations)
#        BEGIN=2025 END=2054 (years) ENGINES="sqlite postgresql" PORT=18590
#        THREADS=4 KEEP=DIR (keeps the demo folders in DIR for another run)
# Everything runs on 127.0.0.1 and ends by itself; a full-range run over
# 20,000 issues takes minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
issues=${ISSUES:-5000}
report=${REPORT:-07}
first=${BEGIN:-2025}
last=${END:-2054}
engines=${ENGINES:-sqlite postgresql}
port=${PORT:-18590}
threads=${THREADS:-4}
# The page cache a run writes with on SQLite (kRunWriteCacheKiB in
# core/report_run_writer.cpp); the floor is written with the same.
run_cache_kib=16384

bash scripts/deps.sh >/dev/null
source bench/demo_site.sh
build_release
host_bin=$(find_tool orvel-host)
db_bin=$(find_tool orvel-db)
regsvr_bin=$(find_tool orvel-regsvr)
library=$(find "$bin/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)

work=$(mktemp -d)
keep=${KEEP:-$work}
host_pid=""
stop_host() {
  if [ -n "$host_pid" ]; then kill -9 "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  host_pid=""
}
cleanup() {
  stop_host
  if declare -F pg_stop >/dev/null; then pg_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

case "$report" in
  04) page=CombDsv.asp ;;
  07) page=CombIndebt.asp ;;
  61) page=Alloc.asp ;;
  *) echo "REPORT must be 04, 07 or 61"; exit 2 ;;
esac
form="FiscYr=7&BDateD=1&BDateM=1&BDateY=$first&EDateD=31&EDateM=12&EDateY=$last&OrgName=Scale&DSVDate=C"
columns='"AUser", "ARptNum", "ABondStr", "Av2MedStr2", "IRptLineNum", "DCpnDt", "SFMo", "SFYr", "NCpnRt",
  "NIntAmt", "NPrnAmt", "NCrdEnh", "NDsv", "NPds", "NIntFact1", "NLineTots", "NMiscPct1", "DMiscDt1", "DMiscDt2",
  "DMiscDt3", "IMiscInt1", "IMiscInt2", "IMiscInt3", "IMiscInt4", "SMiscShortInt1", "LMiscSw1", "LMiscSw2",
  "LMiscSw3", "LMiscSw4", "NMiscReal1", "NMiscReal2", "NMiscReal3", "NMiscRt1", "AShortStr1", "AShortStr2",
  "AShortStr3", "AMedStr", "ALongStr", "ADtStr1", "AMedStr2", "AShortStr4", "AShortStr5", "AShortStr6",
  "NMiscReal4", "NMiscReal5", "NMiscReal6", "NMiscReal7", "NMiscReal8", "LMiscSw5", "LMiscSw6", "LMiscSw7",
  "LMiscSw8", "IMiscInt7", "IMiscInt5", "IMiscInt6", "DMiscDt4", "DMiscDt5", "DMiscDt6"'
columns=$(echo "$columns" | tr -d '\n' | tr -s ' ')

now() { date +%s.%N; }
kb() { awk -v k="$1" '/^VmHWM|^VmRSS/ { if ($1 == k":") print $2 }' "/proc/$host_pid/status"; }

start_host() {  # data folder
  "$host_bin" --port "$port" --site "$root/site" --data "$1" --threads "$threads" --access-log /dev/null \
    >"$work/host.out" 2>>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do
    # Another server on the port would answer in its place.
    kill -0 "$host_pid" 2>/dev/null || { echo "the host ended (port $port taken?)"; cat "$work/host.err"; exit 1; }
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return
    sleep 0.1
  done
  echo "the host did not start"; cat "$work/host.err"; exit 1
}

# Runs the report once on the host over data folder $1; sets run_s, lines,
# uid, rss_before_kb, peak_kb.
run_report() {
  start_host "$1"
  curl -s -o /dev/null -b "DBAlias=CalderixMainDb" "http://127.0.0.1:$port/OrvelWebSQL.asp"
  rss_before_kb=$(kb VmRSS)
  local t0 t1 status
  t0=$(now)
  status=$(curl -s -o "$work/page.html" -D "$work/head.txt" -w '%{http_code}' --max-time 7200 \
    -b "DBAlias=CalderixMainDb" -d "$form" "http://127.0.0.1:$port/$page")
  t1=$(now)
  peak_kb=$(kb VmHWM)
  stop_host
  run_s=$(echo "$t1 - $t0" | bc -l)
  uid=$(sed -n 's/^[Ss]et-[Cc]ookie: UID=\([0-9]*\).*/\1/p' "$work/head.txt" | head -n 1)
  if [ "$status" != 200 ] || [ -z "$uid" ]; then
    echo "the run answered $status without a run id"; head -c 2000 "$work/page.html"; exit 1
  fi
}

report_line() {  # engine floor_s
  printf '%-10s issues %6d  report %s %s-%s  lines %8d  run %7.1f s  floor %6.1f s  run/floor %4.2f  host RSS before %4d MB, peak %5d MB\n' \
    "$1" "$issues" "$report" "$first" "$last" "$lines" "$run_s" "$2" "$(echo "$run_s / $2" | bc -l)" \
    $((rss_before_kb / 1024)) $((peak_kb / 1024))
}

demo_folder() {  # name -> a demo data folder with the component library registered
  local d="$keep/$1"
  if [ ! -f "$d/CalderixMainDb.UDL" ]; then
    mkdir -p "$d"
    if [ "$1" = "sqlite-$issues" ]; then
      "$db_bin" create-demo --data "$d" --issues "$issues" >/dev/null
    else
      "$db_bin" create-demo --data "$d" --issues 1 >/dev/null  # the settings file
      rm -f "$d/CalderixMainDb.UDL" "$d/CalderixMainDb.sqlite"*
      "$db_bin" create --data "$d" --alias CalderixMainDb --engine postgresql --conninfo "$ORVEL_TEST_PG" >/dev/null
      "$db_bin" demo --data "$d" --alias CalderixMainDb --issues "$issues" >/dev/null
    fi
  fi
  "$regsvr_bin" --data "$d" "$library" >/dev/null
  echo "$d"
}

for engine in $engines; do
  case "$engine" in
    sqlite)
      data=$(demo_folder "sqlite-$issues")
      db="$data/CalderixMainDb.sqlite"
      # A kept folder starts without the runs of earlier passes.
      sqlite3 "$db" "DELETE FROM Rptdtl; DELETE FROM Rpthead; PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
      run_report "$data"
      lines=$(sqlite3 "$db" "SELECT COUNT(*) FROM Rptdtl WHERE AUser = '$uid' AND ARptNum = '$report'")
      # An empty copy of the line table and its indexes, in a fresh file.
      floor_db="$work/floor.sqlite"
      rm -f "$floor_db"*
      { echo "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        sqlite3 "$db" "SELECT sql || ';' FROM sqlite_schema WHERE tbl_name = 'Rptdtl' AND sql IS NOT NULL"
      } | sqlite3 "$floor_db" >/dev/null
      t0=$(now)
      sqlite3 "$floor_db" >/dev/null <<SQL
PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-$run_cache_kib;
ATTACH '$db' AS run;
BEGIN;
INSERT INTO main.Rptdtl ($columns) SELECT $columns FROM run.Rptdtl
  WHERE AUser = '$uid' AND ARptNum = '$report' ORDER BY orvel_row;
COMMIT;
SQL
      t1=$(now)
      report_line SQLite "$(echo "$t1 - $t0" | bc -l)"
      ;;
    postgresql)
      if ! declare -F pg_start >/dev/null; then
        source scripts/pg.sh
        ORVEL_PG_PORT=${ORVEL_PG_PORT:-55490} pg_start >/dev/null || true
      fi
      if [ -z "${ORVEL_TEST_PG:-}" ]; then echo "PostgreSQL: not installed, skipped"; continue; fi
      psql "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS orvel_scale" >/dev/null 2>&1
      psql "$ORVEL_TEST_PG" -qc "CREATE DATABASE orvel_scale" >/dev/null
      pg_conn="${ORVEL_TEST_PG/dbname=postgres/dbname=orvel_scale}"
      ORVEL_TEST_PG_SAVED=$ORVEL_TEST_PG
      ORVEL_TEST_PG=$pg_conn
      rm -rf "$keep/postgresql-$issues"
      data=$(demo_folder "postgresql-$issues")
      ORVEL_TEST_PG=$ORVEL_TEST_PG_SAVED
      run_report "$data"
      lines=$(psql "$pg_conn" -Atc "SELECT COUNT(*) FROM \"Rptdtl\" WHERE \"AUser\" = '$uid' AND \"ARptNum\" = '$report'")
      psql "$pg_conn" -qc "\\copy (SELECT $columns FROM \"Rptdtl\" WHERE \"AUser\" = '$uid' AND \"ARptNum\" = '$report' ORDER BY orvel_row) TO '$work/lines.copy'"
      psql "$pg_conn" -qc "CREATE TABLE floor_lines (LIKE \"Rptdtl\" INCLUDING ALL)"
      t0=$(now)
      psql "$pg_conn" -q -1 -c "\\copy floor_lines ($columns) FROM '$work/lines.copy'"
      t1=$(now)
      psql "$pg_conn" -qc "DROP TABLE floor_lines"
      report_line PostgreSQL "$(echo "$t1 - $t0" | bc -l)"
      ;;
    *) echo "unknown engine $engine"; exit 2 ;;
  esac
done
