// A client session's connection events and state reports, its CreateSession
// answer and the change of its user, over a scripted stack adapter with the
// process-wide locks, the event dispatcher and the scheduler of a running
// library: what reaches the application and on which thread, what the
// session keeps, what it logs.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/fake_client_stack.h"
#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "tests/utils/client_session_test_access.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsession_events_test {

namespace {

tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }
unsigned long ThisThread() { return NaltoUtil::Thread::getCurrentThreadId(); }

const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// What the application's observer saw: "error <status>" / "state <flag>", each with its thread.
class Recorder : public IClientSessionCallback {
public:
    struct Call {
        std::string what;
        unsigned long thread;
        bool sessionLockFree;  // another thread could take the session's lock during the call
    };
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onError(QxClientSession* session, tagEnumStatusCode status) override {
        add(session, "error " + std::string(QxGetEnumStatusCodeString(status)));
    }
    void onStateChange(QxClientSession* session, bool connected) override {
        add(session, std::string("state ") + (connected ? "1" : "0"));
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.what);
        return out;
    }

private:
    void add(QxClientSession* session, const std::string& what) {
        // Taken from another thread: a lock the dispatcher held would keep it out.
        std::future<void> probe = std::async(std::launch::async, [session]() {
            NaltoUtil::SyncLock guard(session->getLock());
        });
        const bool free = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back({what, ThisThread(), free});
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// The thread the dispatcher runs its events on ("Qx:Event Dispatcher").
class ThreadProbe : public IEventReceiver {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void processEvent(QxEvent*) override { m_thread.set_value(ThisThread()); }
    unsigned long thread() {
        QxEvent* event = QxEvent::createEvent(this);
        EXPECT_NE(event, nullptr);
        EXPECT_EQ(code(QxEventDispatcher::postOrDestroy(event)), OpcUa_Good);
        std::future<unsigned long> f = m_thread.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return f.get();
    }

private:
    std::promise<unsigned long> m_thread;
};

// A subscription that notes its state reports and synchronisations in a shared journal.
class NotedSubscription : public QxClientSubscription {
public:
    NotedSubscription(std::shared_ptr<std::vector<std::string>> journal, std::shared_ptr<std::mutex> lock,
                      std::string name)
        : m_journal(journal), m_lock(lock), m_name(name) {}
    void onStateChange_Callback(bool connected) override { note(m_name + (connected ? " up" : " down")); }
    tagEnumStatusCode startSynchronization(bool deep) override {
        note(m_name + (deep ? " sync deep" : " sync"));
        return QxStatus(OpcUa_Good);
    }

private:
    void note(const std::string& what) {
        std::lock_guard<std::mutex> guard(*m_lock);
        m_journal->push_back(what);
    }
    std::shared_ptr<std::vector<std::string>> m_journal;
    std::shared_ptr<std::mutex> m_lock;
    std::string m_name;
};

class Waiting : public Refcounted {};

bool Logged(LogCapture& log, const std::string& text, unsigned int level = 0) {
    for (const CapturedRecord& r : log.records())
        if (r.message.find(text) != std::string::npos && (level == 0 || r.level == level)) return true;
    return false;
}

size_t CountLogged(LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message.find(text) != std::string::npos) ++n;
    return n;
}

class SessionEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: what is scheduled stays there
        m_processor.reset(new WorkItemProcessor());
        ASSERT_EQ(code(m_processor->start()), OpcUa_Good);
        m_session = new QxClientSession(&m_observer, m_processor.get());
        m_session->setUrl_API("opc.tcp://server.test:4840");
        m_session->setName("s1");
        m_requester = new Waiting();
    }
    void TearDown() override {
        m_stack->joinThreads();
        m_session->unregisterWorkItemProcessor();
        m_processor->stop();
        m_processor->wait(5000);
        m_session->clear();
        m_session = nullptr;
        m_processor.reset();
        QxEventDispatcher::destroy();
        Scheduler::destroy();
        m_stack = nullptr;  // the adapter goes with restore(), before the lock it may use
        m_scope.restore();
        Statics::uninit();
    }
    // Delivers every event posted so far, then starts the dispatcher again.
    static void deliverEvents() {
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    /* Delivers queued events until the observer has seen `count` calls (or
     * 5 s passed): the work item that posts them may still be running when
     * the processor's queue already reads empty. */
    void deliverUntil(size_t count) {
        for (int i = 0; i < 2500; ++i) {
            deliverEvents();
            if (m_observer.calls().size() >= count) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Waits until the session's queue and its processor are idle.
    void waitIdle() {
        NaltoUtil::Event idle;
        idle.create(true, false);
        m_session->waitForPendingActions(&idle);
        EXPECT_TRUE(idle.waitFor(5000));
        /* The processor's one thread runs its items in order: a mark queued now
         * runs after every item queued before it has ended (an empty queue
         * alone does not say the last item taken has ended). Twice, for the
         * items those queue. */
        struct Mark : NaltoUtil::WorkItem {
            explicit Mark(NaltoUtil::Event& e) : event(e) {}
            void execute() override { event.signal(); }
            NaltoUtil::Event& event;
        };
        for (int round = 0; round < 2; ++round) {
            NaltoUtil::Event ran;
            ran.create(true, false);
            ASSERT_EQ(code(m_processor->addWorkItem(new Mark(ran))), OpcUa_Good);
            ASSERT_TRUE(ran.waitFor(60000));
        }
    }
    // Connects through the scripted server with the completion the blocking connect uses.
    void connect() {
        EventWithStatus done;
        ASSERT_EQ(code(m_session->connectAsync(m_session.get(), &QxClientSession::onConnectAsyncComplete, nullptr,
                                               &done, 1, true)),
                  OpcUa_Good);
        ASSERT_TRUE(done.waitFor(5000));
        ASSERT_EQ(code(done.getStatus()), OpcUa_Good);
        waitIdle();
        ASSERT_TRUE(m_session->isConnected_API());
    }
    bool scheduled(NaltoUtil::ScheduledAction& action) {
        // Taken out to look: the caller puts nothing back.
        Scheduler::Ref scheduler = Scheduler::acquire();
        return scheduler != nullptr && !QxStatusIsBad(scheduler->removeAction(&action));
    }

    ScriptedStackScope m_scope;
    KwCmnPointer<FakeClientStack> m_stack;
    std::unique_ptr<WorkItemProcessor> m_processor;
    Recorder m_observer;
    KwCmnPointer<QxClientSession> m_session;
    KwCmnPointer<Waiting> m_requester;
};

// ---------------------------------------------------------------- a key, a certificate and a signature

struct Keyed {
    EVP_PKEY* key = nullptr;
    std::vector<unsigned char> certificate;  // DER, self-signed
    Keyed() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("server.test"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509_set_pubkey(x, key);
        X509_sign(x, key, EVP_sha256());
        unsigned char* der = nullptr;
        const int length = i2d_X509(x, &der);
        certificate.assign(der, der + length);
        OPENSSL_free(der);
        X509_free(x);
    }
    ~Keyed() { EVP_PKEY_free(key); }
    // RSA PKCS#1 v1.5 with SHA-256 over the bytes.
    std::vector<unsigned char> sign(const std::vector<unsigned char>& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        size_t length = 0;
        EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size());
        std::vector<unsigned char> out(length);
        EVP_DigestSign(ctx, out.data(), &length, data.data(), data.size());
        out.resize(length);
        EVP_MD_CTX_free(ctx);
        return out;
    }
};

// The scripted adapter with the library's own check of the server's signature.
class SigningStack : public FakeClientStack {
public:
    tagEnumStatusCode validateServerSignature(const std::string& policy, const ByteStringStruct& serverCertificate,
                                              const ByteStringStruct& ownCertificate, const ByteStringStruct& nonce,
                                              const _OpcUa_SignatureData& signature) override {
        return FoundationStack::validateSignature(policy, serverCertificate, ownCertificate, nonce, signature);
    }
};

// A CreateSession answer in stack memory, freed with the response.
class CreateAnswer : public CreateSessionAsyncAgentResponse {
public:
    CreateAnswer(tagEnumStatusCode status, OpcUa_CreateSessionResponse* record)
        : CreateSessionAsyncAgentResponse(status, record) {}
    ~CreateAnswer() override {
        if (m_response != nullptr) {
            OpcUa_CreateSessionResponse_Clear(m_response);
            OpcUa_Memory_Free(m_response);
        }
    }
};

void SetBytes(OpcUa_ByteString& target, const std::vector<unsigned char>& bytes) {
    target.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes.size())));
    memcpy(target.Data, bytes.data(), bytes.size());
    target.Length = static_cast<OpcUa_Int32>(bytes.size());
}

