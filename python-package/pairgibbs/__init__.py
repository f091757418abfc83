"""Two-trait, two-stage pooled screening with error-prone tests: the
pairgibbs core from Python.

Every number comes from the core compiled into this package, the code the
pairgibbs tool runs, so the same data, options and seed give the tool's
numbers bit for bit. Data may be a path to a screening CSV, a pandas
DataFrame with the CSV's columns (NaN or <NA> where an individual was not
retested), or a dict of such columns. The cell probabilities are p00, p10,
p01, p11 (status for trait 1 first), the trait prevalences prev1, prev2.
Results are named as statsmodels names them: params, bse, cov_params(),
conf_int(alpha, method), summary(), to_dict() and nobs on each of Fit,
BayesFit and RegressionResult.

Every function takes its data first (design its cell probabilities or a
fit, simulate its n) and everything else by keyword. estimate and
posterior take them in one order: sens, spec, method, cellp, the chains'
options (chains, threads, seed, sweeps, burn, then each call's own),
prior, estimate_accuracy, libdir, extra_columns, max_pool_size; regress
and design begin with sens and spec too. Functions: read, check,
estimate, posterior, regress, design, simulate; help() on each lists its
options. Errors are the classes of the tool's error table, all
pairgibbs.Error: InputError (bad data; a ValueError), UsageError (a bad
option or argument, a model parameter or prior among them; a ValueError),
FileError (an OSError),
OutOfMemoryError (a MemoryError) and InternalError (a bug; a RuntimeError).
"""
import importlib.metadata as _metadata

from ._api import check, estimate, library_version, posterior, read, simulate
from ._design import design
from ._errors import (Error, FileError, InputError, InternalError,
                      OutOfMemoryError, UsageError)
from ._options import Prior
from ._regress import RegressionResult, regress
from ._results import BayesFit, Fit, Summary

__all__ = ["Error", "InputError", "UsageError", "FileError",
           "OutOfMemoryError", "InternalError", "Fit", "BayesFit", "Summary",
           "Prior", "RegressionResult", "read", "check", "estimate",
           "posterior", "regress", "simulate", "design", "library_version"]
__version__ = _metadata.version("pairgibbs")
