/* The services of a connected client session: the blocking forms check
 * their arguments, hand the exchange to the stack adapter and make its
 * counts non-negative; the asynchronous forms send and return, and their
 * answers come back through the completion operations below, which pass
 * them on to the session's observer on the session's work-item thread.
 *
 * Locks: no blocking service holds a lock of the session over the round
 * trip (the adapter checks the state and takes the channel on its own): a
 * server that stops answering must not hold the session's timers and channel
 * work, which run on threads other sessions share, behind the state lock.
 * readAsync_API and callMethodsAsync_API hold it only while the request is
 * handed to the stack. m_stateLock comes before the channel
 * registry's lock and m_lock (see the lock order in the header), which the
 * adapter takes inside. The observer is called with no lock of the session
 * held, on a reference taken under m_observerLock. */
#include <stdint.h>

#include "core/client/iclientsessioncallback.h"
#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/historystructs.h"
#include "core/types/recordlist.h"
#include "core/types/servicestructs.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

using NaltoUtil::SyncLock;

// callMethod_API hands an array of raw status codes to its caller by casting the pointer to
// tagEnumStatusCode**, without converting element by element. That works only while both types
// have the same size. If the enum ever got another width, every element after the first would be
// read from the wrong offset, so the build stops here instead.
static_assert(sizeof(tagEnumStatusCode) == sizeof(unsigned int), "status codes are handed out as the records hold them");

using ClientSessionInternal::HeldObserver;

namespace {

// The request handle that marks reads the session sends on its own account. onReadAsyncComplete
// recognises such an answer by this value, and cancelRequest_API refuses it as an argument, so
// both places must go on using the same constant.
const unsigned int cOwnReadHandleClientSessionServices = 0xFFFFFFFFu;

// A count the adapter takes as a signed 32-bit number.
bool TooLargeClientSessionServices(unsigned int count) { return count > static_cast<unsigned int>(INT32_MAX); }

// Turns a signed count of the adapter into the unsigned one of the interface. A plain cast would
// make -1 into 4294967295 and send the caller far past the end of the array; here -1 gives 0, 0
// stays 0 and 3 stays 3.
unsigned int NonNegativeClientSessionServices(int count) { return count > 0 ? static_cast<unsigned int>(count) : 0; }

tagEnumStatusCode InvalidArgumentClientSessionServices() { return QxStatus(OpcUa_BadInvalidArgument); }

// The adapter, or null when none is installed (the session then cannot be connected).
KwCmnPointer<FoundationStack> Stack() { return FoundationStack::instance(); }


/* The frame of a blocking service that answers results and diagnostic
 * infos: both counts must be given and the item count be in the adapter's
 * signed range (else BadInvalidArgument); the counts start at 0 and come
 * back from the adapter's signed ones, never negative. */
template <typename Call>
tagEnumStatusCode CountedCall(unsigned int count, unsigned int* resultCount, unsigned int* diagnosticsCount,
                              Call call) {
    // On this path the counts are left untouched, since one of the pointers may be null; on every
    // later path they have a defined value. The largest count let through is 2147483647, so the
    // cast to int below cannot turn negative: 0x80000000 is refused here. A count of 0 passes and
    // is left to the adapter to judge.
    if (resultCount == nullptr || diagnosticsCount == nullptr || TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    *resultCount = 0;
    *diagnosticsCount = 0;
    // The adapter is fetched once and the same pointer is tested and then used. A second call of
    // Stack() for the exchange could give a different answer from the one tested.
    KwCmnPointer<FoundationStack> stack = Stack();
    // The counts have already been set to 0, so a caller that loops over its results without
    // looking at the status finds none.
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Both start at 0 so that an adapter which fails before writing them leaves the caller with
    // empty counts and not with stray values.
    int n = 0, m = 0;
    // The callable runs before this function returns. That is what lets the services below capture
    // their parameters by reference.
    const tagEnumStatusCode status = call(*stack, static_cast<int>(count), &n, &m);
    *resultCount = NonNegativeClientSessionServices(n);
    *diagnosticsCount = NonNegativeClientSessionServices(m);
    // The adapter's status goes back unchanged, and the counts are copied out for a bad status
    // too, so arrays that came with a failure still have their length beside them.
    return status;
}

// A single record of the installed allocator, cleared and freed.
template <typename Record>
void ReleaseOne(Record* record) {
    // Null is accepted because an answer need not carry each optional record, for example a query
    // without a continuation point.
    if (record == nullptr) return;
    // The record lies in memory of the installed allocator, so delete would hand it to the wrong
    // heap. The destructor is run by hand to free what the record holds, and only then is the
    // block itself given back; the other way round it would read freed memory.
    record->~Record();
    QxFreeMemory(record);
}

/* Details lent to one request: the holder points at the caller's record and
 * lets go of it before it ends, so that the record is neither copied nor freed. */
class LentDetails {
public:
    // The holder keeps an untyped pointer, so the kind is the only thing that tells the adapter
    // which record lies behind it: each caller must pass the kind that fits the type of its
    // details. The const_cast is needed because the holder's field is not const; it serves the
    // historyReadEvent forms too, whose details are const.
    LentDetails(int kind, const void* details) {
        m_holder.m_kind = kind;
        m_holder.m_pDetails = const_cast<void*>(details);
    }
    // The body of a destructor runs before the members are destroyed. The pointer is therefore
    // already null when the holder's own destructor runs, and the caller's record is left alone.
    ~LentDetails() { m_holder.m_pDetails = nullptr; }
    // A copy would be a second holder of the same borrowed record, with a life of its own, so
    // there is exactly one for each request.
    LentDetails(const LentDetails&) = delete;
    LentDetails& operator=(const LentDetails&) = delete;
    // The pointer is good only as long as this object lives, which in the services below means
    // until they return. Nothing may keep it beyond the call it was passed to.
    const HistoryReadDetailsStruct* get() const { return &m_holder; }

private:
    // Held by value, so lending the details needs no allocation and has no failure of its own to
    // report.
    HistoryReadDetailsStruct m_holder;
};

}  // namespace

// ---------------------------------------------------------------- blocking services

tagEnumStatusCode QxClientSession::read_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                            unsigned int count, const ReadValueIdStruct* nodes, double maxAge,
                                            QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                            unsigned int* resultCount, DataValueStruct** results,
                                            unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                            unsigned int requestHandle) {
    // The node array, the string table and the result pointers are not looked at here; only the
    // two counts and the range of the item count are checked, in CountedCall. The other parameters
    // reach the adapter as they came.
    return CountedCall(count, resultCount, diagnosticsCount, [&](FoundationStack& stack, int items, int* n, int* m) {
        // The adapter takes its arguments in another order than this method: maxAge comes before
        // the timestamps. A double and an enumeration are easily swapped when a parameter is
        // added, so compare with the adapter's declaration. The counts are written to the locals
        // of CountedCall and not straight to the caller.
        return stack.clientSyncRead(this, returnDiagnostics, maxAge, timestamps, items, nodes, stringTable,
                                    serviceDiagnostics, n, results, m, diagnostics, requestHandle);
    });
}

