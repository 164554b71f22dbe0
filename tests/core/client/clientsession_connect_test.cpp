// The client session's action queue and its connect and disconnect machine,
// driven through a scripted stack adapter: which steps run for each kind of
// server and answer, what the action ends with, and in which state it
// leaves the session and its channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/application/fake_client_stack.h"
#include "core/client/iclientsessioncallback.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/requestdescr.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_callbacklogappender.h"
#include "nalto_heldlocks.h"
#include "nalto_thread.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsession_connect_test {

namespace {

tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }

const char* const cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// The requester of the actions: records every completion with the thread it ran on.
class Requester : public Refcounted {
public:
    struct Completion {
        unsigned int value;
        unsigned int serviceType;
        unsigned int status;
        unsigned long thread;
        bool waiterAlreadySignalled;
    };
    static void Callback(Refcounted* requester, void* data, unsigned int value, AsyncAgentResponse* response) {
        Requester* self = static_cast<Requester*>(requester);
        EventWithStatus* waiter = static_cast<EventWithStatus*>(data);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_completions.push_back({value, static_cast<unsigned int>(response->m_serviceType),
                                       code(response->m_status),
                                       static_cast<unsigned long>(NaltoUtil::Thread::getCurrentThreadId()),
                                       waiter != nullptr && waiter->waitFor(0)});
        if (self->m_during) self->m_during();
    }
    std::vector<Completion> completions() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_completions;
    }
    std::function<void()> m_during;

private:
    std::mutex m_mutex;
    std::vector<Completion> m_completions;
};

// The step names of the session's log, as numbers.
std::vector<unsigned int> Steps(LogCapture& log) {
    std::map<std::string, unsigned int> numbers;
    for (unsigned int step = 0; step <= 13; ++step) numbers[QxClientSession::stateToString(step)] = step;
    std::vector<unsigned int> steps;
    for (const CapturedRecord& r : log.records()) {
        for (const std::string marker : {"doConnectDisconnect State: ", "doRegisterServer State: "}) {
            const size_t at = r.message.find(marker);
            if (at != std::string::npos) steps.push_back(numbers[r.message.substr(at + marker.size())]);
        }
    }
    return steps;
}

bool Logged(LogCapture& log, const std::string& text, unsigned int level = 0) {
    for (const CapturedRecord& r : log.records())
        if (r.message.find(text) != std::string::npos && (level == 0 || r.level == level)) return true;
    return false;
}

class ClientSessionConnect : public ::testing::Test {
protected:
    void SetUp() override {
        m_stack = new FakeClientStack();
        m_scope.install(m_stack.get());
        ASSERT_EQ(code((m_processor.reset(new WorkItemProcessor()), m_processor->start())), OpcUa_Good);
        m_session = new QxClientSession();
        m_session->registerWorkItemProcessor(m_processor.get());
        m_session->setUrl_API("opc.tcp://server.test:4840");
        m_session->setName("s1");
        m_requester = new Requester();
        m_stack->endpoints = {endpoint(3, cBasic256Sha256, 10), endpoint(2, cBasic256Sha256, 20),
                              endpoint(1, cNone, 30)};
    }
    void TearDown() override {
        m_stack->joinThreads();
        m_session->unregisterWorkItemProcessor();
        m_processor->stop();
        m_processor->wait(5000);
        m_processor.reset();
        m_session->clear();
        m_session = nullptr;
        m_requester = nullptr;
        m_stack = nullptr;  // the adapter goes with restore(), before the lock it may use
        m_scope.restore();
    }
    // A case of a table on a fresh fixture: its session with this mode and policy.
    void restartWith(unsigned int mode, const char* policy) {
        TearDown();
        SetUp();
        ASSERT_EQ(code(m_session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(mode))),
                  OpcUa_Good);
        ASSERT_EQ(code(m_session->setSecurityPolicy_API(policy)), OpcUa_Good);
    }
    static FakeClientStack::Endpoint endpoint(int mode, const std::string& policy, size_t certificateLength) {
        FakeClientStack::Endpoint e;
        e.url = "opc.tcp://server.test:4840";
        e.policy = policy;
        e.mode = mode;
        e.certificateLength = certificateLength;
        return e;
    }
    // Queues a connect (or disconnect) with a waiter and waits for its end; the waiter's status.
    unsigned int run(bool connect, bool setTarget = true) {
        EventWithStatus done;
        const tagEnumStatusCode queued =
            connect ? m_session->connectAsync(m_requester.get(), &Requester::Callback, &done, &done, 7, setTarget)
                    : m_session->disconnectAsync(m_requester.get(), &Requester::Callback, &done, &done, 8, setTarget);
        if (QxStatusIsBad(queued)) return code(queued);
        EXPECT_TRUE(done.waitFor(5000)) << "the action never ended";
        waitIdle();
        return code(done.getStatus());
    }
    // The queue has run empty and the processor has nothing left of it.
    void waitIdle() {
        NaltoUtil::Event idle;
        idle.create(true, false);
        m_session->waitForPendingActions(&idle);
        EXPECT_TRUE(idle.waitFor(5000));
        for (int i = 0; i < 500 && m_processor->getNumWorkItems() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void connected() {
        ASSERT_EQ(run(true), OpcUa_Good);
        ASSERT_TRUE(m_session->isConnected_API());
        m_log.clear();
    }

    StackTest::StackUp m_stackUp;  // the stack memory the answers' records live in
    ScriptedStackScope m_scope;
    LogCapture m_log;
    KwCmnPointer<FakeClientStack> m_stack;
    std::unique_ptr<WorkItemProcessor> m_processor;
    KwCmnPointer<QxClientSession> m_session;
    KwCmnPointer<Requester> m_requester;
};

using Calls = std::vector<std::string>;
using StepList = std::vector<unsigned int>;

TEST_F(ClientSessionConnect, ANewSessionStartsDisconnectedWithNoneAndTheApplicationsPublishPipe) {
    EXPECT_EQ(static_cast<unsigned int>(m_session->getMessageSecurityMode_API()), 1u);
    EXPECT_EQ(m_session->getSecurityPolicy_API(), cNone);
    EXPECT_EQ(m_session->getSessionTimeout_API(), 60000.0);
    EXPECT_EQ(m_session->getChannelUsage(), static_cast<unsigned int>(QxClientSession::USAGE_SESSION));
    EXPECT_EQ(m_session->getActualState(), 0u);
    EXPECT_EQ(m_session->getTargetState(), 0u);
    EXPECT_FALSE(m_session->isChannelEventExpected());
    EXPECT_EQ(m_session->getMaxPipedPublishRequests(), 5u);
    for (unsigned int type = 0; type < 8; ++type)
        EXPECT_EQ(m_session->isOfType(static_cast<tagEnumApiClassType>(type)), type == 3) << type;
    unsigned int connects = 99;
    EXPECT_EQ(code(m_session->getDiagnosticInformation(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->getDiagnosticInformation(&connects)), OpcUa_Good);
    EXPECT_EQ(connects, 0u);
    EXPECT_STREQ(QxClientSession::stateToString(10), "Invalid");
    EXPECT_STREQ(QxClientSession::stateToString(13), "SECURE_CHANNEL_CLOSED");
}

// Each kind of server and user: the steps that run and the requests they send.
TEST_F(ClientSessionConnect, PathsOfTheConnectAndTheDisconnect) {
    struct Case {
        const char* name;
        unsigned int mode;
        const char* policy;
        bool userWithEncryption;
        bool knownSession;
        bool forgotten;  // the server no longer knows the session
        StepList steps;
        Calls calls;
    };
    const Case cases[] = {
        {"None, anonymous", 1, cNone, false, false, false, {0, 4, 7, 8, 9},
         {"openAsync", "CreateSession", "ActivateSession", "Read"}},
        {"Sign", 2, cBasic256Sha256, false, false, false, {0, 1, 2, 3, 4, 7, 8, 9},
         {"openAsync", "GetEndpointsAsync", "closeAsync", "openAsync", "CreateSession", "ActivateSession", "Read"}},
        {"SignAndEncrypt", 3, cBasic256Sha256, false, false, false, {0, 1, 2, 3, 4, 7, 8, 9},
         {"openAsync", "GetEndpointsAsync", "closeAsync", "openAsync", "CreateSession", "ActivateSession", "Read"}},
        {"None, user with an encrypted secret", 1, cNone, true, false, false, {0, 1, 2, 3, 4, 7, 8, 9},
         {"openAsync", "GetEndpointsAsync", "closeAsync", "openAsync", "CreateSession", "ActivateSession", "Read"}},
        {"known session", 1, cNone, false, true, false, {0, 4, 6, 9}, {"openAsync", "ActivateSession", "Read"}},
        {"forgotten session", 1, cNone, false, true, true, {0, 4, 6, 7, 8, 9},
         {"openAsync", "ActivateSession", "CreateSession", "ActivateSession", "Read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartWith(c.mode, c.policy));
        if (c.userWithEncryption) {
            UserNameIdentityTokenStruct user;
            user.setUserName("operator");
            user.setEncryptionAlgorithm("http://www.w3.org/2001/04/xmlenc#rsa-oaep");
            UserIdentityTokenStruct token;
            ASSERT_EQ(code(token.setUserNameIdentityToken(user)), OpcUa_Good);
            ASSERT_EQ(code(m_session->setUserIdentityToken_API(&token)), OpcUa_Good);
        }
        if (c.knownSession) {
            NodeIdStruct id;
            id.setNumeric_API(1, 99);
            m_session->setSessionId(id);
        }
        if (c.forgotten) {
            FakeClientStack::Script gone;
            gone.status = St(OpcUa_BadSessionIdInvalid);
            m_stack->once["ActivateSession"] = {gone};
        }
        m_log.clear();
        EXPECT_EQ(run(true), OpcUa_Good);
        EXPECT_EQ(Steps(m_log), c.steps);
        EXPECT_EQ(m_stack->asyncSequence(), c.calls);
        EXPECT_EQ(m_session->getActualState(), 1u);
        EXPECT_EQ(m_session->getChannelUsage(), 2u);
        EXPECT_FALSE(m_session->isChannelEventExpected());
        EXPECT_EQ(m_session->getNamespaceTable(), m_stack->namespaces);
        const std::vector<Requester::Completion> done = m_requester->completions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].value, 7u);
        EXPECT_EQ(done[0].serviceType, 6u);
        EXPECT_FALSE(done[0].waiterAlreadySignalled) << "the callback comes before the waiter";
        const FakeClientStack::AsyncCall first = m_stack->asyncCalls()[0];
        if (c.calls.size() == 7) {
            // The unsecured channel first; the session's own with the certificate of the matching endpoint.
            EXPECT_EQ(first.mode, 1u);
            EXPECT_EQ(first.policy, cNone);
            EXPECT_EQ(m_stack->asyncCalls()[1].endpointUrl, "") << "the empty server URI is the endpoint URL";
            const FakeClientStack::AsyncCall secure = m_stack->asyncCalls()[3];
            EXPECT_EQ(secure.mode, c.mode);
            EXPECT_EQ(secure.policy, c.policy);
            EXPECT_EQ(secure.serverCertificate.size(), c.mode == 3 ? 10u : c.mode == 2 ? 20u : 30u);
        } else {
            EXPECT_EQ(first.mode, c.mode);
            EXPECT_EQ(first.policy, c.policy);
        }
        EXPECT_EQ(m_stack->asyncCalls().back().endpointUrl, "ns=0;i=2255 attribute 13");
        NodeIdStruct id;
        m_session->getSessionId(id);
        EXPECT_FALSE(id.isNull_API());

        // Disconnect: CloseSession deleting the subscriptions, then the channel.
        m_log.clear();
        const size_t before = m_stack->asyncCalls().size();
        EXPECT_EQ(run(false), OpcUa_Good);
        EXPECT_EQ(Steps(m_log), (StepList{0, 12, 13}));
        const std::vector<FakeClientStack::AsyncCall> calls = m_stack->asyncCalls();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before].what, "CloseSession");
        EXPECT_TRUE(calls[before].deleteSubscriptions);
        EXPECT_EQ(calls[before + 1].what, "closeAsync");
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_TRUE(m_session->getSecureChannel().isNull());
        m_session->getSessionId(id);
        EXPECT_TRUE(id.isNull_API());
        EXPECT_TRUE(m_session->getNamespaceTable().empty()) << "a disconnect that sets the target empties the table";
    }
}

