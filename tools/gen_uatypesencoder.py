#!/usr/bin/env python3
"""Writes the content writers of the NodeSet2 export's value encoding and the
value writer's tables from data/nodeset2/writers.txt:
nodeset2/UaTypesEncoderGenerated.h and nodeset2/UaTypesEncoderGenerated.cpp.
--check compares instead of writing (exit 1 when they differ)."""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_output import run  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "data", "nodeset2", "writers.txt")
TYPES = os.path.join(ROOT, "data", "types", "types.txt")
SOURCE_NAME = "UaTypesEncoderGenerated"
# The writer families as the export defines them; the table must hold them all.
EXPECTED = {"scalar": 35, "list": 14, "enumeration": 14}
SUPPORT_OPERATIONS = {"encodeBoolean", "encodeSByte", "encodeByte", "encodeInt16", "encodeUInt16", "encodeInt32",
                      "encodeUInt32", "encodeInt64", "encodeUInt64", "encodeFloat", "encodeDouble", "encodeString",
                      "encodeDateTime", "encodeByteString"}


class TableError(Exception):
    pass


# Field kinds whose getter gives a view (or a value) that is copied into a value of its class for the writer.
COPIED_KINDS = {"NodeId", "ExpandedNodeId", "QualifiedName", "LocalizedText", "ByteString", "XmlElement",
                "NumericRange", "RelativePath", "ContentFilter", "DateTime", "ApplicationDescription", "BuildInfo",
                "ServiceCounterDataType"}
COPIED_CLASS = {"XmlElement": "ByteString", "ServiceCounterDataType": "ServiceCounterDataType"}


def read_types(path):
    """The structures of the types file: name -> field names in encoding order."""
    types = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("type "):
                current = types.setdefault(line.split()[2], [])
            elif line.startswith("enum ") or not line.strip() or line.startswith("#"):
                current = None
            elif current is not None and line.startswith("  "):
                current.append(line.split()[0])
    return types


def value_include(ctype):
    name = ctype.split("::")[-1]
    return "api/values/%s.h" % name.lower()


