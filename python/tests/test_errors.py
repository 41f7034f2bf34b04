"""Failures raise quaverly.Error subclasses with the library's message; a
damaged stream decodes and warns once per kind of problem, with its count."""

import builtins
import io
import os
import warnings

import numpy as np
import pytest

import quaverly


def _mpeg25_layer2_frames(count=20):
    """MPEG-2.5 Layer II frames (8 kHz, 8 kbit/s, mono, 144 bytes): a layer
    MPEG-2.5 does not define."""
    frame = bytes([0xFF, 0xE5, 0x18, 0xC0]) + bytes(140)
    return frame * count


@pytest.mark.parametrize("data, error", [
    (b"", quaverly.NoAudioError),
    (bytes(range(256)) * 64, quaverly.NoAudioError),
    (b"ID3\x03\x00\x00\x00\x00\x00\x10" + bytes(16), quaverly.NoAudioError),
    (_mpeg25_layer2_frames(), quaverly.UnsupportedError),
], ids=["empty", "not audio", "a tag alone", "MPEG-2.5 Layer II"])
def test_streams_without_decodable_audio(data, error):
    for source in (data, io.BytesIO(data)):
        with pytest.raises(error) as caught:
            quaverly.decode(source)
        assert isinstance(caught.value, quaverly.Error)
        assert str(caught.value).startswith(quaverly._quaverly.error_message(caught.value.status))


def test_missing_and_unreadable_paths_are_os_errors(tmp_path):
    missing = tmp_path / "missing.mp3"
    with pytest.raises(quaverly.FileNotFoundError) as caught:
        quaverly.decode(missing)
    error = caught.value
    assert isinstance(error, builtins.FileNotFoundError) and isinstance(error, quaverly.IOError)
    assert error.filename == str(missing) and error.errno == 2
    with pytest.raises(builtins.FileNotFoundError):
        quaverly.info(str(missing))
    with pytest.raises(quaverly.IsADirectoryError):
        quaverly.Reader(tmp_path)
    if os.geteuid() != 0:  # root reads anything
        locked = tmp_path / "locked.mp3"
        locked.write_bytes(b"x")
        locked.chmod(0)
        with pytest.raises(builtins.PermissionError):
            quaverly.decode(locked)


class Failing(io.RawIOBase):
    def __init__(self, data, fail_after):
        self._data, self._left = io.BytesIO(data), fail_after

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._left <= 0:
            raise ConnectionResetError("the peer went away")
        self._left -= 1
        return self._data.readinto(memoryview(buffer)[:1000])


def test_a_file_object_failure_is_the_cause_of_an_io_error(stereo_vector):
    data = stereo_vector.read_bytes()
    with pytest.raises(quaverly.IOError) as caught:
        quaverly.decode(Failing(data, fail_after=5), dtype="int16")
    assert isinstance(caught.value.__cause__, ConnectionResetError)
    with pytest.raises(quaverly.IOError) as caught:
        quaverly.decode(Failing(data, fail_after=0), dtype="int16")  # already while opening
    assert isinstance(caught.value.__cause__, ConnectionResetError)


def test_a_text_file_is_refused(stereo_vector):
    with open(stereo_vector, encoding="latin-1") as text:
        with pytest.raises(quaverly.IOError) as caught:
            quaverly.decode(text)
    assert isinstance(caught.value.__cause__, TypeError)


def test_closed_reader_and_bad_arguments(stereo_vector):
    reader = quaverly.Reader(stereo_vector)
    reader.close()
    reader.close()
    for call in (reader.read, reader.tell, lambda: reader.seek(0)):
        with pytest.raises(ValueError, match="closed"):
            call()
    with pytest.raises(ValueError):
        quaverly.decode(stereo_vector, start=-1)
    with pytest.raises(ValueError):
        quaverly.decode(stereo_vector, length=-1)
    with pytest.raises(ValueError):
        quaverly.Reader(stereo_vector, blocksize=0)


def _damaged(data):
    """Garbage in the middle of the stream and the last frame cut short."""
    middle = len(data) // 2
    return data[:middle] + bytes(range(1, 200)) * 3 + data[middle:-100]


def test_a_damaged_stream_decodes_and_warns_once_per_kind(stereo_vector, full_decode):
    data = _damaged(stereo_vector.read_bytes())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        samples, rate = quaverly.decode(data, dtype="int16")
    problems = [w.message for w in caught if issubclass(w.category, quaverly.DecodeWarning)]
    kinds = [p.kind for p in problems]
    assert "garbage_skipped" in kinds and len(kinds) == len(set(kinds))
    assert all(p.count > 0 and str(p.count) in str(p) or p.count == 1 for p in problems)
    assert caught[0].filename == __file__  # points at the caller
    assert 0 < len(samples) < len(full_decode) + 1152
    np.testing.assert_array_equal(samples[:10000], full_decode[:10000])


def test_a_reader_warns_when_it_closes(stereo_vector):
    data = _damaged(stereo_vector.read_bytes())
    with pytest.warns(quaverly.DecodeWarning, match="garbage") as caught:
        with quaverly.Reader(data, dtype="int16") as reader:
            reader.read()
            assert reader.diagnostics["garbage_skipped"] >= 1
    assert len({w.message.kind for w in caught}) == len(caught)
    assert caught[0].filename == __file__


def test_a_clean_stream_warns_nothing(stereo_vector):
    from conftest import SAMPLE

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quaverly.decode(SAMPLE, dtype="int16")
