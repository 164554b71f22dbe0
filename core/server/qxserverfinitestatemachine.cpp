/*
 * Moves a state machine between states that are nodes of the address space, and records each move
 * in the CurrentState and LastTransition variables. The Id property of CurrentState is the
 * machine's memory: changeState_API reads it, resolves it to a node, walks FromState backwards to
 * the candidate transitions and ToState forwards to where each leads. It then writes the matching
 * transition first and the new state second. Resetting the variables clears the Ids, after which
 * the next change has no state to leave and enters its target directly. Writes are made one by one
 * without rollback, so the order of steps decides what a failure leaves behind.
 */
#include "core/server/qxserverfinitestatemachine.h"

#include "core/server/addressspaceids.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermembers.h"
#include "core/types/datetimestruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Numeric identifiers in namespace 0: three type definitions used as defaults by the init_API
// methods, and the two reference types that changeState_API follows.
const unsigned int cFiniteStateMachineType = 2771;
const unsigned int cFiniteStateVariableType = 2760;
const unsigned int cFiniteTransitionVariableType = 2767;
const unsigned int cFromState = 51;
const unsigned int cToState = 52;

const char* const cSource = "QxServerFiniteStateMachine";

void LogError(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, text);
}

const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// The record belongs to the local value, so its content is copied into out instead of handing out
// the pointer. Until that last step out is untouched, and a caller keeps its old content when the
// read fails.
tagEnumStatusCode GetNodeId(const QxServerVariable* id, NodeIdStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(id, ValueStruct::DataTypeNodeId, value);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct* held = static_cast<const NodeIdStruct*>(value.getScalarRecord());
    if (held == nullptr) return QxStatus(OpcUa_BadInvalidState);
    return out->set(*held);
}

// A null pointer is refused as a bad argument, but a null NodeId is a valid value: the resets pass
// one to clear the Id. The argument is tested first, so a null value on a missing property answers
// BadInvalidArgument.
tagEnumStatusCode SetNodeId(QxServerVariable* id, const NodeIdStruct* value) {
    if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (id == nullptr) return QxStatus(OpcUa_BadInvalidState);
    ValueStruct written;
    const tagEnumStatusCode status = written.setNodeId(*value);
    return QxStatusIsBad(status) ? status : QxMembers::write(id, written);
}

/* The empty text a finite variable resets its own value to. A value marked
 * BadStateNotActive keeps that status, so that a deactivated machine stays
 * inactive through the reset that deactivation runs. */
tagEnumStatusCode WriteEmptyText(QxServerVariable& variable, bool withTimestamps) {
    DataValueStruct written;
    ValueStruct empty;
    tagEnumStatusCode status = empty.setLocalizedText(LocalizedTextStruct(), false);
    if (QxStatusIsBad(status)) return status;
    // The state variable asks for a stamped value, the transition variable for a bare one, whose
    // status is set to Good by hand.
    if (withTimestamps) {
        status = QxMembers::stamped(empty, written);
        if (QxStatusIsBad(status)) return status;
    } else {
        status = written.m_value.set(empty, false);
        if (QxStatusIsBad(status)) return status;
        written.m_statusCode = QxStatus(OpcUa_Good);
    }
    // The old status has to be read before the write below replaces it. Just the exact code
    // BadStateNotActive is carried over; with another status, or when it cannot be read, the one
    // prepared above stands.
    tagEnumStatusCode current = QxStatus(OpcUa_Good);
    if (QxMembers::readStatus(&variable, current) &&
        static_cast<unsigned int>(current) == OpcUa_BadStateNotActive)
        written.m_statusCode = current;
    return variable.setDataValue_API(&written);
}

// The node's display name as the value of a state or transition variable.
tagEnumStatusCode WriteDisplayName(QxServerVariable& variable, QxServerBaseNode& node) {
    // A node without a display name is written as an empty text, so that setText gets a value and
    // the old text does not remain.
    const LocalizedTextStruct* name = node.getDisplayNameHandle_API();
    LocalizedTextStruct empty;
    return QxMembers::setText(&variable, name != nullptr ? name : &empty);
}

}  // namespace

// ---------------------------------------------------------------- finite state variable

QxServerFiniteStateVariable::QxServerFiniteStateVariable() {}

