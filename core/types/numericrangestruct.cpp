/*
 * Keeps an index range such as 1:3,7 as a growing array of low and high bounds and converts it
 * from and to text. Parsing clears the object, reads number by number and appends through
 * addRange, recording the outcome in m_parseStatus instead of returning it. The ranges and that
 * status therefore belong together: after a bad text, the ranges read before the fault are still
 * stored. The array counts its elements in m_count but its room in bytes in m_capacity.
 */
#include "numericrangestruct.h"

#include <string.h>

#include "qx_memory.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace {

const unsigned int kRangeBytes = sizeof(NumericRangeStruct::Range);
// The size enters the byte counts and the limit 0xFFFFFFFF / 8 = 536870911 ranges, which keeps
// those counts within 32 bits.
static_assert(sizeof(NumericRangeStruct::Range) == 8, "a range is two 32-bit bounds");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/* Reads the digits at text[at]; false when the number does not fit 32 bits
 * (a wrapped index would select another element). */
bool ReadNumber(const char* text, size_t& at, unsigned int& value) {
    unsigned long long number = 0;
    bool fits = true;
    while (IsDigit(text[at])) {
        number = number * 10 + static_cast<unsigned long long>(text[at] - '0');
        if (number > 0xFFFFFFFFull) {
            fits = false;
            // Reset to just above the limit, the value times ten plus a digit cannot overflow 64
            // bits and exceeds the limit again, however many digits follow.
            number = 0x100000000ull;  // saturate; keep consuming the digits
        }
        ++at;
    }
    // A number that did not fit comes out as 0 here, so the caller must check the result before
    // using value.
    value = static_cast<unsigned int>(number);
    return fits;
}

}  // namespace

// A constructor has no return value, so whether the text was valid can be learned only from
// m_parseStatus.
NumericRangeStruct::NumericRangeStruct(const char* text) : NumericRangeStruct() { parse(text); }

NumericRangeStruct::NumericRangeStruct(const NumericRangeStruct& other) : NumericRangeStruct() { set(other); }

NumericRangeStruct& NumericRangeStruct::operator=(const NumericRangeStruct& other) {
    set(other);
    return *this;
}

void NumericRangeStruct::clear() {
    if (m_ranges != nullptr) QxFreeMemory(m_ranges);
    m_ranges = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_parseStatus = QxStatus(OpcUa_Good);
}

