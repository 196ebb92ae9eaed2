#!/usr/bin/env python3
"""Writes Resources/ZUVChromeLogo.png: the panel's chrome "ZUV" lettering on a transparent ground.

The letters are polygons on a 22 x 7 unit grid, rendered 4 x 4 supersampled at 30 px per unit with
a vertical chrome ramp and a dark rim. Run it from the project root to rebuild the resource."""

import struct
import zlib

UNIT = 30
W, H = 22 * UNIT, 7 * UNIT
SS = 4

# Each letter: polygons in grid units (x, y), y downwards, inside a 6 x 5 cell starting at (1, 1).
LETTERS = [
    [[(1, 1), (7, 1), (7, 2), (3, 5), (7, 5), (7, 6), (1, 6), (1, 5), (5, 2), (1, 2)]],
    [[(8, 1), (9.4, 1), (9.4, 4.8), (12.6, 4.8), (12.6, 1), (14, 1), (14, 6), (8, 6)]],
    [[(15, 1), (16.5, 1), (18, 4.6), (19.5, 1), (21, 1), (18.7, 6), (17.3, 6)]],
]


def inside(poly, x, y):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def coverage(px, py, grow):
    hits = 0
    for sy in range(SS):
        for sx in range(SS):
            x = (px + (sx + 0.5) / SS) / UNIT
            y = (py + (sy + 0.5) / SS) / UNIT
            for letter in LETTERS:
                if any(inside(p, x, y) or (grow and any(inside(p, x + dx, y + dy)
                        for dx, dy in ((grow, 0), (-grow, 0), (0, grow), (0, -grow)))) for p in letter):
                    hits += 1
                    break
    return hits / (SS * SS)


def chrome(y):
    t = y / H
    stops = [(0.0, (250, 252, 255)), (0.45, (150, 160, 168)), (0.5, (60, 66, 72)), (0.7, (190, 198, 204)), (1.0, (110, 118, 124))]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return stops[-1][1]


rows = []
for py in range(H):
    row = bytearray([0])
    for px in range(W):
        face = coverage(px, py, 0)
        rim = coverage(px, py, 0.12) if face < 1 else 1
        r, g, b = chrome(py)
        if face > 0:
            a = 255 * max(face, rim)
            r, g, b = (round(c * face + 20 * (1 - face)) for c in (r, g, b))
        else:
            a = 255 * rim
            r, g, b = 20, 24, 28
        row += bytes((r, g, b, round(a)))
    rows.append(bytes(row))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open("Resources/ZUVChromeLogo.png", "wb").write(png)
