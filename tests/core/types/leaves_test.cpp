// Byte strings, GUIDs, date-times and the text and byte helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/uahelper.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace leaves_test {

namespace {

// Reduces a compare result to -1, 0 or 1, so that the table tests only its direction: sign(-7) and
// sign(-1) both give -1.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// For an empty vector, data() may be null or not, so a test that needs the present but empty form
// passes a real pointer with length 0 itself.
ByteStringStruct bytes(const std::vector<unsigned char>& content) {
    return ByteStringStruct(static_cast<unsigned int>(content.size()), content.data());
}

// Adds nothing to the stack fixture except a name for the tests here that run under it; the others
// use plain TEST.
class Leaves : public StackTest::Fixture {};

TEST(ByteStringStruct, CompareOrdersAbsentFirstThenLengthThenBytes) {
    const ByteStringStruct absent;
    // Only its address matters: a non-null pointer with length 0 makes a byte string that is
    // present but empty, which sorts after an absent one.
    const unsigned char none = 0;
    const ByteStringStruct presentEmpty(0, &none);
    struct Case {
        ByteStringStruct a, b;
        // Sign of a.compare(b). The loop also derives the expected results of == and != from it,
        // so one row pins down three operators.
        int expected;
    } cases[] = {
        {absent, absent, 0},
        {absent, presentEmpty, -1},
        {presentEmpty, absent, 1},
        {presentEmpty, presentEmpty, 0},
        {bytes({'a', 'b'}), bytes({'a', 'b', 'c'}), -1},
        {bytes({'b'}), bytes({'a', 'b'}), -1},  // length decides before the bytes
        {bytes({1, 2, 3}), bytes({1, 2, 4}), -1},
        {bytes({1, 2, 0xff}), bytes({1, 2, 4}), 1},
        {bytes({1, 2, 3}), bytes({1, 2, 3}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(c.a.compare(c.b)), c.expected) << c.a.toString() << " vs " << c.b.toString();
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a != c.b, c.expected != 0);
    }
    // A null pointer counts as equal to an absent byte string. The cast gives the null its pointer
    // type, so that the call picks the overload taking a pointer.
    EXPECT_EQ(absent.compare(static_cast<const ByteStringStruct*>(nullptr)), 0);
}

TEST(ByteStringStruct, TextForm) {
    // The number in brackets is the length in bytes; each byte follows as a space and two
    // lower-case hex digits.
    EXPECT_EQ(bytes({0x01, 0x02, 0xff}).toString(), "ByteString[3]= 01 02 ff");
    EXPECT_EQ(ByteStringStruct().toString(), "ByteString[0]");
    // Sixty bytes is the longest content printed in full.
    std::vector<unsigned char> sixty(60, 0xab);
    std::string sixtyPairs;
    for (int i = 0; i < 60; ++i) sixtyPairs += " ab";
    EXPECT_EQ(bytes(sixty).toString(), "ByteString[60]=" + sixtyPairs);
    // With a 61st byte the text still shows 60 pairs, then "..." in place of 0xcd, while the
    // brackets give the full length of 61.
    sixty.push_back(0xcd);
    EXPECT_EQ(bytes(sixty).toString(), "ByteString[61]=" + sixtyPairs + "...");
}

TEST(ByteStringStruct, InitCopyAndHandOut) {
    ByteStringStruct b;
    // A length without data is accepted here and gives the absent byte string; the 5 must not
    // survive, or later reads would run through a null pointer.
    EXPECT_EQ(code(b.init(5, nullptr)), OpcUa_Good);
    EXPECT_EQ(b.getLength(), 0u);
    EXPECT_EQ(b.getData(), nullptr);

    ByteStringStruct original = bytes({9, 8, 7});
    ByteStringStruct copy(original);
    // The copy has a buffer of its own: different addresses, equal content.
    EXPECT_NE(copy.getData(), original.getData());
    EXPECT_EQ(copy, original);
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);  // itself: unchanged
    EXPECT_EQ(copy, original);

