"""Regression of the status pair on covariates: the design matrix from
column names (numbers as they are, categories as treatment contrasts, as
the tool codes them) or a patsy formula, the fit through the C API, and
its results with labelled coefficients, named as statsmodels names them."""
from __future__ import annotations

import ctypes
import json
import os
import warnings
from typing import (Any, Callable, Collection, Dict, List, Mapping, Optional,
                    Sequence, Set, Tuple, Union)

import numpy as np
import numpy.typing as npt
import pandas as pd

from . import _capi
from ._data import (checked_screening, is_number, outside_stacklevel,
                    table_from_file)
from ._errors import InputError, UsageError
from ._options import (ACCURACIES, INT32, _real, accuracy_flags, integer,
                       vector)
from ._results import Summary, _copy, _level

CELLS = ("10", "01", "11")
_ROWS = ("p00", "p10", "p01", "p11", "p1", "p2")
_DOUBLE = ctypes.POINTER(ctypes.c_double)
Matrix = npt.NDArray[np.float64]
Path = Union[str, "os.PathLike[str]"]
# Where a row is, for messages: "row 7: individual ... : ".
Where = Callable[[int], str]


def _pointer(array: Matrix) -> Any:
    return array.ctypes.data_as(_DOUBLE)


def _levels(values: pd.Series) -> List[str]:
    """A category's levels: as numbers when every one is a number, else as
    text, the first being the reference (the tool's --factor order)."""
    if isinstance(values.dtype, pd.CategoricalDtype):
        return [str(c) for c in values.cat.categories if (values == c).any()]
    levels = sorted({str(v) for v in values})
    try:
        return sorted(levels, key=lambda v: (float(v), v))
    except ValueError:
        return levels


def _numeric(column: pd.Series) -> bool:
    return bool(pd.api.types.is_numeric_dtype(column)
                or pd.api.types.is_bool_dtype(column))


def _refuse_stray_text(column: pd.Series, name: str, where: Where) -> None:
    """A column of numbers with text among them, as one stray word makes of
    a numeric column, is refused as the tool refuses it, naming the value,
    rather than read as a factor of as many levels as there are numbers. A
    column of words alone is a factor; so is a categorical one."""
    if _numeric(column) or isinstance(column.dtype, pd.CategoricalDtype):
        return
    present = column.notna().to_numpy()
    numbers = np.array([present[i] and is_number(v)
                        for i, v in enumerate(column.tolist())], dtype=bool)
    words = present & ~numbers
    if numbers.any() and words.any():
        i = int(np.argmax(words))
        raise InputError(
            f'{where(i)}the covariate {name} must be a finite number, not '
            f'"{column.iloc[i]}" (name the column in factors= to read it as '
            "categories)")


def _numbers(column: pd.Series, name: str) -> Matrix:
    """A numeric covariate's values, NaN where missing; a value that is no
    finite number (infinity, a word) is refused, naming its row."""
    present = column.notna().to_numpy()
    if _numeric(column):
        values = column.astype("float64").to_numpy()
        bad = present & ~np.isfinite(values)
    else:
        values = np.full(len(column), np.nan)
        bad = np.zeros(len(column), dtype=bool)
        for i, v in enumerate(column.tolist()):
            if present[i]:
                if is_number(v):
                    values[i] = float(v)
                else:
                    bad[i] = True
    if bad.any():
        i = int(np.argmax(bad))
        raise InputError(f"row {i + 1}: the covariate {name} must be a finite "
                         f'number, not "{column.iloc[i]}"')
    numbers: Matrix = values
    return numbers


class _ColumnDesign:
    """The intercept, then each covariate: numbers as they are, categories
    as a column "name=level" per level after the first."""

    def __init__(self, table: pd.DataFrame, factors: Collection[str],
                 where: Where = lambda i: f"row {i + 1}: ") -> None:
        self.columns: List[str] = list(table.columns)
        self.levels: Dict[str, List[str]] = {}
        for name in self.columns:
            column = table[name]
            if name not in factors:
                _refuse_stray_text(column, name, where)
            if name in factors or not _numeric(column):
                self.levels[name] = _levels(column.dropna())
                if len(self.levels[name]) < 2:
                    raise InputError(
                        f"the factor {name} has a single level, "
                        f'"{self.levels[name][0]}", for every individual, so '
                        "it carries no information; leave it out")
        self.terms = ["(Intercept)"]
        for name in self.columns:
            if name in self.levels:
                self.terms += [f"{name}={level}"
                               for level in self.levels[name][1:]]
            else:
                self.terms.append(name)

    def matrix(self, table: pd.DataFrame) -> Matrix:
        """The design of `table`'s rows; NaN where a value is missing."""
        parts = [np.ones(len(table))]
        for name in self.columns:
            column = table[name]
            if name not in self.levels:
                parts.append(_numbers(column, name))
                continue
            text = column.map(lambda v: None if pd.isna(v) else str(v))
            unknown = set(text.dropna()) - set(self.levels[name])
            if unknown:
                raise InputError(
                    f"{name} has levels the fit does not know: "
                    + ", ".join(sorted(unknown)))
            for level in self.levels[name][1:]:
                parts.append(np.where(text.isna(), np.nan,
                                      (text == level).astype("float64")))
        return np.column_stack(parts)


