/* Text from a peer or a file, made safe for a log line and for a text a
 * client or application reads: backslash and control bytes escaped ("\\",
 * "\n", "\r", "\t", other control bytes and DEL as "\xHH"), so that no such
 * text starts a line of its own, and cut to a bound. */
#ifndef NALTO_ESCAPEDTEXT_H_
#define NALTO_ESCAPEDTEXT_H_

#include <stddef.h>

#include <string>

#include "ostrik_export.h"

namespace NaltoUtil {

// How much of one text from a peer a log record shows (the endpoint dumps of the client, say).
constexpr size_t cLoggedPeerText = 256;

/* The escaped text, at most bound bytes of escapes and characters; a
 * longer one is cut at a character's start (never inside an escape or a
 * UTF-8 sequence) and followed by "... (<length> bytes)". */
OSTRIK_EXPORT std::string boundedEscapedText(const char* text, size_t length, size_t bound);
inline std::string boundedEscapedText(const std::string& text, size_t bound) {
    return boundedEscapedText(text.data(), text.size(), bound);
}

/* The same with backslashes left as they are: for a whole log record, whose
 * parts a caller may have escaped already (their backslashes would be
 * doubled again). Control bytes escaped, cut to bound as above. */
OSTRIK_EXPORT std::string controlEscapedText(const char* text, size_t length, size_t bound);
// Whether controlEscapedText would change the text (a control byte in it, or longer than bound).
OSTRIK_EXPORT bool needsControlEscapes(const char* text, size_t length, size_t bound);

}  // namespace NaltoUtil

#endif
