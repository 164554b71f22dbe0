// The client session's connection settings: what the setters take and
// refuse, and the time-outs a new session copies from the application.
#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

tagEnumMessageSecurityMode Mode(unsigned int mode) { return static_cast<tagEnumMessageSecurityMode>(mode); }

}  // namespace

TEST(ClientSessionSettings, ANewSessionIsNoneAndTakesTheApplicationsTimeouts) {
    KwCmnPointer<QxApplication> application(new QxApplication());
    ASSERT_EQ(code(application->setServiceTimeout_API(TimeoutGroup_Session, 1234)), OpcUa_Good);
    ASSERT_EQ(code(application->setServiceTimeout_API(TimeoutGroup_DataAccess, 555)), OpcUa_Good);
    ASSERT_EQ(code(application->setDefaultNetworkTimeout_API(4000)), OpcUa_Good);
    QxApplication::m_instance = application;
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    QxApplication::m_instance = nullptr;
    // Changed later, the application's settings stay out of an existing session.
    application->setServiceTimeout_API(TimeoutGroup_Session, 1);

    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 1u);
    EXPECT_EQ(session->getSecurityPolicy_API(), QxClientSession::cSecurityPolicyNone);
    EXPECT_TRUE(session->getChannelSharing());
    EXPECT_EQ(session->getTimeout(ServiceType_GetEndpoints), 1234u);
    EXPECT_EQ(session->getTimeout(ServiceType_FindServers), 1234u);
    EXPECT_EQ(session->getTimeout(ServiceType_Read), 555u);
    EXPECT_EQ(session->getNetworkTimeout_API(), 4000u);
    // A service of no group has the default.
    EXPECT_EQ(session->getTimeout(static_cast<tagEnumServiceType>(1)), 60000u);
}

TEST(ClientSessionSettings, ModeAndPolicySettersRefuseWhatTheyDoNotKnow) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    for (unsigned int mode : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(code(session->setMessageSecurityMode_API(Mode(mode))), OpcUa_BadInvalidArgument) << mode;
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 1u);
    }
    for (unsigned int mode : {3u, 2u, 1u}) {
        EXPECT_EQ(code(session->setMessageSecurityMode_API(Mode(mode))), OpcUa_Good);
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), mode);
    }
    const std::string prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
    for (const char* refused : {static_cast<const char*>(nullptr), "", "Basic256Sha256",
                                "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
                                "http://opcfoundation.org/UA/SecurityPolicy#basic256sha256",
                                "http://opcfoundation.org/UA/SecurityPolicy#none",
                                "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha2561"}) {
        EXPECT_EQ(code(session->setSecurityPolicy_API(refused)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(session->getSecurityPolicy_API(), prefix + "None");
    }
    for (const char* policy : {"Basic128Rsa15", "Basic256", "Basic256Sha256", "None"}) {
        EXPECT_EQ(code(session->setSecurityPolicy_API((prefix + policy).c_str())), OpcUa_Good);
        EXPECT_EQ(session->getSecurityPolicy_API(), prefix + policy);
    }
}

TEST(ClientSessionSettings, UrlCertificatesKeyAndTimeouts) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(code(session->setUrl_API("opc.tcp://127.0.0.1:4840")), OpcUa_Good);
    EXPECT_EQ(session->getUrl_API(), "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(code(session->setUrl_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(session->getUrl_API(), "");

    const unsigned char bytes[] = {1, 2, 3};
    ByteStringStruct out;
    ASSERT_EQ(code(session->setServerCertificate_API(3, bytes)), OpcUa_Good);
    ASSERT_EQ(code(session->setClientCertificate(2, bytes)), OpcUa_Good);
    ASSERT_EQ(code(session->setClientPrivateKey(1, bytes)), OpcUa_Good);
    session->getServerCertificate(out);
    EXPECT_EQ(out, ByteStringStruct(3, bytes));
    session->getClientCertificate(out);
    EXPECT_EQ(out, ByteStringStruct(2, bytes));
    session->getClientPrivateKey(out);
    EXPECT_EQ(out, ByteStringStruct(1, bytes));
    // Null data clears, whatever the length says.
    ASSERT_EQ(code(session->setClientPrivateKey(100, nullptr)), OpcUa_Good);
    session->getClientPrivateKey(out);
    EXPECT_EQ(out.getLength(), 0u);

    EXPECT_EQ(code(session->setNetworkTimeout_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Invalid, 5)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Session, 9)), OpcUa_Good);
    EXPECT_EQ(session->getTimeout(ServiceType_GetEndpoints), 9u);
}

TEST(ClientSessionSettings, WithoutApplicationTheDefaultsHoldAndTheSessionTimeoutIsKept) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(session->getNetworkTimeout_API(), 60000u);
    EXPECT_EQ(session->getSessionTimeout_API(), 60000.0);
    EXPECT_EQ(code(session->setSessionTimeout_API(1500.5)), OpcUa_Good);
    EXPECT_EQ(session->getSessionTimeout_API(), 1500.5);
}

