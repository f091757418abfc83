#!/usr/bin/env python3
"""The Gibbs route's Monte-Carlo errors against its spread over chain seeds.

    bench/mc_spread.py TOOL DATA.csv --sens S1,S2 --spec C1,C2
                       [--seeds 24] [--jobs 6] [--threads 1] [-- OPTIONS]

runs `TOOL estimate DATA.csv --method gibbs --seed s` for s = 1..seeds
(OPTIONS are passed on) and the exact route once, then prints the runs'
iterations and median wall time and, per cell,

- the mean of `mc_se` over the runs divided by the standard deviation of
  the estimates: 1 when mc_se says what the spread is; the criterion is
  [0.75, 1.33];
- z, the distance of the runs' mean from the exact MLE in its own standard
  errors (SD / sqrt(seeds)): MCEM's fixed point is the MLE, so |z| <= 3;
- the same ratio for the standard errors (mean `mc_se_of_se` over the SD of
  `se`), for information.

Exit status 1 when a cell misses either criterion, 0 otherwise.
"""
import argparse
import concurrent.futures
import json
import math
import statistics as st
import subprocess
import sys
import time

CELLS = ("00", "10", "01", "11")
RATIO_BAND = (0.75, 1.33)
Z_LIMIT = 3.0


def run_json(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True, check=True)
    j = json.loads(out.stdout)
    j["seconds"] = time.monotonic() - start
    return j


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tool")
    ap.add_argument("data")
    ap.add_argument("--sens", required=True)
    ap.add_argument("--spec", required=True)
    ap.add_argument("--seeds", type=int, default=24)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("extra", nargs="*", help="more estimate options")
    a = ap.parse_args()
    base = [a.tool, "estimate", a.data, "--sens", a.sens, "--spec", a.spec,
            "--json", "--quiet"]
    mle = run_json(base)["estimate"]
    gibbs = base + ["--method", "gibbs", "--threads", str(a.threads)] + a.extra
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        runs = list(pool.map(
            lambda s: run_json(gibbs + ["--seed", str(s)]),
            range(1, a.seeds + 1)))
    iterations = [r["iterations"] for r in runs]
    print(f"{a.data}: {a.seeds} seeds, iterations {min(iterations)}-"
          f"{max(iterations)} (median {st.median(iterations):g}), "
          f"converged {sum(r['converged'] for r in runs)}/{a.seeds}, "
          f"median {st.median(r['seconds'] for r in runs):.2f} s per run "
          f"({a.jobs} at a time, --threads {a.threads})")
    ok = True
    for k, cell in enumerate(CELLS):
        est = [r["estimate"][k] for r in runs]
        sd = st.stdev(est)
        mean = st.mean(est)
        mcse = st.mean(r["mc_se"][k] for r in runs)
        ratio = mcse / sd
        z = (mean - mle[k]) / (sd / math.sqrt(a.seeds))
        good = RATIO_BAND[0] <= ratio <= RATIO_BAND[1] and abs(z) <= Z_LIMIT
        ok = ok and good
        line = (f"cell {cell}: MLE {mle[k]:.6f}, mean {mean:.6f}, SD "
                f"{sd:.3g}, mean mc_se {mcse:.3g}, ratio {ratio:.2f}, z "
                f"{z:+.2f}{'' if good else '  <- outside'}")
        if all(r["mc_se_of_se"] and r["mc_se_of_se"][k] is not None
               for r in runs):
            sd_se = st.stdev(r["se"][k] for r in runs)
            m_se = st.mean(r["mc_se_of_se"][k] for r in runs)
            line += f"; se: ratio {m_se / sd_se:.2f}"
        print(line)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
