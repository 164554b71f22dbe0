/*
 * Checks data-change monitored items from creation to removal: which requests are refused, how a
 * value passes the filter, the sampling grid and the queue, and what happens when rights, nodes or
 * settings change. The fixture builds an address space, an application, a session and a
 * subscription. Values come in through a variable's setter or directly through dataChanged; the
 * newest waits as the pending sample, older ones sit in the queue, and drain takes both out as a
 * publish would. Time is the number in g_tick, so intervals pass only when a test moves it. Some
 * tests run threads against one item to check its locking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "capi/QxCallbackTables.h"
#include "core/application/qxapplication.h"
#include "core/server/datavaluereport.h"
#include "core/server/qxnotificationbudget.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxserverview.h"
#include "core/stackadapter/sessionactivatedworkitem.h"
#include "core/types/filterstructs.h"
#include "core/types/numericrangestruct.h"
#include "core/types/rangestruct.h"
#include "core/types/servicestructs.h"
#include "opcua_encodeableobject.h"
#include "opcua_string.h"
#include "qx_memory.h"
#include "utils/log_capture.h"

namespace monitoreditem_test {

namespace {

// Raw numbers are cast without a check, so that the tables can also hold values the enums do not
// have, such as attribute 23 or mode 3.
constexpr tagEnumAttributeId Attr(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }
constexpr tagEnumMonitoringMode Mode(unsigned int mode) { return static_cast<tagEnumMonitoringMode>(mode); }
constexpr unsigned int Disabled = QxServerMonitoredItem::cModeDisabled;
constexpr unsigned int Sampling = QxServerMonitoredItem::cModeSampling;
constexpr unsigned int Reporting = QxServerMonitoredItem::cModeReporting;
const tagEnumTimestampsToReturn Both = static_cast<tagEnumTimestampsToReturn>(2);

// Atomic because one test moves the clock in its draining thread while writer threads hand values
// to the item, which reads it.
std::atomic<uint64_t> g_tick{1000};
uint64_t TestTick() { return g_tick.load(); }

// The application's answer for the first values: every item is sampled from its node.
unsigned int SampleEveryFirstValue(void*, unsigned int count, QxServerMonitoredItem**,
                                   tagEnumInitialValueProvider* providers) {
    // Answers for the whole batch at once; provider 0 leaves it to the item to read its own first
    // value from the node.
    for (unsigned int i = 0; i < count; ++i) providers[i] = static_cast<tagEnumInitialValueProvider>(0);
    return 0;
}

// What a client asks for in one create.
struct Request {
    // The defaults describe an ordinary item on Value, so a test sets only the fields it is about.
    unsigned int attribute = 13;
    const char* indexRange = nullptr;
    unsigned short encodingNs = 0;
    const char* encodingName = nullptr;
    unsigned int mode = Reporting;
    double sampling = 0;  // every value its own sample
    unsigned int queueSize = 5;
    bool discardOldest = true;
    unsigned int clientHandle = 1;
    // Goes only into the NodeId of the stack record. The node itself is passed to create as a
    // pointer, so an item can be made on another node, or on none, while this stays 500.
    unsigned int nodeNumber = 500;
};

// The stack records of a create, cleared when it goes.
struct CreateRecords {
    explicit CreateRecords(const Request& r) {
        // The records are initialised before the first field is set, so that the destructor can
        // clear the fields a request leaves alone.
        OpcUa_ReadValueId_Initialize(&itemToMonitor);
        OpcUa_MonitoringParameters_Initialize(&parameters);
        OpcUa_ExtensionObject_Initialize(&filterResult);
        Id(2, r.nodeNumber).get(itemToMonitor.NodeId);
        itemToMonitor.AttributeId = r.attribute;
        // A null range leaves the record without one, while an empty string is attached as a
        // string of length 0; the create table has a row for it. The text is attached, not copied,
        // so it must outlive the record, which string literals do.
        if (r.indexRange != nullptr) OpcUa_String_AttachReadOnly(&itemToMonitor.IndexRange, r.indexRange);
        itemToMonitor.DataEncoding.NamespaceIndex = r.encodingNs;
        if (r.encodingName != nullptr) OpcUa_String_AttachReadOnly(&itemToMonitor.DataEncoding.Name, r.encodingName);
        mode = static_cast<OpcUa_MonitoringMode>(r.mode);
        parameters.ClientHandle = r.clientHandle;
        parameters.SamplingInterval = r.sampling;
        parameters.QueueSize = r.queueSize;
        parameters.DiscardOldest = r.discardOldest ? OpcUa_True : OpcUa_False;
    }
    ~CreateRecords() {
        // What create needs from these records it must have taken by now: the item lives on after
        // they are cleared.
        OpcUa_ReadValueId_Clear(&itemToMonitor);
        OpcUa_MonitoringParameters_Clear(&parameters);
        OpcUa_ExtensionObject_Clear(&filterResult);
    }
    OpcUa_ReadValueId itemToMonitor;
    OpcUa_MonitoringMode mode;
    OpcUa_MonitoringParameters parameters;
    OpcUa_ExtensionObject filterResult;
};

/* A DataChangeFilter as a decoded body; the body lives in the caller, so
 * the filter is set back to no body before the record is cleared. */
void SetDataChangeFilter(OpcUa_ExtensionObject& filter, OpcUa_DataChangeFilter& body, unsigned int trigger,
                         unsigned int deadbandType, double deadband) {
    body.Trigger = static_cast<OpcUa_DataChangeTrigger>(trigger);
    body.DeadbandType = deadbandType;
    body.DeadbandValue = deadband;
    // Marks the body as already decoded. The item looks at the encoding and at the type pointer
    // before it uses the object, so the three fields have to agree.
    filter.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    filter.Body.EncodeableObject.Object = &body;
    filter.Body.EncodeableObject.Type = &OpcUa_DataChangeFilter_EncodeableType;
}

// Only the value is set; status and timestamps stay as constructed. Tests that depend on server
// time use Stamped instead.
DataValueStruct Int32Value(int value) {
    DataValueStruct v;
    v.m_value.setInt32(value);
    return v;
}

// The address of a temporary, valid for the full expression.
template <class T>
const T* Ptr(const T& value) {
    return &value;
}

// Fixture with one variable (2, 500) and one subscription with id 9 and a publishing interval of
// 500 ms. Items are made by create, which only creates them, or by added, which also puts them
// into the subscription.
class MonitoredItem : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        g_tick = 1000;
        // Replaces the item's clock, so that expiration ticks are exact numbers a test can
        // compare.
        QxServerDataChangeMonitoredItem::setTickSource(&TestTick);
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = &SampleEveryFirstValue;
        m_app = new QxApplication();
        QxApplication::m_instance = m_app;
        // These are the data types that the tests later give their variables through setDataType.
        // They are in the address space before the first variable is made.
        for (unsigned int number : {24u, 6u, 11u, 12u}) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
        m_var = variable(500);
        m_endpoint = new QxServerEndpoint();
        m_session = new QxServerSession();
        m_session->setEndpoint(m_endpoint.get());
        m_session->setSessionNumber(77);
        // The id 9 is what the diagnostics tests pass as a plain number when they open and read
        // the subscription's record.
        m_subscription = new QxServerSubscription(9);
        m_subscription->setSession(m_session.get());
        // This is the interval an item runs at when its sampling interval is -1, so results of 500
        // or 1500 in the tests come from here.
        m_subscription->setPublishingInterval(500);
    }
    // Whether the root holds the item among those waiting for a first value.
    bool waitsForFirstValue(QxServerDataChangeMonitoredItem* item) {
        // Asks by trying to remove the item: a bad status means it was not waiting. If it was, it
        // is added back, so the question does not change who is waiting.
        if (QxStatusIsBad(m_root->removeItemToAskForInitialValues(item))) return false;
        EXPECT_EQ(code(m_root->addItemToAskForInitialValue(item)), OpcUa_Good);
        return true;
    }
    void TearDown() override {
        // Callbacks, the application instance, the diagnostics and the tick source are static and
        // outlive a test, so each is put back here and the next test starts clean.
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues = nullptr;
        // The subscription is closed while session, endpoint and node still exist, and only then
        // are they let go.
        m_subscription->close(false);
        m_subscription = nullptr;
        m_session = nullptr;
        m_endpoint = nullptr;
        m_var = nullptr;
        AddressSpaceTest::TearDown();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        QxServerDataChangeMonitoredItem::setTickSource(nullptr);
    }

    KwCmnPointer<QxServerVariable> variable(unsigned int number) {
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        v->m_nodeId.setNumeric_API(2, number);
        EXPECT_EQ(code(v->setDataType(static_cast<tagEnumNumericNodeId>(6))), OpcUa_Good);  // Int32
        // Bit 0x01 allows reading and 0x02 writing. Tests later lower this to 0x02 to make the
        // variable unreadable for everybody.
        v->setAccessLevel_API(0x03);
        EXPECT_EQ(code(m_root->addNode(v.get())), OpcUa_Good);
        return v;
    }

    // Runs the item's create with stack records that live just for this call. Node and
    // subscription are passed as pointers and may be null, which lets a test look at the item's
    // own checks alone.
    tagEnumStatusCode create(QxServerDataChangeMonitoredItem* item, const Request& r, QxServerBaseNode* node,
                             QxServerSubscription* subscription) {
        CreateRecords records(r);
        return item->create(subscription, node, Both, records.itemToMonitor, records.mode, records.parameters,
                            records.filterResult);
    }

    // The variable's access group: user group 0 may read and write, group 1 only write.
    void groupOneMayNotRead() {
        // The field's bytes are indexed by the session's user group: index 0 gives 0x03, index 1
        // gives 0x02, which lacks the read bit. Setting the key on the variable is what makes it
        // use this group.
        AccessPatternStruct group;
        group.m_key = 5;
        const unsigned char bytes[] = {0x03, 0x02};
        group.setAccessField(2, bytes);
        ASSERT_EQ(code(m_app->setAccessGroup_API(&group)), OpcUa_Good);
        ASSERT_EQ(code(m_var->setAccessGroupKey_API(5)), OpcUa_Good);
    }

    // A created item taken into the subscription.
    KwCmnPointer<QxServerDataChangeMonitoredItem> added(const Request& r = Request(),
                                                       QxServerBaseNode* node = nullptr) {
        KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
        // Uses EXPECT because the function returns a value, which a fatal ASSERT does not allow.
        // Without a node the item goes on m_var.
        EXPECT_EQ(code(create(item.get(), r, node != nullptr ? node : m_var.get(), m_subscription.get())),
                  OpcUa_Good);
        // From here the subscription holds the item too, so a caller may drop the returned pointer
        // and the item stays.
        EXPECT_EQ(code(m_subscription->addMonitoredItem(item.get())), OpcUa_Good);
        return item;
    }

    /* Takes the values out as the subscription does when it publishes: a
     * due sample first enters the queue, then every queued value leaves it
     * with the item's TimestampsToReturn applied. */
    static std::vector<DataValueStruct> drain(QxServerDataChangeMonitoredItem* item) {
        // Lets a sample whose interval has ended at the current test tick move into the queue. A
        // sample that is not due stays pending and is not returned.
        item->preparePublishing(QxServerDataChangeMonitoredItem::currentTick());
        std::vector<DataValueStruct> out;
        DataValueStruct value;
        // The queue signals that it is empty by a status other than Good, which ends the loop.
        while (item->dequeueDataModification(value) == OpcUa_Good) {
            // 0 keeps the source time, 1 the server time and 2 both; for other values both times
            // are cleared. The picoseconds go with their timestamp.
            switch (static_cast<unsigned int>(item->getTimestampsToReturn_API())) {
            case 0: value.m_serverTimestamp.clear(); value.m_serverPicoseconds = 0; break;
            case 1: value.m_sourceTimestamp.clear(); value.m_sourcePicoseconds = 0; break;
            case 2: break;
            default:
                value.m_serverTimestamp.clear();
                value.m_serverPicoseconds = 0;
                value.m_sourceTimestamp.clear();
                value.m_sourcePicoseconds = 0;
            }
            out.push_back(value);
        }
        return out;
    }
    // Values waiting for publishing: queued, and the pending sample.
    static unsigned long long held(const QxServerDataChangeMonitoredItem* item) {
        // The newest value waits outside the queue, so after two writes at sampling interval 0 one
        // is queued and one pending, which makes two.
        return item->getQueuedCount() + (item->getPendingSample() != nullptr ? 1 : 0);
    }

    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerVariable> m_var;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
};

