/* The server's registry of event types and notifiers: a process-wide
 * singleton made at library start and deleted at library end. */
#ifndef EVENTREGISTRY_H_
#define EVENTREGISTRY_H_

#include "ostrik_export.h"

class OSTRIK_EXPORT EventRegistry {
public:
    // Makes the singleton (replacing none) and answers it.
    static EventRegistry* create();
    // Deletes the singleton when one exists and clears the pointer.
    static void destroy();
    // The singleton, made on first use.
    static EventRegistry* instance();

    virtual ~EventRegistry();

    static EventRegistry* m_pInstance;

private:
    EventRegistry();
    EventRegistry(const EventRegistry&) = delete;
    EventRegistry& operator=(const EventRegistry&) = delete;
};

#endif
