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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target pairgibbs

tool=$build/tools/pairgibbs/pairgibbs
echo "=== $tool demo"
"$tool" demo
cat <<MSG

Built: $tool (it finds the two libraries beside itself).
Install the libraries, header, CMake package, pkg-config files and tool:
  cmake --install $build --prefix \$HOME/.local
MSG
