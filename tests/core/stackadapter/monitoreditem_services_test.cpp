// CreateMonitoredItems, DeleteMonitoredItems and DeleteSubscriptions over a
// real stack endpoint whose secure listener is a fake, against a small
// address space: a writable Int32 variable, an Object that notifies events
// and one that does not. The requests are encoded as a client sends them;
// the answers are decoded from what the listener was given.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxcontentfilterevaluator.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "stack_endpoint_fixture.h"
#include "stack/proxystub/endpoint_test_support.h"
#include "utils/test_service_application.h"
#include "test_status.h"

namespace monitoreditem_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/monitoreditems";
// NaN compares false with every number, so a limit check made of a plain "below" and "above" would
// let it through. CreateRevisesIntervalsAndQueues sends it to hold the server to the same fallback
// as for a negative interval.
const double cNaN = std::numeric_limits<double>::quiet_NaN();
// The log line "Subscription not available for deletion: 9" is spelled out in
// DeleteSubscriptionsNamedTwiceOrUnknown, so a new value here needs a new text there. The tests
// add subscriptions under 2, 3, 40, 41, 301, 302 and the ranges from 100 and 200, which this id
// must stay clear of.
const unsigned int cSubscriptionId = 9;
// Differs from the default sampling interval of 100 and from the maximum of 10000, so a revised
// interval of 500 can only mean that the server fell back to the subscription's publishing
// interval.
const double cPublishingInterval = 500;

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The fixture's nodes, all in namespace 2.
enum : unsigned int { cVariable = 10, cNotifier = 20, cSilentObject = 21, cUnknown = 99 };

/* EventLongLike: an EventFilter whose where clause is one Like element whose
 * pattern (operand 1) is longer than the server takes. */
enum class Filter { None, DataChange, Event, Aggregate, Undecoded, EventLongLike };

// One item of a CreateMonitoredItems call.
struct Item {
    // Left at its defaults an item is one the server accepts, so a test changes just the field it
    // is about. Two untouched items in one subscription still clash, because both carry client
    // handle 1; that is why the tests number the handles.
    unsigned int node = cVariable;
    // Attribute 13 is the Value. Items for events name 12, the EventNotifier, and need an event
    // filter along with it.
    unsigned int attribute = 13;
    Filter filter = Filter::None;
    // 2 is reporting, 1 is sampling only and 0 is disabled. The number is cast straight into the
    // request, so a test may also send one outside the enumeration.
    int mode = 2;
    // Has to be new to the subscription while its client handle validation is on. An item that was
    // refused does not use its handle up.
    unsigned int clientHandle = 1;
    // Lies between the server's limits and so comes back unchanged, which lets the queue cases
    // expect exactly 100 as the revised interval.
    double sampling = 100;
    unsigned int queue = 1;
    // Null leaves the field of the request as it was initialised, a null string; the same goes for
    // range. Giving one on an attribute other than the Value is an error of its own, as the
    // DisplayName cases show.
    const char* encoding = nullptr;
    const char* range = nullptr;
    const char* name = nullptr;  // a string NodeId in namespace 2 in place of node
};

// Two default items under client handles of their own.
std::vector<Item> TwoItems() {
    std::vector<Item> items(2);
    // The first item keeps the default handle 1, so both can be created in the same subscription
    // while handles are validated.
    items[1].clientHandle = 2;
    return items;
}

// What a call got back: the reply and the results.
struct Answer : StackEndpointTest::Reply {
    // For a CreateMonitoredItems answer these vectors, eventResults and whereOperands run in
    // parallel: index i is the result of the request's item i. An answer to either deletion fills
    // the statuses and infos alone, and a fault leaves them as declared.
    std::vector<OpcUa_StatusCode> statuses;
    std::vector<OpcUa_UInt32> ids;
    std::vector<double> intervals;
    std::vector<OpcUa_UInt32> queues;
    // Stays at -1 when no response of a known type was decoded, which tells a fault or silence
    // from a response that carries zero diagnostic infos.
    OpcUa_Int32 infos = -1;
    // Per result: whether a decoded EventFilterResult came back, and its where clause's operand statuses.
    std::vector<bool> eventResults;
    // Indexed by result, then element of the where clause, then operand: whereOperands[0][0][1] is
    // the status of operand 1 in element 0 of the first item. A result without an
    // EventFilterResult has an empty entry, so the first index still matches the request.
    std::vector<std::vector<std::vector<OpcUa_StatusCode>>> whereOperands;
};

// A test encodes a request with create or deletion, hands the bytes to the listener with send and
// gets the answer decoded. When the application holds the request, send comes back with no answer
// and collect reads it after the test has completed the request. The token, its session and
// subscription 9 are ready in each test; session and subscribe add further ones.
class MonitoredItemServices : public StackEndpointTest::Fixture {
protected:
    MonitoredItemServices() : Fixture(cUrl) {}

    void SetUp() override {
        Fixture::SetUp();
        // The library's start makes the transaction lock; the handlers are to take it here too.
        if (QxServerDataTransaction::m_TransactionSync == nullptr) {
            // Made only when none exists, and the flag remembers it, so that TearDown deletes this
            // lock but leaves one that somebody else made.
            QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
            ownsTransactionSync = true;
        }
        root = new QxServerAddressSpaceRoot();
        // The singleton is pointed at this root, so server code that looks nodes up through the
        // instance finds the nodes added here. It has to happen before the first request arrives.
        QxServerAddressSpaceRoot::m_instance = root.get();
        variable = new QxServerVariable();
        // addNode is given nothing but the node, so the id must be in it by then; the objects
        // below are set up in the same order.
        variable->m_nodeId = Id(2, cVariable);
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        // Both low bits are set: the current value may be read and may be written.
        variable->setAccessLevel_API(0x03);
        // A first value is in place before any item exists, so that the initial sampling of a new
        // item has something to deliver.
        write(7);
        for (unsigned int id : {cNotifier, cSilentObject}) {
            KwCmnPointer<QxServerObject> object(new QxServerObject());
            object->m_nodeId = Id(2, id);
            ASSERT_EQ(code(root->addNode(object.get())), OpcUa_Good);
            // Bit 0 allows subscribing to events. The object left at 0 exists to be refused with
            // BadNodeAttributesInvalid for the same item that the notifier accepts.
            object->setEventNotifier(id == cNotifier ? 1 : 0);
        }
        // The session comes before its subscription, since subscribe registers the subscription
        // with the session it is given. The call also fills token, which the requests of the tests
        // carry.
        owner = session(token, true);
        subscription = subscribe(owner.get(), cSubscriptionId);
    }
    // Undoes SetUp from the inside out: held requests, subscriptions, session, nodes, then the
    // endpoint and last the lock. Each step drops references that a later step would otherwise
    // find still held.
    void TearDown() override {
        // Deletions a test kept would hold the endpoint's close for ever.
        TestServiceApplication::setDeferDeletions(false);
        // Deferral was switched off first, so a deletion that one of these completions sets going
        // is not kept in its turn.
        for (KwCmnPointer<QxServerDataRequest>& request : TestServiceApplication::takeKeptRequests())
            request->complete_API();
        for (KwCmnPointer<QxServerSubscription>& made : subscriptions) {
            // The list also holds subscriptions that the test itself has deleted, so these three
            // calls have to bear being made on one that has already left its endpoint and was
            // closed. Clearing the session breaks the link from subscription to session before the
            // pointers go.
            endpoint->removeSubscription(made->getSubscriptionId());
            made->close(false);
            made->setSession(nullptr);
        }
        subscriptions.clear();
        subscription = nullptr;
        owner = nullptr;
        variable = nullptr;
        // Runs after the subscriptions and the variable pointer are gone, so no monitored item of
        // theirs is still attached to a node when the address space is taken down.
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        // The token's bytes go while the stack's memory functions are still there.
        OpcUa_NodeId_Clear(&token.id);
        Fixture::TearDown();
        // The lock outlives the base class's teardown, so a transaction that finishes while the
        // endpoint closes can still take it.
        if (ownsTransactionSync) {
            delete QxServerDataTransaction::m_TransactionSync;
            QxServerDataTransaction::m_TransactionSync = nullptr;
        }
    }

    // An activated session of the endpoint, as CreateSession and ActivateSession leave it.
    KwCmnPointer<QxServerSession> session(Token& authentication, bool activated) {
        // The qualified name is needed: this method hides the base's, and an unqualified call
        // would call itself without end. A null session is passed on to the caller without an
        // endpoint being set.
        KwCmnPointer<QxServerSession> made = Fixture::session(authentication, activated);
        if (!made.isNull()) made->setEndpoint(endpoint.get());
        return made;
    }
    // Puts a subscription in place without a CreateSubscription call. It is registered twice, with
    // its session and with the endpoint, because deletion has to remove it from both, and it is
    // noted in subscriptions for TearDown. The id must be free in the endpoint. A refusal is
    // recorded, yet the subscription is returned all the same.
    KwCmnPointer<QxServerSubscription> subscribe(QxServerSession* holder, unsigned int id) {
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = cPublishingInterval;
        KwCmnPointer<QxServerSubscription> made(new QxServerSubscription(id, parameters));
        made->setSession(holder);
        EXPECT_EQ(code(holder->addSubscription(made.get())), OpcUa_Good);
        EXPECT_EQ(code(endpoint->addSubscription(made.get())), OpcUa_Good);
        subscriptions.push_back(made);
        return made;
    }
    // Goes through setAttribute rather than into a member, so the write takes the same way into
    // the node as the server's own. The ASSERT leaves this helper only; the calling test carries
    // on after a failed write.
    void write(int value) {
        DataValueStruct written;
        written.m_value.setInt32(value);
        ASSERT_EQ(code(variable->setAttribute(static_cast<tagEnumAttributeId>(13), &written, true)), OpcUa_Good);
    }

