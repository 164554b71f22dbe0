#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/likeexpression.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxeventfieldcache.h"
#include "core/server/qxfilterelementbudget.h"
#include "core/server/qxnotificationbudget.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxserverview.h"
#include "core/server/servernotificationmessage.h"
#include "core/server/qxservervariable.h"
#include "event_fixture.h"
#include "filter_builder.h"
#include "lifetime_lock_probe.h"
#include "message_records.h"
#include "opcua_string.h"
#include "test_event.h"
#include "utils/log_capture.h"

namespace eventitem_test {

namespace {

using EventFieldList = QxServerEventMonitoredItem::EventFieldList;
constexpr tagEnumMonitoringMode Mode(unsigned int mode) { return static_cast<tagEnumMonitoringMode>(mode); }
constexpr unsigned int Disabled = QxServerMonitoredItem::cModeDisabled;
constexpr unsigned int Sampling = QxServerMonitoredItem::cModeSampling;
constexpr unsigned int Reporting = QxServerMonitoredItem::cModeReporting;
const tagEnumTimestampsToReturn Neither = static_cast<tagEnumTimestampsToReturn>(3);

// Event types: BaseEvent, Condition, RefreshStart, RefreshEnd, RefreshRequired.
constexpr unsigned int BaseEvent = 2041, Condition = 2782, RefreshStart = 2787, RefreshEnd = 2788,
                       RefreshRequired = 2789;

bool Logged(LogCapture& log, unsigned int level, const std::string& text) {
    for (const CapturedRecord& r : log.records())
        if (r.level == level && r.source.rfind("QxServerMonitoredItem", 0) == 0 && r.message == text) return true;
    return false;
}
size_t CountAtOrAbove(LogCapture& log, unsigned int level, const std::string& source = std::string()) {
    size_t n = 0;
    for (const CapturedRecord& r : log.records()) n += r.level >= level && r.source.rfind(source, 0) == 0 ? 1 : 0;
    return n;
}

SimpleAttributeOperandStruct Select(const std::string& path, unsigned int type = 0, const char* range = nullptr) {
    const FilterOperandStruct op = fb::Field(path, type, 13, range);
    SimpleAttributeOperandStruct clause;
    clause.set(*static_cast<const SimpleAttributeOperandStruct*>(op.m_pOperand));
    return clause;
}

// Select clauses EventType and N (both of any type): enough to tell the entries apart.
EventFilterStruct LabelFilter() {
    EventFilterStruct filter;
    filter.addSelectClause(Select("EventType"));
    filter.addSelectClause(Select("N"));
    return filter;
}

// An unsupported operator: the where clause is invalid.
ContentFilterStruct InvalidWhere() { return fb::Filter({fb::Element(EnumFilterOperator_InView, {fb::Lit(fb::NodeId(0, 1))})}); }

// What a client asks for in one create of an event item.
struct Request {
    unsigned int attribute = 12;
    unsigned int mode = Reporting;
    unsigned int queueSize = 2;
    bool discardOldest = true;
    unsigned int clientHandle = 1;
};

// The stack records of a create with a decoded EventFilter (or none), cleared when they go.
struct CreateRecords {
    CreateRecords(const Request& r, const NodeIdStruct& node, const EventFilterStruct* filter) {
        OpcUa_ReadValueId_Initialize(&itemToMonitor);
        OpcUa_MonitoringParameters_Initialize(&parameters);
        OpcUa_ExtensionObject_Initialize(&filterResult);
        node.get(itemToMonitor.NodeId);
        itemToMonitor.AttributeId = r.attribute;
        mode = static_cast<OpcUa_MonitoringMode>(r.mode);
        parameters.ClientHandle = r.clientHandle;
        parameters.QueueSize = r.queueSize;
        parameters.DiscardOldest = r.discardOldest ? OpcUa_True : OpcUa_False;
        if (filter != nullptr) {
            EXPECT_EQ(code(filter->getOpcUaExtensionObject(parameters.Filter, {})), OpcUa_Good);
        }
    }
    ~CreateRecords() {
        OpcUa_ReadValueId_Clear(&itemToMonitor);
        OpcUa_MonitoringParameters_Clear(&parameters);
        OpcUa_ExtensionObject_Clear(&filterResult);
    }
    // The element status codes of the EventFilterResult written into filterResult.
    std::vector<unsigned int> whereResults() const {
        std::vector<unsigned int> out;
        if (filterResult.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) return out;
        const OpcUa_EventFilterResult* result =
            static_cast<const OpcUa_EventFilterResult*>(filterResult.Body.EncodeableObject.Object);
        for (int i = 0; i < result->WhereClauseResult.NoOfElementResults; ++i)
            out.push_back(result->WhereClauseResult.ElementResults[i].StatusCode);
        return out;
    }
    // The operand status codes of where clause element i (empty when it has none).
    std::vector<unsigned int> operandResults(int i) const {
        std::vector<unsigned int> out;
        if (filterResult.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) return out;
        const OpcUa_EventFilterResult* result =
            static_cast<const OpcUa_EventFilterResult*>(filterResult.Body.EncodeableObject.Object);
        if (i >= result->WhereClauseResult.NoOfElementResults) return out;
        const OpcUa_ContentFilterElementResult& element = result->WhereClauseResult.ElementResults[i];
        for (int j = 0; j < element.NoOfOperandStatusCodes; ++j) out.push_back(element.OperandStatusCodes[j]);
        return out;
    }
    OpcUa_ReadValueId itemToMonitor;
    OpcUa_MonitoringMode mode;
    OpcUa_MonitoringParameters parameters;
    OpcUa_ExtensionObject filterResult;
};

std::string NodeNumber(const ValueStruct& value) {
    if (value.getDataType() != ValueStruct::DataTypeNodeId || value.getScalarRecord() == nullptr) return "?";
    return std::to_string(static_cast<const NodeIdStruct*>(value.getScalarRecord())->getNumeric());
}

// An entry as a label: RR, RS, RE, c<N> for a condition, N otherwise (from the LabelFilter's fields).
std::string Label(const EventFieldList* entry) {
    const ValueReport* type = entry->fields().first();
    if (type == nullptr) return "-";
    const std::string number = NodeNumber(type->m_value);
    if (number == "?") return "?";
    if (number == std::to_string(RefreshRequired)) return "RR";
    if (number == std::to_string(RefreshStart)) return "RS";
    if (number == std::to_string(RefreshEnd)) return "RE";
    const ValueReport* n = type->m_pNext;
    const std::string value = n != nullptr && n->m_value.getDataType() == ValueStruct::DataTypeInt32
                                  ? std::to_string(n->m_value.getInt32())
                                  : "null";
    return number == std::to_string(Condition) ? "c" + value : value;
}

class EventItem : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        m_app = new QxApplication();
        QxApplication::m_instance = m_app;
        m_endpoint = new QxServerEndpoint();
        m_session = new QxServerSession();
        m_session->setEndpoint(m_endpoint.get());
        m_session->setSessionNumber(77);
        m_subscription = new QxServerSubscription(9);
        m_subscription->setSession(m_session.get());
        m_source = object(2, 600, "Source");
        // The event types that filters name.
        for (unsigned int id : {BaseEvent, Condition, RefreshStart, RefreshEnd, RefreshRequired}) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::ObjectType));
            type->m_nodeId.setNumeric_API(0, id);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
    }
    void TearDown() override {
        m_subscription->close(false);
        m_subscription = nullptr;
        m_session = nullptr;
        m_endpoint = nullptr;
        m_source = nullptr;
        EventTest::TearDown();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
    }

    tagEnumStatusCode create(QxServerEventMonitoredItem* item, QxServerBaseNode* node, const Request& r,
                             const EventFilterStruct* filter, std::vector<unsigned int>* whereResults = nullptr,
                             std::vector<unsigned int>* firstOperandResults = nullptr) {
        CreateRecords records(r, node != nullptr ? node->getNodeId() : Id(2, 1), filter);
        const tagEnumStatusCode status = item->create(m_subscription.get(), node, Neither, records.itemToMonitor,
                                                      records.mode, records.parameters, records.filterResult);
        if (whereResults != nullptr) *whereResults = records.whereResults();
        if (firstOperandResults != nullptr) *firstOperandResults = records.operandResults(0);
        return status;
    }

    // A ModifyMonitoredItems of the item to the filter (queue size 2, discard newest, its client handle): the item's status.
    static unsigned int modifyFilter(QxServerEventMonitoredItem* item, const EventFilterStruct& filter,
                                     unsigned int queueSize = 2, bool discardOldest = false) {
        OpcUa_MonitoredItemModifyRequest request;
        OpcUa_MonitoredItemModifyRequest_Initialize(&request);
        OpcUa_MonitoredItemModifyResult result;
        OpcUa_MonitoredItemModifyResult_Initialize(&result);
        request.RequestedParameters.ClientHandle = item->getClientHandle();
        request.RequestedParameters.QueueSize = queueSize;
        request.RequestedParameters.DiscardOldest = discardOldest ? OpcUa_True : OpcUa_False;
        EXPECT_EQ(code(filter.getOpcUaExtensionObject(request.RequestedParameters.Filter, {})), OpcUa_Good);
        item->modify(OpcUa_TimestampsToReturn_Neither, &request, &result);
        const unsigned int status = result.StatusCode;
        OpcUa_MonitoredItemModifyResult_Clear(&result);
        OpcUa_MonitoredItemModifyRequest_Clear(&request);
        return status;
    }

    // A created item taken into the subscription, on the Source object unless told otherwise.
    KwCmnPointer<QxServerEventMonitoredItem> added(const Request& r = Request(),
                                                  const EventFilterStruct& filter = LabelFilter(),
                                                  QxServerBaseNode* node = nullptr) {
        KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
        EXPECT_EQ(code(create(item.get(), node != nullptr ? node : m_source.get(), r, &filter)), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->addMonitoredItem(item.get())), OpcUa_Good);
        return item;
    }

    // The subscription's part: take what the item reports, hand each entry back to the pool.
    static std::vector<std::string> drain(QxServerEventMonitoredItem* item) {
        std::vector<std::string> labels;
        EventFieldList* entry = nullptr;
        while (item->hasEventNotificationsToReport() && item->dequeueEventNotification(&entry) == OpcUa_Good) {
            labels.push_back(Label(entry));
            s_EventFieldListServer->releaseItem(entry);
        }
        return labels;
    }

    // The queue as labels, oldest first, without taking anything.
    static std::string queued(const QxServerEventMonitoredItem* item) {
        std::string out;
        for (const EventFieldList* e = item->getFirstQueuedEvent(); e != nullptr; e = e->m_pNext)
            out += (out.empty() ? "" : " ") + Label(e);
        return out;
    }

    static TestEvent Event(unsigned int type, int n, int severity = 500) {
        TestEvent event(Id(0, type));
        event.setField("EventType", fb::NodeId(0, type));
        event.setField("N", fb::Int32(n));
        event.setField("Severity", fb::UInt16(static_cast<unsigned short>(severity)));
        return event;
    }

    KwCmnPointer<QxApplication> m_app;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    KwCmnPointer<QxServerSession> m_session;
    KwCmnPointer<QxServerSubscription> m_subscription;
    KwCmnPointer<QxServerObject> m_source;
};

}  // namespace

// ---------------------------------------------------------------- create and filter

TEST_F(EventItem, CreateRefusalsLeaveTheItemCleared) {
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(2, 700);
    ASSERT_EQ(code(m_root->addNode(variable.get())), OpcUa_Good);
    KwCmnPointer<QxServerObject> silent = object(2, 701, "Silent");
    silent->setEventNotifier(0);
    KwCmnPointer<QxServerView> view(new QxServerView());
    view->m_nodeId.setNumeric_API(2, 702);
    ASSERT_EQ(code(m_root->addNode(view.get())), OpcUa_Good);
    EventFilterStruct invalid = LabelFilter();
    invalid.m_whereClause.set(InvalidWhere());

    struct Case {
        const char* what;
        QxServerBaseNode* node;
        Request request;
        const EventFilterStruct* filter;
        unsigned int expected;
        const char* record;
    };
    Request sampling;
    sampling.mode = Sampling;
    Request value;
    value.attribute = 13;
    const EventFilterStruct plain = LabelFilter();
    const std::vector<Case> cases = {
        {"variable", variable.get(), Request(), &plain, OpcUa_BadFilterNotAllowed,
         "Event monitored items may be used to subscribe only to Object or View nodes."},
        {"notifier 0", silent.get(), Request(), &plain, OpcUa_BadNodeAttributesInvalid,
         "The nodes to which the MI subscribes must have the 'SubscribeToEvens' flags in the EventNotifier "
         "attribute set."},
        {"view", view.get(), Request(), &plain, OpcUa_BadInvalidArgument,
         "Monitored item could not be registered with the node: BadInvalidArgument"},
        {"sampling", m_source.get(), sampling, &plain, OpcUa_BadNotSupported,
         "Sampling monitoring mode is not supported for event monitored items."},
        {"value attribute", m_source.get(), value, &plain, OpcUa_BadFilterNotAllowed,
         "Attribute ID must be set to EventNotifier for event monitored items."},
        {"no filter", m_source.get(), Request(), nullptr, OpcUa_BadEventFilterInvalid,
         "No event filter has been specified for event monitored item."},
        {"invalid where clause", m_source.get(), Request(), &invalid, OpcUa_BadMonitoredItemFilterInvalid,
         "Content filter is not valid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
        std::vector<unsigned int> where;
        EXPECT_EQ(code(create(item.get(), c.node, c.request, c.filter, &where)), c.expected);
        EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Error, c.record));
        EXPECT_EQ(item->getNode(), nullptr);
        EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringMode_API()), Disabled);
        EXPECT_TRUE(item->getSubscription().isNull());
        EXPECT_EQ(item->getQueuedEventCount(), 0u);
        EXPECT_EQ(m_source->getEventMonitoredItemCount(), 0u);
        // The client learns why its where clause was refused.
        EXPECT_EQ(where, c.filter == &invalid ? std::vector<unsigned int>{OpcUa_BadFilterOperatorUnsupported}
                                              : std::vector<unsigned int>{});
    }

    // The same on a notifying Object passes, the queue size revised.
    KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
    Request big;
    big.queueSize = 5000;
    ASSERT_EQ(code(create(item.get(), m_source.get(), big, &plain)), OpcUa_Good);
    EXPECT_EQ(item->getNode(), m_source.get());
    EXPECT_EQ(item->getQueueSize(), 1000u);
    EXPECT_EQ(item->getQueueCapacity(), 1000u);
    EXPECT_EQ(item->getSubscriptionId(), 9u);
    EXPECT_EQ(code(item->dataChanged(static_cast<tagEnumAttributeId>(12), DataValueStruct(), true)),
              OpcUa_BadInvalidState);
    item->clear();
}

