/*
 * Tests how the application registers itself with a discovery server: a scheduled action falls
 * due, queues a work item on the worker thread, and the completion of that item sets the next
 * period. In the fixture the worker thread runs, but the scheduler is not started and the clock is
 * a variable, so a test runs the action by hand at a chosen tick and then waits for the worker to
 * settle. Results are chosen on the registration session, which exists only after registration was
 * enabled on a started application. One test at the end of the first group uses the real threads
 * and clock instead.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "utils/temp_dir.h"
#include "utils/test_pki.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace registration_test {

namespace {

const char* const cUrl = "opc.tcp://127.0.0.1:4840";
const char* const cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Set by the test thread, read by the worker and timer threads.
std::atomic<uint64_t> g_tick{0};
// Handed to the timer as its tick source, so time moves only when a test assigns g_tick.
uint64_t chosenTick() { return g_tick; }

// Makes setStarted and getInfo callable, so a test can mark the application started and fill in
// its certificate and key without a full server start.
class RegisteringApplication : public QxApplication {
public:
    using QxApplication::getInfo;
    using QxApplication::setStarted;
};

// Holds the worker until released.
class Gate : public NaltoUtil::WorkItem {
public:
    // Keeps only a reference, so the event must outlive the work item; the fixture's m_open does.
    explicit Gate(NaltoUtil::Event& open) : m_open(open) {}
    // Waits without a time limit, so a test that queues a Gate must signal the event before it
    // calls settle.
    void execute() override { m_open.waitFor(NaltoUtil::Event::Infinite); }

private:
    NaltoUtil::Event& m_open;
};

// Signals that the worker reached it.
class Probe : public NaltoUtil::WorkItem {
public:
    explicit Probe(NaltoUtil::Event& ran) : m_ran(ran) {}
    void execute() override { m_ran.signal(); }

private:
    NaltoUtil::Event& m_ran;
};

class Registration : public testing::Test {
protected:
    void SetUp() override {
        // The tick is set before the source is installed, so each test starts at 100000 whatever
        // the previous one left behind.
        g_tick = 100000;
        NaltoUtil::Timer::setTickSource(chosenTick);
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        worker->setThreadName("Qx:Global Worker Thread");
        ASSERT_EQ(code(worker->start()), OpcUa_Good);
        // The scheduler is created but not started, so a scheduled action stays in its list until
        // the test executes it.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        ASSERT_TRUE(m_open.create(true, false));
        m_app = new RegisteringApplication();
    }
    void TearDown() override {
        // Releases a worker still held in a Gate, for instance after a failed assertion, before
        // the processor is destroyed.
        m_open.signal();
        // The application is let go while the worker and the scheduler it used still exist.
        m_app = nullptr;
        ServerWorkItemProcessor::destroy();
        Scheduler::destroy();
        NaltoUtil::Timer::setTickSource(nullptr);
    }

    RegisterScheduledAction& action() { return m_app->getRegistrationAction(); }
    // Reads the count without asking for the scheduler to be created; SetUp has already done that.
    size_t scheduled() { return Scheduler::instance(false)->timerThread().scheduledCount(); }
    // Counts the calls recorded by the current session only. Enabling again makes a new session,
    // so calls made on the old one no longer show here.
    size_t sent() {
        KwCmnPointer<QxClientSession> session = m_app->getRegistrationSession();
        return session.isNull() ? 0 : session->getRegisterServerCalls().size();
    }
    /* Waits (bounded) until the worker ran everything queued so far: a probe
     * queued last has run, then nothing is pending on the session. */
    void settle() {
        // Several rounds, because an item may queue further work behind the probe of its own
        // round; the next round's probe then comes after that work.
        for (int round = 0; round < 3; ++round) {
            // A new event each round, so the signal of an earlier probe can't end this wait. A
            // failed ASSERT leaves only this helper, not the calling test.
            NaltoUtil::Event ran;
            ASSERT_TRUE(ran.create(true, false));
            ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Probe(ran))), OpcUa_Good);
            ASSERT_TRUE(ran.waitFor(10000));
        }
        KwCmnPointer<QxClientSession> session = m_app->getRegistrationSession();
        EXPECT_TRUE(session.isNull() || session->getPendingActionCount() == 0);
        EXPECT_FALSE(m_app->isRegistrationInProgress());
    }
    // The action's run at the tick, and the registration it queued.
    void runAt(uint64_t tick) {
        // The tick has to be set first, because the action takes its start tick from the clock.
        g_tick = tick;
        action().execute();
        settle();
    }
    void answer(unsigned int status) {
        // Dereferences the session, so registration must have been enabled on a started
        // application before this is called.
        m_app->getRegistrationSession()->setRegisterServerResult(static_cast<tagEnumStatusCode>(status));
    }
    // Returns the messages of exactly this level in the order they were recorded, since some tests
    // compare whole lists.
    std::vector<std::string> messages(unsigned int level) {
        std::vector<std::string> texts;
        for (const CapturedRecord& r : m_log.records())
            if (r.level == level) texts.push_back(r.message);
        return texts;
    }
    // The distance from the last start to the next due tick, which is the delay chosen by the
    // latest run or completion.
    unsigned int period() { return action().getDueTick() - action().getStartTick(); }

    LogCapture m_log;
    NaltoUtil::Event m_open;
    KwCmnPointer<RegisteringApplication> m_app;
};

