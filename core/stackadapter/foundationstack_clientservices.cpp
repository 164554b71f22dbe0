/* The client's attribute and method services and the small session
 * services: blocking Read, Write and Call, their asynchronous forms beside
 * the asynchronous Read of the frame, Cancel, RegisterNodes and
 * UnregisterNodes. Each runs one exchange on the session's channel with no
 * lock of the session held while it waits (clientservicecall.h). */
#include "clientservicecall.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"

using namespace ClientServiceCall;

namespace {

// The failure of a blocking service from its stack call on, logged with its name.
tagEnumStatusCode Failed(const char* text, tagEnumStatusCode status) {
    // Only a status that Failure() accepts is logged, and the status is handed back unchanged.
    // That lets a caller write "return Failed(prefix, status)" in one line, and lets Read pass its
    // final status through here even when it is good.
    if (Failure(status)) CLIENT_SERVICE_LOG(Error, text << StatusName(status));
    return status;
}

// Each prefix goes straight in front of the status name, so the trailing colon and space belong to
// the text. The prefixes that speak of a response are also used for failures before the send, such
// as a failed allocation or conversion of the request.
const char* const cReadFailed = "Error while processing Read: ";
const char* const cWriteFailed = "Error while processing Write response: ";
const char* const cCallFailed = "Error while processing Call response: ";
const char* const cCancelFailed = "Error while processing Cancel response: ";
const char* const cRegisterFailed = "Error while processing RegisterNodes response: ";
const char* const cUnregisterFailed = "Error while processing UnregisterNodes response: ";
// Shared by Call, Cancel, RegisterNodes and UnregisterNodes for a failed initHeader. Write and the
// asynchronous forms return that failure without a log line.
const char* const cHeaderFailed = "Failed to set authentication token in the request header: ";

// One default-constructed object for the conversions of write values and method arguments, whose
// get() takes such an argument. No service here receives one from its caller.
const PreferredLocales cNoLocales;

/* The service diagnostics copied into the caller's record when given; the
 * copy's status (Good without a record). */
tagEnumStatusCode CopyServiceDiagnostics(DiagnosticInfoStruct* target, const OpcUa_ResponseHeader& header) {
    // The record is optional, so a null target counts as success. The copy's status is returned
    // rather than logged because the callers differ: Read and Call drop it, while Write, Cancel,
    // RegisterNodes and UnregisterNodes make it their own result.
    return target != nullptr ? target->set(header.ServiceDiagnostics) : Good();
}

}  // namespace

// ---------------------------------------------------------------- Read

