// The application's GetEndpoints and FindServers against a stack adapter
// that answers from the test: what goes out, what comes back, the log, and
// that every way out leaves no block of either allocator behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/types/recordarray.h"
#include "fake_client_stack.h"
#include "qx_enumerations.h"
#include "tests/core/types/counting_allocator.h"
#include "utils/log_capture.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace discoverycalls_test {

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const kBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
// Used on both sides of the exchange: the fake's endpoints carry it as their transport profile,
// and the tests send it as the profile filter.
const char* const kUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// Re-exports getInfo as public, so that SetUp can write the certificates and the private key
// straight into the application's information.
class TestApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// Installed allocations that fail from a chosen one on (0: none fails).
std::atomic<int> g_coreLeft{0};
// A countdown of its own for the stack side, so that a test can make one allocator fail while the
// other keeps serving.
std::atomic<int> g_stackLeft{0};
// Counts g_coreLeft down and refuses the one allocation that takes it from 1 to 0. With 3, the
// first two calls succeed (3 to 2, 2 to 1), the third returns null, and from the fourth on the
// counter is 0 and blocks are handed out again. So exactly one allocation fails for each time the
// counter is set, and the code after the failure runs with a working allocator. Reallocations do
// not pass through here and are not counted down.
void* FailingCoreAllocate(size_t size) {
    if (g_coreLeft.load() > 0 && g_coreLeft.fetch_sub(1) == 1) return nullptr;
    return CountingAllocator::CoreAllocate(size);
}
// Same countdown as FailingCoreAllocate, over g_stackLeft. The size parameter is 32 bits wide
// here, which is what the last test of the suite relies on.
OpcUa_Void* FailingStackAllocate(OpcUa_UInt32 size) {
    if (g_stackLeft.load() > 0 && g_stackLeft.fetch_sub(1) == 1) return nullptr;
    return CountingAllocator::StackAllocate(size);
}

// Puts a fresh application and a fake stack behind the two singletons for each test, on top of the
// counting allocators. The tests call the application directly, while the application reaches the
// fake through FoundationStack::m_instance.
class DiscoveryCalls : public CountingAllocator::Fixture {
protected:
    void SetUp() override {
        // Has to run first: the lines below replace the allocation functions that the base fixture
        // put in place, and the application must be created only after that, so that its blocks
        // come from the replaced functions.
        CountingAllocator::Fixture::SetUp();
        ASSERT_EQ(QxInitializeMemorySystem(FailingCoreAllocate, CountingAllocator::CoreReallocate,
                                           CountingAllocator::CoreFree),
                  0u);
        // Only the allocation entry is swapped; the other entries of the table stay as the base
        // fixture left them.
        m_counting.MemAlloc = FailingStackAllocate;
        g_coreLeft = g_stackLeft = 0;
        m_app = new TestApplication();
        // The singleton pointer and m_app refer to the same object, so TearDown has to clear both
        // before the application can go away.
        QxApplication::m_instance = KwCmnPointer<QxApplication>(m_app.get());
        m_stack = new FakeClientStack();
        FoundationStack::m_instance = KwCmnPointer<FoundationStack>(m_stack.get());
        // An arbitrary but recognisable timeout. The tests look for 4321 as the timeout hint of
        // the request, which shows that both services use the session timeout group.
        ASSERT_EQ(code(m_app->setServiceTimeout_API(TimeoutGroup_Session, 4321)), OpcUa_Good);
        // The tests expect this list, in this order, as the locales of both requests.
        QxLocalizedTextManager::instance()->setDefaultLocales({"de-DE", "en"});
        // The application's certificate, key and the discovery server's certificate.
        ApplicationInfo& info = m_app->getInfo();
        // The two certificates and the key differ in length and fill byte (900 of 0xC1, 700 of
        // 0xD5, 1190 of 0x4B), so an exchanged or shortened buffer shows up in the comparisons
        // with what the fake received.
        info.m_instanceCertificate.init(static_cast<unsigned int>(m_certificate.size()), m_certificate.data());
        info.m_discoveryServerCertificate.init(static_cast<unsigned int>(m_discoveryCertificate.size()),
                                               m_discoveryCertificate.data());
        info.m_privateKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // The key's buffer comes from the stack's allocator and belongs to the application's
        // information from here on; the fixture does not free it itself.
        info.m_privateKey.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(m_key.size())));
        ASSERT_NE(info.m_privateKey.Key.Data, nullptr);
        info.m_privateKey.Key.Length = static_cast<OpcUa_Int32>(m_key.size());
        std::copy(m_key.begin(), m_key.end(), info.m_privateKey.Key.Data);
    }
    void TearDown() override {
        // Disarms both countdowns first, so that a test that stopped early on a failed assertion
        // cannot make an allocation during the teardown fail.
        g_coreLeft = g_stackLeft = 0;
        // Read while the fake still exists; the lines below drop both pointers to it. The
        // application and the stack are released before the base fixture's TearDown runs.
        EXPECT_EQ(m_stack->openChannels(), 0u) << "a channel stayed open";
        FoundationStack::m_instance = nullptr;
        m_stack = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        CountingAllocator::Fixture::TearDown();
    }

    // Records at the level, as "text".
    std::vector<std::string> logged(unsigned int level) {
        std::vector<std::string> out;
        // Filters by level alone, whatever the source. The tests that compare full Info or Debug
        // text filter by source as well.
        for (const CapturedRecord& r : m_log.records())
            if (r.level == level) out.push_back(r.message);
        return out;
    }

    // Builds one endpoint for the fake to return. Mode 1 gets the None policy and a certificate
    // length of 0, while every other mode gets Basic256Sha256 and 1200. The tokens become the
    // policy ids of the endpoint's user identity tokens, and each adds one line to the Info log.
    static FakeClientStack::Endpoint endpoint(const std::string& url, int mode, std::vector<std::string> tokens) {
        return {url, mode == 1 ? kNone : kBasic256Sha256, kUaTcp, mode, static_cast<size_t>(mode == 1 ? 0 : 1200),
                "Pump", "urn:pump", "urn:product", "", "", tokens, {}};
    }

    // As a member it exists before SetUp runs, so it also captures what the application logs while
    // it starts. Tests therefore either search for their first own record or clear the capture
    // before the call.
    LogCapture m_log;
    Bytes m_certificate = Bytes(900, 0xC1);
    Bytes m_discoveryCertificate = Bytes(700, 0xD5);
    Bytes m_key = Bytes(1190, 0x4B);
    KwCmnPointer<TestApplication> m_app;
    KwCmnPointer<FakeClientStack> m_stack;
};

}  // namespace

