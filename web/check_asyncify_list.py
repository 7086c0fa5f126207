#!/usr/bin/env python3
"""Checks web/asyncify_add.json against the program about to be linked, and writes the exports
that keep its functions whole.

Every name on the list must be a function the game's compiled code defines (a name ending in *
must begin one), so that a rename fails the build here, naming the entry, instead of leaving a
loop that cannot wait.

The link's optimiser (Binaryen, before Asyncify) inlines a function that has one caller into
that caller, and then Asyncify finds no function of that name. It ignores what the C++ compiler
was told about inlining, but never inlines a function the program exports: EXPORTS gets every
listed function of global name (by its symbol, as the link's EXPORTED_FUNCTIONS wants it, and
main), so each one is still there, under its name, when Asyncify looks for it.

Usage: check_asyncify_list.py LIST NM EXPORTS ARCHIVE_OR_OBJECT...
"""
import json
import subprocess
import sys


def defined_functions(nm, objects, demangle):
    """The code symbols the objects define, in nm's order, each with its nm type (upper case:
    global)."""
    run = subprocess.run([nm, *(["-C"] if demangle else []), "--defined-only", *objects],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{nm} failed: {run.stderr.strip()}")
    symbols = []
    for line in run.stdout.splitlines():
        parts = line.split(" ", 2)
        symbols.append((parts[2], parts[1]) if len(parts) == 3 and parts[1] in "TtWw" else None)
    return symbols


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    list_path, nm, exports_path, objects = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    try:
        with open(list_path, encoding="utf-8") as f:
            names = json.load(f)
    except (OSError, ValueError) as error:
        sys.exit(f"{list_path}: cannot read it: {error}")
    if not isinstance(names, list) or not all(isinstance(n, str) and n for n in names):
        sys.exit(f"{list_path}: not a list of function names")
    # The same listing twice, once demangled: line for line the same symbols.
    readable = defined_functions(nm, objects, True)
    mangled = defined_functions(nm, objects, False)
    if len(readable) != len(mangled):
        sys.exit(f"{nm}: its demangled listing does not match its plain one")
    pairs = [(r[0], m[0], m[1].isupper()) for r, m in zip(readable, mangled) if r is not None and m is not None]
    missing = []
    exports = ["_main"]
    for name in names:
        if name.endswith("*"):
            found = [(m, exported) for r, m, exported in pairs if r.startswith(name[:-1])]
        else:
            found = [(m, exported) for r, m, exported in pairs if r == name]
        if not found:
            missing.append(name)
        # A file's own functions cannot be exported; those on the list are the page device's,
        # which the kit reaches through a pointer (virtual), and a function whose address is
        # taken is not inlined either.
        for symbol, exported in found:
            if exported and "_" + symbol not in exports:
                exports.append("_" + symbol)
    for name in missing:
        print(f"{list_path}: the program defines no function {name} (renamed? the list needs "
              "its new name)", file=sys.stderr)
    if missing:
        sys.exit(1)
    try:
        with open(exports_path, "w", encoding="utf-8") as f:
            json.dump(exports, f, indent=0)
            f.write("\n")
    except OSError as error:
        sys.exit(f"{exports_path}: cannot write it: {error}")


if __name__ == "__main__":
    main()
