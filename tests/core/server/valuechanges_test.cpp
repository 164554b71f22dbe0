/*
 * Follows a value written to a server variable to everything that hears of it: data-change items,
 * the ValueAsText property, the application's callbacks and the conditions listed for the
 * variable. Hooks in the item, the variable and the callback table add steps to one global list,
 * each with the state of the lifetime lock, so a single comparison checks both order and locking.
 * The fixture points that list at its own member and empties the global callback entries
 * afterwards. Other tests check the text derived from enumeration values, the list of conditions
 * and semantic changes. The last two run writes against changing references and against a clear on
 * several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "capi/QxCallbackTables.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/localizedtextstruct.h"
#include "utils/log_capture.h"

namespace valuechanges_test {

namespace {

// One step of a value write, with whether the lifetime lock was held.
struct Step {
    std::string what;
    bool locked;
    // The comparison of whole step vectors in EXPECT_EQ needs this; a step with the right name but
    // the wrong lock state counts as different.
    bool operator==(const Step& other) const { return what == other.what && locked == other.locked; }
};
// Null switches the recording off. Nothing guards the vector, so a test in which several threads
// can reach Note at once has to set this to null first.
std::vector<Step>* g_steps = nullptr;
// Atomic because the condition callback runs outside the lifetime lock, so two writers can be
// inside it at the same time.
std::atomic<int> g_conditionCalls{0};

// Asks for the lock at the moment of the call and for the calling thread, so it has to run inside
// the hook being observed.
void Note(const std::string& what) {
    if (g_steps != nullptr) g_steps->push_back({what, s_LifeTimeSemaphore->isOwnedByCurrentThread()});
}

void OnValueChanged(void*, void*) { Note("callback"); }
// Puts the value into the step to show that the condition receives the value just written. It
// reads an Int32, so tests that install it write Int32 values.
void OnConditionVariableChanged(void*, void*, void* value) {
    ++g_conditionCalls;
    Note(std::string("condition ") + std::to_string(static_cast<DataValueStruct*>(value)->m_value.getInt32()));
}

// Notes its name for each change and "mark" plus its name for each announced change of meaning, so
// the list shows whether the mark came before the value.
class StepItem : public QxServerDataChangeMonitoredItem {
public:
    explicit StepItem(const char* name) : m_name(name) {}
    tagEnumStatusCode dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) override {
        Note(m_name);
        return QxStatus(OpcUa_Good);
    }
    void dataSemanticsChanged() override {
        ++marks;
        Note(std::string("mark ") + m_name);
    }
    // Counted apart from the step list, so a test can check the marks without comparing the other
    // steps.
    int marks = 0;

private:
    std::string m_name;
};

class StepVariable : public QxServerVariable {
public:
    // Notes the call and then runs the real implementation, so the variable under test behaves as
    // it would without the note.
    void reportSemanticChangeEvent() override {
        Note("semantic");
        QxServerVariable::reportSemanticChangeEvent();
    }
};

// Gives "?" for a value that is no LocalizedText, so a wrong type cannot pass for the empty text
// that several cases expect.
std::string TextOf(const DataValueStruct& value) {
    if (value.m_value.getDataType() != ValueStruct::DataTypeLocalizedText) return "?";
    std::string text, locale;
    static_cast<const LocalizedTextStruct*>(value.m_value.getScalarRecord())->getTranslation(text, locale);
    return text;
}

// Looks for a part of the message at exactly the given level; the same text logged at another
// level does not count.
bool HasRecord(LogCapture& log, unsigned int level, const std::string& text) {
    for (const auto& r : log.records())
        if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
}

class ValueChanges : public AddressSpaceTest {
protected:
    void SetUp() override {
        // The base class comes first, because the variable is added to the m_root it prepares.
        AddressSpaceTest::SetUp();
        g_steps = &m_steps;
        g_conditionCalls = 0;
        m_var = new StepVariable();
        m_var->m_nodeId.setNumeric_API(2, 500);
        ASSERT_EQ(code(m_root->addNode(m_var.get())), OpcUa_Good);
    }
    void TearDown() override {
        // Stops the recording before anything is torn down. The pointer is global and would
        // otherwise outlive the m_steps it points to.
        g_steps = nullptr;
        // The callback table is shared by the whole process, so an entry left here would also be
        // called in later tests.
        s_QxServerCallbacks.m_QxSVariableOnDataValueChanged = nullptr;
        s_QxServerCallbacks.m_QxSConditionOnVariableChanged = nullptr;
        // Lets go of the variable before the base class takes the address space down.
        m_var = nullptr;
        AddressSpaceTest::TearDown();
    }

    // A property variable in namespace 0 naming, linked by HasProperty.
    KwCmnPointer<QxServerVariable> property(QxServerBaseNode* parent, const char* name, unsigned int number) {
        KwCmnPointer<QxServerVariable> p(new QxServerVariable());
        p->m_nodeId.setNumeric_API(2, number);
        // The namespace of the browse name is 0 although the node's id is in namespace 2. The name
        // is set before the link, so the parent already meets the property under its final name.
        QualifiedNameStruct browseName(name, 0);
        p->setBrowseName_API(&browseName);
        EXPECT_EQ(code(m_root->addNode(p.get())), OpcUa_Good);
        EXPECT_EQ(link(parent, 46, p.get()), OpcUa_Good);
        return p;
    }

    // Adds the condition to the address space but links it to no variable; each test decides how
    // it gets into the list.
    KwCmnPointer<QxServerCondition> condition(unsigned int number) {
        KwCmnPointer<QxServerCondition> c(new QxServerCondition());
        c->m_nodeId.setNumeric_API(2, number);
        EXPECT_EQ(code(m_root->addNode(c.get())), OpcUa_Good);
        return c;
    }

    KwCmnPointer<StepVariable> m_var;
    std::vector<Step> m_steps;
};

}  // namespace

TEST_F(ValueChanges, AWriteNotifiesInItsFixedOrderAndTheConditionsWithoutTheLock) {
    KwCmnPointer<QxServerVariable> text = property(m_var.get(), "ValueAsText", 501);
    KwCmnPointer<StepItem> textItem(new StepItem("text item"));
    ASSERT_EQ(code(text->registerDataChangeMonitoredItem(textItem.get())), OpcUa_Good);
    KwCmnPointer<StepItem> item(new StepItem("item"));
    ASSERT_EQ(code(m_var->registerDataChangeMonitoredItem(item.get())), OpcUa_Good);
    KwCmnPointer<QxServerCondition> watching = condition(600);
    // The HasCondition reference alone puts the condition on the variable's list; no separate call
    // is needed.
    ASSERT_EQ(link(m_var.get(), 9006, watching.get()), OpcUa_Good);
    s_QxServerCallbacks.m_QxSVariableOnDataValueChanged = OnValueChanged;
    s_QxServerCallbacks.m_QxSConditionOnVariableChanged = OnConditionVariableChanged;
    // The callback needs both the entry in the global table and this switch on the variable. The
    // later parts of the test take away one at a time.
    m_var->setDataValueChangeCallback_API(true);
    // 0x11 is CurrentRead (0x01) plus SemanticChange (0x10). The second bit is what brings the
    // "mark" and "semantic" steps.
    m_var->setAccessLevel_API(0x11);
    // Drops the steps noted during the setup, so the comparison sees those of one write only.
    m_steps.clear();

    DataValueStruct value;
    value.m_value.setInt32(5);
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    // The mark comes before the value reaches the item, and the text property is already up to
    // date when the callback runs. The condition comes last and is the only step without the lock.
    EXPECT_EQ(m_steps, (std::vector<Step>{{"mark item", true},
                                          {"text item", true},
                                          {"callback", true},
                                          {"item", true},
                                          {"semantic", true},
                                          {"condition 5", false}}));

    // Callback switched off, no SemanticChange bit: the items still hear of the change.
    m_var->setDataValueChangeCallback_API(false);
    m_var->setAccessLevel_API(0x01);
    m_steps.clear();
    // Writes the same 5 once more: an equal value does not silence the items or the condition.
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(m_steps, (std::vector<Step>{{"text item", true}, {"item", true}, {"condition 5", false}}));
    // An empty callback entry is skipped.
    s_QxServerCallbacks.m_QxSVariableOnDataValueChanged = nullptr;
    m_var->setDataValueChangeCallback_API(true);
    m_steps.clear();
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    // The three are the text item, the item and the condition, as before: the switch is on again,
    // but the table has no function to call.
    EXPECT_EQ(m_steps.size(), 3u);
    m_var->unregisterDataChangeMonitoredItem(item.get());
    text->unregisterDataChangeMonitoredItem(textItem.get());
}

TEST_F(ValueChanges, ValueAsTextFollowsTheEnumerationValue) {
    // Enumeration (i=29) carries EnumStrings ["Off", "On"].
    KwCmnPointer<QxServerBaseNode> enumeration(new QxServerBaseNode(QxNodeClass::DataType));
    enumeration->m_nodeId.setNumeric_API(0, 29);
    ASSERT_EQ(code(m_root->addNode(enumeration.get())), OpcUa_Good);
    KwCmnPointer<QxServerVariable> strings = property(enumeration.get(), "EnumStrings", 700);
    DataValueStruct names;
    LocalizedTextStruct texts[2] = {LocalizedTextStruct("Off", "en"), LocalizedTextStruct("On", "en")};
    ASSERT_EQ(code(names.m_value.setLocalizedTextArray(texts, 2, false)), OpcUa_Good);
    // The position in the array is the enumeration value: 0 shows "Off" and 1 shows "On".
    ASSERT_EQ(code(strings->setDataValue_API(&names)), OpcUa_Good);
    const NodeIdStruct enumerationId = Id(0, 29);
    // The data type is the path to the names: from the variable to the Enumeration node and on to
    // its EnumStrings property.
    ASSERT_EQ(code(m_var->setDataType(&enumerationId, false)), OpcUa_Good);
    KwCmnPointer<QxServerVariable> text = property(m_var.get(), "ValueAsText", 501);

    struct Case {
        const char* name;
        int kind;  // 0 Int32, 1 Int32 array, 2 Boolean, 3 Double, 4 empty
        int number;
        const char* text;
        unsigned int status;
    } cases[] = {
        {"index 1", 0, 1, "On", 0x40000000u},     {"index 2", 0, 2, "", OpcUa_BadOutOfRange},
        {"index -1", 0, -1, "", OpcUa_BadOutOfRange}, {"array", 1, 1, "", OpcUa_BadInvalidState},
        {"Boolean true", 2, 1, "On", 0x40000000u}, {"Double 1.0", 3, 1, "", OpcUa_BadInvalidState},
        {"empty", 4, 0, "", OpcUa_Good},
    };
    for (const Case& c : cases) {
        DataValueStruct value;
        // 0x40000000 is an uncertain status. A text that is found takes it over, while a failed
        // lookup replaces it with its own bad status.
        value.m_statusCode = QxStatus(0x40000000u);  // the variable's status travels with a text
        const int numbers[2] = {c.number, c.number};
        // With two names, 2 is the first index out of range. A Boolean true counts as index 1, but
        // a Double is refused even when it is a whole number, and so is an array.
        if (c.kind == 0) value.m_value.setInt32(c.number);
        if (c.kind == 1) value.m_value.setInt32Array(numbers, 2);
        if (c.kind == 2) value.m_value.setBoolean(c.number != 0);
        if (c.kind == 3) value.m_value.setDouble(c.number);
        // No setter runs for this kind, so the value stays empty. That is no error: the text
        // becomes empty and the status Good.
        if (c.kind == 4) value.m_statusCode = QxStatus(OpcUa_Good);
        ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good) << c.name;
        const DataValueStruct shown = text->getDataValue();
        EXPECT_EQ(TextOf(shown), c.text) << c.name;
        EXPECT_EQ(code(shown.m_statusCode), c.status) << c.name;
    }

    // Int32 that is no MultiStateValueDiscreteType: no text can be found.
    const NodeIdStruct int32 = Id(0, 6);
    ASSERT_EQ(code(m_var->setDataType(&int32, false)), OpcUa_Good);
    DataValueStruct one;
    one.m_value.setInt32(1);
    ASSERT_EQ(code(m_var->setDataValue_API(&one)), OpcUa_Good);
    // The last case above left the text with status Good, so the bad status seen here comes from
    // this write.
    EXPECT_EQ(code(text->getDataValue().m_statusCode), OpcUa_BadInvalidState);
}

TEST_F(ValueChanges, AMultiStateValueDiscreteShowsTheDisplayNameOfItsEnumValue) {
    KwCmnPointer<QxServerVariableType> multiState(new QxServerVariableType());
    multiState->m_nodeId.setNumeric_API(0, 11238);
    ASSERT_EQ(code(m_root->addNode(multiState.get())), OpcUa_Good);
    // Here the type definition, not the data type, sends the lookup to the variable's own
    // EnumValues property.
    ASSERT_EQ(link(m_var.get(), 40, multiState.get()), OpcUa_Good);
    KwCmnPointer<QxServerVariable> values = property(m_var.get(), "EnumValues", 701);
    EnumValueTypeStruct entries[2];
    // The values 10 and 20 are no valid positions in a table of two, so a lookup by index instead
    // of by m_value could not find "Twenty".
    entries[0].m_value = 10;
    entries[0].m_displayName = LocalizedTextStruct("Ten", "en");
    entries[1].m_value = 20;
    entries[1].m_displayName = LocalizedTextStruct("Twenty", "en");
    DataValueStruct table;
    ASSERT_EQ(code(table.m_value.setEnumValueTypeArray(entries, 2, false)), OpcUa_Good);
    ASSERT_EQ(code(values->setDataValue_API(&table)), OpcUa_Good);
    KwCmnPointer<QxServerVariable> text = property(m_var.get(), "ValueAsText", 501);

    DataValueStruct value;
    value.m_value.setUInt32(20);
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(TextOf(text->getDataValue()), "Twenty");
    EXPECT_EQ(code(text->getDataValue().m_statusCode), OpcUa_Good);
    // 15 lies between the two entries. Only an exact match counts, and the earlier "Twenty" is
    // cleared instead of left standing.
    value.m_value.setUInt32(15);
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(TextOf(text->getDataValue()), "");
    EXPECT_EQ(code(text->getDataValue().m_statusCode), OpcUa_BadOutOfRange);
}

TEST_F(ValueChanges, ConditionsAreListedOnceAndFailedRemovalsLogged) {
    LogCapture log;
    KwCmnPointer<QxServerCondition> watching = condition(600);
    ASSERT_EQ(link(m_var.get(), 9006, watching.get()), OpcUa_Good);
    EXPECT_EQ(m_var->getConditionToNotifyCount(), 1u);
    // Another condition object with the same NodeId counts as the same condition.
    KwCmnPointer<QxServerCondition> twin(new QxServerCondition());
    // A different object with the NodeId of `watching`: the list compares ids and not pointers, so
    // adding it changes nothing.
    twin->m_nodeId.setNumeric_API(2, 600);
    EXPECT_EQ(code(m_var->addConditionToNotify(twin)), OpcUa_BadNothingToDo);
    // A null pointer is told apart from a duplicate by its status. The count below shows that
    // neither call added an entry.
    EXPECT_EQ(code(m_var->addConditionToNotify(KwCmnPointer<QxServerCondition>())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_var->getConditionToNotifyCount(), 1u);

    // Takes out the list entry only. The HasCondition reference stays, which sets up the failing
    // removal further down.
    EXPECT_EQ(code(m_var->removeConditionToNotify(watching)), OpcUa_Good);
    EXPECT_EQ(code(m_var->removeConditionToNotify(watching)), OpcUa_BadNothingToDo);
    // A direct call reports its failure through the status alone. The error record is written on
    // the way through the reference, as checked next.
    EXPECT_FALSE(HasRecord(log, NaltoUtil::TraceLevel::Error, "removeConditionToNotify failed"));
    // The reference goes after its entry: the hook's removal fails and is logged.
    NodeIdStruct hasCondition = Id(0, 9006);
    // Removing the reference succeeds although its condition is no longer on the list; the
    // mismatch shows up only in the log.
    ASSERT_EQ(code(m_var->removeReferenceTo(watching.get(), &hasCondition)), OpcUa_Good);
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "removeConditionToNotify failed for variable ns=2;i=500 and condition: ns=2;i=600"));
}

TEST_F(ValueChanges, AChangedMeaningWithoutTheAccessLevelBitIsLoggedButStored) {
    LogCapture log;
    KwCmnPointer<StepItem> item(new StepItem("item"));
    ASSERT_EQ(code(m_var->registerDataChangeMonitoredItem(item.get())), OpcUa_Good);
    DataValueStruct value;
    value.m_value.setInt32(9);
    ASSERT_EQ(code(m_var->setDataValueWithChangedSemantics_API(&value)), OpcUa_Good);
    EXPECT_TRUE(HasRecord(log, NaltoUtil::TraceLevel::Error,
                          "Variable ns=2;i=500 reports semantic change without access level set to "
                          "EnumAccessLevel_SemanticChange"));
    // The missing access level bit does not hold back the mark or the value, but the semantic
    // change count below stays at 0.
    EXPECT_EQ(item->marks, 1);
    EXPECT_EQ(m_var->getDataValue().m_value.getInt32(), 9);
    EXPECT_EQ(m_var->getSemanticChangeCount(), 0u);
    EXPECT_EQ(code(m_var->setDataValueWithChangedSemantics_API(nullptr)), OpcUa_BadInvalidArgument);
    m_var->unregisterDataChangeMonitoredItem(item.get());
}

// Writers and threads that add and remove HasCondition references at once.
TEST_F(ValueChanges, WritesWhileConditionsComeAndGo) {
    s_QxServerCallbacks.m_QxSConditionOnVariableChanged = OnConditionVariableChanged;
    // Both writers reach the condition callback without the lock, and the step vector could not
    // take notes from two threads at once.
    g_steps = nullptr;
    std::vector<KwCmnPointer<QxServerCondition>> conditions;
    for (unsigned int i = 0; i < 4; ++i) conditions.push_back(condition(600 + i));
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            DataValueStruct value;
            for (int i = 0; i < 300; ++i) {
                // Writer 0 uses 0 to 299 and writer 1 uses 1000 to 1299, so the value tells which
                // thread wrote it.
                value.m_value.setInt32(w * 1000 + i);
                EXPECT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
            }
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&, c] {
            NodeIdStruct hasCondition = Id(0, 9006);
            for (int i = 0; i < 150; ++i) {
                // Thread 0 alternates between conditions 0 and 1, thread 1 between 2 and 3. They
                // never share one, so no thread removes what the other has just added.
                KwCmnPointer<QxServerCondition> target = conditions[static_cast<size_t>(c * 2 + i % 2)];
                m_var->addReference(target.get(), &hasCondition, true);
                m_var->removeReferenceTo(target.get(), &hasCondition);
            }
        });
    for (auto& t : threads) t.join();
    // Each add was followed by its removal on the same thread, so an entry left over would mean
    // that the list was damaged by simultaneous use.
    EXPECT_EQ(m_var->getConditionToNotifyCount(), 0u);
}

/* The application's clear of a variable (QxSBaseNodeClear, the object
 * interface's BaseNode::clear) comes on its own thread holding no lock. It
 * meets a value write that follows the ValueAsText link, and a HasCondition
 * reference whose first condition makes the variable's block of rare fields:
 * both use the link and the block under the lifetime lock, and so must the
 * clear. The signals between the threads are relaxed, so that only the
 * locks order the accesses; ThreadSanitizer reports a clear that touches the
 * link or the block outside the lock. */
