/* The completions of the client services beyond Read and the session
 * services, on the session's work-item thread: Call hands its results to the
 * requester's callback; Write, Browse, BrowseNext, HistoryRead, QueryFirst
 * and QueryNext hand theirs to the session's own completion operations.
 *
 * The stack's response stays with the completion work item; what goes on is
 * converted into records of the installed allocator. A bad stack status wins
 * over whatever came with it; a service fault gives its service result; an
 * answer of another service BadInvalidArgument; a lack of memory while
 * converting, or query data sets that cannot be converted, the conversion's
 * status; results that cannot be matched to the items asked (another count,
 * or none without a bad service result) BadUnknownResponse. No results come
 * with any of these, but the requester always hears of its request. One
 * item's result the client cannot hold (Call, Browse, BrowseNext,
 * HistoryRead) is that item's status instead, as in the blocking forms: the
 * other items' results are the server's answer and still arrive, and one
 * Warning record per answer names the items so made (ItemStatuses). */
#include <algorithm>
#include <new>

#include "clientservicecall.h"
#include "core/client/qxclientsession.h"
#include "core/types/bytestringstruct.h"
#include "core/types/diagnosticinfostruct.h"
#include "core/types/filterstructs.h"
#include "core/types/historystructs.h"
#include "core/types/servicestructs.h"
#include "foundationstack.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "requestdescr.h"

