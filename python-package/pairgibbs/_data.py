"""Screenings in and out: a path, a DataFrame or a dict of columns into a
checked C screening, and a C screening back into a DataFrame. Every fault
of the data is an InputError with the tool's words."""
from __future__ import annotations

import contextlib
import ctypes
import io
import math
import os
import re
import sys
import warnings
from collections.abc import Mapping
from types import FrameType
from typing import Any, Collection, Dict, Iterator, List, Optional

import numpy as np
import numpy.typing as npt
import pandas as pd

from . import _capi
from ._errors import InputError, UsageError
from ._options import INT64, integer

COLUMNS = ("id", "pool", "pooltest1", "pooltest2", "indtest1", "indtest2")
OUTCOMES = COLUMNS[2:]
# Stands for an empty outcome on the way in and out; no outcome the checks
# could accept has this value.
MISSING = -(2**31)
_EXTRA_COLUMNS = {"error": 0, "ignore": 1}


class Handle:
    """A C handle that frees itself when the last reference goes."""

    def __init__(self, value: ctypes.c_void_p, free: Any) -> None:
        self.value, self._free = value, free

    def __del__(self) -> None:
        if self.value:
            self._free(self.value)
            self.value = ctypes.c_void_p()


@contextlib.contextmanager
def owned(handle: ctypes.c_void_p, free: Any) -> Iterator[ctypes.c_void_p]:
    """Frees a handle when the block ends, whatever happens in it."""
    try:
        yield handle
    finally:
        free(handle)


def outside_stacklevel() -> int:
    """The stacklevel of warnings.warn, called where this is, that names
    the caller's line outside the package."""
    frame: Optional[FrameType] = sys._getframe(1)
    level = 1
    while frame is not None and frame.f_globals.get(
            "__name__", "").partition(".")[0] == "pairgibbs":
        frame, level = frame.f_back, level + 1
    return level


def checked_screening(data: Any, extra_columns: str = "error",
                      max_pool_size: Optional[int] = None) -> Handle:
    """A checked C screening from `data`, freed with the last reference."""
    if extra_columns not in _EXTRA_COLUMNS:
        raise UsageError("extra_columns must be 'error' or 'ignore', "
                         f"not {extra_columns!r}")
    limit = 0 if max_pool_size is None else integer(
        max_pool_size, "max_pool_size", INT64)
    handle = Handle(_screening(data, extra_columns),
                    _capi.lib.pairgibbs_screening_free)
    _capi.call("pairgibbs_screening_check", handle.value, limit)
    return handle


def _path(data: Any) -> bytes:
    encoded = os.fsencode(data)
    if b"\0" in encoded:
        raise InputError(f"data: the path {data!r} holds a NUL character")
    return encoded


def _screening(data: Any, extra_columns: str) -> ctypes.c_void_p:
    if isinstance(data, (str, os.PathLike)):
        out = ctypes.c_void_p()
        _capi.call("pairgibbs_screening_read", _path(data),
                   _EXTRA_COLUMNS[extra_columns], ctypes.byref(out))
        return out
    if isinstance(data, Mapping):
        try:
            data = pd.DataFrame(dict(data))
        except (TypeError, ValueError) as e:
            raise InputError(f"data: the columns do not make a table: {e}"
                             ) from None
    if not isinstance(data, pd.DataFrame):
        raise InputError("data must be a path, a pandas DataFrame or a dict "
                         f"of columns, not {type(data).__name__}")
    return _from_table(data)


def layout_of(table: pd.DataFrame) -> str:
    """The layout a table's columns name, as the toolkit finds it: arrays
    by array, row and col, hierarchies by a second pooled stage, individual
    testing by own tests without pools."""
    names = set(table.columns)
    if {"array", "row", "col"} <= names:
        return "array"
    if "pool2" in names:
        return "hierarchical"
    if "pool" not in names and {"id", "indtest1", "indtest2"} <= names:
        return "individual"
    return "two-stage"


def layout_frame(text: str) -> pd.DataFrame:
    """The CSV of another layout as simulate writes it: ids and groups as
    text, each test's outcomes as nullable integers, <NA> where not done."""
    table = pd.read_csv(io.StringIO(text), dtype=str, keep_default_na=False)
    for name in table.columns:
        if name.endswith(("test1", "test2")):
            values = table[name].replace("", None)
            table[name] = pd.array(
                [None if v is None else int(v) for v in values], dtype="Int64")
    return table