// The results are one status code for each value written. The returned status speaks for the
// service as a whole, so a Good return can go with bad codes in the array, and a caller has to
// look at both.
tagEnumStatusCode QxClientSession::write_API(unsigned int returnDiagnostics, unsigned int count,
                                             const WriteValueStruct* values, QxStringTable* stringTable,
                                             DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                             tagEnumStatusCode** results, unsigned int* diagnosticsCount,
                                             DiagnosticInfoStruct** diagnostics, unsigned int requestHandle) {
    return CountedCall(count, resultCount, diagnosticsCount, [&](FoundationStack& stack, int items, int* n, int* m) {
        // The array of codes is written by the adapter directly through the caller's pointer; only
        // its count passes through CountedCall to be made unsigned.
        return stack.clientSyncWrite(this, returnDiagnostics, items, values, stringTable, serviceDiagnostics, n,
                                     results, m, diagnostics, requestHandle);
    });
}

// The general form of the blocking history read. The raw, processed and event forms wrap their
// typed details in a LentDetails and end up here, so a change to the checks or to the exchange is
// made once for all four.
tagEnumStatusCode QxClientSession::historyRead_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                                   bool releaseContinuationPoints,
                                                   const HistoryReadDetailsStruct* details, unsigned int count,
                                                   const HistoryReadValueIdStruct* nodes, QxStringTable* stringTable,
                                                   DiagnosticInfoStruct* serviceDiagnostics,
                                                   unsigned int* resultCount, HistoryReadResultStruct** results,
                                                   unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                                   unsigned int requestHandle) {
    return CountedCall(count, resultCount, diagnosticsCount, [&](FoundationStack& stack, int items, int* n, int* m) {
        // The details are passed on as a holder of kind and pointer, and the service itself does
        // not look inside. Which kind of history is read is settled solely by what the caller put
        // into the holder.
        return stack.clientSyncHistoryRead(this, returnDiagnostics, timestamps, releaseContinuationPoints, details,
                                           items, nodes, stringTable, serviceDiagnostics, n, results, m, diagnostics,
                                           requestHandle);
    });
}

tagEnumStatusCode QxClientSession::historyReadRaw_API(unsigned int returnDiagnostics,
                                                      tagEnumTimestampsToReturn timestamps,
                                                      bool releaseContinuationPoints,
                                                      ReadRawModifiedDetailsStruct* details, unsigned int count,
                                                      const HistoryReadValueIdStruct* nodes,
                                                      QxStringTable* stringTable,
                                                      DiagnosticInfoStruct* serviceDiagnostics,
                                                      unsigned int* resultCount, HistoryReadResultStruct** results,
                                                      unsigned int* diagnosticsCount,
                                                      DiagnosticInfoStruct** diagnostics, unsigned int requestHandle) {
    // The holder is a local of this method and historyRead_API blocks until the exchange is over,
    // so it outlives the use of the pointer. The kind has to match ReadRawModifiedDetailsStruct,
    // because the compiler cannot check it once the pointer has become untyped.
    LentDetails lent(HistoryReadDetailsStruct::KindRawModified, details);
    // No checks are made before this call: the counts are tested in CountedCall, and a refused
    // argument simply ends the loan on return.
    return historyRead_API(returnDiagnostics, timestamps, releaseContinuationPoints, lent.get(), count, nodes,
                           stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics,
                           requestHandle);
}

