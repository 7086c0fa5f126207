#!/usr/bin/env python3
"""Checks web/asyncify_add.json against the program about to be linked: every name on it must
be a function the game's compiled code defines (a name ending in * must begin one), so that a
rename fails the build here, naming the entry, instead of leaving a loop that cannot wait.

Usage: check_asyncify_list.py LIST NM ARCHIVE_OR_OBJECT...
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    list_path, nm, objects = sys.argv[1], sys.argv[2], sys.argv[3:]
    try:
        with open(list_path, encoding="utf-8") as f:
            names = json.load(f)
    except (OSError, ValueError) as error:
        sys.exit(f"{list_path}: cannot read it: {error}")
    if not isinstance(names, list) or not all(isinstance(n, str) and n for n in names):
        sys.exit(f"{list_path}: not a list of function names")
    run = subprocess.run([nm, "-C", "--defined-only", *objects], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{nm} failed: {run.stderr.strip()}")
    defined = set()
    for line in run.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "TtWw":
            defined.add(parts[2])
    missing = []
    for name in names:
        if name.endswith("*"):
            if not any(d.startswith(name[:-1]) for d in defined):
                missing.append(name)
        elif name not in defined:
            missing.append(name)
    for name in missing:
        print(f"{list_path}: the program defines no function {name} (renamed? the list needs "
              "its new name)", file=sys.stderr)
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
