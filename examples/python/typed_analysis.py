#!/usr/bin/env python3
"""An analysis with every result class of the pairgibbs package, annotated
so that mypy --strict checks it: the exact and Gibbs fits (Fit), the
Bayesian fit with the accuracy of one test unknown (BayesFit), a
regression and its nested test (RegressionResult), their summaries
(Summary), a posterior and a design.

    python typed_analysis.py screening.csv
    mypy --strict --config-file python-package/mypy.ini typed_analysis.py
"""
import sys
from typing import List, Optional, Tuple, Union

import numpy as np
import pandas as pd

import pairgibbs

SENS, SPEC = [0.95, 0.92], [0.98, 0.97]


def fits(data: pd.DataFrame) -> pairgibbs.Fit:
    # The route decides the result's type: a Fit for "exact" and "gibbs".
    exact: pairgibbs.Fit = pairgibbs.estimate(data, sens=SENS, spec=SPEC)
    gibbs: pairgibbs.Fit = pairgibbs.estimate(data, sens=SENS, spec=SPEC,
                                              method="gibbs", seed=1)
    llf: Optional[float] = exact.llf  # None on the Gibbs route
    print(f"exact log-likelihood {llf:.3f}; prevalences "
          f"{exact.prevalence['prev1']:.4f}, {exact.prevalence['prev2']:.4f}")
    ci: pd.DataFrame = exact.conf_int(alpha=0.1)  # 90% profile intervals
    print(ci)
    print("exact - Gibbs:", (exact.params - gibbs.params).round(4).tolist())
    summary: pairgibbs.Summary = exact.summary()
    print(summary.table[["estimate", "se"]])
    return exact


def bayes(data: pd.DataFrame) -> pairgibbs.BayesFit:
    # sens1 unknown: a Beta(95, 5) prior on it, the other accuracies known.
    prior = pairgibbs.Prior(sens=[(95, 5), None])
    fit: pairgibbs.BayesFit = pairgibbs.estimate(
        data, sens=SENS, spec=SPEC, method="bayes", prior=prior, seed=1,
        estimate_accuracy=["sens1"])
    means: pd.Series = fit.params
    sds: pd.Series = fit.bse
    hpd: pd.DataFrame = fit.conf_int(alpha=0.1, method="hpd")
    print("\nposterior means and SDs, 90% HPD intervals:")
    print(pd.concat([means, sds, hpd], axis=1))
    cov: pd.DataFrame = fit.cov_params()
    print("posterior correlation of p10 and sens1: "
          f"{cov.loc['p10', 'sens1'] / (sds['p10'] * sds['sens1']):.2f}")
    print(f"{fit.nobs} individuals, {fit.chains} chains, seed {fit.seed}")
    return fit


def regression(seed: int) -> Tuple[float, float, int]:
    # 2,000 simulated individuals whose prevalences do not depend on age:
    # its coefficients estimate 0, and the test against the smaller model
    # should not reject.
    sim = pairgibbs.simulate(2000, pool_size=5,
                             cellp=[0.9, 0.05, 0.035, 0.015], sens=SENS,
                             spec=SPEC, seed=seed)
    sim["age"] = np.random.default_rng(seed).uniform(18, 70, len(sim)).round()
    sim["site"] = np.where(np.arange(len(sim)) % 3 == 0, "north", "south")
    full: pairgibbs.RegressionResult = pairgibbs.regress(
        sim, covariates=["age", "site"], sens=SENS, spec=SPEC)
    small = pairgibbs.regress(sim, covariates=["site"], sens=SENS, spec=SPEC)
    print(f"\nAIC {full.aic:.1f} against {small.aic:.1f}; "
          f"llf {full.llf:.2f}, llnull {full.llnull:.2f}")
    at = pd.DataFrame({"age": [20.0, 60.0], "site": ["north", "south"]})
    print(full.predict(at, type="trait", se=True))
    ci: pd.DataFrame = full.conf_int(alpha=0.05)
    print(ci.loc[["10:age", "01:age", "11:age"]])
    test: Tuple[float, float, int] = full.compare_lr_test(small)
    return test


def main(path: str) -> None:
    data = pairgibbs.read(path)
    exact = fits(data)
    posterior: pd.DataFrame = pairgibbs.posterior(data, sens=SENS, spec=SPEC)
    likely: List[str] = posterior.sort_values(
        "p1", ascending=False)["id"].head(3).tolist()
    print("most likely positive for trait 1:", ", ".join(likely))
    fit = bayes(data)
    # The next screening's pool size, at the exact fit and at the posterior
    # means.
    models: List[Union[pairgibbs.Fit, pairgibbs.BayesFit]] = [exact, fit]
    for model in models:
        plan: pd.DataFrame = pairgibbs.design(model, pool_size=range(1, 16))
        best: Optional[int] = plan.attrs["best_pool_size"]
        print(f"fewest tests per individual ({type(model).__name__}): pool "
              f"size {best}")
    statistic, p, df = regression(seed=7)
    print(f"age: LR statistic {statistic:.2f} on {df} df, p = {p:.3f}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "screening.csv")
