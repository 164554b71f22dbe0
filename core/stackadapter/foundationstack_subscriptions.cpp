/* The subscription services of the server: CreateSubscription,
 * ModifySubscription, SetPublishingMode, Publish and Republish.
 *
 * The first three and Republish are answered before the handler returns
 * (the stack sends a ServiceFault for a bad result). A Publish request is
 * kept open: it becomes a ServerPublishRequest that the session answers at
 * once or parks until one of its subscriptions has something to send; the
 * answer leaves from the worker thread. */
#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/peerrecordlog.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/servernotificationmessage.h"
#include "foundationstack.h"
#include "servicebegin.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_statics.h"
#include "core/types/stackarray.h"

namespace {

const char* const cSource = "FoundationServer";

#define SERVER_LOG(level, ...) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, __VA_ARGS__)

const char* StatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

unsigned int MaxSubscriptionsPerSession() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return application.isNull() ? QxApplication::cDefaultMaxSubscriptionsPerSession
                                : application->getMaxSubscriptionsPerSession_API();
}

unsigned int MaxSubscriptions() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    return application.isNull() ? QxApplication::cDefaultMaxSubscriptions : application->getMaxSubscriptions_API();
}

/* The work of CreateSubscription after admission: the subscription is made,
 * created (the application may refuse it in OnCreate) and registered with
 * the endpoint, the session and the scheduler. A registration that fails
 * part-way takes the subscription down as a client's deletion would. */
tagEnumStatusCode CreateSubscription(QxServerEndpoint* endpoint, QxServerSession* session, double interval,
                                     unsigned int lifetimeCount, unsigned int keepAliveCount,
                                     unsigned int maxNotifications, bool enabled, unsigned char priority,
                                     OpcUa_UInt32* id, OpcUa_Double* revisedInterval, OpcUa_UInt32* revisedLifetime,
                                     OpcUa_UInt32* revisedKeepAlive) {
    /* Checked before an id is drawn: a client creating subscriptions without
     * end would otherwise keep timers and memory without bound. The check
     * reserves the place in the same step (under the session lock), for the
     * session's own requests may meet here: one read on its old channel
     * while it is activated on another, each on its connection's thread,
     * with the application's OnCreate between the check and the add. */
    const unsigned int limit = MaxSubscriptionsPerSession();
    if (!session->reserveSubscriptionPlace(limit)) {
        PEER_RECORD_LOG(session, PeerRecordGate::SubscriptionRefused, NaltoUtil::TraceLevel::Warning,
                        NaltoUtil::TraceGroup::Core, cSource,
                        "Create subscription denied: the session holds the most subscriptions allowed (" << limit
                                                                                                         << ")");
        return QxStatus(OpcUa_BadTooManySubscriptions);
    }
    // Each place held goes to its registry's entry, or back when the creation fails before that.
    struct PlaceGuard {
        QxServerSession* session;
        bool sessionHeld = true;
        bool serverHeld = false;
        ~PlaceGuard() {
            if (sessionHeld) session->releaseSubscriptionPlace();
            if (serverHeld) QxServerEndpoint::releaseSubscriptionPlace();
        }
    } places{session};
    /* The server's bound takes its place at once (one atomic step, no lock),
     * so that creations on other sessions and endpoints meanwhile cannot pass
     * it together; the place goes to the endpoint's entry, or back. */
    const unsigned int serverLimit = MaxSubscriptions();
    if (!QxServerEndpoint::reserveSubscriptionPlace(serverLimit)) {
        PEER_RECORD_LOG(session, PeerRecordGate::SubscriptionRefused, NaltoUtil::TraceLevel::Warning,
                        NaltoUtil::TraceGroup::Core, cSource,
                        "Create subscription denied: the server holds the most subscriptions allowed ("
                            << serverLimit << ", setMaxSubscriptions_API)");
        return QxStatus(OpcUa_BadTooManySubscriptions);
    }
    places.serverHeld = true;
    KwCmnPointer<QxServerSubscription> subscription(new (std::nothrow) QxServerSubscription());
    if (subscription.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    const unsigned int subscriptionId = endpoint->getNextFreeSubscriptionId();
    tagEnumStatusCode status = subscription->create(session, subscriptionId, interval, lifetimeCount, keepAliveCount,
                                                    maxNotifications, priority, enabled);
    if (QxStatusIsBad(status)) {
        SERVER_LOG(Warning, "Create subscription denied: " << StatusName(status));
        return status;
    }
    *id = subscription->getSubscriptionId();
    *revisedInterval = subscription->getPublishingInterval_API();
    *revisedLifetime = subscription->getMaxLifetimeCount_API();
    *revisedKeepAlive = subscription->getMaxKeepAliveCount_API();
    status = endpoint->addSubscription(subscription.get(), true);
    if (QxStatusIsBad(status)) {
        SERVER_LOG(Error, "Failed to add subscription to endpoint: " << StatusName(status));
    } else {
        // The entry holds the place now; its removal (the deletion below included) gives it back.
        places.serverHeld = false;
        status = session->addSubscription(subscription.get(), true);
        if (QxStatusIsBad(status)) {
            SERVER_LOG(Error, "Failed to add subscription to session: " << StatusName(status));
        } else {
            // Likewise the session's entry holds the session's place.
            places.sessionHeld = false;
            status = subscription->startPublishing();
            if (QxStatusIsBad(status)) SERVER_LOG(Error, "Failed to schedule subscription: " << StatusName(status));
        }
    }
    if (QxStatusIsBad(status)) SubscriptionDeleteWorkItem::deleteInternally(session, subscription.get());
    return status;
}

using ServiceBegin::AnswerAtOnce;

}  // namespace

