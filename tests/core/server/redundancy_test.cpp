#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "qx_enumerations.h"
#include "utils/log_capture.h"

namespace {

tagEnumRedundancySupport Mode(unsigned int mode) { return static_cast<tagEnumRedundancySupport>(mode); }

/* The part of the standard model that redundancy touches: the Server object,
 * the three redundancy object types with the declarations of RedundancySupport
 * (i=2035) and ServerUriArray (i=2040), and the data types of their values. */
class Redundancy : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // BaseDataType, Int32, String, Enumeration, RedundancySupport.
        const unsigned int dataTypes[][2] = {{24, 0}, {6, 24}, {12, 24}, {29, 24}, {851, 29}};
        for (const auto& row : dataTypes) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerDataType());
            type->m_nodeId.setNumeric_API(0, row[0]);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            if (row[1] != 0) {
                ASSERT_EQ(link(find(0, row[1]).get(), 45, type.get()), OpcUa_Good);
            }
            m_keep.push_back(type);
        }
        KwCmnPointer<QxServerVariableType> propertyType(new QxServerVariableType());
        propertyType->m_nodeId.setNumeric_API(0, 68);
        ASSERT_EQ(code(m_root->addNode(propertyType.get())), OpcUa_Good);
        m_keep.push_back(propertyType.get());
        objectType(58, 0, "BaseObjectType");
        objectType(2034, 58, "ServerRedundancyType");
        objectType(2036, 2034, "TransparentRedundancyType");
        objectType(2039, 2034, "NonTransparentRedundancyType");
        objectType(2004, 58, "ServerType");
        declaration(2034, 2035, "RedundancySupport", 851, -1);
        declaration(2039, 2040, "ServerUriArray", 12, 1);

        m_server = new QxServerObject();
        m_server->m_nodeId.setNumeric_API(0, 2253);
        QualifiedNameStruct name("Server", 0);
        m_server->setBrowseName_API(&name);
        NodeIdStruct serverType = Id(0, 2004);
        ASSERT_EQ(code(m_server->init_API(&serverType)), OpcUa_Good);
    }
    void TearDown() override {
        m_server = nullptr;
        m_keep.clear();
        AddressSpaceTest::TearDown();
    }

    void objectType(unsigned int number, unsigned int base, const char* text) {
        KwCmnPointer<QxServerObjectType> t(new QxServerObjectType());
        t->m_nodeId.setNumeric_API(0, number);
        QualifiedNameStruct name(text, 0);
        t->setBrowseName_API(&name);
        ASSERT_EQ(code(m_root->addNode(t.get())), OpcUa_Good);
        if (base != 0) {
            ASSERT_EQ(link(find(0, base).get(), 45, t.get()), OpcUa_Good);
        }
        m_keep.push_back(t.get());
    }
    void declaration(unsigned int type, unsigned int number, const char* text, unsigned int dataType, int rank) {
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        v->m_nodeId.setNumeric_API(0, number);
        QualifiedNameStruct name(text, 0);
        v->setBrowseName_API(&name);
        NodeIdStruct propertyType = Id(0, 68);
        ASSERT_EQ(code(v->init_API(&propertyType)), OpcUa_Good);
        const NodeIdStruct dt = Id(0, dataType);
        ASSERT_EQ(code(v->setDataType_API(&dt, true)), OpcUa_Good);
        ASSERT_EQ(code(v->setValueRank_API(rank)), OpcUa_Good);
        ASSERT_EQ(link(find(0, type).get(), 46, v.get()), OpcUa_Good);
        m_keep.push_back(v.get());
    }

    // What the Server object shows of redundancy.
    struct Seen {
        bool present = false;
        unsigned int type = 0;
        std::string browseName;
        QxServerBaseNode* node = nullptr;
        int support = -1;
        bool hasUris = false;
        std::vector<std::string> uris;
    };
    Seen look() {
        Seen seen;
        QualifiedNameStruct name("ServerRedundancy", 0);
        QxServerBaseNode* redundancy = m_server->simpleTranslateBrowsePath(&name);
        KwCmnPointer<QxServerBaseNode> indexed = find(0, 2296);
        EXPECT_EQ(redundancy, indexed.get());
        if (redundancy == nullptr) return seen;
        seen.present = true;
        seen.node = redundancy;
        seen.browseName = redundancy->getBrowseName().m_name;
        if (redundancy->getTypeAddress() != nullptr) seen.type = redundancy->getTypeAddress()->getNumeric();
        QualifiedNameStruct supportName("RedundancySupport", 0);
        QxServerBaseNode* support = redundancy->simpleTranslateBrowsePath(&supportName);
        EXPECT_EQ(support, find(0, 3709).get());
        if (support != nullptr) {
            const DataValueStruct value = dynamic_cast<QxServerVariable*>(support)->getDataValue();
            seen.support = value.m_value.getInt32();
            EXPECT_FALSE(value.m_sourceTimestamp.isNull());
            EXPECT_EQ(value.m_sourceTimestamp.getValue(), value.m_serverTimestamp.getValue());
        }
        QualifiedNameStruct urisName("ServerUriArray", 0);
        QxServerBaseNode* uris = redundancy->simpleTranslateBrowsePath(&urisName);
        EXPECT_EQ(uris, find(0, 11314).get());
        if (uris != nullptr) {
            seen.hasUris = true;
            const DataValueStruct value = dynamic_cast<QxServerVariable*>(uris)->getDataValue();
            EXPECT_EQ(value.m_value.getDataType(), 12u);
            const char* const* texts = static_cast<const char* const*>(value.m_value.getElements());
            for (int i = 0; i < value.m_value.getArrayLength(); ++i)
                seen.uris.push_back(texts[i] != nullptr ? texts[i] : "(null)");
        }
        return seen;
    }

    KwCmnPointer<QxServerObject> m_server;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_keep;
};

