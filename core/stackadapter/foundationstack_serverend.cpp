/* The end of the server's service transactions: the checks before a
 * response, the response record in request order, faults and cancels. */
#include <atomic>

#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/types/qxstringtable.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_datetime.h"
#include "opcua_encodeableobject.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_servicetable.h"
#include "opcua_servicetypes.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "serverresponserecord.h"

namespace {
std::atomic<FoundationStack::ServerResponseSink> g_responseSink{nullptr};

void deliver(const ServerResponseRecord& record) {
    const FoundationStack::ServerResponseSink sink = g_responseSink.load(std::memory_order_acquire);
    if (sink != nullptr) sink(record);
}

/* Under the session's lock: when the call is neither cancelled nor without an
 * activated session, fills the record through fill (the results, and the
 * per-request diagnostic infos when withInfos), consumes the stack context and
 * delivers the record. Answers BadSessionClosed when nothing is sent. A
 * CloseSession is answered after its session was closed (anyActivation). */
template <class Transaction, class Fill>
tagEnumStatusCode endTransaction(Transaction* transaction, const char* serviceName, unsigned int resultInfoType,
                                 Fill fill, bool anyActivation = false) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    tagEnumStatusCode status = QxStatus(OpcUa_BadSessionClosed);
    KwCmnPointer<QxServerSession> session = transaction->getSession();
    if (!session.isNull()) {
        NaltoUtil::SyncLock guard(session->getLock());
        const bool sendable =
            !transaction->isCancelled() && (anyActivation || session->isActivated()) &&
            transaction->m_stackContext != nullptr;
        if (sendable && g_responseSink.load(std::memory_order_acquire) == nullptr) {
            // Nobody takes the response: it is consumed as sent.
            transaction->m_stackContext = nullptr;
            status = QxStatus(OpcUa_Good);
        } else if (sendable) {
            ServerResponseRecord record = TakeServerResponse(*transaction);
            const bool diagnosticsAsked = transaction->getDiagnosticsToReturn_API() != 0;
            fill(record, diagnosticsAsked && transaction->hasDiagnosticInformation(resultInfoType));
            if (diagnosticsAsked) {
                record.hasServiceDiagnostics = transaction->hasDiagnosticInformation(QxDiagnosticInfoType_Service);
                KwCmnPointer<QxStringTable> table = transaction->getStringTable();
                if (transaction->hasDiagnosticInformation() && !table.isNull()) table->getStrings(record.strings);
            }
            status = QxStatus(OpcUa_Good);
            record.status = status;
            deliver(record);
        }
    }
    (void)serviceName;
    // Translating browse paths is too frequent a call to time.
    if (transaction->m_serviceType != ServiceType_TranslateBrowsePathsToNodeIds)
        FoundationStack::logEndTiming(transaction->m_serviceType, startTick, status);
    return status;
}
}  // namespace

bool ServerResponseSinkInstalled() { return g_responseSink.load(std::memory_order_acquire) != nullptr; }

void DeliverServerResponse(const ServerResponseRecord& record) { deliver(record); }

ServerResponseRecord TakeServerResponse(ServerEndpointContext& context) {
    ServerResponseRecord record;
    record.kind = ServerResponseRecord::Response;
    record.serviceType = context.m_serviceType;
    record.threadId = NaltoUtil::Thread::getCurrentThreadId();
    record.requestHandle = context.m_requestHandle;
    record.stackContext = context.m_stackContext;
    context.m_stackContext = nullptr;
    return record;
}

void FoundationStack::setServerResponseSink(ServerResponseSink sink) {
    g_responseSink.store(sink, std::memory_order_release);
}

tagEnumStatusCode FoundationStack::serverEndRead(QxServerReadTransaction* transaction) {
    return endTransaction(transaction, "Read", QxDiagnosticInfoType_Read,
                          [transaction](ServerResponseRecord& record, bool withInfos) {
                              for (const KwCmnPointer<QxServerReadRequest>& request : transaction->getRequests()) {
                                  record.dataValues.push_back(*request->getDataValueHandle_API());
                                  if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
                              }
                          });
}

