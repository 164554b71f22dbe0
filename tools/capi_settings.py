"""The application settings family of the flat interface: its reader and its outputs.

Input:  data/capi/settings.tsv                (one row per setting: getter, setter, type, start value,
                                               setter shape, record text, store, core name; format in
                                               the file's header)
Output: capi/QxApplicationSettings.h          (the C++ declarations of every getter and setter)
        capi/QxApplicationSettings.gen.cpp    (the code of the rows whose type is generated)
        tests/capi/settings_table.gen.h       (the rows, for the tests that hold each function to them)

Registered in gen_capi.SPECIAL_FAMILIES; gen_capi writes the C header and the export list.
"""
import re

from capi_tables import DataError, read_table

FAMILY = "settings"
HEADER = "capi/QxApplicationSettings.h"
CODE = "capi/QxApplicationSettings.gen.cpp"
TEST_TABLE = "tests/capi/settings_table.gen.h"

NAME = re.compile(r"^Qx[BCS]Application[A-Za-z]+$")
CORE = re.compile(r"^[A-Z][A-Za-z]+$")
RECORD = re.compile(r"^[a-z][A-Za-z_]+$")

# type -> (C value of the getter's out-pointer or None, C parameters of the getter after the
# handle, C parameters of the setter after the handle, whether the code is generated)
TYPES = {
    "u16": ("uint16_t", "uint16_t* value", "uint16_t value", True),
    "u32": ("uint32_t", "uint32_t* value", "uint32_t value", True),
    "u64": ("uint64_t", "uint64_t* value", "uint64_t value", True),
    "u16as32": ("uint32_t", "uint32_t* value", None, True),
    "f64": ("double", "double* value", "double value", True),
    "bool": ("uint8_t", "uint8_t* value", "bool value", True),
    "mode": ("uint32_t", "uint32_t* value", "uint32_t value", True),
    "description": (None, None, None, False),
    "text": (None, "char** name", "const char* name", False),
    "date": (None, "QxDateTime* date", "const QxDateTime* date", False),
    "locales": (None, "uint32_t* count, char*** locales", "uint32_t count, const char* const* locales", False),
    "timeout": (None, "uint32_t group, uint32_t* milliseconds", "uint32_t group, uint32_t milliseconds", False),
    "servicegroup": (None, "uint32_t serviceGroup, uint8_t* enabled", None, False),
    "servers": (None, "uint32_t* count, QxApplicationDescription** servers",
                "uint32_t count, const QxApplicationDescription* const* servers", False),
    "pki": (None, "QxPkiStoreConfiguration* configuration", "const QxPkiStoreConfiguration* configuration", False),
    "path": (None, None, "const char* path", False),
    "suppress": (None, "uint8_t* suppressed", "bool suppress", False),
}
SETTER_SHAPES = {"traced", "untraced", "-"}
STORES = {"core", "flat"}
# The C records of the parameters and the core records that have their layout.
CORE_RECORDS = {"QxDateTime": "DateTimeStruct", "QxApplicationDescription": "ApplicationDescriptionStruct",
                "QxPkiStoreConfiguration": "PkiStoreConfigurationStruct"}


