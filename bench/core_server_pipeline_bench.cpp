/* Pipelined Reads against the example server examples/core_server, started
 * as a process of its own on loopback: our stack client with an anonymous
 * session under security None keeps 16 (or 1) asynchronous Reads of one
 * node outstanding (a new one goes as each answer comes). Printed: requests per
 * second, the server's CPU per request in microseconds and its user-space
 * share (server_user_us/request).
 *
 * When the counting module (bench/preload) is built, the server runs with it
 * preloaded, and a counted pass of 4,000 requests after the timed one prints
 * per request the server's system calls of the transport (recv/request,
 * poll/request, send/request) and its lock operations of every layer
 * (mutex_locks/request) and its allocations (allocs/request). Counting is
 * off while timing. Printed, never asserted.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise the
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "tests/utils/stack_client_session.h"

namespace {

constexpr int kOutstanding = 16;

/* Keeps `outstanding` Reads of `nodes` nodes each in flight until a number
 * of answers came: the server's CurrentTime, or with a demo namespace the
 * Demo variables in turn and every fifth node CurrentTime. */
class Pipeline {
public:
    Pipeline(OpcUa_Channel channel, const OpcUa_NodeId* token, int nodes = 1, int outstanding = kOutstanding,
             int demoNamespace = 0)
        : m_channel(channel), m_token(token), m_nodes(static_cast<size_t>(nodes)), m_outstanding(outstanding)
    {
        const char* names[] = {"Demo.Int32", "Demo.Double", "Demo.String", "Demo.UInt32Array"};
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            OpcUa_ReadValueId& node = m_nodes[i];
            OpcUa_ReadValueId_Initialize(&node);
            node.AttributeId = 13;
            if (demoNamespace == 0 || i % 5 == 4) {
                node.NodeId.Identifier.Numeric = 2258; // the server's CurrentTime
                continue;
            }
            node.NodeId.NamespaceIndex = static_cast<OpcUa_UInt16>(demoNamespace);
            node.NodeId.IdentifierType = OpcUa_IdentifierType_String;
            OpcUa_String_AttachReadOnly(&node.NodeId.Identifier.String, names[i % 5]);
        }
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
            m_owed = 0;
        }
        send(m_outstanding < total ? m_outstanding : total);
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [&] { return m_failed || m_answered >= m_total; });
        // the answers of requests still in flight come before the next run
        m_done.wait(guard, [&] { return m_answered >= m_sent; });
        return !m_failed;
    }

private:
    /* One more request owed; sent at once unless another thread is sending,
     * which then sends it too: the stack client's channel may not be sent on
     * from two threads at once (a request of several chunks from one thread
     * and another from the thread of the answers deadlocked on the channel's
     * locks). */
    void send(long count = 1)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_owed += count;
        if (m_sending) return;
        m_sending = true;
        while (m_owed > 0 && !m_failed && m_sent < m_total) {
            --m_owed;
            ++m_sent;
            guard.unlock();
            OpcUa_RequestHeader header = BenchPeer::Header(m_token);
            const OpcUa_StatusCode status = OpcUa_ClientApi_BeginRead(
                m_channel, &header, 0, OpcUa_TimestampsToReturn_Both, static_cast<OpcUa_Int32>(m_nodes.size()),
                m_nodes.data(), &Pipeline::answered, this);
            OpcUa_RequestHeader_Clear(&header);
            if (OpcUa_IsBad(status)) finish(false);
            guard.lock();
        }
        m_owed = 0;
        m_sending = false;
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
            ok = OpcUa_IsGood(read->ResponseHeader.ServiceResult) &&
                 read->NoOfResults == static_cast<OpcUa_Int32>(self->m_nodes.size());
        }
        if (response != OpcUa_Null && type != OpcUa_Null) OpcUa_EncodeableObject_Delete(type, &response);
        self->finish(ok);
        self->send();
        return OpcUa_Good;
    }

    OpcUa_Channel m_channel;
    const OpcUa_NodeId* m_token;
    std::vector<OpcUa_ReadValueId> m_nodes;
    int m_outstanding;
    std::mutex m_lock;
    std::condition_variable m_done;
    long m_answered = 0;
    long m_sent = 0;
    long m_total = 0;
    long m_owed = 0;        // requests to send, by the thread sending
    bool m_sending = false; // a thread is sending
    bool m_failed = false;
};

/* A channel and an anonymous session of name on it; "" when both are open.
 * token must be initialised. */
std::string OpenSession(BenchPeer::Peer& peer, OpcUa_Channel& channel, OpcUa_NodeId& token, const char* name)
{
    std::string error = peer.connectNone(channel);
    if (error.empty())
        error = StackClientSession::OpenAnonymous(channel, peer.url(), "urn:ostrik:core_server_pipeline_bench", name,
                                                  token);
    return error;
}