// Each row makes one request wrong and names the status expected. A second table then checks how
// queue size and sampling interval are limited.
TEST_F(MonitoredItem, CreateChecksInOrderAndRevisesParameters) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Without a subscription only the checks that come before it can answer, which shows their
    // order.
    struct Row {
        const char* what;
        bool withSubscription;
        Request request;
        unsigned int status;
    };
    auto req = [](unsigned int attribute) {
        Request r;
        r.attribute = attribute;
        return r;
    };
    auto encoded = [](unsigned int attribute, unsigned short ns, const char* name) {
        Request r;
        r.attribute = attribute;
        r.encodingNs = ns;
        r.encodingName = name;
        return r;
    };
    auto ranged = [](unsigned int attribute, const char* range) {
        Request r;
        r.attribute = attribute;
        r.indexRange = range;
        return r;
    };
    Request mode3;
    mode3.mode = 3;
    // The first two rows fix the order: attribute 0 is refused as a bad attribute even without a
    // subscription, and only a valid attribute gets as far as the missing subscription. Encoding
    // and index range are accepted on Value (13) but not on DisplayName (4). The list of 40
    // indices is well formed and is refused for its length.
    const Row rows[] = {
        {"no subscription, attribute 0", false, req(0), OpcUa_BadAttributeIdInvalid},
        {"no subscription", false, req(13), OpcUa_BadInvalidArgument},
        {"attribute 23", true, req(23), OpcUa_BadAttributeIdInvalid},
        {"attribute 22", true, req(22), OpcUa_Good},
        {"EventNotifier", true, req(12), OpcUa_BadAttributeIdInvalid},
        {"Default Binary on Value", true, encoded(13, 0, "Default Binary"), OpcUa_Good},
        {"Default Binary on DisplayName", true, encoded(4, 0, "Default Binary"), OpcUa_BadDataEncodingInvalid},
        {"another name", true, encoded(13, 0, "Default XML"), OpcUa_BadDataEncodingUnsupported},
        {"namespace 1", true, encoded(13, 1, "Default Binary"), OpcUa_BadDataEncodingUnsupported},
        {"namespace 1 without name", true, encoded(13, 1, nullptr), OpcUa_BadDataEncodingUnsupported},
        {"mode 3", true, mode3, OpcUa_BadMonitoringModeInvalid},
        {"range on Value", true, ranged(13, "2"), OpcUa_Good},
        {"range on DisplayName", true, ranged(4, "2"), OpcUa_BadIndexRangeNoData},
        {"empty range", true, ranged(4, ""), OpcUa_Good},
        {"malformed range", true, ranged(13, "1:x"), OpcUa_BadIndexRangeInvalid},
        {"reversed range", true, ranged(13, "5:3"), OpcUa_BadIndexRangeInvalid},
        {"range beyond 32 bits", true, ranged(13, "99999999999"), OpcUa_BadIndexRangeInvalid},
        {"40 dimensions", true,
         ranged(13, "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"),
         OpcUa_BadIndexRangeInvalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
        // On a node that has gone: only the item's own checks decide.
        EXPECT_EQ(code(create(item.get(), row.request, nullptr, row.withSubscription ? m_subscription.get() : nullptr)),
                  row.status);
        if (row.status == OpcUa_Good) {
            // An empty range counts as none: the create succeeds and no range handle is made.
            EXPECT_EQ(item->getIndexRangeHandle_API() != nullptr, row.request.indexRange != nullptr &&
                                                                      row.request.indexRange[0] != '\0');
            // An id is given even though no node was passed, because the item's own checks all
            // passed.
            EXPECT_NE(item->getMonitoredItemId(), 0u);
            EXPECT_EQ(item->getTimestampsToReturn_API(), Both);
        } else {
            // Cleared: Disabled, no subscription, no node, no range.
            EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringMode_API()), Disabled);
            EXPECT_EQ(item->getSubscription(), nullptr);
            EXPECT_EQ(item->getNode(), nullptr);
            EXPECT_EQ(item->getIndexRangeHandle_API(), nullptr);
        }
    }

    // revisedSampling is the interval reported back, effective the one the item runs at. They
    // differ when the reported one is negative: -1 stays -1 but runs at the publishing interval of
    // 500. Queue size 0 becomes 1 and anything above 1000 becomes 1000; intervals above 10000
    // become 10000, infinity included. NaN is turned into -1, so no later calculation sees it.
    struct Revision {
        unsigned int queueSize;
        double sampling;
        unsigned int revisedQueue;
        double revisedSampling;
        double effective;
    } revisions[] = {
        {0, 20000, 1, 10000, 10000},  // defaults and maxima of the application
        {5000, -1, 1000, -1, 500},    // -1 stays: the publishing interval
        {0xFFFFFFFF, nan, 1000, -1, 500},
        {3, inf, 3, 10000, 10000},
        {3, -inf, 3, -inf, 500},
        {3, -0.0, 3, 0, 0},
        {3, 250.5, 3, 250.5, 250.5},
    };
    for (const Revision& r : revisions) {
        SCOPED_TRACE(testing::Message() << r.queueSize << " / " << r.sampling);
        Request request;
        request.queueSize = r.queueSize;
        request.sampling = r.sampling;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
        ASSERT_EQ(code(create(item.get(), request, m_var.get(), m_subscription.get())), OpcUa_Good);
        EXPECT_EQ(item->getQueueSize_API(), r.revisedQueue);
        EXPECT_EQ(item->getQueueCapacity(), r.revisedQueue);
        EXPECT_EQ(item->getSamplingInterval_API(), r.revisedSampling);
        // This is the interval in use, with a negative setting already replaced by the publishing
        // interval.
        EXPECT_EQ(item->getSamplingInterval(), r.effective);
        item->clear();
    }
}

// Failures at different depths of create must undo exactly what was done before them. The id, the
// node's item count, the list of waiting items and the reference count show what is left.
TEST_F(MonitoredItem, AFailedCreateLeavesNoNodeAndNoIdWhenItFailedEarly) {
    // The common checks fail before anything is taken.
    KwCmnPointer<QxServerDataChangeMonitoredItem> early(new QxServerDataChangeMonitoredItem());
    Request bad;
    bad.attribute = 23;
    EXPECT_EQ(code(create(early.get(), bad, m_var.get(), m_subscription.get())), OpcUa_BadAttributeIdInvalid);
    EXPECT_EQ(early->getMonitoredItemId(), 0u);
    EXPECT_EQ(m_var->getDataChangeMonitoredItemCount(), 0u);
    // The test's own pointer is the single reference: neither the node nor the address space root
    // kept one.
    EXPECT_EQ(early->getRefCount(), 1);

    // A node without the attribute refuses the item: no id either.
    KwCmnPointer<QxServerDataChangeMonitoredItem> noAttribute(new QxServerDataChangeMonitoredItem());
    Request executable;
    // Executable exists on methods, not on a variable, so here the node refuses the item and not
    // the item's number check.
    executable.attribute = 21;
    EXPECT_EQ(code(create(noAttribute.get(), executable, m_var.get(), m_subscription.get())),
              OpcUa_BadAttributeIdInvalid);
    EXPECT_EQ(noAttribute->getMonitoredItemId(), 0u);

    // The data-change item's own checks come later: it leaves the node again.
    KwCmnPointer<QxServerDataChangeMonitoredItem> late(new QxServerDataChangeMonitoredItem());
    Request ranged;
    ranged.attribute = 4;
    ranged.indexRange = "1";
    // DisplayName is a valid attribute of the node, so the item gets past the common checks and
    // fails only at the range. By then it must be taken off the node and must not wait for a first
    // value.
    EXPECT_EQ(code(create(late.get(), ranged, m_var.get(), m_subscription.get())), OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(m_var->getDataChangeMonitoredItemCount(), 0u);
    EXPECT_FALSE(waitsForFirstValue(late.get()));
    EXPECT_EQ(late->getRefCount(), 1);

    // Without an endpoint behind the session.
    KwCmnPointer<QxServerSession> lonely(new QxServerSession());
    KwCmnPointer<QxServerSubscription> subscription(new QxServerSubscription(3));
    subscription->setSession(lonely.get());
    KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
    LogCapture log;
    EXPECT_EQ(code(create(item.get(), Request(), m_var.get(), subscription.get())), OpcUa_BadInvalidArgument);
    bool logged = false;
    // Other records may be logged as well, so the message is searched for in all of them.
    for (const CapturedRecord& record : log.records()) logged |= record.message == "NULL endpoint received";
    EXPECT_TRUE(logged);
    // The same check by a caller that holds the session lock, as a create call's begin does.
    {
        // Create must work on a thread that already holds this lock. A version that waited for it
        // without allowing re-entry would hang here.
        NaltoUtil::SyncLock sessionGuard(lonely->getLock());
        KwCmnPointer<QxServerDataChangeMonitoredItem> locked(new QxServerDataChangeMonitoredItem());
        EXPECT_EQ(code(create(locked.get(), Request(), m_var.get(), subscription.get())), OpcUa_BadInvalidArgument);
        // The endpoint is looked up at each create: the same subscription that was refused a
        // moment ago now takes an item.
        lonely->setEndpoint(m_endpoint.get());
        Request attached;
        attached.clientHandle = 41;
        KwCmnPointer<QxServerDataChangeMonitoredItem> good(new QxServerDataChangeMonitoredItem());
        EXPECT_EQ(code(create(good.get(), attached, m_var.get(), subscription.get())), OpcUa_Good);
        // This item was never added to the subscription, so the test itself takes it off the node
        // before the pointer goes.
        good->disconnectFromNode();
        lonely->setEndpoint(nullptr);
    }
    EXPECT_FALSE(subscription->hasEndpoint());
}

// The two setters for the application are refused until revision is enabled, and a refused call
// changes nothing.
TEST_F(MonitoredItem, TheApplicationRevisesOnlyWhileItHandlesACreateOrModify) {
    Request request;
    request.sampling = 100;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    EXPECT_EQ(code(item->setQueueSize_API(7)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(item->setSamplingInterval_API(300)), OpcUa_BadInvalidState);
    EXPECT_EQ(item->getQueueSize_API(), 5u);
    EXPECT_EQ(item->getSamplingInterval_API(), 100);
    item->enableRevisionOfParameters(true);
    EXPECT_EQ(code(item->setQueueSize_API(7)), OpcUa_Good);
    // The application's figure passes the same limit as a client's: 30000 is stored as 10000.
    EXPECT_EQ(code(item->setSamplingInterval_API(30000)), OpcUa_Good);
    EXPECT_EQ(item->getQueueSize_API(), 7u);
    EXPECT_EQ(item->getSamplingInterval_API(), 10000);
}

// A new interval is counted from the start of the running one, not from the moment of the change.
// The value came at tick 1000, so the end moves to 1000 plus the new interval each time.
TEST_F(MonitoredItem, ASamplingIntervalChangeMovesTheExpiration) {
    Request request;
    request.sampling = 100;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(1)))), OpcUa_Good);
    // The first value starts the interval: 1000 + 100 = 1100.
    ASSERT_EQ(item->getSamplingTimerExpirationTick(), 1100u);
    ASSERT_EQ(code(item->setSamplingInterval(250)), OpcUa_Good);
    EXPECT_EQ(item->getSamplingTimerExpirationTick(), 1250u);
    ASSERT_EQ(code(item->setSamplingInterval(100)), OpcUa_Good);
    EXPECT_EQ(item->getSamplingTimerExpirationTick(), 1100u);
    // -1: the publishing interval (500 ms) is the new step.
    ASSERT_EQ(code(item->setSamplingInterval(-1)), OpcUa_Good);
    EXPECT_EQ(item->getSamplingTimerExpirationTick(), 1500u);
}

// Walks one item through the three modes and watches its queue, its need for attention and the
// count of disabled items in the diagnostics.
TEST_F(MonitoredItem, MonitoringModesEmptyTheQueueAndReachTheDiagnostics) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added();
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    // The subscription's record, which counts its disabled items.
    diagnostics->onSubscriptionCreated(m_session->getSessionId(), 9, 0, 100, 3, 9, 0, true);
    // Sampling interval 0 makes each value a sample of its own: the 1 is queued when the 2
    // arrives, and the 2 is pending.
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(1)))), OpcUa_Good);
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(2)))), OpcUa_Good);
    EXPECT_EQ(held(item.get()), 2u);
    EXPECT_TRUE(item->needsAttention());

    // An unknown mode is refused before anything changes, so mode and queued values stay.
    EXPECT_EQ(code(item->setMonitoringMode(Mode(3))), OpcUa_BadMonitoringModeInvalid);
    EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringMode_API()), Reporting);
    EXPECT_EQ(held(item.get()), 2u);

    // Unchecked rights alone make an item need attention. They are checked here so that the later
    // results depend on values and mode only.
    item->checkUserPermission(m_session.get());
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    EXPECT_EQ(item->getQueuedCount(), 0u);
    // A disabled item forgets that it had a first value, so it can get a new one when it is
    // enabled again.
    EXPECT_FALSE(item->hasInitialValueSampled());
    EXPECT_FALSE(item->needsAttention());
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 1u);
    // Writing to the node still succeeds; it is the item that takes nothing.
    EXPECT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(3)))), OpcUa_Good);
    EXPECT_EQ(held(item.get()), 0u);  // a Disabled item takes nothing

    // Setting the same mode again must not count the item twice.
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 1u);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Sampling))), OpcUa_Good);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 0u);
    // Sampling: values are taken but need no attention.
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(4)))), OpcUa_Good);
    EXPECT_EQ(held(item.get()), 1u);
    EXPECT_FALSE(item->needsAttention());
    // The value taken while sampling was kept, so the switch to Reporting alone makes the item
    // need attention and puts it first in the subscription's list.
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Reporting))), OpcUa_Good);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 0u);
    EXPECT_TRUE(item->needsAttention());
    EXPECT_EQ(m_subscription->getFirstItem(), item.get());

    // The subscription's counters go with the subscription.
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 1u);
    // Once the record is gone the count reads 0, even though the item is still disabled.
    diagnostics->onSubscriptionRemoved(m_session->getSessionId(), 9);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 0u);
}

