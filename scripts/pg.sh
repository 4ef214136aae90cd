# Starts and stops a throw-away PostgreSQL server on a loopback port, owned by
# an unprivileged user, with its data in a temporary folder. Sourced by the
# test script; exports ORVEL_TEST_PG (a libpq connection string) when up.
pg_start() {
  local bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ -z "$bindir" ]; then echo "PostgreSQL not installed; skipping its tests" >&2; return 0; fi
  PG_DIR=$(mktemp -d /tmp/orvel-pg.XXXXXX)
  PG_PORT=${ORVEL_PG_PORT:-55432}
  local runas=()
  if [ "$(id -u)" = 0 ]; then
    id orvelpg >/dev/null 2>&1 || useradd --system --no-create-home orvelpg
    chown orvelpg "$PG_DIR"
    runas=(runuser -u orvelpg --)
  fi
  PG_RUNAS=("${runas[@]}")
  "${runas[@]}" "$bindir/initdb" -D "$PG_DIR/data" -U orvel --auth=trust >/dev/null
  "${runas[@]}" "$bindir/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
      -o "-p $PG_PORT -k $PG_DIR -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
  PG_BIN=$bindir
  export ORVEL_TEST_PG="host=127.0.0.1 port=$PG_PORT user=orvel dbname=postgres"
  echo "PostgreSQL test server on 127.0.0.1:$PG_PORT"
}

pg_stop() {
  if [ -n "${PG_DIR:-}" ]; then
    "${PG_RUNAS[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$PG_DIR"
  fi
}
