/*
 * Gives a state machine its active or inactive condition, and gives states and transitions their
 * numbers. Being active is not a field of its own: it lives in the status codes of the
 * CurrentState and LastTransition variables. deactivate_API() marks both, activate_API() sets both
 * to Good and isActive_API() reads them back, so the three have to agree on BadStateNotActive.
 * Values are read and written through QxMembers on variables looked up by name at each call.
 */
#include "core/server/qxserverstatemachine.h"

#include "core/server/qxservermembers.h"
#include "core/types/localizedtextstruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {

// Numeric type ids in namespace 0, used when init_API() is called without a type.
const unsigned int cStateMachineType = 2299;
const unsigned int cStateType = 2307;
const unsigned int cTransitionType = 2310;

// The qualified call to QxServerObject::init_API() is essential: a virtual call would land in the
// init_API() that called this helper and recurse without end.
tagEnumStatusCode InitWithDefault(QxServerObject& node, NodeIdStruct* typeId, unsigned int defaultType) {
    NodeIdStruct type;
    if (typeId == nullptr) type.setNumeric_API(0, defaultType);
    return node.QxServerObject::init_API(typeId != nullptr ? typeId : &type);
}

// Matches the full 32-bit code. Any other Bad status, such as one from a failed data source, does
// not count as inactive.
bool IsNotActive(tagEnumStatusCode status) {
    return static_cast<unsigned int>(status) == OpcUa_BadStateNotActive;
}

}  // namespace

// Defines a pair of getters for one member. With QxServerState and StateNumber it yields
// getStateNumberVar() and getStateNumberVar_API(), both searching for "StateNumber", so Name has
// to match the member's name exactly.
#define QX_OWNED_MEMBER(Owner, Name, Class, Code)                                                        \
    KwCmnPointer<Class> Owner::get##Name##Var() const { return QxMembers::find<Class>(*this, #Name, Code); } \
    Class* Owner::get##Name##Var_API() const { return QxMembers::handed(get##Name##Var()); }

// ---------------------------------------------------------------- state machine

QxServerStateMachine::QxServerStateMachine() {}

QxServerStateMachine::QxServerStateMachine(void* twin) : QxServerObject(twin) {}

QxServerStateMachine::~QxServerStateMachine() {}

tagEnumStatusCode QxServerStateMachine::init_API(NodeIdStruct* typeId) {
    return InitWithDefault(*this, typeId, cStateMachineType);
}

QX_OWNED_MEMBER(QxServerStateMachine, CurrentState, QxServerStateVariable, ApiClassType_ServerStateVariable)
QX_OWNED_MEMBER(QxServerStateMachine, LastTransition, QxServerTransitionVariable,
                ApiClassType_ServerTransitionVariable)

tagEnumStatusCode QxServerStateMachine::getCurrentState_API(LocalizedTextStruct* out) const {
    // The variable may be missing; the null then goes to QxMembers, whose status is the answer.
    // The other text and number accessors work the same way.
    return QxMembers::getText(getCurrentStateVar().get(), out);
}
tagEnumStatusCode QxServerStateMachine::setCurrentState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getCurrentStateVar().get(), value);
}
tagEnumStatusCode QxServerStateMachine::getLastTransition_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getLastTransitionVar().get(), out);
}
tagEnumStatusCode QxServerStateMachine::setLastTransition_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getLastTransitionVar().get(), value);
}

// Both variables are needed. On false one of the two may still be set, so callers must go by the
// result and not use either.
bool QxServerStateMachine::findStateVariables(KwCmnPointer<QxServerTransitionVariable>& lastTransition,
                                              KwCmnPointer<QxServerStateVariable>& currentState) const {
    lastTransition = getLastTransitionVar();
    currentState = getCurrentStateVar();
    if (!lastTransition.isNull() && !currentState.isNull()) return true;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerStateMachine",
                  "Unable to find LastTransition or CurrentState components.");
    return false;
}

