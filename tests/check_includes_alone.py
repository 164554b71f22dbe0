#!/usr/bin/env python3
"""Each test file compiles on its own, as the default (unbatched) build
compiles it: batched compilation hides a missing include whenever an earlier
file of the same batch brought the declaration in.

    check_includes_alone.py <c++ compiler> <include dirs ;-list> <definitions ;-list> <forced headers ;-list>
                            [--unity-dir=DIR] [--pch-dir=DIR] [--every-file] <file>...

Only the front end runs (-fsyntax-only), without sanitizers, and with
clang++ in place of the given compiler when it is installed: its front end
takes about 40 % less time a file (2.6 against 4.4 s with the precompiled
header), and it reads the same C++ library headers (so a missing include
fails there as it does with g++); only errors count with it, as warnings are
the real build's business (-Werror there). OSTRIK_INCLUDE_CHECK_CXX names
another compiler to use (the given one when empty). The forced
headers are those of the test programs' precompiled header, the include
folders and definitions the test program's own. Files without a test of
their own (support files, compiled alone already) are passed over, unless
--every-file is given (the library's sources, which have no tests). Prints
each failing file with the compiler's first errors; exit status 1 when any
fails. OSTRIK_INCLUDE_CHECK_JOBS runs that many compilers at once (default 1).
--unity-dir names the program's folder of batches (CMake's Unity/): the first
file of a batch whose object was built had nothing before it but the same
forced headers, so the batched build compiled it alone already, with the
program's own flags; it is passed over (about one file in fifteen).
The forced headers are parsed once, into a precompiled header of this run's
own flags, which each file's check then loads (GCC parses the header itself
should the precompiled one not fit). --pch-dir keeps that header there, named
for the compiler, flags and headers, for every check with the same ones (the
test programs but test_interop share theirs); it is made again when a header
it read has changed since.
"""
import hashlib
import os
import shutil
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


TEST_RE = re.compile(r"^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\(", re.M)


