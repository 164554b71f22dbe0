/*
 * Carries the callbacks of the core library to the C++ objects of the client API.
 * globals_client_advise fills six function tables and passes them to QxClientAdvise. A function in
 * these tables turns its handle into an ApiObject pointer and calls one of the templates in the
 * unnamed namespace with a lambda that names the C++ method to run. The template looks up the
 * twin, takes C records over into value objects, runs the lambda inside guarded and afterwards
 * empties the records. The plain and the redundant functions share these templates; the redundant
 * ones receive void pointers as handles and plain unsigned numbers as status.
 */
#include "api/clientupcalls.h"

#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "api/client/monitoreditem.h"
#include "api/client/recordtransfer.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/upcallframe.h"
#include "api/values/browseresult.h"
#include "api/values/bytestring.h"
#include "api/values/callmethodresult.h"
#include "api/values/contentfilterresult.h"
#include "api/values/datavalue.h"
#include "api/values/eventfieldlist.h"
#include "api/values/historyreaddataresult.h"
#include "api/values/historyreadeventresult.h"
#include "api/values/parsingresult.h"
#include "api/values/querydataset.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"

namespace {

using Velquin::Base;

/* One reference of a twin, given back when the up-call ends (also while an
 * exception passes). The handle is the address of the core object's
 * ApiObject part. */
using Velquin::UpcallFrame::TwinReference;

// The handles of the core objects as the tables pass them.
ApiObject* handleOf(QxClientSession* s) { return s; }
// The return converts from the derived class to its base. That adjusts the address where the
// ApiObject part does not come first, and a null pointer stays null. The conversion needs the full
// class definition, which is why the core headers are included above.
ApiObject* handleOf(QxClientSubscription* s) { return s; }
ApiObject* handleOf(QxClientMonitoredItem* i) { return i; }
// A void pointer carries no type, so the cast must first name the exact class the core passed;
// only then can the conversion to ApiObject find the right address. Casting void* straight to
// ApiObject* would skip that adjustment.
ApiObject* redundantSession(void* s) { return static_cast<QxClientRedundantSession*>(s); }
// The compiler cannot tell a session from a subscription or an item once they are void pointers.
// Each table function therefore has to pick the helper of its own kind, as a wrong choice would
// compile and give a wrong address.
ApiObject* redundantSubscription(void* s) { return static_cast<QxClientRedundantSubscription*>(s); }
ApiObject* redundantItem(void* i) { return static_cast<QxClientRedundantMonitoredItem*>(i); }

using Velquin::Transfer::countOf;
using Velquin::Transfer::reset;
using Velquin::Transfer::resetAll;
using Velquin::Transfer::takeAll;
using Velquin::Transfer::takeOver;

/* Runs the body of an up-call; an exception ends it here with an Error
 * record. The body's value objects and twin references are released while
 * the exception leaves the body. Answers whether the body ran to its end. */
template <class Body>
bool guarded(const char* upcall, Body body) {
    // The body is passed by value, but the lambdas in this file capture by reference, so a copy
    // still works on the caller's parameters. The templates below ignore the bool: their cleanup
    // follows this call and has to happen whichever way the body ended.
    return Velquin::UpcallFrame::guarded(upcall, "; the callback is dropped.", body);
}

/* A status or state report: the twin's operation, nothing to release. */
template <class Twin, class Call>
void report(const char* upcall, ApiObject* core, Call call) {
    // Also used for completions whose results are plain numbers or flags, such as the write and
    // switchover reports: they own nothing, so no reset has to follow. Without a twin the report
    // is dropped without a call.
    guarded(upcall, [&] {
        // The reference is a local of the body and so outlives the call below. The object keeps at
        // least this reference while its method runs, even if that method gives up others.
        TwinReference twin(core);
        Twin* object = twin.as<Twin>();
        if (object != nullptr) call(*object);
    });
}

/* A completion whose records are taken over into a vector of value
 * objects. Whatever was not taken (no twin, a failure) is emptied here. */
template <class Twin, class Value, class Record, class Call>
void complete(const char* upcall, ApiObject* core, unsigned int count, Record* records, Call call) {
    // With a twin and three records, the three are taken over into values, the lambda runs with
    // that vector, and the reset after the body goes over the same three records. If the body
    // stops early, that reset is what releases the contents still in them.
    guarded(upcall, [&] {
        TwinReference twin(core);
        Twin* object = twin.as<Twin>();
        // This return leaves the lambda, not complete, so the reset at the end still runs for a
        // core object without a twin.
        if (object == nullptr) return;
        // Declared after the twin reference and thus destroyed before it: the value objects are
        // gone by the time the twin may lose its last reference.
        std::vector<Value> values;
        takeAll(values, count, records);
        // The vector lives only until the body ends. A receiver that wants to keep results must
        // copy them or take them out during the call, not store pointers to the elements.
        call(*object, values);
    });
    // This stands outside guarded so that it runs after a normal end, a missing twin and an
    // exception alike. It also covers records already taken over, so it relies on takeOver leaving
    // its source in a state that can be reset again.
    resetAll(count, records);
}

template <class Record>
void dropOne(Record* record) {
    // Counterpart of resetAll for a record passed through a lone pointer, where null means that
    // there is none. The query templates use it for the continuation point and the filter result.
    if (record != nullptr) reset(*record);
}

/* A data change or event notification of a plain or redundant
 * subscription. Items and records pair up by position, up to the smaller
 * count: a record past the items or an item past the records has no
 * partner and is not delivered. A null item or one without twin is skipped
 * with its record. Every record is left empty. */
template <class SubscriptionTwin, class ItemTwin, class Value, class Record, class ItemHandle, class Call>
void notification(const char* upcall, ApiObject* core, unsigned int itemCount, ItemHandle itemOf,
                  unsigned int recordCount, Record* records, Call call) {
    // The plain and the redundant subscriptions differ only in how an item handle is obtained, so
    // the caller supplies that as itemOf, which maps a position to an ApiObject pointer. It is
    // called only for positions below the smaller count.
    guarded(upcall, [&] {
        TwinReference twin(core);
        SubscriptionTwin* subscription = twin.as<SubscriptionTwin>();
        if (subscription == nullptr) return;
        // Three items and two records give n = 2, and the third item is left out. The table
        // functions have already put the item count through countOf, so only the record count is
        // adjusted here.
        const unsigned int n = std::min(itemCount, countOf(recordCount, records));
        // Destroyed in reverse: the values first, then the item references.
        std::vector<Velquin::ObjectPointer<ItemTwin>> held;
        // Runs parallel to held: these are the raw pointers the receiver sees, while held keeps
        // the items referenced during the call. An item that occurs twice in the input gets two
        // entries in both, as nothing is merged.
        std::vector<ItemTwin*> items;
        // The value at position j belongs to the item at position j of items. This pairing is the
        // only link between the two lists, so they must always grow together.
        std::vector<Value> delivered;
        // The three reserves come before the first record is touched, so running out of memory
        // here leaves all records as they came. As at most n entries are added, no vector grows
        // inside the loop and the values stay where they were built.
        held.reserve(n);
        items.reserve(n);
        delivered.reserve(n);
        for (unsigned int k = 0; k < n; ++k) {
            // This reference ends with the loop pass. The entry added to held must be in place
            // before that, or the raw pointer in items could dangle by the time the receiver is
            // called.
            TwinReference itemTwin(itemOf(k));
            ItemTwin* item = itemTwin.as<ItemTwin>();
            // Skipping happens before any of the three vectors is extended, which keeps them
            // aligned. If the first of two items has no twin, items and delivered both end with
            // one entry: the second item and the second record. The first record is left to the
            // reset at the end.
            if (item == nullptr) continue;
            held.emplace_back(item);
            items.push_back(item);
            // The value is built in place and filled afterwards, so the record goes straight into
            // the vector's element and no filled value has to be copied.
            delivered.emplace_back();
            // The cast treats the inner handle as a Record, so the Value and Record of a call must
            // belong together, for instance DataValue with DataValueStruct. A mismatched pair may
            // compile and would then write through the wrong type.
            takeOver(*static_cast<Record*>(delivered.back().getInternHandle()), records[k]);
            // initMembers comes after the struct has been filled, here as in takeOne. Keep this
            // order when changing either place.
            delivered.back().initMembers();
        }
        // The call is made even if both lists are empty, for example when no item had a twin.
        // Receivers must cope with empty lists.
        call(*subscription, items, delivered);
    });
    // Uses recordCount and not n, because records without a partner need emptying too: with two
    // items and five records, two are delivered and all five are reset.
    resetAll(recordCount, records);
}

/* The value object of a single record that may be absent: it takes the
 * record over, or stays empty. */
template <class Value, class Record>
void takeOne(Value& value, Record* record) {
    // On null the value stays as its constructor left it, so the receiver gets an empty value
    // object and never a null pointer.
    if (record == nullptr) return;
    // The same unchecked pairing of value class and C struct as in notification: the caller's
    // Value must wrap exactly this Record type.
    takeOver(*static_cast<Record*>(value.getInternHandle()), *record);
    value.initMembers();
}

// QueryFirst: the data sets, the continuation point, the parsing results and the filter result.
template <class Twin, class Call>
void queryFirst(const char* upcall, ApiObject* core, unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                ParsingResultStruct* parsingResults, ContentFilterResultStruct* filterResult, Call call) {
    // Two arrays and two single records are taken over one after the other. If one step throws,
    // the records not yet reached still hold their contents, and the four cleanup lines after the
    // body release them.
    guarded(upcall, [&] {
        TwinReference twin(core);
        Twin* object = twin.as<Twin>();
        if (object == nullptr) return;
        std::vector<Velquin::QueryDataSet> sets;
        takeAll(sets, dataSetCount, dataSets);
        // Point and filter are always handed on as objects. A receiver cannot tell from them
        // whether the core passed a null pointer or an empty record.
        Velquin::ByteString point;
        takeOne(point, continuationPoint);
        std::vector<Velquin::ParsingResult> parsing;
        takeAll(parsing, parsingResultCount, parsingResults);
        Velquin::ContentFilterResult filter;
        takeOne(filter, filterResult);
        // The method runs while the four local values are alive; they are destroyed right after it
        // returns. What is needed later, such as the continuation point for a following query, has
        // to be copied during the call.
        call(*object, sets, point, parsing, filter);
    });
    // One line per record parameter, each independent of how far the body got. A further record
    // parameter would need its own line here, or its contents would be left behind when there is
    // no twin or the body throws.
    resetAll(dataSetCount, dataSets);
    dropOne(continuationPoint);
    resetAll(parsingResultCount, parsingResults);
    dropOne(filterResult);
}

// QueryNext: the data sets and the continuation point.
template <class Twin, class Call>
void queryNext(const char* upcall, ApiObject* core, unsigned int dataSetCount, QueryDataSetStruct* dataSets,
               ByteStringStruct* continuationPoint, Call call) {
    // Same order of steps as queryFirst. This completion brings no parsing results and no filter
    // result, so just two values are built and two cleanups follow.
    guarded(upcall, [&] {
        TwinReference twin(core);
        Twin* object = twin.as<Twin>();
        if (object == nullptr) return;
        std::vector<Velquin::QueryDataSet> sets;
        takeAll(sets, dataSetCount, dataSets);
        Velquin::ByteString point;
        takeOne(point, continuationPoint);
        call(*object, sets, point);
    });
    // Runs after the body in all cases, as in queryFirst. The data sets are an array with a count,
    // while the continuation point is a single record that may be null and so goes through
    // dropOne.
    resetAll(dataSetCount, dataSets);
    dropOne(continuationPoint);
}

}  // namespace

