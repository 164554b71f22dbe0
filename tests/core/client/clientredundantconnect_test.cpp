// The redundant session against scripted servers: its connect (the primary
// by service level per mode, the bounded wait for slow servers, the reports
// of a batch), the per-server changes outside a batch (on the event
// dispatcher, which never waits for a server), the service levels, the
// switchover, the forwarded services with their completions and the proxy.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/fake_client_stack.h"
#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsessionapicallbackproxy.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/types/bytestringstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_thread.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientredundantconnect_test {

namespace {

const unsigned int kNone = 0xFFFFFFFEu;
const unsigned int kPrimary = 0xFFFFFFFFu;
const unsigned int kUnusable = 1000;  // a level that is no Good scalar Byte

tagEnumStatusCode St(unsigned int value) { return static_cast<tagEnumStatusCode>(value); }

unsigned long ThreadId() { return NaltoUtil::Thread::getCurrentThreadId(); }

// The id of the dispatcher's thread, learnt from an event it delivers.
class ThreadProbe : public IEventReceiver {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void processEvent(QxEvent*) override {
        m_thread = ThreadId();
        m_done.signal();
    }
    unsigned long dispatcherThread() {
        m_done.create(true, false);
        if (QxStatusIsBad(QxEventDispatcher::instance()->postEvent(QxEvent::createEvent(this)))) return 0;
        return m_done.waitFor(5000) ? m_thread.load() : 0;
    }

private:
    NaltoUtil::Event m_done;
    std::atomic<unsigned long> m_thread{0};
};

DataValueStruct Level(unsigned int value, unsigned int status = OpcUa_Good) {
    DataValueStruct level;
    level.m_statusCode = St(status);
    level.m_value.setUInt8(static_cast<unsigned char>(value));
    return level;
}

size_t Count(LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message.find(text) != std::string::npos) ++n;
    return n;
}

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// What the application hears, in order, with the thread of each report.
class Recorder : public IClientRedundantSessionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientRedundantSession*, bool connected, unsigned int index) override {
        add("state " + std::to_string(index) + (connected ? " up" : " down"));
    }
    void onServiceLevelChanged(QxClientRedundantSession*, unsigned int count, const DataValueStruct* levels,
                               unsigned int primary) override {
        std::string text = "levels";
        for (unsigned int i = 0; i < count; ++i)
            text += " " + (QxStatusIsBad(levels[i].m_statusCode)
                               ? std::string("bad")
                               : std::to_string(levels[i].m_value.getContentWord() & 0xFF));
        add(text + " primary " + std::to_string(static_cast<int>(primary)));
    }
    void onSwitchoverComplete(QxClientRedundantSession*, void* context, tagEnumStatusCode status, unsigned int count,
                              const bool* connected, unsigned int primary) override {
        std::string text = "switched " + std::to_string(static_cast<int>(primary)) + " " +
                           std::to_string(code(status)) + " " + std::to_string(reinterpret_cast<uintptr_t>(context));
        for (unsigned int i = 0; i < count; ++i) text += connected[i] ? " 1" : " 0";
        add(text);
        if (m_holdSwitchovers) m_released.waitFor(10000);
    }
    // The next switchovers' reports wait (holding the switchover thread) until release.
    void holdSwitchovers() {
        m_released.create(true, false);
        m_holdSwitchovers = true;
    }
    void release() { m_released.signal(); }
    void onReadComplete(QxClientRedundantSession*, void* context, tagEnumStatusCode status, unsigned int count,
                        DataValueStruct*, unsigned int index) override {
        add("read " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " + std::to_string(code(status)) + " " +
            std::to_string(count) + " at " + std::to_string(static_cast<int>(index)));
    }
    void onBrowseComplete(QxClientRedundantSession*, void* context, tagEnumStatusCode, unsigned int count,
                          BrowseResultStruct*, unsigned int index) override {
        add("browse " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " + std::to_string(count) + " at " +
            std::to_string(static_cast<int>(index)));
    }
    void onError(QxClientRedundantSession*, tagEnumStatusCode status, unsigned int index) override {
        add("error " + std::to_string(code(status)) + " at " + std::to_string(static_cast<int>(index)));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<unsigned long> threads() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }

private:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(text);
        m_threads.push_back(ThreadId());
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<unsigned long> m_threads;
    std::atomic<bool> m_holdSwitchovers{false};
    NaltoUtil::Event m_released;
};

// The per-server state changes as the redundant session takes them: where they run and how long they take.
class Watched : public QxClientRedundantSession {
public:
    explicit Watched(IClientRedundantSessionCallback* callback) : QxClientRedundantSession(callback) {}
    using QxClientRedundantSession::setPrimaryIndex;
    void onStateChange(QxClientSession* session, bool connected) override {
        const auto start = std::chrono::steady_clock::now();
        QxClientRedundantSession::onStateChange(session, connected);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        std::lock_guard<std::mutex> guard(m_mutex);
        m_changes.push_back({ThreadId(), ms});
    }
    struct Change {
        unsigned long thread;
        long ms;
    };
    std::vector<Change> changes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_changes;
    }

private:
    std::mutex m_mutex;
    std::vector<Change> m_changes;
};

/* The scripted servers with the subscription services: each call is
 * recorded as "<server> <service>" and may wait inside (a server that
 * stopped answering). */
