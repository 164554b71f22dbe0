// The application's discovery calls against node-opcua's server
// (ua_server.js) on 127.0.0.1: GetEndpoints answers every endpoint the peer
// announces (compared with what a plain channel call receives), and
// FindServers finds the peer over None and over Basic256Sha256 channels,
// with its server URI filter applied by the peer. The flat functions hand out
// the same records, which the caller clears and frees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "capi/QxApplicationApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordarray.h"
#include "library_marked_running.h"
#include "node_server.h"
#include "opcua_clientapi.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"

namespace discovery_interop_test {

namespace {

// Each case talks to one shared node-opcua process, while the application object and the stack on
// the client side are built in SetUp and taken apart in TearDown. Announcement reads the peer's
// endpoints over a raw channel into tuples; the first case compares them with the C++ method and
// the flat function, and the second takes from them the peer certificate for its secured channels.
// Results come as one block of records, released either by RecordArray::Delete or by clear on each
// record and QxFreeMemory on the block. The channel count in TearDown shows that no client channel
// was left behind.
const char* const kNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const kBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const char* const kPeerUri = "urn:ostrik:interop:node-server";

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// A null raw string becomes "", because a std::string must not be built from a null pointer. Null
// and empty therefore compare equal, as they do where the cases read the records' own char
// pointers.
std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

// The using declaration makes getInfo public here, so the second case can put certificates and the
// key straight into the application's info.
class TestApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// (URL, policy, mode, certificate length) of an endpoint.
using Announced = std::tuple<std::string, std::string, int, unsigned int>;

class DiscoveryInterop : public ::testing::Test {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    void SetUp() override {
        const std::string why = NodePeer::PeerMissing();
        if (!why.empty()) {
            // A missing peer skips the cases on a developer's machine but fails them when CI is
            // exactly "true"; with CI=1 they would still be skipped.
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
            GTEST_SKIP() << why;
        }
        // One peer for the suite's cases: they only ask it (none stops or changes it).
        if (!s_server) {
            // mkdtemp writes the final name over the X characters, so this has to be a writable
            // array and not a pointer to a literal.
            char pattern[] = "/tmp/ostrik-discovery-interop-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            s_pkiDir = pattern;
            s_server.reset(new NodePeer::NodeServer(s_pkiDir));
        }
        m_server = s_server.get();
        // When the peer did not start, s_server stays set, so later cases fail at this same check
        // instead of starting another process.
        ASSERT_GT(m_server->port(), 0) << m_server->firstLine();
        ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
        QxLocalizedTextManager::instance()->setDefaultLocales({"en"});
        m_app = new TestApplication();
        // The singletons are set by hand, so code that goes through m_instance meets this case's
        // own objects.
        QxApplication::m_instance = KwCmnPointer<QxApplication>(m_app.get());
        m_stack = new FoundationStack();
        FoundationStack::m_instance = m_stack;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed ASSERT in SetUp, and then the stack was
        // never made. The count has to be read before the pointers below are dropped.
        if (!m_stack.isNull()) {
            EXPECT_EQ(m_stack->getClientChannelCount(), 0u);
        }
        // The singleton and the fixture's pointer hold the same object, so both are cleared: first
        // for the stack, then for the application, the reverse of how they were made.
        FoundationStack::m_instance = nullptr;
        m_stack = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        if (QxLocalizedTextManager::instance() != nullptr) QxLocalizedTextManager::destroy();
    }
    static void TearDownTestSuite() {
        // The server goes first, since it was started on the folder that the next line removes.
        // The folder's name is empty when the cases were skipped, and then nothing is removed.
        s_server.reset();
        if (!s_pkiDir.empty()) std::system(("rm -rf '" + s_pkiDir + "'").c_str());
        s_pkiDir.clear();
    }

    static OpcUa_StatusCode Ignore(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode) {
        return OpcUa_Good;
    }

