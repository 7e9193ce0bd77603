#!/usr/bin/python3
"""Writes the built-in warning sound: a short two-tone beep, 16-bit mono PCM at 16 kHz.
Run: res/make_warning_wav.py res/warning.wav"""

import math
import struct
import sys
import wave

RATE = 16000


def tone(freq, seconds, volume=0.5):
    n = int(RATE * seconds)
    fade = int(RATE * 0.01)
    out = []
    for i in range(n):
        gain = min(1.0, i / fade, (n - 1 - i) / fade)
        out.append(int(32767 * volume * gain * math.sin(2 * math.pi * freq * i / RATE)))
    return out


samples = tone(880, 0.18) + [0] * int(RATE * 0.06) + tone(660, 0.18)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(struct.pack("<%dh" % len(samples), *samples))
