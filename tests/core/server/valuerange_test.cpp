// Index ranges and data encodings of Read and Write on a node's value: the
// part a Read answers, the merge a Write makes into the node, and the
// statuses of ranges and encodings that do not fit the value.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxservervaluerange.h"
#include "core/server/qxservervariable.h"
#include "core/types/rangestruct.h"

namespace valuerange_test {

namespace {

constexpr unsigned int kValue = 13;
// Stands for the attributes other than Value, on which a range or an encoding is refused.
constexpr unsigned int kDisplayName = 4;

// Answers an empty list for anything but a UInt32 array. A cleared value therefore compares equal
// to {}, and the cast below never reads memory of another type.
std::vector<unsigned int> Elements(const ValueStruct& value) {
    if (value.getArrayType() != ValueStruct::ArrayTypeArray || value.getDataType() != ValueStruct::DataTypeUInt32)
        return {};
    const unsigned int* first = static_cast<const unsigned int*>(value.getElements());
    return std::vector<unsigned int>(first, first + value.getArrayLength());
}

ValueStruct UInt32s(const std::vector<unsigned int>& elements) {
    ValueStruct value;
    EXPECT_EQ(code(value.setUInt32Array(elements.data(), static_cast<unsigned int>(elements.size()))), OpcUa_Good);
    return value;
}

// Offers one variable in the address space, declared as an array of UInt32, that ranged writes can
// be merged into.
class ValueRange : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
        // The data type needs a node before the variable can name it.
        type->m_nodeId.setNumeric_API(0, 7);  // UInt32
        ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        m_var = new QxServerVariable();
        m_var->m_nodeId.setNumeric_API(2, 600);
        ASSERT_EQ(code(m_root->addNode(m_var.get())), OpcUa_Good);
        NodeIdStruct uint32;
        uint32.setNumeric_API(0, 7);
        ASSERT_EQ(code(m_var->setDataType_API(&uint32, false)), OpcUa_Good);
        ASSERT_EQ(code(m_var->setValueRank_API(1)), OpcUa_Good);
        reset();
    }
    void TearDown() override {
        // The fixture lets go of its variable before the base class takes the address space down.
        m_var = nullptr;
        AddressSpaceTest::TearDown();
    }
    // Puts the five start elements back with an unranged write of the Value attribute. Element i
    // holds i + 1, so an expected result shows which indices were hit.
    void reset() {
        DataValueStruct value;
        value.m_value = UInt32s({1, 2, 3, 4, 5});
        ASSERT_EQ(code(m_var->setAttribute_API(static_cast<tagEnumAttributeId>(kValue), &value, true)), OpcUa_Good);
    }
    std::vector<unsigned int> held() {
        DataValueStruct value;
        EXPECT_EQ(code(m_var->getAttribute_API(static_cast<tagEnumAttributeId>(kValue), &value)), OpcUa_Good);
        return Elements(value.m_value);
    }
    KwCmnPointer<QxServerVariable> m_var;
};