    // The 99 shows that get writes the length itself. The bytes handed out belong to the caller,
    // who frees them with QxFreeMemory.
    unsigned int length = 99;
    unsigned char* out = nullptr;
    ASSERT_EQ(code(original.get(length, out)), OpcUa_Good);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(out, original.getData(), 3), 0);
    QxFreeMemory(out);
    // At this point out still holds the freed address, so get has to overwrite it with null
    // without reading or releasing it.
    ASSERT_EQ(code(ByteStringStruct().get(length, out)), OpcUa_Good);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, nullptr);

    // From its own bytes and texts (ASan reports a read of freed memory otherwise).
    ASSERT_EQ(code(copy.init(2, copy.getData() + 1)), OpcUa_Good);
    // The copy held 9 8 7; two bytes from offset 1 are 8 7.
    EXPECT_EQ(copy, bytes({8, 7}));
    char* own = nullptr;
    StructHelpers::CopyString(own, "own");
    ASSERT_EQ(code(StructHelpers::CopyString(own, own)), OpcUa_Good);
    EXPECT_STREQ(own, "own");
    StructHelpers::ReleaseString(own);

    // The accented letter takes two bytes in UTF-8 (c3 a9), so five characters give a length of 6.
    // The length counts bytes and includes no terminating zero.
    ASSERT_EQ(code(b.setUtf8FromString("h\xc3\xa9llo")), OpcUa_Good);
    EXPECT_EQ(b.getLength(), 6u);
    std::string text;
    b.getStringFromUtf8(text);
    EXPECT_EQ(text, "h\xc3\xa9llo");
    // This variant hands out a newly allocated text that the caller must free with QxFreeMemory,
    // unlike the std::string variant above.
    char* apiText = nullptr;
    ASSERT_EQ(code(b.getStringFromUtf8_API(apiText)), OpcUa_Good);
    EXPECT_STREQ(apiText, "h\xc3\xa9llo");
    QxFreeMemory(apiText);
    // A null text is an error here, whereas init with null data succeeds.
    EXPECT_EQ(code(b.setUtf8FromString(nullptr)), OpcUa_BadInvalidArgument);
}

TEST_F(Leaves, ByteStringRoundTripsThroughTheStackRecord) {
    // The single zero byte checks that the length, not a terminating zero, decides how much is
    // carried over.
    const std::vector<std::vector<unsigned char>> contents = {{}, {0}, {1, 2, 3, 255}};
    for (const auto& content : contents) {
        ByteStringStruct original = bytes(content);
        OpcUa_ByteString stack;
        OpcUa_ByteString_Initialize(&stack);
        ASSERT_EQ(code(original.get(stack)), OpcUa_Good);
        // An empty byte string may reach the stack record with length -1 or 0; both count as no
        // bytes.
        EXPECT_EQ(stack.Length < 0 ? 0 : stack.Length, static_cast<OpcUa_Int32>(content.size()));
        ByteStringStruct back;
        ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
        EXPECT_EQ(back, original);
        OpcUa_ByteString_Clear(&stack);
    }
    // The stack's null byte string (length -1) gives the empty byte string.
    OpcUa_ByteString null;
    OpcUa_ByteString_Initialize(&null);
    null.Length = -1;
    // Starts with one byte, so the test shows that set drops old content when the stack record is
    // null.
    ByteStringStruct fromNull = bytes({1});
    EXPECT_EQ(code(fromNull.set(null)), OpcUa_Good);
    EXPECT_EQ(fromNull.getData(), nullptr);
    // An absent byte string clears the target and leaves it null.
    OpcUa_ByteString target;
    OpcUa_ByteString_Initialize(&target);
    // Fills the target first, so that the following get has two bytes to release. Afterwards Data
    // is null, which is why the test needs no final clear.
    ASSERT_EQ(code(bytes({1, 2}).get(target)), OpcUa_Good);
    EXPECT_EQ(code(ByteStringStruct().get(target)), OpcUa_Good);
    EXPECT_EQ(target.Data, nullptr);
}

