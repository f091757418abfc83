"""Regression of the status pair on covariates: the design matrix from
column names (numbers as they are, categories as treatment contrasts, as
the tool codes them) or a patsy formula, the fit through the C API, and
its results with labelled coefficients."""
import ctypes
import json
import os

import numpy as np
import pandas as pd

from . import _capi
from ._data import checked_screening
from ._errors import InputError, UsageError
from ._options import INT32, _real, integer, vector
from ._results import Summary

CELLS = ("10", "01", "11")
_ROWS = ("p00", "p10", "p01", "p11", "p1", "p2")
_DOUBLE = ctypes.POINTER(ctypes.c_double)


def _pointer(array):
    return array.ctypes.data_as(_DOUBLE)


def _levels(values):
    """A category's levels: as numbers when every one is a number, else as
    text, the first being the reference (the tool's --factor order)."""
    if isinstance(values.dtype, pd.CategoricalDtype):
        return [str(c) for c in values.cat.categories if (values == c).any()]
    levels = sorted({str(v) for v in values})
    try:
        return sorted(levels, key=lambda v: (float(v), v))
    except ValueError:
        return levels


class _ColumnDesign:
    """The intercept, then each covariate: numbers as they are, categories
    as a column "name=level" per level after the first."""

    def __init__(self, table, factors):
        self.columns = list(table.columns)
        self.levels = {}
        for name in self.columns:
            column = table[name]
            if name in factors or not (pd.api.types.is_numeric_dtype(column)
                                       or pd.api.types.is_bool_dtype(column)):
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

    def matrix(self, table):
        """The design of `table`'s rows; NaN where a value is missing."""
        parts = [np.ones(len(table))]
        for name in self.columns:
            column = table[name]
            if name not in self.levels:
                parts.append(pd.to_numeric(column).astype("float64")
                             .to_numpy())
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

    def __init__(self, formula, table):
        try:
            import patsy
        except ImportError:
            raise ImportError("formula= needs patsy (Debian: python3-patsy); "
                              "give covariates= column names instead") from None
        self._patsy = patsy
        full = patsy.dmatrix(formula, table, NA_action="drop",
                             return_type="dataframe")
        self.info = full.design_info
        self.terms = list(full.columns)
        self._rows = full

    def matrix(self, table):
        if table is None:
            return self._rows
        return np.asarray(self._patsy.build_design_matrices(
            [self.info], table, NA_action="raise")[0])


def _table(data):
    if isinstance(data, (str, os.PathLike)):
        # round_trip: decimals parsed correctly rounded, as the tool parses
        # them, so that a file gives the tool's doubles.
        return pd.read_csv(data, keep_default_na=False, na_values=["", "NA"],
                           float_precision="round_trip")
    if isinstance(data, pd.DataFrame):
        return data.reset_index(drop=True)
    return pd.DataFrame(dict(data))


def _complete_pools(table, missing, drop_missing, column_of):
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


def regress(data, *, sens, spec, covariates=None, formula=None, factors=(),
            start="intercept", profile=False, drop_missing=False, threads=0,
            max_iter=100, tol=1e-10, max_pool_size=None):
    """Exact maximum-likelihood regression of the status pair on covariates:
    a baseline-category logit with cell 00 as the reference,
    log(p_c / p_00) = x' beta_c for c = 10, 01, 11, on the pooled
    screening's exact likelihood, as `pairgibbs regress` fits it.

    `data` holds the screening's columns (a path, a DataFrame or a dict).
    The design is the intercept and `covariates` (column names of `data`,
    or a DataFrame with a row per individual): numeric columns enter as they
    are, others (and those named in `factors`) as treatment contrasts
    against their first level, named "name=level". Or `formula`, a patsy
    formula such as "age + C(sex)" over `data`'s columns. A missing value is
    an InputError naming its row unless `drop_missing`, which leaves out the
    pools of such individuals. sens and spec are the known accuracies (two
    each). start is "intercept" (Newton's method from the intercept-only
    fit, the exact estimate) or "zero"; profile adds profile
    likelihood-ratio intervals; threads (0: every core; the result does not
    depend on it), max_iter and tol (converged when no Newton step exceeds
    tol standard errors) as the tool's --threads, --max-iter and --tol;
    max_pool_size as its --max-pool-size. Data without a finite maximum
    (separation, a singular information, collinear covariates) raise
    InputError saying why."""
    if start not in ("intercept", "zero"):
        raise UsageError(f"start must be 'intercept' or 'zero', not {start!r}")
    table = _table(data)
    if formula is not None and covariates is not None:
        raise UsageError("give covariates= or formula=, not both")
    if formula is not None:
        design = _FormulaDesign(formula, table)
        rows = design.matrix(None)
        missing = ~table.index.isin(rows.index)
        keep = _complete_pools(
            table, missing, drop_missing,
            lambda i: next((c for c in table.columns
                            if pd.isna(table[c].iloc[i]) and c in formula),
                           "of the formula"))
        x = rows.to_numpy(dtype="float64")
    else:
        if covariates is None:
            covariates = pd.DataFrame(index=table.index)
        elif not isinstance(covariates, pd.DataFrame):
            covariates = table[list(covariates)]
        covariates = covariates.reset_index(drop=True)
        if len(covariates) != len(table):
            raise UsageError("covariates must have a row per individual")
        unknown = set(factors) - set(covariates.columns)
        if unknown:
            raise UsageError("factors must name covariates, not "
                             + ", ".join(sorted(unknown)))
        design = _ColumnDesign(covariates, set(factors))
        full = design.matrix(covariates)
        missing = np.isnan(full).any(axis=1)
        keep = _complete_pools(
            table, missing, drop_missing,
            lambda i: covariates.columns[covariates.iloc[i].isna()][0])
        x = full[keep]
    return _fit(table[keep], x, design, sens, spec, start, profile,
                max_pool_size, tol, max_iter, threads, int(missing.sum()))


