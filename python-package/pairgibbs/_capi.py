"""The toolkit's C API through ctypes: the library, its structures, every
function's signature, and statuses turned into exceptions."""
from __future__ import annotations

import ctypes
import importlib.metadata
import inspect
import os
import re
import signal
import threading
import warnings
from types import FrameType
from typing import Any, Callable, List, Optional, Sequence, Set, Tuple

from ._errors import BY_STATUS, InternalError

OK = 0
INTERRUPTED = 6  # PAIRGIBBS_ERR_INTERRUPTED
METHOD_EXACT, METHOD_GIBBS, METHOD_BAYES = 0, 1, 2


# The core, compiled into the package when it was installed; the samplers
# sit beside it, where it finds them.
LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "libpairgibbs_capi.so.0")


def _load() -> ctypes.CDLL:
    if not os.path.exists(LIBRARY):
        raise ImportError(
            f"pairgibbs has no compiled core ({LIBRARY} is missing): install "
            "the package with pip (pip install ./python-package, or a wheel "
            "or sdist), which compiles it, rather than importing it from "
            "the source tree")
    try:
        return ctypes.CDLL(LIBRARY)
    except OSError as e:
        raise ImportError(f"cannot load {LIBRARY}: {e}; reinstall "
                          "pairgibbs") from e


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 4096)]


class PooledAccuracy(ctypes.Structure):
    _fields_ = [
        ("n_stages", ctypes.c_int32),
        ("stage_sens", ctypes.POINTER(ctypes.c_double)),
        ("stage_spec", ctypes.POINTER(ctypes.c_double)),
        ("n_dilution", ctypes.c_int64),
        ("dilution_size", ctypes.POINTER(ctypes.c_int64)),
        ("dilution_sens", ctypes.POINTER(ctypes.c_double)),
        ("dilution_spec", ctypes.POINTER(ctypes.c_double)),
    ]


class SimulateOptions(ctypes.Structure):
    _fields_ = [
        ("protocol", ctypes.c_int32),
        ("n", ctypes.c_int64),
        ("pool_size", ctypes.c_int32),
        ("pool_sizes", ctypes.POINTER(ctypes.c_int32)),
        ("n_pool_sizes", ctypes.c_int32),
        ("rows", ctypes.c_int32),
        ("cols", ctypes.c_int32),
        ("cellp", ctypes.c_double * 4),
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("pooled", PooledAccuracy),
        ("seed", ctypes.c_uint64),
    ]


class Options(ctypes.Structure):
    _fields_ = [
        ("method", ctypes.c_int),
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("cellp", ctypes.c_double * 4),
        ("chains", ctypes.c_int32),
        ("threads", ctypes.c_int32),
        ("seed", ctypes.c_uint64),
        ("sweeps", ctypes.c_int64),
        ("burn", ctypes.c_int64),
        ("em_sweeps", ctypes.c_int64),
        ("em_burn", ctypes.c_int64),
        ("max_sweeps", ctypes.c_int64),
        ("max_iter", ctypes.c_int32),
        ("tol", ctypes.c_double),
        ("score_sweeps", ctypes.c_int32),
        ("kkt_tol", ctypes.c_double),
        ("mcse_target", ctypes.c_double),
        ("posterior_max_sweeps", ctypes.c_int64),
        ("libdir", ctypes.c_char_p),
        ("estimate_accuracy", ctypes.c_int32 * 4),
        ("cellp_prior", ctypes.c_double * 4),
        ("sens_prior", ctypes.c_double * 4),
        ("spec_prior", ctypes.c_double * 4),
        ("bayes_sweeps", ctypes.c_int64),
        ("bayes_burn", ctypes.c_int64),
        ("level", ctypes.c_double),
        ("starts", ctypes.c_int32),
        ("pooled", PooledAccuracy),
    ]


