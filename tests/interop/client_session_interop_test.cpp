// The adapter's client services against node-opcua's server (black box, loopback), driven as a client session
// drives them: the channel opened, GetEndpoints, CreateSession, ActivateSession, an asynchronous Read of the
// server's NamespaceArray, CloseSession and the channel closed - under None and every policy and mode, with an
// anonymous user, user1 / password1, a wrong password, a trusted user certificate and that certificate signed
// with another key. One peer serves every case.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/iclientsubscriptioncallback.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsession.h"
#include "tests/utils/client_session_test_access.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/localizedtextstruct.h"
#include "nalto_thread.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "interop/tcp_relay.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/held_references.h"
#include "utils/log_capture.h"

namespace client_session_interop_test {

namespace {

using NodePeer::ClientIdentity;
using NodePeer::NodeServer;

// Casts a status to a plain unsigned number so that gtest can compare it with the stack's OpcUa_
// constants and print both sides when they differ. The expectations on statuses below go through
// it.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
// The tables of the tests hold just the last part of a policy name, such as Basic256Sha256. This
// prefix is put in front wherever a session or an endpoint comparison needs the full URI.
const std::string kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// The using-declaration makes getInfo callable from the tests. They need it to write the client's
// private key straight into the application's info and to clear it again at the end.
class KeyedApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// Copies a stack string into a std::string. The raw pointer is tested first, because building a
// std::string from a null pointer is undefined; a null string therefore reads as empty.
std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

// The outcome of one asynchronous service, waited for by the test.
class Answer : public Refcounted {
public:
    // The callback handed to the stack together with the Answer itself as the caller, so the cast
    // gets back the object the test waits on. It tells the services apart by the dynamic type of
    // the response. The lock is held to the end, so a waiter that sees done also sees the
    // session's new token and nonce.
    static void Record(Refcounted* caller, void*, unsigned int, AsyncAgentResponse* response) {
        Answer* self = static_cast<Answer*>(caller);
        std::lock_guard<std::mutex> guard(self->lock);
        self->status = code(response->m_status);
        if (auto* created = dynamic_cast<CreateSessionAsyncAgentResponse*>(response)) {
            // What the session's connect would keep: the token, the server's nonce and certificate.
            if (created->m_response != nullptr && self->session != nullptr) {
                // The token names the session in the requests that follow, so ActivateSession
                // could not refer to the new session without it. The test calls the stack
                // directly, and the session's own connect is not there to store it.
                NodeIdStruct token;
                token.set(created->m_response->AuthenticationToken);
                self->session->setAuthenticationToken(token);
                // The client's proof in ActivateSession and the encrypted user secret are both
                // built over the server's latest nonce. It has to be in the session before the
                // next request is made.
                ByteStringStruct nonce;
                nonce.set(created->m_response->ServerNonce);
                self->session->setServerNonce(nonce);
            }
        } else if (auto* activated = dynamic_cast<ActivateSessionAsyncAgentResponse*>(response)) {
            // An activation answers with a fresh nonce that replaces the one used up. A later
            // activation made with the old nonce would be refused by the server.
            if (activated->m_response != nullptr && self->session != nullptr) {
                ByteStringStruct nonce;
                nonce.set(activated->m_response->ServerNonce);
                self->session->setServerNonce(nonce);
            }
        } else if (auto* read = dynamic_cast<ReadAsyncAgentResponse*>(response)) {
            // A Read may bring several values, but just the first is looked into: its status and
            // its flattened length. The count test in front keeps an empty answer from touching
            // m_values[0].
            self->count = read->m_count;
            if (read->m_count > 0) self->valueStatus = static_cast<unsigned int>(read->m_values[0].m_statusCode);
            if (read->m_count > 0) self->arrayLength = ValueStruct_GetFlatLength(&read->m_values[0].m_value);
        }
        // Set last and still under the lock, for answers of other types and failed answers too, so
        // that a waiter wakes on a failure instead of running into its time limit.
        self->done = true;
        self->changed.notify_all();
    }
    // The status, or 0xFFFFFFFF when none came in time.
    unsigned int wait() {
        // The predicate makes the order irrelevant: an answer recorded before wait was called is
        // found at once. The 30 s limit lies above the 15 s network timeout used with it in most
        // places, so a silent server normally shows up as the stack's own status.
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return done; })) return 0xFFFFFFFFu;
        // Taken back so that the same Answer can serve the next request. That works as long as one
        // request at a time is outstanding; two answers before one wait would be seen as one.
        done = false;
        return status;
    }
    // Not owned. Record writes the token and nonces into it, so it must outlive the pending
    // answer. Where it stays null, as for Reads and for the close in AdapterClient, Record leaves
    // sessions alone.
    QxClientSession* session = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock like the results below it; Record sets it and wait takes it back.
    bool done = false;
    // valueStatus begins as all ones because zero is Good: a Read that brought no value must not
    // look like one that brought a good value.
    unsigned int status = 0, count = 0, valueStatus = 0xFFFFFFFFu, arrayLength = 0;
};

// A user token policy the peer offers on one endpoint.
struct Offer {
    // The policy id goes into the token so that the server can match it with its offer. The
    // security policy goes to the session and decides how the token's secret is encrypted or
    // signed, independently of the channel's policy.
    std::string policyId, securityPolicy;
};

// Five cases over three token types. Name and WrongPassword differ just in the password,
// Certificate and CertificateOtherKey just in the private key, so a refusal can be put down to
// that one difference.
enum class User { Anonymous, Name, WrongPassword, Certificate, CertificateOtherKey };

}  // namespace

// Calls the stack's services one by one in place of the session's own connect. Seven policy and
// mode pairs are walked through: two of them take all five users and five take the anonymous one,
// which makes 2 x 5 + 5 = 15 sessions on the one peer.
TEST(ClientSessionInterop, EveryPolicyModeAndUserAsTheSessionDrivesThem) {
    REQUIRE_NODE_PEER();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ostrik-client-session-interop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Two folders with different readers: trusted is the client's PKI folder, users is handed to
    // the peer as its folder of accepted user certificates.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted' '" + dir + "/users'").c_str()), 0);
    // Three separate key pairs: client is the application on the channel, user is the person whose
    // certificate the peer accepts, and stranger supplies the key that does not belong to that
    // certificate.
    const ClientIdentity client, user, stranger;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the peer is started with this folder.
    std::ofstream(dir + "/users/user.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(user.certificate.data()), static_cast<std::streamsize>(user.certificate.size()));
    // The keys go to files because loadPrivateKey further down takes a path. They lie outside the
    // users folder, which holds the certificate alone.
    std::ofstream(dir + "/user.key", std::ios::binary)
        .write(reinterpret_cast<const char*>(user.key.data()), static_cast<std::streamsize>(user.key.size()));
    std::ofstream(dir + "/stranger.key", std::ios::binary)
        .write(reinterpret_cast<const char*>(stranger.key.data()), static_cast<std::streamsize>(stranger.key.size()));
    NodeServer::Options options;
    options.users = true;
    options.userCertificates = dir + "/users";
    std::unique_ptr<NodeServer> server(new NodeServer(dir + "/peer", options));
    // The peer reports its port once it listens. Without one the rest would fail in confusing
    // ways, so the test ends here and shows what the peer printed first.
    ASSERT_GT(server->port(), 0) << server->firstLine();

    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    KwCmnPointer<KeyedApplication> application(new KeyedApplication());
    // The library reaches the application through this pointer. The test installs its own
    // KeyedApplication there, so that the instance found by the library is the one whose key it
    // can set.
    QxApplication::m_instance = application.get();
    application->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:interop:client");
    ASSERT_EQ(code(application->setInstanceCertificate(
                  ByteStringStruct(static_cast<unsigned int>(client.certificate.size()), client.certificate.data()))),
              OpcUa_Good);
    // The key is written into the application's info field by field: the type, a buffer and its
    // length belong together, and OpcUa_Key_Clear at the end of the test takes them down again.
    OpcUa_Key& own = application->getInfo().m_privateKey;
    own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    // Allocated with the stack's allocator because OpcUa_Key_Clear gives the buffer back to the
    // stack. Memory from new or malloc would be released by the wrong function.
    own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(client.key.size())));
    memcpy(own.Key.Data, client.key.data(), client.key.size());
    own.Key.Length = static_cast<OpcUa_Int32>(client.key.size());
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // The trusted folder is still empty here. The peer's certificate is written into it later
    // without another initializePKI, so the test counts on the folder being read when a
    // certificate is checked.
    ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);

    // Builds a fresh session for one policy and mode without connecting it. Mode 1 is None, 2 is
    // Sign and 3 is SignAndEncrypt, as OPC UA numbers them. The client's certificate and key are
    // set for None as well.
    const auto newSession = [&](const std::string& policy, unsigned int mode) {
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        s->setUrl_API(server->url().c_str());
        s->setName("interop");
        EXPECT_EQ(code(s->setSecurityPolicy_API((kPolicyPrefix + policy).c_str())), OpcUa_Good);
        EXPECT_EQ(code(s->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(mode))), OpcUa_Good);
        // Shorter than the 30 s that Answer::wait allows, so that a request without a reply is
        // ended by the stack with a status before the test gives up waiting.
        s->setNetworkTimeout_API(15000);
        s->setClientCertificate(static_cast<unsigned int>(client.certificate.size()), client.certificate.data());
        s->setClientPrivateKey(static_cast<unsigned int>(client.key.size()), client.key.data());
        return s;
    };
    // The offers of the endpoint of this policy and mode, by token type; and the server's certificate.
    std::vector<unsigned char> serverCertificate;
    // Asks for the endpoints over the session's channel, which must be open. It returns the token
    // offers of the one matching endpoint, keyed by token type, and as a side effect keeps the
    // first server certificate it meets. Should two offers have the same type, the later one
    // replaces the earlier.
    const auto offers = [&](const KwCmnPointer<QxClientSession>& s, const std::string& policy, unsigned int mode) {
        std::map<int, Offer> found;
        OpcUa_String url, none;
        OpcUa_String_Initialize(&url);
        OpcUa_String_Initialize(&none);
        // A named copy, because the stack string attached to it below borrows its characters. The
        // text has to stay alive until the call has returned.
        const std::string text = server->url();
        OpcUa_String_AttachReadOnly(&url, text.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        // The two zero counts pass no locales and no profile URIs, so the server's answer is not
        // narrowed down by either.
        EXPECT_EQ(code(stack->clientGetEndpoints(s.get(), &url, 0, &none, 0, &none, &count, &endpoints)), OpcUa_Good);
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            // Taken from whichever endpoint carries it first and left as it is by later calls, so
            // the bytes written to the trusted folder and those given to the sessions are the
            // same.
            if (serverCertificate.empty() && e.ServerCertificate.Length > 0)
                serverCertificate.assign(e.ServerCertificate.Data, e.ServerCertificate.Data + e.ServerCertificate.Length);
            if (Text(e.SecurityPolicyUri) == kPolicyPrefix + policy && static_cast<unsigned int>(e.SecurityMode) == mode)
                for (OpcUa_Int32 t = 0; t < e.NoOfUserIdentityTokens; ++t)
                    found[e.UserIdentityTokens[t].TokenType] = {Text(e.UserIdentityTokens[t].PolicyId),
                                                                Text(e.UserIdentityTokens[t].SecurityPolicyUri)};
            // The call hands over an array whose entries own strings and nested arrays. Each entry
            // is cleared here before the block itself is freed after the loop; freeing the block
            // alone would leak the contents.
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        return found;
    };

    // The server's certificate, learnt without security, is trusted from here on.
    {
        // A None channel needs no trusted server certificate, which makes it the way to fetch that
        // certificate before anything secured is tried.
        KwCmnPointer<QxClientSession> probe = newSession("None", 1);
        ASSERT_EQ(code(stack->clientOpenSecureChannel(probe.get())), OpcUa_Good);
        // Called for its side effect: the offers are thrown away, but serverCertificate is filled.
        offers(probe, "None", 1);
        EXPECT_EQ(code(stack->clientCloseSecureChannel(probe.get())), OpcUa_Good);
        // Every secured case below depends on these bytes, so there is no point in going on
        // without them.
        ASSERT_FALSE(serverCertificate.empty());
        // From now on the client's PKI finds the peer's certificate in its trusted folder. This
        // has to happen before the first secured channel is opened.
        std::ofstream(dir + "/trusted/node-server.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(serverCertificate.data()),
                   static_cast<std::streamsize>(serverCertificate.size()));
    }

    // Each policy but None comes once with Sign and once with SignAndEncrypt. The names lack the
    // prefix, which newSession adds.
    const struct {
        const char* policy;
        unsigned int mode;
    } pairs[] = {{"None", 1},     {"Basic128Rsa15", 2},  {"Basic128Rsa15", 3},  {"Basic256", 2},
                 {"Basic256", 3}, {"Basic256Sha256", 2}, {"Basic256Sha256", 3}};
    // The accepted flag chooses the expectations: after a refusal the Read is left out and the
    // close needs just some answer.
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
            // Tokens are protected by the offer's own policy, so trying the user kinds at both
            // ends of the range is enough and keeps the run short.
            if (!full && u.user != User::Anonymous) continue;
            SCOPED_TRACE(std::string(pair.policy) + " " + std::to_string(pair.mode) + " " + u.what);
            KwCmnPointer<QxClientSession> s = newSession(pair.policy, pair.mode);
            // A secured channel is encrypted for the server from its first message, so the
            // certificate must be known before it is opened. Under None the channel is opened
            // without it and the certificate is set afterwards.
            if (std::string(pair.policy) != "None")
                s->setServerCertificate_API(static_cast<unsigned int>(serverCertificate.size()), serverCertificate.data());
            ASSERT_EQ(code(stack->clientOpenSecureChannel(s.get())), OpcUa_Good);
            // Tokens are encrypted for the server and user certificates checked against it on every channel.
            s->setServerCertificate_API(static_cast<unsigned int>(serverCertificate.size()), serverCertificate.data());
            // Asked again on this very channel, since the policy ids and token policies belong to
            // the endpoint that was actually chosen.
            const std::map<int, Offer> offered = offers(s, pair.policy, pair.mode);

            UserIdentityTokenStruct token;
            // Two users share each of the token types UserName and Certificate; what makes one of
            // them wrong is put into the token further down.
            int type = UserIdentityTokenStruct::Anonymous;
            if (u.user == User::Name || u.user == User::WrongPassword) type = UserIdentityTokenStruct::UserName;
            if (u.user == User::Certificate || u.user == User::CertificateOtherKey)
                type = UserIdentityTokenStruct::Certificate;
            // Checked before at() is called, which would throw for a missing type and hide the
            // reason.
            ASSERT_EQ(offered.count(type), 1u) << "the peer offers the token type " << type;
            const Offer& offer = offered.at(type);
            if (type == UserIdentityTokenStruct::Anonymous) {
                AnonymousIdentityTokenStruct anonymous;
                anonymous.setPolicyId(offer.policyId);
                ASSERT_EQ(code(token.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
            } else if (type == UserIdentityTokenStruct::UserName) {
                UserNameIdentityTokenStruct name;
                name.setUserName("user1");
                // The wrong password differs in its last character alone, so the peer has to
                // decrypt and compare the whole of it to refuse it.
                const std::string password = u.user == User::Name ? "password1" : "password2";
                name.setPassword(static_cast<unsigned int>(password.size()),
                                 reinterpret_cast<const unsigned char*>(password.data()));
                name.setPolicyId(offer.policyId);
                ASSERT_EQ(code(token.setUserNameIdentityToken(name)), OpcUa_Good);
            } else {
                X509IdentityTokenStruct x509;
                // The certificate is the trusted one in both cases. With stranger.key the
                // signature made on activation does not fit the public key in it, and that is what
                // the peer has to notice.
                x509.setCertificate(static_cast<unsigned int>(user.certificate.size()), user.certificate.data());
                x509.setPolicyId(offer.policyId);
                ASSERT_EQ(code(x509.loadPrivateKey(dir + (u.user == User::Certificate ? "/user.key" : "/stranger.key"),
                                                   "")),
                          OpcUa_Good);
                ASSERT_EQ(code(token.setX509IdentityToken(x509)), OpcUa_Good);
            }
            ASSERT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);
            // Separate from the channel's policy: on a None channel a password still has to be
            // encrypted under the policy named by the token offer.
            ASSERT_EQ(code(s->setUserSecurityPolicy_API(offer.securityPolicy.c_str())), OpcUa_Good);

            KwCmnPointer<Answer> answer(new Answer());
            // Set before the first request, because Record copies the token and nonce into this
            // session as soon as CreateSession is answered.
            answer->session = s.get();
            ASSERT_EQ(code(stack->clientCreateSessionAsync(s.get(), answer.get(), 1, &Answer::Record)), OpcUa_Good);
            ASSERT_EQ(answer->wait(), OpcUa_Good);
            ASSERT_EQ(code(stack->clientActivateSessionAsync(s.get(), answer.get(), 2, &Answer::Record)), OpcUa_Good);
            // Kept instead of asserted at once, because a bad status is the expected result for
            // two of the five users.
            const unsigned int activated = answer->wait();
            if (!u.accepted) {
                if (u.user == User::WrongPassword) {
                    // A well-formed token with a wrong password is an access decision, so one
                    // exact status is expected here.
                    EXPECT_EQ(activated, OpcUa_BadUserAccessDenied);
                } else {
                    // For a signature that does not fit the certificate a server may put the blame
                    // on the token or on the signature, so any of three statuses counts as a
                    // proper refusal.
                    EXPECT_TRUE(activated == OpcUa_BadIdentityTokenRejected || activated == OpcUa_BadUserSignatureInvalid ||
                                activated == OpcUa_BadIdentityTokenInvalid)
                        << std::hex << activated;
                }
            } else {
                ASSERT_EQ(activated, OpcUa_Good);
                // The session's connect machine did not run, so the test records the state that it
                // would have set.
                s->setActualState(QxClientSession::SessionStateConnected);
                ReadValueIdStruct node;
                node.m_nodeId.m_identifier.numeric = 2255;  // the server's NamespaceArray
                // Attribute 13 is the Value attribute, and the 3 in the call below asks for no
                // timestamps. The node id's namespace is left at its default of 0.
                node.m_attributeId = 13;
                ASSERT_EQ(code(stack->clientAsyncRead(s.get(), 0, static_cast<tagEnumTimestampsToReturn>(3), 1, &node,
                                                      answer.get(), 3, nullptr, &Answer::Record, nullptr, 10000)),
                          OpcUa_Good);
                EXPECT_EQ(answer->wait(), OpcUa_Good);
                EXPECT_EQ(answer->count, 1u);
                EXPECT_EQ(answer->valueStatus, OpcUa_Good);
                EXPECT_GE(answer->arrayLength, 1u) << "at least the OPC UA namespace";
            }
            // Also sent after a refused activation: CreateSession succeeded, so the peer holds a
            // session that has to be ended. The true asks it to drop the session's subscriptions
            // as well.
            ASSERT_EQ(code(stack->clientCloseSessionAsync(s.get(), true, answer.get(), 4, &Answer::Record)), OpcUa_Good);
            const unsigned int closed = answer->wait();
            if (u.accepted) {
                EXPECT_EQ(closed, OpcUa_Good);
            } else {
                EXPECT_NE(closed, 0xFFFFFFFFu) << "a refused session's close is answered too";
            }
            // Put back by hand for the same reason it was set by hand, before the channel under
            // the session goes away.
            s->setActualState(QxClientSession::SessionStateDisconnected);
            EXPECT_EQ(code(stack->clientCloseSecureChannel(s.get())), OpcUa_Good);
            // The session counts the requests in flight. Anything above zero would mean that a
            // request of this round was not accounted for as finished.
            EXPECT_EQ(s->getOpenRequestCount(), 0u);
        }
    }
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    // Taken down in the reverse order of the start: the worker before the PKI and the stack, and
    // the statics last. Objects that still need the library have to be gone before
    // Statics::uninit.
    ServerWorkItemProcessor::destroy();
    stack->terminatePKI();
    stack = nullptr;
    // The key was put into the info by hand and is cleared by hand, while the application still
    // exists.
    OpcUa_Key_Clear(&application->getInfo().m_privateKey);
    application = nullptr;
    Statics::uninit();
    server.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {

/* The adapter's services as a client session will drive them, on a session
 * that stands in for it: anonymous under None, its asynchronous answers of
 * Browse and the raw HistoryRead recorded. */
class ServiceSession : public QxClientSession {
public:
    // The results belong to the receiver. They lie in one raw block, so each element is destroyed
    // in place before QxFreeMemory releases the block. The references of all nodes are summed up
    // and reported as the last number of the note.
    tagEnumStatusCode onBrowseComplete(void*, tagEnumStatusCode status, unsigned int count, BrowseResultStruct* results,
                                       DiagnosticInfoStruct* infos) override {
        unsigned int references = 0;
        for (unsigned int i = 0; results != nullptr && i < count; ++i) {
            references += results[i].m_noOfReferences;
            results[i].~BrowseResultStruct();
        }
        QxFreeMemory(results);
        QxFreeMemory(infos);
        return note("Browse", status, count, references);
    }
    // Works like the Browse completion, counting data values instead of references. A result
    // without history data adds nothing to the sum but is destroyed all the same.
    tagEnumStatusCode onHistoryReadRawComplete(void*, tagEnumStatusCode status, unsigned int count,
                                               HistoryReadResultStruct* results, DiagnosticInfoStruct* infos) override {
        unsigned int values = 0;
        for (unsigned int i = 0; results != nullptr && i < count; ++i) {
            // m_pData is untyped, so the kind has to be checked before the cast; other kinds of
            // history data have another layout behind the pointer.
            if (results[i].m_historyData.m_kind == HistoryDataType_Data && results[i].m_historyData.m_pData != nullptr)
                values += static_cast<HistoryDataStruct*>(results[i].m_historyData.m_pData)->m_noOfDataValues;
            results[i].~HistoryReadResultStruct();
        }
        QxFreeMemory(results);
        QxFreeMemory(infos);
        return note("HistoryReadRaw", status, count, values);
    }
    // The session's asynchronous Reads: "Read status count handle".
    void onReadComplete(void*, unsigned int handle, tagEnumStatusCode status, unsigned int count,
                        DataValueStruct*) override {
        // The fourth number is the handle given with the request, so a Read sent with handle 32
        // for three nodes is noted as "Read 0 3 32".
        note("Read", status, count, handle);
    }
    // "operation status count inner" of the last completion, or "" when none came in time.
    std::string wait() {
        // An empty text means that nothing has arrived, which works because note writes a
        // non-empty one. Swapping the text out leaves it empty again for the next operation.
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return !last.empty(); })) return "";
        std::string out;
        out.swap(last);
        return out;
    }

private:
    // Builds the text that the tests compare, such as "Browse 0 1 50" for a good status, one node
    // and 50 references. Just the latest completion is kept, so a test waits for one before it
    // starts the next.
    tagEnumStatusCode note(const char* operation, tagEnumStatusCode status, unsigned int count, unsigned int inner) {
        std::lock_guard<std::mutex> guard(lock);
        last = std::string(operation) + " " + std::to_string(code(status)) + " " + std::to_string(count) + " " +
               std::to_string(inner);
        changed.notify_all();
        return QxStatus(OpcUa_Good);
    }
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock. It doubles as the signal that something has arrived.
    std::string last;
};