namespace {
// Points of a Browse or BrowseNext: redeemable when the response went out, gone otherwise.
template <class Transaction>
tagEnumStatusCode endBrowse(Transaction* transaction, const char* serviceName, unsigned int infoType) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status =
        endTransaction(transaction, serviceName, infoType, [transaction](ServerResponseRecord& record, bool withInfos) {
            for (const auto& request : transaction->getRequestArray()) {
                record.browseResults.push_back(request->getResponseDetails());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        });
    for (const auto& request : transaction->getRequestArray()) {
        KwCmnPointer<QxServerBrowseContinuationPoint> point;
        if (QxStatusIsBad(request->getContinuationPoint(point))) continue;
        if (!QxStatusIsBad(status)) point->setClientContinuationPointIsValid(true);
        else request->deleteContinuationPoint_API();
    }
    return status;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndBrowse(QxServerBrowseTransaction* transaction) {
    return endBrowse(transaction, "Browse", QxDiagnosticInfoType_Browse);
}

tagEnumStatusCode FoundationStack::serverEndBrowseNext(QxServerBrowseNextTransaction* transaction) {
    return endBrowse(transaction, "BrowseNext", QxDiagnosticInfoType_BrowseNext);
}

tagEnumStatusCode FoundationStack::serverEndTranslateBrowsePathsToNodeIds(
    QxServerTranslateBrowsePathsToNodeIdsTransaction* transaction) {
    return endTransaction(transaction, "TranslateBrowsePathsToNodeIds", QxDiagnosticInfoType_TranslateBrowsePaths,
                          [transaction](ServerResponseRecord& record, bool withInfos) {
                              for (const auto& request : transaction->getRequestArray()) {
                                  record.browsePathResults.push_back(request->getResponseDetails());
                                  if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
                              }
                          });
}

tagEnumStatusCode FoundationStack::serverEndWrite(QxServerWriteTransaction* transaction) {
    return endTransaction(transaction, "Write", QxDiagnosticInfoType_Write,
                          [transaction](ServerResponseRecord& record, bool withInfos) {
                              for (const KwCmnPointer<QxServerWriteRequest>& request : transaction->getRequests()) {
                                  record.statusCodes.push_back(request->getStatusCode_API());
                                  if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
                              }
                          });
}

tagEnumStatusCode FoundationStack::serverEndHistoryRead(QxServerHistoryReadTransaction* transaction) {
    const tagEnumStatusCode status = endTransaction(
        transaction, "HistoryRead", QxDiagnosticInfoType_HistoryRead,
        [transaction](ServerResponseRecord& record, bool withInfos) {
            for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests()) {
                record.historyResults.push_back(*request->getResponseDetails());
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        });
    if (transaction != nullptr && QxStatusIsBad(status)) {
        for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests())
            if (request->hasContinuationPoint_API()) request->deleteContinuationPoint_API();
    }
    return status;
}

tagEnumStatusCode FoundationStack::serverEndMethodCall(QxServerMethodCallTransaction* transaction) {
    const bool withArgumentInfos = transaction != nullptr && transaction->getDiagnosticsToReturn_API() != 0 &&
                                   transaction->hasDiagnosticInformation(QxDiagnosticInfoType_CallInputArguments);
    return endTransaction(
        transaction, "Call", QxDiagnosticInfoType_Call,
        [transaction, withArgumentInfos](ServerResponseRecord& record, bool withInfos) {
            for (const KwCmnPointer<QxServerMethodCallRequest>& request : transaction->getRequests()) {
                // A view on the request's arrays, copied into the record and let go without freeing.
                CallMethodResultStruct view;
                view.m_statusCode = request->getStatusCode_API();
                view.m_noOfInputArgumentResults = request->getInputArgumentResultCount();
                view.m_inputArgumentResults = reinterpret_cast<unsigned int*>(
                    const_cast<tagEnumStatusCode*>(request->getInputArgumentResults()));
                view.m_noOfOutputArguments = request->getOutputArgumentCount();
                view.m_outputArguments =
                    view.m_noOfOutputArguments != 0 ? request->getOutputArguments()[0] : nullptr;
                if (withArgumentInfos)
                    request->getInputArgumentDiagnosticInfos(&view.m_noOfInputArgumentDiagnosticInfos,
                                                             &view.m_inputArgumentDiagnosticInfos);
                record.callResults.emplace_back();
                const tagEnumStatusCode copied = record.callResults.back().set(view);
                if (QxStatusIsBad(copied)) record.callResults.back().m_statusCode = copied;
                view.m_noOfInputArgumentResults = 0;
                view.m_inputArgumentResults = nullptr;
                view.m_noOfOutputArguments = 0;
                view.m_outputArguments = nullptr;
                view.m_noOfInputArgumentDiagnosticInfos = 0;
                view.m_inputArgumentDiagnosticInfos = nullptr;
                if (withInfos) record.diagnosticInfos.push_back(*request->getDiagnosticInfo());
            }
        });
}

tagEnumStatusCode FoundationStack::serverEndDeleteMonitoredItems(QxServerDeleteMonitoredItemsTransaction* transaction) {
    return endTransaction(transaction, "DeleteMonitoredItems", QxDiagnosticInfoType_Last,
                          [transaction](ServerResponseRecord& record, bool) {
                              record.statusCodes = transaction->getStatusCodes();
                          });
}

tagEnumStatusCode FoundationStack::serverEndDeleteSubscriptions(QxServerDeleteSubscriptionsTransaction* transaction) {
    return endTransaction(transaction, "DeleteSubscriptions", QxDiagnosticInfoType_Last,
                          [transaction](ServerResponseRecord& record, bool) {
                              record.statusCodes = transaction->getStatusCodes();
                          });
}

namespace {
/* The diagnostics a response header carries when the client asked for any:
 * the service's own when the transaction holds some, and the string table
 * when it holds diagnostics of any kind. The header owns what is set. */
tagEnumStatusCode FillHeaderDiagnostics(QxServerDataTransaction& transaction, OpcUa_ResponseHeader& header) {
    if (transaction.getDiagnosticsToReturn_API() == 0) return QxStatus(OpcUa_Good);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (transaction.hasDiagnosticInformation(QxDiagnosticInfoType_Service))
        status = transaction.getServiceDiagnostics()->get(header.ServiceDiagnostics);
    KwCmnPointer<QxStringTable> table = transaction.getStringTable();
    if (QxStatusIsBad(status) || !transaction.hasDiagnosticInformation() || table.isNull()) return status;
    std::vector<std::string> strings;
    table->getStrings(strings);
    if (strings.empty()) return status;
    if (strings.size() > 0x7FFFFFFFu / sizeof(OpcUa_String)) return QxStatus(OpcUa_BadOutOfMemory);
    header.StringTable = static_cast<OpcUa_String*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(strings.size() * sizeof(OpcUa_String))));
    if (header.StringTable == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < strings.size(); ++i) OpcUa_String_Initialize(&header.StringTable[i]);
    header.NoOfStringTable = static_cast<OpcUa_Int32>(strings.size());
    for (size_t i = 0; i < strings.size() && !QxStatusIsBad(status); ++i)
        status = UaHelper::SetUtf8OpcUa_String(&header.StringTable[i], strings[i]);
    return status;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndCloseSession(QxServerDeleteSessionTransaction* transaction) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The service result is Good whatever the application answered; there are no results.
    if (ServerResponseSinkInstalled())
        return endTransaction(
            transaction, "CloseSession", QxDiagnosticInfoType_Service, [](ServerResponseRecord&, bool) {}, true);

    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    tagEnumStatusCode status = QxStatus(OpcUa_BadInternalError);
    KwCmnPointer<QxServerSession> session = transaction->getSession();
    if (!session.isNull()) {
        /* The session is closed already: no activation is asked for. The
         * transaction has ended, so only the session's lock guards the call;
         * no process-wide lock is held while the stack sends. */
        NaltoUtil::SyncLock guard(session->getLock());
        if (transaction->isCancelled()) {
            // Ended before (a timeout, or a start that failed and was answered by the begin half).
            status = transaction->getFaultStatus();
            if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_BadInvalidState);
        } else {
            void* response = nullptr;
            OpcUa_EncodeableType* responseType = nullptr;
            status = serverBeginSendResponse(transaction->m_endpointHandle, transaction->m_stackContext, &response,
                                             &responseType);
            if (!QxStatusIsBad(status) && response == nullptr) status = QxStatus(OpcUa_BadInternalError);
            if (!QxStatusIsBad(status)) {
                OpcUa_ResponseHeader* header = static_cast<OpcUa_ResponseHeader*>(response);
                header->RequestHandle = transaction->m_requestHandle;
                header->ServiceResult = OpcUa_Good;
                status = FillHeaderDiagnostics(*transaction, *header);
                header->Timestamp = OpcUa_DateTime_UtcNow();
                if (!QxStatusIsBad(status))
                    status = serverEndSendResponse(transaction->m_endpointHandle, transaction->m_stackContext,
                                                   response, responseType);
            }
            if (response != nullptr) OpcUa_EncodeableObject_Delete(responseType, &response);
            // A response that could not be begun or filled is not left pending at the stack.
            if (transaction->m_stackContext != nullptr)
                serverCancelSendResponse(ServiceType_CloseSession, session.get(), transaction->m_endpointHandle,
                                         transaction->m_stackContext, status);
        }
    }
    logEndTiming(ServiceType_CloseSession, startTick, status);
    return status;
}

