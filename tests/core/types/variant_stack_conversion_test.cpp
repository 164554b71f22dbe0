/* Values leaving the core as stack variants: retyped scalars and arrays,
 * shapes without elements, matrices, structures, refused types with their
 * one record, and localized texts chosen per reader. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/types/argumentstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/valuestruct.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/core/types/valuestruct_access.h"
#include "tests/utils/log_capture.h"
#include "core/types/uahelper.h"
#include "test_status.h"

namespace variant_stack_conversion_test {

namespace {

// The variant under test is shared by the steps of a test. Most steps convert into it without
// clearing it first, so they also rely on get releasing what the variant held before.
class VariantStackConversion : public CountingAllocator::Fixture {
protected:
    // The base fixture is set up first and torn down last, so m_out is initialized and cleared
    // while the base's setup is in force. In the other order, memory could go back to a different
    // allocator than it came from.
    void SetUp() override {
        CountingAllocator::Fixture::SetUp();
        OpcUa_Variant_Initialize(&m_out);
    }
    void TearDown() override {
        OpcUa_Variant_Clear(&m_out);
        CountingAllocator::Fixture::TearDown();
    }
    OpcUa_Variant m_out;
};

TEST_F(VariantStackConversion, RetypedScalarsArraysAndEmptyShapes) {
    ValueStruct duration, utc, durations, utcs, empty, emptyText;
    duration.setDouble(2.5);
    ASSERT_EQ(code(duration.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    DateTimeStruct times[2];
    // Each byte of this time is different, so exchanged halves or bytes would show: the high word
    // must come out as 0x01020304 and the low word as 0x05060708.
    times[0].setValue(0x0102030405060708ull);
    times[1].setValue(42);
    ASSERT_EQ(code(utc.setDateTime(times[0])), OpcUa_Good);
    ASSERT_EQ(code(utc.setDataTypeOfSameStorage(ValueStruct::DataTypeUtcTime)), OpcUa_Good);
    const double d[] = {1.0, 2.0};
    ASSERT_EQ(code(durations.setDoubleArray(d, 2)), OpcUa_Good);
    ASSERT_EQ(code(durations.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration)), OpcUa_Good);
    ASSERT_EQ(code(utcs.setDateTimeArray(times, 2)), OpcUa_Good);
    ASSERT_EQ(code(utcs.setDataTypeOfSameStorage(ValueStruct::DataTypeUtcTime)), OpcUa_Good);
    // A null pointer with count 0 is a valid empty array, unlike the hollow arrays of the next
    // test, which claim elements they do not have.
    ASSERT_EQ(code(empty.setInt32Array(nullptr, 0)), OpcUa_Good);
    ASSERT_EQ(code(emptyText.setString("")), OpcUa_Good);

    ASSERT_EQ(code(duration.get(m_out, {})), OpcUa_Good);
    // The stack variant has no type of its own for a Duration, so it leaves as the Double that
    // stores it; UtcTime likewise leaves as DateTime.
    EXPECT_EQ(m_out.Datatype, OpcUaType_Double);
    EXPECT_EQ(m_out.Value.Double, 2.5);
    ASSERT_EQ(code(utc.get(m_out, {})), OpcUa_Good);
    EXPECT_EQ(m_out.Datatype, OpcUaType_DateTime);
    EXPECT_EQ(m_out.Value.DateTime.dwHighDateTime, 0x01020304u);
    EXPECT_EQ(m_out.Value.DateTime.dwLowDateTime, 0x05060708u);
    ASSERT_EQ(code(durations.get(m_out, {})), OpcUa_Good);
    EXPECT_EQ(m_out.Datatype, OpcUaType_Double);
    ASSERT_EQ(m_out.Value.Array.Length, 2);
    EXPECT_EQ(m_out.Value.Array.Value.DoubleArray[1], 2.0);
    ASSERT_EQ(code(utcs.get(m_out, {})), OpcUa_Good);
    EXPECT_EQ(m_out.Datatype, OpcUaType_DateTime);
    // The second time is 42, which fits the low word, so this also shows that the second element
    // was read and not the first one twice.
    EXPECT_EQ(m_out.Value.Array.Value.DateTimeArray[1].dwLowDateTime, 42u);
    ASSERT_EQ(code(empty.get(m_out, {})), OpcUa_Good);
    EXPECT_EQ(m_out.ArrayType, OpcUa_VariantArrayType_Array);
    EXPECT_EQ(m_out.Value.Array.Length, 0);
    // An empty block, not none: the stack writes a missing one as the null array.
    EXPECT_NE(m_out.Value.Array.Value.Array, nullptr);
    ASSERT_EQ(code(emptyText.get(m_out, {})), OpcUa_Good);
    EXPECT_EQ(m_out.Datatype, OpcUaType_String);
    EXPECT_EQ(OpcUa_String_IsNull(&m_out.Value.String), OpcUa_False) << "an empty text is not the null string";
    EXPECT_EQ(OpcUa_String_StrSize(&m_out.Value.String), 0u);

    // A converted variant that held an array releases it first (the allocator's ledger shows it).
    ASSERT_EQ(code(durations.get(m_out, {})), OpcUa_Good);
    ASSERT_EQ(code(duration.get(m_out, {})), OpcUa_Good);
}

TEST_F(VariantStackConversion, ShapesWithoutElementsAreRefused) {
    LogCapture log;
    // The table's lambdas capture nothing, so they convert to plain function pointers. The matrix
    // sizes aim at overflow: 65536 * 65536 is 2 to the power 32, which is 0 in 32 bits and would
    // pass for an empty matrix, and 2 * 1073741824 is 2147483648, one more than a signed 32-bit
    // length can hold.
    struct Case {
        const char* name;
        void (*make)(ValueStruct&);
    } cases[] = {
        {"Int32 array of count 3 without storage",
         [](ValueStruct& v) { ValueStructAccess::setHollowArray(v, ValueStruct::DataTypeInt32, 3); }},
        {"String array of count 2 without storage",
         [](ValueStruct& v) { ValueStructAccess::setHollowArray(v, ValueStruct::DataTypeString, 2); }},
        {"negative count", [](ValueStruct& v) { ValueStructAccess::setHollowArray(v, ValueStruct::DataTypeInt32, -4); }},
        {"matrix of 65536 x 65536 (a 32-bit product of 0)",
         [](ValueStruct& v) { ValueStructAccess::setHollowMatrix(v, ValueStruct::DataTypeInt32, 65536, 65536); }},
        {"matrix of 2 x 1073741824",
         [](ValueStruct& v) { ValueStructAccess::setHollowMatrix(v, ValueStruct::DataTypeByte, 2, 1073741824u); }},
        {"matrix of 2 x 3 without elements",
         [](ValueStruct& v) { ValueStructAccess::setHollowMatrix(v, ValueStruct::DataTypeInt32, 2, 3); }},
        {"array of Null", [](ValueStruct& v) { ValueStructAccess::setHollowArray(v, ValueStruct::DataTypeNull, 0); }},
        {"array kind 3",
         [](ValueStruct& v) {
             // A proper scalar is made first, so the array kind is the one thing wrong with the
             // value; 3 lies just above the kind for matrices.
             v.setInt32(1);
             ValueStructAccess::setArrayKind(v, 3);
         }},
    };
    for (const Case& c : cases) {
        ValueStruct value;
        c.make(value);
        ASSERT_EQ(code(value.get(m_out, {})), OpcUa_BadInvalidArgument) << c.name;
        // A refusal must leave the target as a Null scalar, not half filled, because the next case
        // and TearDown go on using m_out.
        EXPECT_EQ(m_out.Datatype, OpcUaType_Null) << c.name;
        EXPECT_EQ(m_out.ArrayType, OpcUa_VariantArrayType_Scalar) << c.name;
        // The invented kind is taken back before the value's destructor runs, which would
        // otherwise have to release a value of unknown shape.
        if (value.getArrayType() > ValueStruct::ArrayTypeMatrix) ValueStructAccess::setArrayKind(value, 0);
    }
    // Bad shapes are refused silently. The log record is kept for element types that have no
    // conversion, which the test after next checks.
    EXPECT_TRUE(log.records().empty()) << "none of these is an unexpected data type";
}

TEST_F(VariantStackConversion, MatricesAndStructures) {
    const int six[] = {1, 2, 3, 4, 5, 6};
    // Two rows of three: the product matches the six elements, and the unequal sizes would reveal
    // exchanged dimensions.
    const unsigned int dims[] = {2, 3};
    ValueStruct matrix;
    ASSERT_EQ(code(matrix.setInt32Matrix(six, 2, dims)), OpcUa_Good);
    ASSERT_EQ(code(matrix.get(m_out, {})), OpcUa_Good);
    ASSERT_EQ(m_out.ArrayType, OpcUa_VariantArrayType_Matrix);
    ASSERT_EQ(m_out.Value.Matrix.NoOfDimensions, 2);
    EXPECT_EQ(m_out.Value.Matrix.Dimensions[0], 2);
    EXPECT_EQ(m_out.Value.Matrix.Dimensions[1], 3);
    // The elements stay one flat block in their original order; the dimensions alone give it a
    // shape.
    EXPECT_EQ(std::memcmp(m_out.Value.Matrix.Value.Int32Array, six, sizeof(six)), 0);

    ArgumentStruct argument;
    ASSERT_EQ(code(argument.setName("speed")), OpcUa_Good);
    ValueStruct value;
    ASSERT_EQ(code(value.setArgument(argument, false)), OpcUa_Good);
    ASSERT_EQ(code(value.get(m_out, {})), OpcUa_Good);
    ASSERT_EQ(m_out.Datatype, OpcUaType_ExtensionObject);
    const OpcUa_ExtensionObject* object = m_out.Value.ExtensionObject;
    ASSERT_NE(object, nullptr);
    // The structure leaves as a decoded object, not as bytes. Its type id is 298 in namespace 0,
    // which differs from 296, the number under which the samples build an Argument.
    EXPECT_EQ(object->Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(object->TypeId.NodeId.IdentifierType, OpcUa_IdentifierType_Numeric);
    EXPECT_EQ(object->TypeId.NodeId.NamespaceIndex, 0);
    EXPECT_EQ(object->TypeId.NodeId.Identifier.Numeric, 298u);
}

TEST_F(VariantStackConversion, AnUnexpectedElementTypeIsLoggedOnceAndLeavesNothing) {
    // Element 2 is left Null and gets its bad type below. An Int32 and a String stand before it,
    // so the conversion has already produced something it must release when it fails, and the
    // Double after it must not lead to a second record.
    ValueStruct elements[4];
    elements[0].setInt32(1);
    elements[1].setString("two");
    elements[3].setDouble(4.0);
    ValueStruct values;
    ASSERT_EQ(code(values.setValueArray(elements, 4)), OpcUa_Good);
    // The type is changed inside the array that values holds, hence the cast from the const
    // pointer. Changing the local elements would come too late, after the array was set.
    ValueStruct* held = const_cast<ValueStruct*>(static_cast<const ValueStruct*>(values.getElements()));
    ValueStructAccess::setDataType(held[2], ValueStruct::DataTypeDiagnosticInfo);
    LogCapture log;
    EXPECT_EQ(code(values.get(m_out, {})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_out.Datatype, OpcUaType_Null);
    EXPECT_EQ(m_out.ArrayType, OpcUa_VariantArrayType_Scalar);
    const std::vector<CapturedRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u) << records[0].message << " / " << records.back().message;
    EXPECT_EQ(records[0].message, "Unexpected data type! DiagnosticInfo");
    // rfind with position 0 can match at the start alone, so the source has to begin with
    // ValueStruct while anything may follow.
    EXPECT_EQ(records[0].source.rfind("ValueStruct", 0), 0u) << records[0].source;
    // The type goes back to Null, which matches what the element really stores, before the array
    // is destroyed. A destructor going by the false type could release something that is not
    // there.
    ValueStructAccess::setDataType(held[2], ValueStruct::DataTypeNull);

    // A scalar value of values is no value of its own either.
    ValueStruct scalar;
    ValueStructAccess::setDataType(scalar, ValueStruct::DataTypeBaseDataType);
    // Clearing the log makes the count below stand for the scalar alone; otherwise the record of
    // the array would be counted too.
    log.clear();
    EXPECT_EQ(code(scalar.get(m_out, {})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(log.records().size(), 1u);
    ValueStructAccess::setDataType(scalar, ValueStruct::DataTypeNull);
}

TEST_F(VariantStackConversion, EachReaderGetsItsOwnTranslation) {
    LocalizedTextStruct text("Engine", "en");
    ASSERT_EQ(code(text.defineTranslation_API("Motor", "de", 0)), OpcUa_Good);
    ValueStruct value;
    ASSERT_EQ(code(value.setLocalizedTextArray(&text, 1, false)), OpcUa_Good);
    // Both readers are served from the same value, one after the other. The German text must not
    // stay behind in the value or in m_out, or the English reader would get Motor.
    for (const auto& reader : {std::make_pair("de", "Motor"), std::make_pair("en", "Engine")}) {
        ASSERT_EQ(code(value.get(m_out, {reader.first})), OpcUa_Good);
        std::string got;
        UaHelper::OpcUa_StringToTString(got, &m_out.Value.Array.Value.LocalizedTextArray[0].Text);
        EXPECT_EQ(got, reader.second) << reader.first;
    }
}

/* While it lives, the system heap and the stack's own allocator are in place
 * (the core and the stack share the heap, and a value hands its texts over
 * instead of copying them); the counting ones come back after. */
