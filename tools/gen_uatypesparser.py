#!/usr/bin/env python3
"""Writes the value readers of the NodeSet2 import from data/nodeset2/valuetypes.txt:
nodeset2/UaTypesParserGenerated.h and nodeset2/UaTypesParserGenerated.cpp.
The table is checked against the families the readers must hold and against
the export's writers (data/nodeset2/writers.txt): every type the export writes
as text is read as text, and an enumeration both sides know has the same
symbols and values on both.
--check compares instead of writing (exit 1 when they differ)."""
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_output import run  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "data", "nodeset2", "valuetypes.txt")
WRITERS = os.path.join(ROOT, "data", "nodeset2", "writers.txt")
SOURCE_NAME = "UaTypesParserGenerated"
# The families as the import defines them: 35 text-valued types, 17
# enumerations, 9 structured built-ins, and 22 lists (13 built-in item lists,
# DateTime, Guid, ExpandedNodeId, LocalizedText, and the lists of NodeId,
# StatusCode, XmlElement, TimeZoneDataType and QualifiedName).
EXPECTED = {"text": 35, "enumeration": 17, "structured": 9, "list": 22}
DECODERS = {"decodeBoolean", "decodeSByte", "decodeByte", "decodeInt16", "decodeUInt16", "decodeInt32",
            "decodeUInt32", "decodeInt64", "decodeUInt64", "decodeFloat", "decodeDouble", "decodeDateTime"}
ENTRY_CHECKS = {
    "-": None,
    "emptyText": "if (out != nullptr && out->getTextId() != 0) return ModelDesignerStatus_BadInvalidArgument;",
    "localServer": "if (out != nullptr && out->m_serverIndex != 0) return ModelDesignerStatus_BadInvalidArgument;",
    "noDimensions": "if (out != nullptr && out->getCount() != 0) return ModelDesignerStatus_BadInvalidArgument;",
    "resetGood": "if (out != nullptr) *out = static_cast<tagEnumStatusCode>(0);",
}


class TableError(Exception):
    pass


def read_table(path):
    rows = {"text": [], "enumeration": [], "structured": []}
    names = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = shlex.split(line)
            kind = fields[0]
            where = "%s:%d" % (os.path.basename(path), number)
            if kind not in rows:
                raise TableError("%s: unknown row kind %r" % (where, kind))
            if len(fields) < 2 or not re.match(r"^[A-Z][A-Za-z0-9]*$", fields[1]):
                raise TableError("%s: a type name is needed" % where)
            if fields[1] in names:
                raise TableError("%s: %s is given twice" % (where, fields[1]))
            names.add(fields[1])
            if kind == "text":
                if len(fields) != 5 or fields[4] not in ("yes", "no"):
                    raise TableError('%s: text <Type> "<C++ type>" <decoder|string|bytestring> <yes|no>' % where)
                content = fields[3]
                if content not in DECODERS and content not in ("string", "bytestring"):
                    raise TableError("%s: unknown content %r" % (where, content))
                if content == "string" and fields[2] != "char*":
                    raise TableError("%s: a string is read into char*" % where)
                if content == "bytestring" and fields[2] != "ByteStringStruct":
                    raise TableError("%s: a byte string is read into ByteStringStruct" % where)
                rows[kind].append({"type": fields[1], "ctype": fields[2], "content": content,
                                   "list": fields[4] == "yes"})
            elif kind == "enumeration":
                if len(fields) < 4:
                    raise TableError('%s: enumeration <Name> "<C++ type>" <Symbol>_<value>...' % where)
                texts = []
                for text in fields[3:]:
                    m = re.match(r"^([A-Za-z][A-Za-z0-9]*)_(\d+)$", text)
                    if not m:
                        raise TableError("%s: %r is no <Symbol>_<value>" % (where, text))
                    if any(t[0] == m.group(1) or t[1] == int(m.group(2)) for t in texts):
                        raise TableError("%s: %r repeats a symbol or value" % (where, text))
                    texts.append((m.group(1), int(m.group(2))))
                rows[kind].append({"type": fields[1], "ctype": fields[2], "texts": texts})
            else:
                if len(fields) != 6 or fields[4] not in ENTRY_CHECKS or fields[5] not in ("yes", "no"):
                    raise TableError('%s: structured <Type> "<C++ record>" <clear|-> <entry|-> <yes|no>' % where)
                if fields[3] != "-" and not re.match(r"^Qx[A-Za-z]+Clear$", fields[3]):
                    raise TableError("%s: %r is no Qx<Type>Clear" % (where, fields[3]))
                rows[kind].append({"type": fields[1], "ctype": fields[2], "clear": fields[3], "entry": fields[4],
                                   "list": fields[5] == "yes"})
    counts = {"text": len(rows["text"]), "enumeration": len(rows["enumeration"]),
              "structured": len(rows["structured"]),
              "list": sum(1 for r in rows["text"] + rows["structured"] if r["list"])}
    for family, expected in EXPECTED.items():
        if counts[family] != expected:
            raise TableError("%s: %d %s rows, the import has %d" % (os.path.basename(path), counts[family], family,
                                                                  expected))
    return rows


