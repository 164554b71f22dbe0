// Registration of this server with a discovery server over loopback: a stack-level endpoint stands in for the
// discovery server and answers RegisterServer with Good, a bad ServiceResult, a ServiceFault or nothing at all.
// What it receives, what the requester is told, the log lines, the channel that lives only for one exchange, and
// the application's online registrations followed by the offline one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "examples/stack_server_services.h"
#include "opcua_endpoint.h"
#include "opcua_p_socketmanager.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "opcua_tcplistener.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "tests/core/stackadapter/action_done.h"
#include "utils/log_capture.h"
#include "utils/wait_until.h"
#include "test_status.h"

namespace discovery_registration_test {

namespace {

using Bytes = std::vector<OpcUa_Byte>;

const char* const cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

// The fake discovery server: how it answers, and what it was sent.
struct Discovery {
    enum Mode { Good, BadResult, Fault, Silent };
    std::mutex lock;
    Mode mode = Good;
    struct Received {
        bool online;
        std::string serverUri;
        std::vector<std::string> discoveryUrls;
        OpcUa_UInt32 requestHandle, timeoutHint;
    };
    std::vector<Received> received;
    std::atomic<unsigned int> lateBegun{0}, lateAnswers{0};  // silent answers held back, and given too late

    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return received.size();
    }
};
Discovery g_discovery;

OpcUa_StatusCode AnswerRegisterServer(OpcUa_Endpoint*, OpcUa_Handle, const OpcUa_RequestHeader* request,
                                      const OpcUa_RegisteredServer* server, OpcUa_ResponseHeader* response) {
    Discovery::Mode mode;
    {
        std::lock_guard<std::mutex> guard(g_discovery.lock);
        Discovery::Received r{server->IsOnline != OpcUa_False, Text(server->ServerUri), {}, request->RequestHandle,
                              request->TimeoutHint};
        for (OpcUa_Int32 i = 0; i < server->NoOfDiscoveryUrls; ++i) r.discoveryUrls.push_back(Text(server->DiscoveryUrls[i]));
        g_discovery.received.push_back(r);
        mode = g_discovery.mode;
        if (mode == Discovery::Silent) ++g_discovery.lateBegun;  // with its record: seen together
    }
    response->RequestHandle = request->RequestHandle;
    switch (mode) {
        case Discovery::Good:
            response->ServiceResult = OpcUa_Good;
            return OpcUa_Good;
        case Discovery::BadResult:
            response->ServiceResult = OpcUa_BadServerUriInvalid;
            return OpcUa_Good;
        case Discovery::Fault:
            return OpcUa_BadTooManyOperations;
        case Discovery::Silent:
            // Well past the client's time-out hint and its once-a-second check: the answer comes too late.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            ++g_discovery.lateAnswers;
            return OpcUa_Good;
    }
    return OpcUa_Good;
}

class RegisteringApplication : public QxApplication {
public:
    using QxApplication::setStarted;
};

// The requester of a single registration: its outcome, signalled through an event.
class Requester : public Refcounted {
public:
    static void Record(Refcounted* owner, void*, unsigned int kind, AsyncAgentResponse* response) {
        Requester* self = static_cast<Requester*>(owner);
        self->kind = kind;
        self->status = code(response->m_status);
    }
    unsigned int kind = 0;
    unsigned int status = 0;
};

class DiscoveryRegistration : public StackTest::Fixture {
protected:
    static std::string& certificateDir() {
        static std::string dir;
        return dir;
    }
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/ostrik-registration-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        if (StackServer::MakeOwnCertificate(pattern)) certificateDir() = pattern;
    }
    static void TearDownTestSuite() {
        if (!certificateDir().empty()) std::system(("rm -rf " + StackServer::Quoted(certificateDir())).c_str());
        certificateDir().clear();
    }