    static void header(void* record, const OpcUa_NodeId& authentication) {
        // The cast relies on the request header being the first member of each request record,
        // which lets one helper serve the three request types.
        OpcUa_RequestHeader* h = static_cast<OpcUa_RequestHeader*>(record);
        // The token passes through a NodeIdStruct on its way into the record. A plain struct
        // assignment would leave the record and the test sharing the token's bytes, and deleting
        // the record after encoding would free them under the test.
        NodeIdStruct copy;
        EXPECT_EQ(code(copy.set(authentication)), OpcUa_Good);
        EXPECT_EQ(code(copy.get(h->AuthenticationToken)), OpcUa_Good);
        h->RequestHandle = 77;
    }
    template <class Record>
    static Record* Array(size_t count) {
        // Taken from the stack's allocator because the record that receives the array frees it
        // through the stack when it is deleted. The memory is not initialised: structures in it
        // need their Initialize call before a field is set. The request builders skip the call for
        // an empty list, so they never ask for zero bytes.
        return static_cast<Record*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * sizeof(Record))));
    }
    // Fills an extension object that the caller has initialised. None leaves it without a body,
    // Undecoded writes raw bytes, and the other kinds attach a structure of the matching type. The
    // body belongs to the extension object afterwards and goes with the request record.
    static void setFilter(OpcUa_ExtensionObject& filter, Filter kind) {
        OpcUa_EncodeableType* type = nullptr;
        switch (kind) {
            case Filter::None:
                return;
            case Filter::DataChange:
                type = &OpcUa_DataChangeFilter_EncodeableType;
                break;
            case Filter::Event:
            case Filter::EventLongLike:
                type = &OpcUa_EventFilter_EncodeableType;
                break;
            case Filter::Aggregate:
                type = &OpcUa_AggregateFilter_EncodeableType;
                break;
            case Filter::Undecoded: {
                // A type the server does not know: the stack leaves its body as bytes.
                filter.TypeId.NodeId.Identifier.Numeric = 999999;
                filter.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
                // Allocated through the stack, since the record's deletion frees the bytes as part
                // of the extension object.
                filter.Body.Binary.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(2));
                filter.Body.Binary.Data[0] = 1;
                filter.Body.Binary.Data[1] = 2;
                filter.Body.Binary.Length = 2;
                return;
            }
        }
        void* body = nullptr;
        // The new body is initialised but empty. For Filter::Event that means no select clauses
        // and no where clause, which the server accepts on a notifier; the AggregateFilter is
        // likewise sent with nothing filled in, as its type alone gets it refused.
        EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &body), OpcUa_Good);
        // StatusValue reports a change of the value as well as one of the status.
        if (kind == Filter::DataChange) static_cast<OpcUa_DataChangeFilter*>(body)->Trigger = OpcUa_DataChangeTrigger_StatusValue;
        if (kind == Filter::EventLongLike) longLike(*static_cast<OpcUa_EventFilter*>(body));
        filter.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        filter.Body.EncodeableObject.Object = body;
        filter.Body.EncodeableObject.Type = type;
    }
    // Builds an event filter with one select clause and the where clause "field Like pattern".
    // Everything is allocated as the stack does it, so deleting the request frees the whole tree.
    // The parts apart from the pattern's length are meant to be acceptable, which leaves operand 1
    // as the one to be refused.
    static void longLike(OpcUa_EventFilter& events) {
        events.SelectClauses = Array<OpcUa_SimpleAttributeOperand>(1);
        events.NoOfSelectClauses = 1;
        OpcUa_SimpleAttributeOperand_Initialize(&events.SelectClauses[0]);
        events.SelectClauses[0].AttributeId = 13;
        events.WhereClause.Elements = Array<OpcUa_ContentFilterElement>(1);
        events.WhereClause.NoOfElements = 1;
        OpcUa_ContentFilterElement& like = events.WhereClause.Elements[0];
        // The array came back uninitialised; without this the encoder, and later the deletion,
        // would follow whatever pointers the memory held. The operands below are initialised for
        // the same reason.
        OpcUa_ContentFilterElement_Initialize(&like);
        like.FilterOperator = OpcUa_FilterOperator_Like;
        like.FilterOperands = Array<OpcUa_ExtensionObject>(2);
        like.NoOfFilterOperands = 2;
        void* field = nullptr;
        void* pattern = nullptr;
        OpcUa_ExtensionObject_Initialize(&like.FilterOperands[0]);
        OpcUa_ExtensionObject_Initialize(&like.FilterOperands[1]);
        // Creates the operand and attaches it to the extension object in one step. The pointer
        // returned in field is a view into that object and is not freed separately.
        ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_SimpleAttributeOperand_EncodeableType,
                                                         &like.FilterOperands[0], &field),
                  OpcUa_Good);
        static_cast<OpcUa_SimpleAttributeOperand*>(field)->AttributeId = 13;
        ASSERT_EQ(OpcUa_EncodeableObject_CreateExtension(&OpcUa_LiteralOperand_EncodeableType,
                                                         &like.FilterOperands[1], &pattern),
                  OpcUa_Good);
        OpcUa_Variant& value = static_cast<OpcUa_LiteralOperand*>(pattern)->Value;
        value.Datatype = OpcUaType_String;
        // One character more than the limit, read from the evaluator itself, so the case follows
        // the limit if it changes. With a limit of 100 the pattern would have 101 characters.
        // Repeated % is a valid pattern, so the length is the sole ground for refusing it.
        const std::string text(QxContentFilterEvaluator::maxLikePatternLength() + 1, '%');
        // The text is a local of this function, so the operand needs a copy of its own, which is
        // freed along with the request.
        OpcUa_String_AttachCopy(&value.Value.String, text.c_str());
    }
    // Builds the request record, encodes it and deletes it again, so the returned bytes depend on
    // nothing else. The enumerations are passed as plain numbers on purpose: timestamps of 2 asks
    // for both, 3 is the last valid value, and 4 is what the refusal case sends.
    static Bytes create(const OpcUa_NodeId& authentication, const std::vector<Item>& items,
                        unsigned int subscriptionId = cSubscriptionId, int timestamps = 2) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&OpcUa_CreateMonitoredItemsRequest_EncodeableType, &record),
                  OpcUa_Good);
        header(record, authentication);
        OpcUa_CreateMonitoredItemsRequest* request = static_cast<OpcUa_CreateMonitoredItemsRequest*>(record);
        request->SubscriptionId = subscriptionId;
        request->TimestampsToReturn = static_cast<OpcUa_TimestampsToReturn>(timestamps);
        // With no items the array stays null and its count 0, as a client with nothing to ask
        // would send it; the server is to answer that with BadNothingToDo.
        if (!items.empty()) {
            request->ItemsToCreate = Array<OpcUa_MonitoredItemCreateRequest>(items.size());
            request->NoOfItemsToCreate = static_cast<OpcUa_Int32>(items.size());
        }
        for (size_t i = 0; i < items.size(); ++i) {
            OpcUa_MonitoredItemCreateRequest& item = request->ItemsToCreate[i];
            // Also sets the fields that no test fills, such as the browse name of the encoding's
            // namespace and the null strings, before the values of the item go in.
            OpcUa_MonitoredItemCreateRequest_Initialize(&item);
            // A name wins over the numeric node, whose default stays in the item but is not sent.
            if (items[i].name != nullptr) {
                NodeIdStruct named;
                named.setString_API(2, items[i].name);
                named.get(item.ItemToMonitor.NodeId);
            } else {
                Id(2, items[i].node).get(item.ItemToMonitor.NodeId);
            }
            item.ItemToMonitor.AttributeId = items[i].attribute;
            // The text is copied into the record, because deleting the record frees its strings
            // and the item's text is usually a literal.
            if (items[i].encoding != nullptr) OpcUa_String_AttachCopy(&item.ItemToMonitor.DataEncoding.Name, items[i].encoding);
            if (items[i].range != nullptr) OpcUa_String_AttachCopy(&item.ItemToMonitor.IndexRange, items[i].range);
            item.MonitoringMode = static_cast<OpcUa_MonitoringMode>(items[i].mode);
            item.RequestedParameters.ClientHandle = items[i].clientHandle;
            item.RequestedParameters.SamplingInterval = items[i].sampling;
            item.RequestedParameters.QueueSize = items[i].queue;
            item.RequestedParameters.DiscardOldest = OpcUa_True;
            setFilter(item.RequestedParameters.Filter, items[i].filter);
        }
        // The bytes are taken before the record is deleted; nothing in them points back into it.
        Bytes bytes = EndpointTest::EncodeMessage(record, &OpcUa_CreateMonitoredItemsRequest_EncodeableType);
        OpcUa_EncodeableObject_Delete(&OpcUa_CreateMonitoredItemsRequest_EncodeableType, &record);
        return bytes;
    }
    // A DeleteMonitoredItems (withIds false: DeleteSubscriptions) of the ids.
    static Bytes deletion(const OpcUa_NodeId& authentication, const std::vector<unsigned int>& ids, bool items,
                          unsigned int subscriptionId = cSubscriptionId) {
        // The two services differ in little more than the type and the member the ids go into, so
        // one builder serves both. subscriptionId matters for monitored items alone, as
        // DeleteSubscriptions names its subscriptions in ids.
        OpcUa_EncodeableType* type = items ? &OpcUa_DeleteMonitoredItemsRequest_EncodeableType
                                           : &OpcUa_DeleteSubscriptionsRequest_EncodeableType;
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(type, &record), OpcUa_Good);
        header(record, authentication);
        // No array at all for an empty list, which is how the tests provoke BadNothingToDo.
        // Otherwise the record assigned below takes the array over and frees it.
        OpcUa_UInt32* array = ids.empty() ? nullptr : Array<OpcUa_UInt32>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) array[i] = ids[i];
        if (items) {
            OpcUa_DeleteMonitoredItemsRequest* request = static_cast<OpcUa_DeleteMonitoredItemsRequest*>(record);
            request->SubscriptionId = subscriptionId;
            request->MonitoredItemIds = array;
            request->NoOfMonitoredItemIds = static_cast<OpcUa_Int32>(ids.size());
        } else {
            OpcUa_DeleteSubscriptionsRequest* request = static_cast<OpcUa_DeleteSubscriptionsRequest*>(record);
            request->SubscriptionIds = array;
            request->NoOfSubscriptionIds = static_cast<OpcUa_Int32>(ids.size());
        }
        Bytes bytes = EndpointTest::EncodeMessage(record, type);
        OpcUa_EncodeableObject_Delete(type, &record);
        return bytes;
    }

    // Called with a decoded message to copy out what the tests compare. The type id picks the
    // response structure; with any other type, a fault among them, the vectors stay empty and
    // infos stays -1. Everything is copied, so the answer does not depend on the message
    // afterwards.
    static void results(const Message& message, Answer& answer) {
        if (answer.typeId == OpcUa_CreateMonitoredItemsResponse_EncodeableType.TypeId) {
            const OpcUa_CreateMonitoredItemsResponse* response = message.as<OpcUa_CreateMonitoredItemsResponse>();
            for (OpcUa_Int32 i = 0; i < response->NoOfResults; ++i) {
                answer.statuses.push_back(response->Results[i].StatusCode);
                answer.ids.push_back(response->Results[i].MonitoredItemId);
                answer.intervals.push_back(response->Results[i].RevisedSamplingInterval);
                answer.queues.push_back(response->Results[i].RevisedQueueSize);
                const OpcUa_ExtensionObject& filterResult = response->Results[i].FilterResult;
                // The decoder's body type is its table's copy of the type record: compared by id.
                const bool events = filterResult.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                                    filterResult.Body.EncodeableObject.Type != nullptr &&
                                    filterResult.Body.EncodeableObject.Type->TypeId ==
                                        OpcUa_EventFilterResult_EncodeableType.TypeId;
                // Pushed for results without a filter result too, as whereOperands is further
                // down; skipping them would shift the later items against their statuses.
                answer.eventResults.push_back(events);
                std::vector<std::vector<OpcUa_StatusCode>> operands;
                if (events) {
                    const OpcUa_ContentFilterResult& where =
                        static_cast<const OpcUa_EventFilterResult*>(filterResult.Body.EncodeableObject.Object)
                            ->WhereClauseResult;
                    // Each element's status codes are copied as a pointer range, so an element
                    // with a count of 0 gives an empty vector.
                    for (OpcUa_Int32 e = 0; e < where.NoOfElementResults; ++e)
                        operands.emplace_back(where.ElementResults[e].OperandStatusCodes,
                                              where.ElementResults[e].OperandStatusCodes +
                                                  where.ElementResults[e].NoOfOperandStatusCodes);
                }
                answer.whereOperands.push_back(operands);
            }
            answer.infos = response->NoOfDiagnosticInfos;
        } else if (answer.typeId == OpcUa_DeleteMonitoredItemsResponse_EncodeableType.TypeId) {
            const OpcUa_DeleteMonitoredItemsResponse* response = message.as<OpcUa_DeleteMonitoredItemsResponse>();
            answer.statuses.assign(response->Results, response->Results + response->NoOfResults);
            answer.infos = response->NoOfDiagnosticInfos;
        } else if (answer.typeId == OpcUa_DeleteSubscriptionsResponse_EncodeableType.TypeId) {
            const OpcUa_DeleteSubscriptionsResponse* response = message.as<OpcUa_DeleteSubscriptionsResponse>();
            answer.statuses.assign(response->Results, response->Results + response->NoOfResults);
            answer.infos = response->NoOfDiagnosticInfos;
        }
    }
    // Reads what the listener has been given without sending anything. It is for answers that
    // become due later, after the test has completed a request the application was holding.
    Answer collect() { return collectWith<Answer>(&results); }
    // Sends and decodes in one go. When the application holds the request the answer counts zero
    // ends and zero aborts, which the tests check before they go on.
    Answer send(const Bytes& bytes) { return sendWith<Answer>(bytes, &results); }
    // Created items with their ids: every result Good.
    std::vector<OpcUa_UInt32> createGood(const std::vector<Item>& items) {
        // A refused item is recorded as a failure, but the ids are returned as they came, so a
        // failing test can go on with an id of 0.
        const Answer answer = send(create(token.id, items));
        EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>(items.size(), OpcUa_Good));
        return answer.ids;
    }
    // Counts records whose level and whole text both match. The tests clear the log before the
    // call they watch, since earlier calls write the same lines.
    unsigned int lines(const std::string& text, unsigned int level) {
        unsigned int n = 0;
        for (const CapturedRecord& r : log.records()) n += r.level == level && r.message == text ? 1 : 0;
        return n;
    }
    // Counts items of every subscription on the variable, so it can differ from a subscription's
    // own count: it shows whether an item has really left its node. The lifetime lock keeps the
    // count steady against items that other threads add or remove.
    size_t itemsOnVariable() {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        return static_cast<size_t>(variable->getDataChangeMonitoredItemCount());
    }

    // Filled by the session made in SetUp. It owns its bytes, which TearDown clears while the
    // stack's memory functions still work.
    Token token;
    bool ownsTransactionSync = false;
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    KwCmnPointer<QxServerVariable> variable;
    KwCmnPointer<QxServerSession> owner;
    KwCmnPointer<QxServerSubscription> subscription;
    // Each subscription made by subscribe, so that TearDown can take down those a test added as
    // well as the first one.
    std::vector<KwCmnPointer<QxServerSubscription>> subscriptions;
};

