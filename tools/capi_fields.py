"""The structure field accessors: a table-driven family of the flat interface.

Input:  data/capi/fields.tsv  (one row per field: type, field, family, kind, C type, member, operation)
Output: capi/QxFields.h, capi/QxFields.gen.cpp
        (the C++ declarations over the core's records, the lists of fields by kind
         that the tests walk, and the code, which forwards to capi/QxFieldCalls.h)

Imported by tools/gen_capi.py, which writes the C header ostrikua/fields.h and the
export list capi/exports/fields.txt from the same rows.
"""
import os
import re

from capi_tables import DataError, read_table

FIELDS = "fields"
FIELDS_HEADER = os.path.join("capi", "QxFields.h")
FIELDS_CODE = os.path.join("capi", "QxFields.gen.cpp")

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
FAMILIES = {"base", "locked", "record"}
KINDS = {"scalar", "scalarget", "string", "handle", "bytes", "texts", "codes", "nameandindex", "operand",
         "valuerank", "dimensions", "timezone"}
SCALAR_TYPES = {"uint8_t", "uint16_t", "uint32_t", "int16_t", "int32_t", "int64_t", "double"}
HANDLE_TYPE = re.compile(r"^Qx[A-Za-z]+\*?$")
TIMEZONE_FUNCTIONS = {"Clear", "Set", "Copy", "Compare"}
MEMBER = re.compile(r"^m_[A-Za-z]+$")

# The kinds each family may hold.
FAMILY_KINDS = {
    "base": KINDS - {"valuerank", "dimensions", "timezone"},
    "locked": {"scalar", "string", "valuerank", "dimensions"},
    "record": {"timezone"},
}


