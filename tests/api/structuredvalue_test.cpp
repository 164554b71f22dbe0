/* A structure described through the public description classes: attached
 * to a DataType node of a server, it is listed by the server's type
 * dictionary, and variants encode and decode values of it by description
 * (as a scalar, an array and a matrix) and from their raw bodies. */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/datatypedescription.h"
#include "api/value.h"
#include "api/values/innervalue.h"
#include "api/values/nodeid.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/server/address_space_fixture.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/qxextensionobject.h"
#include "core/types/qxstructureddatatypedescription.h"
#include "core/types/qxstringtable.h"
#include "test_status.h"
#include "capi/nth_allocation.h"
#include "../utils/log_capture.h"

namespace structuredvalue_test {

using Velquin::FieldDescription;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::StructuredDataTypeDescription;
using Velquin::Value;

// Each described type takes three ids in a row: the type, then its description and its encoding,
// as attach() derives them. Ids within a namespace must therefore lie at least three apart: 7000
// to 7002 for Pair leaves 7010 to 7012 free for Shape.
constexpr unsigned int kPoint = 6000;       // a Structure subtype in namespace 2
constexpr unsigned int kDictionary = 5000;  // its namespace's dictionary variable (also in namespace 3)
constexpr unsigned int kPair = 7000;        // namespace 3: Pair { A: Int32, B: String }
constexpr unsigned int kShape = 7010;       // namespace 3: Shape { Name: String, Origin: Pair, Corners: Pair[] }
// Plain unsigned int copies, the type of the status fields in the case tables below, so the
// initializers there need no cast.
const unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
const unsigned int cInvalidState = OpcUa_BadInvalidState;

// Reads the whole file in binary mode, so line ends reach the comparison as they are stored. A
// file that cannot be opened yields an empty text, which fails the expectation here under the
// file's name and is still returned to the caller.
std::string Golden(const char* name) {
    std::ifstream file(std::string(OSTRIK_TEST_SOURCE_DIR) + "/api/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// A server's type model as far as a described structure needs it, and its dictionary.
class DescribedStructure : public AddressSpaceTest {
protected:
    // The steps build on each other: the base class makes m_root, the namespace table comes next,
    // then the type nodes, and the dictionaries last. A fatal assertion leaves SetUp at once, so
    // the later steps do not run on half a model.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        KwCmnPointer<QxStringTable> table = m_root->getNamespaceTable();
        // The position in this list is the namespace index the rest of the fixture relies on,
        // counted from 0: points is 2 and shapes is 3. Another entry put before them would shift
        // the ids used below.
        for (const char* uri : {"http://opcfoundation.org/UA/", "urn:ostrik:test", "urn:ostrik:points", "urn:ostrik:shapes"})
            ASSERT_EQ(code(table->appendEntry(uri)), OpcUa_Good);
        for (unsigned int number : {38u, 39u}) {  // HasEncoding, HasDescription
            KwCmnPointer<QxServerReferenceType> reference(new QxServerReferenceType());
            ASSERT_EQ(code(reference->setNodeId(Id(0, number), false)), OpcUa_Good);
            reference->setIsAbstract_API(false);
            ASSERT_EQ(code(m_root->addNode(reference.get())), OpcUa_Good);
            // 45 is the standard's HasSubtype reference. The new reference type must be in the
            // address space before it is linked, and its parent, node 32, comes from the base
            // fixture, since nothing here adds it.
            ASSERT_EQ(link(find(0, 32).get(), 45, reference.get()), OpcUa_Good);
        }
        // Standard variable types that dictionaries and descriptions are built from, among them
        // DataTypeDictionaryType (72), DataTypeDescriptionType (69) and PropertyType (68). They
        // are bare nodes with an id and no supertype link.
        for (unsigned int number : {72u, 69u, 68u, 63u}) {
            KwCmnPointer<QxServerVariableType> variableType(new QxServerVariableType());
            variableType->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(variableType.get())), OpcUa_Good);
        }
        // DataTypeEncodingType of the standard, the type of the encoding objects that stand
        // between a data type and its description.
        KwCmnPointer<QxServerObjectType> encodingType(new QxServerObjectType());
        encodingType->m_nodeId.setNumeric_API(0, 76);
        ASSERT_EQ(code(m_root->addNode(encodingType.get())), OpcUa_Good);
        // The standard's OPC Binary type system object, under which binary dictionaries belong.
        KwCmnPointer<QxServerObject> opcBinary(new QxServerObject());
        opcBinary->m_nodeId.setNumeric_API(0, 93);
        ASSERT_EQ(code(m_root->addNode(opcBinary.get())), OpcUa_Good);
        // (namespace, data type, its supertype, name): BaseDataType, Structure, Int32, Double, String, the described.
        const struct {
            unsigned short ns;
            unsigned int id;
            // 0 means no supertype, so no link is made. A supertype has to stand in an earlier
            // row, because the loop looks it up by id while adding the subtype: 24 comes before
            // 22, and 22 before Point, Pair and Shape.
            unsigned int super;
            const char* name;
        } rows[] = {{0, 24, 0, "T"},      {0, 22, 24, "T"},        {0, 26, 24, "T"},         {0, 6, 26, "T"},
                    {0, 11, 26, "T"},     {0, 12, 24, "T"},        {2, kPoint, 22, "Point"}, {3, kPair, 22, "Pair"},
                    {3, kShape, 22, "Shape"}};
        for (const auto& row : rows) {
            KwCmnPointer<QxServerDataType> dataType(new QxServerDataType());
            dataType->m_nodeId.setNumeric_API(row.ns, row.id);
            QualifiedNameStruct name(row.name, row.ns);
            // The browse name matters for the described types: a description takes its name from
            // its node, and that name shows up in the dictionary and in the log line of a refused
            // data type id. The built-in rows make do with a dummy.
            dataType->setBrowseName_API(&name);
            ASSERT_EQ(code(m_root->addNode(dataType.get())), OpcUa_Good);
            if (row.super != 0) {
                ASSERT_EQ(link(find(0, row.super).get(), 45, dataType.get()), OpcUa_Good);
            }
        }
        // Both dictionaries have the number 5000 and differ in the namespace alone, which lets
        // attach() form the dictionary id from the type's namespace. They are registered here,
        // ahead of the tests, because attach() hands over an id and not the node.
        m_dictionary = new QxServerDictionaryVariable();
        m_dictionary->m_nodeId.setNumeric_API(2, kDictionary);
        ASSERT_EQ(code(m_dictionary->registerDictionary_API()), OpcUa_Good);
        m_shapesDictionary = new QxServerDictionaryVariable();
        m_shapesDictionary->m_nodeId.setNumeric_API(3, kDictionary);
        ASSERT_EQ(code(m_shapesDictionary->registerDictionary_API()), OpcUa_Good);
    }
    // The fixture's own references are dropped before the base class takes the address space down,
    // so they do not keep the dictionary nodes alive beyond it.
    void TearDown() override {
        m_dictionary = nullptr;
        m_shapesDictionary = nullptr;
        AddressSpaceTest::TearDown();
    }

