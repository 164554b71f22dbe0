#!/usr/bin/env python3
"""Writes the service operations of the client classes of the object
interface from data/api/clientservices.txt: their declarations inside the
class (api/client/sessionservices.gen.h) and their bodies
(api/client/sessionservices.gen.cpp). The table's header says what each
kind of argument means.

Each service gets one call function of its own (file-local) that both
synchronous forms use: the short form passes no string table, no
service-level record and asks for no per-item diagnostic records; the long
form passes them. The asynchronous form converts its inputs the same way
and only starts the request.

Usage: gen_clientservices.py [--check]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_output  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TABLE = "data/api/clientservices.txt"
SOURCE = "api/client/sessionservices.gen.cpp"

IN_KINDS = {"value", "records", "pointers", "texts", "deep-bytes", "record", "own-record", "handles"}
OUT_KINDS = {"taken", "taken-n", "statuses", "bytes", "filled", "pointer"}
NULL_CHECKS = {"required", "required-async", "default"}
FORMS = {"short", "long", "async"}
DIAGNOSTICS = {"per-item", "service", "none"}
SPECIAL = {"@handle", "@request", "@context", "@table", "@diag", "@diags", "@status"}
# Sections of one server of a redundant set ("class <Class> core server"):
# every form takes the server index last, passed where "@server" stands.
SPECIAL |= {"@server"}
SERVER_SECTIONS = set()
REDUNDANT_HEADER = "api/client/redundantsessionservices.gen.h"
REDUNDANT_SOURCE = "api/client/redundantsessionservices.gen.cpp"


class TableError(Exception):
    pass


class Arg:
    def __init__(self, direction, name, kind, words, line):
        self.direction = direction  # in, out, long-out
        self.name = name
        self.kind = kind
        self.type = None
        self.record = None
        self.check = None
        self.default = False  # a null pointer passes an empty record
        self.of = None
        self.line = line
        words = list(words)
        while words and words[-1] in NULL_CHECKS:
            if words[-1] == "default":
                self.default = True
            else:
                self.check = words[-1]
            words.pop()
        if kind == "taken-n":
            if len(words) < 4 or words[-2] != "of":
                raise TableError("line %d: taken-n needs <class> <record> of <input>" % line)
            self.of = words[-1]
            words = words[:-2]
        needs = {"value": 1, "records": 2, "pointers": 2, "texts": 0, "deep-bytes": 0, "record": 2,
                 "own-record": 2, "handles": 1, "taken": 2, "taken-n": 2, "statuses": 0, "bytes": 0, "filled": 2, "pointer": 1}
        if len(words) != needs[kind]:
            raise TableError("line %d: %s %s takes %d words, has %d" % (line, kind, name, needs[kind], len(words)))
        if needs[kind] >= 1:
            self.type = words[0].replace("-", " ")
        if needs[kind] == 2:
            self.record = words[1]


class Service:
    def __init__(self, name, forms, diagnostics, line):
        self.name = name
        self.forms = forms
        self.diagnostics = diagnostics
        self.args = []
        self.sync = None
        self.async_call = None
        self.completion = None
        self.direct = False
        self.line = line

    @property
    def inputs(self):
        return [a for a in self.args if a.direction == "in"]

    @property
    def outputs(self):
        return [a for a in self.args if a.direction != "in"]


def parse_call(text, line):
    m = re.match(r"^(\w+)\((.*)\)$", text.strip())
    if not m:
        raise TableError("line %d: a call is <function>(<arguments>)" % line)
    args = [a.strip() for a in m.group(2).split(",") if a.strip()]
    return m.group(1), args


def read_table(path):
    sections = []
    service = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            words = text.split()
            if words[0] == "class":
                if len(words) not in (3, 4) or words[2] != "core" or words[3:] not in ([], ["server"]):
                    raise TableError("line %d: class <name> core [server]" % number)
                if words[3:] == ["server"]:
                    SERVER_SECTIONS.add(words[1])
                sections.append((words[1], []))
                service = None
            elif words[0] == "service":
                if not sections:
                    raise TableError("line %d: a service before its class" % number)
                forms, diagnostics = ["short", "long", "async"], "per-item"
                rest = words[2:]
                while rest:
                    key = rest.pop(0)
                    if not rest:
                        raise TableError("line %d: %s without value" % (number, key))
                    value = rest.pop(0)
                    if key == "forms":
                        forms = value.split(",")
                        if not set(forms) <= FORMS or "short" not in forms:
                            raise TableError("line %d: forms: short and any of long, async" % number)
                    elif key == "diagnostics":
                        if value not in DIAGNOSTICS:
                            raise TableError("line %d: diagnostics per-item, service or none" % number)
                        diagnostics = value
                    else:
                        raise TableError("line %d: unknown %s" % (number, key))
                service = Service(words[1], forms, diagnostics, number)
                sections[-1][1].append(service)
            elif words[0] in ("in", "out", "long-out"):
                if service is None:
                    raise TableError("line %d: an argument outside a service" % number)
                kinds = IN_KINDS if words[0] == "in" else OUT_KINDS
                if len(words) < 3 or words[2] not in kinds:
                    raise TableError("line %d: unknown kind for %s" % (number, words[0]))
                if words[1] in [a.name for a in service.args]:
                    raise TableError("line %d: %s twice" % (number, words[1]))
                service.args.append(Arg(words[0], words[1], words[2], words[3:], number))
            elif words[0] == "sync":
                service.sync = parse_call(text.split(None, 1)[1], number)
            elif words[0] == "async":
                m = re.match(r"^\s*async\s+(.*\))\s*->\s*(\w+)(\s+status\s+(direct|out))?\s*$", text)
                if not m:
                    raise TableError("line %d: async <call> -> <completion> [status direct|out]" % number)
                service.async_call = parse_call(m.group(1), number)
                service.completion = m.group(2)
                service.direct = m.group(4) == "direct"
            else:
                raise TableError("line %d: unknown line" % number)
    for _, services in sections:
        for s in services:
            check(s)
    return sections


def check(s):
    if s.sync is None:
        raise TableError("line %d: %s has no sync call" % (s.line, s.name))
    if ("async" in s.forms) != (s.async_call is not None):
        raise TableError("line %d: %s: the async form and its call go together" % (s.line, s.name))
    names = {a.name for a in s.args}
    for a in s.args:
        if a.of is not None and a.of not in {i.name for i in s.inputs}:
            raise TableError("line %d: %s of an unknown input" % (a.line, a.name))
    for function, args in [s.sync] + ([s.async_call] if s.async_call else []):
        used = set()
        for a in args:
            if a not in names and a not in SPECIAL:
                raise TableError("line %d: %s: unknown argument %s of %s" % (s.line, s.name, a, function))
            used.add(a)
        wanted = {a.name for a in s.args} if function == s.sync[0] else {a.name for a in s.inputs}
        missing = wanted - used
        if missing:
            raise TableError("line %d: %s: %s does not pass %s" % (s.line, s.name, function, ", ".join(sorted(missing))))
    if s.diagnostics == "none" and any(a in SPECIAL - {"@status", "@server"} for a in s.sync[1]):
        raise TableError("line %d: %s without diagnostics passes diagnostics" % (s.line, s.name))


# ---------------------------------------------------------------- C++ text

def param_type(a):
    k = a.kind
    if k == "value":
        return a.type
    if k in ("records", "pointers"):
        return "const std::vector<%s>&" % a.type
    if k == "texts":
        return "const std::vector<std::string>&"
    if k == "deep-bytes":
        return "const std::vector<ByteString>&"
    if k == "record":
        return "const %s*" % a.type
    if k == "own-record":
        return "const %s&" % a.type
    if k == "handles":
        return "const std::vector<ObjectPointer<%s>>&" % a.type
    if k in ("taken", "taken-n"):
        return "std::vector<%s>&" % a.type
    if k == "statuses":
        return "std::vector<tagEnumStatusCode>&"
    if k == "bytes":
        return "ByteString&"
    if k == "filled":
        return "%s&" % a.type
    if k == "pointer":
        return "%s*" % a.type
    raise TableError(k)


def header_of(cls):
    """The file whose declarations go inside the class."""
    return "api/client/%sservices.gen.h" % cls.lower()


def handles_of(s):
    return next((a for a in s.inputs if a.kind == "handles"), None)


def join(params):
    return ", ".join(params)


def short_params(s):
    return ["%s %s" % (param_type(a), a.name) for a in s.inputs] + \
           ["%s %s" % (param_type(a), a.name) for a in s.outputs if a.direction == "out"]


def long_params(s):
    params = ["unsigned int requestHandle"] + ["%s %s" % (param_type(a), a.name) for a in s.inputs]
    params += ["ObjectPointer<StringTable>& stringTable", "DiagnosticInfo& diagnosticInfo"]
    diags_done = s.diagnostics != "per-item"
    for a in s.outputs:
        if a.direction == "long-out" and not diags_done:
            params.append("std::vector<DiagnosticInfo>& diagnosticInfos")
            diags_done = True
        params.append("%s %s" % (param_type(a), a.name))
    if not diags_done:
        params.append("std::vector<DiagnosticInfo>& diagnosticInfos")
    return params


def async_params(s):
    return ["void* context"] + ["%s %s" % (param_type(a), a.name) for a in s.inputs] + ["unsigned int requestHandle"]


# The call function's parameters: the core, the handle, the inputs, the
# table and service-level record, the outputs (long-only ones as pointers),
# the per-item diagnostics as a pointer.
def call_params(s):
    params = ["void* core"]
    if s.diagnostics != "none":
        params.append("unsigned int handle")
    params += ["%s %s" % (param_type(a), a.name) for a in s.inputs]
    if s.diagnostics != "none":
        params += ["void* table", "DiagnosticInfo* diag"]
    for a in s.outputs:
        if a.direction == "long-out":
            params.append("%s* %s" % (a.type, a.name))
        else:
            params.append("%s %s" % (param_type(a), a.name))
    if s.diagnostics == "per-item":
        params.append("std::vector<DiagnosticInfo>* diags")
    return params


def record_of(a):
    return "const_cast<%s*>(static_cast<const %s*>(%s->getInternHandle()))" % (a.record, a.record, a.name)


def expand(s, a_name, form):
    """The text that one argument of a flat call stands for."""
    if a_name == "@server":
        return "serverIndex"
    if a_name == "@handle":
        return "handle"
    if a_name == "@request":
        return "requestHandle"
    if a_name == "@context":
        return "context"
    if a_name == "@table":
        return "table"
    if a_name == "@diag":
        return "diag != nullptr ? static_cast<DiagnosticInfoStruct*>(diag->getInternHandle()) : nullptr"
    if a_name == "@diags":
        return "&diagnosticCount, diags != nullptr ? &diagnosticRecords : nullptr"
    if a_name == "@status":
        return "&status"
    a = next(x for x in s.args if x.name == a_name)
    k = a.kind
    if k == "value":
        return a.name
    if k in ("records", "pointers", "texts", "deep-bytes", "handles"):
        return "%sArray.count(), %sArray.get()" % (a.name, a.name)
    if k == "record":
        return "%s != nullptr ? %s : %s" % (a.name, record_of(a), "&%sEmpty" % a.name if a.default else "nullptr")
    if k == "own-record":
        return "const_cast<%s*>(static_cast<const %s*>(%s.getInternHandle()))" % (a.record, a.record, a.name)
    if k in ("taken", "statuses"):
        return "&%sCount, &%sRecords" % (a.name, a.name)
    if k == "taken-n":
        return "&%sRecords" % a.name
    if k == "bytes":
        return "static_cast<ByteStringStruct*>(%sReceived.getInternHandle())" % a.name
    if k == "filled":
        if a.direction == "long-out":
            return "%s != nullptr ? static_cast<%s*>(%s->getInternHandle()) : nullptr" % (a.name, a.record, a.name)
        return "static_cast<%s*>(%s.getInternHandle())" % (a.record, a.name)
    if k == "pointer":
        if a.type == "unsigned int":
            return a.name
        return "reinterpret_cast<unsigned int*>(%s)" % a.name
    raise TableError(k)


def input_arrays(s, out):
    """The input arrays, each refused with BadOutOfMemory when it cannot be had."""
    for a in s.inputs:
        if a.default:
            out.append("    %s %sEmpty;  // what a null pointer stands for" % (a.record, a.name))
        if a.kind == "records":
            out.append("    Transfer::RecordArray<%s> %sArray(%s);" % (a.record, a.name, a.name))
        elif a.kind == "pointers":
            out.append("    Transfer::PointerArray<%s> %sArray(%s);" % (a.record, a.name, a.name))
        elif a.kind == "texts":
            out.append("    Transfer::TextArray %sArray(%s);" % (a.name, a.name))
        elif a.kind == "deep-bytes":
            out.append("    Transfer::ByteStringCopies %sArray(%s);" % (a.name, a.name))
        elif a.kind == "handles":
            out.append("    Transfer::HandleArray %sArray(%s);" % (a.name, a.name))
        else:
            continue
        out.append("    if (!%sArray.ok()) return cOutOfMemory;" % a.name)


def null_checks(s, form, out, before=""):
    for a in s.args:
        if a.check == "required" or (a.check == "required-async" and form == "async"):
            out.append("    if (%s == nullptr) return %scInvalidArgument;" % (a.name, before))


def flat_call(function, args, s, form):
    return "%s(%s)" % (function, ", ".join(["core"] + [expand(s, a, form) for a in args]))


def call_function(cls, s, out):
    prefix = "" if cls == "Session" else cls
    name = "Call" + prefix + s.name[0].upper() + s.name[1:] + str(len(s.inputs))
    params = call_params(s)
    items = handles_of(s)
    if items is not None:
        # One body for both vector forms of the items.
        out.append("template <class Items>")
        params = [p.replace(param_type(items) + " ", "const Items& ") for p in params]
    out.append("tagEnumStatusCode %s(%s) {" % (name, join(params)))
    # Outputs emptied first: after a failed call they are empty.
    for a in s.outputs:
        if a.kind in ("taken", "taken-n", "statuses"):
            out.append("    %s.clear();" % a.name)
    if s.diagnostics == "per-item":
        out.append("    if (diags != nullptr) diags->clear();")
    null_checks(s, "sync", out)
    if items is not None:
        out.append("    if (%s.empty()) return cInvalidArgument;" % items.name)
    out.append("    if (core == nullptr) return cNoCore;")
    input_arrays(s, out)
    for a in s.outputs:
        if a.kind in ("taken", "statuses"):
            rec = "unsigned int" if a.kind == "statuses" else a.record
            out.append("    unsigned int %sCount = 0;" % a.name)
            out.append("    %s* %sRecords = nullptr;" % (rec, a.name))
        elif a.kind == "taken-n":
            out.append("    %s* %sRecords = nullptr;" % (a.record, a.name))
        elif a.kind == "bytes":
            out.append("    ByteString %sReceived;" % a.name)
    if s.diagnostics == "per-item":
        out.append("    unsigned int diagnosticCount = 0;")
        out.append("    DiagnosticInfoStruct* diagnosticRecords = nullptr;")
    # A call without a status out-parameter answers its status directly.
    out.append("    unsigned int status = %s;" % (
        "OpcUa_BadInternalError" if "@status" in s.sync[1] else "OpcUa_Good"))
    out.append("    const unsigned int result = %s;" % flat_call(s.sync[0], s.sync[1], s, "sync"))
    out.append("    if (result != 0) status = result;")
    if s.diagnostics != "none":
        out.append("    if (diag != nullptr) diag->initMembers();")
    for a in s.outputs:
        if a.kind == "taken":
            out.append("    Transfer::takeArray(%s, %sCount, %sRecords);" % (a.name, a.name, a.name))
        elif a.kind == "statuses":
            out.append("    Transfer::takeStatuses(%s, %sCount, %sRecords);" % (a.name, a.name, a.name))
        elif a.kind == "taken-n":
            out.append("    if (OpcUa_IsBad(status))")
            out.append("        Transfer::dropArray(%sArray.count(), %sRecords);" % (a.of, a.name))
            out.append("    else")
            out.append("        Transfer::takeArray(%s, %sArray.count(), %sRecords);" % (a.name, a.of, a.name))
        elif a.kind == "bytes":
            out.append("    %s = %sReceived;" % (a.name, a.name))
        elif a.kind == "filled":
            if a.direction == "long-out":
                out.append("    if (%s != nullptr) %s->initMembers();" % (a.name, a.name))
            else:
                out.append("    %s.initMembers();" % a.name)
    if s.diagnostics == "per-item":
        out.append("    if (diags != nullptr)")
        out.append("        Transfer::takeArray(*diags, diagnosticCount, diagnosticRecords);")
        out.append("    else")
        out.append("        Transfer::dropArray(diagnosticCount, diagnosticRecords);")
    out.append("    return QxStatus(status);")
    out.append("}")
    out.append("")
    return name


def call_args(s, form):
    args = ["getCoreHandle()"]
    if s.diagnostics != "none":
        args.append("0" if form == "short" else "requestHandle")
    args += [a.name for a in s.inputs]
    if s.diagnostics != "none":
        args += (["nullptr", "nullptr"] if form == "short" else ["table", "&diagnosticInfo"])
    for a in s.outputs:
        if a.direction == "long-out":
            args.append("nullptr" if form == "short" else "&" + a.name)
        else:
            args.append(a.name)
    if s.diagnostics == "per-item":
        args.append("nullptr" if form == "short" else "&diagnosticInfos")
    return args


def raw_items(params):
    """The parameters with the item vectors as vectors of plain pointers."""
    return [re.sub(r"std::vector<ObjectPointer<(\w+)>>", r"std::vector<\1*>", p) for p in params]


def generate():
    sections = read_table(os.path.join(ROOT, TABLE))
    banner = "/* Generated by tools/gen_clientservices.py from %s: do not edit. */" % TABLE
    headers = {}
    for cls, _ in sections:
        if cls in SERVER_SECTIONS:
            continue
        headers[header_of(cls)] = [
            banner, "// Inside class Velquin::Client::%s: %s." % (
                cls, "each service's forms, short, long, asynchronous" if cls == "Session" else "its forwarding operations")]
    source = [banner,
              '#include "api/client/session.h"',
              '#include "api/client/subscription.h"',
              "",
              '#include "api/client/recordtransfer.h"']
    includes = set()
    for cls, services in sections:
        for s in services:
            for a in s.args:
                if a.kind != "handles" and a.type and a.type[0].isupper() and a.type not in ("ByteString",):
                    base = a.type[1:] if a.type.startswith("I") and a.type[1].isupper() else a.type
                    includes.add('#include "api/%s.h"' % ("value" if base == "Value" else "values/" + base.lower()))
    includes.add('#include "api/values/diagnosticinfo.h"')
    source += sorted(includes)
    source += ['#include "capi/QxClientMonitoredItemApi.h"',
               '#include "capi/QxClientRedundantMonitoredItemApi.h"',
               '#include "capi/QxClientRedundantSubscriptionApi.h"',
               '#include "capi/QxClientSessionApi.h"',
               '#include "capi/QxClientSubscriptionApi.h"',
               '#include "core/types/bytestringstruct.h"',
               '#include "core/types/datavaluestruct.h"',
               '#include "core/types/diagnosticinfostruct.h"',
               '#include "core/types/filterstructs.h"',
               '#include "core/types/historystructs.h"',
               '#include "core/types/nodeidstruct.h"',
               '#include "core/types/servicestructs.h"',
               '#include "opcua_statuscodes.h"',
               "",
               "namespace Velquin {",
               "namespace Client {",
               "",
               "namespace {",
               "",
               "const tagEnumStatusCode cNoCore = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);",
               "const tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);",
               "const tagEnumStatusCode cOutOfMemory = static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);",
               ""]
    bodies = []
    for cls, services in sections:
        if cls in SERVER_SECTIONS:
            continue
        header = headers[header_of(cls)]
        for s in services:
            call = call_function(cls, s, source)
            header.append("    // %s" % s.name)
            for params in short_forms(cls, s):
                header.append("    tagEnumStatusCode %s(%s);" % (s.name, join(params)))
                bodies.append("tagEnumStatusCode %s::%s(%s) {" % (cls, s.name, join(params)))
                bodies.append("    return %s(%s);" % (call, ", ".join(call_args(s, "short"))))
                bodies.append("}")
            if "long" in s.forms:
                header.append("    tagEnumStatusCode %s(%s);" % (s.name, join(long_params(s))))
                bodies.append("tagEnumStatusCode %s::%s(%s) {" % (cls, s.name, join(long_params(s))))
                bodies.append("    // The table is new also when the call fails.")
                bodies.append("    void* table = Transfer::newServiceTable(stringTable);")
                bodies.append("    return %s(%s);" % (call, ", ".join(call_args(s, "long"))))
                bodies.append("}")
            if "async" in s.forms:
                name = s.name + "Async"
                header.append("    // Completes through %s unless it answers a bad status." % s.completion)
                header.append("    tagEnumStatusCode %s(%s);" % (name, join(async_params(s))))
                bodies.append("tagEnumStatusCode %s::%s(%s) {" % (cls, name, join(async_params(s))))
                null_checks(s, "async", bodies)
                bodies.append("    void* core = getCoreHandle();")
                bodies.append("    if (core == nullptr) return cNoCore;")
                input_arrays(s, bodies)
                call = flat_call(s.async_call[0], s.async_call[1], s, "async")
                if s.direct:
                    bodies.append("    return QxStatus(%s);" % call)
                else:
                    bodies.append("    unsigned int status = OpcUa_BadInternalError;")
                    bodies.append("    const unsigned int result = %s;" % call)
                    bodies.append("    return QxStatus(result != 0 ? result : status);")
                bodies.append("}")
            bodies.append("")
    source += ["}  // namespace", ""] + bodies
    source += ["}  // namespace Client", "}  // namespace Velquin"]
    files = {name: "\n".join(lines) + "\n" for name, lines in headers.items()}
    # The file-local constants carry the file's name: the library's batched
    # build (OSTRIK_LIBRARY_UNITY) compiles this source after others of the
    # namespace that define their own cNoCore.
    files[SOURCE] = re.sub(r"\bc(NoCore|InvalidArgument|OutOfMemory)\b", r"c\1SessionServices",
                           "\n".join(source) + "\n")
    return files


def short_forms(cls, s):
    """The short form's parameter lists: a service on items has one for each
    kind of item vector (the redundant classes take ObjectPointers only)."""
    params = short_params(s)
    if handles_of(s) is None or cls.startswith("Redundant"):
        return [params]
    return [params, raw_items(params)]


# ---------------------------------------------------------------- the export check

STRING = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"


def demangled(param):
    """A parameter's type as nm -C prints it."""
    text = param.rsplit(" ", 1)[0]
    ref = ""
    if text.endswith("&") or text.endswith("*"):
        text, ref = text[:-1], text[-1]
    const = text.startswith("const ")
    if const:
        text = text[len("const "):]
    m = re.match(r"^std::vector<(.*)>$", text)
    if m:
        inner = m.group(1)
        if inner == "std::string":
            inner = STRING
        elif inner.startswith("ObjectPointer<"):
            inner = "Velquin::ObjectPointer<Velquin::Client::%s>" % inner[len("ObjectPointer<"):-1]
        elif inner.endswith("*"):
            inner = "Velquin::Client::%s*" % inner[:-1]
        else:
            inner = qualified(inner)
        close = " >" if inner.endswith(">") else ">"  # nm -C separates closing brackets
        text = "std::vector<%s, std::allocator<%s%s >" % (inner, inner, close)
    elif text.startswith("ObjectPointer<"):
        text = "Velquin::ObjectPointer<Velquin::%s>" % text[len("ObjectPointer<"):-1]
    else:
        text = qualified(text)
    return text + (" const" if const else "") + ref


