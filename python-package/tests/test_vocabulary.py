"""One vocabulary: cells p00 ... p11 and prevalences prev1, prev2, the
labels of 0.3.0 still selecting with a FutureWarning; the toolkit's
messages naming Python's arguments, not the tool's options."""
import warnings

import pandas as pd
import pytest

import pairgibbs
from pairgibbs._capi import python_words
from conftest import SCREENING, SENS, SIMULATED, SPEC

ACC = {"sens": SENS, "spec": SPEC}


@pytest.fixture(scope="module")
def fit():
    return pairgibbs.estimate(SIMULATED, **ACC)


@pytest.fixture(scope="module")
def posterior():
    return pairgibbs.posterior(SCREENING, **ACC)


# (what, old, new): each selects the same value; old warns, new does not.
ALIASES = [
    ("params[]", lambda f, p: f.params["00"], lambda f, p: f.params["p00"]),
    ("params.loc", lambda f, p: f.params.loc["10"],
     lambda f, p: f.params.loc["p10"]),
    ("params.at", lambda f, p: f.params.at["01"],
     lambda f, p: f.params.at["p01"]),
    ("params list", lambda f, p: f.params[["11", "p00"]].tolist(),
     lambda f, p: f.params[["p11", "p00"]].tolist()),
    ("params slice", lambda f, p: f.params.loc["10":"11"].tolist(),
     lambda f, p: f.params.loc["p10":"p11"].tolist()),
    ("in params", lambda f, p: "00" in f.params, lambda f, p: True),
    ("bse", lambda f, p: f.bse["11"], lambda f, p: f.bse["p11"]),
    ("boundary", lambda f, p: f.boundary["00"],
     lambda f, p: f.boundary["p00"]),
    ("cov_params cell", lambda f, p: f.cov_params().loc["00", "10"],
     lambda f, p: f.cov_params().loc["p00", "p10"]),
    ("cov_params column", lambda f, p: f.cov_params()["01"].tolist(),
     lambda f, p: f.cov_params()["p01"].tolist()),
    ("conf_int row", lambda f, p: f.conf_int().loc["11"].tolist(),
     lambda f, p: f.conf_int().loc["p11"].tolist()),
    ("prevalence", lambda f, p: f.prevalence["trait1"],
     lambda f, p: f.prevalence["prev1"]),
    ("prevalence_bse", lambda f, p: f.prevalence_bse["trait2"],
     lambda f, p: f.prevalence_bse["prev2"]),
    ("prevalence_conf_int", lambda f, p: f.prevalence_conf_int(
        0.1, "wald").loc["trait2", "upper"],
     lambda f, p: f.prevalence_conf_int(0.1, "wald").loc["prev2", "upper"]),
    ("summary table", lambda f, p: f.summary().table.loc["trait1"].tolist(),
     lambda f, p: f.summary().table.loc["prev1"].tolist()),
    ("posterior cellp", lambda f, p: p.attrs["cellp"]["10"],
     lambda f, p: p.attrs["cellp"]["p10"]),
]


@pytest.mark.parametrize("old, new", [a[1:] for a in ALIASES],
                         ids=[a[0] for a in ALIASES])
def test_old_labels_select_with_a_warning(fit, posterior, old, new):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expected = new(fit, posterior)
    with pytest.warns(FutureWarning, match=r'the labels of 0.3.0 are '
                      r'deprecated and go in the next release: "[0-9a-z]+" '
                      r'is now "p[0-9]{2}|prev[12]"') as raised:
        assert old(fit, posterior) == expected
    # Once per call, naming the caller's line.
    assert len(raised) == 1
    assert raised[0].filename == __file__


def test_new_labels_and_derived_objects():
    fit = pairgibbs.estimate(SIMULATED, **ACC)
    assert fit.params.index.tolist() == ["p00", "p10", "p01", "p11"]
    assert fit.prevalence.index.tolist() == ["prev1", "prev2"]
    # A label neither old nor new is pandas' own KeyError, no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(KeyError):
            fit.params["0"]
        # What pandas derives is a plain Series: the aliases stay with
        # the fit's own results.
        doubled = fit.params * 2
    assert type(doubled) is pd.Series
    assert isinstance(fit.params, pd.Series)


