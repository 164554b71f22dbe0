/*
 * Keeps running totals of the elements and bytes that accepted filters hold, per session and for
 * the whole server, and refuses a new charge that would take a total past its limit. A charge
 * remembers the session budget and the amounts it added, so that giving it back subtracts exactly
 * those. Taking a charge adds to up to four counters in turn and undoes the earlier additions when
 * a later one is refused. When a filter is replaced, the old and the new charge are both counted
 * until the old one is released.
 */
#include "core/server/qxfilterelementbudget.h"

#include "core/application/qxapplication.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {

const char* const cSource = "QxFilterElementBudget";

// Charges without a session budget are counted here alone.
std::atomic<unsigned long long> g_serverHeld{0};
std::atomic<unsigned long long> g_serverHeldBytes{0};

// CurrentLimits fills these by position in both of its returns, and all fields share one type: a
// reordering here must be repeated there, as the compiler would accept a mix-up.
struct Limits {
    unsigned long long perFilter;
    unsigned long long perSession;
    unsigned long long perServer;
    unsigned long long bytesPerSession;
    unsigned long long bytesPerServer;
};

// Runs for each charge that is not empty, so a changed setting applies from the next take on; what
// is already held stays. The defaults serve while there is no application instance.
Limits CurrentLimits() {
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull())
        return Limits{QxApplication::cDefaultMaxFilterElementsPerFilter, QxApplication::cDefaultMaxFilterElementsPerSession,
                      QxApplication::cDefaultMaxFilterElementsPerServer, QxApplication::cDefaultMaxFilterBytesPerSession,
                      QxApplication::cDefaultMaxFilterBytesPerServer};
    return Limits{application->getMaxFilterElementsPerFilter_API(), application->getMaxFilterElementsPerSession_API(),
                  application->getMaxFilterElementsPerServer_API(), application->getMaxFilterBytesPerSession_API(),
                  application->getMaxFilterBytesPerServer_API()};
}

// Adds count unless the sum, less credit (what is about to be given back), would pass limit.
bool AddWithin(std::atomic<unsigned long long>& counter, unsigned long long count, unsigned long long limit,
               unsigned long long credit) {
    // Adding nothing succeeds even when the counter is already past its limit, as for the elements
    // of a filter without a where clause.
    if (count == 0) return true;
    // The sum saturates instead of wrapping to a small room. With limit 100 and credit 30 the room
    // is 130: a counter at 100, the 30 included, accepts 30 more but refuses 31, and is back at
    // 100 once the replaced charge goes.
    const unsigned long long room = limit + credit < limit ? ~0ull : limit + credit;
    unsigned long long now = counter.load(std::memory_order_relaxed);
    do {
        // force can push the counter past the room, so that is tested first; room - now would wrap
        // otherwise. A failed exchange reloads now, and both tests run again on the new value.
        if (now > room || count > room - now) return false;
    } while (!counter.compare_exchange_weak(now, now + count, std::memory_order_relaxed));
    return true;
}

}  // namespace

QxFilterElementCharge::QxFilterElementCharge(QxFilterElementCharge&& other) noexcept
    : m_session(std::move(other.m_session)), m_count(other.m_count), m_bytes(other.m_bytes) {
    // Zeroed so that the destructor of the emptied charge subtracts nothing; the counters
    // themselves don't change in a move.
    other.m_count = 0;
    other.m_bytes = 0;
}

QxFilterElementCharge& QxFilterElementCharge::operator=(QxFilterElementCharge&& other) noexcept {
    // Without this test a self-move would release the charge and lose it.
    if (this != &other) {
        release();
        m_session = std::move(other.m_session);
        m_count = other.m_count;
        m_bytes = other.m_bytes;
        other.m_count = 0;
        other.m_bytes = 0;
    }
    return *this;
}

