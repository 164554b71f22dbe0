/*
 * Exercises the address space root: the node index, the reference type registry, the map that
 * links types to their supertypes, deferred removal, validation, teardown, and the same structures
 * under concurrent change. The cases share one fixture, which supplies the root, helpers that make
 * and link nodes, and the standard reference types the cases link below. A case builds a few
 * nodes, calls the root or a node, then compares status, logged text and counts with what the
 * index still finds. The two threaded cases let several threads change the index first and check
 * that index, registry and map agree once the threads are joined. Root, registry, callback table
 * and type map are shared by the process, so a case that alters them directly also undoes or
 * consumes the change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "address_space_fixture.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxRecords.h"
#include "core/server/eventregistry.h"
#include "core/server/qxnodeindextable.h"
#include "core/server/qxservercondition.h"
#include "core/server/qxserverdiagnostics.h"
#include "utils/log_capture.h"
#include "utils/watchdog.h"

namespace root_test {

namespace {

using Root = AddressSpaceTest;
using NodeIndexTable = AddressSpaceTest;

// Compares whole messages, so the expected text must carry the NodeId and the final full stop
// exactly as they are logged.
bool Logged(LogCapture& logs, const std::string& text) {
    for (const auto& record : logs.records())
        if (record.message == text) return true;
    return false;
}

// Lives at namespace scope because the callback is a plain function that cannot capture a local.
std::vector<std::string> g_validationTexts;
// Keeps the texts of kind 1 and drops the rest, so an empty list says that no report of that kind
// came, not that the callback was never called.
void RecordValidation(void*, const NodeIdStruct*, unsigned short kind, const char* text) {
    if (kind == 1) g_validationTexts.push_back(text);
}

}  // namespace

TEST_F(Root, TheIndexRefusesNullAndTakenNodeIds) {
    LogCapture logs;
    // Built without setting m_nodeId, so its NodeId is still null when addNode sees it.
    KwCmnPointer<QxServerBaseNode> nameless(new QxServerBaseNode(1u));
    EXPECT_EQ(code(m_root->addNode(nameless.get())), OpcUa_BadInvalidArgument);
    EXPECT_TRUE(Logged(logs, "NULL NodeId must not be inserted"));
    KwCmnPointer<QxServerBaseNode> first = node(1, 1, "First");
    const NodeIdStruct firstId = Id(2, 1);
    // The last argument keeps the helper from indexing the node. Without it the clash on ns=2;i=1
    // would happen inside the helper and not in the addNode call checked below.
    KwCmnPointer<QxServerBaseNode> second = node(1, 1, "Second", false);
    EXPECT_EQ(code(m_root->addNode(second.get())), OpcUa_BadNodeIdExists);
    EXPECT_EQ(find(2, 1).get(), first.get());
    EXPECT_TRUE(m_root->getNodeInternal(nullptr).isNull());

    // Lookups by every identifier type, and the typed ones check the class.
    const unsigned char bytes[] = {1, 2, 3};
    ByteStringStruct opaque(3, bytes);
    GuidStruct guid;
    guid.generateGuid();
    // One id each of string, GUID and opaque kind. The loops below give each a node of class 2, a
    // variable, so getVariable must answer it and getObject must answer null.
    NodeIdStruct ids[3];
    ids[0].setString_API(4, "Motor.Speed");
    ids[1].setGuid_API(4, &guid);
    ids[2].setOpaque_API(4, &opaque);
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    for (NodeIdStruct& id : ids) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(2u));
        n->m_nodeId.set(id);
        ASSERT_EQ(code(m_root->addNode(n.get())), OpcUa_Good);
        nodes.push_back(n);
    }
    for (size_t i = 0; i < 3; ++i) {
        // Searching with a copy shows that the match goes by the value of the identifier and not
        // by the address of its text or bytes.
        NodeIdStruct copy(ids[i]);
        EXPECT_EQ(m_root->getNodeInternal(&copy).get(), nodes[i].get());
        EXPECT_EQ(m_root->getVariable(copy).get(), nodes[i].get());
        EXPECT_TRUE(m_root->getObject(&copy).isNull());
    }
    EXPECT_EQ(m_root->getObject(&firstId).get(), first.get());
    EXPECT_TRUE(m_root->getVariable(Id(2, 1)).isNull());
    EXPECT_TRUE(Logged(logs, "Node ns=2;i=1 is not a variable"));
    EXPECT_TRUE(m_root->getVariable(Id(2, 99)).isNull());
    EXPECT_TRUE(Logged(logs, "Could not find node ns=2;i=99 node"));
    // Hands out a raw pointer with a reference already taken for the caller, so it must be given
    // back with release() once it has been compared.
    QxServerBaseNode* handed = m_root->getNode_API(&firstId);
    ASSERT_EQ(handed, first.get());
    handed->release();
    // A node of another class is no reference type, and the registry stays as it was.
    const size_t registered = m_root->getReferenceTypeCount();
    // The lookup itself succeeds in the index, but the node is of class 1. The count taken before
    // shows that asking for it did not register it by the way.
    EXPECT_TRUE(m_root->getReferenceType(&firstId).isNull());
    EXPECT_EQ(m_root->getReferenceTypeCount(), registered);
    EXPECT_EQ(m_root->getRoot_API(), nullptr);
    EXPECT_EQ(m_root->getServerObject_API(), nullptr);
}

/* The table alone, by every identifier kind: texts of lengths around the
 * hash's eight-byte step, ids that part only in their last byte, the same
 * identifier in another namespace or of another kind. Every id put in is
 * found by a copy (another text block), every other one is not, also after
 * half the entries are erased (the shifts move the rest). */
