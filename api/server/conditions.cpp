/*
 * Gives conditions, acknowledgeable conditions and alarms their C++ behaviour on top of a core
 * object reached through its handle. Calls go down through flat functions whose results are turned
 * into one status, and handles that come back are adopted as twins. The on... handlers react to
 * state changes: they adjust Retain and the acknowledge and confirm states first and report
 * afterwards, so the event carries the new values. Branches are copies of a condition's variables
 * that share its methods; the trunk keeps them alive in m_branches, which is touched only under
 * the lifetime lock. Each createBranch and report override does its own part and relies on its
 * base class for the rest. The end of the code passes event filters to the core for evaluation.
 */
#include "api/server/condition.h"
#include "api/server/conditionmethods.h"

#include <cstdio>

#include "api/server/eventfilterevaluator.h"
#include "api/server/nodetwins.h"
#include "api/server/shelving.h"
#include "api/server/standins.h"
#include "api/server/statemachine.h"
#include "api/server/statevariable.h"
#include "api/values/expandednodeid.h"
#include "api/values/referencedescription.h"
#include "api/server/variable.h"
#include "api/values/datavalue.h"
#include "api/values/contentfilter.h"
#include "capi/QxEventFilterEvaluator.h"
#include "capi/QxServerConditionApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEventProperties.h"
#include "capi/QxServerEventApi.h"
#include "nalto_log.h"
#include "nalto_stringstream.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace Velquin {
namespace Server {

namespace {

// Reports through the core function with no notifier. The handlers that use it return void, so a
// failure can only be logged.
void reportCondition(const Base& condition, const char* operation) {
    unsigned int status = 0;
    const unsigned int call = QxSIBaseEventReport(condition.getCoreHandle(), nullptr, &status);
    // A non-zero return of the call itself outranks the status it wrote. With call 0 and status
    // 0x80020000 the result is 0x80020000.
    const unsigned int result = call != 0 ? call : status;
    // The top bit marks a Bad status code. Good and Uncertain results, such as 0x40000000, leave
    // without a log entry.
    if ((result & 0x80000000u) == 0) return;
    // The text needs 11 bytes: "0x", eight hex digits and the terminator.
    char codeApiServerConditions[16];
    std::snprintf(codeApiServerConditions, sizeof(codeApiServerConditions), "0x%08X", result);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Api, "Api",
                  "AcknowledgeableCondition::" << operation << ": the condition could not be reported (" << codeApiServerConditions
                                               << ")");
}

tagEnumStatusCode codeApiServerConditions(unsigned int status) { return static_cast<tagEnumStatusCode>(status); }
tagEnumStatusCode invalidState() { return codeApiServerConditions(OpcUa_BadInvalidState); }
// 1 is Inverse in the OPC UA BrowseDirection enumeration: references are followed from target back
// to source.
const tagEnumBrowseDirection cInverse = static_cast<tagEnumBrowseDirection>(1);

/* Copies child (skipped when null) and references the copy from branch. A
 * failed copy discards the branch: what it received goes with it. */
tagEnumStatusCode copyIntoBranch(Condition* branch, const ObjectPointer<BaseNode>& child, const NodeId& reference,
                                 tagEnumStatusCode status) {
    // An absent optional child is no error: the caller's status so far passes through unchanged.
    if (child.get() == nullptr) return status;
    ObjectPointer<BaseNode> copy;
    status = child->copyTree(&copy);
    if (QxStatusIsBad(status)) {
        branch->insertTree();
        branch->removeTree();
        return status;
    }
    return branch->addReference(&reference, copy.get());
}

}  // namespace

// ---------------------------------------------------------------- Condition

Condition::Condition() : BaseEvent(true) {
    // BaseEvent(true) leaves the core object to this constructor, which builds the one of its own
    // type and adopts it. The cast to Base* fixes which address the core is given for this object.
    adoptCore(QxSCondition_Internal_Construct(static_cast<Base*>(this), false));
}
Condition::Condition(void* handle) : BaseEvent(handle) {}
// For derived constructors: no core object is built here, so the derived class must adopt its own.
// AcknowledgeableCondition() does so, which keeps a second core object from being built for the
// same C++ object.
Condition::Condition(bool) : BaseEvent(true) {}

// The branches are let go with the object, outside the lifetime lock: a
// branch's last release runs its destructors, the application's among them.
Condition::~Condition() {}