using Velquin::BrowseResult;
using Velquin::ByteString;
using Velquin::CallMethodResult;
using Velquin::ContentFilterResult;
using Velquin::DataValue;
using Velquin::EventFieldList;
using Velquin::HistoryReadDataResult;
using Velquin::HistoryReadEventResult;
using Velquin::ParsingResult;
using Velquin::QueryDataSet;
using Velquin::Client::MonitoredItem;
using Velquin::Client::RedundantMonitoredItem;
using Velquin::Client::RedundantSession;
using Velquin::Client::RedundantSubscription;
using Velquin::Client::Session;
using Velquin::Client::Subscription;

// ---------------------------------------------------------------- session

void _QxCSessionItemOnError(QxClientSession* session, tagEnumStatusCode status) {
    // The name speaks of an item, yet the handle is a session and the error goes to
    // Session::onError. Monitored items have their own error function further down.
    report<Session>("_QxCSessionItemOnError", handleOf(session), [&](Session& s) { s.onError(status); });
}

void _QxCSessionOnStatusChange(QxClientSession* session, bool connected) {
    // The flag is passed on as received. No state is kept here, so two equal reports in a row lead
    // to two calls.
    report<Session>("_QxCSessionOnStatusChange", handleOf(session), [&](Session& s) { s.onStatusChange(connected); });
}

