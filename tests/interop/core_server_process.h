/* An example server (examples/core_server, examples/flat_server written
 * in C against the flat interface, or examples/object_server written on the
 * object interface) as the peer of an interop test: started
 * on port 0 under 127.0.0.1 with a PKI folder of its own (a temporary one
 * unless given) and the given flags, its endpoint URL and Demo namespace
 * read from its first two lines, stopped by its process id with SIGTERM.
 * The binaries' paths come from the build (OSTRIK_CORE_SERVER_BINARY,
 * OSTRIK_FLAT_SERVER_BINARY, OSTRIK_OBJECT_SERVER_BINARY). flat_server and
 * object_server have no --accept-all: the flag is left out for them, and
 * trustNodeClient puts node-opcua's certificate into their PKI/trusted
 * before the client connects. */
#ifndef TESTS_INTEROP_CORE_SERVER_PROCESS_H_
#define TESTS_INTEROP_CORE_SERVER_PROCESS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "examples/free_port.h"
#include "tests/interop/child_process.h"
#include "tests/interop/node_server.h"

// Which example server a case runs against.
struct ExampleServer
{
    const char* name;  // core_server, flat_server or object_server
    std::string binary;  // "" when the examples are not built
    bool flat;  // no --accept-all: client certificates are trusted through PKI/trusted
    bool events;  // Demo is an event notifier ("tick N" every 2 s)
    bool alarms;  // Demo.DoubleAlarm is there
    bool grantsDiagnostics;  // the named users may write EnabledFlag
    const char* product;  // the application name, BuildInfo's ProductName
};

// How gtest names the parameter in its messages.
inline void PrintTo(const ExampleServer& example, std::ostream* out) { *out << example.name; }

inline ExampleServer CoreServerExample()
{
#ifdef OSTRIK_CORE_SERVER_BINARY
    return {"core_server", OSTRIK_CORE_SERVER_BINARY, false, true, true, true, "OstrikUA core server"};
#else
    return {"core_server", "", false, true, true, true, "OstrikUA core server"};
#endif
}

inline ExampleServer FlatServerExample()
{
#ifdef OSTRIK_FLAT_SERVER_BINARY
    return {"flat_server", OSTRIK_FLAT_SERVER_BINARY, true, false, false, false, "OstrikUA flat server"};
#else
    return {"flat_server", "", true, false, false, false, "OstrikUA flat server"};
#endif
}

inline ExampleServer ObjectServerExample()
{
#ifdef OSTRIK_OBJECT_SERVER_BINARY
    return {"object_server", OSTRIK_OBJECT_SERVER_BINARY, true, true, true, true, "OstrikUA object server"};
#else
    return {"object_server", "", true, true, true, true, "OstrikUA object server"};
#endif
}

// Every example server, for cases run against each.
inline std::vector<ExampleServer> ExampleServers()
{
    return {CoreServerExample(), FlatServerExample(), ObjectServerExample()};
}

// The test name suffix of a parameterised case.
inline std::string ExampleName(const ::testing::TestParamInfo<ExampleServer>& info) { return info.param.name; }

class CoreServerProcess
{
public:
    // Why the example cannot run here ("" when it can).
    static std::string Missing(const ExampleServer& example = CoreServerExample())
    {
        if (example.binary.empty())
        {
            return "the examples are not built (OSTRIK_BUILD_EXAMPLES=OFF)";
        }
        struct stat info;
        if (stat(example.binary.c_str(), &info) != 0)
        {
            return "the example is not built: " + example.binary;
        }
        return "";
    }

    /* Starts the server with flags (--port 0, --host 127.0.0.1 and --pki are added); pkiDir
     * empty: a temporary folder, removed again at the end; errorFile not empty: its
     * standard error goes there. */
    explicit CoreServerProcess(const std::vector<std::string>& flags, const std::string& pkiDir = "")
        : CoreServerProcess(CoreServerExample(), flags, pkiDir)
    {
    }
    CoreServerProcess(const ExampleServer& example, const std::vector<std::string>& flags,
                      const std::string& pkiDir = "", const std::string& errorFile = "")
        : m_pkiDir(pkiDir), m_flat(example.flat)
    {
        if (example.binary.empty())
        {
            return;
        }
        if (m_pkiDir.empty())
        {
            char pattern[] = "/tmp/ostrik_core_server_test_XXXXXX";
            if (mkdtemp(pattern) == nullptr)
            {
                return;
            }
            m_pkiDir = pattern;
            m_ownDir = true;
        }
        // The loopback address in the URL, whatever this machine's name resolves to.
        std::vector<std::string> args = {example.binary, "--port", "0", "--host", "127.0.0.1", "--pki", m_pkiDir};
        for (const std::string& flag : flags)
        {
            if (!(m_flat && flag == "--accept-all"))
            {
                args.push_back(flag);
            }
        }
        Interop::ChildProcess::Options options;
        options.errorFile = errorFile;
        m_process.reset(new Interop::ChildProcess(args, options));
        // Certificate creation and the standard address space take a while under the sanitizers.
        m_url = m_process->readLine(std::chrono::seconds(60),
                                    [](const std::string& l) { return l.rfind("opc.tcp://", 0) == 0; });
        const std::string ns = m_process->readLine(std::chrono::seconds(10),
                                                   [](const std::string& l) { return l.rfind("ns=", 0) == 0; });
        if (m_url.rfind("opc.tcp://", 0) != 0 || ns.rfind("ns=", 0) != 0)
        {
            m_url.clear();
            return;
        }
        m_namespace = std::atoi(ns.c_str() + 3);
    }
    ~CoreServerProcess()
    {
        stop();
        if (m_ownDir)
        {
            std::system(("rm -rf '" + m_pkiDir + "'").c_str());
        }
    }
    CoreServerProcess(const CoreServerProcess&) = delete;
    CoreServerProcess& operator=(const CoreServerProcess&) = delete;

