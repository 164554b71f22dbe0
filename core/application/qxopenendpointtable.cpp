#include "core/application/qxopenendpointtable.h"

#include <functional>
#include <new>
#include <thread>

#include "core/server/qxserverendpoint.h"

QxOpenEndpointTable::~QxOpenEndpointTable() { ::operator delete(const_cast<Table*>(m_table.load())); }

QxOpenEndpointTable::Table* QxOpenEndpointTable::make(
    const std::map<void*, KwCmnPointer<QxServerEndpoint>>& endpoints) {
    if (endpoints.empty()) return nullptr;
    const size_t count = endpoints.size();
    if (count > (static_cast<size_t>(-1) - sizeof(Table)) / sizeof(Entry)) return nullptr;
    Table* table = static_cast<Table*>(::operator new(sizeof(Table) + count * sizeof(Entry), std::nothrow));
    if (table == nullptr) return nullptr;
    table->count = count;
    size_t i = 0;
    // The map is ordered by handle: so is the table.
    for (const auto& entry : endpoints) table->entries()[i++] = Entry{entry.first, entry.second.get()};
    return table;
}

bool QxOpenEndpointTable::find(void* handle, KwCmnPointer<QxServerEndpoint>& found) const {
    /* Entered before the table is loaded: a publish that replaced the table
     * after this load waits for this reader to leave before it frees it. */
    m_readers.fetch_add(1, std::memory_order_seq_cst);
    const Table* table = m_table.load(std::memory_order_seq_cst);
    if (table != nullptr) {
        const Entry* entries = table->entries();
        size_t low = 0;
        size_t high = table->count;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (std::less<void*>()(entries[middle].handle, handle))
                low = middle + 1;
            else
                high = middle;
        }
        // The reference is taken while inside: the endpoint lives as long as the table may be read.
        found = low < table->count && entries[low].handle == handle ? entries[low].endpoint : nullptr;
    }
    m_readers.fetch_sub(1, std::memory_order_seq_cst);
    return table != nullptr;
}

void QxOpenEndpointTable::publish(const std::map<void*, KwCmnPointer<QxServerEndpoint>>& endpoints) {
    const Table* old = m_table.exchange(make(endpoints), std::memory_order_seq_cst);
    if (old == nullptr) return;
    /* Every reader that loaded the old table entered before the exchange and
     * has not left while the count is above 0; the count reads 0 only once
     * each of them has left. A reader holds no lock and never waits inside. */
    while (m_readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    ::operator delete(const_cast<Table*>(old));
}
