// Method nodes over a loaded server: the argument properties, the access key, and the default Call handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/application.h"
#include "api/creator.h"
#include "api/server/addressspaceroot.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/statics.h"
#include "api/values/applicationdescription.h"
#include "api/values/argument.h"
#include "api/values/datavalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace method_test {

using Velquin::Argument;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

// Turns the status enum into an unsigned number, so that it compares with the OpcUa_ constants and
// its top bit can be tested with a mask.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* What the recording method saw, and how it answers: with complete set it
 * completes its request with the answer as status, else it only answers. */
struct Seen {
    int calls = 0;
    std::string ids;       // the object and method ids the method saw
    // Starts at 99 because the expected count is 0: a 0 read afterwards proves that the method ran
    // and stored it.
    size_t inputs = 99;    // the number of input arguments it saw
    unsigned int answer = OpcUa_Good;
    bool complete = true;
};
// One global record, since the core reaches the method through twins that the test does not hold.
// SetUp and each Call case assign a fresh Seen(), otherwise calls would add up from one case to
// the next.
Seen g;

// Answers a call as g tells it to and writes down what it saw. The default constructor serves
// nodes the test makes itself through method<RecordingMethod>(), the one taking a handle serves
// the twins that MethodCreator makes.
class RecordingMethod : public Method {
public:
    RecordingMethod() : Method() {}
    explicit RecordingMethod(void* handle) : Method(handle) {}
    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction*, MethodCallRequest* request) override {
        ++g.calls;
        // Both ids go into one string, for example "ns=1;i=500 ns=1;i=501", so that one comparison
        // checks them and their order. A missing id becomes "none" instead of a null access.
        g.ids = (request->getObjectId() != nullptr ? request->getObjectId()->toString() : "none") + " " +
                (request->getMethodId() != nullptr ? request->getMethodId()->toString() : "none");
        g.inputs = request->getInputArguments().size();
        // Outputs and input results are stored before the answer is looked at, so a refused call
        // carries them as well and the test can check them in each case that reached the method.
        request->setOutputArguments({Velquin::Value(2.5), Velquin::Value(7u)});
        request->setInputArgumentResults({static_cast<tagEnumStatusCode>(OpcUa_Good)});
        // With complete unset the request stays open and the returned status alone tells the
        // caller what to do: a bad one makes the default handling finish the request, a Good one
        // leaves it to the method.
        if (g.complete) {
            request->setStatusCode(static_cast<tagEnumStatusCode>(g.answer));
            request->complete();
        }
        return static_cast<tagEnumStatusCode>(g.answer);
    }
};

// Every method node the core hands out is a recording one.
class MethodCreator : public Velquin::Creator {
public:
    Method* createServerMethod(void* handle) override { return new RecordingMethod(handle); }
};