void _QxCSessionOnReadComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                               DataValueStruct* values) {
    // Only the twin and value types are named; the record type is deduced from the array and the
    // lambda type from the last argument. The context pointer is handed through without being read
    // or released, so its lifetime stays a matter between the requester and the receiver.
    complete<Session, DataValue>("_QxCSessionOnReadComplete", handleOf(session), count, values,
                                 [&](Session& s, std::vector<DataValue>& v) { s.onReadComplete(context, status, v); });
}

void _QxCSessionOnHistoryReadRawComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                         unsigned int count, HistoryReadResultStruct* results) {
    // Raw, processed and event history all arrive as HistoryReadResultStruct. The value class
    // named here decides how the receiver sees the records: HistoryReadDataResult for data,
    // HistoryReadEventResult for events.
    complete<Session, HistoryReadDataResult>(
        "_QxCSessionOnHistoryReadRawComplete", handleOf(session), count, results,
        [&](Session& s, std::vector<HistoryReadDataResult>& r) { s.onHistoryReadRawComplete(context, status, r); });
}

void _QxCSessionOnHistoryReadProcessedComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                               unsigned int count, HistoryReadResultStruct* results) {
    // Takes the same arguments as the raw variant, so nothing but the method called in the lambda
    // separates the two. Check that name when copying from one to the other.
    complete<Session, HistoryReadDataResult>("_QxCSessionOnHistoryReadProcessedComplete", handleOf(session), count,
                                             results, [&](Session& s, std::vector<HistoryReadDataResult>& r) {
                                                 s.onHistoryReadProcessedComplete(context, status, r);
                                             });
}

void _QxCSessionOnQueryFirstComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                     unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                     ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                                     ParsingResultStruct* parsingResults, ContentFilterResultStruct* filterResult) {
    // The status is not examined before the results are handled: a failed query also reaches the
    // session, with whatever records came along, and the receiver has to look at the status first.
    queryFirst<Session>("_QxCSessionOnQueryFirstComplete", handleOf(session), dataSetCount, dataSets,
                        continuationPoint, parsingResultCount, parsingResults, filterResult,
                        [&](Session& s, const std::vector<QueryDataSet>& sets, const ByteString& point,
                            const std::vector<ParsingResult>& parsing, const ContentFilterResult& filter) {
                            s.onQueryFirstComplete(context, status, sets, point, parsing, filter);
                        });
}

void _QxCSessionOnQueryNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                    unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                    ByteStringStruct* continuationPoint) {
    queryNext<Session>("_QxCSessionOnQueryNextComplete", handleOf(session), dataSetCount, dataSets, continuationPoint,
                       [&](Session& s, const std::vector<QueryDataSet>& sets, const ByteString& point) {
                           s.onQueryNextComplete(context, status, sets, point);
                       });
}

void _QxCSessionOnWriteComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                                tagEnumStatusCode* results) {
    // Status codes are plain values that own no memory, so report is enough here and the core's
    // array is left untouched.
    report<Session>("_QxCSessionOnWriteComplete", handleOf(session), [&](Session& s) {
        std::vector<tagEnumStatusCode> codes;
        // Copies the half-open range from results to results + count: a count of 3 takes entries
        // 0, 1 and 2. With a null array the vector stays empty whatever the count says, and the
        // method is still called, so the receiver should go by the size of the vector.
        if (results != nullptr) codes.assign(results, results + count);
        s.onWriteComplete(context, status, codes);
    });
}

void _QxCSessionOnCallMethodsComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                      unsigned int count, CallMethodResultStruct* results) {
    // One CallMethodResult is built per record taken over, in the order of the array, so a
    // receiver can match results to its calls by position.
    complete<Session, CallMethodResult>(
        "_QxCSessionOnCallMethodsComplete", handleOf(session), count, results,
        [&](Session& s, std::vector<CallMethodResult>& r) { s.onCallMethodsComplete(context, status, r); });
}

void _QxCSessionOnBrowseComplete(QxClientSession* session, void* context, tagEnumStatusCode status, unsigned int count,
                                 BrowseResultStruct* results) {
    complete<Session, BrowseResult>(
        "_QxCSessionOnBrowseComplete", handleOf(session), count, results,
        [&](Session& s, std::vector<BrowseResult>& r) { s.onBrowseComplete(context, status, r); });
}

void _QxCSessionOnBrowseNextComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                     unsigned int count, BrowseResultStruct* results) {
    // Shares record and value type with the browse completion above; the two differ only in the
    // session method that the lambda calls.
    complete<Session, BrowseResult>(
        "_QxCSessionOnBrowseNextComplete", handleOf(session), count, results,
        [&](Session& s, std::vector<BrowseResult>& r) { s.onBrowseNextComplete(context, status, r); });
}

void _QxCSessionOnHistoryReadEventComplete(QxClientSession* session, void* context, tagEnumStatusCode status,
                                           unsigned int count, HistoryReadResultStruct* results) {
    // The record type is that of the data history completions, but the value class is the one for
    // events. Naming HistoryReadDataResult here would no longer match the vector type in the
    // lambda.
    complete<Session, HistoryReadEventResult>(
        "_QxCSessionOnHistoryReadEventComplete", handleOf(session), count, results,
        [&](Session& s, std::vector<HistoryReadEventResult>& r) { s.onHistoryReadEventComplete(context, status, r); });
}

// ---------------------------------------------------------------- subscription and monitored item

void _QxCSubscriptionOnDataChange(QxClientSubscription* subscription, unsigned int itemCount,
                                  QxClientMonitoredItem** items, unsigned int valueCount, DataValueStruct* values) {
    // countOf is applied to the item array here because notification sees only the itemOf function
    // and never the array itself. The lambda may index items directly, since it is asked only for
    // positions below that count.
    notification<Subscription, MonitoredItem, DataValue>(
        "_QxCSubscriptionOnDataChange", handleOf(subscription), countOf(itemCount, items),
        [&](unsigned int k) { return handleOf(items[k]); }, valueCount, values,
        [](Subscription& s, const std::vector<MonitoredItem*>& i, const std::vector<DataValue>& v) {
            s.onDataChange(i, v);
        });
}

