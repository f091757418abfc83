"""The interface itself: results by route, labelled as statsmodels labels
them; one order of keyword-only options; the error table's exceptions for
every bad input and option, before anything runs."""
import ctypes
import inspect
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import pairgibbs
from pairgibbs import _capi
from conftest import SCREENING, SENS, SIMULATED, SPEC

ACC = {"sens": SENS, "spec": SPEC}
GIBBS = {"chains": 2, "seed": 3, "sweeps": 100, "burn": 50, "max_iter": 40,
         "score_sweeps": 200}
CELLS = ["p00", "p10", "p01", "p11"]


def test_exact_fit_is_labelled_as_statsmodels_labels_it():
    fit = pairgibbs.estimate(SIMULATED, **ACC)
    assert fit.method == "exact" and fit.nobs == 600
    assert fit.params.index.tolist() == CELLS
    assert fit.bse.index.tolist() == CELLS
    cov = fit.cov_params()
    assert cov.index.tolist() == CELLS and cov.columns.tolist() == CELLS
    assert np.sqrt(np.diag(cov)) == pytest.approx(fit.bse.to_numpy(),
                                                  rel=1e-12)
    assert fit.params.sum() == pytest.approx(1, abs=1e-12)
    assert fit.prevalence.index.tolist() == ["prev1", "prev2"]
    assert fit.prevalence.tolist() == [fit.params["p10"] + fit.params["p11"],
                                       fit.params["p01"] + fit.params["p11"]]
    assert fit.llf == fit.to_dict()["loglik"] and fit.llf < 0
    assert fit.mc_se is None and fit.seed is None
    ci = fit.conf_int()
    assert ci.index.tolist() == CELLS and ci.columns.tolist() == ["lower",
                                                                  "upper"]
    assert ci.to_numpy().tolist() == fit.to_dict()["ci95_profile"]
    assert fit.conf_int(method="wald").to_numpy().tolist() == \
        fit.to_dict()["ci95"]


@pytest.mark.parametrize("method, options", [("exact", {}),
                                             ("gibbs", GIBBS)])
def test_prevalence_intervals_are_the_json_s(tool, method, options):
    """Trait by trait, lower then upper: as the tool's --json has them."""
    fit = pairgibbs.estimate(SIMULATED, **ACC, method=method, **options)
    flags = ["--method", method, "--sens", "0.95,0.92", "--spec",
             "0.98,0.97"]
    for name, value in options.items():
        flags += ["--" + name.replace("_", "-"), str(value)]
    expected = tool.json("estimate", SIMULATED, *flags)["prevalence"]
    assert fit.to_dict()["prevalence"] == expected
    kinds = ["ci95"] + (["ci95_profile"] if method == "exact" else [])
    for kind in kinds:
        ci = fit.prevalence_conf_int(
            method="wald" if kind == "ci95" else "profile")
        assert ci.index.tolist() == ["prev1", "prev2"]
        assert ci.to_numpy().tolist() == [expected[t][kind]
                                          for t in ("trait1", "trait2")]


def test_summary_is_the_tool_s_words_and_a_table():
    fit = pairgibbs.estimate(SIMULATED, **ACC)
    s = fit.summary()
    assert str(s) == fit.table + fit.note
    assert s.table.index.tolist() == CELLS + ["prev1", "prev2"]
    assert s.table.columns.tolist() == ["estimate", "se", "wald lower",
                                        "wald upper", "profile lower",
                                        "profile upper"]
    assert s.table.loc["prev2", "profile upper"] == \
        fit.to_dict()["prevalence"]["trait2"]["ci95_profile"][1]


@pytest.mark.parametrize("alpha", [0.5, 0.1, 0.01])
@pytest.mark.parametrize("method, options", [("exact", {}),
                                             ("gibbs", GIBBS)])
