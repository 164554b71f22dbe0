/*
 * Exercises the type, object, view and method nodes of the server address space through their
 * attributes, references, copying and removal. Nodes are mostly built with make, which enters them
 * under m_root, and are tied together with link. The tests then look at the nodes' own getters and
 * also at the state nodes share: the type map behind isSubtypeOf and the index behind find. A
 * RecordingItem attached to a node logs which attributes a change reports, so refused writes can
 * be shown to report nothing. The method test also sets up the application singleton and clears it
 * again after its access group checks.
 */
#include <gtest/gtest.h>

#include "address_space_fixture.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraggregates.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservermethodcallrequest.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/servicestructs.h"
#include "core/server/qxserverview.h"
#include "qx_memory.h"
#include "utils/log_capture.h"

namespace nodeclasses_test {

namespace {

// Adds typed node creation and raw attribute access to the address space fixture. The helpers work
// on m_root of the running test, so nodes entered by one test are built anew by the next.
class NodeClasses : public AddressSpaceTest {
protected:
    // Builds a T with the NodeId ns=2;i=number. With insert false the node stays free, outside the
    // index. A failed step is recorded as a test failure but does not stop the helper, so the
    // returned pointer is always set.
    template <class T>
    KwCmnPointer<T> make(unsigned int number, const char* name, bool insert = true) {
        KwCmnPointer<T> n(new T());
        // The NodeId has to be set before addNode, because lookups such as find(2, number) go by
        // it.
        EXPECT_EQ(code(n->setNodeId(Id(2, number), false)), OpcUa_Good);
        QualifiedNameStruct browseName(name, 2);
        n->setBrowseName_API(&browseName);
        if (insert) {
            EXPECT_EQ(code(m_root->addNode(n.get())), OpcUa_Good);
        }
        return n;
    }

