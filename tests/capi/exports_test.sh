#!/usr/bin/env bash
# exports_test.sh - the C API library as a host's loader sees it: its
# SONAME, and no exported symbol but the pairgibbs_* functions.
#   exports_test.sh NM READELF LIB
set -euo pipefail
nm=$1 readelf=$2 lib=$3
"$readelf" -d "$lib" | grep -q 'SONAME.*\[libpairgibbs_capi\.so\.0\]' ||
  { echo "FAIL: $lib lacks SONAME libpairgibbs_capi.so.0" >&2; exit 1; }
exports=$("$nm" -D --defined-only "$lib" | awk 'NF == 3 { print $3 }')
grep -qx pairgibbs_version <<<"$exports" ||
  { echo "FAIL: pairgibbs_version is not exported" >&2; exit 1; }
if stray=$(grep -v '^pairgibbs_' <<<"$exports"); then
  echo "FAIL: exported beyond the C API:" >&2
  echo "$stray" >&2
  exit 1
fi
echo "ok: $(wc -l <<<"$exports") pairgibbs_* exports"
