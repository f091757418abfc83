"""Screenings in and out: a path, a DataFrame or a dict of columns into a
checked C screening, and a C screening back into a DataFrame."""
import contextlib
import ctypes
import os
from collections.abc import Mapping

import numpy as np
import pandas as pd

from . import _capi
from ._options import INT64, integer

COLUMNS = ("id", "pool", "pooltest1", "pooltest2", "indtest1", "indtest2")
OUTCOMES = COLUMNS[2:]
# Stands for an empty outcome on the way in and out; no outcome the checks
# could accept has this value.
MISSING = -(2**31)
_EXTRA_COLUMNS = {"error": 0, "ignore": 1}


@contextlib.contextmanager
def owned(handle, free):
    """Frees a handle when the block ends, whatever happens in it."""
    try:
        yield handle
    finally:
        free(handle)


@contextlib.contextmanager
def checked_screening(data, extra_columns="error", max_pool_size=None):
    """A checked C screening from `data`, freed when the block ends."""
    handle = _screening(data, extra_columns)
    with owned(handle, _capi.lib.pairgibbs_screening_free):
        limit = 0 if max_pool_size is None else integer(
            max_pool_size, "max_pool_size", INT64)
        _capi.call("pairgibbs_screening_check", handle, limit)
        yield handle


def _screening(data, extra_columns):
    if isinstance(data, (str, os.PathLike)):
        if extra_columns not in _EXTRA_COLUMNS:
            raise ValueError("extra_columns must be 'error' or 'ignore', "
                             f"not {extra_columns!r}")
        out = ctypes.c_void_p()
        _capi.call("pairgibbs_screening_read", os.fsencode(data),
                   _EXTRA_COLUMNS[extra_columns], ctypes.byref(out))
        return out
    if isinstance(data, Mapping):
        data = pd.DataFrame(dict(data))
    if not isinstance(data, pd.DataFrame):
        raise TypeError("data must be a path, a pandas DataFrame or a dict "
                        f"of columns, not {type(data).__name__}")
    return _from_table(data)


def _from_table(table):
    # Other columns are left alone: a table often carries more, and a
    # misspelt name still shows as a missing column.
    for name in COLUMNS:
        if name not in table.columns:
            raise _capi.InputError(f'missing column "{name}"; the columns are '
                                   + ", ".join(COLUMNS))
    n = len(table)
    ids = _strings(table["id"], "id")
    pools = _strings(table["pool"], "pool")
    outcomes = [_outcome_column(table[name], name) for name in OUTCOMES]
    out = ctypes.c_void_p()
    _capi.call("pairgibbs_screening_from_columns", n, ids, pools,
               *(_int32_pointer(o) for o in outcomes), MISSING,
               ctypes.byref(out))
    return out


def _strings(column, name):
    """Ids as C strings; an empty cell becomes an empty id, which the checks
    name. A NUL would cut an id short in C, so it is refused here."""
    encoded = [b"" if _is_empty(v) else str(v).encode("utf-8")
               for v in column.tolist()]
    for i, e in enumerate(encoded):
        if b"\0" in e:
            raise _capi.InputError(f"row {i + 1}: {name} holds a NUL "
                                   "character")
    return (ctypes.c_char_p * len(encoded))(*encoded)


def _is_empty(value):
    return value is None or value is pd.NA or (
        isinstance(value, float) and np.isnan(value))


def _outcome_column(column, name):
    """Outcomes as int32, MISSING where empty. Anything that is not a whole
    number in int32 range is refused here; other integers pass, for the
    checks to name."""
    try:
        values = pd.to_numeric(column.astype(object).where(column.notna()),
                               errors="raise").astype("float64").to_numpy()
    except (ValueError, TypeError):
        bad = next(i for i, v in enumerate(column.tolist())
                   if not _is_empty(v) and not _is_number(v))
        raise _capi.InputError(
            f'row {bad + 1}: {name} must be 0, 1 or empty, not '
            f'"{column.iloc[bad]}"') from None
    empty = np.isnan(values)
    whole = np.where(empty, 0.0, values)
    bad = (whole != np.round(whole)) | (np.abs(whole) >= 2**31)
    if bad.any():
        i = int(np.argmax(bad))
        raise _capi.InputError(
            f"row {i + 1}: {name} must be 0, 1 or empty, not {values[i]:g}")
    return np.where(empty, MISSING, whole).astype(np.int32)


def _is_number(value):
    try:
        float(value)
    except (TypeError, ValueError):
        return False
    return True


def _int32_pointer(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))


def frame(handle, truth=False):
    """The screening's rows in the CSV layout: own outcomes as nullable
    integers, <NA> where the individual was not retested; with `truth`, a
    simulated screening's true cells in a column "cell"."""
    columns = identities(handle)
    n = len(columns["id"])
    outcomes = [np.empty(n, dtype=np.int32) for _ in OUTCOMES]
    _capi.call("pairgibbs_screening_outcomes", handle,
               *(_int32_pointer(o) for o in outcomes), MISSING)
    for name, values in zip(OUTCOMES, outcomes):
        empty = values == MISSING
        columns[name] = (pd.arrays.IntegerArray(values.astype(np.int64), empty)
                         if name.startswith("ind") else values.astype(np.int64))
    if truth:
        cells = np.empty(n, dtype=np.int32)
        _capi.call("pairgibbs_screening_truth", handle, _int32_pointer(cells))
        columns["cell"] = np.array(["00", "10", "01", "11"])[cells]
    return pd.DataFrame(columns)


def identities(handle):
    """The columns id and pool, in row order."""
    lib = _capi.lib
    n = lib.pairgibbs_screening_size(handle)
    return {
        "id": [lib.pairgibbs_screening_id(handle, i).decode("utf-8")
               for i in range(n)],
        "pool": [lib.pairgibbs_screening_pool(handle, i).decode("utf-8")
                 for i in range(n)],
    }
