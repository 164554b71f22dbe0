// The adapter's client channel and discovery calls for real: the
// application's GetEndpoints and FindServers reach our own stack endpoint on
// 127.0.0.1 (a port of the kernel's choice), which records what each request
// carried; plus the adapter's refusals of missing arguments and states.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordarray.h"
#include "examples/stack_server_services.h"
#include "opcua_endpoint.h"
#include "opcua_p_socketmanager.h"
#include "opcua_tcplistener.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace foundationstack_client_test {

namespace {

using Bytes = std::vector<OpcUa_Byte>;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector and no
// error, because the iterator of a failed stream is at its end at once; SetUpTestSuite relies on
// this and tests the results with empty().
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A null pointer and a string without raw text both become "", so the tests cannot tell an absent
// string from an empty one.
std::string Text(const OpcUa_String* s) {
    const char* raw = s != nullptr ? OpcUa_String_GetRawString(s) : nullptr;
    return raw != nullptr ? raw : "";
}

// Copies a stack string array. A null array gives an empty list whatever the count says, and a
// count of zero or less never enters the loop.
std::vector<std::string> Texts(OpcUa_Int32 count, const OpcUa_String* strings) {
    std::vector<std::string> out;
    for (OpcUa_Int32 i = 0; strings != nullptr && i < count; ++i) out.push_back(Text(&strings[i]));
    return out;
}

// What the server received.
struct Received {
    // Held by the handlers while they write and by the tests while they read, so the fields stay
    // one consistent record whichever thread the stack runs a handler on.
    std::mutex lock;
    std::string service, endpointUrl;
    // filter holds the last string array of the request: profile URIs for GetEndpoints, server
    // URIs for FindServers.
    std::vector<std::string> locales, filter;
    unsigned int timeoutHint = 0;
};
// Global because the handlers are plain functions that know nothing of the fixture. It keeps the
// latest request alone and is not reset between tests, so it says something only after a call of
// the same test has reached the server.
Received g_received;

// Overwrites the previous record as a whole. The strings are copied into std::string, so the
// record does not depend on how long the request lives.
void Remember(const char* service, const OpcUa_RequestHeader* request, const OpcUa_String* url, OpcUa_Int32 nLocales,
              const OpcUa_String* locales, OpcUa_Int32 nFilter, const OpcUa_String* filter) {
    std::lock_guard<std::mutex> guard(g_received.lock);
    g_received.service = service;
    g_received.endpointUrl = Text(url);
    g_received.locales = Texts(nLocales, locales);
    g_received.filter = Texts(nFilter, filter);
    g_received.timeoutHint = request != nullptr ? request->TimeoutHint : 0;
}

// The parameter list must match the stack's GetEndpoints service function exactly: SetUp installs
// it through a void pointer cast, so the compiler cannot report a difference. It records first and
// then delegates, so a request leaves its trace even when StackServer answers with an error.
OpcUa_StatusCode RecordingGetEndpoints(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                       const OpcUa_RequestHeader* request, const OpcUa_String* url,
                                       OpcUa_Int32 nLocales, const OpcUa_String* locales, OpcUa_Int32 nProfiles,
                                       const OpcUa_String* profiles, OpcUa_ResponseHeader* header,
                                       OpcUa_Int32* count, OpcUa_EndpointDescription** descriptions) {
    Remember("GetEndpoints", request, url, nLocales, locales, nProfiles, profiles);
    return StackServer::GetEndpoints(endpoint, context, request, url, nLocales, locales, nProfiles, profiles, header,
                                     count, descriptions);
}

// Same pattern for FindServers, with the server URIs going into the filter field. The arguments
// pass on unchanged, so the answer is the one StackServer gives.
OpcUa_StatusCode RecordingFindServers(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                      const OpcUa_RequestHeader* request, const OpcUa_String* url,
                                      OpcUa_Int32 nLocales, const OpcUa_String* locales, OpcUa_Int32 nUris,
                                      const OpcUa_String* uris, OpcUa_ResponseHeader* header, OpcUa_Int32* count,
                                      OpcUa_ApplicationDescription** servers) {
    Remember("FindServers", request, url, nLocales, locales, nUris, uris);
    return StackServer::FindServers(endpoint, context, request, url, nLocales, locales, nUris, uris, header, count,
                                    servers);
}

// Certificates and keys of both sides in DER. ok turns true only once all four buffers hold
// something, and SetUp refuses to run a test without it.
struct Certificates {
    std::string dir;
    Bytes serverCertificate, serverKey, clientCertificate, clientKey;
    bool ok = false;
};

// The using declaration makes getInfo public here, so the tests can put certificates and the key
// straight into the application's information record.
class TestApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// Gives each test a fresh application, adapter and listening server, while the certificates are
// shared by the suite because making RSA keys is slow. The adapter and the application are also
// placed in their classes' static m_instance pointers, which TearDown must clear again.
class ClientCallsOverLoopback : public StackTest::Fixture {
protected:
    // A static local needs no definition outside the class and keeps its value from one test to
    // the next until TearDownTestSuite resets it.
    static Certificates& certificates() {
        static Certificates c;
        return c;
    }
    static void SetUpTestSuite() {
        Certificates& c = certificates();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ostrik-discovery-calls-XXXXXX";
        // An early return leaves ok false; the failure then shows in each test, at the first
        // assertion of SetUp.
        if (mkdtemp(pattern) == nullptr) return;
        // Stored before anything is created inside, so that TearDownTestSuite removes the
        // directory even when making a certificate fails halfway.
        c.dir = pattern;
        const std::string serverDir = c.dir + "/server", clientDir = c.dir + "/client";
        mkdir(serverDir.c_str(), 0700);
        mkdir(clientDir.c_str(), 0700);
        if (!StackServer::MakeOwnCertificate(serverDir) || !StackServer::MakeOwnCertificate(clientDir)) return;
        c.serverCertificate = ReadFile(serverDir + "/own.der");
        c.serverKey = ReadFile(serverDir + "/own_key.der");
        c.clientCertificate = ReadFile(clientDir + "/own.der");
        c.clientKey = ReadFile(clientDir + "/own_key.der");
        c.ok = !c.serverCertificate.empty() && !c.serverKey.empty() && !c.clientCertificate.empty() &&
               !c.clientKey.empty();
    }
    static void TearDownTestSuite() {
        Certificates& c = certificates();
        // An empty dir means that mkdtemp made nothing, and then no removal command may run.
        if (!c.dir.empty()) std::system(("rm -rf " + StackServer::Quoted(c.dir)).c_str());
        // Puts ok back to false and empties the buffers, so a repeated run of the suite starts
        // from the same state as the first.
        c = Certificates();
    }

    // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs; it
    // must therefore cope with members that were never set.
    void SetUp() override {
        Certificates& c = certificates();
        ASSERT_TRUE(c.ok) << "cannot make the certificates (openssl)";
        ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
        // These two locales must come back, in this order, in the locales that the server records.
        QxLocalizedTextManager::instance()->setDefaultLocales({"en", "fr-CA"});
        m_app = new TestApplication();
        // Code that goes through the singleton now reaches the same object whose information
        // record the tests change.
        QxApplication::m_instance = KwCmnPointer<QxApplication>(m_app.get());
        // 7777 is a value unlikely to appear by chance, so finding it as the request's TimeoutHint
        // shows that the session timeout travelled all the way to the server.
        ASSERT_EQ(code(m_app->setServiceTimeout_API(TimeoutGroup_Session, 7777)), OpcUa_Good);
        ApplicationInfo& info = m_app->getInfo();
        info.m_instanceCertificate.init(static_cast<unsigned int>(c.clientCertificate.size()),
                                        c.clientCertificate.data());
        // The certificate the client expects of the discovery server. It matches the server
        // started below; one test swaps it to make the secured channel fail.
        info.m_discoveryServerCertificate.init(static_cast<unsigned int>(c.serverCertificate.size()),
                                               c.serverCertificate.data());
        info.m_privateKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // The key gets its own buffer from the stack's allocator and does not point into the
        // suite's vector, because clearing an OpcUa_Key frees its data with that allocator.
        info.m_privateKey.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(c.clientKey.size())));
        info.m_privateKey.Key.Length = static_cast<OpcUa_Int32>(c.clientKey.size());
        memcpy(info.m_privateKey.Key.Data, c.clientKey.data(), c.clientKey.size());
        m_stack = new FoundationStack();
        FoundationStack::m_instance = m_stack;

