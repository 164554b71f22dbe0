/* Triggering links: a monitored item triggers the reporting of other items
 * of its subscription (SetTriggering). The item keeps the links the
 * application asked for (m_itemsToReport) and those the server accepted
 * (m_itemsToReportAtServer); updateItemsToReport sends the difference in one
 * request and records what the server accepted.
 *
 * Locks: the lists of every item of a subscription are edited under the
 * subscription's main lock, each item's own m_sync taken alone below it, so
 * that two items linking each other never hold both item locks. The update
 * holds the subscription's item service lock for the whole exchange (one
 * item service of the subscription at a time, as creates and deletes do) and
 * no session lock or main lock while the request is out. */
#include "core/client/clientinternal.h"
#include "core/client/qxclientmonitoreditem.h"

#include <algorithm>
#include <vector>

#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

namespace {

typedef std::vector<KwCmnPointer<QxClientMonitoredItem>> LinksClientMonitoredItemTriggering;

bool Contains(const LinksClientMonitoredItemTriggering& links, const QxClientMonitoredItem* item) {
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : links)
        if (entry.get() == item) return true;
    return false;
}

bool IsConnectedClientMonitoredItemTriggering(QxClientMonitoredItem* item) {
    return static_cast<unsigned int>(item->getConnectionStateActual()) == QxClientMonitoredItem::StateConnected;
}

}  // namespace

tagEnumStatusCode QxClientMonitoredItem::addItemsToReport_API(unsigned long count, QxClientMonitoredItem** items) {
    KwCmnPointer<QxClientSubscription> subscription = getSubscription();
    if (subscription.isNull()) return QxStatus(OpcUa_BadInvalidState);
    if (count != 0 && items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    {
        SyncLock guard(subscription->getLock());
        for (unsigned long i = 0; i < count; ++i) {
            QxClientMonitoredItem* item = items[i];
            // Links join items of one subscription; the items before a refused one stay requested.
            if (item == nullptr || item->getSubscription().get() != subscription.get())
                return QxStatus(OpcUa_BadInvalidArgument);
            // Only the direct reverse link is a cycle (an item triggering itself once is none).
            if (item->hasItemToReport(this)) {
                ITEM_LOG(Error, "Cycle detected within items to report");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
            SyncLock own(m_sync);
            if (!Contains(m_itemsToReport, item)) m_itemsToReport.push_back(KwCmnPointer<QxClientMonitoredItem>(item));
        }
    }
    return updateItemsToReport();
}

tagEnumStatusCode QxClientMonitoredItem::removeItemsToReport_API(unsigned int count, QxClientMonitoredItem** items) {
    KwCmnPointer<QxClientSubscription> subscription = getSubscription();
    if (subscription.isNull()) return QxStatus(OpcUa_BadInvalidState);
    if (count != 0 && items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    LinksClientMonitoredItemTriggering removed;  // let go after the locks: an item let go may be deleted
    {
        SyncLock guard(subscription->getLock());
        for (unsigned int i = 0; i < count; ++i)
            if (items[i] == nullptr || items[i]->getSubscription().get() != subscription.get())
                return QxStatus(OpcUa_BadInvalidArgument);
        SyncLock own(m_sync);
        LinksClientMonitoredItemTriggering kept;
        for (KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReport) {
            if (std::find(items, items + count, entry.get()) != items + count)
                removed.push_back(entry);
            else
                kept.push_back(entry);
        }
        m_itemsToReport.swap(kept);
    }
    return updateItemsToReport();
}

tagEnumStatusCode QxClientMonitoredItem::updateItemsToReport() {
    KwCmnPointer<QxClientSubscription> subscription = getSubscription();
    if (subscription.isNull()) {
        LinksClientMonitoredItemTriggering toReport, toReportAtServer;  // let go after the lock
        SyncLock own(m_sync);
        toReport.swap(m_itemsToReport);
        toReportAtServer.swap(m_itemsToReportAtServer);
        return QxStatus(OpcUa_Good);
    }
    KwCmnPointer<QxClientSession> session(subscription->getSession());
    if (session.isNull()) return QxStatus(OpcUa_Good);

    SyncLock service(subscription->getItemServiceLock());
    LinksClientMonitoredItemTriggering add, remove, forgotten;  // each held while the request is out
    {
        SyncLock guard(subscription->getLock());
        const bool connected = IsConnectedClientMonitoredItemTriggering(this);
        SyncLock own(m_sync);
        if (!connected) {
            forgotten.swap(m_itemsToReportAtServer);
        } else {
            for (const KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReport)
                if (!Contains(m_itemsToReportAtServer, entry.get())) add.push_back(entry);
            for (const KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReportAtServer)
                if (!Contains(m_itemsToReport, entry.get())) remove.push_back(entry);
        }
    }
    if (add.empty() && remove.empty()) return QxStatus(OpcUa_Good);
    // Sent all the same (as id 0): the server's refusal reaches the item as an error.
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : add)
        if (!IsConnectedClientMonitoredItemTriggering(entry.get())) ITEM_LOG(Error, "Items to report are not connected");

    std::vector<QxClientMonitoredItem*> addList, removeList;
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : add) addList.push_back(entry.get());
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : remove) removeList.push_back(entry.get());
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    std::vector<tagEnumStatusCode> addResults, removeResults;
    const tagEnumStatusCode status =
        stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                       : stack->clientSetTriggering(session.get(), subscription.get(), this, addList.size(),
                                                    addList.empty() ? nullptr : addList.data(), removeList.size(),
                                                    removeList.empty() ? nullptr : removeList.data(), addResults,
                                                    removeResults);
    if (QxStatusIsBad(status)) return status;
    if (addResults.size() != addList.size()) {
        ITEM_LOG(Error, "Add results do not match added items");
        return QxStatus(OpcUa_BadInternalError);
    }
    if (removeResults.size() != removeList.size()) {
        ITEM_LOG(Error, "Remove results do not match removed items");
        return QxStatus(OpcUa_BadInternalError);
    }
    for (size_t i = 0; i < addList.size(); ++i)
        if (QxStatusIsBad(addResults[i])) addList[i]->postOnErrorEvent(addResults[i]);
    for (size_t i = 0; i < removeList.size(); ++i)
        if (QxStatusIsBad(removeResults[i])) removeList[i]->postOnErrorEvent(removeResults[i]);
    {
        SyncLock guard(subscription->getLock());
        SyncLock own(m_sync);
        for (size_t i = 0; i < add.size(); ++i)
            if (!QxStatusIsBad(addResults[i]) && !Contains(m_itemsToReportAtServer, add[i].get()))
                m_itemsToReportAtServer.push_back(add[i]);
        // A removal the server refused is forgotten all the same.
        LinksClientMonitoredItemTriggering kept;
        for (KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReportAtServer)
            if (!Contains(remove, entry.get())) kept.push_back(entry);
        m_itemsToReportAtServer.swap(kept);
        forgotten.swap(kept);
    }
    return status;
}
