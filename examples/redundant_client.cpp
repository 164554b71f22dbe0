// A redundant client session over several servers:
//
//   redundant_client --url URL --url URL [--url URL ...]
//                    --redundancy cold|warm|hot --node NODEID [--seconds S]
//                    [--monitor-ms MS]
//
// It connects one redundant session to the servers (None security, every
// server certificate trusted), which chooses the primary by the servers'
// ServiceLevel, then for S seconds (10 by default) reads the node from the
// primary twice a second and prints each value with the index of the server
// that gave it. A line "switch N" on standard input switches the primary to
// server N ("switch -2": no primary). Each connected server's ServiceLevel is
// read every MS milliseconds (500 by default): a server whose Read goes
// unanswered that long counts as lost.
//
// The failover policy is the application's (the library switches only when
// asked): this client switches on its own when the primary is lost (its
// connection, or a readable level: to the connected server with the highest
// ServiceLevel), and when a level report shows the primary's level below
// another connected server's (a level that came after the connect's bounded
// wait, or a primary's level that fell). A manual switch to a lower server
// stays until the next loss or fall. One JSON line per event:
//
//   {"event":"connect","status":"0x00000000","primary":1}
//   {"event":"levels","levels":[100,200],"primary":1}   (-1: no usable level)
//   {"event":"state","server":0,"connected":true}
//   {"event":"switchover","status":"0x00000000","primary":0,"connected":[true,true]}
//   {"event":"failover","from":1,"to":0,"reason":"lost"}   ("level": the primary's level fell)
//   {"event":"value","server":1,"status":"0x00000000","value":12.5}
//
// (values as core_client prints them: numbers and booleans as they stand,
// texts and times quoted).
//   {"event":"disconnect","status":"0x00000000"}
//
// Exit 0 when the connect and the disconnect were Good, 1 otherwise, 2 for a
// usage error; --help lists the options.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxInit.h"
#include "example_cli.h"
#include "example_core.h"
#include "example_identity.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientredundantsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace {

struct Options {
    std::vector<std::string> urls;
    unsigned int mode = 0;
    std::string node;
    double seconds = 10;
    unsigned int monitorMs = 500;
    bool quiet = false;  // no library records on standard error
};

std::mutex g_printLock;

void Print(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

using example_cli::Hex;
using example_cli::Quoted;

int Index(unsigned int index) { return static_cast<int>(index); }

/* What the policy knows of the servers: whether each is connected, its last
 * usable ServiceLevel (-1: none), whether the primary's level fell since the
 * policy last looked, whether the primary was chosen by hand ("switch N"),
 * and whether a switchover is under way. Written on the
 * library's callback thread, read by the main loop, under one lock. */
class ServerView {
public:
    explicit ServerView(size_t servers) : m_connected(servers, true), m_levels(servers, -1), m_reported(servers, false) {}
    void setConnected(unsigned int index, bool connected) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index < m_connected.size()) m_connected[index] = connected;
        m_changed.notify_all();
    }
    void setLevels(const std::vector<int>& levels, unsigned int primary) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < levels.size() && i < m_levels.size(); ++i) {
            if (i == primary && levels[i] < m_levels[i]) m_primaryFell = true;
            m_levels[i] = levels[i];
            m_reported[i] = true;
        }
        m_changed.notify_all();
    }
    void switchoverDone() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_switching = false;
        m_changed.notify_all();
    }
    // A "switch N" line was asked for: its primary stays until a loss or a fall.
    void chosenByHand() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_byHand = true;
    }
    // Waits at most the time given for news.
    void waitFor(std::chrono::milliseconds most) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, most);
    }
    /* The server to switch to now and why, or false: the primary lost (or
     * none), or its level below another connected server's (for a primary
     * chosen by hand: only once its level fell). The target
     * is the connected server with the highest level (ties: the lowest
     * index); a switch asked marks a switchover under way. */
    bool decide(unsigned int primary, unsigned int* target, const char** reason) {
        std::lock_guard<std::mutex> guard(m_lock);
        const bool fell = m_primaryFell;
        m_primaryFell = false;
        if (m_switching) return false;
        unsigned int best = QxClientRedundantSession::cNoServer;
        for (unsigned int i = 0; i < m_connected.size(); ++i)
            if (m_connected[i] && (best == QxClientRedundantSession::cNoServer || m_levels[i] > m_levels[best]))
                best = i;
        if (best == QxClientRedundantSession::cNoServer || best == primary) return false;
        // No primary at all is left alone: asked for ("switch -2") or nothing usable at the connect.
        if (primary >= m_connected.size()) return false;
        // A primary whose level can no longer be read (a server that stopped answering) counts as lost.
        const bool lost = !m_connected[primary] || (m_reported[primary] && m_levels[primary] < 0);
        if (lost) {
            *reason = "lost";
        } else if ((fell || !m_byHand) && m_levels[best] > m_levels[primary]) {
            *reason = "level";
        } else {
            return false;
        }
        *target = best;
        m_switching = true;
        m_byHand = false;
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_connected;
    std::vector<int> m_levels;
    std::vector<bool> m_reported;  // a level report named the server
    bool m_primaryFell = false;
    bool m_byHand = false;  // the primary came from a "switch N" line
    bool m_switching = false;
};