TEST_F(NodeIndexTable, FindsEveryKindByValueAndNothingElse) {
    GuidStruct guid;
    guid.generateGuid();
    GuidStruct guidLast(guid);
    // Flips the lowest bit of the last byte, so the two GUIDs agree in the 15 bytes before it.
    guidLast.Data4[7] ^= 1;
    const unsigned char bytes[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    unsigned char bytesLast[17];
    memcpy(bytesLast, bytes, sizeof(bytes));
    bytesLast[16] ^= 1;
    // Seventeen bytes are two steps of eight and one byte over. The changed byte, 17 turned into
    // 16, is that left-over one, so a hash or compare that skipped the tail would mix the two ids
    // up.
    const ByteStringStruct opaque17(17, bytes);
    const ByteStringStruct opaque17Last(17, bytesLast);
    const ByteStringStruct opaque8(8, bytes);
    const ByteStringStruct opaque1(1, bytes);
    const ByteStringStruct opaqueEmpty;
    // The longer lengths lie on both sides of one and two steps: 7, 8, 9 and 15, 16, 17.
    const std::string texts[] = {"",         "a",         "ab",           "abc",
                                 "abcd",     "abcdefg",   "abcdefgh",     "abcdefghi",
                                 "abcdefghijkl", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq"};
    const auto number = [](unsigned short ns, unsigned int n) { return Id(ns, n); };
    const auto text = [](unsigned short ns, const char* t) { return StringId(ns, t); };
    const auto guidId = [](unsigned short ns, const GuidStruct& g) {
        NodeIdStruct id;
        id.setGuid_API(ns, &g);
        return id;
    };
    const auto opaqueId = [](unsigned short ns, const ByteStringStruct* b) {
        NodeIdStruct id;
        id.setOpaque_API(ns, b);
        return id;
    };
    // An empty byte string, a null byte string and a null text are three separate keys here, since
    // each insert must succeed. The table also takes ns=0;i=0, the null NodeId that addNode on the
    // root refuses.
    std::vector<NodeIdStruct> in = {number(0, 0), number(0, 1), number(2, 1), number(2, 0xFFFFFFFFu),
                                    guidId(3, guid), opaqueId(3, &opaque17), opaqueId(3, &opaque8),
                                    opaqueId(3, &opaque1), opaqueId(3, &opaqueEmpty), opaqueId(3, nullptr),
                                    text(3, nullptr)};
    for (const std::string& t : texts) in.push_back(text(3, t.c_str()));
    // Ids differing from some put in by the namespace, the kind, or the last byte only.
    std::vector<NodeIdStruct> out = {number(1, 1), number(0, 2), number(2, 0xFFFFFFFEu), guidId(3, guidLast),
                                     guidId(4, guid), opaqueId(3, &opaque17Last), opaqueId(4, &opaque17),
                                     opaqueId(4, nullptr), text(4, nullptr), text(3, "abcdefgi"),
                                     text(3, "abcdefghj"), text(3, "abcdefghijklmnoq"), text(3, "abcdefghijklmnopr"),
                                     text(3, "b"), text(3, "ac"), text(3, "abd"), text(3, "abce"), text(3, "bbcd"),
                                     text(3, "abcdefghijkm"), text(3, "abcdefghijklmnopqr")};
    for (const std::string& t : texts) out.push_back(text(4, t.c_str()));
    // A number the same as a text's first bytes, in the text's namespace.
    out.push_back(number(3, 0x64636261u));

    QxNodeIndexTable table;
    // Runs parallel to in: nodes[i] carries the id in[i]. It also holds a reference to each node
    // while the table is in use.
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    for (const NodeIdStruct& id : in) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(1u));
        n->m_nodeId.set(id);
        ASSERT_TRUE(table.insert(n.get())) << id.toString();
        nodes.push_back(n);
    }
    EXPECT_EQ(table.size(), in.size());
    // Checks the entries from the given position on, so it serves both the full table and the half
    // left after erasing. The ids in out must be missing both times.
    const auto expectFound = [&](size_t from) {
        for (size_t i = from; i < in.size(); ++i) {
            const NodeIdStruct copy(in[i]);
            EXPECT_EQ(table.find(copy), nodes[i].get()) << in[i].toString();
            // A second node with an id already held must be refused, and the first one stays the
            // answer. The size check at the end of the test would show an entry that slipped in
            // here.
            KwCmnPointer<QxServerBaseNode> again(new QxServerBaseNode(1u));
            again->m_nodeId.set(copy);
            EXPECT_FALSE(table.insert(again.get())) << in[i].toString();
        }
        for (const NodeIdStruct& id : out) EXPECT_EQ(table.find(id), nullptr) << id.toString();
    };
    expectFound(0);
    // There are 11 ids in the list and 12 texts, 23 in all, so half is 11. The erased ones are the
    // whole first list, and the 12 entries left are the texts.
    const size_t half = in.size() / 2;
    for (size_t i = 0; i < half; ++i) ASSERT_TRUE(table.erase(nodes[i].get()));
    for (size_t i = 0; i < half; ++i) EXPECT_EQ(table.find(in[i]), nullptr) << in[i].toString();
    expectFound(half);
    EXPECT_EQ(table.size(), in.size() - half);
}

