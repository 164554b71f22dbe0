/* The public conditions: the twins of core conditions and the bases of the
 * library's alarm classes. Their operations are the core's notices of state
 * changes; each runs on the thread that made the change, under no lock of
 * the library.
 *
 * The stand-ins' header includes this one before its alarm classes: the
 * include stays ahead of the guard so that either header may come first. */
#include "standins.h"

#ifndef VELQUIN_SERVER_CONDITION_H_
#define VELQUIN_SERVER_CONDITION_H_

#include <string>
#include <vector>

#include "event.h"
#include "statevariable.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class IDataValue;

namespace Server {

class Variable;
// The standard method classes (conditionmethods.h, which includes this header).
class ConditionEnable;
class ConditionDisable;
class ConditionRefresh;
class ConditionAddComment;

class OSTRIK_EXPORT Condition : public BaseEvent {
public:
    // A new core condition; init (null: ConditionType) gives it its type and components.
    Condition();
    // The twin of the core condition handle.
    explicit Condition(void* handle);
    // The handle alone: a subclass makes and registers its core object.
    explicit Condition(bool);
    ~Condition() override;
    static ObjectPointer<Condition> create();

    // The condition was enabled or disabled; the defaults report the condition (report(nullptr)).
    virtual void onEnable();
    virtual void onDisable();
    /* Makes branch a copy of this condition, not yet in the address space:
     * its attributes, its fields and components copied with new NodeIds, and
     * references to this condition's own Enable, Disable, AddComment and
     * ConditionRefresh methods. Null: BadInvalidArgument. A failed copy
     * takes what the branch received out of the address space again and
     * answers the failure. */
    virtual tagEnumStatusCode createBranch(Condition* branch);
    // deleteBranch(branchId, true).
    virtual tagEnumStatusCode deleteBranch(const INodeId* branchId);
    /* A variable the condition watches changed: its twin (null when it has
     * none) and a view of its data value, valid during the call. Does
     * nothing; the alarm classes evaluate their limits here. */
    virtual void onVariableChanged(Variable* variable, const IDataValue* dataValue);

    /* The components; each setter writes its value with the source time
     * stamp now, BadInvalidState when the condition lacks the component.
     * EnabledState's setter writes its text only: enable() and disable()
     * switch the state. */
    virtual tagEnumStatusCode setEnabledState(const ILocalizedText* enabledState);
    virtual tagEnumStatusCode setEnabledState(const ILocalizedText& enabledState);
    virtual tagEnumStatusCode setBranchId(const INodeId* branchId);
    virtual tagEnumStatusCode setBranchId(const INodeId& branchId);
    virtual tagEnumStatusCode setRetain(bool retain);
    virtual tagEnumStatusCode setLastSeverity(unsigned short lastSeverity);
    virtual tagEnumStatusCode setComment(const ILocalizedText* comment);
    virtual tagEnumStatusCode setComment(const ILocalizedText& comment);
    virtual tagEnumStatusCode setClientUserId(const std::string& clientUserId);
    tagEnumStatusCode setQuality(tagEnumStatusCode quality);

    // Null when the condition lacks the component or it is of another class.
    ObjectPointer<TwoStateVariable> getEnabledStateVar();
    ObjectPointer<const TwoStateVariable> getEnabledStateVar() const;
    ObjectPointer<Variable> getBranchIdVar();
    ObjectPointer<const Variable> getBranchIdVar() const;
    ObjectPointer<Variable> getRetainVar();
    ObjectPointer<const Variable> getRetainVar() const;
    ObjectPointer<ConditionVariable> getQualityVar();
    ObjectPointer<const ConditionVariable> getQualityVar() const;
    ObjectPointer<ConditionVariable> getLastSeverityVar();
    ObjectPointer<const ConditionVariable> getLastSeverityVar() const;
    ObjectPointer<ConditionVariable> getCommentVar();
    ObjectPointer<const ConditionVariable> getCommentVar() const;
    ObjectPointer<Variable> getClientUserIdVar();
    ObjectPointer<const Variable> getClientUserIdVar() const;
    ObjectPointer<ConditionEnable> getEnable();
    ObjectPointer<const ConditionEnable> getEnable() const;
    ObjectPointer<ConditionDisable> getDisable();
    ObjectPointer<const ConditionDisable> getDisable() const;
    ObjectPointer<ConditionRefresh> getConditionRefresh();
    ObjectPointer<const ConditionRefresh> getConditionRefresh() const;
    ObjectPointer<ConditionAddComment> getAddComment();
    ObjectPointer<const ConditionAddComment> getAddComment() const;

