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
 * BM_ReadWhileSessionsHeld/sessions:N/diagnostics:1|0/single_loop:0|1/held_reads:0|1:
 * with N sessions held so, and the server diagnostics on (the example's
 * default) or off (--no-diagnostics), the server serving a thread per
 * connection (its default) or every connection from the listener's one loop
 * (--single-loop), and the held sessions idle or each reading one node once
 * a second (spread evenly over the second), another client of this process
 * reads one node with one request outstanding for 16 s, across three
 * periodic refreshes of the diagnostics nodes; printed: that Read's round
 * trip at the median, the 99th percentile and the longest, the held
 * sessions' Reads the same way (held_*) with how many failed or went
 * unanswered (held_failed: every one must be answered), the server's
 * processor share, its threads and its resident memory per held session,
 * and its processor time (and the user-space part of it) per Read answered
 * during the other client's Reads, held and other together
 * (server_cpu_us/read, server_user_us/read). OSTRIK_BENCH_SERVER names
 * another build of the example server (or a script that pins it to cores
 * of its own and runs it) for both benchmarks.
 *
 * With CORE_SERVER_CONNECTIONS_TRACE naming a file, the server writes its
 * warnings and errors there and the holders theirs to standard error, so a
 * failed run tells which side closed what and why.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise every
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

bool ReadOnce(OpcUa_Channel channel, OpcUa_NodeId& token, int ns);

/* Writes all of the bytes, across short writes; false when the pipe breaks. */
bool WriteAll(int fd, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

/* The holder's side: its own stack, count sessions on channels of their
 * own, 'R' (or 'E') on ready once they are open, then held until release
 * ends; with readNs >= 0 each session reads Demo.Int32 of that namespace
 * once a second meanwhile, the sessions' Reads spread over the second, and
 * from the first byte on release (sent once every holder is ready) until
 * the release ends; then the holder writes on ready how many Reads failed, how
 * many it made and their round trips in ms (uint64, uint64, doubles). Never
 * returns. */
[[noreturn]] void Hold(const std::string& url, int count, int ready, int release, int readNs)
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
    if (readNs < 0 || !ok) {
        while (read(release, &ignored, 1) > 0) {
        }
    } else {
        std::vector<double> ms;
        uint64_t failed = 0;
        // the Reads start once every holder's sessions are open
        if (read(release, &ignored, 1) != 1) _exit(1);
        const auto start = std::chrono::steady_clock::now();
        const auto slot = std::chrono::microseconds(1000000 / count);
        for (uint64_t next = 0;; ++next) {
            const auto due = start + slot * static_cast<long long>(next);
            const auto now = std::chrono::steady_clock::now();
            const int waitMs =
                due > now ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())
                          : 0;
            pollfd released{release, POLLIN, 0};
            if (poll(&released, 1, waitMs) > 0) break;  // the release (its end) is readable
            const size_t i = static_cast<size_t>(next % static_cast<uint64_t>(count));
            const auto before = std::chrono::steady_clock::now();
            if (!ReadOnce(channels[i], tokens[i], readNs)) ++failed;
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        }
        const uint64_t made = ms.size();
        WriteAll(ready, &failed, sizeof failed);
        WriteAll(ready, &made, sizeof made);
        WriteAll(ready, ms.data(), ms.size() * sizeof(double));
    }
    for (int i = 0; i < count; ++i) {
        BenchPeer::Peer::closeChannel(channels[i], &tokens[i]);
        OpcUa_NodeId_Clear(&tokens[i]);
    }
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&platform);
    _exit(ok ? 0 : 1);
}

/* Holders of count sessions in all; let go when it ends. With readNs >= 0
 * each held session reads once a second (see Hold). */
class Holders {
public:
    Holders(const std::string& url, int count, int readNs = -1) : m_reading(readNs >= 0)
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
                Hold(url, share, ready[1], release[0], readNs);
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
    ~Holders() { release(); }
    /* Lets the holders go; with reading sessions their Reads' round trips
     * (ms, unsorted) go to ms and the failed ones are counted in failed. */
    void release(std::vector<double>* ms = nullptr, uint64_t* failed = nullptr)
    {
        for (int fd : m_releases) close(fd);
        m_releases.clear();
        for (int fd : m_readies) {
            uint64_t lost = 0, made = 0;
            if (m_reading && ReadAll(fd, &lost, sizeof lost) && ReadAll(fd, &made, sizeof made)) {
                std::vector<double> theirs(static_cast<size_t>(made));
                if (ReadAll(fd, theirs.data(), theirs.size() * sizeof(double)) && ms != nullptr)
                    ms->insert(ms->end(), theirs.begin(), theirs.end());
                if (failed != nullptr) *failed += lost;
            }
        }
        for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
        m_pids.clear();
        for (int fd : m_readies) close(fd);
        m_readies.clear();
    }
    /* "" once every holder has its sessions open. */
    std::string waitReady()
    {
        for (int fd : m_readies) {
            char answer = 0;
            if (m_error.empty() && (read(fd, &answer, 1) != 1 || answer != 'R')) m_error = "a holder failed";
        }
        const char go = 'G';
        for (int fd : m_releases)
            if (m_error.empty() && m_reading && write(fd, &go, 1) != 1) m_error = "a holder went away";
        return m_error;
    }

private:
    bool m_reading;
    std::vector<pid_t> m_pids;
    std::vector<int> m_readies;
    std::vector<int> m_releases;
    std::string m_error;
};

// The threads of the process.
int Threads(pid_t pid)
{
    int count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return count;
}