class _FormulaDesign:
    """A patsy formula's design, kept to code new data alike."""

    def __init__(self, formula: str, table: pd.DataFrame,
                 where: Where) -> None:
        try:
            import patsy
        except ImportError:
            raise ImportError("formula= needs patsy (Debian: python3-patsy); "
                              "give covariates= column names instead") from None
        self._patsy = patsy
        # A column the formula takes as it is (C(x) reads it as categories).
        for term in patsy.ModelDesc.from_formula(formula).rhs_termlist:
            for factor in term.factors:
                name = factor.name()
                if name in table.columns:
                    _refuse_stray_text(table[name], name, where)
        full = patsy.dmatrix(formula, table, NA_action="drop",
                             return_type="dataframe")
        self.info = full.design_info
        self.terms: List[str] = list(full.columns)
        self.levels: Dict[str, List[str]] = {}
        self.rows: pd.DataFrame = full

    def matrix(self, table: pd.DataFrame) -> Matrix:
        """The design of `table`'s rows, coded as the fit's."""
        return np.asarray(self._patsy.build_design_matrices(
            [self.info], table, NA_action="raise")[0], dtype=np.float64)


def _table(data: Any, factors: Collection[str] = (),
           max_pool_size: Optional[int] = None) -> pd.DataFrame:
    """The screening's columns and the covariates: a file read and checked
    by the toolkit as the tool reads it (ids as text; a covariate as
    numbers when each value is one, else as text, and as text when it is
    a factor), or a DataFrame or dict as given."""
    if isinstance(data, (str, os.PathLike)):
        return table_from_file(data, max_pool_size, factors)
    if isinstance(data, pd.DataFrame):
        return data.reset_index(drop=True)
    return pd.DataFrame(dict(data))


def _new_rows(data: Any, factors: Collection[str]) -> pd.DataFrame:
    """Covariates to predict at: a DataFrame or dict, or a CSV file of them
    (no screening columns needed), read as the tool reads covariates: all
    text first, then each column that is not a factor as numbers when
    every value is one (float() rounds correctly, as the tool does)."""
    if not isinstance(data, (str, os.PathLike)):
        return _table(data)
    table = pd.read_csv(data, dtype=str, keep_default_na=False,
                        na_values=["", "NA"])
    for name in table.columns:
        column = table[name]
        if name not in factors and all(
                is_number(v) for v in column.dropna()):
            table[name] = column.astype("float64")
    return table


def _covariate_columns(table: pd.DataFrame,
                       covariates: Sequence[str]) -> pd.DataFrame:
    """The covariates a list of `table`'s column names selects."""
    if isinstance(covariates, (str, bytes)):
        raise UsageError(
            "covariates must be a list of column names, not the string "
            f"{covariates!r}; for that one column, covariates=[{covariates!r}]")
    names = list(covariates)
    for k, name in enumerate(names):
        if name in names[:k]:
            raise UsageError(f'covariates names the column "{name}" twice')
        if name in ("id", "pool", "pooltest1", "pooltest2", "indtest1",
                    "indtest2"):
            raise UsageError(f'covariates: "{name}" is one of the '
                             "screening's own columns")
        if name not in table.columns:
            raise InputError(f'missing column "{name}"')
        if (table.columns == name).sum() > 1:
            raise InputError(f'column "{name}" appears twice')
    return table[names]


