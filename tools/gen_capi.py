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
        tests/capi/flat_shapes.gen.h      (the rows of the families whose tests check each
                                           function's null case against its table)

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


def generate():
    families = []
    seen = {}
    for entry in sorted(os.listdir(os.path.join(ROOT, DATA_DIR))):
        if not entry.endswith(".tsv"):
            continue
        family = entry[:-4]
        if family in RESERVED or not NAME.match(family):
            raise DataError("%s: reserved or bad family name" % entry)
        reader = read_construct if family == CONSTRUCT else read_family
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
    outputs[USE_FILE] = render_use(families)
    outputs[SHAPE_TABLE] = render_shape_tables(families)
    return outputs


def main(argv):
    return gen_output.run("gen_capi", ROOT, generate, argv, (DataError, OSError))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
