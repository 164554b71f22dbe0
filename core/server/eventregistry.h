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

    static EventRegistry* m_pInstance;

private:
    EventRegistry();
    EventRegistry(const EventRegistry&) = delete;
    EventRegistry& operator=(const EventRegistry&) = delete;

    std::map<unsigned int, KwCmnPointer<QxServerBaseNode>> m_events;  // under s_LifeTimeSemaphore
};

#endif
