#!/usr/bin/env python3
"""Cuts the face down to what the game can draw: printable ASCII (numbers, the score line) and
whatever the game's Shift-JIS string literals hold, found in its sources so that a new text brings
its glyphs along. The IPA Font License does not let a derived face carry the original's name, so
the result is renamed.
    make_face.py FACE OUTPUT SOURCE...      (needs fontTools: Debian's python3-fonttools)
"""
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
RUN = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
COMMENT = re.compile(r'^\s*//.*$', re.M)
ESCAPE = re.compile(rb'\\(x[0-9a-fA-F]{1,2}|[0-7]{1,3}|.)', re.S)
SIMPLE = {b'n': b'\n', b't': b'\t', b'r': b'\r', b'0': b'\0', b'\\': b'\\', b'"': b'"', b"'": b"'"}


def unescape(body):
    def one(match):
        code = match.group(1)
        if code[:1] == b'x':
            return bytes([int(code[1:], 16)])
        if code[:1].isdigit() and code != b'0':
            return bytes([int(code, 8) & 0xFF])
        return SIMPLE.get(code, code)
    return ESCAPE.sub(one, body)


FAMILY = 'TumbleRun Gothic'
POSTSCRIPT = 'TumbleRunGothic'


def characters(paths):
    chars = {chr(c) for c in range(0x20, 0x7F)}
    for path in paths:
        with open(path, encoding='utf-8') as source:
            text = COMMENT.sub('', source.read())
        # Adjacent literals are one string: a character may be split across two of them.
        for run in RUN.finditer(text):
            raw = b''.join(unescape(body.encode('utf-8')) for body in LITERAL.findall(run.group(0)))
            if any(b >= 0x80 for b in raw):
                chars.update(raw.decode('cp932', errors='ignore'))
    return ''.join(sorted(c for c in chars if c >= ' '))


def main():
    from fontTools import subset, ttLib
    face, output, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    options = subset.Options()
    options.layout_features = []  # glyphs are drawn one by one, never shaped
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    font = ttLib.TTFont(face)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=characters(sources))
    subsetter.subset(font)
    # Family, unique, full, PostScript and typographic names: the glyphs and metrics stay as they
    # were, so the game draws the same pixels.
    for record in font['name'].names:
        if record.nameID in (1, 4, 16, 18, 21):
            record.string = FAMILY
        elif record.nameID == 3:
            record.string = FAMILY + ' subset for the TumbleRun page'
        elif record.nameID in (6, 20):
            record.string = POSTSCRIPT
    if 'CFF ' in font:
        font['CFF '].cff.fontNames = [POSTSCRIPT]
    font.save(output)


if __name__ == '__main__':
    main()
