/* Blocking client calls made from the client's own callbacks, against one
 * node-opcua server on loopback (Test.Changing every 100 ms, a "Tick" event
 * from the Server object every 500 ms), shared by every case.
 *
 * A table of cases: each arms one operation - a connect or disconnect of a
 * session, subscription, monitored item or redundant session, or a service's
 * short form - to run inside one kind of callback (a Read completion, a data
 * change, an event, a status change, a switchover's report) of a plain or a
 * redundant session; the operation must return within a bound with its
 * status, while a second, independent plain session keeps receiving its
 * data changes. A case whose operation never returns is ended by a watchdog
 * as a failure of the program rather than a hung suite. The redundant
 * session reaches the one server under two URLs (127.0.0.1 and localhost). */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/application.h"
#include "api/client/monitoreditem.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/clientupcalls.h"
#include "api/pellux.h"
#include "api/values/applicationdescription.h"
#include "api/values/datavalue.h"
#include "api/values/eventfieldlist.h"
#include "api/values/eventfilter.h"
#include "api/values/nodeid.h"
#include "api/values/pkistoreconfiguration.h"
#include "api/values/qualifiedname.h"
#include "api/values/readvalueid.h"
#include "api/values/simpleattributeoperand.h"
#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"

namespace client_callback_calls_interop_test {

namespace {

using Velquin::DataValue;
using Velquin::ObjectPointer;
using Velquin::Client::MonitoredItem;
using Velquin::Client::RedundantMonitoredItem;

constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
const tagEnumAttributeId cValue = static_cast<tagEnumAttributeId>(13);
const tagEnumAttributeId cEventNotifier = static_cast<tagEnumAttributeId>(12);
const tagEnumMonitoringMode cReporting = static_cast<tagEnumMonitoringMode>(2);
const tagEnumTimestampsToReturn cBoth = static_cast<tagEnumTimestampsToReturn>(2);

// How long an operation made in a callback may take, and when the watchdog gives the program up.
const std::chrono::seconds cOperationBound(20);
const std::chrono::seconds cWatchdog(90);
// How long the test waits for a callback, a data change or a state.
const std::chrono::seconds cEventBound(30);

enum class Source { Plain, Redundant };
enum class Kind { Completion, DataChange, Event, StatusChange, Switchover };

/* One operation armed for one callback of one session kind: the first such
 * callback takes it, runs it on its own thread and notes its status and how
 * long it took. */
class Hook {
public:
    void arm(Source source, Kind kind, std::function<tagEnumStatusCode()> operation) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_source = source;
        m_kind = kind;
        m_operation = std::move(operation);
        m_started = m_done = false;
    }
    void fire(Source source, Kind kind) {
        std::function<tagEnumStatusCode()> operation;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_operation || source != m_source || kind != m_kind) return;
            operation.swap(m_operation);
            m_started = true;
            m_changed.notify_all();
        }
        const auto start = std::chrono::steady_clock::now();
        const tagEnumStatusCode status = operation();
        const auto used = std::chrono::steady_clock::now() - start;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_status = status;
        m_used = std::chrono::duration_cast<std::chrono::milliseconds>(used);
        m_done = true;
        m_changed.notify_all();
    }
    bool waitStarted(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_started; });
    }
    bool waitDone(std::chrono::seconds bound, tagEnumStatusCode* status, std::chrono::milliseconds* used) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, bound, [this] { return m_done; })) return false;
        *status = m_status;
        *used = m_used;
        return true;
    }
    void disarm() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_operation = nullptr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Source m_source = Source::Plain;
    Kind m_kind = Kind::Completion;
    std::function<tagEnumStatusCode()> m_operation;
    bool m_started = false, m_done = false;
    tagEnumStatusCode m_status = cGood;
    std::chrono::milliseconds m_used{0};
};

Hook g_hook;

class PlainSession : public Velquin::Client::Session {
public:
    void onReadComplete(void*, tagEnumStatusCode, std::vector<DataValue>&) override {
        g_hook.fire(Source::Plain, Kind::Completion);
    }
    // Only the change to connected: a late report of the disconnect before the case must not take the hook.
    void onStatusChange(bool connected) override {
        if (connected) g_hook.fire(Source::Plain, Kind::StatusChange);
    }
};

