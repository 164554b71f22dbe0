#!/usr/bin/env python3
"""How often each function was called in a callgrind profile, and its
inclusive instructions per call: for counting the look-ups a request makes
(the calls of a look-up function against the calls of the request's
handler in the same profile).

    callgrind_calls.py FILE [TEXT ...]

Prints, most called first, every called function whose name holds one of
the TEXTs (every function when none is given).
"""
import collections
import re
import sys

names = {}
calls = collections.Counter()
inclusive = collections.Counter()


def name_of(token):
    # callgrind's compressed names: "(id) name" the first time, "(id)" after
    match = re.match(r"\((\d+)\)(?: (.*))?", token)
    if not match:
        return token
    if match.group(2):
        names[match.group(1)] = match.group(2)
    return names.get(match.group(1), token)


called = None
pending = None
with open(sys.argv[1]) as profile:
    for line in profile:
        line = line.rstrip("\n")
        if line.startswith("fn="):
            name_of(line[3:])
        elif line.startswith("cfn="):
            called = name_of(line[4:])
        elif line.startswith("calls="):
            pending = int(line[6:].split()[0])
        elif pending is not None and line and (line[0].isdigit() or line[0] in "+-*"):
            # the line after calls=: the call's position and its inclusive cost
            fields = line.split()
            calls[called] += pending
            inclusive[called] += int(fields[1]) if len(fields) > 1 else 0
            pending = None

wanted = sys.argv[2:]
for function, count in sorted(calls.items(), key=lambda item: -item[1]):
    if not wanted or any(text in function for text in wanted):
        print(f"{count:10d} calls {inclusive[function] / max(count, 1):10.0f} Ir/call  {function}")
