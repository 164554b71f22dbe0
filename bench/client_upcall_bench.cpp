// The data change up-call of the object interface: one notification of n
// items (1, 100, 1000) with their Double values, raised through the core's
// subscription proxy into an application's Subscription whose onDataChange
// only looks at the values. Items per second are the values delivered; the
// counter allocs/delivery is the heap allocations (operator new and the
// library's allocator) of one up-call: the three vectors and nothing per
// value, which is taken over, not copied. Filling the core's records again
// between deliveries is inside the timing (it allocates nothing).
// Nothing is asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "api/client/monitoreditem.h"
#include "api/client/subscription.h"
#include "api/clientupcalls.h"
#include "api/pellux.h"
#include "api/values/datavalue.h"
#include "capi/QxApiObjectRegistry.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "core/types/datavaluestruct.h"

namespace {

// Allocations made by the measuring thread while counting is on.
thread_local bool t_counting = false;
std::atomic<long long> g_allocations{0};

void* counted(size_t size) {
    if (t_counting) ++g_allocations;
    return std::malloc(size);
}

void* allocate(size_t size) { return counted(size); }
void* reallocate(void* block, size_t size) {
    if (t_counting) ++g_allocations;
    return std::realloc(block, size);
}
void release(void* block) { std::free(block); }

class Summing : public Velquin::Client::Subscription {
public:
    void onDataChange(const std::vector<Velquin::Client::MonitoredItem*>& items,
                      const std::vector<Velquin::DataValue>& values) override {
        double sum = 0;
        for (const Velquin::DataValue& v : values)
            sum += static_cast<const DataValueStruct*>(v.getInternHandle())->m_value.getDouble();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(items.size());
    }
};

void DataChangeDelivery(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    if (Velquin::loadPellux(nullptr, allocate, reallocate, release) != 0) {
        state.SkipWithError("the library did not load");
        return;
    }
    globals_client_advise();
    {
        Velquin::ObjectPointer<Summing> subscription(new Summing());
        std::vector<Velquin::ObjectPointer<Velquin::Client::MonitoredItem>> twins;
        std::vector<QxClientMonitoredItem*> items;
        for (size_t i = 0; i < n; ++i) {
            twins.emplace_back(new Velquin::Client::MonitoredItem());
            items.push_back(static_cast<QxClientMonitoredItem*>(static_cast<ApiObject*>(twins.back()->getCoreHandle())));
        }
        QxClientSubscription* core =
            static_cast<QxClientSubscription*>(static_cast<ApiObject*>(subscription->getCoreHandle()));
        std::vector<DataValueStruct> values(n);
        long long deliveries = 0;
        g_allocations = 0;
        for (auto _ : state) {
            for (size_t i = 0; i < n; ++i) values[i].m_value.setDouble(static_cast<double>(i));
            t_counting = true;
            s_QxClientSubscriptionApiCallbacks.onDataChange(core, static_cast<unsigned int>(n), items.data(),
                                                            static_cast<unsigned int>(n), values.data());
            t_counting = false;
            ++deliveries;
        }
        state.SetItemsProcessed(deliveries * static_cast<long long>(n));
        state.counters["allocs/delivery"] =
            deliveries > 0 ? static_cast<double>(g_allocations.load()) / static_cast<double>(deliveries) : 0.0;
    }
    Velquin::unloadPellux();
}

}  // namespace

// Counts what the application side allocates as well (the vectors of the up-call).
void* operator new(size_t size) {
    void* block = counted(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

BENCHMARK(DataChangeDelivery)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
