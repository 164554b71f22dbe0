#include "eventregistry.h"

#include "core/server/qxserverbasenode.h"
#include "core/types/bytestringstruct.h"
#include "qx_statics.h"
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

KwCmnPointer<QxServerBaseNode> EventRegistry::getEvent(const ByteStringStruct* eventId) {
    if (eventId == nullptr || eventId->getLength() != 4 || eventId->getData() == nullptr)
        return KwCmnPointer<QxServerBaseNode>();
    const unsigned char* bytes = eventId->getData();
    const unsigned int id = static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8) |
                            (static_cast<unsigned int>(bytes[2]) << 16) | (static_cast<unsigned int>(bytes[3]) << 24);
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto it = m_events.find(id);
    return it == m_events.end() ? KwCmnPointer<QxServerBaseNode>() : it->second;
}

bool EventRegistry::registerEventNode(unsigned int id, QxServerBaseNode* event) {
    if (event == nullptr) return false;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_events.emplace(id, KwCmnPointer<QxServerBaseNode>(event)).second;
}

bool EventRegistry::unregisterEventNode(unsigned int id) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_events.erase(id) != 0;
}
