/* Structure bodies field by field through extension objects: exact bytes of
 * flat, nested, array and BaseDataType fields, their round trips, hostile
 * counts and recursive descriptions, and the body operations of the object
 * (encode, getFieldValues, matchesToDataTypeDescription), leaks checked. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/rangestruct.h"
#include "core/types/valuestruct.h"
#include "qx_memory.h"
#include "tests/core/types/counting_allocator.h"
#include "tests/stack/types/codec_test_support.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace structured_field_codec_test {

namespace {

using CodecTest::Bytes;
using CodecTest::FromHex;
using CodecTest::ToHex;

// With this length a field carries an Int32 count before its elements; with any other length the
// elements follow each other with no count.
const unsigned int kVariable = QxFieldDescription::LengthVariable;

typedef KwCmnPointer<QxStructuredDataTypeDescription> Desc;

NodeIdStruct Numeric(unsigned short ns, unsigned int id) {
    NodeIdStruct node;
    node.setNumeric_API(ns, id);
    return node;
}

// The type is a plain built-in type number cast to the enum, such as 6 for Int32, 12 for String or
// 24 for BaseDataType. The default length 1 describes a scalar. The checks are EXPECTs, so a
// refused type or length fails the test but still returns the field.
KwCmnPointer<QxFieldDescription> Field(const char* name, unsigned int type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    EXPECT_EQ(code(f->setType(static_cast<tagEnumDataTypeId>(type))), OpcUa_Good);
    EXPECT_EQ(code(f->setLength(length)), OpcUa_Good);
    return f;
}

// A field whose type is another description. Its value is a ValueArray with one element per field
// of that type; with a variable or larger fixed length it is a ValueArray of such ValueArrays.
KwCmnPointer<QxFieldDescription> Nested(const char* name, const Desc& type, unsigned int length = 1) {
    KwCmnPointer<QxFieldDescription> f(new QxFieldDescription);
    f->setName(name);
    EXPECT_EQ(code(f->setType(type, false)), OpcUa_Good);
    EXPECT_EQ(code(f->setLength(length)), OpcUa_Good);
    return f;
}

// The static counter gives each description a data type id of its own, so two descriptions with
// the same name, encoding id and fields still differ there. The counter has no lock; call this
// from the test's own thread.
Desc Make(const char* name, unsigned int encodingId, const QxFieldDescriptionList& fields) {
    static unsigned int s_nextId = 1;
    Desc d(new QxStructuredDataTypeDescription);
    d->setName(name);
    d->setEncodingId(Numeric(2, encodingId));
    d->setDataTypeDescriptionId(Numeric(1, s_nextId++));
    // A type without fields never goes through setFields; it keeps just its name and ids and
    // encodes to no bytes.
    if (!fields.empty()) {
        EXPECT_EQ(code(d->setFields(fields, false)), OpcUa_Good);
    }
    return d;
}

ValueStruct Int32(int x) {
    ValueStruct v;
    v.setInt32(x);
    return v;
}

// An empty vector gives an array of length 0, which encodes as count 0. Use NullArray for the
// array that encodes as -1.
ValueStruct Int32s(std::vector<int> xs) {
    ValueStruct v;
    EXPECT_EQ(code(v.setInt32Array(xs.data(), static_cast<int>(xs.size()))), OpcUa_Good);
    return v;
}

ValueStruct Text(const char* s) {
    ValueStruct v;
    EXPECT_EQ(code(v.setString(s)), OpcUa_Good);
    return v;
}

// Serves both shapes nested fields need: the field values of one structure, and the list of
// structures around them. No elements means a null pointer with length 0, the empty array.
ValueStruct Array(const std::vector<ValueStruct>& elements) {
    ValueStruct v;
    EXPECT_EQ(code(v.setValueArray(elements.empty() ? nullptr : elements.data(), static_cast<int>(elements.size()))),
              OpcUa_Good);
    return v;
}

// The type is that of the elements. A null array of nested structures is made with 24, as for
// BaseDataType.
ValueStruct NullArray(unsigned short type) {
    ValueStruct v;
    EXPECT_EQ(code(v.setNullArray(type)), OpcUa_Good);
    return v;
}

// Decoded values belong to the caller. Each one must be cleared before its own memory is freed, or
// what it holds would leak. The list is emptied as well, so it can go straight into the next
// decode, and an empty list after a failed decode is fine here.
void Free(std::vector<ValueStruct*>& values) {
    for (ValueStruct* v : values) {
        v->clear();
        QxFreeMemory(v);
    }
    values.clear();
}

// The pointers refer into the given vector, so it must outlive their use and must not grow
// meanwhile. A temporary vector lasts only to the end of the full expression, which is enough for
// setFieldValues because the object keeps copies.
std::vector<const ValueStruct*> Pointers(const std::vector<ValueStruct>& values) {
    std::vector<const ValueStruct*> list;
    for (const ValueStruct& v : values) list.push_back(&v);
    return list;
}

// The body the values encode to under the description; the status in *status.
Bytes EncodeBody(const Desc& d, const std::vector<ValueStruct>& values, unsigned int* status) {
    QxExtensionObject object;
    // Setting is expected to succeed even for values of the wrong shape or number; the description
    // is checked against them in encode, whose status the caller gets.
    EXPECT_EQ(code(object.setFieldValues(d->getEncodingId(), d.get(), Pointers(values))), OpcUa_Good);
    ByteStringStruct body;
    *status = code(object.encode(body, {}));
    // The bytes are copied out because body goes away on return. A refused encode leaves length 0
    // and so gives an empty result.
    return Bytes(body.getData(), body.getData() + body.getLength());
}

// Stores the bytes undecoded, so malformed input is accepted here and shows up only when the
// fields are read. The encoding id matters for matchesToDataTypeDescription, not for
// getFieldValues: DecodeBody leaves it at 0 whatever the description says.
QxExtensionObject Raw(const Bytes& bytes, unsigned int encodingId = 0, unsigned short ns = 2) {
    QxExtensionObject object;
    EXPECT_EQ(code(object.setRawData(Numeric(ns, encodingId),
                                     ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data()))),
              OpcUa_Good);
    return object;
}

// With keep true the values of a good decode must go to Free. With keep false only the status
// counts, and there is nothing to free afterwards.
unsigned int DecodeBody(const Desc& d, const Bytes& bytes, std::vector<ValueStruct*>& values, bool keep = true) {
    return code(Raw(bytes).getFieldValues(d.get(), values, keep));
}

/* Makes field i of d a nested field of type again: the checks of setFields
 * refuse circular types, but a field held by a description can still be
 * cleared and typed anew. */
