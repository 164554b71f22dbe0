/*
 * Checks how DateTime::toString expands dollar-delimited tokens into a caller's buffer, and that
 * now() gives the current UTC time. The formatting tests share one fixed instant from leapDay, so
 * their expected text does not depend on the clock.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <string>

#include "nalto_datetime.h"

namespace datetime_test {

using namespace NaltoUtil;

namespace {
// 2024-02-29 13:05:09 UTC plus the given milliseconds.
DateTime leapDay(int milliseconds) {
    struct tm fields = {};
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 1;
    fields.tm_mday = 29;
    fields.tm_hour = 13;
    fields.tm_min = 5;
    fields.tm_sec = 9;
    // timegm reads the fields as UTC, so the local zone cannot shift them. The extra 123 ns must
    // not show: 7 ms becomes 7000123 ns and still renders as 007.
    return DateTime(timegm(&fields), milliseconds * 1000000LL + 123, true);
}

std::string render(const DateTime& time, const std::string& format) {
    char out[256];
    // With this filler, a zero found at out[n] must have been written by toString.
    memset(out, '#', sizeof out);
    unsigned int n = time.toString(format.data(), out, static_cast<unsigned int>(format.size()));
    EXPECT_EQ(out[n], '\0');
    return std::string(out, n);
}
}  // namespace

TEST(DateTime, RendersTokensLiteralsAndEdges) {
    struct Case {
        const char* format;
        int milliseconds;
        const char* expected;
    };
    // In the escaped-dollar token, y, \, $, y, y make a width of five, so 2024 becomes 02024.
    const Case cases[] = {
        {"$yyyy$.$MM$.$dd$ $hh$:$mm$:$ss$.$zzz$ ", 7, "2024.02.29 13:05:09.007 "},
        {"$yyyy$$MM$$dd$$hh$$mm$$ss$$zzz$.log", 7, "20240229130509007.log"},
        {"$yy$", 0, "24"},            // only the lowest digits
        {"$zzzz$", 5, "0005"},        // zero-padded
        {"$hh$:$mm", 0, "13:"},       // unclosed token ends the output
        {"a$$b", 0, "ab"},            // empty token writes nothing
        {"\\$yy\\$\\\\", 0, "$yy$\\"},  // backslash copies the next character
        {"$q$x", 0, "x"},             // unknown selector writes nothing
        {"$y\\$yy$", 0, "02024"},     // a backslash inside a token counts to its width
        {"$zzz$", 999, "999"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(leapDay(c.milliseconds), c.format), c.expected) << c.format;
}

TEST(DateTime, WalksExactlyTheGivenLengthZeroBytesIncluded) {
    DateTime time = leapDay(0);
    const char format[] = {'$', 'd', 'd', '$', '\0', 'x', '$', 'M', 'M', '$'};
    char out[16];
    ASSERT_EQ(time.toString(format, out, sizeof format), 6u);
    // The escape \0 ends before x, so the seventh byte compared is the terminator, which the
    // returned 6 excludes.
    EXPECT_EQ(std::string(out, 7), std::string("29\0x02\0", 7));

    // For length 0 not even a terminator is written.
    char untouched[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(time.toString("$yyyy$", untouched, 0), 0u);
    EXPECT_EQ(untouched[0], '#');
}

TEST(DateTime, NowIsUtcAndCurrent) {
    DateTime now = DateTime::now();
    EXPECT_TRUE(now.isUtc());
    EXPECT_NEAR(static_cast<double>(now.seconds()), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_GE(now.nanoseconds(), 0);
    EXPECT_LE(now.nanoseconds(), 999999999);
}

}  // namespace datetime_test
