#!/usr/bin/python3
"""Packs a folder into a zip with deflate at level 9 (Python's zipfile over zlib), members named
relative to the folder, in name order, every time fixed, so that PhysicsFS can be timed reading
the same files the archive holds.
    make_zip.py FOLDER OUTPUT.zip"""
import os
import sys
import zipfile

folder, output = sys.argv[1], sys.argv[2]
names = []
for root, _, files in os.walk(folder):
    for name in files:
        names.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
with zipfile.ZipFile(output + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
    for name in sorted(names):
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, name), "rb") as f:
            out.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
os.replace(output + ".part", output)
