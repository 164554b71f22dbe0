/* node-opcua's client (velquin_sessions_peer.js) against a server whose
 * application loads the library with its own Creator and registers the
 * object interface's server table: the endpoint and session callbacks reach
 * the application's derived Endpoint and Session. The application refuses
 * the first CreateSession (node-opcua sees its status, the endpoint never
 * holds that session), sees RegisterNodes and UnregisterNodes with the ids
 * in the client's order, a Cancel with its request handle and audit entry
 * id, and decides on the deletion of the closed session. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/serverupcalls.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"
#include "utils/test_session_application.h"

namespace velquin_sessions_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

// What the application's objects saw, from the threads of the server.
struct Seen {
    std::mutex mutex;
    int creates = 0;
    std::vector<size_t> sessionsOnEndpointAtCreate;
    std::vector<std::string> registered;
    std::vector<std::string> unregistered;
    std::vector<std::string> cancelled;
    std::vector<std::string> deleted;
};
Seen g_seen;

std::string Ids(const std::vector<Velquin::NodeId>& ids) {
    std::string text;
    for (const Velquin::NodeId& id : ids) text += (text.empty() ? "" : ",") + id.toString();
    return text;
}

class ApplicationSession : public Velquin::Server::Session {
public:
    explicit ApplicationSession(void* handle) : Velquin::Server::Session(handle) {}
    tagEnumStatusCode onRegisterNodes(const std::vector<Velquin::NodeId>& ids) override {
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        g_seen.registered.push_back(Ids(ids));
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
    tagEnumStatusCode onUnregisterNodes(const std::vector<Velquin::NodeId>& ids) override {
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        g_seen.unregistered.push_back(Ids(ids));
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
    void onTransactionCancelled(tagEnumStatusCode status, unsigned int requestHandle, std::string audit) override {
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        g_seen.cancelled.push_back(std::to_string(static_cast<unsigned int>(status)) + "|" +
                                   std::to_string(requestHandle) + "|" + audit);
    }
};

const unsigned int cRefusal = OpcUa_BadTooManySessions;

class ApplicationEndpoint : public Velquin::Server::Endpoint {
public:
    explicit ApplicationEndpoint(void* handle) : Velquin::Server::Endpoint(handle) {}
    // The first session is refused.
    tagEnumStatusCode onCreateSession(Velquin::Server::Session* session) override {
        QxServerEndpoint* core = static_cast<QxServerEndpoint*>(static_cast<ApiObject*>(getCoreHandle()));
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        g_seen.sessionsOnEndpointAtCreate.push_back(core->getSessionCount());
        const bool first = ++g_seen.creates == 1;
        return static_cast<tagEnumStatusCode>(first || session == nullptr ? cRefusal : OpcUa_Good);
    }
    tagEnumStatusCode onDeleteSession(Velquin::Server::Session* session) override {
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        g_seen.deleted.push_back(session != nullptr && session->getCoreHandle() != nullptr ? "session" : "none");
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

class SessionCreator : public Velquin::Creator {
public:
    Velquin::Server::Endpoint* createServerEndpoint(void* handle) override { return new ApplicationEndpoint(handle); }
    Velquin::Server::Session* createServerSession(void* handle) override { return new ApplicationSession(handle); }
};

TEST(VelquinSessionsInterop, NodeOpcuaSessionsReachTheApplicationsEndpointAndSession) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    char pattern[] = "/tmp/ostrik_velquin_sessions_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);

    SessionCreator creator;
    ASSERT_EQ(Velquin::loadPellux(&creator, nullptr, nullptr, nullptr), 0u);
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    FlatServerSetup::Initialize(application, dir, "urn:ostrik:velquin:sessions");
    if (HasFatalFailure()) return;

    /* The object interface's table, with the user check of the test's
     * application and Reads served from the address space. */
    TestSessionApplication::install();
    const QxServerCallbackFunctions test = s_QxServerCallbacks;
    ASSERT_EQ(globals_server_advise(), 0u);
    s_QxServerCallbacks.m_QxSEndpointAuthenticate = test.m_QxSEndpointAuthenticate;
    s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = &FlatServerSetup::ReadFromAddressSpace;
    FoundationStack::setServerResponseSink(nullptr);

    unsigned int status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_sessions_peer.js", url + " " + StackServer::Quoted(dir + "/client") + " 2",
                               ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"firstSession\":\"refused\",\"status\":\"0x80560000\"")) << all;
    EXPECT_TRUE(Has(all, "\"session\":\"created\"")) << all;
    EXPECT_TRUE(Has(all, "\"registered\":[\"ns=0;i=2258\",\"ns=0;i=2256\",\"ns=0;i=85\"]")) << all;
    EXPECT_TRUE(Has(all, "\"unregistered\":true")) << all;
    EXPECT_TRUE(Has(all, "\"cancel\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    {
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        EXPECT_EQ(g_seen.creates, 2);
        // The refused session never reached the endpoint: it was empty when the second one was asked for.
        EXPECT_EQ(g_seen.sessionsOnEndpointAtCreate, (std::vector<size_t>{0, 0}));
        EXPECT_EQ(g_seen.registered, (std::vector<std::string>{"i=2258,i=2256,i=85"}));
        EXPECT_EQ(g_seen.unregistered, (std::vector<std::string>{"i=2258,i=2256,i=85"}));
        EXPECT_EQ(g_seen.cancelled, (std::vector<std::string>{"0|4711|cancel-audit-4711"}));
        EXPECT_EQ(g_seen.deleted, (std::vector<std::string>{"session"}));
    }

    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxBRelease(endpoint), 0u);
    TestSessionApplication::uninstall();
    QxBApplicationReleaseHandle(application);
    EXPECT_EQ(Velquin::unloadPellux(), 0u);
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace

}  // namespace velquin_sessions_interop_test