/* The trace callback is the application's code: it runs with no lock of the
 * library held, so that it may call back into the session, here through a
 * thread of its own and waiting for it (a callback under the session's lock
 * blocked that call, a deadlock, until the wait gave up). */
namespace callback_trace {
QxClientSession* g_session = nullptr;
std::atomic<int> g_delivered{0}, g_underLock{0}, g_blocked{0};

void onRecord(const NaltoUtil::LogEvent& event) {
    if (event.source().rfind("QxClientSession", 0) != 0 || g_blocked.load() != 0) return;
    ++g_delivered;
    if (NaltoUtil::HeldLocks::count() != 0) ++g_underLock;
    // Detached: a call the lock holds up must not hold the callback up a second time when it gives up.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> named = done->get_future();
    KwCmnPointer<QxClientSession> session(g_session);
    std::thread([session, done] {
        session->setName_API("renamed by the callback");
        done->set_value();
    }).detach();
    if (named.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++g_blocked;
}
}  // namespace callback_trace

TEST_F(ClientSessionConnect, TheTraceCallbackRunsWithoutTheSessionsLocksAndMayCallBack) {
    ASSERT_EQ(code(m_session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(2))), OpcUa_Good);
    ASSERT_EQ(code(m_session->setSecurityPolicy_API(cBasic256Sha256)), OpcUa_Good);
    callback_trace::g_session = m_session.get();
    callback_trace::g_delivered = 0;
    callback_trace::g_underLock = 0;
    callback_trace::g_blocked = 0;
    ASSERT_TRUE(NaltoUtil::Logger::instance()->addAppender(new NaltoUtil::CallbackLogAppender(&callback_trace::onRecord)));
    EXPECT_EQ(run(true), OpcUa_Good);
    EXPECT_EQ(run(false), OpcUa_Good);
    NaltoUtil::Logger::destroy();  // the appender goes; a record still in flight has nothing to reach
    EXPECT_GT(callback_trace::g_delivered.load(), 5);
    EXPECT_EQ(callback_trace::g_underLock.load(), 0) << "records delivered while the thread held a lock";
    EXPECT_EQ(callback_trace::g_blocked.load(), 0) << "the session's own thread held its lock over the callback";
    std::string name;
    m_session->getName_API(name);
    EXPECT_EQ(name, "renamed by the callback");
}

