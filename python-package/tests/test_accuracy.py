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
