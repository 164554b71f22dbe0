/*
 * Converts a scalar value from one OPC UA built-in type to another, following a 21 by 21 table of
 * source and target types. Each table character becomes, at compile time, a cell holding the kind
 * of cast and the function that performs it. canCast_API only reads the kind, while cast_API runs
 * the function. Numeric pairs pass through a neutral number and are then stored at the target's
 * width; pairs with a String or a record on one side are formatted, parsed or rebuilt. Identity
 * cells copy the value whole, and undefined pairs or ids outside the table end in a bad status.
 */
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "bytestringstruct.h"
#include "datetimestruct.h"
#include "guidstruct.h"
#include "localizedtextstruct.h"
#include "nodeidstruct.h"
#include "opcua_datetime.h"
#include "qualifiednamestruct.h"
#include "valuecasthelper.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodValueStructCast() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode BadValueStructCast() { return QxStatus(OpcUa_Bad); }

// The target type is not passed at run time: CastOperatorOf has it built in as a template
// argument, so one signature fits the entire table.
typedef tagEnumStatusCode (*CastOperator)(ValueStruct& target, const ValueStruct& source);

// Both members come from the same table character in MakeCell, so the kind reported by canCast_API
// cannot drift from the function run by cast_API.
struct CastCell {
    tagEnumValueCastType kind;
    CastOperator function;
};

// Rows and columns in the order of the OPC UA conversion table: the data type id at each position.
constexpr unsigned short kTypeAtPosition[21] = {1, 3, 15, 13, 11, 18, 10, 14, 4, 6, 8, 17, 2, 19, 12, 21, 20, 5, 7, 9, 16};
// The position of each data type id, indexed by id minus 1.
constexpr unsigned char kPositionOfType[21] = {0, 12, 1, 8, 17, 9, 18, 10, 19, 6, 4, 14, 3, 7, 2, 20, 11, 5, 13, 16, 15};

/* The kinds, one row per source, one character per target in the order above:
 * 'I' identity, 'i' implicit, 'e' explicit, '.' not defined. */
constexpr const char* kKinds[21] = {
    "Ii..i.i.iii.i.e..iii.",  // Boolean
    "eI..i.i.iii.i.e..iii.",  // Byte
    "..I....e.............",  // ByteString
    "...I..........e......",  // DateTime
    "ee..I.e.eee.e.e..eee.",  // Double
    ".....I.....e..i......",  // ExpandedNodeId
    "ee..i.I.eee.e.e..eee.",  // Float
    "..e....I......i......",  // Guid
    "ee..i.i.Iii.e.e..eii.",  // Int16
    "ee..i.i.eIi.eee..eei.",  // Int32
    "ee..i.i.eeI.eee..eee.",  // Int64
    ".....i.....I..i......",  // NodeId
    "ee..i.i.iii.I.e..iii.",  // SByte
    ".........ii..I...eii.",  // StatusCode
    "ii.eieiiiiiei.Ieeiii.",  // String
    "..............iI.....",  // LocalizedText
    "..............iiI....",  // QualifiedName
    "ee..i.i.iii.eie..Iii.",  // UInt16
    "ee..i.i.eii.eee..eIi.",  // UInt32
    "ee..i.i.eei.eee..eeI.",  // UInt64
    "....................I",  // XmlElement
};

// ---- reading a numeric scalar ---------------------------------------------

struct NumberValueStructCast {
    // The kind says which one of the three fields holds the number; the other two stay zero.
    // Keeping s and u apart lets the full range of both Int64 and UInt64 through without loss,
    // which a double could not do.
    enum Kind { Signed, Unsigned, Floating } kind;
    long long s;
    unsigned long long u;
    double d;
};

// Copies the raw bytes with memcpy, so neither the alignment nor the declared type of the storage
// matters. Nothing checks the size: T must be the type that the source's data type id stands for,
// as the switches in the callers ensure.
template <typename T>
T ScalarAs(const ValueStruct& source) {
    T value;
    memcpy(&value, source.getElements(), sizeof(T));
    return value;
}

