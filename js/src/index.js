// Quaverly for JavaScript: MPEG audio (Layer I, II and III) into PCM through
// the library's C interface built to WebAssembly. No dependencies; Node 18 and
// later, browsers and Web Workers alike.
import createQuaverlyModule from "../dist/quaverly_wasm.mjs";
import wasmBase64 from "../dist/quaverly_wasm_binary.js";

const S16 = 0;
const F32 = 1;
const STATUS_MEMORY = -2;
// Sample frames added to the length estimated at opening, for its error of a few frames.
const ESTIMATE_SLACK = 4 * 1152;
// Sample frames a byte of a stream gives at most (MPEG-2 Layer III at 8 kbit/s
// and 16 kHz), so that a VBR header's frame count cannot ask for more memory.
const MAX_FRAMES_PER_BYTE = 16;
// Sample frames of each further block when the estimate falls short.
const BLOCK_FRAMES = 1 << 18;

// The order of the doubles js_binding.c stores.
const INFO_FIELDS = [
  "version", "layer", "sampleRate", "channels", "mode", "vbr", "bitrateKbps", "length",
  "lengthExact", "durationSeconds", "frames", "encoderDelay", "encoderPadding", "gaplessSource",
  "hasReplayGain", "replayGainTrackDb", "replayGainAlbumDb", "replayGainPeak", "tags", "segments",
  "crcChecked", "crcMismatches",
];
const MODES = ["stereo", "joint stereo", "dual channel", "single channel"];
const GAPLESS_SOURCES = ["none", "lame", "itunes"];

/** A failure of the library, with its status (a negative number). */
export class QuaverlyError extends Error {
  constructor(status, message) {
    super(message);
    this.name = "QuaverlyError";
    this.status = status;
  }
}

let wasm = null;
let loading = null;

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Compiles the WebAssembly module once; every other call waits for it. */
export function init() {
  if (!loading) {
    loading = createQuaverlyModule({ wasmBinary: base64Bytes(wasmBase64) }).then((module) => {
      wasm = module;
    });
  }
  return loading;
}

function ready() {
  if (!wasm) throw new Error("quaverly: await init() first");
  return wasm;
}

function check(status) {
  if (status < 0) {
    throw new QuaverlyError(status, wasm.UTF8ToString(wasm._quaverly_error_message(status)));
  }
  return status;
}

// A pointer to `bytes` of the module's memory, or 0. A size is a 32-bit
// number there: a larger one must not wrap around.
function tryAllocate(bytes) {
  return bytes < 2 ** 31 ? wasm._malloc(Math.max(bytes, 1)) : 0;
}

function allocate(bytes) {
  const pointer = tryAllocate(bytes);
  if (!pointer) throw new QuaverlyError(STATUS_MEMORY, "out of memory");
  return pointer;
}

// Runs fn(pointer) with `bytes` of scratch memory.
function withScratch(bytes, fn) {
  const pointer = allocate(bytes);
  try {
    return fn(pointer);
  } finally {
    wasm._free(pointer);
  }
}

function formatCode(format) {
  if (format === undefined || format === "f32") return F32;
  if (format === "s16") return S16;
  throw new TypeError(`quaverly: format is "f32" or "s16", not ${JSON.stringify(format)}`);
}

function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError("quaverly: bytes must be a Uint8Array, an ArrayBuffer or a typed array view");
}

function diagnostics(count) {
  const found = {};
  const kinds = wasm._quaverly_diagnostic_kinds();
  for (let kind = 0; kind < kinds; ++kind) {
    const n = count(kind);
    if (n > 0) found[wasm.UTF8ToString(wasm._quaverly_diagnostic_name(kind))] = n;
  }
  return found;
}

function readInfo(fill, count) {
  return withScratch(INFO_FIELDS.length * 8, (pointer) => {
    check(fill(pointer));
    const values = wasm.HEAPF64.subarray(pointer / 8, pointer / 8 + INFO_FIELDS.length);
    const raw = Object.fromEntries(INFO_FIELDS.map((name, i) => [name, values[i]]));
    return {
      version: raw.version === 25 ? "2.5" : String(raw.version),
      layer: raw.layer,
      sampleRate: raw.sampleRate,
      channels: raw.channels,
      mode: MODES[raw.mode],
      vbr: raw.vbr !== 0,
      bitrateKbps: raw.bitrateKbps,
      length: raw.length,
      lengthExact: raw.lengthExact !== 0,
      durationSeconds: raw.durationSeconds,
      frames: raw.frames,
      encoderDelay: raw.encoderDelay,
      encoderPadding: raw.encoderPadding,
      gaplessSource: GAPLESS_SOURCES[raw.gaplessSource],
      replayGain: raw.hasReplayGain
        ? { trackDb: raw.replayGainTrackDb, albumDb: raw.replayGainAlbumDb, peak: raw.replayGainPeak }
        : null,
      tags: raw.tags,
      segments: raw.segments,
      crcChecked: raw.crcChecked,
      crcMismatches: raw.crcMismatches,
      diagnostics: diagnostics(count),
    };
  });
}