// The process-wide client side up (statics, application, worker, stack and PKI) and one connected session.
class AdapterClient {
public:
    // Brings everything up in stages and returns early when the channel, the creation or the
    // activation fails. The object then exists with connected still false, which the tests check
    // first; the destructor copes with either outcome.
    explicit AdapterClient(const std::string& url) : m_dir(MakeDir()) {
        EXPECT_EQ(code(Statics::init()), OpcUa_Good);
        m_application = new KeyedApplication();
        QxApplication::m_instance = m_application.get();
        m_application->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:interop:client");
        // Just the certificate is set and no private key, since this client stays on None
        // channels.
        EXPECT_EQ(code(m_application->setInstanceCertificate(ByteStringStruct(
                      static_cast<unsigned int>(m_identity.certificate.size()), m_identity.certificate.data()))),
                  OpcUa_Good);
        ServerWorkItemProcessor::instance()->start();
        stack = FoundationStack::instance();
        // The client's own temporary folder serves as the trusted folder. It holds no
        // certificates, which does no harm on None channels.
        EXPECT_EQ(code(stack->initializePKI(m_dir, "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);
        session = new ServiceSession();
        session->setUrl_API(url.c_str());
        session->setName("services");
        session->setNetworkTimeout_API(15000);
        // Without a channel none of the services below can run, so the constructor stops here and
        // leaves connected false.
        if (QxStatusIsBad(stack->clientOpenSecureChannel(session.get()))) return;
        // The anonymous token the endpoint offers.
        OpcUa_String endpoint, none;
        OpcUa_String_Initialize(&endpoint);
        OpcUa_String_Initialize(&none);
        // Borrows the characters of url, which the caller keeps alive for the length of the
        // constructor.
        OpcUa_String_AttachReadOnly(&endpoint, url.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        std::string policyId;
        EXPECT_EQ(code(stack->clientGetEndpoints(session.get(), &endpoint, 0, &none, 0, &none, &count, &endpoints)),
                  OpcUa_Good);
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            // The loop condition does the filtering: it ends at once for secured endpoints and as
            // soon as a policy id was found, so the first anonymous offer on a None endpoint is
            // the one taken.
            for (OpcUa_Int32 t = 0; policyId.empty() && e.SecurityMode == OpcUa_MessageSecurityMode_None &&
                                    t < e.NoOfUserIdentityTokens;
                 ++t)
                if (e.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_Anonymous)
                    policyId = Text(e.UserIdentityTokens[t].PolicyId);
            // Done for each endpoint, including those skipped above, because their strings were
            // allocated by the decoder as well.
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        UserIdentityTokenStruct token;
        AnonymousIdentityTokenStruct anonymous;
        anonymous.setPolicyId(policyId);
        token.setAnonymousIdentityToken(anonymous);
        session->setUserIdentityToken_API(&token);
        KwCmnPointer<Answer> answer(new Answer());
        answer->session = session.get();
        // The test for a bad status comes first: if the request was not sent, no answer will come,
        // and waiting for it would cost the full 30 s.
        if (QxStatusIsBad(stack->clientCreateSessionAsync(session.get(), answer.get(), 1, &Answer::Record)) ||
            answer->wait() != OpcUa_Good)
            return;
        if (QxStatusIsBad(stack->clientActivateSessionAsync(session.get(), answer.get(), 2, &Answer::Record)) ||
            answer->wait() != OpcUa_Good)
            return;
        // Both are needed: the session's state for the library, the flag for the tests and for the
        // destructor, which closes a session only when there is one.
        session->setActualState(QxClientSession::SessionStateConnected);
        connected = true;
    }
    // Ends the session on the server if it was activated, then the channel, then the process-wide
    // parts in the reverse order of the constructor. The counts in between catch a request or a
    // channel that some test left open.
    ~AdapterClient() {
        if (connected) {
            KwCmnPointer<Answer> answer(new Answer());
            EXPECT_EQ(code(stack->clientCloseSessionAsync(session.get(), true, answer.get(), 9, &Answer::Record)),
                      OpcUa_Good);
            EXPECT_EQ(answer->wait(), OpcUa_Good);
        }
        session->setActualState(QxClientSession::SessionStateDisconnected);
        stack->clientCloseSecureChannel(session.get());
        EXPECT_EQ(session->getOpenRequestCount(), 0u);
        EXPECT_EQ(stack->getSecureChannelCount(), 0u);
        // The worker is destroyed while the session still exists, so work that is under way does
        // not meet a session that has already been released.
        ServerWorkItemProcessor::destroy();
        session = nullptr;
        stack->terminatePKI();
        stack = nullptr;
        m_application = nullptr;
        Statics::uninit();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    AdapterClient(const AdapterClient&) = delete;
    AdapterClient& operator=(const AdapterClient&) = delete;

    // A raw HistoryRead of the last minute of one node, blocking: status, node status, values.
    std::vector<unsigned int> historyRaw(const NodeIdStruct& node) {
        // The details struct just borrows raw. A DateTime counts steps of 100 ns, so 600000000
        // steps taken off the present are 60 s.
        ReadRawModifiedDetailsStruct raw;
        raw.m_startTime = DateTimeStruct::utcNow();
        raw.m_startTime.substract(600000000ull);
        raw.m_endTime = DateTimeStruct::utcNow();
        HistoryReadDetailsStruct details;
        details.m_kind = HistoryReadDetailsStruct::KindRawModified;
        // raw lives on the stack here. The pointer has to be taken out again before details is
        // destroyed, or its destructor would try to release it.
        details.m_pDetails = &raw;
        HistoryReadValueIdStruct id;
        id.m_nodeId.set(node);
        int count = 0, infoCount = 0;
        HistoryReadResultStruct* results = nullptr;
        std::vector<unsigned int> out;
        // The first entry is the service status. The other two are added when exactly one result
        // came, so a caller has to check the size before it looks at them. Six good values give
        // {0, 0, 6}.
        out.push_back(code(stack->clientSyncHistoryRead(session.get(), 0, static_cast<tagEnumTimestampsToReturn>(0),
                                                        false, &details, 1, &id, nullptr, nullptr, &count, &results,
                                                        &infoCount, nullptr, 11)));
        // Ends the loan made above.
        details.m_pDetails = nullptr;
        if (count == 1) {
            out.push_back(results[0].m_statusCode);
            const HistoryDataStruct* data = results[0].m_historyData.m_kind == HistoryDataType_Data
                                                ? static_cast<const HistoryDataStruct*>(results[0].m_historyData.m_pData)
                                                : nullptr;
            // A result without data history counts as zero values, so a refused node still gives a
            // vector of three entries.
            out.push_back(data != nullptr ? data->m_noOfDataValues : 0u);
        }
        for (int i = 0; i < count; ++i) results[i].~HistoryReadResultStruct();
        QxFreeMemory(results);
        return out;
    }

    ClientIdentity m_identity;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<ServiceSession> session;
    // Set as the last step of a successful constructor. While it is false the session must not be
    // used for services.
    bool connected = false;

private:
    static std::string MakeDir() {
        char pattern[] = "/tmp/ostrik-client-services-interop-XXXXXX";
        return mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    std::string m_dir;
    KwCmnPointer<KeyedApplication> m_application;
};

// A small shortcut for the string node ids of the peers; the index arrives as an int from the
// server helpers and is narrowed here.
NodeIdStruct StringNode(int ns, const char* text) {
    NodeIdStruct node;
    node.setString_API(static_cast<unsigned short>(ns), text);
    return node;
}

// The values of a blocking Read (status first), each value's status and Int32 (0 otherwise).
std::vector<unsigned int> SyncRead(AdapterClient& c, const std::vector<NodeIdStruct>& nodes, unsigned int attribute,
                                   std::vector<unsigned int>* ints = nullptr) {
    // The vector returned has one entry more than there are nodes: the service status first, then
    // one status per value. A good Read of one node gives {0, 0}. When the service fails there are
    // no values and the vector has one entry.
    std::vector<ReadValueIdStruct> ids(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        ids[i].m_nodeId.set(nodes[i]);
        ids[i].m_attributeId = attribute;
    }
    int count = 0, infoCount = 0;
    DataValueStruct* values = nullptr;
    std::vector<unsigned int> out;
    out.push_back(code(c.stack->clientSyncRead(c.session.get(), 0, 0, static_cast<tagEnumTimestampsToReturn>(2),
                                               static_cast<int>(ids.size()), ids.data(), nullptr, nullptr, &count,
                                               &values, &infoCount, nullptr, 3)));
    for (int i = 0; i < count; ++i) {
        out.push_back(code(values[i].m_statusCode));
        // Filled in step with the statuses, without an entry for the service status, so ints[0]
        // belongs to the second entry of the result.
        if (ints != nullptr) ints->push_back(static_cast<unsigned int>(values[i].m_value.getInt32()));
        values[i].~DataValueStruct();
    }
    QxFreeMemory(values);
    return out;
}

/* The session's own service functions over a connected session: Reads of
 * the server's variables (blocking and asynchronous), a Write of the Int32
 * read back, the Add method of two Doubles, the Int32 registered, read
 * through its new id and unregistered, the folder browsed maxReferences at a
 * time to its end (the references counted), and a Cancel. */
void SessionApiServices(ServiceSession& s, int ns, const char* int32Name, const char* objectName,
                        const char* addName, const char* folderName, unsigned int maxReferences,
                        unsigned int references) {
    const unsigned short index = static_cast<unsigned short>(ns);
    // Reads one value through read_API and hands back the service status. The value is written to
    // the caller's int when a result came, so a failed Read leaves the old number there.
    auto read = [&](const NodeIdStruct& node, int* value) {
        ReadValueIdStruct id;
        id.m_nodeId.set(node);
        id.m_attributeId = 13;
        // Started at 9, which no correct answer gives, so the check on n below also proves that
        // the function wrote its counts: 1 after a good Read and 0 after a failed one.
        unsigned int n = 9, m = 9;
        DataValueStruct* values = nullptr;
        DiagnosticInfoStruct* infos = nullptr;
        const unsigned int status = code(s.read_API(0, static_cast<tagEnumTimestampsToReturn>(2), 1, &id, 0, nullptr,
                                                    nullptr, &n, &values, &m, &infos, 31));
        EXPECT_EQ(n, status == OpcUa_Good ? 1u : 0u);
        if (n == 1) {
            EXPECT_EQ(code(values[0].m_statusCode), OpcUa_Good);
            *value = values[0].m_value.getInt32();
            values[0].~DataValueStruct();
        }
        QxFreeMemory(values);
        return status;
    };
    std::vector<ReadValueIdStruct> own(3);
    // Standard nodes of any OPC UA server: NamespaceArray, ServerStatus and ServiceLevel. Their
    // values are an array, a structure and a byte, which sends three shapes through the decoder.
    const unsigned int numbers[] = {2255, 2256, 2267};
    for (size_t i = 0; i < 3; ++i) {
        own[i].m_nodeId.setNumeric_API(0, numbers[i]);
        own[i].m_attributeId = 13;
    }
    unsigned int n = 0, m = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* infos = nullptr;
    EXPECT_EQ(code(s.read_API(0, static_cast<tagEnumTimestampsToReturn>(2), 3, own.data(), 0, nullptr, nullptr, &n,
                              &values, &m, &infos, 30)),
              OpcUa_Good);
    // A fatal assertion, because the loop below would otherwise index values that are not there.
    ASSERT_EQ(n, 3u);
    for (unsigned int i = 0; i < n; ++i) {
        EXPECT_EQ(code(values[i].m_statusCode), OpcUa_Good) << numbers[i];
        values[i].~DataValueStruct();
    }
    QxFreeMemory(values);
    // The same three nodes, this time answered through the session's onReadComplete; 32 is the
    // handle that comes back in the note.
    ASSERT_EQ(code(s.readAsync_API(nullptr, 0, static_cast<tagEnumTimestampsToReturn>(2), 3, own.data(), 32)),
              OpcUa_Good);
    EXPECT_EQ(s.wait(), "Read 0 3 32");

    NodeIdStruct int32;
    int32.setString_API(index, int32Name);
    WriteValueStruct write;
    write.m_nodeId.set(int32);
    write.m_attributeId = 13;
    // Another number than the 42 which the service test writes earlier through the stack, so
    // reading 4711 back can come from this Write alone.
    write.m_value.m_value.setInt32(4711);
    tagEnumStatusCode* written = nullptr;
    EXPECT_EQ(code(s.write_API(0, 1, &write, nullptr, nullptr, &n, &written, &m, &infos, 33)), OpcUa_Good);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(code(written[0]), OpcUa_Good);
    // The statuses are plain numbers, so the block is freed without running destructors.
    QxFreeMemory(written);
    int value = 0;
    EXPECT_EQ(read(int32, &value), OpcUa_Good);
    EXPECT_EQ(value, 4711);

    NodeIdStruct object, add;
    object.setString_API(index, objectName);
    add.setString_API(index, addName);
    ValueStruct inputs[2];
    inputs[0].setDouble(2.5);
    inputs[1].setDouble(4);
    // Counts that start at 9 and a method status that starts as a failure cannot be mistaken for
    // results if the call forgets to write them.
    unsigned int outputCount = 9, inputResultCount = 9, inputDiagnosticsCount = 9;
    ValueStruct* outputs = nullptr;
    tagEnumStatusCode* inputResults = nullptr;
    tagEnumStatusCode methodStatus = QxStatus(OpcUa_BadInternalError);
    // Three levels of outcome: the service status returned, the status of the method itself, and
    // the statuses of the single inputs. The sum expected is 2.5 + 4 = 6.5.
    EXPECT_EQ(code(s.callMethod_API(0, &object, &add, 2, inputs, nullptr, nullptr, &outputCount, &outputs,
                                    &inputResultCount, &inputResults, &inputDiagnosticsCount, nullptr, nullptr,
                                    &methodStatus, 34)),
              OpcUa_Good);
    EXPECT_EQ(code(methodStatus), OpcUa_Good);
    ASSERT_EQ(outputCount, 1u);
    EXPECT_DOUBLE_EQ(outputs[0].getDouble(), 6.5);
    outputs[0].~ValueStruct();
    QxFreeMemory(outputs);
    QxFreeMemory(inputResults);
    EXPECT_DOUBLE_EQ(inputs[1].getDouble(), 4.0) << "the inputs stay the caller's";

    NodeIdStruct* registered = nullptr;
    // The server answers with an id per node that may differ from the one sent. The array belongs
    // to the caller, so the id is destroyed and the block freed after the node was unregistered.
    EXPECT_EQ(code(s.registerNodes_API(0, 1, &int32, nullptr, nullptr, &registered)), OpcUa_Good);
    ASSERT_NE(registered, nullptr);
    // Reset so that the 4711 expected next has to come from the Read through the registered id and
    // not from the one before.
    value = 0;
    EXPECT_EQ(read(registered[0], &value), OpcUa_Good);
    EXPECT_EQ(value, 4711);
    EXPECT_EQ(code(s.unregisterNodes_API(0, 1, registered, nullptr, nullptr)), OpcUa_Good);
    registered[0].~NodeIdStruct();
    QxFreeMemory(registered);

    ViewDescriptionStruct view;
    BrowseDescriptionStruct folder;
    folder.m_nodeId.setString_API(index, folderName);
    // Direction 0 is Forward, and 63 sets the lowest six bits of the result mask, so the server
    // fills in every field of a reference.
    folder.m_browseDirection = 0;
    folder.m_referenceTypeId.setNumeric_API(0, 33);  // HierarchicalReferences
    folder.m_includeSubtypes = 1;
    folder.m_resultMask = 63;
    BrowseResultStruct* browsed = nullptr;
    ASSERT_EQ(code(s.browse_API(0, &view, 1, &folder, maxReferences, nullptr, nullptr, &n, &browsed, &m, &infos)),
              OpcUa_Good);
    ASSERT_EQ(n, 1u);
    unsigned int seen = browsed[0].m_noOfReferences, rounds = 0;
    // The folder holds more than one page in both uses of this function, 50 by tens and 8 by
    // threes, so the first page has to be full.
    EXPECT_EQ(seen, maxReferences);
    // Taken out before the result that carries it is destroyed; the point is what the following
    // BrowseNext sends.
    ByteStringStruct point(browsed[0].m_continuationPoint);
    browsed[0].~BrowseResultStruct();
    QxFreeMemory(browsed);
    EXPECT_GT(point.m_length, 0u);
    // An empty point marks the last page. The limit on the rounds keeps a server that goes on
    // handing out points from holding the test for ever. Eight references by threes take two
    // rounds: 3, then 3 and 2.
    while (point.m_length > 0 && ++rounds < 20) {
        ASSERT_EQ(code(s.browseNext_API(0, 1, &point, false, nullptr, nullptr, &n, &browsed, &m, &infos)),
                  OpcUa_Good);
        ASSERT_EQ(n, 1u);
        EXPECT_LE(browsed[0].m_noOfReferences, maxReferences);
        seen += browsed[0].m_noOfReferences;
        // Each page brings its own point; the last one brings an empty one, which ends the loop.
        point.set(browsed[0].m_continuationPoint);
        browsed[0].~BrowseResultStruct();
        QxFreeMemory(browsed);
    }
    EXPECT_EQ(seen, references);

    // Started at 7 so that the zero expected at the end shows that the count was written.
    unsigned int cancelled = 7;
    const unsigned int cancel = code(s.cancelRequest_API(0, 0xBEEF, nullptr, nullptr, &cancelled));
    // Nothing carries this handle, so there is nothing to cancel. A server without the Cancel
    // service is accepted as well; either way the count has to be zero.
    EXPECT_TRUE(cancel == OpcUa_Good || cancel == OpcUa_BadServiceUnsupported) << std::hex << cancel;
    EXPECT_EQ(cancelled, 0u);
}

// Waits up to the time given for the condition; false when it never held.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds) {
    // Measured on the steady clock, so a change of the system time does not matter. The condition
    // is tested before the time is, so it is tried at least once, and one that holds already
    // returns without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Goes through the session's recorded Publish answers and counts the keep-alives of one
// subscription. Answers fetched by Republish are left out, since they did not come through the
// pipeline.
size_t KeepAlives(QxClientSession* session, unsigned int subscriptionId) {
    size_t count = 0;
    for (const ClientSessionTestAccess::PublishResponseRecord& r : ClientSessionTestAccess::publishResponses(*session))
        if (!r.republished && r.keepAlive && r.subscriptionId == subscriptionId) ++count;
    return count;
}

/* A subscription's road on the peer: created with the revised values written
 * back, kept by a reconnection, modified, switched off and on; five Publish
 * requests kept in flight and answered by keep-alives; a Republish of a
 * number the peer does not hold reaches the session with the peer's status;
 * after the delete the peer's BadNoSubscription answers are taken as
 * expected and the pipeline runs dry. */
void SubscriptionRoad(QxClientSession* session, FoundationStack& stack) {
    // Calls the stack for each step, so the changes of state which a subscription's own connect
    // would make are made here by hand.
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
    subscription->setPublishingInterval_API(100);
    // OPC UA asks for a lifetime of at least three times the keep-alive count. 30 against 3 leaves
    // ample room, so the server has no reason to raise it for that.
    subscription->setLifeTimeCount_API(30);
    subscription->setMaxKeepAliveCount_API(3);
    ASSERT_EQ(code(subscription->setPublishingEnabled_API(true)), OpcUa_Good);
    // Started as true so that the false expected after the first connect shows that the call wrote
    // it.
    bool reused = true;
    // The false asks for a new subscription without trying to take an existing one over. The call
    // further down passes true for the same subscription, which then keeps its id.
    ASSERT_EQ(code(stack.clientConnectSubscription(session, subscription.get(), false, &reused)), OpcUa_Good);
    EXPECT_FALSE(reused);
    const unsigned int id = subscription->getId_API();
    EXPECT_NE(id, 0u);
    // A server may revise the interval. The bound is half of what was asked for and still rules
    // out a value that was not written back.
    EXPECT_GE(subscription->getRevisedPublishingInterval_API(), 50.0);
    EXPECT_GT(subscription->getRevisedMaxKeepAliveCount_API(), 0u);
    // The rule of the standard, checked on the revised numbers and not on the requested ones.
    EXPECT_GE(subscription->getRevisedLifeTimeCount_API(), 3 * subscription->getRevisedMaxKeepAliveCount_API());
    // The stack call alone leaves the object's state as it was. It is marked connected and then
    // entered among the session's connected subscriptions, in the order the rest of the test
    // builds on.
    subscription->changeConnectionState(true);
    ASSERT_EQ(code(session->addConnectedSubscription(subscription.get())), OpcUa_Good);
    EXPECT_EQ(code(stack.clientConnectSubscription(session, subscription.get(), true, &reused)), OpcUa_Good);
    EXPECT_TRUE(reused) << "the peer still holds it";
    EXPECT_EQ(subscription->getId_API(), id);

    subscription->setPublishingInterval_API(200);
    EXPECT_EQ(code(stack.clientModifySubscription(session, subscription.get())), OpcUa_Good);
    EXPECT_GE(subscription->getRevisedPublishingInterval_API(), 100.0);
    std::vector<tagEnumStatusCode> results;
    // Off first and then on, so the subscription is left publishing. The keep-alives awaited below
    // depend on that order.
    for (bool enabled : {false, true}) {
        EXPECT_EQ(code(stack.clientSetPublishingMode(session, {subscription.get()}, enabled, results)), OpcUa_Good);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(code(results[0]), OpcUa_Good);
    }

    session->setMaxPipedPublishRequests(5);
    // Sends Publish requests until the maximum set one line above is outstanding, which is why the
    // count is 5 straight away.
    session->fillupPipedPublishRequests();
    EXPECT_EQ(session->getOutstandingPublishRequests(), 5);
    // A keep-alive about every revised interval x keep-alive count (600 ms here).
    EXPECT_TRUE(WaitUntil([&] { return KeepAlives(session, id) >= 3; }, 10000));
    EXPECT_EQ(session->getOutstandingPublishRequests(), 5) << "each answer replaced by its follow-up";

    // Remembered before the Republish is sent, so that the wait below can tell whether a record
    // has been added since.
    const size_t before = ClientSessionTestAccess::publishResponses(*session).size();
    // A sequence number far beyond anything a subscription of a few seconds can have reached, so
    // the peer cannot hold a message of that number.
    ASSERT_EQ(code(stack.clientAsyncRepublish(session, id, 0x7FFFFFF0)), OpcUa_Good);
    ClientSessionTestAccess::PublishResponseRecord republished = {};
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto records = ClientSessionTestAccess::publishResponses(*session);
            // While no record has been added the loop starts at the end and does nothing; once the
            // list has grown it is searched from the beginning. With before at 4, a list of 4
            // gives no pass and a list of 5 gives five.
            for (size_t i = before < records.size() ? 0 : records.size(); i < records.size(); ++i)
                if (records[i].republished) republished = records[i];
            return republished.republished;
        },
        10000));
    EXPECT_EQ(republished.subscriptionId, id);
    EXPECT_EQ(republished.status, static_cast<unsigned int>(OpcUa_BadMessageNotAvailable));
    // Republish is a service of its own and must not take one of the five Publish requests out of
    // the pipeline.
    EXPECT_EQ(session->getOutstandingPublishRequests(), 5);

    // Taken out on the client before it is deleted on the peer: this is the step that sets the
    // number of BadNoSubscription answers to expect, and the answers may come as soon as the
    // deletion arrives.
    ASSERT_EQ(code(session->removeConnectedSubscription(subscription.get())), OpcUa_Good);
    /* Every request still out expects its BadNoSubscription; a keep-alive the
     * peer sends before the deletion reaches it takes one request and its
     * expectation along, so the two fall together from 5. */
    const long long expected = session->getExpectedNoSubscriptionAnswers();
    EXPECT_GT(expected, 0);
    EXPECT_LE(expected, 5);
    // The expectation is read first and the outstanding requests afterwards. Both can just fall in
    // between, and they fall together, so the first number may be the larger one but not the
    // smaller.
    EXPECT_GE(expected, session->getOutstandingPublishRequests());
    QxClientSubscription* subscriptions[] = {subscription.get()};
    EXPECT_EQ(code(stack.clientDisconnectSubscriptions(session, 1, subscriptions, results)), OpcUa_Good);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(code(results[0]), OpcUa_Good);
    subscription->changeConnectionState(false);
    // Without a subscription the follow-ups are no longer sent, so the requests run out one answer
    // at a time.
    EXPECT_TRUE(WaitUntil([&] { return session->getOutstandingPublishRequests() == 0; }, 10000))
        << session->getOutstandingPublishRequests();
    // Zero means that each expected refusal was matched with an answer and none is left to excuse
    // a real error later.
    EXPECT_EQ(session->getExpectedNoSubscriptionAnswers(), 0);
}

/* The monitored item services against a peer: an item on a Double that changes every 100 ms, an event item
 * on the Server object with two select clauses and an item on a node the peer does not know, created in
 * one request (the unknown one refused on its own); the revised values written back; a modify, both
 * monitoring modes, a triggering link, and the delete. With `refusedWhere`, a fourth event item whose
 * where clause holds a Like pattern longer than the server takes is refused with its filter result logged. */
void MonitoredItemRoad(QxClientSession* session, FoundationStack& stack, const NodeIdStruct& changing,
                       unsigned short ns, bool refusedWhere) {
    // The items are created, changed and deleted through the stack's own calls, so handles and
    // states which a subscription would manage are set here by hand.
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
    subscription->setPublishingInterval_API(100);
    subscription->setLifeTimeCount_API(30);
    subscription->setMaxKeepAliveCount_API(3);
    bool reused = true;
    ASSERT_EQ(code(stack.clientConnectSubscription(session, subscription.get(), false, &reused)), OpcUa_Good);
    subscription->changeConnectionState(true);

    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
    // Makes an item for a node and attribute with the same settings for all and keeps it in items.
    // The order of the calls fixes the indices used below: 0 the data item, 1 the event item, 2
    // the unknown node and 3 the refused filter.
    auto make = [&](const NodeIdStruct& node, unsigned int attribute) {
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        item->setNodeId_API(&node);
        item->setAttributeId_API(static_cast<tagEnumAttributeId>(attribute));
        item->setSamplingInterval_API(100);
        item->setQueueSize_API(5);
        // The handle by which the server's notifications name the item. It is the position plus
        // one, so the first item gets 1, and no two items share a handle.
        item->setClientHandle(static_cast<unsigned int>(items.size() + 1));
        // Mode 2 is Reporting: the server samples the item and sends what it finds.
        item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
        item->setSubscription(subscription);
        items.push_back(item);
        return item;
    };
    make(changing, 13);
    NodeIdStruct server;
    // Node 2253 is the Server object, the node on which a server's events can be watched.
    server.setNumeric_API(0, 2253);
    EventFilterStruct events;
    for (const char* field : {"Message", "Severity"}) {
        SimpleAttributeOperandStruct clause;
        // Type 2041 is BaseEventType. The fields named above belong to it, so any event can answer
        // these clauses.
        clause.m_typeDefinitionId.setNumeric_API(0, 2041);
        QualifiedNameStruct name;
        name.setName(field);
        clause.addBrowsePath(name);
        clause.m_attributeId = 13;
        ASSERT_EQ(code(events.addSelectClause(clause)), OpcUa_Good);
    }
    // Attribute 12 is EventNotifier, which an event item watches in place of a value.
    ASSERT_EQ(code(make(server, 12)->setEventFilter_API(&events)), OpcUa_Good);
    make(StringNode(ns, "NoSuchNode"), 13);
    if (refusedWhere) {
        EventFilterStruct refused;
        // Begins as a copy of the filter that is accepted, so the where clause added to it is the
        // one thing the server can object to.
        refused.set(events);
        ContentFilterElementStruct element;
        element.m_filterOperator = OpcUa_FilterOperator_Like;  // with a pattern past the server's length bound
        FilterOperandStruct field, pattern;
        // The first select clause, the Message field, serves as the left side of the Like.
        field.setSimpleAttributeOperand_API(&events.m_selectClauses[0]);
        LiteralOperandStruct literal;
        literal.m_value.setString(std::string(5000, '%').c_str());
        pattern.setLiteralOperand_API(&literal);
        // The order matters for the check below: the field becomes operand 0 and the pattern
        // operand 1, and it is operand 1 that the log line has to name.
        element.addFilterOperand(field);
        element.addFilterOperand(pattern);
        refused.m_whereClause.addElement(element);
        ASSERT_EQ(code(make(server, 12)->setEventFilter_API(&refused)), OpcUa_Good);
    }
    std::vector<QxClientMonitoredItem*> raw;
    for (auto& item : items) raw.push_back(item.get());

    // Started just before the create, so that the record looked for below belongs to this request.
    LogCapture log;
    std::vector<tagEnumStatusCode> results;
    // The call as a whole is Good although single items are refused; the verdict for each item
    // stands in results at the item's position.
    ASSERT_EQ(code(stack.clientConnectMonitoredItems(session, subscription.get(), raw, results)), OpcUa_Good);
    ASSERT_EQ(results.size(), raw.size());
    EXPECT_EQ(code(results[0]), OpcUa_Good);
    EXPECT_EQ(code(results[1]), OpcUa_Good);
    EXPECT_EQ(code(results[2]), OpcUa_BadNodeIdUnknown);
    if (refusedWhere) {
        EXPECT_EQ(code(results[3]), OpcUa_BadMonitoredItemFilterInvalid);
        // The refused item's filter result names the pattern: operand 1 of element 0.
        bool named = false;
        for (const CapturedRecord& r : log.records())
            if (r.message.find("Content Filter element 0 operand 1 status Bad") != std::string::npos) named = true;
        // When the record is missing, the captured ones are added to the failure, so the cause can
        // be read from the test's output.
        EXPECT_TRUE(named) << "no filter result for the refused where clause";
        if (!named)
            for (const CapturedRecord& r : log.records()) ADD_FAILURE() << r.level << " " << r.message;
    }
    // The two accepted items. They got an id from the server, and isChanged being false shows that
    // nothing in them is waiting to be sent.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(items[i]->getMonitoredItemId(), 0u) << i;
        EXPECT_FALSE(items[i]->isChanged()) << i;
        // State 1 marks the item as connected. The create through the stack does not do it, and
        // the calls that follow work on connected items.
        items[i]->setConnectionStateActual(static_cast<tagEnumObjectState>(1));
    }
    // The refused item has no counterpart on the server, so its id stays zero.
    EXPECT_EQ(items[2]->getMonitoredItemId(), 0u);
    EXPECT_GE(items[0]->getRevisedSamplingInterval_API(), 50.0);
    EXPECT_GE(items[0]->getRevisedQueueSize_API(), 1u);

    items[0]->setSamplingInterval_API(250);
    items[0]->setQueueSize_API(2);
    QxClientMonitoredItem* both[] = {items[0].get(), items[1].get()};
    EXPECT_EQ(code(stack.clientUpdateMonitoredItems(session, subscription.get(), 2, both)), OpcUa_Good);
    // A server may round the interval. The bound sits between the old 100 and the new 250, so a
    // modify that had no effect would be noticed.
    EXPECT_GE(items[0]->getRevisedSamplingInterval_API(), 200.0);
    EXPECT_GE(items[0]->getRevisedQueueSize_API(), 1u);
    // The server may cut the queue down but must not grow it past the 2 requested; the old size
    // was 5.
    EXPECT_LE(items[0]->getRevisedQueueSize_API(), 2u);

    // Mode 0 is Disabled and 2 is Reporting. Ending with 2 leaves both items reporting for the
    // triggering that follows.
    for (unsigned int mode : {0u, 2u}) {
        EXPECT_EQ(code(stack.clientSetMonitoringMode(session, subscription.get(), 2, both,
                                                     static_cast<tagEnumMonitoringMode>(mode), results)),
                  OpcUa_Good)
            << mode;
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(code(results[0]), OpcUa_Good);
        EXPECT_EQ(code(results[1]), OpcUa_Good);
    }
    std::vector<tagEnumStatusCode> added, removed;
    QxClientMonitoredItem* link[] = {items[0].get()};
    // The third argument is the trigger, followed by the links to add and the links to remove.
    // Here the event item triggers the data item; results for the additions and the removals come
    // apart.
    EXPECT_EQ(code(stack.clientSetTriggering(session, subscription.get(), items[1].get(), 1, link, 0, nullptr, added,
                                             removed)),
              OpcUa_Good);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(code(added[0]), OpcUa_Good);
    // The other way round: the data item triggers the event item.
    QxClientMonitoredItem* back[] = {items[1].get()};
    EXPECT_EQ(code(stack.clientSetTriggering(session, subscription.get(), items[0].get(), 1, back, 0, nullptr, added,
                                             removed)),
              OpcUa_Good);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(code(added[0]), OpcUa_Good);

    // The ids are gathered before the delete, since they are what names the items in the request
    // and in the failure text.
    unsigned int ids[] = {items[0]->getMonitoredItemId(), items[1]->getMonitoredItemId()};
    EXPECT_EQ(code(stack.clientDeleteMonitoredItems(session, subscription->getId_API(), 2, ids, results)), OpcUa_Good);
    EXPECT_EQ(results.size(), 2u);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(code(results[i]), OpcUa_Good) << i << " id " << ids[i];
    for (auto& item : items) {
        // The items were deleted on the server behind their backs, so they are marked disconnected
        // before they are cleared.
        item->setConnectionStateActual(static_cast<tagEnumObjectState>(0));
        item->clear();
    }
    QxClientSubscription* subscriptions[] = {subscription.get()};
    EXPECT_EQ(code(stack.clientDisconnectSubscriptions(session, 1, subscriptions, results)), OpcUa_Good);
    subscription->changeConnectionState(false);
}

/* 2500 items added to their subscription and created through it: three
 * create requests (the default maximum of 1000 per request), revised values
 * written back, an item on a node the peer does not know refused on its own
 * and left disconnected; then all removed, deleted in one request. */
void ItemsThroughTheirSubscriptionRoad(QxClientSession* session, FoundationStack& stack, const NodeIdStruct& changing,
                                       unsigned short ns) {
    /* A thousand items per request of a sanitizer-built server on a loaded
     * machine may take longer than the default 5 s for item services: this is
     * a check of what happens, not of how fast. */
    const unsigned int itemServiceTimeout = session->getServiceTimeout_API(TimeoutGroup_SubscriptionAndMonitoredItem);
    // The session is shared with the roads that follow, which is why the old timeout was read
    // first and is put back in the last line.
    ASSERT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_SubscriptionAndMonitoredItem, 60000)), OpcUa_Good);
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
    subscription->setPublishingInterval_API(500);
    subscription->setLifeTimeCount_API(30);
    subscription->setMaxKeepAliveCount_API(3);
    bool reused = true;
    ASSERT_EQ(code(stack.clientConnectSubscription(session, subscription.get(), false, &reused)), OpcUa_Good);
    subscription->changeConnectionState(true);
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
    std::vector<QxClientMonitoredItem*> raw;
    const NodeIdStruct unknown = StringNode(ns, "NoSuchNode");
    // The unknown node sits at 1200, in the middle of the second request, so a refusal has to be
    // matched to the right item across request borders as well as inside one.
    for (unsigned int i = 0; i < 2500; ++i) {
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        item->setNodeId_API(i == 1200 ? &unknown : &changing);
        item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
        item->setSamplingInterval_API(1000);
        item->setQueueSize_API(1);
        // Disabled items are created like others but send no notifications, so 2500 of them do not
        // flood the session while the creation is being checked.
        item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(0));
        items.push_back(item);
        raw.push_back(item.get());
    }
    ASSERT_EQ(code(subscription->addMonitoredItems_API(static_cast<unsigned int>(raw.size()), raw.data(), true)),
              OpcUa_Good);
    std::vector<tagEnumStatusCode> results;
    {
        LogCapture log;
        EXPECT_EQ(code(subscription->connectMonitoredItems(raw.size(), raw.data(), results)), OpcUa_Good);
        std::vector<std::string> calls;
        // The message has to begin with this text, which is what rfind with position 0 tests. One
        // such record is written per create request.
        for (const CapturedRecord& r : log.records())
            if (r.message.rfind("Connecting ", 0) == 0) calls.push_back(r.message);
        // 2500 items in requests of at most 1000 make 1000 + 1000 + 500, in that order.
        EXPECT_EQ(calls, (std::vector<std::string>{"Connecting 1000 monitored items", "Connecting 1000 monitored items",
                                                   "Connecting 500 monitored items"}));
    }
    // Needed before the loop, which reads results with the indices of items.
    ASSERT_EQ(results.size(), raw.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const bool refused = i == 1200;
        // A shift by one between items and results would show up at 1200 and next to it.
        EXPECT_EQ(code(results[i]), refused ? OpcUa_BadNodeIdUnknown : OpcUa_Good) << i;
        EXPECT_EQ(items[i]->isConnected_API(), !refused) << i;
        EXPECT_EQ(items[i]->getMonitoredItemId() != 0, !refused) << i;
        if (!refused) {
            EXPECT_GT(items[i]->getRevisedSamplingInterval_API(), 0.0) << i;
            EXPECT_EQ(static_cast<unsigned int>(items[i]->getMonitoringModeActual()), 0u) << i;
        }
    }
    // Removal deletes them on the server first (the refused one is not sent), then lets them go.
    EXPECT_EQ(code(subscription->removeMonitoredItems_API(static_cast<unsigned int>(raw.size()), raw.data())),
              OpcUa_Good);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_FALSE(items[i]->isConnected_API()) << i;
        EXPECT_EQ(items[i]->getMonitoredItemId(), 0u) << i;
        EXPECT_TRUE(items[i]->getSubscription().isNull()) << i;
    }
    // members starts at 1 so that the zero expected below has to be written by the call.
    unsigned int members = 1, messages = 0, changes = 0, events = 0;
    EXPECT_EQ(code(subscription->getDiagnosticInformation(&members, &messages, &changes, &events)), OpcUa_Good);
    EXPECT_EQ(members, 0u);
    // After the removal no item belongs to the subscription any more; clear lets go of what an
    // item still holds before the subscription goes.
    for (auto& item : items) item->clear();
    QxClientSubscription* subscriptions[] = {subscription.get()};
    EXPECT_EQ(code(stack.clientDisconnectSubscriptions(session, 1, subscriptions, results)), OpcUa_Good);
    subscription->changeConnectionState(false);
    EXPECT_EQ(code(session->removeSubscription_API(subscription.get())), OpcUa_Good);
    // Gives the shared session its former timeout back.
    session->setServiceTimeout_API(TimeoutGroup_SubscriptionAndMonitoredItem, itemServiceTimeout);
}