    /* What the peer announces to a plain None channel, and the certificate
     * of its secured endpoints. */
    std::vector<Announced> Announcement(std::vector<OpcUa_Byte>* certificate) {
        // Problems are reported with EXPECT and ADD_FAILURE, because gtest's ASSERT macros return
        // without a value and cannot be used in a function that returns a vector.
        std::vector<Announced> out;
        OpcUa_Channel channel = nullptr;
        EXPECT_EQ(OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
        // Length -1 with null data is the null byte string: a None channel has no certificate or
        // key to present.
        OpcUa_ByteString none{-1, nullptr};
        OpcUa_ByteString none2{-1, nullptr};
        OpcUa_ByteString none3{-1, nullptr};
        OpcUa_String policy;
        OpcUa_String_Initialize(&policy);
        OpcUa_String_AttachReadOnly(&policy, kNone);
        // Kept in a named string because OpcUa_String_AttachReadOnly stores the pointer without
        // copying; the characters must live until the GetEndpoints call is done.
        const std::string url = m_server->url();
        if (OpcUa_Channel_Connect(channel, url.c_str(), Ignore, nullptr, &none, &none2, &none3, nullptr, &policy,
                                  600000, 1, 15000) == OpcUa_Good) {
            OpcUa_RequestHeader header;
            OpcUa_RequestHeader_Initialize(&header);
            header.TimeoutHint = 15000;
            OpcUa_String endpointUrl;
            OpcUa_String_Initialize(&endpointUrl);
            OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
            OpcUa_GetEndpointsResponse response;
            OpcUa_GetEndpointsResponse_Initialize(&response);
            EXPECT_EQ(OpcUa_ClientApi_GetEndpoints(channel, &header, &endpointUrl, 0, nullptr, 0, nullptr,
                                                   &response.ResponseHeader, &response.NoOfEndpoints,
                                                   &response.Endpoints),
                      OpcUa_Good);
            for (OpcUa_Int32 i = 0; i < response.NoOfEndpoints; ++i) {
                const OpcUa_EndpointDescription& e = response.Endpoints[i];
                // A null certificate has length -1, which would turn into 4294967295 as an
                // unsigned number, so lengths below 1 count as 0.
                const unsigned int length = e.ServerCertificate.Length > 0 ? e.ServerCertificate.Length : 0;
                out.emplace_back(Text(e.EndpointUrl), Text(e.SecurityPolicyUri), static_cast<int>(e.SecurityMode),
                                 length);
                // The bytes are copied, since the response is cleared below. Each endpoint with a
                // certificate overwrites the one before, so the last one stays.
                if (certificate != nullptr && length > 0)
                    certificate->assign(e.ServerCertificate.Data, e.ServerCertificate.Data + length);
            }
            OpcUa_GetEndpointsResponse_Clear(&response);
            OpcUa_Channel_Disconnect(channel);
        } else {
            ADD_FAILURE() << "no plain channel to the peer";
        }
        // Reached on both paths, because the channel object exists even when connecting failed.
        OpcUa_Channel_Delete(&channel);
        return out;
    }

    // Members are built before SetUp and destroyed after TearDown in reverse order, so m_stackUp
    // outlasts m_stack and m_app, and m_running outlasts them all.
    StackTest::StackUp m_stackUp;
    static std::string s_pkiDir;
    static std::unique_ptr<NodePeer::NodeServer> s_server;
    NodePeer::NodeServer* m_server = nullptr;
    KwCmnPointer<TestApplication> m_app;
    KwCmnPointer<FoundationStack> m_stack;
};

std::string DiscoveryInterop::s_pkiDir;
std::unique_ptr<NodePeer::NodeServer> DiscoveryInterop::s_server;

}  // namespace

TEST_F(DiscoveryInterop, GetEndpointsAnswersWhatThePeerAnnounces) {
    const std::vector<Announced> announced = Announcement(nullptr);
    // 1 + 3 * 2 = 7. Without this check, two equally short lists would pass the comparison below.
    ASSERT_EQ(announced.size(), 7u) << "None and three policies in Sign and SignAndEncrypt";
    unsigned int count = 0;
    EndpointDescriptionStruct* endpoints = nullptr;
    ASSERT_EQ(code(m_app->getEndpointsFromServer_API(m_server->url().c_str(), 0, nullptr, &count, &endpoints)),
              OpcUa_Good);
    std::vector<Announced> received;
    for (unsigned int i = 0; i < count; ++i)
        received.emplace_back(endpoints[i].m_endpointUrl != nullptr ? endpoints[i].m_endpointUrl : "",
                              endpoints[i].m_securityPolicyUri != nullptr ? endpoints[i].m_securityPolicyUri : "",
                              endpoints[i].m_securityMode, endpoints[i].m_serverCertificate.getLength());
    // Comparing the vectors checks the order of the endpoints as well as their content.
    EXPECT_EQ(received, announced);
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_STREQ(endpoints[i].m_server.m_applicationUri, kPeerUri);
        // This holds for the None endpoint too: the peer sends its certificate with each one.
        EXPECT_GT(endpoints[i].m_serverCertificate.getLength(), 0u);
        EXPECT_GT(endpoints[i].m_noOfUserIdentityTokens, 0u);
    }
    RecordArray::Delete(endpoints, count);

