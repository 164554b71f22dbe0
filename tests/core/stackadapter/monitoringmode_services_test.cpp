// ModifyMonitoredItems, SetMonitoringMode and SetTriggering over a real stack
// endpoint whose secure listener is a fake: two variables and an event
// notifier in namespace 2, subscriptions with items made in place, and every
// item parameter compared before and after each call, fault paths included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/server/servernotificationmessage.h"
#include "core/types/filterstructs.h"
#include "core/types/servicestructs.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "stack_endpoint_fixture.h"
#include "utils/failing_stack_allocations.h"
#include "test_status.h"

namespace monitoringmode_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;

// Sends encoded ModifyMonitoredItems, SetMonitoringMode and SetTriggering requests into the fake
// listener and checks both the decoded answer and the items themselves. A request builder fills a
// stack record and encodes it, send() empties the listener, delivers the bytes and lets results()
// copy the response into an Answer. Items are created directly on a subscription, so a test holds
// the pointer whose parameters, links and reference count it compares. What the application's
// slots are told lands in g_seen under g_seenLock; SetUp resets it, and some tests reset it again
// between calls. A second fixture fills one subscription with items to reach the limits on
// triggering links.
const char* const cUrl = "opc.tcp://127.0.0.1:4841/monitoring";
// The numbers of the two variables are also their first Int32 values. Two nodes are needed because
// items on the same node are siblings: a sampled sibling can supply a first value, while an item
// on the other node has none to lean on.
const unsigned int cValue = 10, cOther = 11, cNotifier = 20;
// Differs from the 100 of a fresh item and the 300 a modify asks for, so an answer of 250 to a
// sampling interval of -1 can only come from the subscription.
const double cPublishingInterval = 250;

// Returns by value. A caller that needs the address of an id, as dataItem does for
// getNodeInternal, has to keep a named copy.
NodeIdStruct Id(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(2, number);
    return id;
}

// Every parameter a client can change on an item, as the item holds it.
struct Snapshot {
    // These and the next two members have no default. Snap fills them by position, so a change of
    // their order here must be repeated there.
    unsigned int clientHandle, queueSize, mode, timestamps;
    double samplingInterval;
    bool discardOldest;
    // The -1 marks stand for an item without a data change filter. A filter that appears or
    // disappears therefore changes the snapshot, even if its own values are all 0.
    int trigger = -1, deadbandType = -1;
    double deadbandValue = -1;
    // A member added to Snapshot has to be added here too, or a change of it goes unnoticed. The
    // doubles are compared without tolerance, because a refused call must leave exactly the number
    // that was there.
    bool operator==(const Snapshot& o) const {
        return clientHandle == o.clientHandle && queueSize == o.queueSize && mode == o.mode &&
               timestamps == o.timestamps && samplingInterval == o.samplingInterval &&
               discardOldest == o.discardOldest && trigger == o.trigger && deadbandType == o.deadbandType &&
               deadbandValue == o.deadbandValue;
    }
};
// Found by gtest through the namespace of Snapshot, so a failed comparison prints the parameters
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "{handle " << s.clientHandle << ", queue " << s.queueSize << ", mode " << s.mode << ", ts "
               << s.timestamps << ", sampling " << s.samplingInterval << ", discardOldest " << s.discardOldest
               << ", filter " << s.trigger << "/" << s.deadbandType << "/" << s.deadbandValue << "}";
}
// Copies values and keeps no pointer into the item, so a snapshot taken before a call stays as it
// was while the item changes.
Snapshot Snap(QxServerMonitoredItem* item) {
    Snapshot s{item->getClientHandle(), item->getQueueSize(), static_cast<unsigned int>(item->getMonitoringMode_API()),
               static_cast<unsigned int>(item->getTimestampsToReturn_API()), item->getSamplingInterval_API(),
               item->getDiscardOldest()};
    // The filter is copied field by field, since a modify may replace the object behind this
    // pointer.
    if (const DataChangeFilterStruct* f = item->getDataChangeFilter()) {
        s.trigger = f->m_trigger;
        s.deadbandType = f->m_deadbandType;
        s.deadbandValue = f->m_deadbandValue;
    }
    return s;
}

// What one item of a modify asks for.
struct ModifySpec {
    // Stays the first member: ModifySpec{id} names the item alone and takes the defaults for the
    // rest. Those defaults (handle 50, interval 300, queue 5) differ from what dataItem sets up,
    // so an applied modify shows in each of the three.
    unsigned int id;
    unsigned int clientHandle = 50;
    double samplingInterval = 300;
    unsigned int queueSize = 5;
    bool discardOldest = true;
    // NoFilter sends the filter as an empty extension object. The two deadband members below count
    // only with DataChange; with the other kinds they never reach the request.
    enum { NoFilter, DataChange, Event } filter = NoFilter;
    unsigned int deadbandType = 0;
    double deadband = 0;
};

// What came back: the response type, its service result and the per-item parts.
struct Answer : StackEndpointTest::Reply {
    bool delivered = false;  // false: the stack refused the request (its channel closes)
    // For SetTriggering, statuses holds the results of the added links and removeStatuses those of
    // the removed ones. The other two services leave removeStatuses empty.
    std::vector<OpcUa_StatusCode> statuses, removeStatuses;
    // Filled by a modify response only, with one entry for each result, so an index here matches
    // the same index in statuses and in the request.
    std::vector<double> revisedSampling;
    std::vector<unsigned int> revisedQueue;
    // Stays -1 when the answer was none of the three responses. A check for 0 thus proves both
    // that a response was read and that it carried no diagnostic infos.
    OpcUa_Int32 infos = -1;
};

// Slot 20 and slot 16 as an application would see them.
struct Seen {
    // Counts calls of the slot, while added and removed gather the ids over all those calls. A
    // test can so tell one call with two links from two calls with one.
    unsigned int triggeringCalls = 0;
    std::vector<unsigned int> added, removed;
    unsigned int initialValueCalls = 0;
    std::vector<unsigned int> askedItems;
    unsigned int monitoringChanges = 0;
    // One entry for each change record, so a call that reports several nodes adds several entries
    // but raises monitoringChanges by one.
    std::vector<double> fastest;
};
// At namespace scope because the slots are plain function pointers: their lambdas can capture
// nothing and so cannot reach the fixture.
Seen g_seen;
// The application's slots may be called from several threads at once (each
// completing call reports its own changes): they record under this lock.
std::mutex g_seenLock;

// The tick the gate of peer records reads in the test that drives it.
std::atomic<uint64_t> g_gateTick{0};

// Sets up one session, me, and its subscription with id 1, mine, in a fresh address space for each
// test. Request builders speak for me unless another token is passed, and subscription() records
// what it makes so that TearDown can take it apart in order.
class MonitoringServices : public StackEndpointTest::Fixture {
protected:
    MonitoringServices() : Fixture(cUrl) {}