class SubscriptionStack : public FakeClientStack {
public:
    void duringSubscriptionCall(std::function<void(QxClientSession*)> run) {
        std::lock_guard<std::mutex> guard(m_callsMutex);
        m_during = std::move(run);
    }
    std::vector<std::string> subscriptionCalls() {
        std::lock_guard<std::mutex> guard(m_callsMutex);
        return m_calls;
    }
    tagEnumStatusCode clientConnectSubscription(QxClientSession* session, QxClientSubscription* subscription, bool,
                                                bool* reused) override {
        *reused = false;
        record(session, "create");
        subscription->setCreated(m_nextId++, 100, 30, 10);
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientSetPublishingMode(QxClientSession* session, const std::vector<QxClientSubscription*>& list,
                                              bool enabled, std::vector<tagEnumStatusCode>& results) override {
        record(session, enabled ? "publishing on" : "publishing off");
        results.assign(list.size(), QxStatus(OpcUa_Good));
        return QxStatus(OpcUa_Good);
    }
    tagEnumStatusCode clientDisconnectSubscriptions(QxClientSession* session, unsigned long count,
                                                    QxClientSubscription**,
                                                    std::vector<tagEnumStatusCode>& results) override {
        record(session, "delete");
        results.assign(count, QxStatus(OpcUa_Good));
        return QxStatus(OpcUa_Good);
    }

private:
    void record(QxClientSession* session, const std::string& what) {
        const std::string url = session->getUrl_API();
        std::function<void(QxClientSession*)> during;
        {
            std::lock_guard<std::mutex> guard(m_callsMutex);
            m_calls.push_back(url.substr(url.find("server") + 6, 1) + " " + what);
            during = m_during;
        }
        if (during) during(session);
    }
    std::mutex m_callsMutex;
    std::vector<std::string> m_calls;
    std::function<void(QxClientSession*)> m_during;
    std::atomic<unsigned int> m_nextId{50};
};

class RedundantConnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_stack = new SubscriptionStack();
        m_scope.install(m_stack.get());
        m_application = new QxApplication();
        QxApplication::m_instance = m_application;
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: the sessions' timers stay put
        ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), OpcUa_Good);
        m_stack->readValue = [this](const std::string& url, unsigned int node, DataValueStruct& value) {
            if (node != 2267) return false;
            std::function<void()> before;
            unsigned int level;
            {
                std::lock_guard<std::mutex> guard(m_levelsMutex);
                const auto found = m_levels.find(url);
                if (found == m_levels.end()) return false;
                level = found->second;
                before = m_beforeLevel[url];
            }
            if (before) before();
            value = level == kUnusable ? Level(0, OpcUa_BadNotReadable) : Level(level);
            return true;
        };
        m_redundant = new Watched(&m_recorder);
        ASSERT_EQ(code(m_application->addRedundantSession_API(m_redundant.get())), OpcUa_Good);
    }
    void TearDown() override {
        while (m_stack->heldAnswers() > 0) m_stack->releaseHeld(0);
        m_application->removeRedundantSession_API(m_redundant.get());
        m_stack->joinThreads();
        QxEventDispatcher::destroy();
        ServerWorkItemProcessor::destroy();
        Scheduler::destroy();
        m_redundant = nullptr;
        m_stack = nullptr;
        m_scope.restore();
        QxApplication::m_instance = nullptr;
        m_application = nullptr;
        Statics::uninit();
    }
    static std::string Url(unsigned int i) { return "opc.tcp://server" + std::to_string(i) + ".test:4840"; }
    // Servers with their levels (kUnusable: a level that cannot be read as one).
    void servers(unsigned int mode, const std::vector<unsigned int>& levels) {
        ASSERT_EQ(code(m_redundant->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(mode))), OpcUa_Good);
        std::vector<std::string> urls;
        const ByteStringStruct none;
        std::vector<const ByteStringStruct*> certificates;
        for (unsigned int i = 0; i < levels.size(); ++i) {
            urls.push_back(Url(i));
            certificates.push_back(&none);
            std::lock_guard<std::mutex> guard(m_levelsMutex);
            m_levels[Url(i)] = levels[i];
        }
        ASSERT_EQ(code(m_redundant->setServerInformation_API(urls, certificates)), OpcUa_Good);
    }
    // Runs before the level of the server is answered (on the thread that reads it).
    void beforeLevel(const std::string& url, std::function<void()> run) {
        std::lock_guard<std::mutex> guard(m_levelsMutex);
        m_beforeLevel[url] = run;
    }
    KwCmnPointer<QxClientSession> session(unsigned int i) {
        KwCmnPointer<QxClientSession> s;
        m_redundant->getSessionByIndex(i, false, s);
        return s;
    }
    std::vector<bool> connected() {
        std::vector<bool> flags;
        for (unsigned int i = 0;; ++i) {
            KwCmnPointer<QxClientSession> s = session(i);
            if (s.isNull()) return flags;
            flags.push_back(s->isConnected_API());
        }
    }
    /* Connects and waits until every server's level has arrived: the connect
     * returns once the first good level has been waited for long enough, so on
     * a loaded machine a slower server's level, and its report, may come after
     * it and land in the middle of what a test looks at next. */
    void connectSettled() {
        ASSERT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
        std::vector<unsigned int> wanted;
        {
            std::lock_guard<std::mutex> guard(m_levelsMutex);
            for (unsigned int i = 0; m_levels.count(Url(i)) != 0; ++i) wanted.push_back(m_levels[Url(i)]);
        }
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<DataValueStruct> levels = m_redundant->getServiceLevels();
            if (levels.size() != wanted.size()) return false;
            for (size_t i = 0; i < levels.size(); ++i)
                if (code(levels[i].m_statusCode) != OpcUa_Good ||
                    (levels[i].m_value.getContentWord() & 0xFFu) != wanted[i])
                    return false;
            return true;
        }));
        drainReports();
        m_recorder.take();
    }
    // Waits until the global worker has run what was posted so far.
    void drainReports() {
        NaltoUtil::Event done;
        done.create(true, false);
        struct Mark : NaltoUtil::WorkItem {
            Mark(NaltoUtil::Event& e, unsigned long& t) : event(e), thread(t) {}
            void execute() override {
                thread = ThreadId();
                event.signal();
            }
            NaltoUtil::Event& event;
            unsigned long& thread;
        };
        ServerWorkItemProcessor::Ref worker = ServerWorkItemProcessor::acquire();
        ASSERT_TRUE(worker);
        ASSERT_EQ(code(worker->addWorkItem(new Mark(done, m_worker))), OpcUa_Good);
        ASSERT_TRUE(done.waitFor(5000));
    }

    KwCmnPointer<SubscriptionStack> m_stack;
    ScriptedStackScope m_scope;
    KwCmnPointer<QxApplication> m_application;
    Recorder m_recorder;
    KwCmnPointer<Watched> m_redundant;
    std::mutex m_levelsMutex;
    std::map<std::string, unsigned int> m_levels;
    std::map<std::string, std::function<void()>> m_beforeLevel;
    unsigned long m_worker = 0;  // the global worker's thread, known after drainReports
};

}  // namespace