TEST_F(Registration, FirstRegistrationAtOnceThenOnePerRefresh) {
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 60000)), OpcUa_Good);
    EXPECT_EQ(scheduled(), 0u);  // not started: stored only
    EXPECT_TRUE(m_app->getRegistrationSession().isNull());
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->startDiscoveryServerRegistration()), OpcUa_Good);
    EXPECT_TRUE(m_app->isRegistrationStarted());
    EXPECT_EQ(scheduled(), 1u);
    // Started at tick 100000, the action is due one tick later, not a whole refresh of 60000
    // later.
    EXPECT_EQ(action().getDueTick(), 100001u);  // at once

    KwCmnPointer<QxClientSession> session = m_app->getRegistrationSession();
    ASSERT_FALSE(session.isNull());
    EXPECT_EQ(session->getNetworkTimeout_API(), 5000u);
    EXPECT_EQ(session->getSessionTimeout_API(), 5000.0);
    EXPECT_EQ(session->getUrl_API(), cUrl);
    EXPECT_EQ(session->getSecurityPolicy_API(), cNone);
    EXPECT_EQ(messages(NaltoUtil::TraceLevel::Warning), std::vector<std::string>{"No Discovery path given"});
    // Possible only now, because the session is made by the start and not by the earlier enable
    // call.
    answer(OpcUa_Good);

    runAt(100001);
    EXPECT_EQ(sent(), 1u);
    EXPECT_EQ(action().getStartTick(), 100001u);
    // Started at 100001 with a refresh of 60000, the action falls due again at 160001, which is
    // the tick of the next run.
    EXPECT_EQ(period(), 60000u);
    runAt(160001);
    ASSERT_EQ(sent(), 2u);
    EXPECT_EQ(period(), 60000u);
    const QxClientSession::RegisterServerCall call = session->getRegisterServerCalls()[1];
    EXPECT_TRUE(call.isOnline);
    EXPECT_EQ(call.kind, 1u);
    EXPECT_EQ(call.messageSecurityMode, 1u);
    const std::vector<std::string> info = messages(NaltoUtil::TraceLevel::Info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Server registration successful."), 2);
    // Two registrations leave four of these records, two for each, but only one success record
    // each.
    EXPECT_EQ(std::count(info.begin(), info.end(), "Perform server registration."), 4);
    EXPECT_TRUE(messages(NaltoUtil::TraceLevel::Error).empty());
}

TEST_F(Registration, RefreshBelowTheMinimumIsCorrectedWhereItIsUsed) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 500)), OpcUa_Good);
    answer(OpcUa_Good);
    const std::string correction = "Invalid registration refresh: 500. Correcting to:1000";
    runAt(100001);
    // The run corrects the action's own refresh to 1000, while the completion starts from the
    // application's interval, which is still 500, and so corrects and logs a second time.
    EXPECT_EQ(messages(NaltoUtil::TraceLevel::Fatal), std::vector<std::string>(2, correction));  // run and completion
    EXPECT_EQ(action().m_refresh, 1000u);
    // The application keeps the value as it was given; only the value in use is raised.
    EXPECT_EQ(m_app->getRegistrationInterval(), 500u);
    EXPECT_EQ(period(), 1000u);
    runAt(101001);
    // The second run adds one record, not two: the action already holds 1000, and only the
    // completion meets the 500 again.
    EXPECT_EQ(messages(NaltoUtil::TraceLevel::Fatal), std::vector<std::string>(3, correction));  // the completion
    EXPECT_EQ(period(), 1000u);
    EXPECT_EQ(sent(), 2u);
}

