/*
 * Runs the server side of a Call: requests copy the ids and input arguments they are given, start
 * passes the transaction to the application's callback, and the application stores results in each
 * request and completes it. Completing a request charges its results against the call's bound and
 * then reports to the transaction, which sends the answer once the last one is in and releases the
 * requests. Arrays live in memory of the installed allocator, each beside its count, and are put
 * in place whole or not at all. The transaction lock guards the argument diagnostics.
 */
#include "qxservermethodcalltransaction.h"

#include <cstring>
#include <new>

#include "capi/QxDiagnosticInfo.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordheapbytes.h"
#include "nalto_log.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "opcua_types.h"
#include "qx_enumerations.h"

namespace {
const char* const cTransactionSource = "QxServerMethodCallTransaction";
const char* const cRequestSource = "QxServerMethodCallRequest";

#define QX_CALL_DEBUG(source, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, source, text)

// This overload lets copyInputArguments take ValueStruct sources through the same call as stack
// variants; it makes no check for NUL bytes.
tagEnumStatusCode copyValue(ValueStruct& target, const ValueStruct& source) { return target.set(source, false); }
// Whether the String holds a NUL byte before its end (a text of this server would end there).
bool holdsNul(const OpcUa_String& text) {
    if (OpcUa_String_IsNull(&text)) return false;
    const char* raw = OpcUa_String_GetRawString(&text);
    const OpcUa_UInt32 size = OpcUa_String_StrSize(&text);
    // strnlen reads no further than size, so the text needs no terminator. For "ok.xml\0/../x" the
    // size is 12 and strnlen gives 6, so a NUL is reported; without one both are equal.
    return raw != nullptr && strnlen(raw, size) < size;
}

// The elements of an array or matrix variant whose shape ValueStruct::set has accepted.
size_t elementsOf(const OpcUa_Variant& source) {
    // A null array can carry the length -1, which the cast would turn into a huge count, so
    // everything not above 0 counts as empty.
    if (source.ArrayType != OpcUa_VariantArrayType_Matrix)
        return source.Value.Array.Length > 0 ? static_cast<size_t>(source.Value.Array.Length) : 0;
    // The product of the dimensions: a 2 by 3 matrix gives 1 * 2 * 3 = 6 elements.
    size_t count = 1;
    for (OpcUa_Int32 i = 0; i < source.Value.Matrix.NoOfDimensions; ++i)
        count *= static_cast<size_t>(source.Value.Matrix.Dimensions[i]);
    return count;
}

// Matrix elements lie in one flat array too, so an index below elementsOf reaches every element in
// either shape.
const OpcUa_String* textsOf(const OpcUa_Variant& source) {
    return source.ArrayType == OpcUa_VariantArrayType_Matrix ? source.Value.Matrix.Value.StringArray
                                                             : source.Value.Array.Value.StringArray;
}

/* A String array or matrix (its shape accepted) with an element that holds
 * a NUL, as a ByteString array or matrix of every element's bytes (a null
 * String a null ByteString), in the same shape. The temporary variant only
 * points at the source's bytes; target.set copies them. */
tagEnumStatusCode copyAsByteStrings(ValueStruct& target, const OpcUa_Variant& source) {
    const OpcUa_String* texts = textsOf(source);
    const size_t count = elementsOf(source);
    // Holds only the ByteString headers, one per element; the text bytes are not duplicated here.
    OpcUa_ByteString* bytes =
        static_cast<OpcUa_ByteString*>(QxAllocateMemoryInitialized(count * sizeof(OpcUa_ByteString)));
    if (bytes == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < count; ++i) {
        if (OpcUa_String_IsNull(&texts[i])) {
            // Length -1 marks a null ByteString, as distinct from an empty one with length 0; Data
            // is already null from the zero-filled memory.
            bytes[i].Length = -1;
            continue;
        }
        bytes[i].Length = static_cast<OpcUa_Int32>(OpcUa_String_StrSize(&texts[i]));
        bytes[i].Data = reinterpret_cast<OpcUa_Byte*>(const_cast<char*>(OpcUa_String_GetRawString(&texts[i])));
    }
    // A shallow copy that keeps the length or dimensions of the source. It shares the source's
    // pointers and so must never be cleared here; only the type and the element pointer are
    // changed.
    OpcUa_Variant copy = source;
    copy.Datatype = OpcUaType_ByteString;
    if (source.ArrayType == OpcUa_VariantArrayType_Matrix)
        copy.Value.Matrix.Value.ByteStringArray = bytes;
    else
        copy.Value.Array.Value.ByteStringArray = bytes;
    // Replaces the String values that copyValue has already put into target.
    const tagEnumStatusCode status = target.set(copy, 0);
    // Frees the headers alone, since the bytes they point at still belong to the source.
    QxFreeMemory(bytes);
    return status;
}

/* A String argument holding a NUL byte cannot become one of this server's
 * texts, which end at the first NUL: the method would see only the part
 * before it (a file name "ok.xml" of "ok.xml\0/../x"). It arrives as a
 * ByteString of all its bytes instead, which a method expecting a String
 * refuses as the wrong type; a String array or matrix with such an element
 * arrives as ByteStrings likewise, every element whole. */
tagEnumStatusCode copyValue(ValueStruct& target, const OpcUa_Variant& source) {
    if (source.Datatype != OpcUaType_String) return target.set(source, 0);
    if (source.ArrayType == OpcUa_VariantArrayType_Scalar) {
        if (holdsNul(source.Value.String)) {
            const OpcUa_String& text = source.Value.String;
            // The size counts the bytes after the NUL as well, so the example above arrives as 12
            // bytes and not as 6.
            return target.setByteString(OpcUa_String_StrSize(&text),
                                        reinterpret_cast<const unsigned char*>(OpcUa_String_GetRawString(&text)));
        }
        return target.set(source, 0);
    }
    /* The shape is checked first (set refuses a bad one): the elements are
     * read only where it holds. */
    const tagEnumStatusCode status = target.set(source, 0);
    // After a refused shape the length and dimensions must not be used to walk the elements.
    if (QxStatusIsBad(status)) return status;
    const OpcUa_String* texts = textsOf(source);
    const size_t count = elementsOf(source);
    // One element with a NUL converts the whole value, because an array has a single type: "a" and
    // "b\0c" become ByteStrings of 1 and 3 bytes. Without such an element, target keeps the
    // Strings set above.
    for (size_t i = 0; texts != nullptr && i < count; ++i)
        if (holdsNul(texts[i])) return copyAsByteStrings(target, source);
    return status;
}

/* count records of T in zero-filled memory of the installed allocator, each
 * constructed; null when memory is exhausted. */
template <class T>
T* allocateRecords(unsigned int count) {
    // The count is widened before the multiplication, so that the product is not computed in 32
    // bits where size_t is wider.
    T* records = static_cast<T*>(QxAllocateMemoryInitialized(static_cast<size_t>(count) * sizeof(T)));
    if (records == nullptr) return nullptr;
    for (unsigned int i = 0; i < count; ++i) new (&records[i]) T();
    return records;
}

// Undoes allocateRecords and needs the same count, since the destructors are run by hand before
// the raw memory is returned. The caller's pointer becomes null, so a second call does nothing.
template <class T>
void freeRecords(T*& records, unsigned int count) {
    if (records == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) records[i].~T();
    QxFreeMemory(records);
    records = nullptr;
}
}  // namespace

