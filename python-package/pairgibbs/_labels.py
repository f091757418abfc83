"""The labels of the cells and the trait prevalences, one vocabulary in
every front end: p00, p10, p01, p11 and prev1, prev2. The labels of 0.3.0
("00" ... "11", "trait1", "trait2") still select, with a FutureWarning,
until the release after 0.4.0."""
from __future__ import annotations

import warnings
from typing import Any, Hashable, List

import pandas as pd

from ._data import outside_stacklevel

CELLS = ["p00", "p10", "p01", "p11"]
PREVALENCES = ["prev1", "prev2"]
OLD = {"00": "p00", "10": "p10", "01": "p01", "11": "p11",
       "trait1": "prev1", "trait2": "prev2"}


def _renamed(key: Any, present: Any, used: List[str]) -> Any:
    """key with each old label that the axes lack replaced by its new one;
    the old labels so replaced are appended to `used`."""
    if isinstance(key, str):
        if key in OLD and key not in present:
            used.append(key)
            return OLD[key]
        return key
    if isinstance(key, tuple):
        return tuple(_renamed(k, present, used) for k in key)
    if isinstance(key, list):
        return [_renamed(k, present, used) for k in key]
    if isinstance(key, slice):
        return slice(_renamed(key.start, present, used),
                     _renamed(key.stop, present, used), key.step)
    return key


def _translate(key: Any, obj: Any) -> Any:
    used: List[str] = []
    axes = set(obj.index)
    if isinstance(obj, pd.DataFrame):
        axes |= set(obj.columns)
    new = _renamed(key, axes, used)
    if used:
        names = ", ".join(f'"{u}" is now "{OLD[u]}"' for u in
                          dict.fromkeys(used))
        warnings.warn(
            f"the labels of 0.3.0 are deprecated and go in the next release: "
            f"{names} (cells p00, p10, p01, p11; prevalences prev1, prev2)",
            FutureWarning, stacklevel=outside_stacklevel())
    return new


class _Indexer:
    """.loc or .at of a labelled object, taking the old labels too."""

    def __init__(self, indexer: Any, obj: Any) -> None:
        self._indexer, self._obj = indexer, obj

    def __getitem__(self, key: Any) -> Any:
        return self._indexer[_translate(key, self._obj)]

    def __setitem__(self, key: Any, value: Any) -> None:
        self._indexer[_translate(key, self._obj)] = value


def _aliased(base: Any) -> Any:
    """base (Series or DataFrame) selecting by the old labels too: [],
    .loc and .at."""
    # pandas has no type information on Debian: mypy sees its classes as Any.
    class Aliased(base):  # type: ignore[misc]
        def __getitem__(self, key: Any) -> Any:
            return super().__getitem__(_translate(key, self))

        @property
        def loc(self) -> Any:
            return _Indexer(super().loc, self)

        @property
        def at(self) -> Any:
            return _Indexer(super().at, self)

    return Aliased


class LabelledSeries(_aliased(pd.Series)):  # type: ignore[misc]
    """A Series labelled by cell or prevalence. What pandas derives from it
    is a plain Series: the old labels select only in the result itself."""

    def __contains__(self, key: Hashable) -> bool:
        return bool(super().__contains__(_translate(key, self)))


class LabelledFrame(_aliased(pd.DataFrame)):  # type: ignore[misc]
    """A DataFrame with rows (and maybe columns) labelled by cell or
    prevalence; as LabelledSeries."""


def series(values: Any, index: List[str], name: str) -> LabelledSeries:
    return LabelledSeries(list(values), index=index, name=name)


def frame(values: Any, index: List[str],
          columns: Any = None) -> LabelledFrame:
    return LabelledFrame(values, index=index, columns=columns)

