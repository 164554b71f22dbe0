/*
 * Draws event records from the shared pool and returns them to it. The receiver reference taken at
 * creation is dropped once at destruction.
 */
#include "qxevent.h"

IObserver::~IObserver() {}

IEventReceiver::~IEventReceiver() {}

QxEvent::QxEvent()
    : m_typeCode(0),
      m_argument1(0),
      m_argument2(0),
      m_argument3(0),
      m_freeFunction(nullptr),
      m_pNext(nullptr),
      m_pPrevious(nullptr),
      m_pReceiver(nullptr) {}

QxEvent::~QxEvent() {}

QxEvent* QxEvent::createEvent(IEventReceiver* receiver) {
    if (receiver == nullptr) return nullptr;
    QxEvent* event = SynchedReusableItemServer<QxEvent>::take(s_EventServer);
    if (event == nullptr) return nullptr;
    // Taken only once a record is in hand, so a failed take leaves the receiver's count as it was.
    receiver->addRefInterface();
    event->m_pReceiver = receiver;
    return event;
}

void QxEvent::destroyEvent(QxEvent* event) {
    if (event == nullptr) return;
    if (event->m_pReceiver != nullptr) event->m_pReceiver->releaseInterface();
    // The free function still sees the type code and the arguments.
    SynchedReusableItemServer<QxEvent>::giveBack(s_EventServer, event);
}

void QxEvent::clear() {
    // Must come before the resets, which wipe the arguments; a second clear finds no function and
    // calls nothing.
    if (m_freeFunction != nullptr) m_freeFunction(this);
    m_typeCode = 0;
    m_argument1 = 0;
    m_argument2 = 0;
    m_argument3 = 0;
    m_freeFunction = nullptr;
    m_pNext = nullptr;
    m_pPrevious = nullptr;
    m_pReceiver = nullptr;
}
