#!/usr/bin/env python3
"""Draws the robot notice icons and the dash button (PNG, no libraries).

Run from this folder after changing a shape: python3 drawnotices.py
Each picture is a list of filled shapes in a unit square, sampled 4 x 4
per pixel.
"""
import struct
import zlib

ORANGE = (247, 163, 43)
WHITE = (255, 255, 255)
GREY = (70, 70, 70)


def poly(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def draw(size, shapes):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(4):
                for sx in range(4):
                    x = (px + (sx + 0.5) / 4) / size
                    y = (py + (sy + 0.5) / 4) / size
                    colour = None
                    for test, c in shapes:
                        if test(x, y):
                            colour = c
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 255
            covered = acc[3] // 255
            if covered:
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // 16])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return rows


def png(name, size, shapes):
    raw = b"".join(draw(size, shapes))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(name, "wb") as f:
        f.write(data)


# A stair seen from the side: the floor ends in steps going down.
STAIRS = [(0.05, 0.35), (0.45, 0.35), (0.45, 0.55), (0.7, 0.55), (0.7, 0.75), (0.95, 0.75),
          (0.95, 0.95), (0.05, 0.95)]
png("warningIcon.png", 44, [
    (poly([(0.5, 0.05), (0.97, 0.92), (0.03, 0.92)]), ORANGE),
    (rect(0.44, 0.32, 0.56, 0.65), GREY), (circle(0.5, 0.78, 0.07), GREY)])
png("LargeObjectIcon.png", 44, [
    (rect(0.05, 0.9, 0.95, 0.96), WHITE), (rect(0.55, 0.08, 0.9, 0.9), ORANGE),
    (poly([(0.08, 0.45), (0.4, 0.3), (0.4, 0.6)]), WHITE)])
png("SmallObjectIcon.png", 44, [
    (rect(0.05, 0.9, 0.95, 0.96), WHITE), (rect(0.55, 0.62, 0.85, 0.9), ORANGE),
    (poly([(0.08, 0.62), (0.4, 0.48), (0.4, 0.76)]), WHITE)])
png("RearObjectIcon.png", 44, [
    (rect(0.05, 0.9, 0.95, 0.96), WHITE), (rect(0.1, 0.45, 0.42, 0.9), ORANGE),
    (poly([(0.92, 0.62), (0.6, 0.48), (0.6, 0.76)]), WHITE)])
png("CliffIcon.png", 44, [(poly(STAIRS), ORANGE), (poly([(0.05, 0.1), (0.3, 0.1), (0.3, 0.3), (0.05, 0.3)]), WHITE)])
png("RearCliffIcon.png", 44, [
    (poly([(1 - x, y) for x, y in STAIRS]), ORANGE),
    (poly([(0.7, 0.1), (0.95, 0.1), (0.95, 0.3), (0.7, 0.3)]), WHITE)])
# The pad's buttons: a dark rounded plate, its edges kept by the 6 6 8 6
# border slices.
png("dashButton.png", 24, [
    (poly([(0.1, 0.0), (0.9, 0.0), (1.0, 0.1), (1.0, 0.85), (0.9, 1.0), (0.1, 1.0), (0.0, 0.85),
           (0.0, 0.1)]), (20, 20, 20)),
    (poly([(0.12, 0.06), (0.88, 0.06), (0.94, 0.12), (0.94, 0.62), (0.06, 0.62), (0.06, 0.12)]),
     (58, 58, 58))])
