// The address space walked and pruned as a whole: a depth-first walk from the
// Root folder over 100,000 nodes, hasNodeWithCondition over every node of the
// index with a filter that accepts none, and the removal of a tree of 100,000
// nodes (a folder of 100 objects with 999 components each, built anew outside
// the timing for each run). Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/server/qxserveraddressspaceiterator.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferencetype.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "address space walk bench set-up failed: %s\n", what);
        std::abort();
    }
}

// Only a Bad status counts as failure. The type id needs a named local because addReference()
// takes its address.
bool Link(QxServerBaseNode* source, unsigned int type, QxServerBaseNode* target) {
    const NodeIdStruct typeId = Id(0, type);
    return !QxStatusIsBad(source->addReference(target, &typeId, false));
}

struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerBaseNode>> keep;
    KwCmnPointer<QxServerBaseNode> rootFolder;

    Space() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        root = QxServerAddressSpaceRoot::instance();
        struct Row {
            unsigned int id;
            bool isAbstract;
            unsigned int parent;
        };
        const Row rows[] = {{31, true, 0},  {33, true, 31}, {32, true, 31}, {34, true, 33}, {35, false, 33},
                            {44, true, 34}, {45, false, 34}, {46, false, 44}, {47, false, 44}, {40, false, 32}};
        for (const Row& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            type->setNodeId(Id(0, row.id), false);
            type->setIsAbstract_API(row.isAbstract);
            Check(!QxStatusIsBad(root->addNode(type.get())), "reference type");
            keep.push_back(type.get());
        }
        // Linked after all the types are added, because the links use type 45, which is itself one
        // of the rows.
        for (const Row& row : rows)
            if (row.parent != 0) Check(Link(node(Id(0, row.parent)), 45, node(Id(0, row.id))), "HasSubtype");
        // The walk tree and the trees built for removal both hang under this node, so it must
        // exist before buildTree() is called.
        rootFolder = add(Id(0, 84));
    }

    QxServerBaseNode* node(const NodeIdStruct& id) { return root->getNodeInternal(&id).get(); }

    KwCmnPointer<QxServerBaseNode> add(const NodeIdStruct& id) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(1u));
        n->m_nodeId.set(id);
        Check(!QxStatusIsBad(root->addNode(n.get())), "node");
        return n;
    }

    // A folder of 100 objects with 999 components each under the Root folder: 100,000 nodes and the folder.
    KwCmnPointer<QxServerBaseNode> buildTree(unsigned short ns) {
        KwCmnPointer<QxServerBaseNode> folder = add(Id(ns, 1));
        Check(Link(rootFolder.get(), 35, folder.get()), "folder");
        // The folder has number 1. The first object gets 2 and its components 3 to 1001, the
        // second object gets 1002, and the last component ends at 100001.
        unsigned int next = 2;
        for (int o = 0; o < 100; ++o) {
            KwCmnPointer<QxServerBaseNode> object = add(Id(ns, next++));
            Check(Link(folder.get(), 35, object.get()), "object");
            for (int c = 0; c < 999; ++c) Check(Link(object.get(), 47, add(Id(ns, next++)).get()), "component");
        }
        return folder;
    }
};

Space& TheSpace() {
    static Space* space = [] {
        Space* s = new Space();
        // The tree is built through s and not through TheSpace(), which would enter the
        // initialisation of this same static again.
        s->keep.push_back(s->buildTree(2));
        return s;
    }();
    return *space;
}

class AcceptNone : public NodeFilter {
public:
    // Nodes handed over from the index are not null, so the answer is false for each and the
    // search cannot stop early.
    bool filter(const KwCmnPointer<QxServerBaseNode>& node) const override { return node.isNull(); }
};

void BM_Walk_100k(benchmark::State& state) {
    Space& space = TheSpace();
    size_t nodes = 0;
    for (auto _ : state) {
        // Reset for each walk, so the counter reports the nodes of one walk and not the sum over
        // all iterations.
        nodes = 0;
        // The iterator is made and released inside the loop, so its own set-up is timed too.
        KwCmnPointer<QxServerAddressSpaceIterator> it = space.root->getIterator();
        for (; !it->isEnd(); it->moveNext()) ++nodes;
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(nodes));
}

void BM_HasNodeWithCondition_None_100k(benchmark::State& state) {
    Space& space = TheSpace();
    AcceptNone none;
    for (auto _ : state) benchmark::DoNotOptimize(space.root->hasNodeWithCondition(none));
    // The index also holds the reference types and the Root folder, so this is more than the size
    // of the tree.
    state.counters["nodes"] = static_cast<double>(space.root->getNodeCount());
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(space.root->getNodeCount()));
}

void BM_RemoveTree_100k(benchmark::State& state) {
    Space& space = TheSpace();
    for (auto _ : state) {
        state.PauseTiming();
        // Namespace 3 keeps these ids apart from the walk tree in namespace 2. Each iteration uses
        // the same ids again, which relies on the previous removal having taken them out of the
        // index.
        KwCmnPointer<QxServerBaseNode> folder = space.buildTree(3);
        state.ResumeTiming();
        folder->remove_API(true);
        state.PauseTiming();
        // Our own pointer kept the folder node alive through the removal; letting go of it happens
        // outside the timing.
        folder = nullptr;
        state.ResumeTiming();
    }
    // One folder, 100 objects and 99,900 components make 100,001 nodes for each removal.
    state.SetItemsProcessed(state.iterations() * 100001);
}

}  // namespace

BENCHMARK(BM_Walk_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HasNodeWithCondition_None_100k)->Unit(benchmark::kMillisecond);
// The count is fixed because each iteration builds a whole tree outside the timing, which the
// library does not see when it chooses a count from the timed part.
BENCHMARK(BM_RemoveTree_100k)->Unit(benchmark::kMillisecond)->Iterations(5);
