"""Decoding whole collections as Dask tasks.

>>> from quaverly.dask import decode_files, write_manifest
>>> manifest = decode_files(paths, out_dir="pcm", workers=4)     # a LocalCluster of 4
>>> manifest = decode_files(paths, client="tcp://scheduler:8786") # an existing cluster
>>> write_manifest(manifest, "pcm/manifest.csv")

Each input becomes one row of the manifest: its status ("ok" or "error") and
error message, its format and length, and the SHA-256 of its 16-bit
little-endian PCM, the same bytes ``quaverly decode --raw`` writes. One bad
input never fails the run. Outputs (``.npy`` or 16-bit ``.wav``) are written
under a temporary name in ``out_dir`` and renamed into place when complete.

A run resumes: given the manifest of an earlier run (by default
``out_dir/manifest.csv``), an input whose row there is "ok", whose size and
modification time are unchanged and whose output still exists with the
SHA-256 recorded is not decoded again.
"""

from __future__ import annotations

import hashlib
import json
import logging
import os
import sys
import uuid
import warnings
import wave
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, List, Optional, Union

import numpy as np

COLUMNS = [
    "path", "status", "error", "sample_rate", "channels", "samples", "duration", "sha256",
    "output", "output_sha256", "input_size", "input_mtime_ns", "warnings", "skipped",
]

PathLike = Union[str, "os.PathLike[str]"]


def _file_sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _write_atomically(path: str, write: Callable[[Any], None]) -> None:
    """Writes through `write(file)` to a temporary name beside `path`, then renames it over `path`."""
    folder, name = os.path.split(path)
    temporary = os.path.join(folder, f".{name}.{uuid.uuid4().hex}.part")
    try:
        with open(temporary, "wb") as file:
            write(file)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def _write_wav(file: Any, samples: np.ndarray, rate: int) -> None:
    with wave.open(file, "wb") as out:
        out.setnchannels(samples.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.astype("<i2", copy=False).tobytes())


def _previous_holds(previous: Optional[Dict[str, Any]], size: int, mtime_ns: int) -> bool:
    """Whether an earlier run's row still stands: same input, output intact."""
    if not previous or previous.get("status") != "ok":
        return False
    output = previous.get("output")
    if not isinstance(output, str) or not output or not os.path.isfile(output):
        return False
    try:
        if int(previous["input_size"]) != size or int(previous["input_mtime_ns"]) != mtime_ns:
            return False
    except (KeyError, TypeError, ValueError):
        return False
    return _file_sha256(output) == previous.get("output_sha256")


def decode_one(path: str, output: Optional[str], dtype: str = "int16", format: str = "npy",
               gapless: bool = True, previous: Optional[Dict[str, Any]] = None) -> Dict[str, Any]:
    """Decodes one input into a manifest row (the task each input runs as).
    Every failure becomes an "error" row; nothing is raised."""
    import quaverly

    row: Dict[str, Any] = {column: None for column in COLUMNS}
    row.update(path=path, status="error", error="", warnings="", skipped=False)
    try:
        stat = os.stat(path)
        row.update(input_size=stat.st_size, input_mtime_ns=stat.st_mtime_ns)
        if output and _previous_holds(previous, stat.st_size, stat.st_mtime_ns):
            assert previous is not None
            row.update({k: previous[k] for k in COLUMNS if k in previous})
            row.update(path=path, error="", skipped=True)
            return row
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", quaverly.DecodeWarning)
            pcm, rate = quaverly.decode(path, dtype="int16", gapless=gapless)
            samples = pcm
            if output and dtype != "int16":
                samples, rate = quaverly.decode(path, dtype=dtype, gapless=gapless)
        problems = [w.message for w in caught if isinstance(w.message, quaverly.DecodeWarning)]
        row["warnings"] = "; ".join(dict.fromkeys(f"{w.kind}={w.count}" for w in problems))
        row.update(
            sample_rate=rate, channels=int(pcm.shape[1]), samples=int(pcm.shape[0]),
            duration=pcm.shape[0] / rate if rate else 0.0,
            sha256=hashlib.sha256(pcm.astype("<i2", copy=False).tobytes()).hexdigest())
        if output:
            if format == "wav":
                _write_atomically(output, lambda file: _write_wav(file, pcm, rate))
            else:
                _write_atomically(output, lambda file: np.save(file, samples, allow_pickle=False))
            row.update(output=output, output_sha256=_file_sha256(output))
        row["status"] = "ok"
    except Exception as error:  # one bad input never fails the run
        row["error"] = f"{type(error).__name__}: {error}"
    return row


