#!/usr/bin/env python3
"""Makes the desktop icons from the game's own artwork: the character's front-facing cell of
data/dat/image/charcter.png, cut to the drawn pixels, enlarged by whole multiples where it
fits and shrunk nearest-neighbour where it does not, so the pixel art stays crisp.

Python 3 standard library only. Run from anywhere; writes packaging/icons/tumblerun-N.png.
"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "data", "dat", "image", "charcter.png")
CELL = 4          # the character facing the player
CELL_SIZE = 60    # charcter.png is five 60 x 60 cells in a row
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def read_png(path):
    """8-bit RGB or RGBA, not interlaced: what the game's artwork is. Returns (w, h, rows of RGBA)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise SystemExit(f"{path}: only 8-bit RGB/RGBA without interlacing is handled")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 0xFF
        previous = line
        if channels == 3:
            line = bytearray(b for x in range(width) for b in (*line[x * 3:x * 3 + 3], 255))
        rows.append(line)
    return width, height, rows


def write_png(path, width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + bytes(pixels[y]) for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    width, height, rows = read_png(SOURCE)
    left = CELL * CELL_SIZE
    cell = [rows[y][left * 4:(left + CELL_SIZE) * 4] for y in range(CELL_SIZE)]
    drawn = [(x, y) for y in range(CELL_SIZE) for x in range(CELL_SIZE) if cell[y][x * 4 + 3] != 0]
    x0, x1 = min(x for x, _ in drawn), max(x for x, _ in drawn) + 1
    y0, y1 = min(y for _, y in drawn), max(y for _, y in drawn) + 1
    side = max(x1 - x0, y1 - y0)
    # The drawn pixels, centred on a transparent square.
    ox, oy = x0 - (side - (x1 - x0)) // 2, y0 - (side - (y1 - y0)) // 2

    def source(x, y):
        x, y = x + ox, y + oy
        if 0 <= x < CELL_SIZE and 0 <= y < CELL_SIZE:
            return cell[y][x * 4:x * 4 + 4]
        return bytearray(4)

    out_dir = os.path.join(ROOT, "packaging", "icons")
    os.makedirs(out_dir, exist_ok=True)
    for size in SIZES:
        if size >= side:
            scale = size // side
            pad = (size - side * scale) // 2
            pick = lambda v: (v - pad) // scale if pad <= v < pad + side * scale else None
        else:
            pick = lambda v: v * side // size
        pixels = []
        for y in range(size):
            sy = pick(y)
            line = bytearray()
            for x in range(size):
                sx = pick(x)
                line += source(sx, sy) if sx is not None and sy is not None else bytearray(4)
            pixels.append(line)
        write_png(os.path.join(out_dir, f"tumblerun-{size}.png"), size, size, pixels)
        print(f"tumblerun-{size}.png")


if __name__ == "__main__":
    main()
