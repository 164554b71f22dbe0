/*
 * Exercises the server's base node on an address space from the shared fixture: attribute reads
 * and writes, node ordering, attribute copies and the list of data change items that a node
 * carries. Values travel in DataValueStruct, and a read can fail through the status inside that
 * value as well as through the returned code. A stored change walks the node's item list in order,
 * which the tests observe as pairs of item name and attribute id. Item lifetime rests on reference
 * counts shared by the test's pointers, the node and the root.
 */
#include <gtest/gtest.h>

#include "address_space_fixture.h"
#include "utils/log_capture.h"

namespace basenode_test {

namespace {

// The stored type matters as much as the number: attribute 7 refuses a UInt32 1 as not writable
// but an Int32 1 as the wrong type, so the write tests need both helpers.
DataValueStruct UInt32Value(unsigned int v) {
    DataValueStruct value;
    value.m_value.setUInt32(v);
    return value;
}

DataValueStruct Int32Value(int v) {
    DataValueStruct value;
    value.m_value.setInt32(v);
    return value;
}

using BaseNode = AddressSpaceTest;

}  // namespace

// For an id it cannot answer, the call still returns Good and the failure stands in
// out.m_statusCode beside a null value. A caller that looks at the return code alone would take
// the empty value for a result.
TEST_F(BaseNode, ReadsTheCommonAttributesAndMarksOthersInvalidInTheValue) {
    KwCmnPointer<QxServerBaseNode> n = node(1, 10, "Motor");
    n->setWriteMask_API(0x44);
    DataValueStruct out;
    for (unsigned int id : {0u, 8u, 23u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(code(n->getAttribute_API(static_cast<tagEnumAttributeId>(id), &out)), OpcUa_Good);
        EXPECT_EQ(code(out.m_statusCode), OpcUa_BadAttributeIdInvalid);
        EXPECT_TRUE(out.m_value.isNull());
    }
    ASSERT_EQ(code(n->getAttribute_API(QxAttributeId::UserWriteMask, &out)), OpcUa_Good);
    // out still carries the bad status of the last loop pass, so Good here shows that a successful
    // read resets it.
    EXPECT_EQ(code(out.m_statusCode), OpcUa_Good);
    EXPECT_EQ(out.m_value.getUInt32(), 0x44u);
    // The read above answered UserWriteMask with the write mask's 0x44, yet the node does not
    // claim the attribute, so hasAttribute_API does not predict every read that succeeds.
    EXPECT_FALSE(n->hasAttribute_API(QxAttributeId::UserWriteMask));
    for (unsigned int id = 1; id <= 6; ++id) EXPECT_TRUE(n->hasAttribute_API(static_cast<tagEnumAttributeId>(id)));
    ASSERT_EQ(code(n->getAttribute_API(QxAttributeId::NodeClass, &out)), OpcUa_Good);
    // The 1 is the class given to node() as its first argument. It is held as an Int32, unlike the
    // masks, which are UInt32.
    EXPECT_EQ(out.m_value.getInt32(), 1);
    ASSERT_EQ(code(n->getAttribute_API(QxAttributeId::BrowseName, &out)), OpcUa_Good);
    ASSERT_EQ(out.m_value.getDataType(), ValueStruct::DataTypeQualifiedName);
    EXPECT_STREQ(static_cast<const QualifiedNameStruct*>(out.m_value.getScalarRecord())->m_name, "Motor");
}

TEST_F(BaseNode, WritesCheckTypeAndWritability) {
    KwCmnPointer<QxServerBaseNode> n = node(1, 10, "Motor");
    n->setWriteMask_API(7);
    DataValueStruct array;
    const unsigned int masks[] = {1, 2};
    array.m_value.setUInt32Array(masks, 2);
    QualifiedNameStruct newName("Pump", 3);
    DataValueStruct name;
    name.m_value.setQualifiedName(newName);
    // Attribute 2 is refused as not writable whatever the type, while for 7 the type is checked
    // first. Attribute 6 takes a scalar UInt32, so the array fails although its elements have the
    // right type.
    struct Case {
        unsigned int attribute;
        DataValueStruct value;
        unsigned int expected;
    } cases[] = {
        {2, Int32Value(1), OpcUa_BadNotWritable},       {2, UInt32Value(1), OpcUa_BadNotWritable},
        {7, UInt32Value(1), OpcUa_BadNotWritable},      {7, Int32Value(1), OpcUa_BadTypeMismatch},
        {6, Int32Value(9), OpcUa_BadTypeMismatch},      {6, array, OpcUa_BadTypeMismatch},
        {3, UInt32Value(1), OpcUa_BadTypeMismatch},     {4, name, OpcUa_BadTypeMismatch},
        {23, UInt32Value(1), OpcUa_BadAttributeIdInvalid}, {3, name, OpcUa_Good},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(code(n->setAttribute(static_cast<tagEnumAttributeId>(c.attribute), &c.value, false)), c.expected);
    }
    // The table holds two refused writes to attribute 6; the unchanged 7 shows that a refused
    // value stores nothing.
    EXPECT_EQ(n->getWriteMask_API(), 7u);
    EXPECT_TRUE(n->getBrowseName() == newName);
    DataValueStruct mask = UInt32Value(0x20);
    // The mask is 7 here and lacks 0x100000, the standard's bit for WriteMask, yet the write
    // succeeds: setAttribute does not apply the mask. setAttribute_API does, as the next test
    // shows.
    EXPECT_EQ(code(n->setAttribute(QxAttributeId::WriteMask, &mask, false)), OpcUa_Good);
    EXPECT_EQ(n->getWriteMask_API(), 0x20u);
}

TEST_F(BaseNode, TheWriteMaskGuardsTheServiceWrite) {
    KwCmnPointer<QxServerBaseNode> n = node(1, 10, "Motor");
    LocalizedTextStruct before(std::string("before"));
    n->setDisplayName_API(&before);
    DataValueStruct text;
    LocalizedTextStruct after(std::string("after"));
    text.m_value.setLocalizedText(after, false);
    // This gives 0xFFFFFFBF, every bit but the one for DisplayName, so the refusal below can come
    // from that bit alone.
    n->setWriteMask_API(0xFFFFFFFF & ~0x40u);
    EXPECT_EQ(code(n->setAttribute_API(QxAttributeId::DisplayName, &text, false)), OpcUa_BadNotWritable);
    EXPECT_TRUE(*n->getDisplayNameHandle_API() == before);
    // Node, value and mask are the same as before; the last argument alone lets the write through.
    // A caller that must respect the mask has to pass false.
    EXPECT_EQ(code(n->setAttribute_API(QxAttributeId::DisplayName, &text, true)), OpcUa_Good);
    EXPECT_FALSE(*n->getDisplayNameHandle_API() == before);
    EXPECT_EQ(code(n->isAttributeWritable(static_cast<tagEnumAttributeId>(23), 0xFFFFFFFF)),
              OpcUa_BadAttributeIdInvalid);
    EXPECT_EQ(code(n->isAttributeWritable(static_cast<tagEnumAttributeId>(0), 0xFFFFFFFF)),
              OpcUa_BadAttributeIdInvalid);
    // The answer depends on the mask passed in, not on the node's own, which has this bit set in
    // both calls. Nor does it depend on the node having a Value: nodes of class 1 have none.
    EXPECT_EQ(code(n->isAttributeWritable(static_cast<tagEnumAttributeId>(13), 0x200000)), OpcUa_Good);
    EXPECT_EQ(code(n->isAttributeWritable(static_cast<tagEnumAttributeId>(13), 0x1)), OpcUa_BadNotWritable);
}

TEST_F(BaseNode, NodesOrderByNodeIdAndOpaqueIdsByLengthFirst) {
    KwCmnPointer<QxServerBaseNode> a = node(1, 5, "A", false);
    KwCmnPointer<QxServerBaseNode> b = node(1, 5, "B", false);
    // Equal ids must compare as neither less nor greater, although the names differ; an ordered
    // container relies on this to see one key.
    EXPECT_FALSE(a->operator<(b.get()));
    EXPECT_FALSE(b->operator<(a.get()));
    EXPECT_FALSE(a->operator<(nullptr));
    // The bytes are chosen to tell the two orders apart: by content 00 00 00 would come before FF
    // FF, by length 2 comes before 3.
    const unsigned char two[] = {0xFF, 0xFF};
    const unsigned char three[] = {0, 0, 0};
    ByteStringStruct shortBytes(2, two);
    ByteStringStruct longBytes(3, three);
    a->m_nodeId.setOpaque_API(2, &shortBytes);
    b->m_nodeId.setOpaque_API(2, &longBytes);
    EXPECT_TRUE(a->operator<(b.get()));
    EXPECT_FALSE(b->operator<(a.get()));
}

TEST_F(BaseNode, DataChangeItemsStayLinkedInOrderAndHearChanges) {
    KwCmnPointer<QxServerBaseNode> n = node(1, 10, "Motor");
    std::vector<std::pair<int, unsigned int>> log;
    // These pointers keep the items alive once they are off the node, so their links and node can
    // still be examined.
    KwCmnPointer<RecordingItem> items[] = {new RecordingItem(&log, 1), new RecordingItem(&log, 2),
                                           new RecordingItem(&log, 3)};
    for (auto& item : items) ASSERT_EQ(code(item->attachToNode(n.get())), OpcUa_Good);
    EXPECT_EQ(n->getDataChangeMonitoredItemCount(), 3u);
    // Taking out the middle item has to join its neighbours in both directions: 1 points forward
    // to 3, and 3 back to 1.
    items[1]->disconnectFromNode();
    EXPECT_EQ(n->getDataChangeMonitoredItemCount(), 2u);
    EXPECT_EQ(items[0]->m_nextItem, items[2].get());
    EXPECT_EQ(items[2]->m_previousItem, items[0].get());
    n->setWriteMask_API(3);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], std::make_pair(1, 6u));
    EXPECT_EQ(log[1], std::make_pair(3, 6u));
    // A failed store tells nobody.
    DataValueStruct wrong = Int32Value(1);
    n->setAttribute(QxAttributeId::WriteMask, &wrong, false);
    EXPECT_EQ(log.size(), 2u);
    n->releaseMonitoredItems();
    EXPECT_EQ(n->getDataChangeMonitoredItemCount(), 0u);
    EXPECT_EQ(items[0]->getNode(), nullptr);
    EXPECT_EQ(items[2]->getNode(), nullptr);
}