class FitValues(ctypes.Structure):
    _fields_ = [
        ("method", ctypes.c_int),
        ("individuals", ctypes.c_int64),
        ("pools", ctypes.c_int64),
        ("estimate", ctypes.c_double * 4),
        ("se", ctypes.c_double * 4),
        ("covariance", ctypes.c_double * 16),
        ("ci95", ctypes.c_double * 8),
        ("ci95_profile", ctypes.c_double * 8),
        ("boundary", ctypes.c_int32 * 4),
        ("prevalence", ctypes.c_double * 2),
        ("prevalence_se", ctypes.c_double * 2),
        ("prevalence_ci95", ctypes.c_double * 4),
        ("prevalence_ci95_profile", ctypes.c_double * 4),
        ("loglik", ctypes.c_double),
        ("kkt_residual", ctypes.c_double),
        ("iterations", ctypes.c_int32),
        ("converged", ctypes.c_int32),
        ("mc_se", ctypes.c_double * 4),
        ("missing_information", ctypes.c_double),
        ("sweeps", ctypes.c_int64),
        ("total_sweeps", ctypes.c_int64),
        ("chains", ctypes.c_int32),
        ("seed", ctypes.c_uint64),
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("free_accuracy", ctypes.c_int32 * 4),
        ("sens_se", ctypes.c_double * 2),
        ("spec_se", ctypes.c_double * 2),
        ("sens_ci95_profile", ctypes.c_double * 4),
        ("spec_ci95_profile", ctypes.c_double * 4),
        ("constraint_active", ctypes.c_int32 * 2),
        ("parameters", ctypes.c_int64),
        ("draws", ctypes.c_int64),
        ("identified", ctypes.c_int32),
        ("df", ctypes.c_int32),
        ("aic", ctypes.c_double),
        ("bic", ctypes.c_double),
        ("starts", ctypes.c_int32),
        ("reached_best", ctypes.c_int32),
        ("other_maxima", ctypes.c_int64),
    ]


class Parameter(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 16),
        ("mean", ctypes.c_double),
        ("sd", ctypes.c_double),
        ("median", ctypes.c_double),
        ("ci95", ctypes.c_double * 2),
        ("mc_se", ctypes.c_double),
        ("ess_bulk", ctypes.c_double),
        ("ess_tail", ctypes.c_double),
        ("rhat", ctypes.c_double),
    ]


class RegressOptions(ctypes.Structure):
    _fields_ = [
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("start_from_zero", ctypes.c_int32),
        ("tol", ctypes.c_double),
        ("max_iter", ctypes.c_int32),
        ("threads", ctypes.c_int32),
        ("profile", ctypes.c_int32),
        ("keep_rows", ctypes.c_int32),
        ("estimate_accuracy", ctypes.c_int32 * 4),
    ]


class RegfitAccuracy(ctypes.Structure):
    _fields_ = [
        ("sens", ctypes.c_double * 2),
        ("spec", ctypes.c_double * 2),
        ("free_accuracy", ctypes.c_int32 * 4),
        ("sens_se", ctypes.c_double * 2),
        ("spec_se", ctypes.c_double * 2),
        ("sens_ci95_profile", ctypes.c_double * 4),
        ("spec_ci95_profile", ctypes.c_double * 4),
        ("accuracy_boundary", ctypes.c_int32 * 4),
        ("constraint_active", ctypes.c_int32 * 2),
    ]


class RegfitValues(ctypes.Structure):
    _fields_ = [
        ("individuals", ctypes.c_int64),
        ("pools", ctypes.c_int64),
        ("nobs", ctypes.c_int64),
        ("terms", ctypes.c_int32),
        ("parameters", ctypes.c_int32),
        ("loglik", ctypes.c_double),
        ("deviance", ctypes.c_double),
        ("aic", ctypes.c_double),
        ("bic", ctypes.c_double),
        ("has_lr_test", ctypes.c_int32),
        ("lr_statistic", ctypes.c_double),
        ("lr_df", ctypes.c_int32),
        ("lr_p", ctypes.c_double),
        ("loglik_null", ctypes.c_double),
        ("converged", ctypes.c_int32),
        ("iterations", ctypes.c_int32),
        ("max_step_se", ctypes.c_double),
        ("has_rows", ctypes.c_int32),
    ]


class ClusterOptions(ctypes.Structure):
    _fields_ = [
        ("nagq", ctypes.c_int32),
        ("check_nagq", ctypes.c_int32),
    ]


