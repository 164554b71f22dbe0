/*
 * Tests the attributes of server variables, and in part of variable types: defaults, reads,
 * writes, the reports to monitored items, default values, and behaviour under concurrent access or
 * failing allocations. The fixture registers an item on one variable; each attribute report lands
 * in m_log, and seen() returns and empties that log, so a test has to drain it before the step it
 * wants to judge. Later tests replace the memory functions or race a setter against readers, and
 * those changes are undone or the threads joined before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "core/application/qxapplication.h"
#include "core/server/qxnodeshape.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/servicestructs.h"
#include "qx_memory.h"
#include "utils/log_capture.h"

namespace variable_test {

namespace {

// The tests name attributes by number: 6 WriteMask, 13 Value, 14 DataType, 15 ValueRank, 16
// ArrayDimensions, 17 AccessLevel, 18 UserAccessLevel, 19 MinimumSamplingInterval, 20 Historizing.
constexpr tagEnumAttributeId Attr(unsigned int id) { return static_cast<tagEnumAttributeId>(id); }

// An item that records the attributes it is told about and the semantic marks.
class SemanticsItem : public RecordingItem {
public:
    // The log is not owned and must outlive the item's registration. The 0 marks this item's
    // entries, while RightsItem below uses 1.
    explicit SemanticsItem(std::vector<std::pair<int, unsigned int>>* log) : RecordingItem(log, 0) {}
    void dataSemanticsChanged() override { ++marks; }
    int marks = 0;
};

// The getter hands out a copy of the lengths that the caller has to free with QxFreeMemory, so
// they are moved into a vector first. With no dimensions the count is 0 and the vector is empty.
std::vector<unsigned int> Dimensions(QxServerVariable& v) {
    unsigned int count = 0;
    unsigned int* dims = nullptr;
    EXPECT_EQ(code(v.getArrayDimensions_API(&count, &dims)), OpcUa_Good);
    std::vector<unsigned int> out(dims, dims + count);
    QxFreeMemory(dims);
    return out;
}

DataValueStruct StringValue(const char* text, tagEnumStatusCode status = QxStatus(OpcUa_Good)) {
    DataValueStruct value;
    value.m_value.setString(text);
    value.m_statusCode = status;
    return value;
}

// Holds one variable in the address space with a recording item registered on it. The variable
// starts with its defaults, so its DataType is BaseDataType and its rank -1 until a test changes
// them.
class Variable : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // DataType nodes the writes name: BaseDataType, Int32, String.
        for (unsigned int number : {24u, 6u, 12u}) {
            // A checked DataType write is refused with BadDataTypeIdUnknown when the address space
            // has no node for the type, so those used below need one.
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
        m_var = new QxServerVariable();
        m_var->m_nodeId.setNumeric_API(2, 500);
        ASSERT_EQ(code(m_root->addNode(m_var.get())), OpcUa_Good);
        m_item = new SemanticsItem(&m_log);
        // Registered after the variable has joined the address space, so the log starts out free
        // of reports from the setup.
        ASSERT_EQ(code(m_var->registerDataChangeMonitoredItem(m_item.get())), OpcUa_Good);
    }
    void TearDown() override {
        // The item is taken off the variable before both are released, so that no report can reach
        // it any more.
        m_var->unregisterDataChangeMonitoredItem(m_item.get());
        m_item = nullptr;
        m_var = nullptr;
        AddressSpaceTest::TearDown();
    }
    // A variable type in the index, numbered in namespace 2.
    KwCmnPointer<QxServerVariableType> addVariableType(unsigned int number) {
        KwCmnPointer<QxServerVariableType> type(new QxServerVariableType());
        type->m_nodeId.setNumeric_API(2, number);
        EXPECT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        return type;
    }
    // Returns the attribute ids reported since the last call, in the order of the reports, and
    // empties the log. Called without using the result, it just discards what earlier steps
    // reported. It does not tell which item an entry came from.
    std::vector<unsigned int> seen() {
        std::vector<unsigned int> ids;
        for (const auto& entry : m_log) ids.push_back(entry.second);
        m_log.clear();
        return ids;
    }

    KwCmnPointer<QxServerVariable> m_var;
    KwCmnPointer<SemanticsItem> m_item;
    // The items write through a plain pointer to this vector, so they must be unregistered before
    // the fixture is destroyed.
    std::vector<std::pair<int, unsigned int>> m_log;
};

}  // namespace

TEST_F(Variable, NewVariableHasTheDefaultsOfTheDataModel) {
    KwCmnPointer<QxServerVariable> held(new QxServerVariable());
    QxServerVariable& v = *held;
    EXPECT_EQ(v.getApiObjectType(), ApiClassType_ServerVariable);
    EXPECT_EQ(v.getNodeClass_API(), 2u);
    EXPECT_EQ(*v.getDataTypeHandle_API(), Id(0, 24));
    EXPECT_EQ(v.getValueRank_API(), -1);
    EXPECT_TRUE(Dimensions(v).empty());
    EXPECT_EQ(v.getAccessLevel_API(), 1);
    EXPECT_EQ(v.getAccessGroupKey_API(), 0);
    EXPECT_FALSE(v.getIsHistorizing_API());
    EXPECT_EQ(v.getMinimumSamplingInterval_API(), -1.0);
    EXPECT_TRUE(v.getDataValueHandle_API()->m_value.isNull());
    EXPECT_EQ(code(v.getDataValueHandle_API()->m_statusCode), OpcUa_Good);
    EXPECT_EQ(v.getVariableTypeHandle_API(), nullptr);
    // 13 to 20 are the attributes of a variable; 1 comes from the base node, and 21 is the first
    // number that a variable does not have.
    for (unsigned int id = 13; id <= 20; ++id) EXPECT_TRUE(v.hasAttribute_API(Attr(id))) << id;
    EXPECT_TRUE(v.hasAttribute_API(Attr(1)));
    EXPECT_FALSE(v.hasAttribute_API(Attr(21)));
    // A class built on the variable passes its own type number to the constructor. isOfType then
    // compares that number exactly and does not answer true for the plain variable type, while the
    // node class remains 2.
    KwCmnPointer<QxServerVariable> typed(new QxServerVariable(static_cast<tagEnumApiClassType>(120)));
    EXPECT_EQ(typed->getApiObjectType(), static_cast<tagEnumApiClassType>(120));
    EXPECT_TRUE(typed->isOfType(static_cast<tagEnumApiClassType>(120)));
    EXPECT_FALSE(typed->isOfType(ApiClassType_ServerVariable));
    EXPECT_EQ(typed->getNodeClass_API(), 2u);
}

TEST_F(Variable, ReadsEveryVariableAttribute) {
    const unsigned int dims[] = {3, 4};
    // Two lengths on a scalar also move the rank from -1 to 2, which the first read below relies
    // on.
    m_var->setArrayDimensions_API(2, dims);
    m_var->setAccessLevel_API(0x03);
    m_var->setIsHistorizing_API(true);
    m_var->setMinimumSamplingInterval_API(250.0);
    DataValueStruct out;
    ASSERT_EQ(code(m_var->getAttribute_API(Attr(15), &out)), OpcUa_Good);
    EXPECT_EQ(out.m_value.getInt32(), 2);
    ASSERT_EQ(code(m_var->getAttribute_API(Attr(16), &out)), OpcUa_Good);
    ASSERT_EQ(out.m_value.getArrayLength(), 2);
    EXPECT_EQ(static_cast<const unsigned int*>(out.m_value.getElements())[1], 4u);
    // UserAccessLevel reads as AccessLevel whatever the group.
    m_var->setAccessGroupKey_API(7);
    for (unsigned int id : {17u, 18u}) {
        ASSERT_EQ(code(m_var->getAttribute_API(Attr(id), &out)), OpcUa_Good);
        EXPECT_EQ(out.m_value.getDataType(), ValueStruct::DataTypeByte);
        // The value is a Byte, so just the low 8 bits of the 32-bit getter are compared.
        EXPECT_EQ(out.m_value.getUInt32() & 0xFF, 0x03u);
    }
    ASSERT_EQ(code(m_var->getAttribute_API(Attr(19), &out)), OpcUa_Good);
    EXPECT_EQ(out.m_value.getDouble(), 250.0);
    ASSERT_EQ(code(m_var->getAttribute_API(Attr(20), &out)), OpcUa_Good);
    EXPECT_TRUE(out.m_value.getBoolean());
    // Without dimensions the attribute reads as a null value and not as an array of length 0.
    m_var->setArrayDimensions_API(0, nullptr);
    ASSERT_EQ(code(m_var->getAttribute_API(Attr(16), &out)), OpcUa_Good);
    EXPECT_TRUE(out.m_value.isNull());
    ASSERT_EQ(code(m_var->getAttribute_API(Attr(2), &out)), OpcUa_Good);
    EXPECT_EQ(out.m_value.getInt32(), 2);
}

// Each setter adjusts the other attribute. A rank above 0 fills in that many lengths of 0, ranks
// of 0 and below leave no dimensions, n lengths set the rank to n, and clearing them makes it -1.
TEST_F(Variable, ValueRankAndArrayDimensionsStayInAgreement) {
    struct Step {
        const char* what;
        int rank;                       // setValueRank_API unless INT32_MIN
        std::vector<unsigned int> dims;  // else setArrayDimensions_API
        unsigned int status;
        int rankAfter;
        std::vector<unsigned int> dimsAfter;
        // When both attributes change, the one that was adjusted is reported first: a rank set
        // gives {16, 15}, a dimensions set {15, 16}. An attribute that stays the same is not
        // reported, as with {7, 8} under rank 2.
        std::vector<unsigned int> reports;
    };
    // Marks a step that sets dimensions. It can be told from the ranks in the table because no
    // step uses this number as a rank.
    const int dimsStep = INT32_MIN;
    // The steps build on each other: "dimensions cleared" starts from the rank 3 of the step
    // before it. The number 1025 is refused through both setters, so neither can be used to get
    // round the limit of the other.
    const std::vector<Step> steps = {
        {"rank -4 refused", -4, {}, OpcUa_BadInvalidArgument, -1, {}, {}},
        {"rank 2^31-1 refused", 0x7FFFFFFF, {}, OpcUa_BadInvalidArgument, -1, {}, {}},
        {"rank 1025 refused", 1025, {}, OpcUa_BadInvalidArgument, -1, {}, {}},
        {"1025 dimensions refused", dimsStep, std::vector<unsigned int>(1025, 1), OpcUa_BadInvalidArgument, -1, {}, {}},
        {"rank -3 without dimensions", -3, {}, OpcUa_Good, -3, {}, {15}},
        {"rank 3 on a scalar", 3, {}, OpcUa_Good, 3, {0, 0, 0}, {16, 15}},
        {"dimensions cleared", dimsStep, {}, OpcUa_Good, -1, {}, {15, 16}},
        {"dimensions [5]", dimsStep, {5}, OpcUa_Good, 1, {5}, {15, 16}},
        {"rank 0 clears them", 0, {}, OpcUa_Good, 0, {}, {16, 15}},
        {"rank 2", 2, {}, OpcUa_Good, 2, {0, 0}, {16, 15}},
        {"dimensions of the same count", dimsStep, {7, 8}, OpcUa_Good, 2, {7, 8}, {16}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const tagEnumStatusCode status =
            step.rank != dimsStep
                ? m_var->setValueRank_API(step.rank)
                : m_var->setArrayDimensions_API(static_cast<unsigned int>(step.dims.size()), step.dims.data());
        EXPECT_EQ(code(status), step.status);
        EXPECT_EQ(m_var->getValueRank_API(), step.rankAfter);
        EXPECT_EQ(Dimensions(*m_var), step.dimsAfter);
        // Draining the log in each step also proves that a refused step reported nothing.
        EXPECT_EQ(seen(), step.reports);
    }
    EXPECT_EQ(code(m_var->setArrayDimensions_API(2, nullptr)), OpcUa_BadInvalidArgument);
}

// Writes attributes through setAttribute, which demands the exact type and kind and then reports
// the attribute. A refused write must report nothing. All rows act on the same variable, so their
// order matters.
TEST_F(Variable, AttributeWritesCheckKindAndTypeAndReport) {
    auto scalar = [](auto setter) {
        DataValueStruct v;
        setter(v.m_value);
        return v;
    };
    const unsigned int four[] = {4};
    struct Case {
        const char* what;
        unsigned int attribute;
        DataValueStruct value;
        unsigned int status;
        std::vector<unsigned int> reports;
    };
    std::vector<Case> cases;
    cases.push_back({"ArrayDimensions as scalar UInt32", 16, scalar([](ValueStruct& v) { v.setUInt32(4); }),
                     OpcUa_BadTypeMismatch, {}});
    // The setter underneath reports the adjusted rank and the dimensions, then the write reports
    // its own attribute once more: 15, 16, 16.
    cases.push_back({"ArrayDimensions [4]: setters and the write", 16,
                     scalar([&](ValueStruct& v) { v.setUInt32Array(four, 1); }), OpcUa_Good, {15, 16, 16}});
    cases.push_back({"ValueRank as UInt32", 15, scalar([](ValueStruct& v) { v.setUInt32(1); }),
                     OpcUa_BadTypeMismatch, {}});
    // Starts from the dimensions [4] written above, so clearing them is a change that is reported
    // first: 16, 15, and 15 again for the write.
    cases.push_back({"ValueRank -1 clears the dimensions", 15, scalar([](ValueStruct& v) { v.setInt32(-1); }),
                     OpcUa_Good, {16, 15, 15}});
    cases.push_back({"ValueRank -7", 15, scalar([](ValueStruct& v) { v.setInt32(-7); }), OpcUa_BadInvalidArgument,
                     {}});
    cases.push_back({"AccessLevel as Byte", 17, scalar([](ValueStruct& v) { v.setUInt8(3); }), OpcUa_Good, {17}});
    cases.push_back({"AccessLevel as Int32", 17, scalar([](ValueStruct& v) { v.setInt32(3); }),
                     OpcUa_BadTypeMismatch, {}});
    cases.push_back({"UserAccessLevel", 18, scalar([](ValueStruct& v) { v.setUInt8(3); }), OpcUa_BadNotWritable,
                     {}});
    cases.push_back({"MinimumSamplingInterval", 19, scalar([](ValueStruct& v) { v.setDouble(100.0); }),
                     OpcUa_Good, {19}});
    // A Float is not widened to the Double that the attribute holds.
    cases.push_back({"MinimumSamplingInterval as Float", 19, scalar([](ValueStruct& v) { v.setFloat(1.0f); }),
                     OpcUa_BadTypeMismatch, {}});
    cases.push_back({"Historizing", 20, scalar([](ValueStruct& v) { v.setBoolean(true); }), OpcUa_Good, {20}});
    cases.push_back({"DataType unknown", 14, scalar([](ValueStruct& v) { v.setNodeId(Id(0, 9999)); }),
                     OpcUa_BadDataTypeIdUnknown, {}});
    cases.push_back({"DataType as String", 14, scalar([](ValueStruct& v) { v.setString("i=6"); }),
                     OpcUa_BadTypeMismatch, {}});
    cases.push_back({"DataType Int32", 14, scalar([](ValueStruct& v) { v.setNodeId(Id(0, 6)); }), OpcUa_Good,
                     {14}});
    // The DataType is Int32 and the rank -1 by now, through the rows above, so the scalar Int32
    // fits.
    cases.push_back({"Value", 13, scalar([](ValueStruct& v) { v.setInt32(5); }), OpcUa_Good, {13}});
    cases.push_back({"WriteMask goes to the base", 6, scalar([](ValueStruct& v) { v.setUInt32(1); }), OpcUa_Good,
                     {6}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(code(m_var->setAttribute(Attr(c.attribute), &c.value, true)), c.status);
        EXPECT_EQ(seen(), c.reports);
    }
    // The refused rows left no trace: the rank is the -1 that was accepted and not -7, and the
    // DataType is Int32 and not the unknown id.
    EXPECT_EQ(m_var->getValueRank_API(), -1);
    EXPECT_EQ(m_var->getAccessLevel_API(), 3);
    EXPECT_EQ(m_var->getMinimumSamplingInterval_API(), 100.0);
    EXPECT_TRUE(m_var->getIsHistorizing_API());
    EXPECT_EQ(*m_var->getDataTypeHandle_API(), Id(0, 6));
    EXPECT_EQ(m_var->getDataValueHandle_API()->m_value.getInt32(), 5);
    // Value is writable whatever the mask, UserAccessLevel never.
    EXPECT_EQ(code(m_var->isAttributeWritable(Attr(13), 0)), OpcUa_Good);
    // Even a mask with all bits set does not open UserAccessLevel, since it is derived and not
    // stored.
    EXPECT_EQ(code(m_var->isAttributeWritable(Attr(18), 0xFFFFFFFF)), OpcUa_BadNotWritable);
    EXPECT_EQ(code(m_var->setAttribute_API(Attr(17), nullptr, true)), OpcUa_BadInvalidArgument);
}

// A value with a Good status must fit the DataType, so changing the type clears one that no longer
// does. A value with a Bad status is exempt from the checks and stays.
TEST_F(Variable, DataTypeWriteEmptiesAGoodValueThatNoLongerFits) {
    DataValueStruct int32Type;
    int32Type.m_value.setNodeId(Id(0, 6));
    DataValueStruct stringType;
    stringType.m_value.setNodeId(Id(0, 12));
    struct Case {
        const char* what;
        DataValueStruct value;
        const DataValueStruct* dataType;
        bool emptied;
    } cases[] = {
        {"Good String under Int32", StringValue("x"), &int32Type, true},
        {"Bad String under Int32", StringValue("x", QxStatus(OpcUa_BadOutOfService)), &int32Type, false},
        {"Good String under String", StringValue("x"), &stringType, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This setter does not check the type: in the second and third rounds the DataType is
        // still Int32 from the round before, and the String goes in all the same.
        ASSERT_EQ(code(m_var->setDataValue_API(&c.value)), OpcUa_Good);
        // Drops the report of the value set above, so that the list below holds just what the
        // DataType write causes.
        seen();
        EXPECT_EQ(code(m_var->setAttribute(Attr(14), c.dataType, true)), OpcUa_Good);
        EXPECT_EQ(m_var->getDataValueHandle_API()->m_value.isNull(), c.emptied);
        // The reset reaches the items as a value change before the DataType report.
        const std::vector<unsigned int> expected = c.emptied ? std::vector<unsigned int>{13, 14} : std::vector<unsigned int>{14};
        EXPECT_EQ(seen(), expected);
    }
}

TEST_F(Variable, RankWriteEmptiesAGoodValueThatFitsNeitherRankNorDimensions) {
    // The DataType is still BaseDataType, which takes a String, so the rank alone decides what
    // happens to the value.
    const DataValueStruct scalar = StringValue("x");
    ASSERT_EQ(code(m_var->setDataValue_API(&scalar)), OpcUa_Good);
    DataValueStruct rank;
    rank.m_value.setInt32(-3);  // scalar or one dimension: fits
    EXPECT_EQ(code(m_var->setAttribute(Attr(15), &rank, true)), OpcUa_Good);
    EXPECT_FALSE(m_var->getDataValueHandle_API()->m_value.isNull());
    // Rank 2 asks for a matrix, which the scalar String is not, so the write succeeds and the
    // value is cleared.
    rank.m_value.setInt32(2);
    EXPECT_EQ(code(m_var->setAttribute(Attr(15), &rank, true)), OpcUa_Good);
    EXPECT_TRUE(m_var->getDataValueHandle_API()->m_value.isNull());
}

// The server timestamp is filled in when the caller gives none, while the source timestamp belongs
// to the caller and is never made up. Timestamps that are given are kept as they are.
TEST_F(Variable, ServerTimestampIsStampedWhenMissingAndSourceTimestampKept) {
    DataValueStruct value;
    value.m_value.setDouble(1.5);
    // Taken before the write, so it is a lower bound for the stamp that the write sets.
    const DateTimeStruct before = DateTimeStruct::utcNow();
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    const DataValueStruct stored = m_var->getDataValue();
    EXPECT_FALSE(stored.m_serverTimestamp.isNull());
    EXPECT_GE(stored.m_serverTimestamp.getValue(), before.getValue());
    EXPECT_TRUE(stored.m_sourceTimestamp.isNull());  // a zero source timestamp stays zero

    DataValueStruct given;
    given.m_value.setDouble(2.5);
    // A non-zero low half is enough to make the timestamp count as given.
    given.m_serverTimestamp.dwLowDateTime = 1234;
    given.m_sourceTimestamp.dwLowDateTime = 99;
    // Through the Value write as well.
    ASSERT_EQ(code(m_var->setAttribute(Attr(13), &given, true)), OpcUa_Good);
    const DataValueStruct kept = m_var->getDataValue();
    EXPECT_EQ(kept.m_serverTimestamp.dwLowDateTime, 1234u);
    EXPECT_EQ(kept.m_sourceTimestamp.dwLowDateTime, 99u);
    EXPECT_EQ(kept.m_value.getDouble(), 2.5);
    // The direct setter and the Value write through setAttribute both count, one each.
    EXPECT_EQ(m_var->getWriteCount(), 2u);
}

/* A Read copies a variable's value (and a variable type's default value)
 * under the node's own value lock while writers replace it: every copy is
 * one whole write (the text and the source timestamp that came with it),
 * never the new value with the old stamp or a text being freed; a
 * variable's copy has a server timestamp. */
