"""The NodeSet2 import's flat functions: a table-driven family of the flat interface.

Input:  data/capi/nodeset2import.tsv  (one reviewed row per function: name, field, out type, null answer)
Output: nodeset2/MCXmlParserContextAccessors.h, nodeset2/MCXmlParserContextAccessors.gen.cpp
        (the C++ declarations over the parsed records and the accessors' code)

Imported by tools/gen_capi.py, which writes the C header ostrikua/nodeset2import.h and the
export list capi/exports/nodeset2import.txt from the same rows. The driver rows (out type
"driver") are declared here and written by hand in nodeset2/MCNodeSet2Import.cpp.
"""
import os
import re

from capi_tables import DataError, read_table

FAMILY = "nodeset2import"
HEADER = os.path.join("nodeset2", "MCXmlParserContextAccessors.h")
CODE = os.path.join("nodeset2", "MCXmlParserContextAccessors.gen.cpp")

NAME = re.compile(r"^MC(XmlParserContext|ReferenceStruct|NodeSet2Import)[A-Za-z0-9]+$")
FIELD = re.compile(r"^[a-z][A-Za-z]*$")
# The records the accessors read: the prefix of a function name and the record's C++ class.
RECORDS = {"MCXmlParserContext": "XmlParserContext", "MCReferenceStruct": "ReferenceStruct"}
# Each record class's kind in the set of live records (nodeset2/LiveRecords.h).
KINDS = {"XmlParserContext": "RecordKind::Node", "ReferenceStruct": "RecordKind::Reference"}
# The one check every accessor makes of the pointer it is given, before it touches it.
CHECK = "liveRecord"
# Handle out types: the core record a handle points at, and its C name.
HANDLES = {"NodeId": "QxNodeId", "QualifiedName": "QxQualifiedName", "LocalizedText": "QxLocalizedText",
           "ExpandedNodeId": "QxExpandedNodeId", "Value": "QxValue"}
# Copied scalars: out type, the C++ out type and the C out type.
SCALARS = {"uint32": ("unsigned int", "uint32_t"), "uint8": ("unsigned char", "uint8_t"),
           "double": ("double", "double"), "flag": ("unsigned char", "uint8_t"),
           "bits": ("unsigned int", "uint32_t")}
SPECIAL = {"nodeclass", "references", "dimensions", "driver"}
NULLS = {"null", "BadInternalError", "BadInvalidArgument"}
# The driver's signatures: (C++ result, C++ parameters, C result, C parameters, text).
DRIVER = {
    "MCNodeSet2ImportInitialize": ("void", "void", "void", "void",
                                   "Checks the XML reader library's version and initialises it once for the process."),
    "MCNodeSet2ImportUninitialize": ("void", "void", "void", "void",
                                     "Pairs MCNodeSet2ImportInitialize; the library's global state is kept."),
    "MCNodeSet2ImportLoadNodeSetXmlFile": (
        "tagEnumModelDesignerStatus",
        "const char* fileName, tagEnumApiObjectCreation apiObjectCreation, ByteStringStruct** extensions, "
        "unsigned int* extensionCount, ByteStringStruct** models, unsigned int* modelCount, char** version, "
        "DateTimeStruct* lastModified",
        "uint32_t",
        "const char* fileName, uint32_t apiObjectCreation, QxByteString** extensions, uint32_t* extensionCount, "
        "QxByteString** models, uint32_t* modelCount, char** version, QxDateTime* lastModified",
        "Imports the file as one transaction; every output is optional and empty after a failure. Answers a "
        "model designer status value (0 Good)."),
}


