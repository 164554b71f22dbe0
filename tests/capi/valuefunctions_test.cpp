// The flat functions of values: the typed setters of every element type and shape, copy, order, text, raw structures, subsets and casts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capi/QxValueApi.h"
#include "capi/QxValueSetters.h"
#include "capi/QxValueTypesApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/argumentstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/euinformationstruct.h"
#include "core/types/filterstructs.h"
#include "core/types/guidstruct.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxfielddescription.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/numericrangestruct.h"
#include "core/types/qualifiednamestruct.h"
#include "core/types/rangestruct.h"
#include "core/types/servicestructs.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "core/types/valuestruct.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"
#include "../utils/log_capture.h"

namespace valuefunctions_test {

// A C caller's value record is the core's variant.
static_assert(sizeof(QxValue) == sizeof(ValueStruct) && alignof(QxValue) == alignof(ValueStruct), "value");

// Typed as unsigned int because the flat functions' answers are compared in that type; where a
// test names another bad status directly in a comparison macro, it casts it to unsigned int first.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;

// Takes over a text the flat functions allocated: it is copied into a std::string first and then
// given back through QxFreeMemory, so a test can compare the result without leaking it. A null
// text is recorded as a failure but does not stop the test; the caller then compares against
// "<null>".
std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    std::string copy = text == nullptr ? "<null>" : text;
    QxFreeMemory(text);
    return copy;
}

// Reads a list file relative to the parent of the test source directory, leaving out empty lines
// and lines that start with '#'. A file that cannot be opened gives an empty list and no error
// here, so the caller has to check the counts, as the setter count test does.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../" + path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// The size check has to come first: with a text shorter than the ending, the unsigned subtraction
// would wrap to a huge position and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The stack and the statics up, as QxInit leaves them (texts need the localized text manager).
class FlatValues : public StackTest::Fixture {
protected:
    // A fatal failure here makes gtest skip the test body, so no flat function runs on statics
    // that did not come up. TearDown still runs in that case.
    void SetUp() override { ASSERT_EQ(code(Statics::init()), OpcUa_Good); }
    void TearDown() override { Statics::uninit(); }
};

// The typed setters are 41 scalar (12 plain, 29 record), 42 array and 42 matrix (12 plain, 30 record) setters.
TEST(FlatValueSetterCounts, AsManyAsThereAreElementTypesAndShapes) {
    // A name is counted by its suffix alone; what ends in neither Matrix nor Array counts as a
    // scalar. A list that could not be read leaves the counters at 0, and the expected totals then
    // fail.
    int scalars = 0, arrays = 0, matrices = 0;
    for (const std::string& name : lines("capi/exports/valuesetters.txt")) {
        // rfind with position 0 looks for a match at the very start only, so this asks whether the
        // name begins with QxValueSet without searching the rest of it.
        ASSERT_EQ(name.rfind("QxValueSet", 0), 0u) << name;
        if (endsWith(name, "Matrix"))
            ++matrices;
        else if (endsWith(name, "Array"))
            ++arrays;
        else
            ++scalars;
    }
    EXPECT_EQ(scalars, 41);
    EXPECT_EQ(arrays, 42);
    EXPECT_EQ(matrices, 42);
    // The plain setters are told from the record setters by the text of the header. A plain scalar
    // setter returns void, and a plain matrix setter has the dimension count right after the
    // value, where a record matrix setter has its elements. The search goes line by line, so
    // wrapping a declaration differently or indenting it changes these counts even if the
    // functions stay the same.
    int plainScalars = 0, plainMatrices = 0;
    std::ifstream header(std::string(OSTRIK_TEST_SOURCE_DIR) + "/../capi/include/ostrikua/valuesetters.h");
    for (std::string line; std::getline(header, line);) {
        plainScalars += line.rfind("void QxValueSet", 0) == 0;
        plainMatrices += line.find("Matrix(QxValue* value, uint32_t dimensionCount") != std::string::npos;
    }
    EXPECT_EQ(plainScalars, 12);
    EXPECT_EQ(plainMatrices, 12);
}

/* One element type through every shape it has: the scalar, an array of
 * six and a 2 x 3 matrix of the same six, each then copied (QxValueSet) and
 * compared both ways with the copy, printed and cleared. */
const unsigned int cDims[] = {2, 3};

