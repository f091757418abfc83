"""The error table's classes (host/util/errors.h), as Python exceptions: each
is a pairgibbs.Error and the built-in exception a Python caller would catch
for its kind."""
from __future__ import annotations


class Error(Exception):
    """Any error of pairgibbs; the message is the tool's."""

    #: The tool's exit status and the C API's status for this class.
    status = 0


class InputError(Error, ValueError):
    """The data are wrong, or impossible under the model (the tool's exit
    status 1)."""

    status = 1


class UsageError(Error, ValueError):
    """An option or argument is wrong, a model parameter or a prior among
    them (exit status 2)."""

    status = 2


class FileError(Error, OSError):
    """A file cannot be read or written, or the samplers cannot be loaded
    (exit status 3)."""

    status = 3


class OutOfMemoryError(Error, MemoryError):
    """The run does not fit in memory (exit status 4)."""

    status = 4


class InternalError(Error, RuntimeError):
    """A bug in pairgibbs, never the input's fault (exit status 5)."""

    status = 5


BY_STATUS = {c.status: c for c in (InputError, UsageError, FileError,
                                   OutOfMemoryError, InternalError)}
# A call stopped by Ctrl-C (status 6) raises Python's own KeyboardInterrupt,
# which is no Error: code that catches pairgibbs.Error must not swallow it.
