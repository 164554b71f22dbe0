/*
 * Answers a method call that asks for the item handles of one subscription. executeRequest_API
 * checks the argument, finds the calling session and looks the id up among that session's own
 * subscriptions. It then either fills the output arguments through answerHandles or lets refusal
 * choose the status. Past the null check on the request, each path ends by setting the status and
 * completing the request, so a caller must not complete it again.
 */
#include "core/server/qxservergetmonitoreditems.h"

#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermethodcalltransaction.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/valuestruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {
const char* const cSourceGetMonitoredItems = "QxServerGetMonitoredItems";

// The call's one argument as a subscription id; false unless it is a scalar UInt32.
bool subscriptionIdOf(QxServerMethodCallRequest* request, unsigned int& id) {
    // The count is tested before inputs[0] is read, so a call without arguments never touches the
    // array.
    ValueStruct** inputs = request->getInputArgumentsHandle_API();
    if (request->getInputArgumentCount() != 1 || inputs == nullptr || inputs[0] == nullptr) return false;
    const ValueStruct& argument = *inputs[0];
    // Nothing is converted: an Int32 of the same value, or a UInt32 array with one element, is
    // refused as well.
    if (argument.getArrayType() != ValueStruct::ArrayTypeScalar ||
        argument.getDataType() != ValueStruct::DataTypeUInt32)
        return false;
    id = argument.getUInt32();
    return true;
}

// The handles of the session's subscription as the two output arguments.
tagEnumStatusCode answerHandles(QxServerSession* session, QxServerSubscription* subscription,
                                QxServerMethodCallRequest* request) {
    unsigned int count = 0;
    unsigned int* ids = nullptr;
    unsigned int* clientHandles = nullptr;
    tagEnumStatusCode status;
    {
        // Session lock first, then the lifetime semaphore. Both cover just the fetching of the
        // handles; the output arguments are built after they are released.
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        status = subscription->getMonitoredItemHandles(count, ids, clientHandles);
    }
    if (!QxStatusIsBad(status)) {
        ValueStruct outputs[2];
        status = outputs[0].setUInt32Array(ids, static_cast<int>(count));
        if (!QxStatusIsBad(status)) status = outputs[1].setUInt32Array(clientHandles, static_cast<int>(count));
        if (!QxStatusIsBad(status)) status = request->setOutputArguments_API(2, outputs);
    }
    // Reached on success and failure alike, because the steps above carry their status along
    // instead of returning early.
    QxFreeMemory(ids);
    QxFreeMemory(clientHandles);
    return status;
}

// Why the session has no subscription of that id: it is another session's, or nobody's.
tagEnumStatusCode refusal(QxServerSession* session, unsigned int subscriptionId) {
    // Without an endpoint there is nowhere to look for other sessions' subscriptions, so the id
    // counts as unknown.
    KwCmnPointer<QxServerEndpoint> endpoint = session->getEndpoint();
    if (endpoint.isNull()) return QxStatus(OpcUa_BadSubscriptionIdInvalid);
    NaltoUtil::SyncLock endpointGuard(endpoint->getEndpointLock());
    NaltoUtil::SyncLock sessionGuard(session->getLock());
    // If session A asks for id 7 and session B owns it, the endpoint finds it and A gets
    // BadUserAccessDenied; if nobody owns 7, A gets BadSubscriptionIdInvalid.
    return endpoint->getSubscription(subscriptionId).isNull() ? QxStatus(OpcUa_BadSubscriptionIdInvalid)
                                                              : QxStatus(OpcUa_BadUserAccessDenied);
}
}  // namespace

QxServerGetMonitoredItems::QxServerGetMonitoredItems() {}

QxServerGetMonitoredItems::QxServerGetMonitoredItems(void* twin) : QxServerMethod(twin) {}

QxServerGetMonitoredItems::~QxServerGetMonitoredItems() {}

tagEnumStatusCode QxServerGetMonitoredItems::init_API(NodeIdStruct* nodeId) {
    NodeIdStruct id;
    if (nodeId != nullptr) id.set(*nodeId);
    else id.setNumeric_API(0, cNodeNumber);
    // An id the node already has is not set again.
    if (!(getNodeId() == id)) {
        const tagEnumStatusCode set = setNodeId(id, false);
        if (QxStatusIsBad(set)) return set;
    }
    return QxServerMethod::init_API(nullptr);
}

tagEnumStatusCode QxServerGetMonitoredItems::executeRequest_API(QxServerMethodCallTransaction* transaction,
                                                                QxServerMethodCallRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    unsigned int subscriptionId = 0;
    if (!subscriptionIdOf(request, subscriptionId)) {
        status = QxStatus(OpcUa_BadInvalidArgument);
    } else {
        const tagEnumStatusCode argumentOk = QxStatus(OpcUa_Good);
        // The argument itself is marked Good once its type fits; a later refusal shows in the
        // call's status alone.
        request->setInputReturns_API(1, &argumentOk);
        // The transaction passed in wins; the request's own parent serves when none is given.
        KwCmnPointer<QxServerDataTransaction> parent =
            transaction != nullptr ? KwCmnPointer<QxServerDataTransaction>(transaction) : request->getParentTransaction();
        KwCmnPointer<QxServerSession> session = parent.isNull() ? KwCmnPointer<QxServerSession>() : parent->getSession();
        if (session.isNull()) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceGetMonitoredItems, "Unable to get session.");
            status = QxStatus(OpcUa_BadInternalError);
        } else {
            KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(subscriptionId);
            status = subscription.isNull() ? refusal(session.get(), subscriptionId)
                                           : answerHandles(session.get(), subscription.get(), request);
        }
    }
    request->setStatusCode_API(status);
    request->complete_API();
    return status;
}
