#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/client/qxclientsession.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

const char* const cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

TEST(ClientSessionSettings, ModesAndPoliciesOutsideTheKnownOnesAreRefused) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(session->getMessageSecurityMode_API(), 1u);
    EXPECT_EQ(session->getSecurityPolicy_API(), cNone);
    for (unsigned int mode : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
        const bool known = mode >= 1 && mode <= 3;
        EXPECT_EQ(code(session->setMessageSecurityMode_API(mode)), known ? OpcUa_Good : OpcUa_BadInvalidArgument);
        if (known) {
            EXPECT_EQ(session->getMessageSecurityMode_API(), mode);
        }
    }
    EXPECT_EQ(session->getMessageSecurityMode_API(), 3u);

    const struct {
        const char* uri;
        bool known;
    } policies[] = {
        {"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", true},
        {"http://opcfoundation.org/UA/SecurityPolicy#Basic256", true},
        {cBasic256Sha256, true},
        {cNone, true},
        {"http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", false},
        {"http://opcfoundation.org/UA/SecurityPolicy#none", false},
        {"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha2561", false},
        {"", false},
        {nullptr, false},
    };
    ASSERT_EQ(code(session->setSecurityPolicy_API(cBasic256Sha256)), OpcUa_Good);
    std::string expected = cBasic256Sha256;
    for (const auto& p : policies) {
        EXPECT_EQ(code(session->setSecurityPolicy_API(p.uri)), p.known ? OpcUa_Good : OpcUa_BadInvalidArgument)
            << (p.uri != nullptr ? p.uri : "null");
        if (p.known) expected = p.uri;
        EXPECT_EQ(session->getSecurityPolicy_API(), expected);
    }

    EXPECT_EQ(code(session->setUrl_API("opc.tcp://127.0.0.1:4840")), OpcUa_Good);
    EXPECT_EQ(session->getUrl_API(), "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(code(session->setUrl_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(session->getUrl_API(), "");
    EXPECT_EQ(session->getNetworkTimeout_API(), 60000u);
    EXPECT_EQ(session->getSessionTimeout_API(), 60000.0);
}

// Where and how each registration completed.
struct Completions {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<pthread_t> threads;
    static void callback(Refcounted*, void*, unsigned int kind, AsyncAgentResponse* response) {
        std::lock_guard<std::mutex> guard(s_instance->mutex);
        s_instance->threads.push_back(pthread_self());
        s_instance->seen.push_back("kind " + std::to_string(kind) + " type " +
                                   std::to_string(static_cast<unsigned int>(response->serviceType)) + " status " +
                                   std::to_string(static_cast<unsigned int>(response->status)));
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
    m_session->setMessageSecurityMode_API(3);
    m_session->setSecurityPolicy_API(cBasic256Sha256);
    m_session->setClientCertificate(ByteStringStruct(3, reinterpret_cast<const unsigned char*>("abc")));
    m_session->setPrivateKey(ByteStringStruct(2, reinterpret_cast<const unsigned char*>("kk")));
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