class Observer : public IClientRedundantSessionCallback {
public:
    explicit Observer(ServerView& view) : m_view(view) {}
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientRedundantSession*, bool connected, unsigned int index) override {
        m_view.setConnected(index, connected);
        Print("{\"event\":\"state\",\"server\":" + std::to_string(Index(index)) +
              ",\"connected\":" + (connected ? "true" : "false") + "}");
    }
    void onServiceLevelChanged(QxClientRedundantSession*, unsigned int count, const DataValueStruct* levels,
                               unsigned int primary) override {
        std::string list;
        std::vector<int> seen;
        for (unsigned int i = 0; i < count; ++i) {
            const DataValueStruct& level = levels[i];
            const bool usable = (static_cast<unsigned int>(level.m_statusCode) & 0xC0000000u) == 0 &&
                                level.m_value.getDataType() == ValueStruct::DataTypeByte;
            seen.push_back(usable ? static_cast<int>(level.m_value.getContentWord() & 0xFF) : -1);
            list += (i == 0 ? "" : ",") + std::to_string(seen.back());
        }
        m_view.setLevels(seen, primary);
        Print("{\"event\":\"levels\",\"levels\":[" + list + "],\"primary\":" + std::to_string(Index(primary)) + "}");
    }
    void onSwitchoverComplete(QxClientRedundantSession*, void*, tagEnumStatusCode status, unsigned int count,
                              const bool* connected, unsigned int primary) override {
        std::string list;
        for (unsigned int i = 0; i < count; ++i) list += std::string(i == 0 ? "" : ",") + (connected[i] ? "true" : "false");
        m_view.switchoverDone();
        Print("{\"event\":\"switchover\",\"status\":" + Quoted(Hex(static_cast<unsigned int>(status))) +
              ",\"primary\":" + std::to_string(Index(primary)) + ",\"connected\":[" + list + "]}");
    }
    void onError(QxClientRedundantSession*, tagEnumStatusCode status, unsigned int index) override {
        Print("{\"event\":\"error\",\"server\":" + std::to_string(Index(index)) +
              ",\"status\":" + Quoted(Hex(static_cast<unsigned int>(status))) + "}");
    }

private:
    ServerView& m_view;
};

// One read of the node from the primary; the line names the server that answered.
void ReadOnce(QxClientRedundantSession* session, const NodeIdStruct& node) {
    const unsigned int primary = session->getPrimaryIndex_API();
    ReadValueIdStruct item;
    item.m_nodeId.set(node);
    item.m_attributeId = 13;
    unsigned int count = 0, diagnosticsCount = 0;
    DataValueStruct* values = nullptr;
    DiagnosticInfoStruct* diagnostics = nullptr;
    tagEnumStatusCode status = session->read_API(0, static_cast<tagEnumTimestampsToReturn>(2), 1, &item, 0, nullptr,
                                                 nullptr, &count, &values, &diagnosticsCount, &diagnostics, primary);
    std::string value = "null";
    if (!QxStatusIsBad(status) && count == 1) {
        status = values[0].m_statusCode;
        value = example_core::ValueJson(values[0].m_value);
    }
    for (unsigned int i = 0; i < count; ++i) values[i].~DataValueStruct();
    QxFreeMemory(values);
    for (unsigned int i = 0; i < diagnosticsCount; ++i) diagnostics[i].~DiagnosticInfoStruct();
    QxFreeMemory(diagnostics);
    Print("{\"event\":\"value\",\"server\":" + std::to_string(Index(primary)) +
          ",\"status\":" + Quoted(Hex(static_cast<unsigned int>(status))) + ",\"value\":" + value + "}");
}