OpcUa_CreateSessionResponse* NewCreateRecord(double revisedTimeout) {
    OpcUa_CreateSessionResponse* r =
        static_cast<OpcUa_CreateSessionResponse*>(OpcUa_Memory_Alloc(sizeof(OpcUa_CreateSessionResponse)));
    OpcUa_CreateSessionResponse_Initialize(r);
    r->SessionId.NamespaceIndex = 1;
    r->SessionId.Identifier.Numeric = 4711;
    r->AuthenticationToken.NamespaceIndex = 1;
    r->AuthenticationToken.Identifier.Numeric = 815;
    r->RevisedSessionTimeout = revisedTimeout;
    SetBytes(r->ServerNonce, std::vector<unsigned char>(32, 0x5A));
    return r;
}

std::string SessionIdText(QxClientSession& session) {
    NodeIdStruct id;
    session.getSessionId(id);
    return id.isNull_API() ? "null" : "ns=" + std::to_string(id.m_namespaceIndex) + ";i=" +
                                          std::to_string(id.m_identifier.numeric);
}

}  // namespace

// ---------------------------------------------------------------- the CreateSession answer

/* A bad answer changes nothing; a signature the server's certificate does not
 * verify keeps the session nameless; a good one names it, seeds nothing the
 * test sees and sets every subscription's id back to 0. */
