#!/usr/bin/env bash
# Builds and installs the project into a temporary prefix, installs the
# Python package over it into a venv with pip and no network, then runs the
# package's tests (against the installed tool, for the bit-for-bit
# comparisons) and the Python example. What CI runs for the Python package.
#
#   scripts/check-python-package.sh [SOURCE_DIR]
#
# Needs the Debian packages of scripts/install-deps.sh; CMAKE_BUILD_PARALLEL_LEVEL
# caps the build's jobs. The temporary directory is removed on exit unless
# PAIRGIBBS_KEEP=1.
set -euo pipefail

src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
python=/usr/bin/python3  # Debian's, which sees numpy, pandas and pytest
work=$(mktemp -d "${TMPDIR:-/tmp}/pairgibbs-python.XXXXXX")
if [ "${PAIRGIBBS_KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
prefix=$work/prefix

echo "check-python-package: building and installing into $prefix"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DPAIRGIBBS_TESTS=OFF -DPAIRGIBBS_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --install "$work/build" >/dev/null

pcdir=$(dirname "$(find "$prefix" -name pairgibbs-capi.pc | head -n 1)")
[ -f "$pcdir/pairgibbs-capi.pc" ] || {
  echo "check-python-package: the install has no pairgibbs-capi.pc" >&2
  exit 1
}

echo "check-python-package: installing the package into $work/.venv"
"$python" -m venv --system-site-packages "$work/.venv"
# A copy, so that pip's build leaves nothing in the source tree.
cp -r "$src/python-package" "$work/python-package"
PKG_CONFIG_PATH=$pcdir "$work/.venv/bin/pip" install --quiet \
  --no-build-isolation --no-index "$work/python-package"

echo "check-python-package: tests"
cd "$src"
# Nothing is written into the source tree: no bytecode, no pytest cache.
PAIRGIBBS_CLI=$prefix/bin/pairgibbs PYTHONDONTWRITEBYTECODE=1 \
  "$work/.venv/bin/python" -m pytest -p no:cacheprovider -q \
  --basetemp "$work/pytest" python-package/tests

echo "check-python-package: example"
(cd "$work" && PYTHONDONTWRITEBYTECODE=1 "$work/.venv/bin/python" \
  "$src/examples/python/pairgibbs_example.py" "$src/examples/screening.csv")
echo "check-python-package: all passed"
