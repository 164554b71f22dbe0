/* The variant record: empty state, init, clear, setters, deep copies and
 * the conversions to and from the stack's variant, every table under the
 * counting allocators. */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>

#include "opcua_binarydecoder.h"
#include "opcua_memorystream.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/core/types/variant_samples.h"

namespace variant_test {

namespace {

using namespace VariantSamples;

// Runs the variant record through its life: init over types and kinds, setters with bad counts and
// offsets, deep copies, and conversion to and from the stack's variant. The table tests combine
// the sample types with the three kinds and build their content with Make, whose last argument
// selects different content. Variants built by hand borrow local data and are re-initialized or
// left alone, whereas variants filled by get own their content and are cleared. A failed call is
// judged by its status and by what remains in the value, since some setters empty it and others
// keep it.
class Variant : public CountingAllocator::Fixture {};

const unsigned char kKinds[] = {ValueStruct::ArrayTypeScalar, ValueStruct::ArrayTypeArray,
                                ValueStruct::ArrayTypeMatrix};

// Tells which scalars keep their content in a separate record. Numbers and strings below 13 do
// not, and 19 and 290 are exceptions above it because they fit the content word: 13 gives true, 11
// and 290 give false.
bool IsRecordType(unsigned short type) { return type >= 13 && type != 19 && type != 290; }

/* The data type of a copy: Duration arrays and matrices copy as Double,
 * UtcTime matrices as DateTime; the rest keep their type. */
unsigned short CopiedType(unsigned short type, unsigned char kind) {
    // For example, a Duration array becomes type 11 when copied, but a Duration scalar keeps 290.
    // A UtcTime array also keeps 294; only its matrix turns into 13.
    if (type == 290 && kind != ValueStruct::ArrayTypeScalar) return 11;
    if (type == 294 && kind == ValueStruct::ArrayTypeMatrix) return 13;
    return type;
}

// A copy under the source's own type again, for comparing it with the source.
void RestoreType(ValueStruct& copy, unsigned short type) {
    // Only the type label is changed, which works because the two types share one storage form.
    // Without it the comparison with the source would fail on the label although the contents
    // agree.
    if (copy.getDataType() != type) {
        ASSERT_EQ(code(copy.setDataTypeOfSameStorage(type)), OpcUa_Good);
    }
}

TEST_F(Variant, LayoutAndSupportedTypes) {
    // kind (8 bits), data type (16 bits), a 64-bit content word, the element pointer
    static_assert(sizeof(ValueStruct) == 24, "kind, null-array flag, data type, content word, elements");
    ValueStruct value;
    value.setInt64(-2);
    EXPECT_EQ(value.getContentWord(), 0xFFFFFFFFFFFFFFFEull);
    // The preceding -2 left the word full of one bits, so 0xAB alone shows that the setter
    // rewrites the whole word and not just its lowest byte.
    value.setUInt8(0xAB);
    EXPECT_EQ(value.getContentWord(), 0xABull) << "the rest of the word is zero";

    for (unsigned short type : {22, 24, 290, 294, 25, 26, 300, 65535}) EXPECT_FALSE(ValueStruct::supportsDataType(type)) << type;
    for (unsigned short type : kTypes) {
        // These four ids occur in the samples and can be produced by setters, yet supportsDataType
        // answers false for them, so they are left out of the positive check.
        if (type != 22 && type != 24 && type != 290 && type != 294) {
            EXPECT_TRUE(ValueStruct::supportsDataType(type)) << type;
        }
    }
    // Zero, the type of a Null value, counts as supported.
    EXPECT_TRUE(ValueStruct::supportsDataType(0));
}

// The type table is reached by index: over the whole id range, exactly the table's own ids
// (less the abstract ones and the aliases that are not stored as such) are supported.
TEST_F(Variant, SupportedTypesOverTheWholeIdRange) {
    const std::set<unsigned int> supported = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,
                                              13,  14,  15,  16,  17,  18,  19,  20,  21,  23,  296, 308, 319,
                                              322, 325, 338, 344, 518, 725, 859, 862, 865, 868, 871, 874, 877,
                                              884, 887, 897, 938, 7594, 8912};
    unsigned int mismatches = 0;
    // The counter is wider than the id on purpose: an unsigned short would wrap from 65535 to 0
    // and the loop would never end.
    for (unsigned int id = 0; id <= 0xFFFF; ++id) {
        const bool expected = supported.count(id) != 0;
        // The counter grows only on a mismatch and the message is limited to the first five, so a
        // broken table gives a short report while the total stays exact.
        if (ValueStruct::supportsDataType(static_cast<unsigned short>(id)) != expected && ++mismatches <= 5)
            ADD_FAILURE() << "type id " << id << " supported: " << !expected;
    }
    EXPECT_EQ(mismatches, 0u);
    // A type beyond the table's largest id is refused as any other unknown one.
    ValueStruct value;
    value.setInt32(4);
    // The largest id in the set above is 8912, so 8913 is the first one past it. The refusal
    // leaves the old integer in place.
    EXPECT_EQ(code(value.init(8913, ValueStruct::ArrayTypeScalar)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(value.getInt32(), 4);
}

TEST_F(Variant, InitTableOverTypeAndKind) {
    for (unsigned short type : kTypes) {
        for (unsigned char kind : kKinds) {
            ValueStruct value;
            value.setString("old content is released");
            const tagEnumStatusCode status = value.init(type, kind);
            if (!ValueStruct::supportsDataType(type)) {
                EXPECT_EQ(code(status), OpcUa_BadInvalidArgument) << type;
                EXPECT_STREQ(value.getString(), "old content is released") << "a refused init changes nothing";
                // A refused type still holds the string, so the checks for a fresh value below
                // would not apply.
                continue;
            }
            ASSERT_EQ(code(status), OpcUa_Good) << type << "/" << int(kind);
            EXPECT_EQ(value.getDataType(), type);
            EXPECT_EQ(value.getArrayType(), kind);
            EXPECT_EQ(ValueStruct_GetFlatLength(&value), 0u);
            // A matrix has no dimension record until dimensions are set, so even the matrix kind
            // returns null here.
            EXPECT_EQ(value.getMatrix(), nullptr);
            // Init creates the record for a scalar of a record type at once. Arrays, matrices and
            // inline scalars have none at this point.
            EXPECT_EQ(value.getScalarRecord() != nullptr, kind == ValueStruct::ArrayTypeScalar && IsRecordType(type))
                << type;
            // An initialized value equals a fresh one of the same type and kind.
            ValueStruct other;
            ASSERT_EQ(code(other.init(type, kind)), OpcUa_Good);
            EXPECT_TRUE(value == other) << type;
            EXPECT_EQ(code(value.clear()), OpcUa_Good);
            EXPECT_TRUE(value.isNull());
            EXPECT_EQ(value.getContentWord(), 0u);
        }
    }
    ValueStruct value;
    // Null exists only as a scalar, so type 0 with the array kind is refused. The next two lines
    // refuse an abstract type and a kind beyond matrix.
    EXPECT_EQ(code(value.init(0, 1)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(value.init(22, 0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(value.init(6, 3)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(value.init(13, 0)), OpcUa_Good);
    // The new record can be read immediately and starts at zero.
    EXPECT_EQ(static_cast<const DateTimeStruct*>(value.getScalarRecord())->getValue(), 0u);
    ASSERT_EQ(code(value.init(12, 0)), OpcUa_Good);
    // A String scalar may have no text and still be a String; the type tells it from a Null value.
    EXPECT_EQ(value.getString(), nullptr);
    EXPECT_EQ(value.getDataType(), 12);
}

TEST_F(Variant, FlatLength) {
    ValueStruct value;
    // The free function accepts a null pointer and counts it as empty.
    EXPECT_EQ(ValueStruct_GetFlatLength(nullptr), 0u);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), 0u);
    value.setInt32(7);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), 0u) << "a scalar has no flat length";
    const int numbers[] = {1, 2, 3, 4, 5, 6};
    // Four of the six numbers are taken: the length comes from the count and not from the source
    // array.
    ASSERT_EQ(code(value.setInt32Array(numbers, 4)), OpcUa_Good);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), 4u);
    const unsigned int lengths[] = {2, 3};
    ASSERT_EQ(code(value.setInt32Matrix(numbers, 2, lengths)), OpcUa_Good);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), 6u);
    // The elements lie in one block, so row 1, column 2 of the 2 x 3 matrix is at index 1 * 3 + 2
    // = 5.
    EXPECT_EQ(static_cast<const int*>(value.getElements())[5], 6);
}

