"""The interface itself: results by route, and usage errors as Python's own
exceptions before anything runs."""
import ctypes
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import pairgibbs
from pairgibbs import _capi
from conftest import SCREENING, SENS, SIMULATED, SPEC

GIBBS = {"chains": 2, "seed": 3, "sweeps": 100, "burn": 50, "max_iter": 40,
         "score_sweeps": 200}


def test_exact_fit():
    fit = pairgibbs.estimate(SIMULATED, SENS, SPEC)
    assert fit.method == "exact"
    assert fit.estimate.shape == (4,) and fit.covariance.shape == (4, 4)
    assert fit.ci95.shape == (4, 2) and fit.ci95_profile.shape == (4, 2)
    assert fit.estimate.sum() == pytest.approx(1, abs=1e-12)
    assert fit.prevalence.tolist() == [fit.estimate[1] + fit.estimate[3],
                                       fit.estimate[2] + fit.estimate[3]]
    assert np.sqrt(np.diag(fit.covariance)) == pytest.approx(fit.se,
                                                             rel=1e-12)
    assert fit.mc_se is None and fit.seed is None


def test_gibbs_fit_is_reproducible():
    a = pairgibbs.estimate(SIMULATED, SENS, SPEC, "gibbs", **GIBBS)
    b = pairgibbs.estimate(SIMULATED, SENS, SPEC, "gibbs", **GIBBS)
    assert a.method == "gibbs" and a.chains == 2 and a.seed == 3
    assert a.ci95_profile is None and a.loglik is None
    assert a.to_dict() == b.to_dict()
    other = pairgibbs.estimate(SIMULATED, SENS, SPEC, "gibbs",
                               **{**GIBBS, "seed": 4})
    assert other.estimate.tolist() != a.estimate.tolist()


@pytest.mark.parametrize("method, options, mcse", [
    ("exact", {}, False),
    ("gibbs", {"chains": 2, "seed": 1, "sweeps": 200, "burn": 50}, True),
])
def test_posterior_columns(method, options, mcse):
    cellp = [0.9, 0.05, 0.035, 0.015]
    table = pairgibbs.posterior(SCREENING, SENS, SPEC, cellp, method,
                                **options)
    columns = ["id", "pool", "p00", "p10", "p01", "p11", "p1", "p2"]
    if mcse:
        columns += ["se00", "se10", "se01", "se11", "se1", "se2"]
    assert table.columns.tolist() == columns
    assert len(table) == 20 and table["id"].iloc[0] == "I1"
    assert np.allclose(table[["p00", "p10", "p01", "p11"]].sum(axis=1), 1)
    assert table.attrs["cellp"].tolist() == cellp


def test_simulate_truth():
    table = pairgibbs.simulate(30, 4, [0.7, 0.1, 0.1, 0.1], SENS, SPEC, 9,
                               truth=True)
    assert table["id"].tolist() == [f"I{i}" for i in range(1, 31)]
    assert table["pool"].tolist()[-3:] == ["P7", "P8", "P8"]  # 7 x 4 + 2
    assert set(table["cell"]) <= {"00", "10", "01", "11"}
    retested = (table["pooltest1"] == 1) | (table["pooltest2"] == 1)
    assert table["indtest1"].notna().tolist() == retested.tolist()
    pairgibbs.check(table)


@pytest.mark.parametrize("call, error, message", [
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, chain=2),
     TypeError, r"estimate\(\) has no option 'chain'"),
    (lambda: pairgibbs.posterior(SCREENING, SENS, SPEC, tol=0.1),
     TypeError, r"posterior\(\) has no option 'tol'"),
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, "em"),
     ValueError, "method must be"),
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs", chains=1.5),
     TypeError, "chains must be an integer"),
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs", chains=True),
     TypeError, "chains must be an integer"),
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs", seed=-1),
     ValueError, "seed = -1 is out of range"),
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs",
                                chains=2**31), ValueError, "out of range"),
    (lambda: pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs", tol="1"),
     TypeError, "tol must be a number"),
    (lambda: pairgibbs.estimate(SCREENING, [0.9], SPEC),
     ValueError, "sens must hold 2 numbers"),
    (lambda: pairgibbs.posterior(SCREENING, SENS, SPEC, [0.5, 0.5]),
     ValueError, "cellp must hold 4 numbers"),
    (lambda: pairgibbs.estimate(42, SENS, SPEC),
     TypeError, "data must be a path"),
    (lambda: pairgibbs.read(SCREENING, extra_columns="drop"),
     ValueError, "extra_columns must be"),
    (lambda: pairgibbs.simulate(10, 2**31, [0.7, 0.1, 0.1, 0.1], SENS, SPEC),
     ValueError, "pool_size"),
])
def test_usage_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("sens, spec, message", [
    ([1.2, 0.9], SPEC, "1.2"),
    (SENS, [0.98, -0.1], "-0.1"),
    ([float("nan"), 0.9], SPEC, "sens"),
])
def test_bad_accuracies_are_input_errors(sens, spec, message):
    with pytest.raises(pairgibbs.InputError, match=message):
        pairgibbs.estimate(SCREENING, sens, spec)


def test_missing_file(tmp_path):
    # As the tool: a file that cannot be read is an I/O failure (exit 3).
    with pytest.raises(OSError, match="absent.csv: cannot open"):
        pairgibbs.read(tmp_path / "absent.csv")


def test_bad_option_value_is_the_toolkit_s():
    with pytest.raises(ValueError, match="chains"):
        pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs", chains=0)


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
    # --max-sweeps, --sweeps).
    assert (o.kkt_tol, o.mcse_target, o.posterior_max_sweeps) == (1e-9, 0, 0)
    assert (o.sweeps, o.burn, o.chains, o.seed) == (2000, 500, 4, 1)


def test_input_error_is_a_value_error():
    assert issubclass(pairgibbs.InputError, ValueError)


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
    pairgibbs.estimate(SCREENING, SENS, SPEC, "gibbs", chains=1, seed=1,
                       sweeps=20, burn=5, max_iter=2, score_sweeps=20)
    here = Path(pairgibbs.__file__).parent
    maps = Path("/proc/self/maps").read_text().splitlines()
    loaded = {line.split()[-1] for line in maps
              if "libpairtally" in line or "libpairscore" in line}
    assert loaded == {str(here / "libpairtally.so.0"),
                      str(here / "libpairscore.so.0")}
