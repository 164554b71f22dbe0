/*
 * Exercises the registration of a dictionary variable in an address space that the fixture
 * rebuilds for each test. A successful registration is followed through its results: the node can
 * be found, it hangs under OPC Binary, its dictionary is listed at the root and its value parses
 * as XML. The refusals check that nothing stays behind and that the same variable can register
 * later. One test runs registration beside threads that set and read the access level.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <string>
#include <thread>

#include "address_space_fixture.h"
#include "core/server/qxserverdictionaryvariable.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/bytestringstruct.h"
#include "core/types/qxdictionary.h"
#include "core/types/qxstringtable.h"
#include "utils/log_capture.h"

namespace dictionaryvariable_test {

namespace {

class DictionaryVariable : public AddressSpaceTest {
protected:
    // The variable is created here but not added to the address space, since inserting it is part
    // of what registration is tested for.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        KwCmnPointer<QxStringTable> table = m_root->getNamespaceTable();
        // The order gives the indexes: the three URIs become namespaces 0, 1 and 2, so the
        // variable's id 2:5000 belongs to "urn:test:types", which its dictionary must later
        // report.
        for (const char* uri : {"http://opcfoundation.org/UA/", "urn:ostrik:test", "urn:test:types"})
            ASSERT_EQ(code(table->appendEntry(uri)), OpcUa_Good);
        KwCmnPointer<QxServerBaseNode> byteString(new QxServerBaseNode(QxNodeClass::DataType));
        byteString->m_nodeId.setNumeric_API(0, 15);
        ASSERT_EQ(code(m_root->addNode(byteString.get())), OpcUa_Good);
        // 72 is the type a registration gives a variable that has none; 63 serves the test that
        // sets a type of its own beforehand.
        for (unsigned int number : {72u, 63u}) {
            KwCmnPointer<QxServerVariableType> type(new QxServerVariableType());
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
        }
        addOpcBinary();
        m_variable = new QxServerDictionaryVariable();
        m_variable->m_nodeId.setNumeric_API(2, 5000);
    }
    void TearDown() override {
        m_variable = nullptr;
        AddressSpaceTest::TearDown();
    }
    // Kept apart from SetUp because one test removes this node, sees registration refused, and
    // then puts it back.
    void addOpcBinary() {
        KwCmnPointer<QxServerObject> opcBinary(new QxServerObject());
        opcBinary->m_nodeId.setNumeric_API(0, 93);
        ASSERT_EQ(code(m_root->addNode(opcBinary.get())), OpcUa_Good);
    }
    // Compares by identity, so a different dictionary with equal content would not count.
    bool listed() {
        for (const KwCmnPointer<QxDictionary>& d : m_root->getDictionaries())
            if (d.get() == m_variable->getDictionary().get()) return true;
        return false;
    }
    // The root element's name and its element children, or "unparsed".
    std::string parsedValue() {
        DataValueStruct value;
        EXPECT_EQ(code(m_variable->getDataValue(value)), OpcUa_Good);
        const ByteStringStruct* bytes = static_cast<const ByteStringStruct*>(value.m_value.getScalarRecord());
        // A missing value and a zero-length one both give "empty", which keeps them distinct from
        // "unparsed" for bytes that are not XML.
        if (bytes == nullptr || bytes->getLength() == 0) return "empty";
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(bytes->getData()), static_cast<int>(bytes->getLength()),
                                      "dictionary.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc == nullptr) return "unparsed";
        xmlNodePtr root = xmlDocGetRootElement(doc);
        std::string out = root != nullptr ? reinterpret_cast<const char*>(root->name) : "none";
        // Text and comment nodes are skipped. A root with two element children a and b gives
        // "TypeDictionary a b", so a plain "TypeDictionary" means a root without child elements.
        for (xmlNodePtr child = root != nullptr ? root->children : nullptr; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE) out += std::string(" ") + reinterpret_cast<const char*>(child->name);
        // The names were copied into the string, so the tree they point into can go now.
        xmlFreeDoc(doc);
        return out;
    }

    KwCmnPointer<QxServerDictionaryVariable> m_variable;
};

TEST_F(DictionaryVariable, RegistrationInsertsPublishesAndHangsUnderOpcBinary) {
    EXPECT_EQ(m_variable->getApiObjectType(), ApiClassType_ServerDictionaryVariable);
    EXPECT_TRUE(m_variable->isOfType(ApiClassType_ServerVariable));
    EXPECT_FALSE(m_variable->isRegistered_API());
    ASSERT_EQ(code(m_variable->registerDictionary_API()), OpcUa_Good);
    EXPECT_TRUE(m_variable->isRegistered_API());
    EXPECT_EQ(find(2, 5000).get(), m_variable.get());
    EXPECT_EQ(*m_variable->getDataTypeHandle_API(), Id(0, 15));
    // Value rank -1 means a scalar: the value is one ByteString, not an array.
    EXPECT_EQ(m_variable->getValueRank_API(), -1);
    EXPECT_EQ(m_variable->getAccessLevel_API() & 1, 1);
    ASSERT_NE(m_variable->getTypeAddress(), nullptr);
    EXPECT_EQ(*m_variable->getTypeAddress(), Id(0, 72));
    const NodeIdStruct target = Id(2, 5000);
    const NodeIdStruct hasComponent = Id(0, 47);
    EXPECT_TRUE(find(0, 93)->hasReference(&target, &hasComponent, false));
    EXPECT_EQ(m_variable->getDictionary()->getNamespaceUri(), "urn:test:types");
    EXPECT_EQ(parsedValue(), "TypeDictionary");

    // A second registration changes nothing.
    LogCapture log;
    EXPECT_EQ(code(m_variable->registerDictionary_API()), OpcUa_BadInvalidState);
    EXPECT_TRUE(m_variable->isRegistered_API());
    EXPECT_TRUE(listed());
    EXPECT_EQ(m_root->getDictionaries().size(), 1u);
}

/* The registration makes the variable readable by adding the bit to its
 * AccessLevel while the application may set the level and a Read reads it:
 * the bit goes in in one step (a set between a read and a write of the
 * registration's own would be lost), and under ThreadSanitizer neither the
 * set nor the registration races with the Read. */
