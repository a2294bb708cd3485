#!/usr/bin/env python3
"""Draws the tray's sixteen icon images: the product mark (a disc ringed by a tilted orbit) in the
four state colours at 16, 20, 24 and 32 pixels, 8-bit RGBA PNG. Run once; the images are kept in
tray/icons/. Usage: draw_tray_icons.py OUTPUT_DIR"""
import math
import os
import struct
import sys
import zlib

COLOURS = {
    "normal": (0x2E, 0x9E, 0x4F),
    "attention": (0xE8, 0xA3, 0x17),
    "problem": (0xD6, 0x45, 0x41),
    "stopped": (0x8A, 0x8F, 0x98),
}
SIZES = (16, 20, 24, 32)
SAMPLES = 6  # per axis, for smooth edges


def coverage(x, y, size):
    """How much of the mark covers the point (0..1 scale of the icon, centre 0.5)."""
    u, v = x / size - 0.5, y / size - 0.5
    if u * u + v * v <= 0.24 ** 2:
        return True
    # The orbit: an ellipse ring tilted by -30 degrees.
    a = math.radians(-30)
    ru = u * math.cos(a) - v * math.sin(a)
    rv = u * math.sin(a) + v * math.cos(a)
    r = (ru / 0.47) ** 2 + (rv / 0.22) ** 2
    width = 0.16 + 0.9 / size
    return 1 - width <= r <= 1 + width and not (u * u + v * v <= 0.30 ** 2 and rv < 0)


def draw(size, colour):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            hits = sum(
                coverage(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES, size)
                for i in range(SAMPLES)
                for j in range(SAMPLES)
            )
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(colour) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(out):
    os.makedirs(out, exist_ok=True)
    for kind, colour in COLOURS.items():
        for size in SIZES:
            with open(os.path.join(out, f"{kind}_{size}.png"), "wb") as f:
                f.write(png(size, draw(size, colour)))


if __name__ == "__main__":
    main(sys.argv[1])