TEST_F(EventItem, QueueSizesAreRevisedToTheApplicationsMaximum) {
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    const std::vector<std::pair<unsigned int, unsigned int>> cases = {{0, 1000}, {1001, 1000}, {1000, 1000}, {7, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(code(item->setQueueSize(c.first)), OpcUa_Good);
        EXPECT_EQ(item->getQueueSize(), c.second) << c.first;
    }
    ASSERT_EQ(code(m_app->setMaxEventMonitoringQueueSize_API(50)), OpcUa_Good);
    item->setQueueSize(0);
    EXPECT_EQ(item->getQueueSize(), 50u);
}

TEST_F(EventItem, SetFilterChecksTheBodyAndKeepsTheFilterItHadOnRefusal) {
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    const EventFilterStruct* before = item->getEventFilter();
    ASSERT_EQ(before->m_noOfSelectClauses, 2u);

    OpcUa_DataChangeFilter dataChange;
    OpcUa_DataChangeFilter_Initialize(&dataChange);
    struct Case {
        const char* what;
        OpcUa_ExtensionObjectEncoding encoding;
        OpcUa_EncodeableType* type;
        void* body;
        unsigned int expected;
        const char* record;  // null: no record at all
    };
    const std::vector<Case> cases = {
        {"no body", OpcUa_ExtensionObjectEncoding_None, nullptr, nullptr, OpcUa_BadEventFilterInvalid,
         "No event filter has been specified for event monitored item."},
        {"still encoded", OpcUa_ExtensionObjectEncoding_Binary, nullptr, nullptr, OpcUa_BadEncodingError,
         "Invalid encodeable object in filter object."},
        {"no type", OpcUa_ExtensionObjectEncoding_EncodeableObject, nullptr, &dataChange, OpcUa_BadEncodingError,
         "Invalid filter object type. (type = NULL)"},
        {"data change filter", OpcUa_ExtensionObjectEncoding_EncodeableObject, &OpcUa_DataChangeFilter_EncodeableType,
         &dataChange, OpcUa_BadEncodingError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        OpcUa_ExtensionObject filter, result;
        OpcUa_ExtensionObject_Initialize(&filter);
        OpcUa_ExtensionObject_Initialize(&result);
        filter.Encoding = c.encoding;
        filter.Body.EncodeableObject.Type = c.type;
        filter.Body.EncodeableObject.Object = c.body;
        EXPECT_EQ(code(item->setFilter(filter, result)), c.expected);
        if (c.record != nullptr) {
            EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Error, c.record));
        } else {
            EXPECT_EQ(CountAtOrAbove(log, NaltoUtil::TraceLevel::Debug), 0u);
        }
        EXPECT_EQ(result.Encoding, OpcUa_ExtensionObjectEncoding_None);
        EXPECT_EQ(item->getEventFilter(), before);
    }

    // Modify with an invalid where clause: refused, result written, client handle and filter kept.
    EventFilterStruct invalid;
    invalid.addSelectClause(Select("Severity"));
    invalid.m_whereClause.set(InvalidWhere());
    OpcUa_MonitoredItemModifyRequest request;
    OpcUa_MonitoredItemModifyRequest_Initialize(&request);
    OpcUa_MonitoredItemModifyResult result;
    OpcUa_MonitoredItemModifyResult_Initialize(&result);
    request.RequestedParameters.ClientHandle = 44;
    request.RequestedParameters.QueueSize = 9;
    ASSERT_EQ(code(invalid.getOpcUaExtensionObject(request.RequestedParameters.Filter, {})), OpcUa_Good);
    item->modify(OpcUa_TimestampsToReturn_Neither, &request, &result);
    EXPECT_EQ(code(static_cast<tagEnumStatusCode>(result.StatusCode)), OpcUa_BadMonitoredItemFilterInvalid);
    EXPECT_EQ(result.FilterResult.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(item->getClientHandle(), 1u);
    EXPECT_EQ(item->getQueueSize(), 2u);
    EXPECT_EQ(item->getEventFilter(), before);
    OpcUa_MonitoredItemModifyResult_Clear(&result);

    // A valid one replaces the filter and leaves the result alone.
    invalid.m_whereClause.clear();
    OpcUa_MonitoredItemModifyResult_Initialize(&result);
    OpcUa_ExtensionObject_Clear(&request.RequestedParameters.Filter);
    ASSERT_EQ(code(invalid.getOpcUaExtensionObject(request.RequestedParameters.Filter, {})), OpcUa_Good);
    item->modify(OpcUa_TimestampsToReturn_Neither, &request, &result);
    EXPECT_EQ(result.StatusCode, OpcUa_Good);
    EXPECT_EQ(result.FilterResult.Encoding, OpcUa_ExtensionObjectEncoding_None);
    EXPECT_EQ(item->getClientHandle(), 44u);
    EXPECT_EQ(item->getQueueSize(), 9u);
    EXPECT_EQ(item->getEventFilter()->m_noOfSelectClauses, 1u);
    OpcUa_MonitoredItemModifyResult_Clear(&result);
    OpcUa_MonitoredItemModifyRequest_Clear(&request);
}

/* The select clauses of a filter are bounded (every one is a field of every
 * event queued): beyond the application's bound a create is refused and a
 * modify keeps the filter the item had, with BadTooManyOperations and a
 * record naming the count; at the bound the filter is taken. */
TEST_F(EventItem, SelectClausesAreBoundedPerFilter) {
    EXPECT_EQ(m_app->getMaxSelectClausesPerEventFilter_API(), 128u);
    EXPECT_EQ(code(m_app->setMaxSelectClausesPerEventFilter_API(0)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(m_app->setMaxSelectClausesPerEventFilter_API(3)), OpcUa_Good);
    const auto Selecting = [](unsigned int clauses) {
        EventFilterStruct filter;
        for (unsigned int i = 0; i < clauses; ++i) filter.addSelectClause(Select("Severity"));
        return filter;
    };
    Request r;
    {
        LogCapture log;
        KwCmnPointer<QxServerEventMonitoredItem> refused(new QxServerEventMonitoredItem());
        const EventFilterStruct four = Selecting(4);
        EXPECT_EQ(code(create(refused.get(), m_source.get(), r, &four)), OpcUa_BadTooManyOperations);
        EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Error, "Event filter refused: 4 select clauses, at most 3"));
    }
    KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
    const EventFilterStruct three = Selecting(3);
    ASSERT_EQ(code(create(item.get(), m_source.get(), r, &three)), OpcUa_Good);
    ASSERT_EQ(code(m_subscription->addMonitoredItem(item.get())), OpcUa_Good);
    const EventFilterStruct* before = item->getEventFilter();
    ASSERT_EQ(before->m_noOfSelectClauses, 3u);

    EXPECT_EQ(modifyFilter(item.get(), Selecting(1000)), OpcUa_BadTooManyOperations);
    EXPECT_EQ(item->getEventFilter(), before);
    EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
    EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
}

// ---------------------------------------------------------------- queue scripts

/* Steps, each with what the queue holds after it: e = the next numbered
 * event, t = take one, b = begin refresh, c = a condition, E = end refresh,
 * q<N> = queue size N. Expected: labels | refresh-required position |
 * capacity (- for lifted) | refresh in progress. */
struct Step {
    std::string op;
    std::string expected;
};
struct Script {
    const char* name;
    bool discardOldest;
    unsigned int queueSize;
    std::vector<Step> steps;
};

TEST_F(EventItem, OverflowAndRefreshScripts) {
    const std::vector<Script> scripts = {
        {"discard oldest", true, 2,
         {{"e", "1|0|2|0"}, {"e", "1 2|0|2|0"}, {"e", "2 3 RR|3|2|0"}, {"e", "RR 4|1|2|0"}, {"e", "4 5 RR|3|2|0"},
          {"t", "5 RR|2|2|0"}, {"t", "RR|1|2|0"}, {"t", "|0|2|0"}, {"e", "6|0|2|0"}}},
        {"discard newest", false, 2,
         {{"e", "1|0|2|0"}, {"e", "1 2|0|2|0"}, {"e", "1 2 RR|3|2|0"}, {"e", "1 2 RR|3|2|0"}, {"t", "2 RR|2|2|0"},
          {"e", "2 RR|2|2|0"}, {"t", "RR|1|2|0"}, {"e", "RR 6|1|2|0"}, {"t", "6|0|2|0"}, {"e", "6 7|0|2|0"},
          {"e", "6 7 RR|3|2|0"}}},
        {"shrinking, discard oldest", true, 5,
         {{"e", "1|0|5|0"}, {"e", "1 2|0|5|0"}, {"e", "1 2 3|0|5|0"}, {"e", "1 2 3 4|0|5|0"},
          {"q2", "3 4 RR|3|2|0"}, {"q1", "RR|1|1|0"}}},
        {"shrinking, discard newest", false, 5,
         {{"e", "1|0|5|0"}, {"e", "1 2|0|5|0"}, {"e", "1 2 3|0|5|0"}, {"q1", "1 RR|2|1|0"}, {"q3", "1 RR|2|3|0"}}},
        {"refresh, discard oldest", true, 2,
         {{"e", "1|0|2|0"}, {"e", "1 2|0|2|0"}, {"b", "1 2 RS|0|-|1"}, {"c", "1 2 RS c101|0|-|1"},
          {"c", "1 2 RS c101 c102|0|-|1"}, {"c", "1 2 RS c101 c102 c103|0|-|1"},
          {"E", "1 2 RS c101 c102 c103 RE|0|7|1"}, {"e", "2 RS c101 c102 c103 RE 3 RR|8|7|1"},
          {"t", "RS c101 c102 c103 RE 3 RR|7|7|1"}, {"t", "c101 c102 c103 RE 3 RR|6|6|1"},
          {"t", "c102 c103 RE 3 RR|5|5|1"}, {"t", "c103 RE 3 RR|4|4|1"}, {"t", "RE 3 RR|3|3|1"},
          {"t", "3 RR|2|2|0"}, {"e", "RR 4|1|2|0"}}},
        {"refresh, discard newest", false, 2,
         {{"e", "1|0|2|0"}, {"e", "1 2|0|2|0"}, {"b", "1 2 RS|0|-|1"}, {"c", "1 2 RS c101|0|-|1"},
          {"c", "1 2 RS c101 c102|0|-|1"}, {"c", "1 2 RS c101 c102 c103|0|-|1"},
          {"E", "1 2 RS c101 c102 c103 RE|0|7|1"}, {"e", "1 2 RS c101 c102 c103 RE RR|8|7|1"},
          {"t", "2 RS c101 c102 c103 RE RR|7|7|1"}, {"t", "RS c101 c102 c103 RE RR|6|7|1"},
          {"t", "c101 c102 c103 RE RR|5|6|1"}, {"t", "c102 c103 RE RR|4|5|1"}, {"t", "c103 RE RR|3|4|1"},
          {"t", "RE RR|2|3|1"}, {"t", "RR|1|2|0"}}},
        {"events during a refresh never overflow", true, 2,
         {{"e", "1|0|2|0"}, {"e", "1 2|0|2|0"}, {"e", "2 3 RR|3|2|0"}, {"b", "2 3 RR RS|0|-|1"},
          {"e", "2 3 RR RS 4|0|-|1"}, {"e", "2 3 RR RS 4 5|0|-|1"}, {"c", "2 3 RR RS 4 5 c101|0|-|1"},
          {"q5", "2 3 RR RS 4 5 c101|0|-|1"}, {"E", "2 3 RR RS 4 5 c101 RE|0|10|1"},
          {"t", "3 RR RS 4 5 c101 RE|0|10|1"}, {"t", "RR RS 4 5 c101 RE|0|10|1"}, {"t", "RS 4 5 c101 RE|0|10|1"},
          {"t", "4 5 c101 RE|0|9|1"}, {"t", "5 c101 RE|0|8|1"}, {"t", "c101 RE|0|7|1"}, {"t", "RE|0|6|1"},
          {"t", "|0|5|0"}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        Request request;
        request.discardOldest = script.discardOldest;
        request.queueSize = script.queueSize;
        request.clientHandle = 100 + static_cast<unsigned int>(&script - &scripts[0]);
        KwCmnPointer<QxServerEventMonitoredItem> item = added(request);
        int next = 0;
        int condition = 100;
        for (size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + " " + step.op);
            if (step.op == "e") {
                TestEvent event = Event(BaseEvent, ++next);
                ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
            } else if (step.op == "t") {
                EventFieldList* entry = nullptr;
                ASSERT_EQ(code(item->dequeueEventNotification(&entry)), OpcUa_Good);
                s_EventFieldListServer->releaseItem(entry);
            } else if (step.op == "b" || step.op == "E") {
                TestEvent event = Event(step.op == "b" ? RefreshStart : RefreshEnd, 0);
                ASSERT_EQ(code(step.op == "b" ? item->beginRefresh(&event) : item->endRefresh(&event)), OpcUa_Good);
            } else if (step.op == "c") {
                TestEvent event = Event(Condition, ++condition);
                ASSERT_EQ(code(item->reportEvent_API(&event, false)), OpcUa_Good);
            } else {
                ASSERT_EQ(code(item->setQueueSize(static_cast<unsigned int>(std::stoul(step.op.substr(1))))),
                          OpcUa_Good);
            }
            const unsigned int capacity = item->getQueueCapacity();
            const std::string state = queued(item.get()) + "|" + std::to_string(item->getRefreshRequiredPosition()) +
                                      "|" + (capacity == 0xFFFFFFFFu ? "-" : std::to_string(capacity)) + "|" +
                                      (item->refeshInProgress() ? "1" : "0");
            EXPECT_EQ(state, step.expected);
        }
        item->clear();
    }
}

TEST_F(EventItem, OverflowRecords) {
    Request request;
    KwCmnPointer<QxServerEventMonitoredItem> item = added(request);
    LogCapture log;
    for (int n = 1; n <= 4; ++n) {
        TestEvent event = Event(BaseEvent, n);
        ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    }
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Warning,
                       "MI  ns=2;i=600: queue overflow, 2 events in queue, in refresh: 0"));
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Info, "   refresh required enqueued"));
    // The second overflow, its RefreshRequired entry not yet taken by the client, is counted, not recorded.
    EXPECT_FALSE(Logged(log, NaltoUtil::TraceLevel::Warning,
                        "MI  ns=2;i=600: queue overflow, 3 events in queue, in refresh: 0"));
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Info, "   refresh already in queue at pos 1"));
    // The RefreshRequired entry carries the select clauses applied to a RefreshRequiredEvent.
    EXPECT_EQ(queued(item.get()), "RR 4");
    const ValueReport* n = item->getFirstQueuedEvent()->fields().first()->m_pNext;
    EXPECT_EQ(n->m_value.getDataType(), ValueStruct::DataTypeNull);
    EXPECT_EQ(code(n->m_status), OpcUa_BadNodeIdUnknown);
}