TEST_F(BaseNode, ANodeHoldsItsItemsWhichAreInOneListAtATime) {
    KwCmnPointer<QxServerBaseNode> a = node(1, 10, "A", false);
    KwCmnPointer<QxServerBaseNode> b = node(1, 11, "B", false);
    KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
    // A new item watches the Value, reports, samples at 0 ms and is on no node.
    EXPECT_EQ(static_cast<unsigned int>(item->getAttributeId_API()), 13u);
    EXPECT_EQ(static_cast<unsigned int>(item->getMonitoringMode_API()), QxServerMonitoredItem::cModeReporting);
    EXPECT_EQ(item->getSamplingInterval(), 0.0);
    EXPECT_EQ(item->getNode(), nullptr);
    // A node without the watched attribute takes no item.
    EXPECT_EQ(code(item->attachToNode(a.get())), OpcUa_BadAttributeIdInvalid);
    EXPECT_EQ(a->getDataChangeMonitoredItemCount(), 0u);
    const tagEnumAttributeId browseName = static_cast<tagEnumAttributeId>(3);
    const tagEnumMonitoringMode reporting = static_cast<tagEnumMonitoringMode>(QxServerMonitoredItem::cModeReporting);
    // The assignment drops the item that the node refused. The new one watches BrowseName, which
    // the node has.
    item = new QxServerDataChangeMonitoredItem(browseName, reporting, 0, 0);

    ASSERT_EQ(code(item->attachToNode(a.get())), OpcUa_Good);
    // The node holds one reference, the root's items waiting for a first value another.
    EXPECT_EQ(item->getRefCount(), 3);
    EXPECT_EQ(m_root->getItemsToAskForInitialValueCount(), 1u);
    // Attaching again to the same node succeeds without a second link or more references: the
    // count stays 1, and the three holders are still this pointer, the node and the root.
    EXPECT_EQ(code(item->attachToNode(a.get())), OpcUa_Good);
    EXPECT_EQ(a->getDataChangeMonitoredItemCount(), 1u);
    // A second list, or this one again, would break the links: refused, nothing changes.
    EXPECT_EQ(code(b->registerDataChangeMonitoredItem(item.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(a->registerDataChangeMonitoredItem(item.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(b->unregisterDataChangeMonitoredItem(item.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(a->registerDataChangeMonitoredItem(nullptr)), OpcUa_BadInvalidArgument);
    // Null is treated differently in the two directions: removing nothing is done already, adding
    // nothing is an error.
    EXPECT_EQ(code(a->unregisterDataChangeMonitoredItem(nullptr)), OpcUa_Good);
    EXPECT_EQ(a->getDataChangeMonitoredItemCount(), 1u);
    EXPECT_EQ(b->getDataChangeMonitoredItemCount(), 0u);
    EXPECT_EQ(item->getRefCount(), 3);
    // Every attach to a new node puts the item on the root's waiting list, so that reference has
    // to go before the count shows the remaining holders.
    ASSERT_EQ(code(m_root->removeItemToAskForInitialValues(item)), OpcUa_Good);
    EXPECT_EQ(item->getRefCount(), 2);

    // Moving keeps the item alive although the old node held the only other reference.
    QxServerDataChangeMonitoredItem* owned = new QxServerDataChangeMonitoredItem(browseName, reporting, 0, 0);
    ASSERT_EQ(code(owned->attachToNode(a.get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->removeItemToAskForInitialValues(owned)), OpcUa_Good);
    ASSERT_EQ(code(owned->attachToNode(b.get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->removeItemToAskForInitialValues(owned)), OpcUa_Good);
    // The one reference left is b's. If a had dropped its own before anything else held the item,
    // the move would have destroyed it halfway.
    EXPECT_EQ(owned->getRefCount(), 1);
    ASSERT_EQ(code(item->attachToNode(b.get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->removeItemToAskForInitialValues(item)), OpcUa_Good);
    EXPECT_EQ(a->getDataChangeMonitoredItemCount(), 0u);
    EXPECT_EQ(a->getFirstDataChangeMonitoredItem(), nullptr);
    ASSERT_EQ(b->getFirstDataChangeMonitoredItem(), owned);
    // New items go to the end of the list: owned reached b first, so item follows it.
    EXPECT_EQ(owned->getNextDataChangeMonitoredItem(), item.get());
    EXPECT_EQ(item->getNextDataChangeMonitoredItem(), nullptr);

    // A node that goes unlinks its items and drops its references (the owned one goes with it).
    b = nullptr;
    EXPECT_EQ(item->getNode(), nullptr);
    // The back link led to owned, which is destroyed by now, so leaving it set would dangle.
    EXPECT_EQ(item->m_previousItem, nullptr);
    EXPECT_EQ(item->getRefCount(), 1);
}

TEST_F(BaseNode, AnItemThatLeavesDuringAChangeStopsNoOtherItem) {
    // An item that takes itself or its successor off the list while it hears a change.
    class LeavingItem : public RecordingItem {
    public:
        LeavingItem(std::vector<std::pair<int, unsigned int>>* log, int name) : RecordingItem(log, name) {}
        tagEnumStatusCode dataChanged(tagEnumAttributeId id, const DataValueStruct& value, bool flag) override {
            // Recorded before leaving, so an item that takes itself off still appears in the log.
            RecordingItem::dataChanged(id, value, flag);
            if (m_leave != nullptr) static_cast<QxServerDataChangeMonitoredItem*>(m_leave)->disconnectFromNode();
            // Clearing the pointer makes the departure happen once. When the item removes itself,
            // this write comes after it has left the list, so whoever calls dataChanged must keep
            // it alive until the call returns.
            m_leave = nullptr;
            return QxStatus(OpcUa_Good);
        }
        QxServerMonitoredItem* m_leave = nullptr;
    };
    for (const bool itself : {false, true}) {
        SCOPED_TRACE(itself);
        KwCmnPointer<QxServerBaseNode> n = node(1, 10, "Motor", false);
        std::vector<std::pair<int, unsigned int>> log;
        // Held by the node alone: the one that leaves is destroyed when it is off the list.
        LeavingItem* items[] = {new LeavingItem(&log, 1), new LeavingItem(&log, 2), new LeavingItem(&log, 3)};
        for (LeavingItem* item : items) ASSERT_EQ(code(item->attachToNode(n.get())), OpcUa_Good);
        if (itself)
            items[1]->m_leave = items[1];
        else
            items[0]->m_leave = items[1];
        n->setWriteMask_API(1);
        // When 2 removes itself it has already heard the change, and 3 must still be reached. When
        // 1 removes 2, the walk has to go on to 3 without calling 2.
        const std::vector<std::pair<int, unsigned int>> expected =
            itself ? std::vector<std::pair<int, unsigned int>>{{1, 6}, {2, 6}, {3, 6}}
                   : std::vector<std::pair<int, unsigned int>>{{1, 6}, {3, 6}};
        EXPECT_EQ(log, expected);
        EXPECT_EQ(n->getDataChangeMonitoredItemCount(), 2u);
    }
}

TEST_F(BaseNode, CopiesAttributesOnlyBetweenNodesOfOneClass) {
    KwCmnPointer<QxServerBaseNode> object = node(1, 10, "Motor");
    KwCmnPointer<QxServerBaseNode> variable = node(2, 11, "Speed");
    KwCmnPointer<QxServerBaseNode> other = node(1, 12, "Other");
    EXPECT_EQ(code(object->copyAttributeValues_API(variable.get())), OpcUa_BadInvalidArgument);
    // The copy runs from the node it is called on into the argument, so other takes the name
    // Motor.
    EXPECT_EQ(code(object->copyAttributeValues_API(other.get())), OpcUa_Good);
    EXPECT_STREQ(other->getBrowseName().m_name, "Motor");
    NodeIdStruct type;
    EXPECT_EQ(code(object->getTypeAddress_API(&type)), OpcUa_BadNotTypeDefinition);
    // The object is no type definition either, so this code shows that the null argument is
    // checked first.
    EXPECT_EQ(code(object->getTypeAddress_API(nullptr)), OpcUa_BadInvalidArgument);
}

}  // namespace basenode_test