// Widens each numeric type into the one field that can hold it exactly. A type that is not numeric
// would come out as an unsigned 0, so CastOperatorOf checks IsNumeric before calling this.
NumberValueStructCast ReadNumberValueStructCast(const ValueStruct& source) {
    NumberValueStructCast n = {NumberValueStructCast::Unsigned, 0, 0, 0.0};
    switch (source.getDataType()) {
    // Any nonzero byte counts as true and is normalised to 1, so a Boolean stored as 255 still
    // converts to the number 1.
    case ValueStruct::DataTypeBoolean: n.u = ScalarAs<unsigned char>(source) != 0 ? 1 : 0; break;
    case ValueStruct::DataTypeByte: n.u = ScalarAs<unsigned char>(source); break;
    case ValueStruct::DataTypeUInt16: n.u = ScalarAs<unsigned short>(source); break;
    case ValueStruct::DataTypeUInt32:
    case ValueStruct::DataTypeStatusCode: n.u = ScalarAs<unsigned int>(source); break;
    case ValueStruct::DataTypeUInt64: n.u = ScalarAs<unsigned long long>(source); break;
    case ValueStruct::DataTypeSByte: n.kind = NumberValueStructCast::Signed; n.s = ScalarAs<signed char>(source); break;
    case ValueStruct::DataTypeInt16: n.kind = NumberValueStructCast::Signed; n.s = ScalarAs<short>(source); break;
    case ValueStruct::DataTypeInt32: n.kind = NumberValueStructCast::Signed; n.s = ScalarAs<int>(source); break;
    case ValueStruct::DataTypeInt64: n.kind = NumberValueStructCast::Signed; n.s = ScalarAs<long long>(source); break;
    case ValueStruct::DataTypeFloat: n.kind = NumberValueStructCast::Floating; n.d = ScalarAs<float>(source); break;
    case ValueStruct::DataTypeDouble: n.kind = NumberValueStructCast::Floating; n.d = ScalarAs<double>(source); break;
    default: break;
    }
    return n;
}

// Truncation toward zero into [lowest, highest] of an integer type; NaN gives 0, beyond the range saturates.
template <typename T>
T Truncate(double d) {
    // NaN fails every comparison below and would reach the static_cast, which is undefined for it,
    // so it has to leave first. The same holds for values out of range: each must be caught before
    // the cast.
    if (d != d) return 0;
    // The type's limits are powers of two (or one less), exact as doubles at their next power of two.
    const double above = -2.0 * static_cast<double>(std::numeric_limits<T>::min() / 2);  // 2^(bits-1) or 0
    // For int, above is 2147483648.0, the first value that no longer fits.
    if (std::numeric_limits<T>::is_signed) {
        if (d >= above) return std::numeric_limits<T>::max();
        // Truncation still brings -2147483648.9 to the lowest int, so only values from
        // -2147483649.0 down need the explicit minimum. For 64 bits the subtraction of 1.0 is lost
        // to rounding and the test becomes d <= -2^63, which yields the same minimum.
        if (d <= -above - 1.0) return std::numeric_limits<T>::min();
        return static_cast<T>(d);
    }
    const double limit = 18446744073709551616.0;  // 2^64
    if (d >= limit) return std::numeric_limits<T>::max();
    // Values between -1 and 0 may go on to the cast, as they truncate to 0; from -1.0 down an
    // unsigned type has no result.
    if (d <= -1.0) return 0;
    return static_cast<T>(d);
}

