/*
 * Turns the text of XML values and node ids into the built-in OPC UA types. Integers, GUIDs and
 * Base64 are parsed here; booleans, floating-point numbers and date-times are first judged by
 * libxml2's schema types, and the last two are then read again from the text itself. The node id
 * decoders take off their prefixes and pass the rest to decodeIdentifier, which comes back to the
 * integer, GUID and Base64 decoders. Plain values are written only on success, while a node id is
 * cleared when its text fails. The state shared between calls is the Base64 table, the one-time
 * schema setup and the C locale.
 */
#include "nodeset2/UaTypesDecoder.h"

#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <mutex>
#include <vector>

namespace ModelDesigner {
namespace NodeSet2Import {
namespace UaTypesDecoder {

namespace {

const tagEnumModelDesignerStatus Good = ModelDesignerStatus_Good;
const tagEnumModelDesignerStatus BadInvalidArgument = ModelDesignerStatus_BadInvalidArgument;
const tagEnumModelDesignerStatus BadOutOfMemory = ModelDesignerStatus_BadOutOfMemory;
const tagEnumModelDesignerStatus BadInternalError = ModelDesignerStatus_BadInternalError;
const tagEnumModelDesignerStatus BadParserError = ModelDesignerStatus_BadParserError;

// Blanks as XML counts them; a form feed is not one.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/* Leading blanks, a sign, then digits to the end. magnitude stays at most
 * limit (checked before every step, so nothing wraps). */
tagEnumModelDesignerStatus readDecimal(const char* text, bool* negative, unsigned long long positiveLimit,
                                       unsigned long long negativeLimit, unsigned long long* magnitude) {
    while (isBlank(*text)) ++text;
    *negative = false;
    // A sign is taken for unsigned types as well. Their negativeLimit is 0, so "-0" gives 0 and
    // "-1" fails at the limit check below.
    if (*text == '+' || *text == '-') {
        *negative = *text == '-';
        ++text;
    }
    // Refuses an empty text, blanks alone and a sign without digits.
    if (!isDigit(*text)) return BadParserError;
    unsigned long long value = 0;
    for (; isDigit(*text); ++text) {
        unsigned long long digit = static_cast<unsigned long long>(*text - '0');
        // The type's limit can be ULLONG_MAX itself, so the wrap must be ruled out before
        // multiplying. With 1844674407370955161 gathered, a next digit 5 still fits and a 6 is
        // refused.
        if (value > (ULLONG_MAX - digit) / 10) return BadParserError;
        value = value * 10 + digit;
        // Checked at each digit, so a long text stops early: for a 16-bit unsigned type "65536"
        // passes with 6553 and fails at the last digit.
        if (value > (*negative ? negativeLimit : positiveLimit)) return BadParserError;
    }
    // Trailing blanks fail here, although leading ones were passed over.
    if (*text != '\0') return BadParserError;
    *magnitude = value;
    return Good;
}

template <typename T>
tagEnumModelDesignerStatus decodeInteger(const char* text, T* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    const bool isSigned = std::numeric_limits<T>::is_signed;
    const unsigned long long positiveLimit = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    // |smallest| of a signed type, computed without overflowing it.
    const unsigned long long negativeLimit =
        isSigned ? static_cast<unsigned long long>(-(std::numeric_limits<T>::min() + 1)) + 1 : 0;
    bool negative = false;
    unsigned long long magnitude = 0;
    tagEnumModelDesignerStatus status = readDecimal(text, &negative, positiveLimit, negativeLimit, &magnitude);
    if (status != Good) return status;
    // "-32768" for a 16-bit type arrives as magnitude 32768 and becomes -32767 - 1. Zero has its
    // own branch because magnitude - 1 would wrap.
    if (!negative) {
        *out = static_cast<T>(magnitude);
    } else if (magnitude == 0) {
        *out = 0;
    } else {
        // -(magnitude - 1) - 1 stays inside T down to its smallest value.
        *out = static_cast<T>(-static_cast<long long>(magnitude - 1) - 1);
    }
    return Good;
}

/* Lets the XML Schema library judge text as the built-in type; the value it
 * makes is only checked and freed. */
tagEnumModelDesignerStatus validateSchemaText(const char* text, xmlSchemaValType type, bool* booleanOut) {
    static std::once_flag typesReady;
    // The built-in types must exist before the lookup below, and call_once keeps threads from
    // setting them up at the same time.
    std::call_once(typesReady, [] { xmlSchemaInitTypes(); });
    xmlSchemaTypePtr schemaType = xmlSchemaGetBuiltInType(type);
    if (schemaType == nullptr) return BadInternalError;
    xmlSchemaValPtr value = nullptr;
    int rc = xmlSchemaValidatePredefinedType(schemaType, reinterpret_cast<const xmlChar*>(text), &value);
    tagEnumModelDesignerStatus status = Good;
    // A text the library refuses and a failure inside the library both end as BadParserError; the
    // two are not told apart.
    if (rc != 0 || value == nullptr) {
        status = BadParserError;
    } else if (xmlSchemaGetValType(value) != type) {
        status = BadInternalError;
    } else if (booleanOut != nullptr) {
        *booleanOut = xmlSchemaValueGetAsBoolean(value) != 0;
    }
    // Reached on every path after the validation, so a value that came with an error or with
    // another type is freed too.
    if (value != nullptr) xmlSchemaFreeValue(value);
    return status;
}

// The text without its leading and trailing blanks.
std::string collapse(const char* text) {
    const char* begin = text;
    while (isBlank(*begin)) ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && isBlank(end[-1])) --end;
    return std::string(begin, end);
}

locale_t cLocale() {
    // Made once, on the first call, and kept for the life of the process. If newlocale fails, the
    // null is kept as well and decodeFloating answers BadInternalError for each ordinary number.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

/* The schema library's canonical text keeps 15 digits and loses blanks
 * around INF and NaN, so only its verdict is used; the number is read from
 * the text itself in the C locale. */
template <typename T>
tagEnumModelDesignerStatus decodeFloating(const char* text, T* out, xmlSchemaValType type) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    // The verdict has to come first: strtof_l and strtod_l also take forms that XML Schema does
    // not, such as "0x10" or "infinity".
    tagEnumModelDesignerStatus status = validateSchemaText(text, type, nullptr);
    if (status != Good) return status;
    std::string lexical = collapse(text);
    if (lexical == "INF" || lexical == "+INF") {
        *out = std::numeric_limits<T>::infinity();
        return Good;
    }
    if (lexical == "-INF") {
        *out = -std::numeric_limits<T>::infinity();
        return Good;
    }
    if (lexical == "NaN") {
        *out = std::numeric_limits<T>::quiet_NaN();
        return Good;
    }
    locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) return BadInternalError;
    char* end = nullptr;
    T value;
    // A float is read with strtof_l so that it is rounded once; reading a double and narrowing it
    // would round twice.
    if (sizeof(T) == sizeof(float)) {
        value = static_cast<T>(strtof_l(lexical.c_str(), &end, locale));
    } else {
        value = static_cast<T>(strtod_l(lexical.c_str(), &end, locale));
    }
    // The number must reach to the end of the collapsed text, and at least one character must have
    // been used.
    if (end == nullptr || *end != '\0' || end == lexical.c_str()) return BadParserError;
    *out = value;
    return Good;
}

// The row is the result of isLeapYear and the column the month from 1 to 12; column 0 only fills
// the gap.
const unsigned int kMonthLengths[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                           {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Exactly count digits at *p, advanced past them.
bool readFixedDigits(const char*& p, int count, unsigned int* value) {
    unsigned int v = 0;
    for (int i = 0; i < count; ++i) {
        // The terminating null is not a digit, so a short text stops the loop before anything past
        // its end is read. On failure p and *value stay as they were.
        if (!isDigit(p[i])) return false;
        v = v * 10 + static_cast<unsigned int>(p[i] - '0');
    }
    p += count;
    *value = v;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Base64 table entries besides the 6-bit values.
const unsigned char kInvalid = 0xFF;
const unsigned char kPadding = 0xFE;
const unsigned char kSkip = 0xFD;

// Has an entry for each of the 256 byte values, so a character cast to unsigned char needs no
// range check. The constructor marks all as invalid first and then overwrites the ones that mean
// something.
struct Base64Table {
    unsigned char entry[256];
    Base64Table() {
        std::memset(entry, kInvalid, sizeof(entry));
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char i = 0; i < 64; ++i) entry[static_cast<unsigned char>(alphabet[i])] = i;
        entry[static_cast<unsigned char>('=')] = kPadding;
        const unsigned char skipped[] = {0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x20};
        // A skipped character may stand anywhere, even inside a group of four, and does not count
        // towards the group.
        for (unsigned char c : skipped) entry[c] = kSkip;
    }
};
// Filled by its constructor at program start, so decodeBase64 must not be called from a static
// initialiser of another source file, which may run earlier.
const Base64Table kBase64;

// The identifier part of a NodeId text: "i=", "s=", "g=" or "b=" and the rest.
tagEnumModelDesignerStatus decodeIdentifier(const char* rest, unsigned short namespaceIndex, NodeIdStruct* out) {
    size_t length = std::strlen(rest);
    if (length > static_cast<size_t>(INT_MAX)) return BadInternalError;
    // Only the letter and the equals sign are checked here. An empty value is left to the case
    // below: "i=" and "g=" fail in their decoders, while "s=" and "b=" go on with an empty value.
    if (length < 2 || rest[1] != '=') return BadParserError;
    const char* value = rest + 2;
    switch (rest[0]) {
    case 'i': {
        unsigned int number = 0;
        // Follows the rules of readDecimal, so "i=+5" is taken as 5 and "i=5 " is refused.
        tagEnumModelDesignerStatus status = decodeUInt32(value, &number);
        if (status != Good) return status;
        return QxStatusIsBad(out->setNumeric_API(namespaceIndex, number)) ? BadInternalError : Good;
    }
    case 's':
        // Everything after "s=" belongs to the identifier, further semicolons and blanks included.
        return QxStatusIsBad(out->setString_API(namespaceIndex, value)) ? BadOutOfMemory : Good;
    case 'g': {
        GuidStruct guid;
        tagEnumModelDesignerStatus status = decodeGuid(value, &guid);
        if (status != Good) return status;
        return QxStatusIsBad(out->setGuid_API(namespaceIndex, &guid)) ? BadOutOfMemory : Good;
    }
    case 'b': {
        ByteStringStruct bytes;
        tagEnumModelDesignerStatus status = decodeByteString(value, &bytes);
        if (status != Good) return status;
        return QxStatusIsBad(out->setOpaque_API(namespaceIndex, &bytes)) ? BadOutOfMemory : Good;
    }
    default:
        return BadParserError;
    }
}

/* "ns=<UInt16>;" at *text: the index and *text past the semicolon. A text
 * without the prefix leaves both alone. */
tagEnumModelDesignerStatus decodeNamespacePrefix(const char*& text, unsigned short* namespaceIndex) {
    if (std::strncmp(text, "ns=", 3) != 0) return Good;
    const char* semicolon = std::strchr(text + 3, ';');
    if (semicolon == nullptr) return BadParserError;
    // Copied out because the integer decoder needs a text that ends after the digits; "ns=70000;"
    // then fails on the 16-bit range, and text is not moved.
    std::string number(text + 3, semicolon);
    tagEnumModelDesignerStatus status = decodeUInt16(number.c_str(), namespaceIndex);
    if (status != Good) return status;
    text = semicolon + 1;
    return Good;
}

}  // namespace

// Makes one public decoder for each row of the type list in the header. The two assertions stop
// the build when a row's limits differ from the real range of its C++ type, which is the range
// decodeInteger enforces.
#define OSTRIK_NODESET2_DEFINE_INTEGER(name, type, smallest, largest)                           \
    static_assert(std::numeric_limits<type>::min() == (smallest), "range of " #name);            \
    static_assert(std::numeric_limits<type>::max() == (largest), "range of " #name);             \
    tagEnumModelDesignerStatus decode##name(const char* text, type* out) { return decodeInteger(text, out); }
OSTRIK_NODESET2_INTEGER_TYPES(OSTRIK_NODESET2_DEFINE_INTEGER)
#undef OSTRIK_NODESET2_DEFINE_INTEGER

tagEnumModelDesignerStatus decodeBoolean(const char* text, bool* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    bool value = false;
    tagEnumModelDesignerStatus status = validateSchemaText(text, XML_SCHEMAS_BOOLEAN, &value);
    // Written only on success, so a refused text leaves the caller's value alone.
    if (status == Good) *out = value;
    return status;
}

tagEnumModelDesignerStatus decodeFloat(const char* text, float* out) {
    return decodeFloating(text, out, XML_SCHEMAS_FLOAT);
}

tagEnumModelDesignerStatus decodeDouble(const char* text, double* out) {
    return decodeFloating(text, out, XML_SCHEMAS_DOUBLE);
}

tagEnumModelDesignerStatus decodeString(const char* text, std::string* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    out->assign(text);
    return Good;
}

tagEnumModelDesignerStatus getDecodedStringBufferSize(const char* text, unsigned int* size) {
    if (text == nullptr || size == nullptr) return BadInvalidArgument;
    size_t length = std::strlen(text);
    // The size includes the terminating null, "abc" giving 4. Refusing INT_MAX and above keeps
    // length + 1 within the range of an int as well.
    if (length >= static_cast<size_t>(INT_MAX)) return BadInternalError;
    *size = static_cast<unsigned int>(length + 1);
    return Good;
}

tagEnumModelDesignerStatus decodeString(const char* text, char* buffer, unsigned int bufferSize) {
    if (text == nullptr || buffer == nullptr) return BadInvalidArgument;
    size_t length = std::strlen(text);
    // The buffer must also hold the terminating null: "abc" fits in 4 bytes and not in 3. Nothing
    // is written when it does not fit, so there is no cut-off text.
    if (length >= bufferSize) return BadInternalError;
    std::memcpy(buffer, text, length + 1);
    return Good;
}

/* The schema library judges the text; its canonical form is not read
 * (it is "2000-01-01T00:00:00Z", with fields that a fixed scan pattern
 * misreads), the lexical text is parsed here with every field checked. */
tagEnumModelDesignerStatus decodeDateTime(const char* text, DateTimeStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    tagEnumModelDesignerStatus status = validateSchemaText(text, XML_SCHEMAS_DATETIME, nullptr);
    if (status != Good) return status;
    std::string lexical = collapse(text);
    const char* p = lexical.c_str();
    // Years outside 1601 to 9999, negative ones included, are refused.
    if (*p == '-') return BadParserError;
    unsigned int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Exactly four digits: in "12024-01-01..." the fifth digit fails the second test.
    if (!readFixedDigits(p, 4, &year) || isDigit(*p)) return BadParserError;
    // The order matters: the first mismatch ends the chain, so a text that stops early fails at
    // its terminating null and nothing behind it is read.
    if (*p++ != '-' || !readFixedDigits(p, 2, &month) || *p++ != '-' || !readFixedDigits(p, 2, &day) ||
        *p++ != 'T' || !readFixedDigits(p, 2, &hour) || *p++ != ':' || !readFixedDigits(p, 2, &minute) ||
        *p++ != ':' || !readFixedDigits(p, 2, &second)) {
        return BadParserError;
    }
    if (year < 1601 || year > 9999) return BadParserError;
    if (month < 1 || month > 12) return BadParserError;
    // The month was checked just before because it is a table index here. 1900-02-29 fails and
    // 2000-02-29 passes.
    if (day < 1 || day > kMonthLengths[Impl::isLeapYear(year)][month]) return BadParserError;
    // 24:00:00 (the end of the day) is not taken.
    if (hour > 23 || minute > 59 || second > 59) return BadParserError;
    // Rounded to the millisecond from the first four digits; further digits do not matter.
    unsigned long long milliseconds = 0;
    if (*p == '.') {
        ++p;
        if (!isDigit(*p)) return BadParserError;
        unsigned int digits = 0;
        unsigned int roundDigit = 0;
        for (; isDigit(*p); ++p, ++digits) {
            if (digits < 3) milliseconds = milliseconds * 10 + static_cast<unsigned int>(*p - '0');
            if (digits == 3) roundDigit = static_cast<unsigned int>(*p - '0');
        }
        // Fills up short fractions: ".5" gathers 5 and becomes 500 milliseconds.
        for (unsigned int i = digits; i < 3; ++i) milliseconds *= 10;
        // ".1236" gives 123 and then 124. ".9996" gives 1000, which needs no carry into the
        // seconds because both are simply added up in the ticks below.
        if (roundDigit >= 5) ++milliseconds;
    }
    // A text without a zone keeps offset 0 and is thus read as UTC.
    long long offsetMinutes = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const bool behind = *p == '-';
        ++p;
        unsigned int offsetHour = 0, offsetMinute = 0;
        if (!readFixedDigits(p, 2, &offsetHour) || *p++ != ':' || !readFixedDigits(p, 2, &offsetMinute) ||
            offsetHour > 14 || offsetMinute > 59) {
            return BadParserError;
        }
        offsetMinutes = static_cast<long long>(offsetHour * 60 + offsetMinute);
        if (behind) offsetMinutes = -offsetMinutes;
    }
    // Nothing may follow the zone, or the seconds when there is none.
    if (*p != '\0') return BadParserError;
    // Whole days up to January 1 of the year, then the days before this one; the loop adds the
    // full months. March 1 of a leap year adds 0 + 31 + 29 = 60.
    long long days = Impl::daysSinceEpoch(year) + (day - 1);
    for (unsigned int m = 1; m < month; ++m) days += kMonthLengths[Impl::isLeapYear(year)][m];
    // The offset is subtracted to reach UTC: 01:00:00+02:00 is 23:00:00 of the day before. The
    // days are already in the sum, so crossing midnight, a month or a year needs no extra step.
    long long seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    // An offset can move the first hours of 1601 before the epoch.
    if (seconds < 0) return BadParserError;
    // Ticks are 100 nanoseconds, 10,000,000 to a second and 10,000 to a millisecond, counted from
    // 1601-01-01 UTC. The cast relies on seconds not being negative, which was checked above.
    unsigned long long ticks = static_cast<unsigned long long>(seconds) * 10000000ULL + milliseconds * 10000ULL;
    // An offset or the rounding can carry the last moments of 9999 into 10000, which no text form carries.
    if (ticks >= static_cast<unsigned long long>(Impl::daysSinceEpoch(10000)) * 86400ULL * 10000000ULL)
        return BadParserError;
    out->dwLowDateTime = static_cast<unsigned int>(ticks & 0xFFFFFFFFULL);
    out->dwHighDateTime = static_cast<unsigned int>(ticks >> 32);
    return Good;
}

tagEnumModelDesignerStatus decodeGuid(const char* text, GuidStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    // The length is fixed, so surrounding blanks or braces are refused, and the reads in the loop
    // stay inside the text.
    if (std::strlen(text) != 36) return BadParserError;
    unsigned char bytes[16];
    size_t count = 0;
    for (size_t i = 0; i < 36;) {
        // The hyphens split the text into runs of 8, 4, 4, 4 and 12 digits. All are even, so a
        // pair never spans a hyphen and the 32 digits fill the 16 bytes exactly.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return BadParserError;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return BadParserError;
        bytes[count++] = static_cast<unsigned char>(high << 4 | low);
        i += 2;
    }
    // The first three fields are built as numbers, highest byte first, so the result does not
    // depend on the byte order of the machine: a text starting "00010203-" gives Data1 0x00010203.
    // Data4 keeps the order of the text.
    out->Data1 = static_cast<unsigned int>(bytes[0]) << 24 | static_cast<unsigned int>(bytes[1]) << 16 |
                 static_cast<unsigned int>(bytes[2]) << 8 | bytes[3];
    out->Data2 = static_cast<unsigned short>(bytes[4] << 8 | bytes[5]);
    out->Data3 = static_cast<unsigned short>(bytes[6] << 8 | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return Good;
}

tagEnumModelDesignerStatus decodeByteString(const char* text, ByteStringStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    // out must come in empty. One that already holds data is refused and left as it is, whereas
    // decodeXmlElement clears it.
    if (out->getLength() != 0 || out->getData() != nullptr) return BadInvalidArgument;
    size_t length = std::strlen(text);
    size_t capacity = Impl::getMaximumDecodedBase64Length(length);
    if (capacity > static_cast<size_t>(INT_MAX)) return BadInternalError;
    // An empty text is a valid empty byte string. It leaves here because decodeBase64 refuses a
    // null buffer, which an empty vector may give.
    if (capacity == 0) return Good;
    // The exact length is known only after decoding, so the bytes go to a scratch buffer of the
    // largest possible size first, and a bad text leaves out untouched.
    std::vector<unsigned char> buffer(capacity);
    size_t decoded = 0;
    tagEnumModelDesignerStatus status = Impl::decodeBase64(text, length, buffer.data(), &decoded);
    if (status != Good) return status;
    // A text made only of skipped characters decodes to nothing, and out stays empty.
    if (decoded == 0) return Good;
    if (QxStatusIsBad(out->init(static_cast<unsigned int>(decoded), buffer.data()))) {
        out->clear();
        return BadOutOfMemory;
    }
    return Good;
}

tagEnumModelDesignerStatus decodeXmlElement(const char* text, ByteStringStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT_MAX)) return BadInternalError;
    out->clear();
    // The characters are stored as they stand, without the terminating null; nothing checks here
    // that they are well-formed XML.
    if (QxStatusIsBad(out->init(static_cast<unsigned int>(length), reinterpret_cast<const unsigned char*>(text)))) {
        out->clear();
        return BadInternalError;
    }
    return Good;
}

tagEnumModelDesignerStatus decodeNodeId(const char* text, NodeIdStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    // An out with any other identifier type is refused and keeps its content, while the failures
    // further down clear it.
    if (out->getIdentifierType() != NodeIdStruct::IdentifierNumeric) return BadInvalidArgument;
    tagEnumModelDesignerStatus status = BadParserError;
    // The shortest text that can pass is of the form "i=0". The length is that of the whole text,
    // prefix included.
    if (std::strlen(text) >= 3) {
        unsigned short namespaceIndex = 0;
        const char* rest = text;
        status = decodeNamespacePrefix(rest, &namespaceIndex);
        if (status == Good) status = decodeIdentifier(rest, namespaceIndex, out);
    }
    if (status != Good) out->clear();
    return status;
}

tagEnumModelDesignerStatus decodeExpandedNodeId(const char* text, ExpandedNodeIdStruct* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    if (out->m_nodeId.getIdentifierType() != NodeIdStruct::IdentifierNumeric) return BadInvalidArgument;
    tagEnumModelDesignerStatus status = Good;
    const char* rest = text;
    unsigned int serverIndex = 0;
    unsigned short namespaceIndex = 0;
    std::string namespaceUri;
    if (*rest == '\0') status = BadParserError;
    // The parts are taken in a fixed order, each one optional but the last: server index, then
    // namespace URI or index, then identifier. "svr=1;nsu=urn:x;i=5" gives server 1, URI "urn:x"
    // and numeric 5. After a failure the status test skips the later steps.
    if (status == Good && std::strncmp(rest, "svr=", 4) == 0) {
        const char* semicolon = std::strchr(rest + 4, ';');
        if (semicolon == nullptr) {
            status = BadParserError;
        } else {
            std::string number(rest + 4, semicolon);
            status = decodeUInt32(number.c_str(), &serverIndex);
            rest = semicolon + 1;
        }
    }
    if (status == Good && std::strncmp(rest, "nsu=", 4) == 0) {
        const char* semicolon = std::strchr(rest + 4, ';');
        // An empty URI is refused, so an empty namespaceUri further down can only mean that the
        // text had no "nsu=" part.
        if (semicolon == nullptr || semicolon == rest + 4) {
            status = BadParserError;
        } else {
            namespaceUri.assign(rest + 4, semicolon);
            rest = semicolon + 1;
        }
    } else if (status == Good) {
        // Tried only without a URI. In "nsu=urn:x;ns=1;i=5" the "ns=" part reaches
        // decodeIdentifier and fails there; with a URI the namespace index stays 0.
        status = decodeNamespacePrefix(rest, &namespaceIndex);
    }
    if (status == Good) status = decodeIdentifier(rest, namespaceIndex, &out->m_nodeId);
    if (status == Good && !namespaceUri.empty() && QxStatusIsBad(out->setNamespaceUri(namespaceUri.c_str()))) {
        status = BadOutOfMemory;
    }
    if (status == Good) {
        // Set last, when nothing can fail any more; on any failure the parts already stored are
        // cleared together.
        out->m_serverIndex = serverIndex;
    } else {
        out->clear();
    }
    return status;
}

tagEnumModelDesignerStatus decodeStatusCode(const char* text, tagEnumStatusCode* out) {
    if (text == nullptr || out == nullptr) return BadInvalidArgument;
    unsigned int code = 0;
    tagEnumModelDesignerStatus status = decodeUInt32(text, &code);
    // Only decimal text is read, and any 32-bit number is taken; whether it is a known status code
    // is not checked.
    if (status == Good) *out = static_cast<tagEnumStatusCode>(code);
    return status;
}

namespace Impl {

// The result is used as the row index of kMonthLengths, so it must be exactly 0 or 1.
int isLeapYear(long long year) { return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0; }

long long daysSinceEpoch(long long year) {
    long long y = year - 1;
    // Counts the days of the full years before year, with their leap days, and shifts the sum so
    // that 1601 gives 0: 584000 + 400 - 16 + 4 - 584388. For 1602 the result is 365, and for
    // earlier years it is negative.
    return 365 * y + y / 4 - y / 100 + y / 400 - 584388;
}

size_t getMaximumDecodedBase64Length(size_t encodedLength) {
    // An upper bound, since padding and skipped characters count as data: 5 characters give 3 + 3
    // = 6. Dividing first keeps the product from overflowing.
    return (encodedLength / 4) * 3 + (encodedLength % 4 != 0 ? 3 : 0);
}

tagEnumModelDesignerStatus decodeBase64(const char* text, size_t length, unsigned char* buffer,
                                        size_t* decodedLength) {
    if (text == nullptr || buffer == nullptr || decodedLength == nullptr) return BadInvalidArgument;
    const size_t capacity = getMaximumDecodedBase64Length(length);
    size_t written = 0;
    unsigned char group[4];
    unsigned int gathered = 0;
    unsigned int padding = 0;
    for (size_t i = 0; i < length; ++i) {
        // The cast matters: a plain char may be signed, and a byte above 127 would then index
        // before the table.
        unsigned char entry = kBase64.entry[static_cast<unsigned char>(text[i])];
        if (entry == kInvalid) return BadParserError;
        if (entry == kSkip) continue;
        if (entry == kPadding) {
            // Padding stands only in a group's last two places, after two data characters at least.
            if (gathered < 2) return BadParserError;
            // The zero only fills the place so that the group can complete; padding tells below
            // how many bytes to leave out.
            group[gathered++] = 0;
            ++padding;
        } else {
            if (padding != 0) return BadParserError;  // no data after padding within a group
            group[gathered++] = entry;
        }
        if (gathered < 4) continue;
        gathered = 0;
        // Four characters make at most three bytes, never more than capacity.
        if (written + 3 > capacity) return BadInternalError;
        // The cast drops the bits that belong to the byte before. "TWE=" has the values 19, 22, 4
        // and 0, so the first byte is 76 | 1 = 77 and the second the low eight bits of 352 | 1,
        // which is 97.
        buffer[written++] = static_cast<unsigned char>(group[0] << 2 | group[1] >> 4);
        if (padding == 0) {
            buffer[written++] = static_cast<unsigned char>(group[1] << 4 | group[2] >> 2);
            buffer[written++] = static_cast<unsigned char>(group[2] << 6 | group[3]);
            continue;
        }
        // One padding character leaves two bytes, and two leave only the first: "TQ==" gives the
        // single byte 77.
        if (padding == 1) buffer[written++] = static_cast<unsigned char>(group[1] << 4 | group[2] >> 2);
        // A padded group ends the data; what follows it is not read.
        break;
    }
    // The last group must be complete, so "TWE" without its padding fails. *decodedLength is not
    // set then, though the buffer may already hold bytes of earlier groups.
    if (gathered != 0) return BadParserError;
    if (written > static_cast<size_t>(INT_MAX)) return BadInternalError;
    *decodedLength = written;
    return Good;
}

}  // namespace Impl

}  // namespace UaTypesDecoder
}  // namespace NodeSet2Import
}  // namespace ModelDesigner
