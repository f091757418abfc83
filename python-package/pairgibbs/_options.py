"""Keyword options and model parameters into the C options structure, with
the tool's defaults for whatever is not given; values that C cannot hold
are refused here, what they mean is the toolkit's to judge."""
from __future__ import annotations

import ctypes
import operator
import os
import re
from typing import Any, Dict, List, Mapping, Optional, Sequence

import numpy as np
import numpy.typing as npt

from . import _capi
from ._errors import UsageError

METHODS = {"exact": _capi.METHOD_EXACT, "gibbs": _capi.METHOD_GIBBS,
           "bayes": _capi.METHOD_BAYES}
ACCURACIES = ("sens1", "sens2", "spec1", "spec2")

INT32 = (-(2**31), 2**31 - 1)
INT64 = (-(2**63), 2**63 - 1)
UINT64 = (0, 2**64 - 1)
# option: its kind (integer bounds, float, or a path), as the tool's own;
# sweeps, held in 64 bits, go up to 2^31 - 1 as the tool's do.
_KINDS = {"chains": INT32, "threads": INT32, "seed": UINT64,
          "sweeps": INT32, "burn": INT32, "max_sweeps": INT32,
          "max_iter": INT32, "tol": float, "score_sweeps": INT32,
          "kkt_tol": float, "mcse": float, "starts": INT32,
          "libdir": os.fsencode}
# The options of each call's Gibbs route, refused on the exact route as the
# tool refuses them; and the C fields of those whose meaning differs by
# command (the estimate's sweeps and burn-in are the first E-step's).
GIBBS_ONLY = {
    "estimate": ("chains", "threads", "seed", "sweeps", "burn",
                 "max_sweeps", "max_iter", "tol", "score_sweeps"),
    "posterior": ("chains", "threads", "seed", "sweeps", "burn", "mcse",
                  "max_sweeps"),
}
_FIELDS = {"estimate": {"sweeps": "em_sweeps", "burn": "em_burn"},
           "posterior": {"mcse": "mcse_target",
                         "max_sweeps": "posterior_max_sweeps"}}


def vector(values: Any, size: int, name: str) -> npt.NDArray[np.float64]:
    """A model parameter of `size` doubles; anything else is a usage error,
    as a bad --sens is in the tool."""
    array: Optional[npt.NDArray[np.float64]]
    try:
        array = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        array = None
    if array is None or array.shape != (size,):
        raise UsageError(f"{name} must be {size} numbers, not {values!r}")
    return array


def integer(value: Any, name: str, bounds: Sequence[int]) -> int:
    """A whole number of the C type with these bounds."""
    if isinstance(value, bool):
        raise UsageError(f"{name} must be an integer, not {value!r}")
    try:
        whole = operator.index(value)
    except TypeError:
        raise UsageError(f"{name} must be an integer, not {value!r}") from None
    if whole < bounds[0]:
        raise UsageError(f"{name} must be at least {bounds[0]}, not {whole}")
    if whole > bounds[1]:
        raise UsageError(f"{name} must be at most {bounds[1]}, not {whole}")
    return whole


def _real(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float,
                                                         np.number)):
        raise UsageError(f"{name} must be a number, not {value!r}")
    return float(value)


def path(value: Any, name: str) -> bytes:
    """A file system path as bytes; a NUL would cut it short in C."""
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise UsageError(f"{name} must be a path, not {value!r}") from None
    if b"\0" in encoded:
        raise UsageError(f"{name} holds a NUL character: {value!r}")
    return encoded


def default_seed() -> int:
    """A seed from numpy's generator, fresh entropy each call, as R draws
    one from its own generator."""
    return int(np.random.default_rng().integers(0, 2**64, dtype=np.uint64))


_STAGE = re.compile(r"pool([0-9]+)?")


