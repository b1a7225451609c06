#!/usr/bin/env python3
"""The layer check itself: it must catch what the table forbids, pass what
it allows, and read "only" and "also" rows as the table's header says."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SOURCE = (".h", ".hpp", ".cpp", ".cc")


def run(root, table, *plants):
    args = [sys.executable, CHECK, "--root", root, "--table", table]
    for plant in plants:
        args += ["--plant", plant]
    done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def check_cases(test, cases):
    """Each case plants includes into the test's tree and expects the lines
    that start the checker's report, or none."""
    for what, plants, expected in cases:
        with test.subTest(what):
            rc, lines = run(test.tmp, test.table, *plants)
            test.assertEqual(rc, 1 if expected else 0, lines)
            test.assertEqual(len(lines), len(expected) + 1, lines)
            for line, start in zip(lines, expected):
                test.assertTrue(line.startswith(start), line)


def copy_sources(into):
    def not_source(folder, names):
        return [n for n in names
                if not os.path.isdir(os.path.join(folder, n)) and not n.endswith(SOURCE)]
    for program in ("core", "ui", "app", "agent"):
        for kind in ("src", "tests"):
            base = os.path.join(ROOT, program, kind)
            if os.path.isdir(base):
                shutil.copytree(base, os.path.join(into, program, kind), ignore=not_source)


class RealTable(unittest.TestCase):
    """The repository's table on a copy of the tree, so the planted lines
    never touch a real file; the copy's own findings are the baseline."""

    MENUS = os.path.join("app", "src", "browser", "menus.cpp")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        copy_sources(cls.tmp)
        cls.table = os.path.join(HERE, "layers.txt")
        cls.base_rc, cls.base = run(cls.tmp, cls.table)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def planted(self, include, into=MENUS):
        path = os.path.join(self.tmp, into)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "a", encoding="utf-8") as f:
                f.write(f'\n#include "{include}"\n')
            return run(self.tmp, self.table)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)

    def new_problems(self, lines):
        return [l for l in lines[:-1] if l not in self.base[:-1]]

    def test_the_app_may_not_name_the_layers_under_objects(self):
        for include in ("storage/objects.h", "listing/live.h", "pipe/pipe.h"):
            with self.subTest(include=include):
                self.assertTrue(os.path.isfile(os.path.join(self.tmp, "core", "src", include)))
                rc, lines = self.planted(include)
                self.assertEqual(rc, 1)
                new = self.new_problems(lines)
                self.assertEqual(len(new), 1, new)
                self.assertIn(f'{self.MENUS}:', new[0])
                self.assertIn(f'app/browser includes "{include}"', new[0])

    def test_the_jobs_may_not_name_the_browser(self):
        jobs = os.path.join("app", "src", "jobs", "browser_jobs.cpp")
        for include in ("browser/browser.h", "browser/operations.h"):
            with self.subTest(include=include):
                self.assertTrue(os.path.isfile(os.path.join(self.tmp, "app", "src", include)))
                rc, lines = self.planted(include, into=jobs)
                self.assertEqual(rc, 1)
                new = self.new_problems(lines)
                self.assertEqual(len(new), 1, new)
                self.assertIn(f'{jobs}:', new[0])
                self.assertIn(f'app/jobs includes "{include}" (app/browser)', new[0])

    def test_what_the_app_row_names_passes(self):
        for include in ("objects/namespace.h", "search/fold.h", "store/paths.h"):
            with self.subTest(include=include):
                rc, lines = self.planted(include)
                self.assertEqual((rc, lines), (self.base_rc, self.base))


