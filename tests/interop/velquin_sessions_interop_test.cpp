/* node-opcua's client (velquin_sessions_peer.js) against a server whose
 * application loads the library with its own Creator and registers the
 * object interface's server table: the endpoint and session callbacks reach
 * the application's derived Endpoint and Session. The application refuses
 * the first CreateSession (node-opcua sees its status, the endpoint never
 * holds that session), sees RegisterNodes and UnregisterNodes with the ids
 * in the client's order, a released Browse continuation point, a Cancel
 * with its request handle and audit entry id, and decides on the deletion of the closed session. It checks user
 * names itself: the user group it writes decides what the user may read
 * (an access group lets group 3 read a variable, group 1 not). Another
 * application revises each session's timeout in onCreateSession and answers
 * Read from a worker thread 200 ms after the call. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/creator.h"
#include "api/pellux.h"
#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/server/transactions.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/serverupcalls.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerEndpointApi.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/stackadapter/foundationstack.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "api/values/bytestring.h"
#include "api/values/useridentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "capi/QxApplicationSettings.h"
#include "opcua_statuscodes.h"
#include "utils/test_service_application.h"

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
    std::vector<std::string> users;  // user name and the group written, or the refusal
    std::vector<std::string> points;  // the kinds of the continuation points that left a session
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
    void onDeleteContinuationPoint(tagEnumContinuationPointType type,
                                   Velquin::ObjectPointer<Velquin::Server::ContinuationPoint> point) override {
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        g_seen.points.push_back(std::to_string(static_cast<unsigned int>(type)) +
                                (point.get() != nullptr && point->getCoreHandle() != nullptr ? ":point" : ":none"));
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
    // Anonymous users as the library has them; two user names with their groups.
    tagEnumStatusCode onAuthenticateUser(const Velquin::IUserIdentityToken* token, const Velquin::ISignatureData* signature,
                                         Velquin::Server::Session* session,
                                         const Velquin::IApplicationDescription* client,
                                         unsigned int* group) override {
        if (token == nullptr || static_cast<unsigned int>(token->getType()) != 1)
            return Velquin::Server::Endpoint::onAuthenticateUser(token, signature, session, client, group);
        Velquin::UserNameIdentityToken user;
        if (token->getUserNameIdentityToken(user) != 0 || user.getPassword() == nullptr || group == nullptr)
            return static_cast<tagEnumStatusCode>(OpcUa_BadIdentityTokenInvalid);
        const std::string name = user.getUserName();
        const std::string password = user.getPassword()->getStringFromUtf8();
        unsigned int chosen = 0xFFFFFFFFu;
        if (name == "operator" && password == "s3cret-Passw0rd") chosen = 3;
        if (name == "viewer" && password == "l00k-only") chosen = 1;
        std::lock_guard<std::mutex> guard(g_seen.mutex);
        if (chosen == 0xFFFFFFFFu || session == nullptr) {
            g_seen.users.push_back(name + ":refused");
            return static_cast<tagEnumStatusCode>(OpcUa_BadUserAccessDenied);
        }
        g_seen.users.push_back(name + ":" + std::to_string(chosen));
        *group = chosen;
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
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

/* The endpoint on a free loopback port with None, an anonymous token and
 * a user name token whose password travels encrypted. */
void OpenEndpoint(void* application, void** endpoint, std::string* url) {
    unsigned int status = 0xFFFFFFFFu;
    *endpoint = QxSEndpoint_Internal_Construct(nullptr, true);
    ASSERT_NE(*endpoint, nullptr);
    ASSERT_EQ(QxSEndpointAddSecurityConfiguration(*endpoint, 1, StackServer::kPolicyNone, &status), 0u);
    ASSERT_EQ(status, 0u);
    QxUserTokenPolicy anonymous = {const_cast<char*>("anonymous"), 0, nullptr, nullptr, nullptr};
    QxUserTokenPolicy password = {const_cast<char*>("username"), 1, nullptr, nullptr,
                                  const_cast<char*>(StackServer::kPolicyBasic256Sha256)};
    for (QxUserTokenPolicy* policy : {&anonymous, &password}) {
        ASSERT_EQ(QxSEndpointAddUserTokenPolicy(*endpoint, reinterpret_cast<const UserTokenPolicyStruct*>(policy),
                                                &status),
                  0u);
        ASSERT_EQ(status, 0u);
    }
    ASSERT_EQ(QxBApplicationAddEndpoint(application, *endpoint, &status), 0u);
    ASSERT_EQ(status, 0u);
    FlatServerSetup::OpenOnFreePort(*endpoint, url);
}

