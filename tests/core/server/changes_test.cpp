/*
 * Checks how the address space root turns model changes and semantic changes into events: when a
 * work item is queued, what the event then carries, and which failures end up in the log. A test
 * puts an event item on the Server object with watch(), reports changes through the root, runs the
 * queued work items by hand with runQueued() and reads the events kept in m_seen. Changes reported
 * between a begin and an end call share one event, while outside such a bracket a change travels
 * alone. The NodeVersion callback and the tick source are plain function pointers, so what they
 * record or return lives in namespace-level variables that have to be set back between tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/server/qxserverview.h"
#include "event_fixture.h"
#include "nalto_thread.h"
#include "utils/log_capture.h"

namespace changes_test {

namespace {

// What the NodeVersion callback was handed: the NodeId of each node, "null" for a gone one.
std::vector<std::vector<std::string>> g_nodeVersionCalls;

// Stores one inner vector per call, so a test can check how often the callback came as well as the
// order of nodes within a call. The ids are turned into text at once, so later comparisons do not
// touch the node pointers again.
void OnIncrementNodeVersion(void*, unsigned int count, void** nodes) {
    std::vector<std::string> ids;
    for (unsigned int i = 0; i < count; ++i)
        ids.push_back(nodes[i] == nullptr ? std::string("null")
                                          : static_cast<QxServerBaseNode*>(nodes[i])->getNodeId().toString());
    g_nodeVersionCalls.push_back(ids);
}

// Copies the records out of an event's changes value. The cast pointer is not dereferenced until
// the data type has been confirmed, so a value of another type or without elements gives an empty
// vector and the caller's size check fails instead.
std::vector<ModelChangeStructureDataTypeStruct> ModelChanges(const ValueStruct& value) {
    const auto* records = static_cast<const ModelChangeStructureDataTypeStruct*>(value.getElements());
    if (value.getDataType() != ValueStruct::DataTypeModelChangeStructureDataType || records == nullptr) return {};
    return std::vector<ModelChangeStructureDataTypeStruct>(records, records + value.getArrayLength());
}

std::vector<SemanticChangeStructureDataTypeStruct> SemanticChanges(const ValueStruct& value) {
    const auto* records = static_cast<const SemanticChangeStructureDataTypeStruct*>(value.getElements());
    if (value.getDataType() != ValueStruct::DataTypeSemanticChangeStructureDataType || records == nullptr) return {};
    return std::vector<SemanticChangeStructureDataTypeStruct>(records, records + value.getArrayLength());
}

// Turns a pointer to a derived node class into the base-class pointer that modelChanged and
// semanticChanged take; both refer to the same node.
template <class Node>
KwCmnPointer<QxServerBaseNode> N(const KwCmnPointer<Node>& node) {
    return KwCmnPointer<QxServerBaseNode>(node.get());
}

// The level must match exactly, but the text may stand anywhere in the message, so whatever
// precedes or follows it does not matter.
bool HasRecord(LogCapture& log, unsigned int level, const std::string& text) {
    for (const auto& r : log.records())
        if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
}

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
std::atomic<uint64_t> g_tickStep{0};
// Returns the tick from before the step. With g_tick 1000 and g_tickStep 600 the first reading
// gives 1000 and the second 1600, so the measured time is 600.
uint64_t ChosenTicks() {
    const uint64_t now = g_tick;
    g_tick += g_tickStep;
    return now;
}

class Changes : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        // The vector outlives the fixture, so without this the calls of an earlier test would be
        // compared as well.
        g_nodeVersionCalls.clear();
        s_QxServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion = OnIncrementNodeVersion;
    }
    void TearDown() override {
        s_QxServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion = nullptr;
        // Put back here too, because TearDown also runs when a failed assertion leaves the test
        // body early.
        NaltoUtil::Timer::setTickSource(nullptr);
        EventTest::TearDown();
    }
    // A typed object in namespace 2.
    KwCmnPointer<QxServerObject> typed(unsigned int number, unsigned int type) {
        KwCmnPointer<QxServerObject> o = object(2, number, "Typed");
        // The type node is created just when namespace 0 does not have it yet, so a second object
        // of the same type links to the node that is already there.
        KwCmnPointer<QxServerBaseNode> t = find(0, type);
        if (t.isNull()) {
            t = new QxServerBaseNode(QxNodeClass::ObjectType);
            t->m_nodeId.setNumeric_API(0, type);
            EXPECT_EQ(code(m_root->addNode(t.get())), OpcUa_Good);
        }
        // 40 is HasTypeDefinition; the affected type in a change record is expected to be the
        // target of this link.
        EXPECT_EQ(link(o.get(), 40, t.get()), OpcUa_Good);
        return o;
    }
};

}  // namespace

TEST_F(Changes, NothingIsReportedBeforeTheApplicationStarts) {
    LogCapture log;
    auto item = watch(m_server.get(), "server");
    root().m_started = false;
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    // Naming the class in the call switches off virtual dispatch, so this very implementation runs
    // whatever class the fixture's root has.
    m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
    // The null node is the probe for the order of the checks: before the start the call returns
    // without complaint, after the start the same call logs an error.
    m_root->QxServerAddressSpaceRoot::modelChanged(KwCmnPointer<QxServerBaseNode>(), 4);
    EXPECT_EQ(root().queued(), 0u);
    EXPECT_FALSE(HasRecord(log, NaltoUtil::TraceLevel::Error, "Tried to add a NULL node"));
    root().m_started = true;
    m_root->QxServerAddressSpaceRoot::modelChanged(KwCmnPointer<QxServerBaseNode>(), 4);
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error, "Tried to add a NULL node to the set of changed nodes"));
}

TEST_F(Changes, ABracketReportsEachNodeOnceInNodeIdOrder) {
    auto item = watch(m_server.get(), "server");
    KwCmnPointer<QxServerObject> high = typed(20, 58);
    KwCmnPointer<QxServerObject> low = object(2, 3, "Low");
    m_root->beginModelChange_API();
    // The node with the higher id is reported first and three times, so that neither the order of
    // the reports nor their number can produce the expected result by accident.
    m_root->QxServerAddressSpaceRoot::modelChanged(N(high), 4);
    m_root->QxServerAddressSpaceRoot::modelChanged(N(low), 1);
    m_root->QxServerAddressSpaceRoot::modelChanged(N(high), 4);
    m_root->QxServerAddressSpaceRoot::modelChanged(N(high), 8);
    // Within the bracket the changes are merely collected; the work item comes with the end call.
    EXPECT_EQ(root().queued(), 0u);
    const LocalizedTextStruct message("Rebuilt", "en");
    m_root->endModelChange_API(&message, 300);
    ASSERT_EQ(root().queuedNames(), (std::vector<std::string>{"ReportModelChangeEvent"}));
    EXPECT_EQ(root().runQueued(), 1u);

    ASSERT_EQ(m_seen.size(), 1u);
    const std::vector<ModelChangeStructureDataTypeStruct> changes = ModelChanges(m_seen[0].changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].m_affected, Id(2, 3));
    EXPECT_EQ(changes[0].m_verb, 1);
    EXPECT_EQ(changes[1].m_affected, Id(2, 20));
    // The verbs of one node are combined bit by bit: 4 | 4 | 8 is 12, whereas adding them up would
    // give 16.
    EXPECT_EQ(changes[1].m_verb, 12);
    EXPECT_EQ(changes[1].m_affectedType, Id(0, 58));
    EXPECT_EQ(Text(m_seen[0].message), "Rebuilt");
    // Severity is a UInt16, so the low 16 bits of the content word are compared.
    EXPECT_EQ(m_seen[0].severity.getContentWord() & 0xFFFF, 300u);
    EXPECT_EQ(m_seen[0].sourceNode.getDataType(), ValueStruct::DataTypeNodeId);
    EXPECT_EQ(*static_cast<const NodeIdStruct*>(m_seen[0].eventType.getScalarRecord()), Id(0, 2133));
    // The callback comes once for the whole bracket, with its nodes in the same NodeId order as
    // the records.
    EXPECT_EQ(g_nodeVersionCalls, (std::vector<std::vector<std::string>>{{"ns=2;i=3", "ns=2;i=20"}}));

    // A second begin discards; an end without begin, or of an empty bracket, queues nothing.
    m_root->beginModelChange_API();
    m_root->QxServerAddressSpaceRoot::modelChanged(N(low), 4);
    m_root->beginModelChange_API();
    m_root->endModelChange_API(nullptr, 1);
    m_root->endModelChange_API(nullptr, 1);
    EXPECT_EQ(root().queued(), 0u);
}

// Two reports give two work items and two events with one record each. No end call supplies a
// message or severity here, so the defaults are an empty text and 1.
TEST_F(Changes, OutsideABracketEachChangeGoesAlone) {
    auto item = watch(m_server.get(), "server");
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    KwCmnPointer<QxServerObject> b = object(2, 2, "B");
    m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
    m_root->QxServerAddressSpaceRoot::modelChanged(N(b), 8);
    EXPECT_EQ(root().runQueued(), 2u);
    ASSERT_EQ(m_seen.size(), 2u);
    for (const SeenEvent& seen : m_seen) {
        EXPECT_EQ(Text(seen.message), "");
        EXPECT_EQ(seen.severity.getContentWord() & 0xFFFF, 1u);
        EXPECT_EQ(ModelChanges(seen.changes).size(), 1u);
    }
}

// The node is removed after its change was queued and before the work item runs. The callback
// still gets one entry, but a null one, so an implementation of it has to expect null; the record
// in the event does not depend on the node any more.
TEST_F(Changes, AGoneNodeIsANullEntryButKeepsItsChange) {
    auto item = watch(m_server.get(), "server");
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
    ASSERT_EQ(code(m_root->removeNodeNoSync(a.get())), OpcUa_Good);
    EXPECT_EQ(root().runQueued(), 1u);
    EXPECT_EQ(g_nodeVersionCalls, (std::vector<std::vector<std::string>>{{"null"}}));
    ASSERT_EQ(m_seen.size(), 1u);
    EXPECT_EQ(ModelChanges(m_seen[0].changes).size(), 1u);
}

// There is no watch() here. Both kinds of change then stop before the queue, and the NodeVersion
// callback is not called either.
TEST_F(Changes, NoEventItemAtTheServerMeansNoWorkItem) {
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
    m_root->semanticChanged(N(a));
    EXPECT_EQ(root().queued(), 0u);
    EXPECT_TRUE(g_nodeVersionCalls.empty());
}

// The event depends on the callback: the work item is queued and run as usual, but an empty slot
// makes it end with BadInternalError before anything is delivered.
TEST_F(Changes, WithoutTheNodeVersionCallbackNoEventGoesOut) {
    LogCapture log;
    auto item = watch(m_server.get(), "server");
    s_QxServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion = nullptr;
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
    EXPECT_EQ(root().runQueued(), 1u);
    EXPECT_TRUE(m_seen.empty());
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "Invalid callback handle for m_QxSAddressSpaceRootOnIncrementNodeVersion!"));
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error, "Could not report ModelChange event: BadInternalError"));
}

TEST_F(Changes, AWorkItemThatCannotBeQueuedIsLogged) {
    LogCapture log;
    auto item = watch(m_server.get(), "server");
    // Makes the push of a work item fail with this status, which must then appear by name in both
    // messages.
    root().m_queueStatus = QxStatus(OpcUa_BadInvalidState);
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
    m_root->semanticChanged(N(a));
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error, "Failed to push ReportModelChangeEventWorkItem: BadInvalidState"));
    EXPECT_TRUE(
        HasRecord(log, NaltoUtil::TraceLevel::Error, "Failed to push ReportSemanticChangeEventWorkItem: BadInvalidState"));
}

// The source is checked by the kind of node: the view passes although it was not added to the
// address space, while a plain object and null are refused.
TEST_F(Changes, OnlyTheServerObjectOrAViewMaySourceAChangeEvent) {
    QxModelChangeMap changes;
    changes[Id(2, 1)].m_affected = Id(2, 1);
    KwCmnPointer<QxServerObject> other = object(2, 5, "Other");
    KwCmnPointer<QxServerView> view(new QxServerView());
    view->m_nodeId.setNumeric_API(2, 6);
    KwCmnPointer<QxServerModelChangeEvent> event(new QxServerModelChangeEvent());
    EXPECT_EQ(code(event->setModelChangeInformation(other.get(), changes)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(event->setModelChangeInformation(nullptr, changes)), OpcUa_BadInvalidArgument);
    // The source is valid here, so the status can come from nothing but the empty map.
    EXPECT_EQ(code(event->setModelChangeInformation(m_server.get(), QxModelChangeMap())), OpcUa_BadNothingToDo);
    EXPECT_EQ(code(event->setModelChangeInformation(view.get(), changes)), OpcUa_Good);
    EXPECT_EQ(code(event->setModelChangeInformation(m_server.get(), changes)), OpcUa_Good);
    KwCmnPointer<QxServerSemanticChangeEvent> semantic(new QxServerSemanticChangeEvent());
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes(1, KwCmnPointer<QxServerBaseNode>(other.get()));
    EXPECT_EQ(code(semantic->setSemanticChangeInformation(other.get(), nodes)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(semantic->setSemanticChangeInformation(view.get(), nodes)), OpcUa_Good);
    // One null among the nodes spoils the whole call, although the first entry and the source are
    // fine.
    nodes.push_back(KwCmnPointer<QxServerBaseNode>());
    EXPECT_EQ(code(semantic->setSemanticChangeInformation(m_server.get(), nodes)), OpcUa_BadInvalidArgument);
}

TEST_F(Changes, TheWorkItemsLogTheirRunningTime) {
    auto item = watch(m_server.get(), "server");
    KwCmnPointer<QxServerObject> a = object(2, 1, "A");
    struct Case {
        uint64_t step;
        unsigned int level;
        const char* text;
    } cases[] = {{600, NaltoUtil::TraceLevel::Warning, "WorkItem 50 took 600ms"},
                 {499, NaltoUtil::TraceLevel::Info, "WorkItem 50 took 499ms"}};
    for (const Case& c : cases) {
        LogCapture log;
        m_root->QxServerAddressSpaceRoot::modelChanged(N(a), 4);
        // The start and the end reading only: the item reads the clock twice.
        g_tick = 1000;
        // With step 600 the two readings are 1000 and 1600. A third reading between them would
        // make the difference 1200, and the text would no longer match.
        g_tickStep = c.step;
        // Installed after the change was queued, so readings made during queuing do not move the
        // tick.
        NaltoUtil::Timer::setTickSource(ChosenTicks);
        root().runQueued();
        NaltoUtil::Timer::setTickSource(nullptr);
        EXPECT_TRUE(HasRecord(log, c.level, c.text)) << c.text;
    }
    LogCapture log;
    m_root->semanticChanged(N(a));
    g_tick = 1000;
    g_tickStep = 700;
    NaltoUtil::Timer::setTickSource(ChosenTicks);
    root().runQueued();
    NaltoUtil::Timer::setTickSource(nullptr);
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Warning, "WorkItem 51 took 700ms"));
}

TEST_F(Changes, SemanticChangesOnceEachPerBracketAndAloneOtherwise) {
    LogCapture log;
    auto item = watch(m_server.get(), "server");
    KwCmnPointer<QxServerObject> a = typed(1, 58);
    KwCmnPointer<QxServerObject> b = object(2, 2, "B");
    // Both rounds expect the same event: unlike a model change, a semantic bracket is reported
    // before the application has started as well.
    for (bool started : {false, true}) {
        root().m_started = started;
        m_seen.clear();
        m_root->beginSemanticsChange_API();
        m_root->semanticChanged(N(a));
        m_root->semanticChanged(N(b));
        m_root->semanticChanged(N(a));
        const LocalizedTextStruct message("Units", "en");
        m_root->endSemanticsChange_API(&message, 500);
        // The end call delivers the event itself. Nothing is queued, which is why m_seen is filled
        // without runQueued().
        EXPECT_EQ(root().queued(), 0u);
        ASSERT_EQ(m_seen.size(), 1u) << started;
        const auto changes = SemanticChanges(m_seen[0].changes);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(Text(m_seen[0].message), "Units");
        EXPECT_EQ(m_seen[0].severity.getContentWord() & 0xFFFF, 500u);
        EXPECT_EQ(*static_cast<const NodeIdStruct*>(m_seen[0].eventType.getScalarRecord()), Id(0, 2738));
        // No order is assumed for these records, so the one of the typed node is searched for.
        for (const auto& change : changes) {
            if (change.m_affected == Id(2, 1)) {
                EXPECT_EQ(change.m_affectedType, Id(0, 58));
            }
        }
    }
    // Outside a bracket: one work item, empty message, Severity 1.
    m_seen.clear();
    m_root->semanticChanged(N(b));
    EXPECT_EQ(root().runQueued(), 1u);
    ASSERT_EQ(m_seen.size(), 1u);
    EXPECT_EQ(Text(m_seen[0].message), "");
    EXPECT_EQ(m_seen[0].severity.getContentWord() & 0xFFFF, 1u);
    // An empty bracket while monitored: logged, no event.
    m_seen.clear();
    m_root->beginSemanticsChange_API();
    m_root->endSemanticsChange_API(nullptr, 1);
    EXPECT_TRUE(m_seen.empty());
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "Could not report aggregated SemanticChange event: BadNothingToDo"));
}

TEST_F(Changes, APropertyReportsItsParentsSemanticChange) {
    LogCapture log;
    auto item = watch(m_server.get(), "server");
    KwCmnPointer<QxServerVariableType> propertyType(new QxServerVariableType());
    propertyType->m_nodeId.setNumeric_API(0, 68);
    ASSERT_EQ(code(m_root->addNode(propertyType.get())), OpcUa_Good);
    KwCmnPointer<QxServerObject> motor = object(2, 1, "Motor");
    KwCmnPointer<QxServerVariable> units(new QxServerVariable());
    units->m_nodeId.setNumeric_API(2, 2);
    ASSERT_EQ(code(m_root->addNode(units.get())), OpcUa_Good);
    ASSERT_EQ(link(units.get(), 40, propertyType.get()), OpcUa_Good);
    ASSERT_EQ(link(motor.get(), 46, units.get()), OpcUa_Good);
    // 0x11 joins CurrentRead (0x01) and SemanticChange (0x10), two access level bits of OPC UA.
    units->setAccessLevel_API(0x11);
    DataValueStruct value;
    value.m_value.setString("rpm");
    ASSERT_EQ(code(units->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(root().runQueued(), 1u);
    ASSERT_EQ(m_seen.size(), 1u);
    const auto changes = SemanticChanges(m_seen[0].changes);
    ASSERT_EQ(changes.size(), 1u);
    // The record names the motor (i=1) and not the property that was written (i=2): the write
    // follows HasProperty back to the parent and reports that.
    EXPECT_EQ(changes[0].m_affected, Id(2, 1));

    // Without its parent the property can only log.
    NodeIdStruct hasProperty = Id(0, 46);
    // Removing the HasProperty link leaves the write itself successful; just the report fails, and
    // nothing reaches the queue.
    ASSERT_EQ(code(motor->removeReferenceTo(units.get(), &hasProperty)), OpcUa_Good);
    ASSERT_EQ(code(units->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(root().queued(), 0u);
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "Could not report semantic change: Property ns=2;i=2 does not have a parent component."));
    // A variable that is no property is not reported.
    motor->addReference(units.get(), &hasProperty, false);
    NodeIdStruct hasTypeDefinition = Id(0, 40);
    units->removeReferenceTo(propertyType.get(), &hasTypeDefinition);
    units->reportSemanticChangeEvent();
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Info,
                          "Did not report semantic change for variable ns=2;i=2 since variable is not a property"));
}

}  // namespace changes_test
