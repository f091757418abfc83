#!/usr/bin/env bash
# A replicate simulation study: for each seed, `pairgibbs simulate` draws a
# screening from a known model and `pairgibbs estimate` estimates it; the
# coverage table gives, per cell, how often the 95% interval held the truth.
#
#   replicate-study.sh [OPTIONS] run            every replicate with GNU
#                                               parallel, then the table
#   replicate-study.sh [OPTIONS] task [SEED]    one replicate: its rows on
#                                               standard output
#   replicate-study.sh collect [FILE...]        the table from task rows
#
# A replicate's rows depend on the options and its seed alone, so they can
# be produced anywhere, in any order, and concatenated:
#   on several hosts     run --sshlogin 8/host1,8/host2,: (the tool and this
#                        script installed at the same paths on every host;
#                        ':' is this machine)
#   as a batch array     sbatch --array=1-200 --wrap \
#                          'replicate-study.sh OPTIONS task > rows.$SLURM_ARRAY_TASK_ID'
#                        then: cat rows.* | replicate-study.sh collect
#                        (task without SEED reads SLURM_ARRAY_TASK_ID,
#                        SGE_TASK_ID or PBS_ARRAY_INDEX)
#
# Options:
#   --tool PATH         the pairgibbs tool (default: the one beside this
#                       script, as installed in bin/ as
#                       pairgibbs-replicate-study, else pairgibbs on PATH)
#   --replicates N      seeds FIRST .. FIRST+N-1 (default 20)
#   --first-seed FIRST  (default 1)
#   --jobs N            parallel jobs per host (default: one per core)
#   --sshlogin LIST     hosts for GNU parallel (see above)
#   --rows FILE         run also keeps every replicate's rows here
#   -n N, --pool-size K, --sens T1,T2, --spec T1,T2, --cellp P00,P10,P01,P11
#                       the simulated model (defaults: 1000, 5, and the
#                       tool's simulate defaults)
#   --estimate-option OPT  passed on to estimate (repeatable), e.g.
#                       --estimate-option --chains=2
#
# Task rows (CSV, no header): seed,cell,truth,estimate,se,lower,upper; se,
# lower and upper are empty when the tool gives no standard error.
set -euo pipefail

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

tool=
replicates=20 first=1 jobs= sshlogin= rows_file=
individuals=1000 pool_size=5 sens=0.95,0.92 spec=0.98,0.97 cellp=0.85,0.07,0.05,0.03
estimate_opts=()
model_args=()  # the options as given, handed on to every task

die() { echo "replicate-study: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$2; model_args+=("$1" "$2"); shift 2 ;;
    --replicates) replicates=$2; shift 2 ;;
    --first-seed) first=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --sshlogin) sshlogin=$2; shift 2 ;;
    --rows) rows_file=$2; shift 2 ;;
    -n) individuals=$2; model_args+=("$1" "$2"); shift 2 ;;
    --pool-size) pool_size=$2; model_args+=("$1" "$2"); shift 2 ;;
    --sens) sens=$2; model_args+=("$1" "$2"); shift 2 ;;
    --spec) spec=$2; model_args+=("$1" "$2"); shift 2 ;;
    --cellp) cellp=$2; model_args+=("$1" "$2"); shift 2 ;;
    --estimate-option) estimate_opts+=("$2"); model_args+=("$1" "$2"); shift 2 ;;
    run|task|collect) break ;;
    *) die "unknown option $1 (see the top of $self)" ;;
  esac
