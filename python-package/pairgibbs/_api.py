"""The public functions of pairgibbs; __init__ re-exports them."""
from __future__ import annotations

import ctypes
import os
from typing import Any, Literal, Mapping, Optional, Sequence, Union, overload

import numpy as np
import pandas as pd

from . import _capi, _options
from ._data import checked_screening, frame, identities, owned
from ._errors import UsageError
from ._options import Prior
from ._results import BayesFit, Fit, posterior_table

# A screening: a path, a DataFrame or a dict of columns.
Data = Union[str, "os.PathLike[str]", pd.DataFrame, Mapping[str, Any]]
Numbers = Sequence[float]


def _run(name: str, screening: Any, o: Any) -> ctypes.c_void_p:
    """Runs an estimate or a posterior; the handle it makes, to be freed."""
    out = ctypes.c_void_p()
    free = (_capi.lib.pairgibbs_fit_free if name == "pairgibbs_estimate"
            else _capi.lib.pairgibbs_posterior_free)
    _capi.call(name, screening.value, ctypes.byref(o), ctypes.byref(out),
               made=(out, free))
    return out


def library_version() -> str:
    """The version of the compiled core in use."""
    return _capi.version()


def read(path: Union[str, "os.PathLike[str]"], *,
         extra_columns: str = "error",
         max_pool_size: Optional[int] = None) -> pd.DataFrame:
    """Reads and checks a screening CSV into a DataFrame of its columns:
    pool outcomes as int64, own outcomes as nullable Int64 with <NA> where
    the individual was not retested, so that to_csv(index=False) writes
    the file back as the tool writes it.

    extra_columns: "error" (a column other than the six is an error, so
    that a misspelt one is caught) or "ignore".
    max_pool_size: the largest pool accepted (default 1000)."""
    s = checked_screening(path, extra_columns, max_pool_size)
    return frame(s.value)


def check(data: Data, *, extra_columns: str = "error",
          max_pool_size: Optional[int] = None) -> None:
    """Raises InputError, with the tool's message, if `data` would not pass
    the tool's checks. extra_columns and max_pool_size as for read()."""
    checked_screening(data, extra_columns, max_pool_size)


# The route decides the result: typed by `method`, so that a type checker
# knows fit.params of a Fit and fit.draws of a BayesFit.
@overload
def estimate(data: Data, *, sens: Numbers, spec: Numbers,
             method: Literal["exact", "gibbs"] = ...,
             cellp: Optional[Numbers] = None,
             chains: Optional[int] = None, threads: Optional[int] = None,
             seed: Optional[int] = None, sweeps: Optional[int] = None,
             burn: Optional[int] = None, max_sweeps: Optional[int] = None,
             max_iter: Optional[int] = None, tol: Optional[float] = None,
             score_sweeps: Optional[int] = None,
             kkt_tol: Optional[float] = None,
             prior: Optional[Prior] = None,
             estimate_accuracy: Optional[Union[str, Sequence[str]]] = None,
             starts: Optional[int] = None,
             libdir: Optional[Union[str, "os.PathLike[str]"]] = None,
             extra_columns: str = "error",
             max_pool_size: Optional[int] = None,
             stage_sens: Optional[Mapping[str, Numbers]] = None,
             stage_spec: Optional[Mapping[str, Numbers]] = None,
             dilution: Optional[Any] = None) -> Fit: ...


@overload
def estimate(data: Data, *, sens: Numbers, spec: Numbers,
             method: Literal["bayes"],
             cellp: Optional[Numbers] = None,
             chains: Optional[int] = None, threads: Optional[int] = None,
             seed: Optional[int] = None, sweeps: Optional[int] = None,
             burn: Optional[int] = None, max_sweeps: Optional[int] = None,
             max_iter: Optional[int] = None, tol: Optional[float] = None,
             score_sweeps: Optional[int] = None,
             kkt_tol: Optional[float] = None,
             prior: Optional[Prior] = None,
             estimate_accuracy: Optional[Union[str, Sequence[str]]] = None,
             starts: Optional[int] = None,
             libdir: Optional[Union[str, "os.PathLike[str]"]] = None,
             extra_columns: str = "error",
             max_pool_size: Optional[int] = None,
             stage_sens: Optional[Mapping[str, Numbers]] = None,
             stage_spec: Optional[Mapping[str, Numbers]] = None,
             dilution: Optional[Any] = None) -> BayesFit: ...