TEST_F(Registration, FailuresRetryWithGrowingDelaysCappedAtTheRefresh) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 5000)), OpcUa_Good);
    answer(OpcUa_BadTimeout);
    struct Step {
        unsigned int answer;
        // The delay doubles with each failure in a row: 1000, 2000, 4000, and then 5000 because
        // 8000 would exceed the refresh. A success goes back to the refresh and starts the series
        // over, so the next failure waits 1000 again.
        unsigned int nextPeriod;
    } steps[] = {{OpcUa_BadTimeout, 1000}, {OpcUa_BadTimeout, 2000}, {OpcUa_BadTimeout, 4000},
                 {OpcUa_BadTimeout, 5000}, {OpcUa_BadTimeout, 5000}, {OpcUa_Good, 5000},
                 {OpcUa_BadTimeout, 1000}, {OpcUa_BadTimeout, 2000}};
    uint64_t tick = 100001;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.nextPeriod);
        answer(s.answer);
        // Cleared in each step, so the counts below belong to this run alone.
        m_log.clear();
        runAt(tick);
        EXPECT_EQ(period(), s.nextPeriod);
        EXPECT_EQ(action().getStartTick(), tick);
        // Rescheduling moves the one action and does not add a second entry.
        EXPECT_EQ(scheduled(), 1u);
        const std::vector<std::string> info = messages(NaltoUtil::TraceLevel::Info);
        if (s.answer == OpcUa_Good) {
            EXPECT_EQ(std::count(info.begin(), info.end(), "Server registration successful."), 1);
        } else {
            EXPECT_EQ(messages(NaltoUtil::TraceLevel::Error),
                      std::vector<std::string>{"Error while registering server with discovery server: BadTimeout"});
            EXPECT_EQ(std::count(info.begin(), info.end(),
                                 "Rescheduling registration after: " + std::to_string(s.nextPeriod)),
                      1);
        }
        // The next run takes place exactly when the action is due: 100001, 101001, 103001, 107001
        // and so on.
        tick += s.nextPeriod;
    }
    EXPECT_EQ(sent(), 8u);
}

TEST_F(Registration, ADueRunWhileOneIsOutstandingOnlyLogs) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 60000)), OpcUa_Good);
    answer(OpcUa_Good);
    // The gate is queued first, so the registration queued next can't run and stays in progress
    // until m_open is signalled.
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Gate(m_open))), OpcUa_Good);
    EXPECT_EQ(code(m_app->performRegisterServer()), OpcUa_Good);
    EXPECT_TRUE(m_app->isRegistrationInProgress());
    // The second request is not an error: it returns good, leaves a log record and queues nothing,
    // so one call is counted at the end.
    EXPECT_EQ(code(m_app->performRegisterServer()), OpcUa_Good);
    const std::vector<std::string> info = messages(NaltoUtil::TraceLevel::Info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Server registration is already running."), 1);
    m_open.signal();
    settle();
    EXPECT_EQ(sent(), 1u);
}

TEST_F(Registration, RefusedModesAndPoliciesDisableRegistration) {
    m_app->setStarted(true);
    struct Case {
        unsigned int mode;
        // Modes 0 and 4 lie just outside the accepted 1 to 3. The last two cases have a valid
        // mode, so it is the policy that gets them refused, once for its value and once for being
        // null.
        const char* policy;
    } cases[] = {{0, cNone}, {4, cNone}, {1, "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss"},
                 {1, nullptr}};
    for (const Case& c : cases) {
        m_log.clear();
        EXPECT_EQ(code(m_app->enableServerRegistration_API(cUrl, c.policy, c.mode, 60000)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(messages(NaltoUtil::TraceLevel::Error),
                  std::vector<std::string>{"startDiscoveryServerRegistration failedBadInvalidArgument"});
        // A refused setting does more than return an error: it leaves registration switched off,
        // with no session and no scheduled action.
        EXPECT_FALSE(m_app->isRegistrationEnabled());
        EXPECT_TRUE(m_app->getRegistrationSession().isNull());
        EXPECT_EQ(scheduled(), 0u);
    }
    // A due run without a registration session sends nothing.
    EXPECT_EQ(code(m_app->performRegisterServer()), OpcUa_BadInvalidState);
    // The failed run must not leave the progress flag set, or a later run would take it for a
    // registration still going on.
    EXPECT_FALSE(m_app->isRegistrationInProgress());
    // Enabled again with good settings, it runs.
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 3, 60000)), OpcUa_Good);
    EXPECT_EQ(scheduled(), 1u);
}