    void SetUp() override {
        // The base goes first, since the session and the subscription made at the end rely on the
        // endpoint it brings.
        Fixture::SetUp();
        g_seen = Seen();
        root = new QxServerAddressSpaceRoot();
        // The singleton and the member refer to the same root, so nodes added through the member
        // are the ones code going through the singleton finds. TearDown ends both.
        QxServerAddressSpaceRoot::m_instance = root.get();
        for (unsigned int number : {cValue, cOther}) {
            KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
            // The id is in place before the node is added; dataItem later looks the node up by it.
            variable->m_nodeId = Id(number);
            ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
            variable->setAccessLevel_API(0x03);
            DataValueStruct value;
            // Gives node 10 the value 10 and node 11 the value 11, so that there is a current
            // value to serve as a first sample.
            value.m_value.setInt32(static_cast<int>(number));
            ASSERT_EQ(code(variable->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
            variables.push_back(variable);
        }
        KwCmnPointer<QxServerObject> object(new QxServerObject());
        object->m_nodeId = Id(cNotifier);
        ASSERT_EQ(code(root->addNode(object.get())), OpcUa_Good);
        object->setEventNotifier(QxServerEventMonitoredItem::cSubscribeToEvents);
        notifier = object;
        // Ids are recorded rather than the item pointers, so g_seen holds nothing that could keep
        // an item alive and falsify the reference counts some tests check.
        s_QxServerCallbacks.m_QxSMonitoredItemOnSetTriggering = [](void*, unsigned int addedCount, void** added,
                                                                   unsigned int removedCount, void** removed) {
            std::lock_guard<std::mutex> seenGuard(g_seenLock);
            ++g_seen.triggeringCalls;
            for (unsigned int i = 0; i < addedCount; ++i)
                g_seen.added.push_back(static_cast<QxServerMonitoredItem*>(added[i])->getMonitoredItemId());
            for (unsigned int i = 0; i < removedCount; ++i)
                g_seen.removed.push_back(static_cast<QxServerMonitoredItem*>(removed[i])->getMonitoredItemId());
        };
        // Notes which items the application was asked to give a first value for. An item served
        // from a sampled sibling must not show up here.
        s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues =
            [](void*, unsigned int count, QxServerMonitoredItem** items, tagEnumInitialValueProvider*) -> unsigned int {
            std::lock_guard<std::mutex> seenGuard(g_seenLock);
            ++g_seen.initialValueCalls;
            for (unsigned int i = 0; i < count; ++i) g_seen.askedItems.push_back(items[i]->getMonitoredItemId());
            return OpcUa_Good;  // every provider stays "the current attribute value"
        };
        // This slot lives in the common table, not in the server's, and is the one TearDown
        // empties by hand. It keeps the shortest sampling interval reported for each changed node.
        s_QxCommonCallbacks.m_QxBApplicationHandleMonitoringChange = [](void*, unsigned int, void**,
                                                                        unsigned int count,
                                                                        MonitoringChangeStruct* changes) {
            std::lock_guard<std::mutex> seenGuard(g_seenLock);
            ++g_seen.monitoringChanges;
            for (unsigned int i = 0; i < count; ++i) g_seen.fastest.push_back(changes[i].m_minimumSamplingInterval);
        };
        // Fills token, which the request builders put into the header of each request that names
        // no other session.
        me = session(token, true);
        mine = subscription(me.get(), 1);
    }
    // Takes things down from the outside in: subscriptions with their items, then the session,
    // then the nodes, then the root, and the base with its stack last. Letting the base go first
    // would leave the objects here without the endpoint they are removed from.
    void TearDown() override {
        // The token's bytes go back while the stack's memory is still there.
        OpcUa_NodeId_Clear(&token.id);
        // Emptied before the subscriptions close, so that their closing cannot report monitoring
        // changes into g_seen.
        s_QxCommonCallbacks.m_QxBApplicationHandleMonitoringChange = nullptr;
        // Some tests have closed mine already, so close() is called a second time here and has to
        // bear it. The session is detached last, once the subscription has been taken from the
        // endpoint and closed.
        for (KwCmnPointer<QxServerSubscription>& made : subscriptions) {
            endpoint->removeSubscription(made->getSubscriptionId());
            made->close(false);
            made->setSession(nullptr);
        }
        subscriptions.clear();
        mine = nullptr;
        me = nullptr;
        variables.clear();
        notifier = nullptr;
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Fixture::TearDown();
    }

    // Makes a subscription known to both its session and the endpoint, as a request finds it
    // through the two. The caller picks the id; the tests use 1 and 2, which leaves 9 free as the
    // id of a subscription that does not exist.
    KwCmnPointer<QxServerSubscription> subscription(QxServerSession* owner, unsigned int id) {
        // Items are made against the endpoint of their subscription's session.
        owner->setEndpoint(endpoint.get());
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = cPublishingInterval;
        // Ten times the keep-alive count, well above the factor of three OPC UA demands between
        // the two. At 250 ms, 100 intervals are 25 seconds and 1000 are 250 seconds.
        parameters.maxLifetimeCount = 1000;
        parameters.maxKeepAliveCount = 100;
        KwCmnPointer<QxServerSubscription> made(new QxServerSubscription(id, parameters));
        made->setSession(owner);
        EXPECT_EQ(code(owner->addSubscription(made.get())), OpcUa_Good);
        EXPECT_EQ(code(endpoint->addSubscription(made.get())), OpcUa_Good);
        // Without this entry TearDown would neither take the subscription from the endpoint nor
        // close it.
        subscriptions.push_back(made);
        return made;
    }
    // A data item in the subscription as CreateMonitoredItems leaves it (not yet waiting for a first value).
    KwCmnPointer<QxServerDataChangeMonitoredItem> dataItem(QxServerSubscription* target, unsigned int node,
                                                           unsigned int clientHandle, unsigned int mode = 2,
                                                           double samplingInterval = 100) {
        // Goes through the item's own create() with the same records the service would hand it.
        // Mode 2 is Reporting, 1 Sampling and 0 Disabled, so the default item reports.
        KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
        OpcUa_ReadValueId what;
        OpcUa_ReadValueId_Initialize(&what);
        Id(node).get(what.NodeId);
        // The attribute SetUp gave a value to, and the one the tests later report changes for.
        what.AttributeId = 13;
        // No filter is put in, so this record owns no memory of its own; eventItem, which does
        // attach one, has to clear it.
        OpcUa_MonitoringParameters parameters;
        OpcUa_MonitoringParameters_Initialize(&parameters);
        parameters.ClientHandle = clientHandle;
        parameters.SamplingInterval = samplingInterval;
        // A queue of 2 and, below, timestamps of 2 are values no modify in these tests asks for,
        // so an item that kept them was not touched.
        parameters.QueueSize = 2;
        OpcUa_ExtensionObject result;
        OpcUa_ExtensionObject_Initialize(&result);
        // Named because getNodeInternal takes the address, which a temporary could not give.
        const NodeIdStruct id = Id(node);
        EXPECT_EQ(code(item->create(target, root->getNodeInternal(&id).get(), static_cast<tagEnumTimestampsToReturn>(2),
                                    what, static_cast<OpcUa_MonitoringMode>(mode), parameters, result)),
                  OpcUa_Good);
        OpcUa_ReadValueId_Clear(&what);
        OpcUa_ExtensionObject_Clear(&result);
        // Only after create() has succeeded in filling the item does the subscription take it in.
        take(target, item.get());
        // Taken off the waiting list so that its count and the calls of the slot show only what
        // the tested request caused, not what the setup left.
        root->removeItemToAskForInitialValues(item);
        return item;
    }
    // Unlike dataItem this is given the notifier directly instead of looking it up, and the item
    // always starts in Reporting.
    KwCmnPointer<QxServerEventMonitoredItem> eventItem(QxServerSubscription* target, unsigned int clientHandle) {
        KwCmnPointer<QxServerEventMonitoredItem> item(new QxServerEventMonitoredItem());
        OpcUa_ReadValueId what;
        OpcUa_ReadValueId_Initialize(&what);
        Id(cNotifier).get(what.NodeId);
        what.AttributeId = 12;
        OpcUa_MonitoringParameters parameters;
        OpcUa_MonitoringParameters_Initialize(&parameters);
        parameters.ClientHandle = clientHandle;
        parameters.QueueSize = 10;
        // Two select clauses, for two reasons: a modify brings a filter with none, so a kept
        // filter can be told from a replaced one, and the events reported in the tests carry two
        // fields to match.
        eventFilter(parameters.Filter, 2);
        OpcUa_ExtensionObject result;
        OpcUa_ExtensionObject_Initialize(&result);
        EXPECT_EQ(code(item->create(target, notifier.get(), static_cast<tagEnumTimestampsToReturn>(2), what,
                                    OpcUa_MonitoringMode_Reporting, parameters, result)),
                  OpcUa_Good);
        OpcUa_ReadValueId_Clear(&what);
        // Frees the filter body too, which eventFilter attached to the parameters and which
        // belongs to them from then on.
        OpcUa_MonitoringParameters_Clear(&parameters);
        OpcUa_ExtensionObject_Clear(&result);
        take(target, item.get());
        return item;
    }
    static void take(QxServerSubscription* target, QxServerMonitoredItem* item) {
        EXPECT_EQ(code(target->addMonitoredItem(item)), OpcUa_Good);
    }
    // An EventFilter of selects select clauses (the Value of the event) and no where clause.
    static void eventFilter(OpcUa_ExtensionObject& filter, int selects = 0) {
        // Starts from an empty extension object, so what it held before is overwritten and not
        // freed: the caller passes a fresh one. With selects at 0 the array stays null and its
        // count 0, which is what the modify requests send.
        OpcUa_ExtensionObject_Initialize(&filter);
        void* body = nullptr;
        ASSERT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_EventFilter_EncodeableType, &body), OpcUa_Good);
        OpcUa_EventFilter* events = static_cast<OpcUa_EventFilter*>(body);
        if (selects > 0) {
            // The array becomes part of a stack record and is freed with it, so it comes from the
            // helper for such arrays and not from new.
            events->SelectClauses =
                StackEndpointTest::NewRecordArray<OpcUa_SimpleAttributeOperand>(static_cast<size_t>(selects));
            events->NoOfSelectClauses = selects;
            for (int i = 0; i < selects; ++i) {
                // Each element is initialised before its one field is set, which leaves the other
                // fields at the defaults of the type.
                OpcUa_SimpleAttributeOperand_Initialize(&events->SelectClauses[i]);
                events->SelectClauses[i].AttributeId = 13;
            }
        }
        // These belong together: the encoding says that the body is a decoded object, Type tells
        // how to encode and free it, and TypeId names its binary encoding for the receiver. The
        // filter owns body from here on.
        filter.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        filter.Body.EncodeableObject.Type = &OpcUa_EventFilter_EncodeableType;
        filter.Body.EncodeableObject.Object = body;
        filter.TypeId.NodeId.Identifier.Numeric = OpcUa_EventFilter_EncodeableType.BinaryEncodingTypeId;
    }

