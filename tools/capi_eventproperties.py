"""The property and component getters of events, conditions, alarms and state machines.

One row of data/capi/eventproperties.tsv per property or component:
    prefix         the function prefix, QxS<Class>; the handle is a QxServer<Class>
    name           the browse name of the property or component
    core class     the class the child must be (- for a plain QxServerVariable)
    accepted       the built-in type the value must have as a scalar (Duration|Double for
                   either), or "component" for a component getter
    out            the value's out-parameter (see OUTS); "node" for a component

A property gives two functions, QxS<Class>Get<P>Var and QxS<Class>Get<P>; a component one,
QxS<Class>Get<K>. Outputs: the C++ declarations and code, and the test table that holds every
getter to its row.
"""
import os
import re

from capi_tables import DataError, read_table

FAMILY = "eventproperties"
HEADER = os.path.join("capi", "QxServerEventProperties.h")
CODE = os.path.join("capi", "QxServerEventProperties.gen.cpp")
TEST_TABLE = os.path.join("tests", "capi", "eventproperties.gen.h")

NAME = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")

# The header of each handle class and of each child class named in the table.
CLASS_HEADERS = {
    "QxServerBaseEvent": "core/server/qxserverbaseevent.h",
    "QxServerCondition": "core/server/qxservercondition.h",
    "QxServerAcknowledgeableCondition": "core/server/qxserveracknowledgeablecondition.h",
    "QxServerAlarmCondition": "core/server/qxserveralarmcondition.h",
    "QxServerLimitAlarm": "core/server/qxserverlimitalarm.h",
    "QxServerExclusiveLimitAlarm": "core/server/qxserverlimitalarm.h",
    "QxServerNonExclusiveLimitAlarm": "core/server/qxserverlimitalarm.h",
    "QxServerOffNormalAlarm": "core/server/qxserverdiscretealarm.h",
    "QxServerStateMachine": "core/server/qxserverstatemachine.h",
    "QxServerState": "core/server/qxserverstatemachine.h",
    "QxServerTransition": "core/server/qxserverstatemachine.h",
    "QxServerStateVariable": "core/server/qxserverstatevariable.h",
    "QxServerTransitionVariable": "core/server/qxserverstatevariable.h",
    "QxServerFiniteStateMachine": "core/server/qxserverfinitestatemachine.h",
    "QxServerFiniteStateVariable": "core/server/qxserverfinitestatemachine.h",
    "QxServerFiniteTransitionVariable": "core/server/qxserverfinitestatemachine.h",
    "QxServerTwoStateVariable": "core/server/qxservertwostatevariable.h",
    "QxServerConditionVariable": "core/server/qxservertwostatevariable.h",
    "QxServerShelvedStateMachine": "core/server/qxservershelvedstatemachine.h",
    "QxServerExclusiveLimitStateMachine": "core/server/qxserverexclusivelimitstatemachine.h",
    "QxServerVariable": "core/server/qxservervariable.h",
    "QxServerConditionEnable": "core/server/qxserverconditionmethods.h",
    "QxServerConditionDisable": "core/server/qxserverconditionmethods.h",
    "QxServerConditionRefresh": "core/server/qxserverconditionrefresh.h",
    "QxServerConditionAddComment": "core/server/qxserverconditionmethods.h",
    "QxServerAcknowledgeableConditionAcknowledge": "core/server/qxserverconditionmethods.h",
    "QxServerAcknowledgeableConditionConfirm": "core/server/qxserverconditionmethods.h",
    "QxServerShelvedStateMachineTimedShelve": "core/server/qxserverconditionmethods.h",
    "QxServerShelvedStateMachineOneShotShelve": "core/server/qxserverconditionmethods.h",
    "QxServerShelvedStateMachineUnshelve": "core/server/qxserverconditionmethods.h",
}

