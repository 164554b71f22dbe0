// Dictionary variables over a loaded server: registration, the published XML and the two properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/server/addressspaceroot.h"
#include "api/server/dictionaryvariable.h"
#include "api/server/nodeclasses.h"
#include "api/statics.h"
#include "api/values/bytestring.h"
#include "api/values/datavalue.h"
#include "api/values/nodeid.h"
#include "api/values/qualifiedname.h"
#include "capi/QxServerNodeClassApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "opcua_statuscodes.h"
#include "tests/api/loaded_server.h"

namespace serverdictionary_test {

using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::QualifiedName;
using namespace Velquin::Server;

unsigned int Code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// Adds a namespace of its own to the loaded server. The dictionaries take their NodeIds from it,
// and its URI is what the published XML and the NamespaceUri property are compared with.
class ServerDictionary : public LoadedServer::Fixture {
protected:
    ServerDictionary() : LoadedServer::Fixture("urn:ostrik:test:serverdictionary") {}
    void SetUp() override {
        LoadedServer::Fixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the code would go on to use a server that was not loaded.
        if (HasFatalFailure()) return;
        m_root = AddressSpaceRoot::instance();
        ASSERT_NE(m_root.get(), nullptr);
        ASSERT_EQ(Code(m_root->addNamespace("urn:ostrik:test:dictionary:types", &m_ns)), 0u);
    }
    void TearDown() override {
        // The handle on the root is given up before the base class takes the server down, so the
        // fixture holds no node beyond the server's life.
        m_root = nullptr;
        LoadedServer::Fixture::TearDown();
    }
    // A dictionary variable named in the test namespace, initialised (in the address space), not registered.
    ObjectPointer<DictionaryVariable> dictionary(unsigned int number) {
        // NodeId and browse name are set before init, which is the step that brings the variable
        // into the address space. The checks are EXPECTs because gtest's ASSERTs cannot be used in
        // a function that returns a value.
        ObjectPointer<DictionaryVariable> made = DictionaryVariable::create();
        EXPECT_EQ(Code(made->setNodeId(NodeId(m_ns, number))), 0u);
        EXPECT_EQ(Code(made->setBrowseName(QualifiedName("Types", m_ns))), 0u);
        EXPECT_EQ(Code(made->init(nullptr)), 0u);
        return made;
    }
    // Empty when no node has the id, which the tests use to show that a property has gone or was
    // never made.
    ObjectPointer<BaseNode> node(const NodeId& id) { return m_root->getNode(&id); }
    // The properties of that name below the variable.
    static size_t propertiesNamed(DictionaryVariable& variable, const std::string& name) {
        // The two properties are defined by OPC UA itself, so their browse names are in namespace
        // 0 and not in m_ns. Direction 0 follows the references forward, from the variable to its
        // properties.
        const QualifiedName browseName(name, 0);
        return variable.findNodes(static_cast<tagEnumBrowseDirection>(0), Velquin::Statics::ReferenceTypeId_HasProperty,
                                  false, &browseName)
            .size();
    }
    ObjectPointer<AddressSpaceRoot> m_root;
    // Filled in by addNamespace during SetUp. The server assigns the index, so the tests use this
    // field and no fixed number.
    unsigned short m_ns = 0;
};

TEST_F(ServerDictionary, InitDefaultsToTheDictionaryTypeAndRegistersOnce) {
    ObjectPointer<DictionaryVariable> variable = dictionary(9000);
    EXPECT_TRUE(variable->isInstanceOfUaType(Velquin::Statics::VariableTypeId_DataTypeDictionaryType, false));
    EXPECT_FALSE(variable->isRegistered());
    ASSERT_EQ(Code(variable->registerDictionary()), 0u);
    EXPECT_TRUE(variable->isRegistered());
    // A second registration is refused and not treated as a harmless repeat, so a caller has to
    // ask isRegistered() first if it does not know the state.
    EXPECT_EQ(Code(variable->registerDictionary()), OpcUa_BadInvalidState);
    EXPECT_TRUE(variable->isRegistered()) << "the refusal leaves the registration";

    // The value is the dictionary's XML as a scalar ByteString; the type system object links the variable.
    Velquin::DataValue read;
    // Attribute 13 is the Value; reading it as an attribute shows what registration published on
    // the node.
    ASSERT_EQ(Code(variable->getAttribute(static_cast<tagEnumAttributeId>(13), &read)), 0u);
    EXPECT_EQ(static_cast<unsigned int>(read.getValue()->getDataType()), 15u);
    EXPECT_EQ(read.getValue()->getArrayType(), 0u);
    Velquin::ByteString xml;
    ASSERT_EQ(Code(read.getValue()->getByteString(xml)), 0u);
    const std::string text = xml.getStringFromUtf8();
    EXPECT_NE(text.find("TypeDictionary"), std::string::npos) << text;
    // The test passes no URI to the dictionary. The one in the XML follows from the namespace of
    // the variable's NodeId.
    EXPECT_NE(text.find("urn:ostrik:test:dictionary:types"), std::string::npos) << text;
    ObjectPointer<BaseNode> typeSystem = node(NodeId(0, 93u));
    ASSERT_NE(typeSystem.get(), nullptr);
    const QualifiedName name("Types", m_ns);
    // Comparing pointers is enough, because the search answers with the same API object the test
    // holds and not with a second wrapper for the node.
    EXPECT_EQ(typeSystem->findNode(static_cast<tagEnumBrowseDirection>(0),
                                   Velquin::Statics::ReferenceTypeId_HasComponent, false, &name)
                  .get(),
              variable.get());
}

TEST_F(ServerDictionary, WithoutTheOpcBinaryTypeSystemRegistrationFailsAndLeavesNone) {
    ObjectPointer<BaseNode> typeSystem = node(NodeId(0, 93u));
    ASSERT_NE(typeSystem.get(), nullptr);
    // Removed before the dictionary is made. The checks inside dictionary() still pass, so only
    // the registration depends on this node.
    ASSERT_EQ(Code(typeSystem->remove()), 0u);
    ObjectPointer<DictionaryVariable> variable = dictionary(9001);
    EXPECT_EQ(Code(variable->registerDictionary()), OpcUa_BadNodeIdUnknown);
    EXPECT_FALSE(variable->isRegistered());
}

TEST_F(ServerDictionary, DataTypeVersionIsReplacedByTheNewProperty) {
    // Not initialised: no property from the type either.
    ObjectPointer<DictionaryVariable> bare = DictionaryVariable::create();
    EXPECT_EQ(bare->getDataTypeVersion(), "");
    // The setter only changes an existing property, while addDataTypeVersion makes one. Before
    // init there is none, so the setter reports an unknown node.
    EXPECT_EQ(Code(bare->setDataTypeVersion("0.9")), OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(propertiesNamed(*bare, "DataTypeVersion"), 0u) << "the setter makes nothing";

    // Initialised: the one the type made is replaced too.
    ObjectPointer<DictionaryVariable> variable = dictionary(9010);

    // Two replacements in a row: the first puts 9011 in place of the property the type made, the
    // second puts 9012 in place of 9011. One property must remain, where plain adding would leave
    // three.
    ASSERT_EQ(Code(variable->addDataTypeVersion(NodeId(m_ns, 9011u), "1.0")), 0u);
    EXPECT_EQ(variable->getDataTypeVersion(), "1.0");
    ASSERT_EQ(Code(variable->addDataTypeVersion(NodeId(m_ns, 9012u), "2.0")), 0u);
    EXPECT_EQ(variable->getDataTypeVersion(), "2.0");
    EXPECT_EQ(propertiesNamed(*variable, "DataTypeVersion"), 1u);
    EXPECT_EQ(node(NodeId(m_ns, 9011u)).get(), nullptr) << "the old property left the address space";
    ObjectPointer<Variable> property = variable->getVariable(QualifiedName("DataTypeVersion", 0));
    ASSERT_NE(property.get(), nullptr);
    // The NodeIds are compared as text, since getNodeId() gives a pointer and comparing pointers
    // would say nothing about equal ids.
    EXPECT_EQ(property->getNodeId()->toString(), NodeId(m_ns, 9012u).toString());
    unsigned char level = 0;
    // Level 1 is CurrentRead alone, so clients can read the version but not write it.
    QxSVariableGetAccessLevel(property->getCoreHandle(), &level);
    EXPECT_EQ(level, 1u);
    EXPECT_TRUE(property->isInstanceOfUaType(Velquin::Statics::VariableTypeId_PropertyType, false));

    ASSERT_EQ(Code(variable->setDataTypeVersion("2.1")), 0u);
    EXPECT_EQ(variable->getDataTypeVersion(), "2.1");
    // The id asked for is still held by the property being replaced. That must not count as a
    // clash, unlike an id held by a foreign node, which the next test covers.
    ASSERT_EQ(Code(variable->addDataTypeVersion(NodeId(m_ns, 9012u), "3.0")), 0u) << "its own NodeId again";
    EXPECT_EQ(variable->getDataTypeVersion(), "3.0");
    EXPECT_EQ(propertiesNamed(*variable, "DataTypeVersion"), 1u);
}

/* A replacement that cannot be made (its NodeId names another node) keeps
 * the old property and leaves nothing of the new one. */
TEST_F(ServerDictionary, AFailedReplacementKeepsTheOldProperty) {
    ObjectPointer<DictionaryVariable> variable = dictionary(9020);
    ASSERT_EQ(Code(variable->addDataTypeVersion(NodeId(m_ns, 9021u), "1.0")), 0u);
    ASSERT_EQ(Code(variable->addNamespaceUri(NodeId(m_ns, 9022u))), 0u);
    // Counted after both properties exist, so any later difference comes from the two failing
    // calls alone.
    const size_t nodes = QxServerAddressSpaceRoot::instance()->getNodeCount();
    // Id 85 in namespace 0 belongs to the Objects folder, so neither new property can take it.
    // Both calls must fail before the old property is given up.
    EXPECT_TRUE(QxStatusIsBad(variable->addDataTypeVersion(NodeId(0, 85u), "2.0")));
    EXPECT_TRUE(QxStatusIsBad(variable->addNamespaceUri(NodeId(0, 85u))));
    EXPECT_EQ(variable->getDataTypeVersion(), "1.0");
    EXPECT_EQ(variable->getNamespaceUri(), "urn:ostrik:test:dictionary:types");
    EXPECT_NE(node(NodeId(m_ns, 9021u)).get(), nullptr);
    EXPECT_NE(node(NodeId(m_ns, 9022u)).get(), nullptr);
    EXPECT_EQ(QxServerAddressSpaceRoot::instance()->getNodeCount(), nodes) << "no orphan of the failed properties";
    // The folder still answers under its id, so the failed calls did not displace it.
    EXPECT_EQ(node(NodeId(0, 85u))->getBrowseName()->getName(), "Objects");
}

TEST_F(ServerDictionary, NamespaceUriIsTheTablesEntryAtTheVariablesIndex) {
    unsigned short second = 0;
    // The variable is in m_ns while its property gets a NodeId in the second namespace. The two
    // indexes lead to different URIs, so the text read back shows which index was used.
    ASSERT_EQ(Code(m_root->addNamespace("urn:ostrik:test:dictionary:other", &second)), 0u);
    ASSERT_NE(second, m_ns);
    ObjectPointer<DictionaryVariable> variable = dictionary(9030);
    // Initialising alone gives no URI; it appears only with addNamespaceUri.
    EXPECT_EQ(variable->getNamespaceUri(), "");
    ASSERT_EQ(Code(variable->addNamespaceUri(NodeId(second, 9031u))), 0u);
    EXPECT_EQ(variable->getNamespaceUri(), "urn:ostrik:test:dictionary:types") << "the variable's index decides";

    ObjectPointer<DictionaryVariable> unknown = DictionaryVariable::create();
    // The namespace table has no entry at index 200, so there is no URI to store. The call must
    // fail without leaving a property under 9033.
    ASSERT_EQ(Code(unknown->setNodeId(NodeId(200, 9032u))), 0u);
    EXPECT_EQ(Code(unknown->addNamespaceUri(NodeId(m_ns, 9033u))), OpcUa_BadNodeIdInvalid);
    EXPECT_EQ(node(NodeId(m_ns, 9033u)).get(), nullptr);
}

}  // namespace serverdictionary_test
