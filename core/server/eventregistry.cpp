#include "eventregistry.h"

EventRegistry* EventRegistry::m_pInstance = nullptr;

EventRegistry::EventRegistry() {}

EventRegistry::~EventRegistry() {}

EventRegistry* EventRegistry::create() {
    // A second start must not lose the registry it already has.
    if (m_pInstance == nullptr) m_pInstance = new EventRegistry();
    return m_pInstance;
}

void EventRegistry::destroy() {
    delete m_pInstance;
    m_pInstance = nullptr;
}