/* The blocking connect, deep, of a session with one registered subscription:
 * the subscription is created on the peer, five Publish requests go out and
 * keep-alives come back about every revised interval x keep-alive count,
 * each replaced; removing the subscription deletes it on the peer, whose
 * BadNoSubscription answers are taken as expected. A certificate too short
 * for Basic256Sha256 is refused before the session opens a channel. */
void BlockingConnectRoad(const std::string& url, QxClientSession* model) {
    // A second session beside the one passed in, built without callbacks. Unlike the roads before,
    // this one lets the session do the whole connect itself.
    KwCmnPointer<QxClientSession> s(new QxClientSession(nullptr, nullptr));
    s->setUrl_API(url.c_str());
    s->setName("blocking");
    s->setNetworkTimeout_API(15000);
    UserIdentityTokenStruct token;
    // The model session supplies its token alone. Its policy id was taken from this server's
    // endpoint, so the server will accept it here too.
    ASSERT_EQ(code(model->getUserIdentityToken(token)), OpcUa_Good);
    ASSERT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);
    // Set before the connect, because the connect itself fills the pipeline up to this number.
    s->setMaxPipedPublishRequests(5);
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    subscription->setPublishingInterval_API(100);
    subscription->setLifeTimeCount_API(30);
    subscription->setMaxKeepAliveCount_API(3);
    ASSERT_EQ(code(subscription->setPublishingEnabled_API(true)), OpcUa_Good);
    // Added while the session is still disconnected, so that the deep connect below finds the
    // subscription and creates it along the way.
    ASSERT_EQ(code(s->addSubscription_API(subscription.get())), OpcUa_Good);
    ASSERT_EQ(code(s->connect_API(true, false)), OpcUa_Good);
    EXPECT_TRUE(s->isConnected_API());
    ASSERT_TRUE(subscription->isConnected_API());
    const unsigned int id = subscription->getId_API();
    EXPECT_NE(id, 0u);
    // No call to fillupPipedPublishRequests is made in this road, so the five were sent by the
    // connect.
    EXPECT_EQ(s->getOutstandingPublishRequests(), 5);
    EXPECT_TRUE(WaitUntil([&] { return KeepAlives(s.get(), id) >= 3; }, 10000));
    EXPECT_EQ(s->getOutstandingPublishRequests(), 5) << "each answer replaced by its follow-up";
    unsigned int items = 0, messages = 0, changes = 0, events = 0;
    /* The session records an answer before its subscription counts it: the
     * count is waited for on its own. */
    EXPECT_TRUE(WaitUntil(
        [&] {
            // A failed call counts as not there yet and is tried again, as is a number of messages
            // that is still too low.
            return code(subscription->getDiagnosticInformation(&items, &messages, &changes, &events)) == OpcUa_Good &&
                   messages >= 3;
        },
        10000))
        << messages << ": each keep-alive in order is counted as a message";
    // There are no monitored items, so any data change or event would have been miscounted.
    EXPECT_EQ(changes + events, 0u) << "keep-alives only";

    // Deletes the subscription on the server too. The Publish requests still out are then answered
    // with BadNoSubscription, which empties the pipeline.
    EXPECT_EQ(code(s->removeSubscription_API(subscription.get())), OpcUa_Good);
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_TRUE(WaitUntil([&] { return s->getOutstandingPublishRequests() == 0; }, 10000))
        << s->getOutstandingPublishRequests();
    EXPECT_EQ(s->getExpectedNoSubscriptionAnswers(), 0);
    EXPECT_EQ(code(s->disconnect_API()), OpcUa_Good);
    EXPECT_FALSE(s->isConnected_API());
    // The session is finished with; the second half of the road uses a new one.
    s->clear();

    // A 1024-bit key under a policy that asks for 2048 bits at least.
    EVP_PKEY* key = nullptr;
    // OpenSSL makes the key in steps: the context is prepared, given the key length and then asked
    // to generate. The context can go as soon as the key exists.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    X509* x = X509_new();
    // The version field counts from zero, so 2 makes a version 3 certificate.
    X509_set_version(x, 2);
    // Valid from an hour ago until a day from now, so a small difference between clocks does not
    // make it invalid; its length is the one thing meant to be wrong with it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
    X509_set_pubkey(x, key);
    // Signed with its own key. The SHA-256 signature fits the policy, which leaves the 1024-bit
    // key as the reason for the refusal.
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    // With a null pointer given, i2d_X509 allocates the buffer itself, which is why it is returned
    // with OPENSSL_free.
    const int length = i2d_X509(x, &der);
    KwCmnPointer<QxClientSession> weak(new QxClientSession(nullptr, nullptr));
    weak->setUrl_API(url.c_str());
    // The buffer is freed in the next line, so the session has to have its own copy of the bytes
    // by then.
    ASSERT_EQ(code(weak->setClientCertificate(static_cast<unsigned int>(length), der)), OpcUa_Good);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    ASSERT_EQ(code(weak->setSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(3),
                                                      (kPolicyPrefix + "Basic256Sha256").c_str())),
              OpcUa_Good);
    LogCapture log;
    // Refused as a matter of configuration. The server is not asked, which the missing channel
    // further down confirms.
    EXPECT_EQ(code(weak->connect_API(false, false)), OpcUa_BadConfigurationError);
    size_t refused = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message.find("is not supported by application instance certificate") != std::string::npos) ++refused;
    // Exactly one record: the reason is told, and the refused connect is not tried over and over.
    EXPECT_EQ(refused, 1u);
    EXPECT_TRUE(weak->getSecureChannel().isNull()) << "no channel was opened";
    // A connect refused this early must not leave an action pending that a later wait would hang
    // on.
    EXPECT_EQ(weak->getPendingActionCount(), 0u);
    weak->clear();
}

}  // namespace

namespace {

/* The session's browse paths given as texts, one node browsed to its end and
 * the namespace table read again, over a connected session. Each path is
 * (relative path, starting node, the target's text form or a bad status). */
struct TextPath {
    // The path in the text form of OPC UA, where / follows hierarchical references, a dot follows
    // aggregating ones, and a reference type can be named in angle brackets.
    const char* relative;
    const char* start;
    std::string target;  // empty: the status below
    // Compared when target is empty; otherwise the entry has to be Good with exactly one target.
    unsigned int status;
};
// Runs three session functions after each other and compares each with an answer known from
// elsewhere: the table with a plain Read, the paths with the caller's list, and the number of
// references with the caller's count.
void BrowsePathsAndNamespaceTable(ServiceSession& s, const std::vector<TextPath>& paths, const NodeIdStruct& folder,
                                  unsigned int references) {
    // The table equals the server's NamespaceArray as a plain Read gives it.
    ReadValueIdStruct array;
    array.m_nodeId.setNumeric_API(0, 2255);
    array.m_attributeId = 13;
    unsigned int n = 0, m = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* infos = nullptr;
    ASSERT_EQ(code(s.read_API(0, static_cast<tagEnumTimestampsToReturn>(3), 1, &array, 0, nullptr, nullptr, &n,
                              &values, &m, &infos, 32)),
              OpcUa_Good);
    ASSERT_EQ(n, 1u);
    std::vector<std::string> peerTable;
    // A string array is stored as a block of character pointers, any of which may be null; a null
    // entry is taken as an empty text.
    const char* const* texts = static_cast<const char* const*>(values[0].m_value.getElements());
    for (int i = 0; i < values[0].m_value.getArrayLength(); ++i) peerTable.push_back(texts[i] != nullptr ? texts[i] : "");
    values[0].~DataValueStruct();
    QxFreeMemory(values);
    ASSERT_EQ(code(s.updateNamespaceTable_API()), OpcUa_Good);
    EXPECT_EQ(s.getNamespaceTable(), peerTable);
    // Index 0 is the OPC UA namespace, so a table of one would mean that the server's own entries
    // were not read.
    ASSERT_GT(peerTable.size(), 1u);

    // Two lists of the same length that borrow their texts from paths, which the caller keeps
    // alive through the call.
    std::vector<const char*> relative, starts;
    for (const TextPath& p : paths) {
        relative.push_back(p.relative);
        starts.push_back(p.start);
    }
    BrowsePathResultStruct* results = nullptr;
    // The two counts are given apart, one for the paths and one for the starting nodes. They are
    // equal here, so each path has a start of its own.
    ASSERT_EQ(code(s.translateBrowsePathToNodeIds_API(0, static_cast<unsigned int>(paths.size()), relative.data(),
                                                      static_cast<unsigned int>(paths.size()), starts.data(), nullptr,
                                                      nullptr, &n, &results, &m, &infos)),
              OpcUa_Good);
    ASSERT_EQ(n, paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].relative);
        // A path that leads nowhere is an answer for that entry alone: the service is Good and the
        // reason stands in the entry's status.
        if (paths[i].target.empty()) {
            EXPECT_EQ(results[i].m_statusCode, paths[i].status);
        } else {
            EXPECT_EQ(results[i].m_statusCode, static_cast<unsigned int>(OpcUa_Good));
            ASSERT_EQ(results[i].m_noOfTargets, 1u);
            EXPECT_EQ(results[i].m_targets[0].m_targetId.m_nodeId.toString(), paths[i].target);
        }
        // Runs for entries of either kind, as the loop has to leave the whole block destroyed
        // before it is freed.
        results[i].~BrowsePathResultStruct();
    }
    QxFreeMemory(results);
    for (unsigned int i = 0; i < m; ++i) infos[i].~DiagnosticInfoStruct();
    QxFreeMemory(infos);

    BrowseDescriptionStruct node;
    node.m_nodeId.set(folder);
    node.m_referenceTypeId.setNumeric_API(0, 33);  // HierarchicalReferences
    node.m_includeSubtypes = 1;
    node.m_resultMask = 63;
    ReferenceDescriptionStruct* found = nullptr;
    // Follows the continuation points by itself, so one call is expected to bring every reference
    // of the folder, where browse_API needed a loop.
    ASSERT_EQ(code(s.browseNode_API(nullptr, &node, &n, &found)), OpcUa_Good);
    EXPECT_EQ(n, references);
    for (unsigned int i = 0; i < n; ++i) found[i].~ReferenceDescriptionStruct();
    QxFreeMemory(found);
}

}  // namespace

/* Every attribute, method, view and history service of the adapter against node-opcua's Test namespace:
 * Reads of the server's own variables, blocking and asynchronous; a Write read back; the Add method; a
 * registered node read through its new id; Cancel; the 50-variable folder browsed ten at a time to its end,
 * and a continuation point released; a browse path translated; the raw history of the historized Double. */