namespace {
template <class Stack, class Convert>
void StackListToRecord(std::vector<Convert>& out, int count, const Stack* items) {
    if (items == nullptr) return;
    for (int i = 0; i < count; ++i) {
        out.emplace_back();
        out.back().set(items[i]);
    }
}

void QueryResponseToRecord(ServerResponseRecord& record, const OpcUa_QueryFirstResponse& response) {
    record.serviceResult = QxStatus(response.ResponseHeader.ServiceResult);
    StackListToRecord(record.queryDataSets, response.NoOfQueryDataSets, response.QueryDataSets);
    record.continuationPoint.set(response.ContinuationPoint);
    StackListToRecord(record.parsingResults, response.NoOfParsingResults, response.ParsingResults);
    record.filterResult.set(response.FilterResult);
}

void QueryResponseToRecord(ServerResponseRecord& record, const OpcUa_QueryNextResponse& response) {
    record.serviceResult = QxStatus(response.ResponseHeader.ServiceResult);
    StackListToRecord(record.queryDataSets, response.NoOfQueryDataSets, response.QueryDataSets);
    record.continuationPoint.set(response.RevisedContinuationPoint);
}

template <class Response>
tagEnumStatusCode endQuery(QxServerQueryTransaction* transaction, const char* serviceName,
                           void (*initialize)(Response*), void (*clear)(Response*)) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status = endTransaction(
        transaction, serviceName, QxDiagnosticInfoType_Service,
        [transaction, initialize, clear](ServerResponseRecord& record, bool) {
            Response response;
            initialize(&response);
            transaction->getClientResponse(&response);
            QueryResponseToRecord(record, response);
            clear(&response);
        });
    KwCmnPointer<QxServerQueryContinuationPoint> point = transaction->getContinuationPoint();
    if (!point.isNull()) {
        KwCmnPointer<QxServerSession> session = transaction->getSession();
        if (!QxStatusIsBad(status))
            point->setClientContinuationPointIsValid(true);
        else if (!session.isNull())
            session->removeContinuationPoint(point.get(), false);
    }
    transaction->end();
    return status;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndQueryFirst(QxServerQueryTransaction* transaction) {
    return endQuery<OpcUa_QueryFirstResponse>(transaction, "QueryFirst", OpcUa_QueryFirstResponse_Initialize,
                                              OpcUa_QueryFirstResponse_Clear);
}

tagEnumStatusCode FoundationStack::serverEndQueryNext(QxServerQueryTransaction* transaction) {
    return endQuery<OpcUa_QueryNextResponse>(transaction, "QueryNext", OpcUa_QueryNextResponse_Initialize,
                                             OpcUa_QueryNextResponse_Clear);
}

tagEnumStatusCode FoundationStack::serverEndResponseWithFault(tagEnumServiceType serviceType,
                                                              QxServerSession* session, void* endpointHandle,
                                                              void*& stackContext, unsigned int requestHandle,
                                                              tagEnumStatusCode status) {
    if (stackContext == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FoundationStack::countFailedRequest(session, serviceType, status);
    if (g_responseSink.load(std::memory_order_acquire) != nullptr) {
        ServerResponseRecord record;
        record.kind = ServerResponseRecord::Fault;
        record.serviceType = serviceType;
        record.threadId = NaltoUtil::Thread::getCurrentThreadId();
        record.status = status;
        record.requestHandle = requestHandle;
        record.stackContext = stackContext;
        stackContext = nullptr;
        deliver(record);
        return QxStatus(OpcUa_Good);
    }
    // Without an endpoint there is nobody to hand the call to; the context is given up all the same.
    if (endpointHandle == nullptr) {
        stackContext = nullptr;
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    // A fault needs no begun response: the stack encodes whatever record it is given.
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
    fault.ResponseHeader.RequestHandle = requestHandle;
    fault.ResponseHeader.ServiceResult = static_cast<OpcUa_StatusCode>(status);
    const tagEnumStatusCode result =
        serverEndSendResponse(endpointHandle, stackContext, &fault, &OpcUa_ServiceFault_EncodeableType);
    if ((static_cast<unsigned int>(result) & 0xC0000000u) != 0)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "FoundationServer",
                      "Failed to send response: " << QxGetEnumStatusCodeString(result));
    OpcUa_ServiceFault_Clear(&fault);
    return result;
}

tagEnumStatusCode FoundationStack::serverCancelSendResponse(tagEnumServiceType serviceType,
                                                            QxServerSession* session, void* endpointHandle,
                                                            void*& stackContext, tagEnumStatusCode status) {
    if (stackContext == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FoundationStack::countFailedRequest(session, serviceType, status);
    if (g_responseSink.load(std::memory_order_acquire) != nullptr) {
        ServerResponseRecord record;
        record.kind = ServerResponseRecord::Cancel;
        record.serviceType = serviceType;
        record.threadId = NaltoUtil::Thread::getCurrentThreadId();
        record.status = status;
        record.stackContext = stackContext;
        stackContext = nullptr;
        deliver(record);
        return QxStatus(OpcUa_Good);
    }
    OpcUa_Handle context = stackContext;
    stackContext = nullptr;
    if (endpointHandle == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Endpoint_CancelSendResponse(static_cast<OpcUa_Endpoint*>(endpointHandle),
                                                      static_cast<OpcUa_StatusCode>(status), nullptr, &context));
}
