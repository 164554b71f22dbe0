/* Conversions between the 21 built-in scalar types Boolean to LocalizedText
 * (ids 1 to 21) by the OPC UA conversion table: every (source, target) pair
 * has a kind (not defined, implicit, explicit, identity) and a conversion.
 *
 * Only the identity conversion copies arrays and matrices; every other one
 * takes a scalar of its source type and answers Bad otherwise. A conversion
 * that fails before it writes leaves the target as it was. Values that do
 * not fit their target are converted by rule, never refused:
 *  - integers keep the low-order bits of the target's width;
 *  - Float and Double truncate toward zero into a signed 32-bit (targets up
 *    to Int32), signed 64-bit (UInt32, Int64) or unsigned 64-bit (UInt64)
 *    intermediate, then keep the low-order bits; NaN gives 0 and values
 *    beyond the intermediate's range saturate at its nearest end;
 *  - numbers in Strings saturate at the target's range (a negative number
 *    gives 0 for an unsigned target), except Byte and SByte, which refuse a
 *    number outside 0 to 255 and -128 to 127. */
#ifndef VALUECASTHELPER_H_
#define VALUECASTHELPER_H_

#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class ValueStruct;

// The kind of a conversion (names in the enumeration name tables).
enum tagEnumValueCastType : unsigned int {
    EnumValueCastType_NotDefined = 0,
    EnumValueCastType_Implicit = 1,
    EnumValueCastType_Explicit = 2,
    EnumValueCastType_Identity = 3
};

class OSTRIK_EXPORT ValueCastHelper {
public:
    // The kind of the conversion from sourceType to targetType; NotDefined outside 1 to 21. The target comes first.
    static tagEnumValueCastType canCast_API(unsigned short targetType, unsigned short sourceType);
    /* Converts source into target as a value of targetType. Bad for a source
     * data type or a target type outside 1 to 21, for a NotDefined pair, a
     * source that is not a scalar (but for identity) and a text that does
     * not convert; BadNotImplemented from ByteString to Guid; otherwise the
     * status of the parser or setter involved. */
    static tagEnumStatusCode cast_API(unsigned short targetType, ValueStruct& target, const ValueStruct& source);
};

#endif