    // Builds one field of a description. The length tells the kind of the field: 1, the default,
    // is a scalar, and 0xFFFFFFFF is used by the describe functions for an array of any length.
    static ObjectPointer<FieldDescription> field(const char* name, const NodeId& type, unsigned int length = 1) {
        ObjectPointer<FieldDescription> f = FieldDescription::create();
        EXPECT_EQ(code(f->setName(name)), OpcUa_Good);
        EXPECT_EQ(code(f->setType(type)), OpcUa_Good);
        EXPECT_EQ(code(f->setLength(length)), OpcUa_Good);
        return f;
    }
    // Shorthand for the built-in types of namespace 0, so field("A", 6) is an Int32 field.
    static ObjectPointer<FieldDescription> field(const char* name, unsigned int type, unsigned int length = 1) {
        return field(name, NodeId(0, type), length);
    }

    // Attaches the description to the DataType node ns;type (description id type+1, encoding id type+2).
    void attach(const ObjectPointer<StructuredDataTypeDescription>& description, unsigned short ns,
                unsigned int type) {
        // For Pair this gives description 3:7001, encoding 3:7002 and dictionary 3:5000. The tests
        // expect the encoding id again as type + 2, so the two must change together. The fourth id
        // handed over stays null.
        const NodeIdStruct descriptionId = Id(ns, type + 1), encodingId = Id(ns, type + 2),
                           dictionaryId = Id(ns, kDictionary), none;
        QxServerBaseNode* node = find(ns, type).get();
        // Starts as a value that is not success, so a call that returns 0 without writing the
        // status still fails the second check.
        unsigned int status = 0xFFFFFFFFu;
        // The node is converted to its ApiObject base before it is handed over as a handle;
        // coreEncoding() goes back through the same base. With several bases the address can
        // differ, so casting from the derived class straight to an untyped handle would be a
        // different pointer.
        EXPECT_EQ(QxSDataTypeSetDataTypeDescription(static_cast<ApiObject*>(node), description->getCoreHandle(),
                                                    &descriptionId, &encodingId, &dictionaryId, &none, &status),
                  0u);
        EXPECT_EQ(status, 0u);
    }

    // Pair { A: Int32, B: String } in namespace 3.
    ObjectPointer<StructuredDataTypeDescription> describePair() {
        // The fields are set before the description is attached, so the node and its dictionary
        // get a finished structure. The caller keeps the returned pointer to pass the description
        // to the value functions.
        ObjectPointer<StructuredDataTypeDescription> pair = StructuredDataTypeDescription::create();
        EXPECT_EQ(code(pair->setFields({field("A", 6), field("B", 12)})), OpcUa_Good);
        attach(pair, 3, kPair);
        return pair;
    }
    // Shape { Name: String, Origin: Pair, Corners: Pair[] } in namespace 3; Pair described first.
    ObjectPointer<StructuredDataTypeDescription> describeShape() {
        ObjectPointer<StructuredDataTypeDescription> shape = StructuredDataTypeDescription::create();
        // The nested fields refer to Pair by node id alone. The description of Pair is found
        // through its DataType node, which is why describePair() has to run first in a test that
        // uses Shape.
        EXPECT_EQ(code(shape->setFields({field("Name", 12), field("Origin", NodeId(3, kPair)),
                                         field("Corners", NodeId(3, kPair), 0xFFFFFFFFu)})),
                  OpcUa_Good);
        attach(shape, 3, kShape);
        return shape;
    }

    // Point { X: Int32, Y: Double, Samples: Int32[] } on the Point data type node.
    ObjectPointer<StructuredDataTypeDescription> describePoint() {
        ObjectPointer<StructuredDataTypeDescription> point = StructuredDataTypeDescription::create();
        EXPECT_EQ(code(point->setFields({field("X", 6), field("Y", 11), field("Samples", 6, 0xFFFFFFFFu)})),
                  OpcUa_Good);
        attach(point, 2, kPoint);
        return point;
    }