TEST_F(EventItem, EmptyingTheQueueForgetsThePositionsOfItsEntries) {
    // A RefreshRequired entry that went with the queue does not stop the next one.
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    for (int n = 1; n <= 3; ++n) {
        TestEvent event = Event(BaseEvent, n);
        m_source->reportEvent_API(&event);
    }
    ASSERT_EQ(item->getRefreshRequiredPosition(), 3u);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Reporting))), OpcUa_Good);
    for (int n = 4; n <= 6; ++n) {
        TestEvent event = Event(BaseEvent, n);
        m_source->reportEvent_API(&event);
    }
    EXPECT_EQ(queued(item.get()), "5 6 RR");

    // A refresh whose entries went with the queue ends when its RefreshEnd is taken.
    drain(item.get());
    TestEvent start = Event(RefreshStart, 0), end = Event(RefreshEnd, 0), condition = Event(Condition, 101);
    ASSERT_EQ(code(item->beginRefresh(&start)), OpcUa_Good);
    item->reportEvent_API(&condition, false);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Reporting))), OpcUa_Good);
    ASSERT_EQ(code(item->endRefresh(&end)), OpcUa_Good);
    EXPECT_EQ(drain(item.get()), std::vector<std::string>{"RE"});
    EXPECT_FALSE(item->refeshInProgress());
    EXPECT_EQ(item->getQueueCapacity(), 2u);

    // A refresh whose RefreshEnd never reaches the queue leaves it bounded.
    ASSERT_EQ(code(item->beginRefresh(&start)), OpcUa_Good);
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    ASSERT_EQ(code(item->endRefresh(&end)), OpcUa_Good);
    EXPECT_FALSE(item->refeshInProgress());
    EXPECT_EQ(item->getQueueCapacity(), 2u);
}

// ---------------------------------------------------------------- fields and clauses

TEST_F(EventItem, OneFieldPerSelectClause) {
    EventFilterStruct filter;
    filter.addSelectClause(Select("EventType"));
    filter.addSelectClause(Select("Severity", BaseEvent));
    filter.addSelectClause(Select("Missing"));
    filter.addSelectClause(Select("Severity", Condition));  // another event type
    filter.addSelectClause(Select("List", 0, "1:2"));
    filter.addSelectClause(Select("List"));
    KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
    {
        // A range that does not parse, as a client may send it.
        CreateRecords records(Request(), m_source->getNodeId(), &filter);
        OpcUa_EventFilter* body = static_cast<OpcUa_EventFilter*>(records.parameters.Filter.Body.EncodeableObject.Object);
        OpcUa_String_Clear(&body->SelectClauses[5].IndexRange);
        OpcUa_String_AttachCopy(&body->SelectClauses[5].IndexRange, "x");
        ASSERT_EQ(code(item->create(m_subscription.get(), m_source.get(), Neither, records.itemToMonitor, records.mode,
                                    records.parameters, records.filterResult)),
                  OpcUa_Good);
    }
    TestEvent event = Event(BaseEvent, 1, 300);
    event.setField("List", fb::Texts({"a", "b", "c"}));
    LogCapture log;
    ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    ASSERT_EQ(item->getQueuedEventCount(), 1u);
    const EventFieldList* entry = item->getFirstQueuedEvent();
    EXPECT_EQ(entry->m_clientHandle, 1u);
    std::vector<unsigned int> statuses;
    std::vector<unsigned int> types;
    for (const ValueReport* r = entry->fields().first(); r != nullptr; r = r->m_pNext) {
        statuses.push_back(code(r->m_status));
        types.push_back(r->m_value.getDataType());
    }
    const unsigned int unparsable = code(Select("List", 0, "x").m_indexRange.getParseStatus());
    EXPECT_NE(unparsable, OpcUa_Good);
    EXPECT_EQ(statuses, (std::vector<unsigned int>{OpcUa_Good, OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_Bad,
                                                   OpcUa_Good, unparsable}));
    EXPECT_EQ(types, (std::vector<unsigned int>{ValueStruct::DataTypeNodeId, ValueStruct::DataTypeUInt16,
                                                ValueStruct::DataTypeNull, ValueStruct::DataTypeNull,
                                                ValueStruct::DataTypeString, ValueStruct::DataTypeNull}));
    EXPECT_EQ(entry->fields().first()->m_pNext->m_pNext->m_pNext->m_pNext->m_value.getArrayLength(), 2);
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Debug,
                       "The EventFilter : SimpleAttributeOperand browse path points to a non existing node."));
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Debug,
                       "The event type is not of type or a sub type of the specified filter type"));

    // Without an EventType every field is Null with BadInternalError (init keeps fields it does not write,
    // so the event starts without any).
    KwCmnPointer<QxServerBaseEventNotification> typeless(new QxServerBaseEventNotification(nullptr));
    typeless->init_API(nullptr);
    ASSERT_EQ(code(item->reportEvent_API(typeless.get(), true)), OpcUa_Good);
    EXPECT_TRUE(Logged(log, NaltoUtil::TraceLevel::Error,
                       "Event notification has no underlying event object nor an event type specified."));
    const EventFieldList* last = item->getFirstQueuedEvent()->m_pNext;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->fields().count(), 6u);
    for (const ValueReport* r = last->fields().first(); r != nullptr; r = r->m_pNext) {
        EXPECT_EQ(code(r->m_status), OpcUa_BadInternalError);
        EXPECT_EQ(r->m_value.getDataType(), ValueStruct::DataTypeNull);
    }

    // No select clauses: every passing event queues an empty field list.
    Request other;
    other.clientHandle = 2;
    KwCmnPointer<QxServerEventMonitoredItem> bare = added(other, EventFilterStruct());
    ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    ASSERT_EQ(bare->getQueuedEventCount(), 1u);
    EXPECT_EQ(bare->getFirstQueuedEvent()->fields().count(), 0u);
}

// A literal Like pattern is compiled when the item takes the filter, not per event; its length is bounded.
TEST_F(EventItem, LikePatternsAreCompiledOnceAndBoundedInLength) {
    using namespace fb;
    EventFilterStruct filter = LabelFilter();
    filter.m_whereClause.set(Filter({Element(EnumFilterOperator_Like, {Field("Message"), Lit(Text("Boiler [0-9]%"))})}));
    Request request;
    request.queueSize = 100;
    const unsigned long long before = LikeExpression::compilations();
    KwCmnPointer<QxServerEventMonitoredItem> item = added(request, filter);
    EXPECT_EQ(LikeExpression::compilations() - before, 1u);
    for (int n = 0; n < 50; ++n) {
        TestEvent event = Event(BaseEvent, n);
        event.setField("Message", Text(n % 2 == 0 ? "Boiler 3 overheated" : "Pump 3 overheated"));
        ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    }
    EXPECT_EQ(item->getQueuedEventCount(), 25u);
    EXPECT_EQ(LikeExpression::compilations() - before, 1u);

    struct Row {
        const char* name;
        size_t patternLength;
        unsigned int maxLength;
        unsigned int status;
    };
    const Row rows[] = {
        {"at the default limit", 1024, 1024, OpcUa_Good},
        {"beyond the default limit", 1025, 1024, OpcUa_BadMonitoredItemFilterInvalid},
        {"within a raised limit", 1025, 4096, OpcUa_Good},
        {"beyond a lowered limit", 9, 8, OpcUa_BadMonitoredItemFilterInvalid},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(code(m_app->setMaxLikePatternLength_API(row.maxLength)), OpcUa_Good);
        EventFilterStruct longer = LabelFilter();
        longer.m_whereClause.set(
            Filter({Element(EnumFilterOperator_Like, {Field("Message"), Lit(Text(std::string(row.patternLength, '%').c_str()))})}));
        KwCmnPointer<QxServerEventMonitoredItem> other(new QxServerEventMonitoredItem());
        std::vector<unsigned int> operands;
        EXPECT_EQ(code(create(other.get(), m_source.get(), Request(), &longer, nullptr, &operands)), row.status) << row.name;
        if (row.status != OpcUa_Good) {
            EXPECT_EQ(operands, (std::vector<unsigned int>{OpcUa_Good, OpcUa_BadFilterOperandInvalid})) << row.name;
        }
    }
}

/* Where clauses hold their elements against the session's budget and the
 * server's while the item keeps them: refused beyond a budget with
 * BadTooManyOperations, given back when the filter is replaced or the item
 * goes; a filter that replaces another only needs room for the difference. */
