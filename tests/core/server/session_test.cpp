// The server session: timeout revision, expiry, continuation points, registered nodes, Cancel and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/server/serverendpointcontext.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/serverresponserecord.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"
#include "tests/core/server/address_space_fixture.h"
#include "tests/core/server/fault_recorder.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/watchdog.h"

namespace session_test {

namespace {

class RecordingDiagnostics : public QxServerDiagnostics {
public:
    void onSessionCreated(const NodeIdStruct&, const std::string&, const ApplicationDescriptionStruct&,
                          const std::string&, const std::string&, double, unsigned int, const std::string&,
                          const std::string& transport, unsigned int, const std::string&, const ByteStringStruct&,
                          unsigned int) override {
        ++created;
        lastTransport = transport;
    }
    void onSessionClosed(const NodeIdStruct&) override { ++closed; }
    void onSessionTimedOut(const NodeIdStruct&) override { ++timedOut; }
    void onSubscriptionCreated(const NodeIdStruct&, unsigned int, unsigned char priority, double interval,
                               unsigned int, unsigned int, unsigned int, bool) override {
        ++subscriptionsCreated;
        lastPriority = priority;
        lastInterval = interval;
    }
    void onSubscriptionRemoved(const NodeIdStruct&, unsigned int id) override { removedIds.push_back(id); }

    std::atomic<int> created{0}, closed{0}, timedOut{0}, subscriptionsCreated{0};
    std::string lastTransport;
    unsigned char lastPriority = 0;
    double lastInterval = 0;
    std::vector<unsigned int> removedIds;
};

// A point of the Query kind, and a Browse point that counts the live points.
class QueryPoint : public QxServerContinuationPoint {
public:
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerQueryContinuationPoint; }
    tagEnumContinuationPointType getType_API() override { return static_cast<tagEnumContinuationPointType>(Query); }
};

class CountedBrowsePoint : public QxServerBrowseContinuationPoint {
public:
    CountedBrowsePoint() { ++s_live; }
    ~CountedBrowsePoint() override { --s_live; }
    static std::atomic<long> s_live;
};
std::atomic<long> CountedBrowsePoint::s_live{0};

// A point of a HistoryRead kind that holds as many bytes as it is told.
class SizedHistoryPoint : public QxServerContinuationPoint {
public:
    explicit SizedHistoryPoint(unsigned long long bytes) : bytes(bytes) {}
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerHistoryReadEventContinuationPoint; }
    tagEnumContinuationPointType getType_API() override {
        return static_cast<tagEnumContinuationPointType>(HistoryReadEvent);
    }
    unsigned long long getHeldBytes() override { return bytes; }
    std::atomic<unsigned long long> bytes;
};

// What the callback slots received.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<unsigned int, unsigned int>> deletedPoints;  // kind, client id
    std::vector<std::vector<std::string>> registered, unregistered;
    std::vector<unsigned int> cancelled;
    unsigned int answer = OpcUa_Good;
    // Run by the unregistration report, outside the recording lock: work that lands while the session closes.
    std::function<void()> duringUnregister;
};
Calls* g_calls = nullptr;

void OnDeletePoint(void*, unsigned int kind, void* point) {
    std::lock_guard<std::mutex> guard(g_calls->mutex);
    g_calls->deletedPoints.emplace_back(
        kind, static_cast<QxServerContinuationPoint*>(point)->getClientContinuationPoint());
}
std::vector<std::string> Texts(unsigned int count, const NodeIdStruct* ids) {
    std::vector<std::string> texts;
    for (unsigned int i = 0; i < count; ++i) texts.push_back(ids[i].toString());
    return texts;
}
unsigned int OnRegister(void*, unsigned int count, const NodeIdStruct* ids) {
    std::lock_guard<std::mutex> guard(g_calls->mutex);
    g_calls->registered.push_back(Texts(count, ids));
    return g_calls->answer;
}
unsigned int OnUnregister(void*, unsigned int count, const NodeIdStruct* ids) {
    if (g_calls->duringUnregister) g_calls->duringUnregister();
    std::lock_guard<std::mutex> guard(g_calls->mutex);
    g_calls->unregistered.push_back(Texts(count, ids));
    return g_calls->answer;
}
void OnCancelled(void*, unsigned int status, unsigned int, const char*) {
    std::lock_guard<std::mutex> guard(g_calls->mutex);
    g_calls->cancelled.push_back(status);
}

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
uint64_t ChosenTick() { return g_tick; }

// A timeout action whose work items are kept (or refused) instead of queued.
class KeepingTimeoutAction : public SessionTimeoutAction {
public:
    using SessionTimeoutAction::SessionTimeoutAction;
    ~KeepingTimeoutAction() override {
        for (NaltoUtil::WorkItem* item : items) delete item;
    }
    tagEnumStatusCode pushWorkItem(NaltoUtil::WorkItem* item) override {
        if (refuse) return QxStatus(OpcUa_BadInvalidState);
        items.push_back(item);
        return QxStatus(OpcUa_Good);
    }
    bool refuse = false;
    std::vector<NaltoUtil::WorkItem*> items;
};

size_t Count(LogCapture& log, const std::string& text, unsigned int level) {
    size_t count = 0;
    for (const CapturedRecord& record : log.records())
        if (record.level == level && record.message.compare(0, text.size(), text) == 0) ++count;
    return count;
}

class SessionTest : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        QxApplication::m_instance = m_app.get();
        m_diagnostics = new RecordingDiagnostics();
        QxServerDiagnostics::setInstance(m_diagnostics.get());
        m_stack.install();
        g_calls = &m_calls;
        s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = OnDeletePoint;
        s_QxServerCallbacks.m_QxSSessionOnRegisterNodes = OnRegister;
        s_QxServerCallbacks.m_QxSSessionOnUnregisterNodes = OnUnregister;
        s_QxServerCallbacks.m_QxSSessionOnRequestCancelled = OnCancelled;
        m_session = new QxServerSession();
        m_session->setSessionNumber(7);
    }
    void TearDown() override {
        m_session = nullptr;
        s_QxServerCallbacks.m_QxSSessionOnDeleteContinuationPoint = nullptr;
        s_QxServerCallbacks.m_QxSSessionOnRegisterNodes = nullptr;
        s_QxServerCallbacks.m_QxSSessionOnUnregisterNodes = nullptr;
        s_QxServerCallbacks.m_QxSSessionOnRequestCancelled = nullptr;
        g_calls = nullptr;
        m_stack.uninstall();
        QxServerDiagnostics::setInstance(nullptr);
        m_diagnostics = nullptr;
        QxApplication::m_instance = nullptr;
        NaltoUtil::Timer::setTickSource(nullptr);
        AddressSpaceTest::TearDown();
    }

    // A Browse point that was sent to the client (valid), filed in the session.
    KwCmnPointer<QxServerContinuationPoint> filed(QxServerContinuationPoint* point, bool valid = true) {
        KwCmnPointer<QxServerContinuationPoint> held(point);
        EXPECT_EQ(code(m_session->addContinuationPoint(point)), OpcUa_Good);
        point->setClientContinuationPointIsValid(valid);
        return held;
    }

    bool filedHere(unsigned int kind, const KwCmnPointer<QxServerContinuationPoint>& point) {
        return !m_session->findContinuationPoint(kind, point->getClientContinuationPoint()).isNull();
    }

    /* Two points of one charge filed, one in use and one idle, within a
     * budget the caller set to two and a half of them; a third: the idle one
     * makes room, the one in use stays. Answers the third. */
    KwCmnPointer<QxServerContinuationPoint> aThirdTakesTheIdlesRoom(unsigned int kind,
                                                                    const std::function<QxServerContinuationPoint*()>& make,
                                                                    unsigned long long charge) {
        KwCmnPointer<QxServerContinuationPoint> busy = filed(make(), false);
        KwCmnPointer<QxServerContinuationPoint> idle = filed(make());
        EXPECT_EQ(m_session->getContinuationPointBytes(kind), 2 * charge);
        KwCmnPointer<QxServerContinuationPoint> third = filed(make());
        EXPECT_FALSE(filedHere(kind, idle));
        EXPECT_TRUE(filedHere(kind, busy));
        EXPECT_EQ(m_session->getContinuationPointBytes(kind), 2 * charge);
        return third;
    }

    LogCapture m_log;
    Calls m_calls;
    KwCmnPointer<QxApplication> m_app{new QxApplication()};
    KwCmnPointer<RecordingDiagnostics> m_diagnostics;
    FaultRecorder m_stack;  // its address stands for the endpoint
    KwCmnPointer<QxServerSession> m_session;
};

// ------------------------------------------------------------ description and timeout