        // The server: None and the three policies in Sign and SignAndEncrypt.
        m_serverCertificate = OpcUa_ByteString{static_cast<OpcUa_Int32>(c.serverCertificate.size()),
                                               c.serverCertificate.data()};
        // Zeroes the fields of the key that are not set below.
        std::memset(&m_key, 0, sizeof(m_key));
        m_key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // Like the server certificate above, this borrows the suite's vector without copying. The
        // vectors must stay untouched while the endpoint is open, and neither record may be
        // cleared with the stack's functions.
        m_key.Key = OpcUa_ByteString{static_cast<OpcUa_Int32>(c.serverKey.size()), c.serverKey.data()};
        m_serverPki = StackServer::AcceptAllPki();
        // The order matters: index 0 must be the None policy, as the loop chooses the modes by
        // index.
        const char* uris[4] = {StackServer::kPolicyNone, StackServer::kPolicyBasic128Rsa15,
                               StackServer::kPolicyBasic256, StackServer::kPolicyBasic256Sha256};
        for (int i = 0; i < 4; ++i) {
            OpcUa_String_Initialize(&m_policies[i].sSecurityPolicyUri);
            // Attached without a copy, so the text must outlive the endpoint; the constants do.
            OpcUa_String_AttachReadOnly(&m_policies[i].sSecurityPolicyUri, uris[i]);
            // These are flag bits: None gets 1, the others 2 | 4 = 6. They differ from the
            // enumeration used by the client calls, where the two secured modes are 2 and 3.
            m_policies[i].uMessageSecurityModes = i == 0 ? 1 : (2 | 4);
            m_policies[i].pbsClientCertificate = OpcUa_Null;
        }
        ASSERT_EQ(OpcUa_Endpoint_Create(&m_endpoint, 1, OpcUa_Null), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(m_endpoint, 426, OpcUa_Null,
                                                        (OpcUa_PfnInvokeService*)(OpcUa_Void*)RecordingGetEndpoints),
                  OpcUa_Good);
        // Both handlers are installed before the endpoint opens, so no request can arrive while
        // another handler is in place.
        ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(m_endpoint, 420, OpcUa_Null,
                                                        (OpcUa_PfnInvokeService*)(OpcUa_Void*)RecordingFindServers),
                  OpcUa_Good);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. m_server is
        // still empty when its address is handed over; that is enough, because no client knows the
        // port until the test body runs.
        ASSERT_EQ(OpcUa_Endpoint_Open(m_endpoint, "opc.tcp://127.0.0.1:0", OpcUa_False, OnEndpointEvent, &m_server,
                                      &m_serverCertificate, &m_key, &m_serverPki, 4, m_policies),
                  OpcUa_Good);
        // Reads the chosen port back from the listener's internal socket. Both casts hold only for
        // a TCP endpoint on this platform layer's socket type.
        auto* tcp = static_cast<OpcUa_TcpListener*>(m_endpoint->TransportListener->Handle);
        const unsigned port = static_cast<OpcUa_InternalSocket*>(tcp->Socket)->usPort;
        ASSERT_NE(port, 0u);
        m_url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        // Possible only now that the port is known. The GetEndpoints test expects these offers
        // back in the order of AllOffers.
        m_server.endpoints.push_back({m_url, StackServer::AllOffers(), StackServer::kTransportUaTcp});
        m_server.certificate = c.serverCertificate;
    }
    // Takes things down in the reverse order of SetUp: server, adapter, application, text manager.
    // The channel count is checked first, while the adapter still exists, so a channel leaked by
    // any test of this fixture fails that test.
    void TearDown() override {
        if (m_stack != nullptr) {
            EXPECT_EQ(m_stack->getClientChannelCount(), 0u) << "a channel stayed open";
        }
        // Null when SetUp stopped early or when the test has deleted the endpoint itself, since
        // OpcUa_Endpoint_Delete clears the pointer it is given.
        if (m_endpoint != nullptr) {
            EXPECT_EQ(OpcUa_Endpoint_Close(m_endpoint), OpcUa_Good);
            OpcUa_Endpoint_Delete(&m_endpoint);
        }
        // The adapter and the application are each held by a static pointer and by a member, so
        // both have to be cleared.
        FoundationStack::m_instance = nullptr;
        m_stack = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        QxLocalizedTextManager::destroy();
    }

    // Answers Good to every event, so a channel that is refused in a test was not refused here.
    static OpcUa_StatusCode OnEndpointEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event, OpcUa_StatusCode,
                                            OpcUa_UInt32, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16) {
        return OpcUa_Good;
    }

    // Declared first, so it is destroyed after the adapter and the application whose records the
    // tests examine.
    LogCapture m_log;
    KwCmnPointer<TestApplication> m_app;
    KwCmnPointer<FoundationStack> m_stack;
    // Length -1 with no data is the null byte string of OPC UA.
    OpcUa_ByteString m_serverCertificate{-1, nullptr};
    OpcUa_Key m_key;
    // Kept as a member, like the key and the policies, because the endpoint receives its address
    // and uses it after SetUp has returned.
    OpcUa_P_PKI_StoreConfig m_serverPki;
    OpcUa_Endpoint_SecurityPolicyConfiguration m_policies[4];
    OpcUa_Endpoint* m_endpoint = nullptr;
    StackServer::Server m_server;
    std::string m_url;
};

}  // namespace