tagEnumStatusCode FoundationStack::clientSyncRead(QxClientSession* session, unsigned int returnDiagnostics,
                                                  double maxAge, tagEnumTimestampsToReturn timestampsToReturn,
                                                  int count, const ReadValueIdStruct* nodesToRead,
                                                  QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                                  int* resultCount, DataValueStruct** results,
                                                  int* diagnosticInfoCount, DiagnosticInfoStruct** diagnosticInfos,
                                                  unsigned int requestHandle) {
    // These three outputs are written without a further test and so must be given. The diagnostics
    // array and the service diagnostics record may be null, and the steps that fill them are then
    // skipped.
    if (session == nullptr || resultCount == nullptr || results == nullptr || diagnosticInfoCount == nullptr)
        return Failed(cReadFailed, QxStatus(OpcUa_BadInvalidArgument));
    // A count of 0 passes, with or without an array, and goes to the server as an empty request. A
    // refusal here comes before the outputs are reset, so the caller's variables keep what they
    // held.
    if (count < 0 || (count > 0 && nodesToRead == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    // The outputs are reset before the first step that depends on the session, so a failed open or
    // header leaves *results null and not a stale pointer that the caller might free.
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;

    // The exchange is declared ahead of the request and response holders and is therefore
    // destroyed after them, on every return path. The order of use is open(), then handle() for
    // the stack call, then done() with that call's status.
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return Failed(cReadFailed, status);
    RequestHeader header;
    // initHeader fills the header for this session and service first. The caller's diagnostics
    // mask and request handle are set afterwards, so that filling the header cannot overwrite
    // them.
    status = initHeader(header.h, session, ServiceType_Read);
    if (QxStatusIsBad(status)) return Failed(cReadFailed, status);
    header.h.ReturnDiagnostics = returnDiagnostics;
    header.h.RequestHandle = requestHandle;
    // The array is given the stack's Initialize and Clear functions as a pair, since a stack
    // structure has to be initialised before get() writes into it and cleared afterwards to
    // release what get() put there.
    StackArray<OpcUa_ReadValueId> nodes(OpcUa_ReadValueId_Initialize, OpcUa_ReadValueId_Clear);
    if (!nodes.allocate(count)) return Failed(cReadFailed, QxStatus(OpcUa_BadOutOfMemory));
    // Each core structure is converted by its own get(). One node that cannot be converted fails
    // the whole Read before anything is sent, unlike a value in the answer, which can fail alone.
    status = nodes.fill(nodesToRead, [](const ReadValueIdStruct& c, OpcUa_ReadValueId& s) { return c.get(s); });
    if (QxStatusIsBad(status)) return Failed(cReadFailed, status);

    ResponseHeader response;
    // The stack call writes count and data directly into these holders. Each carries the function
    // that clears one element, because values and diagnostic infos own further memory of their
    // own.
    Received<OpcUa_DataValue> values(OpcUa_DataValue_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    // This blocks until the answer or a failure. The returned status tells only whether the call
    // itself worked. The server's verdict is in response.h.ServiceResult and is looked at
    // separately, at the end.
    status = QxStatus(s_clientStackApi.read(exchange.handle(), &header.h, maxAge,
                                            static_cast<OpcUa_TimestampsToReturn>(timestampsToReturn), count,
                                            nodes.data(), &response.h, &values.count, &values.data, &infos.count,
                                            &infos.data));
    // The exchange learns the outcome before the status is tested, so it is told of failed calls
    // as well as good ones. Returning above this line would leave it without the result of the
    // call.
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed(cReadFailed, status);
    // The counts are checked against the request before anything is converted, because a caller
    // matches result i to node i. The service result goes in too, as it has a bearing on which
    // counts are acceptable.
    status = CheckCounts(count, values.size(), infos.size(), response.h.ServiceResult);
    ItemStatuses noted("Read");
    // From here each step runs only while the status is not Bad, so the first failure is the one
    // returned. A value that cannot be converted does not stop the others: ItemOrItsStatus puts
    // the status in its place and notes index i for the log.
    if (!QxStatusIsBad(status))
        status = ToCore(values.size(), values.data, *resultCount, *results,
                        [&noted](DataValueStruct& d, const OpcUa_DataValue& s, unsigned int i) {
                            return ItemOrItsStatus(d, [&](DataValueStruct& r) { return r.set(s, 0); }, &noted, i);
                        });
    // A failure from this step on does not take back the values: *results and *resultCount stay as
    // ToCore filled them, and the count tells the caller how many there are.
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status)) CopyServiceDiagnostics(serviceDiagnostics, response.h);
    // Without an array for them the infos are not converted, and the count the caller sees stays
    // as ClearOutputs left it.
    if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
        status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    // The values reach the caller: say which of them the client, not the server, made their status.
    if (!QxStatusIsBad(status)) noted.log(static_cast<unsigned int>(*resultCount));
    // The service result is taken over only when the client's own steps went well, so a local
    // failure has precedence. With a Bad service result the caller still gets whatever outputs
    // were converted above.
    if (!QxStatusIsBad(status)) status = QxStatus(response.h.ServiceResult);
    // Read alone names a bad service result too.
    return Failed(cReadFailed, status);
}

// ---------------------------------------------------------------- Write

tagEnumStatusCode FoundationStack::clientSyncWrite(QxClientSession* session, unsigned int returnDiagnostics, int count,
                                                   const WriteValueStruct* nodesToWrite, QxStringTable* stringTable,
                                                   DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                                   tagEnumStatusCode** results, int* diagnosticInfoCount,
                                                   DiagnosticInfoStruct** diagnosticInfos, unsigned int requestHandle) {
    // Write refuses all wrong arguments together and without a log line. As in Read, nothing has
    // been written to the outputs at this point.
    if (session == nullptr || resultCount == nullptr || results == nullptr || diagnosticInfoCount == nullptr ||
        count < 0 || (count > 0 && nodesToWrite == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Write);
    if (QxStatusIsBad(status)) return status;
    header.h.ReturnDiagnostics = returnDiagnostics;
    header.h.RequestHandle = requestHandle;
    StackArray<OpcUa_WriteValue> nodes(OpcUa_WriteValue_Initialize, OpcUa_WriteValue_Clear);
    if (!nodes.allocate(count)) return Failed(cWriteFailed, QxStatus(OpcUa_BadOutOfMemory));
    // An array, variant or string inside a write value is turned into the stack's form here, and
    // the Clear function given to the holder releases it after the call. If one value fails, none
    // of them is written.
    status = nodes.fill(nodesToWrite,
                        [](const WriteValueStruct& c, OpcUa_WriteValue& s) { return c.get(s, cNoLocales); });
    if (QxStatusIsBad(status)) return Failed(cWriteFailed, status);

    ResponseHeader response;
    // A status code is a plain number with nothing inside to release, hence NoClear. The
    // diagnostic infos do own memory and need their clear function.
    Received<OpcUa_StatusCode> codes(NoClear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    status = QxStatus(s_clientStackApi.write(exchange.handle(), &header.h, count, nodes.data(), &response.h,
                                             &codes.count, &codes.data, &infos.count, &infos.data));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed(cWriteFailed, status);
    status = CheckCounts(count, codes.size(), infos.size(), response.h.ServiceResult);
    // With no codes nothing is allocated and *results stays null. The array comes from
    // QxAllocateMemory, not from the stack's allocator, because it passes to the caller, while the
    // stack's own array stays with the holder.
    if (!QxStatusIsBad(status) && codes.size() > 0) {
        *results = static_cast<tagEnumStatusCode*>(
            QxAllocateMemory(static_cast<size_t>(codes.size()) * sizeof(tagEnumStatusCode)));
        // *resultCount is set only in the other branch, so after a failed allocation the caller
        // does not see a count beside a null array.
        if (*results == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            // A Bad code for one node is data, not a failure of the call. If two nodes are written
            // and the second is refused, the caller gets both codes and still the service result
            // as the return value.
            for (int i = 0; i < codes.size(); ++i) (*results)[i] = QxStatus(codes.data[i]);
            *resultCount = codes.size();
        }
    }
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
    // Here the status of the copy counts: if the service diagnostics cannot be copied, Write
    // returns that failure even though the server has already carried out the write. The results
    // stay with the caller.
    if (!QxStatusIsBad(status)) status = CopyServiceDiagnostics(serviceDiagnostics, response.h);
    if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
        status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    // Only failures on the client's side are logged. A Bad service result goes back on the next
    // line without a log entry, where Read would log it.
    if (QxStatusIsBad(status)) return Failed(cWriteFailed, status);
    return QxStatus(response.h.ServiceResult);
}

// Starts a Write and returns without waiting for the server. The returned status says only whether
// the request got under way. The server's answer, with the codes of the nodes, goes to
// onClientResponseComplete, which receives the record opened below as its callback data.
tagEnumStatusCode FoundationStack::clientAsyncWrite(QxClientSession* session, void* requestData, int count,
                                                    const WriteValueStruct* nodesToWrite, unsigned int requestHandle) {
    if (session == nullptr || count < 0 || (count > 0 && nodesToWrite == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Write);
    if (QxStatusIsBad(status)) return status;
    // The asynchronous form has no parameter for a diagnostics mask, so ReturnDiagnostics stays as
    // initHeader set it.
    header.h.RequestHandle = requestHandle;
    StackArray<OpcUa_WriteValue> nodes(OpcUa_WriteValue_Initialize, OpcUa_WriteValue_Clear);
    if (!nodes.allocate(count)) {
        CLIENT_SERVICE_LOG(Error, "Could not allocate memory for the write values.");
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // The converted values belong to this method and are cleared when it returns, whether or not
    // the server has answered by then.
    status = nodes.fill(nodesToWrite,
                        [](const WriteValueStruct& c, OpcUa_WriteValue& s) { return c.get(s, cNoLocales); });
    if (QxStatusIsBad(status)) return status;
    // The record for the pending request is opened last, after all conversions, so the failures
    // above have nothing pending to undo. It takes the session, the caller's requestData and the
    // item count along. Write has no calling object to keep, hence the nullptr.
    OpenRequest request;
    status = request.open(ServiceType_Write, ClientAsyncRequestType_Write, session, nullptr, requestData,
                          static_cast<unsigned int>(count));
    if (QxStatusIsBad(status)) {
        // open() can fail for other reasons than memory. Those are returned without a log line, so
        // the text about the allocation never stands for a different failure.
        if (static_cast<unsigned int>(status) == OpcUa_BadOutOfMemory)
            CLIENT_SERVICE_LOG(Error, "Could not allocate memory for the callback data.");
        return status;
    }
    status = QxStatus(s_clientStackApi.beginWrite(exchange.handle(), &header.h, count, nodes.data(),
                                                  &FoundationStack::onClientResponseComplete, request.get()));
    // Once the stack has accepted the request, the callback data must outlive this method, since
    // the completion still needs it. The holder is therefore told the outcome of the begin call
    // before it goes out of scope. No return may be placed between the two.
    request.sent(status);
    // This closes only this method's use of the channel. It reports whether the request could be
    // begun, not how the server answered.
    exchange.done(status);
    return status;
}

// ---------------------------------------------------------------- Call

tagEnumStatusCode FoundationStack::clientInvokeMethods(QxClientSession* session, unsigned int returnDiagnostics,
                                                       int count, const CallMethodRequestStruct* methodsToCall,
                                                       QxStringTable* stringTable,
                                                       DiagnosticInfoStruct* serviceDiagnostics, int* resultCount,
                                                       CallMethodResultStruct** results, int* diagnosticInfoCount,
                                                       DiagnosticInfoStruct** diagnosticInfos,
                                                       unsigned int requestHandle) {
    // The same argument rule as Write, with the refusal not logged. An empty call gets through
    // this test and is dealt with below, after the outputs have been reset.
    if (session == nullptr || resultCount == nullptr || results == nullptr || diagnosticInfoCount == nullptr ||
        count < 0 || (count > 0 && methodsToCall == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    ClearOutputs(serviceDiagnostics, resultCount, diagnosticInfoCount, diagnosticInfos);
    *results = nullptr;
    // An empty Call is answered locally and no exchange is opened. Read and Write differ here:
    // they pass an empty list on to the server.
    if (count == 0) return QxStatus(OpcUa_BadNothingToDo);

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Call);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, cHeaderFailed << StatusName(status));
        return status;
    }
    header.h.ReturnDiagnostics = returnDiagnostics;
    header.h.RequestHandle = requestHandle;
    StackArray<OpcUa_CallMethodRequest> methods(OpcUa_CallMethodRequest_Initialize, OpcUa_CallMethodRequest_Clear);
    // The blocking Call reports a failed allocation as BadResourceUnavailable, while
    // clientInvokeMethodsAsync returns BadOutOfMemory. Code that compares the status has to know
    // both.
    if (!methods.allocate(count)) return QxStatus(OpcUa_BadResourceUnavailable);
    // Each request carries its input arguments, which get() converts together with the ids. A
    // single argument that cannot be converted keeps all the methods from being called.
    status = methods.fill(methodsToCall, [](const CallMethodRequestStruct& c, OpcUa_CallMethodRequest& s) {
        return c.get(s, cNoLocales);
    });
    if (QxStatusIsBad(status)) return Failed(cCallFailed, status);

    ResponseHeader response;
    Received<OpcUa_CallMethodResult> calls(OpcUa_CallMethodResult_Clear);
    Received<OpcUa_DiagnosticInfo> infos(OpcUa_DiagnosticInfo_Clear);
    status = QxStatus(s_clientStackApi.call(exchange.handle(), &header.h, count, methods.data(), &response.h,
                                            &calls.count, &calls.data, &infos.count, &infos.data));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed(cCallFailed, status);
    status = CheckCounts(count, calls.size(), infos.size(), response.h.ServiceResult);
    ItemStatuses noted("Call");
    // As in Read, a method result that cannot be converted is replaced by its status and noted
    // under its index. The method has already run on the server, so failing the whole answer would
    // hide the results of the other methods.
    if (!QxStatusIsBad(status))
        status = ToCore(calls.size(), calls.data, *resultCount, *results,
                        [&noted](CallMethodResultStruct& c, const OpcUa_CallMethodResult& s, unsigned int i) {
                            return ItemOrItsStatus(c, [&](CallMethodResultStruct& r) { return r.set(s); }, &noted, i);
                        });
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
    // The copy's own status is not the call's.
    if (!QxStatusIsBad(status)) CopyServiceDiagnostics(serviceDiagnostics, response.h);
    if (!QxStatusIsBad(status) && diagnosticInfos != nullptr)
        status = DiagnosticsToCore(infos, *diagnosticInfoCount, *diagnosticInfos);
    // A failure on the client's side returns before the noted items are logged, so the items are
    // named only when the results do reach the caller.
    if (QxStatusIsBad(status)) return Failed(cCallFailed, status);
    noted.log(static_cast<unsigned int>(*resultCount));
    return QxStatus(response.h.ServiceResult);
}

// Starts a Call and returns at once. The callback, its user data and the request handle travel in
// the request record to onClientResponseComplete. A return value other than Bad means that the
// request was begun, not that a method succeeded.
tagEnumStatusCode FoundationStack::clientInvokeMethodsAsync(QxClientSession* session, unsigned int count,
                                                            const CallMethodRequestStruct* methodsToCall,
                                                            Refcounted* caller, unsigned int requestHandle,
                                                            void* requestData, AsyncAgentCallback callback,
                                                            void* userData) {
    // The calling object and the callback are both required, because the outcome can reach the
    // caller only through them.
    if (caller == nullptr || callback == nullptr || session == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // More methods than a request can carry, or methods without their array, are refused before anything is taken.
    if (count > 0x7FFFFFFFu || (count > 0 && methodsToCall == nullptr)) return QxStatus(OpcUa_BadInvalidArgument);
    if (count == 0) return QxStatus(OpcUa_BadNothingToDo);
    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Call);
    if (QxStatusIsBad(status)) return status;
    header.h.RequestHandle = requestHandle;
    StackArray<OpcUa_CallMethodRequest> methods(OpcUa_CallMethodRequest_Initialize, OpcUa_CallMethodRequest_Clear);
    // The cast is sound because of the limit above: 0x7FFFFFFF is 2147483647, the largest int,
    // while 0x80000000 would turn negative and has already been refused.
    if (!methods.allocate(static_cast<int>(count))) return QxStatus(OpcUa_BadOutOfMemory);
    status = methods.fill(methodsToCall, [](const CallMethodRequestStruct& c, OpcUa_CallMethodRequest& s) {
        return c.get(s, cNoLocales);
    });
    if (QxStatusIsBad(status)) return status;
    OpenRequest request;
    // Unlike the asynchronous Write, the record is given the calling object here, since it has to
    // be reachable when the answer arrives after this method has returned.
    status = request.open(ServiceType_Call, ClientAsyncRequestType_Call, session, caller, requestData, count);
    if (QxStatusIsBad(status)) return status;
    // These fields must be set before beginCall. From that call on the stack holds the pointer,
    // and the completion can read the record at any moment, even before beginCall has returned.
    request.get()->m_contextNumber = requestHandle;
    request.get()->m_callback = callback;
    request.get()->m_userData = userData;
    status = QxStatus(s_clientStackApi.beginCall(exchange.handle(), &header.h, static_cast<OpcUa_Int32>(count),
                                                 methods.data(), &FoundationStack::onClientResponseComplete,
                                                 request.get()));
    // The same order as in clientAsyncWrite: first the record learns whether the stack took the
    // request, then the exchange is closed.
    request.sent(status);
    exchange.done(status);
    return status;
}

// ---------------------------------------------------------------- Cancel, RegisterNodes, UnregisterNodes

tagEnumStatusCode FoundationStack::clientCancel(QxClientSession* session, unsigned int returnDiagnostics,
                                                unsigned int requestHandleToCancel, QxStringTable* stringTable,
                                                DiagnosticInfoStruct* serviceDiagnostics, unsigned int* cancelCount) {
    // The count is the whole purpose of the call, so it must be given. It is set to 0 straight
    // away, and every failure up to and including the stack call leaves it there.
    if (session == nullptr || cancelCount == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *cancelCount = 0;
    if (serviceDiagnostics != nullptr) serviceDiagnostics->clear();

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_Cancel);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, cHeaderFailed << StatusName(status));
        return status;
    }
    // The Cancel request names the handle to cancel; its own handle stays 0.
    header.h.ReturnDiagnostics = returnDiagnostics;
    ResponseHeader response;
    // The stack writes into this local, and the caller's count changes only after the call has
    // succeeded. A failed call therefore cannot leave a half-written number with the caller.
    OpcUa_UInt32 cancelled = 0;
    status = QxStatus(
        s_clientStackApi.cancel(exchange.handle(), &header.h, requestHandleToCancel, &response.h, &cancelled));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed(cCancelFailed, status);
    *cancelCount = cancelled;
    // The count has already been handed over at this point. If the string table or the diagnostics
    // fail, the caller gets a Bad status together with the number the server reported.
    status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status)) status = CopyServiceDiagnostics(serviceDiagnostics, response.h);
    if (QxStatusIsBad(status)) return Failed(cCancelFailed, status);
    return QxStatus(response.h.ServiceResult);
}

