"""Hierarchical and array screenings, accuracies by stage and pool size,
and the comparison of protocols: the tool's numbers, bit for bit."""
import pandas as pd
import pytest

import pairgibbs
from conftest import SENS, SPEC, comma

CELLS = [0.88, 0.06, 0.04, 0.02]
BY_STAGE = {"pool": [0.88, 0.85], "pool2": [0.9, 0.88]}
MODEL = ["--sens", comma(SENS), "--spec", comma(SPEC)]
STAGES = ["--sens", "pool=0.88,0.85", "--sens", "pool2=0.9,0.88", *MODEL]
DILUTION = pd.DataFrame({"size": [1, 8], "sens1": [0.95, 0.85],
                         "sens2": [0.92, 0.8], "spec1": [0.98, 0.99],
                         "spec2": [0.97, 0.99]})


def tool_rows(path):
    return pairgibbs._data.layout_frame(path.read_text())


def test_three_stages_from_simulate_to_estimate_and_posterior(tool, tmp_path):
    d = pairgibbs.simulate(1600, cellp=CELLS, sens=SENS, spec=SPEC, seed=7,
                           protocol="hierarchical", pool_sizes=(16, 4, 1),
                           stage_sens=BY_STAGE, truth=True)
    file = tmp_path / "h.csv"
    tool.run("simulate", "--protocol", "hierarchical", "--pool-sizes",
             "16,4,1", "-n", 1600, "--seed", 7, "--cellp", comma(CELLS),
             *STAGES, "-o", file)
    pd.testing.assert_frame_equal(
        d.drop(columns=["cell", "stat1", "stat2"]), tool_rows(file))
    assert list(d.columns[:3]) == ["id", "pool", "pool2"]

    fit = pairgibbs.estimate(d, sens=SENS, spec=SPEC, stage_sens=BY_STAGE)
    want = tool.json("estimate", file, *STAGES)
    assert list(fit.params) == want["estimate"]
    assert fit.nobs == 1600

    post = pairgibbs.posterior(d, sens=SENS, spec=SPEC, stage_sens=BY_STAGE)
    out = tmp_path / "p.csv"
    tool.run("posterior", file, *STAGES, "-o", out)
    csv = pd.read_csv(out, dtype={"id": str, "pool": str})
    assert list(post["pool"]) == list(csv["pool"])
    assert (post["p11"] - csv["p11"]).abs().max() < 1e-8


def test_arrays_with_a_dilution_table_as_a_frame_or_its_file(tool, tmp_path):
    table = tmp_path / "d.csv"
    DILUTION.to_csv(table, index=False)
    d = pairgibbs.simulate(480, cellp=CELLS, sens=SENS, spec=SPEC, seed=7,
                           protocol="array", array=(3, 4), dilution=DILUTION)
    file = tmp_path / "a.csv"
    tool.run("simulate", "--protocol", "array", "--array", "3x4", "-n", 480,
             "--seed", 7, "--cellp", comma(CELLS), *MODEL, "--dilution",
             table, "-o", file)
    pd.testing.assert_frame_equal(d, tool_rows(file))
    want = tool.json("estimate", file, *MODEL, "--dilution", table)["estimate"]
    for dilution in (DILUTION, table, DILUTION.to_dict("list")):
        fit = pairgibbs.estimate(d, sens=SENS, spec=SPEC, dilution=dilution)
        assert list(fit.params) == want


def test_design_compares_every_configuration_as_the_tool(tool):
    d = pairgibbs.design(CELLS, sens=SENS, spec=SPEC, protocol="all",
                         max_size=8, stage_sens=BY_STAGE)
    want = tool.json("design", "--protocol", "all", "--max-size", 8,
                     "--cellp", comma(CELLS), *STAGES)
    assert len(d) == len(want["designs"]) == 8 + 21 + 28 + 1
    for i, row in enumerate(want["designs"]):
        assert d["protocol"][i] == row["protocol"]
        assert d["tests_per_individual"][i] == row["tests_per_individual"]
        assert d["sensitivity2"][i] == row["sensitivity"][1]
        assert d["pooled_tests"][i] == row["pooled_tests_per_individual"]
    best = d.attrs["best"]
    assert [d["protocol"][best], d["configuration"][best]] == [
        want["best"]["protocol"],
        ",".join(map(str, want["best"]["sizes"]))
        if want["best"]["protocol"] != "array"
        else "x".join(map(str, want["best"]["sizes"]))]
    for name, i in d.attrs["best_by_protocol"].items():
        assert d["protocol"][i] == name
        assert d["near_best"][i]
    assert d.attrs["table"] == tool.run(
        "design", "--protocol", "all", "--max-size", 8, "--cellp",
        comma(CELLS), *STAGES).stdout.split("\n", 1)[1]


def test_dilution_moves_the_cheapest_pool_size_keeping_a_level_down():
    steep = {"size": [1, 4, 16, 32], "sens1": [0.97, 0.93, 0.7, 0.5],
             "sens2": [0.95, 0.9, 0.65, 0.45],
             "spec1": [0.99, 0.99, 0.995, 0.998],
             "spec2": [0.99, 0.99, 0.995, 0.998]}
    args = dict(sens=[0.97, 0.95], spec=[0.99, 0.99], pool_size=range(1, 33),
                min_sensitivity=0.87)
    cells = [0.96, 0.02, 0.015, 0.005]
    plain = pairgibbs.design(cells, **args).attrs["min_sensitivity"]
    diluted = pairgibbs.design(cells, dilution=steep, **args).attrs[
        "min_sensitivity"]
    assert diluted["best_pool_size"] < plain["best_pool_size"]


@pytest.mark.parametrize("call, message", [
    (lambda two, arr: pairgibbs.estimate(two, sens=SENS, spec=SPEC,
                                         method="gibbs", stage_sens=BY_STAGE),
     "the Gibbs route: the pooled tests' own accuracy"),
    (lambda two, arr: pairgibbs.estimate(arr, sens=SENS, spec=SPEC,
                                         method="gibbs"),
     "this screening is array"),
    (lambda two, arr: pairgibbs.estimate(two, sens=SENS, spec=SPEC,
                                         stage_sens={"pol": [0.9, 0.9]}),
     'unknown stage "pol"'),
    (lambda two, arr: pairgibbs.estimate(two, sens=SENS, spec=SPEC,
                                         dilution=DILUTION[["size"]]),
     "missing column 'sens1'"),
    (lambda two, arr: pairgibbs.estimate(two, sens=SENS, spec=SPEC,
                                         stage_sens=BY_STAGE,
                                         dilution=DILUTION),
     "not both"),
    (lambda two, arr: pairgibbs.simulate(10, pool_size=5, cellp=CELLS,
                                         sens=SENS, spec=SPEC,
                                         protocol="array"),
     "pool_size applies to the two-stage protocol"),
    (lambda two, arr: pairgibbs.design(CELLS, sens=SENS, spec=SPEC,
                                       protocol="any"),
     '"any" is no protocol to plan'),
], ids=["gibbs-stages", "gibbs-array", "stage-name", "table-columns",
        "stages-and-table", "pool-size-for-array", "any"])
def test_routes_that_take_one_accuracy_refuse_the_others(call, message):
    two = pairgibbs.simulate(100, pool_size=5, cellp=CELLS, sens=SENS,
                             spec=SPEC, seed=1)
    arr = pairgibbs.simulate(64, cellp=CELLS, sens=SENS, spec=SPEC, seed=1,
                             protocol="array", array=(4, 4))
    with pytest.raises(pairgibbs.UsageError, match=message):
        call(two, arr)
