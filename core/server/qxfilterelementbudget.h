/* Budgets of content filter elements and filter bytes: what the filters
 * clients leave with the server (event items' filters, Query filters while a
 * request or a continuation point holds them) may hold at once, per session
 * and in all. Elements are a where clause's elements; bytes are a filter's
 * encoded size (QxFilterBounds), select clauses included, so that a filter
 * without a where clause is charged too and the budgets bound the memory
 * filters hold, not only their element count.
 *
 * A filter's charge is taken when the filter is accepted and given back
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

// The elements and bytes held by one session's filters.
class OSTRIK_EXPORT QxFilterElementBudget {
public:
    unsigned long long held() const { return m_held.load(std::memory_order_relaxed); }
    unsigned long long heldBytes() const { return m_heldBytes.load(std::memory_order_relaxed); }

private:
    friend class QxFilterElementCharge;
    std::atomic<unsigned long long> m_held{0};
    std::atomic<unsigned long long> m_heldBytes{0};
};

class OSTRIK_EXPORT QxFilterElementCharge {
public:
    QxFilterElementCharge() {}
    ~QxFilterElementCharge() { release(); }
    QxFilterElementCharge(const QxFilterElementCharge&) = delete;
    QxFilterElementCharge& operator=(const QxFilterElementCharge&) = delete;
    QxFilterElementCharge(QxFilterElementCharge&& other) noexcept;
    QxFilterElementCharge& operator=(QxFilterElementCharge&& other) noexcept;

    /* Charges count elements and bytes to the session's budget (none for a
     * null one) and the server's. BadTooManyOperations, charging nothing,
     * when count is beyond the application's MaxFilterElementsPerFilter, or
     * the session's or the server's total would go beyond
     * MaxFilterElementsPerSession or MaxFilterElementsPerServer, or their
     * bytes beyond MaxFilterBytesPerSession or MaxFilterBytesPerServer (one
     * filter's bytes are bounded by QxFilterBounds before). A charge held
     * before is given back first. replacing, when given, is the charge the
     * new one will replace once the new filter is in place: what it holds
     * does not count against the limits, so that a session at its budget
     * may still change or shrink a filter. */
    tagEnumStatusCode take(const std::shared_ptr<QxFilterElementBudget>& session, unsigned long long count,
                           unsigned long long bytes, const QxFilterElementCharge* replacing = nullptr);
    /* Charges without the limits: for taking back what was held a moment
     * before (a modification undone), which must not fail. */
    void force(const std::shared_ptr<QxFilterElementBudget>& session, unsigned long long count,
               unsigned long long bytes);
    void release();
    unsigned long long count() const { return m_count; }
    unsigned long long bytes() const { return m_bytes; }
    // The session budget charged; null when none is.
    const std::shared_ptr<QxFilterElementBudget>& budget() const { return m_session; }

    // The elements and the bytes the filters of every session hold.
    static unsigned long long serverHeld();
    static unsigned long long serverHeldBytes();

private:
    std::shared_ptr<QxFilterElementBudget> m_session;
    unsigned long long m_count = 0;
    unsigned long long m_bytes = 0;
};

#endif