# The value out-parameters: C parameters, C++ parameters, the core's arguments, and the test's
# reading (locals, call arguments, the value seen and the clean-up).
OUTS = {
    "bytes": ("uint32_t* length, uint8_t** bytes", "unsigned int* length, unsigned char** bytes", "length, bytes",
              "unsigned int n = 0; unsigned char* v = nullptr;", "&n, &v",
              "seen->setByteString(n, v); QxFreeMemory(v);"),
    "NodeId": ("QxNodeId* value", "NodeIdStruct* value", "value", "NodeIdStruct v;", "&v", "seen->setNodeId(v);"),
    "string": ("char** value", "char** value", "value", "char* v = nullptr;", "&v",
               "seen->setString(v); QxFreeMemory(v);"),
    "DateTime": ("QxDateTime* value", "DateTimeStruct* value", "value", "DateTimeStruct v;", "&v",
                 "seen->setDateTime(v);"),
    "TimeZone": ("QxTimeZone* value", "TimeZoneStruct* value", "value", "TimeZoneStruct v;", "&v",
                 "seen->setTimeZone(v);"),
    "LocalizedText": ("QxLocalizedText* value", "LocalizedTextStruct* value", "value", "LocalizedTextStruct v;",
                      "&v", "seen->setLocalizedText(v, false);"),
    "QualifiedName": ("QxQualifiedName* value", "QualifiedNameStruct* value", "value", "QualifiedNameStruct v;",
                      "&v", "seen->setQualifiedName(v);"),
    "Value": ("QxValue* value", "ValueStruct* value", "value", "ValueStruct v;", "&v", "seen->set(v, false);"),
    "uint16": ("uint16_t* value", "unsigned short* value", "value", "unsigned short v = 0;", "&v",
               "seen->setUInt16(v);"),
    "bool": ("bool* value", "bool* value", "value", "bool v = false;", "&v", "seen->setBoolean(v);"),
    "uint32": ("uint32_t* value", "unsigned int* value", "value", "unsigned int v = 0;", "&v", "seen->setUInt32(v);"),
    "double": ("double* value", "double* value", "value", "double v = 0;", "&v", "seen->setDouble(v);"),
    "statuscode": ("uint32_t* value", "unsigned int* value", None, "unsigned int v = 0;", "&v",
                   "seen->setStatusCode(static_cast<tagEnumStatusCode>(v));"),
}
ACCEPTED = {"ByteString", "NodeId", "String", "DateTime", "TimeZoneDataType", "LocalizedText", "UInt16", "Boolean",
            "StatusCode", "UInt32", "Double", "Duration|Double", "QualifiedName", "Variant"}
COMPONENT = "component"


def handle_class(prefix):
    return "QxServer" + prefix[len("QxS"):]


def read(path):
    rows = []
    seen = set()
    for number, (prefix, name, child, accepted, out) in read_table(path, 5):
        if not prefix.startswith("QxS") or not NAME.match(prefix) or handle_class(prefix) not in CLASS_HEADERS:
            raise DataError("%s:%d: unknown prefix %r" % (path, number, prefix))
        if not NAME.match(name) or (prefix, name) in seen:
            raise DataError("%s:%d: bad or repeated name %r" % (path, number, name))
        seen.add((prefix, name))
        child = "QxServerVariable" if child == "-" else child
        if child not in CLASS_HEADERS:
            raise DataError("%s:%d: unknown core class %r" % (path, number, child))
        common = {"entry": "-", "null": "Bad", "prefix": prefix, "property": name, "class": handle_class(prefix),
                  "child": child, "accepted": accepted, "out": out, "state": "landed"}
        if accepted == COMPONENT:
            if out != "node":
                raise DataError("%s:%d: a component is handed out as a node" % (path, number))
            rows.append(dict(common, name="%sGet%s" % (prefix, name), shape="untraced accessor", kind="component",
                             core="%s::get%s_API" % (handle_class(prefix), name), result="uint32_t",
                             params="void* handle, void** node"))
            continue
        if accepted not in ACCEPTED:
            raise DataError("%s:%d: unknown accepted type %r" % (path, number, accepted))
        if out not in OUTS:
            raise DataError("%s:%d: unknown out-parameter %r" % (path, number, out))
        rows.append(dict(common, name="%sGet%sVar" % (prefix, name), shape="untraced accessor", kind="variable",
                         core="%s::get%sVar_API" % (handle_class(prefix), name), result="uint32_t",
                         params="void* handle, void** node"))
        rows.append(dict(common, name="%sGet%s" % (prefix, name), shape="untraced accessor", kind="value",
                         core="%s::get%s_API (%s)" % (handle_class(prefix), name, accepted), result="uint32_t",
                         params="void* handle, " + OUTS[out][0]))
    return rows


def cpp_params(row):
    return "void* handle, void** node" if row["kind"] != "value" else "void* handle, " + OUTS[row["out"]][1]


