#!/usr/bin/env python3
"""Writes the factory of public twins (Velquin::Creator) and the library's
classes it makes from data/api/creator.tsv.

Outputs (relative to the source root):
  api/creator.h              the Creator: destructor, the create operations in
                             table order (each row's forms in the order given),
                             createInstanceFromHandle
  api/creator.gen.cpp        the default create operations and the class code
                             switch of createInstanceFromHandle
  api/server/standins.h      the library's classes that the Creator makes and
                             that have no hand-written header
  api/server/standins.gen.cpp their handle constructors and destructors

Usage: gen_creator.py [--check] [source root]
--check writes nothing and fails when an output differs from what it would
write.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_valueclasses  # noqa: E402

TABLE = "data/api/creator.tsv"
# Measured from the factory's description: create operations and class codes.
OPERATIONS = 197
CODES = 97
# Classes with their own hand-written header (they are made otherwise too).
HAND_WRITTEN = {
    "Application": "api/application.h",
    "StringTable": "api/values/stringtable.h",
    "Trace": "api/trace.h",
    "Server::Diagnostics": "api/server/diagnostics.h",
    "Server::AddressSpaceRoot": "api/server/addressspaceroot.h",
    "StructuredDataTypeDescription": "api/datatypedescription.h",
    "EnumerationDataTypeDescription": "api/datatypedescription.h",
    "EnumeratedValueDescription": "api/datatypedescription.h",
    "Server::Variable": "api/server/variable.h",
    "Server::Method": "api/server/method.h",
    "Server::GetMonitoredItems": "api/server/method.h",
    "Server::DictionaryVariable": "api/server/dictionaryvariable.h",
    "Server::DataItem": "api/server/dataitems.h",
    "Server::DiscreteItem": "api/server/dataitems.h",
    "Server::TwoStateItem": "api/server/dataitems.h",
    "Server::MultiStateItem": "api/server/dataitems.h",
    "Server::MultiStateValueItem": "api/server/dataitems.h",
    "Server::AnalogItem": "api/server/dataitems.h",
    "Server::Condition": "api/server/condition.h",
    "Server::AcknowledgeableCondition": "api/server/condition.h",
    "Server::AlarmCondition": "api/server/condition.h",
    "Server::ShelvedStateMachine": "api/server/shelving.h",
    "Server::LimitAlarm": "api/server/alarms.h",
    "Server::ExclusiveLimitStateMachine": "api/server/alarms.h",
    "Server::ExclusiveLimitAlarm": "api/server/alarms.h",
    "Server::ExclusiveLevelAlarm": "api/server/alarms.h",
    "Server::ExclusiveDeviationAlarm": "api/server/alarms.h",
    "Server::ExclusiveRateOfChangeAlarm": "api/server/alarms.h",
    "Server::NonExclusiveLimitAlarm": "api/server/alarms.h",
    "Server::NonExclusiveLevelAlarm": "api/server/alarms.h",
    "Server::NonExclusiveDeviationAlarm": "api/server/alarms.h",
    "Server::NonExclusiveRateOfChangeAlarm": "api/server/alarms.h",
    "Server::DiscreteAlarm": "api/server/alarms.h",
    "Server::OffNormalAlarm": "api/server/alarms.h",
    "Server::TripAlarm": "api/server/alarms.h",
    "Server::ShelvedStateMachineTimedShelve": "api/server/shelving.h",
    "Server::ShelvedStateMachineOneShotShelve": "api/server/shelving.h",
    "Server::ShelvedStateMachineUnshelve": "api/server/shelving.h",
    "Server::ConditionEnable": "api/server/conditionmethods.h",
    "Server::ConditionDisable": "api/server/conditionmethods.h",
    "Server::ConditionAddComment": "api/server/conditionmethods.h",
    "Server::ConditionRefresh": "api/server/conditionmethods.h",
    "Server::AcknowledgeableConditionAcknowledge": "api/server/conditionmethods.h",
    "Server::AcknowledgeableConditionConfirm": "api/server/conditionmethods.h",
    "Server::StateVariable": "api/server/statevariable.h",
    "Server::FiniteStateVariable": "api/server/statevariable.h",
    "Server::TwoStateVariable": "api/server/statevariable.h",
    "Server::TransitionVariable": "api/server/statevariable.h",
    "Server::FiniteTransitionVariable": "api/server/statevariable.h",
    "Server::ConditionVariable": "api/server/statevariable.h",
    "Server::StateMachine": "api/server/statemachine.h",
    "Server::FiniteStateMachine": "api/server/statemachine.h",
    "Server::State": "api/server/statemachine.h",
    "Server::Transition": "api/server/statemachine.h",
    "Server::MonitoredItem": "api/server/subscription.h",
    "Server::Subscription": "api/server/subscription.h",
    "Server::DeleteSubscriptionRequest": "api/server/subscription.h",
    "Server::CreateMonitoredItemRequest": "api/server/subscription.h",
    "Server::ModifyMonitoredItemRequest": "api/server/subscription.h",
    "Server::DeleteMonitoredItemRequest": "api/server/subscription.h",
    "Server::Endpoint": "api/server/endpoint.h",
    "Server::DeleteSessionRequest": "api/server/endpoint.h",
    "Server::Session": "api/server/session.h",
    "Server::ReadTransaction": "api/server/transactions.h",
    "Server::ReadRequest": "api/server/transactions.h",
    "Server::WriteTransaction": "api/server/transactions.h",
    "Server::WriteRequest": "api/server/transactions.h",
    "Server::HistoryReadRawTransaction": "api/server/transactions.h",
    "Server::HistoryReadRawRequest": "api/server/transactions.h",
    "Server::HistoryReadRawContinuationPoint": "api/server/transactions.h",
    "Server::HistoryReadProcessedTransaction": "api/server/transactions.h",
    "Server::HistoryReadProcessedRequest": "api/server/transactions.h",
    "Server::HistoryReadProcessedContinuationPoint": "api/server/transactions.h",
    "Server::HistoryReadEventTransaction": "api/server/transactions.h",
    "Server::HistoryReadEventRequest": "api/server/transactions.h",
    "Server::HistoryReadEventContinuationPoint": "api/server/transactions.h",
    "Server::MethodCallTransaction": "api/server/transactions.h",
    "Server::MethodCallRequest": "api/server/transactions.h",
    "Server::BrowseTransaction": "api/server/transactions.h",
    "Server::BrowseRequest": "api/server/transactions.h",
    "Server::BrowseContinuationPoint": "api/server/transactions.h",
    "Server::BrowseNextTransaction": "api/server/transactions.h",
    "Server::BrowseNextRequest": "api/server/transactions.h",
    "Server::TranslateBrowsePathsToNodeIdsTransaction": "api/server/transactions.h",
    "Server::TranslateBrowsePathsToNodeIdsRequest": "api/server/transactions.h",
    "Server::Object": "api/server/nodeclasses.h",
    "Server::ObjectType": "api/server/nodeclasses.h",
    "Server::DataType": "api/server/nodeclasses.h",
    "Server::ReferenceType": "api/server/nodeclasses.h",
    "Server::VariableType": "api/server/nodeclasses.h",
    "Server::View": "api/server/nodeclasses.h",
    "Server::ReferenceIterator": "api/server/nodeclasses.h",
    "Server::AggregateFunction": "api/server/history.h",
    "Server::AggregateConfiguration": "api/server/history.h",
    "Server::HistoricalDataConfiguration": "api/server/history.h",
    "Server::BaseEvent": "api/server/event.h",
    "Server::BaseEventNotification": "api/server/event.h",
}
# Hand-written bases of the stand-ins.
BASES = {
    "Base": "api/velquinbase.h",
    "BaseNode": "api/server/basenode.h",
    "DataTransaction": "api/server/datatransaction.h",
    "DataRequest": "api/server/datatransaction.h",
    "ContinuationPoint": "api/server/datatransaction.h",
}
FORMS = ("Ex2", "Ex", "plain")


class DataError(Exception):
    pass


class Row:
    def __init__(self, line_no, fields):
        if len(fields) != 6:
            raise DataError("line %d: 6 fields expected, %d found" % (line_no, len(fields)))
        self.operation, self.cls, forms, one, code, self.parent = fields
        self.forms = forms.split(",")
        if any(f not in FORMS for f in self.forms) or self.forms != [f for f in FORMS if f in self.forms]:
            raise DataError("line %d: forms %r not a subsequence of Ex2,Ex,plain" % (line_no, forms))
        has_ex = "Ex" in self.forms
        if has_ex != (one in ("yes", "no")) or (not has_ex and one != "-"):
            raise DataError("line %d: one_nodeid %r does not fit the forms" % (line_no, one))
        if "Ex2" in self.forms and "Ex" not in self.forms:
            raise DataError("line %d: an Ex2 form needs an Ex form" % line_no)
        self.one_nodeid = one == "yes"
        self.code = int(code)
        self.namespace, _, self.name = self.cls.rpartition("::")

    def qualified(self):
        return "Velquin::" + self.cls


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        header = None
        for no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if header is None:
                header = fields
                if header != ["operation", "class", "forms", "one_nodeid", "code", "parent"]:
                    raise DataError("line %d: unexpected header %r" % (no, header))
                continue
            rows.append(Row(no, fields))
    operations = sum(len(r.forms) for r in rows)
    if operations != OPERATIONS:
        raise DataError("%d create operations, %d expected" % (operations, OPERATIONS))
    codes = [r.code for r in rows]
    if len(codes) != CODES or len(set(codes)) != CODES:
        raise DataError("%d codes (%d distinct), %d expected" % (len(codes), len(set(codes)), CODES))
    return rows


def op_name(row, form):
    return row.operation + ("" if form == "plain" else form)


def params(row, form, names=True):
    def p(t, n):
        return t + (" " + n if names else "")
    out = [p("void*", "handle")]
    if form in ("Ex", "Ex2"):
        out.append(p("const INodeId*", "nodeId"))
        if not row.one_nodeid:
            out.append(p("const INodeId*", "typeDefinitionId"))
    if form == "Ex2":
        out.append(p("const ByteString&", "extension"))
    return ", ".join(out)


def args(row, form):
    out = ["handle"]
    if form in ("Ex", "Ex2"):
        out.append("nodeId")
        if not row.one_nodeid:
            out.append("typeDefinitionId")
    return ", ".join(out)


BANNER = "// Generated by tools/gen_creator.py from data/api/creator.tsv; do not edit.\n"


def render_header(rows):
    out = [BANNER]
    out.append("""/* The factory of public twins. When a core object made inside the library
 * first has to reach the application, the object interface makes its twin
 * through the Creator in force, chosen by the core object's class code
 * (createInstanceFromHandle). An application derives from it to have its
 * own classes built: an override of a plain form is reached from all three
 * forms, an Ex form sees the node's NodeId and type definition, an Ex2 form
 * also the node's extension text. An override must build an object with the
 * handle constructor of the library's class (or of a class derived from
 * it), which registers the object as the twin. The default forms: plain
 * builds the library's class, Ex calls plain (or builds the class where
 * there is no plain form), Ex2 calls Ex.
 *
 * Every create operation answers the new object with no reference counted
 * (the application and trace objects with the one of their singleton cell).
 * They run on the core thread that needs the twin, under no lock of the
 * library. */
