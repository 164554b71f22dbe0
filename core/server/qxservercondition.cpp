/*
 * Implements a condition node whose state lives in its child nodes rather than in fields: the
 * typed getters and setters look the child up again at each call and read or write it through
 * QxMembers. Enabling and disabling switch the EnabledState child and then call the application
 * through the static callback table. The fields hold the branch bookkeeping alone: addBranch_API
 * fills the map and links the branch back to its trunk, while deleteBranch_API, clear() and
 * clear_API() take entries out. Branch methods call one another with s_LifeTimeSemaphore already
 * held, so the code relies on a thread being able to take that lock again.
 */
#include "core/server/qxservercondition.h"

#include <string>

#include "capi/QxCallbackTables.h"
#include "core/server/qxservermembers.h"
#include "core/types/datavaluestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/structhelpers.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

namespace {

const unsigned int cConditionType = 2782;

tagEnumStatusCode InvalidArgument() { return QxStatus(OpcUa_BadInvalidArgument); }

// An inline scalar of the member (UInt16, StatusCode) copied out; BadInvalidState otherwise.
template <class T>
tagEnumStatusCode ReadInline(const QxServerVariable* member, unsigned short dataType, T* out) {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(member, dataType, value);
    if (QxStatusIsBad(status)) return status;
    // The cast relies on the caller to pair T with dataType: unsigned short with UInt16,
    // tagEnumStatusCode with StatusCode. A T wider than the stored scalar would read past it.
    const void* element = value.getElements();
    if (element == nullptr) return QxStatus(OpcUa_BadInvalidState);
    *out = *static_cast<const T*>(element);
    return QxStatus(OpcUa_Good);
}

}  // namespace

// Each use defines two getters over one lookup: getXVar() returns the counted pointer,
// getXVar_API() passes the same pointer through QxMembers::handed. #Name turns the argument into
// the browse name, so the spelling of BranchId in the list below is part of the lookup and not
// just of the function name.
#define QX_CONDITION_MEMBER(Name, Class, Code)                                                           \
    KwCmnPointer<Class> QxServerCondition::get##Name##Var() const {                                     \
        return QxMembers::find<Class>(*this, #Name, Code);                                               \
    }                                                                                                    \
    Class* QxServerCondition::get##Name##Var_API() const { return QxMembers::handed(get##Name##Var()); }

QX_CONDITION_MEMBER(EnabledState, QxServerTwoStateVariable, ApiClassType_ServerTwoStateVariable)
QX_CONDITION_MEMBER(BranchId, QxServerVariable, ApiClassType_ServerVariable)
QX_CONDITION_MEMBER(Retain, QxServerVariable, ApiClassType_ServerVariable)
QX_CONDITION_MEMBER(Quality, QxServerVariable, ApiClassType_ServerConditionVariable)
QX_CONDITION_MEMBER(LastSeverity, QxServerVariable, ApiClassType_ServerConditionVariable)
QX_CONDITION_MEMBER(Comment, QxServerVariable, ApiClassType_ServerConditionVariable)
QX_CONDITION_MEMBER(ClientUserId, QxServerVariable, ApiClassType_ServerVariable)

#undef QX_CONDITION_MEMBER

QxServerCondition::QxServerCondition() : m_nextBranchNumber(1) {}

QxServerCondition::QxServerCondition(void* twin) : QxServerBaseEvent(twin), m_nextBranchNumber(1) {}

// Lets go of the references only; no remove_API is called, so this takes no branch out of the
// address space. While a trunk lists a branch that links back to it, the two hold each other, and
// reference counting does not bring either one here until the table entry or the trunk link is
// gone.
QxServerCondition::~QxServerCondition() {
    m_trunk = nullptr;
    m_branches.clear();
}

tagEnumStatusCode QxServerCondition::init_API(NodeIdStruct* typeId) {
    NodeIdStruct conditionType;
    conditionType.setNumeric_API(0, cConditionType);
    return QxServerBaseEvent::init_API(typeId != nullptr ? typeId : &conditionType);
}