    // Returns the array and sets its count in one step, so the two cannot disagree. An empty list
    // becomes a null array with count 0, which is how the requests with nothing to do are sent.
    static OpcUa_UInt32* Ids(const std::vector<unsigned int>& ids, OpcUa_Int32& count) {
        count = static_cast<OpcUa_Int32>(ids.size());
        if (ids.empty()) return nullptr;
        OpcUa_UInt32* array = StackEndpointTest::NewRecordArray<OpcUa_UInt32>(ids.size());
        std::copy(ids.begin(), ids.end(), array);
        return array;
    }
    // Uses the record up: it is deleted after encoding, and the arrays and filters attached to it
    // go with it. The caller must not touch it afterwards and keeps the bytes alone, which can be
    // sent any number of times.
    template <class Record>
    static Bytes Encode(OpcUa_EncodeableType& type, Record* record) {
        // A void pointer of its own, because deletion takes the address of the pointer.
        void* object = record;
        Bytes bytes = EndpointTest::EncodeMessage(object, &type);
        OpcUa_EncodeableObject_Delete(&type, &object);
        return bytes;
    }
    // The compiler does not tie Record to type, so the caller has to name a matching pair. A
    // failure is an EXPECT because ASSERT cannot be used in a function that returns a value.
    template <class Record>
    static Record* Create(OpcUa_EncodeableType& type) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&type, &record), OpcUa_Good);
        return static_cast<Record*>(record);
    }

    // Items keep the order of specs, and the tests rely on results coming back in that order. The
    // default timestamps of 1 differ from the 2 dataItem creates with; timestamps is an int so
    // that 4, which is no valid choice, can be sent too.
    Bytes modifyRequest(unsigned int subscriptionId, const std::vector<ModifySpec>& specs, int timestamps = 1,
                        const Token* as = nullptr) {
        OpcUa_ModifyMonitoredItemsRequest* r =
            Create<OpcUa_ModifyMonitoredItemsRequest>(OpcUa_ModifyMonitoredItemsRequest_EncodeableType);
        StackEndpointTest::FillRequestHeader(r, (as != nullptr ? *as : token).id);
        r->SubscriptionId = subscriptionId;
        r->TimestampsToReturn = static_cast<OpcUa_TimestampsToReturn>(timestamps);
        // With no specs the array stays null and the count 0, the request that must be answered
        // with BadNothingToDo.
        if (!specs.empty()) {
            r->ItemsToModify = StackEndpointTest::NewRecordArray<OpcUa_MonitoredItemModifyRequest>(specs.size());
            r->NoOfItemsToModify = static_cast<OpcUa_Int32>(specs.size());
        }
        for (size_t i = 0; i < specs.size(); ++i) {
            OpcUa_MonitoredItemModifyRequest& one = r->ItemsToModify[i];
            OpcUa_MonitoredItemModifyRequest_Initialize(&one);
            one.MonitoredItemId = specs[i].id;
            OpcUa_MonitoringParameters& p = one.RequestedParameters;
            p.ClientHandle = specs[i].clientHandle;
            p.SamplingInterval = specs[i].samplingInterval;
            p.QueueSize = specs[i].queueSize;
            p.DiscardOldest = specs[i].discardOldest ? OpcUa_True : OpcUa_False;
            // Sent without select clauses, so an event item that took this filter over would show
            // 0 clauses instead of the 2 it was made with.
            if (specs[i].filter == ModifySpec::Event) eventFilter(p.Filter);
            if (specs[i].filter == ModifySpec::DataChange) {
                void* body = nullptr;
                EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_DataChangeFilter_EncodeableType, &body), OpcUa_Good);
                OpcUa_DataChangeFilter* f = static_cast<OpcUa_DataChangeFilter*>(body);
                // The trigger is fixed; only the deadband varies, since it is what makes a filter
                // valid or not in these tests.
                f->Trigger = OpcUa_DataChangeTrigger_StatusValue;
                f->DeadbandType = specs[i].deadbandType;
                f->DeadbandValue = specs[i].deadband;
                p.Filter.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
                p.Filter.Body.EncodeableObject.Type = &OpcUa_DataChangeFilter_EncodeableType;
                p.Filter.Body.EncodeableObject.Object = body;
                p.Filter.TypeId.NodeId.Identifier.Numeric = OpcUa_DataChangeFilter_EncodeableType.BinaryEncodingTypeId;
            }
        }
        return Encode(OpcUa_ModifyMonitoredItemsRequest_EncodeableType, r);
    }
    // The mode is an int so that a value outside the enumeration, such as 3, can be put on the
    // wire.
    Bytes modeRequest(unsigned int subscriptionId, int mode, const std::vector<unsigned int>& ids,
                      const Token* as = nullptr) {
        OpcUa_SetMonitoringModeRequest* r =
            Create<OpcUa_SetMonitoringModeRequest>(OpcUa_SetMonitoringModeRequest_EncodeableType);
        StackEndpointTest::FillRequestHeader(r, (as != nullptr ? *as : token).id);
        r->SubscriptionId = subscriptionId;
        r->MonitoringMode = static_cast<OpcUa_MonitoringMode>(mode);
        r->MonitoredItemIds = Ids(ids, r->NoOfMonitoredItemIds);
        return Encode(OpcUa_SetMonitoringModeRequest_EncodeableType, r);
    }
    // The two lists carry separate counts and either may be empty. The builder sends repeated and
    // unknown ids as they are, because the tests check how those are answered.
    Bytes triggeringRequest(unsigned int subscriptionId, unsigned int trigger, const std::vector<unsigned int>& add,
                            const std::vector<unsigned int>& remove, const Token* as = nullptr) {
        OpcUa_SetTriggeringRequest* r = Create<OpcUa_SetTriggeringRequest>(OpcUa_SetTriggeringRequest_EncodeableType);
        StackEndpointTest::FillRequestHeader(r, (as != nullptr ? *as : token).id);
        r->SubscriptionId = subscriptionId;
        r->TriggeringItemId = trigger;
        r->LinksToAdd = Ids(add, r->NoOfLinksToAdd);
        r->LinksToRemove = Ids(remove, r->NoOfLinksToRemove);
        return Encode(OpcUa_SetTriggeringRequest_EncodeableType, r);
    }

    // The type id decides which record is read. A fault or a missing answer fits no branch, so the
    // lists stay empty and infos stays -1.
    static void results(const Message& message, Answer& answer) {
        if (answer.typeId == OpcUa_ModifyMonitoredItemsResponse_EncodeableType.TypeId) {
            const OpcUa_ModifyMonitoredItemsResponse* r = message.as<OpcUa_ModifyMonitoredItemsResponse>();
            for (OpcUa_Int32 i = 0; i < r->NoOfResults; ++i) {
                answer.statuses.push_back(r->Results[i].StatusCode);
                answer.revisedSampling.push_back(r->Results[i].RevisedSamplingInterval);
                answer.revisedQueue.push_back(r->Results[i].RevisedQueueSize);
            }
            answer.infos = r->NoOfDiagnosticInfos;
        } else if (answer.typeId == OpcUa_SetMonitoringModeResponse_EncodeableType.TypeId) {
            const OpcUa_SetMonitoringModeResponse* r = message.as<OpcUa_SetMonitoringModeResponse>();
            // With no results the count is 0 and the range is empty, so the pointer is not read.
            answer.statuses.assign(r->Results, r->Results + r->NoOfResults);
            answer.infos = r->NoOfDiagnosticInfos;
        } else if (answer.typeId == OpcUa_SetTriggeringResponse_EncodeableType.TypeId) {
            const OpcUa_SetTriggeringResponse* r = message.as<OpcUa_SetTriggeringResponse>();
            answer.statuses.assign(r->AddResults, r->AddResults + r->NoOfAddResults);
            answer.removeStatuses.assign(r->RemoveResults, r->RemoveResults + r->NoOfRemoveResults);
            // One sum for both lists: 0 means that neither of them brought diagnostic infos.
            answer.infos = r->NoOfAddDiagnosticInfos + r->NoOfRemoveDiagnosticInfos;
        }
    }
    Answer collect() { return collectWith<Answer>(&results); }
    // A request the stack may refuse to decode: delivered says whether it took it.
    Answer send(const Bytes& bytes) {
        // Without this an answer of an earlier call would be counted again, and the checks for
        // exactly one end would mean nothing.
        clearListener();
        const OpcUa_StatusCode delivered = secure.fake.request(bytes);
        // Holds only what was answered by the time the request came back. When the application
        // keeps a request open, the Answer has no ends, and the tests look at secure.fake.ends
        // after completing it.
        Answer answer = collect();
        answer.delivered = delivered == OpcUa_Good;
        return answer;
    }
    // Deletes the items as DeleteMonitoredItems does.
    void deleteItems(const std::vector<unsigned int>& ids) {
        // Deletes from mine on behalf of me, so ids of other subscriptions are not to be passed
        // here.
        KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> deletion(
            new QxServerDeleteMonitoredItemsTransaction(me, mine, nullptr));
        {
            // The requests are made under the lifetime lock, and the block closes before start(),
            // so the deletion does not begin with the lock already held by this thread.
            NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
            deletion->reserve(static_cast<unsigned int>(ids.size()));
            for (unsigned int id : ids) deletion->createRequestForId(id);
        }
        deletion->start();
    }
    static std::vector<unsigned int> Links(QxServerMonitoredItem* item) {
        std::vector<unsigned int> ids;
        // The map is copied to plain ids under the lock, so the result can be compared while other
        // threads change the links.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // An item that holds no links may have no map at all, which counts as an empty list.
        if (item->getReportedItems() != nullptr)
            for (const auto& link : *item->getReportedItems()) ids.push_back(link.first);
        // The ids stand in the order of the map's keys, not in the order of linking. In
        // SetTriggeringLinksAndUnlinks ic is linked after ie and is still expected before it.
        return ids;
    }

    // Owns memory of the stack, so TearDown clears it before the base shuts down.
    Token token;
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerVariable>> variables;
    KwCmnPointer<QxServerObject> notifier;
    KwCmnPointer<QxServerSession> me;
    KwCmnPointer<QxServerSubscription> mine;
    // Holds each subscription made through subscription(), mine included, and is what TearDown
    // walks.
    std::vector<KwCmnPointer<QxServerSubscription>> subscriptions;
};

// ---------------------------------------------------------------- ModifyMonitoredItems

TEST_F(MonitoringServices, ModifyAppliesEachItemAndAnswersGoodWhateverTheItemsGot) {
    // One request is to meet four fates: applied, refused for its filter, unknown id, and an event
    // item. An item in a second subscription of the same session stands by to show that the call
    // stays within the one it names.
    KwCmnPointer<QxServerSubscription> second = subscription(me.get(), 2);
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = dataItem(mine.get(), cValue, 5);
    KwCmnPointer<QxServerDataChangeMonitoredItem> b = dataItem(mine.get(), cOther, 6);
    KwCmnPointer<QxServerDataChangeMonitoredItem> elsewhere = dataItem(second.get(), cValue, 7);
    KwCmnPointer<QxServerEventMonitoredItem> events = eventItem(mine.get(), 8);
    const Snapshot untouched = Snap(b.get());
    const Snapshot elsewhereBefore = Snap(elsewhere.get());

    ModifySpec changed{a->getMonitoredItemId()};
    ModifySpec refused{b->getMonitoredItemId()};
    refused.clientHandle = 51;
    refused.filter = ModifySpec::DataChange;
    // Type 2 is the percent deadband of OPC UA, whose value ends at 100. 100.5 is just past that,
    // so the filter is refused with BadDeadbandFilterInvalid.
    refused.deadbandType = 2;
    refused.deadband = 100.5;
    ModifySpec foreign{elsewhere->getMonitoredItemId() + 100};  // no such id in this subscription
    ModifySpec event{events->getMonitoredItemId()};
    event.clientHandle = 52;
    event.filter = ModifySpec::Event;
    // Both this queue size and the interval below are values the server revises for an event item;
    // the answer is checked for 1000 and 0 instead.
    event.queueSize = 0;
    event.samplingInterval = 500;
    // Timestamps 0 differs from the 2 the items were created with, so the check further down shows
    // that the choice was taken over.
    const Answer answer = send(modifyRequest(1, {changed, refused, foreign, event}, 0));
    // An ASSERT, since the checks below index into lists that only this response fills.
    ASSERT_EQ(answer.typeId, OpcUa_ModifyMonitoredItemsResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.ends, 1u);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_EQ(answer.infos, 0);
    EXPECT_TRUE(logged("Modifying monitored items", NaltoUtil::TraceLevel::Info));
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadDeadbandFilterInvalid,
                                                              OpcUa_BadMonitoredItemIdInvalid, OpcUa_Good}));
    // The modified item: every parameter new, TimestampsToReturn taken with its Good result.
    Snapshot expected = untouched;
    expected = Snap(a.get());
    EXPECT_EQ(expected.clientHandle, 50u);
    EXPECT_EQ(expected.samplingInterval, 300.0);
    EXPECT_EQ(expected.queueSize, 5u);
    EXPECT_TRUE(expected.discardOldest);
    EXPECT_EQ(expected.timestamps, 0u);
    // The subscription keeps track of the handles in use. After the change from 5 to 50 the new
    // one must be known and the old one free again.
    EXPECT_TRUE(mine->hasClientSideId(50));
    EXPECT_FALSE(mine->hasClientSideId(5));
    // The refused filter leaves filter, handle, queue, interval and timestamps as they were.
    EXPECT_EQ(Snap(b.get()), untouched);
    EXPECT_EQ(Snap(elsewhere.get()), elsewhereBefore);
    // Revised values: the item's values as they stand, the unchanged ones for the refusal.
    EXPECT_EQ(answer.revisedSampling[0], 300.0);
    EXPECT_EQ(answer.revisedQueue[0], 5u);
    EXPECT_EQ(answer.revisedSampling[1], 100.0);
    EXPECT_EQ(answer.revisedQueue[1], 2u);
    // An event item: queue size 0 is the largest event queue; it does not sample.
    EXPECT_EQ(answer.revisedQueue[3], 1000u);
    EXPECT_EQ(answer.revisedSampling[3], 0.0);
    // The mark is set while a modify waits for the application, as the test with the closed
    // session shows. Once the answer is out, no item may still carry it, whether its part was
    // applied or refused.
    for (QxServerMonitoredItem* item : {static_cast<QxServerMonitoredItem*>(a.get()),
                                        static_cast<QxServerMonitoredItem*>(b.get()),
                                        static_cast<QxServerMonitoredItem*>(events.get())})
        EXPECT_FALSE(item->isRevisionOfParametersEnabled());

    // Sampling interval -1: the subscription's publishing interval; every item failing is still Good.
    ModifySpec publishing{a->getMonitoredItemId()};
    publishing.samplingInterval = -1;
    Answer again = send(modifyRequest(1, {publishing}));
    // Checked first, so that a missing result ends the test here and does not index an empty list.
    ASSERT_EQ(again.revisedSampling.size(), 1u);
    EXPECT_EQ(again.revisedSampling[0], cPublishingInterval);
    // Both parts fail, one for its id and one for its filter, and still the service result is
    // Good: failures of single items are told in their own status only.
    again = send(modifyRequest(1, {ModifySpec{999}, refused}));
    EXPECT_EQ(again.result, OpcUa_Good);
    EXPECT_EQ(again.statuses,
              (std::vector<OpcUa_StatusCode>{OpcUa_BadMonitoredItemIdInvalid, OpcUa_BadDeadbandFilterInvalid}));
}

