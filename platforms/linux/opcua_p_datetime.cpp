/*
 * Converts OpcUa_DateTime values, counts of 100 ns ticks since 1601-01-01 UTC held in two 32-bit
 * halves, from the system clock, to and from text, and into differences. Calculations join the
 * halves with ToTicks, work on one 64-bit number and split it again with FromTicks. Text covers
 * the years 1601 to 9999 with milliseconds, so finer ticks are lost on the way through it. The
 * tick counter at the end is separate and reads the monotonic clock.
 */
#include "opcua_p_datetime.h"

#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "opcua_p_string.h"

namespace {

// 369 years hold 89 leap days: (369 * 365 + 89) * 86400 = 134774 * 86400.
const OpcUa_UInt64 kSecondsFrom1601To1970 = 11644473600ULL;
const OpcUa_UInt64 kTicksPerSecond = 10000000ULL;
const OpcUa_UInt64 kTicksPerMillisecond = 10000ULL;
const OpcUa_UInt64 kTicksPerDay = 864000000000ULL;
// Signed, because the parser's sum of seconds can fall below zero once an offset is applied.
const OpcUa_Int64 kSecondsPerDay = 86400;
/* Days in a 400-year cycle; 1601 begins such a cycle. */
const OpcUa_UInt64 kDaysPer400Years = 146097;
/* Days from 1601-01-01 to 10000-01-01: the first day that has no text. */
const OpcUa_Int64 kDaysTo10000 = 3067671;

// 2000 and 2024 are leap years, 1900 is not.
bool IsLeapYear(OpcUa_Int64 year)
{
    return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
}

// The month must be 1 to 12, as it indexes the table unchecked.
OpcUa_Int32 DaysInMonth(OpcUa_Int64 year, OpcUa_Int32 month)
{
    static const OpcUa_Int32 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

OpcUa_UInt64 ToTicks(OpcUa_DateTime value)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return ((OpcUa_UInt64)value.dwHighDateTime << 32) | value.dwLowDateTime;
}

OpcUa_DateTime FromTicks(OpcUa_UInt64 ticks)
{
    OpcUa_DateTime value;
    value.dwLowDateTime = (OpcUa_UInt32)(ticks & 0xFFFFFFFFU);
    value.dwHighDateTime = (OpcUa_UInt32)(ticks >> 32);
    return value;
}

/* Reads exactly nDigits decimal digits; false when one is not a digit. */
bool ReadDigits(const OpcUa_CharA* text, int nDigits, OpcUa_Int32* pValue)
{
    OpcUa_Int32 value = 0;
    for (int i = 0; i < nDigits; ++i)
    {
        // A NUL is no digit either, so reading stops at the end of the text and never runs past
        // it.
        if (text[i] < '0' || text[i] > '9')
        {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    *pValue = value;
    return true;
}

bool IsDigit(OpcUa_CharA c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Has microsecond resolution; if the clock cannot be read, the result is tick 0, which is
// 1601-01-01.
OpcUa_DateTime OpcUa_P_DateTime_UtcNow(OpcUa_Void)
{
    struct timeval now;
    if (gettimeofday(&now, OpcUa_Null) != 0)
    {
        return FromTicks(0);
    }
    OpcUa_UInt64 ticks = ((OpcUa_UInt64)now.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond +
                         (OpcUa_UInt64)now.tv_usec * 10;
    return FromTicks(ticks);
}

OpcUa_Void OpcUa_P_DateTime_GetTimeOfDay(OpcUa_TimeVal* pValue)
{
    if (pValue == OpcUa_Null)
    {
        return;
    }
    OpcUa_UInt64 now = ToTicks(OpcUa_P_DateTime_UtcNow());
    pValue->uintSeconds = now / kTicksPerSecond - kSecondsFrom1601To1970;
    // The shift between the epochs is whole seconds, so the microseconds can be taken straight
    // from the 1601-based count.
    pValue->uintMicroSeconds = (OpcUa_UInt32)((now / 10) % 1000000);
}

OpcUa_StatusCode OpcUa_P_DateTime_GetStringFromDateTime(OpcUa_DateTime DateTime, OpcUa_StringA pchBuffer,
                                                        OpcUa_UInt32 uLength)
{
    if (pchBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt64 ticks = ToTicks(DateTime);
    OpcUa_UInt64 days = ticks / kTicksPerDay;

    /* Proleptic Gregorian calendar counted in 400, 100, 4 and 1-year blocks
     * from 1601-01-01; the last year of a 100- or 4-year block is the long one. */
    OpcUa_UInt64 n400 = days / kDaysPer400Years;
    OpcUa_UInt64 rest = days % kDaysPer400Years;
    // 36524 days make a century without the extra day. The last day of a cycle, 146096, gives 4
    // and is put back into century 3; from 1601 that day is 2000-12-31.
    OpcUa_UInt64 n100 = rest / 36524;
    if (n100 == 4)
    {
        n100 = 3;
    }
    rest -= n100 * 36524;
    OpcUa_UInt64 n4 = rest / 1461;
    rest -= n4 * 1461;
    // Same correction for 1461-day blocks: day 1460 gives 4 but is December 31 of the leap year.
    OpcUa_UInt64 n1 = rest / 365;
    if (n1 == 4)
    {
        n1 = 3;
    }
    rest -= n1 * 365;
    OpcUa_UInt64 year = 1601 + 400 * n400 + 100 * n100 + 4 * n4 + n1;
    // The format has room for four year digits.
    if (year > 9999)
    {
        return OpcUa_Bad;
    }
    OpcUa_Int32 month = 1;
    // Counted from zero, whole months are taken off. Day 59 becomes March 1 in a common year (59 -
    // 31 - 28 = 0) and February 29 in a leap year (59 - 31 = 28).
    OpcUa_Int32 day = (OpcUa_Int32)rest;
    while (day >= DaysInMonth((OpcUa_Int64)year, month))
    {
        day -= DaysInMonth((OpcUa_Int64)year, month);
        ++month;
    }

    int hour = (int)((ticks / 36000000000ULL) % 24);
    int minute = (int)((ticks / 600000000ULL) % 60);
    int second = (int)((ticks / kTicksPerSecond) % 60);
    // Cut off, not rounded, so it never reaches 1000 and needs no carry into the seconds.
    int millisecond = (int)((ticks / kTicksPerMillisecond) % 1000);

    OpcUa_Int32 written = OpcUa_P_String_snprintf(pchBuffer, uLength, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                                  (int)year, (int)month, (int)day + 1, hour, minute, second,
                                                  millisecond);
    if (written < 20)
    {
        return OpcUa_Bad;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_DateTime_GetDateTimeFromString(OpcUa_StringA DateTimeString, OpcUa_DateTime* pDateTime)
{
    if (DateTimeString == OpcUa_Null || pDateTime == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* text = DateTimeString;
    /* never look further than one byte past the longest accepted text */
    size_t length = strnlen(text, 51);
    // 20 is the length of "2024-01-01T00:00:00Z". The lower bound makes the fixed positions read
    // below valid.
    if (length < 20 || length > 50)
    {
        return OpcUa_BadSyntaxError;
    }
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':')
    {
        return OpcUa_BadSyntaxError;
    }
    OpcUa_Int32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, 4, &year) || !ReadDigits(text + 5, 2, &month) || !ReadDigits(text + 8, 2, &day) ||
        !ReadDigits(text + 11, 2, &hour) || !ReadDigits(text + 14, 2, &minute) ||
        !ReadDigits(text + 17, 2, &second))
    {
        return OpcUa_BadSyntaxError;
    }
    // The month is tested before DaysInMonth uses it as an index. Second 60 is refused, so leap
    // seconds have no representation.
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
    {
        return OpcUa_BadOutOfRange;
    }

    /* Fraction: milliseconds from its first three digits, further digits dropped. */
    size_t pos = 19;
    OpcUa_Int32 millisecond = 0;
    if (text[pos] == '.')
    {
        ++pos;
        size_t first = pos;
        while (IsDigit(text[pos]))
        {
            if (pos - first < 3)
            {
                millisecond = millisecond * 10 + (text[pos] - '0');
            }
            ++pos;
        }
        // A point needs at least one digit after it.
        if (pos == first)
        {
            return OpcUa_BadSyntaxError;
        }
        // Pads short fractions: ".5" gives 5, then 50, then 500.
        for (size_t scale = pos - first; scale < 3; ++scale)
        {
            millisecond *= 10;
        }
    }

    /* Zone designator: Z, or an offset of hours with optional minutes. */
    OpcUa_Int64 offsetSeconds = 0;
    OpcUa_CharA designator = text[pos];
    if (designator == 'Z' || designator == 'z')
    {
        ++pos;
    }
    else if (designator == '+' || designator == '-')
    {
        ++pos;
        OpcUa_Int32 offsetHours = 0;
        OpcUa_Int32 offsetMinutes = 0;
        if (!ReadDigits(text + pos, 2, &offsetHours))
        {
            return OpcUa_BadSyntaxError;
        }
        pos += 2;
        // Accepts +02, +02:30 and +0230.
        if (text[pos] == ':')
        {
            ++pos;
            if (!ReadDigits(text + pos, 2, &offsetMinutes))
            {
                return OpcUa_BadSyntaxError;
            }
            pos += 2;
        }
        else if (IsDigit(text[pos]))
        {
            if (!ReadDigits(text + pos, 2, &offsetMinutes))
            {
                return OpcUa_BadSyntaxError;
            }
            pos += 2;
        }
        if (offsetHours > 12 || offsetMinutes > 59)
        {
            return OpcUa_BadOutOfRange;
        }
        // 02:30 gives 9000 seconds.
        offsetSeconds = (OpcUa_Int64)offsetHours * 3600 + (OpcUa_Int64)offsetMinutes * 60;
        if (designator == '-')
        {
            offsetSeconds = -offsetSeconds;
        }
    }
    else
    {
        /* no designator, or something else where it belongs */
        return OpcUa_BadSyntaxError;
    }
    // Nothing may follow the designator.
    if (text[pos] != '\0')
    {
        return OpcUa_BadSyntaxError;
    }

    OpcUa_Int64 dayOfYear = day - 1;
    for (OpcUa_Int32 m = 1; m < month; ++m)
    {
        dayOfYear += DaysInMonth(year, m);
    }
    OpcUa_Int64 n = year - 1601;
    // Leap days of the n full years since 1601. For 2001, n is 400 and 100 - 4 + 1 = 97, giving
    // 146097 days.
    OpcUa_Int64 days = 365 * n + n / 4 - n / 100 + n / 400 + dayOfYear;
    // Subtracting the offset turns local time into UTC: 12:00+02:00 is 10:00Z.
    OpcUa_Int64 seconds = days * kSecondsPerDay + (OpcUa_Int64)hour * 3600 + (OpcUa_Int64)minute * 60 + second -
                          offsetSeconds;
    /* the offset may carry the instant out of the range that has a text */
    if (seconds < 0 || seconds >= kDaysTo10000 * kSecondsPerDay)
    {
        return OpcUa_BadOutOfRange;
    }
    *pDateTime = FromTicks((OpcUa_UInt64)seconds * kTicksPerSecond + (OpcUa_UInt64)millisecond * kTicksPerMillisecond);
    return OpcUa_Good;
}

// Computes Value2 minus Value1, so the earlier time goes first; the result is a tick count, not a
// date, and stays zero when the order is wrong.
OpcUa_StatusCode OpcUa_P_GetDateTimeDiff(OpcUa_DateTime Value1, OpcUa_DateTime Value2, OpcUa_DateTime* pDifference)
{
    if (pDifference == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pDifference = FromTicks(0);
    OpcUa_UInt64 first = ToTicks(Value1);
    OpcUa_UInt64 second = ToTicks(Value2);
    if ((OpcUa_Int64)second < (OpcUa_Int64)first)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* unsigned subtraction: exact for any pair in signed order */
    *pDifference = FromTicks(second - first);
    return OpcUa_Good;
}

// Keeps the argument order of OpcUa_P_GetDateTimeDiff, whose errors pass through with the result
// at 0. Half a second rounds up: 1.5 s gives 2.
OpcUa_StatusCode OpcUa_P_GetDateTimeDiffInSeconds32(OpcUa_DateTime Value1, OpcUa_DateTime Value2,
                                                    OpcUa_UInt32* puiDifference)
{
    if (puiDifference == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puiDifference = 0;
    OpcUa_DateTime difference;
    OpcUa_StatusCode uStatus = OpcUa_P_GetDateTimeDiff(Value1, Value2, &difference);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_UInt64 ticks = ToTicks(difference);
    /* rounded to the nearest second without overflowing near the top of the range */
    OpcUa_UInt64 seconds = ticks / kTicksPerSecond + ((ticks % kTicksPerSecond) >= kTicksPerSecond / 2 ? 1 : 0);
    // Tested after rounding, which could itself push the value past 32 bits.
    if (seconds > 0xFFFFFFFFULL)
    {
        return OpcUa_BadOutOfRange;
    }
    *puiDifference = (OpcUa_UInt32)seconds;
    return OpcUa_Good;
}

// Milliseconds for measuring intervals, unaffected by setting the wall clock. The value wraps to 0
// after 2^32 ms, about 49.7 days, so compare two readings by unsigned subtraction.
OpcUa_UInt32 OpcUa_P_GetTickCount(OpcUa_Void)
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    {
        return 0;
    }
    OpcUa_UInt64 milliseconds = (OpcUa_UInt64)now.tv_sec * 1000 + (OpcUa_UInt64)now.tv_nsec / 1000000;
    // Keeps the low 32 bits, which causes the wrap.
    return (OpcUa_UInt32)milliseconds;
}
