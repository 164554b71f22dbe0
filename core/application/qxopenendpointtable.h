/* The open endpoints by stack handle, as every service looks its endpoint up:
 * without a lock. The owner keeps the endpoints (and their references) in a
 * map under its own lock and publishes a copy here after each change; a
 * reader enters, loads the published table, takes a counted reference to the
 * endpoint it finds and leaves. A change (an endpoint opened or closed, which
 * is rare) replaces the table and frees the one it replaced once no reader is
 * inside any more: a reader that may have loaded it entered before the
 * replacement and leaves within a few instructions, and a reader that enters
 * later loads the new table. The owner lets the reference of a removed
 * endpoint go only after publish returned, so no reader can meet an endpoint
 * that is gone.
 *
 * Without a table (none published yet, no memory for the last one, or no
 * endpoint open) find answers "ask the map": the caller then looks under its
 * lock. */
#ifndef QXOPENENDPOINTTABLE_H_
#define QXOPENENDPOINTTABLE_H_

#include <atomic>
#include <cstddef>
#include <map>

#include "refcounted.h"

class QxServerEndpoint;

class QxOpenEndpointTable {
public:
    QxOpenEndpointTable() : m_table(nullptr), m_readers(0) {}
    // No reader may be inside when the table goes.
    ~QxOpenEndpointTable();
    QxOpenEndpointTable(const QxOpenEndpointTable&) = delete;
    QxOpenEndpointTable& operator=(const QxOpenEndpointTable&) = delete;

    /* Any thread, no lock. True when a table was published: found is then
     * the endpoint of the handle with a reference (null when none is open
     * there). False when there is none: the caller asks the map. */
    bool find(void* handle, KwCmnPointer<QxServerEndpoint>& found) const;

    /* The owner, under the lock of its map (one publish at a time): a table
     * of the map's entries replaces the published one, which is freed once
     * no reader is inside. Without memory no table is left published (the
     * readers ask the map). Waits, yielding, for the readers of the old
     * table; they take no lock. */
    void publish(const std::map<void*, KwCmnPointer<QxServerEndpoint>>& endpoints);

    // For tests: the readers inside now.
    unsigned long readersInside() const { return m_readers.load(); }

private:
    struct Entry {
        void* handle;
        QxServerEndpoint* endpoint;  // the owner's map holds the reference
    };
    // A block of the header and its count entries, sorted by handle.
    struct Table {
        size_t count;
        Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
        const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
    };
    static Table* make(const std::map<void*, KwCmnPointer<QxServerEndpoint>>& endpoints);

    std::atomic<const Table*> m_table;
    mutable std::atomic<unsigned long> m_readers;
};

#endif