TEST_F(SessionTest, TimeoutIsRevisedOnlyDuringTheCreateSessionCallback) {
    EXPECT_EQ(code(m_session->setTimeout_API(5000)), OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getTimeout(), 0);
    m_session->enableRevisionOfParameters(true);
    const struct {
        double requested, stored;
    } cases[] = {{1000.2, 1001},
                 {-5, 0},
                 {3e9, 2147418112},
                 {2147418112, 2147418112},
                 {std::numeric_limits<double>::quiet_NaN(), 2147418112},
                 {std::numeric_limits<double>::infinity(), 2147418112},
                 {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(code(m_session->setTimeout_API(c.requested)), OpcUa_Good) << c.requested;
        EXPECT_EQ(m_session->getTimeout(), c.stored) << c.requested;
    }
    // CreateSession's own revision: into the application's bounds first.
    EXPECT_EQ(m_session->reviseInitialTimeout(10), QxApplication::cDefaultMinSessionTimeout);
    EXPECT_EQ(m_session->reviseInitialTimeout(1e12), QxApplication::cDefaultMaxSessionTimeout);
    EXPECT_EQ(m_session->reviseInitialTimeout(std::numeric_limits<double>::quiet_NaN()),
              QxApplication::cDefaultMinSessionTimeout);
}

TEST_F(SessionTest, EmptyNameBecomesTheSessionNumber) {
    m_session->setName("");
    EXPECT_EQ(m_session->getName_API(), "ID 7");
    m_session->setName("Line 3");
    EXPECT_EQ(m_session->getName(), "Line 3");
    EXPECT_EQ(m_session->getSessionId().getNamespaceIndex(), QxServerNodeIdManager::getOstrikNamespaceIndex());
    EXPECT_EQ(m_session->getApiObjectType(), ApiClassType_ServerSession);
}

TEST_F(SessionTest, PreferredLocalesAreHandedOutAsCopies) {
    unsigned int count = 9;
    char** array = reinterpret_cast<char**>(1);
    EXPECT_EQ(code(m_session->getPreferredLocales_API(count, array)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array, nullptr);
    m_session->setPreferredLocales({"de-DE", "en"});
    ASSERT_EQ(code(m_session->getPreferredLocales_API(count, array)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(array[1], "en");
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(array[i]);
    QxFreeMemory(array);
}

TEST_F(SessionTest, EndpointAttachmentReportsCreationAndClosureOnce) {
    KwCmnPointer<QxServerEndpoint> endpoint(new QxServerEndpoint());
    m_session->setEndpointUrl("Https://host:443");
    g_tick = 5000;
    NaltoUtil::Timer::setTickSource(ChosenTick);
    m_session->setEndpoint(endpoint.get());
    m_session->setEndpoint(endpoint.get());
    EXPECT_EQ(m_diagnostics->created.load(), 1);
    EXPECT_EQ(m_diagnostics->lastTransport, "HTTPS");
    EXPECT_EQ(m_session->getLastActivityTick(), 5000u);
    m_session->setEndpoint(nullptr);
    m_session->setEndpoint(nullptr);
    EXPECT_EQ(m_diagnostics->closed.load(), 1);
}

TEST_F(SessionTest, SubscriptionsAreFiledOncePerIdAndReleasedInIdOrder) {
    QxServerSubscription::Parameters parameters;
    parameters.priority = 9;
    parameters.publishingInterval = 250;
    KwCmnPointer<QxServerSubscription> second(new QxServerSubscription(20, parameters));
    KwCmnPointer<QxServerSubscription> first(new QxServerSubscription(10));
    KwCmnPointer<QxServerSubscription> twin(new QxServerSubscription(20));
    ASSERT_EQ(code(m_session->addSubscription(second.get())), OpcUa_Good);
    EXPECT_EQ(m_diagnostics->lastPriority, 9);
    EXPECT_EQ(m_diagnostics->lastInterval, 250);
    // The revised publishing interval is the one the items sample at.
    EXPECT_EQ(second->getPublishingInterval_API(), 250);
    second->setPublishingInterval(400);
    EXPECT_EQ(second->getPublishingInterval_API(), 400);
    EXPECT_EQ(second->getPriority(), 9);
    ASSERT_EQ(code(m_session->addSubscription(first.get())), OpcUa_Good);
    EXPECT_EQ(code(m_session->addSubscription(twin.get())), OpcUa_BadInternalError);
    EXPECT_EQ(Count(m_log, "A subscription with that ID already exists, id = 20", NaltoUtil::TraceLevel::Error), 1u);
    first->setSession(m_session.get());

    unsigned int count = 0;
    QxServerSubscription** array = nullptr;
    ASSERT_EQ(code(m_session->getSubscriptions_API(count, array)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(array[0]->getSubscriptionId(), 10u);
    for (unsigned int i = 0; i < count; ++i) array[i]->release();
    QxFreeMemory(array);

    m_session->releaseAllSubscriptions();
    EXPECT_EQ(m_diagnostics->removedIds, (std::vector<unsigned int>{10, 20}));
    EXPECT_EQ(first->getStopPublishingCount(), 1u);
    EXPECT_TRUE(first->getSession().isNull());
    EXPECT_EQ(m_session->getSubscriptionCount(), 0u);
}

// ------------------------------------------------------------ expiry

TEST_F(SessionTest, InactivityCheckMovesTheDueTickUntilTheSessionExpires) {
    NaltoUtil::Timer::setTickSource(ChosenTick);
    g_tick = 100000;
    m_session->updateLastActivity();
    m_session->enableRevisionOfParameters(true);
    ASSERT_EQ(code(m_session->setTimeout_API(3000)), OpcUa_Good);
    KeepingTimeoutAction action(m_session.get());

    g_tick = 102999;
    action.execute();
    EXPECT_TRUE(action.isPeriodic());
    EXPECT_EQ(action.getStartTick(), 100000u);
    EXPECT_EQ(action.getDueTick(), 103000u);
    EXPECT_TRUE(action.items.empty());

    // Refused by the worker: logged, and the action stays to try again.
    g_tick = 103000;
    action.refuse = true;
    action.execute();
    EXPECT_EQ(Count(m_log, "Failed to schedule session close action: ", NaltoUtil::TraceLevel::Fatal), 1u);
    EXPECT_TRUE(action.isPeriodic());
    EXPECT_EQ(action.getDueTick(), 106000u);

    action.refuse = false;
    g_tick = 106000;
    action.execute();
    EXPECT_EQ(Count(m_log, "Scheduling the session close. Session has expired", NaltoUtil::TraceLevel::Warning), 2u);
    ASSERT_EQ(action.items.size(), 1u);
    EXPECT_EQ(action.items[0]->getName(), "SessionClose");
    EXPECT_FALSE(action.isPeriodic());
}

/* A request's stamp may come between the check's reading of the clock and
 * its reading of the stamp, so the stamp is a tick ahead of the check's now:
 * the session just spoke and stays, due a timeout after that stamp. */
TEST_F(SessionTest, AStampAheadOfTheChecksClockIsNoSilence) {
    NaltoUtil::Timer::setTickSource(ChosenTick);
    m_session->enableRevisionOfParameters(true);
    ASSERT_EQ(code(m_session->setTimeout_API(3000)), OpcUa_Good);
    KeepingTimeoutAction action(m_session.get());
    m_session->updateLastActivity(103000);
    g_tick = 102999;
    action.execute();
    EXPECT_TRUE(action.items.empty());
    EXPECT_TRUE(action.isPeriodic());
    EXPECT_EQ(action.getDueTick(), 106000u);
}

/* A request still served is no silence: the check holds the session open
 * past its timeout and the silence counts from the request's answer. Parked
 * Publish calls do not count: a client gone with its Publish calls still
 * expires. Each row holds a Publish call throughout. */
TEST_F(SessionTest, ARequestInServiceKeepsTheSessionUntilATimeoutAfterItsAnswer) {
    NaltoUtil::Timer::setTickSource(ChosenTick);
    m_session->enableRevisionOfParameters(true);
    ASSERT_EQ(code(m_session->setTimeout_API(2000)), OpcUa_Good);
    m_session->setActivated(true);
    static char calls[4];
    enum Held { None, ContextOfRead, WriteTransaction, ClaimPutBack };
    struct Case {
        const char* name;
        Held held;
    } const cases[] = {
        {"only a parked Publish: expires", None},
        {"a Read context in service", ContextOfRead},
        {"a Write transaction in service", WriteTransaction},
        {"a Read context whose claim was put back (no response began)", ClaimPutBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_tick = 100000;
        m_session->updateLastActivity();
        std::unique_ptr<ServerPublishRequest> publish(new ServerPublishRequest(m_session.get(), &m_stack, &calls[0], 1));
        std::unique_ptr<ServerEndpointContext> read;
        KwCmnPointer<QxServerWriteTransaction> write;
        if (c.held == ContextOfRead || c.held == ClaimPutBack)
            read.reset(new ServerEndpointContext(ServiceType_Read, m_session.get(), &m_stack, &calls[1], 2));
        if (c.held == WriteTransaction)
            write = new QxServerWriteTransaction(m_session.get(), &m_stack, &calls[2], 3, nullptr, 0, 0);
        if (c.held == ClaimPutBack) {
            ServerEndpointContext::Claim claim(*read);
            ASSERT_TRUE(claim);
        }
        KeepingTimeoutAction action(m_session.get());
        g_tick = 102000;  // the timeout since the last request
        action.execute();
        if (c.held == None) {
            EXPECT_EQ(action.items.size(), 1u);
            EXPECT_FALSE(action.isPeriodic());
            continue;
        }
        EXPECT_TRUE(action.items.empty());
        EXPECT_TRUE(action.isPeriodic());
        EXPECT_EQ(action.getDueTick(), 104000u);
        g_tick = 105000;  // long past the timeout, still served
        action.execute();
        EXPECT_TRUE(action.items.empty());
        // Answered at 105500 (the context leaves): the silence starts there.
        g_tick = 105500;
        if (read) {
            ASSERT_NE(read->takeStackContext(), nullptr);
        }
        if (!write.isNull()) {
            ASSERT_NE(write->takeStackContext(), nullptr);
        }
        EXPECT_EQ(m_session->getRequestsInService(), 0u);
        g_tick = 107000;
        action.execute();
        EXPECT_TRUE(action.items.empty());
        EXPECT_EQ(action.getDueTick(), 107500u);
        g_tick = 107500;
        action.execute();
        EXPECT_EQ(action.items.size(), 1u);
        EXPECT_FALSE(action.isPeriodic());
    }
    EXPECT_EQ(m_session->getRequestsInService(), 0u);
}

/* The count follows each way a call's context leaves: answered, faulted,
 * cancelled, detached, handed back by the destructor; a Publish call and a
 * call without a context never count. */
TEST_F(SessionTest, EveryWayACallLeavesEndsItsService) {
    static char calls[8];
    NaltoUtil::Timer::setTickSource(ChosenTick);
    g_tick = 5000;
    const std::function<void(ServerEndpointContext&)> ends[] = {
        [](ServerEndpointContext& c) { c.endResponseWithFault(QxStatus(OpcUa_BadTimeout)); },
        [](ServerEndpointContext& c) { c.cancelSendResponse(QxStatus(OpcUa_BadShutdown)); },
        [](ServerEndpointContext& c) { EXPECT_NE(c.detachStackContext(), nullptr); },
        [](ServerEndpointContext&) {},  // the destructor hands it back
    };
    int i = 0;
    for (const auto& end : ends) {
        SCOPED_TRACE(i);
        g_tick += 1000;
        {
            ServerEndpointContext call(ServiceType_Call, m_session.get(), &m_stack, &calls[i++], 1);
            EXPECT_EQ(m_session->getRequestsInService(), 1u);
            end(call);
        }
        EXPECT_EQ(m_session->getRequestsInService(), 0u);
        EXPECT_EQ(m_session->getLastActivityTick(), g_tick.load());
    }
    {
        ServerPublishRequest publish(m_session.get(), &m_stack, &calls[6], 1);
        ServerEndpointContext noCall(ServiceType_Read, m_session.get(), &m_stack, nullptr, 1);
        EXPECT_EQ(m_session->getRequestsInService(), 0u);
    }
    EXPECT_EQ(m_session->getRequestsInService(), 0u);
}

TEST_F(SessionTest, ASessionNotActivatedByItsDeadlineCloses) {
    NaltoUtil::Timer::setTickSource(ChosenTick);
    m_session->enableRevisionOfParameters(true);
    ASSERT_EQ(code(m_session->setTimeout_API(60000)), OpcUa_Good);
    struct Case {
        const char* name;
        bool activated;
        unsigned int activity;   // the last request's tick
        unsigned int check;      // the tick of the check
        bool closes;
        unsigned int dueTick;    // of the next check when it does not close
    } const cases[] = {
        {"before the deadline", false, 200000, 201999, false, 202000},
        {"at the deadline, requests or not", false, 201500, 202000, true, 0},
        {"activated in time: the timeout governs", true, 201500, 202000, false, 261500},
        {"a timeout shorter than the deadline still governs", false, 200000, 260000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_tick = 200000;
        m_session->setActivationDeadline(2000, 200000);
        m_session->setActivated(c.activated);
        g_tick = c.activity;
        m_session->updateLastActivity();
        KeepingTimeoutAction action(m_session.get());
        g_tick = c.check;
        action.execute();
        EXPECT_EQ(action.items.size(), c.closes ? 1u : 0u);
        EXPECT_EQ(action.isPeriodic(), !c.closes);
        if (!c.closes) {
            EXPECT_EQ(action.getDueTick(), c.dueTick);
        }
    }
    EXPECT_EQ(Count(m_log, "Scheduling the session close. Session was not activated within 2000 ms",
                    NaltoUtil::TraceLevel::Warning),
              1u);
}

TEST_F(SessionTest, TimeoutZeroClosesAtTheFirstCheck) {
    NaltoUtil::Timer::setTickSource(ChosenTick);
    g_tick = 42;
    m_session->updateLastActivity();
    KeepingTimeoutAction action(m_session.get());
    action.execute();
    EXPECT_EQ(action.items.size(), 1u);
}

TEST_F(SessionTest, CloseWorkItemStartsOneDeletion) {
    const unsigned long long before = QxServerDeleteSessionTransaction::getStartedCount();
    SessionCloseWorkItem(m_session.get(), m_session->getLastActivityTick(), false).execute();
    EXPECT_EQ(QxServerDeleteSessionTransaction::getStartedCount(), before + 1);
    EXPECT_TRUE(m_session->isScheduledForRemoval());
    EXPECT_EQ(m_diagnostics->timedOut.load(), 1);
    EXPECT_EQ(Count(m_log, "Session has expired. Closing session, id = 7", NaltoUtil::TraceLevel::Info), 1u);
    // A second expiry finds the mark.
    SessionCloseWorkItem(m_session.get(), m_session->getLastActivityTick(), false).execute();
    EXPECT_EQ(QxServerDeleteSessionTransaction::getStartedCount(), before + 1);
    EXPECT_EQ(m_diagnostics->timedOut.load(), 1);
}

/* The timeout's check reads the session without its lock, and the worker
 * runs the close it queues later. A session activated, or (activated before)
 * reached by a request, or serving one in between was answered Good: it
 * stays, and its check is scheduled again. One left alone goes, and so does
 * one never activated that other requests reached: its deadline holds. */
TEST_F(SessionTest, CloseWorkItemSparesASessionUsedAfterTheCheck) {
    NaltoUtil::Timer::setTickSource(ChosenTick);
    ASSERT_NE(Scheduler::instance(true), nullptr);  // not started: what is added stays in the schedule
    struct Case {
        const char* name;
        bool activated;  // before the check: the check found it expired, else past its activation deadline
        std::function<void(QxServerSession&)> between;
        bool stays;
        unsigned int nextCheck;  // after the tick of the close, when it stays
    };
    const auto request = [](QxServerSession& s) { s.updateLastActivity(static_cast<unsigned int>(g_tick)); };
    const Case cases[] = {
        {"unactivated, left alone", false, [](QxServerSession&) {}, false, 0},
        {"activated since", false, [](QxServerSession& s) { s.setActivated(true); }, true, 30000},
        {"an activation in service", false, [](QxServerSession& s) { s.beginService(); }, true, 500},
        {"unactivated, reached by a request", false, request, false, 0},
        {"expired, left alone", true, [](QxServerSession&) {}, false, 0},
        {"expired, reached by a request", true, request, true, 30000},
        {"expired, serving a request", true, [](QxServerSession& s) { s.beginService(); }, true, 30000},
    };
    unsigned int number = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_tick = 10000;
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        session->setSessionNumber(++number);
        session->enableRevisionOfParameters(true);
        ASSERT_EQ(code(session->setTimeout_API(30000)), OpcUa_Good);
        session->enableRevisionOfParameters(false);
        session->updateLastActivity();
        session->setActivationDeadline(500, 10000);
        session->setActivated(c.activated);
        // Past the activation deadline well within the timeout, or past the timeout.
        g_tick = c.activated ? 40001 : 10600;
        KeepingTimeoutAction action(session.get());
        action.execute();
        ASSERT_EQ(action.items.size(), 1u);
        EXPECT_FALSE(action.isPeriodic());
        ++g_tick;
        c.between(*session);
        const size_t scheduled = Scheduler::instance(false)->timerThread().scheduledCount();
        action.items[0]->execute();
        EXPECT_EQ(session->isScheduledForRemoval(), !c.stays);
        EXPECT_EQ(Scheduler::instance(false)->timerThread().scheduledCount(), scheduled + (c.stays ? 1 : 0));
        const std::string stays = "The session " + std::to_string(number) + " was used after its timeout's check; it stays";
        EXPECT_EQ(Count(m_log, stays, NaltoUtil::TraceLevel::Info), c.stays ? 1u : 0u);
        if (c.stays) {
            EXPECT_EQ(session->getTimeoutAction()->getDueTick(), static_cast<unsigned int>(g_tick) + c.nextCheck);
        }
        if (session->getRequestsInService() != 0) session->endService();
        session->close(nullptr);
    }
    Scheduler::destroy();
}

/* The library's own deletion of a session listed as never activated (to make
 * room for a new one) spares one activated since: its client was told Good. */
TEST_F(SessionTest, ClosingAnUnactivatedSessionSparesOneActivatedMeanwhile) {
    const struct {
        bool activated, onlyIfNeverActivated, closed;
    } cases[] = {{false, true, true}, {true, true, false}, {true, false, true}, {false, false, true}};
    unsigned int number = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(number);
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        session->setSessionNumber(++number);
        session->setActivated(c.activated);
        const unsigned long long before = QxServerDeleteSessionTransaction::getStartedCount();
        EXPECT_EQ(session->closeInternally(c.onlyIfNeverActivated), c.closed);
        EXPECT_EQ(session->isScheduledForRemoval(), c.closed);
        EXPECT_EQ(QxServerDeleteSessionTransaction::getStartedCount(), before + (c.closed ? 1 : 0));
        // A deletion under way is not started twice.
        if (c.closed) {
            EXPECT_FALSE(session->closeInternally(false));
        }
        session->close(nullptr);
    }
}

TEST_F(SessionTest, ExpiryOnTheRealSchedulerAndWorker) {
    Watchdog watchdog("session expiry", std::chrono::seconds(60));
    Scheduler* scheduler = Scheduler::instance(true);
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    ASSERT_NE(scheduler, nullptr);
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(code(scheduler->start()), OpcUa_Good);
    ASSERT_EQ(code(worker->start()), OpcUa_Good);
    const unsigned long long before = QxServerDeleteSessionTransaction::getStartedCount();
    m_session->enableRevisionOfParameters(true);
    ASSERT_EQ(code(m_session->setTimeout_API(50)), OpcUa_Good);
    m_session->updateLastActivity();
    ASSERT_EQ(code(m_session->startTimeoutAction()), OpcUa_Good);
    // Sessions released while their checks may run meet no freed memory (sanitizer build).
    for (int i = 0; i < 50; ++i) {
        KwCmnPointer<QxServerSession> shortLived(new QxServerSession());
        shortLived->startTimeoutAction();
    }
    /* The worker marks the session before it starts the deletion: both are
     * waited for, as a reader may see the mark first. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!m_session->isScheduledForRemoval() || QxServerDeleteSessionTransaction::getStartedCount() < before + 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m_session->isScheduledForRemoval());
    EXPECT_GE(QxServerDeleteSessionTransaction::getStartedCount(), before + 1);
    Scheduler::destroy();
    ServerWorkItemProcessor::destroy();
}

/* A session made late, while the application is uninitialised (a
 * CreateSession that was still on its way), finds no scheduler: it is refused
 * rather than making one that nothing starts, stops or deletes. */
TEST_F(SessionTest, ATimeoutStartedAfterTheSchedulerWentMakesNoScheduler) {
    Scheduler::destroy();
    ASSERT_EQ(Scheduler::instance(false), nullptr);
    EXPECT_TRUE(QxStatusIsBad(m_session->startTimeoutAction()));
    EXPECT_EQ(Scheduler::instance(false), nullptr);
}

// ------------------------------------------------------------ continuation points

TEST_F(SessionTest, ContinuationPointIdsRunOverAllKindsAndSkipZero) {
    QxServerContinuationPoint::s_nextClientContinuationPoint = 0;
    KwCmnPointer<QxServerContinuationPoint> a(new QxServerBrowseContinuationPoint());
    KwCmnPointer<QxServerContinuationPoint> b(new QueryPoint());
    EXPECT_EQ(a->getClientContinuationPoint(), 1u);
    EXPECT_EQ(b->getClientContinuationPoint(), 2u);
    QxServerContinuationPoint::s_nextClientContinuationPoint = 0xFFFFFFFEu;
    KwCmnPointer<QxServerContinuationPoint> c(new QxServerBrowseContinuationPoint());
    KwCmnPointer<QxServerContinuationPoint> d(new QxServerBrowseContinuationPoint());
    EXPECT_EQ(c->getClientContinuationPoint(), 0xFFFFFFFFu);
    EXPECT_EQ(d->getClientContinuationPoint(), 1u);

    const unsigned char form[] = {1, 2, 3, 4, 5};
    unsigned int id = 0;
    EXPECT_TRUE(QxServerContinuationPoint::parseClientContinuationPoint(form, 4, id));
    EXPECT_EQ(id, 0x04030201u);
    for (long long length : {0, 3, 5})
        EXPECT_FALSE(QxServerContinuationPoint::parseClientContinuationPoint(form, length, id)) << length;
}

TEST_F(SessionTest, AFullGroupEvictsItsOldestIdlePointOnly) {
    ASSERT_EQ(m_app->getMaxQueryContinuationPoints_API(), 10);
    std::vector<KwCmnPointer<QxServerContinuationPoint>> points;
    for (int i = 0; i < 10; ++i) points.push_back(filed(new QueryPoint(), false));
    // None idle: refused, nothing evicted.
    KwCmnPointer<QxServerContinuationPoint> eleventh(new QueryPoint());
    EXPECT_EQ(code(m_session->addContinuationPoint(eleventh.get())), OpcUa_BadNoContinuationPoints);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Query), 10u);
    // Points 3 and 5 are idle: the oldest of them makes room.
    points[3]->setClientContinuationPointIsValid(true);
    points[5]->setClientContinuationPointIsValid(true);
    EXPECT_EQ(code(m_session->addContinuationPoint(eleventh.get())), OpcUa_Good);
    EXPECT_EQ(m_session->getContinuationPointCount(QxServerContinuationPoint::Query), 10u);
    EXPECT_TRUE(m_session->findContinuationPoint(2, points[3]->getClientContinuationPoint()).isNull());
    EXPECT_FALSE(m_session->findContinuationPoint(2, points[5]->getClientContinuationPoint()).isNull());
    EXPECT_FALSE(m_session->findContinuationPoint(2, eleventh->getClientContinuationPoint()).isNull());
    // Query points are not reported to the application.
    EXPECT_TRUE(m_calls.deletedPoints.empty());
    EXPECT_EQ(code(m_session->updateContinuationPoint(eleventh.get())), OpcUa_BadNotSupported);
    EXPECT_EQ(code(m_session->addContinuationPoint(eleventh.get())), OpcUa_BadInternalError);
}

TEST_F(SessionTest, EvictedBrowsePointsAreReportedAndCannotBeUpdated) {
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPoints_API(2)), OpcUa_Good);
    KwCmnPointer<QxServerContinuationPoint> oldest = filed(new QxServerBrowseContinuationPoint());
    KwCmnPointer<QxServerContinuationPoint> middle = filed(new QxServerBrowseContinuationPoint());
    const unsigned int oldestId = oldest->getClientContinuationPoint();
    KwCmnPointer<QxServerContinuationPoint> newest = filed(new QxServerBrowseContinuationPoint());
    ASSERT_EQ(m_calls.deletedPoints.size(), 1u);
    EXPECT_EQ(m_calls.deletedPoints[0], std::make_pair(0u, oldestId));
    EXPECT_EQ(code(m_session->updateContinuationPoint(oldest.get())), OpcUa_BadContinuationPointInvalid);
    EXPECT_EQ(code(m_session->removeContinuationPoint(oldest.get())), OpcUa_BadContinuationPointInvalid);
    EXPECT_TRUE(m_session->findContinuationPoint(0, oldestId).isNull());
    EXPECT_EQ(Count(m_log, "Could not find continuation point ", NaltoUtil::TraceLevel::Error), 1u);

    // Re-filed under a new id at the newest end: the next eviction takes the other one.
    const unsigned int middleId = middle->getClientContinuationPoint();
    ASSERT_EQ(code(m_session->updateContinuationPoint(middle.get())), OpcUa_Good);
    EXPECT_NE(middle->getClientContinuationPoint(), middleId);
    EXPECT_TRUE(m_session->findContinuationPoint(0, middleId).isNull());
    EXPECT_EQ(m_session->findContinuationPoint(0, middle->getClientContinuationPoint()).get(), middle.get());
    KwCmnPointer<QxServerContinuationPoint> another = filed(new QxServerBrowseContinuationPoint());
    ASSERT_EQ(m_calls.deletedPoints.size(), 2u);
    EXPECT_EQ(m_calls.deletedPoints[1].second, newest->getClientContinuationPoint());

    EXPECT_EQ(code(m_session->removeContinuationPoint(middle.get(), false)), OpcUa_Good);
    EXPECT_EQ(m_calls.deletedPoints.size(), 2u);
    EXPECT_EQ(code(m_session->addContinuationPoint(nullptr)), OpcUa_BadInvalidArgument);
}

/* HistoryRead points are charged what they hold against the session's
 * budget in bytes: room is made from idle points only, oldest first, and
 * only when they can free enough; a point larger than the budget, or one
 * the points in use leave no room for, is refused without dropping any. The
 * charge leaves with the point (removed, dropped, the session closed) and is
 * measured again when a point is renewed. */
TEST_F(SessionTest, HistoryPointsAreChargedTheBytesTheyHold) {
    const unsigned int kind = QxServerContinuationPoint::HistoryReadEvent;
    ASSERT_EQ(m_app->getMaxHistoryContinuationPointBytesPerSession_API(), 16ull << 20);
    ASSERT_EQ(code(m_app->setMaxHistoryContinuationPointBytesPerSession_API(1000)), OpcUa_Good);
    const auto bytes = [&] { return m_session->getContinuationPointBytes(kind); };
    const auto filedHere = [&](const KwCmnPointer<QxServerContinuationPoint>& point) {
        return !m_session->findContinuationPoint(kind, point->getClientContinuationPoint()).isNull();
    };
    KwCmnPointer<QxServerContinuationPoint> busy = filed(new SizedHistoryPoint(300), false);
    KwCmnPointer<QxServerContinuationPoint> oldIdle = filed(new SizedHistoryPoint(300));
    KwCmnPointer<QxServerContinuationPoint> idle = filed(new SizedHistoryPoint(300));
    EXPECT_EQ(bytes(), 900u);
    // 300 more: the oldest idle point makes room.
    KwCmnPointer<QxServerContinuationPoint> fourth = filed(new SizedHistoryPoint(300));
    EXPECT_EQ(bytes(), 900u);
    EXPECT_FALSE(filedHere(oldIdle));
    EXPECT_TRUE(filedHere(busy));
    ASSERT_EQ(m_calls.deletedPoints.size(), 1u);

    // Larger than the whole budget: refused, nothing dropped, a Warning record.
    KwCmnPointer<QxServerContinuationPoint> huge(new SizedHistoryPoint(1001));
    EXPECT_EQ(code(m_session->addContinuationPoint(huge.get())), OpcUa_BadNoContinuationPoints);
    EXPECT_EQ(Count(m_log, "Continuation point of 1001 bytes refused", NaltoUtil::TraceLevel::Warning), 1u);
    EXPECT_EQ(m_session->getContinuationPointCount(kind), 3u);
    EXPECT_EQ(m_calls.deletedPoints.size(), 1u);

    // 700: both idle points must go, and do.
    KwCmnPointer<QxServerContinuationPoint> large = filed(new SizedHistoryPoint(700), false);
    EXPECT_EQ(bytes(), 1000u);
    EXPECT_FALSE(filedHere(idle));
    EXPECT_FALSE(filedHere(fourth));
    EXPECT_EQ(m_calls.deletedPoints.size(), 3u);

    // The points in use hold the budget: even one byte more is refused, and none is dropped.
    KwCmnPointer<QxServerContinuationPoint> small(new SizedHistoryPoint(1));
    EXPECT_EQ(code(m_session->addContinuationPoint(small.get())), OpcUa_BadNoContinuationPoints);
    EXPECT_TRUE(filedHere(busy));
    EXPECT_TRUE(filedHere(large));
    // A released point gives its bytes back: the small one fits again.
    EXPECT_EQ(code(m_session->removeContinuationPoint(large.get())), OpcUa_Good);
    EXPECT_EQ(bytes(), 300u);
    EXPECT_EQ(code(m_session->addContinuationPoint(small.get())), OpcUa_Good);
    EXPECT_EQ(bytes(), 301u);
    small->setClientContinuationPointIsValid(true);
    // The idle small point could not free enough for 800 more: it stays.
    KwCmnPointer<QxServerContinuationPoint> tooLarge(new SizedHistoryPoint(800));
    EXPECT_EQ(code(m_session->addContinuationPoint(tooLarge.get())), OpcUa_BadNoContinuationPoints);
    EXPECT_TRUE(filedHere(small));
    EXPECT_EQ(bytes(), 301u);

    // Renewed: measured again (a context the application enlarged), not refused there.
    static_cast<SizedHistoryPoint*>(busy.get())->bytes = 1200;
    EXPECT_EQ(code(m_session->updateContinuationPoint(busy.get())), OpcUa_Good);
    EXPECT_EQ(bytes(), 1201u);
    // Query points have no budget in bytes.
    EXPECT_EQ(m_session->getContinuationPointBytes(QxServerContinuationPoint::Query), 0u);

    // The session closes: every charge goes with its point.
    m_session->close(nullptr);
    EXPECT_EQ(bytes(), 0u);
    EXPECT_EQ(m_session->getContinuationPointCount(kind), 0u);

    // 0: no budget in bytes.
    KwCmnPointer<QxServerSession> unbounded(new QxServerSession());
    ASSERT_EQ(code(m_app->setMaxHistoryContinuationPointBytesPerSession_API(0)), OpcUa_Good);
    KwCmnPointer<QxServerContinuationPoint> any(new SizedHistoryPoint(1ull << 40));
    EXPECT_EQ(code(unbounded->addContinuationPoint(any.get())), OpcUa_Good);
    EXPECT_EQ(unbounded->getContinuationPointBytes(kind), 1ull << 40);
    unbounded->close(nullptr);
}

/* A Browse point keeps the client's NodeIds of its view and description:
 * 100 points of a session could hold 100 strings as long as a message.
 * They are charged what they hold against the session's own budget in
 * bytes, with the HistoryRead points' rules: room is made from idle points,
 * oldest first, and a point larger than the budget is refused. */
TEST_F(SessionTest, BrowsePointsAreChargedTheNodeIdsTheyHold) {
    const unsigned int kind = QxServerContinuationPoint::Browse;
    ASSERT_EQ(m_app->getMaxBrowseContinuationPointBytesPerSession_API(), 16ull << 20);
    // A point browsing a string NodeId of that length; 0: a numeric NodeId.
    const auto point = [](size_t length) {
        BrowseDescriptionStruct description;
        if (length == 0)
            description.m_nodeId.setNumeric_API(2, 85);
        else
            description.m_nodeId.setString_API(2, std::string(length, 'n').c_str());
        description.m_referenceTypeId.setNumeric_API(0, 33);
        return new QxServerBrowseContinuationPoint(ViewDescriptionStruct(), 0, description);
    };
    const unsigned long long numeric = KwCmnPointer<QxServerContinuationPoint>(point(0))->getHeldBytes();
    const unsigned long long charge = KwCmnPointer<QxServerContinuationPoint>(point(100000))->getHeldBytes();
    EXPECT_GE(charge, numeric + 100000);
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPointBytesPerSession_API(2 * charge + charge / 2)), OpcUa_Good);
    KwCmnPointer<QxServerContinuationPoint> third = aThirdTakesTheIdlesRoom(kind, [&] { return point(100000); }, charge);
    ASSERT_EQ(m_calls.deletedPoints.size(), 1u);
    // Larger than the whole budget: refused, nothing dropped, a Warning record naming the setting.
    KwCmnPointer<QxServerContinuationPoint> huge(point(300000));
    EXPECT_EQ(code(m_session->addContinuationPoint(huge.get())), OpcUa_BadNoContinuationPoints);
    std::vector<std::string> refusals;
    for (const CapturedRecord& record : m_log.records())
        if (record.level == NaltoUtil::TraceLevel::Warning &&
            record.message.rfind("Continuation point of " + std::to_string(huge->getHeldBytes()) + " bytes refused", 0) == 0)
            refusals.push_back(record.message);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("the session's Browse points hold"), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find("MaxBrowseContinuationPointBytesPerSession"), std::string::npos) << refusals[0];
    EXPECT_TRUE(filedHere(kind, third));
    EXPECT_EQ(m_calls.deletedPoints.size(), 1u);
    // Points of numeric NodeIds cost their record: up to the count limit fit the default budget.
    m_session->close(nullptr);
    EXPECT_EQ(m_session->getContinuationPointBytes(kind), 0u);
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPointBytesPerSession_API(
                  QxApplication::cDefaultMaxBrowseContinuationPointBytesPerSession)),
              OpcUa_Good);
    KwCmnPointer<QxServerSession> fresh(new QxServerSession());
    std::vector<KwCmnPointer<QxServerContinuationPoint>> kept;
    for (unsigned int i = 0; i < m_app->getMaxBrowseContinuationPoints_API(); ++i) {
        kept.emplace_back(point(0));
        EXPECT_EQ(code(fresh->addContinuationPoint(kept.back().get())), OpcUa_Good);
    }
    EXPECT_EQ(fresh->getContinuationPointBytes(kind), kept.size() * numeric);
    fresh->close(nullptr);
}

