#!/usr/bin/env python3
"""Draws TumbleRun's pictures and composes its sounds.

    python3 tools/make_assets.py                  # writes data/dat/image/*.png, data/dat/sound/*.wav
    python3 tools/make_assets.py --preview DIR    # also writes mock-up screens into DIR

Only the Python standard library is used and every random choice comes from a
generator with a fixed seed, so anyone can rerun it and get the same bytes.

Sections:
  1. PNG writing and a small RGBA canvas
  2. Blocky lettering (logo, menu entries)
  3. The pictures: character, bomb, platform, title background, logo, menu, cursor
  4. WAV writing and the synthesiser voices
  5. The music loop and the four effects
  6. Mock-up screens for eyeballing the art together
"""

import math
import os
import random
import struct
import sys
import wave
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGE_DIR = os.path.join(ROOT, "data", "dat", "image")
SOUND_DIR = os.path.join(ROOT, "data", "dat", "sound")

CLEAR = (0, 0, 0, 0)


# ---------------------------------------------------------------------------
# 1. PNG writing and a small RGBA canvas
# ---------------------------------------------------------------------------

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(canvas, alpha=True):
    raw = bytearray()
    for y in range(canvas.h):
        raw.append(0)  # filter type None: simple, and zlib still packs flat areas well
        row = canvas.px[y * canvas.w:(y + 1) * canvas.w]
        for r, g, b, a in row:
            if alpha:
                # Fully transparent pixels get zero colour so the file does not depend on
                # whatever was drawn and later erased underneath.
                raw.extend((r, g, b, a) if a else (0, 0, 0, 0))
            else:
                raw.extend((r, g, b))
    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))