// The endpoint whose mode and policy equal the session's, byte for byte, gives the server certificate; none
// keeps the one the session had. The namespace table is taken in the server's order, duplicates included.
TEST_F(ClientSessionConnect, EndpointChoiceAndNamespaceTable) {
    const unsigned char preset[5] = {9, 9, 9, 9, 9};
    struct Case {
        const char* name;
        std::vector<FakeClientStack::Endpoint> endpoints;
        size_t certificate;  // the length the session's channel is opened with; 5: the preset one
    };
    const std::string upper = "http://opcfoundation.org/UA/SecurityPolicy#BASIC256SHA256";
    const Case cases[] = {
        {"first match wins", {endpoint(2, cBasic256Sha256, 40), endpoint(2, cBasic256Sha256, 41)}, 40},
        {"policy differs in case only", {endpoint(2, upper, 40)}, 5},
        {"mode differs", {endpoint(3, cBasic256Sha256, 40), endpoint(1, cNone, 41)}, 5},
        {"no endpoints", {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(2));
        m_session->setSecurityPolicy_API(cBasic256Sha256);
        m_session->setServerCertificate_API(5, preset);
        m_stack->endpoints = c.endpoints;
        m_stack->namespaces = {"http://opcfoundation.org/UA/", "urn:a", "urn:b", "urn:a"};
        EXPECT_EQ(run(true), OpcUa_Good);
        ASSERT_EQ(m_stack->asyncCalls().size(), 7u);
        EXPECT_EQ(m_stack->asyncCalls()[3].serverCertificate.size(), c.certificate);
        EXPECT_EQ(m_session->getNamespaceTable(), m_stack->namespaces);
    }
}

/* The CreateSession answer is the server's word, over the session's own
 * channel, on its certificate and endpoints; the endpoint was chosen from a
 * GetEndpoints list that came unsecured. A secured session goes on only
 * when the answer's certificate is the channel's and the answer lists the
 * chosen policy and mode with that certificate, or with none, as some
 * servers leave it out there (a list altered on the way to a weaker mode,
 * say, shows as a mismatch). Without security the
 * certificate proves nothing and varies between servers; the policy and mode
 * must still be listed. The URL is never compared: servers write their host
 * as they know it. A refused answer ends the connect as a bad signature
 * does: no session kept, no ActivateSession, the channel closed. */
TEST_F(ClientSessionConnect, CreateSessionAnswerMustAgreeWithTheChosenEndpoint) {
    using Bytes = FakeClientStack::Bytes;
    // The GetEndpoints list of SetUp: Sign is offered with the 20 bytes 0..19, SignAndEncrypt with 0..9.
    Bytes signCertificate(20);
    for (size_t i = 0; i < signCertificate.size(); ++i) signCertificate[i] = static_cast<unsigned char>(i);
    Bytes otherCertificate = signCertificate;
    otherCertificate.back() ^= 0x01;
    const Bytes noneCertificate(30, 0x33);
    auto listed = [](int mode, const char* policy, const Bytes& certificate, const char* url) {
        FakeClientStack::Endpoint e = endpoint(mode, policy, 0);
        e.certificate = certificate;
        e.url = url;
        return e;
    };
    const char* const elsewhere = "opc.tcp://10.1.2.3:4840/rewritten";
    const char* const cBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
    const std::string upper = "http://opcfoundation.org/UA/SecurityPolicy#BASIC256SHA256";
    using List = std::vector<FakeClientStack::Endpoint>;
    struct Case {
        const char* name;
        unsigned int mode;
        std::optional<Bytes> certificate;  // unset: the channel's
        std::optional<List> endpoints;     // unset: the chosen one alone
        unsigned int status;
        const char* logged;  // the Error record of a refusal
    };
    const char* const certificateCheck = "CreateSession check failed: the server certificate of the answer";
    const char* const listCheck = "CreateSession check failed: the server's endpoints hold none";
    const char* const noListCheck = "CreateSession check failed: the answer lists no server endpoints";
    const Case cases[] = {
        {"Sign, the channel's certificate", 2, std::nullopt, std::nullopt, OpcUa_Good, nullptr},
        {"SignAndEncrypt, the channel's certificate", 3, std::nullopt, std::nullopt, OpcUa_Good, nullptr},
        {"Sign, one byte of the certificate differs", 2, otherCertificate, std::nullopt, OpcUa_BadCertificateInvalid,
         certificateCheck},
        {"Sign, a longer certificate", 2, Bytes(21, 0), std::nullopt, OpcUa_BadCertificateInvalid, certificateCheck},
        {"Sign, no certificate", 2, Bytes(), std::nullopt, OpcUa_BadCertificateInvalid, certificateCheck},
        {"Sign, listed among others under another URL", 2, std::nullopt,
         List{listed(1, cNone, Bytes(), elsewhere), listed(3, cBasic256Sha256, Bytes(10, 0), elsewhere),
              listed(2, cBasic256Sha256, signCertificate, elsewhere)},
         OpcUa_Good, nullptr},
        {"Sign, listed without certificates as node-opcua lists", 2, std::nullopt,
         List{listed(1, cNone, Bytes(), elsewhere), listed(2, cBasic256Sha256, Bytes(), elsewhere)}, OpcUa_Good,
         nullptr},
        {"Sign, the list lacks the policy", 2, std::nullopt,
         List{listed(1, cNone, Bytes(), elsewhere), listed(2, cBasic256, signCertificate, elsewhere)},
         OpcUa_BadSecurityChecksFailed, listCheck},
        {"Sign, the policy differs in case only", 2, std::nullopt,
         List{listed(2, upper.c_str(), signCertificate, elsewhere)}, OpcUa_BadSecurityChecksFailed, listCheck},
        {"Sign, the policy listed with SignAndEncrypt only", 2, std::nullopt,
         List{listed(3, cBasic256Sha256, signCertificate, elsewhere)}, OpcUa_BadSecurityChecksFailed, listCheck},
        {"Sign, the policy and mode listed with another certificate", 2, std::nullopt,
         List{listed(2, cBasic256Sha256, otherCertificate, elsewhere)}, OpcUa_BadSecurityChecksFailed, listCheck},
        {"Sign, no list", 2, std::nullopt, List{}, OpcUa_BadSecurityChecksFailed, noListCheck},
        {"None, no certificate", 1, Bytes(), std::nullopt, OpcUa_Good, nullptr},
        {"None, a certificate given", 1, noneCertificate,
         List{listed(1, cNone, noneCertificate, elsewhere), listed(2, cBasic256Sha256, signCertificate, elsewhere)},
         OpcUa_Good, nullptr},
        {"None, no list", 1, Bytes(), List{}, OpcUa_Good, nullptr},
        {"None, the list lacks None", 1, Bytes(), List{listed(2, cBasic256Sha256, signCertificate, elsewhere)},
         OpcUa_BadSecurityChecksFailed, listCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartWith(c.mode, c.mode == 1 ? cNone : cBasic256Sha256));
        m_stack->sessionCertificate = c.certificate;
        m_stack->sessionEndpoints = c.endpoints;
        m_log.clear();
        EXPECT_EQ(run(true), c.status);
        const bool accepted = c.status == OpcUa_Good;
        NodeIdStruct id;
        m_session->getSessionId(id);
        EXPECT_EQ(id.isNull_API(), !accepted);
        EXPECT_EQ(m_session->getActualState(), accepted ? 1u : 0u);
        EXPECT_EQ(m_session->getSecureChannel().isNull(), !accepted) << "a refused answer leaves no channel";
        EXPECT_FALSE(m_session->isChannelEventExpected());
        const Calls calls = m_stack->asyncSequence();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ActivateSession"), accepted ? 1 : 0);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(m_log, c.logged, NaltoUtil::TraceLevel::Error)) << c.logged;
            EXPECT_TRUE(Logged(m_log, std::string("CreateSession failed: ") +
                                          (c.status == OpcUa_BadCertificateInvalid ? "BadCertificateInvalid"
                                                                                   : "BadSecurityChecksFailed")));
        }
        EXPECT_EQ(Logged(m_log, "CreateSession check failed"), !accepted);
        // Only the unsecured session without a list is let through with a warning.
        EXPECT_EQ(Logged(m_log, "lists no server endpoints; accepted", NaltoUtil::TraceLevel::Warning),
                  c.mode == 1 && c.endpoints && c.endpoints->empty());
    }
}

