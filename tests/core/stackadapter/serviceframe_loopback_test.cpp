// The adapter's endpoint over loopback with the stack's own client channel
// (security None): the discovery services answer without a session with the
// host the client named, and a service that needs a session answers a
// ServiceFault whatever token comes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "examples/stack_server_services.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_p_pkifactory.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "core/client/qxclientsession.h"
#include "utils/log_capture.h"
#include "utils/test_service_application.h"
#include "tests/core/stackadapter/action_done.h"
#include "tests/utils/stackless_endpoint.h"
#include "test_status.h"

namespace serviceframe_loopback_test {

namespace {

// Republishes setStarted as a public member, so that the fixture can set the started state
// directly instead of going through a start of the application.
class ApplicationUnderTest : public QxApplication {
public:
    using QxApplication::setStarted;
};

// Binary mode keeps the DER bytes as they are. A file that cannot be opened yields an empty vector
// rather than an error, because the stream iterators then compare equal at once.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The channel reports its state changes here. The tests judge only the results of their calls, so
// each event is acknowledged with Good and otherwise dropped.
OpcUa_StatusCode OnChannelEvent(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) {
    return OpcUa_Good;
}

// Each test gets its own application, endpoint, listening port and connected client channel. The
// certificate, key and policy are members because the endpoint is opened with pointers to them.
class ServiceFrameLoopback : public testing::Test {
protected:
    // An ASSERT that fails here ends SetUp and skips the test body, but gtest still runs TearDown,
    // which therefore has to cope with a half-built fixture.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The library's singleton now names the test's own application object; TearDown clears it
        // before that object is released.
        QxApplication::m_instance = app.get();
        app->setStarted(true);
        ASSERT_EQ(code(app->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:loopback")), OpcUa_Good);
        TestServiceApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        stack = FoundationStack::instance();
        ASSERT_EQ(code(stack->initializePKI("", "", "", OpcUa_P_PKI_Type_None, 0, false, "")), OpcUa_Good);
        ASSERT_EQ(code(endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1),
                                                              StackServer::kPolicyNone)),
                  OpcUa_Good);
        OpcUa_String_Initialize(&policy.sSecurityPolicyUri);
        // Attaching read-only borrows the constant's characters without copying them, so this
        // string needs no clear of its own.
        OpcUa_String_AttachReadOnly(&policy.sSecurityPolicyUri, StackServer::kPolicyNone);
        policy.uMessageSecurityModes = 1;
        policy.pbsClientCertificate = nullptr;
        // The endpoint needs its own certificate and key even when it offers None only.
        char pattern[] = "/tmp/ostrik_frame_loopback_XXXXXX";
        // mkdtemp writes the unique name into the array it is given, hence a writable char array
        // and not a pointer to a literal. dir is set only on success, so TearDown removes nothing
        // when this failed.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
        certificateBytes = ReadFile(dir + "/own.der");
        keyBytes = ReadFile(dir + "/own_key.der");
        // Both byte strings point into the vectors filled just above, so those vectors must not be
        // resized or freed while the certificate and key are in use.
        certificate = {static_cast<OpcUa_Int32>(certificateBytes.size()), certificateBytes.data()};
        memset(&key, 0, sizeof(key));
        key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        key.Key = {static_cast<OpcUa_Int32>(keyBytes.size()), keyBytes.data()};
        ASSERT_EQ(code(OpenThroughStackOnFreePort(*endpoint, "/loop", &url, &handle, &certificate, &key, 1, &policy)),
                  OpcUa_Good);
        const size_t colon = url.rfind(':');
        port = url.substr(colon + 1, url.rfind('/') - colon - 1);