def test_wald_intervals_at_any_level(method, options, alpha):
    fit = pairgibbs.estimate(SIMULATED, **ACC, method=method, **options)
    ci = fit.conf_int(alpha, "wald")
    # The standard library's normal quantile, cut to [0, 1] as the core
    # cuts.
    z = statistics.NormalDist().inv_cdf(1 - alpha / 2)
    lower = np.maximum(0, fit.params - z * fit.bse)
    upper = np.minimum(1, fit.params + z * fit.bse)
    assert ci["lower"].to_numpy() == pytest.approx(lower.to_numpy(),
                                                   abs=1e-15)
    assert ci["upper"].to_numpy() == pytest.approx(upper.to_numpy(),
                                                   abs=1e-15)
    traits = fit.prevalence_conf_int(alpha, "wald")
    assert traits["upper"].to_numpy() == pytest.approx(
        np.minimum(1, fit.prevalence + z * fit.prevalence_bse).to_numpy(),
        abs=1e-15)


def test_profile_intervals_at_any_level_are_nested():
    fit = pairgibbs.estimate(SIMULATED, **ACC)
    wide, mid, narrow = (fit.conf_int(a) for a in (0.01, 0.05, 0.2))
    assert (wide["lower"] <= mid["lower"]).all()
    assert (mid["lower"] <= narrow["lower"]).all()
    assert (narrow["upper"] <= mid["upper"]).all()
    assert (mid["upper"] <= wide["upper"]).all()
    assert (narrow["upper"] < mid["upper"]).any()
    assert (narrow["lower"] <= fit.params).all()


@pytest.mark.parametrize("call, message", [
    (lambda f: f.conf_int(0), "alpha must be a number between 0 and 1"),
    (lambda f: f.conf_int(1.5), "alpha must be"),
    (lambda f: f.conf_int(method="score"), "method must be 'wald' or"),
    (lambda f: f.conf_int(method="profile"), "profile intervals need the "
                                              "exact route"),
])
def test_bad_interval_requests(call, message):
    fit = pairgibbs.estimate(SIMULATED, **ACC, method="gibbs", **GIBBS)
    with pytest.raises(pairgibbs.UsageError, match=message):
        call(fit)


def test_gibbs_fit_is_reproducible_and_reports_its_seed():
    a = pairgibbs.estimate(SIMULATED, **ACC, method="gibbs", **GIBBS)
    b = pairgibbs.estimate(SIMULATED, **ACC, method="gibbs", **GIBBS)
    assert a.method == "gibbs" and a.chains == 2 and a.seed == 3
    assert a.llf is None and a.boundary is None
    assert a.mc_se.index.tolist() == CELLS
    assert a.to_dict() == b.to_dict()
    drawn = pairgibbs.estimate(SIMULATED, **ACC, method="gibbs",
                               **{**GIBBS, "seed": None})
    again = pairgibbs.estimate(SIMULATED, **ACC, method="gibbs",
                               **{**GIBBS, "seed": drawn.seed})
    assert again.to_dict() == drawn.to_dict()
    assert drawn.seed != 3


def test_simulate_draws_a_fresh_seed_and_reports_it():
    args = {"pool_size": 4, "cellp": [0.7, 0.1, 0.1, 0.1], **ACC}
    a, b = pairgibbs.simulate(200, **args), pairgibbs.simulate(200, **args)
    assert a.attrs["seed"] != b.attrs["seed"]
    assert not a.equals(b)
    assert pairgibbs.simulate(200, **args, seed=a.attrs["seed"]).equals(a)


@pytest.mark.parametrize("method, options, mcse", [
    ("exact", {}, False),
    ("gibbs", {"chains": 2, "seed": 1, "sweeps": 200, "burn": 50}, True),
])
def test_posterior_columns(method, options, mcse):
    cellp = [0.9, 0.05, 0.035, 0.015]
    table = pairgibbs.posterior(SCREENING, **ACC, cellp=cellp, method=method,
                                **options)
    columns = ["id", "pool", "p00", "p10", "p01", "p11", "p1", "p2"]
    if mcse:
        columns += ["se00", "se10", "se01", "se11", "se1", "se2"]
    assert table.columns.tolist() == columns
    assert len(table) == 20 and table["id"].iloc[0] == "I1"
    assert np.allclose(table[["p00", "p10", "p01", "p11"]].sum(axis=1), 1)
    assert table.attrs["cellp"].tolist() == cellp
    assert table.attrs["cellp"].index.tolist() == CELLS
    assert ("seed" in table.attrs) == (method == "gibbs")