tagEnumStatusCode QxServerCondition::initDefault() {
    KwCmnPointer<QxServerTwoStateVariable> enabled = getEnabledStateVar();
    if (enabled.isNull()) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Component EnabledState missing in node " << getNodeId().toString());
        return QxStatus(OpcUa_Good);
    }
    // Calls the variable's own disable() and not disable_API(), which would reach the application
    // through onDisabled_Callback() and would answer BadConditionAlreadyDisabled for a state that
    // is false already.
    return enabled->disable();
}

// ---------------------------------------------------------------- typed members

tagEnumStatusCode QxServerCondition::getEnabledState_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getEnabledStateVar().get(), out);
}
tagEnumStatusCode QxServerCondition::setEnabledState_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getEnabledStateVar().get(), value);
}

tagEnumStatusCode QxServerCondition::getBranchId_API(NodeIdStruct* out) const {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(getBranchIdVar().get(), ValueStruct::DataTypeNodeId, value);
    if (QxStatusIsBad(status)) return status;
    const NodeIdStruct* id = static_cast<const NodeIdStruct*>(value.getScalarRecord());
    if (id == nullptr) return QxStatus(OpcUa_BadInvalidState);
    // *out is written here alone: a failed read or a missing record has returned before, leaving
    // the caller's NodeId as it was.
    return out->set(*id);
}
tagEnumStatusCode QxServerCondition::setBranchId_API(const NodeIdStruct* value) {
    if (value == nullptr) return InvalidArgument();
    ValueStruct written;
    // The value is built first, so a NodeId that cannot be taken over is answered with its status
    // before the member is written.
    const tagEnumStatusCode status = written.setNodeId(*value);
    return QxStatusIsBad(status) ? status : QxMembers::write(getBranchIdVar().get(), written);
}

tagEnumStatusCode QxServerCondition::getRetain_API(bool* out) const {
    return QxMembers::getBoolean(getRetainVar().get(), out);
}
tagEnumStatusCode QxServerCondition::setRetain_API(bool value) {
    return QxMembers::setBoolean(getRetainVar().get(), value);
}

// The returned status and *out have the same type but say different things: the return value tells
// whether the read worked, *out is the quality that was stored. A stored bad quality that is read
// without trouble gives Good as the result and the bad code in *out.
tagEnumStatusCode QxServerCondition::getQuality_API(tagEnumStatusCode* out) const {
    return ReadInline(getQualityVar().get(), ValueStruct::DataTypeStatusCode, out);
}
tagEnumStatusCode QxServerCondition::setQuality_API(tagEnumStatusCode value) {
    ValueStruct written;
    written.setStatusCode(value);
    return QxMembers::write(getQualityVar().get(), written);
}

tagEnumStatusCode QxServerCondition::getLastSeverity_API(unsigned short* out) const {
    return ReadInline(getLastSeverityVar().get(), ValueStruct::DataTypeUInt16, out);
}
tagEnumStatusCode QxServerCondition::setLastSeverity_API(unsigned short value) {
    ValueStruct written;
    written.setUInt16(value);
    return QxMembers::write(getLastSeverityVar().get(), written);
}

tagEnumStatusCode QxServerCondition::getComment_API(LocalizedTextStruct* out) const {
    return QxMembers::getText(getCommentVar().get(), out);
}
tagEnumStatusCode QxServerCondition::setComment_API(const LocalizedTextStruct* value) {
    return QxMembers::setText(getCommentVar().get(), value);
}

tagEnumStatusCode QxServerCondition::getClientUserId_API(char** out) const {
    if (out == nullptr) return InvalidArgument();
    ValueStruct value;
    const tagEnumStatusCode status = QxMembers::read(getClientUserIdVar().get(), ValueStruct::DataTypeString, value);
    // Returning before CopyString leaves the text in *out neither freed nor replaced when the read
    // fails.
    if (QxStatusIsBad(status)) return status;
    return StructHelpers::CopyString(*out, value.getString());
}
tagEnumStatusCode QxServerCondition::setClientUserId_API(const char* value) {
    ValueStruct written;
    const tagEnumStatusCode status = written.setString(value);
    return QxStatusIsBad(status) ? status : QxMembers::write(getClientUserIdVar().get(), written);
}

