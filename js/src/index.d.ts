// Quaverly: MPEG audio (Layer I, II and III) into PCM, as WebAssembly.

export type Format = "f32" | "s16";
type Samples<F extends Format> = F extends "s16" ? Int16Array[] : Float32Array[];
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** A failure of the library: `status` is its negative status code. */
export class QuaverlyError extends Error {
  readonly status: number;
}

export interface Info {
  /** "1" (MPEG-1), "2" (MPEG-2) or "2.5" (MPEG-2.5). */
  version: "1" | "2" | "2.5";
  /** 1, 2 or 3, of the first audio frame. */
  layer: 1 | 2 | 3;
  /** Of the output, in Hz. */
  sampleRate: number;
  /** Of the output, 1 or 2. */
  channels: number;
  mode: "stereo" | "joint stereo" | "dual channel" | "single channel";
  vbr: boolean;
  /** The average over the audio frames read so far. */
  bitrateKbps: number;
  /** Sample frames of the output (after gapless trimming when it is on). */
  length: number;
  /** true: counted (info(), a seek, or a read to the end); false: an estimate from a VBR header or the size. */
  lengthExact: boolean;
  durationSeconds: number;
  /** Audio frames. */
  frames: number;
  /** Samples trimmed at the start and the end, as the stream's tag says. */
  encoderDelay: number;
  encoderPadding: number;
  gaplessSource: "none" | "lame" | "itunes";
  replayGain: { trackDb: number; albumDb: number; peak: number } | null;
  /** ID3v2, ID3v1 and APEv2 tags found. */
  tags: number;
  /** Runs of frames trimmed as one file (files joined end to end, format changes). */
  segments: number;
  crcChecked: number;
  crcMismatches: number;
  /** Problems of the stream counted by kind, e.g. { garbage_skipped: 2 }; only kinds that occurred. */
  diagnostics: Record<string, number>;
}

export interface Decoded<F extends Format> {
  sampleRate: number;
  channels: number;
  /** One array per channel. */
  samples: Samples<F>;
  info: Info;
}

export interface DecodeOptions<F extends Format> {
  /** "f32" (default: 1.0 is full scale, not clipped) or "s16". */
  format?: F;
  /** First sample frame (default 0). */
  start?: number;
  /** Sample frames wanted (default: to the end). */
  length?: number;
  /** Trim the encoder delay and padding and the decoder's delay (default true). */
  gapless?: boolean;
}

/** Compiles the WebAssembly module once; the other calls wait for it. */
export function init(): Promise<void>;

/** Decodes a whole stream, or the part `start` and `length` pick. */
export function decode<F extends Format = "f32">(bytes: Bytes, options?: DecodeOptions<F>): Promise<Decoded<F>>;

/** What a stream holds, its length counted exactly. */
export function info(bytes: Bytes, options?: { gapless?: boolean }): Promise<Info>;

/** A whole stream in memory, read in order or from any sample frame. */
export class Reader {
  /** Waits for init(), then opens. */
  static open(bytes: Bytes, options?: { gapless?: boolean }): Promise<Reader>;
  /** Needs init() done. Throws a QuaverlyError for a stream with no audio it can decode. */
  constructor(bytes: Bytes, options?: { gapless?: boolean });
  readonly sampleRate: number;
  readonly channels: number;
  info(): Info;
  /** The exact length in sample frames. */
  length(): number;
  /** Moves to a sample frame (0 .. length); the reads that follow are exact. */
  seek(position: number): void;
  /** The sample frame the next read begins with. */
  tell(): number;
  /** Up to `frames` sample frames, one array per channel; empty arrays at the end. */
  read<F extends Format = "f32">(frames: number, format?: F): Samples<F>;
  /** Frees the reader's memory; later calls throw. */
  close(): void;
}

export interface Pcm<F extends Format> {
  /** 0 until the first audio frame. */
  sampleRate: number;
  channels: number;
  samples: Samples<F>;
}

/** Decodes bytes as they arrive; no seeking. */
export class Decoder<F extends Format = "f32"> {
  static create<F extends Format = "f32">(options?: { format?: F; gapless?: boolean }): Promise<Decoder<F>>;
  /** Needs init() done. */
  constructor(options?: { format?: F; gapless?: boolean });
  /** Decodes every frame the chunk completes and returns the PCM ready. */
  push(chunk: Bytes): Pcm<F>;
  /** Ends the stream and returns the rest; push() fails after it. */
  flush(): Pcm<F>;
  info(): Info;
  close(): void;
}

/** The library's version; needs init() done. */
export function version(): string;
