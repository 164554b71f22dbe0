#!/usr/bin/env python3
"""Writes the value readers of the NodeSet2 import from data/nodeset2/valuetypes.txt
and data/nodeset2/structures.txt (structure readers and the ExtensionObject
body dispatch; names, ids and field order checked against data/types/types.txt):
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
STRUCTURES = os.path.join(ROOT, "data", "nodeset2", "structures.txt")
TYPES = os.path.join(ROOT, "data", "types", "types.txt")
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
                if fields[3] != "-" and not re.match(r"^Qx[A-Za-z]+Clear$", fields[3]):  # valuetypes rows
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


# Lists whose item reader is written by hand (nodeset2/UaFilterParser.cpp).
HAND_WRITTEN_LISTS = {"ContentFilterElement"}
FIELD_TEXT_KINDS = {"Boolean": "decodeBoolean", "Byte": "decodeByte", "UInt16": "decodeUInt16",
                    "Int32": "decodeInt32", "UInt32": "decodeUInt32", "Int64": "decodeInt64",
                    "Double": "decodeDouble", "DateTime": "decodeDateTime"}
FIELD_CONTENT_KINDS = {"NodeId", "ExpandedNodeId", "QualifiedName", "LocalizedText", "StatusCode", "NumericRange",
                       "Variant"}


def read_types(path):
    """The structures of the types file: name -> (type id, XML encoding id, field names in order)."""
    types = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("type "):
                parts = line.split()
                current = parts[2]
                types[current] = (int(parts[3]), int(parts[5]), [])
            elif line.startswith("enum ") or not line.strip() or line.startswith("#"):
                current = None
            elif current is not None and line.startswith("  "):
                types[current][2].append(line.split()[0])
    return types


def read_structures(path, value_rows, types):
    rows = {"structure": [], "body": []}
    structured = {r["type"]: r for r in value_rows["structured"]}
    enumerations = {r["type"]: r["ctype"] for r in value_rows["enumeration"]}
    structure_names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("structure "):
                structure_names.add(line.split()[1])
    lists = {r["type"] for r in value_rows["text"] + value_rows["structured"] if r["list"]}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = shlex.split(line)
            where = "%s:%d" % (os.path.basename(path), number)
            kind = fields[0]
            if kind not in rows or len(fields) < 8 or fields[7] not in ("merge", "plain"):
                raise TableError('%s: structure|body <Name> "<record>" <clear> <type id> <XML id> <setter> '
                                 '<merge|plain> ...' % where)
            name = fields[1]
            row = {"type": name, "ctype": fields[2], "clear": fields[3], "id": int(fields[4]),
                   "xmlid": int(fields[5]), "setter": fields[6], "merge": fields[7] == "merge", "fields": []}
            if name not in types:
                raise TableError("%s: %s is no structure of the types file" % (where, name))
            type_id, xml_id, field_names = types[name]
            if (row["id"], row["xmlid"]) != (type_id, xml_id):
                raise TableError("%s: %s is type %d with XML encoding %d in the types file"
                                 % (where, name, type_id, xml_id))
            if kind == "body":
                if name not in structured or len(fields) != 8:
                    raise TableError("%s: a body row names a structured row of valuetypes.txt" % where)
            else:
                for item in fields[8:]:
                    parts = item.split(":")
                    if len(parts) not in (3, 4):
                        raise TableError("%s: field %r is no <Element>:<Kind>:<member>[:<count>]" % (where, item))
                    element, field_kind, member = parts[:3]
                    if field_kind.startswith("ListOf"):
                        if (field_kind[6:] not in lists and field_kind[6:] not in structure_names and
                                field_kind[6:] not in HAND_WRITTEN_LISTS) or len(parts) != 4:
                            raise TableError("%s: %s needs a list row and a count member" % (where, item))
                    elif field_kind not in ("String", "ByteString") and field_kind not in FIELD_TEXT_KINDS and \
                            field_kind not in FIELD_CONTENT_KINDS and field_kind not in enumerations and \
                            field_kind not in structure_names:
                        raise TableError("%s: unknown field kind %r" % (where, field_kind))
                    row["fields"].append({"element": element, "kind": field_kind, "member": member,
                                          "count": parts[3] if len(parts) == 4 else None,
                                          "enum": enumerations.get(field_kind)})
                names = [f["element"] for f in row["fields"]]
                if names != field_names:
                    raise TableError("%s: the fields of %s are %s in the types file" % (where, name,
                                                                                      " ".join(field_names)))
            rows[kind].append(row)
    return rows


def structure_declarations(rows):
    out = []
    for row in rows["structure"]:
        t, c = row["type"], row["ctype"]
        out += ["Status parse%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out);" % (t, c),
                "Status parse%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out);" % (t, c),
                "Status parseListOf%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s** array,"
                % (t, c),
                "                       unsigned int* count);",
                "Status parseListOf%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s** array," % (t, c),
                "                   unsigned int* count);"]
    out += ["",
            "// The ExtensionObject bodies known by their XML encoding id (namespace 0).",
            "struct StructureBody {",
            "    unsigned int xmlEncodingId;",
            "    unsigned short dataTypeId;",
            "    // The structure element inside Body into value (a scalar); the reader ends on its end.",
            "    Status (*readScalar)(xmlTextReaderPtr, const NamespaceMap&, ValueStruct*);",
            "    /* The reader inside the first item's Body: that item and every further",
            "     * ExtensionObject item of the same id into value (an array). */",
            "    Status (*readList)(xmlTextReaderPtr, const NamespaceMap&, ValueStruct*);",
            "};",
            "// Null for an id without a body reader.",
            "const StructureBody* findStructureBody(unsigned int xmlEncodingId);"]
    return out


DECODED_TYPE = {"Boolean": "bool", "Byte": "unsigned char", "UInt16": "unsigned short", "Int32": "int",
                "UInt32": "unsigned int", "Int64": "long long", "Double": "double", "DateTime": "DateTimeStruct"}


def field_code(field):
    """Text and enumerations are read into a local of the reader's type and stored in the member's."""
    e, k, m = field["element"], field["kind"], field["member"]
    if k == "String":
        return "readStringField(reader, \"%s\", &out->%s)" % (e, m)
    if k in FIELD_TEXT_KINDS:
        return ("readTextField(reader, \"%s\", [&](const char* text) {\n"
                "            return storeAs<%s>(&out->%s, [&](%s* v) { return UaTypesDecoder::%s(text, v); });\n"
                "        })" % (e, DECODED_TYPE[k], m, DECODED_TYPE[k], FIELD_TEXT_KINDS[k]))
    if field["enum"] is not None:
        return ("readField(reader, \"%s\", [&](xmlTextReaderPtr r) {\n"
                "            return storeAs<%s>(&out->%s, [&](%s* v) { return parse%sType(r, namespaceMap, v); });\n"
                "        })" % (e, field["enum"], m, field["enum"], k))
    if k in FIELD_CONTENT_KINDS or k == "ByteString" or not k.startswith("ListOf"):
        return ("readField(reader, \"%s\", [&](xmlTextReaderPtr r) { return parse%sType(r, namespaceMap, &out->%s); })"
                % (e, k, m))
    return ("readField(reader, \"%s\", [&](xmlTextReaderPtr r) {\n"
            "            return parse%sType(r, namespaceMap, &out->%s, &out->%s);\n        })"
            % (e, k, m, field["count"]))


def clear_call(row, pointer):
    """The record's clear: a Qx<Type>Clear function, or its own clear() (written .clear)."""
    if row["clear"] != ".clear":
        return "%s(%s)" % (row["clear"], pointer)
    return pointer[1:] + ".clear()" if pointer.startswith("&") else pointer + "->clear()"