// Makes a deep copy, including the parse status, so a copy of a badly parsed range is still marked
// as such.
tagEnumStatusCode NumericRangeStruct::set(const NumericRangeStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    if (other.m_count > 0 && other.m_ranges != nullptr) {
        if (other.m_count > 0xFFFFFFFFu / kRangeBytes) return QxStatus(OpcUa_BadOutOfMemory);
        Range* ranges =
            static_cast<Range*>(QxAllocateMemoryInitialized(static_cast<size_t>(other.m_count) * kRangeBytes));
        if (ranges == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        memcpy(ranges, other.m_ranges, static_cast<size_t>(other.m_count) * kRangeBytes);
        m_ranges = ranges;
        m_count = other.m_count;
        // The room is counted in bytes, so three ranges give 24.
        m_capacity = other.m_count * kRangeBytes;
    }
    m_parseStatus = other.m_parseStatus;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode NumericRangeStruct::set(const OpcUa_String& source) {
    if (OpcUa_String_IsNull(&source)) return QxStatus(OpcUa_Good);
    char* text = nullptr;
    const tagEnumStatusCode status = UaHelper::OpcUa_StringToQxString(text, &source);
    if (QxStatusIsBad(status)) return status;
    parse(text);
    StructHelpers::ReleaseString(text);
    // Good means only that the text could be converted; a malformed range is reported in
    // m_parseStatus.
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode NumericRangeStruct::get(OpcUa_String& target) const {
    OpcUa_String_Clear(&target);
    return UaHelper::SetUtf8OpcUa_String(&target, toString());
}

// Both bounds are inclusive and may be equal, which stands for a single element.
tagEnumStatusCode NumericRangeStruct::addRange(unsigned int low, unsigned int high) {
    if (high < low) return QxStatus(OpcUa_BadInvalidArgument);
    // Keeps the multiplication below from wrapping, which would request too small a block.
    if (m_count >= 0xFFFFFFFFu / kRangeBytes) return QxStatus(OpcUa_BadOutOfMemory);
    const unsigned int needed = (m_count + 1) * kRangeBytes;
    if (m_capacity < needed) {
        Range* ranges = static_cast<Range*>(QxReallocateMemory(m_ranges, needed));
        // The result went to a local first, so a failure does not overwrite m_ranges, the only
        // pointer to the stored ranges.
        if (ranges == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        m_ranges = ranges;
        m_capacity = needed;
    }
    m_ranges[m_count].low = low;
    m_ranges[m_count].high = high;
    ++m_count;
    return QxStatus(OpcUa_Good);
}

// This is only a hint that spares repeated growth, as addRange enlarges the array by one range at
// a time. Failure is silent, and addRange then tries for itself.
void NumericRangeStruct::reserve(unsigned int count) {
    if (count > 0xFFFFFFFFu / kRangeBytes) return;
    const unsigned int needed = count * kRangeBytes;
    if (m_capacity >= needed) return;
    Range* ranges = static_cast<Range*>(QxReallocateMemory(m_ranges, needed));
    if (ranges == nullptr) return;
    m_ranges = ranges;
    m_capacity = needed;
}

// For 1:3,7 the first pass stores 1 to 3 and steps over the comma, and the second stores 7 to 7
// and ends at the terminator. A null or empty text gives no ranges and the status Good.
void NumericRangeStruct::parse(const char* text) {
    clear();
    if (text == nullptr || text[0] == '\0') return;
    const tagEnumStatusCode invalid = QxStatus(OpcUa_BadIndexRangeInvalid);
    size_t at = 0;
    for (;;) {
        // This test also catches a trailing comma: after 1, the next character is the terminator
        // and not a digit.
        if (!IsDigit(text[at])) {
            m_parseStatus = invalid;
            return;
        }
        unsigned int low = 0;
        unsigned int high = 0;
        if (!ReadNumber(text, at, low)) {
            m_parseStatus = invalid;
            return;
        }
        high = low;
        if (text[at] == ':') {
            ++at;
            // The tests run in order, since high is known only after ReadNumber. The low bound
            // must be strictly smaller, so 5:5 is refused and a single element is written as 5.
            if (!IsDigit(text[at]) || !ReadNumber(text, at, high) || !(low < high) ||
                (text[at] != ',' && text[at] != '\0')) {
                m_parseStatus = invalid;
                return;
            }
        } else if (text[at] != ',' && text[at] != '\0') {
            m_parseStatus = invalid;
            return;
        }
        // A range that cannot be stored must not leave a shorter range marked Good.
        const tagEnumStatusCode added = addRange(low, high);
        if (QxStatusIsBad(added)) {
            m_parseStatus = added;
            return;
        }
        if (text[at] == '\0') return;
        ++at;  // the ","
    }
}

std::string NumericRangeStruct::toString() const {
    std::string text;
    for (unsigned int i = 0; i < m_count; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(m_ranges[i].low);
        // Equal bounds must be written as one number, because parse refuses the form with two
        // equal ones.
        if (m_ranges[i].high != m_ranges[i].low) {
            text += ':';
            text += std::to_string(m_ranges[i].high);
        }
    }
    return text;
}

std::vector<std::pair<unsigned int, unsigned int>> NumericRangeStruct::getRanges() const {
    std::vector<std::pair<unsigned int, unsigned int>> ranges;
    ranges.reserve(m_count);
    for (unsigned int i = 0; i < m_count; ++i) ranges.emplace_back(m_ranges[i].low, m_ranges[i].high);
    return ranges;
}

// The count decides first, so 9 sorts ahead of 1,2; then the ranges are compared in stored order,
// low bound before high. The parse status plays no part.
int NumericRangeStruct::compare(const NumericRangeStruct* other) const {
    if (other == nullptr) return 1;
    if (m_count != other->m_count) return m_count < other->m_count ? -1 : 1;
    for (unsigned int i = 0; i < m_count; ++i) {
        int result = StructCompare::Value(m_ranges[i].low, other->m_ranges[i].low);
        if (result == 0) result = StructCompare::Value(m_ranges[i].high, other->m_ranges[i].high);
        if (result != 0) return result;
    }
    return 0;
}
