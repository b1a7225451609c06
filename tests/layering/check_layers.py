#!/usr/bin/env python3
"""Checks that every #include points the way the layer table allows.

Reads the quoted #include lines of core/, agent/, ui/ and app/, resolves each
to the module (top folder under a program's src/) it names, and fails on any
include the table beside this script does not allow. A row lists a module's
direct dependencies; what those may use is allowed too.

Usage: check_layers.py [--root DIR] [--table FILE] [--plant FILE:INCLUDE]...
--plant adds an include line that is not in the tree, to show the check
catches it.
"""
import argparse
import os
import re
import sys

PROGRAMS = ("core", "agent", "ui", "app")
# Which programs a program's tests may reach besides their own: the same
# programs its sources may reach.
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(path):
    """Returns {module: set(direct deps)}; exits on a malformed row."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"{path}:{number}: a row is 'module: dependencies  # why'")
            name, deps = line.split(":", 1)
            name = name.strip()
            if name in rows:
                sys.exit(f"{path}:{number}: {name} has two rows")
            rows[name] = set(deps.split())
    for name, deps in rows.items():
        for dep in deps:
            if dep not in rows:
                sys.exit(f"{path}: {name} uses {dep}, which has no row")
    return rows


def closure(rows):
    """Everything each row may use, directly or through its dependencies;
    exits when the table has a cycle (the arrows must point one way)."""
    done, active, result = set(), [], {}

    def visit(name):
        if name in done:
            return result[name]
        if name in active:
            cycle = active[active.index(name):] + [name]
            sys.exit("the layer table has a cycle: " + " -> ".join(cycle))
        active.append(name)
        reach = set()
        for dep in rows[name]:
            reach.add(dep)
            reach |= visit(dep)
        active.pop()
        done.add(name)
        result[name] = reach
        return reach

    for name in rows:
        visit(name)
    return result


def source_files(root):
    for program in PROGRAMS:
        for kind in ("src", "tests"):
            base = os.path.join(root, program, kind)
            for folder, _, files in os.walk(base):
                for name in sorted(files):
                    if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                        yield program, kind, os.path.join(folder, name)


def module_of(root, program, kind, path):
    rel = os.path.relpath(path, os.path.join(root, program, kind))
    parts = rel.split(os.sep)
    if kind == "tests":
        return f"{program}/tests"
    return f"{program}/{parts[0]}" if len(parts) > 1 else f"{program}/(root)"


def resolve(root, program, path, target):
    """The module a quoted include names, or None for headers not in the
    tree (generated ones). The compiler looks beside the file first, then
    in the include roots; the including program's own root comes first."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
    for prog in (program,) + tuple(p for p in PROGRAMS if p != program):
        for kind in ("src", "tests"):
            base = os.path.join(root, prog, kind)
            if os.path.isfile(beside) and beside.startswith(base + os.sep):
                return module_of(root, prog, kind, beside)
    for prog in (program,) + tuple(p for p in PROGRAMS if p != program):
        for kind in ("src", "tests"):
            candidate = os.path.join(root, prog, kind, target)
            if os.path.isfile(candidate):
                return module_of(root, prog, kind, candidate)
    return None


def row_for(rows, module):
    if module in rows:
        return module
    program = module.split("/", 1)[0]
    return program if program in rows else None


def allowed(rows, reach, source, target):
    if source == target:
        return True
    src_row, dst_row = row_for(rows, source), row_for(rows, target)
    if src_row is None or dst_row is None:
        return False
    if src_row == dst_row:  # a whole program's row: its modules among themselves
        return True
    return dst_row in reach[src_row]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--table", default=os.path.join(here, "layers.txt"))
    parser.add_argument("--plant", action="append", default=[],
                        help="FILE:INCLUDE, an include added to FILE (relative to the root)")
    args = parser.parse_args()
    rows = read_table(args.table)
    reach = closure(rows)

    planted = {}
    for item in args.plant:
        file, target = item.split(":", 1)
        planted.setdefault(os.path.join(args.root, file), []).append(target)

    problems = []
    seen_modules = set()
    for program, kind, path in source_files(args.root):
        source = module_of(args.root, program, kind, path)
        seen_modules.add(source)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [(n, INCLUDE_RE.match(l)) for n, l in enumerate(f, 1)]
        includes = [(n, m.group(1)) for n, m in lines if m]
        includes += [(0, t) for t in planted.pop(path, [])]
        for number, target in includes:
            module = resolve(args.root, program, path, target)
            if module is None or allowed(rows, reach, source, module):
                continue
            where = os.path.relpath(path, args.root)
            problems.append(f"{where}:{number}: {source} includes \"{target}\" ({module}),"
                            f" which the layer table does not let it use")
    for path in planted:
        sys.exit(f"--plant names a file that is not in the tree: {path}")
    for module in sorted(seen_modules):
        if row_for(rows, module) is None:
            problems.append(f"{module} has no row in the layer table")

    for line in problems:
        print(line)
    print(f"{len(problems)} problems" if problems else "layers: every include points down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
