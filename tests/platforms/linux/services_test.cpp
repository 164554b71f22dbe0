/*
 * Checks the platform layer's small services one by one: memory, bounded strings, number parsing,
 * sorting and searching, byte order, GUIDs, PRNG seeding and tracing. Most tests call a function
 * directly with good, boundary and refused arguments, then compare both the status and the bytes
 * left behind. Two helpers serve several checks: one comparator drives sorting and searching, and
 * one template runs the same copy checks for each wire type. The trace test alone passes data
 * through a global, which its hook fills and the test reads back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "opcua_p_binary.h"
#include "opcua_p_guid.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl.h"
#include "opcua_p_string.h"
#include "opcua_p_trace.h"
#include "opcua_p_utilities.h"

namespace services_test {

namespace {

TEST(PlatformMemory, MemCpyChecksItsArguments)
{
    char destination[4] = {'a', 'b', 'c', 'd'};
    const char source[5] = {'1', '2', '3', '4', '5'};
    EXPECT_EQ(OpcUa_P_Memory_MemCpy(nullptr, 4, source, 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_Memory_MemCpy(destination, 4, nullptr, 1), OpcUa_BadInvalidArgument);
    // Five bytes do not fit the four-byte destination. The call must refuse as a whole, not copy
    // the four that fit, which the unchanged "abcd" below proves.
    EXPECT_EQ(OpcUa_P_Memory_MemCpy(destination, 4, source, 5), OpcUa_BadOutOfRange);
    EXPECT_EQ(std::string(destination, 4), "abcd");
    EXPECT_EQ(OpcUa_P_Memory_MemCpy(destination, 4, source, 4), OpcUa_Good);
    EXPECT_EQ(std::string(destination, 4), "1234");

    void* block = OpcUa_P_Memory_Alloc(8);
    ASSERT_NE(block, nullptr);
    // Reallocation may move the block, so the returned pointer replaces the old one and is the
    // only one to free.
    block = OpcUa_P_Memory_ReAlloc(block, 64);
    ASSERT_NE(block, nullptr);
    OpcUa_P_Memory_Free(block);
    OpcUa_P_Memory_Free(nullptr);
}

TEST(PlatformString, BoundedCopyAndAppendNeverWritePastTheDestination)
{
    char buffer[8];
    // The filler makes stray writes visible: a count of 5 may touch indexes 0 to 4, so index 5
    // must still hold 'x'.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(OpcUa_P_String_strncpy(buffer, sizeof(buffer), "abc", 5), OpcUa_Good);
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0\0", 5)); /* padded up to the count */
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(OpcUa_P_String_strncpy(buffer, 4, "abcdef", 5), OpcUa_BadOutOfRange);
    EXPECT_EQ(OpcUa_P_String_strncpy(nullptr, 4, "a", 1), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_String_strncpy(buffer, 4, nullptr, 1), OpcUa_BadInvalidArgument);

    char text[8] = "abc";
    // The count limits how much is appended: "abc" plus "de" takes 5 characters and a terminator,
    // 6 of the 8 bytes.
    EXPECT_EQ(OpcUa_P_String_strncat(text, sizeof(text), "defgh", 2), OpcUa_Good);
    EXPECT_STREQ(text, "abcde");
    EXPECT_EQ(OpcUa_P_String_strncat(text, sizeof(text), "fg", 2), OpcUa_Good); /* exactly fills the 8 bytes */
    EXPECT_STREQ(text, "abcdefg");
    // Seven characters and the terminator already use all 8 bytes; one more would need 9, so the
    // text must stay as it was.
    EXPECT_EQ(OpcUa_P_String_strncat(text, sizeof(text), "h", 1), OpcUa_BadOutOfRange);
    EXPECT_STREQ(text, "abcdefg");
    // With no terminator inside the given size there is no end to append at, and the search for
    // one must stop at the fourth byte.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(OpcUa_P_String_strncat(unterminated, sizeof(unterminated), "e", 1), OpcUa_BadOutOfRange);
}

