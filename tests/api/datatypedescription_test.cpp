/*
 * Checks that descriptions of structured and enumerated data types, and the fields and values in
 * them, store what is set and report the right status. Objects are built by the fixture's helpers
 * or by create, filled through setters and read back through getters, with statuses compared as
 * plain numbers. A description takes one successful set per property and then answers
 * cInvalidState, while a refused call leaves it open; fields and values accept replacements,
 * except for a field's type. Several tests also follow the link between a twin and its core
 * object, including what a getter returns once the application has let go of the twin.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/datatypedescription.h"
#include "api/values/nodeid.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxDataTypeDescriptionApi.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"
#include "tests/capi/refusing_allocator.h"
#include "test_status.h"

namespace datatypedescription_test {

using namespace Velquin;

// Typed as unsigned int so that EXPECT_EQ compares them with the results of code() without mixing
// enum and integer; other statuses are cast where they are used.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;

/* The library is loaded as an application loads it: the Creator makes the
 * twins of enumerated values the core hands out. */
class Descriptions : public PelluxFixture::Loaded {
protected:
    // Runs before each test body, so the library is loaded before a helper or a create call needs
    // it. No Creator of the test's own is passed.
    void SetUp() override { load(); }

    // Builds a field that setFields accepts: named and typed. The type is a numeric id in
    // namespace 0, so 11 gives Double. A type can be set only once, so a test that needs another
    // one must pass it here or start from an untyped field. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    static ObjectPointer<FieldDescription> field(const std::string& name, unsigned int type = 6) {
        ObjectPointer<FieldDescription> f = FieldDescription::create();
        EXPECT_EQ(code(f->setName(name)), cGood);
        EXPECT_EQ(code(f->setType(NodeId(0, type))), cGood);
        return f;
    }
    // Builds a named value with its number. Unlike a field's type the number can be set again
    // later, but a description that already holds the value goes on finding it under the old one.
    static ObjectPointer<EnumeratedValueDescription> value(const std::string& name, int number) {
        ObjectPointer<EnumeratedValueDescription> v = EnumeratedValueDescription::create();
        EXPECT_EQ(code(v->setName(name)), cGood);
        EXPECT_EQ(code(v->setValue(number)), cGood);
        return v;
    }
    static std::vector<std::string> names(const std::vector<ObjectPointer<const FieldDescription>>& fields) {
        std::vector<std::string> out;
        for (const auto& f : fields) out.push_back(f.get() == nullptr ? "<none>" : f->getName());
        return out;
    }
    // Same idea for numbers: an empty pointer becomes -1, so a list compared this way should not
    // hold a real value of -1.
    static std::vector<int> numbers(const std::vector<ObjectPointer<const EnumeratedValueDescription>>& values) {
        std::vector<int> out;
        for (const auto& v : values) out.push_back(v.get() == nullptr ? -1 : v->getValue());
        return out;
    }
};

TEST_F(Descriptions, KindsAndCreation) {
    ObjectPointer<StructuredDataTypeDescription> structure = StructuredDataTypeDescription::create();
    ObjectPointer<EnumerationDataTypeDescription> enumeration = EnumerationDataTypeDescription::create();
    ASSERT_NE(structure->getCoreHandle(), nullptr);
    EXPECT_EQ(static_cast<unsigned int>(structure->getDescriptionType()), 1u);
    EXPECT_EQ(static_cast<unsigned int>(enumeration->getDescriptionType()), 2u);
    // addRef returns the new count, so 2 means that exactly one reference existed before, the one
    // held by the pointer.
    EXPECT_EQ(structure->addRef(), 2) << "create hands out the one reference";
    // Gives back the reference taken by the check; without it the pointer's own release would
    // leave the count at 1 and the object would leak.
    structure->release();
}

