/* The history and query services of the server: HistoryRead, QueryFirst and
 * QueryNext.
 *
 * A HistoryRead becomes a transaction of the kind its details name (raw,
 * processed or events) with one request per node; every item is checked
 * against the address space and the user's history rights before the
 * application sees it, and an item that names a continuation point takes it
 * over, so that no second call can continue the same read. With
 * ReleaseContinuationPoints the transaction only releases the named points
 * and answers at once, without the application.
 *
 * QueryFirst and QueryNext are answered by the library itself: the adapter
 * admits the call, hands the request to a query transaction and starts it;
 * the transaction decides what is wrong with a query and sends its response
 * (serverEndQueryFirst, serverEndQueryNext). */
#include <new>
#include <string>

#include "core/application/qxapplication.h"
#include "core/server/qxfilterbounds.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverhistoryreadtransaction.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxserversession.h"
#include "core/types/nodeidstruct.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_servicetypes.h"
#include "qx_enumerations.h"
#include "servicebegin.h"

namespace {

const char* const cSourceFoundationHistoryQuery = "FoundationServer";
// The history bit of a Variable's AccessLevel and of an Object's EventNotifier.
const unsigned char cHistoryReadBit = 4;
const unsigned int cTimestampsNeither = 3;
const unsigned int cValueAttribute = 13;

using ServiceBegin::IsBadOrUncertain;
using ServiceBegin::TextOf;

/* An item's status once its copy went well: the node must exist; events are
 * read from Objects whose EventNotifier has the history bit, values from
 * Variables the user may read the history of. */
tagEnumStatusCode CheckHistoryItem(const NodeIdStruct& nodeId, bool events, unsigned int userGroupIndex) {
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    KwCmnPointer<QxServerBaseNode> node = root.isNull() ? nullptr : root->getNodeInternal(&nodeId);
    if (node.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    const unsigned int nodeClass = node->getNodeClass_API();
    if (events) {
        const QxServerObject* object =
            nodeClass == QxNodeClass::Object ? dynamic_cast<const QxServerObject*>(node.get()) : nullptr;
        if (object == nullptr || (object->getEventNotifier() & cHistoryReadBit) == 0)
            return QxStatus(OpcUa_BadNotReadable);
        return QxStatus(OpcUa_Good);
    }
    if (nodeClass != QxNodeClass::Variable) return QxStatus(OpcUa_BadNotReadable);
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return QxStatus(OpcUa_BadInternalError);
    const tagEnumStatusCode permitted = application->checkUserPermission(
        node.get(), static_cast<tagEnumAttributeId>(cValueAttribute), userGroupIndex, cHistoryReadBit);
    return static_cast<unsigned int>(permitted) == OpcUa_Bad ? QxStatus(OpcUa_BadNotReadable) : permitted;
}

/* A HistoryRead whose transaction did not start: every point its items took
 * over leaves the session (no read will ever continue it), then the call is
 * taken back as for every transaction. */
tagEnumStatusCode AbortHistoryRead(KwCmnPointer<QxServerHistoryReadTransaction>& transaction, void*& held,
                                   tagEnumStatusCode status) {
    if (!transaction.isNull())
        for (const KwCmnPointer<QxServerHistoryReadRequest>& request : transaction->getRequests())
            if (request->hasContinuationPoint_API()) request->deleteContinuationPoint_API();
    return ServiceBegin::TakeBack(transaction, held, status);
}

KwCmnPointer<QxServerHistoryReadTransaction> NewHistoryReadTransaction(
    const HistoryReadDetailsStruct& details, const OpcUa_HistoryReadRequest& request, QxServerSession* session,
    OpcUa_Endpoint* endpoint, void* context, const std::string& auditEntryId, tagEnumStatusCode& status) {
    const OpcUa_RequestHeader& header = request.RequestHeader;
    const tagEnumTimestampsToReturn timestamps = static_cast<tagEnumTimestampsToReturn>(request.TimestampsToReturn);
    const bool release = request.ReleaseContinuationPoints != OpcUa_False;
    QxServerHistoryReadTransaction* made = nullptr;
    status = QxStatus(OpcUa_Good);
    switch (details.m_kind) {
        case HistoryReadDetailsStruct::KindRawModified: {
            const ReadRawModifiedDetailsStruct* raw = static_cast<const ReadRawModifiedDetailsStruct*>(details.m_pDetails);
            if (raw == nullptr || raw->m_isReadModified != 0) {
                status = QxStatus(OpcUa_BadHistoryOperationUnsupported);
                return nullptr;
            }
            made = new (std::nothrow) QxServerHistoryReadRawTransaction(
                timestamps, release, session, endpoint, context, header.RequestHandle, auditEntryId.c_str(),
                header.ReturnDiagnostics, header.TimeoutHint);
            break;
        }
        case HistoryReadDetailsStruct::KindProcessed:
            made = new (std::nothrow) QxServerHistoryReadProcessedTransaction(
                timestamps, release, session, endpoint, context, header.RequestHandle, auditEntryId.c_str(),
                header.ReturnDiagnostics, header.TimeoutHint);
            break;
        case HistoryReadDetailsStruct::KindEvent:
            made = new (std::nothrow) QxServerHistoryReadEventTransaction(
                timestamps, release, session, endpoint, context, header.RequestHandle, auditEntryId.c_str(),
                header.ReturnDiagnostics, header.TimeoutHint);
            break;
        default:
            status = QxStatus(OpcUa_BadHistoryOperationUnsupported);
            return nullptr;
    }
    if (made == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
    return made;
}

QxServerHistoryReadRequest* NewHistoryReadRequest(int kind, QxServerHistoryReadTransaction* transaction) {
    if (kind == HistoryReadDetailsStruct::KindRawModified)
        return new (std::nothrow) QxServerHistoryReadRawRequest(transaction);
    if (kind == HistoryReadDetailsStruct::KindProcessed)
        return new (std::nothrow) QxServerHistoryReadProcessedRequest(transaction);
    return new (std::nothrow) QxServerHistoryReadEventRequest(transaction);
}

/* An event read's filter is copied into the call and into each point the
 * read leaves: it is bounded as an event item's is before anything is
 * copied (its select clauses, its where clause elements, then the operands,
 * paths and encoded size that QxFilterBounds checks). BadTooManyOperations
 * and a record naming the setting; other details pass. */
tagEnumStatusCode CheckEventFilterSize(const OpcUa_ExtensionObject& details) {
    if (details.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) return QxStatus(OpcUa_Good);
    const OpcUa_EncodeableType* type = details.Body.EncodeableObject.Type;
    const void* body = details.Body.EncodeableObject.Object;
    if (type == nullptr || type->NamespaceUri != nullptr || body == nullptr ||
        type->TypeId != OpcUa_ReadEventDetails_EncodeableType.TypeId)
        return QxStatus(OpcUa_Good);
    const OpcUa_EventFilter& filter = static_cast<const OpcUa_ReadEventDetails*>(body)->Filter;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const unsigned long long maxSelect = application.isNull() ? QxApplication::cDefaultMaxSelectClausesPerEventFilter
                                                              : application->getMaxSelectClausesPerEventFilter_API();
    const unsigned long long maxElements = application.isNull() ? QxApplication::cDefaultMaxFilterElementsPerFilter
                                                                : application->getMaxFilterElementsPerFilter_API();
    const long long select = filter.SelectClauses != nullptr && filter.NoOfSelectClauses > 0 ? filter.NoOfSelectClauses : 0;
    const long long elements =
        filter.WhereClause.Elements != nullptr && filter.WhereClause.NoOfElements > 0 ? filter.WhereClause.NoOfElements : 0;
    if (static_cast<unsigned long long>(select) > maxSelect) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceFoundationHistoryQuery,
                      "HistoryRead refused: an event filter of " << select << " select clauses, at most "
                                                                 << maxSelect << " (MaxSelectClausesPerEventFilter)");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    if (static_cast<unsigned long long>(elements) > maxElements) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceFoundationHistoryQuery,
                      "HistoryRead refused: an event filter of " << elements << " where clause elements, at most "
                                                                 << maxElements << " (MaxFilterElementsPerFilter)");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    unsigned long long bytes = 0;
    return QxFilterBounds::checkEventFilter(filter, bytes);
}

// The begin of a HistoryRead past admission; held is the context while nobody else owns it.
tagEnumStatusCode BuildHistoryRead(const OpcUa_HistoryReadRequest& request, KwCmnPointer<QxServerSession>& session,
                                   OpcUa_Endpoint* endpoint, void*& held) {
    if (request.NoOfNodesToRead < 1 || request.NodesToRead == nullptr) return QxStatus(OpcUa_BadNothingToDo);
    tagEnumStatusCode status = FoundationStack::checkOperationCount(request.NoOfNodesToRead);
    if (QxStatusIsBad(status)) return status;
    const unsigned int timestamps = static_cast<unsigned int>(request.TimestampsToReturn);
    if (timestamps == cTimestampsNeither) return QxStatus(OpcUa_BadInvalidTimestampArgument);
    if (timestamps > cTimestampsNeither) return QxStatus(OpcUa_BadTimestampsToReturnInvalid);

    status = CheckEventFilterSize(request.HistoryReadDetails);
    if (QxStatusIsBad(status)) return status;
    HistoryReadDetailsStruct details;
    status = details.set(request.HistoryReadDetails);
    if (QxStatusIsBad(status)) return status;
    const std::string auditEntryId = TextOf(&request.RequestHeader.AuditEntryId);
    KwCmnPointer<QxServerHistoryReadTransaction> transaction =
        NewHistoryReadTransaction(details, request, session.get(), endpoint, held, auditEntryId, status);
    if (transaction.isNull()) return status;
    // From here on the transaction holds the context.
    held = nullptr;
    // What the call may hold of its nodes' history (QxApplication::setMaxHistoryReadResultBytes_API).
    transaction->boundHeldBytes(ServiceBegin::HeldBytesBound(&QxApplication::getMaxHistoryReadResultBytes_API,
                                                             QxApplication::cDefaultMaxHistoryReadResultBytes));
    status = transaction->setHistoryReadDetails(details);
    if (IsBadOrUncertain(status)) return AbortHistoryRead(transaction, held, status);
    const int kind = details.m_kind;
    const ReadProcessedDetailsStruct* processed =
        kind == HistoryReadDetailsStruct::KindProcessed
            ? static_cast<const ReadProcessedDetailsStruct*>(transaction->getHistoryReadDetails().m_pDetails)
            : nullptr;
    if (processed != nullptr && processed->m_noOfAggregateType != static_cast<unsigned int>(request.NoOfNodesToRead))
        return AbortHistoryRead(transaction, held, QxStatus(OpcUa_BadAggregateListMismatch));

    session->onStartAsyncRequestProcessing(transaction.get());
    transaction->reserve(static_cast<size_t>(request.NoOfNodesToRead));
    const unsigned int userGroup = session->getUserGroupIndex_API();
    for (OpcUa_Int32 i = 0; i < request.NoOfNodesToRead; ++i) {
        KwCmnPointer<QxServerHistoryReadRequest> one(NewHistoryReadRequest(kind, transaction.get()));
        if (one.isNull()) return AbortHistoryRead(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
        tagEnumStatusCode itemStatus = one->setRequestDetails(&request.NodesToRead[i]);
        if (processed != nullptr) {
            static_cast<QxServerHistoryReadProcessedRequest*>(one.get())
                ->setAggregateType(&processed->m_aggregateType[i]);
        }
        one->setUserGroupIndex(userGroup);
        if (!QxStatusIsBad(itemStatus))
            itemStatus = CheckHistoryItem(one->getRequestDetails_API()->m_nodeId,
                                          kind == HistoryReadDetailsStruct::KindEvent, userGroup);
        itemStatus = ServiceBegin::CheckRange(itemStatus, one->getRequestDetails_API()->m_indexRange,
                                              one->getRequestDetails_API()->m_nodeId, cValueAttribute);
        // A refused item continues nothing: the point it took over leaves the session with it.
        if (QxStatusIsBad(itemStatus) && one->hasContinuationPoint_API()) one->deleteContinuationPoint_API();
        one->setStatusCode_API(itemStatus);
        if (QxStatusIsBad(transaction->addRequest(one.get()))) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceFoundationHistoryQuery,
                          "Could not add a HistoryRead request to the transaction");
            return AbortHistoryRead(transaction, held, QxStatus(OpcUa_BadInternalError));
        }
    }
    status = transaction->start();
    if (IsBadOrUncertain(status)) return AbortHistoryRead(transaction, held, status);
    return status;
}

