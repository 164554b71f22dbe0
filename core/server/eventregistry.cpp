#include "eventregistry.h"

#include <mutex>

namespace {
std::mutex g_instanceMutex;  // the singleton pointer
}  // namespace

EventRegistry* EventRegistry::m_pInstance = nullptr;

EventRegistry::EventRegistry() {}

EventRegistry::~EventRegistry() {}

EventRegistry* EventRegistry::create() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    // A second start must not lose the registry it already has.
    if (m_pInstance == nullptr) m_pInstance = new EventRegistry();
    return m_pInstance;
}

EventRegistry* EventRegistry::instance() { return create(); }

void EventRegistry::destroy() {
    EventRegistry* registry;
    {
        std::lock_guard<std::mutex> guard(g_instanceMutex);
        registry = m_pInstance;
        m_pInstance = nullptr;
    }
    delete registry;
}