TEST(RedundantPrimary, TheHighestUsableLevelWinsAndTheLowestIndexOfEquals) {
    DataValueStruct array;
    const unsigned char one[] = {200};
    array.m_value.setUInt8Array(one, 1);
    struct Case {
        const char* name;
        std::vector<DataValueStruct> levels;
        unsigned int primary;
    } cases[] = {
        {"200 200 255", {Level(200), Level(200), Level(255)}, 2},
        {"200 200", {Level(200), Level(200)}, 0},
        {"Bad 255, Good 0", {Level(255, OpcUa_BadNoCommunication), Level(0)}, 1},
        {"array 200, 100", {array, Level(100)}, 1},
        {"Uncertain 255", {Level(255, 0x40000000u)}, kNone},
        {"none", {}, kNone},
        {"Int32 not Byte", {[] { DataValueStruct d; d.m_value.setInt32(250); return d; }(), Level(3)}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxClientRedundantSession::calculatePrimary(c.levels), c.primary) << c.name;
}

TEST_F(RedundantConnect, ReportsOfABatchComeAsOneLevelReportBeforeTheStateReports) {
    servers(2, {1, 2, 3});
    struct Case {
        const char* name;
        std::vector<unsigned int> oldLevels, newLevels;
        std::vector<bool> oldStates, newStates;
        bool force;
        unsigned int status;
        std::vector<std::string> reports;
    } cases[] = {
        {"nothing changed", {1, 2}, {1, 2}, {true, false}, {true, false}, false, OpcUa_Good, {}},
        {"forced", {1, 2}, {1, 2}, {true, false}, {true, false}, true, OpcUa_Good, {"levels 1 2 primary 1"}},
        {"a level", {1, 2}, {1, 9}, {false, false}, {false, false}, false, OpcUa_Good, {"levels 1 9 primary 1"}},
        {"states and a level",
         {1, 2},
         {5, 2},
         {false, true},
         {true, false},
         false,
         OpcUa_Good,
         {"levels 5 2 primary 1", "state 0 up", "state 1 down"}},
        {"lists of other lengths", {1, 2}, {1}, {true, true}, {true, true}, true, OpcUa_BadInternalError, {}},
    };
    auto levels = [](const std::vector<unsigned int>& values) {
        std::vector<DataValueStruct> out;
        for (unsigned int v : values) out.push_back(Level(v));
        return out;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code(m_redundant->reportSuppressedStateChanges(levels(c.oldLevels), levels(c.newLevels), c.oldStates,
                                                                 c.newStates, 1, c.force)),
                  c.status)
            << c.name;
        drainReports();
        EXPECT_EQ(m_recorder.take(), c.reports) << c.name;
    }
    for (unsigned long thread : m_recorder.threads()) EXPECT_EQ(thread, m_worker);
}