long long PathElements(const OpcUa_RelativePath& path) {
    return path.Elements != nullptr && path.NoOfElements > 0 ? path.NoOfElements : 0;
}

// The elements of the browse paths of the filter's AttributeOperands.
long long FilterPathElements(const OpcUa_ContentFilter& filter) {
    const unsigned int cAttributeOperandTypeId = 598;
    long long count = 0;
    for (OpcUa_Int32 i = 0; filter.Elements != nullptr && i < filter.NoOfElements; ++i) {
        const OpcUa_ContentFilterElement& element = filter.Elements[i];
        for (OpcUa_Int32 k = 0; element.FilterOperands != nullptr && k < element.NoOfFilterOperands; ++k) {
            const OpcUa_ExtensionObject& operand = element.FilterOperands[k];
            if (operand.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) continue;
            const OpcUa_EncodeableType* type = operand.Body.EncodeableObject.Type;
            const void* body = operand.Body.EncodeableObject.Object;
            if (type == nullptr || type->NamespaceUri != nullptr || type->TypeId != cAttributeOperandTypeId ||
                body == nullptr)
                continue;
            count += PathElements(static_cast<const OpcUa_AttributeOperand*>(body)->BrowsePath);
        }
    }
    return count;
}

/* The operations of a query: its node types, which the walk tests every
 * node against, their data descriptions, each of which becomes a value of
 * every data set found, and the elements of every relative path (of the
 * data descriptions and of the where clause's AttributeOperands), since
 * each candidate of every pass follows each element again. A QueryNext
 * carries one point: its paths were counted when its QueryFirst came. */
