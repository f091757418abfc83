#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each for
# a bounded time, starting from a copy of its checked-in corpus so that the
# corpus in fuzz/corpus/ only grows when someone decides it should.
#
#   scripts/fuzz.sh [target...]      default: every target the build has
#
# Environment:
#   BUILD_DIR     build directory (default build/fuzz)
#   JOBS          parallel build jobs (default 4)
#   FUZZ_TIME     seconds of fuzzing per target (default 60)
#   FUZZ_WORKERS  fuzzing processes per target, at most 4 (default 1)
#   FUZZ_OUT      working corpora, logs and crash files
#                 (default $BUILD_DIR/fuzz-out)
#   FUZZ_MERGE=1  afterwards merge into fuzz/corpus/<target> the inputs
#                 that add coverage
#   CC, CXX       clang compilers (default clang-14/clang++-14, else clang)
#
# Exit status: 0 when every target ran its time without a finding; 1 on any
# finding, whose input is left in $FUZZ_OUT/<target>/ (the path is printed;
# once the fault is fixed, copy it into fuzz/corpus/<target>/ to keep it as
# a regression case); 2 when the build or the arguments fail.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/fuzz}
jobs=${JOBS:-4}
seconds=${FUZZ_TIME:-60}
workers=${FUZZ_WORKERS:-1}
out=${FUZZ_OUT:-$build/fuzz-out}
all_targets=(fuzz_differential fuzz_invariants fuzz_csv fuzz_covariates fuzz_options)

if [ "$workers" -gt 4 ]; then workers=4; fi
if [ -z "${CXX:-}" ]; then
  if command -v clang++-14 >/dev/null; then CC=clang-14 CXX=clang++-14
  elif command -v clang++ >/dev/null; then CC=clang CXX=clang++
  else echo "fuzz: clang is needed (scripts/install-deps.sh)" >&2; exit 2
  fi
fi
CC=${CC:-${CXX/clang++/clang}}

echo "fuzz: configure and build ($build, $CXX)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DPAIRGIBBS_FUZZ=ON -DPAIRGIBBS_SANITIZE=address >/dev/null || exit 2

# The targets this tree has: fuzz_csv needs the host toolkit, for example.
known=$(cmake --build "$build" --target help | sed -n 's/^\([a-z_]*\): .*/\1/p')
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "${all_targets[@]}"; do
    if grep -qx "$t" <<<"$known"; then targets+=("$t"); fi
  done
fi
for t in "${targets[@]}"; do
  if ! grep -qx "$t" <<<"$known"; then
    echo "fuzz: no target $t in this build" >&2; exit 2
  fi
done
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no fuzz target" >&2; exit 2; fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 2

status=0
summary=()
for t in "${targets[@]}"; do
  dir=$out/$t
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$t"/* "$dir/corpus/"
  seeds=$(ls "$dir/corpus" | wc -l)
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$dir/")
  if [ "$workers" -gt 1 ]; then args+=(-fork="$workers"); fi
  # A target's vocabulary, where it has one, for the fuzzer to splice in.
  if [ -f fuzz/"$t".dict ]; then args+=(-dict=fuzz/"$t".dict); fi
  echo "fuzz: $t for ${seconds}s from $seeds seeds"
  rc=0
  "$build/fuzz/$t" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  if [ -z "$execs" ]; then  # fork mode prints its totals differently
    execs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$dir/log" | tail -n 1)
  fi
  corpus=$(ls "$dir/corpus" | wc -l)
  findings=$(find "$dir" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \
       -o -name 'slow-unit-*' \) | sort)
  if [ "$rc" -ne 0 ] || [ -n "$findings" ]; then
    status=1
    echo "fuzz: $t FAILED (exit $rc); log $dir/log" >&2
    grep -m 20 -E 'ERROR|runtime error|invariant|got .*want|expected|fuzz_csv:|SUMMARY' \
      "$dir/log" >&2 || tail -n 30 "$dir/log" >&2
    for f in $findings; do echo "fuzz: finding kept in $f" >&2; done
    summary+=("$t: FINDING after ${execs:-?} executions (exit $rc)")
  else
    summary+=("$t: ${execs:-?} executions in ${seconds}s, corpus $seeds -> $corpus inputs, no finding")
  fi
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    "$build/fuzz/$t" -merge=1 fuzz/corpus/"$t" "$dir/corpus" >"$dir/merge.log" 2>&1
    echo "fuzz: merged into fuzz/corpus/$t: $(ls fuzz/corpus/"$t" | wc -l) inputs"
  fi
done

printf 'fuzz: %s\n' "${summary[@]}"
exit $status