// Counts the values it receives; the subject's subscription also runs the hook.
class CountingSubscription : public Velquin::Client::Subscription {
public:
    explicit CountingSubscription(bool subject) : m_subject(subject) {}
    void onDataChange(const std::vector<MonitoredItem*>&, const std::vector<DataValue>& values) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_values += values.size();
            m_changed.notify_all();
        }
        if (m_subject) g_hook.fire(Source::Plain, Kind::DataChange);
    }
    void onEventsReceived(const std::vector<MonitoredItem*>&, const std::vector<Velquin::EventFieldList>&) override {
        if (m_subject) g_hook.fire(Source::Plain, Kind::Event);
    }
    size_t values() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_values;
    }
    // Waits for at least n values in all; whether they came.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, cEventBound, [&] { return m_values >= n; });
    }

private:
    const bool m_subject;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_values = 0;
};

class SubjectRedundantSession : public Velquin::Client::RedundantSession {
public:
    void onReadComplete(void*, tagEnumStatusCode, const std::vector<DataValue>&, unsigned int) override {
        g_hook.fire(Source::Redundant, Kind::Completion);
    }
    void onSwitchoverComplete(void*, tagEnumStatusCode, const std::vector<bool>&, unsigned int) override {
        g_hook.fire(Source::Redundant, Kind::Switchover);
    }
    // The test chooses the primary itself.
    void onServiceLevelChanged(const std::vector<DataValue>&, unsigned int) override {}
};

class SubjectRedundantSubscription : public Velquin::Client::RedundantSubscription {
public:
    void onDataChange(const std::vector<RedundantMonitoredItem*>&, const std::vector<DataValue>&,
                      unsigned int) override {
        g_hook.fire(Source::Redundant, Kind::DataChange);
    }
};

template <class Item>
void SetUpValueItem(Item& item, unsigned short ns) {
    Velquin::NodeId changing;
    changing.setString(ns, "Test.Changing");
    EXPECT_EQ(item.setNodeId(changing), cGood);
    EXPECT_EQ(item.setAttributeId(cValue), cGood);
    EXPECT_EQ(item.setSamplingInterval(100.0), cGood);
    EXPECT_EQ(item.setQueueSize(10), cGood);
    EXPECT_EQ(item.setMonitoringMode(cReporting), cGood);
}

template <class Subscription>
void SetUpSubscription(Subscription& subscription) {
    EXPECT_EQ(subscription.setPublishingInterval(100.0), cGood);
    EXPECT_EQ(subscription.setMaxKeepAliveCount(10), cGood);
    EXPECT_EQ(subscription.setLifeTimeCount(60), cGood);
    EXPECT_EQ(subscription.setPublishingEnabled(true), cGood);
}

void SetUpSession(Velquin::Client::Session& session, const std::string& url) {
    EXPECT_EQ(session.setUrl(url), cGood);
    EXPECT_EQ(session.setNetworkTimeout(15000), cGood);
    EXPECT_EQ(session.setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(1),
                                               "http://opcfoundation.org/UA/SecurityPolicy#None"),
              cGood);
}

/* Everything the cases share, made by the first case and kept until the
 * suite ends: the server, the client application and its objects. */
struct Shared {
    std::string dir;
    std::unique_ptr<NodePeer::NodeServer> server;
    bool ready = false;
    // The subject: a plain session with a subscription of a value item and an event item.
    ObjectPointer<PlainSession> session;
    ObjectPointer<CountingSubscription> subscription;
    ObjectPointer<MonitoredItem> valueItem, eventItem;
    // A plain session the cases connect from a callback of the subject (disconnected between cases).
    ObjectPointer<PlainSession> other;
    // The independent session whose data must keep coming.
    ObjectPointer<PlainSession> observer;
    ObjectPointer<CountingSubscription> observed;
    ObjectPointer<SubjectRedundantSession> redundant;
    ObjectPointer<SubjectRedundantSubscription> redundantSubscription;
    ObjectPointer<RedundantMonitoredItem> redundantItem;
    Velquin::ReadValueId currentTime;
    // A disconnect of the redundant session from another thread, and the gate a callback waits at for it.
    std::thread disconnecting;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;