    // Reads the value of the namespace 2 dictionary, a ByteString, as text. The length is passed
    // on explicitly because the bytes need not end in a zero. A value without a scalar record
    // gives an empty string.
    std::string dictionaryXml() {
        DataValueStruct value;
        EXPECT_EQ(code(m_dictionary->getDataValue(value)), OpcUa_Good);
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.m_value.getScalarRecord());
        return bytes == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(bytes->getData()), bytes->getLength());
    }

    // Field values are matched to the description by position, so the order here has to stay that
    // of describePoint(): X, Y, Samples.
    static std::vector<Value> pointFields(int x, double y, const std::vector<int>& samples) {
        std::vector<Value> fields(3);
        fields[0].setInt32(x);
        fields[1].setDouble(y);
        fields[2].setInt32Array(samples);
        return fields;
    }
    // Equal means the same number of values and a compare() of 0 at each position. The size check
    // comes first because the loop indexes both vectors by the length of the first.
    static bool same(const std::vector<Value>& a, const std::vector<Value>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].compare(b[i]) != 0) return false;
        return true;
    }

    // A nested Pair as a field value: a Value array of its field Values.
    static Value pair(int a, const char* b) {
        // Differs from pairFields() in the wrapping: a structure inside another one is a single
        // Value holding an array, while the outermost structure is passed as a plain vector of
        // field values.
        std::vector<Value> fields(2);
        fields[0].setInt32(a);
        fields[1].setString(b);
        Value nested;
        EXPECT_EQ(code(nested.setValueArray(fields)), OpcUa_Good);
        return nested;
    }
    static std::vector<Value> pairFields(int a, const char* b) {
        std::vector<Value> fields(2);
        fields[0].setInt32(a);
        fields[1].setString(b);
        return fields;
    }
    static std::vector<Value> shapeFields(const char* name, const Value& origin, const std::vector<Value>& corners) {
        std::vector<Value> fields(3);
        fields[0].setString(name);
        fields[1] = origin;
        // An empty list of corners is accepted here and makes an empty Value array. The structured
        // array setter differs: it refuses an empty list of structures.
        EXPECT_EQ(code(fields[2].setValueArray(corners)), OpcUa_Good);
        return fields;
    }
    static std::vector<unsigned char> bytesOf(const Velquin::ByteString& body) {
        return std::vector<unsigned char>(body.getDataPointer(), body.getDataPointer() + body.getSize());
    }
    // The ByteString constructor takes the length first and the data second.
    static Velquin::ByteString bodyOf(const std::vector<unsigned char>& bytes) {
        return Velquin::ByteString(static_cast<unsigned int>(bytes.size()), bytes.data());
    }
    // The core's own encoding of field values by a description.
    static std::vector<unsigned char> coreEncoding(const ObjectPointer<StructuredDataTypeDescription>& description,
                                                   const std::vector<Value>& fields) {
        // Pointers to the records inside the given Values, not copies, so the fields must outlive
        // the encoding below.
        std::vector<const ValueStruct*> records;
        for (const Value& f : fields) records.push_back(static_cast<const ValueStruct*>(f.getInternHandle()));
        QxExtensionObject object;
        const QxStructuredDataTypeDescription* core =
            static_cast<QxStructuredDataTypeDescription*>(static_cast<ApiObject*>(description->getCoreHandle()));
        // Goes to the core's extension object directly and so past the Value setters, which gives
        // the tests a second source of bytes to compare with. The id 3:1 is arbitrary: the result
        // is the body alone, without the id.
        EXPECT_EQ(code(object.setFieldValues(Id(3, 1), core, records)), OpcUa_Good);
        ByteStringStruct body;
        EXPECT_EQ(code(object.encode(body, {})), OpcUa_Good);
        return std::vector<unsigned char>(body.getData(), body.getData() + body.getLength());
    }
    // Looks for a record of Error level that starts with the prefix and ends with the suffix. What
    // lies between stays unchecked, which suits lines with an id in the middle. An empty suffix
    // fits any end.
    static bool logged(LogCapture& log, const std::string& prefix, const std::string& suffix = std::string()) {
        for (const CapturedRecord& r : log.records()) {
            if (r.level != NaltoUtil::TraceLevel::Error || r.message.compare(0, prefix.size(), prefix) != 0) continue;
            // The length has to be tested before the subtraction in the next line, which would
            // wrap around for a message shorter than the suffix.
            if (r.message.size() >= suffix.size() &&
                r.message.compare(r.message.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        }
        return false;
    }

    KwCmnPointer<QxServerDictionaryVariable> m_dictionary;
    KwCmnPointer<QxServerDictionaryVariable> m_shapesDictionary;
};

TEST_F(DescribedStructure, TheServersDictionaryListsIt) {
    // Nobody calls a name setter on the description. The name checked next arrives with the
    // attachment, from the browse name "Point" given in SetUp().
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    EXPECT_EQ(point->getName(), "Point") << "named after its DataType node";
    EXPECT_EQ(dictionaryXml(), Golden("point_dictionary.xml"));
}

TEST_F(DescribedStructure, ValuesEncodeAndDecodeByDescription) {
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    const NodeId pointType(2, kPoint);
    // Chosen to show in the bytes: 2.5 has an exact binary form, and -1 gives four 0xFF bytes, so
    // its sign and width are visible.
    const std::vector<Value> in = pointFields(3, 2.5, {7, -1});

    Value value;
    ASSERT_EQ(code(value.setStructuredValue(pointType, point, in)), OpcUa_Good);
    // Holds one stale entry on purpose. The comparison with the three input fields fails if the
    // getter appends instead of replacing.
    std::vector<Value> out = {Value()};
    ASSERT_EQ(code(value.getStructuredValue(point, out)), OpcUa_Good);
    EXPECT_TRUE(same(out, in));

    // The body under the encoding id, field by field in the binary encoding.
    NodeId encoding;
    Velquin::ByteString body;
    ASSERT_EQ(code(value.getComplexValueRaw(encoding, body)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(NodeId(2, kPoint + 2)), 0);
    // Little-endian, 24 bytes in all: X = 3 in 4 bytes, Y = 2.5 as 0x4004000000000000 in 8, the
    // length 2 of Samples in 4, then 7 and -1 in 4 each. There is no padding between the fields.
    const unsigned char expected[] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x40, 2, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Fatal on a difference, so a body of the wrong length is reported as such before the contents
    // are compared.
    ASSERT_EQ(body.getSize(), sizeof expected);
    EXPECT_EQ(std::vector<unsigned char>(body.getDataPointer(), body.getDataPointer() + body.getSize()),
              std::vector<unsigned char>(expected, expected + sizeof expected));

    // The same bytes from elsewhere decode to the same fields, also through a view.
    Value raw;
    ASSERT_EQ(code(raw.setComplexValueRaw(encoding, body)), OpcUa_Good);
    Velquin::InnerValue view;
    // The view reads the record that raw holds, by its handle. The getter has to work the same way
    // on it as on a Value that was set by description.
    view.initInner(raw.getInternHandle());
    std::vector<Value> decoded;
    ASSERT_EQ(code(view.getStructuredValue(point, decoded)), OpcUa_Good);
    EXPECT_TRUE(same(decoded, in));

    // Fields that do not fit the description are refused.
    EXPECT_EQ(code(value.setStructuredValue(pointType, point, pointFields(1, 2.0, {}))), OpcUa_Good);
    // Starts from the very fields accepted one line earlier, an empty Samples included, so the
    // refusal that follows can come from the String in place of the Double alone.
    std::vector<Value> wrong = pointFields(1, 2.0, {});
    wrong[1].setString("not a double");
    EXPECT_TRUE(QxStatusIsBad(value.setStructuredValue(pointType, point, wrong)));
    // Two fields remain for a description of three. The String is still among them, so this call
    // is wrong in both count and type.
    wrong.pop_back();
    EXPECT_TRUE(QxStatusIsBad(value.setStructuredValue(pointType, point, wrong)));
    // An empty description pointer is an argument error reported as a status, not a crash.
    EXPECT_EQ(code(value.getStructuredValue(ObjectPointer<const StructuredDataTypeDescription>(), out)),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
}

TEST_F(DescribedStructure, ArraysAndMatricesOfStructures) {
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    const NodeId pointType(2, kPoint);
    // Samples has zero, one and two entries, so the bodies are 16, 20 and 24 bytes long. Elements
    // of unequal size show that each one keeps its own length.
    const std::vector<std::vector<Value>> elements = {pointFields(1, 0.5, {}), pointFields(2, 1.5, {4}),
                                                      pointFields(3, 2.5, {5, 6})};
    Value array;
    ASSERT_EQ(code(array.setStructuredValueArray(pointType, point, elements)), OpcUa_Good);
    // The array type is 0 for a scalar, 1 for an array and 2 for a matrix; the tests below rely on
    // these numbers.
    EXPECT_EQ(array.getArrayType(), 1);
    std::vector<std::vector<Value>> back;
    ASSERT_EQ(code(array.getStructuredValueArray(point, back)), OpcUa_Good);
    ASSERT_EQ(back.size(), elements.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same(back[i], elements[i])) << i;

    Value matrix;
    const std::vector<std::vector<Value>> six = {elements[0], elements[1], elements[2],
                                                 elements[2], elements[1], elements[0]};
    // A matrix without dimensions is refused even though values are given: it is not taken as a
    // plain array.
    EXPECT_EQ(code(matrix.setStructuredValueMatrix(pointType, point, {}, six)),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_TRUE(QxStatusIsBad(matrix.setStructuredValueMatrix(pointType, point, {4, 2}, six)))
        << "dimensions for eight elements, six given";
    ASSERT_EQ(code(matrix.setStructuredValueMatrix(pointType, point, {2, 3}, six)), OpcUa_Good);
    std::vector<unsigned int> dimensions;
    ASSERT_EQ(code(matrix.getStructuredValueMatrix(point, dimensions, back)), OpcUa_Good);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 3}));
    ASSERT_EQ(back.size(), six.size());
    // The last of the six, a copy of the first element, is a cheap sign that the whole list came
    // back in order.
    EXPECT_TRUE(same(back[5], elements[0]));
    // A matrix is not an array.
    EXPECT_TRUE(QxStatusIsBad(matrix.getStructuredValueArray(point, back)));
}

// A structure of two built-in fields and one of a nested, described type with an array field, in namespace 3.
TEST_F(DescribedStructure, NestedStructuresInAnotherNamespaceRoundTrip) {
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    ObjectPointer<StructuredDataTypeDescription> shape = describeShape();

    // {Int32, String} under a data type id of namespace 3: the encoding id takes that namespace.
    Value simple;
    ASSERT_EQ(code(simple.setStructuredValue(NodeId(3, kPair), pairType, pairFields(5, "x"))), OpcUa_Good);
    // The data type of the value is 22, Structure, and not the id of Pair. Which structure it
    // holds is told by the encoding id alone.
    EXPECT_EQ(static_cast<unsigned int>(simple.getDataType()), 22u);
    EXPECT_EQ(simple.getArrayType(), 0);
    NodeId encoding;
    Velquin::ByteString body;
    ASSERT_EQ(code(simple.getComplexValueRaw(encoding, body)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(NodeId(3, kPair + 2)), 0);
    std::vector<Value> fields = {Value(), Value()};  // stale entries go
    ASSERT_EQ(code(simple.getStructuredValue(pairType, fields)), OpcUa_Good);
    EXPECT_TRUE(same(fields, pairFields(5, "x")));
    // Only identifier type and identifier are compared; the caller's namespace index goes into the encoding id.
    ASSERT_EQ(code(simple.setStructuredValue(NodeId(5, kPair), pairType, pairFields(5, "x"))), OpcUa_Good);
    // The same description thus yields 5:7002 here where it gave 3:7002 before. A caller who
    // passes a wrong namespace index gets no error, just another encoding id.
    ASSERT_EQ(code(simple.getComplexValueRaw(encoding, body)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(NodeId(5, kPair + 2)), 0);

    const NodeId shapeType(3, kShape);
    const std::vector<Value> in = shapeFields("s", pair(1, "a"), {pair(2, "b"), pair(3, "c")});
    Value scalar;
    ASSERT_EQ(code(scalar.setStructuredValue(shapeType, shape, in)), OpcUa_Good);
    // The two fields left from Pair are still in the vector and have to give way to the three of
    // Shape.
    ASSERT_EQ(code(scalar.getStructuredValue(shape, fields)), OpcUa_Good);
    EXPECT_TRUE(same(fields, in)) << "nested structures come back as Value arrays";
    ASSERT_EQ(code(scalar.getComplexValueRaw(encoding, body)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(NodeId(3, kShape + 2)), 0);
    // Nested structures are encoded inline, an array of them after its length.
    const std::vector<unsigned char> expected = {1, 0, 0, 0, 's', 1, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0,
                                                 2, 0, 0, 0, 1, 0, 0, 0, 'b', 3, 0, 0, 0, 1, 0, 0, 0, 'c'};
    // 36 bytes: the name takes 5 (length 1 and 's'), Origin 9 (A = 1, length 1 and 'a'), the
    // number of corners 4, and the two corners 9 each. No type id or length stands before a nested
    // structure.
    EXPECT_EQ(bytesOf(body), expected);

    // The second shape has no corners and the last equals the first, so the list mixes empty and
    // filled nested arrays. The four serve as an array and then as a matrix of 2 by 2.
    const std::vector<std::vector<Value>> four = {in, shapeFields("t", pair(4, "d"), {}),
                                                  shapeFields("u", pair(5, "e"), {pair(6, "f")}), in};
    Value array;
    ASSERT_EQ(code(array.setStructuredValueArray(shapeType, shape, four)), OpcUa_Good);
    // One stale element that holds one stale value, to be replaced at both levels.
    std::vector<std::vector<Value>> back = {{Value()}};
    ASSERT_EQ(code(array.getStructuredValueArray(shape, back)), OpcUa_Good);
    ASSERT_EQ(back.size(), four.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same(back[i], four[i])) << i;

    Value matrix;
    ASSERT_EQ(code(matrix.setStructuredValueMatrix(shapeType, shape, {2, 2}, four)), OpcUa_Good);
    EXPECT_EQ(matrix.getArrayType(), 2);
    std::vector<unsigned int> dimensions = {9, 9, 9};  // replaced, not appended to
    ASSERT_EQ(code(matrix.getStructuredValueMatrix(shape, dimensions, back)), OpcUa_Good);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 2}));
    ASSERT_EQ(back.size(), four.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same(back[i], four[i])) << i;
}

/* What the setters refuse: the status, the line the core logs and whether
 * the value (an Int32 42 before) is left empty or keeps its content. */
TEST_F(DescribedStructure, RefusedSettersLogAndEmptyOrKeepTheValue) {
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    const ObjectPointer<const StructuredDataTypeDescription> none;
    const NodeId pairId(3, kPair);
    const std::vector<std::vector<Value>> three = {pairFields(1, "a"), pairFields(2, "b"), pairFields(3, "c")};
    std::vector<std::vector<Value>> four = three;
    four.push_back(pairFields(4, "d"));
    // 65536 times 32768 is 2147483648, one more than a signed 32-bit integer can hold. Four values
    // are passed with it, yet the value is kept, where a plain mismatch of dimensions empties it:
    // the limit is met before the count is compared.
    const std::vector<unsigned int> tooMany = {0x10000u, 0x8000u};  // 2^31 values
    // These fields would be accepted as they are. Putting a 2 by 2 matrix where the description
    // has an Int32 array makes that the sole reason for the refusal.
    std::vector<Value> samplesAsMatrix = pointFields(1, 2.0, {});
    const int cells[] = {1, 2, 3, 4};
    ASSERT_EQ(code(samplesAsMatrix[2].setInt32Matrix({2, 2}, cells)), OpcUa_Good);
    std::vector<Value> oneField = pairFields(5, "x");
    oneField.pop_back();
    std::vector<Value> wrongType = pairFields(5, "x");
    wrongType[0].setString("five");
    // A body of Pair with A = 5 and a String length of -1, the binary encoding's null string.
    // Three of them fail to fill 2 by 2.
    const std::vector<Velquin::ByteString> bodies(3, bodyOf({5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    const NodeId pairEncoding(3, kPair + 2);
    // Gives the Value matrix case a valid data pointer with a single element behind it. The setter
    // has to refuse the dimensions before it reads on from there.
    const Value one;

    const std::string dimensionsLine = "Array dimensions do not match number of values.";
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode(Value&)> call;
        unsigned int status;
        std::string line;  // the start of the line logged, "" for none checked
        // The expected end of the line, for messages with an id in the middle; "" accepts any end.
        std::string lineEnd;
        // True if the setter had already given up the old content when it failed. A maintainer who
        // reorders the checks in a setter changes this flag, which callers can observe.
        bool emptied;
    };
    // The split to keep: null descriptions, missing dimensions or data, an empty list of bodies
    // and oversized matrices leave the value alone. Misfits between values, description and
    // dimensions empty it, and so does an empty list of structures.
    const Case cases[] = {
        {"another identifier", [&](Value& v) { return v.setStructuredValue(NodeId(3, 7999), pairType, pairFields(5, "x")); },
         cInvalidArgument, "DataTypeId '", "' does not fit to the DataTypeDescription 'Pair'.", true},
        {"one field of two", [&](Value& v) { return v.setStructuredValue(pairId, pairType, oneField); }, cInvalidArgument,
         "The number of field values don't match the number field description of this structured data type "
         "description.", "", true},
        {"a String for the Int32 field", [&](Value& v) { return v.setStructuredValue(pairId, pairType, wrongType); },
         cInvalidArgument, "", "", true},
        {"a matrix for an array field",
         [&](Value& v) { return v.setStructuredValue(NodeId(2, kPoint), point, samplesAsMatrix); },
         OpcUa_BadNotSupported, "Matrix values are not yet supported.", "", true},
        {"2 by 2 for three structures",
         [&](Value& v) { return v.setStructuredValueMatrix(pairId, pairType, {2, 2}, three); }, cInvalidArgument,
         dimensionsLine, "", true},
        {"no structures", [&](Value& v) { return v.setStructuredValueArray(pairId, pairType, {}); }, cInvalidArgument,
         "", "", true},
        {"no description", [&](Value& v) { return v.setStructuredValue(pairId, none, pairFields(5, "x")); },
         cInvalidArgument, "", "", false},
        {"no description for an array", [&](Value& v) { return v.setStructuredValueArray(pairId, none, three); },
         cInvalidArgument, "", "", false},
        {"a structure matrix without dimensions",
         [&](Value& v) { return v.setStructuredValueMatrix(pairId, pairType, {}, four); }, cInvalidArgument, "", "",
         false},
        {"a structure matrix of 2^31 values",
         [&](Value& v) { return v.setStructuredValueMatrix(pairId, pairType, tooMany, four); }, cInvalidArgument, "",
         "", false},
        {"no bodies", [&](Value& v) { return v.setComplexValueRawArray(pairEncoding, {}); }, cInvalidArgument, "", "",
         false},
        {"2 by 2 for three bodies", [&](Value& v) { return v.setComplexValueRawMatrix(pairEncoding, {2, 2}, bodies); },
         cInvalidArgument, dimensionsLine, "", true},
        {"a body matrix without dimensions",
         [&](Value& v) { return v.setComplexValueRawMatrix(pairEncoding, {}, bodies); }, cInvalidArgument, "", "",
         false},
        {"a body matrix of 2^31 values",
         [&](Value& v) { return v.setComplexValueRawMatrix(pairEncoding, tooMany, bodies); }, cInvalidArgument, "", "",
         false},
        {"a Value matrix of 2^31 values", [&](Value& v) { return v.setValueMatrix(tooMany, &one); }, cInvalidArgument,
         "", "", false},
        {"a Value matrix without data", [&](Value& v) { return v.setValueMatrix({1}, nullptr); }, cInvalidArgument, "",
         "", false},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the
        // check.
        LogCapture log;
        Value value;
        ASSERT_EQ(code(value.setInt32(42)), OpcUa_Good);
        EXPECT_EQ(code(c.call(value)), c.status) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(log, c.line, c.lineEnd)) << c.name;
        }
        if (c.emptied) {
            // Data type 0 is that of an empty Value.
            EXPECT_EQ(static_cast<unsigned int>(value.getDataType()), 0u) << c.name << ": left empty";
        } else {
            EXPECT_EQ(value.getInt32(), 42) << c.name << ": kept";
        }
    }

    // Four structures for 2 by 2 make the matrix.
    Value matrix;
    // The counterpart to the refusals: the same description and dimensions pass once the number of
    // structures is right.
    ASSERT_EQ(code(matrix.setStructuredValueMatrix(pairId, pairType, {2, 2}, four)), OpcUa_Good);
    EXPECT_EQ(matrix.getArrayType(), 2);
}

/* What the getters refuse: their containers (filled before the call) come
 * back empty; a raw getter's encoding id is left as it was. */
TEST_F(DescribedStructure, RefusedGettersLeaveTheirContainersEmpty) {
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    const ObjectPointer<const StructuredDataTypeDescription> none;
    // Sources of the wrong kind for the getters below: a value that is no structure, a single
    // structure, an array of structures and a view bound to nothing.
    Value int32;
    ASSERT_EQ(code(int32.setInt32(7)), OpcUa_Good);
    Value scalar;
    ASSERT_EQ(code(scalar.setStructuredValue(NodeId(3, kPair), pairType, pairFields(1, "a"))), OpcUa_Good);
    Value array;
    ASSERT_EQ(code(array.setStructuredValueArray(NodeId(3, kPair), pairType, {pairFields(1, "a"), pairFields(2, "b")})),
              OpcUa_Good);
    Velquin::InnerValue unbound;

    std::vector<Value> fields;
    std::vector<std::vector<Value>> elements;
    std::vector<unsigned int> dimensions;
    std::vector<Velquin::ByteString> bodies;
    NodeId encoding;
    Velquin::ByteString body;
    const NodeId stale(1, 99);
    // Run before each case because the cases share these containers. Otherwise the emptiness left
    // by one refusal would let the next check pass without the getter doing anything.
    auto fill = [&] {
        fields.assign(2, Value());
        elements.assign(1, fields);
        dimensions = {4, 4};
        bodies.assign(1, bodyOf({1, 2}));
        encoding = stale;
        body = bodyOf({1, 2});
    };
    auto noFields = [&] { return fields.empty(); };
    // For the matrix getters, which have to clear the dimensions together with the elements. The
    // array getters get no dimensions, so their cases ask for empty elements alone: the 4, 4 from
    // fill() is still there.
    auto noElements = [&] { return elements.empty() && dimensions.empty(); };
    auto noBodies = [&] { return bodies.empty() && dimensions.empty(); };
    auto noBody = [&] { return body.getSize() == 0; };
    auto noValues = [&] { return fields.empty() && dimensions.empty(); };
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode()> call;
        unsigned int status;
        std::function<bool()> emptied;
        bool encodingKept;  // raw array getters leave it; the scalar raw getter clears it
    };
    // The statuses differ by family: structured and Value getters answer BadInvalidArgument to a
    // value of the wrong kind, the raw getters BadInvalidState. An unbound view is
    // BadInvalidArgument for a raw getter as well.
    const Case cases[] = {
        {"structure fields of an Int32", [&] { return int32.getStructuredValue(pairType, fields); }, cInvalidArgument,
         noFields, true},
        {"structure fields without description", [&] { return scalar.getStructuredValue(none, fields); },
         cInvalidArgument, noFields, true},
        {"structure array of an Int32", [&] { return int32.getStructuredValueArray(pairType, elements); },
         cInvalidArgument, [&] { return elements.empty(); }, true},
        {"structure matrix of a structure array",
         [&] { return array.getStructuredValueMatrix(pairType, dimensions, elements); }, cInvalidArgument, noElements,
         true},
        {"structure matrix without description",
         [&] { return array.getStructuredValueMatrix(none, dimensions, elements); }, cInvalidArgument, noElements, true},
        {"body array of an Int32", [&] { return int32.getComplexValueRawArray(encoding, bodies); }, cInvalidState,
         [&] { return bodies.empty(); }, true},
        {"body matrix of a structure array",
         [&] { return array.getComplexValueRawMatrix(encoding, dimensions, bodies); }, cInvalidState, noBodies, true},
        {"body of an Int32", [&] { return int32.getComplexValueRaw(encoding, body); }, cInvalidState, noBody, false},
        {"body of an unbound view", [&] { return unbound.getComplexValueRaw(encoding, body); }, cInvalidArgument,
         noBody, false},
        {"Value array of an Int32", [&] { return int32.getValueArray(fields); }, cInvalidArgument, noFields, true},
        {"Value matrix of a structure array", [&] { return array.getValueMatrix(dimensions, fields); },
         cInvalidArgument, noValues, true},
    };
    for (const Case& c : cases) {
        fill();
        EXPECT_EQ(code(c.call()), c.status) << c.name;
        EXPECT_TRUE(c.emptied()) << c.name;
        // Getters that take no encoding id trivially keep it. The check matters for the raw ones:
        // after a refused scalar getter the id must be null, after a refused array or matrix
        // getter it is still 1:99.
        EXPECT_EQ(encoding.compare(c.encodingKept ? stale : NodeId()), 0) << c.name;
    }
}

