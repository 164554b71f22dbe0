/* State, transition, two-state and condition variables and state machines
 * over a loaded server: every component row of the node table present,
 * absent and holding another data type; the two-state switch and
 * activation; the finite state machine's changes of state; the condition's
 * components. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/server/condition.h"
#include "api/server/nodeclasses.h"
#include "api/server/statemachine.h"
#include "api/server/statevariable.h"
#include "api/server/variable.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"

namespace statemachines_test {

using Velquin::DataValue;
using Velquin::DateTime;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Value;
using namespace Velquin::Server;

// Node tests reduce statuses and values to plain numbers and strings, so that one comparison
// serves components of quite different types. A table of components supplies a factory, a setter
// and getters for each row, and one loop takes every row from present, through mistyped where that
// applies, to absent. The remaining tests follow behaviour that needs several calls in order, such
// as switching a text together with its Id or moving a machine between states. Nodes are made on
// the server that the base fixture provides, and the machine fixture gives up its handles before
// that base is torn down.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
constexpr unsigned int cGood = 0;
// Kept as an unsigned int like the result of Code, so both sides of a comparison have one type and
// a failure prints two numbers.
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;

// Text forms that make the values of every component type comparable.
std::string Text(const Value& v) { return v.toString(); }
std::string Text(const NodeId& v) { return v.toString(); }
// The namespace index is part of the text, so equal names in different namespaces stay different:
// cName gives "1:Running".
std::string Text(const QualifiedName& v) { return std::to_string(v.getNamespaceIndex()) + ":" + v.getName(); }
// The locale comes first here although the constructor takes the text first:
// LocalizedText("Shown", "en") gives "en|Shown".
std::string Text(const LocalizedText& v) { return v.getLocale() + "|" + v.getText(); }
std::string Text(const DateTime& v) {
    // The two halves are joined without padding, so the text serves to test equality and not to
    // order times. cMoment gives "30000000.12345"; tests that need an order use compare instead.
    return std::to_string(v.getHighDateTime()) + "." + std::to_string(v.getLowDateTime());
}
std::string Text(unsigned int v) { return std::to_string(v); }
std::string Text(unsigned short v) { return std::to_string(v); }
// A status prints as its decimal number, so Good becomes "0", the text the Quality row expects for
// its empty value.
std::string Text(tagEnumStatusCode v) { return std::to_string(static_cast<unsigned int>(v)); }
// The quotes keep an empty string visible in a failure message, as '' rather than as nothing.
std::string Text(const std::string& v) { return "'" + v + "'"; }
// A string literal passed to Text would land here, because C++ prefers the built-in conversion
// from pointer to bool over building a std::string. Wrap literals in std::string before passing
// them.
std::string Text(bool v) { return v ? "true" : "false"; }

// The displayed text: the Value of the variable itself.
std::string Shown(const Variable& variable) {
    const Velquin::IDataValue* value = variable.getDataValue();
    // Both the data value and the Value inside it are pointers that are checked before use, so a
    // variable without a value gives a readable mismatch instead of a crash.
    if (value == nullptr || value->getValue() == nullptr) return "<none>";
    return value->getValue()->toString();
}

// The text form of a variable showing that English text.
std::string Shows(const std::string& text) {
    // The expected text takes the same way as Shown, through a Value and its toString. The
    // "en|Enabled" form of Text is a different format and must not be compared with it.
    const LocalizedText shown(text, "en");
    return Value(&shown).toString();
}

DateTime Moment(unsigned int high, unsigned int low) {
    DateTime t;
    t.setHighDateTime(high);
    t.setLowDateTime(low);
    return t;
}

/* One component row: the node to make (initialised with its standard type),
 * the component's browse name, whether the component getter hands out its
 * twin, the setter with the row's sample, the value getter's text, the
 * texts of the sample and of the empty value, a value of another data
 * type (none for the rows that take any value) and the Value the setter
 * stores. An Id of any value reads back only as a BaseDataType scalar,
 * which no written value is: those rows read the empty value. */
struct Component {
    // Goes into the trace of the loop, so a failure names the row it belongs to.
    const char* row;
    // Gives a null pointer when creating or initialising the node fails; the test asserts on that
    // before it uses any other function of the row.
    std::function<ObjectPointer<BaseNode>()> make;
    const char* name;
    // The functions of a row take a BaseNode and cast it to the class named in the row, so they
    // may be called only with a node from the same row's make.
    std::function<bool(BaseNode&)> hasVar;
    std::function<tagEnumStatusCode(BaseNode&)> set;
    std::function<std::string(BaseNode&)> get;
    std::string sample;
    std::string empty;
    // False for the Id rows of StateVariable and TransitionVariable. There the getter already
    // gives the empty text after a good write, so a mistyped value would show no difference.
    bool mistypable;
    Value mistyped;
    // Checked against the component directly, past the getter. For the two Id rows of any value
    // this is the check that proves the 42 has arrived, since their sample and empty texts are
    // equal.
    std::string stored;  // the text form of the component's Value after the setter
};

