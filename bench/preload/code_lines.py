#!/usr/bin/env python3
"""The code a repeated operation runs through, in 64-byte cache lines: from a
callgrind profile taken with instruction positions
(valgrind --tool=callgrind --dump-instr=yes --dump-line=no ...), the lines
whose instructions ran at least once (and at least twice) per operation, in
all and per function.

    code_lines.py FILE --per N [--top K]

N is the number of operations the profile covers. A line counts for an
operation when its most-run instruction ran at least 0.9 N times, so that
the work done once per run (set-up, the first request) stays out.
"""
import argparse
import collections
import re

parser = argparse.ArgumentParser()
parser.add_argument("file")
parser.add_argument("--per", type=float, required=True, help="the operations the profile covers")
parser.add_argument("--top", type=int, default=20, help="functions listed, by their lines")
args = parser.parse_args()

NAMED = re.compile(r"^(c?ob|c?fn|c?fi|c?fl|fe)=\((\d+)\)(?: (.*))?$")

fn_names = {}
ob_names = {}
line_runs = collections.defaultdict(int)  # (address >> 6) -> the most runs of one of its instructions
line_owner = {}
fn = None
ob = None
address = 0
call_cost_follows = False

with open(args.file) as f:
    for raw in f:
        text = raw.rstrip("\n")
        if not text or text[0] == "#":
            continue
        named = NAMED.match(text)
        if named:
            kind, ident, name = named.groups()
            if kind in ("ob", "cob"):
                if name:
                    ob_names[ident] = name
                if kind == "ob":
                    ob = ident
            elif kind in ("fn", "cfn"):
                if name:
                    fn_names[ident] = name
                if kind == "fn":
                    fn = (ob, ident)
            continue
        if text.startswith("calls="):
            call_cost_follows = True
            continue
        head = text[0]
        if head not in "0123456789+-*":
            continue
        parts = text.split()
        position = parts[0]
        if position.startswith("0x"):
            address = int(position, 16)
        elif head in "+-":
            step = int(position[1:], 0)
            address += step if head == "+" else -step
        elif position != "*":
            address = int(position)
        if call_cost_follows:
            # the inclusive cost of the call just named, not the instruction's own
            call_cost_follows = False
            continue
        runs = int(parts[1]) if len(parts) > 1 else 0
        line = address >> 6
        if runs > line_runs[line]:
            line_runs[line] = runs
            line_owner[line] = fn

once = [line for line, runs in line_runs.items() if runs >= 0.9 * args.per]
twice = [line for line in once if line_runs[line] >= 1.8 * args.per]
print(f"lines run every operation: {len(once)} ({len(once) * 64 / 1024:.1f} KiB)")
print(f"of which run twice or more: {len(twice)} ({len(twice) * 64 / 1024:.1f} KiB)")

per_object = collections.Counter()
per_function = collections.Counter()
for line in once:
    owner = line_owner[line]
    per_object[ob_names.get(owner[0], "?") if owner else "?"] += 1
    per_function[owner] += 1
print("\nlines per object:")
for name, count in per_object.most_common():
    print(f"{count:6d}  {name}")
print(f"\nfunctions with such lines: {len(per_function)}; the {args.top} with the most:")
for owner, count in per_function.most_common(args.top):
    name = fn_names.get(owner[1], "?") if owner else "?"
    print(f"{count:6d}  {name[:150]}")
