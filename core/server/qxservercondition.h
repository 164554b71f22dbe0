/* A condition (class code 43, default type ConditionType i=2782): an event
 * node that stays in the address space and keeps the lasting state of a
 * condition in its member nodes (EnabledState, BranchId, Retain, Quality,
 * LastSeverity, Comment, ClientUserId and the methods Enable, Disable,
 * AddComment and ConditionRefresh), found again below it by browse name on
 * every call. It reports nothing by itself: the application changes its
 * state and reports it with report_API, which gives it a new 4-byte EventId.
 *
 * Enabling and disabling switch EnabledState and tell the application on the
 * calling thread (callback slots 30 and 31); every write of a variable that
 * references the condition with HasCondition tells it through slot 32.
 *
 * Branches: a trunk keeps its branches by BranchId (a numeric NodeId in the
 * trunk's namespace, numbered from 1), each with a counted reference; a
 * branch holds one on its trunk. A branch is listed by one table at a
 * time: adding a branch that a table lists already is refused, so a trunk
 * never deletes nodes that another entry still lists.
 *
 * Locking: the branch table, the next branch number and the trunk link are
 * read and changed under the lifetime lock (s_LifeTimeSemaphore), except in
 * clear() and the destructor. enable_API and disable_API take no lock of
 * their own (test and switch are two steps; callers that race serialise
 * themselves); the callbacks run with no lock of this class held. */
#ifndef QXSERVERCONDITION_H_
#define QXSERVERCONDITION_H_

#include <map>

#include "core/server/qxserverbaseevent.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservertwostatevariable.h"

class DataValueStruct;
class LocalizedTextStruct;
class QxServerVariable;