TEST_F(SessionEvents, CreateSessionAnswers) {
    KwCmnPointer<SigningStack> signing(new SigningStack());
    FoundationStack::m_instance = KwCmnPointer<FoundationStack>(signing.get());
    const Keyed server, stranger;
    const std::vector<unsigned char> ownCertificate = stranger.certificate;
    ASSERT_EQ(code(QxApplication::m_instance->setInstanceCertificate(
                  ByteStringStruct(static_cast<unsigned int>(ownCertificate.size()), ownCertificate.data()))),
              OpcUa_Good);
    const std::vector<unsigned char> clientNonce(32, 0x11);
    std::vector<unsigned char> signedBytes = ownCertificate;
    signedBytes.insert(signedBytes.end(), clientNonce.begin(), clientNonce.end());

    enum class Signer { None, Server, Stranger };
    const struct Case {
        const char* name;
        unsigned int answerStatus;
        Signer signer;
        bool good;
        const char* errorLine;  // "" for none
    } cases[] = {
        {"bad answer", OpcUa_BadTooManySessions, Signer::Server, false, ""},
        {"signed with another key", OpcUa_Good, Signer::Stranger, false, "Failed to validate server signature: "},
        {"no signature", OpcUa_Good, Signer::None, false, "Failed to validate server signature: "},
        {"signed by the server", OpcUa_Good, Signer::Server, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        ASSERT_EQ(code(s->setSecurityPolicy_API(cBasic256Sha256)), OpcUa_Good);
        s->setClientNonce(ByteStringStruct(static_cast<unsigned int>(clientNonce.size()), clientNonce.data()));
        KwCmnPointer<QxClientSubscription> a(new QxClientSubscription()), b(new QxClientSubscription());
        a->setSubscriptionId(5);
        b->setSubscriptionId(9);
        ASSERT_EQ(code(s->addSubscription_API(a.get())), OpcUa_Good);
        ASSERT_EQ(code(s->addSubscription_API(b.get())), OpcUa_Good);
        EXPECT_EQ(code(s->addSubscription_API(a.get())), OpcUa_BadInvalidArgument);

        OpcUa_CreateSessionResponse* record = OpcUa_IsBad(c.answerStatus) ? nullptr : NewCreateRecord(10000);
        if (record != nullptr) {
            SetBytes(record->ServerCertificate, server.certificate);
            if (c.signer != Signer::None) {
                SetBytes(record->ServerSignature.Signature,
                         (c.signer == Signer::Server ? server : stranger).sign(signedBytes));
                OpcUa_String_AttachCopy(&record->ServerSignature.Algorithm,
                                        "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
            }
        }
        CreateAnswer answer(St(c.answerStatus), record);
        LogCapture log;
        const unsigned int status = code(s->handleCreateSessionResponse(&answer));
        if (c.good) {
            EXPECT_EQ(status, OpcUa_Good);
            EXPECT_EQ(SessionIdText(*s), "ns=1;i=4711");
            EXPECT_EQ(s->getRevisedSessionTimeout(), 10000.0);
            OpcUa_NodeId token;
            OpcUa_NodeId_Initialize(&token);
            s->getAuthenticationToken(token);
            EXPECT_EQ(token.Identifier.Numeric, 815u);
            OpcUa_NodeId_Clear(&token);
            EXPECT_EQ(a->getId_API(), 0u);
            EXPECT_EQ(b->getId_API(), 0u);
        } else {
            if (OpcUa_IsBad(c.answerStatus)) {
                EXPECT_EQ(status, c.answerStatus);
            }
            EXPECT_TRUE(QxStatusIsBad(St(status))) << std::hex << status;
            EXPECT_EQ(SessionIdText(*s), "null");
            EXPECT_EQ(s->getRevisedSessionTimeout(), 0.0);
            OpcUa_NodeId token;
            OpcUa_NodeId_Initialize(&token);
            s->getAuthenticationToken(token);
            EXPECT_EQ(token.Identifier.Numeric, 0u);
            OpcUa_NodeId_Clear(&token);
            EXPECT_EQ(a->getId_API(), 5u) << "a failed answer leaves the ids alone";
            EXPECT_EQ(b->getId_API(), 9u);
        }
        if (*c.errorLine != '\0')
            EXPECT_TRUE(Logged(log, c.errorLine + std::string(QxGetEnumStatusCodeString(St(status))),
                               NaltoUtil::TraceLevel::Error));
        else
            EXPECT_FALSE(Logged(log, "Failed to validate server signature"));
        ByteStringStruct nonce;
        s->getServerNonce(nonce);
        // The server's nonce is taken before the signature is checked; a bad answer leaves it alone.
        EXPECT_EQ(nonce.getLength(), OpcUa_IsBad(c.answerStatus) ? 0u : 32u);
        s->clear();
    }
    FoundationStack::m_instance = KwCmnPointer<FoundationStack>(m_stack.get());
}

// The server's endpoints as the log shows them, character by character; nothing when Info is off.
TEST_F(SessionEvents, EndpointDumpOfTwoEndpoints) {
    OpcUa_CreateSessionResponse* record = NewCreateRecord(10000);
    record->NoOfServerEndpoints = 2;
    record->ServerEndpoints =
        static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_EndpointDescription)));
    OpcUa_EndpointDescription* e = record->ServerEndpoints;
    OpcUa_EndpointDescription_Initialize(&e[0]);
    OpcUa_EndpointDescription_Initialize(&e[1]);
    OpcUa_String_AttachCopy(&e[0].EndpointUrl, "opc.tcp://server.test:4840");
    OpcUa_String_AttachCopy(&e[0].SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
    e[0].SecurityMode = OpcUa_MessageSecurityMode_None;
    OpcUa_String_AttachCopy(&e[1].EndpointUrl, "opc.tcp://server.test:4841");
    OpcUa_String_AttachCopy(&e[1].SecurityPolicyUri, cBasic256Sha256);
    e[1].SecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    e[1].NoOfUserIdentityTokens = 2;
    e[1].UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_UserTokenPolicy)));
    OpcUa_UserTokenPolicy_Initialize(&e[1].UserIdentityTokens[0]);
    OpcUa_UserTokenPolicy_Initialize(&e[1].UserIdentityTokens[1]);
    OpcUa_String_AttachCopy(&e[1].UserIdentityTokens[0].PolicyId, "anonymous");
    e[1].UserIdentityTokens[1].TokenType = OpcUa_UserTokenType_UserName;
    OpcUa_String_AttachCopy(&e[1].UserIdentityTokens[1].PolicyId, "username_basic256");
    OpcUa_String_AttachCopy(&e[1].UserIdentityTokens[1].SecurityPolicyUri, cBasic256Sha256);
    OpcUa_String_AttachCopy(&e[1].UserIdentityTokens[1].IssuedTokenType, "urn:token");

    const std::vector<std::string> expected = {
        "Number of endpoint descriptions: 2",
        "===> Endpoint index         : 0",
        "===> EndpointUrl            : 'opc.tcp://server.test:4840'",
        "===> Security policy        : 'http://opcfoundation.org/UA/SecurityPolicy#None'",
        "===> Message security mode  : 1",
        "===> NoOfUserIdentityTokens : 0",
        "===> Endpoint index         : 1",
        "===> EndpointUrl            : 'opc.tcp://server.test:4841'",
        "===> Security policy        : 'http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256'",
        "===> Message security mode  : 3",
        "===> NoOfUserIdentityTokens : 2",
        "===> UserIdentityToken Index             : 0",
        "===> UserIdentityToken.TokenType         : 0",
        "===> UserIdentityToken.IssuerEndpointUrl : ' -- null char* string -- '",
        "===> UserIdentityToken.IssuedTokenType   : ' -- null char* string -- '",
        "===> UserIdentityToken.PolicyId          : 'anonymous'",
        "===> UserIdentityToken.SecurityPolicyUri : ' -- null char* string -- '",
        "===> UserIdentityToken Index             : 1",
        "===> UserIdentityToken.TokenType         : 1",
        "===> UserIdentityToken.IssuerEndpointUrl : ' -- null char* string -- '",
        "===> UserIdentityToken.IssuedTokenType   : 'urn:token'",
        "===> UserIdentityToken.PolicyId          : 'username_basic256'",
        "===> UserIdentityToken.SecurityPolicyUri : 'http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256'",
    };
    for (const std::string& line : expected)
        if (line.rfind("===> UserIdentityToken", 0) == 0) {
            EXPECT_EQ(line.find(':'), 41u) << line;
        }

    CreateAnswer answer(St(OpcUa_Good), record);
    for (const bool infoOn : {true, false}) {
        SCOPED_TRACE(infoOn ? "Info on" : "Info off");
        LogCapture log;
        if (!infoOn) NaltoUtil::Logger::instance()->disableTraceLevel(NaltoUtil::TraceGroup::Core, NaltoUtil::TraceLevel::Info);
        KwCmnPointer<QxClientSession> s(new QxClientSession());
        ASSERT_EQ(code(s->handleCreateSessionResponse(&answer)), OpcUa_Good);
        std::vector<std::string> dumped;
        for (const CapturedRecord& r : log.records())
            if (r.level == NaltoUtil::TraceLevel::Info &&
                (r.message.rfind("===> ", 0) == 0 || r.message.rfind("Number of endpoint descriptions", 0) == 0))
                dumped.push_back(r.message);
        EXPECT_EQ(dumped, infoOn ? expected : std::vector<std::string>());
        s->clear();
    }
}

/* The server's words in the dump are escaped and cut: a URL with a line
 * break of its own and a megabyte behind it is one record of bounded
 * length, its break written as "\\n". */
TEST_F(SessionEvents, EndpointDumpEscapesAndCutsTheServersTexts) {
    OpcUa_CreateSessionResponse* record = NewCreateRecord(10000);
    record->NoOfServerEndpoints = 1;
    record->ServerEndpoints = static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EndpointDescription)));
    OpcUa_EndpointDescription_Initialize(&record->ServerEndpoints[0]);
    const std::string url = "opc.tcp://x\n===> forged" + std::string(1 << 20, 'u');
    OpcUa_String_AttachCopy(&record->ServerEndpoints[0].EndpointUrl, url.c_str());
    OpcUa_String_AttachCopy(&record->ServerEndpoints[0].SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
    record->ServerEndpoints[0].SecurityMode = OpcUa_MessageSecurityMode_None;
    CreateAnswer answer(St(OpcUa_Good), record);
    LogCapture log;
    KwCmnPointer<QxClientSession> s(new QxClientSession());
    ASSERT_EQ(code(s->handleCreateSessionResponse(&answer)), OpcUa_Good);
    std::vector<std::string> urls;
    for (const CapturedRecord& r : log.records())
        if (r.message.find("forged") != std::string::npos) urls.push_back(r.message);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].rfind("===> EndpointUrl            : 'opc.tcp://x\\n===> forged", 0), 0u) << urls[0].substr(0, 80);
    EXPECT_EQ(urls[0].find('\n'), std::string::npos) << "no line of its own";
    EXPECT_LT(urls[0].size(), 400u);
    s->clear();
}

// ---------------------------------------------------------------- connection events