// ---------------------------------------------------------------- CreateMonitoredItems

TEST_F(MonitoredItemServices, CreateRefusesTheWholeCallInOrder) {
    // The first row is wrong in two ways, with timestamps of 4 and the unknown subscription 1234,
    // so its expected status shows which check comes first. In the third row three items meet a
    // limit of two.
    const std::vector<Item> one(1), three(3);
    const struct {
        const char* what;
        std::vector<Item> items;
        unsigned int subscriptionId;
        int timestamps;
        unsigned int limit;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"timestamps before the subscription", one, 1234, 4, 10000, OpcUa_BadTimestampsToReturnInvalid},
        {"no items", {}, cSubscriptionId, 2, 10000, OpcUa_BadNothingToDo},
        {"too many operations", three, cSubscriptionId, 2, 2, OpcUa_BadTooManyOperations},
        {"unknown subscription", one, 1234, 2, 10000, OpcUa_BadSubscriptionIdInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each row, otherwise the limit of 2 would also apply to the row after it.
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        log.clear();
        expectFault(send(create(token.id, c.items, c.subscriptionId, c.timestamps)), c.expected);
        EXPECT_EQ(lines("Creating monitored items", NaltoUtil::TraceLevel::Info), 1u);
        // The first row names 1234 too but expects no such line: the call has to end at the
        // timestamps, before any subscription is looked for.
        EXPECT_EQ(lines("Unable to find subscription. Subscription id = 1234", NaltoUtil::TraceLevel::Warning),
                  c.expected == OpcUa_BadSubscriptionIdInvalid ? 1u : 0u);
        EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    }
    // Refused calls must not leave their transaction behind, so the count is back at zero after
    // the whole table.
    EXPECT_EQ(QxServerCreateMonitoredItemsTransaction::getInstanceCount(), 0);
}

