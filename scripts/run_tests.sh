#!/usr/bin/env bash
# Builds and runs every test: the formatting check, the plain build, ASan +
# UBSan, TSan, the fuzz targets for a bounded time, the suite under valgrind
# memcheck, then the R and Python packages, built self-contained and installed
# with no pairgibbs present.
#   scripts/run_tests.sh            everything (what CI runs)
#   scripts/run_tests.sh plain      one or more stages by name: format plain
#                                   address thread fuzz valgrind r python
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
root=${BUILD_ROOT:-build/ci}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format plain address thread fuzz valgrind r python)
# The R example tests must run, not skip, when the suite is run in full.
export PAIRGIBBS_REQUIRE_R=${PAIRGIBBS_REQUIRE_R:-1}

configure_and_test() {  # name, extra ctest args..., -- cmake args...
  local name=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do ctest_args+=("$1"); shift; done
  shift
  local dir=$root/$name
  echo "=== $name: configure and build ($dir)"
  cmake -S . -B "$dir" -G Ninja -DPAIRGIBBS_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

for stage in "${stages[@]}"; do
  case $stage in
    plain)
      configure_and_test plain -- -DCMAKE_BUILD_TYPE=Release ;;
    address)
      # Statistical tests and the benchmark check are too slow to be worth
      # instrumenting; every other test runs.
      configure_and_test address -LE 'slow|bench' -- \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAIRGIBBS_SANITIZE=address ;;
    thread)
      configure_and_test thread -LE 'slow|bench' -- \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAIRGIBBS_SANITIZE=thread ;;
    format)
      echo "=== format"
      scripts/check-format.sh ;;
    r)
      echo "=== R package"
      JOBS=$jobs scripts/check-r-package.sh ;;
    python)
      echo "=== Python package"
      JOBS=$jobs scripts/check-python-package.sh ;;
    fuzz)
      echo "=== fuzz"
      BUILD_DIR=$root/fuzz JOBS=$jobs scripts/fuzz.sh ;;
    valgrind)
      echo "=== valgrind"
      BUILD_DIR=$root/plain JOBS=$jobs scripts/valgrind.sh ;;
    *)
      echo "run_tests: unknown stage '$stage'" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
