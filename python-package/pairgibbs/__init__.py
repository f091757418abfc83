"""Two-trait, two-stage pooled screening with error-prone tests: the
pairgibbs toolkit from Python.

Every number comes from the toolkit's C library, the code the pairgibbs
tool runs, so the same data, options and seed give the tool's numbers bit
for bit. Data may be a path to a screening CSV, a pandas DataFrame with
the CSV's columns (NaN or <NA> where an individual was not retested), or a
dict of such columns. Cells are in the order 00, 10, 01, 11.

Options, as the tool's, for the Gibbs route: chains, threads, seed, sweeps,
burn and libdir (where libpairtally.so.0 and libpairscore.so.0 are); for
estimate also max_sweeps, max_iter, tol, score_sweeps and kkt_tol, and for
posterior also mcse (sweep on until the largest Monte-Carlo standard error
is at most this; 0, the default, sets no target) and max_sweeps (most
sweeps per chain that mcse may run; 0: sweeps). sweeps, burn and max_sweeps
mean what they mean to the tool's command of the same name. Reading takes
extra_columns ("error" or "ignore", for files) and max_pool_size.
"""
import ctypes
import importlib.metadata

from . import _capi, _options
from ._capi import InputError
from ._data import checked_screening, frame, identities, owned
from ._design import design
from ._options import Prior
from ._regress import RegressionResult, regress
from ._results import BayesFit, Fit, posterior_table

__all__ = ["InputError", "Fit", "BayesFit", "Prior", "RegressionResult",
           "read", "check", "estimate", "posterior", "regress", "simulate",
           "design", "library_version"]
__version__ = importlib.metadata.version("pairgibbs")

def library_version():
    """The version of the toolkit's C library in use."""
    return _capi.version()


def read(path, extra_columns="error", max_pool_size=None):
    """Reads and checks a screening CSV into a DataFrame of its columns:
    pool outcomes as int64, own outcomes as nullable Int64 with <NA> where
    the individual was not retested, so that to_csv(index=False) writes
    the file back as the tool writes it."""
    with checked_screening(path, extra_columns, max_pool_size) as s:
        return frame(s)


def check(data, extra_columns="error", max_pool_size=None):
    """Raises InputError, with the tool's message, if `data` would not
    pass the tool's checks."""
    with checked_screening(data, extra_columns, max_pool_size):
        pass


def estimate(data, sens, spec, method="exact", *, cellp=None, prior=None,
             estimate_accuracy=None, extra_columns="error",
             max_pool_size=None, **options):
    """Maximum-likelihood cell probabilities, by the exact likelihood
    (method="exact") or by Monte-Carlo EM with Louis's standard errors
    (method="gibbs", which starts at `cellp` when it is given); or the
    posterior of the cells and accuracies (method="bayes", a BayesFit,
    with `prior` a Prior: an accuracy without a prior is fixed).
    estimate_accuracy ("all" or names among sens1, sens2, spec1, spec2)
    estimates those accuracies too: the joint MLE on the exact route (sens
    and spec their starting values), flat Beta(1, 1) priors on the
    Bayesian one. Identifiability: sens + spec > 1 for each trait."""
    o = _options.make("estimate", method, sens, spec, cellp, options, prior,
                      estimate_accuracy)
    with checked_screening(data, extra_columns, max_pool_size) as s:
        out = ctypes.c_void_p()
        _capi.call("pairgibbs_estimate", s, ctypes.byref(o),
                   ctypes.byref(out))
        with owned(out, _capi.lib.pairgibbs_fit_free):
            if method == "bayes":
                return BayesFit(out)
            return Fit(out, o.sens, o.spec)


def posterior(data, sens, spec, cellp=None, method="exact", *,
              prior=None, estimate_accuracy=None, extra_columns="error",
              max_pool_size=None, **options):
    """Each individual's posterior probability of each status pair and of
    each trait, at `cellp` (by default the exact maximum-likelihood
    estimate): columns id, pool, p00, p10, p01, p11, p1, p2, and on the
    Gibbs route the Monte-Carlo standard errors (batch means)
    se00 ... se2. attrs["cellp"] and attrs["summary"] hold the cell
    probabilities used and the tool's summary. With estimate_accuracy on
    the exact route, at the joint MLE; with method="bayes" (priors as for
    estimate), averaged over the posterior, with attrs["parameters"] and
    attrs["draws"] as in BayesFit."""
    o = _options.make("posterior", method, sens, spec, cellp, options, prior,
                      estimate_accuracy)
    with checked_screening(data, extra_columns, max_pool_size) as s:
        out = ctypes.c_void_p()
        _capi.call("pairgibbs_posterior_run", s, ctypes.byref(o),
                   ctypes.byref(out))
        with owned(out, _capi.lib.pairgibbs_posterior_free):
            return posterior_table(out, identities(s))


def simulate(n, pool_size, cellp, sens, spec, seed=1, truth=False):
    """A screening drawn as `pairgibbs simulate` draws it: n individuals
    "I1".."In" in pools "P1", ... of pool_size. With `truth`, a column
    "cell" holds each individual's true status pair."""
    n = _options.integer(n, "n", _options.INT64)
    pool_size = _options.integer(pool_size, "pool_size", _options.INT32)
    seed = _options.integer(seed, "seed", _options.UINT64)
    params = [_options.vector(v, size, name)
              for v, size, name in ((cellp, 4, "cellp"), (sens, 2, "sens"),
                                    (spec, 2, "spec"))]
    dbl = ctypes.POINTER(ctypes.c_double)
    out = ctypes.c_void_p()
    _capi.call("pairgibbs_simulate", n, pool_size,
               *(p.ctypes.data_as(dbl) for p in params), seed,
               ctypes.byref(out))
    with owned(out, _capi.lib.pairgibbs_screening_free):
        return frame(out, truth)
