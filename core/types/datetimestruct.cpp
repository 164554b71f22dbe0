/*
 * Turns the 64-bit count of 100-nanosecond ticks into clock readings, calendar fields, text and
 * durations. Two epochs meet here: the POSIX functions count from 1970 and the stored ticks from
 * 1601, so utcNow adds the difference and calendarField takes it off again. The getters from
 * seconds to years share calendarField and convert afresh on each call, while text goes through
 * the stack's own routines.
 */
#include "datetimestruct.h"

#include <string.h>
#include <time.h>

#include "opcua_datetime.h"
#include "opcua_memory.h"

namespace {
const unsigned long long kTicksPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
const long long kSecondsTo1970 = 11644473600LL;

// Selects what calendarField returns. Year has no case of its own there: it is the default branch.
enum Field { Second, Minute, Hour, Day, Month, Year };
}  // namespace

DateTimeStruct DateTimeStruct::utcNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The last constant is kSecondsTo1970 in ticks, 11644473600 times 10000000. A nanosecond part
    // of 123456789 adds 1234567 ticks; the last two digits are cut off.
    return DateTimeStruct(static_cast<unsigned long long>(now.tv_sec) * kTicksPerSecond +
                          static_cast<unsigned long long>(now.tv_nsec) / 100ULL + 116444736000000000ULL);
}

int DateTimeStruct::areEqual(const DateTimeStruct& other) const {
    if (dwHighDateTime != other.dwHighDateTime) return dwHighDateTime < other.dwHighDateTime ? -1 : 1;
    if (dwLowDateTime != other.dwLowDateTime) return dwLowDateTime < other.dwLowDateTime ? -1 : 1;
    return 0;
}

// A tick count ending in 1234567 gives 123: the first division drops the 4567, the remainder drops
// the whole seconds.
int DateTimeStruct::milliSecond() const { return static_cast<int>((getValue() / 10000ULL) % 1000ULL); }

int DateTimeStruct::calendarField(bool utc, int field) const {
    // The subtraction is signed so that times before 1970 work: the null time gives -11644473600
    // seconds, which is 1601-01-01 in UTC.
    const time_t seconds = static_cast<time_t>(static_cast<long long>(getValue() / kTicksPerSecond) - kSecondsTo1970);
    struct tm parts;
    memset(&parts, 0, sizeof(parts));
    if ((utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) == nullptr) return 0;
    switch (field) {
    case Second: return parts.tm_sec;
    case Minute: return parts.tm_min;
    case Hour: return parts.tm_hour;
    case Day: return parts.tm_mday;
    // The C library counts months from 0 and years from 1900, so 11 becomes 12 and 124 becomes
    // 2024.
    case Month: return parts.tm_mon + 1;
    default: return parts.tm_year + 1900;
    }
}

int DateTimeStruct::second() const { return calendarField(false, Second); }
int DateTimeStruct::minute() const { return calendarField(false, Minute); }
int DateTimeStruct::hour() const { return calendarField(false, Hour); }
int DateTimeStruct::day() const { return calendarField(false, Day); }
int DateTimeStruct::month() const { return calendarField(false, Month); }
int DateTimeStruct::year() const { return calendarField(false, Year); }
int DateTimeStruct::secondGMT() const { return calendarField(true, Second); }
int DateTimeStruct::minuteGMT() const { return calendarField(true, Minute); }
int DateTimeStruct::hourGMT() const { return calendarField(true, Hour); }
int DateTimeStruct::dayGMT() const { return calendarField(true, Day); }
int DateTimeStruct::monthGMT() const { return calendarField(true, Month); }
int DateTimeStruct::yearGMT() const { return calendarField(true, Year); }

tagEnumStatusCode DateTimeStruct::fromString(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        clear();
        return QxStatus(OpcUa_Good);
    }
    const size_t size = strlen(text) + 1;
    // The allocator takes a 32-bit size, so a longer text is refused rather than having its size
    // cut by the cast below.
    if (size > 0xFFFFFFFFULL) return QxStatus(OpcUa_BadSyntaxError);
    OpcUa_CharA* copy = static_cast<OpcUa_CharA*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, text, size);
    OpcUa_DateTime value = {0, 0};
    const OpcUa_StatusCode status = OpcUa_DateTime_GetDateTimeFromString(copy, &value);
    if (status == OpcUa_Good) set(value);
    OpcUa_Memory_Free(copy);
    return QxStatus(status);
}

std::string DateTimeStruct::toString() const {
    if (isNull()) return std::string();
    char buffer[64];
    OpcUa_DateTime value;
    get(value);
    if (OpcUa_DateTime_GetStringFromDateTime(value, buffer, sizeof(buffer)) != OpcUa_Good)
        return "Invalid date-time";
    return std::string(buffer);
}

unsigned long long DateTimeStruct::getDuration(const DateTimeStruct& from, const DateTimeStruct& to) {
    const unsigned long long start = from.getValue();
    const unsigned long long end = to.getValue();
    // The unsigned difference would wrap to a huge number for reversed times, hence the 0.
    return end < start ? 0 : end - start;
}