TEST(PlatformString, CompareAndMeasure)
{
    EXPECT_EQ(OpcUa_P_String_strlen("abc"), 3);
    EXPECT_EQ(OpcUa_P_String_strlen(nullptr), 0);
    EXPECT_EQ(OpcUa_P_String_strncmp("abc", "abd", 2), 0);
    EXPECT_LT(OpcUa_P_String_strncmp("abc", "abd", 3), 0);
    EXPECT_NE(OpcUa_P_String_strncmp("ABC", "abc", 3), 0);
    EXPECT_EQ(OpcUa_P_String_strnicmp("ABC", "abc", 3), 0);
    // A null string sorts before a non-null one, and two nulls compare equal.
    EXPECT_LT(OpcUa_P_String_strncmp(nullptr, "a", 1), 0);
    EXPECT_GT(OpcUa_P_String_strnicmp("a", nullptr, 1), 0);
    EXPECT_EQ(OpcUa_P_String_strncmp(nullptr, nullptr, 1), 0);

    char buffer[6];
    // The result is the full length, 8 for "abc-1234", even though only 5 characters and the
    // terminator fit in the 6 bytes.
    EXPECT_EQ(OpcUa_P_String_snprintf(buffer, sizeof(buffer), "%s-%d", "abc", 1234), 8);
    EXPECT_STREQ(buffer, "abc-1");
    // A null buffer of size 0 just measures the text.
    EXPECT_EQ(OpcUa_P_String_snprintf(nullptr, 0, "%d", 12), 2);
}

TEST(PlatformUtilities, CharAToInt)
{
    struct Case
    {
        const char* text;
        OpcUa_Int32 value;
    } const cases[] = {
        {"42", 42}, {"  +42x", 42}, {"-17", -17}, {"", 0}, {"abc", 0},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {nullptr, 0},
    };
    // Parsing skips leading blanks, stops at the first non-digit, and clamps to the 32-bit limits
    // instead of wrapping. Text without digits and a null pointer both give 0.
    for (const Case& c : cases)
    {
        EXPECT_EQ(OpcUa_P_CharAToInt(const_cast<char*>(c.text)), c.value) << (c.text ? c.text : "(null)");
    }
}