def _row(number, cells, path):
    name, field, out, null = cells
    where = "%s:%d" % (path, number)
    if not NAME.match(name):
        raise DataError("%s: bad name %r" % (where, name))
    if out not in SPECIAL and out not in SCALARS and not (out.startswith("handle ") and out[7:] in HANDLES):
        raise DataError("%s: unknown out type %r" % (where, out))
    if null not in NULLS:
        raise DataError("%s: unknown null answer %r" % (where, null))
    if out == "driver":
        if name not in DRIVER or field != "-":
            raise DataError("%s: %s is no driver function" % (where, name))
        cpp_result, cpp_params, result, params, doc = DRIVER[name]
        return {"name": name, "shape": "plain", "entry": "-", "null": null, "core": "hand-written driver",
                "result": result, "params": params, "cpp_result": cpp_result, "cpp_params": cpp_params,
                "doc": doc, "out": out, "field": field, "record": None}
    prefix = next((p for p in RECORDS if name.startswith(p)), None)
    if prefix is None or not FIELD.match(field):
        raise DataError("%s: no record or bad field %r" % (where, field))
    is_handle = out.startswith("handle ")
    if is_handle != (null == "null") or (not is_handle and null != "BadInternalError"):
        raise DataError("%s: a handle answers null, every other accessor BadInternalError" % where)
    record = RECORDS[prefix]
    if record not in KINDS:
        raise DataError("%s: %s has no kind in the set of live records" % (where, record))
    if is_handle:
        core = out[7:]
        cpp_result, result = "%sStruct*" % core, "%s*" % HANDLES[core]
        cpp_params, params = "const void* record", "const void* record"
        doc = ("The record's %s, a pointer into the record; null for a null record or any pointer that is no "
               "live record of this kind." % field)
    else:
        cpp_result, result = "tagEnumModelDesignerStatus", "uint32_t"
        if out in SCALARS:
            cpp_out, c_out = SCALARS[out]
            cpp_params = "const void* record, %s* %s" % (cpp_out, field)
            params = "const void* record, %s* %s" % (c_out, field)
            doc = "Copies the record's %s." % field
        elif out == "nodeclass":
            cpp_params, params = "const void* record, unsigned int* nodeClass", "const void* record, uint32_t* nodeClass"
            doc = ("The OPC UA NodeClass of the record's node element (1 Object ... 128 View); a record of "
                   "another kind gives 0 and BadInternalError.")
        elif out == "references":
            cpp_params = "const void* record, unsigned int* count, ReferenceStruct*** handles"
            params = "const void* record, uint32_t* count, void*** handles"
            doc = ("A new array (QxFreeMemory) of the record's references in document order and their count; "
                   "no memory: count 0 and BadOutOfMemory.")
        else:
            cpp_params = "const void* record, unsigned int* count, unsigned int** dimensions"
            params = "const void* record, uint32_t* count, uint32_t** dimensions"
            doc = "The record's array dimensions: the count and a pointer to the record's own array."
        doc += (" A null out-pointer, a null record or any pointer that is no live record of this kind: "
                "BadInternalError. Answers a model designer status value.")
    return {"name": name, "shape": "untraced accessor", "entry": "-", "null": null, "core": record,
            "result": result, "params": params, "cpp_result": cpp_result, "cpp_params": cpp_params,
            "doc": doc, "out": out, "field": field, "record": record}


def read_rows(path):
    rows, seen = [], set()
    for number, cells in read_table(path, 4):
        row = _row(number, cells, path)
        if row["name"] in seen:
            raise DataError("%s:%d: %s twice" % (path, number, row["name"]))
        seen.add(row["name"])
        rows.append(row)
    return rows


