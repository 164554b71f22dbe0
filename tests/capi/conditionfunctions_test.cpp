/* The flat operations of conditions, alarms and state machines over nodes
 * built from the standard types: the class tree, enabling, branches, state
 * machine activity, shelving, suppression and set points, with their records
 * and their answers to null and foreign handles. */
#include <gtest/gtest.h>

#include <string>

#include "capi/QxServerConditionApi.h"
#include "capi/QxServerEventProperties.h"
#include "core/server/qxserverfactoryclasses.h"
#include "core/types/nodeidstruct.h"
#include "flat_nodes_fixture.h"
#include "qx_memory.h"
#include "qx_scheduler.h"

namespace conditionfunctions_test {

using flat_nodes_fixture::cGood;
using flat_nodes_fixture::cInvalidArgument;
using flat_nodes_fixture::cUnset;
using flat_nodes_fixture::FlatNodes;
using flat_nodes_fixture::Numeric;

// Converting through ApiObject* adjusts a derived pointer to its ApiObject base before the type is
// lost. The tests cast handles they get back to ApiObject* and compare them with this result, so a
// derived pointer must not go straight to void*: its address may differ from that of the base.
void* H(ApiObject* object) { return object; }

// An allocator that answers a request of 0 bytes with null, as malloc may.
void* NoEmptyBlocks(size_t size) { return size == 0 ? nullptr : malloc(size); }
// Paired with NoEmptyBlocks and free when the memory system is set up, so every block stays within
// the malloc family and free can release it.
void* Reallocate(void* pointer, size_t size) { return realloc(pointer, size); }

// Nodes made by build live in m_nodes until TearDown, so a test may use the raw pointers it gets
// without releasing them.
class FlatConditions : public FlatNodes {
protected:
    // A failed assertion here keeps the test body from running, while TearDown still runs.
    void SetUp() override {
        FlatNodes::SetUp();
        // Shelving schedules its unshelve action; the scheduler is not run here.
        ASSERT_NE(Scheduler::instance(true), nullptr);
    }
    // Undoes SetUp in reverse. The nodes go first, while the scheduler that may still hold an
    // unshelve action for one of them exists; the base fixture goes last.
    void TearDown() override {
        m_nodes.clear();
        Scheduler::destroy();
        FlatNodes::TearDown();
    }
    // A node of the class, an instance of the standard type, in namespace 1.
    template <class T>
    T* build(const char* name, unsigned int type) {
        // This local reference keeps the node alive while it is being set up, and ends when build
        // returns.
        KwCmnPointer<T> node(new T());
        // Incremented before use, so the first node of a test gets 70001 and the next 70002. Each
        // test has its own fixture object, so the numbers start again and stay unique within a
        // test.
        node->m_nodeId.setNumeric_API(1, ++m_nextId);
        QualifiedNameStruct browseName(name, 1);
        node->setBrowseName_API(&browseName);
        // The id is a const object and the cast below only fits it to the parameter type. A write
        // through that pointer would be undefined behaviour.
        const NodeIdStruct typeId = Numeric(0, type);
        EXPECT_EQ(code(node->init_API(const_cast<NodeIdStruct*>(&typeId))), OpcUa_Good) << name;
        // Takes a second reference, which keeps the returned raw pointer valid after the local one
        // is gone.
        m_nodes.emplace_back(node.get());
        return node.get();
    }
    // Counts over what the log holds at that moment, so a test that expects an exact number clears
    // m_log before the calls it is interested in.
    int errorRecords(const std::string& text) { return count(NaltoUtil::TraceLevel::Error, text); }