// Sends the node ids and gives back the ids that the server wants used in their place, in the same
// order. The array has no count of its own, so the caller can rely only on the count it asked for,
// which makes the count check below essential.
tagEnumStatusCode FoundationStack::clientRegisterNodes(QxClientSession* session, unsigned int returnDiagnostics,
                                                       int count, const NodeIdStruct* nodesToRegister,
                                                       QxStringTable* stringTable,
                                                       DiagnosticInfoStruct* serviceDiagnostics,
                                                       NodeIdStruct** registeredNodeIds) {
    if (session == nullptr || registeredNodeIds == nullptr || count < 0 || (count > 0 && nodesToRegister == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    *registeredNodeIds = nullptr;
    if (serviceDiagnostics != nullptr) serviceDiagnostics->clear();

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_RegisterNodes);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, cHeaderFailed << StatusName(status));
        return status;
    }
    header.h.ReturnDiagnostics = returnDiagnostics;
    StackArray<OpcUa_NodeId> nodes(OpcUa_NodeId_Initialize, OpcUa_NodeId_Clear);
    if (!nodes.allocate(count)) return Failed(cRegisterFailed, QxStatus(OpcUa_BadOutOfMemory));
    status = nodes.fill(nodesToRegister, [](const NodeIdStruct& c, OpcUa_NodeId& s) { return c.get(s); });
    if (QxStatusIsBad(status)) return Failed(cRegisterFailed, status);

    ResponseHeader response;
    Received<OpcUa_NodeId> registered(OpcUa_NodeId_Clear);
    status = QxStatus(s_clientStackApi.registerNodes(exchange.handle(), &header.h, count, nodes.data(), &response.h,
                                                     &registered.count, &registered.data));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed(cRegisterFailed, status);
    // The answer to RegisterNodes has no diagnostic infos per node, so 0 is passed for their
    // number.
    status = CheckCounts(count, registered.size(), 0, response.h.ServiceResult);
    /* The ids come without a count beside them: a caller told Bad takes and
     * frees none, so a Bad answer (a bad service result, a failed conversion
     * or copy) hands out none, not even a part. */
    const bool handedOut = !OpcUa_IsBad(response.h.ServiceResult);
    // The number of converted ids is kept only for the cleanup below. It stays 0 when the
    // conversion is skipped because of a Bad service result, and *registeredNodeIds then stays
    // null.
    int made = 0;
    if (!QxStatusIsBad(status) && handedOut)
        status = ToCore(registered.size(), registered.data, made, *registeredNodeIds,
                        [](NodeIdStruct& c, const OpcUa_NodeId& s) { return c.set(s); });
    // The string table and the service diagnostics are filled even when the service result is Bad,
    // since that is when a caller needs them to find the reason.
    if (!QxStatusIsBad(status)) status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status)) status = CopyServiceDiagnostics(serviceDiagnostics, response.h);
    if (QxStatusIsBad(status)) {
        // This also undoes a complete conversion. If three ids were converted and the string table
        // then fails, made is 3, and all three are released before the Bad status goes back.
        FreeCore(made, *registeredNodeIds);
        return Failed(cRegisterFailed, status);
    }
    return QxStatus(response.h.ServiceResult);
}