/* range(0): the Reads kept outstanding (1: each request waits for the last
 * answer, so every request pays the server's whole path from its wake-up;
 * 16: the read-ahead serves several requests per receive). */
void BM_PipelinedRead(benchmark::State& state)
{
    BenchPeer::Peer peer;
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    std::string error = peer.start();
    if (error.empty()) error = OpenSession(peer, channel, token, "pipeline");
    if (!error.empty()) {
        BenchPeer::Peer::closeChannel(channel, nullptr);
        state.SkipWithError(error.c_str());
        return;
    }
    Pipeline pipeline(channel, &token, 1, static_cast<int>(state.range(0)));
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
                            send0 = page->sendCalls.load(), locks0 = page->mutexLocks.load(),
                            allocs0 = page->allocations.load();
        page->enabled = 1;
        const bool ok = pipeline.run(kCounted);
        page->enabled = 0;
        if (ok) {
            const double n = static_cast<double>(kCounted);
            state.counters["recv/request"] = static_cast<double>(page->recvCalls.load() - recv0) / n;
            state.counters["poll/request"] = static_cast<double>(page->pollCalls.load() - poll0) / n;
            state.counters["send/request"] = static_cast<double>(page->sendCalls.load() - send0) / n;
            state.counters["mutex_locks/request"] = static_cast<double>(page->mutexLocks.load() - locks0) / n;
            state.counters["allocs/request"] = static_cast<double>(page->allocations.load() - allocs0) / n;
        }
    }
    BenchPeer::Peer::closeChannel(channel, &token);
    OpcUa_NodeId_Clear(&token);
    peer.stop();
    if (!error.empty()) state.SkipWithError(error.c_str());
}
/* The brk calls of process pid while it runs (the C library's main heap
 * growing or given back), counted by `perf stat` on the kernel's trace
 * point; -1 when perf is missing or may not trace. */
