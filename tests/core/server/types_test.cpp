/*
 * Checks how the server keeps its type hierarchy and answers questions about it. HasSubtype links,
 * or direct registration of a child and parent NodeId, fill a shared type map, and static subtype
 * questions walk that map by NodeId alone. Reference types also enter a registry on the root, so
 * several tests compare map and registry after a link, a removal, a clear or a new NodeId. The
 * tests work on the fixture's standard reference types, where type(n) is the node ns=0;i=n, and
 * link() takes its reference type as a number in namespace 0.
 */
#include <gtest/gtest.h>

#include "address_space_fixture.h"
#include "core/server/qxservercondition.h"
#include "utils/log_capture.h"

namespace types_test {

namespace {

using Types = AddressSpaceTest;

// Compares the whole message, so the expected texts must match the logged ones letter by letter,
// odd spelling included.
bool Logged(LogCapture& logs, const std::string& text) {
    for (const auto& record : logs.records())
        if (record.message == text) return true;
    return false;
}

}  // namespace

TEST_F(Types, TheMapAnswersSubtypeQuestions) {
    LogCapture logs;
    const NodeIdStruct references = Id(0, 31), hasChild = Id(0, 34), hasComponent = Id(0, 47),
                       ordered = Id(0, 49), organizes = Id(0, 35), nullId;
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(ordered, references));
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(hasComponent, hasChild));
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(organizes, hasChild));
    // The subtype relation is strict: a type is not its own subtype. Equality is what isOfUAType
    // adds in the next check.
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(references, references));
    EXPECT_TRUE(QxServerBaseNode::isOfUAType(references, &references, false));
    // A null pointer and a null NodeId both mean no restriction, so a type matches them even with
    // subtypes switched off.
    EXPECT_TRUE(QxServerBaseNode::isOfUAType(organizes, nullptr, false));
    EXPECT_TRUE(QxServerBaseNode::isOfUAType(organizes, &nullId, false));
    // The last argument admits subtypes. 49 lies below 34 by way of 47 and 44, so it matches
    // HasChild only when the flag is true.
    EXPECT_FALSE(QxServerBaseNode::isOfUAType(ordered, &hasChild, false));
    EXPECT_TRUE(QxServerBaseNode::isOfUAType(ordered, &hasChild, true));

    // The same child and parent again: Good; another parent: refused, map unchanged.
    KwCmnPointer<QxServerBaseNode> probe = node(8, 1, "Probe", false);
    // The two ids alone name the relation. The probe is neither child nor parent and serves only
    // as the object to call.
    EXPECT_EQ(code(probe->registerChildParentTypeRel(type(47)->getNodeId(), type(44)->getNodeId())), OpcUa_Good);
    EXPECT_EQ(code(probe->registerChildParentTypeRel(type(47)->getNodeId(), type(33)->getNodeId())),
              OpcUa_BadReferenceNotAllowed);
    EXPECT_TRUE(Logged(logs, "Could not add the type to the type dependecy map"));
    // Had the refused call replaced the parent, 47 would now hang directly below 33 and this
    // answer would be false.
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(hasComponent, Id(0, 44)));
    // A removal must name the direct parent. 33 is an ancestor of 47, but the entry holds 44, so
    // nothing is removed.
    EXPECT_EQ(code(probe->unregisterChildParentTypeRel(type(47)->getNodeId(), type(33)->getNodeId())),
              OpcUa_BadNotFound);
    EXPECT_TRUE(Logged(logs, "Failed to remove a type dependency, the dependency to remove did not exist"));
}

TEST_F(Types, AParentThatDerivesFromTheChildIsRefused) {
    // HasChild -> Aggregates -> HasComponent: making HasComponent the parent of HasChild closes a loop.
    LogCapture logs;
    // The HasSubtype reference is refused with the same status as the direct registrations below,
    // so neither way can close a loop.
    EXPECT_EQ(link(type(47).get(), 45, type(34).get()), OpcUa_BadReferenceNotAllowed);
    KwCmnPointer<QxServerBaseNode> probe = node(8, 1, "Probe", false);
    EXPECT_EQ(code(probe->registerChildParentTypeRel(type(34)->getNodeId(), type(47)->getNodeId())),
              OpcUa_BadReferenceNotAllowed);
    // A type as its own parent is the shortest possible loop.
    EXPECT_EQ(code(probe->registerChildParentTypeRel(type(34)->getNodeId(), type(34)->getNodeId())),
              OpcUa_BadReferenceNotAllowed);
    // The questions still end.
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(0, 34), Id(0, 99)));
    // HasChild still reaches 31 through its old parent, so the three refused attempts left its
    // entry alone.
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(0, 34), Id(0, 31)));
}