        ASSERT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        // A length of -1 is the null ByteString of OPC UA. It serves for the client certificate,
        // the client key and the server certificate, none of which security None needs.
        OpcUa_ByteString none = {-1, nullptr};
        OpcUa_P_PKI_StoreConfig pki;
        memset(&pki, 0, sizeof(pki));
        pki.PkiType = OpcUa_P_PKI_Type_None;
        OpcUa_String policyUri;
        OpcUa_String_Initialize(&policyUri);
        OpcUa_String_AttachReadOnly(&policyUri, StackServer::kPolicyNone);
        // This is the blocking form of connect: once it returns Good the secure channel is open
        // and a test can send at once. The lifetime asked for is 600000 ms, the network timeout
        // 10000 ms.
        ASSERT_EQ(OpcUa_Channel_Connect(channel, url.c_str(), OnChannelEvent, nullptr, &none, &none, &none, &pki,
                                        &policyUri, 600000, 1, 10000),
                  OpcUa_Good);
    }
    // Takes things down from the client inwards: the channel first, then the listening endpoint,
    // then the PKI and the library. The checks on channel, stack and dir cover a SetUp that
    // stopped early.
    void TearDown() override {
        if (channel != nullptr) OpcUa_Channel_Delete(&channel);
        FoundationStack::stackCloseEndpoint(handle);
        endpoint->close();
        FoundationStack::stackDeleteEndpoint(&handle);
        if (!stack.isNull()) stack->terminatePKI();
        // The pointers are released by hand because the fixture's members would otherwise be
        // destroyed only after Statics::uninit has run.
        stack = nullptr;
        TestServiceApplication::uninstall();
        endpoint = nullptr;
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
        if (!dir.empty()) std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    }
    // The authentication token stays null as Initialize leaves it, so each request made with this
    // header comes without a session. The handle 23 is what the tests look for in the responses.
    static OpcUa_RequestHeader Header() {
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        header.TimeoutHint = 10000;
        header.RequestHandle = 23;
        header.Timestamp = OpcUa_DateTime_UtcNow();
        return header;
    }

    KwCmnPointer<ApplicationUnderTest> app{new ApplicationUnderTest()};
    KwCmnPointer<StacklessEndpoint> endpoint{new StacklessEndpoint()};
    KwCmnPointer<FoundationStack> stack;
    OpcUa_Endpoint* handle = nullptr;
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
    OpcUa_Channel channel = nullptr;
    std::string port, url, dir;
    std::vector<unsigned char> certificateBytes, keyBytes;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
};

TEST_F(ServiceFrameLoopback, DiscoveryWithoutSessionAndFaultsForSessionServices) {
    // Host and path are chosen to tell two things apart: the answers must take localhost from this
    // URL, but the path /loop from the endpoint and not /any from here.
    const std::string asked = "opc.tcp://localhost:" + port + "/any";
    OpcUa_String requested;
    OpcUa_String_Initialize(&requested);
    OpcUa_String_AttachReadOnly(&requested, asked.c_str());

    OpcUa_RequestHeader header = Header();
    OpcUa_GetEndpointsResponse endpoints;
    OpcUa_GetEndpointsResponse_Initialize(&endpoints);
    ASSERT_EQ(OpcUa_ClientApi_GetEndpoints(channel, &header, &requested, 0, nullptr, 0, nullptr,
                                           &endpoints.ResponseHeader, &endpoints.NoOfEndpoints, &endpoints.Endpoints),
              OpcUa_Good);
    EXPECT_EQ(endpoints.ResponseHeader.ServiceResult, OpcUa_Good);
    EXPECT_EQ(endpoints.ResponseHeader.RequestHandle, 23u);
    // An ASSERT, since the lines below read element 0 of the array.
    ASSERT_EQ(endpoints.NoOfEndpoints, 1);
    EXPECT_EQ(std::string(OpcUa_String_GetRawString(&endpoints.Endpoints[0].EndpointUrl)),
              "opc.tcp://localhost:" + port + "/loop");
    EXPECT_EQ(endpoints.Endpoints[0].SecurityLevel, 11);
    OpcUa_GetEndpointsResponse_Clear(&endpoints);

    OpcUa_FindServersResponse servers;
    OpcUa_FindServersResponse_Initialize(&servers);
    ASSERT_EQ(OpcUa_ClientApi_FindServers(channel, &header, &requested, 0, nullptr, 0, nullptr,
                                          &servers.ResponseHeader, &servers.NoOfServers, &servers.Servers),
              OpcUa_Good);
    ASSERT_EQ(servers.NoOfServers, 1);
    EXPECT_EQ(std::string(OpcUa_String_GetRawString(&servers.Servers[0].ApplicationUri)), "urn:ostrik:loopback");
    ASSERT_EQ(servers.Servers[0].NoOfDiscoveryUrls, 1);
    EXPECT_EQ(std::string(OpcUa_String_GetRawString(&servers.Servers[0].DiscoveryUrls[0])),
              "opc.tcp://localhost:" + port + "/loop");
    OpcUa_FindServersResponse_Clear(&servers);

    // Read and CreateSubscription with no session: one fault each, the request handle kept.
    OpcUa_ReadValueId item;
    OpcUa_ReadValueId_Initialize(&item);
    // Attribute 13 is Value in OPC UA. The node id stays null, as the answer expected concerns the
    // session and not the item.
    item.AttributeId = 13;
    OpcUa_ReadResponse read;
    OpcUa_ReadResponse_Initialize(&read);
    // The client call returns Good even for a ServiceFault, because a fault is a well-formed
    // answer; the refusal itself is found in the response header's ServiceResult.
    EXPECT_EQ(OpcUa_ClientApi_Read(channel, &header, 0, OpcUa_TimestampsToReturn_Both, 1, &item, &read.ResponseHeader,
                                   &read.NoOfResults, &read.Results, &read.NoOfDiagnosticInfos, &read.DiagnosticInfos),
              OpcUa_Good);
    EXPECT_EQ(read.ResponseHeader.ServiceResult, OpcUa_BadSessionIdInvalid);
    EXPECT_EQ(read.ResponseHeader.RequestHandle, 23u);
    EXPECT_EQ(read.NoOfResults, 0);
    OpcUa_ReadResponse_Clear(&read);

    OpcUa_CreateSubscriptionResponse created;
    OpcUa_CreateSubscriptionResponse_Initialize(&created);
    // The lifetime count 10 is more than three times the keep-alive count 3, as OPC UA demands, so
    // the missing session is what remains to be refused.
    EXPECT_EQ(OpcUa_ClientApi_CreateSubscription(channel, &header, 1000, 10, 3, 0, OpcUa_True, 0,
                                                 &created.ResponseHeader, &created.SubscriptionId,
                                                 &created.RevisedPublishingInterval, &created.RevisedLifetimeCount,
                                                 &created.RevisedMaxKeepAliveCount),
              OpcUa_Good);
    EXPECT_EQ(created.ResponseHeader.ServiceResult, OpcUa_BadSessionIdInvalid);
    OpcUa_CreateSubscriptionResponse_Clear(&created);
}

}  // namespace