TEST(ClientSessionInterop, AttributeMethodViewAndHistoryServices) {
    // The session roads run first on one shared connection, then the same services twice: through
    // the stack's calls and through the session's own functions. The inner block ends the client
    // before the server is stopped.
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-services-peer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    NodeServer::Options options;
    options.testNamespace = true;
    std::unique_ptr<NodeServer> server(new NodeServer(dir + "/peer", options));
    ASSERT_GT(server->port(), 0) << server->firstLine();
    const int ns = server->testNamespace();
    // Index 0 belongs to OPC UA itself, so a usable test namespace is above it.
    ASSERT_GT(ns, 0);
    {
        // Local to the block, so its destructor closes the session while the peer is still there
        // to answer.
        AdapterClient c(server->url());
        ASSERT_TRUE(c.connected);
        QxClientSession* session = c.session.get();
        FoundationStack& stack = *c.stack;
        // The roads run one after another on the same session, and each deletes its subscription
        // on the server at the end, so the next one starts without it.
        SubscriptionRoad(session, stack);
        MonitoredItemRoad(session, stack, StringNode(ns, "Test.Changing"), static_cast<unsigned short>(ns), false);
        ItemsThroughTheirSubscriptionRoad(session, stack, StringNode(ns, "Test.Changing"),
                                          static_cast<unsigned short>(ns));
        // Connects a session of its own and takes just the user token from this one.
        BlockingConnectRoad(server->url(), session);

        // The server's NamespaceArray, ServerStatus and ServiceLevel, blocking and asynchronous.
        std::vector<NodeIdStruct> own(3);
        own[0].setNumeric_API(0, 2255);
        own[1].setNumeric_API(0, 2256);
        own[2].setNumeric_API(0, 2267);
        // Four entries for three nodes: the status of the service comes first.
        EXPECT_EQ(SyncRead(c, own, 13), (std::vector<unsigned int>{OpcUa_Good, OpcUa_Good, OpcUa_Good, OpcUa_Good}));
        std::vector<ReadValueIdStruct> ids(3);
        for (size_t i = 0; i < 3; ++i) {
            ids[i].m_nodeId.set(own[i]);
            ids[i].m_attributeId = 13;
        }
        KwCmnPointer<Answer> answer(new Answer());
        ASSERT_EQ(code(stack.clientAsyncRead(session, 0, static_cast<tagEnumTimestampsToReturn>(2), 3, ids.data(),
                                             answer.get(), 4, nullptr, &Answer::Record, nullptr, 10000)),
                  OpcUa_Good);
        EXPECT_EQ(answer->wait(), OpcUa_Good);
        // One Answer reports just the first value in detail, so for the other two the number of
        // values is what is checked here.
        EXPECT_EQ(answer->count, 3u);

        // Write and read back.
        const NodeIdStruct int32 = StringNode(ns, "Test.Int32");
        WriteValueStruct write;
        write.m_nodeId.set(int32);
        write.m_attributeId = 13;
        write.m_value.m_value.setInt32(42);
        int count = 0, infoCount = 0;
        tagEnumStatusCode* written = nullptr;
        EXPECT_EQ(code(stack.clientSyncWrite(session, 0, 1, &write, nullptr, nullptr, &count, &written, &infoCount,
                                             nullptr, 5)),
                  OpcUa_Good);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(code(written[0]), OpcUa_Good);
        QxFreeMemory(written);
        std::vector<unsigned int> ints;
        // Two entries, the service status and the one value's status; the number itself arrives in
        // ints.
        EXPECT_EQ(SyncRead(c, {int32}, 13, &ints), (std::vector<unsigned int>{OpcUa_Good, OpcUa_Good}));
        EXPECT_EQ(ints, std::vector<unsigned int>{42});

        // Add of two Doubles.
        CallMethodRequestStruct call;
        call.m_objectId.set(StringNode(ns, "Test"));
        call.m_methodId.set(StringNode(ns, "Test.Add"));
        std::vector<ValueStruct> inputs(2);
        inputs[0].setDouble(2.5);
        inputs[1].setDouble(4);
        call.m_noOfInputArguments = 2;
        call.m_inputArguments = inputs.data();  // lent; taken back below
        CallMethodResultStruct* called = nullptr;
        EXPECT_EQ(code(stack.clientInvokeMethods(session, 0, 1, &call, nullptr, nullptr, &count, &called, &infoCount,
                                                 nullptr, 6)),
                  OpcUa_Good);
        // Taken out before call is destroyed: its destructor would otherwise release memory that
        // belongs to the vector.
        call.m_noOfInputArguments = 0;
        call.m_inputArguments = nullptr;
        ASSERT_EQ(count, 1);
        // The method's own status, apart from the status of the service that carried the call.
        EXPECT_EQ(called[0].m_statusCode, static_cast<unsigned int>(OpcUa_Good));
        ASSERT_EQ(called[0].m_noOfOutputArguments, 1u);
        EXPECT_DOUBLE_EQ(called[0].m_outputArguments[0].getDouble(), 6.5);
        called[0].~CallMethodResultStruct();
        QxFreeMemory(called);

        // A registered node read through its new id, then unregistered.
        NodeIdStruct* registered = nullptr;
        EXPECT_EQ(code(stack.clientRegisterNodes(session, 0, 1, &int32, nullptr, nullptr, &registered)), OpcUa_Good);
        ASSERT_NE(registered, nullptr);
        // Emptied because SyncRead appends; the 42 from the earlier Read would otherwise still be
        // there.
        ints.clear();
        EXPECT_EQ(SyncRead(c, {registered[0]}, 13, &ints), (std::vector<unsigned int>{OpcUa_Good, OpcUa_Good}));
        EXPECT_EQ(ints, std::vector<unsigned int>{42});
        EXPECT_EQ(code(stack.clientUnregisterNodes(session, 0, 1, registered, nullptr, nullptr)), OpcUa_Good);
        registered[0].~NodeIdStruct();
        QxFreeMemory(registered);

        // Cancel of a handle nothing carries: answered, nothing cancelled.
        unsigned int cancelled = 7;
        const unsigned int cancel = code(stack.clientCancel(session, 0, 0xBEEF, nullptr, nullptr, &cancelled));
        EXPECT_TRUE(cancel == OpcUa_Good || cancel == OpcUa_BadServiceUnsupported) << std::hex << cancel;
        EXPECT_EQ(cancelled, 0u);

        // The 50 variables, ten at a time: Browse, BrowseNext to the end.
        ViewDescriptionStruct view;
        BrowseDescriptionStruct folder;
        folder.m_nodeId.set(StringNode(ns, "Test.Variables"));
        folder.m_browseDirection = 0;
        folder.m_referenceTypeId.setNumeric_API(0, 35);  // Organizes
        folder.m_includeSubtypes = 1;
        folder.m_resultMask = 63;
        BrowseResultStruct* browsed = nullptr;
        ASSERT_EQ(code(stack.clientSyncBrowse(session, 0, &view, 10, 1, &folder, nullptr, nullptr, &count, &browsed,
                                              &infoCount, nullptr)),
                  OpcUa_Good);
        ASSERT_EQ(count, 1);
        unsigned int references = browsed[0].m_noOfReferences, rounds = 0;
        EXPECT_EQ(references, 10u);
        ByteStringStruct point(browsed[0].m_continuationPoint);
        browsed[0].~BrowseResultStruct();
        QxFreeMemory(browsed);
        // The point is tested first, so the counter stands still once the last page has come. Ten
        // references from Browse and four rounds of ten make 50, and rounds ends at 4.
        while (point.m_length > 0 && ++rounds < 10) {
            ASSERT_EQ(code(stack.clientSyncBrowseNext(session, 0, 1, &point, false, nullptr, nullptr, &count, &browsed,
                                                      &infoCount, nullptr)),
                      OpcUa_Good);
            ASSERT_EQ(count, 1);
            EXPECT_EQ(browsed[0].m_statusCode, static_cast<unsigned int>(OpcUa_Good));
            references += browsed[0].m_noOfReferences;
            point.set(browsed[0].m_continuationPoint);
            browsed[0].~BrowseResultStruct();
            QxFreeMemory(browsed);
        }
        EXPECT_EQ(references, 50u);
        EXPECT_EQ(rounds, 4u);

        // A point released, and named again: refused.
        ASSERT_EQ(code(stack.clientSyncBrowse(session, 0, &view, 10, 1, &folder, nullptr, nullptr, &count, &browsed,
                                              &infoCount, nullptr)),
                  OpcUa_Good);
        // A second Browse of the same folder supplies a fresh point; the one before was used up by
        // the loop.
        point.set(browsed[0].m_continuationPoint);
        browsed[0].~BrowseResultStruct();
        QxFreeMemory(browsed);
        ASSERT_GT(point.m_length, 0u);
        // The order is the test: the first pass gives the point back and gets a good, empty
        // answer, the second asks for more with the same point and is refused in the result, while
        // the service itself stays Good.
        for (bool release : {true, false}) {
            SCOPED_TRACE(release);
            ASSERT_EQ(code(stack.clientSyncBrowseNext(session, 0, 1, &point, release, nullptr, nullptr, &count,
                                                      &browsed, &infoCount, nullptr)),
                      OpcUa_Good);
            ASSERT_EQ(count, 1);
            EXPECT_EQ(browsed[0].m_statusCode,
                      release ? static_cast<unsigned int>(OpcUa_Good) : OpcUa_BadContinuationPointInvalid);
            EXPECT_EQ(browsed[0].m_noOfReferences, 0u);
            browsed[0].~BrowseResultStruct();
            QxFreeMemory(browsed);
        }

        // The same folder browsed asynchronously: the answer reaches the session.
        ASSERT_EQ(code(stack.clientAsyncBrowse(nullptr, session, &view, 100, 1, &folder, 12)), OpcUa_Good);
        // A limit of 100 references is above the 50 there are, so a single answer holds them all
        // and no point is left over.
        EXPECT_EQ(c.session->wait(), "Browse 0 1 50");

        // Objects / Test / Variables / V07.
        BrowsePathStruct path;
        // Node 85 is the Objects folder, where the three names below start.
        path.m_startingNode.setNumeric_API(0, 85);
        for (const char* name : {"Test", "Variables", "V07"}) {
            RelativePathElementStruct element;
            element.m_referenceTypeId.setNumeric_API(0, 33);  // HierarchicalReferences
            element.m_includeSubtypes = 1;
            element.m_targetName.setNameAndIndex_API(name, static_cast<unsigned short>(ns));
            // The elements are followed in the order they are added, each name looked up among the
            // children of the node before.
            ASSERT_EQ(code(path.m_relativePath.addElement(&element)), OpcUa_Good);
        }
        // The function takes an array of pointers to paths, so a single path needs this small
        // array around it.
        const BrowsePathStruct* paths[] = {&path};
        BrowsePathResultStruct* translated = nullptr;
        EXPECT_EQ(code(stack.clientTranslateBrowsePathsToNodeIds(session, 0, 1, paths, nullptr, nullptr, &count,
                                                                 &translated, &infoCount, nullptr)),
                  OpcUa_Good);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(translated[0].m_statusCode, static_cast<unsigned int>(OpcUa_Good));
        ASSERT_EQ(translated[0].m_noOfTargets, 1u);
        // The target may have no string identifier, so null is turned into an empty text before it
        // is compared.
        const char* target = translated[0].m_targets[0].m_targetId.m_nodeId.getString();
        EXPECT_STREQ(target != nullptr ? target : "", "Test.Variables.V07");
        translated[0].~BrowsePathResultStruct();
        QxFreeMemory(translated);

        // The raw history of the historized Double: 9 ... 14, blocking and asynchronous.
        const NodeIdStruct history = StringNode(ns, "Test.History");
        // Service status, node status and number of values; the numbers from 9 to 14 are six.
        EXPECT_EQ(c.historyRaw(history), (std::vector<unsigned int>{OpcUa_Good, OpcUa_Good, 6}));
        ReadRawModifiedDetailsStruct raw;
        // The last minute again, built anew because historyRaw keeps its own details to itself.
        raw.m_startTime = DateTimeStruct::utcNow();
        raw.m_startTime.substract(600000000ull);
        raw.m_endTime = DateTimeStruct::utcNow();
        HistoryReadDetailsStruct details;
        details.m_kind = HistoryReadDetailsStruct::KindRawModified;
        details.m_pDetails = &raw;
        HistoryReadValueIdStruct id;
        id.m_nodeId.set(history);
        EXPECT_EQ(code(stack.clientAsyncHistoryRead(session, nullptr, static_cast<tagEnumTimestampsToReturn>(0), false,
                                                    &details, 1, &id, 13)),
                  OpcUa_Good);
        // raw is a local object that was just lent to details, and has to be taken out before both
        // are destroyed.
        details.m_pDetails = nullptr;
        EXPECT_EQ(c.session->wait(), "HistoryReadRaw 0 1 6");

        // The same services through the session's own functions.
        SessionApiServices(*c.session, ns, "Test.Int32", "Test", "Test.Add", "Test.Variables", 10, 50);
        // The first two paths reach ServerStatus from the root, node 84, and from the Server
        // object, node 2253. The third names a reference type that does not exist and has to come
        // back as a refused entry beside the good ones.
        BrowsePathsAndNamespaceTable(*c.session,
                                     {{"/Objects/Server.ServerStatus", "i=84", "i=2256", 0},
                                      {"<HasComponent>ServerStatus", "i=2253", "i=2256", 0},
                                      {"<NoSuchRef>X", "i=84", "", OpcUa_BadNoMatch}},
                                     StringNode(ns, "Test.Variables"), 50);

        // node-opcua has no Query: its refusal reaches the caller as the service result, with nothing else.
        ViewDescriptionStruct anyView;
        NodeTypeDescriptionStruct folders;
        folders.m_typeDefinitionNode.m_nodeId.setNumeric_API(0, 61);
        ContentFilterStruct filter;
        ContentFilterResultStruct filterResult;
        ByteStringStruct queryPoint;
        // Both counts start at 5, so the zeros expected after the refusal show that a failing call
        // still resets what it hands out.
        int dataSetCount = 5, parsingCount = 5;
        QueryDataSetStruct* dataSets = nullptr;
        ParsingResultStruct* parsing = nullptr;
        // A whole service is refused here, not an entry of it, so the status comes back as the
        // return value and nothing has to be freed.
        EXPECT_EQ(code(stack.clientSyncQueryFirst(session, 0, &anyView, 1, &folders, &filter, 3, 0, nullptr, nullptr,
                                                  &dataSetCount, &dataSets, &queryPoint, &parsingCount, &parsing,
                                                  &filterResult, &infoCount, nullptr, 14)),
                  OpcUa_BadServiceUnsupported);
        EXPECT_EQ(dataSetCount, 0);
        EXPECT_EQ(dataSets, nullptr);
        EXPECT_EQ(parsingCount, 0);
        EXPECT_EQ(queryPoint.m_length, 0u);
    }
    server.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
}

/* The example server's own answers through the adapter: the raw history of Demo.Double, and QueryFirst and
 * QueryNext of its folders, three at a time. */
TEST(ClientSessionInterop, HistoryAndQueryOfTheExampleServer) {
    // A non-empty text says why the example server cannot be run on this machine; the test is then
    // skipped and not failed.
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    CoreServerProcess server({"--accept-all"});
    ASSERT_TRUE(server.started());
    {
        AdapterClient c(server.url());
        ASSERT_TRUE(c.connected);
        QxClientSession* session = c.session.get();
        FoundationStack& stack = *c.stack;
        // The ticker stores a value every 100 ms: some are there within a second (the road takes longer).
        SubscriptionRoad(session, stack);
        // The last argument turns on the item whose filter is refused, since this server is known
        // to bound the length of a Like pattern.
        MonitoredItemRoad(session, stack, StringNode(server.demoNamespace(), "Demo.Double"),
                          static_cast<unsigned short>(server.demoNamespace()), true);
        ItemsThroughTheirSubscriptionRoad(session, stack, StringNode(server.demoNamespace(), "Demo.Double"),
                                          static_cast<unsigned short>(server.demoNamespace()));
        BlockingConnectRoad(server.url(), session);
        const std::vector<unsigned int> history = c.historyRaw(StringNode(server.demoNamespace(), "Demo.Double"));
        // historyRaw gives a single entry when no result came, so the size is settled before the
        // other entries are read.
        ASSERT_EQ(history.size(), 3u);
        EXPECT_EQ(history[0], static_cast<unsigned int>(OpcUa_Good));
        EXPECT_EQ(history[1], static_cast<unsigned int>(OpcUa_Good));
        // How many values there are depends on how long the roads took, so one is enough.
        EXPECT_GE(history[2], 1u);

        ViewDescriptionStruct view;
        NodeTypeDescriptionStruct folders;
        folders.m_typeDefinitionNode.m_nodeId.setNumeric_API(0, 61);  // FolderType
        QueryDataDescriptionStruct browseName;
        // Attribute 3 is BrowseName, so each folder found comes back with one value, which the
        // loop below checks.
        browseName.m_attributeId = 3;
        folders.m_noOfDataToReturn = 1;
        folders.m_dataToReturn = &browseName;  // lent; taken back below
        ContentFilterStruct filter;
        ContentFilterResultStruct filterResult;
        ByteStringStruct point, revised;
        int dataSetCount = 0, parsingCount = 0, infoCount = 0;
        QueryDataSetStruct* dataSets = nullptr;
        ParsingResultStruct* parsing = nullptr;
        // The 3 limits the answer to three data sets; the filter is left empty, so every node of
        // the type counts as a match.
        EXPECT_EQ(code(stack.clientSyncQueryFirst(session, 0, &view, 1, &folders, &filter, 3, 0, nullptr, nullptr,
                                                  &dataSetCount, &dataSets, &point, &parsingCount, &parsing,
                                                  &filterResult, &infoCount, nullptr, 7)),
                  OpcUa_Good);
        // browseName is a local object that folders just borrowed; it is taken out before folders
        // is destroyed.
        folders.m_noOfDataToReturn = 0;
        folders.m_dataToReturn = nullptr;
        EXPECT_EQ(dataSetCount, 3);
        // A point that is not empty says that more folders match than the three delivered.
        EXPECT_GT(point.m_length, 0u);
        for (int i = 0; i < dataSetCount; ++i) {
            EXPECT_EQ(dataSets[i].m_noOfValues, 1u);
            dataSets[i].~QueryDataSetStruct();
        }
        QxFreeMemory(dataSets);
        for (int i = 0; i < parsingCount; ++i) parsing[i].~ParsingResultStruct();
        QxFreeMemory(parsing);
        // The false asks for the next part and not for the release of the point. The server
        // answers with a new point in revised and the one sent here is spent, which the call after
        // this one relies on.
        EXPECT_EQ(code(stack.clientSyncQueryNext(session, 0, false, &point, nullptr, nullptr, &dataSetCount, &dataSets,
                                                 &revised, 8)),
                  OpcUa_Good);
        EXPECT_EQ(dataSetCount, 3);
        EXPECT_GT(revised.m_length, 0u);
        for (int i = 0; i < dataSetCount; ++i) dataSets[i].~QueryDataSetStruct();
        QxFreeMemory(dataSets);
        // The spent point: the server's fault reaches the caller as the service result.
        EXPECT_EQ(code(stack.clientSyncQueryNext(session, 0, false, &point, nullptr, nullptr, &dataSetCount, &dataSets,
                                                 &revised, 9)),
                  OpcUa_BadContinuationPointInvalid);
        EXPECT_EQ(dataSetCount, 0);

        // The session's own service functions against the example server's Demo object (eight children).
        SessionApiServices(*c.session, server.demoNamespace(), "Demo.Int32", "Demo", "Demo.Add", "Demo", 3, 8);
        const int demo = server.demoNamespace();
        const std::string index = std::to_string(demo);
        // Names outside namespace 0 carry their index in front. With index 2 the text would read
        // /Objects/2:Demo.2:Double.
        const std::string path = "/Objects/" + index + ":Demo." + index + ":Double";
        BrowsePathsAndNamespaceTable(*c.session, {{path.c_str(), "i=84", "ns=" + index + ";s=Demo.Double", 0}},
                                     StringNode(demo, "Demo"), 8);
        const std::vector<std::string> table = c.session->getNamespaceTable();
        // The table has to reach as far as the index before the entry is looked at.
        ASSERT_GT(table.size(), static_cast<size_t>(demo));
        EXPECT_EQ(table[static_cast<size_t>(demo)], "urn:ostrik:core_server:demo");
    }
    // Outside the block, so the client has already closed its session and channel when the server
    // is asked to stop.
    EXPECT_TRUE(server.stop());
}

namespace {

// The steps of the session's connect machine as its log names them.
std::vector<unsigned int> MachineSteps(LogCapture& log) {
    // The log has the steps by name, so a table from name to number is built first with the
    // session's own stateToString. The records are then read in order and the text after the
    // marker is looked up in it.
    std::map<std::string, unsigned int> numbers;
    for (unsigned int step = 0; step <= 13; ++step) numbers[QxClientSession::stateToString(step)] = step;
    std::vector<unsigned int> steps;
    // Has to match the text the session writes. If that message changes, no step is found and the
    // comparisons of steps fail.
    const std::string marker = "doConnectDisconnect State: ";
    for (const CapturedRecord& r : log.records()) {
        const size_t at = r.message.find(marker);
        // Everything after the marker is taken as the name, so the name has to be the last thing
        // in the message.
        if (at != std::string::npos) steps.push_back(numbers[r.message.substr(at + marker.size())]);
    }
    return steps;
}

// An empty reference-counted object. The asynchronous connect wants a requester to hold on to, and
// these tests learn the outcome from an event instead.
class Waiting : public Refcounted {};

/* connectAsync and disconnectAsync with a waiter against the server at url, under None and the six
 * policy and mode pairs: the server certificate comes from GetEndpoints, the namespace table from the
 * server; every channel is gone at the end. The server's certificate (DER) is trusted through trustedDir. */
void ConnectEveryPair(const std::string& url, const std::string& dir, const ClientIdentity& client) {
    // Sets the library up, fetches the server's certificate and its anonymous policy ids over one
    // unsecured channel, then connects and disconnects a session per pair and takes the library
    // down. Nothing has to exist in the library beforehand.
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
    // The buffer comes from the stack's allocator, as OpcUa_Key_Clear at the end returns it there.
    memcpy(own.Key.Data, client.key.data(), client.key.size());
    own.Key.Length = static_cast<OpcUa_Int32>(client.key.size());
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);

    // The server's certificate, learnt without security, is trusted from here on.
    std::vector<unsigned char> serverCertificate;
    // A key looks like the policy URI, a blank and the mode number, so Sign and SignAndEncrypt of
    // one policy have entries of their own.
    std::map<std::string, std::string> anonymousPolicy;  // by policy URI and mode: the anonymous token's policy id
    {
        // Left at the defaults of a new session apart from the URL, which gives an unsecured
        // channel.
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
            // The first certificate found is kept. It is written to the trusted folder and later
            // compared with what each secured session found by itself.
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
        // Needed before the first secured pair. The sessions are not given the certificate, but
        // what they fetch has to be trusted by the PKI.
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
        // A new capture for each pair, so that the steps counted belong to this session alone.
        LogCapture log;
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        s->setUrl_API(url.c_str());
        s->setName("interop");
        ASSERT_EQ(code(s->setSecurityPolicy_API((kPolicyPrefix + pair.policy).c_str())), OpcUa_Good);
        ASSERT_EQ(code(s->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(pair.mode))), OpcUa_Good);
        s->setNetworkTimeout_API(15000);
        // The application names the anonymous token policy the server offers on that endpoint.
        const std::string key = kPolicyPrefix + pair.policy + " " + std::to_string(pair.mode);
        // An unknown key would make operator[] insert an empty policy id further down, so the
        // entry is required first.
        ASSERT_EQ(anonymousPolicy.count(key), 1u) << key;
        AnonymousIdentityTokenStruct anonymous;
        anonymous.setPolicyId(anonymousPolicy[key]);
        UserIdentityTokenStruct token;
        ASSERT_EQ(code(token.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
        ASSERT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);

        EventWithStatus connected;
        // No completion function is given; the outcome is the status carried by the event, which
        // is waited for here.
        ASSERT_EQ(code(s->connectAsync(requester.get(), nullptr, nullptr, &connected, 1, true)), OpcUa_Good);
        ASSERT_TRUE(connected.waitFor(60000));
        EXPECT_EQ(code(connected.getStatus()), OpcUa_Good);
        EXPECT_TRUE(s->isConnected_API());
        // A secured connect goes through the steps 1, 2 and 3 as well. These fetch the server's
        // certificate, which a None channel can do without; from step 4 on both ways are the same.
        const std::vector<unsigned int> secure = {0, 1, 2, 3, 4, 7, 8, 9}, plain = {0, 4, 7, 8, 9};
        EXPECT_EQ(MachineSteps(log), pair.mode == 1 ? plain : secure);
        if (pair.mode != 1) {
            ByteStringStruct taken;
            s->getServerCertificate(taken);
            // The session was not given a certificate, so equal bytes mean that it took the one
            // the server offers.
            EXPECT_EQ(std::vector<unsigned char>(taken.getData(), taken.getData() + taken.getLength()), serverCertificate)
                << "the server certificate comes from GetEndpoints";
        }
        const std::vector<std::string> table = s->getNamespaceTable();
        ASSERT_FALSE(table.empty());
        // Index 0 of a namespace table is fixed by the standard, so this entry shows that the
        // table was read from the server.
        EXPECT_EQ(table[0], "http://opcfoundation.org/UA/");

        // Drops the steps of the connect so that the next comparison sees those of the disconnect
        // alone.
        log.clear();
        EventWithStatus disconnected;
        ASSERT_EQ(code(s->disconnectAsync(requester.get(), nullptr, nullptr, &disconnected, 2, true)), OpcUa_Good);
        ASSERT_TRUE(disconnected.waitFor(60000));
        EXPECT_EQ(code(disconnected.getStatus()), OpcUa_Good);
        EXPECT_EQ(MachineSteps(log), (std::vector<unsigned int>{0, 12, 13}));
        EXPECT_EQ(s->getActualState(), 0u);
        EXPECT_TRUE(s->getSecureChannel().isNull());
        EXPECT_EQ(s->getOpenRequestCount(), 0u);
        // The event fires before the session has finished all that belongs to the action. Waiting
        // for the pending actions keeps the session from being released while one still runs.
        NaltoUtil::Event idle;
        idle.create(true, false);
        s->waitForPendingActions(&idle);
        EXPECT_TRUE(idle.waitFor(10000));
    }
    // Checked once after the seven pairs: a channel left over from any of them would show here.
    EXPECT_EQ(stack->getSecureChannelCount(), 0u);
    ServerWorkItemProcessor::destroy();
    stack->terminatePKI();
    stack = nullptr;
    // The key first, while the application holding it is still there; then the global pointer, so
    // that it does not point to an application that is gone.
    OpcUa_Key_Clear(&application->getInfo().m_privateKey);
    QxApplication::m_instance = nullptr;
    application = nullptr;
    Statics::uninit();
}

}  // namespace

// The temporary folder and its trusted part have to exist before ConnectEveryPair sets up its PKI
// on them. The server lives in the inner block and ends before the folder is removed.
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