// Each row asks to change handle, queue, interval, discard rule and filter together. If one of
// them is refused, none may have changed.
TEST_F(MonitoredItem, ModifyChangesAllOrNothing) {
    Request first;
    first.sampling = 100;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(first);
    // The neighbour occupies client handle 2, which the first row then asks for.
    Request other;
    other.clientHandle = 2;
    KwCmnPointer<QxServerDataChangeMonitoredItem> neighbour = added(other);
    // With this on, the subscription refuses a client handle that another of its items already
    // has.
    m_subscription->setClientHandleValidation(true);

    struct Row {
        const char* what;
        unsigned int clientHandle;
        int filter;  // -1 none, 0 a body still encoded, 1 a valid DataChangeFilter, 2 trigger 3
        unsigned int status;
    } rows[] = {
        {"handle in use", 2, 1, OpcUa_BadInvalidArgument},
        {"encoded filter", 3, 0, OpcUa_BadEncodingError},
        {"unknown trigger", 3, 2, OpcUa_BadMonitoredItemFilterInvalid},
        {"good", 4, 1, OpcUa_Good},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken before each modify, so that the refused rows can be compared with the state they
        // found.
        const unsigned int handleBefore = item->getClientHandle();
        const int triggerBefore = item->getDataChangeFilter()->m_trigger;
        OpcUa_MonitoredItemModifyRequest request;
        OpcUa_MonitoredItemModifyRequest_Initialize(&request);
        OpcUa_MonitoredItemModifyResult result;
        OpcUa_MonitoredItemModifyResult_Initialize(&result);
        request.RequestedParameters.ClientHandle = row.clientHandle;
        request.RequestedParameters.QueueSize = 9;
        request.RequestedParameters.SamplingInterval = 700;
        request.RequestedParameters.DiscardOldest = OpcUa_False;
        OpcUa_DataChangeFilter body;
        if (row.filter == 0) {
            // Declares a body that was not decoded. The item cannot read such a filter and must
            // refuse the whole modify.
            request.RequestedParameters.Filter.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
        } else if (row.filter > 0) {
            // Filter kind 2 asks for trigger 3, which does not exist; kind 1 asks for the valid
            // trigger 2.
            SetDataChangeFilter(request.RequestedParameters.Filter, body, row.filter == 2 ? 3 : 2, 0, 0);
        }
        item->modify(OpcUa_TimestampsToReturn_Source, &request, &result);
        EXPECT_EQ(static_cast<unsigned int>(result.StatusCode), row.status);
        if (row.status == OpcUa_Good) {
            EXPECT_EQ(item->getClientHandle(), 4u);
            EXPECT_TRUE(m_subscription->hasClientSideId(4));
            // The old handle is given up together with the change, so that another item could take
            // it.
            EXPECT_FALSE(m_subscription->hasClientSideId(handleBefore));
            EXPECT_EQ(item->getQueueSize_API(), 9u);
            EXPECT_EQ(item->getSamplingInterval_API(), 700);
            EXPECT_FALSE(item->getDiscardOldest());
            EXPECT_EQ(item->getDataChangeFilter()->m_trigger, 2);
            EXPECT_EQ(static_cast<unsigned int>(item->getTimestampsToReturn_API()), 0u);
        } else {
            EXPECT_EQ(item->getClientHandle(), handleBefore);
            EXPECT_TRUE(m_subscription->hasClientSideId(handleBefore));
            // The refused rows ask for handle 3 and must not leave it reserved.
            EXPECT_FALSE(m_subscription->hasClientSideId(3));
            EXPECT_EQ(item->getDataChangeFilter()->m_trigger, triggerBefore);
            EXPECT_EQ(item->getQueueSize_API(), 5u);
            EXPECT_EQ(item->getSamplingInterval_API(), 100);
            EXPECT_TRUE(item->getDiscardOldest());
            EXPECT_EQ(item->getTimestampsToReturn_API(), Both);
        }
        OpcUa_ExtensionObject_Initialize(&request.RequestedParameters.Filter);
        OpcUa_MonitoredItemModifyRequest_Clear(&request);
        OpcUa_MonitoredItemModifyResult_Clear(&result);
    }
    EXPECT_TRUE(m_subscription->hasClientSideId(2));
}

namespace {
// The callback gets no pointer to user data, so it leaves what it was told in a global record for
// the test to read.
struct TriggeringCall {
    void* item = nullptr;
    unsigned int added = 0;
    unsigned int removed = 0;
    int calls = 0;
};
TriggeringCall g_triggering;
void OnSetTriggering(void* item, unsigned int addedCount, void**, unsigned int removedCount, void**) {
    g_triggering.item = item;
    g_triggering.added = addedCount;
    g_triggering.removed = removedCount;
    ++g_triggering.calls;
}
}  // namespace

// Links one item to others and checks the list, the trigger a value sends, the callback for the
// application, and that links go when either the item or its node connection goes.
TEST_F(MonitoredItem, TriggeringLinksAreKeptUntilTheItemLeavesItsNode) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> trigger = added();
    Request second;
    second.clientHandle = 2;
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = added(second);
    second.clientHandle = 3;
    KwCmnPointer<QxServerDataChangeMonitoredItem> b = added(second);
    // Serves the first values now, so that none of the three items still waits for one when
    // references are counted further down.
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);

    // Both outputs start with wrong contents, so the test sees that a call without links really
    // writes 0 and null. The made-up pointer is never followed.
    unsigned int count = 7;
    void** items = reinterpret_cast<void**>(&count);
    EXPECT_EQ(code(trigger->getTriggeredMonitoredItems_API(&count, &items)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(items, nullptr);
    // Removing a link that does not exist is an error, while adding one twice, further down, is
    // not.
    EXPECT_EQ(code(trigger->removeReportedItem(a.get())), OpcUa_BadMonitoredItemIdInvalid);

    // The item created later is linked first, so the ascending order seen below cannot come from
    // the order of the calls.
    EXPECT_EQ(code(trigger->addReportedItem(b.get())), OpcUa_Good);
    EXPECT_EQ(code(trigger->addReportedItem(a.get())), OpcUa_Good);
    EXPECT_EQ(code(trigger->addReportedItem(a.get())), OpcUa_Good);
    ASSERT_NE(trigger->getReportedItems(), nullptr);
    // The second call for the same item was accepted but added nothing: three calls, two links.
    EXPECT_EQ(trigger->getReportedItems()->size(), 2u);
    ASSERT_EQ(code(trigger->getTriggeredMonitoredItems_API(&count, &items)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(items[0], a.get());  // ascending ids
    EXPECT_EQ(items[1], b.get());
    // The call returns each item with a reference for the caller and an array the caller owns. The
    // references are released first, then the array is freed.
    for (unsigned int i = 0; i < count; ++i) static_cast<QxServerMonitoredItem*>(items[i])->release();
    QxFreeMemory(items);

    // A value on the triggering item triggers its linked items.
    ASSERT_EQ(code(a->setMonitoringMode(Mode(Sampling))), OpcUa_Good);
    ASSERT_EQ(code(trigger->dataChanged(Attr(13), Int32Value(5), true)), OpcUa_Good);
    EXPECT_TRUE(a->isTriggered());
    EXPECT_TRUE(a->needsAttention());

    // The base item (as the event item) links as well, and lists its links.
    KwCmnPointer<QxServerMonitoredItem> base(new QxServerMonitoredItem());
    EXPECT_EQ(code(base->getTriggeredMonitoredItems_API(&count, &items)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(code(base->addReportedItem(a.get())), OpcUa_Good);
    EXPECT_EQ(code(base->getTriggeredMonitoredItems_API(&count, &items)), OpcUa_Good);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(items[0], static_cast<void*>(a.get()));
    static_cast<QxServerMonitoredItem*>(items[0])->release();
    QxFreeMemory(items);
    // Two items now link to it, the trigger and the base item, and the count follows both.
    EXPECT_EQ(a->getTriggerCount(), 2u);
    base = nullptr;
    EXPECT_EQ(a->getTriggerCount(), 1u) << "an item that went leaves no link in the item it linked";

    // The application hears of a SetTriggering through slot 20; an empty slot is logged.
    QxServerMonitoredItem* list[] = {a.get()};
    {
        LogCapture log;
        trigger->onSetTriggering_Callback(1, list, 0, nullptr);
        ASSERT_FALSE(log.records().empty());
        EXPECT_EQ(log.records().back().message, "Invalid callback handle for m_QxSMonitoredItemOnSetTriggering!");
    }
    // The slot is filled for this one call and emptied at once, so that no other test reports into
    // the record.
    s_QxServerCallbacks.m_QxSMonitoredItemOnSetTriggering = &OnSetTriggering;
    trigger->onSetTriggering_Callback(1, list, 0, nullptr);
    s_QxServerCallbacks.m_QxSMonitoredItemOnSetTriggering = nullptr;
    EXPECT_EQ(g_triggering.calls, 1);
    EXPECT_EQ(g_triggering.item, static_cast<void*>(trigger.get()));
    EXPECT_EQ(g_triggering.added, 1u);

    EXPECT_EQ(code(trigger->removeReportedItem(b.get())), OpcUa_Good);
    EXPECT_EQ(b->getRefCount(), 3);  // test, subscription table, node (no link any more)
    // Leaving the node drops the remaining link and the list with it, so the getter returns null
    // and not an empty list.
    ASSERT_EQ(code(trigger->disconnectFromNode()), OpcUa_Good);
    EXPECT_EQ(trigger->getReportedItems(), nullptr);
}

// Only the first item on an attribute of a node asks the application for a first value. Later ones
// on the same attribute read the value the node already has.
TEST_F(MonitoredItem, ASecondItemOnTheSameAttributeIsSampledNotAskedFor) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> first = added();
    EXPECT_TRUE(waitsForFirstValue(first.get()));
    EXPECT_TRUE(first->requiresToAskForInitialValue());
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(41)))), OpcUa_Good);
    // Takes the 41 out of the first item, so that the last line can tell whether the second item's
    // first value also went to it.
    drain(first.get());
    EXPECT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    // Being served takes the item off the waiting list.
    EXPECT_FALSE(waitsForFirstValue(first.get()));

    Request second;
    second.clientHandle = 2;
    KwCmnPointer<QxServerDataChangeMonitoredItem> other = added(second);
    EXPECT_FALSE(other->requiresToAskForInitialValue());
    Request displayName = second;
    displayName.attribute = 4;
    displayName.clientHandle = 3;
    KwCmnPointer<QxServerDataChangeMonitoredItem> another = added(displayName);
    // The rule holds for each attribute on its own: the node has been asked about Value, but
    // DisplayName is new.
    EXPECT_TRUE(another->requiresToAskForInitialValue());
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    const std::vector<DataValueStruct> values = drain(other.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].m_value.getInt32(), 41);
    // The first item got nothing new.
    EXPECT_TRUE(drain(first.get()).empty());
}

/* A first value is taken over from the read copy of the node's value, not
 * copied again: the items still get the whole value (or their index range's
 * part of it), and the node keeps its own, again and again. */
TEST_F(MonitoredItem, FirstValuesAreTheNodesValueAndTheNodeKeepsIt) {
    // Four different elements, so that a part cut from the wrong place or of the wrong length
    // shows in the comparison.
    const int elements[] = {7, 8, 9, 10};
    DataValueStruct array;
    ASSERT_EQ(code(array.m_value.setInt32Array(elements, 4)), OpcUa_Good);
    ASSERT_EQ(code(m_var->setDataValue_API(&array)), OpcUa_Good);
    // The second round reads the node's value after the first round's items took theirs. A value
    // moved out of the node by mistake would be missing here.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Request whole;
        // Handles run 10, 11, 12 and then 13, 14, 15, because the first round's items are still in
        // the subscription.
        whole.clientHandle = 10 + 3 * round;
        Request part = whole;
        // Indices count from 0 and include the end, so 1:2 selects 8 and 9 out of 7, 8, 9, 10.
        part.indexRange = "1:2";
        part.clientHandle = whole.clientHandle + 1;
        Request name = whole;
        name.attribute = 4;  // DisplayName: built by its setter, copied as before
        name.clientHandle = whole.clientHandle + 2;
        KwCmnPointer<QxServerDataChangeMonitoredItem> wholeItem = added(whole);
        KwCmnPointer<QxServerDataChangeMonitoredItem> partItem = added(part);
        KwCmnPointer<QxServerDataChangeMonitoredItem> nameItem = added(name);
        // Only the first round's whole item asks; the second round's is sampled from the node at once.
        ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);

        const std::vector<DataValueStruct> wholeValues = drain(wholeItem.get());
        ASSERT_EQ(wholeValues.size(), 1u);
        EXPECT_EQ(wholeValues[0].m_value.compare(&array.m_value), 0) << wholeValues[0].m_value.toString();
        const std::vector<DataValueStruct> partValues = drain(partItem.get());
        ASSERT_EQ(partValues.size(), 1u);
        const int middle[] = {8, 9};
        ValueStruct expected;
        ASSERT_EQ(code(expected.setInt32Array(middle, 2)), OpcUa_Good);
        EXPECT_EQ(partValues[0].m_value.compare(&expected), 0) << partValues[0].m_value.toString();
        const std::vector<DataValueStruct> nameValues = drain(nameItem.get());
        ASSERT_EQ(nameValues.size(), 1u);
        DataValueStruct displayName;
        ASSERT_EQ(code(m_var->getAttribute_API(Attr(4), &displayName)), OpcUa_Good);
        EXPECT_EQ(nameValues[0].m_value.compare(&displayName.m_value), 0);

        // The node must still have all four elements after three items took a first value from it.
        const DataValueStruct kept = m_var->getDataValue();
        EXPECT_EQ(kept.m_value.compare(&array.m_value), 0) << kept.m_value.toString();
    }
}