TEST_F(EventItem, WhereClauseElementsAreBudgeted) {
    using namespace fb;
    const unsigned long long serverBefore = QxFilterElementCharge::serverHeld();
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerFilter_API(4)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerSession_API(6)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerServer_API(serverBefore + 100)), OpcUa_Good);
    const auto Where = [](unsigned int elements) {
        std::vector<ContentFilterElementStruct> list;
        for (unsigned int i = 0; i + 1 < elements; ++i) list.push_back(Element(EnumFilterOperator_Not, {El(i + 1)}));
        list.push_back(Element(EnumFilterOperator_GreaterThan, {Field("Severity"), Lit(UInt16(100))}));
        EventFilterStruct filter = LabelFilter();
        filter.m_whereClause.set(Filter(list));
        return filter;
    };
    const std::shared_ptr<QxFilterElementBudget> budget = m_session->getFilterElementBudget();
    Request r;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    const auto Add = [&](unsigned int elements) {
        KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
        r.clientHandle++;
        const EventFilterStruct filter = Where(elements);
        const unsigned int status = code(create(item.get(), m_source.get(), r, &filter));
        if (status == OpcUa_Good) {
            EXPECT_EQ(code(m_subscription->addMonitoredItem(item.get())), OpcUa_Good);
            items.push_back(item);
        }
        return status;
    };
    EXPECT_EQ(Add(5), OpcUa_BadTooManyOperations);  // beyond the filter's bound
    EXPECT_EQ(Add(3), OpcUa_Good);
    EXPECT_EQ(Add(3), OpcUa_Good);
    EXPECT_EQ(budget->held(), 6u);
    EXPECT_EQ(QxFilterElementCharge::serverHeld(), serverBefore + 6);
    EXPECT_EQ(Add(1), OpcUa_BadTooManyOperations);  // beyond the session's
    EXPECT_EQ(items.size(), 2u);

    // Modified to one element: room for the difference only, the old charge given back.
    const auto Modify = [&](QxServerEventMonitoredItem* item, unsigned int elements) {
        return modifyFilter(item, Where(elements));
    };
    EXPECT_EQ(Modify(items[0].get(), 4), OpcUa_BadTooManyOperations);  // 4 + 3 > 6
    EXPECT_EQ(budget->held(), 6u);
    EXPECT_EQ(Modify(items[0].get(), 1), OpcUa_Good);
    EXPECT_EQ(budget->held(), 4u);
    EXPECT_EQ(Modify(items[0].get(), 3), OpcUa_Good);  // back to 3: 3 + 3 fits
    EXPECT_EQ(budget->held(), 6u);
    // An event still passes through the replaced where clause.
    TestEvent high = Event(BaseEvent, 1, 700);
    ASSERT_EQ(code(m_source->reportEvent_API(&high)), OpcUa_Good);
    EXPECT_EQ(items[0]->getQueuedEventCount(), 1u);  // Not(Not(Severity > 100))
    // The server's budget binds every session.
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerServer_API(serverBefore + 6)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxFilterElementsPerSession_API(100)), OpcUa_Good);
    EXPECT_EQ(Add(1), OpcUa_BadTooManyOperations);

    // Items that go (as DeleteMonitoredItems takes them away) give their elements back.
    const auto Delete = [&](QxServerEventMonitoredItem* item) {
        EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
    };
    Delete(items[1].get());
    items.pop_back();
    EXPECT_EQ(budget->held(), 3u);
    EXPECT_EQ(Add(3), OpcUa_Good);
    for (const KwCmnPointer<QxServerEventMonitoredItem>& item : items) Delete(item.get());
    items.clear();
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_EQ(QxFilterElementCharge::serverHeld(), serverBefore);
}

// A filter whose where clause is Severity in a list of n - 1 values (n operands in one element).
EventFilterStruct InListFilter(unsigned int n) {
    using namespace fb;
    std::vector<FilterOperandStruct> operands{Field("Severity")};
    for (unsigned int i = 1; i < n; ++i) operands.push_back(Lit(UInt16(static_cast<unsigned short>(100 + i))));
    EventFilterStruct filter = LabelFilter();
    filter.m_whereClause.set(Filter({Element(EnumFilterOperator_InList, operands)}));
    return filter;
}

// A path of n names "A/A/.../A".
std::string PathOf(unsigned int n, const std::string& name = "A") {
    std::string path;
    for (unsigned int i = 0; i < n; ++i) path += (i == 0 ? "" : "/") + name;
    return path;
}

/* Each bound on a filter's shape, hit one above its value and passed at it,
 * on create and on modify: refused with BadTooManyOperations before the
 * filter is copied (the item keeps the filter it had), logged with the
 * setting's name. */
TEST_F(EventItem, FilterShapeIsBoundedOnCreateAndModify) {
    using namespace fb;
    // The encoded size of a filter, as the item's charge counts it.
    const std::shared_ptr<QxFilterElementBudget> budget = m_session->getFilterElementBudget();
    const auto SizeOf = [&](const EventFilterStruct& filter) {
        const unsigned long long before = budget->heldBytes();
        KwCmnPointer<QxServerEventMonitoredItem> item = added(Request(), filter);
        const unsigned long long bytes = budget->heldBytes() - before;
        EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
        return bytes;
    };
    // A Message literal of the given length: the filter grows by one byte per character.
    const auto TextFilter = [](size_t length) {
        EventFilterStruct filter = LabelFilter();
        filter.m_whereClause.set(Filter({Element(EnumFilterOperator_Equals, {Field("Message"), Lit(Text(std::string(length, 'x').c_str()))})}));
        return filter;
    };
    const unsigned long long base = SizeOf(TextFilter(0));
    ASSERT_GT(base, 0u);
    ASSERT_EQ(SizeOf(TextFilter(10)), base + 10);

    // What the bounds look at: select clause path lengths, then each element's operand count.
    const auto Shape = [](const EventFilterStruct& filter) {
        std::vector<unsigned int> shape;
        for (unsigned int i = 0; filter.m_selectClauses != nullptr && i < filter.m_noOfSelectClauses; ++i)
            shape.push_back(filter.m_selectClauses[i].m_noOfBrowsePath);
        shape.push_back(0);
        const ContentFilterStruct& where = filter.m_whereClause;
        for (unsigned int i = 0; where.m_elements != nullptr && i < where.m_noOfElements; ++i)
            shape.push_back(where.m_elements[i].m_noOfFilterOperands);
        return shape;
    };
    struct Row {
        const char* setting;
        tagEnumStatusCode (QxApplication::*set)(unsigned int);
        unsigned int value;
        unsigned int defaultValue;
        // The filter whose measure is n.
        std::function<EventFilterStruct(unsigned int)> make;
    };
    const Row rows[] = {
        {"MaxFilterOperandsPerElement", &QxApplication::setMaxFilterOperandsPerElement_API, 5,
         QxApplication::cDefaultMaxFilterOperandsPerElement, InListFilter},
        {"MaxFilterOperandsPerFilter", &QxApplication::setMaxFilterOperandsPerFilter_API, 6,
         QxApplication::cDefaultMaxFilterOperandsPerFilter,
         [](unsigned int n) {
             // Not(El 1) and an InList of the rest: the operands of both elements add up.
             EventFilterStruct filter = InListFilter(n - 1);
             ContentFilterStruct list;
             list.set(filter.m_whereClause);
             filter.m_whereClause.set(Filter({Element(EnumFilterOperator_Not, {El(1)}), list.m_elements[0]}));
             return filter;
         }},
        {"MaxFilterBrowsePathElements", &QxApplication::setMaxFilterBrowsePathElements_API, 4,
         QxApplication::cDefaultMaxFilterBrowsePathElements,
         [](unsigned int n) {
             // A select clause's path, no where clause.
             EventFilterStruct filter = LabelFilter();
             filter.addSelectClause(Select(PathOf(n)));
             return filter;
         }},
        {"MaxFilterBrowsePathElements", &QxApplication::setMaxFilterBrowsePathElements_API, 3,
         QxApplication::cDefaultMaxFilterBrowsePathElements,
         [](unsigned int n) {
             // A where clause operand's path.
             EventFilterStruct filter = LabelFilter();
             filter.m_whereClause.set(Filter({Element(EnumFilterOperator_IsNull, {Field(PathOf(n))})}));
             return filter;
         }},
        {"MaxFilterBytes", &QxApplication::setMaxFilterBytes_API, static_cast<unsigned int>(base + 100),
         QxApplication::cDefaultMaxFilterBytes, [&](unsigned int n) { return TextFilter(n - base); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ASSERT_EQ(code(((*m_app).*row.set)(row.value)), OpcUa_Good);
        const EventFilterStruct at = row.make(row.value), above = row.make(row.value + 1);
        LogCapture log;
        // Create: at the bound taken, above it refused.
        KwCmnPointer<QxServerEventMonitoredItem> refused(new QxServerEventMonitoredItem());
        Request r;
        r.clientHandle = 50;
        EXPECT_EQ(code(create(refused.get(), m_source.get(), r, &above)), OpcUa_BadTooManyOperations);
        bool named = false;
        for (const CapturedRecord& record : log.records())
            named = named || (record.level == NaltoUtil::TraceLevel::Error &&
                              record.message.find(row.setting) != std::string::npos);
        EXPECT_TRUE(named);
        KwCmnPointer<QxServerEventMonitoredItem> item = added(r, at);
        // Modify: above refused and the filter kept, at the bound taken again after another.
        EXPECT_EQ(modifyFilter(item.get(), above), OpcUa_BadTooManyOperations);
        EXPECT_EQ(Shape(*item->getEventFilter()), Shape(at));
        EXPECT_EQ(modifyFilter(item.get(), LabelFilter()), OpcUa_Good);
        EXPECT_EQ(modifyFilter(item.get(), at), OpcUa_Good);
        EXPECT_EQ(Shape(*item->getEventFilter()), Shape(at));
        EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
        ASSERT_EQ(code(((*m_app).*row.set)(row.defaultValue)), OpcUa_Good);
    }
    EXPECT_EQ(budget->heldBytes(), 0u);
}

/* With the defaults: the filters well-behaved clients send are taken; a
 * filter with no where clause but huge select clause paths is refused,
 * whether by one path's length or by the bytes of many paths within it. */
TEST_F(EventItem, DefaultFilterBoundsTakeTypicalFiltersAndRefuseHugeSelectPaths) {
    using namespace fb;
    // The fields a generic client asks for, and a where clause on the event type and severity.
    EventFilterStruct typical;
    for (const char* field : {"EventId", "EventType", "SourceNode", "SourceName", "Time", "ReceiveTime", "LocalTime",
                              "Message", "Severity", "ConditionName", "BranchId", "Retain", "EnabledState/Id",
                              "AckedState/Id", "ConfirmedState/Id", "ActiveState/Id", "LimitState/CurrentState/Id"})
        typical.addSelectClause(Select(field, BaseEvent));
    std::vector<FilterOperandStruct> severities{Field("Severity")};
    for (unsigned short s = 100; s <= 1000; s += 100) severities.push_back(Lit(UInt16(s)));
    typical.m_whereClause.set(Filter({Element(EnumFilterOperator_And, {El(1), El(2)}),
                                      Element(EnumFilterOperator_OfType, {Lit(NodeId(0, BaseEvent))}),
                                      Element(EnumFilterOperator_InList, severities)}));
    Request r;
    KwCmnPointer<QxServerEventMonitoredItem> item = added(r, typical);
    EXPECT_EQ(modifyFilter(item.get(), LabelFilter()), OpcUa_Good);

    // Select clauses only.
    EventFilterStruct longPath;
    longPath.addSelectClause(Select(PathOf(QxApplication::cDefaultMaxFilterBrowsePathElements)));
    EXPECT_EQ(modifyFilter(item.get(), longPath), OpcUa_Good);
    longPath.addSelectClause(Select(PathOf(1000)));
    EventFilterStruct manyPaths;
    for (unsigned int i = 0; i < QxApplication::cDefaultMaxSelectClausesPerEventFilter; ++i)
        manyPaths.addSelectClause(Select(PathOf(QxApplication::cDefaultMaxFilterBrowsePathElements, std::string(32, 'n'))));
    for (const EventFilterStruct* huge : {&longPath, &manyPaths}) {
        KwCmnPointer<QxServerEventMonitoredItem> refused(new QxServerEventMonitoredItem());
        r.clientHandle++;
        EXPECT_EQ(code(create(refused.get(), m_source.get(), r, huge)), OpcUa_BadTooManyOperations);
        EXPECT_EQ(modifyFilter(item.get(), *huge), OpcUa_BadTooManyOperations);
    }
    EXPECT_EQ(item->getEventFilter()->m_noOfSelectClauses, 1u);  // still the long path within the bound
}

/* Every filter's encoded bytes, select clauses included, count against the
 * session's and the server's byte budgets while the item keeps it, and come
 * back when the filter is replaced or the item goes. */
TEST_F(EventItem, FilterBytesAreBudgetedPerSessionAndServer) {
    using namespace fb;
    const std::shared_ptr<QxFilterElementBudget> budget = m_session->getFilterElementBudget();
    const unsigned long long serverBefore = QxFilterElementCharge::serverHeldBytes();
    // Select clauses only: no element is charged, its bytes are.
    const auto Selecting = [](unsigned int length) {
        EventFilterStruct filter;
        filter.addSelectClause(Select(std::string(length, 's')));
        return filter;
    };
    Request r;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    items.push_back(added(r, Selecting(100)));
    const unsigned long long each = budget->heldBytes();
    ASSERT_GT(each, 100u);
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_EQ(QxFilterElementCharge::serverHeldBytes(), serverBefore + each);

    ASSERT_EQ(code(m_app->setMaxFilterBytesPerSession_API(2 * each)), OpcUa_Good);
    r.clientHandle++;
    items.push_back(added(r, Selecting(100)));
    const auto Create = [&](const EventFilterStruct& filter) {
        KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
        r.clientHandle++;
        const unsigned int status = code(create(item.get(), m_source.get(), r, &filter));
        if (status == OpcUa_Good) {
            EXPECT_EQ(code(m_subscription->addMonitoredItem(item.get())), OpcUa_Good);
            items.push_back(item);
        }
        return status;
    };
    EXPECT_EQ(Create(Selecting(1)), OpcUa_BadTooManyOperations);  // beyond the session's
    EXPECT_EQ(budget->heldBytes(), 2 * each);
    // A replacing filter needs room for the difference only.
    EXPECT_EQ(modifyFilter(items[0].get(), Selecting(101)), OpcUa_BadTooManyOperations);
    EXPECT_EQ(modifyFilter(items[0].get(), Selecting(50)), OpcUa_Good);
    EXPECT_EQ(budget->heldBytes(), 2 * each - 50);
    EXPECT_EQ(modifyFilter(items[0].get(), Selecting(100)), OpcUa_Good);

    // The server's binds every session.
    ASSERT_EQ(code(m_app->setMaxFilterBytesPerSession_API(100 * each)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxFilterBytesPerServer_API(serverBefore + 2 * each)), OpcUa_Good);
    EXPECT_EQ(Create(Selecting(1)), OpcUa_BadTooManyOperations);
    ASSERT_EQ(code(m_app->setMaxFilterBytesPerServer_API(serverBefore + 3 * each)), OpcUa_Good);
    EXPECT_EQ(Create(Selecting(100)), OpcUa_Good);  // the refused items above gave theirs back

    for (const KwCmnPointer<QxServerEventMonitoredItem>& item : items) {
        EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
    }
    items.clear();
    EXPECT_EQ(budget->heldBytes(), 0u);
    EXPECT_EQ(QxFilterElementCharge::serverHeldBytes(), serverBefore);
}

TEST_F(EventItem, WhereClausesDecideAndTheApplicationMayBypassThem) {
    using namespace fb;
    EventFilterStruct filter = LabelFilter();
    filter.m_whereClause.set(
        Filter({Element(EnumFilterOperator_GreaterThanOrEqual, {Field("Severity"), Lit(UInt16(500))})}));
    Request request;
    request.queueSize = 10;
    KwCmnPointer<QxServerEventMonitoredItem> item = added(request, filter);
    LogCapture log;
    TestEvent high = Event(BaseEvent, 1, 700), low = Event(BaseEvent, 2, 100), lost = Event(BaseEvent, 3, 900);
    lost.loseType();  // the where clause cannot be evaluated
    for (TestEvent* event : {&high, &low, &lost}) ASSERT_EQ(code(m_source->reportEvent_API(event)), OpcUa_Good);
    EXPECT_EQ(queued(item.get()), "1");
    // Dropped without a record of the item's own (the evaluator tells what it could not evaluate).
    EXPECT_EQ(CountAtOrAbove(log, NaltoUtil::TraceLevel::Warning, "QxServerMonitoredItem"), 0u);

    // Bypassed: without filtering the where clause is skipped, with field values both clauses.
    ASSERT_EQ(code(item->reportEvent_API(&low, false)), OpcUa_Good);
    EventFieldListStruct fields;
    const ValueStruct values[] = {Int32(7), Text("x"), Bool(true)};
    fields.m_eventFields = RecordList::Allocate<ValueStruct>(3);
    ASSERT_NE(fields.m_eventFields, nullptr);
    fields.m_noOfEventFields = 3;
    for (unsigned int i = 0; i < 3; ++i) ASSERT_EQ(code(fields.m_eventFields[i].set(values[i], false)), OpcUa_Good);
    ASSERT_EQ(code(item->reportEvent_API(&fields)), OpcUa_Good);
    EXPECT_EQ(queued(item.get()), "1 2 ?");
    const EventFieldList* applied = item->getFirstQueuedEvent()->m_pNext->m_pNext;
    EXPECT_EQ(applied->fields().count(), 3u);
    EXPECT_EQ(applied->fields().first()->m_value.getInt32(), 7);

    // An item scheduled for removal takes nothing.
    item->setScheduledForRemoval();
    EXPECT_EQ(code(item->reportEvent_API(&high, true)), OpcUa_Good);
    EXPECT_EQ(item->getQueuedEventCount(), 3u);

    // The base kinds refuse events.
    KwCmnPointer<QxServerDataChangeMonitoredItem> valueItem(new QxServerDataChangeMonitoredItem());
    EXPECT_EQ(code(valueItem->reportEvent_API(&fields)), OpcUa_BadInvalidState);
}

// Area notifies about Source; every event also reaches the Server object.
TEST_F(EventItem, ItemsOnANotifierTreeEachApplyTheirFilter) {
    using namespace fb;
    KwCmnPointer<QxServerObject> area = object(2, 610, "Area");
    ASSERT_EQ(link(area.get(), 48, m_source.get()), OpcUa_Good);
    auto severityAtLeast = [](int severity) {
        EventFilterStruct filter = LabelFilter();
        filter.m_whereClause.set(
            Filter({Element(EnumFilterOperator_GreaterThanOrEqual, {Field("Severity"), Lit(UInt16(severity))})}));
        return filter;
    };
    Request request;
    request.queueSize = 10;
    struct Watcher {
        const char* name;
        QxServerBaseNode* node;
        EventFilterStruct filter;
    };
    const std::vector<Watcher> watchers = {{"source", m_source.get(), LabelFilter()},
                                           {"area", area.get(), severityAtLeast(500)},
                                           {"server", m_server.get(), severityAtLeast(800)}};
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    for (const Watcher& w : watchers) {
        request.clientHandle++;
        items.push_back(added(request, w.filter, w.node));
    }
    struct Report {
        QxServerObject* at;
        int severity;
    };
    const std::vector<Report> reports = {{m_source.get(), 100}, {m_source.get(), 600}, {m_source.get(), 900},
                                         {area.get(), 900},     {m_server.get(), 900}};
    int n = 0;
    for (const Report& r : reports) {
        // A base event notification: it keeps the set of nodes it reached, so each gets it once.
        KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
        const NodeIdStruct type = Id(0, BaseEvent);
        ASSERT_EQ(code(event->init_API(&type)), OpcUa_Good);
        event->setSeverity(static_cast<unsigned short>(r.severity));
        const QualifiedNameStruct name("N", 0);
        const ValueStruct number = Int32(++n);
        ASSERT_EQ(code(event->setProperty_API(&name, &number)), OpcUa_Good);
        ASSERT_EQ(code(r.at->reportEvent_API(event.get())), OpcUa_Good);
    }
    const std::vector<std::string> expected = {"1 2 3", "2 3 4", "3 4 5"};
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(queued(items[i].get()), expected[i]) << watchers[i].name;
}

/* 300 items on one object, each with a where clause that matches a
 * 30,000-byte text against a pattern compiled per evaluation (it comes from
 * another element). A thread that wants s_LifeTimeSemaphore (what every
 * Read, Browse and Publish takes) once the first clause is being evaluated
 * gets it while the one report still has most clauses to go, not after the
 * last one. */
TEST_F(EventItem, WhereClausesDoNotHoldTheLifetimeLockFromOthers) {
    using namespace fb;
    const std::string text(30000, 'a');
    EventFilterStruct filter = LabelFilter();
    filter.m_whereClause.set(Filter({Element(EnumFilterOperator_Like, {Lit(Text(text.c_str())), El(1)}),
                                     Element(EnumFilterOperator_Cast, {Lit(Text("%b%")), Lit(NodeId(0, 12))})}));
    const unsigned int items = 300;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> watching;
    Request request;
    for (unsigned int i = 0; i < items; ++i) {
        request.clientHandle = 10 + i;
        watching.push_back(added(request, filter));
    }
    TestEvent event = Event(BaseEvent, 1);
    LifetimeLockProbe other;
    ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    const long long seen = other.seen();
    const unsigned long long evaluations = other.compiledSinceStart();
    EXPECT_EQ(evaluations, items);
    for (const auto& item : watching) EXPECT_EQ(item->getQueuedEventCount(), 0u);
    ASSERT_GE(seen, 1);
    EXPECT_LT(static_cast<unsigned long long>(seen), evaluations / 2) << "the other thread waited for the walk";
}

/* An item queues events in the order their walks found it, whichever
 * evaluation ends first: an outcome that comes early waits for the turns
 * before it, a turn that is given up (or was taken before a clear) lets
 * the later ones through, and nothing waits after a clear. */
TEST_F(EventItem, EventsAreQueuedInTheOrderOfTheirTurns) {
    Request request;
    request.queueSize = 10;
    KwCmnPointer<QxServerEventMonitoredItem> item = added(request);
    TestEvent e1 = Event(BaseEvent, 1), e2 = Event(BaseEvent, 2), e3 = Event(BaseEvent, 3), e4 = Event(BaseEvent, 4);
    const auto reportIn = [&](unsigned long long turn, TestEvent& event) {
        QxServerEventMonitoredItem::offerEventTurn(item.get(), turn);
        EXPECT_EQ(code(item->reportEvent(&event)), OpcUa_Good);
        EXPECT_EQ(QxServerEventMonitoredItem::takeEventTurn(item.get()), 0u) << "the turn was taken";
    };
    const unsigned long long t1 = item->reserveEventTurn(), t2 = item->reserveEventTurn(),
                             t3 = item->reserveEventTurn();
    reportIn(t3, e3);
    reportIn(t2, e2);
    EXPECT_EQ(queued(item.get()), "");
    reportIn(t1, e1);
    EXPECT_EQ(queued(item.get()), "1 2 3");
    // A report without a reserved turn comes after every reserved one.
    const unsigned long long t5 = item->reserveEventTurn();
    ASSERT_EQ(code(item->reportEvent(&e4)), OpcUa_Good);
    EXPECT_EQ(queued(item.get()), "1 2 3");
    item->abandonEventTurn(t5);
    EXPECT_EQ(queued(item.get()), "1 2 3 4");
    // A clear drops what waits; a turn from before it queues nothing, later ones do not wait for it.
    const unsigned long long t7 = item->reserveEventTurn(), t8 = item->reserveEventTurn();
    reportIn(t8, e2);
    item->clear();
    EXPECT_EQ(queued(item.get()), "");
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Reporting))), OpcUa_Good);
    reportIn(t7, e1);
    EXPECT_EQ(queued(item.get()), "");
    ASSERT_EQ(code(item->reportEvent(&e3)), OpcUa_Good);
    EXPECT_EQ(queued(item.get()), "3");
}

