#!/usr/bin/env bash
# Builds and runs every test: the formatting check, the plain build, ASan +
# UBSan, TSan, the fuzz targets for a bounded time, the suite under valgrind
# memcheck, the clang build, then the R and Python packages, built self-contained and installed
# with no pairgibbs present, then the browser page, its engine in Node.js and
# the page in headless Chromium against the plain build's tool.
#   scripts/run_tests.sh            everything (what CI runs)
#   scripts/run_tests.sh plain      one or more stages by name: format plain
#                                   address thread fuzz valgrind clang r python
#                                   web
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
root=${BUILD_ROOT:-build/ci}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format plain address thread fuzz valgrind clang r python web)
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
    clang)
      # The other compiler, its warnings errors too: what one compiler lets
      # pass the other often flags. The statistical tests ran in plain.
      CC=clang CXX=clang++ configure_and_test clang -LE 'slow|bench' -- \
        -DCMAKE_BUILD_TYPE=Release ;;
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
    web)
      # The tool alone from the plain build (the tests compare with it),
      # then the page (build/web/index.html) and its two tests; the
      # screenshots of its tabs stay in build/web-screenshots.
      echo "=== web: the tool to compare with ($root/plain)"
      cmake -S . -B "$root/plain" -G Ninja -DPAIRGIBBS_WERROR=ON \
        -DCMAKE_BUILD_TYPE=Release
      cmake --build "$root/plain" -j "$jobs" --target pairgibbs
      WASM_BUILD_DIR=$root/web-wasm PAIRGIBBS_WERROR=ON JOBS=$jobs \
        scripts/build-web.sh
      abs_root=$(cd "$root" && pwd)
      echo "=== web: the engine in Node.js"
      PAIRGIBBS_TOOL=$abs_root/plain/tools/pairgibbs/pairgibbs \
        WASM_DIR=$abs_root/web-wasm \
        node --no-experimental-fetch --test web/tests/engine.test.mjs
      echo "=== web: the page in headless Chromium"
      rm -rf build/web-screenshots
      PAIRGIBBS_TOOL=$abs_root/plain/tools/pairgibbs/pairgibbs \
        SCREENSHOT_DIR=$PWD/build/web-screenshots \
        node --test web/tests/page.test.mjs ;;
    *)
      echo "run_tests: unknown stage '$stage'" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: ${stages[*]}"