TEST_F(Root, ReferenceTypesOutsideTheForwardKeyRangeAreNeverRegistered) {
    KwCmnPointer<QxServerReferenceType> high(new QxServerReferenceType());
    // The top bit of the 16-bit namespace index is set. With that bit dropped the id would read
    // ns=0;i=47, which is HasComponent, so a registered type of this kind could be taken for a
    // standard one.
    high->m_nodeId.setNumeric_API(0x8000, 47);
    high->setIsAbstract_API(false);
    ASSERT_EQ(code(m_root->addNode(high.get())), OpcUa_Good);
    // Being in the index and being registered are separate: addNode has just accepted this node,
    // and only the registration turns it down.
    EXPECT_EQ(code(m_root->registerReferenceType(high.get())), OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    const NodeIdStruct highId = Id(0x8000, 47);
    EXPECT_EQ(code(a->addReference(b.get(), &highId, false)), OpcUa_BadReferenceTypeIdInvalid);
    // The subtype link is refused as well, so the type map gets no entry and isSubtypeOf below has
    // no path to type 31.
    EXPECT_EQ(link(type(31).get(), 45, high.get()), OpcUa_BadInvalidArgument);
    EXPECT_FALSE(QxServerBaseNode::isSubtypeOf(highId, Id(0, 31)));
}

TEST_F(Root, BranchesInsertOnceAndDeferredRemovalErasesMarkedNodes) {
    LogCapture logs;
    KwCmnPointer<QxServerBaseNode> top = node(1, 1, "Top", false);
    KwCmnPointer<QxServerBaseNode> left = node(1, 2, "Left");  // already in the index
    KwCmnPointer<QxServerBaseNode> right = node(1, 3, "Right", false);
    KwCmnPointer<QxServerBaseNode> shared = node(1, 4, "Shared", false);
    KwCmnPointer<QxServerBaseNode> typeNode = node(8, 5, "Type", false);
    ASSERT_EQ(link(top.get(), 47, left.get()), OpcUa_Good);
    ASSERT_EQ(link(top.get(), 35, right.get()), OpcUa_Good);
    ASSERT_EQ(link(left.get(), 47, shared.get()), OpcUa_Good);
    ASSERT_EQ(link(right.get(), 47, shared.get()), OpcUa_Good);
    ASSERT_EQ(link(shared.get(), 35, top.get()), OpcUa_Good);  // a loop back
    ASSERT_EQ(link(top.get(), 40, typeNode.get()), OpcUa_Good);  // not hierarchical
    // Taken after Left went into the index, so Left is part of this count already.
    const size_t before = m_root->getNodeCount();
    QxServerNodeMap visited;
    // Follows the hierarchical references from Top and meets Left, Right and Shared. Shared has
    // two parents and leads back to Top, so visited is what ends the walk. It holds 4 nodes, of
    // which 3 are new to the index; the Type node hangs on a type definition and is not followed.
    EXPECT_EQ(code(m_root->addBranchNoSync(top.get(), visited)), OpcUa_Good);
    EXPECT_EQ(visited.size(), 4u);
    EXPECT_EQ(m_root->getNodeCount(), before + 3);
    EXPECT_TRUE(find(2, 5).isNull());

    // The first entry marks Shared, the second finds it marked already, the third has no node. Two
    // entries fail, and the status returned is that of the second, not of the null one after it.
    QxServerBaseNode* twice[] = {shared.get(), shared.get(), nullptr};
    // The first failure is answered; the other nodes go all the same.
    EXPECT_EQ(code(m_root->removeNodesWithoutChecking_API(3, twice)), OpcUa_BadNodeIdExists);
    EXPECT_TRUE(Logged(logs, "Failed to remove the node ns=2;i=4."));
    EXPECT_TRUE(Logged(logs, "Tried to remove node without NodeId."));
    EXPECT_TRUE(find(2, 4).isNull());
    EXPECT_EQ(shared->getReferenceCount(), 0u);
    EXPECT_EQ(m_root->getNodesToDeleteCount(), 0u);
    // Three nodes were added and Shared is gone again: before + 3 - 1.
    EXPECT_EQ(m_root->getNodeCount(), before + 2);
    EXPECT_EQ(code(m_root->addNodeToDelete(nullptr)), OpcUa_BadInvalidArgument);
}

TEST_F(Root, ValidationAnswersTheFirstProblemNotTheLastNode) {
    KwCmnPointer<TypedNode> untyped(new TypedNode(1));
    untyped->m_nodeId.setNumeric_API(2, 1);
    KwCmnPointer<TypedNode> typed(new TypedNode(1));
    typed->m_nodeId.setNumeric_API(2, 2);
    typed->setType(Id(0, 58));
    // The untyped node goes in ahead of the typed one. If a later good node overwrote the status,
    // validation would answer Good here and the problem would be lost.
    ASSERT_EQ(code(m_root->addNode(untyped.get())), OpcUa_Good);
    ASSERT_EQ(code(m_root->addNode(typed.get())), OpcUa_Good);
    s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError = RecordValidation;
    EXPECT_EQ(code(m_root->validateAddressSpace_API()), OpcUa_BadNotTypeDefinition);
    untyped->setType(Id(0, 58));
    EXPECT_EQ(code(m_root->validateAddressSpace_API()), OpcUa_Good);
    // The callback table is global, so the function has to be taken out again before other tests
    // validate an address space.
    s_QxServerCallbacks.m_QxSAddressSpaceRootOnValidateError = nullptr;
    EXPECT_TRUE(g_validationTexts.empty());
}

TEST_F(Root, DestroyClearsEverythingAndAnswersBadInvalidStateWithoutARoot) {
    KwCmnPointer<QxServerBaseNode> a = node(1, 1, "A");
    KwCmnPointer<QxServerBaseNode> b = node(1, 2, "B");
    ASSERT_EQ(link(a.get(), 47, b.get()), OpcUa_Good);
    m_types.clear();
    EXPECT_EQ(code(QxServerAddressSpaceRoot::destroy()), OpcUa_Good);
    // The local pointers keep both nodes alive past the root, which shows that destroy cuts their
    // references and does not merely drop the nodes.
    EXPECT_EQ(a->getReferenceCount(), 0u);
    EXPECT_TRUE(g_TypesDependencyMap->empty());
    EXPECT_TRUE(QxServerAddressSpaceRoot::existingInstance().isNull());
    // The map stores pointers to NodeIds, not copies, so a and b must outlive the entry. It is put
    // in by hand to show that destroy empties the map even when there is no root and it answers
    // BadInvalidState.
    g_TypesDependencyMap->insert(std::make_pair(&a->getNodeId(), &b->getNodeId()));
    EXPECT_EQ(code(QxServerAddressSpaceRoot::destroy()), OpcUa_BadInvalidState);
    EXPECT_TRUE(g_TypesDependencyMap->empty());
    // Unlike existingInstance, which has just answered null, instance makes a root when there is
    // none, and the new one starts empty.
    KwCmnPointer<QxServerAddressSpaceRoot> fresh = QxServerAddressSpaceRoot::instance();
    EXPECT_EQ(fresh->getNodeCount(), 0u);
}

TEST_F(Root, ThreadsAddRemoveRekeyAndLookUpAndTheIndexRegistryAndMapAgree) {
    // Turns a deadlock between the threads into a failure after two minutes instead of a test run
    // that hangs.
    Watchdog watchdog("address space threads", std::chrono::seconds(120));
    KwCmnPointer<QxServerBaseNode> folder = node(1, 1, "Folder");
    const unsigned int perThread = 300;
    // The threads count failures here and leave the assertion to the main thread after the join.
    std::atomic<unsigned int> failures(0);
    auto worker = [&](unsigned int thread) {
        std::vector<KwCmnPointer<QxServerBaseNode>> mine;
        for (unsigned int i = 0; i < perThread; ++i) {
            // Gives each thread its own range: 1000 to 1299, 11000 to 11299 and 21000 to 21299.
            // The threads meet on the folder and the index but never on a NodeId.
            const unsigned int number = 1000 + thread * 10000 + i;
            KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(1u));
            n->m_nodeId.setNumeric_API(2, number);
            if (QxStatusIsBad(m_root->addNode(n.get()))) ++failures;
            if (link(folder.get(), 35, n.get()) != OpcUa_Good) ++failures;
            if (m_root->getNodeInternal(&n->getNodeId()).get() != n.get()) ++failures;
            mine.push_back(n);
        }
        // Splits the nodes in three: remainder 0 moves to namespace 3 and keeps its link to the
        // folder, remainder 1 loses that link, remainder 2 is left as it is. The checks after the
        // join rely on this split.
        for (unsigned int i = 0; i < perThread; ++i) {
            QxServerBaseNode* n = mine[i].get();
            if (i % 3 == 0) {
                // Re-key.
                if (QxStatusIsBad(n->setNodeId(Id(3, 1000 + thread * 10000 + i), false))) ++failures;
            } else if (i % 3 == 1) {
                NodeIdStruct organizes = Id(0, 35);
                // The link from the folder is the one reference such a node has. Once it is cut,
                // the node is expected to be gone from the index too.
                if (QxStatusIsBad(folder->removeReferenceTo(n, &organizes))) ++failures;
            }
        }
    };
    auto types = [&]() {
        // Reference types come and go under HasOrderedComponent, renamed on the way.
        for (unsigned int i = 0; i < 100; ++i) {
            KwCmnPointer<QxServerReferenceType> t(new QxServerReferenceType());
            t->m_nodeId.setNumeric_API(5, 1 + i);
            t->setIsAbstract_API(false);
            // There is no call to addNode or registerReferenceType here: the subtype link below
            // type 49 has to bring the new type into the registry.
            if (link(type(49).get(), 45, t.get()) != OpcUa_Good) ++failures;
            if (QxStatusIsBad(t->setNodeId(Id(6, 1 + i), false))) ++failures;
            // Asked with the new id, and about type 47, two steps up by way of 49. The map must
            // therefore follow the NodeId change at once.
            if (!QxServerBaseNode::isSubtypeOf(Id(6, 1 + i), Id(0, 47))) ++failures;
            // Types with an even i lose their references and leave the registry again; the odd
            // ones stay for the checks below.
            if (i % 2 == 0) t->clear();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < 3; ++t) threads.emplace_back(worker, t);
    threads.emplace_back(types);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0u);

    // Every node the index holds is found under its own NodeId, and each kept child is in it.
    const std::vector<KwCmnPointer<QxServerBaseNode>> all = m_root->getNodesInOrder();
    for (const auto& n : all) EXPECT_EQ(m_root->getNodeInternal(&n->getNodeId()).get(), n.get());
    // Each thread cut 100 of its 300 links, so 200 are left per thread and 600 in all.
    EXPECT_EQ(folder->getReferenceCount(), 3u * (perThread - perThread / 3));
    for (unsigned int t = 0; t < 3; ++t)
        for (unsigned int i = 0; i < perThread; ++i) {
            // For thread 1 and i = 3 the number is 11003: nothing is found in namespace 2 any
            // more, and the node is found in namespace 3. For i = 4 both lookups answer null, for
            // i = 5 only the old id answers.
            const NodeIdStruct old = Id(2, 1000 + t * 10000 + i), renamed = Id(3, 1000 + t * 10000 + i);
            EXPECT_EQ(m_root->getNodeInternal(&old).isNull(), i % 3 != 2);
            EXPECT_EQ(m_root->getNodeInternal(&renamed).isNull(), i % 3 != 0);
        }
    // The registry holds the kept types under their new ids, the map links them.
    for (unsigned int i = 0; i < 100; ++i) {
        const NodeIdStruct id = Id(6, 1 + i);
        EXPECT_EQ(m_root->getReferenceType(&id).isNull(), i % 2 == 0) << i;
        EXPECT_EQ(QxServerBaseNode::isSubtypeOf(id, Id(0, 49)), i % 2 == 1) << i;
    }
    // Every entry of the map points into a node that is still found under that NodeId.
    std::vector<NodeIdStruct> children;
    {
        // The entries point at NodeIds inside nodes, so they are copied while the lock is held.
        // The lookups that follow then work on the copies with the lock released.
        NaltoUtil::SyncLock guard(QxServerBaseNode::m_typeDependencyMapSync);
        for (const auto& entry : *g_TypesDependencyMap) children.push_back(*entry.first);
    }
    for (const NodeIdStruct& child : children) EXPECT_FALSE(m_root->getReferenceType(&child).isNull());
}