class BrkCount {
public:
    explicit BrkCount(pid_t pid)
    {
        char pattern[] = "/tmp/ostrik_bench_brk_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return;
        close(fd);
        m_path = pattern;
        const std::string target = std::to_string(pid);
        m_perf = fork();
        if (m_perf == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            execlp("perf", "perf", "stat", "-x", ",", "-e", "syscalls:sys_enter_brk", "-o", m_path.c_str(), "-p",
                   target.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // perf opens its counters on every thread of pid before the counted window starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // Stops the count and returns it.
    long long stop()
    {
        if (m_perf <= 0) return -1;
        kill(m_perf, SIGINT);
        int status = 0;
        waitpid(m_perf, &status, 0);
        m_perf = -1;
        std::ifstream in(m_path);
        std::string line;
        long long count = -1;
        while (std::getline(in, line)) {
            if (line.find("sys_enter_brk") == std::string::npos) continue;
            char* end = nullptr;
            const long long value = std::strtoll(line.c_str(), &end, 10);
            if (end != line.c_str()) count = value;
        }
        return count;
    }

    ~BrkCount()
    {
        stop();
        if (!m_path.empty()) unlink(m_path.c_str());
    }

private:
    pid_t m_perf = -1;
    std::string m_path;
};

/* A session of its own (a channel, as a client program of its own opens
 * one) keeping `outstanding` Reads of `nodes` nodes in flight for `seconds`;
 * "" when every Read was answered. */
std::string ReadFor(BenchPeer::Peer& peer, int nodes, int outstanding, double seconds, long* requestsDone = nullptr)
{
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    std::string error = OpenSession(peer, channel, token, "history");
    if (error.empty()) {
        Pipeline pipeline(channel, &token, nodes, outstanding, peer.server().demoNamespace());
        const long perRound = nodes > 1 ? 64 : 1000;
        long requests = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (error.empty() && std::chrono::steady_clock::now() < end) {
            if (!pipeline.run(perRound)) error = "a Read failed";
            requests += perRound;
        }
        if (requestsDone != nullptr) *requestsDone = requests;
    }
    BenchPeer::Peer::closeChannel(channel, error.empty() ? &token : nullptr);
    OpcUa_NodeId_Clear(&token);
    return error;
}

// OSTRIK_HISTORY_SERVER_FLAGS: the server options of the history benchmarks, split at blanks.
std::vector<std::string> HistoryServerFlags()
{
    std::vector<std::string> flags;
    if (const char* text = std::getenv("OSTRIK_HISTORY_SERVER_FLAGS")) {
        std::istringstream words(text);
        for (std::string word; words >> word;) flags.push_back(word);
    }
    return flags;
}

// The history: 2 s each of 1 node with 1 outstanding, 1000 nodes with 1 and 1 node with 16.
std::string ServeHistory(BenchPeer::Peer& peer)
{
    std::string error = ReadFor(peer, 1, 1, 2.0);
    if (error.empty()) error = ReadFor(peer, 1000, 1, 2.0);
    if (error.empty()) error = ReadFor(peer, 1, 16, 2.0);
    return error;
}

/* range(0) 0: a fresh server; 1: one that first served, each from a session
 * of its own for 2 s, Reads of 1 node with 1 outstanding, of 1000 nodes with
 * 1 outstanding and of 1 node with 16 outstanding. Then, from a new session,
 * Reads of 1000 nodes with 16 outstanding: 0.5 s unmeasured, then 4 s
 * counted: nodes/s, the server's minor page faults and brk calls in those
 * 4 s, and its CPU per request. */
void BM_Read1000AfterHistory(benchmark::State& state)
{
    const bool history = state.range(0) != 0;
    BenchPeer::Peer peer;
    std::string error = peer.start(HistoryServerFlags());
    if (error.empty() && history) error = ServeHistory(peer);
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    if (error.empty()) error = OpenSession(peer, channel, token, "measured");
    if (!error.empty()) {
        BenchPeer::Peer::closeChannel(channel, nullptr);
        state.SkipWithError(error.c_str());
        return;
    }
    const int kNodes = 1000;
    Pipeline pipeline(channel, &token, kNodes, kOutstanding, peer.server().demoNamespace());
    const auto warm = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (error.empty() && std::chrono::steady_clock::now() < warm)
        if (!pipeline.run(64)) error = "a Read failed";
    for (auto _ : state) {
        BrkCount brk(peer.pid());
        const long long faultsBefore = BenchPeer::ProcessMinorFaults(peer.pid());
        const double cpuBefore = BenchPeer::ProcessCpuSeconds(peer.pid());
        // This process, the client: a slow client leaves the server waiting (nodes/s down, its CPU not up).
        const long long clientFaultsBefore = BenchPeer::ProcessMinorFaults(getpid());
        const double clientCpuBefore = BenchPeer::ProcessCpuSeconds(getpid());
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(4);
        long requests = 0;
        while (error.empty() && std::chrono::steady_clock::now() < end) {
            if (!pipeline.run(64)) error = "a Read failed";
            requests += 64;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuAfter = BenchPeer::ProcessCpuSeconds(peer.pid());
        const long long faultsAfter = BenchPeer::ProcessMinorFaults(peer.pid());
        const double clientCpu = BenchPeer::ProcessCpuSeconds(getpid()) - clientCpuBefore;
        const long long clientFaults = BenchPeer::ProcessMinorFaults(getpid()) - clientFaultsBefore;
        const long long brkCalls = brk.stop();
        if (!error.empty() || requests == 0) break;
        state.counters["nodes/s"] = static_cast<double>(requests) * kNodes / seconds;
        state.counters["server_cpu_us/request"] = (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(requests);
        state.counters["minflt_in_4s"] = static_cast<double>(faultsAfter - faultsBefore);
        state.counters["client_cpu_us/request"] = clientCpu * 1e6 / static_cast<double>(requests);
        state.counters["client_minflt_in_4s"] = static_cast<double>(clientFaults);
        if (brkCalls >= 0) state.counters["brk_in_4s"] = static_cast<double>(brkCalls);
    }
    BenchPeer::Peer::closeChannel(channel, &token);
    OpcUa_NodeId_Clear(&token);
    peer.stop();
    if (!error.empty()) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_Read1000AfterHistory)->ArgName("history")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

/* The same Reads against two servers at once, measured in turn: a fresh one
 * and one that first served the history above. Twenty windows of 1 s (fresh,
 * history, history, fresh, ...), each preceded by 0.2 s unmeasured on its
 * server, so that a machine whose speed drifts over tens of seconds (other
 * work beside it) moves both alike, which runs of one server each, seconds
 * apart, do not. Both servers run on the same cores (OSTRIK_BENCH_SERVER_CPUS);
 * the one not measured has no request in flight. Per server over its
 * windows: nodes/s, CPU per request and minor faults, and this process's
 * (the client's); its brk calls over the whole time; and nodes/s of the
 * history one over the fresh one's. history:0 gives the second server no
 * history: how far two fresh servers differ by themselves. */
void BM_Read1000HistoryAgainstFresh(benchmark::State& state)
{
    struct Side {
        BenchPeer::Peer peer;
        OpcUa_Channel channel = OpcUa_Null;
        OpcUa_NodeId token;
        std::unique_ptr<Pipeline> pipeline;
        long requests = 0;
        double seconds = 0;
        double cpu = 0;
        long long faults = 0;
        long long brk = -1;
        // This process's (the client's) CPU and minor faults during the side's windows.
        double clientCpu = 0;
        long long clientFaults = 0;
    };
    // Fresh first: its Peer starts this process's stack, and goes last.
    Side sides[2];
    Side& fresh = sides[0];
    Side& old = sides[1];
    const std::vector<std::string> flags = HistoryServerFlags();
    std::string error = fresh.peer.start(flags);
    if (error.empty()) error = old.peer.start(flags, false);
    if (error.empty() && state.range(0) != 0) error = ServeHistory(old.peer);
    const int kNodes = 1000;
    for (Side& side : sides) {
        OpcUa_NodeId_Initialize(&side.token);
        if (error.empty()) error = OpenSession(side.peer, side.channel, side.token, "measured");
        if (error.empty())
            side.pipeline.reset(new Pipeline(side.channel, &side.token, kNodes, kOutstanding,
                                             side.peer.server().demoNamespace()));
    }
    auto runFor = [&](Side& side, double seconds) {
        long requests = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (error.empty() && std::chrono::steady_clock::now() < end) {
            if (!side.pipeline->run(64)) error = "a Read failed";
            requests += 64;
        }
        return requests;
    };
    for (auto _ : state) {
        if (!error.empty()) break;
        std::unique_ptr<BrkCount> brk[2] = {std::unique_ptr<BrkCount>(new BrkCount(fresh.peer.pid())),
                                            std::unique_ptr<BrkCount>(new BrkCount(old.peer.pid()))};
        for (int window = 0; window < 20 && error.empty(); ++window) {
            // 0, 1, 1, 0, 0, 1, ...: each comes first in half of the pairs.
            Side& side = sides[((window + 1) / 2) % 2];
            runFor(side, 0.2);
            const long long faults = BenchPeer::ProcessMinorFaults(side.peer.pid());
            const double cpu = BenchPeer::ProcessCpuSeconds(side.peer.pid());
            const long long clientFaults = BenchPeer::ProcessMinorFaults(getpid());
            const double clientCpu = BenchPeer::ProcessCpuSeconds(getpid());
            const auto start = std::chrono::steady_clock::now();
            side.requests += runFor(side, 1.0);
            side.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            side.cpu += BenchPeer::ProcessCpuSeconds(side.peer.pid()) - cpu;
            side.faults += BenchPeer::ProcessMinorFaults(side.peer.pid()) - faults;
            side.clientCpu += BenchPeer::ProcessCpuSeconds(getpid()) - clientCpu;
            side.clientFaults += BenchPeer::ProcessMinorFaults(getpid()) - clientFaults;
        }
        for (int i = 0; i < 2; ++i) sides[i].brk = brk[i]->stop();
    }
    if (error.empty() && fresh.requests > 0 && old.requests > 0) {
        const char* names[2] = {"fresh_", "history_"};
        double rates[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const Side& side = sides[i];
            const std::string name = names[i];
            rates[i] = static_cast<double>(side.requests) * kNodes / side.seconds;
            state.counters[name + "nodes/s"] = rates[i];
            state.counters[name + "cpu_us/request"] = side.cpu * 1e6 / static_cast<double>(side.requests);
            state.counters[name + "minflt"] = static_cast<double>(side.faults);
            if (side.brk >= 0) state.counters[name + "brk"] = static_cast<double>(side.brk);
            state.counters[name + "client_cpu_us/request"] = side.clientCpu * 1e6 / static_cast<double>(side.requests);
            state.counters[name + "client_minflt"] = static_cast<double>(side.clientFaults);
        }
        state.counters["history/fresh"] = rates[1] / rates[0];
    }
    // The fresh Peer cleans up this process's stack when it stops: the other side goes first.
    for (int i = 1; i >= 0; --i) {
        BenchPeer::Peer::closeChannel(sides[i].channel, error.empty() ? &sides[i].token : nullptr);
        OpcUa_NodeId_Clear(&sides[i].token);
        sides[i].pipeline.reset();
        sides[i].peer.stop();
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_Read1000HistoryAgainstFresh)->ArgName("history")->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

/* 20 rounds of 1,000 requests; OSTRIK_PIPELINE_ROUNDS=N for more: the
 * server's user time is read in clock ticks (10 ms), about 0.5 us per
 * request over 20,000 requests, so comparing two builds takes longer runs. */
long PipelineRounds()
{
    const char* text = std::getenv("OSTRIK_PIPELINE_ROUNDS");
    const long rounds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return rounds > 0 && rounds <= 100000 ? rounds : 20;
}
BENCHMARK(BM_PipelinedRead)
    ->ArgName("outstanding")
    ->Arg(kOutstanding)
    ->Arg(1)
    ->Iterations(PipelineRounds())
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
