/* One entry of a data-change monitored item's queue: a data value and the
 * roles the entry plays for its item (queued, last queued, pending sample).
 * Entries come from the pool s_DataValueReportServer.
 *
 * A value that one change of a node hands to many items is held once: the
 * entries of those items share one QxSharedValue and keep only the status
 * and the timestamps (which an item marks for itself) in their own record. */
#ifndef DATAVALUEREPORT_H_
#define DATAVALUEREPORT_H_

#include <atomic>

#include "core/types/datavaluestruct.h"
#include "ostrik_export.h"
#include "synchedreusableitemserver.h"

/* A sampled value shared by the queue entries of the items that took it;
 * never changed while it is shared. Counted (atomically: entries leave on
 * the publishing threads and on the threads that write), freed at the last
 * release. */
class OSTRIK_EXPORT QxSharedValue {
public:
    // A record with one use holding a copy of value; null when the copy fails.
    static QxSharedValue* make(const ValueStruct& value);
    void addUse() { m_uses.fetch_add(1, std::memory_order_relaxed); }
    void release();
    unsigned int uses() const { return m_uses.load(std::memory_order_acquire); }
    const ValueStruct& value() const { return m_value; }
    // ValueHeapBytes of the value, taken once when made.
    unsigned long long payloadBytes() const { return m_payloadBytes; }
    /* The value handed over to out when the caller holds the only use (the
     * record then holds Null); false, nothing done, otherwise. */
    bool takeIfOnlyUse(ValueStruct& out);
    // Records alive in the process and the payload they hold.
    static unsigned long long liveCount();
    static unsigned long long liveBytes();

private:
    QxSharedValue() {}
    ~QxSharedValue();
    std::atomic<unsigned int> m_uses{1};
    ValueStruct m_value;
    unsigned long long m_payloadBytes = 0;
    bool m_counted = false;
};

/* While a node tells its items of one change (on its thread, under the
 * lifetime lock), the items that keep a copy of that very value share one
 * record of it, made by the first that asks. Scopes nest: an item told of a
 * change may start another node's walk. */
class OSTRIK_EXPORT QxSharedSampleScope {
public:
    // share false: the scope only hides an outer one (a node with one item copies as before).
    QxSharedSampleScope(const DataValueStruct& value, bool share);
    ~QxSharedSampleScope();
    QxSharedSampleScope(const QxSharedSampleScope&) = delete;
    QxSharedSampleScope& operator=(const QxSharedSampleScope&) = delete;
    /* The shared record of value (with one use for the caller) when the
     * innermost scope of this thread is about that very record and its value
     * holds heap memory; null otherwise (the caller copies). */
    static QxSharedValue* sharedFor(const DataValueStruct& value);

private:
    const DataValueStruct* m_source;
    bool m_share;
    bool m_tried;
    QxSharedValue* m_record;
    QxSharedSampleScope* m_outer;
};

// Status, timestamps and picoseconds of source into target; the values are left alone.
OSTRIK_EXPORT void CopyStatusAndTimestamps(DataValueStruct& target, const DataValueStruct& source);

class OSTRIK_EXPORT DataValueReport {
public:
    // What an entry costs the budgets of queued notifications besides its value's heap memory.
    static constexpr unsigned long long cEntryBytes = 128;

    DataValueReport();
    ~DataValueReport();
    DataValueReport(const DataValueReport&) = delete;
    DataValueReport& operator=(const DataValueReport&) = delete;
    // Data value cleared, shared value let go, no roles.
    void clear();

    // The entry's value: the shared one, or its own.
    const ValueStruct& value() const { return m_shared != nullptr ? m_shared->value() : m_dataValue.m_value; }
    // A copy of the whole data value (status and timestamps of the entry with its value).
    tagEnumStatusCode copyTo(DataValueStruct& out) const;
    /* The same for an entry that leaves: its own value, or a shared one it
     * holds the only use of, is handed over rather than copied. */
    tagEnumStatusCode moveTo(DataValueStruct& out);
    // The estimate of the entry's memory, set when its value is: cEntryBytes and the value's heap bytes.
    void measure();

    DataValueStruct m_dataValue;  // status and timestamps; the value too unless shared
    QxSharedValue* m_shared;      // one use held; null when the entry holds its own value
    unsigned long long m_bytes;
    unsigned char m_roles;
    DataValueReport* m_pNext;
    DataValueReport* m_pPrevious;
};

extern OSTRIK_EXPORT SynchedReusableItemServer<DataValueReport>* s_DataValueReportServer;

#endif
