#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/application.h"
#include "api/server/addressspaceroot.h"
#include "api/server/method.h"
#include "api/server/nodeclasses.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/server/variable.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserversession.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"
#include "tests/api/pellux_fixture.h"

namespace modeldesigner_test {

using Velquin::DataValue;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Value;
using Velquin::ValueHelper;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// What a call of a model designer method answered.
struct Answer {
    unsigned int call = 0;
    std::vector<unsigned int> argumentResults;
    int status = -1;
    std::vector<std::string> results;
    unsigned int index = 0;  // AddNamespace's third output
};

class ModelDesigner : public LoadedServer::Fixture {
protected:
    ModelDesigner() : LoadedServer::Fixture("urn:ostrik:test:modeldesigner") {}
    void SetUp() override {
        LoadedServer::Fixture::SetUp();
        if (HasFatalFailure()) return;
        m_root = AddressSpaceRoot::instance();
        ASSERT_EQ(Code(m_root->getOstrikNamespaceIndex(&m_ns)), 0u);
    }
    void TearDown() override {
        if (m_root.get() != nullptr) {
            m_root->setModelDesignerUsers({});
            (void)m_root->disableModeling();
        }
        m_root = nullptr;
        LoadedServer::Fixture::TearDown();
    }
    ObjectPointer<BaseNode> objects() {
        const NodeId id(0, 85);
        return m_root->getNode(&id);
    }
    std::string lastAction() {
        const NodeId id(m_ns, "ModelDesignerLastAction");
        ObjectPointer<Variable> variable = m_root->getVariable(&id);
        if (variable.get() == nullptr) return "<no LastAction>";
        const Velquin::IDataValue* value = variable->getDataValue();
        return value != nullptr ? value->getValue()->getString() : "<no value>";
    }
    // A session named "designer" with a user name token of user (none: anonymous).
    KwCmnPointer<QxServerSession> session(const char* user) {
        KwCmnPointer<QxServerSession> s(new QxServerSession());
        s->setName("designer");
        if (user != nullptr) {
            UserNameIdentityTokenStruct token;
            EXPECT_EQ(Code(token.setUserName(user)), 0u);
            UserIdentityTokenStruct identity;
            EXPECT_EQ(Code(identity.setUserNameIdentityToken(token)), 0u);
            s->setUserIdentityToken(identity);
        }
        return s;
    }
    // Calls the method name on the root with inputs as the session (null: none) would.
    Answer call(const std::string& name, std::vector<ValueStruct> records, QxServerSession* caller) {
        Answer answer;
        const NodeId methodId(m_ns, name);
        ObjectPointer<Method> method = m_root->getMethod(&methodId);
        EXPECT_NE(method.get(), nullptr) << name;
        if (method.get() == nullptr) return answer;
        KwCmnPointer<QxServerMethodCallTransaction> core(
            new QxServerMethodCallTransaction(caller, nullptr, nullptr, 1, nullptr, 0, 0));
        CallMethodRequestStruct request;
        request.m_noOfInputArguments = static_cast<unsigned int>(records.size());
        request.m_inputArguments = records.empty() ? nullptr : records.data();
        KwCmnPointer<QxServerMethodCallRequest> coreRequest(new QxServerMethodCallRequest(core.get(), request));
        request.m_noOfInputArguments = 0;  // the records are the test's own
        request.m_inputArguments = nullptr;
        KwCmnPointer<QxServerMethodCallRequest> spare(new QxServerMethodCallRequest(core.get(), request));
        core->addRequest(coreRequest.get());
        core->addRequest(spare.get());  // keeps the transaction open after the first request
        {
            Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(core.get()), false));
            ObjectPointer<MethodCallTransaction> transaction(dynamic_cast<MethodCallTransaction*>(twin));
            if (twin != nullptr) twin->release();
            Velquin::Base* requestTwin =
                static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(coreRequest.get()), false));
            ObjectPointer<MethodCallRequest> wrapped(dynamic_cast<MethodCallRequest*>(requestTwin));
            if (requestTwin != nullptr) requestTwin->release();
            EXPECT_NE(wrapped.get(), nullptr);
            if (wrapped.get() != nullptr) {
                EXPECT_EQ(Code(method->handleExecuteRequest(transaction.get(), wrapped.get())), 0u);
            }
        }
        answer.call = Code(coreRequest->getStatusCode_API());
        for (unsigned int i = 0; i < coreRequest->getInputArgumentResultCount(); ++i)
            answer.argumentResults.push_back(Code(coreRequest->getInputArgumentResults()[i]));
        if (coreRequest->getOutputArgumentCount() >= 2) {
            answer.status = ValueHelper::getInt32(coreRequest->getOutputArguments()[0]);
            for (const Velquin::LocalizedText& text :
                 ValueHelper::getLocalizedTextArray(coreRequest->getOutputArguments()[1])) {
                EXPECT_EQ(text.getLocale(), "en");
                answer.results.push_back(text.getText());
            }
        }
        if (coreRequest->getOutputArgumentCount() >= 3)
            answer.index = ValueHelper::getUInt16(coreRequest->getOutputArguments()[2]);
        core->complete_API(QxStatus(OpcUa_BadShutdown));
        return answer;
    }
    unsigned short namespaceCount() {
        ObjectPointer<Velquin::StringTable> table = m_root->getNamespaces();
        return table.get() != nullptr ? static_cast<unsigned short>(table->getSize()) : 0;
    }
    ObjectPointer<AddressSpaceRoot> m_root;
    unsigned short m_ns = 0;
};