    /* Through the flat function: the same records, read in place through the
     * C header's view of them as a C caller does, cleared one by one and the
     * block freed by the caller. */
    unsigned int status = 0xFFFFFFFFu;
    // The cast passes the address of the ApiObject part, which need not be the address of the
    // whole application object.
    EXPECT_EQ(QxBApplicationGetEndpointsFromServer(static_cast<ApiObject*>(m_app.get()), m_server->url().c_str(), 0,
                                                   nullptr, &count, &endpoints, &status),
              0u);
    ASSERT_EQ(status, 0u);
    // This works only while both record types have the same layout. A difference in size alone
    // would show from the second record on, as seen[i] steps by the C type's size.
    const QxEndpointDescription* seen = reinterpret_cast<const QxEndpointDescription*>(endpoints);
    std::vector<Announced> flat;
    for (unsigned int i = 0; i < count; ++i) {
        const QxEndpointDescription& e = seen[i];
        flat.emplace_back(e.endpointUrl != nullptr ? e.endpointUrl : "",
                          e.securityPolicyUri != nullptr ? e.securityPolicyUri : "", e.securityMode,
                          e.serverCertificate.length);
        EXPECT_STREQ(e.server.applicationUri, kPeerUri);
        EXPECT_EQ(e.server.applicationType, 0) << "a server";
        // An ASSERT, because the next line reads the first byte.
        ASSERT_GT(e.serverCertificate.length, 1u);
        EXPECT_EQ(e.serverCertificate.data[0], 0x30) << "DER: a sequence";
        ASSERT_GT(e.userIdentityTokenCount, 0u);
        bool anonymous = false;
        for (uint32_t t = 0; t < e.userIdentityTokenCount; ++t) {
            EXPECT_NE(e.userIdentityTokens[t].policyId, nullptr);
            EXPECT_LE(e.userIdentityTokens[t].tokenType, 3);
            anonymous = anonymous || e.userIdentityTokens[t].tokenType == 0;
        }
        EXPECT_TRUE(anonymous) << "the peer allows anonymous users";
        EXPECT_NE(e.transportProfileUri, nullptr);
        // Comes last in the loop, since e refers to this same memory. The tuples in flat hold
        // their own copies and stay valid for the comparison after the block is freed.
        endpoints[i].clear();
    }
    QxFreeMemory(endpoints);
    EXPECT_EQ(flat, announced);
}

TEST_F(DiscoveryInterop, FindServersOverNoneAndSecuredChannels) {
    std::vector<OpcUa_Byte> peerCertificate;
    // Called for the certificate alone; the secured channels below need it before they can be
    // opened.
    Announcement(&peerCertificate);
    ASSERT_FALSE(peerCertificate.empty());
    NodePeer::ClientIdentity identity;
    ApplicationInfo& info = m_app->getInfo();
    info.m_instanceCertificate.init(static_cast<unsigned int>(identity.certificate.size()), identity.certificate.data());
    info.m_discoveryServerCertificate.init(static_cast<unsigned int>(peerCertificate.size()), peerCertificate.data());
    info.m_privateKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    // The key gets its own buffer from the stack's allocator: identity ends with the test body,
    // while the application lives on until TearDown. The length is set only once the allocation
    // has succeeded.
    info.m_privateKey.Key.Data =
        static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(identity.key.size())));
    ASSERT_NE(info.m_privateKey.Key.Data, nullptr);
    info.m_privateKey.Key.Length = static_cast<OpcUa_Int32>(identity.key.size());
    memcpy(info.m_privateKey.Key.Data, identity.key.data(), identity.key.size());

    const char* wanted[] = {kPeerUri};
    const char* nobody[] = {"urn:nobody"};
    // Modes 1, 2 and 3 are None, Sign and SignAndEncrypt, and null uris mean no filter. The row
    // with nobody expects a good status with 0 servers, which shows that the filter reached the
    // peer.
    struct Case {
        const char* policy;
        unsigned int mode;
        const char* const* uris;
        unsigned int expected;
    } cases[] = {{kNone, 1, nullptr, 1}, {kNone, 1, nobody, 0}, {kBasic256Sha256, 2, wanted, 1},
                 {kBasic256Sha256, 3, nullptr, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " mode " + std::to_string(c.mode));
        // 9 is no row's expected count, so the call has to write the count even when it finds
        // nothing: in the nobody row an untouched 9 would fail against 0.
        unsigned int count = 9;
        ApplicationDescriptionStruct* servers = nullptr;
        ASSERT_EQ(code(m_app->findServers_API(m_server->url().c_str(), c.policy,
                                              static_cast<tagEnumMessageSecurityMode>(c.mode), c.uris ? 1 : 0, c.uris,
                                              &count, &servers)),
                  OpcUa_Good);
        ASSERT_EQ(count, c.expected);
        // An empty answer must come with a null pointer, and a filled one with a block.
        EXPECT_EQ(servers == nullptr, c.expected == 0);
        if (count > 0) {
            EXPECT_STREQ(servers[0].m_applicationUri, kPeerUri);
            EXPECT_STREQ(servers[0].m_productUri, "urn:ostrik:interop");
        }
        RecordArray::Delete(servers, count);

        // Through the flat function alike.
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationFindServers(static_cast<ApiObject*>(m_app.get()), m_server->url().c_str(), c.policy,
                                            c.mode, c.uris ? 1 : 0, c.uris, &count, &servers, &status),
                  0u);
        ASSERT_EQ(status, 0u);
        ASSERT_EQ(count, c.expected);
        if (count > 0) {
            const QxApplicationDescription& found = *reinterpret_cast<const QxApplicationDescription*>(servers);
            EXPECT_STREQ(found.applicationUri, kPeerUri);
            EXPECT_STREQ(found.productUri, "urn:ostrik:interop");
            EXPECT_EQ(found.applicationType, 0) << "a server";
            ASSERT_GT(found.discoveryUrlCount, 0u);
            EXPECT_NE(found.discoveryUrls[0], nullptr);
        }
        // clear releases what each record holds, and QxFreeMemory then frees the block itself.
        for (unsigned int i = 0; i < count; ++i) servers[i].clear();
        QxFreeMemory(servers);
    }
}

}  // namespace discovery_interop_test
