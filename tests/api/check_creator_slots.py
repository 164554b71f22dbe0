#!/usr/bin/env python3
"""Checks the Creator's virtual table against data/api/creator.tsv: the
destructor pair, then every row's forms in table order (GCC's class dump),
and that the generated files are those the table gives.

Usage: check_creator_slots.py <g++> <source root> <include dir>...
"""
import os
import re
import subprocess
import sys
import tempfile


def main(argv):
    compiler, root = argv[1], argv[2]
    includes = [d for arg in argv[3:] for d in arg.split(";") if d]
    sys.path.insert(0, os.path.join(root, "tools"))
    import gen_creator as gen
    if gen.main(["gen_creator.py", "--check", root]) != 0:
        return 1
    rows = gen.read_table(os.path.join(root, gen.TABLE))
    want = ["~Creator", "~Creator"] + [gen.op_name(r, f) for r in rows for f in r.forms]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "creator_dump.cpp")
        with open(src, "w") as f:
            f.write('#include "api/creator.h"\nvoid* creatorDump() { return new Velquin::Creator(); }\n')
        cmd = [compiler, "-std=c++17", "-fdump-lang-class", "-c", src, "-o", os.path.join(tmp, "o.o")]
        cmd += ["-I" + root] + ["-I" + d for d in includes]
        subprocess.run(cmd, check=True, cwd=tmp)
        dumps = [n for n in os.listdir(tmp) if ".class" in n]
        dump = open(os.path.join(tmp, dumps[0])).read()
    m = re.search(r"^Vtable for Velquin::Creator\n.*?: (\d+) entries\n(.*?)\n\n", dump, re.S | re.M)
    if not m:
        print("no virtual table of Velquin::Creator in the dump", file=sys.stderr)
        return 1
    got = []
    for line in m.group(2).splitlines():
        entry = re.match(r"^\d+\s+\(int \(\*\)\(\.\.\.\)\)(.*)$", line.strip())
        if entry and entry.group(1) != "0" and not entry.group(1).startswith("(&"):
            got.append(entry.group(1).split("::")[-1].split("(")[0])
    if got != want:
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print("slot %d: %s, expected %s" % (i, g, w), file=sys.stderr)
                break
        print("%d slots, %d expected" % (len(got), len(want)), file=sys.stderr)
        return 1
    print("Creator: %d create operations in table order" % (len(want) - 2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
