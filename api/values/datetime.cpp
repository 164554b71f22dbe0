/*
 * Implements time stamps that are kept as one tick count in a record. Plain access and the
 * conversion to and from Unix seconds are computed here from that count, while calendar parts,
 * arithmetic, parsing, printing and comparison are passed to flat Qx functions. A macro holds the
 * operations shared by both classes and needs nothing from them but record(). DateTime adds the
 * current time through now, two factories that return a filled object, and the distance between
 * two times.
 */
#include "api/values/datetime.h"
#include "core/types/datetimestruct.h"
#include "qx_types.h"

#include "api/stringtransfer.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

namespace {
// One tick is 100 nanoseconds. The integer division by this value in getUnixTime drops the
// fraction of a second, so 15000000 ticks count as 1 second.
const unsigned long long cTicksPerSecond = 10000000ULL;
// Seconds from the start of 1601, where the tick count begins, to the start of 1970, where Unix
// time begins. In getUnixTime it is also the lower limit: an earlier time answers BadOutOfRange,
// since the unsigned subtraction would otherwise wrap to a huge number.
const unsigned long long cSecondsTo1970 = 11644473600ULL;
// The same distance in ticks, 11644473600 times 10000000, so the three constants must be changed
// together. For example, setUnixTime(1) stores 116444736010000000, and getUnixTime divides that to
// 11644473601 and subtracts to get 1 again.
const unsigned long long cTicksTo1970 = 116444736000000000ULL;
}  // namespace

/* The operations of both classes. A view that is not bound yet answers 0,
 * null and "" from its getters, BadInternalError from the operations that
 * answer a status, does nothing in the others and compares equal to all. */
