/* A map of counted objects as many threads look them up: without a lock.
 * The owner keeps the objects (and their references) in a std::map under its
 * own lock and publishes a copy here after each change, under that lock, so
 * one publish runs at a time and the table always shows the map as it was
 * after a whole change. A reader enters (an atomic count), loads the
 * published table, takes a counted reference to the object it finds and
 * leaves. A publish replaces the table and frees the one it replaced once no
 * reader is inside any more: a reader that may have loaded it entered before
 * the replacement and leaves within a few instructions (a binary search and a
 * reference count), holding no lock and waiting for nothing; a reader that
 * enters later loads the new table.
 *
 * The objects are kept alive by the owner's map: the owner lets the
 * reference of a removed object go only after the publish that dropped it
 * returned, so a reader never meets an object that is gone, and every reader
 * that found it holds a reference of its own. A reader racing with a removal
 * may still find the object (as one that looked under the lock just before
 * the removal would); one that starts after the removal returned does not.
 *
 * Without a table (none published yet, no memory for the last one, or an
 * empty map) find answers "ask the map": the caller then looks under its
 * lock. Every change copies the table, so this is for maps that change far
 * less often than they are read. Object may be incomplete where the table is
 * declared; find and publish want it complete. */
#ifndef NALTO_PUBLISHEDTABLE_H_
#define NALTO_PUBLISHEDTABLE_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <thread>
#include <type_traits>

#include "refcounted.h"

namespace NaltoUtil {

template <typename Key, typename Object, typename Less = std::less<Key>>
class PublishedTable {
public:
    using Map = std::map<Key, KwCmnPointer<Object>, Less>;

    PublishedTable() : m_table(nullptr), m_readers(0) {}
    // No reader may be inside when the table goes.
    ~PublishedTable() { ::operator delete(const_cast<Table*>(m_table.load())); }
    PublishedTable(const PublishedTable&) = delete;
    PublishedTable& operator=(const PublishedTable&) = delete;

    /* Any thread, no lock. True when a table was published: found is then
     * the object of the key with a reference (null when there is none).
     * False when there is no table: the caller asks the map. */
    bool find(const Key& key, KwCmnPointer<Object>& found) const { return find(key, found, nullptr); }

    /* The same, where *hint (when not null) is where the caller found the
     * key last: the entry there is taken when it holds the key, without the
     * search; otherwise the key is searched and *hint set to its place. A
     * hint is never trusted: any value (another table's, another key's, one
     * written meanwhile by another thread) only costs the search. It is read
     * and written atomically, so threads may share it. */
    bool find(const Key& key, KwCmnPointer<Object>& found, unsigned int* hint) const {
        /* Entered before the table is loaded: a publish that replaced the
         * table after this load waits for this reader to leave before it
         * frees it. */
        m_readers.fetch_add(1, std::memory_order_seq_cst);
        const Table* table = m_table.load(std::memory_order_seq_cst);
        if (table != nullptr) {
            const Entry* entries = table->entries();
            size_t low = hint != nullptr ? __atomic_load_n(hint, __ATOMIC_RELAXED) : table->count;
            if (low >= table->count || !equal(entries[low].key, key)) {
                low = 0;
                size_t high = table->count;
                while (low < high) {
                    const size_t middle = low + (high - low) / 2;
                    if (Less()(entries[middle].key, key))
                        low = middle + 1;
                    else
                        high = middle;
                }
                if (hint != nullptr && low < table->count && low <= static_cast<unsigned int>(-1))
                    __atomic_store_n(hint, static_cast<unsigned int>(low), __ATOMIC_RELAXED);
            }
            // The reference is taken while inside: the owner's map holds its own until this reader left.
            found = low < table->count && equal(entries[low].key, key) ? entries[low].object : nullptr;
        }
        m_readers.fetch_sub(1, std::memory_order_seq_cst);
        return table != nullptr;
    }

    /* The owner, under the lock of its map (one publish at a time): a table
     * of the map's entries replaces the published one, which is freed once
     * no reader is inside. Without memory no table is left published (the
     * readers ask the map). Waits, yielding, for the readers of the old
     * table; they take no lock and never wait inside. */
    void publish(const Map& objects) {
        const Table* old = m_table.exchange(make(objects), std::memory_order_seq_cst);
        if (old == nullptr) return;
        /* Every reader that loaded the old table entered before the exchange
         * and has not left while the count is above 0; the count reads 0
         * only once each of them has left. */
        while (m_readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        ::operator delete(const_cast<Table*>(old));
    }

    // For tests: the readers inside now.
    unsigned long readersInside() const { return m_readers.load(); }

private:
    struct Entry {
        Key key;
        Object* object;  // the owner's map holds the reference
    };
    // A block of the header and its count entries, sorted as the map is.
    struct Table {
        size_t count;
        Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
        const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
    };
    // The entries are never destroyed one by one: the block is freed whole.
    static_assert(std::is_trivially_destructible<Key>::value, "a key the block can drop");
    static_assert(alignof(Entry) <= alignof(Table) || sizeof(Table) % alignof(Entry) == 0,
                  "the entries follow the header in one block");

    static bool equal(const Key& a, const Key& b) { return !Less()(a, b) && !Less()(b, a); }

    static Table* make(const Map& objects) {
        if (objects.empty()) return nullptr;
        const size_t count = objects.size();
        if (count > (static_cast<size_t>(-1) - sizeof(Table)) / sizeof(Entry)) return nullptr;
        Table* table = static_cast<Table*>(::operator new(sizeof(Table) + count * sizeof(Entry), std::nothrow));
        if (table == nullptr) return nullptr;
        table->count = count;
        size_t i = 0;
        for (const auto& entry : objects) new (&table->entries()[i++]) Entry{entry.first, entry.second.get()};
        return table;
    }

    std::atomic<const Table*> m_table;
    mutable std::atomic<unsigned long> m_readers;
};

}  // namespace NaltoUtil

#endif