// Sets one field and leaves the others as constructed, so a comparison of two such GUIDs depends
// on Data1 alone.
GuidStruct guidWithData1(unsigned int data1) {
    GuidStruct g;
    g.Data1 = data1;
    return g;
}

TEST(GuidStruct, CompareUsesTheStoredBytes) {
    // Least significant byte first: 0x00000100 stores 00 01 00 00, 0x00000001 stores 01 00 00 00.
    EXPECT_EQ(guidWithData1(0x00000100).compare(guidWithData1(0x00000001)), -1);
    // The GUID results are checked without sign(), so compare has to return exactly -1, 0 or 1. As
    // numbers these two would sort the other way, since 1 is less than 256.
    EXPECT_EQ(guidWithData1(0x00000001).compare(guidWithData1(0x00000100)), 1);
    EXPECT_EQ(guidWithData1(7).compare(guidWithData1(7)), 0);
    // A GUID sorts before a null pointer, while an absent byte string equals one.
    EXPECT_EQ(guidWithData1(7).compare(static_cast<const GuidStruct*>(nullptr)), -1);
    EXPECT_TRUE(GuidStruct().isNull());
    EXPECT_FALSE(guidWithData1(1).isNull());
}

TEST_F(Leaves, GuidParseAndTextForm) {
    // This is the form toString prints: braces and lower-case digits. The parser also takes the
    // text without braces and with upper-case digits.
    const char* canonical = "{01234567-89ab-cdef-0123-456789abcdef}";
    GuidStruct braced, bare, upper;
    ASSERT_EQ(code(GuidStruct::parse(canonical, braced)), OpcUa_Good);
    ASSERT_EQ(code(GuidStruct::parse("01234567-89ab-cdef-0123-456789abcdef", bare)), OpcUa_Good);
    ASSERT_EQ(code(GuidStruct::parse("{01234567-89AB-CDEF-0123-456789ABCDEF}", upper)), OpcUa_Good);
    EXPECT_EQ(braced, bare);
    EXPECT_EQ(braced, upper);
    EXPECT_EQ(braced.Data1, 0x01234567u);
    // The text groups are read as numbers with the highest digit first, whatever the order of the
    // stored bytes that compare uses. Data4 is an array of single bytes, and its last one is the
    // final pair, "ef".
    EXPECT_EQ(braced.Data2, 0x89abu);
    EXPECT_EQ(braced.Data4[7], 0xefu);
    EXPECT_EQ(braced.toString(), canonical);
    EXPECT_EQ(GuidStruct().toString(), "{00000000-0000-0000-0000-000000000000}");

    const GuidStruct before = braced;
    // braced holds a valid GUID on entry, so a parser that wrote fields before it had checked the
    // whole text would be caught. The longer samples contain a non-hex digit, lack one digit, or
    // lack a hyphen.
    for (const char* bad : {"{0}", "", "xyz", "{01234567-89ab-cdef-0123-456789abcdeg}",
                            "{01234567-89ab-cdef-0123-456789abcde}", "{01234567-89ab-cdef-0123456789abcdef}"}) {
        EXPECT_EQ(code(GuidStruct::parse(bad, braced)), OpcUa_BadInvalidArgument) << bad;
        EXPECT_EQ(braced, before) << bad;
    }
    EXPECT_EQ(code(GuidStruct::parse(nullptr, braced)), OpcUa_BadInvalidArgument);
}

TEST_F(Leaves, GuidGenerationAndStackConversion) {
    GuidStruct a, b;
    ASSERT_EQ(code(a.generateGuid()), OpcUa_Good);
    ASSERT_EQ(code(b.generateGuid()), OpcUa_Good);
    EXPECT_NE(a, b);
    // The version sits in the top four bits of the 16-bit Data3, so the shift leaves just that
    // digit: 0x4abc >> 12 is 4.
    EXPECT_EQ((a.Data3 >> 12), 4);  // version 4
    OpcUa_Guid stack;
    a.get(stack);
    GuidStruct back;
    back.set(stack);
    EXPECT_EQ(back, a);
}