    std::vector<KwCmnPointer<QxServerBaseNode>> m_nodes;
    unsigned int m_nextId = 70000;
};

TEST_F(FlatConditions, ClassTreeThroughIsOfType) {
    // The example: a trip alarm is an Object, an event, a condition, acknowledgeable, an alarm,
    // discrete, off-normal and a trip alarm, and nothing else of the tree.
    KwCmnPointer<QxServerTripAlarm> trip(new QxServerTripAlarm());
    // The codes follow the order of the sentence above: 12 for the Object, 42 for the event, 43,
    // 52 and 53 down to the alarm, then 72, 73 and 74 for discrete, off-normal and trip.
    const std::set<unsigned int> expected = {12, 42, 43, 52, 53, 72, 73, 74};
    // The range runs past 78, the highest code in the table below, so codes outside the tree must
    // be denied as well. The set's count is 0 or 1, which turns membership into the expected bool.
    for (unsigned int c = 1; c <= 130; ++c)
        EXPECT_EQ(trip->isOfType(static_cast<tagEnumApiClassType>(c)), expected.count(c) == 1) << c;

    // Every class answers its own code and its base's.
    struct {
        // A lambda without captures converts to this pointer only if its return type matches
        // exactly, hence the explicit ApiObject* in each row.
        ApiObject* (*make)();
        unsigned int own;
        // The direct base only. Longer chains follow from several rows: 69 names 67, 67 names 59,
        // and 59 names 53.
        unsigned int base;
    } const tree[] = {
        {[]() -> ApiObject* { return new QxServerCondition(); }, 43, 42},
        {[]() -> ApiObject* { return new QxServerAcknowledgeableCondition(); }, 52, 43},
        {[]() -> ApiObject* { return new QxServerAlarmCondition(); }, 53, 52},
        {[]() -> ApiObject* { return new QxServerLimitAlarm(); }, 59, 53},
        {[]() -> ApiObject* { return new QxServerExclusiveLimitAlarm(); }, 67, 59},
        {[]() -> ApiObject* { return new QxServerExclusiveLevelAlarm(); }, 69, 67},
        {[]() -> ApiObject* { return new QxServerExclusiveDeviationAlarm(); }, 70, 67},
        {[]() -> ApiObject* { return new QxServerExclusiveRateOfChangeAlarm(); }, 71, 67},
        {[]() -> ApiObject* { return new QxServerNonExclusiveLimitAlarm(); }, 75, 59},
        {[]() -> ApiObject* { return new QxServerNonExclusiveLevelAlarm(); }, 76, 75},
        {[]() -> ApiObject* { return new QxServerNonExclusiveDeviationAlarm(); }, 77, 75},
        {[]() -> ApiObject* { return new QxServerNonExclusiveRateOfChangeAlarm(); }, 78, 75},
        {[]() -> ApiObject* { return new QxServerDiscreteAlarm(); }, 72, 53},
        {[]() -> ApiObject* { return new QxServerOffNormalAlarm(); }, 73, 72},
        {[]() -> ApiObject* { return new QxServerStateMachine(); }, 44, 12},
        {[]() -> ApiObject* { return new QxServerFiniteStateMachine(); }, 47, 44},
        {[]() -> ApiObject* { return new QxServerShelvedStateMachine(); }, 54, 47},
        {[]() -> ApiObject* { return new QxServerExclusiveLimitStateMachine(); }, 68, 47},
        {[]() -> ApiObject* { return new QxServerStateVariable(); }, 45, 11},
        {[]() -> ApiObject* { return new QxServerTransitionVariable(); }, 46, 11},
        {[]() -> ApiObject* { return new QxServerConditionVariable(); }, 50, 11},
        {[]() -> ApiObject* { return new QxServerFiniteStateVariable(); }, 48, 45},
        {[]() -> ApiObject* { return new QxServerTwoStateVariable(); }, 51, 45},
        {[]() -> ApiObject* { return new QxServerFiniteTransitionVariable(); }, 49, 46},
        {[]() -> ApiObject* { return new QxServerState(); }, 57, 12},
        {[]() -> ApiObject* { return new QxServerTransition(); }, 58, 12},
        {[]() -> ApiObject* { return new QxServerConditionEnable(); }, 55, 13},
        {[]() -> ApiObject* { return new QxServerConditionDisable(); }, 56, 13},
        {[]() -> ApiObject* { return new QxServerConditionRefresh(); }, 66, 13},
        {[]() -> ApiObject* { return new QxServerConditionAddComment(); }, 63, 13},
        {[]() -> ApiObject* { return new QxServerAcknowledgeableConditionAcknowledge(); }, 64, 13},
        {[]() -> ApiObject* { return new QxServerAcknowledgeableConditionConfirm(); }, 65, 13},
        {[]() -> ApiObject* { return new QxServerShelvedStateMachineTimedShelve(); }, 60, 13},
        {[]() -> ApiObject* { return new QxServerShelvedStateMachineOneShotShelve(); }, 61, 13},
        {[]() -> ApiObject* { return new QxServerShelvedStateMachineUnshelve(); }, 62, 13},
    };
    for (const auto& row : tree) {
        // Owns the object for one round, so each instance is gone before the next row makes its
        // own.
        KwCmnPointer<ApiObject> object(row.make());
        // The type code is that of the most derived class, whereas isOfType below also accepts the
        // base.
        EXPECT_EQ(static_cast<unsigned int>(object->getApiObjectType()), row.own);
        EXPECT_TRUE(object->isOfType(static_cast<tagEnumApiClassType>(row.own))) << row.own;
        EXPECT_TRUE(object->isOfType(static_cast<tagEnumApiClassType>(row.base))) << row.own;
    }
}

TEST_F(FlatConditions, EnableAndDisableWriteTheirRecords) {
    QxServerCondition* condition = build<QxServerCondition>("Condition", 2782);
    unsigned int status = cUnset;
    // The call reports on two levels: the return value says that the call itself was carried out,
    // and the outcome of the operation goes to status. Starting from cUnset shows that status was
    // really written.
    EXPECT_EQ(QxSConditionEnable(H(condition), &status), 0u);
    EXPECT_EQ(status, cGood);
    // Drops the records of the first, successful enable, so the counts of 1 below belong to the
    // repeated call alone.
    m_log.clear();
    EXPECT_EQ(QxSConditionEnable(H(condition), &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadConditionAlreadyEnabled));
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "Condition::enable(...) "), 1);
    EXPECT_EQ(errorRecords("Error result from API call Condition::enable(...) BadConditionAlreadyEnabled"), 1);
    EXPECT_EQ(QxSConditionDisable(H(condition), &status), 0u);
    EXPECT_EQ(status, cGood);
    // Disabling is not idempotent either: the second call still returns 0 but reports the
    // unchanged state as an error in status.
    EXPECT_EQ(QxSConditionDisable(H(condition), &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadConditionAlreadyDisabled));
    EXPECT_EQ(errorRecords("Error result from API call Condition::disable(...) BadConditionAlreadyDisabled"), 1);

    // A null or foreign handle is refused, and a null status pointer returned.
    KwCmnPointer<QxServerObject> stranger(new QxServerObject());
    for (void* handle : {static_cast<void*>(nullptr), H(stranger.get())}) {
        // Reset in each round, because the cInvalidArgument left by the null handle would
        // otherwise satisfy the check for the foreign one.
        status = cUnset;
        EXPECT_EQ(QxSConditionEnable(handle, &status), 0u);
        EXPECT_EQ(status, cInvalidArgument);
    }
    // With nowhere to write the outcome, the code comes back as the return value instead of 0.
    EXPECT_EQ(QxSConditionEnable(H(condition), nullptr), cInvalidArgument);
}