// The registry's removal: disconnect_API waits until the session has left its server and its channel.
TEST_F(ClientSessionConnect, DisconnectApiLeavesTheServerBeforeItReturns) {
    connected();
    FakeClientStack::Script held;
    held.hold = true;
    m_stack->script["CloseSession"] = held;
    std::future<unsigned int> result =
        std::async(std::launch::async, [this]() { return code(m_session->disconnect_API()); });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the disconnect is still running";
    EXPECT_EQ(m_session->getTargetState(), 0u);
    m_stack->releaseHeld();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), OpcUa_Good);
    EXPECT_EQ(m_session->getActualState(), 0u);
    EXPECT_TRUE(m_session->getSecureChannel().isNull());
    EXPECT_EQ(Steps(m_log), (StepList{0, 12, 13}));
    // The target is Disconnected already: nothing to wait for.
    EXPECT_EQ(code(m_session->disconnect_API()), OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
}

/* A Publish sent before the disconnect can reach the server after the
 * CloseSession, which answers it BadSessionIdInvalid. That answer, handled
 * after the CloseSession's and before the channel's close, is the session's
 * own end: the disconnect reports the Good of its CloseSession and its
 * channel's close, and no loss is told. */
TEST_F(ClientSessionConnect, APublishRefusedAfterTheCloseSessionIsNoLoss) {
    connected();
    FakeClientStack::Script held;
    held.hold = true;
    m_stack->script["closeAsync"] = held;
    EventWithStatus done;
    ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), &Requester::Callback, &done, &done, 8, true)),
              OpcUa_Good);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_stack->heldAnswers() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(m_stack->heldAnswers(), 1u) << "the CloseSession was answered and the channel's close waits";
    EXPECT_EQ(m_session->getActualState(), 3u);
    m_session->onPublishLostTheSession(St(OpcUa_BadSessionIdInvalid), false);
    m_stack->releaseHeld();
    ASSERT_TRUE(done.waitFor(5000));
    waitIdle();
    EXPECT_EQ(code(done.getStatus()), OpcUa_Good);
    EXPECT_EQ(Steps(m_log), (StepList{0, 12, 13}));
    EXPECT_EQ(m_session->getActualState(), 0u);
    EXPECT_TRUE(Logged(m_log, "Session s1 received a publish response with BadSessionIdInvalid while Disconnecting: not a loss"));
    EXPECT_FALSE(Logged(m_log, "Session s1 received a publish response with BadSessionIdInvalid", NaltoUtil::TraceLevel::Error));
}

TEST_F(ClientSessionConnect, DisconnectWithoutSessionOrWithoutChannel) {
    // No channel: nothing is sent.
    EXPECT_EQ(run(false), OpcUa_Good);
    EXPECT_EQ(Steps(m_log), (StepList{0}));
    EXPECT_TRUE(Logged(m_log, "  channel already closed"));
    EXPECT_TRUE(m_stack->asyncSequence().empty());
    // A channel but no session: the channel is closed.
    FakeClientStack::Script stuck;
    stuck.noAnswer = true;
    m_stack->script["openAsync"] = stuck;
    EventWithStatus opening;
    ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), nullptr, nullptr, &opening, 1, true)), OpcUa_Good);
    ASSERT_FALSE(m_session->getSecureChannel().isNull());
    m_log.clear();
    EventWithStatus done;
    ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &done, 2, false)),
              OpcUa_GoodCompletesAsynchronously);
    // The stuck open ends as a closed channel would end it.
    m_session->postDisconnectEvent(St(OpcUa_BadTimeout));
    ASSERT_TRUE(opening.waitFor(5000));
    EXPECT_EQ(code(opening.getStatus()), OpcUa_BadTimeout);
    ASSERT_TRUE(done.waitFor(5000));
    EXPECT_EQ(code(done.getStatus()), OpcUa_Good);
    EXPECT_EQ(Steps(m_log), (StepList{13, 0}));
}

// Answers that go wrong, as the scripted server gives them: how the action ends and where the session is left.
TEST_F(ClientSessionConnect, FailedAnswersEndTheConnectWithTheirStatus) {
    struct Case {
        const char* name;
        unsigned int mode;
        const char* call;
        FakeClientStack::Script script;
        unsigned int status;
        unsigned int state;
        StepList steps;
        const char* logged;
        unsigned int usage = 2;
    };
    auto begin = [](unsigned int status) {
        FakeClientStack::Script s;
        s.begin = St(status);
        return s;
    };
    auto answer = [](unsigned int status, bool record = true) {
        FakeClientStack::Script s;
        s.status = St(status);
        s.record = record;
        return s;
    };
    FakeClientStack::Script twoValues;
    twoValues.readCount = 2;
    FakeClientStack::Script noStrings;
    noStrings.readStrings = false;
    FakeClientStack::Script badValue;
    badValue.valueStatus = St(OpcUa_BadNotReadable);
    const Case cases[] = {
        {"open refused", 1, "openAsync", begin(OpcUa_BadCommunicationError), OpcUa_BadCommunicationError, 0, {0},
         nullptr},
        {"open fails", 1, "openAsync", answer(OpcUa_BadSecurityChecksFailed), OpcUa_BadSecurityChecksFailed, 0,
         {0, 4, 13}, "postDisconnectEvent BadSecurityChecksFailed"},
        {"unsecured open fails", 2, "openAsync", answer(OpcUa_BadConnectionRejected), OpcUa_BadConnectionRejected, 0,
         {0, 1, 13}, nullptr, 2},
        {"GetEndpoints refused", 2, "GetEndpointsAsync", begin(OpcUa_BadTooManyOperations),
         OpcUa_BadTooManyOperations, 0, {0, 1, 13}, nullptr},
        {"GetEndpoints fails", 2, "GetEndpointsAsync", answer(OpcUa_BadTimeout), OpcUa_BadTimeout, 0, {0, 1, 2, 3},
         "GetEndpoints failed: BadTimeout", 1},
        {"GetEndpoints without record", 2, "GetEndpointsAsync", answer(OpcUa_Good, false), OpcUa_BadDisconnect, 0,
         {0, 1, 2, 3}, "GetEndpoints failed: BadDisconnect", 1},
        {"CreateSession refused", 1, "CreateSession", begin(OpcUa_BadOutOfMemory), OpcUa_BadOutOfMemory, 0,
         {0, 4, 13}, nullptr},
        {"CreateSession fails", 1, "CreateSession", answer(OpcUa_BadTooManySessions), OpcUa_BadTooManySessions, 0,
         {0, 4, 7, 13}, "CreateSession failed: BadTooManySessions"},
        {"CreateSession without record", 1, "CreateSession", answer(OpcUa_Good, false), OpcUa_BadInternalError, 0,
         {0, 4, 7, 13}, "CreateSession failed: BadInternalError"},
        {"server signature invalid", 1, "signature", FakeClientStack::Script(), OpcUa_BadApplicationSignatureInvalid,
         0, {0, 4, 7, 13}, "Failed to validate server signature: BadApplicationSignatureInvalid"},
        {"ActivateSession refused", 1, "ActivateSession", begin(OpcUa_BadIdentityTokenInvalid),
         OpcUa_BadIdentityTokenInvalid, 0, {0, 4, 7, 12, 13}, nullptr},
        {"ActivateSession fails", 1, "ActivateSession", answer(OpcUa_BadIdentityTokenRejected),
         OpcUa_BadIdentityTokenRejected, 0, {0, 4, 7, 8, 12, 13}, nullptr},
        {"ActivateSession without record", 1, "ActivateSession", answer(OpcUa_Good, false), OpcUa_BadInternalError, 0,
         {0, 4, 7, 8}, nullptr},
        {"Read refused", 1, "Read", begin(OpcUa_BadTooManyOperations), OpcUa_Good, 1, {0, 4, 7, 8}, nullptr},
        {"Read fails", 1, "Read", answer(OpcUa_BadTimeout), OpcUa_Good, 1, {0, 4, 7, 8, 9}, nullptr},
        {"Read answers two values", 1, "Read", twoValues, OpcUa_Good, 1, {0, 4, 7, 8, 9}, nullptr},
        {"Read answers no array", 1, "Read", noStrings, OpcUa_Good, 1, {0, 4, 7, 8, 9}, nullptr},
        {"Read answers a bad value", 1, "Read", badValue, OpcUa_Good, 1, {0, 4, 7, 8, 9}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(c.mode));
        m_session->setSecurityPolicy_API(c.mode == 1 ? cNone : cBasic256Sha256);
        m_stack->script[c.call] = c.script;
        if (std::string(c.call) == "signature") m_stack->signatureStatus = St(OpcUa_BadApplicationSignatureInvalid);
        m_log.clear();
        EXPECT_EQ(run(true), c.status);
        EXPECT_EQ(Steps(m_log), c.steps);
        EXPECT_EQ(m_session->getActualState(), c.state);
        EXPECT_EQ(m_session->getChannelUsage(), c.usage);
        EXPECT_FALSE(m_session->isChannelEventExpected());
        EXPECT_EQ(m_session->getSecureChannel().isNull(), c.state == 0) << "a failed connect leaves no channel";
        EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
        NodeIdStruct id;
        m_session->getSessionId(id);
        // A session the server made and activated without a record stays known for the next connect.
        const bool kept = c.state == 1 || c.steps.back() == 8;
        EXPECT_EQ(id.isNull_API(), !kept) << "no session is kept on a server that failed the connect";
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(m_log, c.logged)) << c.logged;
        }
        // A connect that reached the server but not its namespace table keeps the table it had.
        if (c.state == 1) {
            EXPECT_TRUE(m_session->getNamespaceTable().empty());
        }
    }
}

