// What the tests share: the repository's streams, and the native C interface
// host (wasm/capi_raw.c, built natively) whose PCM the package must equal.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = fileURLToPath(new URL("../..", import.meta.url));

function files(dir, suffix) {
  try {
    return readdirSync(join(root, dir)).filter((name) => name.endsWith(suffix)).sort()
      .map((name) => join(dir, name));
  } catch {
    return [];
  }
}

const layer3 = process.env.QUAVERLY_VECTORS ? process.env.QUAVERLY_VECTORS : "tests/vectors/layer3";
/** Every stream the package is checked on, relative to the repository. */
export const streams = [
  ...files(layer3, ".bit"), ...files("tests/vectors/layer12", ".bit"),
  ...files("tests/streams", ".mp3"), ...files("samples", ".mp3"),
];

export const read = (path) => new Uint8Array(readFileSync(join(root, path)));

const nativeTool = process.env.QUAVERLY_CAPI_RAW;
/** Why the native comparisons cannot run, or "" when they can; with CI set they must. */
export const noNative = nativeTool ? "" : "QUAVERLY_CAPI_RAW names no native capi_raw";
if (noNative && process.env.CI) throw new Error(`${noNative} (CI is set)`);

/**
 * The native library's decode of a stream: { ok: true, pcm (Buffer), rate,
 * channels, frames, diagnostics } or { ok: false, message }.
 */
export function native(path, { gapless = true, f32 = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "quaverly-js-"));
  try {
    const out = join(dir, "out");
    const args = [...(gapless ? [] : ["--no-gapless"]), ...(f32 ? ["--f32"] : []), join(root, path), out];
    const run = spawnSync(nativeTool, args, { encoding: "utf8" });
    if (run.status !== 0) return { ok: false, message: run.stderr };
    const summary = Object.fromEntries([...run.stderr.matchAll(/(\w+)=(\d+)/g)].map((m) => [m[1], Number(m[2])]));
    const diagnostics = Object.fromEntries(run.stdout.split("\n").filter(Boolean).map((line) => {
      const [name, count] = line.split(" ");
      return [name, Number(count)];
    }));
    return { ok: true, pcm: readFileSync(out), rate: summary.rate, channels: summary.channels,
      frames: summary.frames, diagnostics };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Per-channel arrays interleaved into little-endian bytes, as the native host writes them. */
export function interleavedBytes(samples) {
  const channels = samples.length;
  const frames = channels ? samples[0].length : 0;
  const Type = samples[0] instanceof Int16Array ? Int16Array : Float32Array;
  const out = new Type(frames * channels);
  for (let c = 0; c < channels; ++c) {
    const channel = samples[c];
    for (let i = 0; i < frames; ++i) out[i * channels + c] = channel[i];
  }
  return Buffer.from(out.buffer);
}