def read_png(path):
    """Decodes the PNGs this script writes (filter 0 only), to check them."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    w = h = 0
    colour = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, (path, kind)
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    step = 4 if colour == 6 else 3
    assert len(raw) == h * (1 + w * step), path
    c = Canvas(w, h)
    for y in range(h):
        base = y * (1 + w * step)
        assert raw[base] == 0
        for x in range(w):
            p = raw[base + 1 + x * step: base + 1 + (x + 1) * step]
            c.px[y * w + x] = tuple(p) if step == 4 else (p[0], p[1], p[2], 255)
    return c, colour


class Canvas:
    def __init__(self, w, h, fill=CLEAR):
        self.w, self.h = w, h
        self.px = [fill] * (w * h)

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return self.px[y * self.w + x]
        return CLEAR

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            if len(c) == 3:
                c = (c[0], c[1], c[2], 255)
            self.px[y * self.w + x] = c

    def blend(self, x, y, c):
        """Source-over compositing of one pixel."""
        if not (0 <= x < self.w and 0 <= y < self.h):
            return
        if len(c) == 3:
            c = (c[0], c[1], c[2], 255)
        sa = c[3] / 255.0
        if sa <= 0:
            return
        d = self.px[y * self.w + x]
        da = d[3] / 255.0
        oa = sa + da * (1 - sa)
        out = tuple(int(round((c[i] * sa + d[i] * da * (1 - sa)) / oa)) for i in range(3))
        self.px[y * self.w + x] = out + (int(round(oa * 255)),)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def ellipse(self, cx, cy, rx, ry, c):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0:
                    self.put(x, y, c)

    def opaque(self, x, y):
        return self.get(x, y)[3] > 0

    def outline(self, colour, diagonal=False):
        """Rings every opaque shape with one pixel of colour."""
        ring = []
        near = [(1, 0), (-1, 0), (0, 1), (0, -1)]
        if diagonal:
            near += [(1, 1), (-1, 1), (1, -1), (-1, -1)]
        for y in range(self.h):
            for x in range(self.w):
                if not self.opaque(x, y) and any(self.opaque(x + dx, y + dy) for dx, dy in near):
                    ring.append((x, y))
        for x, y in ring:
            self.put(x, y, colour)

    def scaled(self, k):
        out = Canvas(self.w * k, self.h * k)
        for y in range(out.h):
            for x in range(out.w):
                out.px[y * out.w + x] = self.px[(y // k) * self.w + x // k]
        return out

    def mirrored(self):
        out = Canvas(self.w, self.h)
        for y in range(self.h):
            for x in range(self.w):
                out.px[y * self.w + x] = self.px[y * self.w + self.w - 1 - x]
        return out

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                c = other.px[y * other.w + x]
                if c[3] == 255:
                    self.put(ox + x, oy + y, c)
                elif c[3]:
                    self.blend(ox + x, oy + y, c)


def save_png(canvas, name, alpha=True):
    os.makedirs(IMAGE_DIR, exist_ok=True)
    with open(os.path.join(IMAGE_DIR, name), "wb") as f:
        f.write(png_bytes(canvas, alpha))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# Ordered dither gives the gradients the stepped look of the sprites.
BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


# The title background is 225 dots wide, which no power of two divides: it uses a
# 3 × 3 pattern so the dither runs on unbroken across the wrap.
DOTS3 = [[0, 7, 3], [6, 5, 2], [4, 1, 8]]


def dithered(a, b, t, x, y, steps, matrix=BAYER4):
    """Colour between a and b at t in [0, 1], in a few dithered bands."""
    level = t * steps
    base = math.floor(level)
    n = len(matrix)
    if level - base > (matrix[y % n][x % n] + 0.5) / (n * n):
        base += 1
    return mix(a, b, min(steps, max(0, base)) / steps)


# ---------------------------------------------------------------------------
# 2. Blocky lettering
# ---------------------------------------------------------------------------

# Glyphs on a grid with two-cell strokes; capitals and ascenders are 10 rows tall,
# lowercase letters use the bottom 7.
GLYPHS = {
    "T": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."],
    "S": [".#####", "######", "##....", "##....", "#####.", ".#####", "....##", "....##", "######", "#####."],
    "A": [".####.", "######", "##..##", "##..##", "##..##", "######", "######", "##..##", "##..##", "##..##"],
    "R": ["#####.", "######", "##..##", "##..##", "######", "#####.", "##.##.", "##.###", "##..##", "##..##"],
    "E": ["######", "######", "##....", "##....", "#####.", "#####.", "##....", "##....", "######", "######"],
    "X": ["##..##", "##..##", "##..##", ".####.", "..##..", "..##..", ".####.", "##..##", "##..##", "##..##"],
    "I": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "######", "######"],
    "u": ["......", "......", "......", "##..##", "##..##", "##..##", "##..##", "##..##", "######", ".####."],
    "m": ["........", "........", "........", "#######.", "########", "##.##.##", "##.##.##", "##.##.##",
          "##.##.##", "##.##.##"],
    "b": ["##....", "##....", "##....", "#####.", "######", "##..##", "##..##", "##..##", "######", "#####."],
    "l": ["##", "##", "##", "##", "##", "##", "##", "##", "##", "##"],
    "e": ["......", "......", "......", ".####.", "######", "##..##", "######", "##....", "######", ".#####"],
    "n": ["......", "......", "......", "#####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##"],
}


def letter_masks(text, block, gap, lifts):
    """Places each letter; returns (list of (mask set, letter index)), width, height in pixels."""
    placed = []
    x = 0
    for i, ch in enumerate(text):
        rows = GLYPHS[ch]
        cells = set()
        for gy, row in enumerate(rows):
            for gx, v in enumerate(row):
                if v == "#":
                    for py in range(block):
                        for px in range(block):
                            cells.add((x + gx * block + px, lifts[i] + gy * block + py))
        placed.append(cells)
        x += (len(rows[0]) + gap) * block
    width = x - gap * block
    return placed, width, 10 * block + max(lifts)


def render_lettering(text, size, block, gap, border, shadow, fills, edge, shade, lifts=None):
    """Letters with a vertical colour ramp per letter, a thick border and a drop shadow."""
    lifts = lifts or [0] * len(text)
    placed, tw, th = letter_masks(text, block, gap, lifts)
    w, h = size
    ox = (w - tw - shadow) // 2
    oy = (h - th - shadow) // 2
    canvas = Canvas(w, h)
    everything = set()
    for cells in placed:
        everything |= cells
    # A rounded brush keeps the border from looking like a second set of square letters.
    brush = [(dx, dy) for dy in range(-border, border + 1) for dx in range(-border, border + 1)
             if dx * dx + dy * dy <= border * border + border]
    bordered = set()
    for (x, y) in everything:
        if ((x + 1, y) in everything and (x - 1, y) in everything
                and (x, y + 1) in everything and (x, y - 1) in everything):
            bordered.add((x, y))
            continue
        for dx, dy in brush:
            bordered.add((x + dx, y + dy))
    for (x, y) in bordered:
        canvas.put(ox + x + shadow, oy + y + shadow, shade)
    for (x, y) in bordered:
        canvas.put(ox + x, oy + y, edge)
    for i, cells in enumerate(placed):
        light, deep = fills[i % len(fills)]
        y0 = lifts[i]
        for (x, y) in cells:
            t = (y - y0) / (10 * block - 1)
            col = dithered(light, deep, t, x // 2, y // 2, 4)
            canvas.put(ox + x, oy + y, col)
        # The top row of each stroke catches the light.
        for (x, y) in cells:
            if (x, y - 1) not in cells:
                for k in range(max(1, block // 3)):
                    if (x, y + k) in cells:
                        canvas.put(ox + x, oy + y + k, mix(light, (255, 255, 255), 0.6))
    return canvas


# ---------------------------------------------------------------------------
# 3. The pictures
# ---------------------------------------------------------------------------

# One palette across all the sprites keeps them looking like one game.
OUTLINE = (62, 34, 92)
SUN_LIGHT = (255, 246, 170)
SUN = (255, 208, 64)
SUN_DEEP = (244, 146, 40)
CHEEK = (255, 120, 150)
LEAF = (120, 220, 80)
LEAF_DEEP = (52, 160, 64)
SHOE = (230, 52, 72)
SHOE_DEEP = (168, 28, 60)
WHITE = (255, 255, 255)
EYE = (40, 30, 70)


def character_body(c, bob, facing_front):
    """The round sunny body with a sprout; bob lifts it by pixels for the walk."""
    cx, cy, r = 15.0, 15.5 - bob, 10.3
    for y in range(30):
        for x in range(30):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            if dx * dx + dy * dy <= r * r:
                # Light from the upper left: highlight band, then base, then a shaded rim.
                lit = (-dx * 0.6 - dy * 0.8) / r
                if lit > 0.55:
                    col = SUN_LIGHT
                elif lit > -0.45 or dx * dx + dy * dy < (r - 2.2) ** 2:
                    col = SUN
                else:
                    col = SUN_DEEP
                c.put(x, y, col)
    top = int(cy - r)
    # Sprout: stem and two leaves, chunky enough to survive being halved.
    stem_x = 15 if facing_front else 14
    c.rect(stem_x, top - 2, stem_x + 2, top + 1, LEAF_DEEP)
    c.ellipse(stem_x - 2.0, top - 1.5, 3.0, 1.5, LEAF)
    c.ellipse(stem_x + 4.0, top - 2.2, 3.2, 1.6, LEAF)
    c.put(stem_x - 3, top - 2, LEAF_DEEP)
    c.put(stem_x + 5, top - 3, LEAF_DEEP)
    return cy


def character_face_side(c, cy):
    # Two eyes looking right, the far one narrower, then blush and a smile.
    for ex, ey, w in ((17, cy - 4, 3), (22, cy - 4, 2)):
        ex, ey = int(ex), int(round(ey))
        c.rect(ex, ey, ex + w, ey + 5, WHITE)
        c.rect(ex + w - 2 if w > 2 else ex + 1, ey + 1, ex + w, ey + 4, EYE)
        c.put(ex + w - 2 if w > 2 else ex + 1, ey + 1, WHITE)
    cyi = int(round(cy))
    c.rect(23, cyi + 2, 26, cyi + 4, CHEEK)
    c.rect(18, cyi + 3, 22, cyi + 4, EYE)
    c.put(17, cyi + 2, EYE)
    c.put(22, cyi + 2, EYE)


def character_face_front(c, cy):
    cyi = int(round(cy))
    for ex in (10, 17):
        c.rect(ex, cyi - 5, ex + 3, cyi, WHITE)
        c.rect(ex + 1, cyi - 4, ex + 3, cyi - 1, EYE)
        c.put(ex + 1, cyi - 4, WHITE)
    c.rect(7, cyi + 1, 10, cyi + 3, CHEEK)
    c.rect(20, cyi + 1, 23, cyi + 3, CHEEK)
    c.rect(13, cyi + 3, 17, cyi + 4, EYE)
    c.put(12, cyi + 2, EYE)
    c.put(17, cyi + 2, EYE)


def shoe(c, x, y, toward_right=True):
    """A shoe 6 wide and 3 tall with its top-left at (x, y)."""
    c.rect(x, y, x + 6, y + 3, SHOE)
    c.rect(x, y + 2, x + 6, y + 3, SHOE_DEEP)
    if toward_right:
        c.put(x, y, CLEAR)
        c.rect(x + 3, y, x + 5, y + 1, (255, 150, 160))
    else:
        c.put(x + 5, y, CLEAR)
        c.rect(x + 1, y, x + 3, y + 1, (255, 150, 160))


def hand(c, x, y):
    c.rect(x, y, x + 3, y + 3, WHITE)
    c.put(x, y, CLEAR)
    c.put(x + 2, y + 2, (210, 210, 230))


def draw_character_frame(kind):
    """kind: 'stride' (legs apart), 'pass' (legs together, body up) or 'stand' (front view)."""
    c = Canvas(30, 30)
    if kind == "stand":
        c.rect(11, 24, 13, 27, SHOE_DEEP)
        c.rect(17, 24, 19, 27, SHOE_DEEP)
        shoe(c, 7, 27, toward_right=False)
        shoe(c, 17, 27)
        cy = character_body(c, 0, True)
        character_face_front(c, cy)
        hand(c, 2, 16)
        hand(c, 25, 16)
    elif kind == "stride":
        # Back leg reaches behind, front leg forward, heel first.
        c.rect(9, 23, 11, 27, SHOE_DEEP)
        c.rect(19, 23, 21, 26, SHOE_DEEP)
        shoe(c, 4, 26)
        shoe(c, 19, 25)
        c.rect(19, 28, 25, 30, CLEAR)
        cy = character_body(c, 0, False)
        character_face_side(c, cy)
        hand(c, 24, 13)
        hand(c, 3, 18)
        c.rect(4, 28, 10, 29, SHOE_DEEP)
        c.rect(4, 29, 10, 30, CLEAR)
        # Move the whole sprite down so the planted foot touches the bottom row.
        c = shifted(c, 0, 1)
    else:
        c.rect(13, 22, 15, 27, SHOE_DEEP)
        c.rect(16, 21, 18, 24, SHOE_DEEP)
        shoe(c, 11, 27)
        shoe(c, 16, 23)
        cy = character_body(c, 1, False)
        character_face_side(c, cy)
        hand(c, 21, 18)
        hand(c, 6, 15)
    c.outline(OUTLINE)
    return c


def shifted(c, dx, dy):
    out = Canvas(c.w, c.h)
    for y in range(c.h):
        for x in range(c.w):
            if c.px[y * c.w + x][3]:
                out.put(x + dx, y + dy, c.px[y * c.w + x])
    return out


def make_character():
    stride = draw_character_frame("stride")
    passing = draw_character_frame("pass")
    stand = draw_character_frame("stand")
    sheet = Canvas(300, 60)
    for i, frame in enumerate((stride, passing, stride.mirrored(), passing.mirrored(), stand)):
        sheet.paste(frame.scaled(2), i * 60, 0)
    return sheet


def make_bomb():
    body, body_deep, body_light = (66, 74, 128), (38, 42, 82), (140, 150, 210)
    sheet = Canvas(64, 32)
    for cell in range(2):
        c = Canvas(32, 32)
        cx, cy, r = 16.0, 17.0, 12.5
        for y in range(32):
            for x in range(32):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d2 = dx * dx + dy * dy
                if d2 <= r * r:
                    lit = (-dx * 0.6 - dy * 0.8) / r
                    col = body
                    if lit < -0.35 and d2 > (r - 3.0) ** 2:
                        col = body_deep
                    c.put(x, y, col)
        # Shine: a bright oval and a dot on the upper left.
        c.ellipse(10.5, 10.0, 3.2, 2.2, body_light)
        c.rect(8, 15, 10, 17, body_light)
        # Metal cap where the fuse comes out.
        c.rect(21, 5, 26, 9, (150, 158, 190))
        c.rect(21, 8, 26, 9, (100, 106, 150))
        c.rect(22, 5, 24, 6, (210, 216, 240))
        # Fuse, curling up and right.
        for (x, y) in ((24, 4), (25, 3), (26, 3)):
            c.rect(x, y, x + 2, y + 2, (214, 170, 110))
        c.outline((20, 20, 40, 255))
        # The spark flickers between a wide star and a tight bright core.
        sx, sy = 28, 3
        if cell == 0:
            rays = [(0, 0, WHITE)]
            for k in (1, 2, 3):
                col = ((255, 244, 130), (255, 170, 40), (255, 90, 40))[k - 1]
                rays += [(k, 0, col), (-k, 0, col), (0, k, col), (0, -k, col)]
            rays += [(1, 1, (255, 200, 60)), (-1, -1, (255, 200, 60)), (1, -1, (255, 200, 60)),
                     (-1, 1, (255, 200, 60))]
        else:
            rays = [(0, 0, WHITE), (1, 0, WHITE), (0, 1, WHITE), (1, 1, (255, 244, 130)),
                    (-1, 0, (255, 210, 80)), (2, 1, (255, 210, 80)), (0, -1, (255, 210, 80)),
                    (1, 2, (255, 210, 80)), (2, -1, (255, 110, 40)), (-1, 2, (255, 110, 40)),
                    (3, -2, (255, 80, 40)), (-2, 3, (255, 80, 40))]
        for x, y, col in rays:
            c.put(sx + x, sy + y, col)
        sheet.paste(c, cell * 32, 0)
    return sheet


def make_field():
    rng = random.Random(7)
    w, h = 70, 31
    c = Canvas(w, h)
    grass_light, grass, grass_deep = (170, 240, 90), (96, 200, 60), (50, 150, 60)
    earth_light, earth, earth_deep = (196, 132, 80), (152, 96, 56), (108, 62, 44)
    rock, rock_light = (150, 140, 130), (196, 188, 176)
    mid = (w - 1) / 2.0
    # The underside narrows to a rounded point, in two-pixel steps so scaling keeps it even.
    bottoms = []
    for x in range(w):
        d = abs(x - mid) / (mid + 1)
        depth = 9 + (h - 10) * (1 - d ** 1.6) ** 0.9
        bottoms.append(min(h, int(depth) // 2 * 2 + 1))
    # Grass hangs over the earth in uneven two-pixel-wide tufts.
    drip = []
    for x in range(0, w, 2):
        v = 5 + rng.choice((0, 0, 1, 1, 2, 3))
        drip += [v, v]
    for x in range(w):
        top = 0
        if x in (0, w - 1):
            top = 2
        elif x in (1, w - 2):
            top = 1
        for y in range(top, bottoms[x]):
            t = (y - 6) / max(1, bottoms[x] - 6)
            band = 2 * ((y + (x // 6) % 2) // 5)  # sloping strata
            col = earth if band % 4 == 0 else earth_light
            if t > 0.55:
                col = earth_deep if t > 0.8 else earth
            c.put(x, y, col)
        for y in range(top, min(drip[x], bottoms[x])):
            col = grass
            if y <= top + 1:
                col = grass_light
            elif y >= drip[x] - 1:
                col = grass_deep
            c.put(x, y, col)
    # Pebbles in the earth, kept clear of each other and of the edge.
    stones = []
    for _ in range(40):
        sx, sy = rng.randrange(3, w - 5), rng.randrange(9, h - 4)
        if sy + 3 > bottoms[sx] - 1 or sy + 3 > bottoms[sx + 2] - 1:
            continue
        if any(abs(sx - a) < 7 and abs(sy - b) < 5 for a, b in stones):
            continue
        stones.append((sx, sy))
        if len(stones) == 7:
            break
    for sx, sy in stones:
        c.rect(sx, sy, sx + 3, sy + 2, rock)
        c.rect(sx, sy, sx + 2, sy + 1, rock_light)
    # Little flowers on the lawn.
    for fx, col in ((12, (255, 255, 255)), (33, (255, 220, 60)), (55, (255, 140, 190))):
        c.rect(fx, 2, fx + 2, 4, col)
    # A dark rim along the underside only: the grass top stays bright right up to the edge.
    for x in range(w):
        b = bottoms[x]
        c.put(x, b - 1, earth_deep)
        if b < h:
            c.put(x, b, (76, 42, 40))
    for x in (0, w - 1):
        for y in range(2, bottoms[x]):
            if c.get(x, y)[3] and y > 6:
                c.put(x, y, (76, 42, 40))
    return c


def make_title_background():
    """675 × 480, drawn at three pixels per dot from a 225 × 160 design that wraps left to right."""
    lw, lh = 225, 160
    rng = random.Random(11)
    sky_top, sky_low = (72, 146, 236), (176, 226, 255)
    d = Canvas(lw, lh)
    horizon = 110
    for y in range(lh):
        t = min(1.0, y / horizon)
        for x in range(lw):
            d.put(x, y, dithered(sky_top, sky_low, t, x, y, 6, DOTS3))

    def wrap_dx(x, cx):
        return (x - cx + lw / 2) % lw - lw / 2

    # Sun with two soft rings.
    sun_x, sun_y = 190, 26
    for y in range(0, 60):
        for x in range(lw):
            dd = math.hypot(wrap_dx(x + 0.5, sun_x), y + 0.5 - sun_y)
            if dd < 9:
                d.put(x, y, (255, 240, 130) if dd < 7 else (255, 214, 90))
            elif dd < 13 and (x + y) % 2 == 0:
                d.put(x, y, mix(d.get(x, y), (255, 244, 190), 0.5))
            elif dd < 17 and (x + y) % 4 == 0:
                d.put(x, y, mix(d.get(x, y), (255, 244, 190), 0.35))

    # Clouds: clusters of discs with flat bottoms and a bluish underside.
    clouds = [(30, 40, 1.0), (95, 22, 0.8), (150, 54, 1.1), (205, 76, 0.7), (62, 84, 0.6)]
    for cx, cy, s in clouds:
        puffs = [(0, 0, 7), (-8, 2, 5), (8, 2, 5.5), (-4, -4, 5), (4, -5, 6), (13, 4, 3.5), (-13, 4, 3)]
        for y in range(lh):
            for x in range(lw):
                dx = wrap_dx(x + 0.5, cx)
                dy = y + 0.5 - cy
                if dy > 5 * s:
                    continue
                inside = any((dx - px * s) ** 2 + (dy - py * s) ** 2 <= (r * s) ** 2 for px, py, r in puffs)
                if inside:
                    shade = dy > 2 * s
                    d.put(x, y, (222, 236, 252) if shade else (255, 255, 255))

    def profile(x, base, parts):
        return base + sum(a * math.sin(2 * math.pi * k * x / lw + p) for k, a, p in parts)

    far = [profile(x, 104, ((2, 6, 0.5), (3, 3, 2.0), (5, 2, 1.0))) for x in range(lw)]
    near = [profile(x, 122, ((1, 5, 2.4), (3, 5, 0.3), (4, 2, 4.0))) for x in range(lw)]
    for x in range(lw):
        for y in range(lh):
            if y >= near[x]:
                t = min(1.0, (y - near[x]) / 40)
                col = dithered((120, 214, 80), (62, 160, 70), t, x, y, 4, DOTS3)
                if y < near[x] + 2:
                    col = (176, 240, 110)
                d.put(x, y, col)
            elif y >= far[x]:
                col = dithered((140, 206, 176), (104, 176, 150), min(1.0, (y - far[x]) / 20), x, y, 3, DOTS3)
                if y < far[x] + 1:
                    col = (178, 228, 196)
                d.put(x, y, col)
    # A few round trees on the far hills.
    for tx in (20, 78, 118, 176):
        ty = int(far[tx]) - 2
        d.rect(tx, ty, tx + 1, ty + 4, (120, 92, 70))
        for y in range(ty - 6, ty + 2):
            for x in range(tx - 3, tx + 4):
                if (x + 0.5 - tx - 0.5) ** 2 + (y + 0.5 - ty + 2) ** 2 <= 10:
                    d.put(x % lw, y, (80, 170, 110) if y > ty - 3 else (110, 196, 130))
    # Flowers dotted on the near hills, away from the wrap seam.
    colours = [(255, 255, 255), (255, 228, 80), (255, 140, 190), (255, 120, 90)]
    for _ in range(70):
        fx = rng.randrange(lw)
        fy = rng.randrange(int(near[fx]) + 4, lh - 6)
        col = rng.choice(colours)
        d.put(fx, fy, col)
        d.put(fx, fy + 1, (70, 150, 60))
    big = d.scaled(3)
    assert all(p[:3] != (0, 0, 0) for p in big.px), "exact black would be left out of tit.png"
    return big


def make_logo():
    fills = [((255, 140, 140), (232, 40, 64)), ((255, 200, 120), (244, 120, 24)),
             ((255, 250, 150), (250, 196, 20)), ((190, 255, 150), (56, 190, 60)),
             ((160, 240, 255), (30, 160, 230)), ((200, 190, 255), (104, 90, 230)),
             ((255, 180, 240), (214, 60, 170))]
    lifts = [0, 7, 3, 7, 0, 5, 2, 7, 3]
    fills = [fills[i % len(fills)] for i in range(9)]
    return render_lettering("TumbleRun", (440, 112), 7, 1, 6, 6, fills, OUTLINE, (40, 24, 70, 150), lifts)


def make_menu_entry(word):
    fills = [((255, 252, 200), (255, 176, 40))]
    return render_lettering(word, (240, 72), 6, 1, 4, 4, fills, OUTLINE, (40, 24, 70, 150))


def make_cursor():
    """A fat five-pointed star with a point to the right, drawn 30 × 30 then enlarged fivefold."""
    c = Canvas(30, 30)
    cx, cy = 15.0, 15.0
    outer, inner = 13.5, 6.2
    pts = []
    for i in range(10):
        ang = i * math.pi / 5
        r = outer if i % 2 == 0 else inner
        pts.append((cx + r * math.cos(ang), cy + r * math.sin(ang)))

    def inside(px, py):
        hit = False
        for i in range(10):
            x1, y1 = pts[i]
            x2, y2 = pts[(i + 1) % 10]
            if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit

    for y in range(30):
        for x in range(30):
            if inside(x + 0.5, y + 0.5):
                lit = (x - cx) * -0.5 + (y - cy) * -0.85
                c.put(x, y, (255, 248, 160) if lit > 3 else ((255, 210, 50) if lit > -4 else (248, 150, 30)))
    c.outline(OUTLINE)
    c.outline((255, 255, 255, 255))
    return c.scaled(5)


# ---------------------------------------------------------------------------
# 4. WAV writing and the synthesiser voices
# ---------------------------------------------------------------------------

RATE = 22050


def save_wav(samples, name, peak):
    """Scales the mix so its loudest sample sits at peak (a fraction of full scale)."""
    top = max(abs(s) for s in samples) or 1.0
    k = peak * 32767 / top
    data = struct.pack("<%dh" % len(samples), *[max(-32768, min(32767, int(round(s * k)))) for s in samples])
    os.makedirs(SOUND_DIR, exist_ok=True)
    with wave.open(os.path.join(SOUND_DIR, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


def freq(midi):
    return 440.0 * 2 ** ((midi - 69) / 12)


NOTE_INDEX = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def midi(name):
    pitch = NOTE_INDEX[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        pitch += 1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + pitch


def _blep(t, dt):
    # Rounds off the square wave's steps so the high notes don't fold back as hiss.
    if t < dt:
        t /= dt
        return t + t - t * t - 1.0
    if t > 1.0 - dt:
        t = (t - 1.0) / dt
        return t * t + t + t + 1.0
    return 0.0


def pulse_wave(phase, dt, duty):
    v = 1.0 if phase < duty else -1.0
    # Less than half duty leaves the wave off-centre; removing that offset keeps
    # each note from thumping as its envelope opens.
    return v + _blep(phase, dt) - _blep((phase - duty) % 1.0, dt) - (2.0 * duty - 1.0)


def triangle_wave(phase):
    return 4.0 * abs(phase - 0.5) - 1.0


def envelope(i, length, attack, release, decay=0.0, sustain=1.0):
    """Attack and release ramps in samples; an optional exponential decay towards sustain."""
    a = 1.0
    if i < attack:
        a = i / attack
    level = sustain + (1 - sustain) * math.exp(-i / decay) if decay else 1.0
    if i > length - release:
        a *= max(0.0, (length - i) / release)
    return a * level


def add_tone(buf, start, length, f, amp, wave_kind="pulse", duty=0.5, vibrato=0.0, decay=0.0, sustain=1.0,
             attack=60, release=220):
    """Adds one note; samples past the end wrap round, so a loop's tails land at its start."""
    n = len(buf)
    phase = 0.0
    for i in range(length):
        fi = f
        if vibrato and i > RATE // 8:
            fi = f * (1 + vibrato * math.sin(2 * math.pi * 6.0 * i / RATE))
        dt = fi / RATE
        if wave_kind == "pulse":
            v = pulse_wave(phase, dt, duty)
        else:
            v = triangle_wave(phase)
        buf[(start + i) % n] += v * amp * envelope(i, length, attack, release, decay, sustain)
        phase += dt
        if phase >= 1.0:
            phase -= 1.0


