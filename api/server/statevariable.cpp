#include "api/server/statevariable.h"

#include <new>

#include "api/server/nodetwins.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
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
    unsigned int status = 0x80020000u;  // BadInternalError: the flat call wrote nothing
    const unsigned int call = operation(core, &status);  // before status is read
    return NodeTwins::outcome(call, status);
}

}  // namespace

// The three constructors, create() and the destructor of a variable class whose core is made by construct.
#define VELQUIN_VARIABLE_HANDLE(Class, Base, construct)   \
    Class::Class() : Base(true) {                         \
        adoptCore(construct(this, false));                \
        initMembers();                                    \
    }                                                     \
    Class::Class(void* handle) : Base(handle) {}          \
    Class::Class(bool) : Base(true) {}                    \
    Class::~Class() {}                                    \
    ObjectPointer<Class> Class::create() { return made<Class>(); }

VELQUIN_VARIABLE_HANDLE(StateVariable, Variable, QxSStateVariable_Internal_Construct)
VELQUIN_VARIABLE_HANDLE(FiniteStateVariable, StateVariable, QxSFiniteStateVariable_Internal_Construct)
VELQUIN_VARIABLE_HANDLE(TwoStateVariable, StateVariable, QxSTwoStateVariable_Internal_Construct)
VELQUIN_VARIABLE_HANDLE(TransitionVariable, Variable, QxSTransitionVariable_Internal_Construct)
VELQUIN_VARIABLE_HANDLE(FiniteTransitionVariable, TransitionVariable, QxSFiniteTransitionVariable_Internal_Construct)
VELQUIN_VARIABLE_HANDLE(ConditionVariable, Variable, QxSConditionVariable_Internal_Construct)

#undef VELQUIN_VARIABLE_HANDLE

tagEnumStatusCode StateVariable::reset() { return run(QxSStateVariableReset, getCoreHandle()); }
tagEnumStatusCode TransitionVariable::reset() { return run(QxSTransitionVariableReset, getCoreHandle()); }

tagEnumStatusCode FiniteStateVariable::setId(const IValue* id) { return StateVariable::setId(id); }
tagEnumStatusCode FiniteStateVariable::setId(const IValue& id) { return StateVariable::setId(id); }
tagEnumStatusCode TwoStateVariable::setId(const IValue* id) { return StateVariable::setId(id); }
tagEnumStatusCode TwoStateVariable::setId(const IValue& id) { return StateVariable::setId(id); }
tagEnumStatusCode FiniteTransitionVariable::setId(const IValue* id) { return TransitionVariable::setId(id); }
tagEnumStatusCode FiniteTransitionVariable::setId(const IValue& id) { return TransitionVariable::setId(id); }

bool TwoStateVariable::getCurrentState() const { return getId(); }

tagEnumStatusCode TwoStateVariable::setCurrentState(bool state) {
    unsigned int status = 0x80020000u;
    const unsigned int call = QxSTwoStateVariableSetCurrentState(getCoreHandle(), state, &status);
    return NodeTwins::outcome(call, status);
}

tagEnumStatusCode TwoStateVariable::activate() { return run(QxSTwoStateVariableActivate, getCoreHandle()); }
tagEnumStatusCode TwoStateVariable::deactivate() { return run(QxSTwoStateVariableDeactivate, getCoreHandle()); }

bool TwoStateVariable::isActive() const {
    bool active = false;
    return QxSTwoStateVariableIsActive(getCoreHandle(), &active) == 0 && active;
}

}  // namespace Server
}  // namespace Velquin
