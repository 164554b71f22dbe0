/* State machines, states and transitions, state and transition variables,
 * two-state and condition variables and the condition method nodes, built
 * from the standard namespace-0 types. Recording data-change items on the
 * variables show which writes happen, in which order and how often. */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverconditionmethods.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverstatemachine.h"
#include "core/server/qxservertwostatevariable.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/structhelpers.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "value_recording.h"
#include "test_status.h"

namespace statemachine_test {

using namespace ValueRecording;

namespace {

// A two-state variable whose own value writes fail once armed.
class FailingTwoState : public QxServerTwoStateVariable {
public:
    // Overrides the virtual write of the variable's own value. Its Id is a separate child node
    // with its own setter, so an armed object can still take Id writes; that lets a test tell a
    // failed text write from a failed Id write.
    tagEnumStatusCode setDataValue_API(const DataValueStruct* value) override {
        if (m_fail) return QxStatus(OpcUa_BadOutOfMemory);
        return QxServerTwoStateVariable::setDataValue_API(value);
    }
    // Starts false because building the node already switches it to its false state, which writes
    // this value. Set it only after build and the text setters are done.
    bool m_fail = false;
};

// Fixture that brings up the statics, an application and a namespace-0 address space for each
// test. Nodes come from build (complete, from a type) or bare plus member (hand-picked children),
// and watch attaches recorders that all append to the one m_log, so the entries of different nodes
// keep their relative order.
class StateMachines : public testing::Test {
protected:
    // The order matters: the statics come first, then the application instance, then the address
    // space root, which is filled by initialize. An ASSERT that fails here ends SetUp, and gtest
    // then skips the test body.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new QxApplication();
        // The instance pointer is set by hand and m_app holds the object, so TearDown has to clear
        // the pointer before m_app lets go of it.
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, "urn:test:server");
        m_root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(m_root->initialize(true)), OpcUa_Good);
    }
    // Undoes SetUp in reverse. The recording items are detached first, while their nodes and the
    // root still exist, and the fixture's own root pointer is dropped before destroy is called.
    void TearDown() override {
        for (auto& item : m_items) item->disconnectFromNode();
        m_items.clear();
        m_root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }

    // A node of class T entered with the members of its type (the class's default for null).
    template <class T>
    KwCmnPointer<T> build(const char* name, NodeIdStruct* type = nullptr) {
        // The result is checked with EXPECT, not ASSERT, because ASSERT cannot be used in a
        // function that returns a value. A failed init_API is therefore reported, but the test
        // goes on with the incomplete node.
        KwCmnPointer<T> node(new T());
        QualifiedNameStruct browseName(name, 1);
        node->setBrowseName_API(&browseName);
        EXPECT_EQ(code(node->init_API(type)), OpcUa_Good) << name;
        return node;
    }

    // A node of class T in the index with no member at all.
    template <class T>
    KwCmnPointer<T> bare(const char* name) {
        // Unlike build, this does not call init_API, so the node has neither type members nor a
        // type definition. Tests use it to control exactly which children exist.
        KwCmnPointer<T> node(new T());
        // The id has to be set before addNode, which enters the node under it. The counter is
        // raised first, so the first bare node of a test gets 50001 in namespace 1, the next
        // 50002.
        node->m_nodeId.setNumeric_API(1, ++m_nextId);
        QualifiedNameStruct browseName(name, 1);
        node->setBrowseName_API(&browseName);
        EXPECT_EQ(code(m_root->addNode(node.get())), OpcUa_Good) << name;
        return node;
    }

    // A member variable of the given class below owner, a property unless another reference type is given.
    template <class T = QxServerVariable>
    KwCmnPointer<T> member(QxServerBaseNode* owner, const char* name, const ValueStruct& value,
                           unsigned int referenceType = 46) {
        // bare names the node in namespace 1. The members of standard types are named in namespace
        // 0, so the browse name is replaced before the node is linked to its owner.
        KwCmnPointer<T> variable = bare<T>(name);
        QualifiedNameStruct browseName(name, 0);
        variable->setBrowseName_API(&browseName);
        // 46 is HasProperty in namespace 0. Callers pass 47, HasComponent, for CurrentState and
        // LastTransition, which are components of a state machine and not properties.
        const NodeIdStruct reference = Ns0(referenceType);
        EXPECT_EQ(code(owner->addReference(variable.get(), &reference, false)), OpcUa_Good);
        write(variable.get(), value);
        return variable;
    }

    // Fills in the value alone; status and timestamps stay as the DataValueStruct constructor sets
    // them. The write goes through the virtual setter, so attached recording items see it like any
    // other.
    static void write(QxServerVariable* variable, const ValueStruct& value) {
        DataValueStruct data;
        data.m_value.set(value, false);
        EXPECT_EQ(code(variable->setDataValue_API(&data)), OpcUa_Good);
    }

    // Gives a null pointer both when no variable has that name and when the node found is not a
    // QxServerVariable, since dynamic_cast passes null through. The owner itself must not be null.
    static KwCmnPointer<QxServerVariable> child(const QxServerBaseNode* owner, const char* name) {
        KwCmnPointer<QxServerBaseNode> found = owner->getVariable(std::string(name));
        return KwCmnPointer<QxServerVariable>(dynamic_cast<QxServerVariable*>(found.get()));
    }

    // Records the Value changes of the node under the label.
    void watch(QxServerBaseNode* node, const std::string& label) {
        // A failing ASSERT leaves just this helper, not the calling test. A null node is thus
        // reported under its label and the test continues without that recorder.
        ASSERT_NE(node, nullptr) << label;
        KwCmnPointer<RecordingValueItem> item(new RecordingValueItem(&m_log, label));
        ASSERT_EQ(code(item->attachToNode(node)), OpcUa_Good) << label;
        // Keeps the item alive for the rest of the test and lets TearDown detach it.
        m_items.push_back(item);
    }

    // Returns the whole data value, so callers can compare status and timestamps along with the
    // value. The variable is dereferenced unchecked, so a child that may be absent must be tested
    // first.
    static DataValueStruct valueOf(const QxServerVariable* variable) {
        DataValueStruct out;
        variable->getValue(&out);
        return out;
    }

    static ValueStruct Text(const char* text) {
        ValueStruct value;
        value.setLocalizedText(LocalizedTextStruct(std::string(text), std::string("en")), false);
        return value;
    }
    static ValueStruct UInt32(unsigned int number) {
        ValueStruct value;
        value.setUInt32(number);
        return value;
    }

    // The message must match exactly, but the source only has to begin with the given text:
    // "QxServerStateMachine" also matches a source that continues with a method name.
    static bool ErrorLogged(LogCapture& log, const std::string& source, const std::string& text) {
        for (const CapturedRecord& record : log.records())
            if (record.level == NaltoUtil::TraceLevel::Error && record.message == text &&
                record.source.find(source) == 0)
                return true;
        return false;
    }

    // Declared first so that it is built before the other members and destroyed after them,
    // because C++ destroys members in reverse order. The node and application pointers below are
    // gone before the stack goes down.
    StackTest::StackUp m_stack;
    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerAddressSpaceRoot> m_root;
    // Declared before m_items, whose items hold its address, so the log outlives them.
    std::vector<std::string> m_log;
    std::vector<KwCmnPointer<RecordingValueItem>> m_items;
    unsigned int m_nextId = 50000;
};

