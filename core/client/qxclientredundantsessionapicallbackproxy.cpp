/*
 * Relays events of a redundant client session to a replaceable table of plain function pointers.
 * Installing a table writes its entries one by one into the shared
 * s_QxClientRedundantSessionCallbacks, and each event handler later fetches its own entry from
 * there and calls it with the session first and the index last. Status values are turned into
 * unsigned integers on the way, while pointers are handed on without copying or freeing what they
 * point to. Functions have to be installed before events arrive, because an event that finds its
 * entry null is logged and dropped, not kept for later.
 */
#include "core/client/qxclientredundantsessionapicallbackproxy.h"

#include "nalto_log.h"

// Distinct from s_QxClientRedundantSessionCallbacks, which differs only by "Api" in its name: this
// is the handler object, the other is the function table that the handlers read.
QxClientRedundantSessionApiCallbackProxy s_QxClientRedundantSessionApiCallbacks;

namespace {

// Returns void so that FORWARD can use the call as its return expression and leave the handler in
// one statement. For the operation "onReadComplete" the message ends in
// Client::Session::onReadComplete().
void NotTriggeredClientRedundantSessionApiCallbackProxy(const char* operation) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientRedundantSessionApiCallbackProxy",
                  "Failed to trigger API callback function Client::Session::" << operation << "()");
}

// The conversion keeps the value modulo 2^32, so a code with the top bit set survives even if the
// enum is signed: -2147483648 becomes 2147483648.
unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// Both parameters deduce the same Function type, so storing a pointer into a slot with another
// signature does not compile. The release order makes whatever the installing thread wrote
// beforehand visible to a thread that reads the new pointer with acquire order.
template <class Function>
void StoreClientRedundantSessionApiCallbackProxy(Function& slot, Function value) {
    __atomic_store_n(&slot, value, __ATOMIC_RELEASE);
}

}  // namespace

// Each store is atomic, but the table as a whole is not: an event arriving midway can find onError
// already replaced and onSwitchoverComplete still old. An entry added to the struct needs its own
// line here, otherwise it is never installed.
void QxClientRedundantSessionApiCallbackProxy::setTagetFunctions(
    const _QxClientRedundantSessionCallbackFunctions& f) {
    _QxClientRedundantSessionCallbackFunctions& t = s_QxClientRedundantSessionCallbacks;
    StoreClientRedundantSessionApiCallbackProxy(t.onError, f.onError);
    StoreClientRedundantSessionApiCallbackProxy(t.onStateChange, f.onStateChange);
    StoreClientRedundantSessionApiCallbackProxy(t.onReadComplete, f.onReadComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onHistoryReadRawComplete, f.onHistoryReadRawComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onHistoryReadProcessedComplete, f.onHistoryReadProcessedComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onQueryFirstComplete, f.onQueryFirstComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onQueryNextComplete, f.onQueryNextComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onWriteComplete, f.onWriteComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onCallMethodsComplete, f.onCallMethodsComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onBrowseComplete, f.onBrowseComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onBrowseNextComplete, f.onBrowseNextComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onHistoryReadEventComplete, f.onHistoryReadEventComplete);
    StoreClientRedundantSessionApiCallbackProxy(t.onServiceLevelChanged, f.onServiceLevelChanged);
    StoreClientRedundantSessionApiCallbackProxy(t.onSwitchoverComplete, f.onSwitchoverComplete);
}

// Goes through the same atomic stores as an installation, so it may overlap with running handlers.
// It does not wait for them: a handler that has already fetched its function still calls it after
// this returns.
void QxClientRedundantSessionApiCallbackProxy::resetTargetFunctions() {
    setTagetFunctions(_QxClientRedundantSessionCallbackFunctions{});
}