// Checks one filled value from outside and through a copy. The flat length is 0 for a scalar and
// the number of all elements otherwise, so 6 for the array of six and 6 again for the 2 x 3
// matrix. A failing ASSERT leaves only this helper; the round trip that called it goes on with the
// next shape.
void expectWhole(const char* type, const ValueStruct& value, unsigned short dataType, unsigned char kind,
                 unsigned int flatLength) {
    SCOPED_TRACE(type);
    EXPECT_EQ(value.getDataType(), dataType);
    EXPECT_EQ(value.getArrayType(), kind);
    EXPECT_EQ(ValueStruct_GetFlatLength(&value), flatLength);
    ValueStruct copy;
    // Equality is asked in both directions because a compare function could answer 0 one way and
    // something else the other way, for instance if it looked only at what its first argument
    // holds.
    ASSERT_EQ(QxValueSet(&copy, &value), cGood);
    EXPECT_EQ(QxValueCompare(&copy, &value), 0);
    EXPECT_EQ(QxValueCompare(&value, &copy), 0);
    EXPECT_TRUE(QxValueAreEqual(&copy, &value));
    const std::string text = take(QxValueToString(&value));
    EXPECT_EQ(text.rfind(" Value(", 0), 0u) << text;
    // The shape is part of the text in front of the equals sign. A scalar has no shape word there:
    // an Int32 of 100 prints as " Value(Int32) = 100;", so for scalars only the closing bracket
    // and the equals sign are looked for.
    EXPECT_NE(text.find(kind == ValueStruct::ArrayTypeMatrix ? "Matrix) = "
                                                             : (kind == ValueStruct::ArrayTypeArray ? "Array) = " : ") = ")),
              std::string::npos)
        << text;
    // Only the copy is cleared. The caller's value stays filled, since the round trips hand the
    // same value to the next setter and later check that refused calls left it alone.
    QxValueClear(&copy);
    EXPECT_TRUE(copy.isNull());
}

// The three setters come in as template parameters because their signatures differ with the
// element type. The value is not cleared between the shapes, so each setter also has to replace
// what the one before it left: scalar, then array, then matrix. Plain setters take the scalar by
// value and the matrix elements last.
template <typename Element, typename Scalar, typename Array, typename Matrix>
void plainRoundTrip(const char* type, unsigned short dataType, const Element* six, Scalar scalar, Array array,
                    Matrix matrix) {
    ValueStruct value;
    scalar(&value, six[1]);
    expectWhole(type, value, dataType, ValueStruct::ArrayTypeScalar, 0);
    ASSERT_EQ(array(&value, six, 6), cGood) << type;
    expectWhole(type, value, dataType, ValueStruct::ArrayTypeArray, 6);
    ASSERT_EQ(matrix(&value, 2, cDims, six), cGood) << type;
    expectWhole(type, value, dataType, ValueStruct::ArrayTypeMatrix, 6);
    // A plain scalar setter returns nothing, so there is no status to check for the null value;
    // the test is that the call comes back.
    scalar(nullptr, six[0]);
    EXPECT_EQ(array(nullptr, six, 6), cInvalidArgument) << type;
    EXPECT_EQ(matrix(&value, 2, nullptr, six), cInvalidArgument) << type;
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix) << type << ": refused before anything changed";
    QxValueClear(&value);
}

// Record setters take the scalar by pointer and answer a status, which adds a null element to the
// refused cases. Their matrix form has the elements before the dimension count and lengths, the
// reverse of the plain form.
template <typename Element, typename Scalar, typename Array, typename Matrix>
void recordRoundTrip(const char* type, unsigned short dataType, const Element* six, Scalar scalar, Array array,
                     Matrix matrix) {
    ValueStruct value;
    // An element type without a scalar setter passes nullptr here, and its type is then
    // std::nullptr_t. The check has to be if constexpr: with a plain if, the calls below would
    // still be compiled, and a nullptr_t cannot be called.
    if constexpr (!std::is_same<Scalar, std::nullptr_t>::value) {
        ASSERT_EQ(scalar(&value, &six[1]), cGood) << type;
        expectWhole(type, value, dataType, ValueStruct::ArrayTypeScalar, 0);
        EXPECT_EQ(scalar(&value, nullptr), cInvalidArgument) << type;
        EXPECT_EQ(scalar(nullptr, &six[1]), cInvalidArgument) << type;
    }
    ASSERT_EQ(array(&value, six, 6), cGood) << type;
    expectWhole(type, value, dataType, ValueStruct::ArrayTypeArray, 6);
    ASSERT_EQ(matrix(&value, six, 2, cDims), cGood) << type;
    expectWhole(type, value, dataType, ValueStruct::ArrayTypeMatrix, 6);
    // Lengths missing for a dimension count: refused, never read, the value as it was.
    EXPECT_EQ(matrix(&value, six, 2, nullptr), cInvalidArgument) << type;
    EXPECT_EQ(matrix(&value, nullptr, 2, cDims), cInvalidArgument) << type;
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix) << type;
    // The null pointer is refused even with count 0, so an empty array has to be asked for with a
    // pointer that is not null.
    EXPECT_EQ(array(&value, nullptr, 0), cInvalidArgument) << type;
    QxValueClear(&value);
}