    /* core_server restarted on the port of an earlier one (its clients
     * reconnect to the same URL) with flags and pkiDir. Another program's
     * connection may hold that port for a moment (as its local port): a
     * start that finds the port in use is tried again for a while. */
    static std::unique_ptr<CoreServerProcess> RestartedOn(const std::string& port, std::vector<std::string> flags,
                                                          const std::string& pkiDir)
    {
        flags.push_back("--port");
        flags.push_back(port);
        std::unique_ptr<CoreServerProcess> server;
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            server.reset(new CoreServerProcess(flags, pkiDir));
            if (server->started() || !FreePorts::InUse(static_cast<unsigned>(std::atoi(port.c_str()))))
            {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return server;
    }

    /* Trusts the certificate of node-opcua's client store clientDir (made
     * first, through a connection under None, when absent): its DER form goes
     * into PKI/trusted. Nothing to do for a server run with --accept-all. */
    bool trustNodeClient(const std::string& clientDir)
    {
        if (!m_flat)
        {
            return true;
        }
        const std::string pem = clientDir + "/own/certs/client_certificate.pem";
        struct stat info;
        if (stat(pem.c_str(), &info) != 0)
        {
            NodePeer::RunScripts({{"core_server_client.js", m_url + " None None '" + clientDir + "' endpoints ns=" +
                                                                std::to_string(m_namespace),
                                   ""}});
        }
        const std::string der = m_pkiDir + "/trusted/node_opcua_client.der";
        return std::system(("openssl x509 -in '" + pem + "' -outform DER -out '" + der + "' 2>/dev/null").c_str()) == 0;
    }
    bool flat() const { return m_flat; }

    /* Waits up to limit until the server's port accepts a connection at the
     * loopback address (one that is closed again at once), for a peer that
     * connects only once: true when it did. On a loaded machine the kernel may
     * turn a connection away (ECONNREFUSED) although the server printed its
     * URL after its endpoint opened. */
    bool waitForPort(std::chrono::seconds limit) const
    {
        const size_t colon = m_url.rfind(':');
        if (!started() || colon == std::string::npos)
        {
            return false;
        }
        const int port = std::atoi(m_url.c_str() + colon + 1);
        const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address;
            std::memset(&address, 0, sizeof(address));
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<unsigned short>(port));
            const bool accepted = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            if (s >= 0)
            {
                close(s);
            }
            if (accepted)
            {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Whether the server printed its URL and namespace.
    bool started() const { return !m_url.empty(); }
    const std::string& url() const { return m_url; }
    int demoNamespace() const { return m_namespace; }
    const std::string& pkiDir() const { return m_pkiDir; }
    // The server's process id (-1 once stopped), for its process statistics.
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    /* SIGTERM and the wait for the end; true when the server then ended
     * with exit code 0 (a clean stop). */
    bool stop() { return finish(true, std::chrono::seconds(30)); }
    // Waits up to limit for the server to end by itself (--seconds); true for exit code 0.
    bool waitForExit(std::chrono::seconds limit) { return finish(false, limit); }

private:
    std::unique_ptr<Interop::ChildProcess> m_process;
    std::string m_pkiDir;
    bool m_ownDir = false;
    bool m_flat = false;
    std::string m_url;
    int m_namespace = -1;
    bool m_cleanStop = false;

    bool finish(bool terminate, std::chrono::seconds limit)
    {
        if (!m_process)
        {
            return m_cleanStop;
        }
        const int status = terminate ? m_process->stop(limit) : m_process->wait(limit);
        m_process.reset();
        m_cleanStop = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return m_cleanStop;
    }
};

#endif
