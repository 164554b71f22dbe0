/* Values from the stack's variant: hostile matrix shapes, extension-object
 * arrays of one type only, and the way back for structure arrays through
 * setExtensionArrayOrMatrix and attachExtensionArray, under the counting
 * allocators. */
#include <gtest/gtest.h>

#include <climits>

#include "core/types/argumentstruct.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/relativepathstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/rangestruct.h"
#include "core/types/uahelper.h"
#include "core/types/valuestruct.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace variant_stack_test {

namespace {

// Feeds hand-built stack variants and extension objects to ValueStruct and compares the status and
// the state left behind, then runs the opposite direction and inspects the stack objects it fills.
// Input variants mostly borrow local arrays, so they are not cleared; variants and objects that
// own allocated bodies are cleared at the end of their test. Most targets start with old content
// or a marker, so a refusal that leaves stale data shows up.
class VariantStack : public CountingAllocator::Fixture {};

TEST_F(VariantStack, MatrixShapesAreBoundedBeforeAllocating) {
    double flat[6] = {1, 2, 3, 4, 5, 6};
    // Dimensions are signed here because the stack stores them signed, which lets a case carry a
    // negative length.
    struct Case {
        std::vector<OpcUa_Int32> dimensions;
        unsigned int expected;
    };
    const Case cases[] = {
        {{2, 3}, OpcUa_Good},
        {{2, 0}, OpcUa_BadInvalidArgument},
        {{-2, -3}, OpcUa_BadInvalidArgument},  // a product of two negatives is positive
        {{2, -3}, OpcUa_BadInvalidArgument},
        {{65536, 65536}, OpcUa_BadInvalidArgument},  // beyond the signed 32-bit range
        {{INT_MAX, 2}, OpcUa_BadInvalidArgument},
        {{}, OpcUa_BadInvalidArgument},
    };
    // The products show why each factor and the 64-bit result both matter: 65536 x 65536 is
    // 4294967296, which wraps to 0 in 32 bits, and INT_MAX x 2 is 4294967294, which reads as -2
    // when signed.
    for (const Case& c : cases) {
        OpcUa_Variant stack;
        OpcUa_Variant_Initialize(&stack);
        stack.Datatype = OpcUaType_Double;
        stack.ArrayType = OpcUa_VariantArrayType_Matrix;
        stack.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(c.dimensions.size());
        // The variant borrows the case's vector and the flat array, so OpcUa_Variant_Clear must
        // not run on it: it would free memory that the stack never allocated.
        stack.Value.Matrix.Dimensions = const_cast<OpcUa_Int32*>(c.dimensions.data());
        stack.Value.Matrix.Value.DoubleArray = flat;
        ValueStruct value;
        // The old 7 makes a refusal visible: afterwards the value has to be Null with a zero
        // content word, not the former integer.
        value.setInt32(7);
        EXPECT_EQ(code(value.set(stack, 0)), c.expected) << c.dimensions.size();
        if (c.expected == OpcUa_Good) {
            EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix);
            EXPECT_EQ(ValueStruct_GetFlatLength(&value), 6u);
        } else {
            EXPECT_TRUE(value.isNull());
            EXPECT_EQ(value.getContentWord(), 0u);
        }
    }
}

// Three Ranges with three prepared stack objects.
struct RangeArray {
    RangeStruct ranges[3];
    ValueStruct value;
    RangeArray() {
        // Lows 0 to 2 and highs 10 to 12 differ per element, so a swapped or repeated element
        // would be noticed.
        for (int i = 0; i < 3; ++i) {
            ranges[i].m_low = i;
            ranges[i].m_high = 10 + i;
        }
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function in a
        // form that a constructor does not allow.
        EXPECT_EQ(code(value.setRangeArray(ranges, 3)), OpcUa_Good);
    }
};