    void start() {
        char pattern[] = "/tmp/ostrik-callback-calls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        NodePeer::NodeServer::Options options;
        options.testNamespace = true;
        server.reset(new NodePeer::NodeServer(dir + "/peer", options));
        ASSERT_GT(server->port(), 0) << server->firstLine();
        const unsigned short ns = static_cast<unsigned short>(server->testNamespace());
        const std::string url = server->url();
        const std::string byName = "opc.tcp://localhost:" + std::to_string(server->port());

        ASSERT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
        ObjectPointer<Velquin::Application> app = Velquin::Application::instance();
        ASSERT_NE(app.get(), nullptr);
        const std::string uri = "urn:ostrik:interop:callback-calls";
        ASSERT_TRUE(StackServer::MakeOwnCertificate(dir, uri, "OstrikUA callback calls"));
        for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
        Velquin::PkiStoreConfiguration store;
        store.setCertificateTrustListLocation(dir + "/trusted");
        store.setRejectedCertificateLocation(dir + "/rejected");
        ASSERT_EQ(app->setPkiStoreConfiguration(&store), cGood);
        ASSERT_EQ(app->setInstanceCertificate(dir + "/own.der", dir + "/own_key.pem", ""), cGood);
        Velquin::IApplicationDescription* description = app->getDescription();
        description->setApplicationUri(uri);
        description->setProductUri(uri + ":product");
        description->setApplicationType(static_cast<tagEnumApplicationType>(1));
        ASSERT_EQ(app->initialize(), cGood);
        ASSERT_EQ(app->start(), cGood);

        Velquin::NodeId time(0, 2258u);
        currentTime.setNodeId(&time);
        currentTime.setAttributeId(cValue);

        observer = new PlainSession();
        observed = new CountingSubscription(false);
        ObjectPointer<MonitoredItem> observedItem = MonitoredItem::create();
        SetUpSession(*observer, url);
        SetUpSubscription(*observed);
        SetUpValueItem(*observedItem, ns);
        ASSERT_EQ(app->addSession(observer), cGood);
        ASSERT_EQ(observed->addMonitoredItem(observedItem), cGood);
        ASSERT_EQ(observer->addSubscription(observed), cGood);
        ASSERT_EQ(observer->connect(true), cGood);

        session = new PlainSession();
        subscription = new CountingSubscription(true);
        valueItem = MonitoredItem::create();
        eventItem = MonitoredItem::create();
        SetUpSession(*session, url);
        SetUpSubscription(*subscription);
        SetUpValueItem(*valueItem, ns);
        Velquin::EventFilter filter;
        for (const char* field : {"EventId", "Message"}) {
            Velquin::SimpleAttributeOperand clause;
            ASSERT_EQ(clause.setTypeDefinitionId(Velquin::NodeId(0, 2041u)), cGood);
            ASSERT_EQ(clause.addBrowsePath(Velquin::QualifiedName(field, 0)), cGood);
            clause.setAttributeId(cValue);
            ASSERT_EQ(filter.addSelectClause(clause), cGood);
        }
        ASSERT_EQ(eventItem->setNodeId(Velquin::NodeId(0, 2253u)), cGood);
        ASSERT_EQ(eventItem->setAttributeId(cEventNotifier), cGood);
        ASSERT_EQ(eventItem->setQueueSize(100), cGood);
        ASSERT_EQ(eventItem->setMonitoringMode(cReporting), cGood);
        ASSERT_EQ(eventItem->setEventFilter(filter), cGood);
        ASSERT_EQ(app->addSession(session), cGood);
        ASSERT_EQ(subscription->addMonitoredItem(valueItem), cGood);
        ASSERT_EQ(subscription->addMonitoredItem(eventItem), cGood);
        ASSERT_EQ(session->addSubscription(subscription), cGood);
        ASSERT_EQ(session->connect(true), cGood);

        other = new PlainSession();
        SetUpSession(*other, url);
        ASSERT_EQ(app->addSession(other), cGood);

        redundant = new SubjectRedundantSession();
        redundantSubscription = new SubjectRedundantSubscription();
        redundantItem = RedundantMonitoredItem::create();
        ASSERT_EQ(app->addRedundantSession(redundant), cGood);
        EXPECT_EQ(redundant->setNetworkTimeout(15000), cGood);
        ASSERT_EQ(redundant->setServerInformation({url, byName}, {Velquin::ByteString(), Velquin::ByteString()}),
                  cGood);
        ASSERT_EQ(redundant->setRedundancyMode(static_cast<tagEnumRedundancySupport>(2)), cGood);  // Warm
        SetUpSubscription(*redundantSubscription);
        SetUpValueItem(*redundantItem, ns);
        ASSERT_EQ(redundantSubscription->addMonitoredItem(redundantItem), cGood);
        ASSERT_EQ(redundant->addSubscription(redundantSubscription), cGood);
        ASSERT_EQ(redundant->connect(true), cGood);
        ready = true;
    }

