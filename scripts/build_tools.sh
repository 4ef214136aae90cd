# Sourced by the scripts that drive a build's host and tools over
# PostgreSQL (scripts/two_hosts.sh, bench/frozen_host.sh).
#
#   find_build_tools SCRIPT_NAME  (reads build: the build folder)
#     -> host_bin, db_bin, regsvr_bin, library (the component library),
#        psql_bin; exits naming SCRIPT_NAME when one is missing.

find_tool() { find "$build" -type f -name "$1" -perm -u+x 2>/dev/null | head -n 1; }

find_build_tools() {
  host_bin=$(find_tool orvel-host)
  db_bin=$(find_tool orvel-db)
  regsvr_bin=$(find_tool orvel-regsvr)
  library=$(find "$build/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)
  psql_bin=$(ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -1)
  [ -n "$psql_bin" ] || psql_bin=$(command -v psql || true)
  local t
  for t in "$host_bin" "$db_bin" "$regsvr_bin" "$library" "$psql_bin"; do
    if [ -z "$t" ]; then echo "$1: a tool is missing in $build (or psql)" >&2; exit 1; fi
  done
}
