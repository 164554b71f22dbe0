/* Callback events of the client side: a poster takes a record, writes a type
 * code and arguments into it and posts it to the event dispatcher, whose
 * thread hands it to the receiver's processEvent and gives the record back.
 * Records come from the process-wide pool s_EventServer. */
#ifndef QXEVENT_H_
#define QXEVENT_H_

#include <stdint.h>

#include "ostrik_export.h"
#include "synchedreusableitemserver.h"

class OSTRIK_EXPORT IObserver {
public:
    virtual ~IObserver();
    // Adds and drops one reference of the implementing object.
    virtual void addRefInterface() const = 0;
    virtual void releaseInterface() const = 0;
};

class QxEvent;

class OSTRIK_EXPORT IEventReceiver : public virtual IObserver {
public:
    ~IEventReceiver() override;
    // Runs on the dispatcher thread; the record is gone once it returns.
    virtual void processEvent(QxEvent* event) = 0;
};

class OSTRIK_EXPORT QxEvent {
public:
    typedef void (*FreeFunction)(QxEvent* event);

    // All zero: no type, no arguments, no free function, no links, no receiver.
    QxEvent();
    // Frees nothing: records reach the end of their life cleared.
    ~QxEvent();
    QxEvent(const QxEvent&) = delete;
    QxEvent& operator=(const QxEvent&) = delete;

    /* A cleared record from the pool bound to the receiver, holding one
     * interface reference on it; null for a null receiver or when memory is
     * exhausted. */
    static QxEvent* createEvent(IEventReceiver* receiver);
    /* Drops the receiver's reference, clears the record (running its free
     * function) and gives it back to the pool; null is ignored. */
    static void destroyEvent(QxEvent* event);

    // Calls the free function with the record when there is one, then zeroes every field.
    void clear();
    IEventReceiver* getEventReceiver() const { return m_pReceiver; }

    uint32_t m_typeCode;
    uint64_t m_argument1;
    uint64_t m_argument2;
    uint64_t m_argument3;
    FreeFunction m_freeFunction;
    QxEvent* m_pNext;
    QxEvent* m_pPrevious;

private:
    IEventReceiver* m_pReceiver;
};

extern OSTRIK_EXPORT SynchedReusableItemServer<QxEvent>* s_EventServer;

#endif