def render_header(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_nodeset2import.py) from",
           " * data/capi/nodeset2import.tsv: do not edit.",
           " *",
           " * The NodeSet2 import's flat functions over the core's records: the driver",
           " * and the accessors of a parsed node record (XmlParserContext) and a parsed",
           " * reference (ReferenceStruct). The accessors change nothing; a handle they",
           " * hand out points into the record and lives as long as the record stands on",
           " * the node. Each accessor first looks the pointer up in the set of live",
           " * records (nodeset2/LiveRecords.h) and reads nothing of one it does not find",
           " * there: a freed record, another object or a record of the other kind gets",
           " * the accessor's null answer. */",
           "#ifndef NODESET2_MCXMLPARSERCONTEXTACCESSORS_H_", "#define NODESET2_MCXMLPARSERCONTEXTACCESSORS_H_", "",
           '#include "ModelCompiler/MCStatus.h"', '#include "api/enumnames.h"', '#include "ostrik_export.h"', "",
           "class ByteStringStruct;", "class DateTimeStruct;", "class ExpandedNodeIdStruct;",
           "class LocalizedTextStruct;", "class NodeIdStruct;", "class QualifiedNameStruct;", "class ValueStruct;",
           "namespace ModelDesigner {", "namespace NodeSet2Import {", "struct ReferenceStruct;",
           "}  // namespace NodeSet2Import", "}  // namespace ModelDesigner",
           "using ModelDesigner::NodeSet2Import::ReferenceStruct;", "", "OSTRIK_BEGIN_EXTERN_C"]
    for row in rows:
        out.append("OSTRIK_EXPORT %s %s(%s);" % (row["cpp_result"], row["name"], row["cpp_params"]))
    out += ["OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def _body(row):
    # Every accessor's first line: the caller's pointer through the one check; null from here on is
    # the table's null answer, whatever the pointer was.
    checked = ["    const %s* const checked = %s<%s>(record);" % (row["record"], CHECK, row["record"])]
    field, out = row["field"], row["out"]
    if out.startswith("handle "):
        return checked + ["    if (checked == nullptr) return nullptr;",
                          "    return const_cast<%s>(&checked->%s);" % (row["cpp_result"], field)]
    if out in SCALARS:
        cast = "static_cast<%s>" % SCALARS[out][0]
        return checked + [
            "    if (checked == nullptr || %s == nullptr) return ModelDesignerStatus_BadInternalError;" % field,
            "    *%s = %s(checked->%s);" % (field, cast, field),
            "    return ModelDesignerStatus_Good;"]
    if out == "nodeclass":
        return checked + ["    return nodeClassOf(checked, nodeClass);"]
    if out == "references":
        return checked + ["    return referenceHandlesOf(checked, count, handles);"]
    return checked + ["    if (checked == nullptr || count == nullptr || dimensions == nullptr)",
                      "        return ModelDesignerStatus_BadInternalError;",
                      "    *count = checked->%sCount;" % (field[:-1] if field.endswith("s") else field),
                      "    *dimensions = checked->%s;" % field,
                      "    return ModelDesignerStatus_Good;"]


def _check(rows):
    """The check, emitted once: the kinds of the records the rows read, then the one function."""
    records = []
    for row in rows:
        if row["record"] is not None and row["record"] not in records:
            records.append(row["record"])
    out = ["namespace {", "",
           "using ModelDesigner::NodeSet2Import::RecordKind;", "",
           "template <typename Record>", "struct KindOf;"]
    for record in records:
        out.append("template <>")
        out.append("struct KindOf<%s> {" % record)
        out.append("    static constexpr RecordKind value = %s;" % KINDS[record])
        out.append("};")
    out += ["",
            "/* The one door of every accessor below: the pointer the application hands",
            " * back is taken only when it is the address of a live record of the kind the",
            " * accessor reads, looked up by address in the set of live records without",
            " * reading it. Null, a freed record, any other object and a record of the",
            " * other kind come out null, which each accessor answers with its null answer. */",
            "template <typename Record>",
            "const Record* %s(const void* record) {" % CHECK,
            "    if (!ModelDesigner::NodeSet2Import::isLiveRecord(record, KindOf<Record>::value)) return nullptr;",
            "    return static_cast<const Record*>(record);",
            "}", "",
            "}  // namespace", ""]
    return out


def render_code(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_nodeset2import.py) from",
           " * data/capi/nodeset2import.tsv: do not edit. */",
           '#include "nodeset2/MCXmlParserContextAccessors.h"', "",
           '#include "nodeset2/LiveRecords.h"', '#include "nodeset2/MCXmlParserContextCalls.h"', ""]
    out += _check(rows)
    for row in rows:
        if row["out"] == "driver":
            continue
        out.append("%s %s(%s) {" % (row["cpp_result"], row["name"], row["cpp_params"]))
        out += _body(row)
        out += ["}", ""]
    return "\n".join(out)


ENTRY = (read_rows, [(HEADER, render_header), (CODE, render_code)])
