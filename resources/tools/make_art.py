#!/usr/bin/env python3
"""Draws the interface art of the setup window into PNG files (RGBA).

Usage: make_art.py OUTPUT_FOLDER

Shapes are drawn from signed distances with one pixel of soft edge, so
that every image has clean anti-aliased borders and transparent corners.
The logo text is set with ImageMagick's convert and DejaVu Sans Bold.
"""
import math
import os
import struct
import subprocess
import sys
import zlib

# The look: dark slate panels, an ember accent, light text.
BG_TOP = (0x1d, 0x24, 0x30)
BG_BOTTOM = (0x12, 0x16, 0x1d)
HEADER = (0x26, 0x2e, 0x3b)
BORDER = (0x3d, 0x47, 0x57)
TRACK = (0x0b, 0x0e, 0x13)
TRACK_BORDER = (0x33, 0x3b, 0x48)
EMBER_LIGHT = (0xf4, 0x8c, 0x3a)
EMBER_DARK = (0xc2, 0x4e, 0x16)
SLATE_LIGHT = (0x4a, 0x55, 0x66)
SLATE_DARK = (0x33, 0x3b, 0x48)
GLYPH = (0xc8, 0xcf, 0xd9)
WHITE = (0xff, 0xff, 0xff)
CLOSE_HOVER = (0xc8, 0x3c, 0x32)
WARNING = (0xf2, 0xb1, 0x34)


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # premultiplied floats

    def blend(self, x, y, colour, alpha):
        if alpha <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        alpha = min(alpha, 1.0)
        p = self.px[y * self.w + x]
        for i in range(3):
            p[i] = colour[i] / 255.0 * alpha + p[i] * (1 - alpha)
        p[3] = alpha + p[3] * (1 - alpha)

    def shape(self, distance, colour, box=None, opacity=1.0):
        """Fills where distance(x, y) < 0; colour may be a function of (x, y)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)))):
                d = distance(x + 0.5, y + 0.5)
                cover = 0.5 - d
                if cover <= 0:
                    continue
                c = colour(x, y) if callable(colour) else colour
                self.blend(x, y, c, min(cover, 1.0) * opacity)

    def write(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                raw += bytes(int(round(max(0, min(1, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


def rounded_rect(x, y, w, h, r):
    cx, cy, hw, hh = x + w / 2, y + h / 2, w / 2, h / 2

    def d(px, py):
        qx, qy = abs(px - cx) - hw + r, abs(py - cy) - hh + r
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - r
    return d


def ring(shape, width):
    return lambda x, y: abs(shape(x, y) + width / 2) - width / 2


def segment(ax, ay, bx, by, thickness):
    def d(px, py):
        dx, dy = bx - ax, by - ay
        length = dx * dx + dy * dy
        t = max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / length)) if length else 0
        return math.hypot(px - ax - t * dx, py - ay - t * dy) - thickness / 2
    return d


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def vertical(top, bottom, y0, y1):
    def colour(x, y):
        t = max(0.0, min(1.0, (y - y0) / max(1, y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))
    return colour


def window(w, h, header, path):
    c = Canvas(w, h)
    body = rounded_rect(0, 0, w, h, 8)
    c.shape(body, vertical(BG_TOP, BG_BOTTOM, 0, h))
    if header:
        band = lambda x, y: max(body(x, y), y - header)
        c.shape(band, vertical(HEADER, BG_TOP, 0, header), box=(0, 0, w, header + 1))
        c.shape(segment(1, header + 0.5, w - 1, header + 0.5, 1), BORDER, box=(0, header - 1, w, header + 2))
    c.shape(ring(body, 1), BORDER)
    c.write(path)


def title_button(glyph, hover, path):
    c = Canvas(21, 19)
    if hover:
        c.shape(rounded_rect(1, 1, 19, 17, 3), CLOSE_HOVER if glyph == "close" else SLATE_LIGHT)
    colour = WHITE if hover else GLYPH
    if glyph == "close":
        c.shape(union(segment(6.5, 5.5, 14.5, 13.5, 1.6), segment(14.5, 5.5, 6.5, 13.5, 1.6)), colour)
    else:
        c.shape(segment(6.5, 12.5, 14.5, 12.5, 1.6), colour)
    c.write(path)


def bar(w, h, rx, ry, rw, rh, full, path):
    c = Canvas(w, h)
    track = rounded_rect(rx - 1, ry - 1, rw + 2, rh + 2, (rh + 2) / 2)
    if full:
        c.shape(rounded_rect(rx, ry, rw, rh, rh / 2), vertical(EMBER_LIGHT, EMBER_DARK, ry, ry + rh))
    else:
        c.shape(track, TRACK)
        c.shape(ring(track, 1), TRACK_BORDER)
    c.write(path)


def lead(path):
    # The glow at the end of the full bar: the bar's end is at x 51, y 14.
    c = Canvas(60, 28)
    for y in range(28):
        for x in range(60):
            dx, dy = (x + 0.5 - 51) / 9.0, (y + 0.5 - 14) / 5.0
            if x + 0.5 > 51:
                dx *= 2.2
            glow = math.exp(-(dx * dx + dy * dy))
            c.blend(x, y, (0xff, 0xc8, 0x8a), glow * 0.85)
    c.write(path)


def button(look, path, w=160, h=40):
    c = Canvas(w, h)
    body = rounded_rect(0.5, 0.5, w - 1, h - 1, 6)
    if look == "primary_normal":
        fill = vertical(EMBER_LIGHT, EMBER_DARK, 0, h)
    elif look == "primary_hover":
        fill = vertical((0xff, 0xa0, 0x52), (0xd8, 0x5e, 0x22), 0, h)
    elif look == "primary_down":
        fill = vertical(EMBER_DARK, (0xa4, 0x40, 0x12), 0, h)
    elif look == "secondary_normal":
        fill = vertical(SLATE_LIGHT, SLATE_DARK, 0, h)
    elif look == "secondary_hover":
        fill = vertical((0x5a, 0x66, 0x78), (0x40, 0x49, 0x58), 0, h)
    elif look == "secondary_down":
        fill = vertical(SLATE_DARK, (0x28, 0x2f, 0x3a), 0, h)
    else:
        fill = (0x2a, 0x30, 0x3a)
    c.shape(body, fill)
    c.shape(ring(body, 1), (0x1a, 0x1e, 0x25) if look != "disabled" else BORDER, opacity=0.8)
    c.write(path)


def tick_box(checked, radio, path):
    c = Canvas(16, 16)
    shape = circle(8, 8, 7) if radio else rounded_rect(1, 1, 14, 14, 3)
    c.shape(shape, TRACK)
    c.shape(ring(shape, 1.2), EMBER_LIGHT if checked else GLYPH)
    if checked and radio:
        c.shape(circle(8, 8, 3.6), EMBER_LIGHT)
    elif checked:
        c.shape(union(segment(4.5, 8.5, 7, 11, 1.8), segment(7, 11, 11.8, 5, 1.8)), EMBER_LIGHT)
    c.write(path)


def line(path, w=640, h=2):
    c = Canvas(w, h)
    for x in range(w):
        fade = min(1.0, min(x, w - 1 - x) / 80.0)
        c.blend(x, 0, BORDER, fade)
        c.blend(x, 1, (0x0b, 0x0e, 0x13), fade * 0.6)
    c.write(path)


def warning(path):
    c = Canvas(16, 16)
    # Inside below the apex (8, 1.5) and above the base at y 14.5.
    tri = lambda x, y: max(y - 14.5, (abs(x - 8) - (y - 1.5) * 0.58) * 0.87)
    c.shape(tri, WARNING)
    c.shape(segment(8, 6.5, 8, 10, 1.6), TRACK)
    c.shape(circle(8, 12.4, 0.9), TRACK)
    c.write(path)


def external_link(path):
    c = Canvas(12, 12)
    c.shape(union(segment(3, 9, 9.5, 2.5, 1.4), segment(5.5, 2.5, 9.5, 2.5, 1.4), segment(9.5, 2.5, 9.5, 6.5, 1.4)),
            EMBER_LIGHT)
    c.write(path)


def emblem(size, path):
    c = Canvas(size, size)
    s = size / 16.0
    c.shape(rounded_rect(0.5 * s, 0.5 * s, 15 * s, 15 * s, 3 * s), vertical(BG_TOP, BG_BOTTOM, 0, size))
    diamond = lambda x, y: (abs(x - 8 * s) + abs(y - 8 * s)) / math.sqrt(2) - 4.2 * s
    c.shape(diamond, vertical(EMBER_LIGHT, EMBER_DARK, 3 * s, 13 * s))
    c.write(path)


def logo(path):
    subprocess.run(["convert", "-size", "420x80", "xc:none", "-font", "DejaVu-Sans-Bold", "-pointsize", "34",
                    "-fill", "#f48c3a", "-gravity", "West", "-annotate", "+0-10", "VOIDMARCH",
                    "-font", "DejaVu-Sans", "-pointsize", "16", "-fill", "#c8cfd9",
                    "-annotate", "+2+22", "A S H E N   T I D E", "PNG32:" + path], check=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    window(408, 108, 0, p("bg_small_window.png"))
    window(428, 343, 60, p("bg_language_window.png"))
    window(738, 468, 64, p("qv_background.png"))
    for glyph in ("close", "minimize"):
        title_button(glyph, False, p("btn_win_%s_normal.png" % glyph))
        title_button(glyph, True, p("btn_win_%s_hover.png" % glyph))
    bar(362, 22, 6, 6, 350, 10, False, p("progressbar_small_empty.png"))
    bar(362, 22, 6, 6, 350, 10, True, p("progressbar_small_full.png"))
    bar(642, 22, 6, 6, 630, 10, False, p("progressbar_large_empty.png"))
    bar(642, 22, 6, 6, 630, 10, True, p("progressbar_large_full.png"))
    lead(p("progressbar_lead.png"))
    for kind in ("primary", "secondary"):
        for state in ("normal", "hover", "down"):
            button("%s_%s" % (kind, state), p("btn_%s_%s.png" % (kind, state)))
    button("disabled", p("btn_disabled.png"))
    tick_box(False, False, p("checkbox_bg.png"))
    tick_box(True, False, p("checkbox_checked.png"))
    tick_box(False, True, p("radio_bg.png"))
    tick_box(True, True, p("radio_selected.png"))
    line(p("line_horizontal.png"))
    warning(p("icon_warning.png"))
    external_link(p("icon_external_link.png"))
    logo(p("install_logo.png"))
    # The program's icon, from the emblem at the usual sizes.
    for size in (16, 32, 48, 256):
        emblem(size, p("emblem_%d.png" % size))
    subprocess.run(["convert"] + [p("emblem_%d.png" % s) for s in (16, 32, 48, 256)] + [p("setup.ico")], check=True)
    for size in (16, 32, 48, 256):
        os.remove(p("emblem_%d.png" % size))


if __name__ == "__main__":
    main()