// Bodies made by the core's encoder decode through the structured getters, and the reverse.
TEST_F(DescribedStructure, RawBodiesAgreeWithTheCoresEncoding) {
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    ObjectPointer<StructuredDataTypeDescription> shape = describeShape();
    // The second shape collects the edge cases: empty strings, a negative number and no corners.
    const std::vector<std::vector<Value>> elements = {shapeFields("s", pair(1, "a"), {pair(2, "b")}),
                                                      shapeFields("", pair(-1, ""), {})};
    const std::vector<unsigned char> first = coreEncoding(shape, elements[0]);
    const std::vector<unsigned char> second = coreEncoding(shape, elements[1]);
    // Pins the reference encoder to literal bytes, 27 of them: 5 for the name, 9 for Origin, 4 for
    // the number of corners and 9 for the one corner. Without this the comparisons below would
    // show mere agreement, not correct bytes.
    EXPECT_EQ(first, (std::vector<unsigned char>{1, 0, 0, 0, 's', 1, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 2, 0, 0, 0,
                                                 1, 0, 0, 0, 'b'}));
    const NodeId shapeEncoding(3, kShape + 2);

    // Bodies in, encoding id and bodies out unchanged, and their fields by description.
    Value raw;
    ASSERT_EQ(code(raw.setComplexValueRawArray(shapeEncoding, {bodyOf(first), bodyOf(second)})), OpcUa_Good);
    NodeId encoding;
    // A stale body that must not be found in the result.
    std::vector<Velquin::ByteString> bodies = {bodyOf({9})};
    ASSERT_EQ(code(raw.getComplexValueRawArray(encoding, bodies)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(shapeEncoding), 0);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bytesOf(bodies[0]), first);
    EXPECT_EQ(bytesOf(bodies[1]), second);
    std::vector<std::vector<Value>> decoded;
    // The value was filled from bytes and knows no field values; the description passed here is
    // what turns the bodies into fields.
    ASSERT_EQ(code(raw.getStructuredValueArray(shape, decoded)), OpcUa_Good);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_TRUE(same(decoded[0], elements[0]));
    EXPECT_TRUE(same(decoded[1], elements[1]));

    // Field values in, the same bytes out under the encoding id.
    Value built;
    ASSERT_EQ(code(built.setStructuredValueArray(NodeId(3, kShape), shape, elements)), OpcUa_Good);
    ASSERT_EQ(code(built.getComplexValueRawArray(encoding, bodies)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(shapeEncoding), 0);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bytesOf(bodies[0]), first);
    EXPECT_EQ(bytesOf(bodies[1]), second);
    std::vector<unsigned int> dimensions = {1};
    // A one-dimensional array is not handed out as a matrix of one dimension. The refusal also
    // drops the bodies read just before.
    EXPECT_EQ(code(built.getComplexValueRawMatrix(encoding, dimensions, bodies)), cInvalidState);
    EXPECT_TRUE(bodies.empty());
    // A raw matrix keeps its dimensions.
    Value rawMatrix;
    ASSERT_EQ(code(rawMatrix.setComplexValueRawMatrix(shapeEncoding, {1, 2}, {bodyOf(first), bodyOf(second)})),
              OpcUa_Good);
    ASSERT_EQ(code(rawMatrix.getComplexValueRawMatrix(encoding, dimensions, bodies)), OpcUa_Good);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{1, 2}));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bytesOf(bodies[1]), second);

    // One byte more than the description reads.
    std::vector<unsigned char> longer = coreEncoding(pairType, pairFields(5, "x"));
    longer.push_back(0);
    Value extra;
    // The raw setter takes the body as it is, without knowing its description. The surplus byte
    // comes to light when the body is read by one.
    ASSERT_EQ(code(extra.setComplexValueRaw(NodeId(3, kPair + 2), bodyOf(longer))), OpcUa_Good);
    std::vector<Value> fields = {Value()};
    EXPECT_EQ(code(extra.getStructuredValue(pairType, fields)), static_cast<unsigned int>(OpcUa_BadDecodingError));
    EXPECT_TRUE(fields.empty());
    std::vector<unsigned char> exact = longer;
    exact.pop_back();
    // The first body is in order and the second too long. The getter gives back nothing at all,
    // not the one element it could decode.
    ASSERT_EQ(code(extra.setComplexValueRawArray(NodeId(3, kPair + 2), {bodyOf(exact), bodyOf(longer)})), OpcUa_Good);
    decoded = {{Value()}};
    EXPECT_EQ(code(extra.getStructuredValueArray(pairType, decoded)), static_cast<unsigned int>(OpcUa_BadDecodingError))
        << "the second body";
    EXPECT_TRUE(decoded.empty());
}