def check_against_writers(rows, path):
    """Text types and enumerations must agree with what the export writes."""
    written_text = set()
    written_enums = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = shlex.split(line)
            if fields[0] == "scalar":
                written_text.add(fields[1])
            elif fields[0] == "enumeration":
                written_enums[fields[1]] = sorted((s.split("=")[0], int(s.split("=")[1])) for s in fields[4:])
    read_text = {r["type"] for r in rows["text"]}
    if read_text != written_text:
        raise TableError("text types differ from the export's: read only %s, written only %s"
                         % (sorted(read_text - written_text), sorted(written_text - read_text)))
    for row in rows["enumeration"]:
        if row["type"] in written_enums and sorted(row["texts"]) != written_enums[row["type"]]:
            raise TableError("enumeration %s differs from the export's" % row["type"])


def element_type(row):
    return row["ctype"]


def declarations(rows):
    out = []
    for row in rows["text"] + rows["enumeration"] + rows["structured"]:
        t, c = row["type"], element_type(row)
        out += ["Status parse%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out);" % (t, c),
                "Status parse%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out);" % (t, c)]
        if row.get("list"):
            out += ["Status parseListOf%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s** array,"
                    % (t, c),
                    "                       unsigned int* count);",
                    "Status parseListOf%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s** array,"
                    % (t, c),
                    "                   unsigned int* count);"]
    return out


def header(rows):
    out = ["// Generated by tools/gen_uatypesparser.py from data/nodeset2/valuetypes.txt; do not edit.",
           "#ifndef NODESET2_UATYPESPARSERGENERATED_H_",
           "#define NODESET2_UATYPESPARSERGENERATED_H_",
           "",
           "#include <libxml/xmlreader.h>",
           "",
           "#include \"ModelCompiler/MCErrorReport.h\"",
           "#include \"core/types/bytestringstruct.h\"",
           "#include \"core/types/datetimestruct.h\"",
           "#include \"core/types/guidstruct.h\"",
           "#include \"core/types/localizedtextstruct.h\"",
           "#include \"core/types/nodeidstruct.h\"",
           "#include \"core/types/numericrangestruct.h\"",
           "#include \"core/types/qualifiednamestruct.h\"",
           "#include \"core/types/timezonestruct.h\"",
           "#include \"nodeset2/UaNodeSet2Decoder.h\"",
           "#include \"utils/qx_enumeration_tables.h\"",
           "",
           "namespace ModelDesigner {",
           "namespace NodeSet2Import {",
           "namespace UaTypesParser {",
           "",
           "typedef tagEnumModelDesignerStatus Status;",
           ""]
    out += declarations(rows)
    out += ["", "}  // namespace UaTypesParser", "}  // namespace NodeSet2Import", "}  // namespace ModelDesigner",
            "", "#endif", ""]
    return "\n".join(out)


def release_of(row):
    """The function that empties one list element, or nullptr."""
    if row.get("content") == "string":
        return "&releaseString"
    if row.get("content") == "bytestring":
        return "&clearByteString"
    if row.get("clear", "-") != "-":
        return "&clear%s" % row["type"]
    return "nullptr"