// Returns a function and not a node, so building the table creates no nodes; each is made when its
// row is reached.
template <class T>
std::function<ObjectPointer<BaseNode>()> Made() {
    return []() {
        ObjectPointer<T> node = T::create();
        if (node.get() == nullptr || Code(node->init(nullptr)) != cGood) return ObjectPointer<BaseNode>();
        // The result is built from the raw pointer while the local handle still holds the node,
        // and the local handle is destroyed afterwards. The change from T to BaseNode relies on
        // this order to keep the node alive.
        return ObjectPointer<BaseNode>(node.get());
    };
}

template <class T>
T& As(BaseNode& node) {
    // A cast to a reference throws std::bad_cast on a mismatch, so a row whose factory and
    // accessors name unrelated classes fails loudly instead of going on with a null pointer.
    return dynamic_cast<T&>(node);
}

// Both forms of a component getter must agree.
template <class T, class Get, class GetConst>
bool Both(BaseNode& node, Get get, GetConst getConst) {
    T& typed = As<T>(node);
    // The const reference to the same object is what allows the const getter to be called through
    // its own member pointer.
    const T& constant = typed;
    const bool mutableForm = (typed.*get)().get() != nullptr;
    const bool constForm = (constant.*getConst)().get() != nullptr;
    // The result is false as soon as one form finds nothing. The absent stage therefore proves
    // that at least one form is empty, while the present stage proves that both find the
    // component.
    return mutableForm && constForm;
}

