"""Results read back from the C API: an estimate's fit, labelled and named
as statsmodels labels and names its results, and a posterior as a
DataFrame."""
from __future__ import annotations

import ctypes
import json
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt
import pandas as pd

from . import _capi
from ._errors import UsageError
from ._labels import CELLS, PREVALENCES, frame, series

Matrix = npt.NDArray[np.float64]
ACCURACIES = ("sens1", "sens2", "spec1", "spec2")
_POSTERIOR = ("p00", "p10", "p01", "p11", "p1", "p2")
_MCSE = ("se00", "se10", "se01", "se11", "se1", "se2")
_DOUBLES = ctypes.POINTER(ctypes.c_double)
# PAIRGIBBS_INTERVAL_EQUAL_TAILED and _HPD
_CREDIBLE = {"equal-tailed": 0, "hpd": 1}


class Summary:
    """The tool's table and notes as text (str() and print()), and their
    numbers in `table`: a row per quantity (the cells and prevalences, a
    regression's coefficients, a Bayesian fit's parameters) with its
    estimate, SE and 95% intervals."""

    def __init__(self, text: str, table: pd.DataFrame) -> None:
        self._text, self.table = text, table

    def as_text(self) -> str:
        return self._text

    def __str__(self) -> str:
        return self._text

    def __repr__(self) -> str:
        return self._text


