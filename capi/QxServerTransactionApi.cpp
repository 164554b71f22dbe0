/*
 * Turns flat C-style calls on opaque handles into method calls on server requests and
 * transactions. A call looks up the object behind its handle, checks its pointers where the
 * wrapper itself uses them, runs one core method and converts the answer to plain integers,
 * pointers or handles. Three templates carry the common shapes: plain reads, setters that trace
 * their status, and operations that hand their status back through a pointer. Functions that need
 * another null rule, an allocation or a core-side argument check are written out by hand. No state
 * is kept here between calls; results, references and locking belong to the core objects.
 */
#include "capi/QxServerTransactionApi.h"

#include "capi/QxApiTrace.h"
#include "capi/QxHandles.h"
#include "capi/QxInit.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdatatransaction.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/types/qxstringtable.h"
#include "opcua_statuscodes.h"

namespace {

// The live object of class T behind a handle; null for a null, freed or other handle (capi/QxHandles.h).
template <class T>
T* objectOfServerTransactionApi(void* handle) {
    return QxHandles::as<T>(handle);
}

// A core object handed out as a flat handle (null stays null).
template <class T>
void* handleOfServerTransactionApi(T* object) {
    return QxHandles::handleOf(object);
}

// Keeps the 32-bit pattern of the code, so BadInternalError leaves as 0x80020000 and callers can
// compare it with the OPC UA constants.
unsigned int codeServerTransactionApi(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

/* An untraced accessor: BadInternalError for a null handle or out-pointer,
 * else what get writes, Good. */
template <class T, class Out, class F>
unsigned int accessor(void* handle, Out* out, F get) {
    // The handle is judged before the out-pointer, so when both are null the refusal of the handle
    // is the answer. get runs only after both checks: several getters take a core reference for
    // the caller, and with nowhere to store the handle that reference would be lost.
    T* target = objectOfServerTransactionApi<T>(handle);
    if (target == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    if (out == nullptr) return OpcUa_BadInternalError;
    *out = get(target);
    // Good says only that a value was written. A getter that yields a null session, string table
    // or node still ends here, so callers must test the handle they receive as well as the status.
    return OpcUa_Good;
}

// A traced setter: no record for a null handle, the error record for a bad status.
template <class T, class F>
unsigned int tracedSetter(const char* className, const char* method, void* handle, F call) {
    // The core call runs once, and only on a live object. Its status passes through setterResult,
    // which gets the class and method names for the error record; the caller receives what
    // setterResult returns.
    T* target = objectOfServerTransactionApi<T>(handle);
    if (target == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    return QxApiTrace::setterResult(className, method, codeServerTransactionApi(call(target)));
}

/* An operation in out-status form: the entry record before anything is
 * looked at; a null handle or status pointer returned directly. */
template <class T, class F>
unsigned int outStatusServerTransactionApi(const char* className, const char* method, void* handle, unsigned int* status, F call) {
    // Comes before the checks, so even a refused call leaves its entry record.
    QxApiTrace::entry(className, method);
    T* target = objectOfServerTransactionApi<T>(handle);
    if (target == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // Tested before the operation runs: a completion cannot be taken back, so a call that has no
    // place for its outcome must not complete anything.
    if (status == nullptr) return OpcUa_BadInternalError;
    *status = QxApiTrace::result(className, method, codeServerTransactionApi(call(target)));
    // Zero means that the outcome is in *status, not that the operation succeeded. Completing a
    // request a second time returns 0 here while *status holds BadNothingToDo.
    return 0;
}

// Class names as they appear in trace records: a refused state change is logged as "Error result
// from API call DataRequest::setRequestState() ".
constexpr const char* cRequest = "DataRequest";
constexpr const char* cTransaction = "DataTransaction";

}  // namespace

unsigned int QxSDataRequestGetRequestState(void* request, unsigned int* state) {
    return accessor<QxServerDataRequest>(request, state, [](QxServerDataRequest* r) {
        return static_cast<unsigned int>(r->getRequestState_API());
    });
}

unsigned int QxSDataRequestGetUserGroupIndex(void* request, unsigned int* index) {
    return accessor<QxServerDataRequest>(request, index,
                                         [](QxServerDataRequest* r) { return r->getUserGroupIndex_API(); });
}

unsigned int QxSDataRequestIsCancelled(void* request, unsigned char* cancelled) {
    return accessor<QxServerDataRequest>(request, cancelled, [](QxServerDataRequest* r) {
        // Reduces the bool to exactly 1 or 0 in one byte, so the flat signature does not depend on
        // how a caller's language lays out a bool.
        return static_cast<unsigned char>(r->isCancelled_API() ? 1 : 0);
    });
}

unsigned int QxSDataRequestSetRequestState(void* request, unsigned int state) {
    return tracedSetter<QxServerDataRequest>(cRequest, "setRequestState", request, [state](QxServerDataRequest* r) {
        // The number is cast without a range check, which is left to the core. With the request in
        // state 2, passing 2 gives BadInvalidState, 3 completes it, and 4 gives
        // BadInvalidArgument.
        return r->setRequestState_API(static_cast<tagEnumRequestState>(state));
    });
}

// Callers must look at both values: the return value covers the handle and the pointer, *status
// the completion itself.
unsigned int QxSDataRequestComplete(void* request, unsigned int* status) {
    return outStatusServerTransactionApi<QxServerDataRequest>(cRequest, "complete", request, status,
                                          [](QxServerDataRequest* r) { return r->complete_API(); });
}

unsigned int QxSDataTransactionGetSession(void* transaction, void** session) {
    return accessor<QxServerDataTransaction>(transaction, session,
                                             [](QxServerDataTransaction* t) { return handleOfServerTransactionApi(t->getSession_API()); });
}

unsigned int QxSDataTransactionGetUserGroupIndex(void* transaction, unsigned int* index) {
    return accessor<QxServerDataTransaction>(transaction, index,
                                             [](QxServerDataTransaction* t) { return t->getUserGroupIndex_API(); });
}

// Written out instead of using accessor, because accessor answers Good once it has written, while
// here the written value decides the status: a null copy means the allocation failed.
unsigned int QxSDataTransactionGetAuditEntryId(void* transaction, char** auditEntryId) {
    QxServerDataTransaction* target = objectOfServerTransactionApi<QxServerDataTransaction>(transaction);
    if (target == nullptr) return QxHandles::refusal(transaction, OpcUa_BadInternalError);
    if (auditEntryId == nullptr) return OpcUa_BadInternalError;
    *auditEntryId = allocString(target->getAuditEntryId_API());
    return *auditEntryId == nullptr ? OpcUa_BadOutOfMemory : OpcUa_Good;
}

unsigned int QxSDataTransactionGetClientRequestHandle(void* transaction, unsigned int* requestHandle) {
    return accessor<QxServerDataTransaction>(transaction, requestHandle,
                                             [](QxServerDataTransaction* t) { return t->getRequestHandle(); });
}

unsigned int QxSDataTransactionGetDiagnosticsToReturn(void* transaction, unsigned int* mask) {
    return accessor<QxServerDataTransaction>(
        transaction, mask, [](QxServerDataTransaction* t) { return t->getDiagnosticsToReturn_API(); });
}

// There is no status to return, so a refused handle shows only as null. The pointer refers to the
// transaction's own record and must not be used after the transaction is gone.
DiagnosticInfoStruct* QxSDataTransactionGetServiceDiagnosticsHandle(void* transaction) {
    QxServerDataTransaction* target = objectOfServerTransactionApi<QxServerDataTransaction>(transaction);
    if (target == nullptr) return nullptr;
    return target->getServiceDiagnosticsHandle_API();
}

// A null info is passed on and refused by the core. The status is returned without an error
// record, unlike that of the traced setters.
unsigned int QxSDataTransactionSetServiceDiagnostics(void* transaction, const DiagnosticInfoStruct* info) {
    QxServerDataTransaction* target = objectOfServerTransactionApi<QxServerDataTransaction>(transaction);
    if (target == nullptr) return QxHandles::refusal(transaction, OpcUa_BadInternalError);
    return codeServerTransactionApi(target->setServiceDiagnostics_API(info));
}

// Not a pure read: the first call may create the table inside the transaction. The caller has to
// release the reference it gets.
unsigned int QxSDataTransactionGetStringTable(void* transaction, void** stringTable) {
    return accessor<QxServerDataTransaction>(
        transaction, stringTable, [](QxServerDataTransaction* t) { return handleOfServerTransactionApi(t->getStringTable_API()); });
}

unsigned int QxSDataTransactionSetStringTable(void* transaction, void* stringTable) {
    QxServerDataTransaction* target = objectOfServerTransactionApi<QxServerDataTransaction>(transaction);
    if (target == nullptr) return QxHandles::refusal(transaction, OpcUa_BadInternalError);
    // A non-null handle that does not resolve to a string table also becomes null here, so it gets
    // the same BadInvalidArgument from the core as a null one.
    QxStringTable* table = stringTable == nullptr ? nullptr : objectOfServerTransactionApi<QxStringTable>(stringTable);
    return codeServerTransactionApi(target->setStringTable_API(table));
}

unsigned int QxSDataTransactionIsCancelled(void* transaction, unsigned char* cancelled) {
    return accessor<QxServerDataTransaction>(transaction, cancelled, [](QxServerDataTransaction* t) {
        return static_cast<unsigned char>(t->isCancelled_API() ? 1 : 0);
    });
}

// The two codes are independent: status goes into the requests still open, result tells how
// sending went. Ending a transaction with 0x80020000 can therefore still write Good to result.
unsigned int QxSDataTransactionComplete(void* transaction, unsigned int status, unsigned int* result) {
    return outStatusServerTransactionApi<QxServerDataTransaction>(cTransaction, "complete", transaction, result,
                                              [status](QxServerDataTransaction* t) {
                                                  return t->complete_API(static_cast<tagEnumStatusCode>(status));
                                              });
}

ReadValueIdStruct* QxSReadRequestGetValueIdHandle(void* request) {
    QxServerReadRequest* target = objectOfServerTransactionApi<QxServerReadRequest>(request);
    return target == nullptr ? nullptr : target->getValueIdHandle_API();
}

DataValueStruct* QxSReadRequestGetDataValueHandle(void* request) {
    QxServerReadRequest* target = objectOfServerTransactionApi<QxServerReadRequest>(request);
    return target == nullptr ? nullptr : target->getDataValueHandle_API();
}

unsigned int QxSReadRequestSetDataValue(void* request, const DataValueStruct* dataValue) {
    QxServerReadRequest* target = objectOfServerTransactionApi<QxServerReadRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    // A missing value is BadInvalidArgument, while a null handle is BadInternalError, so the
    // caller can tell which argument was wrong. The existing result is untouched in both cases.
    if (dataValue == nullptr) return OpcUa_BadInvalidArgument;
    return codeServerTransactionApi(target->setDataValue_API(dataValue));
}

unsigned int QxSReadRequestGetNode(void* request, void** node) {
    return accessor<QxServerReadRequest>(request, node,
                                         [](QxServerReadRequest* r) { return handleOfServerTransactionApi(r->getNode_API()); });
}

unsigned int QxSReadTransactionGetMaxAge(void* transaction, double* maxAge) {
    return accessor<QxServerReadTransaction>(transaction, maxAge,
                                             [](QxServerReadTransaction* t) { return t->getMaxAge_API(); });
}

unsigned int QxSReadTransactionGetTimestampToReturn(void* transaction, unsigned int* timestampsToReturn) {
    return accessor<QxServerReadTransaction>(transaction, timestampsToReturn, [](QxServerReadTransaction* t) {
        return static_cast<unsigned int>(t->getTimestampToReturn_API());
    });
}

// Follows the out-status form by hand because two pointers need checking. Both are tested before
// the core is called, so a null status leaves dataValue unstamped.
unsigned int QxSReadTransactionUpdateTimeStamps(void* transaction, DataValueStruct* dataValue,
                                                unsigned int attributeId, unsigned int* status) {
    QxApiTrace::entry("ReadTransaction", "updateTimeStamps");
    QxServerReadTransaction* target = objectOfServerTransactionApi<QxServerReadTransaction>(transaction);
    if (target == nullptr) return QxHandles::refusal(transaction, OpcUa_BadInternalError);
    if (dataValue == nullptr || status == nullptr) return OpcUa_BadInternalError;
    *status = QxApiTrace::result(
        "ReadTransaction", "updateTimeStamps",
        codeServerTransactionApi(target->updateTimeStamps_API(dataValue, attributeId)));
    return 0;
}

WriteValueStruct* QxSWriteRequestGetWriteValueHandle(void* request) {
    QxServerWriteRequest* target = objectOfServerTransactionApi<QxServerWriteRequest>(request);
    return target == nullptr ? nullptr : target->getWriteValueHandle_API();
}

unsigned int QxSWriteRequestGetStatusCode(void* request, unsigned int* status) {
    return accessor<QxServerWriteRequest>(request, status,
                                          [](QxServerWriteRequest* r) { return codeServerTransactionApi(r->getStatusCode_API()); });
}

unsigned int QxSWriteRequestSetStatusCode(void* request, unsigned int status) {
    return tracedSetter<QxServerWriteRequest>("WriteRequest", "setStatusCode", request, [status](QxServerWriteRequest* r) {
        return r->setStatusCode_API(static_cast<tagEnumStatusCode>(status));
    });
}

unsigned int QxSWriteRequestGetNode(void* request, void** node) {
    return accessor<QxServerWriteRequest>(request, node,
                                          [](QxServerWriteRequest* r) { return handleOfServerTransactionApi(r->getNode_API()); });
}

NodeIdStruct* QxSMethodCallRequestGetObjectIdHandle(void* request) {
    QxServerMethodCallRequest* target = objectOfServerTransactionApi<QxServerMethodCallRequest>(request);
    return target == nullptr ? nullptr : target->getObjectIdHandle_API();
}

NodeIdStruct* QxSMethodCallRequestGetMethodIdHandle(void* request) {
    QxServerMethodCallRequest* target = objectOfServerTransactionApi<QxServerMethodCallRequest>(request);
    return target == nullptr ? nullptr : target->getMethodIdHandle_API();
}

// Null has two meanings, a refused handle or a call without input arguments, and the caller cannot
// tell them apart from the result alone.
ValueStruct** QxSMethodCallRequestGetInputArgumentsHandle(void* request) {
    QxServerMethodCallRequest* target = objectOfServerTransactionApi<QxServerMethodCallRequest>(request);
    return target == nullptr ? nullptr : target->getInputArgumentsHandle_API();
}

unsigned int QxSMethodCallRequestSetOutputArguments(void* request, unsigned int count,
                                                    const ValueStruct* const* values) {
    QxServerMethodCallRequest* target = objectOfServerTransactionApi<QxServerMethodCallRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    // count and values go to the core unchecked. For count 2 with a null second entry the answer
    // is BadInvalidArgument, the request is left with no output arguments, and
    // QxSMethodCallRequestGetStatusCode then reports that same code.
    return codeServerTransactionApi(target->setOutputArgumentList_API(count, values));
}

unsigned int QxSMethodCallRequestGetStatusCode(void* request, unsigned int* status) {
    return accessor<QxServerMethodCallRequest>(
        request, status, [](QxServerMethodCallRequest* r) { return codeServerTransactionApi(r->getStatusCode_API()); });
}

unsigned int QxSMethodCallRequestSetStatusCode(void* request, unsigned int status) {
    return tracedSetter<QxServerMethodCallRequest>(
        "MethodCallRequest", "setStatusCode", request,
        [status](QxServerMethodCallRequest* r) { return r->setStatusCode_API(static_cast<tagEnumStatusCode>(status)); });
}

unsigned int QxSMethodCallRequestSetInputReturns(void* request, unsigned int count, const unsigned int* statuses) {
    // Guards the pointer cast below: the core steps through the caller's array in units of the
    // enum. Three statuses span 12 bytes; with an enum of another size, every entry after the
    // first would be read from the wrong offset.
    static_assert(sizeof(tagEnumStatusCode) == sizeof(unsigned int), "a status code is 32 bits");
    return tracedSetter<QxServerMethodCallRequest>(
        "MethodCallRequest", "setInputReturns", request, [count, statuses](QxServerMethodCallRequest* r) {
            return r->setInputReturns_API(count, reinterpret_cast<const tagEnumStatusCode*>(statuses));
        });
}

// Unlike the output arguments, this list is replaced under the transaction lock, since the change
// can also alter what the transaction records about its requests. The status is returned untraced.
unsigned int QxSMethodCallRequestSetInputArgumentDiagnosticInfos(void* request, unsigned int count,
                                                                 const DiagnosticInfoStruct* const* infos) {
    QxServerMethodCallRequest* target = objectOfServerTransactionApi<QxServerMethodCallRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    return codeServerTransactionApi(target->setInputArgumentDiagnosticInfoList_API(count, infos));
}