namespace {

const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// Where and how each registration completed.
struct Completions {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<pthread_t> threads;
    static void callback(Refcounted*, void*, unsigned int kind, AsyncAgentResponse* response) {
        std::lock_guard<std::mutex> guard(s_instance->mutex);
        s_instance->threads.push_back(pthread_self());
        s_instance->seen.push_back("kind " + std::to_string(kind) + " type " +
                                   std::to_string(static_cast<unsigned int>(response->m_serviceType)) + " status " +
                                   std::to_string(static_cast<unsigned int>(response->m_status)));
    }
    static Completions* s_instance;
};
Completions* Completions::s_instance = nullptr;

// Notes the worker's thread.
class ThreadProbe : public NaltoUtil::WorkItem {
public:
    explicit ThreadProbe(pthread_t& thread) : m_thread(thread) {}
    void execute() override { m_thread = pthread_self(); }

private:
    pthread_t& m_thread;
};

// Holds the worker until released, so that actions queue behind it.
class Gate : public NaltoUtil::WorkItem {
public:
    explicit Gate(NaltoUtil::Event& open) : m_open(open) {}
    void execute() override { m_open.waitFor(NaltoUtil::Event::Infinite); }

private:
    NaltoUtil::Event& m_open;
};

class RegisterServerAction : public testing::Test {
protected:
    void SetUp() override {
        Completions::s_instance = &m_completions;
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        worker->setThreadName("Qx:Global Worker Thread");
        ASSERT_EQ(code(worker->start()), OpcUa_Good);
        ASSERT_TRUE(m_done.create(true, false));
        ASSERT_TRUE(m_open.create(true, false));
    }
    void TearDown() override {
        m_open.signal();
        ServerWorkItemProcessor::destroy();
        Completions::s_instance = nullptr;
    }

    Completions m_completions;
    NaltoUtil::Event m_done;
    NaltoUtil::Event m_open;
    KwCmnPointer<QxClientSession> m_session{new QxClientSession()};
    KwCmnPointer<QxClientSession> m_owner{new QxClientSession()};
};

TEST_F(RegisterServerAction, CompletesOnTheWorkerWithTheChosenStatusAndSettings) {
    EXPECT_EQ(code(m_session->registerServer(nullptr, Completions::callback, &m_done, 1, true)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), nullptr, nullptr, 1, true)), OpcUa_BadInvalidArgument);

    m_session->setUrl_API("opc.tcp://127.0.0.1:4840");
    m_session->setMessageSecurityMode_API(Mode(3));
    m_session->setSecurityPolicy_API(cBasic256Sha256);
    m_session->setClientCertificate(3, reinterpret_cast<const unsigned char*>("abc"));
    m_session->setClientPrivateKey(2, reinterpret_cast<const unsigned char*>("kk"));
    m_session->setRegisterServerResult(QxStatus(OpcUa_BadTimeout));
    pthread_t worker = pthread_self();
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new ThreadProbe(worker))), OpcUa_Good);
    ASSERT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, &m_done, 0, false)), OpcUa_Good);
    ASSERT_TRUE(m_done.waitFor(10000));
    {
        std::lock_guard<std::mutex> guard(m_completions.mutex);
        ASSERT_EQ(m_completions.seen.size(), 1u);
        EXPECT_EQ(m_completions.seen[0], "kind 0 type 3 status " + std::to_string(OpcUa_BadTimeout));
        EXPECT_FALSE(pthread_equal(worker, pthread_self()));
        EXPECT_TRUE(pthread_equal(m_completions.threads[0], worker));
    }
    const std::vector<QxClientSession::RegisterServerCall> calls = m_session->getRegisterServerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(calls[0].messageSecurityMode, 3u);
    EXPECT_EQ(calls[0].securityPolicyUri, cBasic256Sha256);
    EXPECT_EQ(calls[0].clientCertificateLength, 3u);
    EXPECT_EQ(calls[0].serverCertificateLength, 0u);
    EXPECT_EQ(calls[0].privateKeyLength, 2u);
    EXPECT_FALSE(calls[0].isOnline);
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
}

TEST_F(RegisterServerAction, ActionsQueueUpToThreeAndThenAreRefused) {
    LogCapture log;
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Gate(m_open))), OpcUa_Good);
    m_session->setRegisterServerResult(QxStatus(OpcUa_Good));
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, nullptr, 1, true)), OpcUa_Good);
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, nullptr, 1, true)),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), nullptr, &m_done, 1, true)),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, nullptr, 1, true)),
              OpcUa_BadTooManyOperations);
    bool warned = false;
    for (const CapturedRecord& r : log.records()) warned |= r.level == NaltoUtil::TraceLevel::Warning;
    EXPECT_TRUE(warned);
    m_open.signal();
    ASSERT_TRUE(m_done.waitFor(10000));
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
    std::lock_guard<std::mutex> guard(m_completions.mutex);
    EXPECT_EQ(m_completions.seen.size(), 2u);
}

}  // namespace
