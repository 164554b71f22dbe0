/* Memory of idle sessions in the example server examples/core_server,
 * started as a process of its own on loopback: 100 anonymous sessions under
 * security None, opened by our stack client and then left idle, either each
 * on a channel of its own (as 100 separate clients would open them) or all
 * on one channel. The server's resident memory (from /proc/PID/stat) is read
 * before and after, and its growth printed per session (kB/session).
 *
 * Each run starts a server of its own (so that freed memory of an earlier
 * run cannot hide growth), opens and closes one session first (so that what
 * the first session makes once for the whole server is not counted), waits
 * a moment for the server to settle, then opens the 100. When the counting
 * module (bench/preload) is built, the server's heap allocations during the
 * 100 set-ups are printed per session (allocs/session): channel, CreateSession
 * and ActivateSession together for own channels, the two services alone on
 * one channel. Printed, never asserted.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise every
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "tests/utils/stack_client_session.h"

namespace {

constexpr int kSessions = 100;

struct Opened {
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    Opened() { OpcUa_NodeId_Initialize(&token); }
};

// The server's resident memory once it has been still for a moment.
double SettledRssKb(const BenchPeer::Peer& peer)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return peer.rssKb();
}

/* range(0): 0 for a channel per session, 1 for one channel for all. */
void BM_IdleSessions(benchmark::State& state)
{
    const bool shared = state.range(0) != 0;
    for (auto _ : state) {
        BenchPeer::Peer peer;
        // Room for the 100, the warm-up and a margin.
        std::string error = peer.start({"--max-sessions", "200"});
        Opened first;
        if (error.empty()) error = peer.connectNone(first.channel);
        if (error.empty())
            error = StackClientSession::OpenAnonymous(first.channel, peer.url(), "urn:ostrik:core_server_sessions_bench",
                                                      "warm-up", first.token);
        if (!error.empty()) {
            BenchPeer::Peer::closeChannel(first.channel, nullptr);
            OpcUa_NodeId_Clear(&first.token);
            state.SkipWithError(error.c_str());
            return;
        }
        if (!shared) {
            BenchPeer::Peer::closeChannel(first.channel, &first.token);
        } else {
            // The shared channel stays; only its warm-up session goes.
            OpcUa_RequestHeader header = BenchPeer::Header(&first.token);
            OpcUa_ResponseHeader response;
            OpcUa_ResponseHeader_Initialize(&response);
            OpcUa_ClientApi_CloseSession(first.channel, &header, OpcUa_True, &response);
            OpcUa_ResponseHeader_Clear(&response);
            OpcUa_RequestHeader_Clear(&header);
        }
        OpcUa_NodeId_Clear(&first.token);

        std::vector<Opened> sessions(kSessions);
        const double before = SettledRssKb(peer);
        BenchCounting::Page* page = peer.counts();
        const std::uint64_t allocations = page != nullptr ? page->allocations.load() : 0;
        if (page != nullptr) page->enabled = 1;
        for (int i = 0; i < kSessions && error.empty(); ++i) {
            Opened& s = sessions[static_cast<size_t>(i)];
            if (shared) {
                s.channel = first.channel;
            } else {
                error = peer.connectNone(s.channel);
            }
            if (error.empty())
                error = StackClientSession::OpenAnonymous(s.channel, peer.url(), "urn:ostrik:core_server_sessions_bench",
                                                          ("idle " + std::to_string(i)).c_str(), s.token);
        }
        if (page != nullptr) page->enabled = 0;
        const double after = SettledRssKb(peer);
        if (error.empty()) {
            state.counters["kB/session"] = (after - before) / kSessions;
            state.counters["rss_before_kB"] = before;
            state.counters["rss_after_kB"] = after;
            if (page != nullptr)
                state.counters["allocs/session"] =
                    static_cast<double>(page->allocations.load() - allocations) / kSessions;
        }
        for (Opened& s : sessions) {
            if (shared) {
                // Only the session; the channel is closed once below.
                if (s.channel != OpcUa_Null) {
                    OpcUa_RequestHeader header = BenchPeer::Header(&s.token);
                    OpcUa_ResponseHeader response;
                    OpcUa_ResponseHeader_Initialize(&response);
                    OpcUa_ClientApi_CloseSession(s.channel, &header, OpcUa_True, &response);
                    OpcUa_ResponseHeader_Clear(&response);
                    OpcUa_RequestHeader_Clear(&header);
                }
            } else {
                BenchPeer::Peer::closeChannel(s.channel, &s.token);
            }
            OpcUa_NodeId_Clear(&s.token);
        }
        if (shared) BenchPeer::Peer::closeChannel(first.channel, nullptr);
        peer.stop();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
}
BENCHMARK(BM_IdleSessions)->ArgName("one_channel")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
