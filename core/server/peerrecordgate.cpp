/*
 * Rations log records per kind with a fixed window that a record itself opens: no timer runs, so a
 * suppressed count waits for the kind's next record after the interval.
 */
#include "peerrecordgate.h"

const char* PeerRecordGate::kindName(Kind kind) {
    switch (kind) {
    case CallRefused:
        return "refused method calls";
    case ReadRefused:
        return "refused reads";
    case WriteRefused:
        return "refused writes";
    case BrowseRefused:
        return "refused browses";
    case MonitoredItemRefused:
        return "refused monitored items";
    case PublishMissing:
        return "subscriptions without a Publish request";
    case AnswerBudgetRefused:
        return "calls refused for the answers' budgets";
    default:
        return "records";
    }
}

PeerRecordGate::Verdict PeerRecordGate::admit(Kind kind, unsigned int now, unsigned int count,
                                              unsigned int intervalMs) {
    Verdict verdict;
    // An out-of-range kind passes here instead of indexing past m_windows, and a zero limit leaves
    // the window untouched.
    if (count == 0 || intervalMs == 0 || kind >= cKinds) return verdict;
    std::lock_guard<std::mutex> guard(m_lock);
    Window& window = m_windows[kind];
    // Ticks wrap: the distance is taken modulo 2^32.
    if (!window.open || static_cast<uint32_t>(now - window.start) >= intervalMs) {
        // Copied before the reset below. With count 2 and interval 1000, records at ticks 0, 10,
        // 20 and 1000 pass, pass, are suppressed, then pass carrying 1.
        verdict.suppressed = window.suppressed;
        verdict.intervalMs = intervalMs;
        window.open = true;
        window.start = now;
        window.passed = 0;
        window.suppressed = 0;
    }
    if (window.passed < count) {
        ++window.passed;
        return verdict;
    }
    ++window.suppressed;
    verdict.pass = false;
    return verdict;
}