// The same walk through the seven pairs against the example server. A clean stop of the server is
// part of the test.
TEST(ClientSessionInterop, ConnectAsyncReachesTheCoreServerUnderEveryPolicyAndMode) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-client-connect-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    // A new identity for each run, so nothing depends on key files left by an earlier one.
    const ClientIdentity client;
    {
        // The server is told to accept any client certificate, because this client's was made a
        // moment ago and is in none of its folders.
        CoreServerProcess server({"--accept-all"});
        ASSERT_TRUE(server.started());
        ConnectEveryPair(server.url(), dir, client);
        EXPECT_TRUE(server.stop());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {

// The application's errors and state changes, with the thread each arrived on.
class Observer : public IClientSessionCallback {
public:
    // The observer lives on the test's stack while the library holds references to it. Waiting
    // here until the last one is given back keeps a late callback from reaching an object that is
    // gone.
    ~Observer() override { m_held.waitUntilReleased(); }
    // Counted, although nothing is deleted at zero: the count is what the destructor waits for.
    void addRefInterface() const override { m_held.add(); }
    void releaseInterface() const override { m_held.release(); }
    void onError(QxClientSession*, tagEnumStatusCode status) override {
        add("error", static_cast<unsigned int>(status));
    }
    void onStateChange(QxClientSession*, bool connected) override { add("state", connected ? 1u : 0u); }
    struct Call {
        std::string what;
        unsigned int value;
        unsigned long thread;
    };
    // Returns a copy taken under the lock, so the test can walk through it while further calls
    // arrive.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // Waits until count calls have arrived (false when they did not within the time).
    bool waitFor(size_t count, std::chrono::seconds limit) {
        // Counts from the creation of the observer, not from this call: waitFor(3) after one call
        // means two more.
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_calls.size() >= count; });
    }

private:
    HeldReferences m_held;
    // Runs on the thread that delivers the call, so the thread id noted is that of the deliverer.
    // The tests compare it with the dispatcher's.
    void add(const char* what, unsigned int value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back({what, value, NaltoUtil::Thread::getCurrentThreadId()});
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};

// The thread the event dispatcher runs its events on ("Qx:Event Dispatcher").
class DispatcherProbe : public IEventReceiver {
public:
    // Does not count references: the probe belongs to the test, which has to keep it alive for as
    // long as the dispatcher may know it.
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    // A promise can be fulfilled once, so one probe can be asked for the thread once.
    void processEvent(QxEvent*) override { m_thread.set_value(NaltoUtil::Thread::getCurrentThreadId()); }
    // Posts an event to itself and waits until the dispatcher has run it; the id comes from inside
    // that run. Zero means that the event could not be made or posted, or was not run within 10 s.
    unsigned long thread() {
        QxEvent* event = QxEvent::createEvent(this);
        if (event == nullptr || QxStatusIsBad(QxEventDispatcher::postOrDestroy(event))) return 0;
        std::future<unsigned long> f = m_thread.get_future();
        return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? f.get() : 0;
    }

private:
    std::promise<unsigned long> m_thread;
};

// The user is fixed and the password is the caller's, so one function makes both the right and the
// wrong token. The policy id has to be one the server offers for user names.
UserIdentityTokenStruct UserNameToken(const std::string& policyId, const std::string& password) {
    UserNameIdentityTokenStruct name;
    name.setUserName("user1");
    name.setPassword(static_cast<unsigned int>(password.size()), reinterpret_cast<const unsigned char*>(password.data()));
    name.setPolicyId(policyId);
    // An encrypted secret: the server's certificate is fetched first, on an unsecured channel.
    name.setEncryptionAlgorithm("http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    UserIdentityTokenStruct token;
    EXPECT_EQ(code(token.setUserNameIdentityToken(name)), OpcUa_Good);
    return token;
}

/* The library set up as an application: its certificate and key, the worker,
 * the event dispatcher and the PKI whose trusted folder is dir/trusted. */
class ClientLibrary {
public:
    // Starts the parts in the order they build on each other: the statics, the application with
    // certificate and key, the worker, the dispatcher that delivers the callbacks, and last the
    // stack with its PKI.
    ClientLibrary(const std::string& dir, const ClientIdentity& client) {
        EXPECT_EQ(code(Statics::init()), OpcUa_Good);
        m_application = new KeyedApplication();
        QxApplication::m_instance = m_application.get();
        m_application->getDescriptionHandle_API()->setApplicationUri("urn:ostrik:interop:client");
        EXPECT_EQ(code(m_application->setInstanceCertificate(ByteStringStruct(
                      static_cast<unsigned int>(client.certificate.size()), client.certificate.data()))),
                  OpcUa_Good);
        OpcUa_Key& own = m_application->getInfo().m_privateKey;
        own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // From the stack's allocator, to fit the OpcUa_Key_Clear in the destructor.
        own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(client.key.size())));
        memcpy(own.Key.Data, client.key.data(), client.key.size());
        own.Key.Length = static_cast<OpcUa_Int32>(client.key.size());
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        EXPECT_NE(worker, nullptr);
        if (worker != nullptr) {
            EXPECT_EQ(code(worker->start()), OpcUa_Good);
        }
        EXPECT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        stack = FoundationStack::instance();
        EXPECT_EQ(code(stack->initializePKI(dir + "/trusted", "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
                  OpcUa_Good);
    }
    // The dispatcher goes first, so that no more callbacks are delivered to the application while
    // the rest is taken down; the statics, on which everything stands, go last.
    ~ClientLibrary() {
        QxEventDispatcher::destroy();
        ServerWorkItemProcessor::destroy();
        stack->terminatePKI();
        stack = nullptr;
        OpcUa_Key_Clear(&m_application->getInfo().m_privateKey);
        QxApplication::m_instance = nullptr;
        m_application = nullptr;
        Statics::uninit();
    }
    /* The policy id of the user name token the server offers on its None
     * endpoint; its certificate goes into the trusted folder. */
    std::string userNamePolicy(const std::string& url, const std::string& dir) {
        // Runs over a None channel of its own, which is closed again before the function returns.
        // Besides returning the policy id it writes the server's certificate to the trusted
        // folder, so it has to be called before a session needs that certificate.
        KwCmnPointer<QxClientSession> probe(new QxClientSession());
        probe->setUrl_API(url.c_str());
        EXPECT_EQ(code(stack->clientOpenSecureChannel(probe.get())), OpcUa_Good);
        OpcUa_String endpointUrl, none;
        OpcUa_String_Initialize(&endpointUrl);
        OpcUa_String_Initialize(&none);
        OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
        OpcUa_Int32 count = 0;
        OpcUa_EndpointDescription* endpoints = nullptr;
        EXPECT_EQ(code(stack->clientGetEndpoints(probe.get(), &endpointUrl, 0, &none, 0, &none, &count, &endpoints)),
                  OpcUa_Good);
        std::string policyId;
        std::vector<unsigned char> certificate;
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const OpcUa_EndpointDescription& e = endpoints[i];
            if (certificate.empty() && e.ServerCertificate.Length > 0)
                certificate.assign(e.ServerCertificate.Data, e.ServerCertificate.Data + e.ServerCertificate.Length);
            // Token offers are taken from the unsecured endpoint alone, as the policy ids of
            // others would not fit a session connected there. The certificate may come from any
            // endpoint.
            if (e.SecurityMode == OpcUa_MessageSecurityMode_None)
                for (OpcUa_Int32 t = 0; t < e.NoOfUserIdentityTokens; ++t)
                    if (e.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_UserName && policyId.empty())
                        policyId = Text(e.UserIdentityTokens[t].PolicyId);
            OpcUa_EndpointDescription_Clear(&endpoints[i]);
        }
        OpcUa_Memory_Free(endpoints);
        EXPECT_EQ(code(stack->clientCloseSecureChannel(probe.get())), OpcUa_Good);
        std::ofstream(dir + "/trusted/server.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(certificate.data()), static_cast<std::streamsize>(certificate.size()));
        // Empty when the server offers no user names there, which the tests check before they
        // connect.
        return policyId;
    }

    KwCmnPointer<FoundationStack> stack;

private:
    KwCmnPointer<KeyedApplication> m_application;
};

/* A session on a None channel whose user name token (user1) is encrypted
 * under Basic256Sha256, connected with the blocking connect's completion. */
KwCmnPointer<QxClientSession> ConnectAsUser1(const std::string& url, const std::string& policyId, Observer* observer) {
    // The observer may hear about the connect before this function returns. It is given to the
    // constructor so that the first change of state is not missed.
    KwCmnPointer<QxClientSession> s(new QxClientSession(observer, nullptr));
    s->setUrl_API(url.c_str());
    s->setName("user1");
    s->setNetworkTimeout_API(15000);
    const UserIdentityTokenStruct token = UserNameToken(policyId, "password1");
    EXPECT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);
    // Sets how the password is encrypted. The channel itself stays unsecured, so the secret is
    // protected by this policy alone.
    EXPECT_EQ(code(s->setUserSecurityPolicy_API((kPolicyPrefix + "Basic256Sha256").c_str())), OpcUa_Good);
    LogCapture log;
    EventWithStatus connected;
    // The session is its own requester here, and its static completion function runs at the end,
    // as in the session's blocking connect.
    EXPECT_EQ(code(s->connectAsync(s.get(), &QxClientSession::onConnectAsyncComplete, nullptr, &connected, 1, true)),
              OpcUa_Good);
    EXPECT_TRUE(connected.waitFor(60000));
    EXPECT_EQ(code(connected.getStatus()), OpcUa_Good);
    // A connect can fail for many reasons, so the whole captured log is added to the output when
    // it does.
    if (QxStatusIsBad(connected.getStatus()))
        for (const CapturedRecord& r : log.records()) ADD_FAILURE() << r.level << " " << r.message;
    EXPECT_TRUE(s->isConnected_API());
    // On a None channel without an encrypted token the steps 1 to 3 are left out. They are
    // expected here because the certificate is needed to encrypt the password.
    EXPECT_EQ(MachineSteps(log), (std::vector<unsigned int>{0, 1, 2, 3, 4, 7, 8, 9}))
        << "the server's certificate comes from an unsecured GetEndpoints first";
    return s;
}

// A Read of the server's NamespaceArray on the session: the status of its answer.
unsigned int ReadNamespaceArray(FoundationStack& stack, QxClientSession* s) {
    KwCmnPointer<Answer> answer(new Answer());
    ReadValueIdStruct node;
    // The default node id is numeric in namespace 0, so setting the number is enough. Attribute 13
    // is the value.
    node.m_nodeId.m_identifier.numeric = 2255;
    node.m_attributeId = 13;
    const tagEnumStatusCode sent = stack.clientAsyncRead(s, 0, static_cast<tagEnumTimestampsToReturn>(3), 1, &node,
                                                         answer.get(), 3, nullptr, &Answer::Record, nullptr, 10000);
    // A request that was not sent gets no answer, so its own status is returned instead of
    // waiting.
    if (QxStatusIsBad(sent)) return code(sent);
    const unsigned int status = answer->wait();
    return status == OpcUa_Good && answer->count == 1 ? answer->valueStatus : status;
}

// Disconnects and then waits for the actions still pending before clear takes the session apart.
// Done in the other order, an action under way could meet a session already cleared.
void Disconnect(const KwCmnPointer<QxClientSession>& s) {
    s->disconnect_API();
    NaltoUtil::Event idle;
    idle.create(true, false);
    s->waitForPendingActions(&idle);
    EXPECT_TRUE(idle.waitFor(30000));
    s->clear();
}


/* What one subscription delivers: the Double values in order, the event
 * field lists as texts, and the errors. Locks as the subscription's callers
 * do not matter here: the values come on the session's work-item thread,
 * the errors on the dispatcher's; one lock guards all. */
class Deliveries : public IClientSubscriptionCallback {
public:
    // Waits for the library to give back its references, as the object lives on the stack of the
    // road that uses it.
    ~Deliveries() override { m_held.waitUntilReleased(); }
    void addRefInterface() const override { m_held.add(); }
    void releaseInterface() const override { m_held.release(); }
    void onStateChange(QxClientSubscription*, bool) override {}
    void onError(QxClientSubscription*, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_errors.push_back(code(status));
    }
    void onDataChange(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int valueCount,
                      DataValueStruct* values) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // The expectations inside a callback do not stop it: a value of a wrong type is reported
        // and still recorded, so the test also sees what followed.
        for (unsigned int i = 0; i < valueCount; ++i) {
            EXPECT_EQ(code(values[i].m_statusCode), OpcUa_Good);
            EXPECT_EQ(values[i].m_value.getDataType(), ValueStruct::DataTypeDouble);
            // The peer's values are its step counts over ten.
            m_steps.push_back(std::lround(values[i].m_value.getDouble() * 10));
            // Source timestamps count steps of 100 ns, so 10000 of them make one millisecond.
            m_times.push_back(values[i].m_sourceTimestamp.getValue() / 10000ULL);
        }
    }
    void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int listCount,
                          EventFieldListStruct* lists) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each event becomes a list of texts in the order of the filter's select clauses, so the
        // tests can compare fields by position.
        for (unsigned int i = 0; i < listCount; ++i) {
            std::vector<std::string> fields;
            for (unsigned int f = 0; f < lists[i].m_noOfEventFields; ++f) fields.push_back(FieldText(lists[i].m_eventFields[f]));
            m_events.push_back(fields);
        }
    }
    std::vector<long> steps() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_steps;
    }
    std::vector<std::vector<std::string>> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::vector<unsigned int> errors() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors;
    }
    // The source times of the values, in milliseconds.
    std::vector<unsigned long long> times() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_times;
    }

private:
    HeldReferences m_held;
    // Turns the field types expected in the ticks into texts. Arrays are sent to the default
    // branch through a number that is no data type, and the question mark put in front there makes
    // an unexpected type fail the comparison visibly.
    static std::string FieldText(const ValueStruct& v) {
        switch (v.getArrayType() == ValueStruct::ArrayTypeScalar ? v.getDataType() : 0xFFFF) {
        case ValueStruct::DataTypeNodeId:
            return static_cast<const NodeIdStruct*>(v.getScalarRecord())->toString();
        case ValueStruct::DataTypeLocalizedText: {
            std::string text, locale;
            static_cast<const LocalizedTextStruct*>(v.getScalarRecord())->getTranslation(text, locale);
            return text;
        }
        case ValueStruct::DataTypeUInt16:
            return std::to_string(*static_cast<const unsigned short*>(v.getElements()));
        case ValueStruct::DataTypeString:
            return v.getString() != nullptr ? v.getString() : "";
        default:
            return "?" + v.toString();
        }
    }
    std::mutex m_lock;
    std::vector<long> m_steps;
    std::vector<unsigned long long> m_times;
    std::vector<std::vector<std::string>> m_events;
    std::vector<unsigned int> m_errors;
};

// Steps of the peer's Double not delivered between the first and the last delivered; -1 when one went back.
long MissedSteps(const std::vector<long>& steps, size_t from = 0) {
    // Adds up the holes between neighbours: the steps 5, 6, 9 miss 7 and 8 and give 2. With from
    // set, the count begins at that position, which itself serves as the first neighbour. Fewer
    // than two values give 0.
    long missed = 0;
    for (size_t i = from + 1; i < steps.size(); ++i) {
        // A repeated step counts as going back too, so a message delivered twice is caught as well
        // as one out of order.
        if (steps[i] <= steps[i - 1]) return -1;
        missed += steps[i] - steps[i - 1] - 1;
    }
    return missed;
}

/* Notifications from the peer through one subscription of the connected
 * session s: the Double that changes every 100 ms delivers its values in
 * order, none lost; an event item on the Server object with four select
 * clauses receives the peer's ticks with their fields, none lost. A Publish
 * answer dropped on the way (the session's test hook) is fetched again by
 * Republish from the peer's retransmission queue: no value missing, no
 * error. With republishing off the same loss is reported to the
 * subscription's receiver as BadSequenceNumberInvalid and the values lost
 * stay lost. */
void NotificationsRoad(QxClientSession* s, unsigned short ns) {
    // Declared before the subscription that is given its address, so it is destroyed after it.
    Deliveries deliveries;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&deliveries));
    // Five values a message: a lost message is more than the peer's timers ever skip.
    subscription->setPublishingInterval_API(500);
    subscription->setLifeTimeCount_API(100);
    subscription->setMaxKeepAliveCount_API(10);
    subscription->setPublishingEnabled_API(true);
    // Has to be on for the first half: a gap in the sequence numbers is then repaired with
    // Republish before later values are handed on.
    subscription->enableRepublishing_API(true);
    KwCmnPointer<QxClientMonitoredItem> changing(new QxClientMonitoredItem()), events(new QxClientMonitoredItem());
    const NodeIdStruct node = StringNode(ns, "Test.Changing");
    changing->setNodeId_API(&node);
    changing->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
    // Every change the peer makes, reported as it is made.
    changing->setSamplingInterval_API(0);
    // Ten times what one publishing interval brings (five values in 500 ms), so no value is lost
    // on the server because its queue is full.
    changing->setQueueSize_API(50);
    changing->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
    NodeIdStruct server;
    server.setNumeric_API(0, 2253);
    events->setNodeId_API(&server);
    // Attribute 12 is EventNotifier on the Server object, node 2253, which is where the peer's
    // ticks are reported.
    events->setAttributeId_API(static_cast<tagEnumAttributeId>(12));
    events->setQueueSize_API(50);
    events->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
    EventFilterStruct filter;
    // The order of the names fixes the positions used below: 0 the type, 1 the message, 2 the
    // severity and 3 the source name.
    for (const char* field : {"EventType", "Message", "Severity", "SourceName"}) {
        SimpleAttributeOperandStruct clause;
        clause.m_typeDefinitionId.setNumeric_API(0, 2041);
        QualifiedNameStruct name;
        name.setName(field);
        clause.addBrowsePath(name);
        clause.m_attributeId = 13;
        ASSERT_EQ(code(filter.addSelectClause(clause)), OpcUa_Good);
    }
    ASSERT_EQ(code(events->setEventFilter_API(&filter)), OpcUa_Good);
    QxClientMonitoredItem* items[] = {changing.get(), events.get()};
    ASSERT_EQ(code(s->addSubscription_API(subscription.get())), OpcUa_Good);
    ASSERT_EQ(code(subscription->addMonitoredItems_API(2, items, true)), OpcUa_Good);
    // The items were added before, so this deep connect creates the subscription and both items in
    // one go.
    ASSERT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
    ASSERT_TRUE(changing->isConnected_API());
    ASSERT_TRUE(events->isConnected_API());

    // Values for a while, then one answer lost and repaired.
    EXPECT_TRUE(WaitUntil([&] { return deliveries.steps().size() >= 20; }, 10000)) << deliveries.steps().size();
    {
        LogCapture log;
        // The session throws away the next Publish answer as if the line had lost it. The peer has
        // sent it and keeps it for retransmission.
        ClientSessionTestAccess::dropPublishAnswers(*s, 1);
        const size_t before = deliveries.steps().size();
        // Fifteen more values are about three messages, so the wait goes well past the dropped one
        // and the answer that reveals the gap.
        EXPECT_TRUE(WaitUntil([&] { return deliveries.steps().size() >= before + 15; }, 10000));
        bool repaired = false, dropped = false;
        for (const CapturedRecord& r : log.records()) {
            repaired = repaired || r.message == "Republish successfully completed";
            dropped = dropped || r.message.find("(test hook)") != std::string::npos;
        }
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(repaired) << "the lost answer comes back by Republish";
    }
    std::vector<long> steps = deliveries.steps();
    /* In order, and every change the peer made arrives (a change may now and
     * then come after the peer's timer slipped past the next one). */
    const long missed = MissedSteps(steps);
    // MissedSteps gives -1 when the order is broken, so this line checks the order and the next
    // one the losses.
    EXPECT_GE(missed, 0) << "a value went back";
    // A lost message would be five values; up to two are put down to the peer's own timer.
    EXPECT_LE(missed, 2) << "of " << steps.back() - steps.front() + 1 << " changes";
    EXPECT_EQ(deliveries.errors(), std::vector<unsigned int>{});
    EXPECT_EQ(s->getPublishSuspensions(), 0u);

    const std::vector<std::vector<std::string>> ticks = deliveries.events();
    ASSERT_GE(ticks.size(), 3u) << "a tick every 500 ms";
    for (size_t i = 0; i < ticks.size(); ++i) {
        ASSERT_EQ(ticks[i].size(), 4u) << i;
        EXPECT_EQ(ticks[i][0], "i=2041") << i;
        // Compares the first five characters, Tick and a blank. The number behind them is read
        // below from position 5.
        EXPECT_EQ(ticks[i][1].compare(0, 5, "Tick "), 0) << ticks[i][1];
        EXPECT_EQ(ticks[i][2], "100") << i;
        EXPECT_EQ(ticks[i][3], "Server") << i;
        if (i > 0) {
            // The ticks are numbered, so following each other by one means that no event was lost
            // or repeated, also not in the answer that had been dropped.
            EXPECT_EQ(std::atol(ticks[i][1].c_str() + 5), std::atol(ticks[i - 1][1].c_str() + 5) + 1)
                << "every tick, in order";
        }
    }

    // Without republishing the gap is reported, once.
    subscription->enableRepublishing_API(false);
    const size_t before = steps.size();
    ClientSessionTestAccess::dropPublishAnswers(*s, 1);
    // Both are awaited: the error comes on the dispatcher's thread and the values on another, in
    // no fixed order to each other.
    EXPECT_TRUE(WaitUntil([&] { return !deliveries.errors().empty() && deliveries.steps().size() >= before + 10; },
                          10000));
    // One entry for one loss; a second error would make the lists differ.
    EXPECT_EQ(deliveries.errors(), std::vector<unsigned int>{OpcUa_BadSequenceNumberInvalid});
    steps = deliveries.steps();
    // Starts at the last value from before the drop, since the hole lies between that value and
    // the first one after it.
    EXPECT_GE(MissedSteps(steps, before - 1), 1) << "the values of the lost answer are not there";

    // The items go before the subscription, and the subscription before it leaves the session. The
    // objects are cleared at the end, when nothing refers to them on the server.
    subscription->removeAllMonitoredItems_API();
    subscription->disconnect_API(true, false);
    EXPECT_EQ(code(s->removeSubscription_API(subscription.get())), OpcUa_Good);
    subscription->clear();
    changing->clear();
    events->clear();
}

}  // namespace

/* user1 over a None channel; a change to a wrong password fails with the
 * peer's status and leaves the session as it was; the notifications road
 * (values, events, a lost answer); the peer killed: one error
 * and one state change false, on the dispatcher thread. */
TEST(ClientSessionInterop, UserNameImpersonationAndThePeersLossAgainstNodeOpcua) {
    // The order of the cases matters: the refused and the accepted change of user need a living
    // peer, and killing it comes last, when the observer still has just the one state change from
    // the connect.
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-user-interop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        NodeServer::Options options;
        options.users = true;
        options.testNamespace = true;
        NodeServer server(dir + "/peer", options);
        ASSERT_GT(server.port(), 0) << server.firstLine();
        ASSERT_GT(server.testNamespace(), 0);
        DispatcherProbe probe;  // outlives the dispatcher, which the library's end destroys
        ClientLibrary library(dir, client);
        // Found out before anything else is delivered, so that the thread of each callback can be
        // compared with it at the end.
        const unsigned long dispatcher = probe.thread();
        ASSERT_NE(dispatcher, 0ul);
        const std::string policyId = library.userNamePolicy(server.url(), dir);
        ASSERT_FALSE(policyId.empty()) << "the peer offers user names on its None endpoint";
        Observer observer;
        KwCmnPointer<QxClientSession> s = ConnectAsUser1(server.url(), policyId, &observer);
        ASSERT_TRUE(s->isConnected_API());

        const UserIdentityTokenStruct wrong = UserNameToken(policyId, "password2");
        // Activates the existing session again with another token. The refusal must neither break
        // the connection nor leave the wrong token behind, which the next lines check one after
        // the other.
        EXPECT_EQ(code(s->impersonateDifferentUser_API(&wrong, (kPolicyPrefix + "Basic256Sha256").c_str(), 0, nullptr,
                                                       false)),
                  OpcUa_BadUserAccessDenied);
        EXPECT_TRUE(s->isConnected_API());
        // Reads the token back from the session: user1 is in both tokens, so it is the password
        // that tells which of them was kept.
        UserIdentityTokenStruct kept;
        s->getUserIdentityToken(kept);
        UserNameIdentityTokenStruct name;
        ASSERT_EQ(code(kept.getUserNameIdentityToken(name)), OpcUa_Good);
        unsigned int length = 0;
        unsigned char* password = nullptr;
        // Hands out a buffer that the caller frees with QxFreeMemory below. It comes with a length
        // and is not taken as a terminated string.
        name.getPassword(length, password);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password), length), "password1") << "the old user is back";
        QxFreeMemory(password);
        // Shows that the peer, too, still regards the session as activated, and not just the
        // client.
        EXPECT_EQ(ReadNamespaceArray(*library.stack, s.get()), OpcUa_Good);
        // And back to the right password on the live session.
        const UserIdentityTokenStruct right = UserNameToken(policyId, "password1");
        EXPECT_EQ(code(s->impersonateDifferentUser_API(&right, (kPolicyPrefix + "Basic256Sha256").c_str(), 0, nullptr,
                                                       false)),
                  OpcUa_Good);
        EXPECT_EQ(ReadNamespaceArray(*library.stack, s.get()), OpcUa_Good);
        NotificationsRoad(s.get(), static_cast<unsigned short>(server.testNamespace()));

        // The report of the connect is awaited before the kill, so the count of 3 below can only
        // be reached through the loss.
        ASSERT_TRUE(observer.waitFor(1, std::chrono::seconds(10)));
        // SIGKILL gives the peer no chance to close its sessions, so the client has to notice the
        // broken line by itself.
        ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
        EXPECT_TRUE(observer.waitFor(3, std::chrono::seconds(30))) << "the loss reaches the application";
        // Nothing more arrives for the one loss.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<Observer::Call> calls = observer.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].what + std::to_string(calls[0].value), "state1");
        // The error first and the change of state after it; the order is part of what the
        // application is promised here.
        EXPECT_EQ(calls[1].what, "error");
        EXPECT_TRUE(QxStatusIsBad(static_cast<tagEnumStatusCode>(calls[1].value))) << std::hex << calls[1].value;
        EXPECT_EQ(calls[2].what + std::to_string(calls[2].value), "state0");
        for (const Observer::Call& c : calls) EXPECT_EQ(c.thread, dispatcher) << c.what << " on Qx:Event Dispatcher";
        EXPECT_FALSE(s->isConnected_API());
        Disconnect(s);
        server.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The same user and the same wrong password against the example server, which is given its one
// account on the command line. The exact status of the refusal is left open and only has to be
// bad.
TEST(ClientSessionInterop, UserNameOnANoneChannelAgainstTheCoreServer) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-client-user-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        CoreServerProcess server({"--accept-all", "--users", "user1:password1"});
        ASSERT_TRUE(server.started());
        ClientLibrary library(dir, client);
        const std::string policyId = library.userNamePolicy(server.url(), dir);
        ASSERT_FALSE(policyId.empty()) << "the server offers user names on its None endpoint";
        Observer observer;
        KwCmnPointer<QxClientSession> s = ConnectAsUser1(server.url(), policyId, &observer);
        EXPECT_EQ(ReadNamespaceArray(*library.stack, s.get()), OpcUa_Good);
        const UserIdentityTokenStruct wrong = UserNameToken(policyId, "password2");
        const unsigned int refused = code(s->impersonateDifferentUser_API(
            &wrong, (kPolicyPrefix + "Basic256Sha256").c_str(), 0, nullptr, false));
        EXPECT_TRUE(QxStatusIsBad(static_cast<tagEnumStatusCode>(refused))) << std::hex << refused;
        EXPECT_TRUE(s->isConnected_API());
        // The session has to be usable under its old user after the refused change.
        EXPECT_EQ(ReadNamespaceArray(*library.stack, s.get()), OpcUa_Good);
        Disconnect(s);
        EXPECT_TRUE(server.stop());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------- the session's timers against real peers

