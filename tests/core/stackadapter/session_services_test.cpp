// CreateSession, ActivateSession and CloseSession over a real stack endpoint
// whose secure listener is a fake: the requests are encoded as a client sends
// them, the channel's policy, mode and id are the test's choice, and the
// signatures are made with the test PKI's key (the leaf is server, client and
// user certificate at once).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/serverendpointcontext.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/sessionactivatedworkitem.h"
#include "core/types/nodeidstruct.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/usertokenpolicystruct.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "utils/log_capture.h"
#include "utils/test_pki.h"
#include "utils/watchdog.h"
#include "utils/test_session_application.h"
#include "tests/utils/stackless_endpoint.h"
#include "test_status.h"

namespace session_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;


// SetUp opens the fixture's endpoint at this address and CreateArgs sends it by default, so an
// ordinary request matches. EndpointUrlMatch spells the same address out in capitals and other
// tests only swap the path for another one; a change here has to be carried into those literals.
const char* const cUrl = "opc.tcp://127.0.0.1:4841/sessions";
const std::string cNone = OpcUa_SecurityPolicy_None;
const std::string cBasic128 = OpcUa_SecurityPolicy_Basic128Rsa15;
const std::string cBasic256Sha256 = OpcUa_SecurityPolicy_Basic256Sha256;