tagEnumStatusCode QxClientSession::historyReadProcessed_API(
    unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints,
    ReadProcessedDetailsStruct* details, unsigned int count, const HistoryReadValueIdStruct* nodes,
    QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
    HistoryReadResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
    unsigned int requestHandle) {
    // Same pattern as the raw form, with the kind that belongs to ReadProcessedDetailsStruct. The
    // caller remains the owner of the details whatever the status is.
    LentDetails lent(HistoryReadDetailsStruct::KindProcessed, details);
    return historyRead_API(returnDiagnostics, timestamps, releaseContinuationPoints, lent.get(), count, nodes,
                           stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics,
                           requestHandle);
}

tagEnumStatusCode QxClientSession::historyReadEvent_API(
    unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, bool releaseContinuationPoints,
    const ReadEventDetailsStruct* details, unsigned int count, const HistoryReadValueIdStruct* nodes,
    QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
    HistoryReadResultStruct** results, unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
    unsigned int requestHandle) {
    // The details are const in this form. The loan removes the const only to fit the holder's
    // field; get() gives the adapter a const holder again.
    LentDetails lent(HistoryReadDetailsStruct::KindEvent, details);
    return historyRead_API(returnDiagnostics, timestamps, releaseContinuationPoints, lent.get(), count, nodes,
                           stringTable, serviceDiagnostics, resultCount, results, diagnosticsCount, diagnostics,
                           requestHandle);
}

tagEnumStatusCode QxClientSession::browse_API(unsigned int returnDiagnostics, const ViewDescriptionStruct* view,
                                              unsigned int count, const BrowseDescriptionStruct* nodes,
                                              unsigned int maxReferencesPerNode, QxStringTable* stringTable,
                                              DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                              BrowseResultStruct** results, unsigned int* diagnosticsCount,
                                              DiagnosticInfoStruct** diagnostics) {
    // Unlike the other services built on CountedCall, this one also insists on the result pointer.
    // The check stands before everything else, so on this path the two counts are not written.
    if (results == nullptr) return InvalidArgumentClientSessionServices();
    // The limit is a count of references: anything past the signed range asks for no less than that range.
    const int maxReferences = TooLargeClientSessionServices(maxReferencesPerNode) ? INT32_MAX : static_cast<int>(maxReferencesPerNode);
    // The counts and the item count are checked only here. A limit past the signed range was cut
    // to 2147483647 and does not fail the call, while a node count past it gives
    // BadInvalidArgument: a limit can be lowered without losing a node, a list cannot.
    return CountedCall(count, resultCount, diagnosticsCount, [&](FoundationStack& stack, int items, int* n, int* m) {
        return stack.clientSyncBrowse(this, returnDiagnostics, view, maxReferences, items, nodes, stringTable,
                                      serviceDiagnostics, n, results, m, diagnostics);
    });
}

tagEnumStatusCode QxClientSession::browseNext_API(unsigned int returnDiagnostics, unsigned int count,
                                                  const ByteStringStruct* continuationPoints,
                                                  bool releaseContinuationPoints, QxStringTable* stringTable,
                                                  DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                                  BrowseResultStruct** results, unsigned int* diagnosticsCount,
                                                  DiagnosticInfoStruct** diagnostics) {
    // The count here is the number of continuation points, each carrying on one earlier browse. It
    // goes through the same range check as a node count.
    return CountedCall(count, resultCount, diagnosticsCount, [&](FoundationStack& stack, int items, int* n, int* m) {
        return stack.clientSyncBrowseNext(this, returnDiagnostics, items, continuationPoints, releaseContinuationPoints,
                                          stringTable, serviceDiagnostics, n, results, m, diagnostics);
    });
}

tagEnumStatusCode QxClientSession::queryFirst_API(
    unsigned int returnDiagnostics, const ViewDescriptionStruct* view, unsigned int nodeTypeCount,
    const NodeTypeDescriptionStruct* nodeTypes, const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
    unsigned int maxReferencesToReturn, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
    unsigned int* dataSetCount, QueryDataSetStruct** dataSets, ByteStringStruct* continuationPoint,
    unsigned int* parsingResultCount, ParsingResultStruct** parsingResults, ContentFilterResultStruct* filterResult,
    unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics, unsigned int requestHandle) {
    // Written out and not built on CountedCall, because a query answers with three counts: data
    // sets, parsing results and diagnostic infos. The rules are the same: all three pointers must
    // be given, the counts are zeroed before the adapter is looked for, and signed values are made
    // non-negative at the end.
    if (dataSetCount == nullptr || parsingResultCount == nullptr || diagnosticsCount == nullptr ||
        TooLargeClientSessionServices(nodeTypeCount))
        return InvalidArgumentClientSessionServices();
    *dataSetCount = 0;
    *parsingResultCount = 0;
    *diagnosticsCount = 0;
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // One signed local for each count the adapter fills in. They start at 0 for the case that it
    // returns without setting them.
    int sets = 0, parsed = 0, m = 0;
    // Only the number of node types is cast to int, which is why it alone was range checked. The
    // two limits are passed on unsigned, so they need no cut like the one in browse_API.
    const tagEnumStatusCode status = stack->clientSyncQueryFirst(
        this, returnDiagnostics, view, static_cast<int>(nodeTypeCount), nodeTypes, filter, maxDataSetsToReturn,
        maxReferencesToReturn, stringTable, serviceDiagnostics, &sets, dataSets, continuationPoint, &parsed,
        parsingResults, filterResult, &m, diagnostics, requestHandle);
    *dataSetCount = NonNegativeClientSessionServices(sets);
    *parsingResultCount = NonNegativeClientSessionServices(parsed);
    *diagnosticsCount = NonNegativeClientSessionServices(m);
    return status;
}

