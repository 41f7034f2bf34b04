"""decode_files on a LocalCluster of two workers: 20 inputs, one of them
corrupt and one missing; the manifest, the outputs, resuming, the command."""

import hashlib
import os
import subprocess
import sys
import wave

import numpy as np
import pytest

pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")

from distributed import Client, LocalCluster  # noqa: E402

import quaverly  # noqa: E402
from quaverly.dask import decode_files, read_manifest, write_manifest  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    with Client(cluster) as made:
        yield made
    cluster.close()


@pytest.fixture(scope="module")
def inputs(vectors, tmp_path_factory):
    """18 good streams (copies of short Layer III vectors), one corrupt, one missing."""
    folder = tmp_path_factory.mktemp("inputs")
    short = [p for p in vectors if p.parent.name == "layer3" and p.stat().st_size < 200_000]
    paths = []
    for i in range(18):
        source = short[i % len(short)]
        path = folder / f"{i:02d}-{source.stem}.mp3"
        path.write_bytes(source.read_bytes())
        paths.append(path)
    corrupt = folder / "corrupt.mp3"
    corrupt.write_bytes(bytes(range(256)) * 100)
    paths.insert(7, corrupt)
    paths.insert(13, folder / "missing.mp3")
    return paths


def test_twenty_inputs_one_corrupt_one_missing(client, inputs, reference, tmp_path):
    out = tmp_path / "out"
    manifest = decode_files(inputs, out_dir=out, client=client)
    assert list(manifest["path"]) == [str(p) for p in inputs]
    bad = manifest[manifest["status"] != "ok"].set_index("path")
    assert sorted(bad.index) == sorted([str(inputs[7]), str(inputs[13])])
    assert bad.loc[str(inputs[7]), "error"].startswith("NoAudioError")
    assert bad.loc[str(inputs[13]), "error"].startswith("FileNotFoundError")
    good = manifest[manifest["status"] == "ok"]
    assert len(good) == 18 and not good["skipped"].any()
    for row in good.itertuples():
        pcm = reference(row.path)
        assert row.sha256 == hashlib.sha256(pcm).hexdigest()
        samples = np.load(row.output)
        assert samples.dtype == np.int16 and samples.tobytes() == pcm
        assert (row.samples, row.channels) == samples.shape
        assert row.duration == pytest.approx(row.samples / row.sample_rate)
        assert row.output_sha256 == ""  # the output is the PCM of sha256
    assert not [name for name in os.listdir(out) if name.endswith(".part")]
    assert (out / "manifest.csv").exists()


def test_the_manifest_round_trips_as_csv_and_json(client, inputs, tmp_path):
    # Through the scheduler's address: a cluster that is already running.
    manifest = decode_files(inputs[:9], client=client.scheduler.address)
    assert list(manifest["status"]) == ["ok"] * 7 + ["error", "ok"]
    for name in ("m.csv", "m.json"):
        write_manifest(manifest, tmp_path / name)
        again = read_manifest(tmp_path / name)
        pd.testing.assert_frame_equal(again, manifest, check_dtype=False)


def test_a_run_resumes_and_redoes_only_what_changed(client, inputs, tmp_path):
    out = tmp_path / "out"
    first = decode_files(inputs, out_dir=out, client=client)
    outputs = first[first["status"] == "ok"]["output"].tolist()
    with open(outputs[0], "r+b") as damaged:  # an output spoilt since
        damaged.seek(200)
        damaged.write(b"\x7f" * 8)
    os.unlink(outputs[1])  # and one gone
    second = decode_files(inputs, out_dir=out, client=client)
    redone = set(second[~second["skipped"]]["path"])
    assert redone == {str(inputs[7]), str(inputs[13]), first.loc[first["output"] == outputs[0], "path"].item(),
                      first.loc[first["output"] == outputs[1], "path"].item()}
    assert list(second["sha256"]) == list(first["sha256"])
    for path in outputs[:2]:
        assert hashlib.sha256(np.load(path).tobytes()).hexdigest() == \
            second.loc[second["output"] == path, "sha256"].item()


def test_wav_and_float_outputs(client, inputs, tmp_path):
    wavs = decode_files(inputs[:3], out_dir=tmp_path / "wav", format="wav", client=client)
    assert list(wavs["status"]) == ["ok"] * 3, list(wavs["error"])
    with open(wavs["output"][0], "r+b") as damaged:
        damaged.seek(100)
        damaged.write(b"\x55" * 4)
    again = decode_files(inputs[:3], out_dir=tmp_path / "wav", format="wav", client=client)
    assert list(again["skipped"]) == [False, True, True]
    for row in wavs.itertuples():
        with wave.open(row.output) as w:
            assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (row.sample_rate, row.channels, 2)
            assert hashlib.sha256(w.readframes(w.getnframes())).hexdigest() == row.sha256
    floats = decode_files(inputs[:3], out_dir=tmp_path / "f32", dtype="float32", client=client)
    assert list(floats["status"]) == ["ok"] * 3, list(floats["error"])
    for row in floats.itertuples():
        np.testing.assert_array_equal(np.load(row.output), quaverly.decode(row.path)[0])
        assert row.output_sha256 == hashlib.sha256(open(row.output, "rb").read()).hexdigest()
    again = decode_files(inputs[:3], out_dir=tmp_path / "f32", dtype="float32", client=client)
    assert again["skipped"].all()
    assert list(floats["sha256"]) == list(wavs["sha256"])
    with pytest.raises(ValueError):
        decode_files(inputs[:1], out_dir=tmp_path, format="wav", dtype="float32", client=client)


def test_the_command_decodes_reports_and_fails_softly(inputs, tmp_path):
    out = tmp_path / "cli"
    command = [sys.executable, "-m", "quaverly.batch", str(inputs[0]), str(inputs[13]), str(inputs[1]),
               "--out", str(out), "--workers", "1", "--format", "wav"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert done.returncode == 7, done.stderr
    assert "2/3" in done.stderr and "3/3" in done.stderr and "missing.mp3" in done.stderr
    manifest = read_manifest(out / "manifest.csv")
    assert list(manifest["status"]) == ["ok", "error", "ok"]
    assert sorted(os.listdir(out)) == sorted(["manifest.csv", inputs[0].stem + ".wav", inputs[1].stem + ".wav"])
    usage = subprocess.run([sys.executable, "-m", "quaverly.batch", str(inputs[0])], capture_output=True)
    assert usage.returncode == 2


def test_inputs_of_the_same_name_get_outputs_of_their_own(client, inputs, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    twin = other / inputs[0].name
    twin.write_bytes(inputs[1].read_bytes())
    manifest = decode_files([inputs[0], twin], out_dir=tmp_path / "out", client=client)
    first, second = manifest["output"]
    assert first != second and os.path.dirname(first) == os.path.dirname(second) == str(tmp_path / "out")
    assert [hashlib.sha256(np.load(p).tobytes()).hexdigest() for p in (first, second)] == list(manifest["sha256"])
    assert len(decode_files([], client=client)) == 0
