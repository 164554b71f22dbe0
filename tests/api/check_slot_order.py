#!/usr/bin/env python3
"""Checks the virtual tables of the value classes against their table.

Compiles one unit that includes every generated value class header with
g++ -fdump-lang-class and compares, for each owning class and each view, the
names in its virtual table with the slots of data/api/valueclasses.txt: the
destructor pair, the slots in table order (a derived interface after its
base's, whose last slot is getInternHandle), then the owning class's own
virtual operations. The dump names slots without their parameters, so two
overloads in one another's place would pass; their order is the generated
header's, written from the same table.

Usage: check_slot_order.py <g++> <source root> <include dir>...
"""
import glob
import os
import re
import subprocess
import sys
import tempfile


# Every value type of the variant in its slot order; the table may hold a
# part of them (those whose value classes exist), never in another order.
VARIANT_TYPE_ORDER = [
    "Boolean", "UInt8", "Int8", "UInt16", "Int16", "UInt32", "Int32", "UInt64", "Int64", "Float", "Double",
    "DateTime", "String", "Guid", "NodeId", "ExpandedNodeId", "StatusCode", "QualifiedName", "EUInformation",
    "LocalizedText", "ByteString", "XmlElement", "DataValue", "Argument", "TimeZone", "Range",
    "ReferenceDescription", "ApplicationDescription", "ServerDiagnosticsSummaryDataType",
    "SubscriptionDiagnosticsDataType", "SessionDiagnosticsDataType", "SessionSecurityDiagnosticsDataType",
    "ServiceCounterDataType", "SemanticChangeStructureDataType", "ModelChangeStructureDataType",
    "UserIdentityToken", "SignedSoftwareCertificate", "BuildInfo", "EventFilter", "ServerStatusDataType",
    "EnumValueType"]


def expected(cls, owning):
    import gen_valueclasses as gen
    if not getattr(cls, "has_interface", True):
        # A plain owning class: its destructor pair and its own virtual slots.
        return ["~" + cls.name] * 2 + [s.name for s in cls.slots if s.virtual]
    base = cls.base
    names = ["~" + cls.name] * 2 if owning else ["~Inner" + cls.name] * 2
    if base is not None:
        names += [s.name for s in gen.all_slots(base)] + ["getInternHandle"] + [s.name for s in cls.slots]
    else:
        names += [s.name for s in cls.slots] + ["getInternHandle"]
    if owning:
        names += [s.name for s in cls.own_slots]
    elif getattr(cls, "partial_view", False):
        # An abstract view: its destructor entries are empty in the dump and
        # the field operations it leaves to a derived class are pure.
        names = [n if n == "getInternHandle" or s is None or s.how == "scheme" else "__cxa_pure_virtual"
                 for n, s in zip(names, [None, None] + gen_slots(cls))][2:]
    return names


def gen_slots(cls):
    import gen_valueclasses as gen
    return gen.all_slots(cls) + [None]


def vtable(dump, cls_name):
    m = re.search(r"^Vtable for Velquin::%s\n.*?: (\d+) entries\n(.*?)\n\n" % re.escape(cls_name), dump, re.S | re.M)
    if not m:
        return None
    names = []
    for line in m.group(2).splitlines():
        entry = re.match(r"^\d+\s+\(int \(\*\)\(\.\.\.\)\)(.*)$", line.strip())
        if not entry:
            continue
        target = entry.group(1)
        if target == "0" or target.startswith("(&"):
            continue
        names.append(target.split("::")[-1])
    return names


def read_value_types(gen, root):
    gen.read_table(os.path.join(root, gen.TABLE))
    return gen.read_table.value_types


def main(argv):
    compiler, root = argv[1], argv[2]
    # CMake may hand the include directories over as one ;-separated list.
    includes = [d for arg in argv[3:] for d in arg.split(";") if d]
    sys.path.insert(0, os.path.join(root, "tools"))
    import gen_valueclasses as gen
    classes, _ = gen.read_table(os.path.join(root, gen.TABLE))
    with tempfile.TemporaryDirectory() as work:
        unit = os.path.join(work, "slots.cpp")
        with open(unit, "w") as f:
            for cls in classes:
                f.write('#include "api/values/%s.h"\n' % gen.file_stem(cls))
            f.write('#include "api/value.h"\n#include "api/values/innervalue.h"\n')
        cmd = [compiler, "-std=c++17", "-fsyntax-only", "-fdump-lang-class", "-dumpdir", work + "/", unit]
        cmd += ["-I" + d for d in [root] + includes if d]
        result = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stderr, file=sys.stderr)
            return 2
        dumps = glob.glob(os.path.join(work, "*.class"))
        if not dumps:
            print("no class dump written", file=sys.stderr)
            return 2
        with open(dumps[0], encoding="utf-8", errors="replace") as f:
            dump = f.read()
    failures = 0
    checked = 0
    for cls in classes:
        for owning in (True, False):
            if not owning and not cls.view:
                continue
            name = cls.name if owning else "Inner" + cls.name
            got = vtable(dump, name)
            want = expected(cls, owning)
            checked += 1
            if got != want:
                failures += 1
                print("%s: slots differ\n  table: %s\n  built: %s" % (name, want, got), file=sys.stderr)
    # The variant: its value type table's groups between the common slots,
    # in the owning class and the view alike.
    value_types = read_value_types(gen, root)
    order = [vt.name for vt in value_types]
    positions = [VARIANT_TYPE_ORDER.index(n) if n in VARIANT_TYPE_ORDER else -1 for n in order]
    checked += 1
    if -1 in positions or positions != sorted(positions):
        failures += 1
        print("IValue: value types out of the variant's order: %s" % order, file=sys.stderr)
    body = [gen.SLOT_RE.match(decl).group("name") for decl in gen.value_slot_decls(gen.mark_interleaved(value_types))]
    if "UInt64" in order and "Int64" in order:
        # Written out here, not derived from the generator: the two groups interleave.
        pair = ["getUInt64", "getUInt64", "setUInt64", "getInt64Array", "getInt64Array", "setUInt64Array",
                "getUInt64Matrix", "setUInt64Matrix", "getInt64", "getInt64", "setInt64", "getUInt64Array",
                "getUInt64Array", "setInt64Array", "getInt64Matrix", "setInt64Matrix"]
        start = body.index("getUInt64")
        checked += 1
        if body[start:start + len(pair)] != pair:
            failures += 1
            print("IValue: UInt64 and Int64 do not interleave: %s" % body[start:start + len(pair)], file=sys.stderr)
    # The owning variant's own operations after the interface's, written out
    # here as the variant's description orders them.
    own = ["setByteString", "setSignedSoftwareCertificateArray", "setBuildInfoArray", "setEventFilterArray",
           "setServerStatusDataTypeArray", "setEnumValueTypeArray"]
    own = [n for n in own if n == "setByteString" or n[3:-5] in order]
    generated = [gen.SLOT_RE.match(decl).group("name") for decl, _ in gen.value_own_slots(value_types)]
    checked += 1
    if generated != own:
        failures += 1
        print("Value: own operations %s, expected %s" % (generated, own), file=sys.stderr)
    for name in ("Value", "InnerValue"):
        want = ["~" + name, "~" + name] + body + (own if name == "Value" else [])
        got = vtable(dump, name)
        checked += 1
        if got != want:
            failures += 1
            print("%s: slots differ\n  table: %s\n  built: %s" % (name, want, got), file=sys.stderr)
    print("%d virtual tables checked, %d differ" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
