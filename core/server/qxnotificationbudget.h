/* Budgets of queued notifications: what the queues of monitored items may
 * hold at once, per session and in all. A client that never publishes would
 * otherwise make the server hold items x queue size entries.
 *
 * Each item keeps one charge, which it sets to the length of its queue after
 * every change of the queue (under the lifetime lock, as the queue itself).
 * Before it queues an entry into a queue that has room, the item asks whether
 * its session and the server have room for one more; when not, it applies its
 * overflow rules as for a full queue. An item with an empty queue is never
 * refused its first entry, so the budget never silences an item. A charge
 * keeps its session's budget alive, so that it may outlive the session.
 * Counters are atomic; no lock is taken. */
#ifndef QXNOTIFICATIONBUDGET_H_
#define QXNOTIFICATIONBUDGET_H_

#include <atomic>
#include <memory>

#include "ostrik_export.h"

// The notifications queued for one session's items.
class OSTRIK_EXPORT QxNotificationBudget {
public:
    unsigned long long held() const { return m_held.load(std::memory_order_relaxed); }

private:
    friend class QxNotificationCharge;
    std::atomic<unsigned long long> m_held{0};
};

class OSTRIK_EXPORT QxNotificationCharge {
public:
    QxNotificationCharge() {}
    ~QxNotificationCharge() { release(); }
    QxNotificationCharge(const QxNotificationCharge&) = delete;
    QxNotificationCharge& operator=(const QxNotificationCharge&) = delete;

    /* Whether one more entry keeps the session (none for a null budget) and
     * the server within the application's MaxQueuedNotificationsPerSession
     * and MaxQueuedNotifications. */
    static bool roomForOne(const std::shared_ptr<QxNotificationBudget>& session);
    /* Sets the charge to count entries of the session's budget (moving what
     * was charged before to it when the budget changed). */
    void set(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long count);
    void release();
    unsigned long long count() const { return m_count; }

    // The notifications the queues of every session hold.
    static unsigned long long serverHeld();

private:
    std::shared_ptr<QxNotificationBudget> m_session;
    unsigned long long m_count = 0;
};

#endif