OpcUa_StatusCode FoundationStack::serverCreateSubscription(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Double aRequestedPublishingInterval, OpcUa_UInt32 aRequestedLifetimeCount,
    OpcUa_UInt32 aRequestedMaxKeepAliveCount, OpcUa_UInt32 aMaxNotificationsPerPublish,
    OpcUa_Boolean aPublishingEnabled, OpcUa_Byte aPriority, OpcUa_ResponseHeader* pResponseHeader,
    OpcUa_UInt32* pSubscriptionId, OpcUa_Double* pRevisedPublishingInterval, OpcUa_UInt32* pRevisedLifetimeCount,
    OpcUa_UInt32* pRevisedMaxKeepAliveCount) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pSubscriptionId == nullptr || pRevisedPublishingInterval == nullptr || pRevisedLifetimeCount == nullptr ||
        pRevisedMaxKeepAliveCount == nullptr)
        return OpcUa_BadInvalidArgument;
    return AnswerAtOnce(ServiceType_CreateSubscription, pEndpoint, hContext, pRequestHeader, pResponseHeader,
                        [&](tagEnumStatusCode admitted, QxServerEndpoint* endpoint, QxServerSession* session) {
                            if (QxStatusIsBad(admitted)) return admitted;
                            return CreateSubscription(
                                endpoint, session, aRequestedPublishingInterval, aRequestedLifetimeCount,
                                aRequestedMaxKeepAliveCount, aMaxNotificationsPerPublish,
                                aPublishingEnabled != OpcUa_False, aPriority, pSubscriptionId,
                                pRevisedPublishingInterval, pRevisedLifetimeCount, pRevisedMaxKeepAliveCount);
                        });
}

OpcUa_StatusCode FoundationStack::serverModifySubscription(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_UInt32 aSubscriptionId, OpcUa_Double aRequestedPublishingInterval, OpcUa_UInt32 aRequestedLifetimeCount,
    OpcUa_UInt32 aRequestedMaxKeepAliveCount, OpcUa_UInt32 aMaxNotificationsPerPublish, OpcUa_Byte aPriority,
    OpcUa_ResponseHeader* pResponseHeader, OpcUa_Double* pRevisedPublishingInterval,
    OpcUa_UInt32* pRevisedLifetimeCount, OpcUa_UInt32* pRevisedMaxKeepAliveCount) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pRevisedPublishingInterval == nullptr || pRevisedLifetimeCount == nullptr ||
        pRevisedMaxKeepAliveCount == nullptr)
        return OpcUa_BadInvalidArgument;
    return AnswerAtOnce(
        ServiceType_ModifySubscription, pEndpoint, hContext, pRequestHeader, pResponseHeader,
        [&](tagEnumStatusCode admitted, QxServerEndpoint*, QxServerSession* session) -> tagEnumStatusCode {
            if (QxStatusIsBad(admitted)) return admitted;
            // Looked up by the admitting session: another session's subscription is unknown here.
            KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(aSubscriptionId);
            if (subscription.isNull()) {
                SERVER_LOG(Error, "Failed to get subscriptionm, id = " << aSubscriptionId);
                return QxStatus(OpcUa_BadSubscriptionIdInvalid);
            }
            const tagEnumStatusCode status =
                subscription->modify(aRequestedPublishingInterval, aRequestedLifetimeCount,
                                     aRequestedMaxKeepAliveCount, aMaxNotificationsPerPublish, aPriority);
            const bool modified = !QxStatusIsBad(status);
            *pRevisedPublishingInterval = modified ? subscription->getPublishingInterval_API() : 0;
            *pRevisedLifetimeCount = modified ? subscription->getMaxLifetimeCount_API() : 0;
            *pRevisedMaxKeepAliveCount = modified ? subscription->getMaxKeepAliveCount_API() : 0;
            return status;
        });
}