// UserAccessLevel and UserExecutable depend on the session's user, so the item gets no value from
// the node alone. The rights check computes it from the session's group and queues it.
TEST_F(MonitoredItem, UserAttributesGetTheirValueFromTheRightsCheck) {
    AccessPatternStruct group;
    group.m_key = 5;
    // One byte for each user group. The variable's level is 0x07 and the user's level is what both
    // have in common: 0xFF gives 0x07, 0x01 gives 0x01 and 0x82 gives 0x02. The method is
    // executable where the byte has bit 0x80, so for groups 0 and 2 but not for 1.
    const unsigned char bytes[] = {0xFF, 0x01, 0x82};
    group.setAccessField(3, bytes);
    ASSERT_EQ(code(m_app->setAccessGroup_API(&group)), OpcUa_Good);
    m_var->setAccessLevel_API(0x07);
    ASSERT_EQ(code(m_var->setAccessGroupKey_API(5)), OpcUa_Good);
    KwCmnPointer<QxServerMethod> method(new QxServerMethod());
    method->m_nodeId.setNumeric_API(2, 600);
    ASSERT_EQ(code(m_root->addNode(method.get())), OpcUa_Good);
    method->setExecutable_API(true);
    method->setAccessGroupKey_API(5);

    struct Row {
        unsigned int group;
        unsigned int level;        // UserAccessLevel
        bool executable;           // UserExecutable
    } rows[] = {{0, 0x07, true}, {1, 0x01, false}, {2, 0x02, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group);
        // The group is set before the items are made, so their first check already sees this row's
        // user.
        m_session->setUserGroupIndex(row.group);
        Request userLevel;
        userLevel.attribute = 18;
        KwCmnPointer<QxServerDataChangeMonitoredItem> level = added(userLevel);
        Request userExecutable;
        userExecutable.attribute = 22;
        userExecutable.clientHandle = 2;
        KwCmnPointer<QxServerDataChangeMonitoredItem> exec = added(userExecutable, method.get());
        DataValueStruct out;
        // The status says that the value will come later; the caller must not queue what is in
        // out.
        EXPECT_EQ(code(level->getInitialValue(out)), OpcUa_GoodCompletesAsynchronously);
        level->sampleInitialValue();  // the value comes with the rights check
        // Sampling left the item empty. What makes it need attention is the outstanding rights
        // check, which is how the subscription learns that it has to run it.
        EXPECT_EQ(level->getQueuedCount(), 0u);
        EXPECT_EQ(level->getPendingSample(), nullptr);
        EXPECT_TRUE(level->needsAttention());  // rights unchecked
        level->checkUserPermission(m_session.get());
        exec->checkUserPermission(m_session.get());
        const std::vector<DataValueStruct> levels = drain(level.get());
        ASSERT_EQ(levels.size(), 1u);
        // The type is compared too: the level has to arrive as a Byte and the executable flag as a
        // Boolean.
        EXPECT_EQ(levels[0].m_value.getDataType(), ValueStruct::DataTypeByte);
        EXPECT_EQ(levels[0].m_value.getUInt32() & 0xFF, row.level);
        const std::vector<DataValueStruct> executables = drain(exec.get());
        ASSERT_EQ(executables.size(), 1u);
        EXPECT_EQ(executables[0].m_value.getDataType(), ValueStruct::DataTypeBoolean);
        EXPECT_EQ(executables[0].m_value.getBoolean(), row.executable);
        // Both items go before the next row makes new ones on the same nodes with the same client
        // handles.
        m_subscription->removeMonitoredItem(level->getMonitoredItemId());
        m_subscription->removeMonitoredItem(exec->getMonitoredItemId());
        level->clear();
        exec->clear();
    }
}

/* The application sets a node's single-valued attributes while service
 * threads read them: a Read (the attribute's getter, as the Read's default
 * handling calls it, holding no lock) and an item's sample of the attribute
 * (under the lifetime lock). One writer and one reader per attribute; under
 * ThreadSanitizer a plain store here was a data race. */
TEST_F(MonitoredItem, AttributeSettersMeetReadsAndSamplesOnServiceThreads) {
    // One node for each class that owns an attribute under test. The variable comes from the
    // fixture.
    KwCmnPointer<QxServerMethod> method(new QxServerMethod());
    method->m_nodeId.setNumeric_API(2, 601);
    ASSERT_EQ(code(m_root->addNode(method.get())), OpcUa_Good);
    KwCmnPointer<QxServerObject> object(new QxServerObject());
    object->m_nodeId.setNumeric_API(2, 602);
    ASSERT_EQ(code(m_root->addNode(object.get())), OpcUa_Good);
    KwCmnPointer<QxServerObjectType> objectType(new QxServerObjectType());
    objectType->m_nodeId.setNumeric_API(2, 603);
    ASSERT_EQ(code(m_root->addNode(objectType.get())), OpcUa_Good);
    KwCmnPointer<QxServerReferenceType> referenceType(new QxServerReferenceType());
    referenceType->m_nodeId.setNumeric_API(2, 604);
    ASSERT_EQ(code(m_root->addNode(referenceType.get())), OpcUa_Good);
    KwCmnPointer<QxServerView> view(new QxServerView());
    view->m_nodeId.setNumeric_API(2, 605);
    ASSERT_EQ(code(m_root->addNode(view.get())), OpcUa_Good);
    // A plain pointer for the lambdas below. The fixture's m_var holds the variable for the whole
    // test.
    QxServerVariable* variable = m_var.get();
    // A row couples a setter with what is to run against it. If read is empty, the attribute is
    // read through getAttribute_API.
    struct Row {
        const char* name;
        QxServerBaseNode* node;
        unsigned int attribute;
        bool sampled;  // EventNotifier is an event item's attribute: read only
        std::function<void(unsigned int)> set;
        std::function<void()> read;  // in place of a Read of the attribute
    };
    const Row rows[] = {
        {"AccessLevel", variable, 17, true,
         [&](unsigned int i) { variable->setAccessLevel_API(static_cast<unsigned char>(1 + (i & 2))); }, nullptr},
        {"MinimumSamplingInterval", variable, 19, true,
         [&](unsigned int i) { variable->setMinimumSamplingInterval_API(i); }, nullptr},
        {"Historizing", variable, 20, true,
         [&](unsigned int i) { variable->setIsHistorizing_API((i & 1) != 0); }, nullptr},
        {"WriteMask", variable, 6, true, [&](unsigned int i) { variable->setWriteMask_API(i); }, nullptr},
        {"Executable", method.get(), 21, true,
         [&](unsigned int i) { method->setExecutable_API((i & 1) != 0); }, nullptr},
        // The access group keys, read by a Call's and a Write's rights checks.
        {"method's access group key", method.get(), 22, false,
         [&](unsigned int i) { method->setAccessGroupKey_API(i & 1); },
         [&] { method->getUserExecutable_API(0); }},
        {"variable's access group key", variable, 18, false,
         [&](unsigned int i) { variable->setAccessGroupKey_API(i & 1); },
         [&] { variable->getUserAccessLevel_API(0); }},
        // The switch of the value-change callback, read by whoever writes the value (a Write's thread).
        {"value-change callback switch", variable, 13, false,
         [&](unsigned int i) { variable->setDataValueChangeCallback_API((i & 1) != 0); },
         [&] { variable->setDataValue_API(Ptr(Int32Value(7))); }},
        {"EventNotifier", object.get(), 12, false,
         [&](unsigned int i) { object->setEventNotifier_API(static_cast<unsigned char>(i & 4)); }, nullptr},
        {"IsAbstract", objectType.get(), 8, true,
         [&](unsigned int i) { objectType->setIsAbstract_API((i & 1) != 0); }, nullptr},
        {"Symmetric", referenceType.get(), 9, true,
         [&](unsigned int i) { referenceType->setIsSymmetric_API((i & 1) != 0); }, nullptr},
        {"ContainsNoLoops", view.get(), 11, true,
         [&](unsigned int i) { view->setContainsNoLoops_API((i & 1) != 0); }, nullptr},
    };
    // The last round is i = 299. It is odd and has bit 2 set, so the final values are access level
    // 1 + 2 = 3, interval 299 and true for the flags, which the checks at the end expect.
    constexpr unsigned int cRounds = 300;
    unsigned int handle = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KwCmnPointer<QxServerDataChangeMonitoredItem> item;
        // Without an item only the reads run against the writer, as for attributes an item does
        // not sample or for the access group keys.
        if (row.sampled) {
            Request request;
            request.attribute = row.attribute;
            request.clientHandle = handle++;
            item = added(request, row.node);
        }
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (unsigned int i = 0; i < cRounds; ++i) row.set(i);
            done = true;
        });
        unsigned int reads = 0;
        // The second condition guarantees one read even when the writer has finished before this
        // loop starts.
        while (!done || reads == 0) {
            DataValueStruct read;
            if (row.read) {
                row.read();
            } else {
                EXPECT_EQ(code(row.node->getAttribute_API(Attr(row.attribute), &read)), OpcUa_Good);
            }
            // Samples directly, without waiting for a value change, so that reading the attribute
            // for the item overlaps with the setter as often as possible.
            if (!item.isNull()) item->sampleInitialValue();
            ++reads;
        }
        // The writer uses the row and the done flag by reference, so it has to end before this
        // round's variables go.
        writer.join();
        if (!item.isNull()) {
            m_subscription->removeMonitoredItem(item->getMonitoredItemId());
            item->clear();
        }
    }
    // The last sets stand.
    EXPECT_EQ(variable->getAccessLevel_API(), 3);
    EXPECT_EQ(variable->getMinimumSamplingInterval_API(), cRounds - 1);
    EXPECT_TRUE(variable->getIsHistorizing_API());
    EXPECT_TRUE(method->getExecutable_API());
}

// Follows one Value item through changing rights: readable, refused for the new user, then
// unreadable for everyone. Each check that fails queues one bad value, and values are refused
// after it.
TEST_F(MonitoredItem, AValueItemWithoutReadRightsQueuesOneBadValuePerCheck) {
    // An ASSERT inside the helper leaves only the helper. This wrapper stops the test as well if
    // the access group was not set up.
    ASSERT_NO_FATAL_FAILURE(groupOneMayNotRead());
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added();
    item->checkUserPermission(m_session.get());
    EXPECT_EQ(item->getUserPermissionStatus(), OpcUa_Good);
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(1)))), OpcUa_Good);
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(2)))), OpcUa_Good);
    // Two values that the first user may read are waiting when the user changes. They must not
    // reach the next one.
    EXPECT_EQ(held(item.get()), 2u);

    // The session's user changes mid-subscription: the item checks again and its values stop.
    m_session->setUserGroupIndex(1);
    // Only marks the rights as unchecked; the decision comes with the next checkUserPermission.
    item->reEvaluateUserRights();
    EXPECT_FALSE(item->areUserRightsChecked());
    item->checkUserPermission(m_session.get());
    std::vector<DataValueStruct> values = drain(item.get());
    // The two waiting values are gone and one entry with the bad status has taken their place.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].m_statusCode, OpcUa_BadUserAccessDenied);
    EXPECT_FALSE(values[0].m_serverTimestamp.isNull());
    // The write to the variable succeeds all the same. The refusal stays within the item, as the
    // direct call on the next line shows.
    EXPECT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(3)))), OpcUa_Good);
    EXPECT_EQ(code(item->dataChanged(Attr(13), Int32Value(3), true)), OpcUa_BadUserAccessDenied);
    EXPECT_EQ(item->getQueuedCount(), 0u);
    // Checked already: nothing more.
    item->checkUserPermission(m_session.get());
    EXPECT_EQ(item->getQueuedCount(), 0u);
    // The application may still hand values past the check.
    EXPECT_EQ(code(item->reportDataChange_API(Int32Value(4), false)), OpcUa_Good);
    EXPECT_EQ(held(item.get()), 1u);

    // A variable nobody may read answers BadNotReadable.
    m_var->setAccessLevel_API(0x02);
    // Back to group 0, which the access group allows to read. The variable's own level 0x02
    // forbids it, and so the status differs from the one for a refused user.
    m_session->setUserGroupIndex(0);
    item->reEvaluateUserRights();
    item->checkUserPermission(m_session.get());
    values = drain(item.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].m_statusCode, OpcUa_BadNotReadable);
}

/* After the session's user changed, the activation's work item has every
 * data-change item of the session on Value and the user attributes check the
 * rights again, so that the new user gets nothing the old one could read. */
TEST_F(MonitoredItem, TheSessionActivatedWorkItemMakesTheSessionsItemsCheckTheirRightsAgain) {
    ASSERT_NO_FATAL_FAILURE(groupOneMayNotRead());
    // The work item gets only the session, so it can reach the items only if the session knows the
    // subscription.
    ASSERT_EQ(code(m_session->addSubscription(m_subscription.get())), OpcUa_Good);
    KwCmnPointer<QxServerDataChangeMonitoredItem> value = added();
    Request other;
    other.clientHandle = 2;
    other.attribute = 18;  // UserAccessLevel
    KwCmnPointer<QxServerDataChangeMonitoredItem> level = added(other);
    other.clientHandle = 3;
    other.attribute = 4;  // DisplayName: the same for every user
    KwCmnPointer<QxServerDataChangeMonitoredItem> name = added(other);
    // All three start with checked rights, so an unchecked one after the work item has run was
    // reset by it.
    for (QxServerDataChangeMonitoredItem* item : {value.get(), level.get(), name.get()}) {
        item->checkUserPermission(m_session.get());
        ASSERT_TRUE(item->areUserRightsChecked());
    }
    ASSERT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(1)))), OpcUa_Good);
    // Empties the item, so that its need for attention below can come only from the rights that
    // have to be checked again.
    drain(value.get());

    m_session->setUserGroupIndex(1);
    // Runs on this thread, so its effect is complete on the next line.
    SessionActivatedWorkItem(m_session.get()).execute();
    EXPECT_FALSE(value->areUserRightsChecked());
    EXPECT_FALSE(level->areUserRightsChecked());
    EXPECT_TRUE(name->areUserRightsChecked());
    EXPECT_TRUE(value->needsAttention());
    // The value item's next check refuses the new user, and its values stop.
    value->checkUserPermission(m_session.get());
    const std::vector<DataValueStruct> values = drain(value.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].m_statusCode, OpcUa_BadUserAccessDenied);
    EXPECT_EQ(code(m_var->setDataValue_API(Ptr(Int32Value(2)))), OpcUa_Good);
    EXPECT_EQ(held(value.get()), 0u);
    // Gives the subscription up again, so that TearDown finds session and subscription as the
    // other tests leave them.
    m_session->removeSubscription(m_subscription->getSubscriptionId());
}

