// The record family's contract on Argument, EUInformation, EnumValueType, Range and TimeZone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/argumentstruct.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/euinformationstruct.h"
#include "core/types/rangestruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/uahelper.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace recordfamily_test {

namespace {

// The tests rely on the sign of a compare result and not on its size, so results are reduced to
// -1, 0 or 1 before they are checked.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Localized texts need the text manager, so it exists for the length of each test that uses this
// fixture. A failed create is fatal in SetUp, and GoogleTest then skips the test body.
class Records : public StackTest::Fixture {
protected:
    void SetUp() override { ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good); }
    void TearDown() override { QxLocalizedTextManager::destroy(); }
};

// Copies the argument's array into a vector so that it can be compared by value. A null array with
// count 0 gives an empty vector.
std::vector<unsigned int> dimensions(const ArgumentStruct& a) {
    return std::vector<unsigned int>(a.m_arrayDimensions, a.m_arrayDimensions + a.m_noOfArrayDimensions);
}

TEST(ArgumentStruct, ValueRankRules) {
    ArgumentStruct a;
    a.m_valueRank = -1;
    // Rank 2 on an argument without dimensions creates two entries of 0, a length of 0 for each
    // dimension.
    ASSERT_EQ(code(a.setValueRank(2)), OpcUa_Good);
    EXPECT_EQ(dimensions(a), (std::vector<unsigned int>{0, 0}));
    ASSERT_EQ(code(a.setValueRank(2)), OpcUa_Good);  // matches: the dimensions stay
    // The 7 is a marker: if setting the same rank again rebuilt the array, it would turn back into
    // 0.
    a.m_arrayDimensions[0] = 7;
    ASSERT_EQ(code(a.setValueRank(2)), OpcUa_Good);
    EXPECT_EQ(dimensions(a), (std::vector<unsigned int>{7, 0}));
    // A scalar rank has no dimensions, so the array is released and both the count and the pointer
    // are reset.
    ASSERT_EQ(code(a.setValueRank(-1)), OpcUa_Good);
    EXPECT_EQ(a.m_noOfArrayDimensions, 0u);
    EXPECT_EQ(a.m_arrayDimensions, nullptr);
    ASSERT_EQ(code(a.setValueRank(0)), OpcUa_Good);
    EXPECT_EQ(a.m_valueRank, 0);
    EXPECT_EQ(a.m_noOfArrayDimensions, 0u);

    // Each row starts with an argument that has no dimensions. The count of lengths becomes the
    // rank, so one length on rank -2 gives 1. An empty list turns a positive rank into -1 but
    // leaves 0 and -3 as they are.
    struct Case {
        int rankBefore;
        std::vector<unsigned int> lengths;
        int rankAfter;
    } cases[] = {
        {-1, {4, 5, 6}, 3},  // a scalar argument takes the count as its rank
        {2, {}, -1},         // no dimensions on rank 2: -1
        {3, {1, 2, 3}, 3},   // matching: unchanged
        {0, {}, 0},
        {-3, {}, -3},
        {-2, {9}, 1},
    };
    for (const Case& c : cases) {
        ArgumentStruct arg;
        arg.m_valueRank = c.rankBefore;
        // An empty list is passed as count 0 with a null pointer, which is accepted. A count above
        // 0 with a null pointer is an invalid argument, as the check after the loop shows.
        ASSERT_EQ(code(arg.setArrayDimensions(static_cast<unsigned int>(c.lengths.size()),
                                              c.lengths.empty() ? nullptr : c.lengths.data())),
                  OpcUa_Good);
        EXPECT_EQ(arg.m_valueRank, c.rankAfter) << c.rankBefore;
        EXPECT_EQ(dimensions(arg), c.lengths);
    }
    EXPECT_EQ(code(a.setArrayDimensions(2, nullptr)), OpcUa_BadInvalidArgument);

    const unsigned int lengths[] = {3, 4};
    a.setArrayDimensions(2, lengths);
    unsigned int count = 0;
    // The getter hands out a separate array that the caller owns and must release with
    // QxFreeMemory; the argument keeps its own.
    unsigned int* out = nullptr;
    ASSERT_EQ(code(a.getArrayDimensions(count, out)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[1], 4u);
    EXPECT_NE(out, a.m_arrayDimensions);
    QxFreeMemory(out);
}

TEST_F(Records, ArgumentOrderAndCopies) {
    // Builds an argument with exactly the given rank and lengths, even where the two do not fit
    // together.
    auto make = [](const char* name, int rank, std::vector<unsigned int> dims, unsigned int type) {
        ArgumentStruct a;
        a.m_dataType.setNumeric_API(0, type);
        a.setName(name);
        a.m_valueRank = rank;
        // setArrayDimensions can replace the rank by the count of lengths, so the rank is assigned
        // once more afterwards. That is what lets the row with rank 1 hold two lengths, and only
        // the list then decides the order.
        if (!dims.empty()) a.setArrayDimensions(static_cast<unsigned int>(dims.size()), dims.data());
        a.m_valueRank = rank;
        return a;
    };
    struct Case {
        ArgumentStruct a, b;
        int expected;
    } cases[] = {
        {make("x", 1, {}, 5), make("a", 1, {}, 6), -1},         // DataType first
        {make(nullptr, 1, {}, 6), make("", 1, {}, 6), -1},      // an absent name sorts first
        {make(nullptr, 1, {}, 6), make(nullptr, 1, {}, 6), 0},  // two absent names are equal
        {make("b", -1, {}, 6), make("b", 1, {}, 6), -1},        // signed rank
        {make("b", 1, {9}, 6), make("b", 1, {1, 1}, 6), -1},    // shorter list first
        {make("b", 2, {1, 9}, 6), make("b", 2, {1, 2}, 6), 1},
    };
    // Every pair is compared in both directions, and the operators have to agree with compare. The
    // order is data type, name, rank, then the dimensions: their count first and their values
    // after that, so {9} sorts before {1, 1}.
    for (const Case& c : cases) {
        EXPECT_EQ(sign(c.a.compare(&c.b)), c.expected);
        EXPECT_EQ(sign(c.b.compare(&c.a)), -c.expected);
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a < c.b, c.expected < 0);
    }
    ArgumentStruct original = make("Speed", 1, {3}, 11);
    original.m_description = LocalizedTextStruct("rpm", "en");
    ArgumentStruct copy(original);
    EXPECT_TRUE(copy == original);
    // A copy has its own name and its own dimensions. Shared pointers would be released twice when
    // both arguments are destroyed.
    EXPECT_NE(copy.m_name, original.m_name);
    EXPECT_NE(copy.m_arrayDimensions, original.m_arrayDimensions);
    // The address is remembered because equal text alone would not show that setting an argument
    // from itself freed and rebuilt the name.
    char* const nameBefore = copy.m_name;
    EXPECT_EQ(code(copy.set(copy, false)), OpcUa_Good);  // itself: unchanged, nothing reallocated
    EXPECT_EQ(copy.m_name, nameBefore);
    EXPECT_TRUE(copy == original);
}

