// The data type description functions: construction, set-once texts, field lengths, attribute lists (also when
// memory runs out), fields and enumerated values handed out with a reference each, and their trace records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/QxDataTypeDescriptionApi.h"
#include "capi/nth_allocation.h"
#include "core/types/qxenumerationdatatypedescription.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "library_marked_running.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "test_status.h"
#include "utils/log_capture.h"

namespace datatypedescription_functions_test {

namespace {

// The flat functions answer with plain unsigned numbers, so the expected codes are plain numbers
// too. In OPC UA the two top bits of a status carry its severity: 0x80020000 starts with binary
// 10, which is bad, and 0 is good.
constexpr unsigned int Good = 0;
constexpr unsigned int BadInternalError = 0x80020000u;
constexpr unsigned int BadOutOfMemory = 0x80030000u;
constexpr unsigned int BadOutOfRange = 0x803C0000u;
constexpr unsigned int BadInvalidArgument = 0x80AB0000u;
constexpr unsigned int BadInvalidState = 0x80AF0000u;

using NthAllocation::failAfter;

// Joins the allocation failures of the base fixture with a log capture, so one test can check both
// what a function answers and which trace records it leaves.
class Descriptions : public NthAllocation::Fixture {
protected:
    // Its objects are built by hand, not through QxInit.
    LibraryMarkedRunning m_running;
    // The base is set up first and the capture afterwards. The Api group is opened to every level
    // before the test body runs, because the tests count records of successful calls as well as of
    // errors.
    void SetUp() override {
        NthAllocation::Fixture::SetUp();
        m_log.reset(new LogCapture());
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    }
    // Undoes SetUp in reverse: the capture goes while the base fixture is still set up.
    void TearDown() override {
        m_log.reset();
        NthAllocation::Fixture::TearDown();
    }
    // Counts the records whose whole message equals the text; a part of a message does not match.
    // The trailing blank in "StructuredDataTypeDescription::getFields(...) " therefore matters.
    // Each comparison adds 0 or 1 to the sum.
    int Count(const std::string& text) {
        int n = 0;
        for (const CapturedRecord& r : m_log->records()) n += r.message == text;
        return n;
    }
    // Set only between SetUp and TearDown; Count dereferences it without a check, so it belongs in
    // test bodies only.
    std::unique_ptr<LogCapture> m_log;
};

// Takes over a handed-out text: copies it, then frees it, so the pointer must not be used again. A
// null becomes "<null>", which keeps it apart from an empty text in the expectations.
std::string Take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    QxFreeMemory(text);
    return copy;
}

// A description object held by the test with one reference, and its handle.
template <typename T>
struct Held {
    // Members are initialised in the order of declaration, so object has to stay before handle,
    // which is made from it. The cast to ApiObject* comes before the pointer turns into void*,
    // because the tests cast handles back to ApiObject* and a base class need not share the
    // address of the derived object.
    Held() : object(new T()), handle(static_cast<ApiObject*>(object.get())) {}
    KwCmnPointer<T> object;
    void* handle;
};

// Puts a new field into keep and returns its handle without a reference of its own. The handle is
// good only while someone holds the field: a second call with the same keep drops that pointer's
// reference to the earlier field.
void* FieldHandle(KwCmnPointer<QxFieldDescription>& keep, const char* name, unsigned int type) {
    keep = new QxFieldDescription();
    keep->setName(name);
    EXPECT_EQ(code(keep->setType(static_cast<tagEnumDataTypeId>(type))), OpcUa_Good);
    return static_cast<ApiObject*>(keep.get());
}

// Gives back the one reference that came with each handle, then the array. The releases come first
// since the handles are read from that array. With count 0 the loop does nothing and only the
// array is freed.
void ReleaseHandles(void** handles, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) static_cast<ApiObject*>(handles[i])->release();
    QxFreeMemory(handles);
}

// Each text is a block of its own beside the array, so both levels are freed, the texts first.
void FreeTexts(char** texts, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
}

}  // namespace

