// Instantiation from types and value checks: init_API of an Object whose
// type declares 50 Mandatory members (10,000 instances, each removed again
// outside the timing), and setValueAttributeWithChecks of a 1000-element
// Variant array (Int16 into Int16, and Int16 into the abstract Number type,
// which walks the type hierarchy per element type). Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdatatype.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

// Ends the process with abort() instead of using assert, so it also works in builds with NDEBUG.
// The benchmarks call it inside their timed loops too, so a failing call stops the run rather than
// yielding a figure.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "instantiation bench set-up failed: %s\n", what);
        std::abort();
    }
}

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// Builds a small address space by hand, holding just the nodes the two benchmarks reach. The order
// matters: statics first, then the root, then each node before any link that names it, because
// link() takes its two ends as existing nodes.
struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerBaseNode>> keep;

    Space() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        root = new QxServerAddressSpaceRoot();
        // The hand-made root is put in place as the process-wide instance before the first node is
        // added, so code that goes through the instance meets these nodes.
        QxServerAddressSpaceRoot::m_instance = root.get();
        // child, parent: the reference types the members use.
        const unsigned int rows[][2] = {{31, 0}, {33, 31}, {32, 31}, {34, 33}, {44, 34}, {45, 34},
                                        {46, 44}, {47, 44}, {40, 32}, {37, 32}};
        // This pass only creates the nodes; the parent column is left to the next loop. A parent
        // of 0 means no link, as for 31.
        for (const auto& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            Check(!QxStatusIsBad(type->setNodeId(Id(0, row[0]), false)), "reference type id");
            type->setIsAbstract_API(false);
            Check(!QxStatusIsBad(root->addNode(type.get())), "reference type");
            keep.push_back(type.get());
        }
        // Linked once all exist: HasSubtype itself is among them.
        for (const auto& row : rows)
            if (row[1] != 0) link(find(0, row[1]), 45, find(0, row[0]));
        // The rule node gets nothing but its id, since it serves here only as the target of the 37
        // reference of each member.
        for (unsigned int rule : {78u}) {
            KwCmnPointer<QxServerBaseNode> n(new QxServerBaseNode(1));
            n->m_nodeId.setNumeric_API(0, rule);
            Check(!QxStatusIsBad(root->addNode(n.get())), "rule");
            keep.push_back(n);
        }
        KwCmnPointer<QxServerObjectType> base(new QxServerObjectType());
        base->m_nodeId.setNumeric_API(0, 58);
        Check(!QxStatusIsBad(root->addNode(base.get())), "BaseObjectType");
        keep.push_back(base.get());
        // The type that init_API is later given by its id, 1000 in namespace 2.
        KwCmnPointer<QxServerObjectType> type(new QxServerObjectType());
        type->m_nodeId.setNumeric_API(2, 1000);
        Check(!QxStatusIsBad(root->addNode(type.get())), "type");
        link(base.get(), 45, type.get());
        keep.push_back(type.get());
        // Members take the ids 1001 to 1050, directly after the type's 1000, and browse names from
        // Member0 to Member49, so that no two share an id or a name.
        for (unsigned int i = 0; i < 50; ++i) {
            KwCmnPointer<QxServerObject> member(new QxServerObject());
            member->m_nodeId.setNumeric_API(2, 1001 + i);
            const std::string name = "Member" + std::to_string(i);
            QualifiedNameStruct browseName(name.c_str(), 2);
            member->setBrowseName_API(&browseName);
            Check(!QxStatusIsBad(root->addNode(member.get())), "member");
            // Each member needs three references: 40 to its own type, 37 to the rule, and 47 from
            // the declaring type, which makes it reachable from there.
            link(member.get(), 40, base.get());
            link(member.get(), 37, find(0, 78));
            link(type.get(), 47, member.get());
            keep.push_back(member.get());
        }
        // The timed instances are created without a node id, so the root is given a manager for
        // ids before the first of them is initialised.
        KwCmnPointer<QxServerNodeIdManager> manager(new QxServerNodeIdManager());
        manager->setIdentifierType(static_cast<tagEnumIdentifierType>(0));
        root->setNodeIdManager(manager.get());
        // Data types for the value checks: BaseDataType, Number, Integer, Int16.
        const unsigned int types[][2] = {{24, 0}, {26, 24}, {27, 26}, {4, 27}};
        // Parents stand before their children in the table, so one pass can both add and link. The
        // result is the chain 24, 26, 27, 4.
        for (const auto& row : types) {
            KwCmnPointer<QxServerDataType> dataType(new QxServerDataType());
            dataType->m_nodeId.setNumeric_API(0, row[0]);
            Check(!QxStatusIsBad(root->addNode(dataType.get())), "data type");
            if (row[1] != 0) link(find(0, row[1]), 45, dataType.get());
        }
    }
    // The pointer it returns owns nothing: the smart pointer from the lookup is gone when the call
    // returns, so something else has to hold the node.
    QxServerBaseNode* find(unsigned short ns, unsigned int number) {
        const NodeIdStruct id = Id(ns, number);
        return root->getNodeInternal(&id).get();
    }
    // The source is the parent side: link(base, 45, type) makes type a subtype of base. The
    // reference type is always taken from namespace 0.
    static void link(QxServerBaseNode* source, unsigned int type, QxServerBaseNode* target) {
        const NodeIdStruct id = Id(0, type);
        Check(!QxStatusIsBad(source->addReference(target, &id, false)), "reference");
    }
};

// The first benchmark to run builds the space, so either can be run alone through a filter. The
// object is never deleted, so its nodes are not torn down during static destruction.
Space& TheSpace() {
    static Space* space = new Space();  // kept to the end of the process
    return *space;
}

void BM_InitApiWith50Members(benchmark::State& state) {
    Space& space = TheSpace();
    NodeIdStruct typeId = Id(2, 1000);
    for (auto _ : state) {
        KwCmnPointer<QxServerObject> instance(new QxServerObject());
        Check(!QxStatusIsBad(instance->init_API(&typeId)), "init_API");
        state.PauseTiming();
        // Taking the instance out again keeps the address space from growing, so that later
        // iterations meet the same conditions as the first.
        instance->remove_API(true);
        state.ResumeTiming();
    }
    (void)space;
}
// The fixed count replaces the library's own choice of iterations.
BENCHMARK(BM_InitApiWith50Members)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_ValueCheckOfVariantArray(benchmark::State& state) {
    // Called for its effect only: the data types must be in the address space before a check can
    // walk from 4 over 27 to 26.
    TheSpace();
    std::vector<ValueStruct> elements(1000);
    // Each element is a Variant with a type of its own, so the array as a whole does not settle
    // the element type. The values 0 to 999 fit a short.
    for (size_t i = 0; i < elements.size(); ++i) elements[i].setInt16(static_cast<short>(i));
    DataValueStruct value;
    Check(!QxStatusIsBad(value.m_value.setValueArray(elements.data(), 1000)), "array");
    // This variable is never added to the address space; it only stands as the node being written.
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    const NodeIdStruct dataType = Id(0, static_cast<unsigned int>(state.range(0)));
    for (auto _ : state) {
        const tagEnumStatusCode status = QxServerBaseNode::setValueAttributeWithChecks(
            KwCmnPointer<QxServerBaseNode>(variable.get()), &value, true, &dataType, 1, nullptr);
        Check(!QxStatusIsBad(status), "checked write");
    }
}
// Int16 (4) and the abstract Number (26).
BENCHMARK(BM_ValueCheckOfVariantArray)->Arg(4)->Arg(26)->Unit(benchmark::kMicrosecond);

}  // namespace