@pytest.mark.parametrize("toolkit, python", [
    ("unknown column \"x\"; the columns are id, pool (other columns are read "
     "only with --extra-columns ignore)",
     "unknown column \"x\"; the columns are id, pool (other columns are read "
     "only with extra_columns=\"ignore\")"),
    ("run more --sweeps:", "run more sweeps:"),
    ("(raise --max-iter or --max-sweeps)", "(raise max_iter or max_sweeps)"),
    ("the exact route (--method exact) has no such limit; --max-pool-size "
     "sets the largest pool accepted",
     "the exact route (method=\"exact\") has no such limit; max_pool_size "
     "sets the largest pool accepted"),
    ("the Gibbs route (--method gibbs) takes any structure",
     "the Gibbs route (method=\"gibbs\") takes any structure"),
    ("or --drop-missing to leave out", "or drop_missing=True to leave out"),
    ("--cellp-prior: the Dirichlet parameter",
     "Prior(cellp=): the Dirichlet parameter"),
    ("set --libdir or PAIRGIBBS_LIBDIR", "set libdir or PAIRGIBBS_LIBDIR"),
    # Options Python has not, and a command quoted, stay the tool's.
    ("give its membership table too (--members FILE)",
     "give its membership table too (--members FILE)"),
    ("a fit is the JSON that `pairgibbs estimate --method bayes --json` "
     "writes", "a fit is the JSON that `pairgibbs estimate --method bayes "
     "--json` writes"),
    ('unknown column "--sweeps"; read only with --extra-columns ignore',
     'unknown column "--sweeps"; read only with extra_columns="ignore"'),
])
def test_messages_name_python_s_arguments(toolkit, python):
    assert python_words(toolkit) == python


def test_an_unknown_column_names_extra_columns(tmp_path):
    path = tmp_path / "extra.csv"
    table = pd.read_csv(SCREENING)
    table["age"] = 30
    table.to_csv(path, index=False)
    with pytest.raises(pairgibbs.InputError) as e:
        pairgibbs.read(path)
    assert 'unknown column "age"' in str(e.value)
    assert 'read only with extra_columns="ignore")' in str(e.value)
    assert "--" not in str(e.value)


def test_a_warning_names_python_s_arguments():
    with pytest.warns(UserWarning) as raised:
        pairgibbs.estimate(SIMULATED, **ACC, method="bayes", sweeps=60,
                           burn=10, chains=2, seed=1)
    words = [str(w.message) for w in raised]
    assert any(w.endswith("run more sweeps") for w in words), words
    assert not any("--" in w for w in words)


@pytest.fixture(scope="module")
def regression():
    data = pairgibbs.read(SIMULATED)
    data["x1"] = [(i % 7) / 7 for i in range(len(data))]
    return pairgibbs.regress(data, **ACC, covariates=["x1"])


NEW_ROWS = pd.DataFrame({"x1": [0.0, 0.5]})


@pytest.mark.parametrize("old, new, message", [
    (lambda r: r.json, lambda r: r.to_dict(),
     r"RegressionResult.json is deprecated and goes in the next release: "
     r"use to_dict\(\)"),
    (lambda r: r.predict(newdata=NEW_ROWS, type="trait").to_dict(),
     lambda r: r.predict(NEW_ROWS, type="trait").to_dict(),
     r"predict\(newdata=\) is deprecated and goes in the next release: "
     r"predict\(exog=\)"),
], ids=["json", "newdata"])
def test_old_names_work_with_a_warning(regression, old, new, message):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expected = new(regression)
    with pytest.warns(FutureWarning, match=message) as raised:
        assert old(regression) == expected
    assert len(raised) == 1 and raised[0].filename == __file__


def test_exog_and_newdata_both_given_is_an_error(regression):
    with pytest.warns(FutureWarning):
        with pytest.raises(pairgibbs.UsageError,
                           match="give exog= or newdata=, not both"):
            regression.predict(NEW_ROWS, newdata=NEW_ROWS)
