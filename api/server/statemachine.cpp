#include "api/server/statemachine.h"

#include <new>

#include "api/server/nodetwins.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

template <class T>
ObjectPointer<T> made() {
    return ObjectPointer<T>(new (std::nothrow) T());
}

// The status of an out-status flat operation on the handle's core.
tagEnumStatusCode run(unsigned int (*operation)(void*, unsigned int*), void* core) {
    unsigned int status = OpcUa_BadInternalError;  // the flat call wrote nothing
    const unsigned int call = operation(core, &status);  // before status is read
    return NodeTwins::outcome(call, status);
}

}  // namespace

// The three constructors, create() and the destructor of an object class whose core is made by construct.
#define VELQUIN_OBJECT_HANDLE(Class, Base, construct)     \
    Class::Class() : Base(true) { adoptCore(construct(this, false)); } \
    Class::Class(void* handle) : Base(handle) {}          \
    Class::Class(bool) : Base(true) {}                    \
    Class::~Class() {}                                    \
    ObjectPointer<Class> Class::create() { return made<Class>(); }

VELQUIN_OBJECT_HANDLE(StateMachine, Object, QxSStateMachine_Internal_Construct)
VELQUIN_OBJECT_HANDLE(FiniteStateMachine, StateMachine, QxSFiniteStateMachine_Internal_Construct)
VELQUIN_OBJECT_HANDLE(State, Object, QxSState_Internal_Construct)
VELQUIN_OBJECT_HANDLE(Transition, Object, QxSTransition_Internal_Construct)

#undef VELQUIN_OBJECT_HANDLE

tagEnumStatusCode StateMachine::deactivate() { return run(QxSStateMachineDeactivate, getCoreHandle()); }
tagEnumStatusCode StateMachine::activate() { return run(QxSStateMachineActivate, getCoreHandle()); }

bool StateMachine::isActive() const {
    bool active = false;
    return QxSStateMachineIsActive(getCoreHandle(), &active) == 0 && active;
}

tagEnumStatusCode FiniteStateMachine::changeState(State* target) {
    // A handle without its core object stands for no state node: it must not pass as the null target.
    void* state = target != nullptr ? target->getCoreHandle() : nullptr;
    if (target != nullptr && state == nullptr) return QxStatus(OpcUa_BadInvalidState);
    unsigned int status = OpcUa_BadInternalError;
    const unsigned int call = QxSFiniteStateMachineChangeState(getCoreHandle(), state, &status);
    return NodeTwins::outcome(call, status);
}

}  // namespace Server
}  // namespace Velquin