/* A Query point keeps the data sets a pass left for the next QueryNext,
 * values included, and the request's parts: charged to the session's Query
 * budget in bytes, under the rules of the other kinds. */
TEST_F(SessionTest, QueryPointsAreChargedTheDataSetsTheyKeep) {
    const unsigned int kind = QxServerContinuationPoint::Query;
    ASSERT_EQ(m_app->getMaxQueryContinuationPointBytesPerSession_API(), 16ull << 20);
    // A point keeping one data set whose one value is a text of that length.
    const auto point = [](size_t length) {
        QxServerQueryContinuationPoint* made = new QxServerQueryContinuationPoint();
        OpcUa_QueryDataSet stackSet;
        OpcUa_QueryDataSet_Initialize(&stackSet);
        stackSet.Values = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Variant)));
        stackSet.NoOfValues = 1;
        OpcUa_Variant_Initialize(&stackSet.Values[0]);
        stackSet.Values[0].Datatype = OpcUaType_String;
        OpcUa_String_AttachCopy(&stackSet.Values[0].Value.String, std::string(length, 'v').c_str());
        made->getState().dataSets.emplace_back();
        EXPECT_EQ(code(made->getState().dataSets.back().set(stackSet)), OpcUa_Good);
        OpcUa_QueryDataSet_Clear(&stackSet);
        return made;
    };
    const unsigned long long small = KwCmnPointer<QxServerContinuationPoint>(point(1))->getHeldBytes();
    const unsigned long long charge = KwCmnPointer<QxServerContinuationPoint>(point(100000))->getHeldBytes();
    EXPECT_GE(charge, small + 99999);
    ASSERT_EQ(code(m_app->setMaxQueryContinuationPointBytesPerSession_API(2 * charge + charge / 2)), OpcUa_Good);
    KwCmnPointer<QxServerContinuationPoint> third = aThirdTakesTheIdlesRoom(kind, [&] { return point(100000); }, charge);
    // Larger than the whole budget: refused, a Warning record naming the setting.
    KwCmnPointer<QxServerContinuationPoint> huge(point(300000));
    EXPECT_EQ(code(m_session->addContinuationPoint(huge.get())), OpcUa_BadNoContinuationPoints);
    size_t refusals = 0;
    for (const CapturedRecord& record : m_log.records())
        refusals += record.level == NaltoUtil::TraceLevel::Warning &&
                    record.message.find("the session's Query points hold") != std::string::npos &&
                    record.message.find("MaxQueryContinuationPointBytesPerSession") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
    EXPECT_TRUE(filedHere(kind, third));
    m_session->close(nullptr);
    EXPECT_EQ(m_session->getContinuationPointBytes(kind), 0u);
}

