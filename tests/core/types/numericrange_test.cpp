// Index ranges: parser, text form, copies, order and the stack string.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/types/numericrangestruct.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace numericrange_test {

namespace {

using Ranges = std::vector<std::pair<unsigned int, unsigned int>>;

// A single index is stored as a pair of equal bounds, so "5" gives {5, 5}, yet the text "1:1" is
// refused because a written range needs its low bound below its high one. Pieces that were
// complete before the error stay: "1:3,5:4" is bad but still holds {1, 3}.
TEST(NumericRangeParse, Table) {
    const unsigned int bad = OpcUa_BadIndexRangeInvalid;
    struct Case {
        const char* text;
        Ranges ranges;
        unsigned int status;
    } cases[] = {
        {"5", {{5, 5}}, OpcUa_Good},
        {"1:3", {{1, 3}}, OpcUa_Good},
        {"1:3,2", {{1, 3}, {2, 2}}, OpcUa_Good},
        {"0,4294967295", {{0, 0}, {4294967295u, 4294967295u}}, OpcUa_Good},
        {"007:08", {{7, 8}}, OpcUa_Good},
        {"", {}, OpcUa_Good},
        {"3:1", {}, bad},
        {"1:1", {}, bad},
        {"1,x", {{1, 1}}, bad},
        {"1,", {{1, 1}}, bad},
        {",1", {}, bad},
        {" 1", {}, bad},
        {"1 ", {}, bad},
        {"1:", {}, bad},
        {"1:3:5", {}, bad},
        {"-1", {}, bad},
        {"1:3,5:4", {{1, 3}}, bad},
        // Numbers that do not fit 32 bits are refused, not kept modulo 2^32
        // (4294967297 would otherwise select element 1).
        {"4294967297", {}, bad},
        {"2,1:4294967296", {{2, 2}}, bad},
        {"99999999999999999999999", {}, bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The range starts with element 7, so each row also proves that parse drops the earlier
        // content, even for the empty text.
        NumericRangeStruct range("7");
        range.parse(c.text);
        EXPECT_EQ(range.getRanges(), c.ranges);
        EXPECT_EQ(code(range.getParseStatus()), c.status);
        // Texts that begin with 0 are left out because leading zeros are not kept: "007:08" is
        // stored as {7, 8}. The empty text does take part, its first character being the
        // terminator.
        if (c.status == OpcUa_Good && c.text[0] != '0') {
            EXPECT_EQ(range.toString(), c.text);  // prints back
        }
    }
}

TEST(NumericRange, CapacityAppendAndReserve) {
    NumericRangeStruct range("1,2,3");
    // The capacity is counted in bytes, 8 for each pair of 32-bit bounds: three ranges give 24,
    // and room for ten gives 80.
    EXPECT_EQ(range.capacity(), 24u);
    EXPECT_EQ(code(range.addRange(5, 4)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(range.getRanges(), (Ranges{{1, 1}, {2, 2}, {3, 3}}));
    range.reserve(10);
    EXPECT_EQ(range.capacity(), 80u);
    // A smaller reserve never shrinks the buffer, and the append below fits into the room already
    // reserved, so the capacity stays at 80.
    range.reserve(2);
    EXPECT_EQ(range.capacity(), 80u);
    EXPECT_EQ(code(range.addRange(4, 9)), OpcUa_Good);
    EXPECT_EQ(range.capacity(), 80u);
    EXPECT_EQ(range.toString(), "1,2,3,4:9");
    range.clear();
    EXPECT_EQ(range.capacity(), 0u);
    EXPECT_EQ(range.toString(), "");
}

TEST(NumericRange, CopiesAndOrder) {
    NumericRangeStruct bad("1,x"), good("1");
    EXPECT_TRUE(bad == good);  // the parse status takes no part
    NumericRangeStruct copy(bad);
    EXPECT_EQ(code(copy.getParseStatus()), OpcUa_BadIndexRangeInvalid);
    EXPECT_EQ(copy.capacity(), 8u);
    EXPECT_TRUE(copy == bad);
    // Setting a range from itself must not release the ranges before they are read.
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);
    EXPECT_EQ(copy.getRanges(), (Ranges{{1, 1}}));
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"5", "1,1", -1}, {"1:3", "1:4", -1}, {"2", "1:9", 1}, {"1,2", "1,2", 0}, {"", "0", -1}};
    // The number of ranges decides first, so "5" sorts before "1,1"; then the bounds are compared
    // pair by pair, low before high, which puts "2" after "1:9".
    for (const Case& c : cases) {
        const NumericRangeStruct a(c.a), b(c.b);
        const int result = a.compare(&b);
        EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(a != b, c.sign != 0);
    }
}

// A failed append must not leave a shorter range marked Good.
int g_failReallocations = 0;
// The counter names the reallocation that fails: with 2 the first call passes and the second
// returns null. At 0 the failing is off, so later calls work again.
void* FailingReallocate(void* p, size_t size) {
    if (g_failReallocations > 0 && --g_failReallocations == 0) return nullptr;
    return realloc(p, size);
}

TEST(NumericRange, FailedAppendIsReported) {
    ASSERT_EQ(QxInitializeMemorySystem(malloc, FailingReallocate, free), 0u);
    NumericRangeStruct range;
    g_failReallocations = 2;
    // The first range is stored, growing for the second one fails, and the parser stops there. If
    // it went on, the third append would succeed and leave 1 and 3 behind.
    range.parse("1,2,3");
    EXPECT_EQ(code(range.getParseStatus()), OpcUa_BadOutOfMemory);
    EXPECT_EQ(range.getRanges(), (Ranges{{1, 1}}));
    g_failReallocations = 1;
    EXPECT_EQ(code(range.addRange(7, 8)), OpcUa_BadOutOfMemory);
    EXPECT_EQ(range.getRanges(), (Ranges{{1, 1}}));
    // The buffer has to go back while the allocator that gave it is still installed; the
    // destructor runs only after the memory system is shut down.
    range.clear();
    QxUninitializeMemorySystem();
}

class NumericRangeStack : public StackTest::Fixture {};

TEST_F(NumericRangeStack, StackString) {
    NumericRangeStruct range("1:3,2");
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    ASSERT_EQ(code(range.get(text)), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&text), "1:3,2");
    NumericRangeStruct back;
    ASSERT_EQ(code(back.set(text)), OpcUa_Good);
    EXPECT_TRUE(back == range);
    // Clearing turns the text into the null string, which set treats as nothing to take over,
    // unlike parse with an empty text.
    OpcUa_String_Clear(&text);
    ASSERT_EQ(code(back.set(text)), OpcUa_Good);  // a null string keeps the ranges
    EXPECT_EQ(back.toString(), "1:3,2");
    ASSERT_EQ(code(NumericRangeStruct().get(text)), OpcUa_Good);  // no ranges: the null string
    EXPECT_TRUE(OpcUa_String_IsNull(&text));
}

}  // namespace

}  // namespace numericrange_test