void Retype(const Desc& d, size_t i, const Desc& type, unsigned int length) {
    const KwCmnPointer<QxFieldDescription>& field = d->getFields()[i];
    // Copied into a string of its own, because clear comes before the name is set again.
    const std::string name = field->getName();
    field->clear();
    field->setName(name);
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(code(field->setType(type, false)), OpcUa_Good);
    ASSERT_EQ(code(field->setLength(length)), OpcUa_Good);
}

// Allocations are counted per test, so a test must free decoded values, clear stack structures and
// undo reference cycles before it ends.
class StructuredFieldCodec : public CountingAllocator::Fixture {};

TEST_F(StructuredFieldCodec, RoundTripsAgainstHandComputedBytes) {
    Desc point = Make("Point", 5001, {Field("x", 6), Field("y", 6)});
    Desc empty = Make("Empty", 5002, {});
    // The values are both the input of the encoder and the expected result of the decoder. The hex
    // text is one string, split into literals per encoded item.
    struct Case {
        const char* what;
        Desc description;
        std::vector<ValueStruct> values;
        const char* hex;
    };
    // Numbers are little-endian. In the nested variable array, count 2 is followed by 1, 2, 3, 4
    // with no mark between the two points, as their size follows from the description.
    // BaseDataType elements each carry a type byte instead: 06 before the Int32, 0c before the
    // String.
    const std::vector<Case> cases = {
        {"no fields", empty, {}, ""},
        {"flat", Make("Flat", 1, {Field("a", 6), Field("s", 12), Field("b", 1)}),
         {Int32(1), Text("ab"), [] { ValueStruct v; v.setBoolean(true); return v; }()},
         "01000000" "02000000" "6162" "01"},
        {"variable array", Make("A", 2, {Field("xs", 6, kVariable)}), {Int32s({1, -1})}, "02000000" "01000000" "ffffffff"},
        {"fixed array", Make("F", 3, {Field("xs", 6, 2)}), {Int32s({7, 8})}, "07000000" "08000000"},
        {"enumeration as Int32", Make("E", 4, {Field("mode", 6)}), {Int32(3)}, "03000000"},
        {"BaseDataType scalar as a Variant", Make("V", 5, {Field("any", 24)}), {Int32(7)}, "06" "07000000"},
        {"BaseDataType array as Variants", Make("W", 6, {Field("any", 24, kVariable)}),
         {Array({Int32(1), Text("z")})}, "02000000" "06" "01000000" "0c" "01000000" "7a"},
        {"nested", Make("Line", 7, {Nested("from", point), Field("n", 3)}),
         {Array({Int32(1), Int32(2)}), [] { ValueStruct v; v.setUInt8(9); return v; }()},
         "01000000" "02000000" "09"},
        {"nested variable array", Make("Poly", 8, {Nested("points", point, kVariable)}),
         {Array({Array({Int32(1), Int32(2)}), Array({Int32(3), Int32(4)})})},
         "02000000" "01000000" "02000000" "03000000" "04000000"},
        {"nested variable array of none", Make("P0", 9, {Nested("points", point, kVariable)}), {Array({})}, "00000000"},
        // The null array (-1) stays apart from the empty one (0).
        {"null variable array", Make("N", 11, {Field("xs", 6, kVariable)}), {NullArray(6)}, "ffffffff"},
        {"empty variable array", Make("N0", 12, {Field("xs", 6, kVariable)}), {Int32s({})}, "00000000"},
        {"null String array", Make("NS", 13, {Field("ss", 12, kVariable)}), {NullArray(12)}, "ffffffff"},
        {"null BaseDataType array", Make("NW", 14, {Field("any", 24, kVariable)}), {NullArray(24)}, "ffffffff"},
        {"nested variable array, null", Make("PN", 15, {Nested("points", point, kVariable)}), {NullArray(24)},
         "ffffffff"},
        {"nested fixed array", Make("P2", 10, {Nested("points", point, 2)}),
         {Array({Array({Int32(1), Int32(2)}), Array({Int32(3), Int32(4)})})},
         "01000000" "02000000" "03000000" "04000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned int status = 0;
        const Bytes bytes = EncodeBody(c.description, c.values, &status);
        ASSERT_EQ(status, OpcUa_Good);
        EXPECT_EQ(ToHex(bytes), c.hex);
        std::vector<ValueStruct*> back;
        ASSERT_EQ(DecodeBody(c.description, bytes, back), OpcUa_Good);
        // Stops the test on a wrong count, since the loop below indexes both lists by the decoded
        // size.
        ASSERT_EQ(back.size(), c.values.size());
        for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(*back[i], c.values[i]) << "field " << i;
        Free(back);
        // Built with the description's own encoding id, as matching compares the identifier and
        // DecodeBody's default of 0 would not do.
        QxExtensionObject raw;
        ASSERT_EQ(code(raw.setRawData(c.description->getEncodingId(),
                                      ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data()))),
                  OpcUa_Good);
        EXPECT_TRUE(raw.matchesToDataTypeDescription(c.description.get()));
    }
}

