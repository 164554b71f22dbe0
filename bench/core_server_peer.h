/* The example server examples/core_server as the peer of a whole-server
 * benchmark: started as a process of its own on loopback (with the counting
 * module of bench/preload preloaded when it is built), its processor time and
 * resident memory read from /proc, a stack client channel under security
 * None, and request headers. Shared by the core_server_*_bench programs. */
#ifndef BENCH_CORE_SERVER_PEER_H_
#define BENCH_CORE_SERVER_PEER_H_

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/preload/counting_page.h"
#include "core/types/nodeidstruct.h"
#include "opcua_clientapi.h"
#include "opcua_datetime.h"
#include "opcua_p_interface.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "opcua_string.h"
#include "tests/interop/core_server_process.h"
#include "tests/stack/core/stack_defaults.h"

namespace BenchPeer {

const char* const kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

inline OpcUa_StatusCode IgnoreChannelEvent(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode)
{
    return OpcUa_Good;
}

// A request header with the session's token (or none) and a 10 s hint.
inline OpcUa_RequestHeader Header(const OpcUa_NodeId* token)
{
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    if (token != OpcUa_Null) {
        NodeIdStruct copy;
        copy.set(*token);
        copy.get(header.AuthenticationToken);
    }
    header.TimeoutHint = 10000;
    header.Timestamp = OpcUa_DateTime_UtcNow();
    return header;
}

// Fields 14 and 15 (user and system ticks) and 24 (RSS pages) of /proc/PID/stat.
inline bool ProcStat(pid_t pid, unsigned long long& ticks, unsigned long long& rssPages)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields are counted after its closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, rss = 0;
    for (int i = 3; i <= 24 && (fields >> field); ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        } else if (i == 24) {
            rss = std::stoull(field);
        }
    }
    ticks = utime + stime;
    rssPages = rss;
    return true;
}

/* The example server, the stack's platform layer of this process and
 * (optionally) the counting page shared with the server. */
class Peer
{
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    /* Starts the server with flags (the example's own options) and the
     * stack of this process. "" when both run, else why not. */
    std::string start(const std::vector<std::string>& flags = {})
    {
        const std::string missing = CoreServerProcess::Missing();
        if (!missing.empty()) {
            return missing;
        }
#ifdef OSTRIK_COUNTING_PRELOAD
        if (access(OSTRIK_COUNTING_PRELOAD, R_OK) == 0) {
            char pattern[] = "/tmp/ostrik_bench_counts_XXXXXX";
            const int fd = mkstemp(pattern);
            if (fd >= 0 && ftruncate(fd, sizeof(BenchCounting::Page)) == 0) {
                void* page = mmap(nullptr, sizeof(BenchCounting::Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (page != MAP_FAILED) {
                    m_counts = static_cast<BenchCounting::Page*>(page);
                    m_countsPath = pattern;
                    setenv("OSTRIK_BENCH_COUNTS", pattern, 1);
                    setenv("LD_PRELOAD", OSTRIK_COUNTING_PRELOAD, 1);
                }
            }
            if (fd >= 0) close(fd);
        }
#endif
        m_server.reset(new CoreServerProcess(flags));
        unsetenv("LD_PRELOAD");
        if (!m_server->started()) {
            return "the example server did not start";
        }
        OpcUa_ProxyStubConfiguration config = StackTest::AllDefaults();
        if (OpcUa_P_Initialize(&m_platform) != OpcUa_Good || OpcUa_ProxyStub_Initialize(m_platform, &config) != OpcUa_Good) {
            return "cannot start the stack";
        }
        return "";
    }

    void stop()
    {
        if (m_platform != OpcUa_Null) {
            OpcUa_ProxyStub_Clear();
            OpcUa_P_Clean(&m_platform);
        }
        m_server.reset();
        if (m_counts != nullptr) {
            munmap(m_counts, sizeof(BenchCounting::Page));
            unlink(m_countsPath.c_str());
            m_counts = nullptr;
        }
    }

    CoreServerProcess& server() { return *m_server; }
    const std::string& url() const { return m_server->url(); }
    pid_t pid() const { return m_server ? m_server->pid() : -1; }
    // Null when the counting module is not built.
    BenchCounting::Page* counts() const { return m_counts; }

    // The server's user and system time so far, in seconds.
    double cpuSeconds() const
    {
        unsigned long long ticks = 0, pages = 0;
        ProcStat(pid(), ticks, pages);
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // The server's resident memory now, in kB.
    double rssKb() const
    {
        unsigned long long ticks = 0, pages = 0;
        ProcStat(pid(), ticks, pages);
        return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    }

    /* A channel to the server under security None; "" when connected. */
    std::string connectNone(OpcUa_Channel& channel)
    {
        OpcUa_ByteString none{-1, OpcUa_Null};
        OpcUa_P_PKI_StoreConfig pki;
        std::memset(&pki, 0, sizeof(pki));
        pki.PkiType = OpcUa_P_PKI_Type_None;
        OpcUa_String policy;
        OpcUa_String_Initialize(&policy);
        OpcUa_String_AttachReadOnly(&policy, kPolicyNone);
        OpcUa_StatusCode status = OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
        if (OpcUa_IsGood(status)) {
            status = OpcUa_Channel_Connect(channel, url().c_str(), IgnoreChannelEvent, OpcUa_Null, &none, &none, &none,
                                           &pki, &policy, 600000, 1, 10000);
        }
        if (OpcUa_IsBad(status)) {
            if (channel != OpcUa_Null) OpcUa_Channel_Delete(&channel);
            return "cannot connect: " + std::to_string(status);
        }
        return "";
    }

    // CloseSession (when a token is given), then the channel closed and deleted.
    static void closeChannel(OpcUa_Channel& channel, OpcUa_NodeId* token)
    {
        if (channel == OpcUa_Null) return;
        if (token != OpcUa_Null) {
            OpcUa_RequestHeader header = Header(token);
            OpcUa_ResponseHeader response;
            OpcUa_ResponseHeader_Initialize(&response);
            OpcUa_ClientApi_CloseSession(channel, &header, OpcUa_True, &response);
            OpcUa_ResponseHeader_Clear(&response);
            OpcUa_RequestHeader_Clear(&header);
        }
        OpcUa_Channel_Disconnect(channel);
        OpcUa_Channel_Delete(&channel);
    }

private:
    std::unique_ptr<CoreServerProcess> m_server;
    OpcUa_Port_CallTable* m_platform = OpcUa_Null;
    BenchCounting::Page* m_counts = nullptr;
    std::string m_countsPath;
};

}  // namespace BenchPeer

#include <time.h>

namespace BenchPeer {

/* The processor time of process pid so far in seconds, to the nanosecond
 * (its threads that ended included): finer than the ticks of /proc/PID/stat,
 * for calls that take a few milliseconds. -1 when it cannot be read. */
inline double ProcessCpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec now;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace BenchPeer

#endif  // BENCH_CORE_SERVER_PEER_H_