def add_kick(buf, start, amp):
    n = len(buf)
    length = int(0.12 * RATE)
    phase = 0.0
    for i in range(length):
        t = i / RATE
        f = 45 + 120 * math.exp(-t * 40)
        phase += f / RATE
        buf[(start + i) % n] += amp * math.sin(2 * math.pi * phase) * math.exp(-t * 22) * min(1.0, i / 20)


def add_noise(buf, start, length, amp, rng, decay, hold=1, bright=False):
    n = len(buf)
    v, last = 0.0, 0.0
    for i in range(length):
        if i % hold == 0:
            v = rng.uniform(-1.0, 1.0)
        s = v - last if bright else v  # a first difference thins the noise into a hiss
        last = v
        a = math.exp(-i / RATE * decay) * min(1.0, i / 30) * min(1.0, (length - i) / 60)
        buf[(start + i) % n] += amp * s * a


# ---------------------------------------------------------------------------
# 5. The music loop and the four effects
# ---------------------------------------------------------------------------

BPM = 180
BEAT = RATE * 60 // BPM        # 7350 samples
EIGHTH = BEAT // 2             # 3675 samples
BARS = 16
LOOP = BARS * 4 * BEAT         # 470400 samples, 21.33 s

# One chord per bar, or two for a split bar.
CHORDS = ["C", "Am", "F", "G", "C", "Am", "F G", "C", "F", "G", "Em", "Am", "F", "G", "C", "G7"]
CHORD_TONES = {"C": ("C3", (60, 64, 67)), "Am": ("A2", (57, 60, 64)), "F": ("F2", (57, 60, 65)),
               "G": ("G2", (55, 59, 62)), "Em": ("E2", (55, 59, 64)), "G7": ("G2", (53, 59, 62))}

