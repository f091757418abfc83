"""pairgibbs.design gives the numbers, choice and table of `pairgibbs
design`, bit for bit, and refuses what the toolkit refuses."""
import math
import warnings

import pandas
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


@pytest.fixture
def regression(tool, tmp_path):
    """A screening with a numeric covariate and a factor, its fit by the
    tool (fit.json) and by the package."""
    data = tmp_path / "c.csv"
    tool.run("simulate", "-n", 2000, "--standard-covariates", "--beta10",
             "-2.5,0.9,0", "--beta01", "-3,0,0.8", "--beta11",
             "-3.5,0.4,0.5", "--seed", 9, "-o", data, "--sens", comma(SENS),
             "--spec", comma(SPEC))
    tool.run("regress", data, "--covariates", "x1,x2", "--factor", "x2",
             "--json", "-o", tmp_path / "fit.json", "--sens", comma(SENS),
             "--spec", comma(SPEC))
    # Read as the tool reads numbers, correctly rounded.
    screening = pandas.read_csv(data, float_precision="round_trip")
    fit = pairgibbs.regress(screening, covariates=["x1", "x2"],
                            factors=["x2"], sens=SENS, spec=SPEC)
    return data, fit, screening


def test_pools_by_risk_equal_the_tool(tool, regression, tmp_path):
    """design(fit, newdata) gives design --from-regression's numbers, bit
    for bit, and its assignment row for row."""
    data, fit, screening = regression
    args = ["--from-regression", tmp_path / "fit.json", "--individuals", data,
            "--max-size", 20, "--sens", "pool=0.9,0.85"]
    expected = tool.json("design", *args)
    tool.run("design", *args, "--assignment", tmp_path / "a.csv")
    frame = pairgibbs.design(fit, screening[["id", "x1", "x2"]], max_size=20,
                             stage_sens={"pool": [0.9, 0.85]})
    for name, key in (("risk-based", "risk_based"), ("random", "random")):
        got, row = frame.loc[name], expected[key]
        for column in ("tests_per_individual", "cost_per_individual"):
            assert got[column] == row[column], (name, column)
        assert got["pooled_tests"] == row["pooled_tests_per_individual"]
        assert got["own_tests"] == row["individual_tests_per_individual"]
        for pair in PAIRS:
            json_key = pair + "_per_10000" if pair.startswith("false") else pair
            for t in range(2):
                assert same(got[f"{pair}{t + 1}"], row[json_key][t]), (name, pair)
    assert frame.loc["risk-based", "pool_size"] == \
        expected["risk_based"]["largest_pool"]
    assert frame.attrs["common_size"] == expected["random"]["pool_size"]
    written = pandas.read_csv(tmp_path / "a.csv", dtype={"id": str})
    got = frame.attrs["assignment"]
    assert list(got["id"]) == list(written["id"])
    assert list(got["pool"]) == list(written["pool"])
    assert list(got["pool_size"]) == list(written["pool_size"])
    assert max(abs(got["risk"] - written["risk"])) < 1e-8


@pytest.mark.parametrize("change, error, message", [
    (lambda fit, rows: pairgibbs.design(fit), pairgibbs.UsageError,
     "a regression fit needs newdata"),
    (lambda fit, rows: pairgibbs.design(fit, rows[["id", "x1"]]),
     pairgibbs.InputError, "newdata lacks the column 'x2'"),
    (lambda fit, rows: pairgibbs.design(fit, rows, pool_size=[1, 2]),
     pairgibbs.UsageError, "pool_size does not apply with a regression fit"),
    (lambda fit, rows: pairgibbs.design(fit, rows, max_size=0),
     pairgibbs.UsageError, "the largest pool must be from 1 to 1000"),
    (lambda fit, rows: pairgibbs.design(CELLP, rows, sens=SENS, spec=SPEC),
     pairgibbs.UsageError, "newdata goes with a RegressionResult"),
])
def test_pools_by_risk_refuse_bad_input(regression, change, error, message):
    _, fit, screening = regression
    with pytest.raises(error, match=message):
        change(fit, screening)
