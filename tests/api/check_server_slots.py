#!/usr/bin/env python3
"""Checks the virtual tables of server classes whose operations the server
up-calls reach: after the destructor pair, the operations in slot order
(GCC's class dump). An application built against an earlier library calls
them by position, so the order is part of the interface.

Usage: check_server_slots.py <g++> <source root> <include dir>...
"""
import os
import re
import subprocess
import sys
import tempfile

# Class, its header, the operations after the destructor pair.
CLASSES = [
    ("Endpoint", "api/server/endpoint.h",
     ["onAuthenticateUser", "onCreateSession", "onDeleteSession", "handleDeleteSession", "onSecureChannelOpened",
      "onSessionCreated", "onSessionActivated", "onUrlMismatch", "onInvalidCertificate"]),
    ("Session", "api/server/session.h",
     ["onDeleteContinuationPoint", "onRegisterNodes", "onUnregisterNodes", "onTransactionCancelled"]),
]
# The service transactions: handleRequests right after the destructor pair; the continuation points: getType.
CLASSES += [(t + "Transaction", "api/server/transactions.h", ["handleRequests"])
            for t in ("Read", "Write", "HistoryReadRaw", "HistoryReadProcessed", "HistoryReadEvent", "MethodCall",
                      "Browse", "BrowseNext", "TranslateBrowsePathsToNodeIds")]
CLASSES += [(p + "ContinuationPoint", "api/server/transactions.h", ["getType"])
            for p in ("Browse", "HistoryReadRaw", "HistoryReadProcessed", "HistoryReadEvent")]
# The node classes: BaseNode's three operations first, then their own.
NODE = ["init", "handleReadRequest", "handleWriteRequest"]
CLASSES += [("Object", "api/server/nodeclasses.h", NODE + ["handleHistoryReadEventRequest"])]
CLASSES += [(name, "api/server/nodeclasses.h", NODE)
            for name in ("ObjectType", "DataType", "ReferenceType", "VariableType", "View")]
CLASSES += [("Variable", "api/server/variable.h",
             NODE + ["handleHistoryReadRawRequest", "handleHistoryReadProcessedRequest", "onDataValueChanged"])]
# The state variables and state machines: Variable's or Object's operations, then their setters.
VARIABLE = NODE + ["handleHistoryReadRawRequest", "handleHistoryReadProcessedRequest", "onDataValueChanged"]
STATE_VARIABLE = VARIABLE + ["setId", "setId", "setName", "setName", "setNumber", "setEffectiveDisplayName",
                             "setEffectiveDisplayName"]
TRANSITION_VARIABLE = VARIABLE + ["setId", "setId", "setName", "setName", "setNumber", "setTransitionTime",
                                  "setTransitionTime"]
CLASSES += [("StateVariable", "api/server/statevariable.h", STATE_VARIABLE),
            ("FiniteStateVariable", "api/server/statevariable.h", STATE_VARIABLE + ["setId", "setId"]),
            ("TwoStateVariable", "api/server/statevariable.h",
             STATE_VARIABLE + ["setId", "setTransitionTime", "setTransitionTime", "setEffectiveTransitionTime",
                               "setEffectiveTransitionTime", "setTrueState", "setTrueState", "setFalseState",
                               "setFalseState"]),
            ("TransitionVariable", "api/server/statevariable.h", TRANSITION_VARIABLE),
            ("FiniteTransitionVariable", "api/server/statevariable.h", TRANSITION_VARIABLE + ["setId", "setId"]),
            ("ConditionVariable", "api/server/statevariable.h",
             VARIABLE + ["setSourceTimestamp", "setSourceTimestamp"])]
OBJECT = NODE + ["handleHistoryReadEventRequest"]
STATE_MACHINE = OBJECT + ["deactivate", "activate", "setCurrentState", "setCurrentState", "setLastTransition",
                          "setLastTransition"]
