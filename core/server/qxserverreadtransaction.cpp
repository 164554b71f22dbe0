#include "qxserverreadtransaction.h"

#include "capi/QxDataValue.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"

namespace {
const char* const cSource = "QxServerReadTransaction";
const unsigned int cTimestampsSource = 0;
const unsigned int cTimestampsServer = 1;
const unsigned int cTimestampsBoth = 2;
const unsigned int cAttributeValue = 13;
}  // namespace

QxServerReadTransaction::QxServerReadTransaction(tagEnumTimestampsToReturn timestampsToReturn, double maxAge,
                                                 QxServerSession* session, void* endpointHandle,
                                                 void* stackContext, unsigned int requestHandle,
                                                 const char* auditEntryId, unsigned int returnDiagnostics,
                                                 unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_Read, session, endpointHandle, stackContext, requestHandle, auditEntryId,
                              returnDiagnostics, timeoutHint),
      m_maxAge(maxAge),
      m_timestampsToReturn(timestampsToReturn) {}

QxServerReadTransaction::QxServerReadTransaction(void* twin)
    : QxServerDataTransaction(twin), m_maxAge(0), m_timestampsToReturn(static_cast<tagEnumTimestampsToReturn>(0)) {
    m_serviceType = ServiceType_Read;
}

QxServerReadTransaction::~QxServerReadTransaction() {}

void QxServerReadTransaction::addRequest(QxServerReadRequest* request) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    m_requests.push_back(request);
}

void QxServerReadTransaction::addRequests(std::vector<KwCmnPointer<QxServerReadRequest>>& requests) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    if (m_requests.empty()) {
        m_requests.swap(requests);
        return;
    }
    m_requests.insert(m_requests.end(), requests.begin(), requests.end());
    requests.clear();
}

bool QxServerReadTransaction::countOneCompletion() {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    return countCompletion(m_requests.size());
}

void QxServerReadTransaction::getRequests_API(unsigned int* count, QxServerReadRequest*** requests) {
    handOutRequests(m_requests, count, requests);
}

tagEnumStatusCode QxServerReadTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSReadTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Invalid callback handle for m_QxSReadTransactionHandleRequests!");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this));
}

void QxServerReadTransaction::onRequestCompleted() {
    size_t count;
    {
        NaltoUtil::SyncLock guard(m_TransactionSync);
        count = m_requests.size();
    }
    if (countCompletion(count)) complete();
}

tagEnumStatusCode QxServerReadTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndRead(this);
    releaseRequests(m_requests);
    return status;
}

tagEnumStatusCode QxServerReadTransaction::complete_API(tagEnumStatusCode status) {
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

tagEnumStatusCode QxServerReadTransaction::updateTimeStamps_API(DataValueStruct* dataValue,
                                                                unsigned int attributeId) {
    if (dataValue == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const DateTimeStruct now = DateTimeStruct::utcNow();
    switch (static_cast<unsigned int>(m_timestampsToReturn)) {
        case cTimestampsSource:
            if (dataValue->m_sourceTimestamp.isNull()) dataValue->m_sourceTimestamp = now;
            dataValue->m_serverTimestamp = DateTimeStruct();
            dataValue->m_serverPicoseconds = 0;
            break;
        case cTimestampsServer:
            if (dataValue->m_serverTimestamp.isNull()) dataValue->m_serverTimestamp = now;
            dataValue->m_sourceTimestamp = DateTimeStruct();
            dataValue->m_sourcePicoseconds = 0;
            break;
        case cTimestampsBoth:
            if (dataValue->m_sourceTimestamp.isNull()) dataValue->m_sourceTimestamp = now;
            if (dataValue->m_serverTimestamp.isNull()) dataValue->m_serverTimestamp = now;
            break;
        default:
            dataValue->m_sourceTimestamp = DateTimeStruct();
            dataValue->m_serverTimestamp = DateTimeStruct();
            dataValue->m_sourcePicoseconds = 0;
            dataValue->m_serverPicoseconds = 0;
            break;
    }
    if (attributeId != cAttributeValue) {
        dataValue->m_sourceTimestamp = DateTimeStruct();
        dataValue->m_sourcePicoseconds = 0;
    }
    return QxStatus(OpcUa_Good);
}

QxServerReadRequest::QxServerReadRequest() {}

QxServerReadRequest::QxServerReadRequest(QxServerReadTransaction* parent) : m_parent(parent) {}

QxServerReadRequest::~QxServerReadRequest() {}

tagEnumStatusCode QxServerReadRequest::setReadValueId(const _OpcUa_ReadValueId& valueId) {
    return m_readValueId.set(valueId);
}

tagEnumStatusCode QxServerReadRequest::setDataValue_API(const DataValueStruct* dataValue) {
    return QxStatus(QxDataValueSet(&m_dataValue, dataValue));
}

tagEnumStatusCode QxServerReadRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_Read);
}

tagEnumStatusCode QxServerReadRequest::complete_API() {
    if (m_parent.isNull()) return completePlain();
    bool last = false;
    {
        // The state and the count move together: one acquisition of the lock per completion.
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        if (m_state == RequestState_Completed) return QxStatus(OpcUa_BadNothingToDo);
        m_state = RequestState_Completed;
        last = m_parent->countOneCompletion();
    }
    if (last) m_parent->complete();
    return QxStatus(OpcUa_Good);
}

void QxServerReadRequest::setNode(QxServerBaseNode* node) { m_node = node; }

QxServerBaseNode* QxServerReadRequest::getNode_API() {
    if (!m_node.isNull()) {
        m_node->addRef();
        return m_node.get();
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return nullptr;
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&m_readValueId.m_nodeId);
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}

void QxServerReadRequest::complete(tagEnumStatusCode status) {
    DataValueStruct result;
    result.m_statusCode = status;
    setDataValue_API(&result);
    m_state = RequestState_Completed;
}
