/*
 * Checks which values QxServerBaseNode::setValueAttributeWithChecks lets into a node, given a data
 * type, a value rank and array dimensions. The fixture builds a small tree of data type nodes, two
 * of them enumerations that carry their permitted values as properties. The table test writes one
 * value per row into a fresh variable and compares the status and what the variable holds
 * afterwards. Further tests cover the ByteString conversion, other node classes, the walk from a
 * data type to its built-in base, and a write that arrives through setAttribute. Parents must
 * enter the tree before their children.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/bytestringstruct.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/localizedtextstruct.h"

namespace valuechecks_test {

namespace {

// Application data types of namespace 2.
constexpr unsigned int kEnumStrings = 3001;  // EnumStrings "A", "B", "C"
// The gaps matter: 4 lies between the smallest and the largest entry yet is no entry itself, so
// the table can tell a lookup from a mere range test.
constexpr unsigned int kEnumValues = 3002;   // EnumValues 1, 5, 10
// There is no list to compare with, so the table expects an Int32 such as 123456 to be stored.
constexpr unsigned int kBareEnum = 3003;     // neither property
constexpr unsigned int kAppStruct = 3004;    // a Structure subtype
constexpr unsigned int kMyDouble = 3005;     // a Double subtype
// Its relation to Enumeration is registered but no node is added, so the table expects
// BadNodeIdUnknown for it instead of a type mismatch.
constexpr unsigned int kUnknownEnum = 3006;  // an Enumeration subtype without node

// Gives each test an address space with a data type tree under node 24. A type takes two steps to
// set up: its node is added to m_root, and its parent is registered separately in the type
// hierarchy that the checks follow upwards.
class ValueChecks : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        struct Row {
            // Namespace of the type itself; the parent is looked up in namespace 0 for all rows.
            unsigned short ns;
            unsigned int id;
            // 0 marks the root of the tree, which gets no relation.
            unsigned int parent;
        };
        // The namespace-0 data types the checks walk, and the application's.
        static const Row rows[] = {{0, 24, 0},  {0, 26, 24},          {0, 27, 26},          {0, 6, 27},
                                   {0, 4, 27},  {0, 28, 26},          {0, 3, 28},           {0, 11, 26},
                                   {0, 290, 11}, {0, 15, 24},         {0, 12, 24},          {0, 29, 24},
                                   {0, 22, 24}, {2, kEnumStrings, 29}, {2, kEnumValues, 29}, {2, kBareEnum, 29},
                                   {2, kAppStruct, 22}, {2, kMyDouble, 11}, {0, 296, 22}};
        // The order of the rows is a rule: a parent is looked up and dereferenced while its child
        // is handled, so {0, 26, 24} has to come before {0, 27, 26}, and 27 before 6.
        for (const Row& row : rows) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerDataType());
            type->m_nodeId.setNumeric_API(row.ns, row.id);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            // Holding the nodes here until TearDown keeps the NodeIds alive whose addresses are
            // registered below.
            m_dataTypes.push_back(type);
            // The hierarchy map keeps the addresses of the nodes' own NodeIds.
            if (row.parent != 0) {
                // The child's NodeId goes first, the parent's second. The pointer that find
                // returns is a temporary, but m_dataTypes holds the node, so the registered
                // address stays valid after the statement.
                ASSERT_EQ(code(type->registerChildParentTypeRel(type->getNodeId(), find(0, row.parent)->getNodeId())),
                          OpcUa_Good);
            }
        }
        // This has to be a member and not a local, because its address is registered next and must
        // outlive SetUp.
        m_unknownEnum = Id(2, kUnknownEnum);
        // The first node merely serves as the object to call the method on; the relation
        // registered is that of the unknown enumeration to Enumeration (29).
        ASSERT_EQ(code(m_dataTypes[0]->registerChildParentTypeRel(m_unknownEnum, find(0, 29)->getNodeId())),
                  OpcUa_Good);

        // A value of this enumeration is an index into the texts: 0 is "A", 2 is "C", and 3 is the
        // first one out of range.
        std::vector<LocalizedTextStruct> texts = {LocalizedTextStruct("A"), LocalizedTextStruct("B"),
                                                  LocalizedTextStruct("C")};
        DataValueStruct strings;
        ASSERT_EQ(code(strings.m_value.setLocalizedTextArray(texts.data(), 3, false)), OpcUa_Good);
        addProperty(kEnumStrings, "EnumStrings", 4001, strings);

        // Here the permitted values are the numbers in the entries and not their positions, so 5
        // is taken although there are just three entries.
        std::vector<EnumValueTypeStruct> entries(3);
        entries[0].m_value = 1;
        entries[1].m_value = 5;
        entries[2].m_value = 10;
        DataValueStruct values;
        ASSERT_EQ(code(values.m_value.setEnumValueTypeArray(entries.data(), 3, false)), OpcUa_Good);
        addProperty(kEnumValues, "EnumValues", 4002, values);
    }
    void TearDown() override {
        // This goes first, while the first data type node and the Enumeration node that the call
        // needs are still there; after clear() the index [0] would be out of bounds.
        m_dataTypes[0]->unregisterChildParentTypeRel(m_unknownEnum, find(0, 29)->getNodeId());
        m_dataTypes.clear();
        AddressSpaceTest::TearDown();
    }

    // Stores the value in a new variable of namespace 2, gives it a browse name in namespace 0 and
    // links it from the data type with reference type 46. The data type node must already be in
    // the address space. The function returns void because the ASSERT macros leave it with a plain
    // return.
    void addProperty(unsigned int dataType, const char* name, unsigned int number, const DataValueStruct& value) {
        KwCmnPointer<QxServerVariable> property(new QxServerVariable());
        property->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 0);
        property->setBrowseName_API(&browseName);
        ASSERT_EQ(code(property->setDataValue_API(&value)), OpcUa_Good);
        ASSERT_EQ(code(m_root->addNode(property.get())), OpcUa_Good);
        ASSERT_EQ(link(find(2, dataType).get(), 46, property.get()), OpcUa_Good);
    }

    // Element 0 is the root type 24, as it is the first row; SetUp and TearDown rely on that.
    std::vector<KwCmnPointer<QxServerBaseNode>> m_dataTypes;
    // Registered by address in the type hierarchy from SetUp to TearDown, so it must not be
    // reassigned in between.
    NodeIdStruct m_unknownEnum;
};

// The filler runs at once, before this returns, so a lambda may capture locals of the test by
// reference. It sees the ValueStruct alone; the status is set afterwards, and the timestamps keep
// their defaults.
DataValueStruct Value(const std::function<void(ValueStruct&)>& fill, tagEnumStatusCode status = QxStatus(OpcUa_Good)) {
    DataValueStruct value;
    fill(value.m_value);
    value.m_statusCode = status;
    return value;
}

// The array's own data type is Variant (24) whatever the elements hold, so the declared type can
// be checked against the elements one by one only. The odd element is the last one, which a look
// at the first element alone would miss.
void Int16VariantArray(ValueStruct& v, bool oneInt32) {
    ValueStruct elements[3];
    elements[0].setInt16(1);
    elements[1].setInt16(2);
    if (oneInt32)
        elements[2].setInt32(3);
    else
        elements[2].setInt16(3);
    ASSERT_EQ(code(v.setValueArray(elements, 3)), OpcUa_Good);
}

// A refused write must leave the old value untouched, and an accepted one must be stored with its
// status. The rows do not depend on each other, since each gets its own variable.
TEST_F(ValueChecks, TableOfWrites) {
    const unsigned char bytes[] = {7, 8, 9};
    struct Case {
        const char* name;
        NodeIdStruct dataType;
        // -1 asks for a scalar, -2 takes scalars and arrays, 1 asks for a one-dimensional array.
        int rank;
        std::vector<unsigned int> dims;  // empty: no ArrayDimensions
        DataValueStruct value;
        // Decides about an empty value: refused when true, stored when false, as the two rows with
        // an empty value show.
        bool strict;
        unsigned int status;
        int storedType;  // data type of the stored value, -1 when nothing may be stored
    };
    const tagEnumStatusCode bad = QxStatus(OpcUa_BadCommunicationError);
    std::vector<Case> cases;
    // A Bad status switches the checks off: the Double is stored under Int32, and the call answers
    // Good.
    cases.push_back({"bad status stored unchecked", Id(0, 6), -1, {}, Value([](ValueStruct& v) { v.setDouble(1.5); }, bad),
                     true, OpcUa_Good, 11});
    cases.push_back({"Int32 into Int32", Id(0, 6), -1, {}, Value([](ValueStruct& v) { v.setInt32(5); }), true,
                     OpcUa_Good, 6});
    // No conversion takes place, even though 5.0 could be held by an Int32 without loss.
    cases.push_back({"Double into Int32", Id(0, 6), -1, {}, Value([](ValueStruct& v) { v.setDouble(5); }), true,
                     OpcUa_BadTypeMismatch, -1});
    // Accepted through the hierarchy: Int32 (6) is below 27, which is below Number (26). The
    // stored value stays an Int32.
    cases.push_back({"Int32 into Number", Id(0, 26), -1, {}, Value([](ValueStruct& v) { v.setInt32(5); }), true,
                     OpcUa_Good, 6});
    cases.push_back({"String into Number", Id(0, 26), -1, {}, Value([](ValueStruct& v) { v.setString("x"); }), true,
                     OpcUa_BadTypeMismatch, -1});
    cases.push_back({"anything into BaseDataType", Id(0, 24), -2, {}, Value([](ValueStruct& v) { v.setString("x"); }),
                     true, OpcUa_Good, 12});
    cases.push_back({"Double into a Double subtype", Id(2, kMyDouble), -1, {},
                     Value([](ValueStruct& v) { v.setDouble(2); }), true, OpcUa_Good, 11});
    cases.push_back({"Double into Duration", Id(0, 290), -1, {}, Value([](ValueStruct& v) { v.setDouble(2); }), true,
                     OpcUa_Good, 11});
    // The elements are matched one by one with Int16, and the array is stored as it came, as
    // Variants (24).
    cases.push_back({"Variant array of Int16", Id(0, 4), 1, {}, Value([](ValueStruct& v) { Int16VariantArray(v, false); }),
                     true, OpcUa_Good, 24});
    cases.push_back({"Variant array with one Int32", Id(0, 4), 1, {},
                     Value([](ValueStruct& v) { Int16VariantArray(v, true); }), true, OpcUa_BadTypeMismatch, -1});
    // The flag is true here, so the elements are Int16, Int16 and Int32; mixed types pass because
    // both lead up to Number.
    cases.push_back({"Variant array of Int16 into Number", Id(0, 26), 1, {},
                     Value([](ValueStruct& v) { Int16VariantArray(v, true); }), true, OpcUa_Good, 24});
    cases.push_back({"Variant array with a String into Number", Id(0, 26), 1, {},
                     Value([](ValueStruct& v) {
                         ValueStruct elements[2];
                         elements[0].setInt16(1);
                         elements[1].setString("x");
                         v.setValueArray(elements, 2);
                     }),
                     true, OpcUa_BadTypeMismatch, -1});
    cases.push_back({"scalar into an array", Id(0, 6), 1, {}, Value([](ValueStruct& v) { v.setInt32(5); }), true,
                     OpcUa_BadTypeMismatch, -1});
    cases.push_back({"array longer than its dimension", Id(0, 6), 1, {2},
                     Value([](ValueStruct& v) {
                         const int n[] = {1, 2, 3};
                         v.setInt32Array(n, 3);
                     }),
                     true, OpcUa_BadTypeMismatch, -1});
    // The dimension is an inclusive limit: three elements fit a dimension of 3, while the row
    // above has three for 2.
    cases.push_back({"array within its dimension", Id(0, 6), 1, {3},
                     Value([](ValueStruct& v) {
                         const int n[] = {1, 2, 3};
                         v.setInt32Array(n, 3);
                     }),
                     true, OpcUa_Good, 6});
    // The value would fit, but a scalar rank with one dimension contradicts itself. That is a
    // fault of the node's attributes and not of the value, hence BadInternalError.
    cases.push_back({"rank and dimensions disagree", Id(0, 6), -1, {3}, Value([](ValueStruct& v) { v.setInt32(1); }),
                     true, OpcUa_BadInternalError, -1});
    // The bytes are converted, so the stored type is Byte (3) and not ByteString (15). An
    // Uncertain status does not switch the checks off as a Bad one does.
    cases.push_back({"ByteString into a Byte array", Id(0, 3), 1, {},
                     Value([&](ValueStruct& v) { v.setByteString(3, bytes); }, QxStatus(OpcUa_UncertainInitialValue)),
                     true, OpcUa_Good, 3});
    cases.push_back({"empty ByteString into a Byte array", Id(0, 3), 1, {},
                     Value([&](ValueStruct& v) { v.setByteString(0, nullptr); }), true, OpcUa_BadTypeMismatch, -1});
    cases.push_back({"ByteString into a Byte scalar", Id(0, 3), -1, {},
                     Value([&](ValueStruct& v) { v.setByteString(3, bytes); }), true, OpcUa_BadTypeMismatch, -1});
    cases.push_back({"empty value, not strict", Id(0, 6), -1, {}, Value([](ValueStruct&) {}), false, OpcUa_Good, 0});
    cases.push_back({"empty value, strict", Id(0, 6), -1, {}, Value([](ValueStruct&) {}), true, OpcUa_BadTypeMismatch,
                     -1});
    cases.push_back({"EnumStrings index 2", Id(2, kEnumStrings), -1, {}, Value([](ValueStruct& v) { v.setInt32(2); }),
                     true, OpcUa_Good, 6});
    // 3 equals the number of texts, the first index past the end.
    cases.push_back({"EnumStrings index 3", Id(2, kEnumStrings), -1, {}, Value([](ValueStruct& v) { v.setInt32(3); }),
                     true, OpcUa_BadOutOfRange, -1});
    // A test against the upper bound alone would let a negative index through.
    cases.push_back({"EnumStrings index -1", Id(2, kEnumStrings), -1, {}, Value([](ValueStruct& v) { v.setInt32(-1); }),
                     true, OpcUa_BadOutOfRange, -1});
    cases.push_back({"EnumValues 5", Id(2, kEnumValues), -1, {}, Value([](ValueStruct& v) { v.setInt32(5); }), true,
                     OpcUa_Good, 6});
    cases.push_back({"EnumValues 4", Id(2, kEnumValues), -1, {}, Value([](ValueStruct& v) { v.setInt32(4); }), true,
                     OpcUa_BadOutOfRange, -1});
    cases.push_back({"enumeration without values", Id(2, kBareEnum), -1, {},
                     Value([](ValueStruct& v) { v.setInt32(123456); }), true, OpcUa_Good, 6});
    cases.push_back({"enumeration without node", Id(2, kUnknownEnum), -1, {},
                     Value([](ValueStruct& v) { v.setInt32(1); }), true, OpcUa_BadNodeIdUnknown, -1});

    // An empty or null array of extension objects names no structure and fits every structure array.
    const auto noObjects = [](ValueStruct& v) { ASSERT_EQ(code(v.setExtensionObjectArray(nullptr, 0, false)), OpcUa_Good); };
    const auto nullObjects = [](ValueStruct& v) { ASSERT_EQ(code(v.setNullArray(22)), OpcUa_Good); };
    cases.push_back({"empty ExtensionObject[] into Argument[]", Id(0, 296), 1, {}, Value(noObjects), true, OpcUa_Good, 22});
    cases.push_back({"null ExtensionObject[] into Argument[]", Id(0, 296), 1, {}, Value(nullObjects), true, OpcUa_Good,
                     22});
    cases.push_back({"empty ExtensionObject[] into a Structure subtype", Id(2, kAppStruct), 1, {}, Value(noObjects), true,
                     OpcUa_Good, 22});
    cases.push_back({"empty ExtensionObject[] into Structure[]", Id(0, 22), 1, {}, Value(noObjects), true, OpcUa_Good,
                     22});
    // The leniency for arrays without elements ends at the structures: Int32 is not below 22.
    cases.push_back({"empty ExtensionObject[] into Int32[]", Id(0, 6), 1, {}, Value(noObjects), true,
                     OpcUa_BadTypeMismatch, -1});
    cases.push_back({"null ExtensionObject[] into String[]", Id(0, 12), 1, {}, Value(nullObjects), true,
                     OpcUa_BadTypeMismatch, -1});
    // The rank still counts, so even an array without elements is refused where a scalar is
    // declared.
    cases.push_back({"empty ExtensionObject[] into a scalar Argument", Id(0, 296), -1, {}, Value(noObjects), true,
                     OpcUa_BadTypeMismatch, -1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KwCmnPointer<QxServerVariable> var(new QxServerVariable());
        // A String marks the old value, so that a refused row can be recognised by finding it
        // again.
        DataValueStruct before = Value([](ValueStruct& v) { v.setString("before"); });
        ASSERT_EQ(code(var->setDataValue_API(&before)), OpcUa_Good);
        std::vector<unsigned int> dims;
        // The dimensions are passed with their count in front: {3} becomes {1, 3}. Without
        // dimensions a null pointer is passed.
        if (!c.dims.empty()) {
            dims.push_back(static_cast<unsigned int>(c.dims.size()));
            dims.insert(dims.end(), c.dims.begin(), c.dims.end());
        }
        EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode>(var.get()), &c.value,
                                                                     c.strict, &c.dataType, c.rank,
                                                                     dims.empty() ? nullptr : dims.data())),
                  c.status);
        const DataValueStruct stored = var->getDataValue();
        if (c.storedType < 0) {
            EXPECT_STREQ(stored.m_value.getString(), "before");
            continue;
        }
        EXPECT_EQ(stored.m_value.getDataType(), c.storedType);
        EXPECT_EQ(code(stored.m_statusCode), code(c.value.m_statusCode));
    }
}

// The conversion to a Byte array builds a new value, so everything around it has to be carried
// over: status, both timestamps and the picoseconds.
TEST_F(ValueChecks, ByteStringBecomesByteArrayWithStatusAndTimestamps) {
    const unsigned char bytes[] = {7, 8, 9};
    DataValueStruct value = Value([&](ValueStruct& v) { v.setByteString(3, bytes); },
                                  QxStatus(OpcUa_UncertainInitialValue));
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    value.m_sourcePicoseconds = 7;
    KwCmnPointer<QxServerVariable> var(new QxServerVariable());
    const NodeIdStruct byteType = Id(0, 3);
    ASSERT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode>(var.get()), &value,
                                                                 true, &byteType, 1, nullptr)),
              OpcUa_Good);
    const DataValueStruct stored = var->getDataValue();
    // Kind and length are asserted before the raw element pointer is cast and read, which would
    // otherwise run outside the array.
    ASSERT_EQ(stored.m_value.getArrayType(), ValueStruct::ArrayTypeArray);
    ASSERT_EQ(stored.m_value.getArrayLength(), 3);
    const unsigned char* elements = static_cast<const unsigned char*>(stored.m_value.getElements());
    EXPECT_EQ(std::vector<unsigned char>(elements, elements + 3), std::vector<unsigned char>({7, 8, 9}));
    EXPECT_EQ(code(stored.m_statusCode), OpcUa_UncertainInitialValue);
    EXPECT_EQ(stored.m_sourceTimestamp, value.m_sourceTimestamp);
    EXPECT_EQ(stored.m_serverTimestamp, value.m_serverTimestamp);
    EXPECT_EQ(stored.m_sourcePicoseconds, 7);
}

// A variable type takes a value like a variable, while an Object has no value to set.
TEST_F(ValueChecks, VariableTypeIsStoredAndOtherClassesRefused) {
    DataValueStruct value = Value([](ValueStruct& v) { v.setInt32(1); });
    const NodeIdStruct int32Type = Id(0, 6);
    KwCmnPointer<QxServerVariableType> type(new QxServerVariableType());
    EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode>(type.get()), &value,
                                                                 true, &int32Type, -1, nullptr)),
              OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> object(new QxServerBaseNode(QxNodeClass::Object));
    EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(object, &value, true, &int32Type, -1, nullptr)),
              OpcUa_BadInternalError);
    // The arguments are checked before the node class: the same object answered BadInternalError
    // with valid arguments.
    EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(object, nullptr, true, &int32Type, -1, nullptr)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(object, &value, true, nullptr, -1, nullptr)),
              OpcUa_BadInvalidArgument);
}

// The walk goes up until it meets a type with an encoding of its own: 3005 leads to Double (11),
// and an enumeration to Int32 (6). The result is 0 for the root, for a structure, for the abstract
// 27 and for an id that is not registered.
TEST_F(ValueChecks, EncodeableTypeWalksTheHierarchy) {
    struct Case {
        NodeIdStruct type;
        unsigned int expected;
    } cases[] = {{Id(0, 24), 0}, {Id(2, kAppStruct), 0}, {Id(2, kEnumStrings), 6}, {Id(2, kMyDouble), 11},
                 {Id(0, 27), 0}, {Id(2, 9999), 0}};
    for (const Case& c : cases) EXPECT_EQ(QxServerDataType::getEncodeableType(&c.type), c.expected) << c.type.toString();
}

}  // namespace

namespace {

// A client write reaches the checks through setAttribute with the node's own attributes.
TEST_F(ValueChecks, ClientWriteThroughSetAttributeIsChecked) {
    // The variable is not added to the address space; its DataType, rank 1 and dimension 2 are set
    // directly, and the checks must take them from there.
    KwCmnPointer<QxServerVariable> var(new QxServerVariable());
    const NodeIdStruct int32Type = Id(0, 6);
    ASSERT_EQ(code(var->setDataType(&int32Type, false)), OpcUa_Good);
    ASSERT_EQ(code(var->setValueRank_API(1)), OpcUa_Good);
    const unsigned int length = 2;
    ASSERT_EQ(code(var->setArrayDimensions_API(1, &length)), OpcUa_Good);
    const int fits[] = {1, 2};
    const int tooLong[] = {1, 2, 3};
    DataValueStruct good = Value([&](ValueStruct& v) { v.setInt32Array(fits, 2); });
    DataValueStruct longer = Value([&](ValueStruct& v) { v.setInt32Array(tooLong, 3); });
    DataValueStruct wrongType = Value([](ValueStruct& v) {
        const double d[] = {1.0};
        v.setDoubleArray(d, 1);
    });
    const tagEnumAttributeId valueId = static_cast<tagEnumAttributeId>(13);
    EXPECT_EQ(code(var->setAttribute(valueId, &good, true)), OpcUa_Good);
    EXPECT_EQ(code(var->setAttribute(valueId, &longer, true)), OpcUa_BadTypeMismatch);
    EXPECT_EQ(code(var->setAttribute(valueId, &wrongType, true)), OpcUa_BadTypeMismatch);
    // Both refused writes came after the good one, so a length of 2 shows that neither was stored.
    EXPECT_EQ(var->getDataValue().m_value.getArrayLength(), 2);
}

}  // namespace

}  // namespace valuechecks_test
