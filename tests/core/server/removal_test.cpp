#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxserverobjecttype.h"

namespace removal_test {

namespace {

/* Removal cases over small hierarchies of namespace-2 nodes. Every object
 * carries a HasTypeDefinition to the object type T (itself a subtype of
 * Base), so a node keeps a reference when its parents go; what a removal
 * takes is then decided by the hierarchy alone. */
class Removal : public AddressSpaceTest {
protected:
    void SetUp() override {
        AddressSpaceTest::SetUp();
        m_base = typeNode(900, "Base");
        m_type = typeNode(901, "T");
        ASSERT_EQ(link(m_base.get(), 45, m_type.get()), OpcUa_Good);
    }

    KwCmnPointer<QxServerBaseNode> typeNode(unsigned int number, const char* name) {
        KwCmnPointer<QxServerObjectType> t(new QxServerObjectType());
        t->m_nodeId.setNumeric_API(2, number);
        QualifiedNameStruct browseName(name, 2);
        t->setBrowseName_API(&browseName);
        EXPECT_EQ(code(m_root->addNode(t.get())), OpcUa_Good);
        return KwCmnPointer<QxServerBaseNode>(t.get());
    }

    // An object named by a letter, typed T.
    QxServerBaseNode* object(const std::string& name) {
        auto it = m_nodes.find(name);
        if (it != m_nodes.end()) return it->second.get();
        KwCmnPointer<QxServerBaseNode> n = node(1, 100 + static_cast<unsigned int>(m_nodes.size()), name.c_str());
        EXPECT_EQ(link(n.get(), 40, m_type.get()), OpcUa_Good);
        m_nodes[name] = n;
        return n.get();
    }

    // "F>O" Organizes, "O-C" HasComponent, "O.P" HasProperty, "O~M" HasModellingRule.
    void build(const std::vector<std::string>& links) {
        for (const std::string& text : links) {
            const size_t at = text.find_first_of(">-.~");
            ASSERT_NE(at, std::string::npos) << text;
            const unsigned int type = text[at] == '>' ? 35 : text[at] == '-' ? 47 : text[at] == '.' ? 46 : 37;
            ASSERT_EQ(link(object(text.substr(0, at)), type, object(text.substr(at + 1))), OpcUa_Good) << text;
        }
    }

    // The names of the nodes still in the index.
    std::set<std::string> remaining() {
        std::set<std::string> names;
        for (const auto& entry : m_nodes)
            if (find(2, entry.second->getNodeId().getNumeric()).get() == entry.second.get()) names.insert(entry.first);
        return names;
    }

    // Every reference of every indexed node leads to a node that is indexed itself.
    void expectNoDanglingReferences() {
        for (const auto& n : m_root->getNodesInOrder()) {
            for (const auto& entry : n->getReferences()) {
                const NodeReference* reference = entry.second.get();
                const bool forward = reference->m_sourceNode == n.get();
                QxServerBaseNode* other = forward ? reference->m_targetNode.get() : reference->m_sourceNode;
                ASSERT_NE(other, nullptr) << n->getNodeId().toString();
                EXPECT_EQ(find(other->getNodeId().m_namespaceIndex, other->getNodeId().getNumeric()).get(), other)
                    << n->getNodeId().toString() << " holds a reference to a removed node";
            }
        }
    }

    KwCmnPointer<QxServerBaseNode> m_base;
    KwCmnPointer<QxServerBaseNode> m_type;
    std::map<std::string, KwCmnPointer<QxServerBaseNode>> m_nodes;
};

struct Case {
    const char* name;
    std::vector<std::string> links;
    const char* removed;
    bool tree;
    std::set<std::string> left;
};

}  // namespace

TEST_F(Removal, TreesTakeWhatHangsOnlyOnThem) {
    const Case cases[] = {
        {"a leaf alone", {"G>X"}, "X", true, {"G"}},
        {"a folder with its objects, components and properties",
         {"F>A", "F>B", "A-C", "C.P", "B.Q", "G>H"}, "F", true, {"G", "H"}},
        {"an object also organised elsewhere stays with its subtree",
         {"F>A", "F>B", "G>B", "B-C", "C.P"}, "F", true, {"G", "B", "C", "P"}},
        {"a shared property stays", {"F>A", "A.P", "G>H", "H.P"}, "F", true, {"G", "H", "P"}},
        {"a loop below the node goes whole", {"F>A", "A-B", "B>A", "B.P"}, "F", true, {}},
        {"a loop with an outside parent stays whole", {"F>A", "A-B", "B>A", "G>B"}, "F", true, {"G", "A", "B"}},
        {"below a kept loop everything stays", {"F>A", "A-B", "B-C", "C>B", "G>C", "C.P"}, "F", true,
         {"G", "B", "C", "P"}},
        {"non-hierarchical targets stay", {"F>A", "A~M", "G>M"}, "F", true, {"G", "M"}},
        {"a modelling rule held by nothing else stays too", {"F>A", "A~M"}, "F", true, {"M"}},
        {"without the tree flag the children stay", {"F>A", "A-B"}, "F", false, {"A", "B"}},
        {"a middle node takes its own subtree only", {"F>A", "A-B", "B.P"}, "A", true, {"F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.links);
        QxServerBaseNode* removed = object(c.removed);
        EXPECT_EQ(code(removed->remove_API(c.tree)), OpcUa_Good);
        EXPECT_EQ(remaining(), c.left);
        EXPECT_EQ(m_root->getNodesToDeleteCount(), 0u);
        expectNoDanglingReferences();
        // The type and its supertype stay in every case.
        EXPECT_EQ(find(2, 901).get(), m_type.get());
        EXPECT_EQ(find(2, 900).get(), m_base.get());
        for (const auto& entry : m_nodes) entry.second->remove_API(false);
        m_nodes.clear();
        EXPECT_EQ(m_type->getReferenceCount(), 1u);
    }
}

TEST_F(Removal, ANodeAlreadyMarkedAnswersNodeIdExists) {
    build({"F>A"});
    QxServerBaseNode* folder = object("F");
    ASSERT_EQ(code(m_root->addNodeToDelete(folder)), OpcUa_Good);
    EXPECT_EQ(code(folder->remove_API(false)), OpcUa_BadNodeIdExists);
    // The marked node is erased all the same.
    EXPECT_EQ(remaining(), (std::set<std::string>{"A"}));
    EXPECT_EQ(m_root->getNodesToDeleteCount(), 0u);
}

TEST_F(Removal, ADeepChainIsRemovedAsATree) {
    // Deeper than any thread stack could take with a recursion per level.
    const unsigned int depth = 100000;
    const size_t before = m_root->getNodeCount();
    KwCmnPointer<QxServerBaseNode> first = node(1, 1000, "N");
    KwCmnPointer<QxServerBaseNode> parent = first;
    for (unsigned int i = 1; i < depth; ++i) {
        KwCmnPointer<QxServerBaseNode> child = node(1, 1000 + i, "N");
        ASSERT_EQ(link(parent.get(), 35, child.get()), OpcUa_Good);
        parent = child;
    }
    // The bottom node loops back to the middle of the chain: one large component.
    ASSERT_EQ(link(parent.get(), 47, find(2, 1000 + depth / 2).get()), OpcUa_Good);
    parent = nullptr;
    ASSERT_EQ(m_root->getNodeCount(), before + depth);
    EXPECT_EQ(code(first->remove_API(true)), OpcUa_Good);
    EXPECT_EQ(m_root->getNodeCount(), before);
    EXPECT_EQ(first->getReferenceCount(), 0u);
}

}  // namespace removal_test