// ns=<ns>;i=12, an Int32 under access group 12, which lets user group 3 read it and group 1 not.
void AddGuardedVariable(void* application, unsigned short* ns) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_FALSE(root.isNull());
    ASSERT_EQ(static_cast<unsigned int>(root->addNamespace("urn:ostrik:interop:velquin:sessions", ns)), 0u);
    AccessPatternStruct readers;
    readers.m_key = 12;
    const unsigned char access[] = {0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(static_cast<unsigned int>(readers.setAccessField(4, access)), 0u);
    QxApplication* app = static_cast<QxApplication*>(static_cast<ApiObject*>(application));
    ASSERT_EQ(static_cast<unsigned int>(app->setAccessGroup_API(&readers)), 0u);
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(*ns, 12);
    QualifiedNameStruct name("Guarded", *ns);
    variable->setBrowseName_API(&name);
    ASSERT_EQ(static_cast<unsigned int>(root->addNode(variable.get())), 0u);
    NodeIdStruct int32Type;
    int32Type.setNumeric_API(0, 6);
    ASSERT_EQ(static_cast<unsigned int>(variable->setDataType_API(&int32Type, false)), 0u);
    variable->setAccessLevel_API(0x01);
    ASSERT_EQ(static_cast<unsigned int>(variable->setAccessGroupKey_API(12)), 0u);
    DataValueStruct value;
    value.m_value.setInt32(7);
    ASSERT_EQ(static_cast<unsigned int>(variable->setAttribute_API(static_cast<tagEnumAttributeId>(13), &value, true)),
              0u);
}

/* The server of a case: the library loaded with the case's Creator (null:
 * the library's), the object interface's server table with Read, Browse and
 * BrowseNext served from the address space, the application started and one endpoint open. */