void _QxCSubscriptionOnEventsReceived(QxClientSubscription* subscription, unsigned int itemCount,
                                      QxClientMonitoredItem** items, unsigned int listCount,
                                      EventFieldListStruct* lists) {
    // Follows the data change path with EventFieldList as the value. Item and field list are
    // paired by position, so several events of one item show up as repeated entries of that item.
    notification<Subscription, MonitoredItem, EventFieldList>(
        "_QxCSubscriptionOnEventsReceived", handleOf(subscription), countOf(itemCount, items),
        [&](unsigned int k) { return handleOf(items[k]); }, listCount, lists,
        [](Subscription& s, const std::vector<MonitoredItem*>& i, const std::vector<EventFieldList>& e) {
            s.onEventsReceived(i, e);
        });
}

void _QxCSubscriptionOnError(QxClientSubscription* subscription, tagEnumStatusCode status) {
    // Goes to the subscription's twin alone; the monitored items are not told from here.
    report<Subscription>("_QxCSubscriptionOnError", handleOf(subscription),
                         [&](Subscription& s) { s.onError(status); });
}

void _QxCSubscriptionOnStatusChange(QxClientSubscription* subscription, bool connected) {
    report<Subscription>("_QxCSubscriptionOnStatusChange", handleOf(subscription),
                         [&](Subscription& s) { s.onStatusChange(connected); });
}

void _QxCMonitoredItemOnError(QxClientMonitoredItem* item, tagEnumStatusCode status) {
    // Reaches the twin of the item itself. Nothing is forwarded to the subscription it belongs to.
    report<MonitoredItem>("_QxCMonitoredItemOnError", handleOf(item), [&](MonitoredItem& i) { i.onError(status); });
}

void _QxCMonitoredItemOnStatusChange(QxClientMonitoredItem* item, bool connected) {
    report<MonitoredItem>("_QxCMonitoredItemOnStatusChange", handleOf(item),
                          [&](MonitoredItem& i) { i.onStatusChange(connected); });
}

// ---------------------------------------------------------------- redundant session

void _QxCRedundantSessionOnError(void* session, unsigned int status, unsigned int serverIndex) {
    // The redundant functions get the status as an unsigned number, so QxStatus converts it to the
    // type the C++ method expects. The server index is passed on unchanged and unchecked.
    report<RedundantSession>("_QxCRedundantSessionOnError", redundantSession(session),
                             [&](RedundantSession& s) { s.onError(QxStatus(status), serverIndex); });
}

void _QxCRedundantSessionOnStatusChange(void* session, bool connected, unsigned int serverIndex) {
    report<RedundantSession>("_QxCRedundantSessionOnStatusChange", redundantSession(session),
                             [&](RedundantSession& s) { s.onStatusChange(connected, serverIndex); });
}

void _QxCRedundantSessionOnReadComplete(void* session, void* context, unsigned int status, unsigned int count,
                                        DataValueStruct* values, unsigned int serverIndex) {
    // Like the plain read completion, with the server index as an additional last argument. The
    // records go through the same take-over and reset.
    complete<RedundantSession, DataValue>(
        "_QxCRedundantSessionOnReadComplete", redundantSession(session), count, values,
        [&](RedundantSession& s, std::vector<DataValue>& v) {
            s.onReadComplete(context, QxStatus(status), v, serverIndex);
        });
}

void _QxCRedundantSessionOnHistoryReadRawComplete(void* session, void* context, unsigned int status,
                                                  unsigned int count, HistoryReadResultStruct* results,
                                                  unsigned int serverIndex) {
    // The value class must again be the one for data, as in the plain raw history completion,
    // because the struct alone does not tell data from events.
    complete<RedundantSession, HistoryReadDataResult>(
        "_QxCRedundantSessionOnHistoryReadRawComplete", redundantSession(session), count, results,
        [&](RedundantSession& s, std::vector<HistoryReadDataResult>& r) {
            s.onHistoryReadRawComplete(context, QxStatus(status), r, serverIndex);
        });
}

void _QxCRedundantSessionOnHistoryReadProcessedComplete(void* session, void* context, unsigned int status,
                                                        unsigned int count, HistoryReadResultStruct* results,
                                                        unsigned int serverIndex) {
    complete<RedundantSession, HistoryReadDataResult>(
        "_QxCRedundantSessionOnHistoryReadProcessedComplete", redundantSession(session), count, results,
        [&](RedundantSession& s, std::vector<HistoryReadDataResult>& r) {
            s.onHistoryReadProcessedComplete(context, QxStatus(status), r, serverIndex);
        });
}