TEST_F(SessionTest, ASessionScheduledForRemovalFilesNothing) {
    m_session->setScheduledForRemoval(true);
    KwCmnPointer<QxServerContinuationPoint> point(new QxServerBrowseContinuationPoint());
    EXPECT_EQ(code(m_session->addContinuationPoint(point.get())), OpcUa_BadInvalidState);
    EXPECT_EQ(m_session->getContinuationPointCount(0), 0u);
}

TEST_F(SessionTest, ContextBytesAndTheirByteStringForm) {
    KwCmnPointer<QxServerBrowseContinuationPoint> point(new QxServerBrowseContinuationPoint());
    ByteStringStruct out;
    const unsigned char three[] = {1, 2, 3};
    ASSERT_EQ(code(point->setContext_API(three, 3)), OpcUa_Good);
    EXPECT_EQ(code(point->getContextAsByteString_API(&out)), OpcUa_BadInvalidArgument);
    // A raw context whose length field claims more than it holds is refused, not read past.
    const unsigned char claims[] = {0xFF, 0xFF, 0xFF, 0x7F, 9};
    ASSERT_EQ(code(point->setContext_API(claims, sizeof(claims))), OpcUa_Good);
    EXPECT_EQ(code(point->getContextAsByteString_API(&out)), OpcUa_BadInvalidArgument);

    ByteStringStruct empty;
    ASSERT_EQ(code(point->setContextFromByteString_API(&empty)), OpcUa_Good);
    const unsigned char* bytes = nullptr;
    EXPECT_EQ(point->getContext_API(&bytes), 4u);
    ASSERT_EQ(code(point->getContextAsByteString_API(&out)), OpcUa_Good);
    EXPECT_EQ(out.getLength(), 0u);

    ByteStringStruct resume(3, three);
    ASSERT_EQ(code(point->setContextFromByteString_API(&resume)), OpcUa_Good);
    EXPECT_EQ(point->getContext_API(&bytes), 7u);
    ASSERT_EQ(code(point->getContextAsByteString_API(&out)), OpcUa_Good);
    EXPECT_EQ(out, resume);
    EXPECT_EQ(code(point->setContextFromByteString_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(point->getContextAsByteString_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(point->setContext_API(nullptr, 0)), OpcUa_Good);
    EXPECT_EQ(point->getContext_API(&bytes), 0u);
}

TEST_F(SessionTest, GroupsAtTheirLimitInManySessionsKeepMemoryFlat) {
    ASSERT_EQ(code(m_app->setMaxBrowseContinuationPoints_API(20)), OpcUa_Good);
    const long liveBefore = CountedBrowsePoint::s_live.load();
    {
        std::vector<KwCmnPointer<QxServerSession>> sessions;
        for (int s = 0; s < 50; ++s) sessions.push_back(new QxServerSession());
        for (int round = 0; round < 100; ++round) {
            for (auto& session : sessions) {
                KwCmnPointer<QxServerContinuationPoint> point(new CountedBrowsePoint());
                ASSERT_EQ(code(session->addContinuationPoint(point.get())), OpcUa_Good);
                point->setClientContinuationPointIsValid(true);
            }
        }
        for (auto& session : sessions) EXPECT_EQ(session->getContinuationPointCount(0), 20u);
        EXPECT_EQ(CountedBrowsePoint::s_live.load() - liveBefore, 50 * 20);
        // A point in use is never evicted, however old.
        KwCmnPointer<QxServerContinuationPoint> busy = filed(new CountedBrowsePoint(), false);
        for (int i = 0; i < 40; ++i) filed(new CountedBrowsePoint());
        EXPECT_EQ(m_session->findContinuationPoint(0, busy->getClientContinuationPoint()).get(), busy.get());
        EXPECT_EQ(m_session->getContinuationPointCount(0), 20u);
    }
    m_session->close(nullptr);
    EXPECT_EQ(CountedBrowsePoint::s_live.load(), liveBefore);
}

TEST_F(SessionTest, FilingRacingRemovalLeavesNoPointBehind) {
    Watchdog watchdog("filing racing removal", std::chrono::seconds(60));
    const long liveBefore = CountedBrowsePoint::s_live.load();
    std::atomic<bool> stop{false};
    std::thread filer([&] {
        while (!stop) {
            KwCmnPointer<QxServerContinuationPoint> point(new CountedBrowsePoint());
            if (m_session->addContinuationPoint(point.get()) == OpcUa_Good) point->setClientContinuationPointIsValid(true);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SessionCloseWorkItem(m_session.get(), m_session->getLastActivityTick(), false).execute();
    m_session->close(nullptr);
    stop = true;
    filer.join();
    EXPECT_EQ(m_session->getContinuationPointCount(0), 0u);
    EXPECT_EQ(CountedBrowsePoint::s_live.load(), liveBefore);
}

// ------------------------------------------------------------ registered nodes

TEST_F(SessionTest, OnlyExistingNodesAreRegisteredAndEachRegistrationEndsOnce) {
    node(1, 100, "Motor");
    const NodeIdStruct ids[] = {Id(2, 100), Id(2, 999), Id(2, 100)};
    NodeIdStruct* out = nullptr;
    ASSERT_EQ(code(m_session->registerNodes(3, ids, out)), OpcUa_Good);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], ids[i]);
    for (int i = 0; i < 3; ++i) out[i].clear();
    QxFreeMemory(out);
    ASSERT_EQ(m_calls.registered.size(), 1u);
    EXPECT_EQ(m_calls.registered[0], (std::vector<std::string>{"ns=2;i=100"}));
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 1u);

    EXPECT_EQ(code(m_session->unregisterNodes(1, ids)), OpcUa_Good);
    EXPECT_TRUE(m_calls.unregistered.empty());
    m_calls.answer = OpcUa_BadUserAccessDenied;
    EXPECT_EQ(code(m_session->unregisterNodes(2, ids)), OpcUa_BadUserAccessDenied);
    ASSERT_EQ(m_calls.unregistered.size(), 1u);
    EXPECT_EQ(m_calls.unregistered[0], (std::vector<std::string>{"ns=2;i=100"}));
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 0u);

    // Without the slot: logged, Good.
    s_QxServerCallbacks.m_QxSSessionOnRegisterNodes = nullptr;
    ASSERT_EQ(code(m_session->registerNodes(1, ids, out)), OpcUa_Good);
    out[0].clear();
    QxFreeMemory(out);
    EXPECT_EQ(Count(m_log, "Invalid callback handle for m_QxSSessionOnRegisterNodes!", NaltoUtil::TraceLevel::Error), 1u);
}

TEST_F(SessionTest, ManyUnknownIdsRecordNothing) {
    std::vector<NodeIdStruct> ids(100000);
    for (unsigned int i = 0; i < ids.size(); ++i) ids[i].setNumeric_API(3, i + 1);
    NodeIdStruct* out = nullptr;
    ASSERT_EQ(code(m_session->registerNodes(static_cast<unsigned int>(ids.size()), ids.data(), out)), OpcUa_Good);
    EXPECT_EQ(out[99999], ids[99999]);
    for (unsigned int i = 0; i < ids.size(); ++i) out[i].clear();
    QxFreeMemory(out);
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 0u);
    EXPECT_TRUE(m_calls.registered.empty());
}