def _complete_pools(table: pd.DataFrame, missing: npt.NDArray[np.bool_],
                    drop_missing: bool,
                    column_of: Callable[[int], str]) -> npt.NDArray[np.bool_]:
    """The rows to fit: all, or with drop_missing those outside pools with
    a missing covariate; a pool may not lose only some of its members."""
    if not missing.any():
        return np.ones(len(table), dtype=bool)
    first = int(np.argmax(missing))
    where = (f'row {first + 1}: individual "{table["id"].iloc[first]}" '
             f'(pool "{table["pool"].iloc[first]}")')
    if not drop_missing:
        raise InputError(
            f"{where}: the covariate {column_of(first)} is missing; give "
            "every individual a value, or drop_missing=True to leave out the "
            "pools of individuals with a missing covariate")
    pools = table["pool"].astype(str).to_numpy()
    gone = set(pools[missing])
    partial = np.flatnonzero(~missing & np.isin(pools, list(gone)))
    if len(partial):
        kept = partial[0]
        lost = int(np.flatnonzero(missing & (pools == pools[kept]))[0])
        raise InputError(
            f'row {lost + 1}: individual "{table["id"].iloc[lost]}" (pool '
            f'"{pools[lost]}"): a covariate is missing, but individual '
            f'"{table["id"].iloc[kept]}" of the same pool has all its '
            "covariates; drop_missing leaves out whole pools only, since a "
            "pool's outcome is that of all its members")
    return ~missing


def regress(data: Union[Path, pd.DataFrame, Mapping[str, Any]], *,
            sens: Sequence[float], spec: Sequence[float],
            covariates: Optional[Union[Sequence[str], pd.DataFrame]] = None,
            formula: Optional[str] = None, factors: Collection[str] = (),
            groups: Optional[str] = None, nagq: int = 7,
            check_nagq: bool = False,
            start: str = "intercept", profile: bool = False,
            drop_missing: bool = False, threads: int = 0,
            max_iter: int = 100, tol: float = 1e-10,
            max_pool_size: Optional[int] = None,
            estimate_accuracy: Optional[Union[str, Sequence[str]]] = None
            ) -> RegressionResult:
    """Exact maximum-likelihood regression of the status pair on covariates:
    a baseline-category logit with cell 00 as the reference,
    log(p_c / p_00) = x' beta_c for c = 10, 01, 11, on the pooled
    screening's exact likelihood, as `pairgibbs regress` fits it.

    `data` holds the screening's columns (a path, a DataFrame or a dict);
    a path is read by the toolkit as the tool reads it, ids as text
    (read_csv would take pools "7" and "07" for one), each other column as
    numbers when every value is one, else (or when `factors` names it) as
    text. The design is the intercept and `covariates` (a list of column
    names of `data`, or a DataFrame with a row per individual): numeric
    columns enter as they are, columns of words (and those named in
    `factors`) as treatment contrasts against their first level, named
    "name=level"; a column of numbers with a word among them is an
    InputError naming the word, as the tool's, unless `factors` names it.
    Or `formula`, a patsy formula such as "age + C(sex)" over `data`'s
    columns. A missing value is
    an InputError naming its row unless `drop_missing`, which leaves out the
    pools of such individuals. sens and spec are the known accuracies (two
    each), or with `estimate_accuracy` ("all" or names among sens1,
    sens2, spec1, spec2, as for estimate()) the starting values of those
    estimated with the coefficients: the joint MLE, with sens + spec >= 1
    for each trait and the boundaries of estimate(); the result's sens,
    spec and accuracy then hold the estimates, and the coefficients' SEs
    come from the joint information (not with groups= yet). start is
    "intercept" (Newton's method from the intercept-only
    fit, the exact estimate) or "zero"; profile adds profile
    likelihood-ratio intervals; threads (0: every core; the result does not
    depend on it), max_iter and tol (converged when no Newton step exceeds
    tol standard errors; a finite number in (0, 0.1]) as the tool's
    --threads, --max-iter and --tol; max_pool_size as its --max-pool-size.
    `groups` names the column of each individual's cluster (a clinic, read
    as text): the fit then has one random intercept per trait and cluster,
    log(p_ic / p_i00) = x_i' beta_c + z_c' b_k with z_10 = (1, 0), z_01 =
    (0, 1), z_11 = (1, 1) and b_k ~ N(0, Sigma), as `pairgibbs regress
    --cluster`, by adaptive Gauss-Hermite quadrature of `nagq` nodes per
    dimension (1: Laplace); `check_nagq` refits at twice as many and warns
    when the log-likelihood moves by more than 1e-4. Pools must be nested
    in clusters. The result then has `sigma`, `cov_re`, `ranef` and
    `lr_test_clusters` (see RegressionResult).
    Every dataset with a finite maximum is fitted, however small some
    fitted probabilities are. Data without one raise InputError saying why:
    separation, when the log-likelihood keeps rising as coefficients run
    off to infinity (every such coefficient named as CELL:TERM, such as
    "01:g=B (to -infinity)", with the individuals whose cell is empty and
    how many), a singular information, collinear covariates. A fit whose
    matrices would not fit in memory raises OutOfMemoryError before the
    work. The warnings among the tool's notes are raised as Python
    warnings."""
    if start not in ("intercept", "zero"):
        raise UsageError(f"start must be 'intercept' or 'zero', not {start!r}")
    if formula is not None and covariates is not None:
        raise UsageError("give covariates= or formula=, not both")
    if isinstance(factors, (str, bytes)):
        raise UsageError("factors must be a list of column names, not the "
                         f"string {factors!r}; for that one column, "
                         f"factors=[{factors!r}]")
    if groups is not None and not isinstance(groups, str):
        raise UsageError("groups must be the name of one column, not "
                         f"{groups!r}")
    table = _table(data, set(factors) | ({groups} if groups else set()),
                   max_pool_size)
    if groups is not None and groups not in table.columns:
        raise InputError(f'missing column "{groups}", the clusters of '
                         "groups=")

    def where(i: int) -> str:
        return (f'row {i + 1}: individual "{table["id"].iloc[i]}" '
                f'(pool "{table["pool"].iloc[i]}"): ')

    design: Union[_FormulaDesign, _ColumnDesign]
    if formula is not None:
        design = _FormulaDesign(formula, table, where)
        rows, text = design.rows, formula
        missing = ~table.index.isin(rows.index)
        if groups is not None:
            missing = missing | table[groups].isna().to_numpy()
        keep = _complete_pools(
            table, missing, drop_missing,
            lambda i: next((c for c in table.columns
                            if pd.isna(table[c].iloc[i])
                            and (c in text or c == groups)),
                           "of the formula"))
        x = rows.loc[table.index[keep]].to_numpy(dtype="float64")
    else:
        if covariates is None:
            given = pd.DataFrame(index=table.index)
        elif not isinstance(covariates, pd.DataFrame):
            given = _covariate_columns(table, covariates)
        else:
            given = covariates
        given = given.reset_index(drop=True)
        if len(given) != len(table):
            raise UsageError("covariates must have a row per individual")
        unknown = set(factors) - set(given.columns)
        if unknown:
            raise UsageError("factors must name covariates, not "
                             + ", ".join(sorted(unknown)))
        design = _ColumnDesign(given, set(factors), where)
        full = design.matrix(given)
        missing = np.isnan(full).any(axis=1)
        if groups is not None:
            missing = missing | table[groups].isna().to_numpy()
        keep = _complete_pools(
            table, missing, drop_missing,
            lambda i: (str(given.columns[given.iloc[i].isna()][0])
                       if given.iloc[i].isna().any() else str(groups)))
        x = full[keep]
    clusters = None
    if groups is not None:
        clusters = table[groups][keep].map(str).to_numpy()
    fit = _fit(table[keep], x, design, sens, spec, start, profile,
               max_pool_size, tol, max_iter, threads, int(missing.sum()),
               clusters, nagq, check_nagq, groups,
               None if estimate_accuracy is None
               else accuracy_flags(estimate_accuracy))
    _capi.warn(fit.note, stacklevel=2)
    return fit