// The 64 bits that an integer target keeps the low-order part of.
unsigned long long IntegerBits(const NumberValueStructCast& n, unsigned short targetType) {
    // Integers keep their two's complement bits, sign extended to 64. An Int32 of -1 thus becomes
    // all ones, and StoreNumber cuts it to 65535 for UInt16 or 4294967295 for UInt32.
    switch (n.kind) {
    case NumberValueStructCast::Signed: return static_cast<unsigned long long>(n.s);
    case NumberValueStructCast::Unsigned: return n.u;
    case NumberValueStructCast::Floating: break;
    }
    // For a floating source the target type selects the width of the first conversion, and that
    // decides where saturation ends and wrapping begins.
    switch (targetType) {
    case ValueStruct::DataTypeUInt32:
    case ValueStruct::DataTypeInt64:
        // A UInt32 goes through 64 bits because its upper half does not fit an int: 3000000000.0
        // arrives intact, and -1.0 becomes 4294967295 once StoreNumber keeps the low 32 bits.
        return static_cast<unsigned long long>(Truncate<long long>(n.d));
    case ValueStruct::DataTypeUInt64:
        // From 2^63 up exact; below, through the signed 64-bit conversion (negative values wrap).
        if (n.d >= 9223372036854775808.0) return Truncate<unsigned long long>(n.d);
        // NaN also lands here, since its comparison above is false, and gives 0. A value of -1.0
        // becomes 2^64 - 1.
        return static_cast<unsigned long long>(Truncate<long long>(n.d));
    default:
        // Targets of 8 and 16 bits, and Int32, go through int first. For a Byte, 300.7 truncates
        // to 300 and StoreNumber then keeps 300 - 256 = 44.
        return static_cast<unsigned long long>(static_cast<long long>(Truncate<int>(n.d)));
    }
}

// Integers above 2^53 in magnitude may round here: 9007199254740993 becomes 9007199254740992.
double AsDouble(const NumberValueStructCast& n) {
    switch (n.kind) {
    case NumberValueStructCast::Signed: return static_cast<double>(n.s);
    case NumberValueStructCast::Unsigned: return static_cast<double>(n.u);
    default: return n.d;
    }
}

// The nearest single value; finite doubles beyond the single range round to the largest single or to infinity.
float ToFloat(double d) {
    // This is the midpoint between FLT_MAX, which is 2^128 - 2^104, and 2^128. Ties go to the even
    // neighbour, so the midpoint itself already counts as infinity.
    const double roundsToInfinity = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    if (d >= roundsToInfinity) return std::numeric_limits<float>::infinity();
    if (d <= -roundsToInfinity) return -std::numeric_limits<float>::infinity();
    // Between FLT_MAX and the midpoint the nearest single is FLT_MAX. It is returned explicitly
    // because casting a double outside the float range is undefined. NaN passes all four tests and
    // stays NaN.
    if (d > FLT_MAX) return FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(d);
}