TEST_F(Redundancy, EachModeShapesTheServerObject) {
    LogCapture log;
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(5), 0, nullptr)), OpcUa_BadInvalidArgument);
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().back().message,
              "Error while updating server redundancy configuration: The provided redundancy mode is not supported");
    EXPECT_FALSE(look().present);

    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_Good);
    Seen none = look();
    ASSERT_TRUE(none.present);
    EXPECT_EQ(none.type, 2034u);
    EXPECT_EQ(none.browseName, "ServerRedundancy");
    EXPECT_EQ(none.support, 0);
    EXPECT_FALSE(none.hasUris);
    const unsigned long long writes = dynamic_cast<QxServerVariable*>(find(0, 3709).get())->getWriteCount();
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_Good);
    EXPECT_EQ(look().node, none.node);
    EXPECT_EQ(dynamic_cast<QxServerVariable*>(find(0, 3709).get())->getWriteCount(), writes + 1);

    const char* two[] = {"urn:a", "urn:b"};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(2), 2, two)), OpcUa_Good);
    Seen warm = look();
    EXPECT_EQ(warm.type, 2039u);
    EXPECT_EQ(warm.support, 2);
    EXPECT_EQ(warm.uris, (std::vector<std::string>{"urn:a", "urn:b"}));

    const char* one[] = {"urn:c"};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(3), 1, one)), OpcUa_Good);
    Seen hot = look();
    EXPECT_EQ(hot.node, warm.node);
    EXPECT_EQ(hot.support, 3);
    EXPECT_EQ(hot.uris, std::vector<std::string>{"urn:c"});

    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(4), 1, one)), OpcUa_Good);
    Seen transparent = look();
    EXPECT_EQ(transparent.type, 2036u);
    EXPECT_EQ(transparent.support, 4);
    EXPECT_FALSE(transparent.hasUris);
    EXPECT_TRUE(find(0, 11314).isNull());

    // A count without URIs changes nothing; a missing URI is a null String.
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(1), 2, nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(look().node, transparent.node);
    EXPECT_EQ(look().support, 4);
    const char* holey[] = {"urn:a", nullptr};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(1), 2, holey)), OpcUa_Good);
    EXPECT_EQ(look().uris, (std::vector<std::string>{"urn:a", "(null)"}));
}

TEST_F(Redundancy, UnexpectedNodesAndAMissingServerAreRefused) {
    LogCapture log;
    auto lastLog = [&log]() { return log.records().empty() ? std::string() : log.records().back().message; };

    KwCmnPointer<QxServerObject> odd(new QxServerObject());
    odd->m_nodeId.setNumeric_API(0, 2296);
    NodeIdStruct serverType = Id(0, 2004);
    ASSERT_EQ(code(odd->init_API(&serverType)), OpcUa_Good);
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(lastLog(), "Error while updating server redundancy configuration: ServerRedundancy has unexpected type");
    EXPECT_EQ(find(0, 2296).get(), odd.get());
    ASSERT_EQ(code(odd->remove_API(false)), OpcUa_Good);

    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(0, 2296);
    ASSERT_EQ(code(m_root->addNode(variable.get())), OpcUa_Good);
    EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_BadInternalError);
    EXPECT_EQ(lastLog(),
              "Error while updating server redundancy configuration: ServerRedundancy has unexpected node class");
    ASSERT_EQ(code(variable->remove_API(false)), OpcUa_Good);

    ASSERT_EQ(code(m_server->remove_API(true)), OpcUa_Good);
    for (unsigned int mode = 0; mode <= 4; ++mode) {
        EXPECT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(mode), 0, nullptr)), OpcUa_BadInternalError);
        EXPECT_EQ(lastLog(), "Error while updating server redundancy configuration: Could net retrieve Server node");
    }
}

TEST_F(Redundancy, ItemsOnTheReplacedPropertiesFollowToTheNewOnes) {
    const char* two[] = {"urn:a", "urn:b"};
    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(2), 2, two)), OpcUa_Good);
    KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
    item->m_nodeIdToMonitor.set(Id(0, 3709));
    ASSERT_EQ(code(item->attachToNode(find(0, 3709).get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    EXPECT_EQ(item->getLatestValue().m_value.getInt32(), 2);

    ASSERT_EQ(code(m_root->setServerRedundancyConfiguration(Mode(0), 0, nullptr)), OpcUa_Good);
    ASSERT_NE(item->getNode(), nullptr);
    EXPECT_EQ(item->getNode(), find(0, 3709).get());
    EXPECT_FALSE(m_root->hasDanglingMonitoredItems(Id(0, 3709)));
    ASSERT_EQ(code(m_root->provideInitialValuesForPendingItems()), OpcUa_Good);
    EXPECT_EQ(item->getLatestValue().m_value.getInt32(), 0);
}

}  // namespace
