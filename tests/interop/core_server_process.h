/* The example server examples/core_server as the peer of an interop test:
 * started on port 0 under 127.0.0.1 with a PKI folder of its own (a temporary one unless
 * given) and the given flags, its endpoint URL and Demo namespace read from
 * its first two lines, stopped by its process id with SIGTERM. The binary's
 * path comes from the build (OSTRIK_CORE_SERVER_BINARY). */
#ifndef TESTS_INTEROP_CORE_SERVER_PROCESS_H_
#define TESTS_INTEROP_CORE_SERVER_PROCESS_H_

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/interop/child_process.h"

class CoreServerProcess
{
public:
    // Why the example cannot run here ("" when it can).
    static std::string Missing()
    {
#ifdef OSTRIK_CORE_SERVER_BINARY
        struct stat info;
        if (stat(OSTRIK_CORE_SERVER_BINARY, &info) != 0)
        {
            return std::string("the example is not built: ") + OSTRIK_CORE_SERVER_BINARY;
        }
        return "";
#else
        return "the examples are not built (OSTRIK_BUILD_EXAMPLES=OFF)";
#endif
    }

    /* Starts the server with flags (--port 0, --host 127.0.0.1 and --pki are added); pkiDir
     * empty: a temporary folder, removed again at the end. */
    explicit CoreServerProcess(const std::vector<std::string>& flags, const std::string& pkiDir = "")
        : m_pkiDir(pkiDir)
    {
#ifdef OSTRIK_CORE_SERVER_BINARY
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
        std::vector<std::string> args = {OSTRIK_CORE_SERVER_BINARY, "--port", "0", "--host", "127.0.0.1", "--pki", m_pkiDir};
        args.insert(args.end(), flags.begin(), flags.end());
        m_process.reset(new Interop::ChildProcess(args));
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
#else
        (void)flags;
#endif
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
