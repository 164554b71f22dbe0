/* Data access items over a loaded server: the property setters, the write
 * checks of the analog, multi-state and multi-state value items, their
 * states, and constructors that leave nothing behind when a step fails. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/server/addressspaceroot.h"
#include "api/server/dataitems.h"
#include "api/server/nodetwins.h"
#include "api/server/transactions.h"
#include "api/statics.h"
#include "api/value.h"
#include "api/values/datavalue.h"
#include "api/values/datetime.h"
#include "api/values/euinformation.h"
#include "api/values/localizedtext.h"
#include "api/values/nodeid.h"
#include "api/values/numericrange.h"
#include "api/values/qualifiedname.h"
#include "api/values/range.h"
#include "api/values/writevalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerNodeClassApi.h"
#include "capi/QxServerTransactionApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"

namespace serveritems_test {

using Velquin::DataValue;
using Velquin::EnumValueType;
using Velquin::LocalizedText;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using Velquin::Range;
using Velquin::Value;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
// The attribute id of Value in OPC UA, the attribute on which the items check their states and
// ranges.
constexpr unsigned int cValue = 13;

// A copy of a core variable's DataValue.
DataValue ValueOf(const BaseNode& node) {
    // The view is bound to the core variable's handle, and the caller gets a DataValue made from
    // it. Where other threads change the node, the tests call this with the NodeChangeLock held,
    // so that a state and its list are read as one picture.
    Velquin::InnerDataValue view;
    view.initInner(QxSVariableGetDataValueHandle(node.getCoreHandle()));
    return DataValue(view);
}

// A property that does not exist gives an empty DataValue and not a null pointer, so the caller's
// comparison decides the outcome.
DataValue PropertyOf(BaseNode& node, const std::string& name) {
    ObjectPointer<Variable> property = node.getVariable(name);
    return property.get() == nullptr ? DataValue() : ValueOf(*property);
}

// A Write request as the core makes one, for attribute with value (and an index range when one is given).
ObjectPointer<WriteRequest> Write(unsigned int attribute, const Value& value, const char* range = "") {
    // The request is made in the core and then reached through its API twin, so the handler under
    // test gets the kind of object a client's write produces.
    void* core = QxSWriteRequest_Internal_Construct(nullptr, true);
    Velquin::Base* twin = static_cast<Velquin::Base*>(QxGetApiHandle(core, true));
    // The ObjectPointer takes a reference of its own, so the one that came with the twin is given
    // back on the next line. If the twin is of another class the cast gives null, the twin is
    // still released, and the caller gets an empty pointer.
    ObjectPointer<WriteRequest> request(dynamic_cast<WriteRequest*>(twin));
    if (twin != nullptr) twin->release();
    if (request.get() == nullptr) return request;
    Velquin::IWriteValue* item = request->getWriteValue();
    item->setAttributeId(static_cast<tagEnumAttributeId>(attribute));
    // An empty string leaves the index range unset. Setting one, even "0", is enough to make the
    // multi-state items refuse the write.
    if (*range != '\0') item->setIndexRange(Velquin::NumericRange(range));
    DataValue written;
    written.setValue(value);
    item->setValue(&written);
    return request;
}

// This helper and the next three each fix the type of the Value as well as its content. The type
// matters: a multi-state item takes the UInt32 1 but refuses the Byte 1.
Value Double(double x) {
    Value v;
    v.setDouble(x);
    return v;
}
Value Int32(int x) {
    Value v;
    v.setInt32(x);
    return v;
}
Value UInt32(unsigned int x) {
    Value v;
    v.setUInt32(x);
    return v;
}
Value Text(const std::string& text) {
    Value v;
    // The text needs a variable of its own because setLocalizedText takes a pointer to it. The
    // empty second argument is the locale.
    LocalizedText t(text, "");
    v.setLocalizedText(&t);
    return v;
}

// An entry pairs a number with a display name. The multi-state value item identifies entries by
// the number alone, so two entries may not share one even if their names differ.
EnumValueType Entry(long long number, const std::string& name) {
    EnumValueType entry;
    entry.setValue(number);
    entry.setDisplayName(LocalizedText(name, ""));
    return entry;
}

// One client write of a table: the attribute, the value, an index range ("" none) and the status it completes with.
struct WriteCase {
    const char* what;
    unsigned int attribute;
    Value value;
    const char* range;
    // For a refusal both the handler's answer and the completion status must equal this; for Good
    // the tests look first of all at the completion.
    unsigned int status;
};

class ServerItems : public LoadedServer::Fixture {
protected:
    ServerItems() : LoadedServer::Fixture("urn:ostrik:test:serveritems") {}
    // The written item is the test's, writable.
    template <class T>
    static void Writable(const ObjectPointer<T>& item) {
        // Level 3 allows reading and writing, so a refused write in these tests comes from the
        // item's own checks and not from the access level.
        ASSERT_EQ(QxSVariableSetAccessLevel(item->getCoreHandle(), 3), 0u);
    }
    // The status the handler answered and the one the request was completed with.
    struct Outcome {
        unsigned int answered;
        unsigned int completed;
    };
    static Outcome Handle(BaseNode& item, const ObjectPointer<WriteRequest>& request) {
        // The answer is taken first and the request's status only after the handler has returned,
        // with no waiting in between: the tests count on the write being completed within the
        // call.
        const unsigned int answered = Code(item.handleWriteRequest(nullptr, request.get()));
        return {answered, Code(request->getStatusCode())};
    }
    // Counts the nodes of the whole address space, so that a leftover under a generated NodeId
    // shows up even though the test cannot know its id.
    static size_t NodeCount() { return QxServerAddressSpaceRoot::instance()->getNodeCount(); }
};

/* Every property setter: BadInvalidState on an item not initialised (and
 * nothing made), the value in its property after init(nullptr). */
