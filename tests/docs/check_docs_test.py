#!/usr/bin/env python3
"""Cases of check_docs.py: a copy of the documents and of what they name
passes, and each kind of drift planted in a copy fails with its message.

Usage: check_docs_test.py --root DIR
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COPIED = ("README.md", "docs", "scripts", "tests/layering/layers.txt", ".ci/run",
          "agent/src/main/startup.cpp", "app/src/main/launch.cpp")


def copy_tree(root, into):
    for name in COPIED:
        src, dst = os.path.join(root, name), os.path.join(into, name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.isdir(src):
            shutil.copytree(src, dst)
        else:
            shutil.copy2(src, dst)


def run(into):
    done = subprocess.run([sys.executable, os.path.join(HERE, "check_docs.py"), "--root", into],
                          capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def edit(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        sys.exit(f"{path}: the case's anchor {old!r} is gone")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    root = os.path.abspath(parser.parse_args().root)

    def readme(p):
        return os.path.join(p, "README.md")

    def table(p):
        return os.path.join(p, "tests", "layering", "layers.txt")

    cases = [
        ("the tree as it is", lambda p: None, None),
        ("a command that is gone", lambda p: os.remove(os.path.join(p, "scripts", "run-desktop")),
         "scripts/run-desktop does not exist"),
        ("a command that cannot be run",
         lambda p: os.chmod(os.path.join(p, "scripts", "test"),
                            os.stat(os.path.join(p, "scripts", "test")).st_mode & ~(stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)),
         "scripts/test is not executable"),
        ("a command the README names in a code span",
         lambda p: append(readme(p), "\nRun `scripts/no-such-step` first.\n"),
         "scripts/no-such-step does not exist"),
        ("a subcommand the tool server does not know",
         lambda p: append(readme(p), "\n    orvo-agent serve --workspace docs\n"),
         "orvo-agent has no command 'serve'"),
        ("a picture that is gone", lambda p: os.remove(os.path.join(p, "docs", "dashboard.png")),
         "shows docs/dashboard.png, which does not exist"),
        ("a module added to the table",
         lambda p: append(table(p), "core/extra: core/objects   # a new layer\n"),
         "the table's module core/extra is not drawn"),
        ("a use dropped from the table",
         lambda p: edit(table(p), "core/stats: core/store", "core/stats: core/search"),
         "no arrow from core/stats to core/search"),
        ("a reason changed in the table",
         lambda p: edit(table(p), "# pure digests", "# digests"),
         "its layer table is not the one of"),
    ]
    failed = 0
    for title, plant, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            copy_tree(root, tmp)
            plant(tmp)
            code, out = run(tmp)
        if expected is None:
            ok = code == 0
        else:
            ok = code != 0 and expected in out
        print(f"{'ok' if ok else 'FAILED'}: {title}")
        if not ok:
            failed += 1
            print(f"  exit {code}, expected {'success' if expected is None else repr(expected)}; output:\n{out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
