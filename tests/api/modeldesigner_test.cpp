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
#include "tests/api/modeldesigner_fixture.h"

namespace modeldesigner_test {

using Velquin::DataValue;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Value;
using Velquin::ValueHelper;
using namespace Velquin::Server;

using ModelDesignerFixture::Answer;
using ModelDesignerFixture::Code;
using ModelDesignerFixture::Int;
using ModelDesignerFixture::Text;

class ModelDesigner : public ModelDesignerFixture::Fixture {};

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
    const Answer a = call("MoveNode", {}, u1.get());
    EXPECT_EQ(a.call, 0u);
    EXPECT_EQ(a.status, 10);
    EXPECT_EQ(a.results, std::vector<std::string>{"Requested operation is not implemented."});
    EXPECT_EQ(lastAction(), "Session: designer, user: u1, Action: MoveNode, Message: Error: MoveNode is not implemented");
    const Answer anonymous = call("MoveNode", {}, nullptr);
    EXPECT_EQ(anonymous.status, 27);
}

}  // namespace modeldesigner_test
