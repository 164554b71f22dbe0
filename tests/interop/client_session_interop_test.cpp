// The adapter's client services against node-opcua's server (black box, loopback), driven as a client session
// drives them: the channel opened, GetEndpoints, CreateSession, ActivateSession, an asynchronous Read of the
// server's NamespaceArray, CloseSession and the channel closed - under None and every policy and mode, with an
// anonymous user, user1 / password1, a wrong password, a trusted user certificate and that certificate signed
// with another key. One peer serves every case.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"

namespace {

using NodePeer::ClientIdentity;
using NodePeer::NodeServer;

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

class KeyedApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

// The outcome of one asynchronous service, waited for by the test.
class Answer : public Refcounted {
public:
    static void Record(Refcounted* caller, void*, unsigned int, AsyncAgentResponse* response) {
        Answer* self = static_cast<Answer*>(caller);
        std::lock_guard<std::mutex> guard(self->lock);
        self->status = code(response->m_status);
        if (auto* created = dynamic_cast<CreateSessionAsyncAgentResponse*>(response)) {
            // What the session's connect would keep: the token, the server's nonce and certificate.
            if (created->m_response != nullptr && self->session != nullptr) {
                NodeIdStruct token;
                token.set(created->m_response->AuthenticationToken);
                self->session->setAuthenticationToken(token);
                ByteStringStruct nonce;
                nonce.set(created->m_response->ServerNonce);
                self->session->setServerNonce(nonce);
            }
        } else if (auto* activated = dynamic_cast<ActivateSessionAsyncAgentResponse*>(response)) {
            if (activated->m_response != nullptr && self->session != nullptr) {
                ByteStringStruct nonce;
                nonce.set(activated->m_response->ServerNonce);
                self->session->setServerNonce(nonce);
            }
        } else if (auto* read = dynamic_cast<ReadAsyncAgentResponse*>(response)) {
            self->count = read->m_count;
            if (read->m_count > 0) self->valueStatus = static_cast<unsigned int>(read->m_values[0].m_statusCode);
            if (read->m_count > 0) self->arrayLength = ValueStruct_GetFlatLength(&read->m_values[0].m_value);
        }
        self->done = true;
        self->changed.notify_all();
    }
    // The status, or 0xFFFFFFFF when none came in time.
    unsigned int wait() {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return done; })) return 0xFFFFFFFFu;
        done = false;
        return status;
    }
    QxClientSession* session = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    unsigned int status = 0, count = 0, valueStatus = 0xFFFFFFFFu, arrayLength = 0;
};

// A user token policy the peer offers on one endpoint.
struct Offer {
    std::string policyId, securityPolicy;
};

enum class User { Anonymous, Name, WrongPassword, Certificate, CertificateOtherKey };

}  // namespace

