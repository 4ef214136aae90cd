#!/usr/bin/env bash
# Small POSTs while clients hold request bodies (see body_clients.py): a
# release host on the demo data (SQLite), with its default limits; 300
# clients holding heads that declare 1 MB, then 600 holding all but the
# last byte of 1 MB bodies. Prints the POSTs' statuses and the host's
# memory for each.
#
#   bash bench/body_hold.sh            (BIN=build/release to skip the build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/demo_site.sh
if [ -n "${BIN:-}" ]; then bin=$BIN; else build_release; fi
host_bin=$(find_tool orvel-host)
work=$(mktemp -d)
host_pid=""
trap '[ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null; rm -rf "$work"' EXIT
make_demo_data "$work/data"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for run in "heads 300" "bodies 600"; do
  "$host_bin" --port "$port" --site site --data "$work/data" --access-log /dev/null >/dev/null 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  # The page once, so that the host has read it and its library is loaded.
  python3 bench/body_clients.py "$port" "$host_pid" heads 0 --probes 3 --seconds 1 >/dev/null
  python3 bench/body_clients.py "$port" "$host_pid" $run
  kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
  host_pid=""
done