// A root that counts the lookups of nodes, what each registration costs the address space.
class LookupCountingRoot : public RecordingRoot {
public:
    KwCmnPointer<QxServerBaseNode> getNodeInternal(const NodeIdStruct* id) override {
        ++lookups;
        return RecordingRoot::getNodeInternal(id);
    }
    std::atomic<size_t> lookups{0};
};

class SessionRegistrations : public SessionTest {
protected:
    RecordingRoot* makeRoot() override { return m_counting = new LookupCountingRoot(); }
    LookupCountingRoot* m_counting = nullptr;
    // Registers the id count times over, in calls of at most 10,000; the status of the last call.
    unsigned int registerRepeatedly(const NodeIdStruct& id, unsigned int count) {
        unsigned int status = OpcUa_Good;
        while (count > 0) {
            const unsigned int chunk = std::min(count, 10000u);
            std::vector<NodeIdStruct> ids(chunk, id);
            NodeIdStruct* out = nullptr;
            status = code(m_session->registerNodes(chunk, ids.data(), out));
            if (out != nullptr) {
                for (unsigned int i = 0; i < chunk; ++i) out[i].clear();
                QxFreeMemory(out);
            }
            count -= chunk;
        }
        return status;
    }
};

/* Closing costs the nodes registered, not the registrations made: one node
 * registered 100,000 times ends with one lookup and one report. */
