"""Decoding releases the GIL: threads decode at once, and Python code runs
meanwhile."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import quaverly


def test_threads_decoding_at_once_give_the_serial_results(vectors):
    paths = [p for p in vectors if p.parent.name == "layer3"][:8]
    serial = [quaverly.decode(p, dtype="int16")[0] for p in paths]
    with ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(3):
            parallel = list(pool.map(lambda p: quaverly.decode(p.read_bytes(), dtype="int16")[0], paths))
            for a, b in zip(serial, parallel):
                np.testing.assert_array_equal(a, b)


def test_python_code_runs_while_a_decode_is_inside_the_library(stereo_vector):
    # A long stream in memory: no callback into Python while it decodes.
    data = stereo_vector.read_bytes() * 60
    times = []
    state = {}
    entering, returned = threading.Event(), threading.Event()

    def decode():
        entering.set()
        state["entered"] = time.perf_counter()
        samples, _ = quaverly.decode(data, dtype="int16")
        state["returned"] = time.perf_counter()
        state["frames"] = len(samples)
        returned.set()

    # While a thread holds the GIL inside the library this loop cannot run:
    # the times it takes would show a gap as long as the decode.
    worker = threading.Thread(target=decode)
    worker.start()
    entering.wait()
    while not returned.is_set():
        for _ in range(100):
            pass
        times.append(time.perf_counter())
    worker.join()
    inside = [t for t in times if state["entered"] <= t <= state["returned"]]
    points = [state["entered"]] + inside + [state["returned"]]
    longest_gap = max(b - a for a, b in zip(points, points[1:]))
    took = state["returned"] - state["entered"]
    assert state["frames"] > 60 * 100000
    assert longest_gap < took / 2, (longest_gap, took, len(inside))


def test_one_reader_shared_by_threads_takes_turns(stereo_vector, full_decode):
    # Blocks of 500 start at multiples of 500: each must be one of those
    # slices, and together they must be all of them, each once.
    slices = {}
    for k in range(0, len(full_decode), 500):
        slices.setdefault(full_decode[k:k + 500].tobytes(), []).append(k)
    found = []
    with quaverly.Reader(stereo_vector, dtype="int16") as reader:
        def work():
            while len(block := reader.read(500)):
                found.append(block.tobytes())
        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert sorted(found) == sorted(b for b, ks in slices.items() for _ in ks)
