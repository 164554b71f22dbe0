#!/usr/bin/env python3
"""Check the flat interface's exports of the shared library against capi/exports/.

Usage: check_capi_exports.py <nm> <library>
Every name of a family list (capi/exports/<family>.txt) must be exported as an
unmangled text symbol; every unmangled Qx* and MC* (model designer and
NodeSet2 import) text symbol (and the string hand-out functions) must be listed: in a family list, in pending.txt (a family
whose table is still to come) or in allowed.txt. Exit code 1 names each fault.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPORTS_DIR = os.path.join(ROOT, "capi", "exports")
NOT_FAMILIES = {"pending.txt", "allowed.txt"}


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    nm, library = argv[1], argv[2]
    output = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    text_symbols = set()
    for line in output.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "T":
            text_symbols.add(parts[2])
    required, listed = [], set()
    for entry in sorted(os.listdir(EXPORTS_DIR)):
        if not entry.endswith(".txt"):
            continue
        names = read_list(os.path.join(EXPORTS_DIR, entry))
        listed.update(names)
        if entry not in NOT_FAMILIES:
            required.extend(names)
    faults = ["not exported: %s" % name for name in required if name not in text_symbols]
    for symbol in sorted(text_symbols):
        flat = symbol.startswith(("Qx", "MC")) or symbol in ("allocString", "duplicateQxBString")
        if flat and symbol not in listed:
            faults.append("exported but not listed: %s" % symbol)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