// What a channel's news does while nobody waits for it: opened, invalid and unknown events only log.
TEST_F(SessionEvents, ChannelNewsNobodyWaitsFor) {
    const struct {
        unsigned int event;
        const char* line;
    } cases[] = {
        {1, "Session s1: Connection status changed to: CONNECTED, status = Good"},
        {0, "Connection status changed to: INVALID, status = Good"},
        {7, "Connection status changed to: '- unknown state -' status = Good"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        LogCapture log;
        m_session->onClientConnectionChanged(c.event, QxStatus(OpcUa_Good));
        waitIdle();
        EXPECT_TRUE(Logged(log, c.line, NaltoUtil::TraceLevel::Info));
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_FALSE(m_session->isChannelEventExpected());
        EXPECT_TRUE(m_stack->asyncSequence().empty());
        EXPECT_FALSE(Logged(log, "doConnectDisconnect")) << "no step of the machine runs";
    }
    // A processor that refuses the item: it runs on this thread, with the same outcome.
    m_session->unregisterWorkItemProcessor();
    std::unique_ptr<WorkItemProcessor> stopped(new WorkItemProcessor());
    m_session->registerWorkItemProcessor(stopped.get());
    {
        LogCapture log;
        m_session->onClientConnectionChanged(1, QxStatus(OpcUa_Good));
        EXPECT_TRUE(Logged(log, "Error occurred in postConnectEvent (session: ", NaltoUtil::TraceLevel::Error));
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_FALSE(Logged(log, "doConnectDisconnect"));
    }
    m_session->unregisterWorkItemProcessor();
    m_session->registerWorkItemProcessor(m_processor.get());
    deliverEvents();
    EXPECT_TRUE(m_observer.seen().empty());
}

/* A break of a Connected session's channel with no action running: one
 * error (BadDisconnect for a good status, else the break's status), one
 * state change false, on the dispatcher thread with no session lock held;
 * the subscriptions told in id order; ping off; the reconnect timer on
 * exactly when auto-reconnect is on. */
TEST_F(SessionEvents, BreakOfAConnectedSession) {
    ThreadProbe probe;  // lives until the dispatcher has been stopped and joined below
    const unsigned long dispatcher = probe.thread();
    const struct {
        const char* name;
        unsigned int status;
        unsigned int reported;
        unsigned int autoReconnect;
    } cases[] = {
        {"bad status", OpcUa_BadConnectionClosed, OpcUa_BadConnectionClosed, 1000},
        {"good status", OpcUa_Good, OpcUa_BadDisconnect, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(c.autoReconnect)), OpcUa_Good);
        connect();
        auto journal = std::make_shared<std::vector<std::string>>();
        auto lock = std::make_shared<std::mutex>();
        std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
        for (unsigned int id : {9u, 2u, 5u}) {
            KwCmnPointer<QxClientSubscription> s(new NotedSubscription(journal, lock, "sub" + std::to_string(id)));
            s->setSubscriptionId(id);
            s->changeConnectionState(true);
            ASSERT_EQ(code(m_session->addConnectedSubscription(s.get())), OpcUa_Good);
            subscriptions.push_back(s);
        }
        deliverEvents();
        journal->clear();
        const size_t before = m_observer.calls().size();
        LogCapture log;

        // As the shared secure channel reports it: off the channel first, then the news.
        m_session->setSecureChannel(KwCmnPointer<SecureChannel>());
        m_session->onClientConnectionChanged(2, St(c.status));
        waitIdle();
        deliverUntil(before + 2);

        const std::vector<Recorder::Call> calls = m_observer.calls();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before].what, "error " + std::string(QxGetEnumStatusCodeString(St(c.reported))));
        EXPECT_EQ(calls[before + 1].what, "state 0");
        for (size_t i = before; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].thread, dispatcher) << calls[i].what << " runs on Qx:Event Dispatcher";
            EXPECT_TRUE(calls[i].sessionLockFree) << calls[i].what;
        }
        EXPECT_EQ(*journal, (std::vector<std::string>{"sub2 down", "sub5 down", "sub9 down"}));
        EXPECT_TRUE(m_session->getConnectedSubscriptions().empty());
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_FALSE(scheduled(m_session->pingAction())) << "the keep-alive ping stops with the connection";
        EXPECT_EQ(m_session->isReconnectActionScheduled(), c.autoReconnect != 0);
        if (c.autoReconnect != 0) {
            EXPECT_TRUE(scheduled(m_session->reconnectAction()));
        }
        EXPECT_TRUE(Logged(log, "Session s1: Connection status changed to: DISCONNECTED"));
        EXPECT_TRUE(Logged(log, "onDisconnectEvent Old state: Connected"));
        EXPECT_EQ(Logged(log, "good status on post error", NaltoUtil::TraceLevel::Error), c.status == OpcUa_Good);
        // The record of the loss names the channel's news and the status it came with.
        const std::string reason = std::string("the channel reported its connection closed (") +
                                   QxGetEnumStatusCodeString(St(c.status)) + "), reported with " +
                                   QxGetEnumStatusCodeString(St(c.status));
        EXPECT_EQ(ClientSessionTestAccess::lastLossReason(*m_session), reason);
        EXPECT_TRUE(Logged(log, "counted its connection lost while Connected: " + reason, NaltoUtil::TraceLevel::Warning));
        ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(0)), OpcUa_Good);
        m_session->updateSessionReconnectAction(false);
        EXPECT_FALSE(m_session->isReconnectActionScheduled());
    }
}

/* A connect arms the keep-alive ping half the revised session timeout ahead
 * and counts itself; a second connect without a disconnect reports no second
 * state change; a completion while not Connected arms nothing. */
TEST_F(SessionEvents, ConnectCompletionArmsThePingAndReportsOnce) {
    const struct {
        double revised;
        unsigned int due;
    } timeouts[] = {{10000, 5000}, {4999.9, 2499}, {1, 100}};
    connect();  // the scripted server revises to 10000 ms
    unsigned int connects = 0;
    ASSERT_EQ(code(m_session->getDiagnosticInformation(&connects)), OpcUa_Good);
    EXPECT_EQ(connects, 1u);
    for (const auto& t : timeouts) {
        SCOPED_TRACE(t.revised);
        OpcUa_CreateSessionResponse* record = NewCreateRecord(t.revised);
        CreateAnswer created(St(OpcUa_Good), record);
        ASSERT_EQ(code(m_session->handleCreateSessionResponse(&created)), OpcUa_Good);
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_Good));
        m_session->onConnectComplete(&answer);
        EXPECT_EQ(code(answer.m_status), OpcUa_Good) << "the ping's scheduling is the answer";
        NaltoUtil::ScheduledAction& ping = m_session->pingAction();
        EXPECT_EQ(ping.getDueTick() - ping.getStartTick(), t.due);
        EXPECT_TRUE(scheduled(ping));
    }
    ASSERT_EQ(code(m_session->getDiagnosticInformation(&connects)), OpcUa_Good);
    EXPECT_EQ(connects, 4u);
    deliverEvents();
    EXPECT_EQ(m_observer.seen(), (std::vector<std::string>{"state 1"}));

    // Not Connected: nothing armed, nothing counted, the state change false once.
    m_session->setObjectState(QxClientSession::SessionStateDisconnected);
    AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_BadTimeout));
    m_session->onConnectComplete(&answer);
    m_session->onConnectComplete(&answer);
    EXPECT_EQ(code(answer.m_status), OpcUa_BadTimeout);
    EXPECT_FALSE(scheduled(m_session->pingAction()));
    ASSERT_EQ(code(m_session->getDiagnosticInformation(&connects)), OpcUa_Good);
    EXPECT_EQ(connects, 4u);
    deliverEvents();
    EXPECT_EQ(m_observer.seen(), (std::vector<std::string>{"state 1", "state 0"}));
}