class Fit:
    """Maximum-likelihood cell probabilities p00, p10, p01, p11 (status for
    trait 1 first) with standard errors, covariance and intervals, and the
    two trait prevalences prev1 (p10 + p11) and prev2 (p01 + p11), from the
    exact route or Monte-Carlo EM.

    Attributes: ``params``, ``bse`` (pandas Series labelled p00 ... p11),
    ``sens``, ``spec`` (the accuracies, estimated where ``free`` names
    them), ``accuracy`` (a DataFrame by accuracy: estimate, SE, profile
    interval, whether estimated),
    ``prevalence``, ``prevalence_bse`` (Series labelled prev1, prev2),
    ``nobs`` (individuals), ``pools``, ``llf`` (the log-likelihood; None on
    the Gibbs route, which has none), ``df`` (the free parameters: the
    cells above 0 less one and the free accuracies off their bounds),
    ``aic``, ``bic`` (from ``df``; these three None on the Gibbs route),
    ``identified`` (False when the data do not identify a parameter, which
    ``unidentified`` names and ``note`` explains; None on the Gibbs
    route), ``starts`` (the joint MLE's: count, converged, reached_best
    and other_maxima, as the JSON's "starts"), ``method``, ``converged``,
    ``iterations``, ``boundary`` (Series of bools; exact route), ``mc_se``
    (the estimate's Monte-Carlo SEs, the JSON's ``mc_se``; Gibbs route),
    ``missing_information``, ``sweeps``, ``total_sweeps``, ``chains`` and
    ``seed`` (Gibbs route: the seed used, given or drawn), ``kkt_residual``
    (exact route), ``free`` (the estimated accuracies), ``table`` and
    ``note`` (the tool's words); ``to_dict()`` is the tool's --json. NaN
    marks a number the route gives but could not compute (the SE of a cell
    on the boundary); ``note`` says why. The labels of 0.3.0 ("00" ...
    "11", "trait1", "trait2") still select, with a FutureWarning.
    """

    def __init__(self, handle: Any, screening: Any, options: Any) -> None:
        v = _capi.FitValues()
        _capi.lib.pairgibbs_fit_get(handle, ctypes.byref(v))
        self._json: Dict[str, Any] = json.loads(
            _capi.text("pairgibbs_fit_json", handle))
        self._screening, self._options = screening, options
        self.table: str = _capi.text("pairgibbs_fit_table", handle)
        self.note: str = _capi.text("pairgibbs_fit_note", handle)
        self.method: str = ("exact" if v.method == _capi.METHOD_EXACT
                            else "gibbs")
        exact = self.method == "exact"
        self.nobs: int = v.individuals
        self.pools: int = v.pools
        # The accuracies: estimated where `free` names them, else as given.
        self.sens, self.spec = list(v.sens), list(v.spec)
        self.free = [a for a, f in zip(ACCURACIES, v.free_accuracy) if f]
        self.accuracy = pd.DataFrame(
            {"estimate": list(v.sens) + list(v.spec),
             "se": list(v.sens_se) + list(v.spec_se),
             "profile_low": list(v.sens_ci95_profile[0::2]) +
                            list(v.spec_ci95_profile[0::2]),
             "profile_high": list(v.sens_ci95_profile[1::2]) +
                             list(v.spec_ci95_profile[1::2]),
             "free": [bool(f) for f in v.free_accuracy]},
            index=list(ACCURACIES))
        self.params = series(v.estimate, CELLS, "params")
        self.bse = series(v.se, CELLS, "bse")
        self._cov = np.array(v.covariance).reshape(4, 4, order="F")
        self._ci = {"wald": np.array(v.ci95).reshape(4, 2),
                    "profile": np.array(v.ci95_profile).reshape(4, 2)}
        self._prevalence_ci = {
            "wald": np.array(v.prevalence_ci95).reshape(2, 2),
            "profile": np.array(v.prevalence_ci95_profile).reshape(2, 2)}
        self.prevalence = series(v.prevalence, PREVALENCES, "prevalence")
        self.prevalence_bse = series(v.prevalence_se, PREVALENCES,
                                     "prevalence_bse")
        self.iterations: int = v.iterations
        self.converged: bool = bool(v.converged)
        self.llf: Optional[float] = v.loglik if exact else None
        self.df: Optional[int] = v.df if exact else None
        self.aic: Optional[float] = v.aic if exact else None
        self.bic: Optional[float] = v.bic if exact else None
        self.identified: Optional[bool] = (bool(v.identified) if exact
                                           else None)
        self.unidentified: List[str] = list(
            self._json.get("unidentified", []))
        self.starts: Optional[Dict[str, Any]] = self._json.get("starts")
        self.kkt_residual: Optional[float] = v.kkt_residual if exact else None
        self.boundary: Optional[pd.Series] = (
            series([bool(b) for b in v.boundary], CELLS, "boundary")
            if exact else None)
        self.mc_se: Optional[pd.Series] = (
            None if exact else series(v.mc_se, CELLS, "mc_se"))
        self.missing_information: Optional[float] = (
            None if exact else v.missing_information)
        self.sweeps: Optional[int] = None if exact else v.sweeps
        self.total_sweeps: Optional[int] = None if exact else v.total_sweeps
        self.chains: Optional[int] = None if exact else v.chains
        self.seed: Optional[int] = None if exact else v.seed

    def __repr__(self) -> str:
        # The tool prints the table on stdout and the notes on stderr.
        return (self.table + self.note).rstrip("\n")

    def cov_params(self) -> pd.DataFrame:
        """The 4 x 4 covariance of the cells, labelled p00 ... p11."""
        return frame(self._cov, CELLS, CELLS)

    def conf_int(self, alpha: float = 0.05,
                 method: Optional[str] = None) -> pd.DataFrame:
        """Intervals of the cells at level 1 - alpha, a DataFrame with rows
        p00, p10, p01, p11 and columns lower, upper. method: "profile" (the
        likelihood ratio; exact route only, and its default) or "wald"
        (estimate +- z SE cut to [0, 1]; the Gibbs route's default)."""
        return self._intervals(alpha, method)[0]

    def prevalence_conf_int(self, alpha: float = 0.05,
                            method: Optional[str] = None) -> pd.DataFrame:
        """The same for the trait prevalences: rows prev1, prev2."""
        return self._intervals(alpha, method)[1]

    def summary(self) -> Summary:
        """The tool's table and notes; its numbers in ``.table``."""
        rows = CELLS + PREVALENCES
        table = frame({
            "estimate": list(self.params) + list(self.prevalence),
            "se": list(self.bse) + list(self.prevalence_bse)}, rows)
        methods = ["wald"] + (["profile"] if self.method == "exact" else [])
        for m in methods:
            cells, traits = self._intervals(0.05, m)
            both = pd.concat([cells, traits])
            table[f"{m} lower"] = both["lower"]
            table[f"{m} upper"] = both["upper"]
        return Summary(self.table + self.note, table)

    def to_dict(self) -> Dict[str, Any]:
        """The fit with every key of ``pairgibbs estimate --json`` but the
        two about the tool's run ("command", "input"); None where the tool
        writes null."""
        return _copy(self._json)

    def _intervals(self, alpha: float,
                   method: Optional[str]) -> Tuple[pd.DataFrame, pd.DataFrame]:
        if method is None:
            method = "profile" if self.method == "exact" else "wald"
        if method not in ("wald", "profile"):
            raise UsageError(f"method must be 'wald' or 'profile', not "
                             f"{method!r}")
        if method == "profile" and self.method != "exact":
            raise UsageError("profile intervals need the exact route; use "
                             "method='wald'")
        level = _level(alpha)
        if level == 0.95:
            cells, traits = self._ci[method], self._prevalence_ci[method]
        elif method == "wald":
            cells = _wald(self.params, self.bse, level)
            traits = _wald(self.prevalence, self.prevalence_bse, level)
        else:
            cells, traits = self._profile(level)
        return (frame(cells, CELLS, ["lower", "upper"]),
                frame(traits, PREVALENCES, ["lower", "upper"]))

    def _profile(self, level: float) -> Tuple[Matrix, Matrix]:
        """Profile intervals at another level: the exact estimate again, on
        the screening this fit keeps."""
        # A copy; its libdir, if any, lives in the options this fit keeps.
        o = _capi.Options.from_buffer_copy(self._options)
        o.level = level
        out = ctypes.c_void_p()
        _capi.call("pairgibbs_estimate", self._screening.value,
                   ctypes.byref(o), ctypes.byref(out),
                   made=(out, _capi.lib.pairgibbs_fit_free))
        try:
            v = _capi.FitValues()
            _capi.lib.pairgibbs_fit_get(out, ctypes.byref(v))
        finally:
            _capi.lib.pairgibbs_fit_free(out)
        return (np.array(v.ci95_profile).reshape(4, 2),
                np.array(v.prevalence_ci95_profile).reshape(2, 2))


