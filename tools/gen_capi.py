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
        capi/QxValueSetters.h, capi/QxValueSetters.gen.cpp
                                          (the typed value setters from data/capi/valuesetters.tsv:
                                           one row per element type, three setters each)

Run from anywhere: python3 tools/gen_capi.py [--check]
With --check nothing is written; the exit code is 1 when a committed output differs from
what the tables give. The outputs are committed; the build does not need Python.
"""
import os
import re
import sys

import gen_output

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA_DIR = os.path.join("data", "capi")
HEADER_DIR = os.path.join("capi", "include", "ostrikua")
EXPORTS_DIR = os.path.join("capi", "exports")
USE_FILE = os.path.join("tests", "capi", "c11", "exports_use.c")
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
# The typed value setters: a table-driven family of its own format.
VALUE_SETTERS = "valuesetters"
VALUE_SETTERS_HEADER = os.path.join("capi", "QxValueSetters.h")
VALUE_SETTERS_CODE = os.path.join("capi", "QxValueSetters.gen.cpp")
VALUE_SCALAR_SHAPES = {"plain", "record", "none"}
VALUE_MATRIX_SHAPES = {"plain", "record"}


class DataError(Exception):
    pass


def read_family(path):
    rows = []
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != 7:
                raise DataError("%s:%d: %d columns, 7 expected" % (path, number, len(cells)))
            name, shape, entry, null, core, result, params = (c.strip() for c in cells)
            if not NAME.match(name):
                raise DataError("%s:%d: bad name %r" % (path, number, name))
            if shape not in SHAPES:
                raise DataError("%s:%d: unknown shape %r" % (path, number, shape))
            if not result or not params:
                raise DataError("%s:%d: C result and parameters are required" % (path, number))
            rows.append({"name": name, "shape": shape, "entry": entry, "null": null, "core": core,
                         "result": result, "params": params})
    if not rows:
        raise DataError("%s: no rows" % path)
    return rows


def read_construct(path):
    """Rows of the construct family, as flat rows plus the class, code, header and state."""
    rows = []
    codes = set()
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = [c.strip() for c in line.split("\t")]
            if len(cells) != 5:
                raise DataError("%s:%d: %d columns, 5 expected" % (path, number, len(cells)))
            name, core, code, header, state = cells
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
    if not rows:
        raise DataError("%s: no rows" % path)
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
    out += ['#include "%s"' % h for h in sorted({h for row in landed for h in row["headers"]})]
    out += ["", "namespace {", "",
            "/* The non-failing allocation: a failure yields null, and a constructor that",
            " * throws gives its memory back before the exception goes on. A class that",
            " * takes no twin in its constructor gets it stored right after. */",
            "template <typename T, typename... A>",
            "void* construct(void* twin, bool addReference, A... arguments) {",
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


def read_value_setters(path):
    """Rows of the typed value setters: per element type its scalar, array and
    matrix setter as flat rows, each also carrying what the C++ code needs."""
    rows = []
    elements = set()
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = [c.strip() for c in line.split("\t")]
            if len(cells) != 8:
                raise DataError("%s:%d: %d columns, 8 expected" % (path, number, len(cells)))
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
    if not rows:
        raise DataError("%s: no rows" % path)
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
    out += ['#include "opcua_statuscodes.h"', "", "using QxValueSettersSupport::FlatBooleans;",
            "using QxValueSettersSupport::FlatLength;", "using QxValueSettersSupport::code;",
            "using QxValueSettersSupport::cInvalidArgument;", "using QxValueSettersSupport::cOutOfMemory;", ""]
    for row in rows:
        result = "void" if row["kind"] == "scalar" and row["plain"] else "unsigned int"
        out.append("%s %s(%s) {" % (result, row["name"], _value_flat_params(row)))
        out += _value_setter_body(row)
        out += ["}", ""]
    return "\n".join(out)


def render_header(family, rows):
    guard = "OSTRIKUA_%s_H_" % family.upper()
    out = ["/* Generated by tools/gen_capi.py from data/capi/%s.tsv: do not edit. */" % family,
           "#ifndef %s" % guard, "#define %s" % guard, "", '#include "types.h"', "",
           "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    for row in rows:
        if row.get("state", "landed") != "landed":
            continue
        notes = ["shape: %s" % row["shape"]]
        if row["entry"] != "-":
            notes.append("entry: \"%s\"" % row["entry"])
        if row["null"] != "-":
            notes.append("null: %s" % row["null"])
        notes.append("core: %s" % row["core"])
        out.append("/* %s */" % "; ".join(notes))
        result = row["result"]
        sep = "" if result.endswith("*") else " "
        out.append("%s%s%s(%s);" % (result, sep, row["name"], row["params"]))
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


def generate():
    families = []
    seen = {}
    for entry in sorted(os.listdir(os.path.join(ROOT, DATA_DIR))):
        if not entry.endswith(".tsv"):
            continue
        family = entry[:-4]
        if family in RESERVED or not NAME.match(family):
            raise DataError("%s: reserved or bad family name" % entry)
        reader = {CONSTRUCT: read_construct, VALUE_SETTERS: read_value_setters}.get(family, read_family)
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
        if family == CONSTRUCT:
            outputs[CONSTRUCT_HEADER] = render_construct_header(rows)
            outputs[CONSTRUCT_CODE] = render_construct_code(rows)
        if family == VALUE_SETTERS:
            outputs[VALUE_SETTERS_HEADER] = render_value_setters_header(rows)
            outputs[VALUE_SETTERS_CODE] = render_value_setters_code(rows)
    outputs[USE_FILE] = render_use(families)
    return outputs


def main(argv):
    return gen_output.run("gen_capi", ROOT, generate, argv, (DataError, OSError))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