def has_tests(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return TEST_RE.search(f.read()) is not None


INCLUDE_RE = re.compile(r'^#include "([^"]+)"', re.M)


def built_batch_heads(unity_dir):
    """The first file of each batch in unity_dir whose object exists."""
    heads = set()
    if not os.path.isdir(unity_dir):
        return heads
    for name in os.listdir(unity_dir):
        if not name.endswith(".cxx") or not os.path.exists(os.path.join(unity_dir, name + ".o")):
            continue
        with open(os.path.join(unity_dir, name), encoding="utf-8", errors="replace") as f:
            first = INCLUDE_RE.search(f.read())
        if first:
            heads.add(os.path.realpath(first.group(1)))
    return heads


def fresh(target, depfile):
    """True when target exists and is newer than every file depfile lists."""
    try:
        made = os.path.getmtime(target)
        with open(depfile, encoding="utf-8", errors="replace") as f:
            deps = f.read().replace("\\\n", " ").split()[1:]
        return bool(deps) and all(os.path.getmtime(d) <= made for d in deps)
    except OSError:
        return False


def is_clang(cxx):
    return "clang" in os.path.basename(cxx)


def checking_compiler(given):
    """clang++ when installed (OSTRIK_INCLUDE_CHECK_CXX overrides), else the given compiler."""
    chosen = os.environ.get("OSTRIK_INCLUDE_CHECK_CXX")
    if chosen is None:
        chosen = shutil.which("clang++") or ""
    return chosen or given


def forced_header(cxx, flags, headers, scratch, pch_dir):
    """The options that include the forced headers: GCC's -include of a header
    with its precompiled header beside it, clang's -include-pch of its own
    (a plain -include when precompiling failed: then each file parses it)."""
    compile_flags = [f for f in flags if f != "-fsyntax-only"]
    pch = ".pch" if is_clang(cxx) else ".gch"
    text = "".join("#include <%s>\n" % h for h in headers)
    if pch_dir:
        key = hashlib.sha1("\0".join([cxx] + compile_flags + [text]).encode()).hexdigest()[:16]
        base = os.path.join(pch_dir, "forced-" + key)
    else:
        base = os.path.join(scratch, "forced")
    header = base + ".h"

    def include():
        if is_clang(cxx) and os.path.exists(header + pch):
            return ["-include-pch", header + pch]
        return ["-include", header]

    if pch_dir and fresh(header + pch, base + ".d"):
        return include()
    if pch_dir:
        os.makedirs(pch_dir, exist_ok=True)
    # The header's name holds a hash of its text, so one already there is the same
    # header: it is never written again, since a new mtime would turn away every
    # precompiled header another check made from it and is compiling with now.
    # A new one is written aside and linked into place, which fails when another
    # check got there first, so no check ever sees half a file.
    tmp = "%s.%d" % (base, os.getpid())
    if not os.path.exists(header):
        with open(tmp + ".h", "w") as f:
            f.write(text)
        try:
            os.link(tmp + ".h", header)
        except FileExistsError:
            pass
        finally:
            os.remove(tmp + ".h")
    made = subprocess.run([cxx] + compile_flags + ["-x", "c++-header", header, "-o", tmp + pch,
                                                   "-MD", "-MF", tmp + ".d"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if made.returncode == 0:
        os.replace(tmp + ".d", base + ".d")
        os.replace(tmp + pch, header + pch)
    else:
        for leftover in (tmp + ".d", tmp + pch):
            if os.path.exists(leftover):
                os.remove(leftover)
    return include()


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    cxx, dirs, definitions, forced = checking_compiler(argv[0]), argv[1], argv[2], argv[3]
    rest = argv[4:]
    first_in_batch = set()
    pch_dir = None
    every_file = False
    while rest and rest[0].startswith("--"):
        option = rest.pop(0)
        if option.startswith("--unity-dir="):
            first_in_batch = built_batch_heads(option[len("--unity-dir="):])
        elif option.startswith("--pch-dir="):
            pch_dir = option[len("--pch-dir="):]
        elif option == "--every-file":
            every_file = True
    files = [f for f in rest if f.endswith(".cpp") and (every_file or has_tests(f))]
    passed_over = [f for f in files if os.path.realpath(f) in first_in_batch]
    files = [f for f in files if os.path.realpath(f) not in first_in_batch]
    # clang's warnings differ from GCC's and are not what this check is for.
    flags = ["-std=c++17", "-fsyntax-only"] + (["-w"] if is_clang(cxx) else ["-Wall", "-Wextra", "-Werror"])
    for d in dict.fromkeys(x for x in dirs.split(";") if x):
        if d in ("/usr/include", "/usr/local/include"):
            continue  # searched anyway; named with -I they would break the C++ headers' include_next
        flags += ["-isystem" if d.startswith("/usr/") else "-I", d]
    flags += ["-D" + d for d in definitions.split(";") if d]
    headers = [h.strip("<>") for h in forced.split(";") if h]
    scratch = tempfile.TemporaryDirectory(prefix="includes-alone-")
    if headers:
        flags += forced_header(cxx, flags, headers, scratch.name, pch_dir)

    def check(path):
        run = subprocess.run([cxx] + flags + [path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        errors = [line for line in run.stdout.splitlines() if "error" in line]
        return path, run.returncode, errors[:5]

    jobs = int(os.environ.get("OSTRIK_INCLUDE_CHECK_JOBS", "1"))
    failed = 0
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for path, rc, errors in pool.map(check, files):
            if rc != 0:
                failed += 1
                print("%s does not compile alone:" % path)
                for line in errors:
                    print("    " + line)
    print("%d of %d files compile alone with %s (%d more, first in their batch, compiled alone by the build)"
          % (len(files) - failed, len(files), os.path.basename(cxx), len(passed_over)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