// Builds the three setter names from one word: Int8 becomes QxValueSetInt8, QxValueSetInt8Array
// and QxValueSetInt8Matrix, and the same word names the type in failure messages. The braces give
// each use its own array called six, so many cases can stand in one test. More than six values do
// not compile; fewer would be filled up with zeros.
#define PLAIN_CASE(Name, Element, id, ...)                                                                          \
    {                                                                                                              \
        const Element six[6] = {__VA_ARGS__};                                                                      \
        plainRoundTrip(#Name, id, six, QxValueSet##Name, QxValueSet##Name##Array, QxValueSet##Name##Matrix);       \
    }
// The fill argument is pasted in as the body of the loop, so it can use i and six[i]. A comma in
// it has to stand inside parentheses, or the preprocessor would split the argument. Cases with
// (void)six[i] change nothing and test default-constructed records.
#define RECORD_CASE(Name, Element, id, fill)                                                                        \
    {                                                                                                              \
        Element six[6];                                                                                            \
        for (int i = 0; i < 6; ++i) fill;                                                                          \
        recordRoundTrip(#Name, id, six, QxValueSet##Name, QxValueSet##Name##Array, QxValueSet##Name##Matrix);      \
    }

TEST_F(FlatValues, PlainElementTypesRoundTrip) {
    // The lists mix signs and take in limits such as 2147483647 and 65535, so a setter that
    // narrows or changes the sign shows up. Boolean shares its C type with UInt8, and StatusCode
    // shares its with UInt32; the data type id, 1 against 3 and 19 against 7, is what tells these
    // values apart.
    PLAIN_CASE(Boolean, unsigned char, 1, 0, 1, 2, 0, 255, 1)
    PLAIN_CASE(Int8, signed char, 2, -1, 2, -3, 4, -5, 6)
    PLAIN_CASE(UInt8, unsigned char, 3, 1, 2, 3, 4, 5, 250)
    PLAIN_CASE(Int16, short, 4, -1, 2, -3, 4, -5, 30000)
    PLAIN_CASE(UInt16, unsigned short, 5, 1, 2, 3, 4, 5, 65535)
    PLAIN_CASE(Int32, int, 6, -1, 2, -3, 4, -5, 2147483647)
    PLAIN_CASE(UInt32, unsigned int, 7, 1, 2, 3, 4, 5, 4294967295u)
    PLAIN_CASE(Int64, long long, 8, -1, 2, -3, 4, -5, 1ll << 62)
    PLAIN_CASE(UInt64, unsigned long long, 9, 1, 2, 3, 4, 5, ~0ull)
    PLAIN_CASE(Float, float, 10, 1.5f, -2.5f, 3.0f, 0.0f, 5.25f, 6.0f)
    PLAIN_CASE(Double, double, 11, 1.5, -2.5, 3.0, 0.0, 5.25, 1e300)
    PLAIN_CASE(StatusCode, unsigned int, 19, 0u, 0x80AB0000u, 0x40000000u, 1u, 2u, 3u)
}

TEST_F(FlatValues, RecordElementTypesRoundTrip) {
    // A string element is itself a pointer, so the scalar setter takes the char pointer where the
    // round trip passes a pointer to the element. The lambda bridges this and turns a null element
    // into a null string, so that the refused case still reaches the setter.
    const char* texts[6] = {"a", "b", "", "d", "e", "f"};
    recordRoundTrip(
        "String", 12, texts,
        [](ValueStruct* v, const char* const* e) { return QxValueSetString(v, e == nullptr ? nullptr : *e); },
        QxValueSetStringArray, QxValueSetStringMatrix);
    // With i % 3 the byte strings get the lengths 0, 1, 2, 0, 1, 2, so empty ones stand between
    // filled ones. XmlElement uses the same struct and differs from ByteString only by its id, 16
    // instead of 15.
    const unsigned char bytes[] = {1, 2, 3};
    RECORD_CASE(ByteString, ByteStringStruct, 15, six[i].init(static_cast<unsigned int>(i % 3), bytes))
    RECORD_CASE(XmlElement, ByteStringStruct, 16, six[i].init(2, bytes))
    RECORD_CASE(DateTime, DateTimeStruct, 13, six[i].setValue(1000u * i))
    RECORD_CASE(Guid, GuidStruct, 14, six[i].Data1 = static_cast<unsigned int>(i))
    RECORD_CASE(NodeId, NodeIdStruct, 17, six[i].setString_API(2, "n"))
    RECORD_CASE(ExpandedNodeId, ExpandedNodeIdStruct, 18, six[i].setNamespaceUri("urn:x"))
    RECORD_CASE(QualifiedName, QualifiedNameStruct, 20, six[i].setNameAndIndex_API("q", static_cast<unsigned short>(i)))
    RECORD_CASE(LocalizedText, LocalizedTextStruct, 21, six[i].defineTranslation_API(std::to_string(i), "en", 0))
    RECORD_CASE(DataValue, DataValueStruct, 23, (void)six[i])
    RECORD_CASE(EUInformation, EUInformationStruct, 887, (void)six[i])
    RECORD_CASE(TimeZone, TimeZoneStruct, 8912, (void)six[i])
    RECORD_CASE(Range, RangeStruct, 884, (void)six[i])
    RECORD_CASE(ReferenceDescription, ReferenceDescriptionStruct, 518, (void)six[i])
    RECORD_CASE(ApplicationDescription, ApplicationDescriptionStruct, 308, (void)six[i])
    RECORD_CASE(ServerDiagnosticsSummaryDataType, ServerDiagnosticsSummaryDataTypeStruct, 859, (void)six[i])
    RECORD_CASE(SubscriptionDiagnosticsDataType, SubscriptionDiagnosticsDataTypeStruct, 874, (void)six[i])
    RECORD_CASE(SessionDiagnosticsDataType, SessionDiagnosticsDataTypeStruct, 865, (void)six[i])
    RECORD_CASE(SessionSecurityDiagnosticsDataType, SessionSecurityDiagnosticsDataTypeStruct, 868, (void)six[i])
    RECORD_CASE(ServiceCounterDataType, ServiceCounterDataTypeStruct, 871, (void)six[i])
    RECORD_CASE(SemanticChangeStructureDataType, SemanticChangeStructureDataTypeStruct, 897, (void)six[i])
    RECORD_CASE(ModelChangeStructureDataType, ModelChangeStructureDataTypeStruct, 877, (void)six[i])
    RECORD_CASE(Argument, ArgumentStruct, 296, (void)six[i])
    RECORD_CASE(UserIdentityToken, UserIdentityTokenStruct, ValueStruct::DataTypeAnonymousIdentityToken,
                six[i].setAnonymousIdentityToken(AnonymousIdentityTokenStruct()))
    RECORD_CASE(SignedSoftwareCertificate, SignedSoftwareCertificateStruct, 344, (void)six[i])
    RECORD_CASE(BuildInfo, BuildInfoStruct, 338, (void)six[i])
    RECORD_CASE(EventFilter, EventFilterStruct, 725, (void)six[i])
    RECORD_CASE(ServerStatusDataType, ServerStatusDataTypeStruct, 862, (void)six[i])
    RECORD_CASE(EnumValueType, EnumValueTypeStruct, 7594, (void)six[i])
    ValueStruct values[6];
    // Values as elements have an array and a matrix setter but no scalar one, hence the nullptr.
    // This is the one type that makes 42 array setters stand against 41 scalar ones.
    for (int i = 0; i < 6; ++i) values[i].setInt32(i);
    recordRoundTrip("Value", ValueStruct::DataTypeBaseDataType, values, nullptr, QxValueSetValueArray,
                    QxValueSetValueMatrix);
}

TEST_F(FlatValues, SetterShapesAtTheirEdges) {
    // A 2 x 3 Boolean matrix from six bytes; every byte other than 0 is true.
    ValueStruct value;
    const unsigned char six[6] = {0, 1, 2, 0, 255, 1};
    ASSERT_EQ(QxValueSetBooleanMatrix(&value, 2, cDims, six), cGood);
    const ValueStructMatrix* matrix = value.getMatrix();
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->dimensionCount, 2u);
    EXPECT_EQ(matrix->dimensionLengths[0], 2u);
    EXPECT_EQ(matrix->dimensionLengths[1], 3u);
    // The matrix holds bool elements, so the setter has to convert the caller's bytes one by one.
    // Copied as they are, 2 and 255 would not be valid bool values; converted, 0, 1, 2, 0, 255, 1
    // becomes false, true, true, false, true, true.
    const bool* flags = static_cast<const bool*>(matrix->flatElements);
    const bool expected[6] = {false, true, true, false, true, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(flags[i], expected[i]) << i;
    // A length 0: refused, and a plain matrix setter leaves the value empty.
    const unsigned int zero[] = {2, 0};
    EXPECT_EQ(QxValueSetBooleanMatrix(&value, 2, zero, six), cInvalidArgument);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(QxValueSetInt32Matrix(&value, 0, cDims, nullptr), cInvalidArgument);

    // A refused record matrix setter keeps the old value.
    DateTimeStruct times[6];
    ASSERT_EQ(QxValueSetDateTimeMatrix(&value, times, 2, cDims), cGood);
    EXPECT_EQ(QxValueSetDateTimeMatrix(&value, times, 2, zero), cInvalidArgument);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeDateTime);

    // Arrays: count 0 gives an empty array, a null pointer is refused.
    const char* none[1] = {nullptr};
    // An empty array is not the empty value: it keeps its shape and its element type String and
    // has length 0. The one null entry in none is there only to have an array to point to, as C++
    // allows none of length zero.
    ASSERT_EQ(QxValueSetStringArray(&value, none, 0), cGood);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeArray);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeString);
    EXPECT_EQ(value.getArrayLength(), 0);
    EXPECT_EQ(QxValueSetStringArray(&value, nullptr, 0), cInvalidArgument);
    EXPECT_EQ(QxValueSetInt32Array(&value, nullptr, 3), cInvalidArgument);
    const int ints[2] = {1, 2};
    // The count is signed, so a negative one can arrive; it has to be refused before it is turned
    // into an allocation size.
    EXPECT_EQ(QxValueSetInt32Array(&value, ints, -1), cInvalidArgument);
    const unsigned char bools[2] = {7, 0};
    ASSERT_EQ(QxValueSetBooleanArray(&value, bools, 2), cGood);
    EXPECT_TRUE(static_cast<const bool*>(value.getElements())[0]);
    EXPECT_EQ(QxValueSetBooleanArray(&value, bools, -1), cInvalidArgument);

    // A plain scalar setter with a null value touches nothing.
    QxValueSetInt32(nullptr, 5);
    QxValueSetBoolean(&value, 9);
    EXPECT_TRUE(value.getBoolean());
    // Clearing has no status either, so the test is that a null value is accepted.
    QxValueClear(nullptr);
}