// Stores n in the width of the target type. Boolean, Float and Double are finished first because
// they need the number itself; the remaining types only need the low bits from IntegerBits.
// Numbers out of range wrap instead of failing: an Int32 of 70000 becomes an Int16 of 4464.
tagEnumStatusCode StoreNumber(ValueStruct& target, unsigned short targetType, const NumberValueStructCast& n) {
    switch (targetType) {
    case ValueStruct::DataTypeBoolean:
        // The test runs on the original number, not on a truncated one, so 0.5 is true although
        // its integer part is 0. NaN differs from 0.0 and is true as well.
        target.setBoolean(n.kind == NumberValueStructCast::Floating ? n.d != 0.0 : (n.kind == NumberValueStructCast::Signed ? n.s != 0 : n.u != 0));
        return GoodValueStructCast();
    case ValueStruct::DataTypeFloat:
        // Float to Float never comes here; Double to Float rounds once.
        target.setFloat(n.kind == NumberValueStructCast::Floating ? ToFloat(n.d) : static_cast<float>(AsDouble(n)));
        return GoodValueStructCast();
    case ValueStruct::DataTypeDouble: target.setDouble(AsDouble(n)); return GoodValueStructCast();
    default: break;
    }
    const unsigned long long bits = IntegerBits(n, targetType);
    switch (targetType) {
    // The mask leaves one byte, which the cast reads as signed: 200 is 0xC8 and becomes -56.
    case ValueStruct::DataTypeSByte: target.setInt8(static_cast<signed char>(bits & 0xFF)); break;
    case ValueStruct::DataTypeByte: target.setUInt8(static_cast<unsigned char>(bits)); break;
    case ValueStruct::DataTypeInt16: target.setInt16(static_cast<short>(bits & 0xFFFF)); break;
    case ValueStruct::DataTypeUInt16: target.setUInt16(static_cast<unsigned short>(bits)); break;
    case ValueStruct::DataTypeInt32: target.setInt32(static_cast<int>(bits & 0xFFFFFFFFu)); break;
    case ValueStruct::DataTypeUInt32: target.setUInt32(static_cast<unsigned int>(bits)); break;
    case ValueStruct::DataTypeInt64: target.setInt64(static_cast<long long>(bits)); break;
    case ValueStruct::DataTypeUInt64: target.setUInt64(bits); break;
    case ValueStruct::DataTypeStatusCode: target.setStatusCode(QxStatus(static_cast<unsigned int>(bits))); break;
    default: return BadValueStructCast();
    }
    return GoodValueStructCast();
}

// Formats by source type; the target is String in each cell that leads here. The 64-byte buffer is
// ample, as the longest integer takes 20 characters and %.15g stays in the low twenties.
tagEnumStatusCode NumberToString(ValueStruct& target, const ValueStruct& source) {
    char text[64];
    switch (source.getDataType()) {
    case ValueStruct::DataTypeBoolean: snprintf(text, sizeof(text), "%s", source.getBoolean() ? "1" : "0"); break;
    case ValueStruct::DataTypeSByte: snprintf(text, sizeof(text), "%hd", static_cast<short>(ScalarAs<signed char>(source))); break;
    case ValueStruct::DataTypeByte:
        snprintf(text, sizeof(text), "%hu", static_cast<unsigned short>(ScalarAs<unsigned char>(source)));
        break;
    case ValueStruct::DataTypeInt16: snprintf(text, sizeof(text), "%hd", ScalarAs<short>(source)); break;
    case ValueStruct::DataTypeUInt16: snprintf(text, sizeof(text), "%hu", ScalarAs<unsigned short>(source)); break;
    case ValueStruct::DataTypeInt32: snprintf(text, sizeof(text), "%d", ScalarAs<int>(source)); break;
    case ValueStruct::DataTypeUInt32: snprintf(text, sizeof(text), "%u", ScalarAs<unsigned int>(source)); break;
    case ValueStruct::DataTypeInt64: snprintf(text, sizeof(text), "%lld", ScalarAs<long long>(source)); break;
    case ValueStruct::DataTypeUInt64: snprintf(text, sizeof(text), "%llu", ScalarAs<unsigned long long>(source)); break;
    // Seven significant digits print a Float of 0.1 as 0.1 and hide the noise that its widening to
    // double adds. The text can be less precise than the value, so reading it back need not give
    // the same bits; the same goes for Double with fifteen digits.
    case ValueStruct::DataTypeFloat: snprintf(text, sizeof(text), "%.7g", static_cast<double>(ScalarAs<float>(source))); break;
    case ValueStruct::DataTypeDouble: snprintf(text, sizeof(text), "%.15g", ScalarAs<double>(source)); break;
    default: return BadValueStructCast();
    }
    return target.setString(text);
}

// ---- reading a number out of a String ---------------------------------------

/* Leading white space skipped, text after the number ignored, at least one
 * digit required. The value saturates at the 64-bit range; 'negative' tells
 * a negative number apart for unsigned targets. */
