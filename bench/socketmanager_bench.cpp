/* One socket manager's single loop (no thread per connection) holding many
 * idle connections while one more connection echoes one byte back and forth:
 * round trips per second and the process's CPU per round trip (both ends: the
 * loop and this benchmark's blocking client) at 100, 1,000 and 5,000 idle
 * connections, each a loopback TCP connection of this process (the
 * descriptor limit is raised to the hard limit; a count that does not fit is
 * skipped with the reason). Also printed: the slots the loop looked at per
 * round trip. Wall-clock time; nothing is asserted. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "opcua_p_interface.h"
#include "opcua_p_socketmanager.h"

namespace {

std::atomic<int> g_accepted{0};

OpcUa_StatusCode Echo(OpcUa_Socket socket, OpcUa_UInt32 event, OpcUa_Void*, OpcUa_UInt16, OpcUa_Boolean)
{
    if (event == OPCUA_SOCKET_ACCEPT_EVENT)
    {
        g_accepted.fetch_add(1);
    }
    if (event != OPCUA_SOCKET_READ_EVENT)
    {
        return OpcUa_Good;
    }
    /* one read per event, as the transport reads one message per event: each
     * round trip is one cycle of the loop */
    OpcUa_Byte buffer[256];
    OpcUa_UInt32 n = 0;
    if (OpcUa_P_Socket_Read(socket, buffer, sizeof(buffer), &n) == OpcUa_Good && n > 0)
    {
        OpcUa_P_Socket_Write(socket, buffer, n, OpcUa_False);
    }
    return OpcUa_Good;
}

int Connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_EchoBesideIdleConnections(benchmark::State& state)
{
    const int idle = static_cast<int>(state.range(0));
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (OpcUa_P_SocketManager_MaxConnections(OpcUa_False) < (OpcUa_UInt32)idle + 4 ||
        limit.rlim_cur < (rlim_t)(2 * idle + 200))
    {
        state.SkipWithError(("descriptor limit " + std::to_string(limit.rlim_cur) + " too low").c_str());
        return;
    }
    OpcUa_SocketManager manager = nullptr;
    if (OpcUa_P_SocketManager_Create(&manager, (OpcUa_UInt32)idle + 4, 0) != OpcUa_Good)
    {
        state.SkipWithError("cannot create the manager");
        return;
    }
    g_accepted = 0;
    OpcUa_Socket listener = nullptr;
    char url[] = "opc.tcp://127.0.0.1:0";
    if (OpcUa_P_SocketManager_CreateServer(manager, url, OpcUa_False, Echo, nullptr, &listener) != OpcUa_Good)
    {
        OpcUa_P_SocketManager_Delete(&manager);
        state.SkipWithError("cannot listen");
        return;
    }
    const uint16_t port = static_cast<OpcUa_InternalSocket*>(listener)->usPort;
    std::vector<int> peers;
    for (int i = 0; i <= idle; ++i)
    {
        const int fd = Connect(port);
        if (fd < 0)
        {
            break;
        }
        peers.push_back(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_accepted.load() < idle + 1 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if ((int)peers.size() != idle + 1 || g_accepted.load() != idle + 1)
    {
        for (int fd : peers) close(fd);
        OpcUa_P_SocketManager_Delete(&manager);
        state.SkipWithError("not every connection was accepted");
        return;
    }
    const int active = peers.back();
    const double cpuBefore = ProcessCpuSeconds();
    const OpcUa_UInt32 looksBefore = OpcUa_P_SocketManager_SlotsLookedAt(manager);
    int64_t trips = 0;
    for (auto _ : state)
    {
        char byte = 'e';
        if (send(active, &byte, 1, 0) != 1 || recv(active, &byte, 1, 0) != 1)
        {
            state.SkipWithError("echo failed");
            break;
        }
        ++trips;
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const OpcUa_UInt32 looks = OpcUa_P_SocketManager_SlotsLookedAt(manager) - looksBefore;
    state.counters["trips/s"] = benchmark::Counter((double)trips, benchmark::Counter::kIsRate);
    state.counters["cpu_us/trip"] = trips > 0 ? cpu * 1e6 / (double)trips : 0;
    state.counters["looks/trip"] = trips > 0 ? (double)looks / (double)trips : 0;
    for (int fd : peers) close(fd);
    OpcUa_P_SocketManager_Delete(&manager);
}

BENCHMARK(BM_EchoBesideIdleConnections)->Arg(100)->Arg(1000)->Arg(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