QxServerFiniteStateVariable::QxServerFiniteStateVariable(void* twin) : QxServerStateVariable(twin) {}

QxServerFiniteStateVariable::~QxServerFiniteStateVariable() {}

tagEnumStatusCode QxServerFiniteStateVariable::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    // The base receives a type in either case: the caller's own, or i=2760 when there was none.
    if (typeId == nullptr) type.setNumeric_API(0, cFiniteStateVariableType);
    return QxServerStateVariable::init_API(typeId != nullptr ? typeId : &type);
}

tagEnumStatusCode QxServerFiniteStateVariable::getId_API(NodeIdStruct* out) const {
    // The pointer returned by getIdVar is a temporary that lasts to the end of this statement,
    // which covers the whole read through the raw pointer.
    return GetNodeId(getIdVar().get(), out);
}

tagEnumStatusCode QxServerFiniteStateVariable::setId_API(const NodeIdStruct* value) {
    return SetNodeId(getIdVar().get(), value);
}

// Text goes first and the Id second, so a failure from Number onwards still leaves the Id null,
// and changeState_API then treats the machine as having no current state.
tagEnumStatusCode QxServerFiniteStateVariable::reset_API() {
    tagEnumStatusCode status = WriteEmptyText(*this, true);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct none;
    status = setId_API(&none);
    if (QxStatusIsBad(status)) return status;
    status = setNumber_API(0);
    if (QxStatusIsBad(status)) return status;
    const QualifiedNameStruct noName;
    status = setName_API(&noName);
    if (QxStatusIsBad(status)) return status;
    const LocalizedTextStruct noText;
    return setEffectiveDisplayName_API(&noText);
}

// ---------------------------------------------------------------- finite transition variable

QxServerFiniteTransitionVariable::QxServerFiniteTransitionVariable() {}

QxServerFiniteTransitionVariable::QxServerFiniteTransitionVariable(void* twin) : QxServerTransitionVariable(twin) {}

QxServerFiniteTransitionVariable::~QxServerFiniteTransitionVariable() {}

tagEnumStatusCode QxServerFiniteTransitionVariable::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    // As with the state variable, a null type is settled here, as i=2767, before the base is
    // called.
    if (typeId == nullptr) type.setNumeric_API(0, cFiniteTransitionVariableType);
    return QxServerTransitionVariable::init_API(typeId != nullptr ? typeId : &type);
}

tagEnumStatusCode QxServerFiniteTransitionVariable::getId_API(NodeIdStruct* out) const {
    return GetNodeId(getIdVar().get(), out);
}

tagEnumStatusCode QxServerFiniteTransitionVariable::setId_API(const NodeIdStruct* value) {
    return SetNodeId(getIdVar().get(), value);
}

// The order is the reverse of the state variable's reset: properties first, own text last. If
// writing Number fails, the Id is already null while Name, TransitionTime and the text still
// describe the old transition.
tagEnumStatusCode QxServerFiniteTransitionVariable::reset_API() {
    const NodeIdStruct none;
    tagEnumStatusCode status = setId_API(&none);
    if (QxStatusIsBad(status)) return status;
    status = setNumber_API(0);
    if (QxStatusIsBad(status)) return status;
    const QualifiedNameStruct noName;
    status = setName_API(&noName);
    if (QxStatusIsBad(status)) return status;
    const DateTimeStruct zero;
    status = setTransitionTime_API(&zero);
    if (QxStatusIsBad(status)) return status;
    return WriteEmptyText(*this, false);
}

// ---------------------------------------------------------------- finite state machine

QxServerFiniteStateMachine::QxServerFiniteStateMachine() {}

QxServerFiniteStateMachine::QxServerFiniteStateMachine(void* twin) : QxServerStateMachine(twin) {}

QxServerFiniteStateMachine::~QxServerFiniteStateMachine() {}

tagEnumStatusCode QxServerFiniteStateMachine::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    // A derived machine that has filled in its own default, such as i=9318 for the exclusive limit
    // machine, arrives here with a type, and it is passed on unchanged.
    if (typeId == nullptr) type.setNumeric_API(0, cFiniteStateMachineType);
    return QxServerStateMachine::init_API(typeId != nullptr ? typeId : &type);
}

