#!/usr/bin/env python3
"""Makes the bundled MPEG audio streams with Debian's shineenc (an encoder only).

    python3 tests/streams/make_streams.py

Writes tests/streams/*.mp3 (test inputs) and samples/quaverly-sample.mp3 (the
README's sample). The signals are generated here, so the streams can be
rebuilt anywhere shineenc is installed.
"""
import math
import os
import struct
import subprocess
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write_wav(path, rate, channels, seconds, sample):
    """sample(i, channel) gives a float in -1..1."""
    data = bytearray()
    for i in range(int(rate * seconds)):
        for c in range(channels):
            data += struct.pack('<h', int(max(-1.0, min(1.0, sample(i, c))) * 32000))
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


def layer3_frame_length(header):
    """Length of a Layer III frame from its four header bytes."""
    mpeg1 = (header[1] >> 3) & 3 == 3
    kbps = ([0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320] if mpeg1 else
            [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160])[header[2] >> 4]
    rate = [44100, 48000, 32000][(header[2] >> 2) & 3] >> {3: 0, 2: 1, 0: 2}[(header[1] >> 3) & 3]
    return (144 if mpeg1 else 72) * kbps * 1000 // rate + ((header[2] >> 1) & 1)


def complete_last_frame(path):
    """shineenc may end the stream a few bytes short of its last frame."""
    data = bytearray(open(path, 'rb').read())
    at = 0
    while at + 4 <= len(data):
        at += layer3_frame_length(data[at:at + 4])
    data += bytes(at - len(data))
    open(path, 'wb').write(bytes(data))


def encode(wav_path, mp3_path, *options):
    subprocess.run(['shineenc', '-q', *options, wav_path, mp3_path], check=True)


def tone(freq, rate):
    return lambda i: math.sin(2 * math.pi * freq * i / rate)


def main():
    streams = os.path.join(ROOT, 'tests', 'streams')
    samples = os.path.join(ROOT, 'samples')
    os.makedirs(samples, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, 'in.wav')

        # MPEG-1, 44100 Hz, stereo: 440 Hz left, 660 Hz right, 1 s. Its last
        # frame is left as shineenc cut it (a truncated tail).
        left, right = tone(440, 44100), tone(660, 44100)
        write_wav(wav, 44100, 2, 1.0, lambda i, c: 0.4 * (left(i) if c == 0 else right(i)))
        encode(wav, os.path.join(streams, 'sine_stereo_44k.mp3'), '-b', '128')

        # MPEG-2, 22050 Hz, mono: a 1 kHz tone, 1 s.
        mid = tone(1000, 22050)
        write_wav(wav, 22050, 1, 1.0, lambda i, c: 0.4 * mid(i))
        encode(wav, os.path.join(streams, 'sine_mono_22k.mp3'), '-b', '32')

        # MPEG-1, 48000 Hz, stereo: 550 Hz left, 825 Hz right, 0.5 s, whole
        # frames (appended to a 44.1 kHz stream, it changes the format).
        left, right = tone(550, 48000), tone(825, 48000)
        write_wav(wav, 48000, 2, 0.5, lambda i, c: 0.4 * (left(i) if c == 0 else right(i)))
        high = os.path.join(streams, 'sine_stereo_48k.mp3')
        encode(wav, high, '-b', '64')
        complete_last_frame(high)

        # The README's sample: a C major arpeggio with a fading envelope, 3 s.
        notes = [261.63, 329.63, 392.00, 523.25]
        def arpeggio(i, c):
            t = i / 44100.0
            note = notes[int(t * 4) % 4]
            local = (t * 4) % 1.0
            pan = 0.7 if (c == 0) == (int(t * 4) % 2 == 0) else 0.3
            return pan * math.exp(-3 * local) * math.sin(2 * math.pi * note * t)
        write_wav(wav, 44100, 2, 3.0, arpeggio)
        sample = os.path.join(samples, 'quaverly-sample.mp3')
        encode(wav, sample, '-b', '96', '-j')
        complete_last_frame(sample)


if __name__ == '__main__':
    main()