class RegfitSigma(ctypes.Structure):
    _fields_ = [
        ("clustered", ctypes.c_int32),
        ("nagq", ctypes.c_int32),
        ("nclusters", ctypes.c_int64),
        ("sd", ctypes.c_double * 2),
        ("sd_se", ctypes.c_double * 2),
        ("cor", ctypes.c_double),
        ("cor_se", ctypes.c_double),
        ("sd_ci95_profile", ctypes.c_double * 4),
        ("cor_ci95_profile", ctypes.c_double * 2),
        ("boundary", ctypes.c_int32 * 3),
        ("loglik_fixed", ctypes.c_double),
        ("lr_statistic", ctypes.c_double),
        ("lr_p", ctypes.c_double),
        ("loglik_check", ctypes.c_double),
    ]


_p = ctypes.POINTER
_handle = ctypes.c_void_p
_str = ctypes.c_char_p
_i32, _i64, _u64 = ctypes.c_int32, ctypes.c_int64, ctypes.c_uint64
_dbl = _p(ctypes.c_double)
_ints = _p(_i32)
_err = _p(Error)
_out = _p(_handle)
_int = ctypes.c_int

# name: (restype, argtypes)
_SIGNATURES = {
    "pairgibbs_version": (_str, []),
    "pairgibbs_screening_from_columns": (
        _int, [_i64, _p(_str), _p(_str), _ints, _ints, _ints, _ints, _i32,
               _out, _err]),
    "pairgibbs_screening_read": (_int, [_str, _int, _out, _err]),
    "pairgibbs_screening_read_all": (_int, [_str, _out, _err]),
    "pairgibbs_screening_extra_count": (_i32, [_handle]),
    "pairgibbs_screening_extra_name": (_str, [_handle, _i32]),
    "pairgibbs_screening_extra_value": (_str, [_handle, _i32, _i64]),
    "pairgibbs_screening_extra_numbers": (_i64, [_handle, _i32, _dbl]),
    "pairgibbs_screening_check": (_int, [_handle, _i64, _err]),
    "pairgibbs_screening_size": (_i64, [_handle]),
    "pairgibbs_screening_id": (_str, [_handle, _i64]),
    "pairgibbs_screening_pool": (_str, [_handle, _i64]),
    "pairgibbs_screening_outcomes": (
        _int, [_handle, _ints, _ints, _ints, _ints, _i32, _err]),
    "pairgibbs_screening_truth": (_int, [_handle, _ints, _err]),
    "pairgibbs_screening_free": (None, [_handle]),
    "pairgibbs_simulate": (
        _int, [_i64, _i32, _dbl, _dbl, _dbl, _u64, _out, _err]),
    "pairgibbs_options_init": (None, [_p(Options)]),
    "pairgibbs_estimate": (_int, [_handle, _p(Options), _out, _err]),
    "pairgibbs_fit_get": (None, [_handle, _p(FitValues)]),
    "pairgibbs_fit_table": (_str, [_handle]),
    "pairgibbs_fit_note": (_str, [_handle]),
    "pairgibbs_fit_json": (_str, [_handle]),
    "pairgibbs_fit_free": (None, [_handle]),
    "pairgibbs_wald_intervals": (_int, [_i64, _dbl, _dbl, ctypes.c_double,
                                        _dbl, _err]),
    "pairgibbs_credible_intervals": (
        _int, [_i64, _i64, _dbl, ctypes.c_double, _i32, _dbl, _err]),
    "pairgibbs_posterior_run": (_int, [_handle, _p(Options), _out, _err]),
    "pairgibbs_posterior_size": (_i64, [_handle]),
    "pairgibbs_posterior_has_mcse": (_int, [_handle]),
    "pairgibbs_posterior_values": (None, [_handle, _dbl, _dbl]),
    "pairgibbs_posterior_cellp": (None, [_handle, _dbl]),
    "pairgibbs_posterior_summary": (_str, [_handle]),
    "pairgibbs_posterior_warning": (_str, [_handle]),
    "pairgibbs_posterior_free": (None, [_handle]),
    "pairgibbs_regress_options_init": (None, [_p(RegressOptions)]),
    "pairgibbs_regress": (
        _int, [_handle, _i32, _dbl, _p(_str), _p(RegressOptions), _out, _err]),
    "pairgibbs_cluster_options_init": (None, [_p(ClusterOptions)]),
    "pairgibbs_regress_clustered": (
        _int, [_handle, _i32, _dbl, _p(_str), _p(_str), _p(RegressOptions),
               _p(ClusterOptions), _out, _err]),
    "pairgibbs_regfit_sigma_get": (None, [_handle, _p(RegfitSigma)]),
    "pairgibbs_regfit_cluster_effects": (None, [_handle, _dbl, _dbl,
                                                _p(_i64)]),
    "pairgibbs_regfit_cluster": (_str, [_handle, _i64]),
    "pairgibbs_regfit_get": (None, [_handle, _p(RegfitValues)]),
    "pairgibbs_regfit_accuracy_get": (None, [_handle, _p(RegfitAccuracy)]),
    "pairgibbs_regfit_term": (_str, [_handle, _i32]),
    "pairgibbs_regfit_coefficients": (
        None, [_handle, _dbl, _dbl, _dbl, _dbl, _dbl, _dbl]),
    "pairgibbs_regfit_covariance": (None, [_handle, _dbl]),
    "pairgibbs_regfit_fitted": (None, [_handle, _dbl]),
    "pairgibbs_regfit_posterior": (None, [_handle, _dbl]),
    "pairgibbs_regress_cells": (_int, [_i64, _i32, _dbl, _dbl, _dbl, _err]),
    "pairgibbs_regress_cells_se": (
        _int, [_i64, _i32, _dbl, _dbl, _dbl, _dbl, _err]),
    "pairgibbs_chi_square_upper_tail": (_int, [_i64, _dbl, _dbl, _dbl, _err]),
    "pairgibbs_regfit_table": (_str, [_handle]),
    "pairgibbs_regfit_note": (_str, [_handle]),
    "pairgibbs_regfit_json": (_str, [_handle]),
    "pairgibbs_regfit_free": (None, [_handle]),
    "pairgibbs_fit_parameter": (_int, [_handle, _i64, _p(Parameter), _err]),
    "pairgibbs_fit_draws": (None, [_handle, _ints, _p(_i64), _dbl]),
    "pairgibbs_posterior_fit": (_handle, [_handle]),
    "pairgibbs_interrupt": (None, []),
    "pairgibbs_interrupt_clear": (None, []),
    "pairgibbs_dilution_read": (_int, [_str, _out, _err]),
    "pairgibbs_dilution_size": (_i64, [_handle]),
    "pairgibbs_dilution_rows": (None, [_handle, _p(_i64), _dbl, _dbl]),
    "pairgibbs_dilution_free": (None, [_handle]),
    "pairgibbs_simulate_options_init": (None, [_p(SimulateOptions)]),
    "pairgibbs_simulate_protocol": (
        _int, [_p(SimulateOptions), _out, _err]),
    "pairgibbs_screening_parse": (_int, [_str, _str, _str, _int, _out, _err]),
    "pairgibbs_screening_layout": (_str, [_handle]),
    "pairgibbs_screening_csv": (_str, [_handle]),
}

