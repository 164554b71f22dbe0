/*
 * Keeps texts in a list and maps each distinct text to the first position where it stands. Both
 * members change together under the table's lock, which the public methods here take themselves or
 * through the method they pass on to. Additions meet in append, which takes no lock and relies on
 * its caller holding it. Once appendEntries has stored repeats, the list is longer than the map.
 */
#include "qxstringtable.h"

#include <limits.h>

#include <new>

tagEnumStatusCode QxStringTable::getEntry_API(int index, std::string& text) {
    NaltoUtil::SyncLock lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return QxStatus(OpcUa_BadNotFound);
    text = m_entries[static_cast<size_t>(index)];
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxStringTable::getIndex_API(const char* text, int& index) {
    NaltoUtil::SyncLock lock(m_lock);
    // A null text is looked up as the empty one, matching the way append stores it.
    const auto found = m_lookup.find(text != nullptr ? text : "");
    if (found == m_lookup.end()) {
        index = -1;
        return QxStatus(OpcUa_BadNotFound);
    }
    index = found->second;
    return QxStatus(OpcUa_Good);
}

unsigned int QxStringTable::getSize_API() {
    NaltoUtil::SyncLock lock(m_lock);
    return getSize();
}

void QxStringTable::getStrings(std::vector<std::string>& strings) {
    NaltoUtil::SyncLock lock(m_lock);
    strings = m_entries;
}

// With always false, a known text is not stored again and its index is answered. With always true
// it is stored, yet the index still names the first copy: appending "a" to {"a", "b"} gives three
// entries and index 0.
tagEnumStatusCode QxStringTable::append(const char* text, int* index, bool always) {
    if (index == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const std::string entry(text != nullptr ? text : "");
    const auto found = m_lookup.find(entry);
    if (found != m_lookup.end()) {
        *index = found->second;
        if (!always) return QxStatus(OpcUa_Good);
    }
    // Indexes are signed 32-bit numbers.
    if (m_entries.size() >= static_cast<size_t>(INT_MAX)) return QxStatus(OpcUa_BadOutOfMemory);
    bool pushed = false;
    try {
        m_entries.push_back(entry);
        pushed = true;
        if (found == m_lookup.end()) {
            *index = static_cast<int>(m_entries.size() - 1);
            m_lookup.emplace(entry, *index);
        }
    } catch (const std::bad_alloc&) {
        // When the map insertion runs out of memory after the push, the entry is taken back, or
        // the list would hold a text that no look-up finds.
        if (pushed) m_entries.pop_back();
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxStringTable::appendEntry_API(const char* text, int* index) {
    NaltoUtil::SyncLock lock(m_lock);
    return append(text, index, false);
}

tagEnumStatusCode QxStringTable::appendEntry(const char* text) {
    int index = -1;
    return appendEntry_API(text, &index);
}

tagEnumStatusCode QxStringTable::appendEntries(const char* const* texts, unsigned int count) {
    NaltoUtil::SyncLock lock(m_lock);
    if (texts == nullptr && count != 0) return QxStatus(OpcUa_BadInvalidArgument);
    for (unsigned int i = 0; i < count; ++i) {
        int index = -1;
        const tagEnumStatusCode status = append(texts[i], &index, true);
        // Entries appended before the failing one stay in the table.
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxStringTable::removeLastEntry_API(int index) {
    NaltoUtil::SyncLock lock(m_lock);
    if (m_entries.empty()) return QxStatus(OpcUa_BadInvalidState);
    if (index < 0 || static_cast<size_t>(index) != m_entries.size() - 1) return QxStatus(OpcUa_BadInvalidArgument);
    // The look-up goes only when it names this position: an earlier copy of the text stays findable.
    const auto found = m_lookup.find(m_entries.back());
    // With {"a", "b", "a"} the look-up of "a" is 0, so removing index 2 leaves it alone.
    if (found != m_lookup.end() && found->second == index) m_lookup.erase(found);
    m_entries.pop_back();
    return QxStatus(OpcUa_Good);
}

void QxStringTable::clear() {
    NaltoUtil::SyncLock lock(m_lock);
    m_entries.clear();
    m_lookup.clear();
}
