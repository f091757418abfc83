"""Planning a screening: the two-stage protocol's exact operating
characteristics by pool size, as `pairgibbs design` gives them, through the
C API's pairgibbs_design_* functions (their structure and signatures live
here, beside their one caller)."""
from __future__ import annotations

import ctypes
import itertools
import json
import math
import os
from typing import (Any, Dict, Iterable, List, Mapping, Optional, Sequence,
                    Tuple, Union)

import numpy as np
import numpy.typing as npt
import pandas as pd

from . import _capi, _options
from ._data import owned
from ._errors import InputError, UsageError
from ._labels import CELLS
from ._regress import RegressionResult
from ._results import BayesFit, Fit

Vector = npt.NDArray[np.float64]


class DesignOptions(ctypes.Structure):
    _fields_ = [
        ("cellp", ctypes.c_double * 4),
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("pool_sizes", ctypes.POINTER(ctypes.c_int32)),
        ("n_pool_sizes", ctypes.c_int64),
        ("pool_cost", ctypes.c_double),
        ("individual_cost", ctypes.c_double),
        ("min_sensitivity", ctypes.c_double),
        ("max_pool_size", ctypes.c_int64),
        ("pooled", _capi.PooledAccuracy),
        ("protocols", ctypes.c_char_p),
        ("max_size", ctypes.c_int32),
    ]


class RiskPoolOptions(ctypes.Structure):
    _fields_ = [
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("pooled", _capi.PooledAccuracy),
        ("max_size", ctypes.c_int32),
        ("pool_cost", ctypes.c_double),
        ("individual_cost", ctypes.c_double),
    ]


COLUMNS = 16  # PAIRGIBBS_DESIGN_COLUMNS
_p, _dbl = ctypes.POINTER, ctypes.POINTER(ctypes.c_double)
_err, _handle = _p(_capi.Error), ctypes.c_void_p
for _name, _restype, _argtypes in (
        ("pairgibbs_design_options_init", None, [_p(DesignOptions)]),
        ("pairgibbs_design_model_from_fit", ctypes.c_int,
         [ctypes.c_char_p, _dbl, _dbl, _dbl, _err]),
        ("pairgibbs_design_run", ctypes.c_int,
         [_p(DesignOptions), _p(_handle), _err]),
        ("pairgibbs_design_check_size", ctypes.c_int,
         [ctypes.c_int64, ctypes.c_int64, ctypes.c_int64, _err]),
        ("pairgibbs_design_size", ctypes.c_int64, [_handle]),
        ("pairgibbs_design_values", None, [_handle, _dbl]),
        ("pairgibbs_design_column_name", ctypes.c_char_p, [ctypes.c_int]),
        ("pairgibbs_design_choice", None, [_handle, _p(ctypes.c_int32)]),
        ("pairgibbs_design_table", ctypes.c_char_p, [_handle]),
        ("pairgibbs_design_free", None, [_handle]),
        ("pairgibbs_design_protocol", ctypes.c_char_p, [_handle,
                                                        ctypes.c_int64]),
        ("pairgibbs_design_configuration", ctypes.c_char_p,
         [_handle, ctypes.c_int64]),
        ("pairgibbs_design_tests", None, [_handle, _dbl, _dbl]),
        ("pairgibbs_design_best", ctypes.c_int64, [_handle, ctypes.c_int32]),
        ("pairgibbs_design_near_best", ctypes.c_int32,
         [_handle, ctypes.c_int64]),
        ("pairgibbs_risk_pool_options_init", None, [_p(RiskPoolOptions)]),
        ("pairgibbs_risk_pools_run", ctypes.c_int,
         [ctypes.c_int64, _dbl, _p(RiskPoolOptions), _p(_handle), _err]),
        ("pairgibbs_risk_pools_individuals", ctypes.c_int64, [_handle]),
        ("pairgibbs_risk_pools_count", ctypes.c_int64, [_handle]),
        ("pairgibbs_risk_pools_assignment", None,
         [_handle, _p(ctypes.c_int64), _p(ctypes.c_int64),
          _p(ctypes.c_int32), _dbl]),
        ("pairgibbs_risk_pools_values", None, [_handle, _dbl, _dbl, _dbl]),
        ("pairgibbs_risk_pools_table", ctypes.c_char_p, [_handle]),
        ("pairgibbs_risk_pools_json", ctypes.c_char_p, [_handle]),
        ("pairgibbs_risk_pools_free", None, [_handle])):
    _fn = getattr(_capi.lib, _name)
    _fn.restype, _fn.argtypes = _restype, _argtypes