class Server {
public:
    void start(Velquin::Creator* creator, bool withSubscriptions, bool audit, bool applicationReads = false) {
        char pattern[] = "/tmp/ostrik_velquin_sessions_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
        for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
        ASSERT_EQ(Velquin::loadPellux(creator, nullptr, nullptr, nullptr), 0u);
        loaded = true;
        application = QxBApplicationGetHandle(true);
        ASSERT_NE(application, nullptr);
        FlatServerSetup::Initialize(application, dir, "urn:ostrik:velquin:sessions");
        AddGuardedVariable(application, &ns);
        ASSERT_EQ(QxBApplicationSetEnableAuditEvents(application, audit), 0u);
        // The test application's subscription and item slots where the case needs them.
        TestServiceApplication::install();
        const QxServerCallbackFunctions test = s_QxServerCallbacks;
        ASSERT_EQ(globals_server_advise(), 0u);
        if (withSubscriptions) {
            s_QxServerCallbacks.m_QxSSubscriptionOnCreate = test.m_QxSSubscriptionOnCreate;
            s_QxServerCallbacks.m_QxSSubscriptionOnModify = test.m_QxSSubscriptionOnModify;
            s_QxServerCallbacks.m_QxSSubscriptionHandleDelete = test.m_QxSSubscriptionHandleDelete;
            s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems =
                test.m_QxSSubscriptionHandleCreateMonitoredItems;
            s_QxServerCallbacks.m_QxSSubscriptionHandleModifyMonitoredItems =
                test.m_QxSSubscriptionHandleModifyMonitoredItems;
            s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems =
                test.m_QxSSubscriptionHandleDeleteMonitoredItems;
        }
        if (!applicationReads)
            s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = &FlatServerSetup::ReadFromAddressSpace;
        s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests = &FlatServerSetup::BrowseFromAddressSpace;
        s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests = &FlatServerSetup::BrowseNextFromAddressSpace;
        FoundationStack::setServerResponseSink(nullptr);
        unsigned int status = 0xFFFFFFFFu;
        ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
        ASSERT_EQ(status, 0u);
        started = true;
        OpenEndpoint(application, &endpoint, &url);
    }
    void stop() {
        unsigned int status = 0xFFFFFFFFu;
        if (started) {
            EXPECT_EQ(QxBApplicationStop(application, &status), 0u);
            EXPECT_EQ(status, 0u);
            started = false;
        }
    }
    ~Server() {
        stop();
        unsigned int status = 0xFFFFFFFFu;
        if (application != nullptr) {
            EXPECT_EQ(QxBApplicationUninitialize(application, &status), 0u);
            EXPECT_EQ(status, 0u);
        }
        if (endpoint != nullptr) {
            EXPECT_EQ(QxBRelease(endpoint), 0u);
        }
        TestServiceApplication::uninstall();
        if (application != nullptr) QxBApplicationReleaseHandle(application);
        if (loaded) {
            EXPECT_EQ(Velquin::unloadPellux(), 0u);
        }
        if (!dir.empty()) std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    }
    std::string dir;
    std::string url;
    void* application = nullptr;
    void* endpoint = nullptr;
    unsigned short ns = 0;
    bool loaded = false;
    bool started = false;
};