// Calls the entry with the arguments, or logs the operation's name when it is empty.
#define FORWARD(entry, ...)                                                                    \
    auto function = QxClientRedundantCallback(s_QxClientRedundantSessionCallbacks.entry);      \
    if (function == nullptr) return NotTriggeredClientRedundantSessionApiCallbackProxy(#entry);                                      \
    function(__VA_ARGS__)

void QxClientRedundantSessionApiCallbackProxy::onStateChange(QxClientRedundantSession* s, bool connected,
                                                             unsigned int index) {
    // FORWARD keeps the fetched pointer in a local, so the null test and the call see the same
    // value even if the table changes in between. Because it declares that local and contains a
    // return, it fits only once per scope and only in functions returning void.
    FORWARD(onStateChange, s, connected, index);
}

void QxClientRedundantSessionApiCallbackProxy::onError(QxClientRedundantSession* s, tagEnumStatusCode status,
                                                       unsigned int index) {
    // Code() is needed here because the table's functions take the status as an unsigned integer.
    FORWARD(onError, s, Code(status), index);
}

void QxClientRedundantSessionApiCallbackProxy::onReadComplete(QxClientRedundantSession* s, void* context,
                                                              tagEnumStatusCode status, unsigned int count,
                                                              DataValueStruct* values, unsigned int index) {
    FORWARD(onReadComplete, s, context, Code(status), count, values, index);
}

void QxClientRedundantSessionApiCallbackProxy::onWriteComplete(QxClientRedundantSession* s, void* context,
                                                               tagEnumStatusCode status, unsigned int count,
                                                               tagEnumStatusCode* results, unsigned int index) {
    // The cast reinterprets the array in place, so it relies on tagEnumStatusCode having the size
    // of unsigned int. With a count of 3, the callee reads the caller's own three elements, not
    // converted copies.
    FORWARD(onWriteComplete, s, context, Code(status), count, reinterpret_cast<unsigned int*>(results), index);
}

void QxClientRedundantSessionApiCallbackProxy::onCallMethodsComplete(QxClientRedundantSession* s, void* context,
                                                                     tagEnumStatusCode status, unsigned int count,
                                                                     CallMethodResultStruct* results,
                                                                     unsigned int index) {
    FORWARD(onCallMethodsComplete, s, context, Code(status), count, results, index);
}

void QxClientRedundantSessionApiCallbackProxy::onBrowseComplete(QxClientRedundantSession* s, void* context,
                                                                tagEnumStatusCode status, unsigned int count,
                                                                BrowseResultStruct* results, unsigned int index) {
    FORWARD(onBrowseComplete, s, context, Code(status), count, results, index);
}

void QxClientRedundantSessionApiCallbackProxy::onBrowseNextComplete(QxClientRedundantSession* s, void* context,
                                                                    tagEnumStatusCode status, unsigned int count,
                                                                    BrowseResultStruct* results, unsigned int index) {
    // Takes the same argument types as onBrowseComplete, so the compiler would not notice the
    // wrong entry name here; the same goes for the three history handlers below.
    FORWARD(onBrowseNextComplete, s, context, Code(status), count, results, index);
}

void QxClientRedundantSessionApiCallbackProxy::onHistoryReadRawComplete(QxClientRedundantSession* s, void* context,
                                                                        tagEnumStatusCode status, unsigned int count,
                                                                        HistoryReadResultStruct* results,
                                                                        unsigned int index) {
    FORWARD(onHistoryReadRawComplete, s, context, Code(status), count, results, index);
}

void QxClientRedundantSessionApiCallbackProxy::onHistoryReadProcessedComplete(QxClientRedundantSession* s,
                                                                              void* context, tagEnumStatusCode status,
                                                                              unsigned int count,
                                                                              HistoryReadResultStruct* results,
                                                                              unsigned int index) {
    FORWARD(onHistoryReadProcessedComplete, s, context, Code(status), count, results, index);
}

void QxClientRedundantSessionApiCallbackProxy::onHistoryReadEventComplete(QxClientRedundantSession* s, void* context,
                                                                          tagEnumStatusCode status, unsigned int count,
                                                                          HistoryReadResultStruct* results,
                                                                          unsigned int index) {
    FORWARD(onHistoryReadEventComplete, s, context, Code(status), count, results, index);
}

void QxClientRedundantSessionApiCallbackProxy::onQueryFirstComplete(
    QxClientRedundantSession* s, void* context, tagEnumStatusCode status, unsigned int count,
    QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
    ParsingResultStruct* parsingResults, ContentFilterResultStruct* filterResult, unsigned int index) {
    // Carries two separate counts, count and parsingResultCount, both unsigned int, so swapping
    // them would still compile.
    FORWARD(onQueryFirstComplete, s, context, Code(status), count, dataSets, continuationPoint, parsingResultCount,
            parsingResults, filterResult, index);
}

void QxClientRedundantSessionApiCallbackProxy::onQueryNextComplete(QxClientRedundantSession* s, void* context,
                                                                   tagEnumStatusCode status, unsigned int count,
                                                                   QueryDataSetStruct* dataSets,
                                                                   ByteStringStruct* continuationPoint,
                                                                   unsigned int index) {
    // Shorter than the onQueryFirstComplete call: no parsing results or filter result are passed,
    // so the two entries are not interchangeable.
    FORWARD(onQueryNextComplete, s, context, Code(status), count, dataSets, continuationPoint, index);
}

void QxClientRedundantSessionApiCallbackProxy::onServiceLevelChanged(QxClientRedundantSession* s, unsigned int count,
                                                                     const DataValueStruct* levels,
                                                                     unsigned int index) {
    // The const_cast only matches the entry's non-const parameter. The callee gets the caller's
    // own array and must treat it as read-only.
    FORWARD(onServiceLevelChanged, s, count, const_cast<DataValueStruct*>(levels), index);
}

void QxClientRedundantSessionApiCallbackProxy::onSwitchoverComplete(QxClientRedundantSession* s, void* context,
                                                                    tagEnumStatusCode status, unsigned int count,
                                                                    const bool* connected, unsigned int index) {
    // Constness is dropped for the signature alone, as in onServiceLevelChanged, so the flags must
    // not be written through this pointer.
    FORWARD(onSwitchoverComplete, s, context, Code(status), count, const_cast<bool*>(connected), index);
}

#undef FORWARD
