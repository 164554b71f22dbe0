/* The begin handlers of CreateMonitoredItems, DeleteMonitoredItems and
 * DeleteSubscriptions. Each call becomes a transaction with one request per
 * item or id, built under the endpoint's, the session's, the transaction
 * and the lifetime lock and started after they are released; the
 * application completes the requests and the last completion answers the
 * call (serverEndCreateMonitoredItems, serverEndDeleteMonitoredItems,
 * serverEndDeleteSubscriptions).
 *
 * A created item is checked and configured here, but it joins its
 * subscription only when the response has left, so that no notification
 * of it can overtake the id the client learns from the response. */
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversubscription.h"
#include "core/types/nodeidstruct.h"
#include "core/types/uahelper.h"
#include "core/server/peerrecordlog.h"
#include "foundationstack.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_servicetypes.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "servicebegin.h"

namespace {

const char* const cSourceFoundationCreateDelete = "FoundationServer";

#define CD_LOG(level, ...) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSourceFoundationCreateDelete, __VA_ARGS__)

/* The kind of item a requested filter asks for: none (or a decoded filter of
 * another type, which the item's own filter check refuses) a data-change
 * item, an EventFilter an event item. A filter whose body the stack left
 * undecoded, or decoded without a type, makes no item. */
KwCmnPointer<QxServerMonitoredItem> MakeItem(const OpcUa_ExtensionObject& filter) {
    switch (filter.Encoding) {
        case OpcUa_ExtensionObjectEncoding_None:
            return new (std::nothrow) QxServerDataChangeMonitoredItem();
        case OpcUa_ExtensionObjectEncoding_EncodeableObject:
            if (filter.Body.EncodeableObject.Type == nullptr) {
                CD_LOG(Error, "Invalid filter object type. (type = NULL)");
                return nullptr;
            }
            if (filter.Body.EncodeableObject.Type->TypeId == QxServerEventMonitoredItem::cEventFilterTypeId)
                return new (std::nothrow) QxServerEventMonitoredItem();
            return new (std::nothrow) QxServerDataChangeMonitoredItem();
        default:
            CD_LOG(Error, "Invalid encodeable object in filter object.");
            return nullptr;
    }
}

/* The NodeIds of a call's items, copied, and their nodes, looked up with the
 * node index's lock taken once for the whole call. The caller holds the
 * lifetime lock. */
struct ItemTargets {
    std::vector<NodeIdStruct> ids;
    std::vector<tagEnumStatusCode> copied;
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;

