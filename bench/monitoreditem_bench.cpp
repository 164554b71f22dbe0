// Data-change monitored items: 10,000 and 100,000 items on distinct Double
// variables at 100 ms sampling, each given a new value every 100 ms through
// dataChanged and drained every 100 ms as a publish does (the items' clock
// driven by a chosen tick). One iteration is one 100 ms round; the figure
// cpu_share is the processor time of a round divided by 100 ms, the share of
// one core the items need. BM_DoubleDeadbandCheck is one change check of a
// Double against an absolute deadband. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_statics.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "monitored item bench set-up failed: %s\n", what);
        std::abort();
    }
}

uint64_t g_tick = 1000;
uint64_t BenchTick() { return g_tick; }

DateTimeStruct TimeAt(uint64_t tick) {
    DateTimeStruct t(133000000000000000ull);
    t.addMillis(tick);
    return t;
}

struct Items {
    KwCmnPointer<QxServerEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    KwCmnPointer<QxServerSubscription> subscription;
    std::vector<KwCmnPointer<QxServerBaseNode>> nodes;
    std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> items;

    explicit Items(unsigned int count) {
        static const bool statics = !QxStatusIsBad(Statics::init());  // once per process
        Check(statics, "statics");
        QxServerDataChangeMonitoredItem::setTickSource(&BenchTick);
        endpoint = new QxServerEndpoint();
        session = new QxServerSession();
        session->setEndpoint(endpoint.get());
        subscription = new QxServerSubscription(1);
        subscription->setSession(session.get());
        subscription->setPublishingInterval(100);
        for (unsigned int i = 0; i < count; ++i) {
            // Variables outside any address space: the items need only their node.
            KwCmnPointer<QxServerVariable> node(new QxServerVariable());
            node->m_nodeId.setNumeric_API(2, i + 1);
            KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
            OpcUa_ReadValueId what;
            OpcUa_ReadValueId_Initialize(&what);
            node->m_nodeId.get(what.NodeId);
            what.AttributeId = 13;
            OpcUa_MonitoringParameters parameters;
            OpcUa_MonitoringParameters_Initialize(&parameters);
            parameters.ClientHandle = i;
            parameters.SamplingInterval = 100;
            parameters.QueueSize = 1;
            OpcUa_ExtensionObject result;
            OpcUa_ExtensionObject_Initialize(&result);
            const OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Reporting;
            Check(item->create(subscription.get(), node.get(), static_cast<tagEnumTimestampsToReturn>(2), what, mode,
                               parameters, result) == OpcUa_Good,
                  "create");
            KwCmnPointer<QxServerMonitoredItem> replaced;
            Check(subscription->addMonitoredItem(item.get(), replaced) == OpcUa_Good, "add");
            nodes.push_back(KwCmnPointer<QxServerBaseNode>(node.get()));
            items.push_back(item);
        }
    }
    ~Items() {
        subscription->close(false);
        items.clear();
        nodes.clear();
        QxServerDataChangeMonitoredItem::setTickSource(nullptr);
    }
};

void BM_ItemsAt100ms(benchmark::State& state) {
    Items items(static_cast<unsigned int>(state.range(0)));
    DataValueStruct value;
    DataValueStruct out;
    double step = 0;
    for (auto _ : state) {
        g_tick += 100;
        step += 1.0;
        value.m_serverTimestamp = TimeAt(g_tick);
        value.m_sourceTimestamp = value.m_serverTimestamp;
        for (auto& item : items.items) {
            value.m_value.setDouble(step);
            item->dataChanged(static_cast<tagEnumAttributeId>(13), value, true);
        }
        for (auto& item : items.items) {
            item->preparePublishing(g_tick);
            while (item->dequeueDataModification(out) == OpcUa_Good) {
            }
        }
    }
    state.counters["cpu_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.1, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ItemsAt100ms)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DoubleDeadbandCheck(benchmark::State& state) {
    ValueStruct last;
    last.setDouble(100.0);
    ValueStruct next;
    DataChangeFilterStruct filter;
    filter.m_trigger = 1;
    filter.m_deadbandType = 1;
    filter.m_deadbandValue = 0.5;
    double v = 100.0;
    for (auto _ : state) {
        v += 0.25;
        if (v > 101.0) v = 99.0;
        next.setDouble(v);
        benchmark::DoNotOptimize(QxServerMonitoredItem::isDataChanged(last, next, filter));
    }
}
BENCHMARK(BM_DoubleDeadbandCheck);

}  // namespace