    void SetUp() override {
        ASSERT_FALSE(certificateDir().empty()) << "cannot make the certificate (openssl)";
        {
            std::lock_guard<std::mutex> guard(g_discovery.lock);
            g_discovery.mode = Discovery::Good;
            g_discovery.received.clear();
        }
        ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good);
        m_app = new RegisteringApplication();
        QxApplication::m_instance = KwCmnPointer<QxApplication>(m_app.get());
        ApplicationDescriptionStruct* description = m_app->getDescriptionHandle_API();
        description->setApplicationUri("urn:ostrik:registering");
        description->setProductUri("urn:ostrik:product");
        description->m_applicationType = 0;
        description->m_applicationName.defineTranslation_API("Registering server", "en", 0);
        const char* urls[] = {"opc.tcp://plant-host:4840/own"};
        description->setDiscoveryUrls(1, urls);
        m_stack = new FoundationStack();
        FoundationStack::m_instance = m_stack;
        // The stack is up already; the adapter's thread carries the secure channel events.
        ASSERT_EQ(code(m_stack->startWorkItemProcessor()), OpcUa_Good);
        // The channel registry's lock, as the library start makes it.
        if (FoundationStack::m_secureChannelSync == nullptr) {
            FoundationStack::m_secureChannelSync = new NaltoUtil::Sync();
            m_ownChannelSync = true;
        }
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        worker->setThreadName("Qx:Global Worker Thread");
        ASSERT_EQ(code(worker->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);

        m_certificate = ReadFile(certificateDir() + "/own.der");
        m_keyBytes = ReadFile(certificateDir() + "/own_key.der");
        m_serverCertificate = OpcUa_ByteString{static_cast<OpcUa_Int32>(m_certificate.size()), m_certificate.data()};
        std::memset(&m_key, 0, sizeof(m_key));
        m_key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        m_key.Key = OpcUa_ByteString{static_cast<OpcUa_Int32>(m_keyBytes.size()), m_keyBytes.data()};
        m_serverPki = StackServer::AcceptAllPki();
        OpcUa_String_Initialize(&m_policy.sSecurityPolicyUri);
        OpcUa_String_AttachReadOnly(&m_policy.sSecurityPolicyUri, cNone);
        m_policy.uMessageSecurityModes = 1;
        m_policy.pbsClientCertificate = OpcUa_Null;
        ASSERT_EQ(OpcUa_Endpoint_Create(&m_endpoint, 1, OpcUa_Null), OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_UpdateServiceFunctions(m_endpoint, OpcUa_RegisterServerRequest_EncodeableType.TypeId,
                                                        OpcUa_Null,
                                                        (OpcUa_PfnInvokeService*)(OpcUa_Void*)AnswerRegisterServer),
                  OpcUa_Good);
        ASSERT_EQ(OpcUa_Endpoint_Open(m_endpoint, "opc.tcp://127.0.0.1:0", OpcUa_False, OnEndpointEvent, nullptr,
                                      &m_serverCertificate, &m_key, &m_serverPki, 1, &m_policy),
                  OpcUa_Good);
        auto* tcp = static_cast<OpcUa_TcpListener*>(m_endpoint->TransportListener->Handle);
        const unsigned port = static_cast<OpcUa_InternalSocket*>(tcp->Socket)->usPort;
        ASSERT_NE(port, 0u);
        m_url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        // The worker's queue runs dry first: no answer is on its way to the application any more.
        ServerWorkItemProcessor::destroy();
        Scheduler::destroy();
        if (!m_stack.isNull()) {
            EXPECT_EQ(m_stack->getClientChannelCount(), 0u) << "a channel stayed open";
        }
        if (m_endpoint != nullptr) {
            EXPECT_EQ(OpcUa_Endpoint_Close(m_endpoint), OpcUa_Good);
            OpcUa_Endpoint_Delete(&m_endpoint);
        }
        FoundationStack::m_instance = nullptr;
        m_stack = nullptr;
        if (m_ownChannelSync) {
            delete FoundationStack::m_secureChannelSync;
            FoundationStack::m_secureChannelSync = nullptr;
        }
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        QxLocalizedTextManager::destroy();
    }
    static OpcUa_StatusCode OnEndpointEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event, OpcUa_StatusCode,
                                            OpcUa_UInt32, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16) {
        return OpcUa_Good;
    }

    // A registration session for the fake discovery server, with the Session group's time-out given.
    KwCmnPointer<QxClientSession> session(unsigned int timeout) {
        KwCmnPointer<QxClientSession> made(new QxClientSession());
        EXPECT_EQ(code(made->setUrl_API(m_url.c_str())), OpcUa_Good);
        EXPECT_EQ(code(made->setSecurityPolicy_API(cNone)), OpcUa_Good);
        EXPECT_EQ(code(made->setServiceTimeout_API(TimeoutGroup_Session, timeout)), OpcUa_Good);
        return made;
    }
    std::vector<std::string> errors() {
        std::vector<std::string> texts;
        for (const CapturedRecord& r : m_log.records())
            if (r.level == NaltoUtil::TraceLevel::Error) texts.push_back(r.message);
        return texts;
    }
    unsigned int infos(const std::string& text) {
        unsigned int n = 0;
        for (const CapturedRecord& r : m_log.records()) n += r.level == NaltoUtil::TraceLevel::Info && r.message == text;
        return n;
    }
    // Waits (bounded) until the condition holds.
    template <class Condition>
    static bool eventually(Condition condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    LogCapture m_log;
    KwCmnPointer<RegisteringApplication> m_app;
    KwCmnPointer<FoundationStack> m_stack;
    bool m_ownChannelSync = false;
    Bytes m_certificate, m_keyBytes;
    OpcUa_ByteString m_serverCertificate{-1, nullptr};
    OpcUa_Key m_key;
    OpcUa_P_PKI_StoreConfig m_serverPki;
    OpcUa_Endpoint_SecurityPolicyConfiguration m_policy;
    OpcUa_Endpoint* m_endpoint = nullptr;
    std::string m_url;
};

}  // namespace