// Each item is checked on its own; the answer keeps the request's order and carries no diagnostic infos.
TEST_F(MonitoredItemServices, CreateChecksEveryItem) {
    const auto item = [](unsigned int node, unsigned int attribute, Filter filter, int mode = 2,
                         const char* encoding = nullptr, const char* range = nullptr) {
        Item made;
        made.node = node;
        made.attribute = attribute;
        made.filter = filter;
        made.mode = mode;
        made.encoding = encoding;
        made.range = range;
        return made;
    };
    // Rows come in near pairs that differ in one field, so a status points at one check. The
    // notifier's attribute 12 is accepted with an EventFilter and refused without it; mode 1 is
    // fine for a value and refused for events; "Default Binary" is fine on the Value and refused
    // on the DisplayName.
    const struct {
        const char* what;
        Item item;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"Value of a variable", item(cVariable, 13, Filter::None), OpcUa_Good},
        {"with a DataChangeFilter", item(cVariable, 13, Filter::DataChange), OpcUa_Good},
        {"Default Binary on Value", item(cVariable, 13, Filter::None, 2, "Default Binary"), OpcUa_Good},
        {"sampling only", item(cVariable, 13, Filter::None, 1), OpcUa_Good},
        {"disabled", item(cVariable, 13, Filter::None, 0), OpcUa_Good},
        {"events of a notifier", item(cNotifier, 12, Filter::Event), OpcUa_Good},
        {"missing node", item(cUnknown, 13, Filter::None), OpcUa_BadNodeIdUnknown},
        {"attribute 0", item(cVariable, 0, Filter::None), OpcUa_BadAttributeIdInvalid},
        {"attribute 23", item(cVariable, 23, Filter::None), OpcUa_BadAttributeIdInvalid},
        {"Default XML", item(cVariable, 13, Filter::None, 2, "Default XML"), OpcUa_BadDataEncodingUnsupported},
        {"encoding on DisplayName", item(cVariable, 4, Filter::None, 2, "Default Binary"),
         OpcUa_BadDataEncodingInvalid},
        {"index range on DisplayName", item(cVariable, 4, Filter::None, 2, nullptr, "1"), OpcUa_BadIndexRangeNoData},
        {"AggregateFilter", item(cVariable, 13, Filter::Aggregate), OpcUa_BadEncodingError},
        {"undecoded filter", item(cVariable, 13, Filter::Undecoded), OpcUa_BadEncodingError},
        {"EventFilter on a Value", item(cVariable, 13, Filter::Event), OpcUa_BadFilterNotAllowed},
        {"EventNotifier without EventFilter", item(cNotifier, 12, Filter::None), OpcUa_BadAttributeIdInvalid},
        {"events sampled", item(cNotifier, 12, Filter::Event, 1), OpcUa_BadNotSupported},
        {"events of a silent object", item(cSilentObject, 12, Filter::Event), OpcUa_BadNodeAttributesInvalid},
    };
    std::vector<Item> all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Item wanted = c.item;
        // Accepted items stay in the subscription from row to row, so each row needs a handle of
        // its own: 100 for the first, 101 for the next. Otherwise a later row would be refused as
        // a repeat instead of for what it tests.
        wanted.clientHandle = static_cast<unsigned int>(all.size()) + 100;
        all.push_back(wanted);
        // Compared with the count after the call, because the accepted items of the earlier rows
        // are still there.
        const size_t before = subscription->getMonitoredItemCount();
        const Answer answer = send(create(token.id, {wanted}));
        EXPECT_EQ(answer.ends, 1u);
        ASSERT_EQ(answer.typeId, OpcUa_CreateMonitoredItemsResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, OpcUa_Good);
        EXPECT_EQ(answer.infos, 0);
        ASSERT_EQ(answer.statuses.size(), 1u);
        EXPECT_EQ(answer.statuses[0], c.expected);
        const bool good = c.expected == OpcUa_Good;
        // An id other than 0 comes back exactly for the items that were created; a refused one has
        // none that a client could use later.
        EXPECT_EQ(answer.ids[0] != 0, good);
        EXPECT_EQ(subscription->getMonitoredItemCount(), before + (good ? 1 : 0));
        if (good) {
            KwCmnPointer<QxServerMonitoredItem> made = subscription->getMonitoredItem(answer.ids[0]);
            ASSERT_FALSE(made.isNull());
            // The item keeps the NodeId the call named, the key it waits under should its node go.
            NodeIdStruct named;
            named.setNumeric_API(2, c.item.node);
            EXPECT_TRUE(made->m_nodeIdToMonitor == named) << made->m_nodeIdToMonitor.toString();
        }
        // The text spells out namespace 2 and cUnknown, 99, and is expected for that one row. The
        // other refusals must not be reported as a missing node.
        EXPECT_EQ(lines("Monitored item refused: no node has the NodeId ns=2;i=99",
                        NaltoUtil::TraceLevel::Warning),
                  c.expected == OpcUa_BadNodeIdUnknown ? 1u : 0u);
    }
    // All at once: the same statuses, in request order (under handles of their own: the ones above are in use).
    for (Item& item : all) item.clientHandle += 1000;
    // The order of results matters here: accepted and refused items are mixed, and a server that
    // listed the refused ones separately would put statuses at the wrong index.
    const Answer together = send(create(token.id, all));
    ASSERT_EQ(together.statuses.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(together.statuses[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(together.infos, 0);
}

// Items named by text: each found item keeps its own copy of the text; an unknown one is named in the log.
/* A refused where clause comes back with the EventFilterResult that says
 * what was refused (here the pattern, operand 1 of element 0), next to an
 * accepted event item whose result carries no refusal and a data item
 * without a filter result. */
TEST_F(MonitoredItemServices, ARefusedWhereClauseKeepsItsFilterResult) {
    Item refused;
    refused.node = cNotifier;
    refused.attribute = 12;
    refused.filter = Filter::EventLongLike;
    // Copied from the refused item, so node and attribute are the same and the difference in
    // outcome can come from the filter alone.
    Item accepted = refused;
    accepted.filter = Filter::Event;
    accepted.clientHandle = 2;
    Item data;
    data.clientHandle = 3;
    const Answer answer = send(create(token.id, {refused, accepted, data}));
    ASSERT_EQ(answer.statuses.size(), 3u);
    EXPECT_EQ(answer.statuses[0], static_cast<OpcUa_StatusCode>(OpcUa_BadMonitoredItemFilterInvalid));
    EXPECT_EQ(answer.ids[0], 0u);
    // An ASSERT, as the next lines index into the operand statuses, which are empty when no filter
    // result was decoded.
    ASSERT_TRUE(answer.eventResults[0]) << "the refused item's filter result is missing";
    ASSERT_EQ(answer.whereOperands[0].size(), 1u);
    // Both operands are reported although one of them is at fault, so the client can tell by
    // position that the pattern at index 1 was refused.
    ASSERT_EQ(answer.whereOperands[0][0].size(), 2u);
    EXPECT_EQ(answer.whereOperands[0][0][1], static_cast<OpcUa_StatusCode>(OpcUa_BadFilterOperandInvalid));
    EXPECT_EQ(answer.statuses[1], static_cast<OpcUa_StatusCode>(OpcUa_Good));
    EXPECT_EQ(answer.statuses[2], static_cast<OpcUa_StatusCode>(OpcUa_Good));
    EXPECT_FALSE(answer.eventResults[2]);
    EXPECT_EQ(subscription->getMonitoredItemCount(), 2u) << "the refused item is not kept";
}

TEST_F(MonitoredItemServices, ItemsNamedByTextKeepTheirNodeIds) {
    KwCmnPointer<QxServerVariable> named(new QxServerVariable());
    // Text ids exercise the ownership of the string: the id in the item must outlive the request
    // it was decoded from.
    named->m_nodeId.setString_API(2, "Plant.Pump.Speed");
    ASSERT_EQ(code(root->addNode(named.get())), OpcUa_Good);
    named->setAccessLevel_API(0x03);
    log.clear();
    std::vector<Item> items(3);
    // The same name at both ends with an unknown one between them, so the two created items share
    // a node, and the refusal in the middle must not disturb the one after it.
    const char* names[] = {"Plant.Pump.Speed", "Plant.Pump.Gone", "Plant.Pump.Speed"};
    for (unsigned int i = 0; i < 3; ++i) {
        items[i].name = names[i];
        items[i].clientHandle = 300 + i;
    }
    const Answer answer = send(create(token.id, items));
    // An ASSERT, because the ids at index 0 and 2 are used below to fetch the items.
    ASSERT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_Good}));
    EXPECT_EQ(lines("Monitored item refused: no node has the NodeId ns=2;s=Plant.Pump.Gone",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    for (unsigned int i : {0u, 2u}) {
        KwCmnPointer<QxServerMonitoredItem> made = subscription->getMonitoredItem(answer.ids[i]);
        ASSERT_FALSE(made.isNull());
        EXPECT_EQ(made->m_nodeIdToMonitor.toString(), "ns=2;s=Plant.Pump.Speed");
        EXPECT_EQ(made->getNode(), named.get());
    }
    // Two items, two copies: neither shares the other's text.
    EXPECT_NE(subscription->getMonitoredItem(answer.ids[0])->m_nodeIdToMonitor.getString(),
              subscription->getMonitoredItem(answer.ids[2])->m_nodeIdToMonitor.getString());
    // Takes both items off the extra variable before the test ends, since the node is this test's
    // own and not the one TearDown knows by name.
    const Answer deleted = send(deletion(token.id, {answer.ids[0], answer.ids[2]}, true));
    EXPECT_EQ(deleted.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good}));
}

TEST_F(MonitoredItemServices, CreateRevisesIntervalsAndQueues) {
    const auto item = [](double sampling, unsigned int queue, Filter filter = Filter::None) {
        Item made;
        made.sampling = sampling;
        made.queue = queue;
        made.filter = filter;
        // An item with an event filter is valid only on the notifier's attribute 12, so node and
        // attribute are switched together with the filter.
        if (filter == Filter::Event) {
            made.node = cNotifier;
            made.attribute = 12;
        }
        return made;
    };
    // The rows show both limits and the fallbacks. An interval of 20000 is cut to 10000 and a
    // queue of 5000 to 1000. A negative or NaN interval becomes the publishing interval, 500. A
    // queue of 0 means 1 for a value but 1000 for events, whose interval comes back as 0.
    const struct {
        const char* what;
        Item item;
        double interval;
        unsigned int queue;
    } cases[] = {
        {"as asked", item(250, 5), 250, 5},
        {"sampling above the maximum", item(20000, 1), 10000, 1},
        {"negative sampling", item(-1, 1), cPublishingInterval, 1},
        {"NaN sampling", item(cNaN, 1), cPublishingInterval, 1},
        {"queue 0", item(100, 0), 100, 1},
        {"queue above the maximum", item(100, 5000), 100, 1000},
        {"event queue 0", item(100, 0, Filter::Event), 0, 1000},
    };
    unsigned int handle = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Item wanted = c.item;
        // The items of earlier rows are not deleted, so a repeated handle would be refused and its
        // row would have no revised values to compare.
        wanted.clientHandle = handle++;
        const Answer answer = send(create(token.id, {wanted}));
        ASSERT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        // Compared exactly: the expected intervals are whole numbers that a double holds without
        // rounding.
        EXPECT_EQ(answer.intervals[0], c.interval);
        EXPECT_EQ(answer.queues[0], c.queue);
    }
}

// The items enter the subscription after the response and get their first values then.
TEST_F(MonitoredItemServices, CreatedItemsGetFirstValuesAndLaterChanges) {
    Item a, b, c;
    b.node = cUnknown;
    b.clientHandle = 2;
    c.clientHandle = 3;
    // The refused item sits between the two good ones, so an id or a first value given to the
    // wrong position would show.
    const Answer answer = send(create(token.id, {a, b, c}));
    ASSERT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_Good}));
    EXPECT_NE(answer.ids[0], answer.ids[2]);
    EXPECT_EQ(answer.ids[1], 0u);
    // Two of the three requested items are attached to the variable; the unknown node's item must
    // not have reached it.
    EXPECT_EQ(itemsOnVariable(), 2u);
    for (OpcUa_UInt32 id : {answer.ids[0], answer.ids[2]}) {
        KwCmnPointer<QxServerMonitoredItem> item = subscription->getMonitoredItem(id);
        ASSERT_FALSE(item.isNull());
        // The cast holds because items on a Value are of the data change kind. The flag is read
        // once send has returned, so the first sampling must have taken place by then.
        EXPECT_TRUE(static_cast<QxServerDataChangeMonitoredItem*>(item.get())->hasInitialValueSampled());
    }
}

// An application that refuses: the service result or the callback's answer reaches the client; no item stays.
TEST_F(MonitoredItemServices, CreateRefusedByTheApplication) {
    Item a, b;
    b.clientHandle = 2;
    b.node = cUnknown;
    // The service result set by the application, per-item results left as they were.
    s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(+[](void*, unsigned int count, void** requests) -> unsigned int {
            // The transaction is reached through the first request and held in a counted pointer,
            // so it stays alive while the loop completes and releases the requests.
            KwCmnPointer<QxServerDataTransaction> transaction =
                static_cast<QxServerMonitoredItemRequest*>(requests[0])->getParentTransaction();
            static_cast<QxServerCreateMonitoredItemsTransaction*>(transaction.get())
                ->setServiceResult_API(QxStatus(OpcUa_BadTooManyOperations));
            for (unsigned int i = 0; i < count; ++i) {
                // Completed before it is released, as the release gives up the reference the
                // callback was handed. Completing the last open request is what lets the answer go
                // out, so the service result had to be set before this loop.
                static_cast<QxServerCreateMonitoredItemRequest*>(requests[i])->complete_API();
                static_cast<QxServerDataRequest*>(requests[i])->release();
            }
            return OpcUa_Good;
        });
    Answer answer = send(create(token.id, {a, b}));
    EXPECT_EQ(answer.typeId, OpcUa_CreateMonitoredItemsResponse_EncodeableType.TypeId);
    // The item's own status still says Good, yet the bad service result rules: neither the
    // subscription nor the node may keep the item.
    EXPECT_EQ(answer.result, OpcUa_BadTooManyOperations);
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown}));
    EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    EXPECT_EQ(itemsOnVariable(), 0u);

    // A bad answer of the callback completes every open request with it.
    TestServiceApplication::install();
    // Deferral would make the application hold the requests, but the callback's bad answer means
    // it has not taken them. The reply is therefore expected from send itself, with nothing
    // completed by the test.
    TestServiceApplication::setDeferred(true);
    TestServiceApplication::setMonitoredItemsResult(OpcUa_BadUserAccessDenied);
    FoundationStack::setServerResponseSink(nullptr);
    answer = send(create(token.id, {a, b}));
    EXPECT_EQ(answer.result, OpcUa_Good);
    // The callback's status goes to the item that was still open. The one refused earlier for its
    // unknown node keeps its own reason.
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_BadUserAccessDenied, OpcUa_BadNodeIdUnknown}));
    EXPECT_EQ(answer.ids, (std::vector<OpcUa_UInt32>{0, 0}));
    EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    EXPECT_EQ(itemsOnVariable(), 0u);

    // No callback at all: a fault, and the items leave their node.
    s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems = nullptr;
    // By then the item is already attached to the variable, so failing the call also has to detach
    // it again, which the count after this line checks.
    expectFault(send(create(token.id, {a})), OpcUa_BadInternalError);
    EXPECT_EQ(itemsOnVariable(), 0u);
}