TEST_F(Records, ArgumentRoundTripsThroughTheStackAndItsExtensionObject) {
    ArgumentStruct original;
    original.m_dataType.setString_API(2, "MyType");
    original.setName("Speed");
    original.m_valueRank = 2;
    const unsigned int dims[] = {3, 4};
    original.setArrayDimensions(2, dims);
    original.m_description = LocalizedTextStruct("Drehzahl", "de");
    // With two translations in the text, the locale list passed to get decides which one reaches
    // the stack record: "en" here, "de" for the extension object below.
    original.m_description.defineTranslation_API("Speed", "en", 0);

    OpcUa_Argument stack;
    OpcUa_Argument_Initialize(&stack);
    ASSERT_EQ(code(original.get(stack, {"en"})), OpcUa_Good);
    ASSERT_EQ(stack.NoOfArrayDimensions, 2);
    ArgumentStruct back;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    // The stack record is cleared before the comparisons, so they can hold only if the argument
    // took copies of the name, the dimensions and the texts.
    OpcUa_Argument_Clear(&stack);
    EXPECT_TRUE(back.m_dataType == original.m_dataType);
    EXPECT_STREQ(back.m_name, "Speed");
    EXPECT_EQ(dimensions(back), dimensions(original));
    EXPECT_EQ(back.m_description.toString(), "en: Speed;");  // one translation, the preferred one
    EXPECT_EQ(back.m_description.m_fromStack, 1);

    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(original.getOpcUaExtensionObject(wrapped, {"de"})), OpcUa_Good);
    EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, OpcUa_Argument_EncodeableType.BinaryEncodingTypeId);
    EXPECT_EQ(wrapped.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    // This must be fatal: the body is cast to OpcUa_Argument below, which is valid only for an
    // object of this encodeable type.
    ASSERT_EQ(wrapped.Body.EncodeableObject.Type, &OpcUa_Argument_EncodeableType);
    ArgumentStruct unwrapped;
    ASSERT_EQ(code(unwrapped.set(*static_cast<OpcUa_Argument*>(wrapped.Body.EncodeableObject.Object))), OpcUa_Good);
    EXPECT_EQ(unwrapped.m_description.toString(), "de: Drehzahl;");
    // Wrapping again releases the old body (ASan would report the leak).
    ASSERT_EQ(code(original.getOpcUaExtensionObject(wrapped, {})), OpcUa_Good);
    OpcUa_ExtensionObject_Clear(&wrapped);

    // A failing conversion into the stack leaves the stack record empty.
    ArgumentStruct absentType;
    absentType.m_dataType.setString_API(1, nullptr);  // no stack form; its status is not looked at
    absentType.setName("n");
    OpcUa_Argument_Initialize(&stack);
    EXPECT_EQ(code(absentType.get(stack, {})), OpcUa_Good);
    EXPECT_TRUE(OpcUa_NodeId_IsNull(&stack.DataType));
    OpcUa_Argument_Clear(&stack);
    // A hostile stack record: a negative count, or a count without an array, is no list.
    OpcUa_Argument_Initialize(&stack);
    // The argument still holds the dimensions 3 and 4 from the first conversion, so a count of 0
    // also shows that the old list is dropped and not just left alone.
    stack.NoOfArrayDimensions = -5;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_EQ(back.m_noOfArrayDimensions, 0u);
    stack.NoOfArrayDimensions = 3;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_EQ(back.m_noOfArrayDimensions, 0u);
    // The count goes back to 0 to match the null array.
    stack.NoOfArrayDimensions = 0;
}

