"""Keyword options and model parameters into the C options structure, with
the tool's defaults for whatever is not given."""
import ctypes
import operator
import os

import numpy as np

from . import _capi

METHODS = {"exact": _capi.METHOD_EXACT, "gibbs": _capi.METHOD_GIBBS,
           "bayes": _capi.METHOD_BAYES}
ACCURACIES = ("sens1", "sens2", "spec1", "spec2")

# option: (lowest, highest) for integers, float for reals, os.fsencode for
# paths. ctypes would wrap an integer that does not fit, so ranges are
# checked here; whether a value makes sense is the toolkit's call.
INT32 = (-(2**31), 2**31 - 1)
INT64 = (-(2**63), 2**63 - 1)
UINT64 = (0, 2**64 - 1)
_COMMON = {"chains": INT32, "threads": INT32, "seed": UINT64,
           "sweeps": INT64, "burn": INT64, "libdir": os.fsencode}
# Each call takes the options of its command; the estimate's sweeps,
# burn-in and max_sweeps mean something else than the posterior's and have
# their own fields.
_OPTIONS = {
    "posterior": {**_COMMON, "mcse": float, "max_sweeps": INT64},
    "estimate": {**_COMMON, "max_sweeps": INT64, "max_iter": INT32,
                 "tol": float, "score_sweeps": INT32, "kkt_tol": float},
}
_FIELDS = {"estimate": {"sweeps": "em_sweeps", "burn": "em_burn"},
           "posterior": {"mcse": "mcse_target",
                         "max_sweeps": "posterior_max_sweeps"}}


def vector(values, size, name):
    """A parameter vector of `size` doubles."""
    array = np.asarray(values, dtype=np.float64)
    if array.shape != (size,):
        raise ValueError(f"{name} must hold {size} numbers, not {values!r}")
    return array


def integer(value, name, bounds):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {value!r}") from None
    if not bounds[0] <= value <= bounds[1]:
        raise ValueError(f"{name} = {value} is out of range")
    return value


def _real(value, name):
    if isinstance(value, bool) or not isinstance(value, (int, float,
                                                         np.number)):
        raise TypeError(f"{name} must be a number, not {value!r}")
    return float(value)


def make(call, method, sens, spec, cellp, options, prior=None,
         estimate_accuracy=None):
    """The C options of `call` ("estimate" or "posterior"): the tool's
    defaults, then the given values."""
    if method not in METHODS:
        raise ValueError("method must be 'exact', 'gibbs' or 'bayes', "
                         f"not {method!r}")
    o = _capi.Options()
    _capi.lib.pairgibbs_options_init(ctypes.byref(o))
    o.method = METHODS[method]
    o.sens[:] = vector(sens, 2, "sens")
    o.spec[:] = vector(spec, 2, "spec")
    if cellp is not None:
        o.cellp[:] = vector(cellp, 4, "cellp")
    known = _OPTIONS[call]
    # The Bayesian route's iterations and burn-in have fields of their own.
    fields = ({"sweeps": "bayes_sweeps", "burn": "bayes_burn"}
              if method == "bayes" else _FIELDS[call])
    for name, value in options.items():
        kind = known.get(name)
        if kind is None:
            raise TypeError(f"{call}() has no option {name!r}; its options "
                            "are " + ", ".join(known))
        setattr(o, fields.get(name, name), _value(value, name, kind))
    if estimate_accuracy is not None:
        o.estimate_accuracy[:] = accuracy_flags(estimate_accuracy)
    if prior is not None:
        prior.fill(o)
    return o


def accuracy_flags(names):
    """"all" or names among sens1, sens2, spec1, spec2 into four 0/1."""
    if isinstance(names, str):
        names = ACCURACIES if names == "all" else [names]
    names = list(names)
    unknown = [n for n in names if n not in ACCURACIES]
    if unknown:
        raise ValueError("estimate_accuracy must be 'all' or names among "
                         f"{', '.join(ACCURACIES)}, not {unknown!r}")
    return [int(a in names) for a in ACCURACIES]


class Prior:
    """The priors of method="bayes": cellp ~ Dirichlet(cellp); sens and
    spec a pair each (trait 1, trait 2) of (a, b) for a Beta(a, b) prior
    or None for an accuracy left fixed at the sens/spec given."""

    def __init__(self, cellp=(1, 1, 1, 1), sens=(None, None),
                 spec=(None, None)):
        self.cellp = vector(cellp, 4, "cellp")
        self.sens, self.spec = self._pairs(sens, "sens"), self._pairs(spec,
                                                                      "spec")

    @staticmethod
    def _pairs(value, name):
        value = list(value)
        if len(value) != 2:
            raise ValueError(f"{name} must be a pair: (a, b) or None per trait")
        flat = []
        for ab in value:
            flat.extend([float("nan")] * 2 if ab is None
                        else vector(ab, 2, name).tolist())
        return flat

    def fill(self, o):
        o.cellp_prior[:] = self.cellp
        o.sens_prior[:] = self.sens
        o.spec_prior[:] = self.spec

    def __repr__(self):
        return (f"Prior(cellp={self.cellp.tolist()}, sens={self.sens}, "
                f"spec={self.spec})")


def _value(value, name, kind):
    if kind is float:
        return _real(value, name)
    if kind is os.fsencode:
        return None if value is None else os.fsencode(value)
    return integer(value, name, kind)