def _options(sens: Sequence[float], spec: Sequence[float], start: str,
             profile: bool, tol: float, max_iter: int, threads: int,
             free: Optional[List[int]] = None) -> Any:
    o = _capi.RegressOptions()
    _capi.lib.pairgibbs_regress_options_init(ctypes.byref(o))
    o.sens[:] = list(vector(sens, 2, "sens"))
    o.spec[:] = list(vector(spec, 2, "spec"))
    o.start_from_zero = 1 if start == "zero" else 0
    o.profile = 1 if profile else 0
    o.tol = _real(tol, "tol")
    o.max_iter = integer(max_iter, "max_iter", INT32)
    o.threads = integer(threads, "threads", INT32)
    if free is not None:
        o.estimate_accuracy[:] = free
    return o


def _fit(table: pd.DataFrame, x: Matrix,
         design: Union[_FormulaDesign, _ColumnDesign], sens: Sequence[float],
         spec: Sequence[float], start: str, profile: bool,
         max_pool_size: Optional[int], tol: float, max_iter: int,
         threads: int, dropped: int,
         clusters: Optional[Sequence[str]] = None, nagq: int = 7,
         check_nagq: bool = False,
         groups: Optional[str] = None,
         free: Optional[List[int]] = None) -> RegressionResult:
    o = _options(sens, spec, start, profile, tol, max_iter, threads, free)
    x = np.asfortranarray(x, dtype=np.float64)
    terms = (ctypes.c_char_p * len(design.terms))(
        *(t.encode("utf-8") for t in design.terms))
    s = checked_screening(table, "ignore", max_pool_size)
    out = ctypes.c_void_p()
    if clusters is None:
        _capi.call("pairgibbs_regress", s.value, x.shape[1], _pointer(x),
                   terms, ctypes.byref(o), ctypes.byref(out),
                   made=(out, _capi.lib.pairgibbs_regfit_free))
    else:
        c = _capi.ClusterOptions()
        _capi.lib.pairgibbs_cluster_options_init(ctypes.byref(c))
        c.nagq = integer(nagq, "nagq", INT32)
        c.check_nagq = 1 if check_nagq else 0
        labels = (ctypes.c_char_p * len(clusters))(
            *(k.encode("utf-8") for k in clusters))
        _capi.call("pairgibbs_regress_clustered", s.value, x.shape[1],
                   _pointer(x), terms, labels, ctypes.byref(o),
                   ctypes.byref(c), ctypes.byref(out),
                   made=(out, _capi.lib.pairgibbs_regfit_free))
    try:
        return RegressionResult(out, design, table, dropped, x, groups)
    finally:
        _capi.lib.pairgibbs_regfit_free(out)


