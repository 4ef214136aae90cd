# Sourced by the load scripts: builds the release build of the host and its
# tools, and makes a demo data folder.
#
#   build_release              -> bin, find_tool
#   make_demo_data DATA_FOLDER [ISSUES]
#                              -> key (the query of the first issue of 181
#                                 maturities), cookie
# and, with a private PostgreSQL server (scripts/pg.sh):
#   pg_up                      -> psql_bin, pg_ready (false when there is
#                                 no server)
#   pg_database NAME           -> prints the conninfo of a new, empty
#                                 database NAME
#   make_pg_demo_data DATA_FOLDER PG_FOLDER NAME [ISSUES]
#                              -> data=PG_FOLDER: the demo data of
#                                 DATA_FOLDER (after make_demo_data) in the
#                                 new database NAME, under the same alias;
#                                 key as above

build_release() {
  local log
  log=$(mktemp)
  { cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVEL_BUILD_TESTS=OFF &&
    cmake --build build/release -j"${JOBS:-$(nproc)}" --target orvel-host orvel-db orvel-regsvr OrvelWebSQL_ASP; } >"$log" 2>&1 ||
    { tail -n 30 "$log"; rm -f "$log"; exit 1; }
  rm -f "$log"
  bin=build/release
}

find_tool() { find "$bin" -type f -name "$1" -perm -u+x 2>/dev/null | head -n 1; }

make_demo_data() {
  local data=$1
  mkdir -p "$data"
  "$(find_tool orvel-db)" create-demo --data "$data" ${2:+--issues "$2"} >/dev/null
  "$(find_tool orvel-regsvr)" --data "$data" "$(find "$bin/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)" >/dev/null
  key=$(python3 - "$data/CalderixMainDb.sqlite" <<'PY'
import sqlite3, sys, urllib.parse
c = sqlite3.connect(sys.argv[1])
row = c.execute("SELECT AIssuerCd, SDatedYr, ABondId FROM MATURITY GROUP BY 1, 2, 3 "
                "HAVING COUNT(*) = 181 ORDER BY 1, 2, 3 LIMIT 1").fetchone()
print(urllib.parse.urlencode({"AIssuerCd": row[0], "SDatedYr": row[1], "ABondId": row[2]}))
PY
  )
  cookie="DBAlias=CalderixMainDb"
}

pg_up() {  # a private PostgreSQL server; false when there is none
  [ -n "${pg_ready:-}" ] && return 0
  source scripts/pg.sh
  if ! pg_start >/dev/null || [ -z "${ORVEL_TEST_PG:-}" ]; then return 1; fi
  psql_bin=$(ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -1)
  pg_ready=1
}
pg_database() {  # NAME -> conninfo of a new database NAME
  "$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS $1" >/dev/null 2>&1 || true
  "$psql_bin" "$ORVEL_TEST_PG" -qc "CREATE DATABASE $1" >/dev/null
  echo "$(echo "$ORVEL_TEST_PG" | sed -E "s/(^| )dbname=[^ ]*//") dbname=$1"
}

make_pg_demo_data() {
  # The same demo data, in PostgreSQL, under the same alias; the settings
  # name the sale issue of this database.
  mkdir -p "$2"
  cp -r "$1/docs" "$2/"
  local db_bin main_conninfo sale sale_issuer sale_year sale_suffix
  db_bin=$(find_tool orvel-db)
  main_conninfo=$(pg_database "$3")
  "$db_bin" create --data "$2" --alias CalderixMainDb --engine postgresql --conninfo "$main_conninfo" >/dev/null
  sale=$("$db_bin" demo --data "$2" --alias CalderixMainDb ${4:+--issues "$4"} | sed -nE 's/.*sale issue ([^ ]+)-([0-9]+)-([^ ]+)$/\1 \2 \3/p')
  read -r sale_issuer sale_year sale_suffix <<<"$sale"
  sed -E -e "s/^BONDSALEISSUER=.*/BONDSALEISSUER=$sale_issuer\r/" -e "s/^BONDSALEDATEDYR=.*/BONDSALEDATEDYR=$sale_year\r/" \
    -e "s/^BONDSALESUFFIX=.*/BONDSALESUFFIX=$sale_suffix\r/" "$1/Tavrin.ini" >"$2/Tavrin.ini"
  "$(find_tool orvel-regsvr)" --data "$2" "$(find "$bin/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)" >/dev/null
  key=$("$psql_bin" "$main_conninfo" -AtF ' ' -c 'SELECT "AIssuerCd", "SDatedYr", "ABondId" FROM "MATURITY"
      GROUP BY 1, 2, 3 HAVING COUNT(*) = 181 ORDER BY 1, 2, 3 LIMIT 1' |
    python3 -c 'import sys, urllib.parse; a = sys.stdin.read().split(); print(urllib.parse.urlencode({"AIssuerCd": a[0], "SDatedYr": a[1], "ABondId": a[2]}))')
  data="$2"
}