namespace {

bool StackBad(unsigned int status) { return (status & 0x80000000u) != 0; }

bool IsFault(const OpcUa_EncodeableType* type) { return type->TypeId == OpcUa_ServiceFault_EncodeableType.TypeId; }

tagEnumStatusCode FaultResult(void* response) {
    return QxStatus(static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult);
}

// Clears each record and frees the array; both end up empty.
template <typename Record>
void FreeResults(unsigned int& count, Record*& records) {
    for (unsigned int i = 0; records != nullptr && i < count; ++i) records[i].~Record();
    QxFreeMemory(records);
    records = nullptr;
    count = 0;
}

template <typename Record>
void FreeOne(Record*& record) {
    if (record == nullptr) return;
    record->~Record();
    QxFreeMemory(record);
    record = nullptr;
}

/* The stack's records converted one by one, each with its index
 * (set(record, source, index)); a failing conversion frees what was made
 * and answers its status. A count without its array is no results. */
template <typename Record, typename Source, typename Set>
tagEnumStatusCode ConvertRecords(OpcUa_Int32 stackCount, const Source* source, unsigned int& count, Record*& records,
                                 Set set) {
    count = 0;
    records = nullptr;
    if (stackCount <= 0 || source == nullptr) return QxStatus(OpcUa_Good);
    records = static_cast<Record*>(QxAllocateMemoryInitialized(static_cast<size_t>(stackCount) * sizeof(Record)));
    if (records == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    count = static_cast<unsigned int>(stackCount);
    for (unsigned int i = 0; i < count; ++i) new (&records[i]) Record();
    for (unsigned int i = 0; i < count; ++i) {
        const tagEnumStatusCode status = set(records[i], source[i], i);
        if (QxStatusIsBad(status)) {
            FreeResults(count, records);
            return status;
        }
    }
    return QxStatus(OpcUa_Good);
}

/* Zero-filled diagnostic infos when the response carries any (their content
 * is not taken), sized for at least every result so that a receiver indexing
 * them by result never reads past the array. */
tagEnumStatusCode Diagnostics(OpcUa_Int32 stackCount, const OpcUa_DiagnosticInfo* infos, unsigned int results,
                              DiagnosticInfoStruct*& diagnostics) {
    diagnostics = nullptr;
    if (stackCount <= 0 || infos == nullptr) return QxStatus(OpcUa_Good);
    const size_t count = std::max(static_cast<size_t>(stackCount), static_cast<size_t>(results));
    diagnostics = static_cast<DiagnosticInfoStruct*>(QxAllocateMemoryInitialized(count * sizeof(DiagnosticInfoStruct)));
    return diagnostics != nullptr ? QxStatus(OpcUa_Good) : QxStatus(OpcUa_BadOutOfMemory);
}

// A byte string of its own for the session (null for an empty one).
tagEnumStatusCode NewByteString(const OpcUa_ByteString& source, ByteStringStruct*& target) {
    target = static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(sizeof(ByteStringStruct)));
    if (target == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    new (target) ByteStringStruct();
    const tagEnumStatusCode status = target->set(source);
    if (QxStatusIsBad(status)) FreeOne(target);
    return status;
}

/* The family whose results the session takes: Browse, BrowseNext,
 * HistoryRead. `tell` calls the session's completion operation; when it does
 * not answer Good the arrays are freed here. `failure` is the text a count
 * mismatch is logged with, `service` the name the record of the items made
 * their own status gives (`set` notes them). */
template <typename Record, typename Response, typename Set, typename Tell>
tagEnumStatusCode CompleteToSession(void* response, OpcUa_EncodeableType* type, RequestDescr* request,
                                    unsigned int status, const OpcUa_EncodeableType& expected, const char* failure,
                                    const char* service, Set set, Tell tell) {
    if (request == nullptr || request->m_session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    unsigned int count = 0;
    Record* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    if (!StackBad(status)) {
        if (response == nullptr || type == nullptr) {
            // A good status without an answer is no success.
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (IsFault(type)) {
            result = FaultResult(response);
        } else if (type->TypeId == expected.TypeId) {
            const Response* answer = static_cast<const Response*>(response);
            result = QxStatus(answer->ResponseHeader.ServiceResult);
            tagEnumStatusCode converted = ClientServiceCall::CheckAnswerCount(
                *request, answer->NoOfResults, answer->Results, answer->ResponseHeader.ServiceResult, failure);
            ClientServiceCall::ItemStatuses noted(service);
            if (!QxStatusIsBad(converted))
                converted = ConvertRecords(answer->NoOfResults, answer->Results, count, results,
                                           [&set, &noted](Record& r, const auto& s, unsigned int i) {
                                               return set(r, s, &noted, i);
                                           });
            if (!QxStatusIsBad(converted))
                converted = Diagnostics(answer->NoOfDiagnosticInfos, answer->DiagnosticInfos, count, diagnostics);
            if (QxStatusIsBad(converted)) {
                // What was made goes back; the requester still hears why there is nothing.
                FreeResults(count, results);
                QxFreeMemory(diagnostics);
                diagnostics = nullptr;
                result = converted;
            } else {
                noted.log(count);
            }
        } else {
            // An answer of another service: the requester hears of it, without results.
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    const tagEnumStatusCode taken = tell(*request->m_session, request->m_requestData, result, count, results,
                                         diagnostics);
    if (QxStatusIsBad(taken)) {
        FreeResults(count, results);
        QxFreeMemory(diagnostics);
        return taken;
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------- Call

CallMethodsAsyncAgentResponse::CallMethodsAsyncAgentResponse(tagEnumStatusCode status, unsigned int count,
                                                             CallMethodResultStruct* results,
                                                             DiagnosticInfoStruct* diagnosticInfos, void* requestData)
    : AsyncAgentResponse(ServiceType_Call, status),
      m_count(count),
      m_results(results),
      m_diagnosticInfos(diagnosticInfos),
      m_requestData(requestData) {}

CallMethodsAsyncAgentResponse::~CallMethodsAsyncAgentResponse() {
    FreeResults(m_count, m_results);
    QxFreeMemory(m_diagnosticInfos);
    m_diagnosticInfos = nullptr;
}

tagEnumStatusCode FoundationStack::clientAsyncCallMethodsComplete(void* response, OpcUa_EncodeableType* type,
                                                                  RequestDescr* request, unsigned int status) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    unsigned int count = 0;
    CallMethodResultStruct* results = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    if (!StackBad(status)) {
        if (response == nullptr || type == nullptr) {
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (IsFault(type)) {
            result = FaultResult(response);
        } else if (type->TypeId == OpcUa_CallResponse_EncodeableType.TypeId) {
            const OpcUa_CallResponse* call = static_cast<const OpcUa_CallResponse*>(response);
            result = QxStatus(call->ResponseHeader.ServiceResult);
            tagEnumStatusCode converted =
                ClientServiceCall::CheckAnswerCount(*request, call->NoOfResults, call->Results,
                                                    call->ResponseHeader.ServiceResult,
                                                    "Error while processing Call response: ");
            ClientServiceCall::ItemStatuses noted("Call");
            if (!QxStatusIsBad(converted))
                converted = ConvertRecords(
                    call->NoOfResults, call->Results, count, results,
                    [&noted](CallMethodResultStruct& r, const OpcUa_CallMethodResult& s, unsigned int i) {
                        return ClientServiceCall::ItemOrItsStatus(
                            r, [&s](CallMethodResultStruct& m) { return m.set(s); }, &noted, i);
                    });
            if (!QxStatusIsBad(converted) && count > 0)
                converted = Diagnostics(call->NoOfDiagnosticInfos, call->DiagnosticInfos, count, diagnostics);
            if (QxStatusIsBad(converted)) {
                /* Only a lack of memory or an unmatched count gets here: the
                 * method results already made go back too, a partial answer
                 * is no answer. */
                FreeResults(count, results);
                result = converted;
            } else {
                noted.log(count);
            }
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    CallMethodsAsyncAgentResponse answer(result, count, results, diagnostics, request->m_requestData);
    if (request->m_callback != nullptr)
        request->m_callback(request->m_userObject, request->m_userData, request->m_contextNumber, &answer);
    return result;
}

// ---------------------------------------------------------------- Write

tagEnumStatusCode FoundationStack::clientAsyncWriteComplete(void* response, OpcUa_EncodeableType* type,
                                                            RequestDescr* request, unsigned int status) {
    if (request == nullptr || request->m_session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    unsigned int count = 0;
    tagEnumStatusCode* codes = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    if (!StackBad(status)) {
        if (response == nullptr || type == nullptr) {
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (IsFault(type)) {
            result = FaultResult(response);
        } else if (type->TypeId == OpcUa_WriteResponse_EncodeableType.TypeId) {
            const OpcUa_WriteResponse* write = static_cast<const OpcUa_WriteResponse*>(response);
            result = QxStatus(write->ResponseHeader.ServiceResult);
            const tagEnumStatusCode counted = ClientServiceCall::CheckAnswerCount(
                *request, write->NoOfResults, write->Results, write->ResponseHeader.ServiceResult,
                "Error while processing Write response: ");
            if (QxStatusIsBad(counted)) {
                result = counted;
            } else {
                if (write->NoOfResults > 0 && write->Results != nullptr) {
                    codes = static_cast<tagEnumStatusCode*>(
                        QxAllocateMemory(static_cast<size_t>(write->NoOfResults) * sizeof(tagEnumStatusCode)));
                    if (codes != nullptr) {
                        count = static_cast<unsigned int>(write->NoOfResults);
                        for (unsigned int i = 0; i < count; ++i) codes[i] = QxStatus(write->Results[i]);
                    }
                }
                if ((write->NoOfResults > 0 && write->Results != nullptr && codes == nullptr) ||
                    QxStatusIsBad(
                        Diagnostics(write->NoOfDiagnosticInfos, write->DiagnosticInfos, count, diagnostics))) {
                    QxFreeMemory(codes);
                    codes = nullptr;
                    count = 0;
                    result = QxStatus(OpcUa_BadOutOfMemory);
                }
            }
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    const tagEnumStatusCode taken =
        request->m_session->onWriteComplete(request->m_requestData, result, count, codes, diagnostics);
    // The session copies what it keeps of a Write: the arrays are always freed here.
    QxFreeMemory(codes);
    QxFreeMemory(diagnostics);
    return QxStatusIsBad(taken) ? taken : result;
}

// ---------------------------------------------------------------- Browse, BrowseNext, HistoryRead

namespace {

/* A node's references the client cannot hold (counted but not sent) are
 * that node's status, so that the other nodes' answers still arrive. */
tagEnumStatusCode SetBrowseResult(BrowseResultStruct& record, const OpcUa_BrowseResult& source,
                                  ClientServiceCall::ItemStatuses* noted, unsigned int index) {
    return ClientServiceCall::ItemOrItsStatus(
        record, [&source](BrowseResultStruct& r) { return r.set(source, 0); }, noted, index);
}

/* A node's history as the session gets it. A result without data (a node
 * the server could not read) is its status and continuation point; data the
 * client cannot take (a kind it does not know) becomes that node's status,
 * so that the other nodes' answers still arrive. */
tagEnumStatusCode SetHistoryResult(HistoryReadResultStruct& record, const OpcUa_HistoryReadResult& source,
                                   ClientServiceCall::ItemStatuses* noted, unsigned int index) {
    if (source.HistoryData.Encoding == OpcUa_ExtensionObjectEncoding_None) {
        record.m_statusCode = source.StatusCode;
        return record.m_continuationPoint.set(source.ContinuationPoint);
    }
    return ClientServiceCall::ItemOrItsStatus(
        record, [&source](HistoryReadResultStruct& r) { return r.set(source, 0); }, noted, index);
}

}  // namespace

tagEnumStatusCode FoundationStack::clientAsyncBrowseComplete(void* response, OpcUa_EncodeableType* type,
                                                             RequestDescr* request, unsigned int status) {
    return CompleteToSession<BrowseResultStruct, OpcUa_BrowseResponse>(
        response, type, request, status, OpcUa_BrowseResponse_EncodeableType,
        "Error while processing Browse response: ", "Browse", &SetBrowseResult,
        [](QxClientSession& session, void* data, tagEnumStatusCode result, unsigned int count,
           BrowseResultStruct* results, DiagnosticInfoStruct* diagnostics) {
            return session.onBrowseComplete(data, result, count, results, diagnostics);
        });
}

tagEnumStatusCode FoundationStack::clientAsyncBrowseNextComplete(void* response, OpcUa_EncodeableType* type,
                                                                 RequestDescr* request, unsigned int status) {
    return CompleteToSession<BrowseResultStruct, OpcUa_BrowseNextResponse>(
        response, type, request, status, OpcUa_BrowseNextResponse_EncodeableType,
        "Error while processing BrowseNext response: ", "BrowseNext", &SetBrowseResult,
        [](QxClientSession& session, void* data, tagEnumStatusCode result, unsigned int count,
           BrowseResultStruct* results, DiagnosticInfoStruct* diagnostics) {
            return session.onBrowseNextComplete(data, result, count, results, diagnostics);
        });
}

tagEnumStatusCode FoundationStack::clientAsyncHistoryReadComplete(void* response, OpcUa_EncodeableType* type,
                                                                  RequestDescr* request, unsigned int status) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    typedef tagEnumStatusCode (QxClientSession::*Operation)(void*, tagEnumStatusCode, unsigned int,
                                                            HistoryReadResultStruct*, DiagnosticInfoStruct*);
    Operation operation = nullptr;
    switch (request->m_requestType) {
        case ClientAsyncRequestType_HistoryReadRaw:
            operation = &QxClientSession::onHistoryReadRawComplete;
            break;
        case ClientAsyncRequestType_HistoryReadProcessed:
            operation = &QxClientSession::onHistoryReadProcessedComplete;
            break;
        case ClientAsyncRequestType_HistoryReadEvent:
            operation = &QxClientSession::onHistoryReadEventComplete;
            break;
        default:
            // Nobody can be told what this request was.
            return QxStatus(OpcUa_BadInternalError);
    }
    return CompleteToSession<HistoryReadResultStruct, OpcUa_HistoryReadResponse>(
        response, type, request, status, OpcUa_HistoryReadResponse_EncodeableType,
        "Error while processing HistoryRead response: ", "HistoryRead", &SetHistoryResult,
        [operation](QxClientSession& session, void* data, tagEnumStatusCode result, unsigned int count,
                    HistoryReadResultStruct* results, DiagnosticInfoStruct* diagnostics) {
            return (session.*operation)(data, result, count, results, diagnostics);
        });
}

// ---------------------------------------------------------------- QueryFirst, QueryNext

namespace {

tagEnumStatusCode SetDataSet(QueryDataSetStruct& record, const OpcUa_QueryDataSet& source, unsigned int) {
    return record.set(source);
}

}  // namespace

tagEnumStatusCode FoundationStack::clientAsyncQueryFirstComplete(void* response, OpcUa_EncodeableType* type,
                                                                 RequestDescr* request, unsigned int status) {
    if (request == nullptr || request->m_session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    unsigned int dataSetCount = 0, parsingCount = 0;
    QueryDataSetStruct* dataSets = nullptr;
    ParsingResultStruct* parsing = nullptr;
    ByteStringStruct* continuationPoint = nullptr;
    ContentFilterResultStruct* filterResult = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    auto freeAll = [&] {
        FreeResults(dataSetCount, dataSets);
        FreeResults(parsingCount, parsing);
        FreeOne(continuationPoint);
        FreeOne(filterResult);
        QxFreeMemory(diagnostics);
        diagnostics = nullptr;
    };
    if (!StackBad(status)) {
        if (response == nullptr || type == nullptr) {
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (IsFault(type)) {
            result = FaultResult(response);
        } else if (type->TypeId == OpcUa_QueryFirstResponse_EncodeableType.TypeId) {
            const OpcUa_QueryFirstResponse* query = static_cast<const OpcUa_QueryFirstResponse*>(response);
            result = QxStatus(query->ResponseHeader.ServiceResult);
            // Parsing results answer the node types asked, when there are any; the data sets are the server's choice.
            tagEnumStatusCode converted = QxStatus(OpcUa_Good);
            if (query->NoOfParsingResults > 0 && query->ParsingResults != nullptr &&
                static_cast<unsigned int>(query->NoOfParsingResults) != request->m_itemsAsked) {
                converted = QxStatus(OpcUa_BadUnknownResponse);
                CLIENT_SERVICE_LOG(Error, "Error while processing QueryFirst response: "
                                              << ClientServiceCall::StatusName(converted));
            }
            if (!QxStatusIsBad(converted))
                converted = ConvertRecords(query->NoOfQueryDataSets, query->QueryDataSets, dataSetCount, dataSets,
                                           &SetDataSet);
            if (!QxStatusIsBad(converted)) converted = NewByteString(query->ContinuationPoint, continuationPoint);
            if (!QxStatusIsBad(converted))
                converted = ConvertRecords(query->NoOfParsingResults, query->ParsingResults, parsingCount, parsing,
                                           [](ParsingResultStruct& r, const OpcUa_ParsingResult& s, unsigned int) { return r.set(s); });
            if (!QxStatusIsBad(converted)) {
                filterResult = static_cast<ContentFilterResultStruct*>(
                    QxAllocateMemoryInitialized(sizeof(ContentFilterResultStruct)));
                if (filterResult == nullptr) {
                    converted = QxStatus(OpcUa_BadOutOfMemory);
                } else {
                    new (filterResult) ContentFilterResultStruct();
                    converted = filterResult->set(query->FilterResult);
                }
            }
            if (!QxStatusIsBad(converted))
                converted = Diagnostics(query->NoOfDiagnosticInfos, query->DiagnosticInfos,
                                        std::max(dataSetCount, parsingCount), diagnostics);
            if (QxStatusIsBad(converted)) {
                freeAll();
                result = converted;
            }
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    const tagEnumStatusCode taken =
        request->m_session->onQueryFirstComplete(request->m_requestData, result, dataSetCount, dataSets,
                                                 continuationPoint, parsingCount, parsing, filterResult, diagnostics);
    if (QxStatusIsBad(taken)) {
        freeAll();
        return taken;
    }
    return result;
}

tagEnumStatusCode FoundationStack::clientAsyncQueryNextComplete(void* response, OpcUa_EncodeableType* type,
                                                                RequestDescr* request, unsigned int status) {
    if (request == nullptr || request->m_session.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = QxStatus(status);
    unsigned int count = 0;
    QueryDataSetStruct* dataSets = nullptr;
    ByteStringStruct* continuationPoint = nullptr;
    if (!StackBad(status)) {
        if (response == nullptr || type == nullptr) {
            result = QxStatus(OpcUa_BadInvalidArgument);
        } else if (IsFault(type)) {
            result = FaultResult(response);
        } else if (type->TypeId == OpcUa_QueryNextResponse_EncodeableType.TypeId) {
            const OpcUa_QueryNextResponse* query = static_cast<const OpcUa_QueryNextResponse*>(response);
            result = QxStatus(query->ResponseHeader.ServiceResult);
            tagEnumStatusCode converted =
                ConvertRecords(query->NoOfQueryDataSets, query->QueryDataSets, count, dataSets, &SetDataSet);
            if (!QxStatusIsBad(converted)) converted = NewByteString(query->RevisedContinuationPoint, continuationPoint);
            if (QxStatusIsBad(converted)) {
                FreeResults(count, dataSets);
                FreeOne(continuationPoint);
                result = converted;
            }
        } else {
            result = QxStatus(OpcUa_BadInvalidArgument);
        }
    }
    const tagEnumStatusCode taken =
        request->m_session->onQueryNextComplete(request->m_requestData, result, count, dataSets, continuationPoint);
    if (QxStatusIsBad(taken)) {
        FreeResults(count, dataSets);
        FreeOne(continuationPoint);
        return taken;
    }
    return result;
}
