#!/usr/bin/env bash
# Slow readers of a page past 4 MB, on a release build of the host over
# loopback, with a demo database of ISSUES issues (ENGINE=postgresql: in a private
# PostgreSQL server from scripts/pg.sh):
#  a. 4 clients read a Combined Indebtedness year page of over MIN_BYTES at
#     2 KB/s; meanwhile another visitor asks for the same page, a new report
#     run, a bid save and the main page (status and time each); the host's
#     peak and present RSS;
#  b. the same with 100 readers at 32 KB/s;
#  c. SIGTERM with one reader (--grace-seconds 3): the exit status and how
#     long the host took.
# Run it beside CPU-bound work with ../shared/tools/busy.sh for a busy
# machine.
#
#   bash bench/slow_readers.sh   (env: PORT=18680, ENGINE=sqlite, ISSUES=5000 (demo issues), HOLD=45,
#                                 MIN_BYTES=6000000,
#                                 CASES="readers:4:2048 readers:100:32768 stop:1:2048",
#                                 BIN=a build folder to use instead of a new release build)
# Everything runs on 127.0.0.1, is bounded in time and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
engine=${ENGINE:-sqlite}

source bench/demo_site.sh
if [ -n "${BIN:-}" ]; then
  bin=$BIN
else
  bash scripts/deps.sh
  build_release
fi

work=$(mktemp -d)
cleanup() {
  if [ -s "$work/host.err" ]; then
    echo "the hosts' stderr (last 5 lines of $(wc -l <"$work/host.err")):"
    tail -n 5 "$work/host.err"
  fi
  if [ -n "${pg_ready:-}" ]; then
    "$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS orvel_slow_readers_$$" >/dev/null 2>&1 || true
    pg_stop
  fi
  rm -rf "$work"
}
trap cleanup EXIT

data="$work/data"
make_demo_data "$data" "${ISSUES:-5000}"
if [ "$engine" = postgresql ]; then
  pg_up || { echo "ENGINE=postgresql: no PostgreSQL server"; exit 1; }
  make_pg_demo_data "$work/data" "$work/pgdata" "orvel_slow_readers_$$" "${ISSUES:-5000}"
fi
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); engine $engine"
# shellcheck disable=SC2086
python3 bench/slow_readers.py --host-bin "$(find_tool orvel-host)" --site "$root/site" --data "$data" \
  --port "${PORT:-18680}" --hold "${HOLD:-45}" --min-bytes "${MIN_BYTES:-6000000}" --err "$work/host.err" \
  ${CASES:-readers:4:2048 readers:100:32768 stop:1:2048}
