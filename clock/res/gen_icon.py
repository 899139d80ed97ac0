#!/usr/bin/env python3
"""Writes wen_clock.png, the clock's 32x32 tray icon: a round clock face with
two hands and two bells."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from icon_png import write_png  # noqa: E402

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


write_png("wen_clock.png", N, pixel)
