/*
 * Tests how a data type node takes a description of a structure or an enumeration, publishes it in
 * a dictionary variable, and gives it up again. The fixture builds a small type hierarchy and one
 * registered dictionary; the tests set or remove a description, then look at the nodes that appear
 * or vanish and at the XML the dictionary returns. Further tests cover refusals that must leave no
 * trace, the built-in type derived from the subtype hierarchy, including while its lock is held
 * elsewhere, and the check of structure values written to a variable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "address_space_fixture.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/qxstringtable.h"
#include "tests/core/types/dictionary_fixture.h"
#include "utils/log_capture.h"

namespace datatype_test {

namespace {

using DictionaryTest::Enumeration;
using DictionaryTest::Field;
using DictionaryTest::ParsedXml;
using DictionaryTest::Structure;

constexpr unsigned int kPoint = 6000;  // a Structure subtype
constexpr unsigned int kColor = 6100;  // an Enumeration subtype

class DataTypes : public AddressSpaceTest {
protected:
    // Builds from the bottom up: namespace uris, reference types, variable and object types, data
    // types, then the dictionary. The tests address the dictionary by Id(2, 5000), so its id and
    // those used in the tests must stay in step.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        KwCmnPointer<QxStringTable> table = m_root->getNamespaceTable();
        // Entries are appended one after another, so their order decides which uri a namespace
        // index names. The nodes made by the tests are mostly in index 2.
        for (const char* uri : {"http://opcfoundation.org/UA/", "urn:ostrik:test", "urn:test:types"})
            ASSERT_EQ(code(table->appendEntry(uri)), OpcUa_Good);
        // These are the numbers that the first test calls hasEncoding and hasDescription. Both
        // become subtypes of 32, which this method doesn't add and so must be there from the base
        // class.
        for (unsigned int number : {38u, 39u}) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            ASSERT_EQ(code(type->setNodeId(Id(0, number), false)), OpcUa_Good);
            type->setIsAbstract_API(false);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            ASSERT_EQ(link(find(0, 32).get(), 45, type.get()), OpcUa_Good);
        }
        for (unsigned int number : {72u, 69u, 68u, 63u}) {
            KwCmnPointer<QxServerVariableType> type(new QxServerVariableType());
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
        // Type 76 is the one that the encoding node of a published structure is expected to carry.
        KwCmnPointer<QxServerObjectType> encodingType(new QxServerObjectType());
        encodingType->m_nodeId.setNumeric_API(0, 76);
        ASSERT_EQ(code(m_root->addNode(encodingType.get())), OpcUa_Good);
        KwCmnPointer<QxServerObject> opcBinary(new QxServerObject());
        opcBinary->m_nodeId.setNumeric_API(0, 93);
        ASSERT_EQ(code(m_root->addNode(opcBinary.get())), OpcUa_Good);

        // child, parent (0: none); namespace 0 unless a test type.
        const unsigned int rows[][2] = {{24, 0}, {22, 24}, {29, 24}, {12, 24}, {15, 24}, {26, 24}, {11, 26}, {6, 26},
                                        {7594, 22}, {kPoint, 22}, {kColor, 29}};
        // A parent has to come before its children, because find() looks it up in the root as soon
        // as the child is linked. For example 26 is added under 24 before 11 and 6 are added under
        // 26.
        for (const auto& row : rows) {
            const unsigned short ns = row[0] >= kPoint ? 2 : 0;
            KwCmnPointer<QxServerDataType> type(new QxServerDataType());
            type->m_nodeId.setNumeric_API(ns, row[0]);
            // The names Point and Color matter to the tests, which look for them in the XML and
            // the log; the other types share the name T.
            QualifiedNameStruct name(row[0] == kPoint ? "Point" : row[0] == kColor ? "Color" : "T", ns);
            type->setBrowseName_API(&name);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            if (row[1] != 0) {
                ASSERT_EQ(link(find(0, row[1]).get(), 45, type.get()), OpcUa_Good);
            }
        }
        m_dictionary = new QxServerDictionaryVariable();
        m_dictionary->m_nodeId.setNumeric_API(2, 5000);
        // The dictionary isn't added with addNode like the nodes above; registering it is the one
        // step that makes it known here.
        ASSERT_EQ(code(m_dictionary->registerDictionary_API()), OpcUa_Good);
    }
    // The fixture's reference to the dictionary goes before the base class takes the address space
    // apart.
    void TearDown() override {
        m_dictionary = nullptr;
        AddressSpaceTest::TearDown();
    }

    // Gives nullptr if the node is missing or isn't a data type. The smart pointer from find()
    // ends with this call, so the result is good only while something else, such as the root,
    // holds the node. After a removal the tests use find() instead.
    QxServerDataType* dataType(unsigned int number) {
        return dynamic_cast<QxServerDataType*>(find(2, number).get());
    }
    // Copies the dictionary's present value out as text, so that a result kept from earlier can be
    // compared with a later one. A value without a byte string gives an empty text.
    std::string xml() {
        DataValueStruct value;
        EXPECT_EQ(code(m_dictionary->getDataValue(value)), OpcUa_Good);
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.m_value.getScalarRecord());
        return bytes == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(bytes->getData()), bytes->getLength());
    }
    // The names of the root element's element children as libxml2 reads them; "unparsed" on failure.
    std::string typesInXml() {
        ParsedXml parsed(xml());
        if (!parsed.cleanButNamespaceUris()) return "unparsed";
        std::string out;
        for (xmlNodePtr child : ParsedXml::children(parsed.root()))
            out += ParsedXml::nameOf(child) + ":" + ParsedXml::attribute(child, "Name") + " ";
        return out;
    }
    // Compares the start of a message, so text that follows may vary. A message shorter than the
    // start doesn't match.
    static bool logged(LogCapture& log, const std::string& start) {
        for (const CapturedRecord& r : log.records())
            if (r.message.compare(0, start.size(), start) == 0) return true;
        return false;
    }

    KwCmnPointer<QxServerDictionaryVariable> m_dictionary;
};

TEST_F(DataTypes, StructureIsPublishedAndRemovedAgain) {
    const NodeIdStruct none;
    KwCmnPointer<QxDataTypeDescription> point = Structure("", {Field("X", 6), Field("Y", 6)}).get();
    // The ids are, in order, those of the description's variable, of the encoding node, of the
    // dictionary that takes the entry, and of the EnumValues node, which a structure doesn't need.
    ASSERT_EQ(code(dataType(kPoint)->setDataTypeDescription(point, Id(2, 6001), Id(2, 6002), Id(2, 5000), none)),
              OpcUa_Good);
    EXPECT_EQ(point->getName(), "Point");
    EXPECT_EQ(dataType(kPoint)->getDataTypeDescription().get(), point.get());
    EXPECT_EQ(typesInXml(), "Import:<none> StructuredType:Point ");

    KwCmnPointer<QxServerBaseNode> variable = find(2, 6001);
    ASSERT_FALSE(variable.isNull());
    EXPECT_STREQ(variable->getBrowseName().getName(), "Point");
    EXPECT_EQ(variable->getBrowseName().getNamespaceIndex(), 2);
    EXPECT_STREQ(dynamic_cast<QxServerVariable*>(variable.get())->getDataValue().m_value.getString(), "Point");
    const NodeIdStruct variableId = Id(2, 6001), encodingId = Id(2, 6002);
    // The three references form a path: the dictionary leads to the variable by HasComponent, the
    // data type to the encoding by HasEncoding, and the encoding back to the same variable by
    // HasDescription.
    const NodeIdStruct hasComponent = Id(0, 47), hasEncoding = Id(0, 38), hasDescription = Id(0, 39);
    EXPECT_TRUE(m_dictionary->hasReference(&variableId, &hasComponent, false));
    KwCmnPointer<QxServerBaseNode> encoding = find(2, 6002);
    ASSERT_FALSE(encoding.isNull());
    EXPECT_STREQ(encoding->getBrowseName().getName(), "Default Binary");
    EXPECT_TRUE(dataType(kPoint)->hasReference(&encodingId, &hasEncoding, false));
    EXPECT_TRUE(encoding->hasReference(&variableId, &hasDescription, false));
    ASSERT_NE(encoding->getTypeAddress(), nullptr);
    EXPECT_EQ(*encoding->getTypeAddress(), Id(0, 76));

    // A second description changes nothing.
    KwCmnPointer<QxDataTypeDescription> other = Structure("Other", {Field("Z", 6)}).get();
    // Uses ids not taken yet, so that a node created before the refusal would show up under 6011.
    EXPECT_EQ(code(dataType(kPoint)->setDataTypeDescription(other, Id(2, 6011), Id(2, 6012), Id(2, 5000), none)),
              OpcUa_BadInvalidState);
    EXPECT_EQ(dataType(kPoint)->getDataTypeDescription().get(), point.get());
    EXPECT_TRUE(find(2, 6011).isNull());
    EXPECT_EQ(typesInXml(), "Import:<none> StructuredType:Point ");

    // Undoes the whole publication: both nodes, the link from the data type, and the
    // StructuredType in the XML together with the Import that came with it.
    ASSERT_EQ(code(dataType(kPoint)->removeDataTypeDescription()), OpcUa_Good);
    EXPECT_TRUE(find(2, 6001).isNull());
    EXPECT_TRUE(find(2, 6002).isNull());
    EXPECT_TRUE(dataType(kPoint)->getDataTypeDescription().isNull());
    EXPECT_EQ(typesInXml(), "");
    LogCapture log;
    // The first removal left no description, so a repeated one is refused with a log entry and
    // isn't treated as success.
    EXPECT_EQ(code(dataType(kPoint)->removeDataTypeDescription()), OpcUa_BadInvalidState);
    EXPECT_TRUE(logged(log, "m_dataTypeDescription unkown to the server"));
}

TEST_F(DataTypes, EnumerationKeepsItsEncodingIdAndEnumValuesOutliveTheDescription) {
    // The values are given out of order, 5, 1, 3, to show further down that they are published in
    // ascending order.
    KwCmnPointer<QxDataTypeDescription> color = Enumeration("Color", {{"Red", 5}, {"Green", 1}, {"Blue", 3}}).get();
    LogCapture log;
    ASSERT_EQ(code(dataType(kColor)->setDataTypeDescription(color, Id(2, 6101), Id(2, 6102), Id(2, 5000), Id(2, 6103))),
              OpcUa_Good);
    EXPECT_TRUE(logged(log, "Ignoring the Encoding NodeId (ns=2;i=6102) for the EnumerationDataType \"Color\""));
    EXPECT_TRUE(find(2, 6102).isNull());
    // No encoding node is made for 6102, but the description still remembers the id: comparing it
    // with the same id gives 0, which means equal.
    EXPECT_EQ(color->compareEncodingId(Id(2, 6102)), 0);
    EXPECT_EQ(typesInXml(), "EnumeratedType:Color ");

    KwCmnPointer<QxServerBaseNode> enumValues = find(2, 6103);
    ASSERT_FALSE(enumValues.isNull());
    EXPECT_STREQ(enumValues->getBrowseName().getName(), "EnumValues");
    const DataValueStruct value = dynamic_cast<QxServerVariable*>(enumValues.get())->getDataValue();
    ASSERT_EQ(value.m_value.getDataType(), ValueStruct::DataTypeEnumValueType);
    ASSERT_EQ(value.m_value.getArrayLength(), 3);
    // The cast is sound only because data type and length were asserted just above. The entries
    // come as 1, 3, 5, and the names move with them: the first is Green, which was given second.
    const EnumValueTypeStruct* entries = static_cast<const EnumValueTypeStruct*>(value.m_value.getElements());
    EXPECT_EQ(entries[0].m_value, 1);
    EXPECT_EQ(entries[1].m_value, 3);
    EXPECT_EQ(entries[2].m_value, 5);
    std::string text, locale;
    ASSERT_EQ(code(entries[0].m_displayName.getTranslation(text, locale)), OpcUa_Good);
    EXPECT_EQ(text, "Green");

    ASSERT_EQ(code(dataType(kColor)->removeDataTypeDescription()), OpcUa_Good);
    // The EnumValues node survives, unlike the description's variable 6101, so whoever removes a
    // description must not expect 6103 to be free again.
    EXPECT_FALSE(find(2, 6103).isNull());
    EXPECT_TRUE(find(2, 6101).isNull());
    EXPECT_EQ(typesInXml(), "");
}

TEST_F(DataTypes, RefusalsLeaveIndexAndDictionaryAsBefore) {
    const NodeIdStruct none;
    KwCmnPointer<QxDataTypeDescription> first = Structure("Point", {Field("X", 6)}).get();
    // Point is published first, so that the dictionary has content that could be damaged and the
    // name Point is taken for the last case.
    ASSERT_EQ(code(dataType(kPoint)->setDataTypeDescription(first, Id(2, 6001), Id(2, 6002), Id(2, 5000), none)),
              OpcUa_Good);
    const std::string before = xml();

    // A node that exists but is no dictionary. Together with 5999, which no node has, it covers
    // both ways of naming a wrong dictionary.
    KwCmnPointer<QxServerVariable> plain(new QxServerVariable());
    plain->m_nodeId.setNumeric_API(2, 5001);
    ASSERT_EQ(code(m_root->addNode(plain.get())), OpcUa_Good);
    // Each row has one reason to be refused. In "encoding elsewhere" it is the namespace: the
    // encoding id is in 1, while type and dictionary are in 2.
    struct Case {
        const char* name;
        KwCmnPointer<QxDataTypeDescription> description;
        NodeIdStruct encoding, dictionary;
        unsigned int status;
    } cases[] = {
        {"no fields", Structure("Color", {}).get(), Id(2, 6102), Id(2, 5000), OpcUa_BadInvalidArgument},
        {"no values", Enumeration("Color", {}).get(), none, Id(2, 5000), OpcUa_BadInvalidArgument},
        {"plain variable", Enumeration("Color", {{"A", 0}}).get(), none, Id(2, 5001), OpcUa_BadInvalidArgument},
        {"no dictionary variable", Enumeration("Color", {{"A", 0}}).get(), none, Id(2, 5999), OpcUa_BadInvalidArgument},
        {"encoding elsewhere", Structure("Color", {Field("X", 6)}).get(), Id(1, 6102), Id(2, 5000),
         OpcUa_BadInvalidArgument},
        {"name taken", Enumeration("Point", {{"A", 0}}).get(), Id(2, 6102), Id(2, 5000), OpcUa_BadEntryExists},
    };
    // All rows use Color with the same variable and EnumValues ids. That works because a refused
    // call leaves nothing behind: had one row succeeded, Color would have a description and the
    // next row would meet another state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(dataType(kColor)->setDataTypeDescription(c.description, Id(2, 6101), c.encoding, c.dictionary,
                                                                Id(2, 6103))),
                  c.status);
        EXPECT_TRUE(dataType(kColor)->getDataTypeDescription().isNull());
        EXPECT_TRUE(find(2, 6101).isNull());
        EXPECT_TRUE(find(2, 6102).isNull());
        EXPECT_TRUE(find(2, 6103).isNull());
        // Compares the whole text, so even an entry written and taken out again with a change in
        // layout would be noticed.
        EXPECT_EQ(xml(), before);
    }
    // The overload that takes pointers must turn down missing arguments without reading through
    // them.
    EXPECT_EQ(code(dataType(kColor)->setDataTypeDescription_API(nullptr, nullptr, nullptr, nullptr, nullptr)),
              OpcUa_BadInvalidArgument);
}

TEST_F(DataTypes, RemovalIsRefusedWhileTheTypeOrASubtypeIsUsed) {
    const NodeIdStruct none;
    KwCmnPointer<QxDataTypeDescription> point = Structure("Point", {Field("X", 6)}).get();
    ASSERT_EQ(code(dataType(kPoint)->setDataTypeDescription(point, Id(2, 6001), Id(2, 6002), Id(2, 5000), none)),
              OpcUa_Good);
    KwCmnPointer<QxServerVariable> user(new QxServerVariable());
    user->m_nodeId.setNumeric_API(2, 7000);
    const NodeIdStruct pointType = Id(2, kPoint);
    // Naming Point as its data type is what makes this variable a user of the type; no reference
    // is needed for that.
    ASSERT_EQ(code(user->setDataType(&pointType, false)), OpcUa_Good);
    ASSERT_EQ(code(m_root->addNode(user.get())), OpcUa_Good);
    EXPECT_EQ(code(find(0, 22)->remove_API(true)), OpcUa_BadInvalidState);   // a subtype is used
    EXPECT_EQ(code(dataType(kPoint)->remove_API(true)), OpcUa_BadInvalidState);
    // Giving the type another node id is refused in this state as well, and the lines below still
    // find it under its old one.
    EXPECT_EQ(code(dataType(kPoint)->setNodeId(Id(2, 6999), false)), OpcUa_BadInvalidState);

    // With its user gone the type can be removed. The description needn't be removed first: its
    // variable, its encoding node and its dictionary entry go along with the type.
    ASSERT_EQ(code(user->remove_API(false)), OpcUa_Good);
    ASSERT_EQ(code(dataType(kPoint)->remove_API(true)), OpcUa_Good);
    EXPECT_TRUE(find(2, kPoint).isNull());
    EXPECT_TRUE(find(2, 6001).isNull());
    EXPECT_TRUE(find(2, 6002).isNull());
    EXPECT_EQ(typesInXml(), "");
}

TEST_F(DataTypes, HasSubtypeKeepsTheHierarchyAndIsAbstractIsAnAttribute) {
    KwCmnPointer<QxServerDataType> myDouble(new QxServerDataType());
    myDouble->m_nodeId.setNumeric_API(2, 8000);
    ASSERT_EQ(code(m_root->addNode(myDouble.get())), OpcUa_Good);
    const NodeIdStruct id = Id(2, 8000);
    // The answer depends on the place in the hierarchy. Without a parent type 8000 gives 0, as a
    // subtype of 11 it gives 11, and once the reference is taken away it gives 0 again, so the
    // look-up follows removals too.
    EXPECT_EQ(QxServerDataType::getEncodeableType(&id), 0u);
    ASSERT_EQ(link(find(0, 11).get(), 45, myDouble.get()), OpcUa_Good);
    EXPECT_EQ(QxServerDataType::getEncodeableType(&id), 11u);
    NodeIdStruct hasSubtype = Id(0, 45);
    ASSERT_EQ(code(find(0, 11)->removeReferenceTo(myDouble.get(), &hasSubtype)), OpcUa_Good);
    EXPECT_EQ(QxServerDataType::getEncodeableType(&id), 0u);
    const NodeIdStruct color = Id(2, kColor), point = Id(2, kPoint);
    // Color's parent is 29, which itself answers 6, so a subtype of an enumeration is encoded as
    // 6. Point's parent is 22, which leads to no built-in type and gives 0.
    EXPECT_EQ(QxServerDataType::getEncodeableType(&color), 6u);
    EXPECT_EQ(QxServerDataType::getEncodeableType(&point), 0u);

    EXPECT_TRUE(myDouble->hasAttribute_API(static_cast<tagEnumAttributeId>(8)));
    DataValueStruct value;
    value.m_value.setBoolean(true);
    ASSERT_EQ(code(myDouble->setAttribute(static_cast<tagEnumAttributeId>(8), &value, true)), OpcUa_Good);
    EXPECT_TRUE(myDouble->getIsAbstract_API());
    value.m_value.setInt32(1);
    // A value of another type is refused and the attribute keeps what it had, as the read below
    // confirms.
    EXPECT_EQ(code(myDouble->setAttribute(static_cast<tagEnumAttributeId>(8), &value, true)), OpcUa_BadTypeMismatch);
    DataValueStruct read;
    ASSERT_EQ(code(myDouble->getAttribute_API(static_cast<tagEnumAttributeId>(8), &read)), OpcUa_Good);
    EXPECT_TRUE(read.m_value.getBoolean());
}

/* A data type that names its built-in type by its own id (every Write of a built-in value asks
 * for it) is answered without the type hierarchy's lock: a thread that holds the lock (a type
 * being added or removed) does not hold the answer up. A type below one still walks the
 * hierarchy under the lock. */