def _chi_square_upper_tail(x: float, df: int) -> float:
    """P(X > x) for X chi-square on df degrees of freedom, by the toolkit,
    as the fit's own lr_test and R's anova() compute it."""
    statistic, degrees, p = (np.array([v], dtype=np.float64)
                             for v in (x, df, np.nan))
    _capi.call("pairgibbs_chi_square_upper_tail", 1, _pointer(statistic),
               _pointer(degrees), _pointer(p))
    return float(p[0])


_GIVEN = object()  # an argument not given, where None means something


class RegressionResult:
    """A regression fit, named as statsmodels names a fit. Coefficients are
    labelled "cell:term" (cells 10, 01, 11, each against 00), cell by cell
    with the design's terms in order: ``params``, ``bse`` (standard errors
    from the observed information), ``tvalues`` (z), ``pvalues``
    (two-sided, normal), ``cov_params()`` and ``conf_int(alpha, method)``;
    ``llf`` (the log-likelihood), ``llnull`` (the intercept-only model's,
    the exact estimate's), ``deviance``, ``aic``, ``bic``, ``nobs``,
    ``df_model`` (the coefficients), ``lr_test`` (against the
    intercept-only model) and ``compare_lr_test(other)`` (against a model
    nested in this one); ``fitted`` and ``posterior`` per individual;
    ``predict(exog, se=True)``; ``summary()`` and ``to_dict()`` (the tool's
    --json).

    With ``groups=``, the coefficients are the fixed effects (their SEs
    from the marginal likelihood's information), ``df_model`` counts
    Sigma's three parameters too, and there are: ``sigma`` (a dict: ``sd``
    and ``cor`` with their Wald ``sd_se``, ``cor_se``, profile intervals
    ``sd_ci95_profile``, ``cor_ci95_profile`` and the components on their
    ``boundary``), ``cov_re`` (Sigma as a DataFrame over trait1, trait2),
    ``ranef`` and ``ranef_se`` (each cluster's conditional modes and their
    SEs, a DataFrame indexed by cluster), ``cluster_sizes``,
    ``lr_test_clusters`` (the test of no cluster variation: statistic, p
    from the 50:50 mixture of chi-square(2) and chi-square(3), and
    ``loglik_fixed``), ``nagq`` and ``nclusters``; ``fitted`` and
    ``posterior`` are at each cluster's modes, ``predict()`` of new rows
    at the fixed effects alone. Without clusters these are None.

    ``sens`` and ``spec`` are the accuracies, estimated where ``free``
    names them (with estimate_accuracy=), else as given; ``accuracy`` is a
    DataFrame by accuracy (estimate, se, profile_low, profile_high, free,
    boundary), as estimate()'s Fit has it."""


    def __init__(self, handle: Any, design: Union[_FormulaDesign,
                                                  _ColumnDesign],
                 table: pd.DataFrame, dropped: int, x: Matrix,
                 groups: Optional[str] = None) -> None:
        v = _capi.RegfitValues()
        _capi.lib.pairgibbs_regfit_get(handle, ctypes.byref(v))
        d = 3 * v.terms  # the coefficients
        self.terms: List[str] = list(design.terms)
        self._design = design
        # The fit's own design rows, for the SEs of its fitted values.
        self._x = x
        # The accuracies: estimated where `free` names them, else as given,
        # labelled as estimate()'s Fit labels them.
        a = _capi.RegfitAccuracy()
        _capi.lib.pairgibbs_regfit_accuracy_get(handle, ctypes.byref(a))
        self.sens, self.spec = list(a.sens), list(a.spec)
        self.free = [n for n, f in zip(ACCURACIES, a.free_accuracy) if f]
        self.accuracy = pd.DataFrame(
            {"estimate": list(a.sens) + list(a.spec),
             "se": list(a.sens_se) + list(a.spec_se),
             "profile_low": list(a.sens_ci95_profile[0::2]) +
                            list(a.spec_ci95_profile[0::2]),
             "profile_high": list(a.sens_ci95_profile[1::2]) +
                             list(a.spec_ci95_profile[1::2]),
             "free": [bool(f) for f in a.free_accuracy],
             "boundary": [bool(b) for b in a.accuracy_boundary]},
            index=list(ACCURACIES))
        names = [f"{c}:{t}" for c in CELLS for t in self.terms]
        arrays = [np.empty(d) for _ in range(4)]
        ci, profile = np.empty(2 * d), np.empty(2 * d)
        _capi.lib.pairgibbs_regfit_coefficients(
            handle, *(_pointer(a) for a in arrays), _pointer(ci),
            _pointer(profile))
        self.params, self.bse, self.tvalues, self.pvalues = (
            pd.Series(a, index=names) for a in arrays)
        self._ci = ci.reshape(2, d).T
        self._ci_profile = profile.reshape(2, d).T
        cov = np.empty(d * d)
        _capi.lib.pairgibbs_regfit_covariance(handle, _pointer(cov))
        self._cov = pd.DataFrame(cov.reshape(d, d), index=names,
                                 columns=names)
        self.llf: float = v.loglik
        self.llnull: float = v.loglik_null
        self.deviance: float = v.deviance
        self.aic: float = v.aic
        self.bic: float = v.bic
        self.nobs: int = v.nobs
        self.df_model: int = v.parameters
        self.pools: int = v.pools
        self.dropped = dropped
        self.lr_test: Optional[Dict[str, float]] = (
            {"statistic": v.lr_statistic, "df": v.lr_df, "p": v.lr_p,
             "loglik_null": v.loglik_null} if v.has_lr_test else None)
        self.converged: bool = bool(v.converged)
        self.iterations: int = v.iterations
        n = v.individuals
        rows = {}
        for name in ("fitted", "posterior"):
            values = np.empty(n * 6)
            getattr(_capi.lib, f"pairgibbs_regfit_{name}")(handle,
                                                           _pointer(values))
            rows[name] = pd.DataFrame(values.reshape(6, n).T, columns=_ROWS)
        ids = {"id": table["id"].astype(str).to_numpy(),
               "pool": table["pool"].astype(str).to_numpy()}
        self.fitted = pd.concat([pd.DataFrame(ids), rows["fitted"]], axis=1)
        self.posterior = pd.concat([pd.DataFrame(ids), rows["posterior"]],
                                   axis=1)
        self.groups: Optional[str] = groups
        self._clusters(handle)
        self.table: str = _capi.text("pairgibbs_regfit_table", handle)
        self.note: str = _capi.text("pairgibbs_regfit_note", handle)
        self._json: Dict[str, Any] = json.loads(
            _capi.text("pairgibbs_regfit_json", handle))

    @property
    def json(self) -> Dict[str, Any]:
        """Deprecated: to_dict(), as the other results name it."""
        warnings.warn("RegressionResult.json is deprecated and goes in the "
                      "next release: use to_dict()", FutureWarning,
                      stacklevel=outside_stacklevel())
        return self.to_dict()

    def to_dict(self) -> Dict[str, Any]:
        """The fit with every key of ``pairgibbs regress --json`` but the two
        about the tool's run ("command", "input")."""
        return _copy(self._json)

    def _clusters(self, handle: Any) -> None:
        g = _capi.RegfitSigma()
        _capi.lib.pairgibbs_regfit_sigma_get(handle, ctypes.byref(g))
        self.sigma: Optional[Dict[str, Any]] = None
        self.cov_re: Optional[pd.DataFrame] = None
        self.ranef: Optional[pd.DataFrame] = None
        self.ranef_se: Optional[pd.DataFrame] = None
        self.cluster_sizes: Optional[pd.Series] = None
        self.lr_test_clusters: Optional[Dict[str, float]] = None
        self.nagq: Optional[int] = None
        self.nclusters: Optional[int] = None
        self.loglik_check: Optional[float] = None
        if not g.clustered:
            return
        k = g.nclusters
        traits = ["trait1", "trait2"]
        ci = list(g.sd_ci95_profile)
        self.sigma = {
            "sd": list(g.sd), "cor": g.cor, "sd_se": list(g.sd_se),
            "cor_se": g.cor_se,
            "sd_ci95_profile": [[ci[0], ci[2]], [ci[1], ci[3]]],
            "cor_ci95_profile": list(g.cor_ci95_profile),
            "boundary": [name for name, b in zip(("sd1", "sd2", "cor"),
                                                 g.boundary) if b]}
        cor = 0.0 if np.isnan(g.cor) else g.cor
        sd = np.array(g.sd)
        self.cov_re = pd.DataFrame(np.outer(sd, sd) * np.array(
            [[1, cor], [cor, 1]]), index=traits, columns=traits)
        mode, se = np.empty(2 * k), np.empty(2 * k)
        sizes = (ctypes.c_int64 * k)()
        _capi.lib.pairgibbs_regfit_cluster_effects(handle, _pointer(mode),
                                                   _pointer(se), sizes)
        names = [_capi.lib.pairgibbs_regfit_cluster(handle, c).decode("utf-8")
                 for c in range(k)]
        index = pd.Index(names, name=self.groups)
        self.ranef = pd.DataFrame(mode.reshape(2, k).T, index=index,
                                  columns=traits)
        self.ranef_se = pd.DataFrame(se.reshape(2, k).T, index=index,
                                     columns=traits)
        self.cluster_sizes = pd.Series(list(sizes), index=index)
        self.lr_test_clusters = {"statistic": g.lr_statistic, "p": g.lr_p,
                                 "loglik_fixed": g.loglik_fixed}
        self.nagq, self.nclusters = g.nagq, k
        self.loglik_check = g.loglik_check

    def cov_params(self) -> pd.DataFrame:
        """The coefficients' covariance, the inverse observed information,
        labelled as params."""
        return self._cov

    def conf_int(self, alpha: float = 0.05,
                 method: str = "wald") -> pd.DataFrame:
        """Intervals as a DataFrame (columns lower, upper): Wald at any
        level, or the profile likelihood-ratio ones (method="profile", 95%
        only, from a fit with profile=True)."""
        if method not in ("wald", "profile"):
            raise UsageError("method must be 'wald' or 'profile', not "
                             f"{method!r}")
        level = _level(alpha)
        if method == "profile":
            if level != 0.95 or np.isnan(self._ci_profile).all():
                raise UsageError("profile intervals are 95% only, from a fit "
                                 "with profile=True")
            values = self._ci_profile
        elif level == 0.95:
            values = self._ci
        else:
            from statistics import NormalDist
            q = NormalDist().inv_cdf(1 - alpha / 2)
            values = np.column_stack([self.params - q * self.bse,
                                      self.params + q * self.bse])
        return pd.DataFrame(values, index=self.params.index,
                            columns=["lower", "upper"])

    def compare_lr_test(self, other: RegressionResult
                        ) -> Tuple[float, float, int]:
        """The likelihood-ratio test of `other`, a model nested in this one
        (its terms among this fit's) on the same individuals with the same
        accuracies, against this fit: (statistic, p-value, df_diff) as
        statsmodels gives them, the statistic 2 (llf - other.llf) (0 where
        the two stop a hair apart the wrong way) and the p-value its
        chi-square upper tail on df_diff = the difference in coefficients.
        The fits cannot tell whether one design spans the other; that is
        the caller's to ensure. A fit with groups= against the fit without
        them (df_diff 3, Sigma's parameters) takes its p-value from the
        50:50 mixture of chi-square(2) and chi-square(3), Sigma = 0 lying
        on its boundary."""
        if not isinstance(other, RegressionResult):
            raise UsageError("compare_lr_test compares two RegressionResults"
                             f", not one with {type(other).__name__}")
        if (other.nobs != self.nobs or other.pools != self.pools
                or not other.fitted["id"].equals(self.fitted["id"])):
            raise UsageError(
                "compare_lr_test needs the two fits on the same individuals:"
                f" this fit has {self.nobs} in {self.pools} pools, the other "
                f"{other.nobs} in {other.pools}")
        if (other.sens, other.spec) != (self.sens, self.spec):
            raise UsageError("compare_lr_test needs the two fits with the "
                             "same sens and spec")
        df_diff = self.df_model - other.df_model
        if df_diff <= 0:
            raise UsageError(
                "compare_lr_test(other) tests a model nested in this fit, "
                f"with fewer coefficients: other has {other.df_model}, this "
                f"fit {self.df_model} (call it on the larger model)")
        statistic = max(0.0, 2 * (self.llf - other.llf))
        if self.sigma is not None and other.sigma is None and df_diff == 3:
            # The random intercepts added: Sigma = 0 is on its boundary,
            # and the 50:50 mixture of chi-square(2) and (3) bounds the
            # statistic's tail there, as lr_test_clusters and R's anova().
            p = 0.5 * (_chi_square_upper_tail(statistic, 2)
                       + _chi_square_upper_tail(statistic, 3))
            return statistic, p, df_diff
        return statistic, _chi_square_upper_tail(statistic, df_diff), df_diff

    def summary(self) -> Summary:
        """The tool's coefficient tables per cell and its summary lines as
        text, and the coefficients in `table`."""
        ci = self.conf_int()
        table = pd.DataFrame({"estimate": self.params, "se": self.bse,
                              "z": self.tvalues, "p": self.pvalues,
                              "lower": ci["lower"], "upper": ci["upper"]})
        return Summary(self.table + self.note, table)

    def predict(self, exog: Any = None, type: str = "cell", se: bool = False,
                *, newdata: Any = _GIVEN) -> pd.DataFrame:
        """Fitted cell probabilities p00, p10, p01, p11 (type "cell") or
        trait probabilities p1, p2 ("trait") for the rows of `exog` (the
        covariates, as the fit took them: a DataFrame, a dict of columns or
        a CSV file of them), or of the fit's own individuals when it is
        None. With se=True, also their standard errors by the delta method
        (the gradient of each probability in the coefficients through the
        covariance, cov_params()), in columns se00, se10, se01, se11 or
        se1, se2. newdata= is the deprecated name of exog."""
        if newdata is not _GIVEN:
            warnings.warn("predict(newdata=) is deprecated and goes in the "
                          "next release: predict(exog=), as statsmodels "
                          "names it", FutureWarning,
                          stacklevel=outside_stacklevel())
            if exog is not None:
                raise UsageError("give exog= or newdata=, not both")
            exog = newdata
        columns = {"cell": list(_ROWS[:4]), "trait": list(_ROWS[4:])}
        if type not in columns:
            raise UsageError(f"type must be 'cell' or 'trait', not {type!r}")
        if not isinstance(se, (bool, np.bool_)):
            raise UsageError(f"se must be True or False, not {se!r}")
        if exog is None:
            x = self._x
            full = self.fitted[list(_ROWS)]
        else:
            rows = _new_rows(exog, self._design.levels)
            x = np.asfortranarray(self._design.matrix(rows),
                                  dtype=np.float64)
            out = np.empty(len(rows) * 6)
            beta = np.ascontiguousarray(self.params.to_numpy())
            _capi.call("pairgibbs_regress_cells", len(rows), x.shape[1],
                       _pointer(x), _pointer(beta), _pointer(out))
            full = pd.DataFrame(out.reshape(6, len(rows)).T, columns=_ROWS,
                                index=rows.index)
        frame = full[columns[type]].copy()
        if se:
            errors = self._cells_se(x)
            for name in columns[type]:
                frame["se" + name[1:]] = errors[:, _ROWS.index(name)]
        return frame

    def _cells_se(self, x: Matrix) -> Matrix:
        """The delta-method standard errors of the cells and traits of the
        design rows x (m x 6, as _ROWS), by the toolkit, as R's
        predict(se.fit = TRUE) computes them."""
        x = np.asfortranarray(x, dtype=np.float64)
        m = x.shape[0]
        beta = np.ascontiguousarray(self.params.to_numpy(), dtype=np.float64)
        cov = np.asfortranarray(self._cov.to_numpy(), dtype=np.float64)
        out = np.empty(m * 6)
        _capi.call("pairgibbs_regress_cells_se", m, x.shape[1], _pointer(x),
                   _pointer(beta), _pointer(cov), _pointer(out))
        errors: Matrix = out.reshape(6, m).T
        return errors

    def __repr__(self) -> str:
        return self.table