TEST_F(Variable, ReadsWhileTheValueIsReplacedSeeWholeStampedWrites) {
    KwCmnPointer<QxServerVariableType> type = addVariableType(601);
    struct Case {
        const char* what;
        KwCmnPointer<QxServerBaseNode> node;
        std::function<tagEnumStatusCode(const DataValueStruct*)> set;
        // False for the variable type, for which no server timestamp is expected.
        bool stamped;
    };
    const Case cases[] = {
        {"variable", KwCmnPointer<QxServerBaseNode>(m_var.get()),
         [this](const DataValueStruct* value) { return m_var->setDataValue_API(value); }, true},
        {"variable type", KwCmnPointer<QxServerBaseNode>(type.get()),
         [&type](const DataValueStruct* value) { return type->setDataValue_API(value); }, false},
    };
    constexpr int kWrites = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::atomic<int> started{0};
        // The writer waits until both readers run, so that its writes meet reads.
        std::thread writer([&] {
            while (started < 2) std::this_thread::yield();
            for (int n = 1; n <= kWrites; ++n) {
                DataValueStruct value;
                // The text follows from n alone, and its length changes with n: 40 gives "value
                // 40xxx", as 40 % 37 is 3. The changing length makes the writes replace blocks of
                // different sizes.
                const std::string text = "value " + std::to_string(n) + std::string(static_cast<size_t>(n % 37), 'x');
                value.m_value.setString(text.c_str());
                // Carries n next to the text, so that a reader can work out which text belongs to
                // the stamp it got.
                value.m_sourceTimestamp.dwLowDateTime = static_cast<unsigned int>(n);
                EXPECT_EQ(code(c.set(&value)), OpcUa_Good);
            }
            done = true;
        });
        std::vector<std::thread> readers;
        std::atomic<int> bad{0};
        for (int r = 0; r < 2; ++r)
            readers.emplace_back([&] {
                ++started;
                while (!done) {
                    DataValueStruct out;
                    // Before the first write the value may still be empty; such a read proves
                    // nothing and is skipped.
                    if (QxStatusIsBad(c.node->getAttribute_API(Attr(13), &out)) || out.m_value.getString() == nullptr)
                        continue;
                    const int n = static_cast<int>(out.m_sourceTimestamp.dwLowDateTime);
                    const std::string expected =
                        "value " + std::to_string(n) + std::string(static_cast<size_t>(n % 37), 'x');
                    // A text that does not belong to the number in its own source timestamp shows
                    // a copy mixed from two writes.
                    if (out.m_value.getString() != expected || (c.stamped && out.m_serverTimestamp.isNull())) ++bad;
                }
            });
        writer.join();
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(bad.load(), 0);
        DataValueStruct last;
        // After the joins the node must hold the last write, which also shows that no write was
        // lost.
        ASSERT_EQ(code(c.node->getAttribute_API(Attr(13), &last)), OpcUa_Good);
        ASSERT_NE(last.m_value.getString(), nullptr);
        EXPECT_EQ(last.m_sourceTimestamp.dwLowDateTime, static_cast<unsigned int>(kWrites));
    }
}