namespace {

// Receives the result of a registration. status starts at 0, the same value as OpcUa_Good, so it
// says something only once the callback has run.
class Registrant : public Refcounted {
public:
    // The cast holds only because registerServer is given a Registrant together with this
    // function.
    static void Record(Refcounted* owner, void*, unsigned int, AsyncAgentResponse* response) {
        static_cast<Registrant*>(owner)->status = static_cast<unsigned int>(response->m_status);
    }
    unsigned int status = 0;
};

// This server as the discovery server of another one built with the library: a named server is acknowledged,
// one without a ServerUri refused, and the registering side hears both.
TEST_F(ServiceFrameLoopback, ARegistrationOfAnotherServerIsAcknowledged) {
    // The fixture does not start the work item processor, so this test starts it ahead of the
    // asynchronous registration and destroys it before TearDown takes the library down.
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    KwCmnPointer<QxClientSession> registration(new QxClientSession());
    ASSERT_EQ(code(registration->setUrl_API(url.c_str())), OpcUa_Good);
    ASSERT_EQ(code(registration->setSecurityPolicy_API(StackServer::kPolicyNone)), OpcUa_Good);
    // One application object plays both parts, so the uri set in each round is also the one the
    // registration carries.
    for (const char* uri : {"urn:ostrik:loopback", ""}) {
        SCOPED_TRACE(uri);
        ASSERT_EQ(code(app->getDescriptionHandle_API()->setApplicationUri(uri)), OpcUa_Good);
        // Registrant, action and log capture are made anew in each round, so the result or log
        // record of one round cannot satisfy the checks of the next.
        KwCmnPointer<Registrant> registrant(new Registrant());
        ActionDone done;
        LogCapture log;
        ASSERT_EQ(code(registration->registerServer(registrant.get(), &Registrant::Record, done.get(), 1, true)),
                  OpcUa_Good);
        // Must come before status is read, since the result arrives by callback; 20000 ms is the
        // longest wait.
        ASSERT_TRUE(done.waitFor(20000));
        const bool named = *uri != '\0';
        EXPECT_EQ(registrant->status, named ? OpcUa_Good : OpcUa_BadServerUriInvalid);
        bool refusalLogged = false;
        for (const CapturedRecord& r : log.records())
            refusalLogged = refusalLogged || r.message == "Error reported in registration response: BadServerUriInvalid";
        EXPECT_EQ(refusalLogged, !named);
    }
    ServerWorkItemProcessor::destroy();
    // Registering opened a client channel of its own next to the fixture's, and it must not be
    // left behind.
    EXPECT_EQ(stack->getClientChannelCount(), 0u);
}

}  // namespace

}  // namespace serviceframe_loopback_test