tagEnumStatusCode QxClientSession::queryNext_API(unsigned int returnDiagnostics, bool releaseContinuationPoint,
                                                 const ByteStringStruct* continuationPoint, QxStringTable* stringTable,
                                                 DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount,
                                                 QueryDataSetStruct** dataSets,
                                                 ByteStringStruct* revisedContinuationPoint,
                                                 unsigned int requestHandle) {
    // This service sends no list and gets back no counted diagnostic infos, so the data set count
    // is the only thing to check and to convert.
    if (dataSetCount == nullptr) return InvalidArgumentClientSessionServices();
    *dataSetCount = 0;
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    int sets = 0;
    // The point sent and the revised point received are separate parameters: the first is const
    // and stays the caller's, the second is written by the adapter. A caller that pages on must
    // use the revised one for its next call.
    const tagEnumStatusCode status =
        stack->clientSyncQueryNext(this, returnDiagnostics, releaseContinuationPoint, continuationPoint, stringTable,
                                   serviceDiagnostics, &sets, dataSets, revisedContinuationPoint, requestHandle);
    *dataSetCount = NonNegativeClientSessionServices(sets);
    return status;
}

// The general form for several methods, which leaves the result records whole. callMethod_API does
// not go through it but calls the adapter itself, since it takes the one record apart.
tagEnumStatusCode QxClientSession::callMethods_API(unsigned int returnDiagnostics, unsigned int count,
                                                   const CallMethodRequestStruct* requests, QxStringTable* stringTable,
                                                   DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                                   CallMethodResultStruct** results, unsigned int* diagnosticsCount,
                                                   DiagnosticInfoStruct** diagnostics, unsigned int requestHandle) {
    return CountedCall(count, resultCount, diagnosticsCount, [&](FoundationStack& stack, int items, int* n, int* m) {
        return stack.clientInvokeMethods(this, returnDiagnostics, items, requests, stringTable, serviceDiagnostics, n,
                                         results, m, diagnostics, requestHandle);
    });
}