    void stop() {
        ObjectPointer<Velquin::Application> app = Velquin::Application::instance();
        if (redundant.get() != nullptr) {
            redundant->disconnect();
            EXPECT_EQ(app->removeRedundantSession(redundant), cGood);
        }
        for (ObjectPointer<PlainSession>* plain : {&session, &other, &observer}) {
            if (plain->get() == nullptr) continue;
            (*plain)->disconnect();
            EXPECT_EQ(app->removeSession(*plain), cGood);
        }
        redundantItem = nullptr;
        redundantSubscription = nullptr;
        redundant = nullptr;
        valueItem = eventItem = nullptr;
        subscription = observed = nullptr;
        session = other = observer = nullptr;
        if (app.get() != nullptr) {
            EXPECT_EQ(app->stop(), cGood);
            EXPECT_EQ(app->uninitialize(), cGood);
        }
        app = nullptr;
        EXPECT_EQ(Velquin::unloadPellux(), 0u);
        server.reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

Shared* g_shared = nullptr;

// Waits until the condition holds (at most cEventBound).
bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + cEventBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

tagEnumStatusCode ReadTime(Shared& s) {
    std::vector<DataValue> values;
    return s.session->read(cBoth, {s.currentTime}, 0, values);
}

tagEnumStatusCode ReadTimeRedundant(Shared& s) {
    std::vector<DataValue> values;
    return s.redundant->read(cBoth, {s.currentTime}, 0, values);
}

// One row of the table.
struct Case {
    const char* name;
    Source source;
    Kind kind;
    // Run before the operation is armed; the operation; run after it returned.
    std::function<void(Shared&)> before;
    std::function<tagEnumStatusCode(Shared&)> operation;
    std::function<void(Shared&)> after;
    tagEnumStatusCode expected = cGood;
    // Run by the test once the callback has taken the operation (none: nothing).
    std::function<void(Shared&)> meanwhile = nullptr;
};

void Nothing(Shared&) {}
void ConnectSession(Shared& s) { EXPECT_EQ(s.session->connect(true), cGood); }
void DisconnectSession(Shared& s) { EXPECT_EQ(s.session->disconnect(), cGood); }
void DisconnectOther(Shared& s) { EXPECT_EQ(s.other->disconnect(), cGood); }
void ConnectSubscription(Shared& s) { EXPECT_EQ(s.subscription->connect(true), cGood); }
void DisconnectSubscription(Shared& s) { EXPECT_EQ(s.subscription->disconnect(), cGood); }
void ConnectValueItem(Shared& s) { EXPECT_EQ(s.valueItem->connect(), cGood); }
void DisconnectValueItem(Shared& s) { EXPECT_EQ(s.valueItem->disconnect(), cGood); }
void ConnectRedundant(Shared& s) { EXPECT_EQ(s.redundant->connect(true), cGood); }
void DisconnectRedundant(Shared& s) { EXPECT_EQ(s.redundant->disconnect(), cGood); }
void ConnectRedundantSubscription(Shared& s) { EXPECT_EQ(s.redundantSubscription->connect(true), cGood); }
void DisconnectRedundantSubscription(Shared& s) { EXPECT_EQ(s.redundantSubscription->disconnect(), cGood); }
void ConnectRedundantItem(Shared& s) { EXPECT_EQ(s.redundantItem->connect(), cGood); }
void DisconnectRedundantItem(Shared& s) { EXPECT_EQ(s.redundantItem->disconnect(), cGood); }

/* The refusal: a server's thread, in a completion, connects its redundant
 * session while another thread's disconnect holds the session's connect lock
 * and waits for that very thread. The callback waits at the gate until the
 * disconnect is under way (the primary is gone: the lock is held). */
tagEnumStatusCode ConnectWhileDisconnecting(Shared& s) {
    {
        std::unique_lock<std::mutex> lock(s.gateMutex);
        s.gateChanged.wait_for(lock, cEventBound, [&] { return s.gateOpen; });
        s.gateOpen = false;
    }
    return s.redundant->connect(false);
}
void DisconnectElsewhere(Shared& s) {
    s.disconnecting = std::thread([&s] { EXPECT_EQ(s.redundant->disconnect(), cGood); });
    EXPECT_TRUE(Eventually([&] { return s.redundant->getPrimaryServerIndex() == 0xFFFFFFFEu; }));
    std::lock_guard<std::mutex> guard(s.gateMutex);
    s.gateOpen = true;
    s.gateChanged.notify_all();
}
void ConnectAfterDisconnecting(Shared& s) {
    s.disconnecting.join();
    ConnectRedundant(s);
}

/* Every operation kind of the four classes, each from at least one callback,
 * and every callback kind with a disconnect (the operation that waits for
 * the most steps). Plain sessions share one work-item thread, so a connect
 * of another plain session from a subject's callback waits on that thread
 * too. */
const Case kCases[] = {
    {"CompletionDisconnectsItsSession", Source::Plain, Kind::Completion, Nothing,
     [](Shared& s) { return s.session->disconnect(); }, ConnectSession},
    {"DataChangeDisconnectsItsSession", Source::Plain, Kind::DataChange, Nothing,
     [](Shared& s) { return s.session->disconnect(); }, ConnectSession},
    {"EventDisconnectsItsSession", Source::Plain, Kind::Event, Nothing,
     [](Shared& s) { return s.session->disconnect(); }, ConnectSession},
    {"StatusChangeConnectsItsSession", Source::Plain, Kind::StatusChange, DisconnectSession,
     [](Shared& s) { return s.session->connect(true); }, Nothing},
    {"CompletionConnectsAnotherSession", Source::Plain, Kind::Completion, Nothing,
     [](Shared& s) { return s.other->connect(false); }, DisconnectOther},
    {"DataChangeConnectsAnotherSession", Source::Plain, Kind::DataChange, Nothing,
     [](Shared& s) { return s.other->connect(false); }, DisconnectOther},
    {"CompletionReadsInTheShortForm", Source::Plain, Kind::Completion, Nothing, ReadTime, Nothing},
    {"EventReadsInTheShortForm", Source::Plain, Kind::Event, Nothing, ReadTime, Nothing},
    {"DataChangeDisconnectsItsSubscription", Source::Plain, Kind::DataChange, Nothing,
     [](Shared& s) { return s.subscription->disconnect(); }, ConnectSubscription},
    {"CompletionConnectsASubscription", Source::Plain, Kind::Completion, DisconnectSubscription,
     [](Shared& s) { return s.subscription->connect(true); }, Nothing},
    {"EventDisconnectsAnItem", Source::Plain, Kind::Event, Nothing,
     [](Shared& s) { return s.valueItem->disconnect(); }, ConnectValueItem},
    {"EventConnectsAnItem", Source::Plain, Kind::Event, DisconnectValueItem,
     [](Shared& s) { return s.valueItem->connect(); }, Nothing},
    {"CompletionConnectsARedundantSession", Source::Plain, Kind::Completion, DisconnectRedundant,
     [](Shared& s) { return s.redundant->connect(true); }, Nothing},
    {"DataChangeDisconnectsARedundantSession", Source::Plain, Kind::DataChange, Nothing,
     [](Shared& s) { return s.redundant->disconnect(); }, ConnectRedundant},
    {"RedundantCompletionDisconnectsItsSession", Source::Redundant, Kind::Completion, Nothing,
     [](Shared& s) { return s.redundant->disconnect(); }, ConnectRedundant},
    {"RedundantDataChangeDisconnectsItsSession", Source::Redundant, Kind::DataChange, Nothing,
     [](Shared& s) { return s.redundant->disconnect(); }, ConnectRedundant},
    {"SwitchoverDisconnectsItsSession", Source::Redundant, Kind::Switchover, Nothing,
     [](Shared& s) { return s.redundant->disconnect(); }, ConnectRedundant},
    {"SwitchoverReadsInTheShortForm", Source::Redundant, Kind::Switchover, Nothing, ReadTimeRedundant, Nothing},
    {"RedundantCompletionReadsInTheShortForm", Source::Redundant, Kind::Completion, Nothing, ReadTimeRedundant,
     Nothing},
    {"RedundantDataChangeDisconnectsItsSubscription", Source::Redundant, Kind::DataChange, Nothing,
     [](Shared& s) { return s.redundantSubscription->disconnect(); }, ConnectRedundantSubscription},
    {"RedundantCompletionConnectsASubscription", Source::Redundant, Kind::Completion,
     DisconnectRedundantSubscription, [](Shared& s) { return s.redundantSubscription->connect(true); }, Nothing},
    {"RedundantDataChangeDisconnectsAnItem", Source::Redundant, Kind::DataChange, Nothing,
     [](Shared& s) { return s.redundantItem->disconnect(); }, ConnectRedundantItem},
    {"RedundantCompletionConnectsAnItem", Source::Redundant, Kind::Completion, DisconnectRedundantItem,
     [](Shared& s) { return s.redundantItem->connect(); }, Nothing},
    {"RedundantCompletionConnectWhileAnotherThreadDisconnectsIsRefused", Source::Redundant, Kind::Completion,
     Nothing, ConnectWhileDisconnecting, ConnectAfterDisconnecting,
     static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState), DisconnectElsewhere},
};

// What makes the callback come: a Read for a completion, a disconnect for a state change, a switchover.
void Trigger(Shared& s, Source source, Kind kind) {
    switch (kind) {
        case Kind::Completion:
            if (source == Source::Plain)
                EXPECT_EQ(s.session->readAsync(nullptr, cBoth, {s.currentTime}, 0, 1), cGood);
            else
                EXPECT_EQ(s.redundant->readAsync(nullptr, cBoth, {s.currentTime}, 0, 1), cGood);
            break;
        case Kind::StatusChange:
            // The plain subject was disconnected before the arming: connecting it reports the change.
            EXPECT_EQ(s.session->connect(false), cGood);
            break;
        case Kind::Switchover: {
            const unsigned int primary = s.redundant->getPrimaryServerIndex();
            EXPECT_EQ(s.redundant->switchoverAsync(nullptr, primary == 0 ? 1 : 0), cGood);
            break;
        }
        case Kind::DataChange:
        case Kind::Event:
            break;  // they come by themselves
    }
}

class ClientCallbackCalls : public ::testing::TestWithParam<size_t> {
public:
    static void TearDownTestSuite() {
        if (g_shared == nullptr) return;
        g_shared->stop();
        delete g_shared;
        g_shared = nullptr;
    }

protected:
    void SetUp() override {
        REQUIRE_NODE_PEER();
        if (g_shared == nullptr) {
            g_shared = new Shared();
            g_shared->start();
        }
        ASSERT_TRUE(g_shared->ready) << "the shared set-up failed";
    }
};

TEST_P(ClientCallbackCalls, ReturnsInTimeWhileAnotherSessionKeepsReceiving) {
    const Case& row = kCases[GetParam()];
    Shared& s = *g_shared;
    // Every subject is up again after the case before (a reconnect may still be under way).
    ASSERT_TRUE(Eventually([&] { return s.session->isConnected() && s.redundant->isConnected(); }));
    row.before(s);
    const size_t seen = s.observed->values();
    g_hook.arm(row.source, row.kind, [&row, &s] { return row.operation(s); });
    Trigger(s, row.source, row.kind);
    const bool fired = g_hook.waitStarted(cEventBound);
    if (!fired) {
        g_hook.disarm();
        FAIL() << row.name << ": the callback did not come";
    }
    if (row.meanwhile) row.meanwhile(s);
    tagEnumStatusCode status = cGood;
    std::chrono::milliseconds used{0};
    if (!g_hook.waitDone(cWatchdog, &status, &used)) {
        // The callback's thread waits for itself: nothing could end this program cleanly any more.
        std::fprintf(stderr, "%s: the operation called in the callback did not return within %lld s\n", row.name,
                     static_cast<long long>(cWatchdog.count()));
        std::fflush(stderr);
        ADD_FAILURE() << row.name << ": hung";
        std::_Exit(1);
    }
    EXPECT_LE(used, std::chrono::milliseconds(cOperationBound)) << row.name;
    EXPECT_EQ(status, row.expected) << row.name;
    // The independent session got data meanwhile (its thread is every plain session's).
    EXPECT_TRUE(s.observed->waitFor(seen + 3)) << row.name << ": the other session's data stopped";
    row.after(s);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientCallbackCalls, ::testing::Range<size_t>(0, sizeof(kCases) / sizeof(kCases[0])),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kCases[info.param].name; });

}  // namespace

}  // namespace client_callback_calls_interop_test