// The two directions differ for a fixed length of 4: three Int32 values encode to 12 bytes with
// status Good, without padding, while decoding asks for all four, 16 bytes.
TEST_F(StructuredFieldCodec, FixedLengthWritesWhatItHoldsAndReadsItsLength) {
    Desc d = Make("F4", 1, {Field("xs", 6, 4)});
    unsigned int status = 0;
    EXPECT_EQ(ToHex(EncodeBody(d, {Int32s({1, 2, 3})}, &status)), "01000000" "02000000" "03000000");
    EXPECT_EQ(status, OpcUa_Good);
    std::vector<ValueStruct*> back;
    EXPECT_EQ(DecodeBody(d, FromHex("01000000" "02000000" "03000000"), back), OpcUa_BadDecodingError);
    // A failed decode hands out nothing, not even the elements it could read, so no Free is
    // needed.
    EXPECT_TRUE(back.empty());
    ASSERT_EQ(DecodeBody(d, FromHex("01000000" "02000000" "03000000" "04000000"), back), OpcUa_Good);
    EXPECT_EQ(*back[0], Int32s({1, 2, 3, 4}));
    Free(back);
}

TEST_F(StructuredFieldCodec, EncodingRefusesMisshapenNestedValues) {
    Desc point = Make("Point", 5001, {Field("x", 6)});
    Desc line = Make("Line", 5002, {Nested("from", point)});
    Desc poly = Make("Poly", 5003, {Nested("pts", point, kVariable)});
    // Records the log from here on, so that the silent refusals can be told from the logged one.
    LogCapture log;
    unsigned int status = 0;
    EncodeBody(line, {Int32(1)}, &status);
    EXPECT_EQ(status, OpcUa_BadInvalidState);
    // An array is not enough: Int32[] is still no ValueArray, though it has the one element Point
    // needs.
    EncodeBody(line, {Int32s({1})}, &status);
    EXPECT_EQ(status, OpcUa_BadInvalidState);
    EXPECT_TRUE(log.records().empty()) << "a value that is no ValueArray is refused silently";
    // Here the outer value is a ValueArray as required, but its element 0 is a bare Int32 where
    // the field values of a Point belong. That is why the message names a position.
    EncodeBody(poly, {Array({Int32(1)})}, &status);
    EXPECT_EQ(status, OpcUa_BadInvalidState);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message,
              "The value for the field \"pts\" at position 0 is expected to be a ValueArray, containing the field "
              "values for the nested type.");
    // Fewer values than fields: refused, never read past the list.
    Desc two = Make("Two", 5004, {Field("a", 6), Field("b", 6)});
    ByteStringStruct body;
    QxExtensionObject object;
    // One value for two fields is accepted here; the number is compared in encode.
    ASSERT_EQ(code(object.setFieldValues(two->getEncodingId(), two.get(), Pointers({Int32(1)}))), OpcUa_Good);
    EXPECT_EQ(code(object.encode(body, {})), OpcUa_BadInvalidArgument);
    EXPECT_EQ(body.getLength(), 0u);
}

