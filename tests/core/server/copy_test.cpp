/*
 * Checks that copying a tree of nodes gives a separate tree with ids of its own, whose references
 * join the copies to one another and leave the source as it was. The fixture builds a small graph
 * with a shared child and a loop, on top of the address space that its base class sets up. The
 * tests call copyTree_API on a node of that graph and read the result back through its forward
 * references. One test follows a copy from creation to its insertion into the root; the other
 * collects the trees that are refused.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxservermethod.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxservervariable.h"
#include "core/server/qxservervariabletype.h"
#include "utils/log_capture.h"

namespace copy_test {

namespace {

/* A tree in namespace 2 (V2 in namespace 3):
 *   Folder --Organizes--> Obj (type T, a subtype of BaseObjectType)
 *   Obj --HasComponent--> V1, V2, Sub;  Sub --HasComponent--> V1 (shared);  Sub --Organizes--> Obj (a loop)
 *   Obj --HasProperty--> Prop */
class Copy : public AddressSpaceTest {
protected:
    // Types go in before the objects that name them: 58 and 10 are added to the root before
    // object() passes them to init_API. The references come last, when both ends exist. A failed
    // ASSERT returns from here, and googletest then skips the test body.
    void SetUp() override {
        AddressSpaceTest::SetUp();
        for (unsigned int number : {24u, 6u}) {
            KwCmnPointer<QxServerBaseNode> type(new QxServerBaseNode(QxNodeClass::DataType));
            type->m_nodeId.setNumeric_API(0, number);
            ASSERT_EQ(code(m_root->addNode(type.get())), OpcUa_Good);
            // The local pointer ends with each pass of the loop, so m_keep holds a further
            // reference to the node until TearDown.
            m_keep.push_back(type);
        }
        KwCmnPointer<QxServerObjectType> baseObjectType(new QxServerObjectType());
        baseObjectType->m_nodeId.setNumeric_API(0, 58);
        ASSERT_EQ(code(m_root->addNode(baseObjectType.get())), OpcUa_Good);
        KwCmnPointer<QxServerVariableType> variableType(new QxServerVariableType());
        variableType->m_nodeId.setNumeric_API(0, 63);
        ASSERT_EQ(code(m_root->addNode(variableType.get())), OpcUa_Good);
        m_type = new QxServerObjectType();
        m_type->m_nodeId.setNumeric_API(2, 10);
        ASSERT_EQ(code(m_root->addNode(m_type.get())), OpcUa_Good);
        // Reference type 45 from 58 to 10 makes m_type a subtype, so Obj is an object whose type
        // lies outside namespace 0.
        ASSERT_EQ(link(baseObjectType.get(), 45, m_type.get()), OpcUa_Good);
        m_keep.push_back(baseObjectType.get());
        m_keep.push_back(variableType.get());

        m_manager = new QxServerNodeIdManager();
        ASSERT_EQ(code(m_manager->setIdentifierType(static_cast<tagEnumIdentifierType>(0))), OpcUa_Good);
        m_root->setNodeIdManager(m_manager.get());

        m_folder = object(2, 200, "Folder", 58);
        m_obj = object(2, 100, "Obj", 10);
        m_v1 = variable(2, 101, "V1", 11);
        m_v2 = variable(3, 102, "V2", 12);
        m_sub = object(2, 103, "Sub", 58);
        m_prop = variable(2, 104, "Prop", 13);
        ASSERT_EQ(link(m_folder.get(), 35, m_obj.get()), OpcUa_Good);
        ASSERT_EQ(link(m_obj.get(), 47, m_v1.get()), OpcUa_Good);
        ASSERT_EQ(link(m_obj.get(), 47, m_v2.get()), OpcUa_Good);
        ASSERT_EQ(link(m_obj.get(), 47, m_sub.get()), OpcUa_Good);
        ASSERT_EQ(link(m_sub.get(), 47, m_v1.get()), OpcUa_Good);
        ASSERT_EQ(link(m_sub.get(), 35, m_obj.get()), OpcUa_Good);
        ASSERT_EQ(link(m_obj.get(), 46, m_prop.get()), OpcUa_Good);
    }
    // The root receives a plain pointer to the manager, so it is told to forget it before
    // m_manager lets go. The base class comes last because it owns the set-up of m_root, which is
    // still used in the first step.
    void TearDown() override {
        m_root->setNodeIdManager(nullptr);
        m_manager = nullptr;
        m_keep.clear();
        m_type = nullptr;
        m_folder = m_obj = m_sub = nullptr;
        m_v1 = m_v2 = m_prop = nullptr;
        AddressSpaceTest::TearDown();
    }

