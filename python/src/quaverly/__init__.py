"""Quaverly: MPEG audio (Layer I, II and III) into numpy arrays.

>>> samples, rate = quaverly.decode("song.mp3")            # float32, (frames, channels)
>>> quaverly.info("song.mp3").duration
>>> with quaverly.Reader("song.mp3", dtype="int16") as reader:
...     reader.seek(44100)
...     block = reader.read(4096)

A source is a path (str or os.PathLike), bytes-like data (bytes, bytearray,
memoryview) or a binary file object with ``read`` (or ``readinto``); one that
also has ``seek`` and ``tell`` allows random access, from the position it was
at when given. Decoding runs without the GIL, so threads decode in parallel.

Positions and lengths count sample frames (one sample of every channel),
after gapless trimming when it is on. A damaged stream decodes: each kind of
problem is reported once, with its count, as a :class:`DecodeWarning`.
"""

from __future__ import annotations

import dataclasses
import os
import warnings
from typing import IO, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _quaverly
from ._errors import (
    ArgumentError,
    BadIndexError,
    BufferTooSmallError,
    DecodeWarning,
    Error,
    FileNotFoundError,
    InternalError,
    IOError,
    IsADirectoryError,
    NoAudioError,
    NotSeekableError,
    OutOfMemoryError,
    PermissionError,
    RangeError,
    StateError,
    UnsupportedError,
)

__all__ = [
    "decode", "info", "Reader", "Info", "Tag", "Segment", "library_version",
    "Error", "ArgumentError", "OutOfMemoryError", "IOError", "FileNotFoundError", "PermissionError",
    "IsADirectoryError", "NoAudioError", "UnsupportedError", "NotSeekableError", "RangeError",
    "BadIndexError", "StateError", "BufferTooSmallError", "InternalError", "DecodeWarning",
]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]

_FORMATS = {np.dtype(np.float32): _quaverly.F32, np.dtype(np.int16): _quaverly.S16}


def library_version() -> str:
    """The C library's version, e.g. ``"0.2.0"``."""
    return _quaverly.version()


def _format(dtype: object) -> int:
    try:
        return _FORMATS[np.dtype(dtype)]
    except (KeyError, TypeError):
        raise ValueError(f"dtype must be float32 or int16, not {dtype!r}") from None


def _warn(diagnostics: List[Tuple[str, str, int]], stacklevel: int) -> None:
    for kind, description, count in diagnostics:
        times = "once" if count == 1 else f"{count} times"
        warnings.warn(DecodeWarning(f"{description} ({kind}): {times}", kind, description, count),
                      stacklevel=stacklevel + 1)


def decode(source: Source, *, dtype: object = "float32", start: int = 0, length: Optional[int] = None,
           gapless: bool = True) -> Tuple[np.ndarray, int]:
    """Decodes a stream: returns ``(samples, sample_rate)``.

    ``samples`` is a C-contiguous array of shape (frames, channels), float32
    (1.0 full scale, not clipped) or int16. ``start`` and ``length`` select
    frames exactly, as a slice of the whole decode would; ``length`` None
    reads to the end (fewer frames come back when the stream ends first).
    A start other than 0 needs a seekable source. ``gapless`` removes the
    encoder delay and padding and the decoder's delay."""
    if start < 0:
        raise ValueError("start must not be negative")
    samples, rate, diagnostics = _quaverly.decode(source, _format(dtype), start, length, gapless)
    _warn(diagnostics, 2)
    return samples, rate


@dataclasses.dataclass(frozen=True)
class Tag:
    """A tag of the stream: ``kind`` "id3v2", "id3v1" or "apev2"; where it stands and its size in bytes."""

    kind: str
    offset: int
    size: int
    damaged: bool


@dataclasses.dataclass(frozen=True)
class Segment:
    """A run of frames trimmed as one file (files joined end to end, or a change of format)."""

    offset: int
    frames: int
    start: int
    length: int
    sample_rate: int
    channels: int
    delay: int
    padding: int