// A "switch N" line waiting on standard input, if any (N or -2); false when there is none or input ended.
bool SwitchLine(int* target) {
    static std::string pending;
    static bool ended = false;
    while (!ended) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 0) <= 0) break;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            ended = true;
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = pending.find('\n');
    if (end == std::string::npos) return false;
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line.rfind("switch ", 0) != 0) return SwitchLine(target);
    *target = std::atoi(line.c_str() + 7);
    return true;
}

const char* const kUsage =
    "redundant_client --url URL --url URL [--url URL ...] --redundancy cold|warm|hot --node NODEID\n"
    "                        [--seconds S] [--monitor-ms MS] [--quiet]";
const char* const kWhat =
    "OstrikUA's example redundant client: one session over several servers, the primary chosen by their\n"
    "ServiceLevel; reads the node from the primary twice a second, one JSON line per event. A line\n"
    "\"switch N\" on standard input makes server N the primary.";
const example_cli::Option kOptions[] = {
    {"--url URL", "a server's endpoint, opc.tcp://host:port; two or more, in the order of their index"},
    {"--redundancy R", "cold (only the primary connected), warm or hot (every server connected)"},
    {"--node NODEID", "the node whose value is read, for example ns=2;s=Demo.Double"},
    {"--seconds S", "how long to read before disconnecting (default 10)"},
    {"--monitor-ms MS",
     "how often each server's ServiceLevel is read; unanswered this long, the server counts as lost "
     "(default 500; 100 to 3600000, 0: not read)"},
    example_cli::kQuietOption,
    {"--help, -h", "print this and exit"},
};

int Usage() {
    example_cli::PrintHelp(stderr, kUsage, kWhat, kOptions);
    return 2;
}

