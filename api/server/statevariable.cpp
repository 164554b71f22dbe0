/*
 * Links the state, transition and condition variable classes to their core variables. Resets,
 * activation and the two-state switch are forwarded to the core through the object's handle, and
 * NodeTwins turns the result into one status. The setId overrides only pass on to the base class.
 */
#include "api/server/statevariable.h"

#include "api/server/nodetwins.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

VELQUIN_NODE_HANDLE(StateVariable, Variable, QxSStateVariable_Internal_Construct)
VELQUIN_NODE_HANDLE(FiniteStateVariable, StateVariable, QxSFiniteStateVariable_Internal_Construct)
VELQUIN_NODE_HANDLE(TwoStateVariable, StateVariable, QxSTwoStateVariable_Internal_Construct)
VELQUIN_NODE_HANDLE(TransitionVariable, Variable, QxSTransitionVariable_Internal_Construct)
VELQUIN_NODE_HANDLE(FiniteTransitionVariable, TransitionVariable, QxSFiniteTransitionVariable_Internal_Construct)
VELQUIN_NODE_HANDLE(ConditionVariable, Variable, QxSConditionVariable_Internal_Construct)

tagEnumStatusCode StateVariable::reset() { return NodeTwins::run(QxSStateVariableReset, getCoreHandle()); }
// The finite class inherits this method, so its different reset steps are chosen in the core, not
// here.
tagEnumStatusCode TransitionVariable::reset() { return NodeTwins::run(QxSTransitionVariableReset, getCoreHandle()); }

// The explicit StateVariable:: matters: an unqualified call would dispatch back to this override
// and recurse without end. These overrides exist because the NodeId and Boolean overloads of the
// derived classes would otherwise hide the IValue forms.
tagEnumStatusCode FiniteStateVariable::setId(const IValue* id) { return StateVariable::setId(id); }
tagEnumStatusCode FiniteStateVariable::setId(const IValue& id) { return StateVariable::setId(id); }
tagEnumStatusCode TwoStateVariable::setId(const IValue* id) { return StateVariable::setId(id); }
tagEnumStatusCode TwoStateVariable::setId(const IValue& id) { return StateVariable::setId(id); }
tagEnumStatusCode FiniteTransitionVariable::setId(const IValue* id) { return TransitionVariable::setId(id); }
tagEnumStatusCode FiniteTransitionVariable::setId(const IValue& id) { return TransitionVariable::setId(id); }

// Resolves to this class's Boolean getId, which hides the base's Value form.
bool TwoStateVariable::getCurrentState() const { return getId(); }

tagEnumStatusCode TwoStateVariable::setCurrentState(bool state) {
    unsigned int status = 0x80020000u;  // BadInternalError: the flat call wrote nothing
    const unsigned int call = QxSTwoStateVariableSetCurrentState(getCoreHandle(), state, &status);
    return NodeTwins::outcome(call, status);
}

tagEnumStatusCode TwoStateVariable::activate() { return NodeTwins::run(QxSTwoStateVariableActivate, getCoreHandle()); }
tagEnumStatusCode TwoStateVariable::deactivate() {
    return NodeTwins::run(QxSTwoStateVariableDeactivate, getCoreHandle());
}

bool TwoStateVariable::isActive() const {
    bool active = false;
    // The call runs before active is read, and a nonzero return gives false whatever was written
    // to the flag.
    return QxSTwoStateVariableIsActive(getCoreHandle(), &active) == 0 && active;
}

}  // namespace Server
}  // namespace Velquin