TEST_F(ServerItems, PropertySettersWriteOnlyAnExistingProperty) {
    // The range and the units are captured by reference in the table below, so they have to live
    // as long as the table does.
    Range range(0.0, 100.0);
    Velquin::EUInformation units;
    units.setUnitId(4408652);
    units.setDisplayName(LocalizedText("degC", ""));
    // Each row names a property, makes a fresh item, sets the property and checks what was stored.
    // The items are held as DataItem so that one loop serves all classes; the setters cast back by
    // reference, which throws if a row pairs a setter with the wrong class.
    struct Case {
        const char* property;
        std::function<ObjectPointer<DataItem>()> make;
        std::function<tagEnumStatusCode(DataItem&)> set;
        std::function<bool(const DataValue&)> holds;
    } cases[] = {
        {"Definition", [] { return DataItem::create(); },
         [](DataItem& i) { return i.setDefinition("level of the tank"); },
         [](const DataValue& v) { return v.getValue()->getString() == "level of the tank"; }},
        {"ValuePrecision", [] { return DataItem::create(); }, [](DataItem& i) { return i.setPrecision(2.0); },
         [](const DataValue& v) { return v.getValue()->getDouble() == 2.0; }},
        {"EURange", [] { return ObjectPointer<DataItem>(AnalogItem::create()); },
         [&](DataItem& i) { return dynamic_cast<AnalogItem&>(i).setEURange(range); },
         [](const DataValue& v) { return v.getValue()->getRange().getHigh() == 100.0; }},
        {"InstrumentRange", [] { return ObjectPointer<DataItem>(AnalogItem::create()); },
         [&](DataItem& i) { return dynamic_cast<AnalogItem&>(i).setInstrumentRange(range); },
         [](const DataValue& v) { return v.getValue()->getRange().getLow() == 0.0; }},
        {"EngineeringUnits", [] { return ObjectPointer<DataItem>(AnalogItem::create()); },
         [&](DataItem& i) { return dynamic_cast<AnalogItem&>(i).setEngineeringUnits(units); },
         [](const DataValue& v) { return v.getValue()->getEUInformation().getUnitId() == 4408652; }},
        {"TrueState", [] { return ObjectPointer<DataItem>(TwoStateItem::create()); },
         [](DataItem& i) { return dynamic_cast<TwoStateItem&>(i).setTrueText(LocalizedText("Open", "en")); },
         [](const DataValue& v) { return v.getValue()->getLocalizedText().getText() == "Open"; }},
        {"FalseState", [] { return ObjectPointer<DataItem>(TwoStateItem::create()); },
         [](DataItem& i) { return dynamic_cast<TwoStateItem&>(i).setFalseText(LocalizedText("Shut", "en")); },
         [](const DataValue& v) { return v.getValue()->getLocalizedText().getText() == "Shut"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        ObjectPointer<DataItem> item = c.make();
        ASSERT_NE(item.get(), nullptr);
        // The same setter runs twice on one item, before and after init. The refusal and the
        // success therefore differ only in whether init has made the property.
        EXPECT_EQ(Code(c.set(*item)), OpcUa_BadInvalidState);
        EXPECT_EQ(item->getVariable(std::string(c.property)).get(), nullptr) << "the setter made nothing";
        ASSERT_EQ(Code(item->init(nullptr)), 0u);
        EXPECT_EQ(Code(c.set(*item)), 0u);
        // Reads the value back from the property node itself, so a setter that answered Good
        // without storing anything would be caught.
        EXPECT_TRUE(c.holds(PropertyOf(*item, c.property)));
    }
}

TEST_F(ServerItems, InitDefaultsToEachClassesType) {
    // No row passes a type, so init has to choose one by class. The plain discrete item shares
    // DataItemType with the data item; the other four each have a type of their own.
    struct Case {
        const char* what;
        ObjectPointer<DataItem> item;
        const Velquin::INodeId* type;
    } cases[] = {
        {"data", DataItem::create(), Velquin::Statics::VariableTypeId_DataItemType},
        {"discrete", ObjectPointer<DataItem>(DiscreteItem::create()), Velquin::Statics::VariableTypeId_DataItemType},
        {"two-state", ObjectPointer<DataItem>(TwoStateItem::create()),
         Velquin::Statics::VariableTypeId_TwoStateDiscreteType},
        {"multi-state", ObjectPointer<DataItem>(MultiStateItem::create()),
         Velquin::Statics::VariableTypeId_MultiStateDiscreteType},
        {"multi-state value", ObjectPointer<DataItem>(MultiStateValueItem::create()),
         Velquin::Statics::VariableTypeId_MultiStateValueDiscreteType},
        {"analog", ObjectPointer<DataItem>(AnalogItem::create()), Velquin::Statics::VariableTypeId_AnalogItemType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Code(c.item->init(nullptr)), 0u);
        EXPECT_TRUE(c.item->isInstanceOfUaType(c.type, false));
    }
}

// create with attributes names the item and leaves it out of the address space, without members.
TEST_F(ServerItems, CreateWithAttributesDoesNotInitialise) {
    // Taken before the two creates, so an equal count afterwards shows that neither item entered
    // the address space.
    const size_t before = NodeCount();
    ObjectPointer<DataItem> data = DataItem::create(NodeId(1, 7400u), LocalizedText("Shown", "en"), QualifiedName("Data", 1));
    ObjectPointer<DiscreteItem> discrete =
        DiscreteItem::create(NodeId(1, 7401u), LocalizedText("Switch", ""), QualifiedName("Switch", 1));
    EXPECT_EQ(data->getNodeId()->toString(), "ns=1;i=7400");
    EXPECT_EQ(data->getDisplayName()->getText(), "Shown");
    EXPECT_EQ(data->getBrowseName()->getName(), "Data");
    EXPECT_EQ(discrete->getNodeId()->toString(), "ns=1;i=7401");
    EXPECT_EQ(NodeCount(), before);
    // The precision has no property to go to until init has run, and the same call succeeds right
    // after it.
    EXPECT_EQ(Code(data->setPrecision(2.0)), OpcUa_BadInvalidState);
    ASSERT_EQ(Code(data->init(nullptr)), 0u);
    EXPECT_EQ(Code(data->setPrecision(2.0)), 0u);
    EXPECT_EQ(data->getNodeId()->toString(), "ns=1;i=7400") << "init keeps the NodeId given";
}

/* InstrumentRange [0, 100]: what reads as a Double is checked, bounds and
 * NaN pass, what has no implicit cast and other attributes go on unchecked. */
TEST_F(ServerItems, AnalogWritesAreCheckedAgainstTheInstrumentRange) {
    const NodeId cDouble(Velquin::Statics::DataTypeId_Double);
    // The range given to create ends at 50, yet 100.0 is accepted below. So the limit that writes
    // are checked against is the InstrumentRange set afterwards.
    ObjectPointer<AnalogItem> item =
        AnalogItem::create(NodeId(1, 7000u), &cDouble, LocalizedText("Level", ""),
                           QualifiedName("Level", 1), Range(0.0, 50.0));
    ASSERT_NE(item.get(), nullptr);
    ASSERT_EQ(item->getNodeId()->toString(), "ns=1;i=7000");
    Writable(item);
    ASSERT_EQ(Code(item->setInstrumentRange(Range(0.0, 100.0))), 0u);
    Value bytes;
    bytes.setByteString(reinterpret_cast<const unsigned char*>("ab"), 2);
    // The refused flag says only whether the range check stops the write. A row marked false may
    // still be turned down later for another reason.
    struct Case {
        const char* what;
        unsigned int attribute;
        Value value;
        bool refused;
    } cases[] = {
        {"the upper bound", cValue, Double(100.0), false},
        {"above", cValue, Double(100.5), true},
        {"the lower bound", cValue, Double(0.0), false},
        {"an Int32 below, by its implicit cast", cValue, Int32(-1), true},
        {"an Int32 within", cValue, Int32(7), false},
        {"NaN", cValue, Double(std::numeric_limits<double>::quiet_NaN()), false},
        {"a ByteString, which has no cast to Double", cValue, bytes, false},
        {"MinimumSamplingInterval is not a value", 19, Double(1000.0), false},
    };
    // The order of the rows matters for the check after the loop: NaN is the last Double written,
    // so moving that row changes the value found there. Comparisons with NaN are false, so neither
    // "below the low bound" nor "above the high bound" applies to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPointer<WriteRequest> request = Write(c.attribute, c.value);
        const Outcome outcome = Handle(*item, request);
        if (c.refused) {
            EXPECT_EQ(outcome.answered, OpcUa_BadOutOfRange);
            EXPECT_EQ(outcome.completed, OpcUa_BadOutOfRange);
        } else {
            // Only the range status is ruled out, not every failure: a ByteString gets past the
            // range check and can still be refused because the variable holds a Double.
            EXPECT_NE(outcome.completed, OpcUa_BadOutOfRange);
        }
    }
    EXPECT_TRUE(std::isnan(ValueOf(*item).getValue()->getDouble())) << "the last Double that passed";

    // Without InstrumentRange any value passes the check.
    ObjectPointer<AnalogItem> open = AnalogItem::create();
    // init(nullptr) may or may not make an InstrumentRange, so the property is removed if it is
    // there. That way the write of 1e9 surely meets an item without one.
    ASSERT_EQ(Code(open->init(nullptr)), 0u);
    Writable(open);
    ObjectPointer<Variable> instrumentRange = open->getVariable(std::string("InstrumentRange"));
    if (instrumentRange.get() != nullptr) {
        ASSERT_EQ(Code(instrumentRange->remove()), 0u);
    }
    EXPECT_EQ(Handle(*open, Write(cValue, Double(1e9))).completed, 0u);
}

TEST_F(ServerItems, MultiStateStatesGrowAndIndexTheirTexts) {
    const NodeId stringsId(1, 7101u);
    // The optional last argument chooses the NodeId of the EnumStrings property; other tests pass
    // null and let one be generated.
    ObjectPointer<MultiStateItem> item =
        MultiStateItem::create(NodeId(1, 7100u), LocalizedText("Mode", ""), QualifiedName("Mode", 1), &stringsId);
    ASSERT_NE(item.get(), nullptr);
    // 0xFFFFFFFF marks "no state", as it cannot be the index of a real text. addState answers the
    // same number when it cannot add, so callers have to tell it apart from an index.
    EXPECT_EQ(ValueOf(*item).getValue()->getUInt32(), 0xFFFFFFFFu) << "no state yet";
    ObjectPointer<Variable> strings = item->getVariable(std::string("EnumStrings"));
    ASSERT_NE(strings.get(), nullptr);
    EXPECT_EQ(strings->getNodeId()->toString(), "ns=1;i=7101");
    EXPECT_EQ(item->addState(LocalizedText("Off", "")), 0u) << "a value that is no text list counts as none";
    // The index answered is the length of the list before the new text is appended: one text there
    // gives 1, two give 2.
    EXPECT_EQ(item->addState(LocalizedText("Manual", "")), 1u);
    EXPECT_EQ(item->addState(LocalizedText("Auto", "")), 2u);
    EXPECT_EQ(PropertyOf(*item, "EnumStrings").getValue()->getLocalizedTextArray().size(), 3u);

    // Three texts have the indexes 0 to 2, so 3 is the first index outside the list.
    EXPECT_EQ(Code(item->setState(3)), OpcUa_BadOutOfRange);
    // The clock is read before the state is set. A source timestamp at or after this moment can
    // only have been written by setState, not left over from creation.
    const Velquin::DateTime before = Velquin::DateTime::getUtcNow();
    ASSERT_EQ(Code(item->setState(2)), 0u);
    DataValue now = ValueOf(*item);
    // Data type 7 is UInt32: the state is stored as the index, not as the text it stands for.
    EXPECT_EQ(static_cast<unsigned int>(now.getValue()->getDataType()), 7u);
    EXPECT_EQ(now.getValue()->getUInt32(), 2u);
    EXPECT_GE(now.getSourceTimestamp()->compare(before), 0) << "a fresh source time";
    EXPECT_EQ(item->addState(LocalizedText("Service", "")), 3u) << "three entries: the next is 3";

    ObjectPointer<MultiStateItem> bare = MultiStateItem::create();
    EXPECT_EQ(bare->addState(LocalizedText("Off", "")), 0xFFFFFFFFu) << "no EnumStrings before init";
    // setState fails for want of the list itself, which has a status of its own; an index outside
    // an existing list gives BadOutOfRange.
    EXPECT_EQ(Code(bare->setState(0)), OpcUa_BadNodeIdUnknown);
}

// Two threads adding states to one item each keep every entry of theirs.
TEST_F(ServerItems, ConcurrentAddStatesKeepEveryEntry) {
    // The state list is read, extended and written back by each addState. If two calls overlapped
    // in this, one would overwrite the other's text and both would answer the same index.
    ObjectPointer<MultiStateItem> item =
        MultiStateItem::create(NodeId(1, 7120u), LocalizedText("Mode", ""), QualifiedName("Mode", 1), nullptr);
    constexpr int cEach = 150;
    std::vector<unsigned int> indexes[2];
    std::vector<std::thread> threads;
    // Works as a starting line: each thread counts itself in and yields until both are there, so
    // the loops overlap and one thread does not finish before the other begins.
    std::atomic<int> ready{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            // Thread 0 adds s0 to s149 and thread 1 adds s150 to s299. Each thread writes only to
            // its own index vector, so the vectors need no lock.
            for (int i = 0; i < cEach; ++i)
                indexes[t].push_back(item->addState(LocalizedText("s" + std::to_string(t * cEach + i), "")));
        });
    }
    // The joins come before any result is read, because the index vectors are plain memory that
    // the threads fill.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(PropertyOf(*item, "EnumStrings").getValue()->getLocalizedTextArray().size(), 2u * cEach);
    // Merges both threads' answers: 300 different indexes of which the largest is 299 can only be
    // 0 to 299 without a gap. A failed add would show as 0xFFFFFFFF at the top.
    std::set<unsigned int> distinct(indexes[0].begin(), indexes[0].end());
    distinct.insert(indexes[1].begin(), indexes[1].end());
    EXPECT_EQ(distinct.size(), 2u * cEach) << "each call got its own index";
    EXPECT_EQ(*distinct.rbegin(), 2u * cEach - 1);
}