TEST_F(Variable, SemanticChangeBitMarksTheItemsAndReportsTheChange) {
    DataValueStruct value;
    value.m_value.setInt32(1);
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(m_item->marks, 0);
    EXPECT_EQ(m_var->getSemanticChangeCount(), 0u);
    // 0x11 adds 0x10 to the default access level of 1. That bit makes a value write a semantic
    // change; the writes before this left both counters at 0.
    m_var->setAccessLevel_API(0x11);
    // Drops the reports of the first value and of the access level.
    seen();
    // Both writes store the same value again, and still each one counts, marks the item and is
    // reported: it is the write that matters and not a difference in the value.
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    ASSERT_EQ(code(m_var->setDataValue_API(&value)), OpcUa_Good);
    EXPECT_EQ(m_item->marks, 2);
    EXPECT_EQ(m_var->getSemanticChangeCount(), 2u);
    EXPECT_EQ(seen(), (std::vector<unsigned int>{13, 13}));
    EXPECT_EQ(code(m_var->setDataValue_API(nullptr)), OpcUa_BadInvalidArgument);
}

// The type is kept as a reference to the type node, so there is at most one and its target has to
// exist and be a variable type.
TEST_F(Variable, VariableTypeLinksOnlyToKnownVariableTypes) {
    KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::VariableType));
    type->m_nodeId.setNumeric_API(0, 63);
    ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
    const NodeIdStruct unknown = Id(0, 4711);
    // An unknown type is answered with Good but creates no reference, so a caller learns of it
    // just by asking for the type afterwards.
    EXPECT_EQ(code(m_var->setVariableType_API(&unknown)), OpcUa_Good);
    EXPECT_EQ(m_var->getReferenceCount(), 0u);
    NodeIdStruct out;
    EXPECT_EQ(code(m_var->getTypeDefinitionId(&out)), 0x80000000u);
    const NodeIdStruct known = Id(0, 63);
    EXPECT_EQ(code(m_var->setVariableType_API(&known)), OpcUa_Good);
    ASSERT_NE(m_var->getVariableTypeHandle_API(), nullptr);
    EXPECT_EQ(*m_var->getVariableTypeHandle_API(), known);
    // A second type replaces the first; an unknown one then leaves none.
    KwCmnPointer<QxServerBaseNode> other(new QxServerBaseNode(QxNodeClass::VariableType));
    other->m_nodeId.setNumeric_API(0, 68);
    ASSERT_EQ(code(m_root->addNode(other.get())), OpcUa_Good);
    const NodeIdStruct second = Id(0, 68);
    m_var->setVariableType_API(&second);
    EXPECT_EQ(*m_var->getVariableTypeHandle_API(), second);
    EXPECT_EQ(m_var->getReferenceCount(), 1u);
    // The old link is removed even though the new type is unknown, which leaves the variable
    // without a type.
    m_var->setVariableType_API(&unknown);
    EXPECT_EQ(m_var->getVariableTypeHandle_API(), nullptr);
    // Replacing the link removed it at both ends: the first type no longer counts a reference
    // either.
    EXPECT_EQ(type->getReferenceCount(), 0u);
    // A HasTypeDefinition to an Object type is no variable type.
    KwCmnPointer<QxServerBaseNode> objectType = node(QxNodeClass::ObjectType, 900, "T");
    // The reference exists and has the right reference type, but its target is of another node
    // class, so the getter has to look at the target as well.
    link(m_var.get(), 40, objectType.get());
    EXPECT_EQ(m_var->getVariableTypeHandle_API(), nullptr);
}

