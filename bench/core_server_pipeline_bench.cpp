/* Pipelined Reads against the example server examples/core_server, started
 * as a process of its own on loopback: our stack client with an anonymous
 * session under security None keeps 16 asynchronous Reads of one node
 * outstanding (a new one goes as each answer comes). Printed: requests per
 * second, the server's CPU per request in microseconds and its user-space
 * share (server_user_us/request).
 *
 * When the counting module (bench/preload) is built, the server runs with it
 * preloaded, and a counted pass of 4,000 requests after the timed one prints
 * per request the server's system calls of the transport (recv/request,
 * poll/request, send/request) and its lock operations of every layer
 * (mutex_locks/request). Counting is off while timing. Printed, never
 * asserted.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise the
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/core_server_peer.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "tests/utils/stack_client_session.h"

namespace {

constexpr int kOutstanding = 16;

/* Keeps kOutstanding Reads in flight until a number of answers came. */
class Pipeline {
public:
    Pipeline(OpcUa_Channel channel, const OpcUa_NodeId* token) : m_channel(channel), m_token(token)
    {
        OpcUa_ReadValueId_Initialize(&m_node);
        m_node.AttributeId = 13;
        m_node.NodeId.Identifier.Numeric = 2258; // the server's CurrentTime
    }

    /* Sends until `total` answers came; false when one failed. */
    bool run(long total)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_answered = 0;
            m_sent = 0;
            m_total = total;
            m_failed = false;
        }
        for (int i = 0; i < kOutstanding && i < total; ++i) send();
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [&] { return m_failed || m_answered >= m_total; });
        // the answers of requests still in flight come before the next run
        m_done.wait(guard, [&] { return m_answered >= m_sent; });
        return !m_failed;
    }

private:
    void send()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_failed || m_sent >= m_total) return;
            ++m_sent;
        }
        OpcUa_RequestHeader header = BenchPeer::Header(m_token);
        const OpcUa_StatusCode status = OpcUa_ClientApi_BeginRead(m_channel, &header, 0, OpcUa_TimestampsToReturn_Both,
                                                                  1, &m_node, &Pipeline::answered, this);
        OpcUa_RequestHeader_Clear(&header);
        if (OpcUa_IsBad(status)) finish(false);
    }

    void finish(bool ok)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_answered;
        m_failed = m_failed || !ok;
        m_done.notify_all();
    }

    static OpcUa_StatusCode answered(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                                     OpcUa_StatusCode status)
    {
        auto* self = static_cast<Pipeline*>(data);
        bool ok = OpcUa_IsGood(status) && type != OpcUa_Null && type->TypeId == OpcUa_ReadResponse_EncodeableType.TypeId;
        if (!ok) std::fprintf(stderr, "read answered 0x%08X type %u\n", status, type != OpcUa_Null ? type->TypeId : 0u);
        if (ok) {
            const auto* read = static_cast<const OpcUa_ReadResponse*>(response);
            ok = OpcUa_IsGood(read->ResponseHeader.ServiceResult) && read->NoOfResults == 1;
        }
        if (response != OpcUa_Null && type != OpcUa_Null) OpcUa_EncodeableObject_Delete(type, &response);
        self->finish(ok);
        self->send();
        return OpcUa_Good;
    }

    OpcUa_Channel m_channel;
    const OpcUa_NodeId* m_token;
    OpcUa_ReadValueId m_node;
    std::mutex m_lock;
    std::condition_variable m_done;
    long m_answered = 0;
    long m_sent = 0;
    long m_total = 0;
    bool m_failed = false;
};

void BM_PipelinedRead(benchmark::State& state)
{
    BenchPeer::Peer peer;
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    std::string error = peer.start();
    if (error.empty()) error = peer.connectNone(channel);
    if (error.empty())
        error = StackClientSession::OpenAnonymous(channel, peer.url(), "urn:ostrik:core_server_pipeline_bench",
                                                  "pipeline", token);
    if (!error.empty()) {
        BenchPeer::Peer::closeChannel(channel, nullptr);
        state.SkipWithError(error.c_str());
        return;
    }
    Pipeline pipeline(channel, &token);
    const long kPerIteration = 1000;
    if (!pipeline.run(kPerIteration)) error = "a Read failed";
    const double cpuBefore = BenchPeer::ProcessCpuSeconds(peer.pid());
    const double userBefore = BenchPeer::ProcessUserSeconds(peer.pid());
    long requests = 0;
    for (auto _ : state) {
        if (!error.empty() || !pipeline.run(kPerIteration)) {
            error = "a Read failed";
            break;
        }
        requests += kPerIteration;
    }
    const double cpuAfter = BenchPeer::ProcessCpuSeconds(peer.pid());
    const double userAfter = BenchPeer::ProcessUserSeconds(peer.pid());
    if (error.empty() && requests > 0) {
        state.counters["requests/s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
        state.counters["server_cpu_us/request"] = (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(requests);
        // The user-space share alone: the server's own code, without the kernel's socket work.
        state.counters["server_user_us/request"] = (userAfter - userBefore) * 1e6 / static_cast<double>(requests);
    }
    BenchCounting::Page* page = peer.counts();
    if (error.empty() && page != nullptr) {
        const long kCounted = 4000;
        const std::uint64_t recv0 = page->recvCalls.load(), poll0 = page->pollCalls.load(),
                            send0 = page->sendCalls.load(), locks0 = page->mutexLocks.load();
        page->enabled = 1;
        const bool ok = pipeline.run(kCounted);
        page->enabled = 0;
        if (ok) {
            const double n = static_cast<double>(kCounted);
            state.counters["recv/request"] = static_cast<double>(page->recvCalls.load() - recv0) / n;
            state.counters["poll/request"] = static_cast<double>(page->pollCalls.load() - poll0) / n;
            state.counters["send/request"] = static_cast<double>(page->sendCalls.load() - send0) / n;
            state.counters["mutex_locks/request"] = static_cast<double>(page->mutexLocks.load() - locks0) / n;
        }
    }
    BenchPeer::Peer::closeChannel(channel, &token);
    OpcUa_NodeId_Clear(&token);
    peer.stop();
    if (!error.empty()) state.SkipWithError(error.c_str());
}
/* 20 rounds of 1,000 requests; OSTRIK_PIPELINE_ROUNDS=N for more: the
 * server's user time is read in clock ticks (10 ms), about 0.5 us per
 * request over 20,000 requests, so comparing two builds takes longer runs. */
long PipelineRounds()
{
    const char* text = std::getenv("OSTRIK_PIPELINE_ROUNDS");
    const long rounds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return rounds > 0 && rounds <= 100000 ? rounds : 20;
}
BENCHMARK(BM_PipelinedRead)->Iterations(PipelineRounds())->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