tagEnumStatusCode QxClientSession::callMethod_API(
    unsigned int returnDiagnostics, const NodeIdStruct* objectId, const NodeIdStruct* methodId,
    unsigned int inputCount, ValueStruct* inputs, QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
    unsigned int* outputCount, ValueStruct** outputs, unsigned int* inputResultCount, tagEnumStatusCode** inputResults,
    unsigned int* inputDiagnosticsCount, DiagnosticInfoStruct** inputDiagnostics,
    DiagnosticInfoStruct* callDiagnostics, tagEnumStatusCode* methodStatus, unsigned int requestHandle) {
    // Everything the answer is moved into must be given, because the results change owner below
    // and an array without a taker would have nowhere to go. inputDiagnostics and callDiagnostics
    // may be null. inputDiagnosticsCount may not, since it is set to 0 without a further test.
    // Null inputs are accepted only with an inputCount of 0.
    if (objectId == nullptr || methodId == nullptr || outputCount == nullptr || outputs == nullptr ||
        inputResultCount == nullptr || inputResults == nullptr || methodStatus == nullptr ||
        inputDiagnosticsCount == nullptr || TooLargeClientSessionServices(inputCount) || (inputCount > 0 && inputs == nullptr))
        return InvalidArgumentClientSessionServices();
    *outputCount = 0;
    *outputs = nullptr;
    *inputResultCount = 0;
    *inputResults = nullptr;
    *inputDiagnosticsCount = 0;
    // From here on each way out leaves the out parameters defined: zero counts, null arrays and a
    // Good method status. A caller may therefore free them without knowing how far the call got.
    if (inputDiagnostics != nullptr) *inputDiagnostics = nullptr;
    *methodStatus = QxStatus(OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);

    // The request is a full record with a destructor of its own. It owns the two ids set into it,
    // but only borrows the inputs that follow.
    CallMethodRequestStruct request;
    // Setting an id can fail. Both are set before the inputs are lent, so the early return below
    // ends a request that holds nothing of the caller's.
    tagEnumStatusCode status = request.m_objectId.set(*objectId);
    if (!QxStatusIsBad(status)) status = request.m_methodId.set(*methodId);
    if (QxStatusIsBad(status)) return status;
    // The inputs are the caller's, lent for the call: taken back before the request ends.
    request.m_noOfInputArguments = inputCount;
    // Between this line and the two that clear the fields again there must be no return: the
    // request would end while still pointing at the caller's values and would treat them as its
    // own.
    request.m_inputArguments = inputs;
    int n = 0, m = 0;
    // Null until the adapter supplies an array. The tests below rely on that to tell a missing
    // array from an empty one.
    CallMethodResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    // The count is fixed at 1 and the address of the local stands for the array. The adapter's
    // signed counts and its arrays land in locals first, because the answer has to be checked
    // before any of it becomes the caller's.
    status = stack->clientInvokeMethods(this, returnDiagnostics, 1, &request, stringTable, serviceDiagnostics, &n,
                                        &results, &m, &diagnostics, requestHandle);
    // Count and pointer are cleared together and before the status is looked at, so that the loan
    // ends on failure as well as on success. The ids stay in the request and go with it.
    request.m_noOfInputArguments = 0;
    request.m_inputArguments = nullptr;
    // Counts only what can be read: with n = 1 but no array the value is 0, so results[0] is never
    // touched below. A negative n also gives 0, and n = 2 gives 2, which is refused as an answer
    // but still releases both records at the end.
    unsigned int resultsLeft = results != nullptr ? NonNegativeClientSessionServices(n) : 0;
    // Worked out like the result count, but a wrong number here is no error: diagnostics are an
    // extra, and are handed out only if there is exactly one.
    unsigned int diagnosticsLeft = diagnostics != nullptr ? NonNegativeClientSessionServices(m) : 0;
    // A bad status from the adapter is kept, as it says more than the missing result does. Only an
    // exchange reported as not bad is changed to BadUnknownResponse when it brought 0 or 2
    // results.
    if (!QxStatusIsBad(status) && resultsLeft != 1) {
        // One method asked, one result due: anything else is an answer that cannot be handed out.
        status = QxStatus(OpcUa_BadUnknownResponse);
    } else if (!QxStatusIsBad(status)) {
        // A reference and not a copy: the fields cleared below must be those of the record in the
        // array, since that is the one released at the end.
        CallMethodResultStruct& result = results[0];
        *outputCount = result.m_noOfOutputArguments;
        *outputs = result.m_outputArguments;
        // The output array now belongs to the caller. Clearing count and pointer in the record
        // keeps the release below from freeing it a second time.
        result.m_noOfOutputArguments = 0;
        result.m_outputArguments = nullptr;
        *inputResultCount = result.m_noOfInputArgumentResults;
        *inputResults = reinterpret_cast<tagEnumStatusCode*>(result.m_inputArgumentResults);
        // Same move as for the outputs. The codes were handed out through a cast, which rests on
        // the size check at the top of the file.
        result.m_noOfInputArgumentResults = 0;
        result.m_inputArgumentResults = nullptr;
        *methodStatus = QxStatus(result.m_statusCode);
        // Without a place for them the diagnostic infos are left in the record and are freed with
        // it. The count then stays 0, so the caller is not told of infos it did not get.
        if (inputDiagnostics != nullptr) {
            *inputDiagnosticsCount = result.m_noOfInputArgumentDiagnosticInfos;
            *inputDiagnostics = result.m_inputArgumentDiagnosticInfos;
            // Cleared only in this branch, because only here did the array change hands. If the
            // clearing were moved out of it, infos nobody took would be lost.
            result.m_noOfInputArgumentDiagnosticInfos = 0;
            result.m_inputArgumentDiagnosticInfos = nullptr;
        }
        // The info is copied through set and not moved out like the arrays, as the caller supplies
        // the record itself; the original is released with its array below. The returned status
        // and the method status are separate: a call can be carried out and return Good while
        // methodStatus tells that the method failed.
        if (callDiagnostics != nullptr && diagnosticsLeft == 1) {
            const tagEnumStatusCode copied = callDiagnostics->set(diagnostics[0]);
            if (QxStatusIsBad(copied)) status = copied;
        }
    }
    // What was not moved out, and arrays whose count the answer left at 0.
    RecordList::Release(resultsLeft, results);
    // Runs on the failure paths too, since the adapter may have supplied arrays along with a bad
    // status.
    RecordList::Release(diagnosticsLeft, diagnostics);
    return status;
}

tagEnumStatusCode QxClientSession::cancelRequest_API(unsigned int returnDiagnostics, unsigned int requestHandle,
                                                     QxStringTable* stringTable,
                                                     DiagnosticInfoStruct* serviceDiagnostics,
                                                     unsigned int* cancelCount) {
    // 0 is what blocking calls of the flat interface carry, 0xFFFFFFFF the session's own reads: never the caller's.
    if (requestHandle == 0 || requestHandle == cOwnReadHandleClientSessionServices || cancelCount == nullptr) return InvalidArgumentClientSessionServices();
    *cancelCount = 0;
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // The cancel count is unsigned on both sides, so the adapter writes it straight to the caller
    // and no conversion follows. It was set to 0 before, which also covers a call that fails
    // early.
    return stack->clientCancel(this, returnDiagnostics, requestHandle, stringTable, serviceDiagnostics, cancelCount);
}

