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
    const ClientNodeBench::Watched w = ClientNodeBench::Watch(state, setup, count, 5);
    if (!w.connected) {
        state.SkipWithError("the subscription did not connect");
        return;
    }
    state.counters["values_per_s"] = w.values / w.wall;
    state.counters["delivered_share"] = w.values / (w.wall * 10.0 * count);
    state.counters["delay_median_ms"] = w.median;
    state.counters["delay_p99_ms"] = w.p99;
    state.counters["client_cpu_share"] = w.cpu / w.wall;
    state.counters["cpu_us_per_value"] = w.values > 0 ? w.cpu * 1e6 / w.values : 0;
    state.counters["errors"] = w.errors;
}

BENCHMARK(BM_ClientNotifications)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
