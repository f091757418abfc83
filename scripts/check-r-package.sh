#!/usr/bin/env bash
# Builds and installs the project into a temporary prefix, then builds the
# R package's source tarball, installs it into a temporary library and runs
# R CMD check --no-manual on it. Fails on any ERROR or WARNING; prints the
# NOTEs. Nothing outside the temporary directory is written.
#
#   scripts/check-r-package.sh [SOURCE_DIR]     (default: this script's tree)
#
# Environment: JOBS (build jobs, default 6), KEEP=1 keeps the work directory.
set -euo pipefail

src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
jobs=${JOBS:-6}
work=$(mktemp -d "${TMPDIR:-/tmp}/check-r-package.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  echo "check-r-package: work directory $work"
else
  trap 'rm -rf "$work"' EXIT
fi

step() { echo "== check-r-package: $*"; }

step "building and installing the project into $work/prefix"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" -DPAIRGIBBS_TESTS=OFF -DPAIRGIBBS_BENCH=OFF >"$work/cmake.log" ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/build" -j "$jobs" >>"$work/cmake.log" ||
  { tail -50 "$work/cmake.log"; exit 1; }
cmake --install "$work/build" >>"$work/cmake.log"

pc=$(find "$work/prefix" -name pairgibbs-capi.pc -print -quit)
[ -n "$pc" ] || { echo "check-r-package: no pairgibbs-capi.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export PAIRGIBBS_CLI="$work/prefix/bin/pairgibbs"
[ -x "$PAIRGIBBS_CLI" ] || { echo "check-r-package: no tool at $PAIRGIBBS_CLI" >&2; exit 1; }

# No network, no user files: a private library, home and cache; no CRAN
# incoming checks, no remote URL or timestamp look-ups.
export R_LIBS="$work/library" R_LIBS_USER="$work/library" HOME="$work/home"
export XDG_CACHE_HOME="$work/home/.cache" R_USER_CACHE_DIR="$work/home/.cache"
export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false _R_CHECK_FORCE_SUGGESTS_=true
export NOT_CRAN=true
mkdir -p "$R_LIBS" "$HOME"

step "R CMD build"
cd "$work"
R CMD build "$src/R-package" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
tarball=$(ls "$work"/pairgibbs_*.tar.gz)

step "R CMD INSTALL $(basename "$tarball")"
R CMD INSTALL "$tarball" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

step "the example script"
Rscript "$src/examples/r/pairgibbs.R" "$src/examples/screening.csv" 0.95,0.92 0.98,0.97 \
  "$work/posterior.png" >"$work/example.log" 2>&1 || { cat "$work/example.log"; exit 1; }

step "R CMD check --no-manual"
R CMD check --no-manual -o "$work" "$tarball" >"$work/check.log" 2>&1 || true
log="$work/pairgibbs.Rcheck/00check.log"
[ -f "$log" ] || { cat "$work/check.log"; exit 1; }
status=$(grep '^Status:' "$log" || true)

# Every check whose result is a NOTE, WARNING or ERROR, with the lines that
# explain it (a result may follow on a line of its own, as for the tests).
awk 'function flush() { if (bad) printf "%s", block; block = ""; bad = 0 }
     /^\* / { flush() }
     { block = block $0 "\n" }
     /(NOTE|WARNING|ERROR)$/ { bad = 1 }
     END { flush() }' "$log"
echo "check-r-package: ${status:-no Status line}"
case "$status" in
  *ERROR* | *WARNING* | "")
    for f in "$work"/pairgibbs.Rcheck/tests/*.Rout.fail; do
      [ -f "$f" ] && tail -40 "$f"
    done
    exit 1 ;;
esac