// ---------------------------------------------------------------- method members

KwCmnPointer<QxServerMethod> QxServerCondition::methodMember(const char* name, tagEnumApiClassType classCode) const {
    // getMethod goes by name, so the class code is tested as well: a method with the right browse
    // name but another class counts as absent. A failed dynamic_cast ends in a null pointer too,
    // so callers have a single case to test for.
    KwCmnPointer<QxServerBaseNode> found = getMethod(std::string(name));
    if (found.isNull() || !found->isOfType(classCode)) return KwCmnPointer<QxServerMethod>();
    return KwCmnPointer<QxServerMethod>(dynamic_cast<QxServerMethod*>(found.get()));
}

#define QX_CONDITION_METHOD(Name, Code)                                                         \
    KwCmnPointer<QxServerMethod> QxServerCondition::get##Name() const { return methodMember(#Name, Code); } \
    QxServerMethod* QxServerCondition::get##Name##_API() { return QxMembers::handed(get##Name()); }

QX_CONDITION_METHOD(Enable, ApiClassType_ServerConditionEnable)
QX_CONDITION_METHOD(Disable, ApiClassType_ServerConditionDisable)
QX_CONDITION_METHOD(ConditionRefresh, ApiClassType_ServerConditionRefresh)
QX_CONDITION_METHOD(AddComment, ApiClassType_ServerConditionAddComment)

#undef QX_CONDITION_METHOD

// ---------------------------------------------------------------- enable and disable

tagEnumStatusCode QxServerCondition::enable_API() {
    KwCmnPointer<QxServerTwoStateVariable> enabled = getEnabledStateVar();
    if (enabled.isNull()) return QxStatus(OpcUa_BadInvalidState);
    bool state = false;
    const tagEnumStatusCode read = enabled->getId_API(&state);
    if (QxStatusIsBad(read)) return read;
    if (state) return QxStatus(OpcUa_BadConditionAlreadyEnabled);
    // The callback follows the switch, so an application that reads EnabledState from inside it
    // finds the new state.
    const tagEnumStatusCode switched = enabled->enable();
    if (!QxStatusIsBad(switched)) onEnabled_Callback();
    return switched;
}

tagEnumStatusCode QxServerCondition::disable_API() {
    KwCmnPointer<QxServerTwoStateVariable> enabled = getEnabledStateVar();
    if (enabled.isNull()) return QxStatus(OpcUa_BadInvalidState);
    bool state = false;
    // The answer is gathered in result instead of being returned at once as in enable_API, because
    // the reset of SuppressedOrShelved below has to be reached from each of these outcomes. On a
    // condition that is disabled already, result becomes BadConditionAlreadyDisabled, the callback
    // is skipped, and the flag is still written false.
    tagEnumStatusCode result = enabled->getId_API(&state);
    if (!QxStatusIsBad(result)) {
        if (!state) {
            result = QxStatus(OpcUa_BadConditionAlreadyDisabled);
        } else {
            result = enabled->disable();
            if (!QxStatusIsBad(result)) onDisabled_Callback();
        }
    }
    // A disabled condition is neither suppressed nor shelved, whatever the switch answered.
    KwCmnPointer<QxServerVariable> suppressed = QxMembers::findVariable(*this, "SuppressedOrShelved");
    if (!suppressed.isNull()) {
        DataValueStruct current;
        // A failed read or a value that is not a scalar Boolean leaves the member alone. The
        // outcome of the write is not passed on, as result speaks for the switch only.
        // onDisabled_Callback() has run by now, so the application can still see the old flag from
        // inside it.
        if (!QxStatusIsBad(suppressed->getValue(&current)) &&
            current.m_value.getArrayType() == ValueStruct::ArrayTypeScalar &&
            current.m_value.getDataType() == ValueStruct::DataTypeBoolean) {
            current.m_value.setBoolean(false);
            suppressed->setDataValue_API(&current);
        }
    }
    return result;
}

