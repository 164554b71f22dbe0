/* node-opcua's client (flat_transactions_peer.js) against a server whose
 * application serves Read, Write and Call (slots 21, 22 and 26) through the
 * flat request and transaction functions alone, on a thread of its own: the
 * slots only queue the transaction; that thread takes its requests, fills
 * them from the test's own values and completes them. node-opcua reads and
 * writes Demo-like variables, a write to the read-only one is refused, a
 * method answers its outputs, a Read completed after its timeout hint
 * sends nothing, and a Read the application serves for three session
 * timeouts is answered Good with the session kept (a session served a
 * request all along was not idle). The application, the endpoint and the
 * server's start and stop go through the flat functions too. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/QxServerRequestLists.h"
#include "capi/QxServerTransactionApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/usertokenpolicystruct.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "utils/test_session_application.h"

namespace flat_transactions_interop_test {

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

using NodePeer::Has;
using NodePeer::Joined;

const char* const cSlow = "Demo.Slow";
const char* const cHeld = "Demo.Held";
// The session timeout the peer asks for; the held Read is answered only after three of them.
const unsigned int cSessionTimeoutMs = 2000;

/* The application's side: the slots queue each transaction with a reference
 * of their own; one thread serves the queue with the flat functions. The
 * values live here, by the string identifier of their node. */
class FlatApplication {
public:
    enum Kind { Read, Write, Call };

    static FlatApplication*& instance() {
        static FlatApplication* one = nullptr;
        return one;
    }
    FlatApplication() : m_thread([this] { run(); }) { instance() = this; }
    ~FlatApplication() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        instance() = nullptr;
    }
    // Written while no endpoint serves.
    static void installSlots() {
        s_QxServerCallbacks.m_QxSReadTransactionHandleRequests = [](void* t) { return queue(Read, t); };
        s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests = [](void* t) { return queue(Write, t); };
        s_QxServerCallbacks.m_QxSMethodCallTransactionHandleRequests = [](void* t) { return queue(Call, t); };
    }
    void setValue(const std::string& id, const DataValueStruct& value) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_values[id] = value;
    }
    struct Seen {
        std::vector<std::thread::id> slotThreads;
        std::vector<std::thread::id> servingThreads;
        std::vector<unsigned int> readOnlyWriteStatus;  // the status a write to Demo.Double arrived with
        std::vector<unsigned int> lateCompletion;       // QxSDataTransactionComplete of the slow Read
        bool slowSawCancel = false;
        std::vector<unsigned int> heldCompletion;  // QxSDataRequestComplete of the held Read
        int failures = 0;  // flat calls that answered other than expected
    };
    Seen seen() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }
    std::thread::id servingThread() const { return m_thread.get_id(); }