TEST_F(ClientSessionConnect, FailedAnswersEndTheDisconnect) {
    struct Case {
        const char* name;
        const char* call;
        FakeClientStack::Script script;
        unsigned int status;
        StepList steps;
    };
    FakeClientStack::Script refused;
    refused.begin = St(OpcUa_BadConnectionClosed);
    FakeClientStack::Script failed;
    failed.status = St(OpcUa_BadSessionIdInvalid);
    FakeClientStack::Script closeRefused;
    closeRefused.begin = St(OpcUa_BadInvalidState);
    // A server may drop the connection once it has answered the CloseSession: the disconnect still did what it was asked.
    FakeClientStack::Script closedBad;
    closedBad.status = St(OpcUa_BadSecureChannelClosed);
    const Case cases[] = {
        {"CloseSession refused", "CloseSession", refused, OpcUa_BadConnectionClosed, {0, 13}},
        {"CloseSession fails", "CloseSession", failed, OpcUa_BadSessionIdInvalid, {0, 12, 13}},
        {"close refused", "closeAsync", closeRefused, OpcUa_Good, {0, 12, 13}},
        {"channel closes bad after a good CloseSession", "closeAsync", closedBad, OpcUa_Good, {0, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        connected();
        m_stack->script[c.call] = c.script;
        EXPECT_EQ(run(false), c.status);
        EXPECT_EQ(Steps(m_log), c.steps);
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_TRUE(m_session->getSecureChannel().isNull());
        EXPECT_FALSE(m_session->isChannelEventExpected());
    }
}

// An answer of the wrong kind in each step, given while the connect waits for its channel.
TEST_F(ClientSessionConnect, WrongAnswersInEachStep) {
    struct Case {
        unsigned int step;
        int serviceType;  // -1: no answer
        unsigned int expected;
    };
    const Case cases[] = {
        {0, 8, OpcUa_BadInternalError},   {4, -1, OpcUa_BadInternalError}, {1, 1, OpcUa_BadInternalError},
        {4, 1, OpcUa_BadInternalError},   {2, 8, OpcUa_BadInternalError},  {6, 8, OpcUa_BadInternalError},
        {7, 8, OpcUa_BadInternalError},   {8, 7, OpcUa_BadInternalError},  {12, 8, OpcUa_BadInternalError},
        {9, 7, OpcUa_BadInvalidState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TearDown();
        SetUp();
        FakeClientStack::Script held;
        held.hold = true;
        m_stack->script["openAsync"] = held;
        EventWithStatus done;
        ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, &done, &done, 1, true)),
                  OpcUa_Good);
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(c.serviceType < 0 ? 0 : c.serviceType),
                                  St(OpcUa_Good));
        m_session->doConnectDisconnect(c.step, c.serviceType < 0 ? nullptr : &answer);
        ASSERT_TRUE(done.waitFor(5000));
        EXPECT_EQ(code(done.getStatus()), c.expected);
        // No failure leaves the action pending.
        waitIdle();
        EXPECT_EQ(m_session->getPendingActionCount(), 0u);
        // Called with an answer where none belongs (or none where one does) only ends the action.
        const bool calledWrongly = (c.step == 0) != (c.serviceType < 0) || c.step == 9;
        if (!calledWrongly) {
            EXPECT_EQ(m_session->getActualState(), 0u);
            EXPECT_TRUE(m_session->getSecureChannel().isNull());
        }
    }
    // Without an action the machine has nothing to run.
    AsyncAgentResponse stray(static_cast<tagEnumServiceType>(0), St(OpcUa_Good));
    EXPECT_EQ(code(m_session->doConnectDisconnect(4, &stray)), OpcUa_BadInternalError);
    EXPECT_TRUE(Logged(m_log, "No action in doConnectDisconnect"));
}