// ---------------------------------------------------------------- publishing

TEST_F(EventItem, ASubscriptionPublishesQueuedEventsOldestFirstUpToItsLimit) {
    s_QxServerCallbacks.m_QxSSubscriptionOnCreate =
        reinterpret_cast<QxServerSlotFunction>(+[](void*) -> unsigned int { return 0; });
    const tagEnumStatusCode created = m_subscription->create(m_session.get(), 9, 100, 30, 10, 2, 0, true);
    s_QxServerCallbacks.m_QxSSubscriptionOnCreate = nullptr;
    ASSERT_EQ(code(created), OpcUa_Good);
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    for (int n = 1; n <= 3; ++n) {
        TestEvent event = Event(BaseEvent, n);
        m_source->reportEvent_API(&event);
    }
    ASSERT_EQ(item->getQueuedEventCount(), 3u);
    const EventFieldList* oldest = item->getFirstQueuedEvent();
    EXPECT_EQ(m_subscription->publishingTimerExpired(), QxServerSubscription::ReadyToPublish);
    const size_t expected[] = {2, 1};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = false;
        ASSERT_EQ(code(m_subscription->publish(message, more)), OpcUa_Good);
        EXPECT_EQ(message->getMessageType(), ServerNotificationMessage::DataAndEvents);
        EXPECT_EQ(message->getSequenceNumber(), 1u + i);
        ASSERT_EQ(message->m_eventNotificationLists.count(), 1u);
        const std::vector<const EventFieldList*> events = EventRecords(*message);
        ASSERT_EQ(events.size(), expected[i]);
        EXPECT_EQ(events.front()->m_clientHandle, item->getClientHandle());
        if (i == 0) {
            EXPECT_EQ(events.front(), oldest);  // the queue's record moves over
        }
        EXPECT_EQ(more, i == 0);
    }
    EXPECT_EQ(item->getQueuedEventCount(), 0u);
    EXPECT_FALSE(item->needsAttention());
}

// ---------------------------------------------------------------- modes, removal

TEST_F(EventItem, MonitoringModesAndTheDrain) {
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::instance();
    // The subscription's record, which counts its disabled items.
    diagnostics->onSubscriptionCreated(m_session->getSessionId(), 9, 0, 100, 3, 9, 0, true);
    EventFieldList* untouched = reinterpret_cast<EventFieldList*>(0x1);
    EXPECT_EQ(code(item->dequeueEventNotification(&untouched)), OpcUa_BadNotFound);
    EXPECT_EQ(untouched, reinterpret_cast<EventFieldList*>(0x1));
    EXPECT_FALSE(item->needsAttention());

    for (int n = 1; n <= 2; ++n) {
        TestEvent event = Event(BaseEvent, n);
        m_source->reportEvent_API(&event);
    }
    EXPECT_TRUE(item->needsAttention());
    EXPECT_EQ(m_subscription->getFirstItem(), item.get());
    EXPECT_EQ(code(item->setMonitoringMode(Mode(3))), OpcUa_BadMonitoringModeInvalid);
    EXPECT_EQ(item->getQueuedEventCount(), 2u);

    // Sampling keeps its entries and is not asked for them.
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Sampling))), OpcUa_Good);
    EXPECT_EQ(item->getQueuedEventCount(), 2u);
    EXPECT_FALSE(item->hasEventNotificationsToReport());
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 0u);

    // Disabled: the queue goes back to the pool whole, and nothing is queued.
    const uint64_t idle = s_EventFieldListServer->idleCount();
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Disabled))), OpcUa_Good);
    EXPECT_EQ(item->getQueuedEventCount(), 0u);
    EXPECT_EQ(s_EventFieldListServer->idleCount(), idle + 2);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 1u);
    TestEvent event = Event(BaseEvent, 3);
    m_source->reportEvent_API(&event);
    EXPECT_EQ(item->getQueuedEventCount(), 0u);

    // Back to Reporting: empty, the diagnostics told, then the drain takes what comes.
    ASSERT_EQ(code(item->setMonitoringMode(Mode(Reporting))), OpcUa_Good);
    EXPECT_EQ(diagnostics->getDisabledMonitoredItemCount(9), 0u);
    EXPECT_EQ(item->getQueuedEventCount(), 0u);
    TestEvent fourth = Event(BaseEvent, 4);
    m_source->reportEvent_API(&fourth);
    EXPECT_EQ(drain(item.get()), std::vector<std::string>{"4"});
}