// The application sees the new parameters and may revise them; the response carries its revision.
TEST_F(MonitoringServices, ModifyHandsLiveItemsToTheApplication) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = dataItem(mine.get(), cValue, 5);
    // Static because the slot below is a lambda without captures and can reach nothing local to
    // the test.
    static Snapshot s_seen;
    // The inner cast turns the lambda into the slot's real function type, so the compiler still
    // checks its signature. The outer one only fits it to the common type the table stores, and
    // the caller has to cast it back.
    s_QxServerCallbacks.m_QxSSubscriptionHandleModifyMonitoredItems = reinterpret_cast<QxServerSlotFunction>(
        static_cast<QxServerMonitoredItemsTransaction::HandleFunction>(
            [](void*, unsigned int count, void** requests) -> unsigned int {
                for (unsigned int i = 0; i < count; ++i) {
                    QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(requests[i]);
                    KwCmnPointer<QxServerMonitoredItem> item = request->getMonitoredItem();
                    // Taken inside the slot, to show that the item already carries the parameters
                    // the client asked for when the application sees it.
                    s_seen = Snap(item.get());
                    // The revision has to come before complete_API: the answer is built from the
                    // item's values, and this is the last request, so completing it lets the
                    // answer go out.
                    item->setQueueSize_API(9);
                    request->complete_API();
                    // Gives up the reference handed to the slot, so the request is not used after
                    // it.
                    request->release();
                }
                return OpcUa_Good;
            }));
    const Answer answer = send(modifyRequest(1, {ModifySpec{a->getMonitoredItemId()}}));
    EXPECT_EQ(s_seen.clientHandle, 50u);
    EXPECT_EQ(s_seen.samplingInterval, 300.0);
    ASSERT_EQ(answer.revisedQueue.size(), 1u);
    // The client asked for 5, so 9 can only be the application's revision, found here both in the
    // answer and in the item.
    EXPECT_EQ(answer.revisedQueue[0], 9u);
    EXPECT_EQ(a->getQueueSize(), 9u);
    // The application hears how the node is monitored now.
    EXPECT_EQ(g_seen.monitoringChanges, 1u);
    EXPECT_EQ(g_seen.fastest, (std::vector<double>{300}));
}

TEST_F(MonitoringServices, ModifyRefusalsLeaveEveryItemAsItWas) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = dataItem(mine.get(), cValue, 5);
    KwCmnPointer<QxServerDataChangeMonitoredItem> b = dataItem(mine.get(), cOther, 6);
    KwCmnPointer<QxServerEventMonitoredItem> e = eventItem(mine.get(), 7);
    const unsigned int ia = a->getMonitoredItemId(), ib = b->getMonitoredItemId();
    // The event item joins one row to prove that its filter comes back as well. Handle 70 and
    // queue size 0 differ from its 7 and 10.
    ModifySpec ie{e->getMonitoredItemId()};
    ie.clientHandle = 70;
    ie.queueSize = 0;
    ie.filter = ModifySpec::Event;
    // How the application's slot for the modify behaves: it completes the requests, is not there,
    // keeps them and returns a bad status, or completes them and returns a bad status all the
    // same.
    enum Slot { Completing, Empty, Refusing, CompletingThenRefusing };
    // The rows share the same three items. The single row that ends Good changes item a for good
    // and stands last; after it, later rows would ask for values the item already has, and their
    // checks for unchanged parameters would prove nothing.
    const struct {
        const char* what;
        unsigned int subscriptionId;
        std::vector<ModifySpec> items;
        int timestamps;
        // The operations limit for the row. Two items under a limit of 1 are refused as a whole,
        // and not cut down to the first.
        unsigned int limit;
        Slot slot;
        OpcUa_StatusCode fault;  // Good: a normal response
    } cases[] = {
        {"no items", 1, {}, 1, 10000, Completing, OpcUa_BadNothingToDo},
        {"TimestampsToReturn 4", 1, {ModifySpec{ia}}, 4, 10000, Completing, OpcUa_BadTimestampsToReturnInvalid},
        {"unknown subscription", 9, {ModifySpec{ia}}, 1, 10000, Completing, OpcUa_BadSubscriptionIdInvalid},
        {"over the operations limit", 1, {ModifySpec{ia}, ModifySpec{ib}}, 1, 1, Completing,
         OpcUa_BadTooManyOperations},
        {"empty slot 18", 1, {ModifySpec{ia}, ModifySpec{ib}}, 1, 10000, Empty, OpcUa_BadInternalError},
        {"slot 18 refuses", 1, {ModifySpec{ia}, ModifySpec{ib}, ie}, 1, 10000, Refusing, OpcUa_BadTooManyOperations},
        {"slot 18 completes, then refuses", 1, {ModifySpec{ia}}, 1, 10000, CompletingThenRefusing, OpcUa_Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the test application back to its normal behaviour, since the rows below empty the
        // slot, hold requests back or change the result.
        TestServiceApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        if (c.slot == Empty) {
            // A copy of the table with one slot emptied is advised anew, the way an application
            // that never filled that slot would do it.
            QxServerCallbackFunctions table = s_QxServerCallbacks;
            table.m_QxSSubscriptionHandleModifyMonitoredItems = nullptr;
            QxServerAdvise(&table);
        }
        // Combined with the bad result set below, the requests are still open when the slot
        // refuses. By then the items carry the new parameters, so the service has to put the old
        // ones back before it answers with the fault.
        if (c.slot == Refusing) TestServiceApplication::setDeferred(true);
        if (c.slot == Refusing || c.slot == CompletingThenRefusing)
            TestServiceApplication::setMonitoredItemsResult(OpcUa_BadTooManyOperations);
        const Snapshot beforeA = Snap(a.get()), beforeB = Snap(b.get()), beforeE = Snap(e.get());
        // Snapshot does not cover event filters, so the number of select clauses is watched
        // separately. It has to be 2 here, because the request brings a filter with 0.
        const unsigned int selectClauses = e->getEventFilter()->m_noOfSelectClauses;
        ASSERT_EQ(selectClauses, 2u);
        // Keeps a record logged by an earlier row from satisfying the check of this one.
        log.clear();
        const Answer answer = send(modifyRequest(c.subscriptionId, c.items, c.timestamps));
        if (c.fault != OpcUa_Good) {
            expectFault(answer, c.fault);
            EXPECT_EQ(Snap(a.get()), beforeA);
            EXPECT_EQ(Snap(b.get()), beforeB);
            EXPECT_EQ(Snap(e.get()), beforeE);
            EXPECT_EQ(e->getEventFilter()->m_noOfSelectClauses, selectClauses);
            // Restoring the item alone is not enough: the subscription's record of handles in use
            // has to go back to the old handle too.
            EXPECT_TRUE(mine->hasClientSideId(beforeA.clientHandle));
            EXPECT_TRUE(mine->hasClientSideId(beforeE.clientHandle));
        } else {
            // The client heard Good: the new parameters stay.
            EXPECT_EQ(answer.typeId, OpcUa_ModifyMonitoredItemsResponse_EncodeableType.TypeId);
            EXPECT_EQ(answer.ends, 1u);
            EXPECT_EQ(a->getClientHandle(), 50u);
        }
        EXPECT_FALSE(a->isRevisionOfParametersEnabled());
        EXPECT_FALSE(b->isRevisionOfParametersEnabled());
        if (c.subscriptionId == 9) {
            EXPECT_TRUE(logged("Unable to find subscription. Subscription id = 9", NaltoUtil::TraceLevel::Warning));
        }
        // The application now completes, with Good, the requests it kept in the refusing row. The
        // client already has its fault, so this late completion must not lead to a second answer.
        for (const KwCmnPointer<QxServerDataTransaction>& kept : TestServiceApplication::kept())
            kept->complete_API(QxStatus(OpcUa_Good));
        // Nothing more reaches the client later.
        EXPECT_EQ(secure.fake.ends.size(), 1u);
    }
}

TEST_F(MonitoringServices, ModifyOfAClosedSessionAnswersNobodyAndKeepsTheNewParameters) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = dataItem(mine.get(), cValue, 5);
    // The request is kept open, which gives the test room to end the session between the change
    // and the answer.
    TestServiceApplication::setDeferred(true);
    const Answer answer = send(modifyRequest(1, {ModifySpec{a->getMonitoredItemId()}}));
    EXPECT_EQ(answer.ends, 0u);
    // While the application holds the request, the item is marked as open to revision of its
    // parameters.
    EXPECT_TRUE(a->isRevisionOfParametersEnabled());
    // From here on there is nobody to answer, so the completion below must send nothing.
    me->setActivated(false);
    const std::vector<KwCmnPointer<QxServerDataTransaction>> kept = TestServiceApplication::kept();
    ASSERT_EQ(kept.size(), 1u);
    kept[0]->complete_API(QxStatus(OpcUa_Good));
    EXPECT_TRUE(secure.fake.ends.empty());
    EXPECT_EQ(a->getClientHandle(), 50u);
    EXPECT_EQ(a->getSamplingInterval_API(), 300.0);
    EXPECT_FALSE(a->isRevisionOfParametersEnabled());
    // The node is sampled differently now, so the application hears of it even though no client
    // did.
    EXPECT_EQ(g_seen.monitoringChanges, 1u);
}

// ---------------------------------------------------------------- SetMonitoringMode

