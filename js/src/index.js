// Quaverly for JavaScript: MPEG audio (Layer I, II and III) into PCM through
// the library's C interface built to WebAssembly. No dependencies; Node 18 and
// later, browsers and Web Workers alike.
import createQuaverlyModule from "../dist/quaverly_wasm.mjs";
import wasmBase64 from "../dist/quaverly_wasm_binary.js";

const S16 = 0;
const F32 = 1;
const STATUS_MEMORY = -2;
// Sample frames per call into the library when reading a whole stream.
const CHUNK_FRAMES = 32768;
// Sample frames per array while decoding a whole stream of unknown length.
const PIECE_FRAMES = 1 << 18;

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

function allocate(bytes) {
  const pointer = wasm._malloc(Math.max(bytes, 1));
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

// Splits `frames` interleaved samples at `pointer` into the channel arrays
// `out`, from index `at`.
function deinterleave(format, pointer, frames, out, at) {
  const channels = out.length;
  const heap = format === S16 ? wasm.HEAP16 : wasm.HEAPF32;
  const start = pointer >> (format === S16 ? 1 : 2);
  const interleaved = heap.subarray(start, start + frames * channels);
  if (channels === 1) {
    out[0].set(interleaved, at);
    return;
  }
  for (let c = 0; c < channels; ++c) {
    const channel = out[c];
    for (let i = 0, j = c; i < frames; ++i, j += channels) channel[at + i] = interleaved[j];
  }
}

function channelArrays(format, channels, frames) {
  const Type = format === S16 ? Int16Array : Float32Array;
  return Array.from({ length: channels }, () => new Type(frames));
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
    readers.register(this, { handle, data }, this);
    const first = this.info();
    this.sampleRate = first.sampleRate;
    this.channels = first.channels;
  }

  _live() {
    if (!this._handle) throw new Error("quaverly: the reader is closed");
    return this._handle;
  }

  /** What is known of the stream; length is exact once length() or seek() ran. */
  info() {
    const handle = this._live();
    return readInfo((out) => wasm._qjs_info(handle, out), (kind) => wasm._qjs_diagnostic_count(handle, kind));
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
    const out = channelArrays(code, this.channels, frames);
    const got = this._readInto(handle, code, out, 0, frames);
    return got === frames ? out : out.map((channel) => channel.slice(0, got));
  }

  // Fills out[c][at ..] with up to `frames` sample frames; returns the count.
  _readInto(handle, code, out, at, frames) {
    const chunk = Math.min(frames, CHUNK_FRAMES);
    const sampleBytes = code === S16 ? 2 : 4;
    return withScratch(chunk * this.channels * sampleBytes + 4, (buffer) => {
      const gotPointer = buffer + chunk * this.channels * sampleBytes;
      let done = 0;
      while (done < frames) {
        check(wasm._quaverly_read(handle, buffer, Math.min(chunk, frames - done), code, gotPointer));
        const got = wasm.HEAPU32[gotPointer / 4];
        if (got === 0) break;
        deinterleave(code, buffer, got, out, at + done);
        done += got;
      }
      return done;
    });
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
  try {
    // Only a seek needs the exact length (the frames counted); a decode from
    // the start reads in pieces until the end.
    if (start > 0) {
      const total = reader.length();
      if (start > total) throw new RangeError(`quaverly: start ${start} is past the end (${total})`);
      reader.seek(start);
    }
    const wanted = length === undefined ? Infinity : length;
    const pieces = [];
    let got = 0;
    // The first piece takes the length estimated at opening (the VBR header's
    // frame count, or the size and bit rate), with room for an error of a few frames.
    let size = Math.min(wanted, reader.info().length - start + 4 * 1152);
    while (got < wanted) {
      size = Math.max(1, Math.min(wanted - got, size));
      const piece = channelArrays(code, reader.channels, size);
      const n = reader._readInto(reader._handle, code, piece, 0, size);
      if (n === 0) break;
      pieces.push(n === size ? piece : piece.map((channel) => channel.subarray(0, n)));
      got += n;
      size = PIECE_FRAMES;
    }
    // A read past the last sample: what only the end shows (a final frame cut short) is counted.
    if (got < wanted) reader._readInto(reader._handle, code, channelArrays(code, reader.channels, 1), 0, 1);
    // One piece is the result, cut to its length; more are joined.
    const samples = pieces.length === 1
      ? pieces[0].map((channel) => (channel.length === channel.buffer.byteLength / channel.BYTES_PER_ELEMENT ? channel : channel.slice()))
      : channelArrays(code, reader.channels, got).map((channel, c) => {
        let at = 0;
        for (const piece of pieces) {
          channel.set(piece[c], at);
          at += piece[c].length;
        }
        return channel;
      });
    return { sampleRate: reader.sampleRate, channels: reader.channels, samples, info: reader.info() };
  } finally {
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
    const samples = channelArrays(this._format, channels, frames);
    if (frames > 0) {
      const sampleBytes = this._format === S16 ? 2 : 4;
      withScratch(frames * channels * sampleBytes + 4, (buffer) => {
        const takenPointer = buffer + frames * channels * sampleBytes;
        check(wasm._quaverly_decoder_take(handle, buffer, frames, takenPointer));
        deinterleave(this._format, buffer, wasm.HEAPU32[takenPointer / 4], samples, 0);
      });
    }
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