TEST_F(Types, InstancesAnswerByTheirOneTypeDefinition) {
    KwCmnPointer<QxServerBaseNode> baseType = node(8, 1, "BaseType");
    KwCmnPointer<QxServerBaseNode> objectType = node(8, 2, "ObjectType");
    KwCmnPointer<QxServerBaseNode> object = node(1, 3, "Object");
    ASSERT_EQ(link(object.get(), 40, objectType.get()), OpcUa_Good);
    // Enters the relation in the map directly, without a HasSubtype reference between the two
    // nodes.
    ASSERT_EQ(code(objectType->registerChildParentTypeRel(objectType->getNodeId(), baseType->getNodeId())),
              OpcUa_Good);
    NodeIdStruct typeId = objectType->getNodeId();
    NodeIdStruct baseId = baseType->getNodeId();
    // isOfUAType compares the node itself, so the object fails where its type passes.
    // isInstanceOfUaType first goes from the object to its type definition (reference type 40).
    EXPECT_FALSE(object->isOfUAType(&typeId, false));
    EXPECT_TRUE(objectType->isOfUAType(&typeId, false));
    EXPECT_TRUE(object->isInstanceOfUaType(&typeId, false));
    // The object's type definition is ObjectType, so BaseType matches only when subtypes are
    // admitted, as in the next line.
    EXPECT_FALSE(object->isInstanceOfUaType(&baseId, false));
    EXPECT_TRUE(object->isInstanceOfUaType_API(&baseId, true));

    // A plain object typed ConditionType is not a condition to the flat interface.
    KwCmnPointer<QxServerBaseNode> conditionType(new QxServerBaseNode(8u));
    conditionType->m_nodeId.setNumeric_API(0, 2782);
    ASSERT_EQ(code(m_root->addNode(conditionType.get())), OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> plain = node(1, 4, "Plain");
    ASSERT_EQ(link(plain.get(), 40, conditionType.get()), OpcUa_Good);
    NodeIdStruct condition = Id(0, 2782);
    EXPECT_TRUE(plain->isInstanceOfUaType(&condition, false));
    // Same reference and same question as the line above, but the flat call also wants the object
    // to be a QxServerCondition. The node `real` below differs in just that and passes.
    EXPECT_FALSE(plain->isInstanceOfUaType_API(&condition, false));
    KwCmnPointer<QxServerCondition> real(new QxServerCondition());
    real->m_nodeId.setNumeric_API(2, 5);
    ASSERT_EQ(link(real.get(), 40, conditionType.get()), OpcUa_Good);
    EXPECT_TRUE(real->isInstanceOfUaType_API(&condition, false));

    // Two type definitions: a reference type that became a HasTypeDefinition subtype after use.
    KwCmnPointer<QxServerReferenceType> custom(new QxServerReferenceType());
    custom->m_nodeId.setNumeric_API(2, 6);
    // A new reference type starts out abstract, and OPC UA allows no reference of an abstract
    // type, so the flag must go before the type is used.
    custom->setIsAbstract_API(false);
    ASSERT_EQ(code(m_root->addNode(custom.get())), OpcUa_Good);
    ASSERT_EQ(link(object.get(), 6, baseType.get()), OpcUa_BadReferenceTypeIdInvalid);  // ns 0 id 6 does not exist
    const NodeIdStruct customId = Id(2, 6);
    // At this moment custom is an ordinary reference type, so the object still has one type
    // definition. The order matters: the subtype link comes only afterwards.
    ASSERT_EQ(code(object->addReference(baseType.get(), &customId, false)), OpcUa_Good);
    // Now custom counts as a HasTypeDefinition, which gives the object two definitions: objectType
    // through 40 and baseType through custom.
    ASSERT_EQ(link(type(40).get(), 45, custom.get()), OpcUa_Good);
    // With two definitions the answer is false for both, even for the one that matched above and
    // even with subtypes admitted.
    EXPECT_FALSE(object->isInstanceOfUaType(&typeId, false));
    EXPECT_FALSE(object->isInstanceOfUaType(&baseId, true));
}

TEST_F(Types, BranchesOfTypes) {
    std::set<NodeIdStruct, NodeIdStruct_less> ids;
    // The branch includes its root: 34 itself, then 44, 45 and 46 and, below 44, 47 and 49.
    ASSERT_EQ(code(type(34)->getAllTypeIdsOfBranch(ids)), OpcUa_Good);
    std::set<unsigned int> numbers;
    for (const NodeIdStruct& id : ids) numbers.insert(id.m_identifier.numeric);
    EXPECT_EQ(numbers, (std::set<unsigned int>{34, 44, 45, 46, 47, 49}));
    // The set also marks what was visited. 44 is in it from the first call, so the walk stops at
    // its own root; a caller must pass a set without that id.
    EXPECT_EQ(code(type(44)->getAllTypeIdsOfBranch(ids)), OpcUa_BadInvalidState);
    EXPECT_EQ(ids.size(), 6u);  // unchanged: the own id was in already
    KwCmnPointer<QxServerBaseNode> object = node(1, 1, "Object");
    std::set<NodeIdStruct, NodeIdStruct_less> fresh;
    // Node class 1 is an object and no type, so there is no branch to collect and the set stays
    // empty.
    EXPECT_EQ(code(object->getAllTypeIdsOfBranch(fresh)), OpcUa_BadInvalidState);
    EXPECT_TRUE(fresh.empty());

    std::set<QxServerBaseNode*> visited;
    EXPECT_TRUE(type(44)->isTypeBranchWithoutInstances(visited));
    // The four are 44 itself and its subtypes 46, 47 and 49.
    EXPECT_EQ(visited.size(), 4u);
    KwCmnPointer<QxServerBaseNode> typed = node(1, 2, "Typed");
    ASSERT_EQ(link(typed.get(), 40, type(46).get()), OpcUa_Good);  // an "instance" of HasProperty
    // Starts from an empty set, so that the emptiness checked below is the result of the second
    // call.
    visited.clear();
    // The instance hangs on 46, not on 44: one used subtype is enough to make the whole branch
    // count as used.
    EXPECT_FALSE(type(44)->isTypeBranchWithoutInstances(visited));
    EXPECT_TRUE(visited.empty());
}

TEST_F(Types, ReferenceTypesKeepTheirFlagsAndNames) {
    KwCmnPointer<QxServerReferenceType> fresh(new QxServerReferenceType());
    EXPECT_TRUE(fresh->getIsAbstract_API());
    EXPECT_TRUE(fresh->getIsSymmetric_API());
    EXPECT_EQ(fresh->getNodeClass_API(), 32u);
    EXPECT_TRUE(fresh->isOfType(ApiClassType_ServerReferenceType));
    fresh->setIsAbstract_API(false);
    // While the type is symmetric its inverse name is answered with the display name. Turning the
    // flag off brings out a handle of its own.
    EXPECT_EQ(fresh->getInverseNameHandle_API(), fresh->getDisplayNameHandle_API());
    fresh->setIsSymmetric_API(false);
    EXPECT_NE(fresh->getInverseNameHandle_API(), fresh->getDisplayNameHandle_API());

    std::vector<std::pair<int, unsigned int>> log;
    KwCmnPointer<RecordingItem> item(new RecordingItem(&log, 1));
    item->attachToNode(fresh.get());
    DataValueStruct number;
    number.m_value.setInt32(1);
    // An Int32 is not taken for a Boolean. The single log entry checked below also shows that the
    // refused write notified nobody.
    EXPECT_EQ(code(fresh->setAttribute(QxAttributeId::Symmetric, &number, false)), OpcUa_BadTypeMismatch);
    DataValueStruct flag;
    flag.m_value.setBoolean(true);
    EXPECT_EQ(code(fresh->setAttribute(QxAttributeId::Symmetric, &flag, false)), OpcUa_Good);
    EXPECT_TRUE(fresh->getIsSymmetric_API());
    ASSERT_EQ(log.size(), 1u);
    // 9 is the attribute id of Symmetric, so the item heard of the attribute that was written.
    EXPECT_EQ(log[0].second, 9u);
    DataValueStruct out;
    ASSERT_EQ(code(fresh->getAttribute_API(QxAttributeId::IsAbstract, &out)), OpcUa_Good);
    EXPECT_FALSE(out.m_value.getBoolean());
    EXPECT_TRUE(fresh->hasAttribute_API(QxAttributeId::InverseName));
    // The item writes to the local log through a plain pointer, so it leaves the node before the
    // log goes out of scope.
    item->disconnectFromNode();

    const NodeIdStruct hasSubtype = Id(0, 45);
    // Each null argument has its own status: a null target is a bad NodeId, a null reference type
    // a bad ReferenceTypeId. The casts give the null arguments a definite type.
    EXPECT_EQ(code(fresh->addReference(static_cast<QxServerBaseNode*>(nullptr), &hasSubtype, false)),
              OpcUa_BadNodeIdInvalid);
    EXPECT_EQ(code(fresh->addReference(type(47).get(), static_cast<const NodeIdStruct*>(nullptr), false)),
              OpcUa_BadReferenceTypeIdInvalid);
    EXPECT_TRUE(QxServerReferenceType::isHierarchical(Id(0, 49)));
    EXPECT_FALSE(QxServerReferenceType::isHierarchical(Id(0, 40)));
}

TEST_F(Types, HasSubtypeBetweenReferenceTypesEntersRegistryAndMapAndRemovalTakesItOut) {
    KwCmnPointer<QxServerReferenceType> mine(new QxServerReferenceType());
    mine->m_nodeId.setNumeric_API(2, 700);
    mine->setIsAbstract_API(false);
    const size_t registered = m_root->getReferenceTypeCount();
    ASSERT_EQ(link(type(35).get(), 45, mine.get()), OpcUa_Good);
    EXPECT_EQ(m_root->getReferenceTypeCount(), registered + 1);
    EXPECT_TRUE(m_root->isRegisteredReferenceType(mine.get()));
    // The link names only 35 as parent. 33 is reached one step further up, which shows that the
    // new entry joined the existing chain.
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(2, 700), Id(0, 33)));
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    EXPECT_EQ(link(a.get(), 700, b.get()), OpcUa_BadReferenceTypeIdInvalid);  // ns 0
    const NodeIdStruct mineId = Id(2, 700);
    EXPECT_EQ(code(a->addReference(b.get(), &mineId, false)), OpcUa_Good);
    // Takes away the reference of type 700 before the type itself is unlinked below.
    EXPECT_EQ(code(a->removeReferencesTo_API(b.get())), OpcUa_Good);

    NodeIdStruct hasSubtype = Id(0, 45);
    // Removing the one HasSubtype reference undoes both effects of the link: the registry entry
    // and the map entry.
    ASSERT_EQ(code(type(35)->removeReferenceTo(mine.get(), &hasSubtype)), OpcUa_Good);
    EXPECT_FALSE(m_root->isRegisteredReferenceType(mine.get()));
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(2, 700), Id(0, 33)));
}