NAMES = [_capi.lib.pairgibbs_design_column_name(j).decode("ascii")
         for j in range(COLUMNS)]


def _model(cellp: Any, sens: Optional[Sequence[float]],
           spec: Optional[Sequence[float]]) -> Tuple[Vector, Vector, Vector]:
    """cellp, sens and spec from four numbers, a Fit, a BayesFit (its
    posterior means), or the file of an estimate --json; sens and spec
    given replace a fit's."""
    fit_sens: Any
    fit_spec: Any
    if isinstance(cellp, Fit):
        cellp, fit_sens, fit_spec = (cellp.params.to_numpy(), cellp.sens,
                                     cellp.spec)
    elif isinstance(cellp, BayesFit):
        cellp, fit_sens, fit_spec = (cellp.params[CELLS].to_numpy(),
                                     cellp.sens, cellp.spec)
    elif isinstance(cellp, (str, os.PathLike)):
        values = [np.empty(n) for n in (4, 2, 2)]
        _capi.call("pairgibbs_design_model_from_fit", os.fsencode(cellp),
                   *(v.ctypes.data_as(_dbl) for v in values))
        cellp, fit_sens, fit_spec = values
    elif not _numbers(cellp):
        raise UsageError(
            "design takes four cell probabilities (p00, p10, p01, p11) with "
            "sens= and spec=, a Fit or a BayesFit of estimate(), a "
            "RegressionResult with newdata, or the path of a file of "
            "`pairgibbs estimate --json`; not "
            f"{type(cellp).__name__}")
    elif sens is None or spec is None:
        raise UsageError("sens and spec are required with cell "
                         "probabilities: one number per trait each")
    else:
        fit_sens = fit_spec = None
    return (_options.vector(cellp, 4, "cellp"),
            _options.vector(fit_sens if sens is None else sens, 2, "sens"),
            _options.vector(fit_spec if spec is None else spec, 2, "spec"))


def _numbers(values: Any) -> bool:
    """Whether values are numbers (a list, an array, a Series), as against
    another result or a word."""
    try:
        np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        return False
    return True


