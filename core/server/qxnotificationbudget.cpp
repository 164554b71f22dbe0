/*
 * Keeps running totals of queued notifications and their bytes, for each session and for the whole
 * server, and tells whether more would fit the configured limits. A charge remembers the session
 * and the amounts it last entered; set moves the totals by the difference and release takes the
 * amounts out again. The room checks only read the totals: nothing is counted until set is called.
 */
#include "core/server/qxnotificationbudget.h"

#include "core/application/qxapplication.h"

namespace {

std::atomic<unsigned long long> g_serverHeldNotificationBudget{0};
std::atomic<unsigned long long> g_serverHeldNotificationBytes{0};

// Within a limit when the limit is 0 (none) or adding more stays at or below it.
bool RoomFor(const std::atomic<unsigned long long>& counter, unsigned long long more, unsigned long long limit) {
    if (limit == 0) return true;
    const unsigned long long held = counter.load(std::memory_order_relaxed);
    // Testing held first keeps the unsigned subtraction from wrapping when the total is already
    // over the limit. With limit 10 and held 8, 2 more fit and 3 do not; with held 12 the answer
    // is false at once.
    return held <= limit && more <= limit - held;
}

// Moves a counter by the difference between what was charged and what is.
void Adjust(std::atomic<unsigned long long>& counter, unsigned long long was, unsigned long long now) {
    // The smaller is always taken from the larger, as the amounts are unsigned: from 5 to 3
    // subtracts 2.
    if (now > was)
        counter.fetch_add(now - was, std::memory_order_relaxed);
    else if (was > now)
        counter.fetch_sub(was - now, std::memory_order_relaxed);
}

}  // namespace

bool QxNotificationCharge::roomFor(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long bytes) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    // Without an application object the built-in default limits apply.
    const bool none = application.isNull();
    const unsigned long long perSession =
        none ? QxApplication::cDefaultMaxQueuedNotificationsPerSession : application->getMaxQueuedNotificationsPerSession_API();
    const unsigned long long perServer =
        none ? QxApplication::cDefaultMaxQueuedNotifications : application->getMaxQueuedNotifications_API();
    // Asks for one more notification of the given size. A null session skips the session limits,
    // leaving the server-wide ones.
    if (session && !RoomFor(session->m_held, 1, perSession)) return false;
    return RoomFor(g_serverHeldNotificationBudget, 1, perServer) && roomForBytes(session, bytes);
}

bool QxNotificationCharge::roomForBytes(const std::shared_ptr<QxNotificationBudget>& session,
                                        unsigned long long bytes) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const bool none = application.isNull();
    const unsigned long long perSession = none ? QxApplication::cDefaultMaxQueuedNotificationBytesPerSession
                                               : application->getMaxQueuedNotificationBytesPerSession_API();
    const unsigned long long perServer =
        none ? QxApplication::cDefaultMaxQueuedNotificationBytes : application->getMaxQueuedNotificationBytes_API();
    if (session && !RoomFor(session->m_heldBytes, bytes, perSession)) return false;
    return RoomFor(g_serverHeldNotificationBytes, bytes, perServer);
}

void QxNotificationCharge::set(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long count,
                               unsigned long long bytes) {
    if (session != m_session) {
        // Releasing zeroes the remembered amounts, so the adjustments below charge the new session
        // in full: a charge of 3 moved from one session to another takes 3 from the first and adds
        // 3 to the second, and the server total ends unchanged.
        release();
        m_session = session;
    }
    if (m_session) {
        Adjust(m_session->m_held, m_count, count);
        Adjust(m_session->m_heldBytes, m_bytes, bytes);
    }
    Adjust(g_serverHeldNotificationBudget, m_count, count);
    Adjust(g_serverHeldNotificationBytes, m_bytes, bytes);
    m_count = count;
    m_bytes = bytes;
}

void QxNotificationCharge::release() {
    // Zeroing the amounts afterwards makes a repeated release harmless to the totals.
    if (m_count != 0 || m_bytes != 0) {
        if (m_session) {
            m_session->m_held.fetch_sub(m_count, std::memory_order_relaxed);
            m_session->m_heldBytes.fetch_sub(m_bytes, std::memory_order_relaxed);
        }
        g_serverHeldNotificationBudget.fetch_sub(m_count, std::memory_order_relaxed);
        g_serverHeldNotificationBytes.fetch_sub(m_bytes, std::memory_order_relaxed);
        m_count = 0;
        m_bytes = 0;
    }
    m_session.reset();
}

unsigned long long QxNotificationCharge::serverHeld() { return g_serverHeldNotificationBudget.load(std::memory_order_relaxed); }
unsigned long long QxNotificationCharge::serverHeldBytes() {
    return g_serverHeldNotificationBytes.load(std::memory_order_relaxed);
}