TEST_F(RedundantConnect, ConnectChoosesThePrimaryByLevelAndKeepsTheServersTheModeWants) {
    struct Case {
        const char* name;
        unsigned int mode;
        std::vector<unsigned int> levels;
        unsigned int primary;
        std::vector<bool> connected;
        std::vector<std::string> reports;
    } cases[] = {
        {"Warm", 2, {100, 200}, 1, {true, true}, {"levels 100 200 primary 1", "state 0 up", "state 1 up"}},
        {"Hot", 3, {200, 200, 255}, 2, {true, true, true},
         {"levels 200 200 255 primary 2", "state 0 up", "state 1 up", "state 2 up"}},
        {"Warm without a usable level", 2, {kUnusable, kUnusable}, kNone, {true, true},
         {"levels bad bad primary -2", "state 0 up", "state 1 up"}},
        {"Cold", 1, {100, 200}, 1, {false, true}, {"levels bad 200 primary 1", "state 1 up"}},
        // No usable level: the lowest connected server, and only that one stays.
        {"Cold without a usable level", 1, {kUnusable, kUnusable}, 0, {true, false},
         {"levels bad bad primary 0", "state 0 up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_application->removeRedundantSession_API(m_redundant.get());
        m_redundant = new Watched(&m_recorder);
        ASSERT_EQ(code(m_application->addRedundantSession_API(m_redundant.get())), OpcUa_Good);
        servers(c.mode, c.levels);
        EXPECT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
        EXPECT_EQ(m_redundant->getPrimaryIndex_API(), c.primary);
        EXPECT_EQ(connected(), c.connected);
        EXPECT_EQ(m_redundant->getTargetState_API(), 1u);
        drainReports();
        // The dispatcher's late news of the batch add nothing: the batch has reported them.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drainReports();
        std::vector<std::string> reports = m_recorder.take();
        /* A server the batch took down while its connect was still running
         * (Cold) reports that connect and its drop afterwards, in this order,
         * when the connect ends after the batch on a loaded machine. */
        for (size_t i = 0; i < c.connected.size(); ++i) {
            if (c.connected[i]) continue;
            const std::string up = "state " + std::to_string(i) + " up", down = "state " + std::to_string(i) + " down";
            const auto late = std::find(reports.begin() + std::min(reports.size(), c.reports.size()), reports.end(), up);
            if (late != reports.end() && late + 1 != reports.end() && *(late + 1) == down)
                reports.erase(late, late + 2);
        }
        EXPECT_EQ(reports, c.reports);

        // Connected already: nothing is started or reported.
        const size_t sent = m_stack->asyncCalls().size();
        EXPECT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
        EXPECT_EQ(m_stack->asyncCalls().size(), sent);
        EXPECT_EQ(m_redundant->getPrimaryIndex_API(), c.primary);
        drainReports();
        EXPECT_TRUE(m_recorder.take().empty());
        EXPECT_EQ(code(m_redundant->disconnect_API()), OpcUa_Good);
        EXPECT_EQ(connected(), std::vector<bool>(c.levels.size(), false));
        EXPECT_EQ(m_redundant->getPrimaryIndex_API(), kNone);
        EXPECT_EQ(code(m_redundant->disconnect_API()), OpcUa_BadInvalidState);
        drainReports();
        m_recorder.take();
    }
}

TEST_F(RedundantConnect, ConnectIsRefusedWithoutTheApplicationOrServersAndReportsWhenNothingAnswers) {
    KwCmnPointer<QxClientRedundantSession> stray(new QxClientRedundantSession());
    LogCapture log;
    EXPECT_EQ(code(stray->connect_API(false)), OpcUa_BadInternalError);
    EXPECT_EQ(Count(log, "Trying to connect a redundant session that has not been added to the application."), 1u);
    stray->clear();
    EXPECT_EQ(code(m_redundant->connect_API(false)), OpcUa_BadInvalidState);  // no servers
    EXPECT_EQ(m_redundant->getTargetState_API(), 0u);

    servers(2, {100, 200});
    FakeClientStack::Script refused;
    refused.begin = St(OpcUa_BadNoCommunication);
    m_stack->script["openAsync"] = refused;
    const tagEnumStatusCode result = m_redundant->connect_API(false);
    EXPECT_TRUE(QxStatusIsBad(result)) << std::hex << code(result);
    tagEnumStatusCode first = St(0);
    ASSERT_EQ(code(m_redundant->getConnectionResult(0, &first)), OpcUa_Good);
    EXPECT_EQ(code(result), code(first));
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), kNone);
    EXPECT_EQ(m_redundant->getTargetState_API(), 1u);
    // The target is Connected: the connection settings and the mode wait; the locales are taken.
    EXPECT_EQ(code(m_redundant->setName_API("n")), OpcUa_BadInvalidState);
    EXPECT_EQ(code(m_redundant->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(3))),
              OpcUa_BadInvalidState);
    const char* locales[] = {"de"};
    EXPECT_EQ(code(m_redundant->setPreferredLocales_API(1, locales)), OpcUa_Good);
    EXPECT_EQ(code(m_redundant->switchover_API(nullptr, 0xFFFFFFFFu)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_redundant->disconnect_API()), OpcUa_Good);
    EXPECT_EQ(code(m_redundant->switchover_API(nullptr, 0)), OpcUa_BadInvalidState);
}

TEST_F(RedundantConnect, ASlowServerIsWaitedForAsLongAgainAsTheFirstGoodLevelTook) {
    for (unsigned int mode : {2u, 1u}) {
        SCOPED_TRACE(mode == 1 ? "Cold" : "Warm");
        while (m_stack->heldAnswers() > 0) m_stack->releaseHeld(0);
        m_application->removeRedundantSession_API(m_redundant.get());
        m_redundant = new Watched(&m_recorder);
        ASSERT_EQ(code(m_application->addRedundantSession_API(m_redundant.get())), OpcUa_Good);
        servers(mode, {200, 100});
        std::atomic<long long> answeredAt{0};
        beforeLevel(Url(0), [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            answeredAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        });
        FakeClientStack::Script never;
        never.hold = true;  // server 1's channel does not open until the test lets it
        m_stack->setScriptFor(Url(1), "openAsync", never);
        EXPECT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
        const long long returned = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        ASSERT_NE(answeredAt.load(), 0);
        const long long waited = returned - answeredAt.load();
        std::printf("connect returned %lld ms after the first Good level\n", waited);
        EXPECT_GE(waited, 200) << "at least as long again as the first level took (300 ms and more)";
        EXPECT_LT(waited, 5000);
        EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 0u);
        EXPECT_EQ(connected(), (std::vector<bool>{true, false}));
        // Cold: the slow server is to go down once it is up; nobody waited for that.
        EXPECT_EQ(session(1)->getTargetState(), mode == 1 ? 0u : 1u);
        beforeLevel(Url(0), nullptr);
        m_stack->clearScriptsByUrl();
    }
}

/* Cold: the higher level's server answers the connect after the connect's
 * bounded wait (its channel held, then let go). Its late answer neither
 * moves the primary to it nor leaves it up beside the primary: it goes down
 * again, no report names it the primary, and its level, read for a server
 * that was no longer wanted, is neither kept nor reported (a level policy
 * would otherwise switch to a server that is down). */
