/* An OPC UA index range (NumericRange) in parsed form: one (low, high) pair
 * per dimension, a single index held as low equal to high, together with the
 * status of the parse that produced it, so that a bad text is reported when
 * the range is applied. On the wire it is a String ('1:3,2'). */
#ifndef NUMERICRANGESTRUCT_H_
#define NUMERICRANGESTRUCT_H_

#include <string>
#include <utility>
#include <vector>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT NumericRangeStruct {
public:
    struct Range {
        unsigned int low;
        unsigned int high;
    };

    NumericRangeStruct() : m_count(0), m_ranges(nullptr), m_parseStatus(QxStatus(OpcUa_Good)), m_capacity(0) {}
    explicit NumericRangeStruct(const char* text);
    NumericRangeStruct(const NumericRangeStruct& other);
    // No ranges (most read items'): nothing to free, no call.
    ~NumericRangeStruct() {
        if (m_ranges != nullptr) clear();
    }
    NumericRangeStruct& operator=(const NumericRangeStruct& other);

    void clear();
    // Exactly the other's ranges and parse status; BadOutOfMemory leaves no ranges.
    tagEnumStatusCode set(const NumericRangeStruct& other);
    tagEnumStatusCode get(NumericRangeStruct& other) const { return other.set(*this); }
    // A null stack string leaves the record unchanged; otherwise the text is parsed.
    tagEnumStatusCode set(const OpcUa_String& source);
    tagEnumStatusCode get(OpcUa_String& target) const;

    // BadInvalidArgument when high is below low; BadOutOfMemory appends nothing.
    tagEnumStatusCode addRange(unsigned int low, unsigned int high);
    // Holds memory for count ranges; a failure is not reported.
    void reserve(unsigned int count);
    // Bytes held for ranges, 8 per range.
    unsigned int capacity() const { return m_capacity; }

    /* Reads the text form: ranges 'low' or 'low:high' (low below high),
     * separated by ",", no white space. A malformed text, and a number that
     * does not fit 32 bits, leave BadIndexRangeInvalid with the ranges read
     * before it; memory exhaustion leaves BadOutOfMemory. */
    void parse(const char* text);
    std::string toString() const;
    std::vector<std::pair<unsigned int, unsigned int>> getRanges() const;

    unsigned int getCount() const { return m_count; }
    const Range* getRangeArray() const { return m_ranges; }
    tagEnumStatusCode getParseStatus() const { return m_parseStatus; }

    // The count, then low and high range by range; the parse status takes no part.
    int compare(const NumericRangeStruct* other) const;
    bool operator==(const NumericRangeStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const NumericRangeStruct& other) const { return compare(&other) != 0; }

    unsigned int m_count;
    Range* m_ranges;
    tagEnumStatusCode m_parseStatus;
    unsigned int m_capacity;
};

#endif
