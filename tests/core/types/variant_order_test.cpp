/* The order of values: the table of the rules by data type, kind, length and
 * dimensions, NaN, and the order's laws over generated values of every type
 * and kind. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "tests/core/types/counting_allocator.h"
#include "tests/core/types/variant_samples.h"

namespace variant_order_test {

namespace {

using namespace VariantSamples;

// Adds nothing to its base fixture; it gives the tests below a suite name of their own.
class VariantOrder : public CountingAllocator::Fixture {};

// Reduces a result to -1, 0 or 1, because compare() may return other magnitudes, such as 5 or -2
// in the dimension rows. Negating the reduced value also cannot overflow, as negating a raw
// INT_MIN would.
int Sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// Fills a value that the caller has default-constructed. A maker that does nothing therefore
// leaves a Null value, which the two Null rows rely on.
typedef std::function<void(ValueStruct&)> Maker;

Maker Int32(int v) {
    return [v](ValueStruct& x) { x.setInt32(v); };
}
// The closure owns a copy of the vector, so the pointer from data() stays valid whenever the maker
// runs, even though the argument was a temporary.
Maker Int32s(std::vector<int> v) {
    return [v](ValueStruct& x) { x.setInt32Array(v.data(), static_cast<int>(v.size())); };
}
Maker Doubles(std::vector<double> v) {
    return [v](ValueStruct& x) { x.setDoubleArray(v.data(), static_cast<int>(v.size())); };
}
Maker Double(double v) {
    return [v](ValueStruct& x) { x.setDouble(v); };
}
Maker Float(float v) {
    return [v](ValueStruct& x) { x.setFloat(v); };
}
// The number goes in as a Double and is then relabelled, so a Duration and a Double differ here in
// data type and not in storage.
Maker Duration(double v) {
    return [v](ValueStruct& x) {
        x.setDouble(v);
        x.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration);
    };
}
// Captures the pointer and not the characters, so the text must outlive the maker. String literals
// do, and nullptr is a case of its own.
Maker Text(const char* v) {
    return [v](ValueStruct& x) { x.setString(v); };
}
// Copies the vector of pointers but not the texts they point to; entries may be null.
Maker Texts(std::vector<const char*> v) {
    return [v](ValueStruct& x) { x.setStringArray(v.data(), static_cast<int>(v.size())); };
}
Maker Time(unsigned long long v) {
    return [v](ValueStruct& x) { x.setDateTime(DateTimeStruct(v)); };
}
// The element count is the product of the lengths, and resize() pads missing elements with zeros
// or drops surplus ones. Matrix({2, 3}) thus holds six zeros, so against Matrix({3, 2}), also six
// zeros, only the dimensions can decide.
Maker Matrix(std::vector<unsigned int> lengths, std::vector<int> v = {}) {
    return [lengths, v](ValueStruct& x) {
        unsigned long long flat = 1;
        for (unsigned int l : lengths) flat *= l;
        std::vector<int> elements(v);
        elements.resize(flat);
        x.setInt32Matrix(elements.data(), static_cast<unsigned int>(lengths.size()), lengths.data());
    };
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One row of the rules table: two makers and the expected result of comparing a with b. The result
// of b with a is derived from it and not listed.
struct Case {
    const char* name;
    Maker a;
    Maker b;
    int expected;    // the exact answer where the order gives it, else its sign
    // When false, only the sign of the result is checked, since the magnitude comes from an
    // underlying byte comparison.
    bool exact;
};

TEST_F(VariantOrder, RulesTable) {
    // Rows often set a lower-ranking property against the rule under test, to show which one wins.
    // Int32s({9}) comes before Int32s({1, 2}) because length 1 against 2 decides before 9 against
    // 1, and Double 9 comes before Duration 1 because the data type decides first. Where
    // dimensions differ, the expected value is a difference: 1 - 3 = -2 for the number of
    // dimensions, 7 - 2 = 5 for the first lengths.
    const Case cases[] = {
        {"Null first", [](ValueStruct&) {}, [](ValueStruct& x) { x.setBoolean(false); }, -1, true},
        {"two Nulls", [](ValueStruct&) {}, [](ValueStruct&) {}, 0, true},
        {"Int32 before any UInt32", Int32(100), [](ValueStruct& x) { x.setUInt32(0); }, -1, true},
        {"scalar before array", Int32(5), Int32s({5}), -1, true},
        {"array before matrix", Int32s({5}), Matrix({1}, {5}), -1, true},
        {"shorter array first", Int32s({1, 2}), Int32s({1, 2, 3}), -1, true},
        {"length before elements", Int32s({9}), Int32s({1, 2}), -1, true},
        {"empty arrays", Int32s({}), Int32s({}), 0, true},
        {"elements in order", Int32s({1, 3}), Int32s({1, 2}), 1, true},
        {"Boolean false before true", [](ValueStruct& x) { x.setBoolean(false); },
         [](ValueStruct& x) { x.setBoolean(true); }, -1, true},
        {"SByte signed", [](ValueStruct& x) { x.setInt8(-1); }, [](ValueStruct& x) { x.setInt8(1); }, -1, true},
        {"Byte unsigned", [](ValueStruct& x) { x.setUInt8(255); }, [](ValueStruct& x) { x.setUInt8(1); }, 1, true},
        {"Int64 signed", [](ValueStruct& x) { x.setInt64(-5); }, [](ValueStruct& x) { x.setInt64(3); }, -1, true},
        {"UInt64 unsigned", [](ValueStruct& x) { x.setUInt64(~0ull); }, [](ValueStruct& x) { x.setUInt64(1); }, 1,
         true},
        {"StatusCode unsigned", [](ValueStruct& x) { x.setStatusCode(static_cast<tagEnumStatusCode>(0x80000000u)); },
         [](ValueStruct& x) { x.setStatusCode(static_cast<tagEnumStatusCode>(0)); }, 1, true},
        {"Double", Double(1.5), Double(2.5), -1, true},
        {"NaN after a number", Double(kNaN), Double(1.0), 1, true},
        {"NaN after infinity", Double(kNaN), Double(kInf), 1, true},
        {"NaN equals NaN", Double(kNaN), Double(-kNaN), 0, true},
        {"NaN in an array decides", Doubles({kNaN, 1.0}), Doubles({5.0, 2.0}), 1, true},
        {"Float NaN", Float(1.0f), Float(std::numeric_limits<float>::quiet_NaN()), -1, true},
        {"Duration NaN", Duration(kNaN), Duration(-kInf), 1, true},
        {"Duration after Double", Double(9), Duration(1), -1, true},
        {"null text first", Text(nullptr), Text("a"), -1, true},
        {"text after null", Text("a"), Text(nullptr), 1, true},
        {"two null texts", Text(nullptr), Text(nullptr), 0, true},
        {"byte comparison passed on", Text("abc"), Text("abd"), -1, false},
        {"texts in arrays", Texts({"a", nullptr}), Texts({"a", "b"}), -1, true},
        {"DateTime -1 after 1", Time(~0ull), Time(1), 1, true},
        {"DateTime high half first", Time(0x100000000ull), Time(0xFFFFFFFFull), 1, true},
        {"dimensions 2x3 against 3x2", Matrix({2, 3}), Matrix({3, 2}), -1, true},
        {"dimensions 2x3 against 2x2", Matrix({2, 3}), Matrix({2, 2}), 1, true},
        {"one dimension against three", Matrix({6}), Matrix({1, 2, 3}), -2, true},
        {"dimension lengths differ by 5", Matrix({7, 1}), Matrix({2, 1}), 5, true},
        {"matrices like their flat arrays", Matrix({2, 2}, {1, 2, 3, 4}), Matrix({2, 2}, {1, 2, 4, 0}), -1, true},
        {"equal matrices", Matrix({2, 2}, {1, 2, 3, 4}), Matrix({2, 2}, {1, 2, 3, 4}), 0, true},
        {"ByteString shorter first",
         [](ValueStruct& x) { x.setByteString(1, reinterpret_cast<const unsigned char*>("\xFF")); },
         [](ValueStruct& x) { x.setByteString(2, reinterpret_cast<const unsigned char*>("\x00\x00")); }, -1, true},
    };
    // Each row is compared in both directions, so a rule that holds only when a is on the left
    // fails here.
    for (const Case& c : cases) {
        ValueStruct a, b;
        c.a(a);
        c.b(b);
        const int ab = a.compare(&b);
        const int ba = b.compare(&a);
        if (c.exact)
            EXPECT_EQ(ab, c.expected) << c.name;
        else
            EXPECT_EQ(Sign(ab), Sign(c.expected)) << c.name;
        // An exact answer must also mirror exactly: 5 one way requires -5 the other.
        if (c.exact) {
            EXPECT_EQ(ba, -c.expected) << c.name;
        }
        EXPECT_EQ(Sign(ba), -Sign(ab)) << c.name;
        // The operators must agree with the sign of compare(), including for NaN, where the
        // built-in == on doubles would say unequal.
        EXPECT_EQ(a == b, ab == 0) << c.name;
        EXPECT_EQ(a != b, !(a == b)) << c.name;
        EXPECT_EQ(a < b, ab < 0) << c.name;
        EXPECT_EQ(a > b, ab > 0) << c.name;
    }
    // With a count of zero the expected answer is equality, and the null array pointers must not
    // be read.
    EXPECT_EQ(compareEqualSizedStringArrays(nullptr, nullptr, 0), 0);
    const char* left[] = {"x", "a"};
    const char* right[] = {"x", "b"};
    EXPECT_LT(compareEqualSizedStringArrays(left, right, 2), 0);
    // The count limits the comparison: with one element only "x" against "x" is seen, and the
    // differing second texts are ignored.
    EXPECT_EQ(compareEqualSizedStringArrays(left, right, 1), 0);
    ValueStruct value;
    // Even a Null value ranks after a missing one, so a null argument gives 1 and not 0.
    EXPECT_EQ(value.compare(nullptr), 1);
}

/* Over generated values of every type and kind: the order is antisymmetric,
 * transitive (checked on the sorted list), and == and != agree with it. A
 * value equals its deep copy. */