#ifndef VELQUIN_CREATOR_H_
#define VELQUIN_CREATOR_H_

#include "ostrik_export.h"

namespace Velquin {

class Base;
class INodeId;
class ByteString;
""")
    top = sorted({r.name for r in rows if r.namespace == ""})
    server = sorted({r.name for r in rows if r.namespace == "Server"})
    for n in top:
        out.append("class %s;\n" % n)
    out.append("namespace Server {\n")
    for n in server:
        out.append("class %s;\n" % n)
    out.append("}  // namespace Server\n\n")
    out.append("class OSTRIK_EXPORT Creator {\npublic:\n    Creator() = default;\n    virtual ~Creator();\n\n")
    for r in rows:
        for form in r.forms:
            out.append("    virtual %s* %s(%s);\n" % (r.cls, op_name(r, form), params(r, form)))
    out.append("""
    /* The twin of the core object handle, made by the operation of its class
     * code (node classes through their Ex2 form); null for a null handle, a
     * code without an operation, or an operation that answers null. */
    Base* createInstanceFromHandle(void* handle, const INodeId* nodeId, const INodeId* typeDefinitionId,
                                   const ByteString& extension);

private:
    Creator(const Creator&) = delete;
    Creator& operator=(const Creator&) = delete;
};

}  // namespace Velquin

