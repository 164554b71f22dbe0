/*
 * Checks how NodeIds are generated and how the namespace and server URI tables behave, including
 * the variables that mirror them. SetUp enters two URIs, so a test's own namespaces start at index
 * 2. Generator tests ask a QxServerNodeIdManager for ids and follow its counter, which the
 * numeric, string and opaque forms share. Table tests change the tables through m_root and compare
 * the entries with the nodes 2255 and 2254 of namespace 0, whose absence or wrong node class
 * changes the outcome.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "address_space_fixture.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxservervariable.h"
#include "core/types/bytestringstruct.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"

namespace nodeid_namespace_test {

namespace {

// Takes a plain number so that a test can also pass a form the manager does not support, such as
// 4.
constexpr tagEnumIdentifierType Form(unsigned int form) { return static_cast<tagEnumIdentifierType>(form); }
constexpr unsigned int cNumeric = 0, cString = 1, cGuid = 2, cOpaque = 3;

// Starts each test with a table of two namespaces and gives access to the table and its mirror
// variables.
class NodeIds : public AddressSpaceTest {
protected:
    void SetUp() override {
        // The base has to run first, since m_root comes from it. The order of the URIs fixes their
        // indexes: 0 for the OPC UA namespace, 1 for the server.
        AddressSpaceTest::SetUp();
        for (const char* uri : {"http://opcfoundation.org/UA/", "urn:test:server"})
            ASSERT_EQ(code(m_root->addNamespace(uri, nullptr)), OpcUa_Good);
    }
    // The position in the list is the namespace index.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        m_root->getNamespaceTable()->getStrings(out);
        return out;
    }
    // A String array variable in namespace 0 (NamespaceArray or ServerArray) with a recording item.
    KwCmnPointer<QxServerVariable> mirror(unsigned int number) {
        KwCmnPointer<QxServerVariable> v(new QxServerVariable());
        // The table updates find the variable by this NodeId, so it is set before the node is
        // entered.
        v->m_nodeId.setNumeric_API(0, number);
        EXPECT_EQ(code(m_root->addNode(v.get())), OpcUa_Good);
        return v;
    }
    static std::vector<std::string> strings(QxServerVariable& v) {
        // Held in a local, because the element pointer below points into this value.
        const DataValueStruct value = v.getDataValue();
        std::vector<std::string> out;
        const char* const* texts = static_cast<const char* const*>(value.m_value.getElements());
        // Anything but strings, such as the null value of a variable not written yet, gives an
        // empty list; the elements are not touched as text.
        if (value.m_value.getDataType() != ValueStruct::DataTypeString) return out;
        for (int i = 0; i < value.m_value.getArrayLength(); ++i) out.push_back(texts[i] ? texts[i] : "");
        return out;
    }
};

}  // namespace

TEST_F(NodeIds, NewManagerGeneratesInTheLastNamespaceAndCountsAcrossForms) {
    // GUIDs come from the platform layer, which the library start brought up.
    ASSERT_EQ(code(m_root->addNamespace("urn:test:third", nullptr)), OpcUa_Good);
    KwCmnPointer<QxServerNodeIdManager> manager(new QxServerNodeIdManager());
    // The manager picks the last entry of the table when it is created: three namespaces give
    // index 2.
    EXPECT_EQ(manager->getNamespaceIdx(), 2);
    EXPECT_EQ(static_cast<unsigned int>(manager->getIdentifierType()), cGuid);
    NodeIdStruct id;
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cString))), OpcUa_Good);
    // The counter starts at 0 and is raised before use. String, numeric and string again therefore
    // yield 1, 2 and 3, not a count for each form.
    EXPECT_EQ(id, StringId(2, "Generated_1"));
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cNumeric))), OpcUa_Good);
    EXPECT_EQ(id, Id(2, 2));
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cString))), OpcUa_Good);
    EXPECT_EQ(id, StringId(2, "Generated_3"));
    // Without a form the manager uses its own identifier type, a GUID by default.
    ASSERT_EQ(code(manager->generateNodeId(id)), OpcUa_Good);
    EXPECT_EQ(id.getIdentifierType(), NodeIdStruct::IdentifierGuid);
    EXPECT_EQ(id.m_namespaceIndex, 2);
    NodeIdStruct other;
    ASSERT_EQ(code(manager->generateNodeId(other)), OpcUa_Good);
    EXPECT_NE(id, other);
    EXPECT_EQ(manager->getCounter(), 3u);  // GUIDs use no counter
    const NodeIdStruct before = id;
    // An unsupported form leaves the caller's id as it was and uses up no number: the next id
    // below is 4, right after 3.
    EXPECT_EQ(code(manager->generateNodeId(id, Form(4))), OpcUa_BadNotImplemented);
    EXPECT_EQ(id, before);
    ASSERT_EQ(code(manager->setIdentifierType(Form(cNumeric))), OpcUa_Good);
    // An explicit namespace overrides the manager's own. Index 5 is accepted although the table
    // has just three entries.
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cNumeric), 5)), OpcUa_Good);
    EXPECT_EQ(id, Id(5, 4));
}

TEST_F(NodeIds, FirstNumericIsOneAndTheCounterWrapsPastTakenNodes) {
    KwCmnPointer<QxServerNodeIdManager> manager(new QxServerNodeIdManager());
    EXPECT_EQ(manager->getNamespaceIdx(), 1);
    NodeIdStruct id;
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cNumeric))), OpcUa_Good);
    EXPECT_EQ(id, Id(1, 1));
    // Raising 0xFFFFFFFF wraps to 0, which is skipped, so 1 comes next. It is handed out a second
    // time because only nodes in the address space count as taken, not ids generated earlier.
    manager->setCounter(0xFFFFFFFFu);
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cNumeric))), OpcUa_Good);
    EXPECT_EQ(id, Id(1, 1));
    // 1 taken: the next one.
    KwCmnPointer<QxServerBaseNode> taken(new QxServerBaseNode(QxNodeClass::Object));
    taken->m_nodeId.setNumeric_API(1, 1);
    ASSERT_EQ(code(m_root->addNode(taken.get())), OpcUa_Good);
    // The same wrap again, but now a node holds ns=1;i=1, so the search moves on to 2.
    manager->setCounter(0xFFFFFFFFu);
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cNumeric))), OpcUa_Good);
    EXPECT_EQ(id, Id(1, 2));
    // Opaque: the counter's four bytes, least significant first.
    manager->setCounter(257);
    ASSERT_EQ(code(manager->generateNodeId(id, Form(cOpaque))), OpcUa_Good);
    ASSERT_EQ(id.getIdentifierType(), NodeIdStruct::IdentifierOpaque);
    // 257 is raised to 258, which is 0x0102, hence the bytes 02 01 00 00. The length is given
    // because the text contains zero bytes.
    ByteStringStruct expected(4, reinterpret_cast<const unsigned char*>("\x02\x01\x00\x00"));
    NodeIdStruct opaque;
    opaque.setOpaque_API(1, &expected);
    EXPECT_EQ(id, opaque);
}

TEST_F(NodeIds, ThreadsNeverReceiveTheSameNodeId) {
    KwCmnPointer<QxServerNodeIdManager> manager(new QxServerNodeIdManager());
    constexpr int cThreads = 6;
    constexpr int cEach = 2000;
    // Sized before the threads start; each thread appends only to its own list, so no lock is
    // needed.
    std::vector<std::vector<std::string>> made(cThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([&, t] {
            NodeIdStruct id;
            for (int i = 0; i < cEach; ++i) {
                // Rotates through the forms that use the counter: remainder 0 is numeric, 1 is
                // string and 2 is mapped to opaque. GUIDs are left out, as they would spoil the
                // exact counter check at the end.
                const unsigned int form = static_cast<unsigned int>((t + i) % 3 == 2 ? cOpaque : (t + i) % 3);
                // A thread that fails just stops; its missing ids show up in the total.
                if (QxStatusIsBad(manager->generateNodeId(id, Form(form)))) return;
                made[t].push_back(id.toString());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    size_t total = 0;
    for (const auto& list : made) {
        total += list.size();
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(total, static_cast<size_t>(cThreads * cEach));
    EXPECT_EQ(distinct.size(), total);
    // 6 threads with 2000 ids each must leave the counter at 12000: no step lost and none skipped.
    EXPECT_EQ(manager->getCounter(), static_cast<unsigned int>(cThreads * cEach));
}

TEST_F(NodeIds, LibraryNamespaceIsRegisteredOnceAndFixed) {
    EXPECT_FALSE(QxServerNodeIdManager::hasOstrikNamespace());
    // The first request registers the namespace at the next free index, 2 after the two from
    // SetUp.
    const unsigned short index = QxServerNodeIdManager::getOstrikNamespaceIndex();
    EXPECT_EQ(index, 2);
    EXPECT_EQ(m_root->getOstrikNamespaceIndex_API(), 2);
    EXPECT_TRUE(QxServerNodeIdManager::hasOstrikNamespace());
    EXPECT_EQ(entries(), (std::vector<std::string>{"http://opcfoundation.org/UA/", "urn:test:server",
                                                   "urn:ostrik:ua:library"}));
    // The library's own entry cannot be renamed, since its index is remembered.
    EXPECT_EQ(code(m_root->modifyNamespace_API(2, "urn:other")), OpcUa_BadInvalidArgument);
    // Forgets only the remembered index; the entry stays in the table.
    QxServerNodeIdManager::resetOstrikNamespace();
    EXPECT_FALSE(QxServerNodeIdManager::hasOstrikNamespace());
    EXPECT_EQ(QxServerNodeIdManager::getOstrikNamespaceIndex(), 2);  // found, not added again
    EXPECT_EQ(entries().size(), 3u);
}

TEST_F(NodeIds, AFailedLibraryNamespaceRegistrationIsTriedAgain) {
    // NamespaceArray that is no variable: the mirror update fails.
    KwCmnPointer<QxServerBaseNode> wrong(new QxServerBaseNode(QxNodeClass::Object));
    wrong->m_nodeId.setNumeric_API(0, 2255);
    ASSERT_EQ(code(m_root->addNode(wrong.get())), OpcUa_Good);
    // 0xFFFF stands for failure and is not remembered, so the next request tries again.
    EXPECT_EQ(QxServerNodeIdManager::getOstrikNamespaceIndex(), 0xFFFF);
    EXPECT_FALSE(QxServerNodeIdManager::hasOstrikNamespace());
    // With no NamespaceArray node at all the mirror update has nothing to do and answers Good.
    m_root->removeNodeNoSync(wrong.get());
    // The entry went in before the update failed: now it is found.
    EXPECT_EQ(QxServerNodeIdManager::getOstrikNamespaceIndex(), 2);
    EXPECT_TRUE(QxServerNodeIdManager::hasOstrikNamespace());
}

TEST_F(NodeIds, AddNamespaceAndServerUri) {
    KwCmnPointer<QxServerVariable> namespaceArray = mirror(2255);
    KwCmnPointer<QxServerVariable> serverArray = mirror(2254);
    // The starting value 7 shows whether a failed call writes the index: an empty URI sets it to
    // 0xFFFF, a null URI leaves it alone.
    unsigned short index = 7;
    EXPECT_EQ(code(m_root->addNamespace_API("", &index)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(index, 0xFFFF);
    index = 7;
    EXPECT_EQ(code(m_root->addNamespace_API(nullptr, &index)), OpcUa_BadInternalError);
    EXPECT_EQ(index, 7);
    ASSERT_EQ(code(m_root->addNamespace_API("urn:a", &index)), OpcUa_Good);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(strings(*namespaceArray),
              (std::vector<std::string>{"http://opcfoundation.org/UA/", "urn:test:server", "urn:a"}));
    // Present: its index, NamespaceArray not written again.
    const unsigned long long writes = namespaceArray->getWriteCount();
    ASSERT_EQ(code(m_root->addNamespace_API("urn:test:server", &index)), OpcUa_Good);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(namespaceArray->getWriteCount(), writes);

    EXPECT_EQ(code(m_root->addServerUri_API(nullptr, &index)), OpcUa_BadInvalidArgument);
    // Unlike a namespace URI, a server URI may be empty; it takes index 0 here. Only null is
    // refused.
    ASSERT_EQ(code(m_root->addServerUri_API("", &index)), OpcUa_Good);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(code(m_root->addServerUri_API("urn:peer", &index)), OpcUa_Good);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(strings(*serverArray), (std::vector<std::string>{"", "urn:peer"}));
    // The table comes with a reference that the caller has to release.
    QxStringTable* uris = m_root->getServerUris_API();
    ASSERT_NE(uris, nullptr);
    EXPECT_EQ(uris->getSize(), 2u);
    uris->release();

    // A mirror that is no variable fails the update; the entry stays, the index is 0xFFFF.
    m_root->removeNodeNoSync(namespaceArray.get());
    KwCmnPointer<QxServerBaseNode> wrong(new QxServerBaseNode(QxNodeClass::Object));
    wrong->m_nodeId.setNumeric_API(0, 2255);
    ASSERT_EQ(code(m_root->addNode(wrong.get())), OpcUa_Good);
    EXPECT_EQ(code(m_root->addNamespace_API("urn:b", &index)), OpcUa_BadInternalError);
    EXPECT_EQ(index, 0xFFFF);
    EXPECT_EQ(entries().back(), "urn:b");
}

// Neither 2255 nor 2254 exists here, and a missing mirror is not an error, unlike one of the wrong
// node class.
TEST_F(NodeIds, WithoutTheStandardModelTheUpdatesAnswerGood) {
    EXPECT_EQ(code(m_root->updateNamespaceArrayNode_API()), OpcUa_Good);
    EXPECT_EQ(code(m_root->updateServerArrayNode_API()), OpcUa_Good);
    unsigned short index = 0;
    EXPECT_EQ(code(m_root->addServerUri_API("urn:x", &index)), OpcUa_Good);
    EXPECT_EQ(code(m_root->modifyNamespace_API(1, "urn:test:server")), OpcUa_BadInvalidArgument);
}

TEST_F(NodeIds, ModifyNamespaceChecksInOrderAndKeepsOtherIndexes) {
    // These take the indexes 2 to 4, which makes 5 the first index out of range.
    for (const char* uri : {"urn:c", "urn:d", "urn:e"}) m_root->addNamespace_API(uri, nullptr);
    // The pairs fix the order of the checks. For example, index 5 with urn:d breaks two rules, and
    // the range error wins over the duplicate; indexes 0 and 1 are refused even for a new URI.
    struct Case {
        unsigned short index;
        const char* uri;
        unsigned int status;
    } cases[] = {
        {3, nullptr, OpcUa_BadInvalidArgument}, {5, "urn:z", OpcUa_BadOutOfRange},
        {2, "urn:d", OpcUa_BadEntryExists},     {0, "urn:z", OpcUa_BadInvalidArgument},
        {1, "urn:z", OpcUa_BadInvalidArgument}, {5, "urn:d", OpcUa_BadOutOfRange},
        {3, "urn:d", OpcUa_Good},  // the URI it holds: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + (c.uri ? c.uri : "null"));
        EXPECT_EQ(code(m_root->modifyNamespace_API(c.index, c.uri)), c.status);
    }
    // Entered only now, so its content can come from no call but the one below.
    KwCmnPointer<QxServerVariable> namespaceArray = mirror(2255);
    ASSERT_EQ(code(m_root->modifyNamespace_API(3, "urn:new")), OpcUa_Good);
    const std::vector<std::string> expected = {"http://opcfoundation.org/UA/", "urn:test:server", "urn:c", "urn:new",
                                               "urn:e"};
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(strings(*namespaceArray), expected);
    const DataValueStruct value = namespaceArray->getDataValue();
    EXPECT_FALSE(value.m_sourceTimestamp.isNull());
    // Both timestamps of the mirror carry the same moment.
    EXPECT_EQ(value.m_sourceTimestamp.getValue(), value.m_serverTimestamp.getValue());
}

TEST_F(NodeIds, NodesFromNamespaces) {
    m_root->addNamespace_API("urn:third", nullptr);
    KwCmnPointer<QxServerBaseNode> a = node(QxNodeClass::Object, 10, "A");  // ns=2
    KwCmnPointer<QxServerBaseNode> text(new QxServerBaseNode(QxNodeClass::Object));
    // A string NodeId in namespace 0, there to show that the query passes over it.
    text->m_nodeId.setString_API(0, "NotNumeric");
    ASSERT_EQ(code(m_root->addNode(text.get())), OpcUa_Good);
    KwCmnPointer<QxServerBaseNode> other(new QxServerBaseNode(QxNodeClass::Object));
    other->m_nodeId.setNumeric_API(1, 3);
    ASSERT_EQ(code(m_root->addNode(other.get())), OpcUa_Good);

    // Runs one query and cleans up after it. Each node returned carries a reference to release,
    // and the array itself goes back through QxFreeMemory. The id is read before the release,
    // while the node is surely held.
    auto query = [&](std::vector<const char*> uris, std::vector<std::string>* ids) {
        void** nodes = nullptr;
        unsigned long count = 99;
        const tagEnumStatusCode status = m_root->getNodesFromNamespaces_API(uris.data(), uris.size(), &nodes, &count);
        for (unsigned long i = 0; i < count && nodes != nullptr; ++i) {
            QxServerBaseNode* n = static_cast<QxServerBaseNode*>(nodes[i]);
            if (ids != nullptr) ids->push_back(n->getNodeId().toString());
            n->release();
        }
        QxFreeMemory(nodes);
        return code(status);
    };
    std::vector<std::string> ids;
    ASSERT_EQ(query({"urn:third", "urn:test:server"}, &ids), OpcUa_Good);
    // The result follows the namespace index, not the order of the URIs: urn:third was asked for
    // first, yet ns=1 leads.
    EXPECT_EQ(ids, (std::vector<std::string>{"ns=1;i=3", "ns=2;i=10"}));
    ids.clear();
    ASSERT_EQ(query({"http://opcfoundation.org/UA/"}, &ids), OpcUa_Good);
    EXPECT_EQ(ids.size(), m_types.size());  // the reference types; the string NodeId is left out
    for (const std::string& id : ids) EXPECT_EQ(id.rfind("i=", 0), 0u) << id;
    EXPECT_EQ(query({"urn:missing"}, nullptr), OpcUa_BadNotFound);
    // A repeated URI is refused rather than merged, while a null entry counts as one that is not
    // found.
    EXPECT_EQ(query({"urn:third", "urn:third"}, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(query({nullptr}, nullptr), OpcUa_BadNotFound);
    const char* none[1] = {nullptr};
    void** nodes = nullptr;
    unsigned long count = 99;
    // No URIs at all is a valid question with an empty answer, but the array pointer itself must
    // not be null, even for a count of 0.
    EXPECT_EQ(code(m_root->getNodesFromNamespaces_API(none, 0, &nodes, &count)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(nodes, nullptr);
    EXPECT_EQ(code(m_root->getNodesFromNamespaces_API(nullptr, 0, &nodes, &count)), OpcUa_BadInvalidArgument);

    // Whatever the caller's out-parameters held is written over, never given back.
    const char* missing[] = {"urn:missing"};
    const char* repeated[] = {"urn:third", "urn:third"};
    for (const char** uris : {missing, repeated}) {
        // An array on the stack: if the call tried to free the old pointer it would hand foreign
        // memory to the allocator. It has to overwrite it with null instead, on both failure
        // paths.
        void* garbage[1] = {nullptr};
        nodes = garbage;  // not a block of the installed allocator
        count = 99;
        EXPECT_TRUE(QxStatusIsBad(m_root->getNodesFromNamespaces_API(uris, uris == missing ? 1 : 2, &nodes, &count)));
        EXPECT_EQ(nodes, nullptr);
        EXPECT_EQ(count, 0u);
    }
}

}  // namespace nodeid_namespace_test