// Core descriptions made without a twin get one of their own class from the Creator.
TEST_F(Descriptions, TheCreatorMakesTwinsOfCoreDescriptions) {
    void* structure = QxStructuredDataTypeDescription_Internal_Construct(nullptr, true);
    void* enumeration = QxEnumerationDataTypeDescription_Internal_Construct(nullptr, true);
    ASSERT_NE(structure, nullptr);
    ASSERT_NE(enumeration, nullptr);
    // The name is set on the core object before any twin exists, so reading it through the twin
    // later shows that the twin works on this very object.
    ASSERT_EQ(QxDataTypeDescriptionSetName(structure, "Made"), cGood);
    Base* twin = static_cast<Base*>(QxGetApiHandle(structure, true));
    ObjectPointer<StructuredDataTypeDescription> held(dynamic_cast<StructuredDataTypeDescription*>(twin));
    ASSERT_NE(held.get(), nullptr);
    // The handle came with a reference for the caller and held has its own by now, so this one is
    // returned and held alone keeps the twin alive.
    twin->release();
    EXPECT_EQ(held->getName(), "Made");
    EXPECT_EQ(held->getCoreHandle(), structure);
    twin = static_cast<Base*>(QxGetApiHandle(enumeration, true));
    ObjectPointer<EnumerationDataTypeDescription> other(dynamic_cast<EnumerationDataTypeDescription*>(twin));
    ASSERT_NE(other.get(), nullptr);
    twin->release();
    EXPECT_EQ(static_cast<unsigned int>(other->getDescriptionType()), 2u);
}

TEST_F(Descriptions, FieldsAreSetOnceAndChecked) {
    ObjectPointer<StructuredDataTypeDescription> d = StructuredDataTypeDescription::create();
    std::vector<ObjectPointer<const FieldDescription>> got;

    EXPECT_EQ(code(d->setFields({})), cInvalidArgument);
    EXPECT_EQ(code(d->getFields(got)), cGood);
    EXPECT_TRUE(got.empty());

    // Two fields of one name: refused, none kept, and the description is still open.
    EXPECT_EQ(code(d->setFields({field("X"), field("X")})), cInvalidArgument);
    EXPECT_EQ(code(d->getFields(got)), cGood);
    EXPECT_TRUE(got.empty());
    // A field without a type is refused too.
    ObjectPointer<FieldDescription> untyped = FieldDescription::create();
    // With a name in place, the missing type is the only reason left for a refusal.
    untyped->setName("U");
    EXPECT_EQ(code(d->setFields({untyped})), cInvalidArgument);

    // Kept in a named list so that the twins outlive setFields. With temporaries the application's
    // references would be gone before getFields, and the pointer comparisons below would have
    // nothing to match.
    const std::vector<ObjectPointer<FieldDescription>> first = {field("X"), field("Y", 11)};
    EXPECT_EQ(code(d->setFields(first)), cGood);
    // Z is a valid field, so the refusal comes from the earlier success alone; the names read next
    // must not include it.
    EXPECT_EQ(code(d->setFields({field("Z")})), cInvalidState);
    EXPECT_EQ(code(d->getFields(got)), cGood);
    EXPECT_EQ(names(got), (std::vector<std::string>{"X", "Y"}));
    // The application still holds them: the very objects come back.
    EXPECT_EQ(got[0].get(), first[0].get());
    EXPECT_EQ(got[1].get(), first[1].get());
    // Only the id 11 was given to the field; the name is found from it.
    EXPECT_EQ(got[1]->getTypeName(), "Double");
}

// An empty pointer in the list is refused before anything reaches the core.
TEST_F(Descriptions, EmptyPointersInTheListsAreRefusedAndNothingIsKept) {
    ObjectPointer<StructuredDataTypeDescription> d = StructuredDataTypeDescription::create();
    // The valid field stands first, so this would catch a setter that stores entries until it
    // meets the empty one.
    EXPECT_EQ(code(d->setFields({field("A"), ObjectPointer<FieldDescription>()})), cInvalidArgument);
    std::vector<ObjectPointer<const FieldDescription>> got;
    EXPECT_EQ(code(d->getFields(got)), cGood);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(code(d->setFields({field("A")})), cGood) << "the refused list left the description open";

    ObjectPointer<EnumerationDataTypeDescription> e = EnumerationDataTypeDescription::create();
    // Here the empty pointer comes first and the valid value second, the reverse of the field
    // case.
    EXPECT_EQ(code(e->setEnumeratedValues({ObjectPointer<EnumeratedValueDescription>(), value("On", 1)})),
              cInvalidArgument);
    EXPECT_FALSE(e->isEnumValue(1));
    EXPECT_EQ(code(e->setEnumeratedValues({value("On", 1)})), cGood);
    EXPECT_TRUE(e->isEnumValue(1));
}