TEST(ClientSessionInterop, EveryPolicyModeAndUserAsTheSessionDrivesThem) {
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-session-interop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted' '" + dir + "/users'").c_str()), 0);
    const ClientIdentity client, user, stranger;
    std::ofstream(dir + "/users/user.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(user.certificate.data()), static_cast<std::streamsize>(user.certificate.size()));
    std::ofstream(dir + "/user.key", std::ios::binary)
        .write(reinterpret_cast<const char*>(user.key.data()), static_cast<std::streamsize>(user.key.size()));
    std::ofstream(dir + "/stranger.key", std::ios::binary)
        .write(reinterpret_cast<const char*>(stranger.key.data()), static_cast<std::streamsize>(stranger.key.size()));
    NodeServer::Options options;
    options.users = true;
    options.userCertificates = dir + "/users";
    std::unique_ptr<NodeServer> server(new NodeServer(dir + "/peer", options));
    ASSERT_GT(server->port(), 0) << server->firstLine();

    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    KwCmnPointer<KeyedApplication> application(new KeyedApplication());
    QxApplication::m_instance = application.get();
    application->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:interop:client");
    ASSERT_EQ(code(application->setInstanceCertificate(
                  ByteStringStruct(static_cast<unsigned int>(client.certificate.size()), client.certificate.data()))),
              OpcUa_Good);
    OpcUa_Key& own = application->getInfo().m_privateKey;
    own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(client.key.size())));
    memcpy(own.Key.Data, client.key.data(), client.key.size());
    own.Key.Length = static_cast<OpcUa_Int32>(client.key.size());
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);

    const auto newSession = [&](const std::string& policy, unsigned int mode) {
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        s->setUrl_API(server->url().c_str());
        s->setName("interop");
        EXPECT_EQ(code(s->setSecurityPolicy_API((kPolicyPrefix + policy).c_str())), OpcUa_Good);
        EXPECT_EQ(code(s->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(mode))), OpcUa_Good);
        s->setNetworkTimeout_API(15000);
        s->setClientCertificate(static_cast<unsigned int>(client.certificate.size()), client.certificate.data());
        s->setClientPrivateKey(static_cast<unsigned int>(client.key.size()), client.key.data());
        return s;
    };
    // The offers of the endpoint of this policy and mode, by token type; and the server's certificate.
    std::vector<unsigned char> serverCertificate;
    const auto offers = [&](const KwCmnPointer<QxClientSession>& s, const std::string& policy, unsigned int mode) {
        std::map<int, Offer> found;
        OpcUa_String url, none;
        OpcUa_String_Initialize(&url);
        OpcUa_String_Initialize(&none);
        const std::string text = server->url();
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        EXPECT_EQ(code(stack->clientGetEndpoints(s.get(), &url, 0, &none, 0, &none, &count, &endpoints)), OpcUa_Good);
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            if (serverCertificate.empty() && e.ServerCertificate.Length > 0)
                serverCertificate.assign(e.ServerCertificate.Data, e.ServerCertificate.Data + e.ServerCertificate.Length);
            if (Text(e.SecurityPolicyUri) == kPolicyPrefix + policy && static_cast<unsigned int>(e.SecurityMode) == mode)
                for (OpcUa_Int32 t = 0; t < e.NoOfUserIdentityTokens; ++t)
                    found[e.UserIdentityTokens[t].TokenType] = {Text(e.UserIdentityTokens[t].PolicyId),
                                                                Text(e.UserIdentityTokens[t].SecurityPolicyUri)};
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        return found;
    };

    // The server's certificate, learnt without security, is trusted from here on.
    {
        KwCmnPointer<QxClientSession> probe = newSession("None", 1);
        ASSERT_EQ(code(stack->clientOpenSecureChannel(probe.get())), OpcUa_Good);
        offers(probe, "None", 1);
        EXPECT_EQ(code(stack->clientCloseSecureChannel(probe.get())), OpcUa_Good);
        ASSERT_FALSE(serverCertificate.empty());
        std::ofstream(dir + "/trusted/node-server.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(serverCertificate.data()),
                   static_cast<std::streamsize>(serverCertificate.size()));
    }

    const struct {
        const char* policy;
        unsigned int mode;
    } pairs[] = {{"None", 1},     {"Basic128Rsa15", 2},  {"Basic128Rsa15", 3},  {"Basic256", 2},
                 {"Basic256", 3}, {"Basic256Sha256", 2}, {"Basic256Sha256", 3}};
    const struct {
        const char* what;
        User user;
        bool accepted;
    } users[] = {{"anonymous", User::Anonymous, true},
                 {"user1", User::Name, true},
                 {"wrong password", User::WrongPassword, false},
                 {"trusted certificate", User::Certificate, true},
                 {"certificate signed with another key", User::CertificateOtherKey, false}};
    for (const auto& pair : pairs) {
        for (const auto& u : users) {
            // The user kinds are all tried under None and under the strongest pair; the others take anonymous.
            const bool full = std::string(pair.policy) == "None" ||
                              (std::string(pair.policy) == "Basic256Sha256" && pair.mode == 3);
            if (!full && u.user != User::Anonymous) continue;
            SCOPED_TRACE(std::string(pair.policy) + " " + std::to_string(pair.mode) + " " + u.what);
            KwCmnPointer<QxClientSession> s = newSession(pair.policy, pair.mode);
            if (std::string(pair.policy) != "None")
                s->setServerCertificate_API(static_cast<unsigned int>(serverCertificate.size()), serverCertificate.data());
            ASSERT_EQ(code(stack->clientOpenSecureChannel(s.get())), OpcUa_Good);
            // Tokens are encrypted for the server and user certificates checked against it on every channel.
            s->setServerCertificate_API(static_cast<unsigned int>(serverCertificate.size()), serverCertificate.data());
            const std::map<int, Offer> offered = offers(s, pair.policy, pair.mode);

            UserIdentityTokenStruct token;
            int type = UserIdentityTokenStruct::Anonymous;
            if (u.user == User::Name || u.user == User::WrongPassword) type = UserIdentityTokenStruct::UserName;
            if (u.user == User::Certificate || u.user == User::CertificateOtherKey)
                type = UserIdentityTokenStruct::Certificate;
            ASSERT_EQ(offered.count(type), 1u) << "the peer offers the token type " << type;
            const Offer& offer = offered.at(type);
            if (type == UserIdentityTokenStruct::Anonymous) {
                AnonymousIdentityTokenStruct anonymous;
                anonymous.setPolicyId(offer.policyId);
                ASSERT_EQ(code(token.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
            } else if (type == UserIdentityTokenStruct::UserName) {
                UserNameIdentityTokenStruct name;
                name.setUserName("user1");
                const std::string password = u.user == User::Name ? "password1" : "password2";
                name.setPassword(static_cast<unsigned int>(password.size()),
                                 reinterpret_cast<const unsigned char*>(password.data()));
                name.setPolicyId(offer.policyId);
                ASSERT_EQ(code(token.setUserNameIdentityToken(name)), OpcUa_Good);
            } else {
                X509IdentityTokenStruct x509;
                x509.setCertificate(static_cast<unsigned int>(user.certificate.size()), user.certificate.data());
                x509.setPolicyId(offer.policyId);
                ASSERT_EQ(code(x509.loadPrivateKey(dir + (u.user == User::Certificate ? "/user.key" : "/stranger.key"),
                                                   "")),
                          OpcUa_Good);
                ASSERT_EQ(code(token.setX509IdentityToken(x509)), OpcUa_Good);
            }
            ASSERT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);
            ASSERT_EQ(code(s->setUserSecurityPolicy_API(offer.securityPolicy.c_str())), OpcUa_Good);

            KwCmnPointer<Answer> answer(new Answer());
            answer->session = s.get();
            ASSERT_EQ(code(stack->clientCreateSessionAsync(s.get(), answer.get(), 1, &Answer::Record)), OpcUa_Good);
            ASSERT_EQ(answer->wait(), OpcUa_Good);
            ASSERT_EQ(code(stack->clientActivateSessionAsync(s.get(), answer.get(), 2, &Answer::Record)), OpcUa_Good);
            const unsigned int activated = answer->wait();
            if (!u.accepted) {
                if (u.user == User::WrongPassword) {
                    EXPECT_EQ(activated, OpcUa_BadUserAccessDenied);
                } else {
                    EXPECT_TRUE(activated == OpcUa_BadIdentityTokenRejected || activated == OpcUa_BadUserSignatureInvalid ||
                                activated == OpcUa_BadIdentityTokenInvalid)
                        << std::hex << activated;
                }
            } else {
                ASSERT_EQ(activated, OpcUa_Good);
                s->setActualState(QxClientSession::SessionStateConnected);
                ReadValueIdStruct node;
                node.m_nodeId.m_identifier.numeric = 2255;  // the server's NamespaceArray
                node.m_attributeId = 13;
                ASSERT_EQ(code(stack->clientAsyncRead(s.get(), 0, static_cast<tagEnumTimestampsToReturn>(3), 1, &node,
                                                      answer.get(), 3, nullptr, &Answer::Record, nullptr, 10000)),
                          OpcUa_Good);
                EXPECT_EQ(answer->wait(), OpcUa_Good);
                EXPECT_EQ(answer->count, 1u);
                EXPECT_EQ(answer->valueStatus, OpcUa_Good);
                EXPECT_GE(answer->arrayLength, 1u) << "at least the OPC UA namespace";
            }
            ASSERT_EQ(code(stack->clientCloseSessionAsync(s.get(), true, answer.get(), 4, &Answer::Record)), OpcUa_Good);
            const unsigned int closed = answer->wait();
            if (u.accepted) {
                EXPECT_EQ(closed, OpcUa_Good);
            } else {
                EXPECT_NE(closed, 0xFFFFFFFFu) << "a refused session's close is answered too";
            }
            s->setActualState(QxClientSession::SessionStateDisconnected);
            EXPECT_EQ(code(stack->clientCloseSecureChannel(s.get())), OpcUa_Good);
            EXPECT_EQ(s->getOpenRequestCount(), 0u);
        }
    }
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    ServerWorkItemProcessor::destroy();
    stack->terminatePKI();
    stack = nullptr;
    OpcUa_Key_Clear(&application->getInfo().m_privateKey);
    application = nullptr;
    Statics::uninit();
    server.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {

// The steps of the session's connect machine as its log names them.
std::vector<unsigned int> MachineSteps(LogCapture& log) {
    std::map<std::string, unsigned int> numbers;
    for (unsigned int step = 0; step <= 13; ++step) numbers[QxClientSession::stateToString(step)] = step;
    std::vector<unsigned int> steps;
    const std::string marker = "doConnectDisconnect State: ";
    for (const CapturedRecord& r : log.records()) {
        const size_t at = r.message.find(marker);
        if (at != std::string::npos) steps.push_back(numbers[r.message.substr(at + marker.size())]);
    }
    return steps;
}

class Waiting : public Refcounted {};

/* connectAsync and disconnectAsync with a waiter against the server at url, under None and the six
 * policy and mode pairs: the server certificate comes from GetEndpoints, the namespace table from the
 * server; every channel is gone at the end. The server's certificate (DER) is trusted through trustedDir. */
void ConnectEveryPair(const std::string& url, const std::string& dir, const ClientIdentity& client) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    KwCmnPointer<KeyedApplication> application(new KeyedApplication());
    QxApplication::m_instance = application.get();
    application->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:interop:client");
    ASSERT_EQ(code(application->setInstanceCertificate(
                  ByteStringStruct(static_cast<unsigned int>(client.certificate.size()), client.certificate.data()))),
              OpcUa_Good);
    OpcUa_Key& own = application->getInfo().m_privateKey;
    own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(client.key.size())));
    memcpy(own.Key.Data, client.key.data(), client.key.size());
    own.Key.Length = static_cast<OpcUa_Int32>(client.key.size());
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);

    // The server's certificate, learnt without security, is trusted from here on.
    std::vector<unsigned char> serverCertificate;
    std::map<std::string, std::string> anonymousPolicy;  // by policy URI and mode: the anonymous token's policy id
    {
        KwCmnPointer<QxClientSession> probe(new QxClientSession());
        probe->setUrl_API(url.c_str());
        ASSERT_EQ(code(stack->clientOpenSecureChannel(probe.get())), OpcUa_Good);
        OpcUa_String endpointUrl, none;
        OpcUa_String_Initialize(&endpointUrl);
        OpcUa_String_Initialize(&none);
        OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        EXPECT_EQ(code(stack->clientGetEndpoints(probe.get(), &endpointUrl, 0, &none, 0, &none, &count, &endpoints)),
                  OpcUa_Good);
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            if (serverCertificate.empty() && e.ServerCertificate.Length > 0)
                serverCertificate.assign(e.ServerCertificate.Data, e.ServerCertificate.Data + e.ServerCertificate.Length);
            for (OpcUa_Int32 t = 0; t < e.NoOfUserIdentityTokens; ++t)
                if (e.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_Anonymous)
                    anonymousPolicy[Text(e.SecurityPolicyUri) + " " + std::to_string(e.SecurityMode)] =
                        Text(e.UserIdentityTokens[t].PolicyId);
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        EXPECT_EQ(code(stack->clientCloseSecureChannel(probe.get())), OpcUa_Good);
        ASSERT_FALSE(serverCertificate.empty());
        std::ofstream(dir + "/trusted/server.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(serverCertificate.data()),
                   static_cast<std::streamsize>(serverCertificate.size()));
    }

    const struct {
        const char* policy;
        unsigned int mode;
    } pairs[] = {{"None", 1},     {"Basic128Rsa15", 2},  {"Basic128Rsa15", 3},  {"Basic256", 2},
                 {"Basic256", 3}, {"Basic256Sha256", 2}, {"Basic256Sha256", 3}};
    KwCmnPointer<Waiting> requester(new Waiting());
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair.policy) + " " + std::to_string(pair.mode));
        LogCapture log;
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        s->setUrl_API(url.c_str());
        s->setName("interop");
        ASSERT_EQ(code(s->setSecurityPolicy_API((kPolicyPrefix + pair.policy).c_str())), OpcUa_Good);
        ASSERT_EQ(code(s->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(pair.mode))), OpcUa_Good);
        s->setNetworkTimeout_API(15000);
        // The application names the anonymous token policy the server offers on that endpoint.
        const std::string key = kPolicyPrefix + pair.policy + " " + std::to_string(pair.mode);
        ASSERT_EQ(anonymousPolicy.count(key), 1u) << key;
        AnonymousIdentityTokenStruct anonymous;
        anonymous.setPolicyId(anonymousPolicy[key]);
        UserIdentityTokenStruct token;
        ASSERT_EQ(code(token.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
        ASSERT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);

        EventWithStatus connected;
        ASSERT_EQ(code(s->connectAsync(requester.get(), nullptr, nullptr, &connected, 1, true)), OpcUa_Good);
        ASSERT_TRUE(connected.waitFor(60000));
        EXPECT_EQ(code(connected.getStatus()), OpcUa_Good);
        EXPECT_TRUE(s->isConnected_API());
        const std::vector<unsigned int> secure = {0, 1, 2, 3, 4, 7, 8, 9}, plain = {0, 4, 7, 8, 9};
        EXPECT_EQ(MachineSteps(log), pair.mode == 1 ? plain : secure);
        if (pair.mode != 1) {
            ByteStringStruct taken;
            s->getServerCertificate(taken);
            EXPECT_EQ(std::vector<unsigned char>(taken.getData(), taken.getData() + taken.getLength()), serverCertificate)
                << "the server certificate comes from GetEndpoints";
        }
        const std::vector<std::string> table = s->getNamespaceTable();
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0], "http://opcfoundation.org/UA/");

        log.clear();
        EventWithStatus disconnected;
        ASSERT_EQ(code(s->disconnectAsync(requester.get(), nullptr, nullptr, &disconnected, 2, true)), OpcUa_Good);
        ASSERT_TRUE(disconnected.waitFor(60000));
        EXPECT_EQ(code(disconnected.getStatus()), OpcUa_Good);
        EXPECT_EQ(MachineSteps(log), (std::vector<unsigned int>{0, 12, 13}));
        EXPECT_EQ(s->getActualState(), 0u);
        EXPECT_TRUE(s->getSecureChannel().isNull());
        EXPECT_EQ(s->getOpenRequestCount(), 0u);
        NaltoUtil::Event idle;
        idle.create(true, false);
        s->waitForPendingActions(&idle);
        EXPECT_TRUE(idle.waitFor(10000));
    }
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    ServerWorkItemProcessor::destroy();
    stack->terminatePKI();
    stack = nullptr;
    OpcUa_Key_Clear(&application->getInfo().m_privateKey);
    QxApplication::m_instance = nullptr;
    application = nullptr;
    Statics::uninit();
}

}  // namespace

TEST(ClientSessionInterop, ConnectAsyncReachesNodeOpcuaUnderEveryPolicyAndMode) {
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-connect-interop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        NodeServer server(dir + "/peer");
        ASSERT_GT(server.port(), 0) << server.firstLine();
        ConnectEveryPair(server.url(), dir, client);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ClientSessionInterop, ConnectAsyncReachesTheCoreServerUnderEveryPolicyAndMode) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-client-connect-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        CoreServerProcess server({"--accept-all"});
        ASSERT_TRUE(server.started());
        ConnectEveryPair(server.url(), dir, client);
        EXPECT_TRUE(server.stop());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
