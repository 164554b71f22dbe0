"""Flat families whose functions exist once per kind of a core object.

A row names one operation; its Kinds cell says for which kinds of the family it
exists (`all`, or kind names separated by spaces). Each kind gives the function
prefix, the class of the entry record and the core class, so that a row becomes
one flat function per kind. The shared reader and renderers of the history read
family (tools/capi_historyread.py) and the continuation point family
(tools/capi_continuationpoints.py).

Row cells, tab-separated:
  group     the kind group of the family (each family defines its groups)
  op        the operation: the function name is the kind's prefix and op
  kinds     `all` or the kinds of the group, separated by spaces
  method    the method of the entry record; `Class::method` names its class too
  form      direct: entry record, a null handle or pointer parameter answers
                    BadInvalidArgument, else the status of the call;
            out:    entry record, a null handle or status pointer (the last
                    parameter) answers BadInvalidArgument directly, else the
                    status of the call goes into the last parameter and 0 is
                    returned;
            value:<C type>: entry record, a null handle answers the null
                    cell, else the value of the call
  null      the null answer of the value form (- for the other forms)
  params    the C parameters after the handle (- for none)
  call      the C++ expression of the core call: `o` is the core object of the
            kind, `{Class}` its class, the parameters by their names
"""
import re

from capi_tables import DataError, read_table

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
FORMS = ("direct", "out")
C_TYPES = {"uint8_t", "uint32_t", "int32_t", "double"}


def core_params(params):
    """The C++ parameters: the core records in place of the C ones."""
    return re.sub(r"\bQx(\w+)\*", r"\1Struct*", params)


def split_params(params):
    if params == "-":
        return []
    out = []
    for param in params.split(","):
        param = param.strip()
        match = re.match(r"^(.*?)([A-Za-z_][A-Za-z0-9_]*)$", param)
        if not match or not match.group(1).strip():
            raise DataError("bad parameter %r" % param)
        out.append((match.group(1).strip(), match.group(2)))
    return out


def read_kind_table(path, groups):
    """The rows of a kind family, one per function. groups maps a group to the name of its
    handle parameter and its kinds in order: kind -> (function prefix, entry class, core class)."""
    rows = []
    for number, (group, op, kinds, method, form, null, params, call) in read_table(path, 8):
        where = "%s:%d" % (path, number)
        if group not in groups:
            raise DataError("%s: unknown group %r" % (where, group))
        handle, known = groups[group]
        chosen = list(known) if kinds == "all" else kinds.split()
        if not chosen or any(k not in known for k in chosen) or len(set(chosen)) != len(chosen):
            raise DataError("%s: bad kinds %r" % (where, kinds))
        if not NAME.match(op):
            raise DataError("%s: bad operation %r" % (where, op))
        value_type = None
        if form.startswith("value:"):
            value_type = form[len("value:"):]
            if value_type not in C_TYPES or null == "-":
                raise DataError("%s: a value form needs a C type and a null answer" % where)
        elif form not in FORMS or null != "-":
            raise DataError("%s: unknown form %r, or a null answer outside the value form" % (where, form))
        try:
            parsed = split_params(params)
        except DataError as error:
            raise DataError("%s: %s" % (where, error))
        if form == "out" and (not parsed or parsed[-1] != ("uint32_t*", "status")):
            raise DataError("%s: the out form ends with uint32_t* status" % where)
        if value_type and parsed:
            raise DataError("%s: the value form takes no parameters" % where)
        entry_class, entry_method = None, method
        if "::" in method:
            entry_class, entry_method = method.split("::", 1)
        if not NAME.match(entry_method) or (entry_class is not None and not NAME.match(entry_class)):
            raise DataError("%s: bad method %r" % (where, method))
        if not call or "o" not in re.findall(r"\b\w+\b", call):
            raise DataError("%s: the call must use the core object o" % where)
        for kind in chosen:
            prefix, kind_entry, core = known[kind]
            cls = entry_class or kind_entry
            c_params = "void* %s" % handle + ("" if not parsed else ", " + ", ".join(
                "%s %s" % (t, n) for t, n in parsed))
            rows.append({"name": prefix + op,
                         "shape": "traced list getter" if form == "direct" else
                         ("out-status" if form == "out" else "direct-value"),
                         "entry": "%s::%s(...) " % (cls, entry_method),
                         "null": null if value_type else "BadInvalidArgument",
                         "core": ", ".join("%s::%s" % (core, m) for m in re.findall(r"(?:o->|::)(\w+_API)\b", call))
                                 or "%s via %s" % (core, call),
                         "result": value_type or "uint32_t", "params": c_params,
                         "form": "value" if value_type else form, "class": core, "entryClass": cls,
                         "method": entry_method, "parsed": parsed, "call": call.replace("{Class}", core),
                         "handle": handle})
    return rows


def render_cpp_header(rows, source, guard, comment):
    records = sorted({m for row in rows for m in re.findall(r"\b(\w+Struct)\b", core_params(row["params"]))})
    out = ["/* Generated by tools/gen_capi.py from %s: do not edit." % source, " *"]
    out += [(" * " + line).rstrip() for line in comment]
    out[-1] += " */"
    out += ["#ifndef %s" % guard, "#define %s" % guard, "", "#include <stdint.h>", "",
            '#include "ostrik_export.h"', ""]
    out += ["class %s;" % r for r in records]
    out += ["", "OSTRIK_BEGIN_EXTERN_C", ""]
    for row in rows:
        result = "unsigned int" if row["result"] == "uint32_t" else row["result"]
        out.append("OSTRIK_EXPORT %s %s(%s);" % (result, row["name"], core_params(row["params"])))
    out += ["", "OSTRIK_END_EXTERN_C", "", "#endif", ""]
    return "\n".join(out)


def render_cpp_code(rows, source, header, includes):
    out = ["/* Generated by tools/gen_capi.py from %s: do not edit. */" % source, '#include "%s"' % header, "",
           '#include "capi/QxApiTrace.h"', '#include "capi/QxKindCalls.h"']
    out += ['#include "%s"' % h for h in includes]
    out += ['#include "opcua_statuscodes.h"', "", "using namespace QxKindCalls;", ""]
    for row in rows:
        result = "unsigned int" if row["result"] == "uint32_t" else row["result"]
        handle = row["handle"]
        out.append("%s %s(%s) {" % (result, row["name"], core_params(row["params"])))
        out.append('    QxApiTrace::entry("%s", "%s");' % (row["entryClass"], row["method"]))
        # The handle is checked first (QxKindCalls::objectOf): a freed one or one of another class is refused.
        out.append("    %s* o = objectOf<%s>(%s);" % (row["class"], row["class"], handle))
        if row["form"] == "value":
            # The answer is a value, not a status: a refused handle answers the null value too.
            out.append("    if (o == nullptr) return %s;" % row["null"])
        else:
            checked = ["o"] + [n for t, n in row["parsed"] if t.endswith("*")
                               and (row["form"] == "direct" or n == "status")]
            # Outside the library's run the refusal is BadInvalidState (capi/QxHandles.h).
            out.append("    if (%s) return QxHandles::refusal(%s, OpcUa_BadInvalidArgument);"
                       % (" || ".join("%s == nullptr" % n for n in checked), handle))
        if row["form"] == "value":
            out.append("    return %s;" % row["call"])
        elif row["form"] == "out":
            out.append("    *status = code(%s);" % row["call"])
            out.append("    return 0;")
        else:
            out.append("    return code(%s);" % row["call"])
        out += ["}", ""]
    return "\n".join(out)