TEST_F(RedundantConnect, ALateAnswerToAColdConnectMovesNothing) {
    servers(1, {250, 100});
    FakeClientStack::Script late;
    late.hold = true;
    m_stack->setScriptFor(Url(0), "openAsync", late);
    EXPECT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
    ASSERT_EQ(m_redundant->getPrimaryIndex_API(), 1u) << "the only server that answered in time";
    EXPECT_EQ(connected(), (std::vector<bool>{false, true}));
    m_stack->clearScriptsByUrl();
    ASSERT_EQ(m_stack->heldAnswers(), 1u);
    m_stack->releaseHeld(0);
    // The late server's connect and the disconnect queued behind it both run to their end.
    EXPECT_TRUE(WaitUntil([&] { return session(0)->getTargetState() == 0u && !session(0)->isConnected_API(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drainReports();
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 1u);
    EXPECT_EQ(connected(), (std::vector<bool>{false, true}));
    for (const std::string& call : m_recorder.calls()) {
        if (call.rfind("levels", 0) == 0) {
            EXPECT_EQ(call, "levels bad 100 primary 1");
        }
    }
    EXPECT_TRUE(QxStatusIsBad(m_redundant->getServiceLevels()[0].m_statusCode)) << "the level of a server that is down";
    // A switchover asked now finds the primary where the connect put it.
    m_recorder.take();
    ASSERT_EQ(code(m_redundant->switchover_API(reinterpret_cast<void*>(5), 1)), OpcUa_Good);
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> calls = m_recorder.calls();
        return std::find(calls.begin(), calls.end(), "switched 1 0 5 0 1") != calls.end();
    })) << testing::PrintToString(m_recorder.calls());
}

/* Cold without a primary after a connect that reached nobody: the first
 * server that connects becomes the primary, another that connects is taken
 * down again from the dispatcher, which does not wait for its CloseSession. */
TEST_F(RedundantConnect, ALateServerInColdIsDisconnectedWithoutHoldingTheDispatcher) {
    servers(1, {200, 100});
    FakeClientStack::Script refused;
    refused.begin = St(OpcUa_BadNoCommunication);
    m_stack->script["openAsync"] = refused;
    EXPECT_TRUE(QxStatusIsBad(m_redundant->connect_API(false)));
    ASSERT_EQ(m_redundant->getPrimaryIndex_API(), kNone);
    m_stack->script.erase("openAsync");
    drainReports();
    m_recorder.take();

    ASSERT_EQ(code(session(1)->connect_API(false, false)), OpcUa_Good);  // as its reconnect timer would
    ASSERT_TRUE(WaitUntil([&] { return m_redundant->getPrimaryIndex_API() == 1u; }));
    FakeClientStack::Script closing;
    closing.hold = true;
    m_stack->setScriptFor(Url(0), "CloseSession", closing);
    const size_t before = m_redundant->changes().size();
    ASSERT_EQ(code(session(0)->connect_API(false, false)), OpcUa_Good);
    ASSERT_TRUE(WaitUntil([&] { return m_stack->heldAnswers() == 1; })) << "its CloseSession is sent and held";
    // The dispatcher took the change and went on while the CloseSession is still unanswered.
    ASSERT_TRUE(WaitUntil([&] { return m_redundant->changes().size() > before; }));
    const Watched::Change change = m_redundant->changes()[before];
    ThreadProbe probe;
    EXPECT_EQ(change.thread, probe.dispatcherThread());
    EXPECT_LT(change.ms, 1000);
    EXPECT_EQ(m_stack->heldAnswers(), 1u);
    m_stack->releaseHeld(0);
    EXPECT_TRUE(WaitUntil([&] { return connected() == std::vector<bool>{false, true}; }));
    EXPECT_EQ(session(0)->getTargetState(), 0u);
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 1u);
    auto position = [](const std::vector<std::string>& calls, const std::string& text) {
        return std::find(calls.begin(), calls.end(), text) - calls.begin();
    };
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> calls = m_recorder.calls();
        return position(calls, "state 0 down") < static_cast<long>(calls.size());
    }));
    const std::vector<std::string> calls = m_recorder.take();
    EXPECT_LT(position(calls, "state 1 up"), position(calls, "state 0 up")) << testing::PrintToString(calls);
    EXPECT_LT(position(calls, "state 0 up"), position(calls, "state 0 down")) << testing::PrintToString(calls);
}

TEST_F(RedundantConnect, AServerLostOutsideABatchReportsItsLevelThenItsState) {
    servers(2, {100, 200});
    connectSettled();
    session(0)->postDisconnectEvent(St(OpcUa_BadConnectionClosed));
    // The session's own error comes through the dispatcher, the reports through the worker.
    const std::string error = "error " + std::to_string(OpcUa_BadConnectionClosed) + " at 0";
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.calls().size() >= 3; }));
    std::vector<std::string> calls = m_recorder.take();
    const auto found = std::find(calls.begin(), calls.end(), error);
    ASSERT_NE(found, calls.end()) << testing::PrintToString(calls);
    calls.erase(found);
    EXPECT_EQ(calls, (std::vector<std::string>{"levels bad 200 primary 1", "state 0 down"}));
    const DataValueStruct lost = m_redundant->getServiceLevels()[0];
    EXPECT_EQ(code(lost.m_statusCode), OpcUa_BadCommunicationError);
    tagEnumStatusCode result = St(0);
    ASSERT_EQ(code(m_redundant->getConnectionResult(0, &result)), OpcUa_Good);
    EXPECT_EQ(code(result), OpcUa_BadNoCommunication);
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 1u) << "a level alone never moves the primary";
}