# The calls that check for an interrupt between their steps: the main
# thread waits for them on another thread, so that Ctrl-C reaches Python
# while they run.
_INTERRUPTIBLE = {"pairgibbs_estimate", "pairgibbs_posterior_run",
                  "pairgibbs_regress", "pairgibbs_regress_clustered"}

lib = _load()
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _fn = getattr(lib, _name)
    _fn.restype, _fn.argtypes = _restype, _argtypes

_built = importlib.metadata.version("pairgibbs")
if lib.pairgibbs_version().decode("ascii") != _built:
    raise ImportError(
        f"pairgibbs {_built} holds a core of version "
        f"{lib.pairgibbs_version().decode('ascii')} ({LIBRARY}); reinstall it")


# The toolkit's words name the tool's options ("raise --max-pool-size");
# Python's messages name Python's arguments instead (max_pool_size), with
# the value a choice takes (--extra-columns ignore: extra_columns="ignore").
_OPTION = re.compile(r"--([a-z][a-z0-9]*(?:-[a-z0-9]+)*)"
                     r"(?: (error|ignore|exact|gibbs|bayes|intercept|zero)\b)?")
# The tool's options whose Python names are not theirs with "_" for "-".
_RENAMED = {"factor": "factors", "drop-missing": "drop_missing=True",
            "cellp-prior": "Prior(cellp=)", "sens-prior": "Prior(sens=)",
            "spec-prior": "Prior(spec=)"}
_arguments: Set[str] = set()


