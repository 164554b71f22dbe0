/* The object interface's client classes against node-opcua's server on
 * loopback: an application loads the library, registers the client tables
 * and derives from Velquin::Client::Session, Subscription and MonitoredItem.
 * The asynchronous Read, Write, Browse and Call complete into the derived
 * session with their vectors on the global worker thread; a subscription on
 * Test.Changing (a Double that grows every 100 ms) receives its data changes
 * in order; the server killed by its process id gives the session
 * onStatusChange(false) on the event dispatcher, and a request left open on
 * the frozen server completes with BadDisconnect and an empty vector. A
 * derived RedundantSession over two servers follows their ServiceLevels
 * through the default onServiceLevelChanged. */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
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
#include "api/values/browseresult.h"
#include "api/values/callmethodresult.h"
#include "api/values/datavalue.h"
#include "api/values/diagnosticinfo.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "api/values/readvalueid.h"
#include "api/values/referencedescription.h"
#include "api/values/stringtable.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientRedundantSessionApi.h"
#include "capi/QxClientSessionApi.h"
#include "capi/QxClientSubscriptionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxevent.h"
#include "core/application/qxeventdispatcher.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "nalto_workitem.h"
#include "opcua_statuscodes.h"
#include "qx_workitemprocessor.h"

namespace velquin_client_interop_test {

namespace {

using Velquin::BrowseResult;
using Velquin::CallMethodResult;
using Velquin::DataValue;
using Velquin::ObjectPointer;

constexpr unsigned int cGood = OpcUa_Good;

/* The library names its threads in its own objects only; the test learns
 * the global worker's thread by running an item on it and the event
 * dispatcher's by posting an event to it, and tells other threads apart by
 * their ids. */
std::mutex g_threadsMutex;
std::condition_variable g_threadsChanged;
bool g_workerKnown = false;
pthread_t g_worker;
bool g_dispatcherKnown = false;
pthread_t g_dispatcher;

class DispatcherProbe : public IEventReceiver {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void processEvent(QxEvent*) override {
        std::lock_guard<std::mutex> guard(g_threadsMutex);
        g_dispatcher = pthread_self();
        g_dispatcherKnown = true;
        g_threadsChanged.notify_all();
    }
};
DispatcherProbe g_dispatcherProbe;

class WorkerProbe : public NaltoUtil::WorkItem {
public:
    void execute() override {
        std::lock_guard<std::mutex> guard(g_threadsMutex);
        g_worker = pthread_self();
        g_workerKnown = true;
        g_threadsChanged.notify_all();
    }
};

bool LearnThreads() {
    {
        std::lock_guard<std::mutex> guard(g_threadsMutex);
        g_workerKnown = false;
    }
    ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
    if (worker == nullptr) return false;
    WorkerProbe* probe = new WorkerProbe();
    if (worker->addWorkItem(probe) != OpcUa_Good) {
        delete probe;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(g_threadsMutex);
        g_dispatcherKnown = false;
    }
    if (QxEventDispatcher::postOrDestroy(QxEvent::createEvent(&g_dispatcherProbe)) != OpcUa_Good) return false;
    std::unique_lock<std::mutex> lock(g_threadsMutex);
    return g_threadsChanged.wait_for(lock, std::chrono::seconds(30),
                                     [] { return g_workerKnown && g_dispatcherKnown; });
}

// "worker" on the global worker thread, "dispatcher" on the event dispatcher, else the thread's id.
std::string ThreadName() {
    std::lock_guard<std::mutex> guard(g_threadsMutex);
    if (g_workerKnown && pthread_equal(g_worker, pthread_self())) return "worker";
    if (g_dispatcherKnown && pthread_equal(g_dispatcher, pthread_self())) return "dispatcher";
    return std::to_string(static_cast<unsigned long>(pthread_self()));
}

const DataValueStruct& Record(const DataValue& v) { return *static_cast<const DataValueStruct*>(v.getInternHandle()); }

// What the application's objects heard, with the thread each heard it on; waited for by the test.
class Heard {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(what + " @" + ThreadName());
        m_changed.notify_all();
    }
    // Waits until a line starting with prefix has come (at most 30 s); that line, or "".
    std::string waitFor(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const std::string& line : m_lines)
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    // Forgets every line heard so far: a later wait matches only news.
    void clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

Heard g_heard;

class AppSession : public Velquin::Client::Session {
public:
    void onStatusChange(bool connected) override { g_heard.add(std::string("state ") + (connected ? "up" : "down")); }
    void onError(tagEnumStatusCode status) override { g_heard.add("error " + std::to_string(status)); }
    void onReadComplete(void* context, tagEnumStatusCode status, std::vector<DataValue>& values) override {
        std::string text = "read " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " +
                           std::to_string(status) + " " + std::to_string(values.size());
        for (const DataValue& v : values)
            text += " " + std::to_string(Record(v).m_statusCode) + ":" + std::to_string(Record(v).m_value.getDataType()) +
                    ":" + std::to_string(Record(v).m_value.getArrayType());
        g_heard.add(text);
    }
    void onWriteComplete(void* context, tagEnumStatusCode status, std::vector<tagEnumStatusCode>& results) override {
        std::string text = "write " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " +
                           std::to_string(status) + " " + std::to_string(results.size());
        for (tagEnumStatusCode r : results) text += " " + std::to_string(r);
        g_heard.add(text);
    }
    void onBrowseComplete(void* context, tagEnumStatusCode status, const std::vector<BrowseResult>& results) override {
        bool server = false;
        for (const BrowseResult& r : results)
            for (unsigned int i = 0; i < r.getReferenceCount(); ++i)
                server |= r.getReference(i)->getBrowseName()->getName() == "Server";
        g_heard.add("browse " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " + std::to_string(status) +
                    " " + std::to_string(results.size()) + (server ? " Server" : " -"));
    }
    void onCallMethodsComplete(void* context, tagEnumStatusCode status,
                               std::vector<CallMethodResult>& results) override {
        std::string text = "call " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " +
                           std::to_string(status) + " " + std::to_string(results.size());
        for (CallMethodResult& r : results) {
            text += " " + std::to_string(r.getStatusCode()) + ":" + std::to_string(r.getOutputArgumentCount());
            if (r.getOutputArgumentCount() == 1) {
                const ValueStruct* sum = static_cast<const ValueStruct*>(r.getOutputArgument(0)->getInternHandle());
                text += ":" + std::to_string(sum->getDouble());
            }
        }
        g_heard.add(text);
    }
};

class AppItem : public Velquin::Client::MonitoredItem {};

class AppSubscription : public Velquin::Client::Subscription {
public:
    explicit AppSubscription(AppItem* item) : m_item(item) {}
    void onDataChange(const std::vector<Velquin::Client::MonitoredItem*>& items,
                      const std::vector<DataValue>& values) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_deliveries;
        if (items.size() != values.size()) ++m_mismatches;
        for (size_t k = 0; k < items.size() && k < values.size(); ++k) {
            if (items[k] != m_item) ++m_mismatches;
            m_values.push_back(Record(values[k]).m_value.getDouble());
        }
        if (ThreadName() != "worker") ++m_offThread;
        m_changed.notify_all();
    }
    // Waits for n values at most 30 s; the values so far.
    std::vector<double> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_values.size() >= n; });
        return m_values;
    }
    int mismatches() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_mismatches;
    }
    int offThread() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_offThread;
    }