ValueStruct Text(const std::string& text) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setString(&value, text)), 0u);
    return value;
}
ValueStruct Int(int number) {
    ValueStruct value;
    EXPECT_EQ(Code(ValueHelper::setInt32(&value, number)), 0u);
    return value;
}

TEST_F(ModelDesigner, EnablingMakesTheRootOnceAndDisablingRemovesIt) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    const NodeId rootId(m_ns, "ModelDesignerRoot");
    ObjectPointer<Object> root = m_root->getObject(&rootId);
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(root->getDisplayName()->getText(), "Model Designer Root");
    unsigned int count = 0;
    const Velquin::Server::ModelDesigner::MethodRow* rows = Velquin::Server::ModelDesigner::methodRows(&count);
    ASSERT_EQ(count, 17u);
    for (unsigned int i = 0; i < count; ++i) {
        const NodeId id(m_ns, rows[i].name);
        EXPECT_NE(m_root->getMethod(&id).get(), nullptr) << rows[i].name;
    }
    EXPECT_EQ(lastAction(), "Session: null, Action: enableModelDesigner, Message: Model Designer initialized");
    const NodeId typeId(m_ns, "enumModelDesignerStatusType");
    EXPECT_NE(m_root->getDataType(&typeId).get(), nullptr) << "EnumModelDesignerStatusState";

    EXPECT_EQ(m_root->enableModeling(objects(), 0), 5u);
    EXPECT_EQ(lastAction(), "Session: null, Action: enableModelDesigner, Message: Model Designer already initialized");
    EXPECT_EQ(m_root->disableModeling(), 0u);
    EXPECT_EQ(m_root->getObject(&rootId).get(), nullptr);
    EXPECT_EQ(m_root->disableModeling(), 5u);
    // Again after disabling: the enumeration stayed and is named again.
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    EXPECT_NE(m_root->getObject(&rootId).get(), nullptr);
}

TEST_F(ModelDesigner, EnablingBelowNoNodeMakesNothing) {
    EXPECT_EQ(m_root->enableModeling(ObjectPointer<BaseNode>(), 0), 3u);
    ObjectPointer<Object> stray = Object::create();  // never inserted
    EXPECT_EQ(m_root->enableModeling(ObjectPointer<BaseNode>(stray.get()), 0), 3u);
    const NodeId rootId(m_ns, "ModelDesignerRoot");
    EXPECT_EQ(m_root->getObject(&rootId).get(), nullptr);
    EXPECT_EQ(m_root->disableModeling(), 5u);
}

TEST_F(ModelDesigner, LastActionLines) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    ObjectPointer<Velquin::Server::ModelDesigner::ModelDesignerRoot> root =
        Velquin::Server::ModelDesigner::modelDesignerRootInstance();
    ASSERT_NE(root.get(), nullptr);
    KwCmnPointer<QxServerSession> anonymous = session(nullptr), named = session("u1");
    ObjectPointer<Session> anonymousTwin(dynamic_cast<Session*>(
        static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(anonymous.get()), false))));
    if (anonymousTwin.get() != nullptr) anonymousTwin->release();
    ObjectPointer<Session> namedTwin(dynamic_cast<Session*>(
        static_cast<Velquin::Base*>(QxGetApiHandle(static_cast<ApiObject*>(named.get()), false))));
    if (namedTwin.get() != nullptr) namedTwin->release();
    ASSERT_NE(anonymousTwin.get(), nullptr);
    const struct {
        const Session* session;
        NodeId method;
        const char* line;
    } cases[] = {
        {nullptr, NodeId(), "Session: null, Action: enableModelDesigner, Message: m"},
        {nullptr, NodeId(m_ns, "AddNamespace"), "Session: null, Action: AddNamespace, Message: m"},
        {nullptr, NodeId(m_ns, "NoSuchMethod"), "Session: null, Action: null, Message: m"},
        {nullptr, NodeId(m_ns, "ModelDesignerRoot"), "Session: null, Action: null, Message: m"},
        {anonymousTwin.get(), NodeId(), "Session: designer, Action: enableModelDesigner, Message: m"},
        {namedTwin.get(), NodeId(), "Session: designer, user: u1, Action: enableModelDesigner, Message: m"},
    };
    for (const auto& c : cases) {
        root->setModelDesignerLastAction(c.session, c.method, "m");
        EXPECT_EQ(lastAction(), c.line);
    }
}

