/* The server's registry of event types and notifiers: a process-wide
 * singleton made at library start and deleted at library end. */
#ifndef EVENTREGISTRY_H_
#define EVENTREGISTRY_H_

#include <map>

#include "ostrik_export.h"
#include "refcounted.h"

class ByteStringStruct;
class QxServerBaseNode;

class OSTRIK_EXPORT EventRegistry {
public:
    // Makes the singleton (replacing none) and answers it.
    static EventRegistry* create();
    // Deletes the singleton when one exists and clears the pointer.
    static void destroy();
    // The singleton, made on first use.
    static EventRegistry* instance();

    virtual ~EventRegistry();

    /* The registered event whose 4-byte EventId the byte string holds; null
     * for any other length, a null argument or an id nobody registered. */
    KwCmnPointer<QxServerBaseNode> getEvent(const ByteStringStruct* eventId);
    /* Registers an event node under its 4-byte id (the id read as a
     * little-endian number); false when the id is taken or the node null. */
    bool registerEventNode(unsigned int id, QxServerBaseNode* event);
    // Forgets the id; false when nothing was registered under it.
    bool unregisterEventNode(unsigned int id);

    /* The id after the last one handed out that no registered event uses;
     * 0 when the counter wraps (id 0 is never valid). */
    unsigned int getNextFreeEventId();
    /* Registers a reported condition under id, when the condition has no id
     * yet and the id is free; answers whether it was entered. */
    bool addEvent(QxServerBaseNode* event, unsigned int id);
    /* Continues the ids after the one given (as after a restart that keeps
     * the ids handed out before). */
    void setLastEventId(unsigned int id);
    // Drops the condition's entry under its registered id; answers whether there was one.
    bool removeEvent(QxServerBaseNode* event);

    static EventRegistry* m_pInstance;

private:
    EventRegistry();
    EventRegistry(const EventRegistry&) = delete;
    EventRegistry& operator=(const EventRegistry&) = delete;

    std::map<unsigned int, KwCmnPointer<QxServerBaseNode>> m_events;  // under s_LifeTimeSemaphore
    std::map<const QxServerBaseNode*, unsigned int> m_idOfEvent;        // the same entries by node
    unsigned int m_lastId;
};

#endif
