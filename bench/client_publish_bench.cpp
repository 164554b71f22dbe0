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
    const ClientNodeBench::Watched w =
        ClientNodeBench::Watch(state, setup, 1000, static_cast<unsigned int>(state.range(0)));
    if (!w.connected) {
        state.SkipWithError("the subscription did not connect");
        return;
    }
    state.counters["values_per_s"] = w.values / w.wall;
    state.counters["messages_per_s"] = w.blocks / w.wall;
    state.counters["delay_median_ms"] = w.median;
    state.counters["delay_p99_ms"] = w.p99;
    state.counters["client_cpu_share"] = w.cpu / w.wall;
}

BENCHMARK(BM_ClientPublish)->Arg(1)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
