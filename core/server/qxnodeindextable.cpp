#include "core/server/qxnodeindextable.h"

#include <string.h>

#include "core/server/qxserverbasenode.h"

namespace {

const size_t cNotFound = static_cast<size_t>(-1);

inline unsigned long long Finish(unsigned long long x) {
    // The 64-bit finaliser of splitmix: every input bit reaches the low bits the table uses.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

inline unsigned long long Bytes(unsigned long long seed, const unsigned char* data, size_t length) {
    unsigned long long h = 0xcbf29ce484222325ull ^ seed;
    for (size_t i = 0; i < length; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

size_t QxNodeIdHash(const NodeIdStruct& id) {
    const unsigned long long head = (static_cast<unsigned long long>(id.m_namespaceIndex) << 8) | id.m_identifierType;
    switch (id.m_identifierType) {
    case NodeIdStruct::IdentifierNumeric:
        return static_cast<size_t>(Finish((head << 32) | id.m_identifier.numeric));
    case NodeIdStruct::IdentifierString: {
        const char* text = id.m_identifier.string;
        if (text == nullptr) return static_cast<size_t>(Finish(head ^ 0x100));
        return static_cast<size_t>(Finish(Bytes(head, reinterpret_cast<const unsigned char*>(text), strlen(text))));
    }
    case NodeIdStruct::IdentifierGuid: {
        const GuidStruct* guid = id.m_identifier.guid;
        if (guid == nullptr) return static_cast<size_t>(Finish(head ^ 0x100));
        return static_cast<size_t>(
            Finish(Bytes(head, reinterpret_cast<const unsigned char*>(guid), sizeof(GuidStruct))));
    }
    case NodeIdStruct::IdentifierOpaque: {
        const ByteStringStruct* opaque = id.m_identifier.opaque;
        if (opaque == nullptr) return static_cast<size_t>(Finish(head ^ 0x100));
        if (opaque->getLength() == 0 || opaque->getData() == nullptr)
            return static_cast<size_t>(Finish(head ^ 0x200));
        return static_cast<size_t>(Finish(Bytes(head ^ opaque->getLength(), opaque->getData(), opaque->getLength())));
    }
    default: return static_cast<size_t>(Finish(head));
    }
}

QxNodeIndexTable::QxNodeIndexTable() : m_slots(16, Slot{0, nullptr}), m_size(0) {}

QxNodeIndexTable::~QxNodeIndexTable() { clear(); }

size_t QxNodeIndexTable::findSlot(const NodeIdStruct& id, size_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.node == nullptr) return cNotFound;
        if (slot.hash == hash && *slot.node->getNodeIdAddress2() == id) return i;
    }
}

QxServerBaseNode* QxNodeIndexTable::find(const NodeIdStruct& id) const {
    const size_t i = findSlot(id, QxNodeIdHash(id));
    return i == cNotFound ? nullptr : m_slots[i].node;
}

void QxNodeIndexTable::grow() {
    std::vector<Slot> old(m_slots.size() * 2, Slot{0, nullptr});
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.node == nullptr) continue;
        size_t i = slot.hash & mask;
        while (m_slots[i].node != nullptr) i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

bool QxNodeIndexTable::insert(QxServerBaseNode* node) {
    if (node == nullptr) return false;
    const NodeIdStruct& id = *node->getNodeIdAddress2();
    const size_t hash = QxNodeIdHash(id);
    if (findSlot(id, hash) != cNotFound) return false;
    if ((m_size + 1) * 4 > m_slots.size() * 3) grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = hash & mask;
    while (m_slots[i].node != nullptr) i = (i + 1) & mask;
    node->addRef();
    m_slots[i] = Slot{hash, node};
    ++m_size;
    return true;
}

bool QxNodeIndexTable::erase(QxServerBaseNode* node) {
    if (node == nullptr) return false;
    const NodeIdStruct& id = *node->getNodeIdAddress2();
    size_t i = findSlot(id, QxNodeIdHash(id));
    if (i == cNotFound || m_slots[i].node != node) return false;
    // Shift the entries of the run behind the hole back where their home allows.
    const size_t mask = m_slots.size() - 1;
    for (size_t j = (i + 1) & mask; m_slots[j].node != nullptr; j = (j + 1) & mask) {
        const size_t home = m_slots[j].hash & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        m_slots[i] = m_slots[j];
        i = j;
    }
    m_slots[i] = Slot{0, nullptr};
    --m_size;
    node->release();
    return true;
}

void QxNodeIndexTable::clear() {
    std::vector<Slot> old(16, Slot{0, nullptr});
    old.swap(m_slots);
    m_size = 0;
    // Released after the table is empty: a node that goes may look into the index.
    for (const Slot& slot : old)
        if (slot.node != nullptr) slot.node->release();
}