int Run(const Options& options, const NodeIdStruct& node) {
    char pattern[] = "/tmp/ostrik_redundant_client_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "redundant_client: cannot make a PKI folder under /tmp: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string pki = pattern;
    for (const char* folder : {"/trusted", "/rejected", "/own"}) mkdir((pki + folder).c_str(), 0700);
    const std::string uri = example_identity::ApplicationUri("redundant_client");
    const std::string certFile = pki + "/own/cert.der", keyFile = pki + "/own/key.der";
    example_identity::Bytes certificate, key;
    if (!example_identity::MakeIdentity("redundant_client", uri, &certificate, &key) ||
        !example_identity::WriteFile(certFile, certificate) || !example_identity::WriteFile(keyFile, key)) {
        std::fprintf(stderr, "redundant_client: cannot make the client certificate in %s/own\n", pki.c_str());
        return 1;
    }
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    struct Ending {
        QxApplication* application;
        ~Ending() {
            application->stop_API();
            if (application->isInitialized()) application->uninitialize_API();
        }
    } ending{application.get()};
    tagEnumStatusCode status = example_core::StartClientApplication(*application, uri, "OstrikUA redundant client", pki, certFile,
                                                                        keyFile, true);
    if (QxStatusIsBad(status)) {
        std::fprintf(stderr, "redundant_client: the client application could not start: %s\n",
                     Hex(static_cast<unsigned int>(status)).c_str());
        return 1;
    }

    ServerView view(options.urls.size());
    Observer observer(view);
    KwCmnPointer<QxClientRedundantSession> session(new QxClientRedundantSession(&observer));
    status = application->addRedundantSession_API(session.get());
    if (!QxStatusIsBad(status)) status = session->setName_API("redundant_client");
    if (!QxStatusIsBad(status)) status = session->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(options.mode));
    if (!QxStatusIsBad(status)) status = session->setNetworkTimeout_API(10000);
    if (!QxStatusIsBad(status)) status = session->setAutoReconnectInterval_API(1000);
    if (!QxStatusIsBad(status)) status = session->setConnectionMonitoringInterval_API(options.monitorMs);
    const ByteStringStruct none;  // None channels expect no certificate
    if (!QxStatusIsBad(status))
        status = session->setServerInformation_API(options.urls,
                                                   std::vector<const ByteStringStruct*>(options.urls.size(), &none));
    if (!QxStatusIsBad(status)) status = session->connect_API(false);
    Print("{\"event\":\"connect\",\"status\":" + Quoted(Hex(static_cast<unsigned int>(status))) +
          ",\"primary\":" + std::to_string(Index(session->getPrimaryIndex_API())) + "}");
    const bool good = !QxStatusIsBad(status);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
    auto nextRead = std::chrono::steady_clock::now();
    while (good && std::chrono::steady_clock::now() < end) {
        int target = 0;
        while (SwitchLine(&target)) {
            const tagEnumStatusCode asked = session->switchover_API(nullptr, static_cast<unsigned int>(target));
            if (!QxStatusIsBad(asked)) view.chosenByHand();
            if (QxStatusIsBad(asked))
                Print("{\"event\":\"switchover\",\"status\":" + Quoted(Hex(static_cast<unsigned int>(asked))) +
                      ",\"primary\":" + std::to_string(Index(session->getPrimaryIndex_API())) + "}");
        }
        // The policy: away from a lost primary, or from one whose level fell below another's.
        const unsigned int primary = session->getPrimaryIndex_API();
        unsigned int chosen = 0;
        const char* reason = "";
        if (view.decide(primary, &chosen, &reason)) {
            Print("{\"event\":\"failover\",\"from\":" + std::to_string(Index(primary)) +
                  ",\"to\":" + std::to_string(Index(chosen)) + ",\"reason\":" + Quoted(reason) + "}");
            const tagEnumStatusCode asked = session->switchover_API(nullptr, chosen);
            if (QxStatusIsBad(asked)) {
                view.switchoverDone();
                Print("{\"event\":\"switchover\",\"status\":" + Quoted(Hex(static_cast<unsigned int>(asked))) +
                      ",\"primary\":" + std::to_string(Index(session->getPrimaryIndex_API())) + "}");
            }
        }
        if (std::chrono::steady_clock::now() >= nextRead) {
            if (session->getPrimaryIndex_API() != QxClientRedundantSession::cNoServer) ReadOnce(session.get(), node);
            nextRead = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        // News from the library (a state or level report) wakes the loop at once.
        view.waitFor(std::chrono::milliseconds(100));
    }
    const tagEnumStatusCode closed = session->disconnect_API();
    Print("{\"event\":\"disconnect\",\"status\":" + Quoted(Hex(static_cast<unsigned int>(closed))) + "}");
    application->removeRedundantSession_API(session.get());
    std::system(("rm -rf '" + pki + "'").c_str());
    return good && !QxStatusIsBad(closed) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (example_cli::IsHelp(arg)) {
            example_cli::PrintHelp(stdout, kUsage, kWhat, kOptions);
            return 0;
        } else if (arg == "--url" && value) {
            options.urls.push_back(argv[++i]);
        } else if (arg == "--redundancy" && value) {
            const std::string mode = argv[++i];
            options.mode = mode == "cold" ? 1 : mode == "warm" ? 2 : mode == "hot" ? 3 : 0;
        } else if (arg == "--node" && value) {
            options.node = argv[++i];
        } else if (arg == "--seconds" && value) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (end == nullptr || *end != '\0' || !(options.seconds >= 0) || options.seconds > 86400) return Usage();
        } else if (arg == "--monitor-ms" && value) {
            unsigned int ms = 0;
            if (!example_cli::Milliseconds(argv[++i], &ms) || (ms != 0 && ms < QxApplication::cMinConnectionMonitoringInterval))
                return Usage();
            options.monitorMs = ms;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return Usage();
        }
    }
    if (options.urls.size() < 2 || options.mode == 0 || options.node.empty()) return Usage();
    signal(SIGPIPE, SIG_IGN);
    const tagEnumStatusCode started = QxStatus(QxInit(nullptr, nullptr, nullptr));
    if (QxStatusIsBad(started)) {
        std::fprintf(stderr, "redundant_client: the library could not start: %s\n",
                     Hex(static_cast<unsigned int>(started)).c_str());
        return 1;
    }
    if (!options.quiet) example_core::ShowLibraryRecords();
    int result = 2;
    {
        NodeIdStruct node;
        if (QxStatusIsBad(NodeIdStruct::parse(options.node.c_str(), node)))
            std::fprintf(stderr, "redundant_client: not a NodeId: %s\n", options.node.c_str());
        else
            result = Run(options, node);
    }
    QxApplication::m_instance = nullptr;
    QxExit();
    return result;
}