// An item the application leaves Uncertain is created: its result carries its id and revised values.
TEST_F(MonitoredItemServices, UncertainItemsJoinWithTheirIds) {
    s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(+[](void*, unsigned int count, void** requests) -> unsigned int {
            for (unsigned int i = 0; i < count; ++i) {
                QxServerCreateMonitoredItemRequest* request = static_cast<QxServerCreateMonitoredItemRequest*>(requests[i]);
                // The status is set before the request is completed, because the result is taken
                // from the request at its completion. The second item is left Good for comparison.
                if (i == 0) request->setStatusCode(QxStatus(OpcUa_UncertainInitialValue));
                request->complete_API();
                request->release();
            }
            return OpcUa_Good;
        });
    Item a, b;
    // Above the maximum on purpose: the revised 10000 in the answer proves that the Uncertain
    // result carries values worked out by the server and not the ones the client sent.
    a.sampling = 20000;
    b.clientHandle = 2;
    const Answer answer = send(create(token.id, {a, b}));
    ASSERT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_UncertainInitialValue, OpcUa_Good}));
    EXPECT_NE(answer.ids[0], 0u);
    EXPECT_EQ(answer.intervals[0], 10000);
    EXPECT_FALSE(subscription->getMonitoredItem(answer.ids[0]).isNull());
    EXPECT_EQ(subscription->getMonitoredItemCount(), 2u);
}

/* Client handles 1, 2, 3, 1 in one call, then 1 and 2 again in later calls:
 * while validation is on every repeat is refused with BadInvalidArgument in
 * its own result before the application sees it, and the first item of each
 * handle stays; nothing is deleted behind a Good result. With validation off
 * every item is kept. An item refused for an unknown node takes no handle. */
TEST_F(MonitoredItemServices, DuplicateClientHandlesAreRefusedInTheirOwnResults) {
    for (bool validation : {true, false}) {
        SCOPED_TRACE(validation);
        // Each round has its own session and subscription, so the handles used with validation on
        // are unknown to the round with validation off.
        Token roundToken;
        KwCmnPointer<QxServerSession> held = session(roundToken, true);
        const unsigned int subscriptionId = validation ? 301 : 302;
        KwCmnPointer<QxServerSubscription> target = subscribe(held.get(), subscriptionId);
        target->enableClientHandleValidation_API(validation);
        TestServiceApplication::reset();
        log.clear();
        std::vector<Item> items(4);
        const unsigned int handles[] = {1, 2, 3, 1};
        for (unsigned int i = 0; i < 4; ++i) items[i].clientHandle = handles[i];
        Answer answer = send(create(roundToken.id, items, subscriptionId));
        // The status a repeated handle should get in this round. The expectations below are
        // written once and differ between the rounds by this value and the counts.
        const OpcUa_StatusCode repeat = validation ? OpcUa_BadInvalidArgument : OpcUa_Good;
        EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good, OpcUa_Good, repeat}));
        ASSERT_EQ(answer.ids.size(), 4u);
        EXPECT_EQ(answer.ids[3] == 0, validation);
        for (unsigned int i = 0; i < 4; ++i) {
            if (answer.ids[i] != 0) {
                EXPECT_FALSE(target->getMonitoredItem(answer.ids[i]).isNull()) << i;
            }
        }
        // Handles 1, 2 and 3 are filed either way; the fourth item, repeating 1, is the difference
        // between 3 and 4.
        EXPECT_EQ(target->getMonitoredItemCount(), validation ? 3u : 4u);
        // Against the items already there: the same rule, and the older items stay.
        std::vector<Item> again(3);
        again[0].clientHandle = 2;
        again[1].clientHandle = 4;
        again[2].clientHandle = 1;
        answer = send(create(roundToken.id, again, subscriptionId));
        EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{repeat, OpcUa_Good, repeat}));
        // Handle 4 is the one new handle, so 3 items become 4 with validation on. With it off the
        // three items are added to the 4, giving 7.
        EXPECT_EQ(target->getMonitoredItemCount(), validation ? 4u : 7u);
        ASSERT_EQ(answer.ids.size(), 3u);
        EXPECT_EQ(answer.ids[0] == 0 && answer.ids[2] == 0, validation);
        // An item refused for its own reason takes no handle: the next item of that handle is created.
        std::vector<Item> refusedFirst(3);
        refusedFirst[0].node = cUnknown;
        // All three use handle 9. The first fails on its node and leaves the handle free, the
        // second takes it and the third is the repeat, so the count rises by 1 with validation on
        // and by 2 with it off.
        for (Item& item : refusedFirst) item.clientHandle = 9;
        answer = send(create(roundToken.id, refusedFirst, subscriptionId));
        EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_BadNodeIdUnknown, OpcUa_Good, repeat}));
        EXPECT_EQ(target->getMonitoredItemCount(), validation ? 5u : 9u);
        // Guards against a server that creates the repeat and then deletes one of the two: the
        // application would hear of a deletion the client never asked for.
        EXPECT_TRUE(TestServiceApplication::deletionCalls().empty());
        // The item number is the zero-based index in its call, here the fourth item of the first
        // call. Later calls of the round have their repeats at other positions or handles, so this
        // exact text is expected once.
        EXPECT_EQ(lines("Monitored item 3 refused (and any later one of this call with a client handle in use): "
                        "client handle 1 is used by another monitored item of subscription " +
                            std::to_string(subscriptionId),
                        NaltoUtil::TraceLevel::Warning),
                  validation ? 1u : 0u);
        // The round's items leave the variable through the service before the next round builds
        // its own.
        send(deletion(roundToken.id, {subscriptionId}, false));
    }
    EXPECT_EQ(QxServerDeleteMonitoredItemsTransaction::getInstanceCount(), 0);
    EXPECT_EQ(QxServerDeleteMonitoredItemRequest::getInstanceCount(), 0);
}

// A subscription holds at most the application's number of items; each item beyond it is refused.
TEST_F(MonitoredItemServices, ItemLimitPerSubscription) {
    EXPECT_EQ(app->getMaxMonitoredItemsPerSubscription_API(), 10000u);
    // The first item takes one of the three places, which leaves two for the call that follows.
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSubscription_API(3)), OpcUa_Good);
    Item first;
    createGood({first});
    std::vector<Item> items(4);
    items[1].node = cUnknown;  // a refused item takes no place
    for (unsigned int i = 0; i < items.size(); ++i) items[i].clientHandle = 10 + i;
    const Answer answer = send(create(token.id, items));
    // Of the two places left, the first item takes one and the third the other. The unknown node
    // in between uses none, so the fourth item is the first to find the subscription full.
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadNodeIdUnknown, OpcUa_Good,
                                                              OpcUa_BadTooManyMonitoredItems}));
    EXPECT_EQ(subscription->getMonitoredItemCount(), 3u);
    // A repeated handle is refused as such, full or not.
    Item retry;
    retry.clientHandle = 10;
    // With the subscription still full, BadInvalidArgument shows that the handle is checked before
    // the number of items.
    EXPECT_EQ(send(create(token.id, {retry})).statuses, std::vector<OpcUa_StatusCode>{OpcUa_BadInvalidArgument});
    EXPECT_EQ(subscription->getMonitoredItemCount(), 3u);
    // 0 lifts the limit, so the same subscription takes a fourth item at once.
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSubscription_API(0)), OpcUa_Good);
    Item more;
    more.clientHandle = 50;
    createGood({more});
    EXPECT_EQ(subscription->getMonitoredItemCount(), 4u);
}

/* Calls whose begins each found room may together pass the limit: their
 * ends file items while places are left and refuse the rest; two calls that
 * each passed one client handle new to the subscription at their begins meet
 * at their ends, where the later one's item is refused. */
TEST_F(MonitoredItemServices, CallsHeldSideBySideShareTheLimitAtTheirEnds) {
    // One item is filed before the two calls begin. The early call then sees 1 + 2 and the late
    // one 1 + 3, and both are within 4 as neither has filed anything yet.
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSubscription_API(4)), OpcUa_Good);
    Item first;
    createGood({first});
    TestServiceApplication::setDeferred(true);
    std::vector<Item> early(2);
    early[0].clientHandle = 10;
    early[1].clientHandle = 11;
    std::vector<Item> late(3);
    late[0].clientHandle = 20;
    late[1].clientHandle = 21;
    late[2].clientHandle = 11;  // the early call's, not yet filed when the late call begins
    Answer answer = send(create(token.id, early));
    // No answer and no abort means the application is holding the call. Both calls must be in this
    // state before either is completed, or their begins would not overlap.
    EXPECT_EQ(answer.ends + answer.aborts, 0u);
    answer = send(create(token.id, late));
    EXPECT_EQ(answer.ends + answer.aborts, 0u);
    ASSERT_EQ(TestServiceApplication::kept().size(), 2u);
    // The early call files 10 and 11, which brings the subscription to 3 of 4. The late call is
    // still held and has been told nothing.
    TestServiceApplication::kept()[0]->complete_API(QxStatus(OpcUa_Good));
    answer = collect();
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good}));
    TestServiceApplication::kept()[1]->complete_API(QxStatus(OpcUa_Good));
    answer = collect();
    // One place is left, and handle 20 takes it. Handle 21 finds the subscription full; handle 11
    // is now the early call's and is refused as a repeat, although there would be no room for it
    // either.
    EXPECT_EQ(answer.statuses,
              (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadTooManyMonitoredItems, OpcUa_BadInvalidArgument}));
    EXPECT_EQ(subscription->getMonitoredItemCount(), 4u);
    EXPECT_TRUE(subscription->hasClientSideId(first.clientHandle));
    EXPECT_TRUE(subscription->hasClientSideId(11));
    EXPECT_FALSE(subscription->hasClientSideId(21));
}

/* The session's and the server's bounds hold the same way when calls meet:
 * two calls into different subscriptions of one session (each may come on
 * its own channel), or of two sessions, both find room at their begins; the
 * end of the first files its items, and the second's end refuses those past
 * the bound with BadTooManyMonitoredItems, as its begin would have. */