TEST_F(Leaves, DateTimeTextForms) {
    // A value of 0 is the null date-time and prints as empty text.
    EXPECT_EQ(DateTimeStruct().toString(), "");
    EXPECT_EQ(DateTimeStruct(116444736000000000ULL).toString(), "1970-01-01T00:00:00.000Z");
    // Ticks are 100 ns: 15000000 of them are 1.5 s and 1234 * 10000 are 1.234 s, together 2.734 s
    // after the start of 1970.
    EXPECT_EQ(DateTimeStruct(116444736000000000ULL + 15000000ULL + 1234ULL * 10000ULL).toString(),
              "1970-01-01T00:00:02.734Z");
    // toString has no status to return, so a value it cannot turn into a date gives this fixed
    // text.
    EXPECT_EQ(DateTimeStruct(0xFFFFFFFFFFFFFFFFULL).toString(), "Invalid date-time");

    // Starts away from 0, to show that empty text is a success that resets the value to null.
    DateTimeStruct t(12345);
    EXPECT_EQ(code(t.fromString("")), OpcUa_Good);
    EXPECT_TRUE(t.isNull());
    // Text of the wrong shape (a space for the T, no zone) is a syntax error; a well-formed date
    // that does not exist or lies before 1601 is out of range. Digits beyond milliseconds are cut
    // when printed, so .9999999 shows as .999. An offset is subtracted: 01:30 at +02:00 on 1 March
    // 2024 is 23:30 UTC on 29 February, as 2024 is a leap year.
    struct Case {
        const char* text;
        unsigned int status;
        // Null in the rows that must fail; the loop then checks the old value instead of a text.
        const char* printed;
    } cases[] = {
        {"1970-01-01T00:00:00Z", OpcUa_Good, "1970-01-01T00:00:00.000Z"},
        {"2024-02-29T23:59:59.999Z", OpcUa_Good, "2024-02-29T23:59:59.999Z"},
        {"2024-02-29T23:59:59.9999999Z", OpcUa_Good, "2024-02-29T23:59:59.999Z"},
        {"2024-03-01T01:30:00+02:00", OpcUa_Good, "2024-02-29T23:30:00.000Z"},
        {"2023-02-29T00:00:00Z", OpcUa_BadOutOfRange, nullptr},
        {"1600-12-31T23:59:59Z", OpcUa_BadOutOfRange, nullptr},
        {"2024-01-01 00:00:00Z", OpcUa_BadSyntaxError, nullptr},
        {"2024-01-01T00:00:00", OpcUa_BadSyntaxError, nullptr},
        {"yesterday", OpcUa_BadSyntaxError, nullptr},
    };
    for (const Case& c : cases) {
        DateTimeStruct parsed(42);
        EXPECT_EQ(code(parsed.fromString(c.text)), c.status) << c.text;
        if (c.printed != nullptr) {
            EXPECT_EQ(parsed.toString(), c.printed) << c.text;
        } else {
            EXPECT_EQ(parsed.getValue(), 42u) << c.text;  // unchanged on failure
        }
    }
}