TEST_F(ClientSessionConnect, TheQueueTakesThreeActionsAndRefusesWhileSomeoneWaitsForIt) {
    EventWithStatus w;
    EXPECT_EQ(code(m_session->connectAsync(nullptr, &Requester::Callback, nullptr, &w, 0, true)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->connectAsync(m_requester.get(), nullptr, nullptr, nullptr, 0, true)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, nullptr, 0, true)),
              OpcUa_BadInvalidArgument);
    // Not asked to set the target, a connect needs a target Connected.
    EXPECT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, nullptr, nullptr, 0, false)),
              OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);

    FakeClientStack::Script held;
    held.hold = true;
    m_stack->script["openAsync"] = held;
    EventWithStatus first, second, third;
    // The first runs its first step on this thread: the channel is asked for before the call returns.
    EXPECT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, &first, &first, 1, true)),
              OpcUa_Good);
    EXPECT_EQ(m_stack->asyncSequence(), Calls{"openAsync"});
    EXPECT_EQ(m_session->getActualState(), 2u);
    EXPECT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, &second, &second, 2, true)),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(code(m_session->disconnectAsync(m_requester.get(), &Requester::Callback, &third, &third, 3, false)),
              OpcUa_GoodCompletesAsynchronously);
    m_log.clear();
    EventWithStatus fourth;
    EXPECT_EQ(code(m_session->connectAsync(m_requester.get(), nullptr, nullptr, &fourth, 4, true)),
              OpcUa_BadTooManyOperations);
    EXPECT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &fourth, 4, true)),
              OpcUa_BadTooManyOperations);
    std::ostringstream address;
    address << static_cast<const void*>(m_session.get());
    EXPECT_TRUE(Logged(m_log, "connectAsync: Too many actions (session: " + address.str() + ")",
                       NaltoUtil::TraceLevel::Warning));
    EXPECT_TRUE(Logged(m_log, "disconnectAsync: Too many actions (session: " + address.str() + ")"));
    EXPECT_EQ(m_session->getPendingActionCount(), 3u);

    // The queue runs empty: the first connects, the second finds it connected, the disconnect runs last.
    m_stack->script["openAsync"] = FakeClientStack::Script();
    m_stack->releaseHeld();
    ASSERT_TRUE(first.waitFor(5000));
    ASSERT_TRUE(second.waitFor(5000));
    ASSERT_TRUE(third.waitFor(5000));
    EXPECT_EQ(code(first.getStatus()), OpcUa_Good);
    EXPECT_EQ(code(second.getStatus()), OpcUa_Good);
    EXPECT_EQ(code(third.getStatus()), OpcUa_Good);
    waitIdle();
    const std::vector<Requester::Completion> done = m_requester->completions();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].value, 1u);
    EXPECT_EQ(done[1].value, 2u);
    EXPECT_EQ(done[2].value, 3u);
    EXPECT_EQ(done[2].serviceType, 1u);
    EXPECT_EQ(m_session->getActualState(), 0u);
    // The second connect sent nothing.
    EXPECT_EQ(m_stack->asyncSequence(),
              (Calls{"openAsync", "CreateSession", "ActivateSession", "Read", "CloseSession", "closeAsync"}));

    // While someone waits for the queue to run empty it takes nothing, without a warning.
    m_stack->script["openAsync"] = held;
    EventWithStatus running;
    ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), nullptr, nullptr, &running, 5, true)), OpcUa_Good);
    NaltoUtil::Event idle;
    idle.create(true, false);
    m_session->waitForPendingActions(&idle);
    EXPECT_FALSE(idle.waitFor(0));
    m_log.clear();
    EXPECT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &fourth, 6, true)),
              OpcUa_BadTooManyOperations);
    EXPECT_FALSE(Logged(m_log, "Too many actions"));
    m_stack->releaseHeld();
    ASSERT_TRUE(running.waitFor(5000));
    EXPECT_TRUE(idle.waitFor(5000));
    // And an idle session signals at once.
    NaltoUtil::Event now;
    now.create(true, false);
    m_session->waitForPendingActions(&now);
    EXPECT_TRUE(now.waitFor(0));
}

// The register server action: its own channel (usage register server) with the session's mode and policy,
// RegisterServer with the flag, then the channel closed again; each failure ends it with its status and
// leaves the session Disconnected without a channel.
TEST_F(ClientSessionConnect, RegisterServerPathsAndFailures) {
    struct Case {
        const char* name;
        const char* failing;  // the call whose script is changed; null: none
        FakeClientStack::Script script;
        bool online;
        StepList steps;
        Calls calls;
        unsigned int status;
    };
    FakeClientStack::Script refused;
    refused.begin = St(OpcUa_BadCommunicationError);
    FakeClientStack::Script badOpen;
    badOpen.status = St(OpcUa_BadSecurityChecksFailed);
    FakeClientStack::Script closed;
    closed.closed = true;
    closed.status = St(OpcUa_BadSecureChannelClosed);
    FakeClientStack::Script badAnswer;
    badAnswer.status = St(OpcUa_BadServiceUnsupported);
    FakeClientStack::Script notSent;
    notSent.begin = St(OpcUa_BadInvalidState);
    FakeClientStack::Script badClose;
    badClose.status = St(OpcUa_BadConnectionClosed);
    const Case cases[] = {
        {"good, online", nullptr, {}, true, {0, 4, 5, 13}, {"openAsync", "RegisterServer", "closeAsync"}, OpcUa_Good},
        {"good, offline", nullptr, {}, false, {0, 4, 5, 13}, {"openAsync", "RegisterServer", "closeAsync"},
         OpcUa_Good},
        {"refused open", "openAsync", refused, true, {0}, {"openAsync"}, OpcUa_BadCommunicationError},
        {"channel opens bad", "openAsync", badOpen, true, {0, 4, 13}, {"openAsync"}, OpcUa_BadSecurityChecksFailed},
        // The channel gives up before it opens: its close ends the action with the close's status.
        {"channel closes instead of opening", "openAsync", closed, true, {0, 13}, {"openAsync"},
         OpcUa_BadSecureChannelClosed},
        {"bad RegisterServer answer", "RegisterServer", badAnswer, true, {0, 4, 5, 13},
         {"openAsync", "RegisterServer", "closeAsync"}, OpcUa_BadServiceUnsupported},
        {"RegisterServer not sent", "RegisterServer", notSent, true, {0, 4, 13},
         {"openAsync", "RegisterServer", "closeAsync"}, OpcUa_BadInvalidState},
        // A good registration takes the close's status: only a bad status already set is kept.
        {"close answers bad after a good registration", "closeAsync", badClose, true, {0, 4, 5, 13},
         {"openAsync", "RegisterServer", "closeAsync"}, OpcUa_BadConnectionClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartWith(3, cBasic256Sha256));
        if (c.failing != nullptr) m_stack->script[c.failing] = c.script;
        m_log.clear();
        NaltoUtil::Event done;
        done.create(true, false);
        ASSERT_EQ(code(m_session->registerServer(m_requester.get(), &Requester::Callback, &done, 21, c.online)),
                  OpcUa_Good);
        ASSERT_TRUE(done.waitFor(5000)) << "the action never ended";
        waitIdle();
        EXPECT_EQ(Steps(m_log), c.steps);
        EXPECT_EQ(m_stack->asyncSequence(), c.calls);
        const std::vector<FakeClientStack::AsyncCall> calls = m_stack->asyncCalls();
        EXPECT_EQ(calls[0].mode, 3u);
        EXPECT_EQ(calls[0].policy, cBasic256Sha256);
        if (calls.size() > 1) {
            EXPECT_EQ(calls[1].handle, 5u) << "the answer enters step 5";
            EXPECT_EQ(calls[1].mode, c.online ? 1u : 0u);
        }
        const std::vector<Requester::Completion> completions = m_requester->completions();
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].value, 21u);
        EXPECT_EQ(completions[0].serviceType, 3u);
        EXPECT_EQ(completions[0].status, c.status);
        EXPECT_TRUE(Logged(m_log, std::string("Sending response to agent: ") +
                                      QxGetEnumStatusCodeString(St(c.status))));
        EXPECT_EQ(m_session->getChannelUsage(), static_cast<unsigned int>(QxClientSession::USAGE_REGISTERSERVER));
        EXPECT_EQ(m_session->getActualState(), 0u);
        EXPECT_FALSE(m_session->isChannelEventExpected());
        EXPECT_TRUE(m_session->getSecureChannel().isNull());
        EXPECT_EQ(m_session->getPendingActionCount(), 0u);
    }
}