TEST_F(EventItem, ARemovedNodesItemWaitsWithQueueAndFilter) {
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    TestEvent event = Event(BaseEvent, 1);
    m_source->reportEvent_API(&event);
    const EventFilterStruct* filter = item->getEventFilter();
    m_source->releaseEventMonitoredItems();
    EXPECT_EQ(item->getNode(), nullptr);
    EXPECT_TRUE(m_root->hasDanglingMonitoredItems(Id(2, 600)));
    EXPECT_EQ(queued(item.get()), "1");
    EXPECT_EQ(item->getEventFilter(), filter);
    EXPECT_EQ(code(item->disconnectFromNode()), OpcUa_BadInvalidState);
    // Attaching again takes it out of the waiting room.
    ASSERT_EQ(code(item->attachToNode(m_source.get())), OpcUa_Good);
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(2, 600)));
    EXPECT_EQ(code(item->attachToNode(nullptr)), OpcUa_BadInvalidArgument);
    item->clear();
    EXPECT_EQ(item->getQueuedEventCount(), 0u);
}

// ---------------------------------------------------------------- load

// A million events, a tenth of them in the sanitizer builds (about 15 us an event
// under AddressSanitizer, 55 us under ThreadSanitizer): the queue's bound and
// the pools' counts settle within the first events, which the tenth repeats
// a hundred thousand times: it proves the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int cFloodEvents = 100000;
#else
constexpr int cFloodEvents = 1000000;
#endif

TEST_F(EventItem, AFloodKeepsTheQueueAndThePoolsBounded) {
    const uint64_t inUse = s_EventFieldListServer->createdCount() - s_EventFieldListServer->idleCount();
    KwCmnPointer<QxServerEventMonitoredItem> item = added();
    TestEvent event = Event(BaseEvent, 1);
    for (int n = 0; n < 10; ++n) m_source->reportEvent_API(&event);
    const uint64_t lists = s_EventFieldListServer->createdCount();
    const uint64_t reports = s_ValueReportServer->createdCount();
    unsigned long long most = 0;
    for (int n = 0; n < cFloodEvents; ++n) {
        item->reportEvent_API(&event, false);
        const unsigned long long count = item->getQueuedEventCount();
        if (count > most) most = count;
    }
    EXPECT_EQ(most, 3u);
    EXPECT_EQ(s_EventFieldListServer->createdCount(), lists);
    EXPECT_EQ(s_ValueReportServer->createdCount(), reports);

    /* Refreshes without draining: each passes whole, so the queue grows by
     * every refresh (refusing a refresh while one is in progress is the
     * caller's part). */
    TestEvent start = Event(RefreshStart, 0), end = Event(RefreshEnd, 0), condition = Event(Condition, 101);
    std::ostringstream growth;
    unsigned long long previous = item->getQueuedEventCount();
    for (int refresh = 1; refresh <= 5; ++refresh) {
        item->beginRefresh(&start);
        for (int c = 0; c < 3; ++c) item->reportEvent_API(&condition, false);
        item->endRefresh(&end);
        EXPECT_EQ(item->getQueuedEventCount(), previous + 5);
        previous = item->getQueuedEventCount();
        growth << " " << previous << "/" << item->getQueueCapacity();
    }
    std::printf("queue/capacity after each undrained refresh of 3 conditions:%s\n", growth.str().c_str());
    EXPECT_TRUE(item->refeshInProgress());
    drain(item.get());
    EXPECT_FALSE(item->refeshInProgress());
    EXPECT_EQ(item->getQueueCapacity(), 2u);
    item->clear();
    EXPECT_EQ(s_EventFieldListServer->createdCount() - s_EventFieldListServer->idleCount(), inUse);
}

/* A session that never publishes: its items' queues hold no more than the
 * budget of queued notifications (of the session, or of the server), each
 * item overflowing by its own rule when the budget is hit: discard oldest
 * keeps the newest events, discard newest the oldest, and either tells the
 * client with one RefreshRequired entry. The queues hold far more room than
 * the budget. */
TEST_F(EventItem, QueuesStayWithinTheBudgetOfQueuedNotifications) {
    struct Case {
        const char* name;
        bool perSession;  // else the server's budget
    };
    for (const Case& c : {Case{"session budget", true}, Case{"server budget", false}}) {
        SCOPED_TRACE(c.name);
        const unsigned long long before = QxNotificationCharge::serverHeld();
        ASSERT_EQ(code(m_app->setMaxQueuedNotificationsPerSession_API(c.perSession ? 6 : 0)), OpcUa_Good);
        ASSERT_EQ(code(m_app->setMaxQueuedNotifications_API(c.perSession ? 0 : static_cast<unsigned int>(before + 6))),
                  OpcUa_Good);
        Request oldest, newest;
        oldest.queueSize = newest.queueSize = 1000;
        newest.discardOldest = false;
        oldest.clientHandle = c.perSession ? 11 : 21;
        newest.clientHandle = oldest.clientHandle + 1;
        KwCmnPointer<QxServerEventMonitoredItem> a = added(oldest);
        KwCmnPointer<QxServerEventMonitoredItem> b = added(newest);
        for (int n = 1; n <= 20; ++n) {
            TestEvent event = Event(BaseEvent, n);
            ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
            // The budget, and one place per item for its RefreshRequired entry.
            ASSERT_LE(m_session->getNotificationBudget()->held(), 6u + 2u) << n;
        }
        EXPECT_EQ(queued(a.get()), "19 RR 20");
        EXPECT_EQ(queued(b.get()), "1 2 3 RR");
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 7u);
        EXPECT_EQ(QxNotificationCharge::serverHeld(), before + 7);
        /* A refresh at the budget: its conditions overflow by the rule (the
         * lost condition asks for a refresh anew), its RefreshStart and
         * RefreshEnd frame it all the same. */
        TestEvent start = Event(RefreshStart, 0), end = Event(RefreshEnd, 0), condition = Event(Condition, 101);
        ASSERT_EQ(code(b->beginRefresh(&start)), OpcUa_Good);
        ASSERT_EQ(code(b->reportEvent_API(&condition, false)), OpcUa_Good);
        ASSERT_EQ(code(b->endRefresh(&end)), OpcUa_Good);
        EXPECT_EQ(queued(b.get()), "1 2 3 RR RS RR RE");
        EXPECT_TRUE(b->refeshInProgress());
        // What the client takes gives its places back; a drained queue takes events again.
        EXPECT_EQ(drain(b.get()), (std::vector<std::string>{"1", "2", "3", "RR", "RS", "RR", "RE"}));
        EXPECT_FALSE(b->refeshInProgress());
        EXPECT_EQ(b->getQueueCapacity(), 1000u);
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 3u);
        TestEvent event = Event(BaseEvent, 21);
        ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
        EXPECT_EQ(queued(b.get()), "21");
        a->clear();
        b->clear();
        EXPECT_EQ(m_session->getNotificationBudget()->held(), 0u);
        EXPECT_EQ(QxNotificationCharge::serverHeld(), before);
    }
}

/* Event items with a hundred select clauses each hold a hundred fields per
 * entry: against the budgets in bytes (entries not counted), a session that
 * never publishes holds at most the budget and one RefreshRequired entry per
 * item, each item overflowing by its rule; an entry is charged what its
 * fields hold and gives it back when it leaves. */
TEST_F(EventItem, ManySelectClausesStayWithinTheByteBudgetOfQueuedNotifications) {
    EventFilterStruct wide = LabelFilter();
    for (int i = 0; i < 98; ++i) wide.addSelectClause(Select("Severity"));
    ASSERT_EQ(code(m_app->setMaxQueuedNotificationsPerSession_API(0)), OpcUa_Good);
    ASSERT_EQ(code(m_app->setMaxQueuedNotifications_API(0)), OpcUa_Good);
    // What one entry holds at least: its hundred field records.
    const unsigned long long fields = 100 * sizeof(ValueReport);
    const unsigned long long budget = 12 * (EventFieldList::cEntryBytes + fields);
    for (const bool perSession : {true, false}) {
        SCOPED_TRACE(perSession ? "session budget" : "budget of all sessions");
        const unsigned long long before = QxNotificationCharge::serverHeldBytes();
        ASSERT_EQ(code(m_app->setMaxQueuedNotificationBytesPerSession_API(perSession ? budget : 0)), OpcUa_Good);
        ASSERT_EQ(code(m_app->setMaxQueuedNotificationBytes_API(perSession ? 0 : before + budget)), OpcUa_Good);
        Request oldest, newest;
        oldest.queueSize = newest.queueSize = 1000;
        newest.discardOldest = false;
        oldest.clientHandle = perSession ? 31 : 41;
        newest.clientHandle = oldest.clientHandle + 1;
        KwCmnPointer<QxServerEventMonitoredItem> a = added(oldest, wide);
        KwCmnPointer<QxServerEventMonitoredItem> b = added(newest, wide);
        uint64_t largest = 0;
        for (int n = 1; n <= 50; ++n) {
            TestEvent event = Event(BaseEvent, n);
            ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
            uint64_t sum = 0;
            for (const QxServerEventMonitoredItem* item : {a.get(), b.get()})
                for (const EventFieldList* e = item->getFirstQueuedEvent(); e != nullptr; e = e->m_pNext) {
                    EXPECT_GE(e->m_queuedBytes, EventFieldList::cEntryBytes + fields);
                    largest = std::max(largest, e->m_queuedBytes);
                    sum += e->m_queuedBytes;
                }
            // The charge is what the queued entries hold, within the budget and a RefreshRequired entry per item.
            ASSERT_EQ(m_session->getNotificationBudget()->heldBytes(), sum) << n;
            ASSERT_EQ(QxNotificationCharge::serverHeldBytes(), before + sum) << n;
            ASSERT_LE(sum, budget + 2 * largest) << n;
        }
        // Counting entries, both would hold all fifty events.
        const std::string kept = queued(a.get()), lost = queued(b.get());
        const std::string events = kept.size() > 3 && kept.substr(kept.size() - 3) == " RR"
                                       ? kept.substr(0, kept.size() - 3) : kept;
        EXPECT_EQ(events.substr(events.size() - 3), " 50") << kept;
        EXPECT_NE(kept.find("RR"), std::string::npos) << kept;
        EXPECT_EQ(lost.substr(0, 4), "1 2 ") << lost;
        EXPECT_EQ(lost.substr(lost.size() - 2), "RR") << lost;
        EXPECT_LT(a->getQueuedEventCount() + b->getQueuedEventCount(), 20u);
        drain(a.get());
        drain(b.get());
        EXPECT_EQ(m_session->getNotificationBudget()->heldBytes(), 0u);
        EXPECT_EQ(QxNotificationCharge::serverHeldBytes(), before);
        EXPECT_EQ(code(a->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(b->disconnectFromNode()), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(a->getMonitoredItemId())), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(b->getMonitoredItemId())), OpcUa_Good);
    }
}

/* The fields an entry holds as text, one per select clause: a NodeId's
 * number after "t", an Int32, another value's trace text, or the field's
 * status in hex. */
std::string Fields(const EventFieldList* entry) {
    if (entry == nullptr) return "none";
    std::string out;
    for (const ValueReport* r = entry->fields().first(); r != nullptr; r = r->m_pNext) {
        std::string field;
        const ValueStruct& v = r->m_value;
        if (r->m_status != OpcUa_Good) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned int>(r->m_status));
            field = hex;
        } else if (v.getDataType() == ValueStruct::DataTypeNodeId) {
            field = "t" + NodeNumber(v);
        } else if (v.getDataType() == ValueStruct::DataTypeInt32 && v.getArrayType() == ValueStruct::ArrayTypeScalar) {
            field = std::to_string(v.getInt32());
        } else {
            field = v.toString();
        }
        out += (out.empty() ? "" : ",") + field;
    }
    return out;
}

// EventType, N, Severity and List: with a range, List cut by it.
EventFilterStruct FourFields(const char* listRange = nullptr) {
    EventFilterStruct filter = LabelFilter();
    filter.addSelectClause(Select("Severity"));
    filter.addSelectClause(Select("List", 0, listRange));
    return filter;
}

// The four fields behind a where clause that compares Severity with 600 by op.
EventFilterStruct FourFieldsWhere(int op) {
    EventFilterStruct filter = FourFields();
    filter.m_whereClause.set(fb::Filter({fb::Element(op, {fb::Field("Severity"), fb::Lit(fb::UInt16(600))})}));
    return filter;
}

/* An event reaches many items of many sessions, and most ask for the same
 * fields: the items whose select clauses are alike (index ranges aside) read
 * each field once per event between them; an item asking for other fields
 * reads its own. Each item still applies its own index ranges and its own
 * where clause, and gets what it would have got reading alone. */