/* A reader that holds the lifetime lock (a Read's and a Write's look-ups)
 * takes no index lock: the index changes on another thread as the standard
 * model's build changes it (addNodeNoSync, with no lock of its caller), by a
 * removal and by a NodeId change, while it looks the nodes up. Each look-up
 * finds the node under its own NodeId or nothing. */
TEST_F(Root, LookUpsUnderTheLifetimeLockMeetTheIndexChangingOnAnotherThread) {
    Watchdog watchdog("index under the lifetime lock", std::chrono::seconds(120));
    const unsigned int count = 200;
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    for (unsigned int i = 0; i < count; ++i) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(1u));
        n->m_nodeId.setNumeric_API(4, 1 + i);
        nodes.push_back(n);
    }
    // The main thread waits for reading before its first change and sets done after its last one,
    // so the reader is running throughout the changes.
    std::atomic<bool> reading(false), done(false);
    std::atomic<unsigned int> wrong(0);
    std::thread reader([&] {
        for (unsigned int i = 0; !done.load(); ++i) {
            // Taken afresh in each pass and released at its end, which lets the other thread have
            // it between two passes.
            NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
            reading.store(true);
            const NodeIdStruct asked = Id(4, 1 + i % count), renamed = Id(5, 1 + i % count);
            KwCmnPointer<QxServerBaseNode> one, other;
            // Both lookups use the variants without a lock and have to run inside withNodeIndex.
            // The smart pointers keep what was found alive after it returns.
            m_root->withNodeIndex([&] {
                one = m_root->getNodeInternalNoLock(&asked);
                other = m_root->getNodeInternalNoLock(&renamed);
            });
            // Null is a right answer at any moment, as the node may not be added yet, or be
            // renamed or removed. A node found must still carry the id asked for: the compare runs
            // under the lifetime lock, so a NodeId change slipping in between would be counted.
            if (!one.isNull() && !(one->getNodeId() == asked)) ++wrong;
            if (!other.isNull() && !(other->getNodeId() == renamed)) ++wrong;
        }
    });
    while (!reading.load()) std::this_thread::yield();
    for (const auto& n : nodes) EXPECT_EQ(code(m_root->addNodeNoSync(n.get())), OpcUa_Good);
    // Even positions are renamed and odd ones removed below, 100 of each. Position 0 goes from
    // ns=4;i=1 to ns=5;i=1, while position 1, ns=4;i=2, disappears.
    for (unsigned int i = 0; i < count; i += 2)
        EXPECT_EQ(code(nodes[i]->setNodeId(Id(5, 1 + i), false)), OpcUa_Good);
    std::vector<QxServerBaseNode*> removed;
    for (unsigned int i = 1; i < count; i += 2) removed.push_back(nodes[i].get());
    EXPECT_EQ(code(m_root->removeNodesWithoutChecking_API(static_cast<unsigned int>(removed.size()), removed.data())),
              OpcUa_Good);
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
    for (unsigned int i = 0; i < count; ++i) {
        const NodeIdStruct old = Id(4, 1 + i), renamed = Id(5, 1 + i);
        EXPECT_TRUE(m_root->getNodeInternal(&old).isNull()) << i;
        EXPECT_EQ(m_root->getNodeInternal(&renamed).get(), i % 2 == 0 ? nodes[i].get() : nullptr) << i;
    }
}

