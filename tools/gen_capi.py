#!/usr/bin/env python3
"""Generate the C declarations and export lists of the flat interface.

Input:  data/capi/<family>.tsv            (one reviewed row per flat function; format in each file's header:
                                           name, shape, entry text, null answer, core operation,
                                           C result, C parameters)
        data/capi/construct.tsv           (a table-driven family: one row per construct function,
                                           name, core class, class code, core header, state)
Output: capi/include/ostrikua/<family>.h  (the family's C declarations, valid C11 and C++)
        capi/exports/<family>.txt         (the family's names, which the library must export)
        tests/capi/c11/exports_use.c      (takes the address of every listed name through the
                                           umbrella header; compiled and linked by a ctest)
        capi/QxServerConstruct.h, capi/QxServerConstruct.gen.cpp
                                          (the construct family's C++ declarations and code)
        data/capi/requestlists.tsv        (a table-driven family: one row per transaction class whose
                                           requests are handed out: name, entry class, core class, header)
        capi/QxServerRequestLists.h, capi/QxServerRequestLists.gen.cpp
        data/capi/diagnosticinfos.tsv     (a table-driven family: one row per request kind with a
                                           DiagnosticInfo: function prefix, core class, header)
        capi/QxServerDiagnosticInfos.h, capi/QxServerDiagnosticInfos.gen.cpp
        capi/QxRecords.h, capi/QxRecords.gen.cpp
                                          (the structure record functions of data/capi/records.tsv:
                                           their C++ declarations over the core records, the lists
                                           of records and appends, and their code)
        capi/QxValueSetters.h, capi/QxValueSetters.gen.cpp
                                          (the typed value setters from data/capi/valuesetters.tsv:
                                           one row per element type, three setters each)
        tests/capi/flat_shapes.gen.h      (the rows of the families whose tests check each
                                           function's null case against its table)
        data/capi/settings.tsv            (a table-driven family read by tools/capi_settings.py:
                                           one row per application setting; its outputs are
                                           capi/QxApplicationSettings.h, .gen.cpp and
                                           tests/capi/settings_table.gen.h)

Run from anywhere: python3 tools/gen_capi.py [--check]
With --check nothing is written; the exit code is 1 when a committed output differs from
what the tables give. The outputs are committed; the build does not need Python.
"""
import os
import re
import sys

import capi_continuationpoints
import capi_eventproperties
import capi_fields
import capi_historyread
import capi_nodeset2import
import capi_settings
import gen_output
from capi_tables import DataError, read_table

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA_DIR = os.path.join("data", "capi")
HEADER_DIR = os.path.join("capi", "include", "ostrikua")
EXPORTS_DIR = os.path.join("capi", "exports")
USE_FILE = os.path.join("tests", "capi", "c11", "exports_use.c")
HANDLE_SWEEP = os.path.join("tests", "capi", "handle_sweep.gen.h")
SHAPES = {"lifecycle", "plain", "traced operation", "traced setter", "traced list getter", "out-status",
          "direct-status", "untraced accessor"}
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Not written by this tool: the umbrella and the shared types.
RESERVED = {"capi", "types"}
# Families whose code is generated too, with a table of their own format.
CONSTRUCT = "construct"
CONSTRUCT_STATES = {"landed", "pending"}
CONSTRUCT_HEADER = os.path.join("capi", "QxServerConstruct.h")
CONSTRUCT_CODE = os.path.join("capi", "QxServerConstruct.gen.cpp")
CORE_HEADER = re.compile(r"^core/[a-z]+/[a-z]+\.h$")
REQUEST_LISTS = "requestlists"
REQUEST_LISTS_HEADER = os.path.join("capi", "QxServerRequestLists.h")
REQUEST_LISTS_CODE = os.path.join("capi", "QxServerRequestLists.gen.cpp")
DIAGNOSTIC_INFOS = "diagnosticinfos"
DIAGNOSTIC_INFOS_HEADER = os.path.join("capi", "QxServerDiagnosticInfos.h")
DIAGNOSTIC_INFOS_CODE = os.path.join("capi", "QxServerDiagnosticInfos.gen.cpp")
# The structure record family: one row per record type, its functions generated.
RECORDS = "records"
RECORDS_HEADER = os.path.join("capi", "QxRecords.h")
RECORDS_CODE = os.path.join("capi", "QxRecords.gen.cpp")
RECORD_FLAGS = {"texts", "nocopy", "initialize"}
# The null answers of the three groups: (Clear, Set, Copy).
RECORD_NULL_ANSWERS = {
    "1": ("BadInternalError", "BadInternalError", "BadInternalError"),
    "2": ("Good", "BadInvalidArgument", "BadInvalidArgument"),
    "3": ("BadInternalError", "BadInternalError", "BadInvalidArgument"),
}

# The typed value setters: a table-driven family of its own format.
VALUE_SETTERS = "valuesetters"
VALUE_SETTERS_HEADER = os.path.join("capi", "QxValueSetters.h")
VALUE_SETTERS_CODE = os.path.join("capi", "QxValueSetters.gen.cpp")
VALUE_SCALAR_SHAPES = {"plain", "record", "none"}
VALUE_MATRIX_SHAPES = {"plain", "record"}


def read_family(path):
    rows = []
    for number, (name, shape, entry, null, core, result, params) in read_table(path, 7):
        if not NAME.match(name):
            raise DataError("%s:%d: bad name %r" % (path, number, name))
        if shape not in SHAPES:
            raise DataError("%s:%d: unknown shape %r" % (path, number, shape))
        if not result or not params:
            raise DataError("%s:%d: C result and parameters are required" % (path, number))
        rows.append({"name": name, "shape": shape, "entry": entry, "null": null, "core": core,
                     "result": result, "params": params})
    return rows


def read_construct(path):
    """Rows of the construct family, as flat rows plus the class, code, header and state."""
    rows = []
    codes = set()
    for number, (name, core, code, header, state) in read_table(path, 5):
        if not NAME.match(name) or not name.startswith("QxS") or not name.endswith("_Internal_Construct"):
            raise DataError("%s:%d: bad name %r" % (path, number, name))
        if not NAME.match(core) or not core.startswith("QxServer"):
            raise DataError("%s:%d: bad core class %r" % (path, number, core))
        if code != "given" and not code.isdigit():
            raise DataError("%s:%d: bad class code %r" % (path, number, code))
        if code in codes:
            raise DataError("%s:%d: class code %s twice" % (path, number, code))
        codes.add(code)
        headers = header.split()
        if not headers or not all(CORE_HEADER.match(h) for h in headers):
            raise DataError("%s:%d: bad core header %r" % (path, number, header))
        if state not in CONSTRUCT_STATES:
            raise DataError("%s:%d: unknown state %r" % (path, number, state))
        params = "void* twin, bool addReference" + (", uint32_t classCode" if code == "given" else "")
        rows.append({"name": name, "shape": "plain", "entry": "-", "null": "null on no memory",
                     "core": "%s (code %s)" % (core, code), "result": "void*", "params": params,
                     "class": core, "code": code, "headers": headers, "state": state})
    return rows