TEST_F(RedundantConnect, MonitoringReadsUpdateTheLevelAndApplicationReadsGoToTheObserver) {
    servers(2, {100, 200});
    connectSettled();
    KwCmnPointer<QxClientSession> first = session(0);
    struct Case {
        const char* name;
        unsigned int handle;
        unsigned int status;
        std::vector<DataValueStruct> values;
        std::vector<std::string> reports;
    } cases[] = {
        {"the same level, a new time stamp", kPrimary, OpcUa_Good,
         {[] {
             DataValueStruct d = Level(100);
             d.m_serverTimestamp.setValue(0x01D0000000000000ull);
             return d;
         }()},
         {}},
        {"a bad read", kPrimary, OpcUa_BadTimeout, {Level(7)}, {}},
        {"two values", kPrimary, OpcUa_Good, {Level(7), Level(8)}, {}},
        {"no value", kPrimary, OpcUa_Good, {}, {}},
        {"a new level", kPrimary, OpcUa_Good, {Level(150)}, {"levels 150 200 primary 1"}},
        {"an application read", 5, OpcUa_Good, {Level(7)}, {"read 9 0 1 at 0"}},
    };
    for (Case& c : cases) {
        LogCapture log;
        m_redundant->onReadComplete(first.get(), reinterpret_cast<void*>(9), c.handle, St(c.status),
                                    static_cast<unsigned int>(c.values.size()),
                                    c.values.empty() ? nullptr : c.values.data());
        drainReports();
        EXPECT_EQ(m_recorder.take(), c.reports) << c.name;
        /* The record of this case's level only: the redundant session's own
         * monitoring may read a level of its own meanwhile on a loaded machine. */
        const std::string mine = c.values.empty() ? std::string("updateServiceLevel")
                                                  : "updateServiceLevel of index 0, new: " +
                                                        std::to_string(c.values[0].m_value.getContentWord() & 0xFFu);
        EXPECT_EQ(Count(log, mine), c.reports.empty() || c.handle != kPrimary ? 0u : 1u) << c.name;
    }
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 1u);
}

TEST_F(RedundantConnect, ForwardedServicesResolveTheirServerFirst) {
    servers(2, {100, 200});
    ReadValueIdStruct node;
    node.m_nodeId.setNumeric_API(0, 2258);
    node.m_attributeId = 13;
    struct Case {
        unsigned int index;
        unsigned int handle;
        unsigned int status;
    } before[] = {
        {kPrimary, 1, OpcUa_BadInvalidState},     // no primary yet
        {2, 1, OpcUa_BadInvalidArgument},         // the number of servers
        {kNone, 1, OpcUa_BadInvalidArgument},     // no server
        {0, kPrimary, OpcUa_BadInvalidArgument},  // the sessions' own reads' handle
    };
    for (const Case& c : before)
        EXPECT_EQ(code(m_redundant->readAsync_API(nullptr, static_cast<tagEnumTimestampsToReturn>(2), 1, &node, 0,
                                                  c.handle, c.index)),
                  c.status)
            << c.index << " " << c.handle;
    EXPECT_TRUE(m_stack->serviceCalls().empty());
    EXPECT_TRUE(m_stack->asyncCalls().empty()) << "nothing was sent";
    bool up = true;
    EXPECT_EQ(code(m_redundant->isConnected_API(&up, 2)), OpcUa_BadInvalidArgument);
    EXPECT_FALSE(up);
    double timeout = 5;
    EXPECT_EQ(code(m_redundant->getRevisedSessionTimeout_API(&timeout, kPrimary)), OpcUa_BadInvalidState);
    EXPECT_EQ(timeout, 0.0);

    connectSettled();
    // A Browse on server 1 and one on the primary (1) complete with their index; a read on server 0 too.
    BrowseDescriptionStruct browse;
    ASSERT_EQ(code(m_redundant->browseAsync_API(reinterpret_cast<void*>(11), nullptr, 1, &browse, 0, 3, 0)),
              OpcUa_Good);
    ASSERT_EQ(code(m_redundant->browseAsync_API(reinterpret_cast<void*>(12), nullptr, 1, &browse, 0, 4, kPrimary)),
              OpcUa_Good);
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.calls().size() == 2; }));
    std::vector<std::string> browsed = m_recorder.take();
    std::sort(browsed.begin(), browsed.end());
    EXPECT_EQ(browsed, (std::vector<std::string>{"browse 11 1 at 0", "browse 12 1 at 1"}));
    EXPECT_EQ(code(m_redundant->isConnected_API(&up, kPrimary)), OpcUa_Good);
    EXPECT_TRUE(up);
    // A completion of a session that is no longer one of the servers.
    KwCmnPointer<QxClientSession> stranger(new QxClientSession());
    m_redundant->onBrowseComplete(stranger.get(), reinterpret_cast<void*>(13), St(OpcUa_Good), 0, nullptr);
    m_redundant->onError(stranger.get(), St(OpcUa_BadTimeout));
    EXPECT_EQ(m_recorder.take(), (std::vector<std::string>{"browse 13 0 at -2",
                                                           "error " + std::to_string(OpcUa_BadTimeout) + " at -2"}));
}