// A null buffer and a length of zero or less both become an empty string, so the tests cannot tell
// a null byte string from an empty one. The length comes from the structure and not from a
// terminator, so zero bytes inside a nonce or signature survive.
std::string Text(const OpcUa_ByteString& b) {
    return b.Data == nullptr || b.Length <= 0 ? std::string()
                                              : std::string(reinterpret_cast<const char*>(b.Data), b.Length);
}
std::string Text(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }
// The copy goes through a NodeIdStruct so that the target holds an identifier of its own and
// outlives the decoded message it was read from. The target is cleared before it is filled, so it
// must be an initialised node id when it comes in.
void CopyNodeId(const OpcUa_NodeId& source, OpcUa_NodeId& target) {
    NodeIdStruct copy;
    EXPECT_EQ(static_cast<unsigned int>(copy.set(source)), OpcUa_Good);
    OpcUa_NodeId_Clear(&target);
    EXPECT_EQ(static_cast<unsigned int>(copy.get(target)), OpcUa_Good);
}
// The way back from Text: the size is passed along, so binary data with zero bytes arrives at full
// length.
ByteStringStruct Of(const std::string& s) {
    return ByteStringStruct(static_cast<unsigned int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
}
// The buffer comes from the stack's allocator because the request record that holds it is later
// deleted by the stack, which frees it the same way. Empty input leaves the target cleared, and
// that is how a test sends no certificate or no nonce.
void SetBytes(OpcUa_ByteString& target, const std::string& bytes) {
    OpcUa_ByteString_Clear(&target);
    if (bytes.empty()) return;
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    memcpy(target.Data, bytes.data(), bytes.size());
    target.Length = static_cast<OpcUa_Int32>(bytes.size());
}
// Writes the lowest byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01. The tests use it for the session number at the head of a token and for the length in front
// of an encrypted password.
std::string LittleEndian(unsigned int value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The using declarations make two members of the base class callable from the fixture, which needs
// them to mark the application as started and to put a private key into its info record.
class ApplicationUnderTest : public QxApplication {
public:
    using QxApplication::getInfo;
    using QxApplication::setStarted;
};

// What CreateSession answered.
struct Created {
    // The starting values describe a call without an answer: no type id and a Bad result, so
    // good() is false unless a CreateSessionResponse was really decoded.
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = OpcUa_Bad;
    // The number of strings in the answer's header. It is read for faults too, where the tests
    // expect 0, so that a refusal carries no text beyond its status.
    unsigned int faultStrings = 0;
    // A deep copy owned by this object, made by CopyNodeId; the constructor and destructor exist
    // for it. The later requests of a test are sent with this token.
    OpcUa_NodeId token;
    NodeIdStruct sessionId;
    // The token's raw identifier bytes, kept beside the node id so that tests can compare parts of
    // them. The other three strings are copied out of the response in the same way.
    std::string tokenBytes, serverNonce, serverCertificate, signature;
    double revised = 0;
    OpcUa_Int32 endpoints = 0;
    Created() { OpcUa_NodeId_Initialize(&token); }
    ~Created() { OpcUa_NodeId_Clear(&token); }
    // A member-wise copy would share the token's buffer and both destructors would release it.
    // Without copy or move, a std::vector of these has to be made at its final size, as the tests
    // with many sessions do.
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;
    // Both parts are needed: a ServiceFault has another type id, and a response of the right type
    // could still carry a bad service result.
    bool good() const { return typeId == OpcUa_CreateSessionResponse_EncodeableType.TypeId && result == OpcUa_Good; }
};

// What ActivateSession answered. It holds plain values and strings, so unlike Created it can be
// copied freely. As there, the defaults stand for no answer at all.
struct Activated {
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = OpcUa_Bad;
    OpcUa_Int32 strings = 0;
    // True when the header's service diagnostics hold anything but their defaults, which would
    // tell a client more than the status does.
    bool serviceDiagnostics = false;
    std::string serverNonce;
    // Starts at -1 so that a response with zero results can be told from one that was not read.
    OpcUa_Int32 results = -1;
    bool good() const { return typeId == OpcUa_ActivateSessionResponse_EncodeableType.TypeId && result == OpcUa_Good; }
};

// By default a client on an unsecured channel: no certificate, no nonce, the endpoint's own URL.
// The application URI is the one the leaf certificate is accepted with on a secured channel. The
// timeout is in milliseconds.
struct CreateArgs {
    std::string certificate;
    std::string nonce;
    std::string url = cUrl;
    std::string applicationUri = "urn:test:leaf";
    double timeout = 60000;
};

class SessionServices : public testing::Test {
protected:
    // The PKI is made once and shared by the tests of the suite; SetUp checks ok() before each of
    // them, since a failure here would otherwise show up only as odd errors later.
    static void SetUpTestSuite() {
        s_pki = new TestPki();
        // Converts the leaf's key to the traditional RSA form in DER, because SetUp stores the raw
        // bytes as a key of type Rsa_Private. The outcome of the command shows later: SetUp reads
        // leaf.rsa.der and asserts that it is not empty.
        s_pki->ok() && system(("cd '" + s_pki->dir() +
                               "' && openssl rsa -in leaf.key -traditional -outform DER -out leaf.rsa.der >/dev/null 2>&1")
                                  .c_str());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    // The order matters: the library's statics come first, then the application and its callbacks,
    // then PKI, certificate and key, and the endpoint is opened last, with its token policies
    // already added. TearDown takes things down from the endpoint back to the statics.
    void SetUp() override {
        ASSERT_TRUE(s_pki->ok());
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The singleton is set to the fixture's own application, so the code reached through the
        // stack sees the limits, certificate and key that the tests set on app.
        QxApplication::m_instance = app.get();
        app->setStarted(true);
        // A started application has its scheduler (sessions watch their timeouts on it); not run here.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        TestSessionApplication::install();
        // Has to follow install(), which directs the answers to a recording sink. Without a sink
        // they go through the real stack to the fake listener, where lastAnswer decodes them.
        FoundationStack::setServerResponseSink(nullptr);
        diagnostics = new QxServerDiagnostics();
        QxServerDiagnostics::setInstance(diagnostics.get());
        stack = FoundationStack::instance();
        ASSERT_EQ(code(stack->initializePKI(s_pki->path("trusted"), s_pki->path("issuers"), "",
                                            OpcUa_P_PKI_Type_OpenSSL, 0, true, "")),
                  OpcUa_Good);
        leaf = Text(bytes("leaf.der"));
        ASSERT_EQ(code(app->setInstanceCertificate(Of(leaf))), OpcUa_Good);
        const std::string key = Text(bytes("leaf.rsa.der"));
        ASSERT_FALSE(key.empty());
        // The key is written straight into the application's info record, in a buffer from the
        // stack's allocator. The server signs with it, and sign() fetches a copy of it to sign as
        // the client, because both sides use the leaf.
        OpcUa_Key& own = app->getInfo().m_privateKey;
        own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.size())));
        memcpy(own.Key.Data, key.data(), key.size());
        own.Key.Length = static_cast<OpcUa_Int32>(key.size());
        // The ids are what anonymous() and user() put into their tokens. The three password
        // policies differ in how the secret travels: pw names no security policy of its own, pw128
        // asks for Basic128Rsa15 encryption, and pwNone allows a plain password even when the
        // channel is secured.
        addPolicy("anon", UserIdentityTokenStruct::Anonymous, nullptr);
        addPolicy("pw", UserIdentityTokenStruct::UserName, nullptr);
        addPolicy("pw128", UserIdentityTokenStruct::UserName, cBasic128.c_str());
        addPolicy("pwNone", UserIdentityTokenStruct::UserName, cNone.c_str());
        open(endpoint, handle, cUrl);
        // The last argument is the user group the session gets on activation. The groups 20 and 30
        // differ from each other and from AnonymousGroup, so a test can tell from the group alone
        // whose activation was committed.
        TestSessionApplication::addUser("operator", "s3cret-Passw0rd", 20);
        TestSessionApplication::addUser("viewer", "v1ewer-Passw0rd", 30);
        secure.fake.channelId = 7;
        // A test starts on channel 7 with no security unless it chooses otherwise; the session
        // counts and channel checks further down rely on that number.
        channel(cNone, 1);
    }
    // The real clock and the stack's limits come back first. The limits sit on an object shared
    // through instance(), so a value left there could reach the next test. Endpoints are closed
    // before the PKI is terminated, and the statics go last.
    void TearDown() override {
        NaltoUtil::Timer::setTickSource(nullptr);
        stack->setActivationDeadline(FoundationStack::cDefaultActivationDeadlineMs);
        stack->setMaxUnactivatedSessionsPerChannel(FoundationStack::cDefaultMaxUnactivatedSessionsPerChannel);
        stack->setMaxUnactivatedSessions(FoundationStack::cDefaultMaxUnactivatedSessions);
        for (auto& opened : others) close(opened.first, opened.second);
        others.clear();
        close(endpoint, handle);
        stack->terminatePKI();
        stack = nullptr;
        TestSessionApplication::uninstall();
        QxServerDiagnostics::setInstance(nullptr);
        diagnostics = nullptr;
        QxApplication::m_instance = nullptr;
        // Released by hand, because members are destroyed only after TearDown has returned, and by
        // then Statics::uninit has run.
        app = nullptr;
        Scheduler::destroy();
        Statics::uninit();
    }

    // Joins a server endpoint to a stack endpoint of its own. The server is configured and opened
    // before the stack endpoint, so it is ready when the first request can arrive. A failed ASSERT
    // leaves only this helper; the calling test goes on, already marked as failed.
    void open(KwCmnPointer<QxServerEndpoint>& server, OpcUa_Endpoint*& stackEndpoint, const char* url) {
        ASSERT_EQ(code(FoundationStack::stackCreateEndpoint(&stackEndpoint)), OpcUa_Good);
        ASSERT_EQ(code(server->setUrl_API(url)), OpcUa_Good);
        // None is the one configuration the endpoint gets. The secured channels in the tests come
        // from the policy and mode set on the fake listener, not from here.
        ASSERT_EQ(code(server->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1), cNone.c_str())),
                  OpcUa_Good);
        server->setEndpointHandle(stackEndpoint);
        // The endpoints here are stackless: the test opens the stack endpoint itself.
        ASSERT_EQ(code(static_cast<StacklessEndpoint*>(server.get())->openWithoutStack()), OpcUa_Good);
        ASSERT_EQ(code(FoundationStack::stackOpenEndpoint(stackEndpoint, url, false, nullptr, nullptr, 0, nullptr)),
                  OpcUa_Good);
    }
    // The reverse of open(): the stack endpoint stops first so that no request meets a closing
    // server, and its handle is deleted once the server has closed. Both arguments are references,
    // so the same variables can take a fresh endpoint afterwards.
    static void close(KwCmnPointer<QxServerEndpoint>& server, OpcUa_Endpoint*& stackEndpoint) {
        FoundationStack::stackCloseEndpoint(stackEndpoint);
        server->close();
        FoundationStack::stackDeleteEndpoint(&stackEndpoint);
        server = nullptr;
    }
    // A null securityPolicy leaves the URI unset, which is not the same as naming the None policy.
    // It works on the fixture's main endpoint and is called before open() throughout.
    void addPolicy(const char* id, int type, const char* securityPolicy) {
        UserTokenPolicyStruct policy;
        policy.setPolicyId(id);
        policy.m_tokenType = type;
        if (securityPolicy != nullptr) policy.setSecurityPolicyUri(securityPolicy);
        ASSERT_EQ(code(endpoint->addUserTokenPolicy_API(&policy)), OpcUa_Good);
    }
    // The channel that carries the next requests: its policy and mode bits (None 1, Sign 2, SignAndEncrypt 4).
    void channel(const std::string& policy, OpcUa_UInt32 modes, OpcUa_UInt32 id = 7) {
        // Only the fake's fields change; no channel is opened or closed. A session keeps the
        // channel id it was created with until an activation moves it, so switching here is how a
        // test lets a request come in from elsewhere.
        secure.fake.policyUri = policy;
        secure.fake.securityModes = modes;
        secure.fake.channelId = id;
    }
    static std::vector<unsigned char> bytes(const std::string& name) { return s_pki->bytes(name); }

    // The last body the listener sent, decoded.
    template <class Read>
    void lastAnswer(Read read) {
        // With no body the helper fails the test and does not call read, so the caller's result
        // keeps its defaults. The decoded message lives only as long as this call, and read must
        // copy whatever it wants to keep.
        ASSERT_FALSE(secure.fake.bodies.empty());
        Message message(secure.fake.bodies.back());
        ASSERT_NE(message.type, nullptr);
        read(message);
    }
    // Takes over the record and deletes it once it is encoded; the caller must not touch it
    // afterwards. The lists of bodies, ends and aborts are emptied first, so what is there on
    // return belongs to this request. The session notes are left alone, because countedSessions()
    // adds up their whole history.
    Bytes send(void* record, OpcUa_EncodeableType* type) {
        Bytes encoded = EndpointTest::EncodeMessage(record, type);
        OpcUa_EncodeableObject_Delete(type, &record);
        secure.fake.bodies.clear();
        secure.fake.ends.clear();
        secure.fake.aborts.clear();
        secure.fake.request(encoded);
        return encoded;
    }
    // Sends the same bytes again, with the signature and password they had the first time, which
    // is what a replay is. The answer is then read with read() or lastResult().
    void resend(const Bytes& encoded) {
        secure.fake.bodies.clear();
        secure.fake.request(encoded);
    }

    // Builds, sends and decodes one CreateSession. The out object is filled through the lambda;
    // after a fault only the type id, the result and the string count are set and the other fields
    // keep their defaults.
    void create(Created& out, const CreateArgs& args = CreateArgs()) {
        void* record = nullptr;
        ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_CreateSessionRequest_EncodeableType, &record), OpcUa_Good);
        OpcUa_CreateSessionRequest* request = static_cast<OpcUa_CreateSessionRequest*>(record);
        // The three services use the handles 77, 78 and 79, so a recorded answer can be matched to
        // the request it belongs to.
        request->RequestHeader.RequestHandle = 77;
        OpcUa_String_AttachCopy(&request->EndpointUrl, args.url.c_str());
        OpcUa_String_AttachCopy(&request->SessionName, "test session");
        OpcUa_String_AttachCopy(&request->ClientDescription.ApplicationUri, args.applicationUri.c_str());
        SetBytes(request->ClientCertificate, args.certificate);
        SetBytes(request->ClientNonce, args.nonce);
        request->RequestedSessionTimeout = args.timeout;
        send(record, &OpcUa_CreateSessionRequest_EncodeableType);
        lastAnswer([&out](Message& message) {
            out.typeId = message.typeId();
            // The cast holds for a response and for a ServiceFault alike, because both begin with
            // the response header. It is therefore done before the type is checked.
            out.result = static_cast<const OpcUa_ResponseHeader*>(message.object)->ServiceResult;
            out.faultStrings = static_cast<unsigned int>(static_cast<const OpcUa_ResponseHeader*>(message.object)->NoOfStringTable);
            // A ServiceFault has nothing behind its header, so the response's own fields may be
            // read only past this line.
            if (out.typeId != OpcUa_CreateSessionResponse_EncodeableType.TypeId) return;
            const OpcUa_CreateSessionResponse* response = message.as<OpcUa_CreateSessionResponse>();
            out.sessionId.set(response->SessionId);
            CopyNodeId(response->AuthenticationToken, out.token);
            out.tokenBytes = Text(response->AuthenticationToken.Identifier.ByteString);
            out.serverNonce = Text(response->ServerNonce);
            out.serverCertificate = Text(response->ServerCertificate);
            out.signature = Text(response->ServerSignature.Signature);
            out.revised = response->RevisedSessionTimeout;
            out.endpoints = response->NoOfServerEndpoints;
        });
    }

    // A signature with the leaf's key over data followed by the nonce, under the policy.
    SignatureDataStruct sign(const std::string& policy, const std::string& data, const std::string& nonce) {
        // In the tests data is the server's certificate and nonce the last server nonce the
        // session gave out, which together are what a client signs in ActivateSession. With an
        // outdated nonce the result is well formed but refused.
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        EXPECT_EQ(code(app->copyPrivateKey(key)), OpcUa_Good);
        OpcUa_SignatureData raw;
        OpcUa_SignatureData_Initialize(&raw);
        EXPECT_EQ(code(FoundationStack::generateSignature(policy, key, Of(data), Of(nonce), raw)), OpcUa_Good);
        SignatureDataStruct out;
        out.set(raw);
        OpcUa_SignatureData_Clear(&raw);
        OpcUa_Key_Clear(&key);
        return out;
    }
    // The policy id has to match the one SetUp adds to the endpoint.
    static UserIdentityTokenStruct anonymous() {
        AnonymousIdentityTokenStruct t;
        t.setPolicyId("anon");
        UserIdentityTokenStruct token;
        token.setAnonymousIdentityToken(t);
        return token;
    }
    // The secret is either the plain password or a cipher text, in which case the algorithm is
    // named too. It is passed with its length, so cipher bytes that happen to be zero do not cut
    // it short.
    static UserIdentityTokenStruct user(const std::string& name, const std::string& secret, const char* policyId = "pw",
                                        const char* algorithm = nullptr) {
        UserNameIdentityTokenStruct t;
        t.setUserName(name.c_str());
        t.setPassword(static_cast<unsigned int>(secret.size()), reinterpret_cast<const unsigned char*>(secret.data()));
        if (algorithm != nullptr) t.setEncryptionAlgorithm(algorithm);
        t.setPolicyId(policyId);
        UserIdentityTokenStruct token;
        token.setUserNameIdentityToken(t);
        return token;
    }

    // Encodes and sends an ActivateSession; the encoded request is returned for replays.
    Bytes activate(Activated& out, const OpcUa_NodeId& token, const UserIdentityTokenStruct& identity,
                   const SignatureDataStruct& signature = SignatureDataStruct(),
                   const std::vector<std::string>& locales = {}, OpcUa_UInt32 timeoutHint = 0) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_ActivateSessionRequest_EncodeableType, &record), OpcUa_Good);
        OpcUa_ActivateSessionRequest* request = static_cast<OpcUa_ActivateSessionRequest*>(record);
        request->RequestHeader.RequestHandle = 78;
        // In milliseconds; 0 means that the client sets no limit, and most of the tests leave it
        // there.
        request->RequestHeader.TimeoutHint = timeoutHint;
        // Copied, because the record is deleted after sending and the caller goes on using its
        // token for further calls.
        CopyNodeId(token, request->RequestHeader.AuthenticationToken);
        signature.get(request->ClientSignature);
        identity.get(request->UserIdentityToken);
        if (!locales.empty()) {
            // The array and its strings belong to the record and are released with it, so they
            // come from the stack's allocator. That memory is raw: each string is initialised
            // before text is attached to it.
            request->LocaleIds = static_cast<OpcUa_String*>(
                OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(locales.size() * sizeof(OpcUa_String))));
            for (size_t i = 0; i < locales.size(); ++i) {
                OpcUa_String_Initialize(&request->LocaleIds[i]);
                OpcUa_String_AttachCopy(&request->LocaleIds[i], locales[i].c_str());
            }
            request->NoOfLocaleIds = static_cast<OpcUa_Int32>(locales.size());
        }
        Bytes encoded = send(record, &OpcUa_ActivateSessionRequest_EncodeableType);
        read(out);
        return encoded;
    }
    // Kept apart from activate() so that the answer to a resent request can be read as well.
    void read(Activated& out) {
        lastAnswer([&out](Message& message) {
            const OpcUa_ResponseHeader* header = static_cast<const OpcUa_ResponseHeader*>(message.object);
            out.typeId = message.typeId();
            out.result = header->ServiceResult;
            out.strings = header->NoOfStringTable;
            // An index of -1 means that no text is referred to, so any other value, or an inner
            // status, counts as diagnostics.
            out.serviceDiagnostics = header->ServiceDiagnostics.InnerStatusCode != OpcUa_Good ||
                                     header->ServiceDiagnostics.SymbolicId != -1 ||
                                     header->ServiceDiagnostics.LocalizedText != -1;
            if (out.typeId != OpcUa_ActivateSessionResponse_EncodeableType.TypeId) return;
            const OpcUa_ActivateSessionResponse* response = message.as<OpcUa_ActivateSessionResponse>();
            out.serverNonce = Text(response->ServerNonce);
            out.results = response->NoOfResults;
        });
    }
    // Sends without reading an answer. Tests use it directly when the answer is held back or goes
    // to the recording sink; closeSession() would fail there because it expects a body at once.
    void sendCloseSession(const OpcUa_NodeId& token, bool deleteSubscriptions) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_CloseSessionRequest_EncodeableType, &record), OpcUa_Good);
        OpcUa_CloseSessionRequest* request = static_cast<OpcUa_CloseSessionRequest*>(record);
        request->RequestHeader.RequestHandle = 79;
        CopyNodeId(token, request->RequestHeader.AuthenticationToken);
        request->DeleteSubscriptions = deleteSubscriptions ? OpcUa_True : OpcUa_False;
        send(record, &OpcUa_CloseSessionRequest_EncodeableType);
    }
    // The last answer's response type and service result.
    std::pair<OpcUa_UInt32, OpcUa_StatusCode> lastResult() {
        // Type 0 with Bad is what remains when no answer came, and it equals none of the pairs the
        // tests expect.
        std::pair<OpcUa_UInt32, OpcUa_StatusCode> answer{0, OpcUa_Bad};
        lastAnswer([&answer](Message& message) {
            answer = {message.typeId(), static_cast<const OpcUa_ResponseHeader*>(message.object)->ServiceResult};
        });
        return answer;
    }
    // CloseSession's answer: the response type and its service result.
    std::pair<OpcUa_UInt32, OpcUa_StatusCode> closeSession(const OpcUa_NodeId& token, bool deleteSubscriptions) {
        sendCloseSession(token, deleteSubscriptions);
        return lastResult();
    }
    // A session made over a Basic256Sha256 channel 7 that signs, with the leaf and a 32-byte nonce.
    void createSecured(Created& out) {
        // The nonce is fixed, and an endpoint refuses a client nonce that one of its sessions
        // already uses. A second call on the same endpoint while the first session is there would
        // therefore be refused, so a test calls it once.
        channel(cBasic256Sha256, 2, 7);
        CreateArgs args;
        args.certificate = leaf;
        args.nonce = std::string(32, '\x41');
        create(out, args);
    }
    // Null once the session has left the endpoint, which is how the tests see that it is gone.
    KwCmnPointer<QxServerSession> sessionOf(const Created& created) { return endpoint->getSession(created.token); }
    // The sessions the listener was told are active, per channel (channels with none left out).
    std::map<OpcUa_UInt32, int> countedSessions() {
        // Each note is a channel id with true for a session gained and false for one lost. Two
        // sessions on channel 7, one of which moves to 8, give 7: +1 +1 -1 and 8: +1, so the
        // result is one on each.
        std::map<OpcUa_UInt32, int> counted;
        for (const auto& note : secure.fake.sessionNotes) counted[note.first] += note.second ? 1 : -1;
        // Erasing yields the next iterator, so the loop has no step of its own. Only zeros are
        // dropped; a negative count, meaning a session taken off twice, stays in the map and makes
        // the comparison fail.
        for (auto it = counted.begin(); it != counted.end();) it = it->second == 0 ? counted.erase(it) : std::next(it);
        return counted;
    }

    // Counts the messages that begin with the prefix; rfind with position 0 looks nowhere else.
    // The number covers everything since the last log.clear(), so a test that counts per case
    // clears the log first.
    static unsigned int Records(LogCapture& log, const std::string& prefix) {
        unsigned int n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Declared first and so destroyed last, after the endpoint and the stack pointers that were
    // used with it.
    EndpointTest::FakeSecureListener secure;
    LogCapture log;
    KwCmnPointer<ApplicationUnderTest> app{new ApplicationUnderTest()};
    KwCmnPointer<QxServerDiagnostics> diagnostics;
    KwCmnPointer<FoundationStack> stack;
    // Exists from the fixture's construction, so SetUp can add policies to it before it is opened.
    KwCmnPointer<QxServerEndpoint> endpoint{new StacklessEndpoint()};
    OpcUa_Endpoint* handle = nullptr;
    // Further endpoints that a test opened, each with its stack handle. TearDown closes them while
    // the PKI is still there.
    std::vector<std::pair<KwCmnPointer<QxServerEndpoint>, OpcUa_Endpoint*>> others;
    std::string leaf;
    static TestPki* s_pki;
};
TestPki* SessionServices::s_pki = nullptr;

