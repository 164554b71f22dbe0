/* The attribute services of the server: Read and Write. Each call becomes a
 * transaction with one request per item; every item is checked against the
 * address space and the session user's rights before the application sees
 * it, and a failed item travels to the application with its status already
 * set. The response goes out when the application completes the last
 * request (serverEndRead, serverEndWrite). */
#include <cmath>
#include <new>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/types/nodeidstruct.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_servicetypes.h"
#include "qx_enumerations.h"
#include "servicebegin.h"
#include "sessionactivatedworkitem.h"

using ServiceBegin::TakeBack;
using ServiceBegin::TextOf;

namespace {

const char* const cSource = "FoundationServer";
const unsigned char cReadBit = 1;
const unsigned char cWriteBit = 2;

/* The item's status after its copy: a good copy is checked against the node
 * (unknown: BadNodeIdUnknown) and the user's rights for the wanted bits,
 * where the node's own refusal becomes refusedByNode. */
tagEnumStatusCode CheckItem(tagEnumStatusCode copied, const NodeIdStruct& nodeId, unsigned int attributeId,
                            unsigned int userGroupIndex, unsigned char wantedBits, tagEnumStatusCode refusedByNode) {
    if (QxStatusIsBad(copied)) return copied;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    KwCmnPointer<QxServerBaseNode> node = root.isNull() ? nullptr : root->getNodeInternal(&nodeId);
    if (node.isNull()) return QxStatus(OpcUa_BadNodeIdUnknown);
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull()) return QxStatus(OpcUa_BadInternalError);
    const tagEnumStatusCode permitted = application->checkUserPermission(
        node.get(), static_cast<tagEnumAttributeId>(attributeId), userGroupIndex, wantedBits);
    return static_cast<unsigned int>(permitted) == OpcUa_Bad ? refusedByNode : permitted;
}

}  // namespace

OpcUa_StatusCode FoundationStack::serverBeginRead(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                  OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const OpcUa_ReadRequest* read = request != nullptr ? static_cast<const OpcUa_ReadRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_Read, OpcUa_ReadRequest_EncodeableType, endpoint, context, request, requestType,
        [] { return QxStatus(OpcUa_Good); },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = read->RequestHeader;
            if (read->NoOfNodesToRead < 1 || read->NodesToRead == nullptr) return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(read->NoOfNodesToRead);
            if (QxStatusIsBad(status)) return status;
            if (std::isnan(read->MaxAge) || read->MaxAge < 0) return QxStatus(OpcUa_BadMaxAgeInvalid);
            if (static_cast<unsigned int>(read->TimestampsToReturn) > 3)
                return QxStatus(OpcUa_BadTimestampsToReturnInvalid);

            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerReadTransaction> transaction(new (std::nothrow) QxServerReadTransaction(
                static_cast<tagEnumTimestampsToReturn>(read->TimestampsToReturn), read->MaxAge, session.get(),
                endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            session->onStartAsyncRequestProcessing(transaction.get());
            transaction->reserve(static_cast<size_t>(read->NoOfNodesToRead));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            bool diagnosticsNamed = false;
            for (OpcUa_Int32 i = 0; i < read->NoOfNodesToRead; ++i) {
                const OpcUa_ReadValueId& item = read->NodesToRead[i];
                KwCmnPointer<QxServerReadRequest> one(new (std::nothrow) QxServerReadRequest(transaction.get()));
                if (one.isNull()) return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                one->setUserGroupIndex(userGroup);
                // The NodeId as sent: the copy holds none when the attribute was refused.
                NodeIdStruct nodeId;
                nodeId.set(item.NodeId);
                const tagEnumStatusCode itemStatus = CheckItem(one->setReadValueId(item), nodeId, item.AttributeId,
                                                               userGroup, cReadBit, QxStatus(OpcUa_BadNotReadable));
                diagnosticsNamed = diagnosticsNamed || isDiagnosticRelevantNode(nodeId);
                if (QxStatusIsBad(itemStatus)) {
                    DataValueStruct failed;
                    failed.m_statusCode = itemStatus;
                    one->setDataValue_API(&failed);
                    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                                  "You do not have access: " << nodeId.toString() << ":" << item.AttributeId
                                                             << ". Err: " << QxGetEnumStatusCodeString(itemStatus));
                }
                transaction->addRequest(one.get());
            }
            if (diagnosticsNamed) ServiceBegin::RefreshDiagnostics();
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) return TakeBack(transaction, held, status);
            return status;
        });
}

OpcUa_StatusCode FoundationStack::serverBeginWrite(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                   OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    const OpcUa_WriteRequest* write = request != nullptr ? static_cast<const OpcUa_WriteRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_Write, OpcUa_WriteRequest_EncodeableType, endpoint, context, request, requestType,
        [] { return QxStatus(OpcUa_Good); },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = write->RequestHeader;
            if (write->NoOfNodesToWrite < 1 || write->NodesToWrite == nullptr) return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(write->NoOfNodesToWrite);
            if (QxStatusIsBad(status)) return status;

            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerWriteTransaction> transaction(new (std::nothrow) QxServerWriteTransaction(
                session.get(), endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            session->onStartAsyncRequestProcessing(transaction.get());
            transaction->reserve(static_cast<size_t>(write->NoOfNodesToWrite));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            for (OpcUa_Int32 i = 0; i < write->NoOfNodesToWrite; ++i) {
                const OpcUa_WriteValue& item = write->NodesToWrite[i];
                KwCmnPointer<QxServerWriteRequest> one(new (std::nothrow) QxServerWriteRequest(transaction.get()));
                if (one.isNull()) return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                one->setUserGroupIndex(userGroup);
                const tagEnumStatusCode copied = one->setWriteValue(item);
                one->setStatusCode_API(CheckItem(copied, one->getWriteValueHandle_API()->m_nodeId, item.AttributeId,
                                                 userGroup, cWriteBit, QxStatus(OpcUa_BadNotWritable)));
                transaction->addRequest(one.get());
            }
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) return TakeBack(transaction, held, status);
            return status;
        });
}
