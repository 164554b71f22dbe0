/* Budgets of content filter elements: what the filters clients leave with
 * the server (event items' where clauses, Query filters while a request or a
 * continuation point holds them) may hold at once, per session and in all.
 *
 * A filter's elements are charged when the filter is accepted and given back
 * when the charge goes (the item's filter is replaced or the item goes, the
 * query and its continuation point are gone). A charge keeps its session's
 * budget alive, so that it may outlive the session. Counters are atomic; no
 * lock is taken. */
#ifndef QXFILTERELEMENTBUDGET_H_
#define QXFILTERELEMENTBUDGET_H_

#include <atomic>
#include <memory>

#include "ostrik_export.h"
#include "qx_types.h"

// The elements held by one session's filters.
class OSTRIK_EXPORT QxFilterElementBudget {
public:
    unsigned long long held() const { return m_held.load(std::memory_order_relaxed); }

private:
    friend class QxFilterElementCharge;
    std::atomic<unsigned long long> m_held{0};
};

class OSTRIK_EXPORT QxFilterElementCharge {
public:
    QxFilterElementCharge() {}
    ~QxFilterElementCharge() { release(); }
    QxFilterElementCharge(const QxFilterElementCharge&) = delete;
    QxFilterElementCharge& operator=(const QxFilterElementCharge&) = delete;
    QxFilterElementCharge(QxFilterElementCharge&& other) noexcept;
    QxFilterElementCharge& operator=(QxFilterElementCharge&& other) noexcept;

    /* Charges count elements to the session's budget (none for a null one)
     * and the server's. BadTooManyOperations, charging nothing, when count is
     * beyond the application's MaxFilterElementsPerFilter, or the session's
     * or the server's total would go beyond MaxFilterElementsPerSession or
     * MaxFilterElementsPerServer. A charge held before is given back first.
     * replacing, when given, is the charge the new one will replace once the
     * new filter is in place: its elements do not count against the limits,
     * so that a session at its budget may still change or shrink a filter. */
    tagEnumStatusCode take(const std::shared_ptr<QxFilterElementBudget>& session, unsigned long long count,
                           const QxFilterElementCharge* replacing = nullptr);
    /* Charges without the limits: for taking back what was held a moment
     * before (a modification undone), which must not fail. */
    void force(const std::shared_ptr<QxFilterElementBudget>& session, unsigned long long count);
    void release();
    unsigned long long count() const { return m_count; }
    // The session budget charged; null when none is.
    const std::shared_ptr<QxFilterElementBudget>& budget() const { return m_session; }

    // The elements the filters of every session hold.
    static unsigned long long serverHeld();

private:
    std::shared_ptr<QxFilterElementBudget> m_session;
    unsigned long long m_count = 0;
};

#endif