def _options(sens, spec, start, profile, tol, max_iter, threads):
    o = _capi.RegressOptions()
    _capi.lib.pairgibbs_regress_options_init(ctypes.byref(o))
    o.sens[:] = list(vector(sens, 2, "sens"))
    o.spec[:] = list(vector(spec, 2, "spec"))
    o.start_from_zero = 1 if start == "zero" else 0
    o.profile = 1 if profile else 0
    o.tol = _real(tol, "tol")
    o.max_iter = integer(max_iter, "max_iter", INT32)
    o.threads = integer(threads, "threads", INT32)
    return o


def _fit(table, x, design, sens, spec, start, profile, max_pool_size, tol,
         max_iter, threads, dropped):
    o = _options(sens, spec, start, profile, tol, max_iter, threads)
    x = np.asfortranarray(x, dtype=np.float64)
    terms = (ctypes.c_char_p * len(design.terms))(
        *(t.encode("utf-8") for t in design.terms))
    s = checked_screening(table, "ignore", max_pool_size)
    out = ctypes.c_void_p()
    _capi.call("pairgibbs_regress", s.value, x.shape[1], _pointer(x), terms,
               ctypes.byref(o), ctypes.byref(out),
               made=(out, _capi.lib.pairgibbs_regfit_free))
    try:
        return RegressionResult(out, design, table, dropped)
    finally:
        _capi.lib.pairgibbs_regfit_free(out)


class RegressionResult:
    """A regression fit. Coefficients are labelled "cell:term" (cells 10,
    01, 11, each against 00), cell by cell with the design's terms in
    order: ``params``, ``bse`` (standard errors from the observed
    information), ``tvalues`` (z), ``pvalues`` (two-sided, normal), and
    ``cov_params()``, ``conf_int()``; ``llf``, ``deviance``, ``aic``,
    ``bic``, ``nobs``, ``lr_test`` (against the intercept-only model);
    ``fitted`` and ``posterior`` per individual; ``summary()`` and
    ``predict()``."""

    def __init__(self, handle, design, table, dropped):
        v = _capi.RegfitValues()
        _capi.lib.pairgibbs_regfit_get(handle, ctypes.byref(v))
        d = v.parameters
        self.terms = list(design.terms)
        self._design = design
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
        self.llf, self.deviance = v.loglik, v.deviance
        self.aic, self.bic = v.aic, v.bic
        self.nobs, self.df_model = v.nobs, d
        self.pools = v.pools
        self.dropped = dropped
        self.lr_test = ({"statistic": v.lr_statistic, "df": v.lr_df,
                         "p": v.lr_p, "loglik_null": v.loglik_null}
                        if v.has_lr_test else None)
        self.converged, self.iterations = bool(v.converged), v.iterations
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
        self.table = _capi.text("pairgibbs_regfit_table", handle)
        self.note = _capi.text("pairgibbs_regfit_note", handle)
        self.json = json.loads(_capi.text("pairgibbs_regfit_json", handle))

    def cov_params(self):
        return self._cov

    def conf_int(self, alpha=0.05, method="wald"):
        """Intervals as a DataFrame (columns lower, upper): Wald at any
        level, or the profile likelihood-ratio ones (method="profile", 95%
        only, from a fit with profile=True)."""
        if method not in ("wald", "profile"):
            raise UsageError("method must be 'wald' or 'profile', not "
                             f"{method!r}")
        if method == "profile":
            if not np.isclose(alpha, 0.05) or np.isnan(self._ci_profile).all():
                raise UsageError("profile intervals are 95% only, from a fit "
                                 "with profile=True")
            values = self._ci_profile
        elif np.isclose(alpha, 0.05):
            values = self._ci
        else:
            from statistics import NormalDist
            q = NormalDist().inv_cdf(1 - alpha / 2)
            values = np.column_stack([self.params - q * self.bse,
                                      self.params + q * self.bse])
        return pd.DataFrame(values, index=self.params.index,
                            columns=["lower", "upper"])

    def summary(self):
        """The tool's coefficient tables per cell and its summary lines as
        text, and the coefficients in `table`."""
        ci = self.conf_int()
        table = pd.DataFrame({"estimate": self.params, "se": self.bse,
                              "z": self.tvalues, "p": self.pvalues,
                              "lower": ci["lower"], "upper": ci["upper"]})
        return Summary(self.table + self.note, table)

    def predict(self, newdata=None, type="cell"):
        """Fitted cell probabilities p00, p10, p01, p11 (type "cell") or
        trait probabilities p1, p2 ("trait") for the rows of `newdata`
        (the covariates, as the fit took them), or of the fit's own
        individuals when it is None."""
        columns = {"cell": list(_ROWS[:4]), "trait": list(_ROWS[4:])}
        if type not in columns:
            raise UsageError(f"type must be 'cell' or 'trait', not {type!r}")
        if newdata is None:
            return self.fitted[columns[type]]
        newdata = _table(newdata)
        x = np.asfortranarray(self._design.matrix(newdata), dtype=np.float64)
        out = np.empty(len(newdata) * 6)
        beta = np.ascontiguousarray(self.params.to_numpy())
        _capi.call("pairgibbs_regress_cells", len(newdata), x.shape[1],
                   _pointer(x), _pointer(beta), _pointer(out))
        frame = pd.DataFrame(out.reshape(6, len(newdata)).T, columns=_ROWS,
                             index=newdata.index)
        return frame[columns[type]]

    def __repr__(self):
        return self.table
