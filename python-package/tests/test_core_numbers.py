"""The numbers R's methods give too come from the core, so that R and
Python agree bit for bit: credible intervals at 90%, equal-tailed and HPD,
predicted cells' and traits' standard errors, and likelihood-ratio
p-values, each equal to the C API's on the tool's own fit of the same data
(the draws the tool wrote; its coefficients, covariance and
log-likelihoods). R's tests (test-tool.R) compare with the same fixture
the same way."""
import ctypes
import warnings

import numpy as np
import pandas as pd
import pytest

import pairgibbs
from pairgibbs import _capi
from conftest import SENS, SIMULATED, SPEC, cli_options, comma

_DOUBLES = ctypes.POINTER(ctypes.c_double)
ACC = ["--sens", comma(SENS), "--spec", comma(SPEC)]
BAYES = {"sweeps": 400, "burn": 100, "chains": 2, "seed": 4}
CELLS = ["00", "10", "01", "11"]


def pointer(a):
    return a.ctypes.data_as(_DOUBLES)


def read(path):
    # Correctly rounded, as the tool's shortest round-trip decimals need.
    return pd.read_csv(path, float_precision="round_trip")


@pytest.fixture(scope="module")
def regression_file(tool, tmp_path_factory):
    """The regression fixture of test_regress.py (and of R's tests)."""
    path = tmp_path_factory.mktemp("core") / "s.csv"
    tool.run("simulate", "-n", 3000, "--seed", 8, "--standard-covariates",
             "--beta10", "-2.5,0.5,0", "--beta01", "-3,0,0.8", "--beta11",
             "-3.5,0.3,-0.5", "-o", path)
    return path


@pytest.mark.parametrize("method, code", [("equal-tailed", 0), ("hpd", 1)])
def test_credible_intervals_are_the_core_s_of_the_tool_s_draws(
        tool, tmp_path, method, code):
    draws_file = tmp_path / "draws.csv"
    tool.run("estimate", SIMULATED, *ACC, "--method", "bayes",
             "--estimate-accuracy", "sens1", "--draws", draws_file,
             *cli_options(BAYES))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # short chains
        fit = pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC,
                                 method="bayes", estimate_accuracy="sens1",
                                 **BAYES)
    names = fit.params.index.tolist()
    drawn = np.asfortranarray(read(draws_file)[names].to_numpy())
    expected = np.empty(2 * len(names))
    _capi.call("pairgibbs_credible_intervals", drawn.shape[0], len(names),
               pointer(drawn), 0.9, code, pointer(expected))
    got = fit.conf_int(0.1, method=method)
    assert got.to_numpy().ravel().tolist() == expected.tolist()


def test_predict_ses_are_the_core_s_at_the_tool_s_fit(tool, regression_file):
    fit_json = tool.json("regress", regression_file, *ACC, "--covariates",
                         "x1,x2")
    beta = np.array([c["estimate"] for c in fit_json["coefficients"]])
    cov = np.asfortranarray(fit_json["covariance"], dtype=np.float64)
    new = pd.DataFrame({"x1": [-1.5, 0.0, 2.0], "x2": [0.0, 1.0, 1.0]})
    x = np.asfortranarray(np.column_stack([np.ones(3), new["x1"],
                                           new["x2"]]))
    expected = np.empty(3 * 6)
    _capi.call("pairgibbs_regress_cells_se", 3, 3, pointer(x), pointer(beta),
               pointer(cov), pointer(expected))
    expected = expected.reshape(6, 3).T
    fit = pairgibbs.regress(regression_file, sens=SENS, spec=SPEC,
                            covariates=["x1", "x2"])
    cells = fit.predict(new, se=True)[["se" + c for c in CELLS]]
    traits = fit.predict(new, type="trait", se=True)[["se1", "se2"]]
    assert cells.to_numpy().tolist() == expected[:, :4].tolist()
    assert traits.to_numpy().tolist() == expected[:, 4:].tolist()


def test_lr_p_values_are_the_core_s_of_the_tool_s_log_likelihoods(
        tool, regression_file):
    def loglik(*covariates):
        args = ["--covariates", ",".join(covariates)] if covariates else []
        return tool.json("regress", regression_file, *ACC, *args,
                         "--extra-columns", "ignore")["loglik"]

    def fit(*covariates):
        return pairgibbs.regress(regression_file, sens=SENS, spec=SPEC,
                                 covariates=list(covariates))

    full = fit("x1", "x2")
    # Against the model without x2 (3 coefficients fewer), and against the
    # intercept-only model (6 fewer).
    cases = [(fit("x1"), loglik("x1"), 3), (fit(), loglik(), 6)]
    statistic = np.array([max(0.0, 2 * (loglik("x1", "x2") - ll))
                          for _, ll, _ in cases])
    df = np.array([float(d) for _, _, d in cases])
    expected = np.empty(len(cases))
    _capi.call("pairgibbs_chi_square_upper_tail", len(cases),
               pointer(statistic), pointer(df), pointer(expected))
    got = [full.compare_lr_test(small) for small, _, _ in cases]
    assert [g[0] for g in got] == statistic.tolist()
    assert [g[1] for g in got] == expected.tolist()
    assert [g[2] for g in got] == [3, 6]