// Follows one call in both directions: first what the server recorded of the request, then how its
// answer arrived in the application's own array.
TEST_F(ClientCallsOverLoopback, GetEndpointsReturnsEveryOfferWithTheServerCertificate) {
    const char* profiles[] = {StackServer::kTransportUaTcp};
    unsigned int count = 0;
    EndpointDescriptionStruct* endpoints = nullptr;
    ASSERT_EQ(code(m_app->getEndpointsFromServer_API(m_url.c_str(), 1, profiles, &count, &endpoints)), OpcUa_Good);
    {
        std::lock_guard<std::mutex> guard(g_received.lock);
        EXPECT_EQ(g_received.service, "GetEndpoints");
        EXPECT_EQ(g_received.endpointUrl, m_url);
        EXPECT_EQ(g_received.locales, (std::vector<std::string>{"en", "fr-CA"}));
        EXPECT_EQ(g_received.filter, std::vector<std::string>{StackServer::kTransportUaTcp});
        EXPECT_EQ(g_received.timeoutHint, 7777u);
    }
    const std::vector<StackServer::Offer> offers = StackServer::AllOffers();
    // Has to stop the test on a mismatch, because the loop uses the same index for both arrays.
    ASSERT_EQ(count, offers.size());
    for (unsigned int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(endpoints[i].m_endpointUrl, m_url.c_str());
        EXPECT_EQ(endpoints[i].m_securityPolicyUri, offers[i].policy);
        EXPECT_EQ(endpoints[i].m_securityMode, offers[i].mode);
        EXPECT_EQ(endpoints[i].m_serverCertificate.getLength(), certificates().serverCertificate.size());
        EXPECT_STREQ(endpoints[i].m_server.m_applicationUri, StackServer::kApplicationUri);
    }
    // The returned array belongs to the caller, and Delete needs the count that came with it.
    RecordArray::Delete(endpoints, count);
}

