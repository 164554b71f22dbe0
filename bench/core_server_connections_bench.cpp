/* What held sessions cost the example server examples/core_server as their
 * number grows: 100, 1,000 and 5,000 anonymous sessions under security None,
 * each on a channel (and so a connection) of its own, then left idle.
 * Printed per session: the growth of the server's resident memory
 * (kB/session, from /proc/PID/stat) and the server's processor time for the
 * set-ups (setup_cpu_us/session); the wall time until every session was
 * open (setup_s, whole run); and the processor time the whole server
 * spends per second while they sit idle (idle_cpu_ms/s).
 *
 * The sessions are opened by our stack client in holder processes of at most
 * 400 sessions each (a client process holds two stack timers a connection,
 * of a table of 1024), forked before this process starts a stack of its
 * own; each tells when its sessions are open and holds them until told to
 * let go. A connection holds three descriptors in the server (its socket and
 * its thread's wake-up pair), so the program raises its descriptor limit to
 * the hard limit first; the server and the holders inherit it. A count the
 * limit cannot hold is skipped with the reason. Printed, never asserted.
 *
 * BM_ReadWhileSessionsHeld/sessions:N/diagnostics:1|0: with N sessions
 * held so, and the server diagnostics on (the example's default) or off
 * (--no-diagnostics), another client of this process reads one node with one
 * request outstanding for 16 s, across three periodic refreshes of the
 * diagnostics nodes; printed: the Read's round trip at the median, the 99th
 * percentile and the longest, the server's processor share and its resident
 * memory per held session.
 *
 * With CORE_SERVER_CONNECTIONS_TRACE naming a file, the server writes its
 * warnings and errors there and the holders theirs to standard error, so a
 * failed run tells which side closed what and why.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise every
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "nalto_logfileappender.h"
#include "nalto_logger.h"
#include "opcua_memory.h"
#include "opcua_p_socketmanager.h"
#include "tests/utils/stack_client_session.h"

namespace {

constexpr int kPerHolder = 400;

// The file the server's trace goes to, or null for none.
const char* TraceFile()
{
    const char* file = std::getenv("CORE_SERVER_CONNECTIONS_TRACE");
    return file != nullptr && *file != '\0' ? file : nullptr;
}

/* Raises the soft descriptor limit to the hard one; "" when count
 * connections fit in the server, else why not. */
std::string RoomForConnections(int count)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot read the descriptor limit";
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "cannot raise the descriptor limit";
    const rlim_t wanted = static_cast<rlim_t>(count) * 3 + 2 * OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS;
    if (limit.rlim_cur < wanted)
        return "the descriptor limit " + std::to_string(limit.rlim_cur) + " holds fewer than " + std::to_string(count) +
               " connections";
    return "";
}

/* The holder's side: its own stack, count sessions on channels of their
 * own, 'R' (or 'E') on ready once they are open, then held until release
 * ends; never returns. */
[[noreturn]] void Hold(const std::string& url, int count, int ready, int release)
{
    if (TraceFile() != nullptr) {
        NaltoUtil::Logger* logger = NaltoUtil::Logger::instance();
        logger->addAppender(new NaltoUtil::LogFileAppender(stderr));
        logger->enableTraceLevel(NaltoUtil::TraceGroup::All, NaltoUtil::TraceLevel::WarningAndHigher);
    }
    OpcUa_Port_CallTable* platform = OpcUa_Null;
    OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
    bool ok = OpcUa_P_Initialize(&platform) == OpcUa_Good && OpcUa_ProxyStub_Initialize(platform, &config) == OpcUa_Good;
    std::vector<OpcUa_Channel> channels(static_cast<size_t>(count), OpcUa_Null);
    std::vector<OpcUa_NodeId> tokens(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) OpcUa_NodeId_Initialize(&tokens[i]);
    for (int i = 0; ok && i < count; ++i) {
        const std::string error = BenchPeer::OpenAnonymousSession(url, "urn:ostrik:core_server_connections_bench",
                                                                  "held", channels[i], tokens[i]);
        if (!error.empty()) {
            // why, for the reader of a failed run (the status says whether the server closed or stayed silent)
            fprintf(stderr, "holder %d: session %d of %d: %s\n", static_cast<int>(getpid()), i + 1, count,
                    error.c_str());
            ok = false;
        }
    }
    const char answer = ok ? 'R' : 'E';
    if (write(ready, &answer, 1) != 1) ok = false;
    char ignored;
    while (read(release, &ignored, 1) > 0) {
    }
    for (int i = 0; i < count; ++i) {
        BenchPeer::Peer::closeChannel(channels[i], &tokens[i]);
        OpcUa_NodeId_Clear(&tokens[i]);
    }
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&platform);
    _exit(ok ? 0 : 1);
}

