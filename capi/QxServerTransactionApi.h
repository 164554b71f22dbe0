/* The flat functions of server requests and transactions: the state,
 * cancellation and completion that every request and transaction offers,
 * and the items and results of Read, Write and Call requests.
 *
 * Handles are core objects (the address of their ApiObject part); the class
 * behind a handle is not checked. Untraced accessors answer a null handle or
 * out-pointer with BadInternalError (0x80020000) and write nothing; handle
 * getters answer null and point into the request or transaction (never
 * freed by the caller). The traced setters write the error record
 * "Error result from API call <Class>::<method>() " on a bad status. The
 * out-status functions (QxSDataRequestComplete, QxSDataTransactionComplete,
 * QxSReadTransactionUpdateTimeStamps) write their entry record first, return
 * BadInternalError directly for a null handle or pointer, else return 0 with
 * the status written into their last parameter (and the error record when
 * it is bad).
 *
 * Any thread may call these functions, also several at once for the requests
 * of one transaction; the completion that completes a transaction's last
 * request sends the response on its own thread. The setters of a request's
 * result (data value, status, output arguments, input results) take no lock:
 * one thread fills a request, then completes it. */
#ifndef QX_SERVER_TRANSACTION_API_H_
#define QX_SERVER_TRANSACTION_API_H_

#include "ostrik_export.h"

class DataValueStruct;
class DiagnosticInfoStruct;
class NodeIdStruct;
class ReadValueIdStruct;
class ValueStruct;
class WriteValueStruct;

OSTRIK_BEGIN_EXTERN_C

// Requests of every service.
OSTRIK_EXPORT unsigned int QxSDataRequestGetRequestState(void* request, unsigned int* state);
OSTRIK_EXPORT unsigned int QxSDataRequestGetUserGroupIndex(void* request, unsigned int* index);
// True (1) when the request's transaction is cancelled, or the request has none.
OSTRIK_EXPORT unsigned int QxSDataRequestIsCancelled(void* request, unsigned char* cancelled);
/* Forward only: a state not above the current one is BadInvalidState, one
 * above Completed (3) BadInvalidArgument, both leaving the state; Completed
 * completes the request as QxSDataRequestComplete does. */
OSTRIK_EXPORT unsigned int QxSDataRequestSetRequestState(void* request, unsigned int state);
/* Completes the request: BadNothingToDo when it was completed before or has
 * no transaction (counted nothing); the last request sends the response. */
OSTRIK_EXPORT unsigned int QxSDataRequestComplete(void* request, unsigned int* status);

// Transactions of every service.
// The session with one core reference for the caller, or null.
OSTRIK_EXPORT unsigned int QxSDataTransactionGetSession(void* transaction, void** session);
OSTRIK_EXPORT unsigned int QxSDataTransactionGetUserGroupIndex(void* transaction, unsigned int* index);
/* A copy of the request header's audit entry id from the installed allocator
 * ("" without one; freed with QxFreeMemory); BadOutOfMemory with null written
 * when it cannot be had. */
OSTRIK_EXPORT unsigned int QxSDataTransactionGetAuditEntryId(void* transaction, char** auditEntryId);
OSTRIK_EXPORT unsigned int QxSDataTransactionGetClientRequestHandle(void* transaction, unsigned int* requestHandle);
OSTRIK_EXPORT unsigned int QxSDataTransactionGetDiagnosticsToReturn(void* transaction, unsigned int* mask);
OSTRIK_EXPORT DiagnosticInfoStruct* QxSDataTransactionGetServiceDiagnosticsHandle(void* transaction);
// Deep copy; a null record: BadInternalError.
OSTRIK_EXPORT unsigned int QxSDataTransactionSetServiceDiagnostics(void* transaction, const DiagnosticInfoStruct* info);
// The string table with one core reference for the caller (made on first ask), or null.
OSTRIK_EXPORT unsigned int QxSDataTransactionGetStringTable(void* transaction, void** stringTable);
// A null table: BadInvalidArgument; the table held already: Good, one reference kept.
OSTRIK_EXPORT unsigned int QxSDataTransactionSetStringTable(void* transaction, void* stringTable);
OSTRIK_EXPORT unsigned int QxSDataTransactionIsCancelled(void* transaction, unsigned char* cancelled);
/* Every request not completed yet takes status as its result and the
 * transaction ends: the result is the status of sending the response; on a
 * transaction that has ended Good, and nothing is sent. */