TEST_F(Registration, DiscoveryServerCertificateIsReadAtTheStart) {
    StackTest::StackUp stack;  // the key's bytes are stack memory
    TestPki pki;
    ASSERT_TRUE(pki.ok());
    m_app->setStarted(true);
    const std::string missing = pki.path("missing.der");
    // Nothing is returned for a missing file. The setter logs it and keeps the path, and enabling
    // tries to load it again, so registration goes ahead without the certificate and three errors
    // are recorded.
    m_app->loadDiscoveryServerCertificate_API(missing.c_str());
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 60000)), OpcUa_Good);
    // The setter's record of the missing file, the adapter's, then the application's of what it was for.
    EXPECT_EQ(messages(NaltoUtil::TraceLevel::Error),
              (std::vector<std::string>{"Discovery server certificate file does not exist ('" + missing +
                                            "'): No such file or directory",
                                        "Failed to load certificate: '" + missing +
                                            "': BadInvalidArgument (No such file or directory)",
                                        "Failed to load discovery server certificate from file" + missing +
                                            ": BadInvalidArgument"}));
    EXPECT_EQ(scheduled(), 1u);

    m_app->loadDiscoveryServerCertificate_API(pki.path("leaf.der").c_str());
    m_app->getInfo().m_instanceCertificate.setUtf8FromString("own");
    // A reference into the application's own data. The stack object is a local and is gone before
    // TearDown lets the application go, so the key has to be cleared within this test.
    OpcUa_Key& key = m_app->getInfo().m_privateKey;
    // Allocated with the stack's allocator because OpcUa_Key_Clear releases it at the end.
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(3));
    ASSERT_NE(key.Key.Data, nullptr);
    memcpy(key.Key.Data, "key", 3);
    key.Key.Length = 3;
    key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 2, 60000)), OpcUa_Good);
    KwCmnPointer<QxClientSession> session = m_app->getRegistrationSession();
    ByteStringStruct copy;
    // The same variable receives all three values in turn, so each check must come right after its
    // own call.
    session->getServerCertificate(copy);
    EXPECT_EQ(copy.getLength(), pki.bytes("leaf.der").size());
    session->getClientCertificate(copy);
    EXPECT_EQ(copy.getLength(), 3u);
    session->getClientPrivateKey(copy);
    EXPECT_EQ(copy, ByteStringStruct(3, reinterpret_cast<const unsigned char*>("key")));
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 2u);
    // The key goes back to the stack while it is up.
    OpcUa_Key_Clear(&key);
}

TEST_F(Registration, EnablingAgainWhileRunningSchedulesTheActionOnce) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 60000)), OpcUa_Good);
    // Holding the first session keeps its address in use, so the comparison below can't be fooled
    // by a new session placed at the same address.
    KwCmnPointer<QxClientSession> first = m_app->getRegistrationSession();
    g_tick = 200000;
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 30000)), OpcUa_Good);
    EXPECT_EQ(scheduled(), 1u);
    EXPECT_NE(m_app->getRegistrationSession().get(), first.get());
    // Enabling again counts from the current tick 200000, so the action is due at 200001 and no
    // longer at the old time.
    EXPECT_EQ(action().getDueTick(), 200001u);
    EXPECT_EQ(action().m_refresh, 30000u);
}

TEST_F(Registration, DisablingRemovesTheActionAndAnOutstandingFailureDoesNotBringItBack) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 60000)), OpcUa_Good);
    answer(OpcUa_BadTimeout);
    // Holds the worker so that the registration is still waiting in the queue when it is disabled.
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Gate(m_open))), OpcUa_Good);
    ASSERT_EQ(code(m_app->performRegisterServer()), OpcUa_Good);
    EXPECT_EQ(code(m_app->disableServerRegistration_API()), OpcUa_Good);
    // The action is gone at once, even though a registration is outstanding.
    EXPECT_EQ(scheduled(), 0u);
    m_open.signal();
    settle();
    // The outstanding registration fails only now, after the disable. A failure normally
    // reschedules the action, and here it must not.
    EXPECT_EQ(scheduled(), 0u);
    EXPECT_EQ(sent(), 1u);  // the outstanding one; no offline registration
    EXPECT_TRUE(m_app->getRegistrationSession()->getRegisterServerCalls()[0].isOnline);
    const std::vector<std::string> info = messages(NaltoUtil::TraceLevel::Info);
    // Matches by the start of the text, because the message goes on with the delay.
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [](const std::string& m) { return m.rfind("Rescheduling", 0) == 0; }),
              0);
    // Disabled before the start: nothing is scheduled at the start.
    ASSERT_EQ(code(m_app->startDiscoveryServerRegistration()), OpcUa_Good);
    EXPECT_EQ(scheduled(), 0u);
}

