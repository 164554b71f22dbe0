/* The variables that carry the state of state machines, conditions and
 * alarms:
 *  - StateVariable (a state machine's CurrentState) and its finite form,
 *    whose Id names the state node by NodeId;
 *  - TwoStateVariable: a Boolean Id and a text for each side (TrueState,
 *    FalseState), the EnabledState, AckedState, ActiveState ... of
 *    conditions and alarms;
 *  - TransitionVariable (a state machine's LastTransition) and its finite
 *    form;
 *  - ConditionVariable: a condition's Quality, LastSeverity or Comment, with
 *    the time of its value in SourceTimestamp.
 * The variable's own value is the displayed text; what it stands for is in
 * its components, child Variables found by browse name each time (the
 * handles keep nothing of their own).
 *
 * Each follows the handle pattern of BaseNode (basenode.h): X() makes the
 * core variable, X(void*) wraps one the core made, X(bool) builds the handle
 * alone, X::create() answers a new X in an ObjectPointer. init with a null
 * type definition takes the class's standard type, whose components the core
 * makes.
 *
 * Components: get<C>Var() answers the component's twin, or null when it is
 * missing or of another class; get<C>() its value, the empty value (0,
 * false) when it is missing or holds another data type; set<C>() writes a
 * value with the source time stamp now (a null pointer writes an empty
 * value), BadInvalidState when the component is missing, else the status of
 * the core's write. The reference form of a setter calls its pointer form
 * through the virtual table, so an override of the pointer form sees both.
 * The accessors are generated from data/api/servernodes.txt. */
#ifndef VELQUIN_SERVER_STATEVARIABLE_H_
#define VELQUIN_SERVER_STATEVARIABLE_H_

#include "variable.h"
#include "../value.h"
#include "../values/datetime.h"
#include "../values/localizedtext.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT StateVariable : public Variable {
public:
    StateVariable();
    explicit StateVariable(void* handle);
    explicit StateVariable(bool);
    ~StateVariable() override;
    static ObjectPointer<StateVariable> create();

    /* Id empty, Number 0, Name and EffectiveDisplayName empty, in this
     * order, stopping at the first bad status, which is answered (the
     * finite form also empties its own text first and writes a null Id). */
    tagEnumStatusCode reset();

    ObjectPointer<Variable> getIdVar();
    ObjectPointer<const Variable> getIdVar() const;
    ObjectPointer<Variable> getNameVar();
    ObjectPointer<const Variable> getNameVar() const;
    ObjectPointer<Variable> getNumberVar();
    ObjectPointer<const Variable> getNumberVar() const;
    ObjectPointer<Variable> getEffectiveDisplayNameVar();
    ObjectPointer<const Variable> getEffectiveDisplayNameVar() const;
    Value getId() const;
    QualifiedName getName() const;
    unsigned int getNumber() const;
    LocalizedText getEffectiveDisplayName() const;

    // Any value; whether the core accepts it is the core's decision.
    virtual tagEnumStatusCode setId(const IValue* id);
    virtual tagEnumStatusCode setId(const IValue& id);
    virtual tagEnumStatusCode setName(const IQualifiedName* name);
    virtual tagEnumStatusCode setName(const IQualifiedName& name);
    virtual tagEnumStatusCode setNumber(unsigned int number);
    virtual tagEnumStatusCode setEffectiveDisplayName(const ILocalizedText* effectiveDisplayName);
    virtual tagEnumStatusCode setEffectiveDisplayName(const ILocalizedText& effectiveDisplayName);
};

class OSTRIK_EXPORT FiniteStateVariable : public StateVariable {
public:
    FiniteStateVariable();
    explicit FiniteStateVariable(void* handle);
    explicit FiniteStateVariable(bool);
    ~FiniteStateVariable() override;
    static ObjectPointer<FiniteStateVariable> create();

    ObjectPointer<Variable> getIdVar();
    ObjectPointer<const Variable> getIdVar() const;
    // The NodeId of the state; the null NodeId when Id holds anything else.
    NodeId getId() const;

    // StateVariable's, kept visible next to the NodeId forms.
    tagEnumStatusCode setId(const IValue* id) override;
    tagEnumStatusCode setId(const IValue& id) override;
    virtual tagEnumStatusCode setId(const INodeId* id);
    virtual tagEnumStatusCode setId(const INodeId& id);
};

class OSTRIK_EXPORT TwoStateVariable : public StateVariable {
public:
    TwoStateVariable();
    explicit TwoStateVariable(void* handle);
    explicit TwoStateVariable(bool);
    ~TwoStateVariable() override;
    static ObjectPointer<TwoStateVariable> create();

    // The Boolean Id; false when it is missing or no Boolean.
    bool getCurrentState() const;
    /* The TrueState (true) or FalseState text becomes the variable's value
     * (source and server time now), then Id the Boolean; without a text only
     * Id is written. The transition times are left alone. */
    tagEnumStatusCode setCurrentState(bool state);
    /* Activation leaves the Boolean alone: the status of Id's value becomes
     * Good (activate) or BadStateNotActive (deactivate); BadInvalidState
     * without Id. Not active: that status, or no Id. */
    tagEnumStatusCode activate();
    tagEnumStatusCode deactivate();
    bool isActive() const;

