"""Every result answers statsmodels' questions under statsmodels' names:
params, bse, cov_params(), conf_int(), summary(), to_dict() and nobs on
each class; a Bayesian fit's credible intervals from its draws; a
regression's llnull, compare_lr_test() and predict(se=True) by the delta
method."""
import copy
import math
import warnings

import numpy as np
import pandas as pd
import pytest

import pairgibbs
from pairgibbs._regress import _chi_square_upper_tail
from conftest import SENS, SIMULATED, SPEC

ACC = {"sens": SENS, "spec": SPEC}
BAYES = {"method": "bayes", "sweeps": 400, "burn": 100, "chains": 2,
         "seed": 4, "estimate_accuracy": ["sens1"]}


def quiet(call):
    """A call whose convergence warnings (short chains) are not the point."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return call()


@pytest.fixture(scope="module")
def with_covariates():
    """simulated-600 with a covariate x1 ~ N(0, 1) and a factor g of two
    levels, drawn apart from the outcomes."""
    data = pairgibbs.read(SIMULATED)
    rng = np.random.default_rng(12)
    data["x1"] = rng.normal(size=len(data)).round(3)
    data["g"] = np.where(rng.random(len(data)) < 0.4, "b", "a")
    return data


@pytest.fixture(scope="module")
def fits(with_covariates):
    return {
        "exact": pairgibbs.estimate(SIMULATED, **ACC),
        "gibbs": pairgibbs.estimate(SIMULATED, **ACC, method="gibbs",
                                    chains=2, seed=3, sweeps=100, burn=50,
                                    max_iter=40, score_sweeps=200),
        "bayes": quiet(lambda: pairgibbs.estimate(SIMULATED, **ACC, **BAYES)),
        "regress": pairgibbs.regress(with_covariates, **ACC,
                                     covariates=["x1", "g"]),
        "regress-x1": pairgibbs.regress(with_covariates, **ACC,
                                        covariates=["x1"]),
        "regress-null": pairgibbs.regress(with_covariates, **ACC),
    }


CLASSES = ["exact", "gibbs", "bayes", "regress"]


@pytest.mark.parametrize("name", CLASSES)
def test_params_bse_cov_and_intervals_agree(fits, name):
    fit = fits[name]
    labels = fit.params.index.tolist()
    assert fit.bse.index.tolist() == labels
    cov = fit.cov_params()
    assert cov.index.tolist() == labels and cov.columns.tolist() == labels
    assert np.allclose(cov.to_numpy(), cov.to_numpy().T, rtol=0, atol=0)
    assert np.sqrt(np.diag(cov)) == pytest.approx(fit.bse.to_numpy(),
                                                  rel=1e-12)
    for alpha in (0.05, 0.2):
        ci = fit.conf_int(alpha)
        assert ci.index.tolist() == labels
        assert ci.columns.tolist() == ["lower", "upper"]
        assert (ci["lower"] <= fit.params).all()
        assert (fit.params <= ci["upper"]).all()
    assert (fit.conf_int(0.2)["upper"] <= fit.conf_int(0.05)["upper"]).all()
    assert isinstance(fit.nobs, int) and fit.nobs == 600


@pytest.mark.parametrize("name", CLASSES)
def test_summary_and_to_dict(fits, name):
    fit = fits[name]
    s = fit.summary()
    assert isinstance(s, pairgibbs.Summary)
    assert str(s) == fit.table + fit.note
    assert set(fit.params.index) <= set(s.table.index)
    d = fit.to_dict()
    assert "command" not in d and "input" not in d
    # A copy: changing it leaves the fit's alone.
    d["method"] = "changed"
    assert fit.to_dict()["method"] != "changed"


# Bayesian fits.

def test_bayes_params_are_the_posterior_means_and_sds(fits):
    fit = fits["bayes"]
    names = ["p00", "p10", "p01", "p11", "prev1", "prev2", "sens1"]
    assert fit.params.index.tolist() == names
    expected = fit.to_dict()["parameters"]
    assert fit.params.tolist() == [expected[n]["mean"] for n in names]
    assert fit.bse.tolist() == [expected[n]["sd"] for n in names]
    assert fit.params.tolist() == pytest.approx(
        fit.draws[names].mean().tolist(), rel=1e-12)
    assert fit.nobs == 600 and fit.pools == 120


def test_equal_tailed_intervals_are_the_draws_quantiles(fits):
    fit = fits["bayes"]
    names = fit.params.index.tolist()
    ci90 = fit.conf_int(0.1)
    for name in names:
        q = np.quantile(fit.draws[name].to_numpy(), [0.05, 0.95])
        assert ci90.loc[name].tolist() == pytest.approx(q.tolist(),
                                                        rel=1e-14)
    # At 95% the tool's own q2.5 and q97.5, bit for bit.
    ci95 = fit.conf_int()
    assert ci95["lower"].tolist() == fit.parameters["q2.5"].tolist()
    assert ci95["upper"].tolist() == fit.parameters["q97.5"].tolist()
    assert fit.conf_int(0.5, "equal-tailed").loc["p10"].tolist() == \
        pytest.approx(np.quantile(fit.draws["p10"], [0.25, 0.75]).tolist(),
                      rel=1e-14)


@pytest.mark.parametrize("alpha", [0.1, 0.05, 0.5])
def test_hpd_intervals_are_the_shortest(fits, alpha):
    fit = fits["bayes"]
    hpd = fit.conf_int(alpha, method="hpd")
    n = len(fit.draws)
    # The fewest draws that hold at least 1 - alpha of them.
    steps = math.ceil((1 - alpha) * n) - 1
    for name in fit.params.index:
        x = sorted(fit.draws[name])
        lower, upper = hpd.loc[name]
        # Ends that are draws, holding ceil((1 - alpha) n) draws, and no
        # interval of as many draws narrower.
        i = x.index(lower)
        assert x[i + steps] == upper
        assert upper - lower == min(x[j + steps] - x[j]
                                    for j in range(n - steps))


def test_hpd_interval_of_a_skewed_posterior_starts_at_its_dense_end(fits):
    # 100 draws k^3 / 10^6, k = 1..100, in two chains: densest near 0, so
    # the 90% interval is draws 1 to 90, where the equal-tailed one cuts 5%
    # off either end.
    fit = copy.copy(fits["bayes"])
    x = (np.arange(1, 101) / 100.0) ** 3
    fit.draws = pd.DataFrame({"chain": [1, 2] * 50, "iteration": range(100),
                              **{n: x[::-1] for n in fit.params.index}})
    hpd = fit.conf_int(0.1, "hpd")
    assert hpd.loc["p11"].tolist() == [x[0], x[89]]
    et = fit.conf_int(0.1)
    assert et.loc["p11", "lower"] == pytest.approx(
        x[4] + 0.95 * (x[5] - x[4]), rel=1e-15)


@pytest.mark.parametrize("call, message", [
    (lambda f: f.conf_int(method="wald"),
     "method must be 'equal-tailed' or 'hpd', not 'wald'"),
    (lambda f: f.conf_int(0), "alpha must be a number between 0 and 1"),
    (lambda f: f.conf_int(1.0, "hpd"), "alpha must be"),
    (lambda f: f.conf_int("0.1"), "alpha must be"),
])
def test_bad_credible_interval_requests(fits, call, message):
    with pytest.raises(pairgibbs.UsageError, match=message):
        call(fits["bayes"])


def test_design_of_a_bayesian_fit_is_at_its_posterior_means(fits):
    fit = fits["bayes"]
    got = pairgibbs.design(fit, pool_size=range(1, 8))
    cellp = fit.params[["p00", "p10", "p01", "p11"]]
    sens = [fit.params["sens1"], SENS[1]]
    assert fit.sens == sens and fit.spec == SPEC
    expected = pairgibbs.design(cellp.tolist(), sens=sens, spec=SPEC,
                                pool_size=range(1, 8))
    pd.testing.assert_frame_equal(got, expected)
    # sens given replaces the fit's, as for a Fit.
    assert pairgibbs.design(fit, sens=[0.8, 0.7], pool_size=[3]).attrs[
        "model"]["sens"].tolist() == [0.8, 0.7]


@pytest.mark.parametrize("what, message", [
    # A regression fit plans the individuals it is given.
    ("regress", r"a regression fit needs newdata: the covariates of the "
                r"individuals to pool, design\(fit, newdata\)"),
    ("object", r"design takes four cell probabilities \(p00, p10, p01, "
               r"p11\) with sens= and spec=, a Fit or a BayesFit of "
               r"estimate\(\), a RegressionResult with newdata, or the path"),
])
def test_design_says_what_it_takes(fits, what, message):
    given = fits["regress"] if what == "regress" else object()
    with pytest.raises(pairgibbs.UsageError, match=message):
        pairgibbs.design(given, sens=SENS, spec=SPEC)


# Regression fits.

def test_regression_likelihoods_and_criteria(fits):
    full, null = fits["regress"], fits["regress-null"]
    k = full.df_model
    assert k == 9 and null.df_model == 3
    assert full.aic == -2 * full.llf + 2 * k
    assert full.bic == -2 * full.llf + k * math.log(full.nobs)
    # llnull is the intercept-only model's, the model of the null fit.
    assert full.llnull == full.lr_test["loglik_null"]
    assert full.llnull == pytest.approx(null.llf, rel=1e-12)
    assert full.llnull == null.llnull and full.llnull <= full.llf


def test_compare_lr_test_is_the_fit_s_own_test_against_the_null(fits):
    full, null = fits["regress"], fits["regress-null"]
    statistic, p, df = full.compare_lr_test(null)
    assert df == full.lr_test["df"] == 6
    assert statistic == pytest.approx(full.lr_test["statistic"], rel=1e-9,
                                      abs=1e-9)
    assert p == pytest.approx(full.lr_test["p"], rel=1e-8)
    small = fits["regress-x1"]
    statistic, p, df = full.compare_lr_test(small)
    assert df == 3 and statistic == 2 * (full.llf - small.llf)
    assert p == _chi_square_upper_tail(statistic, 3)


@pytest.mark.parametrize("x, df, p", [
    # Published chi-square quantiles: the upper tail at the 95% and 99%
    # points, and at 0 and far out.
    (3.841458820694124, 1, 0.05), (6.634896601021214, 1, 0.01),
    (5.991464547107979, 2, 0.05), (7.814727903251178, 3, 0.05),
    (9.487729036781154, 4, 0.05), (15.08627246938899, 5, 0.01),
    (124.3421134, 100, 0.05), (0.0, 3, 1.0), (-1.0, 2, 1.0),
    # exp(-x / 2) for df = 2, and erfc for df = 1, where nothing cancels.
    (1400.0, 2, math.exp(-700)), (50.0, 1, math.erfc(5)),
])
def test_chi_square_upper_tail(x, df, p):
    assert _chi_square_upper_tail(x, df) == pytest.approx(p, rel=1e-9)


@pytest.mark.parametrize("other, message", [
    ("larger", "tests a model nested in this fit, with fewer coefficients: "
               "other has 9, this fit 6 \\(call it on the larger model\\)"),
    ("estimate", "compare_lr_test compares two RegressionResults, not one "
                 "with Fit"),
    ("fewer rows", "needs the two fits on the same individuals: this fit "
                   "has 600 in 120 pools, the other 595 in 119"),
    ("other sens", "needs the two fits with the same sens and spec"),
])
def test_compare_lr_test_refuses_what_is_not_nested(fits, with_covariates,
                                                    other, message):
    given = {
        "larger": lambda: fits["regress"],
        "estimate": lambda: fits["exact"],
        "fewer rows": lambda: pairgibbs.regress(with_covariates.iloc[5:],
                                                **ACC),
        "other sens": lambda: pairgibbs.regress(
            with_covariates, sens=[0.9, 0.92], spec=SPEC),
    }[other]()
    with pytest.raises(pairgibbs.UsageError, match=message):
        fits["regress-x1"].compare_lr_test(given)


def finite_difference_se(fit, exog, type):
    """The delta method's SEs with the gradient by central differences of
    predict() in each coefficient."""
    beta = fit.params.copy()
    columns = fit.predict(exog, type=type).columns
    rows = []
    for k in range(len(beta)):
        h = 1e-6 * max(1.0, abs(beta.iloc[k]))
        ends = []
        for sign in (1, -1):
            moved = copy.copy(fit)
            moved.params = beta.copy()
            moved.params.iloc[k] += sign * h
            ends.append(moved.predict(exog, type=type).to_numpy())
        rows.append((ends[0] - ends[1]) / (2 * h))
    jacobian = np.stack(rows, axis=-1)  # rows x probabilities x coefficients
    cov = fit.cov_params().to_numpy()
    var = np.einsum("ipk,kl,ipl->ip", jacobian, cov, jacobian)
    return pd.DataFrame(np.sqrt(var), columns=columns)


@pytest.mark.parametrize("type", ["cell", "trait"])
@pytest.mark.parametrize("exog", ["new", "own"])
def test_predict_se_is_the_delta_method(fits, with_covariates, type, exog):
    fit = fits["regress"]
    new = (pd.DataFrame({"x1": [-1.5, 0.0, 2.0], "g": ["a", "b", "b"]})
           if exog == "new" else None)
    got = fit.predict(new, type=type, se=True)
    plain = fit.predict(new, type=type)
    names = plain.columns.tolist()
    se_names = ["se" + n[1:] for n in names]
    assert got.columns.tolist() == names + se_names
    assert np.array_equal(got[names].to_numpy(), plain.to_numpy())
    if exog == "own":
        got = got.iloc[:4]
        reference = finite_difference_se(fit, with_covariates.iloc[:4][
            ["x1", "g"]], type)
    else:
        reference = finite_difference_se(fit, new, type)
    assert got[se_names].to_numpy() == pytest.approx(reference.to_numpy(),
                                                     rel=1e-6)
    assert (got[se_names] > 0).all().all()


def test_predict_with_a_formula_has_ses_too(with_covariates):
    pytest.importorskip("patsy")
    fit = pairgibbs.regress(with_covariates, **ACC, formula="x1 + C(g)")
    new = pd.DataFrame({"x1": [0.5], "g": ["b"]})
    got = fit.predict(new, se=True)
    reference = finite_difference_se(fit, new, "cell")
    assert got[["se00", "se10", "se01", "se11"]].to_numpy() == \
        pytest.approx(reference.to_numpy(), rel=1e-6)


@pytest.mark.parametrize("call, error, message", [
    (lambda f: f.predict(se="yes"), pairgibbs.UsageError,
     "se must be True or False"),
    (lambda f: f.predict(type="odds"), pairgibbs.UsageError,
     "type must be 'cell' or 'trait'"),
    (lambda f: f.conf_int(method="profile"), pairgibbs.UsageError,
     "profile intervals are 95% only, from a fit with profile=True"),
    (lambda f: f.conf_int(1.5), pairgibbs.UsageError, "alpha must be"),
])
def test_bad_regression_requests(fits, call, error, message):
    with pytest.raises(error, match=message):
        call(fits["regress"])