private:
    static unsigned int queue(Kind kind, void* transaction) {
        FlatApplication* self = instance();
        if (self == nullptr) return OpcUa_BadInternalError;
        QxBAddRef(transaction);
        {
            std::lock_guard<std::mutex> guard(self->m_mutex);
            self->m_queue.push_back({kind, transaction});
            self->m_seen.slotThreads.push_back(std::this_thread::get_id());
        }
        self->m_wake.notify_all();
        return OpcUa_Good;
    }
    void run() {
        for (;;) {
            std::pair<Kind, void*> next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                next = m_queue.front();
                m_queue.pop_front();
                m_seen.servingThreads.push_back(std::this_thread::get_id());
            }
            serve(next.first, next.second);
            QxBRelease(next.second);
        }
    }
    void check(bool good) {
        if (good) return;
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_seen.failures;
    }
    static std::string idOf(const NodeIdStruct& node) {
        return node.m_identifierType == NodeIdStruct::IdentifierString && node.m_identifier.string != nullptr
                   ? node.m_identifier.string
                   : "";
    }
    void serve(Kind kind, void* transaction) {
        typedef unsigned int (*GetRequests)(void*, unsigned int*, void***);
        const GetRequests get = kind == Read    ? QxSReadTransactionGetRequests
                                : kind == Write ? QxSWriteTransactionGetRequests
                                                : QxSMethodCallTransactionGetRequests;
        unsigned int count = 0;
        void** requests = nullptr;
        check(get(transaction, &count, &requests) == OpcUa_Good && count > 0);
        bool slow = false;
        bool held = false;
        for (unsigned int i = 0; i < count; ++i) {
            void* request = requests[i];
            if (kind == Read && idOf(QxSReadRequestGetValueIdHandle(request)->m_nodeId) == cHeld && !held) {
                held = true;
                holdForThreeSessionTimeouts();
            }
            if (kind == Read) slow = readOne(transaction, request) || slow;
            if (kind == Write) writeOne(request);
            if (kind == Call) callOne(request);
            unsigned int status = 0;
            if (!slow) check(QxSDataRequestComplete(request, &status) == 0 && status == OpcUa_Good);
            if (held) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_seen.heldCompletion.push_back(status);
            }
        }
        if (slow) completeLate(transaction);
        for (unsigned int i = 0; i < count; ++i) QxBRelease(requests[i]);
        QxFreeMemory(requests);
    }
    // Fills the request from the values; true for the slow node, which is not completed here.
    bool readOne(void* transaction, void* request) {
        const ReadValueIdStruct* item = QxSReadRequestGetValueIdHandle(request);
        const std::string id = idOf(item->m_nodeId);
        DataValueStruct value;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            const auto found = m_values.find(id);
            if (found == m_values.end()) value.m_statusCode = QxStatus(OpcUa_BadNodeIdUnknown);
            else value = found->second;
        }
        unsigned int status = 0;
        check(QxSReadTransactionUpdateTimeStamps(transaction, &value, item->m_attributeId, &status) == 0 &&
              status == OpcUa_Good);
        check(QxSReadRequestSetDataValue(request, &value) == OpcUa_Good);
        return id == cSlow;
    }
    /* Waits until the call's timeout hint has run out, then completes the
     * whole transaction: nothing may be sent any more. */
    void completeLate(void* transaction) {
        unsigned char cancelled = 0;
        for (int i = 0; i < 1000 && !cancelled; ++i) {
            check(QxSDataTransactionIsCancelled(transaction, &cancelled) == OpcUa_Good);
            if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        unsigned int result = 0;
        check(QxSDataTransactionComplete(transaction, OpcUa_Good, &result) == 0);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.slowSawCancel = cancelled != 0;
        m_seen.lateCompletion.push_back(result);
    }
    /* A long application handler: the client's session has no other request
     * meanwhile, so its timeout runs out three times while this one is served. */
    void holdForThreeSessionTimeouts() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(3 * cSessionTimeoutMs), [this] { return m_stop; });
    }
    void writeOne(void* request) {
        const WriteValueStruct* item = QxSWriteRequestGetWriteValueHandle(request);
        const std::string id = idOf(item->m_nodeId);
        unsigned int arrived = 0;
        check(QxSWriteRequestGetStatusCode(request, &arrived) == OpcUa_Good);
        std::lock_guard<std::mutex> guard(m_mutex);
        if (id == "Demo.Double") m_seen.readOnlyWriteStatus.push_back(arrived);
        // What the server's checks refused keeps its status.
        if ((arrived & 0x80000000u) != 0) return;
        m_values[id].m_value = item->m_value.m_value;
    }
    void callOne(void* request) {
        ValueStruct** inputs = QxSMethodCallRequestGetInputArgumentsHandle(request);
        double sum = 0;
        unsigned int results[2] = {OpcUa_BadArgumentsMissing, OpcUa_BadArgumentsMissing};
        for (int i = 0; inputs != nullptr && i < 2 && inputs[i] != nullptr; ++i) {
            sum += inputs[i]->getDouble();
            results[i] = OpcUa_Good;
        }
        ValueStruct output;
        output.setDouble(sum);
        const ValueStruct* outputs[] = {&output};
        check(QxSMethodCallRequestSetOutputArguments(request, 1, outputs) == OpcUa_Good);
        check(QxSMethodCallRequestSetInputReturns(request, 2, results) == OpcUa_Good);
        check(QxSMethodCallRequestSetStatusCode(request, OpcUa_Good) == OpcUa_Good);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Kind, void*>> m_queue;
    std::map<std::string, DataValueStruct> m_values;
    Seen m_seen;
    bool m_stop = false;
    std::thread m_thread;
};

