/* An OPC UA TimeZoneDataType: an offset in minutes and whether it includes
 * daylight saving. Copies and conversions cannot fail. */
#ifndef TIMEZONESTRUCT_H_
#define TIMEZONESTRUCT_H_

#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

// Holds a time zone offset and a one-byte daylight saving flag as plain values, so it owns no
// memory and needs no clean-up. The copy constructor starts from zeros and then, like assignment,
// goes through set. The comparison operators are all derived from compare, so equality and
// ordering follow one rule. The flag setter folds its input to 0 or 1, while the offset setter
// stores whatever short it is given, without a range check.
class OSTRIK_EXPORT TimeZoneStruct {
public:
    static constexpr unsigned int EncodingId = 8917;

    TimeZoneStruct() : m_offset(0), m_daylightSavingInOffset(0) {}
    TimeZoneStruct(const TimeZoneStruct& other) : TimeZoneStruct() { set(other); }
    TimeZoneStruct& operator=(const TimeZoneStruct& other) {
        set(other);
        return *this;
    }

    void clear() {
        m_offset = 0;
        m_daylightSavingInOffset = 0;
    }
    // Offset, then the flag.
    int compare(const TimeZoneStruct* other) const;
    bool operator==(const TimeZoneStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const TimeZoneStruct& other) const { return compare(&other) != 0; }
    bool operator<(const TimeZoneStruct& other) const { return compare(&other) < 0; }
    bool operator>(const TimeZoneStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode set(const TimeZoneStruct& other);
    tagEnumStatusCode get(TimeZoneStruct& other) const { return other.set(*this); }
    // Any non-zero flag of the stack record is stored as 1.
    tagEnumStatusCode set(const OpcUa_TimeZoneDataType& source);
    tagEnumStatusCode get(OpcUa_TimeZoneDataType& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    tagEnumStatusCode setOffset(short offset) {
        m_offset = offset;
        return QxStatus(OpcUa_Good);
    }
    // Folding keeps one stored form for true: 1 and 255 both end up as 1, so the two cannot differ
    // in a later comparison.
    tagEnumStatusCode setDaylightSavingInOffset(unsigned char flag) {
        m_daylightSavingInOffset = flag != 0 ? 1 : 0;
        return QxStatus(OpcUa_Good);
    }

    short m_offset;
    unsigned char m_daylightSavingInOffset;
};

#endif