ObjectPointer<Condition> Condition::create() { return NodeTwins::made<Condition>(); }

// Clients see every change of the EnabledState: the defaults report the condition.
void Condition::onEnable() { (void)report(nullptr); }
// The report's status is dropped because the handler has no way to return it. AlarmCondition
// replaces both of these handlers.
void Condition::onDisable() { (void)report(nullptr); }
void Condition::onVariableChanged(Variable*, const IDataValue*) {}

// Enable and disable only forward to the core and return its outcome; no state is written and no
// event is raised here.
tagEnumStatusCode Condition::enable() { return NodeTwins::run(QxSConditionEnable, getCoreHandle()); }
tagEnumStatusCode Condition::disable() { return NodeTwins::run(QxSConditionDisable, getCoreHandle()); }

// Defines both getters of one method node. The core hands out a handle, which is adopted as the
// matching twin class; the handle starts as null so that it is defined even if the call writes
// nothing. The const getter reuses the other one and only adds const to the result.
#define CONDITION_METHOD(Name)                                                                  \
    ObjectPointer<Condition##Name> Condition::get##Name() {                                     \
        void* method = nullptr;                                                                 \
        QxSConditionGet##Name(getCoreHandle(), &method);                                        \
        return NodeTwins::adopt<Condition##Name>(method);                                       \
    }                                                                                           \
    ObjectPointer<const Condition##Name> Condition::get##Name() const {                         \
        return const_cast<Condition*>(this)->get##Name();                                       \
    }
CONDITION_METHOD(Enable)
CONDITION_METHOD(Disable)
CONDITION_METHOD(AddComment)
#undef CONDITION_METHOD

// The method class is ConditionRefresh itself, not Condition plus its name.
ObjectPointer<ConditionRefresh> Condition::getConditionRefresh() {
    void* method = nullptr;
    QxSConditionGetConditionRefresh(getCoreHandle(), &method);
    return NodeTwins::adopt<ConditionRefresh>(method);
}

ObjectPointer<const ConditionRefresh> Condition::getConditionRefresh() const {
    return const_cast<Condition*>(this)->getConditionRefresh();
}

// Answers BadInvalidState when the ConditionName variable, its data value or the value inside is
// missing; conditionName is then left as it was.
tagEnumStatusCode Condition::getConditionName(std::string& conditionName) const {
    ObjectPointer<const Variable> name = getVariable(std::string("ConditionName"));
    if (name.get() == nullptr) return invalidState();
    const IDataValue* dataValue = name->getDataValue();
    if (dataValue == nullptr || dataValue->getValue() == nullptr) return invalidState();
    return dataValue->getValue()->getString(conditionName);
}

// Needs an existing ConditionName variable: a missing one gives BadInvalidState and is not
// created.
tagEnumStatusCode Condition::setConditionName(const std::string& conditionName) {
    ObjectPointer<Variable> name = getVariable(std::string("ConditionName"));
    if (name.get() == nullptr) return invalidState();
    DataValue written;
    written.setValue(Value(conditionName));
    return name->setDataValue(&written);
}