CLASSES += [("StateMachine", "api/server/statemachine.h", STATE_MACHINE),
            ("FiniteStateMachine", "api/server/statemachine.h", STATE_MACHINE),
            ("State", "api/server/statemachine.h", OBJECT + ["setStateNumber"]),
            ("Transition", "api/server/statemachine.h", OBJECT + ["setTransitionNumber"])]
CLASSES += [(name, "api/server/history.h", NODE + ["handleHistoryReadEventRequest"])
            for name in ("AggregateFunction", "AggregateConfiguration", "HistoricalDataConfiguration")]
# The events: IBaseEvent's operations in their order; a node event has them after Object's.
EVENT = ["getEventId", "setEventId", "getEventType", "setEventType", "setEventType", "getSourceNode",
         "setSourceNode", "setSourceNode", "getSourceName", "setSourceName", "getTime", "setTime", "setTime",
         "getReceiveTime", "setReceiveTime", "setReceiveTime", "getLocalTime", "setLocalTime", "setLocalTime",
         "getMessage", "setMessage", "setMessage", "getSeverity", "setSeverity", "getProperty", "setProperty",
         "setProperty", "removeProperty", "report"]
CLASSES += [("BaseEventNotification", "api/server/event.h", EVENT + ["init"]),
            ("BaseEvent", "api/server/event.h", NODE + ["handleHistoryReadEventRequest"] + EVENT),
            ("EventNotification", "api/server/event.h", []),
            ("Condition", "api/server/condition.h",
             NODE + ["handleHistoryReadEventRequest"] + EVENT +
             ["onEnable", "onDisable", "createBranch", "deleteBranch", "onVariableChanged", "setEnabledState",
              "setEnabledState", "setBranchId", "setBranchId", "setRetain", "setLastSeverity", "setComment",
              "setComment", "setClientUserId"]),
            ("AcknowledgeableCondition", "api/server/condition.h",
             NODE + ["handleHistoryReadEventRequest"] + EVENT +
             ["onEnable", "onDisable", "createBranch", "deleteBranch", "onVariableChanged", "setEnabledState",
              "setEnabledState", "setBranchId", "setBranchId", "setRetain", "setLastSeverity", "setComment",
              "setComment", "setClientUserId", "onAcknowledge", "onConfirm", "setAckedState", "setAckedState",
              "setConfirmedState", "setConfirmedState"])]
CLASSES += [("AlarmCondition", "api/server/condition.h",
             CLASSES[-1][2] + ["onActivate", "onDeactivate", "setActiveState", "setActiveState",
                               "setSuppressedOrShelved", "setSuppressedState", "setSuppressedState",
                               "setMaxTimeShelved", "setInputNode", "setInputNode"]),
            ("ShelvedStateMachine", "api/server/shelving.h", STATE_MACHINE + ["setUnshelveTime"])]
# The alarm kinds: AlarmCondition's operations, then those each adds.
ALARM = CLASSES[-2][2]
LIMIT = ALARM + ["setHighHighLimit", "setHighLimit", "setLowLowLimit", "setLowLimit"]
NON_EXCLUSIVE = LIMIT + ["setHighHighState", "setHighHighState", "setHighState", "setHighState", "setLowState",
                         "setLowState", "setLowLowState", "setLowLowState"]
OFF_NORMAL = ALARM + ["setNormalState", "setNormalState"]
CLASSES += [(name, "api/server/alarms.h", LIMIT)
            for name in ("LimitAlarm", "ExclusiveLimitAlarm", "ExclusiveLevelAlarm", "ExclusiveDeviationAlarm",
                         "ExclusiveRateOfChangeAlarm")]
CLASSES += [(name, "api/server/alarms.h", NON_EXCLUSIVE)
            for name in ("NonExclusiveLimitAlarm", "NonExclusiveLevelAlarm", "NonExclusiveDeviationAlarm",
                         "NonExclusiveRateOfChangeAlarm")]
