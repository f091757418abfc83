#!/usr/bin/env bash
# Quick start on a fresh Debian machine: installs whatever is missing from
# Debian's archive, builds the libraries and the pairgibbs tool, and runs
# `pairgibbs demo` (simulate a screening from a known truth, estimate it).
# Run as root, or as a user who may use sudo.
#   scripts/quickstart.sh
# Env: BUILD_DIR (default build/quickstart), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${BUILD_DIR:-build/quickstart}
# The product alone: the tests and benchmarks are scripts/run_tests.sh's.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPAIRGIBBS_TESTS=OFF -DPAIRGIBBS_BENCH=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target pairgibbs

tool=$build/tools/pairgibbs/pairgibbs
echo "=== $tool demo"
"$tool" demo
cat <<MSG

Built: $tool (it finds the two libraries beside itself).
Install the libraries, headers, C++ toolkit, C API, CMake package,
pkg-config files, the tool and its manual page (built first):
  cmake --build $build && cmake --install $build --prefix \$HOME/.local
MSG
