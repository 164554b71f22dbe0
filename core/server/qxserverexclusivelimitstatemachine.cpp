/*
 * Supplies the fixed shape of a limit state machine on top of the generic finite one: two separate
 * pairs of states, each joined by a transition in both directions. The getters look their members
 * up by name and check the class, and initDefault gathers them through these getters, numbers them
 * and links them. The links matter most, since the inherited changeState_API follows FromState and
 * ToState references to find the transition it records in LastTransition. Until they exist, a
 * change from one state to another finds no transition to follow.
 */
#include "core/server/qxserverexclusivelimitstatemachine.h"

#include <string>

#include "core/server/qxservermembers.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// These are numeric identifiers in namespace 0, the namespace of the OPC UA standard itself, so
// they go with a namespace index of 0 in setNumeric_API.
const unsigned int cExclusiveLimitStateMachineType = 9318;
const unsigned int cFromState = 51;
const unsigned int cToState = 52;

const char* const cSource = "QxServerExclusiveLimitStateMachine";

void LogError(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource, text);
}

// The result is appended to a std::string, which must not be given a null pointer, so an unknown
// status yields empty text.
const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// A member of the right name but the wrong class gives the same null result as a missing one. The
// class code is tested before the cast, and because isOfType also answers for base codes, a
// derived state or transition class is accepted.
template <class T>
KwCmnPointer<T> ObjectMember(const QxServerBaseNode& owner, const char* name, tagEnumApiClassType classCode) {
    KwCmnPointer<QxServerBaseNode> found = owner.getObject(std::string(name));
    if (found.isNull() || !found->isOfType(classCode)) return KwCmnPointer<T>();
    return KwCmnPointer<T>(dynamic_cast<T*>(found.get()));
}

}  // namespace

QxServerExclusiveLimitStateMachine::QxServerExclusiveLimitStateMachine() {}

QxServerExclusiveLimitStateMachine::QxServerExclusiveLimitStateMachine(void* twin)
    : QxServerFiniteStateMachine(twin) {}

QxServerExclusiveLimitStateMachine::~QxServerExclusiveLimitStateMachine() {}

tagEnumStatusCode QxServerExclusiveLimitStateMachine::init_API(NodeIdStruct* typeId) {
    NodeIdStruct type;
    // The default replaces a null type before the base sees it. A null argument thus reaches the
    // finite state machine as i=9318, and that class does not put in its own default of i=2771.
    if (typeId == nullptr) type.setNumeric_API(0, cExclusiveLimitStateMachineType);
    return QxServerFiniteStateMachine::init_API(typeId != nullptr ? typeId : &type);
}

// One name yields both the getter and the looked-up string: High defines getHigh, which searches
// for "High", and getHigh_API. The latter goes through the virtual getHigh, so overriding that one
// changes both.
#define QX_LIMIT_STATE(Name)                                                                                  \
    KwCmnPointer<QxServerState> QxServerExclusiveLimitStateMachine::get##Name() const {                      \
        return ObjectMember<QxServerState>(*this, #Name, ApiClassType_ServerState);                           \
    }                                                                                                         \
    QxServerState* QxServerExclusiveLimitStateMachine::get##Name##_API() const {                             \
        return QxMembers::handed(get##Name());                                                                \
    }
#define QX_LIMIT_TRANSITION(Name)                                                                             \
    KwCmnPointer<QxServerTransition> QxServerExclusiveLimitStateMachine::get##Name() const {                 \
        return ObjectMember<QxServerTransition>(*this, #Name, ApiClassType_ServerTransition);                 \
    }                                                                                                         \
    QxServerTransition* QxServerExclusiveLimitStateMachine::get##Name##_API() const {                        \
        return QxMembers::handed(get##Name());                                                                \
    }

QX_LIMIT_STATE(HighHigh)
QX_LIMIT_STATE(High)
QX_LIMIT_STATE(Low)
QX_LIMIT_STATE(LowLow)
QX_LIMIT_TRANSITION(LowLowToLow)
QX_LIMIT_TRANSITION(LowToLowLow)
QX_LIMIT_TRANSITION(HighHighToHigh)
QX_LIMIT_TRANSITION(HighToHighHigh)

#undef QX_LIMIT_STATE
#undef QX_LIMIT_TRANSITION

tagEnumStatusCode QxServerExclusiveLimitStateMachine::initDefault() {
    // Found through the virtual getters, so that a derived machine may place its members elsewhere.
    KwCmnPointer<QxServerState> highHigh = getHighHigh(), high = getHigh(), low = getLow(), lowLow = getLowLow();
    KwCmnPointer<QxServerTransition> lowLowToLow = getLowLowToLow(), lowToLowLow = getLowToLowLow(),
                                     highHighToHigh = getHighHighToHigh(), highToHighHigh = getHighToHighHigh();
    // All eight are tested before the first write, because the code below dereferences them
    // without a further check.
    if (highHigh.isNull() || high.isNull() || low.isNull() || lowLow.isNull() || lowLowToLow.isNull() ||
        lowToLowLow.isNull() || highHighToHigh.isNull() || highToHighHigh.isNull()) {
        LogError("Component missing in node " + getNodeId().toString());
        return QxStatus(OpcUa_Good);
    }
    // A number that cannot be written leaves that member unnumbered; the links are still made.
    lowLow->setStateNumber_API(1);
    low->setStateNumber_API(2);
    high->setStateNumber_API(3);
    highHigh->setStateNumber_API(4);
    // These numbers do not follow the order of the table below: LowToLowLow is 1 here but comes
    // second there.
    lowToLowLow->setTransitionNumber_API(1);
    lowLowToLow->setTransitionNumber_API(2);
    highHighToHigh->setTransitionNumber_API(3);
    highToHighHigh->setTransitionNumber_API(4);

    NodeIdStruct fromState, toState;
    fromState.setNumeric_API(0, cFromState);
    toState.setNumeric_API(0, cToState);
    // The table holds raw pointers to the two local type ids and to nodes held by the smart
    // pointers above, so it must not outlive this call.
    const struct {
        QxServerTransition* transition;
        const NodeIdStruct* type;
        QxServerState* state;
    } links[] = {
        {lowLowToLow.get(), &fromState, lowLow.get()},       {lowLowToLow.get(), &toState, low.get()},
        {lowToLowLow.get(), &fromState, low.get()},          {lowToLowLow.get(), &toState, lowLow.get()},
        {highHighToHigh.get(), &fromState, highHigh.get()},  {highHighToHigh.get(), &toState, high.get()},
        {highToHighHigh.get(), &fromState, high.get()},      {highToHighHigh.get(), &toState, highHigh.get()},
    };
    for (const auto& link : links) {
        // A link that is already there is passed over, so a second run over a complete machine
        // adds nothing.
        if (link.transition->hasReference(&link.state->getNodeId(), link.type, true)) continue;
        const tagEnumStatusCode status = link.transition->addReference(link.state, link.type, false);
        // Links added before a failure stay. If the fourth one fails, LowLowToLow is complete
        // while LowToLowLow has its FromState but no ToState.
        if (QxStatusIsBad(status)) {
            LogError(std::string("An error occurred while initializing ExclusiveLimitStateMachine: ") +
                     StatusName(status));
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}
