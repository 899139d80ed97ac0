#!/usr/bin/env python3
"""Writes wen_clock.png, the clock's 32x32 tray icon: a round clock face with
two hands and two bells."""
import math
import struct
import zlib

N = 32


def pixel(x, y):
    cx, cy = 15.5, 17.0
    d = math.hypot(x - cx, y - cy)
    for bx in (6.5, 24.5):  # the bells
        if math.hypot(x - bx, y - 5.5) < 4.0 and y < 8:
            return (200, 40, 40, 255)
    if d < 11.5:
        if d > 9.5:
            return (200, 40, 40, 255)          # rim
        if abs(x - cx) < 1.1 and cy - 7 < y <= cy:
            return (30, 30, 30, 255)           # minute hand
        if abs(y - cy) < 1.1 and cx <= x < cx + 5.5:
            return (30, 30, 30, 255)           # hour hand
        return (255, 250, 235, 255)            # face
    return (0, 0, 0, 0)


rows = b"".join(b"\x00" + b"".join(struct.pack("4B", *pixel(x, y)) for x in range(N)) for y in range(N))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)) + \
    chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open("wen_clock.png", "wb").write(png)
