#!/usr/bin/env python3
"""Each test file compiles on its own, as the default (unbatched) build
compiles it: batched compilation hides a missing include whenever an earlier
file of the same batch brought the declaration in.

    check_includes_alone.py <c++ compiler> <include dirs ;-list> <forced headers ;-list> <file>...

Only the front end runs (-fsyntax-only), without sanitizers; the forced
headers are those of the test programs' precompiled header. Prints each
failing file with the compiler's first errors; exit status 1 when any fails.
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    cxx, dirs, forced, files = argv[0], argv[1], argv[2], argv[3:]
    flags = ["-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-Wno-subobject-linkage",
             '-DOSTRIK_TEST_SOURCE_DIR="."']
    flags += ["-I" + d for d in dirs.split(";") if d]
    for h in forced.split(";"):
        if h:
            flags += ["-include", h.strip("<>")]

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