#define VELQUIN_DATETIME_OPERATIONS(C)                                                                    \
    tagEnumStatusCode C::get(unsigned long long* ticks) const {                                           \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                                 \
        if (ticks == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                                  \
        *ticks = record()->getValue();                                                                    \
        return QxStatus(OpcUa_Good);                                                                      \
    }                                                                                                     \
    tagEnumStatusCode C::set(unsigned long long ticks) {                                                  \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                                 \
        record()->setValue(ticks);                                                                        \
        return QxStatus(OpcUa_Good);                                                                      \
    }                                                                                                     \
    tagEnumStatusCode C::getUnixTime(unsigned long long* seconds) const {                                 \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                                 \
        if (seconds == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                               \
        const unsigned long long since1601 = record()->getValue() / cTicksPerSecond;                      \
        if (since1601 < cSecondsTo1970) return QxStatus(OpcUa_BadOutOfRange);                            \
        *seconds = since1601 - cSecondsTo1970;                                                            \
        return QxStatus(OpcUa_Good);                                                                      \
    }                                                                                                     \
    tagEnumStatusCode C::setUnixTime(unsigned long long seconds) {                                        \
        return set(seconds * cTicksPerSecond + cTicksTo1970);                                             \
    }                                                                                                     \
    int C::milliSecondGMT() const { return QxDateTimeMilliSecondGMT(record()); }                          \
    int C::milliSecond() const { return QxDateTimeMilliSecond(record()); }                                \
    int C::secondGMT() const { return QxDateTimeSecondGMT(record()); }                                    \
    int C::second() const { return QxDateTimeSecond(record()); }                                          \
    int C::minuteGMT() const { return QxDateTimeMinuteGMT(record()); }                                    \
    int C::minute() const { return QxDateTimeMinute(record()); }                                          \
    int C::hourGMT() const { return QxDateTimeHourGMT(record()); }                                        \
    int C::hour() const { return QxDateTimeHour(record()); }                                              \
    int C::dayGMT() const { return QxDateTimeDayGMT(record()); }                                          \
    int C::day() const { return QxDateTimeDay(record()); }                                                \
    int C::monthGMT() const { return QxDateTimeMonthGMT(record()); }                                      \
    int C::month() const { return QxDateTimeMonth(record()); }                                            \
    int C::yearGMT() const { return QxDateTimeYearGMT(record()); }                                        \
    int C::year() const { return QxDateTimeYear(record()); }                                              \
    void C::addMilliseconds(unsigned long long milliseconds) { QxDateTimeAddMilliseconds(record(), milliseconds); } \
    void C::subtractMilliseconds(unsigned long long milliseconds) {                                       \
        QxDateTimeSubtractMilliseconds(record(), milliseconds);                                           \
    }                                                                                                     \
    void C::utcNow() { QxDateTimeUtcNow(record()); }                                                      \
    bool C::isNull() const {                                                                              \
        bool null = true;                                                                                 \
        QxDateTimeIsNull(record(), &null);                                                                \
        return null;                                                                                      \
    }                                                                                                     \
    tagEnumStatusCode C::parse(const std::string& text) {                                                 \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                                 \
        return QxStatus(QxDateFromString(record(), text.c_str()));                                        \
    }                                                                                                     \
    tagEnumStatusCode C::fromString(const std::string& text) { return parse(text); }                      \
    std::string C::toString() const {                                                                     \
        if (record() == nullptr) return std::string();                                                    \
        return getStringFromAllocatedMemory(QxDateToString(record()));                                    \
    }                                                                                                     \
    tagEnumStatusCode C::set(const IDateTime* other) {                                                    \
        if (other == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                                  \
        if (record() == nullptr) return QxStatus(OpcUa_BadInternalError);                                 \
        return QxStatus(QxDateTimeSet(record(), static_cast<const DateTimeStruct*>(other->getInternHandle()))); \
    }                                                                                                     \
    tagEnumStatusCode C::set(const IDateTime& other) { return set(&other); }                              \
    int C::compare(const IDateTime* other) const {                                                        \
        if (record() == nullptr) return 0;                                                                \
        if (other == nullptr) return -1;                                                                  \
        return QxDateTimeCompare(record(), static_cast<const DateTimeStruct*>(other->getInternHandle())); \
    }                                                                                                     \
    int C::compare(const IDateTime& other) const { return compare(&other); }                              \
    bool C::operator==(const IDateTime& other) { return compare(other) == 0; }                            \
    bool C::operator!=(const IDateTime& other) { return compare(other) != 0; }

// The order of the tests differs between operations. On an unbound view get(nullptr) answers
// BadInternalError, while set with a null pointer answers BadInvalidArgument. When get or
// getUnixTime fails, the caller's variable is left untouched. In compare the binding is tested
// first, so an unbound view gives 0 even against null, and a bound one gives -1 there. Unlike the
// bool of the byte strings, 0 means equal here, and both operators test for it. The isNull method
// starts from true, which stays the answer if the flat function writes nothing. Take all parts of
// one date from the same set, with or without GMT.
VELQUIN_DATETIME_OPERATIONS(DateTime)
VELQUIN_DATETIME_OPERATIONS(InnerDateTime)

void DateTime::now() { QxDateTimeNow(record()); }

// Fills a local object through now and returns it by value, so the result is independent of later
// calls and the caller has nothing to free.
DateTime DateTime::getNow() {
    DateTime time;
    time.now();
    return time;
}

// Works like getNow but fills the object through utcNow. That method comes from the macro, so an
// existing object or a bound view can be set the same way, whereas now is defined for DateTime
// alone.
DateTime DateTime::getUtcNow() {
    DateTime time;
    time.utcNow();
    return time;
}

// Static, so neither time is changed and no object is needed for the call. Both arguments have to
// be DateTime objects, since the records are taken from them directly and not through the
// IDateTime handle.
unsigned long long DateTime::getDurationMilliseconds(const DateTime& from, const DateTime& to) {
    // The order of the arguments matters: the start goes first and the end second. The result is
    // unsigned and so has no way to express a negative span.
    return QxDateTimeDurationMilliseconds(from.record(), to.record());
}

}  // namespace Velquin