void _QxCRedundantSessionOnQueryFirstComplete(void* session, void* context, unsigned int status,
                                              unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                              ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                                              ParsingResultStruct* parsingResults,
                                              ContentFilterResultStruct* filterResult, unsigned int serverIndex) {
    // The server index is not a parameter of queryFirst; it travels in the lambda's capture, as do
    // context and status. This is what lets the plain and the redundant session share one
    // template.
    queryFirst<RedundantSession>(
        "_QxCRedundantSessionOnQueryFirstComplete", redundantSession(session), dataSetCount, dataSets,
        continuationPoint, parsingResultCount, parsingResults, filterResult,
        [&](RedundantSession& s, const std::vector<QueryDataSet>& sets, const ByteString& point,
            const std::vector<ParsingResult>& parsing, const ContentFilterResult& filter) {
            s.onQueryFirstComplete(context, QxStatus(status), sets, point, parsing, filter, serverIndex);
        });
}

void _QxCRedundantSessionOnQueryNextComplete(void* session, void* context, unsigned int status,
                                             unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                             ByteStringStruct* continuationPoint, unsigned int serverIndex) {
    // The data sets and the continuation point are handled by queryNext exactly as for a plain
    // session; only the twin type and the captured index differ.
    queryNext<RedundantSession>(
        "_QxCRedundantSessionOnQueryNextComplete", redundantSession(session), dataSetCount, dataSets,
        continuationPoint, [&](RedundantSession& s, const std::vector<QueryDataSet>& sets, const ByteString& point) {
            s.onQueryNextComplete(context, QxStatus(status), sets, point, serverIndex);
        });
}

void _QxCRedundantSessionOnWriteComplete(void* session, void* context, unsigned int status, unsigned int count,
                                         unsigned int* results, unsigned int serverIndex) {
    report<RedundantSession>("_QxCRedundantSessionOnWriteComplete", redundantSession(session),
                             [&](RedundantSession& s) {
                                 // The results arrive as unsigned int and not as the enum, so the
                                 // range copy of the plain write completion is replaced by a
                                 // conversion entry by entry.
                                 std::vector<tagEnumStatusCode> codes;
                                 codes.reserve(countOf(count, results));
                                 // The same countOf limit serves the reserve and the loop, so the
                                 // two cannot disagree. With a limit of 2, results[0] and
                                 // results[1] become codes[0] and codes[1].
                                 for (unsigned int i = 0; i < countOf(count, results); ++i)
                                     codes.push_back(QxStatus(results[i]));
                                 s.onWriteComplete(context, QxStatus(status), codes, serverIndex);
                             });
}

void _QxCRedundantSessionOnCallMethodsComplete(void* session, void* context, unsigned int status, unsigned int count,
                                               CallMethodResultStruct* results, unsigned int serverIndex) {
    complete<RedundantSession, CallMethodResult>(
        "_QxCRedundantSessionOnCallMethodsComplete", redundantSession(session), count, results,
        [&](RedundantSession& s, std::vector<CallMethodResult>& r) {
            s.onCallMethodsComplete(context, QxStatus(status), r, serverIndex);
        });
}

void _QxCRedundantSessionOnBrowseComplete(void* session, void* context, unsigned int status, unsigned int count,
                                          BrowseResultStruct* results, unsigned int serverIndex) {
    // Each redundant completion names RedundantSession twice, as template argument and in the
    // lambda. Both have to agree, since complete passes the twin found under the first to the
    // second.
    complete<RedundantSession, BrowseResult>(
        "_QxCRedundantSessionOnBrowseComplete", redundantSession(session), count, results,
        [&](RedundantSession& s, std::vector<BrowseResult>& r) {
            s.onBrowseComplete(context, QxStatus(status), r, serverIndex);
        });
}

void _QxCRedundantSessionOnBrowseNextComplete(void* session, void* context, unsigned int status, unsigned int count,
                                              BrowseResultStruct* results, unsigned int serverIndex) {
    complete<RedundantSession, BrowseResult>(
        "_QxCRedundantSessionOnBrowseNextComplete", redundantSession(session), count, results,
        [&](RedundantSession& s, std::vector<BrowseResult>& r) {
            s.onBrowseNextComplete(context, QxStatus(status), r, serverIndex);
        });
}

void _QxCRedundantSessionOnHistoryReadEventComplete(void* session, void* context, unsigned int status,
                                                    unsigned int count, HistoryReadResultStruct* results,
                                                    unsigned int serverIndex) {
    // Event history again: HistoryReadEventResult on top of the struct that the data completions
    // use too.
    complete<RedundantSession, HistoryReadEventResult>(
        "_QxCRedundantSessionOnHistoryReadEventComplete", redundantSession(session), count, results,
        [&](RedundantSession& s, std::vector<HistoryReadEventResult>& r) {
            s.onHistoryReadEventComplete(context, QxStatus(status), r, serverIndex);
        });
}