def list_members(row):
    t, c = row["type"], element_type(row)
    release = release_of(row)
    return ["Status parseListOf%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s** array," % (t, c),
            "                       unsigned int* count) {",
            "    return readListBody<%s>(reader, \"%s\", namespaceMap, array, count, &parse%sType, %s);"
            % (c, t, t, release),
            "}",
            "",
            "Status parseListOf%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s** array," % (t, c),
            "                   unsigned int* count) {",
            "    return readListElement<%s>(reader, \"ListOf%s\", \"%s\", namespaceMap, array, count, &parse%sType, %s);"
            % (c, t, t, t, release),
            "}",
            ""]


def source(rows):
    out = ["// Generated by tools/gen_uatypesparser.py from data/nodeset2/valuetypes.txt; do not edit.",
           "#include \"nodeset2/UaTypesParserGenerated.h\"",
           "",
           "#include \"capi/QxFields.h\"",
           "#include \"capi/QxValueTypesApi.h\"",
           "#include \"nodeset2/UaTypesParserShared.h\"",
           "",
           "namespace ModelDesigner {",
           "namespace NodeSet2Import {",
           "namespace UaTypesParser {",
           "",
           "using namespace UaTypesParserShared;",
           "",
           "namespace {",
           "",
           "void releaseString(char** text) {",
           "    QxFreeMemory(*text);",
           "    *text = nullptr;",
           "}",
           "",
           "void clearByteString(ByteStringStruct* bytes) { QxByteStringClear(bytes); }",
           ""]
    for row in rows["structured"]:
        if row["clear"] != "-":
            out.append("void clear%s(%s* out) { %s(out); }" % (row["type"], row["ctype"], row["clear"]))
    out.append("")
    for row in rows["enumeration"]:
        out.append("const EnumerationText c%sTexts[] = {%s};" % (
            row["type"], ", ".join('{"%s_%d", %d}' % (s, v, v) for s, v in row["texts"])))
    out += ["", "}  // namespace", ""]
    for row in rows["text"]:
        t, c = row["type"], row["ctype"]
        if row["content"] == "string":
            body = "    (void)namespaceMap;\n    return readString(reader, out);"
            element = "    (void)namespaceMap;\n    return readStringElement(reader, \"%s\", out);" % t
        else:
            if row["content"] == "bytestring":
                body = "    (void)namespaceMap;\n    return readByteString(reader, out);"
            else:
                body = "    (void)namespaceMap;\n    return readText<%s>(reader, out, &UaTypesDecoder::%s);" % (
                    c, row["content"])
            element = "    return readScalarElement<%s>(reader, \"%s\", namespaceMap, out, &parse%sType);" % (c, t, t)
        out += ["Status parse%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c),
                body, "}", "",
                "Status parse%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c),
                element, "}", ""]
        if row["list"]:
            out += list_members(row)
    for row in rows["enumeration"]:
        t, c = row["type"], row["ctype"]
        out += ["Status parse%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c),
                "    (void)namespaceMap;",
                "    return readEnumeration(reader, out, c%sTexts, sizeof(c%sTexts) / sizeof(c%sTexts[0]));"
                % (t, t, t),
                "}", "",
                "Status parse%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c),
                "    return readScalarElement<%s>(reader, \"%s\", namespaceMap, out, &parse%sType);" % (c, t, t),
                "}", ""]
    for row in rows["structured"]:
        t, c = row["type"], row["ctype"]
        clear = "&clear%s" % t if row["clear"] != "-" else "nullptr"
        out.append("Status parse%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c))
        if ENTRY_CHECKS[row["entry"]]:
            out.append("    " + ENTRY_CHECKS[row["entry"]])
        out += ["    return readElement<%s>(reader, \"%s\", namespaceMap, out, &parse%sType, %s);" % (c, t, t, clear),
                "}", ""]
        if row["list"]:
            out += list_members(row)
    out += ["}  // namespace UaTypesParser", "}  // namespace NodeSet2Import", "}  // namespace ModelDesigner", ""]
    return "\n".join(out)


def generate():
    rows = read_table(TABLE)
    check_against_writers(rows, WRITERS)
    return {"nodeset2/%s.h" % SOURCE_NAME: header(rows), "nodeset2/%s.cpp" % SOURCE_NAME: source(rows)}


if __name__ == "__main__":
    sys.exit(run("gen_uatypesparser", ROOT, generate, sys.argv, (TableError, OSError, ValueError)))