namespace {

// The global scheduler running, as an application's start makes it: the session's timers live on it.
class RunningScheduler {
public:
    // The local reference goes out of scope at once; the scheduler stays because it is a global
    // one, until the destructor of this class destroys it. An object of it has to live for as long
    // as a session uses timers.
    RunningScheduler() {
        Scheduler::Ref scheduler = Scheduler::acquireOrCreate();
        EXPECT_NE(scheduler, nullptr);
        if (scheduler != nullptr) {
            EXPECT_EQ(code(scheduler->start()), OpcUa_Good);
        }
    }
    ~RunningScheduler() { Scheduler::destroy(); }
};

// Waits until the predicate holds (false when it did not within the limit).
bool WaitUntil(std::function<bool()> predicate, std::chrono::milliseconds limit) {
    // Takes a duration, where the function of the same name above takes milliseconds as an int;
    // the type of the argument decides which one is called.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A text for comparisons before and after a reconnection. A missing id becomes the word null,
// which cannot be mistaken for an id.
std::string SessionIdOf(QxClientSession& s) {
    NodeIdStruct id;
    s.getSessionId(id);
    return id.isNull_API() ? "null" : id.toString();
}

// The policy id of the anonymous token the server offers on its None endpoint.
std::string AnonymousPolicy(FoundationStack& stack, const std::string& url) {
    // Opens and closes a channel of its own and leaves no session on the server. The result is
    // empty when no anonymous offer is found on a None endpoint.
    KwCmnPointer<QxClientSession> probe(new QxClientSession());
    probe->setUrl_API(url.c_str());
    EXPECT_EQ(code(stack.clientOpenSecureChannel(probe.get())), OpcUa_Good);
    OpcUa_String endpointUrl, none;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_Initialize(&none);
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* endpoints = nullptr;
    EXPECT_EQ(code(stack.clientGetEndpoints(probe.get(), &endpointUrl, 0, &none, 0, &none, &count, &endpoints)),
              OpcUa_Good);
    std::string policyId;
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        const OpcUa_EndpointDescription& e = endpoints[i];
        // Later offers do not replace the first one found, and secured endpoints are passed over,
        // though each endpoint is still cleared.
        if (e.SecurityMode == OpcUa_MessageSecurityMode_None)
            for (OpcUa_Int32 t = 0; t < e.NoOfUserIdentityTokens; ++t)
                if (e.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_Anonymous && policyId.empty())
                    policyId = Text(e.UserIdentityTokens[t].PolicyId);
        OpcUa_EndpointDescription_Clear(&endpoints[i]);
    }
    OpcUa_Memory_Free(endpoints);
    EXPECT_EQ(code(stack.clientCloseSecureChannel(probe.get())), OpcUa_Good);
    return policyId;
}

// A session that reconnects every 1000 ms and watches its server every 500 ms, connected on a None channel.
KwCmnPointer<QxClientSession> WatchedSession(const std::string& url, Observer* observer, unsigned int monitoring,
                                             const std::string& anonymousPolicy = "") {
    KwCmnPointer<QxClientSession> s(new QxClientSession(observer, nullptr));
    s->setUrl_API(url.c_str());
    // Left at the session's default token when no policy id is given; a server that insists on its
    // own id needs the explicit token.
    if (!anonymousPolicy.empty()) {
        AnonymousIdentityTokenStruct anonymous;
        anonymous.setPolicyId(anonymousPolicy);
        UserIdentityTokenStruct token;
        EXPECT_EQ(code(token.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
        EXPECT_EQ(code(s->setUserIdentityToken_API(&token)), OpcUa_Good);
    }
    s->setName("watched");
    // Also the time after which an attempt against a peer that accepts but does not answer is
    // given up, so it bounds how long such an attempt blocks the next.
    s->setNetworkTimeout_API(5000);
    EXPECT_EQ(code(s->setAutoReconnectInterval_API(1000)), OpcUa_Good);
    // How often the session checks its server. With 0 no monitoring runs, which the watchdog tests
    // use to keep the session out of the way.
    EXPECT_EQ(code(s->setConnectionMonitoringInterval_API(monitoring)), OpcUa_Good);
    EventWithStatus connected;
    EXPECT_EQ(code(s->connectAsync(s.get(), &QxClientSession::onConnectAsyncComplete, nullptr, &connected, 1, true)),
              OpcUa_Good);
    EXPECT_TRUE(connected.waitFor(30000));
    EXPECT_EQ(code(connected.getStatus()), OpcUa_Good);
    return s;
}

// The state changes the observer heard, as "0" and "1".
std::string States(Observer& observer) {
    // Errors are left out, so the text shows the changes alone: a session that connected, was lost
    // and came back reads 101.
    std::string out;
    for (const Observer::Call& c : observer.calls())
        if (c.what == "state") out += std::to_string(c.value);
    return out;
}

/* The peer killed and started again on its port after 3 s: one state change
 * false, an attempt about every second and never two at once, then a new
 * session (0, 4, 6, 7, 8, 9) and the state true again. */
void KillAndRestart(const KwCmnPointer<QxClientSession>& s, Observer& observer, std::function<void()> kill,
                    std::function<void()> restart) {
    // Expects exactly one report, so the observer must be a fresh one that has heard nothing but
    // the first connect.
    ASSERT_TRUE(WaitUntil([&] { return States(observer) == "1"; }, std::chrono::seconds(5))) << States(observer);
    // Begins after the first connect, so the steps and attempts found in it belong to the loss and
    // the return.
    LogCapture log;
    const std::string before = States(observer);
    kill();
    // The loss has to be noticed before the time without a peer is measured, or the first samples
    // would describe a session that still looks connected.
    ASSERT_TRUE(WaitUntil([&] { return !s->isConnected_API(); }, std::chrono::seconds(10)));
    long long most = 0;
    const auto down = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - down < std::chrono::seconds(3)) {
        // Sampled every 10 ms, much more often than the one attempt a second, so two reconnections
        // queued together would be seen.
        most = std::max(most, s->getPendingReconnectWorkItems());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    restart();
    // The sampling goes on inside the wait, because the moment of the return is another one at
    // which two reconnections might overlap.
    ASSERT_TRUE(WaitUntil([&] {
        most = std::max(most, s->getPendingReconnectWorkItems());
        return s->isConnected_API();
    }, std::chrono::seconds(20)));
    EXPECT_LE(most, 1) << "never two reconnections at once";
    // A loaded machine may take far longer to bring the peer back: the bound
    // is on the rate (about one a second), not on the count.
    const long long awaySeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - down).count();
    // The state report follows the connect's last step.
    ASSERT_TRUE(WaitUntil([&] { return States(observer) == before + "01"; }, std::chrono::seconds(5)))
        << States(observer);
    const size_t attempts = 0 + [&] {
        size_t n = 0;
        for (const CapturedRecord& r : log.records())
            if (r.message.find("Executing reconnect work item") != std::string::npos) ++n;
        return n;
    }();
    EXPECT_GE(attempts, 2u) << "about one a second while the peer is away";
    // One attempt a second over the measured time and a margin of eight, so 5 s away allow 13.
    EXPECT_LE(attempts, static_cast<size_t>(awaySeconds) + 8u) << "away for " << awaySeconds << " s";
    std::vector<unsigned int> steps = MachineSteps(log);
    // Needed before the erase, which counts six back from the end.
    ASSERT_GE(steps.size(), 6u);
    // The attempts that failed while the peer was away leave steps of their own in front; just the
    // last six belong to the one that succeeded.
    steps.erase(steps.begin(), steps.end() - 6);
    EXPECT_EQ(steps, (std::vector<unsigned int>{0, 4, 6, 7, 8, 9})) << "a new session on the restarted peer";
}

/* The relay cut for 2 s while the peer lives: the same session is activated
 * again on a new channel (0, 4, 6, 9). */
void CutTheRelay(const KwCmnPointer<QxClientSession>& s, Observer& observer, Interop::TcpRelay& relay,
                 LogCapture* sharedLog = nullptr) {
    // Looks at the last report alone, so the function can be called again on a session that has
    // already been through a cut.
    ASSERT_TRUE(WaitUntil([&] { return !States(observer).empty() && States(observer).back() == '1'; },
                          std::chrono::seconds(5)))
        << States(observer);
    // One capture at a time: the caller's when it watches the cut's records too.
    std::unique_ptr<LogCapture> own(sharedLog == nullptr ? new LogCapture : nullptr);
    LogCapture& log = sharedLog != nullptr ? *sharedLog : *own;
    const std::string before = States(observer);
    const std::string id = SessionIdOf(*s);
    // Breaks the line while the peer goes on running, so the peer keeps the session and it can be
    // activated again.
    relay.cut();
    ASSERT_TRUE(WaitUntil([&] { return !s->isConnected_API(); }, std::chrono::seconds(10)));
    // The line stays cut long enough for attempts to fail, and short enough for the peer not to
    // let the session time out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    relay.restore();
    // Exactly one loss and one return added to what was there before; a connection that flickered
    // would give a longer text.
    ASSERT_TRUE(WaitUntil([&] { return States(observer) == before + "01"; }, std::chrono::seconds(20)))
        << States(observer);
    std::vector<unsigned int> steps = MachineSteps(log);
    ASSERT_GE(steps.size(), 4u);
    // Four steps this time: 7 and 8, which belong to a new session, are missing between 6 and 9.
    steps.erase(steps.begin(), steps.end() - 4);
    EXPECT_EQ(steps, (std::vector<unsigned int>{0, 4, 6, 9})) << "the session activated again";
    if (steps != std::vector<unsigned int>{0, 4, 6, 9})
        for (const CapturedRecord& r : log.records()) ADD_FAILURE() << r.level << " " << r.message;
    // The same id on both sides of the cut is the proof that no new session was created.
    EXPECT_EQ(SessionIdOf(*s), id);
    if (SessionIdOf(*s) != id)
        for (const CapturedRecord& r : log.records()) ADD_FAILURE() << r.level << " " << r.message;
}


/* Values of the example server's Demo.Double (a change every 100 ms) through
 * the relay while it is cut for 2 s: the session is activated again on a new
 * channel and the server kept the subscription, so with republishing on the
 * messages lost with the old channel come back by Republish: the values'
 * source times go on in order with no hole longer than the server's ticker
 * ever makes, and no error. With republishing off the same cut is reported as
 * BadSequenceNumberInvalid and the lost values stay lost. */
void ValuesThroughTheCut(const KwCmnPointer<QxClientSession>& s, Observer& observer, Interop::TcpRelay& relay,
                         unsigned short ns) {
    // Watches one item through two cuts, the first with republishing and the second without, and
    // compares the values' source times and the log of each.
    Deliveries deliveries;
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&deliveries));
    subscription->setPublishingInterval_API(500);
    // 100 intervals of 500 ms are 50 s, far more than a cut lasts, so the server does not delete
    // the subscription in the meantime.
    subscription->setLifeTimeCount_API(100);
    subscription->setMaxKeepAliveCount_API(10);
    subscription->setPublishingEnabled_API(true);
    subscription->enableRepublishing_API(true);
    KwCmnPointer<QxClientMonitoredItem> value(new QxClientMonitoredItem());
    const NodeIdStruct node = StringNode(ns, "Demo.Double");
    value->setNodeId_API(&node);
    value->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
    value->setSamplingInterval_API(100);
    // At a value every 100 ms the queue takes 10 s of values, so what is missing after a cut was
    // lost on the way and not in the server's queue.
    value->setQueueSize_API(100);
    value->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(2));
    QxClientMonitoredItem* items[] = {value.get()};
    ASSERT_EQ(code(s->addSubscription_API(subscription.get())), OpcUa_Good);
    ASSERT_EQ(code(subscription->addMonitoredItems_API(1, items, true)), OpcUa_Good);
    ASSERT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
    ASSERT_TRUE(value->isConnected_API());
    const unsigned int id = subscription->getId_API();
    // The longest hole between two values' source times, in ms; 0 when one went back.
    auto longestHole = [](const std::vector<unsigned long long>& times, size_t from) {
        // The times 100, 200, 450 give 250. The 0 for a broken order makes the expectation that
        // the hole is above 0 fail. The position from is itself the first neighbour compared.
        unsigned long long longest = 0;
        for (size_t i = from + 1; i < times.size(); ++i) {
            if (times[i] <= times[i - 1]) return 0ULL;
            longest = std::max(longest, times[i] - times[i - 1]);
        }
        return longest;
    };
    auto logged = [](LogCapture& log, const std::string& text) {
        // Counts the records that contain the text, each once, however often it occurs in one of
        // them.
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    // One whole round: values are flowing, the line is cut and restored, the subscription is back
    // under its old id, and ten new values have arrived. It returns when no republish is running
    // and the Publish requests are no longer held back.
    auto cut = [&](LogCapture& log) {
        EXPECT_TRUE(WaitUntil([&] { return deliveries.times().size() >= 5; }, std::chrono::seconds(10)));
        CutTheRelay(s, observer, relay, &log);
        EXPECT_TRUE(WaitUntil([&] { return subscription->isConnected_API(); }, std::chrono::seconds(10)));
        // A new id would mean that the subscription was created again, and its message queue on
        // the server would be gone with the old one.
        EXPECT_EQ(subscription->getId_API(), id) << "the server kept the subscription";
        const size_t after = deliveries.times().size();
        EXPECT_TRUE(WaitUntil([&] { return deliveries.times().size() >= after + 10; }, std::chrono::seconds(10)));
        // A republish fetches the lost messages one by one and holds the Publish requests back until it ends.
        EXPECT_TRUE(WaitUntil(
            [&] { return subscription->getRepublishSequenceNumber() == 0 && s->getPublishSuspensions() == 0; },
            std::chrono::seconds(10)))
            << "a republish stuck at " << subscription->getRepublishSequenceNumber();
    };
    {
        SCOPED_TRACE("republishing on");
        // Handed down to CutTheRelay, since there can be one capture at a time and both want to
        // read the same records.
        LogCapture log;
        cut(log);
        const std::vector<unsigned long long> times = deliveries.times();
        // Goes over all values since the start, so it includes the stretch before the cut.
        const unsigned long long hole = longestHole(times, 0);
        EXPECT_GT(hole, 0u) << "a value went back";
        /* The cut holds back twenty changes (2 s): a hole of that length is
         * values lost although the server kept them. The example server's
         * ticker itself may slip a few changes on a loaded machine (400 ms seen
         * under two whole ThreadSanitizer runs at once); a single lost message
         * is caught by the sequence numbers above and below, not by the hole. */
        EXPECT_LE(hole, 1000u) << "values lost although the server kept them";
        EXPECT_EQ(deliveries.errors(), std::vector<unsigned int>{});
        EXPECT_EQ(s->getPublishSuspensions(), 0u);
        EXPECT_EQ(subscription->getRepublishSequenceNumber(), 0u);
        /* The Publish requests the server held when the line went are usually
         * answered into the dead channel, and the gap is repaired here; when the
         * server had answered none of them (timing), nothing is missing. */
        if (logged(log, "Sequence number mismatch") > 0) {
            // At least once: one mismatch may be repaired by a republish that fetches several
            // messages.
            EXPECT_GE(logged(log, "Republish successfully completed"), 1u) << "a gap was seen and not repaired";
        }
        // A republish that started and did not finish would hold back what follows, so the two
        // counts have to agree.
        EXPECT_EQ(logged(log, "Republish successfully completed"), logged(log, "Republish: Starting republish"))
            << "every republish finished";
        if (::testing::Test::HasFailure())
            for (const CapturedRecord& r : log.records())
                if (r.message.find("epublish") != std::string::npos || r.message.find("State:") != std::string::npos ||
                    r.message.find("equence") != std::string::npos || r.message.find("rror") != std::string::npos)
                    ADD_FAILURE() << r.level << " " << r.message;
    }
    {
        SCOPED_TRACE("republishing off");
        subscription->enableRepublishing_API(false);
        LogCapture log;
        // The number of values before the second cut, where the search for the hole begins.
        const size_t before = deliveries.times().size();
        cut(log);
        /* A gap is reported once and its values stay missing; a cut that lost no
         * message (the server had answered none into the dead channel) reports
         * nothing. The source times alone cannot tell: a loaded machine's ticker
         * may slip as long. */
        if (logged(log, "Sequence number mismatch") > 0) {
            // The report reaches the observer on the event thread, after the record.
            WaitUntil([&] { return !deliveries.errors().empty(); }, 10000);
            EXPECT_EQ(deliveries.errors(), std::vector<unsigned int>{OpcUa_BadSequenceNumberInvalid});
            EXPECT_GT(longestHole(deliveries.times(), before - 1), 350u) << "the values of the lost messages are not there";
        } else {
            EXPECT_EQ(deliveries.errors(), std::vector<unsigned int>{});
        }
        // With the option off not even an attempt may be made; the reported loss is final.
        EXPECT_EQ(logged(log, "Republish: Starting republish"), 0u);
        EXPECT_EQ(s->getPublishSuspensions(), 0u);
    }
    // Taken down in the order items, subscription, membership in the session, and cleared last.
    subscription->removeAllMonitoredItems_API();
    subscription->disconnect_API(true, false);
    EXPECT_EQ(code(s->removeSubscription_API(subscription.get())), OpcUa_Good);
    subscription->clear();
    value->clear();
}

}  // namespace

/* Against node-opcua: the peer killed and restarted, the line cut, the peer
 * stopped (SIGSTOP) and continued, and an idle session kept by its pings. A
 * subscription with an item in each mode is created anew with its items on
 * the restarted peer, and found still usable after the stop, its items'
 * modes set again without a create. */