    // The values; unreadable: the empty text or NodeId (the main branch), false, 0, "".
    LocalizedText getEnabledState() const;
    NodeId getBranchId() const;
    bool getRetain() const;
    tagEnumStatusCode getQuality() const;
    unsigned short getLastSeverity() const;
    LocalizedText getComment() const;
    std::string getClientUserId() const;

    /* Switches EnabledState and calls onEnable or onDisable: BadInvalidState
     * without EnabledState, BadConditionAlreadyEnabled or
     * BadConditionAlreadyDisabled when it is in that state already. */
    tagEnumStatusCode enable();
    tagEnumStatusCode disable();

    /* The ConditionName property: BadInvalidState when the condition has
     * none (or, to read, when it holds no value). */
    tagEnumStatusCode getConditionName(std::string& conditionName) const;
    tagEnumStatusCode setConditionName(const std::string& conditionName);

    /* Inserts branch (filled by createBranch) as a branch of this condition
     * under a new numeric BranchId, written into the branch and branchId,
     * keeps it alive with this object and, with report, reports it. A null
     * branch: BadInvalidArgument, nothing changes. On a failure branchId is
     * not written and the branch neither kept nor reported. */
    tagEnumStatusCode addBranch(ObjectPointer<Condition> branch, bool report, NodeId& branchId);
    tagEnumStatusCode addBranch(ObjectPointer<Condition> branch, NodeId& branchId);
    /* The branch of that BranchId, or null: BadNodeIdUnknown when there is
     * none, BadInvalidArgument for a null id. */
    tagEnumStatusCode getBranch(const INodeId* branchId, ObjectPointer<Condition>& branch);
    tagEnumStatusCode getBranch(const INodeId* branchId, ObjectPointer<const Condition>& branch) const;
    // The condition this one is a branch of, or this condition.
    tagEnumStatusCode getTrunk(ObjectPointer<Condition>& trunk);
    tagEnumStatusCode getTrunk(ObjectPointer<const Condition>& trunk) const;
    // Appends the BranchId of every branch (the vector is not cleared).
    tagEnumStatusCode getBranches(std::vector<NodeId>& branchIds) const;
    /* Removes the branch; with report a retained branch is first reported
     * once more with Retain false, so that clients see it end. A null id:
     * BadInvalidArgument; no such branch: BadNodeIdUnknown; nothing changes. */
    tagEnumStatusCode deleteBranch(const INodeId* branchId, bool report);

    /* Fills a null SourceNode (the node with a HasCondition reference to
     * this condition, else notifier, else the Server object) and a null
     * EventType (the type definition), then reports as BaseEvent does. */
    tagEnumStatusCode report(const INodeId* notifier) override;

private:
    // The branches this object added and has not deleted; under the lifetime lock.
    std::vector<ObjectPointer<Condition>> m_branches;
};

class AcknowledgeableConditionAcknowledge;
class AcknowledgeableConditionConfirm;
class ShelvedStateMachine;

class OSTRIK_EXPORT AcknowledgeableCondition : public Condition {
public:
    // A new core condition; init (null: AcknowledgeableConditionType) gives it its type and components.
    AcknowledgeableCondition();
    // The twin of the core condition handle.
    explicit AcknowledgeableCondition(void* handle);
    // The handle alone: a subclass makes and registers its core object.
    explicit AcknowledgeableCondition(bool);
    ~AcknowledgeableCondition() override;
    static ObjectPointer<AcknowledgeableCondition> create();

    /* The condition was acknowledged or confirmed; both report the condition
     * as an event (a failed report leaves an Error record). */
    virtual void onAcknowledge();
    virtual void onConfirm();
    /* The displayed texts; the Boolean Ids change through the twin of the
     * two-state variable. BadInvalidState without the component. */
    virtual tagEnumStatusCode setAckedState(const ILocalizedText* ackedState);
    virtual tagEnumStatusCode setAckedState(const ILocalizedText& ackedState);
    virtual tagEnumStatusCode setConfirmedState(const ILocalizedText* confirmedState);
    virtual tagEnumStatusCode setConfirmedState(const ILocalizedText& confirmedState);
    /* Condition's branch, then a copy of AckedState and ConfirmedState and a
     * reference to this condition's own Acknowledge and Confirm, each when
     * this condition has it. A failed copy discards the branch as
     * Condition's does. */
    tagEnumStatusCode createBranch(Condition* branch) override;

