/* The process-wide table that finds a condition again by the numeric
 * EventId of its last report, so that Acknowledge, Confirm and AddComment
 * can name it. Made at library start, deleted at library end.
 *
 * Conditions get 4-byte EventIds: the event number, least significant byte
 * first. Numbers come from one sequence that only grows and wraps after
 * 4294967295 (answering 0 once, which no report accepts); the refresh
 * notifications draw from the same sequence without being entered.
 *
 * The table holds a counted reference on every condition in it, so that a
 * condition handed out by getEvent cannot be freed on another thread while
 * the caller still uses it. A registered condition therefore stays alive
 * until it leaves the table: its clear (which removing the node from the
 * address space runs) and its next report take it out.
 *
 * Locking: every operation on the table or the counter holds the lifetime
 * lock s_LifeTimeSemaphore (recursive, so the reporting road nests its own
 * hold around them). Released references are dropped after the lock. */
#ifndef EVENTREGISTRY_H_
#define EVENTREGISTRY_H_

#include <map>

#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class ByteStringStruct;
class NodeIdStruct;
class QxServerBaseEvent;
class QxServerObject;

class OSTRIK_EXPORT EventRegistry {
public:
    typedef std::map<unsigned int, KwCmnPointer<QxServerBaseEvent>> EventMap;

    // Makes the singleton (replacing none) and answers it.
    static EventRegistry* create();
    /* Deletes the singleton when one exists and clears the pointer; the
     * conditions still in it are let go (their registered number reset). */
    static void destroy();
    // The singleton, made on first use.
    static EventRegistry* instance();
    // The singleton when there is one; never makes it.
    static EventRegistry* existingInstance();

    virtual ~EventRegistry();

    /* The number after the last one handed out that no registered condition
     * uses; 0 once when the counter wraps (0 is never an event number). */
    unsigned int getNextFreeEventId();
    /* Enters a condition under the number in its 4-byte EventId property.
     * False, and nothing changed, for a null event, an EventId that is not 4
     * bytes, an event registered already or a number in use. */
    bool addEvent(QxServerBaseEvent* event);
    // Takes the event out; answers whether it was in. Its EventId stays.
    bool removeEvent(QxServerBaseEvent* event);
    // The condition registered under the number, counted; null when none.
    KwCmnPointer<QxServerBaseEvent> getEvent(unsigned int number);
    // The same for a 4-byte EventId (little-endian); null for any other length or null.
    KwCmnPointer<QxServerBaseEvent> getEvent(const ByteStringStruct* eventId);
    // The table itself: the caller holds the lifetime lock while it uses it.
    const EventMap& getEventMap() const { return m_events; }
    /* Continues the numbers after the one given (as after a restart that
     * keeps the numbers handed out before). */
    void setLastEventId(unsigned int number);

    /* The number in the node's "EventId" variable when that holds a scalar
     * ByteString of exactly 4 bytes; else 0. */
    static unsigned int getEventId(QxServerObject* node);
    // Writes the 4-byte form of the number into the node's "EventId" variable; BadInvalidState without one.
    static tagEnumStatusCode setEventId(QxServerObject* node, unsigned int number);
    // Writes the NodeId into the node's "SourceNode" variable; BadInvalidState without one.
    static tagEnumStatusCode setSourceNode(QxServerObject* node, const NodeIdStruct& source);

    static EventRegistry* m_pInstance;

private:
    EventRegistry();
    EventRegistry(const EventRegistry&) = delete;
    EventRegistry& operator=(const EventRegistry&) = delete;

    EventMap m_events;      // under s_LifeTimeSemaphore
    unsigned int m_lastId;  // under s_LifeTimeSemaphore
};

#endif