/* The number of client channels once the last call's hold on its channel is
 * let go: the requester hears the answer before the call that carried it
 * releases the channel, so a closed channel may still count for a moment. */
static size_t ClientChannelsAfterRelease(FoundationStack& stack) {
    for (int i = 0; i < 500 && stack.getClientChannelCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stack.getClientChannelCount();
}

TEST_F(DiscoveryRegistration, EachAnswerOfTheDiscoveryServerReachesTheRequester) {
    const struct {
        const char* what;
        Discovery::Mode mode;
        unsigned int outcome;
        const char* error;  // null: none
    } cases[] = {
        {"good", Discovery::Good, OpcUa_Good, nullptr},
        {"bad service result", Discovery::BadResult, OpcUa_BadServerUriInvalid,
         "Error reported in registration response: BadServerUriInvalid"},
        {"service fault", Discovery::Fault, OpcUa_BadTooManyOperations,
         "Error reported in registration response: BadTooManyOperations"},
        {"no answer in time", Discovery::Silent, OpcUa_BadTimeout, "Timeout occurred when registering server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> guard(g_discovery.lock);
            g_discovery.mode = c.mode;
            g_discovery.received.clear();
        }
        m_log.clear();
        KwCmnPointer<QxClientSession> registration = session(300);
        KwCmnPointer<Requester> requester(new Requester());
        ActionDone done;
        ASSERT_EQ(code(registration->registerServer(requester.get(), &Requester::Record, done.get(), 9, true)), OpcUa_Good);
        ASSERT_TRUE(done.waitFor(10000));
        EXPECT_EQ(requester->status, c.outcome);
        EXPECT_EQ(requester->kind, 9u);
        EXPECT_EQ(errors(), c.error != nullptr ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        // The exchange is over: no open request, the channel closed again.
        EXPECT_EQ(registration->getOpenRequestCount(), 0u);
        EXPECT_EQ(registration->getPendingActionCount(), 0u);
        EXPECT_EQ(ClientChannelsAfterRelease(*m_stack), 0u);
        std::lock_guard<std::mutex> guard(g_discovery.lock);
        ASSERT_EQ(g_discovery.received.size(), 1u);
        const Discovery::Received& r = g_discovery.received[0];
        EXPECT_TRUE(r.online);
        EXPECT_EQ(r.serverUri, "urn:ostrik:registering");
        EXPECT_EQ(r.discoveryUrls, std::vector<std::string>{"opc.tcp://plant-host:4840/own"}) << "no host rewritten";
        EXPECT_EQ(r.requestHandle, 5u);
        EXPECT_EQ(r.timeoutHint, 300u);
    }
    // The late answer of the silent round finds its channel gone.
    EXPECT_TRUE(WaitUntil([] { return g_discovery.lateAnswers.load() == g_discovery.lateBegun.load(); },
                          std::chrono::seconds(30)));
}

TEST_F(DiscoveryRegistration, NoDiscoveryServerListening) {
    KwCmnPointer<QxClientSession> registration = session(300);
    const FreePorts::UnservedPort unserved;
    const std::string closed = "opc.tcp://127.0.0.1:" + std::to_string(unserved.port());
    ASSERT_EQ(code(registration->setUrl_API(closed.c_str())), OpcUa_Good);
    KwCmnPointer<Requester> requester(new Requester());
    ActionDone done;
    ASSERT_EQ(code(registration->registerServer(requester.get(), &Requester::Record, done.get(), 1, false)), OpcUa_Good);
    ASSERT_TRUE(done.waitFor(20000));
    EXPECT_TRUE(QxStatusIsBad(static_cast<tagEnumStatusCode>(requester->status)));
    EXPECT_EQ(ClientChannelsAfterRelease(*m_stack), 0u);
    EXPECT_EQ(g_discovery.count(), 0u);
}

// A discovery server that takes the connection and never answers holds up no other work of the worker.
TEST_F(DiscoveryRegistration, ASilentDiscoveryServerHoldsUpNoOtherWork) {
    // Listening, never accepting: the connection is made, the Hello never answered.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    struct CloseListener {
        int fd;
        ~CloseListener() { close(fd); }
    } closeListener{listener};

    KwCmnPointer<QxClientSession> registration = session(300);
    const std::string silent = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ASSERT_EQ(code(registration->setUrl_API(silent.c_str())), OpcUa_Good);
    ASSERT_EQ(code(registration->setNetworkTimeout_API(2000)), OpcUa_Good);
    KwCmnPointer<Requester> requester(new Requester());
    // Declared before the events: the job writes it before it signals them.
    std::atomic<bool> registrationWasOver{true};
    ActionDone registered, ran;
    ASSERT_EQ(code(registration->registerServer(requester.get(), &Requester::Record, registered.get(), 1, true)),
              OpcUa_Good);
    // Another job, queued on the worker behind the registration.
    struct Job : NaltoUtil::WorkItem {
        NaltoUtil::Event* registered;
        NaltoUtil::Event* ran;
        std::atomic<bool>* registrationWasOver;
        void execute() override {
            *registrationWasOver = registered->waitFor(0);
            ran->signal();
        }
    };
    Job* job = new Job();
    job->registered = registered.get();
    job->ran = ran.get();
    job->registrationWasOver = &registrationWasOver;
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(job)), OpcUa_Good);
    ASSERT_TRUE(ran.waitFor(20000));
    EXPECT_FALSE(registrationWasOver) << "the job waited for the silent discovery server";
    // The registration itself ends with the network time-out, its channel gone.
    ASSERT_TRUE(registered.waitFor(20000));
    EXPECT_TRUE(QxStatusIsBad(static_cast<tagEnumStatusCode>(requester->status)));
    EXPECT_EQ(registration->getPendingActionCount(), 0u);
    EXPECT_EQ(ClientChannelsAfterRelease(*m_stack), 0u);
}

