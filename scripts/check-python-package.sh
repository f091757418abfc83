#!/usr/bin/env bash
# Builds the Python sdist (scripts/build-python-sdist.sh) and, from it, a
# wheel, printing the build's time and the wheel's size (with a warning when
# it is over its target, docs/performance.md) and failing on a compiler
# warning; deletes the build tree; installs the wheel into a fresh venv with no
# network and no pairgibbs installed anywhere, and runs the package's tests
# against it (comparing with the tool built here from the same tree) and the
# Python examples, and mypy --strict on the package and on the typed example.
# Also checks that pip installs ./python-package from the repository. What CI
# runs for the Python package.
#
#   scripts/check-python-package.sh
#
# Environment: JOBS (build jobs, default 6); PAIRGIBBS_KEEP=1 keeps the
# temporary directory.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3 # Debian's, which sees numpy, pandas and pytest
jobs=${JOBS:-6}
work=$(mktemp -d "${TMPDIR:-/tmp}/pairgibbs-python.XXXXXX")
if [ "${PAIRGIBBS_KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
step() { echo "== check-python-package: $*"; }
fail() { echo "check-python-package: $*" >&2; exit 1; }

# No network, no cache or file outside the work directory; nothing to point
# the package at an installed pairgibbs.
export HOME=$work/home PIP_NO_CACHE_DIR=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
export PAIRGIBBS_BUILD_JOBS=$jobs PKG_CONFIG_PATH= PYTHONDONTWRITEBYTECODE=1
unset PAIRGIBBS_LIBDIR LD_LIBRARY_PATH
mkdir -p "$HOME"

step "building the tool to compare with"
cmake -S "$src" -B "$work/cli" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPAIRGIBBS_TESTS=OFF -DPAIRGIBBS_BENCH=OFF -DPAIRGIBBS_INSTALL=OFF >"$work/cmake.log" ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cli" -j "$jobs" --target pairgibbs >>"$work/cmake.log" ||
  { tail -50 "$work/cmake.log"; exit 1; }
export PAIRGIBBS_CLI=$work/cli/tools/pairgibbs/pairgibbs PAIRGIBBS_REQUIRE_CLI=1

step "scripts/build-python-sdist.sh"
"$src/scripts/build-python-sdist.sh" "$work/dist" >"$work/sdist.log" 2>&1 ||
  { cat "$work/sdist.log"; exit 1; }
sdist=$(ls "$work"/dist/pairgibbs-*.tar.gz)

step "a wheel from the sdist, with CFLAGS asking for fast math; then the build tree deleted"
mkdir -p "$work/build"
tar -xzf "$sdist" -C "$work/build"
# The core's own flags must win over the environment's, so that the
# tests' comparisons with the tool hold bit for bit.
TIMEFORMAT='%R %U %S'
(cd "$work/build" && { time CFLAGS="-O2 -ffast-math -ffp-contract=fast" "$python" -m pip wheel \
  --no-build-isolation --no-deps -v -w "$work/wheels" ./pairgibbs-*/ >"$work/wheel.log" 2>&1; } \
  2>"$work/wheel.time") || { cat "$work/wheel.log"; exit 1; }
core=$(grep -c -- ' -c [^ ]*/core/.*\.cpp ' "$work/wheel.log" || true)
ours=$(grep -c -- '-ffast-math .* -c [^ ]*/core/.*\.cpp .*-ffp-contract=off -fno-fast-math' "$work/wheel.log" || true)
[ "$core" -gt 0 ] && [ "$ours" = "$core" ] ||
  fail "$ours of $core core units were compiled with -ffp-contract=off -fno-fast-math after CFLAGS"
# A quiet build: the third-party headers' warnings are hidden (they are
# system headers), so any warning left is the package's own.
if grep -E -A4 '^ *[^ ]+:[0-9]+(:[0-9]+)?: warning:' "$work/wheel.log" >"$work/warnings.txt"; then
  cat "$work/warnings.txt"
  fail "the wheel's build printed compiler warnings"
fi
rm -rf "$work/build" "$work/dist"
wheel=$(ls "$work"/wheels/pairgibbs-*.whl)
read -r wall user sys <"$work/wheel.time"
awk -v wall="$wall" -v user="$user" -v sys="$sys" -v jobs="$jobs" \
  -v bytes="$(stat -c %s "$wheel")" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "check-python-package: the wheel'"'"'s build: %.0f s wall, %.0f s CPU (user+sys), %d jobs; load average %s\n",
    wall, user + sys, jobs, load
  printf "check-python-package: wheel: %.1f MB\n", bytes / 1048576
  if (bytes > 5 * 1048576)
    printf "check-python-package: WARNING: the wheel is %.1f MB, over its target of 5 MB\n", bytes / 1048576
}'
tag=$("$python" -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')
case $(basename "$wheel") in
  *-"$tag"-"$tag"-linux_x86_64.whl) ;;
  *) fail "the wheel is not tagged $tag linux_x86_64: $(basename "$wheel")" ;;