TEST_F(StructuredFieldCodec, HostileCountsAreRefusedBeforeAllocating) {
    Desc point = Make("Point", 5001, {Field("x", 6)});
    Desc empty = Make("Empty", 5002, {});
    Desc poly = Make("Poly", 5003, {Nested("pts", point, kVariable)});
    Desc voids = Make("Voids", 5004, {Nested("e", empty, kVariable)});
    struct Case {
        Desc description;
        const char* hex;
        unsigned int status;
    };
    // 00000100 is 0x00010000, 65536 points of at least 4 bytes each, which 4 remaining bytes
    // cannot hold. feffffff is -2; only -1 stands for a null array. An Empty takes no bytes, so
    // for it the remaining input sets no bound and the maximum array length has to.
    const std::vector<Case> cases = {
        {poly, "ffffff7f" "01000000", OpcUa_BadEncodingLimitsExceeded},  // above the maximum array length
        {poly, "00000100" "01000000", OpcUa_BadDecodingError},           // 65536 structures, 4 bytes left
        {poly, "feffffff", OpcUa_BadDecodingError},                      // negative count
        {poly, "ffffffff", OpcUa_Good},                                  // -1: none
        {voids, "ffffff7f", OpcUa_BadEncodingLimitsExceeded},            // 2^31 loops over nothing
        {poly, "020000", 1},                                             // truncated count: the stream's Bad status
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<ValueStruct*> values;
        const unsigned int status = DecodeBody(c.description, FromHex(c.hex), values);
        // 1 is a marker of the table, not an expected status: any code with the top bit set, the
        // Bad severity, will do.
        if (c.status == 1) {
            EXPECT_NE(status & 0x80000000u, 0u);
        } else {
            EXPECT_EQ(status, c.status);
        }
        // Values come back exactly when decoding succeeds. Even count -1 gives one value, the null
        // array of the single field.
        EXPECT_EQ(values.empty(), status != OpcUa_Good);
        Free(values);
        // Checking without keeping the values must reach the same verdict as decoding them.
        EXPECT_EQ(DecodeBody(c.description, FromHex(c.hex), values, false), status);
    }
    EXPECT_LT(CountingAllocator::ledger.core.size(), 16u) << "nothing big was allocated or kept";
}