    // The type's namespace follows from its number: 10 gives Id(2, 10), the fixture's own type,
    // and 58 gives Id(0, 58). Failures are reported with EXPECT because a fatal ASSERT can't be
    // used in a function that returns a value.
    KwCmnPointer<QxServerObject> object(unsigned short ns, unsigned int number, const char* text, unsigned int type) {
        KwCmnPointer<QxServerObject> o(new QxServerObject());
        o->m_nodeId.setNumeric_API(ns, number);
        QualifiedNameStruct name(text, ns);
        o->setBrowseName_API(&name);
        NodeIdStruct typeId = Id(type == 10 ? 2 : 0, type);
        EXPECT_EQ(code(o->init_API(&typeId)), OpcUa_Good);
        return o;
    }
    // The browse name shares the namespace of the node id. V1, V2 and Prop get the different
    // values 11, 12 and 13, so a copied value tells which source it came from.
    KwCmnPointer<QxServerVariable> variable(unsigned short ns, unsigned int number, const char* text, int value) {
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        v->m_nodeId.setNumeric_API(ns, number);
        QualifiedNameStruct name(text, ns);
        v->setBrowseName_API(&name);
        EXPECT_EQ(code(v->init_API(nullptr)), OpcUa_Good);
        DataValueStruct data;
        data.m_value.setInt32(value);
        EXPECT_EQ(code(v->setDataValue_API(&data)), OpcUa_Good);
        return v;
    }
    // The forward targets of a node over one reference type, by BrowseName text.
    static std::vector<QxServerBaseNode*> targets(QxServerBaseNode* source, unsigned int referenceType) {
        std::vector<QxServerBaseNode*> found;
        // Stops at the first entry whose source is another node, so the result depends on the map
        // listing forward references ahead of inverse ones. The pointers returned own nothing and
        // are good only while the nodes live.
        for (const auto& entry : source->getReferences()) {
            const NodeReference* r = entry.second.get();
            if (r->m_sourceNode != source) break;
            if (r->m_referenceType->getNodeId() == Id(0, referenceType)) found.push_back(r->m_targetNode.get());
        }
        return found;
    }
    static QxServerBaseNode* named(const std::vector<QxServerBaseNode*>& nodes, const char* text) {
        // The null test comes first because a std::string can't be built from a null name. The
        // first match wins, and no match gives nullptr.
        for (QxServerBaseNode* n : nodes)
            if (n->getBrowseName().m_name != nullptr && std::string(n->getBrowseName().m_name) == text) return n;
        return nullptr;
    }

    KwCmnPointer<QxServerNodeIdManager> m_manager;
    KwCmnPointer<QxServerObjectType> m_type;
    KwCmnPointer<QxServerObject> m_folder, m_obj, m_sub;
    KwCmnPointer<QxServerVariable> m_v1, m_v2, m_prop;
    std::vector<KwCmnPointer<QxServerBaseNode>> m_keep;
};

