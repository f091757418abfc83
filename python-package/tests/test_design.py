"""pairgibbs.design gives the numbers, choice and table of `pairgibbs
design`, bit for bit, and refuses what the toolkit refuses."""
import math
import warnings

import pytest

import pairgibbs
from conftest import SCREENING, SENS, SPEC, cli_options, comma

CELLP = [0.85, 0.07, 0.05, 0.03]
PAIRS = ("sensitivity", "specificity", "ppv", "npv", "false_positives",
         "false_negatives")


def same(a, b):
    """Equal doubles, or both absent (NaN here, null in the JSON)."""
    return (b is None and math.isnan(a)) or a == b


def expect_tool(tool, frame, *args):
    """The frame against design --json: == on parsed doubles, since the
    tool writes shortest round-trip numbers."""
    expected = tool.json("design", *args)
    rows = expected["designs"]
    assert len(frame) == len(rows)
    for i, row in enumerate(rows):
        got = frame.iloc[i]
        for key in ("pool_size", "tests_per_individual",
                    "cost_per_individual", "retest_probability"):
            assert got[key] == row[key], (i, key)
        for key in PAIRS:
            json_key = key + "_per_10000" if key.startswith("false") else key
            for t in range(2):
                assert same(got[f"{key}{t + 1}"], row[json_key][t]), (i, key)
    assert frame.attrs["best_pool_size"] == expected["best_pool_size"]
    assert frame.attrs["min_sensitivity"] == expected["min_sensitivity"]
    table = tool.run("design", *args).stdout
    assert frame.attrs["table"] == table.split("\n", 1)[1]


MODEL = ["--cellp", comma(CELLP), "--sens", comma(SENS), "--spec", comma(SPEC)]


@pytest.mark.parametrize("options, flags", [
    pytest.param({}, [], id="defaults"),
    pytest.param({"pool_size": [20, 2, 7, 1], "pool_cost": 3,
                  "min_sensitivity": 0.88},
                 ["--pool-size", "20,2,7,1", "--pool-cost", "3",
                  "--min-sensitivity", "0.88"], id="list-cost-level"),
])
def test_design_equals_tool(tool, options, flags):
    frame = pairgibbs.design(CELLP, sens=SENS, spec=SPEC, **options)
    expect_tool(tool, frame, *MODEL, *flags)


# The exact estimate, and a Bayesian fit at its posterior means (sens1
# drawn), as the tool's --from-fit plans at the JSON of each.
@pytest.mark.parametrize("options", [
    pytest.param({}, id="exact"),
    pytest.param({"method": "bayes", "estimate_accuracy": "sens1",
                  "sweeps": 200, "burn": 50, "chains": 2, "seed": 3},
                 id="bayes")])
def test_design_from_a_fit_and_its_file(tool, tmp_path, options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # short chains
        fit = pairgibbs.estimate(SCREENING, sens=SENS, spec=SPEC, **options)
    path = tmp_path / "fit.json"
    tool.run("estimate", SCREENING, "--sens", comma(SENS), "--spec",
             comma(SPEC), *cli_options(options), "--json", "-o", path)
    sizes = ["--pool-size", "1:8"]
    expect_tool(tool, pairgibbs.design(fit, pool_size=range(1, 9)),
                "--from-fit", path, *sizes)
    expect_tool(tool, pairgibbs.design(path, pool_size=range(1, 9)),
                "--from-fit", path, *sizes)
    # sens given replaces the fit's, as --sens does.
    expect_tool(tool, pairgibbs.design(fit, sens=[0.8, 0.7],
                                            pool_size=range(1, 9)),
                "--from-fit", path, "--sens", "0.8,0.7", *sizes)


@pytest.mark.parametrize("options, error, message", [
    ({"pool_size": [5, 5]}, pairgibbs.UsageError,
     "pool size 5 is given twice"),
    ({"pool_size": [0, 3]}, pairgibbs.UsageError,
     "pool sizes must be at least 1"),
    ({"pool_size": []}, pairgibbs.UsageError, "no pool size given"),
    ({"pool_size": [2.5]}, pairgibbs.UsageError,
     "pool_size must be an integer"),
    ({"pool_size": range(1, 21), "max_pool_size": 10}, pairgibbs.UsageError,
     "pool size 11 is above the largest accepted, 10"),
    ({"min_sensitivity": 1.5}, pairgibbs.UsageError,
     "the minimum sensitivity must be a probability"),
    ({"min_sensitivity": float("nan")}, pairgibbs.UsageError,
     r"min_sensitivity must be a probability in \[0, 1\], not nan"),
    ({"pool_cost": -1}, pairgibbs.UsageError,
     "the cost of a pool test must be"),
    ({"cellp": [0.5] * 4}, pairgibbs.UsageError, "sum to 2, not 1"),
    ({"sens": None}, pairgibbs.UsageError, "sens and spec are required"),
])
def test_bad_input_raises_the_toolkits_message(options, error, message):
    args = {"cellp": CELLP, "sens": SENS, "spec": SPEC, **options}
    with pytest.raises(error, match=message) as e:
        pairgibbs.design(**args)
    assert type(e.value) is error


def test_a_missing_fit_file_or_a_directory_is_a_file_error(tmp_path):
    with pytest.raises(pairgibbs.FileError, match="cannot open the file"):
        pairgibbs.design(tmp_path / "none.json")
    with pytest.raises(pairgibbs.FileError,
                       match="cannot read the file: Is a directory"):
        pairgibbs.design(tmp_path)