class SharedHeap {
public:
    // The member initializer of m_counting runs before this body, so the counting table is saved
    // before the first line replaces it. Values made while this object lives must be gone before
    // it ends, since their memory belongs to the system heap; declaring it ahead of them ensures
    // that, as locals are destroyed in reverse order.
    SharedHeap() {
        OpcUa_ProxyStub_g_PlatformLayerCalltable = CountingAllocator::realTable;
        QxInitializeMemorySystem(nullptr, nullptr, nullptr);
    }
    ~SharedHeap() {
        QxInitializeMemorySystem(CountingAllocator::CoreAllocate, CountingAllocator::CoreReallocate,
                                 CountingAllocator::CoreFree);
        OpcUa_ProxyStub_g_PlatformLayerCalltable = m_counting;
    }
    // A copy would restore the allocators a second time, possibly in the middle of another
    // object's life.
    SharedHeap(const SharedHeap&) = delete;
    SharedHeap& operator=(const SharedHeap&) = delete;

private:
    OpcUa_Port_CallTable* m_counting = OpcUa_ProxyStub_g_PlatformLayerCalltable;
};

// "" for an empty stack string, "(null)" for the null one.
std::string StackText(const OpcUa_String& text) {
    // Null is tested first, because the raw text alone might not tell a null string from an empty
    // one. The quotes keep the results apart: an empty string gives two quote marks, while the
    // null one gives (null) without quotes.
    if (OpcUa_String_IsNull(&text)) return "(null)";
    return std::string("\"") + OpcUa_String_GetRawString(&text) + "\"";
}
// The variant must hold a String array, since the union is read as such without a check. A length
// of 0 gives an empty list.
std::vector<std::string> StackTexts(const OpcUa_Variant& variant) {
    std::vector<std::string> texts;
    for (OpcUa_Int32 i = 0; i < variant.Value.Array.Length; ++i)
        texts.push_back(StackText(variant.Value.Array.Value.StringArray[i]));
    return texts;
}