CLASSES += [("DiscreteAlarm", "api/server/alarms.h", ALARM), ("OffNormalAlarm", "api/server/alarms.h", OFF_NORMAL),
            ("TripAlarm", "api/server/alarms.h", OFF_NORMAL),
            ("ExclusiveLimitStateMachine", "api/server/alarms.h", STATE_MACHINE)]
# The audit events add no virtual operation: BaseEventNotification's, in its order. They have no
# constructor from a core handle; the dump builds them from an event type.
AUDIT_EVENTS = ("AuditEvent", "AuditSessionEvent", "AuditCreateSessionEvent", "AuditUrlMismatchEvent",
                "AuditActivateSessionEvent", "AuditCancelEvent", "AuditOpenSecureChannelEvent",
                "AuditCertificateEvent", "AuditCertificateDataMismatchEvent",
                "AuditCertificateExpiredEvent", "AuditCertificateInvalidEvent",
                "AuditCertificateMismatchEvent", "AuditCertificateRevokedEvent",
                "AuditCertificateUntrustedEvent", "AuditUpdateMethodEvent",
                "AuditConditionAcknowledgeEvent", "AuditConditionCommentEvent",
                "AuditConditionConfirmEvent", "AuditConditionEnableEvent", "AuditConditionRespondEvent",
                "AuditConditionShelvingEvent", "AuditWriteUpdateEvent")
CLASSES += [(name, "api/server/auditevents.h", EVENT + ["init"]) for name in AUDIT_EVENTS]
CLASSES += [("AddressSpaceRoot", "api/server/addressspaceroot.h",
             ["createNodeId", "createNodeId", "createObjectInstance", "handleExportCustomNodes", "onImportNodesError",
              "onImportDuplicateNode",
              "onModelDesignerMethod", "onResetAddressSpace", "defineTranslations", "onIncrementNodeVersion",
              "onValidateError"])]


def slots(dump, name):
    m = re.search(r"^Vtable for Velquin::Server::%s\n.*?: (\d+) entries\n(.*?)\n\n" % re.escape(name), dump,
                  re.S | re.M)
    if not m:
        return None
    got = []
    for line in m.group(2).splitlines():
        entry = re.match(r"^\d+\s+\(int \(\*\)\(\.\.\.\)\)(.*)$", line.strip())
        # A negative offset to top opens the table of a second base (IBaseEvent of an event node).
        if entry and re.match(r"^-\d+$", entry.group(1)):
            break
        if entry and entry.group(1) != "0" and not entry.group(1).startswith("(&"):
            got.append(entry.group(1).split("::")[-1].split("(")[0])
    return got


def main(argv):
    compiler, root = argv[1], argv[2]
    includes = [d for arg in argv[3:] for d in arg.split(";") if d]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "server_dump.cpp")
        with open(src, "w") as f:
            for _, header, _ in CLASSES:
                f.write('#include "%s"\n' % header)
            for name, _, _ in CLASSES:
                argument = "static_cast<const Velquin::INodeId*>" if name in AUDIT_EVENTS else "static_cast<void*>"
                f.write("void* dump%s() { return new Velquin::Server::%s(%s(nullptr)); }\n"
                        % (name, name, argument))
        cmd = [compiler, "-std=c++17", "-fdump-lang-class", "-c", src, "-o", os.path.join(tmp, "o.o")]
        cmd += ["-I" + root] + ["-I" + d for d in includes]
        subprocess.run(cmd, check=True, cwd=tmp)
        dumps = [n for n in os.listdir(tmp) if ".class" in n]
        dump = open(os.path.join(tmp, dumps[0])).read()
    failed = False
    for name, _, operations in CLASSES:
        want = ["~" + name, "~" + name] + operations
        got = slots(dump, name)
        if got is None:
            print("no virtual table of Velquin::Server::%s in the dump" % name, file=sys.stderr)
            failed = True
        elif got != want:
            print("%s: %s, expected %s" % (name, got, want), file=sys.stderr)
            failed = True
        else:
            print("%s: %d operations in slot order" % (name, len(operations)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