TEST_F(EventItem, ItemsWithTheSameSelectClausesReadEachFieldOncePerEvent) {
    const EventFilterStruct same = FourFields();
    // The same fields, one of them cut by an index range.
    const EventFilterStruct ranged = FourFields("1:2");
    // The same fields behind a where clause that lets only the severe events pass.
    const EventFilterStruct severe = FourFieldsWhere(EnumFilterOperator_GreaterThan);
    // Other fields: one more clause, and one naming another event type.
    EventFilterStruct longer = same;
    longer.addSelectClause(Select("Missing"));
    EventFilterStruct typed = LabelFilter();
    typed.addSelectClause(Select("Severity", Condition));
    typed.addSelectClause(Select("List"));

    Request r;
    r.queueSize = 10;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> alike;
    for (int i = 0; i < 5; ++i) {
        r.clientHandle = 10 + i;
        alike.push_back(added(r, same));
    }
    r.clientHandle = 20;
    KwCmnPointer<QxServerEventMonitoredItem> cut = added(r, ranged);
    r.clientHandle = 21;
    KwCmnPointer<QxServerEventMonitoredItem> filtered = added(r, severe);
    r.clientHandle = 22;
    KwCmnPointer<QxServerEventMonitoredItem> more = added(r, longer);
    r.clientHandle = 23;
    KwCmnPointer<QxServerEventMonitoredItem> other = added(r, typed);

    struct Case {
        int n;
        int severity;
        bool passes;
    };
    for (const Case c : {Case{1, 500, false}, Case{2, 700, true}}) {
        SCOPED_TRACE(c.n);
        const std::string n = std::to_string(c.n);
        TestEvent event = Event(BaseEvent, c.n, c.severity);
        event.setField("List", fb::Texts({"a", "b", "c"}));
        const unsigned long long before = QxEventFieldScope::fieldReadings();
        const unsigned int readsBefore = event.reads();
        ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
        // One reading of the four shared fields, one of five and one of four for the two others.
        EXPECT_EQ(QxEventFieldScope::fieldReadings() - before, 4u + 5u + 4u);
        // The target is asked for those fields (but the one of a type the event is not) and the where clause's one.
        EXPECT_EQ(event.reads() - readsBefore, 4u + 5u + 3u + 1u);
        std::vector<QxServerEventMonitoredItem*> all = {cut.get(), more.get(), other.get()};
        for (const auto& item : alike) all.push_back(item.get());
        if (c.passes) {
            all.push_back(filtered.get());
        } else {
            EXPECT_EQ(filtered->getQueuedEventCount(), 0u);
        }
        // Each item got what it would have got reading the fields alone (its second entry).
        for (QxServerEventMonitoredItem* item : all) {
            ASSERT_EQ(item->getQueuedEventCount(), 1u) << item->getClientHandle();
            ASSERT_EQ(code(item->reportEvent_API(&event, false)), OpcUa_Good);
            const EventFieldList* first = item->getFirstQueuedEvent();
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(Fields(first), Fields(first->m_pNext)) << item->getClientHandle();
            EXPECT_EQ(Fields(first).substr(0, 7 + n.size()), "t2041," + n + ",") << Fields(first);
        }
        const ValueReport* list = cut->getFirstQueuedEvent()->fields().last();
        EXPECT_EQ(list->m_value.getArrayLength(), 2);
        EXPECT_EQ(alike[0]->getFirstQueuedEvent()->fields().last()->m_value.getArrayLength(), 3);
        EXPECT_EQ(code(more->getFirstQueuedEvent()->fields().last()->m_status), OpcUa_BadNodeIdUnknown);
        EXPECT_EQ(code(other->getFirstQueuedEvent()->fields().first()->m_pNext->m_pNext->m_status), OpcUa_Bad);
        for (const auto& item : alike) drain(item.get());
        for (QxServerEventMonitoredItem* item : {cut.get(), filtered.get(), more.get(), other.get()}) drain(item);
    }
    // Outside a delivery (an item given an event directly) the fields are read as before, for that item alone.
    TestEvent event = Event(BaseEvent, 3, 300);
    const unsigned long long before = QxEventFieldScope::fieldReadings();
    ASSERT_EQ(code(alike[0]->reportEvent_API(&event, true)), OpcUa_Good);
    ASSERT_EQ(code(alike[1]->reportEvent_API(&event, true)), OpcUa_Good);
    EXPECT_EQ(QxEventFieldScope::fieldReadings() - before, 8u);
    EXPECT_EQ(code(alike[1]->getFirstQueuedEvent()->fields().last()->m_status), OpcUa_BadNodeIdUnknown);  // no List
}

/* Alike items of several subscriptions of several sessions: one reading of
 * an event per list of select clauses, whatever the items' number, and the
 * entries of the items without index ranges hold that reading itself. Each
 * item still gets exactly its own fields: its index ranges, its where
 * clause, its client handle; items asking for other fields read their own. */
TEST_F(EventItem, AlikeItemsOfAllSubscriptionsAndSessionsShareOneReading) {
    const EventFilterStruct same = FourFields();
    const EventFilterStruct ranged = FourFields("0:1");
    const EventFilterStruct severe = FourFieldsWhere(EnumFilterOperator_GreaterThan);
    const EventFilterStruct mild = FourFieldsWhere(EnumFilterOperator_LessThan);
    EventFilterStruct reordered;  // the same fields in another order: other select clauses
    reordered.addSelectClause(Select("EventType"));
    reordered.addSelectClause(Select("Severity"));
    reordered.addSelectClause(Select("N"));
    reordered.addSelectClause(Select("List"));

    // A second session with a subscription of its own, beside the fixture's.
    KwCmnPointer<QxServerSession> session2(new QxServerSession());
    session2->setEndpoint(m_endpoint.get());
    session2->setSessionNumber(78);
    KwCmnPointer<QxServerSubscription> subscription2(new QxServerSubscription(10));
    subscription2->setSession(session2.get());
    KwCmnPointer<QxServerSubscription> subscription3(new QxServerSubscription(11));
    subscription3->setSession(session2.get());
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    auto make = [&](QxServerSubscription* subscription, unsigned int handle, const EventFilterStruct& filter) {
        Request r;
        r.queueSize = 10;
        r.clientHandle = handle;
        CreateRecords records(r, m_source->getNodeId(), &filter);
        KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
        EXPECT_EQ(code(item->create(subscription, m_source.get(), Neither, records.itemToMonitor, records.mode,
                                    records.parameters, records.filterResult)),
                  OpcUa_Good);
        EXPECT_EQ(code(subscription->addMonitoredItem(item.get())), OpcUa_Good);
        items.push_back(item);
        return item.get();
    };
    QxServerEventMonitoredItem* a = make(m_subscription.get(), 1, same);
    QxServerEventMonitoredItem* b = make(subscription2.get(), 2, same);
    QxServerEventMonitoredItem* c = make(subscription3.get(), 3, same);
    QxServerEventMonitoredItem* cut = make(subscription2.get(), 4, ranged);
    QxServerEventMonitoredItem* hot = make(subscription3.get(), 5, severe);
    QxServerEventMonitoredItem* cold = make(m_subscription.get(), 6, mild);
    QxServerEventMonitoredItem* other = make(subscription2.get(), 7, reordered);
    // Equal filters are held once; a filter with another where clause is its own.
    EXPECT_EQ(a->getEventFilter(), b->getEventFilter());
    EXPECT_EQ(a->getEventFilter(), c->getEventFilter());
    EXPECT_NE(a->getEventFilter(), hot->getEventFilter());
    EXPECT_NE(hot->getEventFilter(), cold->getEventFilter());
    EXPECT_NE(a->getEventFilter(), cut->getEventFilter());

    for (const int severity : {700, 300}) {
        SCOPED_TRACE(severity);
        TestEvent event = Event(BaseEvent, severity / 100, severity);
        event.setField("List", fb::Texts({"x", "y", "z"}));
        const unsigned long long before = QxEventFieldScope::fieldReadings();
        ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
        // One reading of the four alike fields for six items, one for the reordered ones.
        EXPECT_EQ(QxEventFieldScope::fieldReadings() - before, 4u + 4u);
        QxServerEventMonitoredItem* passed = severity > 600 ? hot : cold;
        QxServerEventMonitoredItem* stopped = severity > 600 ? cold : hot;
        EXPECT_EQ(stopped->getQueuedEventCount(), 0u);
        for (QxServerEventMonitoredItem* item : {a, b, c, passed, cut, other}) {
            ASSERT_EQ(item->getQueuedEventCount(), 1u) << item->getClientHandle();
            // What the item gets reading the event alone, queued after it.
            ASSERT_EQ(code(item->reportEvent_API(&event, false)), OpcUa_Good);
            const EventFieldList* first = item->getFirstQueuedEvent();
            EXPECT_EQ(first->m_clientHandle, item->getClientHandle());
            EXPECT_EQ(Fields(first), Fields(first->m_pNext)) << item->getClientHandle();
        }
        const ValueReport* field = a->getFirstQueuedEvent()->fields().first();
        ASSERT_EQ(a->getFirstQueuedEvent()->fields().count(), 4u);
        EXPECT_EQ(NodeNumber(field->m_value), "2041");
        EXPECT_EQ(field->m_pNext->m_value.getInt32(), severity / 100);
        EXPECT_EQ(*static_cast<const unsigned short*>(field->m_pNext->m_pNext->m_value.getElements()), severity);
        EXPECT_EQ(field->m_pNext->m_pNext->m_pNext->m_value.getArrayLength(), 3);
        EXPECT_EQ(cut->getFirstQueuedEvent()->fields().last()->m_value.getArrayLength(), 2);
        EXPECT_EQ(Fields(other->getFirstQueuedEvent()).substr(0, 6), "t2041,");
        EXPECT_NE(Fields(other->getFirstQueuedEvent()), Fields(a->getFirstQueuedEvent()));
        // The alike items' entries, of three subscriptions and two sessions, hold one reading.
        const SharedEventFields* reading = a->getFirstQueuedEvent()->m_sharedFields.get();
        ASSERT_NE(reading, nullptr);
        for (QxServerEventMonitoredItem* item : {b, c, passed})
            EXPECT_EQ(item->getFirstQueuedEvent()->m_sharedFields.get(), reading) << item->getClientHandle();
        EXPECT_NE(cut->getFirstQueuedEvent()->m_sharedFields.get(), reading);  // its own cut of the reading
        EXPECT_NE(other->getFirstQueuedEvent()->m_sharedFields.get(), reading);
        // Each entry is charged as an own copy would be.
        EXPECT_EQ(a->getFirstQueuedEvent()->m_queuedBytes, a->getFirstQueuedEvent()->m_pNext->m_queuedBytes);
        for (const auto& item : items) drain(item.get());
    }
    for (const auto& item : items) item->clear();
    subscription2->close(false);
    subscription3->close(false);
}

/* The entries of alike items hold one reading of each event: the Publish
 * answers of their sessions fill their messages from it on several threads
 * at once while other entries let it go, and it goes back to the pool with
 * its last holder. */
TEST_F(EventItem, ASharedReadingIsSentFromSeveralThreadsAtOnce) {
    const uint64_t reportsInUse = s_ValueReportServer->createdCount() - s_ValueReportServer->idleCount();
    constexpr int cItems = 4, cEvents = 20;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    Request r;
    r.queueSize = 100;
    for (int i = 0; i < cItems; ++i) {
        r.clientHandle = 50 + static_cast<unsigned int>(i);
        items.push_back(added(r, FourFields()));
    }
    for (int n = 1; n <= cEvents; ++n) {
        TestEvent event = Event(BaseEvent, n);
        event.setField("List", fb::Texts({"a", "b"}));
        ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    }
    // Each item's entries in a message of its own, as its session's Publish takes them.
    ServerNotificationMessage messages[cItems];
    for (int i = 0; i < cItems; ++i) {
        EventNotificationList* list = messages[i].addEventNotificationList();
        ASSERT_NE(list, nullptr);
        EventFieldList* entry = nullptr;
        while (items[i]->dequeueEventNotification(&entry) == OpcUa_Good) list->m_events.append(entry);
        ASSERT_EQ(list->m_events.count(), static_cast<uint64_t>(cEvents));
    }
    ASSERT_EQ(EventRecords(messages[0])[0]->m_sharedFields, EventRecords(messages[1])[0]->m_sharedFields);
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < cItems; ++i)
        senders.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                OpcUa_NotificationMessage out;
                OpcUa_NotificationMessage_Initialize(&out);
                if (messages[i].getNotificationMessage(out, {}) != OpcUa_Good || out.NoOfNotificationData != 1) {
                    ++wrong;
                } else {
                    const OpcUa_EventNotificationList* events = static_cast<const OpcUa_EventNotificationList*>(
                        out.NotificationData[0].Body.EncodeableObject.Object);
                    for (int e = 0; e < events->NoOfEvents; ++e) {
                        const OpcUa_EventFieldList& fields = events->Events[e];
                        if (fields.ClientHandle != 50u + static_cast<unsigned int>(i) || fields.NoOfEventFields != 4 ||
                            fields.EventFields[1].Value.Int32 != e + 1 || fields.EventFields[3].Value.Array.Length != 2)
                            ++wrong;
                    }
                    if (events->NoOfEvents != cEvents) ++wrong;
                }
                OpcUa_NotificationMessage_Clear(&out);
            }
            // Half the holders let their entries go while the others still send.
            if (i % 2 == 0) messages[i].clear();
        });
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (ServerNotificationMessage& m : messages) m.clear();
    EXPECT_EQ(s_ValueReportServer->createdCount() - s_ValueReportServer->idleCount(), reportsInUse);
    for (const auto& item : items) item->clear();
}