    // Values of exactly one kind: attribute writes compare the kind without converting, so a Byte
    // 1 is refused where a Boolean is due.
    static DataValueStruct Byte(unsigned char b) {
        DataValueStruct v;
        v.m_value.setUInt8(b);
        return v;
    }
    static DataValueStruct Bool(bool b) {
        DataValueStruct v;
        v.m_value.setBoolean(b);
        return v;
    }
    // Attributes are given as plain numbers. Those used here are 8 IsAbstract, 11 ContainsNoLoops,
    // 12 EventNotifier, 13 Value, 14 DataType, 15 ValueRank, 16 ArrayDimensions, 21 Executable and
    // 22 UserExecutable.
    static DataValueStruct Read(QxServerBaseNode* n, unsigned int attribute) {
        DataValueStruct out;
        // A failed read is recorded here, and the caller goes on with whatever out holds.
        EXPECT_EQ(code(n->getAttribute_API(static_cast<tagEnumAttributeId>(attribute), &out)), OpcUa_Good);
        return out;
    }
    // Hands back the status instead of expecting Good, so the same helper serves refused writes.
    static unsigned int Write(QxServerBaseNode* n, unsigned int attribute, const DataValueStruct& value) {
        return code(n->setAttribute(static_cast<tagEnumAttributeId>(attribute), &value, false));
    }
};

// Compares whole messages, not parts of them, and says nothing about how often or in which order
// they were logged.
bool Logged(LogCapture& logs, const std::string& text) {
    for (const auto& record : logs.records())
        if (record.message == text) return true;
    return false;
}

}  // namespace

TEST_F(NodeClasses, ANewVariableTypeHasItsDefaults) {
    KwCmnPointer<QxServerVariableType> t(new QxServerVariableType());
    EXPECT_EQ(t->getNodeClass_API(), 16u);
    EXPECT_EQ(t->getApiObjectType(), ApiClassType_ServerVariableType);
    EXPECT_FALSE(t->getIsAbstract_API());
    // i=24 is BaseDataType, the root of all data types, so a new variable type does not restrict
    // its value yet.
    EXPECT_TRUE(*t->getDataTypeHandle_API() == Id(0, 24));
    EXPECT_EQ(t->getValueRank_API(), -1);
    // Both out-parameters start with values that cannot be the result, which proves that the call
    // writes them for an empty list too.
    unsigned int count = 7;
    unsigned int* dims = reinterpret_cast<unsigned int*>(1);
    EXPECT_EQ(code(t->getArrayDimensions_API(&count, &dims)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dims, nullptr);
    EXPECT_TRUE(t->getDataValueHandle_API()->m_value.isNull());
    // Without dimensions the read still answers Good, with a null value.
    EXPECT_TRUE(Read(t.get(), 16).m_value.isNull());
    // The optional attributes count as present even while their value is null, as Value and
    // ArrayDimensions are here.
    for (unsigned int id : {8u, 13u, 14u, 15u, 16u, 1u})
        EXPECT_TRUE(t->hasAttribute_API(static_cast<tagEnumAttributeId>(id))) << id;
    // Symmetric, AccessLevel and Executable belong to reference types, variables and methods.
    for (unsigned int id : {9u, 17u, 21u})
        EXPECT_FALSE(t->hasAttribute_API(static_cast<tagEnumAttributeId>(id))) << id;
}

TEST_F(NodeClasses, RankAndDimensionsOfAVariableTypeStayInAgreement) {
    KwCmnPointer<QxServerVariableType> t = make<QxServerVariableType>(1, "T");
    // Each entry pairs the number given to the RecordingItem with the id of the reported
    // attribute.
    std::vector<std::pair<int, unsigned int>> log;
    KwCmnPointer<RecordingItem> item(new RecordingItem(&log, 1));
    ASSERT_EQ(code(item->attachToNode(t.get())), OpcUa_Good);

    DataValueStruct dims;
    const unsigned int lengths[] = {3, 4};
    dims.m_value.setUInt32Array(lengths, 2);
    // Two lengths imply two dimensions, so this write also moves the rank from -1 to 2.
    EXPECT_EQ(Write(t.get(), 16, dims), OpcUa_Good);
    EXPECT_EQ(t->getValueRank_API(), 2);
    // One write gives three reports in this order: ValueRank, which changed along with it, then
    // ArrayDimensions twice.
    const std::vector<std::pair<int, unsigned int>> seen = {{1, 15}, {1, 16}, {1, 16}};
    EXPECT_EQ(log, seen);
    DataValueStruct read = Read(t.get(), 16);
    ASSERT_EQ(read.m_value.getArrayLength(), 2);
    EXPECT_EQ(static_cast<const unsigned int*>(read.m_value.getElements())[1], 4u);
    unsigned int count = 0;
    unsigned int* copy = nullptr;
    // The getter hands out an array that belongs to the caller, who gives it back with
    // QxFreeMemory.
    ASSERT_EQ(code(t->getArrayDimensions_API(&count, &copy)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(copy[0], 3u);
    QxFreeMemory(copy);

    // OPC UA defines no rank below -3.
    EXPECT_EQ(code(t->setValueRank_API(-4)), OpcUa_BadInvalidArgument);
    // A rank from a write must not size a huge array of dimensions.
    DataValueStruct huge;
    huge.m_value.setInt32(0x7FFFFFFF);
    EXPECT_EQ(Write(t.get(), 15, huge), OpcUa_BadInvalidArgument);
    // The length of the list is limited as well: 1025 entries are refused as a whole, and the rank
    // of 2 from the earlier write stays.
    std::vector<unsigned int> many(1025, 1);
    EXPECT_EQ(code(t->setArrayDimensions_API(1025, many.data())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(t->getValueRank_API(), 2);
    // A positive rank resizes the dimensions to match: rank 3 turns the two entries into three.
    EXPECT_EQ(code(t->setValueRank_API(3)), OpcUa_Good);
    EXPECT_EQ(t->getArrayDimensionCount(), 3u);
    // The rule works backwards too: with no dimensions left the rank returns to -1, a scalar.
    EXPECT_EQ(code(t->setArrayDimensions_API(0, nullptr)), OpcUa_Good);
    EXPECT_EQ(t->getValueRank_API(), -1);

    // A default value that fits neither the new rank nor the dimensions is reset; one that fits stays.
    DataValueStruct array;
    const int numbers[] = {1, 2, 3};
    array.m_value.setInt32Array(numbers, 3);
    ASSERT_EQ(code(t->setValueRank_API(1)), OpcUa_Good);
    ASSERT_EQ(Write(t.get(), 13, array), OpcUa_Good);
    DataValueStruct rank;
    // Rank 0 means one or more dimensions, so the array of three still fits; the scalar rank -1
    // below does not allow it.
    rank.m_value.setInt32(0);
    EXPECT_EQ(Write(t.get(), 15, rank), OpcUa_Good);
    EXPECT_EQ(t->getDataValueHandle_API()->m_value.getArrayLength(), 3);
    rank.m_value.setInt32(-1);
    EXPECT_EQ(Write(t.get(), 15, rank), OpcUa_Good);
    EXPECT_TRUE(t->getDataValueHandle_API()->m_value.isNull());

    // Wrong kinds change nothing.
    EXPECT_EQ(Write(t.get(), 15, Bool(true)), OpcUa_BadTypeMismatch);
    // rank still holds a single Int32, which is neither an array of UInt32 for the dimensions nor
    // a Boolean for IsAbstract.
    EXPECT_EQ(Write(t.get(), 16, rank), OpcUa_BadTypeMismatch);
    EXPECT_EQ(Write(t.get(), 8, rank), OpcUa_BadTypeMismatch);
    // An attribute the node class lacks gets its own status, distinct from that for a wrong kind.
    EXPECT_EQ(Write(t.get(), 17, Byte(1)), OpcUa_BadAttributeIdInvalid);
    EXPECT_EQ(t->getValueRank_API(), -1);
}

TEST_F(NodeClasses, VariableTypeDataTypeMustExistWhenChecked) {
    KwCmnPointer<QxServerVariableType> t = make<QxServerVariableType>(1, "T");
    const NodeIdStruct int32 = Id(0, 6);
    EXPECT_EQ(code(t->setDataType_API(nullptr, false)), OpcUa_BadInvalidArgument);
    // No node i=6 has been entered yet, so the checked call fails and the data type stays at i=24.
    EXPECT_EQ(code(t->setDataType_API(&int32, true)), OpcUa_BadDataTypeIdUnknown);
    EXPECT_TRUE(*t->getDataTypeId() == Id(0, 24));
    // A bare node of class DataType under i=6 is enough for the check to pass; only then can the
    // write below succeed.
    KwCmnPointer<QxServerBaseNode> dataType(new QxServerBaseNode(64u));
    dataType->m_nodeId.setNumeric_API(0, 6);
    ASSERT_EQ(code(m_root->addNode(dataType.get())), OpcUa_Good);
    // A String default does not fit Int32 and goes; the DataType is reported.
    DataValueStruct text;
    text.m_value.setString("x");
    ASSERT_EQ(code(t->setDataValue_API(&text)), OpcUa_Good);
    DataValueStruct write;
    write.m_value.setNodeId(int32);
    EXPECT_EQ(Write(t.get(), 14, write), OpcUa_Good);
    EXPECT_TRUE(*t->getDataTypeId() == int32);
    EXPECT_TRUE(t->getDataValueHandle_API()->m_value.isNull());
}

TEST_F(NodeClasses, TypeReferencesKeepTheTypeMapInStep) {
    LogCapture logs;
    KwCmnPointer<QxServerVariableType> a = make<QxServerVariableType>(1, "A");
    KwCmnPointer<QxServerVariableType> b = make<QxServerVariableType>(2, "B");
    KwCmnPointer<QxServerVariableType> c = make<QxServerVariableType>(3, "C");
    const NodeIdStruct hasSubtype = Id(0, 45);
    // The reference type is valid here, so the missing target decides the status.
    EXPECT_EQ(code(a->addReference(nullptr, &hasSubtype, false)), OpcUa_BadNodeIdInvalid);
    EXPECT_TRUE(Logged(logs, "Invalid node specified as target node."));
    EXPECT_EQ(code(a->addReference(b.get(), static_cast<const NodeIdStruct*>(nullptr), false)),
              OpcUa_BadReferenceTypeIdInvalid);
    // With both arguments null the reference type decides, which shows that it is checked before
    // the target.
    EXPECT_EQ(code(a->addReference(nullptr, static_cast<const NodeIdStruct*>(nullptr), false)),
              OpcUa_BadReferenceTypeIdInvalid);
    EXPECT_TRUE(Logged(logs, "Invalid node specified as reference type."));
    // None of the refused calls may leave a link behind.
    EXPECT_EQ(a->getBaseType_API(), nullptr);

    // The source of the reference is the supertype: a becomes the base of b. isSubtypeOf takes the
    // subtype first.
    ASSERT_EQ(link(a.get(), 45, b.get()), OpcUa_Good);
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(b->getNodeId(), a->getNodeId()));
    // getBaseType_API hands over a reference that the caller must release, whereas getBaseType
    // returns a pointer object that does this itself.
    QxServerBaseNode* base = b->getBaseType_API();
    ASSERT_EQ(base, a.get());
    base->release();

    // A second supertype replaces the first: the old link and its map entry go, the new one is entered.
    EXPECT_EQ(link(c.get(), 45, b.get()), OpcUa_GoodEntryReplaced);
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(b->getNodeId(), c->getNodeId()));
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(b->getNodeId(), a->getNodeId()));
    EXPECT_FALSE(a->hasReference(&b->getNodeId(), &hasSubtype, false));
    EXPECT_EQ(b->getBaseType().get(), c.get());

    NodeIdStruct subtype = hasSubtype;
    // Removing the link must clear the map entry too, or b would still pass for a subtype of c.
    EXPECT_EQ(code(c->removeReferenceTo(b.get(), &subtype)), OpcUa_Good);
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(b->getNodeId(), c->getNodeId()));
    EXPECT_EQ(code(c->removeReferenceTo(nullptr, &subtype)), OpcUa_BadNodeIdInvalid);

    // The same rules for object types; an object type under a variable type is refused by the base.
    KwCmnPointer<QxServerObjectType> o1 = make<QxServerObjectType>(11, "O1");
    KwCmnPointer<QxServerObjectType> o2 = make<QxServerObjectType>(12, "O2");
    EXPECT_EQ(code(o1->addReference(nullptr, &hasSubtype, false)), OpcUa_BadNodeIdInvalid);
    ASSERT_EQ(link(o1.get(), 45, o2.get()), OpcUa_Good);
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(o2->getNodeId(), o1->getNodeId()));
    EXPECT_EQ(o2->getBaseType().get(), o1.get());
    // o1 heads its chain, so it has no base, and asking for one gives a null pointer.
    EXPECT_TRUE(o1->getBaseType().isNull());
    EXPECT_EQ(link(a.get(), 45, o1.get()), OpcUa_BadReferenceNotAllowed);
}

TEST_F(NodeClasses, ATypeWithInstancesBelowItIsNotRemoved) {
    KwCmnPointer<QxServerObjectType> base = make<QxServerObjectType>(1, "Base");
    KwCmnPointer<QxServerObjectType> type = make<QxServerObjectType>(2, "Type");
    KwCmnPointer<QxServerObjectType> sub = make<QxServerObjectType>(3, "Sub");
    KwCmnPointer<QxServerObject> instance = make<QxServerObject>(4, "Instance");
    // The chain is base, type, sub, with the instance attached to the lowest. The type to be
    // removed has no direct instance, so the check has to search its subtypes.
    ASSERT_EQ(link(base.get(), 45, type.get()), OpcUa_Good);
    ASSERT_EQ(link(type.get(), 45, sub.get()), OpcUa_Good);
    ASSERT_EQ(link(instance.get(), 40, sub.get()), OpcUa_Good);
    // A refused removal leaves the type in the index, as the next line shows.
    EXPECT_EQ(code(type->remove_API(false)), OpcUa_BadInvalidState);
    EXPECT_FALSE(find(2, 2).isNull());
    // The instance has to go first; after that nothing holds the types.
    EXPECT_EQ(code(instance->remove_API(false)), OpcUa_Good);
    EXPECT_TRUE(find(2, 4).isNull());
    // With true the subtype goes along with the type: node 3 leaves the index and its entry leaves
    // the type map.
    EXPECT_EQ(code(type->remove_API(true)), OpcUa_Good);
    EXPECT_TRUE(find(2, 2).isNull());
    EXPECT_TRUE(find(2, 3).isNull());
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(2, 3), Id(2, 2)));

    // The same for variable types.
    KwCmnPointer<QxServerVariableType> vt = make<QxServerVariableType>(5, "VT");
    KwCmnPointer<QxServerVariableType> vsub = make<QxServerVariableType>(6, "VSub");
    // A plain node of class Variable is enough, since the check follows the type definition
    // reference.
    KwCmnPointer<QxServerBaseNode> variable = node(2, 7, "Variable");
    ASSERT_EQ(link(vt.get(), 45, vsub.get()), OpcUa_Good);
    ASSERT_EQ(link(variable.get(), 40, vsub.get()), OpcUa_Good);
    // Asking for the subtypes to be removed as well does not override the check for instances.
    EXPECT_EQ(code(vt->remove_API(true)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(variable->remove_API(false)), OpcUa_Good);
    EXPECT_EQ(code(vt->remove_API(true)), OpcUa_Good);
    EXPECT_TRUE(find(2, 6).isNull());
}