private:
    AppItem* m_item;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<double> m_values;
    int m_deliveries = 0;
    int m_mismatches = 0;
    int m_offThread = 0;
};

Heard g_redundant;

// Records what it hears and keeps the library's default choice of the primary.
class AppRedundantSession : public Velquin::Client::RedundantSession {
public:
    void onStatusChange(bool connected, unsigned int index) override {
        g_redundant.add(std::string("state ") + (connected ? "up" : "down") + " " + std::to_string(index));
    }
    void onServiceLevelChanged(const std::vector<DataValue>& levels, unsigned int primary) override {
        std::string text = "levels";
        for (const DataValue& v : levels) {
            const ValueStruct& value = Record(v).m_value;
            const bool byte = value.getDataType() == ValueStruct::DataTypeByte && value.getArrayType() == 0 &&
                              (Record(v).m_statusCode & 0xC0000000u) == 0;
            text += " " + (byte ? std::to_string(*static_cast<const unsigned char*>(value.getElements())) : "-");
        }
        g_redundant.add(text + " primary " + std::to_string(primary));
        Velquin::Client::RedundantSession::onServiceLevelChanged(levels, primary);
    }
    void onSwitchoverComplete(void* context, tagEnumStatusCode status, const std::vector<bool>& connected,
                              unsigned int primary) override {
        std::string text = "switchover " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " +
                           std::to_string(status);
        for (bool c : connected) text += c ? " true" : " false";
        g_redundant.add(text + " primary " + std::to_string(primary));
    }
    void onReadComplete(void* context, tagEnumStatusCode status, const std::vector<DataValue>& values,
                        unsigned int index) override {
        g_redundant.add("read " + std::to_string(reinterpret_cast<uintptr_t>(context)) + " " + std::to_string(status) +
                        " " + std::to_string(values.size()) + " from " + std::to_string(index));
    }
};

