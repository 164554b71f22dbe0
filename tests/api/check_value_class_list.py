#!/usr/bin/env python3
"""Checks the check of the value class list: the table as it is passes; a
class taken out of it, a view taken away, and a pending class or value type
that has arrived each fail with a message naming it.

Usage: check_value_class_list.py <source root>
"""
import copy
import os
import sys


def expect_failure(gen, classes, value_types, word, what):
    try:
        gen.check_value_classes(classes, value_types)
    except gen.DataError as error:
        if word not in str(error):
            print("%s: the message does not name %s: %s" % (what, word, error), file=sys.stderr)
            return 1
        return 0
    print("%s: not refused" % what, file=sys.stderr)
    return 1


def main(argv):
    root = argv[1]
    sys.path.insert(0, os.path.join(root, "tools"))
    import gen_valueclasses as gen
    classes, _ = gen.read_table(os.path.join(root, gen.TABLE))
    value_types = gen.read_table.value_types
    failures = 0
    try:
        gen.check_value_classes(classes, value_types)
    except gen.DataError as error:
        print("the table fails: %s" % error, file=sys.stderr)
        failures += 1
    names = [c.name for c in classes]
    for missing in ("NodeId", "ServiceCounterDataType", "ModelChangeStructureDataType"):
        if missing in names:
            failures += expect_failure(gen, [c for c in classes if c.name != missing], value_types, missing,
                                       "without " + missing)
    viewless = [copy.copy(c) for c in classes]
    for c in viewless:
        if c.name == "BuildInfo":
            c.view = False
    failures += expect_failure(gen, viewless, value_types, "BuildInfo", "BuildInfo without its view")
    failures += expect_failure(gen, classes, [v for v in value_types if v.name != "BuildInfo"], "BuildInfo",
                               "without the BuildInfo value type")
    pending = sorted(gen.PENDING_VALUE_CLASSES)
    if pending:
        arrived = copy.copy(classes[0])
        arrived.name = pending[0]
        failures += expect_failure(gen, classes + [arrived], value_types, pending[0], "an arrived pending class")
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