// Fills an empty branch in three steps: the trunk's attribute values, copies of its variables,
// then references to its methods. The branch is not registered with the trunk here; that is
// addBranch's work. The derived classes call this first and then add their own children.
tagEnumStatusCode Condition::createBranch(Condition* branch) {
    if (branch == nullptr) return codeApiServerConditions(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = copyAttributeValues(branch);
    // The children copied, in this order, and the reference from the branch to each copy.
    const ObjectPointer<Variable> children[] = {getEventIdVar(),
                                                getEventTypeVar(),
                                                getSourceNodeVar(),
                                                getSourceNameVar(),
                                                getTimeVar(),
                                                getReceiveTimeVar(),
                                                getLocalTimeVar(),
                                                getMessageVar(),
                                                getSeverityVar(),
                                                getVariable(std::string("ConditionClassId")),
                                                getVariable(std::string("ConditionClassName")),
                                                getVariable(std::string("ConditionName")),
                                                getBranchIdVar(),
                                                getRetainVar(),
                                                getEnabledStateVar(),
                                                getQualityVar(),
                                                getLastSeverityVar(),
                                                getCommentVar(),
                                                getClientUserIdVar()};
    // 46 and 47 are the standard HasProperty and HasComponent reference types in namespace 0.
    const NodeId hasProperty(0, 46u);
    const NodeId hasComponent(0, 47u);
    // Positions in the children array, counted from 0: EventId is 0, Retain 13, EnabledState 14,
    // Comment 17 and ClientUserId 18. Inserting or moving an entry there means adjusting both
    // bounds, or copies get the wrong reference type.
    const size_t firstComponent = 14, lastComponent = 17;  // EnabledState to Comment
    // A failed attribute copy also ends up here: the loop is then not entered and the cleanup
    // below runs.
    for (size_t i = 0; i < sizeof(children) / sizeof(children[0]) && !QxStatusIsBad(status); ++i) {
        // A child the trunk does not have is left out of the branch without failing it.
        if (children[i].get() == nullptr) continue;
        ObjectPointer<BaseNode> copy;
        status = children[i]->copyTree(&copy);
        if (QxStatusIsBad(status)) break;
        const bool component = i >= firstComponent && i <= lastComponent;
        branch->addReference(component ? &hasComponent : &hasProperty, copy.get());
    }
    if (QxStatusIsBad(status)) {
        // Nothing of a failed branch stays: what it received goes with it.
        branch->insertTree();
        branch->removeTree();
        return status;
    }
    // The branch shares the trunk's methods themselves.
    const ObjectPointer<BaseNode> methods[] = {getDisable(), getEnable(), getAddComment(), getConditionRefresh()};
    // Only a reference is added, so trunk and branch lead to the same method node. Methods the
    // trunk lacks are skipped.
    for (const ObjectPointer<BaseNode>& method : methods)
        if (method.get() != nullptr) branch->addReference(&hasComponent, method.get());
    return status;
}

// The core registers the branch and writes its new id into a local, so branchId changes only on
// success. The strong reference in m_branches then keeps the C++ object, possibly an application's
// subclass, alive until deleteBranch or the trunk's end.
tagEnumStatusCode Condition::addBranch(ObjectPointer<Condition> branch, bool report, NodeId& branchId) {
    if (branch.get() == nullptr) return codeApiServerConditions(OpcUa_BadInvalidArgument);
    NodeId made;
    unsigned int written = OpcUa_BadInternalError;  // the flat call wrote nothing
    const unsigned int returned = QxSConditionAddBranch(getCoreHandle(), branch->getCoreHandle(),
                                                        static_cast<NodeIdStruct*>(made.getInternHandle()), &written);
    const tagEnumStatusCode status = NodeTwins::outcome(returned, written);  // after the call wrote it
    if (QxStatusIsBad(status)) return status;
    branchId = made;
    {
        // Guards m_branches against deleteBranch on another thread. The block ends before the
        // report, so the event is raised without holding the lock.
        NodeTwins::LifetimeLock lock;
        m_branches.push_back(branch);
    }
    if (report) branch->report(nullptr);  // its answer is not the add's
    return status;
}

tagEnumStatusCode Condition::addBranch(ObjectPointer<Condition> branch, NodeId& branchId) {
    return addBranch(branch, true, branchId);
}

// The output is cleared first, so a null branchId cannot leave an earlier branch in it. A caller
// should check the pointer as well as the status, as deleteBranch does.
tagEnumStatusCode Condition::getBranch(const INodeId* branchId, ObjectPointer<Condition>& branch) {
    branch = nullptr;
    if (branchId == nullptr) return codeApiServerConditions(OpcUa_BadInvalidArgument);
    void* found = nullptr;
    // Starts as Bad so that a call which returns without writing its status is not taken for a
    // success.
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned =
        QxSConditionGetBranch(getCoreHandle(), NodeTwins::recordOf<NodeIdStruct>(branchId), &found, &written);
    const tagEnumStatusCode status = NodeTwins::outcome(returned, written);
    branch = NodeTwins::adopt<Condition>(found);
    return status;
}

tagEnumStatusCode Condition::getBranch(const INodeId* branchId, ObjectPointer<const Condition>& branch) const {
    ObjectPointer<Condition> found;
    const tagEnumStatusCode status = const_cast<Condition*>(this)->getBranch(branchId, found);
    branch = found.get();
    return status;
}

// Counterpart of getBranch: leads from a branch back to the condition it belongs to. The result is
// assigned whatever the status, so an earlier value of trunk is always replaced.
tagEnumStatusCode Condition::getTrunk(ObjectPointer<Condition>& trunk) {
    void* found = nullptr;
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = QxSConditionGetTrunk(getCoreHandle(), &found, &written);
    const tagEnumStatusCode status = NodeTwins::outcome(returned, written);
    trunk = NodeTwins::adopt<Condition>(found);
    return status;
}

tagEnumStatusCode Condition::getTrunk(ObjectPointer<const Condition>& trunk) const {
    ObjectPointer<Condition> found;
    const tagEnumStatusCode status = const_cast<Condition*>(this)->getTrunk(found);
    trunk = found.get();
    return status;
}

// Appends to branchIds without clearing it: calling twice with the same vector and two branches
// leaves four entries.
tagEnumStatusCode Condition::getBranches(std::vector<NodeId>& branchIds) const {
    unsigned int count = 0;
    NodeIdStruct* ids = nullptr;
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = QxSConditionGetBranches(getCoreHandle(), &count, &ids, &written);
    const tagEnumStatusCode status = NodeTwins::outcome(returned, written);
    for (unsigned int i = 0; ids != nullptr && i < count; ++i) {
        NodeId id;
        // The array's record is emptied once its value holds the id, before the array goes.
        *static_cast<NodeIdStruct*>(id.getInternHandle()) = ids[i];
        ids[i].clear();
        branchIds.push_back(id);
    }
    // The core allocated the array, so it goes back through the library's own release function and
    // not through delete.
    QxFreeMemory(ids);
    return status;
}

tagEnumStatusCode Condition::deleteBranch(const INodeId* branchId) { return deleteBranch(branchId, true); }

// The order matters: the branch is looked up and its last event sent while the core still knows
// it, then the core deletes it, and only after that succeeds does the trunk drop its reference.
tagEnumStatusCode Condition::deleteBranch(const INodeId* branchId, bool report) {
    ObjectPointer<Condition> branch;
    tagEnumStatusCode status = getBranch(branchId, branch);
    if (QxStatusIsBad(status)) return status;
    // Covers a lookup that ends without a Bad status but yields no branch, so the code below can
    // use the pointer.
    if (branch.get() == nullptr) return codeApiServerConditions(OpcUa_BadNodeIdUnknown);
    // Only a retained branch gets a closing event, since clients no longer follow one whose Retain
    // is already false. Retain is cleared before the report so that the event tells them to drop
    // it.
    if (report && branch->getRetain() && getSourceNodeVar().get() != nullptr) {
        // Clients see the branch end.
        branch->setRetain(false);
        branch->report(nullptr);
    }
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned =
        QxSConditionDeleteBranch(getCoreHandle(), NodeTwins::recordOf<NodeIdStruct>(branchId), &written);
    status = NodeTwins::outcome(returned, written);
    if (QxStatusIsBad(status)) return status;
    // Takes over the list's reference, so that erasing the entry does not release the branch while
    // the lock is held; its destructor may run application code.
    ObjectPointer<Condition> held;  // let go after the lifetime lock
    {
        // The list holds the twins getBranch answers: found by identity, with no core read under the lock.
        NodeTwins::LifetimeLock lock;
        for (auto it = m_branches.begin(); it != m_branches.end(); ++it) {
            // A branch that is not in the list simply ends the loop, and the core's status still
            // stands.
            if (it->get() == branch.get()) {
                held = *it;
                m_branches.erase(it);
                break;
            }
        }
    }
    return status;
}

// Completes the event before the base class sends it: an unset SourceNode and an unset EventType
// are filled in, values already present stay. The chosen source is stored in the condition: after
// a first report(nullptr) picked the Server object, a later report with a notifier keeps that
// source.
tagEnumStatusCode Condition::report(const INodeId* notifier) {
    if (getSourceNode().isNull()) {
        // 9006 is the standard HasCondition reference, which points from the source node to its
        // condition. Following it inversely finds the owner; the first one is taken. Without an
        // owner the notifier is used, and last the Server object, i=2253.
        const NodeId hasCondition(0, 9006u);
        ObjectPointer<ReferenceIterator> owners = getReferenceIterator(cInverse, &hasCondition, false);
        const IReferenceDescription* owner =
            owners.get() != nullptr && !owners->isEnd() ? owners->getReferenceDescription() : nullptr;
        if (owner != nullptr && owner->getNodeId() != nullptr)
            setSourceNode(owner->getNodeId()->getNodeId());
        else if (notifier != nullptr)
            setSourceNode(*notifier);
        else
            setSourceNode(NodeId(0, 2253u));
    }
    // A type lookup that fails leaves EventType unset and does not stop the report.
    if (getEventType().isNull()) {
        NodeId type;
        if (!QxStatusIsBad(getTypeNodeId(&type))) setEventType(type);
    }
    return BaseEvent::report(notifier);
}

// ---------------------------------------------------------------- AcknowledgeableCondition

AcknowledgeableCondition::AcknowledgeableCondition() : Condition(true) {
    // The base was built with true and made no core object, so this one, of the acknowledgeable
    // type, is the only one.
    adoptCore(QxSAcknowledgeableCondition_Internal_Construct(static_cast<Base*>(this), false));
}
AcknowledgeableCondition::AcknowledgeableCondition(void* handle) : Condition(handle) {}
AcknowledgeableCondition::AcknowledgeableCondition(bool) : Condition(true) {}
AcknowledgeableCondition::~AcknowledgeableCondition() {}

ObjectPointer<AcknowledgeableCondition> AcknowledgeableCondition::create() {
    return NodeTwins::made<AcknowledgeableCondition>();
}

// Adopts the core's method node; createBranch allows for a null result, so other callers should
// too.
ObjectPointer<AcknowledgeableConditionAcknowledge> AcknowledgeableCondition::getAcknowledge() {
    void* method = nullptr;
    QxSAcknowledgeableConditionGetAcknowledge(getCoreHandle(), &method);
    return NodeTwins::adopt<AcknowledgeableConditionAcknowledge>(method);
}

ObjectPointer<const AcknowledgeableConditionAcknowledge> AcknowledgeableCondition::getAcknowledge() const {
    return const_cast<AcknowledgeableCondition*>(this)->getAcknowledge();
}

ObjectPointer<AcknowledgeableConditionConfirm> AcknowledgeableCondition::getConfirm() {
    void* method = nullptr;
    QxSAcknowledgeableConditionGetConfirm(getCoreHandle(), &method);
    return NodeTwins::adopt<AcknowledgeableConditionConfirm>(method);
}

ObjectPointer<const AcknowledgeableConditionConfirm> AcknowledgeableCondition::getConfirm() const {
    return const_cast<AcknowledgeableCondition*>(this)->getConfirm();
}

tagEnumStatusCode AcknowledgeableCondition::createBranch(Condition* branch) {
    // The base class refuses a null branch and has already emptied the branch if its copying
    // failed, so the code below works on a valid, partly filled branch.
    tagEnumStatusCode status = Condition::createBranch(branch);
    if (QxStatusIsBad(status)) return status;
    const NodeId hasComponent(0, 47u);
    // In this order: AckedState, Acknowledge, ConfirmedState, Confirm; the states copied, the methods shared.
    const ObjectPointer<BaseNode> states[] = {getAckedStateVar(), getConfirmedStateVar()};
    const ObjectPointer<BaseNode> methods[] = {getAcknowledge(), getConfirm()};
    // Each pass handles one state and its method: 0 is AckedState with Acknowledge, 1 is
    // ConfirmedState with Confirm. A missing state does not keep its method from being referenced.
    for (size_t i = 0; i < 2; ++i) {
        status = copyIntoBranch(branch, states[i], hasComponent, status);
        if (QxStatusIsBad(status)) return status;
        if (methods[i].get() != nullptr) status = branch->addReference(&hasComponent, methods[i].get());
    }
    return status;
}

// Called once the state, user and comment are written, so the event shows the finished
// acknowledgement. AlarmCondition adjusts Retain first and then calls this.
void AcknowledgeableCondition::onAcknowledge() { reportCondition(*this, "onAcknowledge"); }
void AcknowledgeableCondition::onConfirm() { reportCondition(*this, "onConfirm"); }

// ---------------------------------------------------------------- AlarmCondition

namespace {

// A two-state component's Id; a missing component answers missing.
bool stateIs(const ObjectPointer<TwoStateVariable>& state, bool missing) {
    return state.get() != nullptr ? state->getCurrentState() : missing;
}

}  // namespace

AlarmCondition::AlarmCondition() : AcknowledgeableCondition(true) {
    // Same pattern as the base classes: they were built with true, so the alarm's core object is
    // the only one made.
    adoptCore(QxSAlarmCondition_Internal_Construct(static_cast<Base*>(this), false));
}
AlarmCondition::AlarmCondition(void* handle) : AcknowledgeableCondition(handle) {}
AlarmCondition::AlarmCondition(bool) : AcknowledgeableCondition(true) {}
AlarmCondition::~AlarmCondition() {}

ObjectPointer<AlarmCondition> AlarmCondition::create() { return NodeTwins::made<AlarmCondition>(); }

// Shelving is optional; the handlers below test the result for null before using it.
ObjectPointer<ShelvedStateMachine> AlarmCondition::getShelvingState() {
    void* machine = nullptr;
    QxSAlarmConditionGetShelvingState(getCoreHandle(), &machine);
    return NodeTwins::adopt<ShelvedStateMachine>(machine);
}

ObjectPointer<const ShelvedStateMachine> AlarmCondition::getShelvingState() const {
    return const_cast<AlarmCondition*>(this)->getShelvingState();
}

// Starts a new cycle: the alarm must be acknowledged again, while ConfirmedState stays true until
// onAcknowledge clears it. A full cycle: activation gives acked false, confirmed true, Retain
// true; Acknowledge gives acked true, confirmed false; deactivation keeps Retain; Confirm sets
// confirmed true and Retain goes false. ActiveState itself is not written here.
void AlarmCondition::onActivate() {
    ObjectPointer<TwoStateVariable> acked = getAckedStateVar();
    if (acked.get() != nullptr) (void)acked->setCurrentState(false);
    ObjectPointer<TwoStateVariable> confirmed = getConfirmedStateVar();
    if (confirmed.get() != nullptr) (void)confirmed->setCurrentState(true);
    // A missing EnabledState counts as disabled: the states above are still reset, but Retain is
    // not raised and no event is sent.
    if (stateIs(getEnabledStateVar(), false)) {
        (void)setRetain(true);
        (void)report(nullptr);
    }
}

void AlarmCondition::onDeactivate() {
    // Retain falls only when nothing is left to do. A missing AckedState counts as not
    // acknowledged and keeps it; a missing ConfirmedState counts as confirmed and does not.
    if (stateIs(getAckedStateVar(), false) && stateIs(getConfirmedStateVar(), true)) (void)setRetain(false);
    // Comes after the Retain change so that the event of the return to normal already carries the
    // final Retain.
    if (stateIs(getEnabledStateVar(), false)) (void)report(nullptr);
    ObjectPointer<ShelvedStateMachine> shelving = getShelvingState();
    if (shelving.get() == nullptr) return;
    // A one-shot shelving ends when the alarm returns to normal.
    ObjectPointer<FiniteStateVariable> current = shelving->getCurrentStateVar();
    const NodeId currentId = current.get() != nullptr ? current->getId() : NodeId();
    void* oneShot = nullptr;
    QxSShelvedStateMachineGetOneShotShelved(shelving->getCoreHandle(), &oneShot);
    ObjectPointer<BaseNode> oneShotState = NodeTwins::adopt<BaseNode>(oneShot);
    const NodeId oneShotId = oneShotState.get() != nullptr ? NodeId(*oneShotState->getNodeId()) : NodeId();
    // 0 means equal. A timed shelving has a different state id and therefore goes on after the
    // alarm has become inactive.
    if (currentId.compare(oneShotId) == 0) {
        unsigned int status = 0;
        (void)QxSShelvedStateMachineUnshelve(shelving->getCoreHandle(), &status);
    }
}

// Not the condition's defaults: an alarm reports once, after its Retain is set.
void AlarmCondition::onEnable() {
    // The shelving machine is activated before the check for missing states, so it runs even for
    // an alarm that leaves early below.
    ObjectPointer<ShelvedStateMachine> shelving = getShelvingState();
    if (shelving.get() != nullptr) (void)shelving->activate();
    ObjectPointer<TwoStateVariable> active = getActiveStateVar();
    ObjectPointer<TwoStateVariable> acked = getAckedStateVar();
    if (active.get() == nullptr || acked.get() == nullptr) return;
    // One open point is enough to retain. Inactive, acknowledged and confirmed gives false;
    // inactive but not acknowledged gives true. A missing ConfirmedState counts as confirmed.
    const bool retained =
        active->getCurrentState() || !acked->getCurrentState() || !stateIs(getConfirmedStateVar(), true);
    (void)setRetain(retained);
    // An alarm with nothing open is enabled without an event, unlike a plain condition.
    if (retained) (void)report(nullptr);
}

// Stops the shelving machine, then clears Retain and reports without looking at EnabledState,
// because this event is how clients learn to drop the disabled alarm.
void AlarmCondition::onDisable() {
    ObjectPointer<ShelvedStateMachine> shelving = getShelvingState();
    if (shelving.get() != nullptr) (void)shelving->deactivate();
    (void)setRetain(false);
    (void)report(nullptr);
}

// With a ConfirmedState, acknowledging opens the confirm step and Retain stays until onConfirm.
// Without one, acknowledgement is the last step, so an inactive alarm drops Retain here. A missing
// ActiveState counts as active and keeps it. The base call reports and therefore comes last.
void AlarmCondition::onAcknowledge() {
    ObjectPointer<TwoStateVariable> confirmed = getConfirmedStateVar();
    if (confirmed.get() != nullptr)
        (void)confirmed->setCurrentState(false);
    else if (!stateIs(getActiveStateVar(), true))
        (void)setRetain(false);
    AcknowledgeableCondition::onAcknowledge();
}

void AlarmCondition::onConfirm() {
    // A non-null BranchId marks a branch, which holds an earlier state of the alarm; its
    // ActiveState must not keep it retained once it has been dealt with.
    const bool inactiveOrBranch = !stateIs(getActiveStateVar(), true) || !getBranchId().isNull();
    // Confirming is possible before acknowledging, so AckedState is checked too: an inactive alarm
    // confirmed but not yet acknowledged keeps its Retain.
    if (inactiveOrBranch && stateIs(getAckedStateVar(), false)) (void)setRetain(false);
    AcknowledgeableCondition::onConfirm();
}

tagEnumStatusCode AlarmCondition::report(const INodeId* notifier) {
    // Must run before the base class, which would otherwise fill the empty source itself. The
    // order for an alarm is thus: existing SourceNode, InputNode, HasCondition owner, notifier,
    // Server object.
    if (getSourceNode().isNull()) {
        const NodeId input = getInputNode();
        if (!input.isNull()) (void)setSourceNode(input);
    }
    return Condition::report(notifier);
}

tagEnumStatusCode AlarmCondition::suppress(bool suppressed) {
    unsigned int written = OpcUa_BadInternalError;
    const unsigned int returned = QxSAlarmConditionSuppress(getCoreHandle(), suppressed, &written);
    const tagEnumStatusCode status = NodeTwins::outcome(returned, written);
    // Clients follow only enabled, retained alarms, so a change of suppression is reported for
    // those alone. The status returned is the core call's, not the report's.
    if (stateIs(getEnabledStateVar(), false) && getRetain()) (void)report(nullptr);
    return status;
}

// Adds the alarm's own variables to what the base classes copied. The shelving state machine is
// not among them, so a branch receives none from here.
tagEnumStatusCode AlarmCondition::createBranch(Condition* branch) {
    tagEnumStatusCode status = AcknowledgeableCondition::createBranch(branch);
    if (QxStatusIsBad(status)) return status;
    const NodeId hasProperty(0, 46u);
    const NodeId hasComponent(0, 47u);
    const ObjectPointer<BaseNode> children[] = {getActiveStateVar(), getInputNodeVar(), getSuppressedOrShelvedVar()};
    // Only ActiveState, at index 0, is a component; InputNode and SuppressedOrShelved are
    // properties. An absent child passes the status through, and the first failure ends the loop.
    for (size_t i = 0; i < 3 && !QxStatusIsBad(status); ++i)
        status = copyIntoBranch(branch, children[i], i == 0 ? hasComponent : hasProperty, status);
    return status;
}

IEventFilterTarget::~IEventFilterTarget() {}

tagEnumStatusCode EventFilterEvaluator::evaluate(const ContentFilterStruct* filter, IEventFilterTarget* target,
                                                 bool* result) {
    // With a null pointer the core is not called and nothing is written to the result.
    if (filter == nullptr || target == nullptr || result == nullptr)
        return static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
    // The target travels as the interface pointer; the filter target up-calls cast it back.
    return static_cast<tagEnumStatusCode>(QxSEventFilterEvaluatorEvaluate(filter, static_cast<void*>(target), result));
}

tagEnumStatusCode EventFilterEvaluator::evaluate(const ContentFilter& filter, IEventFilterTarget& target,
                                                 bool& result) {
    // Hands over the struct inside the filter object without copying it, so the filter has to stay
    // alive and unchanged during the evaluation.
    return evaluate(static_cast<const ContentFilterStruct*>(filter.getInternHandle()), &target, &result);
}

}  // namespace Server
}  // namespace Velquin
