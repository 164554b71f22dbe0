/*
 * Reads the realtime clock and renders a stored time through a format in one left-to-right pass.
 * Rendering first splits the seconds into calendar fields, in UTC or local time as the value's
 * flag says, then copies literals and replaces tokens with zero-padded numbers. The log file code
 * builds its time column and its backup names this way, and relies on their fixed width.
 */
#include "nalto_datetime.h"

#include <string.h>
#include <time.h>

namespace NaltoUtil {

DateTime DateTime::now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return DateTime(ts.tv_sec, ts.tv_nsec, true);
}

unsigned int DateTime::toString(const char* format, char* out, unsigned int formatLength) const {
    if (formatLength == 0 || format == nullptr || out == nullptr) return 0;

    struct tm fields;
    memset(&fields, 0, sizeof fields);
    time_t seconds = static_cast<time_t>(m_seconds);
    if (m_utc)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);

    unsigned int written = 0;
    unsigned int i = 0;
    while (i < formatLength) {
        char c = format[i];
        if (c == '\\') {
            // A backslash that is the last walked character has nothing to copy and writes
            // nothing.
            if (i + 1 < formatLength) out[written++] = format[i + 1];
            i += 2;
            continue;
        }
        if (c != '$') {
            out[written++] = c;
            ++i;
            continue;
        }
        // A token runs to the next "$"; a backslash inside skips one character.
        unsigned int end = i + 1;
        while (end < formatLength && format[end] != '$') end += (format[end] == '\\') ? 2 : 1;
        if (end >= formatLength) break;
        unsigned int width = end - i - 1;
        if (width > 0) {
            // Stays -1 for an unknown selector, which keeps it apart from a real 0 such as the
            // hour at midnight.
            long long value = -1;
            switch (format[i + 1]) {
                case 'y': value = fields.tm_year + 1900LL; break;
                case 'M': value = fields.tm_mon + 1; break;
                case 'd': value = fields.tm_mday; break;
                case 'h': value = fields.tm_hour; break;
                case 'm': value = fields.tm_min; break;
                case 's': value = fields.tm_sec; break;
                case 'z': value = (m_nanoseconds / 1000000) % 1000; break;
                default: break;
            }
            if (value >= 0) {
                // The token is longer than its digits, so the output never
                // outgrows the walked part of the format.
                for (unsigned int d = width; d > 0; --d) {
                    // Digits are filled from the right, so a short token keeps the low ones: 2031
                    // in "$yy$" has width 2 and gives "31", while 7 milliseconds in "$zzz$" give
                    // "007".
                    out[written + d - 1] = static_cast<char>('0' + value % 10);
                    value /= 10;
                }
                written += width;
            }
        }
        i = end + 1;
    }
    out[written] = '\0';
    return written;
}

}  // namespace NaltoUtil