TEST_F(DescribedStructure, ValueArraysAndMatricesHoldWholeValues) {
    Value int32;
    int32.setInt32(5);
    Value texts;
    ASSERT_EQ(code(texts.setStringArray({"a", "b"})), OpcUa_Good);
    // Elements of different kinds, a scalar, a String array and a Value array in turn, show that
    // each entry keeps its own type and array kind.
    Value nested;
    ASSERT_EQ(code(nested.setValueArray({int32, texts})), OpcUa_Good);
    const std::vector<Value> three = {int32, texts, nested};

    Value array;
    ASSERT_EQ(code(array.setValueArray(three)), OpcUa_Good);
    // 24 is BaseDataType: a Value array declares no common type for its entries.
    EXPECT_EQ(static_cast<unsigned int>(array.getDataType()), 24u);
    EXPECT_EQ(array.getArrayType(), 1);
    std::vector<Value> back = {Value()};
    ASSERT_EQ(code(array.getValueArray(back)), OpcUa_Good);
    EXPECT_TRUE(same(back, three));
    // The form that returns the vector has no status to give, so it has to agree with the other
    // form on success and return an empty vector on failure.
    EXPECT_TRUE(same(array.getValueArray(), three));

    std::vector<Value> six = {int32, texts, nested, nested, texts, int32};
    // Until this line the list reads the same in both directions, and a result in reverse order
    // would pass. The Double at index 3 breaks the symmetry.
    six[3].setDouble(1.5);
    Value matrix;
    ASSERT_EQ(code(matrix.setValueMatrix({2, 3}, six.data())), OpcUa_Good);
    EXPECT_EQ(matrix.getArrayType(), 2);
    std::vector<unsigned int> dimensions = {7};
    ASSERT_EQ(code(matrix.getValueMatrix(dimensions, back)), OpcUa_Good);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 3}));
    EXPECT_TRUE(same(back, six)) << "in stored order";

    // A Value array is not an Int32 array, nor the reverse; the value form says so in the trace.
    Value numbers;
    ASSERT_EQ(code(numbers.setInt32Array({1, 2})), OpcUa_Good);
    LogCapture log;
    // The line expected below belongs to the Api trace group, which has to be enabled for it to
    // reach the capture.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    EXPECT_TRUE(numbers.getValueArray().empty());
    // The same text as start and end also pins that nothing follows it in the line.
    EXPECT_TRUE(logged(log, "Conversion to Value array failed", "Conversion to Value array failed"));
    // The reverse of getting a matrix from an array: the array getter does not flatten the six
    // values of a matrix, and it clears the ones it was given.
    EXPECT_EQ(code(matrix.getValueArray(back)), cInvalidArgument);
    EXPECT_TRUE(back.empty());
}

