// Decodes in the background: the page sends a file's bytes and gets the
// 16-bit PCM, with progress on the way; then it may seek, sample-exact.
import { init, Reader } from "../js/src/index.js";

// Sample frames decoded between two progress messages.
const STEP = 65536;
// Sample frames sent back after a seek.
const AFTER_SEEK = 4096;

let reader = null;

function concat(parts, frames) {
  const out = new Int16Array(frames);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function interleave(samples) {
  const channels = samples.length;
  const frames = samples[0].length;
  const out = new Int16Array(frames * channels);
  for (let c = 0; c < channels; ++c) {
    for (let i = 0; i < frames; ++i) out[i * channels + c] = samples[c][i];
  }
  return out;
}

async function sha256(samples) {
  const digest = await crypto.subtle.digest("SHA-256", interleave(samples));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

async function open(bytes) {
  if (reader) reader.close();
  reader = null;
  await init();
  const begun = performance.now();
  reader = new Reader(bytes);
  // The length estimated at opening is good enough for a progress bar; the
  // exact one would take a pass over the frames first.
  const estimate = reader.info().length;
  const parts = Array.from({ length: reader.channels }, () => []);
  let done = 0;
  for (;;) {
    const got = reader.read(STEP, "s16");
    if (got[0].length === 0) break;
    got.forEach((channel, c) => parts[c].push(channel));
    done += got[0].length;
    postMessage({ type: "progress", done, total: Math.max(estimate, done) });
  }
  const samples = parts.map((list) => concat(list, done));
  const ms = performance.now() - begun;
  const info = reader.info();
  postMessage({ type: "decoded", info, sampleRate: reader.sampleRate, channels: reader.channels, samples, ms,
    sha256: await sha256(samples) }, samples.map((channel) => channel.buffer));
}

function seek(position) {
  reader.seek(position);
  const at = reader.tell();
  const samples = reader.read(AFTER_SEEK, "s16");
  postMessage({ type: "seeked", position: at, samples }, samples.map((channel) => channel.buffer));
}

onmessage = async ({ data }) => {
  try {
    if (data.type === "open") await open(data.bytes);
    else if (data.type === "seek") seek(data.position);
  } catch (error) {
    postMessage({ type: "error", request: data.type, message: error.message, status: error.status ?? null });
  }
};