bool ScanInteger(const char* text, long long& value, unsigned long long& unsignedValue, bool& negative) {
    // White space is skipped by hand so that the sign can be seen before a parser is chosen.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // The sign has to be known in advance because strtoull accepts a minus and wraps the result:
    // it would turn "-1" into 18446744073709551615.
    negative = *p == '-';
    char* end = nullptr;
    errno = 0;
    if (negative) {
        value = strtoll(p, &end, 10);  // saturates at LLONG_MIN
        unsignedValue = 0;
    } else {
        unsignedValue = strtoull(p, &end, 10);  // saturates at ULLONG_MAX
        // For a non-negative number value is capped at the signed maximum, so a range check on
        // value alone still sees a huge number as too large.
        value = unsignedValue > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                    ? std::numeric_limits<long long>::max()
                    : static_cast<long long>(unsignedValue);
    }
    // The parsers leave end at p when they find no digits, so an empty text or a lone "-" fails,
    // while "12.7" succeeds with 12.
    return end != p;
}

// Brings a scanned number to the nearest limit of T: "70000" gives 65535 for UInt16 and "-40000"
// gives -32768 for Int16. This differs from casts between numbers, where the low bits are kept.
template <typename T>
T Clamp(long long value, unsigned long long unsignedValue, bool negative) {
    // For an unsigned T the minimum is 0, so negative numbers become 0.
    if (negative) return value < static_cast<long long>(std::numeric_limits<T>::min()) ? std::numeric_limits<T>::min()
                                                                                       : static_cast<T>(value);
    // The comparison is made unsigned because only unsignedValue holds numbers above the signed
    // 64-bit maximum.
    return unsignedValue > static_cast<unsigned long long>(std::numeric_limits<T>::max())
               ? std::numeric_limits<T>::max()
               : static_cast<T>(unsignedValue);
}

// Parses text for a numeric target and sets the target only once the text is accepted. Boolean
// takes two exact words, floating types use the C library parsers, and integers go through
// ScanInteger.
tagEnumStatusCode StringToNumber(ValueStruct& target, unsigned short targetType, const char* text) {
    if (text == nullptr) return BadValueStructCast();
    if (targetType == ValueStruct::DataTypeBoolean) {
        // The match is exact: other case, surrounding blanks or digits are refused.
        if (strcmp(text, "true") == 0) target.setBoolean(true);
        else if (strcmp(text, "false") == 0) target.setBoolean(false);
        else return BadValueStructCast();
        return GoodValueStructCast();
    }
    if (targetType == ValueStruct::DataTypeFloat || targetType == ValueStruct::DataTypeDouble) {
        char* end = nullptr;
        if (targetType == ValueStruct::DataTypeFloat) {
            // strtof rounds the text to single precision once; going through strtod would round
            // twice. Text beyond the range, such as "1e50", gives infinity with a good status,
            // since only missing digits are tested through end.
            const float f = strtof(text, &end);
            if (end == text) return BadValueStructCast();
            target.setFloat(f);
        } else {
            const double d = strtod(text, &end);
            if (end == text) return BadValueStructCast();
            target.setDouble(d);
        }
        return GoodValueStructCast();
    }
    long long value = 0;
    unsigned long long unsignedValue = 0;
    bool negative = false;
    if (!ScanInteger(text, value, unsignedValue, negative)) return BadValueStructCast();
    switch (targetType) {
    case ValueStruct::DataTypeSByte:
        // The 8-bit types refuse numbers out of range, unlike the wider ones below, which clamp:
        // "300" fails for Byte but "70000" becomes 65535 for UInt16.
        if (value < -128 || value > 127) return BadValueStructCast();
        target.setInt8(static_cast<signed char>(value));
        break;
    case ValueStruct::DataTypeByte:
        if (value < 0 || value > 255) return BadValueStructCast();
        target.setUInt8(static_cast<unsigned char>(value));
        break;
    case ValueStruct::DataTypeInt16: target.setInt16(Clamp<short>(value, unsignedValue, negative)); break;
    case ValueStruct::DataTypeUInt16: target.setUInt16(Clamp<unsigned short>(value, unsignedValue, negative)); break;
    case ValueStruct::DataTypeInt32: target.setInt32(Clamp<int>(value, unsignedValue, negative)); break;
    case ValueStruct::DataTypeUInt32: target.setUInt32(Clamp<unsigned int>(value, unsignedValue, negative)); break;
    case ValueStruct::DataTypeInt64: target.setInt64(Clamp<long long>(value, unsignedValue, negative)); break;
    case ValueStruct::DataTypeUInt64: target.setUInt64(Clamp<unsigned long long>(value, unsignedValue, negative)); break;
    default: return BadValueStructCast();
    }
    return GoodValueStructCast();
}

