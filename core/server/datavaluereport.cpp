/*
 * Lets many queue entries hold one copy of a sampled value, and copies or hands that value over
 * when an entry leaves its queue. A scope opened around one change makes the shared record when an
 * item first asks for it and gives each asking entry a use of its own. The entry keeps its own
 * status and timestamps and joins them with the shared value on the way out. The record is freed
 * with its last use, whether that is the scope's or an entry's.
 */
#include "datavaluereport.h"

#include <new>

#include "core/types/valueheapbytes.h"

namespace {

std::atomic<unsigned long long> g_sharedValues{0};
std::atomic<unsigned long long> g_sharedBytes{0};

// The innermost scope of this thread's node walks.
thread_local QxSharedSampleScope* t_scope = nullptr;

}  // namespace

// ---------------------------------------------------------------- shared value

QxSharedValue* QxSharedValue::make(const ValueStruct& value) {
    QxSharedValue* record = new (std::nothrow) QxSharedValue();
    if (record == nullptr) return nullptr;
    // A failed copy is deleted before m_counted is set, so the destructor leaves the process
    // totals alone.
    if (QxStatusIsBad(record->m_value.set(value, false))) {
        delete record;
        return nullptr;
    }
    // Kept in the record because the destructor must subtract the amount added here, even after
    // takeIfOnlyUse has emptied the value.
    record->m_payloadBytes = ValueHeapBytes(record->m_value);
    record->m_counted = true;
    g_sharedValues.fetch_add(1, std::memory_order_relaxed);
    g_sharedBytes.fetch_add(record->m_payloadBytes, std::memory_order_relaxed);
    return record;
}

QxSharedValue::~QxSharedValue() {
    if (!m_counted) return;  // a failed make counted nothing
    g_sharedValues.fetch_sub(1, std::memory_order_relaxed);
    g_sharedBytes.fetch_sub(m_payloadBytes, std::memory_order_relaxed);
}

void QxSharedValue::release() {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last use. The
    // acquire-release order makes the other threads' earlier work on the record visible before it
    // is deleted.
    if (m_uses.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool QxSharedValue::takeIfOnlyUse(ValueStruct& out) {
    // An entry cannot succeed here while the scope that made the record lives, since the scope's
    // own use keeps the count at 2 or more.
    if (uses() != 1) return false;
    out.clear();
    out.swap(m_value);
    return true;
}

unsigned long long QxSharedValue::liveCount() { return g_sharedValues.load(std::memory_order_relaxed); }
unsigned long long QxSharedValue::liveBytes() { return g_sharedBytes.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- scope of one change

QxSharedSampleScope::QxSharedSampleScope(const DataValueStruct& value, bool share)
    : m_source(&value), m_share(share), m_tried(false), m_record(nullptr), m_outer(t_scope) {
    t_scope = this;
}

QxSharedSampleScope::~QxSharedSampleScope() {
    // Scopes have to end on their own thread in reverse order of construction, or t_scope would
    // point at one that is gone.
    t_scope = m_outer;
    if (m_record != nullptr) m_record->release();
}

QxSharedValue* QxSharedSampleScope::sharedFor(const DataValueStruct& value) {
    QxSharedSampleScope* scope = t_scope;
    // The address is compared, not the content: an equal value in another DataValueStruct gets no
    // record.
    if (scope == nullptr || !scope->m_share || scope->m_source != &value) return nullptr;
    if (!scope->m_tried) {
        // Set before the attempt, so a value without heap memory or a failed copy is not tried
        // again for each further item.
        scope->m_tried = true;
        // Values without heap memory (numbers, Null) are copied as cheaply as a use is taken.
        if (ValueHeapBytes(value.m_value) > 0) scope->m_record = QxSharedValue::make(value.m_value);
    }
    if (scope->m_record == nullptr) return nullptr;
    // The scope keeps its own use beside the caller's: with three items served the count is 4, and
    // 3 once the scope ends.
    scope->m_record->addUse();
    return scope->m_record;
}

// ---------------------------------------------------------------- entry

void CopyStatusAndTimestamps(DataValueStruct& target, const DataValueStruct& source) {
    target.m_statusCode = source.m_statusCode;
    target.m_sourceTimestamp = source.m_sourceTimestamp;
    target.m_serverTimestamp = source.m_serverTimestamp;
    target.m_sourcePicoseconds = source.m_sourcePicoseconds;
    target.m_serverPicoseconds = source.m_serverPicoseconds;
}

DataValueReport::DataValueReport() : m_shared(nullptr), m_bytes(0), m_roles(0), m_pNext(nullptr), m_pPrevious(nullptr) {}

DataValueReport::~DataValueReport() {
    if (m_shared != nullptr) m_shared->release();
}

void DataValueReport::clear() {
    m_dataValue.clear();
    if (m_shared != nullptr) {
        m_shared->release();
        m_shared = nullptr;
    }
    m_bytes = 0;
    m_roles = 0;
}

void DataValueReport::measure() {
    // Every sharing entry counts the full payload: three entries on one 1,000-byte value measure
    // 1,128 each, 3,384 together, though the value is held once.
    m_bytes = cEntryBytes + (m_shared != nullptr ? m_shared->payloadBytes() : ValueHeapBytes(m_dataValue.m_value));
}

tagEnumStatusCode DataValueReport::copyTo(DataValueStruct& out) const {
    // Brings status and timestamps along with the entry's own value; for a shared entry the next
    // set supplies the actual value.
    const tagEnumStatusCode status = out.set(m_dataValue);
    if (m_shared == nullptr || QxStatusIsBad(status)) return status;
    return out.m_value.set(m_shared->value(), out.m_mergeTexts != 0);
}

tagEnumStatusCode DataValueReport::moveTo(DataValueStruct& out) {
    // Handing over would bypass the merge flag that copyTo passes to set, so such a target gets a
    // copy.
    if (out.m_mergeTexts != 0) return copyTo(out);
    ValueStruct& own = m_dataValue.m_value;
    out.clear();
    CopyStatusAndTimestamps(out, m_dataValue);
    if (m_shared == nullptr) {
        out.m_value.swap(own);
        return QxStatus(OpcUa_Good);
    }
    // On success the entry still points at the record, which now holds Null, so the entry has to
    // be cleared before its value is used again.
    if (m_shared->takeIfOnlyUse(out.m_value)) return QxStatus(OpcUa_Good);
    return out.m_value.set(m_shared->value(), false);
}