QxServerMethodCallTransaction::QxServerMethodCallTransaction(QxServerSession* session, void* endpointHandle,
                                                             void* stackContext, unsigned int requestHandle,
                                                             const char* auditEntryId,
                                                             unsigned int returnDiagnostics,
                                                             unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_Call, session, endpointHandle, stackContext, requestHandle, auditEntryId,
                              returnDiagnostics, timeoutHint) {}

// The base constructor is given only the twin, so the service type has to be set here.
QxServerMethodCallTransaction::QxServerMethodCallTransaction(void* twin) : QxServerDataTransaction(twin) {
    m_serviceType = ServiceType_Call;
}

QxServerMethodCallTransaction::~QxServerMethodCallTransaction() {}

// The order of the calls is the order of the requests. The lock is the one under which
// onRequestCompleted reads their number.
void QxServerMethodCallTransaction::addRequest(QxServerMethodCallRequest* request) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    m_requests.push_back(request);
}

tagEnumStatusCode QxServerMethodCallTransaction::getRequests_API(unsigned int* count,
                                                                 QxServerMethodCallRequest*** requests) {
    return handOutRequests(m_requests, count, requests);
}

// Hands the whole transaction to the application once. Without a registered callback it returns
// Bad and completes no request, so ending the call is left to the caller.
tagEnumStatusCode QxServerMethodCallTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSMethodCallTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cTransactionSource,
                      "Invalid callback handle for m_QxSMethodCallTransactionHandleRequests!");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this));
}