OpcUa_StatusCode FoundationStack::serverSetPublishingMode(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, const OpcUa_RequestHeader* pRequestHeader,
    OpcUa_Boolean aPublishingEnabled, OpcUa_Int32 nNoOfSubscriptionIds, const OpcUa_UInt32* pSubscriptionIds,
    OpcUa_ResponseHeader* pResponseHeader, OpcUa_Int32* pNoOfResults, OpcUa_StatusCode** pResults,
    OpcUa_Int32* pNoOfDiagnosticInfos, OpcUa_DiagnosticInfo** pDiagnosticInfos) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pNoOfResults == nullptr || pResults == nullptr || pNoOfDiagnosticInfos == nullptr ||
        pDiagnosticInfos == nullptr || (nNoOfSubscriptionIds > 0 && pSubscriptionIds == nullptr))
        return OpcUa_BadInvalidArgument;
    return AnswerAtOnce(
        ServiceType_SetPublishingMode, pEndpoint, hContext, pRequestHeader, pResponseHeader,
        [&](tagEnumStatusCode admitted, QxServerEndpoint* endpoint, QxServerSession* session) -> tagEnumStatusCode {
            if (QxStatusIsBad(admitted)) return admitted;
            // An empty list is answered Good with no results: this service has no nothing-to-do refusal.
            const tagEnumStatusCode counted = checkOperationCount(nNoOfSubscriptionIds);
            if (QxStatusIsBad(counted)) return counted;
            const size_t count = nNoOfSubscriptionIds > 0 ? static_cast<size_t>(nNoOfSubscriptionIds) : 0;
            NaltoUtil::SyncLock endpointGuard(endpoint->getEndpointLock());
            NaltoUtil::SyncLock sessionGuard(session->getLock());
            *pResults = static_cast<OpcUa_StatusCode*>(
                StackArrayAlloc(count, sizeof(OpcUa_StatusCode)));
            if (*pResults == nullptr) {
                *pNoOfResults = 0;
                return QxStatus(OpcUa_BadOutOfMemory);
            }
            *pNoOfResults = static_cast<OpcUa_Int32>(count);
            for (size_t i = 0; i < count; ++i) {
                KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(pSubscriptionIds[i]);
                if (subscription.isNull()) {
                    (*pResults)[i] = OpcUa_BadSubscriptionIdInvalid;
                    continue;
                }
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                subscription->setPublishingMode(aPublishingEnabled != OpcUa_False);
                (*pResults)[i] = OpcUa_Good;
            }
            return QxStatus(OpcUa_Good);
        });
}