    void find(QxServerAddressSpaceRoot* root, const OpcUa_MonitoredItemCreateRequest* wanted, unsigned int count) {
        ids.resize(count);
        copied.resize(count);
        nodes.resize(count);
        for (unsigned int i = 0; i < count; ++i) copied[i] = ids[i].set(wanted[i].ItemToMonitor.NodeId);
        if (root == nullptr) return;
        root->withNodeIndex([&]() {
            for (unsigned int i = 0; i < count; ++i)
                if (!QxStatusIsBad(copied[i])) nodes[i] = root->getNodeInternalNoLock(&ids[i]);
        });
    }
};

/* Item i of a CreateMonitoredItems call: its request with the item made and
 * configured from the request, or with none and the status that refused
 * it. Answers whether the item takes a place in the subscription. The
 * caller holds the transaction and lifetime locks. */
bool BuildCreateRequest(QxServerCreateMonitoredItemsTransaction* transaction, QxServerSubscription* subscription,
                        ItemTargets& targets, OpcUa_TimestampsToReturn timestamps, unsigned int index,
                        const OpcUa_MonitoredItemCreateRequest& wanted, bool placeLeft, bool handleTaken,
                        bool& handleLogged) {
    /* Refused before the application sees it: a second item of one client
     * handle could not be told from the first by the client, and taking the
     * first away instead would leave a Good result that never reports. */
    if (handleTaken) {
        // One record a call: a call may repeat one handle thousands of times.
        if (!handleLogged)
            CD_LOG(Warning, "Monitored item " << index << " refused (and any later one of this call with a "
                                              << "client handle in use): client handle "
                                              << wanted.RequestedParameters.ClientHandle
                                              << " is used by another monitored item of subscription "
                                              << subscription->getSubscriptionId());
        handleLogged = true;
        KwCmnPointer<QxServerCreateMonitoredItemRequest> request = transaction->createRequest(nullptr);
        request->setStatusCode(QxStatus(OpcUa_BadInvalidArgument));
        return false;
    }
    if (!placeLeft) {
        KwCmnPointer<QxServerCreateMonitoredItemRequest> request = transaction->createRequest(nullptr);
        request->setStatusCode(QxStatus(OpcUa_BadTooManyMonitoredItems));
        return false;
    }
    KwCmnPointer<QxServerMonitoredItem> item = MakeItem(wanted.RequestedParameters.Filter);
    KwCmnPointer<QxServerCreateMonitoredItemRequest> request = transaction->createRequest(item);
    if (item.isNull()) {
        request->setStatusCode(QxStatus(OpcUa_BadEncodingError));
        return false;
    }
    NodeIdStruct& nodeId = targets.ids[index];
    const tagEnumStatusCode copied = targets.copied[index];
    const KwCmnPointer<QxServerBaseNode>& node = targets.nodes[index];
    tagEnumStatusCode status = copied;
    std::string unknownId;
    if (QxStatusIsBad(copied)) {
        CD_LOG(Error, "Failed to copy NodeId: " << QxGetEnumStatusCodeString(copied));
    } else {
        // The item keeps the copy made for the look-up; an unknown one is named in the log below.
        if (node.isNull())
            unknownId = nodeId.toString();
        else
            item->adoptNodeIdToMonitor(nodeId);
        OpcUa_ExtensionObject* filterResult = transaction->getFilterResultAt(index);
        OpcUa_ExtensionObject unused;
        OpcUa_ExtensionObject_Initialize(&unused);
        status = item->create(subscription, node.get(), static_cast<tagEnumTimestampsToReturn>(timestamps),
                              wanted.ItemToMonitor, wanted.MonitoringMode, wanted.RequestedParameters,
                              filterResult != nullptr ? *filterResult : unused);
        OpcUa_ExtensionObject_Clear(&unused);
        if ((static_cast<unsigned int>(status) & 0x80000000u) != 0) {
            KwCmnPointer<QxServerSession> owner = transaction->getSession();
            PEER_RECORD_LOG(owner.get(), PeerRecordGate::MonitoredItemRefused, NaltoUtil::TraceLevel::Error,
                            NaltoUtil::TraceGroup::Core, cSourceFoundationCreateDelete,
                            "Failed to create monitored item, index = " << index << ", error: "
                                                                         << QxGetEnumStatusCodeString(status));
        }
        item->enableRevisionOfParameters(true);
    }
    // Bad alone refuses the item: an Uncertain one is created.
    const bool refused = (static_cast<unsigned int>(status) & 0x80000000u) != 0;
    if (refused) {
        item->disconnectFromNode();
        request->clearMonitoredItem();
    }
    if (node.isNull()) {
        KwCmnPointer<QxServerSession> owner = transaction->getSession();
        PEER_RECORD_LOG(owner.get(), PeerRecordGate::MonitoredItemRefused, NaltoUtil::TraceLevel::Warning,
                        NaltoUtil::TraceGroup::Core, cSourceFoundationCreateDelete,
                        "Monitored item could not be found by its id. NodeId = " << NaltoUtil::boundedEscapedText(
                            QxStatusIsBad(copied) ? nodeId.toString() : unknownId, NaltoUtil::cLoggedPeerText));
        status = QxStatus(OpcUa_BadNodeIdUnknown);
    }
    request->setStatusCode(status);
    return !refused && !node.isNull();
}

/* For each item of a call, whether its client handle is taken while the
 * subscription validates handles: by an item of the subscription, or by an
 * earlier item of the same call (the first of a call keeps its handle).
 * Empty when validation is off. The caller holds the lifetime lock. */
std::vector<bool> TakenClientHandles(const QxServerSubscription* subscription,
                                     const OpcUa_MonitoredItemCreateRequest* items, unsigned int count) {
    std::vector<bool> taken;
    if (!subscription->isClientHandleValidationEnabled()) return taken;
    taken.assign(count, false);
    // Sorted by handle, then by index: every entry after the first of its handle is a repeat.
    std::vector<std::pair<OpcUa_UInt32, unsigned int>> order;
    order.reserve(count);
    for (unsigned int i = 0; i < count; ++i) order.emplace_back(items[i].RequestedParameters.ClientHandle, i);
    std::sort(order.begin(), order.end());
    for (size_t k = 0; k < order.size(); ++k) {
        const bool repeat = k > 0 && order[k - 1].first == order[k].first;
        taken[order[k].second] = repeat || subscription->hasClientSideId(order[k].first);
    }
    return taken;
}

}  // namespace