tagEnumStatusCode QxClientSession::registerNodes_API(unsigned int returnDiagnostics, unsigned int count,
                                                     const NodeIdStruct* nodes, QxStringTable* stringTable,
                                                     DiagnosticInfoStruct* serviceDiagnostics,
                                                     NodeIdStruct** registeredNodeIds) {
    // The answer is a bare array with no count beside it, so only the pointer and the number of
    // nodes are checked. The pointer is nulled before the adapter is looked for, and a caller
    // never finds an old value in it after a failure there.
    if (registeredNodeIds == nullptr || TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    *registeredNodeIds = nullptr;
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return stack->clientRegisterNodes(this, returnDiagnostics, static_cast<int>(count), nodes, stringTable,
                                      serviceDiagnostics, registeredNodeIds);
}

tagEnumStatusCode QxClientSession::unregisterNodes_API(unsigned int returnDiagnostics, unsigned int count,
                                                       const NodeIdStruct* nodes, QxStringTable* stringTable,
                                                       DiagnosticInfoStruct* serviceDiagnostics) {
    // There is no out pointer to test and nothing to reset; apart from the range of the count, all
    // judgement is left to the adapter.
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return stack->clientUnregisterNodes(this, returnDiagnostics, static_cast<int>(count), nodes, stringTable,
                                        serviceDiagnostics);
}

// ---------------------------------------------------------------- asynchronous services

tagEnumStatusCode QxClientSession::readAsync_API(void* context, double maxAge,
                                                 tagEnumTimestampsToReturn timestampsToReturn, unsigned int count,
                                                 const ReadValueIdStruct* nodesToRead, unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Read before the lock is taken, so that the lock covers nothing but handing over the request.
    const unsigned int timeout = getTimeout(ServiceType_Read);
    // The guard lives to the end of the method, so the call in the return statement below still
    // runs under the lock, which is released only once its status is known.
    SyncLock machine(m_stateLock);
    // The context travels twice, with the request and as the data of the callback.
    // onReadAsyncComplete prefers the one found in the response and falls back on the other. The
    // session is also passed as the owner, which comes back as the callback's first argument and
    // is cast to a session there.
    return stack->clientAsyncRead(this, maxAge, timestampsToReturn, static_cast<int>(count), nodesToRead, this,
                                  requestHandle, context, &QxClientSession::onReadAsyncComplete, context, timeout);
}

tagEnumStatusCode QxClientSession::callMethodsAsync_API(void* userData, unsigned int count,
                                                        const CallMethodRequestStruct* requests,
                                                        unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Taken after the checks, so that a refused argument or a missing adapter never waits for the
    // state lock.
    SyncLock machine(m_stateLock);
    // As in readAsync_API, the user data goes along both with the request and with the callback,
    // and the completion takes the response's copy first.
    return stack->clientInvokeMethodsAsync(this, count, requests, this, requestHandle, userData,
                                           &QxClientSession::onCallMethodsAsyncComplete, userData);
}

tagEnumStatusCode QxClientSession::writeAsync_API(void* userData, unsigned int count, const WriteValueStruct* values,
                                                  unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // No completion function is named here, unlike for reads and method calls, and no session lock
    // is taken in this method. A status returned now tells only whether the request went out; the
    // codes of the single values come with the completion.
    return stack->clientAsyncWrite(this, userData, static_cast<int>(count), values, requestHandle);
}

tagEnumStatusCode QxClientSession::historyReadRawAsync_API(void* userData, tagEnumTimestampsToReturn timestamps,
                                                           bool releaseContinuationPoints,
                                                           ReadRawModifiedDetailsStruct* details, unsigned int count,
                                                           const HistoryReadValueIdStruct* nodes,
                                                           unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // The loan ends when this method returns, which is before the answer arrives. It therefore
    // covers only the sending: the adapter may use the holder during the call below but not after
    // it.
    LentDetails lent(HistoryReadDetailsStruct::KindRawModified, details);
    return stack->clientAsyncHistoryRead(this, userData, timestamps, releaseContinuationPoints, lent.get(),
                                         static_cast<int>(count), nodes, requestHandle);
}

tagEnumStatusCode QxClientSession::historyReadProcessedAsync_API(void* userData, tagEnumTimestampsToReturn timestamps,
                                                                 bool releaseContinuationPoints,
                                                                 ReadProcessedDetailsStruct* details,
                                                                 unsigned int count,
                                                                 const HistoryReadValueIdStruct* nodes,
                                                                 unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // The kind must fit ReadProcessedDetailsStruct, as in the blocking form, and the loan again
    // ends with the send, not with the answer.
    LentDetails lent(HistoryReadDetailsStruct::KindProcessed, details);
    return stack->clientAsyncHistoryRead(this, userData, timestamps, releaseContinuationPoints, lent.get(),
                                         static_cast<int>(count), nodes, requestHandle);
}

tagEnumStatusCode QxClientSession::historyReadEventAsync_API(void* userData, tagEnumTimestampsToReturn timestamps,
                                                             bool releaseContinuationPoints,
                                                             const ReadEventDetailsStruct* details, unsigned int count,
                                                             const HistoryReadValueIdStruct* nodes,
                                                             unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Lends the const event details for the time of the send. The holder is built after the
    // checks, so a refused call never touches the record.
    LentDetails lent(HistoryReadDetailsStruct::KindEvent, details);
    return stack->clientAsyncHistoryRead(this, userData, timestamps, releaseContinuationPoints, lent.get(),
                                         static_cast<int>(count), nodes, requestHandle);
}

tagEnumStatusCode QxClientSession::browseAsync_API(void* userData, const ViewDescriptionStruct* view,
                                                   unsigned int count, const BrowseDescriptionStruct* nodes,
                                                   unsigned int maxReferencesPerNode, unsigned int requestHandle) {
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Cuts the limit the same way as browse_API, so both forms ask for the same thing: 0xFFFFFFFF
    // becomes 2147483647, and 0 or 100 pass unchanged.
    const int maxReferences = TooLargeClientSessionServices(maxReferencesPerNode) ? INT32_MAX : static_cast<int>(maxReferencesPerNode);
    return stack->clientAsyncBrowse(userData, this, view, maxReferences, static_cast<int>(count), nodes,
                                    requestHandle);
}

tagEnumStatusCode QxClientSession::browseNextAsync_API(void* userData, unsigned int count,
                                                       const ByteStringStruct* continuationPoints,
                                                       bool releaseContinuationPoints, unsigned int requestHandle) {
    // The count is the number of continuation points. It is checked because it is cast to int for
    // the adapter below.
    if (TooLargeClientSessionServices(count)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return stack->clientAsyncBrowseNext(userData, this, static_cast<int>(count), continuationPoints,
                                        releaseContinuationPoints, requestHandle);
}

tagEnumStatusCode QxClientSession::queryFirstAsync_API(void* userData, const ViewDescriptionStruct* view,
                                                       unsigned int nodeTypeCount,
                                                       const NodeTypeDescriptionStruct* nodeTypes,
                                                       const ContentFilterStruct* filter,
                                                       unsigned int maxDataSetsToReturn,
                                                       unsigned int maxReferencesToReturn, unsigned int requestHandle) {
    // Only the number of node types is checked, as in queryFirst_API; the two limits go on as they
    // are.
    if (TooLargeClientSessionServices(nodeTypeCount)) return InvalidArgumentClientSessionServices();
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return stack->clientAsyncQueryFirst(userData, this, view, nodeTypeCount, nodeTypes, filter, maxDataSetsToReturn,
                                        maxReferencesToReturn, requestHandle);
}

tagEnumStatusCode QxClientSession::queryNextAsync_API(void* userData, bool releaseContinuationPoint,
                                                      const ByteStringStruct* continuationPoint,
                                                      unsigned int requestHandle) {
    // There is no list and so no count to check; the first thing that can fail is the missing
    // adapter.
    KwCmnPointer<FoundationStack> stack = Stack();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return stack->clientAsyncQueryNext(userData, this, releaseContinuationPoint, continuationPoint, requestHandle);
}

// ---------------------------------------------------------------- completions

void QxClientSession::onReadAsyncComplete(Refcounted* owner, void* data, unsigned int requestHandle,
                                          AsyncAgentResponse* response) {
    // The owner is the session that readAsync_API passed along. The function has no session of its
    // own to work on, so everything below goes through this pointer.
    QxClientSession* session = static_cast<QxClientSession*>(owner);
    if (session == nullptr || response == nullptr) return;
    // For the session's own reads only a Good status counts as an answer. The two top bits of an
    // OPC UA status code give its severity: 0x80000000 is bad and is caught by QxStatusIsBad,
    // 0x40000000 is uncertain and is caught by the mask, and 0x00000000 gives true.
    if (requestHandle == cOwnReadHandleClientSessionServices) {
        // The keep-alive and the connection monitoring learn whether the server still answers.
        const bool answered = !QxStatusIsBad(response->m_status) &&
                              (static_cast<unsigned int>(response->m_status) & 0x40000000u) == 0;
        // Both flags are set before the observer is called, so whatever it asks of the session
        // already sees the new state. There is no return after them: the session's own reads go on
        // to onReadComplete like others.
        session->setPingReadAnswered(answered);
        session->setMonitorReadAnswered(answered);
    }
    // The cast gives null for a response of another type. The observer is then still told the
    // status, with count 0 and no values, so that a request which ended without a read answer does
    // not go unreported.
    ReadAsyncAgentResponse* read = dynamic_cast<ReadAsyncAgentResponse*>(response);
    session->onReadComplete(read != nullptr && read->m_requestData != nullptr ? read->m_requestData : data,
                            requestHandle, response->m_status, read != nullptr ? read->m_count : 0,
                            read != nullptr ? read->m_values : nullptr);
}

void QxClientSession::onReadComplete(void* context, unsigned int requestHandle, tagEnumStatusCode status,
                                     unsigned int count, DataValueStruct* values) {
    // The holder reads the member under m_observerLock and keeps a reference for the rest of the
    // scope. The observer can thus be replaced by another thread during the call without vanishing
    // beneath it. Without an observer the answer is dropped.
    HeldObserver observer(m_observerLock, m_observer);
    if (observer.get() != nullptr) observer.get()->onReadComplete(this, context, requestHandle, status, count, values);
}

void QxClientSession::onCallMethodsAsyncComplete(Refcounted* owner, void* data, unsigned int,
                                                 AsyncAgentResponse* response) {
    QxClientSession* session = static_cast<QxClientSession*>(owner);
    if (session == nullptr || response == nullptr) return;
    // May be null like the read response above; the observer then gets the status with no results.
    CallMethodsAsyncAgentResponse* call = dynamic_cast<CallMethodsAsyncAgentResponse*>(response);
    // The session's fields are reached through the pointer, as this completion has no
    // onReadComplete-like second step and calls the observer itself.
    HeldObserver observer(session->m_observerLock, session->m_observer);
    if (observer.get() == nullptr) return;
    void* userData = call != nullptr && call->m_requestData != nullptr ? call->m_requestData : data;
    // Nothing is released after the call, in contrast to the completions built on PassOn: the
    // results stay with the response, and the observer may not rely on them once it has returned.
    observer.get()->onCallMethodsComplete(session, userData, response->m_status, call != nullptr ? call->m_count : 0,
                                          call != nullptr ? call->m_results : nullptr);
}

tagEnumStatusCode QxClientSession::onWriteComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                                   tagEnumStatusCode* results, DiagnosticInfoStruct*) {
    // The unnamed last parameter is not passed on; the observer learns the status and the codes
    // only. PassOn is not used because it would answer BadInvalidState without an observer and
    // free arrays that are not the session's.
    HeldObserver observer(m_observerLock, m_observer);
    // The codes and diagnostic infos stay the adapter's: nothing to take, so no observer is no failure.
    if (observer.get() != nullptr) observer.get()->onWriteComplete(this, requestData, status, count, results);
    return QxStatus(OpcUa_Good);
}

namespace {

/* The common road of the completions whose arrays the session takes: without
 * an observer BadInvalidState (the adapter keeps and frees them), else the
 * observer's call and then the session frees what is left. */
template <typename Call, typename Free>
tagEnumStatusCode PassOn(NaltoUtil::Sync& lock, IClientSessionCallback* const& member, Call call, Free release) {
    // The member comes in by reference so that it is read in here, under the lock. Passed by
    // value, the pointer would be read by the caller before the lock is taken and could be out of
    // date by the time a reference is added.
    HeldObserver observer(lock, member);
    if (observer.get() == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // The arrays are valid during this call only. An observer that wants to keep something must
    // copy it or move it out of the records before it returns.
    call(*observer.get());
    // The status returned decides who frees: a bad one leaves the arrays with the adapter, Good
    // says that they are gone. Nothing between this line and the return may turn the result bad,
    // or the arrays would be freed twice.
    release();
    return QxStatus(OpcUa_Good);
}

}  // namespace

tagEnumStatusCode QxClientSession::onBrowseComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                                    BrowseResultStruct* results, DiagnosticInfoStruct* diagnosticInfos) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) { o.onBrowseComplete(this, requestData, status, count, results); },
        [&] {
            // The release is given the count as received, so each record in the array is cleared,
            // also when the status was bad and the observer ignored the results.
            RecordList::Release(count, results);
            QxFreeMemory(diagnosticInfos);
        });
}