def test_gibbs_posterior_without_cellp_is_at_the_exact_mle():
    table = pairgibbs.posterior(SCREENING, **ACC, method="gibbs", chains=2,
                                seed=1, sweeps=100, burn=20)
    mle = pairgibbs.estimate(SCREENING, **ACC).params
    assert table.attrs["cellp"].tolist() == mle.tolist()
    assert table.attrs["summary"].startswith(
        "posterior: at the exact maximum-likelihood cellp")


def test_simulate_truth():
    table = pairgibbs.simulate(30, pool_size=4, cellp=[0.7, 0.1, 0.1, 0.1],
                               **ACC, seed=9, truth=True)
    assert table["id"].tolist() == [f"I{i}" for i in range(1, 31)]
    assert table["pool"].tolist()[-3:] == ["P7", "P8", "P8"]  # 7 x 4 + 2
    assert set(table["cell"]) <= {"s00", "s10", "s01", "s11"}
    assert (table["cell"] == "s" + table["stat1"].astype(str)
            + table["stat2"].astype(str)).all()
    retested = (table["pooltest1"] == 1) | (table["pooltest2"] == 1)
    assert table["indtest1"].notna().tolist() == retested.tolist()
    pairgibbs.check(table)


PUBLIC = [pairgibbs.read, pairgibbs.check, pairgibbs.estimate,
          pairgibbs.posterior, pairgibbs.simulate, pairgibbs.design,
          pairgibbs.regress]


@pytest.mark.parametrize("fn", PUBLIC, ids=lambda f: f.__name__)
def test_options_are_keyword_only_and_each_is_documented(fn):
    params = list(inspect.signature(fn).parameters.values())
    # design's newdata is data too (the individuals a regression fit
    # pools, design(fit, newdata)), not an option.
    data = 2 if fn is pairgibbs.design else 1
    assert params[1].name == "newdata" or data == 1
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
               for p in params[:data])
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY
               for p in params[data:])
    for p in params[1:]:
        assert p.name in fn.__doc__, f"{fn.__name__}: {p.name}"


def test_options_come_in_one_order_everywhere():
    order = {}
    for fn in PUBLIC:
        names = list(inspect.signature(fn).parameters)[1:]
        for a, b in zip(names, names[1:]):
            order.setdefault((b, a), fn.__name__)
            assert (a, b) not in order, \
                f"{a} before {b} in {fn.__name__}, after in {order[(a, b)]}"


def test_the_public_surface():
    assert sorted(pairgibbs.__all__) == sorted(
        ["Error", "InputError", "UsageError", "FileError", "OutOfMemoryError",
         "InternalError", "Fit", "BayesFit", "Summary", "Prior", "read",
         "check", "estimate", "posterior", "simulate", "design",
         "library_version", "regress", "RegressionResult"])
    public = {n for n in dir(pairgibbs) if not n.startswith("_")}
    assert public == set(pairgibbs.__all__)
    assert (Path(pairgibbs.__file__).parent / "py.typed").is_file()
    hints = inspect.get_annotations(pairgibbs.estimate)
    assert hints["return"] == "Union[Fit, BayesFit]" and "sens" in hints


TYPED = """
import pairgibbs
reveal_type(pairgibbs.estimate("s.csv", sens=[0.9, 0.9], spec=[0.9, 0.9]))
reveal_type(pairgibbs.estimate("s.csv", sens=[0.9, 0.9], spec=[0.9, 0.9],
                               method="gibbs"))
reveal_type(pairgibbs.estimate("s.csv", sens=[0.9, 0.9], spec=[0.9, 0.9],
                               method="bayes"))
def route(method: str) -> None:
    reveal_type(pairgibbs.estimate("s.csv", sens=[0.9, 0.9],
                                   spec=[0.9, 0.9], method=method))
pairgibbs.estimate("s.csv", sens=[0.9, 0.9], spec=[0.9, 0.9],
                   method="bayes").prevalence
pairgibbs.regress("s.csv", sens=[0.9, 0.9], spec=[0.9, 0.9]).compare_lr_test(1)
"""


