/* An endpoint's sessions by number, as every request of a session looks its
 * session up: without a lock. The endpoint keeps its sessions (and their
 * references) in a map under its lock (m_sync) and publishes a copy here
 * after each change, under that lock, so one publish runs at a time and the
 * table always shows the map as it was after a whole change. A reader enters
 * (an atomic count), loads the published table, takes a counted reference to
 * the session it finds and leaves. A publish replaces the table and frees
 * the one it replaced once no reader is inside any more: a reader that may
 * have loaded it entered before the replacement and leaves within a few
 * instructions (a binary search and a reference count), holding no lock and
 * waiting for nothing; a reader that enters later loads the new table.
 *
 * Sessions are kept alive by the map: the endpoint lets the reference of a
 * removed session go only after the publish that dropped it returned, so a
 * reader never meets a session that is gone, and every reader that found it
 * holds a reference of its own. A reader racing with a removal may still find
 * the session (as one that looked under the lock just before the removal
 * would); one that starts after the removal returned does not.
 *
 * Without a table (none published yet, no memory for the last one, or no
 * session) find answers "ask the map": the caller then looks under its lock.
 * Creating and closing a session copies the table (sessions are made and
 * closed far less often than they are used). The functions are defined with
 * the endpoint (qxserverendpoint.cpp), where the session is a complete type. */
#ifndef QXSESSIONTABLE_H_
#define QXSESSIONTABLE_H_

#include <atomic>
#include <cstddef>
#include <map>

#include "refcounted.h"

class QxServerSession;

class QxSessionTable {
public:
    QxSessionTable() : m_table(nullptr), m_readers(0) {}
    // No reader may be inside when the table goes.
    ~QxSessionTable() { ::operator delete(const_cast<Table*>(m_table.load())); }
    QxSessionTable(const QxSessionTable&) = delete;
    QxSessionTable& operator=(const QxSessionTable&) = delete;

    /* Any thread, no lock. True when a table was published: found is then
     * the session of the number with a reference (null when there is none).
     * False when there is no table: the caller asks the map. */
    bool find(unsigned int number, KwCmnPointer<QxServerSession>& found) const;

    /* The owner, under the lock of its map (one publish at a time): a table of
     * the map's entries replaces the published one, which is freed once no
     * reader is inside. Without memory no table is left published (the
     * readers ask the map). Waits, yielding, for the readers of the old table;
     * they take no lock and never wait inside. */
    void publish(const std::map<unsigned int, KwCmnPointer<QxServerSession>>& sessions);

    // For tests: the readers inside now.
    unsigned long readersInside() const { return m_readers.load(); }

private:
    struct Entry {
        unsigned int number;
        QxServerSession* session;  // the owner's map holds the reference
    };
    // A block of the header and its count entries, sorted by number.
    struct Table {
        size_t count;
        Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
        const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
    };
    static Table* make(const std::map<unsigned int, KwCmnPointer<QxServerSession>>& sessions);

    std::atomic<const Table*> m_table;
    mutable std::atomic<unsigned long> m_readers;
};

#endif