def store_scalar(row, flag):
    """value->set<setter>(record); a <Holder>.<setter> puts the record into a holder first."""
    if "." in row["setter"]:
        holder, setter = row["setter"].split(".")
        return ["    %sStruct holder;" % holder,
                "    if (status == Good && QxStatusIsBad(holder.%s(record))) status = BadOutOfMemory;" % setter,
                "    if (status == Good && QxStatusIsBad(value->set%s(holder))) status = BadOutOfMemory;" % holder]
    return ["    if (status == Good && QxStatusIsBad(value->set%s(record%s))) status = BadOutOfMemory;"
            % (row["setter"], flag)]


def store_list(row, flag):
    if "." in row["setter"]:
        holder, setter = row["setter"].split(".")
        return ["    std::vector<%sStruct> holders(status == Good ? count : 0);" % holder,
                "    for (unsigned int i = 0; i < holders.size() && status == Good; ++i) {",
                "        if (QxStatusIsBad(holders[i].%s(items[i]))) status = BadOutOfMemory;" % setter,
                "    }",
                "    if (status == Good && QxStatusIsBad(value->set%sArray(holders.data(), static_cast<int>(count)))) {"
                % holder,
                "        status = BadOutOfMemory;",
                "    }"]
    return ["    if (status == Good && QxStatusIsBad(value->set%sArray(items, static_cast<int>(count)%s))) {"
            % (row["setter"], flag),
            "        status = BadOutOfMemory;",
            "    }"]


def dispatched(rows):
    """The rows an ExtensionObject body reaches (a setter other than -)."""
    return [r for r in rows["structure"] + rows["body"] if r["setter"] != "-"]


