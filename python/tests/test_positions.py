"""Exact start and length, seek and tell, against slices of a whole decode."""

import random

import numpy as np
import pytest

import quaverly


def test_decode_start_and_length_are_exact_at_random_positions(stereo_vector, full_decode):
    total = len(full_decode)
    data = stereo_vector.read_bytes()
    chooser = random.Random(20240611)
    cases = [(0, 1), (0, None), (total - 1, None), (total, None), (total - 5, 100), (1151, 3), (1152, 1)]
    cases += [(chooser.randrange(total), chooser.randrange(1, 5000)) for _ in range(25)]
    for start, length in cases:
        samples, _ = quaverly.decode(data, dtype="int16", start=start, length=length)
        end = total if length is None else start + length
        np.testing.assert_array_equal(samples, full_decode[start:end], err_msg=f"{start}+{length}")
        assert samples.flags.c_contiguous


def test_float_start_matches_a_slice_of_the_float_decode(stereo_vector):
    whole, _ = quaverly.decode(stereo_vector)
    part, _ = quaverly.decode(stereo_vector, start=4321, length=999)
    np.testing.assert_array_equal(part, whole[4321:5320])


def test_reader_seeks_back_and_forth_exactly(stereo_vector, full_decode):
    total = len(full_decode)
    chooser = random.Random(7)
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        assert reader.length == total
        for _ in range(30):
            position, count = chooser.randrange(total + 1), chooser.randrange(0, 3000)
            assert reader.seek(position) == position == reader.tell()
            block = reader.read(count)
            np.testing.assert_array_equal(block, full_decode[position:position + count])
            assert reader.tell() == position + len(block)
        reader.seek(total)
        assert reader.read(10).shape == (0, full_decode.shape[1])
        with pytest.raises(quaverly.RangeError):
            reader.seek(total + 1)
        with pytest.raises(ValueError):
            reader.seek(-1)


def test_iteration_gives_blocks_that_make_up_the_whole(stereo_vector, full_decode):
    with quaverly.Reader(stereo_vector, dtype="int16", blocksize=1000) as reader:
        blocks = list(reader)
    assert all(len(b) == 1000 for b in blocks[:-1]) and 0 < len(blocks[-1]) <= 1000
    np.testing.assert_array_equal(np.concatenate(blocks), full_decode)


def test_a_saved_index_lets_another_reader_seek(stereo_vector, full_decode):
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        index = reader.save_index()
    assert isinstance(index, bytes) and index
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        reader.load_index(index)
        reader.seek(5000)
        np.testing.assert_array_equal(reader.read(100), full_decode[5000:5100])
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        with pytest.raises(quaverly.BadIndexError):
            reader.load_index(index[:-3] + b"xyz")


def test_approximate_seek_lands_near_and_reports_where(stereo_vector, full_decode):
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        landed = reader.seek_approximate(len(full_decode) // 2)
        assert abs(landed - len(full_decode) // 2) < len(full_decode) // 4
        assert reader.tell() == landed
        assert len(reader.read(100)) == 100


def test_readinto_fills_a_callers_array_in_either_format(stereo_vector, full_decode):
    floats, _ = quaverly.decode(stereo_vector)
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        block = np.full((3000, 2), 7, np.int16)
        reader.seek(1000)
        assert reader.readinto(block) == 3000
        np.testing.assert_array_equal(block, full_decode[1000:4000])
        into = np.zeros((2000, 2), np.float32)
        assert reader.readinto(into) == 2000  # goes on where it was, in float
        np.testing.assert_array_equal(into, floats[4000:6000])
        reader.seek(len(full_decode) - 10)
        assert reader.readinto(block) == 10 and reader.readinto(block) == 0
        np.testing.assert_array_equal(block[:10], full_decode[-10:])
        for bad in (np.zeros((10, 2), np.float64), np.zeros((10, 1), np.int16), np.zeros((2, 10), np.int16).T,
                    np.zeros(20, np.int16)):
            with pytest.raises(ValueError):
                reader.readinto(bad)
        with pytest.raises(ValueError):
            reader.readinto(np.zeros((10, 2), np.int16)[::2])
        with pytest.raises(TypeError):
            reader.readinto(bytearray(40))
