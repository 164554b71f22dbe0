#!/usr/bin/env python3
"""Groups a perf profile of the example server by cause: the self time of
every function, summed by the first rule its module and name match. The
table of causes in bench/README.md (core_server_read_bench) comes from it.

    perf record -F 2000 -g -p <server pid> -o FILE -- sleep 4
    perf_groups.py FILE
"""
import collections
import re
import subprocess
import sys

RULES = [
    ("kernel: scheduling and wake-ups",
     lambda d, s: d.startswith("[kernel") and re.search(
         r"finish_task_switch|schedule|_raw_spin_unlock_irqrestore|try_to_wake|hrtimeout|enqueue|dequeue|update_|"
         r"pick_next|__switch|switch_mm", s)),
    ("kernel: socket and TCP", lambda d, s: d.startswith("[kernel")),
    ("heap", lambda d, s: re.search(r"malloc|free|_int_|realloc|calloc|tcache|operator new|operator delete", s)),
    ("locks (with the counting module's hook)", lambda d, s: re.search(r"mutex|Mutex|lockFirst|Sync::|unlock", s)),
    ("libc's system call entries and the clock", lambda d, s: d.startswith("libc") or d.startswith("[vdso")),
    ("codec", lambda d, s: re.search(
        r"Binary(De|En)coder|Decode|Encode|ReadStructure|WriteStructure|Reader|Writer|NodeIdFields|_Binary", s)),
    ("transport, secure channel, endpoint",
     lambda d, s: re.search(r"OpcUa_|ServeLoop|Socket|finishChunk|Plain(Read|Write)|Tcp|Secure", s)),
    ("diagnostics", lambda d, s: "Diagnostics" in s),
    ("core: transactions, requests, the service frame",
     lambda d, s: re.search(r"Transaction|Request|FoundationStack|ApiObject|Session|Endpoint", s)),
    ("core: values, node look-ups, the example's handler, the rest",
     lambda d, s: "Ostrik" in d or "core_server" in d),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = subprocess.run(["perf", "report", "-i", sys.argv[1], "--no-children", "--sort", "dso,symbol", "--stdio",
                          "-g", "none", "--percent-limit", "0"], capture_output=True, text=True, check=True).stdout
    shares = collections.Counter()
    for line in out.splitlines():
        m = re.match(r"\s+([\d.]+)%\s+(\S+)\s+\[.\]\s+(.*)", line)
        if not m:
            continue
        share, module, name = float(m.group(1)), m.group(2), m.group(3).strip()
        cause = next((c for c, rule in RULES if rule(module, name)), "other")
        shares[cause] += share
    for cause, share in shares.most_common():
        print(f"{share:6.1f} %  {cause}")


if __name__ == "__main__":
    main()
