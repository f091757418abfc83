"""The package gives the tool's numbers: estimates bit for bit against
--json, posteriors to the nine digits the tool prints, simulations byte
for byte."""
import math
import warnings

import pandas as pd
import pytest

import pairgibbs
from pairgibbs._capi import python_words
from conftest import SENS, SIMULATED, SCREENING, SPEC, cli_options, comma

CELLP = [0.9, 0.05, 0.035, 0.015]
GIBBS = {"chains": 2, "seed": 5, "sweeps": 100, "burn": 50, "max_iter": 40,
         "score_sweeps": 200}
ROUTES = [pytest.param("exact", {}, id="exact"),
          pytest.param("gibbs", GIBBS, id="gibbs")]
DATA = [pytest.param(SCREENING, id="screening"),
        pytest.param(SIMULATED, id="simulated-600")]


def estimate_args(data, method, options):
    return ["estimate", data, "--sens", comma(SENS), "--spec", comma(SPEC),
            "--method", method, *cli_options(options)]


@pytest.mark.parametrize("data", DATA)
@pytest.mark.parametrize("method, options", ROUTES)
def test_estimate_equals_tool_json(tool, data, method, options):
    got = pairgibbs.estimate(data, sens=SENS, spec=SPEC, method=method,
                             **options).to_dict()
    expected = tool.json(*estimate_args(data, method, options))
    # Every key but the two about the tool's own run.
    assert set(expected) - set(got) == {"command", "input"}
    # == on parsed doubles: the tool writes shortest round-trip numbers.
    assert got == {k: expected[k] for k in got}


def test_gibbs_start_equals_tool_json(tool):
    start = [0.7, 0.1, 0.1, 0.1]
    fit = pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC, method="gibbs",
                             cellp=start, **GIBBS)
    expected = tool.json(*estimate_args(SIMULATED, "gibbs", GIBBS),
                         "--cellp", comma(start))
    assert expected["start"] == start
    assert fit.to_dict() == {k: expected[k] for k in fit.to_dict()}


@pytest.mark.parametrize("data", DATA)
@pytest.mark.parametrize("method, options", ROUTES)
def test_table_and_notes_are_the_tool_s(tool, data, method, options):
    fit = pairgibbs.estimate(data, sens=SENS, spec=SPEC, method=method,
                             **options)
    run = tool.run(*estimate_args(data, method, options), quiet=False)
    _input_line, _accuracy_line, table = run.stdout.split("\n", 2)
    assert fit.table == table
    assert fit.note == run.stderr
    assert repr(fit) == (table + run.stderr).rstrip("\n")


def printed(values):
    """Numbers as the tool's posterior CSV prints them: %.9g, which is
    Python's .9g."""
    return ["" if math.isnan(v) else f"{v:.9g}" for v in values]


@pytest.mark.parametrize("method, cellp, options, warns", [
    pytest.param("exact", CELLP, {}, False, id="exact"),
    pytest.param("exact", None, {}, False, id="exact-at-mle"),
    pytest.param("gibbs", CELLP, {"chains": 3, "seed": 2, "sweeps": 300,
                                  "burn": 100}, False, id="gibbs"),
    # One chain has no Monte-Carlo standard errors: no se columns. Its 200
    # counted sweeps are too few to judge convergence: a warning.
    pytest.param("gibbs", CELLP, {"chains": 1, "seed": 2, "sweeps": 300,
                                  "burn": 100}, True, id="gibbs-one-chain"),
    # A target the first 300 sweeps miss: the chains run on.
    pytest.param("gibbs", CELLP, {"chains": 3, "seed": 2, "sweeps": 300,
                                  "burn": 100, "mcse": 0.015,
                                  "max_sweeps": 1500}, False, id="gibbs-mcse"),
    # A target out of reach: the tool warns, and so does the package.
    pytest.param("gibbs", CELLP, {"chains": 3, "seed": 2, "sweeps": 300,
                                  "burn": 100, "mcse": 0.0001,
                                  "max_sweeps": 400}, True, id="gibbs-warns"),
])
def test_posterior_equals_tool_csv(tool, tmp_path, method, cellp, options,
                                   warns):
    with warnings.catch_warnings(record=True) as raised:
        warnings.simplefilter("always")
        got = pairgibbs.posterior(SIMULATED, sens=SENS, spec=SPEC, cellp=cellp,
                                  method=method, **options)
    out = tmp_path / "posterior.csv"
    run = tool.run("posterior", SIMULATED, "--sens", comma(SENS), "--spec",
                   comma(SPEC), "--method", method, "-o", out,
                   *(["--cellp", comma(cellp)] if cellp else []),
                   *cli_options(options), quiet=False)
    assert got.attrs["summary"] == run.stderr  # the tool's words
    # A warning exactly where the tool writes one, naming Python's
    # arguments where the tool names its options.
    assert [str(w.message) for w in raised] == [
        python_words(line.removeprefix("warning: "))
        for line in run.stderr.splitlines() if line.startswith("warning: ")]
    assert bool(raised) == warns
    expected = pd.read_csv(out, dtype=str, keep_default_na=False)
    # The same columns: se ones only where there are MC standard errors.
    assert got.columns.tolist() == expected.columns.tolist()
    assert got["id"].tolist() == expected["id"].tolist()
    assert got["pool"].tolist() == expected["pool"].tolist()
    for name in expected.columns[2:]:
        assert printed(got[name]) == expected[name].tolist(), name


@pytest.mark.parametrize("n, pool_size", [(503, 4), (1, 5), (60, 1)])
def test_simulate_equals_tool(tool, tmp_path, n, pool_size):
    cellp, seed = [0.85, 0.07, 0.05, 0.03], 11
    got = pairgibbs.simulate(n, pool_size=pool_size, cellp=cellp, sens=SENS,
                             spec=SPEC, seed=seed, truth=True)
    screening, truth = tmp_path / "s.csv", tmp_path / "t.csv"
    tool.run("simulate", "-n", n, "--pool-size", pool_size, "--cellp",
             comma(cellp), "--sens", comma(SENS), "--spec", comma(SPEC),
             "--seed", seed, "-o", screening, "--truth", truth)
    assert got.drop(columns=["cell", "stat1", "stat2"]).to_csv(
        index=False) == screening.read_text()
    assert got[["id", "pool", "cell", "stat1", "stat2"]].to_csv(
        index=False) == truth.read_text()
    # pandas reads the cells as text, as written.
    assert pd.read_csv(truth)["cell"].tolist() == got["cell"].tolist()