/* Holders of count sessions in all; let go when it ends. */
class Holders {
public:
    Holders(const std::string& url, int count)
    {
        for (int given = 0; given < count && m_error.empty(); given += kPerHolder) {
            const int share = count - given < kPerHolder ? count - given : kPerHolder;
            int ready[2], release[2];
            if (pipe(ready) != 0 || pipe(release) != 0) {
                m_error = "cannot make pipes";
                break;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                close(release[1]);
                for (int fd : m_releases) close(fd);
                Hold(url, share, ready[1], release[0]);
            }
            close(ready[1]);
            close(release[0]);
            if (pid < 0) {
                close(ready[0]);
                close(release[1]);
                m_error = "cannot fork a holder";
                break;
            }
            m_pids.push_back(pid);
            m_readies.push_back(ready[0]);
            m_releases.push_back(release[1]);
        }
    }
    ~Holders()
    {
        for (int fd : m_releases) close(fd);
        for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
        for (int fd : m_readies) close(fd);
    }
    /* "" once every holder has its sessions open. */
    std::string waitReady()
    {
        for (int fd : m_readies) {
            char answer = 0;
            if (m_error.empty() && (read(fd, &answer, 1) != 1 || answer != 'R')) m_error = "a holder failed";
        }
        return m_error;
    }

private:
    std::vector<pid_t> m_pids;
    std::vector<int> m_readies;
    std::vector<int> m_releases;
    std::string m_error;
};

double RssKb(pid_t pid)
{
    unsigned long long ticks = 0, pages = 0;
    BenchPeer::ProcStat(pid, ticks, pages);
    return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The server's resident memory once it has been still for a moment.
double SettledRssKb(pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return RssKb(pid);
}

/* range(0): the sessions held. */
void BM_HeldSessions(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string error = RoomForConnections(count);
        if (error.empty()) error = CoreServerProcess::Missing();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<std::string> flags = {"--max-sessions", std::to_string(count + 10)};
        if (TraceFile() != nullptr) flags.insert(flags.end(), {"--log", TraceFile()});
        CoreServerProcess server(flags);
        if (!server.started()) {
            state.SkipWithError("the example server did not start");
            return;
        }
        {
            Holders warmUp(server.url(), 1);
            error = warmUp.waitReady();
        }
        const double rssBefore = SettledRssKb(server.pid());
        const double cpuBefore = BenchPeer::ProcessCpuSeconds(server.pid());
        const auto setupStart = std::chrono::steady_clock::now();
        Holders holders(server.url(), count);
        if (error.empty()) error = holders.waitReady();
        const double cpuAfter = BenchPeer::ProcessCpuSeconds(server.pid());
        const std::chrono::duration<double> setupWall = std::chrono::steady_clock::now() - setupStart;
        const double rssAfter = SettledRssKb(server.pid());
        // Idle: the server's own timers and loops only.
        const double idleStart = BenchPeer::ProcessCpuSeconds(server.pid());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double idleEnd = BenchPeer::ProcessCpuSeconds(server.pid());
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.counters["kB/session"] = (rssAfter - rssBefore) / count;
        state.counters["setup_cpu_us/session"] = (cpuAfter - cpuBefore) * 1e6 / count;
        state.counters["setup_s"] = setupWall.count();
        state.counters["idle_cpu_ms/s"] = (idleEnd - idleStart) * 1e3 / 3.0;
        state.counters["rss_after_MB"] = rssAfter / 1024.0;
    }
}
BENCHMARK(BM_HeldSessions)->ArgName("sessions")->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

