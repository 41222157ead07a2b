#!/usr/bin/python3
"""Draws the demo robot's photo, a 64x64 PNG of a small telepresence robot
(a screen for a head on a stalk, a base on two wheels), into the file
named by the only argument. The test bed stores it as mirla-d1's vCard
photo; demo_tovo.png beside this script is its output, kept so that the
demo needs nothing drawn at start-up.

  draw_demo_photo.py OUT.png"""
import struct
import sys
import zlib

SIZE = 64
CLEAR = (0, 0, 0, 0)
FRAME = (52, 58, 70, 255)
SCREEN = (76, 170, 220, 255)
EYE = (250, 250, 250, 255)
BODY = (230, 120, 40, 255)
WHEEL = (30, 30, 34, 255)
LIGHT = (120, 220, 90, 255)


def draw():
    pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(SIZE, y1)):
            for x in range(max(0, x0), min(SIZE, x1)):
                pixels[y][x] = colour

    def disc(cx, cy, r, colour):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if 0 <= x < SIZE and 0 <= y < SIZE and (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    pixels[y][x] = colour

    rect(14, 4, 50, 28, FRAME)      # the head's frame
    rect(17, 7, 47, 25, SCREEN)     # its screen
    disc(26, 15, 3, EYE)
    disc(38, 15, 3, EYE)
    rect(26, 20, 38, 22, EYE)       # a smile
    disc(32, 2, 2, LIGHT)           # the camera's light
    rect(30, 28, 34, 42, FRAME)     # the stalk
    rect(16, 42, 48, 54, BODY)      # the base
    rect(18, 44, 24, 46, LIGHT)     # its charge light
    disc(21, 56, 6, WHEEL)
    disc(43, 56, 6, WHEEL)
    return pixels


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_demo_photo.py OUT.png")
    with open(sys.argv[1], "wb") as f:
        f.write(png(draw()))


if __name__ == "__main__":
    main()
