"""Accuracies not known: the joint MLE and the Bayesian route give the
tool's numbers bit for bit, and the draws come as the tool's --draws CSV
reads in pandas."""
import math

import pandas as pd
import pytest

import pairgibbs
from conftest import SENS, SIMULATED, SPEC, comma


def nan_to_none(values):
    return [None if math.isnan(v) else v for v in values]


def test_joint_mle_equals_tool_json(tool):
    fit = pairgibbs.estimate(SIMULATED, sens=[0.9, 0.92], spec=SPEC,
                             estimate_accuracy=["sens1", "spec2"])
    expected = tool.json("estimate", SIMULATED, "--sens", "0.9,0.92",
                         "--spec", comma(SPEC), "--estimate-accuracy",
                         "sens1,spec2")
    assert fit.params.tolist() == expected["estimate"]
    assert set(expected) - set(fit.to_dict()) == {"command", "input"}
    assert fit.sens == expected["sens"] and fit.spec == expected["spec"]
    assert fit.free == expected["free"] == ["sens1", "spec2"]
    assert nan_to_none(fit.accuracy["se"]) == (expected["sens_se"] +
                                               expected["spec_se"])
    assert fit.sens[1] == 0.92  # fixed, as given


def test_bayes_equals_tool_json_and_draws(tool, tmp_path):
    draws = tmp_path / "draws.csv"
    options = {"sweeps": 300, "burn": 100, "chains": 2, "seed": 9}
    fit = pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC, method="bayes",
                             prior=pairgibbs.Prior(sens=[(95, 5), None]),
                             **options)
    expected = tool.json("estimate", SIMULATED, "--sens", comma(SENS),
                         "--spec", comma(SPEC), "--method", "bayes",
                         "--sens-prior", "95,5:-", "--sweeps", "300",
                         "--burn", "100", "--chains", "2", "--seed", "9",
                         "--draws", draws)
    assert isinstance(fit, pairgibbs.BayesFit)
    assert set(expected) - set(fit.to_dict()) == {"command", "input"}
    assert list(fit.parameters.index) == list(expected["parameters"])
    for name, p in expected["parameters"].items():
        assert fit.parameters.loc[name, "mean"] == p["mean"]
        assert fit.parameters.loc[name, "rhat"] == p["rhat"]
    # pandas' default parser may be off by an ulp; round_trip reads the
    # shortest decimals back exactly.
    tool_draws = pd.read_csv(draws, float_precision="round_trip")
    assert list(fit.draws.columns) == list(tool_draws.columns)
    assert (fit.draws["chain"] == tool_draws["chain"]).all()
    assert (fit.draws["iteration"] == tool_draws["iteration"]).all()
    assert (fit.draws["sens1"] == tool_draws["sens1"]).all()
    assert len(fit.draws) == 2 * 200


def test_bayes_posterior_carries_the_parameters():
    table = pairgibbs.posterior(SIMULATED, sens=SENS, spec=SPEC,
                                method="bayes",
                                estimate_accuracy="sens1", sweeps=200,
                                burn=50, chains=2, seed=1)
    assert "se00" in table.columns
    assert list(table.attrs["parameters"].index)[-1] == "sens1"
    assert len(table.attrs["draws"]) == 2 * 150


@pytest.mark.parametrize("kwargs", [
    {"method": "bayes", "prior": pairgibbs.Prior(sens=[(0, 5), None])},
    {"method": "exact", "prior": pairgibbs.Prior(sens=[(9, 1), None])},
    {"method": "exact", "estimate_accuracy": "sens3"},
])
def test_bad_accuracy_options(kwargs):
    with pytest.raises(pairgibbs.UsageError) as e:
        pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC, **kwargs)
    assert type(e.value) is pairgibbs.UsageError


@pytest.mark.parametrize("accuracy, df", [(None, 3), ("all", 7),
                                          (["sens1", "spec2"], 5)])
def test_degrees_of_freedom_and_criteria_equal_tool_json(tool, accuracy, df):
    fit = pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC,
                             estimate_accuracy=accuracy)
    args = [] if accuracy is None else [
        "--estimate-accuracy", accuracy if isinstance(accuracy, str)
        else ",".join(accuracy)]
    expected = tool.json("estimate", SIMULATED, "--sens", comma(SENS),
                         "--spec", comma(SPEC), *args)
    assert fit.df == expected["df"] == df
    assert fit.aic == expected["aic"] and fit.bic == expected["bic"]
    assert fit.aic == pytest.approx(-2 * fit.llf + 2 * df, rel=1e-14)
    assert fit.bic == pytest.approx(-2 * fit.llf + df * math.log(fit.nobs),
                                    rel=1e-14)
    assert fit.identified is expected["identified"] is True


def all_negative(n=200):
    return pd.DataFrame({
        "id": [f"i{i}" for i in range(n)],
        "pool": [f"P{i // 5}" for i in range(n)],
        "pooltest1": 0, "pooltest2": 0,
        "indtest1": pd.array([pd.NA] * n, dtype="Int64"),
        "indtest2": pd.array([pd.NA] * n, dtype="Int64")})


def test_unidentified_joint_mle_is_said_and_its_posterior_warns():
    # Every test negative: the sensitivities are not identified.
    fit = pairgibbs.estimate(all_negative(), sens=[0.9, 0.9],
                             spec=[0.95, 0.95], estimate_accuracy="all")
    assert fit.identified is False
    assert fit.unidentified == ["sens1", "sens2"]
    assert math.isnan(fit.accuracy.loc["sens1", "se"])
    assert "not identified after" in fit.table.splitlines()[0]
    with pytest.warns(UserWarning, match="do not identify sens1, sens2"):
        pairgibbs.posterior(all_negative(), sens=[0.9, 0.9],
                            spec=[0.95, 0.95], estimate_accuracy="all")


def test_starts_equal_tool_json(tool, tmp_path):
    # A poor assay for trait 1, whose likelihood has a second maximum.
    data = pairgibbs.simulate(3000, pool_size=5, sens=[0.5, 0.92],
                              spec=[0.4, 0.97],
                              cellp=[0.85, 0.07, 0.05, 0.03], seed=1)
    path = tmp_path / "poor.csv"
    data.to_csv(path, index=False)
    for starts in (1, 8):
        fit = pairgibbs.estimate(data, sens=[0.9, 0.92], spec=[0.95, 0.97],
                                 estimate_accuracy=["sens1", "spec1"],
                                 starts=starts)
        expected = tool.json("estimate", path, "--sens", "0.9,0.92", "--spec",
                             "0.95,0.97", "--estimate-accuracy",
                             "sens1,spec1", "--starts", starts)
        assert fit.llf == expected["loglik"]
        assert fit.starts == expected["starts"]
        assert fit.starts["count"] == starts
    assert len(fit.starts["other_maxima"]) == 1
    assert fit.starts["other_maxima"][0]["loglik"] < fit.llf


def test_starts_belong_to_the_joint_mle():
    with pytest.raises(pairgibbs.UsageError, match="starts applies"):
        pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC, starts=4)