TEST(VelquinSessionsInterop, NodeOpcuaSessionsReachTheApplicationsEndpointAndSession) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    SessionCreator creator;
    Server server;
    server.start(&creator, false, false);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines =
        NodePeer::RunScripts({{"velquin_sessions_peer.js",
                               server.url + " " + StackServer::Quoted(server.dir + "/client") + " " +
                                   std::to_string(server.ns) +
                                   " operator s3cret-Passw0rd viewer l00k-only operator wrong",
                               ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"firstSession\":\"refused\",\"status\":\"0x80560000\"")) << all;
    EXPECT_TRUE(Has(all, "\"session\":\"created\"")) << all;
    EXPECT_TRUE(Has(all, "\"registered\":[\"ns=0;i=2258\",\"ns=0;i=2256\",\"ns=0;i=85\"]")) << all;
    EXPECT_TRUE(Has(all, "\"unregistered\":true")) << all;
    EXPECT_TRUE(Has(all, "{\"browsed\":\"0x00000000\",\"references\":1,\"continued\":true}")) << all;
    EXPECT_TRUE(Has(all, "{\"released\":\"0x00000000\"}")) << all;
    EXPECT_TRUE(Has(all, "\"cancel\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
    // The group the application wrote decides: group 3 reads, group 1 may not.
    EXPECT_TRUE(Has(all, "{\"user\":\"operator\",\"session\":\"created\",\"read\":\"0x00000000\"}")) << all;
    EXPECT_TRUE(Has(all, "{\"user\":\"viewer\",\"session\":\"created\",\"read\":\"0x801f0000\"}")) << all;
    // UserAccessLevel tells each user what the group allows: CurrentRead for group 3, nothing for group 1.
    EXPECT_TRUE(Has(all, "{\"user\":\"operator\",\"userAccessLevel\":1}")) << all;
    EXPECT_TRUE(Has(all, "{\"user\":\"viewer\",\"userAccessLevel\":0}")) << all;
    EXPECT_TRUE(Has(all, "{\"user\":\"operator\",\"session\":\"refused\",\"status\":\"0x801f0000\"}")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    server.stop();
    std::lock_guard<std::mutex> guard(g_seen.mutex);
    EXPECT_EQ(g_seen.creates, 5);
    // The refused session never reached the endpoint: it was empty whenever another one was asked for.
    EXPECT_EQ(g_seen.sessionsOnEndpointAtCreate, (std::vector<size_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(g_seen.users, (std::vector<std::string>{"operator:3", "viewer:1", "operator:refused"}));
    EXPECT_EQ(g_seen.registered, (std::vector<std::string>{"i=2258,i=2256,i=85"}));
    EXPECT_EQ(g_seen.unregistered, (std::vector<std::string>{"i=2258,i=2256,i=85"}));
    EXPECT_EQ(g_seen.cancelled, (std::vector<std::string>{"0|4711|cancel-audit-4711"}));
    // The released Browse point (kind 0) reached the session's twin with the point's own.
    EXPECT_EQ(g_seen.points, (std::vector<std::string>{"0:point"}));
    // The anonymous session and the two users' closed; the refused user's session deleted too.
    EXPECT_EQ(g_seen.deleted, (std::vector<std::string>{"session", "session", "session", "session"}));
}

/* The application of the late answers: each session's timeout revised in
 * onCreateSession (and refused afterwards), Read answered from a worker
 * thread 200 ms after handleRequests returned, which keeps only the
 * requests. */
struct Late {
    std::mutex mutex;
    std::vector<std::string> revisions;  // each setTimeout's status and the timeout it left
    std::vector<std::string> peers;      // the client IP address of each session created
    std::vector<std::string> afterwards; // setTimeout of a session outside onCreateSession
    std::vector<std::thread> workers;
};
Late g_late;

class RevisingEndpoint : public Velquin::Server::Endpoint {
public:
    explicit RevisingEndpoint(void* handle) : Velquin::Server::Endpoint(handle) {}
    tagEnumStatusCode onCreateSession(Velquin::Server::Session* session) override {
        if (session == nullptr) return static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
        std::lock_guard<std::mutex> guard(g_late.mutex);
        for (double asked : {-5.0, 3e9, 1500.2}) {
            const unsigned int status = static_cast<unsigned int>(session->setTimeout(asked));
            g_late.revisions.push_back(std::to_string(status) + ":" +
                                       std::to_string(static_cast<long long>(session->getTimeout())));
        }
        g_late.peers.push_back(session->getClientIpAddress());
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

class LateRead : public Velquin::Server::ReadTransaction {
public:
    explicit LateRead(void* handle) : Velquin::Server::ReadTransaction(handle) {}
    tagEnumStatusCode handleRequests() override {
        Velquin::ObjectPointer<Velquin::Server::Session> session = getSession();
        std::vector<Velquin::ObjectPointer<Velquin::Server::ReadRequest>> requests = getRequests();
        std::lock_guard<std::mutex> guard(g_late.mutex);
        if (session.get() != nullptr)
            g_late.afterwards.push_back(std::to_string(static_cast<unsigned int>(session->setTimeout(60000.0))));
        g_late.workers.emplace_back([requests] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            int answer = 4711;
            for (const Velquin::ObjectPointer<Velquin::Server::ReadRequest>& request : requests) {
                Velquin::DataValue value;
                Velquin::Value number;
                number.setInt32(answer++);
                value.setValue(number);
                request->setDataValue(value);
                request->complete();
            }
        });
        return static_cast<tagEnumStatusCode>(OpcUa_Good);
    }
};

class LateCreator : public Velquin::Creator {
public:
    Velquin::Server::Endpoint* createServerEndpoint(void* handle) override { return new RevisingEndpoint(handle); }
    Velquin::Server::ReadTransaction* createServerReadTransaction(void* handle) override {
        return new LateRead(handle);
    }
};

TEST(VelquinSessionsInterop, ARevisedTimeoutAndAReadAnsweredLaterReachNodeOpcua) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    LateCreator creator;
    Server server;
    server.start(&creator, false, false, true);
    if (HasFatalFailure()) return;
    const std::vector<std::string> lines =
        NodePeer::RunScripts(
            {{"velquin_late_read_peer.js", server.url + " " + StackServer::Quoted(server.dir + "/client"), ""}})
            .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "{\"session\":\"created\",\"revisedTimeout\":1501}")) << all;
    EXPECT_TRUE(Has(all, "{\"read\":[\"0x00000000\",\"0x00000000\"],\"values\":[4711,4712],\"late\":true}"))
        << all;
    EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
    server.stop();
    std::lock_guard<std::mutex> guard(g_late.mutex);
    for (std::thread& worker : g_late.workers) worker.join();
    g_late.workers.clear();
    EXPECT_EQ(g_late.revisions, (std::vector<std::string>{"0:0", "0:2147418112", "0:1501"}));
    EXPECT_EQ(g_late.peers, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(g_late.afterwards, (std::vector<std::string>{std::to_string(OpcUa_BadInvalidState)}));
}

// The audit peer's output against a server with the library's Endpoint and Session, audit events on or off.
std::string RunAuditPeer(bool audit, const std::string& extra) {
    NodePeer::PeerDriver::Shared().prepare();
    Server server;
    server.start(nullptr, true, audit);
    if (::testing::Test::HasFatalFailure()) return std::string();
    return Joined(NodePeer::RunScripts({{"velquin_audit_peer.js",
                                         server.url + " " + StackServer::Quoted(server.dir + "/client") + " " + extra,
                                         ""}})
                      .front());
}

/* With audit events on, the library's own Endpoint and Session report the
 * secure channel (one without security too), the session's creation and
 * activation and the Cancel at the Server object, where node-opcua's event
 * item sees them with the defaults of their classes. A user name session
 * (refused by the library's default authentication) brings an activation
 * event whose token names the user and carries no password. */
TEST(VelquinSessionsInterop, TheDefaultsReportAuditEventsThatNodeOpcuaReceives) {
    REQUIRE_NODE_PEER();
    const std::string all = RunAuditPeer(true, "auditor s3cret-Pw");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Has(all, "\"cancel\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "{\"type\":\"ns=0;i=2060\",\"source\":\"SecureChannel/OpenSecureChannel\",\"status\":true,"
                         "\"auditEntryId\":null,\"userId\":\"System/OpenSecureChannel\""))
        << all;
    EXPECT_TRUE(Has(all, "{\"type\":\"ns=0;i=2071\",\"source\":\"Session/CreateSession\",\"status\":true,"))
        << all;
    EXPECT_TRUE(Has(all, "\"userId\":\"System/CreateSession\"")) << all;
    EXPECT_TRUE(Has(all, "{\"type\":\"ns=0;i=2075\",\"source\":\"Session/ActivateSession\",\"status\":true"))
        << all;
    EXPECT_TRUE(Has(all, "{\"type\":\"ns=0;i=2078\",\"source\":\"Session/Cancel\",\"status\":true,"
                         "\"auditEntryId\":\"cancel-audit-4711\""))
        << all;
    EXPECT_TRUE(Has(all, "\"handle\":4711")) << all;
    EXPECT_TRUE(Has(all, "{\"user\":\"refused\"")) << all;
    EXPECT_TRUE(Has(all, "\"source\":\"Session/ActivateSession\",\"status\":false")) << all;
    EXPECT_TRUE(Has(all, "\"tokenUser\":\"auditor\",\"passwordBytes\":0")) << all;
    EXPECT_FALSE(Has(all, "s3cret")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
}

// With audit events off the same clients bring no event to the Server object.
TEST(VelquinSessionsInterop, NoAuditEventReachesNodeOpcuaWhileAuditIsOff) {
    REQUIRE_NODE_PEER();
    const std::string all = RunAuditPeer(false, "auditor s3cret-Pw 2000");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Has(all, "\"cancel\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "{\"user\":\"refused\"")) << all;
    EXPECT_TRUE(Has(all, "{\"audit\":[]}")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
}

}  // namespace

}  // namespace velquin_sessions_interop_test
