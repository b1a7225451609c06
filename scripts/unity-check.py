#!/usr/bin/env python3
"""Shows where a unity batch changed what its files mean.

Usage: scripts/unity-check.py <tree built with ORVO_UNITY=ON> <tree built with ORVO_UNITY=OFF>

Both trees must have the same build type and their libraries built. Read
the sanitizer trees (-O0, nothing inlined): at -O1 and above, as test code
is compiled, a batch inlines other calls than its files alone do, and the
differences in what it defines are noise. For every batch of
cmake/unity.cmake it compares the functions the batch object defines and
calls with those of its files compiled one by one. A call that binds to
another overload inside a batch (a file-local helper of one file, or a using
declaration it makes, joining another file's overload set) shows as a name on
one side only. A clash the compiler rejects needs no tool: the build stops.
"""
import json
import os
import re
import shlex
import subprocess
import sys


def objects(tree):
    with open(os.path.join(tree, "compile_commands.json")) as f:
        entries = json.load(f)
    found = {}
    for e in entries:
        words = shlex.split(e["command"])
        found[os.path.normpath(os.path.join(e["directory"], e["file"]))] = os.path.join(
            e["directory"], words[words.index("-o") + 1])
    return found


def symbols(obj):
    out = subprocess.run(["nm", "-C", obj], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in out.splitlines():
        kind, name = line[17:18], line[19:]
        # Static initialisers are named after the file that holds them;
        # instances of the standard's variable templates come and go.
        if not name or "_sub_I_" in name or name.startswith(".") or re.match(r"std::\w+_v<", name):
            continue
        if kind == "U":
            found.add(("calls", name))
        elif kind in "TtWVvBbDdRr":
            found.add(("defines", name))
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    on, off = objects(sys.argv[1]), objects(sys.argv[2])
    differing = 0
    for source, obj in sorted(on.items()):
        if "/unity/" not in source:
            continue
        folder = os.path.dirname(source)
        with open(source) as f:
            members = [os.path.normpath(os.path.join(folder, m)) for m in re.findall(r'#include "([^"]+)"', f.read())]
        alone = set()
        for m in members:
            if m not in off:
                sys.exit(f"{m} has no object in {sys.argv[2]}: is it built with ORVO_UNITY=OFF?")
            alone |= symbols(off[m])
        batch = symbols(obj)
        # What one file defines and another calls is resolved inside the batch.
        defined = {n for k, n in batch if k == "defines"}
        alone = {(k, n) for k, n in alone if not (k == "calls" and n in defined)}
        extra, missing = sorted(batch - alone), sorted(alone - batch)
        if extra or missing:
            differing += 1
            print(f"== {os.path.relpath(source, sys.argv[1])}: {' '.join(os.path.basename(m) for m in members)}")
            for k, n in extra:
                print(f"   only in the batch: {k} {n}")
            for k, n in missing:
                print(f"   only file by file: {k} {n}")
    print(f"{differing} batches differ")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
