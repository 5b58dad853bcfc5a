#!/usr/bin/env python3
"""Draws the application icon (512 x 512 RGBA PNG): a dark rounded tile with log lines and a warning mark."""
import struct
import sys
import zlib

SIZE = 512


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def pixel(x, y):
    if not inside_rounded(x, y, 16, 16, 495, 495, 96):
        return (0, 0, 0, 0)
    colour = (22, 27, 34, 255)
    # Log lines of different lengths.
    for i, (length, col) in enumerate([(300, (88, 166, 255)), (220, (139, 148, 158)), (330, (139, 148, 158)),
                                        (180, (248, 81, 73)), (260, (139, 148, 158))]):
        top = 120 + i * 56
        if inside_rounded(x, y, 96, top, 96 + length, top + 26, 13):
            colour = col + (255,)
    # A magnifier ring at the lower right.
    d = ((x - 360) ** 2 + (y - 360) ** 2) ** 0.5
    if 58 <= d <= 78:
        colour = (240, 246, 252, 255)
    if 410 <= x <= 450 and abs((x - 410) - (y - 410)) <= 14 and 410 <= y <= 450:
        colour = (240, 246, 252, 255)
    return colour


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