// Subtracting two comparisons gives 1, 0 or -1, so 9 against 3 gives 1 - 0 = 1. Returning x - y
// instead could overflow for operands far apart.
int CompareInts(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

TEST(PlatformUtilities, SortAndSearch)
{
    int values[] = {9, 3, 7, 1, 5};
    OpcUa_P_QSort(values, 5, sizeof(int), CompareInts);
    const int sorted[] = {1, 3, 5, 7, 9};
    EXPECT_EQ(std::memcmp(values, sorted, sizeof(values)), 0);
    for (int i = 0; i < 5; ++i)
    {
        // The key lives in a separate array, so the match must point into the searched array and
        // not back at the key.
        EXPECT_EQ(OpcUa_P_BSearch(&sorted[i], values, 5, sizeof(int), CompareInts), &values[i]);
    }
    // One value below the range, one in a gap between 3 and 5, and one above it.
    for (int missing : {0, 4, 10})
    {
        EXPECT_EQ(OpcUa_P_BSearch(&missing, values, 5, sizeof(int), CompareInts), nullptr);
    }
    // The key equals the first element, but a count of 0 means nothing may be examined.
    EXPECT_EQ(OpcUa_P_BSearch(&values[0], values, 0, sizeof(int), CompareInts), nullptr);
    EXPECT_EQ(OpcUa_P_BSearch(nullptr, values, 5, sizeof(int), CompareInts), nullptr);
    OpcUa_P_QSort(nullptr, 5, sizeof(int), CompareInts); /* ignored */
}

// Runs one type through both directions and the null checks. Comparing the wire bytes with the
// native value assumes a little-endian host, where conversion is a plain copy. Bytes are compared
// rather than values, so floating-point types are checked bit for bit.
template <typename T>
void ExpectByteOrderCopies(OpcUa_StatusCode (*toWire)(T*, const T*), OpcUa_StatusCode (*toNative)(T*, const T*),
                           T value)
{
    T wire;
    // Filled with a pattern first, so a conversion that writes too few bytes shows up as a
    // mismatch.
    std::memset(&wire, 0xA5, sizeof(wire));
    EXPECT_EQ(toWire(&wire, &value), OpcUa_Good);
    EXPECT_EQ(std::memcmp(&wire, &value, sizeof(T)), 0);
    T native;
    EXPECT_EQ(toNative(&native, &wire), OpcUa_Good);
    EXPECT_EQ(std::memcmp(&native, &value, sizeof(T)), 0);

    T untouched;
    std::memset(&untouched, 0x5A, sizeof(untouched));
    T copy = untouched;
    EXPECT_EQ(toWire(&untouched, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof(T)), 0);
    EXPECT_EQ(toWire(nullptr, &value), OpcUa_BadInvalidArgument);
    EXPECT_EQ(toNative(&untouched, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(toNative(nullptr, &value), OpcUa_BadInvalidArgument);
}

TEST(PlatformByteOrder, CopiesEveryWidthUnchanged)
{
    // The type is named explicitly because plain literals such as 1 or -5 are ints and would clash
    // with the deduced pointer types.
    ExpectByteOrderCopies<OpcUa_Boolean>(OpcUa_Boolean_P_NativeToWire, OpcUa_Boolean_P_WireToNative, 1);
    ExpectByteOrderCopies<OpcUa_SByte>(OpcUa_SByte_P_NativeToWire, OpcUa_SByte_P_WireToNative, -5);
    ExpectByteOrderCopies<OpcUa_Byte>(OpcUa_Byte_P_NativeToWire, OpcUa_Byte_P_WireToNative, 0xF0);
    ExpectByteOrderCopies<OpcUa_Int16>(OpcUa_Int16_P_NativeToWire, OpcUa_Int16_P_WireToNative, -12345);
    ExpectByteOrderCopies<OpcUa_UInt16>(OpcUa_UInt16_P_NativeToWire, OpcUa_UInt16_P_WireToNative, 0xBEEF);
    ExpectByteOrderCopies<OpcUa_Int32>(OpcUa_Int32_P_NativeToWire, OpcUa_Int32_P_WireToNative, -123456789);
    ExpectByteOrderCopies<OpcUa_UInt32>(OpcUa_UInt32_P_NativeToWire, OpcUa_UInt32_P_WireToNative, 0xDEADBEEF);
    ExpectByteOrderCopies<OpcUa_Float>(OpcUa_Float_P_NativeToWire, OpcUa_Float_P_WireToNative, -1.5f);
    ExpectByteOrderCopies<OpcUa_Int64>(OpcUa_Int64_P_NativeToWire, OpcUa_Int64_P_WireToNative, -1234567890123LL);
    ExpectByteOrderCopies<OpcUa_UInt64>(OpcUa_UInt64_P_NativeToWire, OpcUa_UInt64_P_WireToNative,
                                        0x0123456789ABCDEFULL);
    ExpectByteOrderCopies<OpcUa_Double>(OpcUa_Double_P_NativeToWire, OpcUa_Double_P_WireToNative, 3.25);

    /* the wire is little-endian */
    OpcUa_UInt32 value = 0x04030201;
    OpcUa_Byte wire[4];
    // Viewing the result as single bytes pins the order itself: the lowest byte, 0x01, comes first
    // and the highest, 0x04, last.
    ASSERT_EQ(OpcUa_UInt32_P_NativeToWire(reinterpret_cast<OpcUa_UInt32*>(wire), &value), OpcUa_Good);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[3], 4);
}

TEST(PlatformGuid, RandomVersion4Guids)
{
    ASSERT_EQ(OpcUa_P_OpenSSL_Initialize(), OpcUa_Good);
    OpcUa_Guid first, second;
    ASSERT_EQ(OpcUa_P_Guid_Create(&first), &first);
    ASSERT_EQ(OpcUa_P_Guid_Create(&second), &second);
    for (const OpcUa_Guid& guid : {first, second})
    {
        // The top four bits of Data3 carry version 4 and the top two bits of Data4[0] carry the
        // variant, binary 10. For example 0x4ABC masks to 0x4000, and 0x9C to 0x80.
        EXPECT_EQ(guid.Data3 & 0xF000, 0x4000);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    }
    EXPECT_NE(std::memcmp(&first, &second, sizeof(OpcUa_Guid)), 0);
    EXPECT_EQ(OpcUa_P_Guid_Create(nullptr), nullptr);
}

TEST(PlatformOpenSSL, SeedRefusesMissingBytes)
{
    OpcUa_Byte seed[3] = {1, 2, 3};
    EXPECT_EQ(OpcUa_P_OpenSSL_SeedPRNG(seed, 3), OpcUa_Good);
    // A null pointer is accepted only together with a count of 0; a negative count is refused even
    // with a valid buffer.
    EXPECT_EQ(OpcUa_P_OpenSSL_SeedPRNG(nullptr, 0), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_OpenSSL_SeedPRNG(nullptr, 3), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_SeedPRNG(seed, -1), OpcUa_BadInvalidArgument);
    OpcUa_P_OpenSSL_LockingHook(1, 0, "file", 1); /* exists, does nothing */
}

std::string s_hookedMessage;

// Copies the text so it can be checked after the call returns. The distinctive 77 shows that the
// trace function hands the hook's result back to its caller.
OpcUa_Int32 Hook(const OpcUa_CharA* message)
{
    s_hookedMessage = message;
    return 77;
}

TEST(PlatformTrace, TheHookTakesEveryLine)
{
    g_OpcUa_P_TraceHook = Hook;
    EXPECT_EQ(OpcUa_P_Trace("hello"), 77);
    // The hook is process-wide, so it is removed before anything else traces and overwrites the
    // captured message.
    g_OpcUa_P_TraceHook = nullptr;
    EXPECT_EQ(s_hookedMessage, "hello");
    EXPECT_EQ(OpcUa_P_Trace_Initialize(), OpcUa_Good);
    OpcUa_P_Trace_Clear();
}

} // namespace

}  // namespace services_test