// At 32 bytes the shortest nonce a secured CreateSession accepts in these tests; one of 31 bytes
// is refused. It equals the nonce createSecured() sends.
const std::string cNonceA(32, '\x41');

// The time in milliseconds that ChosenTick reports once it is set as tick source. It stands still
// until a test moves it, and it is atomic because the scheduler's thread reads it too.
std::atomic<uint64_t> s_tick{0};
uint64_t ChosenTick() { return s_tick.load(); }

// ---------------------------------------------------------------- CreateSession

TEST_F(SessionServices, CreateSessionWithoutSecurity) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good()) << std::hex << created.result;
    // SessionId and token share the number, and nothing else.
    KwCmnPointer<QxServerSession> session = sessionOf(created);
    ASSERT_FALSE(session.isNull());
    EXPECT_EQ(created.sessionId.getIdentifierType(), NodeIdStruct::IdentifierNumeric);
    EXPECT_EQ(created.token.IdentifierType, OpcUa_IdentifierType_Opaque);
    ASSERT_GE(created.tokenBytes.size(), 32u);
    // The first four bytes of the token are the session number, lowest byte first: number 258
    // would read 02 01 00 00. A client knows the number from its SessionId, so what keeps the
    // token from being guessed lies in the bytes behind it.
    EXPECT_EQ(created.tokenBytes.substr(0, 4), LittleEndian(created.sessionId.getNumeric()));
    EXPECT_EQ(session->getSessionNumber(), created.sessionId.getNumeric());
    // No signature, but our certificate; a fresh server nonce the session keeps.
    EXPECT_TRUE(created.signature.empty());
    EXPECT_EQ(created.serverCertificate, leaf);
    EXPECT_GE(created.serverNonce.size(), 32u);
    EXPECT_EQ(session->getServerNonce(), Of(created.serverNonce));
    EXPECT_GE(created.endpoints, 1);
    EXPECT_FALSE(session->isActivated());
    EXPECT_EQ(session->getSecureChannelId(), 7u);
    // Slot 6 is the notice that carries the outcome of CreateSession, slot 7 the one about a URL
    // that does not match.
    EXPECT_EQ(TestSessionApplication::count(6), 1u);
    EXPECT_EQ(TestSessionApplication::count(7), 0u);
    /* The timeout runs: until the session is activated, due at start + the
     * activation deadline, which comes before the revised timeout. */
    ASSERT_NE(session->getTimeoutAction(), nullptr);
    EXPECT_EQ(created.revised, 60000);
    EXPECT_EQ(session->getTimeoutAction()->getDueTick() - session->getTimeoutAction()->getStartTick(),
              FoundationStack::cDefaultActivationDeadlineMs);
}

