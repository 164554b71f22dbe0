/*
 * Exercises how nodes hold, find, refuse, replace and drop their references, and what that does to
 * the root's index. The fixture supplies the reference types and the helpers that create nodes and
 * link them by numeric type id. A link shows up as an entry at both ends, so tests look at source
 * and target alike. A node whose last reference is removed also leaves the index, which is why
 * several tests add an extra link just to keep a node in place. The local pointers keep such nodes
 * readable afterwards.
 */
#include <gtest/gtest.h>

#include "address_space_fixture.h"
#include "utils/log_capture.h"

namespace references_test {

namespace {

using References = AddressSpaceTest;

// Looks for a record that begins with the given text anywhere in the log, not just at its end. A
// message shorter than the text never matches, and an empty log gives false.
bool Logged(LogCapture& logs, const std::string& start) {
    for (const auto& record : logs.records())
        if (record.message.compare(0, start.size(), start) == 0) return true;
    return false;
}

// Inverse entries carry the bit 0x8000 in the namespace index of their key, so entries with that
// bit clear are the forward ones.
size_t ForwardCount(QxServerBaseNode* n) {
    size_t count = 0;
    for (const auto& entry : n->getReferences())
        if ((entry.first.m_namespaceIndex & 0x8000) == 0) ++count;
    return count;
}

}  // namespace

TEST_F(References, EntriesKeyByTypeWithTheInverseBitAndKeepInsertionOrder) {
    // The first argument is the node class (1 Object, 2 Variable, 8 ObjectType, 16 VariableType)
    // and the second the numeric id, which lies in namespace 2.
    KwCmnPointer<QxServerBaseNode> parent = node(1, 1, "Parent");
    KwCmnPointer<QxServerBaseNode> component = node(1, 2, "Component");
    KwCmnPointer<QxServerBaseNode> property = node(2, 3, "Property");
    KwCmnPointer<QxServerBaseNode> second = node(2, 4, "Second");
    // HasComponent (47) is added first on purpose: the search below must still give the two
    // HasProperty (46) targets before it, because keys sort by type id.
    ASSERT_EQ(link(parent.get(), 47, component.get()), OpcUa_Good);
    ASSERT_EQ(link(parent.get(), 46, property.get()), OpcUa_Good);
    ASSERT_EQ(link(parent.get(), 46, second.get()), OpcUa_Good);
    const ReferenceMultimap& inverse = property->getReferences();
    ASSERT_EQ(inverse.size(), 1u);
    // The type is i=46 in namespace 0, so the key's namespace index is 0 with only the inverse bit
    // set.
    EXPECT_EQ(inverse.begin()->first.m_namespaceIndex, 0x8000);
    EXPECT_EQ(inverse.begin()->first.m_identifier.numeric, 46u);

    // Forward before inverse, grouped by type id, equal keys in insertion order.
    ServerReferenceFindData find;
    const NodeIdStruct hierarchical = Id(0, 33);
    // HierarchicalReferences (33) has no entry of its own; the third argument admits subtypes,
    // which lets 46 and 47 match. A class mask of 0 takes nodes of every class.
    ASSERT_EQ(code(parent->findFirstNode(QxBrowseDirection::Forward, &hierarchical, true, 0, &find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), property.get());
    // The search reports the type of the entry it stands on, 46, not the type asked for, 33.
    EXPECT_TRUE(find.getWorkingReferenceNodeId() == Id(0, 46));
    ASSERT_EQ(code(parent->findNextNode(&find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), second.get());
    ASSERT_EQ(code(parent->findNextNode(&find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), component.get());
    // The end of a search is reported as BadNodeIdUnknown, the same code as a search that finds
    // nothing at all.
    EXPECT_EQ(code(parent->findNextNode(&find)), OpcUa_BadNodeIdUnknown);

    // A class mask of Variable skips the Object.
    ASSERT_EQ(code(parent->findFirstNode(QxBrowseDirection::Forward, &hierarchical, true, 2, &find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), property.get());
    ASSERT_EQ(code(parent->findNextNode(&find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), second.get());
    EXPECT_EQ(code(parent->findNextNode(&find)), OpcUa_BadNodeIdUnknown);

    // A type the node has no entry of, sorting before the ones it has.
    const NodeIdStruct organizes = Id(0, 35);
    // The next key present is 46, and it must not be taken for a match of 35.
    EXPECT_EQ(code(parent->findFirstNode(QxBrowseDirection::Forward, &organizes, false, 0, &find)),
              OpcUa_BadNodeIdUnknown);
    EXPECT_EQ(parent->findNode(QxBrowseDirection::Forward, &organizes, false, property->getBrowseName()), nullptr);
    const NodeIdStruct hasProperty = Id(0, 46);
    // Both properties share the key 46, so only the browse name tells them apart, and the search
    // has to pass the first to reach this one.
    EXPECT_EQ(parent->findNode(QxBrowseDirection::Forward, &hasProperty, false, second->getBrowseName()), second.get());
    ASSERT_EQ(code(parent->findFirstNode(QxBrowseDirection::Forward, &hasProperty, false, 0, &find)), OpcUa_Good);
    ASSERT_EQ(code(parent->findNextNode(&find)), OpcUa_Good);
    EXPECT_EQ(code(parent->findNextNode(&find)), OpcUa_BadNodeIdUnknown);  // ends behind its own key

    const NodeIdStruct hasComponent = Id(0, 47);
    // The child's end holds only the inverse entry, so the same type is found in one direction and
    // not in the other.
    EXPECT_EQ(code(component->findFirstNode(QxBrowseDirection::Forward, &hasComponent, false, 0, &find)),
              OpcUa_BadNodeIdUnknown);
    ASSERT_EQ(code(component->findFirstNode(QxBrowseDirection::Inverse, &hasComponent, false, 0, &find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), parent.get());
    EXPECT_FALSE(find.getIsForward());
    // The direction is checked before the type, which may be null here.
    EXPECT_EQ(code(component->findFirstNode(static_cast<tagEnumBrowseDirection>(3), nullptr, false, 0, &find)),
              OpcUa_BadBrowseDirectionInvalid);
    // A search goes on only on the node that started it.
    EXPECT_EQ(code(parent->findNextNode(&find)), OpcUa_BadInvalidArgument);
    ServerReferenceFindData fresh;
    // Search data that no findFirstNode has filled belongs to no node and is refused as well.
    EXPECT_EQ(code(parent->findNextNode(&fresh)), OpcUa_BadInvalidArgument);
}

// Each call breaks a rule and expects the code of the check that catches it. Where two rules are
// broken at once, the code shows which check comes first.
TEST_F(References, AddReferenceChecksInOrder) {
    LogCapture logs;
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    KwCmnPointer<QxServerBaseNode> objectType = node(8, 3, "ObjectType");
    KwCmnPointer<QxServerBaseNode> variableType = node(16, 4, "VariableType");
    // This node never gets an id, so it is refused as a target and as a source, each with its own
    // code.
    KwCmnPointer<QxServerBaseNode> nameless(new QxServerBaseNode(1u));
    // A different object with the id of A, kept out of the index. Linking to it counts as a self
    // reference, so the comparison goes by id and not by address.
    KwCmnPointer<QxServerBaseNode> sameId = node(1, 1, "SameId", false);
    const NodeIdStruct unknown = Id(5, 1);
    // The reference type is unknown too, but the missing target is reported first.
    EXPECT_EQ(code(a->addReference(static_cast<QxServerBaseNode*>(nullptr), &unknown, false)),
              OpcUa_BadTargetNodeIdInvalid);
    EXPECT_EQ(link(a.get(), 47, sameId.get()), OpcUa_BadInvalidSelfReference);
    EXPECT_TRUE(Logged(logs, "Cannot create a reference between the same node. (ns=2;i=1)"));
    EXPECT_EQ(link(a.get(), 47, nameless.get()), OpcUa_BadTargetNodeIdInvalid);
    EXPECT_EQ(link(nameless.get(), 47, a.get()), OpcUa_BadSourceNodeIdInvalid);
    EXPECT_EQ(code(a->addReference(b.get(), &unknown, false)), OpcUa_BadReferenceTypeIdInvalid);
    // Aggregates (44) exists but is abstract; only its concrete subtypes can be used for a link.
    EXPECT_EQ(link(a.get(), 44, b.get()), OpcUa_BadReferenceNotAllowed);
    EXPECT_TRUE(Logged(logs, "Abstract reference used as reference type: i=44"));
    // The types themselves are concrete here; what is refused is the pair of ends. An ObjectType
    // and a VariableType cannot be joined by 47, 35 or 45, and 45 (HasSubtype) cannot join two
    // Objects.
    EXPECT_EQ(link(objectType.get(), 47, variableType.get()), OpcUa_BadReferenceNotAllowed);
    EXPECT_EQ(link(objectType.get(), 35, variableType.get()), OpcUa_BadReferenceNotAllowed);
    EXPECT_EQ(link(objectType.get(), 45, variableType.get()), OpcUa_BadReferenceNotAllowed);
    EXPECT_EQ(link(a.get(), 45, b.get()), OpcUa_BadReferenceNotAllowed);
    // A refused link must leave no entry at either end.
    EXPECT_EQ(a->getReferenceCount() + b->getReferenceCount() + objectType->getReferenceCount(), 0u);

    ASSERT_EQ(link(a.get(), 35, b.get()), OpcUa_Good);
    EXPECT_EQ(link(a.get(), 35, b.get()), OpcUa_BadReferenceNotAllowed);
    EXPECT_TRUE(Logged(logs, "Reference: i=35 already exists between: ns=2;i=1 <-> ns=2;i=2"));
    // With the last argument true an existing reference is accepted as success, but nothing is
    // added: both ends still hold one entry.
    EXPECT_EQ(link(a.get(), 35, b.get(), true), OpcUa_Good);
    EXPECT_EQ(a->getReferenceCount(), 1u);
    EXPECT_EQ(b->getReferenceCount(), 1u);
}

// A duplicate is looked for at the end with fewer entries, and the code depends on which end that
// was: BadDuplicateReferenceNotAllowed when the target is searched, BadReferenceNotAllowed when
// the source is. The extra links to C exist only to tip the counts.
TEST_F(References, TheReverseOfAReferenceIsRefusedByTheSideSearched) {
    LogCapture logs;
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    KwCmnPointer<QxServerBaseNode> c = node(1, 3, "C");
    ASSERT_EQ(link(a.get(), 35, b.get()), OpcUa_Good);
    ASSERT_EQ(link(b.get(), 47, c.get()), OpcUa_Good);
    // B (2 entries) adds towards A (1 entry): A's side is searched.
    EXPECT_EQ(link(b.get(), 35, a.get()), OpcUa_BadDuplicateReferenceNotAllowed);
    EXPECT_TRUE(Logged(logs, "Reverse Reference: i=35 already exists between: ns=2;i=2 <-> ns=2;i=1"));
    // Tolerated but not added: A still has one entry, which the count of 3 further down relies on.
    EXPECT_EQ(link(b.get(), 35, a.get(), true), OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> d = node(1, 4, "D");
    ASSERT_EQ(link(d.get(), 35, a.get()), OpcUa_Good);
    ASSERT_EQ(link(d.get(), 47, c.get()), OpcUa_Good);
    ASSERT_EQ(link(a.get(), 47, c.get()), OpcUa_Good);
    // A (3 entries) towards D (2 entries): D's side is searched, and D holds the forward entry.
    EXPECT_EQ(link(a.get(), 35, d.get()), OpcUa_BadDuplicateReferenceNotAllowed);
    // The reverse added from the side with fewer entries searches its own side.
    KwCmnPointer<QxServerBaseNode> g = node(1, 5, "G");
    // A now has four entries and G one, so G searches itself and finds the inverse entry.
    ASSERT_EQ(link(a.get(), 35, g.get()), OpcUa_Good);
    EXPECT_EQ(link(g.get(), 35, a.get()), OpcUa_BadReferenceNotAllowed);
    EXPECT_EQ(g->getReferenceCount(), 1u);
}

// Covers three types of which a node may have only one: its type definition (40), its supertype
// (45) and its modelling rule (37). The new reference wins, and the caller learns of it from a
// good code other than OpcUa_Good.
TEST_F(References, UniqueReferencesAreReplacedWithAWarning) {
    LogCapture logs;
    KwCmnPointer<QxServerBaseNode> object = node(1, 1, "Object");
    KwCmnPointer<QxServerBaseNode> typeA = node(8, 2, "TypeA");
    KwCmnPointer<QxServerBaseNode> typeB = node(8, 3, "TypeB");
    KwCmnPointer<QxServerBaseNode> keepA = node(1, 4, "KeepA");
    ASSERT_EQ(link(keepA.get(), 35, typeA.get()), OpcUa_Good);  // so that typeA outlives its replacement
    ASSERT_EQ(link(object.get(), 40, typeA.get()), OpcUa_Good);
    EXPECT_EQ(link(object.get(), 40, typeB.get()), OpcUa_GoodEntryReplaced);
    EXPECT_TRUE(Logged(logs, "Replacing the reference \"i=40\" between the nodes \"ns=2;i=1\" and \"ns=2;i=2\" by the "
                             "reference \"i=40\" between the nodes \"ns=2;i=1\" and \"ns=2;i=3\", references of this "
                             "type must be unique."));
    ASSERT_EQ(ForwardCount(object.get()), 1u);
    EXPECT_EQ(object->getReferences().begin()->second->m_targetNode.get(), typeB.get());

    // A second supertype replaces the first as well.
    KwCmnPointer<QxServerBaseNode> base = node(8, 5, "Base");
    ASSERT_EQ(link(typeA.get(), 45, typeB.get()), OpcUa_Good);
    // Uniqueness here applies to the target: typeB may have one supertype, so the reference that
    // gives way starts at typeA, a node that takes no part in this call.
    EXPECT_EQ(link(base.get(), 45, typeB.get()), OpcUa_GoodEntryReplaced);
    ServerReferenceFindData find;
    const NodeIdStruct hasSubtype = Id(0, 45);
    ASSERT_EQ(code(typeB->findFirstNode(QxBrowseDirection::Inverse, &hasSubtype, false, 0, &find)), OpcUa_Good);
    EXPECT_EQ(find.getTargetNode(), base.get());
    EXPECT_EQ(code(typeB->findNextNode(&find)), OpcUa_BadNodeIdUnknown);

    // A second modelling rule too.
    KwCmnPointer<QxServerBaseNode> mandatory = node(1, 6, "Mandatory");
    KwCmnPointer<QxServerBaseNode> optional = node(1, 7, "Optional");
    // Keeps the first rule referenced after it is replaced, as was done for typeA.
    ASSERT_EQ(link(keepA.get(), 35, mandatory.get()), OpcUa_Good);
    ASSERT_EQ(link(object.get(), 37, mandatory.get()), OpcUa_Good);
    EXPECT_EQ(link(object.get(), 37, optional.get()), OpcUa_GoodEntryReplaced);
    // One type definition and one modelling rule remain; the inverse entries are not counted.
    EXPECT_EQ(ForwardCount(object.get()), 2u);
}

// A node reports model changes only while it has a NodeVersion property. Linking and unlinking
// that property are themselves reported, so four steps give four changes, all on the node that
// owns it.
TEST_F(References, NodeVersionPropertiesTurnReferenceChangesIntoModelChanges) {
    KwCmnPointer<QxServerBaseNode> n = node(1, 1, "Motor");
    KwCmnPointer<QxServerBaseNode> version(new QxServerBaseNode(2u));
    version->m_nodeId.setNumeric_API(2, 2);
    QualifiedNameStruct name("NodeVersion", 0);
    // The name is set before the node is linked, because the link is what makes the owner count as
    // versioned.
    version->setBrowseName_API(&name);
    KwCmnPointer<QxServerBaseNode> child = node(1, 3, "Child");
    ASSERT_EQ(link(n.get(), 46, version.get()), OpcUa_Good);
    EXPECT_TRUE(n->hasNodeVersion());
    ASSERT_EQ(link(n.get(), 47, child.get()), OpcUa_Good);
    NodeIdStruct hasComponent = Id(0, 47);
    ASSERT_EQ(code(n->removeReferenceTo(child.get(), &hasComponent)), OpcUa_Good);
    NodeIdStruct hasProperty = Id(0, 46);
    ASSERT_EQ(code(n->removeReferenceTo(version.get(), &hasProperty)), OpcUa_Good);
    EXPECT_FALSE(n->hasNodeVersion());
    // The verbs are bit masks: 1 node added, 2 node deleted, 4 reference added, 8 reference
    // deleted. So 5 is 1 + 4 for linking the property, 4 and 8 are the child coming and going, and
    // 10 is 2 + 8 for removing the property.
    const std::vector<std::pair<std::string, unsigned char>> expected = {
        {"ns=2;i=1", 5}, {"ns=2;i=1", 4}, {"ns=2;i=1", 8}, {"ns=2;i=1", 10}};
    EXPECT_EQ(m_root->changes(), expected);
}

TEST_F(References, HasReferenceAndExactRemoval) {
    KwCmnPointer<QxServerBaseNode> parent = node(1, 1, "Parent");
    KwCmnPointer<QxServerBaseNode> child = node(1, 2, "Child");
    ASSERT_EQ(link(parent.get(), 47, child.get()), OpcUa_Good);
    const NodeIdStruct aggregates = Id(0, 44);
    // Asking for Aggregates (44) finds the HasComponent link (47) only when subtypes are admitted.
    EXPECT_TRUE(parent->hasReference(&child->getNodeId(), &aggregates, true));
    EXPECT_FALSE(parent->hasReference(&child->getNodeId(), &aggregates, false));
    // The child has just the inverse entry, which does not count as having a reference.
    EXPECT_FALSE(child->hasReference(&parent->getNodeId(), &aggregates, true));
    EXPECT_FALSE(parent->hasReference(nullptr, &aggregates, true));

    NodeIdStruct subtype = Id(0, 44);
    // Removal takes the exact type and never a subtype, so naming 44 leaves the 47 link alone.
    EXPECT_EQ(code(parent->removeReferenceTo(child.get(), &subtype)), OpcUa_BadReferenceTypeIdInvalid);
    EXPECT_EQ(code(parent->removeReferenceTo(nullptr, &subtype)), OpcUa_BadNodeIdUnknown);
    // The two refused removals changed nothing: the index holds the fixture's type nodes plus
    // parent and child.
    EXPECT_EQ(m_root->getNodeCount(), m_types.size() + 2);
    NodeIdStruct exact = Id(0, 47);
    EXPECT_EQ(code(parent->removeReferenceTo(child.get(), &exact)), OpcUa_Good);
    // Both lost their only reference: both leave the index.
    EXPECT_EQ(m_root->getNodeCount(), m_types.size());
    EXPECT_TRUE(m_root->getNodeInternal(&child->getNodeId()).isNull());
    EXPECT_EQ(parent->getReferenceCount() + child->getReferenceCount(), 0u);
}

// The two nodes are linked once each way with different types, and a single call has to remove
// both links from both ends. A survives in the index thanks to its link to C, while B has nothing
// left.
TEST_F(References, RemoveReferencesToTakesEveryTypeAndDirection) {
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    KwCmnPointer<QxServerBaseNode> c = node(1, 3, "C");
    ASSERT_EQ(link(a.get(), 47, b.get()), OpcUa_Good);
    ASSERT_EQ(link(b.get(), 9006, a.get()), OpcUa_Good);
    ASSERT_EQ(link(a.get(), 35, c.get()), OpcUa_Good);
    EXPECT_EQ(code(a->removeReferencesTo_API(b.get())), OpcUa_Good);
    EXPECT_EQ(a->getReferenceCount(), 1u);
    EXPECT_EQ(b->getReferenceCount(), 0u);
    EXPECT_TRUE(m_root->getNodeInternal(&b->getNodeId()).isNull());
    EXPECT_FALSE(m_root->getNodeInternal(&a->getNodeId()).isNull());
    EXPECT_EQ(code(a->removeReferencesTo_API(nullptr)), OpcUa_BadNodeIdUnknown);
}

// Renaming has to move the index entry to the new id while the references stay as they are.
TEST_F(References, SetNodeIdRekeysTheIndexAndRefusesBadIds) {
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    ASSERT_EQ(link(a.get(), 47, b.get()), OpcUa_Good);
    NodeIdStruct guid;
    GuidStruct value;
    value.generateGuid();
    guid.setGuid_API(0, &value);
    // Guid and String ids are refused in namespace 0; the String id in namespace 3 further down is
    // accepted.
    EXPECT_EQ(code(a->setNodeId(guid, false)), OpcUa_BadNodeIdInvalid);
    EXPECT_EQ(code(a->setNodeId(StringId(0, "x"), false)), OpcUa_BadNodeIdInvalid);
    EXPECT_EQ(code(a->setNodeId(b->getNodeId(), false)), OpcUa_BadNodeIdExists);
    // Setting the id the node already has is no clash with itself.
    EXPECT_EQ(code(a->setNodeId(Id(2, 1), false)), OpcUa_Good);
    ASSERT_EQ(code(a->setNodeId(StringId(3, "renamed"), false)), OpcUa_Good);
    EXPECT_TRUE(find(2, 1).isNull());
    const NodeIdStruct renamed = StringId(3, "renamed");
    EXPECT_EQ(m_root->getNodeInternal(&renamed).get(), a.get());
    // The reference points at the node object and not at its id, so the other end needs no update.
    EXPECT_EQ(b->getReferences().begin()->second->m_sourceNode, a.get());
    // A free node is renamed without entering the index.
    KwCmnPointer<QxServerBaseNode> free = node(1, 9, "Free", false);
    EXPECT_EQ(code(free->setNodeId(Id(2, 10), false)), OpcUa_Good);
    EXPECT_TRUE(find(2, 10).isNull());
}

// Guards the stack: if each node released the next from within its own destruction, the calls
// would nest once per link.
TEST_F(References, ALongChainHeldOnlyByItsReferencesGoesWithoutDeepRecursion) {
    // 100,000 free nodes, each holding the next through HasComponent; only the head is held.
    KwCmnPointer<QxServerBaseNode> head = node(1, 1, "Head", false);
    QxServerBaseNode* current = head.get();
    for (unsigned int i = 2; i <= 100000; ++i) {
        // This pointer ends with the loop body. From then on the reference from the previous node
        // is all that holds the new one, which is why linking must come first.
        KwCmnPointer<QxServerBaseNode> next = node(1, i, "Link", false);
        ASSERT_EQ(link(current, 47, next.get()), OpcUa_Good);
        current = next.get();
    }
    // Taken before the head is released, so that the last node can still be examined afterwards.
    KwCmnPointer<QxServerBaseNode> tail(current);
    head = nullptr;  // every link goes, one after the other
    EXPECT_EQ(tail->getReferenceCount(), 0u);
    // The tail, left without references, waits for the next erase (the root holds it).
    EXPECT_EQ(m_root->getNodesToDeleteCount(), 1u);
    // One reference is the local pointer, the other is the root's list of nodes to delete.
    EXPECT_EQ(tail->getRefCount(), 2);
}

#if !defined(__SANITIZE_ADDRESS__)
/* A reference is three records (its NodeReference and the entry at each end),
 * each a block of the process's reference pool; removing the reference gives
 * all three back. (Under AddressSanitizer every record comes from the heap.) */
TEST_F(References, AReferenceTakesThreePooledRecordsAndGivesThemBack) {
    KwCmnPointer<QxServerBaseNode> parent = node(1, 1, "Parent");
    KwCmnPointer<QxServerBaseNode> child = node(1, 2, "Child");
    // Read after both nodes exist, so the difference comes from the link alone.
    const size_t before = ReferenceRecords::pooledRecords();
    ASSERT_EQ(link(parent.get(), 47, child.get()), OpcUa_Good);
    EXPECT_EQ(ReferenceRecords::pooledRecords(), before + 3);
    NodeIdStruct hasComponent = Id(0, 47);
    ASSERT_EQ(code(parent->removeReferenceTo(child.get(), &hasComponent)), OpcUa_Good);
    EXPECT_EQ(ReferenceRecords::pooledRecords(), before);
}
#endif

}  // namespace references_test
