// The server address space on the paths every Browse, Read and
// TranslateBrowsePaths request walks: a node looked up by NodeId among
// 100,000 (numeric, string and GUID NodeIds); the search of a node with
// 10,000 references, for a child by browse name with and without reference
// subtypes and for the one reference of a rare type; a 5-step relative path;
// and one reference added to and removed from a folder of 100,000 children.
// Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverreferencetype.h"
#include "core/types/relativepathstruct.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Returns the NodeId by value. Where a call needs its address, as in link(), the result is first
// kept in a named local so the pointer stays valid for the call.
NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// Unlike assert(), this also stops a release build, so a set-up that failed half way cannot go on
// to print figures for a smaller address space.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "address space bench set-up failed: %s\n", what);
        std::abort();
    }
}

// The library statics, a root and the namespace-0 reference types, once per program.
struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    // Holds a counted pointer to each reference type for the life of the space, beside whatever
    // the root holds itself.
    std::vector<KwCmnPointer<QxServerBaseNode>> keep;

    // The order matters: the statics come up before the root is fetched, and the root exists
    // before nodes are added to it.
    Space() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        root = QxServerAddressSpaceRoot::instance();
        struct Row {
            unsigned int id;
            bool isAbstract;
            unsigned int parent;
        };
        // Each row is id, abstract flag and parent id, with parent 0 meaning no link. The chain 47
        // to 44 to 34 to 33 lets a search for 33 with subtypes match HasComponent (47) as well as
        // Organizes (35), which hangs directly under 33.
        const Row rows[] = {{31, true, 0},  {33, true, 31}, {32, true, 31}, {34, true, 33}, {35, false, 33},
                            {44, true, 34}, {45, false, 34}, {46, false, 44}, {47, false, 44}, {40, false, 32}};
        for (const Row& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            type->setNodeId(Id(0, row.id), false);
            type->setIsAbstract_API(row.isAbstract);
            Check(!QxStatusIsBad(root->addNode(type.get())), "reference type");
            keep.push_back(type.get());
        }
        // A second pass, because each link is itself of type 45 (HasSubtype), which is only the
        // seventh row: in a single pass the first links would name a reference type that is not
        // yet in the index.
        for (const Row& row : rows)
            if (row.parent != 0) Check(link(node(0, row.parent), 45, node(0, row.id)), "HasSubtype");
    }

    // The counted pointer from the lookup is released on return, so the raw pointer is good only
    // while something else, such as the index, still holds the node.
    QxServerBaseNode* node(unsigned short ns, unsigned int number) {
        const NodeIdStruct id = Id(ns, number);
        return root->getNodeInternal(&id).get();
    }

    static bool link(QxServerBaseNode* source, unsigned int type, QxServerBaseNode* target) {
        const NodeIdStruct typeId = Id(0, type);
        return !QxStatusIsBad(source->addReference(target, &typeId, false));
    }

    // The browse name goes into namespace 2 whatever the namespace of the NodeId, so the searches
    // and paths below must ask for index 2 too.
    KwCmnPointer<QxServerBaseNode> add(const NodeIdStruct& id, const char* name, unsigned int nodeClass = 1) {
        KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(nodeClass));
        // The id has to be set before addNode(), since the root files the node under it.
        n->m_nodeId.set(id);
        QualifiedNameStruct browseName(name, 2);
        n->setBrowseName_API(&browseName);
        Check(!QxStatusIsBad(root->addNode(n.get())), "node");
        return n;
    }
};

Space& TheSpace() {
    // Held by a pointer that is never deleted, so no destructor of the space runs at program exit,
    // when other statics may already be gone.
    static Space* space = new Space();
    return *space;
}

// 100,000 nodes of each identifier kind, made once.
struct Population {
    std::vector<NodeIdStruct> numeric, strings, guids;
    KwCmnPointer<QxServerBaseNode> wide;  // 10,000 Organizes children and one HasComponent
    KwCmnPointer<QxServerBaseNode> folder;  // 100,000 Organizes children
    KwCmnPointer<QxServerBaseNode> chainTop;
    RelativePathStruct fiveSteps;
    KwCmnPointer<QxServerBaseNode> extra;  // added to and removed from the folder

