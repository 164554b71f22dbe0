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
 * resident memory and waits N s (for a look at the process); so does
 * BM_SilentPeers after its close.
 * BURST_CLIENT_MAX_MESSAGE (bytes, default 256 MiB) is the client's HEL
 * MaxMessageSize (and its decoder's bound on a message). BURST_VERBOSE prints
 * each Read's status. OSTRIK_BURST_SERVER names another server binary (the same
 * example at an older commit, for a before-and-after figure); BURST_SERVER_ARGS
 * adds flags to its command line (space-separated: "--single-loop").
 * During the burst one more session (BURST_SMALL=0: none) reads one value
 * (the server's CurrentTime) over and over: the counts of those answered and
 * refused are printed (small_good, small_refused). BURST_ROUNDS (default 1)
 * makes each session send its Read that many times, one after another.
 *
 * BM_SilentPeers: BURST_SILENT sessions (default 8), each through a relay of
 * this process that stops reading the server's answers once the session is
 * open (its receive buffer 4 KiB), send one Read of BURST_ITEMS values each,
 * BURST_SILENT_GAP_MS (1500) apart, and never read: the server's peak, its
 * resident memory 3 s after the last Read was sent, and 3 s after every
 * relay closed. Printed, never asserted. */
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

std::vector<std::string> ServerArgs() {
    std::vector<std::string> args;
    if (const char* text = std::getenv("BURST_SERVER_ARGS")) {
        std::istringstream in(text);
        for (std::string word; in >> word;) args.push_back(word);
    }
    return args;
}

// The process's resident memory sampled every 5 ms on a thread, its peak kept, until stop.
class PeakSampler {
public:
    PeakSampler(pid_t pid, double start) : m_peak(start), m_thread([this, pid] {
        while (m_sampling.load()) {
            const double now = RssMb(pid);
            if (now > m_peak.load()) m_peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }) {}
    ~PeakSampler() { stop(); }
    void stop() {
        m_sampling.store(false);
        if (m_thread.joinable()) m_thread.join();
    }
    double peak() const { return m_peak.load(); }

private:
    std::atomic<bool> m_sampling{true};
    std::atomic<double> m_peak;
    std::thread m_thread;
};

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

/* The example server (OSTRIK_BURST_SERVER, BURST_SERVER_ARGS) and this
 * process's client stack, which takes answers of BURST_CLIENT_MAX_MESSAGE
 * bytes in large chunks; null with the state's error when either does not
 * start. The stack is cleared with the returned record. */
struct BenchServer {
    std::unique_ptr<CoreServerProcess> server;
    OpcUa_Port_CallTable* platform = OpcUa_Null;
    bool stack = false;
    ~BenchServer() {
        if (stack) OpcUa_ProxyStub_Clear();
        if (platform != OpcUa_Null) OpcUa_P_Clean(&platform);
    }
};

std::unique_ptr<BenchServer> StartBenchServer(benchmark::State& state) {
    ExampleServer example = CoreServerExample();
    if (const char* other = std::getenv("OSTRIK_BURST_SERVER")) example.binary = other;
    const std::string missing = CoreServerProcess::Missing(example);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return nullptr;
    }
    auto bench = std::make_unique<BenchServer>();
    bench->server = std::make_unique<CoreServerProcess>(example, ServerArgs());
    if (!bench->server->started()) {
        state.SkipWithError("the example server did not start");
        return nullptr;
    }
    const int clientMax = EnvInt("BURST_CLIENT_MAX_MESSAGE", 256 << 20);
    OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
    config.iTcpTransport_MaxMessageLength = clientMax;
    config.iSerializer_MaxMessageSize = clientMax;
    config.iSerializer_MaxAlloc = clientMax;
    config.iTcpTransport_MaxChunkCount = 0;
    // Large chunks: fewer of them for an answer of 63 MiB.
    config.iTcpConnection_DefaultChunkSize = 1 << 20;
    if (OpcUa_P_Initialize(&bench->platform) != OpcUa_Good ||
        OpcUa_ProxyStub_Initialize(bench->platform, &config) != OpcUa_Good) {
        state.SkipWithError("cannot start the stack");
        return nullptr;
    }
    bench->stack = true;
    return bench;
}

/* BURST_PROBE=N: one more session reads 10 values (an answer large enough
 * for the server to hand its freed heap back), the resident memory is
 * printed, then N s of waiting (for a look at the process). */
void Probe(const std::string& url, int ns, pid_t pid) {
    if (std::getenv("BURST_PROBE") == nullptr) return;
    Client probe;
    const std::string e = BenchPeer::OpenAnonymousSession(url, "urn:probe", "probe", probe.channel, probe.token);
    const int r = e.empty() ? ReadMany(probe, ns, 10) : -2;
    BenchPeer::Peer::closeChannel(probe.channel, &probe.token);
    OpcUa_NodeId_Clear(&probe.token);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::fprintf(stderr, "probe read %d: RSS MB %.0f pid %d\n", r, RssMb(pid), static_cast<int>(pid));
    std::this_thread::sleep_for(std::chrono::seconds(EnvInt("BURST_PROBE", 0)));
}

void BM_NearLimitReadBurst(benchmark::State& state) {
    const int sessions = EnvInt("BURST_SESSIONS", 32);
    const int items = EnvInt("BURST_ITEMS", 63);
    const int rounds = EnvInt("BURST_ROUNDS", 1);
    const std::unique_ptr<BenchServer> bench = StartBenchServer(state);
    if (bench == nullptr) return;
    CoreServerProcess& server = *bench->server;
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
        PeakSampler sampler(pid, before);
        std::atomic<int> ready{0}, good{0}, refused{0}, unanswered{0};
        std::atomic<int> smallGood{0}, smallRefused{0};
        std::atomic<bool> bursting{true};
        std::thread small;
        if (EnvInt("BURST_SMALL", 1) != 0)
            small = std::thread([&] {
                Client probe;
                if (!BenchPeer::OpenAnonymousSession(server.url(), "urn:small", "small", probe.channel, probe.token)
                         .empty())
                    return;
                OpcUa_ReadValueId node;
                OpcUa_ReadValueId_Initialize(&node);
                node.AttributeId = 13;
                node.NodeId.Identifier.Numeric = 2258;  // Server_ServerStatus_CurrentTime
                while (ready.load() < sessions) std::this_thread::yield();
                while (bursting.load()) {
                    OpcUa_StatusCode value = OpcUa_Good;
                    const bool ok = BenchPeer::ReadOne(probe.channel, probe.token, node, &value);
                    (ok && OpcUa_IsGood(value) ? smallGood : smallRefused).fetch_add(1);
                }
                BenchPeer::Peer::closeChannel(probe.channel, &probe.token);
                OpcUa_NodeId_Clear(&probe.token);
            });
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (Client& c : clients)
            threads.emplace_back([&, ns, items] {
                ready.fetch_add(1);
                while (ready.load() < sessions) std::this_thread::yield();
                for (int round = 0; round < rounds; ++round) {
                    const int outcome = ReadMany(c, ns, items);
                    (outcome > 0 ? good : outcome == 0 ? refused : unanswered).fetch_add(1);
                }
            });
        for (std::thread& t : threads) t.join();
        bursting.store(false);
        if (small.joinable()) small.join();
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
        sampler.stop();
        const double after = series[2];
        std::fprintf(stderr, "RSS MB each second after the close:");
        for (double mb : series) std::fprintf(stderr, " %.0f", mb);
        std::fprintf(stderr, "\n");
        Probe(server.url(), ns, pid);
        state.counters["rss_before_MB"] = before;
        state.counters["rss_peak_MB"] = sampler.peak();
        state.counters["rss_after_close_MB"] = after;
        state.counters["good"] = good.load();
        state.counters["refused"] = refused.load();
        state.counters["unanswered"] = unanswered.load();
        state.counters["burst_s"] = seconds;
        state.counters["small_good"] = smallGood.load();
        state.counters["small_refused"] = smallRefused.load();
        std::fprintf(stderr, "burst: %d sessions x %d items: good %d refused %d unanswered %d in %.2f s; RSS MB "
                             "before %.0f peak %.0f after close %.0f; one-value Reads meanwhile: %d good, %d "
                             "refused\n",
                     sessions, items, good.load(), refused.load(), unanswered.load(), seconds, before, sampler.peak(),
                     after,
                     smallGood.load(), smallRefused.load());
    }
    for (Client& c : clients) {
        BenchPeer::Peer::closeChannel(c.channel, &c.token);
        OpcUa_NodeId_Clear(&c.token);
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
}

BENCHMARK(BM_NearLimitReadBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A relay between one client and the server on loopback: it forwards both
 * ways until stall() is called, then reads nothing more of the server's
 * bytes (its socket towards the server has a receive buffer of 4 KiB), while
 * it still forwards what the client sends. */
class Relay {
public:
    explicit Relay(int serverPort) : m_serverPort(serverPort) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listen, 1) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Relay() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        for (int fd : {m_listen, m_client, m_server})
            if (fd >= 0) close(fd);
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }
    void stall() { m_stalled.store(true); }

private:
    void run() {
        pollfd accepting{m_listen, POLLIN, 0};
        while (!m_stop.load() && poll(&accepting, 1, 50) == 0) {
        }
        if (m_stop.load()) return;
        m_client = accept(m_listen, nullptr, nullptr);
        m_server = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(m_server, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_serverPort));
        if (m_client < 0 || connect(m_server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        std::vector<char> buffer(1 << 16);
        while (!m_stop.load()) {
            pollfd fds[2] = {{m_client, POLLIN, 0}, {m_server, static_cast<short>(m_stalled.load() ? 0 : POLLIN), 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents != 0 && !forward(m_client, m_server, buffer)) return;
            if (fds[1].revents != 0 && !forward(m_server, m_client, buffer)) return;
        }
    }
    static bool forward(int from, int to, std::vector<char>& buffer) {
        const ssize_t got = recv(from, buffer.data(), buffer.size(), 0);
        if (got <= 0) return false;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = send(to, buffer.data() + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }
    int m_serverPort;
    int m_listen = -1, m_client = -1, m_server = -1, m_port = 0;
    std::atomic<bool> m_stop{false}, m_stalled{false};
    std::thread m_thread;
};

void BM_SilentPeers(benchmark::State& state) {
    const int peers = EnvInt("BURST_SILENT", 8);
    const int items = EnvInt("BURST_ITEMS", 63);
    const int gapMs = EnvInt("BURST_SILENT_GAP_MS", 1500);
    const std::unique_ptr<BenchServer> bench = StartBenchServer(state);
    if (bench == nullptr) return;
    CoreServerProcess& server = *bench->server;
    const int ns = server.demoNamespace();
    const std::string url = server.url();
    const int port = std::atoi(url.c_str() + url.rfind(':') + 1);
    std::string error;
    {
        Client writer;
        error = BenchPeer::OpenAnonymousSession(url, "urn:writer", "writer", writer.channel, writer.token);
        if (error.empty() && !WriteLarge(writer, ns, 1u << 20)) error = "the write of 1 MiB failed";
        BenchPeer::Peer::closeChannel(writer.channel, &writer.token);
        OpcUa_NodeId_Clear(&writer.token);
    }
    for (auto _ : state) {
        if (!error.empty()) break;
        const pid_t pid = server.pid();
        const double before = RssMb(pid);
        PeakSampler sampler(pid, before);
        std::vector<std::unique_ptr<Relay>> relays;
        std::vector<Client> clients(static_cast<size_t>(peers));
        std::vector<std::thread> reads;
        int opened = 0;
        for (Client& c : clients) {
            relays.push_back(std::make_unique<Relay>(port));
            OpcUa_NodeId_Initialize(&c.token);
            if (!BenchPeer::OpenAnonymousSession(relays.back()->url(), "urn:silent", "silent", c.channel, c.token)
                     .empty())
                continue;
            ++opened;
            relays.back()->stall();
            reads.emplace_back([&c, ns, items] { ReadMany(c, ns, items); });
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double held = RssMb(pid);
        const double peakHeld = sampler.peak();
        relays.clear();  // the connections close; the Reads fail
        for (std::thread& t : reads) t.join();
        for (Client& c : clients) {
            if (c.channel != OpcUa_Null) OpcUa_Channel_Delete(&c.channel);
            OpcUa_NodeId_Clear(&c.token);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double after = RssMb(pid);
        sampler.stop();
        Probe(url, ns, pid);
        state.counters["rss_before_MB"] = before;
        state.counters["rss_peak_MB"] = peakHeld;
        state.counters["rss_held_MB"] = held;
        state.counters["rss_after_close_MB"] = after;
        state.counters["opened"] = opened;
        std::fprintf(stderr, "silent peers: %d of %d opened, one Read of %d items each, %d ms apart: RSS MB before "
                             "%.0f peak %.0f held 3 s after the last %.0f, 3 s after the close %.0f\n",
                     opened, peers, items, gapMs, before, peakHeld, held, after);
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
}

BENCHMARK(BM_SilentPeers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