double RssKb(pid_t pid)
{
    unsigned long long ticks = 0, pages = 0;
    BenchPeer::ProcStat(pid, ticks, pages);
    return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

/* The resident memory of the process's thread stacks: the mappings that hold
 * a thread's stack pointer (read from /proc/PID/task/TID/syscall, which
 * names it for a thread waiting in a system call, as an idle server's threads
 * are; a thread running at that moment is not counted). */
double ThreadStacksRssKb(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::vector<unsigned long long> pointers;
    if (DIR* dir = opendir((base + "/task").c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            FILE* file = std::fopen((base + "/task/" + entry->d_name + "/syscall").c_str(), "r");
            if (file == nullptr) continue;
            char line[512] = {};
            if (std::fgets(line, sizeof line, file) != nullptr) {
                // "nr arg1 ... arg6 sp pc": the eighth field
                char* field = std::strtok(line, " \n");
                for (int i = 1; field != nullptr && i < 8; ++i) field = std::strtok(nullptr, " \n");
                if (field != nullptr) pointers.push_back(std::strtoull(field, nullptr, 16));
            }
            std::fclose(file);
        }
        closedir(dir);
    }
    double kb = 0;
    FILE* maps = std::fopen((base + "/smaps").c_str(), "r");
    if (maps == nullptr) return 0;
    char line[512];
    bool holdsStack = false;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0, to = 0;
        unsigned long rss = 0;
        if (std::sscanf(line, "%llx-%llx ", &from, &to) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            holdsStack = std::any_of(pointers.begin(), pointers.end(),
                                     [&](unsigned long long sp) { return sp >= from && sp < to; });
        } else if (holdsStack && std::sscanf(line, "Rss: %lu kB", &rss) == 1) {
            kb += static_cast<double>(rss);
        }
    }
    std::fclose(maps);
    return kb;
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
        if (error.empty()) error = CoreServerProcess::Missing(BenchPeer::BenchServerExample());
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<std::string> flags = {"--max-sessions", std::to_string(count + 10)};
        if (TraceFile() != nullptr) flags.insert(flags.end(), {"--log", TraceFile()});
        CoreServerProcess server(BenchPeer::BenchServerExample(), flags);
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
    const bool singleLoop = state.range(2) != 0;
    const bool heldReads = state.range(3) != 0;
    for (auto _ : state) {
        std::string error = RoomForConnections(count + 1);
        if (error.empty()) error = CoreServerProcess::Missing(BenchPeer::BenchServerExample());
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<std::string> flags = {"--max-sessions", std::to_string(count + 10)};
        if (!diagnostics) flags.push_back("--no-diagnostics");
        if (singleLoop) flags.push_back("--single-loop");
        if (TraceFile() != nullptr) flags.insert(flags.end(), {"--log", TraceFile()});
        CoreServerProcess server(BenchPeer::BenchServerExample(), flags);
        if (!server.started()) {
            state.SkipWithError("the example server did not start");
            return;
        }
        const double rssBefore = SettledRssKb(server.pid());
        const double stacksBefore = ThreadStacksRssKb(server.pid());
        // Forked before this process starts its stack.
        Holders holders(server.url(), count, heldReads ? server.demoNamespace() : -1);
        error = holders.waitReady();
        const int threads = Threads(server.pid());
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
        const double userBefore = BenchPeer::ProcessUserSeconds(server.pid());
        const auto start = std::chrono::steady_clock::now();
        while (error.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(kReadSeconds)) {
            const auto before = std::chrono::steady_clock::now();
            if (!ReadOnce(channel, token, server.demoNamespace())) error = "a Read failed";
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        }
        const double cpu = BenchPeer::ProcessCpuSeconds(server.pid()) - cpuBefore;
        const double user = BenchPeer::ProcessUserSeconds(server.pid()) - userBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After three refreshes: every held session's diagnostics nodes are made (with diagnostics on).
        const double rssAfter = RssKb(server.pid());
        const double stacksAfter = ThreadStacksRssKb(server.pid());
        std::vector<double> heldMs;
        uint64_t heldFailed = 0;
        holders.release(&heldMs, &heldFailed);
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
        state.counters["stack_kB/session"] = (stacksAfter - stacksBefore) / count;
        state.counters["server_threads"] = threads;
        if (heldReads) {
            std::sort(heldMs.begin(), heldMs.end());
            state.counters["held_reads"] = static_cast<double>(heldMs.size());
            state.counters["held_failed"] = static_cast<double>(heldFailed);
            state.counters["held_p50_ms"] = BenchPeer::Percentile(heldMs, 0.5);
            state.counters["held_p99_ms"] = BenchPeer::Percentile(heldMs, 0.99);
            state.counters["held_max_ms"] = heldMs.empty() ? 0 : heldMs.back();
        }
        /* The server's processor time over the other client's 16 s per Read
         * it answered meanwhile, the held sessions' and the other client's
         * together (the held sessions read until those 16 s end; their
         * first Reads start a moment before), and its user-space part. */
        const double answered = static_cast<double>(ms.size() + heldMs.size());
        state.counters["server_cpu_us/read"] = answered > 0 ? cpu * 1e6 / answered : 0;
        state.counters["server_user_us/read"] = answered > 0 ? user * 1e6 / answered : 0;
    }
}
BENCHMARK(BM_ReadWhileSessionsHeld)
    ->ArgNames({"sessions", "diagnostics", "single_loop", "held_reads"})
    ->ArgsProduct({{1000, 2500, 5000}, {1, 0}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