def _level(alpha: Any) -> float:
    """1 - alpha, for an alpha strictly between 0 and 1."""
    if isinstance(alpha, bool) or not isinstance(
            alpha, (int, float, np.number)) or not 0 < alpha < 1:
        raise UsageError(f"alpha must be a number between 0 and 1, not "
                         f"{alpha!r}")
    return 1 - float(alpha)


def _copy(values: Dict[str, Any]) -> Dict[str, Any]:
    """A deep copy of JSON values, which the caller may change freely."""
    copied: Dict[str, Any] = json.loads(json.dumps(values))
    return copied


def _wald(estimate: pd.Series, se: pd.Series, level: float) -> Matrix:
    est = np.ascontiguousarray(estimate, dtype=np.float64)
    sd = np.ascontiguousarray(se, dtype=np.float64)
    ci = np.empty(2 * len(est))
    _capi.call("pairgibbs_wald_intervals", len(est),
               est.ctypes.data_as(_DOUBLES), sd.ctypes.data_as(_DOUBLES),
               level, ci.ctypes.data_as(_DOUBLES))
    return ci.reshape(-1, 2)


def posterior_table(handle: Any, identities: Dict[str, List[str]],
                    seed: Optional[int]) -> pd.DataFrame:
    """The posterior as a DataFrame: the screening's id and pool columns,
    the probabilities, and the Monte-Carlo standard errors when it has
    them; the cell probabilities used (a Series labelled by cell), the
    summary and, on the Gibbs route, the seed in attrs."""
    table = pd.DataFrame(identities)
    lib = _capi.lib
    n = lib.pairgibbs_posterior_size(handle)
    prob = np.empty((n, 6), order="F")
    mcse = (np.empty((n, 6), order="F")
            if lib.pairgibbs_posterior_has_mcse(handle) else None)
    lib.pairgibbs_posterior_values(
        handle, prob.ctypes.data_as(_DOUBLES),
        None if mcse is None else mcse.ctypes.data_as(_DOUBLES))
    for k, name in enumerate(_POSTERIOR):
        table[name] = prob[:, k]
    if mcse is not None:
        for k, name in enumerate(_MCSE):
            table[name] = mcse[:, k]
    cellp = np.empty(4)
    lib.pairgibbs_posterior_cellp(handle, cellp.ctypes.data_as(_DOUBLES))
    table.attrs["cellp"] = series(cellp, CELLS, "cellp")
    table.attrs["summary"] = _capi.text("pairgibbs_posterior_summary",
                                        handle)
    if seed is not None:
        table.attrs["seed"] = seed
    fit = lib.pairgibbs_posterior_fit(handle)
    if fit:
        table.attrs["parameters"], table.attrs["draws"] = bayes_tables(fit)
    return table