TEST_F(Records, EUInformationAndEnumValueType) {
    EUInformationStruct unit;
    unit.m_displayName = LocalizedTextStruct("°C", "en");
    unit.setNamespaceUri("http://www.opcfoundation.org/UA/units/un/cefact");
    unit.m_unitId = 4408652;
    unit.m_description = LocalizedTextStruct("degree Celsius", "en");
    OpcUa_EUInformation stack;
    OpcUa_EUInformation_Initialize(&stack);
    ASSERT_EQ(code(unit.get(stack, {})), OpcUa_Good);
    EUInformationStruct back;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    OpcUa_EUInformation_Clear(&stack);
    EXPECT_TRUE(back == unit);  // equal single translations intern to the same ids
    EUInformationStruct other(unit);
    // An absent namespace URI sorts before one that is present; the other fields of the copy are
    // the same, so it alone decides.
    other.setNamespaceUri(nullptr);
    EXPECT_LT(other.compare(&unit), 0);

    EnumValueTypeStruct value;
    value.m_value = -3;
    value.m_displayName = LocalizedTextStruct("Open", "en");
    // The display name is printed with its locale, and an empty description leaves nothing after
    // its label.
    EXPECT_EQ(value.toString(), "Value: -3, Display name: en: Open;, Description: ");
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(value.getOpcUaExtensionObject(wrapped, {})), OpcUa_Good);
    EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, 8251u);
    EnumValueTypeStruct unwrapped;
    ASSERT_EQ(code(unwrapped.set(*static_cast<OpcUa_EnumValueType*>(wrapped.Body.EncodeableObject.Object))),
              OpcUa_Good);
    EXPECT_TRUE(unwrapped == value);
    OpcUa_ExtensionObject_Clear(&wrapped);
    // The values are compared as signed numbers: 2 comes after -3, while an unsigned comparison
    // would turn the order round.
    EnumValueTypeStruct bigger;
    bigger.m_value = 2;
    EXPECT_GT(bigger.compare(&value), 0);
}

