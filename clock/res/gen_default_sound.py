#!/usr/bin/env python3
"""Writes default.wav, the clock's default ring: three short two-tone beeps
(8 kHz, 8-bit mono, under a second)."""
import math
import struct
import wave

RATE = 8000
frames = bytearray()
for beep in range(3):
    for i in range(int(RATE * 0.18)):
        t = i / RATE
        fade = min(1.0, i / 80, (RATE * 0.18 - i) / 80)
        v = 0.5 * math.sin(2 * math.pi * 880 * t) + 0.3 * math.sin(2 * math.pi * 1320 * t)
        frames.append(int(128 + 100 * fade * v))
    frames.extend(b"\x80" * int(RATE * 0.08))
with wave.open("default.wav", "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(1)
    w.setframerate(RATE)
    w.writeframes(bytes(frames))
