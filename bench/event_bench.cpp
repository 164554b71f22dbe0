// The value and event paths of the address space: setDataValue_API of an
// Int32 on a variable watched by 1, 100 and 10000 data-change items that only
// count, and an event reported at the end of a HasNotifier chain of 10 to
// 1000 objects with 1000 event items at the Server object. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxservereventmonitoreditem.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxserverreferencetype.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "event bench set-up failed: %s\n", what);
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

NodeIdStruct Numeric(unsigned short ns, unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(ns, number);
    return id;
}

struct Space {
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerReferenceType>> types;

    Space() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        root = new QxServerAddressSpaceRoot();
        QxServerAddressSpaceRoot::m_instance = root.get();
        // References, NonHierarchicalReferences, HasEventSource, HasNotifier, HasSubtype.
        const unsigned int rows[][2] = {{31, 0}, {32, 31}, {45, 31}, {36, 32}, {48, 36}};
        for (const auto& row : rows) {
            KwCmnPointer<QxServerReferenceType> type(new QxServerReferenceType());
            Check(!QxStatusIsBad(type->setNodeId(Numeric(0, row[0]), false)), "type id");
            type->setIsAbstract_API(row[0] == 31 || row[0] == 32);
            type->setIsSymmetric_API(false);
            Check(!QxStatusIsBad(root->addNode(type.get())), "type insert");
            types.push_back(type);
        }
        const NodeIdStruct hasSubtype = Numeric(0, 45);
        for (size_t i = 1; i < types.size(); ++i)
            for (const auto& parent : types)
                if (parent->getNodeId() == Numeric(0, rows[i][1]))
                    Check(!QxStatusIsBad(parent->addReference(types[i].get(), &hasSubtype, false)), "subtype");
    }
    ~Space() {
        types.clear();
        QxServerAddressSpaceRoot::destroy();
        root = nullptr;
        Statics::uninit();
    }
};

void ValueWrite(benchmark::State& state) {
    Space space;
    const int itemCount = static_cast<int>(state.range(0));
    KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
    variable->m_nodeId.setNumeric_API(1, 1);
    Check(!QxStatusIsBad(space.root->addNode(variable.get())), "variable");
    std::vector<KwCmnPointer<CountingItem>> items;
    for (int i = 0; i < itemCount; ++i) {
        items.emplace_back(new CountingItem());
        Check(!QxStatusIsBad(variable->registerDataChangeMonitoredItem(items.back().get())), "item");
    }
    DataValueStruct value;
    int n = 0;
    for (auto _ : state) {
        value.m_value.setInt32(++n);
        benchmark::DoNotOptimize(variable->setDataValue_API(&value));
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
    for (auto& item : items) variable->unregisterDataChangeMonitoredItem(item.get());
}
BENCHMARK(ValueWrite)->Arg(1)->Arg(100)->Arg(10000);

void EventThroughNotifierChain(benchmark::State& state) {
    Space space;
    const int depth = static_cast<int>(state.range(0));
    KwCmnPointer<QxServerObject> server(new QxServerObject());
    server->m_nodeId.setNumeric_API(0, 2253);
    server->setEventNotifier(1);
    Check(!QxStatusIsBad(space.root->addNode(server.get())), "server");
    std::vector<KwCmnPointer<QxServerEventMonitoredItem>> items;
    for (int i = 0; i < 1000; ++i) {
        items.emplace_back(new QxServerEventMonitoredItem());
        Check(!QxStatusIsBad(items.back()->attachToNode(server.get())), "event item");
    }
    // Server -> 1 -> 2 -> ... -> depth, each a HasNotifier of the next.
    const NodeIdStruct hasNotifier = Numeric(0, 48);
    std::vector<KwCmnPointer<QxServerObject>> chain;
    QxServerObject* notifier = server.get();
    for (int i = 1; i <= depth; ++i) {
        chain.emplace_back(new QxServerObject());
        chain.back()->m_nodeId.setNumeric_API(1, static_cast<unsigned int>(i));
        chain.back()->setEventNotifier(1);
        Check(!QxStatusIsBad(space.root->addNode(chain.back().get())), "chain node");
        Check(!QxStatusIsBad(notifier->addReference(chain.back().get(), &hasNotifier, false)), "HasNotifier");
        notifier = chain.back().get();
    }
    KwCmnPointer<QxServerBaseEventNotification> event(new QxServerBaseEventNotification());
    event->init_API(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(chain.back()->reportEvent_API(event.get()));
    state.SetItemsProcessed(state.iterations());
    for (auto& item : items) item->disconnectFromNode();
    for (auto& node : chain) node->clear();
    server->clear();
}
BENCHMARK(EventThroughNotifierChain)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