TEST_F(Variable, InitializeAttributeValuesCopiesFromAVariableOnly) {
    KwCmnPointer<QxServerVariable> source(new QxServerVariable());
    DataValueStruct value = StringValue("seed");
    source->setDataValue_API(&value);
    const NodeIdStruct stringType = Id(0, 12);
    source->setDataType_API(&stringType, true);
    const unsigned int dims[] = {6};
    // Also sets the rank to 1. Unlike a write through setAttribute, the direct setters do not
    // clear the scalar "seed" that no longer fits, so it is still there to be copied.
    source->setArrayDimensions_API(1, dims);
    source->setAccessLevel_API(3);
    source->setAccessGroupKey_API(9);
    QualifiedNameStruct name("Seed", 2);
    source->setBrowseName_API(&name);
    ASSERT_EQ(code(m_var->initializeAttributeValues(source.get())), OpcUa_Good);
    EXPECT_STREQ(m_var->getDataValueHandle_API()->m_value.getString(), "seed");
    EXPECT_EQ(*m_var->getDataTypeHandle_API(), stringType);
    EXPECT_EQ(m_var->getValueRank_API(), 1);
    EXPECT_EQ(Dimensions(*m_var), std::vector<unsigned int>{6});
    EXPECT_EQ(m_var->getAccessLevel_API(), 3);
    EXPECT_EQ(m_var->getAccessGroupKey_API(), 0);  // not copied
    EXPECT_STREQ(m_var->getBrowseName().m_name, "Seed");
    // Another node class has no variable attributes to copy and is refused.
    KwCmnPointer<QxServerBaseNode> object = node(QxNodeClass::Object, 901, "O");
    EXPECT_EQ(code(m_var->initializeAttributeValues(object.get())), OpcUa_BadInvalidArgument);
}