def test_estimate_is_typed_by_its_method(tmp_path):
    """A type checker knows the result of each route: a Fit, a BayesFit, or
    either for a method only known when it runs; and refuses what a
    result has not."""
    api = pytest.importorskip("mypy.api")
    script = tmp_path / "typed.py"
    script.write_text(TYPED)
    config = Path(__file__).resolve().parents[1] / "mypy.ini"
    out, err, status = api.run(["--strict", "--config-file", str(config),
                                "--cache-dir", str(tmp_path / "cache"),
                                str(script)])
    lines = [line.split(": ", 1)[1] for line in out.splitlines()
             if line.startswith(str(script))]
    assert lines == [
        'note: Revealed type is "pairgibbs._results.Fit"',
        'note: Revealed type is "pairgibbs._results.Fit"',
        'note: Revealed type is "pairgibbs._results.BayesFit"',
        'note: Revealed type is "Union[pairgibbs._results.Fit, '
        'pairgibbs._results.BayesFit]"',
        'error: "BayesFit" has no attribute "prevalence"  [attr-defined]',
        'error: Argument 1 to "compare_lr_test" of "RegressionResult" has '
        'incompatible type "int"; expected "RegressionResult"  '
        '[arg-type]'], out + err
    assert status == 1


@pytest.mark.parametrize("cls, base, status", [
    (pairgibbs.InputError, ValueError, 1),
    (pairgibbs.UsageError, ValueError, 2),
    (pairgibbs.FileError, OSError, 3),
    (pairgibbs.OutOfMemoryError, MemoryError, 4),
    (pairgibbs.InternalError, RuntimeError, 5),
])
def test_the_error_table(cls, base, status):
    assert issubclass(cls, pairgibbs.Error) and issubclass(cls, base)
    assert cls.status == status
    assert _capi.BY_STATUS[status] is cls


@pytest.mark.parametrize("call, error, message", [
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="em"),
     pairgibbs.UsageError, "method must be"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs",
                                chains=1.5),
     pairgibbs.UsageError, "chains must be an integer"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs",
                                chains=True),
     pairgibbs.UsageError, "chains must be an integer"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs", seed=-1),
     pairgibbs.UsageError, "seed must be at least 0, not -1"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs",
                                chains=2**31),
     pairgibbs.UsageError, "chains must be at most 2147483647, not 2147483648"),
    # The estimate's sweeps are the C API's em_sweeps: the limit is the
    # tool's, 2^31 - 1, in the argument's own name.
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs",
                                sweeps=10**10),
     pairgibbs.UsageError, "sweeps must be at most 2147483647, not 10000000000"),
    (lambda: pairgibbs.posterior(SCREENING, **ACC, method="gibbs",
                                 max_sweeps=2**31),
     pairgibbs.UsageError, "max_sweeps must be at most 2147483647"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs", sweeps=0),
     pairgibbs.UsageError, "sweeps must be in 1..2147483647, not 0"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs", tol="1"),
     pairgibbs.UsageError, "tol must be a number"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs", chains=0),
     pairgibbs.UsageError, "chains"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="gibbs",
                                libdir="a\0b"),
     pairgibbs.UsageError, "libdir holds a NUL"),
    (lambda: pairgibbs.read(SCREENING, extra_columns="drop"),
     pairgibbs.UsageError, "extra_columns must be"),
    (lambda: pairgibbs.simulate(10, pool_size=2**31, cellp=[0.7, 0.1, 0.1,
                                                            0.1], **ACC),
     pairgibbs.UsageError, "pool_size"),
    # The Gibbs route's options on the exact route, as the tool refuses them.
    (lambda: pairgibbs.estimate(SCREENING, **ACC, chains=2),
     pairgibbs.UsageError, "^chains applies to method='gibbs' only"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, seed=1),
     pairgibbs.UsageError, "^seed applies to method='gibbs' only"),
    (lambda: pairgibbs.posterior(SCREENING, **ACC, sweeps=100),
     pairgibbs.UsageError, "^sweeps applies"),
    (lambda: pairgibbs.posterior(SCREENING, **ACC, mcse=0.01),
     pairgibbs.UsageError, "^mcse applies"),
])
def test_usage_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_unknown_options_are_python_s_own_type_error():
    with pytest.raises(TypeError, match="chain"):
        pairgibbs.estimate(SCREENING, **ACC, chain=2)
    with pytest.raises(TypeError):
        pairgibbs.posterior(SCREENING, SENS, SPEC)  # options by keyword only