TEST_F(MonitoringServices, SetMonitoringModeAnswersPerItem) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = dataItem(mine.get(), cValue, 5);
    const unsigned int id = a->getMonitoredItemId();
    // The item's mode carries over from row to row: the first sets 1, the four refused rows ask
    // for 3 or 0 and must leave it at 1, and the last sets 2. The same id given twice still counts
    // as two operations against the limit of 1.
    const struct {
        const char* what;
        unsigned int subscriptionId;
        int mode;
        std::vector<unsigned int> ids;
        unsigned int limit;
        OpcUa_StatusCode service;
        std::vector<OpcUa_StatusCode> results;
        unsigned int modeAfter;
    } cases[] = {
        {"known and unknown", 1, 1, {id, 999}, 10000, OpcUa_Good, {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid}, 1},
        // The stack's decoder refuses the enumeration value: the stack answers it with a ServiceFault (the
        // channel stays), the call never reaches the service.
        {"mode 3", 1, 3, {id}, 10000, OpcUa_BadDecodingError, {}, 1},
        {"unknown subscription", 9, 0, {id}, 10000, OpcUa_BadSubscriptionIdInvalid, {}, 1},
        {"no ids", 1, 0, {}, 10000, OpcUa_BadNothingToDo, {}, 1},
        {"over the operations limit", 1, 0, {id, id}, 1, OpcUa_BadTooManyOperations, {}, 1},
        {"back to Reporting", 1, 2, {id}, 10000, OpcUa_Good, {OpcUa_Good}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        log.clear();
        const Answer answer = send(modeRequest(c.subscriptionId, c.mode, c.ids));
        // Also holds for mode 3: the listener accepts the request, and the refusal comes back as a
        // fault.
        EXPECT_TRUE(answer.delivered);
        if (c.service != OpcUa_Good) {
            expectFault(answer, c.service);
        } else {
            ASSERT_EQ(answer.typeId, OpcUa_SetMonitoringModeResponse_EncodeableType.TypeId);
            EXPECT_EQ(answer.result, OpcUa_Good);
            EXPECT_EQ(answer.statuses, c.results);
            EXPECT_EQ(answer.infos, 0);
        }
        EXPECT_EQ(static_cast<unsigned int>(a->getMonitoringMode_API()), c.modeAfter);
    }
    // Sent once more because each row clears the log, so the record of the earlier row is gone.
    // The text is the one ModifyMonitoredItems logs, but there it is a Warning and here an Error.
    send(modeRequest(9, 0, {id}));
    EXPECT_TRUE(logged("Unable to find subscription. Subscription id = 9", NaltoUtil::TraceLevel::Error));
}

TEST_F(MonitoringServices, SwitchedOnItemsGetAFirstValue) {
    // A sibling on the same node and attribute that has sampled: the first value at once, nobody asked.
    KwCmnPointer<QxServerDataChangeMonitoredItem> sampled = dataItem(mine.get(), cValue, 1);
    sampled->sampleInitialValue();
    // A precondition: without a sampled sibling the twin would take the other path, through the
    // application.
    ASSERT_TRUE(sampled->hasInitialValueSampled());
    // Starts Disabled, so the request below is a real switch-on.
    KwCmnPointer<QxServerDataChangeMonitoredItem> twin = dataItem(mine.get(), cValue, 2, 0);
    Answer answer = send(modeRequest(1, 2, {twin->getMonitoredItemId()}));
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good}));
    EXPECT_TRUE(twin->hasInitialValueSampled());
    // Taking the value from the sibling must neither call the application nor leave the item on
    // the waiting list.
    EXPECT_EQ(g_seen.initialValueCalls, 0u);
    EXPECT_EQ(root->getItemsToAskForInitialValueCount(), 0u);

    // None: queued, then the application is asked once the service's locks are gone.
    KwCmnPointer<QxServerDataChangeMonitoredItem> alone = dataItem(mine.get(), cOther, 3, 0);
    answer = send(modeRequest(1, 1, {alone->getMonitoredItemId()}));
    EXPECT_EQ(g_seen.initialValueCalls, 1u);
    EXPECT_EQ(g_seen.askedItems, (std::vector<unsigned int>{alone->getMonitoredItemId()}));
    EXPECT_TRUE(alone->hasInitialValueSampled());
    EXPECT_EQ(root->getItemsToAskForInitialValueCount(), 0u);

    // Sampling to Reporting, Reporting to Disabled and event items leave first values alone.
    KwCmnPointer<QxServerDataChangeMonitoredItem> sampling = dataItem(mine.get(), cOther, 4, 1);
    KwCmnPointer<QxServerEventMonitoredItem> events = eventItem(mine.get(), 5);
    // The calls above may have reported changes of their own, so what follows is compared with
    // this count and not with 0.
    const unsigned int monitoringChanges = g_seen.monitoringChanges;
    send(modeRequest(1, 2, {sampling->getMonitoredItemId(), events->getMonitoredItemId()}));
    send(modeRequest(1, 0, {events->getMonitoredItemId()}));
    send(modeRequest(1, 2, {events->getMonitoredItemId()}));
    // It was enabled before the call, so Sampling to Reporting is no switch-on and brings no first
    // value.
    EXPECT_FALSE(sampling->hasInitialValueSampled());
    EXPECT_EQ(g_seen.initialValueCalls, 1u);
    EXPECT_EQ(g_seen.monitoringChanges, monitoringChanges);
    // Switching the last enabled items of a node off is a change of its monitoring the application hears of.
    send(modeRequest(1, 0, {sampling->getMonitoredItemId(), alone->getMonitoredItemId()}));
    // The mark of a sampled first value is dropped when the item is switched off.
    EXPECT_FALSE(alone->hasInitialValueSampled());
    EXPECT_EQ(g_seen.initialValueCalls, 1u);
    EXPECT_EQ(g_seen.monitoringChanges, monitoringChanges + 1);
}

// ---------------------------------------------------------------- SetTriggering

TEST_F(MonitoringServices, SetTriggeringLinksAndUnlinks) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> trigger = dataItem(mine.get(), cValue, 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> b = dataItem(mine.get(), cOther, 2, 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> c = dataItem(mine.get(), cOther, 3, 1);
    KwCmnPointer<QxServerEventMonitoredItem> events = eventItem(mine.get(), 4);
    const unsigned int t = trigger->getMonitoredItemId(), ib = b->getMonitoredItemId(), ic = c->getMonitoredItemId(),
                       ie = events->getMonitoredItemId();
    // The links carry over from row to row: none, then ib, then ib and ie, then ib, ic and ie,
    // then ic and ie. The last row links from ie instead, so the links of trigger itself stay as
    // they were.
    const struct {
        const char* what;
        unsigned int subscriptionId, trigger;
        std::vector<unsigned int> add, remove;
        // Faults stand apart from the results of single ids: an unknown trigger fails the whole
        // call, while an unknown id in a list only gets a bad status in its place.
        OpcUa_StatusCode service;
        std::vector<OpcUa_StatusCode> addResults, removeResults;
        // The reported lists follow the request and not the links. Adding ib twice makes one link
        // but reports ib twice, and removing it twice reports it twice as well, although the
        // second removal gets BadMonitoredItemIdInvalid.
        std::vector<unsigned int> linksAfter, reportedAdded, reportedRemoved;
    } cases[] = {
        {"both lists empty", 1, t, {}, {}, OpcUa_BadNothingToDo, {}, {}, {}, {}, {}},
        {"unknown subscription", 9, t, {ib}, {}, OpcUa_BadSubscriptionIdInvalid, {}, {}, {}, {}, {}},
        {"unknown triggering item", 1, 999, {ib}, {}, OpcUa_BadMonitoredItemIdInvalid, {}, {}, {}, {}, {}},
        {"a link added twice is one link", 1, t, {ib, ib}, {}, OpcUa_Good, {OpcUa_Good, OpcUa_Good}, {}, {ib},
         {ib, ib}, {}},
        {"an event item and an unknown id", 1, t, {ie, 999}, {}, OpcUa_Good,
         {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid}, {}, {ib, ie}, {ie}, {}},
        {"removed, then added again", 1, t, {ib, ic}, {ib}, OpcUa_Good, {OpcUa_Good, OpcUa_Good}, {OpcUa_Good},
         {ib, ic, ie}, {ib, ic}, {ib}},
        {"a missing link removed", 1, t, {}, {ib, ib, 999}, OpcUa_Good, {},
         {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid, OpcUa_BadMonitoredItemIdInvalid}, {ic, ie}, {}, {ib, ib}},
        {"an event item as trigger", 1, ie, {ib, 999}, {}, OpcUa_Good,
         {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid}, {}, {ic, ie}, {ib}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each row is checked against its own call, so what the slot recorded for the row before
        // has to go.
        g_seen = Seen();
        log.clear();
        const Answer answer = send(triggeringRequest(k.subscriptionId, k.trigger, k.add, k.remove));
        if (k.service != OpcUa_Good) {
            expectFault(answer, k.service);
        } else {
            ASSERT_EQ(answer.typeId, OpcUa_SetTriggeringResponse_EncodeableType.TypeId);
            EXPECT_EQ(answer.result, OpcUa_Good);
            EXPECT_EQ(answer.statuses, k.addResults);
            EXPECT_EQ(answer.removeStatuses, k.removeResults);
            EXPECT_EQ(answer.infos, 0);
        }
        // Checked after faults too, which proves that a refused call left the links alone. In the
        // row that both removes and adds ib the link remains, because removals are carried out
        // first.
        EXPECT_EQ(Links(trigger.get()), k.linksAfter);
        EXPECT_EQ(g_seen.added, k.reportedAdded);
        EXPECT_EQ(g_seen.removed, k.reportedRemoved);
        // One call of the slot covers both lists of a request; with nothing to report it is not
        // called at all.
        EXPECT_EQ(g_seen.triggeringCalls, k.reportedAdded.empty() && k.reportedRemoved.empty() ? 0u : 1u);
    }
    // Repeated after the loop, since each row empties the log.
    send(triggeringRequest(1, 999, {ib}, {}));
    EXPECT_TRUE(logged("Unable to find triggering item, with id: 999", NaltoUtil::TraceLevel::Error));
    send(triggeringRequest(9, t, {ib}, {}));
    EXPECT_TRUE(logged("Unable to find subscription for id: 9", NaltoUtil::TraceLevel::Error));
    // The operations limit counts both lists.
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(2)), OpcUa_Good);
    // Two links to add and one to remove make three operations, one over the limit of 2, though
    // neither list exceeds it alone. The two checks below show that nothing was carried out.
    expectFault(send(triggeringRequest(1, t, {ib, ic}, {ic})), OpcUa_BadTooManyOperations);
    EXPECT_EQ(Links(trigger.get()), (std::vector<unsigned int>{ic, ie}));
    EXPECT_EQ(Links(events.get()), (std::vector<unsigned int>{ib}));
}

/* The records a client's SetTriggering and SetMonitoringMode requests cause
 * pass the gate of its address: of a burst of one kind within the interval,
 * the first few are logged; the first after the interval brings one summary
 * naming the address. A session without a slot for SetTriggering is no
 * fault: that record is Debug. */
