#!/usr/bin/env python3
"""The include check's shared precompiled header: a check that finds it stale
makes it again without touching the header other checks' compilers are using
(a new mtime turns their precompiled header away mid-run)."""
import os
import stat
import sys
import tempfile
import multiprocessing
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes_alone  # noqa: E402

# Stands in for clang++: writes the precompiled header named after -o and a
# depfile naming the header and the one library header it "read".
FAKE_COMPILER = """#!%s
import sys
args = sys.argv[1:]
out = args[args.index("-o") + 1]
dep = args[args.index("-MF") + 1]
header = args[args.index("c++-header") + 1]
open(out, "w").write("pch of " + header)
open(dep, "w").write(out + ": " + header + " " + %r + "\\n")
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def forced_header(cxx, scratch, pch_dir, start=None):
    if start is not None:
        start.wait()
    return check_includes_alone.forced_header(cxx, ["-std=c++17", "-fsyntax-only"],
                                              ["gtest/gtest.h", "vector"], scratch, pch_dir)


class SharedPrecompiledHeader(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="includes-alone-test-")
        root = self.dir.name
        self.library_header = os.path.join(root, "library.h")
        write(self.library_header, "// library\n")
        self.cxx = os.path.join(root, "fake-clang++")
        write(self.cxx, FAKE_COMPILER % (sys.executable, self.library_header))
        os.chmod(self.cxx, os.stat(self.cxx).st_mode | stat.S_IXUSR)
        self.pch_dir = os.path.join(root, "pch")
        self.scratch = os.path.join(root, "scratch")
        os.makedirs(self.scratch)

    def tearDown(self):
        self.dir.cleanup()

    def forced(self):
        return forced_header(self.cxx, self.scratch, self.pch_dir)

    def test_a_stale_precompiled_header_is_made_again_from_the_same_untouched_header(self):
        flags = self.forced()
        self.assertEqual(flags[0], "-include-pch")
        pch = flags[1]
        header = pch[:-len(".pch")]
        self.assertEqual(read(header), "#include <gtest/gtest.h>\n#include <vector>\n")
        before = os.stat(header)
        made = os.path.getmtime(pch)

        # A library header changed after it was made: the next check finds it stale.
        os.utime(pch, (made - 100, made - 100))
        self.assertFalse(check_includes_alone.fresh(pch, header[:-len(".h")] + ".d"))
        self.assertEqual(self.forced(), flags)
        self.assertTrue(check_includes_alone.fresh(pch, header[:-len(".h")] + ".d"))
        after = os.stat(header)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))

    def test_checks_starting_at_once_share_one_header_and_leave_no_scratch_files(self):
        # Separate processes, as CTest runs the checks.
        context = multiprocessing.get_context("fork")
        start = context.Barrier(6)
        answers = context.Queue()

        def one():
            answers.put(forced_header(self.cxx, self.scratch, self.pch_dir, start))

        checks = [context.Process(target=one) for _ in range(6)]
        for check in checks:
            check.start()
        results = [answers.get(timeout=60) for _ in checks]
        for check in checks:
            check.join()
            self.assertEqual(check.exitcode, 0)
        self.assertEqual(len({tuple(r) for r in results}), 1)
        names = sorted(os.listdir(self.pch_dir))
        self.assertEqual([n.rsplit(".", 1)[-1] for n in names], ["d", "h", "pch"], names)


if __name__ == "__main__":
    unittest.main()