TEST(ClientSessionInterop, SessionTimersAgainstNodeOpcua) {
    // Three parts with a session of their own each, all on the same port. The peer is replaced in
    // the first, so the others talk to the restarted one.
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-timers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        std::unique_ptr<NodeServer> server(new NodeServer(dir + "/peer"));
        // Kept apart from the server object, which is destroyed and made anew during the test; the
        // new peer has to listen on the same port for the session to find it.
        const int port = server->port();
        ASSERT_GT(port, 0) << server->firstLine();
        // The observers outlive the library: its dispatcher may still be delivering to them.
        Observer observer, cutObserver, idleObserver;
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        {
            SCOPED_TRACE("killed and restarted");
            KwCmnPointer<QxClientSession> s = WatchedSession(server->url(), &observer, 500);
            ASSERT_TRUE(s->isConnected_API());
            // A subscription with an item in each mode rides through the restart and the stop.
            KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
            // 60 intervals of 500 ms give the subscription 30 s, which it needs to outlive the
            // time the peer is stopped.
            subscription->setPublishingInterval_API(500);
            subscription->setLifeTimeCount_API(60);
            subscription->setMaxKeepAliveCount_API(2);
            std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
            std::vector<QxClientMonitoredItem*> raw;
            // Reporting, Sampling and Disabled. After the stop each item has to be back in its own
            // mode, which one mode for all could not show.
            for (unsigned int mode : {2u, 1u, 0u}) {
                items.push_back(new QxClientMonitoredItem());
                NodeIdStruct currentTime;
                // Node 2258 is the server's current time, a value that is different at each
                // sampling, so messages keep coming.
                currentTime.setNumeric_API(0, 2258);
                items.back()->setNodeId_API(&currentTime);
                items.back()->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
                items.back()->setSamplingInterval_API(500);
                items.back()->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(mode));
                raw.push_back(items.back().get());
            }
            ASSERT_EQ(code(s->addSubscription_API(subscription.get())), OpcUa_Good);
            ASSERT_EQ(code(subscription->addMonitoredItems_API(3, raw.data(), true)), OpcUa_Good);
            ASSERT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
            // The subscription is asked first, then each item; one item that did not come back is
            // enough to go on waiting.
            auto allConnected = [&] {
                if (!subscription->isConnected_API()) return false;
                for (auto& item : items)
                    if (!item->isConnected_API()) return false;
                return true;
            };
            ASSERT_TRUE(allConnected());
            // Compared after the restart, where the new peer has to give another id.
            const unsigned int firstId = subscription->getId_API();
            KillAndRestart(
                s, observer, [&] { ASSERT_EQ(kill(server->pid(), SIGKILL), 0); },
                [&] {
                    // The old object goes before the new peer is started, since both use the same
                    // folder and the same port.
                    server.reset();
                    NodeServer::Options options;
                    options.port = port;
                    /* Another program's connection may hold the old port for a
                     * moment (its local port): the peer tries again a while. */
                    for (int attempt = 0; attempt < 50; ++attempt) {
                        server.reset(new NodeServer(dir + "/peer", options));
                        // Just the busy port is worth another try. Any other outcome, good or bad,
                        // ends the loop and is judged by the port check behind it. Fifty tries 200
                        // ms apart are at least 10 s.
                        if (server->firstLine().find("EADDRINUSE") == std::string::npos) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    }
                    ASSERT_EQ(server->port(), port) << server->firstLine();
                });

            // The peer lost the subscription: a new one is created with all its items, and its messages come.
            EXPECT_TRUE(WaitUntil(allConnected, std::chrono::seconds(20)));
            // The number of messages the subscription has counted. The tests compare it with an
            // earlier reading, as the count itself depends on the time passed.
            auto messages = [&] {
                unsigned int members = 0, count = 0, changes = 0, events = 0;
                subscription->getDiagnosticInformation(&members, &count, &changes, &events);
                return count;
            };
            const unsigned int afterRestart = messages();
            EXPECT_TRUE(WaitUntil([&] { return messages() > afterRestart; }, std::chrono::seconds(10)));
            EXPECT_NE(subscription->getId_API(), firstId) << "created anew on the restarted peer";
            const unsigned int restartedId = subscription->getId_API();
            auto logged = [](LogCapture& log, const std::string& text) {
                size_t n = 0;
                for (const CapturedRecord& r : log.records()) n += r.message.find(text) != std::string::npos ? 1 : 0;
                return n;
            };

            SCOPED_TRACE("stopped and continued");
            LogCapture stopLog;
            const std::string before = States(observer);
            const auto stopped = std::chrono::steady_clock::now();
            // A stopped process keeps its connections open and says nothing, which is a different
            // failure from a killed one: the client can notice it through its own timeouts alone.
            ASSERT_TRUE(Interop::StopProcess(server->pid()));
            const bool lost = WaitUntil([&] { return !s->isConnected_API(); }, std::chrono::seconds(10));
            const auto took = std::chrono::steady_clock::now() - stopped;
            /* Kept stopped until an attempt to connect again has run into the
             * network timeout (the peer's kernel takes the connection, the
             * peer says nothing): the attempts that follow must still bring
             * the session back once the peer goes on. */
            const size_t changesAtLoss = ClientSessionTestAccess::connectionChanges(*s).size();
            // Looks just at the changes that came after the loss. A BadTimeout among them is an
            // attempt that reached the peer's kernel but got no answer.
            const bool attemptTimedOut = lost && WaitUntil(
                [&] {
                    const auto changes = ClientSessionTestAccess::connectionChanges(*s);
                    for (size_t i = changesAtLoss; i < changes.size(); ++i)
                        if (static_cast<unsigned int>(changes[i].status) == OpcUa_BadTimeout) return true;
                    return false;
                },
                std::chrono::seconds(20));
            // Sent before the checks, so the peer is not left stopped when one of them ends the
            // test.
            ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
            ASSERT_TRUE(lost);
            EXPECT_TRUE(attemptTimedOut) << "an attempt against the stopped peer ends with the network timeout";
            // Room for an interval of 500 ms, an unanswered Read of another 500 ms and a slow
            // machine.
            EXPECT_LT(took, std::chrono::milliseconds(3000)) << "monitoring at 500 ms finds the silence soon";
            // The text of the reason tells that it was the monitoring that found the silence, and
            // not a broken connection.
            EXPECT_NE(ClientSessionTestAccess::lastLossReason(*s).find("no answer to the monitoring Read within 500 ms"),
                      std::string::npos)
                << ClientSessionTestAccess::lastLossReason(*s);
            EXPECT_TRUE(WaitUntil([&] { return s->isConnected_API(); }, std::chrono::seconds(20)));
            EXPECT_TRUE(WaitUntil([&] { return States(observer) == before + "01"; }, std::chrono::seconds(5)))
                << States(observer);
            // The peer kept the subscription: found still usable, its items' modes set again, nothing created.
            EXPECT_TRUE(WaitUntil(allConnected, std::chrono::seconds(20)));
            // The id from after the restart, unchanged: a stop does not make the peer forget what
            // a kill does.
            EXPECT_EQ(subscription->getId_API(), restartedId);
            EXPECT_GE(logged(stopLog, "still usable"), 1u);
            EXPECT_EQ(logged(stopLog, "no longer usable"), 0u);
            // A create of the three items would write this line, so its absence shows that the
            // items on the peer were kept.
            EXPECT_EQ(logged(stopLog, "Connecting 3 monitored items"), 0u);
            // Compares what the server is known to have with what was asked for, item by item.
            for (size_t i = 0; i < items.size(); ++i)
                EXPECT_EQ(items[i]->getMonitoringModeActual(), items[i]->getMonitoringMode_API()) << i;
            const unsigned int afterStop = messages();
            EXPECT_TRUE(WaitUntil([&] { return messages() > afterStop; }, std::chrono::seconds(10)));
            EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good);
            EXPECT_EQ(code(s->removeSubscription_API(subscription.get())), OpcUa_Good);
            Disconnect(s);
        }
        {
            SCOPED_TRACE("the line cut");
            // Stands between the client and the peer's port, so the line can be cut without
            // touching the peer.
            Interop::TcpRelay relay(port);
            ASSERT_GT(relay.port(), 0);
            // Connects to the relay and not to the peer, with an observer that has heard nothing
            // yet.
            KwCmnPointer<QxClientSession> s = WatchedSession(relay.url(), &cutObserver, 500);
            ASSERT_TRUE(s->isConnected_API());
            CutTheRelay(s, cutObserver, relay);
            Disconnect(s);
        }
        {
            SCOPED_TRACE("idle, kept by pings");
            KwCmnPointer<QxClientSession> s(new QxClientSession(&idleObserver, nullptr));
            s->setUrl_API(server->url().c_str());
            s->setName("idle");
            // Short, so that a session without pings would time out within the test.
            ASSERT_EQ(code(s->setSessionTimeout_API(2000)), OpcUa_Good);
            LogCapture log;
            EventWithStatus connected;
            ASSERT_EQ(code(s->connectAsync(s.get(), &QxClientSession::onConnectAsyncComplete, nullptr, &connected, 1,
                                           true)),
                      OpcUa_Good);
            ASSERT_TRUE(connected.waitFor(30000));
            ASSERT_TRUE(s->isConnected_API());
            // The server may grant more than was asked for, and the pings follow the granted time.
            const double revised = s->getRevisedSessionTimeout();
            ASSERT_GT(revised, 0);
            // Idling through several long timeouts would take too long, so the rest is skipped
            // when the peer insists on them.
            if (revised > 5000) GTEST_SKIP() << "the peer grants " << revised << " ms: too long to idle through";
            const auto pings = [&] {
                size_t n = 0;
                for (const CapturedRecord& r : log.records())
                    if (r.message == "Pinging server") ++n;
                return n;
            };
            /* Idle through three timeouts and more, kept by about one ping every
             * half timeout; counted against the time that passed, which a busy
             * machine stretches. */
            const auto idleFrom = std::chrono::steady_clock::now();
            // Six pings at one per half timeout cover three whole timeouts. The generous limit is
            // for slow machines; the wait ends as soon as the sixth is there.
            EXPECT_TRUE(WaitUntil([&] { return pings() >= 6; },
                                  std::chrono::milliseconds(static_cast<long>(revised * 4) + 60000)))
                << pings();
            const double idled =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - idleFrom).count();
            EXPECT_TRUE(s->isConnected_API());
            // For a granted 2000 ms and 6500 ms of idling the bound is 6500 / 1000 + 2 = 8.5, so
            // eight pings pass and nine do not.
            EXPECT_LE(static_cast<double>(pings()), idled / (revised / 2) + 2) << "no more than one every half timeout";
            // The client's own state is not enough here: a Read proves that the server, too, still
            // has the session.
            EXPECT_EQ(ReadNamespaceArray(*library.stack, s.get()), OpcUa_Good) << "the server kept the session";
            Disconnect(s);
        }
        server->stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {

// What a redundant session's application hears: levels, states and switchovers, with when they came.
class RedundantObserver : public IClientRedundantSessionCallback {
public:
    // References are not counted. The observer belongs to the test, which declares it before the
    // redundant session that calls it.
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientRedundantSession*, bool connected, unsigned int index) override {
        // The texts are what the tests look for: state, the server's index, and up or down.
        add("state " + std::to_string(index) + (connected ? " up" : " down"));
    }
    void onServiceLevelChanged(QxClientRedundantSession*, unsigned int count, const DataValueStruct* levels,
                               unsigned int primary) override {
        // A line such as "levels 100 bad primary 0": one entry per server in the order of the
        // indices, with bad for a level that could not be read. A level is one byte, so the lowest
        // eight bits of the value are taken.
        std::string text = "levels";
        for (unsigned int i = 0; i < count; ++i)
            text += " " + (QxStatusIsBad(levels[i].m_statusCode)
                               ? std::string("bad")
                               : std::to_string(levels[i].m_value.getContentWord() & 0xFF));
        // The index is written as a signed number, so that a value with the top bit set, used
        // while there is no primary, is short and easy to recognise.
        add(text + " primary " + std::to_string(static_cast<int>(primary)));
    }
    void onSwitchoverComplete(QxClientRedundantSession*, void*, tagEnumStatusCode status, unsigned int count,
                              const bool* connected, unsigned int primary) override {
        // The new primary, the status and then a 1 or 0 for each server: "switched 0 0 1 0" is a
        // good switch to server 0 with server 1 not connected.
        std::string text = "switched " + std::to_string(static_cast<int>(primary)) + " " + std::to_string(code(status));
        for (unsigned int i = 0; i < count; ++i) text += connected[i] ? " 1" : " 0";
        add(text);
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // Looks for the exact text among what has already come and does not wait.
    bool saw(const std::string& text) {
        const std::vector<std::string> all = calls();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Waits for a call that starts with the text; its time, or nothing.
    bool waitFor(const std::string& text, std::chrono::steady_clock::time_point* at = nullptr, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                for (size_t i = 0; i < m_calls.size(); ++i) {
                    // Compares the beginning, so a short text such as levels matches any report of
                    // that kind. The first match in the order of arrival is the one whose time is
                    // given.
                    if (m_calls[i].rfind(text, 0) != 0) continue;
                    if (at != nullptr) *at = m_times[i];
                    return true;
                }
            }
            // Outside the inner block, so the lock is free while the thread sleeps and the
            // callbacks can get in.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Both lists are emptied together, since a time belongs to the call at the same index.
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.clear();
        m_times.clear();
    }

private:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(text);
        m_times.push_back(std::chrono::steady_clock::now());
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

// For the printed durations; fractions of a millisecond are cut off.
long long Ms(std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The first report of the service levels among the observer's calls ("" when none came within 30 s).
std::string FirstLevels(RedundantObserver& observer) {
    // Waits for a report of the levels and then returns the first one. An observer that was not
    // cleared before would give an old one.
    if (!observer.waitFor("levels")) return "";
    for (const std::string& call : observer.calls())
        if (call.rfind("levels", 0) == 0) return call;
    return "";
}

/* Connects the redundant session (both servers up) until one connect's batch
 * carried every server's level: the connect waits a bounded time after the
 * first level, and on a loaded machine another server's level may come after
 * it (reported later, without moving the primary). At most 5 connects; the
 * batch's levels line. */
std::string ConnectWithEveryLevel(QxClientRedundantSession& redundant, RedundantObserver& observer) {
    std::string levels;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Without this FirstLevels would find the report of the attempt before.
        observer.clear();
        if (QxStatusIsBad(redundant.connect_API(false))) return "the connect failed";
        levels = FirstLevels(observer);
        // A line without the word bad has a level for each server, which is what the caller wants
        // to compare.
        if (levels.find("bad") == std::string::npos) return levels;
        std::printf("a level came after the connect's wait (%s); connecting again\n", levels.c_str());
        redundant.disconnect_API();
        // The disconnect's batch reports every level lost; it is awaited before the next clear.
        observer.waitFor("levels bad bad");
    }
    return levels;
}

}  // namespace

/* A redundant session over two node-opcua servers whose ServiceLevel the
 * test sets: per mode the primary by level; the per-server subscriptions
 * follow the primary (the publishing one moves with a switchover); a
 * changed level is reported without moving the primary; a server stopped
 * by its process id is reported down and comes back after its restart; in
 * Cold a switchover after the primary stopped brings the other server up. */
TEST(ClientSessionInterop, RedundantSessionOverTwoNodeOpcuaServers) {
    // Warm comes first and Cold second, with a full disconnect in between, because the mode is
    // changed while nothing is connected. The level and port changes made in the first part carry
    // over into the second.
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-redundant-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        NodeServer::Options first, second;
        // Server 1 has the higher level, so the primary expected is not simply the first one in
        // the list.
        first.serviceLevel = 100;
        second.serviceLevel = 200;
        std::unique_ptr<NodeServer> peers[2] = {std::unique_ptr<NodeServer>(new NodeServer(dir + "/peer1", first)),
                                                std::unique_ptr<NodeServer>(new NodeServer(dir + "/peer2", second))};
        ASSERT_GT(peers[0]->port(), 0) << peers[0]->firstLine();
        ASSERT_GT(peers[1]->port(), 0) << peers[1]->firstLine();
        const std::vector<std::string> urls = {peers[0]->url(), peers[1]->url()};
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        RedundantObserver observer;
        // Made after the library and released before it, since it uses the worker, the dispatcher
        // and the scheduler.
        KwCmnPointer<QxClientRedundantSession> redundant(new QxClientRedundantSession(&observer));
        ASSERT_EQ(code(QxApplication::m_instance->addRedundantSession_API(redundant.get())), OpcUa_Good);
        // The numbers are those of the OPC UA redundancy support: 1 Cold, 2 Warm and 3 Hot.
        ASSERT_EQ(code(redundant->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(2))), OpcUa_Good);
        ASSERT_EQ(code(redundant->setNetworkTimeout_API(10000)), OpcUa_Good);
        ASSERT_EQ(code(redundant->setAutoReconnectInterval_API(1000)), OpcUa_Good);
        ASSERT_EQ(code(redundant->setConnectionMonitoringInterval_API(300)), OpcUa_Good);
        const ByteStringStruct none;  // a None channel expects no certificate
        // One certificate entry per URL and in the same order; the position becomes the server's
        // index in all the reports.
        ASSERT_EQ(code(redundant->setServerInformation_API(urls, {&none, &none})), OpcUa_Good);
        // The redundant subscription keeps an ordinary one for each server; this fetches the one
        // with the given index so that its state can be looked at.
        auto plain = [](QxClientRedundantSubscription& s, unsigned int i) {
            KwCmnPointer<QxClientSubscription> p;
            s.getNonRedundantSubscription(i, p);
            return p;
        };
        // Starts with false, so a call that writes nothing counts as not connected.
        auto up = [&](unsigned int i) {
            bool connected = false;
            redundant->isConnected_API(&connected, i);
            return connected;
        };
        {
            SCOPED_TRACE("Warm");
            EXPECT_EQ(ConnectWithEveryLevel(*redundant, observer), "levels 100 200 primary 1");
            EXPECT_EQ(redundant->getPrimaryIndex_API(), 1u) << "the higher level";
            EXPECT_TRUE(up(0));
            EXPECT_TRUE(up(1));
            ASSERT_TRUE(observer.waitFor("state 1 up"));
            EXPECT_EQ(observer.calls().front().rfind("levels", 0), 0u) << "the batch's levels before its states";

            KwCmnPointer<QxClientRedundantSubscription> warm(new QxClientRedundantSubscription());
            warm->setPublishingInterval_API(200);
            warm->setLifeTimeCount_API(60);
            warm->setMaxKeepAliveCount_API(5);
            ASSERT_EQ(code(redundant->addSubscription_API(warm.get())), OpcUa_Good);
            ASSERT_EQ(code(warm->setPublishingEnabled_API(true)), OpcUa_Good);
            // The redundant session is already connected, so this creates the subscription on the
            // servers: in Warm on both, but publishing on the primary alone, as the next three
            // lines check.
            EXPECT_EQ(code(warm->connect_API(false)), OpcUa_Good);
            EXPECT_TRUE(plain(*warm, 0)->isConnected_API());
            EXPECT_FALSE(plain(*warm, 0)->getPublishingEnabledActual());
            EXPECT_TRUE(plain(*warm, 1)->getPublishingEnabledActual());

            // A new level is heard through the connection monitoring; it does not move the primary.
            observer.clear();
            // Raises server 0 from 100 to 250, above the primary's 200. The session has to report
            // it and leave the choice to the application.
            ASSERT_TRUE(peers[0]->setServiceLevel(250));
            EXPECT_TRUE(observer.waitFor("levels 250 200 primary 1", nullptr, 10000))
                << testing::PrintToString(observer.calls());
            EXPECT_EQ(redundant->getPrimaryIndex_API(), 1u);

            // The application moves it: the other server publishes now, both stay connected.
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(code(redundant->switchover_API(nullptr, 0)), OpcUa_Good);
            std::chrono::steady_clock::time_point done;
            // Primary 0, status 0, both servers connected.
            ASSERT_TRUE(observer.waitFor("switched 0 0 1 1", &done)) << testing::PrintToString(observer.calls());
            std::printf("Warm switchover took %lld ms\n", Ms(done - asked));
            EXPECT_EQ(redundant->getPrimaryIndex_API(), 0u);
            EXPECT_TRUE(plain(*warm, 0)->getPublishingEnabledActual());
            /* The old primary's publishing goes off in the clean-up that
             * follows the report (a stopped old primary must not hold it up). */
            EXPECT_TRUE(WaitUntil([&] { return !plain(*warm, 1)->getPublishingEnabledActual(); }, 30000))
                << "the old primary still publishes";
            EXPECT_TRUE(plain(*warm, 1)->isConnected_API());

            // Server 1 stopped by its process id: reported down with a bad level, back after its restart.
            observer.clear();
            // Noted while the peer lives, for the restart on the same port.
            const int port = peers[1]->port();
            ASSERT_EQ(kill(peers[1]->pid(), SIGKILL), 0);
            const auto killed = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point down;
            EXPECT_TRUE(observer.waitFor("state 1 down", &down)) << testing::PrintToString(observer.calls());
            std::printf("server 1 reported down %lld ms after it was killed\n", Ms(down - killed));
            // Asked without waiting: the levels of a batch come before its states, so by the time
            // the state has been heard this report has to be there.
            EXPECT_TRUE(observer.saw("levels 250 bad primary 0")) << testing::PrintToString(observer.calls());
            // The process is already dead; this finishes the helper's side before a new one takes
            // over the folder.
            peers[1]->stop();
            NodeServer::Options again = second;
            again.port = port;
            peers[1].reset(new NodeServer(dir + "/peer2", again));
            ASSERT_EQ(peers[1]->port(), port) << peers[1]->firstLine();
            // Nobody calls connect here: the session's own reconnection, set to 1000 ms, has to
            // find the server again.
            EXPECT_TRUE(observer.waitFor("state 1 up")) << testing::PrintToString(observer.calls());
            // The return of a server does not move the primary back to it.
            EXPECT_EQ(redundant->getPrimaryIndex_API(), 0u);
            ASSERT_EQ(code(redundant->removeSubscription_API(warm.get())), OpcUa_Good);
        }
        EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
        EXPECT_FALSE(up(0));
        EXPECT_FALSE(up(1));
        // After a disconnect the primary index is a special value that is no index of a server;
        // using it as one would be an error.
        EXPECT_EQ(redundant->getPrimaryIndex_API(), 0xFFFFFFFEu);
        /* The disconnect's reports come on the worker thread after it returned:
         * heard before the clear below, they cannot pass for news of Cold. */
        EXPECT_TRUE(observer.waitFor("state 0 down")) << testing::PrintToString(observer.calls());
        EXPECT_TRUE(observer.waitFor("state 1 down")) << testing::PrintToString(observer.calls());
        {
            SCOPED_TRACE("Cold");
            ASSERT_EQ(code(redundant->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(1))), OpcUa_Good);
            // 255 against the 250 set on server 0 in the Warm part, so server 1 is to become the
            // primary again.
            ASSERT_TRUE(peers[1]->setServiceLevel(255));
            observer.clear();
            /* The higher level (255 over 250) once both came within the connect's
             * bounded wait (on a loaded machine one may come later: connected
             * again, at most 5 times). Cold reports the dropped server's level
             * as lost. */
            for (int attempt = 0; attempt < 5; ++attempt) {
                EXPECT_EQ(code(redundant->connect_API(false)), OpcUa_Good);
                // Leaves the loop with the session connected; every other way through it
                // disconnects and waits for the reports, so the next attempt starts clean.
                if (redundant->getPrimaryIndex_API() == 1u) break;
                EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
                EXPECT_TRUE(observer.waitFor("levels bad bad")) << testing::PrintToString(observer.calls());
                observer.clear();
            }
            EXPECT_EQ(redundant->getPrimaryIndex_API(), 1u);
            // In Cold the connect looks at the levels of both and then drops the one that did not
            // become the primary.
            EXPECT_FALSE(up(0)) << "Cold keeps the primary alone";
            EXPECT_TRUE(up(1));
            KwCmnPointer<QxClientRedundantSubscription> cold(new QxClientRedundantSubscription());
            cold->setPublishingInterval_API(200);
            ASSERT_EQ(code(redundant->addSubscription_API(cold.get())), OpcUa_Good);
            EXPECT_EQ(code(cold->connect_API(false)), OpcUa_Good);
            EXPECT_TRUE(plain(*cold, 1)->isConnected_API());
            // The subscription exists on the primary alone, as the other server has no session to
            // hold it.
            EXPECT_FALSE(plain(*cold, 0)->isConnected_API());

            // The primary stops; the application switches to the other server, which comes up with the subscription.
            const int port = peers[1]->port();
            observer.clear();  // only the stop's news from here on
            ASSERT_EQ(kill(peers[1]->pid(), SIGKILL), 0);
            EXPECT_TRUE(observer.waitFor("state 1 down")) << testing::PrintToString(observer.calls());
            const auto asked = std::chrono::steady_clock::now();
            // The old primary is dead and cannot take part, so the switch has to get by without
            // its answers: server 0 is connected and given the subscription.
            ASSERT_EQ(code(redundant->switchover_API(nullptr, 0)), OpcUa_Good);
            std::chrono::steady_clock::time_point done;
            ASSERT_TRUE(observer.waitFor("switched 0 0 1 0", &done)) << testing::PrintToString(observer.calls());
            std::printf("Cold switchover to a stopped primary's partner took %lld ms\n", Ms(done - asked));
            EXPECT_TRUE(up(0));
            EXPECT_TRUE(plain(*cold, 0)->isConnected_API());
            // An id from the server, so the subscription was created there and not just marked as
            // connected.
            EXPECT_NE(plain(*cold, 0)->getId_API(), 0u);
            peers[1]->stop();
            (void)port;
            ASSERT_EQ(code(redundant->removeSubscription_API(cold.get())), OpcUa_Good);
        }
        EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
        EXPECT_EQ(code(QxApplication::m_instance->removeRedundantSession_API(redundant.get())), OpcUa_Good);
        // Released inside the block, before the scheduler, the library and the observer are
        // destroyed.
        redundant = nullptr;
        peers[0]->stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

/* A mixed pair: the example server (its ServiceLevel from --service-level)
 * and a node-opcua server. The redundant session makes the server with the
 * higher level its primary; a later level change is reported, and the next
 * connect follows it. */
TEST(ClientSessionInterop, RedundantSessionOverTheExampleServerAndNodeOpcua) {
    // Two different servers in one pair, so the levels have to be understood from both kinds. The
    // part in the middle changes the order of the levels to see when the primary follows.
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-client-redundant-mixed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        CoreServerProcess example({"--accept-all", "--service-level", "220"});
        ASSERT_TRUE(example.started());
        NodeServer::Options options;
        options.serviceLevel = 150;
        NodeServer node(dir + "/peer", options);
        ASSERT_GT(node.port(), 0) << node.firstLine();
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        RedundantObserver observer;
        KwCmnPointer<QxClientRedundantSession> redundant(new QxClientRedundantSession(&observer));
        ASSERT_EQ(code(QxApplication::m_instance->addRedundantSession_API(redundant.get())), OpcUa_Good);
        ASSERT_EQ(code(redundant->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(2))), OpcUa_Good);
        ASSERT_EQ(code(redundant->setNetworkTimeout_API(10000)), OpcUa_Good);
        ASSERT_EQ(code(redundant->setConnectionMonitoringInterval_API(300)), OpcUa_Good);
        const ByteStringStruct none;  // a None channel expects no certificate
        // node-opcua gets index 0 and the example server index 1, which is the order of the
        // numbers in the levels texts below.
        ASSERT_EQ(code(redundant->setServerInformation_API(std::vector<std::string>{node.url(), example.url()},
                                                           {&none, &none})),
                  OpcUa_Good);

        EXPECT_EQ(ConnectWithEveryLevel(*redundant, observer), "levels 150 220 primary 1");
        EXPECT_EQ(redundant->getPrimaryIndex_API(), 1u) << "the example server's 220 over 150";
        ASSERT_TRUE(observer.waitFor("state 0 up")) << testing::PrintToString(observer.calls());
        ASSERT_TRUE(observer.waitFor("state 1 up")) << testing::PrintToString(observer.calls());

        // node-opcua rises above it: reported, the primary stays until the next connect.
        observer.clear();
        // 250 is now above the example server's 220, but just a connect chooses a primary.
        ASSERT_TRUE(node.setServiceLevel(250));
        EXPECT_TRUE(observer.waitFor("levels 250 220 primary 1", nullptr, 10000))
            << testing::PrintToString(observer.calls());
        EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
        // Waits for the reports of the disconnect, which come later on another thread and could
        // otherwise be taken for those of the next connect.
        observer.waitFor("levels bad bad");
        EXPECT_EQ(ConnectWithEveryLevel(*redundant, observer), "levels 250 220 primary 0");
        EXPECT_EQ(redundant->getPrimaryIndex_API(), 0u) << "node-opcua's 250 over 220";

        EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
        EXPECT_EQ(code(QxApplication::m_instance->removeRedundantSession_API(redundant.get())), OpcUa_Good);
        redundant = nullptr;
        node.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

/* Against the example server (--port keeps its port across the restart):
 * killed and restarted, then the line cut. */
TEST(ClientSessionInterop, SessionTimersAgainstTheCoreServer) {
    // Goes through a restart and a cut like the test against node-opcua, but follows the values of
    // a subscription through the cut as well.
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-client-timers-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The server's folder is made here and not by the server object, because two servers after
    // each other are to use the same one.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted' '" + dir + "/pki'").c_str()), 0);
    const ClientIdentity client;
    {
        std::unique_ptr<CoreServerProcess> server(new CoreServerProcess({"--accept-all"}, dir + "/pki"));
        ASSERT_TRUE(server->started());
        const std::string url = server->url();
        // The port is kept as text because the restarted server gets it as an argument; the part
        // after the last colon of the URL is the number.
        const std::string port = url.substr(url.rfind(':') + 1);
        Observer observer, cutObserver;
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        // This server wants the policy id of its own offer in the anonymous token, so it is asked
        // for before the sessions are made.
        const std::string anonymous = AnonymousPolicy(*library.stack, url);
        ASSERT_FALSE(anonymous.empty());
        {
            SCOPED_TRACE("killed and restarted");
            KwCmnPointer<QxClientSession> s = WatchedSession(url, &observer, 500, anonymous);
            ASSERT_TRUE(s->isConnected_API());
            KillAndRestart(
                s, observer, [&] { ASSERT_EQ(kill(server->pid(), SIGKILL), 0); },
                [&] {
                    // The killed server's object goes first, so that the port and the folder are
                    // free for the one that follows.
                    server.reset();
                    server = CoreServerProcess::RestartedOn(port, {"--accept-all"}, dir + "/pki");
                    ASSERT_TRUE(server->started());
                    // The session keeps trying the old URL, so a server on another one would not
                    // be found.
                    ASSERT_EQ(server->url(), url);
                });
            Disconnect(s);
        }
        {
            SCOPED_TRACE("the line cut");
            Interop::TcpRelay relay(std::atoi(port.c_str()));
            ASSERT_GT(relay.port(), 0);
            KwCmnPointer<QxClientSession> s = WatchedSession(relay.url(), &cutObserver, 500, anonymous);
            ASSERT_TRUE(s->isConnected_API());
            // Cuts the line twice by itself and leaves the session connected for the Disconnect
            // below.
            ValuesThroughTheCut(s, cutObserver, relay, static_cast<unsigned short>(server->demoNamespace()));
            Disconnect(s);
        }
        EXPECT_TRUE(server->stop());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------- watchdog, unknown items, triggering

namespace {

// Counts what a subscription hands over: data changes per item, errors by status.
class SubscriptionWatcher : public IClientSubscriptionCallback {
public:
    // Not counted: the watcher is declared before the library in both tests and so outlives
    // everything that calls it.
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientSubscription*, bool) override {}
    // Counted by status, so that a test can ask for one kind of error and ignore others.
    void onError(QxClientSubscription*, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_errors[static_cast<unsigned int>(status)];
    }
    void onDataChange(QxClientSubscription*, unsigned int count, QxClientMonitoredItem** items, unsigned int,
                      DataValueStruct*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // An item that appears several times in one message is counted that often, since the two
        // arrays run side by side with one entry per value.
        for (unsigned int i = 0; i < count; ++i) ++m_changes[items[i]];
    }
    void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                          EventFieldListStruct*) override {}
    // A status not seen before is entered with zero by operator[], which is the right answer, so
    // no separate check is needed.
    unsigned int errors(unsigned int status) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors[status];
    }
    unsigned int changes(QxClientMonitoredItem* item) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes[item];
    }

private:
    std::mutex m_lock;
    std::map<unsigned int, unsigned int> m_errors;
    std::map<QxClientMonitoredItem*, unsigned int> m_changes;
};

// An item on the server's current time, node 2258, which has a new value at each sampling. The
// mode is left to the caller: 2 reports, 1 just samples.
KwCmnPointer<QxClientMonitoredItem> CurrentTimeItem(unsigned int mode) {
    KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
    NodeIdStruct currentTime;
    currentTime.setNumeric_API(0, 2258);
    item->setNodeId_API(&currentTime);
    item->setAttributeId_API(static_cast<tagEnumAttributeId>(13));
    item->setSamplingInterval_API(100);
    item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(mode));
    return item;
}

// The server handles of the subscription's items as GetMonitoredItems answers them.
std::vector<unsigned int> ServerHandles(QxClientSession& s, unsigned int subscriptionId) {
    // Calls the method GetMonitoredItems, 11492, on the Server object, 2253, with the
    // subscription's id as its one input. Any failure gives an empty list, so a caller that waits
    // for certain ids simply tries again.
    NodeIdStruct object, method;
    object.setNumeric_API(0, 2253);
    method.setNumeric_API(0, 11492);
    ValueStruct input;
    input.setUInt32(subscriptionId);
    unsigned int outputCount = 0, inputResultCount = 0, inputDiagnosticsCount = 0;
    ValueStruct* outputs = nullptr;
    tagEnumStatusCode* inputResults = nullptr;
    tagEnumStatusCode methodStatus = QxStatus(OpcUa_Good);
    std::vector<unsigned int> handles;
    if (code(s.callMethod_API(0, &object, &method, 1, &input, nullptr, nullptr, &outputCount, &outputs,
                              &inputResultCount, &inputResults, &inputDiagnosticsCount, nullptr, nullptr,
                              &methodStatus, 0)) == OpcUa_Good &&
        code(methodStatus) == OpcUa_Good && outputCount == 2 && outputs[0].getArrayLength() > 0) {
        // The method has two outputs, the server's handles and the client's. Just the first is
        // used, and it is copied out before the outputs are destroyed.
        const unsigned int* ids = static_cast<const unsigned int*>(outputs[0].getElements());
        handles.assign(ids, ids + outputs[0].getArrayLength());
    }
    // Runs for failed calls as well, as outputs may have come with a bad method status.
    for (unsigned int i = 0; outputs != nullptr && i < outputCount; ++i) outputs[i].~ValueStruct();
    QxFreeMemory(outputs);
    QxFreeMemory(inputResults);
    // The server may list the items in any order, so both sides are sorted before they are
    // compared.
    std::sort(handles.begin(), handles.end());
    return handles;
}


/* A Sampling item reports only with the Reporting item that triggers it; an
 * item created behind the subscription's back is found by GetMonitoredItems
 * and deleted once its first notification arrives. */
