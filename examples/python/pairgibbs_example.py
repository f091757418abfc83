#!/usr/bin/env python3
"""A screening analysed with the pairgibbs package: the cell probabilities
by both routes, each individual's posterior, the estimate with the
accuracies known only roughly, the next screening's pool size, and a
regression on a covariate.

    python pairgibbs_example.py screening.csv
"""
import sys

import numpy as np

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

    # The accuracies known only roughly: Beta priors worth 100 tests each,
    # centred on the values above.
    prior = pairgibbs.Prior(sens=[(100 * s, 100 * (1 - s)) for s in SENS],
                            spec=[(100 * s, 100 * (1 - s)) for s in SPEC])
    bayes = pairgibbs.estimate(data, sens=SENS, spec=SPEC, method="bayes",
                               prior=prior, seed=1)
    print("\nposterior of the cells and accuracies:")
    print(bayes.parameters[["mean", "sd", "q2.5", "q97.5", "rhat"]])

    # The next screening's pool size, for the estimated prevalences.
    plan = pairgibbs.design(exact, pool_size=range(1, 16))
    print("\nfewest tests per individual at pool size",
          plan.attrs["best_pool_size"])

    # A regression on a covariate: 2,000 simulated individuals whose
    # prevalences do not depend on it, so its coefficients estimate 0.
    sim = pairgibbs.simulate(2000, pool_size=5,
                             cellp=[0.9, 0.05, 0.035, 0.015], sens=SENS,
                             spec=SPEC, seed=7)
    sim["age"] = np.random.default_rng(7).uniform(18, 70, len(sim)).round()
    reg = pairgibbs.regress(sim, covariates=["age"], sens=SENS, spec=SPEC)
    print()
    print(reg.summary())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "screening.csv")
