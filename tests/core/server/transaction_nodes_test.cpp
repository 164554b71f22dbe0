/* Read and Write transactions against a real address space, through the test
 * application table: the request finds its node, the value comes from the
 * node's attribute and is stamped as the call asked. */
#include <gtest/gtest.h>

#include "address_space_fixture.h"
#include "tests/utils/test_service_application.h"

namespace transaction_nodes_test {

namespace {

// Only its address is used, as the non-null handle of the pending call that each transaction is
// given.
int g_pendingCall;

class TransactionNodes : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        TestServiceApplication::install();
        m_session = new QxServerSession();
        // An answer goes out only for an activated session; without this the read below would
        // leave no response record to check.
        m_session->setActivated(true);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, so the session is let go while the address space
        // still exists.
        TestServiceApplication::uninstall();
        m_session = nullptr;
        AddressSpaceTest::TearDown();
    }
    KwCmnPointer<QxServerSession> m_session;
};

TEST_F(TransactionNodes, ReadTakesTheNodesAttributeAndStampsIt) {
    KwCmnPointer<QxServerBaseNode> pump = node(1, 5, "Pump");
    // The 1 asks for server timestamps only, which is why the answer must carry a server stamp and
    // a null source stamp.
    KwCmnPointer<QxServerReadTransaction> transaction(new QxServerReadTransaction(
        static_cast<tagEnumTimestampsToReturn>(1), 0.0, m_session.get(), nullptr, &g_pendingCall, 1, nullptr, 0, 0));
    const unsigned int attributes[] = {3, 1};  // BrowseName, NodeId
    for (unsigned int attribute : attributes) {
        QxServerReadRequest* request = new QxServerReadRequest(transaction.get());
        // The node made with node(1, 5, "Pump") is looked up as Id(2, 5); its browse name is
        // expected in namespace 2 as well.
        request->getValueIdHandle_API()->m_nodeId = Id(2, 5);
        request->getValueIdHandle_API()->m_attributeId = attribute;
        transaction->addRequest(request);
    }
    QxServerReadRequest* unknown = new QxServerReadRequest(transaction.get());
    unknown->getValueIdHandle_API()->m_nodeId = Id(2, 6);
    unknown->getValueIdHandle_API()->m_attributeId = 3;
    EXPECT_EQ(unknown->getNode_API(), nullptr);
    transaction->addRequest(unknown);

    // Looked up before start(), because completing the call empties the request list and index 0
    // would no longer exist.
    QxServerBaseNode* found = transaction->getRequests()[0]->getNode_API();
    EXPECT_EQ(found, pump.get());
    // getNode_API hands the caller a reference of its own, so each non-null result is released
    // once.
    if (found != nullptr) found->release();

    ASSERT_EQ(code(transaction->start()), OpcUa_Good);
    const std::vector<ServerResponseRecord> records = TestServiceApplication::records();
    ASSERT_EQ(records.size(), 1u);
    // Results keep the order in which requests were added: 0 is the BrowseName, 1 the NodeId, 2
    // the unknown node. The size is asserted because the lines below index all three.
    ASSERT_EQ(records[0].dataValues.size(), 3u);
    const DataValueStruct& name = records[0].dataValues[0];
    EXPECT_EQ(code(name.m_statusCode), OpcUa_Good);
    ValueStruct expectedName;
    expectedName.setQualifiedName(QualifiedNameStruct("Pump", 2));
    EXPECT_TRUE(name.m_value == expectedName);
    EXPECT_FALSE(name.m_serverTimestamp.isNull());
    EXPECT_TRUE(name.m_sourceTimestamp.isNull());
    ValueStruct expectedId;
    expectedId.setNodeId(pump->m_nodeId);
    EXPECT_TRUE(records[0].dataValues[1].m_value == expectedId);
    // Nothing was read for the node that does not exist.
    EXPECT_TRUE(records[0].dataValues[2].m_value.isNull());
}

TEST_F(TransactionNodes, WriteRequestsFindTheirNode) {
    KwCmnPointer<QxServerBaseNode> valve = node(1, 8, "Valve");
    KwCmnPointer<QxServerWriteTransaction> transaction(
        new QxServerWriteTransaction(m_session.get(), nullptr, &g_pendingCall, 1, nullptr, 0, 0));
    // This request is never added to the transaction, so the test's own pointer keeps it alive.
    KwCmnPointer<QxServerWriteRequest> request(new QxServerWriteRequest(transaction.get()));
    request->getWriteValueHandle_API()->m_nodeId = Id(2, 8);
    QxServerBaseNode* found = request->getNode_API();
    EXPECT_EQ(found, valve.get());
    if (found != nullptr) found->release();
    // The same request is pointed from 8 to 9: the second lookup must follow the current node id,
    // not return the valve found before.
    request->getWriteValueHandle_API()->m_nodeId = Id(2, 9);
    EXPECT_EQ(request->getNode_API(), nullptr);
}

}  // namespace

}  // namespace transaction_nodes_test
