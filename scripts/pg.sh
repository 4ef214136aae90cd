# Starts and stops a throw-away PostgreSQL server on a loopback port, owned by
# an unprivileged user, with its data in a temporary folder. Sourced by the
# test script; exports ORVEL_TEST_PG (a libpq connection string) when up.
#
# The port is ORVEL_PG_PORT (default 55432) when it is free; when something
# already listens there (another test run, a server left over), the next free
# port above it is taken and named. A server that does not start has its log
# printed to stderr, and pg_start fails.

# True when something accepts connections on 127.0.0.1:$1.
_pg_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pg_start() {
  local bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ -z "$bindir" ]; then echo "PostgreSQL not installed; skipping its tests" >&2; return 0; fi
  PG_DIR=$(mktemp -d /tmp/orvel-pg.XXXXXX)
  local wanted=${ORVEL_PG_PORT:-55432}
  local runas=()
  if [ "$(id -u)" = 0 ]; then
    id orvelpg >/dev/null 2>&1 || useradd --system --no-create-home orvelpg
    chown orvelpg "$PG_DIR"
    runas=(runuser -u orvelpg --)
  fi
  PG_RUNAS=("${runas[@]}")
  PG_BIN=$bindir
  local out
  if ! out=$("${runas[@]}" "$bindir/initdb" -D "$PG_DIR/data" -U orvel --auth=trust 2>&1); then
    echo "PostgreSQL test server: initdb failed:" >&2
    echo "$out" >&2
    rm -rf "$PG_DIR"
    PG_DIR=
    return 1
  fi
  # A port that is taken when looked at, or between the look and the
  # server's bind, moves the server to the next one; up to 20 tries.
  local port=$wanted tries=0
  while :; do
    if [ "$port" -gt 65535 ]; then port=49152; fi
    if _pg_port_in_use "$port"; then
      port=$((port + 1)); tries=$((tries + 1))
      if [ "$tries" -ge 20 ]; then break; fi
      continue
    fi
    rm -f "$PG_DIR/log"
    if "${runas[@]}" "$bindir/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
        -o "-p $port -k $PG_DIR -c listen_addresses=127.0.0.1 -c fsync=off" start >"$PG_DIR/pg_ctl.out" 2>&1; then
      PG_PORT=$port
      if [ "$port" != "$wanted" ]; then
        echo "PostgreSQL test server: port $wanted is taken; using $port" >&2
      fi
      export ORVEL_TEST_PG="host=127.0.0.1 port=$PG_PORT user=orvel dbname=postgres"
      echo "PostgreSQL test server on 127.0.0.1:$PG_PORT"
      return 0
    fi
    if grep -q "Address already in use" "$PG_DIR/log" 2>/dev/null; then
      port=$((port + 1)); tries=$((tries + 1))
      if [ "$tries" -ge 20 ]; then break; fi
      continue
    fi
    break
  done
  echo "PostgreSQL test server did not start (last port tried: $port):" >&2
  cat "$PG_DIR/pg_ctl.out" >&2 2>/dev/null || true
  echo "--- server log ($PG_DIR/log) ---" >&2
  cat "$PG_DIR/log" >&2 2>/dev/null || true
  echo "---" >&2
  "${runas[@]}" "$bindir/pg_ctl" -D "$PG_DIR/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$PG_DIR"
  PG_DIR=
  return 1
}

pg_stop() {
  if [ -n "${PG_DIR:-}" ]; then
    "${PG_RUNAS[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$PG_DIR"
  fi
}