def render_construct_header(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/construct.tsv: do not edit.",
           " *",
           " * The construct functions of the server objects: each makes its core object",
           " * from the general heap (never the installed allocator), keeping the twin",
           " * address as its twin handle, with one core reference for the caller when",
           " * addReference is set; null when no memory could be had (no reference then).",
           " * The handle is the address of the object's ApiObject part. */",
           "#ifndef QX_SERVER_CONSTRUCT_H_", "#define QX_SERVER_CONSTRUCT_H_", "",
           '#include "core/application/ApiObject.h"', '#include "ostrik_export.h"', "",
           "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        if row["state"] != "landed":
            continue
        extra = ", tagEnumApiClassType classCode" if row["code"] == "given" else ""
        out.append("OSTRIK_EXPORT void* %s(void* twin, bool addReference%s);" % (row["name"], extra))
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def render_construct_code(rows):
    landed = [row for row in rows if row["state"] == "landed"]
    out = ["/* Generated by tools/gen_capi.py from data/capi/construct.tsv: do not edit. */",
           '#include "capi/QxServerConstruct.h"', "", "#include <new>", "#include <type_traits>", ""]
    out += ['#include "%s"' % h for h in sorted({"capi/QxHandles.h"} | {h for row in landed for h in row["headers"]})]
    out += ["", "namespace {", "",
            "/* The non-failing allocation: a failure yields null, and a constructor that",
            " * throws gives its memory back before the exception goes on. A class that",
            " * takes no twin in its constructor gets it stored right after. Nothing is",
            " * made outside QxInit..QxExit: no QxExit would take it down. */",
            "template <typename T, typename... A>",
            "void* construct(void* twin, bool addReference, A... arguments) {",
            "    if (!QxHandles::libraryRunning()) return nullptr;",
            "    T* object;",
            "    if constexpr (std::is_constructible<T, void*, A...>::value) {",
            "        object = new (std::nothrow) T(twin, arguments...);",
            "    } else {",
            "        object = new (std::nothrow) T(arguments...);",
            "        if (object != nullptr) object->setApiObject(twin);",
            "    }",
            "    if (object == nullptr) return nullptr;",
            "    if (addReference) object->addRef();",
            "    return static_cast<ApiObject*>(object);",
            "}", "", "}  // namespace", ""]
    for row in landed:
        if row["code"] == "given":
            out.append("void* %s(void* twin, bool addReference, tagEnumApiClassType classCode) {" % row["name"])
            out.append("    return construct<%s>(twin, addReference, classCode);" % row["class"])
        else:
            out.append("void* %s(void* twin, bool addReference) {" % row["name"])
            out.append("    return construct<%s>(twin, addReference);" % row["class"])
        out.append("}")
        out.append("")
    return "\n".join(out)


def read_records(path):
    """Rows of the record family: four flat rows per record type (three without Copy), one per
    append, and Initialize where flagged; every row also carries its record's description."""
    rows = []
    names = set()
    for number, cells in read_table(path, 5):
        name, group, flags, append, header = cells
        if not NAME.match(name) or name in names:
            raise DataError("%s:%d: bad or repeated record %r" % (path, number, name))
        names.add(name)
        if group not in RECORD_NULL_ANSWERS:
            raise DataError("%s:%d: unknown group %r" % (path, number, group))
        flagset = set() if flags == "-" else set(flags.split())
        if not flagset <= RECORD_FLAGS:
            raise DataError("%s:%d: unknown flags %r" % (path, number, flags))
        element = None
        if append != "-":
            parts = append.split(":")
            if len(parts) != 2 or not all(NAME.match(p) for p in parts):
                raise DataError("%s:%d: bad append %r" % (path, number, append))
            element = tuple(parts)
        if not CORE_HEADER.match(header):
            raise DataError("%s:%d: bad core header %r" % (path, number, header))
        record = {"name": name, "group": group, "flags": flagset, "element": element, "header": header}
        rows.extend(record_rows(record))
    return rows


def check_core(path, number, core, header):
    if not NAME.match(core) or not core.startswith("QxServer"):
        raise DataError("%s:%d: bad core class %r" % (path, number, core))
    if not CORE_HEADER.match(header):
        raise DataError("%s:%d: bad core header %r" % (path, number, header))


def read_request_lists(path):
    """The request list family: name, entry class, core transaction class, core header."""
    rows = []
    for number, (name, entry, core, header) in read_table(path, 4):
        if not NAME.match(name) or not name.startswith("QxS") or not name.endswith("TransactionGetRequests"):
            raise DataError("%s:%d: bad name %r" % (path, number, name))
        if not NAME.match(entry) or not entry.endswith("Transaction"):
            raise DataError("%s:%d: bad entry class %r" % (path, number, entry))
        check_core(path, number, core, header)
        rows.append({"name": name, "shape": "direct-status", "entry": "%s::getRequests(...) " % entry,
                     "null": "BadInvalidArgument", "core": "%s::getRequests_API" % core, "result": "uint32_t",
                     "params": "void* transaction, uint32_t* count, void*** requests", "class": core,
                     "entryClass": entry, "header": header})
    return rows


def read_diagnostic_infos(path):
    """The DiagnosticInfo family: function prefix, core request class, core header; two functions a row."""
    rows = []
    for number, (prefix, core, header) in read_table(path, 3):
        if not NAME.match(prefix) or not prefix.startswith("QxS") or not prefix.endswith("Request"):
            raise DataError("%s:%d: bad prefix %r" % (path, number, prefix))
        check_core(path, number, core, header)
        common = {"entry": "-", "class": core, "header": header}
        rows.append(dict(common, name=prefix + "GetDiagnosticInfoHandle", shape="untraced accessor", null="null",
                         core="%s::getDiagnosticInfoHandle_API" % core, result="QxDiagnosticInfo*",
                         params="void* request", kind="get"))
        rows.append(dict(common, name=prefix + "SetDiagnosticInfo", shape="untraced accessor",
                         null="BadInternalError", core="%s::setDiagnosticInfo_API" % core, result="uint32_t",
                         params="void* request, const QxDiagnosticInfo* info", kind="set"))
    return rows


def render_request_lists_header(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/requestlists.tsv: do not edit.",
           " *",
           " * The hand-out of a transaction's requests, one function per transaction",
           " * class: the entry record first; a null transaction, count or array pointer",
           " * answers BadInvalidArgument (0x80AB0000) and writes nothing. Otherwise the",
           " * requests in item order, one core reference each, in an array of the",
           " * installed allocator (freed with QxFreeMemory); a transaction without",
           " * requests (one that has ended) gives count 0, a null array and Good;",
           " * exhausted memory count 0, a null array and BadOutOfMemory (0x80030000). */",
           "#ifndef QX_SERVER_REQUEST_LISTS_H_", "#define QX_SERVER_REQUEST_LISTS_H_", "",
           '#include "ostrik_export.h"', "", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        out.append("OSTRIK_EXPORT unsigned int %s(void* transaction, unsigned int* count, void*** requests);"
                   % row["name"])
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def render_request_lists_code(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/requestlists.tsv: do not edit. */",
           '#include "capi/QxServerRequestLists.h"', "", "#include <cstring>", "",
           '#include "capi/QxApiTrace.h"', '#include "capi/QxHandles.h"']
    out += ['#include "%s"' % h for h in sorted({row["header"] for row in rows})]
    out += ['#include "opcua_statuscodes.h"', "", "namespace {", "",
            "// The flat handle of a request: the address of its ApiObject part.",
            "template <class Request>",
            "void* handleOf(Request* request) {",
            "    return static_cast<ApiObject*>(request);",
            "}",
            "/* A Read's requests made for a client's call stay out of the set of live",
            " * objects until their handle first leaves the core: here. */",
            "void* handleOf(QxServerReadRequest* request) {",
            "    request->enterLiveSet();",
            "    return static_cast<ApiObject*>(request);",
            "}",
            "// The monitored item transactions hand out their requests untyped, already as handles.",
            "void* handleOf(void* request) { return request; }", "",
            "/* The core's array, its elements turned into handles in place (a pointer",
            " * each, the same size), handed out as it is; BadInvalidArgument for a",
            " * freed handle or one of another class (BadInvalidState outside the run). */",
            "template <class Transaction, class Request>",
            "unsigned int handOut(void* handle, tagEnumStatusCode (Transaction::*get)(unsigned int*, Request***),",
            "                     unsigned int* count, void*** requests) {",
            "    Transaction* transaction = QxHandles::as<Transaction>(handle);",
            "    if (transaction == nullptr) return QxHandles::refusal(handle, OpcUa_BadInvalidArgument);",
            "    Request** list = nullptr;",
            "    unsigned int n = 0;",
            "    const unsigned int status = static_cast<unsigned int>((transaction->*get)(&n, &list));",
            "    static_assert(sizeof(Request*) == sizeof(void*), \"a handle in each element's place\");",
            "    for (unsigned int i = 0; list != nullptr && i < n; ++i) {",
            "        void* element = handleOf(list[i]);",
            "        std::memcpy(&list[i], &element, sizeof element);",
            "    }",
            "    *count = n;",
            "    *requests = static_cast<void**>(static_cast<void*>(list));",
            "    return status;",
            "}", "", "}  // namespace", ""]
    for row in rows:
        out += ["unsigned int %s(void* transaction, unsigned int* count, void*** requests) {" % row["name"],
                '    QxApiTrace::entry("%s", "getRequests");' % row["entryClass"],
                "    if (transaction == nullptr || count == nullptr || requests == nullptr) "
                "return QxHandles::refusal(transaction, OpcUa_BadInvalidArgument);",
                "    return handOut(transaction, &%s::getRequests_API, count, requests);" % row["class"],
                "}", ""]
    return "\n".join(out)


def render_diagnostic_infos_header(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/diagnosticinfos.tsv: do not edit.",
           " *",
           " * The DiagnosticInfo of each request kind that carries one: the getter",
           " * points into the request (null for a null handle; never freed by the",
           " * caller); the setter deep-copies the record into the request under the",
           " * transaction lock and keeps the transaction's count of requests holding",
           " * one in step, answering the copy's status (BadInternalError, 0x80020000,",
           " * for a null handle or record). Neither writes a trace record. */",
           "#ifndef QX_SERVER_DIAGNOSTIC_INFOS_H_", "#define QX_SERVER_DIAGNOSTIC_INFOS_H_", "",
           '#include "ostrik_export.h"', "", "class DiagnosticInfoStruct;", "", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        if row["kind"] == "get":
            out.append("OSTRIK_EXPORT DiagnosticInfoStruct* %s(void* request);" % row["name"])
        else:
            out.append("OSTRIK_EXPORT unsigned int %s(void* request, const DiagnosticInfoStruct* info);"
                       % row["name"])
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def render_diagnostic_infos_code(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/diagnosticinfos.tsv: do not edit. */",
           '#include "capi/QxServerDiagnosticInfos.h"', ""]
    out += ['#include "%s"' % h for h in sorted({row["header"] for row in rows})]
    out += ['#include "capi/QxHandles.h"', '#include "opcua_statuscodes.h"', "", "namespace {", "",
            "// The live request behind a handle; null for a null, freed or other handle.",
            "template <class Request>",
            "Request* requestOf(void* handle) {",
            "    return QxHandles::as<Request>(handle);",
            "}", "", "}  // namespace", ""]
    for row in rows:
        if row["kind"] == "get":
            out += ["DiagnosticInfoStruct* %s(void* request) {" % row["name"],
                    "    %s* target = requestOf<%s>(request);" % (row["class"], row["class"]),
                    "    return target == nullptr ? nullptr : target->getDiagnosticInfoHandle_API();",
                    "}", ""]
        else:
            out += ["unsigned int %s(void* request, const DiagnosticInfoStruct* info) {" % row["name"],
                    "    %s* target = requestOf<%s>(request);" % (row["class"], row["class"]),
                    "    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);",
                    "    if (info == nullptr) return OpcUa_BadInternalError;",
                    "    return static_cast<unsigned int>(target->setDiagnosticInfo_API(info));",
                    "}", ""]
    return "\n".join(out)


def read_value_setters(path):
    """Rows of the typed value setters: per element type its scalar, array and
    matrix setter as flat rows, each also carrying what the C++ code needs."""
    rows = []
    elements = set()
    for number, cells in read_table(path, 8):
        element, ctype, flat, core, header, scalar, matrix, shared = cells
        if not NAME.match(element) or element in elements:
            raise DataError("%s:%d: bad or repeated element type %r" % (path, number, element))
        elements.add(element)
        if scalar not in VALUE_SCALAR_SHAPES or matrix not in VALUE_MATRIX_SHAPES:
            raise DataError("%s:%d: unknown setter shape" % (path, number))
        if (scalar == "plain") != (matrix == "plain"):
            raise DataError("%s:%d: a plain type is plain in every shape" % (path, number))
        if header != "-" and not CORE_HEADER.match(header):
            raise DataError("%s:%d: bad core header %r" % (path, number, header))
        if shared not in ("yes", "no"):
            raise DataError("%s:%d: texts shared must be yes or no" % (path, number))
        info = {"element": element, "ctype": ctype, "flat": flat, "coreType": core, "header": header,
                "plain": scalar == "plain", "shared": shared == "yes", "text": element == "String"}
        if element == "String":
            c_one, c_many = "const char* element", "const char* const* elements"
        else:
            c_one, c_many = "const %s* element" % ctype, "const %s* elements" % ctype
        if scalar == "plain":
            rows.append(dict(info, kind="scalar", name="QxValueSet" + element, shape="plain", entry="-",
                             null="nothing", core="ValueStruct::set" + element, result="void",
                             params="QxValue* value, %s element" % ctype))
        elif scalar == "record":
            rows.append(dict(info, kind="scalar", name="QxValueSet" + element, shape="plain", entry="-",
                             null="BadInvalidArgument", core="ValueStruct::set" + element, result="uint32_t",
                             params="QxValue* value, %s" % c_one))
        rows.append(dict(info, kind="array", name="QxValueSet%sArray" % element, shape="plain", entry="-",
                         null="BadInvalidArgument", core="ValueStruct::set%sArray" % element, result="uint32_t",
                         params="QxValue* value, %s, int32_t count" % c_many))
        if matrix == "plain":
            params = "QxValue* value, uint32_t dimensionCount, const uint32_t* dimensionLengths, %s" % c_many
        else:
            params = "QxValue* value, %s, uint32_t dimensionCount, const uint32_t* dimensionLengths" % c_many
        rows.append(dict(info, kind="matrix", name="QxValueSet%sMatrix" % element, shape="plain", entry="-",
                         null="BadInvalidArgument", core="ValueStruct::set%sMatrix" % element, result="uint32_t",
                         params=params))
    return rows


def _value_flat_params(row):
    """The C++ parameters of a typed setter, in the core's element types."""
    one = "const char* element" if row["text"] else (
        "%s element" % row["flat"] if row["plain"] else "const %s* element" % row["flat"])
    many = "const char* const* elements" if row["text"] else "const %s* elements" % row["flat"]
    if row["kind"] == "scalar":
        return "ValueStruct* value, " + one
    if row["kind"] == "array":
        return "ValueStruct* value, %s, int count" % many
    if row["plain"]:
        return "ValueStruct* value, unsigned int dimensionCount, const unsigned int* dimensionLengths, " + many
    return "ValueStruct* value, %s, unsigned int dimensionCount, const unsigned int* dimensionLengths" % many


def render_value_setters_header(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/valuesetters.tsv: do not edit.",
           " *",
           " * The typed setters of the core's variant, three per element type: the",
           " * scalar (plain types take the element and answer nothing; records, and",
           " * String as a text, take a pointer), the array (elements and a signed",
           " * count; count 0 gives an empty array) and the matrix (plain types: the",
           " * dimensions before the elements; records: the elements first). Each",
           " * replaces the value with deep copies; localized texts, also inside",
           " * EUInformation, Argument and EnumValueType, share their text ids.",
           " *",
           " * A null value, element or elements pointer answers BadInvalidArgument",
           " * (the plain scalar setters do nothing), and so do null dimension",
           " * lengths with a dimension count. A plain matrix setter empties the value",
           " * before the dimensions are checked; a refused record matrix setter leaves",
           " * the value as it was. Boolean elements are bytes: 0 false, else true. */",
           "#ifndef QX_VALUE_SETTERS_H_", "#define QX_VALUE_SETTERS_H_", "",
           '#include "ostrik_export.h"', ""]
    classes = sorted({row["flat"] for row in rows if not row["plain"] and not row["text"]})
    out += ["class %s;" % c for c in classes]
    out += ["", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        result = "void" if row["kind"] == "scalar" and row["plain"] else "unsigned int"
        out.append("OSTRIK_EXPORT %s %s(%s);" % (result, row["name"], _value_flat_params(row)))
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def _value_setter_body(row):
    e = row["element"]
    flag = ", false" if row["shared"] else ""
    if row["kind"] == "scalar":
        if row["plain"]:
            arg = {"Boolean": "element != 0", "StatusCode": "QxStatus(element)"}.get(e, "element")
            return ["    if (value != nullptr) value->set%s(%s);" % (e, arg)]
        arg = "element" if row["text"] else "*element"
        return ["    if (value == nullptr || element == nullptr) return cInvalidArgument;",
                "    return code(value->set%s(%s%s));" % (e, arg, flag)]
    if row["kind"] == "array":
        body = ["    if (value == nullptr || elements == nullptr) return cInvalidArgument;"]
        if e == "Boolean":
            body += ["    const FlatBooleans booleans(elements, count < 0 ? 0 : static_cast<unsigned int>(count));",
                     "    if (!booleans.ok()) return cOutOfMemory;",
                     "    return code(value->setBooleanArray(booleans.data(), count));"]
        elif e == "StatusCode":
            body += ["    return code(value->setStatusCodeArray(reinterpret_cast<const tagEnumStatusCode*>(elements), count));"]
        else:
            body += ["    return code(value->set%sArray(elements, count%s));" % (e, flag)]
        return body
    if row["plain"]:
        body = ["    if (value == nullptr || dimensionLengths == nullptr || elements == nullptr) return cInvalidArgument;",
                "    value->clear();"]
        if e == "Boolean":
            body += ["    const unsigned int flatLength = FlatLength(dimensionCount, dimensionLengths);",
                     "    if (flatLength == 0) return cInvalidArgument;",
                     "    const FlatBooleans booleans(elements, flatLength);",
                     "    if (!booleans.ok()) return cOutOfMemory;",
                     "    return code(value->setBooleanMatrix(booleans.data(), dimensionCount, dimensionLengths));"]
        elif e == "StatusCode":
            body += ["    return code(value->setStatusCodeMatrix(reinterpret_cast<const tagEnumStatusCode*>(elements),",
                     "                                           dimensionCount, dimensionLengths));"]
        else:
            body += ["    return code(value->set%sMatrix(elements, dimensionCount, dimensionLengths));" % e]
        return body
    return ["    if (value == nullptr || elements == nullptr) return cInvalidArgument;",
            "    if (dimensionCount != 0 && dimensionLengths == nullptr) return cInvalidArgument;",
            "    return code(value->set%sMatrix(elements, dimensionCount, dimensionLengths%s));" % (e, flag)]


def render_value_setters_code(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/valuesetters.tsv: do not edit. */",
           '#include "capi/QxValueSetters.h"', "", '#include "capi/QxValueSettersSupport.h"']
    headers = sorted({row["header"] for row in rows if row["header"] != "-"} | {"core/types/valuestruct.h"})
    out += ['#include "%s"' % h for h in headers]
    out += ['#include "opcua_statuscodes.h"', ""]
    # The support's names are qualified, not declared at file scope: the
    # library's batched build (OSTRIK_LIBRARY_UNITY) compiles the sources
    # after this one in the same unit, where a global code() would make
    # their own calls ambiguous.
    support = re.compile(r"(?<![\w:.>])(FlatBooleans|FlatLength|code|cInvalidArgument|cOutOfMemory)\b")
    for row in rows:
        result = "void" if row["kind"] == "scalar" and row["plain"] else "unsigned int"
        out.append("%s %s(%s) {" % (result, row["name"], _value_flat_params(row)))
        out += [support.sub(r"QxValueSettersSupport::\1", line) for line in _value_setter_body(row)]
        out += ["}", ""]
    return "\n".join(out)


# Families whose rows the tests read back, to hold every function's null case to its table.
SHAPE_TABLE_FAMILIES = ("basenode", "nodeclass", "serverroot", "stringtable", "diagnosticinfo")
SHAPE_TABLE = os.path.join("tests", "capi", "flat_shapes.gen.h")


def c_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def render_shape_tables(families):
    """The rows of the families that the tests check, as C++ arrays: name,
    shape, entry text ("" for none) and null answer, in table order."""
    out = ["/* Generated by tools/gen_capi.py from the tables of data/capi: do not edit. The rows",
           " * of the families whose tests hold each function's null case to its table. */",
           "#ifndef TESTS_CAPI_FLAT_SHAPES_GEN_H_", "#define TESTS_CAPI_FLAT_SHAPES_GEN_H_", "",
           "#include <cstddef>", "", "namespace flat_shapes_gen {", "",
           "struct Row {", "    const char* name;", "    const char* shape;", "    const char* entry;",
           "    const char* nullAnswer;", "    const char* result;", "    const char* parameters;", "};", ""]
    by_name = dict(families)
    for family in SHAPE_TABLE_FAMILIES:
        rows = by_name.get(family)
        if rows is None:
            raise DataError("%s: the shape tables need this family" % family)
        out.append("inline constexpr Row c_%s[] = {" % family)
        for row in rows:
            entry = "" if row["entry"] == "-" else row["entry"]
            null = "" if row["null"] == "-" else row["null"]
            out.append("    {%s, %s, %s, %s, %s, %s}," % (c_text(row["name"]), c_text(row["shape"]), c_text(entry),
                                                    c_text(null), c_text(row["result"]), c_text(row["params"])))
        out.append("};")
        out.append("inline constexpr size_t c_%sCount = sizeof(c_%s) / sizeof(c_%s[0]);" % (family, family, family))
        out.append("")
    out += ["}  // namespace flat_shapes_gen", "", "#endif", ""]
    return "\n".join(out)


def record_rows(record):
    name, core = record["name"], "%sStruct" % record["name"]
    clear_null, set_null, copy_null = RECORD_NULL_ANSWERS[record["group"]]
    texts = " (localized texts not merged)" if "texts" in record["flags"] else ""

    def row(function, kind, null, operation, result, params):
        return {"name": function, "shape": "untraced accessor", "entry": "-", "null": null,
                "core": operation, "result": result, "params": params, "record": record, "kind": kind}

    rows = [row("Qx%sClear" % name, "clear", clear_null, "%s::clear under the struct lock" % core,
                "QxStatusCode", "Qx%s* record" % name),
            row("Qx%sSet" % name, "set", set_null + "; the same record Good",
                "%s::set%s under the struct lock" % (core, texts), "QxStatusCode",
                "Qx%s* target, const Qx%s* source" % (name, name)),
            row("Qx%sCompare" % name, "compare", "-1; the same record 0",
                "%s::compare under the struct lock" % core, "int32_t",
                "const Qx%s* left, const Qx%s* right" % (name, name))]
    if "nocopy" not in record["flags"]:
        rows.append(row("Qx%sCopy" % name, "copy", copy_null + "; no memory BadOutOfMemory with null out",
                        "a zero-filled block of the installed allocator, %s::set%s under the struct lock"
                        % (core, texts), "QxStatusCode", "const Qx%s* source, Qx%s** copy" % (name, name)))
    if "initialize" in record["flags"]:
        rows.append(row("Qx%sInitialize" % name, "initialize", "Good",
                        "%s::initialize_API under the struct lock" % core, "QxStatusCode",
                        "Qx%s* record" % name))
    if record["element"]:
        element, element_record = record["element"]
        rows.append({"name": "Qx%s_Add%s" % (name, element), "shape": "plain", "entry": "-",
                     "null": "BadInvalidArgument", "core": "%s::add%s" % (core, element),
                     "result": "QxStatusCode", "params": "Qx%s* record, const Qx%s* element" % (name, element_record),
                     "record": record, "kind": "append"})
    return rows


def record_list(rows):
    records = []
    for row in rows:
        if not records or records[-1] is not row["record"]:
            records.append(row["record"])
    return records


def core_params(row):
    """The C++ parameters: the core records in place of the C ones."""
    return re.sub(r"\bQx(\w+)\*", r"\1Struct*", row["params"])


def render_records_header(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/records.tsv: do not edit.",
           " *",
           " * The structure record functions over the core's records (the C header",
           " * ostrikua/records.h declares the same functions over the C records of the",
           " * same layout), and the lists of the records and of their appends:",
           " * OSTRIK_RECORDS(X) calls X(Name, group, has Copy) per record,",
           " * OSTRIK_RECORD_APPENDS(X) calls X(Name, Element, ElementRecord) per append. */",
           "#ifndef QX_RECORDS_H_", "#define QX_RECORDS_H_", "", "#include <stdint.h>", ""]
    out += ['#include "%s"' % h for h in sorted({r["header"] for r in record_list(rows)})]
    out += ['#include "ostrik_export.h"', "", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        result = "int32_t" if row["kind"] == "compare" else "unsigned int"
        out.append("OSTRIK_EXPORT %s %s(%s);" % (result, row["name"], core_params(row)))
    out += ["", "OSTRIK_END_EXTERN_C", "", "#define OSTRIK_RECORDS(X) \\"]
    records = record_list(rows)
    for record in records:
        out.append("    X(%s, %s, %s) \\" % (record["name"], record["group"],
                                            "false" if "nocopy" in record["flags"] else "true"))
    out += ["", "#define OSTRIK_RECORD_APPENDS(X) \\"]
    for record in records:
        if record["element"]:
            out.append("    X(%s, %s, %s) \\" % ((record["name"],) + record["element"]))
    out += ["", "#endif", ""]
    return "\n".join(out)


def render_records_code(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/records.tsv: do not edit. */",
           '#include "capi/QxRecords.h"', "", '#include "capi/QxRecordCalls.h"', ""]
    for row in rows:
        record = row["record"]
        group, texts = record["group"], "true" if "texts" in record["flags"] else "false"
        kind, core = row["kind"], "%sStruct" % record["name"]
        if kind == "clear":
            body = "QxRecordCalls::Clear<%s>(record)" % group
        elif kind == "set":
            body = "QxRecordCalls::Set<%s, %s>(target, source)" % (group, texts)
        elif kind == "compare":
            body = "QxRecordCalls::Compare(left, right)"
        elif kind == "copy":
            body = "QxRecordCalls::Copy<%s, %s>(source, copy)" % (group, texts)
        elif kind == "initialize":
            body = "QxRecordCalls::Initialize(record)"
        else:
            body = "QxRecordCalls::Append(record, element, &%s::add%s)" % (core, record["element"][0])
        result = "int32_t" if kind == "compare" else "unsigned int"
        out += ["%s %s(%s) {" % (result, row["name"], core_params(row)), "    return %s;" % body, "}", ""]
    return "\n".join(out)


# The installed headers explain each function to a C reader from its row:
# what it does (from its name), the handle kind it takes, what it hands out
# and who frees it, and the statuses it answers. The row's notes for the
# library's own code (its shape's name, the core operation) stay out.
HEADER_CONVENTIONS = [
    " * Conventions of every flat function: a status is a 32-bit OPC UA status",
    " * code (0 Good; bit 31 set: bad; bit 30 set: uncertain), its text from",
    " * QxGetErrorText. A handle (void*) stands for one object of the library,",
    " * of the kind its parameter names; memory the library hands out comes from",
    " * the allocator given to QxInit and is freed with QxFreeMemory. Traced",
    " * functions write their records to the trace (see trace.h).",
    " *",
    " * A function with a last parameter uint32_t* status (an operation) writes",
    " * the outcome of its operation into *status and answers 0; its answer is",
    " * bad only when the call could not be made at all (a null status pointer,",
    " * for a few a null handle), and then *status is not written. So read",
    " * both, the answer first:",
    " *     uint32_t status = 0;",
    " *     if (QxSEndpointOpen(endpoint, &status) != 0 || (status & 0x80000000u))",
    " *         ... failed: the answer, or else status, says why",
    " * and never pass status by value to the same call that writes it: in",
    " * f(g(&status), status) C leaves open which argument is evaluated first.",
]
# What a family's user must know before the first call: the defaults that
# make a plain subscription silent while every call answers Good.
FAMILY_NOTES = {
    "clientsubscription": [
        " * A new client subscription starts with publishing disabled, a publishing",
        " * interval of 0 ms, lifetime and max keep-alive counts 0, max notifications",
        " * per publish 0 and priority 0. Set publishing enabled (and the counts and",
        " * interval you want) before QxCSubscriptionConnect, or enable it after:",
        " * with publishing disabled the server sends keep-alives only, so no data",
        " * change and no event arrives although every call answers Good. The server",
        " * revises what it cannot take; the GetRevised functions read its answer.",
    ],
    "clientmonitoreditem": [
        " * A new client monitored item starts in monitoring mode Disabled",
        " * (QxMonitoringMode_Disabled), with attribute id 0 (which no server takes),",
        " * sampling interval 0 and queue size 0 (which the server revises). Set the",
        " * attribute (QxAttributeId_Value for data changes, QxAttributeId_EventNotifier",
        " * for events) and the mode Reporting (QxMonitoringMode_Reporting) before the",
        " * item is connected: a Disabled item reports nothing although every call",
        " * answers Good.",
    ],
    "clientservices": [
        " * A null session answers BadInternalError. A null argument that a service",
        " * needs (the view of Browse and BrowseAsync, an array with a count above 0,",
        " * an out-parameter of its results) is the caller's mistake: the session",
        " * answers BadInvalidArgument and sends nothing. QxCSessionBrowseNode alone",
        " * takes a null view as none (the whole address space). The status",
        " * out-parameter must always be given.",
    ],
}
# What one function's reader must know beyond its shape: appended to its comment.
FUNCTION_NOTES = {
    "QxCSessionBrowse": "The view is needed: a null view answers BadInvalidArgument; a zeroed "
                        "QxViewDescription browses the whole address space.",
    "QxCSessionBrowseAsync": "The view is needed: a null view answers BadInvalidArgument; a zeroed "
                             "QxViewDescription browses the whole address space.",
    "QxCSessionBrowseNode": "A null view browses the whole address space.",
    "QxSEndpointClose": "An endpoint that is not open answers BadInvalidState in *status, without an "
                        "error record.",
    "QxCSessionRegisterNodes": "With an *outStatus of severity Bad, *outRegisteredNodeIds receives null: "
                               "nothing to free (an Uncertain one brings the ids).",
    "QxCRedundantSessionRegisterNodes": "With an *outStatus of severity Bad, *outRegisteredNodeIds receives null: "
                                        "nothing to free (an Uncertain one brings the ids).",
}
# Families whose null answer is the one of a null handle only: the text of their null case.
NULL_HANDLE_TEXTS = {
    "clientservices": "With a null handle: %s; a null argument the service needs: BadInvalidArgument.",
}
ROLES = {"B": "", "C": "client ", "S": "server "}
VERBS = {"Get": "Reads the", "Set": "Sets the", "Is": "Tells whether it is", "Has": "Tells whether it has",
         "Are": "Tells whether they are", "Clear": "Empties", "Cleanup": "Cleans up", "Init": "Initialises"}
SHAPE_TEXTS = {
    "traced operation": "Writes an entry record to the trace, and an error record for a bad status.",
    "traced setter": "A bad status also writes an error record to the trace.",
    "traced list getter": "Writes an entry record to the trace.",
    "untraced accessor": "Writes no trace record.",
}


def words(text):
    return re.findall(r"[A-Z]+(?![a-z])|[A-Z][a-z0-9]*|[a-z0-9]+", text)


def handle_kind(row):
    """The kind of object the first handle parameter stands for ("client session"), or None."""
    m = re.match(r"^\s*void\*\s+(\w+)\s*(,|$)", row["params"])
    if m is None:
        return None, None
    role = re.match(r"^Qx([BCS])[A-Z]", row["name"])
    name = " ".join(w.lower() for w in words(m.group(1)))
    if m.group(1) in ("handle", "object", "owner"):
        # A general parameter name: the class words of the function's name say the kind.
        parts = words(re.sub(r"^Qx[BCS]?(?=[A-Z])", "", row["name"]))
        name = lower_words(parts[:verb_at(parts)]) or name
    return m.group(1), (ROLES[role.group(1)] if role else "") + name


KNOWN_VERBS = {"Get", "Set", "Clear", "Copy", "Compare", "Add", "Append", "Remove", "Is", "Has", "Are", "Create",
               "Delete", "Init", "Initialize", "Parse", "Generate", "Define", "Load", "Open", "Close", "Connect",
               "Disconnect", "Start", "Stop", "Enable", "Disable", "Find", "Release", "Read", "Write", "Call",
               "Browse", "Validate", "Register", "Unregister", "Complete", "Report", "Update", "Make", "Trigger",
               "Acknowledge", "Confirm", "Reset", "Free", "Allocate", "Lock", "Unlock", "Cancel", "Modify",
               "Switchover", "Translate", "Query", "Convert", "Check", "Change", "Apply", "Refresh", "Send", "Enter",
               "Leave", "Protect", "Advise", "Seed", "Exit", "Reallocate", "Duplicate", "Cleanup"}


def lower_words(parts):
    return " ".join(w if w.isupper() and len(w) > 1 else w.lower() for w in parts)


def third_person(verb):
    if verb in VERBS:
        return VERBS[verb]
    if re.search(r"(s|sh|ch|x)$", verb):
        return verb + "es"
    if re.search(r"[^aeiou]y$", verb):
        return verb[:-1] + "ies"
    return verb + "s"


def verb_at(parts):
    """Where the name's verb stands: an accessor's Get, Set, Is, Has or Are first, then
    any known verb; a name without one ends in its verb."""
    for group in ({"Get", "Set", "Is", "Has", "Are"}, KNOWN_VERBS):
        at = next((i for i, w in enumerate(parts) if w in group), None)
        if at is not None:
            return at
    return len(parts) - 1


def what_it_does(row, kind):
    """A sentence from the function's name: its verb, what it acts on and the object."""
    name = re.sub(r"^Qx[BCS]?(?=[A-Z])", "", row["name"])
    if name.endswith("_Internal_Construct"):
        return "Makes a new %s." % lower_words(words(name[:-len("_Internal_Construct")]))
    parts = words(name)
    if not parts:
        return ""
    at = verb_at(parts)
    subject = "the " + (kind or lower_words(parts[:at])) if (kind or at > 0) else ""
    verb, rest = parts[at], lower_words(parts[at + 1:])
    if at == len(parts) - 1 and verb not in KNOWN_VERBS and at > 0:
        # A name without a known verb ("TwoStateVariableActivate"): the words before it are what it acts on.
        return "%s %s." % (third_person(verb), subject)
    if verb in ("Is", "Has", "Are") and subject:
        return "Tells whether %s %s %s." % (subject, {"Are": "are", "Is": "is", "Has": "has"}[verb], rest)
    text = third_person(verb)
    if rest and subject and verb in ("Get", "Set"):
        return "%s %s of %s." % (text, rest, subject)
    if rest and subject:
        return "%s %s (%s)." % (text, rest, subject[4:])
    if rest:
        return "%s %s." % (text, rest)
    return "%s %s." % (text, subject) if subject else text + "."


def param_notes(row, kind_param):
    notes = []
    params = [p.strip() for p in row["params"].split(",") if p.strip() and p.strip() != "void"]
    previous = ""
    for p in params:
        m = re.match(r"^(const\s+)?([\w ]+?)\s*(\*+)\s*(\w+)$", p)
        if m is None:
            previous = p
            continue
        const, base, stars, name = m.group(1), m.group(2).strip(), m.group(3), m.group(4)
        if name == kind_param:
            previous = p
            continue
        if name == "twin":
            notes.append("twin: the application's object that the new object stands for (null for none).")
        if const is None and base == "char" and stars == "**":
            notes.append("*%s receives a NUL-terminated text of the library's memory (null when there is none);"
                         " the caller frees it with QxFreeMemory." % name)
        elif const is None and base == "void" and stars == "***":
            notes.append("*%s receives an array of handles of the library's memory; the caller gives back each"
                         " handle's reference with QxBRelease and frees the array with QxFreeMemory." % name)
        elif const is None and base == "void" and stars == "**" and not re.search(r"\b(count|length)\b", previous):
            notes.append("*%s receives a handle (null when there is none)." % name)
        elif const is None and stars == "**" and base != "void":
            record = base if base.startswith("Qx") and base not in ("QxStatusCode",) else None
            notes.append("*%s receives memory of the library%s; the caller frees it with QxFreeMemory%s." % (
                name, "" if record is None else " (%s records)" % record,
                "" if record is None else ", after emptying each record with %sClear where the record has one" % record))
        elif name in ("status", "outStatus") and base in ("uint32_t", "QxStatusCode") and stars == "*":
            notes.append("*%s receives the status of the operation itself." % name)
        previous = p
    return notes


def reader_doc(row, family=None):
    kind_param, kind = handle_kind(row)
    if kind_param == "twin":
        kind_param, kind = None, None
    lines = [what_it_does(row, kind)]
    if kind:
        lines.append("%s: a handle of %s %s." % (kind_param, "an" if kind[0] in "aeiou" else "a", kind))
    lines += param_notes(row, kind_param)
    if row["result"] in ("uint32_t", "QxStatusCode") and row["shape"] != "plain" and \
            not re.search(r"(Count|Length|Size)$", row["name"]):
        lines.append("Answers a status code.")
    elif row["result"] == "void*":
        lines.append("Answers a handle, null when there is none.")
    shape = SHAPE_TEXTS.get(row["shape"])
    if shape:
        lines.append(shape)
    if row["null"] not in ("-", ""):
        null = re.sub(r"\bcore\b", "library", row["null"])
        lines.append(NULL_HANDLE_TEXTS.get(family, "With a null handle or argument: %s.") % null.rstrip("."))
    lines.append(FUNCTION_NOTES.get(row["name"], ""))
    return wrap_doc(" ".join(l for l in lines if l))


def wrap_doc(text):
    """A declaration's text as a comment of lines up to 100 columns."""
    # Notes of the library's own code never reach the installed header.
    text = re.sub(r"\b\w+Struct\b", "record", text)
    out, line = [], "/*"
    for word in text.split():
        if len(line) + 1 + len(word) > 100:
            out.append(line)
            line = " *"
        line += " " + word
    out.append(line + " */")
    return out


def render_header(family, rows):
    guard = "OSTRIKUA_%s_H_" % family.upper()
    out = ["/* Generated by tools/gen_capi.py from data/capi/%s.tsv: do not edit." % family, " *"]
    out += HEADER_CONVENTIONS + ([" *"] + FAMILY_NOTES[family] if family in FAMILY_NOTES else []) + [" */",
           "#ifndef %s" % guard, "#define %s" % guard, "", '#include "types.h"', "",
           "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    for row in rows:
        if row.get("state", "landed") != "landed":
            continue
        # A family whose rows carry their own text (not an OPC UA status convention) gives it as it stands.
        out += wrap_doc(row["doc"]) if "doc" in row else reader_doc(row, family)
        out.append("%s %s(%s);" % (row["result"], row["name"], row["params"]))
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    return "\n".join(out)


def render_exports(family, rows):
    out = "".join("%s\n" % row["name"] for row in rows if row.get("state", "landed") == "landed")
    pending = [row["name"] for row in rows if row.get("state", "landed") != "landed"]
    if pending:
        out += "# Not yet exported: their core classes are still stand-ins.\n"
        out += "".join("# %s\n" % name for name in pending)
    return out


def render_use(families):
    out = ["/* Generated by tools/gen_capi.py: do not edit. Takes the address of every",
           " * listed flat function through the umbrella header, so that a C11 compile",
           " * checks the declarations and a link with --no-undefined checks the exports. */",
           '#include "ostrikua/capi.h"', "", "typedef void (*QxAnyFunction)(void);", "",
           "static const QxAnyFunction cFunctions[] = {"]
    for family, rows in families:
        out.append("    /* %s */" % family)
        for row in rows:
            if row.get("state", "landed") == "landed":
                out.append("    (QxAnyFunction)%s," % row["name"])
    out += ["};", "", "int main(void) {", "    size_t i;",
            "    for (i = 0; i < sizeof(cFunctions) / sizeof(cFunctions[0]); ++i)",
            "        if (cFunctions[i] == 0) return 1;", "    return 0;", "}", ""]
    return "\n".join(out)


# The first parameters of type void* that are not handles of the library's objects: the
# application's twin a construct function binds, and the memory functions' blocks.
NOT_HANDLES = ("twin", "pointer")
PROTOTYPE = re.compile(r"^[^(]*?\b(\w+)\((.*)\);\s*$", re.M)


def first_parameter(params):
    depth = 0
    for i, c in enumerate(params):
        depth += c == "("
        depth -= c == ")"
        if c == "," and depth == 0:
            return params[:i].strip()
    return params.strip()


def handle_functions(family, header, rows):
    """The exported functions of a family's header whose first parameter is a handle (void*)."""
    text = re.sub(r"/\*.*?\*/", " ", header, flags=re.S)
    first = {}
    for match in PROTOTYPE.finditer(text):
        first[match.group(1)] = first_parameter(match.group(2))
    out = []
    for row in rows:
        if row.get("state", "landed") != "landed":
            continue
        if row["name"] not in first:
            raise DataError("%s: no declaration of %s in its header" % (family, row["name"]))
        param = re.match(r"^void\s*\*\s*(\w+)$", first[row["name"]])
        if param and param.group(1) not in NOT_HANDLES:
            # A getter that answers a value, not a status, answers its null value for any refused handle.
            value = row["null"] if row.get("form") == "value" else ""
            out.append((row["name"], value))
    return out


def render_handle_sweep(families, headers):
    out = ["/* Generated by tools/gen_capi.py from the export lists: do not edit. Every exported",
           " * flat function whose first parameter is a handle, by family, for the sweep that",
           " * calls each with handles it must refuse (tests/capi/handle_sweep_test.cpp).",
           " * X(family, function, null value) for each; the null value is \"\" where the",
           " * function answers a status. */",
           "#ifndef TESTS_CAPI_HANDLE_SWEEP_GEN_H_", "#define TESTS_CAPI_HANDLE_SWEEP_GEN_H_", "",
           '#include "capi/include/ostrikua/capi.h"', "", "#define HANDLE_SWEEP_FUNCTIONS(X) \\"]
    for family, rows in families:
        for name, value in handle_functions(family, headers[family], rows):
            out.append("    X(%s, %s, \"%s\") \\" % (family, name, value))
    out += ["", "#endif", ""]
    return "\n".join(out)


# Table-driven families: family -> (reader, [(output path, renderer of the rows)]).
# A family added in a module of its own (tools/capi_<family>.py) registers itself here with
# one entry; every other family is read by read_family and gives only its header and list.
SPECIAL_FAMILIES = {
    CONSTRUCT: (read_construct,
                [(CONSTRUCT_HEADER, render_construct_header),
                 (CONSTRUCT_CODE, render_construct_code)]),
    REQUEST_LISTS: (read_request_lists,
                    [(REQUEST_LISTS_HEADER, render_request_lists_header),
                     (REQUEST_LISTS_CODE, render_request_lists_code)]),
    DIAGNOSTIC_INFOS: (read_diagnostic_infos,
                       [(DIAGNOSTIC_INFOS_HEADER, render_diagnostic_infos_header),
                        (DIAGNOSTIC_INFOS_CODE, render_diagnostic_infos_code)]),
    RECORDS: (read_records,
              [(RECORDS_HEADER, render_records_header),
               (RECORDS_CODE, render_records_code)]),
    VALUE_SETTERS: (read_value_setters,
                    [(VALUE_SETTERS_HEADER, render_value_setters_header),
                     (VALUE_SETTERS_CODE, render_value_setters_code)]),
    capi_eventproperties.FAMILY: capi_eventproperties.ENTRY,
    capi_settings.FAMILY: capi_settings.ENTRY,
    capi_fields.FIELDS: capi_fields.ENTRY,
    capi_historyread.FAMILY: capi_historyread.ENTRY,
    capi_continuationpoints.FAMILY: capi_continuationpoints.ENTRY,
    capi_nodeset2import.FAMILY: capi_nodeset2import.ENTRY,
}


def generate():
    families = []
    seen = {}
    for entry in sorted(os.listdir(os.path.join(ROOT, DATA_DIR))):
        if not entry.endswith(".tsv"):
            continue
        family = entry[:-4]
        if family in RESERVED or not NAME.match(family):
            raise DataError("%s: reserved or bad family name" % entry)
        reader = SPECIAL_FAMILIES[family][0] if family in SPECIAL_FAMILIES else read_family
        rows = reader(os.path.join(DATA_DIR, entry))
        for row in rows:
            if row["name"] in seen:
                raise DataError("%s: %s already in %s" % (entry, row["name"], seen[row["name"]]))
            seen[row["name"]] = entry
        families.append((family, rows))
    outputs = {}
    for family, rows in families:
        outputs[os.path.join(HEADER_DIR, family + ".h")] = render_header(family, rows)
        outputs[os.path.join(EXPORTS_DIR, family + ".txt")] = render_exports(family, rows)
        for path, render in SPECIAL_FAMILIES.get(family, (None, []))[1]:
            outputs[path] = render(rows)
    outputs[USE_FILE] = render_use(families)
    headers = {family: outputs[os.path.join(HEADER_DIR, family + ".h")] for family, _ in families}
    outputs[HANDLE_SWEEP] = render_handle_sweep(families, headers)
    outputs[SHAPE_TABLE] = render_shape_tables(families)
    return outputs


def main(argv):
    return gen_output.run("gen_capi", ROOT, generate, argv, (DataError, OSError))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
