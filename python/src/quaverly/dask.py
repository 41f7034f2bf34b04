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
modification time are unchanged and whose output still holds PCM of the
SHA-256 recorded is not decoded again. (A float32 output is not that PCM:
its row keeps the output file's own SHA-256 in ``output_sha256``.)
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


class _Hashing:
    """A file that hashes what is written to it, so that an output's digest
    costs no second reading. It cannot seek: what it hashes is the file."""

    def __init__(self, file: Any) -> None:
        self._file = file
        self.digest = hashlib.sha256()

    def write(self, data: Any) -> int:
        self.digest.update(data)
        return self._file.write(data)

    def tell(self) -> int:
        return self._file.tell()

    def flush(self) -> None:
        self._file.flush()


def _write_atomically(path: str, write: Callable[[Any], None], hashed: bool = False) -> Optional[str]:
    """Writes through `write(file)` to a temporary name beside `path`, then
    renames it over `path`; returns the SHA-256 of what was written when
    `hashed`. Not synced to disk: a resumed run checks every output's digest."""
    folder, name = os.path.split(path)
    temporary = os.path.join(folder, f".{name}.{uuid.uuid4().hex}.part")
    try:
        with open(temporary, "wb") as file:
            target = _Hashing(file) if hashed else file
            write(target)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    return target.digest.hexdigest() if hashed else None


def _little_endian_bytes(samples: np.ndarray) -> memoryview:
    """The int16 samples as little-endian bytes, without a copy where they already are."""
    return memoryview(np.ascontiguousarray(samples.astype("<i2", copy=False))).cast("B")


def _write_wav(file: Any, samples: np.ndarray, rate: int) -> None:
    with wave.open(file, "wb") as out:
        out.setnchannels(samples.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.setnframes(samples.shape[0])  # the header is right at once: never patched
        out.writeframes(_little_endian_bytes(samples))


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
    if previous.get("output_sha256"):
        return _file_sha256(output) == previous["output_sha256"]
    return _pcm_sha256(output) == previous.get("sha256")


def _pcm_sha256(output: str) -> Optional[str]:
    """The SHA-256 of the 16-bit PCM an output holds (None when it holds none)."""
    try:
        if output.endswith(".wav"):
            with wave.open(output, "rb") as w:
                if w.getsampwidth() != 2:
                    return None
                digest = hashlib.sha256()
                while True:
                    block = w.readframes(1 << 18)
                    if not block:
                        return digest.hexdigest()
                    digest.update(block)
        samples = np.load(output, mmap_mode="r", allow_pickle=False)
        if samples.dtype != np.dtype("<i2") or samples.ndim != 2:
            return None
        return hashlib.sha256(memoryview(np.ascontiguousarray(samples)).cast("B")).hexdigest()
    except (OSError, ValueError, EOFError, wave.Error):
        return None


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
            sha256=hashlib.sha256(_little_endian_bytes(pcm)).hexdigest())
        if output:
            if format == "wav":
                _write_atomically(output, lambda file: _write_wav(file, pcm, rate))
            else:
                # A float output is not the PCM the sha256 column digests: its own digest is kept.
                digest = _write_atomically(output, lambda file: np.save(file, samples, allow_pickle=False),
                                           hashed=dtype != "int16")
                row["output_sha256"] = digest or ""
            row["output"] = output
        row["status"] = "ok"
    except Exception as error:  # one bad input never fails the run
        row["error"] = f"{type(error).__name__}: {error}"
    return row


def decode_group(arguments: List[tuple]) -> List[Dict[str, Any]]:
    """decode_one for each tuple of arguments: one task for several short inputs."""
    return [decode_one(*one) for one in arguments]


# Inputs smaller than this share tasks, so that the scheduler's cost per task
# is spread over several; a task holds at most GROUP_BYTES of them.
SMALL_INPUT = 1 << 20
GROUP_BYTES = 4 << 20


def _groups(paths: List[str], workers: int) -> List[List[int]]:
    """Indices of the inputs, a list per task: large inputs alone, small ones
    together, yet at least four tasks per worker while there are inputs."""
    sizes = []
    for path in paths:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:  # missing here (or only on the workers): a task of its own
            sizes.append(SMALL_INPUT)
    most = max(1, len(paths) // (4 * workers))
    groups: List[List[int]] = []
    current: List[int] = []
    held = 0
    for i, size in enumerate(sizes):
        if size >= SMALL_INPUT:
            groups.append([i])
            continue
        if current and (len(current) >= most or held + size > GROUP_BYTES):
            groups.append(current)
            current, held = [], 0
        current.append(i)
        held += size
    if current:
        groups.append(current)
    return groups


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
            return _frame(json.load(file))
    return _frame(pd.read_csv(path, dtype=str, keep_default_na=False).to_dict("records"))


_INTEGER_COLUMNS = ("sample_rate", "channels", "samples", "input_size", "input_mtime_ns")


def _missing(value: Any) -> bool:
    import pandas as pd

    return value is None or value is pd.NA or value == "" or (isinstance(value, float) and value != value)


def _frame(records: List[Dict[str, Any]]) -> "Any":
    """The manifest from rows: nullable 64-bit integers (from Python ints or
    text, never through float, which would round the times), floats, text
    with "" for none. Built column by column, at once."""
    import pandas as pd

    columns: Dict[str, Any] = {}
    for column in COLUMNS:
        values = [record.get(column) for record in records]
        if column in _INTEGER_COLUMNS:
            columns[column] = pd.array([None if _missing(v) else int(v) for v in values], dtype="Int64")
        elif column == "duration":
            columns[column] = np.array([np.nan if _missing(v) else float(v) for v in values], dtype=np.float64)
        elif column == "skipped":
            columns[column] = np.array([v is True or str(v).lower() == "true" for v in values], dtype=bool)
        else:
            columns[column] = ["" if _missing(v) else str(v) for v in values]
    return pd.DataFrame(columns, columns=COLUMNS)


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
    written without it. format: "npy" (of `dtype`) or "wav" (16-bit); a
    float32 output costs a second decode, since the digest is of 16-bit PCM.
    manifest: the earlier run's manifest to resume from, and where this one
    is written (default: out_dir/manifest.csv when out_dir is given; a .json
    name writes JSON). resume=False decodes everything again. progress: True
    for a bar on standard error, or a callable(done, total)."""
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
            groups = _groups(absolute, len(dask_client.scheduler_info().get("workers", {})) or 1)
            # One map, not a submit per task: each call costs the client a
            # look at the caller's source.
            futures = dask_client.map(
                decode_group, [[(absolute[i], outputs[i], dtype, format, gapless, previous.get(inputs[i]))
                                for i in group] for group in groups], pure=False, retries=0)
            members = {future.key: group for future, group in zip(futures, groups)}
            done = 0
            if report:
                report(0, len(inputs))
            # Results come back in batches as tasks finish, not one request per task.
            for future, results in as_completed(futures, with_results=True, raise_errors=False):
                group = members[future.key]
                if future.status != "finished":  # the worker died (e.g. killed), or the task was lost
                    error = results if isinstance(results, BaseException) else future.exception()
                    results = []
                    for i in group:
                        row = {column: None for column in COLUMNS}
                        row.update(path=absolute[i], status="error", error=f"{type(error).__name__}: {error}",
                                   warnings="", skipped=False)
                        results.append(row)
                for i, row in zip(group, results):
                    rows[i] = row
                done += len(group)
                if report:
                    report(done, len(inputs))
        finally:
            for thing in to_close:
                thing.close()
    for i, name in enumerate(inputs):
        rows[i]["path"] = name  # type: ignore[index]
    frame = _frame(rows)  # type: ignore[arg-type]
    if manifest is not None:
        write_manifest(frame, manifest)
    return frame
