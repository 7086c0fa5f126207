#!/usr/bin/env python3
"""Makes the program icon for Windows (a .ico for the .rc) from the desktop icons in
packaging/icons: the small sizes as 32-bit bitmaps, which every part of Windows draws, the large
ones as the PNG files themselves, which Windows takes from 256 pixels down.

Python 3 standard library only.
    make_ico.py OUT.ico ICON.png...
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from make_icons import read_png  # noqa: E402

LARGEST_BITMAP = 48


def bitmap_entry(width, height, rows):
    """A BITMAPINFOHEADER, the BGRA pixels bottom row first, then the 1-bit AND mask (all zero:
    the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = (width + 31) // 32 * 4
    return header + bytes(pixels) + bytes(mask_stride * height)


def main():
    if len(sys.argv) < 3:
        raise SystemExit("usage: make_ico.py OUT.ico ICON.png...")
    images = []
    for path in sys.argv[2:]:
        width, height, rows = read_png(path)
        if width != height or width > 256:
            raise SystemExit(f"{path}: an icon is square and at most 256 pixels")
        if width <= LARGEST_BITMAP:
            data = bitmap_entry(width, height, rows)
        else:
            with open(path, "rb") as f:
                data = f.read()
        images.append((width, data))
    images.sort(key=lambda image: image[0])
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        # 256 is written as 0 in the one-byte size fields.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
