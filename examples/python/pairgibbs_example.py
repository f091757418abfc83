#!/usr/bin/env python3
"""Estimates a screening's cell probabilities by both routes and each
individual's posterior, with the pairgibbs package.

    python pairgibbs_example.py screening.csv
"""
import sys

import pairgibbs

SENS, SPEC = [0.95, 0.92], [0.98, 0.97]


def main(path):
    data = pairgibbs.read(path)
    print(f"{len(data)} individuals in {data['pool'].nunique()} pools\n")

    exact = pairgibbs.estimate(data, sens=SENS, spec=SPEC)
    print(f"{exact!r}\n")
    print(exact.conf_int(alpha=0.1), "\n")  # 90% profile intervals
    gibbs = pairgibbs.estimate(data, sens=SENS, spec=SPEC, method="gibbs",
                               seed=1)
    print(f"{gibbs!r}\n")
    print("exact - Gibbs:")
    print((exact.params - gibbs.params).to_string())

    # At the exact estimate.
    post = pairgibbs.posterior(data, sens=SENS, spec=SPEC)
    likely = post.sort_values("p1", ascending=False).head(5)
    print("\nmost likely positive for trait 1:")
    print(likely[["id", "pool", "p1", "p2"]].to_string(index=False))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "screening.csv")