tagEnumStatusCode QxClientSession::onBrowseNextComplete(void* requestData, tagEnumStatusCode status,
                                                        unsigned int count, BrowseResultStruct* results,
                                                        DiagnosticInfoStruct* diagnosticInfos) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) { o.onBrowseNextComplete(this, requestData, status, count, results); },
        [&] {
            // Frees the same kinds of arrays as onBrowseComplete; only the observer's method
            // differs, which lets it tell a first answer from a continued one.
            RecordList::Release(count, results);
            QxFreeMemory(diagnosticInfos);
        });
}

tagEnumStatusCode QxClientSession::onHistoryReadRawComplete(void* requestData, tagEnumStatusCode status,
                                                            unsigned int count, HistoryReadResultStruct* results,
                                                            DiagnosticInfoStruct* diagnosticInfos) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) { o.onHistoryReadRawComplete(this, requestData, status, count, results); },
        [&] {
            // One record type serves all three history completions, so their releases are alike.
            // What was read shows only in which completion is called.
            RecordList::Release(count, results);
            QxFreeMemory(diagnosticInfos);
        });
}

tagEnumStatusCode QxClientSession::onHistoryReadProcessedComplete(void* requestData, tagEnumStatusCode status,
                                                                  unsigned int count, HistoryReadResultStruct* results,
                                                                  DiagnosticInfoStruct* diagnosticInfos) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) {
            o.onHistoryReadProcessedComplete(this, requestData, status, count, results);
        },
        [&] {
            RecordList::Release(count, results);
            QxFreeMemory(diagnosticInfos);
        });
}