// An item outlives its node: it reports the loss once, waits under the NodeId, and takes up a new
// node that gets the same NodeId.
TEST_F(MonitoredItem, ARemovedNodesItemWaitsAndAttachesAgain) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added();
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    ASSERT_TRUE(item->hasInitialValueSampled());
    // With the queue empty and the rights checked the item needs no attention, so the attention
    // after the removal is caused by the removal.
    drain(item.get());
    item->checkUserPermission(m_session.get());
    EXPECT_FALSE(item->needsAttention());

    const DateTimeStruct before = DateTimeStruct::utcNow();
    ASSERT_EQ(code(m_root->removeNodeNoSync(m_var.get())), OpcUa_Good);
    EXPECT_EQ(item->getNode(), nullptr);
    EXPECT_TRUE(item->needsAttention());
    EXPECT_EQ(m_subscription->getFirstItem(), item.get());
    // The root keeps such items by NodeId, not by node, which is what lets a different node with
    // that id find them.
    EXPECT_TRUE(m_root->hasDanglingMonitoredItems(Id(2, 500)));
    // An item without a node cannot be given a first value, so it must not stay among those
    // waiting for one.
    EXPECT_FALSE(waitsForFirstValue(item.get()));
    std::vector<DataValueStruct> values = drain(item.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].m_statusCode, OpcUa_BadNodeIdUnknown);
    EXPECT_NE(values[0].m_sourceTimestamp.areEqual(before), -1);
    // The bad value has no source of its own, so both timestamps carry the same time.
    EXPECT_EQ(values[0].m_serverTimestamp, values[0].m_sourceTimestamp);

    // A node with the NodeId comes back: the waiting item takes it and samples anew.
    KwCmnPointer<QxServerVariable> again = variable(500);
    ASSERT_EQ(code(again->setDataValue_API(Ptr(Int32Value(99)))), OpcUa_Good);
    // The vector holds the waiting items while the loop attaches them, which also takes them off
    // the root's list.
    std::vector<KwCmnPointer<QxServerMonitoredItem>> waiting;
    ASSERT_EQ(code(m_root->getDanglingMonitoredItems(Id(2, 500), waiting)), OpcUa_Good);
    for (auto& w : waiting) EXPECT_EQ(code(w->attachToNode(again.get())), OpcUa_Good);
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 500)));
    EXPECT_EQ(item->getNode(), again.get());
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    values = drain(item.get());
    ASSERT_EQ(values.size(), 1u);
    // The item starts anew with the value of the new node, not with what it had from the old one.
    EXPECT_EQ(values[0].m_value.getInt32(), 99);
    // A write to the new node reaches the item, so it is attached and not only pointing at the
    // node.
    ASSERT_EQ(code(again->setDataValue_API(Ptr(Int32Value(100)))), OpcUa_Good);
    EXPECT_EQ(held(item.get()), 1u);
}

// Checks the two discard rules and the overflow mark. Values 1 to 5 are handed in; four go through
// the queue and the 5 is pending until drain adds it.
TEST_F(MonitoredItem, QueueKeepsItsSizeAndMarksOverflows) {
    struct Row {
        bool discardOldest;
        unsigned int size;
        std::vector<int> expected;
        int marked;  // the value that carries the overflow bits, 0 none
    } rows[] = {{true, 3, {3, 4, 5}, 3}, {false, 3, {1, 2, 5}, 5}, {true, 1, {5}, 0}};
    // With size 3 and discard oldest the queue goes 1 2 3, 2 3 4, 3 4 5, and the new oldest, 3, is
    // marked. With discard newest the last place is overwritten: 1 2 3, 1 2 4, 1 2 5, and the 5 is
    // marked. With size 1 nothing is marked, though values were replaced.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.discardOldest << " " << row.size);
        Request request;
        request.queueSize = row.size;
        request.discardOldest = row.discardOldest;
        // Gives 13, 23 and 11, so the three items have different handles.
        request.clientHandle = row.size + (row.discardOldest ? 10 : 20);
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
        for (int v = 1; v <= 5; ++v) ASSERT_EQ(code(item->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
        std::vector<int> got;
        for (const DataValueStruct& value : drain(item.get())) {
            got.push_back(value.m_value.getInt32());
            // Both bits of the mask must be set; one alone does not count as the overflow mark.
            const bool overflow = (static_cast<unsigned int>(value.m_statusCode) & 0x480) == 0x480;
            EXPECT_EQ(overflow, value.m_value.getInt32() == row.marked);
        }
        EXPECT_EQ(got, row.expected);
    }
    // Shrinking keeps the newest value.
    for (const bool discardOldest : {true, false}) {
        Request request;
        request.discardOldest = discardOldest;
        request.clientHandle = discardOldest ? 100 : 101;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
        for (int v = 1; v <= 5; ++v) ASSERT_EQ(code(item->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
        // Five values wait when the size drops to 2. Discard oldest leaves 4 and 5 with the mark
        // on 4, discard newest leaves 1 and 5 with the mark on 5. The newest value survives under
        // both rules.
        ASSERT_EQ(code(item->setQueueSize(2)), OpcUa_Good);
        std::vector<int> got;
        std::vector<bool> marks;
        for (const DataValueStruct& value : drain(item.get())) {
            got.push_back(value.m_value.getInt32());
            marks.push_back((static_cast<unsigned int>(value.m_statusCode) & 0x480) == 0x480);
        }
        EXPECT_EQ(got, discardOldest ? (std::vector<int>{4, 5}) : (std::vector<int>{1, 5}));
        EXPECT_EQ(marks, discardOldest ? (std::vector<bool>{true, false}) : (std::vector<bool>{false, true}));
    }
}

// A String of length bytes, every one the letter.
DataValueStruct TextValue(size_t length, char letter) {
    // Each write uses another letter, so the first character of a value is enough to tell which
    // write it came from.
    DataValueStruct v;
    const std::string text(length, letter);
    EXPECT_EQ(code(v.m_value.setString(text.c_str())), OpcUa_Good);
    return v;
}

/* Large values against the budgets in bytes: twenty items (queue size 10)
 * on a String variable written ten times with 64 KiB values, by a session
 * that never publishes. Counting entries, the queues would hold 180 values
 * (11.5 MiB); the budget in bytes, of the session or of all sessions, holds
 * them to forty values, each item overflowing by its rule as at a full
 * queue: its oldest values go and the new oldest is marked. */
TEST_F(MonitoredItem, LargeValuesStayWithinTheByteBudgetOfQueuedNotifications) {
    KwCmnPointer<QxServerVariable> text(new QxServerVariable());
    text->m_nodeId.setNumeric_API(2, 501);
    ASSERT_EQ(code(text->setDataType(static_cast<tagEnumNumericNodeId>(12))), OpcUa_Good);  // String
    text->setAccessLevel_API(0x03);
    ASSERT_EQ(code(m_root->addNode(text.get())), OpcUa_Good);
    const size_t length = 64 * 1024;
    const unsigned long long entry = DataValueReport::cEntryBytes + length + 1;  // the text and its end
    const unsigned long long budget = 40 * entry;
    // Setting the budgets in numbers of values to 0 takes them out of play, so that only the bytes
    // limit the queues.
    ASSERT_EQ(code(m_app->setMaxQueuedNotificationsPerSession_API(0)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxQueuedNotifications_API(0)), OpcUa_Good);
    unsigned int handle = 1000;
    for (const bool perSession : {true, false}) {
        SCOPED_TRACE(perSession ? "session budget" : "budget of all sessions");
        // The server's counter is shared by all sessions, so the test works with the difference
        // from what was held before.
        const unsigned long long before = QxNotificationCharge::serverHeldBytes();
        // Only one of the two byte budgets is active in each round. The one for all sessions is
        // raised by what was already held, so that both rounds allow the same forty entries.
        ASSERT_EQ(code(m_app->setMaxQueuedNotificationBytesPerSession_API(perSession ? budget : 0)), OpcUa_Good);
        ASSERT_EQ(code(m_app->setMaxQueuedNotificationBytes_API(perSession ? 0 : before + budget)), OpcUa_Good);
        std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> items;
        for (int i = 0; i < 20; ++i) {
            Request r;
            r.nodeNumber = 501;
            r.queueSize = 10;
            r.clientHandle = ++handle;
            items.push_back(added(r, text.get()));
        }
        // Letters a to j, ten writes. The limit is checked after each, since it must hold while
        // the queues fill and not just at the end.
        for (char letter = 'a'; letter < 'a' + 10; ++letter) {
            ASSERT_EQ(code(text->setDataValue_API(Ptr(TextValue(length, letter)))), OpcUa_Good);
            ASSERT_LE(m_session->getNotificationBudget()->heldBytes(), budget) << letter;
            ASSERT_LE(QxNotificationCharge::serverHeldBytes(), before + budget) << letter;
        }
        // Two values queued by each item (the newest waits as its sample), each charged with its text.
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 40u);
        EXPECT_EQ(m_session->getNotificationBudget()->heldBytes(), budget);
        EXPECT_EQ(QxNotificationCharge::serverHeldBytes(), before + budget);
        // Drained in the order in which the items were made, and the expected result depends on
        // it.
        for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : items) {
            EXPECT_EQ(item->getQueuedCount(), 2u);
            std::string got;
            const std::vector<DataValueStruct> values = drain(item.get());
            for (size_t i = 0; i < values.size(); ++i) {
                const char* t = values[i].m_value.getString();
                ASSERT_TRUE(t != nullptr && strlen(t) == length);
                // Collects one letter for each value, so hij means the last three writes in order.
                got += t[0];
                // The oldest value an item still holds follows the ones it lost: it carries the overflow bits.
                EXPECT_EQ((static_cast<unsigned int>(values[i].m_statusCode) & 0x480) == 0x480, i == 0) << got;
            }
            /* The first item to publish is still at the budget when its
             * sample joins the queue (it gives its oldest for it); the others
             * find the places of those before them. */
            EXPECT_EQ(got, item.get() == items.front().get() ? "ij" : "hij");
        }
        // Each value taken out returns its bytes, so both counters are back at their start before
        // the next round.
        EXPECT_EQ(m_session->getNotificationBudget()->heldBytes(), 0u);
        EXPECT_EQ(QxNotificationCharge::serverHeldBytes(), before);
        for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : items) {
            // The items leave the node as well as the subscription. Otherwise the writes of the
            // second round would fill their queues again and use up the budget.
            EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
            EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
        }
    }
}

/* The items of one variable share the copy of a value that one write hands
 * them: twenty items hold one record of a 64 KiB text per write, not twenty
 * copies, while each entry keeps its own status (an item whose small queue
 * overflows marks its own entry, not the others'). A value without heap
 * memory is copied as before. */
TEST_F(MonitoredItem, ItemsOfOneVariableShareOneCopyOfALargeValue) {
    KwCmnPointer<QxServerVariable> text(new QxServerVariable());
    text->m_nodeId.setNumeric_API(2, 502);
    ASSERT_EQ(code(text->setDataType(static_cast<tagEnumNumericNodeId>(12))), OpcUa_Good);  // String
    text->setAccessLevel_API(0x03);
    ASSERT_EQ(code(m_root->addNode(text.get())), OpcUa_Good);
    const size_t length = 64 * 1024;
    std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> items;
    for (unsigned int i = 0; i < 20; ++i) {
        Request r;
        r.nodeNumber = 502;
        // The first item has room for 2, the others for 5. Only the first overflows, which shows
        // that its mark stays its own.
        r.queueSize = i == 0 ? 2 : 5;
        r.clientHandle = 2000 + i;
        items.push_back(added(r, text.get()));
    }
    // The counters cover the whole process, so their state before the writes is the base for
    // comparison.
    const unsigned long long records = QxSharedValue::liveCount();
    const unsigned long long bytes = QxSharedValue::liveBytes();
    ASSERT_EQ(code(text->setDataValue_API(Ptr(TextValue(length, 'a')))), OpcUa_Good);
    EXPECT_EQ(QxSharedValue::liveCount(), records + 1);
    // One text with its terminating byte, though twenty items received it.
    EXPECT_EQ(QxSharedValue::liveBytes(), bytes + length + 1);
    for (char letter : {'b', 'c', 'd'}) ASSERT_EQ(code(text->setDataValue_API(Ptr(TextValue(length, letter)))), OpcUa_Good);
    // Four writes, four records: every item holds them all (queued or as its sample) but the small one.
    EXPECT_EQ(QxSharedValue::liveCount(), records + 4);
    EXPECT_EQ(QxSharedValue::liveBytes(), bytes + 4 * (length + 1));
    for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : items) {
        // Trace of the small item: a and b are queued, then c pushes out a, and d, pending until
        // drain, pushes out b. That leaves c and d with the mark on c. The other items hold all
        // four and mark none, although they share the same texts.
        std::string got, marked;
        for (const DataValueStruct& value : drain(item.get())) {
            const char* t = value.m_value.getString();
            ASSERT_TRUE(t != nullptr && strlen(t) == length);
            got += t[0];
            if ((static_cast<unsigned int>(value.m_statusCode) & 0x480) == 0x480) marked += t[0];
        }
        const bool small = item.get() == items.front().get();
        EXPECT_EQ(got, small ? "cd" : "abcd");
        EXPECT_EQ(marked, small ? "c" : "");
    }
    // What is left: the last value each item queued, for its next comparison: the one record of "d".
    EXPECT_EQ(QxSharedValue::liveCount(), records + 1);
    // A number is copied into each entry: no record.
    KwCmnPointer<QxServerVariable> number = variable(503);
    // The returned pointers are dropped; the items stay alive in the subscription.
    for (unsigned int i = 0; i < 3; ++i) {
        Request r;
        r.nodeNumber = 503;
        r.clientHandle = 3000 + i;
        added(r, number.get());
    }
    ASSERT_EQ(code(number->setDataValue_API(Ptr(Int32Value(7)))), OpcUa_Good);
    EXPECT_EQ(QxSharedValue::liveCount(), records + 1);
    // Detaches the text items, so that neither the variable nor the subscription still refers to
    // them.
    for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : items) {
        EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
    }
}

/* A session that never publishes: its items' queues hold no more than the
 * budget of queued notifications (of the session, or of the server), though
 * each has room for a hundred. At the budget an item overflows as a full
 * queue does: discard oldest drops its oldest value and marks the new
 * oldest, discard newest replaces its newest and marks that. */