// ---- the records --------------------------------------------------------------

template <typename R>
const R* RecordValueStructCast(const ValueStruct& source) {
    return static_cast<const R*>(source.getScalarRecord());
}

// Handles the record targets here and passes the rest on to StringToNumber. Each parser fills a
// local record first, so text that does not parse returns before the target's setter is called.
tagEnumStatusCode FromString(ValueStruct& target, unsigned short targetType, const char* text) {
    if (text == nullptr) return BadValueStructCast();
    switch (targetType) {
    case ValueStruct::DataTypeDateTime: {
        OpcUa_DateTime time;
        if (OpcUa_DateTime_GetDateTimeFromString(const_cast<char*>(text), &time) != OpcUa_Good) return BadValueStructCast();
        DateTimeStruct record;
        record.set(time);
        return target.setDateTime(record);
    }
    case ValueStruct::DataTypeGuid: {
        OpcUa_Guid guid;
        if (OpcUa_Guid_FromString(text, &guid) != OpcUa_Good) return BadValueStructCast();
        GuidStruct record;
        record.set(guid);
        return target.setGuid(record);
    }
    case ValueStruct::DataTypeNodeId: {
        NodeIdStruct record;
        const tagEnumStatusCode status = NodeIdStruct::parse(text, record);
        return QxStatusIsBad(status) ? status : target.setNodeId(record);
    }
    case ValueStruct::DataTypeExpandedNodeId: {
        ExpandedNodeIdStruct record;
        const tagEnumStatusCode status = ExpandedNodeIdStruct::parse(text, record);
        return QxStatusIsBad(status) ? status : target.setExpandedNodeId(record);
    }
    case ValueStruct::DataTypeQualifiedName: {
        // The whole text is the name: no namespace prefix is read.
        QualifiedNameStruct record;
        // Text such as "2:Pump" therefore becomes the name "2:Pump" with index 0.
        const tagEnumStatusCode status = record.setNameAndIndex_API(text, 0);
        return QxStatusIsBad(status) ? status : target.setQualifiedName(record);
    }
    case ValueStruct::DataTypeLocalizedText:
        return target.setLocalizedText(LocalizedTextStruct(std::string(text), std::string()), false);
    default:
        return StringToNumber(target, targetType, text);
    }
}

