/* The redundant monitored item's work on the servers: connecting and
 * disconnecting, bringing every per-server item into the state and mode the
 * mode table prescribes (server by server: connection states first, then
 * monitoring modes), adding, removing and updating lists of items on all
 * plain subscriptions at once, and triggering links mirrored onto every
 * server.
 *
 * The list operations take no lock of their own: the redundant subscription
 * calls them under its item lock, which keeps the per-server lists still.
 * The single-item entries take that lock themselves. */
#include "core/client/qxclientredundantmonitoreditem.h"

#include "core/client/clientinternal.h"
#include "core/client/redundantitemhold.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

// The level is written bare, as in Info, because the macro puts NaltoUtil::TraceLevel:: in front
// of it. The text is a stream expression, so several parts can be joined with << in one argument.
#define REDUNDANT_ITEM_LOG(level, text)                                                                     \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientRedundantMonitoredItem", \
                  text)

namespace {

// Counted pointers: a list of this type keeps its per-server items alive while raw pointers taken
// from it are handed to a plain subscription.
typedef std::vector<KwCmnPointer<QxClientMonitoredItem>> Held;

// The result borrows from held and takes no references of its own, so held must outlive every use
// of it. The order is kept: entry k of both lists is the same per-server item.
std::vector<QxClientMonitoredItem*> Plain(const Held& held) {
    std::vector<QxClientMonitoredItem*> plain;
    plain.reserve(held.size());
    for (const KwCmnPointer<QxClientMonitoredItem>& item : held) plain.push_back(item.get());
    return plain;
}

// An empty list passes. The callers then run their loops over nothing, and
// synchronizeStatesWithServer answers Good for it.
bool Listed(const QxClientRedundantMonitoredItem::List& items) {
    for (QxClientRedundantMonitoredItem* item : items)
        if (item == nullptr) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- single items

tagEnumStatusCode QxClientRedundantMonitoredItem::connect_API() {
    // The hold stays in scope until the return, so it also spans the server calls made by
    // connectMonitoredItems, which takes no list lock itself.
    QxClientRedundantMonitoredItemHold hold(*this);
    if (!hold.joined()) return QxStatus(OpcUa_BadInvalidState);
    /* The item's own outcome is answered (its primary's, or without a
     * primary the first failure of any server): Good alone would hide an
     * item every server refused. */
    std::vector<tagEnumStatusCode> statuses(1, QxStatus(OpcUa_Good));
    // The one-item list needs exactly one status entry, since synchronizeConnectionState refuses a
    // size mismatch. A bad return means the pass itself broke off and wins over the entry.
    // Example: with server 1 as primary accepting and server 0 refusing, statuses[0] holds the
    // answer of server 1 and the refusal of server 0 does not show.
    const tagEnumStatusCode status = connectMonitoredItems(List{this}, &statuses);
    return QxStatusIsBad(status) ? status : statuses[0];
}

// No status list is passed, so the answer tells whether the per-server items and their
// subscriptions could be gathered, not what each server said to the disconnect.
tagEnumStatusCode QxClientRedundantMonitoredItem::disconnect_API() {
    QxClientRedundantMonitoredItemHold hold(*this);
    if (!hold.joined()) return QxStatus(OpcUa_BadInvalidState);
    return disconnectMonitoredItems(List{this});
}

// Without a subscription there is no server to tell, so the mode is just stored under the item's
// own lock. With one, the change travels through the subscription as a list of one.
tagEnumStatusCode QxClientRedundantMonitoredItem::setMonitoringMode(tagEnumMonitoringMode mode) {
    KwCmnPointer<QxClientRedundantSubscription> subscription = heldSubscription();
    if (subscription.isNull()) {
        SyncLock own(m_sync);
        m_monitoringMode = static_cast<unsigned int>(mode);
        return QxStatus(OpcUa_Good);
    }
    QxClientRedundantMonitoredItem* self = this;
    return subscription->setMonitoredItemsMonitoringMode_API(1, &self, mode);
}

// Shared body of the two link calls. A triggering link joins two items of the same server, so for
// each server index the listed items are first translated into their counterparts on that server
// and then handed to this item's counterpart there. The first failure ends the loop without
// undoing earlier servers: with three servers and a failure at index 1, server 0 has the change
// and server 2 was not asked.
tagEnumStatusCode QxClientRedundantMonitoredItem::editLinks(bool add, unsigned long count,
                                                            QxClientRedundantMonitoredItem** items) {
    // Zero items with a null array is an empty request and succeeds. A null array with a count
    // above zero is refused before the list constructor below would read from it.
    if (count == 0 && items == nullptr) return QxStatus(OpcUa_Good);
    if (items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxClientRedundantMonitoredItemHold hold(*this);
    const List list(items, items + count);
    // The copy holds references to this item's per-server items for the whole loop. An item that
    // has none yields Good, as the loop does not run.
    const Held mine = perServerItems();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (unsigned int i = 0; i < mine.size(); ++i) {
        KwCmnPointer<QxClientSubscription> subscription;
        Held held;
        status = getNonRedundantObjects(i, list, subscription, held);
        if (QxStatusIsBad(status)) break;
        std::vector<QxClientMonitoredItem*> plain = Plain(held);
        // A count of zero with a non-null array gets this far, and getNonRedundantObjects leaves
        // held empty for it. The plain item then receives a null pointer with count zero instead
        // of whatever data() gives for an empty vector.
        QxClientMonitoredItem** data = plain.empty() ? nullptr : plain.data();
        status = add ? mine[i]->addItemsToReport_API(plain.size(), data)
                     : mine[i]->removeItemsToReport_API(static_cast<unsigned int>(plain.size()), data);
        if (QxStatusIsBad(status)) break;
    }
    return status;
}

tagEnumStatusCode QxClientRedundantMonitoredItem::addItemsToReport_API(unsigned long count,
                                                                       QxClientRedundantMonitoredItem** items) {
    return editLinks(true, count, items);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::removeItemsToReport_API(unsigned long count,
                                                                          QxClientRedundantMonitoredItem** items) {
    return editLinks(false, count, items);
}

// ---------------------------------------------------------------- lists of items

tagEnumStatusCode QxClientRedundantMonitoredItem::connectMonitoredItems(const List& items,
                                                                        std::vector<tagEnumStatusCode>* statuses,
                                                                        RedundantServers servers) {
    // The whole list is checked before the first target changes, so a null entry leaves every item
    // as it was.
    if (!Listed(items)) return QxStatus(OpcUa_BadInvalidArgument);
    for (QxClientRedundantMonitoredItem* item : items) {
        REDUNDANT_ITEM_LOG(Info, "RedMI (" << static_cast<const void*>(item) << ") connect");
        SyncLock own(item->m_sync);
        // The new target must be set before updateNonRedundantItemStates runs, because the
        // synchronisation afterwards looks at the targets of the per-server items, not at this
        // field. The item lock ends with each turn of the loop, so it is not kept during the calls
        // to the servers.
        item->m_connectionStateTarget = StateConnected;
        item->updateNonRedundantItemStates();
    }
    return synchronizeStatesWithServer(items, statuses, servers);
}

// Mirror image of connectMonitoredItems: the targets of all items are changed first, then the
// servers are brought in line. It covers all servers and collects no per-item results.
tagEnumStatusCode QxClientRedundantMonitoredItem::disconnectMonitoredItems(const List& items) {
    if (!Listed(items)) return QxStatus(OpcUa_BadInvalidArgument);
    for (QxClientRedundantMonitoredItem* item : items) {
        REDUNDANT_ITEM_LOG(Info, "RedMI (" << static_cast<const void*>(item) << ") disconnect");
        SyncLock own(item->m_sync);
        item->m_connectionStateTarget = StateDisconnected;
        item->updateNonRedundantItemStates();
    }
    return synchronizeStatesWithServer(items, nullptr);
}

// Changes neither target nor mode. It works out the per-server states again from what the items
// already hold and sends the differences, which suits a change that came from outside the items,
// such as another primary.
tagEnumStatusCode QxClientRedundantMonitoredItem::synchronizeMonitoredItems(const List& items) {
    if (!Listed(items)) return QxStatus(OpcUa_BadInvalidArgument);
    for (QxClientRedundantMonitoredItem* item : items) {
        SyncLock own(item->m_sync);
        item->updateNonRedundantItemStates();
    }
    return synchronizeStatesWithServer(items, nullptr);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::setMonitoredItemsMonitoringMode(const List& items,
                                                                                  tagEnumMonitoringMode mode) {
    if (!Listed(items)) return QxStatus(OpcUa_BadInvalidArgument);
    for (QxClientRedundantMonitoredItem* item : items) {
        SyncLock own(item->m_sync);
        // Stored before the per-server states are worked out, since synchronizeMonitoringMode
        // compares what the per-server items request with what they have.
        item->m_monitoringMode = static_cast<unsigned int>(mode);
        item->updateNonRedundantItemStates();
    }
    return synchronizeStatesWithServer(items, nullptr);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::synchronizeStatesWithServer(const List& items,
                                                                              std::vector<tagEnumStatusCode>* statuses,
                                                                              RedundantServers servers) {
    // Must come before the reads of items[0], which supplies the server count and the primary for
    // the whole list. The items are therefore expected to share one redundant subscription.
    if (items.empty()) return QxStatus(OpcUa_Good);
    if (items[0] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int count = items[0]->getNonRedundantItemCount();
    // The primary first: a server that stops answering must not hold up the one that serves the application.
    const unsigned int primary = items[0]->getPrimaryServerIndex_API();
    // Example with three servers and primary 1: the full order is 1, 0, 2, while
    // RedundantServers::Primary gives just 1 and RedundantServers::Others gives 0, 2. Without a
    // primary the index is not below count, so Primary selects no server and the result is Good.
    std::vector<unsigned int> order;
    if (primary < count && servers != RedundantServers::Others) order.push_back(primary);
    for (unsigned int i = 0; i < count && servers != RedundantServers::Primary; ++i)
        if (i != primary) order.push_back(i);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (unsigned int i : order) {
        KwCmnPointer<QxClientSubscription> subscription;
        Held held;
        // A failure to gather stops the remaining servers as well. Servers already handled keep
        // their new state.
        status = getNonRedundantObjects(i, items, subscription, held);
        if (QxStatusIsBad(status)) return status;
        // Borrowed from held, which lives for the same turn of the loop, so both synchronisation
        // steps can use the raw pointers.
        const std::vector<QxClientMonitoredItem*> plain = Plain(held);
        status = synchronizeConnectionState(i, items, subscription.get(), plain, statuses);
        if (QxStatusIsBad(status)) return status;
        status = synchronizeMonitoringMode(i, items, subscription.get(), plain);
        if (QxStatusIsBad(status)) return status;
    }
    return status;
}

// Picks entry serverIndex out of each item's list and takes the plain subscription from the first
// one, which therefore has to serve the whole list. The items are gathered in a local list and
// swapped in at the end, so a null or too short item leaves the caller's list unchanged.
tagEnumStatusCode QxClientRedundantMonitoredItem::getNonRedundantObjects(unsigned int serverIndex, const List& items,
                                                                         KwCmnPointer<QxClientSubscription>& subscription,
                                                                         Held& perServer) {
    // Good with subscription still as the caller passed it, normally null. A caller that may pass
    // an empty list must not use the subscription without checking.
    if (items.empty()) return QxStatus(OpcUa_Good);
    Held collected;
    collected.reserve(items.size());
    for (QxClientRedundantMonitoredItem* item : items) {
        if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        // The size test and the read of the entry happen under one lock, so the list cannot shrink
        // between them.
        SyncLock own(item->m_sync);
        if (item->m_items.size() <= serverIndex) return QxStatus(OpcUa_BadInvalidArgument);
        collected.push_back(item->m_items[serverIndex]);
    }
    perServer.swap(collected);
    subscription = perServer[0]->getSubscription();
    if (subscription.isNull()) return QxStatus(OpcUa_BadInternalError);
    return QxStatus(OpcUa_Good);
}

// Compares wanted and actual state of each per-server item and sends at most one connect call and
// one disconnect call for the server. Only the two clear opposites lead to a call; an item in any
// other combination is left alone and its status entry stays at the caller's value.
tagEnumStatusCode QxClientRedundantMonitoredItem::synchronizeConnectionState(
    unsigned int serverIndex, const List& items, QxClientSubscription* subscription,
    const std::vector<QxClientMonitoredItem*>& perServer, std::vector<tagEnumStatusCode>* statuses) {
    // The three lists are read by the same position, so their lengths must agree before the loop
    // starts.
    if (perServer.size() != items.size() || subscription == nullptr ||
        (statuses != nullptr && statuses->size() != items.size()))
        return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<QxClientMonitoredItem*> connect, disconnect;
    // Leads from a place in the shorter connect list back to the place in items. If items 1 and 3
    // of four need connecting, positions is {1, 3} and results[1] belongs to statuses[3].
    std::vector<size_t> positions;
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k] == nullptr || perServer[k] == nullptr || items[k]->getNonRedundantItemCount() <= serverIndex)
            return QxStatus(OpcUa_BadInvalidArgument);
        const unsigned int target = static_cast<unsigned int>(perServer[k]->getConnectionStateTarget());
        const unsigned int actual = static_cast<unsigned int>(perServer[k]->getConnectionStateActual());
        if (target == StateConnected && actual == StateDisconnected) {
            connect.push_back(perServer[k]);
            positions.push_back(k);
        } else if (target == StateDisconnected && actual == StateConnected) {
            disconnect.push_back(perServer[k]);
        }
    }
    if (!connect.empty()) {
        std::vector<tagEnumStatusCode> results;
        const tagEnumStatusCode overall = subscription->connectMonitoredItems(connect.size(), connect.data(), results);
        if (statuses != nullptr) {
            for (size_t j = 0; j < connect.size(); ++j) {
                const size_t k = positions[j];
                // A bad overall answer means the call failed as a whole and stands for each item
                // in it. Otherwise the item's own result counts, and a result missing from a short
                // list reads as BadInternalError, not as success.
                tagEnumStatusCode outcome = overall;
                if (!QxStatusIsBad(overall))
                    outcome = j < results.size() ? results[j] : QxStatus(OpcUa_BadInternalError);
                const unsigned int primary = items[k]->getPrimaryServerIndex_API();
                // The primary's answer overwrites the entry, good or bad. A server beside an
                // existing primary changes nothing.
                if (primary == serverIndex) {
                    (*statuses)[k] = outcome;
                } else if (primary == cNoServer && QxStatusIsBad(outcome) && !QxStatusIsBad((*statuses)[k])) {
                    // No primary: every server counts, and a failure on any of them must not read Good.
                    (*statuses)[k] = outcome;
                }
            }
        }
    }
    if (!disconnect.empty()) subscription->disconnectMonitoredItems_API(disconnect.size(), disconnect.data());
    // Good even if the server refused the connect: the refusal is in statuses. A bad return would
    // make synchronizeStatesWithServer give up the servers that follow.
    return QxStatus(OpcUa_Good);
}

// Sorts the items whose requested mode differs from the actual one by requested mode and sends one
// call for each mode that has items. The sorting loop completes before the first call, so an
// invalid entry is refused with nothing sent.
tagEnumStatusCode QxClientRedundantMonitoredItem::synchronizeMonitoringMode(
    unsigned int serverIndex, const List& items, QxClientSubscription* subscription,
    const std::vector<QxClientMonitoredItem*>& perServer) {
    if (perServer.size() != items.size() || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<QxClientMonitoredItem*> byMode[3];  // Disabled, Sampling, Reporting
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k] == nullptr || perServer[k] == nullptr || items[k]->getNonRedundantItemCount() <= serverIndex)
            return QxStatus(OpcUa_BadInvalidArgument);
        const unsigned int requested = static_cast<unsigned int>(perServer[k]->getMonitoringMode_API());
        const unsigned int current = static_cast<unsigned int>(perServer[k]->getMonitoringModeActual());
        // The mode value is used as index into byMode, so the upper bound keeps an unknown mode
        // from writing past the third list. An item that already has its mode causes no traffic.
        if (requested != current && requested <= ModeReporting) byMode[requested].push_back(perServer[k]);
    }
    // Items that are to report are switched first and those to be disabled last.
    for (unsigned int mode : {ModeReporting, ModeSampling, ModeDisabled}) {
        std::vector<QxClientMonitoredItem*>& list = byMode[mode];
        if (!list.empty())
            subscription->setMonitoredItemsMonitoringMode_API(list.size(), list.data(),
                                                              static_cast<tagEnumMonitoringMode>(mode));
    }
    return QxStatus(OpcUa_Good);
}

namespace {

// The per-server items of server i of every item, in order; BadInvalidArgument for a null item or one without.
tagEnumStatusCode Collect(const QxClientRedundantMonitoredItem::List& items, unsigned int i, Held& out,
                          Held (*perServer)(QxClientRedundantMonitoredItem*)) {
    // Cleared first, so after a failure out holds just the entries gathered up to the offending
    // item. The function pointer parameter means that a lambda passed as perServer must not
    // capture anything.
    out.clear();
    for (QxClientRedundantMonitoredItem* item : items) {
        if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
        const Held mine = perServer(item);
        if (mine.size() <= i) return QxStatus(OpcUa_BadInvalidArgument);
        out.push_back(mine[i]);
    }
    return QxStatus(OpcUa_Good);
}

/* Hands each server's subscription its per-server items of the list (an
 * item's are gather(item); call(subscription, count, items)); stops at the
 * first refusal. */
template <class Gather, class Call>
tagEnumStatusCode ForEachServersItems(const QxClientRedundantMonitoredItem::Subscriptions& subscriptions,
                                      const QxClientRedundantMonitoredItem::List& items, Gather gather, Call call) {
    // Place i in subscriptions must be server i, because Collect takes entry i of each item's list
    // to go with it. A failure leaves the servers before it changed.
    if (subscriptions.empty()) return QxStatus(OpcUa_Good);
    for (unsigned int i = 0; i < subscriptions.size(); ++i) {
        if (subscriptions[i].isNull()) return QxStatus(OpcUa_BadInvalidArgument);
        // Created anew for each server, and it holds the references until the call for that server
        // has returned.
        Held held;
        tagEnumStatusCode status = Collect(items, i, held, gather);
        if (QxStatusIsBad(status)) return status;
        if (held.empty()) continue;
        std::vector<QxClientMonitoredItem*> plain = Plain(held);
        status = call(*subscriptions[i], static_cast<unsigned int>(plain.size()), plain.data());
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}
}  // namespace

tagEnumStatusCode QxClientRedundantMonitoredItem::addMonitoredItems(const Subscriptions& subscriptions,
                                                                    const List& items) {
    return ForEachServersItems(
        subscriptions, items, [](QxClientRedundantMonitoredItem* item) { return item->perServerItems(); },
        [](QxClientSubscription& s, unsigned int count, QxClientMonitoredItem** plain) {
            return s.addMonitoredItems_API(count, plain, false);
        });
}

tagEnumStatusCode QxClientRedundantMonitoredItem::removeMonitoredItems(const Subscriptions& subscriptions,
                                                                       const List& items) {
    return ForEachServersItems(
        subscriptions, items, [](QxClientRedundantMonitoredItem* item) { return item->perServerItems(); },
        [](QxClientSubscription& s, unsigned int count, QxClientMonitoredItem** plain) {
            return s.removeMonitoredItems_API(count, plain);
        });
}

// Sends the current settings to each server in index order, not primary first. With a primary, its
// refusal is returned at once: with primary 1 of three, server 0 was already asked and server 2 is
// not. Without a primary all three are asked and the first failure is kept.
tagEnumStatusCode QxClientRedundantMonitoredItem::updateMonitoredItems(const List& items) {
    if (items.empty()) return QxStatus(OpcUa_Good);
    if (items[0] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const unsigned int servers = items[0]->getNonRedundantItemCount();
    const unsigned int primary = items[0]->getPrimaryServerIndex_API();
    // Without a primary no server's answer stands for the others: the first failure is answered.
    const bool noPrimary = primary >= servers;
    tagEnumStatusCode status = QxStatus(OpcUa_Good), firstFailure = QxStatus(OpcUa_Good);
    for (unsigned int i = 0; i < servers; ++i) {
        KwCmnPointer<QxClientSubscription> subscription;
        Held held;
        // Unlike a refused update, a failure to gather the items ends the call for any server,
        // primary or not.
        status = getNonRedundantObjects(i, items, subscription, held);
        if (QxStatusIsBad(status)) return status;
        if (held.empty()) continue;
        std::vector<QxClientMonitoredItem*> plain = Plain(held);
        status = subscription->updateMonitoredItems_API(static_cast<unsigned int>(plain.size()), plain.data());
        if (noPrimary) {
            if (QxStatusIsBad(status) && !QxStatusIsBad(firstFailure)) firstFailure = status;
            status = QxStatus(OpcUa_Good);
        } else if (i != primary) {
            // A server that is not the primary keeps its old settings quietly; the next update sends them again.
            status = QxStatus(OpcUa_Good);
        } else if (QxStatusIsBad(status)) {
            return status;
        }
    }
    // With a primary, status cannot be bad at this point: the primary's failure has already
    // returned, and the answers of the others were replaced by Good.
    return noPrimary ? firstFailure : status;
}
