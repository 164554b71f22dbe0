/*
 * Carries an offset and a daylight saving flag between the core's record, the stack's structure
 * and an extension object, and orders records by these two fields. It allocates no memory for
 * them, so set() and get() always answer Good.
 */
#include "timezonestruct.h"

#include "structcompare.h"
#include "uahelper.h"

int TimeZoneStruct::compare(const TimeZoneStruct* other) const {
    if (other == nullptr) return 1;
    const int result = StructCompare::Value(m_offset, other->m_offset);
    // The flag only breaks ties: offset 60 with flag 0 comes before offset 60 with flag 1.
    return result != 0 ? result : StructCompare::Value(m_daylightSavingInOffset, other->m_daylightSavingInOffset);
}

tagEnumStatusCode TimeZoneStruct::set(const TimeZoneStruct& other) {
    // Nothing is cleared first, so setting a record from itself is harmless.
    m_offset = other.m_offset;
    m_daylightSavingInOffset = other.m_daylightSavingInOffset;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode TimeZoneStruct::set(const OpcUa_TimeZoneDataType& source) {
    m_offset = source.Offset;
    // Any nonzero flag becomes 1, so records read from 1 and from 2 compare equal.
    m_daylightSavingInOffset = source.DaylightSavingInOffset != 0 ? 1 : 0;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode TimeZoneStruct::get(OpcUa_TimeZoneDataType& target) const {
    OpcUa_TimeZoneDataType_Clear(&target);
    target.Offset = m_offset;
    target.DaylightSavingInOffset = m_daylightSavingInOffset;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode TimeZoneStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    // The callback's cast must match the encodeable type named here, as get() writes straight into
    // that record.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_TimeZoneDataType_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_TimeZoneDataType*>(record)); });
}
