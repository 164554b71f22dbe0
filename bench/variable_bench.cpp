// The server's value path and NodeId generation: setDataValue_API of a
// Double on a variable watched by 0, 1 and 100 data-change items that only
// count, and generateNodeId (numeric, string, GUID) with 100,000 nodes in
// the node index, every fifth candidate number taken; the handle check of a
// flat call (one untraced getter) and the making and dropping of a core
// object, which enters it into the live set and takes it out, with the
// 100,000 nodes alive. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capi/QxServerBaseNodeApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "core/stackadapter/foundationstack.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "variable bench set-up failed: %s\n", what);
        std::abort();
    }
}

class CountingItem : public QxServerDataChangeMonitoredItem {
public:
    tagEnumStatusCode dataChanged(tagEnumAttributeId, const DataValueStruct&, bool) override {
        ++count;
        return QxStatus(OpcUa_Good);
    }
    unsigned long long count = 0;
};

// The statics, the platform layer (GUIDs), a root with 100,000 nodes in namespace 1.
struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    OpcUa_Port_CallTable* table = nullptr;

    Space() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        // The library start has brought the platform layer and the stack up.
        Check(FoundationStack::instance()->isProxyStubInitialized(), "stack");
        root = QxServerAddressSpaceRoot::instance();
        root->addNamespace("http://opcfoundation.org/UA/", nullptr);
        root->addNamespace("urn:bench:server", nullptr);
        nodes.reserve(100000);
        for (unsigned int i = 0; i < 100000; ++i) {
            KwCmnPointer<QxServerBaseNode> node(new QxServerBaseNode(1u));
            // Numbers 1, 6, 11, ...: a generator meets a taken one now and then.
            node->m_nodeId.setNumeric_API(1, i * 5 + 1);
            Check(!QxStatusIsBad(root->addNode(node.get())), "node");
            nodes.push_back(node);
        }
    }
};

Space& TheSpace() {
    static Space space;
    return space;
}

void BM_SetDataValue_Double(benchmark::State& state) {
    TheSpace();
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    std::vector<KwCmnPointer<CountingItem>> items;
    for (int i = 0; i < state.range(0); ++i) {
        items.emplace_back(new CountingItem());
        Check(!QxStatusIsBad(variable->registerDataChangeMonitoredItem(items.back().get())), "item");
    }
    DataValueStruct value;
    double x = 0;
    for (auto _ : state) {
        value.m_value.setDouble(x);
        x += 1.0;
        benchmark::DoNotOptimize(variable->setDataValue_API(&value));
    }
    for (auto& item : items) variable->unregisterDataChangeMonitoredItem(item.get());
    state.counters["items"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SetDataValue_Double)->Arg(0)->Arg(1)->Arg(100);

void BM_GenerateNodeId(benchmark::State& state) {
    Space& space = TheSpace();
    KwCmnPointer<QxServerNodeIdManager> manager(new QxServerNodeIdManager());
    const tagEnumIdentifierType form = static_cast<tagEnumIdentifierType>(state.range(0));
    NodeIdStruct id;
    for (auto _ : state) {
        // Stay among the indexed numbers so that lookups meet real nodes.
        if (manager->getCounter() >= 500000) manager->setCounter(0);
        benchmark::DoNotOptimize(manager->generateNodeId(id, form, 1));
    }
    state.counters["nodes"] = static_cast<double>(space.nodes.size());
}
BENCHMARK(BM_GenerateNodeId)->ArgName("form")->Arg(0)->Arg(1)->Arg(2);

// A flat call whose handle is looked up among the live objects and cast to its class.
void BM_FlatCallHandleCheck(benchmark::State& state) {
    Space& space = TheSpace();
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    void* handle = static_cast<ApiObject*>(variable.get());
    void* data = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(QxSBaseNodeGetUserData(handle, &data));
    state.counters["live"] = static_cast<double>(space.nodes.size());
}
BENCHMARK(BM_FlatCallHandleCheck)->ThreadRange(1, 4);

// A core object made and dropped: its entry into the live set and its leaving.
void BM_CoreObjectLife(benchmark::State& state) {
    TheSpace();
    for (auto _ : state) {
        KwCmnPointer<QxServerBaseNode> node(new QxServerBaseNode(1u));
        benchmark::DoNotOptimize(node.get());
    }
}
BENCHMARK(BM_CoreObjectLife)->ThreadRange(1, 4);

}  // namespace
