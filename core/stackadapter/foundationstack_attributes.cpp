/* The attribute services of the server: Read and Write. Each call becomes a
 * transaction with one request per item; every item is checked against the
 * address space and the session user's rights before the application sees
 * it, and a failed item travels to the application with its status already
 * set. The response goes out when the application completes the last
 * request (serverEndRead, serverEndWrite). */
#include <cmath>
#include <new>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/types/nodeidstruct.h"
#include "core/types/uahelper.h"
#include "foundationstack.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_servicetypes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "servicebegin.h"
#include "sessionactivatedworkitem.h"

using ServiceBegin::CheckRange;
using ServiceBegin::TakeBack;
using ServiceBegin::TextOf;

namespace {

const char* const cSourceFoundationAttributes = "FoundationServer";
const unsigned char cReadBit = 1;
const unsigned int cValueAttributeFoundationAttributes = 13;
const unsigned char cWriteBit = 2;
const unsigned char cStatusWriteBit = 0x20;
const unsigned char cTimestampWriteBit = 0x40;

/* The check of an item whose node was looked up already (null: unknown,
 * BadNodeIdUnknown) against the user's rights for the wanted bits, where the
 * node's own refusal becomes refusedByNode. A caller that holds the lifetime
 * lock has the rights read under it, without the application lock. */
tagEnumStatusCode CheckNode(QxServerBaseNode* node, QxApplication* application, unsigned int attributeId,
                            unsigned int userGroupIndex, unsigned char wantedBits, tagEnumStatusCode refusedByNode) {
    if (node == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    if (application == nullptr) return QxStatus(OpcUa_BadInternalError);
    const tagEnumStatusCode permitted = application->checkUserPermission(
        node, static_cast<tagEnumAttributeId>(attributeId), userGroupIndex, wantedBits);
    return static_cast<unsigned int>(permitted) == OpcUa_Bad ? refusedByNode : permitted;
}

/* The same for a written item whose copy answered copied: its node looked
 * up and the user's rights read under one hold of the lifetime lock (which
 * destroy() clears the root under, and under which the rights need no
 * application lock); the node found is the node the request carries to the
 * application. */
tagEnumStatusCode CheckWriteItem(QxServerWriteRequest& request, tagEnumStatusCode copied, const NodeIdStruct& nodeId,
                                 unsigned int attributeId, unsigned int userGroupIndex, QxServerSession* session) {
    if (QxStatusIsBad(copied)) return copied;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    /* A value that brings its own status or timestamps writes more than the
     * value: the variable has to allow each (StatusWrite, TimestampWrite), and
     * the user's access to the variable as well, read the same way as the
     * write bit. A status is told only by not being Good: the decoded record
     * keeps no mark of a Good status sent explicitly. A node without the bit
     * refuses the combination; a user without it is denied. */
    const DataValueStruct& value = request.getWriteValueHandle_API()->m_value;
    const struct {
        bool wanted;
        unsigned char bit;
        const char* name;
    } parts[] = {
        {static_cast<unsigned int>(value.m_statusCode) != OpcUa_Good, cStatusWriteBit, "StatusWrite"},
        {!value.m_sourceTimestamp.isNull() || value.m_sourcePicoseconds != 0 || !value.m_serverTimestamp.isNull() ||
             value.m_serverPicoseconds != 0,
         cTimestampWriteBit, "TimestampWrite"},
    };
    tagEnumStatusCode status;
    const char* refused = nullptr;
    {
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        QxServerAddressSpaceRoot* root = QxServerAddressSpaceRoot::m_instance.get();
        KwCmnPointer<QxServerBaseNode> node = root == nullptr ? nullptr : root->getNodeInternal(&nodeId);
        request.setNode(node.get());
        status = CheckNode(node.get(), application.get(), attributeId, userGroupIndex, cWriteBit,
                           QxStatus(OpcUa_BadNotWritable));
        for (const auto& part : parts) {
            if (QxStatusIsBad(status) || attributeId != cValueAttributeFoundationAttributes) break;
            if (!part.wanted) continue;
            status = CheckNode(node.get(), application.get(), attributeId, userGroupIndex, part.bit,
                               QxStatus(OpcUa_BadWriteNotSupported));
            refused = part.name;
        }
    }
    // Logged after the hold: a trace callback of the application runs within the record's write.
    if (QxStatusIsBad(status) && refused != nullptr) {
        PEER_RECORD_LOG(session, PeerRecordGate::WriteRefused, NaltoUtil::TraceLevel::Warning,
                        NaltoUtil::TraceGroup::Core, cSourceFoundationAttributes,
                      "Write refused, " << refused << " not granted: "
                                        << NaltoUtil::boundedEscapedText(nodeId.toString(), NaltoUtil::cLoggedPeerText)
                                        << ". Err: " << QxGetEnumStatusCodeString(status));
    }
    return status;
}

}  // namespace

OpcUa_StatusCode FoundationStack::serverBeginRead(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                  OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    // Not const: the requests may take the texts of the items' NodeIds (the record goes when this returns).
    OpcUa_ReadRequest* read = request != nullptr ? static_cast<OpcUa_ReadRequest*>(*request) : nullptr;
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
            const size_t count = static_cast<size_t>(read->NoOfNodesToRead);
            // The transaction and its requests in one allocation.
            KwCmnPointer<QxServerReadTransaction> transaction(QxServerReadTransaction::makeWithRoom(
                count, static_cast<tagEnumTimestampsToReturn>(read->TimestampsToReturn), read->MaxAge, session.get(),
                endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            const unsigned int userGroup = session->getUserGroupIndex_API();
            /* Every request is made (all in one block of the transaction) and its
             * item copied first, with no lock held. Each item's check goes along
             * in its request: the status so far in the data value's status (where
             * a refusal ends up anyway), the node found as the request's node. */
            QxServerReadTransaction::RequestList requests = transaction->newList();
            if (!transaction->makeRequests(count, requests))
                return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
            const auto statusOf = [&requests](size_t i) -> tagEnumStatusCode& {
                return requests[i]->dataValue().m_statusCode;
            };
            for (size_t i = 0; i < count; ++i) {
                requests[i]->setUserGroupIndex(userGroup);
                statusOf(i) = requests[i]->takeReadValueId(read->NodesToRead[i]);
            }
            /* One node look-up per item and the user's rights of each, all under
             * one hold of the lifetime lock (which destroy() clears the root
             * under, and which guards the nodes' access attributes and, for
             * readers, the access groups): every change of the node index
             * holds it as well, so the look-ups take no index lock. The node
             * found is the node the request carries to the application. */
            {
                KwCmnPointer<QxApplication> application = QxApplication::m_instance;
                transaction->boundHeldBytes(application.isNull() ? QxApplication::cDefaultMaxReadValueBytes
                                                                  : application->getMaxReadValueBytes_API());
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
                if (!root.isNull()) {
                    root->withNodeIndex([&] {
                        for (size_t i = 0; i < count; ++i)
                            if (!QxStatusIsBad(statusOf(i)))
                                requests[i]->setNode(root->getNodeInternalNoLock(&requests[i]->valueId().m_nodeId));
                    });
                }
                for (size_t i = 0; i < count; ++i) {
                    if (!QxStatusIsBad(statusOf(i)))
                        statusOf(i) = CheckNode(requests[i]->getCheckedNode(), application.get(),
                                                read->NodesToRead[i].AttributeId, userGroup, cReadBit,
                                                QxStatus(OpcUa_BadNotReadable));
                    // Another session's security details (user, certificate) only for a granted user.
                    if (!QxStatusIsBad(statusOf(i)) && read->NodesToRead[i].AttributeId == cValueAttributeFoundationAttributes)
                        statusOf(i) = QxServerDiagnostics::checkSecurityDiagnosticsRead(requests[i]->getCheckedNode(),
                                                                                        session->getSessionNumberUnlocked(),
                                                                                        userGroup);
                }
            }
            const unsigned short own = QxServerNodeIdManager::getOstrikNamespaceIndex();
            bool diagnosticsNamed = false;
            // sent: the item's NodeId as the client sent it.
            const auto noteItem = [&](const NodeIdStruct& sent, unsigned int attributeId, tagEnumStatusCode checked) {
                diagnosticsNamed = diagnosticsNamed || isDiagnosticRelevantNode(sent, own);
                // The range's refusal has its own record.
                if (QxStatusIsBad(checked)) {
                    PEER_RECORD_LOG(session.get(), PeerRecordGate::ReadRefused, NaltoUtil::TraceLevel::Warning,
                                    NaltoUtil::TraceGroup::Core, cSourceFoundationAttributes,
                                  "You do not have access: "
                                      << NaltoUtil::boundedEscapedText(sent.toString(), NaltoUtil::cLoggedPeerText)
                                      << ":" << attributeId << ". Err: " << QxGetEnumStatusCodeString(checked));
                }
            };
            for (size_t i = 0; i < count; ++i) {
                const OpcUa_ReadValueId& item = read->NodesToRead[i];
                QxServerReadRequest* one = requests[i].get();
                const tagEnumStatusCode checked = statusOf(i);
                const ReadValueIdStruct& kept = one->valueId();
                statusOf(i) = CheckRange(checked, kept.m_indexRange, kept.m_nodeId, item.AttributeId);
                /* The request's NodeId (which may have taken the record's
                 * text); only an item whose attribute was refused left the
                 * request without one, and only its NodeId is copied. */
                if (kept.m_attributeId != 0) {
                    noteItem(kept.m_nodeId, item.AttributeId, checked);
                } else {
                    NodeIdStruct refusedItem;
                    refusedItem.set(item.NodeId);
                    noteItem(refusedItem, item.AttributeId, checked);
                }
            }
            transaction->addRequests(requests);
            if (diagnosticsNamed) ServiceBegin::RefreshDiagnostics();
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) return TakeBack(transaction, held, status);
            ServiceBegin::ListIfOpen(session.get(), transaction);
            return status;
        });
}