@overload
def estimate(data: Data, *, sens: Numbers, spec: Numbers,
             method: str = ...,
             cellp: Optional[Numbers] = None,
             chains: Optional[int] = None, threads: Optional[int] = None,
             seed: Optional[int] = None, sweeps: Optional[int] = None,
             burn: Optional[int] = None, max_sweeps: Optional[int] = None,
             max_iter: Optional[int] = None, tol: Optional[float] = None,
             score_sweeps: Optional[int] = None,
             kkt_tol: Optional[float] = None,
             prior: Optional[Prior] = None,
             estimate_accuracy: Optional[Union[str, Sequence[str]]] = None,
             starts: Optional[int] = None,
             libdir: Optional[Union[str, "os.PathLike[str]"]] = None,
             extra_columns: str = "error",
             max_pool_size: Optional[int] = None,
             stage_sens: Optional[Mapping[str, Numbers]] = None,
             stage_spec: Optional[Mapping[str, Numbers]] = None,
             dilution: Optional[Any] = None) -> Union[Fit, BayesFit]: ...


def estimate(data: Data, *, sens: Numbers, spec: Numbers,
             method: str = "exact",
             cellp: Optional[Numbers] = None,
             chains: Optional[int] = None, threads: Optional[int] = None,
             seed: Optional[int] = None, sweeps: Optional[int] = None,
             burn: Optional[int] = None, max_sweeps: Optional[int] = None,
             max_iter: Optional[int] = None, tol: Optional[float] = None,
             score_sweeps: Optional[int] = None,
             kkt_tol: Optional[float] = None,
             prior: Optional[Prior] = None,
             estimate_accuracy: Optional[Union[str, Sequence[str]]] = None,
             starts: Optional[int] = None,
             libdir: Optional[Union[str, "os.PathLike[str]"]] = None,
             extra_columns: str = "error",
             max_pool_size: Optional[int] = None,
             stage_sens: Optional[Mapping[str, Numbers]] = None,
             stage_spec: Optional[Mapping[str, Numbers]] = None,
             dilution: Optional[Any] = None) -> Union[Fit, BayesFit]:
    """Maximum-likelihood cell probabilities with standard errors and
    intervals, as `pairgibbs estimate` gives them (a Fit), or with
    method="bayes" the posterior of the cells and accuracies (a BayesFit);
    a type checker knows which from `method`.
    The warnings among the tool's notes (``fit.note``: known accuracies
    worse than chance, no convergence, ...) are raised as Python warnings.

    sens, spec: each trait's sensitivity and specificity (required): the
    known values, or the starting values of those estimate_accuracy names.
    method: "exact" (the exact likelihood; no Monte-Carlo error), "gibbs"
    (Monte-Carlo EM over Gibbs chains, Louis's standard errors) or "bayes"
    (below).
    cellp: where the maximisation starts, on either route (default: the
    shares of the own outcomes).
    Gibbs route only (an error on the exact route): chains (default 4),
    threads (0: every core), seed (default: drawn from
    numpy.random.default_rng(), and reported as fit.seed), sweeps and burn
    (the first E-step's counted sweeps and burn-in), max_sweeps (most
    sweeps of an E-step), max_iter, tol (the settling tolerance in binomial
    SEs) and score_sweeps (Louis's method).
    kkt_tol: the exact route's largest KKT residual at the MLE (1e-9).
    method="bayes": the posterior of the cells and accuracies, a BayesFit;
    chains (4), threads, seed (drawn as above), sweeps (iterations per
    chain, burn-in included; 4000) and burn (500) are its own, and prior is
    a Prior (default: Dirichlet(1, 1, 1, 1) on the cells, every accuracy
    fixed unless estimate_accuracy names it).
    estimate_accuracy: "all" or names among sens1, sens2, spec1, spec2,
    estimated too: the joint MLE on the exact route (sens and spec their
    starting values), flat Beta(1, 1) priors on the Bayesian one.
    Identifiability: sens + spec > 1 for each trait.
    starts: the joint MLE's starts (default 8): the given sens, spec and
    cellp first, then the tool's fixed Halton set; the estimate is the
    best maximum (fit.starts says how many reached it and the other local
    maxima).
    libdir: where the samplers are (default: inside this package).
    extra_columns, max_pool_size: as for read().
    stage_sens, stage_spec: the pooled tests' own accuracy, as the tool's
    --sens STAGE=T1,T2: a dict of pairs keyed by stage, "pool" (pools,
    master pools, an array's row and column pools), "pool2" (subpools),
    ...; a stage not named takes sens (spec), every stage after the last
    named the last named, and sens and spec are the individual tests'.
    dilution: the pooled tests' accuracy by pool size, as --dilution: a
    DataFrame (or dict) with columns size, sens1, sens2, spec1, spec2, or
    the path of such a CSV; interpolated between the sizes, refused outside
    them. Both the exact route with known accuracies only. A DataFrame in
    the hierarchical or array layout (as simulate() gives them) takes that
    route too."""
    o = _options.make("estimate", method, sens, spec, cellp, dict(
        chains=chains, threads=threads, seed=seed, sweeps=sweeps, burn=burn,
        max_sweeps=max_sweeps, max_iter=max_iter, tol=tol,
        score_sweeps=score_sweeps, kkt_tol=kkt_tol, starts=starts,
        libdir=libdir), prior, estimate_accuracy,
        _options.pooled(stage_sens, stage_spec, dilution))
    s = checked_screening(data, extra_columns, max_pool_size)
    out = _run("pairgibbs_estimate", s, o)
    fit: Union[Fit, BayesFit]
    with owned(out, _capi.lib.pairgibbs_fit_free):
        fit = BayesFit(out) if method == "bayes" else Fit(out, s, o)
    # The notes' warning lines, as the tool prints them.
    _capi.warn(fit.note, stacklevel=2)
    return fit


