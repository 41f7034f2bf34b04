"""Files per second of quaverly.dask.decode_files on 2, 4 and 8 local
workers against `quaverly decode -j N -o OUTDIR`, both writing WAV files.

    python bench/batch.py BUILD [WORKERS...]   # BUILD: scripts/test_python.sh's folder

Inputs: 200 short clips (the bundled 3 s sample) and 20 long files (the
sample joined 100 times: 5 min each). The cluster is started before the
clock runs (its start-up is printed apart); each figure is the best of 3 runs.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from distributed import Client, LocalCluster

from quaverly.dask import decode_files

ROOT = Path(__file__).resolve().parents[2]


def best_of(runs, call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-python").resolve()
    workers = [int(n) for n in sys.argv[2:]] or [2, 4, 8]
    tool = str(build / "tool" / "quaverly")
    sample = (ROOT / "samples" / "quaverly-sample.mp3").read_bytes()
    with tempfile.TemporaryDirectory() as folder:
        sets = {}
        for name, count, copies in (("200 short clips (3 s)", 200, 1), ("20 long files (5 min)", 20, 100)):
            inputs = Path(folder) / name.split()[1]
            inputs.mkdir()
            paths = []
            for i in range(count):
                path = inputs / f"{i:03d}.mp3"
                path.write_bytes(sample * copies)
                paths.append(str(path))
            sets[name] = paths
        out = os.path.join(folder, "out")

        def fresh():
            shutil.rmtree(out, ignore_errors=True)

        for n in workers:
            start = time.perf_counter()
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None)
            client = Client(cluster)
            started = time.perf_counter() - start
            print(f"{n} workers (LocalCluster start-up {started:.2f} s)")
            for name, paths in sets.items():
                def dask_run():
                    fresh()
                    manifest = decode_files(paths, out_dir=out, format="wav", client=client, resume=False)
                    assert (manifest["status"] == "ok").all()

                def tool_run():
                    fresh()
                    subprocess.run([tool, "decode", "-j", str(n), "-o", out, "--quiet", "--", *paths], check=True)

                dask_time = best_of(3, dask_run)
                tool_time = best_of(3, tool_run)
                print(f"  {name}: decode_files {len(paths) / dask_time:7.1f} files/s ({dask_time:.3f} s), "
                      f"quaverly decode -j {n} {len(paths) / tool_time:7.1f} files/s ({tool_time:.3f} s), "
                      f"ratio {dask_time / tool_time:.2f}")
            client.close()
            cluster.close()


if __name__ == "__main__":
    main()