def _output_names(paths: List[str], out_dir: str, suffix: str) -> List[str]:
    """out_dir/STEM.suffix for each input; stems that clash get a digest of the input's path."""
    stems = [Path(p).stem or "stream" for p in paths]
    seen: Dict[str, int] = {}
    for stem in stems:
        seen[stem] = seen.get(stem, 0) + 1
    names = []
    for path, stem in zip(paths, stems):
        if seen[stem] > 1:
            stem = f"{stem}-{hashlib.sha256(os.path.abspath(path).encode()).hexdigest()[:12]}"
        names.append(os.path.join(out_dir, stem + suffix))
    return names


def read_manifest(path: PathLike) -> "Any":
    """A manifest written by write_manifest (CSV, or JSON for a .json name)."""
    import pandas as pd

    path = os.fspath(path)
    if path.endswith(".json"):
        with open(path, encoding="utf-8") as file:
            frame = pd.DataFrame(json.load(file), columns=COLUMNS, dtype=object)
    else:
        frame = pd.read_csv(path, dtype=str, keep_default_na=False)
    return _typed(frame.reindex(columns=COLUMNS))


_TEXT_COLUMNS = ("path", "status", "error", "sha256", "output", "output_sha256", "warnings")
_INTEGER_COLUMNS = ("sample_rate", "channels", "samples", "input_size", "input_mtime_ns")


def _missing(value: Any) -> bool:
    import pandas as pd

    return value is None or value is pd.NA or value == "" or (isinstance(value, float) and value != value)


def _typed(frame: "Any") -> "Any":
    """The manifest's column types: nullable 64-bit integers (converted from
    Python ints or text, never through float, which would round the times),
    floats, text with "" for none."""
    import pandas as pd

    for column in _INTEGER_COLUMNS:
        frame[column] = pd.array([None if _missing(v) else int(v) for v in frame[column]], dtype="Int64")
    frame["duration"] = [float("nan") if _missing(v) else float(v) for v in frame["duration"]]
    frame["skipped"] = [v is True or str(v).lower() == "true" for v in frame["skipped"]]
    for column in _TEXT_COLUMNS:
        frame[column] = ["" if _missing(v) else str(v) for v in frame[column]]
    return frame.astype({"duration": "float64", "skipped": bool})


def write_manifest(manifest: "Any", path: PathLike) -> None:
    """Writes the manifest as CSV, or as JSON records for a .json name, atomically."""
    path = os.fspath(path)
    if path.endswith(".json"):
        records = [{k: (None if _missing(v) else v.item() if hasattr(v, "item") else v) for k, v in row.items()}
                   for row in manifest.to_dict("records")]
        text = json.dumps(records, indent=1).encode()
    else:
        text = manifest.to_csv(index=False).encode()
    _write_atomically(path, lambda file: file.write(text))


def _client(client: Any, workers: Optional[int]):
    """(client, things to close): the given client, one for an address, or a new LocalCluster's."""
    from distributed import Client, LocalCluster

    if isinstance(client, Client):
        return client, []
    if isinstance(client, str):
        made = Client(client)
        return made, [made]
    if client is not None:
        raise TypeError("client is a distributed.Client, a scheduler address or None")
    cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                           processes=True, dashboard_address=None, silence_logs=logging.ERROR)
    made = Client(cluster)
    return made, [made, cluster]