TEST_F(Registration, AHugeRefreshStaysWithinTheSchedulersRange) {
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 0xFFFFFFFFu)), OpcUa_Good);
    answer(OpcUa_Good);
    runAt(100001);
    // The refresh of 0xFFFFFFFF is cut down to cMaxTimeValue when the next period is set.
    EXPECT_EQ(period(), QxApplication::cMaxTimeValue);
}

TEST(RegistrationRealTime, RegistersRepeatedlyOnTheRunningThreads) {
    // Ends a hang after 60 seconds; the polling loop below gives up after 300 waits of 100 ms,
    // about 30 seconds.
    Watchdog watchdog("registration smoke test", std::chrono::seconds(60));
    // The running scheduler passes under the lifetime lock, which the statics make.
    struct StaticsUp {
        const unsigned int status = code(Statics::init());
        // Undoes init only if it succeeded. As an early local it is destroyed near the end of the
        // test, after the scheduler and the worker.
        ~StaticsUp() {
            if (status == OpcUa_Good) Statics::uninit();
        }
    } statics;
    ASSERT_EQ(statics.status, OpcUa_Good);
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    Scheduler* scheduler = Scheduler::instance(true);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    {
        // The inner scope releases the application and its session before the scheduler and the
        // worker are destroyed.
        KwCmnPointer<RegisteringApplication> app(new RegisteringApplication());
        app->setStarted(true);
        ASSERT_EQ(code(app->enableServerRegistration_API(cUrl, cNone, 1, 1000)), OpcUa_Good);
        KwCmnPointer<QxClientSession> session = app->getRegistrationSession();
        session->setRegisterServerResult(QxStatus(OpcUa_Good));
        // The first at once, the second about a second later; generous for a loaded machine.
        for (int i = 0; i < 300 && session->getRegisterServerCalls().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // At least two, since another registration may have come in while the loop slept.
        EXPECT_GE(session->getRegisterServerCalls().size(), 2u);
        EXPECT_EQ(code(app->disableServerRegistration_API()), OpcUa_Good);
    }
    Scheduler::destroy();
    ServerWorkItemProcessor::destroy();
}

}  // namespace

namespace {

// An adapter whose certificate loading fails as chosen.
class FailingStack : public FoundationStack {
public:
    tagEnumStatusCode loadCertificate(ByteStringStruct& certificate, const std::string&) override {
        // Leaves the output empty, so no certificate bytes accompany the error.
        certificate.clear();
        return QxStatus(OpcUa_BadOutOfMemory);
    }
};

TEST_F(Registration, AdapterAndWorkerFailuresAreLoggedAndRegistrationGoesOn) {
    // Installed before the certificate is set and registration enabled, and taken out again right
    // after, so that later code does not meet the failing adapter.
    FoundationStack::m_instance = new FailingStack();
    m_app->setStarted(true);
    // A path that exists, so the setter has no missing file to log and the application's own
    // record is the only error.
    m_app->loadDiscoveryServerCertificate_API("/dev/null");
    ASSERT_EQ(code(m_app->enableServerRegistration_API(cUrl, cNone, 1, 60000)), OpcUa_Good);
    FoundationStack::m_instance = nullptr;
    EXPECT_EQ(messages(NaltoUtil::TraceLevel::Error),
              std::vector<std::string>{"Failed to load discovery server certificate from file/dev/null: BadOutOfMemory"});
    EXPECT_EQ(scheduled(), 1u);

    // A worker that does not run takes no registration.
    m_log.clear();
    ServerWorkItemProcessor::destroy();
    g_tick = 100001;
    // Executed directly because runAt would also call settle, which needs a running worker.
    action().execute();
    EXPECT_EQ(messages(NaltoUtil::TraceLevel::Error),
              std::vector<std::string>{"Failed to add register workitem to worker thread: BadInvalidState"});
    // Although nothing could be queued, the action keeps its normal refresh and will be due again
    // after 60000.
    EXPECT_EQ(period(), 60000u);
}

}  // namespace

}  // namespace registration_test
