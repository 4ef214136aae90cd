#!/usr/bin/env bash
# Builds everything and runs the whole test suite: every unit and HTTP test
# on SQLite, the database tests again on a private PostgreSQL server, and the
# concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build/test -j"$jobs"

# A private PostgreSQL server on a loopback port for the engine-parameterised
# database tests; stopped again on exit.
source scripts/pg.sh
pg_start
trap pg_stop EXIT

ctest --test-dir build/test --output-on-failure -j"$jobs"

# Two hosts over one PostgreSQL database share logins and pages.
if [ -n "${ORVEL_TEST_PG:-}" ]; then bash scripts/two_hosts.sh build/test; fi

# The test executables that hold the tests named in tests/concurrency_tests.txt
# (only these are built again under ThreadSanitizer).
tsan_targets=(pages_test host_test ado_test platform_test report_test foundation_test)
if [ -f tests/concurrency_tests.txt ]; then
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_SANITIZE=thread -DORVEL_BUILD_BENCH=OFF >/dev/null
  cmake --build build/tsan -j"$jobs" --target "${tsan_targets[@]}"
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1" \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" -R "$(grep -v '^#' tests/concurrency_tests.txt | paste -sd'|')"
fi
