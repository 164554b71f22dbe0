#include "api/server/statemachine.h"

#include "api/server/nodetwins.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

VELQUIN_NODE_HANDLE(StateMachine, Object, QxSStateMachine_Internal_Construct)
VELQUIN_NODE_HANDLE(FiniteStateMachine, StateMachine, QxSFiniteStateMachine_Internal_Construct)
VELQUIN_NODE_HANDLE(State, Object, QxSState_Internal_Construct)
VELQUIN_NODE_HANDLE(Transition, Object, QxSTransition_Internal_Construct)

tagEnumStatusCode StateMachine::deactivate() { return NodeTwins::run(QxSStateMachineDeactivate, getCoreHandle()); }
tagEnumStatusCode StateMachine::activate() { return NodeTwins::run(QxSStateMachineActivate, getCoreHandle()); }

bool StateMachine::isActive() const {
    bool active = false;
    return QxSStateMachineIsActive(getCoreHandle(), &active) == 0 && active;
}

tagEnumStatusCode FiniteStateMachine::changeState(State* target) {
    // A handle without its core object stands for no state node: it must not pass as the null target.
    void* state = target != nullptr ? target->getCoreHandle() : nullptr;
    if (target != nullptr && state == nullptr) return QxStatus(OpcUa_BadInvalidState);
    unsigned int status = OpcUa_BadInternalError;  // the flat call wrote nothing
    const unsigned int call = QxSFiniteStateMachineChangeState(getCoreHandle(), state, &status);
    return NodeTwins::outcome(call, status);
}

}  // namespace Server
}  // namespace Velquin