def read_table(path):
    rows = {"scalar": [], "list": [], "enumeration": [], "builtin": [], "variantarray": [], "structure": [],
            "skip": [], "handwritten": [], "struct": [], "structlist": []}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = shlex.split(line)
            kind = fields[0]
            where = "%s:%d" % (os.path.basename(path), number)
            if kind not in rows:
                raise TableError("%s: unknown row kind %r" % (where, kind))
            if kind == "scalar":
                if len(fields) != 4 or fields[3] not in SUPPORT_OPERATIONS:
                    raise TableError("%s: scalar <Type> <value type> <text form>" % where)
                rows[kind].append({"type": fields[1], "ctype": fields[2], "support": fields[3]})
            elif kind == "list":
                if len(fields) != 2:
                    raise TableError("%s: list <Type>" % where)
                rows[kind].append({"type": fields[1]})
            elif kind == "enumeration":
                if len(fields) < 5 or fields[3] not in ("signed", "unsigned"):
                    raise TableError("%s: enumeration <Name> <value type> <signed|unsigned> <Symbol>=<value>..." % where)
                values = []
                for item in fields[4:]:
                    symbol, _, value = item.partition("=")
                    if not symbol or not value.isdigit():
                        raise TableError("%s: bad enumeration value %r" % (where, item))
                    values.append((symbol, int(value)))
                if len({v for _, v in values}) != len(values):
                    raise TableError("%s: a value twice" % where)
                rows[kind].append({"name": fields[1], "ctype": fields[2], "printed": fields[3], "values": values})
            elif kind == "builtin":
                if len(fields) != 5:
                    raise TableError("%s: builtin <id> <element> <getter> <writer|pending>" % where)
                rows[kind].append({"id": int(fields[1]), "element": fields[2], "getter": fields[3],
                                   "writer": fields[4]})
            elif kind == "variantarray":
                if len(fields) != 4:
                    raise TableError("%s: variantarray <id> <element> <item element>" % where)
                rows[kind].append({"id": int(fields[1]), "element": fields[2], "item": fields[3]})
            elif kind == "structure":
                if len(fields) != 6:
                    raise TableError("%s: structure <id> <element> <TypeId> <getter> <writer|pending>" % where)
                rows[kind].append({"id": int(fields[1]), "element": fields[2], "typeid": int(fields[3]),
                                   "getter": fields[4], "writer": fields[5]})
            elif kind == "handwritten":
                if len(fields) not in (3, 4) or (len(fields) == 4 and fields[3] != "byvalue"):
                    raise TableError("%s: handwritten <Type> <value type> [byvalue]" % where)
                rows[kind].append({"type": fields[1], "ctype": fields[2], "byvalue": len(fields) == 4})
            elif kind == "struct":
                if len(fields) < 4:
                    raise TableError("%s: struct <Type> <value class> <Element>:<Kind>[:<getter>]..." % where)
                members = []
                for item in fields[3:]:
                    parts = item.split(":")
                    if len(parts) not in (2, 3) or not all(parts):
                        raise TableError("%s: bad field %r" % (where, item))
                    members.append({"element": parts[0], "kind": parts[1],
                                    "getter": parts[2] if len(parts) == 3 else "get" + parts[0]})
                rows[kind].append({"type": fields[1], "ctype": fields[2], "fields": members})
            elif kind == "structlist":
                if len(fields) != 2:
                    raise TableError("%s: structlist <Type>" % where)
                rows[kind].append({"type": fields[1]})
            else:
                if len(fields) != 5 or fields[1] not in ("scalar", "array", "matrix") or \
                        fields[3] not in ("Info", "Warning"):
                    raise TableError("%s: skip <scalar|array|matrix> <id|*> <Info|Warning> <text>" % where)
                rows[kind].append({"kind": fields[1], "id": fields[2], "level": fields[3], "text": fields[4]})
    for kind, count in EXPECTED.items():
        if len(rows[kind]) != count:
            raise TableError("%d %s writers in the table, the export has %d" % (len(rows[kind]), kind, count))
    scalars = {row["type"]: row for row in rows["scalar"]}
    for row in rows["list"]:
        if row["type"] not in scalars:
            raise TableError("list %s has no scalar row" % row["type"])
    ids = [row["id"] for row in rows["builtin"] + rows["variantarray"] + rows["structure"]]
    if len(set(ids)) != len(ids):
        raise TableError("a data type id in two value writer rows")
    check_structs(rows, read_types(TYPES))
    for row in rows["structure"]:
        if "." in row["getter"] and (row["getter"].count(".") != 1 or not all(row["getter"].split("."))):
            raise TableError("structure %s: getter <Holder>.<getter of the holder>" % row["element"])
    return rows


def content_writers(rows):
    """Every content writer of the table: type -> (value type, by value)."""
    writers = {row["type"]: (row["ctype"], False) for row in rows["scalar"]}
    writers.update({row["name"]: (row["ctype"], False) for row in rows["enumeration"]})
    writers.update({row["type"]: (row["ctype"], row["byvalue"]) for row in rows["handwritten"]})
    writers.update({row["type"]: (row["ctype"], False) for row in rows["struct"]})
    return writers


def check_structs(rows, types):
    writers = content_writers(rows)
    lists = {row["type"] for row in rows["list"]} | {row["type"] for row in rows["structlist"]}
    names = set()
    for row in rows["handwritten"] + rows["struct"]:
        if row["type"] in names or row["type"] in {r["type"] for r in rows["scalar"]}:
            raise TableError("%s: a content writer twice" % row["type"])
        names.add(row["type"])
    for row in rows["struct"]:
        elements = [field["element"] for field in row["fields"]]
        if row["type"] in types and elements != types[row["type"]]:
            raise TableError("struct %s: fields %s, the type has %s" % (row["type"], " ".join(elements),
                                                                       " ".join(types[row["type"]])))
        for field in row["fields"]:
            kind = field["kind"]
            if kind.startswith("ListOf"):
                if kind[len("ListOf"):] not in lists:
                    raise TableError("struct %s: no list writer for %s" % (row["type"], kind))
            elif kind != "Variant" and kind not in writers:
                raise TableError("struct %s: no content writer for %s" % (row["type"], kind))
    for row in rows["structlist"]:
        if row["type"] not in names:
            raise TableError("structlist %s has no struct or handwritten row" % row["type"])
    for row in rows["builtin"] + rows["structure"]:
        if row["writer"] != "pending" and row["writer"][len("encode"):-len("Content")] not in writers:
            raise TableError("value writer row %s: no content writer %s" % (row["element"], row["writer"]))


