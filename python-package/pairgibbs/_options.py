"""Keyword options and model parameters into the C options structure, with
the tool's defaults for whatever is not given; values that C cannot hold
are refused here, what they mean is the toolkit's to judge."""
from __future__ import annotations

import ctypes
import operator
import os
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


def make(call: str, method: str, sens: Any, spec: Any,
         cellp: Optional[Any], options: Mapping[str, Any],
         prior: Optional["Prior"] = None,
         estimate_accuracy: Optional[Any] = None) -> Any:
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