void TriggeringAndStrangers(QxClientSession& s, SubscriptionWatcher& watcher, QxClientSubscription& subscription,
                            QxClientMonitoredItem* reporting, QxClientMonitoredItem* sampling) {
    {
        SCOPED_TRACE("triggering");
        // Two reports of the other item first, so that the zero checked next is not simply a
        // matter of having looked too early.
        EXPECT_TRUE(WaitUntil([&] { return watcher.changes(reporting) >= 2; }, std::chrono::seconds(10)));
        EXPECT_EQ(watcher.changes(sampling), 0u) << "a Sampling item alone reports nothing";
        // Adds the link on the server: from now on the sampled values are sent whenever the
        // reporting item has something to report.
        ASSERT_EQ(code(reporting->addItemsToReport_API(1, &sampling)), OpcUa_Good);
        EXPECT_TRUE(reporting->hasItemToReportAtServer(sampling));
        EXPECT_TRUE(WaitUntil([&] { return watcher.changes(sampling) >= 2; }, std::chrono::seconds(10)))
            << "the triggered item reports with its trigger";
    }
    {
        SCOPED_TRACE("an item behind the subscription's back");
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        // Made with the stack's own structures and sent past the subscription object, so that the
        // server has an item which the client's subscription knows nothing about.
        OpcUa_MonitoredItemCreateRequest request;
        OpcUa_MonitoredItemCreateRequest_Initialize(&request);
        // Initialize leaves a numeric id in namespace 0, so the number is enough. It is the
        // current time again, which makes a notification come quickly.
        request.ItemToMonitor.NodeId.Identifier.Numeric = 2258;
        request.ItemToMonitor.AttributeId = 13;
        request.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        request.RequestedParameters.ClientHandle = 0x7FFF0001u;  // no member has it
        request.RequestedParameters.SamplingInterval = 100;
        request.RequestedParameters.QueueSize = 1;
        int resultCount = 0, diagnosticCount = 0;
        OpcUa_MonitoredItemCreateResult* results = nullptr;
        OpcUa_DiagnosticInfo* diagnostics = nullptr;
        ASSERT_EQ(code(stack->clientCreateMonitoredItems(&s, subscription.getId_API(),
                                                         OpcUa_TimestampsToReturn_Both, 1, &request, resultCount,
                                                         results, diagnosticCount, diagnostics)),
                  OpcUa_Good);
        ASSERT_EQ(resultCount, 1);
        // Read before the results are cleared below; it is needed just for the failure text.
        const unsigned int stranger = results[0].MonitoredItemId;
        EXPECT_EQ(code(QxStatus(results[0].StatusCode)), OpcUa_Good);
        for (int i = 0; i < resultCount; ++i) OpcUa_MonitoredItemCreateResult_Clear(&results[i]);
        OpcUa_Memory_Free(results);
        for (int i = 0; i < diagnosticCount; ++i) OpcUa_DiagnosticInfo_Clear(&diagnostics[i]);
        OpcUa_Memory_Free(diagnostics);
        // The ids that may remain. They are sorted like the answer of ServerHandles, so equal
        // lists mean that the stranger is gone and nothing else is.
        std::vector<unsigned int> known{reporting->getMonitoredItemId(), sampling->getMonitoredItemId()};
        std::sort(known.begin(), known.end());
        // Its first notification starts the clean-up; the peer then holds only the client's items.
        EXPECT_TRUE(WaitUntil([&] { return ServerHandles(s, subscription.getId_API()) == known; },
                              std::chrono::seconds(15)))
            << "item " << stranger << " deleted";
        // The session remembers that the server offers the method, which the clean-up had to use
        // to find the unknown item.
        EXPECT_TRUE(s.serverHasGetMonitoredItemsMethod());
    }
}

}  // namespace

namespace {

/* What a failure of a stopped-peer test needs to name its cause: why the
 * session last counted itself lost, the channel's news, the observer's
 * states and errors, the Warning and Error records of the stop, and whether
 * the peer was still there (its process state, 'T' while stopped). */
std::string StoppedPeerStory(QxClientSession& s, Observer& observer, LogCapture& log, pid_t peer) {
    // Put together as one text so that it can be appended to an expectation. It just reads, and it
    // has to be called before the peer goes on if the peer's stopped state is to be seen.
    std::ostringstream out;
    out << "loss reason: '" << ClientSessionTestAccess::lastLossReason(s) << "'; channel news:";
    for (const ClientSessionTestAccess::ConnectionChange& c : ClientSessionTestAccess::connectionChanges(s))
        out << " " << c.event << "/0x" << std::hex << static_cast<unsigned int>(c.status) << std::dec;
    out << "; observer:";
    for (const Observer::Call& c : observer.calls()) out << " " << c.what << "=0x" << std::hex << c.value << std::dec;
    std::ifstream stat("/proc/" + std::to_string(peer) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name in this line stands in parentheses and may itself contain blanks or a
    // closing one, so the last one is looked for. The state letter follows after one blank.
    const size_t close = line.rfind(')');
    // A line that is missing or too short means that there is no such process.
    out << "; peer state: " << (close != std::string::npos && close + 2 < line.size() ? line.substr(close + 2, 1) : "gone");
    const std::vector<CapturedRecord> records = log.records();
    size_t shown = 0;
    for (const CapturedRecord& r : records) {
        if (r.level != NaltoUtil::TraceLevel::Warning && r.level != NaltoUtil::TraceLevel::Error) continue;
        // Thirty records are enough to find a cause; a session that keeps trying to reconnect
        // could fill pages.
        if (++shown > 30) break;
        out << "\n  " << r.source << ": " << r.message;
    }
    return out.str();
}

}  // namespace

/* Against node-opcua: a Sampling item reports only with the Reporting item
 * that triggers it; an item created behind the subscription's back is found
 * by GetMonitoredItems and deleted; the peer stopped past the subscription's
 * short lifetime: the watchdog disconnects it with BadTimeout, and once the
 * peer continues the synchronisation takes the kept subscription over, the
 * messages answered meanwhile come back by Republish and values resume. */
TEST(ClientSessionInterop, WatchdogUnknownItemsAndTriggeringAgainstNodeOpcua) {
    // The subscription's own watchdog is what is tested here, so the session is connected without
    // monitoring and has no reason of its own to notice the silence.
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-watchdog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        std::unique_ptr<NodeServer> server(new NodeServer(dir + "/peer"));
        ASSERT_GT(server->port(), 0) << server->firstLine();
        Observer observer;
        SubscriptionWatcher watcher;
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        // No connection monitoring: only the subscription's watchdog notices the silent peer.
        KwCmnPointer<QxClientSession> s = WatchedSession(server->url(), &observer, 0);
        ASSERT_TRUE(s->isConnected_API());
        KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&watcher));
        // 24 intervals of 100 ms make a lifetime of 2.4 s before the server revises it, which
        // keeps the wait for the watchdog short. 24 is above three times the keep-alive count of
        // 4.
        subscription->setPublishingInterval_API(100);
        subscription->setLifeTimeCount_API(24);
        subscription->setMaxKeepAliveCount_API(4);
        subscription->setPublishingEnabled_API(true);
        // Needed for the last part: what the peer sent while the client had given the subscription
        // up is to be fetched and not reported as lost.
        subscription->enableRepublishing_API(true);
        KwCmnPointer<QxClientMonitoredItem> reporting = CurrentTimeItem(2), sampling = CurrentTimeItem(1);
        QxClientMonitoredItem* raw[] = {reporting.get(), sampling.get()};
        ASSERT_EQ(code(s->addSubscription_API(subscription.get())), OpcUa_Good);
        ASSERT_EQ(code(subscription->addMonitoredItems_API(2, raw, true)), OpcUa_Good);
        ASSERT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
        ASSERT_TRUE(reporting->isConnected_API() && sampling->isConnected_API());
        // Taken from the subscription after the connect, as it follows from the values the server
        // revised. The limits on the waiting further down are worked out from it.
        const unsigned int timeout = subscription->getMonitorTimeout();
        EXPECT_GT(timeout, 0u);
        EXPECT_LE(timeout, 10000u) << "the peer's revision keeps the lifetime short";

        TriggeringAndStrangers(*s, watcher, *subscription, reporting.get(), sampling.get());
        {
            SCOPED_TRACE("stopped past the lifetime and continued");
            LogCapture stopLog;
            // Read before the stop, so that just an increase counts.
            const unsigned int before = watcher.errors(OpcUa_BadTimeout);
            const auto stopped = std::chrono::steady_clock::now();
            ASSERT_TRUE(Interop::StopProcess(server->pid()));
            // Three times the timeout and 5 s more: with 2400 ms that is 12.2 s. The outcome is
            // kept and asserted later, when the peer is running again.
            const bool lost = WaitUntil([&] { return !subscription->isConnected_API(); },
                                        std::chrono::milliseconds(3 * timeout + 5000));
            const auto took = std::chrono::steady_clock::now() - stopped;
            // Taken while the peer is still stopped: a loss of the session is told with its cause.
            const std::string atLoss = StoppedPeerStory(*s, observer, stopLog, server->pid());
            // Comes before the first assertion that can end the test, so a failure does not leave
            // a stopped process behind.
            ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
            ASSERT_TRUE(lost);
            // The time was taken before the stop, so the measured span cannot be too short on
            // account of the test itself.
            EXPECT_GE(took, std::chrono::milliseconds(timeout)) << "not before the timeout; " << atLoss;
            // The peer's silence ends the subscription alone. A session that also went down would
            // take another way back and the rest of the test would prove nothing about the
            // watchdog.
            EXPECT_TRUE(s->isConnected_API()) << "the session itself was not watched; " << atLoss;
            EXPECT_TRUE(WaitUntil([&] { return watcher.errors(OpcUa_BadTimeout) > before; }, std::chrono::seconds(5)));
            EXPECT_TRUE(WaitUntil([&] { return subscription->isConnected_API(); }, std::chrono::seconds(20)))
                << "the synchronisation connects it again; " << StoppedPeerStory(*s, observer, stopLog, server->pid());
            const unsigned int after = watcher.changes(reporting.get());
            // Two more changes and not one, so that a single value left over from before the stop
            // does not pass for a subscription that is running again.
            EXPECT_TRUE(WaitUntil([&] { return watcher.changes(reporting.get()) > after + 1; },
                                  std::chrono::seconds(15)))
                << "values resume";
            /* The peer kept the subscription: what it answered while the client
             * counted it lost was left unacknowledged and is fetched back by
             * Republish once the subscription is taken over, not reported missing. */
            EXPECT_EQ(watcher.errors(OpcUa_BadSequenceNumberInvalid), 0u)
                << StoppedPeerStory(*s, observer, stopLog, server->pid());
            // Zero means that no republish is going on; one that was still waiting for an answer
            // would hold the values back.
            EXPECT_TRUE(WaitUntil([&] { return subscription->getRepublishSequenceNumber() == 0; },
                                  std::chrono::seconds(10)))
                << "a republish stuck at " << subscription->getRepublishSequenceNumber();
        }
        EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good);
        EXPECT_EQ(code(s->removeSubscription_API(subscription.get())), OpcUa_Good);
        Disconnect(s);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The same triggering and clean-up against the example server, whose Call slot serves GetMonitoredItems.
TEST(ClientSessionInterop, UnknownItemsAndTriggeringAgainstTheCoreServer) {
    // There is no stop and no watchdog in this one, so it needs no log of the peer's state and can
    // have a longer lifetime.
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char pattern[] = "/tmp/ostrik-client-triggering-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted' '" + dir + "/pki'").c_str()), 0);
    const ClientIdentity client;
    {
        CoreServerProcess server({"--accept-all"}, dir + "/pki");
        ASSERT_TRUE(server.started());
        Observer observer;
        SubscriptionWatcher watcher;
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        // The example server wants its own policy id in the token, as in the timer test.
        const std::string anonymous = AnonymousPolicy(*library.stack, server.url());
        ASSERT_FALSE(anonymous.empty());
        KwCmnPointer<QxClientSession> s = WatchedSession(server.url(), &observer, 0, anonymous);
        ASSERT_TRUE(s->isConnected_API());
        KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription(&watcher));
        subscription->setPublishingInterval_API(100);
        // 100 intervals of 100 ms are 10 s, enough that the watchdog does not interfere on a slow
        // machine.
        subscription->setLifeTimeCount_API(100);
        subscription->setMaxKeepAliveCount_API(10);
        subscription->setPublishingEnabled_API(true);
        KwCmnPointer<QxClientMonitoredItem> reporting = CurrentTimeItem(2), sampling = CurrentTimeItem(1);
        QxClientMonitoredItem* raw[] = {reporting.get(), sampling.get()};
        ASSERT_EQ(code(s->addSubscription_API(subscription.get())), OpcUa_Good);
        ASSERT_EQ(code(subscription->addMonitoredItems_API(2, raw, true)), OpcUa_Good);
        ASSERT_EQ(code(subscription->connect_API(true, false, true)), OpcUa_Good);
        ASSERT_TRUE(reporting->isConnected_API() && sampling->isConnected_API());
        // Leaves both items connected and the unknown one deleted, so the removal below deals with
        // the two alone.
        TriggeringAndStrangers(*s, watcher, *subscription, reporting.get(), sampling.get());
        EXPECT_EQ(code(subscription->removeAllMonitoredItems_API()), OpcUa_Good);
        EXPECT_EQ(code(s->removeSubscription_API(subscription.get())), OpcUa_Good);
        Disconnect(s);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// What a redundant subscription delivered: the items reported per server index.
class RedundantDeliveries : public IClientRedundantSubscriptionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientRedundantSubscription*, bool, unsigned int) override {}
    void onError(QxClientRedundantSubscription*, tagEnumStatusCode, unsigned int) override {}
    void onDataChange(QxClientRedundantSubscription*, unsigned int count, QxClientRedundantMonitoredItem** items,
                      unsigned int valueCount, DataValueStruct* values, unsigned int serverIndex) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // An entry without an item is counted apart: it would be a value whose handle could not be
        // matched, and the test expects none.
        for (unsigned int k = 0; k < count; ++k) {
            if (items[k] == nullptr) {
                ++m_unknown;
                continue;
            }
            // Type 11 is Double, the type of the changing nodes. The items go into a set, so
            // repeated values of one item do not count twice and the size tells how many of the
            // hundred have reported.
            if (k < valueCount && values[k].m_value.getDataType() == 11) m_items[serverIndex].insert(items[k]);
        }
        const auto now = std::chrono::steady_clock::now();
        m_last[serverIndex] = now;
        // Set at the first report of a server and then left alone, while m_last moves on with each
        // one. Together they give the gap at a switchover.
        if (m_first.count(serverIndex) == 0) m_first[serverIndex] = now;
    }
    void onEventsReceived(QxClientRedundantSubscription*, unsigned int, QxClientRedundantMonitoredItem**,
                          unsigned int, EventFieldListStruct*, unsigned int) override {}
    size_t items(unsigned int serverIndex) {
        std::lock_guard<std::mutex> guard(m_lock);
        // operator[] makes an empty entry for a server that has not reported, and servers() lists
        // entries. Asking for the items of a silent server would therefore put it on that list, so
        // the test asks for server 1 after it has checked the list.
        return m_items[serverIndex].size();
    }
    std::vector<unsigned int> servers() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<unsigned int> out;
        // Lists the servers that have an entry, in the order of their indices.
        for (const auto& entry : m_items) out.push_back(entry.first);
        return out;
    }
    unsigned int unknown() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_unknown;
    }
    // When the first and the last report of a server came.
    std::chrono::steady_clock::time_point first(unsigned int serverIndex) {
        std::lock_guard<std::mutex> guard(m_lock);
        // A server without a report gives the clock's zero time, so this is to be asked after its
        // items have arrived.
        return m_first[serverIndex];
    }
    std::chrono::steady_clock::time_point last(unsigned int serverIndex) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last[serverIndex];
    }

private:
    std::mutex m_lock;
    // Keyed by the server's index; the pointers are compared and not followed.
    std::map<unsigned int, std::set<QxClientRedundantMonitoredItem*>> m_items;
    std::map<unsigned int, std::chrono::steady_clock::time_point> m_first, m_last;
    unsigned int m_unknown = 0;
};

/* Redundant monitored items over two node-opcua servers, server 0 the
 * primary by its ServiceLevel: 100 items on 100 changing Doubles exist on both servers (as
 * GetMonitoredItems answers each), in Warm Disabled on the secondary and in
 * Hot sampling there too; data changes arrive from the primary only, with
 * its index; a triggering link is set on both servers. */
TEST(ClientSessionInterop, RedundantMonitoredItemsOverTwoNodeOpcuaServers) {
    // One redundant session goes through Warm and Hot, each with a new subscription and a hundred
    // new items. What differs between the modes is the state of the items on the server that is
    // not the primary.
    REQUIRE_NODE_PEER();
    char pattern[] = "/tmp/ostrik-client-redundant-items-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/trusted'").c_str()), 0);
    const ClientIdentity client;
    {
        NodeServer::Options firstOptions, secondOptions;
        firstOptions.changing = secondOptions.changing = 100;
        firstOptions.serviceLevel = 200;  // the primary by its level
        secondOptions.serviceLevel = 100;
        NodeServer first(dir + "/peer1", firstOptions), second(dir + "/peer2", secondOptions);
        ASSERT_GT(first.port(), 0) << first.firstLine();
        ASSERT_GT(second.port(), 0) << second.firstLine();
        // An item has one node id for both servers, so the namespace must have the same index on
        // each.
        ASSERT_EQ(first.changingNamespace(), second.changingNamespace());
        const unsigned short ns = static_cast<unsigned short>(first.changingNamespace());
        ClientLibrary library(dir, client);
        RunningScheduler scheduler;
        KwCmnPointer<QxClientRedundantSession> redundant(new QxClientRedundantSession());
        ASSERT_EQ(code(QxApplication::m_instance->addRedundantSession_API(redundant.get())), OpcUa_Good);
        ASSERT_EQ(code(redundant->setNetworkTimeout_API(10000)), OpcUa_Good);
        const ByteStringStruct none;
        ASSERT_EQ(code(redundant->setServerInformation_API(std::vector<std::string>{first.url(), second.url()},
                                                           std::vector<const ByteStringStruct*>{&none, &none})),
                  OpcUa_Good);
        std::vector<KwCmnPointer<QxClientSession>> sessions(2);
        // The plain sessions behind the redundant one, by server index. They stay the same in both
        // modes and serve to ask each server directly.
        for (unsigned int i = 0; i < 2; ++i) ASSERT_EQ(code(redundant->getSessionByIndex(i, false, sessions[i])), OpcUa_Good);
        for (unsigned int mode : {2u, 3u}) {
            SCOPED_TRACE(mode == 2 ? "Warm" : "Hot");
            // Set while nothing is connected: before the first connect, and after the disconnect
            // that ends each pass.
            ASSERT_EQ(code(redundant->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(mode))), OpcUa_Good);
            /* The higher level makes server 0 the primary once both levels came
             * within the connect's bounded wait (on a loaded machine one may come
             * later: connected again, at most 5 times). */
            for (int attempt = 0; attempt < 5; ++attempt) {
                ASSERT_EQ(code(redundant->connect_API(false)), OpcUa_Good);
                // Any other primary is dropped and tried again, as the check after the loop
                // requires server 0.
                if (redundant->getPrimaryIndex_API() == 0u) break;
                ASSERT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
            }
            ASSERT_EQ(redundant->getPrimaryIndex_API(), 0u) << "the higher level";
            // The connect's batch does not wait for every server: a loaded machine's second one may follow.
            for (unsigned int i = 0; i < 2; ++i)
                ASSERT_TRUE(WaitUntil([&] { return sessions[i]->isConnected_API(); }, 20000)) << i;
            // New for each mode, so the items and times seen in Warm do not count for Hot.
            RedundantDeliveries deliveries;
            KwCmnPointer<QxClientRedundantSubscription> subscription(
                new QxClientRedundantSubscription(nullptr, &deliveries));
            subscription->setPublishingInterval_API(200);
            subscription->setLifeTimeCount_API(60);
            subscription->setMaxKeepAliveCount_API(5);
            // The order is that of the plain subscription: first a member of the session, then
            // switched to publishing, then connected, and the items come last.
            ASSERT_EQ(code(redundant->addSubscription_API(subscription.get())), OpcUa_Good);
            ASSERT_EQ(code(subscription->setPublishingEnabled_API(true)), OpcUa_Good);
            ASSERT_EQ(code(subscription->connect_API(false)), OpcUa_Good);

            std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> items;
            std::vector<QxClientRedundantMonitoredItem*> raw;
            for (unsigned int k = 0; k < 100; ++k) {
                items.push_back(new QxClientRedundantMonitoredItem());
                NodeIdStruct node;
                node.setString_API(ns, ("Changing." + std::to_string(k)).c_str());
                ASSERT_EQ(code(items.back()->setNodeId_API(&node)), OpcUa_Good);
                ASSERT_EQ(code(items.back()->setSamplingInterval_API(100)), OpcUa_Good);
                ASSERT_EQ(code(items.back()->setQueueSize_API(1)), OpcUa_Good);
                // All items ask for Reporting. What a server is really told depends on its role
                // and the mode, which the loop over the servers checks.
                ASSERT_EQ(code(items.back()->setMonitoringMode(static_cast<tagEnumMonitoringMode>(2))), OpcUa_Good);
                raw.push_back(items.back().get());
            }
            ASSERT_EQ(code(subscription->addMonitoredItems_API(100, raw.data())), OpcUa_Good);
            tagEnumStatusCode* statuses = nullptr;
            // Connects the items on both servers in one call and gives back one status per item,
            // in an array that is freed here.
            ASSERT_EQ(code(subscription->connectMonitoredItems_API(100, raw.data(), &statuses)), OpcUa_Good);
            ASSERT_NE(statuses, nullptr);
            for (unsigned int k = 0; k < 100; ++k) EXPECT_EQ(code(statuses[k]), OpcUa_Good) << k;
            QxFreeMemory(statuses);

            for (unsigned int i = 0; i < 2; ++i) {
                SCOPED_TRACE("server " + std::to_string(i));
                KwCmnPointer<QxClientSubscription> plain;
                ASSERT_EQ(code(subscription->getNonRedundantSubscription(i, plain)), OpcUa_Good);
                std::vector<unsigned int> ids;
                for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : items) {
                    KwCmnPointer<QxClientMonitoredItem> perServer;
                    ASSERT_EQ(code(item->getItemByServerIndex(i, perServer)), OpcUa_Good);
                    ASSERT_TRUE(perServer->isConnected_API());
                    ids.push_back(perServer->getMonitoredItemId());
                    // Reporting is expected on the primary in both modes and on the other server
                    // in Hot; in Warm the other server has its items Disabled.
                    const unsigned int wanted = i == 0 || mode == 3 ? 2u : 0u;
                    EXPECT_EQ(static_cast<unsigned int>(perServer->getMonitoringModeActual()), wanted);
                    // The handle is the same on both servers, so a value can be matched to its
                    // redundant item whichever server sends it.
                    EXPECT_EQ(perServer->getClientHandle(), item->getClientSideId());
                }
                std::sort(ids.begin(), ids.end());
                // Asks the server itself and compares the sorted ids, so an item that exists just
                // in the client's books would be noticed.
                EXPECT_EQ(ServerHandles(*sessions[i], plain->getId_API()), ids) << "the server holds them all";
            }

            // A triggering link from the first item to the second, on both servers.
            QxClientRedundantMonitoredItem* linked = raw[1];
            ASSERT_EQ(code(items[0]->addItemsToReport_API(1, &linked)), OpcUa_Good);
            for (unsigned int i = 0; i < 2; ++i) {
                KwCmnPointer<QxClientMonitoredItem> trigger, target;
                items[0]->getItemByServerIndex(i, trigger);
                items[1]->getItemByServerIndex(i, target);
                // Checked on the plain items of each server, because the link is needed on
                // whichever of them becomes the primary.
                EXPECT_TRUE(trigger->hasItemToReportAtServer(target.get())) << i;
            }

            EXPECT_TRUE(WaitUntil([&] { return deliveries.items(0) == 100; }, std::chrono::seconds(15)))
                << deliveries.items(0);
            // Two more publishing intervals: still nothing from the secondary, whose subscription does not publish.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Has to come before the first call of items(1), which would add an entry for server 1
            // to the list.
            EXPECT_EQ(deliveries.servers(), std::vector<unsigned int>{0u});
            EXPECT_EQ(deliveries.unknown(), 0u);

            // A switchover to server 1: the values go on under its index.
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(code(redundant->switchover_API(nullptr, 1)), OpcUa_Good);
            // All hundred items have to report from the new primary, not just some, so each of
            // them was switched over.
            EXPECT_TRUE(WaitUntil([&] { return deliveries.items(1) == 100; }, std::chrono::seconds(15)))
                << deliveries.items(1);
            EXPECT_EQ(redundant->getPrimaryIndex_API(), 1u);
            // The second figure can be negative: server 0 may still deliver a last message after
            // server 1 has begun.
            std::printf("%s switchover: first value from server 1 after %lld ms, %lld ms after server 0's last\n",
                        mode == 2 ? "Warm" : "Hot", Ms(deliveries.first(1) - asked),
                        Ms(deliveries.first(1) - deliveries.last(0)));
            for (unsigned int i = 0; i < 2; ++i) {
                KwCmnPointer<QxClientMonitoredItem> perServer;
                ASSERT_EQ(code(items[0]->getItemByServerIndex(i, perServer)), OpcUa_Good);
                // The same rule as before with the roles exchanged: server 1 reports now, and
                // server 0 goes on just in Hot.
                const unsigned int wanted = i == 1 || mode == 3 ? 2u : 0u;
                // Waited for and not read once, because the old primary is changed over after the
                // switch has been reported.
                EXPECT_TRUE(WaitUntil([&] { return static_cast<unsigned int>(perServer->getMonitoringModeActual()) == wanted; },
                                      std::chrono::seconds(5)))
                    << "server " << i;
            }

            ASSERT_EQ(code(redundant->removeSubscription_API(subscription.get())), OpcUa_Good);
            // Removing the redundant subscription has to take the plain ones out of both sessions,
            // or the next mode would begin with leftovers.
            EXPECT_TRUE(sessions[0]->getSubscriptions().empty());
            EXPECT_TRUE(sessions[1]->getSubscriptions().empty());
            for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : items)
                EXPECT_EQ(item->getNonRedundantItemCount(), 0u);
            // The mode changes only while disconnected.
            EXPECT_EQ(code(redundant->disconnect_API()), OpcUa_Good);
        }
        EXPECT_EQ(code(QxApplication::m_instance->removeRedundantSession_API(redundant.get())), OpcUa_Good);
        // Cleared explicitly before the last pointers go, since the sessions vector still holds
        // the two plain sessions.
        redundant->clear();
        redundant = nullptr;
        // Released while the library is alive; the vector would otherwise hold the sessions a
        // little longer than their servers run.
        sessions.clear();
        first.stop();
        second.stop();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace client_session_interop_test
