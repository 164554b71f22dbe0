/* A structure described through the public description classes: attached
 * to a DataType node of a server, it is listed by the server's type
 * dictionary, and variants encode and decode values of it by description
 * (as a scalar, an array and a matrix) and from their raw bodies. */
#include <gtest/gtest.h>

#include <fstream>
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
#include "core/types/qxstringtable.h"
#include "test_status.h"

namespace structuredvalue_test {

using Velquin::FieldDescription;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::StructuredDataTypeDescription;
using Velquin::Value;

constexpr unsigned int kPoint = 6000;       // a Structure subtype in namespace 2
constexpr unsigned int kDictionary = 5000;  // its namespace's dictionary variable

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
    void SetUp() override {
        AddressSpaceTest::SetUp();
        KwCmnPointer<QxStringTable> table = m_root->getNamespaceTable();
        for (const char* uri : {"http://opcfoundation.org/UA/", "urn:ostrik:test", "urn:ostrik:points"})
            ASSERT_EQ(code(table->appendEntry(uri)), OpcUa_Good);
        for (unsigned int number : {38u, 39u}) {  // HasEncoding, HasDescription
            KwCmnPointer<QxServerReferenceType> reference(new QxServerReferenceType());
            ASSERT_EQ(code(reference->setNodeId(Id(0, number), false)), OpcUa_Good);
            reference->setIsAbstract_API(false);
            ASSERT_EQ(code(m_root->addNode(reference.get())), OpcUa_Good);
            ASSERT_EQ(link(find(0, 32).get(), 45, reference.get()), OpcUa_Good);
        }
        for (unsigned int number : {72u, 69u, 68u, 63u}) {
            KwCmnPointer<QxServerVariableType> variableType(new QxServerVariableType());
            variableType->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(variableType.get())), OpcUa_Good);
        }
        KwCmnPointer<QxServerObjectType> encodingType(new QxServerObjectType());
        encodingType->m_nodeId.setNumeric_API(0, 76);
        ASSERT_EQ(code(m_root->addNode(encodingType.get())), OpcUa_Good);
        KwCmnPointer<QxServerObject> opcBinary(new QxServerObject());
        opcBinary->m_nodeId.setNumeric_API(0, 93);
        ASSERT_EQ(code(m_root->addNode(opcBinary.get())), OpcUa_Good);
        // (data type, its supertype): BaseDataType, Structure, Int32, Double, Point.
        const unsigned int rows[][2] = {{24, 0}, {22, 24}, {26, 24}, {6, 26}, {11, 26}, {kPoint, 22}};
        for (const auto& row : rows) {
            const unsigned short ns = row[0] == kPoint ? 2 : 0;
            KwCmnPointer<QxServerDataType> dataType(new QxServerDataType());
            dataType->m_nodeId.setNumeric_API(ns, row[0]);
            QualifiedNameStruct name(row[0] == kPoint ? "Point" : "T", ns);
            dataType->setBrowseName_API(&name);
            ASSERT_EQ(code(m_root->addNode(dataType.get())), OpcUa_Good);
            if (row[1] != 0) {
                ASSERT_EQ(link(find(0, row[1]).get(), 45, dataType.get()), OpcUa_Good);
            }
        }
        m_dictionary = new QxServerDictionaryVariable();
        m_dictionary->m_nodeId.setNumeric_API(2, kDictionary);
        ASSERT_EQ(code(m_dictionary->registerDictionary_API()), OpcUa_Good);
    }
    void TearDown() override {
        m_dictionary = nullptr;
        AddressSpaceTest::TearDown();
    }

    static ObjectPointer<FieldDescription> field(const char* name, unsigned int type, unsigned int length = 1) {
        ObjectPointer<FieldDescription> f = FieldDescription::create();
        EXPECT_EQ(code(f->setName(name)), OpcUa_Good);
        EXPECT_EQ(code(f->setType(NodeId(0, type))), OpcUa_Good);
        EXPECT_EQ(code(f->setLength(length)), OpcUa_Good);
        return f;
    }

    // Point { X: Int32, Y: Double, Samples: Int32[] } on the Point data type node.
    ObjectPointer<StructuredDataTypeDescription> describePoint() {
        ObjectPointer<StructuredDataTypeDescription> point = StructuredDataTypeDescription::create();
        EXPECT_EQ(code(point->setFields({field("X", 6), field("Y", 11), field("Samples", 6, 0xFFFFFFFFu)})),
                  OpcUa_Good);
        const NodeIdStruct descriptionId = Id(2, kPoint + 1), encodingId = Id(2, kPoint + 2),
                           dictionaryId = Id(2, kDictionary), none;
        QxServerBaseNode* node = find(2, kPoint).get();
        unsigned int status = 0xFFFFFFFFu;
        EXPECT_EQ(QxSDataTypeSetDataTypeDescription(static_cast<ApiObject*>(node), point->getCoreHandle(),
                                                    &descriptionId, &encodingId, &dictionaryId, &none, &status),
                  0u);
        EXPECT_EQ(status, 0u);
        return point;
    }

    std::string dictionaryXml() {
        DataValueStruct value;
        EXPECT_EQ(code(m_dictionary->getDataValue(value)), OpcUa_Good);
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.m_value.getScalarRecord());
        return bytes == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(bytes->getData()), bytes->getLength());
    }

    static std::vector<Value> pointFields(int x, double y, const std::vector<int>& samples) {
        std::vector<Value> fields(3);
        fields[0].setInt32(x);
        fields[1].setDouble(y);
        fields[2].setInt32Array(samples);
        return fields;
    }
    static bool same(const std::vector<Value>& a, const std::vector<Value>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].compare(b[i]) != 0) return false;
        return true;
    }

    KwCmnPointer<QxServerDictionaryVariable> m_dictionary;
};