namespace {
// An item that counts how often it is told to re-evaluate its user rights.
class RightsItem : public RecordingItem {
public:
    // Writes into the same log as the fixture's item, with 1 as its mark.
    explicit RightsItem(std::vector<std::pair<int, unsigned int>>* log) : RecordingItem(log, 1) {}
    void reEvaluateUserRights() override { ++evaluations; }
    int evaluations = 0;
};
}  // namespace

TEST_F(Variable, UserAccessLevelComesFromTheApplicationsAccessGroup) {
    KwCmnPointer<QxApplication> app(new QxApplication());
    // The variable looks its access group up in the application's global instance, so one has to
    // be in place; it is reset at the end so that later tests do not find it.
    QxApplication::m_instance = app;
    AccessPatternStruct group;
    group.m_key = 5;
    // The user group is the index into these bytes, one byte of rights per group. With 0x80 taken
    // away, 0xFF gives 0x7F and 0x82 gives 0x02; group 3 is past the end and gets no rights.
    const unsigned char bytes[] = {0xFF, 0x01, 0x82};
    group.setAccessField(3, bytes);
    ASSERT_EQ(code(app->setAccessGroup_API(&group)), OpcUa_Good);
    // Less than the 0x7F expected for user group 0 below, which shows that the access group
    // replaces the AccessLevel and is not combined with it.
    m_var->setAccessLevel_API(0x07);
    KwCmnPointer<RightsItem> rights(new RightsItem(&m_log));
    ASSERT_EQ(code(m_var->registerDataChangeMonitoredItem(rights.get())), OpcUa_Good);
    struct Case {
        unsigned int key;
        unsigned int userGroup;
        unsigned char expected;
    } cases[] = {
        {0, 2, 0x07},           // no group: the AccessLevel
        {5, 0, 0x7F},           // 0xFF without the UserExecutable bit, not limited by AccessLevel
        {5, 1, 0x01},           //
        {5, 2, 0x02},           //
        {5, 3, 0x00},           // beyond the access field
        {5, 0xFFFFFFFF, 0x00},  // no user group
        {9, 0, 0x00},           // a key without a group
        {0x10005, 0, 0x7F},     // the low 16 bits name the group
    };
    int evaluations = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key * 10 + c.userGroup);
        ASSERT_EQ(code(m_var->setAccessGroupKey_API(c.key)), OpcUa_Good);
        // Exactly one evaluation per set, even in the rows that set the key 5 again.
        EXPECT_EQ(rights->evaluations, ++evaluations);
        EXPECT_EQ(m_var->getUserAccessLevel_API(c.userGroup), c.expected);
        // A Read of UserAccessLevel answers the AccessLevel whatever the group.
        DataValueStruct out;
        ASSERT_EQ(code(m_var->getAttribute_API(Attr(18), &out)), OpcUa_Good);
        EXPECT_EQ(out.m_value.getUInt32() & 0xFF, 0x07u);
    }
    // The last row set 0x10005, and just its low 16 bits were kept.
    EXPECT_EQ(m_var->getAccessGroupKey_API(), 5);
    m_var->unregisterDataChangeMonitoredItem(rights.get());
    QxApplication::m_instance = nullptr;
}

namespace {
// Arms the failure. The hooks behave like plain malloc while this is false, so a test can prepare
// and check with working memory.
std::atomic<bool> g_failAllocations{false};
std::atomic<int> g_successesLeft{0};  // while failing: allocations that still succeed
// fetch_sub returns the count before the decrement: with 2 left, the calls see 2, 1 and 0, so two
// succeed and the third fails. The count goes down while failing is armed and not otherwise. A
// size of 0 is raised to 1, so that a null result means failure alone.
void* FailingAllocate(size_t size) {
    if (g_failAllocations && g_successesLeft.fetch_sub(1) <= 0) return nullptr;
    return std::malloc(size > 0 ? size : 1);
}
// Not counted and never made to fail by the switch above.
void* PlainReallocate(void* p, size_t size) { return std::realloc(p, size); }
void PlainFree(void* p) { std::free(p); }
}  // namespace

// An empty value gets a default of the declared type. Rank -1 gives a scalar, while 0 and 2 give
// an array.
TEST_F(Variable, InitDefaultFillsAnEmptyValueFromTheDataType) {
    struct Case {
        unsigned int dataType;
        int rank;
        unsigned char kind;
        unsigned short type;
    } cases[] = {{6, -1, ValueStruct::ArrayTypeScalar, 6},
                 {12, 0, ValueStruct::ArrayTypeArray, 12},
                 {11, 2, ValueStruct::ArrayTypeArray, 11},
                 {24, -1, ValueStruct::ArrayTypeScalar, 0}};  // BaseDataType: stays empty
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        const NodeIdStruct type = Id(0, c.dataType);
        // Double (11) has no node in this fixture; with false as the second argument the type is
        // stored without one.
        ASSERT_EQ(code(v->setDataType(&type, false)), OpcUa_Good);
        v->setValueRank_API(c.rank);
        ASSERT_EQ(code(v->initDefault()), OpcUa_Good);
        EXPECT_EQ(v->getDataValueHandle_API()->m_value.getDataType(), c.type);
        if (c.type != 0) {
            EXPECT_EQ(v->getDataValueHandle_API()->m_value.getArrayType(), c.kind);
        }
        // Filling in the default is no write, so it does not count as one.
        EXPECT_EQ(v->getWriteCount(), 0u);
    }
    // A held value stays.
    DataValueStruct held = StringValue("kept");
    // The String stays although the DataType becomes Int32 below: initDefault looks at whether a
    // value is there and not at whether it fits.
    m_var->setDataValue_API(&held);
    const NodeIdStruct int32Type = Id(0, 6);
    m_var->setDataType(&int32Type, true);
    ASSERT_EQ(code(m_var->initDefault()), OpcUa_Good);
    EXPECT_STREQ(m_var->getDataValueHandle_API()->m_value.getString(), "kept");
}

TEST_F(Variable, InitDefaultLogsAFailure) {
    LogCapture log;
    KwCmnPointer<QxServerVariable> v(new QxServerVariable());
    // The log message names the node, so the variable needs an id that the check below can look
    // for.
    v->m_nodeId.setNumeric_API(2, 77);
    const NodeIdStruct nodeIdType = Id(0, 17);  // a scalar NodeId needs a record
    ASSERT_EQ(code(v->setDataType(&nodeIdType, false)), OpcUa_Good);
    ASSERT_EQ(QxInitializeMemorySystem(FailingAllocate, PlainReallocate, PlainFree), 0u);
    // With no successes left, the first allocation that initDefault asks for fails. Everything
    // else was set up before this point.
    g_failAllocations = true;
    const tagEnumStatusCode status = v->initDefault();
    // Switched off right after the call, so that the checks and the log capture work with normal
    // memory again.
    g_failAllocations = false;
    QxUninitializeMemorySystem();
    EXPECT_TRUE(QxStatusIsBad(status));
    EXPECT_TRUE(v->getDataValueHandle_API()->m_value.isNull());
    bool logged = false;
    // rfind with position 0 tests the start of the message alone; what follows the colon is left
    // open.
    for (const CapturedRecord& r : log.records())
        logged |= r.message.rfind("Error while initializing default value of variable ns=2;i=77: ", 0) == 0;
    EXPECT_TRUE(logged);
}