TEST_F(FlatValues, OrderTextCopyAndCasts) {
    ValueStruct int32;
    ValueStruct real;
    QxValueSetInt32(&int32, 100);
    QxValueSetDouble(&real, 1.0);
    // The data type decides before the content does: the Int32 holds 100 and the Double 1.0, yet
    // the Int32 comes first because 6 is less than 11.
    EXPECT_LT(QxValueCompare(&int32, &real), 0) << "Int32 (6) before Double (11)";
    EXPECT_GT(QxValueCompare(&real, &int32), 0);
    EXPECT_EQ(QxValueCompare(nullptr, &real), -1);
    EXPECT_FALSE(QxValueAreEqual(&real, nullptr));
    EXPECT_EQ(take(QxValueToString(&int32)), " Value(Int32) = 100;");
    ValueStruct empty;
    EXPECT_EQ(take(QxValueToString(&empty)), " Value(Null) = <empty>;");
    // A null value still gives an allocated text, an empty one, which the caller has to free like
    // the others; take would report a null pointer as a failure.
    EXPECT_EQ(take(QxValueToString(nullptr)), "");
    // A C caller's zero-filled record is the empty value; set and cleared through the flat functions.
    QxValue record;
    // The record has no constructor to rely on, so its bytes are set to zero by hand. The cast
    // below leans on the static_assert at the top, which compares only size and alignment; reading
    // dataType and arrayType back through the record checks that these fields also lie at the same
    // place.
    std::memset(&record, 0, sizeof(record));
    ValueStruct* asCore = reinterpret_cast<ValueStruct*>(&record);
    EXPECT_EQ(take(QxValueToString(asCore)), " Value(Null) = <empty>;");
    QxValueSetUInt16(asCore, 7);
    EXPECT_EQ(record.dataType, ValueStruct::DataTypeUInt16);
    EXPECT_EQ(record.arrayType, ValueStruct::ArrayTypeScalar);
    // The setter worked through a cast pointer, so the value is cleared through the same pointer;
    // the C record does not clean itself up at the end of the test.
    QxValueClear(asCore);
    EXPECT_EQ(record.dataType, 0);
    EXPECT_EQ(QxValueSet(nullptr, &int32), cInvalidArgument);
    // Copying a value onto itself must keep its content, which a copy that clears its target first
    // would lose. The casts further down still need the 100.
    EXPECT_EQ(QxValueSet(&int32, &int32), cGood);

    // Answer 0 means that there is no cast, and the cast function agrees: asked for type 22 below,
    // it answers OpcUa_Bad and not the status for a missing argument. Casting a type to itself
    // answers 3 for the ids 1 to 21.
    EXPECT_EQ(QxValueCastHelperCanCast(0, 6), 0u);
    EXPECT_EQ(QxValueCastHelperCanCast(22, 6), 0u);
    EXPECT_EQ(QxValueCastHelperCanCast(6, 22), 0u);
    for (unsigned short id = 1; id <= 21; ++id) EXPECT_EQ(QxValueCastHelperCanCast(id, id), 3u) << id;
    ValueStruct cast;
    ASSERT_EQ(QxValueCastHelperCast(ValueStruct::DataTypeDouble, &cast, &int32), cGood);
    EXPECT_EQ(cast.getDataType(), ValueStruct::DataTypeDouble);
    EXPECT_EQ(cast.getDouble(), 100.0);
    // Source and target are the same object, so the 100 has to be read before the target is
    // overwritten. From here on the variable int32 holds a Double.
    EXPECT_EQ(QxValueCastHelperCast(ValueStruct::DataTypeDouble, &int32, &int32), cGood) << "in place";
    EXPECT_EQ(int32.getDouble(), 100.0);
    EXPECT_EQ(QxValueCastHelperCast(22, &cast, &real), static_cast<unsigned int>(OpcUa_Bad));
    EXPECT_EQ(QxValueCastHelperCast(6, nullptr, &real), cInvalidArgument);
    EXPECT_EQ(QxValueCastHelperCast(6, &cast, nullptr), cInvalidArgument);
}