// The register machine called wrongly: an answer in step 0, none in 4, 5 or 13, a closed-channel answer in 4;
// each ends the action BadInternalError and none leaves it pending. A stray answer behind a connect is not
// taken for the connect's.
TEST_F(ClientSessionConnect, RegisterServerCalledWrongly) {
    struct Case {
        unsigned int step;
        int serviceType;  // -1: no answer
    };
    const Case cases[] = {{0, 3}, {4, -1}, {5, -1}, {13, -1}, {4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TearDown();
        SetUp();
        FakeClientStack::Script held;
        held.hold = true;
        m_stack->script["openAsync"] = held;
        NaltoUtil::Event done;
        done.create(true, false);
        ASSERT_EQ(code(m_session->registerServer(m_requester.get(), &Requester::Callback, &done, 1, true)),
                  OpcUa_Good);
        AsyncAgentResponse answer(static_cast<tagEnumServiceType>(c.serviceType < 0 ? 0 : c.serviceType),
                                  St(OpcUa_Good));
        m_session->doRegisterServer(c.step, c.serviceType < 0 ? nullptr : &answer);
        ASSERT_TRUE(done.waitFor(5000));
        ASSERT_EQ(m_requester->completions().size(), 1u);
        EXPECT_EQ(m_requester->completions()[0].status, static_cast<unsigned int>(OpcUa_BadInternalError));
        waitIdle();
        EXPECT_EQ(m_session->getPendingActionCount(), 0u);
    }
    AsyncAgentResponse stray(static_cast<tagEnumServiceType>(3), St(OpcUa_Good));
    EXPECT_EQ(code(m_session->doRegisterServer(5, &stray)), OpcUa_BadInternalError);
    EXPECT_TRUE(Logged(m_log, "No action in doRegisterServer"));
    FakeClientStack::Script held;
    held.hold = true;
    m_stack->script["openAsync"] = held;
    EventWithStatus connect;
    ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), nullptr, nullptr, &connect, 1, true)), OpcUa_Good);
    EXPECT_EQ(code(m_session->doRegisterServer(5, &stray)), OpcUa_BadInternalError);
    EXPECT_FALSE(connect.waitFor(0)) << "the connect still runs";
    m_stack->script["openAsync"] = FakeClientStack::Script();
    m_stack->releaseHeld();
    ASSERT_TRUE(connect.waitFor(5000));
    EXPECT_EQ(code(connect.getStatus()), OpcUa_Good);
}

// The register server action shares the queue with connects and disconnects: its limit, its refusal while
// someone waits for the queue, its turn behind a running connect, and a session that rides a channel of its
// own is not registered over it.
TEST_F(ClientSessionConnect, RegisterServerTakesItsTurnInTheQueue) {
    FakeClientStack::Script held;
    held.hold = true;
    m_stack->script["openAsync"] = held;
    EventWithStatus connect;
    NaltoUtil::Event registered, second;
    registered.create(true, false);
    second.create(true, false);
    ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, &connect, &connect, 1, true)),
              OpcUa_Good);
    EXPECT_EQ(code(m_session->registerServer(m_requester.get(), &Requester::Callback, &registered, 2, true)),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(code(m_session->registerServer(m_requester.get(), nullptr, &second, 3, true)),
              OpcUa_GoodCompletesAsynchronously);
    m_log.clear();
    EXPECT_EQ(code(m_session->registerServer(m_requester.get(), &Requester::Callback, nullptr, 4, true)),
              OpcUa_BadTooManyOperations);
    EXPECT_EQ(code(m_session->disconnectAsync(m_requester.get(), &Requester::Callback, nullptr, nullptr, 4, true)),
              OpcUa_BadTooManyOperations);
    std::ostringstream address;
    address << static_cast<const void*>(m_session.get());
    EXPECT_TRUE(Logged(m_log, "registerServer: Too many actions (session: " + address.str() + ")",
                       NaltoUtil::TraceLevel::Warning));
    EXPECT_EQ(m_stack->asyncSequence(), Calls{"openAsync"}) << "the registrations wait for the connect";

    // The connect ends Connected; the registrations behind it leave its channel alone.
    m_stack->script["openAsync"] = FakeClientStack::Script();
    m_stack->releaseHeld();
    ASSERT_TRUE(connect.waitFor(5000));
    ASSERT_TRUE(registered.waitFor(5000));
    ASSERT_TRUE(second.waitFor(5000));
    waitIdle();
    EXPECT_EQ(code(connect.getStatus()), OpcUa_Good);
    std::vector<Requester::Completion> done = m_requester->completions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].value, 1u);
    EXPECT_EQ(done[1].value, 2u);
    EXPECT_EQ(done[1].serviceType, 3u);
    EXPECT_EQ(done[1].status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_TRUE(m_session->isConnected_API());
    EXPECT_FALSE(m_session->getSecureChannel().isNull());
    EXPECT_EQ(m_session->getChannelUsage(), static_cast<unsigned int>(QxClientSession::USAGE_SESSION));
    EXPECT_EQ(m_stack->asyncSequence(), (Calls{"openAsync", "CreateSession", "ActivateSession", "Read"}));

    // Disconnected, a registration runs; while someone waits for the queue another is refused, silently.
    ASSERT_EQ(run(false), OpcUa_Good);
    m_stack->script["openAsync"] = held;
    NaltoUtil::Event third;
    third.create(true, false);
    ASSERT_EQ(code(m_session->registerServer(m_requester.get(), nullptr, &third, 5, false)), OpcUa_Good);
    NaltoUtil::Event idle;
    idle.create(true, false);
    m_session->waitForPendingActions(&idle);
    m_log.clear();
    EXPECT_EQ(code(m_session->registerServer(m_requester.get(), &Requester::Callback, nullptr, 6, true)),
              OpcUa_BadTooManyOperations);
    EXPECT_FALSE(Logged(m_log, "Too many actions"));
    m_stack->script["openAsync"] = FakeClientStack::Script();
    m_stack->releaseHeld();
    ASSERT_TRUE(third.waitFor(5000));
    EXPECT_TRUE(idle.waitFor(5000));
    EXPECT_EQ(m_stack->asyncSequence().back(), "closeAsync");
    EXPECT_EQ(m_session->getActualState(), 0u);
}

TEST_F(ClientSessionConnect, ConnectStatesAgainstTheTarget) {
    connected();
    // Connected already.
    EXPECT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, nullptr, nullptr, 0, true)),
              OpcUa_BadInvalidState);
    // A connect queued behind a disconnect ends BadInvalidState when the target is Disconnected by its start.
    FakeClientStack::Script held;
    held.hold = true;
    m_stack->script["CloseSession"] = held;
    EventWithStatus disconnect, connect;
    ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), nullptr, nullptr, &disconnect, 1, false)),
              OpcUa_Good);
    ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), nullptr, nullptr, &connect, 2, false)),
              OpcUa_GoodCompletesAsynchronously);
    m_session->setTargetState(QxClientSession::SessionStateDisconnected);
    m_stack->releaseHeld();
    ASSERT_TRUE(disconnect.waitFor(5000));
    ASSERT_TRUE(connect.waitFor(5000));
    EXPECT_EQ(code(disconnect.getStatus()), OpcUa_Good);
    EXPECT_EQ(code(connect.getStatus()), OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getActualState(), 0u);
}