TEST_F(MonitoredItemServices, CallsOfTwoSubscriptionsHeldSideBySideShareTheSessionAndServerLimits) {
    // The limit per subscription is lifted so that it cannot be the one that refuses; the loop
    // then sets up the session's and the server's bound in turn.
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSubscription_API(0)), OpcUa_Good);
    struct Case {
        const char* bound;
        bool otherSession;
        unsigned int subscriptionId;
    };
    for (const Case& c : {Case{"session", false, 2}, Case{"server", true, 3}}) {
        SCOPED_TRACE(c.bound);
        Token otherToken;
        // For the session's bound both calls belong to the owner. For the server's bound the late
        // call comes from a second session, whose own count is near zero.
        KwCmnPointer<QxServerSession> other = c.otherSession ? session(otherToken, true) : owner;
        subscribe(other.get(), c.subscriptionId);
        // Three places left under the bound, none under the other.
        if (c.otherSession) {
            ASSERT_EQ(code(app->setMaxMonitoredItemsPerSession_API(0)), OpcUa_Good);
            // Counted from the items that exist now, so the items left by the first round do not
            // matter. The session's bound is lifted just before, as the first round had set it.
            ASSERT_EQ(code(app->setMaxMonitoredItems_API(
                          static_cast<unsigned int>(QxServerSubscription::getServerMonitoredItemCount() + 3))),
                      OpcUa_Good);
        } else {
            ASSERT_EQ(code(app->setMaxMonitoredItemsPerSession_API(
                          static_cast<unsigned int>(owner->getMonitoredItemCount() + 3))),
                      OpcUa_Good);
        }
        const size_t serverBefore = QxServerSubscription::getServerMonitoredItemCount();
        const size_t ownerBefore = owner->getMonitoredItemCount();
        TestServiceApplication::setDeferred(true);
        std::vector<Item> early(2), late(2);
        for (unsigned int i = 0; i < 2; ++i) {
            // The early call goes to subscription 9 in both rounds, so its handles must differ
            // between them: 200 and 201 first, then 300 and 301. The late ones are 10 higher.
            early[i].clientHandle = 100 * c.subscriptionId + i;
            late[i].clientHandle = 100 * c.subscriptionId + 10 + i;
        }
        // The requests held in the first round may still be listed, so this round's are addressed
        // from here on.
        const size_t keptBefore = TestServiceApplication::kept().size();
        Answer answer = send(create(token.id, early));
        EXPECT_EQ(answer.ends + answer.aborts, 0u);
        answer = send(create(c.otherSession ? otherToken.id : token.id, late, c.subscriptionId));
        EXPECT_EQ(answer.ends + answer.aborts, 0u);
        ASSERT_EQ(TestServiceApplication::kept().size(), keptBefore + 2);
        TestServiceApplication::kept()[keptBefore]->complete_API(QxStatus(OpcUa_Good));
        EXPECT_EQ(collect().statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good}));
        TestServiceApplication::kept()[keptBefore + 1]->complete_API(QxStatus(OpcUa_Good));
        // The early call used two of the three places. The late call's first item takes the last
        // one and its second is refused, although both had found room when the call began.
        EXPECT_EQ(collect().statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadTooManyMonitoredItems}));
        TestServiceApplication::setDeferred(false);
        EXPECT_EQ(QxServerSubscription::getServerMonitoredItemCount(), serverBefore + 3);
        // Both rounds end with three more items than they began with. In the server's round the
        // new session's items are added in, as the late call filed its item there.
        EXPECT_EQ(owner->getMonitoredItemCount() + (c.otherSession ? other->getMonitoredItemCount() : 0),
                  ownerBefore + 3);
    }
}

/* A session holds at most the application's number of items in all its
 * subscriptions, and the server at most its own number in all sessions: each
 * item beyond either is refused, and places come free as items, subscriptions
 * and sessions go. */
TEST_F(MonitoredItemServices, ItemBudgetsPerSessionAndServer) {
    EXPECT_EQ(app->getMaxMonitoredItemsPerSession_API(), 50000u);
    EXPECT_EQ(app->getMaxMonitoredItems_API(), 500000u);
    // Lifted so that the refusals below can come from the session's or the server's bound alone.
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSubscription_API(0)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSession_API(3)), OpcUa_Good);
    auto items = [](unsigned int count, unsigned int firstHandle) {
        std::vector<Item> made(count);
        for (unsigned int i = 0; i < count; ++i) made[i].clientHandle = firstHandle + i;
        return made;
    };
    const std::vector<OpcUa_UInt32> first = createGood(items(2, 10));
    KwCmnPointer<QxServerSubscription> second = subscribe(owner.get(), 2);
    // Two of the session's three places are used in subscription 9, so one of these three items
    // fits although subscription 2 itself is empty. The bound counts across subscriptions.
    Answer answer = send(create(token.id, items(3, 20), 2));
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadTooManyMonitoredItems,
                                                              OpcUa_BadTooManyMonitoredItems}));
    EXPECT_EQ(owner->getMonitoredItemCount(), 3u);
    // A deleted item frees its place in the session.
    ASSERT_EQ(send(deletion(token.id, {first[0]}, true)).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_EQ(owner->getMonitoredItemCount(), 2u);
    answer = send(create(token.id, items(2, 30), 2));
    // Deleting an item in subscription 9 made room for exactly one more in subscription 2.
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadTooManyMonitoredItems}));

    // The server's budget spans sessions.
    ASSERT_EQ(code(app->setMaxMonitoredItemsPerSession_API(0)), OpcUa_Good);
    // The server's count is read rather than assumed, and the bound is set relative to it: two
    // more items may be created by anyone.
    const size_t held = QxServerSubscription::getServerMonitoredItemCount();
    ASSERT_EQ(code(app->setMaxMonitoredItems_API(static_cast<unsigned int>(held + 2))), OpcUa_Good);
    Token otherToken;
    KwCmnPointer<QxServerSession> other = session(otherToken, true);
    KwCmnPointer<QxServerSubscription> theirs = subscribe(other.get(), 3);
    answer = send(create(otherToken.id, items(3, 40), 3));
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good,
                                                              OpcUa_BadTooManyMonitoredItems}));
    EXPECT_EQ(other->getMonitoredItemCount(), 2u);
    // The other session took both places, so the owner is refused even though the bound per
    // session is off.
    EXPECT_EQ(send(create(token.id, items(1, 50), 2)).statuses,
              std::vector<OpcUa_StatusCode>{OpcUa_BadTooManyMonitoredItems});
    // The other session lets its subscription go: its items leave the session's and then the server's count.
    other->releaseAllSubscriptions();
    EXPECT_EQ(other->getMonitoredItemCount(), 0u);
    // Releasing the subscription emptied the session's count, but the items still exist; closing
    // it is what takes them out of the server's count.
    theirs->close(false);
    EXPECT_EQ(QxServerSubscription::getServerMonitoredItemCount(), held);
    EXPECT_EQ(send(create(token.id, items(3, 60), 2)).statuses,
              (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_Good, OpcUa_BadTooManyMonitoredItems}));
    // A deleted subscription frees every place its items held.
    ASSERT_EQ(send(deletion(token.id, {2}, false)).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_EQ(owner->getMonitoredItemCount(), 1u);
    // At this point the owner has held + 2 items: one in subscription 9 and four in subscription
    // 2. Deleting subscription 2 frees those four, which leaves held - 2.
    EXPECT_EQ(QxServerSubscription::getServerMonitoredItemCount(), held - 2);
}

/* The session closes while the application holds the requests: nobody is
 * answered, and the application hears of every item through one deletion. */
TEST_F(MonitoredItemServices, SessionClosedWhileTheApplicationHoldsTheRequests) {
    // Creation and deletion are both held back, so the test can look at each state in between and
    // complete the requests at the moment it chooses.
    TestServiceApplication::setDeferred(true);
    TestServiceApplication::setDeferDeletions(true);
    Item a, bad, c;
    bad.attribute = 0;  // refused at once: no item
    bad.clientHandle = 2;
    c.clientHandle = 3;
    Answer answer = send(create(token.id, {a, bad, c}));
    EXPECT_EQ(answer.ends + answer.aborts, 0u);
    ASSERT_EQ(TestServiceApplication::kept().size(), 1u);
    // Together with the next line this brings the session to where a close leaves it, while the
    // create call is still in the application's hands.
    owner->abortOpenRequests(nullptr);
    owner->setActivated(false);
    // Drops whatever the abort has given the listener, so that the collect below shows only what
    // the late completion causes.
    clearListener();
    TestServiceApplication::kept()[0]->complete_API(QxStatus(OpcUa_Good));
    answer = collect();
    EXPECT_EQ(answer.ends, 0u);
    EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    // 19 stands for the callback that deletes monitored items. A single entry shows that the items
    // were handed over in one call and not one by one.
    EXPECT_EQ(TestServiceApplication::deletionCalls(), std::vector<int>{19});
    std::vector<KwCmnPointer<QxServerDataRequest>> requests = TestServiceApplication::takeKeptRequests();
    ASSERT_EQ(requests.size(), 3u);
    // The item refused at once has a place in the deletion as well: its request says
    // BadMonitoredItemIdInvalid and holds no item. The application therefore finds the requests in
    // the order of the original call.
    const OpcUa_StatusCode expected[] = {OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid, OpcUa_Good};
    for (size_t i = 0; i < requests.size(); ++i) {
        QxServerDeleteMonitoredItemRequest* request = static_cast<QxServerDeleteMonitoredItemRequest*>(requests[i].get());
        EXPECT_EQ(code(request->getStatusCode()), expected[i]);
        EXPECT_EQ(request->getMonitoredItem().isNull(), expected[i] != OpcUa_Good);
        request->complete_API();
    }
    // The references to the requests, and through them to the items, are dropped before the node
    // is checked for leftovers.
    requests.clear();
    EXPECT_EQ(itemsOnVariable(), 0u);
}

// ---------------------------------------------------------------- DeleteMonitoredItems