OpcUa_StatusCode FoundationStack::serverBeginCreateMonitoredItems(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                                  OpcUa_Void** request,
                                                                  OpcUa_EncodeableType* requestType) {
    const OpcUa_CreateMonitoredItemsRequest* create =
        request != nullptr ? static_cast<const OpcUa_CreateMonitoredItemsRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_CreateMonitoredItems, OpcUa_CreateMonitoredItemsRequest_EncodeableType, endpoint, context, request, requestType,
        []() {
            CD_LOG(Info, "Creating monitored items");
            return QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            KwCmnPointer<QxServerEndpoint> serverEndpoint = session->getEndpoint();
            if (serverEndpoint.isNull()) return QxStatus(OpcUa_BadSessionClosed);
            const OpcUa_RequestHeader& header = create->RequestHeader;
            if (static_cast<unsigned int>(create->TimestampsToReturn) > 3)
                return QxStatus(OpcUa_BadTimestampsToReturnInvalid);
            if (create->NoOfItemsToCreate < 1 || create->ItemsToCreate == nullptr)
                return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(create->NoOfItemsToCreate);
            if (QxStatusIsBad(status)) return status;
            const unsigned int count = static_cast<unsigned int>(create->NoOfItemsToCreate);
            const std::string auditEntryId = ServiceBegin::TextOf(&header.AuditEntryId);
            KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();

            KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction;
            {
                NaltoUtil::SyncLock endpointGuard(&serverEndpoint->getEndpointLock());
                NaltoUtil::SyncLock sessionGuard(session->getLock());
                transaction = new (std::nothrow) QxServerCreateMonitoredItemsTransaction(
                    session.get(), endpoint, held, header.RequestHandle, auditEntryId.c_str(),
                    header.ReturnDiagnostics, header.TimeoutHint);
                if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
                held = nullptr;
                status = transaction->prepareResults(count);
                if (QxStatusIsBad(status)) return ServiceBegin::TakeBack(transaction, held, status);
                KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(create->SubscriptionId);
                if (subscription.isNull()) {
                    PEER_RECORD_LOG(session.get(), PeerRecordGate::UnknownTarget, NaltoUtil::TraceLevel::Warning,
                                    NaltoUtil::TraceGroup::Core, cSourceFoundationCreateDelete,
                                    "Unable to find subscription. Subscription id = " << create->SubscriptionId);
                    return ServiceBegin::TakeBack(transaction, held, QxStatus(OpcUa_BadSubscriptionIdInvalid));
                }
                transaction->setSubscription(subscription.get());
                session->onStartAsyncRequestProcessing(transaction.get());

                NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
                NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
                transaction->reserve(count);
                /* The places the limits of the subscription, the session and the server leave to this call.
                 * Only the early refusal: calls that count against one bound (one subscription from two
                 * channels, two sessions against the server's) may both find room here, for their items are
                 * filed only at their ends. The bound holds there: serverEndCreateMonitoredItems checks and
                 * files in one hold of the lifetime lock, under which alone the three counts change. */
                const char* binding = nullptr;
                size_t places = subscription->getFreeItemPlaces(&binding);
                ItemTargets targets;
                targets.find(root.get(), create->ItemsToCreate, count);
                const std::vector<bool> taken =
                    TakenClientHandles(subscription.get(), create->ItemsToCreate, count);
                bool limitLogged = false;
                bool handleLogged = false;
                for (unsigned int i = 0; i < count; ++i) {
                    if (places == 0 && !limitLogged) {
                        CD_LOG(Warning, "Too many monitored items in subscription "
                                            << create->SubscriptionId << " from index " << i << ": the "
                                            << (binding != nullptr ? binding : "subscription") << "'s limit is reached");
                        limitLogged = true;
                    }
                    if (BuildCreateRequest(transaction.get(), subscription.get(), targets,
                                           create->TimestampsToReturn, i, create->ItemsToCreate[i], places != 0,
                                           !taken.empty() && taken[i], handleLogged) &&
                        places != static_cast<size_t>(-1))
                        --places;
                }
                // A create counts as the client's sign of life for its subscription.
                subscription->resetLifetimeCounter();
            }
            status = transaction->start();
            if (ServiceBegin::IsBadOrUncertain(status)) {
                // Nothing was answered and no item will ever join: none may stay on its node.
                {
                    NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
                    NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
                    for (const KwCmnPointer<QxServerMonitoredItem>& item : transaction->getMonitoredItems())
                        if (!item.isNull()) item->disconnectFromNode();
                }
                return ServiceBegin::TakeBack(transaction, held, status);
            }
            return status;
        });
}

