# Sourced by the load scripts: builds the release build of the host and its
# tools, and makes a demo data folder.
#
#   build_release              -> bin, find_tool
#   make_demo_data DATA_FOLDER -> key (the query of the first issue of 181
#                                 maturities), cookie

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
  "$(find_tool orvel-db)" create-demo --data "$data" >/dev/null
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
