"""Shared fixtures: the compliance streams and the reference decode of the
quaverly tool (`quaverly decode --raw`), named by QUAVERLY_TOOL."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
VECTORS = sorted((ROOT / "tests" / "vectors" / "layer3").glob("*.bit")) + sorted(
    (ROOT / "tests" / "vectors" / "layer12").glob("*.bit"))
SAMPLE = ROOT / "samples" / "quaverly-sample.mp3"


def _tool():
    named = os.environ.get("QUAVERLY_TOOL")
    if named:
        return named
    return shutil.which("quaverly")


@pytest.fixture(scope="session")
def tool():
    path = _tool()
    if not path or not os.access(path, os.X_OK):
        if os.environ.get("CI"):
            pytest.fail("QUAVERLY_TOOL names no quaverly tool")
        pytest.skip("no quaverly tool (set QUAVERLY_TOOL)")
    return path


@pytest.fixture(scope="session")
def reference(tool, tmp_path_factory):
    """reference(path, gapless=True) -> the tool's raw int16 PCM bytes."""
    folder = tmp_path_factory.mktemp("reference")
    cache = {}

    def decode(path, gapless=True):
        key = (str(path), gapless)
        if key not in cache:
            out = folder / f"{len(cache)}.raw"
            command = [tool, "decode", "--raw", "--quiet"] + ([] if gapless else ["--no-gapless"])
            subprocess.run(command + ["--", str(path), str(out)], check=True, capture_output=True)
            cache[key] = out.read_bytes()
        return cache[key]

    return decode


@pytest.fixture(scope="session")
def vectors():
    if not VECTORS:
        if os.environ.get("CI"):
            pytest.fail("no compliance streams in tests/vectors")
        pytest.skip("no compliance streams in tests/vectors")
    return VECTORS


@pytest.fixture(scope="session")
def stereo_vector(vectors):
    """A Layer III stereo stream of a few seconds."""
    import quaverly

    for path in vectors:
        if path.parent.name == "layer3" and quaverly.info(path).channels == 2:
            return path
    pytest.skip("no stereo Layer III stream")


@pytest.fixture(scope="session")
def full_decode(stereo_vector):
    import quaverly

    samples, rate = quaverly.decode(stereo_vector, dtype="int16")
    return samples



_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
_RATES = [44100, 48000, 32000]


def _frame_length(header):
    """Bytes of an MPEG-1 Layer III frame."""
    return 144 * _KBPS[header[2] >> 4] * 1000 // _RATES[(header[2] >> 2) & 3] + ((header[2] >> 1) & 1)


def lame_tagged(data, delay=576, padding=1200):
    """`data` (MPEG-1 stereo Layer III) behind an Info frame whose LAME extension gives delay and padding."""
    frames, position = 0, 0
    while position + 4 <= len(data) and data[position] == 0xFF:
        position += _frame_length(data[position:position + 4])
        frames += 1
    header = bytes([data[0], data[1], data[2] & ~2, data[3]])  # no padding slot
    frame = bytearray(_frame_length(header))
    frame[:4] = header
    at = 4 + 32  # after the side information
    frame[at:at + 12] = b"Info" + (1).to_bytes(4, "big") + frames.to_bytes(4, "big")
    lame = at + 12
    frame[lame:lame + 9] = b"LAME3.100"
    frame[lame + 21:lame + 24] = bytes([delay >> 4, (delay & 15) << 4 | padding >> 8, padding & 255])
    return bytes(frame) + bytes(data)


@pytest.fixture(scope="session")
def lame_sample(tmp_path_factory):
    path = tmp_path_factory.mktemp("lame") / "lame.mp3"
    path.write_bytes(lame_tagged(SAMPLE.read_bytes()))
    return path