// The codes for which the node answers isOfType, among all class codes.
std::set<int> CodesOf(const QxServerBaseNode& node) {
    // Asks for each code from 0 to 199. A class code of 200 or more would go unnoticed here; the
    // highest one in the table below is 78.
    std::set<int> codes;
    for (int c = 0; c < 200; ++c)
        if (node.isOfType(static_cast<tagEnumApiClassType>(c))) codes.insert(c);
    return codes;
}

// The type definition of an Object or Variable, 0 without one.
unsigned int TypeOf(const QxServerBaseNode& node) {
    const NodeIdStruct* type = node.getTypeAddress();
    return type == nullptr ? 0 : type->getNumeric();
}

}  // namespace

// Checks each class twice, once as made by the factory from a type id and once as constructed with
// an opaque pointer. Both must report the same class code, the same set of isOfType answers and
// the same node class.
TEST_F(StateMachines, FactoryClassesAnswerTheirCodesAndDefaultTypes) {
    // Serves merely as a distinct address to hand to the constructors. Being static, it outlives
    // the nodes that were given it.
    static int twin = 0;
    struct Row {
        unsigned int typeId;  // the namespace-0 type or method declaration the factory is given
        unsigned int nodeClass;
        int code;
        // The complete set of accepted codes: the node's own and those of its base classes. For
        // type 8995 it is {11, 45, 51}: variable, state variable, two-state variable. The sets are
        // compared for equality, so a superfluous code fails as well as a lacking one.
        std::set<int> codes;
        std::function<QxServerBaseNode*(void*)> withTwin;
    } rows[] = {
        {2299, 1, 44, {12, 44}, [](void* t) { return new QxServerStateMachine(t); }},
        {2307, 1, 57, {12, 57}, [](void* t) { return new QxServerState(t); }},
        {2310, 1, 58, {12, 58}, [](void* t) { return new QxServerTransition(t); }},
        {2755, 2, 45, {11, 45}, [](void* t) { return new QxServerStateVariable(t); }},
        {2762, 2, 46, {11, 46}, [](void* t) { return new QxServerTransitionVariable(t); }},
        {8995, 2, 51, {11, 45, 51}, [](void* t) { return new QxServerTwoStateVariable(t); }},
        {9002, 2, 50, {11, 50}, [](void* t) { return new QxServerConditionVariable(t); }},
        {9027, 4, 55, {13, 55}, [](void* t) { return new QxServerConditionEnable(t); }},
        {9028, 4, 56, {13, 56}, [](void* t) { return new QxServerConditionDisable(t); }},
        {9029, 4, 63, {13, 63}, [](void* t) { return new QxServerConditionAddComment(t); }},
        {9111, 4, 64, {13, 64}, [](void* t) { return new QxServerAcknowledgeableConditionAcknowledge(t); }},
        {9113, 4, 65, {13, 65}, [](void* t) { return new QxServerAcknowledgeableConditionConfirm(t); }},
        // The finite variables build on the state and transition variables.
        {2760, 2, 48, {11, 45, 48}, [](void* t) { return new QxServerFiniteStateVariable(t); }},
        {2767, 2, 49, {11, 46, 49}, [](void* t) { return new QxServerFiniteTransitionVariable(t); }},
        {2771, 1, 47, {12, 44, 47}, [](void* t) { return new QxServerFiniteStateMachine(t); }},
        {2929, 1, 54, {12, 44, 47, 54}, [](void* t) { return new QxServerShelvedStateMachine(t); }},
        {2915, 1, 53, {12, 42, 43, 52, 53}, [](void* t) { return new QxServerAlarmCondition(t); }},
        {2947, 4, 62, {13, 62}, [](void* t) { return new QxServerShelvedStateMachineUnshelve(t); }},
        {2948, 4, 61, {13, 61}, [](void* t) { return new QxServerShelvedStateMachineOneShotShelve(t); }},
        {2949, 4, 60, {13, 60}, [](void* t) { return new QxServerShelvedStateMachineTimedShelve(t); }},
        // The limit state machine and the limit and discrete alarms.
        {9318, 1, 68, {12, 44, 47, 68}, [](void* t) { return new QxServerExclusiveLimitStateMachine(t); }},
        {2955, 1, 59, {12, 42, 43, 52, 53, 59}, [](void* t) { return new QxServerLimitAlarm(t); }},
        {9341, 1, 67, {12, 42, 43, 52, 53, 59, 67}, [](void* t) { return new QxServerExclusiveLimitAlarm(t); }},
        {9482, 1, 69, {12, 42, 43, 52, 53, 59, 67, 69}, [](void* t) { return new QxServerExclusiveLevelAlarm(t); }},
        {9764, 1, 70, {12, 42, 43, 52, 53, 59, 67, 70},
         [](void* t) { return new QxServerExclusiveDeviationAlarm(t); }},
        {9623, 1, 71, {12, 42, 43, 52, 53, 59, 67, 71},
         [](void* t) { return new QxServerExclusiveRateOfChangeAlarm(t); }},
        {9906, 1, 75, {12, 42, 43, 52, 53, 59, 75}, [](void* t) { return new QxServerNonExclusiveLimitAlarm(t); }},
        {10060, 1, 76, {12, 42, 43, 52, 53, 59, 75, 76},
         [](void* t) { return new QxServerNonExclusiveLevelAlarm(t); }},
        {10368, 1, 77, {12, 42, 43, 52, 53, 59, 75, 77},
         [](void* t) { return new QxServerNonExclusiveDeviationAlarm(t); }},
        {10214, 1, 78, {12, 42, 43, 52, 53, 59, 75, 78},
         [](void* t) { return new QxServerNonExclusiveRateOfChangeAlarm(t); }},
        {10523, 1, 72, {12, 42, 43, 52, 53, 72}, [](void* t) { return new QxServerDiscreteAlarm(t); }},
        {10637, 1, 73, {12, 42, 43, 52, 53, 72, 73}, [](void* t) { return new QxServerOffNormalAlarm(t); }},
        {10751, 1, 74, {12, 42, 43, 52, 53, 72, 73, 74}, [](void* t) { return new QxServerTripAlarm(t); }},
    };
    // A null node id for the first argument of createVariableInstance, so that the variable's
    // class is chosen by the type id alone.
    const NodeIdStruct noNode;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typeId);
        const NodeIdStruct typeId = Ns0(row.typeId);
        KwCmnPointer<QxServerBaseNode> made;
        if (row.nodeClass == 1) {
            KwCmnPointer<QxServerObject> object;
            ASSERT_EQ(code(QxServerBaseNode::createObjectInstance(&typeId, &object, false)), OpcUa_Good);
            // The typed pointer ends with this block; made takes hold of the node as its base
            // class so that the checks below can treat objects, variables and methods alike.
            made = object.get();
        } else if (row.nodeClass == 2) {
            KwCmnPointer<QxServerVariable> variable;
            ASSERT_EQ(code(QxServerBaseNode::createVariableInstance(&noNode, &typeId, &variable, false)), OpcUa_Good);
            made = variable.get();
        } else {
            KwCmnPointer<QxServerMethod> method;
            ASSERT_EQ(code(QxServerBaseNode::createMethodInstance(&typeId, &method)), OpcUa_Good);
            made = method.get();
        }
        EXPECT_EQ(static_cast<int>(made->getApiObjectType()), row.code);
        EXPECT_EQ(CodesOf(*made), row.codes);
        EXPECT_EQ(made->getNodeClass_API(), row.nodeClass);
        if (row.withTwin) {
            KwCmnPointer<QxServerBaseNode> bound(row.withTwin(&twin));
            EXPECT_EQ(static_cast<int>(bound->getApiObjectType()), row.code);
            EXPECT_EQ(CodesOf(*bound), row.codes);
            EXPECT_EQ(bound->getNodeClass_API(), row.nodeClass);
        }
        // Methods stop here because a Method node has no type definition to compare; TypeOf would
        // give 0 for them.
        if (row.nodeClass == 4 || !row.withTwin) continue;
        // Entered with no type: the class's own default type.
        ASSERT_EQ(code(made->init_API(nullptr)), OpcUa_Good);
        // Shows that the class default and the factory's mapping agree: the node made for 2299,
        // for instance, must name 2299 as its type after an init_API without a type.
        EXPECT_EQ(TypeOf(*made), row.typeId);
    }
}