def _first_outside(sizes: range, limit: int) -> Optional[int]:
    """The first size of a range outside 1..limit, found by arithmetic, or
    None."""
    start, step, n = sizes.start, sizes.step, len(sizes)
    last = sizes[-1]
    if step > 0:
        if start < 1:
            return start
        if last > limit:
            return sizes[max(0, -(-(limit + 1 - start) // step))]
    else:
        if start > limit:
            return start
        if last < 1:
            return sizes[min(n - 1, (start - 1) // -step + 1)]
    return None


def _pool_sizes(pool_size: Iterable[int],
                max_pool_size: Optional[int]) -> npt.NDArray[np.int32]:
    """The pool sizes as int32, checked before a list of them is built: a
    range by the toolkit from its length and ends (a billion sizes would
    fill the memory first); anything else up to one more than the limit,
    as so many cannot all be distinct and within it."""
    limit = 1000 if max_pool_size is None else max_pool_size
    if isinstance(pool_size, range) and len(pool_size) > 0:
        outside = _first_outside(pool_size, limit)
        probe = outside if outside is not None else max(pool_size[0],
                                                        pool_size[-1])
        _capi.call("pairgibbs_design_check_size", len(pool_size),
                   min(probe, _options.INT64[1]), limit)
        return np.arange(pool_size.start, pool_size.stop, pool_size.step,
                         dtype=np.int32)
    items = itertools.islice(pool_size, limit + 1)
    return np.array([_options.integer(k, "pool_size", _options.INT32)
                     for k in items], dtype=np.int32)


def _choice(raw: Any, level: Optional[float]
            ) -> Tuple[Optional[int], Optional[Dict[str, Any]]]:
    """best_pool_size, and with a level what it asks, None where none."""
    size: List[Optional[int]] = [None if k == 0 else int(k) for k in raw]
    if level is None:
        return size[0], None
    return size[0], {"level": level, "smallest_pool_size": size[1:3],
                     "smallest_pool_size_both": size[3],
                     "best_pool_size": size[4]}


PROTOCOLS = ("two-stage", "hierarchical", "array", "individual")


def design(cellp: Union[Sequence[float], Fit, BayesFit, RegressionResult,
                        str, "os.PathLike[str]"],
           newdata: Any = None, *,
           sens: Optional[Sequence[float]] = None,
           spec: Optional[Sequence[float]] = None,
           pool_size: Iterable[int] = range(1, 31), pool_cost: float = 1.0,
           individual_cost: float = 1.0,
           min_sensitivity: Optional[float] = None,
           max_pool_size: Optional[int] = None,
           protocol: Optional[Union[str, Sequence[str]]] = None,
           max_size: int = 32,
           stage_sens: Optional[Mapping[str, Sequence[float]]] = None,
           stage_spec: Optional[Mapping[str, Sequence[float]]] = None,
           dilution: Optional[Any] = None) -> pd.DataFrame:
    """The exact operating characteristics of the two-stage protocol at
    each pool size, as ``pairgibbs design``: a DataFrame with a row per pool
    size and the columns pool_size, tests_per_individual,
    cost_per_individual, retest_probability, and per trait (1, 2)
    sensitivity, specificity, ppv, npv, false_positives and
    false_negatives (per 10,000 individuals); NaN where a ratio does not
    exist. attrs hold best_pool_size, min_sensitivity (with a level: the
    smallest pool size from which each trait's, and both traits',
    sensitivity stays at or above it, and the cheapest pool size where
    both reach it), the model used and the tool's table.

    `cellp` is four cell probabilities (p00, p10, p01, p11; then sens and
    spec are required), a Fit of estimate(), a BayesFit (the model at its
    posterior means: params' cells, and sens and spec with the free
    accuracies' means), or the path of a file of ``pairgibbs estimate
    --json``; sens and spec given with a fit replace its accuracies. A
    pool of 1 is tested and, when positive, retested.

    pool_size: the pool sizes to evaluate (default 1 to 30); a range is
    checked from its ends and length, memory included, before its sizes
    are listed.
    pool_cost, individual_cost: the cost of a pool test and of an
    individual test (1 each), for cost_per_individual.
    min_sensitivity: a level each trait's sensitivity must reach; the
    smallest pool sizes that keep it are reported in attrs.
    max_pool_size: the largest pool size accepted (1000).
    stage_sens, stage_spec, dilution: the pooled tests' own accuracies, as
    for estimate(); with a dilution table sensitivity falls with the pool
    size, and the cheapest choice by cost alone keeps none of it: give
    min_sensitivity.

    protocol: "all", or a list of "two-stage", "hierarchical", "array" and
    "individual", to compare every configuration of them up to groups of
    max_size, as ``pairgibbs design --protocol``: two-stage pools of 1 to
    max_size, every split (m, s, 1) of a master pool, every r x c array
    with 2 <= r <= c <= max_size, and individual testing. Then a row per
    configuration with the columns protocol, configuration ("16,4,1",
    "10x10", ...), largest_pool, tests_per_individual,
    cost_per_individual, pooled_tests, own_tests, the figures per trait
    and near_best (within 2% of its protocol's best); attrs["best"] the
    row of the cheapest of all (among those reaching min_sensitivity) and
    attrs["best_by_protocol"] those of each protocol (None where none
    qualifies). pool_size and max_pool_size are then not taken.

    Pools formed by risk, as ``pairgibbs design --from-regression``:
    design(fit, newdata) with a RegressionResult and the covariates of
    the individuals to pool (as fit.predict takes them; an "id" column, or
    else the index, names them). Each individual's cells come from the
    fit; the individuals are sorted by their risk of either trait, 1 -
    p00, and cut into consecutive two-stage pools of 1 to max_size that
    minimise the expected cost per individual (the tests, with the
    default costs); a pool of one is one individual test. The result has
    two rows, "risk-based" and "random" (random pools of the best common
    size, the expectation over random partitions of these individuals),
    with the columns pool_size (the largest pool; the common size),
    tests_per_individual, cost_per_individual, pooled_tests, own_tests and
    the figures per trait; attrs["assignment"] the pools (id, pool,
    pool_size, risk, from the lowest risk up), and the table and JSON.
    sens and spec replace the fit's; stage_sens, stage_spec and dilution
    as above."""
    if isinstance(cellp, RegressionResult):
        return _risk_pools(cellp, newdata, sens, spec, max_size, pool_cost,
                           individual_cost, stage_sens, stage_spec, dilution,
                           {"pool_size": pool_size != range(1, 31),
                            "min_sensitivity": min_sensitivity is not None,
                            "max_pool_size": max_pool_size is not None,
                            "protocol": protocol is not None})
    if newdata is not None:
        raise UsageError("newdata goes with a RegressionResult, whose "
                         "individuals' cells it gives: design(fit, newdata)")
    model = _model(cellp, sens, spec)
    if max_pool_size is not None:
        max_pool_size = _options.integer(max_pool_size, "max_pool_size",
                                         (1, _options.INT64[1]))
    o = DesignOptions()
    _capi.lib.pairgibbs_design_options_init(ctypes.byref(o))
    o.cellp[:], o.sens[:], o.spec[:] = model
    protocols: Optional[List[str]] = None
    if protocol is not None:
        if (pool_size != range(1, 31)) or max_pool_size is not None:
            raise UsageError("pool_size and max_pool_size apply to the "
                             "two-stage table; with protocol, max_size sets "
                             "the largest group compared")
        names = [protocol] if isinstance(protocol, str) else list(protocol)
        protocols = list(PROTOCOLS) if names == ["all"] else names
        text = ",".join(str(p) for p in names)
        o.protocols = text.encode("utf-8")
        o.max_size = _options.integer(max_size, "max_size", _options.INT32)
        pool_size = [1]
    sizes = _pool_sizes(pool_size, max_pool_size)
    o.pool_sizes = sizes.ctypes.data_as(_p(ctypes.c_int32))
    o.n_pool_sizes = len(sizes)
    o.pool_cost = _options._real(pool_cost, "pool_cost")
    o.individual_cost = _options._real(individual_cost, "individual_cost")
    if min_sensitivity is not None:
        level = _options._real(min_sensitivity, "min_sensitivity")
        if math.isnan(level):
            raise UsageError("min_sensitivity must be a probability in "
                             "[0, 1], not nan")
        o.min_sensitivity = level
    if max_pool_size is not None:
        o.max_pool_size = max_pool_size
    pooled = _options.pooled(stage_sens, stage_spec, dilution)
    o.pooled = pooled
    out = _handle()
    _capi.call("pairgibbs_design_run", ctypes.byref(o), ctypes.byref(out))
    with owned(out, _capi.lib.pairgibbs_design_free):
        n = _capi.lib.pairgibbs_design_size(out)
        values = np.empty((n, COLUMNS), order="F")
        _capi.lib.pairgibbs_design_values(out, values.ctypes.data_as(_dbl))
        choice = (ctypes.c_int32 * 5)()
        _capi.lib.pairgibbs_design_choice(out, choice)
        table = _capi.text("pairgibbs_design_table", out)
        if protocols is not None:
            return _comparison(out, n, values, protocols, model, table,
                               None if min_sensitivity is None
                               else o.min_sensitivity)
    frame = pd.DataFrame(values, columns=NAMES)
    frame["pool_size"] = frame["pool_size"].astype(np.int64)
    best, asked = _choice(
        choice, None if min_sensitivity is None else o.min_sensitivity)
    frame.attrs.update(best_pool_size=best, min_sensitivity=asked,
                       model=dict(zip(("cellp", "sens", "spec"), model)),
                       table=table)
    return frame


def _comparison(out: Any, n: int, values: npt.NDArray[np.float64],
                protocols: List[str], model: Tuple[Vector, Vector, Vector],
                table: str, level: Optional[float]) -> pd.DataFrame:
    """Every configuration's row, and the best of all and of each."""
    lib = _capi.lib
    pooled, own = np.empty(n), np.empty(n)
    lib.pairgibbs_design_tests(out, pooled.ctypes.data_as(_dbl),
                               own.ctypes.data_as(_dbl))
    figures = pd.DataFrame(values, columns=NAMES)
    frame = pd.DataFrame({
        "protocol": [lib.pairgibbs_design_protocol(out, i).decode("ascii")
                     for i in range(n)],
        "configuration": [
            lib.pairgibbs_design_configuration(out, i).decode("ascii")
            for i in range(n)],
        "largest_pool": figures["pool_size"].astype(np.int64),
        "tests_per_individual": figures["tests_per_individual"],
        "cost_per_individual": figures["cost_per_individual"],
        "pooled_tests": pooled, "own_tests": own})
    for name in NAMES[4:]:
        frame[name] = figures[name]
    frame["near_best"] = [bool(lib.pairgibbs_design_near_best(out, i))
                          for i in range(n)]

    def row(k: int) -> Optional[int]:
        i = lib.pairgibbs_design_best(out, k)
        return None if i < 0 else int(i)

    frame.attrs.update(
        best=row(-1),
        best_by_protocol={p: row(k) for k, p in enumerate(protocols)},
        min_sensitivity=level,
        model=dict(zip(("cellp", "sens", "spec"), model)), table=table)
    return frame


def _ids(newdata: Any, n: int, index: pd.Index) -> List[str]:
    """The individuals' names: an "id" column, else the index (rows of a
    file numbered from 1, as the tool numbers them)."""
    if isinstance(newdata, (str, os.PathLike)):
        ids = pd.read_csv(newdata, dtype=str, keep_default_na=False,
                          usecols=lambda c: c == "id")
        if "id" in ids.columns:
            return list(ids["id"])
        return [str(i + 1) for i in range(n)]
    if isinstance(newdata, pd.DataFrame) and "id" in newdata.columns:
        return [str(v) for v in newdata["id"]]
    if isinstance(newdata, Mapping) and "id" in newdata:
        return [str(v) for v in newdata["id"]]
    return [str(v) for v in index]


def _risk_pools(fit: RegressionResult, newdata: Any,
                sens: Optional[Sequence[float]],
                spec: Optional[Sequence[float]], max_size: int,
                pool_cost: float, individual_cost: float,
                stage_sens: Optional[Mapping[str, Sequence[float]]],
                stage_spec: Optional[Mapping[str, Sequence[float]]],
                dilution: Optional[Any],
                given: Mapping[str, bool]) -> pd.DataFrame:
    """design(fit, newdata): the pools formed by risk and random pools."""
    for name, was in given.items():
        if was:
            raise UsageError(f"{name} does not apply with a regression fit, "
                             "whose pools of 1 to max_size are formed by "
                             "risk")
    if newdata is None:
        raise UsageError("a regression fit needs newdata: the covariates of "
                         "the individuals to pool, design(fit, newdata)")
    columns = getattr(fit._design, "columns", None)
    if columns is not None and isinstance(newdata, (pd.DataFrame, Mapping)):
        missing = [c for c in columns if c not in newdata]
        if missing:
            raise InputError(
                f"newdata lacks the column {missing[0]!r}; the fit's "
                f"covariates are {', '.join(columns)}")
    cells = fit.predict(newdata, type="cell")
    n = len(cells)
    o = RiskPoolOptions()
    _capi.lib.pairgibbs_risk_pool_options_init(ctypes.byref(o))
    o.sens[:] = list(_options.vector(fit.sens if sens is None else sens, 2,
                                     "sens"))
    o.spec[:] = list(_options.vector(fit.spec if spec is None else spec, 2,
                                     "spec"))
    o.max_size = _options.integer(max_size, "max_size", _options.INT32)
    o.pool_cost = _options._real(pool_cost, "pool_cost")
    o.individual_cost = _options._real(individual_cost, "individual_cost")
    pooled = _options.pooled(stage_sens, stage_spec, dilution)
    o.pooled = pooled
    matrix = np.asfortranarray(cells.to_numpy(dtype=np.float64))
    out = _handle()
    _capi.call("pairgibbs_risk_pools_run", n, matrix.ctypes.data_as(_dbl),
               ctypes.byref(o), ctypes.byref(out))
    lib = _capi.lib
    with owned(out, lib.pairgibbs_risk_pools_free):
        values = np.empty((2, COLUMNS), order="F")
        pooled_tests, own = np.empty(2), np.empty(2)
        lib.pairgibbs_risk_pools_values(out, values.ctypes.data_as(_dbl),
                                        pooled_tests.ctypes.data_as(_dbl),
                                        own.ctypes.data_as(_dbl))
        row = np.empty(n, dtype=np.int64)
        pool = np.empty(n, dtype=np.int64)
        size = np.empty(n, dtype=np.int32)
        risk = np.empty(n)
        lib.pairgibbs_risk_pools_assignment(
            out, row.ctypes.data_as(_p(ctypes.c_int64)),
            pool.ctypes.data_as(_p(ctypes.c_int64)),
            size.ctypes.data_as(_p(ctypes.c_int32)),
            risk.ctypes.data_as(_dbl))
        table = _capi.text("pairgibbs_risk_pools_table", out)
        text = _capi.text("pairgibbs_risk_pools_json", out)
    figures = pd.DataFrame(values, columns=NAMES,
                           index=["risk-based", "random"])
    frame = pd.DataFrame({
        "pool_size": figures["pool_size"].astype(np.int64),
        "tests_per_individual": figures["tests_per_individual"],
        "cost_per_individual": figures["cost_per_individual"],
        "pooled_tests": pooled_tests, "own_tests": own},
        index=figures.index)
    for name in NAMES[4:]:
        frame[name] = figures[name]
    ids = _ids(newdata, n, cells.index)
    assignment = pd.DataFrame({
        "id": [ids[i] for i in row],
        "pool": [f"P{k}" for k in pool],
        "pool_size": size.astype(np.int64), "risk": risk})
    frame.attrs.update(assignment=assignment,
                       common_size=int(frame["pool_size"].iloc[1]),
                       model={"sens": np.array(o.sens[:]),
                              "spec": np.array(o.spec[:])},
                       table=table, json=json.loads(text))
    return frame
