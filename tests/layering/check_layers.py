#!/usr/bin/env python3
"""Checks that every #include points the way the layer table allows.

Reads the quoted #include lines of core/, agent/, ui/ and app/, resolves each
to the module (top folder under a program's src/) it names, and fails on any
include the table beside this script does not allow. A plain row lists a
module's direct dependencies, and what those may use is allowed too; an
"only" row allows exactly what it names; a program's row bounds its modules'
rows, which reach past the program only what it allows; an "also" row lets one folder or
file use more than its row. A row naming a dependency its files never
include fails too, so the table stays a record of what is used.

Usage: check_layers.py [--root DIR] [--table FILE] [--plant FILE:INCLUDE]...
--plant adds an include line that is not in the tree, to show the check
catches it.
"""
import argparse
import os
import re
import sys

PROGRAMS = ("core", "agent", "ui", "app")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
KINDS = ("", "only", "also")


class Table:
    def __init__(self):
        self.rows = {}    # name: set of direct dependencies
        self.only = set()  # names whose rows are not transitive
        self.also = {}    # "program/folder[/file]": set of extra dependencies
        self.reach = {}


def read_table(path):
    """Exits on a malformed row, a use without a row, or a cycle."""
    table = Table()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"{path}:{number}: a row is 'module [only|also]: dependencies  # why'")
            head, deps = line.split(":", 1)
            words = head.split()
            name, kind = words[0], " ".join(words[1:])
            if kind not in KINDS:
                sys.exit(f"{path}:{number}: '{kind}' is neither 'only' nor 'also'")
            if kind == "also" and "#" not in raw:
                sys.exit(f"{path}:{number}: an 'also' row says why")
            if kind == "also" and name.count("/") < 1:
                sys.exit(f"{path}:{number}: an 'also' row names a folder or file of a program")
            into = table.also if kind == "also" else table.rows
            if name in into:
                sys.exit(f"{path}:{number}: {name} has two rows")
            into[name] = set(deps.split())
            if kind == "only":
                table.only.add(name)
    for name, deps in list(table.rows.items()) + list(table.also.items()):
        for dep in deps:
            if dep not in table.rows:
                sys.exit(f"{path}: {name} uses {dep}, which has no row")
    table.reach = closure(table)
    for name, deps in table.also.items():
        base = row_for(table.rows, "/".join(name.split("/")[:2]))
        if base is None:
            sys.exit(f"{path}: {name} has an 'also' row, but its program or module has none")
        for dep in deps & table.reach[base]:
            sys.exit(f"{path}: {name} names {dep} in an 'also' row, which {base} allows already")
    return table


def closure(table):
    """What each row may use: its uses and, unless it is an "only" row, what
    those reach. Exits when the table has a cycle (the arrows point one way)."""
    rows = table.rows
    done, active, full, result = set(), [], {}, {}

    def visit(name):
        if name in done:
            return full[name]
        if name in active:
            cycle = active[active.index(name):] + [name]
            sys.exit("the layer table has a cycle: " + " -> ".join(cycle))
        active.append(name)
        everything = set()
        for dep in rows[name]:
            everything.add(dep)
            everything |= visit(dep)
        active.pop()
        done.add(name)
        full[name] = everything
        return everything

    for name in rows:
        visit(name)

    def reach(name):
        if name not in result:
            if name in table.only:
                result[name] = set(rows[name])
            else:
                result[name] = set()
                for dep in rows[name]:
                    result[name] |= {dep} | reach(dep)
        return result[name]

    for name in rows:
        reach(name)
    # A program's row bounds its modules' rows: what passes through a core
    # module stays within what the program may use. Reaching the program
    # reaches its modules.
    for name in rows:
        program = bounding_program(rows, name)
        if program is not None:
            result[name] &= result[program] | modules_of(rows, program)
    for name in rows:
        for program in [dep for dep in result[name] if modules_of(rows, dep)]:
            result[name] |= modules_of(rows, program)
    return result


def modules_of(rows, program):
    return {name for name in rows if name.startswith(program + "/") and bounding_program(rows, name)}


def bounding_program(rows, name):
    """The program whose row bounds this module's row, if it has one; a
    program's tests are not bounded by it."""
    program, _, rest = name.partition("/")
    if not rest or rest == "tests" or program not in rows:
        return None
    return program


def source_files(root):
    for program in PROGRAMS:
        for kind in ("src", "tests"):
            base = os.path.join(root, program, kind)
            for folder, _, files in os.walk(base):
                for name in sorted(files):
                    if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                        yield program, kind, os.path.join(folder, name)


