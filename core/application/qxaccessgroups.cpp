/*
 * Answers what a user group may do with a variable or method. The table keeps one deep-copied
 * group per 16-bit key, and lookup picks the user group's byte out of it. QxApplication wraps the
 * table in its locks: getUserAccessLevel combines the node's own access level with the granted
 * byte, and checkUserPermission turns the two into a status for a wanted access. Groups are added
 * under the lifetime lock and the application lock together, so a reader needs only one of them.
 */
#include "core/application/qxaccessgroups.h"

#include <new>

#include "core/application/qxapplication.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {

// The table logs under the application's name, as the application is its user.
const char* const cSource = "QxApplication";

// The attribute and node class numbers are those of the OPC UA standard.
constexpr unsigned int cAttributeValue = 13;
constexpr unsigned int cNodeClassVariable = 2;
constexpr unsigned int cNodeClassMethod = 4;
constexpr unsigned int cNodeClassVariableType = 16;
// The access byte's bit of the right to execute methods.
constexpr unsigned char cExecuteBit = 0x80;
// CurrentWrite, HistoryWrite, StatusWrite and TimestampWrite.
constexpr unsigned char cWriteBits = 0x6A;

}  // namespace

// ------------------------------------------------------------ the table

QxAccessGroupTable::~QxAccessGroupTable() { clear(); }

// The map holds plain pointers, so the copies are deleted before the entries go.
void QxAccessGroupTable::clear() {
    for (auto& entry : m_groups) delete entry.second;
    m_groups.clear();
}