def posterior(data: Data, *, sens: Numbers, spec: Numbers,
              method: str = "exact", cellp: Optional[Numbers] = None,
              chains: Optional[int] = None, threads: Optional[int] = None,
              seed: Optional[int] = None, sweeps: Optional[int] = None,
              burn: Optional[int] = None, mcse: Optional[float] = None,
              max_sweeps: Optional[int] = None,
              prior: Optional[Prior] = None,
              estimate_accuracy: Optional[Union[str, Sequence[str]]] = None,
              starts: Optional[int] = None,
              libdir: Optional[Union[str, "os.PathLike[str]"]] = None,
              extra_columns: str = "error",
              max_pool_size: Optional[int] = None,
              stage_sens: Optional[Mapping[str, Numbers]] = None,
              stage_spec: Optional[Mapping[str, Numbers]] = None,
              dilution: Optional[Any] = None) -> pd.DataFrame:
    """Each individual's posterior probability of each status pair and of
    each trait, as `pairgibbs posterior` gives them: columns id, pool, p00,
    p10, p01, p11, p1, p2, and on the Gibbs and Bayesian routes their
    Monte-Carlo standard errors se00 ... se2. attrs["cellp"],
    attrs["summary"] and, on those two routes, attrs["seed"] hold the cell
    probabilities used, the tool's summary and the seed. The summary's
    warnings (convergence, an estimate the data do not identify) are
    raised as Python warnings.

    sens, spec: each trait's sensitivity and specificity (required).
    method: "exact" (exact probabilities), "gibbs" (chains of the sampler)
    or "bayes" (averaged over the posterior of the cells and accuracies).
    cellp: the cell probabilities the posterior is taken at (default, on
    the exact and Gibbs routes: the exact maximum-likelihood estimate);
    with method="bayes", where the chains start (default: the shares of
    the own outcomes).
    Gibbs route only (an error on the exact route): chains (4), threads (0:
    every core), seed (default: drawn from numpy.random.default_rng()),
    sweeps (2000, burn-in included), burn (500), mcse (sweep on until the
    largest Monte-Carlo SE is at most this; 0: no target) and max_sweeps
    (most sweeps per chain mcse may run; 0: sweeps). With method="bayes",
    chains, threads, seed, sweeps (4000) and burn (500) are the Bayesian
    route's, as for estimate().
    prior, estimate_accuracy, starts: as for estimate(); with
    estimate_accuracy on the exact route the posterior is at the joint MLE
    (a warning where the data do not identify it); with method="bayes" it
    is averaged over the posterior, with attrs["parameters"] and
    attrs["draws"] as in BayesFit.
    libdir, extra_columns, max_pool_size, stage_sens, stage_spec,
    dilution: as for estimate(); a screening of another layout has as its
    pool each individual's first pooled group."""
    o = _options.make("posterior", method, sens, spec, cellp, dict(
        chains=chains, threads=threads, seed=seed, sweeps=sweeps, burn=burn,
        mcse=mcse, max_sweeps=max_sweeps, starts=starts, libdir=libdir),
        prior, estimate_accuracy,
        _options.pooled(stage_sens, stage_spec, dilution))
    s = checked_screening(data, extra_columns, max_pool_size)
    out = _run("pairgibbs_posterior_run", s, o)
    with owned(out, _capi.lib.pairgibbs_posterior_free):
        # Exactly the summary's warning lines, as the tool prints them.
        _capi.warn(_capi.text("pairgibbs_posterior_warning", out),
                   stacklevel=2)
        return posterior_table(out, identities(s.value),
                               o.seed if method != "exact" else None)