void QxServerCondition::onEnabled_Callback() {
    // The slot is read once into a local, so the pointer tested below is the one that gets called,
    // even if the slot is changed in between.
    const QxSConditionFunction callback = QxServerCallback(s_QxServerCallbacks.m_QxSConditionOnEnable);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSConditionOnEnable!");
        return;
    }
    // Passes a bare pointer and adds no reference for the application, unlike getBranch_API and
    // getTrunk_API.
    callback(this);
}

void QxServerCondition::onDisabled_Callback() {
    const QxSConditionFunction callback = QxServerCallback(s_QxServerCallbacks.m_QxSConditionOnDisable);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSConditionOnDisable!");
        return;
    }
    callback(this);
}

void QxServerCondition::onVariableChanged_Callback(QxServerVariable* variable, DataValueStruct* value) {
    const QxSConditionOnVariableChangedFunction callback =
        QxServerCallback(s_QxServerCallbacks.m_QxSConditionOnVariableChanged);
    if (callback == nullptr) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Invalid callback handle for m_QxSConditionOnVariableChanged!");
        return;
    }
    // Both pointers are passed on untested, so a null from the caller reaches the application as
    // null.
    callback(this, variable, value);
}

// ---------------------------------------------------------------- branches

NodeIdStruct QxServerCondition::generateBranchId() {
    // Covers the counter and the table together, so two threads cannot draw the same number.
    // addBranch_API holds this lock already when it calls.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    NodeIdStruct id;
    do {
        // The counter moves on at every try and is not turned back when a branch is deleted: with
        // branches 1 and 2 made and 1 deleted, the next id is 3. The loop earns its keep once the
        // unsigned counter has wrapped round to 0, when it steps over numbers that long-lived
        // branches still use.
        id.setNumeric_API(getNodeId().getNamespaceIndex(), m_nextBranchNumber++);
    } while (m_branches.count(id) != 0);
    return id;
}

tagEnumStatusCode QxServerCondition::addBranch_API(QxServerCondition* branch, NodeIdStruct* branchId) {
    if (branch == nullptr || branchId == nullptr || branch == this) return InvalidArgument();
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    /* A branch is listed once: were it listed twice (by two trunks, or twice
     * by this one), deleting one entry would remove nodes that the other
     * still lists. A branch that its former trunk deleted may be added again. */
    if (holdsBranch(branch) || (!branch->m_trunk.isNull() && branch->m_trunk->holdsBranch(branch))) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Condition " << branch->getNodeId().toString() << " is listed as a branch already.");
        return InvalidArgument();
    }
    const NodeIdStruct id = generateBranchId();
    tagEnumStatusCode status = branch->setBranchId_API(&id);
    if (QxStatusIsBad(status)) return status;
    status = branchId->set(id);
    if (QxStatusIsBad(status)) return status;
    // The tree has to be in the address space before the table entry is made, since
    // deleteBranch_API takes an entry to mean that there is a tree to remove.
    status = branch->insertTree_API();
    if (QxStatusIsBad(status)) return status;
    m_branches[id] = branch;
    // The link may point here already, through setTrunk() or an earlier listing by this trunk.
    // Otherwise the assignment also drops the reference on the former trunk.
    if (branch->m_trunk.get() != this) branch->m_trunk = this;
    return status;
}

bool QxServerCondition::holdsBranch(const QxServerCondition* branch) const {
    // Searches by object and not by key, because the branch's BranchId member can be rewritten
    // with setBranchId_API after the listing, while the key stays as it was.
    for (const auto& entry : m_branches)
        if (entry.second.get() == branch) return true;
    return false;
}