def read_settings(path):
    """Two flat rows a setting (one without getter or setter), each with its setting."""
    rows = []
    for number, cells in read_table(path, 8):
        getter, setter, kind, start, shape, record, store, core = cells
        where = "%s:%d" % (path, number)
        if kind not in TYPES:
            raise DataError("%s: unknown type %r" % (where, kind))
        value, get_params, set_params, generated = TYPES[kind]
        for name in (getter, setter):
            if name != "-" and not NAME.match(name):
                raise DataError("%s: bad name %r" % (where, name))
        if getter == "-" and setter == "-":
            raise DataError("%s: neither getter nor setter" % where)
        if shape not in SETTER_SHAPES or (shape == "-") != (setter == "-"):
            raise DataError("%s: setter shape %r does not fit the setter" % (where, shape))
        if (record != "-") != (shape == "traced") or (record != "-" and not RECORD.match(record)):
            raise DataError("%s: a traced setter names its record, no other: %r" % (where, record))
        if store not in STORES or (store == "flat" and kind != "u32"):
            raise DataError("%s: bad store %r" % (where, store))
        if not CORE.match(core):
            raise DataError("%s: bad core name %r" % (where, core))
        if setter != "-" and set_params is None:
            raise DataError("%s: a %s setting has no setter" % (where, kind))
        if getter != "-" and kind not in ("description",) and get_params is None:
            raise DataError("%s: a %s setting has no getter" % (where, kind))
        setting = {"getter": getter, "setter": setter, "type": kind, "start": start, "shape": shape,
                   "record": record, "store": store, "coreName": core, "value": value, "generated": generated}
        if getter != "-":
            if kind == "description":
                result, params, null = "QxApplicationDescription*", "void* application", "null"
            else:
                result, params, null = "uint32_t", "void* application, " + get_params, "BadInternalError"
            if kind == "servicegroup":
                operation = "QxApplication::is%s_API" % core
            else:
                operation = "QxApplication::get%s%s" % (core, "_API" if store == "core" else "")
            rows.append({"name": getter, "shape": "untraced accessor", "entry": "-", "null": null,
                         "core": operation, "result": result, "params": params, "setting": setting,
                         "role": "get"})
        if setter != "-":
            if store == "flat":
                operation = "0 refused by the flat function, QxApplication::set%s" % core
            else:
                operation = "QxApplication::set%s_API" % core
            rows.append({"name": setter, "shape": "traced setter" if shape == "traced" else "untraced accessor",
                         "entry": "-", "null": "BadInternalError", "core": operation, "result": "uint32_t",
                         "params": "void* application, " + set_params, "setting": setting, "role": "set"})
    return rows


def cpp_params(text):
    return re.sub(r"\b(Qx[A-Za-z]+)\b", lambda m: CORE_RECORDS.get(m.group(1), m.group(1)), text)


def render_header(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_settings.py) from data/capi/settings.tsv:",
           " * do not edit.",
           " *",
           " * The getters and setters of the application's settings over the core's records",
           " * (the C header ostrikua/settings.h declares the same functions over the C records",
           " * of the same layout). A null handle answers BadInternalError and writes no",
           " * record; a traced setter writes the error record of a bad status. */",
           "#ifndef QX_APPLICATION_SETTINGS_H_", "#define QX_APPLICATION_SETTINGS_H_", "",
           "#include <stdbool.h>", "#include <stdint.h>", "", '#include "ostrik_export.h"', "",
           "class ApplicationDescriptionStruct;", "class DateTimeStruct;", "class PkiStoreConfigurationStruct;", "",
           "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        out.append("OSTRIK_EXPORT %s %s(%s);" % (cpp_params(row["result"]), row["name"], cpp_params(row["params"])))
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def _getter_body(setting):
    kind, core = setting["type"], setting["coreName"]
    call = ("application->get%s()" if setting["store"] == "flat" else "application->get%s_API()") % core
    if kind == "bool":
        value = "%s ? 1 : 0" % call
    elif kind == "mode":
        value = "static_cast<uint32_t>(%s)" % call
    else:
        value = call
    return ["    QxApplication* application = applicationOf(handle);",
            "    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);",
            "    if (value == nullptr) return OpcUa_BadInvalidArgument;",
            "    *value = %s;" % value,
            "    return OpcUa_Good;"]


