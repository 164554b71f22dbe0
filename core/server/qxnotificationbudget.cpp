#include "core/server/qxnotificationbudget.h"

#include "core/application/qxapplication.h"

namespace {

std::atomic<unsigned long long> g_serverHeldNotificationBudget{0};

// Within a limit when the limit is 0 (none) or one more stays at or below it.
bool RoomForOne(const std::atomic<unsigned long long>& counter, unsigned int limit) {
    return limit == 0 || counter.load(std::memory_order_relaxed) < limit;
}

}  // namespace

bool QxNotificationCharge::roomForOne(const std::shared_ptr<QxNotificationBudget>& session) {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const unsigned int perSession = application.isNull() ? QxApplication::cDefaultMaxQueuedNotificationsPerSession
                                                         : application->getMaxQueuedNotificationsPerSession_API();
    const unsigned int perServer = application.isNull() ? QxApplication::cDefaultMaxQueuedNotifications
                                                        : application->getMaxQueuedNotifications_API();
    if (session && !RoomForOne(session->m_held, perSession)) return false;
    return RoomForOne(g_serverHeldNotificationBudget, perServer);
}

void QxNotificationCharge::set(const std::shared_ptr<QxNotificationBudget>& session, unsigned long long count) {
    if (session != m_session) {
        release();
        m_session = session;
    }
    if (count == m_count) return;
    if (count > m_count) {
        const unsigned long long more = count - m_count;
        if (m_session) m_session->m_held.fetch_add(more, std::memory_order_relaxed);
        g_serverHeldNotificationBudget.fetch_add(more, std::memory_order_relaxed);
    } else {
        const unsigned long long less = m_count - count;
        if (m_session) m_session->m_held.fetch_sub(less, std::memory_order_relaxed);
        g_serverHeldNotificationBudget.fetch_sub(less, std::memory_order_relaxed);
    }
    m_count = count;
}

void QxNotificationCharge::release() {
    if (m_count != 0) {
        if (m_session) m_session->m_held.fetch_sub(m_count, std::memory_order_relaxed);
        g_serverHeldNotificationBudget.fetch_sub(m_count, std::memory_order_relaxed);
        m_count = 0;
    }
    m_session.reset();
}

unsigned long long QxNotificationCharge::serverHeld() { return g_serverHeldNotificationBudget.load(std::memory_order_relaxed); }
