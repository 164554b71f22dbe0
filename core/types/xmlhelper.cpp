/*
 * Escapes text, assembles it into indented attribute lists and documentation elements, and tests
 * whether a string can serve as XML text, as a name or as a namespace name. The builders run none
 * of the tests: toQuotedString passes on bytes that XML can't carry, so a caller has to ask
 * isXmlText beforehand. The text and name tests walk a string one character at a time through
 * DecodeUtf8, which moves the position on, and then classify the code point. The namespace test
 * runs the text test first and then lets libxml2 parse the URI. Nothing is kept between calls.
 */
#include "xmlhelper.h"

#include <libxml/uri.h>
#include <string.h>

namespace {

/* Decodes the UTF-8 sequence at text[at]; false for a malformed one
 * (overlong, surrogate, above U+10FFFF, cut short). */
bool DecodeUtf8(const std::string& text, size_t& at, unsigned long& code) {
    // The caller must ensure that at is below text.size(). On success at moves past the sequence;
    // on failure it stays, and code may hold a partial value.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t extra;
    unsigned long minimum;
    if (lead < 0x80) {
        code = lead;
        ++at;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // extra counts the continuation bytes; minimum is the smallest code point that needs this
        // length, used below to reject overlong forms.
        extra = 1, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, minimum = 0x10000, code = lead & 0x07;
    } else {
        // A continuation byte (0x80 to 0xBF) in first place, or a lead byte of 0xF8 and above.
        return false;
    }
    // The lead byte is part of the remaining count, so a three-byte sequence with only two bytes
    // left fails here (2 <= 2) before the loop can read past the end.
    if (text.size() - at <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += extra + 1;
    return true;
}

// Relies on DecodeUtf8 having refused surrogates and values above 0x10FFFF; it doesn't test for
// them itself.
bool IsXmlChar(unsigned long c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c != 0xFFFE && c != 0xFFFF;
}

// The name start characters of XML 1.0 without the colon, which separates prefix from local name.
// The gaps at 0xD7 and 0xF7 leave out the multiplication and division signs.
bool IsNameStartChar(unsigned long c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned long c) {
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

const char* const XmlHelper::defaultAttributeSeparator = " ";
const char* const XmlHelper::defaultLineEnd = "\n";
const char* const XmlHelper::defaultSubElementEnd = "\n";
const char* const XmlHelper::defaultMainElementEnd = "\n\n";
const char* const XmlHelper::defaultDepthCharacters = "  ";

// Works byte by byte, which suits UTF-8 because the bytes of a multibyte character are all 0x80 or
// above and match no case. Unchanged stretches are copied as a whole: for "a<b" the loop appends
// "a" and "&lt;" at index 1, and the tail adds "b".
std::string XmlHelper::toQuotedString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t run = 0;  // start of the bytes not copied yet
    for (size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        switch (text[i]) {
        case '"':
            replacement = "&quot;";
            break;
        case '\'':
            replacement = "&apos;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '&':
            // Always: a text that holds "&lt;" means those four characters, not "<".
            replacement = "&amp;";
            break;
        /* A parser turns these into blanks in an attribute value and a carriage
         * return into a line feed in element content; as references they
         * come back as they were in both places. */
        case '\t':
            replacement = "&#9;";
            break;
        case '\n':
            replacement = "&#10;";
            break;
        case '\r':
            replacement = "&#13;";
            break;
        default:
            break;
        }
        if (replacement == nullptr) continue;
        out.append(text, run, i - run);
        out.append(replacement);
        run = i + 1;
    }
    // When the last byte was replaced, run equals the size; append accepts that position and adds
    // nothing.
    out.append(text, run, std::string::npos);
    return out;
}

std::string XmlHelper::getDepthString(unsigned int depth) {
    std::string out;
    out.reserve(static_cast<size_t>(depth) * strlen(defaultDepthCharacters));
    for (unsigned int i = 0; i < depth; ++i) out.append(defaultDepthCharacters);
    return out;
}

// Keeps the order of the list and writes duplicate names as they come. In line, depth has no
// effect; otherwise each attribute, the last included, ends with a line feed.
std::string XmlHelper::generateAttributes(const AttributeList& attributes, bool inLine, unsigned int depth) {
    std::string out;
    for (const auto& attribute : attributes) {
        out.append(inLine ? std::string(defaultAttributeSeparator) : getDepthString(depth));
        out.append(toQuotedString(attribute.first));
        out.append("=\"");
        out.append(toQuotedString(attribute.second));
        out.append("\"");
        if (!inLine) out.append(defaultLineEnd);
    }
    return out;
}

std::string XmlHelper::generateDocumentation(const std::string& documentation, const AttributeList& attributes,
                                             unsigned int depth) {
    if (documentation.empty() && attributes.empty()) return std::string();
    std::string out = getDepthString(depth);
    out.append("<opc:Documentation");
    out.append(generateAttributes(attributes, true, 0));
    // Attributes without text give a self-closing element.
    if (!documentation.empty()) {
        out.append(">");
        out.append(toQuotedString(documentation));
        out.append("</opc:Documentation>");
    } else {
        out.append("/>");
    }
    out.append(defaultSubElementEnd);
    return out;
}

// True for an empty text, unlike the two tests below.
bool XmlHelper::isXmlText(const std::string& text) {
    size_t at = 0;
    unsigned long code = 0;
    while (at < text.size()) {
        if (!DecodeUtf8(text, at, code) || !IsXmlChar(code)) return false;
    }
    return true;
}

bool XmlHelper::isNcName(const std::string& text) {
    if (text.empty()) return false;
    size_t at = 0;
    unsigned long code = 0;
    bool first = true;
    while (at < text.size()) {
        if (!DecodeUtf8(text, at, code)) return false;
        // The first character has the narrower set: "a-b" passes, "-a" doesn't.
        if (first ? !IsNameStartChar(code) : !IsNameChar(code)) return false;
        first = false;
    }
    return true;
}

bool XmlHelper::isNamespaceName(const std::string& text, bool absolute) {
    if (text.empty() || !isXmlText(text)) return false;
    if (text == "http://www.w3.org/XML/1998/namespace" || text == "http://www.w3.org/2000/xmlns/") return false;
    /* libxml2 checks a binding against the value as it stands before its
     * ampersands are resolved ("&#38;"), so a URI with an ampersand after
     * a '#' reads as one with two fragments. Check what it checks. */
    std::string checked;
    for (char c : text) {
        if (c == '&')
            checked.append("&#38;");
        else
            checked.push_back(c);
    }
    xmlURIPtr uri = xmlParseURI(checked.c_str());
    if (uri == nullptr) return false;
    // Read before the free, which releases the scheme string along with the URI.
    const bool hasScheme = uri->scheme != nullptr;
    xmlFreeURI(uri);
    // "plant/types" has no scheme, so it passes by default and fails with absolute set.
    return hasScheme || !absolute;
}