TEST_F(MonitoringServices, RecordsTheClientCausesPassTheGateOfItsAddress) {
    std::atomic<uint64_t>& tick = g_gateTick;
    tick = 70000;
    // The source is a plain function pointer, hence the atomic at namespace scope. The test moves
    // time on by hand, so the burst below falls into one interval however slowly it runs.
    NaltoUtil::Timer::setTickSource([] { return g_gateTick.load(); });
    // Up to 3 records of one kind within 1000 ms.
    ASSERT_EQ(code(app->setPeerRecordLimits_API(3, 1000)), OpcUa_Good);
    // The summary is expected to name the host without its port, so that a reconnect from another
    // port still falls under the same address.
    me->setClientPeerInfo("opc.tcp://192.0.2.5:50123");
    KwCmnPointer<QxServerDataChangeMonitoredItem> trigger = dataItem(mine.get(), cValue, 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> linked = dataItem(mine.get(), cOther, 2, 1);
    const unsigned int t = trigger->getMonitoredItemId(), l = linked->getMonitoredItemId();
    // The first three rows share one kind and thus one budget of records. The request is a
    // function because the last row also empties the application's slot, which then stays empty
    // for the rest of the test.
    const struct {
        const char* what;
        std::function<Bytes()> request;
        std::string line;
        unsigned int level;
        const char* kind;
    } cases[] = {
        {"SetTriggering of an unknown subscription", [&] { return triggeringRequest(9, t, {l}, {}); },
         "Unable to find subscription for id: 9", NaltoUtil::TraceLevel::Error,
         "requests naming unknown subscriptions or items"},
        {"SetTriggering of an unknown triggering item", [&] { return triggeringRequest(1, 999, {l}, {}); },
         "Unable to find triggering item, with id: 999", NaltoUtil::TraceLevel::Error,
         "requests naming unknown subscriptions or items"},
        {"SetMonitoringMode of an unknown subscription", [&] { return modeRequest(9, 1, {t}); },
         "Unable to find subscription. Subscription id = 9", NaltoUtil::TraceLevel::Error,
         "requests naming unknown subscriptions or items"},
        {"SetTriggering without the application's slot",
         [&] {
             s_QxServerCallbacks.m_QxSMonitoredItemOnSetTriggering = nullptr;
             return triggeringRequest(1, t, {l}, {});
         },
         "Invalid callback handle for m_QxSMonitoredItemOnSetTriggering!", NaltoUtil::TraceLevel::Debug,
         "triggering changes without a slot"},
    };
    // Compares the whole text and the level, so a summary line is never counted as one of the
    // records it stands for.
    const auto count = [this](const std::string& message, unsigned int level) {
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message == message && r.level == level ? 1 : 0;
        return n;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        tick += 5000;  // a fresh interval for each kind
        log.clear();
        // Of the 20 equal records 3 are logged and 17 held back; the 17 is the number the summary
        // below must name.
        for (int i = 0; i < 20; ++i) send(k.request());
        EXPECT_EQ(count(k.line, k.level), 3u);
        // Exactly the length of the interval, which already counts as over. The request that
        // follows brings the summary and is logged itself as the first record of the new interval.
        tick += 1000;
        log.clear();
        send(k.request());
        EXPECT_EQ(count(std::to_string(17) + " more like this (" + k.kind +
                            ") from 192.0.2.5 were not logged in 1000 ms (PeerRecordLimits)",
                        k.level),
                  1u);
        EXPECT_EQ(count(k.line, k.level), 1u);
    }
}

/* Every stack allocation of a call failed in turn: each call ends as a whole
 * response, a fault or a refused request; when the result arrays cannot be
 * had the answer is BadOutOfMemory and no item was touched. */
TEST_F(MonitoringServices, ResultArraysThatCannotBeHadAnswerOutOfMemory) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> trigger = dataItem(mine.get(), cValue, 1);
    // Disabled, so an unwanted change of mode shows when the call for mode 2 runs out of memory.
    KwCmnPointer<QxServerDataChangeMonitoredItem> b = dataItem(mine.get(), cOther, 2, 0);
    const unsigned int t = trigger->getMonitoredItemId(), ib = b->getMonitoredItemId();
    // Both lists are used, so the service needs two result arrays. The bytes are built once,
    // before any allocation is made to fail.
    const Bytes triggering = triggeringRequest(1, t, {ib}, {ib});
    const Bytes mode = modeRequest(1, 2, {ib});
    for (const Bytes* call : {&triggering, &mode}) {
        SCOPED_TRACE(call == &triggering ? "SetTriggering" : "SetMonitoringMode");
        unsigned int outOfMemory = 0;
        bool whole = false;
        // Each pass lets one more allocation through, until a whole response arrives. The cap of
        // 400 makes a call that never succeeds end in the check below the loop and not run for
        // ever.
        for (int allowed = 0; allowed < 400 && !whole; ++allowed) {
            g_seen = Seen();
            secure.fake.ends.clear();
            secure.fake.bodies.clear();
            secure.fake.aborts.clear();
            // The request's own stream is the test's; only the stack's work on it may fail.
            OpcUa_InputStream* stream = nullptr;
            // The cast only satisfies the C signature; the stream is a readable one and does not
            // write to the bytes.
            ASSERT_EQ(OpcUa_MemoryStream_CreateReadable(const_cast<OpcUa_Byte*>(call->data()),
                                                        static_cast<OpcUa_UInt32>(call->size()), &stream),
                      OpcUa_Good);
            int connection = 0;
            {
                // Allocations fail only inside this block. The stream is made before it and
                // deleted after it, so the failure is spent on the handling of the request.
                FailingStackAllocations failing(allowed, 1);
                secure.fake.notify(&secure.fake.generic, secure.fake.notifyData, OpcUa_ListenerEvent_Request,
                                   &connection, &stream, OpcUa_Good);
            }
            OpcUa_Stream_Delete(&stream);
            const Answer answer = collect();
            // Either one answer or one abort, or neither when the request was refused, but never
            // both.
            EXPECT_LE(answer.ends + answer.aborts, 1u);
            if (answer.typeId == OpcUa_ServiceFault_EncodeableType.TypeId && answer.result == OpcUa_BadOutOfMemory) {
                ++outOfMemory;
                if (call == &triggering) {
                    // Checked on each fault for lack of memory: the result arrays have to be there
                    // before the first link is made, or the client would hear of a failure while
                    // its links exist.
                    EXPECT_TRUE(Links(trigger.get()).empty());
                    EXPECT_EQ(g_seen.triggeringCalls, 0u);
                } else {
                    EXPECT_EQ(static_cast<unsigned int>(b->getMonitoringMode_API()), 0u);
                }
            }
            // A type id of 0 means that no message arrived at all; a fault is an answer, but not a
            // whole one.
            whole = answer.typeId != 0 && answer.typeId != OpcUa_ServiceFault_EncodeableType.TypeId;
            if (whole) {
                EXPECT_EQ(answer.result, OpcUa_Good);
                EXPECT_EQ(answer.statuses.size(), 1u);
            }
        }
        EXPECT_TRUE(whole);
        // Guards the test itself: without one such fault the checks that nothing was touched would
        // never have run.
        EXPECT_GE(outOfMemory, 1u);
    }
}

// A Sampling item linked to a Reporting trigger goes out when the trigger reports.
TEST_F(MonitoringServices, ALinkedSamplingItemPublishesWithItsTrigger) {
    // Mode 2 for the trigger and 1 for the linked item: only the first reports by itself.
    KwCmnPointer<QxServerDataChangeMonitoredItem> trigger = dataItem(mine.get(), cValue, 1, 2, 0);
    KwCmnPointer<QxServerDataChangeMonitoredItem> linked = dataItem(mine.get(), cOther, 2, 1, 0);
    const Answer answer = send(triggeringRequest(1, trigger->getMonitoredItemId(), {linked->getMonitoredItemId()}, {}));
    ASSERT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good}));
    // Plays one turn of publishing by hand and returns the client handles it would send. They are
    // sorted because the order of items within a message is not what is tested.
    auto handles = [this]() {
        std::vector<unsigned int> out;
        mine->publishingTimerExpired();
        // With nothing to send, publish() is not called and the list is empty.
        if (!mine->hasNotificationsToPublish()) return out;
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = false;
        EXPECT_EQ(code(mine->publish(message, more)), OpcUa_Good);
        for (const DataChangeNotification* d = message->m_dataChangeNotifications.first(); d != nullptr;
             d = d->m_pNext)
            for (const MonitoredItemNotification* n = d->m_monitoredItems.first(); n != nullptr; n = n->m_pNext)
                out.push_back(n->m_clientHandle);
        std::sort(out.begin(), out.end());
        return out;
    };
    DataValueStruct value;
    value.m_value.setInt32(1);
    linked->dataChanged(static_cast<tagEnumAttributeId>(13), value, true);
    EXPECT_EQ(handles(), std::vector<unsigned int>{});  // sampled only
    value.m_value.setInt32(2);
    // A change of the trigger alone sends both handles: the value the linked item sampled earlier
    // was held back and goes out now.
    trigger->dataChanged(static_cast<tagEnumAttributeId>(13), value, true);
    EXPECT_EQ(handles(), (std::vector<unsigned int>{1, 2}));
}

/* An event item triggers like a data item: a new event makes a linked
 * Sampling data item report with it; the link the other way round holds, and
 * deleting the event item ends both. */