def _setter_body(setting):
    kind, core = setting["type"], setting["coreName"]
    body = ["    QxApplication* application = applicationOf(handle);",
            "    if (application == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);"]
    if setting["store"] == "flat":
        call = "value == 0 ? static_cast<unsigned int>(OpcUa_BadInvalidArgument) : code(application->set%s(value))" % core
    elif kind == "mode":
        call = "code(application->set%s_API(static_cast<tagEnumRedundancySupport>(value)))" % core
    else:
        call = "code(application->set%s_API(value))" % core
    if setting["shape"] == "traced":
        body += ["    const unsigned int status = %s;" % call,
                 '    return QxApiTrace::setterResult(cClass, "%s", status);' % setting["record"]]
    else:
        body += ["    return %s;" % call]
    return body


def render_code(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_settings.py) from data/capi/settings.tsv:",
           " * do not edit. The getters and setters of the settings whose type the table's",
           " * generator writes; capi/QxApplicationSettingsApi.cpp holds the others. */",
           '#include "capi/QxApplicationSettings.h"', "",
           '#include "capi/QxApiTrace.h"', '#include "capi/QxHandles.h"', '#include "core/application/qxapplication.h"',
           '#include "opcua_statuscodes.h"', "", "namespace {", "",
           'constexpr const char* cClass = "Application";', "",
           "QxApplication* applicationOf(void* handle) { return QxHandles::as<QxApplication>(handle); }", "",
           "unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }", "",
           "}  // namespace", ""]
    for row in rows:
        setting = row["setting"]
        if not setting["generated"]:
            continue
        params = row["params"].replace("void* application", "void* handle")
        out.append("%s %s(%s) {" % ("unsigned int", row["name"], params))
        out += _getter_body(setting) if row["role"] == "get" else _setter_body(setting)
        out += ["}", ""]
    # The file-local helpers carry the file's name: the library's batched build
    # (OSTRIK_LIBRARY_UNITY) compiles other sources with their own cClass and
    # code() in the same unit.
    return re.sub(r"(?<![\w:.>])(cClass|applicationOf|code)\b(?!\.)", r"\1ApplicationSettings", "\n".join(out))


def _c_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def render_test_table(rows):
    out = ["/* Generated by tools/gen_capi.py (tools/capi_settings.py) from data/capi/settings.tsv:",
           " * do not edit. One row per setting, for the tests that hold each function to it;",
           ' * "" where the table has none. */',
           "#ifndef TESTS_CAPI_SETTINGS_TABLE_GEN_H_", "#define TESTS_CAPI_SETTINGS_TABLE_GEN_H_", "",
           "#include <cstddef>", "", '#include "capi/QxApplicationSettings.h"', "",
           "namespace settings_table_gen {", "",
           "// A flat function as an untyped pointer; the type column tells its signature.",
           "typedef void (*Function)();", "",
           "struct Setting {", "    const char* getter;", "    const char* setter;", "    const char* type;",
           "    const char* start;", "    const char* shape;", "    const char* record;", "    const char* store;",
           "    Function get;", "    Function set;", "};", "",
           "inline const Setting c_settings[] = {"]
    seen = []
    for row in rows:
        setting = row["setting"]
        if any(setting is s for s in seen):
            continue
        seen.append(setting)
        cells = [setting[k] for k in ("getter", "setter", "type", "start", "shape", "record", "store")]
        cells = ["" if c == "-" else c for c in cells]
        functions = ["nullptr" if name == "-" else "reinterpret_cast<Function>(&%s)" % name
                     for name in (setting["getter"], setting["setter"])]
        out.append("    {%s," % ", ".join(_c_text(c) for c in cells))
        out.append("     %s}," % ", ".join(functions))
    out += ["};", "inline constexpr size_t c_settingsCount = sizeof(c_settings) / sizeof(c_settings[0]);",
            "inline constexpr size_t c_functionCount = %d;" % len(rows), "",
            "}  // namespace settings_table_gen", "", "#endif", ""]
    return "\n".join(out)


# The entry of gen_capi.SPECIAL_FAMILIES.
ENTRY = (read_settings, [(HEADER, render_header), (CODE, render_code), (TEST_TABLE, render_test_table)])