TEST_F(Descriptions, EnumeratedValuesAreFiledByNumber) {
    ObjectPointer<EnumerationDataTypeDescription> e = EnumerationDataTypeDescription::create();
    EXPECT_EQ(code(e->setEnumeratedValues({})), cInvalidArgument);
    ObjectPointer<EnumeratedValueDescription> earlierFive = value("Early", 5);
    ObjectPointer<EnumeratedValueDescription> laterFive = value("Late", 5);
    // Given in the order 3, 1, 5, 2, 5, the values come back as 1, 2, 3, 5: sorted by number, with
    // one entry for the two fives. The two fives are held in variables so that the test can tell
    // by pointer which of them stayed.
    ASSERT_EQ(code(e->setEnumeratedValues({value("Three", 3), value("One", 1), earlierFive, value("Two", 2), laterFive})),
              cGood);
    // The number 4 is new and valid, so the status shows that the list is closed, not that the
    // value is wrong.
    EXPECT_EQ(code(e->setEnumeratedValues({value("Four", 4)})), cInvalidState);

    std::vector<ObjectPointer<const EnumeratedValueDescription>> values;
    EXPECT_EQ(code(e->getEnumeratedValues(values)), cGood);
    EXPECT_EQ(numbers(values), (std::vector<int>{1, 2, 3, 5}));
    ObjectPointer<const EnumeratedValueDescription> five;
    EXPECT_EQ(code(e->getEnumeratedValue(5, five)), cGood);
    EXPECT_EQ(five.get(), laterFive.get()) << "the later of two equal numbers";

    // A number that is not there empties the pointer, also one that held a value.
    ObjectPointer<const EnumeratedValueDescription> p;
    EXPECT_EQ(code(e->getEnumeratedValue(7, p)), static_cast<unsigned int>(OpcUa_BadOutOfRange));
    EXPECT_EQ(p.get(), nullptr);
    // Fills the pointer first; otherwise a call that left it untouched would pass the null check
    // as well.
    p = five;
    EXPECT_EQ(code(e->getEnumeratedValue(7, p)), static_cast<unsigned int>(OpcUa_BadOutOfRange));
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_FALSE(e->isEnumValue(7));
    EXPECT_TRUE(e->isEnumValue(2));

    // A value keeps its place when its number changes afterwards.
    laterFive->setValue(9);
    EXPECT_TRUE(e->isEnumValue(5));
    EXPECT_FALSE(e->isEnumValue(9));
}

// The block below ends the application's references to the field and the value named Gone, while
// the core descriptions keep both entries. What the getters return for them afterwards differs: an
// empty pointer for the field, a fresh twin for the value.
TEST_F(Descriptions, ReleasedTwinsOfFieldsAndValues) {
    ObjectPointer<StructuredDataTypeDescription> d = StructuredDataTypeDescription::create();
    ObjectPointer<EnumerationDataTypeDescription> e = EnumerationDataTypeDescription::create();
    ObjectPointer<FieldDescription> kept = field("Kept");
    {
        ObjectPointer<EnumeratedValueDescription> v = value("Gone", 4);
        // kept is declared outside the block and survives it; the second field is a temporary
        // whose twin loses its last application reference at the end of this statement.
        ASSERT_EQ(code(d->setFields({kept, field("Gone")})), cGood);
        ASSERT_EQ(code(e->setEnumeratedValues({v})), cGood);
    }
    std::vector<ObjectPointer<const FieldDescription>> fields;
    ASSERT_EQ(code(d->getFields(fields)), cGood);
    ASSERT_EQ(fields.size(), 2u) << "the released field is still counted";
    EXPECT_EQ(fields[0].get(), kept.get());
    EXPECT_EQ(fields[1].get(), nullptr) << "a field gets no new twin";

    std::vector<ObjectPointer<const EnumeratedValueDescription>> values;
    ASSERT_EQ(code(e->getEnumeratedValues(values)), cGood);
    ASSERT_EQ(values.size(), 1u);
    ASSERT_NE(values[0].get(), nullptr) << "a value gets a new twin from the Creator";
    EXPECT_EQ(values[0]->getName(), "Gone");
    EXPECT_EQ(values[0]->getValue(), 4);
    // The new twin is the value's twin from now on.
    ObjectPointer<const EnumeratedValueDescription> again;
    ASSERT_EQ(code(e->getEnumeratedValue(4, again)), cGood);
    // values still holds the new twin here, which is why a second lookup can return the same
    // object instead of making another.
    EXPECT_EQ(again.get(), values[0].get());
}

