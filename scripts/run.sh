#!/usr/bin/env bash
# Builds the project, prepares the data folder, registers the component
# library into it and serves the site on http://127.0.0.1:8080 (PORT to
# change). The data folder is ORVELWEB_HOME; when that is not set, ./data,
# created with the demo databases on first run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

bin=build/release
find_tool() { find "$bin" -type f -name "$1" -perm -u+x 2>/dev/null | head -n 1; }

data="${ORVELWEB_HOME:-}"
if [ -z "$data" ]; then
  data="$root/data"
  if [ ! -f "$data/Tavrin.ini" ]; then
    mkdir -p "$data"
    orvel_db=$(find_tool orvel-db)
    if [ -n "$orvel_db" ]; then
      "$orvel_db" create-demo --data "$data"
    else
      # No demo-data tool: a settings file alone, so the main page answers;
      # the owner's only, as the host will keep its login secret there.
      (umask 077 && cat > "$data/Tavrin.ini") <<'INI'
[USERNAME]
USERNAME=Demo Organisation
[USERID]
USERID=DEMO
[LASTTRANDATE]
LASTTRANDATE=
[FIRSTMOINFY]
FIRSTMOINFY=7
[CUSTOMVSN]
CUSTOMVSN=
[INTERNETADDONOPS]
BONDSALESTATUS=NO-SALE
OPENLOOK=N
INI
    fi
  fi
fi
export ORVELWEB_HOME="$data"

library=$(find "$bin/pages" -maxdepth 1 -name '*OrvelWebSQL_ASP.so' | head -n 1)
"$(find_tool orvel-regsvr)" --data "$data" "$library"

port="${PORT:-8080}"
echo "Data folder: $data"
exec "$(find_tool orvel-host)" --port "$port" --bind 127.0.0.1 --site "$root/site" --data "$data" --threads "$(nproc)"
