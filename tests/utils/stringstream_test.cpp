/*
 * Checks the growing text buffer, its logging variant and the string helpers, mostly by running
 * tables of inputs with their expected results. The recurring themes are room for the terminating
 * zero and the treatment of null pointers, which differs by class: StringStream appends nothing,
 * LogStream writes a visible marker, and StringUtils sorts null before the empty string.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "nalto_stringstream.h"

namespace stringstream_test {

using namespace NaltoUtil;

TEST(StringStream, GrowthLeavesRoomForTheTerminator) {
    struct Case {
        size_t before;    // bytes appended first
        size_t more;      // bytes appended then
        size_t capacity;  // capacity afterwards
    };
    // The capacity goes 64, 256, 1024. An untouched stream takes 63 bytes and the terminator in
    // exactly 64, but a stream that already has a buffer grows unless length + more + 1 is below
    // its capacity: 60 + 2 + 1 = 63 stays at 64, 60 + 3 + 1 = 64 moves to 256. Appending empty
    // text allocates nothing.
    const Case cases[] = {
        {0, 63, 64},  {0, 64, 256},   {60, 3, 256},  // 60 + 3 + 1 is not less than 64
        {60, 2, 64},  {0, 1000, 1024}, {255, 1, 1024}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << "+" << c.more);
        StringStream stream;
        std::string first(c.before, 'a'), second(c.more, 'b');
        stream << first.c_str();
        stream << second.c_str();
        EXPECT_EQ(stream.capacity(), c.capacity);
        EXPECT_EQ(stream.length(), c.before + c.more);
        // The full text is compared because growth must carry the earlier bytes over to the larger
        // buffer.
        EXPECT_EQ(std::string(stream.c_str()), first + second);
    }
}

TEST(StringStream, FormatsEachOperand) {
    StringStream stream;
    // The suffixes and casts pick the operator for each type. Floating-point values show five
    // significant digits, so 3.14159265 becomes 3.1416.
    stream << -12 << "|" << 4294967295u << "|" << -5L << "|" << 18446744073709551615UL << "|"
           << 18446744073709551615ULL << "|" << -9LL << "|" << 3.14159265 << "|" << 1.0e-7 << "|"
           << static_cast<const void*>(nullptr) << "|" << 'x' << "|" << std::string("str");
    char pointerText[32];
    // How %p prints a null pointer is left to the C library, so the expected text is made here and
    // not written out.
    snprintf(pointerText, sizeof pointerText, "%p", static_cast<const void*>(nullptr));
    EXPECT_EQ(std::string(stream.c_str()), std::string("-12|4294967295|-5|18446744073709551615|18446744073709551615|-9|"
                                                       "3.1416|1e-07|") +
                                               pointerText + "|x|str");
}

TEST(StringStream, NullTextAppendsNothingAndUntouchedStreamIsEmpty) {
    StringStream stream;
    // No buffer exists yet, but c_str must still answer an empty string and not null.
    EXPECT_STREQ(stream.c_str(), "");
    stream << static_cast<const char*>(nullptr);
    EXPECT_EQ(stream.length(), 0u);
    EXPECT_EQ(stream.capacity(), 0u);
}

TEST(StringStream, DumpBufCopiesRawBytesIncludingZeros) {
    StringStream stream;
    const char bytes[] = {'a', '\0', 'b'};
    EXPECT_TRUE(stream.dumpBuf(bytes, 3));
    EXPECT_EQ(stream.length(), 3u);
    // A string comparison would stop at the zero in the middle, so the bytes are compared by
    // count.
    EXPECT_EQ(memcmp(stream.c_str(), bytes, 3), 0);
    EXPECT_TRUE(stream.dumpBuf(nullptr, 0));
    // Null is accepted only with length 0; the refused call leaves the three bytes as they were.
    EXPECT_FALSE(stream.dumpBuf(nullptr, 4));
    EXPECT_EQ(stream.length(), 3u);
}

TEST(LogStream, NullPointerShowsAMarkerFromAnyPosition) {
    const char* nothing = nullptr;
    char* mutableNothing = nullptr;
    LogStream stream;
    stream << "name=" << nothing << "|" << mutableNothing << "|" << 7;
    EXPECT_EQ(std::string(stream.c_str()),
              "name= -- null char* string -- | -- null char* string -- |7");
    // The marker's 25 characters include the space at either end.
    EXPECT_EQ(strlen(LogStream::NullText), 25u);
}

TEST(StringUtils, CompareOrdersNullFirst) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1}, {"abc", "abd", -1}, {"b", "a", 1}, {"x", "x", 0},
    };
    for (const Case& c : cases) {
        int result = StringUtils::compare(c.a, c.b);
        // Only the sign is promised: a result of -5 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
    EXPECT_STREQ(StringUtils::nullToEmpty(nullptr), "");
    EXPECT_STREQ(StringUtils::nullToEmpty("t"), "t");
}

TEST(StringUtils, BufferCopiesNeedRoomForTheTerminator) {
    struct Case {
        unsigned int bufferSize;
        int result;
    };
    // "hello" needs 5 + 1 = 6 bytes. A smaller buffer answers 2 and is not written to, not even
    // with a shortened text.
    const Case cases[] = {{5, 2}, {6, 0}, {0, 2}};
    for (const Case& c : cases) {
        for (int direction = 0; direction < 2; ++direction) {
            char buffer[8];
            memset(buffer, '#', sizeof buffer);
            std::string text = "hello";
            int result = direction == 0 ? StringUtils::tstringToUtf8(text, buffer, c.bufferSize)
                                        : StringUtils::utf8StringToTstring(text.data(), 5, buffer, c.bufferSize);
            EXPECT_EQ(result, c.result) << "size " << c.bufferSize;
            if (c.result == 0)
                EXPECT_STREQ(buffer, "hello");
            else
                EXPECT_EQ(buffer[0], '#');  // untouched
        }
    }
    std::string target = "old";
    // The given length cuts the source, and the old content of the target is replaced, not
    // extended.
    EXPECT_EQ(StringUtils::tstringToUtf8("abcdef", 3, target), 0);
    EXPECT_EQ(target, "abc");
    // These two bytes are one UTF-8 character and must come through unchanged.
    EXPECT_EQ(StringUtils::utf8StringToTstring(std::string("\xC3\xA4"), target), 0);
    EXPECT_EQ(target, "\xC3\xA4");
}

}  // namespace stringstream_test
