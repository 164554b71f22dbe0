/*
 * Checks the conversion between 64-bit tick counts and ISO 8601 text, the differences between two
 * times and the clock readings. A tick is 100 nanoseconds and 0 is the start of 1601 in UTC. Make
 * and Ticks translate between a plain integer and the two-halves record, and Format and Parse wrap
 * the two conversions, so the tests work with integers and strings. Valid times run from 0 up to
 * but not including kTicks10000, a bound that the formatting, parsing and round-trip tests share.
 */
#include <gtest/gtest.h>

#include <string>
#include <time.h>

#include "opcua_p_datetime.h"

namespace datetime_test {

namespace {

// Splits the count into its lower and upper 32 bits: 0x100000002 becomes low 2 and high 1. Ticks
// is the inverse.
OpcUa_DateTime Make(uint64_t ticks)
{
    OpcUa_DateTime value;
    value.dwLowDateTime = static_cast<OpcUa_UInt32>(ticks);
    value.dwHighDateTime = static_cast<OpcUa_UInt32>(ticks >> 32);
    return value;
}

uint64_t Ticks(OpcUa_DateTime value)
{
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime;
}

std::string Format(uint64_t ticks, OpcUa_StatusCode* status = nullptr)
{
    // Holds the 24 characters of the full text and the terminator. Starting it empty keeps the
    // returned string well defined when the call fails and writes nothing.
    char buffer[25] = "";
    OpcUa_StatusCode result = OpcUa_P_DateTime_GetStringFromDateTime(Make(ticks), buffer, sizeof(buffer));
    if (status != nullptr)
    {
        *status = result;
    }
    return buffer;
}

OpcUa_StatusCode Parse(const char* text, uint64_t* ticks)
{
    // The start value differs from the expected results, so a parser that reports success without
    // storing its result fails even for the first instant of 1601, whose result is 0.
    OpcUa_DateTime value = Make(0xDEADBEEF);
    OpcUa_StatusCode status = OpcUa_P_DateTime_GetDateTimeFromString(const_cast<char*>(text), &value);
    *ticks = Ticks(value);
    return status;
}

// The first tick of the year 10000, which no longer fits a four-digit year: 3067671 days after the
// start of 1601, at 864000000000 ticks a day.
const uint64_t kTicks10000 = 2650467744000000000ULL;

// The cases cover both ends of the range, the Unix epoch and a leap day in a century year
// divisible by 400. The last one shows why fractions are cut, not rounded: rounding
// 23:59:59.9999999 up would give the year 10000.
TEST(PlatformDateTime, FormatsTicksAsIsoText)
{
    struct Case
    {
        uint64_t ticks;
        const char* text;
    } const cases[] = {
        {0, "1601-01-01T00:00:00.000Z"},
        {116444736000000000ULL, "1970-01-01T00:00:00.000Z"},
        {125962992000000000ULL, "2000-02-29T12:00:00.000Z"},
        {132223104001239999ULL, "2020-01-01T00:00:00.123Z"}, /* sub-milliseconds dropped */
        {kTicks10000 - 1, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases)
    {
        OpcUa_StatusCode status = OpcUa_Bad;
        EXPECT_EQ(Format(c.ticks, &status), c.text);
        EXPECT_EQ(status, OpcUa_Good) << c.text;
    }
    for (uint64_t tooLate : {kTicks10000, uint64_t{0xFFFFFFFFFFFFFFFFULL}})
    {
        OpcUa_StatusCode status = OpcUa_Good;
        Format(tooLate, &status);
        EXPECT_EQ(status, OpcUa_Bad) << tooLate;
    }
    EXPECT_EQ(OpcUa_P_DateTime_GetStringFromDateTime(Make(0), nullptr, 25), OpcUa_BadInvalidArgument);
    /* a short buffer receives the text cut to its length */
    char shortBuffer[11];
    // Ten characters and the terminator fit here. The cut is still reported as Good, so callers
    // have to pass a buffer of at least 25 bytes to be sure of the full text.
    EXPECT_EQ(OpcUa_P_DateTime_GetStringFromDateTime(Make(0), shortBuffer, sizeof(shortBuffer)), OpcUa_Good);
    EXPECT_STREQ(shortBuffer, "1601-01-01");
}

// The offset is subtracted to get UTC: 00:30 at +01:00 is 23:30 on the day before, 30 minutes or
// 18000000000 ticks short of midnight. Fraction digits count by place, so .5 is 500 ms and .12 is
// 120 ms, and digits after the third are dropped. Lower-case t and z, offsets without a colon and
// offsets without minutes are accepted.
TEST(PlatformDateTime, ParsesIsoText)
{
    struct Case
    {
        const char* text;
        uint64_t ticks;
    } const cases[] = {
        {"1601-01-01T00:00:00Z", 0},
        {"2000-02-29T12:00:00Z", 125962992000000000ULL},
        {"2020-01-01T00:30:00+01:00", 132223086000000000ULL}, /* 2019-12-31T23:30Z */
        {"2020-01-01T00:30:00+01", 132223086000000000ULL},
        {"2019-12-31T23:00:00-00:30", 132223086000000000ULL}, /* offset minutes count */
        {"2019-12-31T23:00:00-0030", 132223086000000000ULL},
        {"2020-01-01t00:00:00.123z", 132223104001230000ULL},
        {"2020-01-01T00:00:00.5Z", 132223104005000000ULL},
        {"2020-01-01T00:00:00.12Z", 132223104001200000ULL},
        {"2020-01-01T00:00:00.1234567Z", 132223104001230000ULL},
        {"9999-12-31T23:59:59.999Z", kTicks10000 - 10000},
        {"2020-01-01T11:00:00+12:00", 132223068000000000ULL},
    };
    for (const Case& c : cases)
    {
        uint64_t ticks = 0;
        EXPECT_EQ(Parse(c.text, &ticks), OpcUa_Good) << c.text;
        EXPECT_EQ(ticks, c.ticks) << c.text;
    }
}

// Text of the wrong shape gives BadSyntaxError, while well-formed text with an impossible value
// gives BadOutOfRange. The year 1900 has no 29 February, being divisible by 100 but not by 400.
// The range is checked after the offset is applied: 00:30 at +01:00 on the first day of 1601 falls
// in 1600. An offset of +13:00 is refused, though +12:00 is accepted above.
TEST(PlatformDateTime, RefusesMalformedAndOutOfRangeText)
{
    struct Case
    {
        const char* text;
        OpcUa_StatusCode status;
    } const cases[] = {
        {"", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00", OpcUa_BadSyntaxError},  /* 19 bytes */
        {"2020-01-01T00:00:000", OpcUa_BadSyntaxError}, /* no zone designator */
        {"2020-01-01T00:00:00.123", OpcUa_BadSyntaxError},
        {"2020-01-01 00:00:00Z", OpcUa_BadSyntaxError},
        {"2020/01-01T00:00:00Z", OpcUa_BadSyntaxError},
        {"2020-01-01T00-00:00Z", OpcUa_BadSyntaxError},
        {"20a0-01-01T00:00:00Z", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:0xZ", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00+", OpcUa_BadSyntaxError}, /* ends at the sign */
        {"2020-01-01T00:00:00+1", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00+01:", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00+01:3", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00.Z", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00.1x2Z", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00Zjunk", OpcUa_BadSyntaxError},
        {"2020-01-01T00:00:00.000000000000000000000000000000Z", OpcUa_BadSyntaxError}, /* 51 bytes */
        {"1900-02-29T12:00:00Z", OpcUa_BadOutOfRange},
        {"1600-12-31T23:59:59Z", OpcUa_BadOutOfRange},
        {"2021-02-29T00:00:00Z", OpcUa_BadOutOfRange},
        {"2020-13-01T00:00:00Z", OpcUa_BadOutOfRange},
        {"2020-00-01T00:00:00Z", OpcUa_BadOutOfRange},
        {"2020-04-31T00:00:00Z", OpcUa_BadOutOfRange},
        {"2020-01-00T00:00:00Z", OpcUa_BadOutOfRange},
        {"2020-01-01T24:00:00Z", OpcUa_BadOutOfRange},
        {"2020-01-01T00:60:00Z", OpcUa_BadOutOfRange},
        {"2020-01-01T00:00:60Z", OpcUa_BadOutOfRange}, /* no leap second */
        {"2020-01-01T00:00:00+13:00", OpcUa_BadOutOfRange},
        {"2020-01-01T00:00:00-01:60", OpcUa_BadOutOfRange},
        {"1601-01-01T00:30:00+01:00", OpcUa_BadOutOfRange}, /* before 1601 in UTC */
        {"9999-12-31T23:30:00-01:00", OpcUa_BadOutOfRange}, /* 10000 in UTC */
    };
    for (const Case& c : cases)
    {
        uint64_t ticks = 0;
        // Just the status is compared; what the record holds after a failed parse is left open.
        EXPECT_EQ(Parse(c.text, &ticks), c.status) << c.text;
    }
    OpcUa_DateTime value;
    EXPECT_EQ(OpcUa_P_DateTime_GetDateTimeFromString(nullptr, &value), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_DateTime_GetDateTimeFromString(const_cast<char*>("2020-01-01T00:00:00Z"), nullptr),
              OpcUa_BadInvalidArgument);
}

TEST(PlatformDateTime, TextAndBackKeepsMillisecondValues)
{
    /* a walk over the whole range with a step that visits every month,
     * leap days and century years */
    const uint64_t step = 864000000000ULL * 37 + 36000000000ULL * 5 + 600000000ULL * 7 + 10000000ULL * 11 + 10000ULL * 13;
    for (uint64_t ticks = 0; ticks < kTicks10000; ticks += step)
    {
        std::string text = Format(ticks);
        uint64_t back = 0;
        ASSERT_EQ(Parse(text.c_str(), &back), OpcUa_Good) << text;
        ASSERT_EQ(back, ticks) << text;
    }
}

// The first time is subtracted from the second: 350 - 100 is 250. If the second is earlier, the
// call fails and sets the result to 0. The order is judged on signed values, so 0x8000000000000000
// is the earliest time of all, while the difference is unsigned and can reach 64 full bits.
TEST(PlatformDateTime, Differences)
{
    OpcUa_DateTime difference;
    EXPECT_EQ(OpcUa_P_GetDateTimeDiff(Make(100), Make(350), &difference), OpcUa_Good);
    EXPECT_EQ(Ticks(difference), 250u);
    EXPECT_EQ(OpcUa_P_GetDateTimeDiff(Make(350), Make(100), &difference), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Ticks(difference), 0u);
    /* the extremes of the signed range do not overflow */
    EXPECT_EQ(OpcUa_P_GetDateTimeDiff(Make(0x8000000000000000ULL), Make(0x7FFFFFFFFFFFFFFFULL), &difference),
              OpcUa_Good);
    EXPECT_EQ(Ticks(difference), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(OpcUa_P_GetDateTimeDiff(Make(0), Make(0), nullptr), OpcUa_BadInvalidArgument);

    struct Case
    {
        uint64_t ticks;
        OpcUa_StatusCode status;
        // Seconds are rounded to the nearest, halves up: 1.4999999 gives 1 and 1.5 gives 2. The
        // limit applies after rounding, so 4294967295.5 would become 4294967296, which does not
        // fit 32 bits, and is refused with 0.
        OpcUa_UInt32 seconds;
    } const cases[] = {
        {14999999, OpcUa_Good, 1},
        {15000000, OpcUa_Good, 2},
        {4294967295ULL * 10000000ULL + 4999999, OpcUa_Good, 4294967295u},
        {4294967295ULL * 10000000ULL + 5000000, OpcUa_BadOutOfRange, 0},
        {0x7FFFFFFFFFFFFFFFULL, OpcUa_BadOutOfRange, 0},
    };
    for (const Case& c : cases)
    {
        // The 77 is no expected result, so a 0 after a refusal must have been written by the call.
        OpcUa_UInt32 seconds = 77;
        EXPECT_EQ(OpcUa_P_GetDateTimeDiffInSeconds32(Make(0), Make(c.ticks), &seconds), c.status) << c.ticks;
        EXPECT_EQ(seconds, c.seconds) << c.ticks;
    }
    OpcUa_UInt32 seconds = 77;
    EXPECT_EQ(OpcUa_P_GetDateTimeDiffInSeconds32(Make(5), Make(4), &seconds), OpcUa_BadInvalidArgument);
    EXPECT_EQ(seconds, 0u);
}

TEST(PlatformDateTime, NowAndTimeOfDayAgree)
{
    uint64_t before = Ticks(OpcUa_P_DateTime_UtcNow());
    OpcUa_TimeVal timeOfDay;
    OpcUa_P_DateTime_GetTimeOfDay(&timeOfDay);
    uint64_t after = Ticks(OpcUa_P_DateTime_UtcNow());
    // 11644473600 is the number of seconds from the start of 1601 to the start of 1970, and a
    // microsecond is 10 ticks. The ULL suffixes make the arithmetic 64 bits wide. The reading must
    // then lie between the two UtcNow values, provided the wall clock is not set during the test.
    uint64_t fromTimeOfDay = (timeOfDay.uintSeconds + 11644473600ULL) * 10000000ULL + timeOfDay.uintMicroSeconds * 10ULL;
    EXPECT_LE(before, fromTimeOfDay);
    EXPECT_LE(fromTimeOfDay, after);
    EXPECT_LT(timeOfDay.uintMicroSeconds, 1000000u);
    /* any time after this code was written */
    EXPECT_GT(before, 133000000000000000ULL);
}

TEST(PlatformDateTime, TickFollowsTheMonotonicClock)
{
    /* the tick must not follow the wall clock, which can be set back */
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    OpcUa_UInt32 tick = OpcUa_P_GetTickCount();
    clock_gettime(CLOCK_MONOTONIC, &after);
    auto milliseconds = [](const timespec& t) {
        // Narrowing to 32 bits makes the count wrap after 4294967296 ms, about 49.7 days of clock
        // time.
        return static_cast<OpcUa_UInt32>(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
    };
    OpcUa_UInt32 low = milliseconds(before);
    OpcUa_UInt32 high = milliseconds(after);
    // Comparing distances from low instead of the values keeps the check right across a wrap: with
    // low 0xFFFFFFFE, tick 1 and high 3 the distances are 3 and 5. A tick before low would wrap to
    // a huge distance and fail.
    EXPECT_LE(static_cast<OpcUa_UInt32>(tick - low), static_cast<OpcUa_UInt32>(high - low));
}

} // namespace

}  // namespace datetime_test