// Loads the library with MethodCreator and brings up a server application for each test. The
// static helpers make nodes in namespace 1 from a plain number, so the tests can name nodes by
// number in their tables.
class Methods : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        g = Seen();
        // The creator has to be given at load, before the application exists, so that it is in
        // place when the core asks for the first method twin.
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:methods");
        ASSERT_EQ(Code(m_app->initialize()), 0u);
    }
    void TearDown() override {
        m_app->uninitialize();
        // The reference is dropped before unload(), so that no application pointer outlives the
        // loaded library.
        m_app = nullptr;
        unload();
    }
    // Makes an object of BaseObjectType with the NodeId ns=1;i=number and puts it into the address
    // space. It checks with EXPECT because the ASSERT macros need a function that returns void.
    static ObjectPointer<Object> object(unsigned int number) {
        ObjectPointer<Object> made = Object::create();
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Object" + std::to_string(number), 1))), 0u);
        EXPECT_EQ(Code(made->init(Velquin::Statics::ObjectTypeId_BaseObjectType)), 0u);
        return made;
    }
    // T picks the class of the node, for example RecordingMethod, while the caller gets a Method
    // pointer either way. init() gets null because a Method has no type definition in OPC UA.
    template <class T = Method>
    static ObjectPointer<Method> method(unsigned int number) {
        ObjectPointer<Method> made(new T());
        EXPECT_EQ(Code(made->setNodeId(NodeId(1, number))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Method" + std::to_string(number), 1))), 0u);
        EXPECT_EQ(Code(made->init(nullptr)), 0u);
        return made;
    }
    // Counts the nodes of the whole server, so an orphan shows up even when nothing refers to it.
    static size_t nodeCount() { return QxServerAddressSpaceRoot::instance()->getNodeCount(); }
    // Sets the names alone; data type and rank of both arguments stay as Argument's constructor
    // leaves them.
    static std::vector<Argument> twoDoubles() {
        std::vector<Argument> arguments(2);
        arguments[0].setName("a");
        arguments[1].setName("b");
        return arguments;
    }

    // load() is given its address, so it has to stay alive until unload().
    MethodCreator m_creator;
    ObjectPointer<Velquin::Application> m_app;
};

TEST_F(Methods, ArgumentPropertiesAreMadeOnceWithTheirAttributes) {
    struct Case {
        const char* name;
        bool input;
        size_t count;
    };
    // Two inputs and no outputs: the empty list must still give a property, with the array
    // dimension 0.
    const Case cases[] = {{"InputArguments", true, 2}, {"OutputArguments", false, 0}};
    ObjectPointer<Method> made = method(200);
    unsigned int number = 201;
    // Both properties go to the same method. The ids run on across the cases: 201 and 202 for the
    // inputs, 203 and 204 for the outputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Argument> arguments = twoDoubles();
        arguments.resize(c.count);
        auto set = [&](const NodeId* id) {
            return c.input ? made->setInputArguments(id, arguments) : made->setOutputArguments(id, arguments);
        };
        // A null NodeId is refused before anything is made; the later call with a real id would
        // otherwise meet an existing property and fail.
        EXPECT_EQ(Code(set(nullptr)), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
        const NodeId id(1, number++);
        ASSERT_EQ(Code(set(&id)), 0u);
        ObjectPointer<Variable> property = made->getVariable(std::string(c.name));
        ASSERT_NE(property.get(), nullptr);
        // The standard's own property names lie in namespace 0, although the node's NodeId is in
        // namespace 1.
        EXPECT_EQ(property->getBrowseName()->getNamespaceIndex(), 0u);
        EXPECT_EQ(property->getDisplayName()->getText(), c.name);
        EXPECT_EQ(property->getDisplayName()->getLocale(), "");
        EXPECT_TRUE(property->getNodeId()->compare(&id) == 0);
        EXPECT_TRUE(property->isInstanceOfUaType(Velquin::Statics::VariableTypeId_PropertyType, false));
        // The remaining attributes are read from the core node through the C functions, past the
        // C++ twin.
        void* core = property->getCoreHandle();
        unsigned char level = 0;
        int rank = 0;
        unsigned int dimensionCount = 0;
        unsigned int* dimensions = nullptr;
        QxSVariableGetAccessLevel(core, &level);
        QxSVariableGetValueRank(core, &rank);
        ASSERT_EQ(QxSVariableGetArrayDimensions(core, &dimensionCount, &dimensions), 0u);
        // Level 1 is CurrentRead alone, and rank 1 a one-dimensional array, as the standard wants
        // for argument properties.
        EXPECT_EQ(level, 1u);
        EXPECT_EQ(rank, 1);
        ASSERT_EQ(dimensionCount, 1u);
        EXPECT_EQ(dimensions[0], c.count) << "an empty list gives [0]";
        // The getter hands out an array that the caller has to free with the library's own
        // function.
        QxFreeMemory(dimensions);
        // i=296 is the standard's Argument data type.
        EXPECT_EQ(QxSVariableGetDataTypeHandle(core)->m_identifier.numeric, 296u);

        // A second call refuses and leaves the first property as it was.
        const size_t nodes = nodeCount();
        // A NodeId not used so far, so that the refusal can come only from the property that
        // already exists and not from the id.
        const NodeId again(1, number++);
        EXPECT_EQ(Code(set(&again)), static_cast<unsigned int>(OpcUa_BadInvalidState));
        EXPECT_EQ(nodeCount(), nodes);
        EXPECT_TRUE(made->getVariable(std::string(c.name))->getNodeId()->compare(&id) == 0);
    }
}

/* A NodeId in use fails init; a method without a NodeId fails the
 * reference after init inserted the property. Neither leaves a node behind,
 * and the node that held the NodeId before stays. */
TEST_F(Methods, AFailedArgumentMakerLeavesNoOrphanProperty) {
    ObjectPointer<Object> taken = object(300);
    ObjectPointer<Method> named = method(301);
    size_t nodes = nodeCount();
    // The id of the object made above, which makes the property's init fail.
    const NodeId inUse(1, 300);
    EXPECT_EQ(Code(named->setInputArguments(&inUse, twoDoubles())), static_cast<unsigned int>(OpcUa_BadNodeIdExists));
    EXPECT_EQ(nodeCount(), nodes);
    EXPECT_EQ(named->getVariable(std::string("InputArguments")).get(), nullptr);
    ObjectPointer<BaseNode> still = AddressSpaceRoot::instance()->getNode(&inUse);
    ASSERT_NE(still.get(), nullptr);
    // Compares the core nodes and not just the ids: another node put under the same NodeId would
    // not pass.
    EXPECT_EQ(still->getCoreHandle(), taken->getCoreHandle());

    // Has neither a NodeId nor an init() call, so the property can be inserted but the reference
    // to it cannot be made.
    ObjectPointer<Method> unnamed = Method::create();
    nodes = nodeCount();
    const NodeId fresh(1, 302);
    // The top bit marks a bad status in OPC UA. The check asks for any bad code, without fixing
    // which one.
    EXPECT_TRUE((Code(unnamed->setOutputArguments(&fresh, twoDoubles())) & 0x80000000u) != 0);
    EXPECT_EQ(nodeCount(), nodes);
    EXPECT_EQ(AddressSpaceRoot::instance()->getNode(&fresh).get(), nullptr);
}

TEST_F(Methods, TheAccessKeyKeepsSixteenBitsUnderBothNamesAndExecutableStartsTrue) {
    ObjectPointer<Method> made = method(400);
    EXPECT_TRUE(made->getExecutable());
    EXPECT_EQ(made->getAccessGroupKey(), 0u);
    EXPECT_TRUE(made->getUserExecutable(0));
    EXPECT_EQ(Code(made->setAccessPatternKey(7)), 0u);
    EXPECT_EQ(made->getAccessGroupKey(), 7u);
    // Two things in one step: 0x12345 loses its upper bits and becomes 0x2345, and the value
    // written under one name is read under the other.
    EXPECT_EQ(Code(made->setAccessGroupKey(0x12345)), 0u);
    EXPECT_EQ(made->getAccessPatternKey(), 0x2345u);
    // Back to key 0, under which getUserExecutable(0) was true above, so that Executable alone
    // accounts for the false below.
    EXPECT_EQ(Code(made->setAccessGroupKey(0)), 0u);
    EXPECT_EQ(Code(made->setExecutable(false)), 0u);
    EXPECT_FALSE(made->getExecutable());
    EXPECT_FALSE(made->getUserExecutable(0));
}

/* Executable and UserExecutable are answered from the method's state; a
 * result the server already made bad passes unchanged; other attributes are
 * read as on any node. */
TEST_F(Methods, ReadsOfExecutableAnswerTheFlagAndKeepABadResult) {
    ObjectPointer<Method> made = method(450);
    ASSERT_EQ(Code(made->setExecutable(false)), 0u);
    struct Case {
        unsigned int attribute;
        unsigned int prefilled;  // the result's status before the read
        unsigned int status;     // after it
        int value;               // the Boolean answered; -1: not looked at
    };
    // 21 is Executable, 22 UserExecutable and 13 Value, which a Method does not have. The third
    // row arrives with a bad status, and the handler must not overwrite it with a good answer.
    const Case cases[] = {
        {21, OpcUa_Good, OpcUa_Good, 0},
        {22, OpcUa_Good, OpcUa_Good, 0},  // no session: nobody may execute it
        {21, OpcUa_BadUserAccessDenied, OpcUa_BadUserAccessDenied, -1},
        {13, OpcUa_Good, OpcUa_BadAttributeIdInvalid, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.attribute) + " " + std::to_string(c.prefilled));
        void* core = QxSReadRequest_Internal_Construct(nullptr, true);
        Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, true));
        ObjectPointer<ReadRequest> request(dynamic_cast<ReadRequest*>(twin));
        // Gives back the reference that came with the raw pointer; request keeps the object alive
        // from here on.
        if (twin != nullptr) twin->release();
        ASSERT_NE(request.get(), nullptr);
        Velquin::InnerReadValueId item;
        // A view on the request's own ReadValueId: the attribute id set through it lands in the
        // request itself.
        item.initInner(QxSReadRequestGetValueIdHandle(request->getCoreHandle()));
        item.setAttributeId(static_cast<tagEnumAttributeId>(c.attribute));
        Velquin::DataValue prefilled;
        prefilled.setStatusCode(static_cast<tagEnumStatusCode>(c.prefilled));
        ASSERT_EQ(Code(request->setDataValue(prefilled)), 0u);
        // The handler answers Good even where the read fails. The outcome of the read stands in
        // the request's data value, which is checked next.
        EXPECT_EQ(Code(made->handleReadRequest(nullptr, request.get())), 0u);
        EXPECT_EQ(Code(request->getDataValue()->getStatusCode()), c.status);
        EXPECT_EQ(static_cast<unsigned int>(request->getRequestState()), 3u);
        if (c.value >= 0) {
            // Starts as the opposite of the expected false, so a getter that leaves it untouched
            // is noticed.
            bool answered = true;
            ASSERT_EQ(Code(request->getDataValue()->getValue()->getBoolean(&answered)), 0u);
            EXPECT_EQ(answered, c.value != 0);
        }
    }
}