OpcUa_StatusCode FoundationStack::serverBeginWrite(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                   OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    // Not const: the requests may take the texts of the items' NodeIds (the record goes when this returns).
    OpcUa_WriteRequest* write = request != nullptr ? static_cast<OpcUa_WriteRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_Write, OpcUa_WriteRequest_EncodeableType, endpoint, context, request, requestType,
        [] { return QxStatus(OpcUa_Good); },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            const OpcUa_RequestHeader& header = write->RequestHeader;
            if (write->NoOfNodesToWrite < 1 || write->NodesToWrite == nullptr) return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(write->NoOfNodesToWrite);
            if (QxStatusIsBad(status)) return status;

            const std::string auditEntryId = TextOf(&header.AuditEntryId);
            // The transaction and its requests in one block for a call of a few items.
            KwCmnPointer<QxServerWriteTransaction> transaction(QxServerWriteTransaction::makeWithRoom(
                static_cast<size_t>(write->NoOfNodesToWrite), session.get(), endpoint, held, header.RequestHandle,
                auditEntryId.c_str(), header.ReturnDiagnostics, header.TimeoutHint));
            if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
            held = nullptr;
            transaction->reserve(static_cast<size_t>(write->NoOfNodesToWrite));
            const unsigned int userGroup = session->getUserGroupIndex_API();
            for (OpcUa_Int32 i = 0; i < write->NoOfNodesToWrite; ++i) {
                OpcUa_WriteValue& item = write->NodesToWrite[i];
                KwCmnPointer<QxServerWriteRequest> one(transaction->newRequest());
                if (one.isNull()) return TakeBack(transaction, held, QxStatus(OpcUa_BadOutOfMemory));
                one->setUserGroupIndex(userGroup);
                const tagEnumStatusCode copied = one->takeWriteValue(item);
                const WriteValueStruct* kept = one->getWriteValueHandle_API();
                one->setStatusCode_API(CheckRange(CheckWriteItem(*one, copied, kept->m_nodeId, item.AttributeId, userGroup, session.get()),
                                                  kept->m_indexRange, kept->m_nodeId, item.AttributeId));
                transaction->addRequestBeforeStart(one.get());
            }
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) return TakeBack(transaction, held, status);
            ServiceBegin::ListIfOpen(session.get(), transaction);
            return status;
        });
}
