#include "nalto_escapedtext.h"

namespace NaltoUtil {

std::string boundedEscapedText(const char* text, size_t length, size_t bound) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    if (text == nullptr) return out;
    out.reserve((length < bound ? length : bound) + 8);
    size_t used = 0;
    for (; used < length; ++used) {
        const unsigned char c = static_cast<unsigned char>(text[used]);
        std::string piece;
        if (c == '\\')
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
        if (out.size() + piece.size() > bound) break;
        out += piece;
    }
    if (used == length) return out;
    // Cut at a character's start, never inside a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) out.pop_back();
    return out + "... (" + std::to_string(length) + " bytes)";
}

}  // namespace NaltoUtil