TEST_F(ClientCallsOverLoopback, FindServersOverASignedAndEncryptedChannel) {
    const char* uris[] = {"urn:wanted"};
    // Runs without security as well: mode 1 goes with the None policy, modes 2 and 3 with
    // Basic256Sha256. Each round is a separate call, and TearDown checks that no channel stayed
    // open.
    for (unsigned int mode : {1u, 2u, 3u}) {
        SCOPED_TRACE(mode);
        unsigned int count = 0;
        ApplicationDescriptionStruct* servers = nullptr;
        ASSERT_EQ(code(m_app->findServers_API(
                      m_url.c_str(), mode == 1 ? StackServer::kPolicyNone : StackServer::kPolicyBasic256Sha256,
                      static_cast<tagEnumMessageSecurityMode>(mode), 1, uris, &count, &servers)),
                  OpcUa_Good);
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(servers[0].m_applicationUri, StackServer::kApplicationUri);
        EXPECT_STREQ(servers[0].m_productUri, StackServer::kProductUri);
        RecordArray::Delete(servers, count);
        // The guard is released at the end of each round. Held any longer, it would block the
        // handler of the next call in Remember.
        std::lock_guard<std::mutex> guard(g_received.lock);
        EXPECT_EQ(g_received.service, "FindServers");
        EXPECT_EQ(g_received.filter, std::vector<std::string>{"urn:wanted"});
        EXPECT_EQ(g_received.locales, (std::vector<std::string>{"en", "fr-CA"}));
        EXPECT_EQ(g_received.timeoutHint, 7777u);
    }
}

// Two ways for an open to fail, a refused secured channel and a port without listener. Both must
// clear the caller's outputs and leave no channel behind.
TEST_F(ClientCallsOverLoopback, AChannelThatDoesNotOpenLeavesNothing) {
    // The wrong discovery server certificate: the secured channel is refused.
    m_app->getInfo().m_discoveryServerCertificate.init(static_cast<unsigned int>(certificates().clientCertificate.size()),
                                                       certificates().clientCertificate.data());
    // Neither output starts at its cleared value, so 0 and null afterwards prove that the failed
    // call reset them. The pointer to this serves as any non-null address and is not meant to be
    // read.
    unsigned int count = 5;
    ApplicationDescriptionStruct* servers = reinterpret_cast<ApplicationDescriptionStruct*>(this);
    const tagEnumStatusCode refused =
        m_app->findServers_API(m_url.c_str(), StackServer::kPolicyBasic256Sha256,
                               static_cast<tagEnumMessageSecurityMode>(3), 0, nullptr, &count, &servers);
    EXPECT_TRUE(QxStatusIsBad(refused));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(servers, nullptr);
    // The record must name the very status the call returned, so the expected text is built from
    // refused and not from a fixed code.
    bool logged = false;
    for (const CapturedRecord& r : m_log.records())
        logged = logged || r.message == std::string("Failed to open channel to discovery server: ") +
                                            QxGetEnumStatusCodeString(refused);
    EXPECT_TRUE(logged);

    // Nobody listens: the port of an endpoint that was closed.
    ASSERT_EQ(OpcUa_Endpoint_Close(m_endpoint), OpcUa_Good);
    // Also sets m_endpoint to null, which keeps TearDown from closing it a second time.
    OpcUa_Endpoint_Delete(&m_endpoint);
    EndpointDescriptionStruct* endpoints = reinterpret_cast<EndpointDescriptionStruct*>(this);
    // Drops the records of the failed FindServers call, which logs under the application and would
    // upset the check below.
    m_log.clear();
    EXPECT_TRUE(QxStatusIsBad(m_app->getEndpointsFromServer_API(m_url.c_str(), 0, nullptr, &count, &endpoints)));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(endpoints, nullptr);
    // rfind with position 0 tests for a prefix: no record may come from a source that starts with
    // QxApplication(. A failed FindServers is logged there, a failed GetEndpoints is not.
    for (const CapturedRecord& r : m_log.records())
        EXPECT_NE(r.source.rfind("QxApplication(", 0), 0u) << "GetEndpoints logs no failed open: " << r.message;
    EXPECT_EQ(m_stack->getClientChannelCount(), 0u);
}

