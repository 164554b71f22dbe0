/* Budgets of queued notifications: what the queues of monitored items may
 * hold at once, per session and in all, counted in entries and in bytes. A
 * client that never publishes would otherwise make the server hold items x
 * queue size entries, each as large as the values it samples.
 *
 * Each item keeps one charge, which it sets to the length of its queue and
 * the bytes its entries hold after every change of the queue (under the
 * lifetime lock, as the queue itself). An entry's bytes are estimated once,
 * when it is made, and stay with it until it leaves. Before it queues an
 * entry into a queue that has room, the item asks whether its session and
 * the server have room for one more entry of that size; when not, it applies
 * its overflow rules as for a full queue. An item with an empty queue is
 * never refused its first entry, so the budget never silences an item. A
 * charge keeps its session's budget alive, so that it may outlive the
 * session. Counters are atomic; no lock is taken. */
#ifndef QXNOTIFICATIONBUDGET_H_
#define QXNOTIFICATIONBUDGET_H_

#include <atomic>
#include <memory>

#include "ostrik_export.h"

// The notifications queued for one session's items.
class OSTRIK_EXPORT QxNotificationBudget {
public:
    unsigned long long held() const { return m_held.load(std::memory_order_relaxed); }
    unsigned long long heldBytes() const { return m_heldBytes.load(std::memory_order_relaxed); }

private:
    friend class QxNotificationCharge;
    std::atomic<unsigned long long> m_held{0};
    std::atomic<unsigned long long> m_heldBytes{0};
};

class OSTRIK_EXPORT QxNotificationCharge {
public:
    QxNotificationCharge() {}
    ~QxNotificationCharge() { release(); }
    QxNotificationCharge(const QxNotificationCharge&) = delete;
    QxNotificationCharge& operator=(const QxNotificationCharge&) = delete;

    /* Whether one more entry of bytes keeps the session (none for a null
     * budget) and the server within the application's
     * MaxQueuedNotificationsPerSession, MaxQueuedNotifications,
     * MaxQueuedNotificationBytesPerSession and MaxQueuedNotificationBytes. */
    static bool roomFor(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long bytes);
    // The same for the budgets in bytes alone.
    static bool roomForBytes(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long bytes);
    /* Sets the charge to count entries holding bytes of the session's budget
     * (moving what was charged before to it when the budget changed). */
    void set(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long count, unsigned long long bytes);
    void release();
    unsigned long long count() const { return m_count; }
    unsigned long long bytes() const { return m_bytes; }

    // The notifications the queues of every session hold, and their bytes.
    static unsigned long long serverHeld();
    static unsigned long long serverHeldBytes();

private:
    std::shared_ptr<QxNotificationBudget> m_session;
    unsigned long long m_count = 0;
    unsigned long long m_bytes = 0;
};

#endif
