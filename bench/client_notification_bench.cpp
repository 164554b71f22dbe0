/* The delivery of notifications to the application: node-opcua with 1000
 * Doubles that change every 100 ms, one client subscription of items on
 * range(0) of them (publishing interval 100 ms, 5 Publish requests piped).
 * An iteration watches for 5 s. Printed: values delivered per second and
 * the share of the peer's changes they make, the values' median and 99th
 * percentile delay (ms, arrival at the receiver minus source time), the
 * client's processor share and its processor time per value (us). Never
 * asserted.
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

void BM_ClientNotifications(benchmark::State& state) {
    ClientNodeBench::Setup& setup = Peer();
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const unsigned int count = static_cast<unsigned int>(state.range(0));
    setup.session->setMaxPipedPublishRequests(5);
    ClientNodeBench::Receiver receiver;
    KwCmnPointer<QxClientSubscription> subscription;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;
    if (QxStatusIsBad(setup.subscribe(&receiver, count, 100, &subscription, &items))) {
        state.SkipWithError("the subscription did not connect");
        setup.unsubscribe(subscription, &items);
        return;
    }
    // The first values of every item come at once: let them pass.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double seconds = 5;
    double values = 0, cpu = 0, median = 0, p99 = 0, errors = 0;
    for (auto _ : state) {
        receiver.reset();
        const double cpuBefore = ClientNodeBench::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu += ClientNodeBench::ProcessCpuSeconds() - cpuBefore;
        values += static_cast<double>(receiver.values());
        errors += static_cast<double>(receiver.errors.load());
        median = receiver.delayQuantile(0.5);
        p99 = receiver.delayQuantile(0.99);
    }
    const double wall = seconds * static_cast<double>(state.iterations());
    state.counters["values_per_s"] = values / wall;
    state.counters["delivered_share"] = values / (wall * 10.0 * count);
    state.counters["delay_median_ms"] = median;
    state.counters["delay_p99_ms"] = p99;
    state.counters["client_cpu_share"] = cpu / wall;
    state.counters["cpu_us_per_value"] = values > 0 ? cpu * 1e6 / values : 0;
    state.counters["errors"] = errors;
    setup.unsubscribe(subscription, &items);
}

BENCHMARK(BM_ClientNotifications)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