// After a reconnect every subscription starts its synchronisation in list order; one pending reconnect less.
TEST_F(SessionEvents, ReconnectCompletionSynchronisesInListOrder) {
    auto journal = std::make_shared<std::vector<std::string>>();
    auto lock = std::make_shared<std::mutex>();
    std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
    for (const char* name : {"c", "a", "b"}) {
        KwCmnPointer<QxClientSubscription> s(new NotedSubscription(journal, lock, name));
        ASSERT_EQ(code(m_session->addSubscription_API(s.get())), OpcUa_Good);
        subscriptions.push_back(s);
    }
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        journal->clear();
        m_session->setObjectState(connected ? QxClientSession::SessionStateConnected
                                            : QxClientSession::SessionStateDisconnected);
        m_session->addPendingReconnectWorkItem();
        LogCapture log;
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_Good));
        m_session->onReconnectComplete(&answer);
        EXPECT_EQ(*journal, connected ? (std::vector<std::string>{"c sync deep", "a sync deep", "b sync deep"})
                                      : std::vector<std::string>());
        EXPECT_EQ(m_session->getPendingReconnectWorkItems(), 0);
        EXPECT_TRUE(Logged(log, std::string("Reconnect session done, new state:") +
                                    (connected ? "Connected" : "Disconnected")));
    }
    m_session->setObjectState(QxClientSession::SessionStateDisconnected);
}

// Disconnected while a channel is still held is an Error record; the state is stored all the same.
TEST_F(SessionEvents, ObjectStateWithAChannelStillHeld) {
    for (const bool channel : {true, false}) {
        SCOPED_TRACE(channel);
        m_session->setSecureChannel(channel ? KwCmnPointer<SecureChannel>(new SecureChannel())
                                            : KwCmnPointer<SecureChannel>());
        m_session->setObjectState(QxClientSession::SessionStateConnected);
        EXPECT_TRUE(m_session->isConnected_API());
        LogCapture log;
        m_session->setObjectState(QxClientSession::SessionStateDisconnected);
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_EQ(Logged(log, "still using secure channel", NaltoUtil::TraceLevel::Error), channel);
        m_session->setSecureChannel(KwCmnPointer<SecureChannel>());
    }
    deliverEvents();
    EXPECT_TRUE(m_observer.seen().empty()) << "setObjectState posts no event";
}

/* Only one disconnect event waits at a time; when work items are refused
 * each event runs on the calling thread and the next one is taken again. */
TEST_F(SessionEvents, DisconnectEventsQueuedAndRefused) {
    m_session->setObjectState(QxClientSession::SessionStateConnected);
    {
        // The session's thread is held busy: the second event finds the first still pending.
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        class Hold : public NaltoUtil::WorkItem {
        public:
            explicit Hold(std::shared_future<void> f) : m_f(f) {}
            void execute() override { m_f.wait(); }

        private:
            std::shared_future<void> m_f;
        };
        ASSERT_EQ(code(m_session->addWorkItem(new Hold(opened))), OpcUa_Good);
        LogCapture log;
        m_session->postDisconnectEvent(QxStatus(OpcUa_BadConnectionClosed));
        m_session->postDisconnectEvent(QxStatus(OpcUa_BadConnectionClosed));
        EXPECT_TRUE(Logged(log, "Already 2 disconnect event pending - do not post another",
                           NaltoUtil::TraceLevel::Warning));
        gate.set_value();
        waitIdle();
        EXPECT_EQ(CountLogged(log, "onDisconnectEvent Old state"), 1u);
        log.clear();
        m_session->postDisconnectEvent(QxStatus(OpcUa_BadConnectionClosed));
        waitIdle();
        EXPECT_EQ(CountLogged(log, "onDisconnectEvent Old state"), 1u) << "the pending one was taken back";
    }
    // A processor that refuses: each event runs on this thread, and none is lost to the count.
    m_session->unregisterWorkItemProcessor();
    std::unique_ptr<WorkItemProcessor> stopped(new WorkItemProcessor());
    m_session->registerWorkItemProcessor(stopped.get());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        m_session->setObjectState(QxClientSession::SessionStateConnected);
        LogCapture log;
        m_session->postDisconnectEvent(QxStatus(OpcUa_BadConnectionClosed));
        EXPECT_TRUE(Logged(log, "Error occurred in postDisconnectEvent (session: ", NaltoUtil::TraceLevel::Error));
        EXPECT_EQ(CountLogged(log, "onDisconnectEvent Old state: Connected"), 1u);
        EXPECT_FALSE(Logged(log, "disconnect event pending"));
        EXPECT_EQ(m_session->getActualState(), 0u);
    }
    m_session->unregisterWorkItemProcessor();
    m_session->registerWorkItemProcessor(m_processor.get());
    deliverEvents();
    // One error per break of a Connected session; it was never reported connected, so no state change.
    EXPECT_EQ(m_observer.seen(), std::vector<std::string>(4, "error BadConnectionClosed"));
}

// ---------------------------------------------------------------- the change of user