// Counts the data changes of its one item per server index, and those that break the pairing.
class AppRedundantSubscription : public Velquin::Client::RedundantSubscription {
public:
    explicit AppRedundantSubscription(Velquin::Client::RedundantMonitoredItem* item) : m_item(item) {}
    void onDataChange(const std::vector<Velquin::Client::RedundantMonitoredItem*>& items,
                      const std::vector<DataValue>& values, unsigned int serverIndex) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (items.size() != values.size()) ++m_mismatches;
        for (size_t k = 0; k < items.size() && k < values.size(); ++k) {
            if (items[k] != m_item) ++m_mismatches;
            if (Record(values[k]).m_value.getDataType() != ValueStruct::DataTypeDouble) ++m_mismatches;
            ++m_values[serverIndex];
        }
        m_changed.notify_all();
    }
    // Waits at most 30 s for n values from the server; the count so far.
    size_t waitFor(unsigned int serverIndex, size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_values[serverIndex] >= n; });
        return m_values[serverIndex];
    }
    std::map<unsigned int, size_t> counts() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_values;
    }
    int mismatches() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_mismatches;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_values.clear();
    }

private:
    Velquin::Client::RedundantMonitoredItem* m_item;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<unsigned int, size_t> m_values;
    int m_mismatches = 0;
};

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

NodeIdStruct Text(unsigned short ns, const char* id) {
    NodeIdStruct node;
    EXPECT_EQ(static_cast<unsigned int>(node.setString_API(ns, id)), cGood);
    return node;
}

std::string TempDir(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) == nullptr ? "" : std::string(buffer.data());
}

/* The library loaded as an object-interface client application: its
 * certificate made, initialised as a client, the client tables advised and
 * started; stopped and unloaded at the end. */
class ClientApplication {
public:
    explicit ClientApplication(const std::string& dir) {
        EXPECT_EQ(Velquin::loadPellux(nullptr, nullptr, nullptr, nullptr), 0u);
        EXPECT_TRUE(StackServer::MakeOwnCertificate(dir, "urn:ostrik:interop:velquin-client", "OstrikUA velquin client"));
        m_application = QxBApplicationGetHandle(true);
        EXPECT_NE(m_application, nullptr);
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxBApplicationLoadCertificate(m_application, (dir + "/own.der").c_str(), &status), 0u);
        EXPECT_EQ(QxBApplicationLoadPrivateKey(m_application, (dir + "/own_key.pem").c_str(), "", &status), 0u);
        QxApplicationDescription description = {};
        description.applicationUri = const_cast<char*>("urn:ostrik:interop:velquin-client");
        description.productUri = const_cast<char*>("urn:ostrik:interop:velquin-client:product");
        description.applicationType = 1;  // Client
        EXPECT_EQ(QxBApplicationInitialize(
                      m_application, reinterpret_cast<const ApplicationDescriptionStruct*>(&description), &status),
                  0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(globals_client_advise(), 0u);
        EXPECT_EQ(QxBApplicationStart(m_application, &status), 0u);
        EXPECT_EQ(status, cGood);
        m_ready = status == cGood && LearnThreads();
    }
    ~ClientApplication() {
        unsigned int status = 0;
        EXPECT_EQ(QxBApplicationStop(m_application, &status), 0u);
        EXPECT_EQ(QxBApplicationUninitialize(m_application, &status), 0u);
        QxBApplicationReleaseHandle(m_application);
        EXPECT_EQ(Velquin::unloadPellux(), 0u);
    }
    bool ready() const { return m_ready; }
    void* handle() const { return m_application; }

private:
    void* m_application = nullptr;
    bool m_ready = false;
};

// Two node-opcua servers in a folder of their own: ServiceLevel 100 and 200.
struct TwoServers {
    static NodePeer::NodeServer::Options Level(int level, bool testNamespace) {
        NodePeer::NodeServer::Options options;
        options.serviceLevel = level;
        options.testNamespace = testNamespace;
        return options;
    }
    explicit TwoServers(const std::string& dir, bool testNamespace = false)
        : low(dir + "/peer1", Level(100, testNamespace)), high(dir + "/peer2", Level(200, testNamespace)) {}
    bool up() const { return low.port() > 0 && high.port() > 0; }
    NodePeer::NodeServer low, high;
};

}  // namespace