// Missing or unreadable variables make the machine inactive. Otherwise one variable marked
// BadStateNotActive is enough for false.
bool QxServerStateMachine::isActive_API() {
    KwCmnPointer<QxServerTransitionVariable> lastTransition;
    KwCmnPointer<QxServerStateVariable> currentState;
    if (!findStateVariables(lastTransition, currentState)) return false;
    tagEnumStatusCode current = QxStatus(OpcUa_Good);
    tagEnumStatusCode last = QxStatus(OpcUa_Good);
    if (!QxMembers::readStatus(currentState.get(), current) || !QxMembers::readStatus(lastTransition.get(), last))
        return false;
    return !IsNotActive(current) && !IsNotActive(last);
}

tagEnumStatusCode QxServerStateMachine::deactivate_API() {
    KwCmnPointer<QxServerTransitionVariable> lastTransition;
    KwCmnPointer<QxServerStateVariable> currentState;
    if (!findStateVariables(lastTransition, currentState)) return QxStatus(OpcUa_BadInvalidState);
    // Both variables are marked before either is reset, so a failed reset of LastTransition, which
    // ends the function early, still leaves CurrentState marked inactive.
    QxMembers::writeStatus(lastTransition.get(), QxStatus(OpcUa_BadStateNotActive));
    QxMembers::writeStatus(currentState.get(), QxStatus(OpcUa_BadStateNotActive));
    const tagEnumStatusCode status = lastTransition->reset_API();
    if (QxStatusIsBad(status)) return status;
    return currentState->reset_API();
}

// Restores only the status codes and chooses no state. A derived machine does that itself, as
// QxServerShelvedStateMachine does by entering Unshelved afterwards.
tagEnumStatusCode QxServerStateMachine::activate_API() {
    KwCmnPointer<QxServerTransitionVariable> lastTransition;
    KwCmnPointer<QxServerStateVariable> currentState;
    if (!findStateVariables(lastTransition, currentState)) return QxStatus(OpcUa_BadInvalidState);
    const tagEnumStatusCode status = QxMembers::writeStatus(lastTransition.get(), QxStatus(OpcUa_Good));
    // Anything other than Good stops here, before CurrentState is written. A CurrentState marked
    // inactive then stays so, and isActive_API() goes on answering false.
    if (static_cast<unsigned int>(status) != OpcUa_Good) return status;
    return QxMembers::writeStatus(currentState.get(), QxStatus(OpcUa_Good));
}

// ---------------------------------------------------------------- state and transition

QxServerState::QxServerState() {}

QxServerState::QxServerState(void* twin) : QxServerObject(twin) {}

QxServerState::~QxServerState() {}

tagEnumStatusCode QxServerState::init_API(NodeIdStruct* typeId) { return InitWithDefault(*this, typeId, cStateType); }

QX_OWNED_MEMBER(QxServerState, StateNumber, QxServerVariable, ApiClassType_ServerVariable)

tagEnumStatusCode QxServerState::getStateNumber_API(unsigned int* out) const {
    return QxMembers::getUInt32(getStateNumberVar().get(), out);
}
// The shelving machine's initDefault() uses this to number its states 1 to 3.
tagEnumStatusCode QxServerState::setStateNumber_API(unsigned int value) {
    return QxMembers::setUInt32(getStateNumberVar().get(), value);
}

QxServerTransition::QxServerTransition() {}

QxServerTransition::QxServerTransition(void* twin) : QxServerObject(twin) {}

QxServerTransition::~QxServerTransition() {}

tagEnumStatusCode QxServerTransition::init_API(NodeIdStruct* typeId) {
    return InitWithDefault(*this, typeId, cTransitionType);
}

QX_OWNED_MEMBER(QxServerTransition, TransitionNumber, QxServerVariable, ApiClassType_ServerVariable)

tagEnumStatusCode QxServerTransition::getTransitionNumber_API(unsigned int* out) const {
    return QxMembers::getUInt32(getTransitionNumberVar().get(), out);
}
// Numbers a transition within its machine; the shelving machine assigns 1 to 6 from its table of
// links.
tagEnumStatusCode QxServerTransition::setTransitionNumber_API(unsigned int value) {
    return QxMembers::setUInt32(getTransitionNumberVar().get(), value);
}

#undef QX_OWNED_MEMBER