#endif
""")
    return "".join(out)


def include_list(rows):
    incs = {"api/creator.h", "api/server/standins.h", "api/values/bytestring.h", "api/values/nodeid.h",
            "capi/QxApiObjectRegistry.h"}
    for r in rows:
        if r.cls in HAND_WRITTEN:
            incs.add(HAND_WRITTEN[r.cls])
    return sorted(incs)


def render_cpp(rows):
    out = [BANNER, '#include "api/creator.h"\n\n#include <new>\n\n']
    for inc in include_list(rows):
        if inc != "api/creator.h":
            out.append('#include "%s"\n' % inc)
    out.append("\nnamespace Velquin {\n\nCreator::~Creator() {}\n\n")
    for r in rows:
        for form in r.forms:
            unused = []
            if form == "Ex2":
                body = "return %s(%s);" % (op_name(r, "Ex"), args(r, "Ex"))
                unused = ["extension"]
            elif form == "Ex" and "plain" in r.forms:
                body = "return %s(handle);" % op_name(r, "plain")
                unused = ["nodeId"] + ([] if r.one_nodeid else ["typeDefinitionId"])
            else:
                body = "return new (std::nothrow) %s(handle);" % r.cls
                if form == "Ex":
                    unused = ["nodeId"] + ([] if r.one_nodeid else ["typeDefinitionId"])
            out.append("%s* Creator::%s(%s) {\n" % (r.cls, op_name(r, form), params(r, form)))
            for u in unused:
                out.append("    (void)%s;\n" % u)
            out.append("    %s\n}\n" % body)
    out.append("""