_PROTOCOLS = {"two-stage": 0, "hierarchical": 1, "array": 2}


def simulate(n: int, *, sens: Numbers, spec: Numbers, cellp: Numbers,
             pool_size: Optional[int] = None, seed: Optional[int] = None,
             truth: bool = False, protocol: str = "two-stage",
             pool_sizes: Sequence[int] = (16, 4, 1),
             array: Sequence[int] = (8, 8),
             stage_sens: Optional[Mapping[str, Numbers]] = None,
             stage_spec: Optional[Mapping[str, Numbers]] = None,
             dilution: Optional[Any] = None) -> pd.DataFrame:
    """A screening drawn as `pairgibbs simulate` draws it: n individuals
    "I1".."In" in pools "P1", ... of pool_size, with true status pairs from
    cellp and every test erring with sens and spec.

    protocol: "two-stage" (pools of pool_size, required), "hierarchical"
    (master pools split by pool_sizes, from the master pool down to 1: a
    group positive for either trait has its members tested at the next
    stage) or "array" (arrays of array = (rows, columns): every row and
    column pool tested, then the specimens at positive crossings, or every
    specimen of the positive rows or columns when only they are positive),
    in the layout of the tool's CSV for it (a test not done <NA>).
    stage_sens, stage_spec, dilution: the pooled tests' own accuracies, as
    for estimate().
    seed: default drawn from numpy.random.default_rng(); the seed used is in
    attrs["seed"], so the draw can be repeated.
    truth: also the columns cell ("s00" ... "s11", as the tool's truth
    file), stat1 and stat2: each individual's true status pair."""
    if protocol not in _PROTOCOLS:
        raise UsageError("protocol must be 'two-stage', "
                                  f"'hierarchical' or 'array', not {protocol!r}")
    if (protocol == "two-stage") != (pool_size is not None):
        raise UsageError(
            "pool_size is required with the two-stage protocol"
            if pool_size is None else
            f"pool_size applies to the two-stage protocol; protocol="
            f"{protocol!r} takes "
            f"{'array' if protocol == 'array' else 'pool_sizes'}")
    o = _capi.SimulateOptions()
    _capi.lib.pairgibbs_simulate_options_init(ctypes.byref(o))
    o.protocol = _PROTOCOLS[protocol]
    o.n = _options.integer(n, "n", _options.INT64)
    seed = (_options.default_seed() if seed is None else
            _options.integer(seed, "seed", _options.UINT64))
    o.seed = seed
    o.cellp[:] = _options.vector(cellp, 4, "cellp")
    o.sens[:] = _options.vector(sens, 2, "sens")
    o.spec[:] = _options.vector(spec, 2, "spec")
    if pool_size is not None:
        o.pool_size = _options.integer(pool_size, "pool_size", _options.INT32)
    sizes = np.array([_options.integer(k, "pool_sizes", _options.INT32)
                      for k in pool_sizes], dtype=np.int32)
    if protocol == "hierarchical":
        o.pool_sizes = sizes.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
        o.n_pool_sizes = len(sizes)
    if protocol == "array":
        shape = [_options.integer(k, "array", _options.INT32) for k in array]
        if len(shape) != 2:
            raise UsageError("array must be (rows, columns)")
        o.rows, o.cols = shape
    pooled = _options.pooled(stage_sens, stage_spec, dilution)
    o.pooled = pooled
    out = ctypes.c_void_p()
    _capi.call("pairgibbs_simulate_protocol", ctypes.byref(o),
               ctypes.byref(out))
    with owned(out, _capi.lib.pairgibbs_screening_free):
        table = frame(out, truth)
    table.attrs["seed"] = seed
    return table
