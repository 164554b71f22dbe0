/* The trace records of the flat client functions, whose texts are given
 * whole by each function (the session families name their methods in more
 * than one way): the entry record at Info and the error record at Error,
 * both in the Api group from the source "CApi". Nothing is composed unless
 * the level's mask holds the Api group. */
#ifndef QX_CLIENT_TRACE_H_
#define QX_CLIENT_TRACE_H_

#include "capi/QxApiTrace.h"

namespace QxClientTrace {

inline bool isBad(unsigned int status) { return (status & 0x80000000u) != 0; }
inline bool isGood(unsigned int status) { return (status & 0xC0000000u) == 0; }

inline void entry(const char* text) { QxApiTrace::entryText(text); }

// "Error result from API call <text><status name>", whatever the status.
inline void error(const char* text, unsigned int status) { QxApiTrace::errorText(text, status); }

// The error record of the plain session: bad statuses only; answers the status.
inline unsigned int onBad(const char* text, unsigned int status) {
    if (isBad(status)) error(text, status);
    return status;
}

// The error record of connects and of the redundant family: bad or uncertain.
inline unsigned int unlessGood(const char* text, unsigned int status) {
    if (!isGood(status)) error(text, status);
    return status;
}

}  // namespace QxClientTrace

#endif
