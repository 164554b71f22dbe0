/* Notifications per second through one client subscription of 1000 items
 * on node-opcua's Doubles that change every 100 ms (10000 changes a
 * second), publishing interval 100 ms, with at most 1, 5 or 10 Publish
 * requests piped (range(0)). An iteration watches for 5 s. Printed:
 * values and notification messages per second, the values' median and 99th
 * percentile delay (ms, arrival minus source time) and the client's
 * processor share. Never asserted.
 *
 * The peer is tests/interop/ua_server.js (Node.js and `npm ci` in
 * tests/interop); without it every benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>

#include "bench/client_node_subscription.h"

namespace {

ClientNodeBench::Setup& Peer() {
    static ClientNodeBench::Setup setup(1000);
    return setup;
}

void BM_ClientPublish(benchmark::State& state) {
    ClientNodeBench::Setup& setup = Peer();
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    setup.session->setMaxPipedPublishRequests(static_cast<unsigned int>(state.range(0)));
    ClientNodeBench::Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
    if (QxStatusIsBad(setup.subscribe(&receiver, 1000, 100, &subscription, &items))) {
        state.SkipWithError("the subscription did not connect");
        setup.unsubscribe(subscription, &items);
        return;
    }
    // The first values of every item come at once: let them pass.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double seconds = 5;
    double values = 0, blocks = 0, cpu = 0, median = 0, p99 = 0;
    for (auto _ : state) {
        receiver.reset();
        const double cpuBefore = ClientNodeBench::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu += ClientNodeBench::ProcessCpuSeconds() - cpuBefore;
        values += static_cast<double>(receiver.values());
        blocks += static_cast<double>(receiver.blocks.load());
        median = receiver.delayQuantile(0.5);
        p99 = receiver.delayQuantile(0.99);
    }
    const double wall = seconds * static_cast<double>(state.iterations());
    state.counters["values_per_s"] = values / wall;
    state.counters["messages_per_s"] = blocks / wall;
    state.counters["delay_median_ms"] = median;
    state.counters["delay_p99_ms"] = p99;
    state.counters["client_cpu_share"] = cpu / wall;
    setup.unsubscribe(subscription, &items);
}

BENCHMARK(BM_ClientPublish)->Arg(1)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
