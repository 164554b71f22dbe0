/* The time value that log records carry, and its rendering through a format
 * of "$"-delimited tokens. */
#ifndef NALTO_DATETIME_H_
#define NALTO_DATETIME_H_

#include <stdint.h>

#include "ostrik_export.h"

namespace NaltoUtil {

class OSTRIK_EXPORT DateTime {
public:
    DateTime() = default;
    DateTime(int64_t seconds, int64_t nanoseconds, bool utc)
        : m_seconds(seconds), m_nanoseconds(nanoseconds), m_utc(utc) {}

    // The realtime clock, rendered in UTC.
    static DateTime now();

    /* Walks exactly formatLength characters of format and writes into out,
     * which must hold formatLength + 1 characters; answers the count written
     * before the terminating zero (formatLength 0 writes nothing at all).
     *  - "\x" copies x literally;
     *  - "$...$" is a token replaced by a value in exactly as many digits as the
     *    token has characters (zero-padded, the lowest digits kept), selected by
     *    its first character: y year, M month, d day, h hour, m minute,
     *    s second, z millisecond; "$$" and unknown selectors write nothing;
     *  - an unclosed "$" ends the output;
     *  - everything else, zero bytes included, is copied. */
    unsigned int toString(const char* format, char* out, unsigned int formatLength) const;

    int64_t seconds() const { return m_seconds; }
    int64_t nanoseconds() const { return m_nanoseconds; }
    bool isUtc() const { return m_utc; }

private:
    int64_t m_seconds = 0;      // since 1970-01-01 00:00:00 UTC
    int64_t m_nanoseconds = 0;  // 0 to 999999999
    bool m_utc = true;
};

}  // namespace NaltoUtil

#endif
