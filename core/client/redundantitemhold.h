#ifndef OSTRIK_CORE_CLIENT_REDUNDANTITEMHOLD_H
#define OSTRIK_CORE_CLIENT_REDUNDANTITEMHOLD_H

#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsubscription.h"

// What the redundant monitored item's files share and nothing outside them uses.

/* The item's redundant subscription, held by a reference and with its item
 * lock taken, for as long as this object lives; none when the item is in no
 * subscription. The pointer is copied and the reference added under the
 * global lock (a subscription whose last release is under way is not taken),
 * and the link is checked again once the lock is held, since the item may
 * have moved to another subscription meanwhile. */
class QxClientRedundantMonitoredItemHold {
public:
    explicit QxClientRedundantMonitoredItemHold(QxClientRedundantMonitoredItem& item) {
        for (;;) {
            m_subscription = item.heldSubscription();
            if (m_subscription.isNull()) return;
            m_subscription->lockMonitoredItems();
            if (item.getSubscription() == m_subscription.get()) return;
            m_subscription->unlockMonitoredItems();
        }
    }
    ~QxClientRedundantMonitoredItemHold() {
        if (!m_subscription.isNull()) m_subscription->unlockMonitoredItems();
    }
    QxClientRedundantMonitoredItemHold(const QxClientRedundantMonitoredItemHold&) = delete;
    QxClientRedundantMonitoredItemHold& operator=(const QxClientRedundantMonitoredItemHold&) = delete;
    bool joined() const { return !m_subscription.isNull(); }

private:
    KwCmnPointer<QxClientRedundantSubscription> m_subscription;
};

#endif