TEST_F(DataTypes, ABuiltInTypeIsAnsweredWhileTheHierarchyIsHeld) {
    std::atomic<bool> held{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> gaveUp{false};
    std::thread holder([&] {
        // Held until the lambda returns, which covers the whole wait below. The flag is set after
        // it, so once the main thread sees held, the lock is surely taken.
        NaltoUtil::SyncLock map(QxServerBaseNode::m_typeDependencyMapSync);
        held = true;
        // Generous: a look-up that waits for the lock gets it only once this gives up.
        for (int i = 0; i < 1000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gaveUp = !answered;
    });
    while (!held) std::this_thread::yield();
    const NodeIdStruct int32 = Id(0, 6), enumeration = Id(0, 29), base = Id(0, 24);
    // EXPECT is used while the thread runs: an ASSERT would leave the function with holder not
    // joined, and destroying a joinable std::thread ends the program.
    EXPECT_EQ(QxServerDataType::getEncodeableType(&int32), 6u);
    EXPECT_EQ(QxServerDataType::getEncodeableType(&enumeration), 6u);
    EXPECT_EQ(QxServerDataType::getEncodeableType(&base), 0u);
    answered = true;
    // The join comes before gaveUp is judged, since the thread writes it last, and before the
    // look-up for Color, which needs the lock that the thread held.
    holder.join();
    EXPECT_FALSE(gaveUp) << "the answer waited for the hierarchy's lock";
    const NodeIdStruct color = Id(2, kColor);
    EXPECT_EQ(QxServerDataType::getEncodeableType(&color), 6u);
}

}  // namespace

namespace {

// Every element of a structure array is compared with the published description.
TEST_F(DataTypes, EveryExtensionObjectOfAnArrayMustCarryTheStructure) {
    const NodeIdStruct none;
    KwCmnPointer<QxDataTypeDescription> point = Structure("Point", {Field("X", 6)}).get();
    ASSERT_EQ(code(dataType(kPoint)->setDataTypeDescription(point, Id(2, 6001), Id(2, 6002), Id(2, 5000), none)),
              OpcUa_Good);
    // Four bytes, the size of the structure's single Int32 field X.
    const unsigned char body[] = {1, 0, 0, 0};
    const ByteStringStruct bytes(4, body);
    QxExtensionObject objects[2];
    // The encoding id 6002 is what ties an object to the description published above; the body is
    // the same in all the calls.
    ASSERT_EQ(code(objects[0].setRawData(Id(2, 6002), bytes)), OpcUa_Good);
    ASSERT_EQ(code(objects[1].setRawData(Id(2, 6002), bytes)), OpcUa_Good);
    KwCmnPointer<QxServerVariable> var(new QxServerVariable());
    const NodeIdStruct pointType = Id(2, kPoint);
    DataValueStruct value;
    ASSERT_EQ(code(value.m_value.setExtensionObjectArray(objects, 2, false)), OpcUa_Good);
    EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode>(var.get()), &value,
                                                                 true, &pointType, 1, nullptr)),
              OpcUa_Good);
    // The wrong id goes into the second element while the first stays right, so a check that
    // looked at the first alone would let the array through. The array is then set again so that
    // the value has the changed object.
    ASSERT_EQ(code(objects[1].setRawData(Id(2, 9999), bytes)), OpcUa_Good);
    ASSERT_EQ(code(value.m_value.setExtensionObjectArray(objects, 2, false)), OpcUa_Good);
    EXPECT_EQ(code(QxServerBaseNode::setValueAttributeWithChecks(KwCmnPointer<QxServerBaseNode>(var.get()), &value,
                                                                 true, &pointType, 1, nullptr)),
              OpcUa_BadTypeMismatch);
}

}  // namespace

}  // namespace datatype_test
