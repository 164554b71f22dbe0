#include "core/server/qxserverdatatype.h"

#include "core/types/valuestruct.h"

namespace {
const unsigned int kBaseDataType = 24;
const unsigned int kStructure = 22;
const unsigned int kEnumeration = 29;
const unsigned int kInt32 = 6;

// True when the id decides the answer, which is then in type.
bool Decides(const NodeIdStruct& id, unsigned int& type) {
    if (id.m_namespaceIndex != 0 || id.getIdentifierType() != NodeIdStruct::IdentifierNumeric) return false;
    const unsigned int number = id.getNumeric();
    if (number == kBaseDataType) {
        type = 0;
        return true;
    }
    if (number == kEnumeration) {
        type = kInt32;
        return true;
    }
    // Structure is a record of no known layout: its subtypes are looked up in the dictionaries.
    if (number == kStructure || number == 0 || number > 0xFFFF) return false;
    if (!ValueStruct::supportsDataType(static_cast<unsigned short>(number))) return false;
    type = number;
    return true;
}
}  // namespace

unsigned int QxServerDataType::getEncodeableType(const NodeIdStruct* dataTypeId) {
    if (dataTypeId == nullptr) return 0;
    NaltoUtil::SyncLock guard(m_typeDependencyMapSync);
    if (g_TypesDependencyMap == nullptr) return 0;
    const NodeIdStruct* current = dataTypeId;
    // A hierarchy with a loop must not hold the walk: no chain is longer than the map.
    for (size_t steps = 0; current != nullptr && steps <= g_TypesDependencyMap->size(); ++steps) {
        unsigned int type = 0;
        if (Decides(*current, type)) return type;
        const auto parent = g_TypesDependencyMap->find(current);
        if (parent == g_TypesDependencyMap->end()) return 0;
        current = parent->second;
    }
    return 0;
}
