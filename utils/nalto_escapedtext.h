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

/* The escaped text, at most bound bytes of escapes and characters; a
 * longer one is cut at a character's start (never inside an escape or a
 * UTF-8 sequence) and followed by "... (<length> bytes)". */
OSTRIK_EXPORT std::string boundedEscapedText(const char* text, size_t length, size_t bound);
inline std::string boundedEscapedText(const std::string& text, size_t bound) {
    return boundedEscapedText(text.data(), text.size(), bound);
}

}  // namespace NaltoUtil

#endif
