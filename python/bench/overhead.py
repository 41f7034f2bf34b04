"""Per-call overhead of quaverly.decode on a 1 s clip against the C interface.

    python bench/overhead.py BUILD      # BUILD: scripts/test_python.sh's folder

Cuts the first second of the bundled sample, times the best of many calls of
quaverly.decode (bytes source, path source) and of the same calls in C
(c_decode.c, linked with the static libquaverly-stream of BUILD), and
prints the difference: what the Python layer adds per call. The C calls
read into a buffer kept warm, or, as quaverly.decode's new array is, into
one allocated for each call.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import quaverly

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def first_frames(data, count):
    """The first `count` frames of an MPEG-1 Layer III stream (at 44.1 kHz, 39 make a second)."""
    kbps = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    rates = [44100, 48000, 32000]
    at, frames = 0, 0
    while frames < count:
        h = data[at:at + 4]
        at += 144 * kbps[h[2] >> 4] * 1000 // rates[(h[2] >> 2) & 3] + ((h[2] >> 1) & 1)
        frames += 1
    return data[:at]


def best(call, count):
    result = float("inf")
    for _ in range(count):
        start = time.perf_counter()
        call()
        result = min(result, time.perf_counter() - start)
    return result * 1e6


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-python").resolve()
    library = next((build / "module").rglob("libquaverly-stream.a"))
    sample = (ROOT / "samples" / "quaverly-sample.mp3").read_bytes()
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "c_decode")
        subprocess.run(["cc", "-O2", "-o", program, str(HERE / "c_decode.c"), "-I", str(ROOT / "capi" / "include"),
                        str(library), "-lstdc++", "-lm"], check=True)
        # A second of audio, as asked; and three frames, where the decode is
        # short enough for the overhead to stand out of the noise.
        for frames, count in ((39, 2000), (3, 20000)):
            clip = first_frames(sample, frames)
            clip_path = os.path.join(folder, f"clip{frames}.mp3")
            Path(clip_path).write_bytes(clip)
            samples, rate = quaverly.decode(clip, dtype="int16")
            print(f"clip: {len(clip)} bytes, {len(samples)} frames at {rate} Hz ({len(samples) / rate:.3f} s)")
            for name, format, dtype in (("int16", 0, "int16"), ("float32", 1, "float32")):
                try:
                    quaverly.decode(clip, dtype=dtype)
                except quaverly.Error as error:
                    print(f"  {name}: not measured ({error})")
                    continue
                c, c_file, c_fresh = (float(subprocess.run([program, clip_path, str(count), str(format), source],
                                                           check=True, capture_output=True, text=True).stdout)
                                      for source in ("memory", "file", "fresh"))
                from_bytes = best(lambda: quaverly.decode(clip, dtype=dtype), count)
                from_path = best(lambda: quaverly.decode(clip_path, dtype=dtype), count)
                reader = best(lambda: quaverly.Reader(clip, dtype=dtype).read(), count)
                buffer = np.zeros((len(samples) + 1152, samples.shape[1]), dtype)

                def into():
                    with quaverly.Reader(clip) as opened:
                        opened.readinto(buffer)

                reused = best(into, count)
                print(f"  {name}: memory: C {c:.1f} us, decode(bytes) {from_bytes:.1f} us "
                      f"({from_bytes - c:+.1f}), Reader(bytes).read() {reader:.1f} us ({reader - c:+.1f}); "
                      f"file: C {c_file:.1f} us, decode(path) {from_path:.1f} us ({from_path - c_file:+.1f}); "
                      f"C into a new buffer each call {c_fresh:.1f} us: decode(bytes) {from_bytes - c_fresh:+.1f}; "
                      f"Reader(bytes).readinto(one array) {reused:.1f} us ({reused - c:+.1f} on C's warm buffer)")


if __name__ == "__main__":
    main()