TEST_F(FlatConditions, BranchesOfATrunk) {
    QxServerCondition* trunk = build<QxServerCondition>("Trunk", 2782);
    QxServerCondition* first = build<QxServerCondition>("First", 2782);
    QxServerCondition* second = build<QxServerCondition>("Second", 2782);
    // Starts at 7, so the 0 expected for a trunk without branches must have been written by the
    // call.
    unsigned int status = cUnset, n = 7;
    // Any non-null address serves here; it is never dereferenced and only shows that the call sets
    // the pointer to null.
    NodeIdStruct* ids = reinterpret_cast<NodeIdStruct*>(&n);

    // No branches: count 0, no array.
    EXPECT_EQ(QxSConditionGetBranches(H(trunk), &n, &ids, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ids, nullptr);

    // Not a branch: its own trunk, with one reference added.
    void* found = nullptr;
    // Read before the call, so the difference of exactly one is the reference handed out with
    // found. The release below gives it back.
    const long references = trunk->getRefCount();
    EXPECT_EQ(QxSConditionGetTrunk(H(trunk), &found, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(found, H(trunk));
    EXPECT_EQ(trunk->getRefCount(), references + 1);
    QxBRelease(found);

    NodeIdStruct firstId, secondId;
    m_log.clear();
    EXPECT_EQ(QxSConditionAddBranch(H(trunk), H(first), &firstId, &status), 0u);
    EXPECT_EQ(status, cGood);
    // A successful add is recorded under the name createBranch, while the refusal further down is
    // recorded under addBranch.
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "Condition::createBranch(...) "), 1);
    EXPECT_EQ(QxSConditionAddBranch(H(trunk), H(second), &secondId, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_FALSE(firstId == secondId);
    EXPECT_EQ(firstId.getNamespaceIndex(), trunk->getNodeId().getNamespaceIndex());
    EXPECT_EQ(secondId.getNamespaceIndex(), trunk->getNodeId().getNamespaceIndex());

    // Adding it again is refused; the record names addBranch.
    NodeIdStruct again;
    EXPECT_EQ(QxSConditionAddBranch(H(trunk), H(first), &again, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    // Counted before the null branch is tried, since that call is refused with the same code and
    // could add a matching record.
    EXPECT_EQ(errorRecords("Error result from API call Condition::addBranch(...) BadInvalidArgument"), 1);
    EXPECT_EQ(QxSConditionAddBranch(H(trunk), nullptr, &again, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);

    // Fatal checks here, because the lines below index ids[0] and ids[1] and must not run on a
    // missing or shorter array.
    ASSERT_EQ(QxSConditionGetBranches(H(trunk), &n, &ids, &status), 0u);
    ASSERT_EQ(status, cGood);
    ASSERT_EQ(n, 2u);
    // The ids arrive in NodeIdStruct_less order, not in the order of adding. Which of the two new
    // ids is the smaller is left open, so the next check accepts both pairings.
    EXPECT_TRUE(NodeIdStruct_less()(ids[0], ids[1]));
    EXPECT_TRUE((ids[0] == firstId && ids[1] == secondId) || (ids[0] == secondId && ids[1] == firstId));
    // The caller owns the array. Each id is cleared first to release what it holds, then the block
    // itself is freed; freeing alone would leave the contents of the ids behind.
    for (unsigned int i = 0; i < n; ++i) ids[i].clear();
    QxFreeMemory(ids);

    // The lookup gives back the very node that was added, not a copy, again with a reference to
    // release.
    EXPECT_EQ(QxSConditionGetBranch(H(trunk), &secondId, &found, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(found, H(second));
    QxBRelease(found);
    EXPECT_EQ(QxSConditionGetTrunk(H(second), &found, &status), 0u);
    EXPECT_EQ(found, H(trunk));
    QxBRelease(found);

    // Only the link to the trunk is under test: the node itself stays alive through m_nodes.
    // Afterwards its id is unknown to lookup and to a second delete alike, and no handle is
    // released after a failed lookup.
    EXPECT_EQ(QxSConditionDeleteBranch(H(trunk), &firstId, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSConditionGetBranch(H(trunk), &firstId, &found, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(QxSConditionDeleteBranch(H(trunk), &firstId, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadNodeIdUnknown));
    EXPECT_EQ(QxSConditionGetBranch(H(trunk), nullptr, &found, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxSConditionGetBranches(H(trunk), nullptr, &ids, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
}

TEST_F(FlatConditions, NoBranchesNeedNoMemoryFromTheAllocator) {
    QxServerCondition* trunk = build<QxServerCondition>("Trunk", 2782);
    // The trunk is built before the allocator is switched, so only the call under test runs with
    // it. If the call asked for 0 bytes and took the null answer for lack of memory, status would
    // not be good.
    ASSERT_EQ(QxInitializeMemorySystem(NoEmptyBlocks, Reallocate, free), 0u);
    unsigned int status = cUnset, n = 7;
    NodeIdStruct* ids = reinterpret_cast<NodeIdStruct*>(&n);
    // A non-fatal check, so that the memory system is uninitialized even when it fails.
    EXPECT_EQ(QxSConditionGetBranches(H(trunk), &n, &ids, &status), 0u);
    QxUninitializeMemorySystem();
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ids, nullptr);
}

TEST_F(FlatConditions, StateMachinesAndTwoStateVariables) {
    QxServerAlarmCondition* alarm = build<QxServerAlarmCondition>("Alarm", 2915);
    void* machine = nullptr;
    // Getters of this kind return their code directly and have no status pointer, unlike the
    // operations that change state.
    ASSERT_EQ(QxSAlarmConditionGetShelvingState(H(alarm), &machine), cGood);
    ASSERT_NE(machine, nullptr);
    // m_held takes its own reference before the handed-out one is released. In the other order the
    // machine could lose its last reference in between.
    m_held.emplace_back(static_cast<ApiObject*>(machine));
    QxBRelease(machine);

    // The machine's alarm is the node it is a component of.
    void* owner = nullptr;
    EXPECT_EQ(QxSShelvedStateMachineGetAlarmCondition(machine, &owner), cGood);
    EXPECT_EQ(owner, H(alarm));
    QxBRelease(owner);

    unsigned int status = cUnset;
    bool active = false;
    EXPECT_EQ(QxSStateMachineActivate(machine, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSStateMachineIsActive(machine, &active), cGood);
    EXPECT_TRUE(active);
    // One isActive call has already been recorded above. Without clearing, the count of isActive
    // records below would be 2, not 1.
    m_log.clear();
    EXPECT_EQ(QxSStateMachineDeactivate(machine, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSStateMachineIsActive(machine, &active), cGood);
    EXPECT_FALSE(active);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "StateMachine::deactivate(...) "), 1);
    EXPECT_EQ(count(NaltoUtil::TraceLevel::Info, "StateMachine::isActive(...) "), 1);
    EXPECT_EQ(QxSStateMachineIsActive(nullptr, &active), cInvalidArgument);
    EXPECT_EQ(QxSStateMachineIsActive(machine, nullptr), cInvalidArgument);

    // The alarm's ActiveState: switched and (de)activated through its own functions.
    void* activeState = nullptr;
    ASSERT_EQ(QxSAlarmConditionGetActiveStateVar(H(alarm), &activeState), cGood);
    ASSERT_NE(activeState, nullptr);
    m_held.emplace_back(static_cast<ApiObject*>(activeState));
    QxBRelease(activeState);
    // The variable's value and its activity are checked separately: SetCurrentState is read back
    // through GetId, Activate and Deactivate through IsActive.
    EXPECT_EQ(QxSTwoStateVariableSetCurrentState(activeState, true, &status), 0u);
    EXPECT_EQ(status, cGood);
    bool id = false;
    EXPECT_EQ(QxSTwoStateVariableGetId(activeState, &id), cGood);
    EXPECT_TRUE(id);
    EXPECT_EQ(QxSTwoStateVariableDeactivate(activeState, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSTwoStateVariableIsActive(activeState, &active), cGood);
    EXPECT_FALSE(active);
    EXPECT_EQ(QxSTwoStateVariableActivate(activeState, &status), 0u);
    EXPECT_EQ(QxSTwoStateVariableIsActive(activeState, &active), cGood);
    EXPECT_TRUE(active);

    // A state machine handle is not a two-state variable, and a two-state variable is no state to enter.
    EXPECT_EQ(QxSTwoStateVariableActivate(machine, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    // The machine is valid here and only the state argument has the wrong type, which gives
    // BadInvalidState. A null machine, as in the next call, gives cInvalidArgument.
    EXPECT_EQ(QxSFiniteStateMachineChangeState(machine, activeState, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_EQ(QxSFiniteStateMachineChangeState(nullptr, nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    /* No state: the machine leaves its state, CurrentState's Id null (the
     * shelving machine's variables lack optional components, whose reset
     * steps answer BadInvalidState after the Id is written). */
    EXPECT_EQ(QxSFiniteStateMachineChangeState(machine, nullptr, &status), 0u);
    // Only the refusal of the argument is ruled out, because the exact code depends on the
    // optional components present. The effect is checked through CurrentState's Id instead.
    EXPECT_NE(status, cInvalidArgument);
    void* current = nullptr;
    ASSERT_EQ(QxSFiniteStateMachineGetCurrentStateVar(machine, &current), cGood);
    ASSERT_NE(current, nullptr);
    NodeIdStruct currentId;
    // Starts as a non-null id, so a null id afterwards can only come from the call.
    currentId.setNumeric_API(0, 1);
    EXPECT_EQ(QxSFiniteStateVariableGetId(current, &currentId), cGood);
    EXPECT_TRUE(currentId.isNull_API());
    // This handle was not put into m_held, so its one reference is given back after the last use.
    QxBRelease(current);
}

TEST_F(FlatConditions, ShelvingSuppressionAndSetPoints) {
    QxServerAlarmCondition* alarm = build<QxServerAlarmCondition>("Alarm", 2915);
    void* machine = nullptr;
    ASSERT_EQ(QxSAlarmConditionGetShelvingState(H(alarm), &machine), cGood);
    ASSERT_NE(machine, nullptr);
    m_held.emplace_back(static_cast<ApiObject*>(machine));
    QxBRelease(machine);
    unsigned int status = cUnset;
    ASSERT_EQ(QxSConditionEnable(H(alarm), &status), 0u);
    ASSERT_EQ(status, cGood);
    // Sets the limit for the timed calls below: 1500 lies above 1000 and is refused, 500 lies
    // within it and is accepted.
    ASSERT_EQ(code(alarm->setMaxTimeShelved_API(1000)), OpcUa_Good);

    m_log.clear();
    EXPECT_EQ(QxSShelvedStateMachineUnshelve(machine, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadConditionNotShelved));
    EXPECT_EQ(errorRecords("Error result from API call ShelvedStateMachine::unshelve(...) BadConditionNotShelved"),
              1);
    EXPECT_EQ(QxSShelvedStateMachineTimeShelve(machine, 1500, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadShelvingTimeOutOfRange));
    // Succeeds only because the refused call before it left the alarm unshelved; otherwise the
    // answer would be BadConditionAlreadyShelved.
    EXPECT_EQ(QxSShelvedStateMachineTimeShelve(machine, 500, &status), 0u);
    EXPECT_EQ(status, cGood);
    bool shelved = false;
    EXPECT_EQ(QxSAlarmConditionGetSuppressedOrShelved(H(alarm), &shelved), cGood);
    EXPECT_TRUE(shelved);
    EXPECT_EQ(QxSShelvedStateMachineTimeShelve(machine, 500, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadConditionAlreadyShelved));
    // Needed between the two kinds of shelving, since a shelved alarm refuses both a timed and an
    // untimed request.
    EXPECT_EQ(QxSShelvedStateMachineUnshelve(machine, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSShelvedStateMachineShelve(machine, &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSShelvedStateMachineShelve(machine, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadConditionAlreadyShelved));
    // Leaves the alarm unshelved, so that SuppressedOrShelved in the suppression part below does
    // not report true because of shelving.
    EXPECT_EQ(QxSShelvedStateMachineUnshelve(machine, &status), 0u);
    EXPECT_EQ(status, cGood);

    // Suppression needs an active SuppressedState.
    EXPECT_EQ(QxSAlarmConditionSuppress(H(alarm), true, &status), 0u);
    void* suppressed = nullptr;
    ASSERT_EQ(QxSAlarmConditionGetSuppressedStateVar(H(alarm), &suppressed), cGood);
    if (suppressed == nullptr) {
        EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    } else {
        m_held.emplace_back(static_cast<ApiObject*>(suppressed));
        QxBRelease(suppressed);
        unsigned int activated = cUnset;
        // The variable must be active before Suppress is repeated, otherwise the request is not
        // expected to succeed.
        ASSERT_EQ(QxSTwoStateVariableActivate(suppressed, &activated), 0u);
        ASSERT_EQ(activated, cGood);
        EXPECT_EQ(QxSAlarmConditionSuppress(H(alarm), true, &status), 0u);
        EXPECT_EQ(status, cGood);
        EXPECT_EQ(QxSAlarmConditionGetSuppressedOrShelved(H(alarm), &shelved), cGood);
        EXPECT_TRUE(shelved);
    }

    // Set points: null refused, a variable held (one reference for each hand-out).
    QxServerExclusiveDeviationAlarm* deviation = build<QxServerExclusiveDeviationAlarm>("Deviation", 9764);
    EXPECT_EQ(QxSExclusiveDeviationAlarmSetSetpointVar(H(deviation), nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(errorRecords(
                  "Error result from API call ExclusiveDeviationAlarm::setSetpointVar(...) BadInvalidArgument"),
              1);
    // Starts as a valid handle, so the null expected for an alarm without a set point must have
    // been written. Having none is a good result, not an error.
    void* setpoint = H(alarm);
    EXPECT_EQ(QxSExclusiveDeviationAlarmGetSetpointVar(H(deviation), &setpoint), cGood);
    EXPECT_EQ(setpoint, nullptr);
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    EXPECT_EQ(QxSExclusiveDeviationAlarmSetSetpointVar(H(deviation), H(variable.get()), &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_EQ(QxSExclusiveDeviationAlarmGetSetpointVar(H(deviation), &setpoint), cGood);
    EXPECT_EQ(setpoint, H(variable.get()));
    // Gives back the reference of this hand-out; the local variable pointer still holds its own.
    QxBRelease(setpoint);
    // A node that is no variable, and an alarm of the other kind, are refused.
    EXPECT_EQ(QxSExclusiveDeviationAlarmSetSetpointVar(H(deviation), H(alarm), &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    // The variable is valid here, so the refusal is due to the alarm: an exclusive deviation alarm
    // does not pass for a non-exclusive one. The getter below refuses it too, through its return
    // value.
    EXPECT_EQ(QxSNonExclusiveDeviationAlarmSetSetpointVar(H(deviation), H(variable.get()), &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_EQ(QxSNonExclusiveDeviationAlarmGetSetpointVar(H(deviation), &setpoint), cInvalidArgument);
}

}  // namespace conditionfunctions_test