def _python_arguments() -> Set[str]:
    """The keyword arguments of the package's public functions."""
    if not _arguments:
        import pairgibbs
        for name in pairgibbs.__all__:
            function = getattr(pairgibbs, name)
            if inspect.isfunction(function):
                _arguments.update(inspect.signature(function).parameters)
    return _arguments


def python_words(text: str) -> str:
    """The toolkit's message with each option of the tool that Python has
    named as Python names it; the others (--json), a command quoted in
    backticks (`pairgibbs estimate --json`) and a value quoted from the
    data ("--x", a column's name) as they are."""
    def named(m: re.Match[str]) -> str:
        option, value = m.group(1), m.group(2)
        name = _RENAMED.get(option, option.replace("-", "_"))
        if option not in _RENAMED and name not in _python_arguments():
            return m.group(0)
        return f'{name}="{value}"' if value else name
    parts = re.split(r'(`[^`]*`|"[^"]*")', text)
    return "".join(part if k % 2 else _OPTION.sub(named, part)
                   for k, part in enumerate(parts))


def warn(words: str, stacklevel: int) -> None:
    """Each "warning: " line of the tool's words as a Python warning, in
    Python's words; stacklevel counts from the caller of warn()."""
    for line in words.splitlines():
        if line.startswith("warning: "):
            warnings.warn(python_words(line.removeprefix("warning: ")),
                          stacklevel=stacklevel + 1)


def _interruptible(function: Callable[..., int],
                   args: Sequence[Any]) -> Tuple[int, bool]:
    """function(*args) on a worker thread while the main thread waits.
    Python runs its signal handlers only on the main thread, between
    bytecodes: a call made there directly would hold a Ctrl-C back until it
    returned. Waiting here instead, the handler runs at once and asks the
    call to stop at its next check (pairgibbs_interrupt); the caller then
    raises KeyboardInterrupt. A SIGINT handler the program set itself is
    left in place, and so is a call from another thread, which gets no
    signals."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT)
            is not signal.default_int_handler):
        return function(*args), False
    stopped: List[int] = []
    outcome: List[Tuple[int, Optional[BaseException]]] = []

    def on_interrupt(signum: int, frame: Optional[FrameType]) -> None:
        stopped.append(signum)
        lib.pairgibbs_interrupt()

    def work() -> None:
        # Ctrl-C must reach the main thread, where its handler runs at
        # once: a signal the kernel gave this thread (or the threads the
        # call starts, which inherit the mask) would wait for the call's end.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            outcome.append((function(*args), None))
        except BaseException as e:  # handed to the caller below
            outcome.append((-1, e))

    worker = threading.Thread(target=work, name="pairgibbs", daemon=True)
    previous = signal.signal(signal.SIGINT, on_interrupt)
    try:
        worker.start()
        while worker.is_alive():  # timed waits: the handler runs between
            worker.join(0.05)
    finally:
        signal.signal(signal.SIGINT, previous)
    status, failure = outcome[0]
    if failure is not None:
        raise failure
    return status, bool(stopped)


def call(name: str, *args: Any,
         made: Optional[Tuple[Any, Callable[[Any], None]]] = None) -> None:
    """Calls a status-returning function with an error struct as its last
    argument; raises the error table's exception of a failed status with
    its message, and KeyboardInterrupt for a call stopped by Ctrl-C.
    made: (handle, free) of what the call makes, freed should a Ctrl-C
    come as the call succeeds, when it would have no owner."""
    err = Error()
    function = getattr(lib, name)
    if name in _INTERRUPTIBLE:
        status, stopped = _interruptible(function, (*args, ctypes.byref(err)))
    else:
        status, stopped = int(function(*args, ctypes.byref(err))), False
    if stopped or status == INTERRUPTED:
        # The request has done its work; the next call must not see it.
        lib.pairgibbs_interrupt_clear()
        if status == OK and made is not None:
            made[1](made[0])
        raise KeyboardInterrupt
    if status != OK:
        message = python_words(err.message.decode("utf-8", "replace"))
        raise BY_STATUS.get(status, InternalError)(message)


def text(name: str, handle: Any) -> str:
    """A string the library returns for a handle, decoded."""
    return str(getattr(lib, name)(handle).decode("utf-8"))


def version() -> str:
    return str(lib.pairgibbs_version().decode("ascii"))