// This test does without the fixture on purpose: with no text manager the conversion of the texts
// fails. The record starts at 5 and the stack record holds 9, so the 0 at the end proves that the
// failure cleared the record instead of keeping the old or the half-read value.
TEST(EnumValueTypeWithoutManager, AFailingTextClearsTheRecord) {
    EnumValueTypeStruct value;
    value.m_value = 5;
    OpcUa_EnumValueType stack;
    OpcUa_EnumValueType_Initialize(&stack);
    stack.Value = 9;
    EXPECT_EQ(code(value.set(stack)), OpcUa_BadInternalError);
    EXPECT_EQ(value.m_value, 0);
}

TEST(RangeStruct, NanPassesOnToTheNextField) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RangeStruct a, b;
    // NaN is neither less nor greater than 1, so Low counts as undecided and High takes over: 5
    // against 5 gives 0, and 5 against 6 gives -1.
    a.m_low = nan;
    a.m_high = 5;
    b.m_low = 1;
    b.m_high = 5;
    EXPECT_EQ(a.compare(&b), 0);
    b.m_high = 6;
    EXPECT_EQ(a.compare(&b), -1);
    // With Low at 0 against -1 the result is 1 although High is still 5 against 6.
    b.m_low = -1;
    a.m_low = 0;
    EXPECT_EQ(a.compare(&b), 1);  // Low decides first
}

TEST_F(Records, TimeZoneWrapsAndStoresItsFlagAsOneOrZero) {
    TimeZoneStruct zone;
    zone.setOffset(-120);
    zone.setDaylightSavingInOffset(1);
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    // The namespace URI and the server index are filled beforehand because wrapping sets the node
    // id part and the encoding but must leave these two fields alone.
    UaHelper::SetUtf8OpcUa_String(&wrapped.TypeId.NamespaceUri, "urn:kept");
    wrapped.TypeId.ServerIndex = 4;
    ASSERT_EQ(code(zone.getOpcUaExtensionObject(wrapped)), OpcUa_Good);
    EXPECT_EQ(wrapped.TypeId.NodeId.IdentifierType, OpcUa_IdentifierType_Numeric);
    EXPECT_EQ(wrapped.TypeId.NodeId.NamespaceIndex, 0);
    EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, 8917u);
    EXPECT_EQ(wrapped.Encoding, 3);
    EXPECT_STREQ(OpcUa_String_GetRawString(&wrapped.TypeId.NamespaceUri), "urn:kept");
    EXPECT_EQ(wrapped.TypeId.ServerIndex, 4u);
    // This pointer leads into the extension object and is valid only until the clear below.
    const OpcUa_TimeZoneDataType* body = static_cast<OpcUa_TimeZoneDataType*>(wrapped.Body.EncodeableObject.Object);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Offset, -120);
    EXPECT_EQ(body->DaylightSavingInOffset, 1);
    OpcUa_ExtensionObject_Clear(&wrapped);

    OpcUa_TimeZoneDataType stack;
    OpcUa_TimeZoneDataType_Initialize(&stack);
    // Any value other than 0 counts as true and is stored as 1, so a 2 on the stack side does not
    // survive as a 2.
    stack.DaylightSavingInOffset = 2;
    stack.Offset = 60;
    TimeZoneStruct back;
    ASSERT_EQ(code(back.set(stack)), OpcUa_Good);
    EXPECT_EQ(back.m_daylightSavingInOffset, 1);
    EXPECT_EQ(back.m_offset, 60);
    // Both flags are 1 by now, so the offset decides: 60 against -120.
    EXPECT_TRUE(back > zone);
}

// The ids are constants of the record types, while the stack keeps its own table of encodeable
// types. A mismatch would label a wrapped body with the wrong encoding.
TEST(RecordFamily, EncodingIdsAreTheStacksBinaryEncodings) {
    EXPECT_EQ(ArgumentStruct::EncodingId, OpcUa_Argument_EncodeableType.BinaryEncodingTypeId);
    EXPECT_EQ(EUInformationStruct::EncodingId, OpcUa_EUInformation_EncodeableType.BinaryEncodingTypeId);
    EXPECT_EQ(EnumValueTypeStruct::EncodingId, OpcUa_EnumValueType_EncodeableType.BinaryEncodingTypeId);
    EXPECT_EQ(RangeStruct::EncodingId, OpcUa_Range_EncodeableType.BinaryEncodingTypeId);
    EXPECT_EQ(TimeZoneStruct::EncodingId, OpcUa_TimeZoneDataType_EncodeableType.BinaryEncodingTypeId);
}

}  // namespace

}  // namespace recordfamily_test