OpcUa_StatusCode FoundationStack::serverBeginPublish(OpcUa_Endpoint* endpointHandle, OpcUa_Handle context,
                                                     OpcUa_Void** request, OpcUa_EncodeableType* requestType) {
    if (endpointHandle == nullptr || context == nullptr || request == nullptr || *request == nullptr ||
        requestType == nullptr)
        return OpcUa_BadInvalidArgument;
    if (requestType->TypeId != OpcUa_PublishRequest_EncodeableType.TypeId) return OpcUa_BadInternalError;
    const OpcUa_PublishRequest* publish = static_cast<const OpcUa_PublishRequest*>(*request);
    const OpcUa_RequestHeader& header = publish->RequestHeader;
    unsigned int startTick = 0;
    KwCmnPointer<QxServerEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    tagEnumStatusCode status = prepareRequestProcessing(ServiceType_Publish, endpointHandle, &header, startTick,
                                                        endpoint, context, session, true);
    /* Each acknowledgement is an operation: a request naming more than the
     * limit is refused whole before anything of it is kept. */
    if (!QxStatusIsBad(status)) status = checkOperationCount(publish->NoOfSubscriptionAcknowledgements);
    if (!QxStatusIsBad(status)) {
        /* The session's lock alone, then the lifetime lock (inside publish):
         * the parked queue, the late messages and the subscriptions are the
         * session's, and the publishing timer's expiry does the same work
         * under the same two locks. No registry of the endpoint is read or
         * changed here; a session closed meanwhile has no queue left and the
         * request is answered with a fault. */
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        ServerPublishRequest* parked = new (std::nothrow) ServerPublishRequest(
            session.get(), endpointHandle, context, header.RequestHandle,
            ServerPublishRequest::expiryTickOf(NaltoUtil::Timer::currentTickCount64(), header.TimeoutHint));
        if (parked == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            // From here on the request answers through its own context.
            tagEnumStatusCode answer = QxStatus(OpcUa_Good);
            const OpcUa_Int32 count = publish->NoOfSubscriptionAcknowledgements;
            if (count > 0 && publish->SubscriptionAcknowledgements == nullptr) {
                SERVER_LOG(Error, "Invalid arguments for subscription acknowledgments. Null pointer.");
                answer = QxStatus(OpcUa_BadInvalidArgument);
            } else if (count > 0) {
                answer = parked->setAcknowledgements(publish->SubscriptionAcknowledgements, static_cast<size_t>(count));
                if (QxStatusIsBad(answer)) SERVER_LOG(Error, "Failed to allocate memory for publish response results array.");
            }
            if (!QxStatusIsBad(answer)) {
                // Listed under the session lock held here, where a Cancel or a close finds it.
                session->listPublishCall(parked);
                NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
                answer = session->publish(parked);
                // Good: the session, its queue or a work item owns the request now.
                if (!QxStatusIsBad(answer)) parked = nullptr;
                else SERVER_LOG(Error, "Failed to queue the publish request: " << StatusName(answer));
            }
            if (parked != nullptr) {
                parked->endResponseWithFault(answer);
                delete parked;
            }
        }
    }
    if (QxStatusIsBad(status)) {
        void* held = context;
        status = serverEndResponseWithFault(ServiceType_Publish, session.get(), endpointHandle, held,
                                            header.RequestHandle, status);
    }
    logBeginTiming(ServiceType_Publish, startTick, status);
    return static_cast<OpcUa_StatusCode>(status);
}

OpcUa_StatusCode FoundationStack::serverRepublish(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                  const OpcUa_RequestHeader* pRequestHeader,
                                                  OpcUa_UInt32 aSubscriptionId, OpcUa_UInt32 aRetransmitSequenceNumber,
                                                  OpcUa_ResponseHeader* pResponseHeader,
                                                  OpcUa_NotificationMessage* pNotificationMessage) {
    if (pEndpoint == nullptr || hContext == nullptr || pRequestHeader == nullptr || pResponseHeader == nullptr ||
        pNotificationMessage == nullptr)
        return OpcUa_BadInvalidArgument;
    return AnswerAtOnce(
        ServiceType_Republish, pEndpoint, hContext, pRequestHeader, pResponseHeader,
        [&](tagEnumStatusCode admitted, QxServerEndpoint*, QxServerSession* session) -> tagEnumStatusCode {
            if (QxStatusIsBad(admitted)) {
                // Whatever kept the request out, the client learns only that its arguments were wrong.
                SERVER_LOG(Error, "Failed to get endpoint");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
            /* The session's lock only, as the Publish answer takes it: the copy
             * of a kept message (up to the session's whole notification budget)
             * and its measuring encode would otherwise hold up every session of
             * the endpoint and the process-wide lifetime lock; the look-up takes
             * the lifetime lock itself, and the reference keeps the message. */
            NaltoUtil::SyncLock sessionGuard(session->getLock());
            KwCmnPointer<ServerNotificationMessage> message;
            tagEnumStatusCode status = session->republish(aSubscriptionId, aRetransmitSequenceNumber, message);
            // The kept message stays kept: a Republish does not acknowledge it.
            if (!QxStatusIsBad(status) && !message.isNull())
                status = message->getNotificationMessage(*pNotificationMessage, session->getPreferredLocales());
            // The response record begins with its header; one beyond the client's bound is answered as a fault.
            if (!QxStatusIsBad(status))
                status =
                    checkResponseSize(session, pEndpoint, pResponseHeader, &OpcUa_RepublishResponse_EncodeableType);
            return status;
        });
}