TEST_F(ValueChanges, AnApplicationsClearMeetsValueWritesAndNewConditionsUnderTheLifetimeLock) {
    // Linked: its property is followed by the writes while the clear unlinks it.
    KwCmnPointer<QxServerVariable> linked(new QxServerVariable());
    linked->m_nodeId.setNumeric_API(2, 700);
    ASSERT_EQ(code(m_root->addNode(linked.get())), OpcUa_Good);
    KwCmnPointer<QxServerVariable> text = property(linked.get(), "ValueAsText", 701);
    // Makes sure that the link exists before the threads start; without it the writes would have
    // nothing to follow and the test would prove nothing.
    ASSERT_EQ(linked->getValueAsTextProperty().get(), text.get());
    std::atomic<int> writes{0};
    std::atomic<bool> cleared{false};
    std::thread writer([&] {
        DataValueStruct value;
        // Writes until the clear is seen to be over, so writes can fall before, during and after
        // it. The main thread clears only after two writes have finished.
        for (int i = 0; !cleared.load(std::memory_order_relaxed) || i < 2; ++i) {
            value.m_value.setInt32(i);
            // The write must stay Good after the clear as well; it then just has no text property
            // to update.
            EXPECT_EQ(code(linked->setDataValue_API(&value)), OpcUa_Good);
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (writes.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    linked->clear();
    cleared.store(true, std::memory_order_relaxed);
    writer.join();
    // Later writes do not bring the link back: it is still null once the writer has ended.
    EXPECT_TRUE(linked->getValueAsTextProperty().isNull());

    // Plain: the block is made for a condition just before the clear looks at it.
    KwCmnPointer<QxServerVariable> plain(new QxServerVariable());
    plain->m_nodeId.setNumeric_API(2, 702);
    ASSERT_EQ(code(m_root->addNode(plain.get())), OpcUa_Good);
    KwCmnPointer<QxServerCondition> watching = condition(703);
    std::atomic<bool> added{false};
    std::thread adder([&] {
        // The first condition of this variable, so this call is the one that makes the block. It
        // is added directly and has no HasCondition reference.
        EXPECT_EQ(code(plain->addConditionToNotify(watching)), OpcUa_Good);
        added.store(true, std::memory_order_relaxed);
    });
    while (!added.load(std::memory_order_relaxed)) std::this_thread::yield();
    plain->clear();
    // Joins before the checks, since the relaxed flag orders none of the adder's other memory
    // accesses.
    adder.join();
    // The clear leaves this entry in place: it was added directly, so no reference leads to its
    // removal.
    EXPECT_EQ(plain->getConditionToNotifyCount(), 1u);
    EXPECT_TRUE(plain->getValueAsTextProperty().isNull());
}

}  // namespace valuechanges_test