def render_header(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/eventproperties.tsv: do not edit.",
           " *",
           " * The property and component getters of events, conditions, alarms and",
           " * state machines. Each answers a null handle, or one of another class, with",
           " * Bad (0x80000000) and writes nothing; a null out-pointer BadInvalidArgument.",
           " * Get<P>Var writes the property's Variable (one core reference; null when",
           " * missing or not of the class the table names) and answers Good; Get<P>",
           " * answers the core's status: BadInvalidState when the Variable is missing or",
           " * its value is not a scalar of the accepted type. A string out-parameter is",
           " * freed (QxFreeMemory) before the copy is stored; a ByteString comes as a new",
           " * array of the installed allocator (none for no bytes). Get<K> of a component",
           " * writes the child of that browse name and class (one core reference) or null",
           " * and answers Good. */",
           "#ifndef QX_SERVER_EVENT_PROPERTIES_H_", "#define QX_SERVER_EVENT_PROPERTIES_H_", "",
           "#include <stdbool.h>", "", '#include "ostrik_export.h"', "",
           "class DateTimeStruct;", "class LocalizedTextStruct;", "class NodeIdStruct;", "class QualifiedNameStruct;",
           "class TimeZoneStruct;", "class ValueStruct;", "", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        out.append("OSTRIK_EXPORT unsigned int %s(%s);" % (row["name"], cpp_params(row)))
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def class_code(cls):
    return "ApiClassType_" + cls[len("Qx"):]


def render_code(rows):
    headers = sorted({CLASS_HEADERS[row["class"]] for row in rows})
    out = ["/* Generated by tools/gen_capi.py from data/capi/eventproperties.tsv: do not edit. */",
           '#include "capi/QxServerEventProperties.h"', ""]
    out += ['#include "%s"' % h for h in headers]
    out += ['#include "capi/QxFlatShapes.h"', '#include "core/types/datetimestruct.h"',
            '#include "core/types/localizedtextstruct.h"', '#include "core/types/nodeidstruct.h"',
            '#include "core/types/qualifiednamestruct.h"', '#include "core/types/timezonestruct.h"',
            '#include "core/types/valuestruct.h"', "", "namespace {", "",
            "constexpr unsigned int cBad = 0x80000000u;", "",
            "// The live object behind a handle when it is of that class (or a subclass); null otherwise.",
            "template <class T>",
            "T* typed(void* handle, tagEnumApiClassType classCode) {",
            "    return QxHandles::ofCode<T>(handle, classCode);",
            "}", "",
            "// A node getter: the core's node (its reference goes to the caller) or null, and Good.",
            "template <class T, class F>",
            "unsigned int nodeOf(void* handle, tagEnumApiClassType classCode, void** out, F get) {",
            "    T* target = typed<T>(handle, classCode);",
            "    if (target == nullptr) return QxHandles::refusal(handle, cBad);",
            "    if (out == nullptr) return OpcUa_BadInvalidArgument;",
            "    *out = QxFlat::handle(get(target));",
            "    return OpcUa_Good;",
            "}", "",
            "// A value getter: the core's status.",
            "template <class T, class F>",
            "unsigned int valueOf(void* handle, tagEnumApiClassType classCode, const void* out, F get) {",
            "    T* target = typed<T>(handle, classCode);",
            "    if (target == nullptr) return QxHandles::refusal(handle, cBad);",
            "    if (out == nullptr) return OpcUa_BadInvalidArgument;",
            "    return QxFlat::code(get(target));",
            "}", "", "}  // namespace", ""]
    for row in rows:
        cls, code, prop = row["class"], class_code(row["class"]), row["property"]
        out.append("unsigned int %s(%s) {" % (row["name"], cpp_params(row)))
        if row["kind"] == "component":
            out.append("    return nodeOf<%s>(handle, %s, node, [](%s* t) { return t->get%s_API(); });"
                       % (cls, code, cls, prop))
        elif row["kind"] == "variable":
            out.append("    return nodeOf<%s>(handle, %s, node, [](%s* t) { return t->get%sVar_API(); });"
                       % (cls, code, cls, prop))
        elif row["out"] == "statuscode":
            out += ["    return valueOf<%s>(handle, %s, value, [&](%s* t) {" % (cls, code, cls),
                    "        tagEnumStatusCode read = QxStatus(OpcUa_Good);",
                    "        const tagEnumStatusCode status = t->get%s_API(&read);" % prop,
                    "        if (!QxStatusIsBad(status)) *value = QxFlat::code(read);",
                    "        return status;", "    });"]
        else:
            # Both pointers of a ByteString must be there.
            first = "bytes == nullptr ? nullptr : length" if row["out"] == "bytes" else "value"
            out.append("    return valueOf<%s>(handle, %s, %s, [&](%s* t) { return t->get%s_API(%s); });"
                       % (cls, code, first, cls, prop, OUTS[row["out"]][2]))
        out += ["}", ""]
    # The file-local helpers carry the file's name: the library's batched build
    # (OSTRIK_LIBRARY_UNITY) compiles other sources in the same unit.
    return re.sub(r"(?<![\w:.>])(cBad|typed|nodeOf|valueOf)\b", r"\1EventProperties", "\n".join(out))


def maker(cls):
    return "[]() -> ApiObject* { return new %s(); }" % cls


def render_test_table(rows):
    out = ["/* Generated by tools/gen_capi.py from data/capi/eventproperties.tsv: do not edit.",
           " * Every property getter pair and component getter with its row: the tests",
           " * give each handle a child of the row's name and class and hold the getters",
           " * to what the row says they accept. */",
           "#ifndef TESTS_CAPI_EVENTPROPERTIES_GEN_H_", "#define TESTS_CAPI_EVENTPROPERTIES_GEN_H_", "",
           "#include <cstddef>", "", '#include "capi/QxServerEventProperties.h"', '#include "capi/QxInit.h"',
           '#include "core/application/ApiObject.h"', '#include "core/types/datetimestruct.h"',
           '#include "core/types/localizedtextstruct.h"', '#include "core/types/nodeidstruct.h"',
           '#include "core/types/qualifiednamestruct.h"', '#include "core/types/timezonestruct.h"',
           '#include "core/types/valuestruct.h"', '#include "qx_memory.h"']
    out += ['#include "%s"' % h for h in sorted({CLASS_HEADERS[r[k]] for r in rows for k in ("class", "child")})]
    out += ["", "namespace eventproperties_gen {", "",
           "struct Property {", "    const char* prefix;", "    const char* name;", "    tagEnumApiClassType handleClass;",
           "    tagEnumApiClassType childClass;", "    const char* accepted;",
           "    // A new object of the handle's class and of the child's, with no reference taken.",
           "    ApiObject* (*makeHandle)();", "    ApiObject* (*makeChild)();",
           "    unsigned int (*getVar)(void* handle, void** node);",
           "    // Calls the value getter and hands what it read out as a value; the getter's status.",
           "    unsigned int (*read)(void* handle, ValueStruct* seen);", "};", "",
           "struct Component {", "    const char* prefix;", "    const char* name;",
           "    tagEnumApiClassType handleClass;", "    tagEnumApiClassType childClass;",
           "    ApiObject* (*makeHandle)();", "    ApiObject* (*makeChild)();",
           "    unsigned int (*get)(void* handle, void** node);", "};", ""]
    props = [r for r in rows if r["kind"] == "value"]
    comps = [r for r in rows if r["kind"] == "component"]
    out.append("inline const Property c_properties[] = {")
    for row in props:
        _, _, _, local, args, keep = OUTS[row["out"]]
        out += ['    {"%s", "%s", %s, %s, "%s", %s, %s, &%sVar,'
                % (row["prefix"], row["property"], class_code(row["class"]), class_code(row["child"]),
                   row["accepted"], maker(row["class"]), maker(row["child"]), row["name"]),
                "     [](void* handle, ValueStruct* seen) {",
                "         %s" % local,
                "         const unsigned int status = %s(handle, %s);" % (row["name"], args),
                "         %s" % keep,
                "         return status;",
                "     }},"]
    out += ["};", "inline constexpr size_t c_propertyCount = sizeof(c_properties) / sizeof(c_properties[0]);", "",
            "inline const Component c_components[] = {"]
    for row in comps:
        out.append('    {"%s", "%s", %s, %s, %s, %s, &%s},'
                   % (row["prefix"], row["property"], class_code(row["class"]), class_code(row["child"]),
                      maker(row["class"]), maker(row["child"]), row["name"]))
    out += ["};", "inline constexpr size_t c_componentCount = sizeof(c_components) / sizeof(c_components[0]);", "",
            "}  // namespace eventproperties_gen", "", "#endif", ""]
    return "\n".join(out)


ENTRY = (read, [(HEADER, render_header), (CODE, render_code), (TEST_TABLE, render_test_table)])