// Looked up anew on each call; this class keeps no pointer to the variable. changeState_API
// fetches it once and works on that one throughout.
KwCmnPointer<QxServerFiniteStateVariable> QxServerFiniteStateMachine::getCurrentStateVar() const {
    return QxMembers::find<QxServerFiniteStateVariable>(*this, "CurrentState", ApiClassType_ServerFiniteStateVariable);
}
QxServerFiniteStateVariable* QxServerFiniteStateMachine::getCurrentStateVar_API() const {
    return QxMembers::handed(getCurrentStateVar());
}
KwCmnPointer<QxServerFiniteTransitionVariable> QxServerFiniteStateMachine::getLastTransitionVar() const {
    return QxMembers::find<QxServerFiniteTransitionVariable>(*this, "LastTransition",
                                                              ApiClassType_ServerFiniteTransitionVariable);
}
QxServerFiniteTransitionVariable* QxServerFiniteStateMachine::getLastTransitionVar_API() const {
    return QxMembers::handed(getLastTransitionVar());
}

tagEnumStatusCode QxServerFiniteStateMachine::getCurrentState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getCurrentStateVar().get(), out);
}
// Changes the displayed text and leaves the Id alone, so it does not move the machine:
// changeState_API goes by the Id and would still start from the old state.
tagEnumStatusCode QxServerFiniteStateMachine::setCurrentState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getCurrentStateVar().get(), value);
}
tagEnumStatusCode QxServerFiniteStateMachine::getLastTransition_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getLastTransitionVar().get(), out);
}
// Sets the text alone; Id, Number, Name and TransitionTime go on describing the transition
// recorded before.
tagEnumStatusCode QxServerFiniteStateMachine::setLastTransition_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getLastTransitionVar().get(), value);
}

