#!/usr/bin/env python3
"""Writes wen_sweep.png, the cleaner's 32x32 icon: a broom, its handle slanting
up to the right over a fanned yellow head."""
import math
import struct
import zlib

N = 32


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    # The handle: a brown bar from the head's top towards the upper right corner.
    hx0, hy0, hx1, hy1 = 12.0, 19.0, 28.0, 3.0
    t = ((px - hx0) * (hx1 - hx0) + (py - hy0) * (hy1 - hy0)) / ((hx1 - hx0) ** 2 + (hy1 - hy0) ** 2)
    if 0.0 <= t <= 1.0:
        d = math.hypot(px - (hx0 + t * (hx1 - hx0)), py - (hy0 + t * (hy1 - hy0)))
        if d < 1.6:
            return (120, 72, 30, 255)
    # The binding where handle meets head.
    if math.hypot(px - 11.5, py - 19.5) < 3.0:
        return (200, 40, 40, 255)
    # The head: a fan below the binding, its bristles as darker stripes.
    dx, dy = px - 11.5, py - 19.5
    if dy > 0 and dy < 11.0 and abs(dx + dy * 0.35) < 2.5 + dy * 0.75:
        stripe = int((dx + dy * 0.35) * 1.2) % 3 == 0
        return (190, 150, 30, 255) if stripe else (240, 200, 60, 255)
    return (0, 0, 0, 0)


rows = b"".join(b"\x00" + b"".join(struct.pack("4B", *pixel(x, y)) for x in range(N)) for y in range(N))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)) + \
    chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open("wen_sweep.png", "wb").write(png)
