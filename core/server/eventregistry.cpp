/*
 * Keeps conditions findable by the number in their EventId, and reads and writes that number as
 * four bytes in a node's variable. A report draws a number from the sequence, writes it into the
 * node with setEventId and only then calls addEvent, which reads it back from there. From then on
 * the number remembered in the event, not the variable, ties it to its table entry. The table and
 * the counter are guarded by the lifetime lock, the singleton pointer by a mutex of its own.
 */
#include "eventregistry.h"

#include <mutex>
#include <string>

#include "core/server/qxserverbaseevent.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {
std::mutex g_instanceMutex;  // the singleton pointer; a leaf lock, taken inside the lifetime lock too

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
unsigned int LittleEndian(const unsigned char* bytes) {
    return static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8) |
           (static_cast<unsigned int>(bytes[2]) << 16) | (static_cast<unsigned int>(bytes[3]) << 24);
}

// The value in a data value of status Good (the write stamps the server time), into the node's child variable.
tagEnumStatusCode WriteChild(QxServerObject* node, const char* name, const ValueStruct& value) {
    if (node == nullptr) return QxStatus(OpcUa_BadInvalidState);
    DataValueStruct written;
    const tagEnumStatusCode status = written.m_value.set(value, false);
    if (QxStatusIsBad(status)) return status;
    written.m_statusCode = QxStatus(OpcUa_Good);
    return node->setVariableValue(std::string(name), written);
}
}  // namespace

EventRegistry* EventRegistry::m_pInstance = nullptr;

// The counter is raised before it is used, so the first number handed out is 1.
EventRegistry::EventRegistry() : m_lastId(0) {}

EventRegistry::~EventRegistry() {}

EventRegistry* EventRegistry::create() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    // A second start must not lose the registry it already has.
    if (m_pInstance == nullptr) m_pInstance = new EventRegistry();
    return m_pInstance;
}

// Makes a new registry even after destroy; code that may run during shutdown asks existingInstance
// instead.
EventRegistry* EventRegistry::instance() { return create(); }

EventRegistry* EventRegistry::existingInstance() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    return m_pInstance;
}

void EventRegistry::destroy() {
    EventRegistry* registry;
    {
        // The mutex is let go before the lifetime lock is taken below; as a leaf lock it must not
        // be held while waiting for another.
        std::lock_guard<std::mutex> guard(g_instanceMutex);
        registry = m_pInstance;
        m_pInstance = nullptr;
    }
    if (registry == nullptr) return;
    EventMap held;
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // Moving the table out under the lock lets the references be dropped after it, when
        // freeing a condition may run further code.
        held.swap(registry->m_events);
        for (auto& entry : held) entry.second->m_registeredEventNumber = 0;
    }
    // The last references may free conditions; they find no registry and no number of theirs.
    held.clear();
    delete registry;
}

unsigned int EventRegistry::getNextFreeEventId() {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Every number but 0 may be taken only when 2^32 - 1 conditions are registered: the walk ends.
    for (;;) {
        ++m_lastId;
        // After 4294967295 the counter wraps to 0, which is answered once; the next call goes on
        // with 1.
        if (m_lastId == 0) return 0;
        // Registered numbers are skipped: with 7 handed out last and 8 still in the table, the
        // answer is 9. The number is not reserved in the table, but the counter has moved past it,
        // so the next call gives another.
        if (m_events.count(m_lastId) == 0) return m_lastId;
    }
}

void EventRegistry::setLastEventId(unsigned int number) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Not checked against the table, since getNextFreeEventId skips registered numbers. A value
    // lower than before can, however, bring back numbers of conditions that have left the table.
    m_lastId = number;
}

bool EventRegistry::addEvent(QxServerBaseEvent* event) {
    if (event == nullptr) return false;
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const unsigned int number = getEventId(event);
    // 0 stands for an EventId that is missing, unreadable or not 4 bytes, as well as for the
    // number 0 itself.
    if (number == 0 || event->m_registeredEventNumber != 0) return false;
    // emplace does not replace, so a condition already filed under the number keeps its place and
    // this event stays unmarked.
    if (!m_events.emplace(number, KwCmnPointer<QxServerBaseEvent>(event)).second) return false;
    event->m_registeredEventNumber = number;
    return true;
}

bool EventRegistry::removeEvent(QxServerBaseEvent* event) {
    if (event == nullptr) return false;
    // Has to be declared before the guard: locals are destroyed in reverse order, so the lock is
    // released first and the reference after it.
    KwCmnPointer<QxServerBaseEvent> dropped;  // released after the lock
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Looks under the remembered number, so the event is found even when its EventId variable has
    // been rewritten since it was added.
    const auto it = m_events.find(event->m_registeredEventNumber);
    if (event->m_registeredEventNumber == 0 || it == m_events.end() || it->second.get() != event) return false;
    dropped = it->second;
    m_events.erase(it);
    event->m_registeredEventNumber = 0;
    return true;
}

KwCmnPointer<QxServerBaseEvent> EventRegistry::getEvent(unsigned int number) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto it = m_events.find(number);
    return it == m_events.end() ? KwCmnPointer<QxServerBaseEvent>() : it->second;
}

KwCmnPointer<QxServerBaseEvent> EventRegistry::getEvent(const ByteStringStruct* eventId) {
    // Four zero bytes pass this check but find nothing, because addEvent refuses the number 0.
    if (eventId == nullptr || eventId->getLength() != 4 || eventId->getData() == nullptr)
        return KwCmnPointer<QxServerBaseEvent>();
    return getEvent(LittleEndian(eventId->getData()));
}

unsigned int EventRegistry::getEventId(QxServerObject* node) {
    if (node == nullptr) return 0;
    DataValueStruct current;
    if (QxStatusIsBad(node->getVariableValue(std::string("EventId"), current))) return 0;
    const ValueStruct& value = current.m_value;
    // The type has to be settled before the cast below, which does not check what the record
    // really is.
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar || value.getDataType() != ValueStruct::DataTypeByteString)
        return 0;
    const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.getScalarRecord());
    if (bytes == nullptr || bytes->getLength() != 4 || bytes->getData() == nullptr) return 0;
    return LittleEndian(bytes->getData());
}

tagEnumStatusCode EventRegistry::setEventId(QxServerObject* node, unsigned int number) {
    // The reverse of LittleEndian: 513 becomes 01 02 00 00.
    const unsigned char bytes[4] = {static_cast<unsigned char>(number & 0xFF),
                                    static_cast<unsigned char>((number >> 8) & 0xFF),
                                    static_cast<unsigned char>((number >> 16) & 0xFF),
                                    static_cast<unsigned char>((number >> 24) & 0xFF)};
    ValueStruct value;
    const tagEnumStatusCode status = value.setByteString(4, bytes);
    // Only the variable changes; a condition already registered stays in the table under its
    // earlier number until it is removed and added again.
    return QxStatusIsBad(status) ? status : WriteChild(node, "EventId", value);
}

tagEnumStatusCode EventRegistry::setSourceNode(QxServerObject* node, const NodeIdStruct& source) {
    ValueStruct value;
    const tagEnumStatusCode status = value.setNodeId(source);
    return QxStatusIsBad(status) ? status : WriteChild(node, "SourceNode", value);
}