/* One Read of Demo.Int32 on the session; false when it or its result is bad. */
bool ReadOnce(OpcUa_Channel channel, OpcUa_NodeId& token, int ns)
{
    OpcUa_ReadValueId node;
    OpcUa_ReadValueId_Initialize(&node);
    node.AttributeId = 13;
    node.NodeId = BenchPeer::DemoNode(ns, "Demo.Int32");
    OpcUa_StatusCode value = OpcUa_Bad;
    return BenchPeer::ReadOne(channel, token, node, &value) && OpcUa_IsGood(value);
}

/* range(0): the sessions held; range(1): diagnostics on (1, the server's
 * default) or off (0, --no-diagnostics). Another client of this process
 * reads one node with one request outstanding for kReadSeconds while the
 * sessions are held, which spans three periodic diagnostics refreshes (every
 * 5 s); printed: the Read's round trip at the median, the 99th percentile
 * and the longest, in ms, the Reads made, and the server's resident memory
 * growth per held session from before the holders to the end of the Reads
 * (after three refreshes, so with diagnostics on it holds the sessions'
 * diagnostics nodes). */
constexpr int kReadSeconds = 16;

void BM_ReadWhileSessionsHeld(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool diagnostics = state.range(1) != 0;
    for (auto _ : state) {
        std::string error = RoomForConnections(count + 1);
        if (error.empty()) error = CoreServerProcess::Missing();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<std::string> flags = {"--max-sessions", std::to_string(count + 10)};
        if (!diagnostics) flags.push_back("--no-diagnostics");
        if (TraceFile() != nullptr) flags.insert(flags.end(), {"--log", TraceFile()});
        CoreServerProcess server(flags);
        if (!server.started()) {
            state.SkipWithError("the example server did not start");
            return;
        }
        const double rssBefore = SettledRssKb(server.pid());
        // Forked before this process starts its stack.
        Holders holders(server.url(), count);
        error = holders.waitReady();
        OpcUa_Port_CallTable* platform = OpcUa_Null;
        OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
        if (error.empty() && (OpcUa_P_Initialize(&platform) != OpcUa_Good ||
                              OpcUa_ProxyStub_Initialize(platform, &config) != OpcUa_Good))
            error = "cannot start the stack";
        OpcUa_Channel channel = OpcUa_Null;
        OpcUa_NodeId token;
        OpcUa_NodeId_Initialize(&token);
        if (error.empty()) error = BenchPeer::Peer::ConnectNone(server.url(), channel);
        if (error.empty())
            error = StackClientSession::OpenAnonymous(channel, server.url(), "urn:ostrik:core_server_connections_bench",
                                                      "reader", token);
        std::vector<double> ms;
        const double cpuBefore = BenchPeer::ProcessCpuSeconds(server.pid());
        const auto start = std::chrono::steady_clock::now();
        while (error.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(kReadSeconds)) {
            const auto before = std::chrono::steady_clock::now();
            if (!ReadOnce(channel, token, server.demoNamespace())) error = "a Read failed";
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        }
        const double cpu = BenchPeer::ProcessCpuSeconds(server.pid()) - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After three refreshes: every held session's diagnostics nodes are made (with diagnostics on).
        const double rssAfter = RssKb(server.pid());
        BenchPeer::Peer::closeChannel(channel, &token);
        OpcUa_NodeId_Clear(&token);
        if (platform != OpcUa_Null) {
            OpcUa_ProxyStub_Clear();
            OpcUa_P_Clean(&platform);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::sort(ms.begin(), ms.end());
        state.counters["reads"] = static_cast<double>(ms.size());
        state.counters["p50_ms"] = BenchPeer::Percentile(ms, 0.5);
        state.counters["p99_ms"] = BenchPeer::Percentile(ms, 0.99);
        state.counters["max_ms"] = ms.back();
        state.counters["server_cpu_cores"] = wall > 0 ? cpu / wall : 0;
        state.counters["kB/session"] = (rssAfter - rssBefore) / count;
    }
}
BENCHMARK(BM_ReadWhileSessionsHeld)
    ->ArgNames({"sessions", "diagnostics"})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
