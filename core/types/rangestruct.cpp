/*
 * Orders, copies and converts a pair of doubles between the core's record and the stack's
 * OpcUa_Range; the extension object form hands get to the wrapper to fill the record.
 */
#include "rangestruct.h"

#include "structcompare.h"
#include "uahelper.h"

int RangeStruct::compare(const RangeStruct* other) const {
    if (other == nullptr) return 1;
    const int result = StructCompare::Double(m_low, other->m_low);
    // The highs matter only on a tie: (1, 5) against (1, 7) is decided by 5 and 7.
    return result != 0 ? result : StructCompare::Double(m_high, other->m_high);
}

tagEnumStatusCode RangeStruct::set(const RangeStruct& other) {
    m_low = other.m_low;
    m_high = other.m_high;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RangeStruct::set(const OpcUa_Range& source) {
    m_low = source.Low;
    m_high = source.High;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RangeStruct::get(OpcUa_Range& target) const {
    OpcUa_Range_Clear(&target);
    target.Low = m_low;
    target.High = m_high;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode RangeStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    // The cast is unchecked, so the encodeable type passed here must stay OpcUa_Range's.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_Range_EncodeableType,
                                    [&](void* record) { return get(*static_cast<OpcUa_Range*>(record)); });
}