TEST(DateTimeStruct, ArithmeticOrderAndCalendar) {
    DateTimeStruct start(116444736000000000ULL);
    DateTimeStruct later = start;
    // 1500 ms are 15000000 ticks of 100 ns.
    later.addMillis(1500);
    EXPECT_EQ(DateTimeStruct::getDurationMilliseconds(start, later), 1500u);
    // With the end before the start the duration is 0; it does not wrap round to a huge unsigned
    // number.
    EXPECT_EQ(DateTimeStruct::getDuration(later, start), 0u);
    // areEqual returns an order, not a truth value: -1 when this time is the earlier one and 1
    // when it is the later.
    EXPECT_EQ(start.areEqual(later), -1);
    EXPECT_EQ(later.areEqual(start), 1);
    EXPECT_TRUE(start != later);
    // High halves decide before low halves.
    DateTimeStruct highOnly(0x100000000ULL), lowOnly(0xFFFFFFFFULL);
    // The halves are 1 and 0 against 0 and 0xFFFFFFFF; comparing the low halves first would give
    // -1.
    EXPECT_EQ(highOnly.areEqual(lowOnly), 1);
    later.substractMillis(1500);
    EXPECT_TRUE(later == start);
    DateTimeStruct wraps(0);
    // Plain unsigned arithmetic without a lower limit: 0 - 1 becomes the largest 64-bit value.
    wraps.substract(1);
    EXPECT_EQ(wraps.getValue(), 0xFFFFFFFFFFFFFFFFULL);

    // 59 days after 1 January 1970 is 1 March, as January and February have 31 + 28 days that
    // year. The last 6789999 ticks are 678.9999 ms, which must be cut to 678, not rounded to 679.
    DateTimeStruct t(116444736000000000ULL + (86400ULL * 59 + 3600 * 13 + 60 * 14 + 15) * 10000000ULL + 6789999ULL);
    EXPECT_EQ(t.yearGMT(), 1970);
    EXPECT_EQ(t.monthGMT(), 3);
    EXPECT_EQ(t.dayGMT(), 1);
    EXPECT_EQ(t.hourGMT(), 13);
    EXPECT_EQ(t.minuteGMT(), 14);
    EXPECT_EQ(t.secondGMT(), 15);
    EXPECT_EQ(t.milliSecondGMT(), 678);

    const DateTimeStruct now = DateTimeStruct::utcNow();
    // The clock is real, so only a lower bound can be checked.
    EXPECT_GE(now.yearGMT(), 2024);
}

TEST(StructHelpers, TextsAndHex) {
    char* text = nullptr;
    ASSERT_EQ(code(StructHelpers::CopyString(text, "abc")), OpcUa_Good);
    EXPECT_STREQ(text, "abc");
    // The std::string holds three bytes, but the result is read as a C string and ends at the
    // embedded zero. text still holds "abc" here, so the test relies on CopyString to dispose of
    // the old text.
    ASSERT_EQ(code(StructHelpers::CopyString(text, std::string("x\0y", 3))), OpcUa_Good);
    EXPECT_STREQ(text, "x");
    ASSERT_EQ(code(StructHelpers::CopyString(text, static_cast<const char*>(nullptr))), OpcUa_Good);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(StructHelpers::CompareString(nullptr, nullptr));
    // An absent text and an empty text are different values.
    EXPECT_FALSE(StructHelpers::CompareString(nullptr, ""));
    EXPECT_TRUE(StructHelpers::CompareString("a", "a"));
    EXPECT_FALSE(StructHelpers::CompareString("a", "b"));

    const unsigned char raw[] = {0x0a, 0xff, 0x00};
    // Two upper-case digits per byte and no separators. The zero byte is converted like the
    // others, because the count of 3 sets the end.
    ASSERT_EQ(code(StructHelpers::MakeHexString(text, raw, 3)), OpcUa_Good);
    EXPECT_STREQ(text, "0AFF00");
    // Besides freeing the text, this sets the caller's pointer to null.
    StructHelpers::ReleaseString(text);
    EXPECT_EQ(text, nullptr);
}

TEST_F(Leaves, HexBufferAcceptsUpperCaseOnly) {
    // The buffer gets one byte for each full pair of digits, and an odd last digit is ignored:
    // "0A1" gives one byte and "F" none. Lower-case digits are refused, yet "0a" still leaves its
    // one byte, as zero.
    struct Case {
        const char* text;
        unsigned int status;
        // Expected content after the call, in the failing rows too.
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"0A1", OpcUa_Good, {0x0a}},
        {"", OpcUa_Good, {}},
        {"F", OpcUa_Good, {}},
        {"00FF7E", OpcUa_Good, {0x00, 0xff, 0x7e}},
        {"0a", OpcUa_Bad, {0x00}},
        {"12G4", OpcUa_Bad, {0x12, 0x00}},  // filled up to the bad pair, the rest zero
    };
    for (const Case& c : cases) {
        OpcUa_ByteString target;
        OpcUa_ByteString_Initialize(&target);
        EXPECT_EQ(code(StructHelpers::MakeBufFromHexString(target, c.text)), c.status) << c.text;
        ASSERT_EQ(target.Length < 0 ? 0u : static_cast<size_t>(target.Length), c.bytes.size()) << c.text;
        // Without bytes target.Data may be null, and memcmp must not be given a null pointer.
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::memcmp(target.Data, c.bytes.data(), c.bytes.size()), 0) << c.text;
        }
        // Needed after a failed conversion as well, since the target then still owns a buffer.
        OpcUa_ByteString_Clear(&target);
    }
}

