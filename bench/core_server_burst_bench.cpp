/* A burst of near-limit Reads against the example server examples/core_server,
 * started as a process of its own on loopback: Demo.String is written with a
 * text of 1 MiB, then BURST_SESSIONS sessions (default 32), each on a channel
 * of its own, send one Read of BURST_ITEMS times that value (default 63, just
 * under the server's MaxReadValueBytes of 64 MiB) at the same moment, and
 * close. The server's resident memory is sampled every 5 ms from /proc:
 * before the burst (sessions open), its peak during it, and each second for
 * 10 s after every session has closed (the figure: at 3 s); with the number
 * of Reads answered Good, refused (a fault) and unanswered (the call failed:
 * this stack client takes the chunk count of the server's ACK as its own
 * bound, about 16 MiB, so it refuses every answer the server sends whole).
 * BURST_PROBE=N then opens one more session, reads 10 values (an answer
 * large enough for the server to hand its freed heap back), prints the
 * resident memory and waits N s (for a look at the process).
 * BURST_CLIENT_MAX_MESSAGE (bytes, default 256 MiB) is the client's HEL
 * MaxMessageSize (and its decoder's bound on a message). BURST_VERBOSE prints
 * each Read's status. OSTRIK_BURST_SERVER names another server binary (the same
 * example at an older commit, for a before-and-after figure). Printed, never
 * asserted. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "opcua_memory.h"
#include "tests/utils/stack_client_session.h"

namespace {

using BenchPeer::Header;

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

double RssMb(pid_t pid) {
    unsigned long long ticks = 0, pages = 0;
    BenchPeer::ProcStat(pid, ticks, pages);
    return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Client {
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
};

bool WriteLarge(Client& c, int ns, size_t bytes) {
    std::string text(bytes, 'x');
    OpcUa_WriteValue value;
    OpcUa_WriteValue_Initialize(&value);
    value.NodeId = BenchPeer::DemoNode(ns, "Demo.String");
    value.AttributeId = 13;
    value.Value.Value.Datatype = OpcUaType_String;
    OpcUa_String_AttachReadOnly(&value.Value.Value.Value.String, text.c_str());
    return BenchPeer::WriteOne(c.channel, c.token, value);
}

// 1: answered Good; 0: a Bad answer (a fault); -1: no answer (the call failed).
int ReadMany(Client& c, int ns, int items) {
    std::vector<OpcUa_ReadValueId> nodes(static_cast<size_t>(items));
    for (OpcUa_ReadValueId& node : nodes) {
        OpcUa_ReadValueId_Initialize(&node);
        node.AttributeId = 13;
        node.NodeId = BenchPeer::DemoNode(ns, "Demo.String");
    }
    OpcUa_RequestHeader header = Header(&c.token);
    header.TimeoutHint = 60000;
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 count = 0, infoCount = 0;
    OpcUa_DataValue* results = OpcUa_Null;
    OpcUa_DiagnosticInfo* infos = OpcUa_Null;
    const OpcUa_StatusCode status = OpcUa_ClientApi_Read(c.channel, &header, 0, OpcUa_TimestampsToReturn_Neither,
                                                         items, nodes.data(), &response, &count, &results,
                                                         &infoCount, &infos);
    int outcome = -1;
    if (std::getenv("BURST_VERBOSE") != nullptr)
        std::fprintf(stderr, "read: 0x%08X service 0x%08X results %d\n", static_cast<unsigned>(status),
                     static_cast<unsigned>(response.ServiceResult), count);
    if (OpcUa_IsGood(status)) outcome = OpcUa_IsGood(response.ServiceResult) && count == items ? 1 : 0;
    if (OpcUa_IsBad(status) && status == OpcUa_BadResponseTooLarge) outcome = 0;
    for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_DataValue_Clear(&results[i]);
    OpcUa_Memory_Free(results);
    BenchPeer::EndCall(&header, &response, infos, infoCount);
    return outcome;
}

void BM_NearLimitReadBurst(benchmark::State& state) {
    ExampleServer example = CoreServerExample();
    if (const char* other = std::getenv("OSTRIK_BURST_SERVER")) example.binary = other;
    const std::string missing = CoreServerProcess::Missing(example);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const int sessions = EnvInt("BURST_SESSIONS", 32);
    const int items = EnvInt("BURST_ITEMS", 63);
    const int clientMax = EnvInt("BURST_CLIENT_MAX_MESSAGE", 256 << 20);
    CoreServerProcess server(example, {});
    if (!server.started()) {
        state.SkipWithError("the example server did not start");
        return;
    }
    OpcUa_Port_CallTable* platform = OpcUa_Null;
    OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
    config.iTcpTransport_MaxMessageLength = clientMax;
    config.iSerializer_MaxMessageSize = clientMax;
    config.iSerializer_MaxAlloc = clientMax;
    config.iTcpTransport_MaxChunkCount = 0;
    // Large chunks: fewer of them for an answer of 63 MiB.
    config.iTcpConnection_DefaultChunkSize = 1 << 20;
    if (OpcUa_P_Initialize(&platform) != OpcUa_Good || OpcUa_ProxyStub_Initialize(platform, &config) != OpcUa_Good) {
        state.SkipWithError("cannot start the stack");
        return;
    }
    const int ns = server.demoNamespace();
    std::vector<Client> clients(static_cast<size_t>(sessions));
    std::string error;
    for (Client& c : clients) {
        OpcUa_NodeId_Initialize(&c.token);
        if (error.empty())
            error = BenchPeer::OpenAnonymousSession(server.url(), "urn:ostrik:core_server_burst_bench", "burst bench",
                                                    c.channel, c.token);
    }
    if (error.empty() && !WriteLarge(clients[0], ns, 1u << 20)) error = "the write of 1 MiB failed";
    for (auto _ : state) {
        if (!error.empty()) break;
        const pid_t pid = server.pid();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double before = RssMb(pid);
        std::atomic<bool> sampling{true};
        double peak = before;
        std::thread sampler([&] {
            while (sampling.load()) {
                const double now = RssMb(pid);
                if (now > peak) peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::atomic<int> ready{0}, good{0}, refused{0}, unanswered{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (Client& c : clients)
            threads.emplace_back([&, ns, items] {
                ready.fetch_add(1);
                while (ready.load() < sessions) std::this_thread::yield();
                const int outcome = ReadMany(c, ns, items);
                (outcome > 0 ? good : outcome == 0 ? refused : unanswered).fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (Client& c : clients) {
            BenchPeer::Peer::closeChannel(c.channel, &c.token);
            OpcUa_NodeId_Clear(&c.token);
        }
        std::vector<double> series;
        for (int second = 1; second <= 10; ++second) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            series.push_back(RssMb(pid));
        }
        sampling.store(false);
        sampler.join();
        const double after = series[2];
        std::fprintf(stderr, "RSS MB each second after the close:");
        for (double mb : series) std::fprintf(stderr, " %.0f", mb);
        std::fprintf(stderr, "\n");
        if (std::getenv("BURST_PROBE") != nullptr) {
            Client probe;
            const std::string e =
                BenchPeer::OpenAnonymousSession(server.url(), "urn:probe", "probe", probe.channel, probe.token);
            const int r = e.empty() ? ReadMany(probe, ns, 10) : -2;
            BenchPeer::Peer::closeChannel(probe.channel, &probe.token);
            OpcUa_NodeId_Clear(&probe.token);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::fprintf(stderr, "probe read %d: RSS MB %.0f pid %d\n", r, RssMb(pid), static_cast<int>(pid));
            std::this_thread::sleep_for(std::chrono::seconds(EnvInt("BURST_PROBE", 0)));
        }
        state.counters["rss_before_MB"] = before;
        state.counters["rss_peak_MB"] = peak;
        state.counters["rss_after_close_MB"] = after;
        state.counters["good"] = good.load();
        state.counters["refused"] = refused.load();
        state.counters["unanswered"] = unanswered.load();
        state.counters["burst_s"] = seconds;
        std::fprintf(stderr, "burst: %d sessions x %d items: good %d refused %d unanswered %d in %.2f s; RSS MB "
                             "before %.0f peak %.0f after close %.0f\n",
                     sessions, items, good.load(), refused.load(), unanswered.load(), seconds, before, peak, after);
    }
    for (Client& c : clients) {
        BenchPeer::Peer::closeChannel(c.channel, &c.token);
        OpcUa_NodeId_Clear(&c.token);
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&platform);
}

BENCHMARK(BM_NearLimitReadBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
