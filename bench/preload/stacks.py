#!/usr/bin/env python3
"""Turns the stacks that counting_preload wrote (OSTRIK_BENCH_STACKS) into a
table: per kind (alloc, lock), each distinct call chain with its count per
operation, the library's and the example's frames named (addr2line).

    stacks.py FILE [--per N] [--depth D] [--kind alloc|lock]
"""
import argparse
import collections
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument("file")
parser.add_argument("--per", type=float, default=1.0, help="divide the counts by this (the operations counted)")
parser.add_argument("--depth", type=int, default=8, help="frames shown per chain")
parser.add_argument("--kind", choices=["alloc", "lock"])
parser.add_argument("--min", type=float, default=0.05, help="chains below this count per operation are summed up")
args = parser.parse_args()

rows = []
offsets = collections.defaultdict(set)
with open(args.file) as f:
    for line in f:
        parts = line.split()
        if len(parts) < 3:
            continue
        frames = []
        for frame in parts[2:]:
            module, _, offset = frame.rpartition("+")
            frames.append((module, offset))
            if module != "?":
                offsets[module].add(offset)
        rows.append((parts[0], int(parts[1]), frames))

names = {}
for module, offs in offsets.items():
    offs = sorted(offs)
    # A return address: the call is the byte before it.
    query = [hex(max(int(o, 16) - 1, 0)) for o in offs]
    try:
        out = subprocess.run(["addr2line", "-f", "-C", "-e", module] + query, capture_output=True, text=True).stdout
    except OSError:
        out = ""
    lines = out.splitlines()
    for i, o in enumerate(offs):
        name = lines[2 * i] if 2 * i < len(lines) else "??"
        if name == "??":
            name = module.rsplit("/", 1)[-1] + "+" + o
        names[(module, o)] = name

def short(name):
    # Templates and argument lists make the chains unreadable.
    cut = name.find("(")
    name = name[:cut] if cut > 0 else name
    return name[-70:]

def skipped(name):
    return name.startswith(("malloc", "calloc", "realloc", "pthread_mutex_lock", "operator new", "__libc", "__GI_",
                            "std::__new_allocator", "std::allocator"))

chains = collections.Counter()
totals = collections.Counter()
for kind, count, frames in rows:
    if args.kind and kind != args.kind:
        continue
    named = [short(names.get(fr, fr[0] + "+" + fr[1])) for fr in frames]
    while named and skipped(named[0]):
        named.pop(0)
    chains[(kind, " < ".join(named[: args.depth]))] += count
    totals[kind] += count

for kind in sorted(totals):
    print("== %s: %.2f per operation" % (kind, totals[kind] / args.per))
    rest = 0
    for (k, chain), count in chains.most_common():
        if k != kind:
            continue
        if count / args.per < args.min:
            rest += count
        else:
            print("%8.2f  %s" % (count / args.per, chain))
    if rest:
        print("%8.2f  (chains below %.2f each)" % (rest / args.per, args.min))
