"""Every kind of source gives the same samples; file objects are read through
callbacks, with random access when they can seek."""

import io
import pathlib

import numpy as np
import pytest

import quaverly


class ReadOnly:
    """A stream without seek or readinto: read front to back only."""

    def __init__(self, data, piece=None):
        self._file = io.BytesIO(data)
        self._piece = piece

    def read(self, size):
        return self._file.read(min(size, self._piece) if self._piece else size)


class ReadIntoOnly:
    def __init__(self, data):
        self._file = io.BytesIO(data)

    def readinto(self, buffer):
        return self._file.readinto(buffer)


def _sources(path):
    data = path.read_bytes()
    offset = io.BytesIO(b"\0" * 1000 + data)
    offset.seek(1000)  # a file object's stream starts where it stands
    return {
        "str": str(path),
        "pathlib": pathlib.Path(path),
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "memoryview of bytearray": memoryview(bytearray(data)),
        "numpy uint8": np.frombuffer(data, dtype=np.uint8),
        "BytesIO": io.BytesIO(data),
        "BytesIO at an offset": offset,
        "open file": open(path, "rb"),
        "unbuffered file": open(path, "rb", buffering=0),
        "read only, short reads": ReadOnly(data, piece=333),
        "readinto only": ReadIntoOnly(data),
    }


def test_every_source_gives_the_same_samples(stereo_vector, full_decode):
    for name, source in _sources(stereo_vector).items():
        samples, rate = quaverly.decode(source, dtype="int16")
        assert samples.shape == full_decode.shape, name
        np.testing.assert_array_equal(samples, full_decode, err_msg=name)
        if hasattr(source, "close"):
            source.close()


def test_seekable_file_objects_seek_exactly(stereo_vector, full_decode):
    for name in ("BytesIO", "BytesIO at an offset", "open file"):
        source = _sources(stereo_vector)[name]
        with quaverly.Reader(source, dtype="int16") as reader:
            assert reader.seekable and reader.length == len(full_decode), name
            reader.seek(3000)
            np.testing.assert_array_equal(reader.read(2000), full_decode[3000:5000], err_msg=name)


def test_a_stream_that_cannot_seek_reads_on_but_refuses_seeking(stereo_vector, full_decode):
    data = stereo_vector.read_bytes()
    with quaverly.Reader(ReadOnly(data), dtype="int16") as reader:
        assert not reader.seekable
        np.testing.assert_array_equal(reader.read(1000), full_decode[:1000])
        with pytest.raises(quaverly.NotSeekableError):
            reader.seek(0)
        np.testing.assert_array_equal(reader.read(), full_decode[1000:])
    with pytest.raises(quaverly.NotSeekableError):
        quaverly.decode(ReadOnly(data), start=10)


def test_a_mutable_buffer_is_copied_when_opened(stereo_vector, full_decode):
    data = bytearray(stereo_vector.read_bytes())
    with quaverly.Reader(data, dtype="int16") as reader:
        data[:] = bytes(len(data))  # the reader keeps what it was given
        np.testing.assert_array_equal(reader.read(), full_decode)
    data.extend(b"more")  # and holds no export that would forbid resizing


def test_a_bytes_source_is_read_in_place_and_kept_alive(stereo_vector, full_decode):
    reader = quaverly.Reader(stereo_vector.read_bytes(), dtype="int16")  # the only reference
    np.testing.assert_array_equal(reader.read(), full_decode)
    reader.close()


def test_sources_that_are_not_streams_are_refused():
    for source in (12, None, [b"\xff"], object()):
        with pytest.raises(TypeError):
            quaverly.decode(source)
    with pytest.raises(TypeError, match="path must be text"):
        quaverly.decode(PathOfBytes())


class PathOfBytes:
    def __fspath__(self):
        return b"/tmp/x.mp3"
