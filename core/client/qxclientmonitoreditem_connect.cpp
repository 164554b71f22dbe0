/* The monitored item's part in connecting: items are created, deleted and
 * changed in mode on the server through their subscription, and the
 * outcome is written back into them as states, events and out-of-sync
 * reports to the session.
 *
 * A service status counts as a success only when it is Good: an Uncertain
 * answer to a whole call leaves the adapter's placeholders in the results,
 * and taking them for answers would mark items connected that the server
 * never created. */
#include <algorithm>
#include <cstddef>

#include "core/client/clientinternal.h"
#include "core/client/qxclientmonitoreditem.h"

#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

namespace {

using ClientInternal::MaxItemsPerService;
using ClientInternal::StatusName;

// Runs before the callers touch any item, so a refused list leaves all targets and states as they
// were. An empty list passes: connect and disconnect answer it with BadNothingToDo,
// startSynchronization with Good.
tagEnumStatusCode CheckList(QxClientSession* session, QxClientSubscription* subscription,
                            const std::vector<QxClientMonitoredItem*>& items) {
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (QxClientMonitoredItem* item : items)
        if (item == nullptr || item->getSubscription().get() != subscription) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Good);
}

// Posts one event for the whole set and none for an empty one. A failure to post is only logged,
// so the callers still return the status of the service itself.
void ReportOutOfSync(QxClientSession* session, QxClientSubscription* subscription,
                     const std::set<QxClientMonitoredItem*>& items) {
    if (items.empty()) return;
    const tagEnumStatusCode status = QxClientMonitoredItem::postOutOfSyncEvent(session, subscription, items);
    if (QxStatusIsBad(status)) ITEM_LOG(Error, "Could not post OutOfSync event: " << StatusName(status));
}

// Looks at the actual state, not the target: an item that is wanted connected but was refused by
// the server counts as not connected.
bool IsConnectedClientMonitoredItemConnect(QxClientMonitoredItem* item) {
    return static_cast<unsigned int>(item->getConnectionStateActual()) == QxClientMonitoredItem::StateConnected;
}

}  // namespace

// On return, results has one entry per item in the order of items, unless the list was refused or
// empty; then it stays empty. The returned status covers the call as a whole: an item the server
// refused shows only in results, in its error event and in the out-of-sync report.
tagEnumStatusCode QxClientMonitoredItem::connectMonitoredItems(QxClientSession* session,
                                                               QxClientSubscription* subscription,
                                                               std::vector<QxClientMonitoredItem*>& items,
                                                               bool setTarget, std::vector<tagEnumStatusCode>& results) {
    results.clear();
    const tagEnumStatusCode checked = CheckList(session, subscription, items);
    if (QxStatusIsBad(checked)) return checked;
    if (items.empty()) return QxStatus(OpcUa_BadNothingToDo);
    // Held from the state test to the write-back, so a second thread connecting the same item
    // waits and then finds it connected instead of creating it twice. updateItemsToReport takes
    // this lock again below, so the same thread must be able to enter it twice.
    SyncLock service(subscription->getItemServiceLock());
    std::vector<QxClientMonitoredItem*> create;
    std::vector<size_t> positions;
    for (size_t i = 0; i < items.size(); ++i) {
        // The target is set before the request and stays if the create fails; the difference to
        // the actual state is what startSynchronization looks for later.
        if (setTarget) items[i]->setConnectionStateTarget(static_cast<tagEnumObjectState>(StateConnected));
        if (IsConnectedClientMonitoredItemConnect(items[i])) continue;
        create.push_back(items[i]);
        // Maps the shorter request list back to the caller's list. For items A, B, C with B
        // already connected, create is {A, C} and positions is {0, 2}, so created[1] ends up in
        // results[2].
        positions.push_back(i);
    }
    // The preset Good stands for the items already connected; entries of the items sent are
    // overwritten below.
    results.assign(items.size(), QxStatus(OpcUa_Good));
    if (create.empty()) return QxStatus(OpcUa_Good);

    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    std::vector<tagEnumStatusCode> created;
    tagEnumStatusCode status = stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                                              : stack->clientConnectMonitoredItems(session, subscription, create, created);
    // Answers are matched to items by index alone, so a list of another length cannot be assigned,
    // and a shorter one would be read past its end.
    if (!QxStatusIsBad(status) && created.size() != create.size()) {
        ITEM_LOG(Error, "Create results do not match the items: " << created.size() << " for " << create.size());
        status = QxStatus(OpcUa_BadUnexpectedError);
    }
    if (QxStatusIsBad(status)) {
        // Nothing the server answered item by item can be trusted: none of them counts as created.
        std::set<QxClientMonitoredItem*> outOfSync(create.begin(), create.end());
        // Only the items sent take the failure; those connected before keep their Good.
        for (size_t position : positions) results[position] = status;
        ReportOutOfSync(session, subscription, outOfSync);
        return status;
    }
    std::set<QxClientMonitoredItem*> outOfSync;
    for (size_t i = 0; i < create.size(); ++i) {
        if (!QxStatusIsBad(created[i])) {
            create[i]->changeConnectionState(true);
        } else {
            create[i]->postOnErrorEvent(created[i]);
            outOfSync.insert(create[i]);
        }
        results[positions[i]] = created[i];
    }
    // The links of the items just created go out once all of them have their ids.
    for (size_t i = 0; i < create.size(); ++i) {
        // A separate loop, because an item may link to one further down the list: in a single loop
        // its links would be worked out while that target is still marked unconnected.
        if (QxStatusIsBad(created[i]) || create[i]->linksInStep()) continue;
        const tagEnumStatusCode linked = create[i]->updateItemsToReport();
        // The next synchronisation finds the links out of step and sends them again.
        if (QxStatusIsBad(linked))
            ITEM_LOG(Error, "Failed to set the triggering links of a created item: " << StatusName(linked));
    }
    ReportOutOfSync(session, subscription, outOfSync);
    return status;
}