TEST_F(Root, StandInsOfNeighbours) {
    // A condition with nothing but its EventId property, registered under that id.
    KwCmnPointer<QxServerCondition> event(new QxServerCondition());
    event->m_nodeId.setNumeric_API(2, 1);
    ASSERT_EQ(code(m_root->addNode(event.get())), OpcUa_Good);
    KwCmnPointer<QxServerVariable> eventId(new QxServerVariable());
    eventId->m_nodeId.setNumeric_API(2, 2);
    QualifiedNameStruct eventIdName("EventId", 0);
    eventId->setBrowseName_API(&eventIdName);
    ASSERT_EQ(code(m_root->addNode(eventId.get())), OpcUa_Good);
    ASSERT_EQ(link(event.get(), 46, eventId.get()), OpcUa_Good);
    // The number is stored low byte first, so 0x04030201 becomes the bytes 1, 2, 3, 4 that the
    // lookup uses. The EventId property is linked beforehand because it is where the id is kept.
    ASSERT_EQ(code(EventRegistry::setEventId(event.get(), 0x04030201)), OpcUa_Good);
    ASSERT_TRUE(EventRegistry::instance()->addEvent(event.get()));
    const unsigned char id[] = {1, 2, 3, 4};
    // The shorter id is a prefix of the registered one and must not match it, so the length counts
    // as well as the bytes.
    ByteStringStruct four(4, id), three(3, id);
    QxServerBaseNode* found = m_root->getEvent_API(&four);
    EXPECT_EQ(found, event.get());
    // The event comes with a reference for the caller, as from getNode_API. The null check is
    // needed because a failed EXPECT does not end the test.
    if (found != nullptr) found->release();
    EXPECT_EQ(m_root->getEvent_API(&three), nullptr);
    EXPECT_EQ(m_root->getEvent_API(nullptr), nullptr);
    EXPECT_TRUE(EventRegistry::instance()->removeEvent(event.get()));

    EXPECT_EQ(QxServerDiagnostics::instance().get(), QxServerDiagnostics::installedInstance().get());

    DataValueStruct source, target;
    source.m_value.setUInt32(7);
    // An uncertain status shows that the status travels with the value, and that the Good returned
    // below speaks of the copying and not of the value copied.
    source.m_statusCode = QxStatus(OpcUa_UncertainInitialValue);
    EXPECT_EQ(QxDataValueSet(&target, &source), static_cast<unsigned int>(OpcUa_Good));
    EXPECT_TRUE(target == source);
    // Setting a value from itself must succeed too; source and target are the same object here.
    EXPECT_EQ(QxDataValueSet(&target, &target), static_cast<unsigned int>(OpcUa_Good));
    EXPECT_EQ(QxDataValueSet(nullptr, &source), static_cast<unsigned int>(OpcUa_BadInvalidArgument));
}

}  // namespace root_test
