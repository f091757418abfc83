#!/usr/bin/env bash
# Runs the test suite of a plain (unsanitized) build under valgrind
# memcheck. Any invalid read or write, use of an uninitialised value, bad
# free or definite/indirect leak fails the test it happens in, and so the
# run.
#
#   scripts/valgrind.sh [extra ctest args...]
#
# Environment:
#   BUILD_DIR          plain build directory (default build/valgrind; it is
#                      configured, RelWithDebInfo, when it does not exist,
#                      and brought up to date in any case)
#   JOBS               parallel build jobs and tests (default 4)
#   VALGRIND_EXCLUDE   ctest label regex of tests left out
#                      (default 'slow|bench')
#   VALGRIND_SKIP      test name regex of tests left out (default below;
#                      '' runs them all)
#
# Only tests whose command is an executable built in the tree run under
# valgrind: the ones driven by shell scripts or other interpreters would
# put those programs, not ours, under memcheck. Left out as well:
#   - labels 'slow' and 'bench': long statistical chains and timings, 50x
#     slower under valgrind while exercising the same code as the rest;
#   - the concurrency stress tests: valgrind runs one thread at a time, so
#     they only repeat the serial work slowly; ThreadSanitizer covers them;
#   - by name (VALGRIND_SKIP), the fits that take seconds natively (whole
#     clustered fits, joint MLEs over enumerated likelihoods): 100 to 300
#     times that under memcheck, over an hour of CPU together, through
#     code the lighter tests of the same engines run under memcheck too;
#     they run natively and under ASan and UBSan. And the enumerations
#     whose oracle sums in long double, which valgrind computes in double
#     precision, so that the oracle itself misses the test's 1e-12.
# Exit status: 0 when every selected test passed under memcheck, 1 when
# any failed, 2 on a setup error.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/valgrind}
jobs=${JOBS:-4}
exclude=${VALGRIND_EXCLUDE:-slow|bench}
heavy='ClusteredFit\.(CheckingTheQuadrature|RecoversSigma|FewNodes|AnEndNotFound|CorrelationOnItsBoundary)'
heavy+='|ClusteredLikelihood\.EqualsBruteForce|AccuracyEngineProtocols\.'
heavy+='|JointProfileEnds\.|JointProtocolMle\.|ProtocolEnumeration\.'
skip=${VALGRIND_SKIP-$heavy}
valgrind=$(command -v valgrind) ||
  { echo "valgrind: not installed (scripts/install-deps.sh)" >&2; exit 2; }
command -v python3 >/dev/null ||
  { echo "valgrind: python3 is needed to select the tests" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 2
fi
if grep -Eq '^PAIRGIBBS_SANITIZE:[A-Z]+=.+' "$build/CMakeCache.txt"; then
  echo "valgrind: $build is a sanitizer build; memcheck needs a plain one" >&2
  exit 2
fi
cmake --build "$build" -j "$jobs" || exit 2

# Numbers of the tests to run: a built executable as the command, none of
# the excluded labels, no stress test.
numbers=$(ctest --test-dir "$build" --show-only=json-v1 |
  python3 -c '
import json, os, re, sys
build, exclude = os.path.realpath(sys.argv[1]), re.compile(sys.argv[2])
skip = re.compile(sys.argv[3]) if sys.argv[3] else None
picked = []
for n, t in enumerate(json.load(sys.stdin)["tests"], 1):
    labels = [l for p in t.get("properties", []) if p["name"] == "LABELS"
              for l in p["value"]]
    cmd = t.get("command") or [""]
    exe = os.path.realpath(cmd[0])
    elf = False
    if os.path.isfile(exe):
        with open(exe, "rb") as f:
            elf = f.read(4) == b"\x7fELF"
    if (elf and exe.startswith(build + os.sep) and "Stress" not in t["name"]
            and not any(exclude.search(l) for l in labels)
            and not (skip and skip.search(t["name"]))):
        picked.append(str(n))
print(",".join(picked))
' "$build" "$exclude" "$skip")
if [ -z "$numbers" ]; then
  echo "valgrind: no test selected in $build" >&2
  exit 2
fi
echo "valgrind: $(tr , '\n' <<<"$numbers" | wc -l) tests under memcheck"

options="--error-exitcode=99 --leak-check=full"
options+=" --show-leak-kinds=definite,indirect"
options+=" --errors-for-leak-kinds=definite,indirect"
options+=" --track-origins=yes --num-callers=30"
start=$(date +%s)
rc=0
ctest --test-dir "$build" -T memcheck -I "0,0,0,$numbers" \
  --overwrite MemoryCheckCommand="$valgrind" \
  --overwrite MemoryCheckCommandOptions="$options" \
  -j "$jobs" --output-on-failure "$@" || rc=$?
echo "valgrind: finished in $(( $(date +%s) - start )) s, exit $rc"
if [ "$rc" -ne 0 ]; then
  echo "valgrind: memcheck logs in $build/Testing/Temporary/MemoryChecker.*.log" >&2
  exit 1
fi