// Called by each request that completes itself. With three requests, the third completion is the
// one that ends the call.
void QxServerMethodCallTransaction::onRequestCompleted() {
    QX_CALL_DEBUG(cTransactionSource, "QxServerMethodCallTransaction::onRequestCompleted");
    size_t count;
    {
        // The lock covers only the reading of the size; it is released before complete calls into
        // the stack and drops the requests.
        NaltoUtil::SyncLock guard(m_TransactionSync);
        count = m_requests.size();
    }
    if (countCompletion(count)) complete();
}

tagEnumStatusCode QxServerMethodCallTransaction::complete() {
    QX_CALL_DEBUG(cTransactionSource, "QxServerMethodCallTransaction::complete");
    // Lets a single caller through to the answer. A later one gets Good and sends nothing, which
    // matters because both onRequestCompleted and complete_API lead here.
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndMethodCall(this);
    // Only after the stack call, because the answer is encoded from the results that the requests
    // hold.
    releaseRequests(m_requests);
    return status;
}

// Ends the call for the application in one step, giving the status to requests that are still
// open. Requests completed this way are not counted through onRequestCompleted, so complete is
// called directly; when completeOpenRequests returns false, nothing is sent from here.
tagEnumStatusCode QxServerMethodCallTransaction::complete_API(tagEnumStatusCode status) {
    QX_CALL_DEBUG(cTransactionSource, "QxServerMethodCallTransaction::complete_API");
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

// The other two constructors delegate here, so every array is null and every count 0 before they
// copy anything. A failed copy can then simply leave the members alone, and the destructor finds a
// consistent state.
QxServerMethodCallRequest::QxServerMethodCallRequest()
    : m_inputArguments(nullptr),
      m_inputArgumentStorage(nullptr),
      m_inputArgumentCount(0),
      m_outputArguments(nullptr),
      m_outputArgumentStorage(nullptr),
      m_outputArgumentCount(0),
      m_inputArgumentResults(nullptr),
      m_inputArgumentResultCount(0),
      m_statusCode(QxStatus(OpcUa_Good)),
      m_inputArgumentDiagnosticInfos(nullptr),
      m_inputArgumentDiagnosticInfoCount(0) {}

QxServerMethodCallRequest::QxServerMethodCallRequest(QxServerMethodCallTransaction* parent,
                                                     const OpcUa_CallMethodRequest& call)
    : QxServerMethodCallRequest() {
    m_parent = parent;
    tagEnumStatusCode status = m_objectId.set(call.ObjectId);
    // Skipped after a failed object id, so that the first failure is the one reported.
    if (!QxStatusIsBad(status)) status = m_methodId.set(call.MethodId);
    if (QxStatusIsBad(status)) m_statusCode = status;
    // The stack's count is signed; the test also keeps out -1, which the cast would make
    // 4294967295. Arguments are copied even after a failed id, and a failure there replaces the
    // status.
    if (call.NoOfInputArguments > 0 && call.InputArguments != nullptr)
        copyInputArguments(static_cast<unsigned int>(call.NoOfInputArguments), call.InputArguments);
}

// The same steps from a CallMethodRequestStruct, whose arguments are already ValueStructs.
QxServerMethodCallRequest::QxServerMethodCallRequest(QxServerMethodCallTransaction* parent,
                                                     const CallMethodRequestStruct& call)
    : QxServerMethodCallRequest() {
    m_parent = parent;
    tagEnumStatusCode status = m_objectId.set(call.m_objectId);
    if (!QxStatusIsBad(status)) status = m_methodId.set(call.m_methodId);
    if (QxStatusIsBad(status)) m_statusCode = status;
    if (call.m_noOfInputArguments > 0 && call.m_inputArguments != nullptr)
        copyInputArguments(call.m_noOfInputArguments, call.m_inputArguments);
}

QxServerMethodCallRequest::~QxServerMethodCallRequest() {
    freeValues(m_inputArgumentStorage, m_inputArguments, m_inputArgumentCount);
    freeValues(m_outputArgumentStorage, m_outputArguments, m_outputArgumentCount);
    // Status codes have no destructors to run, so the array is freed directly.
    QxFreeMemory(m_inputArgumentResults);
    // Frees without telling the transaction, unlike a replacement by the setters.
    freeInputArgumentDiagnosticInfos();
}

// Builds a contiguous array of values and a list of pointers into it, and stores both in the
// members only when every value has been copied. It expects that no input arguments are held yet,
// as it frees none.
template <class Source>
void QxServerMethodCallRequest::copyInputArguments(unsigned int count, const Source* values) {
    ValueStruct* storage = allocateRecords<ValueStruct>(count);
    // One entry more than there are values, for the closing null: 3 arguments take 4 pointers.
    ValueStruct** pointers = static_cast<ValueStruct**>(
        QxAllocateMemoryInitialized((static_cast<size_t>(count) + 1) * sizeof(ValueStruct*)));
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Both allocations are tried before this test, so the cleanup below covers the case where only
    // one succeeded.
    if (storage == nullptr || pointers == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned int i = 0; i < count && !QxStatusIsBad(status); ++i) {
        status = copyValue(storage[i], values[i]);
        pointers[i] = &storage[i];
    }
    if (QxStatusIsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRequestSource,
                      "Input arguments of the call could not be copied: " << QxGetEnumStatusCodeString(status));
        // The full count is right even when copying stopped early, because allocateRecords has
        // constructed every record.
        freeRecords(storage, count);
        QxFreeMemory(pointers);
        // The application and the client learn of the failure through this status, as a
        // constructor returns none.
        m_statusCode = status;
        return;
    }
    pointers[count] = nullptr;
    m_inputArgumentStorage = storage;
    m_inputArguments = pointers;
    m_inputArgumentCount = count;
}