long long QueryOperations(const OpcUa_QueryFirstRequest& request) {
    long long count = request.NoOfNodeTypes > 0 ? request.NoOfNodeTypes : 0;
    for (OpcUa_Int32 i = 0; request.NodeTypes != nullptr && i < request.NoOfNodeTypes; ++i) {
        const OpcUa_NodeTypeDescription& type = request.NodeTypes[i];
        if (type.NoOfDataToReturn <= 0) continue;
        count += type.NoOfDataToReturn;
        for (OpcUa_Int32 j = 0; type.DataToReturn != nullptr && j < type.NoOfDataToReturn; ++j)
            count += PathElements(type.DataToReturn[j].RelativePath);
    }
    return count + FilterPathElements(request.Filter);
}
long long QueryOperations(const OpcUa_QueryNextRequest&) { return 1; }

// The twin begin handlers of QueryFirst and QueryNext.
template <class Request>
OpcUa_StatusCode BeginQuery(tagEnumServiceType service, const OpcUa_EncodeableType& expected,
                            OpcUa_Endpoint* endpoint, OpcUa_Handle context, OpcUa_Void** request,
                            OpcUa_EncodeableType* requestType) {
    const Request* query = request != nullptr ? static_cast<const Request*>(*request) : nullptr;
    return ServiceBegin::Begin(
        service, expected, endpoint, context, request, requestType, [] { return QxStatus(OpcUa_Good); },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const long long operations = QueryOperations(*query);
            tagEnumStatusCode status = FoundationStack::checkOperationCount(operations);
            if (QxStatusIsBad(status)) {
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                              cSourceFoundationHistoryQuery,
                              "Query refused: " << operations
                                                << " operations (node types, data descriptions and relative path "
                                                   "elements) beyond MaxOperationsPerRequest");
                return status;
            }
            const OpcUa_RequestHeader& header = query->RequestHeader;
            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerQueryTransaction> transaction(new (std::nothrow) QxServerQueryTransaction(
                session.get(), endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            // Only a request the transaction cannot take is refused here; its other findings are its answer.
            status = transaction->setClientRequest(query);
            if (QxStatusIsBad(status)) {
                held = transaction->detachStackContext();
                transaction->end();
                return status;
            }
            session->onStartAsyncRequestProcessing(transaction.get());
            // The query answers through its own end, possibly before start returns.
            transaction->start();
            return status;
        });
}

}  // namespace

OpcUa_StatusCode FoundationStack::serverBeginHistoryRead(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                         OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const OpcUa_HistoryReadRequest* read =
        request != nullptr ? static_cast<const OpcUa_HistoryReadRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_HistoryRead, OpcUa_HistoryReadRequest_EncodeableType, endpoint, context, request, requestType,
        [] { return QxStatus(OpcUa_Good); },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) {
            return BuildHistoryRead(*read, session, endpoint, held);
        });
}

OpcUa_StatusCode FoundationStack::serverBeginQueryFirst(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                        OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    return BeginQuery<OpcUa_QueryFirstRequest>(ServiceType_QueryFirst, OpcUa_QueryFirstRequest_EncodeableType,
                                               endpoint, context, request, requestType);
}

OpcUa_StatusCode FoundationStack::serverBeginQueryNext(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                       OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    return BeginQuery<OpcUa_QueryNextRequest>(ServiceType_QueryNext, OpcUa_QueryNextRequest_EncodeableType,
                                              endpoint, context, request, requestType);
}
