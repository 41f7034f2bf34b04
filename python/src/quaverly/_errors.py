"""The exceptions and the warning of the quaverly package."""

from __future__ import annotations

import errno as _errno
import os as _os

__all__ = [
    "Error",
    "ArgumentError",
    "OutOfMemoryError",
    "IOError",
    "FileNotFoundError",
    "PermissionError",
    "IsADirectoryError",
    "NoAudioError",
    "UnsupportedError",
    "NotSeekableError",
    "RangeError",
    "BadIndexError",
    "StateError",
    "BufferTooSmallError",
    "InternalError",
    "DecodeWarning",
]

_builtin_file_not_found = FileNotFoundError
_builtin_permission = PermissionError
_builtin_is_a_directory = IsADirectoryError


class Error(Exception):
    """A failure the library reported. ``status`` is its quaverly_status code."""

    status: int = 0

    def __init__(self, *args: object) -> None:
        super().__init__(*args)


class ArgumentError(Error, ValueError):
    """A bad argument (QUAVERLY_ERROR_ARGUMENT)."""

    status = -1


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory (QUAVERLY_ERROR_MEMORY)."""

    status = -2


class IOError(Error, OSError):  # noqa: A001 - the package's own, beside the built-in one
    """The file or a file object failed to open, read or seek (QUAVERLY_ERROR_IO).

    A failure raised by a file object's own method is the ``__cause__``."""

    status = -3


class FileNotFoundError(IOError, _builtin_file_not_found):  # noqa: A001
    """The path names no file."""


class PermissionError(IOError, _builtin_permission):  # noqa: A001
    """The file may not be read."""


class IsADirectoryError(IOError, _builtin_is_a_directory):  # noqa: A001
    """The path names a directory."""


class NoAudioError(Error):
    """No MPEG audio frames in the stream (QUAVERLY_ERROR_NO_AUDIO)."""

    status = -4


class UnsupportedError(Error):
    """Only frames the decoder cannot decode (QUAVERLY_ERROR_UNSUPPORTED)."""

    status = -5


class NotSeekableError(Error):
    """The source cannot seek (QUAVERLY_ERROR_NOT_SEEKABLE)."""

    status = -6


class RangeError(Error, ValueError):
    """A position past the end of the stream (QUAVERLY_ERROR_RANGE)."""

    status = -7


class BadIndexError(Error, ValueError):
    """A saved index that is damaged or not this stream's (QUAVERLY_ERROR_INDEX)."""

    status = -8


class StateError(Error):
    """Not possible now (QUAVERLY_ERROR_STATE)."""

    status = -9


class BufferTooSmallError(Error):
    """A buffer too small (QUAVERLY_ERROR_BUFFER)."""

    status = -10


class InternalError(Error):
    """A fault inside the library (QUAVERLY_ERROR_INTERNAL): the reader may only be closed."""

    status = -11


class DecodeWarning(UserWarning):
    """A kind of problem in a damaged stream, which decoded all the same.

    ``kind`` is the library's identifier (e.g. ``"garbage_skipped"``),
    ``description`` its phrase and ``count`` how often it occurred."""

    def __init__(self, message: str, kind: str = "", description: str = "", count: int = 0) -> None:
        super().__init__(message)
        self.kind = kind
        self.description = description
        self.count = count


_by_status = {cls.status: cls for cls in (
    ArgumentError, OutOfMemoryError, IOError, NoAudioError, UnsupportedError, NotSeekableError,
    RangeError, BadIndexError, StateError, BufferTooSmallError, InternalError)}

_by_errno = {
    _errno.ENOENT: FileNotFoundError,
    _errno.ENOTDIR: FileNotFoundError,
    _errno.EACCES: PermissionError,
    _errno.EPERM: PermissionError,
    _errno.EISDIR: IsADirectoryError,
}


def _make(status: int, message: str, filename: object, error_number: int) -> Error:
    """The exception for a failed status (called by the extension module)."""
    cls = _by_status.get(status, Error)
    if cls is IOError and filename is not None:
        cls = _by_errno.get(error_number, IOError)
        if error_number:
            return cls(error_number, f"{message} ({_os.strerror(error_number)})", filename)
        error = cls(f"{message}: {filename!r}")
        error.filename = filename
        return error
    text = f"{message}: {filename!r}" if filename is not None else message
    error = cls(text)
    if cls is Error:
        error.status = status
    return error