def _flat(number, cells, path):
    record_type, field, family, kind, ctype, member, operation = cells
    where = "%s:%d" % (path, number)
    if not NAME.match(record_type) or not NAME.match(field):
        raise DataError("%s: bad type or field %r %r" % (where, record_type, field))
    if family not in FAMILIES:
        raise DataError("%s: unknown family %r" % (where, family))
    if kind not in KINDS or kind not in FAMILY_KINDS[family]:
        raise DataError("%s: kind %r not of the %s family" % (where, kind, family))
    if kind in ("scalar", "scalarget") and ctype not in SCALAR_TYPES:
        raise DataError("%s: bad scalar type %r" % (where, ctype))
    if kind == "handle" and not HANDLE_TYPE.match(ctype):
        raise DataError("%s: bad handle type %r" % (where, ctype))
    if kind not in ("operand", "timezone") and not MEMBER.match(member):
        raise DataError("%s: bad member %r" % (where, member))
    if kind == "timezone" and field not in TIMEZONE_FUNCTIONS:
        raise DataError("%s: no record function %r" % (where, field))
    if kind == "string" and family == "base" and operation == "-":
        raise DataError("%s: a base string is set through the record's operation" % where)
    if kind == "scalar" and operation != "-" and (family != "base" or not NAME.match(operation)):
        raise DataError("%s: a scalar set through an operation is a base field" % where)
    if kind == "scalarget" and operation != "-":
        raise DataError("%s: a read-only scalar has no operation" % where)
    if kind == "handle" and operation not in ("-", "first"):
        raise DataError("%s: a handle's operation is - or first" % where)
    info = {"type": record_type, "field": field, "family": family, "kind": kind, "ctype": ctype,
            "member": member, "operation": operation, "entry": "-", "shape": "untraced accessor"}
    c = "Qx%s" % record_type
    prefix = "QxB" if family == "base" else "Qx"
    rows = []

    def add(name, null, core, result, params, access):
        rows.append(dict(info, name=name, null=null, core=core, result=result, params=params, access=access))

    lock = " under the struct lock" if family == "locked" else ""
    base_null = "BadInternalError"
    get, set_ = "%s%sGet%s" % (prefix, record_type, field), "%s%sSet%s" % (prefix, record_type, field)
    if kind in ("scalar", "scalarget"):
        add(get, base_null, "reads %s%s" % (member, lock), "QxStatusCode",
            "const %s* record, %s* value" % (c, ctype), "get")
        if kind == "scalar" and operation == "-":
            add(set_, base_null, "stores %s at its width%s" % (member, lock), "QxStatusCode",
                "%s* record, %s value" % (c, ctype), "set")
        elif kind == "scalar":
            add(set_, base_null, "%sStruct::%s%s, its status" % (record_type, operation, lock), "QxStatusCode",
                "%s* record, %s value" % (c, ctype), "set")
    elif kind == "string":
        add(get, base_null, "a new copy of %s (absent: an empty text)%s; no memory BadOutOfMemory" % (member, lock),
            "QxStatusCode", "const %s* record, char** text" % c, "get")
        how = "%sStruct::%s" % (record_type, operation) if operation != "-" else "a copy into %s" % member
        add(set_, base_null, "%s%s, its status (null text: absent)" % (how, lock), "QxStatusCode",
            "%s* record, const char* text" % c, "set")
    elif kind == "handle":
        result = ctype + "*"
        add("QxB%sGet%sHandle" % (record_type, field), "null",
            "the address of %s%s" % (member, ", the record itself" if operation == "first" else ""),
            result, "%s* record" % c, "handle")
    elif kind == "bytes":
        add(get, base_null, "%sStruct::get%s: a new copy and its length; absent: null, 0; its status"
            % (record_type, operation), "QxStatusCode", "const %s* record, uint32_t* length, uint8_t** bytes" % c,
            "get")
        add(set_, base_null, "%sStruct::set%s: a copy (null bytes: absent); its status" % (record_type, operation),
            "QxStatusCode", "%s* record, uint32_t length, const uint8_t* bytes" % c, "set")
    elif kind == "texts":
        add(get, base_null, "%sStruct::get%s: new copies; none: 0, null; its status" % (record_type, operation),
            "QxStatusCode", "const %s* record, uint32_t* count, char*** texts" % c, "get")
        add(set_, base_null, "%sStruct::set%s: copies replace the list; its status" % (record_type, operation),
            "QxStatusCode", "%s* record, uint32_t count, const char* const* texts" % c, "set")
    elif kind == "codes":
        add(get, base_null, "%sStruct::get%s: a new copy; none: 0, null; its status" % (record_type, operation),
            "QxStatusCode", "const %s* record, uint32_t* count, uint32_t** codes" % c, "get")
    elif kind == "nameandindex":
        add("QxB%sSet%s" % (record_type, field), base_null,
            "%sStruct::%s, then the index whatever the copy gave; the copy's status" % (record_type, operation),
            "QxStatusCode", "%s* record, const char* name, uint16_t namespaceIndex" % c, "set")
    elif kind == "operand":
        add("QxB%sSet%s" % (record_type, field),
            "BadInternalError written; a null operand BadInvalidArgument; a null status pointer: BadInternalError"
            " returned, nothing changed",
            "FilterOperandStruct::%s, its status written" % operation, "uint32_t",
            "%s* holder, const %s* operand, QxStatusCode* status" % (c, ctype), "operand")
        rows[-1]["shape"] = "out-status"
    elif kind == "valuerank":
        add(set_, "BadInvalidArgument", "ArgumentStruct::%s under the struct lock, its status" % operation,
            "QxStatusCode", "%s* record, %s valueRank" % (c, ctype), "set")
    elif kind == "dimensions":
        add(set_, "BadInvalidArgument", "ArgumentStruct::%s under the struct lock, its status" % operation,
            "QxStatusCode", "%s* record, uint32_t count, const uint32_t* dimensions" % c, "set")
    else:
        name = "Qx%s%s" % (record_type, field)
        if field == "Clear":
            add(name, "BadInvalidArgument", "offset 0, flag false", "QxStatusCode", "%s* record" % c, "clear")
        elif field == "Set":
            add(name, "BadInvalidArgument; the same record Good", "offset and flag copied", "QxStatusCode",
                "%s* target, const %s* source" % (c, c), "set")
        elif field == "Copy":
            add(name, "BadInvalidArgument; no memory BadOutOfMemory with null out",
                "a zero-filled block of the installed allocator, filled under the struct lock", "QxStatusCode",
                "const %s* source, %s** copy" % (c, c), "copy")
        else:
            add(name, "-1; the same record 0",
                "the second against the first under the struct lock: offset, then flag", "int32_t",
                "const %s* first, const %s* second" % (c, c), "compare")
    return rows


def read_fields(path):
    rows = []
    seen = set()
    for number, cells in read_table(path, 7):
        for row in _flat(number, cells, path):
            if row["name"] in seen:
                raise DataError("%s:%d: %s twice" % (path, number, row["name"]))
            seen.add(row["name"])
            rows.append(row)
    return rows


def _cpp(text):
    """A C declaration's types as the core's: records, statuses."""
    text = text.replace("QxStatusCode", "unsigned int")
    return re.sub(r"\bQx(\w+)\b", r"\1Struct", text)


def _cpp_result(row):
    return "int32_t" if row["result"] == "int32_t" else _cpp(row["result"])