TEST_F(StructuredFieldCodec, RecursiveDescriptionsStopAtTheNestingBound) {
    // A list node: a value and the rest of the list (zero or more nodes).
    Desc node = Make("Node", 1, {Field("v", 6), Field("next", 6)});
    // The field next starts as an Int32 because node does not exist yet while its fields are made;
    // only now can it refer to node itself.
    Retype(node, 1, node, kVariable);
    std::string deep;
    // Each round adds one node with value 7 and a count of 1 for the next. The closing count 0
    // below ends the list at eleven nodes.
    for (int i = 0; i < 10; ++i) deep += "07000000" "01000000";
    deep += "07000000" "00000000";
    std::vector<ValueStruct*> values;
    ASSERT_EQ(DecodeBody(node, FromHex(deep), values), OpcUa_Good);
    // Only the outermost node's two fields are listed; the other ten nodes sit inside the value of
    // next.
    ASSERT_EQ(values.size(), 2u);
    Free(values);
    std::string tooDeep;
    // The <= makes one level more than the bound allows. The text also ends where another node is
    // announced, so the expected limit status shows that the bound strikes before the missing
    // input does.
    for (unsigned int i = 0; i <= QxStructuredDataTypeDescription::MaxNestingDepth; ++i) tooDeep += "07000000" "01000000";
    EXPECT_EQ(DecodeBody(node, FromHex(tooDeep), values), OpcUa_BadEncodingLimitsExceeded);
    EXPECT_TRUE(values.empty());
    // A structure that holds itself once can never end: refused at the bound, no input consumed.
    Desc self = Make("Self", 2, {Field("me", 6)});
    // With length 1 there is no count in the body that could end the recursion, unlike the list
    // above.
    Retype(self, 0, self, 1);
    EXPECT_EQ(DecodeBody(self, FromHex(""), values), OpcUa_BadEncodingLimitsExceeded);
    // The size calculation, too, has to return for a type that contains itself.
    EXPECT_GT(self->minimumEncodedSize() + 1, 0u);
    // Break the cycles so the descriptions go.
    node->clear();
    // The description is held by its own field through a counted pointer, so dropping the test's
    // pointer alone would not release it.
    self->clear();
}

TEST_F(StructuredFieldCodec, BodiesAndMatching) {
    Desc point = Make("Point", 5001, {Field("x", 6)});
    // Equal to point in name, encoding id and fields, yet a separate object; the checks below tell
    // the two apart.
    Desc twin = Make("Point", 5001, {Field("x", 6)});
    QxExtensionObject empty;
    ByteStringStruct body;
    // An object without a body cannot be encoded, but asking it for field values is no error and
    // gives none.
    EXPECT_EQ(code(empty.encode(body, {})), OpcUa_BadInvalidState);
    EXPECT_FALSE(empty.matchesToDataTypeDescription(point.get()));
    std::vector<ValueStruct*> values;
    EXPECT_EQ(code(empty.getFieldValues(point.get(), values, true)), OpcUa_Good);
    EXPECT_TRUE(values.empty());

    // Bytes left over.
    QxExtensionObject spare = Raw(FromHex("0100000002"), 5001);
    // Point takes four of the five bytes; the remaining 02 makes the whole decode fail, including
    // the value already read.
    EXPECT_EQ(code(spare.getFieldValues(point.get(), values, true)), OpcUa_BadDecodingError);
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(spare.matchesToDataTypeDescription(point.get()));
    // Only the namespace index differs: matches; another identifier does not.
    EXPECT_TRUE(Raw(FromHex("01000000"), 5001, 7).matchesToDataTypeDescription(point.get()));
    EXPECT_FALSE(Raw(FromHex("01000000"), 5009).matchesToDataTypeDescription(point.get()));
    EXPECT_FALSE(Raw(FromHex("01000000"), 5001).matchesToDataTypeDescription(nullptr));

    // Field values: copies of their own, matching only their own description object.
    QxExtensionObject fields;
    const ValueStruct x = Int32(1);
    ASSERT_EQ(code(fields.setFieldValues(Numeric(2, 5001), point.get(), {&x})), OpcUa_Good);
    // Reading field values works with twin too, although matching further down accepts only point,
    // the object they were set with.
    ASSERT_EQ(code(fields.getFieldValues(twin.get(), values, true)), OpcUa_Good);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(*values[0], x);
    // The caller gets a value at another address than the object's own, so freeing it leaves the
    // object intact.
    EXPECT_NE(values[0], fields.getFieldValuesRef());
    Free(values);
    EXPECT_TRUE(fields.matchesToDataTypeDescription(point.get()));
    EXPECT_FALSE(fields.matchesToDataTypeDescription(twin.get()));

    // A raw body equals field values that encode to its bytes.
    EXPECT_EQ(Raw(FromHex("01000000"), 5001).compare(&fields), 0);
    EXPECT_NE(Raw(FromHex("02000000"), 5001).compare(&fields), 0);
    OpcUa_ExtensionObject stack;
    // The stack structure is plain C: it must be initialized before get fills it, and the test has
    // to clear it afterwards.
    OpcUa_ExtensionObject_Initialize(&stack);
    ASSERT_EQ(code(fields.get(stack, {})), OpcUa_Good);
    EXPECT_EQ(stack.Encoding, OpcUa_ExtensionObjectEncoding_Binary);
    EXPECT_EQ(stack.Body.Binary.Length, 4);
    OpcUa_ExtensionObject_Clear(&stack);
}