def _from_table(table: pd.DataFrame) -> ctypes.c_void_p:
    # Another layout goes to the toolkit's reader as the text of its CSV,
    # its other columns left alone as the two-stage layout's are.
    if layout_of(table) != "two-stage":
        out = ctypes.c_void_p()
        _capi.call("pairgibbs_screening_parse",
                   table.to_csv(index=False, na_rep="").encode("utf-8"),
                   b"data", None, 1, ctypes.byref(out))
        return out
    # Other columns are left alone: a table often carries more, and a
    # misspelt name still shows as a missing column.
    for name in COLUMNS:
        if name not in table.columns:
            raise InputError(f'missing column "{name}"; the columns are '
                             + ", ".join(COLUMNS))
        if (table.columns == name).sum() > 1:
            raise InputError(f'column "{name}" appears twice')
    for name in ("id", "pool"):
        if pd.api.types.is_numeric_dtype(table[name]):
            warnings.warn(
                f"the {name} column is numeric, so ids that differ as text "
                'but not as numbers ("07" and "7") have become one; read '
                "the file with pairgibbs.read() or a path, or with "
                f'pandas.read_csv(dtype={{"{name}": str}}), to keep them as '
                "text", stacklevel=outside_stacklevel())
    n = len(table)
    ids = _strings(table["id"], "id")
    pools = _strings(table["pool"], "pool")
    outcomes = [_outcome_column(table[name], name) for name in OUTCOMES]
    out = ctypes.c_void_p()
    _capi.call("pairgibbs_screening_from_columns", n, ids, pools,
               *(_int32_pointer(o) for o in outcomes), MISSING,
               ctypes.byref(out))
    return out


def _label(value: Any, row: int, name: str) -> bytes:
    """An id as UTF-8. Bytes are refused rather than spelt "b'I1'", and text
    that UTF-8 cannot encode (lone surrogates) rather than mangled; a NUL
    would cut the id short in C."""
    if _is_empty(value):
        return b""
    if isinstance(value, (float, np.floating)) and float(value).is_integer() \
            and abs(float(value)) < 2**53:
        # As the tool and R write a whole number: "7", not "7.0".
        value = int(value)
    if isinstance(value, (bytes, bytearray)):
        raise InputError(f"row {row}: {name} is bytes ({bytes(value)!r}), not"
                         " text; decode it first")
    try:
        encoded = str(value).encode("utf-8")
    except UnicodeEncodeError:
        raise InputError(f"row {row}: {name} is not valid UTF-8 text: "
                         f"{value!r}") from None
    if b"\0" in encoded:
        raise InputError(f"row {row}: {name} holds a NUL character")
    return encoded


def _strings(column: pd.Series, name: str) -> Any:
    """Ids as C strings; an empty cell becomes an empty id, which the checks
    name."""
    encoded = [_label(v, i + 1, name) for i, v in enumerate(column.tolist())]
    return (ctypes.c_char_p * len(encoded))(*encoded)


def _is_empty(value: Any) -> bool:
    return value is None or value is pd.NA or (
        isinstance(value, float) and np.isnan(value))


def _outcome_column(column: pd.Series,
                    name: str) -> npt.NDArray[np.int32]:
    """Outcomes as int32, MISSING where empty. Anything that is not a whole
    number in int32 range is refused here; other integers pass, for the
    checks to name."""
    try:
        values = pd.to_numeric(column.astype(object).where(column.notna()),
                               errors="raise").astype("float64").to_numpy()
    except (ValueError, TypeError):
        row = next(i for i, v in enumerate(column.tolist())
                   if not _is_empty(v) and not _is_number(v))
        raise InputError(
            f'row {row + 1}: {name} must be 0, 1 or empty, not '
            f'"{column.tolist()[row]}"') from None
    empty = np.isnan(values)
    whole: npt.NDArray[np.float64] = np.where(empty, 0.0, values)
    bad = (whole != np.round(whole)) | (np.abs(whole) >= 2**31)
    if bad.any():
        i = int(np.argmax(bad))
        raise InputError(
            f"row {i + 1}: {name} must be 0, 1 or empty, not {values[i]:g}")
    return np.where(empty, MISSING, whole).astype(np.int32)


def _is_number(value: Any) -> bool:
    if isinstance(value, (bytes, bytearray)):
        return False
    try:
        float(value)
    except (TypeError, ValueError):
        return False
    return True


def _int32_pointer(array: npt.NDArray[np.int32]) -> Any:
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))


