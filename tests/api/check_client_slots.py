#!/usr/bin/env python3
"""Checks the virtual tables of the client classes (GCC's class dump): the
destructor pair, then the operations that the client up-calls call, in the
order the classes publish them.

Usage: check_client_slots.py <g++> <source root> <include dir>...
"""
import os
import re
import subprocess
import sys
import tempfile

COMPLETIONS = ["onReadComplete", "onWriteComplete", "onHistoryReadRawComplete", "onHistoryReadProcessedComplete",
               "onHistoryReadEventComplete", "onQueryFirstComplete", "onQueryNextComplete", "onBrowseComplete",
               "onBrowseNextComplete", "onCallMethodsComplete"]
EXPECTED = {
    "Session": ["onError", "onStatusChange"] + COMPLETIONS,
    "RedundantSession": ["onSwitchoverComplete", "onError", "onStatusChange", "onServiceLevelChanged"] + COMPLETIONS,
    "Subscription": ["onDataChange", "onEventsReceived", "onError", "onStatusChange"],
    "RedundantSubscription": ["onDataChange", "onEventsReceived", "onError", "onStatusChange"],
    "MonitoredItem": ["onError", "onStatusChange"],
    "RedundantMonitoredItem": ["onError", "onStatusChange"],
}


def main(argv):
    compiler, root = argv[1], argv[2]
    includes = [d for arg in argv[3:] for d in arg.split(";") if d]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "client_dump.cpp")
        with open(src, "w") as f:
            f.write('#include "api/client/monitoreditem.h"\n#include "api/client/session.h"\n'
                    '#include "api/client/subscription.h"\n')
            for name in EXPECTED:
                f.write("void* dump%s() { return new Velquin::Client::%s(false); }\n" % (name, name))
        cmd = [compiler, "-std=c++17", "-fdump-lang-class", "-c", src, "-o", os.path.join(tmp, "o.o")]
        cmd += ["-I" + root] + ["-I" + d for d in includes]
        subprocess.run(cmd, check=True, cwd=tmp)
        dumps = [n for n in os.listdir(tmp) if ".class" in n]
        dump = open(os.path.join(tmp, dumps[0])).read()
    failed = False
    for name, operations in EXPECTED.items():
        want = ["~" + name, "~" + name] + operations
        m = re.search(r"^Vtable for Velquin::Client::%s\n.*?: (\d+) entries\n(.*?)\n\n" % name, dump, re.S | re.M)
        if not m:
            print("no virtual table of Velquin::Client::%s in the dump" % name, file=sys.stderr)
            failed = True
            continue
        got = []
        for line in m.group(2).splitlines():
            entry = re.match(r"^\d+\s+\(int \(\*\)\(\.\.\.\)\)(.*)$", line.strip())
            if entry and entry.group(1) != "0" and not entry.group(1).startswith("(&"):
                got.append(entry.group(1).split("::")[-1].split("(")[0])
        if got != want:
            print("Velquin::Client::%s: %s, expected %s" % (name, got, want), file=sys.stderr)
            failed = True
        else:
            print("Client::%s: %d operations in order" % (name, len(operations)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
