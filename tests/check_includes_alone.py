#!/usr/bin/env python3
"""Each test file compiles on its own, as the default (unbatched) build
compiles it: batched compilation hides a missing include whenever an earlier
file of the same batch brought the declaration in.

    check_includes_alone.py <c++ compiler> <include dirs ;-list> <definitions ;-list> <forced headers ;-list> <file>...

Only the front end runs (-fsyntax-only), without sanitizers; the forced
headers are those of the test programs' precompiled header, the include
folders and definitions the test program's own. Files without a test of
their own (support files, compiled alone already) are passed over. Prints
each failing file with the compiler's first errors; exit status 1 when any
fails. OSTRIK_INCLUDE_CHECK_JOBS runs that many compilers at once (default 1).
The forced headers are parsed once, into a precompiled header of this run's
own flags, which each file's check then loads (GCC parses the header itself
should the precompiled one not fit).
"""
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


TEST_RE = re.compile(r"^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\(", re.M)


def has_tests(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return TEST_RE.search(f.read()) is not None


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    cxx, dirs, definitions, forced = argv[0], argv[1], argv[2], argv[3]
    files = [f for f in argv[4:] if f.endswith(".cpp") and has_tests(f)]
    flags = ["-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror"]
    for d in dict.fromkeys(x for x in dirs.split(";") if x):
        if d in ("/usr/include", "/usr/local/include"):
            continue  # searched anyway; named with -I they would break the C++ headers' include_next
        flags += ["-isystem" if d.startswith("/usr/") else "-I", d]
    flags += ["-D" + d for d in definitions.split(";") if d]
    headers = [h.strip("<>") for h in forced.split(";") if h]
    scratch = tempfile.TemporaryDirectory(prefix="includes-alone-")
    if headers:
        forced_header = os.path.join(scratch.name, "forced.h")
        with open(forced_header, "w") as f:
            f.writelines("#include <%s>\n" % h for h in headers)
        # A failed precompile leaves no .gch: the header is then parsed for each file.
        compile_flags = [f for f in flags if f != "-fsyntax-only"]
        subprocess.run([cxx] + compile_flags + ["-x", "c++-header", forced_header, "-o", forced_header + ".gch"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        flags += ["-include", forced_header]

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
    print("%d of %d files compile alone" % (len(files) - failed, len(files)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
