// Data-change monitored items: 10,000 and 100,000 items on distinct Double
// variables at 100 ms sampling, each given a new value every 100 ms through
// dataChanged and drained every 100 ms as a publish does (the items' clock
// driven by a chosen tick). One iteration is one 100 ms round; the figure
// cpu_share is the processor time of a round divided by 100 ms, the share of
// one core the items need. BM_DoubleDeadbandCheck is one change check of a
// Double against an absolute deadband.
//
// BM_OneChangingNode: 10,000 items of one subscription on ONE Variable whose
// value the application sets every 100 ms round (each item samples it), then
// one publishing period: the subscription's message of every item's value,
// filled into the stack's message as a Publish response takes it and freed
// again. It counts the heap allocations (malloc, calloc, realloc, operator
// new) and the mutex locks (pthread_mutex_lock: the process-wide locks the
// core takes afresh, its pools' lock among them) of the round, per sample
// (the value set and sampled by every item) and per published data change
// (the publish and the stack message), for a Double (arg 0) and a
// 16-character String (arg 1). Nothing is asserted.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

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
#include "core/server/servernotificationmessage.h"
#include "core/types/datavaluestruct.h"
#include "core/types/filterstructs.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_statics.h"

// Counts this thread's heap allocations while counting is on: every path of
// the library into the heap goes through these (operator new included).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
thread_local bool t_counting = false;
thread_local uint64_t t_allocations = 0;
thread_local uint64_t t_mutexLocks = 0;
}  // namespace

extern "C" {
void* malloc(size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_realloc(pointer, size);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    static int (*real)(pthread_mutex_t*) =
        reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (t_counting) ++t_mutexLocks;
    return real(mutex);
}
}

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
            Check(subscription->addMonitoredItem(item.get()) == OpcUa_Good, "add");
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

/* One subscription (interval 100 ms, lifetime and keep-alive counts that
 * never run out) with count items on one Variable. */
struct OneNode {
    KwCmnPointer<QxServerEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    KwCmnPointer<QxServerSubscription> subscription;
    KwCmnPointer<QxServerVariable> node;
    std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> items;

    explicit OneNode(unsigned int count) {
        static const bool statics = !QxStatusIsBad(Statics::init());  // once per process
        Check(statics, "statics");
        QxServerDataChangeMonitoredItem::setTickSource(&BenchTick);
        endpoint = new QxServerEndpoint();
        session = new QxServerSession();
        session->setEndpoint(endpoint.get());
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = 100;
        parameters.maxLifetimeCount = 0xFFFFFFF0u;
        parameters.maxKeepAliveCount = 0xFFFFFFF0u;
        subscription = new QxServerSubscription(1, parameters);
        subscription->setSession(session.get());
        node = new QxServerVariable();
        node->m_nodeId.setNumeric_API(2, 1);
        for (unsigned int i = 0; i < count; ++i) {
            KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
            OpcUa_ReadValueId what;
            OpcUa_ReadValueId_Initialize(&what);
            node->m_nodeId.get(what.NodeId);
            what.AttributeId = 13;
            OpcUa_MonitoringParameters monitoring;
            OpcUa_MonitoringParameters_Initialize(&monitoring);
            monitoring.ClientHandle = i;
            monitoring.SamplingInterval = 100;
            monitoring.QueueSize = 1;
            OpcUa_ExtensionObject result;
            OpcUa_ExtensionObject_Initialize(&result);
            const OpcUa_MonitoringMode mode = OpcUa_MonitoringMode_Reporting;
            Check(item->create(subscription.get(), node.get(), static_cast<tagEnumTimestampsToReturn>(2), what, mode,
                               monitoring, result) == OpcUa_Good,
                  "create");
            Check(subscription->addMonitoredItem(item.get()) == OpcUa_Good, "add");
            items.push_back(item);
        }
    }
    ~OneNode() {
        subscription->close(false);
        items.clear();
        QxServerDataChangeMonitoredItem::setTickSource(nullptr);
    }

    // The application sets the value: every item samples it.
    void sample(uint64_t round, bool text) {
        DataValueStruct value;
        value.m_serverTimestamp = TimeAt(g_tick);
        value.m_sourceTimestamp = value.m_serverTimestamp;
        if (text) {
            char chars[17];
            std::snprintf(chars, sizeof chars, "value %010llu", static_cast<unsigned long long>(round));
            value.m_value.setString(chars);
        } else {
            value.m_value.setDouble(static_cast<double>(round));
        }
        t_counting = true;
        node->setDataValue_API(&value);
        t_counting = false;
    }

    // One publishing period; answers the data changes sent.
    uint64_t publish() {
        const std::vector<std::string> locales;
        t_counting = true;
        subscription->publishingTimerExpired();
        KwCmnPointer<ServerNotificationMessage> message;
        bool more = false;
        uint64_t sent = 0;
        if (subscription->publish(message, more) == OpcUa_Good && !message.isNull()) {
            sent = message->getNotificationCount();
            OpcUa_NotificationMessage out;
            OpcUa_NotificationMessage_Initialize(&out);
            message->getNotificationMessage(out, locales);
            OpcUa_NotificationMessage_Clear(&out);
        }
        message = nullptr;
        t_counting = false;
        return sent;
    }
};

void BM_OneChangingNode(benchmark::State& state) {
    const unsigned int count = static_cast<unsigned int>(state.range(0));
    const bool text = state.range(1) != 0;
    OneNode one(count);
    uint64_t round = 0;
    // Warm-up rounds: the pools grow to what a round needs.
    for (int i = 0; i < 3; ++i) {
        g_tick += 100;
        one.sample(++round, text);
        one.publish();
    }
    uint64_t sampleAllocations = 0;
    uint64_t publishAllocations = 0;
    uint64_t sampleLocks = 0;
    uint64_t publishLocks = 0;
    uint64_t samples = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        g_tick += 100;
        t_allocations = t_mutexLocks = 0;
        one.sample(++round, text);
        sampleAllocations += t_allocations;
        sampleLocks += t_mutexLocks;
        samples += count;
        t_allocations = t_mutexLocks = 0;
        sent += one.publish();
        publishAllocations += t_allocations;
        publishLocks += t_mutexLocks;
    }
    state.counters["allocs_per_sample"] = static_cast<double>(sampleAllocations) / static_cast<double>(samples);
    state.counters["allocs_per_change"] =
        sent == 0 ? 0.0 : static_cast<double>(publishAllocations) / static_cast<double>(sent);
    state.counters["locks_per_sample"] = static_cast<double>(sampleLocks) / static_cast<double>(samples);
    state.counters["locks_per_change"] =
        sent == 0 ? 0.0 : static_cast<double>(publishLocks) / static_cast<double>(sent);
    state.counters["changes_per_round"] = static_cast<double>(sent) / static_cast<double>(state.iterations());
    state.counters["cpu_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.1, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneChangingNode)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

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
