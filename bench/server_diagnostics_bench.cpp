// The cost of the diagnostics hooks that sit on the server's hot paths, per
// call, with 1,000 sessions of 10 subscriptions known to the diagnostics: a
// received request (every service call), a monitored item added (item
// creation), a notification message published (every Publish answer) and a
// Publish request parked and taken again. Besides the time, allocations per
// call are counted (the counters "allocs"). Nothing is asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/application/qxservicetypes.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "qx_statics.h"

namespace {
std::atomic<unsigned long long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

constexpr unsigned int kSessions = 1000;
constexpr unsigned int kSubscriptionsPerSession = 10;

NodeIdStruct SessionId(unsigned int i) {
    NodeIdStruct id;
    id.setNumeric_API(3, 1000000 + i);
    return id;
}

struct Setup {
    Setup() {
        Statics::init();
        diagnostics = new QxServerDiagnostics();
        ApplicationDescriptionStruct client;
        ByteStringStruct certificate;
        for (unsigned int i = 0; i < kSessions; ++i) {
            const NodeIdStruct s = SessionId(i);
            diagnostics->onSessionCreated(s, "session", client, "urn:server", "opc.tcp://localhost:4840", 30000, 0,
                                          "UA Binary", "TCP", 1, "", certificate, 0);
            for (unsigned int k = 0; k < kSubscriptionsPerSession; ++k)
                diagnostics->onSubscriptionCreated(s, i * kSubscriptionsPerSession + k + 1, 0, 100, 10, 30, 0, true);
        }
    }
    KwCmnPointer<QxServerDiagnostics> diagnostics;
};

Setup& Shared() {
    static Setup* setup = new Setup();
    return *setup;
}

template <class Hook>
void Run(benchmark::State& state, Hook hook) {
    Setup& setup = Shared();
    const NodeIdStruct session = SessionId(kSessions / 2);
    // The last subscription of its session: the longest search of its list.
    const unsigned int subscription = (kSessions / 2) * kSubscriptionsPerSession + kSubscriptionsPerSession;
    unsigned int tick = 0;
    const unsigned long long before = g_allocations.load();
    for (auto _ : state) hook(*setup.diagnostics, session, subscription, ++tick);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_RequestReceived(benchmark::State& state) {
    Run(state, [](QxServerDiagnostics& d, const NodeIdStruct& s, unsigned int, unsigned int tick) {
        d.onRequestReceived(s, ServiceType_Read, tick);
    });
}
BENCHMARK(BM_RequestReceived);

void BM_MonitoredItemAdded(benchmark::State& state) {
    Run(state, [](QxServerDiagnostics& d, const NodeIdStruct& s, unsigned int id, unsigned int) {
        d.onMonitoredItemAdded(s, id, true);
    });
}
BENCHMARK(BM_MonitoredItemAdded);

void BM_NotificationMessagePublished(benchmark::State& state) {
    Run(state, [](QxServerDiagnostics& d, const NodeIdStruct& s, unsigned int id, unsigned int tick) {
        d.onNotificationMessagePublished(s, id, 3, 0, tick);
    });
}
BENCHMARK(BM_NotificationMessagePublished);

void BM_PublishRequestParkedAndTaken(benchmark::State& state) {
    Run(state, [](QxServerDiagnostics& d, const NodeIdStruct& s, unsigned int, unsigned int) {
        d.onPublishRequestEnqueued(s);
        d.onPublishRequestDequeued(s);
    });
}
BENCHMARK(BM_PublishRequestParkedAndTaken);

}  // namespace
