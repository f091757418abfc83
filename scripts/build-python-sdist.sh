#!/usr/bin/env bash
# Builds the Python sdist pairgibbs-VERSION.tar.gz: python-package/ with the
# core it compiles (kernel, samplers, host/, capi/) in core/, grouped into a
# few translation units in core/unity (scripts/core_unity.py), and the
# header-only libraries the core includes (fmt, nlohmann-json, pcg-cpp,
# Eigen, and Boost once the core includes it), copied from Debian's dev
# packages into vendor/ with their copyright files in LICENSES/. pip builds
# a wheel from it with a C++ compiler alone: no cmake, no pkg-config.
#
#   scripts/build-python-sdist.sh [OUT_DIR]    (default: the current directory)
#
# Needs python3-build (Debian). KEEP=1 keeps the staging directory.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)
python=/usr/bin/python3 # Debian's, which has build, setuptools and wheel
. "$src/scripts/core-sources.sh"

version=$(core_package_version "$src" python-package/pyproject.toml 's/^version = "\(.*\)"$/\1/p')
core_stage build-python-sdist
pkg=$stage/pairgibbs
mkdir -p "$pkg"
(cd "$src/python-package" && find . -name __pycache__ -prune -o -name build -prune -o \
  -name '*.egg-info' -prune -o -name dist -prune -o -type f -print0 |
  xargs -0 cp --parents -t "$pkg")
rm -f "$pkg"/pairgibbs/*.so*

core_copy "$src" "$pkg/core"
core_unity "$src" "$pkg/core" >/dev/null
core_headers "$pkg/core" "$pkg/vendor" "$pkg/LICENSES" fmt nlohmann pcg eigen boost
rm "$pkg/LICENSES/groups.txt"

echo "build-python-sdist: python3 -m build --sdist"
"$python" -m build --sdist --no-isolation --outdir "$stage/dist" "$pkg" >"$stage/build.log" 2>&1 ||
  { cat "$stage/build.log"; core_fail "python3 -m build --sdist failed"; }
sdist=pairgibbs-$version.tar.gz
mv "$stage/dist/$sdist" "$out/$sdist"
echo "build-python-sdist: $out/$sdist"