// The caller gets only the status of the call. A refusal of a single item reaches that item as an
// error event and does not change the return value.
tagEnumStatusCode QxClientMonitoredItem::disconnectMonitoredItems(QxClientSession* session,
                                                                  QxClientSubscription* subscription,
                                                                  std::vector<QxClientMonitoredItem*>& items) {
    const tagEnumStatusCode checked = CheckList(session, subscription, items);
    if (QxStatusIsBad(checked)) return checked;
    if (items.empty()) return QxStatus(OpcUa_BadNothingToDo);
    SyncLock service(subscription->getItemServiceLock());
    std::vector<QxClientMonitoredItem*> remove;
    std::vector<unsigned int> ids;
    for (QxClientMonitoredItem* item : items) {
        // Set for unconnected items too, so that a pending wish to connect is withdrawn even
        // though nothing is sent for them.
        item->setConnectionStateTarget(static_cast<tagEnumObjectState>(StateDisconnected));
        if (!IsConnectedClientMonitoredItemConnect(item)) continue;
        remove.push_back(item);
        // ids runs parallel to remove, so the answer deleted[i] belongs to remove[i].
        ids.push_back(item->getMonitoredItemId());
    }
    if (remove.empty()) return QxStatus(OpcUa_Good);
    // The stack takes the count as an int, which a larger size would overflow in the cast.
    if (ids.size() > static_cast<size_t>(INT32_MAX)) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // Notifications for these items may still arrive: they are no strangers to clean up.
    subscription->updateLastDeleteMIRequestTimeStamp();
    std::vector<tagEnumStatusCode> deleted;
    const tagEnumStatusCode status =
        stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                       : stack->clientDeleteMonitoredItems(session, subscription->getId_API(), static_cast<int>(ids.size()),
                                                           ids.data(), deleted);
    // The items keep their connected state and their ids, while their target is already
    // disconnected.
    if (QxStatusIsBad(status)) {
        ReportOutOfSync(session, subscription, std::set<QxClientMonitoredItem*>(remove.begin(), remove.end()));
        return status;
    }
    for (size_t i = 0; i < remove.size(); ++i) {
        // The call went through: the item is gone from the server whatever its own answer.
        if (IsConnectedClientMonitoredItemConnect(remove[i])) {
            remove[i]->changeConnectionState(false);
            remove[i]->setMonitoredItemId(0);
        }
        // Unlike in connecting, a short answer list is accepted; items beyond its end just get no
        // error event.
        if (i < deleted.size() && QxStatusIsBad(deleted[i])) remove[i]->postOnErrorEvent(deleted[i]);
    }
    return status;
}