// ------------------------------------------------------------ GetEndpoints

TEST_F(DiscoveryCalls, GetEndpointsSendsOverANoneChannelAndCopiesAndLogsEachEndpoint) {
    // The two endpoints differ in mode, policy, certificate length and number of tokens, so that a
    // record filled from the wrong endpoint is noticed. The checks below look at the second one,
    // which a copy that stops after the first would miss.
    m_stack->endpoints = {endpoint("opc.tcp://pump:4840", 1, {"anonymous"}),
                          endpoint("opc.tcp://pump:4840", 3, {"anonymous", "user"})};
    const char* profiles[] = {kUaTcp};
    // Both outputs start with junk, a count of 99 and a non-null pointer that does not point to
    // records, so the checks only pass if the call really writes them.
    unsigned int count = 99;
    EndpointDescriptionStruct* records = reinterpret_cast<EndpointDescriptionStruct*>(this);
    ASSERT_EQ(code(m_app->getEndpointsFromServer_API("opc.tcp://pump:4840", 1, profiles, &count, &records)),
              OpcUa_Good);

    // The ASSERT also guards the index below: entry 0 is the open, entry 1 the service request,
    // entry 2 the close.
    ASSERT_EQ(m_stack->sequence(), (std::vector<std::string>{"open", "GetEndpoints", "close"}));
    const FakeClientStack::Call call = m_stack->calls()[1];
    EXPECT_EQ(call.sessionUrl, "opc.tcp://pump:4840");
    EXPECT_EQ(call.endpointUrl, "opc.tcp://pump:4840");
    EXPECT_EQ(call.mode, 1u);
    EXPECT_EQ(call.policy, kNone);
    EXPECT_TRUE(call.clientCertificate.empty()) << "opc.tcp sends no client certificate";
    EXPECT_TRUE(call.clientKey.empty());
    EXPECT_FALSE(call.channelSharing);
    EXPECT_EQ(call.locales, (std::vector<std::string>{"de-DE", "en"}));
    EXPECT_EQ(call.filter, std::vector<std::string>{kUaTcp});
    EXPECT_EQ(call.timeoutHint, 4321u);

    ASSERT_EQ(count, 2u);
    ASSERT_NE(records, nullptr);
    EXPECT_STREQ(records[1].m_endpointUrl, "opc.tcp://pump:4840");
    EXPECT_STREQ(records[1].m_securityPolicyUri, kBasic256Sha256);
    EXPECT_EQ(records[1].m_securityMode, 3);
    EXPECT_EQ(records[1].m_serverCertificate.getLength(), 1200u);
    EXPECT_STREQ(records[1].m_server.m_applicationUri, "urn:pump");
    ASSERT_EQ(records[1].m_noOfUserIdentityTokens, 2u);
    EXPECT_STREQ(records[1].m_userIdentityTokens[1].m_policyId, "user");

    // Eleven fixed lines and one per token make 13 for this endpoint. The first endpoint has a
    // single token and therefore takes 12.
    const std::vector<std::string> second = {"Endpoint idx        : 1",
                                             "EndpointUrl         : 'opc.tcp://pump:4840'",
                                             std::string("SecurityPolicyUri   : '") + kBasic256Sha256 + "'",
                                             "SecurityMode        : 3",
                                             std::string("TransportProfileUri : '") + kUaTcp + "'",
                                             "Certificate length  : 1200",
                                             "Server.ServerName          : 'Pump'",
                                             "Server.ServerUri           : 'urn:pump'",
                                             "Server.ProductUri          : 'urn:product'",
                                             "Server.GatewayServerUri    : ''",
                                             "Server.DiscoveryProfileUri : ''",
                                             "UserIdentity token policy id : anonymous",
                                             "UserIdentity token policy id : user"};
    std::vector<std::string> info;
    // rfind with position 0 matches only at the start of the source, so it works as a prefix test
    // and keeps records of other sources out.
    for (const CapturedRecord& r : m_log.records())
        if (r.level == NaltoUtil::TraceLevel::Info && r.source.rfind("QxApplication(", 0) == 0) info.push_back(r.message);
    // From the first endpoint's first line on (the application's own start is logged before).
    const auto first = std::find(info.begin(), info.end(), "Endpoint idx        : 0");
    // 12 lines for the first endpoint plus 13 for the second make 25. If the first line is not
    // found, first equals end and the difference is 0, so the ASSERT stops before first + 12 could
    // step past the end.
    ASSERT_EQ(info.end() - first, static_cast<long>(12 + second.size()));
    EXPECT_EQ(std::vector<std::string>(first + 12, info.end()), second);
    EXPECT_TRUE(logged(NaltoUtil::TraceLevel::Error).empty());
    // The array belongs to the caller, who gives it back together with the count the call
    // reported.
    RecordArray::Delete(records, count);
}