TEST_F(DescribedStructure, TheServersDictionaryListsIt) {
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    EXPECT_EQ(point->getName(), "Point") << "named after its DataType node";
    EXPECT_EQ(dictionaryXml(), Golden("point_dictionary.xml"));
}

TEST_F(DescribedStructure, ValuesEncodeAndDecodeByDescription) {
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    const NodeId pointType(2, kPoint);
    const std::vector<Value> in = pointFields(3, 2.5, {7, -1});

    Value value;
    ASSERT_EQ(code(value.setStructuredValue(pointType, point, in)), OpcUa_Good);
    std::vector<Value> out = {Value()};
    ASSERT_EQ(code(value.getStructuredValue(point, out)), OpcUa_Good);
    EXPECT_TRUE(same(out, in));

    // The body under the encoding id, field by field in the binary encoding.
    NodeId encoding;
    Velquin::ByteString body;
    ASSERT_EQ(code(value.getComplexValueRaw(encoding, body)), OpcUa_Good);
    EXPECT_EQ(encoding.compare(NodeId(2, kPoint + 2)), 0);
    const unsigned char expected[] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x40, 2, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(body.getSize(), sizeof expected);
    EXPECT_EQ(std::vector<unsigned char>(body.getDataPointer(), body.getDataPointer() + body.getSize()),
              std::vector<unsigned char>(expected, expected + sizeof expected));

    // The same bytes from elsewhere decode to the same fields, also through a view.
    Value raw;
    ASSERT_EQ(code(raw.setComplexValueRaw(encoding, body)), OpcUa_Good);
    Velquin::InnerValue view;
    view.initInner(raw.getInternHandle());
    std::vector<Value> decoded;
    ASSERT_EQ(code(view.getStructuredValue(point, decoded)), OpcUa_Good);
    EXPECT_TRUE(same(decoded, in));

    // Fields that do not fit the description are refused.
    EXPECT_EQ(code(value.setStructuredValue(pointType, point, pointFields(1, 2.0, {}))), OpcUa_Good);
    std::vector<Value> wrong = pointFields(1, 2.0, {});
    wrong[1].setString("not a double");
    EXPECT_TRUE(QxStatusIsBad(value.setStructuredValue(pointType, point, wrong)));
    wrong.pop_back();
    EXPECT_TRUE(QxStatusIsBad(value.setStructuredValue(pointType, point, wrong)));
    EXPECT_EQ(code(value.getStructuredValue(ObjectPointer<const StructuredDataTypeDescription>(), out)),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
}

TEST_F(DescribedStructure, ArraysAndMatricesOfStructures) {
    ObjectPointer<StructuredDataTypeDescription> point = describePoint();
    const NodeId pointType(2, kPoint);
    const std::vector<std::vector<Value>> elements = {pointFields(1, 0.5, {}), pointFields(2, 1.5, {4}),
                                                      pointFields(3, 2.5, {5, 6})};
    Value array;
    ASSERT_EQ(code(array.setStructuredValueArray(pointType, point, elements)), OpcUa_Good);
    EXPECT_EQ(array.getArrayType(), 1);
    std::vector<std::vector<Value>> back;
    ASSERT_EQ(code(array.getStructuredValueArray(point, back)), OpcUa_Good);
    ASSERT_EQ(back.size(), elements.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same(back[i], elements[i])) << i;

    Value matrix;
    const std::vector<std::vector<Value>> six = {elements[0], elements[1], elements[2],
                                                 elements[2], elements[1], elements[0]};
    EXPECT_EQ(code(matrix.setStructuredValueMatrix(pointType, point, {}, six)),
              static_cast<unsigned int>(OpcUa_BadInvalidArgument));
    EXPECT_TRUE(QxStatusIsBad(matrix.setStructuredValueMatrix(pointType, point, {4, 2}, six)))
        << "dimensions for eight elements, six given";
    ASSERT_EQ(code(matrix.setStructuredValueMatrix(pointType, point, {2, 3}, six)), OpcUa_Good);
    std::vector<unsigned int> dimensions;
    ASSERT_EQ(code(matrix.getStructuredValueMatrix(point, dimensions, back)), OpcUa_Good);
    EXPECT_EQ(dimensions, (std::vector<unsigned int>{2, 3}));
    ASSERT_EQ(back.size(), six.size());
    EXPECT_TRUE(same(back[5], elements[0]));
    // A matrix is not an array.
    EXPECT_TRUE(QxStatusIsBad(matrix.getStructuredValueArray(point, back)));
}

}  // namespace structuredvalue_test
