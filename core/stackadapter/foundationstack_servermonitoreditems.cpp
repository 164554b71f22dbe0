/* The end of the CreateMonitoredItems and ModifyMonitoredItems transactions:
 * what the subscription takes in, what goes, and the response.
 *
 * A created item joins its subscription only on the way to a response, so
 * the subscription never reports an item whose id the client has not got.
 * Every item that the application saw and that is not kept leaves through an
 * internal DeleteMonitoredItems transaction, so the application hears of it:
 * all items when no response goes out. Items refused with a bad status
 * (among them one whose client handle another item of the subscription
 * took first, while client handle validation is on) leave quietly. */
#include <cstdio>
#include <functional>

#include "core/application/qxapplication.h"
#include "core/application/qxmonitoringstate.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxserversession.h"
#include "foundationstack.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_servicetypes.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "serverresponserecord.h"

namespace {
const char* const cSource = "FoundationServer";

typedef std::vector<KwCmnPointer<QxServerMonitoredItem>> ItemList;

// Bad alone: an Uncertain item is created and kept.
bool Refused(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

// Items that no subscription keeps and the application need not hear of: off their nodes and out of use.
void dropItems(ItemList& items) {
    for (KwCmnPointer<QxServerMonitoredItem>& item : items)
        if (!item.isNull()) item->clear();
    items.clear();
}

// Whether a response may go out: an active session, not cancelled, a context to answer.
bool answerable(QxServerDataTransaction* transaction, QxServerSession* session) {
    return session->isActivated() && !session->isScheduledForRemoval() && !transaction->isCancelled() &&
           transaction->hasStackContext();
}

/* Binds a kept item to its node (when it is not on one) and files it in the
 * subscription, within the limits of items of the subscription, its session
 * and the server; the outcome is the item's status code. places is what
 * those limits leave (getFreeItemPlaces), counted down here as items are
 * filed: the caller holds the lifetime lock across the call's items, and
 * only filings and removals under that lock change the counts. */
tagEnumStatusCode takeIn(QxServerSubscription* subscription, QxServerMonitoredItem* item,
                         QxServerSubscription::AddedItemsTally& tally, size_t& places) {
    if (item->getNode() == nullptr) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
        KwCmnPointer<QxServerBaseNode> node =
            root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getNodeInternal(&item->m_nodeIdToMonitor);
        if (node.isNull()) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                          "Monitored item refused: no node has the NodeId " << NaltoUtil::boundedEscapedText(
                              item->m_nodeIdToMonitor.toString(), NaltoUtil::cLoggedPeerText));
            return QxStatus(OpcUa_BadNodeIdUnknown);
        }
        const tagEnumStatusCode attached = item->attachToNode(node.get());
        if (QxStatusIsBad(attached)) return attached;
    }
    /* Calls of the same subscription that ran side by side may together
     * overshoot the limit their begins checked, or both pass one client
     * handle that neither found in use: this hold of the lifetime lock
     * decides (addMonitoredItem refuses a handle in use, and says so
     * whether or not a place is left). */
    if (places == 0 && !subscription->isClientHandleTaken(item->getClientHandle()))
        return QxStatus(OpcUa_BadTooManyMonitoredItems);
    const tagEnumStatusCode added = subscription->addMonitoredItem(item, &tally);
    if (!Refused(added) && places != static_cast<size_t>(-1)) --places;
    if (Refused(added))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Failed to add monitored item to subscription: " << QxGetEnumStatusCodeString(added)
                                                                       << ", monitored item id = "
                                                                       << item->getMonitoredItemId());
    return added;
}

/* The items go through an internal DeleteMonitoredItems transaction: one
 * request per entry, Good with its item, BadMonitoredItemIdInvalid for an
 * empty one. Nobody is answered; the application hears of every item. */