tagEnumStatusCode QxClientSession::onHistoryReadEventComplete(void* requestData, tagEnumStatusCode status,
                                                              unsigned int count, HistoryReadResultStruct* results,
                                                              DiagnosticInfoStruct* diagnosticInfos) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) { o.onHistoryReadEventComplete(this, requestData, status, count, results); },
        [&] {
            RecordList::Release(count, results);
            QxFreeMemory(diagnosticInfos);
        });
}

tagEnumStatusCode QxClientSession::onQueryFirstComplete(void* requestData, tagEnumStatusCode status,
                                                        unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                        ByteStringStruct* continuationPoint,
                                                        unsigned int parsingResultCount,
                                                        ParsingResultStruct* parsingResults,
                                                        ContentFilterResultStruct* filterResult,
                                                        DiagnosticInfoStruct* diagnosticInfos) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) {
            o.onQueryFirstComplete(this, requestData, status, dataSetCount, dataSets, continuationPoint,
                                   parsingResultCount, parsingResults, filterResult);
        },
        [&] {
            // A query answer has two counted arrays, each released with its own count. Swapping
            // the counts would still compile, but would clear too many or too few records.
            RecordList::Release(dataSetCount, dataSets);
            RecordList::Release(parsingResultCount, parsingResults);
            // The continuation point and the filter result are single records without a count,
            // hence ReleaseOne; it accepts null for an answer that lacks them.
            ReleaseOne(continuationPoint);
            ReleaseOne(filterResult);
            QxFreeMemory(diagnosticInfos);
        });
}

tagEnumStatusCode QxClientSession::onQueryNextComplete(void* requestData, tagEnumStatusCode status,
                                                       unsigned int count, QueryDataSetStruct* dataSets,
                                                       ByteStringStruct* continuationPoint) {
    return PassOn(
        m_observerLock, m_observer,
        [&](IClientSessionCallback& o) {
            o.onQueryNextComplete(this, requestData, status, count, dataSets, continuationPoint);
        },
        [&] {
            // This answer brings neither parsing results nor diagnostic infos, so the data sets
            // and the revised point are all there is to free.
            RecordList::Release(count, dataSets);
            ReleaseOne(continuationPoint);
        });
}