TEST_F(SessionRegistrations, CloseEndsEachNodeOnceWhateverItsCount) {
    node(1, 100, "Motor");
    node(1, 101, "Pump");
    EXPECT_EQ(m_app->getMaxRegisteredNodesPerSession_API(), 100000u);
    ASSERT_EQ(registerRepeatedly(Id(2, 100), 99999), OpcUa_Good);
    ASSERT_EQ(registerRepeatedly(Id(2, 101), 1), OpcUa_Good);
    EXPECT_EQ(m_session->getRegistrationCount(), 100000u);
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 2u);
    m_counting->lookups = 0;
    m_session->close(nullptr);
    EXPECT_EQ(m_counting->lookups.load(), 2u);
    ASSERT_EQ(m_calls.unregistered.size(), 1u);
    EXPECT_EQ(m_calls.unregistered[0], (std::vector<std::string>{"ns=2;i=100", "ns=2;i=101"}));
    EXPECT_EQ(m_session->getRegistrationCount(), 0u);
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 0u);
}

/* A request that files its point while the session is closing (here: while
 * the application hears of the ended registrations, between the removal of
 * the points and the abort of the open requests) must not leave the point
 * behind in the closed session, where it would hold its memory and budgets
 * until the session object goes. */
TEST_F(SessionRegistrations, APointFiledWhileTheSessionClosesDoesNotOutliveTheClose) {
    node(1, 100, "Motor");
    ASSERT_EQ(registerRepeatedly(Id(2, 100), 1), OpcUa_Good);
    const long liveBefore = CountedBrowsePoint::s_live.load();
    {
        KwCmnPointer<QxServerContinuationPoint> late(new CountedBrowsePoint());
        m_calls.duringUnregister = [&] {
            if (m_session->addContinuationPoint(late.get()) == OpcUa_Good) late->setClientContinuationPointIsValid(true);
        };
        m_session->close(nullptr);
        m_calls.duringUnregister = nullptr;
        ASSERT_EQ(m_calls.unregistered.size(), 1u) << "the close went by the application";
    }
    EXPECT_EQ(m_session->getContinuationPointCount(0), 0u);
    EXPECT_EQ(CountedBrowsePoint::s_live.load(), liveBefore);
}

