/*
 * Checks how one node of the server address space is reached from another: by text path, by array
 * of names, by relative path, by a search over references and by a reference iterator. The fixture
 * builds one small tree before each test, and most results are compared with its members by
 * pointer. Two nodes named B hang below A, so the order in which references are followed decides
 * several results. Raw node pointers handed out by the _API getters carry a reference that the
 * test gives back with release().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <list>

#include "address_space_fixture.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/types/recordarray.h"
#include "core/types/relativepathstruct.h"
#include "core/types/servicestructs.h"
#include "utils/log_capture.h"

namespace paths_test {

namespace {

class Paths : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        // Root -Organizes-> A -HasComponent-> B -HasProperty-> C; A -HasProperty-> B2 (also named B).
        m_top = node(1, 1, "Top");
        // The first argument is the node class, 1 for an object and 2 for a variable, and the
        // second the numeric id. The two nodes named B differ in class, which lets the tests see
        // which one a lookup picked.
        m_a = node(1, 2, "A");
        m_b = node(1, 3, "B");
        m_c = node(2, 4, "C");
        m_b2 = node(2, 5, "B");
        ASSERT_EQ(link(m_top.get(), 35, m_a.get()), OpcUa_Good);
        ASSERT_EQ(link(m_a.get(), 47, m_b.get()), OpcUa_Good);
        ASSERT_EQ(link(m_b.get(), 46, m_c.get()), OpcUa_Good);
        // Linked last, yet a lookup of the name B meets this node first, because its reference
        // type 46 sorts before 47.
        ASSERT_EQ(link(m_a.get(), 46, m_b2.get()), OpcUa_Good);
    }

    static RelativePathElementStruct Element(unsigned int type, bool inverse, const char* name) {
        RelativePathElementStruct element;
        element.m_referenceTypeId = Id(0, type);
        element.m_isInverse = inverse ? 1 : 0;
        element.m_includeSubtypes = 1;
        // Without a name the element matches any target, which a relative path allows in its last
        // element only.
        if (name != nullptr) element.m_targetName.setNameAndIndex_API(name, 2);
        return element;
    }

    KwCmnPointer<QxServerBaseNode> m_top, m_a, m_b, m_c, m_b2;
};

}  // namespace

TEST_F(Paths, TextPathsFollowHierarchicalReferences) {
    // Each step takes the first match and does not go back: 2:A/2:B/2:C ends at B2, which has no
    // children, although C exists below the other B. A trailing slash is accepted, while a leading
    // or doubled one is not, and 99999 does not fit a 16-bit namespace index.
    struct Case {
        const char* text;
        QxServerBaseNode* expected;
    } cases[] = {
        {"2:A", m_a.get()},   {"2:A/2:B", m_b2.get()}, {"2:A/2:B/", m_b2.get()}, {"2:A.2:B", nullptr},
        {"2:A<x>", nullptr},  {"2:A//2:B", nullptr},   {"/2:A", nullptr},        {"A", nullptr},
        {"", m_top.get()},    {"2:Z", nullptr},        {"2:A/2:B/2:C", nullptr}, {"99999:A", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(m_top->simpleTranslateBrowsePath(std::string(c.text)), c.expected);
    }
    QualifiedNameStruct names[] = {QualifiedNameStruct("A", 2), QualifiedNameStruct("B", 2)};
    EXPECT_EQ(m_top->simpleTranslateBrowsePath(names, 0), m_top.get());
    EXPECT_EQ(m_top->simpleTranslateBrowsePath(static_cast<const QualifiedNameStruct*>(nullptr), 2), nullptr);
    const QualifiedNameStruct* pointers[] = {&names[0], &names[1]};
    // A count of 0 gives null for an array of pointers, but the start node for an array of names.
    EXPECT_EQ(m_top->simpleTranslateBrowsePath(pointers, 0), nullptr);
    EXPECT_EQ(m_top->simpleTranslateBrowsePath(pointers, 2), m_b2.get());
    const QualifiedNameStruct* withNull[] = {&names[0], nullptr};
    EXPECT_EQ(m_top->simpleTranslateBrowsePath(withNull, 2), nullptr);
    // The child getters check the class.
    EXPECT_TRUE(m_top->getVariable("2:A/2:B").isNull() == false);
    // The path stops at B2, a variable. The getter does not go on to the object of the same name.
    EXPECT_TRUE(m_top->getObject("2:A/2:B").isNull());
    QxServerBaseNode* handed = m_top->getObject_API("2:A");
    ASSERT_EQ(handed, m_a.get());
    handed->release();
    // A null text is the empty path: the node itself.
    handed = m_top->getObject_API(static_cast<const char*>(nullptr));
    ASSERT_EQ(handed, m_top.get());
    handed->release();
    EXPECT_EQ(m_top->getVariable_API("2:A/2:Z"), nullptr);
}

TEST_F(Paths, RelativePathsExpandEveryNodeOfEveryStep) {
    std::list<KwCmnPointer<QxServerBaseNode>> targets;
    RelativePathStruct empty;
    ASSERT_EQ(code(m_top->translateBrowsePath(empty, targets)), OpcUa_Good);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.front().get(), m_top.get());

    RelativePathStruct path;
    RelativePathElementStruct first = Element(33, false, nullptr);
    RelativePathElementStruct second = Element(33, false, "B");
    path.addElement(&first);
    path.addElement(&second);
    targets.clear();
    // The list holds C beforehand to show that a refused path leaves the caller's list untouched.
    // The path is refused because its first element has no name and is not the last.
    targets.push_back(m_c.get());
    EXPECT_EQ(code(m_top->translateBrowsePath(path, targets)), OpcUa_BadBrowseNameInvalid);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.front().get(), m_c.get());

    RelativePathStruct toAll;
    RelativePathElementStruct named = Element(33, false, "A");
    RelativePathElementStruct any = Element(33, false, nullptr);
    toAll.addElement(&named);
    toAll.addElement(&any);
    // Success replaces the content of the list: C is gone and only the two children of A are in
    // it.
    ASSERT_EQ(code(m_top->translateBrowsePath(toAll, targets)), OpcUa_Good);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets.front().get(), m_b2.get());  // HasProperty (46) sorts before HasComponent (47)
    EXPECT_EQ(targets.back().get(), m_b.get());

    ReferenceDescriptionStruct* descriptions = nullptr;
    unsigned int count = 0;
    // This form returns one description per target in an array that the caller frees with its
    // count.
    ASSERT_EQ(code(m_top->translateBrowsePath(toAll, &descriptions, &count)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(descriptions[0].m_referenceTypeId == Id(0, 46));
    EXPECT_TRUE(descriptions[1].m_referenceTypeId == Id(0, 47));
    EXPECT_TRUE(descriptions[1].m_nodeId.m_nodeId == m_b->getNodeId());
    EXPECT_EQ(descriptions[1].m_isForward, 1);
    EXPECT_EQ(descriptions[1].m_nodeClass, 1u);
    RecordArray::Delete(descriptions, count);
    // No reference is followed for an empty path, so the start node is described with a null
    // reference type.
    ASSERT_EQ(code(m_top->translateBrowsePath(empty, &descriptions, &count)), OpcUa_Good);
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(descriptions[0].m_nodeId.m_nodeId == m_top->getNodeId());
    EXPECT_TRUE(descriptions[0].m_referenceTypeId.isNull_API());
    RecordArray::Delete(descriptions, count);
}

TEST_F(Paths, AlternatingStepsDoNotMultiplyTheLists) {
    // A folder with many children: down to all, up to the folder, down again...
    KwCmnPointer<QxServerBaseNode> folder = node(1, 100, "Folder");
    std::vector<KwCmnPointer<QxServerBaseNode>> children;
    for (unsigned int i = 0; i < 50; ++i) {
        children.push_back(node(1, 200 + i, "Child"));
        ASSERT_EQ(link(folder.get(), 35, children.back().get()), OpcUa_Good);
    }
    RelativePathStruct path;
    // Every down step reaches 50 children and every up step leads them all back to one folder. If
    // equal nodes were not merged after a step, each round would multiply the list by 50, and 12
    // rounds would ask for 50 to the power of 12 entries.
    for (int step = 0; step < 12; ++step) {
        RelativePathElementStruct down = Element(33, false, "Child");
        RelativePathElementStruct up = Element(33, true, "Folder");
        path.addElement(&down);
        path.addElement(&up);
    }
    std::list<KwCmnPointer<QxServerBaseNode>> targets;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(code(folder->translateBrowsePath(path, targets)), OpcUa_Good);
    // The limit is wide on purpose: it tells merged lists from exploding ones and does not measure
    // speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.front().get(), folder.get());
    // A trailing down step gives each child once.
    RelativePathElementStruct down = Element(33, false, "Child");
    path.addElement(&down);
    ASSERT_EQ(code(folder->translateBrowsePath(path, targets)), OpcUa_Good);
    EXPECT_EQ(targets.size(), 50u);
}

TEST_F(Paths, FindNodesAndParents) {
    LogCapture logs;
    const NodeIdStruct hierarchical = Id(0, 33);
    QualifiedNameStruct b("B", 2);
    QualifiedNameStruct anyName;
    // A search needs one direction. Both gives null here, an empty list from findNodes and
    // BadInvalidArgument from findNode_API.
    EXPECT_EQ(m_a->findNode(QxBrowseDirection::Both, &hierarchical, true, b), nullptr);
    EXPECT_EQ(m_a->findNode(QxBrowseDirection::Forward, &hierarchical, true, b), m_b2.get());
    EXPECT_EQ(m_a->findNodes(QxBrowseDirection::Forward, &hierarchical, true, anyName).size(), 2u);
    EXPECT_EQ(m_a->findNodes(QxBrowseDirection::Forward, &hierarchical, true, b).size(), 2u);
    QualifiedNameStruct top("Top", 2);
    EXPECT_EQ(m_a->findNodes(QxBrowseDirection::Inverse, &hierarchical, true, top).size(), 1u);
    EXPECT_TRUE(m_a->findNodes(QxBrowseDirection::Both, &hierarchical, true, anyName).empty());
    void** nodes = nullptr;
    unsigned long count = 0;
    // The caller owns the array and one reference on each node in it, so the nodes are released
    // first and the array freed after them.
    ASSERT_EQ(code(m_a->findNode_API(QxBrowseDirection::Forward, &hierarchical, true, &b, &nodes, &count)),
              OpcUa_Good);
    ASSERT_EQ(count, 2u);
    for (unsigned long i = 0; i < count; ++i) static_cast<QxServerBaseNode*>(nodes[i])->release();
    QxFreeMemory(nodes);
    EXPECT_EQ(code(m_a->findNode_API(QxBrowseDirection::Both, &hierarchical, true, &b, &nodes, &count)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_a->findNode_API(QxBrowseDirection::Forward, nullptr, true, &b, &nodes, &count)),
              OpcUa_BadInvalidArgument);

    EXPECT_EQ(m_b->findComponentParent(), m_a.get());
    EXPECT_EQ(m_c->findPropertyParent(), m_b.get());
    // The top node has no parent, so the search fails and leaves the log record looked for below.
    EXPECT_EQ(m_top->findComponentParent(), nullptr);
    bool logged = false;
    for (const auto& record : logs.records())
        logged |= record.message == "Failed to browse for component parent: BadNodeIdUnknown";
    EXPECT_TRUE(logged);
}

TEST_F(Paths, AttributeValuesThroughPathsAnswerTheTrunkOfAConditionBranch) {
    KwCmnPointer<QxServerCondition> trunk(new QxServerCondition());
    trunk->m_nodeId.setNumeric_API(2, 50);
    KwCmnPointer<QxServerCondition> branch(new QxServerCondition());
    branch->m_nodeId.setNumeric_API(2, 51);
    QualifiedNameStruct name("Alarm", 2);
    branch->setBrowseName_API(&name);
    branch->setTrunk(trunk.get());
    ASSERT_EQ(link(m_top.get(), 47, branch.get()), OpcUa_Good);
    ValueStruct value;
    // The child found by name is the branch with id 51, but the value read is 50, the id of its
    // trunk.
    ASSERT_EQ(code(m_top->getAttributeValue(&name, 1, QxAttributeId::NodeId, &value)), OpcUa_Good);
    ASSERT_EQ(value.getDataType(), ValueStruct::DataTypeNodeId);
    EXPECT_TRUE(*static_cast<const NodeIdStruct*>(value.getScalarRecord()) == Id(2, 50));
    ASSERT_EQ(code(m_top->getAttributeValue(&name, 1, QxAttributeId::BrowseName, &value)), OpcUa_Good);
    EXPECT_EQ(value.getDataType(), ValueStruct::DataTypeQualifiedName);
    QualifiedNameStruct missing("Missing", 2);
    // The value still holds the browse name from the read before. A failed lookup must clear it,
    // so that no old result is taken for a new one.
    EXPECT_EQ(code(m_top->getAttributeValue(&missing, 1, QxAttributeId::NodeId, &value)), 0x80000000u);
    EXPECT_TRUE(value.isNull());
}

TEST_F(Paths, ReferenceIteratorsHoldCopiesOfWhatTheSearchFound) {
    NodeIdStruct hierarchical = Id(0, 33);
    // Unlike the node searches, the iterator accepts Both: forward references come first, ordered
    // by type, then the inverse one. The last argument selects the fields to fill, and with 0 an
    // entry has its node id but neither reference type nor browse name.
    QxServerReferenceIterator* bare = m_a->getReferenceIterator_API(QxBrowseDirection::Both, &hierarchical, true, 0, 0);
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(bare->getCount(), 3u);  // B2, B forward, Top inverse
    EXPECT_TRUE(bare->getReferenceDescriptionHandle_API()->m_nodeId.m_nodeId == m_b2->getNodeId());
    EXPECT_TRUE(bare->getReferenceDescriptionHandle_API()->m_referenceTypeId.isNull_API());
    EXPECT_EQ(bare->getReferenceDescriptionHandle_API()->m_browseName.m_name, nullptr);
    // Five moves over three entries: moving past the end is harmless, and the handle then gives an
    // empty description instead of null.
    for (int i = 0; i < 5; ++i) bare->moveNext_API();
    EXPECT_TRUE(bare->isEnd_API());
    EXPECT_TRUE(bare->getReferenceDescriptionHandle_API()->m_nodeId.m_nodeId.isNull_API());
    bare->release();

    // With 0x3F the six optional fields are asked for. The type definition still stays null, since
    // the top node has no reference to one.
    QxServerReferenceIterator* full = m_a->getReferenceIterator_API(QxBrowseDirection::Inverse, &hierarchical, true,
                                                                    0, 0x3F);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->getCount(), 1u);
    const ReferenceDescriptionStruct* entry = full->getReferenceDescriptionHandle_API();
    EXPECT_TRUE(entry->m_nodeId.m_nodeId == m_top->getNodeId());
    EXPECT_TRUE(entry->m_referenceTypeId == Id(0, 35));
    EXPECT_EQ(entry->m_isForward, 0);
    EXPECT_EQ(entry->m_nodeClass, 1u);
    EXPECT_STREQ(entry->m_browseName.m_name, "Top");
    EXPECT_TRUE(entry->m_typeDefinition.m_nodeId.isNull_API());
    EXPECT_FALSE(full->isEnd_API());
    full->moveNext_API();
    EXPECT_TRUE(full->isEnd_API());
    full->release();
}

}  // namespace paths_test