void deleteItems(const KwCmnPointer<QxServerSession>& session, const KwCmnPointer<QxServerSubscription>& subscription,
                 const ItemList& items) {
    if (items.empty()) return;
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> deletion(
        new (std::nothrow) QxServerDeleteMonitoredItemsTransaction(session, subscription, nullptr));
    if (deletion.isNull()) {
        ItemList left = items;
        dropItems(left);
        return;
    }
    {
        NaltoUtil::SyncLock sessionGuard(session.isNull() ? nullptr : session->getLock());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        deletion->reserve(static_cast<unsigned int>(items.size()));
        for (const KwCmnPointer<QxServerMonitoredItem>& item : items)
            deletion->createRequest(QxStatus(item.isNull() ? OpcUa_BadMonitoredItemIdInvalid : OpcUa_Good), item);
    }
    deletion->start();
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndCreateMonitoredItems(QxServerCreateMonitoredItemsTransaction* transaction) {
    const unsigned int startTick = NaltoUtil::Timer::currentTickCount();
    if (transaction == nullptr) {
        logEndTiming(ServiceType_CreateMonitoredItems, startTick, QxStatus(OpcUa_BadInvalidArgument));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    KwCmnPointer<QxServerSession> session = transaction->getSession();
    KwCmnPointer<QxServerSubscription> subscription = transaction->getSubscription();
    ItemList dropped;
    ItemList deleted;
    QxServerNodeSet changedNodes;
    tagEnumStatusCode status = QxStatus(OpcUa_BadInternalError);
    bool answered = false;
    if (session.isNull()) {
        // Without a session nothing can be asked or answered; the items must not stay on their nodes.
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        dropped = transaction->getMonitoredItems();
    } else {
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        const ItemList& items = transaction->getMonitoredItems();
        status = QxStatus(OpcUa_Good);
        if (!session->isActivated()) {
            status = QxStatus(OpcUa_BadSessionClosed);
        } else if (!answerable(transaction, session.get())) {
            status = transaction->getFaultStatus();
            // A call given up without a recorded cause is still no success.
            if (!QxStatusIsBad(status)) status = QxStatus(OpcUa_BadRequestCancelledByClient);
        }
        bool settled = false;
        tagEnumStatusCode serviceResult = transaction->getServiceResult();
        // Decides for every item whether the subscription keeps it; its result tells the client.
        const auto settle = [&]() {
            settled = true;
            KwCmnPointer<QxServerSession> owner =
                subscription.isNull() ? KwCmnPointer<QxServerSession>() : subscription->getSession();
            if ((static_cast<unsigned int>(serviceResult) & 0xC0000000u) == 0 && owner.get() != session.get())
                serviceResult = QxStatus(OpcUa_BadInvalidState);
            const bool keepAny = (static_cast<unsigned int>(serviceResult) & 0xC0000000u) == 0;
            // The diagnostics count the call's items once, after the last.
            QxServerSubscription::AddedItemsTally tally;
            QxServerBaseNode* lastChanged = nullptr;
            // Under this one hold of the lifetime lock the places left change only with the items filed here.
            size_t places = keepAny && !subscription.isNull() ? subscription->getFreeItemPlaces() : 0;
            for (unsigned int i = 0; i < items.size(); ++i) {
                const KwCmnPointer<QxServerMonitoredItem>& item = items[i];
                if (!keepAny) {
                    if (!item.isNull()) dropped.push_back(item);
                    continue;
                }
                tagEnumStatusCode itemStatus = QxStatus(OpcUa_BadInternalError);
                transaction->getStatusCodeAt(i, itemStatus);
                if (item.isNull()) {
                    if (!Refused(itemStatus)) {
                        char address[32];
                        snprintf(address, sizeof(address), "%p", static_cast<const void*>(transaction));
                        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                                      "Monitored item " << i << " is null on transaction " << address);
                    }
                    continue;
                }
                // Good and Uncertain items join: the result of an Uncertain one carries its id as well.
                if (!Refused(itemStatus)) {
                    itemStatus = takeIn(subscription.get(), item.get(), tally, places);
                    if (Refused(itemStatus)) transaction->setStatusCodeAt(i, itemStatus);
                }
                if (Refused(itemStatus)) {
                    dropped.push_back(item);
                } else if (item->getNode() != nullptr && item->getNode() != lastChanged) {
                    // Items of a call mostly come in runs on one node: a run costs one insertion.
                    lastChanged = item->getNode();
                    changedNodes.insert(KwCmnPointer<QxServerBaseNode>(lastChanged));
                }
            }
            if (!subscription.isNull()) subscription->reportItemsAdded(tally);
        };
        if (!QxStatusIsBad(status) && ServerResponseSinkInstalled()) {
            settle();
            ServerResponseRecord record = TakeServerResponse(*transaction);
            record.serviceResult = serviceResult;
            const OpcUa_CreateMonitoredItemsResponse& response = transaction->getResponse();
            for (OpcUa_Int32 i = 0; i < response.NoOfResults; ++i) {
                const OpcUa_MonitoredItemCreateResult& result = response.Results[i];
                record.monitoredItemResults.push_back({static_cast<tagEnumStatusCode>(result.StatusCode),
                                                       result.MonitoredItemId, result.RevisedSamplingInterval,
                                                       result.RevisedQueueSize});
            }
            status = QxStatus(OpcUa_Good);
            record.status = status;
            DeliverServerResponse(record);
        } else if (!QxStatusIsBad(status)) {
            status = SendEncodedResponse(
                transaction, session.get(), transaction->getDiagnosticsToReturn_API() != 0, [&](void* record) {
                    settle();
                    OpcUa_CreateMonitoredItemsResponse* out = static_cast<OpcUa_CreateMonitoredItemsResponse*>(record);
                    out->ResponseHeader.ServiceResult = static_cast<OpcUa_StatusCode>(serviceResult);
                    // The results move into the response; the transaction keeps none.
                    OpcUa_CreateMonitoredItemsResponse& results = transaction->getResponse();
                    out->Results = results.Results;
                    out->NoOfResults = results.NoOfResults;
                    results.Results = nullptr;
                    results.NoOfResults = 0;
                    out->DiagnosticInfos = nullptr;
                    out->NoOfDiagnosticInfos = 0;
                    return QxStatus(OpcUa_Good);
                });
        }
        answered = settled;
        // Nobody hears of these items from the response: the application hears of their removal instead.
        if (!settled) deleted = items;
    }
    dropItems(dropped);
    if (!deleted.empty()) deleteItems(session, subscription, deleted);
    if (answered) {
        // The new items get their first values now that their ids have gone out.
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
        if (!root.isNull()) root->provideInitialValuesForPendingItems();
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        if (!QxStatusIsBad(status) && !changedNodes.empty() && !application.isNull())
            application->reportSubscriptionChanges(changedNodes);
    }
    logEndTiming(ServiceType_CreateMonitoredItems, startTick, status);
    return status;
}