tagEnumStatusCode QxServerCondition::getBranch_API(const NodeIdStruct* branchId, QxServerCondition** branch) {
    if (branchId == nullptr || branch == nullptr) return InvalidArgument();
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto found = m_branches.find(*branchId);
    // Looks for the key given at addBranch_API, not for the current BranchId member. When nothing
    // is found, *branch is left untouched.
    if (found == m_branches.end()) return QxStatus(OpcUa_BadNodeIdUnknown);
    *branch = QxMembers::handed(found->second);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerCondition::deleteBranch_API(const NodeIdStruct* branchId) {
    if (branchId == nullptr) return InvalidArgument();
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const auto found = m_branches.find(*branchId);
    if (found == m_branches.end()) return QxStatus(OpcUa_BadNodeIdUnknown);
    // Takes a reference before the erase, which destroys the table's own and perhaps last one;
    // remove_API needs a living object. The entry goes first, so even when the removal fails the
    // branch is no longer listed and a second call answers BadNodeIdUnknown.
    KwCmnPointer<QxServerCondition> branch = found->second;
    m_branches.erase(found);
    return branch->remove_API(true);
}

tagEnumStatusCode QxServerCondition::getBranches_API(unsigned int* count, NodeIdStruct** branchIds) {
    if (count == nullptr || branchIds == nullptr) return InvalidArgument();
    // Held from sizing to filling, so the table cannot outgrow the array in between.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    *count = 0;
    *branchIds = nullptr;
    // No branches, no array: an allocator may answer a request of 0 bytes with null.
    if (m_branches.empty()) return QxStatus(OpcUa_Good);
    *branchIds = static_cast<NodeIdStruct*>(QxAllocateMemoryInitialized(sizeof(NodeIdStruct) * m_branches.size()));
    if (*branchIds == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int i = 0;
    for (const auto& entry : m_branches) {
        // Zero-filled memory is an empty numeric NodeId; set() copies into it.
        const tagEnumStatusCode copied = (*branchIds)[i].set(entry.first);
        if (QxStatusIsBad(copied)) {
            // Element i is cleared too, as the failed set() may have left part of a copy in it;
            // the ones after it are still zero. A failure at i = 2 of 5 clears elements 0, 1 and
            // 2. *count is still 0, being written only after the loop.
            for (unsigned int j = 0; j <= i; ++j) (*branchIds)[j].clear();
            QxFreeMemory(*branchIds);
            *branchIds = nullptr;
            return copied;
        }
        ++i;
    }
    *count = i;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerCondition::getTrunk_API(QxServerCondition** trunk) {
    if (trunk == nullptr) return InvalidArgument();
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    QxServerCondition* answer = m_trunk.isNull() ? this : m_trunk.get();
    // The reference is added while the lock is held; otherwise setTrunk() on another thread could
    // drop the last one before the caller has its own.
    answer->addRef();
    *trunk = answer;
    return QxStatus(OpcUa_Good);
}

void QxServerCondition::setTrunk(QxServerCondition* trunk) {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // The condition itself is stored as null, because a counted reference to itself would keep it
    // alive for good; getTrunk_API turns null back into the condition.
    m_trunk = trunk == this ? nullptr : trunk;
}

size_t QxServerCondition::getBranchCount() const {
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    return m_branches.size();
}

void QxServerCondition::clear() {
    std::map<NodeIdStruct, KwCmnPointer<QxServerCondition>, NodeIdStruct_less> branches;
    // Swapping empties the member before any branch is released. A release can run a branch's
    // destructor, and whatever that reaches finds an empty table rather than one being taken
    // apart. The nodes are not removed from the address space here, and the trunk link stays.
    branches.swap(m_branches);
    branches.clear();
    QxServerBaseEvent::clear();
}

void QxServerCondition::clear_API() {
    {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        while (!m_branches.empty()) {
            // The key is copied because deleteBranch_API erases the entry it lives in. The loop
            // moves on even when a removal fails, since the entry is gone before remove_API runs;
            // begin() is asked anew each time for the same reason.
            const NodeIdStruct id(m_branches.begin()->first);
            deleteBranch_API(&id);
        }
    }
    // Runs after the guard's block has ended, so the base class is not called under the lock taken
    // above.
    QxServerBaseEvent::clear_API();
}