esac

step "installing $(basename "$wheel") into a fresh venv"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index "$wheel"
installed=$("$work/venv/bin/python" -c 'import pairgibbs, os; print(os.path.dirname(pairgibbs.__file__))')
case $installed in "$work/venv/"*) ;; *) fail "pairgibbs was imported from $installed" ;; esac
for so in "$installed"/*.so*; do
  if readelf -S "$so" | grep -q ' \.debug_'; then
    echo "check-python-package: WARNING: $(basename "$so") carries debug information"
  fi
  if ldd "$so" | grep -q 'not found'; then ldd "$so"; fail "$so: a library is not found"; fi
  ldd "$so" | awk '$2 == "=>" { print $3 }' | while read -r lib; do
    case $(realpath "$lib") in
      /lib/* | /usr/lib/*) ;;
      *) fail "$(basename "$so") needs $lib, outside the system" ;;
    esac
  done
done

step "tests against the installed wheel"
cd "$src"
# Nothing is written into the source tree: no bytecode, no pytest cache.
"$work/venv/bin/python" -m pytest -p no:cacheprovider -q \
  --basetemp "$work/pytest" python-package/tests

step "the examples"
for example in pairgibbs_example.py typed_analysis.py; do
  (cd "$work" && "$work/venv/bin/python" \
    "$src/examples/python/$example" "$src/examples/screening.csv")
done

step "mypy --strict on the package, and on the typed example against the installed wheel"
# Debian's mypy; the cache in the work directory, not in the tree.
mypy=(--strict --config-file "$src/python-package/mypy.ini")
(cd "$src/python-package" && "$python" -m mypy "${mypy[@]}" --cache-dir "$work/mypy-package" pairgibbs)
(cd "$work" && "$work/venv/bin/python" -m mypy "${mypy[@]}" --cache-dir "$work/mypy-example" \
  "$src/examples/python/typed_analysis.py")

step "pip install ./python-package from a copy of the repository"
mkdir -p "$work/tree"
for dir in CMakeLists.txt kernel pairtally pairscore host capi include python-package; do
  cp -r "$src/$dir" "$work/tree/"
done
mkdir -p "$work/tree/scripts"
cp "$src/scripts/core_unity.py" "$work/tree/scripts/"
rm -rf "$work/tree/python-package/build" "$work/tree/python-package/"*.egg-info
"$python" -m venv --system-site-packages "$work/venv-tree"
(cd "$work/tree" && "$work/venv-tree/bin/pip" install --quiet --no-build-isolation \
  ./python-package) >"$work/tree.log" 2>&1 || { cat "$work/tree.log"; exit 1; }
(cd "$work" && "$work/venv-tree/bin/python" -c '
import pairgibbs
acc = {"sens": [0.95, 0.92], "spec": [0.98, 0.97]}
data = pairgibbs.simulate(200, pool_size=4, cellp=[0.85, 0.07, 0.05, 0.03], **acc, seed=1)
fit = pairgibbs.estimate(data, **acc, method="gibbs", chains=2, seed=1)
print("from the tree:", fit.method, fit.params.tolist())')
step "all passed"