def module_of(root, program, kind, path, rows=()):
    """A file's module: its top folder, or the sub-folder below it when the
    table gives that one a row of its own."""
    rel = os.path.relpath(path, os.path.join(root, program, kind))
    parts = rel.split(os.sep)
    if kind == "tests":
        return f"{program}/tests"
    if len(parts) > 2 and f"{program}/{parts[0]}/{parts[1]}" in rows:
        return f"{program}/{parts[0]}/{parts[1]}"
    return f"{program}/{parts[0]}" if len(parts) > 1 else f"{program}/(root)"


def resolve(root, program, path, target, rows=()):
    """The module a quoted include names, or None for headers not in the
    tree (generated ones). The compiler looks beside the file first, then
    in the include roots; the including program's own root comes first."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
    for prog in (program,) + tuple(p for p in PROGRAMS if p != program):
        for kind in ("src", "tests"):
            base = os.path.join(root, prog, kind)
            if os.path.isfile(beside) and beside.startswith(base + os.sep):
                return module_of(root, prog, kind, beside, rows)
    for prog in (program,) + tuple(p for p in PROGRAMS if p != program):
        for kind in ("src", "tests"):
            candidate = os.path.join(root, prog, kind, target)
            if os.path.isfile(candidate):
                return module_of(root, prog, kind, candidate, rows)
    return None


def row_for(rows, module):
    if module in rows:
        return module
    program = module.split("/", 1)[0]
    return program if program in rows else None


def also_rows(table, root, program, kind, path):
    """The 'also' rows that cover a source file: its folder's and its own."""
    if kind != "src":
        return []
    rel = os.path.relpath(path, os.path.join(root, program, kind)).split(os.sep)
    names = [f"{program}/" + "/".join(rel[:n]) for n in range(1, len(rel) + 1)]
    return [name for name in names if name in table.also]


def allowed(table, source, target, extra):
    if source == target:
        return True
    src_row, dst_row = row_for(table.rows, source), row_for(table.rows, target)
    if src_row is None or dst_row is None:
        return False
    if src_row == dst_row:  # a whole program's row: its modules among themselves
        return True
    return dst_row in table.reach[src_row] or dst_row in extra


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--table", default=os.path.join(here, "layers.txt"))
    parser.add_argument("--plant", action="append", default=[],
                        help="FILE:INCLUDE, an include added to FILE (relative to the root)")
    args = parser.parse_args()
    table = read_table(args.table)

    planted = {}
    for item in args.plant:
        file, target = item.split(":", 1)
        planted.setdefault(os.path.join(args.root, file), []).append(target)

    problems = []
    seen_modules = set()
    used = {name: set() for name in list(table.rows) + list(table.also)}
    for program, kind, path in source_files(args.root):
        source = module_of(args.root, program, kind, path, table.rows)
        seen_modules.add(source)
        src_row = row_for(table.rows, source)
        covering = also_rows(table, args.root, program, kind, path)
        extra = set().union(*(table.also[name] for name in covering))
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [(n, INCLUDE_RE.match(l)) for n, l in enumerate(f, 1)]
        includes = [(n, m.group(1)) for n, m in lines if m]
        includes += [(0, t) for t in planted.pop(path, [])]
        for number, target in includes:
            module = resolve(args.root, program, path, target, table.rows)
            if module is None:
                continue
            dst_row = row_for(table.rows, module)
            if src_row is not None and dst_row is not None and dst_row != src_row:
                used[src_row].add(dst_row)
                for name in covering:
                    used[name].add(dst_row)
                inside = bounding_program(table.rows, src_row)
                outside = bounding_program(table.rows, dst_row)
                if inside is not None and outside != inside:
                    used[inside].add(dst_row)
                    # A program's row names another program whose folders have rows.
                    if outside is not None:
                        used[inside].add(outside)
                if outside is not None and outside != inside:
                    used[src_row].add(outside)
            if allowed(table, source, module, extra):
                continue
            where = os.path.relpath(path, args.root)
            problems.append(f"{where}:{number}: {source} includes \"{target}\" ({module}),"
                            f" which the layer table does not let it use")
    for path in planted:
        sys.exit(f"--plant names a file that is not in the tree: {path}")
    for module in sorted(seen_modules):
        if row_for(table.rows, module) is None:
            problems.append(f"{module} has no row in the layer table")
    for name, deps in sorted(list(table.rows.items()) + list(table.also.items())):
        for dep in sorted(deps - used[name]):
            problems.append(f"{name} names {dep} in the layer table, but none of its files include it")

    for line in problems:
        print(line)
    print(f"{len(problems)} problems" if problems else "layers: every include points down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