function heapOf(code) {
  return code === S16 ? wasm.HEAP16 : wasm.HEAPF32;
}

// Runs fill(planes, capacity), which stores up to `capacity` sample frames in
// one plane per channel inside the module and returns the count (or a
// status), and copies each channel out once.
function planar(code, channels, capacity, fill) {
  const shift = code === S16 ? 1 : 2;
  return withScratch(capacity * channels * (1 << shift), (planes) => {
    const got = check(fill(planes, capacity));
    // Read the heap after the call: the module's memory may have grown.
    const heap = heapOf(code);
    const at = planes >> shift;
    return Array.from({ length: channels }, (_, c) => heap.slice(at + c * capacity, at + c * capacity + got));
  });
}

const readers = new FinalizationRegistry(({ handle, data }) => {
  wasm._quaverly_close(handle);
  wasm._free(data);
});

/**
 * A whole stream in memory, read in order or from any sample frame. The bytes
 * are copied into the module's memory; close() frees them (or the garbage
 * collector, eventually).
 */
export class Reader {
  /** Waits for init(), then opens. */
  static async open(bytes, options = {}) {
    await init();
    return new Reader(bytes, options);
  }

  /** Needs init() done. Throws a QuaverlyError for a stream with no audio it can decode. */
  constructor(bytes, { gapless = true } = {}) {
    ready();
    const input = toBytes(bytes);
    const data = allocate(input.length);
    wasm.HEAPU8.set(input, data);
    let handle = 0;
    try {
      handle = withScratch(4, (out) => {
        check(wasm._qjs_open(data, input.length, gapless ? 1 : 0, out));
        return wasm.HEAPU32[out / 4];
      });
    } catch (error) {
      wasm._free(data);
      throw error;
    }
    this._handle = handle;
    this._data = data;
    this._size = input.length;
    readers.register(this, { handle, data }, this);
    const first = this.info();
    this.sampleRate = first.sampleRate;
    this.channels = first.channels;
  }

  _live() {
    if (!this._handle) throw new Error("quaverly: the reader is closed");
    return this._handle;
  }

  /** What is known of the stream; length is exact once length() or seek() ran, or a read found the end. */
  info() {
    const handle = this._live();
    const about = readInfo((out) => wasm._qjs_info(handle, out), (kind) => wasm._qjs_diagnostic_count(handle, kind));
    if (!about.lengthExact && this._end !== undefined) {
      // Read to the end without the index: every sample frame was counted.
      about.length = this._end;
      about.lengthExact = true;
      about.durationSeconds = about.sampleRate > 0 ? this._end / about.sampleRate : 0;
    }
    return about;
  }

  /** The exact length in sample frames (counts the frames once). */
  length() {
    return check(wasm._qjs_length(this._live()));
  }

  /** Moves to sample frame `position` (0 .. length): the reads that follow are exact. */
  seek(position) {
    if (!Number.isSafeInteger(position) || position < 0) {
      throw new RangeError(`quaverly: a position is a whole number of sample frames, not ${position}`);
    }
    check(wasm._qjs_seek(this._live(), position));
  }

  /** The sample frame the next read begins with. */
  tell() {
    return wasm._qjs_tell(this._live());
  }

  /** Up to `frames` sample frames, one array per channel; empty arrays at the end. */
  read(frames, format = "f32") {
    const handle = this._live();
    const code = formatCode(format);
    if (!Number.isSafeInteger(frames) || frames < 0) {
      throw new RangeError(`quaverly: a count of sample frames, not ${frames}`);
    }
    return planar(code, this.channels, frames, (planes, stride) => this._readPlanar(code, planes, stride, frames));
  }

  // Up to `frames` sample frames into the planes (channel c's at planes +
  // c * stride samples): the count, or a status. Only exact seeks move a
  // reader, so where a read finds the end is the length.
  _readPlanar(code, planes, stride, frames) {
    const got = wasm._qjs_read_planar(this._handle, code, this.channels, planes, stride, frames);
    if (got >= 0 && got < frames) this._end = wasm._qjs_tell(this._handle);
    return got;
  }

  /** Frees the reader; further calls throw. */
  close() {
    if (!this._handle) return;
    readers.unregister(this);
    wasm._quaverly_close(this._handle);
    wasm._free(this._data);
    this._handle = 0;
    this._data = 0;
  }
}

/**
 * Decodes a whole stream: { sampleRate, channels, samples (one array per
 * channel), info }. `start` and `length` (sample frames) pick a part; gapless
 * (default true) trims the encoder's delay and padding.
 */