tagEnumStatusCode QxAccessGroupTable::add(const AccessPatternStruct& group) {
    AccessPatternStruct* copy = new (std::nothrow) AccessPatternStruct();
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (QxStatusIsBad(copy->set(group))) {
        delete copy;
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // Only the low half of the key counts: 0x10005 is filed under 5 and so meets a group whose key
    // is 5.
    const unsigned short key = static_cast<unsigned short>(group.m_key & 0xFFFFu);
    try {
        // emplace leaves an entry that is already there alone and reports false; the new copy then
        // has no owner and is deleted, while the answer stays Good.
        if (!m_groups.emplace(key, copy).second) delete copy;
    } catch (const std::bad_alloc&) {
        // The map throws when it cannot allocate its node. It is unchanged then, and the copy
        // still belongs to this method.
        delete copy;
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxAccessGroupTable::copyAll(unsigned int& count, AccessPatternStruct*& groups) const {
    count = 0;
    groups = nullptr;
    if (m_groups.empty()) return QxStatus(OpcUa_Good);
    // At most 65536 groups: the size cannot overflow.
    const size_t n = m_groups.size();
    AccessPatternStruct* array =
        static_cast<AccessPatternStruct*>(QxAllocateMemoryInitialized(n * sizeof(AccessPatternStruct)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // A zero-filled record is an empty one.
    size_t filled = 0;
    for (const auto& entry : m_groups) {
        if (entry.second != nullptr && QxStatusIsBad(array[filled].set(*entry.second))) {
            // The bound includes the record whose set failed, since it may be partly filled.
            for (size_t i = 0; i <= filled; ++i) array[i].clear();
            QxFreeMemory(array);
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        // A null entry still takes a place, as an empty record, so the array matches the count.
        ++filled;
    }
    count = static_cast<unsigned int>(n);
    groups = array;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxAccessGroupTable::lookup(unsigned short key, unsigned int userGroupIndex,
                                             unsigned char& accessByte) const {
    const auto entry = m_groups.find(key);
    if (entry == m_groups.end()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Unable to find access group for key: " << static_cast<unsigned int>(key));
        return QxStatus(OpcUa_BadInternalError);
    }
    const AccessPatternStruct* group = entry->second;
    if (group == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "NULL pointer encountered in access group for key: " << static_cast<unsigned int>(key));
        return QxStatus(OpcUa_BadInternalError);
    }
    const unsigned char* bytes = group->m_accessField.getData();
    if (bytes == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "NULL pointer encountered in access group data for key: " << static_cast<unsigned int>(key));
        return QxStatus(OpcUa_BadInternalError);
    }
    // The index counts from zero: a field of 4 bytes answers for the indexes 0 to 3, and 4 is
    // refused.
    if (userGroupIndex >= group->m_accessField.getLength()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Invalid user group index (out of bounds): " << userGroupIndex);
        return QxStatus(OpcUa_BadInternalError);
    }
    accessByte = bytes[userGroupIndex];
    return QxStatus(OpcUa_Good);
}

// ------------------------------------------------------------ the application's operations

tagEnumStatusCode QxApplication::setAccessGroup_API(const AccessPatternStruct* group) {
    if (group == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Changed under both locks, so that a reader may hold either (a Read checks under the lifetime lock).
    SyncLock lifetime(s_LifeTimeSemaphore);
    // The lifetime lock comes first and the application lock second, as in the session registry;
    // the opposite order could deadlock with those methods.
    SyncLock guard(m_applicationLock);
    return m_accessGroups.add(*group);
}

tagEnumStatusCode QxApplication::getAccessGroups_API(unsigned int& count, AccessPatternStruct*& groups) {
    SyncLock guard(m_applicationLock);
    return m_accessGroups.copyAll(count, groups);
}

tagEnumStatusCode QxApplication::getUserAccessLevel_API(unsigned short key, unsigned int userGroupIndex,
                                                        unsigned char& accessByte) {
    SyncLock guard(m_applicationLock);
    // The highest index is refused with plain Bad before any lookup, so it writes no log record.
    if (userGroupIndex == 0xFFFFFFFFu) return QxStatus(OpcUa_Bad);
    return m_accessGroups.lookup(key, userGroupIndex, accessByte);
}

// Yields the node's own access level and the part of it that the user group has. A null node or
// one of another class gets 0xFF for both; variables and methods go through the groups.
tagEnumStatusCode QxApplication::getUserAccessLevel(QxServerBaseNode* node, unsigned int userGroupIndex,
                                                    unsigned char& accessLevel, unsigned char& userAccessLevel) {
    /* The groups change under both locks: a caller that holds the lifetime
     * lock (a Read checking its items) reads them under it alone. */
    const bool lifetimeHeld = s_LifeTimeSemaphore != nullptr && s_LifeTimeSemaphore->isOwnedByCurrentThread();
    // A guard made with a null pointer takes no lock, which suits the caller that already holds
    // the lifetime lock.
    SyncLock guard(lifetimeHeld ? nullptr : &m_applicationLock);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    const unsigned int nodeClass = node != nullptr ? node->getNodeClass_API() : 0;
    // A node that names a class it is not an object of has no access attributes to read.
    if ((nodeClass == cNodeClassVariable && QxServerVariable::of(node) == nullptr) ||
        (nodeClass == cNodeClassMethod && dynamic_cast<const QxServerMethod*>(node) == nullptr)) {
        accessLevel = userAccessLevel = 0;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSource,
                      "Node of class " << nodeClass << " without its access attributes: "
                                       << node->getNodeId().toString());
        return QxStatus(OpcUa_BadInternalError);
    }
    unsigned short key = 0;
    bool writeNeedsGrant = false;
    if (nodeClass == cNodeClassVariable) {
        const QxServerVariable* variable = static_cast<const QxServerVariable*>(node);
        // The fallback lasts only in the user's level, where it stays if the lookup below fails: a
        // variable with level 0x03 and a fallback of 1 ends with 0x01 and the lookup's bad status.
        accessLevel = userAccessLevel = m_fallbackVariableAccess;
        accessLevel = variable->getAccessLevel_API();
        key = variable->getAccessGroupKey_API();
        writeNeedsGrant = variable->writeNeedsGrant();
    } else if (nodeClass == cNodeClassMethod) {
        const QxServerMethod* method = static_cast<const QxServerMethod*>(node);
        accessLevel = userAccessLevel = m_fallbackMethodAccess;
        accessLevel = method->getExecutable_API() ? cExecuteBit : 0;
        key = method->getAccessGroupKey_API();
    } else {
        accessLevel = userAccessLevel = 0xFF;
    }
    if (nodeClass == cNodeClassVariable || nodeClass == cNodeClassMethod) {
        // Key 0 names no group. Without a grant the user gets the node's own level, less the write
        // bits where a write needs a grant: 0x03 without 0x6A leaves 0x01.
        if (m_accessGroups.empty() || key == 0) {
            // Nobody was granted: a variable whose write affects every client is read-only to all.
            userAccessLevel = writeNeedsGrant ? static_cast<unsigned char>(accessLevel & ~cWriteBits) : accessLevel;
        } else {
            unsigned char accessByte = 0;
            result = m_accessGroups.lookup(key, userGroupIndex, accessByte);
            if (result == OpcUa_Good) userAccessLevel = accessByte;
        }
    }
    // A group cannot grant more than the node allows: a byte of 0x83 on a variable with level 0x01
    // leaves 0x01.
    userAccessLevel &= accessLevel;
    return result;
}

// Guards the Value attribute only; a null node and other attributes pass with Good. A VariableType
// has no level of its own and gets 0xFF from getUserAccessLevel.
tagEnumStatusCode QxApplication::checkUserPermission(QxServerBaseNode* node, tagEnumAttributeId attributeId,
                                                     unsigned int userGroupIndex, unsigned char wantedBits) {
    if (node == nullptr) return QxStatus(OpcUa_Good);
    if (static_cast<unsigned int>(attributeId) != cAttributeValue) return QxStatus(OpcUa_Good);
    const unsigned int nodeClass = node->getNodeClass_API();
    if (nodeClass != cNodeClassVariable && nodeClass != cNodeClassVariableType)
        return QxStatus(OpcUa_BadAttributeIdInvalid);
    unsigned char accessLevel = 0;
    unsigned char userAccessLevel = 0;
    const tagEnumStatusCode result = getUserAccessLevel(node, userGroupIndex, accessLevel, userAccessLevel);
    if (QxStatusIsBad(result)) return result;
    // What the node itself does not offer is refused before the user's rights are looked at, so
    // BadUserAccessDenied means that the node would allow the access but this user group may not
    // have it.
    if ((wantedBits & accessLevel) == 0) return QxStatus(OpcUa_Bad);
    if ((wantedBits & userAccessLevel) == 0) return QxStatus(OpcUa_BadUserAccessDenied);
    return QxStatus(OpcUa_Good);
}