NodeIdStruct Standard(unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(0, id);
    return node;
}

// A node named id in namespace ns, entered below parent by the reference type given.
template <class Node>
tagEnumStatusCode AddNode(const KwCmnPointer<Node>& node, unsigned short ns, const std::string& id,
                          const std::string& browseName, QxServerBaseNode* parent, unsigned int reference) {
    tagEnumStatusCode status = node->m_nodeId.setString_API(ns, id.c_str());
    QualifiedNameStruct name(browseName.c_str(), ns);
    if (!QxStatusIsBad(status)) status = node->setBrowseName_API(&name);
    LocalizedTextStruct display(browseName, "en");
    if (!QxStatusIsBad(status)) status = node->setDisplayName_API(&display);
    if (!QxStatusIsBad(status)) status = node->init_API(nullptr);
    const NodeIdStruct referenceType = Standard(reference);
    if (!QxStatusIsBad(status)) status = parent->addReference(node.get(), &referenceType, false);
    return status;
}

TEST(FlatTransactionsInterop, AnApplicationServesReadWriteAndCallThroughTheFlatFunctionsOnItsOwnThread) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    std::string dir;
    FlatServerSetup::PrepareFolder("ostrik_flat_transactions_", &dir);
    if (HasFatalFailure()) return;
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);

    FlatServerSetup::Initialize(application, dir, "urn:ostrik:flat:transactions");
    if (HasFatalFailure()) return;
    unsigned int status = 0xFFFFFFFFu;

    // The test's nodes: Demo with Int32 (read and write), Double (read only), String, Slow and the method Add.
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_FALSE(root.isNull());
    unsigned short ns = 0;
    ASSERT_EQ(code(root->addNamespace("urn:ostrik:interop:flat-transactions", &ns)), OpcUa_Good);
    const NodeIdStruct objectsId = Standard(85);
    KwCmnPointer<QxServerBaseNode> objects = root->getNodeInternal(&objectsId);
    ASSERT_FALSE(objects.isNull());
    KwCmnPointer<QxServerObject> demo(new QxServerObject());
    ASSERT_EQ(code(AddNode(demo, ns, "Demo", "Demo", objects.get(), 35)), OpcUa_Good);
    FlatApplication app;
    struct Variable {
        const char* id;
        unsigned int dataType;
        unsigned char accessLevel;
    };
    for (const Variable& v : {Variable{"Demo.Int32", 6, 0x03}, Variable{"Demo.Double", 11, 0x01},
                              Variable{"Demo.String", 12, 0x03}, Variable{cSlow, 6, 0x01},
                              Variable{cHeld, 6, 0x01}}) {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        ASSERT_EQ(code(AddNode(variable, ns, v.id, std::string(v.id).substr(5), demo.get(), 47)), OpcUa_Good);
        const NodeIdStruct type = Standard(v.dataType);
        ASSERT_EQ(code(variable->setDataType_API(&type, false)), OpcUa_Good);
        ASSERT_EQ(code(variable->setAccessLevel_API(v.accessLevel)), OpcUa_Good);
        DataValueStruct value;
        if (v.dataType == 6) value.m_value.setInt32(v.id == std::string(cSlow) ? 9 : 17);
        if (v.dataType == 11) value.m_value.setDouble(2.75);
        if (v.dataType == 12) {
            ASSERT_EQ(code(value.m_value.setString("made by the test")), OpcUa_Good);
        }
        value.m_sourceTimestamp = DateTimeStruct::utcNow();
        app.setValue(v.id, value);
    }
    KwCmnPointer<QxServerMethod> add(new QxServerMethod());
    ASSERT_EQ(code(AddNode(add, ns, "Demo.Add", "Add", demo.get(), 47)), OpcUa_Good);
    ASSERT_EQ(code(add->setExecutable_API(true)), OpcUa_Good);

    // The session slots of the test application, then the application's own three.
    TestSessionApplication::install();
    FoundationStack::setServerResponseSink(nullptr);
    FlatApplication::installSlots();

    ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
    ASSERT_EQ(status, 0u);
    void* endpoint = nullptr;
    std::string url;
    FlatServerSetup::OpenNoneEndpoint(application, &endpoint, &url);
    if (HasFatalFailure()) return;

    const std::vector<std::string> lines = NodePeer::RunScripts(
        {{"flat_transactions_peer.js", url + " " + StackServer::Quoted(dir + "/client") + " " + std::to_string(ns) +
                                              " " + std::to_string(cSessionTimeoutMs),
          ""}})
                                               .front();
    const std::string all = Joined(lines);
    EXPECT_TRUE(Has(all, "\"session\":\"created\"")) << all;
    EXPECT_TRUE(Has(all, "\"read\":[\"0x00000000\",\"0x00000000\",\"0x00000000\"],"
                         "\"values\":[17,2.75,\"made by the test\"],\"types\":[\"Int32\",\"Double\",\"String\"]"))
        << all;
    EXPECT_TRUE(Has(all, "\"sourceStamped\":[true,true,true]")) << all;
    EXPECT_TRUE(Has(all, "\"write\":\"0x00000000\",\"readBack\":4242")) << all;
    EXPECT_TRUE(Has(all, "\"readOnlyWrite\":\"0x803b0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"call\":\"0x00000000\",\"outputs\":[6.5],\"inputResults\":[\"0x00000000\",\"0x00000000\"]"))
        << all;
    // The slow Read got no result: the client saw its call time out.
    EXPECT_TRUE(Has(all, "\"slow\":{\"answered\":false")) << all;
    EXPECT_TRUE(Has(all, "\"after\":\"0x00000000\",\"afterValue\":4242")) << all;
    /* A request served for three session timeouts keeps its session: the
     * answer comes Good and the session still serves the next Read. */
    EXPECT_TRUE(Has(all, "\"sessionTimeout\":" + std::to_string(cSessionTimeoutMs))) << all;
    EXPECT_TRUE(Has(all, "\"held\":\"0x00000000\",\"heldValue\":17,\"afterHeld\":\"0x00000000\"")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;

    ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    const FlatApplication::Seen seen = app.seen();
    EXPECT_EQ(seen.failures, 0);
    EXPECT_TRUE(seen.slowSawCancel);
    EXPECT_EQ(seen.heldCompletion, std::vector<unsigned int>{OpcUa_Good});
    ASSERT_EQ(seen.lateCompletion.size(), 1u);
    EXPECT_NE(seen.lateCompletion[0], 0u) << "a completion after the hint sends no response";
    ASSERT_EQ(seen.readOnlyWriteStatus.size(), 1u);
    EXPECT_EQ(seen.readOnlyWriteStatus[0], static_cast<unsigned int>(OpcUa_BadNotWritable));
    // Every call was taken on the stack's threads and served on the application's own.
    EXPECT_GE(seen.servingThreads.size(), 7u);
    for (const std::thread::id& id : seen.servingThreads) EXPECT_EQ(id, app.servingThread());
    for (const std::thread::id& id : seen.slotThreads) EXPECT_NE(id, app.servingThread());

    ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxBRelease(endpoint), 0u);
    TestSessionApplication::uninstall();
    add = nullptr;
    demo = nullptr;
    objects = nullptr;
    root = nullptr;
    QxBApplicationReleaseHandle(application);
    Statics::uninit();
    FlatServerSetup::RemoveFolder(dir);
}

}  // namespace

}  // namespace flat_transactions_interop_test