TEST_F(NodeClasses, ATypeThatInstancesNameKeepsItsNodeId) {
    KwCmnPointer<QxServerObjectType> base = make<QxServerObjectType>(1, "Base");
    KwCmnPointer<QxServerObjectType> type = make<QxServerObjectType>(2, "Type");
    KwCmnPointer<QxServerObject> instance = make<QxServerObject>(3, "Instance");
    KwCmnPointer<QxServerObject> other = make<QxServerObject>(4, "Other");
    ASSERT_EQ(link(base.get(), 45, type.get()), OpcUa_Good);
    ASSERT_EQ(link(instance.get(), 40, type.get()), OpcUa_Good);
    // An instance of the supertype does not block type: it is still there when the NodeId change
    // succeeds further down.
    ASSERT_EQ(link(other.get(), 40, base.get()), OpcUa_Good);
    // The instance has ns=2;i=2 as its type definition, so the change is refused and the old
    // NodeId stays.
    EXPECT_EQ(code(type->setNodeId(Id(2, 20), false)), OpcUa_BadInvalidState);
    EXPECT_TRUE(type->getNodeId() == Id(2, 2));
    // An object has one type definition. Linking it to base drops the link to type, which is then
    // free to change.
    ASSERT_EQ(link(instance.get(), 40, base.get()), OpcUa_GoodEntryReplaced);
    // Unused now: the index and the type map follow the new NodeId.
    EXPECT_EQ(code(type->setNodeId(Id(2, 20), false)), OpcUa_Good);
    EXPECT_EQ(find(2, 20).get(), type.get());
    EXPECT_TRUE(find(2, 2).isNull());
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(2, 20), Id(2, 1)));
    // A free type without references takes any NodeId.
    KwCmnPointer<QxServerVariableType> free(new QxServerVariableType());
    EXPECT_EQ(code(free->setNodeId(Id(2, 30), false)), OpcUa_Good);
}