// A value set must build its copy completely before it gives up the old value, or a failure half
// way would leave the variable empty or with part of an array.
TEST_F(Variable, AFailingValueCopyKeepsTheOldValueAndTellsNobody) {
    const DataValueStruct old = StringValue("old value");
    ASSERT_EQ(code(m_var->setDataValue_API(&old)), OpcUa_Good);
    seen();
    DataValueStruct next;  // several blocks: the copy can fail part way
    const char* texts[] = {"one", "two", "three"};
    next.m_value.setStringArray(texts, 3);
    // Installed after both values were built, so that just the copy inside the setter meets the
    // failures.
    ASSERT_EQ(QxInitializeMemorySystem(FailingAllocate, PlainReallocate, PlainFree), 0u);
    for (int successes : {0, 1, 2}) {  // the copy fails at once or part way
        SCOPED_TRACE(successes);
        // Set before the switch is armed, so each round fails at a known allocation. With 0, 1 and
        // 2 successes the copy of the three strings still runs short.
        g_successesLeft = successes;
        g_failAllocations = true;
        const tagEnumStatusCode status = m_var->setDataValue_API(&next);
        // Memory works again before the checks read the value.
        g_failAllocations = false;
        EXPECT_EQ(code(status), OpcUa_BadOutOfMemory);
        EXPECT_STREQ(m_var->getDataValueHandle_API()->m_value.getString(), "old value");
        EXPECT_TRUE(seen().empty());
    }
    QxUninitializeMemorySystem();
}

namespace {
// What a shape report carried: the attribute, its status, and its lengths or rank.
struct ShapeReport {
    unsigned int attribute;
    unsigned int status;
    // Tells a report without a value from one with an array of no elements, which lengths alone
    // cannot do.
    bool hasValue;
    std::vector<unsigned int> lengths;  // ArrayDimensions
    int rank;                           // ValueRank
};

// Records the content of each report and not just the attribute id, as the items above do. The id
// logged is the one passed with the report, not the attribute given to the base class.
class ShapeReportItem : public QxServerDataChangeMonitoredItem {
public:
    explicit ShapeReportItem(std::vector<ShapeReport>* log)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(3),
                                          static_cast<tagEnumMonitoringMode>(cModeReporting), 0, 0),
          m_log(log) {}
    tagEnumStatusCode dataChanged(tagEnumAttributeId id, const DataValueStruct& value, bool) override {
        ShapeReport report{static_cast<unsigned int>(id), code(value.m_statusCode), !value.m_value.isNull(), {}, 0};
        // An array is read as the UInt32 lengths of ArrayDimensions, and any other value as the
        // Int32 rank. That holds because the test changes nothing but the shape while the item is
        // registered.
        if (value.m_value.getArrayType() == ValueStruct::ArrayTypeArray) {
            const unsigned int* elements = static_cast<const unsigned int*>(value.m_value.getElements());
            report.lengths.assign(elements, elements + value.m_value.getArrayLength());
        } else if (report.hasValue) {
            report.rank = value.m_value.getInt32();
        }
        m_log->push_back(report);
        return QxStatus(OpcUa_Good);
    }

private:
    // Not owned; the vector must outlive the item's registration.
    std::vector<ShapeReport>* m_log;
};
}  // namespace

/* Rank and dimensions setters with the memory running out at every
 * allocation in turn: a set either stores the whole shape and answers Good,
 * or stores nothing, answers Bad and reports nothing; a report never carries
 * a value other than the one stored (a dimensions value that could not be
 * built goes out as its Bad status without a value, not as an empty one). */
TEST_F(Variable, ShapeSettersThatRunOutOfMemoryStoreAllOrNothingAndReportNoWrongValue) {
    KwCmnPointer<QxServerVariableType> type = addVariableType(602);
    std::vector<ShapeReport> reports;
    KwCmnPointer<ShapeReportItem> typeItem(new ShapeReportItem(&reports));
    KwCmnPointer<ShapeReportItem> varItem(new ShapeReportItem(&reports));
    ASSERT_EQ(code(type->registerDataChangeMonitoredItem(typeItem.get())), OpcUa_Good);
    ASSERT_EQ(code(m_var->registerDataChangeMonitoredItem(varItem.get())), OpcUa_Good);
    const unsigned int lengths[] = {4, 5, 6};
    struct Case {
        const char* what;
        bool onType;
        bool byRank;  // setValueRank_API(3), else setArrayDimensions_API({4, 5, 6}) on a scalar
        std::vector<unsigned int> lengthsAfter;
    };
    const Case cases[] = {
        {"variable, rank 3", false, true, {0, 0, 0}},
        {"variable, dimensions", false, false, {4, 5, 6}},
        {"variable type, rank 3", true, true, {0, 0, 0}},
        {"variable type, dimensions", true, false, {4, 5, 6}},
    };
    ASSERT_EQ(QxInitializeMemorySystem(FailingAllocate, PlainReallocate, PlainFree), 0u);
    for (const Case& c : cases) {
        bool stored = false;
        // Each round lets one more allocation succeed, so the failure moves through the setter
        // step by step until a round gets by with what it has and stores. 12 is just an upper
        // limit for the search.
        for (int successes = 0; successes < 12 && !stored; ++successes) {
            SCOPED_TRACE(std::string(c.what) + ", allocations before the failure: " + std::to_string(successes));
            QxServerBaseNode* node = c.onType ? static_cast<QxServerBaseNode*>(type.get()) : m_var.get();
            const auto setRank = [&](int rank) {
                return c.onType ? type->setValueRank_API(rank) : m_var->setValueRank_API(rank);
            };
            // Back to a scalar without dimensions, so that each round starts alike and the set
            // changes both attributes. This runs with working memory, and its reports are dropped
            // next.
            ASSERT_EQ(code(setRank(-1)), OpcUa_Good);
            reports.clear();
            seen();
            g_successesLeft = successes;
            g_failAllocations = true;
            // The variable type is given a writable array, made afresh for each round, while the
            // variable takes the constant one.
            unsigned int copy[] = {4, 5, 6};
            const tagEnumStatusCode status =
                c.byRank ? setRank(3)
                         : (c.onType ? type->setArrayDimensions_API(3, copy) : m_var->setArrayDimensions_API(3, lengths));
            g_failAllocations = false;
            DataValueStruct rank;
            ASSERT_EQ(code(node->getAttribute_API(Attr(15), &rank)), OpcUa_Good);
            DataValueStruct dims;
            // With no dimensions stored the attribute is a null value, and dimsRead stays empty.
            ASSERT_EQ(code(node->getAttribute_API(Attr(16), &dims)), OpcUa_Good);
            std::vector<unsigned int> dimsRead;
            if (dims.m_value.getArrayType() == ValueStruct::ArrayTypeArray) {
                const unsigned int* elements = static_cast<const unsigned int*>(dims.m_value.getElements());
                dimsRead.assign(elements, elements + dims.m_value.getArrayLength());
            }
            // A refusal must leave the scalar exactly as it was: a new rank without its lengths
            // would be a shape that contradicts itself.
            if (QxStatusIsBad(status)) {
                EXPECT_EQ(code(status), OpcUa_BadOutOfMemory);
                EXPECT_EQ(rank.m_value.getInt32(), -1) << "a refused set changed the rank";
                EXPECT_TRUE(dimsRead.empty()) << "a refused set changed the dimensions";
                EXPECT_TRUE(reports.empty()) << "a refused set reported a change";
                continue;
            }
            stored = true;
            EXPECT_EQ(rank.m_value.getInt32(), 3);
            EXPECT_EQ(dimsRead, c.lengthsAfter);
            // Going from a scalar to three dimensions changes both attributes, so there are two
            // reports, even when one of them goes out with a Bad status.
            ASSERT_EQ(reports.size(), 2u);
            for (const ShapeReport& report : reports) {
                // The top bit marks a Bad status. The shape may be stored and memory then run out
                // while the report is being built; the report must then come without a value.
                if ((report.status & 0x80000000u) != 0) {
                    EXPECT_FALSE(report.hasValue) << "a Bad report carried a value";
                } else if (report.attribute == 15) {
                    EXPECT_EQ(report.rank, 3);
                } else {
                    EXPECT_EQ(report.attribute, 16u);
                    EXPECT_EQ(report.lengths, c.lengthsAfter) << "a Good report of other dimensions than stored";
                }
            }
        }
        // Without this, a setter that failed in all rounds would pass, and the checks of the
        // stored shape would never have run.
        EXPECT_TRUE(stored) << c.what << ": never stored with 12 allocations";
    }
    QxUninitializeMemorySystem();
    // The items hold a pointer to the local vector, so they come off both nodes before it goes
    // away.
    m_var->unregisterDataChangeMonitoredItem(varItem.get());
    type->unregisterDataChangeMonitoredItem(typeItem.get());
}