    Population() {
        Space& space = TheSpace();
        const unsigned int count = 100000;
        // Each pass adds three nodes without references, so these 300,000 nodes load the index
        // alone. For i = 12345 the first two ids are number 1012345 in namespace 3 and
        // Plant/Line45/Machine12345 in namespace 4.
        for (unsigned int i = 0; i < count; ++i) {
            numeric.push_back(Id(3, 1000000 + i));
            space.add(numeric.back(), "N");
            NodeIdStruct text;
            const std::string name = "Plant/Line" + std::to_string(i % 100) + "/Machine" + std::to_string(i);
            text.setString_API(4, name.c_str());
            strings.push_back(text);
            space.add(text, "S");
            // Spread like random GUIDs, but without a random source.
            OpcUa_Guid raw;
            // The product wraps modulo 2^32. As the factor is odd, different values of i give
            // different results, so no two GUIDs collide: i = 1 gives 2654435761 and i = 2 gives
            // 1013904226.
            raw.Data1 = i * 2654435761u;
            raw.Data2 = static_cast<OpcUa_UInt16>(i >> 7);
            // Puts 4 in the top four bits, as in a random (version 4) GUID, and the low 12 bits of
            // i below: i = 5000 gives 0x4388.
            raw.Data3 = static_cast<OpcUa_UInt16>(0x4000 | (i & 0x0FFF));
            for (int b = 0; b < 8; ++b) raw.Data4[b] = static_cast<OpcUa_Byte>((i * 40503u) >> (b * 3));
            GuidStruct guid;
            guid.set(raw);
            NodeIdStruct g;
            g.setGuid_API(5, &guid);
            guids.push_back(g);
            space.add(g, "G");
        }
        wide = space.add(Id(2, 1), "Wide");
        // Numbers in namespace 2 are shared out by hand and must not overlap: 1 to 3 for the top
        // nodes, 10 to 10009 for these children, 20000 for the component, 30000 to 30039 for the
        // chain, and 99998 and 99999 for the anchor and the extra node.
        for (unsigned int i = 0; i < 10000; ++i) {
            const std::string name = "Child" + std::to_string(i);
            Check(Space::link(wide.get(), 35, space.add(Id(2, 10 + i), name.c_str()).get()), "wide child");
        }
        Check(Space::link(wide.get(), 47, space.add(Id(2, 20000), "Component").get()), "component");
        folder = space.add(Id(2, 2), "Folder");
        // All entries share one browse name, which does no harm because the folder is used for
        // adding and removing by target and not for a search by name.
        for (unsigned int i = 0; i < 100000; ++i)
            Check(Space::link(folder.get(), 35, space.add(Id(6, i), "Entry").get()), "folder child");
        extra = space.add(Id(2, 99999), "Extra");
        // An anchor keeps the extra node in the index when the folder lets go of it.
        Check(Space::link(space.add(Id(2, 99998), "Anchor").get(), 47, extra.get()), "anchor");
        // A chain of five levels, each with a few siblings.
        chainTop = space.add(Id(2, 3), "Top");
        // A raw pointer that outlives onPath, which ends with each level. It relies on the address
        // space holding the node just linked.
        QxServerBaseNode* current = chainTop.get();
        unsigned int next = 30000;
        for (int level = 0; level < 5; ++level) {
            KwCmnPointer<QxServerBaseNode> onPath;
            // Even siblings hang by HasComponent and odd ones by Organizes. The one on the path is
            // sibling 7, the last added, so a step has seven other names to tell it from.
            for (int sibling = 0; sibling < 8; ++sibling) {
                const std::string name = "L" + std::to_string(level) + "_" + std::to_string(sibling);
                KwCmnPointer<QxServerBaseNode> child = space.add(Id(2, next++), name.c_str());
                Check(Space::link(current, sibling % 2 == 0 ? 47 : 35, child.get()), "chain");
                if (sibling == 7) onPath = child;
            }
            RelativePathElementStruct element;
            // Type 33 with subtypes covers both kinds of link used in the chain; the exact type 47
            // would miss sibling 7, which is linked by 35.
            element.m_referenceTypeId = Id(0, 33);
            element.m_includeSubtypes = 1;
            const std::string name = "L" + std::to_string(level) + "_7";
            element.m_targetName.setNameAndIndex_API(name.c_str(), 2);
            fiveSteps.addElement(&element);
            current = onPath.get();
        }
    }
};

Population& ThePopulation() {
    static Population* population = new Population();
    return *population;
}