TEST(StructHelpers, ByteStringReferenceCopies) {
    ByteStringStruct* target = nullptr;
    // Null to null succeeds without creating a record.
    EXPECT_EQ(code(StructHelpers::CopyByteStringStruct(target, nullptr)), OpcUa_Good);
    EXPECT_EQ(target, nullptr);
    const ByteStringStruct source = bytes({1, 2});
    // The target pointer is null here, so the call has to allocate the record; ReleaseByteString
    // frees it at the end.
    ASSERT_EQ(code(StructHelpers::CopyByteStringStruct(target, &source)), OpcUa_Good);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, source);
    // An absent source empties the record but keeps it.
    ASSERT_EQ(code(StructHelpers::CopyByteStringStruct(target, nullptr)), OpcUa_Good);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getData(), nullptr);
    // A length without data is refused and leaves the record empty.
    ByteStringStruct broken;
    // Written straight to the field, because init turns a length without data into length 0 and so
    // cannot produce this state.
    broken.m_length = 4;
    EXPECT_EQ(code(StructHelpers::CopyByteStringStruct(target, &broken)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(target->getLength(), 0u);
    // Makes the record consistent again before its destructor runs.
    broken.m_length = 0;
    ASSERT_EQ(code(StructHelpers::ReplaceByteStringStruct(target, &source)), OpcUa_Good);
    EXPECT_EQ(*target, source);
    StructHelpers::ReleaseByteString(target);
    EXPECT_EQ(target, nullptr);
}

TEST_F(Leaves, UaHelperStringConversions) {
    OpcUa_String stack;
    OpcUa_String_Initialize(&stack);
    char* text = nullptr;
    ASSERT_EQ(code(UaHelper::OpcUa_StringToQxString(text, &stack)), OpcUa_Good);
    EXPECT_EQ(text, nullptr);  // a null stack string stays absent
    ASSERT_EQ(code(UaHelper::SetUtf8OpcUa_String(&stack, "Motor")), OpcUa_Good);
    ASSERT_EQ(code(UaHelper::OpcUa_StringToQxString(text, &stack)), OpcUa_Good);
    EXPECT_STREQ(text, "Motor");
    QxFreeMemory(text);
    std::string standard;
    UaHelper::OpcUa_StringToTString(standard, &stack);
    EXPECT_EQ(standard, "Motor");
    OpcUa_String copy;
    OpcUa_String_Initialize(&copy);
    ASSERT_EQ(code(UaHelper::OpcUa_String_Copy(&copy, &stack)), OpcUa_Good);
    EXPECT_EQ(UaHelper::OpcUa_String_Compare(&copy, &stack), 0);
    // Equal text at different addresses: the copy does not share the source's characters.
    EXPECT_NE(OpcUa_String_GetRawString(&copy), OpcUa_String_GetRawString(&stack));
    // "" is a string of length 0, not the null string; only an absent text is null.
    ASSERT_EQ(code(UaHelper::SetUtf8OpcUa_String(&stack, "")), OpcUa_Good);
    EXPECT_FALSE(OpcUa_String_IsNull(&stack));
    EXPECT_EQ(OpcUa_String_StrSize(&stack), 0u);
    ASSERT_EQ(code(UaHelper::SetUtf8OpcUa_String(&stack, static_cast<const char*>(nullptr))), OpcUa_Good);
    EXPECT_TRUE(OpcUa_String_IsNull(&stack));
    // stack is the null string by now and holds nothing to free; copy still owns its "Motor".
    OpcUa_String_Clear(&copy);

    // A non-null start value proves that a count of 0 sets the pointer to null. It points at
    // nothing usable, so the call must neither read nor free it.
    OpcUa_String* array = reinterpret_cast<OpcUa_String*>(1);
    EXPECT_EQ(code(UaHelper::OpcUa_Array_String_Copy(array, nullptr, 0)), OpcUa_Good);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(code(UaHelper::OpcUa_Array_String_Copy(array, nullptr, 2)), OpcUa_BadInvalidArgument);
    const char* texts[] = {"a", nullptr, "c"};
    // The null entry becomes a null stack string, not one of length 0.
    ASSERT_EQ(code(UaHelper::OpcUa_Array_String_Copy(array, texts, 3)), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&array[0]), "a");
    EXPECT_TRUE(OpcUa_String_IsNull(&array[1]));
    // Each string is cleared before the array goes; freeing the array alone would leak their
    // characters.
    for (int i = 0; i < 3; ++i) OpcUa_String_Clear(&array[i]);
    OpcUa_Memory_Free(array);
}