// A RegisterNodes that runs while the session closes leaves nothing behind the close.
TEST_F(SessionRegistrations, ARegistrationWhileTheSessionClosesDoesNotOutliveTheClose) {
    node(1, 100, "Motor");
    node(1, 101, "Pump");
    ASSERT_EQ(registerRepeatedly(Id(2, 100), 1), OpcUa_Good);
    tagEnumStatusCode late = QxStatus(OpcUa_Good);
    m_calls.duringUnregister = [&] {
        const NodeIdStruct pump[] = {Id(2, 101)};
        NodeIdStruct* out = nullptr;
        late = m_session->registerNodes(1, pump, out);
        if (out != nullptr) {
            out[0].clear();
            QxFreeMemory(out);
        }
    };
    m_session->close(nullptr);
    m_calls.duringUnregister = nullptr;
    EXPECT_EQ(code(late), OpcUa_BadSessionClosed);
    EXPECT_EQ(m_session->getRegistrationCount(), 0u);
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 0u);
}

// Beyond the session's limit a request is refused whole; unregistering frees places.
TEST_F(SessionRegistrations, TheSessionsLimitRefusesTheWholeRequest) {
    node(1, 100, "Motor");
    node(1, 101, "Pump");
    ASSERT_EQ(code(m_app->setMaxRegisteredNodesPerSession_API(5)), OpcUa_Good);
    ASSERT_EQ(registerRepeatedly(Id(2, 100), 3), OpcUa_Good);
    m_calls.registered.clear();
    const NodeIdStruct three[] = {Id(2, 101), Id(2, 101), Id(2, 100)};
    NodeIdStruct* out = nullptr;
    EXPECT_EQ(code(m_session->registerNodes(3, three, out)), OpcUa_BadTooManyOperations);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_calls.registered.empty());
    EXPECT_EQ(m_session->getRegistrationCount(), 3u);
    EXPECT_EQ(m_session->getRegisteredNodeCount(), 1u);
    EXPECT_EQ(Count(m_log, "RegisterNodes refused: the session holds 3 registrations, 3 more would exceed its limit of 5",
                    NaltoUtil::TraceLevel::Error),
              1u);
    const NodeIdStruct one[] = {Id(2, 100)};
    ASSERT_EQ(code(m_session->unregisterNodes(1, one)), OpcUa_Good);
    ASSERT_EQ(code(m_session->registerNodes(3, three, out)), OpcUa_Good);
    for (int i = 0; i < 3; ++i) out[i].clear();
    QxFreeMemory(out);
    EXPECT_EQ(m_session->getRegistrationCount(), 5u);
    EXPECT_EQ(m_calls.registered, (std::vector<std::vector<std::string>>{{"ns=2;i=101"}}));
    // 0 lifts the limit.
    ASSERT_EQ(code(m_app->setMaxRegisteredNodesPerSession_API(0)), OpcUa_Good);
    EXPECT_EQ(registerRepeatedly(Id(2, 100), 10), OpcUa_Good);
    EXPECT_EQ(m_session->getRegistrationCount(), 15u);
}

// ------------------------------------------------------------ open requests, Cancel, close