Base* Creator::createInstanceFromHandle(void* handle, const INodeId* nodeId, const INodeId* typeDefinitionId,
                                        const ByteString& extension) {
    if (handle == nullptr) return nullptr;
    switch (static_cast<unsigned int>(QxBGetObjectType(handle))) {
""")
    for r in sorted(rows, key=lambda r: r.code):
        if "Ex2" in r.forms:
            a = "handle, nodeId, " + ("" if r.one_nodeid else "typeDefinitionId, ") + "extension"
            call = "%s(%s)" % (op_name(r, "Ex2"), a)
        elif "Ex" in r.forms:
            call = "%s(%s)" % (op_name(r, "Ex"), args(r, "Ex").replace("handle", "handle"))
        else:
            call = "%s(handle)" % op_name(r, "plain")
        out.append("        case %d:\n            return %s;\n" % (r.code, call))
    out.append("""        default:
            // Client classes, the general history read, query and field description classes, and unknown codes.
            (void)typeDefinitionId;
            return nullptr;
    }
}

}  // namespace Velquin
""")
    return "".join(out)


def standin_layout(rows):
    """The generated classes, bases before their subclasses, as ("class", row)
    entries, with ("include", header) before the first generated subclass of a
    hand-written class (once per header, after the hand-written class's own
    generated bases). Such a header includes standins.h before its guard, so
    that either header may be included first."""
    mine = [r for r in rows if r.cls not in HAND_WRITTEN]
    by_name = {(r.namespace, r.name): r for r in mine}
    hand = {(r.namespace, r.name): r for r in rows if r.cls in HAND_WRITTEN}
    done, included, layout = set(), set(), []

    def visit_parent(r):
        key = (r.namespace, r.parent)
        if key in by_name:
            visit(by_name[key])
        elif key in hand:
            written = hand[key]
            header = HAND_WRITTEN[written.cls]
            if header in included:
                return
            visit_parent(written)
            if header in included:  # the hand-written base shares its header
                return
            included.add(header)
            layout.append(("include", header))
        elif r.parent not in BASES:
            raise DataError("%s: unknown parent %s" % (r.cls, r.parent))

    def visit(r):
        key = (r.namespace, r.name)
        if key in done:
            return
        visit_parent(r)
        done.add(key)
        layout.append(("class", r))

    for r in mine:
        visit(r)
    return layout


def standin_rows(rows):
    """The generated classes, bases before their subclasses."""
    return [r for kind, r in standin_layout(rows) if kind == "class"]


def render_standins_h(rows):
    layout = standin_layout(rows)
    out = [BANNER, """/* The library's classes that the Creator makes for core objects, as far as
 * the object interface has them yet: each stands for its core object
 * through the handle constructor, which registers it as the twin, and
 * inherits the operations of its base. */
