#include "core/server/qxfilterelementbudget.h"

#include "core/application/qxapplication.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {

const char* const cSource = "QxFilterElementBudget";

std::atomic<unsigned long long> g_serverHeld{0};

struct Limits {
    unsigned long long perFilter;
    unsigned long long perSession;
    unsigned long long perServer;
};

Limits CurrentLimits() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull())
        return Limits{QxApplication::cDefaultMaxFilterElementsPerFilter, QxApplication::cDefaultMaxFilterElementsPerSession,
                      QxApplication::cDefaultMaxFilterElementsPerServer};
    return Limits{application->getMaxFilterElementsPerFilter_API(), application->getMaxFilterElementsPerSession_API(),
                  application->getMaxFilterElementsPerServer_API()};
}

// Adds count unless the sum, less credit (elements about to be given back), would pass limit.
bool AddWithin(std::atomic<unsigned long long>& counter, unsigned long long count, unsigned long long limit,
               unsigned long long credit) {
    const unsigned long long room = limit + credit < limit ? ~0ull : limit + credit;
    unsigned long long now = counter.load(std::memory_order_relaxed);
    do {
        if (now > room || count > room - now) return false;
    } while (!counter.compare_exchange_weak(now, now + count, std::memory_order_relaxed));
    return true;
}

}  // namespace

QxFilterElementCharge::QxFilterElementCharge(QxFilterElementCharge&& other) noexcept
    : m_session(std::move(other.m_session)), m_count(other.m_count) {
    other.m_count = 0;
}

QxFilterElementCharge& QxFilterElementCharge::operator=(QxFilterElementCharge&& other) noexcept {
    if (this != &other) {
        release();
        m_session = std::move(other.m_session);
        m_count = other.m_count;
        other.m_count = 0;
    }
    return *this;
}

tagEnumStatusCode QxFilterElementCharge::take(const std::shared_ptr<QxFilterElementBudget>& session,
                                              unsigned long long count, const QxFilterElementCharge* replacing) {
    release();
    const unsigned long long serverCredit = replacing != nullptr ? replacing->m_count : 0;
    const unsigned long long sessionCredit =
        replacing != nullptr && replacing->m_session == session ? replacing->m_count : 0;
    if (count == 0) return QxStatus(OpcUa_Good);
    const Limits limits = CurrentLimits();
    if (count > limits.perFilter) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Content filter of " << count << " elements refused: beyond MaxFilterElementsPerFilter ("
                                           << limits.perFilter << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    if (session && !AddWithin(session->m_held, count, limits.perSession, sessionCredit)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Content filter of " << count << " elements refused: the session would hold more than "
                                              "MaxFilterElementsPerSession ("
                                           << limits.perSession << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    if (!AddWithin(g_serverHeld, count, limits.perServer, serverCredit)) {
        if (session) session->m_held.fetch_sub(count, std::memory_order_relaxed);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Content filter of " << count << " elements refused: the server would hold more than "
                                              "MaxFilterElementsPerServer ("
                                           << limits.perServer << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    m_session = session;
    m_count = count;
    return QxStatus(OpcUa_Good);
}

void QxFilterElementCharge::force(const std::shared_ptr<QxFilterElementBudget>& session, unsigned long long count) {
    release();
    if (count == 0) return;
    if (session) session->m_held.fetch_add(count, std::memory_order_relaxed);
    g_serverHeld.fetch_add(count, std::memory_order_relaxed);
    m_session = session;
    m_count = count;
}

void QxFilterElementCharge::release() {
    if (m_count != 0) {
        if (m_session) m_session->m_held.fetch_sub(m_count, std::memory_order_relaxed);
        g_serverHeld.fetch_sub(m_count, std::memory_order_relaxed);
        m_count = 0;
    }
    m_session.reset();
}

unsigned long long QxFilterElementCharge::serverHeld() { return g_serverHeld.load(std::memory_order_relaxed); }