TEST_F(NodeClasses, ObjectsViewsAndObjectTypesHoldTheirAttributes) {
    KwCmnPointer<QxServerObject> object = make<QxServerObject>(1, "Object");
    std::vector<std::pair<int, unsigned int>> log;
    KwCmnPointer<RecordingItem> item(new RecordingItem(&log, 1));
    ASSERT_EQ(code(item->attachToNode(object.get())), OpcUa_Good);
    EXPECT_EQ(object->getNodeClass_API(), 1u);
    EXPECT_EQ(object->getEventNotifier(), 0);
    EXPECT_TRUE(object->hasAttribute_API(static_cast<tagEnumAttributeId>(12)));
    EXPECT_FALSE(object->hasAttribute_API(static_cast<tagEnumAttributeId>(11)));
    DataValueStruct wide;
    wide.m_value.setUInt16(1);
    // The number 1 would fit into a Byte, but the kind UInt16 does not match. The empty log shows
    // that a refused write reports nothing.
    EXPECT_EQ(Write(object.get(), 12, wide), OpcUa_BadTypeMismatch);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Write(object.get(), 12, Byte(1)), OpcUa_Good);
    EXPECT_EQ(object->getEventNotifier(), 1);
    const DataValueStruct read = Read(object.get(), 12);
    EXPECT_EQ(read.m_value.getDataType(), ValueStruct::DataTypeByte);
    // Only the low byte of the content word belongs to a Byte value, so the rest is masked off.
    EXPECT_EQ(read.m_value.getContentWord() & 0xFF, 1u);
    EXPECT_EQ(log, (std::vector<std::pair<int, unsigned int>>{{1, 12}}));

    KwCmnPointer<QxServerView> view = make<QxServerView>(2, "View");
    EXPECT_EQ(view->getNodeClass_API(), 128u);
    EXPECT_EQ(view->getEventNotifier_API(), 0);
    EXPECT_FALSE(view->getContainsNoLoops_API());
    EXPECT_FALSE(Read(view.get(), 11).m_value.getBoolean());
    EXPECT_EQ(Write(view.get(), 11, Byte(1)), OpcUa_BadTypeMismatch);
    EXPECT_EQ(Write(view.get(), 11, Bool(true)), OpcUa_Good);
    // The whole byte is kept as written, not reduced to a flag.
    EXPECT_EQ(Write(view.get(), 12, Byte(5)), OpcUa_Good);
    EXPECT_TRUE(view->getContainsNoLoops_API());
    EXPECT_EQ(view->getEventNotifier_API(), 5);
    EXPECT_EQ(code(view->registerEventMonitoredItem(nullptr)), OpcUa_BadInvalidArgument);

    KwCmnPointer<QxServerObjectType> type = make<QxServerObjectType>(3, "Type");
    EXPECT_EQ(type->getNodeClass_API(), 8u);
    EXPECT_FALSE(Read(type.get(), 8).m_value.getBoolean());
    EXPECT_EQ(Write(type.get(), 8, Byte(1)), OpcUa_BadTypeMismatch);
    EXPECT_EQ(Write(type.get(), 8, Bool(true)), OpcUa_Good);
    EXPECT_TRUE(type->getIsAbstract_API());

    // Free stand-ins of the history and aggregate objects.
    QxServerHistoricalDataConfiguration history;
    QxServerAggregateFunction function;
    QxServerAggregateConfiguration configuration;
    for (QxServerObject* free : {static_cast<QxServerObject*>(&history), static_cast<QxServerObject*>(&function),
                                 static_cast<QxServerObject*>(&configuration)}) {
        EXPECT_EQ(free->getNodeClass_API(), 1u);
        EXPECT_TRUE(free->getNodeId().isNull_API());
        EXPECT_EQ(free->getReferenceCount(), 0u);
    }
}