void _QxCRedundantSessionOnServiceLevelChanged(void* session, unsigned int count, DataValueStruct* serviceLevels,
                                               unsigned int primaryIndex) {
    // Neither a context nor a status comes with this notice, so nothing ties it to a request. The
    // primary index is not compared with the number of service levels; a receiver that indexes the
    // vector with it should check the size first.
    complete<RedundantSession, DataValue>(
        "_QxCRedundantSessionOnServiceLevelChanged", redundantSession(session), count, serviceLevels,
        [&](RedundantSession& s, std::vector<DataValue>& v) { s.onServiceLevelChanged(v, primaryIndex); });
}

void _QxCRedundantSessionOnSwitchoverComplete(void* session, void* context, unsigned int status, unsigned int count,
                                              bool* flags, unsigned int primaryIndex) {
    report<RedundantSession>("_QxCRedundantSessionOnSwitchoverComplete", redundantSession(session),
                             [&](RedundantSession& s) {
                                 // Read as bytes: any byte but 0 is a connected server.
                                 const unsigned char* bytes = reinterpret_cast<const unsigned char*>(flags);
                                 // A vector<bool> packs its entries and offers no plain bool
                                 // array, so it is filled one entry at a time. Going through
                                 // unsigned char avoids loading a bool whose byte is neither 0 nor
                                 // 1, which would be undefined behaviour.
                                 std::vector<bool> connected;
                                 connected.reserve(countOf(count, bytes));
                                 // Bytes 1, 0, 2 give true, false, true. The order is kept, so
                                 // position i in the result stands for entry i of the flags.
                                 for (unsigned int i = 0; i < countOf(count, bytes); ++i)
                                     connected.push_back(bytes[i] != 0);
                                 s.onSwitchoverComplete(context, QxStatus(status), connected, primaryIndex);
                             });
}

// ---------------------------------------------------------------- redundant subscription and monitored item

void _QxCRedundantSubscriptionOnDataChange(void* subscription, unsigned int itemCount, void** items,
                                           unsigned int valueCount, DataValueStruct* values,
                                           unsigned int serverIndex) {
    // The item array holds void pointers, and each entry must be cast on its own: treating the
    // whole array as an array of ApiObject pointers would skip the address adjustment. A null
    // entry yields a null handle, which notification skips together with its record.
    notification<RedundantSubscription, RedundantMonitoredItem, DataValue>(
        "_QxCRedundantSubscriptionOnDataChange", redundantSubscription(subscription), countOf(itemCount, items),
        [&](unsigned int k) { return items[k] != nullptr ? redundantItem(items[k]) : nullptr; }, valueCount, values,
        [&](RedundantSubscription& s, const std::vector<RedundantMonitoredItem*>& i, const std::vector<DataValue>& v) {
            s.onDataChange(i, v, serverIndex);
        });
}

void _QxCRedundantSubscriptionOnEventsReceived(void* subscription, unsigned int itemCount, void** items,
                                               unsigned int listCount, EventFieldListStruct* lists,
                                               unsigned int serverIndex) {
    // Differs from the redundant data change in the value type and the method called. Item count
    // and list count may differ here as well; notification settles that by the smaller one.
    notification<RedundantSubscription, RedundantMonitoredItem, EventFieldList>(
        "_QxCRedundantSubscriptionOnEventsReceived", redundantSubscription(subscription), countOf(itemCount, items),
        [&](unsigned int k) { return items[k] != nullptr ? redundantItem(items[k]) : nullptr; }, listCount, lists,
        [&](RedundantSubscription& s, const std::vector<RedundantMonitoredItem*>& i,
            const std::vector<EventFieldList>& e) { s.onEventsReceived(i, e, serverIndex); });
}

void _QxCRedundantSubscriptionOnError(void* subscription, unsigned int status, unsigned int serverIndex) {
    // The handle goes through redundantSubscription, not the session helper. All of them take
    // void*, so this choice is not checked by the compiler.
    report<RedundantSubscription>("_QxCRedundantSubscriptionOnError", redundantSubscription(subscription),
                                  [&](RedundantSubscription& s) { s.onError(QxStatus(status), serverIndex); });
}

void _QxCRedundantSubscriptionOnStatusChange(void* subscription, bool connected, unsigned int serverIndex) {
    report<RedundantSubscription>("_QxCRedundantSubscriptionOnStatusChange", redundantSubscription(subscription),
                                  [&](RedundantSubscription& s) { s.onStatusChange(connected, serverIndex); });
}

void _QxCRedundantMonitoredItemOnError(void* item, unsigned int status, unsigned int serverIndex) {
    // The item's own twin gets the error together with the server index, which lets the receiver
    // tell the servers apart for one and the same item.
    report<RedundantMonitoredItem>("_QxCRedundantMonitoredItemOnError", redundantItem(item),
                                   [&](RedundantMonitoredItem& i) { i.onError(QxStatus(status), serverIndex); });
}