// Indices count from 0 and both ends belong to the range, so "1:3" of {1, 2, 3, 4, 5} gives {2, 3,
// 4}. An end past the last index is cut, but a start past it, as in "5:7", gives
// BadIndexRangeNoData. A single index is written "4", and "1:1" is invalid.
TEST_F(ValueRange, ReadAnswersTheSelectedPart) {
    struct Case {
        unsigned int attribute;
        const char* range;
        unsigned int status;
        std::vector<unsigned int> elements;
    } cases[] = {
        {kValue, "1:3", OpcUa_Good, {2, 3, 4}},
        {kValue, "4", OpcUa_Good, {5}},
        {kValue, "3:9", OpcUa_Good, {4, 5}},  // cut at the end
        {kValue, "5:7", OpcUa_BadIndexRangeNoData, {}},
        {kValue, "3:1", OpcUa_BadIndexRangeInvalid, {}},
        {kValue, "1-3", OpcUa_BadIndexRangeInvalid, {}},
        {kValue, "1:1", OpcUa_BadIndexRangeInvalid, {}},
        {kValue, "0:1,0:1", OpcUa_BadIndexRangeNoData, {}},  // two dimensions of a UInt32 array
        {kDisplayName, "0", OpcUa_BadIndexRangeNoData, {}},
        {kValue, "", OpcUa_Good, {1, 2, 3, 4, 5}},  // no range: the whole value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        DataValueStruct value;
        // applyToRead narrows the value in place, so each row needs a fresh one.
        value.m_value = UInt32s({1, 2, 3, 4, 5});
        const NumericRangeStruct range(c.range);
        // The status is returned and also put into the value, and a refused range clears the
        // value, so that a Read cannot answer with elements that were not selected.
        EXPECT_EQ(code(QxServerValueRange::applyToRead(c.attribute, range, value)), c.status);
        EXPECT_EQ(code(value.m_statusCode), c.status);
        EXPECT_EQ(Elements(value.m_value), c.elements);
        if (c.status != OpcUa_Good) {
            EXPECT_TRUE(value.m_value.isNull());
        }
    }
    // A status the read already holds stands, and its value is not narrowed.
    DataValueStruct refused;
    refused.m_statusCode = QxStatus(OpcUa_BadNotReadable);
    const NumericRangeStruct range("1:2");
    EXPECT_EQ(code(QxServerValueRange::applyToRead(kValue, range, refused)), OpcUa_BadNotReadable);
}

// Writing is stricter than reading: "4:5" would be cut by a read but is refused here, because one
// of the two elements has no place to go. The number of elements must match the range as well:
// "1:3" needs three.
TEST_F(ValueRange, WriteMergesIntoTheNodeOrChangesNothing) {
    // Two elements, as many as the range "0:1" asks for, so that the element type is the sole
    // reason for the refusal.
    ValueStruct int32s;
    const int signedElements[2] = {7, 8};
    ASSERT_EQ(code(int32s.setInt32Array(signedElements, 2)), OpcUa_Good);
    struct Case {
        const char* range;
        ValueStruct written;
        unsigned int status;
        std::vector<unsigned int> after;
    } cases[] = {
        {"1:2", UInt32s({20, 30}), OpcUa_Good, {1, 20, 30, 4, 5}},
        {"4", UInt32s({50}), OpcUa_Good, {1, 2, 3, 4, 50}},
        {"7:8", UInt32s({70, 80}), OpcUa_BadIndexRangeNoData, {1, 2, 3, 4, 5}},
        {"4:5", UInt32s({70, 80}), OpcUa_BadIndexRangeNoData, {1, 2, 3, 4, 5}},  // runs past the end
        {"2:1", UInt32s({70, 80}), OpcUa_BadIndexRangeInvalid, {1, 2, 3, 4, 5}},
        {"1:3", UInt32s({70, 80}), OpcUa_BadIndexRangeInvalid, {1, 2, 3, 4, 5}},  // length differs
        {"0:1", int32s, OpcUa_BadTypeMismatch, {1, 2, 3, 4, 5}},
        {"", UInt32s({9}), OpcUa_Good, {9}},  // no range: the whole value
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.range);
        // Rows with a Good status change the node, so each row starts again from the five
        // elements.
        reset();
        DataValueStruct written;
        written.m_value = c.written;
        const NumericRangeStruct range(c.range);
        EXPECT_EQ(code(QxServerValueRange::writeNode(m_var.get(), kValue, range, &written)), c.status);
        EXPECT_EQ(held(), c.after);
    }
    // A range on another attribute is refused before the node is asked.
    DataValueStruct name;
    name.m_value.setLocalizedText(LocalizedTextStruct("x", "en"), false);
    const NumericRangeStruct range("0");
    EXPECT_EQ(code(QxServerValueRange::writeNode(m_var.get(), kDisplayName, range, &name)), OpcUa_BadIndexRangeNoData);
}

/* Four threads write each its own element of one array with ranged writes.
 * Before each write a thread finds its last acknowledged element still
 * there: a merge of another thread that read the array before that write
 * and stored it after would have undone it. */