// Actions of one session wait for each other: one channel at a time, sent in the order asked.
TEST_F(DiscoveryRegistration, ActionsOfOneSessionRunOneAfterTheOther) {
    KwCmnPointer<QxClientSession> registration = session(5000);
    KwCmnPointer<Requester> first(new Requester()), second(new Requester());
    ActionDone done;
    ASSERT_EQ(code(registration->registerServer(first.get(), &Requester::Record, nullptr, 1, true)), OpcUa_Good);
    EXPECT_EQ(code(registration->registerServer(second.get(), &Requester::Record, done.get(), 2, false)),
              OpcUa_GoodCompletesAsynchronously);
    ASSERT_TRUE(done.waitFor(10000));
    EXPECT_EQ(first->status, OpcUa_Good);
    EXPECT_EQ(second->status, OpcUa_Good);
    EXPECT_EQ(registration->getPendingActionCount(), 0u);
    std::lock_guard<std::mutex> guard(g_discovery.lock);
    ASSERT_EQ(g_discovery.received.size(), 2u);
    EXPECT_TRUE(g_discovery.received[0].online);
    EXPECT_FALSE(g_discovery.received[1].online);
}

// The application registers online at the start and at each refresh, and offline once, last.
TEST_F(DiscoveryRegistration, OnlineWhileRunningThenOfflineOnce) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(m_url.c_str(), cNone, 1, 60000)), OpcUa_Good);
    // The registration action at the start and at a refresh (the test plays the scheduler).
    m_app->getRegistrationAction().execute();
    ASSERT_TRUE(eventually([&] { return g_discovery.count() == 1 && !m_app->isRegistrationInProgress(); }));
    m_app->getRegistrationAction().execute();
    ASSERT_TRUE(eventually([&] { return g_discovery.count() == 2 && !m_app->isRegistrationInProgress(); }));
    EXPECT_EQ(infos("Server registration successful."), 2u);

    // A refresh that meets a running registration leaves it alone.
    {
        std::lock_guard<std::mutex> guard(g_discovery.lock);
        g_discovery.mode = Discovery::Silent;
    }
    KwCmnPointer<QxClientSession> registration = m_app->getRegistrationSession();
    ASSERT_FALSE(registration.isNull());
    ASSERT_EQ(code(registration->setServiceTimeout_API(TimeoutGroup_Session, 300)), OpcUa_Good);
    ASSERT_EQ(code(m_app->performRegisterServer()), OpcUa_Good);
    ASSERT_EQ(code(m_app->performRegisterServer()), OpcUa_Good);
    EXPECT_EQ(infos("Server registration is already running."), 1u);
    ASSERT_TRUE(eventually([&] { return g_discovery.count() == 3 && !m_app->isRegistrationInProgress(); }));
    const std::vector<std::string> timedOut = {"Timeout occurred when registering server.",
                                               "Error while registering server with discovery server: BadTimeout"};
    EXPECT_EQ(errors(), timedOut);
    {
        std::lock_guard<std::mutex> guard(g_discovery.lock);
        g_discovery.mode = Discovery::Good;
    }

    // What the stop does: the action off the scheduler, then one offline registration, waited for.
    ASSERT_EQ(code(m_app->disableServerRegistration_API()), OpcUa_Good);
    ActionDone offline;
    ASSERT_EQ(code(registration->registerServer(m_app.get(), &QxApplication::onRegisterCompleted, offline.get(), 2, false)),
              OpcUa_Good);
    ASSERT_TRUE(offline.waitFor(10000));
    std::lock_guard<std::mutex> guard(g_discovery.lock);
    std::vector<bool> order;
    for (const Discovery::Received& r : g_discovery.received) order.push_back(r.online);
    EXPECT_EQ(order, (std::vector<bool>{true, true, true, false}));
}

}  // namespace discovery_registration_test