    // Null when the condition lacks the component.
    ObjectPointer<TwoStateVariable> getAckedStateVar();
    ObjectPointer<const TwoStateVariable> getAckedStateVar() const;
    ObjectPointer<TwoStateVariable> getConfirmedStateVar();
    ObjectPointer<const TwoStateVariable> getConfirmedStateVar() const;
    ObjectPointer<AcknowledgeableConditionAcknowledge> getAcknowledge();
    ObjectPointer<const AcknowledgeableConditionAcknowledge> getAcknowledge() const;
    ObjectPointer<AcknowledgeableConditionConfirm> getConfirm();
    ObjectPointer<const AcknowledgeableConditionConfirm> getConfirm() const;

    // The displayed texts; empty when unreadable.
    LocalizedText getAckedState() const;
    LocalizedText getConfirmedState() const;
};

/* An acknowledgeable condition that becomes active and inactive. Its hooks
 * keep AckedState, ConfirmedState and Retain consistent, follow the enable
 * state with the shelving state machine, end a one-shot shelving when the
 * alarm returns to normal and report whenever clients must see a change;
 * a missing component is skipped. Each alarm class decides activity in
 * onVariableChanged and then calls onActivate or onDeactivate. */
class OSTRIK_EXPORT AlarmCondition : public AcknowledgeableCondition {
public:
    // A new core alarm; init (null: AlarmConditionType) gives it its type and components.
    AlarmCondition();
    // The twin of the core alarm handle.
    explicit AlarmCondition(void* handle);
    // The handle alone: a subclass makes and registers its core object.
    explicit AlarmCondition(bool);
    ~AlarmCondition() override;
    static ObjectPointer<AlarmCondition> create();

    /* Became active: AckedState false, ConfirmedState true and, when
     * enabled, Retain true and a report. */
    virtual void onActivate();
    /* Became inactive: Retain false when acknowledged and confirmed (or
     * without ConfirmedState); a report when enabled; a one-shot shelving ends. */
    virtual void onDeactivate();
    virtual tagEnumStatusCode setActiveState(const ILocalizedText* activeState);
    virtual tagEnumStatusCode setActiveState(const ILocalizedText& activeState);
    virtual tagEnumStatusCode setSuppressedOrShelved(bool suppressedOrShelved);
    virtual tagEnumStatusCode setSuppressedState(const ILocalizedText* suppressedState);
    virtual tagEnumStatusCode setSuppressedState(const ILocalizedText& suppressedState);
    virtual tagEnumStatusCode setMaxTimeShelved(double maxTimeShelved);
    virtual tagEnumStatusCode setInputNode(const INodeId* inputNode);
    virtual tagEnumStatusCode setInputNode(const INodeId& inputNode);

    // Activates the shelving state machine; retained (and reported) when active, unacknowledged or unconfirmed.
    void onEnable() override;
    // Deactivates the shelving state machine, Retain false and a report so that clients drop the alarm.
    void onDisable() override;
    // ConfirmedState false, or without it Retain false when inactive; then the report.
    void onAcknowledge() override;
    // Retain false when inactive or a branch, and acknowledged; then the report.
    void onConfirm() override;
    // A null SourceNode becomes the InputNode first.
    tagEnumStatusCode report(const INodeId* notifier) override;
    // AcknowledgeableCondition's branch plus copies of ActiveState, InputNode and SuppressedOrShelved.
    tagEnumStatusCode createBranch(Condition* branch) override;

    /* Sets SuppressedState and SuppressedOrShelved through the core (its
     * status: BadInvalidState without SuppressedState); an enabled, retained
     * alarm is reported whatever that status. */
    tagEnumStatusCode suppress(bool suppressed);

    // Null when the alarm lacks the component.
    ObjectPointer<TwoStateVariable> getActiveStateVar();
    ObjectPointer<const TwoStateVariable> getActiveStateVar() const;
    ObjectPointer<Variable> getSuppressedOrShelvedVar();
    ObjectPointer<const Variable> getSuppressedOrShelvedVar() const;
    ObjectPointer<TwoStateVariable> getSuppressedStateVar();
    ObjectPointer<const TwoStateVariable> getSuppressedStateVar() const;
    ObjectPointer<Variable> getMaxTimeShelvedVar();
    ObjectPointer<const Variable> getMaxTimeShelvedVar() const;
    ObjectPointer<Variable> getInputNodeVar();
    ObjectPointer<const Variable> getInputNodeVar() const;
    ObjectPointer<ShelvedStateMachine> getShelvingState();
    ObjectPointer<const ShelvedStateMachine> getShelvingState() const;

    // The values; unreadable: empty, false, 0.
    LocalizedText getActiveState() const;
    bool getSuppressedOrShelved() const;
    LocalizedText getSuppressedState() const;
    double getMaxTimeShelved() const;
    NodeId getInputNode() const;
};

}  // namespace Server
}  // namespace Velquin

#endif
