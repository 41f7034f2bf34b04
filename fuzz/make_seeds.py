#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets.

Usage: make_seeds.py VECTORS_DIR OUT_DIR

OUT_DIR/decode_raw, OUT_DIR/decode_frames, OUT_DIR/decode_differential:
frame-aligned pieces of the compliance streams, and frames made here for
what they lack (MPEG-2.5, every sampling frequency, CRC words, mixed and
short blocks, side information at its extremes). OUT_DIR/stream: a control byte, then whole small streams
wrapped in ID3v2, ID3v1 and APEv2 tags, Xing/Info/LAME and VBRI headers,
garbage and refused layers, and free-format runs of every layer (fixed-rate
frames re-headed with bit-rate index 0, cut and spliced). Everything is
deterministic.
"""
import os
import random
import struct
import sys

BITRATES = {
    0: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    1: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = [44100, 48000, 32000]


def parse_header(b):
    """(frame length, lsf, channels) of a Layer III header, else None."""
    if len(b) < 4 or b[0] != 0xFF or (b[1] & 0xE0) != 0xE0 or (b[1] >> 1) & 3 != 1:
        return None
    version = (b[1] >> 3) & 3
    if version == 1:
        return None
    index, code, padding = b[2] >> 4, (b[2] >> 2) & 3, (b[2] >> 1) & 1
    if index in (0, 15) or code == 3:
        return None
    lsf = 0 if version == 3 else 1
    rate = RATES[code] >> (0 if version == 3 else 1 if version == 2 else 2)
    length = BITRATES[lsf][index] * 1000 * (72 if lsf else 144) // rate + padding
    return length, lsf, 1 if b[3] >> 6 == 3 else 2


def frames_of(data):
    out, at = [], 0
    while at + 4 <= len(data):
        h = parse_header(data[at:at + 4])
        if h and at + h[0] <= len(data):
            out.append(data[at:at + h[0]])
            at += h[0]
        else:
            at += 1
    return out


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def header(version, index, code, mode, mode_ext=0, crc=False, padding=0):
    return bytes([0xFF, 0xE0 | version << 3 | 1 << 1 | (0 if crc else 1),
                  index << 4 | code << 2 | padding << 1, mode << 6 | mode_ext << 4])


def make_frame(rng, version, index, code, mode, mode_ext, crc, granule, main_data_begin):
    """A frame whose side information comes from granule(rng, lsf) per
    granule and channel, and whose main data is random."""
    h = header(version, index, code, mode, mode_ext, crc)
    length, lsf, channels = parse_header(h)
    w = BitWriter()
    if lsf:
        w.put(main_data_begin & 0xFF, 8)
        w.put(0, 1 if channels == 1 else 2)
    else:
        w.put(main_data_begin & 0x1FF, 9)
        w.put(0, 5 if channels == 1 else 3)
        for _ in range(channels):
            w.put(rng.randrange(16), 4)
    for _ in range(1 if lsf else 2):
        for _ in range(channels):
            g = granule(rng, lsf)
            w.put(g["part2_3_length"], 12)
            w.put(g["big_values"], 9)
            w.put(g["global_gain"], 8)
            w.put(g["scalefac_compress"], 9 if lsf else 4)
            w.put(g["window_switching"], 1)
            if g["window_switching"]:
                w.put(g["block_type"], 2)
                w.put(g["mixed"], 1)
                w.put(g["tables"][0], 5)
                w.put(g["tables"][1], 5)
                for k in range(3):
                    w.put(g["subblock_gain"][k], 3)
            else:
                for k in range(3):
                    w.put(g["tables"][k], 5)
                w.put(g["region0"], 4)
                w.put(g["region1"], 3)
            if not lsf:
                w.put(g["preflag"], 1)
            w.put(g["scalefac_scale"], 1)
            w.put(g["count1table"], 1)
    body = (bytes([rng.randrange(256), rng.randrange(256)]) if crc else b"") + w.data()
    body += bytes(rng.randrange(256) for _ in range(length - 4 - len(body)))
    return h + body


def plausible_granule(rng, lsf):
    switching = rng.random() < 0.5
    block_type = rng.choice([1, 2, 2, 3]) if switching else 0
    return {
        "part2_3_length": rng.randrange(4096),
        "big_values": rng.randrange(289),
        "global_gain": rng.randrange(140, 220),
        "scalefac_compress": rng.randrange(512 if lsf else 16),
        "window_switching": int(switching),
        "block_type": block_type,
        "mixed": int(rng.random() < 0.3),
        "tables": [rng.choice([0, 1, 2, 3, 5, 7, 9, 11, 13, 15, 16, 20, 24, 31]) for _ in range(3)],
        "subblock_gain": [rng.randrange(8) for _ in range(3)],
        "region0": rng.randrange(16),
        "region1": rng.randrange(8),
        "preflag": rng.randrange(2),
        "scalefac_scale": rng.randrange(2),
        "count1table": rng.randrange(2),
    }


def extreme_granule(rng, lsf):
    """Every field at one end of its range or the other."""
    top = lambda bits: rng.choice([0, (1 << bits) - 1])
    g = {k: top(b) for k, b in [("part2_3_length", 12), ("big_values", 9), ("global_gain", 8),
                                ("region0", 4), ("region1", 3), ("preflag", 1),
                                ("scalefac_scale", 1), ("count1table", 1)]}
    g["scalefac_compress"] = top(9 if lsf else 4)
    g["window_switching"] = 1 if rng.random() < 0.6 else 0
    g["block_type"] = rng.choice([1, 2, 3])
    g["mixed"] = rng.randrange(2)
    g["tables"] = [rng.choice([0, 4, 14, 15, 16, 23, 24, 31]) for _ in range(3)]
    g["subblock_gain"] = [top(3) for _ in range(3)]
    return g


def made_streams(rng):
    """Short streams over every version, rate, mode and CRC setting."""
    streams = []
    for version in (3, 2, 0):
        for code in range(3):
            for mode, ext in ((0, 0), (1, 1), (1, 2), (1, 3), (2, 0), (3, 0)):
                granule = extreme_granule if rng.random() < 0.4 else plausible_granule
                crc = rng.random() < 0.3
                index = rng.randrange(1, 15)
                frames = [make_frame(rng, version, index, code, mode, ext, crc, granule,
                                     0 if i == 0 else rng.randrange(512))
                          for i in range(3)]
                streams.append(b"".join(frames))
    return streams


def pieces_of(frames, per_piece, count):
    if len(frames) <= per_piece:
        return [b"".join(frames)] if frames else []
    step = max(1, (len(frames) - per_piece) // max(1, count - 1))
    return [b"".join(frames[s:s + per_piece]) for s in range(0, len(frames) - per_piece + 1, step)][:count]


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2(size, footer=False):
    tag = b"ID3\x04\x00" + bytes([0x10 if footer else 0]) + synchsafe(size)
    tag += b"TIT2" + struct.pack(">I", size - 10 if size >= 10 else 0) + b"\x00\x00" + b"Q" * max(0, size - 10)
    tag = tag[:10 + size]
    if footer:
        tag += b"3DI" + tag[3:10]
    return tag


def apev2(items):
    def block(is_header):
        flags = (1 << 31) | ((1 << 29) if is_header else 0)
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 1, flags) + bytes(8)
    return block(True) + items + block(False)


def id3v1():
    return (b"TAGTitle" + bytes(120))[:128]


def xing_frame(template, magic, frames, lame_delay, lame_padding):
    """The template frame with zeroed side information and main data,
    carrying a Xing/Info header and a LAME extension."""
    length, lsf, channels = parse_header(template[:4])
    f = bytearray(template[:4] + bytes(length - 4))
    f[1] |= 1  # no CRC word
    q = 4 + (17 if lsf else 32) if channels == 2 else 4 + (9 if lsf else 17)
    if q + 140 > length:
        return bytes(f)
    f[q:q + 4] = magic
    f[q + 4:q + 8] = struct.pack(">I", 7)
    f[q + 8:q + 12] = struct.pack(">I", frames)
    f[q + 12:q + 16] = struct.pack(">I", frames * length)
    q += 116
    f[q:q + 9] = b"LAME3.100"
    f[q + 21] = (lame_delay >> 4) & 0xFF
    f[q + 22] = ((lame_delay & 15) << 4) | ((lame_padding >> 8) & 15)
    f[q + 23] = lame_padding & 0xFF
    return bytes(f)


def vbri_frame(template, frames):
    length, _, _ = parse_header(template[:4])
    f = bytearray(template[:4] + bytes(max(length, 54) - 4))
    f[36:40] = b"VBRI"
    f[41] = 1
    f[46:50] = struct.pack(">I", frames * length)
    f[50:54] = struct.pack(">I", frames)
    return bytes(f)


LAYER12_BITRATES = {
    (0, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (0, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (1, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}


def layer12_length(b):
    """Frame length of an MPEG-1 or MPEG-2 LSF Layer I/II header, else None."""
    if len(b) < 4 or b[0] != 0xFF or (b[1] & 0xF0) != 0xF0 or (b[1] >> 1) & 3 not in (2, 3):
        return None
    lsf, layer = 1 - ((b[1] >> 3) & 1), 4 - ((b[1] >> 1) & 3)
    index, code, padding = b[2] >> 4, (b[2] >> 2) & 3, (b[2] >> 1) & 1
    if index in (0, 15) or code == 3:
        return None
    rate = RATES[code] >> lsf
    kbits = LAYER12_BITRATES[(lsf, layer)][index]
    return (12000 * kbits // rate + padding) * 4 if layer == 1 else 144000 * kbits // rate + padding


def layer12_vector_frames():
    """{name: frames} of the Layer I/II compliance streams."""
    out = {}
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vectors", "layer12")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith(".bit") and (name.startswith("l1-") or name.startswith("l2-")):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            frames, at = [], 0
            while at + 4 <= len(data):
                n = layer12_length(data[at:at + 4])
                if n and at + n <= len(data):
                    frames.append(data[at:at + n])
                    at += n
                else:
                    at += 1
            out[name] = frames
    return out


def free_format(frame):
    """The frame with bit-rate index 0: free format, its length kept."""
    return frame[:2] + bytes([frame[2] & 0x0F]) + frame[3:]


def free_layer3_frames(data):
    """Frames of a free-format Layer III stream, cut where the first header's
    word (padding bit aside) comes again."""
    word = data[:4]
    starts = [at for at in range(len(data) - 3)
              if data[at:at + 2] == word[:2] and data[at + 2] | 2 == word[2] | 2 and data[at + 3] == word[3]]
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def free_format_seeds(rng, layer3_free):
    """Free-format runs of every layer: long enough to confirm their length
    and too short, cut mid-frame, broken by garbage, followed by fixed-rate
    frames, and spliced to runs of another length or layer."""
    runs = [[free_format(f) for f in frames[:8]] for frames in layer12_vector_frames().values()]
    fixed = [frames[8:12] for frames in layer12_vector_frames().values()]
    runs.append(free_layer3_frames(layer3_free)[:6])
    seeds = []
    for i, run in enumerate(runs):
        if len(run) < 4:
            continue
        other = runs[(i + 3) % len(runs)]
        body = b"".join(run[:5])
        seeds += [
            body,
            b"".join(run[:2]),  # too few frames to confirm the length
            body[:len(body) - len(run[4]) // 2],  # the last frame cut short
            b"".join(run[:3]) + b"\x00\x11garbage" + b"".join(run[3:6]),
            b"".join(run[:4]) + b"".join(fixed[i % len(fixed)]),
            b"".join(fixed[i % len(fixed)][:2]) + body,
            b"".join(run[:4]) + b"".join(other[:4]),
            b"".join(run[:3]) + run[3][:rng.randrange(4, len(run[3]))] + b"".join(run[4:7]),
        ]
    return [bytes([rng.randrange(256)]) + seed for seed in seeds if len(seed) <= 16000]


def layer12_seeds(rng):
    """Pieces of the Layer I/II compliance streams, and frames over every
    version, layer, allocation table, mode and extension with random bodies."""
    seeds = []
    for frames in layer12_vector_frames().values():
        seeds += pieces_of(frames, 2, 6)
    for lsf in (0, 1):
        for layer in (1, 2):
            for index in (1, 2, 4, 6, 9, 14):
                for mode, ext in ((0, 0), (1, 0), (1, 3), (3, 0)):
                    code = rng.randrange(3)
                    crc = rng.random() < 0.5
                    h = bytes([0xFF, 0xF0 | (1 - lsf) << 3 | (4 - layer) << 1 | (0 if crc else 1),
                               index << 4 | code << 2, mode << 6 | ext << 4])
                    seeds.append(h + bytes(rng.randrange(256) for _ in range(layer12_length(h) - 4)))
    return seeds


def write_corpus(folder, items):
    os.makedirs(folder, exist_ok=True)
    for i, data in enumerate(items):
        with open(os.path.join(folder, "seed_%03d" % i), "wb") as out:
            out.write(data)


def main():
    vectors, out = sys.argv[1], sys.argv[2]
    rng = random.Random(20240606)
    vector_frames = {}
    for name in sorted(os.listdir(vectors)):
        if name.endswith(".bit"):
            with open(os.path.join(vectors, name), "rb") as f:
                vector_frames[name] = frames_of(f.read())

    decoder_seeds = []
    for frames in vector_frames.values():
        decoder_seeds += pieces_of(frames, 3, 8)
    made = made_streams(rng)
    decoder_seeds += made
    # Free-format frames are refused: a short piece of that stream as it is.
    with open(os.path.join(vectors, "l3-he_free.bit"), "rb") as f:
        layer3_free = f.read(20000)
    decoder_seeds.append(layer3_free[:2000])
    write_corpus(os.path.join(out, "decode_raw"), decoder_seeds)
    write_corpus(os.path.join(out, "decode_frames"), decoder_seeds)
    write_corpus(os.path.join(out, "decode_differential"), decoder_seeds)

    stream_seeds = []
    audio = [b"".join(frames[:6]) for frames in vector_frames.values() if frames] + made[::6]
    for i, body in enumerate(audio):
        template = body[:4]
        n = max(1, len(frames_of(body)))
        wrapped = [
            body,
            id3v2(200 + i) + body + id3v1(),
            id3v2(64, footer=True) + xing_frame(template, b"Info", n, 576, 1000) + body + apev2(b"Artist\x00Q" * 3),
            xing_frame(template, b"Xing", n, 4095, 4095) + body,
            vbri_frame(template, n) + body,
            b"garbage\x00\xff\xe0" * 7 + body[: len(body) // 2] + b"\x12\x34" + body[len(body) // 2:],
            body[:len(body) - 17],  # cut-off tail
            id3v2(1 << 20)[:300] + body,  # tag size past the end of the data
            bytes([0xFF, 0xFD, 0x90, 0x00]) + bytes(413) + body,  # a Layer II frame first
        ]
        for j, stream in enumerate(wrapped):
            stream_seeds.append(bytes([(i * 9 + j) & 0xFF]) + stream)
    stream_seeds += free_format_seeds(random.Random(20261222), layer3_free)
    write_corpus(os.path.join(out, "stream"), stream_seeds)
    write_corpus(os.path.join(out, "layer12_frames"), layer12_seeds(rng))


if __name__ == "__main__":
    main()