def table_with(column, value, row=2):
    table = pd.read_csv(SCREENING)
    table[column] = table[column].astype(object)
    table.loc[row, column] = value
    return table


# Every bad input is an InputError, never AttributeError, TypeError or
# UnicodeEncodeError from inside the package.
@pytest.mark.parametrize("data, message", [
    (42, "data must be a path, a pandas DataFrame or a dict"),
    ([1, 2, 3], "data must be a path"),
    ({"id": 5, "pool": 6}, "the columns do not make a table"),
    (table_with("id", b"I3"), r"row 3: id is bytes \(b'I3'\), not text"),
    (table_with("pool", "P\udcff"), "row 3: pool is not valid UTF-8 text"),
    (table_with("pool", "P\0"), "row 3: pool holds a NUL character"),
    (table_with("indtest1", b"yes"), 'row 3: indtest1 must be 0, 1 or empty'),
    (str(SCREENING) + "\0.csv", "the path .* holds a NUL character"),
])
def test_bad_data_is_an_input_error(data, message):
    with pytest.raises(pairgibbs.InputError, match=message):
        pairgibbs.estimate(data, **ACC)


@pytest.mark.parametrize("sens, spec, message", [
    ([1.2, 0.9], SPEC, "1.2"),
    (SENS, [0.98, -0.1], "-0.1"),
    ([float("nan"), 0.9], SPEC, "sens"),
    ([0.9], SPEC, "sens must be 2 numbers"),
    ("high", SPEC, "sens must be 2 numbers"),
    (None, SPEC, "sens must be 2 numbers"),
    (SENS, {"a": 1}, "spec must be 2 numbers"),
])
def test_bad_accuracies_are_usage_errors(sens, spec, message):
    # An argument, as --sens is an option of the tool (exit status 2).
    with pytest.raises(pairgibbs.UsageError, match=message) as e:
        pairgibbs.estimate(SCREENING, sens=sens, spec=spec)
    assert type(e.value) is pairgibbs.UsageError


@pytest.mark.parametrize("call, message", [
    (lambda: pairgibbs.posterior(SCREENING, **ACC, cellp=[0.5, 0.5]),
     "cellp must be 4 numbers"),
    (lambda: pairgibbs.posterior(SCREENING, **ACC,
                                 cellp=[0.5, 0.2, 0.2, 0.2]),
     r"sum to 1.1, not 1"),
    (lambda: pairgibbs.simulate(20, pool_size=4, sens=[0.9, 1.5], spec=SPEC,
                                cellp=[0.9, 0.05, 0.03, 0.02]),
     "sens2 = 1.5"),
    (lambda: pairgibbs.regress(SCREENING, sens=[0.95, -0.1], spec=SPEC),
     "sens2 = -0.1"),
    (lambda: pairgibbs.Prior(sens=[(1, 2, 3), None]), "sens must be 2 numbers"),
    (lambda: pairgibbs.Prior(spec=[(1, 2)]), "spec must be a pair"),
    (lambda: pairgibbs.estimate(SCREENING, **ACC, method="bayes",
                                prior=pairgibbs.Prior(sens=[(0, 5), None])),
     "the Beta parameters of sens1 must be finite and above 0"),
])
def test_bad_parameters_and_priors_are_usage_errors(call, message):
    with pytest.raises(pairgibbs.UsageError, match=message) as e:
        call()
    assert type(e.value) is pairgibbs.UsageError