// The answer holds no result per node, only the service result, so there is nothing to count or
// convert. Apart from the diagnostics and the string table, the returned status is all the caller
// learns.
tagEnumStatusCode FoundationStack::clientUnregisterNodes(QxClientSession* session, unsigned int returnDiagnostics,
                                                         int count, const NodeIdStruct* nodesToUnregister,
                                                         QxStringTable* stringTable,
                                                         DiagnosticInfoStruct* serviceDiagnostics) {
    if (session == nullptr || count < 0 || (count > 0 && nodesToUnregister == nullptr))
        return QxStatus(OpcUa_BadInvalidArgument);
    if (serviceDiagnostics != nullptr) serviceDiagnostics->clear();

    Exchange exchange(*this, session);
    tagEnumStatusCode status = exchange.open();
    if (QxStatusIsBad(status)) return status;
    RequestHeader header;
    status = initHeader(header.h, session, ServiceType_UnregisterNodes);
    if (QxStatusIsBad(status)) {
        CLIENT_SERVICE_LOG(Error, cHeaderFailed << StatusName(status));
        return status;
    }
    header.h.ReturnDiagnostics = returnDiagnostics;
    StackArray<OpcUa_NodeId> nodes(OpcUa_NodeId_Initialize, OpcUa_NodeId_Clear);
    if (!nodes.allocate(count)) return Failed(cUnregisterFailed, QxStatus(OpcUa_BadOutOfMemory));
    status = nodes.fill(nodesToUnregister, [](const NodeIdStruct& c, OpcUa_NodeId& s) { return c.get(s); });
    if (QxStatusIsBad(status)) return Failed(cUnregisterFailed, status);

    ResponseHeader response;
    status = QxStatus(
        s_clientStackApi.unregisterNodes(exchange.handle(), &header.h, count, nodes.data(), &response.h));
    exchange.done(status);
    if (QxStatusIsBad(status)) return Failed(cUnregisterFailed, status);
    // The stack call has succeeded here, but the service result has not been tested yet. A failure
    // to copy the string table or the diagnostics is returned in its place.
    status = FillStringTable(stringTable, response.h);
    if (!QxStatusIsBad(status)) status = CopyServiceDiagnostics(serviceDiagnostics, response.h);
    if (QxStatusIsBad(status)) return Failed(cUnregisterFailed, status);
    return QxStatus(response.h.ServiceResult);
}
