// node bench/speed.mjs [--repeat N] [--f32] STREAM...: how fast the package's
// decode() turns whole streams in memory into 16-bit (or float) PCM; the best
// of N passes (default 20) per stream, as wasm/capi_speed prints it.
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";

import { decode, init } from "../src/index.js";

let args = process.argv.slice(2);
let repeat = 20;
if (args[0] === "--repeat") {
  repeat = Number(args[1]);
  args = args.slice(2);
}
const format = args[0] === "--f32" ? "f32" : "s16";
if (format === "f32") args = args.slice(1);
await init();
let allSeconds = 0;
let allMs = 0;
for (const path of args) {
  const bytes = readFileSync(path);
  let first;
  try {
    first = await decode(bytes, { format });
  } catch {
    console.error(`${path}: skipped (no PCM)`);
    continue;
  }
  if (first.samples[0].length === 0) continue;
  let best = Infinity;
  for (let pass = 0; pass < repeat; ++pass) {
    const begun = performance.now();
    await decode(bytes, { format });
    best = Math.min(best, performance.now() - begun);
  }
  const seconds = first.samples[0].length / first.sampleRate;
  allSeconds += seconds;
  allMs += best;
  console.error(`${path} seconds=${seconds.toFixed(3)} best_ms=${best.toFixed(3)} x_realtime=${(seconds * 1e3 / best).toFixed(0)}`);
}
console.error(`total seconds=${allSeconds.toFixed(3)} best_ms=${allMs.toFixed(3)} x_realtime=${(allSeconds * 1e3 / allMs).toFixed(0)}`);
