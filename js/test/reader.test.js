// Reader (seek, tell, read) and the streaming Decoder, against decode().
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { decode, Decoder, init, QuaverlyError, Reader } from "../src/index.js";
import { read } from "./support.js";

await init();

const streams = ["tests/streams/sine_stereo_44k.mp3", "tests/vectors/layer3/l3-he_mode.bit",
  "tests/vectors/layer12/l2-fl10.bit"];

function concat(parts, Type) {
  const out = new Type(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

describe("Reader", () => {
  for (const path of streams) {
    test(`seek then read gives the samples a decode from the start gives: ${path}`, async () => {
      const bytes = read(path);
      for (const format of ["s16", "f32"]) {
        const whole = await decode(bytes, { format });
        const total = whole.info.length;
        const reader = await Reader.open(bytes);
        try {
          assert.equal(reader.length(), total);
          // Frame edges, inside frames, the last samples, backwards and forwards.
          for (const position of [1152 * 3, 0, 1151, 1153, 5000, Math.floor(total / 2), total - 4096, total - 1, 17]) {
            reader.seek(position);
            assert.equal(reader.tell(), position);
            const got = reader.read(4096, format);
            const end = Math.min(total, position + 4096);
            for (let c = 0; c < whole.channels; ++c) {
              assert.deepEqual(got[c], whole.samples[c].subarray(position, end), `${format} at ${position}`);
            }
            assert.equal(reader.tell(), end);
          }
          reader.seek(total);
          assert.deepEqual(reader.read(10, format).map((channel) => channel.length), Array(whole.channels).fill(0));
          assert.throws(() => reader.seek(total + 1), (error) => error instanceof QuaverlyError && error.status === -7);
          assert.throws(() => reader.seek(-1), RangeError);
        } finally {
          reader.close();
        }
      }
    });
  }

  test("reads in pieces of any size add up to the whole decode, f32 as s16", async () => {
    const bytes = read(streams[0]);
    for (const format of ["s16", "f32"]) {
      const whole = await decode(bytes, { format });
      const Type = format === "s16" ? Int16Array : Float32Array;
      const reader = await Reader.open(bytes);
      const parts = [[], []];
      for (let size = 1, got; (got = reader.read(size, format))[0].length > 0; size = (size * 7 + 3) % 19999 + 1) {
        got.forEach((channel, c) => parts[c].push(channel));
      }
      // Read to the end without the index, the length is the count.
      assert.equal(reader.info().lengthExact, true, format);
      assert.equal(reader.info().length, whole.samples[0].length, format);
      reader.close();
      assert.deepEqual(parts.map((list) => concat(list, Type)), whole.samples, format);
    }
  });

  test("a read too large for the module's memory fails as such, and the reader goes on", async () => {
    const bytes = read(streams[0]);
    const whole = await decode(bytes);
    const reader = await Reader.open(bytes);
    try {
      // 8 GiB of float: past what a 32-bit size can say.
      assert.throws(() => reader.read(2 ** 30), (error) => error instanceof QuaverlyError && error.status === -2);
      assert.deepEqual(reader.read(1000), whole.samples.map((channel) => channel.subarray(0, 1000)));
    } finally {
      reader.close();
    }
  });

  test("a closed reader refuses calls, and closing twice is harmless", async () => {
    const reader = await Reader.open(read(streams[0]));
    reader.close();
    reader.close();
    assert.throws(() => reader.read(10), /closed/);
    assert.throws(() => reader.seek(0), /closed/);
  });
});

describe("Decoder", () => {
  for (const path of streams) {
    test(`pushed in chunks, gives decode()'s samples: ${path}`, async () => {
      const bytes = read(path);
      for (const format of ["s16", "f32"]) {
        const whole = await decode(bytes, { format });
        const Type = format === "s16" ? Int16Array : Float32Array;
        for (const chunkSize of [1, 417, 4096, bytes.length]) {
          const decoder = await Decoder.create({ format });
          const parts = Array.from({ length: whole.channels }, () => []);
          const take = (pcm) => {
            if (pcm.channels) {
              assert.equal(pcm.channels, whole.channels);
              assert.equal(pcm.sampleRate, whole.sampleRate);
            }
            pcm.samples.forEach((channel, c) => {
              assert.ok(channel instanceof Type);
              parts[c].push(channel);
            });
          };
          for (let at = 0; at < bytes.length; at += chunkSize) take(decoder.push(bytes.subarray(at, at + chunkSize)));
          take(decoder.flush());
          assert.equal(decoder.info().frames, whole.info.frames);
          assert.throws(() => decoder.push(bytes.subarray(0, 10)), (error) => error instanceof QuaverlyError && error.status === -9);
          decoder.close();
          assert.deepEqual(parts.map((list) => concat(list, Type)), whole.samples, `${format}, chunks of ${chunkSize}`);
        }
      }
    });
  }

  test("says nothing about the format before the first frame", async () => {
    const decoder = await Decoder.create();
    const pcm = decoder.push(new Uint8Array(3).fill(0xff));
    assert.deepEqual(pcm, { sampleRate: 0, channels: 0, samples: [] });
    decoder.close();
  });
});