TEST_F(MonitoredItemServices, DeleteItemsNamedTwiceOrUnknown) {
    Item a, b;
    b.clientHandle = 2;
    const std::vector<OpcUa_UInt32> ids = createGood({a, b});
    ASSERT_EQ(itemsOnVariable(), 2u);
    log.clear();
    // The first naming of the id takes the item; the second finds it gone and is answered like the
    // unknown 999. One bad id does not fail the call, so the service result stays Good.
    const Answer answer = send(deletion(token.id, {ids[0], 999, ids[0]}, true));
    EXPECT_EQ(answer.typeId, OpcUa_DeleteMonitoredItemsResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_EQ(answer.statuses, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadMonitoredItemIdInvalid,
                                                              OpcUa_BadMonitoredItemIdInvalid}));
    EXPECT_EQ(answer.infos, 0);
    EXPECT_EQ(lines("Deleting monitored items", NaltoUtil::TraceLevel::Info), 1u);
    EXPECT_TRUE(subscription->getMonitoredItem(ids[0]).isNull());
    EXPECT_FALSE(subscription->getMonitoredItem(ids[1]).isNull());
    // The other item is still attached to the variable, so the deletion took one item and not
    // everything the subscription has there.
    EXPECT_EQ(itemsOnVariable(), 1u);
    // Its client handle is free again, the other item keeps its own.
    EXPECT_FALSE(subscription->hasClientSideId(1));
    EXPECT_TRUE(subscription->hasClientSideId(2));
    // Every id unknown: still a sign of life for the subscription.
    subscription->setLifetimeCounter(5);
    // The deletion removes nothing, but the counter set to 5 must be back at 0 afterwards: a
    // client that speaks to its subscription keeps it alive.
    EXPECT_EQ(send(deletion(token.id, {999}, true)).statuses,
              std::vector<OpcUa_StatusCode>{OpcUa_BadMonitoredItemIdInvalid});
    EXPECT_EQ(subscription->getLifetimeCounter(), 0u);
}

TEST_F(MonitoredItemServices, DeleteItemsRefusesTheWholeCall) {
    Token otherToken;
    KwCmnPointer<QxServerSession> other = session(otherToken, true);
    // The subscription exists, but in another session. The caller gets the same status as for one
    // that does not exist at all.
    subscribe(other.get(), 40);
    const std::vector<unsigned int> three = {1, 2, 3};
    const struct {
        const char* what;
        std::vector<unsigned int> ids;
        unsigned int subscriptionId;
        unsigned int limit;
        OpcUa_StatusCode expected;
    } cases[] = {
        {"no ids", {}, cSubscriptionId, 10000, OpcUa_BadNothingToDo},
        {"too many", three, cSubscriptionId, 2, OpcUa_BadTooManyOperations},
        {"unknown subscription", {1}, 1234, 10000, OpcUa_BadSubscriptionIdInvalid},
        {"another session's subscription", {1}, 40, 10000, OpcUa_BadSubscriptionIdInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each row, as the limit of 2 would otherwise carry over to the rows that are to
        // fail for another reason.
        ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(c.limit)), OpcUa_Good);
        expectFault(send(deletion(token.id, c.ids, true, c.subscriptionId)), c.expected);
    }
    EXPECT_EQ(QxServerDeleteMonitoredItemsTransaction::getInstanceCount(), 0);
}

// Without the application's deletion callback the call fails, yet the items it named do not linger half deleted.
TEST_F(MonitoredItemServices, DeleteItemsWithoutTheCallbackFailsAndStillRemovesThem) {
    Item a, b;
    b.clientHandle = 2;
    const std::vector<OpcUa_UInt32> ids = createGood({a, b});
    // Taken away only after the items were created, so the deletion is the first call to miss its
    // callback.
    s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems = nullptr;
    expectFault(send(deletion(token.id, {ids[0]}, true)), OpcUa_BadInternalError);
    // The client is told of a failure, but the item it named is gone from the subscription and
    // from the node. The second item, which the call did not name, is untouched.
    EXPECT_TRUE(subscription->getMonitoredItem(ids[0]).isNull());
    EXPECT_FALSE(subscription->getMonitoredItem(ids[1]).isNull());
    EXPECT_EQ(itemsOnVariable(), 1u);
    EXPECT_EQ(QxServerDeleteMonitoredItemsTransaction::getInstanceCount(), 0);
}

// The session closed while the application held the deletion: a fault tells the client.
TEST_F(MonitoredItemServices, DeleteItemsOfAClosedSessionAnswersAFault) {
    Item a;
    const std::vector<OpcUa_UInt32> ids = createGood({a});
    TestServiceApplication::setDeferDeletions(true);
    Answer answer = send(deletion(token.id, {ids[0]}, true));
    // The deletion is in the application's hands, so nothing has been answered yet and the session
    // can be closed under it.
    EXPECT_EQ(answer.ends, 0u);
    owner->setActivated(false);
    for (KwCmnPointer<QxServerDataRequest>& request : TestServiceApplication::takeKeptRequests())
        request->complete_API();
    // The answer is due once the held requests are complete. It is a fault in place of per-item
    // results, yet the deletion itself was carried out, as the two counts below show.
    expectFault(collect(), OpcUa_BadSessionClosed);
    EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    EXPECT_EQ(itemsOnVariable(), 0u);
}

// ---------------------------------------------------------------- DeleteSubscriptions

TEST_F(MonitoredItemServices, DeleteSubscriptionsNamedTwiceOrUnknown) {
    Item a;
    createGood({a});
    Token otherToken;
    KwCmnPointer<QxServerSession> other = session(otherToken, true);
    KwCmnPointer<QxServerSubscription> foreign = subscribe(other.get(), 40);
    KwCmnPointer<QxServerSubscription> leaving = subscribe(owner.get(), 41);
    leaving->setBeingDeleted(true);  // taken by a CloseSession still running
    log.clear();
    // Five ids, one of which can be deleted: 9 is taken at its first naming, 1234 does not exist,
    // the second 9 is already taken, 40 belongs to another session and 41 is on its way out.
    const Answer answer = send(deletion(token.id, {cSubscriptionId, 1234, cSubscriptionId, 40, 41}, false));
    EXPECT_EQ(answer.typeId, OpcUa_DeleteSubscriptionsResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.result, OpcUa_Good);
    EXPECT_EQ(answer.statuses,
              (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadSubscriptionIdInvalid, OpcUa_BadSubscriptionIdInvalid,
                                             OpcUa_BadSubscriptionIdInvalid, OpcUa_BadSubscriptionIdInvalid}));
    EXPECT_EQ(answer.infos, 0);
    // Counts lines that begin with the text, whatever id follows: rfind with position 0 matches at
    // the start alone. Four are expected, one for each id that was turned down.
    unsigned int warnings = 0;
    for (const CapturedRecord& r : log.records())
        warnings += r.level == NaltoUtil::TraceLevel::Warning &&
                    r.message.rfind("Subscription not available for deletion: ", 0) == 0;
    EXPECT_EQ(warnings, 4u);
    EXPECT_EQ(lines("Subscription not available for deletion: 1234", NaltoUtil::TraceLevel::Warning), 1u);
    EXPECT_EQ(lines("Subscription not available for deletion: 9", NaltoUtil::TraceLevel::Warning), 1u);
    // Deleted once, with its items through the application; the others stay.
    EXPECT_TRUE(owner->getSubscription(cSubscriptionId).isNull());
    EXPECT_TRUE(endpoint->getSubscription(cSubscriptionId).isNull());
    // 19 comes before 15: the application hears of the items' deletion first and of the
    // subscription's after it. The single entry of each shows that naming the subscription twice
    // deleted it once.
    EXPECT_EQ(TestServiceApplication::deletionCalls(), (std::vector<int>{19, 15}));
    EXPECT_EQ(itemsOnVariable(), 0u);
    EXPECT_FALSE(other->getSubscription(40).isNull());
    EXPECT_FALSE(owner->getSubscription(41).isNull());
    expectFault(send(deletion(token.id, {}, false)), OpcUa_BadNothingToDo);
    // Two ids against a limit of 1. Both subscriptions are named correctly or not at all, it makes
    // no difference: the number is checked before any of them is touched.
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(1)), OpcUa_Good);
    expectFault(send(deletion(token.id, {40, 41}, false)), OpcUa_BadTooManyOperations);
    EXPECT_FALSE(owner->getSubscription(41).isNull());
    EXPECT_EQ(QxServerDeleteSubscriptionsTransaction::getInstanceCount(), 0);
}

// ---------------------------------------------------------------- lock order

/* The locks of the server side that no application callback may be called
 * under: the endpoint's, the session's, the transaction lock and the
 * lifetime lock. Each callback notes which of them its thread holds. */
struct HeldLocks {
    // Held in function statics because the callbacks are plain function pointers and cannot reach
    // the test's object. The test must set both locks before a callback runs, as note uses them
    // without a check.
    static NaltoUtil::Sync*& endpointLock() {
        static NaltoUtil::Sync* lock = nullptr;
        return lock;
    }
    static NaltoUtil::Sync*& sessionLock() {
        static NaltoUtil::Sync* lock = nullptr;
        return lock;
    }
    static std::vector<std::string>& seen() {
        static std::vector<std::string> held;
        return held;
    }
    // Writes the slot's number, a colon and the names of the locks that the calling thread owns.
    // With none held the entry is just "17:"; with the session's lock held it would be "17:
    // session". It must run on the callback's own thread, since ownership is asked for the current
    // one.
    static void note(const char* slot) {
        std::string held;
        if (endpointLock()->isOwnedByCurrentThread()) held += " endpoint";
        if (sessionLock()->isOwnedByCurrentThread()) held += " session";
        if (QxServerDataTransaction::m_TransactionSync->isOwnedByCurrentThread()) held += " transaction";
        if (s_LifeTimeSemaphore->isOwnedByCurrentThread()) held += " lifetime";
        seen().push_back(std::string(slot) + ":" + held);
    }
};