OpcUa_StatusCode FoundationStack::serverBeginDeleteMonitoredItems(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                                  OpcUa_Void** request,
                                                                  OpcUa_EncodeableType* requestType) {
    const OpcUa_DeleteMonitoredItemsRequest* deletion =
        request != nullptr ? static_cast<const OpcUa_DeleteMonitoredItemsRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_DeleteMonitoredItems, OpcUa_DeleteMonitoredItemsRequest_EncodeableType, endpoint, context, request, requestType,
        []() {
            CD_LOG(Info, "Deleting monitored items");
            return QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            KwCmnPointer<QxServerEndpoint> serverEndpoint = session->getEndpoint();
            if (serverEndpoint.isNull()) return QxStatus(OpcUa_BadSessionClosed);
            const OpcUa_RequestHeader& header = deletion->RequestHeader;
            if (deletion->NoOfMonitoredItemIds < 1 || deletion->MonitoredItemIds == nullptr)
                return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(deletion->NoOfMonitoredItemIds);
            if (QxStatusIsBad(status)) return status;
            const unsigned int count = static_cast<unsigned int>(deletion->NoOfMonitoredItemIds);
            const std::string auditEntryId = ServiceBegin::TextOf(&header.AuditEntryId);

            KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> transaction;
            {
                NaltoUtil::SyncLock endpointGuard(&serverEndpoint->getEndpointLock());
                NaltoUtil::SyncLock sessionGuard(session->getLock());
                NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
                NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
                KwCmnPointer<QxServerSubscription> subscription = session->getSubscription(deletion->SubscriptionId);
                if (subscription.isNull()) {
                    PEER_RECORD_LOG(session.get(), PeerRecordGate::UnknownTarget, NaltoUtil::TraceLevel::Warning,
                                    NaltoUtil::TraceGroup::Core, cSourceFoundationCreateDelete,
                                    "Unable to find subscription. Subscription id = " << deletion->SubscriptionId);
                    return QxStatus(OpcUa_BadSubscriptionIdInvalid);
                }
                transaction = new (std::nothrow) QxServerDeleteMonitoredItemsTransaction(
                    session, endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                    header.TimeoutHint, subscription);
                if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
                held = nullptr;
                transaction->reserve(count);
                for (unsigned int i = 0; i < count && !QxStatusIsBad(status); ++i)
                    if (transaction->createRequestForId(deletion->MonitoredItemIds[i]).isNull())
                        status = QxStatus(OpcUa_BadOutOfMemory);
                session->onStartAsyncRequestProcessing(transaction.get());
                // Deleting items keeps the subscription alive, even when every id was unknown.
                subscription->resetLifetimeCounter();
            }
            if (!QxStatusIsBad(status)) status = transaction->start();
            if (!ServiceBegin::IsBadOrUncertain(status)) return status;
            /* The named items are marked for removal and their client handles
             * are free: left behind they would linger unseen in the
             * subscription. They go, and the client hears of the failure. */
            held = transaction->detachStackContext();
            if (held == nullptr) return QxStatus(OpcUa_Good);
            transaction->setStackAnswer(false);
            transaction->complete();
            return status;
        });
}

