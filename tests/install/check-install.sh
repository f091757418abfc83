#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and uses it as an outside
# project would.
#   check-install.sh MODE BUILD_DIR WORK_DIR
# MODE: layout     the installed files, sonames and namelinks
#       cmake      a find_package consumer, configured, built and run
#       pkgconfig  a consumer built with cc and pkg-config, and run
#       relocated  install, move the prefix, then all of the above against
#                  the new place, plus the installed tool
# Env: CC, CXX, CONSUMER_CFLAGS (sanitizer flags of the build),
#      CMAKE_GENERATOR.
set -euo pipefail
mode=$1 build=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
cc=${CC:-cc}
cxx=${CXX:-c++}
read -r -a cflags <<<"${CONSUMER_CFLAGS:-}"

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

check_layout() {  # prefix
  local p=$1 lib
  for lib in pairtally pairscore; do
    [ -f "$p/lib/lib$lib.so.0.3.0" ] || fail "no lib/lib$lib.so.0.3.0"
    [ "$(readlink "$p/lib/lib$lib.so.0")" = "lib$lib.so.0.3.0" ] ||
      fail "lib$lib.so.0 is not a link to lib$lib.so.0.3.0"
    [ "$(readlink "$p/lib/lib$lib.so")" = "lib$lib.so.0" ] ||
      fail "lib$lib.so is not a link to lib$lib.so.0"
    readelf -d "$p/lib/lib$lib.so.0.3.0" | grep -q "SONAME.*\[lib$lib\.so\.0\]" ||
      fail "lib$lib.so.0.3.0 lacks SONAME lib$lib.so.0"
    [ -f "$p/lib/pkgconfig/$lib.pc" ] || fail "no $lib.pc"
  done
  [ -f "$p/include/pairgibbs.h" ] || fail "no include/pairgibbs.h"
  [ -f "$p/lib/pkgconfig/pairgibbs.pc" ] || fail "no umbrella pairgibbs.pc"
  grep -q "Copyright (c) 2026 the pairgibbs authors" "$p/share/doc/pairgibbs/LICENSE" ||
    fail "no MIT licence in share/doc/pairgibbs/LICENSE"
  for f in "$p"/lib/pkgconfig/*.pc "$p/lib/cmake/pairgibbs/pairgibbs-config.cmake"; do
    grep -q "MIT" "$f" || fail "$f does not name the licence"
  done
  # The public headers and nothing else: the samplers', the C API's when
  # built, and the toolkit's header when built with its modules' public
  # headers, which pull in nothing beyond the standard library and
  # pairgibbs.h (pairgibbs::host puts include/pairgibbs on the path).
  local want="pairgibbs.h" have
  [ -f "$build/capi/libpairgibbs_capi.so.0" ] && want="$want pairgibbs_capi.h"
  if [ -f "$build/host/libpairgibbs_host.a" ]; then
    [ -f "$p/lib/libpairgibbs_host.a" ] || fail "no lib/libpairgibbs_host.a"
    want="$want pairgibbs_host.h pairgibbs pairgibbs/host"
    local module header
    for module in util data exact design gibbs report; do
      want="$want pairgibbs/host/$module pairgibbs/host/$module/api.h"
    done
    for header in util/small_matrix.h data/model.h data/screening.h \
      data/screening_csv.h gibbs/samplers.h; do
      want="$want pairgibbs/host/$header"
    done
    local deps
    deps=$("$cxx" -std=c++17 -M -I"$p/include" -I"$p/include/pairgibbs" \
      -x c++ "$p/include/pairgibbs_host.h") ||
      fail "pairgibbs_host.h does not compile on its own"
    if grep -Eio '[^ ]*(pcg|nlohmann|eigen|/fmt/|/CLI/)[^ ]*' <<<"$deps"; then
      fail "pairgibbs_host.h includes the headers above"
    fi
    # None of the toolkit's own headers but the installed ones.
    if grep -Eo '[^ ]*/host/[^ ]*' <<<"$deps" | grep -v "^$p/include/pairgibbs/host/"; then
      fail "pairgibbs_host.h includes the headers above from outside the prefix"
    fi
  fi
  have=$(cd "$p/include" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
  [ "$have" = "$(tr ' ' '\n' <<<"$want" | sort | tr '\n' ' ')" ] ||
    fail "include/ holds: $have; expected: $want"
  # The manual page, when help2man made one: the tool's --help and each
  # subcommand's.
  if [ -f "$build/tools/pairgibbs/pairgibbs.1" ]; then
    local man=$p/share/man/man1/pairgibbs.1
    [ -f "$man" ] || fail "no share/man/man1/pairgibbs.1"
    grep -q '^\.TH PAIRGIBBS "1"' "$man" || fail "pairgibbs.1 has no .TH line"
    for sub in simulate posterior estimate demo regress design; do
      grep -q "^\.SS \"pairgibbs $sub\"" "$man" || fail "pairgibbs.1 has no section for $sub"
    done
  fi
  if [ -f "$build/capi/libpairgibbs_capi.so.0" ]; then
    [ "$(readlink "$p/lib/libpairgibbs_capi.so")" = "libpairgibbs_capi.so.0" ] ||
      fail "libpairgibbs_capi.so is not a link to libpairgibbs_capi.so.0"
    [ -f "$p/include/pairgibbs_capi.h" ] || fail "no include/pairgibbs_capi.h"
    [ -f "$p/lib/pkgconfig/pairgibbs-capi.pc" ] || fail "no pairgibbs-capi.pc"
  fi
  for f in pairgibbs-config.cmake pairgibbs-config-version.cmake pairgibbs-targets.cmake; do
    [ -f "$p/lib/cmake/pairgibbs/$f" ] || fail "no lib/cmake/pairgibbs/$f"
  done
  # Nothing the build tree or the kernel is named in the package files.
  if grep -rl -e "$build" -e pairgibbs_kernel "$p/lib/cmake" "$p/lib/pkgconfig"; then
    fail "package files name the build tree or the kernel"
  fi
}

check_cmake() {  # prefix
  local p=$1 b=$work/consumer-cmake
  cmake -S "$here/consumer-cmake" -B "$b" -DCMAKE_PREFIX_PATH="$p" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${cflags[*]}" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${cflags[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${cflags[*]}" >"$b.log" 2>&1 ||
    { cat "$b.log"; fail "find_package consumer did not configure"; }
  cmake --build "$b" >>"$b.log" 2>&1 || { cat "$b.log"; fail "find_package consumer did not build"; }
  "$b/worked_call" || fail "find_package consumer"
  if [ -f "$build/host/libpairgibbs_host.a" ]; then
    "$b/host_call" >"$b.host.log" 2>&1 || { cat "$b.host.log"; fail "pairgibbs::host consumer"; }
  fi
  # The version file must refuse a major version it is not.
  if cmake -S "$here/consumer-cmake" -B "$work/consumer-v1" -DCMAKE_PREFIX_PATH="$p" \
      -DPAIRGIBBS_WANT_VERSION=1.0 >"$work/consumer-v1.log" 2>&1; then
    fail "find_package(pairgibbs 1.0) accepted version 0.3.0"
  fi
  rm -rf "$b" "$work/consumer-v1"
}

check_pkgconfig() {  # prefix
  local p=$1 out=$work/worked_call_pc
  export PKG_CONFIG_PATH=$p/lib/pkgconfig
  local libdir
  libdir=$(pkg-config --variable=libdir pairtally)
  [ "$(cd "$libdir" && pwd -P)" = "$(cd "$p/lib" && pwd -P)" ] ||
    fail "pairtally.pc libdir $libdir is not $p/lib"
  # shellcheck disable=SC2046
  "$cc" "${cflags[@]}" -o "$out" "$here/worked_call.c" \
    $(pkg-config --cflags --libs pairtally pairscore) -Wl,-rpath,"$libdir" ||
    fail "pkg-config consumer did not build"
  "$out" || fail "pkg-config consumer"
  # The umbrella gives both samplers by one name.
  # shellcheck disable=SC2046
  "$cc" "${cflags[@]}" -o "$out" "$here/worked_call.c" \
    $(pkg-config --cflags --libs pairgibbs) -Wl,-rpath,"$libdir" ||
    fail "pkg-config consumer of the umbrella did not build"
  "$out" || fail "pkg-config consumer of the umbrella"
  rm -f "$out"
  [ -f "$build/capi/libpairgibbs_capi.so.0" ] || return 0
  # The C API finds the samplers beside itself, unaided.
  libdir=$(pkg-config --variable=libdir pairgibbs-capi)
  # Compiled as C; linked by the C++ driver, as a C host of a C++ library
  # is (under clang's sanitizers only that driver links their C++ parts).
  # shellcheck disable=SC2046
  "$cxx" "${cflags[@]}" -o "$out" -x c "$here/capi_call.c" -x none \
    $(pkg-config --cflags --libs pairgibbs-capi) -lm -Wl,-rpath,"$libdir" ||
    fail "C API consumer did not build"
  env -u PAIRGIBBS_LIBDIR -u LD_LIBRARY_PATH "$out" \
    "$(pkg-config --modversion pairgibbs-capi)" || fail "C API consumer"
  rm -f "$out"
}

case $mode in
  layout) check_layout "$prefix" ;;
  cmake) check_cmake "$prefix" ;;
  pkgconfig) check_pkgconfig "$prefix" ;;
  relocated)
    moved=$work/elsewhere/deeper
    mkdir -p "$(dirname "$moved")"
    mv "$prefix" "$moved"
    check_layout "$moved"
    check_cmake "$moved"
    check_pkgconfig "$moved"
    # The R and Python packages have checks of their own
    # (scripts/check-r-package.sh, scripts/check-python-package.sh).
    if [ -x "$moved/bin/pairgibbs" ]; then
      # The tool must find the samplers through its own ../lib, unaided.
      env -u PAIRGIBBS_LIBDIR -u LD_LIBRARY_PATH "$moved/bin/pairgibbs" demo \
        >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "installed pairgibbs demo"; }
      # So must the installed study driver find the tool beside itself.
      rows=$(env -u PAIRGIBBS_LIBDIR PATH=/usr/bin:/bin \
        "$moved/bin/pairgibbs-replicate-study" -n 50 task 3) ||
        fail "installed pairgibbs-replicate-study"
      [ "$(printf '%s\n' "$rows" | grep -c '^3,')" -eq 4 ] ||
        fail "installed study task gave: $rows"
    fi
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
