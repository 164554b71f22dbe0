/* An OPC UA Range: two doubles. Copies and conversions cannot fail. */
#ifndef RANGESTRUCT_H_
#define RANGESTRUCT_H_

#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT RangeStruct {
public:
    static constexpr unsigned int EncodingId = 886;

    RangeStruct() : m_low(0), m_high(0) {}
    RangeStruct(const RangeStruct& other) : RangeStruct() { set(other); }
    RangeStruct& operator=(const RangeStruct& other) {
        set(other);
        return *this;
    }

    void clear() { m_low = m_high = 0; }
    // Low, then High; a field decides only when one value is less or greater (NaN passes on).
    int compare(const RangeStruct* other) const;
    bool operator==(const RangeStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const RangeStruct& other) const { return compare(&other) != 0; }
    bool operator<(const RangeStruct& other) const { return compare(&other) < 0; }
    bool operator>(const RangeStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode set(const RangeStruct& other);
    tagEnumStatusCode get(RangeStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_Range& source);
    tagEnumStatusCode get(OpcUa_Range& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    double m_low;
    double m_high;
};

#endif
