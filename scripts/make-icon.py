#!/usr/bin/env python3
"""Writes the Windows icon file of the program from its two XPM images, so that both
platforms show the same pictures:  scripts/make-icon.py > ui/icons/mainframe.ico
Each image is stored with 16 colours (4 bits per pixel, the standard palette) and a
transparency mask, 32 x 32 first, then 16 x 16."""
import re
import struct
import sys
from pathlib import Path

PALETTE = [0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
           0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF]


def read_xpm(path):
    rows = re.findall(r'"([^"]*)"', Path(path).read_text(encoding="utf-8"))
    width, height, colours, per_pixel = map(int, rows[0].split())
    keys = {}
    for line in rows[1:1 + colours]:
        key, value = line[:per_pixel], line[per_pixel:].split()[-1]
        keys[key] = None if value == "None" else PALETTE.index(int(value[1:], 16))
    pixels = [[keys[row[x * per_pixel:(x + 1) * per_pixel]] for x in range(width)]
              for row in rows[1 + colours:1 + colours + height]]
    return width, height, pixels


def image(width, height, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", c & 0xFF, c >> 8 & 0xFF, c >> 16, 0) for c in PALETTE)
    colour, mask = b"", b""
    for row in reversed(pixels):  # bottom row first
        nibbles = [0 if p is None else p for p in row]
        line = bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, width, 2))
        colour += line + b"\0" * (-len(line) % 4)
        bits = 0
        for p in row:
            bits = bits << 1 | (p is None)
        line = bits.to_bytes((width + 7) // 8, "big")
        mask += line + b"\0" * (-len(line) % 4)
    return header + palette + colour + mask


def main():
    root = Path(__file__).resolve().parent.parent / "ui" / "icons"
    images = [read_xpm(root / "mainframe_32.xpm"), read_xpm(root / "mainframe_16.xpm")]
    blobs = [image(*i) for i in images]
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for (width, height, _), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    sys.stdout.buffer.write(out + b"".join(blobs))


if __name__ == "__main__":
    main()
