/* A model change bracket driven through the flat functions alone: the nodes
 * that its calls change go out as one GeneralModelChangeEvent. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerBaseNodeApi.h"
#include "core/server/qxservervariable.h"
#include "core/types/servicestructs.h"
#include "../core/server/event_fixture.h"

namespace servermodelchange_test {

// Drives a model change bracket through flat functions and checks that one queued report, one
// event and one affected node come out of it. The nodes are made and linked between begin and end;
// the root's queue is then run by hand, and that delivers the event to the watching item. The
// NodeVersion callback appends its counts to this vector, which SetUp() empties before installing
// it. A last change after the bracket is reported on its own.
std::vector<unsigned int> g_nodeVersionCounts;

void OnIncrementNodeVersion(void*, unsigned int count, void**) { g_nodeVersionCounts.push_back(count); }

// Copies the records out of an event field. Another data type or a value without elements gives an
// empty vector, so the size check in the test fails cleanly. The cast pointer is not read before
// the type has been tested.
std::vector<ModelChangeStructureDataTypeStruct> ModelChanges(const ValueStruct& value) {
    const auto* records = static_cast<const ModelChangeStructureDataTypeStruct*>(value.getElements());
    if (value.getDataType() != ValueStruct::DataTypeModelChangeStructureDataType || records == nullptr) return {};
    return std::vector<ModelChangeStructureDataTypeStruct>(records, records + value.getArrayLength());
}

class FlatModelChange : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        g_nodeVersionCounts.clear();
        // The callback table is global, so TearDown() takes the entry out again for later tests.
        s_QxServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion = OnIncrementNodeVersion;
    }
    void TearDown() override {
        s_QxServerCallbacks.m_QxSAddressSpaceRootOnIncrementNodeVersion = nullptr;
        m_made.clear();
        EventTest::TearDown();
    }
    // A node made, named and inserted with flat functions; the test keeps one reference.
    void* made(bool variable, unsigned int number, const char* name, unsigned short nameSpace) {
        const NodeIdStruct noType;
        const NodeIdStruct id = Id(2, number);
        void* node = nullptr;
        // A variable is created with its NodeId and an object without one, so SetNodeId() below is
        // what gives both kinds the id.
        const unsigned int status = variable ? QxSBaseNodeCreateVariableInstance(&id, &noType, &node, true)
                                             : QxSBaseNodeCreateObjectInstance(&noType, &node, true);
        EXPECT_EQ(status, 0u);
        // The vector takes its reference before the one from the create call is released, so the
        // returned raw handle stays good until TearDown() clears the vector.
        m_made.emplace_back(static_cast<ApiObject*>(node));
        QxBRelease(node);
        EXPECT_EQ(QxSBaseNodeSetNodeId(node, &id), 0u);
        QualifiedNameStruct browseName(name, nameSpace);
        EXPECT_EQ(QxSBaseNodeSetBrowseName(node, &browseName), 0u);
        // A filler other than 0, so an insert that writes no status cannot pass for a good one.
        unsigned int inserted = 0x12345678u;
        EXPECT_EQ(QxSBaseNodeInsert(node, &inserted), 0u);
        EXPECT_EQ(inserted, 0u);
        return node;
    }
    std::vector<KwCmnPointer<ApiObject>> m_made;
};

TEST_F(FlatModelChange, ABracketOfFlatCallsReportsOneGeneralModelChangeEvent) {
    auto item = watch(m_server.get(), "server");
    void* root = QxSAddressSpaceRootGetHandle(false);
    ASSERT_EQ(root, static_cast<ApiObject*>(m_root.get()));

    ASSERT_EQ(QxSAddressSpaceRootBeginModelChange(root), 0u);
    void* pump = made(false, 1, "Pump", 2);
    void* version = made(true, 2, "NodeVersion", 0);
    void* valve = made(false, 3, "Valve", 2);
    const NodeIdStruct hasProperty = Id(0, 46);
    const NodeIdStruct hasComponent = Id(0, 47);
    unsigned int status = 0x12345678u;
    // The NodeVersion property makes the pump's changes count; the valve changes it again.
    EXPECT_EQ(QxSBaseNodeAddReference(pump, &hasProperty, version, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(QxSBaseNodeAddReference(pump, &hasComponent, valve, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(this->root().queued(), 0u) << "collected, not reported, inside the bracket";
    const LocalizedTextStruct message("Pump added", "en");
    ASSERT_EQ(QxSAddressSpaceRootEndModelChange(root, &message, 300), 0u);

    ASSERT_EQ(this->root().queuedNames(), (std::vector<std::string>{"ReportModelChangeEvent"}));
    EXPECT_EQ(this->root().runQueued(), 1u);
    ASSERT_EQ(m_seen.size(), 1u) << "one event for the whole bracket";
    EXPECT_EQ(*static_cast<const NodeIdStruct*>(m_seen[0].eventType.getScalarRecord()), Id(0, 2133));
    EXPECT_EQ(Text(m_seen[0].message), "Pump added");
    EXPECT_EQ(m_seen[0].severity.getContentWord() & 0xFFFF, 300u);
    const std::vector<ModelChangeStructureDataTypeStruct> changes = ModelChanges(m_seen[0].changes);
    // The pump alone is listed: the valve got a reference too, but it has no NodeVersion property.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].m_affected, Id(2, 1));
    // The verbs are bits: 4 for a reference added and 1 for a node added give 5. The second added
    // reference sets the 4 again and changes nothing.
    EXPECT_EQ(changes[0].m_verb, 5) << "reference added, its NodeVersion first seen: the verbs ORed";
    // The callback ran once, with a count of 1, although the pump was changed twice inside the
    // bracket.
    EXPECT_EQ(g_nodeVersionCounts, (std::vector<unsigned int>{1}));

    // Outside a bracket the next change goes alone.
    void* pipe = made(false, 4, "Pipe", 2);
    EXPECT_EQ(QxSBaseNodeAddReference(pump, &hasComponent, pipe, &status), 0u);
    EXPECT_EQ(this->root().runQueued(), 1u);
    EXPECT_EQ(m_seen.size(), 2u);
}

}  // namespace servermodelchange_test