OpcUa_StatusCode FoundationStack::serverBeginDeleteSubscriptions(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                                 OpcUa_Void** request,
                                                                 OpcUa_EncodeableType* requestType) {
    const OpcUa_DeleteSubscriptionsRequest* deletion =
        request != nullptr ? static_cast<const OpcUa_DeleteSubscriptionsRequest*>(*request) : nullptr;
    return ServiceBegin::Begin(
        ServiceType_DeleteSubscriptions, OpcUa_DeleteSubscriptionsRequest_EncodeableType, endpoint, context, request, requestType,
        []() {
            CD_LOG(Debug, "Deleting subscriptions");
            return QxStatus(OpcUa_Good);
        },
        [&](KwCmnPointer<QxServerSession>& session, void*& held) -> tagEnumStatusCode {
            KwCmnPointer<QxServerEndpoint> serverEndpoint = session->getEndpoint();
            if (serverEndpoint.isNull()) return QxStatus(OpcUa_BadSessionClosed);
            const OpcUa_RequestHeader& header = deletion->RequestHeader;
            if (deletion->NoOfSubscriptionIds < 1 || deletion->SubscriptionIds == nullptr)
                return QxStatus(OpcUa_BadNothingToDo);
            tagEnumStatusCode status = checkOperationCount(deletion->NoOfSubscriptionIds);
            if (QxStatusIsBad(status)) return status;
            const unsigned int count = static_cast<unsigned int>(deletion->NoOfSubscriptionIds);
            const std::string auditEntryId = ServiceBegin::TextOf(&header.AuditEntryId);

            KwCmnPointer<QxServerDeleteSubscriptionsTransaction> transaction;
            {
                NaltoUtil::SyncLock endpointGuard(&serverEndpoint->getEndpointLock());
                NaltoUtil::SyncLock sessionGuard(session->getLock());
                NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
                NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
                transaction = new (std::nothrow) QxServerDeleteSubscriptionsTransaction(
                    session, endpoint, held, header.RequestHandle, auditEntryId.c_str(), header.ReturnDiagnostics,
                    header.TimeoutHint, serverEndpoint);
                if (transaction.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
                held = nullptr;
                transaction->reserve(count);
                for (unsigned int i = 0; i < count; ++i) {
                    status = transaction->addRequestForId(deletion->SubscriptionIds[i]);
                    if (!QxStatusIsBad(status)) continue;
                    /* The subscriptions taken so far are marked as being
                     * deleted: the transaction still deletes them, unanswered. */
                    held = transaction->detachStackContext();
                    transaction->setStackAnswer(false);
                    break;
                }
                session->onStartAsyncRequestProcessing(transaction.get());
            }
            const tagEnumStatusCode started = transaction->start();
            if (!transaction->isStackAnswer()) return status;
            if (!ServiceBegin::IsBadOrUncertain(started)) return started;
            // A failed start still closes every subscription it took (the transaction completes itself).
            held = transaction->detachStackContext();
            return held == nullptr ? QxStatus(OpcUa_Good) : started;
        });
}

#undef CD_LOG