TEST_F(VariantStack, StructureArraysGoBackAsDecodedObjects) {
    RangeArray a;
    OpcUa_VariantArrayUnion target;
    // A marker that is never dereferenced: the null found after the call can only have been
    // written by the call itself.
    target.Array = reinterpret_cast<void*>(1);
    // A count of zero is Good and yields a null array, even though the value holds three elements.
    ASSERT_EQ(code(a.value.setExtensionArrayOrMatrix(target, 0, {})), OpcUa_Good);
    EXPECT_EQ(target.Array, nullptr);
    // The value has three Ranges, so a request for four is refused before an array is handed out.
    EXPECT_EQ(code(a.value.setExtensionArrayOrMatrix(target, 4, {})), OpcUa_BadInvalidArgument)
        << "more objects than elements";
    EXPECT_EQ(target.Array, nullptr);

    ASSERT_EQ(code(a.value.setExtensionArrayOrMatrix(target, 3, {})), OpcUa_Good);
    for (int i = 0; i < 3; ++i) {
        OpcUa_ExtensionObject& e = target.ExtensionObjectArray[i];
        EXPECT_EQ(e.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
        EXPECT_EQ(e.TypeId.NodeId.Identifier.Numeric, 886u);
        EXPECT_EQ(e.TypeId.NodeId.NamespaceIndex, 0);
        // Fatal on purpose: the cast in the next check is valid only if the decoded body really is
        // a Range.
        ASSERT_EQ(e.Body.EncodeableObject.Type, &OpcUa_Range_EncodeableType);
        EXPECT_EQ(static_cast<OpcUa_Range*>(e.Body.EncodeableObject.Object)->High, 10 + i);
    }
    // And into a value again: the same three Ranges.
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    stack.Datatype = OpcUaType_ExtensionObject;
    stack.ArrayType = OpcUa_VariantArrayType_Array;
    stack.Value.Array.Length = 3;
    // The union copy hands the allocated objects over to the variant, so the clear below releases
    // them once and target must not be used after it.
    stack.Value.Array.Value = target;
    ValueStruct back;
    ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
    EXPECT_TRUE(back == a.value);
    OpcUa_Variant_Clear(&stack);

    // A type without a stack record has nothing to attach.
    tagValueArrayUnion elements;
    elements.Array = a.ranges;
    // The destination is null and the elements are Ranges under a Double type, so the refusal has
    // to come from the type alone, before either pointer is used.
    EXPECT_EQ(code(ValueStruct::attachExtensionArray(ValueStruct::DataTypeDouble, nullptr, elements, 3, {})),
              OpcUa_BadDataEncodingUnsupported);
}

TEST_F(VariantStack, AttachStopsAtTheFirstFailingElement) {
    // The middle structure cannot go to the stack: the array is refused, not reported Good.
    QxExtensionObject objects[3];
    const unsigned char bytes[] = {1, 2};
    NodeIdStruct type;
    ASSERT_EQ(code(type.setNumeric_API(2, 5001)), OpcUa_Good);
    for (QxExtensionObject& o : objects) ASSERT_EQ(code(o.setRawData(type, ByteStringStruct(2, bytes))), OpcUa_Good);
    // Changing the kind directly gives an object that claims field values but has no description
    // to encode them with, which is what makes its conversion fail.
    objects[1].m_kind = QxExtensionObject::KindFieldValues;

    OpcUa_ExtensionObject stack[3];
    // Initializing first gives each slot the encoding None, so untouched slots can be recognized
    // and all three can be cleared later.
    for (OpcUa_ExtensionObject& e : stack) OpcUa_ExtensionObject_Initialize(&e);
    tagValueArrayUnion elements;
    elements.Array = objects;
    // The failure does not roll back: element 0 is already converted when element 1 is refused, so
    // the caller has to clear the partly filled array.
    EXPECT_EQ(code(ValueStruct::attachExtensionArray(ValueStruct::DataTypeStructure, stack, elements, 3, {})),
              OpcUa_BadInvalidState);
    EXPECT_EQ(stack[0].Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(stack[2].Encoding, OpcUa_ExtensionObjectEncoding_None) << "the loop stopped";
    for (OpcUa_ExtensionObject& e : stack) OpcUa_ExtensionObject_Clear(&e);
    // The kind is put back before the destructors run, so the object is released as the raw data
    // it holds.
    objects[1].m_kind = QxExtensionObject::KindRawData;
}

TEST_F(VariantStack, ExtensionArraysHoldOneTypeOnly) {
    RangeStruct range;
    range.m_high = 2;
    ArgumentStruct argument;
    const unsigned char bytes[] = {9};
    OpcUa_ExtensionObject raw;
    OpcUa_ExtensionObject_Initialize(&raw);
    raw.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    raw.TypeId.NodeId.NamespaceIndex = 2;
    // The body is copied into allocated memory because clearing the extension object frees it; the
    // local array could not be freed.
    ASSERT_EQ(code(UaHelper::OpcUa_ByteString_Copy(&raw.Body.Binary, bytes, 1)), OpcUa_Good);

    OpcUa_ExtensionObject ranges[2], mixed[2], rawFirst[2];
    for (int i = 0; i < 2; ++i) {
        OpcUa_ExtensionObject_Initialize(&ranges[i]);
        OpcUa_ExtensionObject_Initialize(&mixed[i]);
        OpcUa_ExtensionObject_Initialize(&rawFirst[i]);
        ASSERT_EQ(code(range.getOpcUaExtensionObject(ranges[i])), OpcUa_Good);
    }
    // Both elements of this array are decoded, but one is a Range and the other an Argument, so
    // equal encodings alone do not make a uniform array.
    ASSERT_EQ(code(range.getOpcUaExtensionObject(mixed[0])), OpcUa_Good);
    ASSERT_EQ(code(argument.getOpcUaExtensionObject(mixed[1], {})), OpcUa_Good);
    rawFirst[0] = raw;  // shares the body: cleared once below
    // Here the raw body comes first and the decoded Range second, so the check must also work when
    // the first element names no decoded type.
    ASSERT_EQ(code(range.getOpcUaExtensionObject(rawFirst[1])), OpcUa_Good);

    struct Case {
        OpcUa_ExtensionObject* objects;
        unsigned int expected;
    };
    for (const Case& c : {Case{ranges, OpcUa_Good}, Case{mixed, OpcUa_BadTypeMismatch},
                          Case{rawFirst, OpcUa_BadTypeMismatch}}) {
        OpcUa_Variant stack;
        OpcUa_Variant_Initialize(&stack);
        stack.Datatype = OpcUaType_ExtensionObject;
        stack.ArrayType = OpcUa_VariantArrayType_Array;
        stack.Value.Array.Length = 2;
        // The variant only points at the case's objects. They are cleared one by one at the end,
        // and the variant itself is not.
        stack.Value.Array.Value.ExtensionObjectArray = c.objects;
        ValueStruct value;
        EXPECT_EQ(code(value.set(stack, 0)), c.expected);
        // A type mismatch does not leave a scalar Null: the value stays an array, with data type
        // Null and no elements.
        if (c.expected != OpcUa_Good) {
            EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
            EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeNull);
            EXPECT_EQ(value.getElements(), nullptr);
        } else {
            EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeRange);
        }
    }
    for (int i = 0; i < 2; ++i) {
        OpcUa_ExtensionObject_Clear(&ranges[i]);
        OpcUa_ExtensionObject_Clear(&mixed[i]);
        OpcUa_ExtensionObject_Clear(&rawFirst[i]);
    }
}

}  // namespace

namespace {

TEST_F(VariantStack, QualifiedNamesComeAndGo) {
    // The second name stays at its default, so the array also carries an empty name through the
    // round trip.
    QualifiedNameStruct names[2];
    ASSERT_EQ(code(names[0].setNameAndIndex_API("Motor", 2)), OpcUa_Good);
    ValueStruct scalar, array;
    ASSERT_EQ(code(scalar.setQualifiedName(names[0])), OpcUa_Good);
    ASSERT_EQ(code(array.setQualifiedNameArray(names, 2)), OpcUa_Good);
    for (const ValueStruct* value : {&scalar, &array}) {
        OpcUa_Variant stack;
        OpcUa_Variant_Initialize(&stack);
        // The variant owns what get allocates for it, hence the clear at the end of each pass.
        ASSERT_EQ(code(value->get(stack, {})), OpcUa_Good);
        EXPECT_EQ(stack.Datatype, OpcUaType_QualifiedName);
        ValueStruct back;
        ASSERT_EQ(code(back.set(stack, 0)), OpcUa_Good);
        EXPECT_TRUE(back == *value);
        OpcUa_Variant_Clear(&stack);
    }
}

}  // namespace

}  // namespace variant_stack_test
