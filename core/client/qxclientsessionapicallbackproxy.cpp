/*
 * Relays session callbacks into a replaceable table of plain C function pointers. A callback takes
 * a copy of the table under the lock, picks its own entry from that copy and calls it on the
 * calling thread once the lock is free; an empty entry ends in a log call instead. Setting or
 * resetting the table swaps it as a whole, so a callback sees either the old set or the new one,
 * never a mix. Results and statuses pass through unchanged, good or bad, and nothing is kept from
 * one call to the next.
 */
#include "core/client/qxclientsessionapicallbackproxy.h"

#include "core/client/callbackproxyrecord.h"

using NaltoUtil::SyncLock;

// Has static storage, so it outlives any single session. Constructors of globals in other source
// files should not rely on it, since C++ leaves the order of initialisation between files open.
QxClientSessionApiCallbackProxy s_QxClientSessionApiCallbacks;

namespace {

// The session's own keep-alive and monitoring Reads carry this handle.
const unsigned int cOwnReadHandleClientSessionApiCallbackProxy = 0xFFFFFFFFu;

// Returns void so that FORWARD can write "return NotTriggered...(...)" inside a void method and
// leave it in the same statement. The operation is the entry's own name turned into text by the
// macro, for example "onBrowseComplete".
void NotTriggeredClientSessionApiCallbackProxy(const _QxClientSessionCallbackFunctions& table, const char* operation) {
    // The whole table is examined here, not just the entry that was found empty, so the log call
    // is also told about the state of the other entries.
    LogDroppedCallback(AnyCallbackEntrySet(table), "QxClientSessionApiCallbackProxy", "Client::Session::", operation);
}

}  // namespace

// The braces set every pointer to null. Without them a callback arriving before the first
// registration would test and call an indeterminate pointer.
QxClientSessionApiCallbackProxy::QxClientSessionApiCallbackProxy() : m_functions{} {}

void QxClientSessionApiCallbackProxy::setTagetFunctions(const _QxClientSessionCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    // Replaces all entries at once: one left null in the new table switches that callback off,
    // even if the previous table had it set.
    m_functions = functions;
}

void QxClientSessionApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    // Does not wait for callbacks under way. One that took its copy before this line still calls
    // the old function afterwards, so whoever registered the functions must keep them callable
    // beyond the reset.
    m_functions = _QxClientSessionCallbackFunctions{};
}

_QxClientSessionCallbackFunctions QxClientSessionApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    // The copy is made before the guard's destructor releases the lock, so the caller owns a
    // consistent snapshot and needs no lock to use it.
    return m_functions;
}

// Calls the entry with the arguments, or logs the operation's name when it is empty.
#define FORWARD(entry, ...)                          \
    const _QxClientSessionCallbackFunctions entries = table(); \
    auto function = entries.entry;                   \
    if (function == nullptr) return NotTriggeredClientSessionApiCallbackProxy(entries, #entry); \
    function(__VA_ARGS__)

void QxClientSessionApiCallbackProxy::onError(QxClientSession* session, tagEnumStatusCode status) {
    FORWARD(onError, session, status);
}

void QxClientSessionApiCallbackProxy::onStateChange(QxClientSession* session, bool connected) {
    FORWARD(onStateChange, session, connected);
}

void QxClientSessionApiCallbackProxy::onReadComplete(QxClientSession* session, void* userData,
                                                     unsigned int requestHandle, tagEnumStatusCode status,
                                                     unsigned int count, DataValueStruct* values) {
    // Must come before FORWARD, or the session's internal Reads would reach the application or be
    // logged as dropped. The value is reserved by this test: a Read that anyone else started with
    // handle 0xFFFFFFFF would end here too.
    if (requestHandle == cOwnReadHandleClientSessionApiCallbackProxy) return;
    // The request handle is left out, as the table's function has no parameter for it; the
    // receiver can tell its Reads apart by userData.
    FORWARD(onReadComplete, session, userData, status, count, values);
}

void QxClientSessionApiCallbackProxy::onHistoryReadRawComplete(QxClientSession* session, void* userData,
                                                               tagEnumStatusCode status, unsigned int count,
                                                               HistoryReadResultStruct* results) {
    FORWARD(onHistoryReadRawComplete, session, userData, status, count, results);
}

void QxClientSessionApiCallbackProxy::onHistoryReadProcessedComplete(QxClientSession* session, void* userData,
                                                                     tagEnumStatusCode status, unsigned int count,
                                                                     HistoryReadResultStruct* results) {
    FORWARD(onHistoryReadProcessedComplete, session, userData, status, count, results);
}

void QxClientSessionApiCallbackProxy::onQueryFirstComplete(QxClientSession* session, void* userData,
                                                           tagEnumStatusCode status, unsigned int dataSetCount,
                                                           QueryDataSetStruct* dataSets,
                                                           ByteStringStruct* continuationPoint,
                                                           unsigned int parsingResultCount,
                                                           ParsingResultStruct* parsingResults,
                                                           ContentFilterResultStruct* filterResult) {
    // Both counts travel beside their pointers unchecked, so a count of 0 or a null pointer
    // reaches the registered function as it came.
    FORWARD(onQueryFirstComplete, session, userData, status, dataSetCount, dataSets, continuationPoint,
            parsingResultCount, parsingResults, filterResult);
}

void QxClientSessionApiCallbackProxy::onQueryNextComplete(QxClientSession* session, void* userData,
                                                          tagEnumStatusCode status, unsigned int dataSetCount,
                                                          QueryDataSetStruct* dataSets,
                                                          ByteStringStruct* revisedContinuationPoint) {
    FORWARD(onQueryNextComplete, session, userData, status, dataSetCount, dataSets, revisedContinuationPoint);
}

void QxClientSessionApiCallbackProxy::onWriteComplete(QxClientSession* session, void* userData,
                                                      tagEnumStatusCode status, unsigned int count,
                                                      tagEnumStatusCode* results) {
    FORWARD(onWriteComplete, session, userData, status, count, results);
}

void QxClientSessionApiCallbackProxy::onCallMethodsComplete(QxClientSession* session, void* userData,
                                                            tagEnumStatusCode status, unsigned int count,
                                                            CallMethodResultStruct* results) {
    FORWARD(onCallMethodsComplete, session, userData, status, count, results);
}

void QxClientSessionApiCallbackProxy::onBrowseComplete(QxClientSession* session, void* userData,
                                                       tagEnumStatusCode status, unsigned int count,
                                                       BrowseResultStruct* results) {
    FORWARD(onBrowseComplete, session, userData, status, count, results);
}

void QxClientSessionApiCallbackProxy::onBrowseNextComplete(QxClientSession* session, void* userData,
                                                           tagEnumStatusCode status, unsigned int count,
                                                           BrowseResultStruct* results) {
    FORWARD(onBrowseNextComplete, session, userData, status, count, results);
}

void QxClientSessionApiCallbackProxy::onHistoryReadEventComplete(QxClientSession* session, void* userData,
                                                                 tagEnumStatusCode status, unsigned int count,
                                                                 HistoryReadResultStruct* results) {
    FORWARD(onHistoryReadEventComplete, session, userData, status, count, results);
}

#undef FORWARD