tagEnumStatusCode QxServerFiniteStateMachine::enterState(QxServerFiniteStateVariable& current,
                                                         QxServerState& target) {
    // The number is read before the first write, so a state whose number cannot be read fails with
    // CurrentState still unchanged.
    unsigned int number = 0;
    tagEnumStatusCode status = target.getStateNumber_API(&number);
    if (QxStatusIsBad(status)) return status;
    status = WriteDisplayName(current, target);
    if (QxStatusIsBad(status)) return status;
    status = current.setId_API(&target.getNodeId());
    if (QxStatusIsBad(status)) return status;
    status = current.setNumber_API(number);
    if (QxStatusIsBad(status)) return status;
    status = current.setName_API(&target.getBrowseName());
    // A result that is not bad but also not plain Good is answered as Good.
    return QxStatusIsBad(status) ? status : QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerFiniteStateMachine::changeState_API(QxServerState* target) {
    // The lock spans both the reading of the current Id and the writing of the new one, so two
    // concurrent calls cannot both search from the same old state.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerFiniteStateVariable> current = getCurrentStateVar();
    KwCmnPointer<QxServerFiniteTransitionVariable> last = getLastTransitionVar();
    if (current.isNull() || last.isNull()) {
        LogError("CurrentState and LastTransition components are not available.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // CurrentState is cleared first; if that fails, LastTransition keeps its content.
    if (target == nullptr) {
        const tagEnumStatusCode status = current->reset_API();
        if (QxStatusIsBad(status)) return status;
        return last->reset_API();
    }
    // Holds the target for the rest of the call, while the code below goes on using the raw
    // pointer.
    KwCmnPointer<QxServerState> keepTarget(target);

    NodeIdStruct currentId;
    tagEnumStatusCode status = current->getId_API(&currentId);
    if (QxStatusIsBad(status)) {
        LogError(std::string("Failed to get the current id! Error = ") + StatusName(status));
        return status;
    }
    // With no state to leave there is no FromState to follow. This is the way in for the first
    // change and for the one after a reset.
    if (currentId.isNull_API()) return enterState(*current, *target);

    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::existingInstance();
    KwCmnPointer<QxServerBaseNode> found;
    if (!root.isNull()) found = root->getNodeInternal(&currentId);
    // A missing root, an Id that resolves to no node and a node that is not a state all end as
    // null here and share one error below. The raw pointer relies on found, which stays in scope
    // to the end of the method.
    QxServerState* from = found.isNull() || !found->isOfType(ApiClassType_ServerState)
                              ? nullptr
                              : dynamic_cast<QxServerState*>(found.get());
    if (from == nullptr) {
        LogError("Current state of the state machine is either not set or is not an instance of ServerState.");
        return QxStatus(OpcUa_BadInvalidState);
    }
    // Node addresses are compared, not NodeIds. The test comes after the lookup, so an Id that no
    // longer resolves is reported as an error even if the caller asks for that same state.
    if (from == target) return QxStatus(OpcUa_Good);

    NodeIdStruct fromState, toState;
    fromState.setNumeric_API(0, cFromState);
    toState.setNumeric_API(0, cToState);
    ServerReferenceFindData candidates;
    // FromState points from the transition to the state, hence the inverse direction. In an
    // exclusive limit machine standing in High this finds HighToHighHigh, but not HighHighToHigh,
    // which leaves HighHigh.
    status = from->findFirstNode(QxBrowseDirection::Inverse, &fromState, true, 0, &candidates);
    if (QxStatusIsBad(status)) {
        LogError(std::string("Unable to find corresponding transition object: ") + StatusName(status));
        return status;
    }
    // A bad status from findNextNode means the candidates are used up; it ends the loop and is not
    // answered to the caller. The checks in the body therefore keep their result in a separate
    // variable until a match is found.
    for (; !QxStatusIsBad(status); status = from->findNextNode(&candidates)) {
        QxServerBaseNode* candidate = candidates.getTargetNode();
        if (candidate == nullptr) continue;
        ServerReferenceFindData leadsTo;
        tagEnumStatusCode failure = candidate->findFirstNode(QxBrowseDirection::Forward, &toState, true, 0, &leadsTo);
        QxServerBaseNode* next = QxStatusIsBad(failure) ? nullptr : leadsTo.getTargetNode();
        if (!QxStatusIsBad(failure) && (next == nullptr || !next->isOfType(ApiClassType_ServerState))) {
            LogError("ToState target an instance of QxServerState.");
            failure = QxStatus(OpcUa_BadInvalidState);
        }
        // A candidate that leads elsewhere is passed over before its own class is checked. One
        // that leads to the target must be a real transition, or the call fails.
        if (!QxStatusIsBad(failure) && next != target) continue;
        QxServerTransition* transition =
            QxStatusIsBad(failure) || !candidate->isOfType(ApiClassType_ServerTransition)
                ? nullptr
                : dynamic_cast<QxServerTransition*>(candidate);
        if (!QxStatusIsBad(failure) && transition == nullptr) {
            LogError("Transition object is not an instance of QxServerTransition.");
            failure = QxStatus(OpcUa_BadInvalidState);
        }
        // The lookup, state and class failures meet here, before anything has been written, so
        // both variables keep their content.
        if (QxStatusIsBad(failure)) {
            LogError(std::string("Unable to find corresponding transition object: ") + StatusName(failure));
            return failure;
        }
        // Read ahead of the writes, so that an unreadable number leaves LastTransition as it was.
        unsigned int number = 0;
        status = transition->getTransitionNumber_API(&number);
        if (QxStatusIsBad(status)) return status;
        status = WriteDisplayName(*last, *transition);
        if (QxStatusIsBad(status)) return status;
        status = last->setId_API(&transition->getNodeId());
        if (QxStatusIsBad(status)) return status;
        status = last->setNumber_API(number);
        if (QxStatusIsBad(status)) return status;
        status = last->setName_API(&transition->getBrowseName());
        if (QxStatusIsBad(status)) return status;
        const DateTimeStruct now = DateTimeStruct::utcNow();
        status = last->setTransitionTime_API(&now);
        if (QxStatusIsBad(status)) return status;
        // The state is entered last. If a write to LastTransition fails, CurrentState still names
        // the old state, and a repeated call searches from there again.
        return enterState(*current, *target);
    }
    // Reached when the current state has transitions but none to the target. From High to Low, for
    // example, the one candidate HighToHighHigh leads to HighHigh, so the loop runs out.
    LogError("Unable to find corresponding transition object! Transition has probably not been defined!");
    // Clearing keeps LastTransition from naming an earlier move as the one that led to the new
    // state. If the reset fails, the target is not entered.
    status = last->reset_API();
    if (QxStatusIsBad(status)) return status;
    return enterState(*current, *target);
}