void _QxCRedundantMonitoredItemOnStatusChange(void* item, bool connected, unsigned int serverIndex) {
    report<RedundantMonitoredItem>("_QxCRedundantMonitoredItemOnStatusChange", redundantItem(item),
                                   [&](RedundantMonitoredItem& i) { i.onStatusChange(connected, serverIndex); });
}

// ---------------------------------------------------------------- the tables

unsigned int globals_client_advise(void) {
    // Static storage keeps the six tables alive after this function returns, so the addresses
    // given to QxClientAdvise below stay valid for as long as the program runs normally.
    static _QxClientSessionCallbackFunctions s_APIClientSessionCallbacks;
    static _QxClientSubscriptionCallbackFunctions s_APIClientSubscriptionCallbacks;
    static _QxClientMonitoredItemCallbackFunctions s_APIClientMonitoredItemCallbacks;
    static _QxClientRedundantSessionCallbackFunctions s_APIClientRedundantSessionCallbacks;
    static _QxClientRedundantSubscriptionCallbackFunctions s_APIClientRedundantSubscriptionCallbacks;
    static _QxClientRedundantMonitoredItemCallbackFunctions s_APIClientRedundantMonitoredItemCallbacks;

    // The entries are matched to the struct's members by position, so their order must follow the
    // declaration in the callback tables header. Swapping two functions with equal signatures,
    // such as raw and processed history or browse and browse next, would compile and send results
    // to the wrong method. An entry missing at the end would leave a null pointer.
    s_APIClientSessionCallbacks = {_QxCSessionItemOnError,
                                   _QxCSessionOnStatusChange,
                                   _QxCSessionOnReadComplete,
                                   _QxCSessionOnHistoryReadRawComplete,
                                   _QxCSessionOnHistoryReadProcessedComplete,
                                   _QxCSessionOnQueryFirstComplete,
                                   _QxCSessionOnQueryNextComplete,
                                   _QxCSessionOnWriteComplete,
                                   _QxCSessionOnCallMethodsComplete,
                                   _QxCSessionOnBrowseComplete,
                                   _QxCSessionOnBrowseNextComplete,
                                   _QxCSessionOnHistoryReadEventComplete};
    s_APIClientSubscriptionCallbacks = {_QxCSubscriptionOnDataChange, _QxCSubscriptionOnEventsReceived,
                                        _QxCSubscriptionOnError, _QxCSubscriptionOnStatusChange};
    s_APIClientMonitoredItemCallbacks = {_QxCMonitoredItemOnError, _QxCMonitoredItemOnStatusChange};
    // The first twelve entries follow the order of the plain session table; the service level and
    // switchover functions, which a plain session does not have, come last.
    s_APIClientRedundantSessionCallbacks = {_QxCRedundantSessionOnError,
                                            _QxCRedundantSessionOnStatusChange,
                                            _QxCRedundantSessionOnReadComplete,
                                            _QxCRedundantSessionOnHistoryReadRawComplete,
                                            _QxCRedundantSessionOnHistoryReadProcessedComplete,
                                            _QxCRedundantSessionOnQueryFirstComplete,
                                            _QxCRedundantSessionOnQueryNextComplete,
                                            _QxCRedundantSessionOnWriteComplete,
                                            _QxCRedundantSessionOnCallMethodsComplete,
                                            _QxCRedundantSessionOnBrowseComplete,
                                            _QxCRedundantSessionOnBrowseNextComplete,
                                            _QxCRedundantSessionOnHistoryReadEventComplete,
                                            _QxCRedundantSessionOnServiceLevelChanged,
                                            _QxCRedundantSessionOnSwitchoverComplete};
    // The tables are assigned on each run of this function rather than initialised once; a
    // repeated call writes the same pointers again.
    s_APIClientRedundantSubscriptionCallbacks = {
        _QxCRedundantSubscriptionOnDataChange, _QxCRedundantSubscriptionOnEventsReceived,
        _QxCRedundantSubscriptionOnError, _QxCRedundantSubscriptionOnStatusChange};
    s_APIClientRedundantMonitoredItemCallbacks = {_QxCRedundantMonitoredItemOnError,
                                                  _QxCRedundantMonitoredItemOnStatusChange};
    // Comes last because the tables must be complete before the core gets their addresses and can
    // call through them. The result of QxClientAdvise is returned as it is, so judging success or
    // failure is left to the caller.
    return QxClientAdvise(&s_APIClientSessionCallbacks, &s_APIClientSubscriptionCallbacks,
                          &s_APIClientMonitoredItemCallbacks, &s_APIClientRedundantSessionCallbacks,
                          &s_APIClientRedundantSubscriptionCallbacks, &s_APIClientRedundantMonitoredItemCallbacks);
}
