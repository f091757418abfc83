#!/usr/bin/env bash
# Builds the self-contained R source package (scripts/build-r-package.sh),
# copies it into an empty directory and, with no pairgibbs installed, no
# PKG_CONFIG_PATH and no LD_LIBRARY_PATH, runs R CMD INSTALL on it; checks
# that its shared objects need nothing outside R and the system and that the
# samplers come from inside the package, also after the library is moved;
# then runs R CMD check --no-manual. Fails on any ERROR or WARNING, and on
# a compiler warning in the install; prints the NOTEs. Prints the serial
# install's time and the installed size, with a warning when the size is
# over its target (docs/performance.md). The tests compare with the tool,
# built here from the same tree (PAIRGIBBS_CLI). Nothing outside the
# temporary directory is written.
#
#   scripts/check-r-package.sh
#
# Environment: JOBS (build jobs, default 6), KEEP=1 keeps the work directory.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-6}
work=$(mktemp -d "${TMPDIR:-/tmp}/check-r-package.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  echo "check-r-package: work directory $work"
else
  trap 'rm -rf "$work"' EXIT
fi

step() { echo "== check-r-package: $*"; }
fail() { echo "check-r-package: $*" >&2; exit 1; }

step "building the tool to compare with"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$work/cli" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DPAIRGIBBS_TESTS=OFF -DPAIRGIBBS_BENCH=OFF -DPAIRGIBBS_INSTALL=OFF >"$work/cmake.log" ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cli" -j "$jobs" --target pairgibbs >>"$work/cmake.log" ||
  { tail -50 "$work/cmake.log"; exit 1; }
export PAIRGIBBS_CLI=$work/cli/tools/pairgibbs/pairgibbs PAIRGIBBS_REQUIRE_CLI=1

# No network, no user files: a private library, home and cache; no CRAN
# incoming checks, no remote URL or timestamp look-ups. Nothing can point
# the package at an installed pairgibbs.
export R_LIBS="$work/library" R_LIBS_USER="$work/library" HOME="$work/home"
export XDG_CACHE_HOME="$work/home/.cache" R_USER_CACHE_DIR="$work/home/.cache"
export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false _R_CHECK_FORCE_SUGGESTS_=true
export NOT_CRAN=true MAKEFLAGS="-j$jobs" PKG_CONFIG_PATH=
unset PAIRGIBBS_LIBDIR LD_LIBRARY_PATH
mkdir -p "$R_LIBS" "$HOME" "$work/empty"
if command -v pkg-config >/dev/null && pkg-config --exists pairgibbs-capi; then
  fail "pkg-config finds an installed pairgibbs-capi; this check must run without one"
fi

step "scripts/build-r-package.sh"
"$src/scripts/build-r-package.sh" "$work/out" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
cp "$work"/out/pairgibbs_*.tar.gz "$work/empty/"
cd "$work/empty"
tarball=$(ls pairgibbs_*.tar.gz)

# A user's Makevars that asks for fast math and contracted multiply-adds:
# the core's own flags must win, so the numbers stay the tool's.
mkdir -p "$HOME/.R"
echo 'CXX17FLAGS = -g -O2 -ffast-math -ffp-contract=fast' >"$HOME/.R/Makevars"

# Serial, so that its time is the one the install's target is stated for.
step "R CMD INSTALL $tarball in an empty directory, serially, CXX17FLAGS with -ffast-math"
TIMEFORMAT='%R %U %S'
{ time MAKEFLAGS=-j1 R CMD INSTALL "$tarball" >"$work/install.log" 2>&1; } 2>"$work/install.time" ||
  { cat "$work/install.log"; exit 1; }
core=$(grep -c -- ' -c core/.*\.cpp ' "$work/install.log" || true)
ours=$(grep -c -- '-ffast-math .*-ffp-contract=off -fno-fast-math -c core/' "$work/install.log" || true)
[ "$core" -gt 0 ] && [ "$ours" = "$core" ] ||
  fail "$ours of $core core units were compiled with -ffp-contract=off -fno-fast-math after the user's flags"
# A quiet install: the third-party headers' warnings are hidden (they are
# system headers), so any warning left is the package's own.
if grep -E -A4 '^[^ ]+:[0-9]+(:[0-9]+)?: warning:' "$work/install.log" >"$work/warnings.txt"; then
  cat "$work/warnings.txt"
  fail "R CMD INSTALL printed compiler warnings"
fi
read -r wall user sys <"$work/install.time"
installed_kb=$(du -sk "$R_LIBS/pairgibbs" | cut -f1)
lines=$(wc -l <"$work/install.log")
awk -v wall="$wall" -v user="$user" -v sys="$sys" -v kb="$installed_kb" -v lines="$lines" \
  -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "check-r-package: serial install: %.0f s wall, %.0f s CPU (user+sys), %d lines of output; load average %s\n",
    wall, user + sys, lines, load
  printf "check-r-package: installed package: %.1f MB (du -sk)\n", kb / 1024
  if (kb > 10 * 1024)
    printf "check-r-package: WARNING: the installed package is %.1f MB, over its target of 10 MB\n", kb / 1024
}'
for so in "$R_LIBS"/pairgibbs/libs/*; do
  if readelf -S "$so" | grep -q ' \.debug_'; then
    echo "check-r-package: WARNING: $(basename "$so") carries debug information"
  fi
done

step "the tool's numbers, bit for bit, from that install"
Rscript -e 'testthat::test_dir(commandArgs(TRUE)[1], filter = "tool", package = "pairgibbs",
                               load_package = "installed", stop_on_failure = TRUE)' \
  "$src/R-package/tests/testthat" >"$work/tool-tests.log" 2>&1 ||
  { cat "$work/tool-tests.log"; fail "the install with the user's fast-math flags differs from the tool"; }
rm "$HOME/.R/Makevars"

step "the shared objects need only R and the system"
r_home=$(R RHOME)
for so in "$R_LIBS"/pairgibbs/libs/*; do
  ldd "$so" >"$work/ldd.txt" || fail "ldd $so failed"
  if grep -q 'not found' "$work/ldd.txt"; then cat "$work/ldd.txt"; fail "$so: a library is not found"; fi
  awk '$2 == "=>" { print $3 }' "$work/ldd.txt" | while read -r lib; do
    case $(realpath "$lib") in
      /lib/* | /usr/lib/* | "$(realpath "$r_home")"/*) ;;
      *) fail "$(basename "$so") needs $lib, outside R and the system" ;;
    esac
  done
done

step "the samplers are found inside the package after the library moves"
mv "$R_LIBS" "$work/moved"
R_LIBS="$work/moved" R_LIBS_USER="$work/moved" Rscript -e '
  library(pairgibbs)
  d <- pg_read(system.file("extdata", "screening.csv", package = "pairgibbs"))
  fit <- pg_estimate(d, c(0.95, 0.92), c(0.98, 0.97), method = "gibbs",
                     chains = 2, seed = 1)
  maps <- grep("libpair(tally|score)", readLines("/proc/self/maps"), value = TRUE)
  paths <- unique(sub("^.* ", "", maps))
  libs <- normalizePath(system.file("libs", package = "pairgibbs"))
  stopifnot(length(paths) == 2L, startsWith(paths, paste0(libs, "/")))
  cat("samplers:", paths, sep = "\n  ")' || fail "the moved package does not run"
mv "$work/moved" "$R_LIBS"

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