TEST_F(SessionEvents, ImpersonateDifferentUser) {
    UserIdentityTokenStruct first, second;
    UserNameIdentityTokenStruct name;
    name.setUserName("user1");
    name.setPolicyId("username");
    ASSERT_EQ(code(first.setUserNameIdentityToken(name)), OpcUa_Good);
    AnonymousIdentityTokenStruct anonymous;
    anonymous.setPolicyId("anonymous");
    ASSERT_EQ(code(second.setAnonymousIdentityToken(anonymous)), OpcUa_Good);
    const char* const locales[] = {"de-DE", "en"};
    const std::string secondUser = "0  de-DE,en";

    const struct Case {
        const char* name;
        bool connected;
        const char* policy;  // of the new user
        unsigned int activate;
        bool keep;
        unsigned int status;
        bool newUserKept;
        std::vector<std::string> activations;
        bool disconnects;
    } cases[] = {
        {"unknown policy", true, "http://opcfoundation.org/UA/SecurityPolicy#Aes128", OpcUa_Good, false,
         OpcUa_BadInvalidArgument, false, {}, false},
        {"connected, accepted", true, nullptr, OpcUa_Good, false, OpcUa_Good, true, {secondUser}, false},
        {"connected, refused", true, "", OpcUa_BadUserAccessDenied, false, OpcUa_BadUserAccessDenied, false,
         {secondUser}, false},
        {"connected, refused, kept", true, "", OpcUa_BadUserAccessDenied, true, OpcUa_BadUserAccessDenied, true,
         {secondUser}, true},
        {"not connected", false, "", OpcUa_Good, false, OpcUa_BadInvalidState, false, {}, false},
        {"not connected, kept", false, "", OpcUa_Good, true, OpcUa_GoodCompletesAsynchronously, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(code(m_session->setUserIdentityToken_API(&first)), OpcUa_Good);
        ASSERT_EQ(code(m_session->setUserSecurityPolicy_API(cBasic256Sha256)), OpcUa_Good);
        const char* const fr[] = {"fr"};
        if (c.connected) {
            connect();
        }
        // The old locales are set through a change of user while not connected.
        {
            const bool wasConnected = m_session->isConnected_API();
            m_session->setObjectState(QxClientSession::SessionStateDisconnected);
            ASSERT_EQ(code(m_session->impersonateDifferentUser_API(&first, cBasic256Sha256, 1, fr, true)),
                      OpcUa_GoodCompletesAsynchronously);
            if (wasConnected) m_session->setObjectState(QxClientSession::SessionStateConnected);
        }
        m_stack->activateStatus = St(c.activate);
        bool stateLockFree = false;
        std::future<void> other;
        m_stack->duringActivate = [&]() {
            /* Another thread that wants the session's state lock (a timer's
             * work item on a thread every session shares) gets it while the
             * ActivateSession is out: the server's answer is not waited for. */
            other = std::async(std::launch::async, [&]() { m_session->updateSessionReconnectAction(false); });
            stateLockFree = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        };
        const size_t activationsBefore = m_stack->activatedUsers().size();
        const size_t callsBefore = m_stack->asyncSequence().size();
        LogCapture log;
        EXPECT_EQ(code(m_session->impersonateDifferentUser_API(&second, c.policy, 2, locales, c.keep)), c.status);
        if (other.valid()) other.wait();
        waitIdle();
        std::vector<std::string> activations = m_stack->activatedUsers();
        activations.erase(activations.begin(), activations.begin() + static_cast<long>(activationsBefore));
        EXPECT_EQ(activations, c.activations);
        if (!c.activations.empty()) {
            EXPECT_TRUE(stateLockFree) << "ActivateSession runs without the state lock";
        }
        UserIdentityTokenStruct now;
        m_session->getUserIdentityToken(now);
        EXPECT_EQ(now.getType(), c.newUserKept ? 0 : 1);
        EXPECT_EQ(m_session->getUserSecurityPolicy_API(), c.newUserKept ? "" : cBasic256Sha256);
        EXPECT_EQ(m_session->getPreferredLocales(),
                  c.newUserKept ? (std::vector<std::string>{"de-DE", "en"}) : std::vector<std::string>{"fr"});
        EXPECT_EQ(Logged(log, "Disconnecting session due to a changed server certificate.", NaltoUtil::TraceLevel::Info),
                  c.disconnects);
        std::vector<std::string> calls = m_stack->asyncSequence();
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(callsBefore));
        if (c.disconnects) {
            EXPECT_EQ(calls, (std::vector<std::string>{"CloseSession", "closeAsync"}));
            EXPECT_EQ(m_session->getTargetState(), 1u) << "the target stays Connected";
            EXPECT_FALSE(m_session->isConnected_API());
        } else if (c.connected) {
            EXPECT_TRUE(m_session->isConnected_API());
        }
        m_stack->duringActivate = nullptr;
        // A disconnect also sets the target back, so the next case may change the settings a connect uses.
        if (m_session->isConnected_API() || m_session->getTargetState() == QxClientSession::SessionStateConnected) {
            EventWithStatus done;
            ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &done, 0, true)), OpcUa_Good);
            ASSERT_TRUE(done.waitFor(5000));
            waitIdle();
        }
    }
}

// ---------------------------------------------------------------- the session's timers

namespace {

std::atomic<uint64_t> g_timerTick{0};
uint64_t TimerTick() { return g_timerTick; }

// The session's own Reads (keep-alive and monitoring) since the index, with their time-outs.
std::vector<FakeClientStack::AsyncCall> OwnReads(FakeClientStack& stack, size_t from) {
    std::vector<FakeClientStack::AsyncCall> out;
    const std::vector<FakeClientStack::AsyncCall> calls = stack.asyncCalls();
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].what == "Read" && calls[i].handle == 0xFFFFFFFFu) out.push_back(calls[i]);
    return out;
}

}  // namespace

/* The timers' work runs on chosen ticks: the scheduler's thread is not
 * started, so an action runs only when the test calls its execute. */
class SessionTimers : public SessionEvents {
protected:
    void SetUp() override {
        SessionEvents::SetUp();
        g_timerTick = 1000000;
        NaltoUtil::Timer::setTickSource(TimerTick);
    }
    void TearDown() override {
        NaltoUtil::Timer::setTickSource(nullptr);
        SessionEvents::TearDown();
    }
    // Connected with the server's grant of the revised timeout (a connect's completion).
    void connectRevised(double revised) {
        connect();
        OpcUa_CreateSessionResponse* record = NewCreateRecord(revised);
        CreateAnswer created(St(OpcUa_Good), record);
        ASSERT_EQ(code(m_session->handleCreateSessionResponse(&created)), OpcUa_Good);
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_Good));
        m_session->onConnectComplete(&answer);
        waitIdle();
    }
    void runAction(NaltoUtil::ScheduledAction& action) {
        action.execute();
        waitIdle();
    }
    // The same while a connect is held: only the processor's queue runs empty.
    void runActionHeld(NaltoUtil::ScheduledAction& action) {
        action.execute();
        for (int i = 0; i < 1000 && m_processor->getNumWorkItems() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The timers' ticks are written under the state lock by the session's work items.
    unsigned int period(NaltoUtil::ScheduledAction& action) {
        NaltoUtil::SyncLock guard(m_session->getStateLock());
        return action.getDueTick() - action.getStartTick();
    }
    unsigned int due(NaltoUtil::ScheduledAction& action) {
        NaltoUtil::SyncLock guard(m_session->getStateLock());
        return action.getDueTick();
    }
    unsigned int start(NaltoUtil::ScheduledAction& action) {
        NaltoUtil::SyncLock guard(m_session->getStateLock());
        return action.getStartTick();
    }
};

/* The keep-alive period from the server's grant: half of it, whole
 * milliseconds, within 100 ms and 2^31 - 1 ms; a grant that says nothing
 * (NaN, 0, negative) takes the session's own request. A connect with such a
 * grant arms the ping that far ahead, never at once. */
TEST_F(SessionTimers, PingPeriodFromHostileRevisedTimeouts) {
    ASSERT_EQ(code(m_session->setSessionTimeout_API(20000)), OpcUa_Good);
    const struct {
        double revised;
        unsigned int period;
    } cases[] = {
        {60000, 30000}, {4999.9, 2499}, {199, 100}, {1, 100}, {0, 10000}, {-5, 10000},
        {std::nan(""), 10000}, {1e300, 0x7FFFFFFFu}, {4294967296.0 * 2, 0x7FFFFFFFu},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revised);
        EXPECT_EQ(QxClientSession::pingPeriod(c.revised, 20000), c.period);
        OpcUa_CreateSessionResponse* record = NewCreateRecord(c.revised);
        CreateAnswer created(St(OpcUa_Good), record);
        m_session->handleCreateSessionResponse(&created);
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_Good));
        m_session->onConnectComplete(&answer);
        EXPECT_EQ(start(m_session->pingAction()), 1000000u);
        EXPECT_EQ(period(m_session->pingAction()), c.period);
    }
    // A request that says nothing either: the shortest period.
    EXPECT_EQ(QxClientSession::pingPeriod(std::nan(""), 0), 100u);
    EXPECT_EQ(QxClientSession::pingPeriod(-1, -1), 100u);

    // A grant of 1 ms keeps the session up: the ping waits 100 ms and finds its Read answered.
    OpcUa_CreateSessionResponse* record = NewCreateRecord(1);
    CreateAnswer created(St(OpcUa_Good), record);
    m_session->handleCreateSessionResponse(&created);
    AsyncAgentResponse answer(static_cast<tagEnumServiceType>(6), QxStatus(OpcUa_Good));
    m_session->onConnectComplete(&answer);
    m_session->setLastServerRequestTick(1000000);
    const size_t before = m_stack->asyncCalls().size();
    for (int round = 1; round <= 3; ++round) {
        g_timerTick = 1000000 + 100u * static_cast<unsigned int>(round);
        runAction(m_session->pingAction());
        EXPECT_TRUE(m_session->isConnected_API()) << "round " << round;
    }
    EXPECT_EQ(OwnReads(*m_stack, before).size(), 3u);
}

