/* Extension objects: the empty object, raw bodies and field values under a
 * shared description; copies (deep values, shared description), the stack
 * record, the order and the text form, with reference counts and leaks
 * checked. */
#include <gtest/gtest.h>

#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuestruct.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace extensionobject_test {

namespace {

// Drives QxExtensionObject through its three kinds (empty, raw body, field values) and reads the
// result back through kind, text, comparison and the stack record. The helpers build ids, a
// three-byte body and a description without fields, and the tests combine them. Ownership is
// followed through the description's reference count: a holder of field values adds one, and
// clearing or replacing it must give that one back. Several tests hand an object its own content,
// so a setter has to copy its arguments before it releases what it holds.
class ExtensionObject : public CountingAllocator::Fixture {};

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

// Bodies of length 0 to 3 are cut from this array, so a shorter body is a prefix of a longer one
// and only the length can tell them apart. A length above 3 would read past its end.
const unsigned char kBody[] = {0x01, 0x02, 0xAB};

// The returned pointer holds the first reference, so a test that stores one object under the
// description sees a count of 2. Field values under it encode to an empty body because no field is
// added here.
KwCmnPointer<QxStructuredDataTypeDescription> Description(unsigned int encodingId) {
    KwCmnPointer<QxStructuredDataTypeDescription> d(new QxStructuredDataTypeDescription);
    d->setName("Point");
    d->setEncodingId(Numeric(2, encodingId));
    return d;
}

TEST_F(ExtensionObject, EmptyAndRawBodies) {
    QxExtensionObject empty;
    EXPECT_EQ(empty.toString(), "Type: i=0, Empty: ");
    // Both outputs start with content, so the null id and the zero length below show that
    // getRawData overwrites them for an empty object and does not merely leave them alone.
    NodeIdStruct id = Numeric(5, 5);
    ByteStringStruct body(2, kBody);
    ASSERT_EQ(code(empty.getRawData(id, body)), OpcUa_Good);
    EXPECT_TRUE(id.isNull_API());
    EXPECT_EQ(body.getLength(), 0u);

    QxExtensionObject raw;
    ASSERT_EQ(code(raw.setRawData(Numeric(2, 5001), ByteStringStruct(3, kBody))), OpcUa_Good);
    EXPECT_EQ(raw.toString(), "Type: ns=2;i=5001, RawData: ByteString[3]= 01 02 ab");
    unsigned char long61[61];
    for (int i = 0; i < 61; ++i) long61[i] = static_cast<unsigned char>(i);
    QxExtensionObject longBody;
    ASSERT_EQ(code(longBody.setRawData(Numeric(0, 1), ByteStringStruct(61, long61))), OpcUa_Good);
    const std::string text = longBody.toString();
    EXPECT_EQ(text.substr(0, 34), "Type: i=1, RawData: ByteString[61]");
    // The prefix has 34 characters, then comes the equals sign, 60 bytes of a blank and two digits
    // each, and three dots: 34 + 1 + 180 + 3 = 218. The last byte shown is number 59, printed as
    // 3b; byte 60 is cut.
    EXPECT_EQ(text.size(), 34 + 1 + 60 * 3 + 3);
    EXPECT_EQ(text.substr(text.size() - 6), " 3b...") << "60 bytes, then the mark";
    // The arguments may be the object's own fields.
    ASSERT_EQ(code(raw.setRawData(raw.getEncodingNodeIdRef(), raw.getRawDataRef())), OpcUa_Good);
    EXPECT_EQ(raw.toString(), "Type: ns=2;i=5001, RawData: ByteString[3]= 01 02 ab");
}

TEST_F(ExtensionObject, StackRecords) {
    QxExtensionObject raw, back;
    ASSERT_EQ(code(raw.setRawData(Numeric(2, 5001), ByteStringStruct(3, kBody))), OpcUa_Good);
    OpcUa_ExtensionObject stack;
    OpcUa_ExtensionObject_Initialize(&stack);
    ASSERT_EQ(code(raw.get(stack, {})), OpcUa_Good);
    EXPECT_EQ(stack.Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(stack.TypeId.NodeId.NamespaceIndex, 2);
    EXPECT_EQ(stack.Body.Binary.Length, 3);
    ASSERT_EQ(code(back.set(stack, false)), OpcUa_Good);
    EXPECT_TRUE(back == raw);
    // The record is still the test's to release after set was called with false, and clearing it
    // also readies it for the second get further down.
    OpcUa_ExtensionObject_Clear(&stack);

    // Only binary bodies: an XML or a decoded body is refused and empties the object.
    for (OpcUa_ExtensionObjectEncoding encoding :
         {OpcUa_ExtensionObjectEncoding_Xml, OpcUa_ExtensionObjectEncoding_EncodeableObject}) {
        OpcUa_ExtensionObject other;
        OpcUa_ExtensionObject_Initialize(&other);
        other.Encoding = encoding;
        // The id is not null, so the null check below proves that a refused set does not take over
        // the type id of the record it refused.
        other.TypeId.NodeId.Identifier.Numeric = 77;
        // Refilled in each round, because the refusal of the round before left the object empty
        // and a second refusal would then show nothing.
        ASSERT_EQ(code(back.setRawData(Numeric(2, 5001), ByteStringStruct(3, kBody))), OpcUa_Good);
        EXPECT_EQ(code(back.set(other, true)), 0x80390000u);
        EXPECT_EQ(back.getKind(), QxExtensionObject::KindEmpty);
        EXPECT_TRUE(back.getEncodingNodeIdRef().isNull_API());
    }
    // A null extension object from the wire is the empty object under its type id.
    OpcUa_ExtensionObject none;
    OpcUa_ExtensionObject_Initialize(&none);
    none.TypeId.NodeId.NamespaceIndex = 3;
    none.TypeId.NodeId.Identifier.Numeric = 9;
    ASSERT_EQ(code(back.set(none, false)), OpcUa_Good);
    EXPECT_EQ(back.toString(), "Type: ns=3;i=9, Empty: ");
    ASSERT_EQ(code(back.get(stack, {})), OpcUa_Good);
    EXPECT_EQ(stack.Encoding, OpcUa_ExtensionObjectEncoding_None);
    EXPECT_EQ(stack.TypeId.NodeId.Identifier.Numeric, 9u);
    OpcUa_ExtensionObject_Clear(&stack);
}

TEST_F(ExtensionObject, FieldValuesUnderASharedDescription) {
    KwCmnPointer<QxStructuredDataTypeDescription> d = Description(5002);
    ValueStruct x, y;
    x.setDouble(1.5);
    y.setString("label");
    QxExtensionObject object;
    ASSERT_EQ(code(object.setRawData(Numeric(2, 5001), ByteStringStruct(3, kBody))), OpcUa_Good);
    // A null description is refused, but not without effect: the raw body set just before is gone
    // afterwards. A caller cannot count on the old content after a failed call.
    EXPECT_EQ(code(object.setFieldValues(Numeric(2, 5002), nullptr, {&x})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(object.getKind(), QxExtensionObject::KindEmpty);
    EXPECT_EQ(object.getRawDataRef().getLength(), 0u);

    ASSERT_EQ(code(object.setFieldValues(Numeric(2, 5002), d.get(), {&x, &y})), OpcUa_Good);
    EXPECT_EQ(object.getKind(), QxExtensionObject::KindFieldValues);
    // One reference is held by d and one by the object, however many values it stores.
    EXPECT_EQ(d->getRefCount(), 2);
    ASSERT_EQ(object.getFieldCount(), 2u);
    y.setString("changed");
    EXPECT_STREQ(object.getFieldValuesRef()[1].getString(), "label") << "the object owns copies";
    // The text form shows each field's value, after its six blanks and line feed.
    EXPECT_EQ(object.toString(), "Type: ns=2;i=5002, Field Values:       \n" + x.toString() + "      \n" +
                                     object.getFieldValuesRef()[1].toString());
    EXPECT_NE(object.toString().find("label"), std::string::npos);
    EXPECT_NE(object.toString().find("1.5"), std::string::npos);

    // A copy shares the description, owns its values and compares equal.
    QxExtensionObject copy(object);
    // The holders are now d, object and copy. The self-assignment and the self-set below must
    // leave this at 3: releasing the description or the values before reading them would lose the
    // content being copied.
    EXPECT_EQ(d->getRefCount(), 3);
    EXPECT_EQ(copy.getDescription(), d.get());
    EXPECT_NE(copy.getFieldValuesRef(), object.getFieldValuesRef());
    EXPECT_TRUE(copy == object);
    copy = copy;
    EXPECT_EQ(code(copy.set(copy, true)), OpcUa_Good);
    EXPECT_TRUE(copy == object);
    EXPECT_EQ(d->getRefCount(), 3);
    copy.clear();
    EXPECT_EQ(d->getRefCount(), 2);
    EXPECT_EQ(copy.getDescription(), nullptr);

    // The values may be the object's own.
    const ValueStruct* own = &object.getFieldValuesRef()[1];
    // Both the id and the value point into the object that is being rewritten. The value moves
    // from index 1 to index 0, and the count stays at 2 because the old reference is exchanged for
    // a new one to the same description.
    ASSERT_EQ(code(object.setFieldValues(object.getEncodingNodeIdRef(), d.get(), {own})), OpcUa_Good);
    ASSERT_EQ(object.getFieldCount(), 1u);
    EXPECT_STREQ(object.getFieldValuesRef()[0].getString(), "label");
    EXPECT_EQ(d->getRefCount(), 2);

    // No values is kind 2 without values; a null entry empties the object.
    QxExtensionObject none;
    ASSERT_EQ(code(none.setFieldValues(Numeric(2, 5002), d.get(), {})), OpcUa_Good);
    EXPECT_EQ(none.toString(), "Type: ns=2;i=5002, Field Values: ");
    // The valid first entry does not survive the null second one. The object also gives up the
    // description it took in the successful call, so the count falls from 3 back to 2.
    EXPECT_EQ(code(none.setFieldValues(Numeric(2, 5002), d.get(), {&x, nullptr})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(none.getKind(), QxExtensionObject::KindEmpty);
    EXPECT_EQ(d->getRefCount(), 2);

    // A description without fields encodes any values to an empty body.
    OpcUa_ExtensionObject stack;
    OpcUa_ExtensionObject_Initialize(&stack);
    EXPECT_EQ(code(object.get(stack, {})), OpcUa_Good);
    EXPECT_EQ(stack.Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(stack.Body.Binary.Length, 0);
    OpcUa_ExtensionObject_Clear(&stack);
    NodeIdStruct id;
    ByteStringStruct body;
    EXPECT_EQ(code(object.getRawData(id, body)), OpcUa_Good);
    EXPECT_EQ(body.getLength(), 0u);

    // The description outlives its own holder while an object holds it.
    QxStructuredDataTypeDescription* raw = d.get();
    d = nullptr;
    EXPECT_EQ(raw->getRefCount(), 1);
    EXPECT_EQ(object.getDescription()->getName(), "Point");
}

TEST_F(ExtensionObject, ValuesHoldObjectsAndTheirReferences) {
    KwCmnPointer<QxStructuredDataTypeDescription> d = Description(5002);
    ValueStruct field;
    field.setInt32(3);
    QxExtensionObject object;
    ASSERT_EQ(code(object.setFieldValues(Numeric(2, 5002), d.get(), {&field})), OpcUa_Good);
    ValueStruct value;
    ASSERT_EQ(code(value.setExtensionObject(object)), OpcUa_Good);
    EXPECT_EQ(d->getRefCount(), 3);
    ValueStruct copies[2];
    ASSERT_EQ(code(copies[0].set(value, true)), OpcUa_Good);
    ASSERT_EQ(code(copies[1].set(value, false)), OpcUa_Good);
    // Two more references on top of d, object and value: a copy takes its own reference whether
    // the flag is true or false. The array made below adds the sixth.
    EXPECT_EQ(d->getRefCount(), 5);
    EXPECT_TRUE(copies[0] == value);
    ValueStruct array;
    ASSERT_EQ(code(value.toArray(array, false)), OpcUa_Good);
    EXPECT_EQ(array.getDataType(), ValueStruct::DataTypeStructure);
    EXPECT_EQ(d->getRefCount(), 6);
    array.clear();
    copies[0].clear();
    copies[1].clear();
    value.clear();
    EXPECT_EQ(d->getRefCount(), 2);

    // An object can take a copy of an object nested in its own field values.
    ValueStruct nested;
    ASSERT_EQ(code(nested.setExtensionObject(object)), OpcUa_Good);
    QxExtensionObject outer;
    ASSERT_EQ(code(outer.setFieldValues(Numeric(2, 6000), d.get(), {&nested})), OpcUa_Good);
    const QxExtensionObject* inner =
        static_cast<const QxExtensionObject*>(outer.getFieldValuesRef()[0].getScalarRecord());
    // The source lives inside the values that outer is about to replace, so it has to be copied
    // before they are released.
    ASSERT_EQ(code(outer.set(*inner, false)), OpcUa_Good);
    EXPECT_TRUE(outer == object);

    // A zero-filled block is an empty object that takes a copy and is released by clear.
    alignas(QxExtensionObject) unsigned char memory[sizeof(QxExtensionObject)] = {};
    QxExtensionObject* zero = reinterpret_cast<QxExtensionObject*>(memory);
    EXPECT_LT(zero->compare(&outer), 0) << "i=0 before ns=2;i=5002";
    ASSERT_EQ(code(zero->set(object, false)), OpcUa_Good);
    EXPECT_TRUE(*zero == object);
    // No destructor runs for an object placed over plain memory, so this call is what returns its
    // reference to the description.
    zero->clear();
}

TEST_F(ExtensionObject, Order) {
    // The two descriptions share the name Point and differ only in their encoding id, so that id
    // alone decides the case where both objects have the id ns=2;i=7 and equal values.
    KwCmnPointer<QxStructuredDataTypeDescription> d1 = Description(1), d2 = Description(2);
    ValueStruct one, two;
    one.setInt32(1);
    two.setInt32(2);
    auto raw = [](unsigned short ns, unsigned int id, unsigned int length) {
        QxExtensionObject o;
        EXPECT_EQ(code(o.setRawData(Numeric(ns, id), ByteStringStruct(length, kBody))), OpcUa_Good);
        return o;
    };
    auto fields = [](unsigned short ns, unsigned int id, const QxStructuredDataTypeDescription* d,
                     std::vector<const ValueStruct*> values) {
        QxExtensionObject o;
        EXPECT_EQ(code(o.setFieldValues(Numeric(ns, id), d, values)), OpcUa_Good);
        return o;
    };
    // The sign is what a.compare(&b) must yield. It is checked in both directions, so a row with
    // -1 also demands a positive result for b against a, and a row with 0 demands equality both
    // ways.
    struct Case {
        const char* name;
        QxExtensionObject a, b;
        int sign;
    } cases[] = {
        {"empty before a raw body of the same id", QxExtensionObject(), raw(0, 0, 3), -1},
        {"ids first whatever the content", raw(1, 9, 1), raw(2, 1, 3), -1},
        {"the shorter body first", raw(2, 1, 2), raw(2, 1, 3), -1},
        {"equal bodies", raw(2, 1, 3), raw(2, 1, 3), 0},
        {"no body first", raw(2, 1, 0), raw(2, 1, 1), -1},
        {"field values: descriptions by encoding id", fields(2, 7, d2.get(), {&one}), fields(2, 7, d1.get(), {&one}),
         1},
        {"field values: count", fields(2, 7, d1.get(), {&one}), fields(2, 7, d1.get(), {&one, &two}), -1},
        {"field values: values", fields(2, 7, d1.get(), {&two}), fields(2, 7, d1.get(), {&one}), 1},
        {"field values: equal", fields(2, 7, d1.get(), {&one, &two}), fields(2, 7, d1.get(), {&one, &two}), 0},
        {"raw body against field values without a body yet", raw(0, 0, 1), fields(0, 0, d1.get(), {&one}), 1},
        {"field values after an empty object", QxExtensionObject(), fields(0, 0, d1.get(), {}), -1},
    };
    for (const Case& c : cases) {
        const int ab = c.a.compare(&c.b), ba = c.b.compare(&c.a);
        EXPECT_EQ(ab < 0 ? -1 : (ab > 0 ? 1 : 0), c.sign) << c.name;
        EXPECT_EQ(ba < 0 ? -1 : (ba > 0 ? 1 : 0), -c.sign) << c.name;
        EXPECT_EQ(c.a == c.b, c.sign == 0) << c.name;
        EXPECT_EQ(c.a < c.b, c.sign < 0) << c.name;
    }
    // Compared with null, even an object with content reports 1 and does not read through the
    // pointer.
    EXPECT_EQ(raw(0, 0, 1).compare(nullptr), 1);
}

}  // namespace

}  // namespace extensionobject_test