// The mended fault: a finished action whose completion cannot be queued on the session's processor is
// handed back on the calling thread once the session's locks are free - callback, then waiter - and only
// then does the next action start.
TEST_F(ClientSessionConnect, ACompletionThatCannotBeQueuedIsDeliveredOnTheCallingThread) {
    WorkItemProcessor refusing;  // never started: it takes no item
    m_session->registerWorkItemProcessor(&refusing);
    FakeClientStack::Script held;
    held.hold = true;
    held.status = St(OpcUa_BadSecurityChecksFailed);
    m_stack->script["openAsync"] = held;
    EventWithStatus connect, disconnect;
    ASSERT_EQ(code(m_session->connectAsync(m_requester.get(), &Requester::Callback, &connect, &connect, 1, true)),
              OpcUa_Good);
    ASSERT_EQ(code(m_session->disconnectAsync(m_requester.get(), &Requester::Callback, &disconnect, &disconnect, 2,
                                              false)),
              OpcUa_GoodCompletesAsynchronously);
    bool lockFreeInCallback = true;
    m_requester->m_during = [&] {
        auto other = std::async(std::launch::async, [&] { return m_session->getActualState(); });
        lockFreeInCallback &= other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    // The failed open comes back on this thread; both actions end before release returns.
    m_stack->releaseHeld();
    EXPECT_TRUE(connect.waitFor(0));
    EXPECT_TRUE(disconnect.waitFor(0));
    EXPECT_EQ(code(connect.getStatus()), OpcUa_BadSecurityChecksFailed);
    EXPECT_EQ(code(disconnect.getStatus()), OpcUa_Good);
    const std::vector<Requester::Completion> done = m_requester->completions();
    ASSERT_EQ(done.size(), 2u);
    const unsigned long self = static_cast<unsigned long>(NaltoUtil::Thread::getCurrentThreadId());
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].value, i + 1);
        EXPECT_EQ(done[i].thread, self);
        EXPECT_FALSE(done[i].waiterAlreadySignalled);
    }
    EXPECT_TRUE(lockFreeInCallback);
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
    EXPECT_TRUE(Logged(m_log, "Failed to handle async response", NaltoUtil::TraceLevel::Error));
    m_requester->m_during = nullptr;
    m_session->registerWorkItemProcessor(m_processor.get());
}

/* The application may set the server certificate while a connect is under
 * way; the connect replaces the same certificate with the one the server's
 * endpoint offers. Both go under the session's lock: no torn or doubly
 * freed certificate (ThreadSanitizer and AddressSanitizer watch), and the
 * connect still sends a whole one. */
TEST_F(ClientSessionConnect, ServerCertificateSetWhileAConnectReplacesIt) {
    m_stack->answerOnThreads = true;
    ASSERT_EQ(code(m_session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(3))), OpcUa_Good);
    ASSERT_EQ(code(m_session->setSecurityPolicy_API(cBasic256Sha256)), OpcUa_Good);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        std::vector<unsigned char> bytes(64, 0x5A);
        for (unsigned int i = 0; !stop.load(); ++i) {
            EXPECT_EQ(code(m_session->setServerCertificate_API(1 + i % 64, bytes.data())), OpcUa_Good);
            ByteStringStruct copy;
            m_session->getServerCertificate(copy);
            if ((i & 63) == 0) std::this_thread::yield();
        }
    });
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(run(true), OpcUa_Good) << round;
        EXPECT_EQ(run(false), OpcUa_Good) << round;
    }
    stop = true;
    setter.join();
    // Every session channel went out with a whole certificate: the endpoint's (10 bytes) or one of the setter's.
    for (const FakeClientStack::AsyncCall& sent : m_stack->asyncCalls()) {
        if (sent.what != "openAsync" || sent.mode != 3) continue;
        EXPECT_GE(sent.serverCertificate.size(), 1u);
        EXPECT_LE(sent.serverCertificate.size(), 64u);
    }
}

// Answers arrive on threads of their own while several threads queue connects and disconnects: every
// accepted action ends, none twice, and the queue runs empty.
TEST_F(ClientSessionConnect, AnswersOnOtherThreadsWhileActionsAreQueued) {
    m_stack->answerOnThreads = true;
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                EventWithStatus done;
                const tagEnumStatusCode queued =
                    (i + t) % 2 == 0
                        ? m_session->connectAsync(m_requester.get(), &Requester::Callback, nullptr, &done, 1, true)
                        : m_session->disconnectAsync(m_requester.get(), &Requester::Callback, nullptr, &done, 2, true);
                if (QxStatusIsBad(queued)) {
                    ++refused;
                    continue;
                }
                ++accepted;
                EXPECT_TRUE(done.waitFor(20000));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    waitIdle();
    m_stack->joinThreads();
    waitIdle();
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(m_requester->completions().size(), static_cast<size_t>(accepted.load()));
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
    const unsigned int state = m_session->getActualState();
    EXPECT_TRUE(state == 0 || state == 1) << state;
    EXPECT_EQ(m_session->getSecureChannel().isNull(), state == 0);
}

TEST_F(ClientSessionConnect, ClearLeavesNothingRunning) {
    connected();
    KwCmnPointer<QxClientSubscription> subscription(new QxClientSubscription());
    subscription->changeConnectionState(true);
    ASSERT_EQ(code(m_session->addConnectedSubscription(subscription.get())), OpcUa_Good);
    RequestDescr request(ServiceType_Read, ClientAsyncRequestType_Read, m_session.get(), nullptr,
                         static_cast<AsyncAgentCallback>(nullptr), 0);
    ASSERT_EQ(code(m_session->registerOpenRequest(&request)), OpcUa_Good);
    m_session->setAutoReconnectInterval_API(5000);
    m_session->clear();
    EXPECT_EQ(m_session->getAutoReconnectInterval_API(), 0u);
    EXPECT_EQ(m_session->getActualState(), 0u);
    EXPECT_EQ(m_session->getTargetState(), 0u);
    EXPECT_FALSE(m_session->isChannelEventExpected());
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u) << "dropped without being completed";
    EXPECT_TRUE(m_session->getConnectedSubscriptions().empty());
    EXPECT_FALSE(subscription->isConnected());
    m_session->removeSessionFromSecureChannel();
}

// The observer hears of state changes and errors with a reference held across the call and the session's
// lock free; after unregisterSubscriber (and clear) nothing reaches it.
TEST(ClientSessionObserver, CallbacksReachTheObserverUntilItIsTakenAway) {
    struct Observer : public IClientSessionCallback {
        void addRefInterface() const override { ++refs; }
        void releaseInterface() const override { --refs; }
        void onStateChange(QxClientSession* s, bool connected) override {
            calls.push_back(std::string("state ") + (connected ? "1" : "0"));
            heldDuringCall = refs.load();
            session = s;
        }
        void onError(QxClientSession*, tagEnumStatusCode status) override {
            calls.push_back("error " + std::to_string(code(status)));
        }
        mutable std::atomic<int> refs{0};
        int heldDuringCall = 0;
        QxClientSession* session = nullptr;
        std::vector<std::string> calls;
    } observer;
    KwCmnPointer<QxClientSession> session(new QxClientSession(&observer, nullptr));
    session->onStateChange_Callback(true);
    session->onError_Callback(St(OpcUa_BadDisconnect));
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"state 1", "error " + std::to_string(OpcUa_BadDisconnect)}));
    EXPECT_EQ(observer.heldDuringCall, 1);
    EXPECT_EQ(observer.refs.load(), 0);
    EXPECT_EQ(observer.session, session.get());
    session->unregisterSubscriber();
    session->onStateChange_Callback(false);
    EXPECT_EQ(observer.calls.size(), 2u);
}

}  // namespace

}  // namespace clientsession_connect_test
