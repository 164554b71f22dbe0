#include "qxserverwritetransaction.h"

#include "core/stackadapter/foundationstack.h"
#include "core/types/uahelper.h"
#include "opcua_types.h"
#include "qxserverreadtransaction.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"

QxServerWriteTransaction::QxServerWriteTransaction(QxServerSession* session, void* endpointHandle,
                                                   void* stackContext, unsigned int requestHandle,
                                                   const char* auditEntryId, unsigned int returnDiagnostics,
                                                   unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_Write, session, endpointHandle, stackContext, requestHandle,
                              auditEntryId, returnDiagnostics, timeoutHint) {}

QxServerWriteTransaction::QxServerWriteTransaction(void* twin) : QxServerDataTransaction(twin) {
    m_serviceType = ServiceType_Write;
}

QxServerWriteTransaction::~QxServerWriteTransaction() {}

void QxServerWriteTransaction::addRequest(QxServerWriteRequest* request) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

void QxServerWriteTransaction::addRequestBeforeStart(QxServerWriteRequest* request) {
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

tagEnumStatusCode QxServerWriteTransaction::getRequests_API(unsigned int* count, QxServerWriteRequest*** requests) {
    return handOutRequests(m_requests, count, requests);
}

tagEnumStatusCode QxServerWriteTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerWriteTransaction",
                      "Invalid callback handle for m_QxSWriteTransactionHandleRequests!");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this));
}

void QxServerWriteTransaction::onRequestCompleted() {
    if (countCompletion(m_requestCount.load(std::memory_order_acquire))) complete();
}

tagEnumStatusCode QxServerWriteTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndWrite(this);
    releaseRequests(m_requests);
    return status;
}

tagEnumStatusCode QxServerWriteTransaction::complete_API(tagEnumStatusCode status) {
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

QxServerWriteRequest::QxServerWriteRequest() : m_statusCode(QxStatus(OpcUa_Good)) {}

QxServerWriteRequest::QxServerWriteRequest(QxServerWriteTransaction* parent)
    : m_parent(parent), m_statusCode(QxStatus(OpcUa_Good)) {}

QxServerWriteRequest::~QxServerWriteRequest() {}

tagEnumStatusCode QxServerWriteRequest::setWriteValue(const _OpcUa_WriteValue& value) {
    return m_writeValue.set(value);
}

tagEnumStatusCode QxServerWriteRequest::takeWriteValue(OpcUa_WriteValue& value) {
    if (value.NodeId.IdentifierType != OpcUa_IdentifierType_String || !UaHelper::HeapIsShared())
        return m_writeValue.set(value);
    // Everything but the NodeId's text is copied: the copy is made of a numeric NodeId in its place.
    OpcUa_WriteValue rest = value;
    rest.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    rest.NodeId.Identifier.Numeric = 0;
    const tagEnumStatusCode status = m_writeValue.set(rest);
    if (static_cast<unsigned int>(status) == OpcUa_BadAttributeIdInvalid) return status;  // nothing kept, as set does
    QxServerReadRequest::takeNodeIdText(m_writeValue.m_nodeId, value.NodeId);
    return status;
}

tagEnumStatusCode QxServerWriteRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_Write);
}

void QxServerWriteRequest::setNode(QxServerBaseNode* node) { m_node = node; }

QxServerBaseNode* QxServerWriteRequest::getNode_API() {
    if (!m_node.isNull()) {
        m_node->addRef();
        return m_node.get();
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return nullptr;
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&m_writeValue.m_nodeId);
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}
