#include "eventregistry.h"

#include "core/server/qxserverbasenode.h"
#include "core/types/bytestringstruct.h"
#include "qx_statics.h"
#include <mutex>

namespace {
std::mutex g_instanceMutex;  // the singleton pointer
}  // namespace

EventRegistry* EventRegistry::m_pInstance = nullptr;

EventRegistry::EventRegistry() : m_lastId(0) {}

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
    KwCmnPointer<QxServerBaseNode> dropped;  // released after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto it = m_events.find(id);
    if (it == m_events.end()) return false;
    dropped = it->second;
    const auto byNode = m_idOfEvent.find(dropped.get());
    if (byNode != m_idOfEvent.end() && byNode->second == id) m_idOfEvent.erase(byNode);
    m_events.erase(it);
    return true;
}

unsigned int EventRegistry::getNextFreeEventId() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Every id but 0 may be taken only when 2^32 - 1 conditions are registered: the walk ends.
    for (;;) {
        ++m_lastId;
        if (m_lastId == 0) return 0;
        if (m_events.count(m_lastId) == 0) return m_lastId;
    }
}

void EventRegistry::setLastEventId(unsigned int id) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    m_lastId = id;
}

bool EventRegistry::addEvent(QxServerBaseNode* event, unsigned int id) {
    if (event == nullptr || id == 0) return false;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    if (m_idOfEvent.count(event) != 0) return false;
    if (!m_events.emplace(id, KwCmnPointer<QxServerBaseNode>(event)).second) return false;
    m_idOfEvent[event] = id;
    return true;
}

bool EventRegistry::removeEvent(QxServerBaseNode* event) {
    if (event == nullptr) return false;
    KwCmnPointer<QxServerBaseNode> dropped;  // released after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto byNode = m_idOfEvent.find(event);
    if (byNode == m_idOfEvent.end()) return false;
    const auto it = m_events.find(byNode->second);
    if (it != m_events.end()) {
        dropped = it->second;
        m_events.erase(it);
    }
    m_idOfEvent.erase(byNode);
    return true;
}
