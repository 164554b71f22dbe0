/* Values holding extension objects and identity tokens, raw structure
 * bodies, and the shape checks against ValueRank and ArrayDimensions. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/valuestruct.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace variant_structured_test {

namespace {

// Checks values that carry structures: identity tokens decoded by the stack, raw bodies with their
// encoding id, and arrays and matrices of them, followed by the rank and dimension checks and
// swap. Two helpers prepare the input, one building a raw object in namespace 2 and one passing a
// token through a stack variant. Output arguments are often filled beforehand, so a refusal has to
// be seen clearing them. What getComplexRawArray returns belongs to the test, which has to free
// it.
class VariantStructured : public CountingAllocator::Fixture {};

// The length comes from strlen, so a body given here cannot contain a zero byte. EXPECT is used
// because a function that returns an object cannot hold gtest's fatal assertions.
QxExtensionObject RawObject(unsigned int encoding, const char* body) {
    NodeIdStruct id;
    id.setNumeric_API(2, encoding);
    ByteStringStruct bytes(static_cast<unsigned int>(strlen(body)), reinterpret_cast<const unsigned char*>(body));
    QxExtensionObject object;
    EXPECT_EQ(code(object.setRawData(id, bytes)), OpcUa_Good);
    return object;
}

// A token value as it comes from the stack's variant: a decoded token in an extension object.
void TokenValue(ValueStruct& value, const UserIdentityTokenStruct& token) {
    OpcUa_Variant stack;
    OpcUa_Variant_Initialize(&stack);
    stack.Datatype = OpcUaType_ExtensionObject;
    // Allocated with the stack's allocator because OpcUa_Variant_Clear frees the scalar extension
    // object together with its contents; a local object would not survive that.
    stack.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    // Allocation does not initialize the memory, and the object must be in a defined state before
    // the token is written into it.
    OpcUa_ExtensionObject_Initialize(stack.Value.ExtensionObject);
    // A fatal failure here leaves only this helper, so the calling test goes on with whatever the
    // value held.
    ASSERT_EQ(code(token.get(*stack.Value.ExtensionObject)), OpcUa_Good);
    ASSERT_EQ(code(value.set(stack, 0)), OpcUa_Good);
    // Callers read the value after this clear, so it has to keep its own token and not point into
    // the variant.
    OpcUa_Variant_Clear(&stack);
}

TEST_F(VariantStructured, IdentityTokensFromTheStackTakeTheirKindsDataType) {
    UserNameIdentityTokenStruct name;
    name.setUserName("operator");
    name.setPolicyId(std::string("p1"));
    UserIdentityTokenStruct token;
    ASSERT_EQ(code(token.setUserNameIdentityToken(name)), OpcUa_Good);
    ValueStruct value;
    TokenValue(value, token);
    // The data type follows the kind of token, 322 for a user name token, while toString prints
    // the common name UserIdentityToken.
    EXPECT_EQ(value.getDataType(), 322);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeScalar);
    // The record is the general token struct whatever the kind, so this cast does not depend on
    // the number checked above.
    EXPECT_TRUE(*static_cast<const UserIdentityTokenStruct*>(value.getScalarRecord()) == token);
    EXPECT_EQ(code(value.checkValueRank(-1)), OpcUa_Good);
    EXPECT_EQ(value.toString(), " Value(UserIdentityToken) = " + token.toString() + ";");
}

TEST_F(VariantStructured, ExtensionObjectArrays) {
    ValueStruct value;
    value.setString("old");
    // A null pointer is accepted with count zero and still gives a typed array: Structure, length
    // 0, no elements, and the old string is gone.
    ASSERT_EQ(code(value.setExtensionObjectArray(nullptr, 0, false)), OpcUa_Good);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeStructure);
    EXPECT_EQ(value.getArrayLength(), 0);
    EXPECT_EQ(value.getElements(), nullptr);
    // With a count of two the same null pointer is an error, and it empties the value that was an
    // empty array before.
    EXPECT_EQ(code(value.setExtensionObjectArray(nullptr, 2, false)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());

    const QxExtensionObject objects[] = {RawObject(5001, "ab"), RawObject(5001, "cd"), RawObject(5001, "ef")};
    ASSERT_EQ(code(value.setExtensionObjectArray(objects, 3, true)), OpcUa_Good);
    const QxExtensionObject* held = static_cast<const QxExtensionObject*>(value.getElements());
    EXPECT_TRUE(held[2] == objects[2]);
    // This form takes elements, count and start index. One object at index 2 ends at 3, exactly
    // the length, so it replaces the last element.
    ASSERT_EQ(code(value.setExtensionObjectArray(objects, 1, 2, false)), OpcUa_Good);
    EXPECT_TRUE(static_cast<const QxExtensionObject*>(value.getElements())[2] == objects[0]);
    // Two objects from index 2 would end at 4, beyond the length of 3.
    EXPECT_EQ(code(value.setExtensionObjectArray(objects, 2, 2, false)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull()) << "an offset form outside the array empties the value";
}

TEST_F(VariantStructured, RawBodies) {
    NodeIdStruct encoding;
    ByteStringStruct body;
    ValueStruct value;
    EXPECT_EQ(code(value.setComplexRaw(nullptr, &body)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    encoding.setNumeric_API(3, 77);
    // The length is given explicitly, so the literal's closing zero byte is not part of the body.
    body.init(4, reinterpret_cast<const unsigned char*>("\x01\x02\x03\x04"));
    ASSERT_EQ(code(value.setComplexRaw(&encoding, &body)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeStructure);

    NodeIdStruct outId;
    ByteStringStruct outBody;
    ASSERT_EQ(code(value.getComplexRaw(&outId, &outBody)), OpcUa_Good);
    EXPECT_TRUE(outId == encoding);
    EXPECT_TRUE(outBody == body);
    EXPECT_EQ(code(value.getComplexRaw(&outId, nullptr)), OpcUa_BadInvalidArgument);
    // The id still held ns=3;i=77 from the successful call, so a null id shows that the refused
    // call wrote to it.
    EXPECT_TRUE(outId.isNull_API()) << "the given output is cleared";

    // An array: BadInvalidState, both outputs cleared.
    const QxExtensionObject objects[] = {RawObject(5001, "ab")};
    ValueStruct array;
    ASSERT_EQ(code(array.setExtensionObjectArray(objects, 1, false)), OpcUa_Good);
    // Both outputs are filled again, otherwise the checks below could not tell clearing from
    // leaving them alone.
    outId.set(encoding);
    outBody.set(body);
    EXPECT_EQ(code(array.getComplexRaw(&outId, &outBody)), OpcUa_BadInvalidState);
    EXPECT_TRUE(outId.isNull_API());
    EXPECT_EQ(outBody.getLength(), 0u);

    // A raw body needs a description to decode with.
    std::vector<ValueStruct*> fields;
    // The array is refused because it is no single structure, and the scalar below because its raw
    // bytes have no description; both report the same status.
    EXPECT_EQ(code(array.getStructureFields(nullptr, fields)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(value.getStructureFields(nullptr, fields)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(fields.empty());
    QxExtensionObject empty;
    ValueStruct emptyValue;
    ASSERT_EQ(code(emptyValue.setExtensionObject(empty, false)), OpcUa_Good);
    // An empty object has nothing to decode, so the missing description is accepted and the field
    // list stays empty.
    EXPECT_EQ(code(emptyValue.getStructureFields(nullptr, fields)), OpcUa_Good);
    EXPECT_TRUE(fields.empty());
}

TEST_F(VariantStructured, RawBodiesOfAMatrix) {
    std::vector<QxExtensionObject> objects;
    // The body lengths 1, 2, 3, 1, 2, 3 let the checks recognize a position by its length, and the
    // shared encoding 5002 lets one id stand for the whole matrix.
    for (const char* body : {"a", "bb", "ccc", "d", "ee", "fff"}) objects.push_back(RawObject(5002, body));
    const unsigned int dims[] = {2, 3};
    ValueStruct matrix;
    ASSERT_EQ(code(matrix.setExtensionObjectMatrix(objects.data(), 2, dims, false)), OpcUa_Good);
    EXPECT_EQ(matrix.getDataType(), ValueStruct::DataTypeStructure);

    NodeIdStruct encoding;
    // The counts start at 99 so that the zero seen after a refusal must have been written.
    unsigned int count = 99, dimensionCount = 99;
    ByteStringStruct* bodies = nullptr;
    unsigned int* lengths = nullptr;
    // The requested kind has to match the value's own kind; a matrix is not handed out as a flat
    // array.
    EXPECT_EQ(code(matrix.getComplexRawArray(ValueStruct::ArrayTypeArray, &encoding, &count, &bodies,
                                             &dimensionCount, &lengths)),
              OpcUa_BadInvalidState);
    // For a matrix the two dimension outputs are required, since the bodies alone would lose the
    // shape.
    EXPECT_EQ(code(matrix.getComplexRawArray(ValueStruct::ArrayTypeMatrix, &encoding, &count, &bodies, nullptr,
                                             nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bodies, nullptr);
    ASSERT_EQ(code(matrix.getComplexRawArray(ValueStruct::ArrayTypeMatrix, &encoding, &count, &bodies,
                                             &dimensionCount, &lengths)),
              OpcUa_Good);
    ASSERT_EQ(count, 6u);
    ASSERT_EQ(dimensionCount, 2u);
    EXPECT_EQ(lengths[0], 2u);
    EXPECT_EQ(lengths[1], 3u);
    EXPECT_EQ(encoding.getNumeric(), 5002u);
    // Bodies come in flat order with the last dimension running fastest: index 5 is row 1, column
    // 2, the body "fff".
    EXPECT_EQ(bodies[5].getLength(), 3u);
    EXPECT_EQ(bodies[1].getLength(), 2u);
    // The caller owns the result. Each body's bytes go first, because their pointers lie in the
    // block that is freed next.
    for (unsigned int i = 0; i < count; ++i) bodies[i].clear();
    QxFreeMemory(bodies);
    QxFreeMemory(lengths);

    std::vector<std::vector<ValueStruct*>> fields;
    EXPECT_EQ(code(matrix.getStructureFieldsArray(ValueStruct::ArrayTypeMatrix, nullptr, fields, nullptr, nullptr)),
              OpcUa_BadInvalidArgument);
    // The description is null in both calls, but here the requested kind is wrong as well, and
    // that is reported as BadInvalidState.
    EXPECT_EQ(code(matrix.getStructureFieldsArray(ValueStruct::ArrayTypeArray, nullptr, fields, &dimensionCount,
                                                  &lengths)),
              OpcUa_BadInvalidState);
}

TEST_F(VariantStructured, ShapesAgainstValueRankAndArrayDimensions) {
    ValueStruct scalar, array, matrix;
    scalar.setInt32(1);
    const int five[] = {1, 2, 3, 4, 5};
    array.setInt32Array(five, 5);
    const int six[] = {1, 2, 3, 4, 5, 6};
    const unsigned int dims[] = {2, 3};
    matrix.setInt32Matrix(six, 2, dims);

    // Rank -3 takes a scalar or one dimension, -2 takes any shape, -1 a scalar only, 0 one or more
    // dimensions, and a positive rank exactly that many. Anything below -3 is refused.
    struct RankCase {
        const ValueStruct* value;
        int rank;
        unsigned int status;
    } ranks[] = {
        {&scalar, -3, OpcUa_Good},          {&scalar, -2, OpcUa_Good},          {&scalar, -1, OpcUa_Good},
        {&scalar, 0, OpcUa_BadTypeMismatch}, {&scalar, 1, OpcUa_BadTypeMismatch}, {&scalar, -4, OpcUa_BadTypeMismatch},
        {&array, 1, OpcUa_Good},            {&array, 0, OpcUa_Good},            {&array, -3, OpcUa_Good},
        {&array, -2, OpcUa_Good},           {&array, -1, OpcUa_BadTypeMismatch}, {&array, 2, OpcUa_BadTypeMismatch},
        {&matrix, 2, OpcUa_Good},           {&matrix, 0, OpcUa_Good},           {&matrix, -2, OpcUa_Good},
        {&matrix, -3, OpcUa_BadTypeMismatch}, {&matrix, -1, OpcUa_BadTypeMismatch}, {&matrix, 3, OpcUa_BadTypeMismatch},
        {&matrix, 1, OpcUa_BadTypeMismatch},
    };
    for (const RankCase& c : ranks)
        EXPECT_EQ(code(c.value->checkValueRank(c.rank)), c.status)
            << "kind " << c.value->getValueRank() << " rank " << c.rank;

    // A zero length leaves that dimension open. For an array the length is an upper limit: five
    // elements fit 5 and 10 but not 4. For a matrix a nonzero length has to match, so 2 x 3 is
    // refused against {2, 4}.
    struct DimensionCase {
        const ValueStruct* value;
        std::vector<unsigned int> lengths;
        unsigned int status;
    } shapes[] = {
        {&scalar, {}, OpcUa_Good},           {&scalar, {1}, OpcUa_BadTypeMismatch},
        {&array, {0}, OpcUa_Good},           {&array, {5}, OpcUa_Good},
        {&array, {10}, OpcUa_Good},          {&array, {4}, OpcUa_BadTypeMismatch},
        {&array, {5, 1}, OpcUa_BadTypeMismatch}, {&array, {}, OpcUa_Good},
        {&matrix, {2, 0}, OpcUa_Good},       {&matrix, {0, 0}, OpcUa_Good},
        {&matrix, {2, 3}, OpcUa_Good},       {&matrix, {2, 4}, OpcUa_BadTypeMismatch},
        {&matrix, {2}, OpcUa_BadTypeMismatch}, {&matrix, {}, OpcUa_BadInternalError},
    };
    // An empty list is passed as null with count zero. That is Good for a scalar or an array,
    // while a matrix answers it with BadInternalError.
    for (const DimensionCase& c : shapes)
        EXPECT_EQ(code(c.value->checkArrayDimensions(static_cast<unsigned int>(c.lengths.size()),
                                                     c.lengths.empty() ? nullptr : c.lengths.data())),
                  c.status)
            << "kind " << c.value->getValueRank() << " count " << c.lengths.size();
    // A count of one promises a list, so null is an argument error here and not the "no limits" of
    // count zero.
    EXPECT_EQ(code(array.checkArrayDimensions(1, nullptr)), OpcUa_BadInvalidArgument);

    // getValueRank counts dimensions, so a scalar gives 0 and not -1. The result cannot be passed
    // on to checkValueRank, where 0 refuses a scalar.
    EXPECT_EQ(scalar.getValueRank(), 0);
    EXPECT_EQ(array.getValueRank(), 1);
    EXPECT_EQ(matrix.getValueRank(), 2);
}

TEST_F(VariantStructured, SwapExchangesWithoutCopying) {
    ValueStruct a, b;
    a.setString("text");
    const int numbers[] = {1, 2};
    b.setInt32Array(numbers, 2);
    // Both addresses are kept from before the swap; finding them in the other value shows that
    // ownership moved and nothing was allocated anew.
    const char* text = a.getString();
    const void* block = b.getElements();
    a.swap(b);
    EXPECT_EQ(a.getDataType(), ValueStruct::DataTypeInt32);
    EXPECT_EQ(a.getElements(), block);
    EXPECT_STREQ(b.getString(), "text");
    EXPECT_EQ(b.getString(), text) << "the same text, not a copy";
    // Swapping a value with itself must not release or lose its content.
    a.swap(a);
    EXPECT_EQ(a.getArrayLength(), 2);
}

}  // namespace

}  // namespace variant_structured_test