// A change of the DataType is also recorded as a model change, but just for a node that has a
// NodeVersion property. The variable has none at first, so its first change is expected to record
// nothing.
TEST_F(Variable, DataTypeChangeIsAModelChangeOfANodeWithNodeVersion) {
    const NodeIdStruct int32Type = Id(0, 6);
    ASSERT_EQ(code(m_var->setDataType_API(&int32Type, true)), OpcUa_Good);
    EXPECT_TRUE(m_root->changes().empty());
    KwCmnPointer<QxServerVariable> version(new QxServerVariable());
    version->m_nodeId.setNumeric_API(2, 501);
    QualifiedNameStruct name("NodeVersion", 0);
    version->setBrowseName_API(&name);
    // Reference type 46 makes the new variable a property of the first; together with its browse
    // name this turns the recording on.
    ASSERT_EQ(link(m_var.get(), 46, version.get()), OpcUa_Good);
    // Linking may have recorded changes and reports of its own; both lists are emptied so that the
    // next step is judged alone.
    m_root->forget();
    seen();
    const NodeIdStruct stringType = Id(0, 12);
    ASSERT_EQ(code(m_var->setDataType_API(&stringType, true)), OpcUa_Good);
    const auto changes = m_root->changes();
    ASSERT_EQ(changes.size(), 1u);
    // The one change names the variable (i=500) and not its NodeVersion property (i=501).
    EXPECT_EQ(changes[0], std::make_pair(std::string("ns=2;i=500"), static_cast<unsigned char>(16)));
    EXPECT_EQ(seen(), std::vector<unsigned int>{14});
    // A refused type changes nothing and reports nothing.
    m_root->forget();
    const NodeIdStruct unknown = Id(0, 4242);
    // With true as the second argument the type must have a node; other tests pass false to store
    // a type that has none.
    EXPECT_EQ(code(m_var->setDataType_API(&unknown, true)), OpcUa_BadDataTypeIdUnknown);
    EXPECT_EQ(code(m_var->setDataType_API(nullptr, false)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(m_root->changes().empty());
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(*m_var->getDataTypeHandle_API(), stringType);
}

namespace {
/* A setter thread calls set(0), set(1), ... set(1999) once every reader has
 * begun; each reader thread calls read() again and again until the setter
 * is done, so every change meets reads on other threads. */
void RaceSetterAgainstReaders(int readers, const std::function<void(int)>& set, const std::function<void()>& read) {
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::thread setter([&] {
        while (started < readers) std::this_thread::yield();
        for (int n = 0; n < 2000; ++n) set(n);
        done = true;
    });
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&] {
            ++started;
            while (!done) read();
        });
    // The threads use done, started and both functions by reference, so all of them are joined
    // before this returns. The setter comes first, because its end is what stops the readers.
    setter.join();
    for (std::thread& thread : threads) thread.join();
}
}  // namespace

/* One thread sets the DataType to a String NodeId and back to a numeric one
 * again and again while two read it, as a Read does: a read copies the
 * NodeId under the lock the setter stores under, so it gets one of the two
 * whole and never meets the text being freed. For a variable and a variable
 * type alike. */
TEST_F(Variable, DataTypeReadsWhileItTurnsToAndFromAStringNodeIdSeeWholeIds) {
    KwCmnPointer<QxServerVariableType> type = addVariableType(600);
    struct Case {
        const char* what;
        KwCmnPointer<QxServerBaseNode> node;
        std::function<tagEnumStatusCode(const NodeIdStruct*)> set;
    };
    const Case cases[] = {
        {"variable", KwCmnPointer<QxServerBaseNode>(m_var.get()),
         [this](const NodeIdStruct* id) { return m_var->setDataType_API(id, false); }},
        {"variable type", KwCmnPointer<QxServerBaseNode>(type.get()),
         [&type](const NodeIdStruct* id) { return type->setDataType_API(id, false); }},
    };
    const NodeIdStruct numeric = Id(0, 6);
    // No node has this id, so the setters pass false to have it stored unchecked.
    const NodeIdStruct text = StringId(2, "a data type whose name is long enough to be kept on the heap");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the race starts: the readers accept these two ids alone and would count the
        // initial DataType as an error.
        ASSERT_EQ(code(c.set(&numeric)), OpcUa_Good);
        std::atomic<int> bad{0};
        RaceSetterAgainstReaders(
            2, [&](int n) { EXPECT_EQ(code(c.set(n % 2 == 0 ? &text : &numeric)), OpcUa_Good); },
            [&] {
                DataValueStruct out;
                const tagEnumStatusCode status = c.node->getAttribute_API(Attr(14), &out);
                // The pointer leads into the record that out holds, so it is valid just as long as
                // out is.
                const NodeIdStruct* id = static_cast<const NodeIdStruct*>(out.m_value.getScalarRecord());
                if (QxStatusIsBad(status) || id == nullptr || !(*id == numeric || *id == text)) ++bad;
            });
        EXPECT_EQ(bad.load(), 0);
    }
}

/* The default value of an empty variable is made from its DataType and
 * rank: while another thread turns the DataType to a String NodeId and
 * back, initDefault reads it under the lock the setter stores under, so it
 * sees one of the two whole (a default Int32, or none for the unknown
 * String-named type) and never the text being freed. */