_TAG_KINDS = ("id3v2", "id3v1", "apev2")
_GAPLESS_SOURCES = ("none", "lame", "itunes")
_MODES = ("stereo", "joint stereo", "dual channel", "single channel")


@dataclasses.dataclass(frozen=True)
class Info:
    """What a stream is: format, exact length, bit rate, tags and gapless trimming."""

    sample_rate: int
    channels: int
    length: int
    """sample frames of the output (after gapless trimming when it is on)"""
    duration: float
    """seconds"""
    bitrate: float
    """kbit/s, the average over the audio frames"""
    vbr: bool
    tags: Tuple[Tag, ...]
    delay: int
    """encoder delay in samples, from ``gapless_source``"""
    padding: int
    gapless_source: str
    """"none", "lame" or "itunes\""""
    version: str
    """"1", "2" or "2.5\""""
    layer: int
    mode: str
    frames: int
    """audio frames"""
    length_exact: bool
    segments: Tuple[Segment, ...]
    replaygain_track_db: Optional[float]
    replaygain_album_db: Optional[float]
    replaygain_peak: Optional[float]
    crc_checked: int
    crc_mismatches: int

    @classmethod
    def _from_dict(cls, raw: dict) -> "Info":
        gain = raw["has_replaygain"]
        return cls(
            sample_rate=raw["sample_rate"], channels=raw["channels"], length=raw["length"],
            duration=raw["duration"], bitrate=raw["bitrate_kbps"], vbr=raw["vbr"],
            tags=tuple(Tag(_TAG_KINDS[k] if 0 <= k < len(_TAG_KINDS) else str(k), o, s, d)
                       for k, o, s, d in raw["tag_list"]),
            delay=raw["encoder_delay"], padding=raw["encoder_padding"],
            gapless_source=_GAPLESS_SOURCES[raw["gapless_source"]]
            if 0 <= raw["gapless_source"] < len(_GAPLESS_SOURCES) else str(raw["gapless_source"]),
            version={1: "1", 2: "2", 25: "2.5"}.get(raw["version"], str(raw["version"])),
            layer=raw["layer"], mode=_MODES[raw["mode"]] if 0 <= raw["mode"] < 4 else str(raw["mode"]),
            frames=raw["frames"], length_exact=raw["length_exact"],
            segments=tuple(Segment(*s) for s in raw["segment_list"]),
            replaygain_track_db=raw["replaygain_track_db"] if gain else None,
            replaygain_album_db=raw["replaygain_album_db"] if gain else None,
            replaygain_peak=raw["replaygain_peak"] if gain else None,
            crc_checked=raw["crc_checked"], crc_mismatches=raw["crc_mismatches"])


def info(source: Source, *, gapless: bool = True) -> Info:
    """What the stream is, with its exact length (a seekable source is
    scanned to its end; the samples are not decoded). For a source that
    cannot seek the length is an estimate and ``length_exact`` is False."""
    raw = _quaverly.RawReader(source, gapless=gapless)
    try:
        return Info._from_dict(raw.info(raw.seekable))
    finally:
        raw.close()


