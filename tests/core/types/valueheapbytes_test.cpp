#include <gtest/gtest.h>

#include <string>

#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/valueheapbytes.h"
#include "core/types/valuestruct.h"
#include "tests/test_status.h"

namespace valueheapbytes_test {

namespace {

// The estimate follows what a value holds on the heap: nothing for numbers, texts by their length, blocks by count.
TEST(ValueHeapBytes, FollowsWhatTheValueHoldsOnTheHeap) {
    ValueStruct empty;
    EXPECT_EQ(ValueHeapBytes(empty), 0u);
    ValueStruct number;
    number.setInt32(7);
    EXPECT_EQ(ValueHeapBytes(number), 0u);
    ValueStruct text;
    ASSERT_EQ(code(text.setString(std::string(1000, 'x').c_str())), OpcUa_Good);
    EXPECT_EQ(ValueHeapBytes(text), 1001u);
    ValueStruct bytes;
    const unsigned char raw[10] = {1, 2, 3};
    ASSERT_EQ(code(bytes.setByteString(10, raw)), OpcUa_Good);
    EXPECT_EQ(ValueHeapBytes(bytes), sizeof(ByteStringStruct) + 10u);
    ValueStruct texts;
    const char* elements[] = {"a", "bc", nullptr};
    ASSERT_EQ(code(texts.setStringArray(elements, 3)), OpcUa_Good);
    EXPECT_EQ(ValueHeapBytes(texts), 3 * sizeof(char*) + 2u + 3u);
    ValueStruct doubles;
    const double d[4] = {1, 2, 3, 4};
    ASSERT_EQ(code(doubles.setDoubleArray(d, 4)), OpcUa_Good);
    EXPECT_EQ(ValueHeapBytes(doubles), 4 * sizeof(double));
    // Nested values count with their own content.
    ValueStruct nested;
    const ValueStruct inner[2] = {text, number};
    ASSERT_EQ(code(nested.setValueArray(inner, 2)), OpcUa_Good);
    EXPECT_EQ(ValueHeapBytes(nested), 2 * sizeof(ValueStruct) + 1001u);
    DataValueStruct record;
    ASSERT_EQ(code(record.m_value.set(text, false)), OpcUa_Good);
    ValueStruct wrapped;
    ASSERT_EQ(code(wrapped.setDataValue(record)), OpcUa_Good);
    EXPECT_EQ(ValueHeapBytes(wrapped), sizeof(DataValueStruct) + 1001u);
}

}  // namespace

}  // namespace valueheapbytes_test