class TableTree(unittest.TestCase):
    """A few files under a table written here: each case sets TABLE and
    FILES, (path, *includes)."""

    TABLE = ""
    FILES = ()

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.table = os.path.join(self.tmp, "layers.txt")
        self.write_table(self.TABLE)
        for rel, *includes in self.FILES:
            self.write(rel, *includes)

    def write_table(self, text):
        with open(self.table, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def write(self, rel, *includes):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(f'#include "{i}"\n' for i in includes)


class SmallTree(TableTree):
    """A tree of a few files under a table written here."""

    TABLE = """
        core/low:
        core/mid: core/low
        core/high: core/mid
        app only: core/high
        app/jobs/feed.cpp also: core/low   # reads the low layer itself
        app/tests: app
    """

    FILES = (
        ("core/src/low/low.h",),
        ("core/src/mid/mid.h", "low/low.h"),
        ("core/src/high/high.h", "mid/mid.h"),
        ("app/src/jobs/feed.cpp", "high/high.h", "low/low.h"),
        ("app/src/jobs/other.cpp", "high/high.h"),
        ("app/tests/feed_test.cpp", "jobs/feed.cpp"),
    )

    def test_rows(self):
        cases = [
            # (what, planted includes, problems expected, in their order)
            ("the tree as written", [], []),
            ("a plain row is transitive", ["core/src/high/high.h:low/low.h"], []),
            ("an only row is not", ["app/src/jobs/other.cpp:mid/mid.h"],
             ['app/src/jobs/other.cpp:0: app/jobs includes "mid/mid.h" (core/mid)']),
            ("an also row covers its file alone", ["app/src/jobs/other.cpp:low/low.h"],
             ['app/src/jobs/other.cpp:0: app/jobs includes "low/low.h" (core/low)']),
            ("a row above an only row reaches what it names",
             ["app/tests/feed_test.cpp:high/high.h"], []),
            ("and no further", ["app/tests/feed_test.cpp:mid/mid.h"],
             ['app/tests/feed_test.cpp:0: app/tests includes "mid/mid.h" (core/mid)']),
            ("an upward include", ["core/src/low/low.h:high/high.h"],
             ['core/src/low/low.h:0: core/low includes "high/high.h" (core/high)']),
        ]
        check_cases(self, cases)

    def test_a_row_naming_what_its_files_never_include_fails(self):
        self.write("app/src/jobs/feed.cpp", "high/high.h")
        self.write("core/src/mid/mid.h")
        rc, lines = run(self.tmp, self.table)
        self.assertEqual(rc, 1)
        self.assertEqual(lines[:-1], [
            "app/jobs/feed.cpp names core/low in the layer table, but none of its files include it",
            "core/mid names core/low in the layer table, but none of its files include it",
        ])

    def test_malformed_tables_are_refused(self):
        cases = [
            ("an also row without a reason", self.TABLE + "app/jobs also: core/low\n", "says why"),
            ("an also row for what its row allows",
             self.TABLE + "app/jobs also: core/high  # again\n", "allows already"),
            ("an unknown kind", self.TABLE + "core/top never: core/low\n", "neither 'only' nor 'also'"),
            ("a cycle", self.TABLE.replace("core/low:\n", "core/low: core/high\n"), "cycle"),
        ]
        for what, table, said in cases:
            with self.subTest(what):
                self.write_table(table)
                done = subprocess.run([sys.executable, CHECK, "--root", self.tmp, "--table", self.table],
                                      capture_output=True, text=True)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(said, done.stderr)


class ModuleRows(TableTree):
    """Rows for a program's modules under its "only" row, which bounds them."""

    TABLE = """
        core/low:
        core/mid: core/low
        core/high: core/mid
        app only: core/high core/low
        app/jobs: core/high
        app/browser: app/jobs
        app/tests: app
    """

    FILES = (
        ("core/src/low/low.h",),
        ("core/src/mid/mid.h", "low/low.h"),
        ("core/src/high/high.h", "mid/mid.h"),
        ("app/src/jobs/feed.cpp", "high/high.h", "low/low.h"),
        ("app/src/jobs/other.cpp", "high/high.h"),
        ("app/src/browser/view.cpp", "jobs/feed.cpp"),
        ("app/tests/feed_test.cpp", "browser/view.cpp"),
    )

    def test_rows(self):
        cases = [
            ("the tree as written", [], []),
            ("a module row is transitive within the program", ["app/src/browser/view.cpp:high/high.h"], []),
            ("the tests reach every module", ["app/tests/feed_test.cpp:jobs/feed.cpp"], []),
            ("through a core row, only what the program's row names", ["app/src/jobs/other.cpp:mid/mid.h"],
             ['app/src/jobs/other.cpp:0: app/jobs includes "mid/mid.h" (core/mid)']),
            ("a module above", ["app/src/jobs/other.cpp:browser/view.cpp"],
             ['app/src/jobs/other.cpp:0: app/jobs includes "browser/view.cpp" (app/browser)']),
        ]
        check_cases(self, cases)

    def test_the_program_row_counts_its_modules_uses(self):
        self.write("app/src/jobs/feed.cpp", "high/high.h")
        rc, lines = run(self.tmp, self.table)
        self.assertEqual(rc, 1)
        self.assertEqual(lines[:-1], ["app names core/low in the layer table, but none of its files include it"])


class FolderRows(TableTree):
    """A folder inside a module with a row of its own sits above the rest of
    the module, which may not include it."""

    TABLE = """
        core/low:
        app only: core/low
        app/browser: core/low
        app/browser/view: app/browser
        app/shell: app/browser/view
    """

    FILES = (
        ("core/src/low/low.h",),
        ("app/src/browser/model.h", "low/low.h"),
        ("app/src/browser/parts/selection.h", "browser/model.h"),
        ("app/src/browser/view/view.h", "browser/model.h", "low/low.h"),
        ("app/src/shell/shell.cpp", "browser/view/view.h"),
    )

    def test_rows(self):
        cases = [
            ("the tree as written", [], []),
            ("a folder without a row is its module's", ["app/src/browser/model.h:parts/selection.h"], []),
            ("the module under its folder", ["app/src/browser/model.h:browser/view/view.h"],
             ['app/src/browser/model.h:0: app/browser includes "browser/view/view.h" (app/browser/view)']),
            ("found beside the file too", ["app/src/browser/parts/selection.h:../view/view.h"],
             ['app/src/browser/parts/selection.h:0: app/browser includes "../view/view.h" (app/browser/view)']),
        ]
        check_cases(self, cases)

    def test_the_folder_row_counts_its_own_uses(self):
        self.write("app/src/browser/view/view.h", "low/low.h")
        rc, lines = run(self.tmp, self.table)
        self.assertEqual(rc, 1)
        self.assertEqual(lines[:-1],
                         ["app/browser/view names app/browser in the layer table, but none of its files include it"])


if __name__ == "__main__":
    unittest.main()