TEST_F(RedundantConnect, SwitchoverMovesThePrimaryAndTheServersByMode) {
    struct Case {
        const char* name;
        unsigned int mode;
        unsigned int to;
        unsigned int primary;
        std::vector<bool> reported;  // in the switchover's report
        std::vector<bool> connected;  // once the old primary's clean-up is through
    } cases[] = {
        {"Warm to 0", 2, 0, 0, {true, true}, {true, true}},
        // The old primary is dropped after the report: the new one is served first.
        {"Cold to 0", 1, 0, 0, {true, true}, {true, false}},
        {"Cold to none: every server follows the target", 1, kNone, kNone, {true, true}, {true, true}},
        {"Hot to 1 (already)", 3, 1, 1, {true, true}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_application->removeRedundantSession_API(m_redundant.get());
        m_redundant = new Watched(&m_recorder);
        ASSERT_EQ(code(m_application->addRedundantSession_API(m_redundant.get())), OpcUa_Good);
        servers(c.mode, {100, 200});
        /* The connect waits for a slower server's level only as long again as
         * the first Good level took: server 0's level is held until server 1's
         * was read, so that a loaded machine cannot make server 1 the slow one. */
        auto levelOfOneRead = std::make_shared<std::atomic<bool>>(false);
        beforeLevel(Url(1), [levelOfOneRead] { *levelOfOneRead = true; });
        beforeLevel(Url(0), [levelOfOneRead] {
            for (int i = 0; i < 500 && !*levelOfOneRead; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        ASSERT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
        beforeLevel(Url(0), nullptr);
        beforeLevel(Url(1), nullptr);
        ASSERT_EQ(m_redundant->getPrimaryIndex_API(), 1u);
        KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
        ASSERT_EQ(code(m_redundant->addSubscription_API(subscription.get())), OpcUa_Good);
        /* Cold drops server 0 after the connect, asynchronously: the switchover
         * starts once it is down (a drop still under way would take server 0
         * down again after the switchover, and Cold elects the first server
         * that then connects while there is no primary). */
        if (c.mode == 1) {
            ASSERT_TRUE(WaitUntil([&] { return connected() == std::vector<bool>{false, true}; }));
        }
        drainReports();
        m_recorder.take();
        ASSERT_EQ(code(m_redundant->switchover_API(reinterpret_cast<void*>(77), c.to)), OpcUa_Good);
        std::string expected = "switched " + std::to_string(static_cast<int>(c.primary)) + " 0 77";
        for (bool up : c.reported) expected += up ? " 1" : " 0";
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> calls = m_recorder.calls();
            return std::find(calls.begin(), calls.end(), expected) != calls.end();
        })) << testing::PrintToString(m_recorder.calls());
        /* Cold with no primary elects the first server that connects after the
         * switchover was asked: a server whose connect ended late on a loaded
         * machine (its "up" is then among the reports). */
        const std::vector<std::string> after = m_recorder.calls();
        const bool lateElection = c.mode == 1 && c.primary == kNone && m_redundant->getPrimaryIndex_API() != kNone &&
                                  std::find(after.begin(), after.end(),
                                            "state " + std::to_string(m_redundant->getPrimaryIndex_API()) + " up") !=
                                      after.end();
        if (!lateElection) {
            EXPECT_EQ(m_redundant->getPrimaryIndex_API(), c.primary);
        }
        EXPECT_TRUE(WaitUntil([&] { return connected() == c.connected; })) << testing::PrintToString(connected());
        EXPECT_EQ(subscription->getPrimaryServerIndex_API(), m_redundant->getPrimaryIndex_API());
        ASSERT_EQ(code(m_redundant->removeSubscription_API(subscription.get())), OpcUa_Good);
    }
    // Reports on the global worker, the switchover's end on the switchover thread.
    for (unsigned long thread : m_recorder.threads()) EXPECT_NE(thread, ThreadId());
}

/* A switchover away from a primary that stopped answering (it does not die:
 * its calls just wait): the switchover is reported once the new primary is
 * served, while the old primary's clean-up still waits; the clean-up ends
 * when the server answers again. Counted: the report heard during the wait. */
/* A deep connect makes each subscription on every server, a round trip
 * each, and a change of user activates the session on every server. Neither
 * holds the redundant session's guard across them: the per-server sessions'
 * news come on the process-wide event dispatcher, which takes that guard, so
 * a slow server would stall every session's callbacks. Counted: a call that
 * takes the guard ends while a server's answer is held. */
TEST_F(RedundantConnect, ADeepConnectHoldsNoGuardAcrossTheServersRoundTrips) {
    servers(2, {100, 200});
    KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
    ASSERT_EQ(code(m_redundant->addSubscription_API(subscription.get())), OpcUa_Good);
    std::promise<void> waiting, released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> once{true};
    m_stack->duringSubscriptionCall([&](QxClientSession*) {
        if (!once.exchange(false)) return;
        waiting.set_value();
        release.wait_for(std::chrono::seconds(30));
    });
    std::future<tagEnumStatusCode> connected =
        std::async(std::launch::async, [this] { return m_redundant->connect_API(true); });
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::future<unsigned int> guarded =
        std::async(std::launch::async, [this] { return static_cast<unsigned int>(m_redundant->getRedundancyMode_API()); });
    EXPECT_EQ(guarded.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the guard was held across a server's answer";
    released.set_value();
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(code(connected.get()), OpcUa_Good);
    EXPECT_EQ(guarded.get(), 2u);
    m_stack->duringSubscriptionCall(nullptr);
    ASSERT_EQ(code(m_redundant->removeSubscription_API(subscription.get())), OpcUa_Good);
}

TEST_F(RedundantConnect, ASwitchoverIsReportedWhileTheOldPrimaryHangs) {
    for (unsigned int mode : {2u, 3u}) {
        SCOPED_TRACE(mode == 2 ? "Warm" : "Hot");
        m_application->removeRedundantSession_API(m_redundant.get());
        m_redundant = new Watched(&m_recorder);
        ASSERT_EQ(code(m_application->addRedundantSession_API(m_redundant.get())), OpcUa_Good);
        servers(mode, {100, 200});
        ASSERT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
        ASSERT_EQ(m_redundant->getPrimaryIndex_API(), 1u);
        KwCmnPointer<QxClientRedundantSubscription> subscription(new QxClientRedundantSubscription());
        ASSERT_EQ(code(m_redundant->addSubscription_API(subscription.get())), OpcUa_Good);
        ASSERT_EQ(code(subscription->connect_API(false)), OpcUa_Good);
        ASSERT_EQ(code(subscription->enablePublishing_API()), OpcUa_Good);
        drainReports();
        m_recorder.take();
        const size_t before = m_stack->subscriptionCalls().size();

        std::promise<void> waiting, released;
        std::shared_future<void> release = released.get_future().share();
        std::atomic<bool> once{true}, answered{false};
        m_stack->duringSubscriptionCall([&](QxClientSession* session) {
            if (session->getUrl_API() != Url(1) || !once.exchange(false)) return;
            waiting.set_value();
            release.wait_for(std::chrono::seconds(30));
            answered = true;
        });
        ASSERT_EQ(code(m_redundant->switchover_API(reinterpret_cast<void*>(77), 0)), OpcUa_Good);
        ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const bool reported = WaitUntil(
            [&] {
                const std::vector<std::string> calls = m_recorder.calls();
                return std::find(calls.begin(), calls.end(), "switched 0 0 77 1 1") != calls.end();
            },
            10000);
        EXPECT_TRUE(reported) << "the switchover waited for the stopped old primary";
        released.set_value();
        // The clean-up ends once the old primary answers: its publishing goes off.
        ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
        m_stack->duringSubscriptionCall(nullptr);
        const std::vector<std::string> all = m_stack->subscriptionCalls();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{"0 publishing on", "1 publishing off"}));
        ASSERT_EQ(code(m_redundant->removeSubscription_API(subscription.get())), OpcUa_Good);
    }
}