TEST_F(MonitoredItemServices, ApplicationCallbacksRunWithoutTheServersLocks) {
    HeldLocks::endpointLock() = &endpoint->getEndpointLock();
    HeldLocks::sessionLock() = owner->getLock();
    HeldLocks::seen().clear();
    // Replaces the four callbacks with ones that note the locks first and then finish their
    // requests at once. Completing inside the callback also drives the rest of the call from
    // there, so the whole chain runs with the noting callbacks in place.
    s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(+[](void*, unsigned int count, void** requests) -> unsigned int {
            HeldLocks::note("17");
            for (unsigned int i = 0; i < count; ++i) {
                static_cast<QxServerCreateMonitoredItemRequest*>(requests[i])->complete_API();
                static_cast<QxServerDataRequest*>(requests[i])->release();
            }
            return OpcUa_Good;
        });
    s_QxServerCallbacks.m_QxSSubscriptionHandleDeleteMonitoredItems =
        reinterpret_cast<QxServerSlotFunction>(+[](void*, unsigned int count, void** requests) -> unsigned int {
            HeldLocks::note("19");
            for (unsigned int i = 0; i < count; ++i) {
                static_cast<QxServerDataRequest*>(requests[i])->complete_API();
                static_cast<QxServerDataRequest*>(requests[i])->release();
            }
            return OpcUa_Good;
        });
    // This callback also sits between the creation and the first values, a point where holding the
    // lifetime lock would be easy. It leaves the providers as they were given.
    s_QxServerCallbacks.m_QxSSubscriptionOnProvideInitialValues =
        [](void*, unsigned int, QxServerMonitoredItem**, tagEnumInitialValueProvider*) -> unsigned int {
        HeldLocks::note("16");
        return OpcUa_Good;
    };
    s_QxServerCallbacks.m_QxSSubscriptionHandleDelete =
        reinterpret_cast<QxServerSlotFunction>(+[](void*, void* request) {
            HeldLocks::note("15");
            static_cast<QxServerDataRequest*>(request)->complete_API();
        });
    Item a, b;
    b.clientHandle = 2;
    // The sequence leads through each of the four callbacks. The items are deleted by id first and
    // then created again, so that deleting the subscription still has one to hand over and 19
    // appears on both ways.
    const std::vector<OpcUa_UInt32> ids = createGood({a, b});  // 17, 16
    send(deletion(token.id, {ids[0], ids[1]}, true));           // 19
    createGood({a});                                            // 17, 16
    send(deletion(token.id, {cSubscriptionId}, false));         // 19, 15
    // Order and content are compared together. A lock held during any callback would add its name
    // after the colon, and a callback left out would shorten the list.
    EXPECT_EQ(HeldLocks::seen(), (std::vector<std::string>{"17:", "16:", "19:", "17:", "16:", "19:", "15:"}));
}

// ---------------------------------------------------------------- races and floods

// CloseSession running on another thread while items are created: every call gets exactly one answer, nothing is left.
TEST_F(MonitoredItemServices, CreateDuringCloseSession) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Token roundToken;
        KwCmnPointer<QxServerSession> closing = session(roundToken, true);
        KwCmnPointer<QxServerSubscription> target = subscribe(closing.get(), 100 + round);
        // Set again in each round, because the reset at the end of the round returns the
        // application to its defaults.
        TestServiceApplication::setDeferred(true);
        clearListener();
        // Given to the listener directly instead of through send: the answer is collected once,
        // after both threads are done, since either of them may be the one that causes it.
        EXPECT_EQ(secure.fake.request(create(roundToken.id, TwoItems(), 100 + round)), OpcUa_Good);
        // The copy keeps the transaction reachable for this thread while the closing thread may be
        // ending it.
        std::vector<KwCmnPointer<QxServerDataTransaction>> kept = TestServiceApplication::kept();
        ASSERT_EQ(kept.size(), 1u);
        std::thread closer([&closing] {
            KwCmnPointer<QxServerDeleteSessionTransaction> close;
            {
                // The transaction is made under the session's lock and started outside it, as
                // starting it leads into application callbacks, which must not run under that
                // lock.
                NaltoUtil::SyncLock guard(closing->getLock());
                close = new QxServerDeleteSessionTransaction(closing.get(), true, nullptr);
            }
            close->start();
        });
        // Completes the creation while the other thread closes the session; which of them gets
        // there first is left open. The checks below hold for both orders.
        kept[0]->complete_API(QxStatus(OpcUa_Good));
        closer.join();
        // The application's references and this thread's copy go before the instance count is
        // checked; either would keep the transaction alive and make the count 1.
        TestServiceApplication::reset();
        kept.clear();
        const Answer answer = collect();
        // One end or one abort, depending on who won. Zero would leave the client waiting, and two
        // would answer it twice.
        EXPECT_EQ(answer.ends + answer.aborts, 1u);
        EXPECT_EQ(target->getMonitoredItemCount(), 0u);
        EXPECT_EQ(itemsOnVariable(), 0u);
        EXPECT_EQ(QxServerCreateMonitoredItemsTransaction::getInstanceCount(), 0);
    }
}

// The lifetime of a subscription runs out while its client deletes it: one of the two takes it, it goes once, the call is answered once.
TEST_F(MonitoredItemServices, DeleteSubscriptionsDuringAnExpiry) {
    unsigned int taken = 0;
    for (unsigned int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // A new id for each round, so the checks for a vanished subscription cannot be met by one
        // from an earlier round.
        const unsigned int id = 200 + round;
        KwCmnPointer<QxServerSubscription> expiring = subscribe(owner.get(), id);
        Item a;
        a.clientHandle = round;
        ASSERT_EQ(send(create(token.id, {a}, id)).statuses, std::vector<OpcUa_StatusCode>{OpcUa_Good});
        std::thread expiry([this, &expiring] {
            // As the session marks an expired subscription before its deletion runs on the worker.
            bool mine = false;
            {
                // Testing and setting the mark under the session's lock makes it one step. Without
                // the lock both sides could find the subscription unmarked and delete it twice.
                NaltoUtil::SyncLock guard(owner->getLock());
                mine = !expiring->isBeingDeleted();
                if (mine) expiring->setBeingDeleted(true);
            }
            // Run outside the lock, and only by the side that set the mark. If the client's call
            // was first, this thread does nothing.
            if (mine) SubscriptionDeleteWorkItem::deleteInternally(owner.get(), expiring.get());
        });
        const Answer answer = send(deletion(token.id, {id}, false));
        expiry.join();
        EXPECT_EQ(answer.ends, 1u);
        ASSERT_EQ(answer.statuses.size(), 1u);
        taken += answer.statuses[0] == OpcUa_Good ? 1 : 0;
        // Good when the client's call took the subscription, BadSubscriptionIdInvalid when the
        // expiry had it first. The state afterwards has to be the same in both cases.
        EXPECT_TRUE(answer.statuses[0] == OpcUa_Good || answer.statuses[0] == OpcUa_BadSubscriptionIdInvalid)
            << answer.statuses[0];
        EXPECT_TRUE(owner->getSubscription(id).isNull());
        EXPECT_TRUE(endpoint->getSubscription(id).isNull());
        EXPECT_EQ(expiring->getMonitoredItemCount(), 0u);
        EXPECT_EQ(itemsOnVariable(), 0u);
    }
    EXPECT_EQ(QxServerDeleteSubscriptionsTransaction::getInstanceCount(), 0);
    EXPECT_EQ(QxServerDeleteSubscriptionRequest::getInstanceCount(), 0);
    // Recorded in the test's report and not checked, since the split between the two sides depends
    // on timing. A value of 0 or 30 tells that the rounds met in one order alone.
    RecordProperty("takenByTheClient", static_cast<int>(taken));
}

// Publishing of the items runs while a client deletes them: one answer per call, the items gone, nothing kept.
TEST_F(MonitoredItemServices, DeleteItemsWhilePublishing) {
    std::atomic<bool> stop{false};
    std::thread publisher([this, &stop] {
        while (!stop.load()) {
            // Taken afresh in each pass, so the lock is free between passes and the deletions on
            // the main thread get their turn.
            NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
            if (subscription->publishingTimerExpired() == QxServerSubscription::ReadyToPublish) {
                // The message is dropped at the end of the pass. What counts is that publishing
                // walks the items, not what it has to say.
                KwCmnPointer<ServerNotificationMessage> message;
                bool more = false;
                subscription->publish(message, more);
            }
        }
    });
    // The checks in this loop are EXPECTs on purpose of keeping control here: leaving the test
    // early would destroy a thread that is still running, which ends the process.
    for (int round = 0; round < 30; ++round) {
        std::vector<Item> items(5);
        // Handles 1 to 5 come back in each round, so a creation succeeds only when the round
        // before has left none of them in use.
        for (unsigned int i = 0; i < items.size(); ++i) items[i].clientHandle = i + 1;
        const std::vector<OpcUa_UInt32> ids = createGood(items);
        // A changed value gives the five items something to queue, so that publishing has work on
        // them at the time they are deleted.
        write(round);
        const Answer answer = send(deletion(token.id, std::vector<unsigned int>(ids.begin(), ids.end()), true));
        EXPECT_EQ(answer.ends, 1u);
        EXPECT_EQ(answer.statuses, std::vector<OpcUa_StatusCode>(items.size(), OpcUa_Good));
    }
    // The publisher is stopped and joined before the final checks, which read the subscription
    // without a lock.
    stop = true;
    publisher.join();
    EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    EXPECT_EQ(subscription->getFirstItem(), nullptr);
    EXPECT_EQ(itemsOnVariable(), 0u);
}

// Many items on one node, created and deleted in cycles: the node, the subscription and the pools come back empty.
TEST_F(MonitoredItemServices, CreateAndDeleteCyclesLeaveNothing) {
    // Creation requests may exist before the test, so the end is compared with this number and not
    // with zero.
    const long long requestsBefore = QxServerCreateMonitoredItemRequest::getInstanceCount();
    for (int cycle = 0; cycle < 10; ++cycle) {
        std::vector<Item> items(500);
        // Handles start at 0, which is as good as any other, and run to 499. They are used again
        // in each of the ten cycles, so leftovers would be refused as repeats.
        for (unsigned int i = 0; i < items.size(); ++i) items[i].clientHandle = i;
        const std::vector<OpcUa_UInt32> ids = createGood(items);
        // An ASSERT, to stop at the first cycle that goes wrong instead of repeating the same
        // failure for 500 items in the cycles after it.
        ASSERT_EQ(itemsOnVariable(), items.size());
        // Written while the 500 items are attached, so they are deleted with values waiting in
        // their queues and those have to be given back too.
        write(cycle);
        const Answer answer = send(deletion(token.id, std::vector<unsigned int>(ids.begin(), ids.end()), true));
        ASSERT_EQ(answer.statuses.size(), items.size());
        ASSERT_EQ(itemsOnVariable(), 0u);
    }
    EXPECT_EQ(subscription->getMonitoredItemCount(), 0u);
    EXPECT_EQ(QxServerCreateMonitoredItemRequest::getInstanceCount(), requestsBefore);
    EXPECT_EQ(QxServerCreateMonitoredItemsTransaction::getInstanceCount(), 0);
    EXPECT_EQ(QxServerDeleteMonitoredItemsTransaction::getInstanceCount(), 0);
    EXPECT_EQ(QxServerDeleteMonitoredItemRequest::getInstanceCount(), 0);
    // Items waiting for their first value are listed at the root, apart from the subscription; an
    // entry left there would outlive the item's deletion.
    EXPECT_EQ(root->getItemsToAskForInitialValueCount(), 0u);
    // The emptied subscription's tables hold no pooled entries either.
    EXPECT_EQ(subscription->getPooledEntryCount(), 0u);
}

}  // namespace

}  // namespace monitoreditem_services_test