// The setters refuse intervals below their minimums and leave the old value.
TEST_F(SessionTimers, IntervalSettersRefuseValuesBelowTheirMinimums) {
    const struct {
        unsigned int value;
        unsigned int reconnect, monitor;  // the statuses
    } cases[] = {
        {1000, OpcUa_Good, OpcUa_Good},
        {1, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {50, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {99, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {100, OpcUa_BadInvalidArgument, OpcUa_Good},
        {500, OpcUa_BadInvalidArgument, OpcUa_Good},
        {999, OpcUa_BadInvalidArgument, OpcUa_Good},
        {0, OpcUa_Good, OpcUa_Good},
        {0xFFFFFFFFu, OpcUa_Good, OpcUa_Good},
    };
    unsigned int reconnect = m_session->getAutoReconnectInterval_API();
    unsigned int monitor = m_session->getConnectionMonitoringInterval_API();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(code(m_session->setAutoReconnectInterval_API(c.value)), c.reconnect);
        EXPECT_EQ(code(m_session->setConnectionMonitoringInterval_API(c.value)), c.monitor);
        if (c.reconnect == OpcUa_Good) reconnect = c.value;
        if (c.monitor == OpcUa_Good) monitor = c.value;
        EXPECT_EQ(m_session->getAutoReconnectInterval_API(), reconnect);
        EXPECT_EQ(m_session->getConnectionMonitoringInterval_API(), monitor);
    }
}

/* The reconnect timer exists exactly while the interval is not 0, the target
 * Connected and the actual state Disconnected; the setter brings it in line. */
TEST_F(SessionTimers, ReconnectTimerFollowsIntervalTargetAndState) {
    const unsigned int D = QxClientSession::SessionStateDisconnected, C = QxClientSession::SessionStateConnected,
                       G = QxClientSession::SessionStateConnecting, X = QxClientSession::SessionStateDisconnecting;
    const struct {
        unsigned int interval, target, actual;
        bool scheduled;
    } cases[] = {
        {1000, C, D, true},  {0, C, D, false},    {1000, D, D, false}, {1000, C, C, false},
        {1000, C, G, false}, {1000, C, X, false}, {5000, C, D, true},  {1000, D, C, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.target) + " " + std::to_string(c.actual));
        m_session->setTargetState(c.target);
        m_session->setActualState(c.actual);
        LogCapture log;
        ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(c.interval)), OpcUa_Good);
        EXPECT_EQ(m_session->isReconnectActionScheduled(), c.scheduled);
        if (c.scheduled) {
            EXPECT_EQ(period(m_session->reconnectAction()), c.interval);
            EXPECT_EQ(start(m_session->reconnectAction()), 1000000u);
        }
        // Scheduled as it says: taken off to look, then put back in line.
        EXPECT_EQ(scheduled(m_session->reconnectAction()), c.scheduled);
        if (c.scheduled) {
            Scheduler::acquire()->addAction(&m_session->reconnectAction());
        }
    }
    m_session->setTargetState(D);
    m_session->setActualState(D);
    m_session->updateSessionReconnectAction(false);
    EXPECT_FALSE(m_session->isReconnectActionScheduled());

    // A cleared session's timer goes with the rest: it would connect a session nobody wants any more.
    m_session->setTargetState(C);
    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(1000)), OpcUa_Good);
    ASSERT_TRUE(m_session->isReconnectActionScheduled());
    m_session->clear();
    EXPECT_FALSE(m_session->isReconnectActionScheduled());
    EXPECT_FALSE(scheduled(m_session->reconnectAction()));
}

/* Due while a reconnection is under way, the timer starts none; once the
 * connect completes the count is back at 0 and the timer is gone. */
TEST_F(SessionTimers, ReconnectOneAttemptAtATime) {
    connect();
    m_session->setSecureChannel(KwCmnPointer<SecureChannel>());
    m_session->onClientConnectionChanged(2, St(OpcUa_BadConnectionClosed));
    waitIdle();
    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(1000)), OpcUa_Good);
    ASSERT_TRUE(m_session->isReconnectActionScheduled());

    m_stack->once["openAsync"].push_back([] {
        FakeClientStack::Script s;
        s.hold = true;
        return s;
    }());
    const size_t before = m_stack->asyncCalls().size();
    LogCapture log;
    g_timerTick = 1001000;
    runActionHeld(m_session->reconnectAction());
    EXPECT_EQ(m_session->getPendingReconnectWorkItems(), 1) << "the connect is under way";
    for (int i = 0; i < 3; ++i) runActionHeld(m_session->reconnectAction());
    EXPECT_EQ(m_session->getPendingReconnectWorkItems(), 1);
    std::vector<std::string> calls = m_stack->asyncSequence();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    EXPECT_EQ(calls, (std::vector<std::string>{"openAsync"})) << "one attempt in flight";
    EXPECT_EQ(CountLogged(log, "Executing reconnect work item, object state is"), 1u);
    EXPECT_EQ(CountLogged(log, "WorkItem 108 took "), 1u);
    EXPECT_EQ(m_session->getTargetState(), 1u);

    ASSERT_EQ(m_stack->heldAnswers(), 1u);
    m_stack->releaseHeld();
    waitIdle();
    EXPECT_TRUE(m_session->isConnected_API());
    EXPECT_EQ(m_session->getPendingReconnectWorkItems(), 0);
    EXPECT_FALSE(m_session->isReconnectActionScheduled());
    EXPECT_TRUE(Logged(log, "  Removing reconnect action"));
}

/* Without a processor to take its work item the timer logs the refusal and
 * gives the count back, so the next expiry tries again. */
TEST_F(SessionTimers, ReconnectWorkItemRefused) {
    m_session->setTargetState(QxClientSession::SessionStateConnected);
    ASSERT_EQ(code(m_session->setAutoReconnectInterval_API(1000)), OpcUa_Good);
    m_session->unregisterWorkItemProcessor();
    ASSERT_FALSE(ServerWorkItemProcessor::exists());
    LogCapture log;
    m_session->reconnectAction().execute();
    m_session->reconnectAction().execute();
    EXPECT_EQ(m_session->getPendingReconnectWorkItems(), 0);
    EXPECT_EQ(CountLogged(log, "Failed to handle 'reconnect' action timeout: Bad"), 2u);
    // The same for any item: Bad, and the item stays the caller's.
    struct Probe : NaltoUtil::WorkItem {
        void execute() override {}
    };
    std::unique_ptr<Probe> probe(new Probe());
    EXPECT_EQ(code(m_session->addWorkItem(probe.get())), OpcUa_Bad);
    m_session->registerWorkItemProcessor(m_processor.get());
    m_session->setTargetState(QxClientSession::SessionStateDisconnected);
    m_session->updateSessionReconnectAction(false);
}

/* Monitoring reads ServiceLevel at once and then every min(interval, 1000)
 * ms with the interval as time-out; a Read withheld or answered bad for more
 * than the interval ends the connection with BadDisconnect, reported with no
 * session lock held. */