// Follows a condition from its type to its typed methods and variables, then builds single methods
// without a declaration to see where their arguments come from.
TEST_F(StateMachines, AConditionIsBuiltOfTheseNodesAndItsMethodsAreNotExecutedByTheCore) {
    // A condition built from ConditionType reaches the three methods of its type by browse name.
    KwCmnPointer<QxServerCondition> condition = build<QxServerCondition>("Overheat");
    const struct {
        const char* name;
        int code;
    } methods[] = {{"Enable", 55}, {"Disable", 56}, {"AddComment", 63}};
    for (const auto& m : methods) {
        KwCmnPointer<QxServerBaseNode> method = condition->getMethod(std::string(m.name));
        // ASSERT is needed because the pointer is dereferenced in the next checks; the same holds
        // for the variables looked up further down.
        ASSERT_FALSE(method.isNull()) << m.name;
        EXPECT_EQ(static_cast<int>(method->getApiObjectType()), m.code) << m.name;
        EXPECT_TRUE(method->isOfType(ApiClassType_ServerMethod)) << m.name;
        // Handed to the node's own execution the call is not carried out.
        KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest());
        // The refusal has to show up in two places, the return value and the status stored in the
        // request, so a caller that looks at either one learns that nothing was executed.
        EXPECT_EQ(code(static_cast<QxServerMethod*>(method.get())->executeRequest_API(nullptr, request.get())),
                  OpcUa_BadNotImplemented);
        EXPECT_EQ(code(request->getStatusCode_API()), OpcUa_BadNotImplemented);
    }
    // Acknowledge belongs to the acknowledgeable conditions, so a plain condition must not have
    // picked it up.
    EXPECT_TRUE(condition->getMethod(std::string("Acknowledge")).isNull());
    // Its state members are the typed variables: EnabledState made in its false state, Quality with its time.
    KwCmnPointer<QxServerBaseNode> enabled = condition->getVariable(std::string("EnabledState"));
    ASSERT_FALSE(enabled.isNull());
    ASSERT_EQ(enabled->getApiObjectType(), ApiClassType_ServerTwoStateVariable);
    // Starts as the opposite of the expected answer, so the false read below proves that getId_API
    // stored a result.
    bool state = true;
    EXPECT_EQ(code(static_cast<QxServerTwoStateVariable*>(enabled.get())->getId_API(&state)), OpcUa_Good);
    EXPECT_FALSE(state);
    KwCmnPointer<QxServerBaseNode> quality = condition->getVariable(std::string("Quality"));
    ASSERT_FALSE(quality.isNull());
    ASSERT_EQ(quality->getApiObjectType(), ApiClassType_ServerConditionVariable);
    // The static_cast relies on the class code asserted just above; without that check a plain
    // variable would be treated as the wrong class.
    EXPECT_FALSE(static_cast<QxServerConditionVariable*>(quality.get())->getSourceTimestampVar().isNull());

    // With no declaration given the method's members come from its class's standard declaration.
    struct {
        std::function<QxServerMethod*()> make;
        bool hasArguments;
    } made[] = {{[] { return new QxServerConditionAddComment(); }, true},
                {[] { return new QxServerAcknowledgeableConditionAcknowledge(); }, true},
                {[] { return new QxServerConditionEnable(); }, false}};
    const NodeIdStruct addComment = Ns0(9029);
    // Serves as the yardstick for Acknowledge too: both methods take an event id and a comment, so
    // their argument arrays have the same length.
    const DataValueStruct declared = valueOf(child(m_root->getNodeInternal(&addComment).get(), "InputArguments").get());
    for (auto& m : made) {
        KwCmnPointer<QxServerMethod> method(m.make());
        QualifiedNameStruct browseName("Own", 1);
        method->setBrowseName_API(&browseName);
        ASSERT_EQ(code(method->init_API(nullptr)), OpcUa_Good);
        KwCmnPointer<QxServerVariable> arguments = child(method.get(), "InputArguments");
        // Enable takes no arguments, so the lack of an InputArguments property is the correct
        // result for it and the length check below is skipped.
        EXPECT_EQ(!arguments.isNull(), m.hasArguments) << method->getApiObjectType();
        EXPECT_EQ(TypeOf(*method), 0u);
        if (!arguments.isNull()) {
            EXPECT_EQ(valueOf(arguments.get()).m_value.getArrayLength(), declared.m_value.getArrayLength());
        }
    }
}