// Stores the requested mode in all items, then sends it for the connected ones. Without a
// subscription, a session or a connected item the stored request is all that happens, and the
// answer is Good.
tagEnumStatusCode QxClientMonitoredItem::setMonitoringMode(unsigned long count, QxClientMonitoredItem** items,
                                                           tagEnumMonitoringMode mode) {
    if (count == 0) return QxStatus(OpcUa_Good);
    if (items == nullptr || items[0] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSubscription> subscription = items[0]->getSubscription();
    // All items are checked before the first is changed, so a bad entry at the end leaves no item
    // with a new requested mode. Items without a subscription pass if none of them has one.
    for (unsigned long i = 0; i < count; ++i)
        if (items[i] == nullptr || items[i]->getSubscription().get() != subscription.get())
            return QxStatus(OpcUa_BadInvalidArgument);
    for (unsigned long i = 0; i < count; ++i) items[i]->setMonitoringModeRequested(mode);
    if (subscription.isNull()) return QxStatus(OpcUa_Good);
    KwCmnPointer<QxClientSession> session(subscription->getSession());
    if (session.isNull()) return QxStatus(OpcUa_Good);

    SyncLock service(subscription->getItemServiceLock());
    std::vector<QxClientMonitoredItem*> connected;
    for (unsigned long i = 0; i < count; ++i)
        if (IsConnectedClientMonitoredItemConnect(items[i])) connected.push_back(items[i]);
    if (connected.empty()) return QxStatus(OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // In requests of at most the per-service maximum: a server refuses a longer one as a whole.
    const size_t max = MaxItemsPerService();
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    std::set<QxClientMonitoredItem*> outOfSync;
    // With 2500 connected items and a maximum of 1000, first runs through 0, 1000 and 2000, and n
    // is 1000, 1000 and 500.
    for (size_t first = 0; first < connected.size(); first += max) {
        const size_t n = std::min(max, connected.size() - first);
        std::vector<tagEnumStatusCode> results;
        const tagEnumStatusCode sent =
            stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                           : stack->clientSetMonitoringMode(session.get(), subscription.get(), static_cast<unsigned int>(n),
                                                            connected.data() + first, mode, results);
        // If the second of those three requests fails, items 1000 to 2499 are reported out of
        // sync, while the first 1000 keep the mode already confirmed.
        if (QxStatusIsBad(sent)) {
            // This request and the ones not sent yet: their items stay out of step.
            outOfSync.insert(connected.begin() + static_cast<std::ptrdiff_t>(first), connected.end());
            status = sent;
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            // An item the answer holds no result for is not taken as changed.
            const tagEnumStatusCode result = i < results.size() ? results[i] : QxStatus(OpcUa_BadUnexpectedError);
            if (!QxStatusIsBad(result)) {
                connected[first + i]->setMonitoringModeActual(mode);
            } else {
                outOfSync.insert(connected[first + i]);
                connected[first + i]->postOnErrorEvent(result);
            }
        }
        // When all requests go through, the first one's status is returned; a later failure has
        // replaced it above. Refusals of single items do not show in it.
        if (first == 0) status = sent;
    }
    ReportOutOfSync(session.get(), subscription.get(), outOfSync);
    return status;
}

// Sends nothing to the server itself: it compares what is wanted with what is actual in connection
// state, monitoring mode and links, and reports the items that differ in one event.
tagEnumStatusCode QxClientMonitoredItem::startSynchronization(QxClientSession* session,
                                                              QxClientSubscription* subscription,
                                                              std::vector<QxClientMonitoredItem*>& items) {
    const tagEnumStatusCode checked = CheckList(session, subscription, items);
    if (QxStatusIsBad(checked)) return checked;
    std::set<QxClientMonitoredItem*> outOfSync;
    for (QxClientMonitoredItem* item : items) {
        if (item->getConnectionStateTarget() != item->getConnectionStateActual() ||
            item->getMonitoringMode_API() != item->getMonitoringModeActual() || !item->linksInStep())
            outOfSync.insert(item);
    }
    ReportOutOfSync(session, subscription, outOfSync);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientMonitoredItem::connect_API() {
    KwCmnPointer<QxClientSubscription> subscription = getSubscription();
    // A missing subscription or session goes on as null, and CheckList refuses it with
    // BadInvalidArgument.
    KwCmnPointer<QxClientSession> session(subscription.isNull() ? nullptr : subscription->getSession());
    std::vector<QxClientMonitoredItem*> items{this};
    std::vector<tagEnumStatusCode> results;
    const tagEnumStatusCode status =
        connectMonitoredItems(session.get(), subscription.get(), items, true, results);
    // The call can succeed although the server refused the item, so the item's own result is
    // returned.
    if (QxStatusIsBad(status) || results.size() != 1) return status;
    return results[0];
}

tagEnumStatusCode QxClientMonitoredItem::disconnect_API() {
    setConnectionStateTarget(static_cast<tagEnumObjectState>(StateDisconnected));
    // The target has already been changed at this point, so even this refusal withdraws an earlier
    // wish to connect.
    if (!IsConnectedClientMonitoredItemConnect(this)) return QxStatus(OpcUa_BadInvalidState);
    KwCmnPointer<QxClientSubscription> subscription = getSubscription();
    KwCmnPointer<QxClientSession> session(subscription.isNull() ? nullptr : subscription->getSession());
    // Also covers a missing subscription, which leaves the session null. Nothing is sent, and the
    // actual state stays as it is.
    if (session.isNull()) return QxStatus(OpcUa_Good);
    std::vector<QxClientMonitoredItem*> items{this};
    return disconnectMonitoredItems(session.get(), subscription.get(), items);
}

// If the server refuses the mode for this item alone, the return value is still the status of the
// call; the refusal shows as an error event and an out-of-sync report.
tagEnumStatusCode QxClientMonitoredItem::setMonitoringMode_API(tagEnumMonitoringMode mode) {
    QxClientMonitoredItem* self = this;
    return setMonitoringMode(1, &self, mode);
}