TEST_F(Descriptions, ConstructionBindsTheTwinAndAddsAReferenceWhenAsked) {
    // Only the address of this variable matters: the object must hand back the same pointer as its
    // twin.
    int twin = 0;
    void* handles[] = {QxStructuredDataTypeDescription_Internal_Construct(&twin, true),
                       QxEnumerationDataTypeDescription_Internal_Construct(&twin, true),
                       QxFieldDescription_Internal_Construct(&twin, true),
                       QxEnumeratedValueDescription_Internal_Construct(&twin, true),
                       QxDictionary_Construct(&twin, true)};
    // Paired by position with the handles above, so a new constructor needs an entry in both
    // arrays and a higher loop bound.
    const tagEnumApiClassType codes[] = {static_cast<tagEnumApiClassType>(121), static_cast<tagEnumApiClassType>(122),
                                         static_cast<tagEnumApiClassType>(118), static_cast<tagEnumApiClassType>(119),
                                         static_cast<tagEnumApiClassType>(0)};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ApiObject* object = static_cast<ApiObject*>(handles[i]);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getApiObject(), &twin);
        EXPECT_EQ(object->getApiObjectType(), codes[i]);
        // Construction with true leaves exactly one reference, which belongs to the caller and is
        // given back by the release below.
        EXPECT_EQ(object->getRefCount(), 1);
        object->release();
    }
    // Made with false, the object starts at 0 references and belongs to nobody. The pair addRef
    // and release takes it from 0 to 1 and back to 0, which is how it is disposed of; a release
    // alone would have no reference to drop.
    ApiObject* plain = static_cast<ApiObject*>(QxFieldDescription_Internal_Construct(nullptr, false));
    EXPECT_EQ(plain->getRefCount(), 0);
    plain->addRef();
    plain->release();
    uint32_t kind = 0;
    Held<QxEnumerationDataTypeDescription> enumeration;
    // The kind can be asked through the common description function, which takes the handle of the
    // derived type. A null handle and a null out-pointer get the same answer here,
    // BadInternalError.
    EXPECT_EQ(QxDataTypeDescriptionGetDescriptionType(enumeration.handle, &kind), Good);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(QxDataTypeDescriptionGetDescriptionType(enumeration.handle, nullptr), BadInternalError);
    EXPECT_EQ(QxDataTypeDescriptionGetDescriptionType(nullptr, &kind), BadInternalError);
}

