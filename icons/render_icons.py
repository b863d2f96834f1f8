#!/usr/bin/env python3
"""Draws the program's icon set: an orange rounded square with transparent
corners holding a dark speech bubble with an orange pen nib. Only the
standard library: shapes are sampled 4 x 4 per pixel and written as PNG,
then packed into .ico and .icns containers.

Usage: icons/render_icons.py [output_dir]   (default: this folder)
"""
import os
import struct
import sys
import zlib

ORANGE = (242, 140, 40)
DARK = (31, 36, 48)
SAMPLES = 4


def in_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_polygon(x, y, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


BUBBLE_TAIL = [(0.30, 0.64), (0.46, 0.64), (0.26, 0.85)]
NIB = [(0.44, 0.25), (0.56, 0.25), (0.56, 0.33), (0.63, 0.44), (0.50, 0.63),
       (0.37, 0.44), (0.44, 0.33)]


def colour_at(x, y):
    """RGBA of the picture at a point of the unit square (None: transparent)."""
    if not in_round_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.22):
        return None
    bubble = in_round_rect(x, y, 0.15, 0.18, 0.85, 0.70, 0.15) or in_polygon(x, y, BUBBLE_TAIL)
    if not bubble:
        return ORANGE
    if in_polygon(x, y, NIB):
        hole = (x - 0.50) ** 2 + (y - 0.44) ** 2 <= 0.035 ** 2
        slit = abs(x - 0.50) <= 0.012 and 0.44 <= y <= 0.63
        return DARK if hole or slit else ORANGE
    return DARK


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            n = SAMPLES * SAMPLES
            if a:
                row += bytes((r // a, g // a, b // a, round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """PNG-compressed entries, largest last."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(blob) + 8) + blob for kind, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    pngs = {s: png(s, render(s)) for s in (32, 128, 256)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
        "icon.icns": icns([(b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]),
    }
    for name, blob in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
