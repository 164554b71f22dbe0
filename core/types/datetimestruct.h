/* An OPC UA DateTime: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC,
 * kept as two 32-bit halves, the low half first. 0 is the null time.
 * Arithmetic wraps modulo 2^64. */
#ifndef DATETIMESTRUCT_H_
#define DATETIMESTRUCT_H_

#include <string>

#include "opcua_platformdefs.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT DateTimeStruct {
public:
    DateTimeStruct() : dwLowDateTime(0), dwHighDateTime(0) {}
    explicit DateTimeStruct(unsigned long long value) { setValue(value); }

    void clear() {
        dwLowDateTime = 0;
        dwHighDateTime = 0;
    }
    bool isNull() const { return dwLowDateTime == 0 && dwHighDateTime == 0; }

    unsigned long long getValue() const {
        return (static_cast<unsigned long long>(dwHighDateTime) << 32) | dwLowDateTime;
    }
    void setValue(unsigned long long value) {
        dwLowDateTime = static_cast<unsigned int>(value);
        dwHighDateTime = static_cast<unsigned int>(value >> 32);
    }
    void set(const OpcUa_DateTime& other) {
        dwLowDateTime = other.dwLowDateTime;
        dwHighDateTime = other.dwHighDateTime;
    }
    void get(OpcUa_DateTime& other) const {
        other.dwLowDateTime = dwLowDateTime;
        other.dwHighDateTime = dwHighDateTime;
    }

    // The system's real-time clock now.
    static DateTimeStruct utcNow();

    void add(unsigned long long count) { setValue(getValue() + count); }
    void addMillis(unsigned long long milliseconds) { add(milliseconds * 10000ULL); }
    void substract(unsigned long long count) { setValue(getValue() - count); }
    void substractMillis(unsigned long long milliseconds) { substract(milliseconds * 10000ULL); }

    // Three-way despite the name: -1 when this time is earlier, 0 equal, 1 later.
    int areEqual(const DateTimeStruct& other) const;
    bool operator==(const DateTimeStruct& other) const { return areEqual(other) == 0; }
    bool operator!=(const DateTimeStruct& other) const { return areEqual(other) != 0; }

    /* Calendar fields in local time, or in UTC for the GMT forms; month 1 to
     * 12, the full year; 0 when the platform cannot convert the time. */
    int milliSecond() const;
    int second() const;
    int minute() const;
    int hour() const;
    int day() const;
    int month() const;
    int year() const;
    int milliSecondGMT() const { return milliSecond(); }
    int secondGMT() const;
    int minuteGMT() const;
    int hourGMT() const;
    int dayGMT() const;
    int monthGMT() const;
    int yearGMT() const;

    /* Reads an ISO 8601 text (year-month-dayThh:mm:ss, optional fraction and
     * zone). "" (or null) sets the null time. The time changes only on Good;
     * BadSyntaxError, BadOutOfRange or BadOutOfMemory otherwise. */
    tagEnumStatusCode fromString(const char* text);
    tagEnumStatusCode fromString(const std::string& text) { return fromString(text.c_str()); }
    // "" for the null time, else 'YYYY-MM-DDThh:mm:ss.fffZ'; "Invalid date-time" when it has no text.
    std::string toString() const;

    // to minus from in 100-nanosecond units; 0 when to is earlier.
    static unsigned long long getDuration(const DateTimeStruct& from, const DateTimeStruct& to);
    static unsigned long long getDurationMilliseconds(const DateTimeStruct& from, const DateTimeStruct& to) {
        return getDuration(from, to) / 10000ULL;
    }

    unsigned int dwLowDateTime;
    unsigned int dwHighDateTime;

private:
    int calendarField(bool utc, int field) const;
};

#endif