TEST_F(DescribedStructure, TextFormsNameTheTypeAndTheKind) {
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    Velquin::InnerValue unbound;
    // A view bound to no record gives an empty text, not a text about an empty value.
    EXPECT_EQ(unbound.toString(), "");
    Value value;
    value.setInt32(5);
    const int cells[] = {1, 2, 3, 4, 5, 6};
    Value array;
    array.setInt32Array({1, 2});
    Value matrix;
    ASSERT_EQ(code(matrix.setInt32Matrix({3, 2}, cells)), OpcUa_Good);
    Value structure;
    ASSERT_EQ(code(structure.setStructuredValue(NodeId(3, kPair), pairType, pairFields(1, "a"))), OpcUa_Good);
    // Each text has to begin with start and hold contains somewhere. For the structure the type
    // name in the brackets is left open, so that row pins the frame of the text alone.
    const struct {
        const Value* value;
        const char* start;
        const char* contains;
    } cases[] = {{&value, " Value(Int32) = ", "5"},
                 {&array, " Value(Int32Array) = ", "2"},
                 {&matrix, " Value(Int32Matrix) = ", "[3][2]"},
                 {&structure, " Value(", ") = "}};
    for (const auto& c : cases) {
        const std::string text = c.value->toString();
        EXPECT_EQ(text.compare(0, std::string(c.start).size(), c.start), 0) << text;
        EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    }
}

