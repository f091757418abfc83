#!/usr/bin/env python3
"""Spread of `pairgibbs estimate --method gibbs` over seeds against its own
Monte-Carlo errors: for each cell, the mean mc_se over the runs divided by
the standard deviation of the estimates, and the same for the standard
errors (mean mc_se_of_se over the SD of se).

    bench/mc_spread.py TOOL DATA.csv [SEEDS [extra estimate options]]

sens and spec are 0.95,0.92 and 0.98,0.97, as `pairgibbs simulate` uses
by default.
"""
import json
import statistics as st
import subprocess
import sys


def main():
    tool, data = sys.argv[1], sys.argv[2]
    seeds = int(sys.argv[3]) if len(sys.argv) > 3 else 24
    extra = sys.argv[4:]
    est, mcse, ses, sese = [], [], [], []
    for seed in range(1, seeds + 1):
        out = subprocess.run(
            [tool, "estimate", data, "--method", "gibbs", "--sens",
             "0.95,0.92", "--spec", "0.98,0.97", "--json", "--quiet",
             "--seed", str(seed)] + extra,
            capture_output=True, text=True, check=True).stdout
        j = json.loads(out)
        est.append(j["estimate"])
        mcse.append(j["mc_se"])
        ses.append(j["se"])
        sese.append(j["mc_se_of_se"])
    for k, cell in enumerate(["00", "10", "01", "11"]):
        sd = st.stdev(e[k] for e in est)
        m = st.mean(s[k] for s in mcse)
        line = f"cell {cell}: SD {sd:.3g}, mean mc_se {m:.3g}, ratio {m / sd:.2f}"
        if all(s[k] is not None for s in sese):
            sd_se = st.stdev(s[k] for s in ses)
            m_se = st.mean(s[k] for s in sese)
            line += (f"; se: SD {sd_se:.3g}, mean mc_se_of_se {m_se:.3g}, "
                     f"ratio {m_se / sd_se:.2f}")
        print(line)


if __name__ == "__main__":
    main()