def header(rows):
    out = ["/* Generated by tools/gen_uatypesencoder.py from data/nodeset2/writers.txt; do not edit. */",
           "#ifndef NODESET2_UATYPESENCODERGENERATED_H_",
           "#define NODESET2_UATYPESENCODERGENERATED_H_",
           "",
           "#include <string>",
           "#include <vector>",
           "",
           "#include \"ModelCompiler/MCErrorReport.h\"",
           "#include \"api/value.h\"",
           ] + \
          ["#include \"%s\"" % include for include in sorted({"api/values/bytestring.h", "api/values/datetime.h"} |
                                                            {value_include(row["ctype"])
                                                             for row in rows["handwritten"] + rows["struct"]
                                                             if row["ctype"].startswith("Velquin::")})] + \
          ["#include \"nodeset2/EncoderContext.h\"",
           "",
           "namespace Velquin {",
           "namespace Server {",
           "namespace NodeSet2Export {",
           "",
           "/* The writers of values in the XML encoding. A content writer writes the",
           " * content of one element that its caller opens and closes; the first",
           " * failure ends it and leaves its open elements open. A null context is",
           " * BadInvalidArgument, a failing libxml2 call BadWriterError. */",
           "class UaTypesEncoder {",
           "public:",
           "    typedef ObjectPointer<EncoderContext> Context;",
           "",
           "    /* A value with its own element (\"Double\", \"ListOfUInt32\", ...), the",
           "     * Types namespace declared on it when declareNamespace is true. A value",
           "     * the export cannot carry is skipped: nothing written, one trace record",
           "     * in the group ModelDesignerImport, Good. */",
           "    static tagEnumModelDesignerStatus encodeVariantContent(const Velquin::Value& value, Context context,",
           "                                                           bool declareNamespace);",
           "    // One \"Variant\" element per value, each written without the declaration.",
           "    static tagEnumModelDesignerStatus encodeListOfVariantContent(const std::vector<Velquin::Value>& values,",
           "                                                                 Context context);",
           "",
           "    // Scalars: the text form of their base type."]
    for row in rows["scalar"]:
        out.append("    static tagEnumModelDesignerStatus encode%sContent(const %s& value, Context context);"
                   % (row["type"], row["ctype"]))
    out.append("")
    out.append("    // Lists: one element named after the item type per item; nothing for an empty list.")
    scalars = {row["type"]: row for row in rows["scalar"]}
    for row in rows["list"]:
        out.append("    static tagEnumModelDesignerStatus encodeListOf%sContent(const std::vector<%s>& values, Context context);"
                   % (row["type"], scalars[row["type"]]["ctype"]))
    out.append("")
    out.append("    /* Enumerations: \"<Symbol>_<value>\"; a value outside the enumeration is")
    out.append("     * BadInvalidArgument with an Error record. */")
    for row in rows["enumeration"]:
        out.append("    static tagEnumModelDesignerStatus encode%sContent(const %s& value, Context context);"
                   % (row["name"], row["ctype"]))
    out.append("")
    out.append("    /* Structured values: one child element per part, in order, every part")
    out.append("     * every time (an empty part gives an empty element). */")
    for row in rows["handwritten"]:
        arg = "%s value" % row["ctype"] if row["byvalue"] else "const %s& value" % row["ctype"]
        out.append("    static tagEnumModelDesignerStatus encode%sContent(%s, Context context);" % (row["type"], arg))
    for row in rows["struct"]:
        out.append("    static tagEnumModelDesignerStatus encode%sContent(const %s& value, Context context);"
                   % (row["type"], row["ctype"]))
    out.append("")
    out.append("    // Lists of structured values: one element named after the item type per item.")
    writers = content_writers(rows)
    for row in rows["structlist"]:
        out.append("    static tagEnumModelDesignerStatus encodeListOf%sContent(const std::vector<%s>& values, Context context);"
                   % (row["type"], writers[row["type"]][0]))
    out += ["};", "", "}  // namespace NodeSet2Export", "}  // namespace Server", "}  // namespace Velquin", "",
            "#endif", ""]
    return "\n".join(out)


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def source(rows):
    out = ["/* Generated by tools/gen_uatypesencoder.py from data/nodeset2/writers.txt; do not edit. */",
           "#include \"nodeset2/UaTypesEncoderGenerated.h\"",
           "",
           "#include \"api/common.h\"",
           ] + \
          ["#include \"%s\"" % value_include("Velquin::" + holder)
           for holder in sorted({row["getter"].split(".")[0] for row in rows["structure"]
                                 if "." in row["getter"] and row["writer"] != "pending"})] + \
          ["#include \"nodeset2/UaEncoderSupport.h\"",
           "#include \"nodeset2/UaTypesEncoderShared.h\"",
           "",
           "namespace Velquin {",
           "namespace Server {",
           "namespace NodeSet2Export {",
           "",
           "using namespace UaTypesEncoderShared;",
           ""]
    for row in rows["scalar"]:
        out += ["tagEnumModelDesignerStatus UaTypesEncoder::encode%sContent(const %s& value, Context context) {"
                % (row["type"], row["ctype"]),
                "    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;",
                "    return UaEncoderSupport::%s(value, context);" % row["support"],
                "}", ""]
    scalars = {row["type"]: row for row in rows["scalar"]}
    for row in rows["list"]:
        t = row["type"]
        out += ["tagEnumModelDesignerStatus UaTypesEncoder::encodeListOf%sContent(const std::vector<%s>& values, Context context) {"
                % (t, scalars[t]["ctype"]),
                "    return writeItems(values, context, \"%s\", &UaTypesEncoder::encode%sContent);" % (t, t),
                "}", ""]
    for row in rows["enumeration"]:
        name = row["name"]
        printed = "static_cast<unsigned int>(value)" if row["printed"] == "unsigned" else "static_cast<int>(value)"
        out.append("static const EnumRow c%sRows[] = {" % name)
        for symbol, value in row["values"]:
            out.append("    {%d, \"%s_%d\"}," % (value, symbol, value))
        out += ["};", "",
                "tagEnumModelDesignerStatus UaTypesEncoder::encode%sContent(const %s& value, Context context) {"
                % (name, row["ctype"]),
                "    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;",
                "    return writeEnumeration(c%sRows, sizeof(c%sRows) / sizeof(c%sRows[0]), static_cast<long long>(value),"
                % (name, name, name),
                "                            std::to_string(%s), context, \"encode%sContent\", \"Enum%s\", __LINE__);"
                % (printed, name, name),
                "}", ""]
    writers = content_writers(rows)
    for row in rows["struct"]:
        out += ["tagEnumModelDesignerStatus UaTypesEncoder::encode%sContent(const %s& value, Context context) {"
                % (row["type"], row["ctype"]),
                "    if (context.get() == nullptr) return ModelDesignerStatus_BadInvalidArgument;",
                "    tagEnumModelDesignerStatus result = ModelDesignerStatus_Good;"]
        for field in row["fields"]:
            kind = field["kind"]
            read = "value.%s()" % field["getter"]
            if kind == "Variant":
                call = "writeVariantField(context, \"%s\", Velquin::Value(%s))" % (field["element"], read)
            else:
                if kind in COPIED_KINDS:
                    read = "Velquin::%s(%s)" % (COPIED_CLASS.get(kind, kind), read)
                helper = "writeFieldByValue" if writers.get(kind, ("", False))[1] else "writeField"
                call = "%s(context, \"%s\", %s, &UaTypesEncoder::encode%sContent)" % (helper, field["element"], read,
                                                                                      kind)
            out.append("    if (result == ModelDesignerStatus_Good) result = %s;" % call)
        out += ["    return result;", "}", ""]
    for row in rows["structlist"]:
        t = row["type"]
        out += ["tagEnumModelDesignerStatus UaTypesEncoder::encodeListOf%sContent(const std::vector<%s>& values, Context context) {"
                % (t, writers[t][0]),
                "    return writeItems(values, context, \"%s\", &UaTypesEncoder::encode%sContent);" % (t, t),
                "}", ""]
    out += ["namespace UaTypesEncoderShared {", "",
            "bool writeBuiltIn(const Velquin::Value& value, const Context& context, bool declare,",
            "                  tagEnumModelDesignerStatus& result) {",
            "    const bool array = value.getArrayType() == 1;",
            "    switch (static_cast<unsigned int>(value.getDataType())) {"]
    for row in rows["builtin"]:
        if row["writer"] == "pending":
            continue
        out += ["    case %d:" % row["id"],
                "        result = array ? writeArrayElement(value.get%sArray(), context, \"%s\", declare, &UaTypesEncoder::%s)"
                % (row["getter"], row["element"], row["writer"]),
                "                       : writeScalarElement(value.get%s(), context, \"%s\", declare, &UaTypesEncoder::%s);"
                % (row["getter"], row["element"], row["writer"]),
                "        return true;"]
    for row in rows["structure"]:
        if row["writer"] == "pending":
            continue
        args = (row["element"], row["typeid"], row["writer"])
        if "." in row["getter"]:
            holder, getter = row["getter"].split(".")
            read = "&Velquin::%s::%s" % (holder, getter)
            out += ["    case %d:" % row["id"],
                    "        result = array ? writeHeldStructureArrayElement(value.get%sArray(), %s, context, \"%s\", %d, declare,"
                    % (holder, read, row["element"], row["typeid"]),
                    "                                                        &UaTypesEncoder::%s)" % row["writer"],
                    "                       : writeHeldStructureElement(value.get%s(), %s, context, \"%s\", %d, declare,"
                    % (holder, read, row["element"], row["typeid"]),
                    "                                                   &UaTypesEncoder::%s);" % row["writer"],
                    "        return true;"]
            continue
        out += ["    case %d:" % row["id"],
                "        result = array ? writeStructureArrayElement(value.get%sArray(), context, \"%s\", %d, declare, &UaTypesEncoder::%s)"
                % ((row["getter"],) + args),
                "                       : writeStructureElement(value.get%s(), context, \"%s\", %d, declare, &UaTypesEncoder::%s);"
                % ((row["getter"],) + args),
                "        return true;"]
    for row in rows["variantarray"]:
        out += ["    case %d:" % row["id"],
                "        if (!array) return false;",
                "        result = startElement(context, \"%s\", declare);" % row["element"],
                "        if (result == ModelDesignerStatus_Good)",
                "            result = UaTypesEncoder::encodeListOfVariantContent(value.getValueArray(), context);",
                "        if (result == ModelDesignerStatus_Good) result = endElement(context);",
                "        return true;"]
    out += ["    default:", "        return false;", "    }", "}", ""]
    kinds = {"scalar": 0, "array": 1, "matrix": 2}
    out.append("const SkipRow cSkipRows[] = {")
    for row in rows["skip"]:
        data_type = "cAnyDataType" if row["id"] == "*" else row["id"]
        out.append("    {%d, %s, cTraceLevel%s, %s}," % (kinds[row["kind"]], data_type, row["level"],
                                                      cpp_string(row["text"])))
    out += ["};", "const size_t cSkipRowCount = sizeof(cSkipRows) / sizeof(cSkipRows[0]);", "",
            "}  // namespace UaTypesEncoderShared", "",
            "}  // namespace NodeSet2Export", "}  // namespace Server", "}  // namespace Velquin", ""]
    return "\n".join(out)


def generate():
    rows = read_table(TABLE)
    return {"nodeset2/UaTypesEncoderGenerated.h": header(rows),
            "nodeset2/UaTypesEncoderGenerated.cpp": source(rows)}


if __name__ == "__main__":
    sys.exit(run("gen_uatypesencoder", ROOT, generate, sys.argv, (TableError, OSError, ValueError)))