TEST_F(MonitoringServices, AnEventItemTriggersAndIsLinkedLikeAnyOther) {
    KwCmnPointer<QxServerEventMonitoredItem> events = eventItem(mine.get(), 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> sampled = dataItem(mine.get(), cOther, 2, 1, 0);
    const unsigned int ie = events->getMonitoredItemId(), is = sampled->getMonitoredItemId();
    ASSERT_EQ(send(triggeringRequest(1, ie, {is}, {})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    // The links now form a ring between the two items, which a deletion has to open again.
    ASSERT_EQ(send(triggeringRequest(1, is, {ie}, {})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_EQ(Links(events.get()), std::vector<unsigned int>{is});
    EXPECT_EQ(Links(sampled.get()), std::vector<unsigned int>{ie});
    // The client handles of what one publishing sends: data changes and events.
    auto handles = [this]() {
        std::vector<unsigned int> out;
        mine->publishingTimerExpired();
        if (!mine->hasNotificationsToPublish()) return out;
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = false;
        EXPECT_EQ(code(mine->publish(message, more)), OpcUa_Good);
        for (const DataChangeNotification* d = message->m_dataChangeNotifications.first(); d != nullptr;
             d = d->m_pNext)
            for (const MonitoredItemNotification* n = d->m_monitoredItems.first(); n != nullptr; n = n->m_pNext)
                out.push_back(n->m_clientHandle);
        // Events travel in lists of their own beside the data changes, so both have to be walked
        // to see who reported.
        for (const EventNotificationList* e = message->m_eventNotificationLists.first(); e != nullptr; e = e->m_pNext)
            for (const EventNotificationList::EventFieldList* f = e->m_events.first(); f != nullptr; f = f->m_pNext)
                out.push_back(f->m_clientHandle);
        std::sort(out.begin(), out.end());
        return out;
    };
    DataValueStruct value;
    value.m_value.setInt32(1);
    sampled->dataChanged(static_cast<tagEnumAttributeId>(13), value, true);
    EXPECT_EQ(handles(), std::vector<unsigned int>{});  // sampled only
    EventFieldListStruct fields;
    // Two fields, one for each select clause in the event item's filter.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(code(fields.addEventField(value.m_value)), OpcUa_Good);
    ASSERT_EQ(code(events->reportEvent_API(&fields)), OpcUa_Good);
    // The event brings handle 1, and the data item with handle 2 comes along although it only
    // samples.
    EXPECT_EQ(handles(), (std::vector<unsigned int>{1, 2}));

    // The same steps as deleteItems. The transaction is still in scope when the reference count is
    // checked, so it too must have let the item go by then.
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> deletion(
        new QxServerDeleteMonitoredItemsTransaction(me, mine, nullptr));
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        deletion->reserve(1);
        deletion->createRequestForId(ie);
    }
    deletion->start();
    EXPECT_TRUE(Links(sampled.get()).empty());
    // Counts the triggers that link this item, the opposite direction to Links. The deletion has
    // to clear both sides.
    EXPECT_EQ(sampled->getTriggerCount(), 0u);
    // The one reference left is the test's own pointer.
    EXPECT_EQ(events->getRefCount(), 1) << "the deleted event item is still held by a link";
}

/* Deleting an item ends every link to and from it: no trigger keeps a deleted
 * item alive or walks it, and linked items that all go leave nothing behind.
 * Rounds of create, link both ways, delete, as a client can repeat them. */
TEST_F(MonitoringServices, DeletingAnItemEndsEveryLinkToAndFromIt) {
    auto remove = [this](const std::vector<unsigned int>& ids) { deleteItems(ids); };
    // The rounds reuse the subscription, so something left over from one round would show in the
    // next, at the latest in the check that the subscription is empty.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        KwCmnPointer<QxServerDataChangeMonitoredItem> trigger = dataItem(mine.get(), cValue, 1);
        std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> linked;
        std::vector<unsigned int> ids;
        for (unsigned int i = 0; i < 5; ++i) {
            linked.push_back(dataItem(mine.get(), cOther, 10 + i, 1));
            ids.push_back(linked.back()->getMonitoredItemId());
        }
        const unsigned int t = trigger->getMonitoredItemId();
        // Repeats the status for all five links, in the order the ids were sent.
        ASSERT_EQ(send(triggeringRequest(1, t, ids, {})).statuses, std::vector<OpcUa_StatusCode>(5, OpcUa_Good));
        // The first linked item triggers the trigger in turn: a cycle.
        ASSERT_EQ(send(triggeringRequest(1, ids[0], {t}, {})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        // The one trigger is the first linked item, through the ring closed above.
        EXPECT_EQ(trigger->getTriggerCount(), 1u);
        EXPECT_EQ(linked[1]->getTriggerCount(), 1u);

        // The first of these both is linked by the trigger and links it, so its deletion has to
        // end a link in each direction; the other two are only linked.
        remove({ids[0], ids[1], ids[2]});
        EXPECT_EQ(Links(trigger.get()), (std::vector<unsigned int>{ids[3], ids[4]}));
        EXPECT_EQ(trigger->getTriggerCount(), 0u);
        for (int i = 0; i < 3; ++i) {
            // The pointer in linked is the remaining holder, so a count of 2 would mean that a
            // link or the subscription still keeps the item.
            EXPECT_EQ(linked[i]->getRefCount(), 1) << "deleted item " << i << " still held";
            EXPECT_EQ(linked[i]->getTriggerCount(), 0u);
            EXPECT_TRUE(Links(linked[i].get()).empty());
        }
        // The deleted ids are gone for the client as well.
        const Answer again = send(triggeringRequest(1, t, {}, {ids[1]}));
        EXPECT_EQ(again.removeStatuses, std::vector<OpcUa_StatusCode>{OpcUa_BadMonitoredItemIdInvalid});

        // The trigger itself goes: the items it linked lose it.
        remove({t});
        // No linked item may hold the trigger any more, though two of those it linked are still
        // alive.
        EXPECT_EQ(trigger->getRefCount(), 1);
        EXPECT_TRUE(Links(trigger.get()).empty());
        for (int i = 3; i < 5; ++i) EXPECT_EQ(linked[i]->getTriggerCount(), 0u);
        remove({ids[3], ids[4]});
        EXPECT_TRUE(mine->getMonitoredItems().empty());
        for (const auto& item : linked) EXPECT_EQ(item->getRefCount(), 1);
    }
}

// A subscription that goes with linked items lets every one of them go.
TEST_F(MonitoringServices, ClosingASubscriptionLetsLinkedItemsGo) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> a = dataItem(mine.get(), cValue, 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> b = dataItem(mine.get(), cOther, 2);
    const unsigned int ia = a->getMonitoredItemId(), ib = b->getMonitoredItemId();
    // Together with the next call this makes each item hold the other. Closing has to break that
    // ring, or both would outlive their subscription.
    ASSERT_EQ(send(triggeringRequest(1, ia, {ib}, {})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    ASSERT_EQ(send(triggeringRequest(1, ib, {ia}, {})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    mine->close(false);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_TRUE(Links(a.get()).empty());
    EXPECT_TRUE(Links(b.get()).empty());
}

// ---------------------------------------------------------------- the bound of the links

/* The subscription of the link bound's tests: 200 disabled items on one node
 * under a bound of 1000 links, each item then asked to trigger every other
 * in turn (item i asks for all 199 others). The first five items get all
 * their links but the last 5 of the sixth's, and every other link is
 * refused: 1000 links made of 39,800 asked for. */
class TriggeringLinkBound : public MonitoringServices {
protected:
    // 200 items asking for 199 links each make 39,800. Five items use 5 * 199 = 995 of the bound,
    // which leaves 5 for the sixth and 194 of its links refused.
    static constexpr unsigned int cItems = 200, cBound = 1000;

    void SetUp() override {
        MonitoringServices::SetUp();
        // The default, before the tests' own bound.
        EXPECT_EQ(app->getMaxTriggeringLinksPerSubscription_API(), 30000u);
        // Just as many items as the loop creates, so the limit is reached but not passed.
        ASSERT_EQ(code(app->setMaxMonitoredItemsPerSubscription_API(cItems)), OpcUa_Good);
        ASSERT_EQ(code(app->setMaxTriggeringLinksPerSubscription_API(cBound)), OpcUa_Good);
        for (unsigned int i = 0; i < cItems; ++i) {
            // Disabled items are enough, since links can be made whatever the mode, and nothing is
            // sampled or published meanwhile.
            items.push_back(dataItem(mine.get(), cOther, 100 + i, 0));
            ids.push_back(items.back()->getMonitoredItemId());
        }
        g_seen = Seen();
    }
    void TearDown() override {
        // Let go before the base takes the subscriptions, the root and the stack down, or these
        // pointers would keep the items beyond all of them.
        items.clear();
        MonitoringServices::TearDown();
    }
    // Keeps the order of ids, so the position of a refused link in the request can be foretold.
    std::vector<unsigned int> othersThan(unsigned int id) const {
        std::vector<unsigned int> others;
        for (unsigned int other : ids)
            if (other != id) others.push_back(other);
        return others;
    }
    // Item t asks for links to every other live item: the links made and those refused for the bound.
    std::pair<unsigned int, unsigned int> linkToAllOthers(unsigned int t) {
        const std::vector<unsigned int> others = othersThan(t);
        const Answer answer = send(triggeringRequest(1, t, others, {}));
        EXPECT_EQ(answer.statuses.size(), others.size());
        // first counts the links made and second those refused for the bound. Another status is a
        // failure and enters neither number.
        std::pair<unsigned int, unsigned int> made{0, 0};
        for (OpcUa_StatusCode status : answer.statuses) {
            if (status == OpcUa_Good)
                ++made.first;
            else if (status == OpcUa_BadTooManyMonitoredItems)
                ++made.second;
            else
                ADD_FAILURE() << "link of item " << t << ": " << std::hex << status;
        }
        return made;
    }
    // Goes through ids in order, one request at a time, and the tests rely on it: the early items
    // get their links until the bound is spent.
    std::pair<unsigned int, unsigned int> linkEveryItemToEveryOther() {
        std::pair<unsigned int, unsigned int> made{0, 0};
        for (unsigned int t : ids) {
            const std::pair<unsigned int, unsigned int> one = linkToAllOthers(t);
            made.first += one.first;
            made.second += one.second;
        }
        return made;
    }
    // The links the items hold, counted in their maps, and checked against the subscription's count.
    size_t linksHeld() {
        size_t held = 0;
        for (const KwCmnPointer<QxServerMonitoredItem>& item : mine->getMonitoredItems())
            held += Links(item.get()).size();
        EXPECT_EQ(mine->getTriggeringLinkCount(), held);
        return held;
    }

    std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> items;
    // Holds the live items only, while items also keeps deleted ones. After a test erases the
    // first id, ids[i] belongs to items[i + 1].
    std::vector<unsigned int> ids;
};

TEST_F(TriggeringLinkBound, LinksBeyondTheBoundAreRefusedOneByOne) {
    const std::pair<unsigned int, unsigned int> made = linkEveryItemToEveryOther();
    EXPECT_EQ(made.first, cBound);
    // 39,800 - 1000 = 38,800 refused, so together the two numbers cover each link asked for.
    EXPECT_EQ(made.second, cItems * (cItems - 1) - cBound);
    EXPECT_EQ(linksHeld(), cBound);
    EXPECT_EQ(Links(items[5].get()), (std::vector<unsigned int>{ids[0], ids[1], ids[2], ids[3], ids[4]}));
    EXPECT_TRUE(Links(items[6].get()).empty());
    // The application hears of the links made, not of those refused.
    EXPECT_EQ(g_seen.added.size(), cBound);
    // The sixth item asked for 199 links and the first 5 were made, so the refusals begin at index
    // 5 and number 199 - 5 = 194. One record covers them all.
    EXPECT_TRUE(logged("Too many triggering links in subscription 1: 194 of 199 links of item " +
                           std::to_string(ids[5]) +
                           " refused from index 5, the subscription's MaxTriggeringLinksPerSubscription of 1000 "
                           "is reached, or the server's MaxTriggeringLinks of 1500000",
                       NaltoUtil::TraceLevel::Warning));
    // A link made before is still Good at the bound, and takes no second place.
    EXPECT_EQ(send(triggeringRequest(1, ids[0], {ids[1]}, {})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_EQ(linksHeld(), cBound);
    // 0 lifts the bound.
    ASSERT_EQ(code(app->setMaxTriggeringLinksPerSubscription_API(0)), OpcUa_Good);
    // This item held no link before, so all 199 are new and the total rises to 1199.
    EXPECT_EQ(linkToAllOthers(ids[6]), std::make_pair(cItems - 1, 0u));
    EXPECT_EQ(linksHeld(), cBound + cItems - 1);
}

// Removed links make room, within the same call too: its removals come before its additions.
TEST_F(TriggeringLinkBound, RemovedLinksMakeRoom) {
    linkEveryItemToEveryOther();
    // The links of the first item to the second up to the eleventh: ten of its 199.
    const std::vector<unsigned int> tenOfFirst(ids.begin() + 1, ids.begin() + 11);
    const Answer removal = send(triggeringRequest(1, ids[0], {}, tenOfFirst));
    EXPECT_EQ(removal.removeStatuses, std::vector<OpcUa_StatusCode>(10, OpcUa_Good));
    EXPECT_EQ(linksHeld(), cBound - 10);
    // The last item has no links yet and asks for eleven while ten places are free, so the first
    // ten are made and the eleventh is refused.
    const std::vector<unsigned int> eleven(ids.begin(), ids.begin() + 11);
    std::vector<OpcUa_StatusCode> expected(10, OpcUa_Good);
    expected.push_back(OpcUa_BadTooManyMonitoredItems);
    EXPECT_EQ(send(triggeringRequest(1, ids[199], eleven, {})).statuses, expected);
    EXPECT_EQ(linksHeld(), cBound);
    // The subscription is full again, so the new link can only be Good if the removal in the same
    // request is carried out first.
    EXPECT_EQ(send(triggeringRequest(1, ids[199], {ids[20]}, {ids[0]})).statuses,
              std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_EQ(linksHeld(), cBound);
    // Ten links, less the one removed, plus the one added.
    EXPECT_EQ(Links(items[199].get()).size(), 10u);
}

/* A deleted item gives back its own links and those of the triggers that
 * linked it, exactly; closing the subscription gives back the rest. */
TEST_F(TriggeringLinkBound, DeletedItemsAndAClosedSubscriptionGiveTheirLinksBack) {
    linkEveryItemToEveryOther();
    // Item 0 triggers the 199 others and is linked by items 1 to 5.
    deleteItems({ids[0]});
    ids.erase(ids.begin());
    EXPECT_EQ(items[0]->getRefCount(), 1) << "the deleted item is still held by a link";
    EXPECT_EQ(linksHeld(), cBound - 199 - 5);
    unsigned int madeAgain = 0;
    // Goes backwards because the last items hold no links, so each one made is new. With 199 items
    // left, the last gets 198 and the one before it the remaining 6, which makes 204.
    for (size_t i = ids.size(); i-- > 0 && madeAgain < 204;) madeAgain += linkToAllOthers(ids[i]).first;
    EXPECT_EQ(madeAgain, 204u);
    EXPECT_EQ(linksHeld(), cBound);
    // The bound is spent once more. This item asks for links to the 198 other live items and gets
    // none.
    EXPECT_EQ(linkToAllOthers(ids[150]), std::make_pair(0u, cItems - 2));

    mine->close(false);
    // Read from the subscription's own count, which has to come down to exactly 0 and not merely
    // stop growing.
    EXPECT_EQ(mine->getTriggeringLinkCount(), 0u);
    for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : items) EXPECT_TRUE(Links(item.get()).empty());
}

/* The links of all sessions' items share the server's bound: another
 * session's subscription finds it spent by this one, and gets room as this
 * one gives links back. */
TEST_F(TriggeringLinkBound, AllSessionsShareTheServersBound) {
    EXPECT_EQ(app->getMaxTriggeringLinks_API(), 1500000u);
    // The server's count spans all subscriptions, so the test works relative to what it finds.
    const size_t before = QxServerMonitoredItem::getTriggeringLinksInServer();
    ASSERT_EQ(code(app->setMaxTriggeringLinksPerSubscription_API(0)), OpcUa_Good);
    // With the subscription's own bound lifted, only the server's can refuse. Three items take 3 *
    // 199 = 597 links and the fourth the last 3.
    ASSERT_EQ(code(app->setMaxTriggeringLinks_API(static_cast<unsigned int>(before) + 600)), OpcUa_Good);
    const std::pair<unsigned int, unsigned int> made = linkEveryItemToEveryOther();
    EXPECT_EQ(made.first, 600u);
    EXPECT_EQ(QxServerMonitoredItem::getTriggeringLinksInServer(), before + 600);
    // The message must name the server's bound, to tell this refusal from one for the
    // subscription's limit.
    const std::string named = "the server's MaxTriggeringLinks of " + std::to_string(before + 600);
    bool warned = false;
    for (const CapturedRecord& r : log.records())
        warned = warned || (r.level == NaltoUtil::TraceLevel::Warning && r.message.find(named) != std::string::npos);
    EXPECT_TRUE(warned) << named;

    Token otherToken;
    KwCmnPointer<QxServerSession> other = session(otherToken, true);
    KwCmnPointer<QxServerSubscription> theirs = subscription(other.get(), 2);
    KwCmnPointer<QxServerDataChangeMonitoredItem> x = dataItem(theirs.get(), cValue, 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> y = dataItem(theirs.get(), cOther, 2, 1);
    const unsigned int ix = x->getMonitoredItemId(), iy = y->getMonitoredItemId();
    // The other subscription holds no link at all and is refused still, because the places are
    // counted across sessions.
    EXPECT_EQ(send(triggeringRequest(2, ix, {iy}, {}, &otherToken)).statuses,
              std::vector<OpcUa_StatusCode>{OpcUa_BadTooManyMonitoredItems});
    // A deleted item of this session gives its links back to the server's count.
    deleteItems({ids[0]});
    // The deleted item had 199 links of its own, and the second, third and fourth items each
    // linked it, so 202 come back.
    EXPECT_EQ(QxServerMonitoredItem::getTriggeringLinksInServer(), before + 600 - 199 - 3);
    EXPECT_EQ(send(triggeringRequest(2, ix, {iy}, {}, &otherToken)).statuses,
              std::vector<OpcUa_StatusCode>{OpcUa_Good});
    mine->close(false);
    // Only the one link of the other session's subscription is left, so closing this one returned
    // neither more nor less than its share.
    EXPECT_EQ(QxServerMonitoredItem::getTriggeringLinksInServer(), before + 1);
    theirs->close(false);
    EXPECT_EQ(QxServerMonitoredItem::getTriggeringLinksInServer(), before);
    // The bound applies to the whole server, so it is put back to its default.
    ASSERT_EQ(code(app->setMaxTriggeringLinks_API(QxApplication::cDefaultMaxTriggeringLinks)), OpcUa_Good);
}

// ---------------------------------------------------------------- two sessions

TEST_F(MonitoringServices, AnotherSessionsItemsAreOutOfReach) {
    Token otherToken;
    KwCmnPointer<QxServerSession> other = session(otherToken, true);
    KwCmnPointer<QxServerSubscription> theirs = subscription(other.get(), 2);
    KwCmnPointer<QxServerDataChangeMonitoredItem> x = dataItem(theirs.get(), cValue, 1);
    KwCmnPointer<QxServerDataChangeMonitoredItem> y = dataItem(theirs.get(), cOther, 2, 1);
    const Snapshot beforeX = Snap(x.get()), beforeY = Snap(y.get());
    const unsigned int ix = x->getMonitoredItemId(), iy = y->getMonitoredItemId();
    // The subscription exists, but the answer is the same as for an id that does not, so it gives
    // nothing away about other sessions.
    expectFault(send(triggeringRequest(2, ix, {iy}, {})), OpcUa_BadSubscriptionIdInvalid);
    expectFault(send(modifyRequest(2, {ModifySpec{ix}})), OpcUa_BadSubscriptionIdInvalid);
    expectFault(send(modeRequest(2, 0, {ix, iy})), OpcUa_BadSubscriptionIdInvalid);
    EXPECT_TRUE(Links(x.get()).empty());
    EXPECT_EQ(Snap(x.get()), beforeX);
    EXPECT_EQ(Snap(y.get()), beforeY);
    EXPECT_EQ(g_seen.triggeringCalls, 0u);
    // Their owner reaches them.
    const Answer answer = send(triggeringRequest(2, ix, {iy}, {}, &otherToken));
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good}));
    EXPECT_EQ(Links(x.get()), (std::vector<unsigned int>{iy}));
}

// ---------------------------------------------------------------- races

/* The client's calls on the same items while the publish thread collects and
 * the items are deleted: every call gets exactly one answer, nothing breaks. */
TEST_F(MonitoringServices, CallsRaceWithPublishingAndDeletion) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> items;
        // Items alternate between the two nodes, so the values the publisher thread writes below
        // reach two of the four.
        for (unsigned int i = 0; i < 4; ++i) items.push_back(dataItem(mine.get(), i % 2 ? cValue : cOther, 100 + i));
        std::vector<unsigned int> ids;
        for (const auto& item : items) ids.push_back(item->getMonitoredItemId());
        std::atomic<bool> stop{false};
        // Publishes and writes new values without a pause until stop is set, so the client's calls
        // meet items whose queues are being filled and emptied.
        std::thread publisher([&] {
            while (!stop.load()) {
                mine->publishingTimerExpired();
                if (mine->hasNotificationsToPublish()) {
                    KwCmnPointer<ServerNotificationMessage> message;
                    bool more = false;
                    mine->publish(message, more);
                }
                DataValueStruct value;
                value.m_value.setInt32(round);
                variables[0]->setAttribute(static_cast<tagEnumAttributeId>(13), &value, true);
            }
        });
        // Deletes two neighbours while the calls run: items 0 and 1 in the first round, 1 and 2 in
        // the next, 3 and 0 in the fourth. Each item is so met both as a trigger and as a linked
        // item on its way out.
        std::thread deleter([&] {
            KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> deletion(
                new QxServerDeleteMonitoredItemsTransaction(me, mine, nullptr));
            {
                NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
                deletion->reserve(2);
                deletion->createRequestForId(ids[round % 4]);
                deletion->createRequestForId(ids[(round + 1) % 4]);
            }
            deletion->start();
        });
        std::vector<ModifySpec> specs;
        for (unsigned int id : ids) specs.push_back(ModifySpec{id});
        // The mode changes with the round: 0, 1, 2 and again. The statuses of single items are not
        // checked, as they depend on how far the deletion has come.
        const Bytes calls[] = {modifyRequest(1, specs), modeRequest(1, round % 3, ids),
                               triggeringRequest(1, ids[0], {ids[1], ids[2]}, {ids[3]}),
                               modifyRequest(1, specs)};
        size_t answered = 0;
        // send() empties the listener before each call, so the ends of the four calls are added up
        // here.
        for (const Bytes& call : calls) answered += send(call).ends;
        // The publisher is stopped only after the deletion has ended, so publishing runs alongside
        // all of it. Both threads use locals of this round and are joined before those go.
        deleter.join();
        stop = true;
        publisher.join();
        EXPECT_EQ(answered, 4u);
        for (const auto& item : items) {
            EXPECT_FALSE(item->isRevisionOfParametersEnabled());
            // Items the deleter did not take are removed here, so the next round starts without
            // them. Those it took are already on their way out and must not be removed twice.
            if (!item->isScheduledForRemoval()) mine->removeMonitoredItem(item->getMonitoredItemId());
            item->clear();
        }
    }
}

}  // namespace

}  // namespace monitoringmode_services_test