/* Two threads add EnumValues entries to one item at once: every entry
 * answered Good stays listed, and no number is listed twice (of two adds of
 * one number, the later is refused). Thread t's i-th number is
 * i * stride + t * offset. */
TEST_F(ServerItems, ConcurrentValueStatesKeepEveryEntryOnce) {
    constexpr int cEach = 100;
    struct Case {
        const char* what;
        int stride;
        int offset;
        // The number of entries the list must hold at the end, which is also the number of adds
        // that must answer Good.
        size_t listed;
    };
    // With stride 2 and offset 1, thread 0 adds 0, 2, ... 198 and thread 1 adds 1, 3, ... 199, so
    // all 200 are listed. With stride 1 and offset 0 both add 0 to 99, so 100 are listed and the
    // other 100 adds are refused.
    const Case cases[] = {
        {"numbers of their own", 2, 1, 2u * cEach},
        {"the same numbers", 1, 0, cEach},
    };
    const NodeId cInt32(Velquin::Statics::DataTypeId_Int32);
    // Moves on with each case, so the second item does not ask for a NodeId the first one took.
    unsigned int number = 7130u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPointer<MultiStateValueItem> item = MultiStateValueItem::create(
            NodeId(1, number++), LocalizedText("Gear", ""), QualifiedName("Gear", 1), &cInt32, nullptr, nullptr);
        ASSERT_NE(item.get(), nullptr);
        std::atomic<int> ready{0};
        std::atomic<size_t> good{0};
        std::atomic<size_t> duplicate{0};
        std::atomic<size_t> other{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                for (int i = 0; i < cEach; ++i) {
                    const int value = i * c.stride + t * c.offset;
                    const unsigned int status = Code(item->addState(Entry(value, "e" + std::to_string(value))));
                    // The conditional chooses one of the three counters itself, not a copy, and
                    // the increment in front applies to it. Atomic counters are needed because
                    // both threads count into the same ones.
                    ++(status == 0 ? good : status == OpcUa_BadInvalidArgument ? duplicate : other);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        const std::vector<EnumValueType> entries =
            PropertyOf(*item, "EnumValues").getValue()->getEnumValueTypeArray();
        std::set<long long> numbers;
        // A set drops repeats, so it is smaller than the list exactly when some number is listed
        // more than once.
        for (const EnumValueType& entry : entries) numbers.insert(entry.getValue());
        EXPECT_EQ(entries.size(), c.listed) << "entries answered Good were lost";
        EXPECT_EQ(numbers.size(), entries.size()) << "a number is listed twice";
        EXPECT_EQ(good.load(), c.listed);
        // Of the 200 adds, those not listed must all have been refused as duplicates: 200 - 200 =
        // 0 in the first case and 200 - 100 = 100 in the second.
        EXPECT_EQ(duplicate.load(), 2u * cEach - c.listed);
        EXPECT_EQ(other.load(), 0u);
    }
}

/* One thread sets the state 2 again and again. The other, holding the
 * lifetime lock as the item's own changes do, takes the entry 2 out of
 * EnumValues only while the value is not 2 (moving it to 1 first), and puts
 * it back the next round; each round it finds the value listed. A setState
 * that checked the list outside that hold could store 2 after the entry went. */
TEST_F(ServerItems, AValueStateIsStoredOnlyWhileItsEntryIsListed) {
    const NodeId cInt32(Velquin::Statics::DataTypeId_Int32);
    ObjectPointer<MultiStateValueItem> item = MultiStateValueItem::create(
        NodeId(1, 7140u), LocalizedText("Gear", ""), QualifiedName("Gear", 1), &cInt32, nullptr, nullptr);
    ASSERT_NE(item.get(), nullptr);
    ASSERT_EQ(Code(item->addState(Entry(1, "one"))), 0u);
    ASSERT_EQ(Code(item->addState(Entry(2, "two"))), 0u);
    // Starts from a listed state, so the first round already finds the value among the entries.
    ASSERT_EQ(Code(item->setState(Int32(1))), 0u);
    ObjectPointer<Variable> values = item->getVariable(std::string("EnumValues"));
    ASSERT_NE(values.get(), nullptr);
    // Builds the whole EnumValues list, with or without the entry 2. The test writes it straight
    // to the property, because the entry has to disappear as well as come back.
    const auto list = [](bool withTwo) {
        std::vector<EnumValueType> entries = {Entry(1, "one")};
        if (withTwo) entries.push_back(Entry(2, "two"));
        DataValue written;
        written.getValue()->setEnumValueTypeArray(entries);
        return written;
    };
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    // Tries the state 2 without pause. Some attempts are refused because the entry is out at that
    // moment, so only the Good ones are counted.
    std::thread setter([&] {
        while (!done.load())
            if (Code(item->setState(Int32(2))) == 0) ++stored;
    });
    int unlisted = 0;
    for (int round = 0; round < 3000; ++round) {
        // Held for the whole round, so the value and the list are read and changed as one step.
        // setState and setDataValue are called with it held, so the lock must let the same thread
        // take it again.
        NodeTwins::NodeChangeLock lock;
        const int value = ValueOf(*item).getValue()->getInt32();
        bool two = false;
        bool listed = false;
        // One pass answers two questions: whether the entry 2 is in the list now, and whether the
        // entry of the stored value is.
        for (const EnumValueType& entry : ValueOf(*values).getValue()->getEnumValueTypeArray()) {
            two = two || entry.getValue() == 2;
            listed = listed || entry.getValue() == value;
        }
        // Judged before this round changes anything, so it looks at what the setter thread did
        // since the last hold.
        if (!listed) ++unlisted;
        // Without this step the test would itself leave the value 2 behind without its entry and
        // count its own change as an error.
        if (two && value == 2) {
            ASSERT_EQ(Code(item->setState(Int32(1))), 0u);
        }
        // Turns the entry round each time: a round that finds {1, 2} writes {1}, and the next one
        // writes {1, 2} again.
        ASSERT_EQ(Code(values->setDataValue(list(!two))), 0u);
    }
    // The thread is told to stop and joined before the result is judged, so the count of stored
    // states printed with it is final.
    done = true;
    setter.join();
    EXPECT_EQ(unlisted, 0) << "a state stored after its entry was taken out; " << stored.load() << " stored";
}

/* A client's Write of a state checks it against the state list and stores
 * it in one hold of the lifetime lock. One thread writes the last state of
 * the list again and again; the other, holding that lock as the item's own
 * changes do, sets the first state and takes the last entry out in one
 * hold, and in its next hold finds the stored state listed before it puts
 * the entry back. A Write that checked the list before a shrink and stored
 * after it leaves a state the list does not hold. */
TEST_F(ServerItems, AWrittenStateIsStoredOnlyWhileItsEntryIsListed) {
    const NodeId cInt32(Velquin::Statics::DataTypeId_Int32);
    // Makes a list of count texts. Their states are their positions, so texts(3) allows 0, 1 and
    // 2, and texts(2) no longer allows 2.
    const auto texts = [](size_t count) {
        std::vector<LocalizedText> entries;
        for (size_t i = 0; i < count; ++i) entries.push_back(LocalizedText("state " + std::to_string(i), ""));
        DataValue list;
        list.getValue()->setLocalizedTextArray(entries);
        return list;
    };
    // Makes entries numbered from 1 to last. Here the state is the entry's number, so numbers(2)
    // no longer allows 3.
    const auto numbers = [](long long last) {
        std::vector<EnumValueType> entries;
        for (long long n = 1; n <= last; ++n) entries.push_back(Entry(n, "n" + std::to_string(n)));
        DataValue list;
        list.getValue()->setEnumValueTypeArray(entries);
        return list;
    };
    ObjectPointer<MultiStateItem> strings =
        MultiStateItem::create(NodeId(1, 7150u), LocalizedText("Mode", ""), QualifiedName("Mode", 1), nullptr);
    ObjectPointer<MultiStateValueItem> values = MultiStateValueItem::create(
        NodeId(1, 7160u), LocalizedText("Gear", ""), QualifiedName("Gear", 1), &cInt32, nullptr, nullptr);
    ASSERT_NE(strings.get(), nullptr);
    ASSERT_NE(values.get(), nullptr);
    // Both kinds of item go through the same rounds. A row holds the full and the shrunk list, the
    // state the client writes, which only the full list contains, and a first state that both
    // lists contain.
    struct Case {
        const char* what;
        ObjectPointer<DiscreteItem> item;
        const char* property;
        DataValue full;
        DataValue shrunk;
        Value written;
        std::function<tagEnumStatusCode()> setFirst;
        std::function<bool(const DataValue& state, const DataValue& list)> listed;
    };
    // The written state is the last one of each full list: index 2 of three texts, and number 3 of
    // the entries 1 to 3.
    const Case cases[] = {
        {"EnumStrings", ObjectPointer<DiscreteItem>(strings), "EnumStrings", texts(3), texts(2), UInt32(2),
         [&] { return strings->setState(0); },
         [](const DataValue& state, const DataValue& list) {
             // After the shrink two texts are left, so a stored 2 gives 2 < 2, which is false, and
             // counts as unlisted.
             return state.getValue()->getUInt32() < list.getValue()->getLocalizedTextArray().size();
         }},
        {"EnumValues", ObjectPointer<DiscreteItem>(values), "EnumValues", numbers(3), numbers(2), Int32(3),
         [&] { return values->setState(Int32(1)); },
         [](const DataValue& state, const DataValue& list) {
             // The numbers need not match the positions, so the entries are searched one by one.
             for (const EnumValueType& entry : list.getValue()->getEnumValueTypeArray())
                 if (entry.getValue() == state.getValue()->getInt32()) return true;
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer goes through the client's path, so the item has to be writable for any of its
        // writes to be stored.
        Writable(c.item);
        ObjectPointer<Variable> list = c.item->getVariable(std::string(c.property));
        ASSERT_NE(list.get(), nullptr);
        // The full list goes in before the first state is set, so the state and the list agree
        // when the writer starts.
        ASSERT_EQ(Code(list->setDataValue(c.full)), 0u);
        ASSERT_EQ(Code(c.setFirst()), 0u);
        std::atomic<bool> done{false};
        std::atomic<int> stored{0}, attempts{0};
        std::thread writer([&] {
            while (!done.load()) {
                // Each attempt makes a new request, as a request is completed once and then
                // carries its status. The success is counted before the attempt is, so a finished
                // attempt has already been entered in both counters.
                if (Handle(*c.item, Write(cValue, c.written)).completed == 0) ++stored;
                ++attempts;
                /* Where both threads share one core, the rounds' yields
                 * would otherwise hand this loop a whole time slice each
                 * (25 s for the two cases instead of 3 under ThreadSanitizer). */
                std::this_thread::yield();
            }
        });
        int unlisted = 0;
        // Rounds go on until the writer got some writes in (it may be slow to get the lock), or a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // At least 2000 rounds, and more until 20 writes were stored. The deadline ends the loop
        // in any case, so a writer that never succeeds leads to a failed check after the loop and
        // not to a hang.
        for (int round = 0; (round < 2000 || stored.load() < 20) && std::chrono::steady_clock::now() < deadline;
             ++round) {
            {
                NodeTwins::NodeChangeLock lock;
                // The state moves to the first one before the list shrinks, both in one hold.
                // Whatever unlisted state turns up later was therefore stored by the writer.
                EXPECT_EQ(Code(c.setFirst()), 0u);
                EXPECT_EQ(Code(list->setDataValue(c.shrunk)), 0u);
            }
            // The list is short and the lock is free at this point. A write that had checked the
            // full list earlier would store its state now, and the yield invites it to.
            std::this_thread::yield();
            {
                NodeTwins::NodeChangeLock lock;
                // The check has to come before the full list is put back, since that would make
                // the written state listed again and hide the error.
                if (!c.listed(ValueOf(*c.item), ValueOf(*list))) ++unlisted;
                EXPECT_EQ(Code(list->setDataValue(c.full)), 0u);
            }
            // The writer gets its turn with the whole list: an attempt begun after the release.
            const int before = attempts.load();
            // Waits for two more finished attempts: the first may have begun while the list was
            // still short, but the second began after the release. The limit of 200000 yields
            // keeps a starved writer from blocking the round.
            for (int i = 0; i < 200000 && attempts.load() < before + 2; ++i) std::this_thread::yield();
        }
        done = true;
        // The writer uses this case's row and counters by reference, so it has to end before the
        // loop moves on to the next case.
        writer.join();
        EXPECT_EQ(unlisted, 0) << "a state stored after its entry was taken out; " << stored.load() << " stored";
        // Without a single stored write the count of unlisted states would be 0 for no good
        // reason, so the test asks for at least one.
        EXPECT_GT(stored.load(), 0) << "the writes were refused throughout";
    }
}

TEST_F(ServerItems, MultiStateWritesTakeOnlyAUInt32IndexWithoutRange) {
    ObjectPointer<MultiStateItem> item =
        MultiStateItem::create(NodeId(1, 7110u), LocalizedText("Mode", ""), QualifiedName("Mode", 1), nullptr);
    Writable(item);
    // Gives the states 0, 1 and 2, so 3 in the table below is the first index past the texts.
    for (const char* text : {"Off", "Manual", "Auto"}) item->addState(LocalizedText(text, ""));
    // Only the first row is accepted. The Byte row shows that the type is compared without
    // casting, and the DisplayName row that an index range is refused on other attributes as well.
    const WriteCase cases[] = {
        {"a UInt32 index", cValue, UInt32(1), "", OpcUa_Good},
        {"a Byte, though 1 is an index", cValue, Value(static_cast<unsigned char>(1)), "", OpcUa_BadTypeMismatch},
        {"an index past the texts", cValue, UInt32(3), "", OpcUa_BadOutOfRange},
        {"an index range", cValue, UInt32(1), "0", OpcUa_BadIndexRangeNoData},
        {"an index range on DisplayName", 4, Text("Mode"), "0", OpcUa_BadIndexRangeNoData},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Handle(*item, Write(c.attribute, c.value, c.range));
        EXPECT_EQ(outcome.completed, c.status);
        // The handler's own answer is checked only for refusals; for an accepted write the
        // completion status counts.
        if (c.status != OpcUa_Good) {
            EXPECT_EQ(outcome.answered, c.status);
        }
    }
    // The accepted first row stored 1, and the refused rows after it left that value alone.
    EXPECT_EQ(ValueOf(*item).getValue()->getUInt32(), 1u);

    // A request that already carries a bad status is completed with it.
    ObjectPointer<WriteRequest> request = Write(cValue, UInt32(2));
    request->setStatusCode(static_cast<tagEnumStatusCode>(OpcUa_BadUserAccessDenied));
    EXPECT_EQ(Handle(*item, request).completed, OpcUa_BadUserAccessDenied);
    EXPECT_EQ(ValueOf(*item).getValue()->getUInt32(), 1u);
}

TEST_F(ServerItems, MultiStateValueEntriesStayUniqueAndStatesKeepTheirType) {
    const NodeId cInt32(Velquin::Statics::DataTypeId_Int32);
    const NodeId valuesId(1, 7201u), textId(1, 7202u);
    // The last two arguments choose the NodeIds of EnumValues and ValueAsText, which the next
    // checks read back.
    ObjectPointer<MultiStateValueItem> item = MultiStateValueItem::create(
        NodeId(1, 7200u), LocalizedText("Speed", ""), QualifiedName("Speed", 1),
        &cInt32, &valuesId, &textId);
    ASSERT_NE(item.get(), nullptr);
    EXPECT_EQ(item->getVariable(std::string("EnumValues"))->getNodeId()->toString(), "ns=1;i=7201");
    EXPECT_EQ(item->getVariable(std::string("ValueAsText"))->getNodeId()->toString(), "ns=1;i=7202");
    ASSERT_EQ(Code(item->addState(Entry(1, "Slow"))), 0u);
    ASSERT_EQ(Code(item->addState(Entry(5, "Fast"))), 0u);
    // The name differs but the number 5 is taken, and the number alone decides. The refused entry
    // does not rename the old one either.
    EXPECT_EQ(Code(item->addState(Entry(5, "Faster"))), OpcUa_BadInvalidArgument);
    std::vector<EnumValueType> entries = PropertyOf(*item, "EnumValues").getValue()->getEnumValueTypeArray();
    ASSERT_EQ(entries.size(), 2u) << "the duplicate left the list as it was";
    EXPECT_EQ(entries[1].getDisplayName()->getText(), "Fast");

    // The item was created with Int32, yet a Byte is taken: setState compares the number and then
    // stores the value in the type it came in.
    ASSERT_EQ(Code(item->setState(Value(static_cast<unsigned char>(5)))), 0u);
    DataValue now = ValueOf(*item);
    EXPECT_EQ(static_cast<unsigned int>(now.getValue()->getDataType()), 3u) << "stored as the Byte given";
    EXPECT_EQ(now.getValue()->getUInt8(), 5u);
    Value seven;
    seven.setInt64(7);
    // The Int64 7 can be compared but matches no entry, so it is out of range. The text on the
    // next line cannot be read as a number at all and gets a different status.
    EXPECT_EQ(Code(item->setState(seven)), OpcUa_BadOutOfRange);
    EXPECT_EQ(Code(item->setState(Text("Fast"))), OpcUa_BadInvalidArgument);
    EXPECT_EQ(ValueOf(*item).getValue()->getUInt8(), 5u);
}

TEST_F(ServerItems, MultiStateValueWritesTakeOnlyAnEntrysNumber) {
    const NodeId cInt32(Velquin::Statics::DataTypeId_Int32);
    ObjectPointer<MultiStateValueItem> item =
        MultiStateValueItem::create(NodeId(1, 7210u), LocalizedText("Speed", ""), QualifiedName("Speed", 1),
                                    &cInt32, nullptr, nullptr);
    Writable(item);
    ASSERT_EQ(Code(item->addState(Entry(1, "Slow"))), 0u);
    ASSERT_EQ(Code(item->addState(Entry(5, "Fast"))), 0u);
    // The text row gives BadTypeMismatch here, whereas setState answers BadInvalidArgument to the
    // same value: the client's path and the server's own have separate checks.
    const WriteCase cases[] = {
        {"an entry's number", cValue, Int32(5), "", OpcUa_Good},
        {"a number no entry has", cValue, Int32(6), "", OpcUa_BadOutOfRange},
        {"a value without a cast to Int64", cValue, Text("Fast"), "", OpcUa_BadTypeMismatch},
        {"an index range", cValue, Int32(1), "0", OpcUa_BadIndexRangeNoData},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Handle(*item, Write(c.attribute, c.value, c.range));
        EXPECT_EQ(outcome.completed, c.status);
        EXPECT_EQ(outcome.answered, c.status == OpcUa_Good ? 0u : c.status) << "a hand-over answers the status before it";
    }
    // The accepted 5 is still stored after the three refused writes.
    EXPECT_EQ(ValueOf(*item).getValue()->getInt32(), 5);

    // Without EnumValues every attribute is refused, DisplayName too.
    ObjectPointer<MultiStateValueItem> bare = MultiStateValueItem::create();
    // This item was never initialised, so it has no state list. The write is refused for that
    // reason although DisplayName has nothing to do with states.
    EXPECT_EQ(Handle(*bare, Write(4, Text("Speed"))).completed, OpcUa_BadNodeIdUnknown);
}

/* A constructor whose step fails (here its NodeId names another node) takes
 * the item out of the address space again: nothing stays under a generated
 * NodeId, and the other node is untouched. */
TEST_F(ServerItems, ConstructorsLeaveNoHalfBuiltItem) {
    const NodeId taken(0, 85u);  // Objects
    // The count before any constructor runs. Each failing create is compared with it while the
    // returned pointer is still held, so an equal count means the item was taken out and did not
    // just end with its handle.
    const size_t before = NodeCount();
    // The item enters the address space under a generated id and only then asks for the taken one.
    // The failure comes when the item and its properties already exist, so all of them have to go
    // again.
    ObjectPointer<AnalogItem> analog = AnalogItem::create(taken, nullptr, LocalizedText("Level", ""),
                                                          QualifiedName("Level", 1), Range(0.0, 1.0));
    EXPECT_EQ(NodeCount(), before) << "the analog item inits before it takes its NodeId";
    ObjectPointer<MultiStateItem> multi =
        MultiStateItem::create(taken, LocalizedText("Mode", ""), QualifiedName("Mode", 1), nullptr);
    EXPECT_EQ(NodeCount(), before);
    ObjectPointer<TwoStateItem> two = TwoStateItem::create(taken, LocalizedText("Valve", ""),
                                                           QualifiedName("Valve", 1), LocalizedText("Open", ""),
                                                           LocalizedText("Shut", ""));
    EXPECT_EQ(NodeCount(), before);
    ObjectPointer<BaseNode> objects = AddressSpaceRoot::instance()->getNode(&taken);
    ASSERT_NE(objects.get(), nullptr);
    // The folder keeps its name, so no failed item replaced or renamed the node that owns the id.
    EXPECT_EQ(objects->getBrowseName()->getName(), "Objects");

    // The counterpart with a free NodeId: the count rises, which shows that the equal counts above
    // are due to the clean-up and not to constructors that add nothing.
    ObjectPointer<TwoStateItem> valve = TwoStateItem::create(NodeId(1, 7300u), LocalizedText("Valve", ""),
                                                             QualifiedName("Valve", 1), LocalizedText("Open", ""),
                                                             LocalizedText("Shut", ""));
    EXPECT_GT(NodeCount(), before) << "a complete item stays";
    EXPECT_EQ(PropertyOf(*valve, "TrueState").getValue()->getLocalizedText().getText(), "Open");
}

}  // namespace serveritems_test