// The casts pick one overload each, because the address of an overloaded getter cannot be deduced
// by a template. VAR(StateVariable, Id, Variable) names getIdVar in both forms. The return type
// must match exactly, so a wrong VarClass does not compile.
#define VAR(Class, Component, VarClass)                                                                   \
    [](BaseNode& n) {                                                                                     \
        return Both<Class>(n, static_cast<ObjectPointer<VarClass> (Class::*)()>(&Class::get##Component##Var), \
                           static_cast<ObjectPointer<const VarClass> (Class::*)() const>(                 \
                               &Class::get##Component##Var));                                             \
    }
// The sample is pasted into a lambda without captures, so it must be a literal, a temporary or a
// namespace-level constant. A local of Components such as none cannot be used here.
#define SET(Class, Component, sample) [](BaseNode& n) { return As<Class>(n).set##Component(sample); }
// The return type of the getter selects the Text overload, so a getter of a new type needs an
// overload of its own before it can have a row.
#define GET(Class, Component) [](BaseNode& n) { return Text(As<Class>(n).get##Component()); }

// These samples live at namespace level because the setters take their addresses inside
// captureless lambdas, which run long after the table row was written.
const LocalizedText cText("Shown", "en");
const QualifiedName cName("Running", 1);
const NodeId cNodeId(1, 4711u);
const DateTime cMoment = Moment(30000000u, 12345u);
const Value cAnyId(42u);

std::vector<Component> Components() {
    // The empty texts come from default-constructed values, so the table expects whatever the
    // value classes themselves regard as empty and spells out no format for it.
    const std::string none = Text(LocalizedText());
    const std::string noTime = Text(DateTime());
    const std::string noName = Text(QualifiedName());
    const std::string noId = Text(NodeId());
    // Several mistyped values are close to the right one on purpose: 1u for a Boolean, the string
    // "3" for a number, a 32-bit 500 for the 16-bit severity. Each must read as empty, so a getter
    // that converts between types fails its row: LastSeverity has to give "0" there, not "500".
    return {
        {"StateVariable.Id", Made<StateVariable>(), "Id", VAR(StateVariable, Id, Variable),
         SET(StateVariable, Id, &cAnyId), GET(StateVariable, Id), Text(Value()), Text(Value()), false, Value(),
         Value(42u).toString()},
        {"StateVariable.Name", Made<StateVariable>(), "Name", VAR(StateVariable, Name, Variable),
         SET(StateVariable, Name, &cName), GET(StateVariable, Name), Text(cName), noName, true, Value(7u),
         Value(&cName).toString()},
        {"StateVariable.Number", Made<StateVariable>(), "Number", VAR(StateVariable, Number, Variable),
         SET(StateVariable, Number, 3u), GET(StateVariable, Number), "3", "0", true, Value(std::string("3")),
         Value(3u).toString()},
        {"StateVariable.EffectiveDisplayName", Made<StateVariable>(), "EffectiveDisplayName",
         VAR(StateVariable, EffectiveDisplayName, Variable), SET(StateVariable, EffectiveDisplayName, &cText),
         GET(StateVariable, EffectiveDisplayName), Text(cText), none, true, Value(7u), Value(&cText).toString()},
        {"FiniteStateVariable.Id", Made<FiniteStateVariable>(), "Id", VAR(FiniteStateVariable, Id, Variable),
         SET(FiniteStateVariable, Id, &cNodeId), GET(FiniteStateVariable, Id), Text(cNodeId), noId, true,
         Value(std::string("ns=1;i=4711")), Value(&cNodeId).toString()},
        {"TwoStateVariable.Id", Made<TwoStateVariable>(), "Id", VAR(TwoStateVariable, Id, Variable),
         SET(TwoStateVariable, Id, true), GET(TwoStateVariable, Id), "true", "false", true, Value(1u),
         Value(true).toString()},
        {"TwoStateVariable.TransitionTime", Made<TwoStateVariable>(), "TransitionTime",
         VAR(TwoStateVariable, TransitionTime, Variable), SET(TwoStateVariable, TransitionTime, &cMoment),
         GET(TwoStateVariable, TransitionTime), Text(cMoment), noTime, true, Value(7u), Value(&cMoment).toString()},
        {"TwoStateVariable.EffectiveTransitionTime", Made<TwoStateVariable>(), "EffectiveTransitionTime",
         VAR(TwoStateVariable, EffectiveTransitionTime, Variable),
         SET(TwoStateVariable, EffectiveTransitionTime, &cMoment), GET(TwoStateVariable, EffectiveTransitionTime),
         Text(cMoment), noTime, true, Value(7u), Value(&cMoment).toString()},
        {"TwoStateVariable.TrueState", Made<TwoStateVariable>(), "TrueState",
         VAR(TwoStateVariable, TrueState, Variable),
         SET(TwoStateVariable, TrueState, &cText), GET(TwoStateVariable, TrueState), Text(cText), none, true,
         Value(7u), Value(&cText).toString()},
        {"TwoStateVariable.FalseState", Made<TwoStateVariable>(), "FalseState",
         VAR(TwoStateVariable, FalseState, Variable), SET(TwoStateVariable, FalseState, &cText),
         GET(TwoStateVariable, FalseState), Text(cText), none, true, Value(7u), Value(&cText).toString()},
        {"TransitionVariable.Id", Made<TransitionVariable>(), "Id", VAR(TransitionVariable, Id, Variable),
         SET(TransitionVariable, Id, &cAnyId), GET(TransitionVariable, Id), Text(Value()), Text(Value()), false,
         Value(), Value(42u).toString()},
        {"TransitionVariable.Name", Made<TransitionVariable>(), "Name", VAR(TransitionVariable, Name, Variable),
         SET(TransitionVariable, Name, &cName), GET(TransitionVariable, Name), Text(cName), noName, true, Value(7u),
         Value(&cName).toString()},
        {"TransitionVariable.Number", Made<TransitionVariable>(), "Number", VAR(TransitionVariable, Number, Variable),
         SET(TransitionVariable, Number, 9u), GET(TransitionVariable, Number), "9", "0", true,
         Value(std::string("9")), Value(9u).toString()},
        {"TransitionVariable.TransitionTime", Made<TransitionVariable>(), "TransitionTime",
         VAR(TransitionVariable, TransitionTime, Variable), SET(TransitionVariable, TransitionTime, &cMoment),
         GET(TransitionVariable, TransitionTime), Text(cMoment), noTime, true, Value(7u), Value(&cMoment).toString()},
        {"FiniteTransitionVariable.Id", Made<FiniteTransitionVariable>(), "Id",
         VAR(FiniteTransitionVariable, Id, Variable), SET(FiniteTransitionVariable, Id, &cNodeId),
         GET(FiniteTransitionVariable, Id), Text(cNodeId), noId, true, Value(7u), Value(&cNodeId).toString()},
        {"ConditionVariable.SourceTimestamp", Made<ConditionVariable>(), "SourceTimestamp",
         VAR(ConditionVariable, SourceTimestamp, Variable), SET(ConditionVariable, SourceTimestamp, &cMoment),
         GET(ConditionVariable, SourceTimestamp), Text(cMoment), noTime, true, Value(7u), Value(&cMoment).toString()},
        {"StateMachine.CurrentState", Made<StateMachine>(), "CurrentState",
         VAR(StateMachine, CurrentState, StateVariable), SET(StateMachine, CurrentState, &cText),
         GET(StateMachine, CurrentState), Text(cText), none, true, Value(7u), Value(&cText).toString()},
        {"StateMachine.LastTransition", Made<StateMachine>(), "LastTransition",
         VAR(StateMachine, LastTransition, TransitionVariable), SET(StateMachine, LastTransition, &cText),
         GET(StateMachine, LastTransition), Text(cText), none, true, Value(7u), Value(&cText).toString()},
        {"FiniteStateMachine.CurrentState", Made<FiniteStateMachine>(), "CurrentState",
         VAR(FiniteStateMachine, CurrentState, FiniteStateVariable), SET(FiniteStateMachine, CurrentState, &cText),
         GET(FiniteStateMachine, CurrentState), Text(cText), none, true, Value(7u), Value(&cText).toString()},
        {"FiniteStateMachine.LastTransition", Made<FiniteStateMachine>(), "LastTransition",
         VAR(FiniteStateMachine, LastTransition, FiniteTransitionVariable),
         SET(FiniteStateMachine, LastTransition, &cText), GET(FiniteStateMachine, LastTransition), Text(cText),
         none, true, Value(7u), Value(&cText).toString()},
        {"State.StateNumber", Made<State>(), "StateNumber", VAR(State, StateNumber, Variable),
         SET(State, StateNumber, 5u), GET(State, StateNumber), "5", "0", true, Value(std::string("5")),
         Value(5u).toString()},
        {"Transition.TransitionNumber", Made<Transition>(), "TransitionNumber",
         VAR(Transition, TransitionNumber, Variable), SET(Transition, TransitionNumber, 6u),
         GET(Transition, TransitionNumber), "6", "0", true, Value(std::string("6")), Value(6u).toString()},
        {"Condition.EnabledState", Made<Condition>(), "EnabledState", VAR(Condition, EnabledState, TwoStateVariable),
         SET(Condition, EnabledState, &cText), GET(Condition, EnabledState), Text(cText), none, true, Value(7u),
         Value(&cText).toString()},
        {"Condition.BranchId", Made<Condition>(), "BranchId", VAR(Condition, BranchId, Variable),
         SET(Condition, BranchId, &cNodeId), GET(Condition, BranchId), Text(cNodeId), noId, true, Value(7u),
         Value(&cNodeId).toString()},
        {"Condition.Retain", Made<Condition>(), "Retain", VAR(Condition, Retain, Variable),
         SET(Condition, Retain, true), GET(Condition, Retain), "true", "false", true, Value(1u),
         Value(true).toString()},
        {"Condition.Quality", Made<Condition>(), "Quality", VAR(Condition, Quality, ConditionVariable),
         SET(Condition, Quality, static_cast<tagEnumStatusCode>(OpcUa_UncertainInitialValue)), GET(Condition, Quality),
         Text(static_cast<tagEnumStatusCode>(OpcUa_UncertainInitialValue)), "0", true, Value(7u),
         Value(static_cast<tagEnumStatusCode>(OpcUa_UncertainInitialValue)).toString()},
        {"Condition.LastSeverity", Made<Condition>(), "LastSeverity", VAR(Condition, LastSeverity, ConditionVariable),
         SET(Condition, LastSeverity, static_cast<unsigned short>(500)), GET(Condition, LastSeverity), "500", "0",
         true, Value(500u), Value(static_cast<unsigned short>(500)).toString()},
        {"Condition.Comment", Made<Condition>(), "Comment", VAR(Condition, Comment, ConditionVariable),
         SET(Condition, Comment, &cText), GET(Condition, Comment), Text(cText), none, true, Value(7u),
         Value(&cText).toString()},
        {"Condition.ClientUserId", Made<Condition>(), "ClientUserId", VAR(Condition, ClientUserId, Variable),
         SET(Condition, ClientUserId, std::string("operator")), GET(Condition, ClientUserId), "'operator'", "''",
         true, Value(7u), Value(std::string("operator")).toString()},
    };
}

#undef VAR
#undef SET
#undef GET

class StateMachines : public LoadedServer::Fixture {
protected:
    StateMachines() : LoadedServer::Fixture("urn:ostrik:test:statemachines") {}
};

// The value of another data type written straight into the component.
tagEnumStatusCode Overwrite(BaseNode& node, const char* name, const Value& value) {
    // Fetching the component as a plain Variable goes round the typed setter, which would not
    // accept a value of another type. A missing component gives BadNodeIdUnknown, which cannot be
    // confused with the BadInvalidState of the setters.
    ObjectPointer<Variable> component = node.getVariable(std::string(name));
    if (component.get() == nullptr) return static_cast<tagEnumStatusCode>(OpcUa_BadNodeIdUnknown);
    DataValue written;
    written.setValue(value);
    return component->setDataValue(&written);
}

TEST_F(StateMachines, EveryComponentRowPresentMistypedAndAbsent) {
    for (const Component& c : Components()) {
        SCOPED_TRACE(c.row);
        // Every row gets a fresh node, since the last stage removes the component and would spoil
        // the node for another row of the same class.
        ObjectPointer<BaseNode> node = c.make();
        ASSERT_NE(node.get(), nullptr);

        // Present: the component's twin, the written value read back, stamped with the time of the write.
        EXPECT_TRUE(c.hasVar(*node));
        // Taken before the write, so the source timestamp may equal it but not precede it. That is
        // why the check below accepts zero as well as a positive result.
        const DateTime before = DateTime::getUtcNow();
        EXPECT_EQ(Code(c.set(*node)), cGood);
        EXPECT_EQ(c.get(*node), c.sample);
        ObjectPointer<Variable> component = node->getVariable(std::string(c.name));
        ASSERT_NE(component.get(), nullptr);
        ASSERT_NE(component->getDataValue(), nullptr);
        EXPECT_GE(component->getDataValue()->getSourceTimestamp()->compare(before), 0);
        EXPECT_EQ(component->getDataValue()->getValue()->toString(), c.stored);

        // Another data type reads as the empty value; the component is still handed out.
        if (c.mistypable) {
            // An assertion, because if this write failed the sample would still be in place and
            // the next check would blame the getter.
            ASSERT_EQ(Code(Overwrite(*node, c.name, c.mistyped)), cGood);
            EXPECT_EQ(c.get(*node), c.empty);
            EXPECT_TRUE(c.hasVar(*node));
        }

        // Absent: no twin, the empty value, and a write answers BadInvalidState.
        ASSERT_EQ(Code(component->removeTree()), cGood);
        // The handle used for the removal is given up first, so the checks that follow run without
        // the test itself still holding the component.
        component = nullptr;
        EXPECT_FALSE(c.hasVar(*node));
        EXPECT_EQ(c.get(*node), c.empty);
        EXPECT_EQ(Code(c.set(*node)), cInvalidState);
    }
}

TEST_F(StateMachines, HandlesWithoutCoreAnswerEmptyValues) {
    // The handle alone, as a subclass that makes its core itself sees it before it does.
    StateVariable variable(true);
    EXPECT_EQ(variable.getNumber(), 0u);
    EXPECT_EQ(Text(variable.getName()), Text(QualifiedName()));
    EXPECT_EQ(variable.getIdVar().get(), nullptr);
    // The test asks only that the write is refused and leaves the exact code open, unlike the
    // absent stage of the table, which expects BadInvalidState.
    EXPECT_NE(Code(variable.setNumber(3)), cGood);
    TwoStateVariable twoState(true);
    EXPECT_FALSE(twoState.getCurrentState());
    // Without a core there is no Id whose status could be looked at, and the answer has to be
    // inactive rather than active.
    EXPECT_FALSE(twoState.isActive());
    StateMachine machine(true);
    EXPECT_FALSE(machine.isActive());
    EXPECT_EQ(Text(machine.getCurrentState()), Text(LocalizedText()));
}

TEST_F(StateMachines, TwoStateVariableSwitchesTextAndIdAndKeepsItWhenDeactivated) {
    ObjectPointer<TwoStateVariable> enabled = TwoStateVariable::create();
    ASSERT_NE(enabled.get(), nullptr);
    ASSERT_EQ(Code(enabled->init(nullptr)), cGood);
    ASSERT_EQ(Code(enabled->setTrueState(LocalizedText("Enabled", "en"))), cGood);
    ASSERT_EQ(Code(enabled->setFalseState(LocalizedText("Disabled", "en"))), cGood);

    EXPECT_EQ(Code(enabled->setCurrentState(true)), cGood);
    // One call changes two things: the text of TrueState is now the value of the variable, and the
    // Id has become true.
    EXPECT_EQ(Shown(*enabled), Shows("Enabled"));
    EXPECT_TRUE(enabled->getId());
    EXPECT_TRUE(enabled->getCurrentState());

    // The Id alone: the text stays.
    EXPECT_EQ(Code(enabled->setId(false)), cGood);
    // The state follows the Id and not the text: it reads false here while the variable still
    // shows "Enabled".
    EXPECT_FALSE(enabled->getCurrentState());
    EXPECT_EQ(Shown(*enabled), Shows("Enabled"));
    // The Id is already false at this point, yet the text must still change to "Disabled".
    // Skipping the write when the Boolean is unchanged would break this.
    EXPECT_EQ(Code(enabled->setCurrentState(false)), cGood);
    EXPECT_EQ(Shown(*enabled), Shows("Disabled"));

    // Activation marks the Id's status and leaves the Boolean.
    EXPECT_EQ(Code(enabled->setCurrentState(true)), cGood);
    EXPECT_TRUE(enabled->isActive());
    EXPECT_EQ(Code(enabled->deactivate()), cGood);
    EXPECT_FALSE(enabled->isActive());
    // Being inactive does not hide the Boolean, so callers that care must ask isActive as well as
    // the state.
    EXPECT_TRUE(enabled->getCurrentState());
    EXPECT_EQ(Code(enabled->activate()), cGood);
    EXPECT_TRUE(enabled->isActive());
    EXPECT_TRUE(enabled->getCurrentState());

    // Without TrueState only the Id switches.
    ASSERT_EQ(Code(enabled->setCurrentState(false)), cGood);
    // The switch to false comes before the removal, so the variable shows "Disabled" and a text
    // wrongly taken from the missing component would be noticed.
    ASSERT_EQ(Code(enabled->getTrueStateVar()->removeTree()), cGood);
    EXPECT_EQ(Code(enabled->setCurrentState(true)), cGood);
    EXPECT_TRUE(enabled->getCurrentState());
    // The call succeeded and the Id is true, but the old text stays. A Good answer thus does not
    // promise that text and Id agree.
    EXPECT_EQ(Shown(*enabled), Shows("Disabled"));

    // Without Id nothing can be activated, and nothing is active.
    ASSERT_EQ(Code(enabled->getIdVar()->removeTree()), cGood);
    EXPECT_EQ(Code(enabled->activate()), cInvalidState);
    EXPECT_EQ(Code(enabled->deactivate()), cInvalidState);
    EXPECT_FALSE(enabled->isActive());
    // The state was true just before the Id was removed; with the Id gone it falls back to false.
    EXPECT_FALSE(enabled->getCurrentState());
}

// Counts the calls of its override of the pointer form.
class CountingStateVariable : public StateVariable {
public:
    using StateVariable::setName;
    // Declaring this override hides the base's other setName forms, which the using declaration
    // brings back. The call is counted and then passed on, so the name is really written.
    tagEnumStatusCode setName(const Velquin::IQualifiedName* name) override {
        ++calls;
        return StateVariable::setName(name);
    }
    int calls = 0;
};

TEST_F(StateMachines, ReferenceFormsReachOverridesOfThePointerForm) {
    // Made with new because the factory of StateVariable could not produce this subclass.
    ObjectPointer<CountingStateVariable> variable(new CountingStateVariable());
    ASSERT_EQ(Code(variable->init(nullptr)), cGood);
    // Calling through the base picks the base's reference form, so the counter can rise only if
    // that form dispatches virtually to the pointer form.
    StateVariable& base = *variable;
    EXPECT_EQ(Code(base.setName(QualifiedName("Idle", 0))), cGood);
    EXPECT_EQ(variable->calls, 1);
    EXPECT_EQ(Text(variable->getName()), "0:Idle");
    // A null pointer writes an empty value, which the Name no longer reads as a QualifiedName.
    EXPECT_EQ(Code(base.setName(static_cast<const Velquin::IQualifiedName*>(nullptr))), cGood);
    EXPECT_EQ(variable->calls, 2);
    EXPECT_EQ(Text(variable->getName()), Text(QualifiedName()));
}

TEST_F(StateMachines, ResetsEmptyEveryComponent) {
    ObjectPointer<FiniteStateVariable> state = FiniteStateVariable::create();
    ASSERT_EQ(Code(state->init(nullptr)), cGood);
    ASSERT_EQ(Code(state->setId(cNodeId)), cGood);
    ASSERT_EQ(Code(state->setNumber(2)), cGood);
    ASSERT_EQ(Code(state->setName(cName)), cGood);
    // Id, Number and Name were all given non-empty values first, so the empty readings below are
    // the work of the reset and not the state after init.
    EXPECT_EQ(Code(state->reset()), cGood);
    EXPECT_TRUE(state->getId().isNull());
    EXPECT_EQ(state->getNumber(), 0u);
    EXPECT_EQ(Text(state->getName()), Text(QualifiedName()));

    ObjectPointer<TransitionVariable> transition = TransitionVariable::create();
    ASSERT_EQ(Code(transition->init(nullptr)), cGood);
    ASSERT_EQ(Code(transition->setNumber(4)), cGood);
    ASSERT_EQ(Code(transition->setTransitionTime(cMoment)), cGood);
    EXPECT_EQ(Code(transition->reset()), cGood);
    EXPECT_EQ(transition->getNumber(), 0u);
    EXPECT_EQ(Text(transition->getTransitionTime()), Text(DateTime()));
    // A missing component stops the reset.
    ASSERT_EQ(Code(transition->getNumberVar()->removeTree()), cGood);
    // Number has been removed, and the answer is the same BadInvalidState that its setter gives
    // for an absent component.
    EXPECT_EQ(Code(transition->reset()), cInvalidState);
}

/* A finite state machine with states s1, s2, s3 and one transition t from
 * s1 to s2, all initialised and in the address space. */
class FiniteMachine : public StateMachines {
protected:
    // The base runs first because the nodes need its server. The states are kept in order, so
    // index 0 holds S1 with number 1, and index 2 holds S3 with number 3.
    void SetUp() override {
        StateMachines::SetUp();
        m_machine = FiniteStateMachine::create();
        ASSERT_EQ(Code(m_machine->init(nullptr)), cGood);
        for (unsigned int i = 0; i < 3; ++i) {
            ObjectPointer<State> s = State::create();
            const std::string name = "S" + std::to_string(i + 1);
            // Names are set before init and the StateNumber after it, since a State has no
            // StateNumber component until it has been initialised.
            ASSERT_EQ(Code(s->setBrowseName(QualifiedName(name, 1))), cGood);
            ASSERT_EQ(Code(s->setDisplayName(LocalizedText(name, "en"))), cGood);
            ASSERT_EQ(Code(s->init(nullptr)), cGood);
            ASSERT_EQ(Code(s->setStateNumber(i + 1)), cGood);
            m_states.push_back(s);
        }
        m_transition = Transition::create();
        ASSERT_EQ(Code(m_transition->setBrowseName(QualifiedName("S1ToS2", 1))), cGood);
        ASSERT_EQ(Code(m_transition->setDisplayName(LocalizedText("S1 to S2", "en"))), cGood);
        ASSERT_EQ(Code(m_transition->init(nullptr)), cGood);
        // The number 12 differs from the state numbers 1 to 3, so a state number copied into
        // LastTransition by mistake would show.
        ASSERT_EQ(Code(m_transition->setTransitionNumber(12)), cGood);
        // The numeric ids name the reference types FromState and ToState in namespace 0. Both
        // references start at the transition, so a search from a state has to follow them
        // backwards.
        const NodeId fromState(0, 51u), toState(0, 52u);
        ASSERT_EQ(Code(m_transition->addReference(&fromState, m_states[0].get())), cGood);
        ASSERT_EQ(Code(m_transition->addReference(&toState, m_states[1].get())), cGood);
    }
    // The machine, transition and states are released before the base is torn down, in the reverse
    // of its SetUp.
    void TearDown() override {
        m_machine = nullptr;
        m_transition = nullptr;
        m_states.clear();
        StateMachines::TearDown();
    }
    // Follows the component without a null check, so it may be used only while the machine still
    // has its CurrentState.
    NodeId currentId() { return m_machine->getCurrentStateVar()->getId(); }
    NodeId lastId() { return m_machine->getLastTransitionVar()->getId(); }
    // The index counts from zero while the names count from one: s(0) is S1.
    State* s(int i) { return m_states[i].get(); }

    ObjectPointer<FiniteStateMachine> m_machine;
    std::vector<ObjectPointer<State>> m_states;
    ObjectPointer<Transition> m_transition;
};

TEST_F(FiniteMachine, ChangeStateFollowsTransitionsAndResetsWithoutOne) {
    // From no state: the target entered, LastTransition untouched.
    EXPECT_TRUE(currentId().isNull());
    EXPECT_EQ(Code(m_machine->changeState(s(0))), cGood);
    EXPECT_EQ(Text(currentId()), Text(*s(0)->getNodeId()));
    EXPECT_EQ(m_machine->getCurrentStateVar()->getNumber(), 1u);
    // The text is the state's DisplayName, while the Id is its NodeId and the Number its
    // StateNumber; all three are written by the one change.
    EXPECT_EQ(Text(m_machine->getCurrentState()), "en|S1");
    EXPECT_TRUE(lastId().isNull());

    // Into the current state: Good, nothing written (the time stamp of the text stays).
    const DateTime stamped(m_machine->getCurrentStateVar()->getDataValue()->getSourceTimestamp());
    EXPECT_EQ(Code(m_machine->changeState(s(0))), cGood);
    // An equal timestamp stands for "not written", because a write would have stamped the value
    // anew.
    EXPECT_EQ(m_machine->getCurrentStateVar()->getDataValue()->getSourceTimestamp()->compare(stamped), 0);

    // No transition from s1 to s3: LastTransition reset, s3 entered all the same.
    EXPECT_EQ(Code(m_machine->changeState(s(2))), cGood);
    // S1 does have a transition out, just not to S3, so the search itself succeeds and merely
    // finds no match. Compare the change out of S2 below, where the search fails.
    EXPECT_EQ(Text(currentId()), Text(*s(2)->getNodeId()));
    EXPECT_TRUE(lastId().isNull());
    EXPECT_EQ(m_machine->getLastTransitionVar()->getNumber(), 0u);

    // Back to no state, then into s1 and over t: LastTransition names t with the time of the change.
    ASSERT_EQ(Code(m_machine->changeState(nullptr)), cGood);
    // S3 has no transition out, so changing straight from it to S1 would be refused. Going through
    // no state first avoids the search altogether.
    ASSERT_EQ(Code(m_machine->changeState(s(0))), cGood);
    const DateTime before = DateTime::getUtcNow();
    EXPECT_EQ(Code(m_machine->changeState(s(1))), cGood);
    EXPECT_EQ(Text(currentId()), Text(*s(1)->getNodeId()));
    EXPECT_EQ(Text(lastId()), Text(*m_transition->getNodeId()));
    EXPECT_EQ(m_machine->getLastTransitionVar()->getNumber(), 12u);
    EXPECT_EQ(Text(m_machine->getLastTransition()), "en|S1 to S2");
    EXPECT_GE(m_machine->getLastTransitionVar()->getTransitionTime().compare(before), 0);

    // s2 has no transition out at all: the search's failure, nothing changed.
    EXPECT_EQ(Code(m_machine->changeState(s(0))), static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    // The refusal must come before any write: both the current state and the last transition still
    // describe the earlier step from S1 to S2.
    EXPECT_EQ(Text(currentId()), Text(*s(1)->getNodeId()));
    EXPECT_EQ(Text(lastId()), Text(*m_transition->getNodeId()));

    // No state: both reset.
    ASSERT_EQ(Code(m_machine->changeState(s(1))), cGood);
    EXPECT_EQ(Code(m_machine->changeState(nullptr)), cGood);
    EXPECT_TRUE(currentId().isNull());
    EXPECT_EQ(m_machine->getCurrentStateVar()->getNumber(), 0u);
    EXPECT_TRUE(lastId().isNull());
}

TEST_F(FiniteMachine, TargetsThatAreNoStateNodeChangeNothing) {
    ASSERT_EQ(Code(m_machine->changeState(s(0))), cGood);
    // A handle without its core object is no state, and not the null target either.
    State alone(true);
    // The pointer is not null although the handle has no core, so a machine that treated it as the
    // null target would reset itself and answer Good.
    EXPECT_EQ(Code(m_machine->changeState(&alone)), cInvalidState);
    EXPECT_EQ(Text(currentId()), Text(*s(0)->getNodeId()));
    // A state taken out of the address space, and one never inserted: neither has a StateNumber to enter with.
    ASSERT_EQ(Code(s(2)->removeTree()), cGood);
    EXPECT_EQ(Code(m_machine->changeState(s(2))), cInvalidState);
    EXPECT_EQ(Text(currentId()), Text(*s(0)->getNodeId()));
    ASSERT_EQ(Code(m_machine->changeState(nullptr)), cGood);
    // The same target is tried again from no state, where no transition is searched for. The
    // failure therefore comes from the target itself and not from the search.
    EXPECT_EQ(Code(m_machine->changeState(s(2))), cInvalidState);
    EXPECT_TRUE(currentId().isNull());
    // A state never inserted.
    ObjectPointer<State> outside = State::create();
    EXPECT_EQ(Code(m_machine->changeState(outside.get())), cInvalidState);
    EXPECT_TRUE(currentId().isNull());
    // After several refusals a proper state can still be entered, so a failed change leaves the
    // machine usable.
    EXPECT_EQ(Code(m_machine->changeState(s(1))), cGood);
}

TEST_F(FiniteMachine, TheTextAloneDoesNotMoveTheMachine) {
    ASSERT_EQ(Code(m_machine->changeState(s(0))), cGood);
    EXPECT_EQ(Code(m_machine->setCurrentState(LocalizedText("Elsewhere", "en"))), cGood);
    EXPECT_EQ(Text(m_machine->getCurrentState()), "en|Elsewhere");
    // Id and text now disagree on purpose: the Id still names S1 while the text reads "Elsewhere".
    EXPECT_EQ(Text(currentId()), Text(*s(0)->getNodeId()));
    // The change still starts from s1: t is found.
    EXPECT_EQ(Code(m_machine->changeState(s(1))), cGood);
    // LastTransition names the transition from S1 to S2, which shows that the starting state was
    // taken from the Id and not from the text.
    EXPECT_EQ(Text(lastId()), Text(*m_transition->getNodeId()));
}

TEST_F(FiniteMachine, DeactivateAndActivate) {
    ASSERT_EQ(Code(m_machine->changeState(s(0))), cGood);
    EXPECT_TRUE(m_machine->isActive());
    EXPECT_EQ(Code(m_machine->deactivate()), cGood);
    EXPECT_FALSE(m_machine->isActive());
    // Deactivating a machine empties the Id of its current state, whereas a TwoStateVariable keeps
    // its Boolean.
    EXPECT_TRUE(currentId().isNull());
    EXPECT_EQ(Code(m_machine->activate()), cGood);
    EXPECT_TRUE(m_machine->isActive());
}

TEST_F(StateMachines, AMachineWithoutLastTransitionCannotBeActivated) {
    ObjectPointer<StateMachine> machine = StateMachine::create();
    ASSERT_EQ(Code(machine->init(nullptr)), cGood);
    // A machine fresh from init is active before it has entered a state, so being active says
    // nothing about having a current state.
    EXPECT_TRUE(machine->isActive());
    ASSERT_EQ(Code(machine->getLastTransitionVar()->removeTree()), cGood);
    EXPECT_EQ(Code(machine->activate()), cInvalidState);
    EXPECT_EQ(Code(machine->deactivate()), cInvalidState);
    // CurrentState is still present here; the missing LastTransition alone is enough for the
    // machine to count as inactive.
    EXPECT_FALSE(machine->isActive());
}

}  // namespace statemachines_test