/* A standard structure inside a body is decoded with the shared index of the
 * known types: from several threads at once, the first use among them, and
 * nothing of it counted as left over by the allocators. */
TEST_F(StructuredFieldCodec, KnownTypesInsideBodiesDecodeFromManyThreads) {
    Desc holder = Make("Holder", 11, {Field("any", 24), Field("n", 6)});
    // Both limits have short exact Double patterns: -2.5 is c004000000000000 and 7.0 is
    // 401c000000000000, written with the low byte first.
    RangeStruct range;
    range.m_low = -2.5;
    range.m_high = 7.0;
    ValueStruct inner;
    ASSERT_EQ(code(inner.setRange(range)), OpcUa_Good);
    const std::vector<ValueStruct> values = {inner, Int32(5)};
    unsigned int status = 0;
    const Bytes bytes = EncodeBody(holder, values, &status);
    ASSERT_EQ(status, OpcUa_Good);
    // A Variant of an ExtensionObject with Range's binary encoding id (i=886) and its two Doubles.
    EXPECT_EQ(ToHex(bytes), "16" "01007603" "01" "10000000" "00000000000004c0" "0000000000001c40" "05000000");
    // The one object all threads read. It is const, and each pass decodes into a list of its own.
    const QxExtensionObject raw = Raw(bytes, 11);

    // Threads only count their successes, 4 times 50, and the assertion is left to the main
    // thread.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                std::vector<ValueStruct*> back;
                // The order of the conditions matters: the size is checked before back[0] and
                // back[1] are touched.
                const bool decoded = raw.getFieldValues(holder.get(), back, true) == QxStatus(OpcUa_Good) &&
                                     back.size() == 2 && *back[0] == values[0] && *back[1] == values[1];
                if (decoded) ++good;
                Free(back);
            }
        });
    }
    // The threads capture locals by reference, so they must have ended before the count is read
    // and before those locals go away.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), 200);
}

TEST_F(StructuredFieldCodec, BodiesAbove16MiBFail) {
    Desc blob = Make("Blob", 1, {Field("b", 15)});
    // 0x1000000 bytes are exactly 16 MiB; the four-byte length before the ByteString takes the
    // body over that.
    std::vector<unsigned char> big(0x1000000, 0xAB);
    ValueStruct v;
    // The value itself may be this large; the limit applies to the encoded body.
    ASSERT_EQ(code(v.setByteString(static_cast<unsigned int>(big.size()), big.data())), OpcUa_Good);
    unsigned int status = 0;
    const Bytes bytes = EncodeBody(blob, {v}, &status);
    // Only the Bad severity bit is required, whatever the exact code; the status is printed in hex
    // if the check fails.
    EXPECT_TRUE((status & 0x80000000u) != 0) << std::hex << status;
    EXPECT_TRUE(bytes.empty());
}

}  // namespace

}  // namespace structured_field_codec_test