// Picks the conversion by source type; the target type matters only where a source has more than
// one defined target, as Guid, NodeId, ExpandedNodeId and QualifiedName do. Pairs the table leaves
// undefined do not get here, so the last return of a case can stand for its other target without
// testing for it.
tagEnumStatusCode RecordConvert(ValueStruct& target, unsigned short targetType, const ValueStruct& source) {
    switch (source.getDataType()) {
    case ValueStruct::DataTypeString: return FromString(target, targetType, source.getString());
    case ValueStruct::DataTypeDateTime: return target.setString(RecordValueStructCast<DateTimeStruct>(source)->toString().c_str());
    case ValueStruct::DataTypeGuid: {
        const std::string text = RecordValueStructCast<GuidStruct>(source)->toString();
        if (targetType == ValueStruct::DataTypeString) return target.setString(text.c_str());
        // The ByteString receives the characters of the Guid's text form, not the binary fields of
        // the Guid.
        return target.setByteString(static_cast<unsigned int>(text.size()),
                                    reinterpret_cast<const unsigned char*>(text.data()));
    }
    case ValueStruct::DataTypeByteString: return QxStatus(OpcUa_BadNotImplemented);
    case ValueStruct::DataTypeNodeId: {
        const NodeIdStruct* id = RecordValueStructCast<NodeIdStruct>(source);
        if (targetType == ValueStruct::DataTypeString) return target.setString(id->toString().c_str());
        ExpandedNodeIdStruct expanded;
        const tagEnumStatusCode status = expanded.set(*id);
        return QxStatusIsBad(status) ? status : target.setExpandedNodeId(expanded);
    }
    case ValueStruct::DataTypeExpandedNodeId: {
        const ExpandedNodeIdStruct* id = RecordValueStructCast<ExpandedNodeIdStruct>(source);
        if (targetType == ValueStruct::DataTypeString) return target.setString(id->toString().c_str());
        // Only the inner node id is passed on; whatever else the expanded id carries is dropped.
        return target.setNodeId(id->m_nodeId);
    }
    case ValueStruct::DataTypeQualifiedName: {
        const char* name = RecordValueStructCast<QualifiedNameStruct>(source)->getName();
        if (targetType == ValueStruct::DataTypeString) return target.setString(name);
        // A std::string must not be built from a null pointer, so a missing name becomes empty
        // text.
        return target.setLocalizedText(LocalizedTextStruct(std::string(name != nullptr ? name : ""), std::string()),
                                       false);
    }
    case ValueStruct::DataTypeLocalizedText: {
        std::string text, locale;
        // The locale is fetched along with the text but has no place in a String and is discarded.
        const tagEnumStatusCode status = RecordValueStructCast<LocalizedTextStruct>(source)->getTranslation(text, locale);
        return QxStatusIsBad(status) ? status : target.setString(text.c_str());
    }
    default:
        return BadValueStructCast();
    }
}

// Relies on the ids from Boolean (1) to Double (11) being contiguous. StatusCode (19) lies apart
// and counts as a number because it is held as 32 bits.
bool IsNumeric(unsigned short type) {
    return (type >= ValueStruct::DataTypeBoolean && type <= ValueStruct::DataTypeDouble) ||
           type == ValueStruct::DataTypeStatusCode;
}

// ---- the cell operators -----------------------------------------------------

tagEnumStatusCode CastIdentityOperator(ValueStruct& target, const ValueStruct& source) {
    // Has no scalar check, so an array whose source and target type agree also takes this path,
    // whereas CastOperatorOf refuses arrays.
    return target.set(source, false);
}

tagEnumStatusCode CastNotDefinedOperator(ValueStruct&, const ValueStruct&) { return BadValueStructCast(); }

// The conversion of one Implicit or Explicit cell.
template <unsigned short Source, unsigned short Target>
tagEnumStatusCode CastOperatorOf(ValueStruct& target, const ValueStruct& source) {
    // The type check guards the typed reads below, as Source fixes how the bytes are interpreted.
    if (source.getArrayType() != ValueStruct::ArrayTypeScalar || source.getDataType() != Source) return BadValueStructCast();
    // Record types held without a record (raw memory only) have nothing to convert.
    if (!IsNumeric(Source) && Source != ValueStruct::DataTypeString && source.getScalarRecord() == nullptr)
        return BadValueStructCast();
    // A StatusCode and a UInt16 meet in the upper 16 bits: 0x80050000 gives 0x8005, and the
    // reverse cast restores 0x80050000. Both pairs must come before the general numeric path,
    // which would keep the low 16 bits and yield 0 here. Any low bits of the status are lost on
    // the way to UInt16.
    if (Source == ValueStruct::DataTypeStatusCode && Target == ValueStruct::DataTypeUInt16) {
        target.setUInt16(static_cast<unsigned short>(ScalarAs<unsigned int>(source) >> 16));
        return GoodValueStructCast();
    }
    if (Source == ValueStruct::DataTypeUInt16 && Target == ValueStruct::DataTypeStatusCode) {
        target.setStatusCode(QxStatus(static_cast<unsigned int>(ScalarAs<unsigned short>(source)) << 16));
        return GoodValueStructCast();
    }
    // The order counts: once both-numeric is ruled out, a numeric source can only be heading for a
    // String, and what remains starts from a String or a record.
    if (IsNumeric(Source) && IsNumeric(Target)) return StoreNumber(target, Target, ReadNumberValueStructCast(source));
    if (IsNumeric(Source)) return NumberToString(target, source);
    return RecordConvert(target, Target, source);
}