/* The empty texts of a String array hold no heap block of their own (an
 * imported array of a million of them would hold a million), yet leave the
 * core as empty strings, never as null ones, next to a null text and an
 * ordinary one: copied to the stack, and handed over to it as a Read's
 * answer is (where the stack must not free what it did not get). A text
 * written over an empty one, and an empty one over a text, are the
 * element's own. */
TEST_F(VariantStackConversion, EmptyTextsOfAStringArrayHoldNoBlockAndLeaveAsEmptyStrings) {
    // Two empty texts are needed to show that they share one pointer, and the null between them
    // must stay different from both.
    const char* const texts[] = {"", "a", nullptr, ""};
    const std::vector<std::string> expected = {"\"\"", "\"a\"", "(null)", "\"\""};
    // The ledger may already hold blocks, so the test compares with this starting count and not
    // with zero.
    const size_t blocksBefore = CountingAllocator::ledger.core.size();
    ValueStruct value;
    ASSERT_EQ(code(value.setStringArray(texts, 4)), 0u);
    EXPECT_EQ(CountingAllocator::ledger.core.size() - blocksBefore, 2u) << "the element block and \"a\" alone";
    ValueStruct copy(value);
    EXPECT_EQ(CountingAllocator::ledger.core.size() - blocksBefore, 4u) << "the copy's element block and \"a\"";
    EXPECT_TRUE(copy == value);
    const char* const* held = static_cast<const char* const*>(copy.getElements());
    // The pointers themselves are compared here, not the characters: equal addresses prove that
    // the two elements have no storage of their own.
    EXPECT_EQ(held[0], held[3]) << "one shared empty text";
    ASSERT_NE(held[0], nullptr);
    EXPECT_STREQ(held[0], "");
    EXPECT_EQ(held[2], nullptr);

    ASSERT_EQ(code(copy.get(m_out, {})), 0u);
    EXPECT_EQ(StackTexts(m_out), expected) << "copied";
    OpcUa_Variant_Clear(&m_out);

    const char* const written[] = {"x", ""};
    // Two texts are written from position 0, so elements 2 and 3 keep their null and empty text.
    // The x replaces the shared empty text, which must not be freed, and the empty text replaces
    // the a, whose block must be.
    ASSERT_EQ(code(copy.setStringArray(written, 2, 0)), 0u);
    ASSERT_EQ(code(copy.get(m_out, {})), 0u);
    EXPECT_EQ(StackTexts(m_out), (std::vector<std::string>{"\"x\"", "\"\"", "(null)", "\"\""}));
    OpcUa_Variant_Clear(&m_out);
    // The copy and the original both refer to empty texts without blocks. Clearing both must free
    // the element blocks and the ordinary texts and nothing else, which brings the count back to
    // its start.
    copy.clear();
    value.clear();
    EXPECT_EQ(CountingAllocator::ledger.core.size(), blocksBefore) << "every block given back, none freed twice";

    // The guard is declared before handed, so handed is destroyed first, while the system heap is
    // still in place. m_out was cleared above for the same reason: nothing allocated by the
    // counting allocator may cross into this part.
    SharedHeap shared;
    ValueStruct handed;
    ASSERT_EQ(code(handed.setStringArray(texts, 4)), 0u);
    ASSERT_EQ(code(handed.moveTo(m_out, {})), 0u);
    // After the move the source is Null, so its destructor has no claim left on the texts that
    // m_out now holds.
    EXPECT_TRUE(handed.isNull());
    EXPECT_EQ(StackTexts(m_out), expected) << "handed over";
    // The stack frees what it got and passes the shared empty text by (AddressSanitizer checks).
    OpcUa_Variant_Clear(&m_out);
}