def pooled(stage_sens: Any = None, stage_spec: Any = None,
           dilution: Any = None) -> Any:
    """The pooled tests' accuracy where it is not sens and spec, as a C
    PooledAccuracy: by stage (a dict of pairs keyed pool, pool2, ...; a
    stage not named takes sens or spec, every stage after the last named
    the last named) or from a dilution table (a DataFrame or dict with
    columns size, sens1, sens2, spec1, spec2, or the path of such a CSV).
    The arrays it points to are kept on it (`keep`)."""
    p = _capi.PooledAccuracy()
    keep: List[Any] = []
    dbl = ctypes.POINTER(ctypes.c_double)

    def by_stage(values: Any, name: str) -> Dict[int, npt.NDArray[np.float64]]:
        if values is None:
            return {}
        if not isinstance(values, Mapping) or not values:
            raise UsageError(f"{name} must be a dict of pairs keyed by "
                             "stage: pool, pool2, ...")
        out = {}
        for key, pair in values.items():
            m = _STAGE.fullmatch(str(key))
            stage = 1 if m and m.group(1) is None else (
                int(m.group(1)) if m else 0)
            if stage < 1 or (m and m.group(1) is not None and stage < 2):
                raise UsageError(f'{name}: unknown stage "{key}"; the stages '
                                 "are pool, pool2, pool3, ...")
            out[stage] = vector(pair, 2, f"{name}[{key!r}]")
        return out

    sens, spec = by_stage(stage_sens, "stage_sens"), by_stage(
        stage_spec, "stage_spec")
    n = max([0, *sens, *spec])
    if n:
        arrays = []
        for named in (sens, spec):
            v = np.full(2 * n, np.nan)
            for stage, pair in named.items():
                v[2 * stage - 2:2 * stage] = pair
            arrays.append(v)
        keep += arrays
        p.n_stages = n
        p.stage_sens, p.stage_spec = (a.ctypes.data_as(dbl) for a in arrays)
    if dilution is not None:
        if isinstance(dilution, (str, os.PathLike)):
            table = ctypes.c_void_p()
            _capi.call("pairgibbs_dilution_read",
                       path(dilution, "dilution"), ctypes.byref(table))
            try:
                rows = _capi.lib.pairgibbs_dilution_size(table)
                size = np.empty(rows, dtype=np.int64)
                dsens, dspec = np.empty(2 * rows), np.empty(2 * rows)
                _capi.lib.pairgibbs_dilution_rows(
                    table, size.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)),
                    dsens.ctypes.data_as(dbl), dspec.ctypes.data_as(dbl))
            finally:
                _capi.lib.pairgibbs_dilution_free(table)
        else:
            columns = ("size", "sens1", "sens2", "spec1", "spec2")
            try:
                get = {c: np.asarray(dilution[c], dtype=np.float64)
                       for c in columns}
            except KeyError as e:
                raise UsageError(f"dilution: missing column {e}; the columns "
                                 f"are {', '.join(columns)}") from None
            except (TypeError, ValueError):
                raise UsageError("dilution: the columns size, sens1, sens2, "
                                 "spec1, spec2 must be numbers") from None
            if not np.all(np.isfinite(get["size"])) or np.any(
                    get["size"] != np.floor(get["size"])):
                raise UsageError("dilution: size must be whole numbers")
            size = get["size"].astype(np.int64)
            dsens = np.column_stack([get["sens1"], get["sens2"]]).ravel()
            dspec = np.column_stack([get["spec1"], get["spec2"]]).ravel()
        keep += [size, dsens, dspec]
        p.n_dilution = len(size)
        p.dilution_size = size.ctypes.data_as(ctypes.POINTER(ctypes.c_int64))
        p.dilution_sens = dsens.ctypes.data_as(dbl)
        p.dilution_spec = dspec.ctypes.data_as(dbl)
    p.keep = keep
    return p


