/* The end of the CreateMonitoredItems and ModifyMonitoredItems transactions:
 * what the subscription takes in, what is dropped, and the response record.
 * Until the internal DeleteMonitoredItems transaction takes their removal
 * over, items that are not kept are disconnected from their nodes here. */
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxserversession.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "serverresponserecord.h"

namespace {
const char* const cSource = "FoundationStack";

typedef std::vector<KwCmnPointer<QxServerMonitoredItem>> ItemList;

// Items that no subscription keeps: off their nodes and out of use.
void dropItems(ItemList& items) {
    for (KwCmnPointer<QxServerMonitoredItem>& item : items)
        if (!item.isNull()) item->clear();
    items.clear();
}

void logEnd(const char* serviceName, uint64_t startTick, tagEnumStatusCode status) {
    const uint64_t took = NaltoUtil::Timer::currentTickCount64() - startTick;
    NALTO_LOG_SRC(took > 499 ? NaltoUtil::TraceLevel::Warning : NaltoUtil::TraceLevel::Info,
                  NaltoUtil::TraceGroup::Core, cSource,
                  serviceName << " end took " << took << " ms: " << QxGetEnumStatusCodeString(status));
}

// Whether a response may go out: an active session, not cancelled, a context to answer.
bool answerable(QxServerDataTransaction* transaction, QxServerSession* session) {
    return session->isActivated() && !session->isScheduledForRemoval() && !transaction->isCancelled() &&
           transaction->m_stackContext != nullptr;
}

/* Binds a good item to its node (when it is not on one) and files it in the
 * subscription; the outcome is the item's status code. */
tagEnumStatusCode takeIn(QxServerSubscription* subscription, QxServerMonitoredItem* item,
                         KwCmnPointer<QxServerMonitoredItem>& displaced) {
    if (item->getNode() == nullptr) {
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
        KwCmnPointer<QxServerBaseNode> node =
            root.isNull() ? KwCmnPointer<QxServerBaseNode>() : root->getNodeInternal(&item->m_nodeIdToMonitor);
        if (node.isNull()) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSource,
                          "Monitored item could not be found by its id. NodeId = "
                              << item->m_nodeIdToMonitor.toString());
            return QxStatus(OpcUa_BadNodeIdUnknown);
        }
        const tagEnumStatusCode attached = item->attachToNode(node.get());
        if (QxStatusIsBad(attached)) return attached;
    }
    const tagEnumStatusCode added = subscription->addMonitoredItem(item, displaced);
    if (QxStatusIsBad(added))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Failed to add monitored item to subscription: " << QxGetEnumStatusCodeString(added));
    return added;
}
}  // namespace

tagEnumStatusCode FoundationStack::serverEndCreateMonitoredItems(QxServerCreateMonitoredItemsTransaction* transaction) {
    if (transaction == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const uint64_t startTick = NaltoUtil::Timer::currentTickCount64();
    KwCmnPointer<QxServerSession> session = transaction->getSession();
    KwCmnPointer<QxServerSubscription> subscription = transaction->getSubscription();
    ItemList dropped;
    ItemList displaced;
    tagEnumStatusCode status = QxStatus(OpcUa_BadSessionClosed);
    if (session.isNull()) {
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        dropped = transaction->getMonitoredItems();
        status = QxStatus(OpcUa_BadInternalError);
    } else {
        NaltoUtil::SyncLock sessionGuard(session->getLock());
        NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
        NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
        const ItemList& items = transaction->getMonitoredItems();
        KwCmnPointer<QxServerSession> owner =
            subscription.isNull() ? KwCmnPointer<QxServerSession>() : subscription->getSession();
        if (!answerable(transaction, session.get()) || owner.isNull()) {
            // Nobody hears of these items: none may stay behind.
            dropped = items;
        } else {
            OpcUa_CreateMonitoredItemsResponse& response = transaction->getResponse();
            tagEnumStatusCode serviceResult = transaction->getServiceResult();
            if (!QxStatusIsBad(serviceResult) && owner.get() != session.get())
                serviceResult = QxStatus(OpcUa_BadInvalidState);
            const bool keepAny = !QxStatusIsBad(serviceResult);
            for (unsigned int i = 0; i < items.size(); ++i) {
                const KwCmnPointer<QxServerMonitoredItem>& item = items[i];
                if (!keepAny) {
                    if (!item.isNull()) dropped.push_back(item);
                    continue;
                }
                tagEnumStatusCode itemStatus = QxStatus(OpcUa_BadInternalError);
                transaction->getStatusCodeAt(i, itemStatus);
                if (!QxStatusIsBad(itemStatus) && item.isNull()) {
                    const void* address = transaction;
                    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                                  "Monitored item " << i << " is null on transaction " << address);
                    continue;
                }
                if (!QxStatusIsBad(itemStatus)) {
                    KwCmnPointer<QxServerMonitoredItem> replaced;
                    itemStatus = takeIn(subscription.get(), item.get(), replaced);
                    if (!replaced.isNull()) displaced.push_back(replaced);
                    transaction->setStatusCodeAt(i, itemStatus);
                }
                if (QxStatusIsBad(itemStatus) && !item.isNull()) dropped.push_back(item);
            }
            ServerResponseRecord record = TakeServerResponse(*transaction);
            record.serviceResult = serviceResult;
            record.monitoredItemResults.reserve(items.size());
            for (OpcUa_Int32 i = 0; i < response.NoOfResults; ++i) {
                const OpcUa_MonitoredItemCreateResult& result = response.Results[i];
                record.monitoredItemResults.push_back({static_cast<tagEnumStatusCode>(result.StatusCode),
                                                       result.MonitoredItemId, result.RevisedSamplingInterval,
                                                       result.RevisedQueueSize});
            }
            status = QxStatus(OpcUa_Good);
            record.status = status;
            if (ServerResponseSinkInstalled()) DeliverServerResponse(record);
        }
    }
    dropItems(dropped);
    // The items that new ones displaced by their client handles leave the subscription now.
    for (KwCmnPointer<QxServerMonitoredItem>& old : displaced) {
        if (!subscription.isNull()) subscription->removeMonitoredItem(old->getMonitoredItemId());
        old->clear();
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::m_instance;
    if (!root.isNull()) root->scheduleInitialValues();
    logEnd("CreateMonitoredItems", startTick, status);
    return status;
}