// Turns a flat index into a row (source) and a column (target). Cell 29 is row 1, column 8: Byte
// to Int16, marked 'i'. CastOperatorOf is named for every pair, even where another operator is
// chosen, so its body must compile for all of them.
template <size_t Cell>
constexpr CastCell MakeCell() {
    constexpr unsigned short source = kTypeAtPosition[Cell / 21];
    constexpr unsigned short target = kTypeAtPosition[Cell % 21];
    constexpr char kind = kKinds[Cell / 21][Cell % 21];
    // Any character other than the three letters counts as not defined.
    return kind == 'I'   ? CastCell{EnumValueCastType_Identity, CastIdentityOperator}
           : kind == 'i' ? CastCell{EnumValueCastType_Implicit, CastOperatorOf<source, target>}
           : kind == 'e' ? CastCell{EnumValueCastType_Explicit, CastOperatorOf<source, target>}
                         : CastCell{EnumValueCastType_NotDefined, CastNotDefinedOperator};
}

// Expands the indexes in ascending order, which puts each cell at the position CellOf computes.
// The outer braces are for std::array, the inner ones for the array inside it.
template <size_t... Cells>
constexpr std::array<CastCell, sizeof...(Cells)> MakeMatrix(std::index_sequence<Cells...>) {
    return {{MakeCell<Cells>()...}};
}

// [source position][target position], flat.
constexpr std::array<CastCell, 441> g_CastOperatorMatrix = MakeMatrix(std::make_index_sequence<441>());

// Finds the cell for two type ids, or null if either lies outside 1 to 21. The check must come
// first, because id 0 would index before the start of kPositionOfType. That table must stay the
// exact inverse of kTypeAtPosition: Byte has id 3 and position 1, Int16 has id 4 and position 8,
// so the pair is found at 1 * 21 + 8 = 29.
const CastCell* CellOf(unsigned short targetType, unsigned short sourceType) {
    if (targetType < 1 || targetType > 21 || sourceType < 1 || sourceType > 21) return nullptr;
    return &g_CastOperatorMatrix[kPositionOfType[sourceType - 1] * 21u + kPositionOfType[targetType - 1]];
}

}  // namespace

// Judges by type alone. An implicit or explicit answer does not promise success: the cast still
// fails for an array or for text that does not parse, such as "abc" to Int32.
tagEnumValueCastType ValueCastHelper::canCast_API(unsigned short targetType, unsigned short sourceType) {
    const CastCell* cell = CellOf(targetType, sourceType);
    return cell != nullptr ? cell->kind : EnumValueCastType_NotDefined;
}

// The row comes from the source's own data type, so the caller names only the target type.
// Undefined pairs need no test here, as their cell holds an operator that returns the bad status
// without touching the target.
tagEnumStatusCode ValueCastHelper::cast_API(unsigned short targetType, ValueStruct& target, const ValueStruct& source) {
    const CastCell* cell = CellOf(targetType, source.getDataType());
    if (cell == nullptr) return BadValueStructCast();
    return cell->function(target, source);
}