/* The default handleRequests over a core Call transaction: one request per
 * case, each checked after the transaction's default ran. */
TEST_F(Methods, TheDefaultCallHandlingReachesMethodsAndCompletesEveryRequest) {
    ObjectPointer<Object> target = object(500);
    ObjectPointer<Method> recording = method<RecordingMethod>(501);
    ObjectPointer<Method> plain = method(503);
    ObjectPointer<Object> notAMethod = object(502);
    struct Case {
        const char* name;
        unsigned int object;
        unsigned int method;
        unsigned int arrives;  // the status the server's own checks gave
        unsigned int answer;   // what the method answers
        bool completes;        // whether the method completes its request
        int calls;
        unsigned int result;
    };
    // The first three rows reach the method and differ in its answer and in who completes the
    // request. In the others calls is 0: the server had refused already, or an id does not lead to
    // an object and a method. 599 is an id that no node has.
    const Case cases[] = {
        {"completed by the method", 500, 501, OpcUa_Good, OpcUa_BadUserAccessDenied, true, 1,
         OpcUa_BadUserAccessDenied},
        {"a refusal left open", 500, 501, OpcUa_Good, OpcUa_BadInvalidState, false, 1, OpcUa_BadInvalidState},
        {"Good left open is the method's to complete", 500, 501, OpcUa_Good, OpcUa_Good, false, 1, OpcUa_Good},
        {"refused by the server", 500, 501, OpcUa_BadNodeIdUnknown, OpcUa_Good, true, 0, OpcUa_BadNodeIdUnknown},
        {"the method is an object", 500, 502, OpcUa_Good, OpcUa_Good, true, 0, OpcUa_BadNodeIdInvalid},
        {"the object is gone", 599, 501, OpcUa_Good, OpcUa_Good, true, 0, OpcUa_BadNodeIdInvalid},
        {"the object is a method", 501, 501, OpcUa_Good, OpcUa_Good, true, 0, OpcUa_BadNodeIdInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g = Seen();
        g.answer = c.answer;
        g.complete = c.completes;
        KwCmnPointer<QxServerMethodCallTransaction> core(
            new QxServerMethodCallTransaction(nullptr, nullptr, nullptr, 1, nullptr, 0, 0));
        CallMethodRequestStruct call;
        call.m_objectId.setNumeric_API(1, c.object);
        call.m_methodId.setNumeric_API(1, c.method);
        KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(core.get(), call));
        KwCmnPointer<QxServerMethodCallRequest> spare(new QxServerMethodCallRequest(core.get(), call));
        // Stands for the outcome of the server's own checks, which come before the method is
        // looked for.
        request->setStatusCode_API(static_cast<tagEnumStatusCode>(c.arrives));
        core->addRequest(request.get());
        core->addRequest(spare.get());  // keeps the transaction open after the first request
        // The spare names the same method, so it gets a bad status: the default handling then
        // skips the method for it, and g.calls counts the first request alone.
        spare->setStatusCode_API(static_cast<tagEnumStatusCode>(OpcUa_BadNodeIdUnknown));
        {
            Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(core.get()), false));
            ObjectPointer<MethodCallTransaction> transaction(dynamic_cast<MethodCallTransaction*>(twin));
            if (twin != nullptr) twin->release();
            ASSERT_NE(transaction.get(), nullptr);
            // Good although single requests are refused: each refusal is kept in its own request.
            EXPECT_EQ(Code(transaction->handleRequests()), 0u);
        }
        EXPECT_EQ(g.calls, c.calls);
        if (c.calls == 1) {
            EXPECT_EQ(g.ids, "ns=1;i=" + std::to_string(c.object) + " ns=1;i=" + std::to_string(c.method));
            EXPECT_EQ(g.inputs, 0u);
            // Holds for refused calls too, since the method stores its outputs before it answers.
            ASSERT_EQ(request->getOutputArgumentCount(), 2u);
            EXPECT_EQ(request->getOutputArguments()[0]->getDouble(), 2.5);
            EXPECT_EQ(request->getOutputArguments()[1]->getUInt32(), 7u);
            ASSERT_NE(request->getInputArgumentResults(), nullptr);
            EXPECT_EQ(static_cast<unsigned int>(request->getInputArgumentResults()[0]), 0u);
        }
        EXPECT_EQ(static_cast<unsigned int>(request->getStatusCode_API()), c.result);
        // Only a method that answered Good keeps the right to complete later.
        const bool leftOpen = c.calls == 1 && !c.completes && c.answer == OpcUa_Good;
        EXPECT_EQ(request->getRequestState_API() == RequestState_Completed, !leftOpen);
        // Ends the transaction of this case, so that a request the method left open does not stay
        // behind.
        core->complete_API(QxStatus(OpcUa_BadShutdown));
    }
    (void)recording;
    (void)plain;
    (void)notAMethod;
    (void)target;
}

}  // namespace method_test