TEST_F(SessionTimers, MonitoringReadsAndDeclaresASilentServerLost) {
    const struct {
        const char* name;
        unsigned int interval, period;
        bool hold;
        unsigned int status;
        bool lost;
    } cases[] = {
        {"answered", 300, 300, false, OpcUa_Good, false},
        {"long interval answered", 5000, 1000, false, OpcUa_Good, false},
        {"withheld", 300, 300, true, OpcUa_Good, true},
        {"answered bad", 300, 300, false, OpcUa_BadTimeout, true},
        {"withheld, long interval", 5000, 1000, true, OpcUa_Good, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        m_stack->script["Read"] = FakeClientStack::Script();
        m_stack->script["Read"].hold = c.hold;
        m_stack->script["Read"].status = St(c.status);
        const size_t before = m_stack->asyncCalls().size();
        const uint64_t start = g_timerTick;
        LogCapture log;
        ASSERT_EQ(code(m_session->setConnectionMonitoringInterval_API(c.interval)), OpcUa_Good);
        waitIdle();
        EXPECT_EQ(period(m_session->monitorAction()), c.period);
        std::vector<FakeClientStack::AsyncCall> reads = OwnReads(*m_stack, before);
        ASSERT_EQ(reads.size(), 1u) << "the first Read goes out at once";
        EXPECT_EQ(reads[0].endpointUrl, "ns=0;i=2267 attribute 13");
        EXPECT_EQ(reads[0].timeoutHint, c.interval);

        // Within the interval a Read still out is waited for.
        g_timerTick = start + c.interval;
        runAction(m_session->monitorAction());
        EXPECT_TRUE(m_session->isConnected_API());
        EXPECT_EQ(OwnReads(*m_stack, before).size(), c.lost ? 1u : 2u);

        g_timerTick = start + c.interval + 1;
        runAction(m_session->monitorAction());
        waitIdle();
        deliverEvents();
        EXPECT_EQ(m_session->isConnected_API(), !c.lost);
        EXPECT_EQ(Logged(log, "No read response received - change state to disconnected",
                         NaltoUtil::TraceLevel::Warning),
                  c.lost);
        const std::string reason =
            "no answer to the monitoring Read within " + std::to_string(c.interval) + " ms, reported with BadDisconnect";
        EXPECT_EQ(Logged(log, "counted its connection lost while Connected: " + reason, NaltoUtil::TraceLevel::Warning),
                  c.lost);
        if (c.lost) {
            EXPECT_EQ(ClientSessionTestAccess::lastLossReason(*m_session), reason);
        }
        EXPECT_EQ(m_session->getPendingMonitorWorkItems(), 0);
        if (c.lost) {
            EXPECT_EQ(m_observer.seen().back(), "state 0");
            EXPECT_FALSE(scheduled(m_session->monitorAction())) << "monitoring stops with the connection";
        } else {
            EXPECT_EQ(OwnReads(*m_stack, before).size(), 3u);
            EXPECT_TRUE(scheduled(m_session->monitorAction()));
        }
        while (m_stack->heldAnswers() > 0) m_stack->releaseHeld();
        waitIdle();
        ASSERT_EQ(code(m_session->setConnectionMonitoringInterval_API(0)), OpcUa_Good);
        m_stack->script.erase("Read");
        EventWithStatus done;
        ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &done, 0, true)), OpcUa_Good);
        ASSERT_TRUE(done.waitFor(5000));
        waitIdle();
        g_timerTick += 100000;
    }
}

/* The keep-alive ping: due half the revised timeout after the connect,
 * moved by good traffic to half a timeout after it, a Read with the Read
 * service time-out when the session has been silent; a ping withheld or
 * answered bad at the next due ends the connection with BadDisconnect and
 * the timer stays off. */
TEST_F(SessionTimers, PingFollowsTrafficAndDetectsASilentServer) {
    ASSERT_EQ(code(m_session->setServiceTimeout_API(TimeoutGroup_DataAccess, 7000)), OpcUa_Good);
    const struct {
        const char* name;
        bool hold;
        unsigned int status;
        bool lost;
    } cases[] = {
        {"answered", false, OpcUa_Good, false},
        {"withheld", true, OpcUa_Good, true},
        {"answered bad", false, OpcUa_BadTimeout, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t t0 = g_timerTick;
        m_session->setLastServerRequestTick(static_cast<unsigned int>(t0));
        connectRevised(60000);
        NaltoUtil::ScheduledAction& ping = m_session->pingAction();
        EXPECT_EQ(due(ping), static_cast<unsigned int>(t0 + 30000));
        m_stack->script["Read"] = FakeClientStack::Script();
        m_stack->script["Read"].hold = c.hold;
        m_stack->script["Read"].status = St(c.status);
        const size_t before = m_stack->asyncCalls().size();
        LogCapture log;

        // Good traffic 10000 ms before the due tick: no Read, due 30000 ms after the traffic.
        m_session->setLastServerRequestTick(static_cast<unsigned int>(t0 + 20000));
        g_timerTick = t0 + 30000;
        runAction(ping);
        EXPECT_TRUE(OwnReads(*m_stack, before).empty());
        EXPECT_EQ(due(ping), static_cast<unsigned int>(t0 + 50000));
        EXPECT_TRUE(scheduled(ping));

        // Silent since: a ping.
        g_timerTick = t0 + 50000;
        runAction(ping);
        std::vector<FakeClientStack::AsyncCall> reads = OwnReads(*m_stack, before);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].endpointUrl, "ns=0;i=2267 attribute 13");
        EXPECT_EQ(reads[0].timeoutHint, 7000u);
        EXPECT_TRUE(Logged(log, "Pinging server", NaltoUtil::TraceLevel::Debug));
        EXPECT_EQ(due(ping), static_cast<unsigned int>(t0 + 80000));
        EXPECT_TRUE(scheduled(ping));

        // The next due: answered, another ping; else the connection is declared lost.
        g_timerTick = t0 + 80000;
        runAction(ping);
        waitIdle();
        deliverEvents();
        EXPECT_EQ(m_session->isConnected_API(), !c.lost);
        EXPECT_EQ(Logged(log, "Pinging server detected timeout", NaltoUtil::TraceLevel::Warning), c.lost);
        EXPECT_EQ(OwnReads(*m_stack, before).size(), c.lost ? 1u : 2u);
        EXPECT_EQ(scheduled(ping), !c.lost);
        if (c.lost) {
            EXPECT_TRUE(Logged(log, "postDisconnectEvent BadDisconnect"));
            EXPECT_EQ(ClientSessionTestAccess::lastLossReason(*m_session),
                      "no answer to the keep-alive Read within 30000 ms, reported with BadDisconnect");
            EXPECT_EQ(m_observer.seen().back(), "state 0");
            // Not Connected: a late expiry changes nothing and arms nothing.
            runAction(ping);
            EXPECT_FALSE(scheduled(ping));
        }
        while (m_stack->heldAnswers() > 0) m_stack->releaseHeld();
        waitIdle();
        m_stack->script.erase("Read");
        EventWithStatus done;
        ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &done, 0, true)), OpcUa_Good);
        ASSERT_TRUE(done.waitFor(5000));
        waitIdle();
        g_timerTick += 100000;
    }
}

}  // namespace clientsession_events_test