TEST_F(Leaves, UaHelperDeepCopiesEndpointDescriptions) {
    OpcUa_EndpointDescription source;
    OpcUa_EndpointDescription_Initialize(&source);
    UaHelper::SetUtf8OpcUa_String(&source.EndpointUrl, "opc.tcp://127.0.0.1:4840");
    UaHelper::SetUtf8OpcUa_String(&source.Server.ApplicationUri, "urn:test");
    const char* urls[] = {"opc.tcp://127.0.0.1:4840", "opc.tcp://[::1]:4840"};
    UaHelper::OpcUa_Array_String_Copy(source.Server.DiscoveryUrls, urls, 2);
    // The array copy fills in only the pointer. The count has to match it, because the stack's
    // clear function and the deep copy go by the count.
    source.Server.NoOfDiscoveryUrls = 2;
    const unsigned char cert[] = {1, 2, 3};
    UaHelper::OpcUa_ByteString_Copy(&source.ServerCertificate, cert, 3);
    // The array comes from the stack's allocator because the clear function for the description
    // frees it. Fresh memory has no defined content, so the policy is initialized before a field
    // is set.
    source.UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy)));
    OpcUa_UserTokenPolicy_Initialize(source.UserIdentityTokens);
    UaHelper::SetUtf8OpcUa_String(&source.UserIdentityTokens[0].PolicyId, "anonymous");
    source.NoOfUserIdentityTokens = 1;
    source.SecurityLevel = 3;

    OpcUa_EndpointDescription target;
    OpcUa_EndpointDescription_Initialize(&target);
    ASSERT_EQ(code(UaHelper::OpcUa_EndpointDescription_Copy(&target, &source)), OpcUa_Good);
    OpcUa_EndpointDescription_Clear(&source);  // the copy owns everything it holds
    EXPECT_STREQ(OpcUa_String_GetRawString(&target.EndpointUrl), "opc.tcp://127.0.0.1:4840");
    ASSERT_EQ(target.Server.NoOfDiscoveryUrls, 2);
    EXPECT_STREQ(OpcUa_String_GetRawString(&target.Server.DiscoveryUrls[1]), "opc.tcp://[::1]:4840");
    ASSERT_EQ(target.ServerCertificate.Length, 3);
    ASSERT_EQ(target.NoOfUserIdentityTokens, 1);
    EXPECT_STREQ(OpcUa_String_GetRawString(&target.UserIdentityTokens[0].PolicyId), "anonymous");
    EXPECT_EQ(target.SecurityLevel, 3);

    OpcUa_EndpointDescription broken;
    OpcUa_EndpointDescription_Initialize(&broken);
    // A negative count cannot describe an array. The target still holds the first copy at this
    // point; failure empties it, whereas a failed GUID parse keeps the old value.
    broken.NoOfUserIdentityTokens = -1;
    EXPECT_EQ(code(UaHelper::OpcUa_EndpointDescription_Copy(&target, &broken)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(target.NoOfUserIdentityTokens, 0);  // cleared
    OpcUa_EndpointDescription_Clear(&target);
}

}  // namespace

}  // namespace leaves_test
