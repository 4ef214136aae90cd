#!/usr/bin/env bash
# Scale-out check: two orvel-host processes, each with a data folder of its
# own, over one PostgreSQL database. The folders share what the README's
# scale-out section names (the settings with the same login secret, the
# Data Link file, the registry). A Secure Mode login made on the first host
# must be accepted by the second, and both must serve the same pages.
#
#   ORVEL_TEST_PG="host=127.0.0.1 port=55432 user=orvel dbname=postgres" \
#     bash scripts/two_hosts.sh [BUILD_DIR]
#
# Needs a built tree (default build/test), curl and psql. Uses loopback
# ports only; removes its database, folders and processes on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/test}
: "${ORVEL_TEST_PG:?set ORVEL_TEST_PG to a libpq connection string of a server to use}"

source scripts/build_tools.sh
find_build_tools two_hosts

work=$(mktemp -d /tmp/orvel-two-hosts.XXXXXX)
dbname="orvel_scaleout_$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$psql_bin" "$ORVEL_TEST_PG" -qc "DROP DATABASE IF EXISTS $dbname" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "two_hosts: FAILED: $*" >&2; exit 1; }

# One database for both hosts, with the demo data.
"$psql_bin" "$ORVEL_TEST_PG" -qc "CREATE DATABASE $dbname" >/dev/null
conninfo=$(echo "$ORVEL_TEST_PG" | sed -E "s/(^| )dbname=[^ ]*//")" dbname=$dbname"
a="$work/a"; b="$work/b"
mkdir -p "$a" "$b"
"$db_bin" create --data "$a" --alias CalderixMainDb --engine postgresql --conninfo "$conninfo" >/dev/null
"$db_bin" demo --data "$a" --alias CalderixMainDb --issues 12 >/dev/null

# The settings: Secure Mode on, one login secret for both folders.
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat > "$a/Tavrin.ini" <<INI
[USERNAME]
USERNAME=Scale-out County
[CUSTOMVSN]
CUSTOMVSN=ZQV
[LOGINTOKEN]
SECRET=$secret
INI
cp "$a/Tavrin.ini" "$a/CalderixMainDb.UDL" "$b/"
"$regsvr_bin" --data "$a" "$library" >/dev/null
"$regsvr_bin" --data "$b" "$library" >/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
              echo $((20000 + RANDOM % 20000)); }
port_a=$(free_port); port_b=$(free_port)
"$host_bin" --port "$port_a" --bind 127.0.0.1 --site "$root/site" --data "$a" --threads 2 >"$work/a.log" 2>&1 &
pids+=($!)
"$host_bin" --port "$port_b" --bind 127.0.0.1 --site "$root/site" --data "$b" --threads 2 >"$work/b.log" 2>&1 &
pids+=($!)
for port in "$port_a" "$port_b"; do
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/OrvelWebSQL.asp" && break
    sleep 0.1
  done
done

# A login of the demo data and one of its issuer's issues.
row=$("$psql_bin" "$conninfo" -AtF ' ' -c \
  "SELECT trim(m.\"AMiscDesc1\"), trim(m.\"AId\"), b.\"SDatedYr\", trim(b.\"ABondId\")
     FROM \"MailAddr\" m JOIN bondmstr b ON b.\"AIssuerCd\" = trim(m.\"AId\")
    WHERE m.\"STyp\" = 0 AND m.\"SResolver\" = 1 ORDER BY b.orvel_row LIMIT 1")
read -r email issuer year bondid <<<"$row"
[ -n "$bondid" ] || fail "no demo login with an issue"

# Log in on host A (the bond list of secure.asp); keep its cookies.
jar="$work/cookies"
curl -s -c "$jar" -b "DBAlias=CalderixMainDb" -o "$work/login.html" \
  --data-urlencode "UserID=$email" --data-urlencode "Pass=$issuer" --data "PAGE=-1" \
  "http://127.0.0.1:$port_a/secure.asp"
grep -q "AIssuerCd=$issuer&" "$work/login.html" || fail "the login on host A listed no issue of $issuer"
grep -q "LoginToken" "$jar" || fail "host A set no login cookie"

# The issue page on host B with host A's cookies: served, not refused.
page="/Production.asp?AIssuerCd=$issuer&SDatedYr=$year&ABondId=$bondid"
curl -s -b "$jar" -b "DBAlias=CalderixMainDb" -o "$work/b_issue.html" "http://127.0.0.1:$port_b$page"
if grep -q "Invalid User ID/Password" "$work/b_issue.html"; then fail "host B refused host A's login"; fi
grep -q "$issuer" "$work/b_issue.html" || fail "host B did not show the issue"

# Without the login both refuse; with it both serve the same bytes.
curl -s -b "DBAlias=CalderixMainDb" -o "$work/b_anon.html" "http://127.0.0.1:$port_b$page"
grep -q "Invalid User ID/Password" "$work/b_anon.html" || fail "host B served the issue without a login"
curl -s -b "$jar" -b "DBAlias=CalderixMainDb" -o "$work/a_issue.html" "http://127.0.0.1:$port_a$page"
cmp -s "$work/a_issue.html" "$work/b_issue.html" || fail "the hosts serve different issue pages"
for p in "/OrvelWebSQL.asp" "/BondStats.asp?AIssuerCd=$issuer&SDatedYr=$year&ABondId=$bondid"; do
  curl -s -b "$jar" -b "DBAlias=CalderixMainDb" -o "$work/pa" "http://127.0.0.1:$port_a$p"
  curl -s -b "$jar" -b "DBAlias=CalderixMainDb" -o "$work/pb" "http://127.0.0.1:$port_b$p"
  cmp -s "$work/pa" "$work/pb" || fail "the hosts serve different pages for $p"
done
echo "two_hosts: a login made on one host is accepted by the other; both serve the same pages"
