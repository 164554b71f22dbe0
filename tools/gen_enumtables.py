#!/usr/bin/env python3
"""Generate the enumeration name tables of the runtime utilities.

Input:  data/enumerations.txt              (the rows: names, wrapper forms, entries; format in its header)
        data/opcua-1.03/StatusCode.csv     (name,value,"description")
        data/extra_statuscodes.csv         (the stack's own codes, same format)
        data/opcua-1.03/NodeIds.csv        (symbolic name,numeric id,node class)
        data/nodeids_1.03_names.csv        (names of the 1.03 list that NodeIds.csv lacks, same format;
                                            an id in both takes the name of this file)
        data/opcua-1.03/AttributeIds.csv   (name,id)
        api/common.h                       (the enumeration types the object interface declares)
Output: utils/qx_enumeration_tables.h      (row numbers, table and wrapper declarations)
        utils/qx_enumeration_tables.cpp    (the value and text arrays, the row tables, the wrappers)
        capi/include/ostrikua/names.h      (installed: C names of the rows' values, status codes
                                            included, and of the security policy URIs)
        capi/include/ostrikua/nodeids.h    (installed: C names of the numeric NodeIds of namespace 0)
        api/names.h, api/nodeids.h         (installed: the same names for C++, in namespace Velquin)

Run from anywhere: python3 tools/gen_enumtables.py [--check]
With --check nothing is written; the exit code is 1 when a committed output differs from
what the inputs give. The output is committed; the build does not need Python.
"""
import collections
import csv
import os
import re
import sys

import gen_output

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS_FILE = os.path.join("data", "enumerations.txt")
STATUS_FILES = [os.path.join("data", "opcua-1.03", "StatusCode.csv"),
                os.path.join("data", "extra_statuscodes.csv")]
NODEIDS_FILE = os.path.join("data", "opcua-1.03", "NodeIds.csv")
NODEIDS_1_03_FILE = os.path.join("data", "nodeids_1.03_names.csv")
ATTRIBUTES_FILE = os.path.join("data", "opcua-1.03", "AttributeIds.csv")
OUT_HEADER = os.path.join("utils", "qx_enumeration_tables.h")
OUT_SOURCE = os.path.join("utils", "qx_enumeration_tables.cpp")
COMMON_HEADER = os.path.join("api", "common.h")
OUT_C_NAMES = os.path.join("capi", "include", "ostrikua", "names.h")
OUT_C_NODEIDS = os.path.join("capi", "include", "ostrikua", "nodeids.h")
OUT_CXX_NAMES = os.path.join("api", "names.h")
OUT_CXX_NODEIDS = os.path.join("api", "nodeids.h")

FALLBACK_VALUE = 0xFFFFFFFF
NODE_ROW = 17  # the row that "nodes" lines take their entries from
WRAPPER_FORMS = ("enum", "u8", "u32", "statuscode", "overload", "none")


class DataError(Exception):
    pass


def read_csv_pairs(path, base):
    """(name, value) of every row of a name,value[,...] csv file."""
    pairs = []
    with open(os.path.join(ROOT, path), newline="", encoding="utf-8") as f:
        for line_no, row in enumerate(csv.reader(f), 1):
            if len(row) < 2 or not row[0].strip() or row[0].lstrip().startswith("#"):
                continue
            try:
                pairs.append((row[0].strip(), int(row[1].strip(), base)))
            except ValueError:
                raise DataError("%s:%d: bad value %r" % (path, line_no, row[1]))
    return pairs


def source_entries(kind):
    if kind == "statuscodes":
        pairs = []
        for path in STATUS_FILES:
            pairs += read_csv_pairs(path, 16)
        return pairs
    if kind == "nodeids":
        # The 1.03 names replace a later list's name for the same id.
        by_id = {}
        for path in (NODEIDS_FILE, NODEIDS_1_03_FILE):
            seen = set()
            for name, value in read_csv_pairs(path, 10):
                if value in seen:
                    raise DataError("%s: id %d given twice" % (path, value))
                seen.add(value)
                by_id[value] = name
        return [(name, value) for value, name in sorted(by_id.items())]
    if kind == "attributeids":
        return read_csv_pairs(ATTRIBUTES_FILE, 10)
    raise DataError("unknown source %r" % kind)