// A queued switchover names its server by URL: servers reordered before it runs, it takes the server's new index.
TEST_F(RedundantConnect, AQueuedSwitchoverFindsItsServerByUrlWhenItRuns) {
    servers(2, {100, 200});
    ASSERT_EQ(code(m_redundant->connect_API(false)), OpcUa_Good);
    ASSERT_EQ(m_redundant->getPrimaryIndex_API(), 1u);
    m_recorder.holdSwitchovers();
    ASSERT_EQ(code(m_redundant->switchover_API(reinterpret_cast<void*>(1), 0)), OpcUa_Good);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> calls = m_recorder.calls();
        return std::find(calls.begin(), calls.end(), "switched 0 0 1 1 1") != calls.end();
    }));
    // The switchover thread waits in the report; the next one is queued for server 1 (Url(1)).
    ASSERT_EQ(code(m_redundant->switchover_API(reinterpret_cast<void*>(2), 1)), OpcUa_Good);
    const ByteStringStruct none;
    ASSERT_EQ(code(m_redundant->setServerInformation_API({Url(1), Url(0)}, {&none, &none})), OpcUa_Good);
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 1u) << "the primary moved with its URL";
    m_recorder.release();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> calls = m_recorder.calls();
        return std::find(calls.begin(), calls.end(), "switched 0 0 2 1 1") != calls.end();
    })) << testing::PrintToString(m_recorder.calls());
    EXPECT_EQ(m_redundant->getPrimaryIndex_API(), 0u);
    KwCmnPointer<QxClientSession> primary;
    ASSERT_EQ(code(m_redundant->getSessionByIndex(kPrimary, true, primary)), OpcUa_Good);
    EXPECT_EQ(primary->getUrl_API(), Url(1));
}

TEST_F(RedundantConnect, ANewUserIsStoredBeforeAnyConnect) {
    servers(2, {100, 200});
    UserIdentityTokenStruct token;
    const char* locales[] = {"fr", "en"};
    EXPECT_EQ(code(m_redundant->impersonateDifferentUser_API(&token, "http://unknown#policy", 2, locales, false)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_redundant->getPreferredLocales(), session(0)->getPreferredLocales());
    EXPECT_EQ(code(m_redundant->impersonateDifferentUser_API(&token, "", 2, locales, false)), OpcUa_Good);
    EXPECT_EQ(m_redundant->getPreferredLocales(), (std::vector<std::string>{"fr", "en"}));
    for (unsigned int i = 0; i < 2; ++i)
        EXPECT_EQ(session(i)->getPreferredLocales(), (std::vector<std::string>{"fr", "en"})) << i;
}

TEST(RedundantSessionProxy, EachEntryGetsTheSessionFirstAndTheIndexLastOrTheCallIsLogged) {
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    s_QxClientRedundantSessionApiCallbacks.resetTargetFunctions();
    QxClientRedundantSession* session = reinterpret_cast<QxClientRedundantSession*>(0x1000);
    {
        LogCapture log;
        s_QxClientRedundantSessionApiCallbacks.onError(session, St(OpcUa_BadTimeout), 1);
        s_QxClientRedundantSessionApiCallbacks.onSwitchoverComplete(session, nullptr, St(0), 0, nullptr, 1);
        EXPECT_EQ(Count(log, "Failed to trigger API callback function Client::Session::onError()"), 1u);
        EXPECT_EQ(Count(log, "Failed to trigger API callback function Client::Session::onSwitchoverComplete()"), 1u);
    }
    static std::vector<std::string> seen;
    seen.clear();
    _QxClientRedundantSessionCallbackFunctions table{};
    table.onError = [](void* s, unsigned int status, unsigned int index) {
        seen.push_back(std::to_string(reinterpret_cast<uintptr_t>(s)) + " " + std::to_string(status) + " " +
                       std::to_string(index));
    };
    table.onSwitchoverComplete = [](void* s, void* context, unsigned int status, unsigned int count, bool* flags,
                                    unsigned int index) {
        seen.push_back(std::to_string(reinterpret_cast<uintptr_t>(s)) + " " +
                       std::to_string(reinterpret_cast<uintptr_t>(context)) + " " + std::to_string(status) + " " +
                       std::to_string(count) + (flags[1] ? " 1 " : " 0 ") + std::to_string(index));
    };
    s_QxClientRedundantSessionApiCallbacks.setTagetFunctions(table);
    const bool flags[] = {false, true};
    s_QxClientRedundantSessionApiCallbacks.onError(session, St(OpcUa_BadTimeout), 3);
    s_QxClientRedundantSessionApiCallbacks.onSwitchoverComplete(session, reinterpret_cast<void*>(5), St(0), 2, flags,
                                                                kNone);
    EXPECT_EQ(seen, (std::vector<std::string>{"4096 " + std::to_string(OpcUa_BadTimeout) + " 3",
                                              "4096 5 0 2 1 " + std::to_string(kNone)}));
    s_QxClientRedundantSessionApiCallbacks.resetTargetFunctions();
    Statics::uninit();
}

}  // namespace clientredundantconnect_test