TEST_F(Copy, ATreeIsCopiedOnceWithItsInnerReferencesOnly) {
    // Taken before the copy, so the comparison after it shows that copying alone adds no node to
    // the root.
    const size_t before = m_root->getNodeCount();
    QxServerBaseNode* raw = nullptr;
    ASSERT_EQ(code(m_obj->copyTree_API(&raw)), OpcUa_Good);
    ASSERT_NE(raw, nullptr);
    KwCmnPointer<QxServerBaseNode> copy(raw);
    raw->release();  // the caller's reference, now held by copy
    EXPECT_EQ(m_root->getNodeCount(), before);

    EXPECT_EQ(copy->getNodeClass_API(), QxNodeClass::Object);
    EXPECT_EQ(copy->getNodeId().m_namespaceIndex, 2);
    EXPECT_NE(copy->getNodeId(), m_obj->getNodeId());
    EXPECT_EQ(std::string(copy->getBrowseName().m_name), "Obj");
    ASSERT_NE(copy->getTypeAddress(), nullptr);
    // The type isn't part of the copied tree: the copy names the same type node as its source, ns
    // 2 number 10.
    EXPECT_EQ(*copy->getTypeAddress(), Id(2, 10));

    const std::vector<QxServerBaseNode*> components = targets(copy.get(), 47);
    ASSERT_EQ(components.size(), 3u);
    QxServerBaseNode* v1 = named(components, "V1");
    QxServerBaseNode* v2 = named(components, "V2");
    QxServerBaseNode* sub = named(components, "Sub");
    ASSERT_TRUE(v1 != nullptr && v2 != nullptr && sub != nullptr);
    std::set<QxServerBaseNode*> sources{m_v1.get(), m_v2.get(), m_sub.get(), m_prop.get(), m_obj.get()};
    // A component found among the sources would mean that the copy still points into the original
    // tree.
    for (QxServerBaseNode* n : {v1, v2, sub}) EXPECT_EQ(sources.count(n), 0u);
    // A new id stays in the namespace of its own source, not in that of the tree's top: V2's copy
    // is in 3, while the copies of Obj and V1 are in 2.
    EXPECT_EQ(v2->getNodeId().m_namespaceIndex, 3);
    EXPECT_EQ(v1->getNodeId().m_namespaceIndex, 2);
    EXPECT_EQ(dynamic_cast<QxServerVariable*>(v1)->getDataValue().m_value.getInt32(), 11);
    // Reached twice, copied once; the loop back to Obj leads to its copy.
    EXPECT_EQ(targets(sub, 47), std::vector<QxServerBaseNode*>{v1});
    EXPECT_EQ(targets(sub, 35), std::vector<QxServerBaseNode*>{copy.get()});
    QxServerBaseNode* prop = named(targets(copy.get(), 46), "Prop");
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(dynamic_cast<QxServerVariable*>(prop)->getDataValue().m_value.getInt32(), 13);

    // The folder outside the tree organizes the source only.
    size_t inverse = 0;
    // Reads the whole map, because targets() leaves off where the inverse entries start. One entry
    // is expected, from the copy of Sub; a second one would be the folder's reference, carried
    // over by mistake.
    for (const auto& entry : copy->getReferences())
        if (entry.second->m_targetNode.get() == copy.get()) {
            ++inverse;
            EXPECT_EQ(entry.second->m_sourceNode, sub);
        }
    EXPECT_EQ(inverse, 1u);
    EXPECT_EQ(targets(m_folder.get(), 35), std::vector<QxServerBaseNode*>{m_obj.get()});
    for (QxServerBaseNode* n : {copy.get(), v1, v2, sub, prop})
        EXPECT_TRUE(m_root->getNodeInternal(&n->getNodeId()).isNull()) << n->getNodeId().toString();

    // The caller puts the copy where it wants it.
    ASSERT_EQ(link(m_folder.get(), 35, copy.get()), OpcUa_Good);
    // Called on the top node alone, yet afterwards the root finds all five copies. The comparison
    // below is by pointer, so these must be the very instances made by the copy.
    ASSERT_EQ(code(copy->insertTree_API()), OpcUa_Good);
    for (QxServerBaseNode* n : {copy.get(), v1, v2, sub, prop})
        EXPECT_EQ(m_root->getNodeInternal(&n->getNodeId()).get(), n);
}

TEST_F(Copy, RefusedTrees) {
    LogCapture log;
    // A method below the start.
    KwCmnPointer<QxServerMethod> method(new QxServerMethod());
    // The method hangs under Sub, two steps below Obj, so the refusal has to come from walking the
    // tree and not from a look at the start node.
    method->m_nodeId.setNumeric_API(2, 300);
    ASSERT_EQ(code(m_root->addNode(method.get())), OpcUa_Good);
    ASSERT_EQ(link(m_sub.get(), 47, method.get()), OpcUa_Good);
    // A value other than null, never dereferenced, so that the check after the call proves that a
    // refused copy writes nullptr to the caller's pointer.
    QxServerBaseNode* copy = reinterpret_cast<QxServerBaseNode*>(1);
    EXPECT_EQ(code(m_obj->copyTree_API(&copy)), 0x80000000u);
    EXPECT_EQ(copy, nullptr);

    // Any node of namespace 0, the start or below it.
    KwCmnPointer<QxServerObject> standard = object(0, 5000, "Standard", 58);
    EXPECT_EQ(code(standard->copyTree_API(&copy)), OpcUa_BadSourceNodeIdInvalid);
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged = logged || r.message == "Copy of node in namespace 0 is not allowed";
    EXPECT_TRUE(logged);
    KwCmnPointer<QxServerObject> top = object(2, 400, "Top", 58);
    ASSERT_EQ(link(top.get(), 47, standard.get()), OpcUa_Good);
    EXPECT_EQ(code(top->copyTree_API(&copy)), OpcUa_BadSourceNodeIdInvalid);

    // An object without type definition.
    KwCmnPointer<QxServerBaseNode> untyped = node(QxNodeClass::Object, 401, "Untyped");
    KwCmnPointer<QxServerObject> parent = object(2, 402, "Parent", 58);
    // Parent has a type of its own, so the refusal must come from its child.
    ASSERT_EQ(link(parent.get(), 47, untyped.get()), OpcUa_Good);
    EXPECT_EQ(code(parent->copyTree_API(&copy)), 0x80000000u);
    // The same tree gave another code one line earlier, which shows that the missing result
    // pointer is noticed before the tree is examined.
    EXPECT_EQ(code(parent->copyTree_API(nullptr)), OpcUa_BadInvalidArgument);
}

}  // namespace

}  // namespace copy_test