TEST_F(ValueRange, RangedWritesOfOtherThreadsLoseNoAcknowledgedElement) {
    constexpr unsigned int cThreads = 4;
    constexpr unsigned int cWrites = 1000;
    DataValueStruct zeros;
    // All elements start at 0, which is the value a thread expects to find before its first write
    // (k - 1 with k = 1).
    zeros.m_value = UInt32s(std::vector<unsigned int>(cThreads, 0));
    ASSERT_EQ(code(m_var->setAttribute_API(static_cast<tagEnumAttributeId>(kValue), &zeros, true)), OpcUa_Good);
    std::atomic<unsigned int> started{0};
    std::atomic<unsigned int> refused{0};
    std::atomic<unsigned int> lost{0};
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < cThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread waits here until all have started, so that their writes really overlap.
            ++started;
            while (started.load() < cThreads) std::this_thread::yield();
            // Thread 2 gets the range "2", so each element has just one writer.
            const NumericRangeStruct range(std::to_string(t).c_str());
            for (unsigned int k = 1; k <= cWrites; ++k) {
                const std::vector<unsigned int> now = held();
                // Nobody else writes element t, so before write k it must hold k - 1: before the
                // fifth write it holds 4. Anything else means that another merge put an older
                // array back.
                if (t >= now.size() || now[t] != k - 1) ++lost;
                DataValueStruct written;
                // Even a single index takes an array, here of length 1.
                written.m_value = UInt32s({k});
                if (QxServerValueRange::writeNode(m_var.get(), kValue, range, &written) != QxStatus(OpcUa_Good))
                    ++refused;
            }
            // The check in the loop comes before each write, so the last write needs one of its
            // own.
            const std::vector<unsigned int> now = held();
            if (t >= now.size() || now[t] != cWrites) ++lost;
        });
    }
    // The threads use locals of the test by reference, so they must end before the counters are
    // read and the test returns.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(lost.load(), 0u) << "acknowledged elements undone by another thread's merge";
    EXPECT_EQ(held(), std::vector<unsigned int>(cThreads, cWrites));
}

// An encoding can be asked for on a Value that holds a structure. BadDataEncodingInvalid means
// that none applies here, as with an Int32 or with DisplayName; BadDataEncodingUnsupported means
// that the structure cannot be given in the one named. The name counts together with its
// namespace.
TEST_F(ValueRange, DataEncodingIsForStructuresInTheBinaryEncoding) {
    struct Case {
        const char* what;
        unsigned int attribute;
        const char* encoding;
        unsigned short encodingNamespace;
        bool structure;
        unsigned int status;
    } cases[] = {
        {"no encoding", kValue, nullptr, 0, false, OpcUa_Good},
        {"binary of an Int32", kValue, "Default Binary", 0, false, OpcUa_BadDataEncodingInvalid},
        {"binary of a structure", kValue, "Default Binary", 0, true, OpcUa_Good},
        {"XML of a structure", kValue, "Default XML", 0, true, OpcUa_BadDataEncodingUnsupported},
        {"binary of another namespace", kValue, "Default Binary", 2, true, OpcUa_BadDataEncodingUnsupported},
        {"binary on DisplayName", kDisplayName, "Default Binary", 0, true, OpcUa_BadDataEncodingInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataValueStruct value;
        if (c.structure) {
            RangeStruct range;
            range.m_low = 1;
            range.m_high = 2;
            ASSERT_EQ(code(value.m_value.setRange(range)), OpcUa_Good);
        } else {
            value.m_value.setInt32(5);
        }
        QualifiedNameStruct encoding;
        // Without a name the encoding stays default-constructed, which stands for "none
        // requested".
        if (c.encoding != nullptr) encoding = QualifiedNameStruct(c.encoding, c.encodingNamespace);
        EXPECT_EQ(code(QxServerValueRange::applyDataEncoding(c.attribute, encoding, value)), c.status);
        EXPECT_EQ(code(value.m_statusCode), c.status);
        EXPECT_EQ(value.m_value.isNull(), c.status != OpcUa_Good);
    }
}

}  // namespace

}  // namespace valuerange_test