tagEnumStatusCode QxFilterElementCharge::take(const std::shared_ptr<QxFilterElementBudget>& session,
                                              unsigned long long count, unsigned long long bytes,
                                              const QxFilterElementCharge* replacing) {
    release();
    // The replaced charge makes room in the session only if it was charged to the same budget
    // object, but in the server's totals whichever session it belongs to.
    const bool sameSession = replacing != nullptr && replacing->m_session == session;
    const unsigned long long serverCredit = replacing != nullptr ? replacing->m_count : 0;
    const unsigned long long sessionCredit = sameSession ? replacing->m_count : 0;
    const unsigned long long serverByteCredit = replacing != nullptr ? replacing->m_bytes : 0;
    const unsigned long long sessionByteCredit = sameSession ? replacing->m_bytes : 0;
    // An empty charge succeeds with no session recorded, so budget() stays null.
    if (count == 0 && bytes == 0) return QxStatus(OpcUa_Good);
    const Limits limits = CurrentLimits();
    if (count > limits.perFilter) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Content filter of " << count << " elements refused: beyond MaxFilterElementsPerFilter ("
                                           << limits.perFilter << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    // Each step taken is given back when a later one fails.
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
    if (session && !AddWithin(session->m_heldBytes, bytes, limits.bytesPerSession, sessionByteCredit)) {
        session->m_held.fetch_sub(count, std::memory_order_relaxed);
        g_serverHeld.fetch_sub(count, std::memory_order_relaxed);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Filter of " << bytes << " bytes refused: the session would hold more than "
                                              "MaxFilterBytesPerSession ("
                                   << limits.bytesPerSession << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    if (!AddWithin(g_serverHeldBytes, bytes, limits.bytesPerServer, serverByteCredit)) {
        if (session) {
            session->m_held.fetch_sub(count, std::memory_order_relaxed);
            session->m_heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
        }
        g_serverHeld.fetch_sub(count, std::memory_order_relaxed);
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Filter of " << bytes << " bytes refused: the server would hold more than "
                                              "MaxFilterBytesPerServer ("
                                   << limits.bytesPerServer << ")");
        return QxStatus(OpcUa_BadTooManyOperations);
    }
    // Recorded only after every addition has succeeded: a refused take leaves this charge empty,
    // and release never subtracts what was not added.
    m_session = session;
    m_count = count;
    m_bytes = bytes;
    return QxStatus(OpcUa_Good);
}

void QxFilterElementCharge::force(const std::shared_ptr<QxFilterElementBudget>& session, unsigned long long count,
                                  unsigned long long bytes) {
    release();
    if (count == 0 && bytes == 0) return;
    if (session) {
        // Plain additions with no limit test, so a total may stand above its limit afterwards;
        // further takes are then refused until enough is released or credited.
        session->m_held.fetch_add(count, std::memory_order_relaxed);
        session->m_heldBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    g_serverHeld.fetch_add(count, std::memory_order_relaxed);
    g_serverHeldBytes.fetch_add(bytes, std::memory_order_relaxed);
    m_session = session;
    m_count = count;
    m_bytes = bytes;
}

void QxFilterElementCharge::release() {
    // The amounts are zeroed once given back, so a second call, or the destructor after an
    // explicit release, subtracts nothing.
    if (m_count != 0 || m_bytes != 0) {
        if (m_session) {
            m_session->m_held.fetch_sub(m_count, std::memory_order_relaxed);
            m_session->m_heldBytes.fetch_sub(m_bytes, std::memory_order_relaxed);
        }
        g_serverHeld.fetch_sub(m_count, std::memory_order_relaxed);
        g_serverHeldBytes.fetch_sub(m_bytes, std::memory_order_relaxed);
        m_count = 0;
        m_bytes = 0;
    }
    // Dropped last, since the subtractions above need the budget and this may be its last
    // reference.
    m_session.reset();
}

unsigned long long QxFilterElementCharge::serverHeld() { return g_serverHeld.load(std::memory_order_relaxed); }
unsigned long long QxFilterElementCharge::serverHeldBytes() {
    return g_serverHeldBytes.load(std::memory_order_relaxed);
}