TEST_F(VariantOrder, LawsOverGeneratedValues) {
    // Held by pointer so that growing the vector moves pointers and never copies values; a copy
    // can change the data type, as the copy check below has to allow for.
    std::vector<std::unique_ptr<ValueStruct>> values;
    for (unsigned short type : kTypes) {
        for (unsigned char kind = 0; kind <= 2; ++kind) {
            if (type == 24 && kind == 0) continue;
            for (int seed = 0; seed < 3; ++seed) {
                values.emplace_back(new ValueStruct);
                // A fatal failure inside Make() would only return from Make(), so this wrapper
                // ends the test too instead of going on with a half-built value.
                ASSERT_NO_FATAL_FAILURE(Make(*values.back(), type, kind, seed));
            }
        }
    }
    // NaN, infinities and signed zeros in every floating type.
    for (double d : {kNaN, kInf, -kInf, 0.0, -0.0}) {
        for (unsigned short type : {10, 11, 290}) {
            values.emplace_back(new ValueStruct);
            if (type == 10) {
                values.back()->setFloat(static_cast<float>(d));
            } else {
                values.back()->setDouble(d);
                values.back()->setDataTypeOfSameStorage(type);
            }
            // The leading 1.0 is equal in all these arrays, so the special number in second place
            // decides between them. The array is the same for each of the three types, which also
            // puts equal duplicates into the list.
            const double pair[] = {1.0, d};
            values.emplace_back(new ValueStruct);
            values.back()->setDoubleArray(pair, 2);
        }
    }
    // One Null value, so that it too is compared with every type and kind.
    values.emplace_back(new ValueStruct);
    size_t pairs = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        ValueStruct copy(*values[i]);
        // Duration arrays and matrices copy as Double, UtcTime matrices as DateTime.
        if (copy.getDataType() != values[i]->getDataType()) {
            // The label must be restored before the equality check, because values of different
            // data types never compare equal.
            ASSERT_EQ(static_cast<unsigned int>(copy.setDataTypeOfSameStorage(values[i]->getDataType())), OpcUa_Good);
        }
        ASSERT_TRUE(copy == *values[i]) << "type " << values[i]->getDataType();
        for (size_t j = 0; j < values.size(); ++j) {
            const int ij = values[i]->compare(values[j].get());
            const int ji = values[j]->compare(values[i].get());
            // The inner loop includes j == i, where the sign must equal its own negation. That
            // forces 0, so each value, NaN included, must equal itself.
            ASSERT_EQ(Sign(ij), -Sign(ji)) << values[i]->getDataType() << "/" << int(values[i]->getArrayType())
                                           << " against " << values[j]->getDataType() << "/"
                                           << int(values[j]->getArrayType());
            ASSERT_EQ(*values[i] != *values[j], !(*values[i] == *values[j]));
            ++pairs;
        }
    }
    // The count is the square of the number of values, so this needs at least 201 of them (200 *
    // 200 is exactly 40000). It keeps the test from passing on a sample set that has shrunk.
    EXPECT_GT(pairs, 40000u);
    // Borrowed pointers; the values vector keeps ownership and must outlive this list.
    std::vector<ValueStruct*> sorted;
    for (auto& v : values) sorted.push_back(v.get());
    std::stable_sort(sorted.begin(), sorted.end(), [](const ValueStruct* a, const ValueStruct* b) { return *a < *b; });
    // Compares every pair and not just neighbours: with a cyclic order a < b < c but c < a, the
    // neighbours would look right and only the pair a, c would fail. Zero is allowed because the
    // list holds equal values.
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = i + 1; j < sorted.size(); ++j)
            ASSERT_LE(sorted[i]->compare(sorted[j]), 0) << "not transitive at " << i << ", " << j;
    // Data type first: the sorted types never decrease.
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(sorted[i - 1]->getDataType(), sorted[i]->getDataType());
}

}  // namespace

}  // namespace variant_order_test
