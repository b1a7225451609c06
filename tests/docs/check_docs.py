#!/usr/bin/env python3
"""Fails when the documents drift from the tree.

- Every command README.md tells a reader to run (a line of an indented
  block or a `code` span starting with scripts/ or .ci/) is a file of the
  tree that can be executed, and every `orvo-agent <word>` and
  `orvo <word>` it names is a command line the program's start-up accepts.
- docs/layers.svg is the diagram scripts/doc-images.py draws from
  tests/layering/layers.txt: the same modules and the same arrows; and the
  layer list of docs/ARCHITECTURE.md is the one it writes from the table.
- Every picture README.md and docs/ARCHITECTURE.md show exists.

Usage: check_docs.py --root DIR [--readme FILE] [--table FILE] [--diagram FILE]
                     [--architecture FILE]
The other files are for the check's own test, which points them at copies
that drift.
"""
import argparse
import importlib.util
import os
import re
import sys

COMMAND_RE = re.compile(r"(?<![\w/.-])((?:scripts|\.ci)/[\w./-]+)")
PROGRAM_RE = re.compile(r"(?<![\w/.-])(orvo-agent|orvo) ([a-z][\w-]*)")
IMAGE_RE = re.compile(r"!\[[^\]]*\]\(([^)\s]+)\)")
BOX_RE = re.compile(r'<g id="([^"]+)">')
LINE_RE = re.compile(r'<line x1="([^"]+)" y1="([^"]+)" x2="([^"]+)" y2="([^"]+)"')
# Where each program reads its command line, and the subcommands it knows.
STARTUP = {"orvo-agent": "agent/src/main/startup.cpp", "orvo": "app/src/main/launch.cpp"}


def commands(text):
    """The command words of the indented blocks and the code spans."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        pieces = [line] if line.startswith("    ") else re.findall(r"`([^`]+)`", line)
        for piece in pieces:
            for match in COMMAND_RE.finditer(piece):
                found.append((number, match.group(1).rstrip(".")))
            for match in PROGRAM_RE.finditer(piece):
                found.append((number, match.group(1) + " " + match.group(2)))
    return found


def check_readme(root, readme, failures):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    seen = commands(text)
    if not any(c.startswith("scripts/") for _, c in seen):
        failures.append(f"{readme}: names no command under scripts/")
    for number, command in seen:
        if " " in command:
            program, word = command.split(" ", 1)
            with open(os.path.join(root, STARTUP[program]), encoding="utf-8") as f:
                if f'"{word}"' not in f.read():
                    failures.append(f"{readme}:{number}: {program} has no command '{word}' "
                                    f"(not in {STARTUP[program]})")
            continue
        path = os.path.join(root, command)
        if not os.path.isfile(path):
            failures.append(f"{readme}:{number}: {command} does not exist")
        elif not os.access(path, os.X_OK):
            failures.append(f"{readme}:{number}: {command} is not executable")


def check_images(root, document, failures):
    with open(document, encoding="utf-8") as f:
        text = f.read()
    for image in IMAGE_RE.findall(text):
        if "://" in image:
            continue
        if not os.path.isfile(os.path.join(os.path.dirname(document), image)):
            failures.append(f"{document}: shows {image}, which does not exist")


def drawing(svg):
    """The modules of a drawn diagram and its arrows, as pairs of boxes."""
    boxes = {}
    for match in re.finditer(r'<g id="([^"]+)"><rect x="([^"]+)" y="([^"]+)" width="([^"]+)"', svg):
        name, x, y, w = match.group(1), *map(float, match.groups()[1:])
        boxes[name] = (x, y, w)
    arrows = set()
    for match in LINE_RE.finditer(svg):
        x1, y1, x2, y2 = map(float, match.groups())
        start = [n for n, (x, y, w) in boxes.items() if abs(x + w / 2 - x1) < 0.01 and abs(y + 24 - y1) < 0.01]
        end = [n for n, (x, y, w) in boxes.items() if abs(x + w / 2 - x2) < 0.01 and abs(y - y2) < 0.01]
        arrows.add((start[0] if start else "?", end[0] if end else "?"))
    return set(boxes), arrows


def load_drawer(root):
    spec = importlib.util.spec_from_file_location("doc_images", os.path.join(root, "scripts", "doc-images.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def check_table(root, table, architecture, failures):
    module = load_drawer(root)
    with open(architecture, encoding="utf-8") as f:
        text = f.read()
    if module.BEGIN not in text or module.END not in text:
        failures.append(f"{architecture}: has no layer table block")
    elif module.with_table(text, table) != text:
        failures.append(f"{architecture}: its layer table is not the one of {table}: "
                        "re-write it with scripts/doc-images.py --diagram-only")


def check_diagram(root, table, diagram, failures):
    module = load_drawer(root)
    rows, _ = module.read_modules(table)
    want_arrows = {(n, d) for n, deps in rows.items() for d in deps if d in rows}
    if not os.path.isfile(diagram):
        failures.append(f"{diagram} does not exist: run scripts/doc-images.py --diagram-only")
        return
    with open(diagram, encoding="utf-8") as f:
        drawn = f.read()
    boxes, arrows = drawing(drawn)
    for name in sorted(set(rows) - boxes):
        failures.append(f"{diagram}: the table's module {name} is not drawn")
    for name in sorted(boxes - set(rows)):
        failures.append(f"{diagram}: draws {name}, which the table has no row for")
    for a, b in sorted(want_arrows - arrows):
        failures.append(f"{diagram}: no arrow from {a} to {b}")
    for a, b in sorted(arrows - want_arrows):
        failures.append(f"{diagram}: an arrow from {a} to {b}, which the table does not name")
    if not failures and drawn != module.render_layers(table):
        failures.append(f"{diagram} is not the drawing of {table}")
    if failures:
        failures.append("re-draw it with scripts/doc-images.py --diagram-only")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--readme")
    parser.add_argument("--table")
    parser.add_argument("--diagram")
    parser.add_argument("--architecture")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    readme = args.readme or os.path.join(root, "README.md")
    table = args.table or os.path.join(root, "tests", "layering", "layers.txt")
    diagram = args.diagram or os.path.join(root, "docs", "layers.svg")
    architecture = args.architecture or os.path.join(root, "docs", "ARCHITECTURE.md")
    failures = []
    check_readme(root, readme, failures)
    check_images(root, readme, failures)
    check_images(root, architecture, failures)
    check_table(root, table, architecture, failures)
    diagram_failures = []
    check_diagram(root, table, diagram, diagram_failures)
    failures += diagram_failures
    for line in failures:
        print(line)
    if failures:
        return 1
    print("README.md's commands, docs/layers.svg and the layer table match the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