// The parameters are references so that the members themselves are reset. The count goes to 0
// last, since freeRecords needs it to destroy the values.
void QxServerMethodCallRequest::freeValues(ValueStruct*& storage, ValueStruct**& pointers, unsigned int& count) {
    freeRecords(storage, count);
    QxFreeMemory(pointers);
    pointers = nullptr;
    count = 0;
}

// Like copyInputArguments, but hands the arrays to the caller and reports failure by its return
// value. After a failure both pointers are null, so the caller has nothing to free.
template <class Get>
tagEnumStatusCode QxServerMethodCallRequest::copyValues(unsigned int count, Get value, ValueStruct*& storage,
                                                        ValueStruct**& pointers) {
    storage = nullptr;
    pointers = static_cast<ValueStruct**>(
        QxAllocateMemoryInitialized((static_cast<size_t>(count) + 1) * sizeof(ValueStruct*)));
    if (pointers == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // No values is a success: storage stays null and the pointer list consists of its closing null
    // alone.
    if (count == 0) return QxStatus(OpcUa_Good);
    storage = allocateRecords<ValueStruct>(count);
    tagEnumStatusCode status = storage == nullptr ? QxStatus(OpcUa_BadOutOfMemory) : QxStatus(OpcUa_Good);
    for (unsigned int i = 0; i < count && !QxStatusIsBad(status); ++i) {
        const ValueStruct* source = value(i);
        // A null entry ends the loop with BadInvalidArgument, and the values copied before it are
        // freed below.
        status = source == nullptr ? QxStatus(OpcUa_BadInvalidArgument) : storage[i].set(*source, false);
        pointers[i] = &storage[i];
    }
    if (QxStatusIsBad(status)) {
        freeRecords(storage, count);
        QxFreeMemory(pointers);
        pointers = nullptr;
    }
    return status;
}

// Shared by both output argument setters, which differ only in how value(i) finds its source.
template <class Get>
tagEnumStatusCode QxServerMethodCallRequest::replaceOutputArguments(unsigned int count, Get value) {
    // The old values go before the new ones are read, so the source values must not be this
    // request's own. After a failure the request therefore holds no output arguments rather than
    // the old ones.
    freeValues(m_outputArgumentStorage, m_outputArguments, m_outputArgumentCount);
    ValueStruct* storage = nullptr;
    ValueStruct** pointers = nullptr;
    const tagEnumStatusCode status = copyValues(count, value, storage, pointers);
    if (QxStatusIsBad(status)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRequestSource,
                      "Output arguments could not be stored: " << QxGetEnumStatusCodeString(status));
        m_statusCode = status;
        return status;
    }
    m_outputArgumentStorage = storage;
    m_outputArguments = pointers;
    m_outputArgumentCount = count;
    return status;
}