TEST_F(Descriptions, TextsOfDescriptionsAreSetOnceThoseOfFieldsReplaced) {
    ObjectPointer<StructuredDataTypeDescription> d = StructuredDataTypeDescription::create();
    // The three texts follow the same rules, so each is reduced to a setter and a getter and run
    // through one loop. The lambdas capture d by reference and must not outlive it.
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode(const std::string&)> set;
        std::function<std::string()> get;
    } cases[] = {
        {"name", [&](const std::string& t) { return d->setName(t); }, [&] { return d->getName(); }},
        {"version", [&](const std::string& t) { return d->setVersion(t); }, [&] { return d->getVersion(); }},
        {"documentation", [&](const std::string& t) { return d->setDocumentation(t); },
         [&] { return d->getDocumentation(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text is refused without using up the single set, so "first" is still accepted
        // afterwards.
        EXPECT_EQ(code(c.set("")), cInvalidArgument);
        EXPECT_EQ(c.get(), "");
        EXPECT_EQ(code(c.set("first")), cGood);
        EXPECT_EQ(code(c.set("second")), cInvalidState);
        EXPECT_EQ(c.get(), "first");
    }

    ObjectPointer<FieldDescription> f = FieldDescription::create();
    ObjectPointer<EnumeratedValueDescription> v = EnumeratedValueDescription::create();
    // Both rounds use the same two objects, so the second round is a replacement, and it must
    // succeed where a description would answer cInvalidState.
    for (const char* text : {"first", "second"}) {
        EXPECT_EQ(code(f->setName(text)), cGood);
        EXPECT_EQ(code(f->setDocumentation(text)), cGood);
        EXPECT_EQ(code(v->setName(text)), cGood);
        EXPECT_EQ(code(v->setDocumentation(text)), cGood);
    }
    EXPECT_EQ(f->getName(), "second");
    EXPECT_EQ(f->getDocumentation(), "second");
    EXPECT_EQ(v->getName(), "second");
    EXPECT_EQ(v->getDocumentation(), "second");
}

TEST_F(Descriptions, FieldLengthsAndTypes) {
    ObjectPointer<FieldDescription> f = FieldDescription::create();
    EXPECT_EQ(f->getTypeName(), "") << "untyped";
    // Sets a known length first, so that the refused rows below can show that they leave it at 3.
    ASSERT_EQ(code(f->setLength(3)), cGood);
    // The rows share one field and build on each other, so their order matters: after is the
    // length left by all rows so far. Read as signed 32-bit numbers, 0xFFFFFFFE is -2 and
    // 0x80000000 is the lowest value, and both are refused like 0, while 0xFFFFFFFF, which is -1,
    // is accepted and read back unchanged.
    const struct {
        unsigned int length;
        unsigned int status;
        unsigned int after;
    } cases[] = {{0, cInvalidArgument, 3},          {0xFFFFFFFEu, cInvalidArgument, 3}, {0x80000000u, cInvalidArgument, 3},
                 {0xFFFFFFFFu, cGood, 0xFFFFFFFFu}, {1, cGood, 1},                      {7, cGood, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(code(f->setLength(c.length)), c.status);
        EXPECT_EQ(f->getLength(), c.after);
    }

    // The refused id leaves the field untyped, so the next setType still succeeds; only an
    // accepted type closes it, and the attempt after that keeps String.
    EXPECT_EQ(code(f->setType(NodeId(5, 999))), static_cast<unsigned int>(OpcUa_BadDataEncodingInvalid))
        << "an id no dictionary knows";
    EXPECT_EQ(code(f->setType(NodeId(0, 12))), cGood);
    EXPECT_EQ(f->getTypeName(), "String");
    EXPECT_EQ(code(f->setType(NodeId(0, 6))), cInvalidState);
    EXPECT_EQ(f->getTypeName(), "String");
}

TEST_F(Descriptions, AttributeListsComeBackInOrder) {
    const AttributeList pairs = {{"a", "1"}, {"b", "2"}};
    ObjectPointer<StructuredDataTypeDescription> d = StructuredDataTypeDescription::create();
    ObjectPointer<FieldDescription> f = FieldDescription::create();
    ObjectPointer<EnumeratedValueDescription> v = EnumeratedValueDescription::create();
    // The description's setters get this copy, while pairs stays const as the expected value for
    // the comparisons.
    AttributeList in = pairs;
    // Starts with an entry that was never set on any object, so an empty result proves that the
    // getter clears the list even when it has nothing to put in.
    AttributeList out = {{"stale", "x"}};

    EXPECT_EQ(code(d->getCustomAttributes(&out)), cGood);
    EXPECT_TRUE(out.empty()) << "the caller's list is replaced";
    AttributeList none;
    // As with texts, an empty list is refused and the one set remains available for the next call.
    EXPECT_EQ(code(d->setDocumentationAttributes(none)), cInvalidArgument);
    EXPECT_EQ(code(d->setDocumentationAttributes(in)), cGood);
    EXPECT_EQ(code(d->setDocumentationAttributes(in)), cInvalidState);
    EXPECT_EQ(code(d->setCustomAttributes(in)), cGood);
    // Both getters share one signature, so a single loop can call them through member pointers; d
    // is dereferenced first so that the built-in .* operator applies.
    for (auto get : {&DataTypeDescription::getDocumentationAttributes, &DataTypeDescription::getCustomAttributes}) {
        EXPECT_EQ(code(((*d).*get)(&out)), cGood);
        EXPECT_EQ(out, pairs);
    }

    // Fields and values take a new list every time; an empty one empties it.
    EXPECT_EQ(code(f->setDocumentationAttributes(pairs)), cGood);
    EXPECT_EQ(code(f->setCustomAttributes(pairs)), cGood);
    EXPECT_EQ(code(v->setDocumentationAttributes(pairs)), cGood);
    EXPECT_EQ(code(f->getDocumentationAttributes(&out)), cGood);
    EXPECT_EQ(out, pairs);
    EXPECT_EQ(code(f->getCustomAttributes(&out)), cGood);
    EXPECT_EQ(out, pairs);
    EXPECT_EQ(code(v->getDocumentationAttributes(&out)), cGood);
    EXPECT_EQ(out, pairs);
    EXPECT_EQ(code(f->setCustomAttributes({})), cGood);
    // out still holds the two pairs from the value's getter, so finding it empty shows that the
    // field's list was really emptied.
    EXPECT_EQ(code(f->getCustomAttributes(&out)), cGood);
    EXPECT_TRUE(out.empty());
}

TEST_F(Descriptions, ExhaustedMemoryChangesNothing) {
    ObjectPointer<StructuredDataTypeDescription> d = StructuredDataTypeDescription::create();
    // Created before the allocator is installed, so that only the two setters under test run into
    // the refusal.
    ObjectPointer<FieldDescription> f = field("A");
    AttributeList pairs = {{"a", "1"}};
    RefusingAllocator::Install();
    {
        // Allocations are refused while this object lives; the closing brace ends that, so the
        // scope must hold just the calls that are meant to fail.
        RefusingAllocator::Refusal refusal;
        EXPECT_EQ(code(d->setCustomAttributes(pairs)), static_cast<unsigned int>(OpcUa_BadOutOfMemory));
        EXPECT_EQ(code(d->setFields({f})), static_cast<unsigned int>(OpcUa_BadOutOfMemory));
    }
    QxUninitializeMemorySystem();
    std::vector<ObjectPointer<const FieldDescription>> got;
    EXPECT_EQ(code(d->getFields(got)), cGood);
    EXPECT_TRUE(got.empty());
    // Both calls repeat the failed ones with the same arguments. cGood instead of cInvalidState
    // shows that a set that ran out of memory does not count as the one allowed.
    EXPECT_EQ(code(d->setFields({f})), cGood);
    EXPECT_EQ(code(d->setCustomAttributes(pairs)), cGood);
}

}  // namespace datatypedescription_test