/* Items whose queues overflow in one delivery tell their clients of one
 * RefreshRequired event, read once per list of select clauses: an event
 * that overflows every queue costs no reading per item. */
TEST_F(EventItem, ItemsOverflowingInOneDeliveryShareOneRefreshRequired) {
    EventFilterStruct other;
    other.addSelectClause(Select("Severity"));
    other.addSelectClause(Select("EventType"));
    Request r;
    r.queueSize = 1;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> alike;
    for (unsigned int i = 0; i < 3; ++i) {
        r.clientHandle = 60 + i;
        alike.push_back(added(r));
    }
    r.clientHandle = 70;
    KwCmnPointer<QxServerEventMonitoredItem> apart = added(r, other);
    TestEvent first = Event(BaseEvent, 1), second = Event(BaseEvent, 2);
    ASSERT_EQ(code(m_source->reportEvent_API(&first)), OpcUa_Good);
    const unsigned long long before = QxEventFieldScope::fieldReadings();
    ASSERT_EQ(code(m_source->reportEvent_API(&second)), OpcUa_Good);
    // The event and the RefreshRequired event, each read once per list of two select clauses.
    EXPECT_EQ(QxEventFieldScope::fieldReadings() - before, 2u * 2u + 2u * 2u);
    const EventFieldList* refresh = alike[0]->getFirstQueuedEvent()->m_pNext;
    ASSERT_NE(refresh, nullptr);
    for (const auto& item : alike) {
        EXPECT_EQ(queued(item.get()), "2 RR");
        const EventFieldList* rr = item->getFirstQueuedEvent()->m_pNext;
        EXPECT_EQ(rr->m_sharedFields, refresh->m_sharedFields);
        EXPECT_EQ(rr->m_clientHandle, item->getClientHandle());
    }
    const EventFieldList* apartRefresh = apart->getFirstQueuedEvent()->m_pNext;
    ASSERT_NE(apartRefresh, nullptr);
    EXPECT_EQ(Fields(apartRefresh).substr(Fields(apartRefresh).find(',')), ",t" + std::to_string(RefreshRequired));
    EXPECT_NE(apartRefresh->m_sharedFields, refresh->m_sharedFields);
    for (const auto& item : alike) item->clear();
    apart->clear();
}

/* A delivery keeps at most QxEventFieldScope::cMaxHeldBytes of readings for
 * the items after the first of each list; beyond that an item reads its own
 * (and gets its fields all the same). Ten pairs of alike items, each pair
 * asking for a field of 2 MiB: seven readings fit, so seven pairs share one
 * and the other three read one per item. */
TEST_F(EventItem, ADeliveryKeepsItsReadingsWithinItsBound) {
    constexpr unsigned long long cBig = 2ull << 20;
    static_assert(8 * cBig >= QxEventFieldScope::cMaxHeldBytes, "eight such readings are past the bound");
    static_assert(7 * (cBig + 4096) <= QxEventFieldScope::cMaxHeldBytes, "seven fit");
    Request r;
    r.queueSize = 2;
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    for (unsigned int pair = 0; pair < 10; ++pair) {
        EventFilterStruct filter;
        filter.addSelectClause(Select("Big"));
        filter.addSelectClause(Select("Other" + std::to_string(pair)));
        for (unsigned int twin = 0; twin < 2; ++twin) {
            r.clientHandle = 100 + 2 * pair + twin;
            items.push_back(added(r, filter));
        }
    }
    TestEvent event = Event(BaseEvent, 1);
    event.setField("Big", fb::Text(std::string(cBig, 'b').c_str()));
    const unsigned long long before = QxEventFieldScope::fieldReadings();
    ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    EXPECT_EQ(QxEventFieldScope::fieldReadings() - before, 2u * (7 + 3 * 2));
    for (const auto& item : items) {
        ASSERT_EQ(item->getQueuedEventCount(), 1u);
        const ValueReport* big = item->getFirstQueuedEvent()->fields().first();
        ASSERT_EQ(big->m_value.getDataType(), ValueStruct::DataTypeString);
        EXPECT_EQ(std::strlen(big->m_value.getString()), cBig);
        item->clear();
    }
}

/* The lists of select clauses are held by the items only: a list goes with
 * its last item, and the registry sweeps the lists gone, so that filters
 * made and dropped (a client's create and delete loop) leave nothing. */
TEST_F(EventItem, SelectListsGoWithTheirItems) {
    const size_t live = QxSelectListsInUse();
    for (int i = 0; i < 300; ++i) {
        EventFilterStruct filter = LabelFilter();
        filter.addSelectClause(Select("F" + std::to_string(i)));
        Request r;
        r.clientHandle = static_cast<unsigned int>(i + 1);
        KwCmnPointer<QxServerEventMonitoredItem> item = added(r, filter);
        r.clientHandle += 1000;
        KwCmnPointer<QxServerEventMonitoredItem> twin = added(r, filter);
        EXPECT_EQ(QxSelectListsInUse(), live + 1);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(twin->getMonitoredItemId())), OpcUa_Good);
        item->clear();
        twin->clear();
    }
    EXPECT_EQ(QxSelectListsInUse(), live);
    // Lists gone are swept once the registry has doubled: never more than twice those in use and a few.
    EXPECT_LE(QxSelectListsHeld(), 2 * live + 64);
}

/* A queue at its budget overflows at every event. The record of it is
 * written once until the client has taken the RefreshRequired entry (the
 * overflows meanwhile counted in the next record), and the RefreshRequired
 * entry that makes room for the next event comes back as it was, its fields
 * not read again: an overflow costs no reading of the item's select clauses. */
TEST_F(EventItem, AQueueAtItsBudgetRecordsAndReadsItsOverflowOnce) {
    ASSERT_EQ(code(m_app->setMaxQueuedNotificationsPerSession_API(4)), OpcUa_Good);
    EventFilterStruct cut = LabelFilter();  // an item with an index range holds its own cut of each reading
    cut.addSelectClause(Select("List", 0, "0:0"));
    struct Case {
        const char* name;
        EventFilterStruct filter;
    };
    for (const Case& c : {Case{"as read", LabelFilter()}, Case{"index range", cut}}) {
        SCOPED_TRACE(c.name);
        const unsigned long long k = c.filter.m_noOfSelectClauses;
        Request r;
        r.queueSize = 1000;
        r.clientHandle = k == 2 ? 1 : 2;
        KwCmnPointer<QxServerEventMonitoredItem> item = added(r, c.filter);
        LogCapture log;
        auto records = [&] {
            size_t n = 0;
            for (const CapturedRecord& rec : log.records())
                n += rec.level == NaltoUtil::TraceLevel::Warning && rec.message.find("queue overflow") != std::string::npos;
            return n;
        };
        auto report = [&](int n) {
            TestEvent event = Event(BaseEvent, n);
            const unsigned long long before = QxEventFieldScope::fieldReadings();
            EXPECT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
            return QxEventFieldScope::fieldReadings() - before;
        };
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(report(n), k);
        EXPECT_EQ(records(), 0u);
        EXPECT_EQ(report(5), k + k);  // the first overflow reads its RefreshRequired entry
        EXPECT_EQ(records(), 1u);
        EXPECT_EQ(queued(item.get()), "3 4 5 RR");
        auto refreshEntry = [&]() -> const EventFieldList* {
            for (const EventFieldList* e = item->getFirstQueuedEvent(); e != nullptr; e = e->m_pNext)
                if (Label(e) == "RR") return e;
            return nullptr;
        };
        ASSERT_NE(refreshEntry(), nullptr);
        const SharedEventFields* rrFields = refreshEntry()->m_sharedFields.get();
        ASSERT_NE(rrFields, nullptr);
        // The RefreshRequired entry reaches the head at 8 and makes room at 9: it comes again at the end.
        for (int n = 6; n <= 12; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(report(n), k);  // the event's fields only
            ASSERT_NE(refreshEntry(), nullptr) << queued(item.get());
            EXPECT_EQ(refreshEntry()->m_sharedFields.get(), rrFields);
        }
        EXPECT_EQ(queued(item.get()), "RR 10 11 12");
        EXPECT_EQ(records(), 1u);
        // The client takes the RefreshRequired entry: the next overflow is recorded and read anew.
        EXPECT_EQ(drain(item.get()), (std::vector<std::string>{"RR", "10", "11", "12"}));
        for (int n = 13; n <= 16; ++n) EXPECT_EQ(report(n), k);
        EXPECT_EQ(report(17), k + k);
        EXPECT_EQ(records(), 2u);
        bool counted = false;
        for (const CapturedRecord& rec : log.records())
            counted = counted || rec.message.find("overflows before unrecorded: 7") != std::string::npos;
        EXPECT_TRUE(counted);
        // Other select clauses since: the RefreshRequired entry that comes again is read by them.
        EventFilterStruct longer = c.filter;
        longer.addSelectClause(Select("Severity"));
        EXPECT_EQ(modifyFilter(item.get(), longer, 1000, true), 0u);
        for (int n = 18; n <= 24; ++n) report(n);
        ASSERT_NE(refreshEntry(), nullptr) << queued(item.get());
        EXPECT_NE(refreshEntry()->m_sharedFields.get(), rrFields);
        EXPECT_EQ(refreshEntry()->fields().count(), k + 1);
        EXPECT_EQ(records(), 2u);
        drain(item.get());
        item->clear();
        EXPECT_EQ(code(m_subscription->removeMonitoredItem(item->getMonitoredItemId())), OpcUa_Good);
    }
}

/* An event's fields are small values, and the allocator's blocks are a
 * large part of what they hold: a field report is a block of its own, and a
 * 16-byte EventId a record block and a data block of at least 32 bytes
 * each. The budgets in bytes are charged at least that, or a queue at its
 * budget holds far more than the budget says. */
TEST_F(EventItem, AnEventFieldIsChargedTheBlocksItHolds) {
    EventFilterStruct filter;
    for (int i = 0; i < 64; ++i) filter.addSelectClause(Select("EventId"));
    Request r;
    r.queueSize = 10;
    KwCmnPointer<QxServerEventMonitoredItem> item = added(r, filter);
    TestEvent event = Event(BaseEvent, 1);
    const unsigned char id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ValueStruct eventId;
    ASSERT_EQ(code(eventId.setByteString(16, id)), OpcUa_Good);
    event.setField("EventId", eventId);
    const unsigned long long before = m_session->getNotificationBudget()->heldBytes();
    ASSERT_EQ(code(m_source->reportEvent_API(&event)), OpcUa_Good);
    const EventFieldList* entry = item->getFirstQueuedEvent();
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(code(entry->fields().first()->m_status), OpcUa_Good);
    // Each field: its report with a block header, and two blocks of at least 32 bytes.
    const unsigned long long perField = sizeof(ValueReport) + 8 + 2 * 32;
    EXPECT_GE(entry->m_queuedBytes, EventFieldList::cEntryBytes + 64 * perField);
    EXPECT_EQ(m_session->getNotificationBudget()->heldBytes() - before, entry->m_queuedBytes);
    drain(item.get());
}

TEST_F(EventItem, EventsFromSeveralThreadsWhileTheDrainRunsAndModesChange) {
    const uint64_t inUse = s_EventFieldListServer->createdCount() - s_EventFieldListServer->idleCount();
    Request request;
    request.queueSize = 3;
    KwCmnPointer<QxServerEventMonitoredItem> item = added(request);
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int r = 0; r < 3; ++r)
        reporters.emplace_back([&, r] {
            TestEvent event = Event(BaseEvent, r);
            for (int n = 0; n < 3000; ++n) {
                if (n % 2 == 0)
                    m_source->reportEvent_API(&event);
                else
                    item->reportEvent_API(&event, n % 3 == 0);
            }
        });
    std::atomic<unsigned long long> taken{0};
    std::thread drainer([&] {
        while (!stop) taken += drain(item.get()).size();
    });
    TestEvent start = Event(RefreshStart, 0), end = Event(RefreshEnd, 0);
    for (int round = 0; round < 300; ++round) {
        item->setMonitoringMode(Mode(round % 3));
        item->setQueueSize(1 + round % 4);
        if (round % 5 == 0) {
            item->beginRefresh(&start);
            item->endRefresh(&end);
        }
    }
    item->setMonitoringMode(Mode(Reporting));
    for (std::thread& t : reporters) t.join();
    stop = true;
    drainer.join();
    drain(item.get());
    EXPECT_GT(taken.load(), 0u);
    EXPECT_EQ(item->getQueuedEventCount(), 0u);
    item->clear();
    EXPECT_EQ(s_EventFieldListServer->createdCount() - s_EventFieldListServer->idleCount(), inUse);
}

}  // namespace eventitem_test