def parse_value(text, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise DataError("%s: bad value %r" % (where, text))
    if not 0 <= value < FALLBACK_VALUE:
        raise DataError("%s: value %r out of range" % (where, text))
    return value


def read_rows():
    """The rows of data/enumerations.txt as dicts, keyed by row number."""
    rows = {}
    row = None
    with open(os.path.join(ROOT, ROWS_FILE), encoding="utf-8") as f:
        for line_no, raw in enumerate(f, 1):
            where = "%s:%d" % (ROWS_FILE, line_no)
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            key, _, rest = line.partition(" ")
            rest = rest.strip()
            if key == "row":
                parts = rest.split()
                if len(parts) != 2 or not parts[0].isdigit():
                    raise DataError("%s: expected 'row <number> <Name>'" % where)
                number = int(parts[0])
                if number in rows:
                    raise DataError("%s: row %d given twice" % (where, number))
                row = {"number": number, "name": parts[1], "entries": [], "omit": set(),
                       "nodes": [], "source": None, "fallback": None, "count": None,
                       "strings": None, "values": None, "wrapper": None, "where": where}
                rows[number] = row
                continue
            if row is None:
                raise DataError("%s: line before the first row" % where)
            if key[0].isdigit():
                row["entries"].append((rest, parse_value(key, where)))
            elif key in ("strings", "values", "wrapper", "fallback", "source"):
                if row[key] is not None:
                    raise DataError("%s: %s given twice" % (where, key))
                row[key] = rest
            elif key == "entries":
                row["count"] = int(rest)
            elif key == "omit":
                row["omit"].update(rest.split())
            elif key == "add":
                value, _, text = rest.partition(" ")
                row["entries"].append((text.strip(), parse_value(value, where)))
            elif key == "nodes":
                row["nodes"] += rest.split()
            else:
                raise DataError("%s: unknown key %r" % (where, key))
    return rows


def build_row(row, rows_built):
    """The entries (text, value) of one row in table order, the closing entry included."""
    where = row["where"]
    for key in ("strings", "values", "wrapper", "count"):
        if row[key] is None:
            raise DataError("%s: row %d lacks '%s'" % (where, row["number"], key))
    if row["wrapper"] not in WRAPPER_FORMS:
        raise DataError("%s: unknown wrapper form %r" % (where, row["wrapper"]))
    if not row["strings"].endswith("Strings"):
        raise DataError("%s: strings table name must end in 'Strings'" % where)

    entries = list(row["entries"])
    if row["source"]:
        listed = source_entries(row["source"])
        unknown = row["omit"] - {name for name, _ in listed}
        if unknown:
            raise DataError("%s: omitted names not in the source: %s" % (where, sorted(unknown)))
        entries += [(name, value) for name, value in listed if name not in row["omit"]]
        entries.sort(key=lambda e: e[1])
    elif row["omit"]:
        raise DataError("%s: 'omit' needs a source" % where)
    if row["nodes"]:
        if row["number"] == NODE_ROW or NODE_ROW not in rows_built:
            raise DataError("%s: 'nodes' needs row %d before it" % (where, NODE_ROW))
        by_text = {text: value for text, value in rows_built[NODE_ROW]}
        missing = [name for name in row["nodes"] if name not in by_text]
        if missing:
            raise DataError("%s: not in row %d: %s" % (where, NODE_ROW, missing))
        entries += [(name, by_text[name]) for name in row["nodes"]]

    for (_, a), (text, b) in zip(entries, entries[1:]):
        if not a < b:
            raise DataError("%s: row %d not strictly ascending at %r" % (where, row["number"], text))
    texts = [text for text, _ in entries]
    duplicates = sorted(t for t, n in collections.Counter(texts).items() if n > 1)
    if duplicates:
        raise DataError("%s: row %d repeats %s" % (where, row["number"], duplicates))
    if any(not t or '"' in t or "\\" in t for t in texts):
        raise DataError("%s: row %d has an empty or unquotable text" % (where, row["number"]))

    fallback = row["fallback"] or "<Unknown %s value>" % row["strings"][:-len("Strings")]
    if fallback in texts:
        raise DataError("%s: row %d already holds %r" % (where, row["number"], fallback))
    entries.append((fallback, FALLBACK_VALUE))
    if len(entries) != row["count"]:
        raise DataError("%s: row %d has %d entries, 'entries' says %d"
                        % (where, row["number"], len(entries), row["count"]))
    return entries


def value_literal(value):
    return "0x%08Xu" % value if value >= 0x10000 else "%du" % value


def enum_type(row):
    return "tagEnum" + row["name"]


def wrapper_declarations(row):
    """(declaration, body) pairs of a row's wrappers."""
    name = row["name"]
    number = "QxEnumRow" + name
    form = row["wrapper"]
    to_text = "QxGetEnum%sString" % name
    from_text = "QxGetEnum%sFromString" % name
    by_text = "QxGetEnumerationValue(text, %s, true)" % number
    if form == "none":
        return []
    if form == "u8":
        return [("const char* %s(unsigned char value)" % to_text,
                 "return QxGetEnumerationString(value, %s, true);" % number),
                ("unsigned char %s(const char* text)" % from_text,
                 "return static_cast<unsigned char>(%s & 0xFFu);" % by_text)]
    if form == "u32":
        return [("const char* %s(unsigned int value)" % to_text,
                 "return QxGetEnumerationString(value, %s, true);" % number),
                ("unsigned int %s(const char* text)" % from_text,
                 "return %s;" % by_text)]
    etype = enum_type(row)
    value = "static_cast<unsigned int>(value)"
    if form == "statuscode":
        value = "static_cast<unsigned int>(value) & 0xFFFF0000u"
    if form == "overload":
        from_text = to_text
    return [("const char* %s(%s value)" % (to_text, etype),
             "return QxGetEnumerationString(%s, %s, true);" % (value, number)),
            ("%s %s(const char* text)" % (etype, from_text),
             "return static_cast<%s>(%s);" % (etype, by_text))]


GENERATED_NOTE = ("// Generated by tools/gen_enumtables.py from data/enumerations.txt and the status code,\n"
                  "// node id and attribute id lists under data/. Do not edit; change the data and re-run.\n")


def render_header(rows, row_count):
    out = [GENERATED_NOTE.rstrip("\n"),
           "//",
           "// Included by qx_enumerations.h, which declares the row records and the two lookups.",
           "#ifndef QX_ENUMERATION_TABLES_H_",
           "#define QX_ENUMERATION_TABLES_H_",
           "",
           "#ifndef QX_ENUMERATIONS_H_",
           '#error "include qx_enumerations.h"',
           "#endif",
           "",
           "// Number of rows of enumValues and enumStrings; rows without an enumeration hold no table.",
           "constexpr int QxEnumerationRowCount = %d;" % row_count,
           "",
           "// Row numbers, for the lookups that take a row."]
    for number in sorted(rows):
        out.append("constexpr int QxEnumRow%s = %d;" % (rows[number]["name"], number))
    out += ["",
            "// The enumerations the wrappers take. Their enumerators are declared with the code",
            "// that uses them; every definition keeps the unsigned int base."]
    for number in sorted(rows):
        if rows[number]["wrapper"] in ("enum", "statuscode", "overload"):
            out.append("enum %s : unsigned int;" % enum_type(rows[number]))
    out += ["",
            "// The row tables, and each row's arrays under their own names.",
            "extern OSTRIK_EXPORT const QxEnumValueRow enumValues[QxEnumerationRowCount];",
            "extern OSTRIK_EXPORT const QxEnumStringRow enumStrings[QxEnumerationRowCount];"]
    for number in sorted(rows):
        row = rows[number]
        count = len(row["built"])
        out.append("extern OSTRIK_EXPORT const unsigned int %s[%d];" % (row["values"], count))
        out.append("extern OSTRIK_EXPORT const char* const %s[%d];" % (row["strings"], count))
    out += ["",
            "// Lookups with the row fixed: QxGetEnumerationString(value, row, true) and",
            "// QxGetEnumerationValue(text, row, true)."]
    for number in sorted(rows):
        for declaration, _ in wrapper_declarations(rows[number]):
            out.append("OSTRIK_EXPORT %s;" % declaration)
    out += ["", "#endif"]
    return "\n".join(out) + "\n"


def render_source(rows, row_count):
    out = [GENERATED_NOTE.rstrip("\n"), '#include "qx_enumerations.h"', ""]
    for number in sorted(rows):
        row = rows[number]
        entries = row["built"]
        out.append("// Row %d: %s" % (number, row["name"]))
        out.append("const unsigned int %s[%d] = {" % (row["values"], len(entries)))
        literals = [value_literal(v) for _, v in entries]
        for i in range(0, len(literals), 8):
            out.append("    " + ", ".join(literals[i:i + 8]) + ",")
        out.append("};")
        out.append("const char* const %s[%d] = {" % (row["strings"], len(entries)))
        for text, _ in entries:
            out.append('    "%s",' % text)
        out.append("};")
        out.append("")
    for record, table, array in (("QxEnumValueRow", "enumValues", "values"),
                                 ("QxEnumStringRow", "enumStrings", "strings")):
        out.append("const %s %s[QxEnumerationRowCount] = {" % (record, table))
        for number in range(row_count):
            if number in rows:
                out.append("    {%du, %s}," % (len(rows[number]["built"]), rows[number][array]))
            else:
                out.append("    {0u, nullptr},  // no enumeration")
        out += ["};", ""]
    for number in sorted(rows):
        for declaration, body in wrapper_declarations(rows[number]):
            out.append("%s { %s }" % (declaration, body))
    return "\n".join(out) + "\n"


# The installed names: every row of a public enumeration but the NodeId list (named in its
# own header) and the rows without lookups. A name is the row's text made an identifier; a few
# rows' texts read better under the standard's own names.
PUBLIC_NAME_OVERRIDES = {
    "UserTokenType": {"ANONYMOUS_0": "Anonymous", "USERNAME_1": "UserName",
                      "CERTIFICATE_2": "Certificate", "ISSUEDTOKEN_3": "IssuedToken"},
}
# Names of the enumerations whose own name a class of the object interface has.
PUBLIC_ROW_NAMES = {"FilterOperand": "FilterOperandKind"}
# What the comment over each row's names says it is for; the rest are "Values of <Name>."
PUBLIC_ROW_NOTES = {
    "StatusCode": "Status codes: what every operation answers (bad when either of the two top bits is set)",
    "MonitoringMode": "Monitoring modes of a monitored item (a client's new item starts Disabled)",
    "AccessLevel": "Access level bits of a variable (combine with |)",
    "AttributeId": "Attribute ids of Read, Write and monitored items",
    "MessageSecurityMode": "Message security modes of an endpoint or a session",
    "NodeClass": "Node classes (bits: a browse filter combines them with |)",
    "TimestampsToReturn": "Timestamps a Read, HistoryRead or monitored item answers",
    "TraceGroup": "Trace groups: the library's own and the application's (User1 to User4)",
    "TraceLevel": "Trace levels; the combined ones enable several at once",
    "UserTokenType": "User identity token types of an endpoint's token policies",
    "DataTypeId": "NodeIds (namespace 0) of the standard data types",
    "ObjectTypeId": "NodeIds (namespace 0) of the standard object types",
    "ReferenceTypeId": "NodeIds (namespace 0) of the standard reference types",
    "VariableTypeId": "NodeIds (namespace 0) of the standard variable types",
}
SECURITY_POLICIES = ["None", "Basic128Rsa15", "Basic256", "Basic256Sha256"]
SECURITY_POLICY_BASE = "http://opcfoundation.org/UA/SecurityPolicy#"
PUBLIC_NOTE = ("Generated by tools/gen_enumtables.py from data/enumerations.txt and the status code and\n"
               "node id lists under data/. Do not edit; change the data and re-run.")


def public_rows(rows):
    return [rows[n] for n in sorted(rows) if n != NODE_ROW and rows[n]["wrapper"] != "none"]


def public_name(row):
    return PUBLIC_ROW_NAMES.get(row["name"], row["name"])


def public_entries(row):
    """(identifier, value) of a row's entries, the closing one left out."""
    overrides = PUBLIC_NAME_OVERRIDES.get(row["name"], {})
    out = []
    for text, value in row["built"][:-1]:
        name = overrides.get(text, text.replace(" ", ""))
        if not name.isidentifier():
            raise DataError("row %d: %r makes no identifier" % (row["number"], text))
        out.append((name, value))
    return out


def status_descriptions():
    texts = {}
    for path in STATUS_FILES:
        with open(os.path.join(ROOT, path), newline="", encoding="utf-8") as f:
            for row in csv.reader(f):
                if len(row) >= 3 and row[0].strip() and not row[0].lstrip().startswith("#"):
                    texts[int(row[1], 16)] = row[2].strip().replace("*/", "* /")
    return texts


def common_enum_types():
    """The enumeration types that api/common.h declares."""
    with open(os.path.join(ROOT, COMMON_HEADER), encoding="utf-8") as f:
        return set(re.findall(r"^enum (tagEnum\w+) : unsigned int;", f.read(), re.M))


def cxx_type(row, declared):
    etype = enum_type(row)
    if etype in declared or row["wrapper"] in ("enum", "statuscode", "overload"):
        return etype
    return "unsigned char" if row["wrapper"] == "u8" else "unsigned int"


def comment_block(lines, text, indent=""):
    out = [indent + "/* " + text[0]] + [indent + " * " + t for t in text[1:]]
    out[-1] += " */"
    lines += out


def public_header(description, guard, include):
    """The start of an installed header: the generator's note, the description, the guard, the include."""
    text = ["/* " + PUBLIC_NOTE.replace("\n", "\n * "), " *"] + [" * " + line for line in description]
    text[-1] += " */"
    return text + ["#ifndef " + guard, "#define " + guard, "", '#include "%s"' % include, ""]


def render_c_names(rows):
    texts = status_descriptions()
    out = public_header([
        "The names of the values the flat interface takes and answers: status codes,",
        "the public enumerations and the security policies' URIs, each as",
        "Qx<Enumeration>_<Name> (QxStatusCode_BadNodeIdUnknown, QxAttributeId_Value).",
        "Each is a macro of an integer constant (status codes unsigned), so that it fits",
        "any integer parameter, a switch's case and a comparison with a name of another",
        "enumeration.",
        "The NodeIds of namespace 0 are named in nodeids.h. Valid C11 and C++.",
    ], "OSTRIKUA_NAMES_H_", "types.h")
    for row in public_rows(rows):
        note = PUBLIC_ROW_NOTES.get(row["name"], "Values of %s" % row["name"]) + "."
        entries = public_entries(row)
        if row["wrapper"] == "statuscode":
            out.append("/* %s */" % note)
            width = max(len(n) for n, _ in entries) + len("QxStatusCode_")
            for name, value in entries:
                out.append("#define %-*s 0x%08Xu /* %s */" % (width, "QxStatusCode_" + name, value,
                                                              texts.get(value, name)))
            out.append("#define QxStatusCode_Count %d /* the named codes above */" % len(entries))
        else:
            out.append("/* %s */" % note)
            for name, value in entries:
                out.append("#define Qx%s_%s %s" % (public_name(row), name, "0x%X" % value if value >= 0x10000 else value))
        out.append("")
    out.append("/* The URIs of the security policies the library offers. */")
    for policy in SECURITY_POLICIES:
        out.append('#define QxSecurityPolicyUri_%s "%s%s"' % (policy, SECURITY_POLICY_BASE, policy))
    out += ["", "#endif"]
    return "\n".join(out) + "\n"


def render_cxx_names(rows):
    declared = common_enum_types()
    out = public_header([
        "The names of the values the object interface takes and answers, in namespace",
        "Velquin, one namespace per enumeration, typed as the signatures take them:",
        "Velquin::StatusCode::BadNodeIdUnknown, Velquin::AttributeId::Value,",
        "Velquin::MessageSecurityMode::SignAndEncrypt, Velquin::TraceGroup::User1,",
        "Velquin::SecurityPolicyUri::Basic256Sha256. The flat interface's C names of the",
        "same values are in <ostrikua/names.h>; the NodeIds of namespace 0 in nodeids.h.",
    ], "VELQUIN_NAMES_H_", "common.h")
    missing = sorted({enum_type(r) for r in public_rows(rows)
                      if r["wrapper"] in ("enum", "statuscode", "overload")} - declared)
    if missing:
        out.append("/* Enumeration types that only these names use; the library defines them. */")
        out += ["enum %s : unsigned int;" % t for t in missing]
        out.append("")
    out += ["namespace Velquin {", ""]
    for row in public_rows(rows):
        note = PUBLIC_ROW_NOTES.get(row["name"], "Values of %s" % row["name"]) + "."
        ctype = cxx_type(row, declared)
        out.append("// %s" % note)
        out.append("namespace %s {" % public_name(row))
        for name, value in public_entries(row):
            literal = "0x%08Xu" % value if value >= 0x10000 or row["wrapper"] == "statuscode" else "%du" % value
            if ctype.startswith("tagEnum"):
                out.append("inline constexpr %s %s = static_cast<%s>(%s);" % (ctype, name, ctype, literal))
            else:
                out.append("inline constexpr %s %s = %s;" % (ctype, name, literal))
        out.append("}  // namespace %s" % public_name(row))
        out.append("")
    out.append("// The URIs of the security policies the library offers.")
    out.append("namespace SecurityPolicyUri {")
    for policy in SECURITY_POLICIES:
        out.append('inline constexpr const char* %s = "%s%s";' % (policy, SECURITY_POLICY_BASE, policy))
    out += ["}  // namespace SecurityPolicyUri", "", "}  // namespace Velquin", "", "#endif"]
    return "\n".join(out) + "\n"


def render_c_nodeids(rows):
    out = public_header([
        "The numeric identifiers of the standard NodeIds of namespace 0, named after the",
        "standard's list (QxNodeId_ObjectsFolder 85, QxNodeId_Server 2253; a node below",
        "another by its path of browse names, QxNodeId_Server_ServerStatus_CurrentTime).",
        "Make a NodeId of one with QxNodeIdSetNumeric(&nodeId, 0, QxNodeId_ObjectsFolder).",
        "Valid C11 and C++.",
    ], "OSTRIKUA_NODEIDS_H_", "types.h")
    for text, value in rows[NODE_ROW]["built"][:-1]:
        out.append("#define QxNodeId_%s %d" % (text, value))
    out += ["", "#endif"]
    return "\n".join(out) + "\n"


def render_cxx_nodeids(rows):
    out = public_header([
        "The standard NodeIds of namespace 0 as Velquin::NodeIds::<Name>, named after the",
        "standard's list (ObjectsFolder, Server, TypesFolder, ViewsFolder; a node below",
        "another by its path of browse names, Server_ServerStatus_CurrentTime). Each",
        "converts to a NodeId: Velquin::NodeId objects(Velquin::NodeIds::ObjectsFolder).",
        "The flat interface's C names are in <ostrikua/nodeids.h>.",
    ], "VELQUIN_NODEIDS_H_", "common.h") + ["namespace Velquin {", "namespace NodeIds {"]
    for text, value in rows[NODE_ROW]["built"][:-1]:
        out.append("inline constexpr tagEnumNumericNodeId %s = static_cast<tagEnumNumericNodeId>(%du);"
                   % (text, value))
    out += ["}  // namespace NodeIds", "}  // namespace Velquin", "", "#endif"]
    return "\n".join(out) + "\n"


def generate():
    rows = read_rows()
    built = {}
    # Row 17 first: the "nodes" rows take their values from it.
    for number in sorted(rows, key=lambda n: (n != NODE_ROW, n)):
        built[number] = build_row(rows[number], built)
        rows[number]["built"] = built[number]
    for kind in ("name", "strings", "values"):
        seen = [rows[n][kind] for n in rows]
        if len(set(seen)) != len(seen):
            raise DataError("%s: two rows share a %s name" % (ROWS_FILE, kind))
    row_count = max(rows) + 1
    return {OUT_HEADER: render_header(rows, row_count), OUT_SOURCE: render_source(rows, row_count),
            OUT_C_NAMES: render_c_names(rows), OUT_C_NODEIDS: render_c_nodeids(rows),
            OUT_CXX_NAMES: render_cxx_names(rows), OUT_CXX_NODEIDS: render_cxx_nodeids(rows)}


def main(argv):
    return gen_output.run("gen_enumtables", ROOT, generate, argv, (DataError, OSError))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