// Fills a complete machine, records what deactivate_API and activate_API write, and compares whole
// data values before and after. The order of the entries is part of what is tested.
TEST_F(StateMachines, DeactivateMarksBothVariablesThenResetsTheirProperties) {
    KwCmnPointer<QxServerStateMachine> machine = build<QxServerStateMachine>("Pump");
    KwCmnPointer<QxServerStateVariable> current = machine->getCurrentStateVar();
    KwCmnPointer<QxServerTransitionVariable> last = machine->getLastTransitionVar();
    ASSERT_FALSE(current.isNull());
    ASSERT_FALSE(last.isNull());
    // The _API getter returns a raw pointer together with a reference that the caller must
    // release, while getCurrentStateVar wraps its reference in a smart pointer.
    QxServerStateVariable* handed = machine->getCurrentStateVar_API();
    EXPECT_EQ(handed, current.get());
    if (handed != nullptr) handed->release();

    // Fill every member through its setter.
    const LocalizedTextStruct running(std::string("Running"), std::string("en"));
    const LocalizedTextStruct started(std::string("Started"), std::string("en"));
    const QualifiedNameStruct runningName("Running", 1);
    const DateTimeStruct now = DateTimeStruct::utcNow();
    ValueStruct id;
    // setUInt32 leaves the Id marked as UInt32, not BaseDataType. setId_API accepts it, yet
    // getId_API further down answers BadInvalidState, although the stored 7 is still there when
    // the Id variable is read directly.
    id.setUInt32(7);
    EXPECT_EQ(code(machine->setCurrentState_API(&running)), OpcUa_Good);
    EXPECT_EQ(code(machine->setLastTransition_API(&started)), OpcUa_Good);
    EXPECT_EQ(code(current->setId_API(&id)), OpcUa_Good);
    EXPECT_EQ(code(current->setNumber_API(2)), OpcUa_Good);
    EXPECT_EQ(code(current->setName_API(&runningName)), OpcUa_Good);
    EXPECT_EQ(code(current->setEffectiveDisplayName_API(&running)), OpcUa_Good);
    EXPECT_EQ(code(last->setId_API(&id)), OpcUa_Good);
    EXPECT_EQ(code(last->setNumber_API(5)), OpcUa_Good);
    EXPECT_EQ(code(last->setTransitionTime_API(&now)), OpcUa_Good);

    // Read back; the Id is stored whatever its type, but only a value marked BaseDataType reads back.
    LocalizedTextStruct text;
    EXPECT_EQ(code(machine->getCurrentState_API(&text)), OpcUa_Good);
    EXPECT_EQ(TextOf(text), "Running");
    unsigned int number = 0;
    EXPECT_EQ(code(last->getNumber_API(&number)), OpcUa_Good);
    EXPECT_EQ(number, 5u);
    DateTimeStruct time;
    EXPECT_EQ(code(last->getTransitionTime_API(&time)), OpcUa_Good);
    EXPECT_TRUE(time == now);
    QualifiedNameStruct name;
    EXPECT_EQ(code(current->getName_API(&name)), OpcUa_Good);
    EXPECT_EQ(std::string(name.m_name), "Running");
    ValueStruct readId;
    EXPECT_EQ(code(current->getId_API(&readId)), OpcUa_BadInvalidState);
    EXPECT_EQ(valueOf(current->getIdVar().get()).m_value.getUInt32(), 7u);
    EXPECT_TRUE(machine->isActive_API());

    // The recorders are attached once the members are filled, so the setter calls above leave no
    // entries and m_log holds just what deactivation writes.
    watch(current.get(), "CurrentState");
    watch(last.get(), "LastTransition");
    for (const char* property : {"Id", "Number", "Name", "EffectiveDisplayName"})
        watch(child(current.get(), property).get(), std::string("CurrentState.") + property);
    for (const char* property : {"Id", "Number", "Name", "TransitionTime"})
        watch(child(last.get(), property).get(), std::string("LastTransition.") + property);
    // Snapshots taken before the switch. They carry value, status and both timestamps, so the
    // later comparisons notice a timestamp that was renewed by mistake.
    const DataValueStruct currentBefore = valueOf(current.get());
    const DataValueStruct lastBefore = valueOf(last.get());

    EXPECT_EQ(code(machine->deactivate_API()), OpcUa_Good);
    // Both variables are marked before any property is cleared, the transition ahead of the state
    // each time. A client that sees an emptied property has thus already been told that the
    // machine is not active. The variables' own texts stay, and the properties become empty, 0, ''
    // or the zero time.
    const std::vector<std::string> deactivated = {
        "LastTransition='Started' (not active)", "CurrentState='Running' (not active)",
        "LastTransition.Id=empty",               "LastTransition.Number=0",
        "LastTransition.Name=''",                "LastTransition.TransitionTime=zero time",
        "CurrentState.Id=empty",                 "CurrentState.Number=0",
        "CurrentState.Name=''",                  "CurrentState.EffectiveDisplayName=''"};
    EXPECT_EQ(m_log, deactivated);
    EXPECT_FALSE(machine->isActive_API());
    // Value and timestamps stay; only the status changed.
    DataValueStruct expected = currentBefore;
    expected.m_statusCode = QxStatus(OpcUa_BadStateNotActive);
    EXPECT_TRUE(valueOf(current.get()) == expected);
    expected = lastBefore;
    expected.m_statusCode = QxStatus(OpcUa_BadStateNotActive);
    EXPECT_TRUE(valueOf(last.get()) == expected);

    m_log.clear();
    EXPECT_EQ(code(machine->activate_API()), OpcUa_Good);
    // Two entries and no more: activation restores the status of the two variables but does not
    // bring back the properties that deactivation cleared.
    EXPECT_EQ(m_log, std::vector<std::string>({"LastTransition='Started'", "CurrentState='Running'"}));
    EXPECT_TRUE(machine->isActive_API());
    EXPECT_TRUE(valueOf(current.get()) == currentBefore);
    // A status on only one of them is enough to make the machine inactive.
    DataValueStruct one = valueOf(last.get());
    // CurrentState is left Good here, so the answer has to come from LastTransition alone.
    one.m_statusCode = QxStatus(OpcUa_BadStateNotActive);
    ASSERT_EQ(code(last->setDataValue_API(&one)), OpcUa_Good);
    EXPECT_FALSE(machine->isActive_API());
}

