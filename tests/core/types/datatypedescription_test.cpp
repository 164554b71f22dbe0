/* Data type descriptions: the set-once texts and lists of a description,
 * its stored ids, field descriptions, structured and enumeration
 * descriptions with their reference counts, and the arrays handed out to
 * the flat interface, under the counting allocators. */
#include <gtest/gtest.h>

#include <string>

#include "core/types/enumvaluetypestruct.h"
#include "core/types/qxenumerationdatatypedescription.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "tests/core/types/counting_allocator.h"
#include "test_status.h"

namespace datatypedescription_test {

namespace {

// Exercises structured and enumeration type descriptions, their fields and their enumerated
// values, through the C++ methods and through the _API methods with raw pointers and counts. Each
// test builds its own objects, so the tests need no order among themselves; what they share is the
// fixture with its counting allocators and leak check. Arrays handed out therefore go back through
// QxFreeMemory, and the objects in them through release, before a test ends. Many checks follow
// one path: refused input first, then the accepted call, then the refused repeat, and last what
// clear leaves behind.
class DataTypeDescription : public CountingAllocator::Fixture {};

using CountingAllocator::FailingAllocations;

// The texts go first and the array last, because the array holds the only pointers to them. Each
// text is a block of its own: three names make four blocks, the array and its three texts.
void FreeTexts(char** texts, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
}

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

// The returned pointer holds the only reference, so the tests count up from 1. The statuses of
// both setters are dropped here: with type 0, which setType refuses, the caller would get a field
// without a type and no failure at this point.
KwCmnPointer<QxFieldDescription> Field(const char* name, unsigned int type) {
    KwCmnPointer<QxFieldDescription> field(new QxFieldDescription);
    field->setName(name);
    field->setType(static_cast<tagEnumDataTypeId>(type));
    return field;
}

// One sequence runs over three setter and getter pairs through pointers to members, so a further
// text with the same rules needs just one more row.
TEST_F(DataTypeDescription, TextsAreSetOnceUntilClear) {
    typedef tagEnumStatusCode (QxDataTypeDescription::*Setter)(const char*);
    typedef const char* (QxDataTypeDescription::*Getter)() const;
    struct Case {
        const char* name;
        Setter set;
        Getter get;
    } cases[] = {{"name", &QxDataTypeDescription::setName_API, &QxDataTypeDescription::getName_API},
                 {"version", &QxDataTypeDescription::setVersion_API, &QxDataTypeDescription::getVersion_API},
                 {"documentation", &QxDataTypeDescription::setDocumentation_API,
                  &QxDataTypeDescription::getDocumentation_API}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh description for each row: a text set by the row before can then not influence
        // the result.
        QxStructuredDataTypeDescription d;
        EXPECT_STREQ((d.*c.get)(), "");
        EXPECT_EQ(code((d.*c.set)(nullptr)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code((d.*c.set)("")), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code((d.*c.set)("First")), OpcUa_Good);
        // The refusal alone is not enough: the text is read again afterwards, since a setter could
        // report the error and still have overwritten "First".
        EXPECT_EQ(code((d.*c.set)("Second")), OpcUa_BadInvalidState);
        EXPECT_STREQ((d.*c.get)(), "First");
        d.clear();
        EXPECT_STREQ((d.*c.get)(), "");
        EXPECT_EQ(code((d.*c.set)("Second")), OpcUa_Good);
        EXPECT_STREQ((d.*c.get)(), "Second");
    }
    // The same refusal of an empty name, seen through the plain methods and on the other kind of
    // description.
    QxEnumerationDataTypeDescription e;
    EXPECT_EQ(code(e.setName("")), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(e.setName("Color")), OpcUa_Good);
    EXPECT_EQ(e.getName(), "Color");
}

TEST_F(DataTypeDescription, AttributeListsOfDescriptionsAndFields) {
    const char* names[] = {"a", nullptr, "c"};
    const char* values[] = {"1", "2", nullptr};
    QxStructuredDataTypeDescription d;
    QxFieldDescription field;
    // Both arrays are long enough to be read, so it is the two different counts, 2 against 3, that
    // are refused: the lists are joined by position and need a partner for each entry.
    EXPECT_EQ(code(d.setCustomAttributes_API(2, names, 3, values)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(field.setCustomAttributes_API(2, names, 3, values)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d.setCustomAttributes_API(0, names, 0, values)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(d.setCustomAttributes_API(3, nullptr, 3, values)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(d.setCustomAttributes_API(3, names, 3, values)), OpcUa_Good);
    // Entries are paired by position and an absent text becomes an empty one: position 1 joins
    // null with "2" to {"", "2"}, position 2 joins "c" with null to {"c", ""}.
    const QxAttributeList expected = {{"a", "1"}, {"", "2"}, {"c", ""}};
    EXPECT_EQ(d.getCustomAttributes(), expected);
    // The list is set once as a whole: a second call neither replaces it nor adds to it.
    EXPECT_EQ(code(d.setCustomAttributes_API(1, names, 1, values)), OpcUa_BadInvalidState);
    EXPECT_EQ(d.getCustomAttributes(), expected);
    // The documentation attributes have a set-once state of their own, so the custom attributes
    // stored above do not block this first call.
    ASSERT_EQ(code(d.setDocumentationAttributes({{"x", "y"}})), OpcUa_Good);
    EXPECT_EQ(code(d.setDocumentationAttributes({{"z", "w"}})), OpcUa_BadInvalidState);

    // A field replaces its lists; count 0 empties them.
    ASSERT_EQ(code(field.setCustomAttributes_API(3, names, 3, values)), OpcUa_Good);
    EXPECT_EQ(field.getCustomAttributes(), expected);
    ASSERT_EQ(code(field.setCustomAttributes_API(0, nullptr, 0, nullptr)), OpcUa_Good);
    EXPECT_TRUE(field.getCustomAttributes().empty());

    // Handed out as two arrays of the installed allocator.
    unsigned int nameCount = 9, valueCount = 9;
    char** outNames = nullptr;
    char** outValues = nullptr;
    EXPECT_EQ(code(d.getCustomAttributes_API(&nameCount, nullptr, &valueCount, &outValues)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(d.getCustomAttributes_API(&nameCount, &outNames, &valueCount, &outValues)), OpcUa_Good);
    ASSERT_EQ(nameCount, 3u);
    ASSERT_EQ(valueCount, 3u);
    // The name at position 1 was given as null; the caller gets an empty text there, not a null
    // pointer.
    EXPECT_STREQ(outNames[1], "");
    EXPECT_STREQ(outValues[1], "2");
    EXPECT_STREQ(outNames[2], "c");
    FreeTexts(outNames, nameCount);
    FreeTexts(outValues, valueCount);
    // The field's list was emptied, so there is nothing to free afterwards. Both pointers still
    // hold the addresses freed just above, which means that the nulls checked below must have been
    // written by this call.
    ASSERT_EQ(code(field.getCustomAttributes_API(&nameCount, &outNames, &valueCount, &outValues)), OpcUa_Good);
    EXPECT_EQ(nameCount + valueCount, 0u);
    EXPECT_EQ(outNames, nullptr);
    EXPECT_EQ(outValues, nullptr);

    // Each of the eight allocations failing: nothing is left, the arrays stay unwritten, the counts hold n.
    char* keep[1] = {nullptr};
    // Each array takes four allocations, itself and three texts, which makes 2 x 4 = 8. With n
    // from 1 to 8 each of them fails once; n = 9 lets the call through and shows that there is no
    // ninth.
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        // The address of a local array serves as a marker. Had the pointers started as null, a
        // call that wrote null on failure could not be told from one that wrote nothing.
        outNames = outValues = keep;
        nameCount = valueCount = 0;
        tagEnumStatusCode status;
        {
            // The inner braces end the forced failure before the checks and the freeing run, so
            // only the call under test meets it.
            FailingAllocations failing(n);
            status = d.getCustomAttributes_API(&nameCount, &outNames, &valueCount, &outValues);
        }
        // A caller has to go by the status and not by the counts: after a failure they say 3
        // although no array was handed out.
        EXPECT_EQ(nameCount, 3u);
        EXPECT_EQ(valueCount, 3u);
        if (n == 9) {
            ASSERT_EQ(code(status), OpcUa_Good) << "eight allocations in all";
            FreeTexts(outNames, nameCount);
            FreeTexts(outValues, valueCount);
        } else {
            EXPECT_EQ(code(status), OpcUa_BadOutOfMemory);
            EXPECT_EQ(outNames, keep);
            EXPECT_EQ(outValues, keep);
        }
    }
}

TEST_F(DataTypeDescription, IdsCarryNoNamespaceIndex) {
    QxStructuredDataTypeDescription d;
    // An id that was never set matches nothing, not even a null id or numeric 0. Without this, a
    // search by id could stop at a description that has none.
    for (const NodeIdStruct& id : {NodeIdStruct(), Numeric(0, 0), Numeric(3, 5000)}) {
        EXPECT_NE(d.compareDataTypeId(id), 0) << id.toString();
        EXPECT_NE(d.compareEncodingId(id), 0) << id.toString();
    }
    // The index is replaced on storing: 3 goes in, 0xFFFF comes out and 5000 stays. The comparison
    // disregards the index of its argument too, so 5000 in namespace 7 matches while 5001 in
    // namespace 3 does not.
    d.setDataTypeId(Numeric(3, 5000));
    EXPECT_EQ(d.getDataTypeId().getNamespaceIndex(), 0xFFFF);
    EXPECT_EQ(d.getDataTypeId().getNumeric(), 5000u);
    EXPECT_EQ(d.compareDataTypeId(Numeric(7, 5000)), 0);
    EXPECT_NE(d.compareDataTypeId(Numeric(3, 5001)), 0);
    NodeIdStruct text;
    text.setString_API(3, "5000");
    EXPECT_NE(d.compareDataTypeId(text), 0) << "another identifier type";
    EXPECT_NE(d.compareEncodingId(Numeric(3, 5000)), 0) << "the encoding id was never set";
    d.setEncodingId(text);
    NodeIdStruct other;
    other.setString_API(9, "5000");
    // String ids follow the same rule: stored from namespace 3, found with namespace 9.
    EXPECT_EQ(d.compareEncodingId(other), 0);
    d.setDataTypeDescriptionId(Numeric(1, 1));
    EXPECT_EQ(d.getDataTypeDescriptionId().getNamespaceIndex(), 0xFFFF);
    d.clear();
    EXPECT_NE(d.compareDataTypeId(Numeric(3, 5000)), 0);
    // The encoding id held a string before clear, so the numeric type shows that the identifier
    // type is reset along with the identifier.
    EXPECT_EQ(d.getEncodingId().getIdentifierType(), NodeIdStruct::IdentifierNumeric);
}

TEST_F(DataTypeDescription, FieldTypeAndLength) {
    QxFieldDescription field;
    EXPECT_EQ(field.getLength(), 1u);
    EXPECT_EQ(field.getTypeName(), "");
    EXPECT_EQ(field.getNamespaceUriOfType(), "");
    // The refused rows sit at the edges: 0, the first value with the top bit set, and the one just
    // below 0xFFFFFFFF, which is itself accepted despite its top bit.
    struct LengthCase {
        unsigned int length;
        unsigned int status;
    } lengths[] = {{0, OpcUa_BadInvalidArgument},          {0x80000000u, OpcUa_BadInvalidArgument},
                   {0xFFFFFFFEu, OpcUa_BadInvalidArgument}, {0xFFFFFFFFu, OpcUa_Good},
                   {0x7FFFFFFFu, OpcUa_Good},               {2, OpcUa_Good}};
    // Follows the last accepted length, so that a refused row is also checked for leaving the
    // length alone. The first three rows are refused and must keep the 1 of a fresh field; the
    // later rows show that a length, unlike a type, may be set again.
    unsigned int held = 1;
    for (const LengthCase& c : lengths) {
        EXPECT_EQ(code(field.setLength_API(c.length)), c.status) << c.length;
        if (c.status == OpcUa_Good) held = c.length;
        EXPECT_EQ(field.getLength(), held);
    }

    // A refused type does not use up the single chance to set one: the next call still succeeds.
    EXPECT_EQ(code(field.setType(static_cast<tagEnumDataTypeId>(0))), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(field.setType(static_cast<tagEnumDataTypeId>(11))), OpcUa_Good);
    EXPECT_EQ(code(field.setType(static_cast<tagEnumDataTypeId>(6))), OpcUa_BadInvalidState);
    EXPECT_EQ(field.getTypeName(), "Double");
    EXPECT_STREQ(field.getTypeName_API(), "Double");
    EXPECT_EQ(field.getNamespaceUriOfType(), "http://opcfoundation.org/UA/");
    KwCmnPointer<QxStructuredDataTypeDescription> nested(new QxStructuredDataTypeDescription);
    // The set-once rule spans both overloads: a built-in type blocks a described one here, and a
    // described type blocks a built-in one further down.
    EXPECT_EQ(code(field.setType(nested, false)), OpcUa_BadInvalidState);

    // A described type: registered (with a namespace URI) when asked for.
    QxFieldDescription described;
    ASSERT_EQ(code(nested->setName("Inner")), OpcUa_Good);
    EXPECT_EQ(code(described.setType(KwCmnPointer<QxStructuredDataTypeDescription>(), false)),
              OpcUa_BadInvalidArgument);
    // With true the description must have a namespace URI, which it lacks at this point. The count
    // read next shows that the refusal took no reference.
    EXPECT_EQ(code(described.setType(nested, true)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(nested->getRefCount(), 1);
    ASSERT_EQ(code(described.setType(nested, false)), OpcUa_Good);
    EXPECT_EQ(nested->getRefCount(), 2) << "the field holds one reference";
    EXPECT_EQ(described.getTypeName(), "Inner");
    EXPECT_EQ(described.getNamespaceUriOfType(), "");
    // The URI is given after setType and still seen through the field, so the field asks the
    // description it holds and keeps no copy.
    nested->setNamespaceUri("urn:model");
    EXPECT_EQ(described.getNamespaceUriOfType(), "urn:model");
    EXPECT_EQ(code(described.setType(static_cast<tagEnumDataTypeId>(6))), OpcUa_BadInvalidState);
    // clear gives the reference back and opens the type for setting again, which the last setType
    // on this field relies on.
    described.clear();
    EXPECT_EQ(nested->getRefCount(), 1);
    EXPECT_EQ(described.getTypeName(), "");
    EXPECT_EQ(code(described.setType(nested, true)), OpcUa_Good) << "registered now";

    EXPECT_EQ(field.getApiObjectType(), ApiClassType_FieldDescription);
}

TEST_F(DataTypeDescription, ClassCodesAnswerOnlyTheirOwn) {
    QxFieldDescription field;
    QxEnumeratedValueDescription value;
    QxStructuredDataTypeDescription structured;
    QxEnumerationDataTypeDescription enumeration;
    // Objects and codes are matched by position, so a new class has to be added at the same place
    // in both arrays and to the loop bounds.
    const ApiObject* objects[] = {&field, &value, &structured, &enumeration};
    const tagEnumApiClassType codes[] = {ApiClassType_FieldDescription, ApiClassType_EnumeratedValueDescription,
                                         ApiClassType_StructuredDataTypeDescription,
                                         ApiClassType_EnumerationDataTypeDescription};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(objects[i]->getApiObjectType(), codes[i]);
        for (size_t j = 0; j < 4; ++j) EXPECT_EQ(objects[i]->isOfType(codes[j]), i == j) << i << " " << j;
        EXPECT_FALSE(objects[i]->isOfType(ApiClassType_None));
    }
    // Compared as plain numbers, so that a renumbering of the enumerators would be noticed.
    EXPECT_EQ(static_cast<unsigned int>(structured.getDescriptionType_API()), 1u);
    EXPECT_EQ(static_cast<unsigned int>(enumeration.getDescriptionType_API()), 2u);
}

TEST_F(DataTypeDescription, FieldsAreSetOnceAndHandedOutWithReferences) {
    KwCmnPointer<QxStructuredDataTypeDescription> d(new QxStructuredDataTypeDescription);
    EXPECT_EQ(code(d->setFields({}, false)), OpcUa_BadInvalidArgument);
    // One null entry refuses the whole list, including the good field before it, and leaves the
    // description open for the set that follows.
    EXPECT_EQ(code(d->setFields({Field("a", 6), KwCmnPointer<QxFieldDescription>()}, false)),
              OpcUa_BadInvalidArgument);
    KwCmnPointer<QxFieldDescription> a = Field("a", 6), b = Field("b", 12);
    ASSERT_EQ(code(d->setFields({a, b}, false)), OpcUa_Good);
    // One reference is held by the local pointer and one by the description.
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_EQ(code(d->setFields({b}, false)), OpcUa_BadInvalidState);

    unsigned int count = 0;
    EXPECT_EQ(code(d->getFields_API(&count, nullptr)), OpcUa_BadInvalidArgument);
    QxFieldDescription** fields = nullptr;
    ASSERT_EQ(code(d->getFields_API(&count, &fields)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(fields[0], a.get());
    EXPECT_EQ(fields[1], b.get());
    EXPECT_EQ(a->getRefCount(), 3) << "one reference for the caller";
    // The references and the array are given back separately, and the objects first, since they
    // are reached through the array.
    for (unsigned int i = 0; i < count; ++i) fields[i]->release();
    QxFreeMemory(fields);
    {
        // Makes the allocation of the array fail. Here the count is written as 0, whereas the
        // attribute lists keep theirs at n.
        FailingAllocations failing(1);
        count = 7;
        EXPECT_EQ(code(d->getFields_API(&count, &fields)), OpcUa_BadOutOfMemory);
        EXPECT_EQ(count, 0u);
    }

    // An explicit clear empties the fields also where others hold them.
    d->clear();
    EXPECT_TRUE(d->getFields().empty());
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(a->getName(), "");
    EXPECT_EQ(a->getTypeName(), "");
    EXPECT_EQ(a->getLength(), 1u);
    ASSERT_EQ(code(d->getFields_API(&count, &fields)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    QxFreeMemory(fields);

    // A description that belongs or belonged to a dictionary takes no fields.
    d->setNamespaceUri("urn:model");
    // The list is already empty after clear, so this refusal comes from the namespace URI and not
    // from the set-once rule.
    EXPECT_EQ(code(d->setFields({Field("c", 6)}, false)), OpcUa_BadInvalidState);

    // Destruction only drops the references: a field the application holds keeps its data.
    KwCmnPointer<QxFieldDescription> kept = Field("kept", 11);
    {
        KwCmnPointer<QxStructuredDataTypeDescription> other(new QxStructuredDataTypeDescription);
        QxFieldDescription* raw[] = {kept.get()};
        ASSERT_EQ(code(other->setFields_API(1, raw)), OpcUa_Good);
        EXPECT_EQ(kept->getRefCount(), 2);
        // This description already has its fields, yet the answer is the argument error: the
        // arguments are checked before the state.
        EXPECT_EQ(code(other->setFields_API(2, nullptr)), OpcUa_BadInvalidArgument);
    }
    // Compare with the clear of the first description, which wiped the name and type of a field
    // still held here. Replacing the destructor's release by a clear would break this.
    EXPECT_EQ(kept->getRefCount(), 1);
    EXPECT_EQ(kept->getName(), "kept");
    EXPECT_EQ(kept->getTypeName(), "Double");
}

TEST_F(DataTypeDescription, EnumeratedValuesByValue) {
    auto value = [](const char* name, int v) {
        KwCmnPointer<QxEnumeratedValueDescription> d(new QxEnumeratedValueDescription);
        d->setName(name);
        d->setValue(v);
        return d;
    };
    KwCmnPointer<QxEnumerationDataTypeDescription> e(new QxEnumerationDataTypeDescription);
    EXPECT_EQ(code(e->setEnumeratedValues({})), OpcUa_BadInvalidArgument);
    KwCmnPointer<QxEnumeratedValueDescription> v1 = value("V1", 1), v2 = value("V2", 2), v3 = value("V3", 1),
                                               low = value("Low", -5);
    // Values are kept by number. v1 and v3 both carry 1, so v3 takes the place of v1 and the
    // reference to v1 is dropped; three of the four remain.
    ASSERT_EQ(code(e->setEnumeratedValues({v1, v2, v3, low})), OpcUa_Good);
    EXPECT_EQ(v1->getRefCount(), 1) << "replaced by the later description of the same value";
    EXPECT_EQ(code(e->setEnumeratedValues({v1})), OpcUa_BadInvalidState);
    EXPECT_TRUE(e->isEnumValue_API(1));
    EXPECT_FALSE(e->isEnumValue(3));
    KwCmnPointer<QxEnumeratedValueDescription> found;
    ASSERT_EQ(code(e->getEnumeratedValueDescription(1, found)), OpcUa_Good);
    EXPECT_EQ(found.get(), v3.get());
    EXPECT_EQ(code(e->getEnumeratedValueDescription(3, found)), OpcUa_BadOutOfRange);
    EXPECT_EQ(found.get(), v3.get()) << "left as it was";
    // Starts as non-null, so the null after the failed look-up must have been written. The raw
    // pointer form resets its result, while the smart pointer form above leaves it alone.
    QxEnumeratedValueDescription* p = v1.get();
    EXPECT_EQ(code(e->getEnumeratedValueDescription_API(3, &p)), 0x803C0000u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(code(e->getEnumeratedValueDescription_API(2, nullptr)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(e->getEnumeratedValueDescription_API(2, &p)), OpcUa_Good);
    EXPECT_EQ(p, v2.get());
    // Held by the local pointer, by the enumeration and by p, which has to be released by hand.
    EXPECT_EQ(v2->getRefCount(), 3);
    p->release();

    unsigned int count = 0;
    QxEnumeratedValueDescription** all = nullptr;
    ASSERT_EQ(code(e->getEnumeratedValues_API(&count, &all)), OpcUa_Good);
    ASSERT_EQ(count, 3u);
    // The order is that of the signed values, -5, 1, 2, and not that of the list passed in; an
    // unsigned order would put -5 last.
    EXPECT_EQ(all[0], low.get());
    EXPECT_EQ(all[1], v3.get());
    EXPECT_EQ(all[2], v2.get());
    for (unsigned int i = 0; i < count; ++i) all[i]->release();
    QxFreeMemory(all);
    EXPECT_EQ(code(e->validateEnumeratedValues({v1})), OpcUa_BadNotImplemented);

    EnumValueTypeStruct record;
    EXPECT_EQ(code(low->fillEnumValue(nullptr)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(low->fillEnumValue(&record)), OpcUa_Good);
    EXPECT_EQ(record.m_value, -5);
    std::string text, locale;
    // The name becomes the display name and carries no locale, so it is asked for with an empty
    // one.
    ASSERT_EQ(code(record.m_displayName.getTranslation({""}, text, locale)), OpcUa_Good);
    EXPECT_EQ(text, "Low");
    EXPECT_EQ(locale, "");
    // No documentation was set on this value, so the description must equal that of a fresh
    // record.
    EXPECT_EQ(record.m_description.toString(), EnumValueTypeStruct().m_description.toString());

    // clear empties the value descriptions (name and value; documentation stays).
    v2->setDocumentation_API("kept");
    e->clear();
    EXPECT_EQ(v2->getName(), "");
    EXPECT_EQ(v2->getValue(), 0);
    EXPECT_EQ(v2->getDocumentation(), "kept");
    EXPECT_EQ(v2->getRefCount(), 1);
    e->setNamespaceUri("urn:model");
    // The values are gone after clear, so it is again the namespace URI that closes the list.
    EXPECT_EQ(code(e->setEnumeratedValues({v1})), OpcUa_BadInvalidState);
}

}  // namespace

}  // namespace datatypedescription_test