TEST_F(MonitoredItem, QueuesStayWithinTheBudgetOfQueuedNotifications) {
    for (const bool perSession : {true, false}) {
        SCOPED_TRACE(perSession ? "session budget" : "server budget");
        // Base for the counter shared by all sessions, as values from elsewhere may already be
        // counted in it.
        const unsigned long long before = QxNotificationCharge::serverHeld();
        // One budget is 6 and the other is switched off with 0, so each round shows one of them
        // working alone.
        ASSERT_EQ(code(m_app->setMaxQueuedNotificationsPerSession_API(perSession ? 6 : 0)), OpcUa_Good);
        ASSERT_EQ(code(m_app->setMaxQueuedNotifications_API(perSession ? 0 : static_cast<unsigned int>(before + 6))),
                  OpcUa_Good);
        Request oldest, newest;
        // With room for a hundred values and only twenty written, the queue size never limits
        // anything here.
        oldest.queueSize = newest.queueSize = 100;
        oldest.discardOldest = true;
        newest.discardOldest = false;
        // The items of the first round stay in the subscription, so the second round takes handles
        // 300 and 301 in place of 200 and 201.
        oldest.clientHandle = perSession ? 200 : 300;
        newest.clientHandle = oldest.clientHandle + 1;
        KwCmnPointer<QxServerDataChangeMonitoredItem> a = added(oldest);
        KwCmnPointer<QxServerDataChangeMonitoredItem> b = added(newest);
        // The items take turns and each gets three of the six places. After that a drops its
        // oldest for each new value and ends with 17, 18, 19, while b overwrites its newest and
        // ends with 1, 2, 19. The 20 is pending in both.
        for (int v = 1; v <= 20; ++v) {
            ASSERT_EQ(code(a->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
            ASSERT_EQ(code(b->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
            ASSERT_LE(m_session->getNotificationBudget()->held(), 6u) << v;
        }
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 6u);
        EXPECT_EQ(QxNotificationCharge::serverHeld(), before + 6);
        // Values and mark are listed for each item; the order of the list is the order of
        // draining, which the results depend on.
        struct Expected {
            QxServerDataChangeMonitoredItem* item;
            std::vector<int> values;
            int marked;
        };
        /* Each item's newest value waits as its sample and enters the queue
         * when the subscription takes the values: a's at the budget, making
         * room by its rule, b's after a gave its places back. */
        for (const Expected& e : {Expected{a.get(), {18, 19, 20}, 18}, Expected{b.get(), {1, 2, 19, 20}, 19}}) {
            std::vector<int> got;
            for (const DataValueStruct& value : drain(e.item)) {
                got.push_back(value.m_value.getInt32());
                const bool overflow = (static_cast<unsigned int>(value.m_statusCode) & 0x480) == 0x480;
                EXPECT_EQ(overflow, value.m_value.getInt32() == e.marked) << value.m_value.getInt32();
            }
            EXPECT_EQ(got, e.values);
        }
        // Taken values give their places back.
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 0u);
        EXPECT_EQ(QxNotificationCharge::serverHeld(), before);
        // Three values, but only two places are used: the pending sample is not charged until it
        // enters the queue.
        for (int v = 21; v <= 23; ++v) ASSERT_EQ(code(a->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 2u);
        // Emptying the queue without publishing must return the places too.
        a->clearDataModificationQueue();
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 0u);
    }
}

// Extreme requests from a client must not lead to large queues or to intervals that cannot be
// calculated with.
TEST_F(MonitoredItem, HostileQueueSizesAndSamplingKeepMemoryBounded) {
    Request request;
    request.queueSize = 0xFFFFFFFF;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    EXPECT_EQ(item->getQueueSize_API(), 1000u);
    // Five times as many values as the queue may hold, so it overflows most of the time.
    for (int v = 0; v < 5000; ++v) ASSERT_EQ(code(item->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
    EXPECT_EQ(held(item.get()), 1001u);  // the queue's size and the newest sample
    item->clearDataModificationQueue();
    EXPECT_EQ(item->getQueuedCount(), 0u);
    // NaN, both infinities, negative zero and a huge number. Each is accepted, but neither the
    // reported nor the effective interval may come back as NaN.
    for (double sampling : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), -0.0, 1e308}) {
        ASSERT_EQ(code(item->setSamplingInterval(sampling)), OpcUa_Good);
        EXPECT_FALSE(std::isnan(item->getSamplingInterval_API()));
        EXPECT_FALSE(std::isnan(item->getSamplingInterval()));
    }
}

// Checks the type numbers that the API reports for an item, and the helper isNan.
TEST_F(MonitoredItem, ClassCodeAndNanTest) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
    EXPECT_EQ(static_cast<unsigned int>(item->getApiObjectType()), 20u);
    EXPECT_TRUE(item->isOfType(ApiClassType_ServerMonitoredItem));
    EXPECT_FALSE(item->isOfType(ApiClassType_ServerSubscription));
    const double inf = std::numeric_limits<double>::infinity();
    // isNan is wider than its name: it is true for both infinities as well, and the sign does not
    // matter. Code that needs to tell infinity from NaN cannot use it.
    EXPECT_TRUE(isNan(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(isNan(inf));
    EXPECT_TRUE(isNan(-inf));
    EXPECT_TRUE(isNan(std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(isNan(-std::numeric_limits<float>::quiet_NaN()));
    // Zeros, very large and the smallest denormal numbers are finite and must pass.
    for (double finite : {0.0, -0.0, 1.0, -1e308, std::numeric_limits<double>::denorm_min()})
        EXPECT_FALSE(isNan(finite));
    EXPECT_FALSE(isNan(std::numeric_limits<float>::max()));
}

// Four threads' worth of work meets on one item: values arriving, its settings changing, and
// values being taken. The test looks for crashes, deadlocks and data races, so only a bound is
// checked at the end.
TEST_F(MonitoredItem, ModesAndModifiesWhileValuesArrive) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added();
    KwCmnPointer<QxServerDataChangeMonitoredItem> watcher;
    {
        Request request;
        request.clientHandle = 2;
        watcher = added(request);
    }
    // Each value taken by the item now also triggers the watcher, so the writer reaches into a
    // second item while the reader resets its flag.
    ASSERT_EQ(code(item->addReportedItem(watcher.get())), OpcUa_Good);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Stops after 3000 values or as soon as the changer is done, whichever comes first.
        for (int v = 0; v < 3000 && !stop; ++v) m_var->setDataValue_API(Ptr(Int32Value(v)));
    });
    std::thread changer([&] {
        for (int round = 0; round < 600; ++round) {
            // As the monitored item services change an item: session lock, then lifetime lock.
            NaltoUtil::SyncLock sessionGuard(m_session->getLock());
            // Keep this order when adding code here: taking the lifetime lock first could deadlock
            // with a thread that goes by session lock first.
            NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
            // The modulus differs for mode, queue size and modify, so the rounds go through many
            // combinations, among them shrinking a queue while the item is disabled.
            item->setMonitoringMode(Mode(round % 3));
            item->setQueueSize(1 + round % 7);
            item->setSamplingInterval(round % 2 == 0 ? -1 : 50);
            OpcUa_MonitoredItemModifyRequest request;
            OpcUa_MonitoredItemModifyRequest_Initialize(&request);
            OpcUa_MonitoredItemModifyResult result;
            OpcUa_MonitoredItemModifyResult_Initialize(&result);
            // This is the handle the item already has, so the modify does not fail over it.
            request.RequestedParameters.ClientHandle = 1;
            request.RequestedParameters.QueueSize = 1 + round % 5;
            item->modify(OpcUa_TimestampsToReturn_Both, &request, &result);
            OpcUa_MonitoredItemModifyRequest_Clear(&request);
            OpcUa_MonitoredItemModifyResult_Clear(&result);
            item->reEvaluateUserRights();
            item->checkUserPermission(m_session.get());
        }
    });
    std::thread reader([&] {
        DataValueStruct value;
        for (int round = 0; round < 3000; ++round) {
            // The result does not matter; the queue is often empty. The call is there to take
            // entries while others add and drop them.
            item->dequeueDataModification(value);
            watcher->setTriggered(false);
        }
    });
    // The changer has a fixed number of rounds and is waited for first. Then the flag ends the
    // writer, if it is still running.
    changer.join();
    stop = true;
    writer.join();
    reader.join();
    EXPECT_LE(item->getQueuedCount(), item->getQueueCapacity());
}

// ================================================================ filter, sampling grid, queue

// The test clock's server time at a tick: a fixed origin plus the tick in ms.
DateTimeStruct TimeAt(uint64_t tick) {
    DateTimeStruct t(133000000000000000ull);
    t.addMillis(tick);
    return t;
}

// Both timestamps follow the given tick. When that tick equals g_tick, server time and clock agree
// and the item sees no time jump; a test makes one by passing another tick.
DataValueStruct Stamped(int value, uint64_t tick, tagEnumStatusCode status = QxStatus(OpcUa_Good)) {
    DataValueStruct v = Int32Value(value);
    v.m_statusCode = status;
    v.m_serverTimestamp = TimeAt(tick);
    v.m_sourceTimestamp = TimeAt(tick);
    return v;
}

DataValueStruct DoubleValue(double value) {
    DataValueStruct v;
    v.m_value.setDouble(value);
    return v;
}

// An empty list gives an array of length 0, which one row of the deadband table uses.
DataValueStruct DoubleArray(std::vector<double> values) {
    DataValueStruct v;
    v.m_value.setDoubleArray(values.data(), static_cast<int>(values.size()));
    return v;
}

// Adds what the filter and sampling tests need: variables with an engineering range, a short way
// to set a filter, and items that already have a last value to compare with.
class Filter : public MonitoredItem {
protected:
    // A Double variable with an EURange property (Low, High).
    KwCmnPointer<QxServerVariable> withRange(unsigned int number, double low, double high) {
        // Made as an Int32 variable by the shared helper and then turned into a Double.
        KwCmnPointer<QxServerVariable> v = variable(number);
        EXPECT_EQ(code(v->setDataType(static_cast<tagEnumNumericNodeId>(11))), OpcUa_Good);
        KwCmnPointer<QxServerVariable> range(new QxServerVariable());
        // The property takes the next number after the variable's, so callers have to leave a gap
        // between the numbers they use.
        range->m_nodeId.setNumeric_API(2, number + 1);
        QualifiedNameStruct name("EURange", 0);
        range->setBrowseName_API(&name);
        EXPECT_EQ(code(range->setDataType(static_cast<tagEnumNumericNodeId>(24))), OpcUa_Good);
        EXPECT_EQ(code(m_root->addNode(range.get())), OpcUa_Good);
        RangeStruct bounds;
        // The bounds are not checked, so tests can pass a reversed range or NaN and see how the
        // filter deals with it.
        bounds.m_low = low;
        bounds.m_high = high;
        DataValueStruct value;
        EXPECT_EQ(code(value.m_value.setRange(bounds)), OpcUa_Good);
        EXPECT_EQ(code(range->setDataValue_API(&value)), OpcUa_Good);
        const NodeIdStruct hasProperty = Id(0, 46);
        // The percent deadband finds the range through this reference and the browse name set
        // above.
        EXPECT_EQ(code(v->addReference(range.get(), &hasProperty, false)), OpcUa_Good);
        // Both nodes are held by the fixture until the test ends, whatever the caller does with
        // the returned pointer.
        m_keep.push_back(KwCmnPointer<QxServerBaseNode>(range.get()));
        m_keep.push_back(KwCmnPointer<QxServerBaseNode>(v.get()));
        return v;
    }

    tagEnumStatusCode setFilter(QxServerDataChangeMonitoredItem* item, unsigned int trigger, unsigned int type,
                                double deadband) {
        OpcUa_ExtensionObject filter;
        OpcUa_ExtensionObject_Initialize(&filter);
        OpcUa_DataChangeFilter body;
        // Offers the three numbers to the item as a decoded filter, directly and not as part of a
        // modify, so the status is that of the filter alone.
        SetDataChangeFilter(filter, body, trigger, type, deadband);
        OpcUa_ExtensionObject result;
        OpcUa_ExtensionObject_Initialize(&result);
        return item->setFilter(filter, result);
    }

    // An item whose last queued value is last (queued and taken out, as after a publish).
    KwCmnPointer<QxServerDataChangeMonitoredItem> withLast(QxServerBaseNode* node, unsigned int attribute,
                                                          unsigned int trigger, unsigned int type, double deadband,
                                                          const DataValueStruct& last) {
        // The filter is set before the first value arrives. The value is passed with false, so the
        // filter cannot hold it back, and draining makes it the last queued value that later ones
        // are compared with.
        Request request;
        request.attribute = attribute;
        request.clientHandle = ++m_handle;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request, node);
        // Only Value takes a filter; another attribute's item keeps none.
        if (attribute == 13) {
            EXPECT_EQ(code(setFilter(item.get(), trigger, type, deadband)), OpcUa_Good);
        }
        EXPECT_EQ(code(item->dataChanged(Attr(attribute), last, false)), OpcUa_Good);
        drain(item.get());
        return item;
    }

    // Owns the nodes made by withRange.
    std::vector<KwCmnPointer<QxServerBaseNode>> m_keep;
    // Raised before each use, so that the items of one test have different client handles.
    unsigned int m_handle = 100;
};

// Goes through valid and refused filters. A refused one must leave the previous filter in place,
// and a percent deadband must be stored as an absolute one.
TEST_F(Filter, SetFilterValidatesAndKeepsTheOldOneOnRefusal) {
    // A span of 200 makes the stored deadband easy to follow: 10 percent becomes 20.
    KwCmnPointer<QxServerVariable> ranged = withRange(700, 0, 200);
    KwCmnPointer<QxServerVariable> reversed = withRange(710, 200, 0);
    KwCmnPointer<QxServerVariable> broken = withRange(720, 0, std::numeric_limits<double>::quiet_NaN());
    KwCmnPointer<QxServerVariable> text = variable(730);
    ASSERT_EQ(code(text->setDataType(static_cast<tagEnumNumericNodeId>(12))), OpcUa_Good);
    // A data type from another namespace that has no node here. The item cannot tell whether it is
    // numeric, and an absolute deadband is still accepted.
    KwCmnPointer<QxServerVariable> custom = variable(740);
    const NodeIdStruct customType = Id(2, 9000);
    ASSERT_EQ(code(custom->setDataType(&customType, false)), OpcUa_Good);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // stored is the deadband the item keeps. For percent it is the share of the range: 10 of
    // 0..200 gives 20, 100 gives 200. For absolute it is the value itself. Refused rows do not use
    // it.
    struct Row {
        const char* what;
        QxServerBaseNode* node;
        unsigned int attribute, trigger, type;
        double deadband;
        unsigned int status;
        double stored;
    } rows[] = {
        {"percent of 0..200", ranged.get(), 13, 1, 2, 10, OpcUa_Good, 20},
        {"percent 100", ranged.get(), 13, 1, 2, 100.0, OpcUa_Good, 200},
        {"percent 100.5", ranged.get(), 13, 1, 2, 100.5, OpcUa_BadDeadbandFilterInvalid, 0},
        {"percent NaN", ranged.get(), 13, 1, 2, nan, OpcUa_BadDeadbandFilterInvalid, 0},
        {"percent negative", ranged.get(), 13, 1, 2, -1, OpcUa_BadDeadbandFilterInvalid, 0},
        {"percent without EURange", m_var.get(), 13, 1, 2, 10, OpcUa_BadMonitoredItemFilterUnsupported, 0},
        {"percent of a reversed EURange", reversed.get(), 13, 1, 2, 10, OpcUa_BadDeadbandFilterInvalid, 0},
        {"percent of a NaN EURange", broken.get(), 13, 1, 2, 10, OpcUa_BadDeadbandFilterInvalid, 0},
        {"absolute -1", m_var.get(), 13, 1, 1, -1, OpcUa_BadDeadbandFilterInvalid, 0},
        {"absolute infinity", m_var.get(), 13, 1, 1, inf, OpcUa_BadDeadbandFilterInvalid, 0},
        {"absolute NaN", m_var.get(), 13, 1, 1, nan, OpcUa_BadDeadbandFilterInvalid, 0},
        {"absolute 0.5", m_var.get(), 13, 1, 1, 0.5, OpcUa_Good, 0.5},
        {"absolute on a String", text.get(), 13, 1, 1, 0.5, OpcUa_BadFilterNotAllowed, 0},
        {"absolute on a namespace-2 type", custom.get(), 13, 1, 1, 0.5, OpcUa_Good, 0.5},
        {"absolute on DisplayName", m_var.get(), 4, 1, 1, 0.5, OpcUa_BadFilterNotAllowed, 0},
        // A data change filter belongs to the Value attribute alone.
        {"timestamps on DisplayName", m_var.get(), 4, 2, 0, 0, OpcUa_BadFilterNotAllowed, 0},
        {"status on DataType", m_var.get(), 14, 0, 0, 0, OpcUa_BadFilterNotAllowed, 0},
        {"trigger 3", m_var.get(), 13, 3, 0, 0, OpcUa_BadMonitoredItemFilterInvalid, 0},
        {"deadband type 3", m_var.get(), 13, 1, 3, 0.5, OpcUa_BadMonitoredItemFilterInvalid, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Request request;
        request.attribute = row.attribute;
        request.clientHandle = ++m_handle;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request, row.node);
        // The one a refusal keeps (none can be set on another attribute than Value).
        if (row.attribute == 13) {
            // Sets trigger 0, which differs from the default 1, so that a refusal that falls back
            // to the default is noticed.
            ASSERT_EQ(code(setFilter(item.get(), 0, 0, 0)), OpcUa_Good);
        }
        // Copied, because the pointer from the getter shows whatever the item has after the next
        // call.
        const DataChangeFilterStruct kept = *item->getDataChangeFilter();
        // A new capture for each row, so that a message from an earlier row is not counted.
        LogCapture rangeLog;
        EXPECT_EQ(code(setFilter(item.get(), row.trigger, row.type, row.deadband)), row.status);
        bool rangeLogged = false;
        for (const CapturedRecord& record : rangeLog.records())
            rangeLogged |= record.message == "Failed to get EURange Value";
        // The message belongs to a missing range alone. A range that is reversed or has NaN was
        // found, and it is refused with a different status and without this message.
        EXPECT_EQ(rangeLogged, row.status == OpcUa_BadMonitoredItemFilterUnsupported);
        const DataChangeFilterStruct* stored = item->getDataChangeFilter();
        if (row.status == OpcUa_Good) {
            EXPECT_EQ(stored->m_trigger, static_cast<int>(row.trigger));
            EXPECT_EQ(stored->m_deadbandType, static_cast<int>(row.type));
            EXPECT_EQ(stored->m_deadbandValue, row.stored);
        } else {
            EXPECT_EQ(stored->m_trigger, kept.m_trigger);
            EXPECT_EQ(stored->m_deadbandType, kept.m_deadbandType);
            EXPECT_EQ(stored->m_deadbandValue, kept.m_deadbandValue);
        }
    }

    // Bodies that are no decoded DataChangeFilter.
    Request request;
    request.clientHandle = ++m_handle;
    // The same item is used for all the bodies below. Each refusal is told apart by its log
    // message, since the status is the same.
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    OpcUa_ExtensionObject result;
    OpcUa_ExtensionObject_Initialize(&result);
    OpcUa_ExtensionObject filter;
    OpcUa_ExtensionObject_Initialize(&filter);
    EXPECT_EQ(code(item->setFilter(filter, result)), OpcUa_Good);  // none: StatusValue, no deadband
    EXPECT_EQ(item->getDataChangeFilter()->m_trigger, 1);
    LogCapture log;
    filter.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    EXPECT_EQ(code(item->setFilter(filter, result)), OpcUa_BadEncodingError);
    EXPECT_EQ(log.records().back().message, "Invalid encodeable object in filter object.");
    // Decoded correctly but of another type. The type pointer is what gives it away, so it must be
    // checked before the body is read as a data change filter.
    OpcUa_EventFilter eventFilter;
    filter.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    filter.Body.EncodeableObject.Object = &eventFilter;
    filter.Body.EncodeableObject.Type = &OpcUa_EventFilter_EncodeableType;
    EXPECT_EQ(code(item->setFilter(filter, result)), OpcUa_BadEncodingError);
    EXPECT_EQ(log.records().back().message, "Invalid filter object type.");
    // Without a type the body cannot be identified at all, which gets its own message.
    filter.Body.EncodeableObject.Type = nullptr;
    EXPECT_EQ(code(item->setFilter(filter, result)), OpcUa_BadEncodingError);
    EXPECT_EQ(log.records().back().message, "Invalid filter object type. (type = NULL)");
}

// Each row gives a filter, the last queued value and the next one, and says whether that counts as
// a change.
TEST_F(Filter, ChangesByTriggerAndDeadband) {
    KwCmnPointer<QxServerVariable> ranged = withRange(800, 0, 200);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DataValueStruct overflowed = Int32Value(5);
    // Only the overflow bits differ from a good status. The item sets these itself, so they must
    // not look like a change of the source.
    overflowed.m_statusCode = static_cast<tagEnumStatusCode>(0x480);
    DataValueStruct uncertain = Int32Value(5);
    uncertain.m_statusCode = static_cast<tagEnumStatusCode>(0x40000000);
    DataValueStruct laterSource = Int32Value(5);
    // Only the source time is set, so the trigger that looks at timestamps is the only one that
    // can see a difference.
    laterSource.m_sourceTimestamp = TimeAt(10);
    DataValueStruct matrixA;
    const double cells[] = {1, 2, 3, 4};
    const unsigned int dims[] = {2, 2};
    ASSERT_EQ(code(matrixA.m_value.setDoubleMatrix(cells, 2, dims)), OpcUa_Good);
    DataValueStruct matrixB;
    // Differs from the first matrix in the last cell only, by 5, which is far beyond the deadband
    // of 0.5 used in the table.
    const double otherCells[] = {1, 2, 3, 9};
    ASSERT_EQ(code(matrixB.m_value.setDoubleMatrix(otherCells, 2, dims)), OpcUa_Good);
    // Percent 10 of 0..200 is 20, so 100 to 119 is no change and 100 to 121 is one. In arrays each
    // element is compared: 2 to 2.4 stays within 0.5, 2 to 2.6 does not. A change of type counts
    // even within the deadband, and so does another array length. Identical NaN values are equal,
    // while a number that turns into NaN is a change. A matrix with a deadband reports no change.
    struct Row {
        const char* what;
        unsigned int trigger, type;
        double deadband;
        DataValueStruct last, next;
        bool changed;
        QxServerBaseNode* node;
    } rows[] = {
        {"Int32 same", 1, 1, 0.5, Int32Value(10), Int32Value(10), false, nullptr},
        {"Int32 +1", 1, 1, 0.5, Int32Value(10), Int32Value(11), true, nullptr},
        {"Double to NaN", 1, 1, 0.5, DoubleValue(1.0), DoubleValue(nan), true, nullptr},
        {"same NaN bits", 1, 1, 0.5, DoubleValue(nan), DoubleValue(nan), false, nullptr},
        {"Int32 after Double", 1, 1, 100, DoubleValue(10), Int32Value(10), true, nullptr},
        {"Double within", 1, 1, 0.5, DoubleValue(1.0), DoubleValue(1.4), false, nullptr},
        {"percent 100 to 119", 1, 2, 10, DoubleValue(100), DoubleValue(119), false, ranged.get()},
        {"percent 100 to 121", 1, 2, 10, DoubleValue(100), DoubleValue(121), true, ranged.get()},
        {"Status: only overflow bits", 0, 0, 0, Int32Value(5), overflowed, false, nullptr},
        {"Status: value alone", 0, 0, 0, Int32Value(5), Int32Value(6), false, nullptr},
        {"Status: uncertain", 0, 0, 0, Int32Value(5), uncertain, true, nullptr},
        {"StatusValue: source time alone", 1, 0, 0, Int32Value(5), laterSource, false, nullptr},
        {"Timestamp trigger: source time", 2, 0, 0, Int32Value(5), laterSource, true, nullptr},
        {"Timestamp trigger with deadband", 2, 1, 0.5, Int32Value(5), laterSource, false, nullptr},
        {"arrays of other counts", 1, 1, 0.5, DoubleArray({1, 2}), DoubleArray({1, 2, 3}), true, nullptr},
        {"array within", 1, 1, 0.5, DoubleArray({1, 2}), DoubleArray({1.2, 2.4}), false, nullptr},
        {"array beyond", 1, 1, 0.5, DoubleArray({1, 2}), DoubleArray({1.2, 2.6}), true, nullptr},
        {"array with NaN", 1, 1, 0.5, DoubleArray({1, 2}), DoubleArray({1, nan}), true, nullptr},
        {"empty arrays", 1, 1, 0.5, DoubleArray({}), DoubleArray({}), false, nullptr},
        {"matrix with deadband", 1, 1, 0.5, matrixA, matrixB, false, nullptr},
        {"matrix without deadband", 1, 0, 0, matrixA, matrixB, true, nullptr},
    };
    // Each row gets an item of its own, so that no last value is carried over from the row before.
    // Without a node the item is on m_var.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KwCmnPointer<QxServerDataChangeMonitoredItem> item =
            withLast(row.node, 13, row.trigger, row.type, row.deadband, row.last);
        EXPECT_EQ(item->checkForDataChange(row.next), row.changed);
    }
    // Another attribute compares values alone, without filter.
    DataValueStruct name;
    name.m_value.setString("a");
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = withLast(nullptr, 4, 1, 0, 0, name);
    DataValueStruct same = name;
    // A bad status alone is no change for DisplayName, though for Value the status would count.
    same.m_statusCode = static_cast<tagEnumStatusCode>(0x80000000);
    EXPECT_FALSE(item->checkForDataChange(same));
    DataValueStruct other;
    other.m_value.setString("b");
    EXPECT_TRUE(item->checkForDataChange(other));
}