class Reader:
    """Reads a stream in pieces: ``read(n)``, exact ``seek(n)``, ``tell()``,
    iteration in blocks of ``blocksize`` frames. A context manager.

    ``sample_rate``, ``channels``, ``length``, ``duration`` and ``info``
    describe the stream, and so do the other fields of :class:`Info`
    (``bitrate``, ``vbr``, ``tags``, ``delay``, ``padding``, ...), read
    through ``info`` (``length`` and ``info`` scan a seekable source once,
    for the exact length). When the reader closes, each kind of problem met
    in what was read is reported once as a :class:`DecodeWarning`.

    A reader may be shared between threads: its calls take turns."""

    def __init__(self, source: Source, *, dtype: object = "float32", gapless: bool = True,
                 blocksize: int = 65536, conceal_crc_errors: bool = False) -> None:
        if blocksize <= 0:
            raise ValueError("blocksize must be positive")
        self._format = _format(dtype)
        self.dtype = np.dtype(dtype)
        self.blocksize = blocksize
        self._raw = _quaverly.RawReader(source, gapless=gapless, conceal_crc_errors=conceal_crc_errors)
        self._length: Optional[int] = None

    @property
    def sample_rate(self) -> int:
        """The output's rate in Hz."""
        return self._raw.sample_rate

    @property
    def channels(self) -> int:
        """The output's channels, 1 or 2."""
        return self._raw.channels

    @property
    def seekable(self) -> bool:
        """Whether the source allows seek() and the exact length."""
        return self._raw.seekable

    @property
    def closed(self) -> bool:
        return self._raw.closed

    @property
    def length(self) -> int:
        """The exact length in sample frames (NotSeekableError for a source that cannot seek)."""
        if self._length is None:
            self._length = self._raw.length()
        return self._length

    @property
    def duration(self) -> float:
        """The exact length in seconds."""
        return self.length / self.sample_rate

    @property
    def info(self) -> Info:
        """The stream's :class:`Info` (exact on a seekable source)."""
        return Info._from_dict(self._raw.info(self._raw.seekable))

    def __getattr__(self, name: str) -> object:
        # The rest of the Info fields (bitrate, vbr, tags, delay, padding, ...).
        if name in Info.__dataclass_fields__:
            return getattr(self.info, name)
        raise AttributeError(f"'Reader' object has no attribute {name!r}")

    @property
    def diagnostics(self) -> dict:
        """{kind: count} of the problems met so far."""
        return {kind: count for kind, _, count in self._raw.diagnostics()}

    def read(self, frames: int = -1) -> np.ndarray:
        """Up to ``frames`` sample frames (all that are left when negative), as
        an array of shape (frames, channels); empty at the end."""
        return self._raw.read(frames, self._format)

    def readinto(self, out: np.ndarray) -> int:
        """Reads into the front of ``out``, a C-contiguous (frames, channels)
        array of int16 or float32 (its dtype decides, whatever the reader's);
        returns the frames read, 0 at the end. Reusing one array spares the
        allocation and first touch of a new one at each read."""
        return self._raw.readinto(out)

    def seek(self, position: int) -> int:
        """Moves to sample frame ``position`` (0 to length) exactly: the reads
        that follow give what a decode from the start gives from there."""
        if position < 0:
            raise ValueError("position must not be negative")
        return self._raw.seek(position)

    def seek_approximate(self, position: int) -> int:
        """Moves near ``position`` without scanning the stream; returns the
        estimated position landed on (the samples are those of the frame
        landed on, not those of a decode from the start)."""
        if position < 0:
            raise ValueError("position must not be negative")
        return self._raw.seek_approximate(position)

    def tell(self) -> int:
        """The position of the next sample frame read."""
        return self._raw.tell()

    def save_index(self) -> bytes:
        """The frame index, to give to :meth:`load_index` on a later open of the same stream."""
        return self._raw.save_index()

    def load_index(self, data: bytes) -> None:
        """Loads a saved index; BadIndexError when damaged or not this stream's."""
        self._raw.load_index(data)

    def __iter__(self) -> Iterator[np.ndarray]:
        while True:
            block = self._raw.read(self.blocksize, self._format)
            if not len(block):
                return
            yield block

    def close(self) -> None:
        """Frees the reader and reports the problems met, once per kind."""
        self._close()

    def _close(self) -> None:
        if self._raw.closed:
            return
        diagnostics = self._raw.diagnostics()
        self._raw.close()
        _warn(diagnostics, 3)  # at the line that closed the reader, or ended its with block

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: object) -> None:
        self._close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.sample_rate} Hz, {self.channels} ch, at {self.tell()}"
        return f"<quaverly.Reader {state}>"
