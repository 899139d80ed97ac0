#!/usr/bin/env python3
"""Draws the pictures of the default theme and the program's icons.

    python3 corvel/skin/make_default_theme.py [data/res/skins]

Writes data/res/skins/default/*.png (caption, buttons, tabs) and data/res/skins/common/wendra.png and
wendra_blink.png. The pictures are committed, so a build never runs this; run it again after changing a
colour or a shape here and commit the result. The theme file itself, data/res/skins/default.conf, is written
by hand and names these pictures. Plain Python 3 (zlib), no imaging library.
"""
import math
import os
import struct
import sys
import zlib

KEY = (255, 0, 255, 255)  # the colour key: see-through on the window


class Picture:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[fill for _ in range(w)] for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            if len(c) == 4 and c[3] < 255 and c != KEY:
                # Blend over what is there.
                bx = self.px[y][x]
                a = c[3] / 255.0
                ba = bx[3] / 255.0
                oa = a + ba * (1 - a)
                if oa == 0:
                    self.px[y][x] = (0, 0, 0, 0)
                    return
                mix = [int(round((c[i] * a + bx[i] * ba * (1 - a)) / oa)) for i in range(3)]
                self.px[y][x] = (mix[0], mix[1], mix[2], int(round(oa * 255)))
            else:
                self.px[y][x] = c if len(c) == 4 else (c[0], c[1], c[2], 255)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            for dx in range(width):
                for dy in range(width):
                    self.put(int(round(x)) + dx, int(round(y)) + dy, c)

    def circle(self, cx, cy, r, c, width=1):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if r - width <= d <= r:
                    self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r:
                    self.put(x, y, c)

    def vgradient(self, x0, x1, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = tuple(int(round(top[i] + (bottom[i] - top[i]) * t)) for i in range(3)) + (255,)
            for x in range(x0, x1):
                self.put(x, y, c)

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                self.px[oy + y][ox + x] = other.px[y][x]

    def save(self, path):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


CAPTION_TOP = (58, 120, 196)
CAPTION_BOTTOM = (36, 88, 158)
WHITE = (255, 255, 255, 255)


def caption(out):
    h = 32
    left = Picture(6, h)
    left.vgradient(0, 6, CAPTION_TOP, CAPTION_BOTTOM)
    for (x, y) in [(0, 0), (1, 0), (2, 0), (0, 1), (0, 2)]:  # a rounded corner, cut out by the key
        left.put(x, y, KEY)
    left.save(os.path.join(out, "caption_l.png"))
    middle = Picture(4, h)
    middle.vgradient(0, 4, CAPTION_TOP, CAPTION_BOTTOM)
    middle.save(os.path.join(out, "caption_m.png"))
    right = Picture(6, h)
    right.vgradient(0, 6, CAPTION_TOP, CAPTION_BOTTOM)
    for (x, y) in [(5, 0), (4, 0), (3, 0), (5, 1), (5, 2)]:
        right.put(x, y, KEY)
    right.save(os.path.join(out, "caption_r.png"))


def button(out, name, glyph, hover=(255, 255, 255, 60), pressed=(0, 0, 30, 80)):
    fw, h = 26, 22
    strip = Picture(fw * 3, h)
    for i, back in enumerate([None, hover, pressed]):
        frame = Picture(fw, h)
        if back:
            frame.rect(1, 1, fw - 1, h - 1, back)
        glyph(frame, fw, h)
        strip.paste(frame, i * fw, 0)
    strip.save(os.path.join(out, name))


def g_close(p, w, h):
    p.line(9, 7, 16, 14, WHITE, 2)
    p.line(16, 7, 9, 14, WHITE, 2)


def g_max(p, w, h):
    p.rect(8, 6, 18, 8, WHITE)
    p.rect(8, 8, 9, 16, WHITE)
    p.rect(17, 8, 18, 16, WHITE)
    p.rect(8, 15, 18, 16, WHITE)


def g_min(p, w, h):
    p.rect(8, 14, 18, 16, WHITE)


def g_menu(p, w, h):
    for y in (7, 10, 13):
        p.rect(8, y, 18, y + 2, WHITE)


def g_sweep(p, w, h):
    p.line(16, 5, 11, 12, WHITE, 2)
    p.rect(7, 12, 15, 14, WHITE)
    for x in (7, 9, 11, 13):
        p.line(x, 14, x - 1, 17, WHITE)


def g_clock(p, w, h):
    p.circle(13, 11, 7, WHITE, 1.6)
    p.line(13, 11, 13, 6, WHITE)
    p.line(13, 11, 16, 12, WHITE)


def buttons(out):
    button(out, "btn_close.png", g_close, hover=(220, 60, 50, 255), pressed=(170, 30, 25, 255))
    button(out, "btn_max.png", g_max)
    button(out, "btn_min.png", g_min)
    button(out, "btn_menu.png", g_menu)
    button(out, "btn_sweep.png", g_sweep)
    button(out, "btn_clock.png", g_clock)


def tabs(out):
    h = 28
    border = (150, 175, 205, 255)
    for prefix, top, bottom, edge in [("tab", (232, 238, 246), (210, 221, 236), border),
                                      ("tab_sel", (255, 255, 255), (255, 255, 255), (60, 120, 200, 255))]:
        left = Picture(4, h)
        left.vgradient(0, 4, top, bottom)
        left.rect(0, 2, 1, h, border)
        left.rect(1, 1, 2, 2, border)
        left.rect(2, 0, 4, 1, edge)
        middle = Picture(4, h)
        middle.vgradient(0, 4, top, bottom)
        middle.rect(0, 0, 4, 1, edge)
        right = Picture(4, h)
        right.vgradient(0, 4, top, bottom)
        right.rect(3, 2, 4, h, border)
        right.rect(2, 1, 3, 2, border)
        right.rect(0, 0, 2, 1, edge)
        if prefix == "tab_sel":  # the selected tab shows a coloured band along its top
            for p in (left, middle, right):
                p.rect(0 if p is not left else 2, 1, p.w if p is not right else 2, 3, (60, 120, 200, 255))
        left.save(os.path.join(out, prefix + "_l.png"))
        middle.save(os.path.join(out, prefix + "_m.png"))
        right.save(os.path.join(out, prefix + "_r.png"))
    for name, colour in [("tab_close.png", (120, 130, 145, 255)), ("tab_sel_close.png", (200, 70, 60, 255))]:
        p = Picture(14, 14)
        p.line(3, 3, 10, 10, colour, 2)
        p.line(10, 3, 3, 10, colour, 2)
        p.save(os.path.join(out, name))


def icon(path, back, leaf):
    s = 32
    p = Picture(s, s)
    p.disc(16, 16, 15, back)
    p.disc(16, 16, 13, leaf)
    # A "W" in white.
    pts = [(8, 10), (11.5, 22), (16, 13), (20.5, 22), (24, 10)]
    for a, b in zip(pts, pts[1:]):
        p.line(a[0], a[1], b[0], b[1], WHITE, 2)
    p.save(path)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data", "res", "skins")
    theme = os.path.join(root, "default")
    common = os.path.join(root, "common")
    os.makedirs(theme, exist_ok=True)
    os.makedirs(common, exist_ok=True)
    caption(theme)
    buttons(theme)
    tabs(theme)
    icon(os.path.join(common, "wendra.png"), (40, 110, 60, 255), (90, 170, 70, 255))
    icon(os.path.join(common, "wendra_blink.png"), (190, 110, 20, 255), (245, 180, 40, 255))


if __name__ == "__main__":
    main()
