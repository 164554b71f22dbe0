/* A test fixture for the model designer: a loaded server whose address
 * space root answers the model designer's decision from s_decision, calls
 * of a method as a session would make them, sessions with and without a
 * user, and the LastAction line. */
#ifndef TESTS_API_MODELDESIGNER_FIXTURE_H_
#define TESTS_API_MODELDESIGNER_FIXTURE_H_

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
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/localizedtext.h"
#include "api/values/stringtable.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserversession.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace ModelDesignerFixture {

inline unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// What a call of a model designer method answered.
struct Answer {
    unsigned int call = 0;
    std::vector<unsigned int> argumentResults;
    int status = -1;
    std::vector<std::string> results;
    unsigned int index = 0;  // AddNamespace's third output
};

// A root whose model designer decision is s_decision (0 allows every call).
class DecisionRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit DecisionRoot(void* handle) : AddressSpaceRoot(handle) {}
    unsigned int onModelDesignerMethod(const Velquin::INodeId*, const std::vector<Velquin::Value>&) override {
        ++s_asked;
        return s_decision;
    }
    static inline unsigned int s_decision = 0;
    static inline unsigned int s_asked = 0;
};

class DecisionCreator : public Velquin::Creator {
public:
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override {
        return new DecisionRoot(handle);
    }
};

class Fixture : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        DecisionRoot::s_decision = 0;
        DecisionRoot::s_asked = 0;
        load(&m_creator);
        m_app = Velquin::Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
        m_app->getDescription()->setApplicationType(static_cast<tagEnumApplicationType>(0));
        m_app->getDescription()->setApplicationUri("urn:ostrik:test:modeldesigner");
        ASSERT_EQ(static_cast<unsigned int>(m_app->initialize()), 0u);
        m_root = Velquin::Server::AddressSpaceRoot::instance();
        ASSERT_NE(dynamic_cast<DecisionRoot*>(m_root.get()), nullptr);
        ASSERT_EQ(Code(m_root->getOstrikNamespaceIndex(&m_ns)), 0u);
    }
    void TearDown() override {
        if (m_root.get() != nullptr) {
            m_root->setModelDesignerUsers({});
            (void)m_root->disableModeling();
        }
        m_root = nullptr;
        DecisionRoot::s_decision = 0;
        if (m_app.get() != nullptr) m_app->uninitialize();
        m_app = nullptr;
        unload();
    }
    Velquin::ObjectPointer<Velquin::Server::BaseNode> objects() { return node(Velquin::NodeId(0, 85)); }
    Velquin::ObjectPointer<Velquin::Server::BaseNode> node(const Velquin::NodeId& id) { return m_root->getNode(&id); }
    std::string lastAction() {
        const Velquin::NodeId id(m_ns, "ModelDesignerLastAction");
        Velquin::ObjectPointer<Velquin::Server::Variable> variable = m_root->getVariable(&id);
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
        using Velquin::ObjectPointer;
        using namespace Velquin::Server;
        Answer answer;
        const Velquin::NodeId methodId(m_ns, name);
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
            ObjectPointer<MethodCallTransaction> transaction =
                PelluxFixture::TwinOf<MethodCallTransaction>(static_cast<ApiObject*>(core.get()));
            ObjectPointer<MethodCallRequest> wrapped =
                PelluxFixture::TwinOf<MethodCallRequest>(static_cast<ApiObject*>(coreRequest.get()));
            EXPECT_NE(wrapped.get(), nullptr);
            if (wrapped.get() != nullptr) {
                EXPECT_EQ(Code(method->handleExecuteRequest(transaction.get(), wrapped.get())), 0u);
            }
        }
        answer.call = Code(coreRequest->getStatusCode_API());
        for (unsigned int i = 0; i < coreRequest->getInputArgumentResultCount(); ++i)
            answer.argumentResults.push_back(Code(coreRequest->getInputArgumentResults()[i]));
        if (coreRequest->getOutputArgumentCount() >= 2) {
            answer.status = Velquin::ValueHelper::getInt32(coreRequest->getOutputArguments()[0]);
            for (const Velquin::LocalizedText& text :
                 Velquin::ValueHelper::getLocalizedTextArray(coreRequest->getOutputArguments()[1])) {
                EXPECT_EQ(text.getLocale(), "en");
                answer.results.push_back(text.getText());
            }
        }
        if (coreRequest->getOutputArgumentCount() >= 3)
            answer.index = Velquin::ValueHelper::getUInt16(coreRequest->getOutputArguments()[2]);
        core->complete_API(QxStatus(OpcUa_BadShutdown));
        return answer;
    }
    unsigned short namespaceCount() {
        Velquin::ObjectPointer<Velquin::StringTable> table = m_root->getNamespaces();
        return table.get() != nullptr ? static_cast<unsigned short>(table->getSize()) : 0;
    }

    DecisionCreator m_creator;
    Velquin::ObjectPointer<Velquin::Application> m_app;
    Velquin::ObjectPointer<Velquin::Server::AddressSpaceRoot> m_root;
    unsigned short m_ns = 0;
};

inline ValueStruct Text(const std::string& text) {
    ValueStruct value;
    EXPECT_EQ(Code(Velquin::ValueHelper::setString(&value, text)), 0u);
    return value;
}
inline ValueStruct Int(int number) {
    ValueStruct value;
    EXPECT_EQ(Code(Velquin::ValueHelper::setInt32(&value, number)), 0u);
    return value;
}
inline ValueStruct Id(const Velquin::NodeId& id) {
    ValueStruct value;
    EXPECT_EQ(Code(Velquin::ValueHelper::setNodeId(&value, &id)), 0u);
    return value;
}

}  // namespace ModelDesignerFixture

#endif