# Melody, bar by bar: (note, length in eighths); "r" rests.
MELODY = [
    [("G4", 1), ("C5", 1), ("E5", 1), ("G5", 1), ("E5", 2), ("C5", 2)],
    [("A4", 1), ("C5", 1), ("E5", 1), ("A5", 1), ("G5", 2), ("E5", 2)],
    [("F5", 1), ("E5", 1), ("D5", 1), ("C5", 1), ("A4", 2), ("C5", 2)],
    [("D5", 2), ("B4", 1), ("G4", 1), ("D5", 2), ("r", 2)],
    [("G4", 1), ("C5", 1), ("E5", 1), ("G5", 1), ("E5", 2), ("C5", 2)],
    [("A4", 1), ("C5", 1), ("E5", 1), ("A5", 1), ("B5", 2), ("C6", 2)],
    [("A5", 1), ("G5", 1), ("F5", 2), ("D5", 1), ("E5", 1), ("F5", 1), ("D5", 1)],
    [("C5", 4), ("r", 2), ("G4", 2)],
    [("A4", 2), ("C5", 1), ("F5", 1), ("A5", 2), ("G5", 2)],
    [("G5", 1), ("F5", 1), ("D5", 2), ("B4", 2), ("D5", 2)],
    [("E5", 2), ("G5", 1), ("B5", 1), ("G5", 2), ("E5", 2)],
    [("A5", 2), ("E5", 1), ("C5", 1), ("A4", 2), ("C5", 2)],
    [("F5", 1), ("A5", 1), ("C6", 2), ("A5", 1), ("F5", 1), ("C5", 2)],
    [("B5", 2), ("G5", 1), ("D5", 1), ("G5", 2), ("B5", 2)],
    [("C6", 2), ("G5", 1), ("E5", 1), ("C5", 2), ("E5", 2)],
    [("D5", 1), ("F5", 1), ("G5", 1), ("B5", 1), ("D6", 2), ("B5", 1), ("G5", 1)],
]