export async function decode(bytes, { format = "f32", start = 0, length, gapless = true } = {}) {
  await init();
  const code = formatCode(format);
  if (!Number.isSafeInteger(start) || start < 0) {
    throw new RangeError(`quaverly: start ${start} is not a sample frame`);
  }
  if (length !== undefined && (!Number.isSafeInteger(length) || length < 0)) {
    throw new RangeError(`quaverly: length ${length} is not a count of sample frames`);
  }
  const reader = new Reader(bytes, { gapless });
  const blocks = [];
  try {
    // Only a seek needs the exact length (the index); a decode from the start
    // fills the length estimated at opening and adds blocks should it fall
    // short, so that the diagnostics are those of the decode, not of the
    // index's frame scan.
    let total;
    if (start > 0) {
      total = reader.length();
      if (start > total) throw new RangeError(`quaverly: start ${start} is past the end (${total})`);
      reader.seek(start);
    }
    const wanted = length === undefined ? Infinity : length;
    const { channels } = reader;
    const shift = code === S16 ? 1 : 2;
    const bytesPerSample = 1 << shift;
    // With the exact length known, one frame more, so that the read that
    // finds the end falls in this block.
    let capacity = total === undefined
      ? Math.min(reader.info().length, reader._size * MAX_FRAMES_PER_BYTE) + ESTIMATE_SLACK
      : total - start + 1;
    let got = 0;
    let ended = false;
    while (got < wanted && !ended) {
      capacity = Math.max(1, Math.min(wanted - got, capacity));
      let planes = tryAllocate(capacity * channels * bytesPerSample);
      if (!planes && capacity > BLOCK_FRAMES) {
        // An estimate too large for the memory (a VBR header's count can be wrong): go in blocks.
        capacity = BLOCK_FRAMES;
        planes = allocate(capacity * channels * bytesPerSample);
      }
      if (!planes) throw new QuaverlyError(STATUS_MEMORY, "out of memory");
      const block = { planes, capacity, count: 0 };
      blocks.push(block);
      block.count = check(reader._readPlanar(code, block.planes, capacity, capacity));
      got += block.count;
      // Short of the capacity only at the end, after the read that found it.
      ended = block.count < capacity;
      capacity = BLOCK_FRAMES;
    }
    const heap = heapOf(code);
    const samples = Array.from({ length: channels }, (_, c) => {
      if (blocks.length === 1) {
        const at = (blocks[0].planes >> shift) + c * blocks[0].capacity;
        return heap.slice(at, at + got);
      }
      const channel = new heap.constructor(got);
      let done = 0;
      for (const { planes, capacity: stride, count } of blocks) {
        const at = (planes >> shift) + c * stride;
        channel.set(heap.subarray(at, at + count), done);
        done += count;
      }
      return channel;
    });
    return { sampleRate: reader.sampleRate, channels, samples, info: reader.info() };
  } finally {
    for (const { planes } of blocks) wasm._free(planes);
    reader.close();
  }
}

/** What a stream holds, its length counted exactly. */
export async function info(bytes, { gapless = true } = {}) {
  await init();
  const reader = new Reader(bytes, { gapless });
  try {
    reader.length();
    return reader.info();
  } finally {
    reader.close();
  }
}

const decoders = new FinalizationRegistry((handle) => wasm._quaverly_decoder_free(handle));

/**
 * Decodes bytes as they arrive (a network stream, say): push() and flush()
 * each return the PCM that is ready, { sampleRate, channels, samples }, with
 * sampleRate and channels 0 until the first audio frame. No seeking.
 */
export class Decoder {
  static async create(options = {}) {
    await init();
    return new Decoder(options);
  }

  /** Needs init() done. */
  constructor({ format = "f32", gapless = true } = {}) {
    ready();
    this._format = formatCode(format);
    this._handle = withScratch(4, (out) => {
      check(wasm._qjs_decoder_new(gapless ? 1 : 0, this._format, out));
      return wasm.HEAPU32[out / 4];
    });
    decoders.register(this, this._handle, this);
  }

  _live() {
    if (!this._handle) throw new Error("quaverly: the decoder is closed");
    return this._handle;
  }

  /** Decodes every frame the chunk completes. */
  push(chunk) {
    const handle = this._live();
    const input = toBytes(chunk);
    withScratch(input.length, (pointer) => {
      wasm.HEAPU8.set(input, pointer);
      check(wasm._quaverly_decoder_push(handle, pointer, input.length));
    });
    return this._take(handle);
  }

  /** Ends the stream: decodes what is left. push() fails after it. */
  flush() {
    const handle = this._live();
    check(wasm._quaverly_decoder_finish(handle));
    return this._take(handle);
  }

  /** What is known so far; length and frames count what was decoded. */
  info() {
    const handle = this._live();
    return readInfo((out) => wasm._qjs_decoder_info(handle, out),
      (kind) => wasm._qjs_decoder_diagnostic_count(handle, kind));
  }

  _take(handle) {
    const sampleRate = wasm._quaverly_decoder_sample_rate(handle);
    const channels = wasm._quaverly_decoder_channels(handle);
    const frames = wasm._quaverly_decoder_available(handle);
    const samples = planar(this._format, channels, frames,
      (planes, stride) => wasm._qjs_decoder_take_planar(handle, this._format, channels, planes, stride, frames));
    return { sampleRate, channels, samples };
  }

  /** Frees the decoder; further calls throw. */
  close() {
    if (!this._handle) return;
    decoders.unregister(this);
    wasm._quaverly_decoder_free(this._handle);
    this._handle = 0;
  }
}

/** The library's version, e.g. "0.2.0"; needs init() done. */
export function version() {
  return ready().UTF8ToString(wasm._quaverly_version());
}