TEST_F(SessionServices, RevisedTimeouts) {
    // The timeouts alone: no activation deadline comes before them.
    ASSERT_EQ(code(stack->setActivationDeadline(4000000000u)), OpcUa_Good);
    // The revised timeout is rounded up to whole milliseconds and then lies between 1000 and the
    // maximum: 1000.5 gives 1001, 0 and -5 give 1000, 1200000 is cut to 600000. NaN, which
    // compares false with everything, ends at the lower bound, and infinity at the maximum.
    struct Case {
        double requested;
        unsigned int maximum;
        double revised;
    } const cases[] = {
        {0, 600000, 1000},
        {1000.5, 600000, 1001},
        {1200000, 600000, 600000},
        {-5, 600000, 1000},
        {std::numeric_limits<double>::quiet_NaN(), 600000, 1000},
        {2147418113.0, 2147418112u, 2147418112.0},
        {std::numeric_limits<double>::infinity(), 2147418112u, 2147418112.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(code(app->setMaxSessionTimeout_API(c.maximum)), OpcUa_Good);
        Created created;
        CreateArgs args;
        args.timeout = c.requested;
        create(created, args);
        ASSERT_TRUE(created.good()) << c.requested;
        EXPECT_EQ(created.revised, c.revised) << c.requested;
        KwCmnPointer<QxServerSession> session = sessionOf(created);
        // The interval the timer really runs has to equal what the client was told, or a session
        // would expire earlier or later than announced.
        EXPECT_EQ(session->getTimeoutAction()->getDueTick() - session->getTimeoutAction()->getStartTick(),
                  static_cast<unsigned int>(c.revised))
            << c.requested;
    }
    // The application's revision reaches the answer and the due tick.
    TestSessionApplication::setCreateAnswer(OpcUa_Good, 5000.2);
    Created revised;
    create(revised);
    ASSERT_TRUE(revised.good());
    // The application's 5000.2 replaces the client's 60000 and is rounded up as well. The maximum
    // left by the last case is far above it and plays no part.
    EXPECT_EQ(revised.revised, 5001);
    KwCmnPointer<QxServerSession> session = sessionOf(revised);
    EXPECT_EQ(session->getTimeoutAction()->getDueTick() - session->getTimeoutAction()->getStartTick(), 5001u);
}

TEST_F(SessionServices, SessionsThatAreNotMade) {
    // No create-session slot: Bad, nothing registered.
    s_QxServerCallbacks.m_QxSEndpointOnCreateSession = nullptr;
    Created refused;
    create(refused);
    EXPECT_EQ(refused.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
    EXPECT_EQ(refused.result, OpcUa_Bad);
    EXPECT_EQ(endpoint->getSessionCount(), 0u);
    // Puts the cleared slot back. It also directs the answers to the recording sink again, so the
    // sink is removed and the user added as in SetUp.
    TestSessionApplication::install();
    FoundationStack::setServerResponseSink(nullptr);
    TestSessionApplication::addUser("operator", "s3cret-Passw0rd", 20);

    // No random bytes for the token: no weaker token, no session.
    QxServerEndpoint::setNonceSource([](OpcUa_ByteString&) { return QxStatus(OpcUa_BadInternalError); });
    // Only the failure of this one request is to be counted below.
    log.clear();
    Created tokenless;
    create(tokenless);
    // The source is static and holds for every endpoint, so the default is back before anything
    // else asks for random bytes.
    QxServerEndpoint::setNonceSource(nullptr);
    EXPECT_EQ(tokenless.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
    EXPECT_EQ(tokenless.result, OpcUa_BadInternalError);
    EXPECT_EQ(Records(log, "Failed to get the authentication token: "), 1u);
    EXPECT_EQ(endpoint->getSessionCount(), 0u);
    // The application heard of both failures.
    EXPECT_EQ(TestSessionApplication::count(6), 1u);
}

TEST_F(SessionServices, SessionLimitRefusesBeforeANumberIsDrawn) {
    // Zero is refused and leaves the former value in place, here 100.
    ASSERT_EQ(code(app->setMaxSessions_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(app->getMaxSessions_API(), 100u);
    ASSERT_EQ(code(app->setMaxSessions_API(3)), OpcUa_Good);
    for (int i = 0; i < 3; ++i) {
        Created created;
        create(created);
        EXPECT_TRUE(created.good()) << i;
        // Activated sessions hold their places; unactivated ones would make room.
        Activated activated;
        activate(activated, created.token, anonymous());
        EXPECT_TRUE(activated.good()) << i;
    }
    // Fifty refusals in a row leave the three sessions untouched and add none, so asking again and
    // again neither pushes one out nor takes a place.
    for (int i = 0; i < 50; ++i) {
        Created refused;
        create(refused);
        EXPECT_EQ(refused.result, OpcUa_BadTooManySessions);
    }
    EXPECT_EQ(endpoint->getSessionCount(), 3u);
}

TEST_F(SessionServices, SecuredChannelChecksCertificateAndNonce) {
    channel(cBasic256Sha256, 4);
    // The order of the rows counts. The row with no certificate sends the same nonce that is
    // accepted later, so a refused request does not use a nonce up. The row after the accepted one
    // repeats it and is refused. The other refused rows have nonces of their own or an invalid
    // one, so reuse cannot be their reason. The row in capitals shows that the application URI is
    // compared without regard to case.
    struct Case {
        const char* what;
        std::string certificate;
        std::string nonce;
        std::string applicationUri;
        OpcUa_StatusCode expected;
    } const cases[] = {
        {"no certificate", "", cNonceA, "urn:test:leaf", OpcUa_BadSecurityChecksFailed},
        {"31-byte nonce", leaf, std::string(31, 'B'), "urn:test:leaf", OpcUa_BadNonceInvalid},
        {"no nonce", leaf, "", "urn:test:leaf", OpcUa_BadNonceInvalid},
        {"another application", leaf, std::string(32, 'C'), "urn:test:other", OpcUa_BadCertificateUriInvalid},
        {"untrusted certificate", Text(bytes("expired.der")), std::string(32, 'D'), "urn:test:leaf",
         OpcUa_BadCertificateTimeInvalid},
        {"32-byte nonce, URI in other case", leaf, cNonceA, "URN:TEST:LEAF", OpcUa_Good},
        {"the same nonce again", leaf, cNonceA, "urn:test:leaf", OpcUa_BadNonceInvalid},
    };
    for (const Case& c : cases) {
        Created created;
        CreateArgs args;
        args.certificate = c.certificate;
        args.nonce = c.nonce;
        args.applicationUri = c.applicationUri;
        create(created, args);
        EXPECT_EQ(created.result, c.expected) << c.what;
        if (c.expected != OpcUa_Good) {
            EXPECT_EQ(created.typeId, OpcUa_ServiceFault_EncodeableType.TypeId) << c.what;
            EXPECT_EQ(created.faultStrings, 0u) << c.what;
            continue;
        }
        // Our signature over the client's certificate and nonce.
        SignatureDataStruct signature;
        // Created keeps only the bytes of the signature, so the algorithm's name is added here
        // before the check. The leaf is passed twice below: it is the server's certificate that
        // verifies the signature and the client's certificate that was signed.
        signature.m_signature = Of(created.signature);
        signature.setAlgorithm(FoundationStack::P_RSA_PKCS1_V15_SHA256_Name);
        OpcUa_SignatureData raw;
        OpcUa_SignatureData_Initialize(&raw);
        signature.get(raw);
        EXPECT_EQ(code(FoundationStack::validateSignature(cBasic256Sha256, Of(leaf), Of(leaf), Of(c.nonce), raw)),
                  OpcUa_Good);
        OpcUa_SignatureData_Clear(&raw);
    }
    // Of the seven requests only the accepted one left a session behind.
    EXPECT_EQ(endpoint->getSessionCount(), 1u);

    // The nonce another endpoint's session used is no concern of this one.
    const char* const otherUrl = "opc.tcp://127.0.0.1:4842/other";
    // The handle starts as null and open() fills it through a reference into the vector, so no
    // other element may be added while that reference is in use.
    others.emplace_back(new StacklessEndpoint(), nullptr);
    open(others.back().first, others.back().second, otherUrl);
    Created elsewhere;
    CreateArgs args;
    args.certificate = leaf;
    args.nonce = cNonceA;
    args.url = otherUrl;
    create(elsewhere, args);
    EXPECT_TRUE(elsewhere.good()) << std::hex << elsewhere.result;
    EXPECT_EQ(others.back().first->getSessionCount(), 1u);
}

TEST_F(SessionServices, EndpointUrlMatch) {
    // The scheme, host and path are compared without regard to case. A URL that does not match is
    // no reason to refuse: the session is made in all three cases and the application is only told
    // of the difference.
    struct Case {
        std::string url;
        bool mismatch;
    } const cases[] = {
        {cUrl, false},
        {"OPC.TCP://127.0.0.1:4841/SESSIONS", false},
        {"opc.tcp://127.0.0.1:4841/elsewhere", true},
    };
    for (const Case& c : cases) {
        // Empties the notices, so the mismatches counted below belong to this case.
        TestSessionApplication::reset();
        Created created;
        CreateArgs args;
        args.url = c.url;
        create(created, args);
        EXPECT_TRUE(created.good()) << c.url;
        const std::vector<TestSessionApplication::Notice> notices = TestSessionApplication::notices();
        unsigned int mismatches = 0;
        for (const auto& notice : notices)
            if (notice.slot == 7) {
                ++mismatches;
                // The notice carries the URL as the client wrote it and the very session that the
                // client's token leads to.
                EXPECT_EQ(notice.url, c.url);
                EXPECT_EQ(notice.session, sessionOf(created).get());
            }
        EXPECT_EQ(mismatches, c.mismatch ? 1u : 0u) << c.url;
    }
}

namespace {

/* The application's session creation slot and URL mismatch notice, watched:
 * whether they ran under the endpoint's lock, and whether another client got
 * the endpoint meanwhile. What happens meanwhile runs once, in the first call. */
struct WatchedCreation {
    QxServerSlotFunction original = nullptr;
    // The flags start at the value the test would reject, so a callback that was not called at all
    // fails the test just as one called under the lock does.
    bool endpointLockHeld = true;
    bool mismatchUnderEndpointLock = true;
    bool mismatchSeen = false;
    std::atomic<bool> otherClientServed{false};
    bool servedDuringTheSlot = false;
    std::thread otherClient;
    // Runs on the thread that serves the request, after the other client was served and before the
    // application accepts the session. Empty when a test has nothing to change at that point.
    std::function<void(QxServerEndpoint*)> meanwhile;
    // Set while the slot runs, so that a session creation set off from within it goes straight to
    // the application's own function.
    bool inside = false;
};
// A slot is a plain function pointer with no context argument, so the two callbacks find their
// record here. Only one CreationWatch can be active at a time.
WatchedCreation* g_creation = nullptr;

// Takes the place of the application's creation slot: it notes whether this thread holds the
// endpoint's lock, lets a second thread try for that lock and waits for it, runs the test's
// change, and then lets the original function decide.
unsigned int CreateSlowly(void* endpoint, void* session) {
    QxServerEndpoint* server = static_cast<QxServerEndpoint*>(endpoint);
    // The slot table stores a generic function type. The pointer has to be cast back to its real
    // signature before it is called.
    const auto original = reinterpret_cast<QxServerEndpoint::OnCreateSessionFunction>(g_creation->original);
    if (g_creation->inside) return original(endpoint, session);
    g_creation->inside = true;
    g_creation->endpointLockHeld = server->getEndpointLock().isOwnedByCurrentThread();
    // The application looks the client up somewhere slow; another client's request needs the endpoint meanwhile.
    g_creation->otherClient = std::thread([server] {
        NaltoUtil::SyncLock guard(server->getEndpointLock());
        g_creation->otherClientServed = true;
    });
    // The wait has an end: if the adapter held the lock, the other thread could not get it before
    // this slot returns, and waiting without limit would hang the test. After ten seconds the flag
    // is false and an expectation fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_creation->otherClientServed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Noted now, because otherClientServed turns true in any case once a lock held by the adapter
    // is released after the slot.
    g_creation->servedDuringTheSlot = g_creation->otherClientServed.load();
    if (g_creation->meanwhile) g_creation->meanwhile(server);
    const unsigned int answer = original(endpoint, session);
    g_creation->inside = false;
    return answer;
}

// Only records that it was called and under which lock. It does not pass the notice on, so
// TestSessionApplication does not see it while the watch is active.
void MismatchWatched(void* endpoint, unsigned int, const char*, const char*, const ByteStringStruct*, const char*,
                     void*, const char*) {
    g_creation->mismatchSeen = true;
    g_creation->mismatchUnderEndpointLock =
        static_cast<QxServerEndpoint*>(endpoint)->getEndpointLock().isOwnedByCurrentThread();
}

// Installs the watcher for one CreateSession and takes it away again.
class CreationWatch {
public:
    // The present slots are saved and g_creation is set before the new functions go in, since
    // those use it at once. The watched record must outlive this object.
    explicit CreationWatch(WatchedCreation& watched) {
        watched.original = s_QxServerCallbacks.m_QxSEndpointOnCreateSession;
        m_mismatch = s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch;
        g_creation = &watched;
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = reinterpret_cast<QxServerSlotFunction>(&CreateSlowly);
        s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch = reinterpret_cast<QxServerSlotFunction>(&MismatchWatched);
    }
    // The slots go back first. The thread is then joined, because it writes to the watched record
    // through g_creation, and only after that may the pointer be cleared.
    ~CreationWatch() {
        s_QxServerCallbacks.m_QxSEndpointOnCreateSession = g_creation->original;
        s_QxServerCallbacks.m_QxSEndpointOnUrlMismatch = m_mismatch;
        if (g_creation->otherClient.joinable()) g_creation->otherClient.join();
        g_creation = nullptr;
    }

private:
    QxServerSlotFunction m_mismatch = nullptr;
};

}  // namespace

// A secured CreateSession checks the certificate, signs and asks the
// application with no lock of the adapter held: a slow application must not
// stall the endpoint's other clients.
TEST_F(SessionServices, TheApplicationCreatesSessionsWithoutTheAdaptersLocks) {
    ASSERT_NE(s_QxServerCallbacks.m_QxSEndpointOnCreateSession, nullptr);
    channel(cBasic256Sha256, 2, 7);
    CreateArgs args;
    args.certificate = leaf;
    args.nonce = cNonceA;
    // A path that does not match, so the same request runs both the creation slot and the mismatch
    // notice.
    args.url = "opc.tcp://127.0.0.1:4841/elsewhere";
    WatchedCreation watched;
    Created created;
    {
        // The inner block ends the watch, and with it the other thread, before any result is
        // looked at.
        CreationWatch watch(watched);
        create(created, args);
    }
    EXPECT_TRUE(created.good()) << std::hex << created.result;
    EXPECT_FALSE(created.signature.empty());
    EXPECT_FALSE(watched.endpointLockHeld);
    EXPECT_TRUE(watched.servedDuringTheSlot) << "another client waited for the application's session check";
    EXPECT_TRUE(watched.mismatchSeen);
    EXPECT_FALSE(watched.mismatchUnderEndpointLock);
    EXPECT_EQ(endpoint->getSessionCount(), 1u);
    EXPECT_FALSE(sessionOf(created).isNull());
}

/* While the application decides on a session, the endpoint is free: what
 * changed meanwhile is checked again as the session goes in, and a session
 * the application had accepted is deleted again, which it hears of. */
TEST_F(SessionServices, WhatChangedWhileTheApplicationDecidedIsCheckedAgain) {
    ASSERT_EQ(code(app->setMaxSessions_API(1)), OpcUa_Good);
    // Makes a callback that puts a bare session with the given client nonce into the endpoint, as
    // a quicker client would have done. The number is drawn from the endpoint, so it does not
    // collide with that of the session being decided on.
    auto interloper = [](const std::string& nonce) {
        return [nonce](QxServerEndpoint* server) {
            KwCmnPointer<QxServerSession> other(new QxServerSession());
            other->init();
            other->setSessionNumber(server->getNextFreeSessionId());
            other->setClientNonce(Of(nonce));
            EXPECT_EQ(code(server->addSession(other.get())), OpcUa_Good);
        };
    };
    // Where sessionsAfter is 1, the one that stays is the interloper's. The last row allows five
    // sessions, so the limit cannot refuse before the nonce is compared, and it runs on a secured
    // channel with the nonce the interloper took.
    struct Case {
        const char* what;
        bool secured;
        unsigned int maxSessions;
        std::function<void(QxServerEndpoint*)> meanwhile;
        OpcUa_StatusCode expected;
        size_t sessionsAfter;
        const char* logged;
    } const cases[] = {
        {"the endpoint closed", false, 1,
         [](QxServerEndpoint* server) { static_cast<StacklessEndpoint*>(server)->setOpenState(false); },
         OpcUa_BadInvalidState, 0, "The endpoint closed while the application accepted the session "},
        {"another session took the last place", false, 1, interloper(std::string(32, 'E')), OpcUa_BadTooManySessions,
         1, "Too many sessions at the endpoint: 1 of 1 when the session "},
        {"another session took the client nonce", true, 5, interloper(cNonceA), OpcUa_BadNonceInvalid, 1,
         "Client nonce used by another session: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh endpoint for each case.
        close(endpoint, handle);
        endpoint = new StacklessEndpoint();
        addPolicy("anon", UserIdentityTokenStruct::Anonymous, nullptr);
        open(endpoint, handle, cUrl);
        // Starts the counts of deletions and notices afresh, so exactly one deletion can be
        // expected in each case.
        TestSessionApplication::reset();
        ASSERT_EQ(code(app->setMaxSessions_API(c.maxSessions)), OpcUa_Good);
        CreateArgs args;
        if (c.secured) {
            channel(cBasic256Sha256, 2, 7);
            args.certificate = leaf;
            args.nonce = cNonceA;
        } else {
            channel(cNone, 1, 7);
        }
        WatchedCreation watched;
        watched.meanwhile = c.meanwhile;
        Created created;
        log.clear();
        {
            CreationWatch watch(watched);
            create(created, args);
        }
        // The first case marked the endpoint as closed from inside the slot; for the others this
        // changes nothing. It has to be open again before the next round or TearDown closes it
        // properly.
        static_cast<StacklessEndpoint*>(endpoint.get())->setOpenState(true);
        EXPECT_EQ(created.typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(created.result, c.expected);
        EXPECT_EQ(endpoint->getSessionCount(), c.sessionsAfter);
        EXPECT_EQ(Records(log, c.logged), 1u);
        // The application accepted the session and then heard of its deletion and of the failure.
        EXPECT_EQ(TestSessionApplication::deletions(), 1u);
        const std::vector<TestSessionApplication::Notice> notices = TestSessionApplication::notices();
        ASSERT_FALSE(notices.empty());
        // The failure notice comes last, after the application was told of the deletion, and
        // carries the same status as the client's answer.
        EXPECT_EQ(notices.back().slot, 6u);
        EXPECT_EQ(notices.back().status, c.expected);
    }
}

// ---------------------------------------------------------------- ActivateSession

TEST_F(SessionServices, ActivateWithUsers) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    KwCmnPointer<QxServerSession> session = sessionOf(created);

    Activated first;
    activate(first, created.token, anonymous(), SignatureDataStruct(), {"de-DE"});
    ASSERT_TRUE(first.good()) << std::hex << first.result;
    EXPECT_TRUE(session->isActivated());
    EXPECT_EQ(session->getUserGroupIndex_API(), TestSessionApplication::AnonymousGroup);
    // A successful activation hands out a new server nonce and the session keeps that one, so a
    // signature or secret made with the former nonce is of no further use.
    EXPECT_NE(first.serverNonce, created.serverNonce);
    EXPECT_EQ(session->getServerNonce(), Of(first.serverNonce));
    EXPECT_EQ(first.results, 0);
    EXPECT_EQ(TestSessionApplication::count(8), 1u);

    // Unknown user and wrong password read alike; the session stays as it was.
    Activated unknown, wrong;
    // Both refused calls also ask for another locale. If anything were committed before the user
    // check had ended, the locale expected below would have changed.
    activate(unknown, created.token, user("nobody", "s3cret-Passw0rd"), SignatureDataStruct(), {"fr-FR"});
    activate(wrong, created.token, user("operator", "guess"), SignatureDataStruct(), {"fr-FR"});
    for (const Activated* refused : {&unknown, &wrong}) {
        EXPECT_EQ(refused->typeId, OpcUa_ServiceFault_EncodeableType.TypeId);
        EXPECT_EQ(refused->result, OpcUa_BadUserAccessDenied);
        EXPECT_EQ(refused->strings, 0);
        EXPECT_FALSE(refused->serviceDiagnostics);
    }
    EXPECT_EQ(session->getUserIdentityToken().getType(), UserIdentityTokenStruct::Anonymous);
    EXPECT_EQ(session->getPreferredLocales(), std::vector<std::string>{"de-DE"});
    EXPECT_EQ(session->getUserGroupIndex_API(), TestSessionApplication::AnonymousGroup);
    EXPECT_EQ(session->getServerNonce(), Of(first.serverNonce));

    Activated known;
    // An active session may change its user on its own channel. The group and the client id follow
    // the new user.
    activate(known, created.token, user("operator", "s3cret-Passw0rd"));
    ASSERT_TRUE(known.good());
    EXPECT_EQ(session->getUserGroupIndex_API(), 20u);
    EXPECT_EQ(session->getUserClientId_API(), "operator");
}

namespace {

// What the application's authentication saw of the adapter's locks, and whether another client got through meanwhile.
struct WatchedAuthentication {
    // The function the test took out of the slot. AuthenticateSlowly calls it at the end, so the
    // activation itself goes on as usual.
    QxSEndpointAuthenticateFunction original = nullptr;
    // These two start as true, the value the test rejects, so an authentication that did not take
    // place fails it.
    bool endpointLockHeld = true;
    bool sessionLockHeld = true;
    std::atomic<bool> otherClientServed{false};
    bool servedDuringTheCheck = false;
    std::thread otherClient;
};
WatchedAuthentication* g_watched = nullptr;

// Works like CreateSlowly for the user check, and looks at the session's lock as well: a check
// that held it would block that session's other requests for as long as the lookup takes.
unsigned int AuthenticateSlowly(void* endpoint, UserIdentityTokenStruct* token, SignatureDataStruct* signature,
                                void* session, ApplicationDescriptionStruct* client, unsigned int* group) {
    QxServerEndpoint* server = static_cast<QxServerEndpoint*>(endpoint);
    g_watched->endpointLockHeld = server->getEndpointLock().isOwnedByCurrentThread();
    g_watched->sessionLockHeld = static_cast<QxServerSession*>(session)->getSessionLock().isOwnedByCurrentThread();
    // A directory lookup takes its time; another client's request needs the endpoint meanwhile.
    g_watched->otherClient = std::thread([server] {
        NaltoUtil::SyncLock guard(server->getEndpointLock());
        g_watched->otherClientServed = true;
    });
    // Bounded for the same reason as in CreateSlowly, and the outcome is stored before the
    // original function is called.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_watched->otherClientServed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_watched->servedDuringTheCheck = g_watched->otherClientServed.load();
    return g_watched->original(endpoint, token, signature, session, client, group);
}

}  // namespace

// The application checks the user with no lock of the adapter held: a slow
// check must not stall the endpoint's other clients.
TEST_F(SessionServices, TheApplicationAuthenticatesWithoutTheAdaptersLocks) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    KwCmnPointer<QxServerSession> session = sessionOf(created);
    WatchedAuthentication watched;
    watched.original = s_QxServerCallbacks.m_QxSEndpointAuthenticate;
    ASSERT_NE(watched.original, nullptr);
    g_watched = &watched;
    s_QxServerCallbacks.m_QxSEndpointAuthenticate = &AuthenticateSlowly;
    Activated activated;
    activate(activated, created.token, user("operator", "s3cret-Passw0rd"));
    // The slot is restored, the thread joined and the pointer cleared before the expectations, so
    // the watched record is no longer used by anyone when it goes out of scope.
    s_QxServerCallbacks.m_QxSEndpointAuthenticate = watched.original;
    if (watched.otherClient.joinable()) watched.otherClient.join();
    g_watched = nullptr;
    EXPECT_TRUE(activated.good()) << std::hex << activated.result;
    EXPECT_FALSE(watched.endpointLockHeld);
    EXPECT_FALSE(watched.sessionLockHeld);
    EXPECT_TRUE(watched.servedDuringTheCheck) << "another client waited for the user check";
    EXPECT_EQ(session->getUserGroupIndex_API(), 20u);
    EXPECT_TRUE(session->isActivated());
}

TEST_F(SessionServices, AnotherUserGroupQueuesOneReEvaluation) {
    // The count below depends on this: a work item offered to a processor that does not run is
    // refused with one log record, so the records show how many items the adapter tried to queue.
    ASSERT_FALSE(ServerWorkItemProcessor::instance()->isRunning());
    Created created;
    create(created);
    // A step queues an item only if the group differs from the one before it. The sequence runs
    // through 0, 7, 7, 20, 20, 30, so the second and the fourth step must queue nothing.
    struct Step {
        UserIdentityTokenStruct identity;
        unsigned int queued;  // refusals logged, one per work item (the worker does not run here)
    } const steps[] = {
        {anonymous(), 1},                                   // 0 -> 7
        {anonymous(), 0},                                   // 7 -> 7
        {user("operator", "s3cret-Passw0rd"), 1},           // 7 -> 20
        {user("operator", "s3cret-Passw0rd"), 0},           // 20 -> 20
        {user("viewer", "v1ewer-Passw0rd"), 1},             // 20 -> 30
    };
    for (const Step& step : steps) {
        log.clear();
        Activated activated;
        activate(activated, created.token, step.identity);
        EXPECT_TRUE(activated.good());
        EXPECT_EQ(Records(log, "Failed to add SessionActivatedWorkItem work item to worker thread: "), step.queued);
    }
}

/* The clock of the TimeoutHint tests stands at s_tick, and 1000 ms later once
 * the watched session carries the user group an activation commits (the
 * group is set in the commit, under the session lock, before the answer). */
std::atomic<QxServerSession*> g_timedSession{nullptr};
// The group that the running case expects after its commit. It must differ from the group the
// session has before, or the clock would jump ahead too early.
std::atomic<unsigned int> g_committedGroup{0};
// Reads the session's group each time the adapter asks for the time. Before the commit the answer
// is s_tick, afterwards s_tick + 1000, which is past a hint of 100 ms. The moment of the commit is
// found this way without a hook in the adapter.
uint64_t TickLateAfterTheCommit() {
    QxServerSession* session = g_timedSession.load();
    const bool committed = session != nullptr && session->getUserGroupIndex_API() == g_committedGroup.load();
    return s_tick.load() + (committed ? 1000 : 0);
}
// The application's user check that takes 1000 ms of the chosen clock.
QxSEndpointAuthenticateFunction g_timedAuthenticate = nullptr;
// Moves s_tick by 1000 and then calls the real check. With a hint of 100 ms the request is overdue
// when the check returns, although hardly any real time has passed. It is meant for ChosenTick as
// tick source.
unsigned int AuthenticateFor1000Ms(void* endpoint, UserIdentityTokenStruct* token, SignatureDataStruct* signature,
                                   void* session, ApplicationDescriptionStruct* client, unsigned int* group) {
    s_tick += 1000;
    return g_timedAuthenticate(endpoint, token, signature, session, client, group);
}

/* An ActivateSession's TimeoutHint is judged before it commits: one whose
 * hint passed while it was checked is refused with BadTimeout and leaves the
 * session as it found it (not activated, or activated with its user, group
 * and locales), and one that committed answers Good even when its hint has
 * passed by the time the answer is made. */
TEST_F(SessionServices, ActivateSessionJudgesItsTimeoutHintBeforeItCommits) {
    const struct {
        const char* what;
        bool reactivation;     // the session is active for "operator" (20), the call activates "viewer" (30)
        bool lateInTheCheck;   // the clock passes the hint during the user check, else after the commit
        OpcUa_StatusCode expected;
    } cases[] = {
        {"first activation, late in the check", false, true, OpcUa_BadTimeout},
        {"first activation, late after the commit", false, false, OpcUa_Good},
        {"another user, late in the check", true, true, OpcUa_BadTimeout},
        {"another user, late after the commit", true, false, OpcUa_Good},
    };
    g_timedAuthenticate = s_QxServerCallbacks.m_QxSEndpointAuthenticate;
    ASSERT_NE(g_timedAuthenticate, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Created created;
        create(created);
        ASSERT_TRUE(created.good());
        KwCmnPointer<QxServerSession> session = sessionOf(created);
        ASSERT_FALSE(session.isNull());
        Activated first;
        if (c.reactivation) {
            activate(first, created.token, user("operator", "s3cret-Passw0rd"), SignatureDataStruct(), {"en"});
            ASSERT_TRUE(first.good());
        }
        // The state before the call is noted here, because a refused activation has to leave
        // exactly this behind.
        const bool wasActivated = session->isActivated();
        const unsigned int groupBefore = session->getUserGroupIndex_API();
        const std::vector<std::string> localesBefore = session->getPreferredLocales();
        // 30 follows a session of group 20, and 20 follows one that has no user yet, so the wanted
        // group is new in both cases, as TickLateAfterTheCommit needs.
        const unsigned int wanted = c.reactivation ? 30u : 20u;
        const UserIdentityTokenStruct identity =
            c.reactivation ? user("viewer", "v1ewer-Passw0rd") : user("operator", "s3cret-Passw0rd");

        // The chosen clock goes on from the real one: the session's own times were read there.
        s_tick = NaltoUtil::Timer::currentTickCount64();
        g_timedSession = session.get();
        g_committedGroup = wanted;
        // Only a case that is late in the check slows the check down. In the others s_tick stands
        // still and the clock moves by way of the commit.
        if (c.lateInTheCheck) s_QxServerCallbacks.m_QxSEndpointAuthenticate = &AuthenticateFor1000Ms;
        NaltoUtil::Timer::setTickSource(c.lateInTheCheck ? &ChosenTick : &TickLateAfterTheCommit);
        log.clear();
        Activated activated;
        activate(activated, created.token, identity, SignatureDataStruct(), {"de"}, 100);
        // The real clock and the real check are back before the second try below, which would
        // otherwise be delayed like the first.
        NaltoUtil::Timer::setTickSource(nullptr);
        s_QxServerCallbacks.m_QxSEndpointAuthenticate = g_timedAuthenticate;
        g_timedSession = nullptr;

        EXPECT_EQ(activated.result, c.expected) << std::hex << activated.result;
        const bool refused = c.expected != OpcUa_Good;
        EXPECT_EQ(Records(log, "ActivateSession past its TimeoutHint of 100 ms"), refused ? 1u : 0u);
        if (refused) {
            EXPECT_EQ(session->isActivated(), wasActivated);
            EXPECT_EQ(session->getUserGroupIndex_API(), groupBefore);
            EXPECT_EQ(session->getPreferredLocales(), localesBefore);
            // The session is still there to be activated by the client's next try.
            Activated again;
            // Sent without a hint. That it succeeds shows that the refusal neither closed the
            // session nor left it half activated.
            activate(again, created.token, identity);
            EXPECT_TRUE(again.good()) << std::hex << again.result;
        } else {
            EXPECT_EQ(activated.typeId, OpcUa_ActivateSessionResponse_EncodeableType.TypeId);
            EXPECT_FALSE(activated.serverNonce.empty());
            EXPECT_EQ(session->getPreferredLocales(), std::vector<std::string>{"de"});
        }
        EXPECT_TRUE(session->isActivated());
        EXPECT_EQ(session->getUserGroupIndex_API(), wanted);
        // Closes the session of this case, so the next one starts without it.
        EXPECT_EQ(closeSession(created.token, true).second, OpcUa_Good);
    }
}

TEST_F(SessionServices, SecuredActivationMovesOnlyWithItsSignatureAndUser) {
    Created created;
    createSecured(created);
    ASSERT_TRUE(created.good()) << std::hex << created.result;
    KwCmnPointer<QxServerSession> session = sessionOf(created);

    // Another policy, whatever the signature.
    channel(cNone, 1, 7);
    log.clear();
    Activated otherPolicy;
    // The signature is valid for this session and its current nonce, so the refusal can only come
    // from the policy of the channel.
    activate(otherPolicy, created.token, anonymous(), sign(cBasic256Sha256, leaf, created.serverNonce));
    EXPECT_EQ(otherPolicy.result, OpcUa_Bad);
    EXPECT_EQ(Records(log, "different sessionSecurityPolicy"), 1u);
    // The same policy with a mode that encrypts no more than it did: refused alike.
    channel(cBasic256Sha256, 4, 7);
    Activated otherMode;
    // Signed over the same nonce again, as are the next two attempts. A refused activation does
    // not replace the server nonce, so the one from CreateSession still holds when the rightful
    // activation comes.
    activate(otherMode, created.token, anonymous(), sign(cBasic256Sha256, leaf, created.serverNonce));
    EXPECT_EQ(otherMode.result, OpcUa_Bad);

    // A first activation over another channel is refused, even well signed.
    channel(cBasic256Sha256, 2, 8);
    Activated elsewhere;
    // The session was created on channel 7 and has not been activated. Until then it is bound to
    // that channel, whatever the signature says.
    activate(elsewhere, created.token, anonymous(), sign(cBasic256Sha256, leaf, created.serverNonce));
    EXPECT_EQ(elsewhere.result, OpcUa_BadSecureChannelIdInvalid);

    // Over its own channel: activated; the captured request replayed there and elsewhere is refused.
    channel(cBasic256Sha256, 2, 7);
    Activated first;
    // pwNone lets the password travel unencrypted inside the request. The activation replaces the
    // nonce, so the captured signature covers one that is no longer current and fails on channel 7
    // as well as on channel 9.
    const Bytes captured = activate(first, created.token, user("operator", "s3cret-Passw0rd", "pwNone"),
                                    sign(cBasic256Sha256, leaf, created.serverNonce));
    ASSERT_TRUE(first.good()) << std::hex << first.result;
    for (OpcUa_UInt32 id : {7u, 9u}) {
        channel(cBasic256Sha256, 2, id);
        resend(captured);
        Activated replayed;
        read(replayed);
        // Which bad status comes back may differ between the two channels; what counts is that the
        // request is refused and the session stays on channel 7.
        EXPECT_TRUE(QxStatusIsBad(static_cast<tagEnumStatusCode>(replayed.result))) << id;
        EXPECT_EQ(session->getSecureChannelId(), 7u);
    }
    // Another user may not take the session over to a new channel.
    channel(cBasic256Sha256, 2, 9);
    Activated takeover;
    // The signature covers the current nonce and the viewer's password is right, yet the session
    // belongs to the operator. Moving to another channel needs the same user on top of the
    // client's signature.
    activate(takeover, created.token, user("viewer", "v1ewer-Passw0rd", "pwNone"), sign(cBasic256Sha256, leaf, first.serverNonce));
    EXPECT_EQ(takeover.result, OpcUa_BadIdentityTokenRejected);
    EXPECT_EQ(session->getSecureChannelId(), 7u);
    EXPECT_EQ(session->getUserClientId_API(), "operator");

    // Its own user with the current nonce moves it; the old channel is refused from then on.
    Activated moved;
    // Uses the nonce of the first activation once more, since the refused takeover did not replace
    // it.
    activate(moved, created.token, user("operator", "s3cret-Passw0rd", "pwNone"), sign(cBasic256Sha256, leaf, first.serverNonce));
    ASSERT_TRUE(moved.good()) << std::hex << moved.result;
    EXPECT_EQ(session->getSecureChannelId(), 9u);
    channel(cBasic256Sha256, 2, 7);
    // The old channel gets a fault and the session lives on, as the next line checks: whoever
    // still holds channel 7 can no longer close it.
    EXPECT_EQ(closeSession(created.token, false), std::make_pair(OpcUa_ServiceFault_EncodeableType.TypeId,
                                                                 static_cast<OpcUa_StatusCode>(OpcUa_BadSecureChannelIdInvalid)));
    EXPECT_FALSE(endpoint->getSession(created.token).isNull());
}

/* The listener counts a session on the channel it is active on, and no
 * longer once it moved to another channel, was closed or deleted (as a
 * timeout deletes it): a channel whose sessions are gone is a channel
 * without a session again, under the silence timeout and the bounds. */
TEST_F(SessionServices, TheListenerCountsASessionOnTheChannelItIsActiveOnOnly) {
    using Counted = std::map<OpcUa_UInt32, int>;
    Created a, b;
    create(a);
    create(b);
    ASSERT_TRUE(a.good() && b.good());
    EXPECT_EQ(countedSessions(), Counted{}) << "not activated yet";
    // Activated twice on the same channel, which must count once.
    for (int i = 0; i < 2; ++i) {
        Activated activated;
        activate(activated, a.token, anonymous());
        ASSERT_TRUE(activated.good()) << std::hex << activated.result;
    }
    Activated second;
    activate(second, b.token, anonymous());
    ASSERT_TRUE(second.good());
    EXPECT_EQ(countedSessions(), (Counted{{7u, 2}})) << "an activation again on the same channel counts once";

    channel(cNone, 1, 8);
    Activated moved;
    activate(moved, a.token, anonymous());
    ASSERT_TRUE(moved.good()) << std::hex << moved.result;
    EXPECT_EQ(countedSessions(), (Counted{{7u, 1}, {8u, 1}}));
    // A refused activation elsewhere moves nothing.
    channel(cNone, 1, 9);
    Activated refused;
    // The wrong password stops the move before it is committed, so channel 9 gets no session and
    // channel 8 keeps its own.
    activate(refused, a.token, user("operator", "guess"));
    EXPECT_EQ(refused.result, OpcUa_BadUserAccessDenied);
    EXPECT_EQ(countedSessions(), (Counted{{7u, 1}, {8u, 1}}));

    // Back to the channel the session moved to; from any other one CloseSession would be refused.
    channel(cNone, 1, 8);
    EXPECT_EQ(closeSession(a.token, false).second, OpcUa_Good);
    EXPECT_EQ(countedSessions(), (Counted{{7u, 1}}));
    // Deleted as its timeout deletes it.
    KwCmnPointer<QxServerDeleteSessionTransaction> deletion(
        new QxServerDeleteSessionTransaction(sessionOf(b).get(), true, nullptr));
    // Started directly, without waiting for a timer or a CloseSession, so the count has to be
    // corrected by the deletion itself.
    EXPECT_EQ(code(deletion->start()), OpcUa_Good);
    EXPECT_TRUE(endpoint->getSession(b.token).isNull());
    EXPECT_EQ(countedSessions(), Counted{});
}

// Basic128Rsa15 secrets: every hostile cipher text ends in one status and one Error text.
TEST_F(SessionServices, NoPaddingOracleInUserSecrets) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    // The secret of a user token contains the server's last nonce. The refused activations below
    // do not replace it, so this value is still right for the accepted one at the end.
    const std::string nonce = created.serverNonce;
    OpcUa_CryptoProvider* provider = nullptr;
    ASSERT_EQ(code(stack->getCryptoProvider(provider, cBasic128)), OpcUa_Good);
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    ASSERT_EQ(code(FoundationStack::getPublicKey(provider, Of(leaf), publicKey)), OpcUa_Good);
    // Encrypts in two steps: the call without an output buffer yields the size, the second one
    // writes the cipher text, which is then cut to the length reported.
    auto encrypt = [&](const std::string& plain) {
        OpcUa_UInt32 length = 0;
        EXPECT_EQ(OpcUa_Crypto_AsymmetricEncrypt(provider, (OpcUa_Byte*)plain.data(), (OpcUa_UInt32)plain.size(),
                                                 &publicKey, nullptr, &length),
                  OpcUa_Good)
            << plain.size();
        std::string cipher(length, '\0');
        EXPECT_EQ(OpcUa_Crypto_AsymmetricEncrypt(provider, (OpcUa_Byte*)plain.data(), (OpcUa_UInt32)plain.size(),
                                                 &publicKey, (OpcUa_Byte*)&cipher[0], &length),
                  OpcUa_Good);
        cipher.resize(length);
        return cipher;
    };
    const std::string password = "s3cret-Passw0rd";
    // The plain text is a 4-byte length, the password and the nonce, and the length covers the
    // last two. With 15 characters of password and a nonce of 32 bytes it is 47, written 2F 00 00
    // 00.
    const std::string right = LittleEndian(static_cast<unsigned int>(password.size() + nonce.size()));
    // Each row fails at another stage: the padding itself, the length (5 is declared), the
    // comparison of the nonce, and two bytes left over behind the declared length. A client must
    // not be able to tell these stages apart.
    struct Case {
        const char* what;
        std::string cipher;
    } const cases[] = {
        {"broken padding", std::string(256, '\x42')},
        {"good padding, wrong length", encrypt(LittleEndian(5) + password + nonce)},
        {"a foreign nonce", encrypt(right + password + std::string(nonce.size(), '\x11'))},
        {"trailing bytes", encrypt(right + password + nonce + "xx")},
    };
    const char* algorithm = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
    for (const Case& c : cases) {
        log.clear();
        // The count must not rise: a secret that cannot be decrypted properly is refused before
        // the application is asked about the user.
        const unsigned int asked = TestSessionApplication::authentications();
        // The time is averaged over these rounds and printed for a reader to compare; no
        // expectation depends on it, since it varies with the machine.
        const int rounds = 20;
        const auto begin = std::chrono::steady_clock::now();
        Activated refused;
        for (int i = 0; i < rounds; ++i) activate(refused, created.token, user("operator", c.cipher, "pw128", algorithm));
        const double micros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() / rounds;
        printf("[ timing   ] %-28s %8.1f us per ActivateSession\n", c.what, micros);
        EXPECT_EQ(refused.typeId, OpcUa_ServiceFault_EncodeableType.TypeId) << c.what;
        EXPECT_EQ(refused.result, OpcUa_BadIdentityTokenInvalid) << c.what;
        EXPECT_EQ(refused.strings, 0) << c.what;
        EXPECT_EQ(TestSessionApplication::authentications(), asked) << c.what;
        // Above Debug every case writes the same lines.
        std::vector<std::string> lines;
        for (const CapturedRecord& r : log.records())
            if (r.level > NaltoUtil::TraceLevel::Debug && r.message.rfind("Service ", 0) != 0) lines.push_back(r.message);
        // Static, so it outlives the loop's turns: the first case fills it and the later ones are
        // compared with it. Records at Debug level and those beginning with "Service " are left
        // out of the comparison.
        static std::vector<std::string> first;
        if (first.empty()) first = lines;
        EXPECT_EQ(lines, first) << c.what;
    }
    // The right one passes, over the same road.
    Activated accepted;
    // The same helper, policy and algorithm as above, so the refusals were due to the four changed
    // plain or cipher texts and not to the way the test builds its requests.
    activate(accepted, created.token, user("operator", encrypt(right + password + nonce), "pw128", algorithm));
    EXPECT_TRUE(accepted.good()) << std::hex << accepted.result;
    OpcUa_Key_Clear(&publicKey);
}

TEST_F(SessionServices, DebugLogHoldsNoSecrets) {
    Created created;
    createSecured(created);
    ASSERT_TRUE(created.good());
    Activated refused, accepted;
    // A refused and an accepted password are both tried, because the two take different paths to
    // the log. The refusal leaves the nonce in place, and the second call can sign over the same
    // one.
    activate(refused, created.token, user("operator", "wrong-Passw0rd", "pwNone"), sign(cBasic256Sha256, leaf, created.serverNonce));
    activate(accepted, created.token, user("operator", "s3cret-Passw0rd", "pwNone"), sign(cBasic256Sha256, leaf, created.serverNonce));
    ASSERT_TRUE(accepted.good()) << std::hex << accepted.result;
    const std::string key = Text(bytes("leaf.rsa.der"));
    // Two lower-case digits for each byte, so that a secret written to the log as a hex dump is
    // found as well as one written raw.
    auto hex = [](const std::string& b) {
        std::string out;
        char two[3];
        for (unsigned char c : b) {
            snprintf(two, sizeof(two), "%02x", c);
            out += two;
        }
        return out;
    };
    for (const CapturedRecord& r : log.records()) {
        // The token is sampled from byte 4 on, behind the session number, which the client also
        // gets openly as its SessionId. The samples of 16 bytes also find a secret that was logged
        // only in part, as long as that part covers them.
        for (const std::string& secret : {std::string("wrong-Passw0rd"), std::string("s3cret-Passw0rd"),
                                          created.serverNonce.substr(0, 16), accepted.serverNonce.substr(0, 16),
                                          cNonceA, created.tokenBytes.substr(4, 16), key.substr(40, 16)}) {
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
            EXPECT_EQ(r.message.find(hex(secret)), std::string::npos) << r.message;
        }
    }
}

// ---------------------------------------------------------------- CloseSession

TEST_F(SessionServices, CloseSession) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    KwCmnPointer<QxServerSession> session = sessionOf(created);
    // A subscription of the session goes although the client asked to keep it.
    KwCmnPointer<QxServerSubscription> subscription(new QxServerSubscription(endpoint->getNextFreeSubscriptionId()));
    // Subscription, session and endpoint are linked by hand in all directions, so the test can see
    // that the deletion removes it from both the session's list and the endpoint's.
    subscription->setSession(session.get());
    ASSERT_EQ(code(session->addSubscription(subscription.get())), OpcUa_Good);
    ASSERT_EQ(code(endpoint->addSubscription(subscription.get())), OpcUa_Good);

    // Never activated, still closed; the answer is Good and the session is gone.
    EXPECT_EQ(closeSession(created.token, false),
              std::make_pair(OpcUa_CloseSessionResponse_EncodeableType.TypeId, static_cast<OpcUa_StatusCode>(OpcUa_Good)));
    EXPECT_TRUE(endpoint->getSession(created.token).isNull());
    EXPECT_EQ(endpoint->getSessionCount(), 0u);
    EXPECT_EQ(endpoint->getSubscriptionCount(), 0u);
    EXPECT_EQ(session->getSubscriptionCount(), 0u);
    // The local pointer keeps the session object alive after its removal, which makes it possible
    // to check that it has let go of its subscriptions and its endpoint.
    EXPECT_TRUE(session->getEndpoint().isNull());
    EXPECT_EQ(TestSessionApplication::deletions(), 1u);
    // A second CloseSession finds no session.
    EXPECT_EQ(closeSession(created.token, true),
              std::make_pair(OpcUa_ServiceFault_EncodeableType.TypeId, static_cast<OpcUa_StatusCode>(OpcUa_BadSessionIdInvalid)));
}

TEST_F(SessionServices, CloseSessionEndsTheSessionsOtherCalls) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    KwCmnPointer<QxServerSession> session = sessionOf(created);
    // Both answers go to the adapter's recording sink here.
    TestSessionApplication::install();
    // Its address serves as the stack context of the pending Read. The recording sink takes the
    // cancellation, so the stack is not asked to work with it.
    int pending = 0;
    std::unique_ptr<ServerEndpointContext> other(
        new ServerEndpointContext(ServiceType_Read, session.get(), handle, &pending, 5));
    // Makes the Read one of the session's running requests, which closing the session has to end.
    session->onStartAsyncRequestProcessing(other.get());
    sendCloseSession(created.token, false);
    EXPECT_TRUE(secure.fake.bodies.empty());
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    // Exactly two records and in this order: the pending Read is cancelled with BadSessionClosed
    // before CloseSession gets its own answer.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, ServerResponseRecord::Cancel);
    EXPECT_EQ(records[0].serviceType, ServiceType_Read);
    EXPECT_EQ(records[0].status, QxStatus(OpcUa_BadSessionClosed));
    // The context has given up its call, so a late result of the Read cannot answer the same call
    // a second time.
    EXPECT_FALSE(other->isStackContextAttached());
    EXPECT_EQ(records[1].kind, ServerResponseRecord::Response);
    EXPECT_EQ(records[1].serviceType, ServiceType_CloseSession);
    // The handle set by sendCloseSession, which ties the record to that request.
    EXPECT_EQ(records[1].requestHandle, 79u);
    EXPECT_EQ(records[1].status, QxStatus(OpcUa_Good));
    // The recorded call is the stack's own: handed back to it.
    OpcUa_Handle recorded = records[1].stackContext;
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(OpcUa_Endpoint_CancelSendResponse(handle, OpcUa_Good, nullptr, &recorded), OpcUa_Good);
}

TEST_F(SessionServices, CloseSessionAnswersOnceTheApplicationHasDeletedTheSession) {
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    TestSessionApplication::keepDeletions(true);
    // The sending half alone, because no answer is there yet when it returns.
    sendCloseSession(created.token, true);
    // The application has not completed the deletion: no answer, the session is out of use but still there.
    EXPECT_TRUE(secure.fake.bodies.empty());
    EXPECT_TRUE(secure.fake.aborts.empty());
    EXPECT_EQ(endpoint->getSessionCount(), 1u);
    KwCmnPointer<QxServerSession> session = sessionOf(created);
    ASSERT_FALSE(session.isNull());
    // The mark is set when the deletion begins and not when it ends. It is what turns away the
    // second CloseSession while the session can still be found by its token.
    EXPECT_TRUE(session->isScheduledForRemoval());
    // Meanwhile another CloseSession for it is refused.
    EXPECT_EQ(closeSession(created.token, true),
              std::make_pair(OpcUa_ServiceFault_EncodeableType.TypeId,
                             static_cast<OpcUa_StatusCode>(OpcUa_BadSessionIdInvalid)));
    // Removes the refusal of the second call, so that the body expected below can only be the
    // delayed answer to the first.
    secure.fake.bodies.clear();

    TestSessionApplication::completeKeptDeletions();
    EXPECT_EQ(endpoint->getSessionCount(), 0u);
    EXPECT_TRUE(session->getEndpoint().isNull());
    EXPECT_EQ(lastResult(), std::make_pair(OpcUa_CloseSessionResponse_EncodeableType.TypeId,
                                           static_cast<OpcUa_StatusCode>(OpcUa_Good)));
    EXPECT_EQ(secure.fake.bodies.size(), 1u);
    EXPECT_EQ(TestSessionApplication::deletions(), 1u);
}

/* Sessions that are made and never used cost nothing for good: once they
 * have expired they are deleted, their places under the limit are free again
 * and every object they held is gone. The ticks are chosen; the scheduler's
 * thread is woken for each pass by an action due at once, and the worker
 * runs the queued closes before it ends. */
TEST_F(SessionServices, ExpiredSessionsAreDeletedAndFreeTheirPlaces) {
    // A one-time action that is due at once. Its flag is set on the scheduler's thread and read by
    // the test, hence atomic.
    struct Wake : NaltoUtil::ScheduledAction {
        Wake() : NaltoUtil::ScheduledAction(false, 0) {}
        void execute() override { ran = true; }
        std::atomic<bool> ran{false};
    };
    // The wait in pass() has no limit of its own; this bounds the whole test should the scheduler
    // fail to run the action.
    Watchdog watchdog("session expiry", std::chrono::seconds(120));
    s_tick = 5000000;
    // Set before the scheduler starts, so its thread works with chosen ticks from its first pass
    // on.
    NaltoUtil::Timer::setTickSource(&ChosenTick);
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_NE(scheduler, nullptr);
    ASSERT_FALSE(scheduler->isRunning());
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    // One pass of the scheduler at the current chosen tick, over when this returns.
    auto pass = [scheduler]() {
        // The flag shows that the pass has reached this action; taking s_LifeTimeSemaphore then
        // waits for the pass to end. The action is owned here and destroyed after the lock is
        // released, when the scheduler is done with it.
        std::unique_ptr<Wake> wake(new Wake());
        scheduler->addAction(wake.get());
        while (!wake->ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        NaltoUtil::SyncLock passOver(s_LifeTimeSemaphore);
    };
    // Other objects may exist already, so the end of the test compares with these counts and not
    // with zero.
    const long long sessions = QxServerSession::getInstanceCount();
    const long long transactions = QxServerDeleteSessionTransaction::getInstanceCount();
    const long long requests = QxServerDeleteSessionRequest::getInstanceCount();
    const unsigned int limit = 5;
    ASSERT_EQ(code(app->setMaxSessions_API(limit)), OpcUa_Good);
    CreateArgs args;
    // Equal to the lower bound of the revised timeout, so it is granted as asked and the two steps
    // of 999 and 1 ms below meet it exactly.
    args.timeout = 1000;
    for (unsigned int round = 1; round <= 3; ++round) {
        for (unsigned int i = 0; i < limit; ++i) {
            Created created;
            create(created, args);
            ASSERT_TRUE(created.good()) << round << " " << i;
            Activated activated;
            activate(activated, created.token, anonymous());
            ASSERT_TRUE(activated.good()) << round << " " << i;
        }
        for (int i = 0; i < 20; ++i) {
            Created refused;
            create(refused, args);
            EXPECT_EQ(refused.result, OpcUa_BadTooManySessions) << round;
        }
        EXPECT_EQ(endpoint->getSessionCount(), limit);
        // The refused requests left no session object behind, not even one outside the endpoint.
        EXPECT_EQ(QxServerSession::getInstanceCount(), sessions + limit);

        ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), OpcUa_Good);
        // A session created at tick T is due at T + 1000. At T + 999 the pass must leave it alone,
        // and the next millisecond makes it due.
        s_tick += 999;
        pass();
        EXPECT_EQ(endpoint->getSessionCount(), limit) << "expired early";
        s_tick += 1;
        pass();
        // Runs the queued closes, then the worker ends.
        ServerWorkItemProcessor::destroy();
        EXPECT_EQ(endpoint->getSessionCount(), 0u) << round;
        // The count runs on through the rounds: 5, 10 and 15 deletions. A session deleted twice or
        // forgotten in an earlier round would show up here.
        EXPECT_EQ(TestSessionApplication::deletions(), limit * round);
        // Their channel carries no session any more: its silence counts again.
        EXPECT_TRUE(countedSessions().empty()) << round;
    }
    // Destroyed before the counts are taken, so that no action or reference held by the scheduler
    // keeps an object alive.
    Scheduler::destroy();
    NaltoUtil::Timer::setTickSource(nullptr);
    EXPECT_EQ(QxServerSession::getInstanceCount(), sessions);
    EXPECT_EQ(QxServerDeleteSessionTransaction::getInstanceCount(), transactions);
    EXPECT_EQ(QxServerDeleteSessionRequest::getInstanceCount(), requests);
}

TEST_F(SessionServices, UnactivatedSessionsHaveBudgetsOfTheirOwnAndMakeRoom) {
    s_tick = 7000000;
    NaltoUtil::Timer::setTickSource(&ChosenTick);
    // Zero is no way to switch these limits off; the setters refuse it and the defaults checked
    // below remain in force.
    EXPECT_EQ(code(stack->setMaxUnactivatedSessionsPerChannel(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->setMaxUnactivatedSessions(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->setActivationDeadline(0)), OpcUa_BadInvalidArgument);
    const unsigned int perChannel = FoundationStack::cDefaultMaxUnactivatedSessionsPerChannel;
    EXPECT_EQ(stack->getMaxUnactivatedSessionsPerChannel(), perChannel);

    // One client opens 100 sessions on its channel and activates none: its own oldest give way.
    std::vector<Created> flood(100);
    for (size_t i = 0; i < flood.size(); ++i) {
        // Each session gets a tick of its own, so it is certain which one is the oldest.
        ++s_tick;
        create(flood[i]);
        ASSERT_TRUE(flood[i].good()) << i << std::hex << " " << flood[i].result;
    }
    EXPECT_EQ(endpoint->getSessionCount(), perChannel);
    // Of the 100 sessions the last perChannel remain. Those before them were pushed out one by
    // one, each when a newer one needed its place.
    for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(sessionOf(flood[i]).isNull(), i < flood.size() - perChannel) << i;
    EXPECT_EQ(TestSessionApplication::deletions(), flood.size() - perChannel);

    // Other clients still get in; at the session limit the oldest unactivated session makes room.
    ASSERT_EQ(code(app->setMaxSessions_API(perChannel + 1)), OpcUa_Good);
    channel(cNone, 1, 8);
    ++s_tick;
    Created other, third;
    create(other);
    ASSERT_TRUE(other.good()) << std::hex << other.result;
    Activated activated;
    activate(activated, other.token, anonymous());
    ASSERT_TRUE(activated.good());
    channel(cNone, 1, 9);
    ++s_tick;
    // The endpoint now holds perChannel unactivated sessions and one active one, which is the
    // limit set above. The newcomer takes the place of the oldest session left from the flood,
    // even though that one came over another channel.
    create(third);
    ASSERT_TRUE(third.good()) << std::hex << third.result;
    EXPECT_EQ(endpoint->getSessionCount(), perChannel + 1);
    EXPECT_TRUE(sessionOf(flood[flood.size() - perChannel]).isNull());
    EXPECT_FALSE(sessionOf(flood[flood.size() - perChannel + 1]).isNull());
    EXPECT_FALSE(sessionOf(other).isNull());

    // One record for each session the flood pushed out of its own channel, and one more for the
    // session that made room at the limit.
    EXPECT_EQ(Records(log, "Closing the session "), flood.size() - perChannel + 1);
}

TEST_F(SessionServices, UnactivatedSessionsGiveWayByChannelAndInAll) {
    s_tick = 8000000;
    NaltoUtil::Timer::setTickSource(&ChosenTick);
    Created other;
    create(other);
    Activated activated;
    activate(activated, other.token, anonymous());
    ASSERT_TRUE(activated.good());
    ASSERT_EQ(code(stack->setMaxUnactivatedSessionsPerChannel(2)), OpcUa_Good);
    ASSERT_EQ(code(stack->setMaxUnactivatedSessions(3)), OpcUa_Good);
    // Traced with budgets of 2 for a channel and 3 in all: step 2 removes 0 and leaves 1, 2; step
    // 3 adds itself; step 4 removes 1 and leaves 2, 3, 4; step 5 removes 2 and leaves 3, 4, 5. At
    // step 6 channel 12 already has 4 and 5, so 4 goes although 3 is older.
    struct Step {
        OpcUa_UInt32 channel;
        int gone;  // the earlier step whose session this one pushes out, or -1
    } const steps[] = {
        {10, -1}, {10, -1}, {10, 0},  // the channel's budget of 2: its oldest goes
        {11, -1}, {12, 1},            // 3 in all: the oldest of all goes
        {12, 2},                      // again, from another channel
        {12, 4},                      // the channel's budget: its oldest, not the oldest of all
    };
    std::vector<Created> made(sizeof(steps) / sizeof(steps[0]));
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        channel(cNone, 1, steps[i].channel);
        ++s_tick;
        create(made[i]);
        ASSERT_TRUE(made[i].good());
        if (steps[i].gone >= 0) {
            EXPECT_TRUE(sessionOf(made[static_cast<size_t>(steps[i].gone)]).isNull());
        }
        // The session of the step before must still be there unless this step is the one to push
        // it out, which catches a removal of the newest in place of the oldest.
        if (i > 0 && steps[i].gone != static_cast<int>(i) - 1) {
            EXPECT_FALSE(sessionOf(made[i - 1]).isNull());
        }
    }
    // The activated session and the three unactivated ones that the total allows.
    EXPECT_EQ(endpoint->getSessionCount(), 1u + 3u);
    EXPECT_FALSE(sessionOf(made[3]).isNull());
    EXPECT_FALSE(sessionOf(other).isNull());  // activated sessions are never pushed out
    EXPECT_EQ(Records(log, "Closing the session "), 4u);
}

/* What a client gives a session to keep of its own words (its name, URIs,
 * nonce, certificate; an activation's locale ids) is bounded together in
 * bytes before anyone is authenticated: each was bounded only by the message
 * and kept twice. Past MaxSessionDescriptionBytes the call is refused with
 * BadRequestTooLarge, no session is made, and the record names the setting;
 * 0 lifts the bound. */
TEST_F(SessionServices, WhatAClientGivesASessionToKeepIsBoundedInBytes) {
    EXPECT_EQ(app->getMaxSessionDescriptionBytes_API(), QxApplication::cDefaultMaxSessionDescriptionBytes);
    // As long as the whole bound by itself, so together with the session name, which is sent in
    // every request, it goes past.
    const std::string big(QxApplication::cDefaultMaxSessionDescriptionBytes, 'u');
    // In the row with the small bound, the session name and the application URI make 12 + 13 = 25
    // bytes, less than 40, so the refusal shows that more than these two is counted. The last row
    // sends the long text twice and passes because 0 lifts the bound.
    const struct {
        const char* what;
        std::string applicationUri, nonce;
        unsigned int limit;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"an ordinary client", "urn:test:leaf", "", QxApplication::cDefaultMaxSessionDescriptionBytes, OpcUa_Good},
        {"an application URI past the bound", big, "", QxApplication::cDefaultMaxSessionDescriptionBytes,
         OpcUa_BadRequestTooLarge},
        {"a nonce past the bound", "urn:test:leaf", big, QxApplication::cDefaultMaxSessionDescriptionBytes,
         OpcUa_BadRequestTooLarge},
        {"a small bound", "urn:test:leaf", "", 40, OpcUa_BadRequestTooLarge},
        {"no bound", big, big, 0, OpcUa_Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxSessionDescriptionBytes_API(c.limit)), OpcUa_Good);
        log.clear();
        // Accepted sessions stay from case to case, so each case compares with the count it
        // started from.
        const size_t before = endpoint->getSessionCount();
        CreateArgs args;
        args.applicationUri = c.applicationUri;
        args.nonce = c.nonce;
        Created created;
        create(created, args);
        EXPECT_EQ(created.result, c.expected) << std::hex << created.result;
        EXPECT_EQ(endpoint->getSessionCount(), before + (c.expected == OpcUa_Good ? 1 : 0));
        EXPECT_EQ(Records(log, "CreateSession refused: the client gave "), c.expected == OpcUa_Good ? 0u : 1u);
    }
    // An activation's locale ids likewise; the session stays as it was.
    ASSERT_EQ(code(app->setMaxSessionDescriptionBytes_API(QxApplication::cDefaultMaxSessionDescriptionBytes)),
              OpcUa_Good);
    Created created;
    create(created);
    ASSERT_TRUE(created.good());
    Activated refused, taken;
    // 2000 locale ids of 7 bytes, 14000 bytes together. Each is short, and it is their sum that is
    // refused.
    activate(refused, created.token, anonymous(), SignatureDataStruct(), std::vector<std::string>(2000, "de-DE-x"));
    EXPECT_EQ(refused.result, OpcUa_BadRequestTooLarge);
    EXPECT_FALSE(sessionOf(created)->isActivated());
    EXPECT_EQ(Records(log, "ActivateSession refused: the client gave "), 1u);
    // The same token works with a single locale id, so the refusal cost the client neither its
    // session nor its nonce.
    activate(taken, created.token, anonymous(), SignatureDataStruct(), {"de-DE"});
    EXPECT_TRUE(taken.good());
    EXPECT_EQ(sessionOf(created)->getPreferredLocales(), std::vector<std::string>{"de-DE"});
}