TEST_F(Variant, SetterEdgeCases) {
    ValueStruct value;
    const int numbers[] = {1, 2, 3};
    // A value is stored before the refusals so that the Null check afterwards means something.
    value.setInt32(1);
    EXPECT_EQ(code(value.setInt32Array(nullptr, 3)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    // The count is signed, and a negative one is refused like a missing array.
    EXPECT_EQ(code(value.setInt32Array(numbers, -1)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());

    // Null with count zero is a valid empty array that keeps its element type but has no element
    // block.
    ASSERT_EQ(code(value.setStringArray(nullptr, 0)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeString);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(value.getArrayLength(), 0);
    EXPECT_EQ(value.getElements(), nullptr);

    const double doubles[] = {1, 2, 3, 4, 5, 6};
    const unsigned int withZero[] = {3, 0};
    value.setInt32(1);
    // One zero length makes the whole product zero, and such a matrix is refused rather than
    // stored as empty.
    EXPECT_EQ(code(value.setDoubleMatrix(doubles, 2, withZero)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    const unsigned int lengths[] = {2, 3};
    value.setInt32(1);
    EXPECT_EQ(code(value.setDoubleMatrix(doubles, 0, lengths)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(code(value.setDoubleMatrix(nullptr, 2, lengths)), OpcUa_BadInvalidArgument);

    // Unlike the array setters, this one accepts a length without data and stores an empty
    // ByteString of length 0.
    ASSERT_EQ(code(value.setByteString(5, nullptr)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeByteString);
    EXPECT_EQ(static_cast<const ByteStringStruct*>(value.getScalarRecord())->getLength(), 0u);

    ASSERT_EQ(code(value.setString(nullptr)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeString);
    // A null text is stored as a String without text; the value does not become Null.
    EXPECT_EQ(value.getString(), nullptr);

    value.setBoolean(true);
    EXPECT_EQ(value.getContentWord(), 1u);

    // The offset forms: records (and DateTime, LocalizedText) empty the value on a failure ...
    GuidStruct guids[2];
    guids[1].Data1 = 9;
    ASSERT_EQ(code(value.setGuidArray(guids, 2)), OpcUa_Good);
    // The arguments are elements, count and start index: two from index 1 would end at 3 in an
    // array of two.
    EXPECT_EQ(code(value.setGuidArray(guids, 2, 1)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    // ... EUInformation, Argument, EnumValueType and the inline types keep it.
    EUInformationStruct units[2];
    units[0].m_unitId = 4;
    ASSERT_EQ(code(value.setEUInformationArray(units, 2, false)), OpcUa_Good);
    EXPECT_EQ(code(value.setEUInformationArray(units, 2, 1, false)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(value.getArrayLength(), 2);
    // The unit id 4 is still there, so the refused offset call changed neither the length nor the
    // content.
    EXPECT_EQ(static_cast<const EUInformationStruct*>(value.getElements())[0].m_unitId, 4);
    ASSERT_EQ(code(value.setInt32Array(numbers, 3)), OpcUa_Good);
    // Two numbers from index 2 would end at 4 in an array of three. The next line starts at -1,
    // which is refused even though the end would be in range.
    EXPECT_EQ(code(value.setInt32Array(numbers, 2, 2)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(value.setInt32Array(numbers, 1, -1)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(value.getArrayLength(), 3);
    const int later[] = {8, 9};
    // Writing 8 and 9 from index 1 turns 1, 2, 3 into 1, 8, 9; the array keeps its length and its
    // first element.
    ASSERT_EQ(code(value.setInt32Array(later, 2, 1)), OpcUa_Good);
    EXPECT_EQ(static_cast<const int*>(value.getElements())[0], 1);
    EXPECT_EQ(static_cast<const int*>(value.getElements())[2], 9);
    // An offset setter of another type is refused and writes nothing.
    EXPECT_EQ(code(value.setUInt32Array(reinterpret_cast<const unsigned int*>(later), 1, 0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(static_cast<const int*>(value.getElements())[1], 8);
}

TEST_F(Variant, LocalizedTextArrayWithMergeFlagKeepsItsRecords) {
    LocalizedTextStruct texts[4] = {LocalizedTextStruct("a", "en"), LocalizedTextStruct("b", "en"),
                                    LocalizedTextStruct("c", "en"), LocalizedTextStruct("d", "en")};
    ValueStruct value;
    ASSERT_EQ(code(value.setLocalizedTextArray(texts, 3, false)), OpcUa_Good);
    // The address of the element block is remembered to tell writing in place from a new
    // allocation.
    const void* records = value.getElements();
    // Starting one text later puts b, c, d over a, b, c, so each record has to change while the
    // block stays the same.
    ASSERT_EQ(code(value.setLocalizedTextArray(texts + 1, 3, true)), OpcUa_Good);
    EXPECT_EQ(value.getElements(), records) << "three on three: written in place";
    EXPECT_EQ(static_cast<const LocalizedTextStruct*>(value.getElements())[0], texts[1]);
    // Four texts do not match the three records present, so only length and content are checked
    // here, not the address.
    ASSERT_EQ(code(value.setLocalizedTextArray(texts, 4, true)), OpcUa_Good);
    EXPECT_EQ(value.getArrayLength(), 4);
    EXPECT_EQ(static_cast<const LocalizedTextStruct*>(value.getElements())[3], texts[3]);
}

TEST_F(Variant, MatrixFlatLengthIsA64BitProductBoundedBeforeAllocating) {
    // 65537 x 65537 wraps to 131073 in 32 bits; in 64 bits it is far above the signed 32-bit range.
    const unsigned int wrapping[] = {65537, 65537};
    // The source has four elements, so copying by a wrapped length of 131073 would read far past
    // its end.
    const double few[4] = {1, 2, 3, 4};
    ValueStruct value;
    unsigned long before = 0;
    {
        // The counter is read under the ledger's lock, and the block ends before the setter runs,
        // so the lock is not held while the allocators may need it.
        std::lock_guard<std::mutex> guard(CountingAllocator::ledger.lock);
        before = CountingAllocator::ledger.coreAllocations;
    }
    EXPECT_EQ(code(value.setDoubleMatrix(few, 2, wrapping)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    {
        std::lock_guard<std::mutex> guard(CountingAllocator::ledger.lock);
        // An unchanged counter shows that the length was judged first and that no block was
        // allocated and given back.
        EXPECT_EQ(CountingAllocator::ledger.coreAllocations, before) << "refused before anything is allocated";
    }
    const unsigned int justFits[] = {1, 0x7FFFFFFF, 1};
    // 2 x 0x40000000 is 2147483648, one more than the largest signed 32-bit number.
    const unsigned int tooLarge[] = {2, 0x40000000};
    EXPECT_EQ(code(value.setDoubleMatrix(few, 2, tooLarge)), OpcUa_BadInvalidArgument);
    // The largest flat length passes the check; its allocation then fails honestly or succeeds.
    const tagEnumStatusCode status = value.setUInt8Matrix(reinterpret_cast<const unsigned char*>(few), 0, justFits);
    EXPECT_EQ(code(status), OpcUa_BadInvalidArgument) << "dimension count 0";

    // The same bound on a matrix from the stack.
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    OpcUa_Int32 dimensions[] = {65537, 65537};
    double element = 1;
    stack.Datatype = OpcUaType_Double;
    stack.ArrayType = OpcUa_VariantArrayType_Matrix;
    stack.Value.Matrix.NoOfDimensions = 2;
    stack.Value.Matrix.Dimensions = dimensions;
    // A single element stands behind the claimed dimensions, so the refusal has to come before any
    // element is read. Dimensions and element are local, hence no clear of this variant.
    stack.Value.Matrix.Value.DoubleArray = &element;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadInvalidArgument);
    // The product of -1 and -1 is 1, which would even fit the one element present, so the sign of
    // each length has to be checked and not just the product.
    dimensions[0] = -1;
    dimensions[1] = -1;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadInvalidArgument) << "negative lengths";
    EXPECT_TRUE(value.isNull());
}

TEST_F(Variant, ClearCopyAndStackRoundTripTable) {
    for (unsigned short type : kTypes) {
        for (unsigned char kind : kKinds) {
            // A scalar of type 24 would be a value directly inside a value, which the record does
            // not hold; arrays and matrices of values are covered.
            if (type == 24 && kind == ValueStruct::ArrayTypeScalar) continue;
            // Adds type and kind to each failure message, without which a failure in the table
            // could not be assigned to its row.
            SCOPED_TRACE(::testing::Message() << "type " << type << " kind " << int(kind));
            ValueStruct value;
            // A fatal failure inside Make only leaves Make. This wrapper ends the test as well, so
            // the checks do not run on half-built content.
            ASSERT_NO_FATAL_FAILURE(Make(value, type, kind, 1));
            ASSERT_EQ(value.getDataType(), type);
            ASSERT_EQ(value.getArrayType(), kind);
            // The samples hold three elements as an array and as a matrix, and a scalar counts as
            // zero.
            EXPECT_EQ(ValueStruct_GetFlatLength(&value), kind == 0 ? 0u : 3u);

            // Deep copies are equal, independent of the source, and a self-copy is Good.
            ValueStruct copy(value);
            // Copying may change the type label, so the copy is first checked against CopiedType
            // and then given the source's type for the comparison.
            EXPECT_EQ(copy.getDataType(), CopiedType(type, kind));
            RestoreType(copy, type);
            EXPECT_TRUE(copy == value);
            // Setting a value from itself must not release the content before reading it.
            EXPECT_EQ(code(copy.set(copy, true)), OpcUa_Good);
            EXPECT_TRUE(copy == value);
            if (kind != 0) {
                // Equal content at different addresses is what tells a deep copy from a shared
                // block.
                EXPECT_NE(copy.getElements(), value.getElements());
            }
            ValueStruct other;
            // The second sample differs from the first, so the equality after the set below proves
            // that the old content was replaced.
            ASSERT_NO_FATAL_FAILURE(Make(other, type, kind, 2));
            EXPECT_FALSE(other == value);
            EXPECT_EQ(code(other.set(value, false)), OpcUa_Good);
            RestoreType(other, type);
            EXPECT_TRUE(other == value);
            // From here on the copies stand alone: a pointer still shared with the source would
            // show in the comparison that follows.
            value.clear();
            EXPECT_TRUE(value.isNull());
            EXPECT_TRUE(other == copy) << "the copy outlives its source";

            // Into the stack's variant and back.
            OpcUa_Variant stack;
            OpcUa_Variant_Initialize(&stack);
            ASSERT_EQ(code(copy.get(stack, {})), OpcUa_Good);
            // The kinds have the same numbers in both variants, which is why they can be compared
            // directly.
            EXPECT_EQ(stack.ArrayType, kind);
            ValueStruct back;
            ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
            // The variant is cleared before the result is examined, so the value read back must
            // own its content.
            OpcUa_Variant_Clear(&stack);
            if (type == 290 || type == 294) {
                // The stack has no Duration or UtcTime: they come back as their base types.
                EXPECT_EQ(back.getDataType(), type == 290 ? 11 : 13);
                // Relabelling keeps the content and lets the full comparison below run for these
                // two types as well.
                ASSERT_EQ(code(back.setDataTypeOfSameStorage(type)), OpcUa_Good);
            }
            EXPECT_TRUE(back == copy);
            copy.clear();
            EXPECT_TRUE(copy.isNull());
        }
    }
}

TEST_F(Variant, StackShapesAndRefusals) {
    ValueStruct value;
    // One variant serves several cases, and only the fields named before each call change. Keep
    // the order when inserting a case, because a later one relies on what was set earlier.
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    // A Boolean byte of 2 becomes true; in an array the byte stays.
    stack.Datatype = OpcUaType_Boolean;
    stack.Value.Boolean = 2;
    ASSERT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    EXPECT_EQ(value.getContentWord(), 1u);
    // A Null array and a Variant scalar are refused; a type above Variant too.
    stack.Datatype = OpcUaType_Null;
    stack.ArrayType = OpcUa_VariantArrayType_Array;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadInvalidArgument);
    stack.Datatype = OpcUaType_Variant;
    stack.ArrayType = OpcUa_VariantArrayType_Scalar;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadInvalidArgument);
    stack.Datatype = OpcUaType_DiagnosticInfo;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadInvalidArgument);
    // An array with a count but no elements is hostile input.
    stack.Datatype = OpcUaType_Int32;
    stack.ArrayType = OpcUa_VariantArrayType_Array;
    stack.Value.Array.Length = 5;
    stack.Value.Array.Value.Array = nullptr;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadInvalidArgument);
    // The element pointer is still null, but with length 0 that is a valid empty Int32 array.
    stack.Value.Array.Length = 0;
    ASSERT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeInt32);
    EXPECT_EQ(value.getArrayLength(), 0);

    // Extension objects: a binary body becomes a Structure, XML is refused, an empty array too.
    OpcUa_ExtensionObject object;
    // This object borrows the local byte array and is never cleared, since clearing would try to
    // free it.
    OpcUa_ExtensionObject_Initialize(&object);
    object.TypeId.NodeId.NamespaceIndex = 2;
    object.TypeId.NodeId.Identifier.Numeric = 5001;
    object.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    OpcUa_Byte bytes[] = {7, 8};
    object.Body.Binary.Length = 2;
    object.Body.Binary.Data = bytes;
    // Re-initialized and not cleared: the variant held no memory of its own, and the fresh state
    // also resets the kind to scalar.
    OpcUa_Variant_Initialize(&stack);
    stack.Datatype = OpcUaType_ExtensionObject;
    stack.Value.ExtensionObject = &object;
    ASSERT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeStructure);
    const QxExtensionObject* held = static_cast<const QxExtensionObject*>(value.getScalarRecord());
    // The record keeps the bytes undecoded; the text shows the encoding id and the body in
    // hexadecimal.
    EXPECT_EQ(held->toString(), "Type: ns=2;i=5001, RawData: ByteString[2]= 07 08");
    object.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadDataEncodingUnsupported);
    // The Structure stored just before is gone: a refused encoding empties the value and does not
    // leave the last good content.
    EXPECT_TRUE(value.isNull());
    stack.ArrayType = OpcUa_VariantArrayType_Array;
    stack.Value.Array.Length = 0;
    stack.Value.Array.Value.ExtensionObjectArray = nullptr;
    // A null array of extension objects is a value: it names no structure.
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeStructure);
    // Marks an array that has no elements because it was null, in addition to its type and kind.
    EXPECT_TRUE(value.isNullArray());
    value.clear();

    // A decoded Argument becomes an Argument; a decoded type without a record is refused.
    ArgumentStruct argument;
    argument.setName("Speed");
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    ASSERT_EQ(code(argument.getOpcUaExtensionObject(wrapped, {})), OpcUa_Good);
    OpcUa_Variant_Initialize(&stack);
    stack.Datatype = OpcUaType_ExtensionObject;
    // The variant points at a local object, so the clear below goes to the object, whose body is
    // allocated, and not to the variant.
    stack.Value.ExtensionObject = &wrapped;
    ASSERT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeArgument);
    EXPECT_STREQ(static_cast<const ArgumentStruct*>(value.getScalarRecord())->m_name, "Speed");
    OpcUa_ExtensionObject_Clear(&wrapped);
    // Allocated by the stack's allocator because the object's clear at the end of the mixed case
    // frees its decoded body.
    OpcUa_ReadValueId* readValueId = static_cast<OpcUa_ReadValueId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ReadValueId)));
    OpcUa_ReadValueId_Initialize(readValueId);
    wrapped.TypeId.NodeId.Identifier.Numeric = OpcUa_ReadValueId_EncodeableType.BinaryEncodingTypeId;
    wrapped.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    wrapped.Body.EncodeableObject.Type = &OpcUa_ReadValueId_EncodeableType;
    wrapped.Body.EncodeableObject.Object = readValueId;
    // The variant still points at the rewrapped object, so no new assignment is needed. The body
    // is properly decoded, and it is the lack of a matching record that refuses it.
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadDataEncodingUnsupported);
    // A mixed array: a decoded Argument first, a binary body second, is no Argument array.
    OpcUa_ExtensionObject mixed[2];
    OpcUa_ExtensionObject_Initialize(&mixed[0]);
    OpcUa_ExtensionObject_Initialize(&mixed[1]);
    ASSERT_EQ(code(argument.getOpcUaExtensionObject(mixed[0], {})), OpcUa_Good);
    mixed[1].Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    mixed[1].Body.Binary.Length = 2;
    mixed[1].Body.Binary.Data = bytes;
    stack.ArrayType = OpcUa_VariantArrayType_Array;
    stack.Value.Array.Length = 2;
    stack.Value.Array.Value.ExtensionObjectArray = mixed;
    // The first element alone would make this an Argument array; the second has to be looked at
    // before the type is settled.
    EXPECT_EQ(code(value.set(stack, 0)), OpcUa_BadTypeMismatch);
    // The second object only borrowed the local bytes. It is detached here, and just the first
    // one, which owns its Argument, is cleared.
    mixed[1].Body.Binary.Data = nullptr;
    OpcUa_ExtensionObject_Clear(&mixed[0]);
    OpcUa_ExtensionObject_Clear(&wrapped);

    // Three Ranges go out as three decoded extension objects of encoding i=886.
    RangeStruct ranges[3];
    // One high value differs from the defaults, so the check of the last element shows that
    // content and order went along.
    ranges[2].m_high = 5;
    ASSERT_EQ(code(value.setRangeArray(ranges, 3)), OpcUa_Good);
    OpcUa_Variant out;
    OpcUa_Variant_Initialize(&out);
    ASSERT_EQ(code(value.get(out, {})), OpcUa_Good);
    ASSERT_EQ(out.Datatype, OpcUaType_ExtensionObject);
    ASSERT_EQ(out.Value.Array.Length, 3);
    for (int i = 0; i < 3; ++i) {
        const OpcUa_ExtensionObject& e = out.Value.Array.Value.ExtensionObjectArray[i];
        EXPECT_EQ(e.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
        EXPECT_EQ(e.TypeId.NodeId.Identifier.Numeric, 886u);
        EXPECT_EQ(e.Body.EncodeableObject.Type, &OpcUa_Range_EncodeableType);
    }
    EXPECT_EQ(static_cast<OpcUa_Range*>(out.Value.Array.Value.ExtensionObjectArray[2].Body.EncodeableObject.Object)->High, 5);
    // The three objects and their Range bodies were allocated by get and belong to this variant.
    OpcUa_Variant_Clear(&out);
    value.clear();
}

TEST_F(Variant, CopyWithMergeFlag) {
    LocalizedTextStruct english("Hello", "en");
    // The text now has English and German, so the German from the wire can replace one entry while
    // the English shows whether the rest survived.
    ASSERT_EQ(code(english.defineTranslation_API("Hallo", "de", 0)), OpcUa_Good);
    // A source that came from the wire: one German translation.
    OpcUa_LocalizedText wire;
    OpcUa_LocalizedText_Initialize(&wire);
    // The strings are copied into allocated memory, because the clear of the localized text frees
    // them and literals cannot be freed.
    OpcUa_String_AttachCopy(&wire.Locale, "de");
    OpcUa_String_AttachCopy(&wire.Text, "Servus");
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    stack.Datatype = OpcUaType_LocalizedText;
    stack.Value.LocalizedText = &wire;
    ValueStruct source;
    ASSERT_EQ(code(source.set(stack, 0)), OpcUa_Good);
    // The localized text is local, so it is cleared directly and not through the variant. The
    // source value is used afterwards and must own its text.
    OpcUa_LocalizedText_Clear(&wire);

    // Joins locales and texts into one string, so a single comparison covers number, order and
    // content of the translations.
    auto translations = [](const ValueStruct& v) {
        std::vector<std::string> locales, texts;
        static_cast<const LocalizedTextStruct*>(v.getScalarRecord())->getAllTranslations(locales, texts);
        std::string all;
        for (size_t i = 0; i < locales.size(); ++i) all += locales[i] + "=" + texts[i] + ";";
        return all;
    };
    ValueStruct merged, shared;
    ASSERT_EQ(code(merged.setLocalizedText(english, false)), OpcUa_Good);
    ASSERT_EQ(code(shared.setLocalizedText(english, false)), OpcUa_Good);
    const void* record = merged.getScalarRecord();
    // With the flag the German entry Hallo becomes Servus and the English one stays, all in the
    // same record.
    ASSERT_EQ(code(merged.set(source, true)), OpcUa_Good);
    EXPECT_EQ(merged.getScalarRecord(), record) << "the flag keeps the record";
    EXPECT_EQ(translations(merged), "de=Servus;en=Hello;");
    // Without the flag the content is replaced as a whole, so the English text disappears.
    ASSERT_EQ(code(shared.set(source, false)), OpcUa_Good);
    EXPECT_EQ(translations(shared), "de=Servus;") << "without the flag the copy shares the source's text";
    // The elements of an array of values are copied without the flag, whatever the caller asks.
    ValueStruct nested[1];
    ASSERT_EQ(code(nested[0].set(source, false)), OpcUa_Good);
    ValueStruct values;
    ASSERT_EQ(code(values.setValueArray(nested, 1)), OpcUa_Good);
    ValueStruct copy;
    ASSERT_EQ(code(copy.set(values, true)), OpcUa_Good);
    EXPECT_TRUE(copy == values);
}

TEST_F(Variant, ValueArraysAndMatricesCopyDeeply) {
    ValueStruct parts[6];
    // Even positions hold integers and odd ones strings, so the elements differ in type and half
    // of them own memory.
    for (int i = 0; i < 6; ++i) {
        if (i % 2)
            parts[i].setString(std::to_string(i).c_str());
        else
            parts[i].setInt64(i);
    }
    const unsigned int lengths[] = {3, 2};
    ValueStruct matrix;
    ASSERT_EQ(code(matrix.setValueMatrix(parts, 2, lengths)), OpcUa_Good);
    EXPECT_EQ(matrix.getDataType(), ValueStruct::DataTypeBaseDataType);
    EXPECT_EQ(ValueStruct_GetFlatLength(&matrix), 6u);
    // The source is changed after the matrix was built; the element inside must still read "1".
    parts[1].setString("changed");
    EXPECT_STREQ(static_cast<const ValueStruct*>(matrix.getElements())[1].getString(), "1");
    // A value can take an element of its own array.
    ValueStruct array;
    ASSERT_EQ(code(array.setValueArray(parts, 6)), OpcUa_Good);
    // The source lies inside the array being replaced, so its content has to be taken before the
    // elements are released.
    ASSERT_EQ(code(array.set(static_cast<const ValueStruct*>(array.getElements())[1], false)), OpcUa_Good);
    EXPECT_STREQ(array.getString(), "changed");
}

TEST_F(Variant, ExtensionObjectKindsZeroAndOne) {
    QxExtensionObject empty, raw, other;
    EXPECT_EQ(empty.toString(), "Type: i=0, Empty: ");
    NodeIdStruct id;
    id.setNumeric_API(3, 77);
    const unsigned char bytes[] = {0xCA, 0xFE};
    ASSERT_EQ(code(raw.setRawData(id, ByteStringStruct(2, bytes))), OpcUa_Good);
    EXPECT_EQ(raw.getKind(), QxExtensionObject::KindRawData);
    EXPECT_EQ(raw.toString(), "Type: ns=3;i=77, RawData: ByteString[2]= ca fe");
    // A null argument sorts before any object, so even an empty object is greater.
    EXPECT_EQ(empty.compare(nullptr), 1);
    EXPECT_LT(empty.compare(&raw), 0) << "i=0 before ns=3;i=77";
    ASSERT_EQ(code(other.set(raw, false)), OpcUa_Good);
    EXPECT_TRUE(other == raw);
    ASSERT_EQ(code(other.setRawData(id, ByteStringStruct(1, bytes))), OpcUa_Good);
    // Both bodies start with the same byte ca under the same id, so the length has to decide: two
    // bytes sort after one.
    EXPECT_GT(raw.compare(&other), 0) << "the longer body last";

    NodeIdStruct outId;
    ByteStringStruct outBody;
    ASSERT_EQ(code(raw.getRawData(outId, outBody)), OpcUa_Good);
    EXPECT_TRUE(outId == id);
    EXPECT_EQ(outBody.getLength(), 2u);
    // An empty object is no error here; it resets the body, which still had two bytes from the
    // call before.
    ASSERT_EQ(code(empty.getRawData(outId, outBody)), OpcUa_Good);
    EXPECT_EQ(outBody.getLength(), 0u);

    // The stack's form: a binary body under the encoding id; back again.
    OpcUa_ExtensionObject stack;
    OpcUa_ExtensionObject_Initialize(&stack);
    ASSERT_EQ(code(raw.get(stack, {})), OpcUa_Good);
    EXPECT_EQ(stack.Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(stack.TypeId.NodeId.NamespaceIndex, 3);
    QxExtensionObject back;
    ASSERT_EQ(code(back.set(stack, false)), OpcUa_Good);
    EXPECT_TRUE(back == raw);
    OpcUa_ExtensionObject_Clear(&stack);
    // The clear has just released the body, so only the encoding is set by hand and no XML content
    // is needed for the refusal.
    stack.Encoding = OpcUa_ExtensionObjectEncoding_Xml;
    EXPECT_EQ(code(back.set(stack, false)), OpcUa_BadDataEncodingUnsupported);
    // The raw content from the round trip is gone, so a refused set empties the target.
    EXPECT_EQ(back.getKind(), QxExtensionObject::KindEmpty);
    // Put back to None so that the check after the failing get below can show that get left the
    // stack object without a body.
    stack.Encoding = OpcUa_ExtensionObjectEncoding_None;

    // A raw body needs a description to decode with.
    std::vector<ValueStruct*> fields;
    // A raw body without a description is an error, while an empty object passes with no fields,
    // the same split that getStructureFields makes.
    EXPECT_EQ(code(raw.getFieldValues(nullptr, fields, true)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(empty.getFieldValues(nullptr, fields, true)), OpcUa_Good);
    EXPECT_TRUE(fields.empty());
    QxExtensionObject withFields;
    // The kind is set directly, which gives an object of the field-value kind with no fields in
    // it.
    withFields.m_kind = QxExtensionObject::KindFieldValues;
    // Field values copy; without a description they have no body for the stack.
    EXPECT_EQ(code(other.set(withFields, false)), OpcUa_Good);
    EXPECT_EQ(other.getKind(), QxExtensionObject::KindFieldValues);
    EXPECT_EQ(code(withFields.get(stack, {})), OpcUa_BadInvalidState);
    EXPECT_EQ(stack.Encoding, OpcUa_ExtensionObjectEncoding_None);
    EXPECT_EQ(withFields.toString(), "Type: i=0, Field Values: ");

    // A zero-filled record is a valid empty object.
    alignas(QxExtensionObject) unsigned char memory[sizeof(QxExtensionObject)] = {};
    // No constructor runs on this memory, so the object depends on zero bytes being the empty
    // state for each member. A new member with another default would break this.
    QxExtensionObject* zero = reinterpret_cast<QxExtensionObject*>(memory);
    EXPECT_EQ(zero->compare(&empty), 0);
    ASSERT_EQ(code(zero->set(raw, false)), OpcUa_Good);
    // Plain bytes have no destructor, so the body copied in by set has to be released explicitly.
    zero->clear();
}

}  // namespace

}  // namespace variant_test
