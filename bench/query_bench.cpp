// What one QueryFirst pass costs: the server walks 100 nodes of an address
// space of 2,000 pump objects with a Speed variable each, keeps the pumps,
// reads their Speed through the test application's Read handling on the
// worker thread and records the response. Passes with no where clause, with
// a where clause on Speed above 10 (read twice: where clause, then data), and with
// 1,000 node types. Wall-clock time per pass; nothing is asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverobjecttype.h"
#include "core/server/qxserverquerytransaction.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/recordlist.h"
#include "opcua_servicetypes.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "tests/utils/test_service_application.h"

namespace {

// Only its address is used: each transaction is constructed with it as the call it belongs to.
int g_pendingCall;
const unsigned int kPumpType = 1;

NodeIdStruct Id(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

// The fixture shared by every benchmark here. The constructor's order matters: the library statics
// come first, then the transaction lock, the test application and the running worker thread, and
// the address space is filled last.
struct Setup {
    Setup() {
        Statics::init();
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        TestServiceApplication::install();
        ServerWorkItemProcessor::instance()->start();
        session = new QxServerSession();
        session->setActivated(true);
        root = QxServerAddressSpaceRoot::instance();
        // Each row is a reference type and its parent, both in namespace 0, with 0 for no parent:
        // {45, 34} puts type 45 under type 34. The first loop creates all the types, the second
        // links them.
        const unsigned int referenceTypes[][2] = {{31, 0}, {33, 31}, {32, 31}, {34, 33}, {35, 33}, {44, 34},
                                                  {45, 34}, {46, 44}, {47, 44}, {40, 32}};
        for (const auto& row : referenceTypes) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            type->setNodeId(Id(0, row[0]), false);
            type->setIsAbstract_API(false);
            root->addNode(type.get());
            keep.push_back(KwCmnPointer<QxServerBaseNode>(type.get()));
        }
        // Linked once HasSubtype itself exists.
        for (const auto& row : referenceTypes)
            if (row[1] != 0) link(root->getNodeInternal(Ptr(Id(0, row[1]))).get(), 45, root->getNodeInternal(Ptr(Id(0, row[0]))).get());
        KwCmnPointer<QxServerBaseNode> rootFolder = add(new QxServerObject(), Id(0, 84), "Root");
        KwCmnPointer<QxServerBaseNode> pumpType = add(new QxServerObjectType(), Id(2, kPumpType), "PumpType");
        KwCmnPointer<QxServerBaseNode> plant = add(new QxServerObject(), Id(2, 10), "Plant");
        link(rootFolder.get(), 35, plant.get());
        // Pump i has id 100000 + i and its Speed variable 200000 + i, so the two id ranges (up to
        // 101999 and 201999) never meet. The Speed value is i itself, which decides which pumps a
        // where clause keeps.
        for (unsigned int i = 0; i < 2000; ++i) {
            KwCmnPointer<QxServerBaseNode> pump = add(new QxServerObject(), Id(2, 100000 + i), "Pump");
            link(pump.get(), 40, pumpType.get());
            link(plant.get(), 35, pump.get());
            // Held here under its own type because add returns a base node pointer, while the
            // value is set through the variable.
            KwCmnPointer<QxServerVariable> speed(new QxServerVariable());
            add(speed.get(), Id(2, 200000 + i), "Speed");
            DataValueStruct value;
            value.m_value.setInt32(static_cast<int>(i));
            speed->setDataValue_API(&value);
            link(pump.get(), 47, speed.get());
        }
    }
    // Gives a temporary id an address for a call that wants a pointer. The pointer is good only
    // until the end of the full expression, so it must not be stored.
    static const NodeIdStruct* Ptr(const NodeIdStruct& id) { return &id; }
    // Takes a reference to the node before anything else, so a raw new can be passed in. The
    // browse name gets the namespace of the id: "Speed" with an id in namespace 2 becomes 2:Speed,
    // which is what the path /2:Speed looks for.
    KwCmnPointer<QxServerBaseNode> add(QxServerBaseNode* node, const NodeIdStruct& id, const char* name) {
        KwCmnPointer<QxServerBaseNode> held(node);
        node->m_nodeId.set(id);
        QualifiedNameStruct browseName(name, id.getNamespaceIndex());
        node->setBrowseName_API(&browseName);
        root->addNode(node);
        keep.push_back(held);
        return held;
    }
    static void link(QxServerBaseNode* source, unsigned int type, QxServerBaseNode* target) {
        const NodeIdStruct typeId = Id(0, type);
        source->addReference(target, &typeId, false);
    }
    KwCmnPointer<QxServerSession> session;
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    // Holds a reference to each node put into the address space, reference types included, for as
    // long as the fixture lives.
    std::vector<KwCmnPointer<QxServerBaseNode>> keep;
};

// Built on the first call and then reused, so the benchmarks share one address space and session.
// RunPasses calls it ahead of its loop to keep the building out of the measured time.
Setup& setup() {
    static Setup s;
    return s;
}

NodeTypeDescriptionStruct PumpsWithSpeed() {
    NodeTypeDescriptionStruct t;
    t.m_typeDefinitionNode.m_nodeId = Id(2, kPumpType);
    t.m_dataToReturn = RecordList::Allocate<QueryDataDescriptionStruct>(1);
    // Must equal the length allocated above.
    t.m_noOfDataToReturn = 1;
    RelativePathStruct::parse("/2:Speed", t.m_dataToReturn[0].m_relativePath, nullptr);
    t.m_dataToReturn[0].m_attributeId = 13;
    return t;
}

// Speed above 10: an Attribute operand read through the Read handling.
ContentFilterStruct SpeedAbove() {
    // The operand names the pump type, not a pump, so one filter serves whichever pump is being
    // tested.
    AttributeOperandStruct speed;
    speed.m_nodeId = Id(2, kPumpType);
    RelativePathStruct::parse("/2:Speed", speed.m_browsePath, nullptr);
    speed.m_attributeId = 13;
    LiteralOperandStruct limit;
    // The comparison is strict and on the same Int32 type as the stored speeds: pumps 0 to 10
    // fail, pumps 11 to 1999 pass.
    limit.m_value.setInt32(10);
    ContentFilterElementStruct element;
    element.m_filterOperator = 2;  // GreaterThan
    element.m_filterOperands = RecordList::Allocate<FilterOperandStruct>(2);
    element.m_noOfFilterOperands = 2;
    // Operand order carries the meaning: the first is the left side, so this reads Speed > 10.
    // Swapped, it would keep speeds 0 to 9.
    element.m_filterOperands[0].setAttributeOperand_API(&speed);
    element.m_filterOperands[1].setLiteralOperand_API(&limit);
    ContentFilterStruct filter;
    filter.addElement(element);
    return filter;
}

// Builds the request once, then runs one complete transaction per iteration against it. The
// counters reported at the end are those of the last pass.
void RunPasses(benchmark::State& state, unsigned int nodeTypes, bool where) {
    setup();
    OpcUa_QueryFirstRequest request;
    OpcUa_QueryFirstRequest_Initialize(&request);
    // All entries are copies of the same description, so 1,000 node types lengthen the list to be
    // handled without naming any further type.
    std::vector<NodeTypeDescriptionStruct> types(nodeTypes, PumpsWithSpeed());
    RecordList::ToStack(request.NoOfNodeTypes, request.NodeTypes, nodeTypes, types.data(),
                        OpcUa_NodeTypeDescription_Initialize,
                        [](const NodeTypeDescriptionStruct& t, OpcUa_NodeTypeDescription& s) { return t.get(s); });
    // Without a where clause the filter stays as the Initialize call left it.
    if (where) SpeedAbove().get(request.Filter, PreferredLocales());
    size_t dataSets = 0;
    unsigned long long nodes = 0;
    for (auto _ : state) {
        KwCmnPointer<QxServerQueryTransaction> transaction(
            new QxServerQueryTransaction(setup().session.get(), nullptr, &g_pendingCall, 1, nullptr, 0, 0));
        // The session is told of the transaction and the request is attached before start, since
        // the worker thread may take over from there.
        setup().session->onStartAsyncRequestProcessing(transaction.get());
        transaction->setClientRequest(&request);
        transaction->start();
        while (transaction->getStep() != QxServerQueryTransaction::Step_Finished) std::this_thread::yield();
        // Read only after the finished step is seen, when the worker has recorded its results.
        dataSets = transaction->getDataSets().size();
        nodes = transaction->getNodesExamined();
        // A good status alone is not enough: any parsing result also counts as a refusal.
        if (transaction->getParsingResults().size() != 0 || QxStatusIsBad(transaction->getQueryStatus()))
            state.SkipWithError("the query was refused");
        // Runs inside the timed loop, so its cost is part of each pass.
        TestServiceApplication::reset();
    }
    state.counters["data_sets"] = static_cast<double>(dataSets);
    state.counters["nodes"] = static_cast<double>(nodes);
    OpcUa_QueryFirstRequest_Clear(&request);
}

void QueryPass(benchmark::State& state) { RunPasses(state, 1, false); }
void QueryPassWithWhereClause(benchmark::State& state) { RunPasses(state, 1, true); }
void QueryPass1000NodeTypes(benchmark::State& state) { RunPasses(state, 1000, false); }

// Real time is needed because the reads run on the worker thread, whose work the CPU time of the
// benchmark thread would not show.
BENCHMARK(QueryPass)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(QueryPassWithWhereClause)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(QueryPass1000NodeTypes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
