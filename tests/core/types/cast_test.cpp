/* The cast matrix between the 21 built-in scalar types: the kinds, kept here
 * as the OPC UA conversion table lists them and checked cell by cell, and
 * the conversions family by family, under the counting allocators. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/types/bytestringstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/guidstruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/valuecasthelper.h"
#include "core/types/valuestruct.h"
#include "qx_enumerations.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace cast_test {

namespace {

// Holds an independent table of allowed casts and compares it with what canCast_API reports, then
// runs cast_API on real values. Expected answers a cell from the table, Sample supplies one scalar
// per type id, and the case tables pin down exact results for numbers, texts and parsing. Most
// tests load the target with a known value first, because a refused cast has to leave it
// untouched. The later tests follow records through text and back, and finally cast a value onto
// itself.
class Cast : public CountingAllocator::Fixture {};

// The numbers are the type ids that canCast_API and cast_API accept, so they are contract and not
// mere labels: the loops below walk from 1 to 21 and pass the counter straight on. The fixed
// underlying type lets the names fill the unsigned short fields of Row without narrowing.
enum : unsigned short {
    Bo = 1, SB = 2, By = 3, I16 = 4, U16 = 5, I32 = 6, U32 = 7, I64 = 8, U64 = 9, Fl = 10, Do = 11, St = 12,
    DT = 13, Gu = 14, BS = 15, Xml = 16, NI = 17, EN = 18, SC = 19, QN = 20, LT = 21
};

// The conversion table of OPC UA Part 4 as it reads: per source, the implicit and the explicit targets.
struct Row {
    // A target in neither list means that no cast is defined for the pair. The source itself is
    // not listed, as Expected handles identity before it looks at a row.
    unsigned short source;
    std::vector<unsigned short> implicitTo;
    std::vector<unsigned short> explicitTo;
};
// The rows are not sorted by id; Expected searches by source, so their order is free. A type
// without casts still needs its row, as the test demands 21 of them.
const std::vector<Row> kTable = {
    {Bo, {By, Do, Fl, I16, I32, I64, SB, U16, U32, U64}, {St}},
    {By, {Do, Fl, I16, I32, I64, SB, U16, U32, U64}, {Bo, St}},
    {BS, {}, {Gu}},
    {DT, {}, {St}},
    {Do, {}, {Bo, By, Fl, I16, I32, I64, SB, St, U16, U32, U64}},
    {EN, {St}, {NI}},
    {Fl, {Do}, {Bo, By, I16, I32, I64, SB, St, U16, U32, U64}},
    {Gu, {St}, {BS}},
    {I16, {Do, Fl, I32, I64, U32, U64}, {Bo, By, SB, St, U16}},
    {I32, {Do, Fl, I64, U64}, {Bo, By, I16, SB, SC, St, U16, U32}},
    {I64, {Do, Fl}, {Bo, By, I16, I32, SB, SC, St, U16, U32, U64}},
    {NI, {EN, St}, {}},
    {SB, {Do, Fl, I16, I32, I64, U16, U32, U64}, {Bo, By, St}},
    {SC, {I32, I64, U32, U64}, {U16}},
    {St, {Bo, By, Do, Fl, Gu, I16, I32, I64, SB, U16, U32, U64}, {DT, EN, NI, LT, QN}},
    {LT, {St}, {}},
    {QN, {St, LT}, {}},
    {U16, {Do, Fl, I16, I32, I64, SC, U32, U64}, {Bo, By, SB, St}},
    {U32, {Do, Fl, I32, I64, U64}, {Bo, By, I16, SB, SC, St, U16}},
    {U64, {Do, Fl, I64}, {Bo, By, I16, I32, SB, SC, St, U16, U32}},
    {Xml, {}, {}},
};

// Takes the source first, the reverse of canCast_API. Equal ids answer at once; otherwise the
// implicit list is searched before the explicit one. For source I32, target I64 gives Implicit, SC
// gives Explicit and DT, found in neither, gives NotDefined.
tagEnumValueCastType Expected(unsigned short source, unsigned short target) {
    if (source == target) return EnumValueCastType_Identity;
    for (const Row& row : kTable) {
        if (row.source != source) continue;
        for (unsigned short t : row.implicitTo)
            if (t == target) return EnumValueCastType_Implicit;
        for (unsigned short t : row.explicitTo)
            if (t == target) return EnumValueCastType_Explicit;
    }
    // Reached for a pair that no list names, and also for a source without a row.
    return EnumValueCastType_NotDefined;
}

TEST_F(Cast, KindsCellByCell) {
    // Fatal, so an incomplete table stops the test before 441 cells are compared with it.
    ASSERT_EQ(kTable.size(), 21u);
    std::map<tagEnumValueCastType, int> counts;
    for (unsigned short source = 1; source <= 21; ++source)
        for (unsigned short target = 1; target <= 21; ++target) {
            // The target comes first and the source second. Swapping them would go unnoticed for
            // symmetric pairs but not for the others.
            const tagEnumValueCastType kind = ValueCastHelper::canCast_API(target, source);
            EXPECT_EQ(kind, Expected(source, target)) << "source " << source << " target " << target;
            // Counts the answers of canCast_API, not the table, so the totals check the answers a
            // second time. 21, 79, 80 and 261 add up to the 441 cells.
            ++counts[kind];
        }
    // The counts the conversion table has.
    EXPECT_EQ(counts[EnumValueCastType_Identity], 21);
    EXPECT_EQ(counts[EnumValueCastType_Implicit], 79);
    EXPECT_EQ(counts[EnumValueCastType_Explicit], 80);
    EXPECT_EQ(counts[EnumValueCastType_NotDefined], 261);

    // Written with plain numbers to fix the argument order: target 6 from source 7 is implicit,
    // while the same two ids exchanged are explicit.
    EXPECT_EQ(ValueCastHelper::canCast_API(6, 7), EnumValueCastType_Implicit);  // UInt32 to Int32
    EXPECT_EQ(ValueCastHelper::canCast_API(7, 6), EnumValueCastType_Explicit);
    EXPECT_EQ(ValueCastHelper::canCast_API(12, 12), EnumValueCastType_Identity);
    // Pairs of target and source with an id outside 1 to 21 on at least one side. The pair (0, 0)
    // shows that equal ids count as identity just for valid types.
    for (auto ids : {std::make_pair(22, 12), std::make_pair(12, 0), std::make_pair(0, 0), std::make_pair(12, 22),
                     std::make_pair(65535, 1)})
        EXPECT_EQ(ValueCastHelper::canCast_API(static_cast<unsigned short>(ids.first),
                                               static_cast<unsigned short>(ids.second)),
                  EnumValueCastType_NotDefined);
    EXPECT_STREQ(QxGetEnumValueCastTypeString(EnumValueCastType_Explicit), "Explicit");
}

// One scalar of each of the 21 types, chosen so that every defined cell converts it.
void Sample(ValueStruct& v, unsigned short type) {
    // Several integers are deliberately too large for the narrower targets: -300 does not fit
    // SByte and 3000000000 does not fit Int32. Integer casts wrap instead of failing, so these
    // cells still have to report Good.
    switch (type) {
    case Bo: v.setBoolean(true); break;
    case SB: v.setInt8(-5); break;
    case By: v.setUInt8(200); break;
    case I16: v.setInt16(-300); break;
    case U16: v.setUInt16(40000); break;
    case I32: v.setInt32(-70000); break;
    case U32: v.setUInt32(3000000000u); break;
    case I64: v.setInt64(-5000000000LL); break;
    case U64: v.setUInt64(10000000000ULL); break;
    case Fl: v.setFloat(2.5f); break;
    case Do: v.setDouble(-2.75); break;
    // Short enough for the narrowest integer, yet a number and nothing else, which is why the test
    // on these samples expects some String cells to fail.
    case St: v.setString("12"); break;
    case DT: v.setDateTime(DateTimeStruct(131000000000000000ULL)); break;
    case Gu: {
        GuidStruct g;
        // The text has upper case digits and braces. Casting the Guid back to text gives lower
        // case digits.
        ASSERT_EQ(code(GuidStruct::parse("{01234567-89AB-CDEF-0123-456789ABCDEF}", g)), OpcUa_Good);
        v.setGuid(g);
        break;
    }
    case BS: v.setByteString(3, reinterpret_cast<const unsigned char*>("abc")); break;
    case Xml: {
        ByteStringStruct b(5, reinterpret_cast<const unsigned char*>("<a/>x"));
        v.setXmlElement(b);
        break;
    }
    case NI: {
        NodeIdStruct id;
        id.setNumeric_API(2, 1001);
        v.setNodeId(id);
        break;
    }
    case EN: {
        NodeIdStruct id;
        id.setNumeric_API(3, 7);
        ExpandedNodeIdStruct e;
        e.set(id);
        // A nonzero server index has no place in a plain NodeId, yet the cast to one succeeds and
        // gives the numeric 7.
        e.m_serverIndex = 4;
        v.setExpandedNodeId(e);
        break;
    }
    case SC: v.setStatusCode(QxStatus(0x80AB0000u)); break;
    case QN: v.setQualifiedName(QualifiedNameStruct("Temp", 2)); break;
    case LT: v.setLocalizedText(LocalizedTextStruct(std::string("Hello"), std::string()), false); break;
    // Fails the calling test when a new id is added to a loop without a sample here.
    default: FAIL() << type;
    }
}

// Runs cast_API over the same 441 cells and takes the expected outcome from canCast_API, so the
// two functions have to agree on what is defined.
TEST_F(Cast, EveryCellOnItsSample) {
    for (unsigned short source = 1; source <= 21; ++source) {
        ValueStruct from;
        Sample(from, source);
        for (unsigned short target = 1; target <= 21; ++target) {
            ValueStruct to;
            // A value that a refused cast must not disturb. It is set anew for each cell, since a
            // successful cast replaces it.
            to.setInt32(99);
            const tagEnumStatusCode status = ValueCastHelper::cast_API(target, to, from);
            const tagEnumValueCastType kind = ValueCastHelper::canCast_API(target, source);
            SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(target));
            // ByteString to Guid is the exception: canCast_API calls it explicit, but cast_API
            // answers BadNotImplemented. Undefined pairs answer Bad, and in both cases the target
            // keeps its type and its 99.
            if (kind == EnumValueCastType_NotDefined || (source == BS && target == Gu)) {
                EXPECT_EQ(code(status), kind != EnumValueCastType_NotDefined ? OpcUa_BadNotImplemented : OpcUa_Bad);
                EXPECT_EQ(to.getDataType(), I32) << "a refused cast leaves the target";
                EXPECT_EQ(to.getInt32(), 99);
                continue;
            }
            // String "12" has no Boolean, DateTime, Guid, NodeId or ExpandedNodeId reading.
            if (source == St && (target == Bo || target == DT || target == Gu || target == NI || target == EN)) {
                // Just the severity is checked here, because the cast is defined and it is the
                // text that cannot be read.
                EXPECT_TRUE(QxStatusIsBad(status));
                continue;
            }
            ASSERT_EQ(code(status), OpcUa_Good);
            EXPECT_EQ(to.getDataType(), target);
            EXPECT_EQ(to.getArrayType(), ValueStruct::ArrayTypeScalar);
        }
    }
    ValueStruct from;
    Sample(from, I32);
    ValueStruct to;
    // The source is a valid Int32 here, so the refusal comes from the target id alone.
    for (unsigned short target : {0, 22, 23, 290}) EXPECT_EQ(code(ValueCastHelper::cast_API(target, to, from)), OpcUa_Bad);
    from.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration);  // not a Double: refused
    from.setDouble(1.0);
    // The storage is still that of a Double but the type id is no longer 11. The cast goes by the
    // id, so even the cast to Double is refused afterwards.
    ASSERT_EQ(code(from.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    EXPECT_EQ(code(ValueCastHelper::cast_API(Do, to, from)), OpcUa_Bad);
    EXPECT_EQ(code(ValueCastHelper::cast_API(Do, to, ValueStruct())), OpcUa_Bad) << "a Null source";
}

// Double to Float is defined for scalars, yet it is refused once the source is an array. The type
// table alone therefore does not tell whether a cast will succeed; the shape of the source counts
// too.
TEST_F(Cast, OnlyIdentityCopiesArrays) {
    const double elements[] = {1.5, -2.5, 3.0};
    ValueStruct array;
    ASSERT_EQ(code(array.setDoubleArray(elements, 3)), OpcUa_Good);
    ValueStruct to;
    ASSERT_EQ(code(ValueCastHelper::cast_API(Do, to, array)), OpcUa_Good);
    EXPECT_TRUE(to == array);
    ValueStruct untouched;
    untouched.setString("kept");
    // The target holds a text, so the next check also shows that its string was not released by
    // the refused cast.
    EXPECT_EQ(code(ValueCastHelper::cast_API(Fl, untouched, array)), OpcUa_Bad);
    EXPECT_STREQ(untouched.getString(), "kept");
    // One row of three covers the same three elements, now stored as a matrix. Identity has to
    // keep the dimensions for the comparison below to hold.
    const unsigned int dims[] = {1, 3};
    ASSERT_EQ(code(array.setDoubleMatrix(elements, 2, dims)), OpcUa_Good);
    EXPECT_EQ(code(ValueCastHelper::cast_API(I32, untouched, array)), OpcUa_Bad);
    ASSERT_EQ(code(ValueCastHelper::cast_API(Do, to, array)), OpcUa_Good);
    EXPECT_TRUE(to == array);
}

// ---- value tables ------------------------------------------------------------

struct NumberCase {
    const char* name;
    // Writes the source value into an empty ValueStruct, which lets one table mix setters of
    // different types.
    std::function<void(ValueStruct&)> source;
    unsigned short target;
    // Comparing bits instead of numbers tells 0.0 from -0.0 and makes one field serve integers,
    // floats and doubles. Narrow negative results stand without sign extension: -25536 as Int16 is
    // 0x9C40.
    unsigned long long bits;  // the expected inline content word (doubles and floats by their bits)
};

// Copies the bytes because reading a double through an integer pointer would break the aliasing
// rules.
unsigned long long DoubleBits(double d) {
    unsigned long long bits;
    memcpy(&bits, &d, sizeof(bits));
    return bits;
}
unsigned long long FloatBits(float f) {
    // The detour through 32 bits leaves the upper half of the returned word zero, and the content
    // word of a Float is expected to look the same.
    unsigned int bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// Integer to integer keeps the low bits. UInt64 5000000000 to UInt32 is 5000000000 - 4294967296 =
// 705032704, and Int32 300 to Byte is 300 - 256 = 44. A floating value first loses its fraction
// and then follows the same rule: 300.7 becomes 300 and then 44, and -1.5 becomes -1 and then
// 65535 as UInt16.
TEST_F(Cast, NumbersTable) {
    // Captured by value in the lambdas below, as are the infinities. NaN gives 0 for integer
    // targets but true for Boolean, since it is not equal to zero.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values too large for the intermediate integer saturate there before the low bits are taken.
    // 1e10 to Byte goes through Int32, stops at 0x7FFFFFFF and leaves 0xFF. 1e10 to UInt32 still
    // fits its wider intermediate and wraps to 1410065408. For UInt64 the sign matters: 1e30 gives
    // the unsigned maximum, -1e30 the bits of the smallest Int64.
    const std::vector<NumberCase> cases = {
        {"Int32 -1 to UInt32", [](ValueStruct& v) { v.setInt32(-1); }, U32, 4294967295ULL},
        {"UInt64 5000000000 to UInt32", [](ValueStruct& v) { v.setUInt64(5000000000ULL); }, U32, 705032704ULL},
        {"Int32 300 to Byte", [](ValueStruct& v) { v.setInt32(300); }, By, 44},
        {"Int16 -1 to UInt32", [](ValueStruct& v) { v.setInt16(-1); }, U32, 4294967295ULL},
        {"UInt16 40000 to Int16", [](ValueStruct& v) { v.setUInt16(40000); }, I16, 0x9C40},  // -25536
        {"SByte -1 to UInt64", [](ValueStruct& v) { v.setInt8(-1); }, U64, ~0ULL},
        {"Byte 255 to SByte", [](ValueStruct& v) { v.setUInt8(255); }, SB, 0xFF},
        {"Int64 -2 to Int32", [](ValueStruct& v) { v.setInt64(-2); }, I32, 0xFFFFFFFEULL},
        {"Double 300.7 to Byte", [](ValueStruct& v) { v.setDouble(300.7); }, By, 44},
        {"Double -1.5 to UInt16", [](ValueStruct& v) { v.setDouble(-1.5); }, U16, 65535},
        {"Float 1e10 to UInt32", [](ValueStruct& v) { v.setFloat(1e10f); }, U32, 1410065408ULL},
        {"Double -1.0 to UInt64", [](ValueStruct& v) { v.setDouble(-1.0); }, U64, ~0ULL},
        {"Double 2^63 to UInt64", [](ValueStruct& v) { v.setDouble(9223372036854775808.0); }, U64,
         9223372036854775808ULL},
        {"Double 1.8e19 to UInt64", [](ValueStruct& v) { v.setDouble(1.8e19); }, U64, 18000000000000000000ULL},
        {"Double -0.9 to Int32", [](ValueStruct& v) { v.setDouble(-0.9); }, I32, 0},
        // Beyond the intermediate integer: NaN gives 0, the rest saturates at the intermediate.
        {"NaN to Int32", [nan](ValueStruct& v) { v.setDouble(nan); }, I32, 0},
        {"NaN to UInt64", [nan](ValueStruct& v) { v.setDouble(nan); }, U64, 0},
        {"+inf to Int32", [inf](ValueStruct& v) { v.setDouble(inf); }, I32, 0x7FFFFFFF},
        {"-inf to Int32", [inf](ValueStruct& v) { v.setDouble(-inf); }, I32, 0x80000000ULL},
        {"1e20 to Int64", [](ValueStruct& v) { v.setDouble(1e20); }, I64, 0x7FFFFFFFFFFFFFFFULL},
        {"-1e20 to Int64", [](ValueStruct& v) { v.setDouble(-1e20); }, I64, 0x8000000000000000ULL},
        {"1e30 to UInt64", [](ValueStruct& v) { v.setDouble(1e30); }, U64, ~0ULL},
        {"-1e30 to UInt64", [](ValueStruct& v) { v.setDouble(-1e30); }, U64, 0x8000000000000000ULL},
        {"Float inf to UInt32", [inf](ValueStruct& v) { v.setFloat(static_cast<float>(inf)); }, U32, 0xFFFFFFFFULL},
        {"1e10 to Byte (Int32 intermediate)", [](ValueStruct& v) { v.setDouble(1e10); }, By, 0xFF},
        {"Double 1e300 to Float", [](ValueStruct& v) { v.setDouble(1e300); }, Fl,
         FloatBits(std::numeric_limits<float>::infinity())},
        {"Double -1e300 to Float", [](ValueStruct& v) { v.setDouble(-1e300); }, Fl,
         FloatBits(-std::numeric_limits<float>::infinity())},
        {"Double 0.1 to Float", [](ValueStruct& v) { v.setDouble(0.1); }, Fl, FloatBits(0.1f)},
        // Booleans
        {"true to Double", [](ValueStruct& v) { v.setBoolean(true); }, Do, DoubleBits(1.0)},
        {"false to Int16", [](ValueStruct& v) { v.setBoolean(false); }, I16, 0},
        {"Double -0.0 to Boolean", [](ValueStruct& v) { v.setDouble(-0.0); }, Bo, 0},
        {"NaN to Boolean", [nan](ValueStruct& v) { v.setDouble(nan); }, Bo, 1},
        {"Float 0.5 to Boolean", [](ValueStruct& v) { v.setFloat(0.5f); }, Bo, 1},
        {"Int64 0x100000000 to Boolean", [](ValueStruct& v) { v.setInt64(0x100000000LL); }, Bo, 1},
        {"UInt64 max to Double", [](ValueStruct& v) { v.setUInt64(~0ULL); }, Do, DoubleBits(18446744073709551616.0)},
        {"Float 0.1 to Double", [](ValueStruct& v) { v.setFloat(0.1f); }, Do, DoubleBits(static_cast<double>(0.1f))},
        {"Int32 16777217 to Float", [](ValueStruct& v) { v.setInt32(16777217); }, Fl, FloatBits(16777216.0f)},
        // StatusCodes
        {"StatusCode to UInt16", [](ValueStruct& v) { v.setStatusCode(QxStatus(0x80AB0000u)); }, U16, 32939},
        {"StatusCode to Int64", [](ValueStruct& v) { v.setStatusCode(QxStatus(0x80AB0000u)); }, I64, 2158690304ULL},
        {"StatusCode to Int32", [](ValueStruct& v) { v.setStatusCode(QxStatus(0x80000000u)); }, I32, 0x80000000ULL},
        {"UInt16 to StatusCode", [](ValueStruct& v) { v.setUInt16(32939); }, SC, 0x80AB0000ULL},
        {"Int32 -1 to StatusCode", [](ValueStruct& v) { v.setInt32(-1); }, SC, 0xFFFFFFFFULL},
        {"UInt64 to StatusCode", [](ValueStruct& v) { v.setUInt64(0x1234567880740000ULL); }, SC, 0x80740000ULL},
    };
    // StatusCode and UInt16 exchange the upper half of the code: 0x80AB0000 gives 0x80AB, which is
    // 32939, and 32939 gives 0x80AB0000 back. The wider integers use the whole code instead, and a
    // UInt64 source contributes its low 32 bits.
    for (const NumberCase& c : cases) {
        ValueStruct from, to;
        c.source(from);
        // Fatal, since the content word of a refused cast would say nothing about the conversion.
        ASSERT_EQ(code(ValueCastHelper::cast_API(c.target, to, from)), OpcUa_Good) << c.name;
        EXPECT_EQ(to.getDataType(), c.target) << c.name;
        // Compares the whole word, so stray bits above a narrow result count as an error too.
        EXPECT_EQ(to.getContentWord(), c.bits) << c.name;
    }
}

struct TextCase {
    const char* name;
    std::function<void(ValueStruct&)> source;
    // The exact text, including exponent style and number of digits; a change of formatting is
    // meant to fail here.
    const char* text;
};

TEST_F(Cast, NumbersToStringTable) {
    // Doubles are written with 15 significant digits and floats with 7: one third ends after
    // fifteen threes and 3.14159274 becomes 3.141593. Such a text does not always read back to the
    // same value. Booleans are written as "1" and "0", which the cast from String to Boolean does
    // not accept.
    const std::vector<TextCase> cases = {
        {"Double 0.1", [](ValueStruct& v) { v.setDouble(0.1); }, "0.1"},
        {"Double 1e20", [](ValueStruct& v) { v.setDouble(1e20); }, "1e+20"},
        {"Double 1/3", [](ValueStruct& v) { v.setDouble(1.0 / 3.0); }, "0.333333333333333"},
        {"Float 3.14159274", [](ValueStruct& v) { v.setFloat(3.14159274f); }, "3.141593"},
        {"Boolean true", [](ValueStruct& v) { v.setBoolean(true); }, "1"},
        {"Boolean false", [](ValueStruct& v) { v.setBoolean(false); }, "0"},
        {"SByte -128", [](ValueStruct& v) { v.setInt8(-128); }, "-128"},
        {"Byte 255", [](ValueStruct& v) { v.setUInt8(255); }, "255"},
        {"Int16 -32768", [](ValueStruct& v) { v.setInt16(-32768); }, "-32768"},
        {"UInt16 65535", [](ValueStruct& v) { v.setUInt16(65535); }, "65535"},
        {"Int32 min", [](ValueStruct& v) { v.setInt32(std::numeric_limits<int>::min()); }, "-2147483648"},
        {"UInt32 max", [](ValueStruct& v) { v.setUInt32(4294967295u); }, "4294967295"},
        {"Int64 min", [](ValueStruct& v) { v.setInt64(std::numeric_limits<long long>::min()); },
         "-9223372036854775808"},
        {"UInt64 max", [](ValueStruct& v) { v.setUInt64(~0ULL); }, "18446744073709551615"},
    };
    for (const TextCase& c : cases) {
        ValueStruct from, to;
        c.source(from);
        ASSERT_EQ(code(ValueCastHelper::cast_API(St, to, from)), OpcUa_Good) << c.name;
        EXPECT_STREQ(to.getString(), c.text) << c.name;
    }
}

struct ParseCase {
    const char* text;  // null: a String without text
    // The same text can succeed or fail depending on this: "-1" is refused for Byte but gives 0
    // for UInt16.
    unsigned short target;
    // When false, the bits of the row are not looked at; instead the target has to keep its type.
    bool good;
    unsigned long long bits;
};

TEST_F(Cast, StringsToNumbersTable) {
    // Leading blanks are skipped and trailing characters ignored, so " 42xyz" reads as 42. Byte
    // and SByte refuse numbers outside their range, such as "300" or "-129". The wider integers
    // saturate: "70000" to UInt16 gives 0xFFFF. Negative texts give 0 for the wider unsigned
    // types, unlike a cast from a negative integer, which wraps. Boolean accepts exactly "true"
    // and "false", without other case or trailing blanks.
    const std::vector<ParseCase> cases = {
        {" 42xyz", I32, true, 42},
        {"300", By, false, 0},
        {"255", By, true, 255},
        {"-1", By, false, 0},
        {"-129", SB, false, 0},
        {"-128", SB, true, 0x80},
        {"99999999999", SB, false, 0},
        {"abc", I32, false, 0},
        {"", I32, false, 0},
        {"-", I16, false, 0},
        {nullptr, I32, false, 0},
        {nullptr, Do, false, 0},
        {"\t-7", I64, true, static_cast<unsigned long long>(-7LL)},
        {"18446744073709551615", U64, true, ~0ULL},
        {"1.5e3", Do, true, DoubleBits(1500.0)},
        {"0.1", Fl, true, FloatBits(0.1f)},
        {"x1", Fl, false, 0},
        {"true", Bo, true, 1},
        {"false", Bo, true, 0},
        {"true ", Bo, false, 0},
        {"TRUE", Bo, false, 0},
        {"1", Bo, false, 0},
        {"0", Bo, false, 0},
        {nullptr, Bo, false, 0},
        // Numbers beyond the target saturate; negative ones give 0 for unsigned targets.
        {"40000", I16, true, 0x7FFF},
        {"-40000", I16, true, 0x8000},
        {"99999999999", I32, true, 0x7FFFFFFF},
        {"-99999999999", I32, true, 0x80000000ULL},
        {"99999999999999999999", I64, true, 0x7FFFFFFFFFFFFFFFULL},
        {"-99999999999999999999", I64, true, 0x8000000000000000ULL},
        {"99999999999999999999", U64, true, ~0ULL},
        {"-1", U16, true, 0},
        {"-1", U32, true, 0},
        {"-1", U64, true, 0},
        {"70000", U16, true, 0xFFFF},
        {"1e999", Do, true, DoubleBits(std::numeric_limits<double>::infinity())},
        {"1e50", Fl, true, FloatBits(std::numeric_limits<float>::infinity())},
    };
    for (const ParseCase& c : cases) {
        ValueStruct from, to;
        from.setString(c.text);
        // Gives the target a known type, which the failing rows check afterwards.
        to.setInt16(77);
        const tagEnumStatusCode status = ValueCastHelper::cast_API(c.target, to, from);
        // A std::string must not be built from a null pointer, so the label replaces it for the
        // rows without text.
        const std::string name = std::string(c.text != nullptr ? c.text : "(null)") + " to " + std::to_string(c.target);
        if (!c.good) {
            EXPECT_EQ(code(status), OpcUa_Bad) << name;
            EXPECT_EQ(to.getDataType(), I16) << name << ": the target stays";
            // Leaves the row here, because the checks below describe a successful cast.
            continue;
        }
        ASSERT_EQ(code(status), OpcUa_Good) << name;
        EXPECT_EQ(to.getDataType(), c.target) << name;
        EXPECT_EQ(to.getContentWord(), c.bits) << name;
    }
}

// Walks the targets defined for String, which are String itself and the 17 types in its row of the
// table. Even LocalizedText and QualifiedName, which accept ordinary text, refuse a String that
// has none.
TEST_F(Cast, StringWithoutTextOnlyToString) {
    ValueStruct from;
    from.setString(nullptr);
    for (unsigned short target = 1; target <= 21; ++target) {
        if (ValueCastHelper::canCast_API(target, St) == EnumValueCastType_NotDefined) continue;
        // Left empty on purpose, so that isNull shows afterwards that the failed cast wrote
        // nothing.
        ValueStruct to;
        const tagEnumStatusCode status = ValueCastHelper::cast_API(target, to, from);
        if (target == St) {
            ASSERT_EQ(code(status), OpcUa_Good);
            EXPECT_EQ(to.getDataType(), St);
            // Identity keeps the absence as it is: the result is typed as String but still has no
            // text.
            EXPECT_EQ(to.getString(), nullptr);
        } else {
            EXPECT_TRUE(QxStatusIsBad(status)) << target;
            EXPECT_TRUE(to.isNull()) << target;
        }
    }
}

TEST_F(Cast, RecordsAndTexts) {
    ValueStruct guid, text, back, bytes;
    Sample(guid, Gu);
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, text, guid)), OpcUa_Good);
    // Lower case digits within braces, although the sample was parsed from upper case.
    EXPECT_STREQ(text.getString(), "{01234567-89ab-cdef-0123-456789abcdef}");
    ASSERT_EQ(code(ValueCastHelper::cast_API(Gu, back, text)), OpcUa_Good);
    // Parsing ignores the case of the digits, so the round trip yields an equal Guid.
    EXPECT_TRUE(back == guid);
    ASSERT_EQ(code(ValueCastHelper::cast_API(BS, bytes, guid)), OpcUa_Good);
    const ByteStringStruct* b = static_cast<const ByteStringStruct*>(bytes.getScalarRecord());
    // The ByteString carries the printed form, 36 characters and two braces, not the 16 raw bytes.
    // The check is fatal because the next line reads 38 bytes from the buffer.
    ASSERT_EQ(b->getLength(), 38u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getData()), 38), text.getString());
    ValueStruct kept;
    kept.setInt32(1);
    // These bytes came from a Guid cast a moment ago and are still refused, so this direction has
    // no round trip.
    EXPECT_EQ(code(ValueCastHelper::cast_API(Gu, kept, bytes)), OpcUa_BadNotImplemented);
    EXPECT_EQ(kept.getInt32(), 1);
    // The last group has 11 digits instead of 12; one missing digit is enough for the parse to
    // fail.
    text.setString("{01234567-89AB-CDEF-0123-456789ABCDE}");
    EXPECT_EQ(code(ValueCastHelper::cast_API(Gu, kept, text)), OpcUa_Bad);

    // QualifiedName: the name alone; no prefix is read back.
    ValueStruct name, out;
    Sample(name, QN);
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, out, name)), OpcUa_Good);
    // The namespace index 2 of the sample is dropped, so the text alone cannot restore the name.
    EXPECT_STREQ(out.getString(), "Temp");
    text.setString("2:Temp");
    // The "2:" becomes part of the name and the index stays 0. Code that needs the index has to
    // set it itself.
    ASSERT_EQ(code(ValueCastHelper::cast_API(QN, out, text)), OpcUa_Good);
    // Points into out, so it is read before the next cast writes to that value.
    const QualifiedNameStruct* q = static_cast<const QualifiedNameStruct*>(out.getScalarRecord());
    EXPECT_EQ(q->getNamespaceIndex(), 0);
    EXPECT_STREQ(q->getName(), "2:Temp");

    // LocalizedText from a String, a QualifiedName and back to a String.
    text.setString("Hallo");
    ASSERT_EQ(code(ValueCastHelper::cast_API(LT, out, text)), OpcUa_Good);
    ValueStruct again;
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, again, out)), OpcUa_Good);
    EXPECT_STREQ(again.getString(), "Hallo");
    // Uses the QualifiedName sample as source; the following cast to String shows that just the
    // name reached the localized text.
    ASSERT_EQ(code(ValueCastHelper::cast_API(LT, out, name)), OpcUa_Good);
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, again, out)), OpcUa_Good);
    EXPECT_STREQ(again.getString(), "Temp");

    // NodeId and ExpandedNodeId
    ValueStruct node, expanded, plain;
    Sample(node, NI);
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, out, node)), OpcUa_Good);
    // Unlike a QualifiedName, the text of a NodeId carries the namespace index, so reading it back
    // gives an equal id.
    EXPECT_STREQ(out.getString(), "ns=2;i=1001");
    ASSERT_EQ(code(ValueCastHelper::cast_API(NI, plain, out)), OpcUa_Good);
    EXPECT_TRUE(plain == node);
    // A NodeId knows neither server nor namespace URI, so the expanded form gets index 0 and a
    // null URI.
    ASSERT_EQ(code(ValueCastHelper::cast_API(EN, expanded, node)), OpcUa_Good);
    const ExpandedNodeIdStruct* e = static_cast<const ExpandedNodeIdStruct*>(expanded.getScalarRecord());
    EXPECT_EQ(e->m_serverIndex, 0u);
    EXPECT_EQ(e->m_namespaceUri, nullptr);
    // Replaces the value that e points into; e is not used from here on.
    Sample(expanded, EN);
    ASSERT_EQ(code(ValueCastHelper::cast_API(NI, plain, expanded)), OpcUa_Good);
    EXPECT_EQ(static_cast<const NodeIdStruct*>(plain.getScalarRecord())->getNumeric(), 7u);
    text.setString("not a node id");
    plain.setInt32(5);
    EXPECT_TRUE(QxStatusIsBad(ValueCastHelper::cast_API(NI, plain, text)));
    EXPECT_EQ(plain.getInt32(), 5) << "a parse failure leaves the target";

    // DateTime to String and back.
    ValueStruct time;
    Sample(time, DT);
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, out, time)), OpcUa_Good);
    // The format of the text is not fixed here. What counts is that it reads back to the same
    // time, and the text is printed if it does not.
    ASSERT_EQ(code(ValueCastHelper::cast_API(DT, back, out)), OpcUa_Good) << out.getString();
    EXPECT_TRUE(back == time) << out.getString();
    text.setString("yesterday");
    EXPECT_EQ(code(ValueCastHelper::cast_API(DT, kept, text)), OpcUa_Bad);
}

// Source and target are one object, so the cast has to finish reading before it releases or
// overwrites anything.
TEST_F(Cast, OntoItsOwnSource) {
    ValueStruct v;
    v.setQualifiedName(QualifiedNameStruct("Temp", 2));
    // The resulting text comes from the record that it replaces, and must be copied before that
    // record goes away.
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, v, v)), OpcUa_Good);
    EXPECT_STREQ(v.getString(), "Temp");
    // A failed parse must leave the value whole even when it is the source as well.
    EXPECT_EQ(code(ValueCastHelper::cast_API(I32, v, v)), OpcUa_Bad);
    EXPECT_STREQ(v.getString(), "Temp");
    v.setString("42");
    // The string is replaced by the number parsed from it, and the next cast builds a new string
    // from that number.
    ASSERT_EQ(code(ValueCastHelper::cast_API(I64, v, v)), OpcUa_Good);
    EXPECT_EQ(v.getInt64(), 42);
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, v, v)), OpcUa_Good);
    EXPECT_STREQ(v.getString(), "42");
    // Identity is a plain copy, which on the same object must not release the text first.
    ASSERT_EQ(code(ValueCastHelper::cast_API(St, v, v)), OpcUa_Good) << "identity onto itself";
    EXPECT_STREQ(v.getString(), "42");
}

}  // namespace

}  // namespace cast_test