def make_music():
    assert all(sum(n for _, n in bar) == 8 for bar in MELODY)
    rng = random.Random(3)
    lead = [0.0] * LOOP
    backing = [0.0] * LOOP
    for b in range(BARS):
        bar_start = b * 4 * BEAT
        pos = bar_start
        for name, eighths in MELODY[b]:
            length = eighths * EIGHTH
            if name != "r":
                add_tone(lead, pos, length - 300, freq(midi(name)), 0.36, "pulse", 0.25,
                         vibrato=0.006 if eighths >= 2 else 0.0, decay=2500, sustain=0.65, attack=40, release=400)
            pos += length
        names = CHORDS[b].split()
        span = 8 // len(names)
        for k, chord in enumerate(names):
            root_name, tones = CHORD_TONES[chord]
            root = midi(root_name)
            for e in range(span):
                step = k * span + e
                start = bar_start + step * EIGHTH
                bass = (root, root + 12, root + 7, root + 12)[e % 4]
                add_tone(backing, start, EIGHTH - 500, freq(bass), 0.42, "triangle", attack=30, release=600)
                if e % 2 == 1:  # off-beat chord stabs
                    for t in tones:
                        add_tone(backing, start, EIGHTH - 900, freq(t), 0.055, "pulse", 0.125,
                                 decay=900, sustain=0.2, attack=30, release=500)
        for beat in range(4):
            start = bar_start + beat * BEAT
            if beat in (0, 2):
                add_kick(backing, start, 0.55)
            else:
                add_noise(backing, start, int(0.11 * RATE), 0.22, rng, 28)
                add_tone(backing, start, int(0.05 * RATE), 190, 0.12, "triangle", attack=10, release=300)
            add_noise(backing, start + EIGHTH, int(0.04 * RATE), 0.09, rng, 70, bright=True)
        if b == BARS - 1:  # a little snare fill to hand back to the top
            for k in range(2):
                add_noise(backing, bar_start + 3 * BEAT + k * EIGHTH, int(0.08 * RATE), 0.18, rng, 32)
    # A quiet dotted-eighth echo on the lead, wrapped round like every tail.
    echo = 3 * EIGHTH // 2
    mixed = [0.0] * LOOP
    for i in range(LOOP):
        mixed[i] = backing[i] + lead[i] + 0.28 * lead[(i - echo) % LOOP] + 0.1 * lead[(i - 2 * echo) % LOOP]
    save_wav(mixed, "shirt_in.wav", 0.5)


