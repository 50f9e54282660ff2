#!/usr/bin/env python3
"""Writes res/preview.tif, the plug-in's 400 x 300 sample picture.

A night street: a dark sky with stars and a bright moon, a skyline of black
buildings with lit windows, street lamps and a pair of headlights on a
wet street that reflects them. The lights run well above 1.0 and the
buildings and the street sit deep in shadow, so both glare effects show.

The file is an uncompressed 32-bit float RGB TIFF written with the standard
library alone. Only + - * / and sqrt are used (all correctly rounded in IEEE
arithmetic), so every run on every machine writes the same bytes.

    scripts/make_preview.py [OUTPUT]      default: res/preview.tif
"""

import os
import struct
import sys

WIDTH = 400
HEIGHT = 300
HORIZON = 190
STREET = 262


class Lcg:
    """A small fixed random sequence (the constants of Numerical Recipes)."""

    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1664525 + 1013904223) % 4294967296
        return self.state * n // 4294967296


def glow(d2, radius):
    """A soft round falloff: 1 at the centre, 1/2 at `radius`."""
    return 1.0 / (1.0 + d2 / (radius * radius))


def make_picture():
    rng = Lcg(20261218)
    pixels = [[(0.0, 0.0, 0.0)] * WIDTH for _ in range(HEIGHT)]

    # Sky: deep blue at the top, a little warmer and lighter at the horizon.
    for y in range(STREET):
        t = y / STREET
        row = pixels[y]
        colour = (0.015 + 0.085 * t, 0.02 + 0.06 * t, 0.07 + 0.07 * t)
        for x in range(WIDTH):
            row[x] = colour

    # Moon with a faint halo.
    mx, my = 318, 58
    for y in range(0, 130):
        for x in range(240, WIDTH):
            d2 = (x - mx) * (x - mx) + (y - my) * (y - my)
            r, g, b = pixels[y][x]
            if d2 <= 13 * 13:
                pixels[y][x] = (3.2, 3.05, 2.7)
            else:
                h = 0.35 * glow(d2 - 169, 9.0)
                pixels[y][x] = (r + h, g + h, b + 0.9 * h)

    # Stars: single pixels, some of them above 1.
    for _ in range(45):
        x, y = rng.next(WIDTH), rng.next(HORIZON - 40)
        if (x - mx) * (x - mx) + (y - my) * (y - my) < 40 * 40:
            continue
        v = 0.6 + rng.next(200) / 100.0
        pixels[y][x] = (v, v, 1.1 * v)

    # Skyline: black buildings standing on the street, lit windows in rows.
    x = 0
    while x < WIDTH:
        w = 26 + rng.next(34)
        top = 92 + rng.next(80)
        shade = 0.008 + rng.next(10) / 1000.0
        for y in range(top, STREET):
            for xx in range(x, min(x + w, WIDTH)):
                pixels[y][xx] = (shade, shade, 1.3 * shade)
        for wy in range(top + 6, STREET - 14, 11):
            for wx in range(x + 4, min(x + w, WIDTH) - 5, 8):
                if rng.next(100) < 38:
                    warmth = rng.next(60) / 100.0
                    colour = (1.4 + warmth, 1.1 + 0.5 * warmth, 0.55)
                elif rng.next(100) < 20:
                    colour = (0.9, 0.95, 1.3)
                else:
                    continue
                for yy in range(wy, wy + 5):
                    for xx in range(wx, wx + 4):
                        pixels[yy][xx] = colour
        x += w + rng.next(6)

    # Street: nearly black asphalt.
    for y in range(STREET, HEIGHT):
        v = 0.004 + 0.010 * (y - STREET) / (HEIGHT - STREET)
        row = pixels[y]
        for x in range(WIDTH):
            row[x] = (v, v, 1.2 * v)

    # Street lamps: thin posts, a hot core, and their reflection on the street.
    for lx in (52, 168, 284, 372):
        for y in range(214, STREET + 6):
            pixels[y][lx] = (0.02, 0.02, 0.025)
        for y in range(208, 214):
            for x in range(lx - 2, lx + 3):
                d2 = (x - lx) * (x - lx) + (y - 211) * (y - 211)
                pixels[y][x] = (2.0 + 6.0 * glow(d2, 1.5), 1.7 + 4.5 * glow(d2, 1.5), 0.9 + 2.0 * glow(d2, 1.5))
        for y in range(STREET + 4, HEIGHT):
            fade = glow((y - STREET - 4) * (y - STREET - 4), 10.0)
            for x in range(lx - 3, lx + 4):
                across = glow((x - lx) * (x - lx), 1.6)
                r, g, b = pixels[y][x]
                pixels[y][x] = (r + 1.6 * fade * across, g + 1.3 * fade * across, b + 0.6 * fade * across)

    # Headlights of a car in the street.
    for hx in (118, 140):
        for y in range(276, 283):
            for x in range(hx - 4, hx + 5):
                d2 = (x - hx) * (x - hx) + 2 * (y - 279) * (y - 279)
                if d2 <= 10:
                    pixels[y][x] = (8.0, 7.8, 7.0)
                elif d2 <= 20:
                    r, g, b = pixels[y][x]
                    pixels[y][x] = (r + 1.2, g + 1.2, b + 1.1)
    return pixels


def tiff_bytes(pixels):
    """An uncompressed little-endian TIFF: one strip of 32-bit float RGB."""
    data = bytearray()
    for row in pixels:
        for r, g, b in row:
            data += struct.pack("<3f", r, g, b)

    entries = 11
    ifd_offset = 8
    extra_offset = ifd_offset + 2 + entries * 12 + 4
    bits_offset = extra_offset
    format_offset = bits_offset + 6
    data_offset = format_offset + 6

    SHORT, LONG = 3, 4
    tags = [
        (256, LONG, 1, WIDTH),
        (257, LONG, 1, HEIGHT),
        (258, SHORT, 3, bits_offset),  # bits per sample: 32, 32, 32
        (259, SHORT, 1, 1),  # no compression
        (262, SHORT, 1, 2),  # RGB
        (273, LONG, 1, data_offset),  # strip offset
        (277, SHORT, 1, 3),  # samples per pixel
        (278, LONG, 1, HEIGHT),  # rows per strip
        (279, LONG, 1, len(data)),  # strip byte count
        (284, SHORT, 1, 1),  # interleaved channels
        (339, SHORT, 3, format_offset),  # sample format: IEEE float
    ]
    out = bytearray(b"II" + struct.pack("<HI", 42, ifd_offset))
    out += struct.pack("<H", entries)
    for tag, kind, count, value in tags:
        if kind == SHORT and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += struct.pack("<3H", 32, 32, 32)
    out += struct.pack("<3H", 3, 3, 3)
    assert len(out) == data_offset
    return bytes(out + data)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "res", "preview.tif")
    content = tiff_bytes(make_picture())
    temporary = output + ".tmp"
    with open(temporary, "wb") as f:
        f.write(content)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