class BayesFit:
    """The Bayesian route (method="bayes"), named as statsmodels names a
    fit: ``params`` (posterior means) and ``bse`` (posterior SDs), Series
    labelled by parameter (p00, p10, p01, p11, prev1, prev2, then the free
    accuracies), ``cov_params()`` (the posterior covariance),
    ``conf_int(alpha, method)`` (credible intervals, equal-tailed or
    highest posterior density), ``summary()``, ``nobs`` (individuals) and
    ``to_dict()`` (the tool's --json). Per parameter its posterior mean,
    SD, median, 95% equal-tailed interval, MC SE, bulk and tail ESS and
    R-hat are in ``parameters`` (a DataFrame), and every kept iteration of
    every chain in ``draws`` (chain, iteration and a column per parameter,
    as the tool's --draws writes them); ``sens`` and ``spec`` hold the
    posterior means of the free accuracies and the others as given;
    ``seed`` is the seed used, given or drawn."""

    def __init__(self, handle: Any) -> None:
        v = _capi.FitValues()
        _capi.lib.pairgibbs_fit_get(handle, ctypes.byref(v))
        self._json: Dict[str, Any] = json.loads(
            _capi.text("pairgibbs_fit_json", handle))
        self.method = "bayes"
        self.table: str = _capi.text("pairgibbs_fit_table", handle)
        self.note: str = _capi.text("pairgibbs_fit_note", handle)
        self.nobs: int = v.individuals
        self.pools: int = v.pools
        self.chains: int = v.chains
        self.seed: int = v.seed
        self.sens: List[float] = list(v.sens)
        self.spec: List[float] = list(v.spec)
        self.free = [a for a, f in zip(ACCURACIES, v.free_accuracy) if f]
        self.parameters, self.draws = bayes_tables(handle, v)
        self.params = self.parameters["mean"].rename("params")
        self.bse = self.parameters["sd"].rename("bse")

    def __repr__(self) -> str:
        return (self.table + self.note).rstrip("\n")

    def cov_params(self) -> pd.DataFrame:
        """The posterior covariance of the parameters, from the draws of
        every chain together."""
        names = list(self.parameters.index)
        draws = self.draws[names].to_numpy(dtype=np.float64)
        cov = np.atleast_2d(np.cov(draws, rowvar=False, ddof=1))
        return pd.DataFrame(cov, index=names, columns=names)

    def conf_int(self, alpha: float = 0.05,
                 method: str = "equal-tailed") -> pd.DataFrame:
        """Credible intervals of posterior probability 1 - alpha, from the
        draws of every chain together: a DataFrame with a row per parameter
        and columns lower, upper. method: "equal-tailed" (the alpha/2 and
        1 - alpha/2 quantiles, interpolated between the sorted draws, so
        that at 95% they are the tool's q2.5 and q97.5) or "hpd" (the
        highest posterior density interval: the shortest between two draws
        that holds ceil((1 - alpha) n) of the n draws). Computed by the
        toolkit, as R's confint() computes them."""
        if method not in _CREDIBLE:
            raise UsageError("method must be 'equal-tailed' or 'hpd', not "
                             f"{method!r}")
        level = _level(alpha)
        names = list(self.parameters.index)
        draws = np.asfortranarray(self.draws[names].to_numpy(dtype=np.float64))
        ci = np.empty(2 * len(names))
        _capi.call("pairgibbs_credible_intervals", draws.shape[0], len(names),
                   draws.ctypes.data_as(_DOUBLES), level, _CREDIBLE[method],
                   ci.ctypes.data_as(_DOUBLES))
        return pd.DataFrame(ci.reshape(-1, 2), index=names,
                            columns=["lower", "upper"])

    def summary(self) -> Summary:
        """The tool's table and notes; ``.table`` is ``parameters``."""
        return Summary(self.table + self.note, self.parameters.copy())

    def to_dict(self) -> Dict[str, Any]:
        """Every key of ``pairgibbs estimate --method bayes --json`` but
        "command" and "input"."""
        return _copy(self._json)


def bayes_tables(handle: Any,
                 v: Any = None) -> Tuple[pd.DataFrame, pd.DataFrame]:
    """A Bayesian fit's parameters and draws as two DataFrames."""
    if v is None:
        v = _capi.FitValues()
        _capi.lib.pairgibbs_fit_get(handle, ctypes.byref(v))
    rows: List[List[float]] = []
    names: List[str] = []
    for k in range(v.parameters):
        p = _capi.Parameter()
        _capi.call("pairgibbs_fit_parameter", handle, k, ctypes.byref(p))
        names.append(p.name.decode())
        rows.append([p.mean, p.sd, p.median, p.ci95[0], p.ci95[1], p.mc_se,
                     p.ess_bulk, p.ess_tail, p.rhat])
    parameters = pd.DataFrame(
        rows, index=names, columns=["mean", "sd", "median", "q2.5", "q97.5",
                                    "mc_se", "ess_bulk", "ess_tail", "rhat"])
    n = v.draws
    chain = np.empty(n, dtype=np.int32)
    iteration = np.empty(n, dtype=np.int64)
    values = np.empty((n, v.parameters), order="F")
    _capi.lib.pairgibbs_fit_draws(
        handle, chain.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        iteration.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)),
        values.ctypes.data_as(_DOUBLES))
    draws = pd.DataFrame({"chain": chain, "iteration": iteration})
    for k, name in enumerate(names):
        draws[name] = values[:, k]
    return parameters, draws