void Lookup(benchmark::State& state, const std::vector<NodeIdStruct>& ids) {
    QxServerAddressSpaceRoot* root = TheSpace().root.get();
    size_t i = 0;
    for (auto _ : state) {
        // The counted pointer is made and released inside the loop, so the figure includes that
        // cost as well as the search.
        KwCmnPointer<QxServerBaseNode> found = root->getNodeInternal(&ids[i]);
        benchmark::DoNotOptimize(found.get());
        // 7919 shares no factor with 100,000, so every id is visited once before one repeats, and
        // neighbouring lookups lie far apart: 0, 7919, 15838 and, after thirteen steps, 2947.
        i = (i + 7919) % ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Lookup_Numeric_100k(benchmark::State& state) { Lookup(state, ThePopulation().numeric); }
void BM_Lookup_String_100k(benchmark::State& state) { Lookup(state, ThePopulation().strings); }
void BM_Lookup_Guid_100k(benchmark::State& state) { Lookup(state, ThePopulation().guids); }

// The last of 10,000 children by browse name: every forward entry is looked at.
void FindLastChild(benchmark::State& state, unsigned int type, bool subtypes) {
    QxServerBaseNode* wide = ThePopulation().wide.get();
    const NodeIdStruct typeId = Id(0, type);
    QualifiedNameStruct name("Child9999", 2);
    for (auto _ : state) {
        // Taken anew in each iteration, so the cost of the lock is part of the figure. The
        // searches and path translations here run under it, while the lookups and reference
        // changes are called without it.
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        benchmark::DoNotOptimize(wide->findNode(QxBrowseDirection::Forward, &typeId, subtypes, name));
    }
    state.counters["references"] = static_cast<double>(wide->getReferenceCount());
}
// Type 33 reaches the Organizes children only through the subtype relation, while the next
// benchmark names 35 itself. Both look for the same child, so the difference between them is the
// price of the subtype test.
void BM_FindChildByName_Subtypes_10k(benchmark::State& state) { FindLastChild(state, 33, true); }
void BM_FindChildByName_ExactType_10k(benchmark::State& state) { FindLastChild(state, 35, false); }

// The one HasComponent among 10,000 Organizes: with subtypes every entry is tested, without the key is jumped to.
void FindRareType(benchmark::State& state, unsigned int type, bool subtypes) {
    QxServerBaseNode* wide = ThePopulation().wide.get();
    const NodeIdStruct typeId = Id(0, type);
    for (auto _ : state) {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        // A fresh record for each iteration, so no search starts from where an earlier one
        // stopped.
        ServerReferenceFindData find;
        benchmark::DoNotOptimize(wide->findFirstNode(QxBrowseDirection::Forward, &typeId, subtypes, 0, &find));
    }
}
// Organizes (35) is not below 44 in the type tree but HasComponent (47) is, so the 10,000 children
// fail the test and the one component passes.
void BM_FindFirst_Aggregates_Subtypes_10k(benchmark::State& state) { FindRareType(state, 44, true); }
void BM_FindFirst_HasComponent_Exact_10k(benchmark::State& state) { FindRareType(state, 47, false); }

void BM_TranslateBrowsePath_5Steps(benchmark::State& state) {
    Population& population = ThePopulation();
    std::list<KwCmnPointer<QxServerBaseNode>> targets;
    for (auto _ : state) {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        population.chainTop->translateBrowsePath(population.fiveSteps, targets);
        benchmark::DoNotOptimize(targets.size());
    }
    // The list is shared by all iterations, so a size of 1 here also shows that the calls did not
    // pile up their results.
    if (targets.size() != 1) state.SkipWithError("the path did not end at one node");
}

void BM_TranslateBrowsePathText_5Steps(benchmark::State& state) {
    Population& population = ThePopulation();
    // The same five nodes as fiveSteps, with 2: as the namespace index of each name. The path is
    // handed over as text in each iteration, so reading it is part of the figure.
    const std::string path = "2:L0_7/2:L1_7/2:L2_7/2:L3_7/2:L4_7";
    for (auto _ : state) {
        NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
        benchmark::DoNotOptimize(population.chainTop->simpleTranslateBrowsePath(path));
    }
}

// One reference added to a folder of 100,000 children and removed again.
void BM_AddReference_FolderOf100k(benchmark::State& state) {
    Population& population = ThePopulation();
    QxServerBaseNode* extra = population.extra.get();
    const NodeIdStruct organizes = Id(0, 35);
    NodeIdStruct organizesToRemove = Id(0, 35);
    // Adding and removing form a pair, so the folder is back at its old size before the next
    // iteration and the cost does not drift with the iteration count.
    for (auto _ : state) {
        population.folder->addReference(extra, &organizes, false);
        population.folder->removeReferenceTo(extra, &organizesToRemove);
    }
    state.counters["folder_references"] = static_cast<double>(population.folder->getReferenceCount());
}

}  // namespace

// Whichever benchmark runs first builds the population, but it does so before its timed loop
// starts, so the set-up is not in its figure.
BENCHMARK(BM_Lookup_Numeric_100k);
BENCHMARK(BM_Lookup_String_100k);
BENCHMARK(BM_Lookup_Guid_100k);
BENCHMARK(BM_FindChildByName_Subtypes_10k);
BENCHMARK(BM_FindChildByName_ExactType_10k);
BENCHMARK(BM_FindFirst_Aggregates_Subtypes_10k);
BENCHMARK(BM_FindFirst_HasComponent_Exact_10k);
BENCHMARK(BM_TranslateBrowsePath_5Steps);
BENCHMARK(BM_TranslateBrowsePathText_5Steps);
BENCHMARK(BM_AddReference_FolderOf100k);
