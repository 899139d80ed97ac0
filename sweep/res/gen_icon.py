#!/usr/bin/env python3
"""Writes wen_sweep.png, the cleaner's 32x32 icon: a broom, its handle slanting
up to the right over a fanned yellow head."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from icon_png import write_png  # noqa: E402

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


write_png("wen_sweep.png", N, pixel)