// Nobody is granted by default; anonymous sessions never; a grant still passes the application's decision.
TEST_F(ModelDesigner, MethodsAreDeniedByDefault) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    KwCmnPointer<QxServerSession> anonymous = session(nullptr), u1 = session("u1"), u2 = session("u2");
    const std::string denied = "The method call was denied by the application.";
    struct Case {
        const char* name;
        std::vector<std::string> users;
        QxServerSession* caller;
        int status;
    };
    const Case cases[] = {
        {"no session, no users", {}, nullptr, 27},
        {"anonymous, no users", {}, anonymous.get(), 27},
        {"u1, no users", {}, u1.get(), 27},
        {"anonymous with an empty user granted", {""}, anonymous.get(), 27},
        {"u2 not granted", {"u1"}, u2.get(), 27},
        {"u1 granted", {"u1"}, u1.get(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_root->setModelDesignerUsers(c.users);
        const unsigned short before = namespaceCount();
        const Answer a = call("AddNamespace", {Text(std::string("urn:md:") + c.name)}, c.caller);
        EXPECT_EQ(a.call, 0u);
        EXPECT_EQ(a.status, c.status);
        if (c.status == 27) {
            EXPECT_EQ(a.results, std::vector<std::string>{denied});
            EXPECT_EQ(namespaceCount(), before) << "nothing added";
            EXPECT_EQ(a.index, 0u);
        } else {
            EXPECT_EQ(namespaceCount(), before + 1);
        }
    }
}

TEST_F(ModelDesigner, AddNamespace) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    m_root->setModelDesignerUsers({"u1"});
    KwCmnPointer<QxServerSession> u1 = session("u1");
    const unsigned short next = namespaceCount();
    const unsigned int good = 0, typeMismatch = OpcUa_BadTypeMismatch, invalid = OpcUa_BadInvalidArgument;
    const std::string expected = "Everything is as expected.", argumentsInvalid = "One or more arguments are invalid.";
    struct Case {
        const char* name;
        std::vector<ValueStruct> inputs;
        unsigned int call;
        std::vector<unsigned int> argumentResults;
        int status;
        std::vector<std::string> results;
        unsigned int index;
        std::string lastAction;
    };
    const std::string who = "Session: designer, user: u1, Action: AddNamespace, Message: ";
    const Case cases[] = {
        {"a new URI", {Text("urn:md:new")}, good, {good}, 0, {expected}, next,
         who + "Namespace urn:md:new added at index " + std::to_string(next)},
        {"the same URI", {Text("urn:md:new")}, good, {good}, 0, {expected}, next,
         who + "Namespace urn:md:new added at index " + std::to_string(next)},
        {"namespace 0", {Text("http://opcfoundation.org/UA/")}, good, {good}, 0, {expected}, 0,
         who + "Namespace http://opcfoundation.org/UA/ added at index 0"},
        {"the library's", {Text("urn:ostrik:ua:library")}, good, {good}, 0, {expected}, m_ns,
         who + "Namespace urn:ostrik:ua:library added at index " + std::to_string(m_ns)},
        {"an empty URI", {Text("")}, good, {good}, 38, {argumentsInvalid}, 65535, who + "Error: Failed to add namespace "},
        {"too long a URI", {Text("urn:" + std::string(5000, 'x'))}, good, {good}, 38, {argumentsInvalid}, 65535,
         who + "Error: Failed to add namespace "},
        {"an Int32", {Int(7)}, invalid, {typeMismatch}, 3, {argumentsInvalid}, 0, who + "Error: Failed to add namespace "},
        {"two Strings", {Text("urn:md:two"), Text("urn:md:three")}, invalid, {good, invalid}, 3, {argumentsInvalid}, 0,
         who + "Error: Failed to add namespace urn:md:two"},
        {"no argument", {}, static_cast<unsigned int>(OpcUa_BadArgumentsMissing), {}, 0, {}, 0,
         who + "Error: Failed to add namespace "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = call("AddNamespace", c.inputs, u1.get());
        EXPECT_EQ(a.call, c.call);
        EXPECT_EQ(a.argumentResults, c.argumentResults);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.results, c.results);
        EXPECT_EQ(a.index, c.index);
        EXPECT_EQ(lastAction(), c.lastAction);
    }
    EXPECT_EQ(namespaceCount(), next + 1) << "only urn:md:new was added";
}

TEST_F(ModelDesigner, NotLandedMethodsAnswerTen) {
    ASSERT_EQ(m_root->enableModeling(objects(), 0), 0u);
    m_root->setModelDesignerUsers({"u1"});
    KwCmnPointer<QxServerSession> u1 = session("u1");
    const Answer a = call("RemoveNode", {}, u1.get());
    EXPECT_EQ(a.call, 0u);
    EXPECT_EQ(a.status, 10);
    EXPECT_EQ(a.results, std::vector<std::string>{"Requested operation is not implemented."});
    EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: RemoveNode, Message: Error: RemoveNode is not implemented");
    const Answer anonymous = call("RemoveNode", {}, nullptr);
    EXPECT_EQ(anonymous.status, 27);
}

}  // namespace modeldesigner_test