TEST_F(Variable, DefaultValueWhileTheDataTypeTurnsToAndFromAStringNodeIdReadsAWholeId) {
    const NodeIdStruct numeric = Id(0, 6);
    const NodeIdStruct text = StringId(2, "a data type whose name is long enough to be kept on the heap");
    ASSERT_EQ(code(m_var->setDataType_API(&numeric, false)), OpcUa_Good);
    std::atomic<int> bad{0};
    RaceSetterAgainstReaders(
        1,
        [&](int n) {
            if (QxStatusIsBad(m_var->setDataType_API(n % 2 == 0 ? &text : &numeric, false))) ++bad;
        },
        [&] {
            // The variable is emptied in each round, because initDefault leaves a value that is
            // there alone and would not look at the DataType.
            DataValueStruct empty;
            if (QxStatusIsBad(m_var->setDataValue_API(&empty)) || QxStatusIsBad(m_var->initDefault())) ++bad;
            const DataValueStruct made = m_var->getDataValue();
            const ValueStruct& v = made.m_value;
            // Both outcomes are right: nothing for the String-named type, a scalar Int32 for the
            // numeric one. Which of them comes depends on when the setter strikes.
            if (!v.isNull() &&
                !(v.getDataType() == ValueStruct::DataTypeInt32 && v.getArrayType() == ValueStruct::ArrayTypeScalar))
                ++bad;
        });
    EXPECT_EQ(bad.load(), 0);
}

/* One thread switches the shape (ValueRank with ArrayDimensions) between a
 * list of three, a 2 x 5 matrix and a scalar while two others read it every
 * way there is: the ValueRank and ArrayDimensions attributes as a Read
 * does, the getters of the flat and object interfaces, the one-hold copy the
 * NodeSet2 export writes from, and (for the variable) a Write of the Value,
 * whose checks compare rank and dimensions. Each change is one hold of the
 * lifetime lock and every read copies under it, so a read sees one of the
 * three shapes whole: never a rank with the other shape's lengths (a Write
 * then failed with BadInternalError) nor lengths a set has freed. For a
 * variable and a variable type alike. */
TEST_F(Variable, ShapeReadsWhileItChangesSeeOneWholeShape) {
    KwCmnPointer<QxServerVariableType> type = addVariableType(601);
    const NodeIdStruct int32Type = Id(0, 6);
    // With the type fixed to Int32, the shape alone decides about the Value writes made during the
    // race.
    ASSERT_EQ(code(m_var->setDataType_API(&int32Type, true)), OpcUa_Good);
    struct Shape {
        int rank;
        std::vector<unsigned int> lengths;
    };
    // No two shapes share a rank or a list of lengths, so a rank paired with foreign lengths
    // matches none of them.
    const Shape shapes[] = {{1, {3}}, {2, {2, 5}}, {-1, {}}};
    // Whether a rank, or lengths, or both, are those of one of the shapes.
    const auto known = [&shapes](const int* rank, const std::vector<unsigned int>* lengths) {
        for (const Shape& shape : shapes)
            if ((rank == nullptr || *rank == shape.rank) && (lengths == nullptr || *lengths == shape.lengths))
                return true;
        return false;
    };
    struct Case {
        const char* what;
        KwCmnPointer<QxServerBaseNode> node;
        std::function<tagEnumStatusCode(const Shape&)> set;
        std::function<int()> rank;
        std::function<tagEnumStatusCode(unsigned int*, unsigned int**)> lengths;
        std::function<tagEnumStatusCode(QxNodeShape&)> shape;
        bool writesValue;
    };
    const Case cases[] = {
        {"variable", KwCmnPointer<QxServerBaseNode>(m_var.get()),
         [this](const Shape& s) {
             // The scalar is set through the rank, which clears the lengths, and the others
             // through their lengths, which bring the rank along: {2, 5} gives 2. Either way one
             // call changes the whole shape.
             return s.lengths.empty() ? m_var->setValueRank_API(s.rank)
                                      : m_var->setArrayDimensions_API(static_cast<unsigned int>(s.lengths.size()),
                                                                      s.lengths.data());
         },
         [this] { return m_var->getValueRank_API(); },
         [this](unsigned int* count, unsigned int** lengths) { return m_var->getArrayDimensions_API(count, lengths); },
         [this](QxNodeShape& out) { return m_var->getShape(out); }, true},
        {"variable type", KwCmnPointer<QxServerBaseNode>(type.get()),
         [&type](const Shape& s) {
             // The setter of the variable type is handed a writable copy, so that the shared
             // shapes stay constant.
             std::vector<unsigned int> lengths(s.lengths);
             return lengths.empty() ? type->setValueRank_API(s.rank)
                                    : type->setArrayDimensions_API(static_cast<unsigned int>(lengths.size()),
                                                                   lengths.data());
         },
         [&type] { return type->getValueRank_API(); },
         [&type](unsigned int* count, unsigned int** lengths) { return type->getArrayDimensions_API(count, lengths); },
         [&type](QxNodeShape& out) { return type->getShape(out); }, false},
    };
    // Fits the list of three alone; a Write meets one of the three shapes and is taken or refused as it fits.
    DataValueStruct three;
    const int elements[] = {1, 2, 3};
    ASSERT_EQ(code(three.m_value.setInt32Array(elements, 3)), OpcUa_Good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> torn{0};
        std::atomic<int> failed{0};
        RaceSetterAgainstReaders(
            2,
            [&](int n) {
                // The shapes take turns: 0 is the list, 1 the matrix, 2 the scalar, then the list
                // again.
                if (QxStatusIsBad(c.set(shapes[n % 3]))) ++failed;
            },
            [&] {
                DataValueStruct out;
                if (QxStatusIsBad(c.node->getAttribute_API(Attr(15), &out))) ++failed;
                const int rankRead = out.m_value.getInt32();
                // Rank and lengths are read here by separate calls, and the setter may come in
                // between, so each is compared on its own.
                if (!known(&rankRead, nullptr)) ++torn;
                DataValueStruct dims;
                if (QxStatusIsBad(c.node->getAttribute_API(Attr(16), &dims))) ++failed;
                // The scalar shape has no dimensions and so no elements; the null pointer then
                // yields an empty vector.
                const unsigned int* at = static_cast<const unsigned int*>(dims.m_value.getElements());
                const std::vector<unsigned int> attribute(at, at == nullptr ? at : at + dims.m_value.getArrayLength());
                if (!known(nullptr, &attribute)) ++torn;

                const int rank = c.rank();
                if (!known(&rank, nullptr)) ++torn;
                unsigned int count = 0;
                unsigned int* copied = nullptr;
                if (QxStatusIsBad(c.lengths(&count, &copied))) ++failed;
                const std::vector<unsigned int> lengths(copied, copied + count);
                // The getter gave out a copy that the caller owns; it is freed once the vector
                // holds the lengths.
                QxFreeMemory(copied);
                if (!known(nullptr, &lengths)) ++torn;

                QxNodeShape shape;
                if (QxStatusIsBad(c.shape(shape))) ++failed;
                const int shapeRank = shape.rank();
                const std::vector<unsigned int> shapeLengths(shape.lengths(),
                                                             shape.lengths() + shape.dimensionCount());
                // Rank and lengths come from a single copy here, so this read alone can be asked
                // to match one shape in both.
                if (!known(&shapeRank, &shapeLengths)) ++torn;

                if (c.writesValue) {
                    const unsigned int written = code(c.node->setAttribute(Attr(13), &three, true));
                    // A refusal for a wrong shape is expected while the matrix or the scalar is in
                    // place. BadInternalError is different: it says that the rank and the
                    // dimensions the checks saw did not agree.
                    if (written == OpcUa_BadInternalError) ++torn;
                }
            });
        EXPECT_EQ(torn.load(), 0);
        EXPECT_EQ(failed.load(), 0);
    }
}

}  // namespace variable_test
