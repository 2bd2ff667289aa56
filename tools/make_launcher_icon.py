#!/usr/bin/env python3
"""Writes the launcher's program icon: a light ring on the sidebar's dark
colour, at 16, 32 and 48 pixels, 32-bit colour with alpha (BMP entries).

Usage: tools/make_launcher_icon.py OUT.ico
"""
import struct
import sys


def image(size):
    dark = (40, 32, 30, 255)     # BGRA of RGB(30,32,40)
    light = (249, 247, 246, 255)  # BGRA of RGB(246,247,249)
    accent = (230, 140, 40, 255)  # a blue accent
    c = (size - 1) / 2.0
    outer, inner = size * 0.40, size * 0.24
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up rows
        row = b""
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            px = light if inner <= d <= outer else accent if d < inner * 0.5 else dark
            row += bytes(px)
        rows.append(row)
    pixels = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)  # all opaque; alpha decides
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