def frame(handle: Any, truth: bool = False) -> pd.DataFrame:
    """The screening's rows in the CSV layout: own outcomes as nullable
    integers, <NA> where the individual was not retested; with `truth`, a
    simulated screening's true cells in a column "cell" ("s00" ... "s11",
    as the tool's truth file) and each trait's status in stat1, stat2."""
    columns: Dict[str, Any] = identities(handle)
    n = len(columns["id"])
    if _capi.text("pairgibbs_screening_layout", handle) != "two-stage":
        table = layout_frame(_capi.text("pairgibbs_screening_csv", handle))
        return _with_truth(table, handle) if truth else table
    outcomes = [np.empty(n, dtype=np.int32) for _ in OUTCOMES]
    _capi.call("pairgibbs_screening_outcomes", handle,
               *(_int32_pointer(o) for o in outcomes), MISSING)
    for name, values in zip(OUTCOMES, outcomes):
        empty = values == MISSING
        columns[name] = (pd.arrays.IntegerArray(values.astype(np.int64), empty)
                         if name.startswith("ind") else values.astype(np.int64))
    table = pd.DataFrame(columns)
    return _with_truth(table, handle) if truth else table


def _with_truth(table: pd.DataFrame, handle: Any) -> pd.DataFrame:
    """A simulated screening's true cells in a column "cell" ("s00" ...
    "s11", as the tool's truth file) and each trait's status in stat1 and
    stat2."""
    cells = np.empty(len(table), dtype=np.int32)
    _capi.call("pairgibbs_screening_truth", handle, _int32_pointer(cells))
    table["cell"] = np.array(["s00", "s10", "s01", "s11"])[cells]
    table["stat1"] = (cells & 1).astype(np.int64)
    table["stat2"] = (cells >> 1).astype(np.int64)
    return table


def table_from_file(path: Any, max_pool_size: Optional[int] = None,
                    text: Collection[str] = ()) -> pd.DataFrame:
    """A screening file with every column, read and checked by the
    toolkit as the tool reads it: the six as frame() gives them (ids as
    text, so that "07" and "7" stay two), and each other column as numbers
    when every value is a finite number as the tool reads a covariate
    (NaN where missing), else as text (None where missing); the columns
    named in `text` stay text, as factors, whose levels are the file's."""
    limit = 0 if max_pool_size is None else integer(
        max_pool_size, "max_pool_size", INT64)
    out = ctypes.c_void_p()
    _capi.call("pairgibbs_screening_read_all", _path(path), ctypes.byref(out))
    handle = Handle(out, _capi.lib.pairgibbs_screening_free)
    _capi.call("pairgibbs_screening_check", handle.value, limit)
    table = frame(handle.value)
    lib, n = _capi.lib, len(table)
    columns = {}
    for k in range(lib.pairgibbs_screening_extra_count(handle.value)):
        name = lib.pairgibbs_screening_extra_name(handle.value, k)
        name = name.decode("utf-8")
        numbers = np.empty(n)
        first_text = lib.pairgibbs_screening_extra_numbers(
            handle.value, k, numbers.ctypes.data_as(
                ctypes.POINTER(ctypes.c_double)))
        if first_text < 0 and name not in text:
            columns[name] = numbers
            continue
        raw = (lib.pairgibbs_screening_extra_value(handle.value, k, i)
               for i in range(n))
        columns[name] = pd.Series(
            [None if v is None else v.decode("utf-8") for v in raw],
            dtype=object)
    return pd.concat([table, pd.DataFrame(columns)], axis=1)


# A number as the tool reads one: a decimal, maybe signed, maybe with an
# exponent; finite.
_NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def is_number(value: Any) -> bool:
    """Whether a covariate's value is a finite number as the tool reads it:
    a number, or text that spells one."""
    if isinstance(value, (bool, np.bool_)):
        return True
    if isinstance(value, (int, float, np.integer, np.floating)):
        return math.isfinite(value)
    text = str(value)
    return bool(_NUMBER.fullmatch(text)) and math.isfinite(float(text))


def identities(handle: Any) -> Dict[str, List[str]]:
    """The columns id and pool, in row order."""
    lib = _capi.lib
    n = lib.pairgibbs_screening_size(handle)
    return {
        "id": [lib.pairgibbs_screening_id(handle, i).decode("utf-8")
               for i in range(n)],
        "pool": [lib.pairgibbs_screening_pool(handle, i).decode("utf-8")
                 for i in range(n)],
    }