/* The installed allocator of the test thread failing at its n-th call while
 * one lives (capi/nth_allocation.h), its blocks counted. */
class FailingMemory {
public:
    // The ledger is emptied before the allocator is installed, so blocks left from an earlier use
    // do not count. An n of -1 lets all calls through, and the thread id confines the failures to
    // the thread that makes this object.
    FailingMemory() {
        {
            std::lock_guard<std::mutex> guard(CountingAllocator::ledger.lock);
            CountingAllocator::ledger.core.clear();
        }
        NthAllocation::failAfter = -1;
        NthAllocation::testThread = std::this_thread::get_id();
        EXPECT_EQ(QxInitializeMemorySystem(NthAllocation::Allocate, NthAllocation::Reallocate, NthAllocation::Free),
                  0u);
    }
    // Failing is switched off first, so the removal of the allocator cannot run into it.
    ~FailingMemory() {
        NthAllocation::failAfter = -1;
        QxUninitializeMemorySystem();
    }
    // The object stands for process-wide state, the installed allocator; a copy would uninstall it
    // a second time.
    FailingMemory(const FailingMemory&) = delete;
    FailingMemory& operator=(const FailingMemory&) = delete;

    // Taken under the ledger's lock, as the map is shared with the allocator functions. The
    // difference between two calls shows what an operation left behind.
    static size_t liveBlocks() {
        std::lock_guard<std::mutex> guard(CountingAllocator::ledger.lock);
        return CountingAllocator::ledger.core.size();
    }
    /* Runs the call (which makes and drops its own results) with the n-th
     * allocation failing, n = 0, 1, ... until a run needs no failure: a run
     * that met a failure answers BadOutOfMemory, and no run leaves a block. */
    static void expectOutOfMemoryCleanly(const char* name, const std::function<tagEnumStatusCode()>& call) {
        // The bound ends the search for an operation that meets a failure at each n. An operation
        // with three allocations fails for n = 0, 1 and 2 and goes through at n = 3, which ends
        // the loop.
        for (long n = 0; n < 5000; ++n) {
            const size_t before = liveBlocks();
            NthAllocation::failures = 0;
            // Armed directly before the call and disarmed directly after it, so neither the
            // bookkeeping nor the test's own messages meet the failure.
            NthAllocation::failAfter = n;
            const unsigned int status = code(call());
            NthAllocation::failAfter = -1;
            EXPECT_EQ(liveBlocks(), before) << name << ", allocation " << n << " failing";
            // No failure was met, so the operation makes at most n allocations and each of them
            // has been failed once. A failure that was met but swallowed does not end up here: it
            // goes on to the status check.
            if (NthAllocation::failures.load() == 0) {
                EXPECT_EQ(status, OpcUa_Good) << name;
                // Going through at n = 0 would mean that the operation does not use the allocator,
                // and the test would say nothing about it.
                EXPECT_GT(n, 0) << name << " allocates";
                return;
            }
            EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadOutOfMemory)) << name << ", allocation " << n;
        }
        ADD_FAILURE() << name << " never went through";
    }
};

/* Memory running out anywhere in a structured, raw or Value-array operation
 * is BadOutOfMemory (never another Bad status or an exception), leaves the
 * getters' containers empty and frees every temporary. */
TEST_F(DescribedStructure, ExhaustedMemoryIsOutOfMemoryAndLeavesNothing) {
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    ObjectPointer<StructuredDataTypeDescription> shape = describeShape();
    const NodeId pairId(3, kPair), shapeId(3, kShape), shapeEncoding(3, kShape + 2);
    const std::vector<Value> oneShape = shapeFields("s", pair(1, "a"), {pair(2, "b"), pair(3, "c")});
    const std::vector<std::vector<Value>> twoShapes = {oneShape, shapeFields("t", pair(4, "d"), {})};
    const std::vector<std::vector<Value>> twoPairs = {pairFields(1, "a"), pairFields(2, "b")};
    // The two shapes again as raw bodies, so that the getters meet both forms of storage: field
    // values and undecoded bytes.
    const std::vector<Velquin::ByteString> bodies = {bodyOf(coreEncoding(shape, twoShapes[0])),
                                                     bodyOf(coreEncoding(shape, twoShapes[1]))};
    Value shapeScalar, pairMatrix, shapeBodies, shapeArray, values, valueMatrix;
    ASSERT_EQ(code(shapeScalar.setStructuredValue(shapeId, shape, oneShape)), OpcUa_Good);
    ASSERT_EQ(code(pairMatrix.setStructuredValueMatrix(pairId, pairType, {1, 2}, twoPairs)), OpcUa_Good);
    ASSERT_EQ(code(shapeBodies.setComplexValueRawArray(shapeEncoding, bodies)), OpcUa_Good);
    ASSERT_EQ(code(shapeArray.setStructuredValueArray(shapeId, shape, twoShapes)), OpcUa_Good);
    ASSERT_EQ(code(values.setValueArray(oneShape)), OpcUa_Good);
    ASSERT_EQ(code(valueMatrix.setValueMatrix({3, 1}, oneShape.data())), OpcUa_Good);

    // Declared after the values above, so they are made without failures. As locals are destroyed
    // in reverse order, the failing allocator is also gone before they are released.
    FailingMemory memory;
    FailingMemory::expectOutOfMemoryCleanly("setStructuredValue", [&] {
        // The target lives inside the call, so its blocks are back before the live blocks are
        // counted. A target outside would look like a leak.
        Value target;
        return target.setStructuredValue(shapeId, shape, oneShape);
    });
    FailingMemory::expectOutOfMemoryCleanly("setStructuredValueArray", [&] {
        Value target;
        return target.setStructuredValueArray(shapeId, shape, twoShapes);
    });
    FailingMemory::expectOutOfMemoryCleanly("setStructuredValueMatrix", [&] {
        Value target;
        return target.setStructuredValueMatrix(pairId, pairType, {2, 1}, twoPairs);
    });
    FailingMemory::expectOutOfMemoryCleanly("getStructuredValue", [&] {
        std::vector<Value> fields;
        const tagEnumStatusCode status = shapeScalar.getStructuredValue(shape, fields);
        // Checks both directions at once: a failure leaves the vector empty, and a success must
        // have filled it. The getters below repeat this pattern.
        EXPECT_EQ(fields.empty(), QxStatusIsBad(status));
        return status;
    });
    FailingMemory::expectOutOfMemoryCleanly("getStructuredValueMatrix", [&] {
        std::vector<unsigned int> dimensions;
        std::vector<std::vector<Value>> elements;
        const tagEnumStatusCode status = pairMatrix.getStructuredValueMatrix(pairType, dimensions, elements);
        EXPECT_EQ(elements.empty() && dimensions.empty(), QxStatusIsBad(status));
        return status;
    });
    // Decodes from raw bodies, so nested Pairs are built while memory runs out, in the second
    // element as well as in the first.
    FailingMemory::expectOutOfMemoryCleanly("getStructuredValueArray of bodies", [&] {
        std::vector<std::vector<Value>> elements;
        const tagEnumStatusCode status = shapeBodies.getStructuredValueArray(shape, elements);
        EXPECT_EQ(elements.empty(), QxStatusIsBad(status));
        return status;
    });
    FailingMemory::expectOutOfMemoryCleanly("setComplexValueRawMatrix", [&] {
        Value target;
        return target.setComplexValueRawMatrix(shapeEncoding, {2, 1}, bodies);
    });
    // The opposite path: the value holds field values, which have to be encoded before the bodies
    // can be handed out.
    FailingMemory::expectOutOfMemoryCleanly("getComplexValueRawArray of field values", [&] {
        NodeId encoding;
        std::vector<Velquin::ByteString> out;
        const tagEnumStatusCode status = shapeArray.getComplexValueRawArray(encoding, out);
        EXPECT_EQ(out.empty(), QxStatusIsBad(status));
        return status;
    });
    FailingMemory::expectOutOfMemoryCleanly("setValueArray", [&] {
        Value target;
        return target.setValueArray(oneShape);
    });
    FailingMemory::expectOutOfMemoryCleanly("setValueMatrix", [&] {
        Value target;
        // A shape has three field values, which fill 1 by 3.
        return target.setValueMatrix({1, 3}, oneShape.data());
    });
    FailingMemory::expectOutOfMemoryCleanly("getValueArray", [&] {
        std::vector<Value> out;
        const tagEnumStatusCode status = values.getValueArray(out);
        EXPECT_EQ(out.empty(), QxStatusIsBad(status));
        return status;
    });
    FailingMemory::expectOutOfMemoryCleanly("getValueMatrix", [&] {
        std::vector<unsigned int> dimensions;
        std::vector<Value> out;
        const tagEnumStatusCode status = valueMatrix.getValueMatrix(dimensions, out);
        EXPECT_EQ(out.empty() && dimensions.empty(), QxStatusIsBad(status));
        return status;
    });
    // No memory for the text at all.
    NthAllocation::failAfter = 0;
    // With the very first allocation failing, the text form falls back to a fixed text and neither
    // throws nor returns a status.
    EXPECT_EQ(values.toString(), "null string");
    NthAllocation::failAfter = -1;
    // With memory back the same value gives its usual text. Eight characters are compared: the
    // frame and the first letter of the type name.
    EXPECT_EQ(values.toString().compare(0, 8, " Value(B"), 0);
}