TEST_F(Descriptions, DescriptionTextsAreSetOnceAndFieldTextsReplaced) {
    Held<QxStructuredDataTypeDescription> description;
    // Refused texts do not use up the single chance to set the name: after null and "" are turned
    // down, "Point" is still accepted. Only then does a further text answer BadInvalidState, and
    // the getter below shows that "Point" stayed.
    EXPECT_EQ(QxDataTypeDescriptionSetName(description.handle, nullptr), BadInvalidArgument);
    EXPECT_EQ(QxDataTypeDescriptionSetName(description.handle, ""), BadInvalidArgument);
    EXPECT_EQ(QxDataTypeDescriptionSetName(description.handle, "Point"), Good);
    EXPECT_EQ(QxDataTypeDescriptionSetName(description.handle, "Other"), BadInvalidState);
    char* text = nullptr;
    EXPECT_EQ(QxDataTypeDescriptionGetName(description.handle, &text), Good);
    EXPECT_EQ(Take(text), "Point");
    // A version that was never set is handed out as an empty text, not as null, and has to be
    // freed like any other.
    EXPECT_EQ(QxDataTypeDescriptionGetVersion(description.handle, &text), Good);
    EXPECT_EQ(Take(text), "");
    EXPECT_EQ(QxDataTypeDescriptionSetDocumentation(description.handle, "doc"), Good);
    // With 0 the very next allocation fails, here the copy of the documentation; -1 switches the
    // failures off again before anything else allocates. The variable still held the address freed
    // by Take, so the null found afterwards must have been written by the getter.
    failAfter = 0;
    EXPECT_EQ(QxDataTypeDescriptionGetDocumentation(description.handle, &text), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(QxDataTypeDescriptionGetName(nullptr, &text), BadInternalError);
    EXPECT_EQ(QxDataTypeDescriptionSetVersion(nullptr, "1"), BadInternalError);
    // No place for the copy: answered like a null handle, nothing written or made.
    EXPECT_EQ(QxDataTypeDescriptionGetName(description.handle, nullptr), BadInternalError);
    EXPECT_EQ(QxDataTypeDescriptionGetDocumentation(description.handle, nullptr), BadInternalError);

    Held<QxFieldDescription> field;
    // Unlike the name of a description, the name of a field may be set again, and the last text
    // wins.
    EXPECT_EQ(QxFieldDescriptionSetName(field.handle, "x"), Good);
    EXPECT_EQ(QxFieldDescriptionSetName(field.handle, "y"), Good);
    EXPECT_EQ(QxFieldDescriptionGetName(field.handle, &text), Good);
    EXPECT_EQ(Take(text), "y");
    // For the documentation of a field null is a valid argument and reads back as the empty text,
    // whereas a null data type is refused below.
    EXPECT_EQ(QxFieldDescriptionSetDocumentation(field.handle, nullptr), Good);
    EXPECT_EQ(QxFieldDescriptionGetDocumentation(field.handle, &text), Good);
    EXPECT_EQ(Take(text), "");
    EXPECT_EQ(QxFieldDescriptionGetTypeName(field.handle, &text), Good);
    EXPECT_EQ(Take(text), "");
    EXPECT_EQ(QxFieldDescriptionSetType(field.handle, nullptr), BadInvalidArgument);
    EXPECT_EQ(QxFieldDescriptionSetName(nullptr, "z"), BadInternalError);

    Held<QxEnumeratedValueDescription> value;
    EXPECT_EQ(QxEnumeratedValueDescriptionSetName(value.handle, "Red"), Good);
    // A negative number shows that the value keeps its sign on the way in and out.
    EXPECT_EQ(QxEnumeratedValueDescriptionSetValue(value.handle, -4), Good);
    int32_t number = 0;
    EXPECT_EQ(QxEnumeratedValueDescriptionGetValue(value.handle, &number), Good);
    EXPECT_EQ(number, -4);
    EXPECT_EQ(QxEnumeratedValueDescriptionGetValue(value.handle, nullptr), BadInternalError);
    EXPECT_EQ(QxEnumeratedValueDescriptionGetName(value.handle, &text), Good);
    EXPECT_EQ(Take(text), "Red");
    EXPECT_EQ(QxEnumeratedValueDescriptionGetName(value.handle, nullptr), BadInternalError);
    EXPECT_EQ(QxFieldDescriptionGetTypeName(field.handle, nullptr), BadInternalError);
}

TEST_F(Descriptions, FieldLengthsAreOneOrVariableOrFixed) {
    Held<QxFieldDescription> field;
    // The cases sit on the borders: 0 is too small, 0x7FFFFFFF is the largest signed 32-bit number
    // and accepted, 0x80000000 is one above it and refused. 0xFFFFFFFF, which is -1 when read as
    // signed, is accepted, but its neighbour 0xFFFFFFFE is not.
    struct Case {
        uint32_t length;
        unsigned int status;
    } cases[] = {{0, BadInvalidArgument}, {0x80000000u, BadInvalidArgument}, {0xFFFFFFFEu, BadInvalidArgument},
                 {1, Good}, {0x7FFFFFFFu, Good}, {0xFFFFFFFFu, Good}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // All cases share one field, so each starts from the length the case before left. A
        // refused length has to leave that value alone: 0x80000000 answers BadInvalidArgument and
        // the getter still gives what it gave before.
        uint32_t before = 0;
        ASSERT_EQ(QxFieldDescriptionGetLength(field.handle, &before), Good);
        EXPECT_EQ(QxFieldDescriptionSetLength(field.handle, c.length), c.status);
        uint32_t after = 0;
        EXPECT_EQ(QxFieldDescriptionGetLength(field.handle, &after), Good);
        EXPECT_EQ(after, c.status == Good ? c.length : before);
    }
    EXPECT_EQ(QxFieldDescriptionGetLength(field.handle, nullptr), BadInternalError);
    EXPECT_EQ(QxFieldDescriptionSetLength(nullptr, 1), BadInternalError);
}

TEST_F(Descriptions, AttributeListsAreSetAndHandedOut) {
    Held<QxStructuredDataTypeDescription> description;
    // The counts start at 9 and the arrays at non-null addresses, so the zeros and nulls expected
    // below prove that the getter wrote all four results even though there was nothing to hand
    // out.
    uint32_t names = 9, values = 9;
    char** nameTexts = reinterpret_cast<char**>(&names);
    char** valueTexts = reinterpret_cast<char**>(&values);
    EXPECT_EQ(QxDataTypeDescriptionGetDocumentationAttributes(description.handle, &names, &nameTexts, &values,
                                                              &valueTexts),
              Good);
    EXPECT_EQ(names, 0u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(nameTexts, nullptr);
    EXPECT_EQ(valueTexts, nullptr);

    const char* const twoNames[] = {"a", "b"};
    const char* const threeValues[] = {"1", "2", "3"};
    // Names and values belong together in pairs, so 2 names with 3 values are refused, and the
    // refusal leaves exactly one error record.
    EXPECT_EQ(QxDataTypeDescriptionSetCustomAttributes(description.handle, 2, twoNames, 3, threeValues),
              BadInvalidArgument);
    EXPECT_EQ(Count("Error result from API call QxDataTypeDescription::setCustomAttributes_API() BadInvalidArgument"),
              1);
    // An empty list is refused for a description, while a field takes it further down as a way to
    // clear its list.
    EXPECT_EQ(QxDataTypeDescriptionSetCustomAttributes(description.handle, 0, nullptr, 0, nullptr),
              BadInvalidArgument);
    // The count decides how much is read: of the three values only "1" and "2" are taken. The two
    // refused calls before did not count as setting, but this one does, so its repetition answers
    // BadInvalidState.
    EXPECT_EQ(QxDataTypeDescriptionSetCustomAttributes(description.handle, 2, twoNames, 2, threeValues), Good);
    EXPECT_EQ(QxDataTypeDescriptionSetCustomAttributes(description.handle, 2, twoNames, 2, threeValues),
              BadInvalidState);
    EXPECT_EQ(QxDataTypeDescriptionGetCustomAttributes(description.handle, &names, &nameTexts, &values, &valueTexts),
              Good);
    // Asserted rather than expected, because the lines below index the arrays with 1.
    ASSERT_EQ(names, 2u);
    ASSERT_EQ(values, 2u);
    EXPECT_STREQ(nameTexts[1], "b");
    EXPECT_STREQ(valueTexts[1], "2");
    FreeTexts(nameTexts, names);
    FreeTexts(valueTexts, values);
    // A null place for one of the arrays is BadInvalidArgument; a null handle, as in the next
    // call, is BadInternalError.
    EXPECT_EQ(QxDataTypeDescriptionGetCustomAttributes(description.handle, &names, nullptr, &values, &valueTexts),
              BadInvalidArgument);
    EXPECT_EQ(QxDataTypeDescriptionSetDocumentationAttributes(nullptr, 1, twoNames, 1, threeValues),
              BadInternalError);

    Held<QxFieldDescription> field;
    EXPECT_EQ(QxFieldDescriptionSetCustomAttributes(field.handle, 2, twoNames, 2, threeValues), Good);
    // A field may be set again: the empty list replaces the two attributes, and the getter then
    // gives count 0 and a null array, overwriting the address that was freed above.
    EXPECT_EQ(QxFieldDescriptionSetCustomAttributes(field.handle, 0, nullptr, 0, nullptr), Good);
    EXPECT_EQ(QxFieldDescriptionGetCustomAttributes(field.handle, &names, &nameTexts, &values, &valueTexts), Good);
    EXPECT_EQ(names, 0u);
    EXPECT_EQ(nameTexts, nullptr);
    EXPECT_EQ(QxFieldDescriptionSetDocumentationAttributes(field.handle, 1, twoNames, 2, threeValues),
              BadInvalidArgument);
    EXPECT_EQ(Count("Error result from API call QxFieldDescription::setDocumentationAttributes_API() "
                    "BadInvalidArgument"),
              1);
    Held<QxEnumeratedValueDescription> value;
    EXPECT_EQ(QxEnumeratedValueDescriptionSetDocumentationAttributes(value.handle, 1, twoNames, 1, threeValues), Good);
    EXPECT_EQ(QxEnumeratedValueDescriptionGetDocumentationAttributes(value.handle, &names, &nameTexts, &values,
                                                                     &valueTexts),
              Good);
    ASSERT_EQ(names, 1u);
    EXPECT_STREQ(nameTexts[0], "a");
    EXPECT_STREQ(valueTexts[0], "1");
    FreeTexts(nameTexts, names);
    FreeTexts(valueTexts, values);
}

/* Any allocation of an attribute hand-out may fail: the status is passed on
 * with counts 0 and null arrays, never counts over unwritten arrays. */
TEST_F(Descriptions, AnAttributeHandOutThatRunsOutOfMemoryHandsOutNothing) {
    Held<QxFieldDescription> field;
    const char* const names[] = {"a", "b"};
    const char* const values[] = {"1", "2"};
    // Stored before any failure is provoked, so the failing runs below concern only the hand-out.
    ASSERT_EQ(QxFieldDescriptionSetDocumentationAttributes(field.handle, 2, names, 2, values), Good);
    uint32_t nameCount = 7, valueCount = 7;
    char** nameTexts = nullptr;
    char** valueTexts = nullptr;
    // The first function checks a run and the second makes the call under test. The check learns
    // whether an allocation was refused in that run, and prints the number n so that a failing
    // position can be found.
    const int runs = Descriptions::EveryFailure(
        [&](bool exhausted, unsigned int status, long n) {
            if (exhausted) {
                EXPECT_EQ(status, BadOutOfMemory) << n;
                EXPECT_EQ(nameCount, 0u) << n;
                EXPECT_EQ(valueCount, 0u) << n;
                EXPECT_EQ(nameTexts, nullptr) << n;
                EXPECT_EQ(valueTexts, nullptr) << n;
            } else {
                // The asserts leave only this check function, not the test; they stand before the
                // reads and frees that rely on two filled entries.
                ASSERT_EQ(status, Good);
                ASSERT_EQ(nameCount, 2u);
                EXPECT_STREQ(valueTexts[1], "2");
                FreeTexts(nameTexts, nameCount);
                FreeTexts(valueTexts, valueCount);
            }
            // Puts misleading counts and non-null arrays in place for the next run, so a getter
            // that fails without writing its results is noticed.
            nameCount = valueCount = 7;
            nameTexts = valueTexts = reinterpret_cast<char**>(&nameCount);
        },
        [&] {
            return QxFieldDescriptionGetDocumentationAttributes(field.handle, &nameCount, &nameTexts, &valueCount,
                                                                &valueTexts);
        });
    EXPECT_EQ(runs, 6);  // two arrays and four texts
}

TEST_F(Descriptions, FieldsAreTakenOnceWithDistinctNamesAndHandedOutInOrder) {
    Held<QxStructuredDataTypeDescription> description;
    KwCmnPointer<QxFieldDescription> x, y, again;
    // The two fields share the name but differ in type, 11 and 6, so it is the name alone that
    // makes the list invalid.
    void* twins[] = {FieldHandle(x, "x", 11), FieldHandle(again, "x", 6)};
    EXPECT_EQ(QxStructuredDataTypeDescriptionSetFields(description.handle, 2, twins), BadInvalidArgument);
    // Starts at 5 to show that the getter writes 0: the refused list must not have been stored,
    // not even in part.
    uint32_t count = 5;
    void** fields = nullptr;
    EXPECT_EQ(QxStructuredDataTypeDescriptionGetFields(description.handle, &count, &fields), Good);
    EXPECT_EQ(count, 0u);
    QxFreeMemory(fields);
    // x now holds a new field in place of the first one, so the handles in twins are not used from
    // here on.
    void* distinct[] = {FieldHandle(x, "x", 11), FieldHandle(y, "y", 11)};
    // Neither this empty list nor the twins before count as setting the fields; the next call
    // still succeeds, and only the one after it finds the description already filled.
    EXPECT_EQ(QxStructuredDataTypeDescriptionSetFields(description.handle, 0, nullptr), BadInvalidArgument);
    EXPECT_EQ(QxStructuredDataTypeDescriptionSetFields(description.handle, 2, distinct), Good);
    EXPECT_EQ(QxStructuredDataTypeDescriptionSetFields(description.handle, 2, distinct), BadInvalidState);
    EXPECT_EQ(QxStructuredDataTypeDescriptionGetFields(description.handle, &count, &fields), Good);
    ASSERT_EQ(count, 2u);
    // The handles are the very objects passed in, in the same order, not copies of them.
    EXPECT_EQ(fields[0], distinct[0]);
    EXPECT_EQ(fields[1], distinct[1]);
    EXPECT_EQ(x->getRefCount(), 3);  // the test's, the description's and the one handed out
    ReleaseHandles(fields, count);
    EXPECT_EQ(x->getRefCount(), 2);
    // Refuses the first allocation of the hand-out. The count is raised to 5 beforehand so that
    // the 0 expected afterwards must come from the getter.
    failAfter = 0;
    count = 5;
    EXPECT_EQ(QxStructuredDataTypeDescriptionGetFields(description.handle, &count, &fields), BadOutOfMemory);
    failAfter = -1;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QxStructuredDataTypeDescriptionGetFields(description.handle, &count, nullptr), BadInvalidArgument);

    EXPECT_EQ(QxStructuredDataTypeDescriptionGetFields(nullptr, &count, &fields), BadInternalError);
    // Refused calls are traced as well. Five calls of the getter were made, among them the one
    // without memory, the one with a null array pointer and the one with a null handle; of the
    // four calls of the setter only one succeeded.
    EXPECT_EQ(Count("StructuredDataTypeDescription::getFields(...) "), 5);
    EXPECT_EQ(Count("StructuredDataTypeDescription::setFields(...) "), 4);
}

TEST_F(Descriptions, EnumeratedValuesAreKeptByValue) {
    Held<QxEnumerationDataTypeDescription> enumeration;
    Held<QxEnumeratedValueDescription> first, later;
    // Both descriptions carry the number 3. The list is accepted, but only one entry per number
    // remains and the later one wins: count 1, with the handle of "Drei".
    first.object->setValue(3);
    first.object->setName("Three");
    later.object->setValue(3);
    later.object->setName("Drei");
    void* values[] = {first.handle, later.handle};
    EXPECT_EQ(QxEnumerationDataTypeDescriptionSetEnumeratedValues(enumeration.handle, 2, values), Good);
    uint32_t count = 0;
    void** handedOut = nullptr;
    EXPECT_EQ(QxEnumerationDataTypeDescriptionGetEnumeratedValues(enumeration.handle, &count, &handedOut), Good);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(handedOut[0], later.handle);
    ReleaseHandles(handedOut, count);

    // Starts as true, so the false expected for the number 4 must have been written.
    bool is = true;
    EXPECT_EQ(QxEnumerationDataTypeDescriptionIsEnumValue(enumeration.handle, 4, &is), Good);
    EXPECT_FALSE(is);
    EXPECT_EQ(QxEnumerationDataTypeDescriptionIsEnumValue(enumeration.handle, 3, &is), Good);
    EXPECT_TRUE(is);
    EXPECT_EQ(QxEnumerationDataTypeDescriptionIsEnumValue(enumeration.handle, 3, nullptr), BadInternalError);
    // Any non-null address will do here; the getter has to replace it with null when the number 4
    // is not in the enumeration.
    void* found = &is;
    EXPECT_EQ(QxEnumerationDataTypeDescriptionGetEnumeratedValue(enumeration.handle, 4, &found), BadOutOfRange);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(QxEnumerationDataTypeDescriptionGetEnumeratedValue(enumeration.handle, 3, &found), Good);
    EXPECT_EQ(found, later.handle);
    // A successful look-up hands out a reference of its own, which the caller gives back.
    static_cast<ApiObject*>(found)->release();
    EXPECT_EQ(QxEnumerationDataTypeDescriptionGetEnumeratedValue(nullptr, 3, &found), BadInternalError);
    // Three calls of each function, the refused ones included. The spelling in the text is that of
    // the record itself, and Count compares whole messages, so it must stay as it is.
    EXPECT_EQ(Count("EnumerationDataTypeDescription::isEnumeValue(...) "), 3);
    EXPECT_EQ(Count("EnumerationDataTypeDescription::getEnumeratedValue(...) "), 3);
}

}  // namespace datatypedescription_functions_test