TEST_F(SessionServices, AnUnactivatedSessionLivesUntilItsActivationDeadline) {
    ASSERT_EQ(code(stack->setActivationDeadline(2500)), OpcUa_Good);
    Created waiting, quick;
    create(waiting);
    create(quick);
    ASSERT_TRUE(waiting.good() && quick.good());
    // The client is told the full 60000 ms, while the timer below is due after 2500: the deadline
    // ends a session that is not activated and does not appear in the answer.
    EXPECT_EQ(waiting.revised, 60000);
    KwCmnPointer<QxServerSession> session = sessionOf(waiting);
    EXPECT_EQ(session->getActivationDeadline(), 2500u);
    EXPECT_EQ(session->getTimeoutAction()->getDueTick() - session->getTimeoutAction()->getStartTick(), 2500u);
    Activated activated;
    activate(activated, quick.token, anonymous());
    ASSERT_TRUE(activated.good());
    EXPECT_TRUE(sessionOf(quick)->isActivated());
    EXPECT_FALSE(session->isActivated());
}

TEST_F(SessionServices, DiagnosticRelevantNodes) {
    // A root of its own in which the library's namespace is registered third.
    QxServerAddressSpaceRoot::destroy();
    QxServerNodeIdManager::resetOstrikNamespace();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    // With these two in place the indexes 0 and 1 are taken, so the library's own namespace gets
    // 2.
    for (const char* uri : {"http://opcfoundation.org/UA/", "urn:test:server"})
        ASSERT_EQ(code(root->addNamespace(uri, nullptr)), OpcUa_Good);
    const unsigned short ownIndex = root->getOstrikNamespaceIndex_API();
    ASSERT_EQ(ownIndex, 2);
    // In namespace 0 relevance depends on the single number: two of these nodes are relevant and
    // their neighbours are not.
    struct Case {
        unsigned short ns;
        unsigned int id;
        bool relevant;
    } const cases[] = {{0, 2274, true}, {0, 3708, true}, {0, 2280, false}, {0, 2283, false}, {0, 2291, false},
                       {0, 85, false}};
    for (const Case& c : cases) {
        NodeIdStruct node;
        node.setNumeric_API(c.ns, c.id);
        EXPECT_EQ(isDiagnosticRelevantNode(node), c.relevant) << c.id;
    }
    NodeIdStruct own;
    // In the library's own namespace the number itself does not decide; 5 is not among the numbers
    // of the table above.
    own.setNumeric_API(ownIndex, 5);
    EXPECT_TRUE(isDiagnosticRelevantNode(own));
    NodeIdStruct application;
    // 2274 is relevant in namespace 0 but not in namespace 1, so the number must not be looked at
    // without its namespace.
    application.setNumeric_API(1, 2274);
    EXPECT_FALSE(isDiagnosticRelevantNode(application));
    // The local reference goes before the root is destroyed, and the remembered namespace is reset
    // with it, so index 2 does not remain in use for a root that no longer exists.
    root = nullptr;
    QxServerAddressSpaceRoot::destroy();
    QxServerNodeIdManager::resetOstrikNamespace();
    NodeIdStruct text;
    // The same digits as a string identifier in namespace 0 are another node; only a numeric
    // identifier may match.
    text.setString_API(0, "2274");
    EXPECT_FALSE(isDiagnosticRelevantNode(text));
}

}  // namespace

}  // namespace session_services_test
