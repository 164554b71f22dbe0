/*
 * Checks two ways of going through an address space: an iterator that walks the hierarchical
 * references from the root folder, and filters that search the nodes for a user of a given type.
 * The tests share the tree from buildTree, which holds a loop, a node with two parents and nodes
 * the walk cannot reach, and they depend on the order of its links. The last test uses the same
 * tree to check that a reference type in use can be neither given a new NodeId nor removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxservervariabletype.h"
#include "core/types/argumentstruct.h"

namespace iteration_test {

namespace {

// A Variable as filters see it: a value and a DataType attribute.
class ValueNode : public QxServerBaseNode {
public:
    ValueNode() : QxServerBaseNode(2u) {}
    // Attributes 13 and 14 are answered from the two members, so a test can change what a filter
    // sees by assigning them. The rest goes to the base class.
    tagEnumStatusCode getAttribute_API(tagEnumAttributeId id, DataValueStruct* out) override {
        if (static_cast<unsigned int>(id) == 13) return out->set(m_value);
        if (static_cast<unsigned int>(id) == 14) {
            out->clear();
            return out->m_value.setNodeId(m_dataType);
        }
        return QxServerBaseNode::getAttribute_API(id, out);
    }
    DataValueStruct m_value;
    NodeIdStruct m_dataType;
};

// Refuses each node, so a search with it never stops early and m_asked counts the nodes it went
// through.
class AcceptNone : public NodeFilter {
public:
    bool filter(const KwCmnPointer<QxServerBaseNode>& node) const override {
        if (!node.isNull()) ++m_asked;
        return false;
    }
    // Mutable because filter is const in the interface.
    mutable size_t m_asked = 0;
};

class Iteration : public AddressSpaceTest {
protected:
    // Root organises F1 and F2, both organise O; O and A form a HasComponent/HasProperty loop.
    void buildTree() {
        // The ASSERTs below leave only this helper when they fail; the calling test would go on.
        m_rootFolder = new QxServerBaseNode(1u);
        m_rootFolder->m_nodeId.setNumeric_API(0, 84);
        QualifiedNameStruct name("Root", 0);
        m_rootFolder->setBrowseName_API(&name);
        ASSERT_EQ(code(m_root->addNode(m_rootFolder.get())), OpcUa_Good);
        f1 = node(1, 1, "F1");
        f2 = node(1, 2, "F2");
        o = node(1, 3, "O");
        a = node(1, 4, "A");
        t = node(8, 5, "T");
        z = node(1, 6, "Z");
        // F1 is linked before F2, so the walk goes down through F1 first.
        ASSERT_EQ(link(m_rootFolder.get(), 35, f1.get()), OpcUa_Good);
        ASSERT_EQ(link(m_rootFolder.get(), 35, f2.get()), OpcUa_Good);
        // F2 gets its link to O before F1 does, so O appearing under F1 in the walk follows from
        // the order at the root, not from the order in which O was linked.
        ASSERT_EQ(link(f2.get(), 35, o.get()), OpcUa_Good);
        ASSERT_EQ(link(f1.get(), 35, o.get()), OpcUa_Good);
        ASSERT_EQ(link(o.get(), 47, a.get()), OpcUa_Good);
        ASSERT_EQ(link(a.get(), 46, o.get()), OpcUa_Good);
        ASSERT_EQ(link(o.get(), 40, t.get()), OpcUa_Good);  // not hierarchical
        ASSERT_EQ(link(z.get(), 35, m_rootFolder.get()), OpcUa_Good);  // reached only inversely
        ASSERT_EQ(link(f2.get(), 40, t.get()), OpcUa_Good);
    }

    static std::vector<std::string> walk(KwCmnPointer<QxServerAddressSpaceIterator> it) {
        std::vector<std::string> names;
        for (; !it->isEnd(); it->moveNext()) names.push_back(it->getNode()->getBrowseName().m_name);
        return names;
    }

    // These references keep the nodes alive apart from the address space. A test that wants to see
    // a node held by others alone must drop its pointer here.
    KwCmnPointer<QxServerBaseNode> m_rootFolder, f1, f2, o, a, t, z;
};

}  // namespace

TEST_F(Iteration, WithoutARootFolderTheWalkEndsAtOnce) {
    KwCmnPointer<QxServerAddressSpaceIterator> it = m_root->getIterator();
    ASSERT_FALSE(it.isNull());
    EXPECT_TRUE(it->isEnd());
    EXPECT_TRUE(it->getNode().isNull());
    // Moving on at the end must be harmless and leave the iterator at the end.
    it->moveNext();
    EXPECT_TRUE(it->isEnd());
}

TEST_F(Iteration, TheWalkYieldsEachHierarchicalNodeOnceInPreOrder) {
    buildTree();
    // O comes under F1 (F1's Organizes came first at the root), the loop back to O ends,
    // T (HasTypeDefinition) and Z (only an inverse entry at the root) are not yielded.
    EXPECT_EQ(walk(m_root->getIterator()), (std::vector<std::string>{"Root", "F1", "O", "A", "F2"}));
}

// After F1 is removed the iterator is the one left holding it, and the walk must still find its
// way on to F2.
TEST_F(Iteration, ANodeRemovedDuringTheWalkStaysValid) {
    buildTree();
    KwCmnPointer<QxServerAddressSpaceIterator> it = m_root->getIterator();
    it->moveNext();
    ASSERT_EQ(it->getNode().get(), f1.get());
    // The raw pointer lets the fixture's reference go before the removal, so that it cannot be
    // what keeps F1 readable afterwards.
    QxServerBaseNode* current = f1.get();
    f1 = nullptr;
    ASSERT_EQ(code(current->remove_API(true)), OpcUa_Good);
    EXPECT_TRUE(find(2, 1).isNull());
    // Still readable through the iterator; O stays (F2 holds it) and is reached through F2 now.
    EXPECT_EQ(std::string(it->getNode()->getBrowseName().m_name), "F1");
    std::vector<std::string> rest;
    for (it->moveNext(); !it->isEnd(); it->moveNext()) rest.push_back(it->getNode()->getBrowseName().m_name);
    EXPECT_EQ(rest, (std::vector<std::string>{"F2", "O", "A"}));
}

TEST_F(Iteration, FiltersFindTypesInUse) {
    buildTree();
    AcceptNone none;
    EXPECT_FALSE(m_root->hasNodeWithCondition(none));
    // A refused search asks about the whole address space, T and Z included, and not only what the
    // iterator would yield.
    EXPECT_EQ(none.m_asked, m_root->getNodeCount());

    QxNodeIdOrderedSet types = {Id(0, 45)};
    EXPECT_TRUE(m_root->hasNodeWithCondition(UsedReferenceTypeNodeFilter(&types)));
    // HasSubtype is used by the reference type tree only: a node holding an inverse entry is not a user.
    UsedReferenceTypeNodeFilter subtypes(&types);
    EXPECT_TRUE(subtypes.filter(find(0, 34)));
    EXPECT_FALSE(subtypes.filter(find(0, 46)));
    EXPECT_FALSE(subtypes.filter(KwCmnPointer<QxServerBaseNode>()));
    EXPECT_FALSE(UsedReferenceTypeNodeFilter(nullptr).filter(find(0, 34)));
    QxNodeIdOrderedSet unused = {Id(0, 9006), Id(2, 77)};
    EXPECT_FALSE(m_root->hasNodeWithCondition(UsedReferenceTypeNodeFilter(&unused)));

    const NodeIdStruct mine = Id(2, 500);
    QxNodeIdOrderedSet dataTypes = {mine};
    UsedDataTypeNodeFilter used(&dataTypes);
    // No node refers to this type yet, so a later match can come only from the nodes made below.
    EXPECT_FALSE(m_root->hasNodeWithCondition(used));
    KwCmnPointer<ValueNode> variable(new ValueNode());
    variable->m_dataType.setNumeric_API(0, 296);
    ArgumentStruct arguments[2];
    arguments[0].m_dataType.setNumeric_API(0, 6);
    arguments[1].m_dataType.set(mine);
    // The variable's own DataType is not in the set. The match must come from the value, and there
    // from the second argument, so the filter has to look past the first element.
    ASSERT_EQ(code(variable->m_value.m_value.setArgumentArray(arguments, 2, false)), OpcUa_Good);
    EXPECT_TRUE(used.filter(KwCmnPointer<QxServerBaseNode>(variable.get())));
    // A single argument of another type replaces the array, and the match goes with it.
    ASSERT_EQ(code(variable->m_value.m_value.setArgument(arguments[0], false)), OpcUa_Good);
    EXPECT_FALSE(used.filter(KwCmnPointer<QxServerBaseNode>(variable.get())));
    variable->m_dataType.set(mine);
    EXPECT_TRUE(used.filter(KwCmnPointer<QxServerBaseNode>(variable.get())));

    KwCmnPointer<QxServerVariableType> variableType(new QxServerVariableType());
    EXPECT_FALSE(used.filter(KwCmnPointer<QxServerBaseNode>(variableType.get())));
    ASSERT_EQ(code(variableType->setDataType_API(&mine, false)), OpcUa_Good);
    EXPECT_TRUE(used.filter(KwCmnPointer<QxServerBaseNode>(variableType.get())));
    // Other node classes never use a data type.
    KwCmnPointer<QxServerBaseNode> object(new QxServerBaseNode(1u));
    EXPECT_FALSE(used.filter(object));
}

TEST_F(Iteration, AReferenceTypeInUseKeepsItsNodeIdAndStays) {
    buildTree();
    // Mine under NonHierarchicalReferences, Sub under Mine; Spare unused.
    auto makeType = [this](unsigned int number, const char* name, unsigned int parent) {
        KwCmnPointer<QxServerReferenceType> rt(new QxServerReferenceType());
        EXPECT_EQ(code(rt->setNodeId(Id(2, number), false)), OpcUa_Good);
        rt->setIsAbstract_API(false);
        QualifiedNameStruct browseName(name, 2);
        rt->setBrowseName_API(&browseName);
        EXPECT_EQ(code(m_root->addNode(rt.get())), OpcUa_Good);
        // The supertype's namespace follows from its number: 100 is looked up as Id(2, 100), 32 as
        // Id(0, 32).
        KwCmnPointer<QxServerBaseNode> supertype = find(parent >= 100 ? 2 : 0, parent);
        EXPECT_EQ(link(supertype.get(), 45, rt.get()), OpcUa_Good) << name;
        return rt;
    };
    KwCmnPointer<QxServerReferenceType> mine = makeType(100, "Mine", 32);
    KwCmnPointer<QxServerReferenceType> sub = makeType(101, "Sub", 100);
    KwCmnPointer<QxServerReferenceType> spare = makeType(102, "Spare", 32);

    NodeIdStruct subId = Id(2, 101);
    // One reference of type Sub blocks both types: Sub itself, and Mine because its subtype is in
    // use.
    ASSERT_EQ(code(f1->addReference(f2.get(), &subId, false)), OpcUa_Good);
    EXPECT_EQ(code(mine->remove_API(false)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(sub->remove_API(false)), OpcUa_BadInvalidState);
    // The refused change must leave the old NodeId in the node and in the lookup.
    EXPECT_EQ(code(sub->setNodeId(Id(2, 201), false)), OpcUa_BadInvalidState);
    EXPECT_TRUE(sub->getNodeId() == Id(2, 101));
    EXPECT_EQ(find(2, 101).get(), sub.get());

    ASSERT_EQ(code(f1->removeReferenceTo(f2.get(), &subId)), OpcUa_Good);
    // Held by nodes the walk from the Root folder never reaches (T only by HasTypeDefinition, Z only inversely).
    ASSERT_EQ(code(z->addReference(t.get(), &subId, false)), OpcUa_Good);
    EXPECT_EQ(code(sub->setNodeId(Id(2, 201), false)), OpcUa_BadInvalidState);
    ASSERT_EQ(code(z->removeReferenceTo(t.get(), &subId)), OpcUa_Good);
    // With the last reference gone the NodeId may change, and the subtype relation to Mine must
    // follow the new one.
    EXPECT_EQ(code(sub->setNodeId(Id(2, 201), false)), OpcUa_Good);
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(2, 201), Id(2, 100)));
    // With true the removal takes the subtype along: Sub, now 201, goes with Mine.
    EXPECT_EQ(code(mine->remove_API(true)), OpcUa_Good);
    EXPECT_TRUE(find(2, 100).isNull());
    EXPECT_TRUE(find(2, 201).isNull());

    // A type that no node uses can be given a new NodeId and removed at once.
    EXPECT_EQ(code(spare->setNodeId(Id(2, 202), false)), OpcUa_Good);
    EXPECT_EQ(code(spare->remove_API(false)), OpcUa_Good);
    EXPECT_TRUE(find(2, 202).isNull());
}

}  // namespace iteration_test