// Calls of the installed allocator by the test thread, counted by whether it held the struct lock.
namespace LockedMemory {
// Atomic because the installed functions serve the whole process and may be called from several
// threads at once.
inline std::atomic<long> inside{0};
inline std::atomic<long> outside{0};
inline std::atomic<std::thread::id> thread{};
inline void note() {
    // Calls from other threads are left out: they have nothing to do with the getter under test
    // and would count as outside the lock.
    if (std::this_thread::get_id() != thread.load()) return;
    // Asks for ownership by the calling thread, not whether the lock is taken at all. The pointer
    // must not be null here, which the test asserts before it installs these functions.
    ++(s_structAccessSync->isOwnedByCurrentThread() ? inside : outside);
}
inline void* Allocate(size_t size) {
    note();
    // A request for 0 bytes becomes 1, since malloc may answer null to 0 and that would read as
    // exhausted memory.
    return std::malloc(size > 0 ? size : 1);
}
inline void* Reallocate(void* p, size_t size) {
    note();
    // The same for realloc, where a size of 0 could also release the block.
    return std::realloc(p, size > 0 ? size : 1);
}
inline void Free(void* p) {
    // Freeing null gives back no block, so it is harmless outside the lock and not counted.
    if (p != nullptr) note();
    std::free(p);
}
}  // namespace LockedMemory

/* The structured, raw and Value-array getters hold the struct lock from
 * their first step to their last: every block they take or give back,
 * also those of the containers' old contents, is handled under it. */
TEST_F(DescribedStructure, GettersHoldTheStructLockThroughout) {
    ASSERT_NE(s_structAccessSync, nullptr);
    ObjectPointer<StructuredDataTypeDescription> pairType = describePair();
    ObjectPointer<StructuredDataTypeDescription> shape = describeShape();
    const std::vector<Value> oneShape = shapeFields("s", pair(1, "a"), {pair(2, "b")});
    Value scalar, matrix, values, valueMatrix;
    ASSERT_EQ(code(scalar.setStructuredValue(NodeId(3, kShape), shape, oneShape)), OpcUa_Good);
    ASSERT_EQ(code(matrix.setStructuredValueMatrix(NodeId(3, kShape), shape, {1, 2}, {oneShape, oneShape})),
              OpcUa_Good);
    ASSERT_EQ(code(values.setValueArray(oneShape)), OpcUa_Good);
    ASSERT_EQ(code(valueMatrix.setValueMatrix({1, 3}, oneShape.data())), OpcUa_Good);
    // The containers start filled, so the getters have old contents to release. A getter that
    // cleared them before taking the lock would be counted as outside.
    std::vector<Value> fields = oneShape;
    std::vector<std::vector<Value>> elements = {oneShape};
    std::vector<unsigned int> dimensions = {5};
    std::vector<Velquin::ByteString> bodies = {bodyOf({1, 2, 3})};
    NodeId encoding;

    // Some getters share a container, so a later case finds the result of an earlier one in it and
    // again has old contents to replace.
    const struct {
        const char* name;
        std::function<tagEnumStatusCode()> call;
    } cases[] = {
        {"getStructuredValue", [&] { return scalar.getStructuredValue(shape, fields); }},
        {"getStructuredValueMatrix", [&] { return matrix.getStructuredValueMatrix(shape, dimensions, elements); }},
        {"getComplexValueRawMatrix", [&] { return matrix.getComplexValueRawMatrix(encoding, dimensions, bodies); }},
        {"getValueArray", [&] { return values.getValueArray(fields); }},
        {"getValueMatrix", [&] { return valueMatrix.getValueMatrix(dimensions, fields); }},
    };
    // Set before the functions are installed, so calls of this thread are counted from the first
    // on.
    LockedMemory::thread = std::this_thread::get_id();
    ASSERT_EQ(QxInitializeMemorySystem(LockedMemory::Allocate, LockedMemory::Reallocate, LockedMemory::Free), 0u);
    for (const auto& c : cases) {
        LockedMemory::inside = 0;
        LockedMemory::outside = 0;
        EXPECT_EQ(code(c.call()), OpcUa_Good) << c.name;
        // Needed beside the next check: a getter that did not touch the allocator would have
        // nothing outside the lock either.
        EXPECT_GT(LockedMemory::inside.load(), 0) << c.name;
        EXPECT_EQ(LockedMemory::outside.load(), 0) << c.name;
    }
    // The counting ends here, before the containers and values are destroyed at the end of the
    // test without any claim about the lock.
    QxUninitializeMemorySystem();
}

}  // namespace structuredvalue_test