class OSTRIK_EXPORT QxServerCondition : public QxServerBaseEvent {
public:
    QxServerCondition();
    explicit QxServerCondition(void* twin);
    ~QxServerCondition() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerCondition; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerCondition || QxServerBaseEvent::isOfType(type);
    }
    // ConditionType (i=2782) when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeId) override;
    /* A new condition is disabled: EnabledState switched to its false state
     * without telling the application. Without EnabledState an Error record
     * is written and Good answered. */
    tagEnumStatusCode initDefault() override;

    // ---- member variables ----
    KwCmnPointer<QxServerTwoStateVariable> getEnabledStateVar() const;
    QxServerTwoStateVariable* getEnabledStateVar_API() const;
    QX_SERVER_MEMBER_VARIABLE(BranchId, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Retain, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Quality, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(LastSeverity, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(Comment, QxServerVariable)
    QX_SERVER_MEMBER_VARIABLE(ClientUserId, QxServerVariable)

    // EnabledState's display text only; its Id (the state) is not touched.
    tagEnumStatusCode getEnabledState_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setEnabledState_API(const LocalizedTextStruct* value);
    tagEnumStatusCode getBranchId_API(NodeIdStruct* out) const;
    tagEnumStatusCode setBranchId_API(const NodeIdStruct* value);
    tagEnumStatusCode getRetain_API(bool* out) const;
    tagEnumStatusCode setRetain_API(bool value);
    tagEnumStatusCode getQuality_API(tagEnumStatusCode* out) const;
    tagEnumStatusCode setQuality_API(tagEnumStatusCode value);
    tagEnumStatusCode getLastSeverity_API(unsigned short* out) const;
    tagEnumStatusCode setLastSeverity_API(unsigned short value);
    tagEnumStatusCode getComment_API(LocalizedTextStruct* out) const;
    tagEnumStatusCode setComment_API(const LocalizedTextStruct* value);
    /* Frees the text *out holds (null or the installed allocator's), then
     * stores a copy from the installed allocator; the caller frees it. */
    tagEnumStatusCode getClientUserId_API(char** out) const;
    tagEnumStatusCode setClientUserId_API(const char* value);

    // ---- method members: kept only when of the method's class; _API adds a reference ----
    virtual QxServerMethod* getEnable_API();
    virtual KwCmnPointer<QxServerMethod> getEnable() const;
    virtual QxServerMethod* getDisable_API();
    virtual KwCmnPointer<QxServerMethod> getDisable() const;
    virtual QxServerMethod* getConditionRefresh_API();
    virtual KwCmnPointer<QxServerMethod> getConditionRefresh() const;
    virtual QxServerMethod* getAddComment_API();
    virtual KwCmnPointer<QxServerMethod> getAddComment() const;

    /* Switches EnabledState to true and calls slot 30. BadInvalidState
     * without EnabledState; BadConditionAlreadyEnabled (nothing written, no
     * call) when enabled already; else the switch's status (no call when bad). */
    virtual tagEnumStatusCode enable_API();
    /* Switches EnabledState to false and calls slot 31 (BadInvalidState
     * without EnabledState; BadConditionAlreadyDisabled when disabled). In
     * every case but a missing EnabledState a Boolean SuppressedOrShelved is
     * written back false, its status and timestamps kept. */
    virtual tagEnumStatusCode disable_API();

    // The application's calls, on the calling thread; an empty slot is logged.
    void onEnabled_Callback();
    void onDisabled_Callback();
    /* A variable the condition watches changed: hands the variable and its
     * value to the application (slot 32). Virtual so that the condition
     * classes can react themselves. */
    virtual void onVariableChanged_Callback(QxServerVariable* variable, DataValueStruct* value);

    // ---- branches (under the lifetime lock) ----
    // A BranchId of the trunk's namespace and the next number that is not a key of the table.
    NodeIdStruct generateBranchId();
    /* Makes branch a branch of this condition: a new BranchId (used up even
     * when a later step fails) written into the branch's BranchId and into
     * *branchId, the branch's tree inserted into the address space, then
     * entered in the table. BadInvalidArgument for a null argument, the
     * condition itself, or a branch that a table (this one or another
     * trunk's) lists already; else the code of the first failing step
     * (nothing undone), or of the insertion. */
    virtual tagEnumStatusCode addBranch_API(QxServerCondition* branch, NodeIdStruct* branchId);
    // With one reference for the caller; BadNodeIdUnknown when no branch has that BranchId.
    virtual tagEnumStatusCode getBranch_API(const NodeIdStruct* branchId, QxServerCondition** branch);
    /* Takes the branch out of the table and removes its node tree from the
     * address space; BadNodeIdUnknown when there is none, else the removal's status. */
    virtual tagEnumStatusCode deleteBranch_API(const NodeIdStruct* branchId);
    /* Copies of every BranchId in ascending order, in an array from the
     * installed allocator (QxFreeMemory; the caller owns the NodeIds); no
     * branches give 0, a null array and Good; BadOutOfMemory, a null array
     * and 0 when it cannot be had. */
    virtual tagEnumStatusCode getBranches_API(unsigned int* count, NodeIdStruct** branchIds);
    /* The trunk of a branch, or the condition itself, with one reference
     * added for the caller (one level up only). BadInvalidArgument for a null
     * out-parameter. */
    virtual tagEnumStatusCode getTrunk_API(QxServerCondition** trunk);
    /* Sets the trunk link alone (null, or the condition itself: a trunk);
     * for conditions that the application ties up without the table. */
    void setTrunk(QxServerCondition* trunk);
    size_t getBranchCount() const;

    // Lets go of every branch (no lock: the node is being cleared), then the base event's clear.
    void clear() override;
    // Deletes every branch as deleteBranch_API does, then clears the node.
    void clear_API() override;

private:
    KwCmnPointer<QxServerMethod> methodMember(const char* name, tagEnumApiClassType classCode) const;
    // Whether the table lists the condition; under the lifetime lock.
    bool holdsBranch(const QxServerCondition* branch) const;

    unsigned int m_nextBranchNumber;
    std::map<NodeIdStruct, KwCmnPointer<QxServerCondition>, NodeIdStruct_less> m_branches;
    KwCmnPointer<QxServerCondition> m_trunk;
};

#endif