def render_fields_header(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_fields.py) from data/capi/fields.tsv: do not edit.",
           " *",
           " * The structure field accessors over the core's records (the C header",
           " * ostrikua/fields.h declares the same functions over the C records of the",
           " * same layout), and the lists of the fields by kind, which the tests walk:",
           " * OSTRIK_FIELD_SCALARS(X) calls X(Get, Set, Type, member, C type) per field",
           " * with a getter and a plain setter (not one set through an operation),",
           " * OSTRIK_FIELD_SCALAR_GETTERS(X) X(Get, Type,",
           " * member, C type) per field without a setter, OSTRIK_FIELD_STRINGS(X)",
           " * X(Get, Set, Type, member) per text field, OSTRIK_FIELD_HANDLES(X)",
           " * X(Handle, Type, member) per handle. */",
           "#ifndef QX_FIELDS_H_", "#define QX_FIELDS_H_", "", "#include <stdint.h>", "",
           '#include "capi/QxFieldRecords.h"', '#include "ostrik_export.h"', "", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        out.append("OSTRIK_EXPORT %s %s(%s);" % (_cpp_result(row), row["name"], _cpp(row["params"])))
    out += ["", "OSTRIK_END_EXTERN_C", ""]

    def pairs(kind):
        got = {}
        for row in rows:
            if row["kind"] == kind:
                got.setdefault((row["type"], row["field"], row["family"]), {})[row["access"]] = row
        return got

    out.append("#define OSTRIK_FIELD_SCALARS(X) \\")
    for (t, _f, _fam), acc in pairs("scalar").items():
        if acc["set"]["operation"] != "-":
            continue
        out.append("    X(%s, %s, %sStruct, %s, %s) \\" % (acc["get"]["name"], acc["set"]["name"], t,
                                                         acc["get"]["member"], acc["get"]["ctype"]))
    out += ["", "#define OSTRIK_FIELD_SCALAR_GETTERS(X) \\"]
    for (t, _f, _fam), acc in pairs("scalarget").items():
        out.append("    X(%s, %sStruct, %s, %s) \\" % (acc["get"]["name"], t, acc["get"]["member"], acc["get"]["ctype"]))
    out += ["", "#define OSTRIK_FIELD_STRINGS(X) \\"]
    for (t, _f, _fam), acc in pairs("string").items():
        out.append("    X(%s, %s, %sStruct, %s) \\" % (acc["get"]["name"], acc["set"]["name"], t, acc["get"]["member"]))
    out += ["", "#define OSTRIK_FIELD_HANDLES(X) \\"]
    for row in rows:
        if row["kind"] == "handle":
            out.append("    X(%s, %sStruct, %s) \\" % (row["name"], row["type"], row["member"]))
    out += ["", "#endif", ""]
    return "\n".join(out)


def _body(row):
    t, kind, access, member, op = "%sStruct" % row["type"], row["kind"], row["access"], row["member"], row["operation"]
    locked = "true" if row["family"] == "locked" else "false"
    if kind in ("scalar", "scalarget"):
        if access == "get":
            return "QxFieldCalls::GetScalar<%s>(record, &%s::%s, value)" % (locked, t, member)
        if op != "-":
            return "QxFieldCalls::SetThrough(record, &%s::%s, value)" % (t, op)
        return "QxFieldCalls::SetScalar<%s>(record, &%s::%s, value)" % (locked, t, member)
    if kind == "string":
        if access == "get":
            return "QxFieldCalls::GetText<%s>(record, &%s::%s, text)" % (locked, t, member)
        if op == "-":
            return "QxFieldCalls::CopyText<%s>(record, &%s::%s, text)" % (locked, t, member)
        return "QxFieldCalls::SetText(record, &%s::%s, text)" % (t, op)
    if kind == "handle":
        return "QxFieldCalls::Handle(record, &%s::%s)" % (t, member)
    if kind == "bytes":
        if access == "get":
            return "QxFieldCalls::GetBytes(record, &%s::get%s, length, bytes)" % (t, op)
        return "QxFieldCalls::SetBytes(record, &%s::set%s, length, bytes)" % (t, op)
    if kind == "texts":
        if access == "get":
            return "QxFieldCalls::GetList(record, &%s::get%s, count, texts)" % (t, op)
        return "QxFieldCalls::SetList(record, &%s::set%s, count, texts)" % (t, op)
    if kind == "codes":
        return "QxFieldCalls::GetList(record, &%s::get%s, count, codes)" % (t, op)
    if kind == "nameandindex":
        return "QxFieldCalls::SetNameAndIndex(record, name, namespaceIndex)"
    if kind == "operand":
        return "QxFieldCalls::SetOperand(holder, &%s::%s, operand, status)" % (t, op)
    if kind == "valuerank":
        return "QxFieldCalls::SetArgument(record, [valueRank](ArgumentStruct& a) { return a.%s(valueRank); })" % op
    if kind == "dimensions":
        return ("QxFieldCalls::SetArgument(record, [count, dimensions](ArgumentStruct& a) "
                "{ return a.%s(count, dimensions); })" % op)
    return {"clear": "QxFieldCalls::TimeZoneClear(record)", "set": "QxFieldCalls::TimeZoneSet(target, source)",
            "copy": "QxFieldCalls::TimeZoneCopy(source, copy)",
            "compare": "QxFieldCalls::TimeZoneCompare(first, second)"}[access]


def render_fields_code(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_fields.py) from data/capi/fields.tsv: do not edit. */",
           '#include "capi/QxFields.h"', "", '#include "capi/QxFieldCalls.h"', ""]
    for row in rows:
        out += ["%s %s(%s) {" % (_cpp_result(row), row["name"], _cpp(row["params"])),
                "    return %s;" % _body(row), "}", ""]
    return "\n".join(out)


ENTRY = (read_fields, [(FIELDS_HEADER, render_fields_header), (FIELDS_CODE, render_fields_code)])
