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

inline unsigned long long Load(const unsigned char* data, size_t bytes) {
    unsigned long long word = 0;
    memcpy(&word, data, bytes);  // a fixed size at each call: no call made
    return word;
}

/* Eight bytes per step (a step mixes them by a multiply and a shift), the
 * last step the tail with the length, so that texts of the same bytes but
 * different lengths part. A tail of four to seven bytes is read as two
 * overlapping words, one of one to three by its first, middle and last
 * byte: either covers every byte of the tail, without a byte loop. */
inline unsigned long long Bytes(unsigned long long seed, const unsigned char* data, size_t length) {
    const unsigned long long k = 0x9e3779b97f4a7c15ull;
    unsigned long long h = 0xcbf29ce484222325ull ^ seed;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        h = (h ^ Load(data + i, 8)) * k;
        h ^= h >> 29;
    }
    const size_t rest = length - i;
    const unsigned char* tail = data + i;
    unsigned long long last = 0;
    if (rest >= 4)
        last = Load(tail, 4) | (Load(tail + rest - 4, 4) << 32);
    else if (rest > 0)
        last = tail[0] | (static_cast<unsigned long long>(tail[rest / 2]) << 8) |
               (static_cast<unsigned long long>(tail[rest - 1]) << 16);
    return (h ^ last ^ (static_cast<unsigned long long>(length) << 56)) * k;
}

/* NodeIdStruct's equality without its order: asked only of the node whose
 * hash matched, so nearly always answered true, and a numeric identifier
 * needs no call. Type 255 equals nothing, as there. */
inline bool SameId(const NodeIdStruct& a, const NodeIdStruct& b) {
    if (a.m_namespaceIndex != b.m_namespaceIndex || a.m_identifierType != b.m_identifierType) return false;
    switch (a.m_identifierType) {
    case NodeIdStruct::IdentifierNumeric:
        return a.m_identifier.numeric == b.m_identifier.numeric;
    case NodeIdStruct::IdentifierString: {
        const char* x = a.m_identifier.string;
        const char* y = b.m_identifier.string;
        if (x == nullptr || y == nullptr) return x == y;
        return strcmp(x, y) == 0;
    }
    case NodeIdStruct::IdentifierGuid: {
        const GuidStruct* x = a.m_identifier.guid;
        const GuidStruct* y = b.m_identifier.guid;
        if (x == nullptr || y == nullptr) return x == y;
        return memcmp(x, y, sizeof(GuidStruct)) == 0;
    }
    case NodeIdStruct::IdentifierOpaque: {
        const ByteStringStruct* x = a.m_identifier.opaque;
        const ByteStringStruct* y = b.m_identifier.opaque;
        if (x == nullptr || y == nullptr) return x == y;
        if (x->getLength() != y->getLength()) return false;
        if (x->getLength() == 0) return true;
        if (x->getData() == nullptr || y->getData() == nullptr) return x->getData() == y->getData();
        return memcmp(x->getData(), y->getData(), static_cast<size_t>(x->getLength())) == 0;
    }
    default:
        return false;
    }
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
        if (slot.hash == hash && SameId(*slot.node->getNodeIdAddress2(), id)) return i;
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