TEST_F(SessionTest, CancelAnswersEveryOpenRequestWithTheHandle) {
    int calls[3];
    std::vector<std::unique_ptr<ServerEndpointContext>> requests;
    const unsigned int handles[] = {5, 6, 5};
    for (int i = 0; i < 3; ++i) {
        requests.emplace_back(new ServerEndpointContext(ServiceType_Read, m_session.get(), &m_stack, &calls[i], handles[i]));
        m_session->onStartAsyncRequestProcessing(requests.back().get());
    }
    unsigned int count = 99;
    EXPECT_EQ(code(m_session->cancelRequests(5, count)), OpcUa_Good);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(m_stack.countOf(OpcUa_BadRequestCancelledByClient), 2u);
    EXPECT_FALSE(requests[0]->isStackContextAttached());
    EXPECT_TRUE(requests[1]->isStackContextAttached());
    EXPECT_EQ(code(requests[2]->getFaultStatus()), OpcUa_BadRequestCancelledByClient);
    // Already answered ones are not answered twice; no match: Good and 0.
    EXPECT_EQ(code(m_session->cancelRequests(5, count)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(code(m_session->cancelRequests(77, count)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    m_session->onTransactionCancelled(QxStatus(OpcUa_Good), 5, "audit");
    EXPECT_EQ(m_calls.cancelled.size(), 1u);

    // Destruction unlinks; the still attached call is handed back with Good.
    requests.clear();
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
    EXPECT_EQ(m_stack.countOf(OpcUa_Good), 1u);
}

TEST_F(SessionTest, CancelOverManyOpenRequests) {
    std::vector<std::unique_ptr<ServerEndpointContext>> requests;
    static char calls[10000];
    for (int i = 0; i < 10000; ++i) {
        requests.emplace_back(new ServerEndpointContext(ServiceType_Read, m_session.get(), &m_stack, &calls[i], 1));
        m_session->onStartAsyncRequestProcessing(requests.back().get());
    }
    unsigned int count = 0;
    EXPECT_EQ(code(m_session->cancelRequests(1, count)), OpcUa_Good);
    EXPECT_EQ(count, 10000u);
    EXPECT_EQ(m_session->getOpenRequestCount(), 10000u);
}

TEST_F(SessionTest, CloseEndsEverythingButTheClosingRequest) {
    node(1, 100, "Motor");
    const NodeIdStruct id = Id(2, 100);
    NodeIdStruct* out = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(code(m_session->registerNodes(1, &id, out)), OpcUa_Good);
        out[0].clear();
        QxFreeMemory(out);
    }
    KwCmnPointer<QxServerContinuationPoint> browse = filed(new QxServerBrowseContinuationPoint(), false);
    KwCmnPointer<QxServerContinuationPoint> query = filed(new QueryPoint(), false);
    KwCmnPointer<QxServerSubscription> subscription(new QxServerSubscription(4));
    subscription->setSession(m_session.get());
    ASSERT_EQ(code(m_session->addSubscription(subscription.get())), OpcUa_Good);
    int calls[4];
    ASSERT_EQ(code(m_session->getPublishRequestQueue()->enqueue(
                  new ServerPublishRequest(m_session.get(), &m_stack, &calls[3], 40))),
              OpcUa_Good);
    std::unique_ptr<ServerEndpointContext> read(new ServerEndpointContext(ServiceType_Read, m_session.get(), &m_stack, &calls[0], 1));
    std::unique_ptr<ServerEndpointContext> closing(
        new ServerEndpointContext(ServiceType_CloseSession, m_session.get(), &m_stack, &calls[1], 2));
    std::unique_ptr<ServerEndpointContext> write(new ServerEndpointContext(ServiceType_Write, m_session.get(), &m_stack, &calls[2], 3));
    for (ServerEndpointContext* c : {read.get(), closing.get(), write.get()}) m_session->onStartAsyncRequestProcessing(c);
    m_session->setActivated(true);

    m_session->close(closing.get());

    EXPECT_EQ(m_session->getOpenRequestCount(), 1u);
    EXPECT_TRUE(closing->isLinked());
    EXPECT_TRUE(closing->isStackContextAttached());
    EXPECT_FALSE(read->isStackContextAttached());
    EXPECT_EQ(m_stack.countOf(OpcUa_BadSessionClosed), 2u);
    EXPECT_EQ(m_stack.countOf(OpcUa_BadNoSubscription), 1u);
    ASSERT_EQ(m_calls.unregistered.size(), 1u);
    EXPECT_EQ(m_calls.unregistered[0], (std::vector<std::string>{"ns=2;i=100"}));
    ASSERT_EQ(m_calls.deletedPoints.size(), 1u);
    EXPECT_EQ(m_calls.deletedPoints[0].first, 0u);
    EXPECT_EQ(m_session->getContinuationPointCount(2), 0u);
    EXPECT_TRUE(subscription->getSession().isNull());
    EXPECT_FALSE(m_session->isActivated());
    EXPECT_EQ(m_session->getPublishRequestQueue(), nullptr);
    // Later completions of aborted requests send nothing.
    read->endResponseWithFault(QxStatus(OpcUa_BadTimeout));
    EXPECT_EQ(m_stack.countOf(OpcUa_BadTimeout), 0u);
}

/* The race of the two tests below: make(i) makes call i on this thread
 * (null when it was answered within its begin) and hands it to an
 * application thread that answers it (answer(call)), while a third thread
 * cancels request handle 1 and aborts every open call in a loop, until
 * every call went. */
template <class Call, class Make, class Answer>
void RaceCallsAgainstCancelAndAbort(QxServerSession* session, int calls, Make make, Answer answer) {
    std::mutex handOverLock;
    std::vector<Call*> handedOver;
    std::atomic<bool> made{false};
    std::thread application([&] {
        for (;;) {
            std::vector<Call*> taken;
            {
                std::lock_guard<std::mutex> guard(handOverLock);
                taken.swap(handedOver);
            }
            for (Call* call : taken) answer(call);
            if (taken.empty() && made.load()) {
                std::lock_guard<std::mutex> guard(handOverLock);
                if (handedOver.empty()) return;
            }
            if (taken.empty()) std::this_thread::yield();
        }
    });
    std::atomic<bool> walking{true};
    std::thread walker([&] {
        while (walking.load()) {
            unsigned int count = 0;
            session->cancelRequests(1, count);
            session->abortOpenRequests(nullptr);
        }
    });
    for (int i = 0; i < calls; ++i) {
        Call* call = make(i);
        if (call == nullptr) continue;
        std::lock_guard<std::mutex> guard(handOverLock);
        handedOver.push_back(call);
    }
    made.store(true);
    application.join();
    walking.store(false);
    walker.join();
}

/* A call answered before its begin handler returned is never listed, and
 * leaves without the list's lock; one still open is listed by the thread
 * that made it and answered and destroyed on the application's thread,
 * while a third thread walks the list (Cancel, then the abort of a close).
 * The destructor decides whether to unlink by the flag only its holders
 * set, never by the link that the abort clears under the list's lock. */
TEST_F(SessionTest, UnlistedCallsLeaveWhileOthersAreCancelledAndAborted) {
    Watchdog watchdog("unlisted calls racing cancel and abort", std::chrono::seconds(120));
    constexpr int cCalls = 3000;
    static char calls[cCalls];
    RaceCallsAgainstCancelAndAbort<ServerEndpointContext>(
        m_session.get(), cCalls,
        [&](int i) -> ServerEndpointContext* {
            std::unique_ptr<ServerEndpointContext> context(
                new ServerEndpointContext(ServiceType_Read, m_session.get(), &m_stack, &calls[i], 1 + (i % 2)));
            if (i % 3 == 0) {
                // Answered within its begin: not listed, and gone without the list.
                context->endResponseWithFault(QxStatus(OpcUa_BadTimeout));
                EXPECT_FALSE(context->wasListed());
                return nullptr;
            }
            m_session->onStartAsyncRequestProcessing(context.get());
            EXPECT_TRUE(context->wasListed());
            return context.release();
        },
        [](ServerEndpointContext* context) {
            context->endResponseWithFault(QxStatus(OpcUa_BadTimeout));
            delete context;
        });
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
    EXPECT_EQ(m_session->getFirstAsyncRequest(), nullptr);
    // Every call was answered once: by its own fault, a cancel or an abort.
    EXPECT_EQ(m_stack.answers().size(), static_cast<size_t>(cCalls));
}

/* Publish calls are listed under the session lock, apart from the other
 * calls; a Cancel and a close still meet every open call once, from the
 * oldest to the newest whichever list it is in, and the count holds both. */
TEST_F(SessionTest, PublishCallsAreWalkedAmongTheOtherOpenCallsInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<bool> publish;  // in the order the calls are listed
    };
    const Case cases[] = {
        {"alternating", {false, true, false, true}},
        {"publish calls first", {true, true, false, false}},
        {"publish calls last", {false, false, true, true}},
        {"publish calls only", {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRecorder stack;
        stack.install();
        static char calls[8];
        std::vector<std::unique_ptr<ServerEndpointContext>> contexts;
        for (size_t i = 0; i < c.publish.size(); ++i) {
            if (c.publish[i]) {
                contexts.emplace_back(new ServerPublishRequest(m_session.get(), &stack, &calls[i], 5));
                NaltoUtil::SyncLock guard(m_session->getLock());
                m_session->listPublishCall(contexts.back().get());
            } else {
                contexts.emplace_back(new ServerEndpointContext(ServiceType_Read, m_session.get(), &stack, &calls[i], 5));
                m_session->onStartAsyncRequestProcessing(contexts.back().get());
            }
            EXPECT_TRUE(contexts.back()->isLinked());
        }
        EXPECT_EQ(m_session->getOpenRequestCount(), c.publish.size());
        unsigned int count = 0;
        ASSERT_EQ(code(m_session->cancelRequests(5, count)), OpcUa_Good);
        EXPECT_EQ(count, c.publish.size());
        std::vector<FaultRecorder::Answer> answers = stack.answers();
        ASSERT_EQ(answers.size(), c.publish.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].call, &calls[i]) << "answer " << i;
            EXPECT_EQ(answers[i].status, static_cast<unsigned int>(OpcUa_BadRequestCancelledByClient));
        }
        // Cancelled calls stay listed until they go; a close unlinks every one.
        EXPECT_EQ(m_session->getOpenRequestCount(), c.publish.size());
        m_session->abortOpenRequests(nullptr);
        EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
        for (const auto& context : contexts) EXPECT_FALSE(context->isLinked());
        EXPECT_EQ(stack.answers().size(), c.publish.size()) << "nothing answered twice";
        contexts.clear();
        stack.uninstall();
        m_stack.install();
    }

    // A close answers still attached calls of both lists, oldest first, and keeps the closing one.
    static char calls[3];
    std::unique_ptr<ServerEndpointContext> parked(new ServerPublishRequest(m_session.get(), &m_stack, &calls[0], 1));
    std::unique_ptr<ServerEndpointContext> closing(
        new ServerEndpointContext(ServiceType_CloseSession, m_session.get(), &m_stack, &calls[1], 2));
    std::unique_ptr<ServerEndpointContext> later(new ServerPublishRequest(m_session.get(), &m_stack, &calls[2], 3));
    {
        NaltoUtil::SyncLock guard(m_session->getLock());
        m_session->listPublishCall(parked.get());
        m_session->listPublishCall(parked.get());  // listed once
    }
    m_session->onStartAsyncRequestProcessing(closing.get());
    {
        NaltoUtil::SyncLock guard(m_session->getLock());
        m_session->listPublishCall(later.get());
    }
    EXPECT_EQ(m_session->getOpenRequestCount(), 3u);
    m_session->abortOpenRequests(closing.get());
    EXPECT_EQ(m_session->getOpenRequestCount(), 1u);
    EXPECT_TRUE(closing->isLinked());
    const std::vector<FaultRecorder::Answer> answers = m_stack.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].call, &calls[0]);
    EXPECT_EQ(answers[1].call, &calls[2]);
    EXPECT_EQ(m_stack.countOf(OpcUa_BadSessionClosed), 2u);
    // Destroyed, the unlinked ones hand back nothing; the closing call goes back with Good.
    parked.reset();
    later.reset();
    closing.reset();
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
    EXPECT_EQ(m_stack.countOf(OpcUa_Good), 1u);
}

/* Publish calls listed as the Publish's begin lists them (under the session
 * lock), answered on another thread as the answer's work item answers them
 * (a fault, unlinked under the session lock, destroyed after it), or dropped
 * before their answer ran (a stopped worker: destroyed still listed), while a
 * third thread cancels and aborts. Every call is answered once and none is
 * left listed. */
TEST_F(SessionTest, PublishCallsLeaveTheirListWhileOthersAreCancelledAndAborted) {
    Watchdog watchdog("publish calls racing cancel and abort", std::chrono::seconds(120));
    constexpr int cCalls = 3000;
    static char calls[cCalls];
    size_t turn = 0;  // the application thread's alone
    RaceCallsAgainstCancelAndAbort<ServerPublishRequest>(
        m_session.get(), cCalls,
        [&](int i) {
            ServerPublishRequest* request =
                new ServerPublishRequest(m_session.get(), &m_stack, &calls[i], 1 + (i % 2));
            NaltoUtil::SyncLock guard(m_session->getLock());
            m_session->listPublishCall(request);
            return request;
        },
        [&turn](ServerPublishRequest* request) {
            ServerPublishWorkItem* item = ServerPublishWorkItem::make(request, QxStatus(OpcUa_BadTimeout));
            ASSERT_NE(item, nullptr);
            if (++turn % 4 != 0) item->execute();
            item->finished();
        });
    EXPECT_EQ(m_session->getOpenRequestCount(), 0u);
    // Every call was answered once: by its fault, a cancel, an abort or its destructor.
    EXPECT_EQ(m_stack.answers().size(), static_cast<size_t>(cCalls));
}

TEST_F(SessionTest, ExpiryRacingClose) {
    Watchdog watchdog("expiry racing close", std::chrono::seconds(60));
    for (int round = 0; round < 200; ++round) {
        KwCmnPointer<QxServerSession> session(new QxServerSession());
        KwCmnPointer<QxServerContinuationPoint> point(new QxServerBrowseContinuationPoint());
        ASSERT_EQ(code(session->addContinuationPoint(point.get())), OpcUa_Good);
        std::thread expiry([&] { SessionCloseWorkItem(session.get(), session->getLastActivityTick(), false).execute(); });
        session->close(nullptr);
        expiry.join();
        EXPECT_TRUE(session->isScheduledForRemoval());
        EXPECT_EQ(session->getContinuationPointCount(0), 0u);
    }
}

TEST_F(SessionTest, PublishQueueAnswersTheOldestWhenFull) {
    PublishRequestQueue queue(2);
    int calls[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(code(queue.enqueue(new ServerPublishRequest(m_session.get(), &m_stack, &calls[i], i))),
                  OpcUa_Good);
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(m_stack.countOf(OpcUa_BadTooManyPublishRequests), 1u);
    EXPECT_EQ(code(queue.enqueue(nullptr)), OpcUa_BadInvalidArgument);
    ServerPublishRequest* request = nullptr;
    EXPECT_EQ(code(queue.dequeue(request)), OpcUa_Good);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->getRequestHandle(), 1u);
    delete request;
}

}  // namespace

}  // namespace session_test
