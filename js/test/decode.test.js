// decode() and info() against the native library, stream by stream.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { decode, info, init, QuaverlyError, Reader, version } from "../src/index.js";
import { interleavedBytes, native, noNative, read, streams } from "./support.js";

await init();

describe("decode gives the native library's PCM", { skip: noNative || false }, () => {
  assert.ok(streams.length > 0, "no streams found");
  for (const path of streams) {
    test(path, async () => {
      const bytes = read(path);
      for (const gapless of [true, false]) {
        const s16 = native(path, { gapless });
        if (!s16.ok) {
          await assert.rejects(decode(bytes, { format: "s16", gapless }), QuaverlyError);
          continue;
        }
        const got = await decode(bytes, { format: "s16", gapless });
        assert.equal(got.sampleRate, s16.rate);
        assert.equal(got.channels, s16.channels);
        assert.equal(got.samples.length, got.channels);
        assert.ok(interleavedBytes(got.samples).equals(s16.pcm), `s16 PCM, gapless ${gapless}`);
        assert.equal(got.info.length, got.samples[0].length);
        assert.equal(got.info.frames, s16.frames);
        assert.deepEqual(got.info.diagnostics, s16.diagnostics);
        const f32 = await decode(bytes, { gapless });
        assert.ok(f32.samples[0] instanceof Float32Array);
        assert.ok(interleavedBytes(f32.samples).equals(native(path, { gapless, f32: true }).pcm),
          `f32 PCM, gapless ${gapless}`);
        assert.deepEqual(f32.info, got.info);
      }
    });
  }
});

describe("decode", () => {
  const path = "tests/streams/sine_stereo_44k.mp3";
  const bytes = read(path);

  test("start and length pick a part of the whole decode", async () => {
    const whole = await decode(bytes, { format: "s16" });
    const total = whole.info.length;
    const cases = [
      [0, 10], [1, 1151], [1152, 4096], [total - 100, 50], [total - 5, 100], [total, undefined], [777, undefined],
    ];
    for (const [start, length] of cases) {
      const part = await decode(bytes, { format: "s16", start, length });
      const end = length === undefined ? total : Math.min(total, start + length);
      for (let c = 0; c < whole.channels; ++c) {
        assert.deepEqual(part.samples[c], whole.samples[c].subarray(start, end), `start ${start}, length ${length}`);
      }
    }
  });

  test("a VBR header that undercounts the frames still gives the whole stream, its length counted", async () => {
    // A Xing frame of the stream's format claiming 3 audio frames, before its ~40.
    const xing = new Uint8Array(417);
    xing.set(bytes.subarray(0, 4));
    xing[2] &= ~2; // no padding: 417 bytes at 128 kbit/s and 44.1 kHz
    xing.set(new TextEncoder().encode("Xing"), 36);
    xing[43] = 1; // flags: the frame count follows
    xing[47] = 3;
    const headed = new Uint8Array(xing.length + bytes.length);
    headed.set(xing);
    headed.set(bytes, xing.length);
    const opened = await Reader.open(headed);
    assert.ok(opened.info().length < 4000, "the estimate at opening follows the header");
    opened.close();
    const exact = (await info(headed)).length;
    for (const format of ["s16", "f32"]) {
      const plain = await decode(bytes, { format });
      const got = await decode(headed, { format });
      assert.deepEqual(got.samples, plain.samples, format);
      assert.equal(got.info.length, exact, format);
      assert.equal(got.info.lengthExact, true, format);
      assert.equal(got.info.diagnostics.frames_beyond_vbr_count, 1, format);
    }
  });

  test("accepts an ArrayBuffer and a view into a larger buffer", async () => {
    const whole = await decode(bytes, { format: "s16" });
    const padded = new Uint8Array(bytes.length + 20);
    padded.set(bytes, 10);
    const fromView = await decode(new DataView(padded.buffer, 10, bytes.length), { format: "s16" });
    const fromBuffer = await decode(bytes.slice().buffer, { format: "s16" });
    assert.deepEqual(fromView.samples, whole.samples);
    assert.deepEqual(fromBuffer.samples, whole.samples);
  });

  test("refuses what is not a stream or not an option", async () => {
    const bad = [
      ["empty", new Uint8Array(0)],
      ["text", new TextEncoder().encode("this is not MPEG audio at all, just words\n".repeat(50))],
      ["zeros", new Uint8Array(10000)],
    ];
    for (const [name, input] of bad) {
      await assert.rejects(decode(input), (error) => {
        assert.ok(error instanceof QuaverlyError, name);
        assert.equal(error.status, -4, name);
        assert.match(error.message, /no MPEG audio/, name);
        return true;
      });
      await assert.rejects(info(input), QuaverlyError, name);
    }
    await assert.rejects(decode(bytes, { format: "s24" }), TypeError);
    await assert.rejects(decode("a string"), TypeError);
    await assert.rejects(decode(bytes, { start: -1 }), RangeError);
    await assert.rejects(decode(bytes, { start: 1e9 }), RangeError);
    await assert.rejects(decode(bytes, { start: 0.5 }), RangeError);
  });
});

describe("info", () => {
  test("describes the stream with its exact length", async () => {
    const path = "tests/streams/sine_mono_22k.mp3";
    const got = await info(read(path));
    const decoded = await decode(read(path));
    assert.equal(got.version, "2");
    assert.equal(got.layer, 3);
    assert.equal(got.sampleRate, 22050);
    assert.equal(got.channels, 1);
    assert.equal(got.mode, "single channel");
    assert.equal(got.lengthExact, true);
    assert.equal(got.length, decoded.samples[0].length);
    assert.ok(Math.abs(got.durationSeconds - got.length / 22050) < 1e-9);
    assert.equal(got.gaplessSource, "none");
    assert.equal(got.replayGain, null);
    assert.deepEqual(got.diagnostics, decoded.info.diagnostics);
  });

  test("names the layer and version of other streams", async () => {
    const cases = [
      ["tests/vectors/layer12/l1-fl1.bit", 1],
      ["tests/vectors/layer12/l2-fl10.bit", 2],
      ["tests/vectors/layer3/l3-si.bit", 3],
    ];
    for (const [path, layer] of cases) {
      const got = await info(read(path));
      assert.equal(got.layer, layer, path);
      assert.equal(got.version, "1", path);
    }
  });

  test("version is the library's", () => {
    assert.match(version(), /^\d+\.\d+\.\d+/);
  });
});
