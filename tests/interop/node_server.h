/* node-opcua's server for the interop tests: started as a child process
 * (ua_server.js) on a free loopback port and stopped by its process id; and
 * a self-signed client identity for secured channels to it. */
#ifndef TESTS_INTEROP_NODE_SERVER_H_
#define TESTS_INTEROP_NODE_SERVER_H_

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/child_process.h"
#include "opcua_builtintypes.h"

namespace NodePeer {

/* Why the peer cannot run here ("" when it can). */
inline std::string PeerMissing()
{
    struct stat info;
    if (std::system("command -v node >/dev/null 2>&1") != 0)
    {
        return "Node.js is not installed";
    }
    if (stat((std::string(OSTRIK_INTEROP_DIR) + "/node_modules/node-opcua").c_str(), &info) != 0)
    {
        return "node-opcua is not installed (npm ci in tests/interop)";
    }
    return "";
}

}  // namespace NodePeer

/* Skips a test when node-opcua cannot run here, except under CI=true, where it fails. */
#define REQUIRE_NODE_PEER()                                                     \
    do {                                                                        \
        const std::string why = NodePeer::PeerMissing();                        \
        if (!why.empty()) {                                                     \
            const char* ci = std::getenv("CI");                                 \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << why;      \
            GTEST_SKIP() << why;                                                \
        }                                                                       \
    } while (0)

namespace NodePeer {

// The text of a JSON line's string field key ("" when absent).
inline std::string Text(const std::string& line, const std::string& key)
{
    const std::string marker = "\"" + key + "\":\"";
    size_t at = line.find(marker);
    if (at == std::string::npos)
    {
        return "";
    }
    at += marker.size();
    return line.substr(at, line.find('"', at) - at);
}

inline bool Has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
    {
        all += line;
    }
    return all;
}

// The names in a folder ("." and ".." left out).
inline std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
    {
        return names;
    }
    while (dirent* entry = readdir(d))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            names.push_back(name);
        }
    }
    closedir(d);
    return names;
}

/* The words of a shell-like argument text: blanks separate them, '...'
 * keeps its text as it stands, "..." and a backslash quote what follows. */
inline std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n')
        {
            if (inWord)
            {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'')
        {
            const size_t end = text.find('\'', i + 1);
            word += text.substr(i + 1, (end == std::string::npos ? text.size() : end) - i - 1);
            i = end == std::string::npos ? text.size() : end;
        }
        else if (c == '"')
        {
            for (++i; i < text.size() && text[i] != '"'; ++i)
            {
                if (text[i] == '\\' && i + 1 < text.size())
                {
                    ++i;
                }
                word += text[i];
            }
        }
        else if (c == '\\' && i + 1 < text.size())
        {
            word += text[++i];
        }
        else
        {
            word += c;
        }
    }
    if (inWord)
    {
        words.push_back(word);
    }
    return words;
}

// text as a JSON string.
inline std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
        {
            json += '\\';
            json += c;
        }
        else if (static_cast<unsigned char>(c) < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(c));
            json += escaped;
        }
        else
        {
            json += c;
        }
    }
    return json + "\"";
}

/* One run of a client script of this folder: its name, its arguments as a
 * shell would split them (StackServer::Quoted for paths) and its
 * environment ("NAME=value NAME2=value2"). */
struct ScriptRun
{
    std::string script;
    std::string arguments;
    std::string environment;
};

/* peer_driver.js, one per test program, started at its first run: it loads
 * node-opcua once and runs the client scripts of many runs, some at the same
 * time, in one Node.js process (started with the security revert that
 * Basic128Rsa15 needs). A reader thread sorts the driver's output lines by
 * run. The driver ends when the test program ends (its input closes). */
class PeerDriver
{
public:
    static PeerDriver& Shared()
    {
        static PeerDriver driver;
        return driver;
    }

    ~PeerDriver()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_process)
            {
                return;
            }
            m_process->closeInput();
        }
        m_process->wait(std::chrono::seconds(5));
        if (m_reader.joinable())
        {
            m_reader.join();
        }
    }
    PeerDriver(const PeerDriver&) = delete;
    PeerDriver& operator=(const PeerDriver&) = delete;

    /* Starts the driver ahead of the first run, so that Node.js loads
     * node-opcua while the test sets up its server. */
    void prepare()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_process && PeerMissing().empty())
        {
            start();
        }
    }

    // Hands run to the driver: its number, for wait (0 when the driver cannot start).
    long submit(const ScriptRun& run)
    {
        std::string request;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_process)
            {
                start();
            }
            if (m_ended)
            {
                return 0;
            }
            const long id = ++m_lastId;
            m_runs[id];
            request = "{\"id\":" + std::to_string(id) + ",\"script\":" + JsonString(run.script) + ",\"args\":[";
            const std::vector<std::string> args = Words(run.arguments);
            for (size_t i = 0; i < args.size(); ++i)
            {
                request += (i == 0 ? "" : ",") + JsonString(args[i]);
            }
            request += "],\"env\":{";
            const std::vector<std::string> variables = Words(run.environment);
            for (size_t i = 0; i < variables.size(); ++i)
            {
                const size_t at = variables[i].find('=');
                request += (i == 0 ? "" : ",") + JsonString(variables[i].substr(0, at)) + ":" +
                           JsonString(at == std::string::npos ? "" : variables[i].substr(at + 1));
            }
            request += "}}";
            // Under the lock: the lines of two runs must not interleave.
            if (!m_process->writeLine(request))
            {
                m_runs.erase(id);
                return 0;
            }
            return id;
        }
    }

    /* The JSON lines run id printed, once it has ended, the driver has gone
     * or limit has passed (what it printed so far). */
    std::vector<std::string> wait(long id, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_runs.find(id);
        if (it == m_runs.end())
        {
            return {};
        }
        m_changed.wait_for(lock, limit, [&] { return it->second.ended || m_ended; });
        std::vector<std::string> lines = std::move(it->second.lines);
        m_runs.erase(it);
        return lines;
    }