// Plays small scripts of values and publishes against the test clock and checks what each publish
// gets, and where the grid stands at the end.
TEST_F(Filter, SamplesOnTheTickGrid) {
    struct Step {
        char kind;       // 'v' value, 'p' publish
        uint64_t tick;   // test clock (the first value comes at 1000)
        int value;
        std::vector<int> published;
    };
    // In the third script the 2 at 1100 sets the grid's point to 1600. At 1700 that has passed, so
    // the 2 is queued and the 3 starts to wait. The 4 at 2300 comes before the next point, 2600,
    // and replaces the 3. The publish at 2600 gets the 4, and the one at 3600 finds nothing.
    struct Script {
        const char* what;
        double interval;
        std::vector<Step> steps;
        uint64_t expiration;  // at the end
    } scripts[] = {
        /* the first change (2) puts the grid's point half an interval after it: 1700 */
        {"newest of an interval",
         1000,
         {{'v', 1000, 1, {}}, {'v', 1200, 2, {}}, {'v', 1400, 3, {}}, {'p', 1500, 0, {}}, {'p', 2000, 0, {3}}},
         1700},
        /* the late change ends the first value's interval and starts one of
         * its own, ending half an interval later */
        {"idle, then late",
         1000,
         {{'v', 1000, 1, {}}, {'p', 1000, 0, {}}, {'v', 5000, 2, {}}, {'p', 5400, 0, {1}}, {'p', 5500, 0, {2}}},
         5500},
        /* a change in the first value's interval replaces it, as ever, and
         * puts the grid's point at 1600; from there the grid goes on */
        {"aligned once, then on the grid",
         1000,
         {{'v', 1000, 1, {}},
          {'v', 1100, 2, {}},
          {'v', 1700, 3, {2}},
          {'v', 2300, 4, {}},
          {'p', 2600, 0, {4}},
          {'p', 3600, 0, {}}},
         2600},
        {"every value at 0 ms",
         0,
         {{'v', 1000, 1, {}}, {'v', 1001, 2, {}}, {'v', 1002, 3, {}}, {'p', 1002, 0, {1, 2, 3}}},
         1002},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        Request request;
        request.sampling = script.interval;
        request.queueSize = 10;
        request.clientHandle = ++m_handle;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
        for (const Step& step : script.steps) {
            SCOPED_TRACE(step.tick);
            // The clock is set before the step runs, since both a new value and a publish look at
            // it.
            g_tick = step.tick;
            if (step.kind == 'v') {
                EXPECT_EQ(code(item->dataChanged(Attr(13), Stamped(step.value, step.tick), true)), OpcUa_Good);
                // A value step without expected values ends here. Draining would be a publish of
                // its own and would take values that a later step expects.
                if (step.published.empty()) continue;
            }
            std::vector<int> got;
            for (const DataValueStruct& v : drain(item.get())) got.push_back(v.m_value.getInt32());
            EXPECT_EQ(got, step.published);
        }
        // An idle publish does not move the grid on: the third script publishes at 3600, but its
        // point stays at 2600.
        EXPECT_EQ(item->getSamplingTimerExpirationTick(), script.expiration);
    }
}

