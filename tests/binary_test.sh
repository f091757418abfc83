#!/usr/bin/env bash
# binary_test.sh - inspects the built sampler libraries as a host's loader
# sees them: one exported entry point each, the right SONAME, no runtime
# beyond libc and libm, no allocator, and no data of their own.
#
#   binary_test.sh NM READELF CC NAME LIB [NAME LIB ...]
#
# NAME is the library's short name (pairtally); its entry point is NAME_
# and its SONAME libNAME.so.0. Which data symbols the toolchain itself puts
# into every shared object (crt bookkeeping) is learnt by building a trivial
# one with CC; only symbols beyond those count as the library's own. A
# control object that breaks every rule checks that the checks can fail.
set -u

if [ $# -lt 5 ]; then
  echo "usage: $0 NM READELF CC NAME LIB [NAME LIB ...]" >&2
  exit 2
fi
nm=$1 readelf=$2 cc=$3
shift 3

for tool in "$nm" "$readelf" "$cc"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: required tool '$tool' not found" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Symbols whose type letter marks initialised data, bss, read-only data,
# small data, weak or unique objects, or common storage.
data_symbols() {  # lib -> names, sorted
  "$nm" --defined-only "$1" | awk 'NF == 3 && $2 ~ /^[bBdDgGrRsSvVuC]$/ { print $3 }' | sort -u
}

printf 'int pairgibbs_baseline(int x) { return x + 1; }\n' >"$work/baseline.c"
if ! "$cc" -shared -fPIC -O2 -o "$work/baseline.so" "$work/baseline.c"; then
  echo "FAIL: cannot build the baseline shared object with $cc" >&2
  exit 1
fi
data_symbols "$work/baseline.so" >"$work/crt.txt"
if [ ! -s "$work/crt.txt" ]; then
  echo "FAIL: no data symbols in the baseline object; cannot tell crt data apart" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs every check on one library and prints one FAIL line per broken rule.
check_library() {  # name lib
  local name=$1 lib=$2 entry=${1}_ out

  if [ ! -f "$lib" ]; then
    fail "$lib: missing"
    return
  fi
  if ! "$readelf" -S -W "$lib" | grep -q '\.symtab'; then
    fail "$lib: no full symbol table (stripped?), static data cannot be checked"
  fi

  # Exactly one exported definition: the entry point, as code.
  out=$("$nm" -D --defined-only "$lib" | awk 'NF == 3 { print $2, $3 }')
  [ "$out" = "T $entry" ] || fail "$lib: exports [$(echo $out)], want [T $entry]"

  local dyn
  dyn=$("$readelf" -d -W "$lib")
  local soname
  soname=$(echo "$dyn" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "lib$name.so.0" ] || fail "$lib: SONAME '$soname', want lib$name.so.0"

  local needed
  needed=$(echo "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
  for dep in $needed; do
    case $dep in
      libc.so.* | libm.so.*) ;;
      *) fail "$lib: needs $dep (only libc and libm allowed)" ;;
    esac
  done

  local undef
  undef=$("$nm" -D --undefined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//')
  for sym in $undef; do
    case $sym in
      malloc | calloc | realloc | reallocarray | free | aligned_alloc | posix_memalign | \
        memalign | valloc | pvalloc | _Znw* | _Zna* | _Zdl* | _Zda*)
        fail "$lib: calls the allocator ($sym)" ;;
    esac
  done

  local own
  own=$(data_symbols "$lib" | comm -23 - "$work/crt.txt")
  [ -z "$own" ] || fail "$lib: data of its own: $(echo $own)"
}

# The control: two exports, static data, an allocation, a C++ runtime
# dependency, a wrong SONAME. Every check must object to it.
cat >"$work/control.c" <<'EOF'
#include <stdlib.h>
static int calls;
int control_(void) { return ++calls; }
void *control_alloc(unsigned long n) { return malloc(n); }
EOF
if "$cc" -shared -fPIC -O2 -o "$work/libcontrol.so" "$work/control.c" \
     -Wl,-soname,libcontrol.so.1 -Wl,--no-as-needed -lstdc++; then
  control=$(check_library control "$work/libcontrol.so")
  for rule in 'exports' 'SONAME' 'needs libstdc' 'calls the allocator' 'data of its own'; do
    if ! grep -q "$rule" <<<"$control"; then
      echo "FAIL: the control object passes the '$rule' check"
      failures=$((failures + 1))
    fi
  done
else
  fail "cannot build the control object with $cc"
fi

while [ $# -ge 2 ]; do
  check_library "$1" "$2"
  shift 2
done

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok; toolchain data: $(tr '\n' ' ' <"$work/crt.txt")"