TEST(VelquinClientInterop, DerivedClientObjectsReceiveCompletionsDataChangesAndTheLoss) {
    REQUIRE_NODE_PEER();
    const std::string dir = TempDir("ostrik-velquin-client");
    ASSERT_FALSE(dir.empty());
    NodePeer::NodeServer::Options options;
    options.testNamespace = true;
    NodePeer::NodeServer server(dir + "/peer", options);
    ASSERT_GT(server.port(), 0) << server.firstLine();
    const unsigned short ns = static_cast<unsigned short>(server.testNamespace());

    ClientApplication app(dir);
    ASSERT_TRUE(app.ready());
    void* application = app.handle();
    unsigned int status = 0xFFFFFFFFu;
    {
        ObjectPointer<AppSession> session(new AppSession());
        void* core = session->getCoreHandle();
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(QxBApplicationAddSession(application, core, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSessionSetUrl(core, server.url().c_str()), cGood);
        EXPECT_EQ(QxCSessionSetNetworkTimeout(core, 15000), cGood);
        EXPECT_EQ(QxCSessionSetSecurityConfiguration(core, 1, "http://opcfoundation.org/UA/SecurityPolicy#None",
                                                     &status),
                  0u);
        EXPECT_EQ(QxCSessionConnect(core, false, &status), 0u);
        ASSERT_EQ(status, cGood);
        EXPECT_EQ(g_heard.waitFor("state up"), "state up @dispatcher");

        // Write, Read of two nodes, Browse of Objects, Call of Add: each with its own context.
        WriteValueStruct write;
        write.m_nodeId.set(Text(ns, "Test.Int32"));
        write.m_attributeId = 13;
        write.m_value.m_value.setInt32(4242);
        EXPECT_EQ(QxCSessionWriteAsync(core, reinterpret_cast<void*>(2), 1, &write, &status, 102), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(g_heard.waitFor("write 2 "), "write 2 0 1 0 @worker");
        ReadValueIdStruct reads[2];
        reads[0].m_nodeId.set(Numeric(0, 2255));
        reads[0].m_attributeId = 13;
        reads[1].m_nodeId.set(Text(ns, "Test.Int32"));
        reads[1].m_attributeId = 13;
        EXPECT_EQ(QxCSessionReadAsync(core, reinterpret_cast<void*>(1), 2, 2, reads, 0, &status, 101), 0u);
        EXPECT_EQ(status, cGood);
        BrowseDescriptionStruct browse;
        browse.m_nodeId.set(Numeric(0, 85));
        browse.m_includeSubtypes = 1;
        browse.m_resultMask = 63;
        ViewDescriptionStruct view;
        EXPECT_EQ(QxCSessionBrowseAsync(core, reinterpret_cast<void*>(3), &view, 1, &browse, 0, 103), cGood);
        ValueStruct inputs[2];
        inputs[0].setDouble(2.5);
        inputs[1].setDouble(4.0);
        CallMethodRequestStruct call;
        call.m_objectId.set(Text(ns, "Test"));
        call.m_methodId.set(Text(ns, "Test.Add"));
        call.m_noOfInputArguments = 2;
        call.m_inputArguments = inputs;
        EXPECT_EQ(QxCSessionCallMethodsAsync(core, reinterpret_cast<void*>(4), 1, &call, &status, 104), 0u);
        call.m_noOfInputArguments = 0;  // the inputs are the test's own
        call.m_inputArguments = nullptr;
        EXPECT_EQ(status, cGood);
        const std::string worker = "@worker";
        // NamespaceArray: a String array (12, array kind 1); Test.Int32: an Int32 scalar (6, 0).
        EXPECT_EQ(g_heard.waitFor("read 1 "), "read 1 0 2 0:12:1 0:6:0 " + worker);
        EXPECT_EQ(g_heard.waitFor("browse 3 "), "browse 3 0 1 Server " + worker);
        EXPECT_EQ(g_heard.waitFor("call 4 "), "call 4 0 1 0:1:6.500000 " + worker);

        // Data changes of Test.Changing, in the order the server made them.
        ObjectPointer<AppItem> item(new AppItem());
        ObjectPointer<AppSubscription> subscription(new AppSubscription(item.get()));
        void* coreItem = item->getCoreHandle();
        void* coreSubscription = subscription->getCoreHandle();
        const NodeIdStruct changing = Text(ns, "Test.Changing");
        EXPECT_EQ(QxCMonitoredItemSetNodeId(coreItem, &changing), cGood);
        EXPECT_EQ(QxCMonitoredItemSetAttributeId(coreItem, 13), cGood);
        EXPECT_EQ(QxCMonitoredItemSetSamplingInterval(coreItem, 0.0), cGood);
        EXPECT_EQ(QxCMonitoredItemSetQueueSize(coreItem, 10), cGood);
        EXPECT_EQ(QxCMonitoredItemSetMonitoringMode(coreItem, 2), cGood);
        EXPECT_EQ(QxCSubscriptionSetPublishingInterval(coreSubscription, 100.0), cGood);
        EXPECT_EQ(QxCSubscriptionSetMaxKeepAliveCount(coreSubscription, 10), cGood);
        EXPECT_EQ(QxCSubscriptionSetLifeTimeCount(coreSubscription, 60), cGood);
        EXPECT_EQ(QxCSubscriptionSetPublishingEnabled(coreSubscription, true), cGood);
        void* items[1] = {coreItem};
        EXPECT_EQ(QxCSubscriptionAddMonitoredItems(coreSubscription, 1, items, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSessionAddSubscription(core, coreSubscription, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCSubscriptionConnect(coreSubscription, true, &status), 0u);
        ASSERT_EQ(status, cGood);
        const std::vector<double> values = subscription->waitFor(10);
        ASSERT_GE(values.size(), 10u);
        for (size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]) << i;
        EXPECT_EQ(subscription->mismatches(), 0);
        EXPECT_EQ(subscription->offThread(), 0);

        // The server frozen with a Read open, then killed: the Read completes as disconnected, the session goes down.
        ASSERT_TRUE(Interop::StopProcess(server.pid()));
        EXPECT_EQ(QxCSessionReadAsync(core, reinterpret_cast<void*>(5), 2, 1, reads, 0, &status, 105), 0u);
        EXPECT_EQ(status, cGood);
        ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
        EXPECT_EQ(g_heard.waitFor("state down"), "state down @dispatcher");
        EXPECT_EQ(QxCSessionDisconnect(core, &status), 0u);
        EXPECT_EQ(g_heard.waitFor("read 5 "), "read 5 " + std::to_string(OpcUa_BadDisconnect) + " 0 " + worker)
            << NodePeer::Joined(g_heard.lines());

        EXPECT_EQ(QxCSessionRemoveSubscription(core, coreSubscription, &status), 0u);
        EXPECT_EQ(QxBApplicationRemoveSession(application, core, &status), 0u);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

/* A redundant session over two node-opcua servers (ServiceLevel 100 and
 * 200): the higher one becomes the primary; a read on server 0 completes
 * with that index on the member session's own thread; the first server's
 * level raised to 250 reaches onServiceLevelChanged, whose default switches
 * to it; the second server killed, an asked switchover reports it as not
 * connected. */
TEST(VelquinClientInterop, ARedundantSessionFollowsTheServiceLevelsByDefault) {
    REQUIRE_NODE_PEER();
    const std::string dir = TempDir("ostrik-velquin-redundant");
    ASSERT_FALSE(dir.empty());
    TwoServers servers(dir);
    NodePeer::NodeServer& low = servers.low;
    NodePeer::NodeServer& high = servers.high;
    ASSERT_TRUE(servers.up()) << low.firstLine() << high.firstLine();
    {
        ClientApplication app(dir);
        ASSERT_TRUE(app.ready());
        unsigned int status = 0xFFFFFFFFu;
        ObjectPointer<AppRedundantSession> session(new AppRedundantSession());
        void* core = session->getCoreHandle();
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(QxBApplicationAddRedundantSession(app.handle(), core, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxCRedundantSessionSetRedundancyMode(core, 2), cGood);  // Warm
        EXPECT_EQ(QxCRedundantSessionSetNetworkTimeout(core, 10000), cGood);
        EXPECT_EQ(QxCRedundantSessionSetAutoReconnectInterval(core, 1000), cGood);
        EXPECT_EQ(QxCRedundantSessionSetConnectionMonitoringInterval(core, 300), cGood);
        const std::string urls[2] = {low.url(), high.url()};
        const char* urlTexts[2] = {urls[0].c_str(), urls[1].c_str()};
        const ByteStringStruct none;  // None channels expect no certificate
        const ByteStringStruct* certificates[2] = {&none, &none};
        EXPECT_EQ(QxCRedundantSessionSetServerInformation(core, 2, urlTexts, 2, certificates, &status), 0u);
        EXPECT_EQ(status, cGood);
        g_redundant.clear();
        EXPECT_EQ(QxCRedundantSessionConnect(core, false, &status), 0u);
        ASSERT_EQ(status, cGood);
        unsigned int primary = 0;
        EXPECT_EQ(QxCRedundantSessionGetPrimaryIndex(core, &primary), cGood);
        /* The connect waits a bounded time after the first level; on a loaded
         * machine the higher server's level may come after it. Its report then
         * makes the default policy switch to server 1 by itself: that
         * switchover is awaited here, and the lines heard so far are cleared,
         * so that the switchover asked below is not taken for it. */
        if (primary != 1u) {
            std::printf("the connect chose server %u before both levels came\n", primary);
            const std::string own = g_redundant.waitFor("switchover 0 ");
            EXPECT_EQ(own.substr(0, own.find('@')), "switchover 0 0 true true primary 1 ")
                << NodePeer::Joined(g_redundant.lines());
            EXPECT_EQ(QxCRedundantSessionGetPrimaryIndex(core, &primary), cGood);
        }
        ASSERT_EQ(primary, 1u) << NodePeer::Joined(g_redundant.lines());
        /* The connect returns once the primary is chosen, not once every server
         * is up: server 0, read below, may still be connecting (a read on it
         * would answer BadInvalidState). */
        EXPECT_NE(g_redundant.waitFor("state up 0"), "") << NodePeer::Joined(g_redundant.lines());
        EXPECT_NE(g_redundant.waitFor("state up 1"), "") << NodePeer::Joined(g_redundant.lines());
        g_redundant.clear();

        // A read on server 0: its index comes back, on neither the global worker nor this thread.
        ReadValueIdStruct read;
        read.m_nodeId.set(Numeric(0, 2255));
        read.m_attributeId = 13;
        EXPECT_EQ(QxCRedundantSessionReadAsync(core, reinterpret_cast<void*>(6), 2, 1, &read, 0, 106, 0, &status), 0u);
        EXPECT_EQ(status, cGood);
        const std::string done = g_redundant.waitFor("read 6 ");
        EXPECT_EQ(done.substr(0, done.find('@')), "read 6 0 1 from 0 ");
        const std::string member = done.substr(done.find('@') + 1);
        EXPECT_NE(member, "worker");
        EXPECT_NE(member, "dispatcher");
        EXPECT_NE(member, ThreadName());

        // The first server's level raised above the second's: the default policy switches to it.
        ASSERT_TRUE(low.setServiceLevel(250));
        const std::string levels = g_redundant.waitFor("levels 250 200");
        // Service levels through the global worker; the switchover's end on the session's own switchover thread.
        EXPECT_EQ(levels, "levels 250 200 primary 1 @worker") << NodePeer::Joined(g_redundant.lines());
        const std::string switched = g_redundant.waitFor("switchover 0 ");
        EXPECT_EQ(switched.substr(0, switched.find('@')), "switchover 0 0 true true primary 0 ")
            << NodePeer::Joined(g_redundant.lines());
        const std::string switching = switched.substr(switched.find('@') + 1);
        EXPECT_NE(switching, "worker");
        EXPECT_NE(switching, "dispatcher");
        EXPECT_NE(switching, member);
        EXPECT_EQ(QxCRedundantSessionGetPrimaryIndex(core, &primary), cGood);
        EXPECT_EQ(primary, 0u);

        // The second server killed: it goes down, and a switchover reports it as not connected.
        ASSERT_EQ(kill(high.pid(), SIGKILL), 0);
        EXPECT_NE(g_redundant.waitFor("state down 1"), "") << NodePeer::Joined(g_redundant.lines());
        EXPECT_EQ(QxCRedundantSessionSwitchover(core, reinterpret_cast<void*>(7), 0, &status), 0u);
        EXPECT_EQ(status, cGood);
        const std::string after = g_redundant.waitFor("switchover 7 ");
        EXPECT_EQ(after.substr(0, after.find('@')), "switchover 7 0 true false primary 0 ")
            << NodePeer::Joined(g_redundant.lines());

        EXPECT_EQ(QxCRedundantSessionDisconnect(core, &status), 0u);
        EXPECT_EQ(QxBApplicationRemoveRedundantSession(app.handle(), core, &status), 0u);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

/* The object interface's own operations over two node-opcua servers in each
 * redundancy mode: the server set and mode set through the class, reads by
 * index and on the primary in the three forms, each answered by the server
 * the index names (every server reads its own ServiceLevel: 100 and 200). */
TEST(VelquinClientInterop, ARedundantSessionReadsByIndexInEveryMode) {
    REQUIRE_NODE_PEER();
    const std::string dir = TempDir("ostrik-velquin-redundant-modes");
    ASSERT_FALSE(dir.empty());
    TwoServers servers(dir);
    NodePeer::NodeServer& low = servers.low;
    NodePeer::NodeServer& high = servers.high;
    ASSERT_TRUE(servers.up()) << low.firstLine() << high.firstLine();
    {
        ClientApplication app(dir);
        ASSERT_TRUE(app.ready());
        ObjectPointer<Velquin::Application> application = Velquin::Application::instance();
        ASSERT_NE(application.get(), nullptr);
        ObjectPointer<AppRedundantSession> session(new AppRedundantSession());
        ASSERT_EQ(application->addRedundantSession(session), cGood);
        EXPECT_EQ(session->setNetworkTimeout(10000), cGood);
        EXPECT_EQ(session->setServerInformation({low.url(), high.url()}, {Velquin::ByteString(), Velquin::ByteString()}),
                  cGood);
        Velquin::ReadValueId level;
        Velquin::NodeId levelId(0, 2267u);
        level.setNodeId(&levelId);
        level.setAttributeId(static_cast<tagEnumAttributeId>(13));
        const tagEnumTimestampsToReturn both = static_cast<tagEnumTimestampsToReturn>(2);
        auto levelOf = [](const std::vector<DataValue>& values) -> int {
            if (values.size() != 1) return -1;
            const ValueStruct& value = Record(values[0]).m_value;
            if (value.getDataType() != ValueStruct::DataTypeByte || value.getElements() == nullptr) return -1;
            return *static_cast<const unsigned char*>(value.getElements());
        };
        for (unsigned int mode : {1u, 2u, 3u}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            ASSERT_EQ(session->setRedundancyMode(static_cast<tagEnumRedundancySupport>(mode)), cGood);
            /* The connect returns once it chose the primary, not once every
             * server is up: on a loaded machine it may choose server 0 before
             * server 1's level came. Warm and Hot report that level later and
             * the default policy then switches to server 1; Cold drops server 1
             * and a late level with it, so Cold connects again (at most 5
             * times). In Warm and Hot server 0 may still be connecting. Both
             * awaited (30 s at most). */
            for (int attempt = 0; attempt < 5; ++attempt) {
                ASSERT_EQ(session->connect(false), cGood) << NodePeer::Joined(g_redundant.lines());
                if (mode != 1 || session->getPrimaryServerIndex() == 1u) break;
                EXPECT_EQ(session->disconnect(), cGood);
            }
            auto connectedTo = [&](unsigned int index) {
                bool connected = false;
                return QxCRedundantSessionIsConnected(session->getCoreHandle(), &connected, index) == cGood &&
                       connected;
            };
            for (int tenth = 0; tenth < 300; ++tenth) {
                if (session->getPrimaryServerIndex() == 1u && (mode == 1 || connectedTo(0))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_EQ(session->getPrimaryServerIndex(), 1u);
            EXPECT_TRUE(session->isConnected());
            EXPECT_FALSE(session->getSessionId().isNull());
            EXPECT_NE(session->getNamespaceTable().get(), nullptr);
            EXPECT_EQ(session->setRedundancyMode(static_cast<tagEnumRedundancySupport>(1)), static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState));

            std::vector<DataValue> values;
            EXPECT_EQ(session->read(both, {level}, 0, values), cGood);  // the primary
            EXPECT_EQ(levelOf(values), 200);
            EXPECT_EQ(session->read(both, {level}, 0, values, 1), cGood);
            EXPECT_EQ(levelOf(values), 200);
            // Cold keeps only the primary connected; Warm and Hot every server.
            const tagEnumStatusCode onZero = session->read(both, {level}, 0, values, 0);
            if (mode == 1) {
                EXPECT_TRUE(OpcUa_IsBad(onZero));
                EXPECT_TRUE(values.empty());
            } else {
                EXPECT_EQ(onZero, cGood);
                EXPECT_EQ(levelOf(values), 100);
            }
            EXPECT_EQ(session->read(both, {level}, 0, values, 2), static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument));
            ObjectPointer<Velquin::StringTable> table;
            Velquin::DiagnosticInfo info;
            std::vector<Velquin::DiagnosticInfo> infos;
            EXPECT_EQ(session->read(9, both, {level}, 0, table, info, values, infos), cGood);
            EXPECT_EQ(levelOf(values), 200);
            void* const context = reinterpret_cast<void*>(static_cast<uintptr_t>(20 + mode));
            ASSERT_EQ(session->readAsync(context, both, {level}, 0, 120 + mode), cGood);
            const std::string done = g_redundant.waitFor("read " + std::to_string(20 + mode) + " ");
            EXPECT_EQ(done.substr(0, done.find('@')), "read " + std::to_string(20 + mode) + " 0 1 from 1 ");

            EXPECT_EQ(session->disconnect(), cGood);
            EXPECT_FALSE(session->isConnected());
            EXPECT_EQ(session->getPrimaryServerIndex(), 0xFFFFFFFEu);
        }
        EXPECT_EQ(application->removeRedundantSession(session), cGood);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

/* Warm and Hot: a redundant subscription with one item on the changing
 * Double delivers its data changes from the primary (server 1, the higher
 * level) with that server's index; the item exists on both servers. */
TEST(VelquinClientInterop, ARedundantSubscriptionDeliversDataWithTheServerIndex) {
    REQUIRE_NODE_PEER();
    const std::string dir = TempDir("ostrik-velquin-redsub");
    ASSERT_FALSE(dir.empty());
    TwoServers servers(dir, true);
    ASSERT_TRUE(servers.up()) << servers.low.firstLine() << servers.high.firstLine();
    ASSERT_EQ(servers.low.testNamespace(), servers.high.testNamespace());
    const unsigned short ns = static_cast<unsigned short>(servers.high.testNamespace());
    {
        ClientApplication app(dir);
        ASSERT_TRUE(app.ready());
        ObjectPointer<Velquin::Application> application = Velquin::Application::instance();
        ASSERT_NE(application.get(), nullptr);
        ObjectPointer<AppRedundantSession> session(new AppRedundantSession());
        ASSERT_EQ(application->addRedundantSession(session), cGood);
        EXPECT_EQ(session->setNetworkTimeout(10000), cGood);
        ASSERT_EQ(session->setServerInformation({servers.low.url(), servers.high.url()},
                                                {Velquin::ByteString(), Velquin::ByteString()}),
                  cGood);
        for (unsigned int mode : {2u, 3u}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            ASSERT_EQ(session->setRedundancyMode(static_cast<tagEnumRedundancySupport>(mode)), cGood);
            ObjectPointer<Velquin::Client::RedundantMonitoredItem> item = Velquin::Client::RedundantMonitoredItem::create();
            ObjectPointer<AppRedundantSubscription> subscription(new AppRedundantSubscription(item.get()));
            Velquin::NodeId changing;
            changing.setString(ns, "Test.Changing");
            ASSERT_EQ(item->setNodeId(changing), cGood);
            EXPECT_TRUE(item->getNodeId() == changing);
            EXPECT_EQ(item->setAttributeId(static_cast<tagEnumAttributeId>(13)), cGood);
            EXPECT_EQ(item->setSamplingInterval(0.0), cGood);
            EXPECT_EQ(item->setQueueSize(10), cGood);
            EXPECT_EQ(item->setMonitoringMode(static_cast<tagEnumMonitoringMode>(2)), cGood);
            EXPECT_EQ(subscription->setPublishingInterval(100.0), cGood);
            EXPECT_EQ(subscription->setMaxKeepAliveCount(10), cGood);
            EXPECT_EQ(subscription->setLifeTimeCount(60), cGood);
            EXPECT_EQ(subscription->setPublishingEnabled(true), cGood);
            ASSERT_EQ(subscription->addMonitoredItem(item), cGood);
            ASSERT_EQ(session->addSubscription(subscription), cGood);
            ASSERT_EQ(session->connect(true), cGood) << NodePeer::Joined(g_redundant.lines());
            /* The connect returns once it chose a primary: on a loaded machine
             * server 1's higher level may come after it chose server 0, and the
             * policy then switches to server 1 (30 s at most). */
            for (int tenth = 0; tenth < 300; ++tenth) {
                if (session->getPrimaryServerIndex() == 1u && subscription->getPrimaryServerIndex() == 1u &&
                    item->getPrimaryServerIndex() == 1u)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            subscription->reset();  // what server 0 sent while it was the primary for a moment
            ASSERT_EQ(session->getPrimaryServerIndex(), 1u);
            EXPECT_EQ(subscription->getPrimaryServerIndex(), 1u);
            EXPECT_EQ(item->getPrimaryServerIndex(), 1u);

            EXPECT_GE(subscription->waitFor(1, 5), 5u);
            EXPECT_TRUE(subscription->isConnected());
            // Both servers hold the subscription and the item, each with its own id.
            for (unsigned int server : {0u, 1u}) {
                bool connected = false;
                EXPECT_EQ(subscription->isConnected(&connected, server), cGood) << server;
                EXPECT_TRUE(connected) << server;
                unsigned int id = 0;
                EXPECT_EQ(subscription->getId(&id, server), cGood) << server;
                EXPECT_NE(id, 0u) << server;
                double revised = -1.0;
                EXPECT_EQ(subscription->getRevisedPublishingInterval(&revised, server), cGood) << server;
                EXPECT_GT(revised, 0.0) << server;
                connected = false;
                EXPECT_EQ(item->isConnected(connected, server), cGood) << server;
                EXPECT_TRUE(connected) << server;
                EXPECT_EQ(item->getId(id, server), cGood) << server;
            }
            unsigned int untouched = 77;
            EXPECT_EQ(subscription->getId(&untouched, 2), static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument));
            EXPECT_EQ(untouched, 77u);
            EXPECT_EQ(subscription->getMonitoredItems().size(), 1u);
            EXPECT_EQ(item->getSubscription().get(), subscription.get());
            EXPECT_EQ(subscription->getSession().get(), session.get());
            // Only the primary publishes.
            EXPECT_EQ(subscription->counts().count(0), 0u);
            EXPECT_EQ(subscription->mismatches(), 0);
            if (mode == 3) {
                // Server 0's level raised above server 1's: after the switchover the data comes from 0.
                ASSERT_TRUE(servers.low.setServiceLevel(250));
                EXPECT_GE(subscription->waitFor(0, 5), 5u) << NodePeer::Joined(g_redundant.lines());
                EXPECT_EQ(subscription->getPrimaryServerIndex(), 0u);
                EXPECT_EQ(item->getPrimaryServerIndex(), 0u);
                EXPECT_EQ(subscription->mismatches(), 0);
            }

            EXPECT_EQ(session->disconnect(), cGood);
            EXPECT_FALSE(subscription->isConnected());
            EXPECT_EQ(session->removeSubscription(subscription), cGood);
        }
        EXPECT_EQ(application->removeRedundantSession(session), cGood);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace velquin_client_interop_test