private:
    struct Run
    {
        std::vector<std::string> lines;
        bool ended = false;
    };

    PeerDriver() = default;

    // Under m_mutex.
    void start()
    {
        Interop::ChildProcess::Options options;
        options.input = true;
        options.quietErrors = true;
        options.folder = OSTRIK_INTEROP_DIR;
        m_process.reset(new Interop::ChildProcess(
            {"node", "--security-revert=CVE-2023-46809", std::string(OSTRIK_INTEROP_DIR) + "/peer_driver.js"},
            options));
        if (m_process->pid() <= 0)
        {
            m_ended = true;
            return;
        }
        m_reader = std::thread([this] { read(m_process->output()); });
    }

    // The reader thread: "@N {...}" is a line of run N, "@N end" its end; other lines are Node's own.
    void read(int out)
    {
        std::string pending;
        char buffer[8192];
        for (;;)
        {
            const ssize_t n = ::read(out, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos)
            {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                const size_t space = line.find(' ');
                if (line.empty() || line[0] != '@' || space == std::string::npos)
                {
                    continue;
                }
                const long id = std::atol(line.c_str() + 1);
                const std::string text = line.substr(space + 1);
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_runs.find(id);
                if (it == m_runs.end())
                {
                    continue;  // a run whose waiter gave up
                }
                if (text == "end")
                {
                    it->second.ended = true;
                    m_changed.notify_all();
                }
                else if (!text.empty() && text[0] == '{')
                {
                    it->second.lines.push_back(text + "\n");
                }
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<Interop::ChildProcess> m_process;
    std::thread m_reader;
    std::map<long, Run> m_runs;
    long m_lastId = 0;
    bool m_ended = false;
};

/* How long a test waits for one run of a client script: the driver ends a run
 * itself after twice the script's limit (at most 200 s); this bound is for a
 * driver that stopped answering, and includes a turn in its queue. */
constexpr std::chrono::seconds kRunLimit{240};

/* The runs at the same time through the test program's driver: the JSON
 * lines each printed (with their newline, as a script prints them), in the
 * order of runs. */
inline std::vector<std::vector<std::string>> RunScripts(const std::vector<ScriptRun>& runs)
{
    PeerDriver& driver = PeerDriver::Shared();
    std::vector<long> ids;
    for (const ScriptRun& run : runs)
    {
        ids.push_back(driver.submit(run));
    }
    std::vector<std::vector<std::string>> lines;
    for (const long id : ids)
    {
        lines.push_back(driver.wait(id, kRunLimit));
    }
    return lines;
}

/* Runs a client script of this folder (through the test program's driver)
 * with the given arguments: the JSON lines it printed. environment holds
 * "NAME=value" words. policy is no longer needed (the driver always has the
 * Basic128Rsa15 revert) and kept for the callers. */
inline std::vector<std::string> RunScript(const std::string& script, const std::string& arguments,
                                          const std::string& policy, const std::string& environment = "")
{
    (void)policy;
    return RunScripts({{script, arguments, environment}}).front();
}

/* node-opcua's server, started as a child process and stopped by its id. */
class NodeServer
{
public:
    /* What ua_server.js offers beyond its endpoints and anonymous sessions. */
    struct Options
    {
        int port = 0;                  // 0: a free one; a restarted peer passes its old port
        bool users = false;            // user name tokens: user1 / password1
        std::string userCertificates;  // folder of the trusted X509 user certificates ("": none)
        bool testNamespace = false;    // the Test namespace (see ua_server.js)
        int changing = 0;              // this many Doubles changing every 100 ms (see ua_server.js)
        int serviceLevel = -1;         // 0 ... 255: the ServiceLevel, changed later by setServiceLevel
        bool demoNamespace = false;    // the example servers' Demo namespace (see ua_server.js)
        std::vector<std::string> nodesets;  // NodeSet2 files loaded beside namespace 0, in order
    };

    explicit NodeServer(const std::string& pkiDir) : NodeServer(pkiDir, Options()) {}
    NodeServer(const std::string& pkiDir, const Options& options)
        : m_process(Arguments(pkiDir, options), ProcessOptions(options))
    {
        /* its first line, once it listens (certificate creation takes a
         * while); lines of Node's own warnings are skipped */
        const std::string line = m_process.readLine(std::chrono::seconds(90),
                                                    [](const std::string& l) { return l.find('{') == 0; });
        const size_t at = line.find("\"port\":");
        if (at != std::string::npos)
        {
            m_port = std::atoi(line.c_str() + at + 7);
        }
        const size_t ns = line.find("\"testNamespace\":");
        if (ns != std::string::npos)
        {
            m_testNamespace = std::atoi(line.c_str() + ns + 16);
        }
        const size_t changing = line.find("\"changingNamespace\":");
        if (changing != std::string::npos)
        {
            m_changingNamespace = std::atoi(line.c_str() + changing + 20);
        }
        const size_t demo = line.find("\"demoNamespace\":");
        if (demo != std::string::npos)
        {
            m_demoNamespace = std::atoi(line.c_str() + demo + 16);
        }
        m_firstLine = line;
    }
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    int port() const { return m_port; }
    const std::string& firstLine() const { return m_firstLine; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(m_port); }
    // The Test namespace's index (-1 when the peer was started without it).
    int testNamespace() const { return m_testNamespace; }
    // The namespace of the changing Doubles (-1 when the peer was started without them).
    int changingNamespace() const { return m_changingNamespace; }
    // The Demo namespace's index (-1 when the peer was started without it).
    int demoNamespace() const { return m_demoNamespace; }
    // The peer's process id, for the signals of a test (SIGSTOP, SIGCONT, SIGKILL).
    pid_t pid() const { return m_process.pid(); }
    // The peer's new ServiceLevel (it must have been started with one).
    bool setServiceLevel(int level) { return m_process.writeLine("level " + std::to_string(level)); }
    // Stops the peer now (SIGTERM, then SIGKILL after grace): its port is free again afterwards.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) { m_process.stop(grace); }

private:
    static Interop::ChildProcess::Options ProcessOptions(const Options& options)
    {
        Interop::ChildProcess::Options process;
        process.input = options.serviceLevel >= 0;
        return process;
    }
    static std::vector<std::string> Arguments(const std::string& pkiDir, const Options& options)
    {
        std::vector<std::string> args = {"node", "--security-revert=CVE-2023-46809",
                                         std::string(OSTRIK_INTEROP_DIR) + "/ua_server.js", pkiDir};
        if (options.port > 0)
        {
            args.push_back("--port");
            args.push_back(std::to_string(options.port));
        }
        if (options.users)
        {
            args.push_back("--users");
        }
        if (!options.userCertificates.empty())
        {
            args.push_back("--user-certificates");
            args.push_back(options.userCertificates);
        }
        if (options.testNamespace)
        {
            args.push_back("--test-namespace");
        }
        for (const std::string& nodeset : options.nodesets)
        {
            args.push_back("--nodeset");
            args.push_back(nodeset);
        }
        if (options.changing > 0)
        {
            args.push_back("--changing");
            args.push_back(std::to_string(options.changing));
        }
        if (options.serviceLevel >= 0)
        {
            args.push_back("--service-level");
            args.push_back(std::to_string(options.serviceLevel));
        }
        if (options.demoNamespace)
        {
            args.push_back("--demo-namespace");
        }
        return args;
    }

    Interop::ChildProcess m_process;
    int m_port = 0;
    int m_testNamespace = -1;
    int m_changingNamespace = -1;
    int m_demoNamespace = -1;
    std::string m_firstLine;
};


/* A self-signed RSA 2048 client certificate (SHA-256) and its DER key; the
 * common name tells identities apart (a user's from the application's). */
struct ClientIdentity
{
    std::vector<OpcUa_Byte> certificate;
    std::vector<OpcUa_Byte> key;

    explicit ClientIdentity(const char* commonName = "OstrikUA interop client")
    {
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        // A random serial: two identities made in the same second differ.
        BIGNUM* serial = BN_new();
        BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x509));
        BN_free(serial);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24 * 365);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
        const char* extensions[][2] = {
            {"subjectAltName", "URI:urn:ostrik:interop:client,DNS:localhost"},
            {"basicConstraints", "critical,CA:FALSE"},
            {"keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
            {"extendedKeyUsage", "serverAuth,clientAuth"},
            {"subjectKeyIdentifier", "hash"},
        };
        for (auto& e : extensions)
        {
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
            X509_add_ext(x509, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x509, pkey, EVP_sha256());
        unsigned char* der = nullptr;
        int length = i2d_X509(x509, &der);
        certificate.assign(der, der + (length > 0 ? length : 0));
        OPENSSL_free(der);
        der = nullptr;
        length = i2d_PrivateKey(pkey, &der);
        key.assign(der, der + (length > 0 ? length : 0));
        OPENSSL_free(der);
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }
};

}  // namespace NodePeer

#endif