/* A scalar number, status code or time moved out is the variant its copy
 * reads out as, whatever the target held, and leaves nothing behind: the
 * source Null, a time's record freed, the target's old text freed (the
 * AddressSanitizer's leak check). */
TEST_F(VariantStackConversion, ScalarsMoveOutAsTheyCopyOut) {
    struct Case {
        const char* name;
        void (*make)(ValueStruct&);
    };
    // The values sit at the edges of their types, such as -128, 65535 and the smallest Int64, so a
    // wrong width or sign would show. That Int64 is written as a negative number minus 1 because
    // its positive counterpart does not fit the type.
    const Case cases[] = {
        {"Boolean true", [](ValueStruct& v) { v.setBoolean(true); }},
        {"Boolean false", [](ValueStruct& v) { v.setBoolean(false); }},
        {"SByte", [](ValueStruct& v) { v.setInt8(-128); }},
        {"Byte", [](ValueStruct& v) { v.setUInt8(255); }},
        {"Int16", [](ValueStruct& v) { v.setInt16(-32768); }},
        {"UInt16", [](ValueStruct& v) { v.setUInt16(65535); }},
        {"Int32", [](ValueStruct& v) { v.setInt32(-123456789); }},
        {"UInt32", [](ValueStruct& v) { v.setUInt32(0xFFFFFFFFu); }},
        {"Int64", [](ValueStruct& v) { v.setInt64(-0x7FFFFFFFFFFFFFFFLL - 1); }},
        {"UInt64", [](ValueStruct& v) { v.setUInt64(0xFEDCBA9876543210ULL); }},
        {"Float", [](ValueStruct& v) { v.setFloat(-1.5e-30f); }},
        {"Double", [](ValueStruct& v) { v.setDouble(6.02214076e23); }},
        {"StatusCode", [](ValueStruct& v) { v.setStatusCode(static_cast<tagEnumStatusCode>(0x80340000u)); }},
        {"Duration",
         [](ValueStruct& v) {
             // The value is stored as a Double first, since retyping changes the type and needs
             // matching storage to be there already.
             v.setDouble(250.5);
             v.setDataTypeOfSameStorage(ValueStruct::DataTypeDuration);
         }},
        {"DateTime", [](ValueStruct& v) { v.setDateTime(DateTimeStruct(0x01D9A1B2C3D4E5F6ULL)); }},
        {"UtcTime",
         [](ValueStruct& v) {
             v.setDateTime(DateTimeStruct(1));
             v.setDataTypeOfSameStorage(ValueStruct::DataTypeUtcTime);
         }},
    };
    // Gives the number of bytes a scalar really uses in the union. Comparing more would read
    // leftovers: a Boolean written over a held string sets one byte, and the rest may still differ
    // from the fresh variant. The default of 8 covers Int64, UInt64, Double and DateTime, and with
    // them Duration and UtcTime, which leave under those types.
    const auto bytesOf = [](unsigned char stackType) -> size_t {
        switch (stackType) {
            case OpcUaType_Boolean: case OpcUaType_SByte: case OpcUaType_Byte: return 1;
            case OpcUaType_Int16: case OpcUaType_UInt16: return 2;
            case OpcUaType_Int32: case OpcUaType_UInt32: case OpcUaType_Float: case OpcUaType_StatusCode: return 4;
            default: return 8;
        }
    };
    const size_t blocksBefore = CountingAllocator::ledger.core.size();
    for (const Case& c : cases) {
        // Each case runs twice, once into an empty target and once into one that owns a text,
        // since the move has to release the old contents in the second.
        for (const bool heldBefore : {false, true}) {
            ValueStruct value;
            c.make(value);
            // The copy is taken before the move, which empties the source. Its const get supplies
            // the expected variant, so the two ways out are compared with each other and not with
            // numbers written by hand.
            const ValueStruct copy(value);
            OpcUa_Variant expected;
            OpcUa_Variant_Initialize(&expected);
            ASSERT_EQ(code(copy.get(expected, {})), 0u) << c.name;
            if (heldBefore) {
                // m_out is fresh from SetUp or from the Clear at the end of the last round, so
                // setting the type and attaching a text is enough to make it a valid String scalar
                // that owns memory.
                m_out.Datatype = OpcUaType_String;
                ASSERT_EQ(OpcUa_String_AttachCopy(&m_out.Value.String, "held before"), OpcUa_Good);
            }
            ASSERT_EQ(code(value.moveTo(m_out, {})), 0u) << c.name;
            EXPECT_TRUE(value.isNull()) << c.name;
            EXPECT_EQ(m_out.Datatype, expected.Datatype) << c.name;
            EXPECT_EQ(m_out.ArrayType, expected.ArrayType) << c.name;
            EXPECT_EQ(memcmp(&m_out.Value, &expected.Value, bytesOf(expected.Datatype)), 0) << c.name;
            OpcUa_Variant_Clear(&expected);
            // Clearing here returns m_out to an empty state, which the next round with heldBefore
            // false depends on.
            OpcUa_Variant_Clear(&m_out);
        }
    }
    // The value and its copy of each round are destroyed by now, so a count above the start would
    // mean that a move forgot a block of the core.
    EXPECT_EQ(CountingAllocator::ledger.core.size(), blocksBefore) << "every time's record given back";
}

}  // namespace

}  // namespace variant_stack_conversion_test