def structure_source(rows):
    out = []
    for row in rows["structure"] + rows["body"]:
        out.append("void clear%sRecord(%s* out) { %s; }" % (row["type"], row["ctype"], clear_call(row, "out")))
    out.append("")
    for row in dispatched(rows):
        t, c = row["type"], row["ctype"]
        flag = ", false" if row["merge"] else ""
        out += ["Status scalar%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value) {" % t,
                "    %s record;" % c,
                "    Status status = parse%s(reader, namespaceMap, &record);" % t]
        out += store_scalar(row, flag)
        out += ["    %s;" % clear_call(row, "&record"),
                "    return status;",
                "}",
                "",
                "Status list%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, ValueStruct* value) {" % t,
                "    %s* items = nullptr;" % c,
                "    unsigned int count = 0;",
                "    Status status = readExtensionItems<%s>(reader, namespaceMap, %d, &parse%s, &clear%sRecord, &items, &count);"
                % (c, row["xmlid"], t, t)]
        out += store_list(row, flag)
        out += ["    releaseList<%s>(&items, &count, &clear%sRecord);" % (c, t),
                "    return status;",
                "}",
                ""]
    out.append("}  // namespace")
    out.append("")
    for row in rows["structure"]:
        t, c = row["type"], row["ctype"]
        out += ["Status parse%sType(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c),
                "    if (reader == nullptr || out == nullptr) return BadInvalidArgument;",
                "    (void)namespaceMap;  // not every structure has a field that maps namespaces",
                "    Status status = Good;"]
        for field in row["fields"]:
            out.append("    if (status == Good) status = %s;" % field_code(field))
        out += ["    if (status != Good) %s;" % clear_call(row, "out"),
                "    return status;",
                "}",
                "",
                "Status parse%s(xmlTextReaderPtr reader, const NamespaceMap& namespaceMap, %s* out) {" % (t, c),
                "    return readElement<%s>(reader, \"%s\", namespaceMap, out, &parse%sType, &clear%sRecord);"
                % (c, t, t, t),
                "}",
                ""]
        out += list_members({"type": t, "ctype": c, "clear": "-", "content": None, "release": "&clear%sRecord" % t})
    out += ["const StructureBody* findStructureBody(unsigned int xmlEncodingId) {",
            "    static const StructureBody cBodies[] = {"]
    for row in sorted(dispatched(rows), key=lambda r: r["xmlid"]):
        out.append("        {%d, %d, &scalar%s, &list%s}," % (row["xmlid"], row["id"], row["type"], row["type"]))
    out += ["    };",
            "    for (const StructureBody& body : cBodies) {",
            "        if (body.xmlEncodingId == xmlEncodingId) return &body;",
            "    }",
            "    return nullptr;",
            "}",
            ""]
    return out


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


def record_include(ctype):
    """The header of core/types/ that defines the record."""
    folder = os.path.join(ROOT, "core", "types")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".h"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                if re.search(r"^class OSTRIK_EXPORT %s\b" % re.escape(ctype), f.read(), re.M):
                    return "core/types/" + name
    raise TableError("no header of core/types/ defines %s" % ctype)


def header(rows, structures):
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
           "#include \"core/types/valuestruct.h\""]
    out += sorted({"#include \"%s\"" % record_include(r["ctype"]) for r in structures["structure"]})
    out += ["#include \"nodeset2/UaNodeSet2Decoder.h\"",
           "#include \"utils/qx_enumeration_tables.h\"",
           "",
           "namespace ModelDesigner {",
           "namespace NodeSet2Import {",
           "namespace UaTypesParser {",
           "",
           "typedef tagEnumModelDesignerStatus Status;",
           ""]
    out += declarations(rows)
    out += [""] + structure_declarations(structures)
    out += ["", "}  // namespace UaTypesParser", "}  // namespace NodeSet2Import", "}  // namespace ModelDesigner",
            "", "#endif", ""]
    return "\n".join(out)


def release_of(row):
    """The function that empties one list element, or nullptr."""
    if row.get("release"):
        return row["release"]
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


def source(rows, structures):
    out = ["// Generated by tools/gen_uatypesparser.py from data/nodeset2/valuetypes.txt; do not edit.",
           "#include \"nodeset2/UaTypesParserGenerated.h\"",
           "",
           "#include <vector>",
           "",
           "#include \"capi/QxFields.h\"",
           "#include \"capi/QxRecords.h\"",
           "#include \"capi/QxValueTypesApi.h\"",
           "#include \"core/types/useridentitytokenstruct.h\"",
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
    out += ["namespace {", ""] + structure_source(structures)
    out += ["}  // namespace UaTypesParser", "}  // namespace NodeSet2Import", "}  // namespace ModelDesigner", ""]
    return "\n".join(out)


def generate():
    rows = read_table(TABLE)
    check_against_writers(rows, WRITERS)
    structures = read_structures(STRUCTURES, rows, read_types(TYPES))
    return {"nodeset2/%s.h" % SOURCE_NAME: header(rows, structures),
            "nodeset2/%s.cpp" % SOURCE_NAME: source(rows, structures)}


if __name__ == "__main__":
    sys.exit(run("gen_uatypesparser", ROOT, generate, sys.argv, (TableError, OSError, ValueError)))