// Calls the adapter directly, without the application in between, in three stages: null arguments,
// a session without a channel, and a session that is opened twice.
TEST_F(ClientCallsOverLoopback, TheAdapterRefusesMissingArgumentsAndStates) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    session->setUrl_API(m_url.c_str());
    // Stands in for the URL and, with a count of 0, for the string arrays. It is never null, so
    // each call in the table has just one missing argument.
    OpcUa_String empty;
    OpcUa_String_Initialize(&empty);
    OpcUa_Int32 count = 3;
    OpcUa_EndpointDescription* endpoints = nullptr;
    OpcUa_ApplicationDescription* servers = nullptr;
    // The calls run while the table is being filled, and a braced list is evaluated from left to
    // right, so the log follows the order of the rows. A null record marks a refusal that must log
    // no error.
    struct Refusal {
        tagEnumStatusCode status;
        const char* record;
    } refusals[] = {
        {m_stack->clientGetEndpoints(nullptr, &empty, 0, &empty, 0, &empty, &count, &endpoints), "NULL in session"},
        {m_stack->clientGetEndpoints(session.get(), &empty, 0, nullptr, 0, &empty, &count, &endpoints),
         "NULL in locale Id's"},
        {m_stack->clientGetEndpoints(session.get(), &empty, 0, &empty, 0, nullptr, &count, &endpoints),
         "NULL in locale profile URI's"},
        {m_stack->clientGetEndpoints(session.get(), &empty, 0, &empty, 0, &empty, &count, nullptr),
         "NULL in endpoint descriptions"},
        {m_stack->clientFindServers(session.get(), &empty, 0, &empty, 0, &empty, nullptr, &servers),
         "NULL in server descriptions"},
        {m_stack->clientOpenSecureChannel(nullptr), nullptr},
        {m_stack->clientCloseSecureChannel(nullptr), nullptr},
    };
    std::vector<std::string> errors;
    for (const CapturedRecord& r : m_log.records())
        if (r.level == NaltoUtil::TraceLevel::Error) errors.push_back(r.message);
    std::vector<std::string> expected;
    for (const Refusal& r : refusals) {
        EXPECT_EQ(code(r.status), OpcUa_BadInvalidArgument);
        if (r.record != nullptr) expected.push_back(r.record);
    }
    // Comparing the complete lists catches a missing, an additional and a reordered message alike.
    EXPECT_EQ(errors, expected);

    // Without a channel.
    EXPECT_EQ(code(m_stack->clientGetEndpoints(session.get(), &empty, 0, &empty, 0, &empty, &count, &endpoints)),
              OpcUa_BadInvalidState);
    // count started at 3, so the refused call has reset it.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(code(m_stack->clientFindServers(session.get(), &empty, 0, &empty, 0, &empty, &count, &servers)),
              OpcUa_BadInvalidState);
    // A session without a channel gives BadInvalidState, while the null session above gave
    // BadInvalidArgument.
    EXPECT_EQ(code(m_stack->clientCloseSecureChannel(session.get())), OpcUa_BadInvalidState);

    // One channel per session; a second open is refused, and it switches sharing off.
    ASSERT_EQ(code(m_stack->clientOpenSecureChannel(session.get())), OpcUa_Good);
    EXPECT_FALSE(session->getChannelSharing());
    EXPECT_EQ(code(m_stack->clientOpenSecureChannel(session.get())), OpcUa_BadInvalidState);
    // Still one: the refused second open neither added a channel nor closed the first.
    EXPECT_EQ(m_stack->getClientChannelCount(), 1u);
    // The channel was opened by hand, so it must be closed by hand before TearDown counts.
    EXPECT_EQ(code(m_stack->clientCloseSecureChannel(session.get())), OpcUa_Good);
    EXPECT_EQ(m_stack->getClientChannelCount(), 0u);
}

}  // namespace foundationstack_client_test