OSTRIK_EXPORT unsigned int QxSDataTransactionComplete(void* transaction, unsigned int status, unsigned int* result);

// Read.
OSTRIK_EXPORT ReadValueIdStruct* QxSReadRequestGetValueIdHandle(void* request);
OSTRIK_EXPORT DataValueStruct* QxSReadRequestGetDataValueHandle(void* request);
// Deep copy into the result; a null record: BadInvalidArgument, the result kept.
OSTRIK_EXPORT unsigned int QxSReadRequestSetDataValue(void* request, const DataValueStruct* dataValue);
// The node read with one core reference, or null (Good either way).
OSTRIK_EXPORT unsigned int QxSReadRequestGetNode(void* request, void** node);
OSTRIK_EXPORT unsigned int QxSReadTransactionGetMaxAge(void* transaction, double* maxAge);
OSTRIK_EXPORT unsigned int QxSReadTransactionGetTimestampToReturn(void* transaction, unsigned int* timestampsToReturn);
// Stamps dataValue in place as the call asked; Good.
OSTRIK_EXPORT unsigned int QxSReadTransactionUpdateTimeStamps(void* transaction, DataValueStruct* dataValue,
                                                              unsigned int attributeId, unsigned int* status);

// Write.
OSTRIK_EXPORT WriteValueStruct* QxSWriteRequestGetWriteValueHandle(void* request);
OSTRIK_EXPORT unsigned int QxSWriteRequestGetStatusCode(void* request, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSWriteRequestSetStatusCode(void* request, unsigned int status);
OSTRIK_EXPORT unsigned int QxSWriteRequestGetNode(void* request, void** node);

// Call.
OSTRIK_EXPORT NodeIdStruct* QxSMethodCallRequestGetObjectIdHandle(void* request);
OSTRIK_EXPORT NodeIdStruct* QxSMethodCallRequestGetMethodIdHandle(void* request);
// The null-terminated list of input values; null when the call has none.
OSTRIK_EXPORT ValueStruct** QxSMethodCallRequestGetInputArgumentsHandle(void* request);
/* Replaces the output arguments with copies of count values: a null list
 * with a count above 0 is BadInvalidArgument (nothing changed); a null entry
 * BadInvalidArgument and exhausted memory BadOutOfMemory, each leaving no
 * output arguments and becoming the request's status code. */
OSTRIK_EXPORT unsigned int QxSMethodCallRequestSetOutputArguments(void* request, unsigned int count,
                                                                  const ValueStruct* const* values);
OSTRIK_EXPORT unsigned int QxSMethodCallRequestGetStatusCode(void* request, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSMethodCallRequestSetStatusCode(void* request, unsigned int status);
/* Replaces the input argument results with a copy: a null array with a
 * count above 0 BadInvalidArgument (nothing changed); exhausted memory
 * BadOutOfMemory with no results (count 0). */
OSTRIK_EXPORT unsigned int QxSMethodCallRequestSetInputReturns(void* request, unsigned int count,
                                                               const unsigned int* statuses);
/* Replaces the input argument DiagnosticInfos with copies, under the
 * transaction lock: the rules of the output arguments; the transaction
 * learns when the request goes from none to some or back. */
OSTRIK_EXPORT unsigned int QxSMethodCallRequestSetInputArgumentDiagnosticInfos(void* request, unsigned int count,
                                                                               const DiagnosticInfoStruct* const* infos);

OSTRIK_END_EXTERN_C

#endif