TEST_F(FlatValues, ComplexRawValuesAndSubsets) {
    LogCapture log;
    NodeIdStruct typeId;
    ASSERT_EQ(code(typeId.setNumeric_API(2, 5001)), OpcUa_Good);
    const unsigned char raw[] = {1, 2, 3, 4};
    ByteStringStruct body(4, raw);
    ValueStruct value;
    ASSERT_EQ(QxValueSetComplexRaw(&value, &typeId, &body), cGood);
    NodeIdStruct gotId;
    ByteStringStruct gotBody;
    ASSERT_EQ(QxValueGetComplexRaw(&value, &gotId, &gotBody), cGood);
    EXPECT_EQ(gotId, typeId);
    EXPECT_EQ(gotBody, body);
    EXPECT_EQ(QxValueGetComplexRaw(&value, &gotId, nullptr), cInvalidArgument);
    // Unlike the record matrix setters, which keep the old value when they refuse, this setter
    // drops the structure that was set before.
    EXPECT_EQ(QxValueSetComplexRaw(&value, &typeId, nullptr), cInvalidArgument);
    EXPECT_TRUE(value.isNull()) << "left empty";

    // Kind 2, lengths 2 and 2, three bodies: the dimensions do not match.
    ByteStringStruct* bodies[3] = {&body, &body, &body};
    const unsigned int twoByTwo[] = {2, 2};
    EXPECT_EQ(QxValueSetComplexRawArray(&value, 2, &typeId, 3, bodies, 2, twoByTwo), cInvalidArgument);
    // The refusal has to be logged as an error as well as answered. One matching record among
    // those captured is enough, so other messages do not disturb the check.
    bool recorded = false;
    for (const CapturedRecord& record : log.records())
        recorded = recorded || (record.level == NaltoUtil::TraceLevel::Error &&
                                record.message.find("Array dimensions do not match number of values.") != std::string::npos);
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(QxValueSetComplexRawArray(&value, 2, &typeId, 3, bodies, 2, nullptr), cInvalidArgument);
    EXPECT_EQ(QxValueSetComplexRawArray(&value, 1, &typeId, 3, nullptr, 0, nullptr), cInvalidArgument);
    ASSERT_EQ(QxValueSetComplexRawArray(&value, 1, &typeId, 3, bodies, 0, nullptr), cGood);
    unsigned int count = 0;
    ByteStringStruct* out = nullptr;
    ASSERT_EQ(QxValueGetComplexRawArray(&value, 1, &gotId, &count, &out, nullptr, nullptr), cGood);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(out[2], body);
    // The bodies come back as one allocated block of structs that the caller owns. Each body is
    // cleared before the block is freed, because afterwards the pointers to their bytes would be
    // gone.
    for (unsigned int i = 0; i < count; ++i) out[i].clear();
    QxFreeMemory(out);
    // The value holds an array but is asked for as a matrix. The answer is BadInvalidState even
    // though the dimension outputs are missing too, so the shape of the value takes precedence
    // over those arguments.
    EXPECT_EQ(QxValueGetComplexRawArray(&value, 2, &gotId, &count, &out, nullptr, nullptr),
              static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_EQ(QxValueGetComplexRawArray(&value, 1, &gotId, nullptr, &out, nullptr, nullptr), cInvalidArgument);

    // GetStructureFields of an Int32: refused with count 0 and no array.
    ValueStruct int32;
    QxValueSetInt32(&int32, 1);
    // The count starts at 9 and the pointer at some address that is not null, so that the resets
    // by the refused call can be seen. The address serves only as a marker and is not followed
    // here.
    uint64_t fieldCount = 9;
    ValueStruct** fields = reinterpret_cast<ValueStruct**>(&int32);
    EXPECT_EQ(QxValueGetStructureFields(&int32, nullptr, &fieldCount, &fields), cInvalidArgument);
    EXPECT_EQ(fieldCount, 0u);
    EXPECT_EQ(fields, nullptr);

    // Subsets through a NumericRange; a range whose text did not parse answers its status.
    const int ints[5] = {10, 11, 12, 13, 14};
    ASSERT_EQ(QxValueSetInt32Array(&int32, ints, 5), cGood);
    // Indexes count from 0 and both ends belong to the range: "1:2" of 10, 11, 12, 13, 14 is 11,
    // 12. Writing 21, 22 back through the same range puts 22 at index 2.
    NumericRangeStruct range("1:2");
    ValueStruct part;
    ASSERT_EQ(QxValueGetSubset(&int32, &part, &range), cGood);
    ASSERT_EQ(part.getArrayLength(), 2);
    EXPECT_EQ(static_cast<const int*>(part.getElements())[0], 11);
    const int replacement[2] = {21, 22};
    ASSERT_EQ(QxValueSetInt32Array(&part, replacement, 2), cGood);
    ASSERT_EQ(QxValueSetSubset(&int32, &part, &range), cGood);
    EXPECT_EQ(static_cast<const int*>(int32.getElements())[2], 22);
    // The captured records and the flag below are both reset, since the dimension error earlier in
    // this test has already set the flag to true.
    log.clear();
    NumericRangeStruct bad("2:1");
    EXPECT_EQ(QxValueGetSubset(&int32, &part, &bad), static_cast<unsigned int>(OpcUa_BadIndexRangeInvalid));
    recorded = false;
    for (const CapturedRecord& record : log.records())
        recorded = recorded || record.message.rfind("Failed to parse index range string", 0) == 0;
    EXPECT_TRUE(recorded);
    EXPECT_EQ(QxValueGetSubset(&int32, nullptr, &range), cInvalidArgument);
    EXPECT_EQ(QxValueSetSubset(&int32, &part, nullptr), cInvalidArgument);
}


/* What an application on the flat functions answers for the index range of a
 * Read (QxValueGetSubset) and of a Write (QxValueSetSubset) of an Int32 array
 * of five: a range that did not parse is BadIndexRangeInvalid for both, a
 * written part of another length than the range's BadIndexRangeInvalid, a
 * range past the end BadIndexRangeNoData; a refused write changes nothing. */
TEST_F(FlatValues, SubsetsAnswerTheStatusOfTheirRange) {
    // The columns are the range, the number of elements written and the statuses of read and
    // write. "1:3" spans three elements and "1" one, so writing two fails on the length. "3:9" is
    // written with seven elements, which fits its length, so the end of the array is what refuses
    // it. "5:6" starts behind the last index 4 and leaves nothing to read. In the other rows the
    // range text itself is bad: reversed ends, equal ends, a wrong separator, or a reversed second
    // dimension.
    const struct {
        const char* range;
        int written;  // elements written
        unsigned int read;
        unsigned int write;
    } cases[] = {
        {"1:2", 2, cGood, cGood},
        {"1:3", 2, cGood, OpcUa_BadIndexRangeInvalid},
        {"1", 2, cGood, OpcUa_BadIndexRangeInvalid},
        {"3:9", 7, cGood, OpcUa_BadIndexRangeNoData},  // a read is cut at the end, a write refused
        {"5:6", 2, OpcUa_BadIndexRangeNoData, OpcUa_BadIndexRangeNoData},
        {"5:2", 2, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"2:2", 1, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"1-3", 3, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
        {"0,5:2", 1, OpcUa_BadIndexRangeInvalid, OpcUa_BadIndexRangeInvalid},
    };
    const int held[5] = {10, 11, 12, 13, 14};
    // Seven elements because the longest write in the table, for "3:9", takes seven.
    const int part[7] = {20, 21, 22, 23, 24, 25, 26};
    for (const auto& c : cases) {
        // The values are made anew for each case, so a write that succeeded cannot change what the
        // next case starts from.
        ValueStruct value, read, written;
        ASSERT_EQ(QxValueSetInt32Array(&value, held, 5), cGood);
        ASSERT_EQ(QxValueSetInt32Array(&written, part, c.written), cGood);
        NumericRangeStruct range;
        // Parsing answers Good even for a text like "5:2". The failure stays in the range and
        // comes out when a subset function uses it, so a caller cannot rely on this status to
        // detect a bad range.
        ASSERT_EQ(QxNumericRangeParse(&range, c.range), cGood) << c.range;
        EXPECT_EQ(QxValueGetSubset(&value, &read, &range), c.read) << c.range;
        EXPECT_EQ(QxValueSetSubset(&value, &written, &range), c.write) << c.range;
        if (c.write != cGood) {
            // The length is asserted first because the comparison below reads five elements
            // through a raw pointer; a shorter array would be read past its end.
            ASSERT_EQ(value.getArrayLength(), 5) << c.range;
            EXPECT_EQ(std::vector<int>(static_cast<const int*>(value.getElements()),
                                       static_cast<const int*>(value.getElements()) + 5),
                      std::vector<int>(held, held + 5))
                << c.range;
        }
    }
}

// A structure of two Int32 fields, through the flat field functions and back.
TEST_F(FlatValues, StructureFieldsRoundTrip) {
    // The flat calls below get the plain pointer from point.get(), so point has to live until the
    // last of them is done.
    KwCmnPointer<QxStructuredDataTypeDescription> point(new QxStructuredDataTypeDescription);
    point->setName("Point");
    NodeIdStruct dataTypeId;
    NodeIdStruct encodingId;
    ASSERT_EQ(code(dataTypeId.setNumeric_API(0, 3001)), OpcUa_Good);
    ASSERT_EQ(code(encodingId.setNumeric_API(0, 3002)), OpcUa_Good);
    point->setDataTypeId(dataTypeId);
    point->setEncodingId(encodingId);
    std::vector<KwCmnPointer<QxFieldDescription>> fieldList;
    // The order in which the fields are added is the order of the values: x belongs to index 0 of
    // the list passed in and y to index 1, and they come back at the same indexes.
    for (const char* name : {"x", "y"}) {
        KwCmnPointer<QxFieldDescription> field(new QxFieldDescription);
        field->setName(name);
        field->setType(static_cast<tagEnumDataTypeId>(ValueStruct::DataTypeInt32));
        field->setLength(1);
        fieldList.push_back(field);
    }
    ASSERT_EQ(code(point->setFields(fieldList, false)), OpcUa_Good);
    ValueStruct x;
    ValueStruct y;
    QxValueSetInt32(&x, 3);
    QxValueSetInt32(&y, 4);
    const ValueStruct* in[2] = {&x, &y};

    ValueStruct value;
    ASSERT_EQ(QxValueSetStructureFields(&value, &dataTypeId, point.get(), 2, in), cGood);
    uint64_t count = 0;
    ValueStruct** out = nullptr;
    ASSERT_EQ(QxValueGetStructureFields(&value, point.get(), &count, &out), cGood);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(QxValueCompare(out[0], &x), 0);
    EXPECT_EQ(QxValueCompare(out[1], &y), 0);
    // The caller owns three layers: what a value holds, the value itself and the array of
    // pointers. They are released from the inside out, as each outer layer holds the only pointers
    // to the next one.
    for (uint64_t i = 0; i < count; ++i) {
        QxValueClear(out[i]);
        QxFreeMemory(out[i]);
    }
    QxFreeMemory(out);
    const ValueStruct* withNull[2] = {&x, nullptr};
    // A null among the field values is refused as a whole, with no partly filled structure left
    // behind, and the point set before is gone too.
    EXPECT_EQ(QxValueSetStructureFields(&value, &dataTypeId, point.get(), 2, withNull), cInvalidArgument);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(QxValueSetStructureFields(&value, &dataTypeId, nullptr, 2, in), cInvalidArgument);

    // A 2 x 3 matrix of points, and its fields element by element.
    const ValueStruct* const* perElement[6];
    // The six elements share one list of fields, so each point of the matrix is x = 3, y = 4. The
    // count is given per element, and six elements match the 2 x 3 lengths.
    uint64_t counts[6];
    for (int i = 0; i < 6; ++i) {
        perElement[i] = in;
        counts[i] = 2;
    }
    ASSERT_EQ(QxValueSetStructureFieldsArray(&value, 2, &dataTypeId, point.get(), 6, counts, perElement, 2, cDims),
              cGood);
    EXPECT_EQ(value.getArrayType(), ValueStruct::ArrayTypeMatrix);
    uint64_t elements = 0;
    uint64_t* fieldCounts = nullptr;
    ValueStruct*** fields = nullptr;
    unsigned int dimensionCount = 0;
    unsigned int* lengths = nullptr;
    ASSERT_EQ(QxValueGetStructureFieldsArray(&value, 2, point.get(), &elements, &fieldCounts, &fields, &dimensionCount,
                                             &lengths),
              cGood);
    ASSERT_EQ(elements, 6u);
    ASSERT_EQ(dimensionCount, 2u);
    EXPECT_EQ(lengths[1], 3u);
    // One layer more than for a single structure: for each element the fields are cleared and
    // freed, then the element's list. Only after the loop can the outer list and the counts go,
    // since the loop still reads both.
    for (uint64_t e = 0; e < elements; ++e) {
        ASSERT_EQ(fieldCounts[e], 2u);
        EXPECT_EQ(QxValueCompare(fields[e][1], &y), 0);
        for (uint64_t f = 0; f < fieldCounts[e]; ++f) {
            QxValueClear(fields[e][f]);
            QxFreeMemory(fields[e][f]);
        }
        QxFreeMemory(fields[e]);
    }
    QxFreeMemory(fields);
    QxFreeMemory(fieldCounts);
    QxFreeMemory(lengths);
    // A matrix asked for without the dimension outputs, and a count pointer missing.
    EXPECT_EQ(QxValueGetStructureFieldsArray(&value, 2, point.get(), &elements, &fieldCounts, &fields, nullptr, nullptr),
              cInvalidArgument);
    // The refused call sets the count from 6 back to 0, so a caller who loops over the elements
    // without checking the status does not touch the lists freed above.
    EXPECT_EQ(elements, 0u);
    EXPECT_EQ(QxValueGetStructureFieldsArray(&value, 2, point.get(), nullptr, &fieldCounts, &fields, &dimensionCount,
                                             &lengths),
              cInvalidArgument);
    // Five lists for a 2 x 3 matrix.
    EXPECT_EQ(QxValueSetStructureFieldsArray(&value, 2, &dataTypeId, point.get(), 5, counts, perElement, 2, cDims),
              cInvalidArgument);
    // Five lists do not fill 2 x 3 = 6 elements. The refusal also removes the matrix that the
    // value held until then.
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(QxValueSetStructureFieldsArray(&value, 2, &dataTypeId, point.get(), 6, nullptr, perElement, 2, cDims),
              cInvalidArgument);
}

}  // namespace valuefunctions_test