/* A source changing at the sampling rate, with a few milliseconds of
 * jitter, at several offsets from the moment the item was made: each of its
 * changes is its own sample. With the grid left where the first value put
 * it, an item made just after the source's changes (offsets 95 and 99 here)
 * got two changes into some intervals and none into the next, and lost the
 * older of the two. */
TEST_F(Filter, ASourceChangingAtTheSamplingRateHasEveryChangeSampled) {
    // Up to 9 ms late, in no regular order, so that the gaps between changes are sometimes shorter
    // and sometimes longer than 100 ms.
    const int jitter[] = {0, 8, 2, 9, 4, 7, 1, 6, 3, 5};
    constexpr int kChanges = 40;
    for (const uint64_t offset : {5u, 50u, 95u, 99u}) {
        SCOPED_TRACE(offset);
        Request request;
        request.sampling = 100;
        // Room for more than all the values, so a missing one was lost by the sampling and not by
        // a full queue.
        request.queueSize = kChanges + 2;
        request.clientHandle = ++m_handle;
        // Each offset starts from the same tick again with a new item, so the rounds differ only
        // in where the changes fall within the interval.
        g_tick = 1000;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
        ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(0, 1000), true)), OpcUa_Good);
        std::vector<int> got;
        for (int k = 1; k <= kChanges; ++k) {
            /* from the end of the first value's interval on, so that the
             * first value is a sample of its own too */
            g_tick = 1100 + offset + 100 * static_cast<uint64_t>(k - 1) + static_cast<uint64_t>(jitter[k % 10]);
            ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(k, g_tick), true)), OpcUa_Good);
            if (k % 10 == 0) {  // a publish now and then takes what the grid has queued
                for (const DataValueStruct& v : drain(item.get())) got.push_back(v.m_value.getInt32());
            }
        }
        // Moves the clock well past the last interval, so that the final pending sample is due and
        // comes out too.
        g_tick += 1000;
        for (const DataValueStruct& v : drain(item.get())) got.push_back(v.m_value.getInt32());
        // The expected result is 0 to 40 without a gap: the first value and all forty changes, in
        // order.
        std::vector<int> every(kChanges + 1);
        for (int k = 0; k <= kChanges; ++k) every[static_cast<size_t>(k)] = k;
        EXPECT_EQ(got, every);
    }
}

// Values are compared with the last one queued, not with the pending one. A value that returns
// close to the last queued one takes the pending sample away.
TEST_F(Filter, AValueBackInsideTheDeadbandCancelsTheSample) {
    Request request;
    request.sampling = 1000;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    ASSERT_EQ(code(setFilter(item.get(), 1, 1, 5)), OpcUa_Good);
    ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(100, 1000), true)), OpcUa_Good);
    g_tick = 2000;
    // Takes the 100 out, which makes it the value later ones are compared with.
    EXPECT_EQ(drain(item.get()).size(), 1u);
    g_tick = 2100;
    // 110 is 10 away from 100 and beyond the deadband of 5, so it becomes the pending sample. It
    // is not queued yet, because the interval has not ended.
    EXPECT_EQ(code(item->dataChanged(Attr(13), Stamped(110, 2100), true)), OpcUa_Good);
    EXPECT_NE(item->getPendingSample(), nullptr);
    g_tick = 2200;
    // 102 is only 2 away from 100. Nothing is left to report, so the 110 is dropped as well and
    // the status says that the value was ignored.
    EXPECT_EQ(code(item->dataChanged(Attr(13), Stamped(102, 2200), true)), OpcUa_GoodDataIgnored);
    EXPECT_EQ(item->getPendingSample(), nullptr);
    // Without the check the value is taken past the filter.
    EXPECT_EQ(code(item->dataChanged(Attr(13), Stamped(101, 2200), false)), OpcUa_Good);
    EXPECT_NE(item->getPendingSample(), nullptr);
}

// The item compares the server time of a value with its own clock. When the two drift apart by too
// much, it logs a jump, queues what was pending and starts a new grid at the current tick.
TEST_F(Filter, TimeJumpsReanchorTheGrid) {
    Request request;
    request.sampling = 100;
    request.queueSize = 10;
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead);
        request.clientHandle = ++m_handle;
        g_tick = 1000;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
        ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(1, 1000), true)), OpcUa_Good);
        g_tick = 1050;
        // Arrives within the first interval and replaces the 1 as the pending sample, so the queue
        // stays empty.
        ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(2, 1050), true)), OpcUa_Good);
        EXPECT_EQ(item->getQueuedCount(), 0u);
        LogCapture log;
        // Two intervals ahead of the mapped tick, or before the reference time.
        const uint64_t serverTick = ahead ? 1050 + 250 : 500;
        // The clock still stands at 1050 while the server time says 1300 or 500. The 2 is queued
        // at once and the 3 becomes pending with an interval that ends at 1050 + 100 = 1150.
        ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(3, serverTick), true)), OpcUa_Good);
        bool logged = false;
        for (const CapturedRecord& record : log.records())
            logged |= record.message == "TimeJump in server time detected";
        EXPECT_TRUE(logged);
        EXPECT_EQ(item->getQueuedCount(), 1u);  // the pending sample went first
        EXPECT_EQ(item->getReferenceTick(), 1050u);
        EXPECT_EQ(item->getSamplingTimerExpirationTick(), 1150u);
        // The grid goes on from the new pair: the next value in the same interval waits.
        g_tick = 1100;
        // Server time and clock have both moved by 50, so this is no new jump. The 4 comes before
        // 1150 and replaces the 3, which is why the result is 2 and 4.
        ASSERT_EQ(code(item->dataChanged(Attr(13), Stamped(4, serverTick + 50), true)), OpcUa_Good);
        EXPECT_EQ(item->getQueuedCount(), 1u);
        g_tick = 1150;
        std::vector<int> got;
        for (const DataValueStruct& v : drain(item.get())) got.push_back(v.m_value.getInt32());
        EXPECT_EQ(got, (std::vector<int>{2, 4}));
    }
}

// Goes through the statuses dataChanged can return and the marks it leaves: wrong attribute,
// disabled item, item about to be removed, and an index range without data.
TEST_F(Filter, DataChangedStatuses) {
    Request request;
    request.queueSize = 10;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    // The item monitors Value and is handed a DisplayName, which it must refuse instead of
    // queueing.
    EXPECT_EQ(code(item->dataChanged(Attr(4), Int32Value(1), true)), OpcUa_BadInvalidArgument);
    // A change of AccessLevel reaches a UserAccessLevel item as a new rights check.
    Request user;
    user.attribute = 18;
    user.clientHandle = 2;
    KwCmnPointer<QxServerDataChangeMonitoredItem> level = added(user);
    level->checkUserPermission(m_session.get());
    ASSERT_TRUE(level->areUserRightsChecked());
    // The call is refused like any foreign attribute but still has an effect: the access level is
    // part of the user's level, so the rights have to be checked again.
    EXPECT_EQ(code(level->dataChanged(Attr(17), Int32Value(3), true)), OpcUa_BadInvalidArgument);
    EXPECT_FALSE(level->areUserRightsChecked());

    // The semantics mark goes with the next sample only.
    item->dataSemanticsChanged();
    ASSERT_EQ(code(item->dataChanged(Attr(13), Int32Value(1), true)), OpcUa_Good);
    ASSERT_EQ(code(item->dataChanged(Attr(13), Int32Value(2), true)), OpcUa_Good);
    std::vector<DataValueStruct> values = drain(item.get());
    ASSERT_EQ(values.size(), 2u);
    // The first value after the semantics change has bit 0x4000 and the second does not, so the
    // mark is used up by one sample.
    EXPECT_EQ(static_cast<unsigned int>(values[0].m_statusCode) & 0x4000u, 0x4000u);
    EXPECT_EQ(static_cast<unsigned int>(values[1].m_statusCode) & 0x4000u, 0u);

    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    EXPECT_EQ(code(item->dataChanged(Attr(13), Int32Value(3), true)), OpcUa_BadInvalidState);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Reporting))), OpcUa_Good);
    // The mode is Reporting again, so the refusal that follows comes from the pending removal and
    // not from the mode.
    item->setScheduledForRemoval();
    EXPECT_EQ(code(item->dataChanged(Attr(13), Int32Value(3), true)), OpcUa_BadInvalidState);

    // An index range that selects nothing queues the subset's bad status.
    Request ranged;
    // Selects the sixth element, so an array needs at least six for the range to find anything.
    ranged.indexRange = "5";
    ranged.clientHandle = 3;
    KwCmnPointer<QxServerDataChangeMonitoredItem> subset = added(ranged);
    // Two elements do not reach index 5. The call itself succeeds and an entry with the bad status
    // is queued, so the client learns of it. The next array has six elements and yields an array
    // of one.
    ASSERT_EQ(code(subset->dataChanged(Attr(13), DoubleArray({1, 2}), true)), OpcUa_Good);
    ASSERT_EQ(code(subset->dataChanged(Attr(13), DoubleArray({1, 2, 3, 4, 5, 6}), true)), OpcUa_Good);
    values = drain(subset.get());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].m_statusCode, OpcUa_BadIndexRangeNoData);
    EXPECT_EQ(values[1].m_statusCode, OpcUa_Good);
    EXPECT_EQ(values[1].m_value.getArrayLength(), 1);
}

// Values lost in a queue of size 1 are the normal case there and are not counted as overflows;
// from a larger queue they are.
TEST_F(Filter, QueueOverflowsReachTheDiagnosticsAboveSizeOne) {
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    // The subscription's record, which counts the overflows.
    diagnostics->onSubscriptionCreated(m_session->getSessionId(), 9, 0, 100, 3, 9, 0, true);
    for (const unsigned int size : {1u, 3u}) {
        Request request;
        request.queueSize = size;
        request.clientHandle = 10 + size;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
        // The counter belongs to the subscription and runs on across both sizes, so only the
        // difference is compared.
        const unsigned int before = diagnostics->getMonitoringQueueOverflowCount(9);
        // With size 3 the fourth and fifth value each push one out, which gives 2. With size 1
        // four values are replaced and the count stays the same.
        for (int v = 1; v <= 6; ++v) ASSERT_EQ(code(item->dataChanged(Attr(13), Int32Value(v), true)), OpcUa_Good);
        // Six values, the sixth still pending: five queued into size places.
        EXPECT_EQ(diagnostics->getMonitoringQueueOverflowCount(9) - before, size == 1 ? 0u : 2u);
    }
}

// Queue entries are reused from a pool. After a warm-up a million more values must not make it
// create a single new entry.
TEST_F(Filter, AMillionValuesLeaveThePoolFlat) {
    Request request;
    request.queueSize = 10;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    ASSERT_NE(s_DataValueReportServer, nullptr);
    // Fills the queue beyond its size once, so that the pool has as many entries as this item ever
    // needs at one time.
    for (int v = 0; v < 1000; ++v) item->dataChanged(Attr(13), Int32Value(v), true);
    drain(item.get());
    const uint64_t created = s_DataValueReportServer->createdCount();
    for (int v = 0; v < 1000000; ++v) {
        item->dataChanged(Attr(13), Int32Value(v), true);
        // Fifty values come between two drains and the queue holds ten, so entries return to the
        // pool both by overflow and by publishing.
        if (v % 50 == 0) drain(item.get());
    }
    drain(item.get());
    // Compared with the count after the warm-up; one entry leaked now and then would show clearly
    // after so many values.
    EXPECT_EQ(s_DataValueReportServer->createdCount(), created);
    // Drained, the item holds its last queued value, at most a pending sample and one spare entry.
    EXPECT_LE(s_DataValueReportServer->createdCount() - s_DataValueReportServer->idleCount(), 3u);
    // Only the last queued value keeps an entry.
    item->clear();
    EXPECT_EQ(s_DataValueReportServer->idleCount(), s_DataValueReportServer->createdCount());
}

// Three writers, a draining thread and changes of queue size and interval work on one item at the
// same time. At the end each queue entry must be back in the pool.
TEST_F(Filter, ValuesFromSeveralThreadsWhileTheDrainRuns) {
    Request request;
    request.queueSize = 4;
    KwCmnPointer<QxServerDataChangeMonitoredItem> item = added(request);
    ASSERT_EQ(code(setFilter(item.get(), 1, 1, 0.5)), OpcUa_Good);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            // Each seventh value passes false and goes past the filter, so both paths run side by
            // side. The thread number is captured by value, because the loop variable changes
            // while the thread runs.
            for (int v = 0; v < 4000; ++v) item->dataChanged(Attr(13), Int32Value(v * (w + 1)), v % 7 != 0);
        });
    std::thread drainer([&] {
        while (!stop) {
            // The drainer also moves the clock, so intervals end while values are arriving.
            g_tick += 1;
            drain(item.get());
        }
    });
    for (int round = 0; round < 500; ++round) {
        // Sizes from 1 to 6 make the queue shrink below what it holds again and again, while the
        // interval switches between 0 and 5 ms.
        item->setQueueSize(1 + round % 6);
        item->setSamplingInterval(round % 3 == 0 ? 0 : 5);
    }
    // The writers finish first and the drainer runs until then, so that there is draining during
    // the whole time values arrive.
    for (std::thread& t : writers) t.join();
    stop = true;
    drainer.join();
    drain(item.get());
    EXPECT_EQ(item->getQueuedCount(), 0u);
    // Clearing releases the last queued value the item keeps for comparison. Only after that can
    // the idle entries equal the created ones, which shows that none was lost between the threads.
    item->clear();
    EXPECT_EQ(s_DataValueReportServer->idleCount(), s_DataValueReportServer->createdCount());
}

}  // namespace

}  // namespace monitoreditem_test