TEST_F(DictionaryVariable, RegistrationAddsTheReadBitInOneStepBesideSetsAndReads) {
    std::atomic<bool> registered{false};
    std::thread writer([&] {
        // Goes on until registration is over, and for at least 200 rounds even when it ends at
        // once. Even rounds set 0x01, odd ones 0x03.
        for (unsigned int i = 0; !registered || i < 200; ++i)
            m_variable->setAccessLevel_API(static_cast<unsigned char>((i & 1) != 0 ? 0x03 : 0x01));
        // The loop ends only after it has seen the flag, so this is the last write and fixes the
        // level checked after the joins.
        m_variable->setAccessLevel_API(0x03);
    });
    std::thread reader([&] {
        while (!registered) {
            DataValueStruct read;
            EXPECT_EQ(code(m_variable->getAttribute_API(static_cast<tagEnumAttributeId>(17), &read)), OpcUa_Good);
        }
    });
    // EXPECT rather than ASSERT: an early return would skip the flag and the joins, and destroying
    // a joinable thread ends the program.
    EXPECT_EQ(code(m_variable->registerDictionary_API()), OpcUa_Good);
    registered = true;
    writer.join();
    reader.join();
    EXPECT_EQ(m_variable->getAccessLevel_API(), 0x03);

    // The step alone: bits join the level and leave the others as they are.
    EXPECT_EQ(code(m_variable->setAccessLevel_API(0x02)), OpcUa_Good);
    // 0x02 | 0x11 = 0x13. Adding 0x01 afterwards finds its bit already set and leaves 0x13.
    EXPECT_EQ(code(m_variable->addAccessLevelBits_API(0x11)), OpcUa_Good);
    EXPECT_EQ(m_variable->getAccessLevel_API(), 0x13);
    EXPECT_EQ(code(m_variable->addAccessLevelBits_API(0x01)), OpcUa_Good);
    EXPECT_EQ(m_variable->getAccessLevel_API(), 0x13);
}

TEST_F(DictionaryVariable, OwnTypeDefinitionStaysAndAnInsertedNodeIsNotInsertedAgain) {
    const NodeIdStruct ownType = Id(0, 63);
    ASSERT_EQ(code(m_variable->setVariableType_API(&ownType)), OpcUa_Good);
    // The same node is already in the address space, which registration accepts; only a different
    // node under that id is refused.
    ASSERT_EQ(code(m_root->addNode(m_variable.get())), OpcUa_Good);
    ASSERT_EQ(code(m_variable->registerDictionary_API()), OpcUa_Good);
    EXPECT_EQ(*m_variable->getTypeAddress(), ownType);
    EXPECT_EQ(find(2, 5000).get(), m_variable.get());
}

TEST_F(DictionaryVariable, FailedRegistrationRemovesTheNodeAndLeavesALaterOneFree) {
    m_variable->m_nodeId.setNumeric_API(7, 5000);  // no namespace 7
    LogCapture log;
    EXPECT_EQ(code(m_variable->registerDictionary_API()), OpcUa_BadNodeIdInvalid);
    EXPECT_TRUE(find(7, 5000).isNull());
    EXPECT_FALSE(listed());
    EXPECT_FALSE(m_variable->isRegistered_API());
    // The failed attempt leaves the variable its dictionary, so the retry below works on the same
    // object.
    EXPECT_TRUE(m_variable->getDictionary()->isServerDictionary());
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged = logged || r.message == "The namespaceIndex of the Dictionary is not known to the namespace table";
    EXPECT_TRUE(logged);

    m_variable->m_nodeId.setNumeric_API(2, 5000);
    ASSERT_EQ(code(m_variable->registerDictionary_API()), OpcUa_Good);
    EXPECT_TRUE(m_variable->isRegistered_API());
    EXPECT_EQ(parsedValue(), "TypeDictionary");
}

TEST_F(DictionaryVariable, NodeIdOfAnotherNodeOrNoOpcBinaryIsRefused) {
    KwCmnPointer<QxServerBaseNode> other = node(QxNodeClass::Object, 5000, "Other");
    EXPECT_EQ(code(m_variable->registerDictionary_API()), OpcUa_BadNodeIdExists);
    EXPECT_EQ(find(2, 5000).get(), other.get());
    EXPECT_FALSE(listed());

    // A free id, so the refusal below can only come from the missing OPC Binary object.
    m_variable->m_nodeId.setNumeric_API(2, 5001);
    ASSERT_EQ(code(find(0, 93)->remove_API(false)), OpcUa_Good);
    EXPECT_EQ(code(m_variable->registerDictionary_API()), OpcUa_BadNodeIdUnknown);
    EXPECT_TRUE(find(2, 5001).isNull());
    EXPECT_FALSE(listed());
    addOpcBinary();
    EXPECT_EQ(code(m_variable->registerDictionary_API()), OpcUa_Good);
}

}  // namespace

}  // namespace dictionaryvariable_test