tagEnumStatusCode QxServerMethodCallRequest::setOutputArguments_API(unsigned int count, const ValueStruct* values) {
    if (count > 0 && values == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The address of an array element is never null here, so a missing entry can occur only in the
    // list form below.
    return replaceOutputArguments(count, [values](unsigned int i) { return &values[i]; });
}

tagEnumStatusCode QxServerMethodCallRequest::setOutputArgumentList_API(unsigned int count,
                                                                       const ValueStruct* const* values) {
    if (count > 0 && values == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return replaceOutputArguments(count, [values](unsigned int i) { return values[i]; });
}

// Replaces the per-argument status codes. A count of 0 just clears them; a null array with a
// higher count is refused before the old ones are touched.
tagEnumStatusCode QxServerMethodCallRequest::setInputReturns_API(unsigned int count,
                                                                 const tagEnumStatusCode* statuses) {
    if (count > 0 && statuses == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxFreeMemory(m_inputArgumentResults);
    m_inputArgumentResults = nullptr;
    // Cleared before the allocation, so a failure leaves no count without an array.
    m_inputArgumentResultCount = 0;
    if (count == 0) return QxStatus(OpcUa_Good);
    // Need not be zero-filled, since the loop below writes every entry.
    tagEnumStatusCode* results =
        static_cast<tagEnumStatusCode*>(QxAllocateMemory(static_cast<size_t>(count) * sizeof(tagEnumStatusCode)));
    if (results == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cRequestSource,
                      "No memory for " << count << " input argument results");
        m_statusCode = QxStatus(OpcUa_BadOutOfMemory);
        return m_statusCode;
    }
    for (unsigned int i = 0; i < count; ++i) results[i] = statuses[i];
    // The count only with its array: the response's encoder walks one by the other.
    m_inputArgumentResults = results;
    m_inputArgumentResultCount = count;
    return QxStatus(OpcUa_Good);
}

// Leaves the transaction uninformed; a caller other than the destructor has to report the change
// itself.
void QxServerMethodCallRequest::freeInputArgumentDiagnosticInfos() {
    freeRecords(m_inputArgumentDiagnosticInfos, m_inputArgumentDiagnosticInfoCount);
    m_inputArgumentDiagnosticInfoCount = 0;
}

// Swaps the argument diagnostics and tells the transaction when the request goes from having none
// to having some, or back.
template <class Get>
tagEnumStatusCode QxServerMethodCallRequest::replaceInputArgumentDiagnosticInfos(unsigned int count, Get info) {
    KwCmnPointer<QxServerDataTransaction> parent = getParentTransaction();
    // The lock is a static member, so it is one for all transactions and also serves requests
    // without a parent.
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    // Remembered before the release below sets the member to 0; the comparison at the end needs
    // it.
    const unsigned int oldCount = m_inputArgumentDiagnosticInfoCount;
    freeInputArgumentDiagnosticInfos();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (count > 0) {
        DiagnosticInfoStruct* records = allocateRecords<DiagnosticInfoStruct>(count);
        if (records == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            for (unsigned int i = 0; i < count && !QxStatusIsBad(status); ++i) {
                const DiagnosticInfoStruct* source = info(i);
                // The return value of the C function is turned into a status, so a failed copy
                // ends the loop just as a null entry does.
                status = source == nullptr ? QxStatus(OpcUa_BadInvalidArgument)
                                           : QxStatus(QxDiagnosticInfoSet(&records[i], source));
            }
            // The count is stored only with the array it counts.
            if (QxStatusIsBad(status)) {
                freeRecords(records, count);
            } else {
                m_inputArgumentDiagnosticInfos = records;
                m_inputArgumentDiagnosticInfoCount = count;
            }
        }
    }
    // Only a change between none and some is reported. From 0 to 2 infos is an addition, from 2 to
    // 5 is nothing, and from 2 to 0 is a removal, as is a failed replacement of 2, since the old
    // infos are gone.
    if (!parent.isNull()) {
        const bool holds = m_inputArgumentDiagnosticInfoCount != 0;
        if (holds && oldCount == 0) parent->onDiagnosticInformationAdded(QxDiagnosticInfoType_CallInputArguments);
        else if (!holds && oldCount != 0)
            parent->onDiagnosticInformationRemoved(QxDiagnosticInfoType_CallInputArguments);
    }
    return status;
}

tagEnumStatusCode QxServerMethodCallRequest::setInputArgumentDiagnosticInfos_API(
    unsigned int count, const DiagnosticInfoStruct* infos) {
    if (count > 0 && infos == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return replaceInputArgumentDiagnosticInfos(count, [infos](unsigned int i) { return &infos[i]; });
}

tagEnumStatusCode QxServerMethodCallRequest::setInputArgumentDiagnosticInfoList_API(
    unsigned int count, const DiagnosticInfoStruct* const* infos) {
    if (count > 0 && infos == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return replaceInputArgumentDiagnosticInfos(count, [infos](unsigned int i) { return infos[i]; });
}

// Gives out the request's own array without a copy. The lock covers only the reading, so the
// pointer holds until the infos are next replaced or the request ends. Either parameter may be
// null.
void QxServerMethodCallRequest::getInputArgumentDiagnosticInfos(unsigned int* count, DiagnosticInfoStruct** infos) {
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (count != nullptr) *count = m_inputArgumentDiagnosticInfoCount;
    if (infos != nullptr) *infos = m_inputArgumentDiagnosticInfos;
}

// Sets the info on the method call as a whole, reported under another type than the infos on its
// arguments.
tagEnumStatusCode QxServerMethodCallRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_Call);
}

// The application's signal that the method is done; the results must be set before it, as the last
// completion sends the answer.
tagEnumStatusCode QxServerMethodCallRequest::complete_API() {
    QX_CALL_DEBUG(cRequestSource, "QxServerMethodCallRequest::complete_API");
    // A request made with the default constructor has no transaction to charge or to report to.
    if (m_parent.isNull()) return completePlain();
    // A second completion is turned away here, so it is neither charged nor counted again.
    if (!markCompleted()) return QxStatus(OpcUa_BadNothingToDo);
    /* The results are this completion's alone now; past the call's bound
     * they go at once rather than wait for an answer that is a fault. */
    if (m_parent->chargeHeldBytes(heldResultBytes(), "Call",
                                  "Call answered BadResponseTooLarge: its results passed MaxCallResultBytes"))
        giveUpResults();
    // Must stay after the charge and be the last use of the request's state: it may send the
    // answer and release the transaction's requests.
    m_parent->onRequestCompleted();
    return QxStatus(OpcUa_Good);
}

// Lends the request's arrays to a record, so the request must outlive the view and its results
// must not be replaced meanwhile.
QxServerMethodCallRequest::ResultView::ResultView(QxServerMethodCallRequest& request, bool withInfos) {
    m_record.m_statusCode = request.getStatusCode_API();
    m_record.m_noOfInputArgumentResults = request.m_inputArgumentResultCount;
    // Reads the status codes in place as unsigned int, which relies on the enumeration having that
    // size.
    m_record.m_inputArgumentResults = reinterpret_cast<unsigned int*>(request.m_inputArgumentResults);
    m_record.m_noOfOutputArguments = request.m_outputArgumentCount;
    // The record takes the contiguous values, not the list of pointers to them.
    m_record.m_outputArguments = request.m_outputArgumentCount != 0 ? request.m_outputArgumentStorage : nullptr;
    if (withInfos)
        request.getInputArgumentDiagnosticInfos(&m_record.m_noOfInputArgumentDiagnosticInfos,
                                                &m_record.m_inputArgumentDiagnosticInfos);
}

// Detaches all borrowed arrays. This body runs before the destructor of m_record, which then finds
// nothing of the request's to free.
QxServerMethodCallRequest::ResultView::~ResultView() {
    m_record.m_noOfInputArgumentResults = 0;
    m_record.m_inputArgumentResults = nullptr;
    m_record.m_noOfOutputArguments = 0;
    m_record.m_outputArguments = nullptr;
    m_record.m_noOfInputArgumentDiagnosticInfos = 0;
    m_record.m_inputArgumentDiagnosticInfos = nullptr;
}

// Includes the argument diagnostics, as they count towards the bound too.
unsigned long long QxServerMethodCallRequest::heldResultBytes() {
    const ResultView view(*this, true);
    return CallMethodResultHeapBytes(view.record());
}

// Drops the arrays the application has filled, while the ids, the input arguments and the call's
// own diagnostic info stay.
void QxServerMethodCallRequest::giveUpResults() {
    freeValues(m_outputArgumentStorage, m_outputArguments, m_outputArgumentCount);
    QxFreeMemory(m_inputArgumentResults);
    m_inputArgumentResults = nullptr;
    m_inputArgumentResultCount = 0;
    // Through the setter, so that the call's count of argument diagnostics stays true.
    replaceInputArgumentDiagnosticInfos(0, [](unsigned int) { return static_cast<const DiagnosticInfoStruct*>(nullptr); });
    // Replaces whatever status the application had set, as its results are no longer there to go
    // with it.
    m_statusCode = QxStatus(OpcUa_BadResponseTooLarge);
}
