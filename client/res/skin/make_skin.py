#!/usr/bin/env python3
"""Draws the widget styles' skin and icon pictures (plain pixel art, no
lettering) as PNG files beside this script. Run again after changing it."""
import struct, zlib, os

def png(path, w, h, pixel):
    rows = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(t, d):
        c = t + d
        return struct.pack('>I', len(d)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), path), 'wb').write(data)

def grey(v, a=255):
    v = max(0, min(255, v))
    return (v, v, v, a)

# Panels: dark grey with fine horizontal lines.
png('186.png', 200, 85, lambda x, y: grey(60 if y % 2 else 52))
png('191.png', 135, 90, lambda x, y: grey(40 if y % 3 else 34))
png('192.png', 294, 1200, lambda x, y: grey((46 if y % 2 else 42) + (30 if x > 284 else 0)))
png('193.png', 218, 26, lambda x, y: grey(50 if y % 2 else 44))

# Tab strips: four caption cells; the selected one lighter.
CELLS = [(0, 97), (97, 162), (162, 235), (235, 295)]
def strip(selected):
    def pixel(x, y):
        for i, (a, b) in enumerate(CELLS):
            if a <= x < b:
                if x in (a, b - 1) or y in (0, 27):
                    return grey(20)
                return grey(120 if i == selected else 70)
        return grey(30, 0)
    return pixel
for sel, pid in [(0, 177), (1, 175), (2, 176), (3, 174), (-1, 205)]:
    png('%d.png' % pid, 300, 28, strip(sel))

# "Transparency" label: light bar on dark grey.
png('190.png', 73, 18, lambda x, y: grey(200) if 7 <= y <= 10 and 3 <= x <= 69 else grey(64))
# Menu-bar logo: a small globe.
def logo(x, y):
    d = (x - 15) ** 2 + (y - 11) ** 2
    return (40, 110, 200, 255) if d <= 81 else (0, 0, 0, 0)
png('197.png', 31, 23, logo)

# Plain style's icons.
def round_button(mark):
    def pixel(x, y):
        d = (x - 16) ** 2 + (y - 16) ** 2
        if d > 225:
            return (0, 0, 0, 0)
        return grey(40) if mark(x, y) else grey(170)
    return pixel
png('325.png', 81, 82, lambda x, y: grey(60) if (35 <= x <= 45 or 35 <= y <= 46) else grey(160))
png('326.png', 32, 33, round_button(lambda x, y: y == 10 and 8 <= x <= 24 or x == 8 and 10 <= y <= 16))
png('328.png', 32, 33, round_button(lambda x, y: y == 10 and 8 <= x <= 24 or x == 24 and 10 <= y <= 16))
png('331.png', 32, 33, round_button(lambda x, y: y == 22 and 8 <= x <= 24 or x == 16 and 8 <= y <= 22))
png('334.png', 28, 28, lambda x, y: (30, 160, 40, 255) if 1 <= x <= 26 and 1 <= y <= 26 else (0, 90, 0, 255))
png('335.png', 32, 33, round_button(lambda x, y: x == 16 and 6 <= y <= 26 or abs(x - 16) == 16 - y and 6 <= y <= 12))
