"""info() and the Reader's attributes: format, exact length, tags, gapless."""

import dataclasses

import numpy as np
import pytest

import quaverly
from conftest import SAMPLE


def _id3v2(body=b"TIT2\x00\x00\x00\x05\x00\x00\x00abcd" + bytes(20)):
    size = len(body)
    synchsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    return b"ID3\x04\x00\x00" + synchsafe + body


def test_info_of_a_stream_between_tags(stereo_vector, full_decode):
    head, tail = _id3v2(), b"TAG" + bytes(125)
    data = head + stereo_vector.read_bytes() + tail
    info = quaverly.info(data)
    assert [(t.kind, t.offset, t.size) for t in info.tags] == [
        ("id3v2", 0, len(head)), ("id3v1", len(data) - 128, 128)]
    assert (info.channels, info.length, info.length_exact) == (2, len(full_decode), True)
    assert info.duration == pytest.approx(len(full_decode) / info.sample_rate)
    samples, _ = quaverly.decode(data, dtype="int16")
    np.testing.assert_array_equal(samples, full_decode)


def test_info_of_a_lame_tagged_stream(lame_sample):
    info = quaverly.info(lame_sample)
    assert (info.layer, info.version, info.mode, info.sample_rate) == (3, "1", "joint stereo", 44100)
    assert (info.gapless_source, info.delay, info.padding) == ("lame", 576, 1200)
    assert info.bitrate == pytest.approx(96, abs=0.5) and not info.vbr
    assert info.frames == quaverly.info(SAMPLE).frames and len(info.segments) == 1
    assert (info.segments[0].delay, info.segments[0].padding) == (576, 1200)
    with pytest.raises(dataclasses.FrozenInstanceError):
        info.length = 0


def test_reader_attributes_agree_with_info(stereo_vector):
    info = quaverly.info(stereo_vector)
    with quaverly.Reader(stereo_vector) as reader:
        assert (reader.sample_rate, reader.channels, reader.length) == (
            info.sample_rate, info.channels, info.length)
        assert reader.duration == pytest.approx(info.duration)
        assert reader.info == info
        assert (reader.bitrate, reader.vbr, reader.tags, reader.delay) == (
            info.bitrate, info.vbr, info.tags, info.delay)
        with pytest.raises(AttributeError):
            reader.no_such_field
        assert reader.dtype == np.float32
        assert "Hz" in repr(reader)
    assert reader.closed and "closed" in repr(reader)


def test_vbr_is_reported_for_a_stream_of_mixed_bit_rates(vectors):
    mixed = [p for p in vectors if p.name == "M2L3_bitrate_22_all.bit"]
    if not mixed:
        pytest.skip("no stream of every bit rate")
    assert quaverly.info(mixed[0]).vbr
    assert not quaverly.info(next(p for p in vectors if p.name == "l3-si.bit")).vbr