// Runs getEndpointsFromServer_API through a table of good and bad answers. Refused arguments leave
// no trace at the stack, a failed open is not followed by a close, and a failed service still
// closes its channel.
TEST_F(DiscoveryCalls, GetEndpointsOutcomes) {
    const char* profiles[] = {kUaTcp, "urn:other"};
    // openStatus and serviceStatus are what the fake is told to answer, and status is what the
    // caller has to see. In the null URL case the fake's open supplies the Bad status, so the row
    // shows that a null URL gets as far as the open instead of being refused as an argument.
    struct Case {
        const char* name;
        const char* url;
        unsigned int profileCount;
        const char* const* profileUris;
        std::vector<std::string> locales;
        unsigned int openStatus, serviceStatus;
        size_t endpoints;
        unsigned int status;
        std::vector<std::string> calls;
        bool certificateAndKey;
    } cases[] = {
        {"two endpoints", "opc.tcp://a:1", 2, profiles, {"en"}, OpcUa_Good, OpcUa_Good, 2, OpcUa_Good,
         {"open", "GetEndpoints", "close"}, false},
        {"no endpoints", "opc.tcp://a:1", 0, nullptr, {"en"}, OpcUa_Good, OpcUa_Good, 0, OpcUa_Good,
         {"open", "GetEndpoints", "close"}, false},
        {"channel does not open", "opc.tcp://a:1", 0, nullptr, {}, OpcUa_BadCommunicationError, OpcUa_Good, 2,
         OpcUa_BadCommunicationError, {"open"}, false},
        {"service fails", "opc.tcp://a:1", 0, nullptr, {}, OpcUa_Good, OpcUa_BadTimeout, 2, OpcUa_BadTimeout,
         {"open", "GetEndpoints", "close"}, false},
        {"null profiles with a count", "opc.tcp://a:1", 2, nullptr, {}, OpcUa_Good, OpcUa_Good, 2,
         OpcUa_BadInvalidArgument, {}, false},
        {"https sends certificate and key", "https://a:443", 0, nullptr, {}, OpcUa_Good, OpcUa_Good, 1, OpcUa_Good,
         {"open", "GetEndpoints", "close"}, true},
        {"upper-case HTTPS too", "HTTPS://a:443", 0, nullptr, {}, OpcUa_Good, OpcUa_Good, 1, OpcUa_Good,
         {"open", "GetEndpoints", "close"}, true},
        {"a null URL is empty", nullptr, 0, nullptr, {}, OpcUa_BadTcpEndpointUrlInvalid, OpcUa_Good, 0,
         OpcUa_BadTcpEndpointUrlInvalid, {"open"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per case starts with an empty call list and no endpoints. The previous one
        // stays referenced by the singleton until the next line replaces it there.
        m_stack = new FakeClientStack();
        FoundationStack::m_instance = KwCmnPointer<FoundationStack>(m_stack.get());
        m_stack->openStatus = QxStatus(c.openStatus);
        m_stack->serviceStatus = QxStatus(c.serviceStatus);
        // One token per endpoint, which gives 11 + 1 = 12 Info records each. The log check below
        // multiplies by that number, so another token here would have to change it.
        for (size_t i = 0; i < c.endpoints; ++i) m_stack->endpoints.push_back(endpoint("opc.tcp://a:1", 2, {"x"}));
        QxLocalizedTextManager::instance()->setDefaultLocales(c.locales);
        // Cleared after the setup and right before the call, because the checks below count every
        // Info and Error record without looking at the source.
        m_log.clear();
        unsigned int count = 7;
        EndpointDescriptionStruct* records = reinterpret_cast<EndpointDescriptionStruct*>(this);
        EXPECT_EQ(code(m_app->getEndpointsFromServer_API(c.url, c.profileCount, c.profileUris, &count, &records)),
                  c.status);
        EXPECT_EQ(m_stack->sequence(), c.calls);
        const bool good = c.status == OpcUa_Good;
        EXPECT_EQ(count, good ? c.endpoints : 0u);
        // Success without endpoints also yields a null array with count 0, so a null array alone
        // does not mean failure; the status decides.
        EXPECT_EQ(records == nullptr, !good || c.endpoints == 0);
        // The Info records describe the endpoints; a failure writes nothing.
        EXPECT_EQ(logged(NaltoUtil::TraceLevel::Info).size(), good ? 12 * c.endpoints : 0u);
        EXPECT_TRUE(logged(NaltoUtil::TraceLevel::Error).empty());
        // More than one call means that the request was sent. For a refused argument or a failed
        // open there is no entry 1 to look at.
        if (c.calls.size() > 1) {
            const FakeClientStack::Call call = m_stack->calls()[1];
            // Empty lists go out as count 0 with an array, never as null.
            EXPECT_TRUE(call.localesGiven);
            EXPECT_TRUE(call.filterGiven);
            EXPECT_EQ(call.locales, c.locales);
            EXPECT_EQ(call.filter.size(), c.profileCount);
            // Over https, in either case of the scheme, the request carries the application's
            // certificate and key; over opc.tcp both stay empty. No server certificate is passed
            // in either case.
            EXPECT_EQ(call.clientCertificate, c.certificateAndKey ? m_certificate : Bytes());
            EXPECT_EQ(call.clientKey, c.certificateAndKey ? m_key : Bytes());
            EXPECT_TRUE(call.serverCertificate.empty());
        }
        // Also runs for the failed and empty cases, where the array is null and the count is 0.
        RecordArray::Delete(records, count);
        EXPECT_EQ(m_stack->openChannels(), 0u);
    }
}

// Passes null for one output at a time, the count and then the array or the other way round, with
// otherwise valid arguments. The empty call list at the end shows that not even a channel was
// opened.
TEST_F(DiscoveryCalls, NullOutputsAreRefusedBeforeAnyTraffic) {
    unsigned int count = 0;
    EndpointDescriptionStruct* endpoints = nullptr;
    ApplicationDescriptionStruct* servers = nullptr;
    EXPECT_EQ(code(m_app->getEndpointsFromServer_API("opc.tcp://a:1", 0, nullptr, nullptr, &endpoints)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_app->getEndpointsFromServer_API("opc.tcp://a:1", 0, nullptr, &count, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_app->findServers_API("opc.tcp://a:1", kNone, static_cast<tagEnumMessageSecurityMode>(1), 0,
                                          nullptr, &count, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_app->findServers_API("opc.tcp://a:1", kNone, static_cast<tagEnumMessageSecurityMode>(1), 0,
                                          nullptr, nullptr, &servers)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(m_stack->calls().empty());
}

// ------------------------------------------------------------- FindServers

TEST_F(DiscoveryCalls, FindServersUsesTheGivenSecurityAndTheApplicationsCertificates) {
    // The fields are, in order, locale, name, application type, application URI, discovery profile
    // URI, product URI and gateway URI, as the expected log lines below show. The second server
    // leaves the last three empty to cover empty strings.
    m_stack->servers = {{"en", "Pump", 0, "urn:pump", "urn:profile", "urn:product", "urn:gateway"},
                        {"de", "Ventil", 1, "urn:valve", "", "", ""}};
    // The null entry is deliberate: it has to arrive as an empty string at its own position, not
    // be dropped or end the list.
    const char* uris[] = {"urn:pump", nullptr};
    unsigned int count = 5;
    ApplicationDescriptionStruct* records = reinterpret_cast<ApplicationDescriptionStruct*>(this);
    ASSERT_EQ(code(m_app->findServers_API("opc.tcp://lds:4840", kBasic256Sha256,
                                          static_cast<tagEnumMessageSecurityMode>(3), 2, uris, &count, &records)),
              OpcUa_Good);
    ASSERT_EQ(m_stack->sequence(), (std::vector<std::string>{"open", "FindServers", "close"}));
    // Security is checked on the open and the close too, not just on the request. Unlike
    // GetEndpoints over opc.tcp, the certificates and the key are handed over here.
    for (const FakeClientStack::Call& call : m_stack->calls()) {
        EXPECT_EQ(call.mode, 3u);
        EXPECT_EQ(call.policy, kBasic256Sha256);
        EXPECT_EQ(call.sessionUrl, "opc.tcp://lds:4840");
        EXPECT_EQ(call.clientCertificate, m_certificate);
        EXPECT_EQ(call.serverCertificate, m_discoveryCertificate);
        EXPECT_EQ(call.clientKey, m_key);
        EXPECT_FALSE(call.channelSharing);
    }
    const FakeClientStack::Call call = m_stack->calls()[1];
    EXPECT_EQ(call.endpointUrl, "opc.tcp://lds:4840");
    EXPECT_EQ(call.locales, (std::vector<std::string>{"de-DE", "en"}));
    EXPECT_EQ(call.filter, (std::vector<std::string>{"urn:pump", ""}));
    EXPECT_EQ(call.timeoutHint, 4321u);

    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(records[0].m_applicationUri, "urn:pump");
    EXPECT_STREQ(records[0].m_gatewayServerUri, "urn:gateway");
    EXPECT_EQ(records[1].m_applicationType, 1);
    EXPECT_STREQ(records[1].m_applicationUri, "urn:valve");
    // One line for the number of servers and seven for each server, 15 in all. The comparison
    // covers the whole list, so an additional Debug record from QxApplication would fail it as
    // well.
    const std::vector<std::string> expected = {"Number of servers = 2",
                                               "Server, idx = 0",
                                               "Name (locale = 'en') = 'Pump'",
                                               "ApplicationType     = '0",
                                               "ApplicationUri      = 'urn:pump'",
                                               "DiscoveryProfileUri = 'urn:profile'",
                                               "ProductUri          = 'urn:product'",
                                               "GatewayServerUri    = 'urn:gateway'",
                                               "Server, idx = 1",
                                               "Name (locale = 'de') = 'Ventil'",
                                               "ApplicationType     = '1",
                                               "ApplicationUri      = 'urn:valve'",
                                               "DiscoveryProfileUri = ''",
                                               "ProductUri          = ''",
                                               "GatewayServerUri    = ''"};
    std::vector<std::string> debug;
    for (const CapturedRecord& r : m_log.records())
        if (r.level == NaltoUtil::TraceLevel::Debug && r.source.rfind("QxApplication(", 0) == 0) debug.push_back(r.message);
    EXPECT_EQ(debug, expected);
    RecordArray::Delete(records, count);
}

// The counterpart of GetEndpointsOutcomes for findServers_API, which also validates policy and
// mode and writes an Error record for some failures.
TEST_F(DiscoveryCalls, FindServersOutcomes) {
    const char* uris[] = {"urn:a"};
    const unsigned int none = 1, sign = 2;
    // Refusals of policy, mode or URI list expect an empty call list, so validation comes before
    // the open. Modes 0 and 4 lie just outside the accepted range of 1 to 3. A failed open is
    // logged as an Error, while a failed service is only returned as a status.
    struct Case {
        const char* name;
        const char* policy;
        unsigned int mode;
        unsigned int uriCount;
        const char* const* serverUris;
        unsigned int openStatus, serviceStatus;
        size_t servers;
        unsigned int status;
        std::vector<std::string> calls;
        std::string error;  // the one Error record, "" for none
    } cases[] = {
        {"two servers, no URIs", kNone, none, 0, nullptr, OpcUa_Good, OpcUa_Good, 2, OpcUa_Good,
         {"open", "FindServers", "close"}, ""},
        {"no servers", kNone, sign, 1, uris, OpcUa_Good, OpcUa_Good, 0, OpcUa_Good, {"open", "FindServers", "close"},
         ""},
        {"channel does not open: no close", kNone, none, 1, uris, OpcUa_BadConnectionRejected, OpcUa_Good, 1,
         OpcUa_BadConnectionRejected, {"open"}, "Failed to open channel to discovery server: BadConnectionRejected"},
        {"service fails", kNone, none, 1, uris, OpcUa_Good, OpcUa_BadServiceUnsupported, 1,
         OpcUa_BadServiceUnsupported, {"open", "FindServers", "close"}, ""},
        // Refused instead of silently falling back to None: no channel without the security asked for.
        {"unknown policy", "http://opcfoundation.org/UA/SecurityPolicy#Aes128", sign, 0, nullptr, OpcUa_Good,
         OpcUa_Good, 1, OpcUa_BadInvalidArgument, {},
         "Invalid security policy for FindServers: 'http://opcfoundation.org/UA/SecurityPolicy#Aes128'"},
        {"null policy", nullptr, sign, 0, nullptr, OpcUa_Good, OpcUa_Good, 1, OpcUa_BadInvalidArgument, {},
         "Invalid security policy for FindServers: ''"},
        {"mode 0", kBasic256Sha256, 0, 0, nullptr, OpcUa_Good, OpcUa_Good, 1, OpcUa_BadInvalidArgument, {},
         "Invalid message security mode for FindServers: 0"},
        {"mode 4", kBasic256Sha256, 4, 0, nullptr, OpcUa_Good, OpcUa_Good, 1, OpcUa_BadInvalidArgument, {},
         "Invalid message security mode for FindServers: 4"},
        {"null URIs with a count", kNone, none, 3, nullptr, OpcUa_Good, OpcUa_Good, 1, OpcUa_BadInvalidArgument, {},
         "Invalid server URI list for FindServers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_stack = new FakeClientStack();
        FoundationStack::m_instance = KwCmnPointer<FoundationStack>(m_stack.get());
        m_stack->openStatus = QxStatus(c.openStatus);
        m_stack->serviceStatus = QxStatus(c.serviceStatus);
        for (size_t i = 0; i < c.servers; ++i)
            m_stack->servers.push_back({"en", "S" + std::to_string(i), 0, "urn:s", "", "", ""});
        m_log.clear();
        unsigned int count = 7;
        ApplicationDescriptionStruct* records = reinterpret_cast<ApplicationDescriptionStruct*>(this);
        EXPECT_EQ(code(m_app->findServers_API("opc.tcp://lds:4840", c.policy,
                                              static_cast<tagEnumMessageSecurityMode>(c.mode), c.uriCount,
                                              c.serverUris, &count, &records)),
                  c.status);
        EXPECT_EQ(m_stack->sequence(), c.calls);
        const bool good = c.status == OpcUa_Good;
        EXPECT_EQ(count, good ? c.servers : 0u);
        EXPECT_EQ(records == nullptr, !good || c.servers == 0);
        // Compares the complete list of Error records, so a second record, or one in a case that
        // expects none, fails too.
        EXPECT_EQ(logged(NaltoUtil::TraceLevel::Error),
                  c.error.empty() ? std::vector<std::string>() : std::vector<std::string>{c.error});
        if (c.calls.size() > 1) {
            const FakeClientStack::Call call = m_stack->calls()[1];
            EXPECT_TRUE(call.filterGiven) << "no URIs go out as an empty array, not as null";
            EXPECT_EQ(call.filter.size(), c.uriCount);
        }
        RecordArray::Delete(records, count);
    }
}

// ------------------------------------------- failing allocations on every path

TEST_F(DiscoveryCalls, EveryFailedAllocationAnswersBadAndLeavesNothing) {
    // Two records per service, with several tokens and with both filled and empty strings, so that
    // a failure can also hit when part of the result has already been copied.
    m_stack->endpoints = {endpoint("opc.tcp://a:1", 1, {"a", "b"}), endpoint("opc.tcp://a:1", 3, {"c"})};
    m_stack->servers = {{"en", "S", 0, "urn:s", "urn:d", "urn:p", "urn:g"}, {"de", "T", 1, "urn:t", "", "", ""}};
    const char* profiles[] = {kUaTcp};
    const char* uris[] = {"urn:s", "urn:t"};
    // One call of either kind; the outputs are checked and freed here.
    auto call = [&](int service, unsigned int& count, bool& nullArray) {
        tagEnumStatusCode status;
        // Junk again before each call, so that a failure which leaves the outputs untouched is
        // caught by the checks for 0 and null.
        count = 3;
        if (service == 0) {
            EndpointDescriptionStruct* records = reinterpret_cast<EndpointDescriptionStruct*>(this);
            // The https URL makes the call take along certificate and key, so the allocations of
            // that path are covered as well.
            status = m_app->getEndpointsFromServer_API("https://a:1", 1, profiles, &count, &records);
            // Noted before the array is freed, since the caller of the lambda only gets this flag.
            // Freeing here is what lets the block counts be compared after a successful call.
            nullArray = records == nullptr;
            if (!nullArray) RecordArray::Delete(records, count);
        } else {
            ApplicationDescriptionStruct* records = reinterpret_cast<ApplicationDescriptionStruct*>(this);
            status = m_app->findServers_API("opc.tcp://a:1", kBasic256Sha256,
                                            static_cast<tagEnumMessageSecurityMode>(2), 2, uris, &count, &records);
            nullArray = records == nullptr;
            if (!nullArray) RecordArray::Delete(records, count);
        }
        return status;
    };
    // Number of blocks currently held from each allocator, read under the ledger's lock.
    auto live = [] {
        std::lock_guard<std::mutex> guard(CountingAllocator::ledger.lock);
        return std::make_pair(CountingAllocator::ledger.core.size(), CountingAllocator::ledger.stack.size());
    };
    // Running total of allocations made, unlike live, which looks at the blocks still held. The
    // difference around a call tells how many allocations that call needed.
    auto allocations = [](bool stackSide) {
        std::lock_guard<std::mutex> guard(CountingAllocator::ledger.lock);
        return stackSide ? CountingAllocator::ledger.stackAllocations : CountingAllocator::ledger.coreAllocations;
    };
    // Taken once for the whole test, so a block lost in any round also shows in the rounds after
    // it.
    const auto before = live();
    for (int stackSide = 0; stackSide < 2; ++stackSide) {
        for (int service = 0; service < 2; ++service) {
            unsigned int count = 0;
            bool nullArray = true;
            // A good run first measures how many allocations the call makes on this side. If it
            // makes 20, the loop then repeats the call 20 times and fails the 1st, the 2nd and so
            // on up to the 20th. The ASSERT on more than 3 keeps the loop from passing because
            // there was almost nothing to fail.
            const unsigned long start = allocations(stackSide != 0);
            ASSERT_EQ(code(call(service, count, nullArray)), OpcUa_Good);
            const unsigned long total = allocations(stackSide != 0) - start;
            ASSERT_GT(total, 3u);
            for (unsigned long failAt = 1; failAt <= total; ++failAt) {
                SCOPED_TRACE(std::string(stackSide ? "stack" : "core") + " allocation " + std::to_string(failAt) +
                             (service ? " of FindServers" : " of GetEndpoints"));
                (stackSide ? g_stackLeft : g_coreLeft) = static_cast<int>(failAt);
                const tagEnumStatusCode status = call(service, count, nullArray);
                // Disarmed right after the call, because a countdown that was not used up would
                // otherwise hit an allocation outside it.
                g_coreLeft = g_stackLeft = 0;
                // Not every failed allocation has to make the call fail, so the outputs are
                // checked only for a Bad status. The checks for open channels and remaining blocks
                // below hold for both results.
                if (QxStatusIsBad(status)) {
                    // Out of memory, or Bad where a record's text could not be copied.
                    EXPECT_TRUE(code(status) == OpcUa_BadOutOfMemory || code(status) == OpcUa_Bad)
                        << std::hex << code(status);
                    EXPECT_EQ(count, 0u);
                    EXPECT_TRUE(nullArray);
                }
                EXPECT_EQ(m_stack->openChannels(), 0u);
                EXPECT_EQ(live(), before) << "blocks left behind";
            }
        }
    }
    // Among the failures: a server URI that could not be copied, which is logged.
    const std::vector<std::string> errors = logged(NaltoUtil::TraceLevel::Error);
    // The log is not cleared between the rounds, so the list holds the errors of every failed call
    // and one match is enough.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed to copy server URI string: BadOutOfMemory"),
              errors.end());
}

// ------------------------------------------------------------- parallel calls

TEST_F(DiscoveryCalls, ParallelCallsEachHaveTheirOwnSessionAndOneBlockedCallHoldsNoOneUp) {
    // The waits and joins below have no time limit of their own, so the watchdog is started before
    // the first thread.
    Watchdog watchdog("parallel discovery calls", std::chrono::seconds(60));
    m_stack->endpoints = {endpoint("opc.tcp://a:1", 1, {"anonymous"})};
    m_stack->servers = {{"en", "S", 0, "urn:s", "", "", ""}};
    std::mutex mutex;
    std::condition_variable changed;
    bool blockedInside = false, release = false;
    // Runs inside the service call. Only the blocked URL stops here, reporting its arrival through
    // blockedInside and then waiting for release; other URLs return without touching the mutex.
    // The predicate makes the wait immune to spurious wake-ups.
    m_stack->duringService = [&](const std::string& url) {
        if (url != "opc.tcp://blocked:1") return;
        std::unique_lock<std::mutex> lock(mutex);
        blockedInside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    // Atomic because the worker threads increment it concurrently. They only count successes, and
    // the assertions stay in the main thread.
    std::atomic<int> good{0};
    auto getEndpoints = [&](const std::string& url) {
        unsigned int count = 0;
        EndpointDescriptionStruct* records = nullptr;
        if (m_app->getEndpointsFromServer_API(url.c_str(), 0, nullptr, &count, &records) == OpcUa_Good && count == 1)
            ++good;
        RecordArray::Delete(records, count);
    };
    auto findServers = [&](const std::string& url) {
        unsigned int count = 0;
        ApplicationDescriptionStruct* records = nullptr;
        if (m_app->findServers_API(url.c_str(), kNone, static_cast<tagEnumMessageSecurityMode>(1), 0, nullptr, &count,
                                   &records) == OpcUa_Good &&
            count == 1)
            ++good;
        RecordArray::Delete(records, count);
    };
    std::thread blocked(getEndpoints, "opc.tcp://blocked:1");
    {
        // Waits until the first call really is inside its service. Without this the others might
        // finish before it starts, and the test would prove nothing.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return blockedInside; });
    }
    // While one call waits in its service, the others run to the end and the information lock is free.
    std::vector<std::thread> others;
    for (int i = 0; i < 3; ++i) others.emplace_back(getEndpoints, "opc.tcp://free:" + std::to_string(i));
    for (int i = 0; i < 3; ++i) others.emplace_back(findServers, "opc.tcp://lds:" + std::to_string(i));
    // These joins return only if none of the six calls has to wait for the blocked one. Three of
    // each service give the 6 below.
    for (std::thread& t : others) t.join();
    EXPECT_EQ(good.load(), 6);
    EXPECT_EQ(m_app->setManufacturerName_API("taken while a call waits"), OpcUa_Good);
    // The one open channel belongs to the blocked call; the six finished calls have closed theirs.
    EXPECT_EQ(m_stack->openChannels(), 1u);
    {
        // The flag is set under the mutex, so the change cannot fall between the waiter's check of
        // the predicate and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Joined before the test returns, since the thread uses the mutex, the condition variable and
    // the flags on this stack frame.
    blocked.join();
    EXPECT_EQ(good.load(), 7);

    size_t opens = 0;
    for (const FakeClientStack::Call& call : m_stack->calls()) {
        if (call.what != "open") continue;
        ++opens;
        EXPECT_FALSE(call.channelSharing);
    }
    // One channel per call: 1 blocked, 3 GetEndpoints and 3 FindServers. With open, request and
    // close for each, that makes 7 * 3 = 21 entries.
    EXPECT_EQ(opens, 7u);
    EXPECT_EQ(m_stack->sequence().size(), 21u);
}

/* A server URI count whose string block the stack allocator's 32-bit size
 * cannot express is refused as an allocation failure, before one URI is
 * read or written: the size cut to 32 bits would be a block of 16 bytes. */
TEST_F(DiscoveryCalls, FindServersRefusesAUriListItCannotAllocate) {
    // The array has two entries while the call below claims 0x10000001, so a loop over the claimed
    // count would run past its end. At 16 bytes per string the block would need 0x100000010 bytes,
    // of which the low 32 bits are just 0x10.
    const char* uris[] = {"urn:a", "urn:b"};
    unsigned int count = 5;
    ApplicationDescriptionStruct* records = nullptr;
    EXPECT_EQ(code(m_app->findServers_API("opc.tcp://lds:4840", kNone, static_cast<tagEnumMessageSecurityMode>(1),
                                          0x10000001u, uris, &count, &records)),
              OpcUa_BadOutOfMemory);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records, nullptr);
    // The refusal comes after the channel was opened, unlike that of a null list, so the channel
    // has to be closed again although no FindServers request was sent.
    EXPECT_EQ(m_stack->sequence(), (std::vector<std::string>{"open", "close"}));
}

}  // namespace discoverycalls_test