def fade(samples, fade_in, fade_out):
    n = len(samples)
    for i in range(min(fade_in, n)):
        samples[i] *= i / fade_in
    for i in range(min(fade_out, n)):
        samples[n - 1 - i] *= i / fade_out
    return samples


def sweep(length, f0, f1, duty, amp_decay, shape="exp"):
    out = []
    phase = 0.0
    for i in range(length):
        t = i / length
        f = f0 * (f1 / f0) ** t if shape == "exp" else f0 + (f1 - f0) * t
        dt = f / RATE
        out.append(pulse_wave(phase, dt, duty) * math.exp(-t * amp_decay))
        phase = (phase + dt) % 1.0
    return out


def make_effects():
    # Count: a short clean beep.
    n = int(0.15 * RATE)
    beep = [0.0] * n
    add_tone(beep, 0, n, 987.77, 1.0, "pulse", 0.5, decay=1800, sustain=0.35, attack=40, release=400)
    save_wav(fade(beep, 30, 200), "count.wav", 0.6)

    # Go: a quick rising arpeggio landing on a bright held note with vibrato.
    n = int(0.5 * RATE)
    go = [0.0] * n
    step = int(0.05 * RATE)
    for k, m in enumerate((72, 76, 79)):
        add_tone(go, k * step, step, freq(m), 0.8, "pulse", 0.25, attack=20, release=60)
        add_tone(go, k * step, step, freq(m - 12), 0.35, "pulse", 0.5, attack=20, release=60)
    held = n - 3 * step
    add_tone(go, 3 * step, held, freq(84), 0.8, "pulse", 0.25, vibrato=0.012, decay=4000, sustain=0.6,
             attack=30, release=2500)
    add_tone(go, 3 * step, held, freq(72), 0.4, "pulse", 0.5, decay=4000, sustain=0.6, attack=30, release=2500)
    save_wav(fade(go, 30, 300), "go.wav", 0.7)

    # Jump: an upward boing.
    n = int(0.2 * RATE)
    jump = sweep(n, 260, 900, 0.25, 2.2)
    save_wav(fade(jump, 40, 350), "jump.wav", 0.6)

    # Hit: crunchy noise whose pitch drops, over a low thump.
    rng = random.Random(5)
    n = int(0.5 * RATE)
    hit = [0.0] * n
    v = 0.0
    hold_pos = 0.0
    phase = 0.0
    for i in range(n):
        t = i / n
        rate = 9000 * (1 - t) + 700 * t
        hold_pos += rate / RATE
        if hold_pos >= 1.0:
            hold_pos -= int(hold_pos)
            v = rng.choice((-1.0, -0.6, -0.2, 0.2, 0.6, 1.0))
        f = 40 + 110 * math.exp(-t * 12)
        phase += f / RATE
        thump = math.sin(2 * math.pi * phase) * math.exp(-t * 7)
        hit[i] = (0.75 * v + 0.6 * thump) * math.exp(-t * 4.5)
    save_wav(fade(hit, 30, 700), "hit.wav", 0.75)


