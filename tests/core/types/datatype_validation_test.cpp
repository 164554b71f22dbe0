/* The checks of structured descriptions (circular types, registration,
 * untyped fields, unique names) and of field values against their fields,
 * with the exact texts logged. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/valuestruct.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace datatype_validation_test {

namespace {

// Length for a field that takes an array of any size, even an empty one. The helpers' default
// length of 1 makes a scalar field, and another number such as 3 asks for exactly that many
// elements.
const unsigned int kVariable = QxFieldDescription::LengthVariable;
typedef KwCmnPointer<QxStructuredDataTypeDescription> Desc;

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

// Type 0 leaves the type unset, which gives the tests a field that validateField refuses. In the
// tables below 6 is Int32 and 24 is BaseDataType.
KwCmnPointer<QxFieldDescription> Field(const char* name, unsigned int type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    if (type != 0) f->setType(static_cast<tagEnumDataTypeId>(type));
    f->setLength(length);
    return f;
}

// The field's type is another description instead of a built-in type, so its values are
// ValueArrays holding one entry per field of that description.
KwCmnPointer<QxFieldDescription> Nested(const char* name, const Desc& type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    f->setType(type, false);
    f->setLength(length);
    return f;
}

// Id 0 leaves the description id null. Null ids compare equal, so descriptions that are to be
// nested in one another need distinct nonzero ids here, or they are refused as circular.
Desc Make(const char* name, unsigned int id) {
    Desc d(new QxStructuredDataTypeDescription);
    d->setName(name);
    if (id != 0) d->setDataTypeDescriptionId(Numeric(1, id));
    return d;
}

// Gives the newest captured message, or an empty string when nothing was logged. Comparing with ""
// therefore also proves that a successful call stayed silent.
std::string Last(LogCapture& log) {
    const std::vector<CapturedRecord> records = log.records();
    return records.empty() ? std::string() : records.back().message;
}

// The fixture's TearDown runs after the test's locals are gone and expects both ledgers to be
// empty, so a reference cycle left between descriptions fails the test even if each status was
// right.
class DataTypeValidation : public CountingAllocator::Fixture {};

// Runs the description checks mostly through setFields, which reports each refusal as
// BadInvalidArgument. The logged text tells the causes apart.
TEST_F(DataTypeValidation, Descriptions) {
    LogCapture log;
    const std::string circular = "Circular reference to type\"A\". Circular references between types are not allowed.";
    // Self-reference: the nested field names the description that holds it.
    Desc a = Make("A", 1);
    EXPECT_EQ(code(a->setFields({Nested("me", a)}, false)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Last(log), circular);
    // The refused field must not stay behind: a would then hold a field that holds a, and neither
    // would be released.
    EXPECT_TRUE(a->getFields().empty());
    // Two still-null description ids count as the same type.
    Desc outer = Make("Outer", 0);
    Desc inner = Make("Inner", 0);
    ASSERT_EQ(code(inner->setFields({Field("x", 6)}, false)), OpcUa_Good);
    // Inner has just an Int32 field and no link to Outer, so the refusal comes from the two null
    // ids alone.
    EXPECT_EQ(code(outer->setFields({Nested("in", inner)}, false)), OpcUa_BadInvalidArgument);
    // A and B naming each other: the second is refused.
    Desc b = Make("B", 2);
    // Accepted because b has no fields yet, so no path leads back to a. The refused attempt above
    // left a empty and usable.
    ASSERT_EQ(code(a->setFields({Nested("b", b)}, false)), OpcUa_Good);
    log.clear();
    EXPECT_EQ(code(b->setFields({Nested("a", a)}, false)), OpcUa_BadInvalidArgument);
    // The path is B, A, B: the text names the type whose fields are being set, not the nested A.
    EXPECT_EQ(Last(log), "Circular reference to type\"B\". Circular references between types are not allowed.")
        << "found where the path comes back to B";
    // One nested type in two fields, and at two depths on different paths.
    Desc p = Make("P", 3);
    ASSERT_EQ(code(p->setFields({Field("x", 6)}, false)), OpcUa_Good);
    Desc q = Make("Q", 4);
    ASSERT_EQ(code(q->setFields({Nested("p", p)}, false)), OpcUa_Good);
    Desc r = Make("R", 5);
    // P is reached three times, by p1, by p2 and through Q, but no path returns to R. Meeting a
    // type twice is thus no circle; it has to recur on its own path.
    EXPECT_EQ(code(r->setFields({Nested("p1", p), Nested("p2", p), Nested("q", q)}, false)), OpcUa_Good);
    // Registration required: an unregistered nested type.
    std::vector<NodeIdStruct> none;
    // P's single field is a plain Int32, so it is P itself that lacks the registration.
    EXPECT_EQ(code(p->validateDescription(none, true)), OpcUa_BadConfigurationError);
    EXPECT_EQ(Last(log),
              "The used data type is not yet registered, only registered data types are allowed to be used.");
    Desc s = Make("S", 6);
    // The same cause seen from outside: validateDescription answers BadConfigurationError, while
    // setFields on the enclosing type turns it into BadInvalidArgument. The next call differs just
    // in the flag and passes.
    EXPECT_EQ(code(s->setFields({Nested("p", p)}, true)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(s->setFields({Nested("p", p)}, false)), OpcUa_Good);
    // Names: exact bytes; a repeat is refused.
    Desc t = Make("T", 7);
    log.clear();
    // The two fields differ in type, so the equal name alone causes the refusal. Below, "x" and
    // "X" count as different names.
    EXPECT_EQ(code(t->setFields({Field("x", 6), Field("x", 12)}, false)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Last(log), "The field name \"x\" already exists, all fields must have different names.");
    EXPECT_EQ(code(t->setFields({Field("x", 6), Field("X", 12)}, false)), OpcUa_Good);
    // A field without type.
    EXPECT_EQ(code(Field("none", 0)->validateField(none, false)), OpcUa_BadInvalidState);
    // Called directly, validateField gives BadInvalidState; through setFields the same untyped
    // field gives BadInvalidArgument.
    EXPECT_EQ(code(Make("U", 8)->setFields({Field("none", 0)}, false)), OpcUa_BadInvalidArgument);
    b->clear();  // nothing refers back, but keep the pair tidy
}

// The vector ends with this call, so the returned value depends on setInt32Array taking its own
// copy of the numbers. An empty vector gives an array of length 0, not a null value.
ValueStruct Int32s(std::vector<int> xs) {
    ValueStruct v;
    v.setInt32Array(xs.data(), static_cast<int>(xs.size()));
    return v;
}

// Builds the form in which nested structures are passed: one Point with x = 1 is
// Array({Int32(1)}), and an array of Points is an Array of such Arrays.
ValueStruct Array(const std::vector<ValueStruct>& elements) {
    ValueStruct v;
    v.setValueArray(elements.empty() ? nullptr : elements.data(), static_cast<int>(elements.size()));
    return v;
}

ValueStruct Int32(int x) {
    ValueStruct v;
    v.setInt32(x);
    return v;
}

// Checks single values against single fields from a table, then the number of values against a
// whole description.
TEST_F(DataTypeValidation, FieldValues) {
    Desc point = Make("Point", 10);
    ASSERT_EQ(code(point->setFields({Field("x", 6)}, false)), OpcUa_Good);
    ValueStruct dbl;
    dbl.setDouble(1.5);
    const unsigned int dims[] = {1, 2};
    const int cells[] = {1, 2};
    ValueStruct matrix;
    ASSERT_EQ(code(matrix.setInt32Matrix(cells, 2, dims)), OpcUa_Good);
    const ValueStruct anyArray = Int32s({1});
    // One row: the value offered to the field, the status expected and the exact last message,
    // with "" meaning that nothing may be logged.
    struct Case {
        const char* what;
        KwCmnPointer<QxFieldDescription> field;
        ValueStruct value;
        unsigned int status;
        const char* text;
    };
    // Some rows are easy to misread. A scalar BaseDataType field accepts even a matrix, yet its
    // array form refuses a ValueArray. A wrong value inside a Point is reported under the inner
    // field "x", not under "n". Positions count from 0: in the "position 1" row the first element
    // is a good Point and the second a bare Int32.
    const std::vector<Case> cases = {
        {"Int32 scalar", Field("a", 6), Int32(1), OpcUa_Good, ""},
        {"Double for Int32", Field("a", 6), dbl, OpcUa_BadInvalidArgument,
         "The value for the field \"a\" has the wrong data type \"Double\"."},
        {"array for a scalar", Field("a", 6), Int32s({1}), OpcUa_BadInvalidArgument,
         "The value for the field \"a\" is expected to be a scalar."},
        {"short array", Field("a", 6, 3), Int32s({1, 2}), OpcUa_BadInvalidArgument,
         "The array value for the field \"a\" is expected to have a size of 3 elements, but has 2."},
        {"empty variable array", Field("a", 6, kVariable), Int32s({}), OpcUa_Good, ""},
        {"matrix", Field("a", 6, kVariable), matrix, OpcUa_BadNotSupported, "Matrix values are not yet supported."},
        {"scalar for an array", Field("a", 6, kVariable), Int32(1), OpcUa_BadInvalidArgument,
         "The value for the field \"a\" is expected to be an array."},
        {"BaseDataType takes anything", Field("a", 24), matrix, OpcUa_Good, ""},
        {"BaseDataType array takes nothing", Field("a", 24, kVariable), Array({Int32(1)}), OpcUa_BadInvalidArgument,
         "The value for the field \"a\" has the wrong data type \"BaseDataType\"."},
        {"nested scalar", Nested("n", point), Int32(1), OpcUa_BadInvalidArgument,
         "The value for the field \"n\" has the wrong data type \"Int32\"."},
        {"nested good", Nested("n", point), Array({Int32(1)}), OpcUa_Good, ""},
        {"nested inner wrong", Nested("n", point), Array({dbl}), OpcUa_BadInvalidArgument,
         "The value for the field \"x\" has the wrong data type \"Double\"."},
        {"nested array position 1", Nested("n", point, kVariable), Array({Array({Int32(1)}), Int32(2)}),
         OpcUa_BadInvalidArgument,
         "The value for the field \"n\" at position 1 is expected to be a ValueArray, containing the field values "
         "for the nested type."},
        {"nested empty array", Nested("n", point, kVariable), Array({}), OpcUa_Good, ""},
        {"nested size", Nested("n", point, 2), Array({Array({Int32(1)}), Array({Int32(1)}), Array({Int32(1)})}),
         OpcUa_BadInvalidArgument, "The value for the field \"n\" does not match the array size of the nested type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per row, so a message from an earlier row can't pass for this row's.
        LogCapture log;
        EXPECT_EQ(code(c.field->validateFieldValue(c.value)), c.status);
        EXPECT_EQ(Last(log), c.text);
    }
    // The count of values against the fields.
    Desc three = Make("Three", 11);
    ASSERT_EQ(code(three->setFields({Field("a", 6), Field("b", 6), Field("c", 6)}, false)), OpcUa_Good);
    const ValueStruct one = Int32(1);
    LogCapture log;
    // Two values for three fields. Both have the right type, so the count alone is refused.
    EXPECT_EQ(code(three->validateFieldValues({&one, &one})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Last(log), "The number of field values don't match the number field description of this structured "
                         "data type description.");
    EXPECT_EQ(code(three->validateFieldValues({&one, &one, &one})), OpcUa_Good);
    // A description without fields is matched by an empty list.
    EXPECT_EQ(code(Make("None", 12)->validateFieldValues({})), OpcUa_Good);
}

}  // namespace

namespace {

// The same ledger check applies here, so elements built before a failing call gives up must be
// released too.
class StructureValues : public CountingAllocator::Fixture {};

// Builds structure values first from field values, then from already encoded bodies, and checks
// that a refused call leaves the value null instead of keeping its former content.
TEST_F(StructureValues, FromFieldValuesAndRawBodies) {
    Desc point(new QxStructuredDataTypeDescription);
    point->setName("Point");
    point->setDataTypeId(Numeric(0, 3001));
    point->setEncodingId(Numeric(0, 3002));
    point->setDataTypeDescriptionId(Numeric(1, 50));
    ASSERT_EQ(code(point->setFields({Field("x", 6)}, false)), OpcUa_Good);
    const KwCmnPointer<const QxStructuredDataTypeDescription> d(point.get());
    const ValueStruct one = Int32(1);
    // The description uses namespace 0 and the caller 5, yet they fit because the numeric id 3001
    // agrees. The encoding id then takes the caller's namespace: 0 and 3002 become ns=5;i=3002.
    const NodeIdStruct type = Numeric(5, 3001);

    ValueStruct value;
    ASSERT_EQ(code(value.setStructureFields(&type, d, {&one})), OpcUa_Good);
    // Must hold before the cast below, which is valid just for a structure's record.
    ASSERT_EQ(value.getDataType(), ValueStruct::DataTypeStructure);
    const QxExtensionObject* object = static_cast<const QxExtensionObject*>(value.getScalarRecord());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getEncodingNodeIdRef().toString(), "ns=5;i=3002");
    EXPECT_EQ(object->getKind(), QxExtensionObject::KindFieldValues);

    LogCapture log;
    const NodeIdStruct wrong = Numeric(5, 3000);
    EXPECT_EQ(code(value.setStructureFields(&wrong, d, {&one})), OpcUa_BadInvalidArgument);
    // The value held a good structure before this call; the failure cleared it.
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(Last(log), "DataTypeId 'ns=5;i=3000' does not fit to the DataTypeDescription 'Point'.");

    const std::vector<std::vector<const ValueStruct*>> six(6, std::vector<const ValueStruct*>{&one});
    const unsigned int dims[] = {2, 3};
    // The first argument 2 asks for a matrix, and 2 x 3 matches the six lists. Five lists are
    // refused below, as is a matrix without dimensions.
    ASSERT_EQ(code(value.setStructureFieldsArray(2, &type, d, six, 2, dims)), OpcUa_Good);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix);
    const std::vector<std::vector<const ValueStruct*>> five(5, std::vector<const ValueStruct*>{&one});
    EXPECT_EQ(code(value.setStructureFieldsArray(2, &type, d, five, 2, dims)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Last(log), "Array dimensions do not match number of values.");
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(code(value.setStructureFieldsArray(2, &type, d, six, 0, nullptr)), OpcUa_BadInvalidArgument);
    // An empty list of structures is refused here, whereas zero raw bodies further down give a
    // valid empty array.
    EXPECT_EQ(code(value.setStructureFieldsArray(1, &type, d, {}, 0, nullptr)), OpcUa_BadInvalidArgument);
    // Products above 32 bits never wrap to a match.
    const unsigned int huge[] = {65536, 65536, 6};
    EXPECT_EQ(code(value.setStructureFieldsArray(2, &type, d, six, 3, huge)), OpcUa_BadInvalidArgument);
    // A third list that fails builds nothing.
    const ValueStruct dbl = [] { ValueStruct v; v.setDouble(1); return v; }();
    // The first two lists are good and the third has a Double for the Int32 field x. Without the
    // third, the same call succeeds below.
    EXPECT_EQ(code(value.setStructureFieldsArray(1, &type, d, {{&one}, {&one}, {&dbl}}, 0, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    ASSERT_EQ(code(value.setStructureFieldsArray(1, &type, d, {{&one}, {&one}}, 0, nullptr)), OpcUa_Good);
    EXPECT_EQ(value.getArrayLength(), 2);

    // Raw bodies.
    const NodeIdStruct encoding = Numeric(5, 3002);
    // No bodies and a null pointer still give a typed value: a Structure array of length 0.
    ASSERT_EQ(code(value.setComplexRawArray(1, &encoding, 0, nullptr, 0, nullptr)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeStructure);
    EXPECT_EQ(value.getArrayLength(), 0);
    const unsigned char bytes[] = {1, 0, 0, 0};
    ByteStringStruct body(4, bytes);
    ByteStringStruct* bodies[] = {&body, &body, nullptr};
    // Count 3 reaches the null entry, and the whole array is refused. Count 2 below stops before
    // it and succeeds with the same pointers.
    EXPECT_EQ(code(value.setComplexRawArray(1, &encoding, 3, bodies, 0, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(value.isNull());
    ASSERT_EQ(code(value.setComplexRawArray(1, &encoding, 2, bodies, 0, nullptr)), OpcUa_Good);
    EXPECT_EQ(value.getArrayLength(), 2);
    point->clear();
}

}  // namespace

}  // namespace datatype_validation_test