#ifndef VELQUIN_SERVER_STANDINS_H_
#define VELQUIN_SERVER_STANDINS_H_

"""]
    for inc in sorted(set(BASES.values())):
        out.append('#include "%s"\n' % inc)
    out.append('#include "ostrik_export.h"\n\nnamespace Velquin {\n')
    current = ""
    for kind, r in layout:
        if kind == "include":
            # Outside the namespaces: the header opens its own.
            if current:
                out.append("}  // namespace %s\n" % current)
                current = ""
            out.append('}  // namespace Velquin\n\n#include "%s"  // a hand-written base of classes below\n\n'
                       'namespace Velquin {\n' % r)
            continue
        if r.namespace != current:
            if current:
                out.append("}  // namespace %s\n" % current)
            if r.namespace:
                out.append("namespace %s {\n" % r.namespace)
            current = r.namespace
        out.append("\nclass OSTRIK_EXPORT %s : public %s {\npublic:\n" % (r.name, r.parent))
        out.append("    // The twin of the core object handle.\n    explicit %s(void* handle);\n" % r.name)
        out.append("    ~%s() override;\n};\n" % r.name)
    if current:
        out.append("}  // namespace %s\n" % current)
    out.append("\n}  // namespace Velquin\n\n#endif\n")
    return "".join(out)


def render_standins_cpp(rows):
    ordered = standin_rows(rows)
    out = [BANNER, '#include "api/server/standins.h"\n\nnamespace Velquin {\n\n']
    for r in ordered:
        q = r.cls
        if r.parent == "Base":
            ctor = "%s::%s(void* handle) {\n    attachCore(handle);\n}\n" % (q, r.name)
        else:
            ctor = "%s::%s(void* handle) : %s(handle) {}\n" % (q, r.name, r.parent)
        out.append(ctor)
        out.append("%s::~%s() {}\n" % (q, r.name))
    out.append("\n}  // namespace Velquin\n")
    return "".join(out)


def outputs(root):
    rows = read_table(os.path.join(root, TABLE))
    # Both headers are installed: relative includes, no header of the core
    # (the value classes' generator gives them the installable form).
    return {
        "api/creator.h": gen_valueclasses.public_header("api/creator.h", render_header(rows)),
        "api/creator.gen.cpp": render_cpp(rows),
        "api/server/standins.h": gen_valueclasses.public_header("api/server/standins.h", render_standins_h(rows)),
        "api/server/standins.gen.cpp": render_standins_cpp(rows),
    }


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv[1:] if a != "--check"]
    root = rest[0] if rest else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        files = outputs(root)
    except DataError as e:
        print("creator table: %s" % e, file=sys.stderr)
        return 2
    stale = []
    for rel, text in files.items():
        path = os.path.join(root, rel)
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old == text:
            continue
        if check:
            stale.append(rel)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    for rel in stale:
        print("out of date: %s (run tools/gen_creator.py)" % rel, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
