"""Decoded samples against the tool's reference decode, and the float rules."""

import numpy as np
import pytest

import quaverly
from conftest import VECTORS


@pytest.mark.parametrize("gapless", [True, False], ids=["gapless", "untrimmed"])
@pytest.mark.parametrize("path", VECTORS, ids=[f"{p.parent.name}/{p.name}" for p in VECTORS])
def test_int16_equals_the_tool_byte_for_byte(path, gapless, reference):
    samples, rate = quaverly.decode(path, dtype="int16", gapless=gapless)
    assert samples.dtype == np.int16 and samples.ndim == 2 and samples.flags.c_contiguous
    assert samples.astype("<i2").tobytes() == reference(path, gapless)
    info = quaverly.info(path, gapless=gapless)
    assert (rate, samples.shape[1], samples.shape[0]) == (info.sample_rate, info.channels, info.length)


@pytest.mark.parametrize("path", VECTORS, ids=[f"{p.parent.name}/{p.name}" for p in VECTORS])
def test_float_within_one_step_of_int16(path):
    # Floats are the windowing sums divided by 32767 (1.0 is full scale) and
    # not clipped; the 16-bit samples are the same sums rounded by the
    # decoder's fixed rules and clipped. Scaled back by 32767 they differ by at
    # most one step. (Scaled by 32768 instead, the scale's own error adds to
    # that: four of the compliance streams reach 2 steps.)
    whole, _ = quaverly.decode(path, dtype="int16")
    floats, _ = quaverly.decode(path, dtype="float32")
    assert floats.dtype == np.float32 and floats.shape == whole.shape and floats.flags.c_contiguous
    scaled = np.clip(np.rint(floats.astype(np.float64) * 32767), -32768, 32767)
    assert np.abs(scaled - whole).max(initial=0) <= 1


def test_dtype_accepts_numpy_types(stereo_vector, full_decode):
    samples, _ = quaverly.decode(stereo_vector, dtype=np.int16)
    np.testing.assert_array_equal(samples, full_decode)
    assert quaverly.decode(stereo_vector, dtype=np.dtype("float32"))[0].dtype == np.float32
    with pytest.raises(ValueError, match="float32 or int16"):
        quaverly.decode(stereo_vector, dtype="float64")


def test_a_lame_tagged_stream_is_trimmed_as_the_tool_trims_it(lame_sample, reference):
    info = quaverly.info(lame_sample)
    untrimmed = quaverly.info(lame_sample, gapless=False)
    trimmed, _ = quaverly.decode(lame_sample, dtype="int16")
    whole, _ = quaverly.decode(lame_sample, dtype="int16", gapless=False)
    assert (info.gapless_source, info.delay, info.padding) == ("lame", 576, 1200)
    assert len(trimmed) == info.length < untrimmed.length == len(whole)
    assert trimmed.tobytes() == reference(lame_sample) and whole.tobytes() == reference(lame_sample, False)