done
[ $# -gt 0 ] || die "want a command: run, task or collect"
command=$1; shift

find_tool() {
  if [ -n "$tool" ]; then return; fi
  if [ -x "$(dirname "$self")/pairgibbs" ]; then
    tool=$(dirname "$self")/pairgibbs
  else
    tool=$(command -v pairgibbs) || die "pairgibbs not found: give --tool"
  fi
}

# One replicate. The estimate's JSON is turned into rows with the Python
# standard library, which every Debian host has.
task() {
  local seed=$1 dir
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  "$tool" -q simulate -n "$individuals" --pool-size "$pool_size" \
    --sens "$sens" --spec "$spec" --cellp "$cellp" --seed "$seed" -o "$dir/data.csv"
  # The chains' seed only on the Gibbs route: the exact route has none.
  local chain_seed=()
  case " ${estimate_opts[*]} " in
    *" --method=gibbs "* | *" --method gibbs "*) chain_seed=(--seed "$seed") ;;
  esac
  "$tool" -q estimate "$dir/data.csv" --sens "$sens" --spec "$spec" "${chain_seed[@]}" \
    "${estimate_opts[@]}" --json -o "$dir/estimate.json"
  python3 - "$dir/estimate.json" "$seed" "$cellp" <<'EOF'
import json, sys
path, seed, cellp = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
e = json.load(open(path))
for k, cell in enumerate(e["cells"]):
    # No standard error (an estimate on the boundary, say): empty fields.
    se, ci = e["se"][k], e["ci95"][k]
    tail = ("%.17g,%.17g,%.17g" % (se, ci[0], ci[1])) if se is not None and ci else ",,"
    print("%s,%s,%s,%.17g,%s" % (seed, cell, cellp[k], e["estimate"][k], tail))
EOF
}

# Per cell: mean estimate, bias, spread of the estimates, mean SE, and the
# fraction of the replicates with an interval whose interval holds the
# truth; replicates without one are counted apart.
collect() {
  awk -F, '
    NF != 7 { printf "replicate-study: bad row %d: %s\n", NR, $0 > "/dev/stderr"; bad = 1; next }
    {
      if (!($2 in n)) order[++cells] = $2
      n[$2]++; truth[$2] = $3; sum[$2] += $4; sq[$2] += $4 * $4
      if ($5 == "") { none[$2]++; next }
      se[$2] += $5; cover[$2] += ($6 <= $3 && $3 <= $7)
    }
    END {
      if (bad) exit 1
      printf "%-4s %9s %9s %9s %9s %9s %9s %10s %11s\n", "cell", "truth", "mean", "bias", "sd",
             "mean_se", "coverage", "replicates", "no_interval"
      for (i = 1; i <= cells; i++) {
        c = order[i]; m = sum[c] / n[c]; k = n[c] - none[c]
        v = n[c] > 1 ? (sq[c] - n[c] * m * m) / (n[c] - 1) : 0
        printf "%-4s %9.5f %9.5f %9.5f %9.5f %9s %9s %10d %11d\n", c, truth[c], m, m - truth[c],
               sqrt(v > 0 ? v : 0), k ? sprintf("%.5f", se[c] / k) : "-",
               k ? sprintf("%.3f", cover[c] / k) : "-", n[c], none[c]
      }
    }' "$@"
}

case $command in
  task)
    seed=${1:-${SLURM_ARRAY_TASK_ID:-${SGE_TASK_ID:-${PBS_ARRAY_INDEX:-}}}}
    [ -n "$seed" ] || die "task wants a SEED (or an array task id in the environment)"
    find_tool
    task "$seed" ;;
  run)
    command -v parallel >/dev/null || die "GNU parallel not found (Debian package: parallel)"
    find_tool
    # Remote hosts get the tool's absolute path.
    tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
    model_args+=(--tool "$tool")
    popts=(--halt now,fail=1 --keep-order)
    [ -z "$jobs" ] || popts+=(--jobs "$jobs")
    [ -z "$sshlogin" ] || popts+=(--sshlogin "$sshlogin")
    rows=$(mktemp)
    trap 'rm -f "$rows"' EXIT
    seq "$first" $((first + replicates - 1)) |
      parallel -q "${popts[@]}" "$self" "${model_args[@]}" task {} >"$rows"
    [ -z "$rows_file" ] || cp "$rows" "$rows_file"
    collect "$rows" ;;
  collect)
    collect "$@" ;;
esac