    ObjectPointer<Variable> getIdVar();
    ObjectPointer<const Variable> getIdVar() const;
    ObjectPointer<Variable> getTransitionTimeVar();
    ObjectPointer<const Variable> getTransitionTimeVar() const;
    ObjectPointer<Variable> getEffectiveTransitionTimeVar();
    ObjectPointer<const Variable> getEffectiveTransitionTimeVar() const;
    ObjectPointer<Variable> getTrueStateVar();
    ObjectPointer<const Variable> getTrueStateVar() const;
    ObjectPointer<Variable> getFalseStateVar();
    ObjectPointer<const Variable> getFalseStateVar() const;
    // The same Boolean as getCurrentState().
    bool getId() const;
    DateTime getTransitionTime() const;
    DateTime getEffectiveTransitionTime() const;
    LocalizedText getTrueState() const;
    LocalizedText getFalseState() const;

    // StateVariable's, kept visible next to the Boolean form.
    tagEnumStatusCode setId(const IValue* id) override;
    tagEnumStatusCode setId(const IValue& id) override;
    // Id alone; the displayed text stays.
    virtual tagEnumStatusCode setId(bool id);
    virtual tagEnumStatusCode setTransitionTime(const IDateTime* transitionTime);
    virtual tagEnumStatusCode setTransitionTime(const IDateTime& transitionTime);
    virtual tagEnumStatusCode setEffectiveTransitionTime(const IDateTime* effectiveTransitionTime);
    virtual tagEnumStatusCode setEffectiveTransitionTime(const IDateTime& effectiveTransitionTime);
    virtual tagEnumStatusCode setTrueState(const ILocalizedText* trueState);
    virtual tagEnumStatusCode setTrueState(const ILocalizedText& trueState);
    virtual tagEnumStatusCode setFalseState(const ILocalizedText* falseState);
    virtual tagEnumStatusCode setFalseState(const ILocalizedText& falseState);
};

class OSTRIK_EXPORT TransitionVariable : public Variable {
public:
    TransitionVariable();
    explicit TransitionVariable(void* handle);
    explicit TransitionVariable(bool);
    ~TransitionVariable() override;
    static ObjectPointer<TransitionVariable> create();

    /* Id empty, Number 0, Name empty, TransitionTime 0, stopping at the
     * first bad status, which is answered (the finite form writes a null Id
     * and, last, empties its own text). */
    tagEnumStatusCode reset();

    ObjectPointer<Variable> getIdVar();
    ObjectPointer<const Variable> getIdVar() const;
    ObjectPointer<Variable> getNameVar();
    ObjectPointer<const Variable> getNameVar() const;
    ObjectPointer<Variable> getNumberVar();
    ObjectPointer<const Variable> getNumberVar() const;
    ObjectPointer<Variable> getTransitionTimeVar();
    ObjectPointer<const Variable> getTransitionTimeVar() const;
    Value getId() const;
    QualifiedName getName() const;
    unsigned int getNumber() const;
    DateTime getTransitionTime() const;

    virtual tagEnumStatusCode setId(const IValue* id);
    virtual tagEnumStatusCode setId(const IValue& id);
    virtual tagEnumStatusCode setName(const IQualifiedName* name);
    virtual tagEnumStatusCode setName(const IQualifiedName& name);
    virtual tagEnumStatusCode setNumber(unsigned int number);
    virtual tagEnumStatusCode setTransitionTime(const IDateTime* transitionTime);
    virtual tagEnumStatusCode setTransitionTime(const IDateTime& transitionTime);
};

class OSTRIK_EXPORT FiniteTransitionVariable : public TransitionVariable {
public:
    FiniteTransitionVariable();
    explicit FiniteTransitionVariable(void* handle);
    explicit FiniteTransitionVariable(bool);
    ~FiniteTransitionVariable() override;
    static ObjectPointer<FiniteTransitionVariable> create();

    ObjectPointer<Variable> getIdVar();
    ObjectPointer<const Variable> getIdVar() const;
    // The NodeId of the transition; the null NodeId when Id holds anything else.
    NodeId getId() const;

    // TransitionVariable's, kept visible next to the NodeId forms.
    tagEnumStatusCode setId(const IValue* id) override;
    tagEnumStatusCode setId(const IValue& id) override;
    virtual tagEnumStatusCode setId(const INodeId* id);
    virtual tagEnumStatusCode setId(const INodeId& id);
};

class OSTRIK_EXPORT ConditionVariable : public Variable {
public:
    ConditionVariable();
    explicit ConditionVariable(void* handle);
    explicit ConditionVariable(bool);
    ~ConditionVariable() override;
    static ObjectPointer<ConditionVariable> create();

    ObjectPointer<Variable> getSourceTimestampVar();
    ObjectPointer<const Variable> getSourceTimestampVar() const;
    DateTime getSourceTimestamp() const;
    virtual tagEnumStatusCode setSourceTimestamp(const IDateTime* sourceTimestamp);
    virtual tagEnumStatusCode setSourceTimestamp(const IDateTime& sourceTimestamp);
};

}  // namespace Server
}  // namespace Velquin

#endif