def qualified(name):
    return "Velquin::" + name if name[0].isupper() else name


def exported_operations(root):
    """The demangled names of every generated operation, for the export check."""
    ops = []
    for cls, services in read_table(os.path.join(root, TABLE)):
        for s in services:
            forms = [(s.name, p) for p in short_forms(cls, s)]
            if "long" in s.forms:
                forms.append((s.name, long_params(s)))
            if "async" in s.forms:
                forms.append((s.name + "Async", async_params(s)))
            for name, params in forms:
                if cls in SERVER_SECTIONS:
                    params = params + ["unsigned int serverIndex"]
                ops.append("Velquin::Client::%s::%s(%s)" % (cls, name, ", ".join(demangled(p) for p in params)))
    return ops


# ---------------------------------------------------------------- sections of one server of a set

def generate_redundant(sections):
    """The services of the server sections: the plain forms with the server
    index last (0xFFFFFFFF by default: the primary), into files of their own."""
    banner = "/* Generated by tools/gen_clientservices.py from %s: do not edit. */" % TABLE
    header = [banner, "// Inside class Velquin::Client::RedundantSession: each service's forms with the server index last."]
    source = [banner,
              '#include "api/client/session.h"',
              "",
              '#include "api/client/recordtransfer.h"']
    plain = generate()[SOURCE].split("\n")
    # The plain file's includes, the redundant flat functions' header among them.
    first = plain.index('#include "api/client/recordtransfer.h"') + 1
    last = plain.index("namespace Velquin {")
    source += plain[first:last - 1]
    source.insert(source.index('#include "capi/QxClientSessionApi.h"'), '#include "capi/QxClientRedundantSessionApi.h"')
    source += ["", "namespace Velquin {", "namespace Client {", "", "namespace {", "",
               "const tagEnumStatusCode cNoCore = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);",
               "const tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);",
               "const tagEnumStatusCode cOutOfMemory = static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);",
               ""]
    server = "unsigned int serverIndex"
    bodies = []
    for cls, services in sections:
        if cls not in SERVER_SECTIONS:
            continue
        for s in services:
            text = []
            call = call_function(cls, s, text)
            # The call function passes the index on: one more parameter.
            text[0] = text[0][:-len(") {")] + ", " + server + ") {"
            source += text
            for name, params, form in [(s.name, short_params(s), "short")] + \
                    ([(s.name, long_params(s), "long")] if "long" in s.forms else []) + \
                    ([(s.name + "Async", async_params(s), "async")] if "async" in s.forms else []):
                if form == "async":
                    header.append("    // Completes through %s unless it answers a bad status." % s.completion)
                elif form == "short":
                    header.append("    // %s" % s.name)
                header.append("    tagEnumStatusCode %s(%s);" % (name, join(params + [server + " = 0xFFFFFFFFu"])))
                bodies.append("tagEnumStatusCode %s::%s(%s) {" % (cls, name, join(params + [server])))
                if form == "short":
                    bodies.append("    return %s(%s);" % (call, ", ".join(call_args(s, "short") + ["serverIndex"])))
                elif form == "long":
                    bodies.append("    // The table is new also when the call fails.")
                    bodies.append("    void* table = Transfer::newServiceTable(stringTable);")
                    bodies.append("    return %s(%s);" % (call, ", ".join(call_args(s, "long") + ["serverIndex"])))
                else:
                    null_checks(s, "async", bodies)
                    bodies.append("    void* core = getCoreHandle();")
                    bodies.append("    if (core == nullptr) return cNoCore;")
                    input_arrays(s, bodies)
                    flat = flat_call(s.async_call[0], s.async_call[1], s, "async")
                    if s.direct:
                        bodies.append("    return QxStatus(%s);" % flat)
                    else:
                        bodies.append("    unsigned int status = OpcUa_BadInternalError;")
                        bodies.append("    const unsigned int result = %s;" % flat)
                        bodies.append("    return QxStatus(result != 0 ? result : status);")
                bodies.append("}")
            bodies.append("")
    source += ["}  // namespace", ""] + bodies
    source += ["}  // namespace Client", "}  // namespace Velquin"]
    return {REDUNDANT_HEADER: "\n".join(header) + "\n", REDUNDANT_SOURCE: "\n".join(source) + "\n"}


def generate_all():
    files = generate()
    files.update(generate_redundant(read_table(os.path.join(ROOT, TABLE))))
    return files


if __name__ == "__main__":
    sys.exit(gen_output.run("gen_clientservices", ROOT, generate_all, sys.argv, (TableError, OSError)))