# ---------------------------------------------------------------------------
# 6. Mock-up screens
# ---------------------------------------------------------------------------

def draw_scaled(screen, img, cx, cy, k):
    """Nearest-neighbour drawing about the centre, as the game does it."""
    w, h = img.w * k, img.h * k
    left, top = cx - w / 2, cy - h / 2
    for y in range(int(math.floor(top)), int(math.ceil(top + h))):
        sy = int((y + 0.5 - top) / k)
        if not 0 <= sy < img.h:
            continue
        for x in range(int(math.floor(left)), int(math.ceil(left + w))):
            sx = int((x + 0.5 - left) / k)
            if 0 <= sx < img.w:
                screen.blend(x, y, img.px[sy * img.w + sx])


def cell(sheet, i, size):
    c = Canvas(size, size)
    for y in range(size):
        for x in range(size):
            c.px[y * size + x] = sheet.px[y * sheet.w + i * size + x]
    return c


def previews(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    images = {}
    for name in ("charcter", "bom", "field", "tit", "title", "start", "exit", "icon"):
        images[name], _ = read_png(os.path.join(IMAGE_DIR, name + ".png"))
    # Play scene: black, platforms at 1.4, character at 0.5 (all five cells), bombs at 1.
    play = Canvas(640, 480, (0, 0, 0, 255))
    player_spots = [(60, 230, 4), (230, 262, 0), (400, 300, 1), (520, 190, 2), (300, 120, 3)]
    for i, (x, y, c) in enumerate(player_spots):
        draw_scaled(play, cell(images["charcter"], c, 60), x, y - 5, 0.5)
    for left, y in ((20, 230), (180, 262), (360, 300), (480, 190), (260, 120), (560, 380)):
        draw_scaled(play, images["field"], left + 48, y + 30, 1.4)
    for i, (x, y) in enumerate(((150, 160), (330, 230), (600, 120), (440, 400))):
        draw_scaled(play, cell(images["bom"], i % 2, 32), x, y, 1.0)
    with open(os.path.join(out_dir, "play.png"), "wb") as f:
        f.write(png_bytes(play))
    # Title screen.
    title = Canvas(640, 480, (0, 0, 0, 255))
    p = 200
    for ox in (-p, 675 - p):
        title.paste(images["tit"], ox, 0)
    draw_scaled(title, images["icon"], 120, 350, 0.2)
    draw_scaled(title, images["title"], 300, 100, 1.0)
    draw_scaled(title, images["start"], 300, 350, 0.5)
    draw_scaled(title, images["exit"], 300, 400, 0.5)
    title.rect(0, 460, 640, 480, (0, 0, 0, 255))
    with open(os.path.join(out_dir, "title.png"), "wb") as f:
        f.write(png_bytes(title))
    # Enlarged sprites for a close look: the sheet, the cells as seen at half size, bomb and platform.
    zoom = Canvas(640, 120 + 130 + 140, (0, 0, 0, 255))
    zoom.paste(images["charcter"].scaled(2), 0, 0)
    for i in range(5):
        half = Canvas(30, 30, (0, 0, 0, 255))
        draw_scaled(half, cell(images["charcter"], i, 60), 15, 15, 0.5)
        zoom.paste(half.scaled(4), i * 125, 125)
    zoom.paste(images["bom"].scaled(4), 0, 255)
    zoom.paste(images["field"].scaled(3), 280, 255)
    with open(os.path.join(out_dir, "sprites.png"), "wb") as f:
        f.write(png_bytes(zoom))


EXPECTED_IMAGES = {"charcter.png": (300, 60, 6), "bom.png": (64, 32, 6), "field.png": (70, 31, 6),
                   "tit.png": (675, 480, 2), "title.png": (440, 112, 6), "start.png": (240, 72, 6),
                   "exit.png": (240, 72, 6), "icon.png": (150, 150, 6)}


def check_outputs():
    """Reads every file back, so a broken writer shows up here rather than in the game."""
    for name, (w, h, colour) in EXPECTED_IMAGES.items():
        canvas, kind = read_png(os.path.join(IMAGE_DIR, name))
        assert (canvas.w, canvas.h, kind) == (w, h, colour), name
    for name in ("shirt_in.wav", "count.wav", "go.wav", "jump.wav", "hit.wav"):
        with wave.open(os.path.join(SOUND_DIR, name), "rb") as w:
            assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE), name
    with wave.open(os.path.join(SOUND_DIR, "shirt_in.wav"), "rb") as w:
        assert w.getnframes() == LOOP


def main():
    save_png(make_character(), "charcter.png")
    save_png(make_bomb(), "bom.png")
    save_png(make_field(), "field.png")
    save_png(make_title_background(), "tit.png", alpha=False)
    save_png(make_logo(), "title.png")
    start, leave = make_menu_entry("START"), make_menu_entry("EXIT")
    save_png(start, "start.png")
    save_png(leave, "exit.png")
    save_png(make_cursor(), "icon.png")
    make_music()
    make_effects()
    check_outputs()
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        previews(sys.argv[2])


if __name__ == "__main__":
    main()