// Members are found by name and by class code together. A variable with the right name but a plain
// class counts as missing, and the machine's calls then fail with BadInvalidState.
TEST_F(StateMachines, MembersCountOnlyWithTheirClassCode) {
    // CurrentState and LastTransition made as plain variables are not the machine's.
    KwCmnPointer<QxServerStateMachine> plain = bare<QxServerStateMachine>("Plain");
    // member makes a plain QxServerVariable unless a class is named, which gives the right name
    // and reference but not the state variable's class code.
    member(plain.get(), "CurrentState", Text("Idle"), 47);
    member(plain.get(), "LastTransition", Text("Stopped"), 47);
    EXPECT_TRUE(plain->getCurrentStateVar().isNull());
    EXPECT_EQ(plain->getCurrentStateVar_API(), nullptr);
    EXPECT_TRUE(plain->getLastTransitionVar().isNull());
    LocalizedTextStruct text;
    EXPECT_EQ(code(plain->getCurrentState_API(&text)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(plain->setCurrentState_API(&text)), OpcUa_BadInvalidState);
    {
        // The inner block ends this capture before the second one of the test begins.
        LogCapture log;
        EXPECT_EQ(code(plain->activate_API()), OpcUa_BadInvalidState);
        EXPECT_TRUE(ErrorLogged(log, "QxServerStateMachine", "Unable to find LastTransition or CurrentState components."));
        // Without this the error logged by activate_API would also satisfy the check for
        // deactivate_API.
        log.clear();
        EXPECT_EQ(code(plain->deactivate_API()), OpcUa_BadInvalidState);
        EXPECT_TRUE(ErrorLogged(log, "QxServerStateMachine", "Unable to find LastTransition or CurrentState components."));
    }
    // Reads the plain variable directly to show that the refused setCurrentState_API left its text
    // alone.
    EXPECT_EQ(TextOf(*static_cast<const LocalizedTextStruct*>(
                  valueOf(child(plain.get(), "CurrentState").get()).m_value.getScalarRecord())),
              "Idle");

    // A machine with its CurrentState but no LastTransition is not active, and says why.
    KwCmnPointer<QxServerStateMachine> halfway = bare<QxServerStateMachine>("Halfway");
    // Has the proper class this time, so the missing LastTransition is the one reason left for the
    // failure.
    member<QxServerStateVariable>(halfway.get(), "CurrentState", Text("Idle"), 47);
    EXPECT_FALSE(halfway->getCurrentStateVar().isNull());
    LogCapture log;
    EXPECT_FALSE(halfway->isActive_API());
    EXPECT_TRUE(ErrorLogged(log, "QxServerStateMachine", "Unable to find LastTransition or CurrentState components."));
}

// A typed getter wants a scalar whose data type is exactly its own. Neither a convertible value
// nor a subtype with the same storage is accepted, and the output keeps its former value on
// failure.
TEST_F(StateMachines, GettersWantAScalarOfExactlyTheirType) {
    KwCmnPointer<QxServerState> state = bare<QxServerState>("Stopped");
    KwCmnPointer<QxServerVariable> number = member(state.get(), "StateNumber", UInt32(3));
    ValueStruct int32;
    int32.setInt32(4);
    ValueStruct array;
    const unsigned int numbers[] = {5, 6};
    array.setUInt32Array(numbers, 2);
    ValueStruct duration;
    duration.setDouble(1.5);
    // Changes the data type id to Duration while the stored value remains a Double, so type and
    // storage can be told apart.
    ASSERT_EQ(code(duration.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    const struct {
        const char* name;
        ValueStruct value;
        unsigned int status;
        unsigned int read;
    } cases[] = {
        {"a scalar UInt32", UInt32(9), OpcUa_Good, 9},
        {"an Int32", int32, OpcUa_BadInvalidState, 77},
        {"an array of UInt32", array, OpcUa_BadInvalidState, 77},
        {"a text", Text("nine"), OpcUa_BadInvalidState, 77},
    };
    for (const auto& c : cases) {
        write(number.get(), c.value);
        // 77 is a marker that no case writes. Reading it back after a failure shows that the
        // getter left the output alone; after the scalar UInt32 it must be 9.
        unsigned int out = 77;
        EXPECT_EQ(code(state->getStateNumber_API(&out)), c.status) << c.name;
        EXPECT_EQ(out, c.read) << c.name;
    }
    EXPECT_EQ(code(state->getStateNumber_API(nullptr)), OpcUa_BadInvalidArgument);

    // A subtype's id is not the type: a Duration is no DateTime, a UtcTime is none either.
    KwCmnPointer<QxServerTransitionVariable> transition = bare<QxServerTransitionVariable>("Last");
    KwCmnPointer<QxServerVariable> time = member(transition.get(), "TransitionTime", duration);
    DateTimeStruct out;
    EXPECT_EQ(code(transition->getTransitionTime_API(&out)), OpcUa_BadInvalidState);
    ValueStruct utc;
    utc.setDateTime(DateTimeStruct::utcNow());
    // The storage is now really a DateTime and only the data type id differs, so the refusal below
    // comes from the id and not from the storage.
    ASSERT_EQ(code(utc.setDataTypeOfSameStorage(ValueStruct::DataTypeUtcTime)), OpcUa_Good);
    write(time.get(), utc);
    EXPECT_EQ(code(transition->getTransitionTime_API(&out)), OpcUa_BadInvalidState);
    EXPECT_TRUE(out.isNull());

    // A transition without its number: every accessor of it fails alike.
    KwCmnPointer<QxServerTransition> bareTransition = bare<QxServerTransition>("Start");
    EXPECT_TRUE(bareTransition->getTransitionNumberVar().isNull());
    // Set beforehand so that the check after the failed calls can tell an untouched output from
    // one reset to 0.
    unsigned int value = 1;
    EXPECT_EQ(code(bareTransition->getTransitionNumber_API(&value)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(bareTransition->setTransitionNumber_API(2)), OpcUa_BadInvalidState);
    EXPECT_EQ(value, 1u);
    // Built from its type it has one.
    KwCmnPointer<QxServerTransition> typed = build<QxServerTransition>("Stop");
    EXPECT_EQ(code(typed->setTransitionNumber_API(12)), OpcUa_Good);
    EXPECT_EQ(code(typed->getTransitionNumber_API(&value)), OpcUa_Good);
    EXPECT_EQ(value, 12u);
}

// A state variable without its Number property. reset_API works through Id, Number, Name and
// EffectiveDisplayName in that order, so it clears the Id, fails at Number and does not reach the
// other two.
TEST_F(StateMachines, ResetStopsAtTheFirstMissingProperty) {
    KwCmnPointer<QxServerStateVariable> state = bare<QxServerStateVariable>("CurrentState");
    ValueStruct name;
    name.setQualifiedName(QualifiedNameStruct("Running", 1));
    KwCmnPointer<QxServerVariable> id = member(state.get(), "Id", UInt32(4));
    KwCmnPointer<QxServerVariable> nameVar = member(state.get(), "Name", name);
    KwCmnPointer<QxServerVariable> display = member(state.get(), "EffectiveDisplayName", Text("Running"));
    write(state.get(), Text("Running"));
    watch(state.get(), "State");
    watch(id.get(), "Id");
    watch(nameVar.get(), "Name");
    watch(display.get(), "EffectiveDisplayName");

    EXPECT_EQ(code(state->reset_API()), OpcUa_BadInvalidState);
    // The Id stays cleared although the call failed: a reset that stops midway is not rolled back,
    // and callers must expect a partly reset variable.
    EXPECT_EQ(m_log, std::vector<std::string>({"Id=empty"}));
    EXPECT_EQ(Describe(valueOf(nameVar.get()).m_value), "'Running'");
    EXPECT_EQ(Describe(valueOf(display.get()).m_value), "'Running'");
    EXPECT_EQ(Describe(valueOf(state.get()).m_value), "'Running'");
}

// A switch copies TrueState or FalseState into the variable's own value and then writes the Id.
// Activity is a separate matter, kept in the status of the Id alone.
TEST_F(StateMachines, TwoStateVariableWritesTheTextBeforeTheId) {
    KwCmnPointer<QxServerTwoStateVariable> enabled = build<QxServerTwoStateVariable>("EnabledState");
    // Made in its false state by a switch (both written, so both stamped); the texts are the type's empty ones.
    bool state = true;
    EXPECT_EQ(code(enabled->getId_API(&state)), OpcUa_Good);
    EXPECT_FALSE(state);
    EXPECT_FALSE(valueOf(enabled->getIdVar().get()).m_sourceTimestamp.isNull());
    EXPECT_EQ(Describe(valueOf(enabled.get()).m_value), "''");
    EXPECT_FALSE(valueOf(enabled.get()).m_sourceTimestamp.isNull());
    const LocalizedTextStruct on(std::string("On"), std::string("en"));
    const LocalizedTextStruct off(std::string("Off"), std::string("en"));
    // Setting the texts does not by itself change what the variable shows; they are taken over at
    // the next switch.
    ASSERT_EQ(code(enabled->setTrueState_API(&on)), OpcUa_Good);
    ASSERT_EQ(code(enabled->setFalseState_API(&off)), OpcUa_Good);
    const DateTimeStruct transition = DateTimeStruct::utcNow();
    // Both times are set by hand so that the end of the test can tell whether a switch, a change
    // of activity or the reset touched them.
    ASSERT_EQ(code(enabled->setTransitionTime_API(&transition)), OpcUa_Good);
    ASSERT_EQ(code(enabled->setEffectiveTransitionTime_API(&transition)), OpcUa_Good);
    watch(enabled.get(), "State");
    watch(enabled->getIdVar().get(), "Id");
    watch(enabled->getTransitionTimeVar().get(), "TransitionTime");
    watch(enabled->getEffectiveTransitionTimeVar().get(), "EffectiveTransitionTime");

    // Each switch writes both, even into the state that holds already.
    EXPECT_EQ(code(enabled->enable()), OpcUa_Good);
    EXPECT_EQ(code(enabled->setCurrentState_API(true)), OpcUa_Good);
    EXPECT_EQ(code(enabled->disable()), OpcUa_Good);
    // Three switches give six entries. The second one repeats On and true, which shows that an
    // unchanged state is written again and not skipped.
    EXPECT_EQ(m_log, std::vector<std::string>({"State='On'", "Id=true", "State='On'", "Id=true", "State='Off'",
                                               "Id=false"}));
    LocalizedTextStruct shown;
    ASSERT_EQ(code(enabled->getTrueState_API(&shown)), OpcUa_Good);
    EXPECT_EQ(TextOf(shown), "On");

    // Not active: only the status of the Id changes; any write of the Id makes it active again.
    m_log.clear();
    // Taken after disable, so the Id is false with its timestamps; activation must restore exactly
    // this data value.
    const DataValueStruct idBefore = valueOf(enabled->getIdVar().get());
    EXPECT_TRUE(enabled->isActive_API());
    EXPECT_EQ(code(enabled->deactivate_API()), OpcUa_Good);
    EXPECT_FALSE(enabled->isActive_API());
    DataValueStruct expected = idBefore;
    expected.m_statusCode = QxStatus(OpcUa_BadStateNotActive);
    EXPECT_TRUE(valueOf(enabled->getIdVar().get()) == expected);
    EXPECT_EQ(code(enabled->activate_API()), OpcUa_Good);
    EXPECT_TRUE(enabled->isActive_API());
    EXPECT_TRUE(valueOf(enabled->getIdVar().get()) == idBefore);
    EXPECT_EQ(code(enabled->deactivate_API()), OpcUa_Good);
    EXPECT_EQ(code(enabled->setId_API(false)), OpcUa_Good);
    EXPECT_TRUE(enabled->isActive_API());
    // One entry for each of the four calls: deactivate, activate, deactivate, setId. The last two
    // show that an ordinary write of false replaces the status, and no State entry appears because
    // the text is not involved.
    EXPECT_EQ(m_log, std::vector<std::string>({"Id=false (not active)", "Id=false", "Id=false (not active)",
                                               "Id=false"}));

    // The inherited reset empties the Id, which then reads as no Boolean until the next switch.
    EXPECT_EQ(code(enabled->reset_API()), OpcUa_Good);
    // An Id without a value is not a scalar Boolean, so the getter reports BadInvalidState and
    // does not take empty for false.
    EXPECT_EQ(code(enabled->getId_API(&state)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(enabled->enable()), OpcUa_Good);
    EXPECT_EQ(code(enabled->getId_API(&state)), OpcUa_Good);
    EXPECT_TRUE(state);
    // The transition times were written by nothing of this.
    for (const std::string& entry : m_log) EXPECT_EQ(entry.find("TransitionTime"), std::string::npos) << entry;
    DateTimeStruct read;
    EXPECT_EQ(code(enabled->getEffectiveTransitionTime_API(&read)), OpcUa_Good);
    EXPECT_TRUE(read == transition);
}

// Removes members one after another and then makes the text write fail, to show which part of a
// switch still takes place. A missing text is tolerated, while a missing Id or a failed text write
// is an error.
TEST_F(StateMachines, TwoStateVariableWithMissingOrFailingMembers) {
    // Without TrueState only the Id switches; the value stays.
    KwCmnPointer<QxServerTwoStateVariable> acked = build<QxServerTwoStateVariable>("AckedState");
    const LocalizedTextStruct no(std::string("Unacknowledged"), std::string("en"));
    ASSERT_EQ(code(acked->setFalseState_API(&no)), OpcUa_Good);
    // build made the switch to false while FalseState was still empty. Switching again brings
    // 'Unacknowledged' into the value, so the later check has a text that could have been lost.
    ASSERT_EQ(code(acked->disable()), OpcUa_Good);
    ASSERT_EQ(code(acked->getTrueStateVar()->remove_API(false)), OpcUa_Good);
    EXPECT_TRUE(acked->getTrueStateVar().isNull());
    watch(acked.get(), "State");
    watch(acked->getIdVar().get(), "Id");
    EXPECT_EQ(code(acked->enable()), OpcUa_Good);
    EXPECT_EQ(m_log, std::vector<std::string>({"Id=true"}));
    // The state is now true while the shown text still belongs to false: without TrueState there
    // is nothing to copy, and the old text is not cleared.
    EXPECT_EQ(Describe(valueOf(acked.get()).m_value), "'Unacknowledged'");
    LocalizedTextStruct text;
    EXPECT_EQ(code(acked->getTrueState_API(&text)), OpcUa_BadInvalidState);

    // An Id that is an array of Boolean is no state.
    ValueStruct flags;
    const bool both[] = {true, false};
    flags.setBooleanArray(both, 2);
    write(acked->getIdVar().get(), flags);
    bool state = false;
    EXPECT_EQ(code(acked->getId_API(&state)), OpcUa_BadInvalidState);

    // Without Id: not active, and neither switch of activity works.
    ASSERT_EQ(code(acked->getIdVar()->remove_API(false)), OpcUa_Good);
    EXPECT_FALSE(acked->isActive_API());
    EXPECT_EQ(code(acked->activate_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(code(acked->deactivate_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(code(acked->setId_API(true)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(acked->disable()), OpcUa_BadInvalidState);

    // A text write that fails leaves the Id as it was.
    KwCmnPointer<FailingTwoState> failing = build<FailingTwoState>("ConfirmedState");
    const LocalizedTextStruct yes(std::string("Confirmed"), std::string("en"));
    ASSERT_EQ(code(failing->setTrueState_API(&yes)), OpcUa_Good);
    // Drops the entries recorded for acked, so that the empty log checked below speaks for the
    // failing variable alone.
    m_log.clear();
    watch(failing->getIdVar().get(), "Failing.Id");
    // Armed after TrueState has its text. enable then has something to write into the variable's
    // own value, which is the write that fails.
    failing->m_fail = true;
    EXPECT_EQ(code(failing->enable()), OpcUa_BadOutOfMemory);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(code(failing->getId_API(&state)), OpcUa_Good);
    // Still false from building the node. The text is written first and its error ends the switch,
    // so value and Id do not drift apart.
    EXPECT_FALSE(state);
}

// Covers the one property of a condition variable: reading, writing and the recorded change, then
// the errors for a null argument and for a removed property.
TEST_F(StateMachines, ConditionVariableKeepsItsSourceTimestamp) {
    KwCmnPointer<QxServerConditionVariable> quality = build<QxServerConditionVariable>("Quality");
    KwCmnPointer<QxServerVariable> stamp = quality->getSourceTimestampVar();
    ASSERT_FALSE(stamp.isNull());
    // As with the state machine's _API getter, the raw pointer comes with a reference that has to
    // be released here.
    QxServerVariable* handed = quality->getSourceTimestampVar_API();
    EXPECT_EQ(handed, stamp.get());
    if (handed != nullptr) handed->release();
    watch(stamp.get(), "SourceTimestamp");
    const DateTimeStruct when = DateTimeStruct::utcNow();
    EXPECT_EQ(code(quality->setSourceTimestamp_API(&when)), OpcUa_Good);
    DateTimeStruct read;
    EXPECT_EQ(code(quality->getSourceTimestamp_API(&read)), OpcUa_Good);
    EXPECT_TRUE(read == when);
    // Written with status Good and both timestamps now.
    const DataValueStruct written = valueOf(stamp.get());
    EXPECT_EQ(code(written.m_statusCode), OpcUa_Good);
    EXPECT_FALSE(written.m_sourceTimestamp.isNull());
    // The two timestamps are equal because a single reading of the clock serves for both. They say
    // when the property was written, while the time stored as its value is the caller's.
    EXPECT_TRUE(written.m_sourceTimestamp == written.m_serverTimestamp);
    EXPECT_EQ(m_log, std::vector<std::string>({"SourceTimestamp=time"}));
    // The property still exists at this point, so BadInvalidArgument can come from nothing but the
    // null pointer. Once it is removed, a valid time gives BadInvalidState instead.
    EXPECT_EQ(code(quality->setSourceTimestamp_API(nullptr)), OpcUa_BadInvalidArgument);

    ASSERT_EQ(code(stamp->remove_API(false)), OpcUa_Good);
    EXPECT_EQ(code(quality->getSourceTimestamp_API(&read)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(quality->setSourceTimestamp_API(&when)), OpcUa_BadInvalidState);
}

}  // namespace statemachine_test
