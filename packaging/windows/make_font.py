#!/usr/bin/env python3
"""Makes the Gothic face shipped in the Windows zip: IPA Gothic cut down to the characters the
game draws (printable ASCII and the Shift-JIS texts in the game's sources), renamed as the IPA
Font License requires of a changed face (no "IPA" in its font or file name). The glyphs keep
their outlines and hinting, so they draw as the full face draws them.

Needs fontTools (Debian: python3-fonttools).
    make_font.py IPAG.TTF OUT.ttf SOURCE_FOLDER...
"""
import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "TumbleRun Gothic"
POSTSCRIPT = "TumbleRunGothic"
# A C string literal, and literals written one after another (the sources split "\x83""A" so the
# A is not taken into the escape).
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
RUN = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]+|[0-7]{1,3}|.)')
SIMPLE = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8, "f": 12, "v": 11, "?": 63}


def literal_bytes(body):
    out, pos = bytearray(), 0
    for match in ESCAPE.finditer(body):
        out += body[pos:match.start()].encode("latin-1", "replace")
        code = match.group(1)
        if code[0] == "x":
            out.append(int(code[1:], 16) & 0xFF)
        elif code[0] in "01234567":
            out.append(int(code, 8) & 0xFF)
        else:
            out.append(SIMPLE.get(code, ord(code)))
        pos = match.end()
    out += body[pos:].encode("latin-1", "replace")
    return bytes(out)


def drawn_characters(folders):
    """Printable ASCII, and every character of each source string that holds Shift-JIS bytes."""
    chars = {chr(c) for c in range(0x20, 0x7F)}
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                source = f.read()
            for run in RUN.finditer(source):
                data = b"".join(literal_bytes(m.group(1)) for m in LITERAL.finditer(run.group(0)))
                if any(b >= 0x80 for b in data):
                    chars |= set(data.decode("cp932", "replace")) - {"\ufffd"}
    return chars


def main():
    if len(sys.argv) < 4:
        raise SystemExit("usage: make_font.py IPAG.TTF OUT.ttf SOURCE_FOLDER...")
    source, out, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    chars = drawn_characters(folders)
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.recalc_timestamp = False  # the same input gives the same file
    font = TTFont(source)
    version = next((r.toUnicode() for r in font["name"].names if r.nameID == 5), "")
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(ord(c) for c in chars))
    subsetter.subset(font)
    names = font["name"]
    names.names = [r for r in names.names if r.nameID not in (1, 2, 3, 4, 5, 6, 16, 17, 18, 21, 22)]
    for name_id, text in ((1, FAMILY), (2, "Regular"), (3, f"{FAMILY} {version}"), (4, FAMILY),
                          (5, version), (6, POSTSCRIPT),
                          (10, "IPA Gothic cut down to the characters TumbleRun draws")):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    font.save(out)
    missing = sorted(c for c in chars if ord(c) not in font.getBestCmap())
    if missing:
        raise SystemExit("make_font: the face has no glyph for " + " ".join(f"U+{ord(c):04X}" for c in missing))
    print(f"make_font: {len(chars)} characters, {os.path.getsize(out)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