TEST_F(Types, ClearingATypeUnlinksItBothWays) {
    type(44)->clear();
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(0, 44), Id(0, 34)));
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(0, 47), Id(0, 44)));
    // The path 49, 47, 44, 34 is cut at 44. The next line shows that the step from 49 to 47, which
    // does not touch 44, survives.
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(0, 49), Id(0, 34)));
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(0, 49), Id(0, 47)));
    EXPECT_FALSE(m_root->isRegisteredReferenceType(type(44).get()));
}

TEST_F(Types, ANewNodeIdOfATypeRekeysTheMapAndTheRegistry) {
    // HasOrderedComponent is used by no reference: it may change its NodeId.
    KwCmnPointer<QxServerReferenceType> ordered = type(49);
    ASSERT_TRUE(m_root->isRegisteredReferenceType(ordered.get()));
    ASSERT_EQ(code(ordered->setNodeId(Id(3, 49), false)), OpcUa_Good);
    // The map is keyed by NodeId, so the entry has to move: the new id finds the parent and the
    // old one finds nothing.
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(3, 49), Id(0, 47)));
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(Id(0, 49), Id(0, 47)));
    EXPECT_TRUE(m_root->isRegisteredReferenceType(ordered.get()));
    const NodeIdStruct newId = Id(3, 49), oldId = Id(0, 49);
    // The registry must follow too: a lookup by the new id gives the same object, and one by the
    // old id gives a null pointer.
    EXPECT_EQ(m_root->getReferenceType(&newId).get(), ordered.get());
    EXPECT_TRUE(m_root->getReferenceType(&oldId).isNull());
    // The map stays a sound search tree: every other type is still found.
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(0, 46), Id(0, 31)));
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(0, 9006), Id(0, 32)));
    // A parent's new NodeId reaches its children's entries.
    ASSERT_EQ(code(type(47)->setNodeId(Id(3, 47), false)), OpcUa_Good);
    // The entry of 49 stores its parent's id. Had it kept ns=0;i=47, the walk would end there and
    // both this question and the next would fail.
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(3, 49), Id(3, 47)));
    EXPECT_TRUE(QxServerBaseNode::isSubtypeOf(Id(3, 49), Id(0, 31)));
}

}  // namespace types_test