def make(call: str, method: str, sens: Any, spec: Any,
         cellp: Optional[Any], options: Mapping[str, Any],
         prior: Optional["Prior"] = None,
         estimate_accuracy: Optional[Any] = None,
         pooled_accuracy: Optional[Any] = None) -> Any:
    """The C options of `call` ("estimate" or "posterior"): the tool's
    defaults, then the options given (None: not given). A chain run without
    a seed gets one drawn here; the caller reads it back from o.seed."""
    if method not in METHODS:
        raise UsageError("method must be 'exact', 'gibbs' or 'bayes', "
                         f"not {method!r}")
    given: Dict[str, Any] = {k: v for k, v in options.items()
                             if v is not None}
    if method == "exact":
        for name in GIBBS_ONLY[call]:
            if name in given:
                raise UsageError(f"{name} applies to method='gibbs' only; "
                                 "the exact route has no chains")
    elif "seed" not in given:
        given["seed"] = default_seed()
    # As the tool's --starts: the joint MLE's alone.
    if "starts" in given and (method != "exact" or not estimate_accuracy):
        raise UsageError("starts applies to the joint MLE: method='exact' "
                         "with estimate_accuracy")
    o = _capi.Options()
    _capi.lib.pairgibbs_options_init(ctypes.byref(o))
    o.method = METHODS[method]
    o.sens[:] = vector(sens, 2, "sens")
    o.spec[:] = vector(spec, 2, "spec")
    if cellp is not None:
        o.cellp[:] = vector(cellp, 4, "cellp")
    # The Bayesian route's iterations and burn-in have fields of their own.
    fields = ({"sweeps": "bayes_sweeps", "burn": "bayes_burn"}
              if method == "bayes" else _FIELDS[call])
    for name, value in given.items():
        kind = _KINDS[name]
        setattr(o, fields.get(name, name), _value(value, name, kind))
    if estimate_accuracy is not None:
        o.estimate_accuracy[:] = accuracy_flags(estimate_accuracy)
    if pooled_accuracy is not None:
        o.pooled = pooled_accuracy
        o.keep = pooled_accuracy.keep  # the arrays it points to
    if prior is not None:
        if not isinstance(prior, Prior):
            raise UsageError(f"prior must be a pairgibbs.Prior, not "
                             f"{type(prior).__name__}")
        prior.fill(o)
    return o


def accuracy_flags(names: Any) -> List[int]:
    """"all" or names among sens1, sens2, spec1, spec2 into four 0/1."""
    if isinstance(names, str):
        names = ACCURACIES if names == "all" else [names]
    names = list(names)
    unknown = [n for n in names if n not in ACCURACIES]
    if unknown:
        raise UsageError("estimate_accuracy must be 'all' or names among "
                         f"{', '.join(ACCURACIES)}, not {unknown!r}")
    return [int(a in names) for a in ACCURACIES]


class Prior:
    """The priors of method="bayes": cellp ~ Dirichlet(cellp); sens and
    spec a pair each (trait 1, trait 2) of (a, b) for a Beta(a, b) prior
    or None for an accuracy left fixed at the sens/spec given."""

    def __init__(self, cellp: Sequence[float] = (1, 1, 1, 1),
                 sens: Sequence[Any] = (None, None),
                 spec: Sequence[Any] = (None, None)) -> None:
        self.cellp = vector(cellp, 4, "cellp")
        self.sens = self._pairs(sens, "sens")
        self.spec = self._pairs(spec, "spec")

    @staticmethod
    def _pairs(value: Any, name: str) -> List[float]:
        value = list(value)
        if len(value) != 2:
            raise UsageError(f"{name} must be a pair: (a, b) or None per "
                             "trait")
        flat: List[float] = []
        for ab in value:
            flat.extend([float("nan")] * 2 if ab is None
                        else vector(ab, 2, name).tolist())
        return flat

    def fill(self, o: Any) -> None:
        o.cellp_prior[:] = self.cellp
        o.sens_prior[:] = self.sens
        o.spec_prior[:] = self.spec

    def __repr__(self) -> str:
        return (f"Prior(cellp={self.cellp.tolist()}, sens={self.sens}, "
                f"spec={self.spec})")


def _value(value: Any, name: str, kind: Any) -> Any:
    if kind is float:
        return _real(value, name)
    if kind is os.fsencode:
        return path(value, name)
    return integer(value, name, kind)