WORSE = (r"sens1 \+ spec1 = 0.15, below 1: taken as known, the test of "
         r"trait 1 is worse than chance; read the other way round \(1 - "
         r"each\) it would have sens1 = 0.95 and spec1 = 0.9")
MIRRORED = {"sens": [0.05, 0.92], "spec": [0.1, 0.97]}


def with_covariate():
    table = pd.read_csv(SIMULATED)
    table["x"] = np.linspace(-1, 1, len(table))
    return table


@pytest.mark.parametrize("call", [
    lambda: pairgibbs.estimate(SIMULATED, **MIRRORED),
    lambda: pairgibbs.estimate(SIMULATED, **MIRRORED, method="gibbs",
                               **GIBBS),
    lambda: pairgibbs.posterior(SIMULATED, **MIRRORED),
    lambda: pairgibbs.regress(with_covariate(), **MIRRORED,
                              covariates=["x"]),
], ids=["estimate", "estimate-gibbs", "posterior", "regress"])
def test_known_accuracies_worse_than_chance_warn(call):
    with pytest.warns(UserWarning, match=WORSE) as raised:
        call()
    assert sum("worse than chance" in str(w.message) for w in raised) == 1


def test_missing_file(tmp_path):
    # As the tool: a file that cannot be read is an I/O failure (exit 3).
    with pytest.raises(pairgibbs.FileError, match="absent.csv: cannot open"):
        pairgibbs.read(tmp_path / "absent.csv")


def test_options_struct_matches_the_library_s():
    # Room past the end, marked: the library fills exactly as many bytes as
    # the Python mirror holds, so a field missing or extra shows in libdir
    # or in the mark, and a misplaced one in the defaults it reads back.
    size, spare = ctypes.sizeof(_capi.Options), 64
    room = (ctypes.c_ubyte * (size + spare))(*[0xA5] * (size + spare))
    _capi.lib.pairgibbs_options_init(ctypes.cast(
        room, ctypes.POINTER(_capi.Options)))
    # libdir's slot as a plain address: the mark read as a string would
    # crash rather than fail.
    libdir = ctypes.c_void_p.from_buffer(room, _capi.Options.libdir.offset)
    assert libdir.value is None
    assert bytes(room[size:]) == b"\xa5" * spare
    o = _capi.Options.from_buffer(room)
    # The tool's documented defaults (estimate --kkt-tol, posterior --mcse,
    # --max-sweeps, --sweeps), and the intervals' 95%.
    assert (o.kkt_tol, o.mcse_target, o.posterior_max_sweeps) == (1e-9, 0, 0)
    assert (o.sweeps, o.burn, o.chains, o.seed) == (2000, 500, 4, 1)
    assert o.level == 0.95


def test_missing_core_says_how_to_install(tmp_path):
    # A copy of the installed package without its compiled core, as a
    # source tree that was never built.
    copy = tmp_path / "pairgibbs"
    shutil.copytree(Path(pairgibbs.__file__).parent, copy,
                    ignore=shutil.ignore_patterns("__pycache__", "*.so.0"))
    run = subprocess.run([sys.executable, "-c", "import pairgibbs"],
                         cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError" in run.stderr
    assert "libpairgibbs_capi.so.0 is missing" in run.stderr
    assert "pip install ./python-package" in run.stderr


def test_core_and_samplers_sit_in_the_package():
    # The Gibbs route loads the samplers beside the core, inside the
    # installed package, whatever else is on the machine.
    pairgibbs.estimate(SCREENING, **ACC, method="gibbs", chains=1, seed=1,
                       sweeps=20, burn=5, max_iter=2, score_sweeps=20)
    here = Path(pairgibbs.__file__).parent
    maps = Path("/proc/self/maps").read_text().splitlines()
    loaded = {line.split()[-1] for line in maps
              if "libpairtally" in line or "libpairscore" in line}
    assert loaded == {str(here / "libpairtally.so.0"),
                      str(here / "libpairscore.so.0")}