TEST_F(NodeClasses, AnObjectTakesItsTypeFromTheSource) {
    KwCmnPointer<QxServerObjectType> base = make<QxServerObjectType>(1, "Base");
    KwCmnPointer<QxServerObjectType> type = make<QxServerObjectType>(2, "Type");
    ASSERT_EQ(link(base.get(), 45, type.get()), OpcUa_Good);
    KwCmnPointer<QxServerObject> fromType = make<QxServerObject>(3, "FromType");
    // Given an object type, the object takes it as its type definition and also takes over its
    // names: the browse name FromType becomes Type.
    ASSERT_EQ(code(fromType->initializeAttributeValues(type.get())), OpcUa_Good);
    ASSERT_NE(fromType->getTypeAddress(), nullptr);
    EXPECT_TRUE(*fromType->getTypeAddress() == type->getNodeId());
    EXPECT_EQ(fromType->getBrowseName().m_name, std::string("Type"));

    KwCmnPointer<QxServerObject> fromObject = make<QxServerObject>(4, "FromObject");
    // Given another object, the new one shares that object's type definition; the source does not
    // become the type itself.
    ASSERT_EQ(code(fromObject->initializeAttributeValues(fromType.get())), OpcUa_Good);
    NodeIdStruct typeId;
    ASSERT_EQ(code(fromObject->getTypeDefinitionId(&typeId)), OpcUa_Good);
    EXPECT_TRUE(typeId == type->getNodeId());

    KwCmnPointer<QxServerMethod> method = make<QxServerMethod>(5, "Method");
    KwCmnPointer<QxServerObject> fromMethod = make<QxServerObject>(6, "FromMethod");
    // A method is no valid source, and the refused call leaves the object without a type.
    EXPECT_EQ(code(fromMethod->initializeAttributeValues(method.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(fromMethod->getTypeAddress(), nullptr);
    // Without a type the answer is the general Bad status, 0x80000000.
    EXPECT_EQ(static_cast<unsigned int>(fromMethod->getTypeDefinitionId(&typeId)), 0x80000000u);

    // Built by hand, since make would put the node into namespace 2 and this type belongs into
    // namespace 0.
    KwCmnPointer<QxServerObjectType> folderType(new QxServerObjectType());
    ASSERT_EQ(code(folderType->setNodeId(Id(0, 61), false)), OpcUa_Good);
    ASSERT_EQ(code(m_root->addNode(folderType.get())), OpcUa_Good);
    KwCmnPointer<QxServerObject> folder = make<QxServerObject>(7, "Folder");
    // The number is looked up in namespace 0, and the type must already be in the address space:
    // 61 was entered above, 62 was not.
    EXPECT_EQ(code(folder->setTypeId(61)), OpcUa_Good);
    EXPECT_TRUE(*folder->getTypeAddress() == Id(0, 61));
    EXPECT_EQ(code(folder->setTypeId(62)), OpcUa_BadNodeIdUnknown);
}

TEST_F(NodeClasses, MethodsAreExecutableAndAnswerCallsWithNotImplemented) {
    KwCmnPointer<QxServerMethod> method = make<QxServerMethod>(1, "Method");
    std::vector<std::pair<int, unsigned int>> log;
    KwCmnPointer<RecordingItem> item(new RecordingItem(&log, 1));
    ASSERT_EQ(code(item->attachToNode(method.get())), OpcUa_Good);
    EXPECT_EQ(method->getNodeClass_API(), 4u);
    EXPECT_TRUE(method->getExecutable_API());
    // The argument is the index of a user group. As long as the method has no access group, the
    // answer is simply Executable, here and for index 3 below.
    EXPECT_TRUE(method->getUserExecutable_API(0));
    EXPECT_TRUE(Read(method.get(), 21).m_value.getBoolean());
    EXPECT_TRUE(Read(method.get(), 22).m_value.getBoolean());
    // UserExecutable is derived, so it cannot be written, not even with all bits set in the second
    // argument of the next call.
    EXPECT_EQ(Write(method.get(), 22, Bool(false)), OpcUa_BadNotWritable);
    EXPECT_EQ(code(method->isAttributeWritable(QxAttributeId::UserExecutable, 0xFFFFFFFFu)), OpcUa_BadNotWritable);
    EXPECT_EQ(Write(method.get(), 21, Byte(0)), OpcUa_BadTypeMismatch);
    EXPECT_EQ(code(method->setExecutable_API(false)), OpcUa_Good);
    EXPECT_FALSE(Read(method.get(), 22).m_value.getBoolean());
    EXPECT_FALSE(method->getUserExecutable_API(3));
    // Only Executable is reported, although UserExecutable now reads differently too. The refused
    // writes left no entry.
    EXPECT_EQ(log, (std::vector<std::pair<int, unsigned int>>{{1, 21}}));
    // The key is cut to its low 16 bits: 0x10005 becomes 5.
    EXPECT_EQ(code(method->setAccessGroupKey_API(0x10005)), OpcUa_Good);
    EXPECT_EQ(method->getAccessGroupKey_API(), 5);

    // A copy takes Executable and the names, not the access group.
    KwCmnPointer<QxServerMethod> copy = make<QxServerMethod>(2, "Copy");
    ASSERT_EQ(code(copy->initializeAttributeValues(method.get())), OpcUa_Good);
    EXPECT_FALSE(copy->getExecutable_API());
    EXPECT_EQ(copy->getAccessGroupKey_API(), 0);
    EXPECT_EQ(copy->getBrowseName().m_name, std::string("Method"));
    KwCmnPointer<QxServerObject> object = make<QxServerObject>(3, "Object");
    EXPECT_EQ(code(copy->initializeAttributeValues(object.get())), OpcUa_BadInvalidArgument);

    // Access group 5: user group 1 may execute (0x81), user group 0 may not (0x7F), index 2 is out of bounds.
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    AccessPatternStruct group;
    group.m_key = 5;
    // The bit 0x80 decides: 0x7F has all the others and is still refused, 0x81 has it and is
    // allowed.
    const unsigned char bytes[] = {0x7F, 0x81};
    group.setAccessField(2, bytes);
    // The group is entered in the application under its key, and the method below names it by that
    // key alone.
    ASSERT_EQ(code(application->setAccessGroup_API(&group)), OpcUa_Good);
    KwCmnPointer<QxServerMethod> grouped = make<QxServerMethod>(4, "Grouped");
    ASSERT_EQ(code(grouped->setAccessGroupKey_API(5)), OpcUa_Good);
    EXPECT_TRUE(grouped->getUserExecutable_API(1));
    EXPECT_FALSE(grouped->getUserExecutable_API(0));
    EXPECT_FALSE(grouped->getUserExecutable_API(2));
    // Not combined with Executable, and the attribute answers Executable whatever the group.
    grouped->setExecutable_API(false);
    EXPECT_TRUE(grouped->getUserExecutable_API(1));
    EXPECT_FALSE(Read(grouped.get(), 22).m_value.getBoolean());
    grouped->setExecutable_API(true);
    EXPECT_TRUE(Read(grouped.get(), 22).m_value.getBoolean());
    // No group is registered under key 6, so execution is denied. This differs from key 0, where
    // Executable decides.
    ASSERT_EQ(code(grouped->setAccessGroupKey_API(6)), OpcUa_Good);
    EXPECT_FALSE(grouped->getUserExecutable_API(1));
    // The instance pointer is static and outlasts the test; clearing it keeps later tests from
    // getting this application with its group 5.
    QxApplication::m_instance = nullptr;

    KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest());
    // The refusal is delivered twice, as the return value and in the request, which must also end
    // up Completed.
    EXPECT_EQ(code(method->executeRequest_API(nullptr, request.get())), OpcUa_BadNotImplemented);
    EXPECT_EQ(code(request->getStatusCode_API()), OpcUa_BadNotImplemented);
    EXPECT_EQ(request->getRequestState_API(), RequestState_Completed);
}

}  // namespace nodeclasses_test
