/*
 * Turns arbitrary bytes into bounded text without raw control bytes, in one loop that both public
 * escaping functions share; they differ only in whether a backslash is doubled. The pre-test lets
 * a caller skip the copy when the text would come out unchanged.
 */
#include "nalto_escapedtext.h"

namespace NaltoUtil {

namespace {

std::string escapedText(const char* text, size_t length, size_t bound, bool backslashes) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    if (text == nullptr) return out;
    out.reserve((length < bound ? length : bound) + 8);
    size_t used = 0;
    for (; used < length; ++used) {
        const unsigned char c = static_cast<unsigned char>(text[used]);
        std::string piece;
        if (c == '\\' && backslashes)
            piece = "\\\\";
        else if (c == '\n')
            piece = "\\n";
        else if (c == '\r')
            piece = "\\r";
        else if (c == '\t')
            piece = "\\t";
        else if (c < 0x20 || c == 0x7F)
            piece = std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
        else
            piece.assign(1, static_cast<char>(c));
        // A piece goes in whole or not at all, so an escape such as "\x1B" is never split by the
        // bound.
        if (out.size() + piece.size() > bound) break;
        out += piece;
    }
    if (used == length) return out;
    // Cut at a character's start, never inside a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    // Removes the lead byte left after its continuation bytes: "abc" plus a two-byte character
    // under bound 4 ends as "abc... (5 bytes)". A complete multi-byte character at the cut goes
    // too.
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) out.pop_back();
    return out + "... (" + std::to_string(length) + " bytes)";
}

}  // namespace

std::string boundedEscapedText(const char* text, size_t length, size_t bound) {
    return escapedText(text, length, bound, true);
}

std::string controlEscapedText(const char* text, size_t length, size_t bound) {
    return escapedText(text, length, bound, false);
}

bool needsControlEscapes(const char* text, size_t length, size_t bound) {
    if (text == nullptr) return false;
    if (length > bound) return true;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace NaltoUtil