def progress_bar(stream=None, width: int = 30) -> Callable[[int, int], None]:
    """A progress callback that draws a bar on `stream` (standard error by default)."""
    stream = stream or sys.stderr

    def show(done: int, total: int) -> None:
        filled = width * done // total if total else width
        end = "\n" if done == total else ""
        stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total}{end}")
        stream.flush()

    return show


def decode_files(paths: Iterable[PathLike], *, out_dir: Optional[PathLike] = None, dtype: object = "int16",
                 format: str = "npy", client: Any = None, workers: Optional[int] = None,
                 gapless: bool = True, manifest: Optional[PathLike] = None, resume: bool = True,
                 progress: Union[bool, Callable[[int, int], None], None] = None) -> "Any":
    """Decodes every input as a Dask task; returns the manifest, a pandas
    DataFrame with one row per input in the order given.

    client: a distributed.Client, a scheduler address ("tcp://host:8786"), or
    None for a LocalCluster of `workers` processes (default: one per core),
    closed at the end. out_dir: where outputs go (made if missing); none are
    written without it. format: "npy" (of `dtype`) or "wav" (16-bit).
    manifest: the earlier run's manifest to resume from, and where this one
    is written (default: out_dir/manifest.csv when out_dir is given; a .json
    name writes JSON). resume=False decodes everything again. progress: True
    for a bar on standard error, or a callable(done, total)."""
    import pandas as pd

    dtype = np.dtype(dtype).name
    if dtype not in ("int16", "float32"):
        raise ValueError(f"dtype must be float32 or int16, not {dtype!r}")
    if format not in ("npy", "wav"):
        raise ValueError(f"format must be 'npy' or 'wav', not {format!r}")
    if format == "wav" and dtype != "int16":
        raise ValueError("WAV outputs are 16-bit: use dtype='int16' or format='npy'")
    inputs = [os.fspath(p) for p in paths]
    absolute = [os.path.abspath(p) for p in inputs]
    outputs: List[Optional[str]] = [None] * len(inputs)
    if out_dir is not None:
        out_dir = os.path.abspath(os.fspath(out_dir))
        os.makedirs(out_dir, exist_ok=True)
        outputs = list(_output_names(inputs, out_dir, "." + format))
        if manifest is None:
            manifest = os.path.join(out_dir, "manifest.csv")
    previous: Dict[str, Dict[str, Any]] = {}
    if resume and manifest is not None and os.path.exists(manifest):
        try:
            earlier = read_manifest(manifest)
            previous = {row["path"]: row for row in earlier.to_dict("records")}
        except Exception as error:
            warnings.warn(f"the manifest {os.fspath(manifest)!r} cannot be read, so nothing is resumed: {error}")
    report = progress_bar() if progress is True else (progress or None)

    rows: List[Optional[Dict[str, Any]]] = [None] * len(inputs)
    if inputs:
        from distributed import as_completed

        dask_client, to_close = _client(client, workers)
        try:
            futures = [
                dask_client.submit(decode_one, path, output, dtype, format, gapless,
                                   previous.get(name), pure=False, retries=0)
                for name, path, output in zip(inputs, absolute, outputs)]
            position = {future.key: i for i, future in enumerate(futures)}
            done = 0
            if report:
                report(0, len(futures))
            for future in as_completed(futures):
                i = position[future.key]
                try:
                    rows[i] = future.result()
                except Exception as error:  # the worker died (e.g. killed), or the task was lost
                    rows[i] = {column: None for column in COLUMNS}
                    rows[i].update(path=absolute[i], status="error", error=f"{type(error).__name__}: {error}",
                                   warnings="", skipped=False)
                done += 1
                if report:
                    report(done, len(futures))
        finally:
            for thing in to_close:
                thing.close()
    for i, name in enumerate(inputs):
        rows[i]["path"] = name  # type: ignore[index]
    frame = _typed(pd.DataFrame(rows, columns=COLUMNS, dtype=object))
    if manifest is not None:
        write_manifest(frame, manifest)
    return frame
