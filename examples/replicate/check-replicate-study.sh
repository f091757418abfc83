#!/usr/bin/env bash
# A small replicate study run three ways: GNU parallel on local jobs, GNU
# parallel through its --sshlogin machinery (':' is this machine, so no ssh
# is needed), and one task per seed as a batch array runs them. The rows
# must be identical, since each replicate is a pure function of the options
# and its seed, and the coverage table must be sane.
#   check-replicate-study.sh STUDY_SCRIPT TOOL WORK_DIR
set -euo pipefail
study=$1 tool=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
opts=(--tool "$tool" -n 400 --pool-size 5 --cellp 0.85,0.07,0.05,0.03)
fail() { echo "FAIL: $*" >&2; exit 1; }

"$study" "${opts[@]}" --replicates 8 --jobs 3 --rows rows-jobs.csv run >table-jobs.txt
"$study" "${opts[@]}" --replicates 8 --sshlogin 2/: --rows rows-ssh.csv run >table-ssh.txt
for id in 1 2 3 4 5 6 7 8; do
  SLURM_ARRAY_TASK_ID=$id "$study" "${opts[@]}" task >"rows.$id"
done
cat rows.1 rows.2 rows.3 rows.4 rows.5 rows.6 rows.7 rows.8 >rows-array.csv
"$study" collect rows-array.csv >table-array.txt

cmp rows-jobs.csv rows-ssh.csv || fail "--sshlogin rows differ from local jobs"
cmp rows-jobs.csv rows-array.csv || fail "batch-array rows differ from local jobs"
cmp table-jobs.txt table-array.txt || fail "tables differ"
cat table-jobs.txt

[ "$(wc -l <rows-jobs.csv)" -eq 32 ] || fail "want 8 replicates x 4 cells"
# One line per cell with its truth, 8 replicates all with an interval
# (400 individuals keep every cell off the boundary), coverage of at least half
# (8 replicates at 95% miss more than 4 with probability below 1e-4) and a
# bias within 3 mean SEs.
awk 'NR == 1 { next }
     { n++; truth[$1] = $2
       if ($8 != 8 || $9 != 0 || $7 < 0.5 || ($4 < 0 ? -$4 : $4) > 3 * $6) { print "FAIL: " $0; bad = 1 } }
     END { exit bad || n != 4 || truth["00"] != 0.85 || truth["10"] != 0.07 ||
                  truth["01"] != 0.05 || truth["11"] != 0.03 }' table-jobs.txt ||
  fail "coverage table"

# A malformed row is refused, not averaged in; a replicate without an
# interval is counted apart, not as a miss.
if printf '1,00,0.85,0.8\n' | "$study" collect >/dev/null 2>&1; then
  fail "collect accepted a short row"
fi
printf '1,11,0.03,0.02,0.01,0.01,0.05\n2,11,0.03,0,,,\n3,11,0.03,0.06,0.01,0.04,0.08\n' |
  "$study" collect >table-none.txt
awk 'NR == 2 { exit !($1 == "11" && $3 == 0.02667 && $6 == 0.01 && $7 == 0.5 && $8 == 3 && $9 == 1) }' \
  table-none.txt || { cat table-none.txt; fail "replicates without an interval"; }
echo "ok: replicate study"
