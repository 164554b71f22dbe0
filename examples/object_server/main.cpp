/* OstrikUA's Demo server written on the object interface alone: the
 * Velquin::Application, the Velquin::Server node, endpoint and request
 * classes with the library's default request handling, and a few classes of
 * its own (the endpoint's user check, Demo.Double's history, Demo.Add). It
 * is examples/core_server again (the same application URI, Demo namespace,
 * nodes, endpoints, users, Demo's events and Demo.DoubleAlarm), with the data
 * access items Demo.Level and Demo.Mode, the structure variable Demo.Point
 * and two more alarms, Demo.LevelAlarm on Demo.Level and Demo.SwitchAlarm on
 * Demo.Switch (three in all, demo_alarms.cpp). `object_server --help` lists
 * the options (Usage below).
 *
 * The first line of standard output is the endpoint URL, the second "ns=N"
 * with the Demo namespace's index; what a user needs to connect follows. A
 * failure to start prints one line naming what failed and the status on
 * standard error and ends with exit code 1 (a failed --import first prints
 * the import's errors, and any import prints its warnings, each as
 * "FILE:LINE: error|warning: TEXT (STATUS)"); a wrong option ends with exit
 * code 2. SIGINT and SIGTERM end it cleanly with exit code 0. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <ostrikua/velquin/velquin.h>
#include "../free_port.h"
#include "object_server.h"

namespace {

using Velquin::ObjectPointer;
using namespace ObjectServer;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }


struct Options {
    unsigned int port = 0;
    std::string host;  // empty: this machine's name
    std::string pki;
    bool anonymous = true;
    bool diagnostics = true;
    std::string users;
    double seconds = 0;
    double sinePeriod = kTwoPi;
    std::string exportFile;  // non-empty: write the Demo namespace as NodeSet2 there and exit
    bool modeling = false;
    bool audit = false;
    bool singleLoop = false;  // every connection on the listener's one loop
    std::vector<std::string> modelingUsers;
    std::string modelFolder;  // where the model designer's Export and Import reach files; empty: nowhere
    std::vector<std::string> imports;  // NodeSet2 files imported at the start, in this order
    bool help = false;
    bool quiet = false;  // no library records on standard error
};

const char* const kOptions =
    "  --port N           the opc.tcp port (default 0: a free one)\n"
    "  --host NAME        the host name in the endpoint URL (default: this machine's name)\n"
    "  --pki DIR          own certificate (DIR/own.der) and key (DIR/own_key.pem), made when\n"
    "                     absent; trusted client certificates (DER) go into DIR/trusted, refused\n"
    "                     ones land in DIR/rejected (default: /tmp/ostrik_object_server_<uid>,\n"
    "                     kept from run to run)\n"
    "  --users LIST       users allowed with user name and password: u1:p1[,u2:p2...]\n"
    "  --no-anonymous     refuse anonymous sessions\n"
    "  --audit            raise audit events (the alarm methods, sessions, secure channels)\n"
    "  --no-diagnostics   leave the server diagnostics switched off (clients may switch them\n"
    "                     on through ServerDiagnostics.EnabledFlag)\n"
    "  --single-loop      serve every connection from the listener's one socket loop instead of\n"
    "                     a thread per connection (the default): fewer threads and less memory\n"
    "                     for many mostly idle sessions, but one slow request's decoding or\n"
    "                     encoding, or a secure channel's RSA work, holds the other connections\n"
    "                     meanwhile\n"
    "  --sine-period S    Demo.Double's period in seconds, from 0.5 to 86400 (default 6.283:\n"
    "                     100*sin(t))\n"
    "  --seconds S        serve S seconds (default 0: until Ctrl-C or SIGTERM)\n"
    "  --export FILE      write the Demo namespace (with its members' nodes in the application's\n"
    "                     namespace) as a NodeSet2 file and exit; the models of --import are not\n"
    "                     written (their own files hold them)\n"
    "  --modeling         offer the model designer root below Objects (its methods are denied\n"
    "                     to every session unless --modeling-users grants its user)\n"
    "  --modeling-users L users (of --users) granted the model designer methods: u1[,u2...]\n"
    "  --model-folder DIR the one directory whose files the model designer's Export and Import\n"
    "                     may write and read (names relative to it; without it they are denied)\n"
    "  --import FILE      import a NodeSet2 file into the address space before serving (may be\n"
    "                     given several times: a base model first, then the models using it)\n"
    "  --quiet            show no library records on standard error (by default those of\n"
    "                     Warning and above go there, with the reason of a failure)\n"
    "  --help             print this and exit\n";

void PrintUsage(FILE* out, const char* program) {
    std::fprintf(out,
                 "usage: %s [options]\nOstrikUA's example OPC UA server with a Demo namespace, written on the "
                 "object interface.\n%s",
                 program, kOptions);
}

// A whole number in [least, most]; false for anything else.
bool ParseNumber(const char* text, unsigned long least, unsigned long most, unsigned int& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < least || number > most) return false;
    value = static_cast<unsigned int>(number);
    return true;
}

bool HostNameFits(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

// Why the command line is refused, or "" when it is accepted.
std::string Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const bool takesValue = arg == "--port" || arg == "--host" || arg == "--pki" || arg == "--users" ||
                                arg == "--seconds" || arg == "--sine-period" || arg == "--export" ||
                                arg == "--modeling-users" || arg == "--model-folder" ||
                                arg == "--import";
        if (takesValue && value == nullptr) return arg + " needs a value";
        if (takesValue) ++i;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--port") {
            if (!ParseNumber(value, 0, 65535, options.port)) return "--port wants a number from 0 to 65535";
        } else if (arg == "--host") {
            options.host = value;
            if (!HostNameFits(options.host)) return "--host wants a host name or an IPv4 address";
        } else if (arg == "--pki") {
            options.pki = value;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--no-anonymous") {
            options.anonymous = false;
        } else if (arg == "--audit") {
            options.audit = true;
        } else if (arg == "--no-diagnostics") {
            options.diagnostics = false;
        } else if (arg == "--single-loop") {
            options.singleLoop = true;
        } else if (arg == "--users") {
            options.users = value;
        } else if (arg == "--modeling") {
            options.modeling = true;
        } else if (arg == "--modeling-users") {
            std::string list = value;
            for (size_t start = 0; start <= list.size();) {
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma == start) return "--modeling-users wants user names separated by commas";
                options.modelingUsers.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--model-folder") {
            options.modelFolder = value;
            if (options.modelFolder.empty()) return "--model-folder wants a directory";
        } else if (arg == "--import") {
            if (*value == '\0') return "--import wants a file name";
            options.imports.push_back(value);
        } else if (arg == "--export") {
            options.exportFile = value;
            if (options.exportFile.empty()) return "--export wants a file name";
        } else if (arg == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value, &end);
            if (end == value || *end != '\0' || !(options.seconds >= 0)) return "--seconds wants a number of 0 or more";
        } else if (arg == "--sine-period") {
            char* end = nullptr;
            options.sinePeriod = std::strtod(value, &end);
            if (end == value || *end != '\0' || !(options.sinePeriod >= 0.5 && options.sinePeriod <= 86400))
                return "--sine-period wants a number of seconds from 0.5 to 86400";
        } else {
            return "unknown option " + arg;
        }
    }
    return "";
}

// "user1:password1,user2:password2": false for an entry without a name or a colon.
bool ParseUsers(const std::string& list, std::map<std::string, std::string>& users) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        users[entry.substr(0, colon)] = entry.substr(colon + 1);
        at = end + 1;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// "BadNodeIdUnknown (0x80340000)".
std::string StatusName(tagEnumStatusCode status) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned int>(status));
    const char* name = ::getEnumStatusCodeString(status);
    return name != nullptr && *name != '\0' ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

bool Failed(tagEnumStatusCode status, const std::string& what) {
    if (!IsBad(status)) return false;
    std::fprintf(stderr, "object_server: %s failed: %s\n", what.c_str(), StatusName(status).c_str());
    return true;
}

/* The address space root of this server: an import's errors and warnings
 * (file, line, the element and what is wrong) go to standard error, where
 * the one line of a failed import alone would not tell the user why. */
class ReportingRoot : public Velquin::Server::AddressSpaceRoot {
public:
    explicit ReportingRoot(void* handle) : Velquin::Server::AddressSpaceRoot(handle) {}
    void onImportNodesError(const std::string& fileName, int line, tagEnumTraceLevel level,
                            tagEnumModelDesignerStatus status, const std::string& message) override {
        // Trace levels: 4 warning, 8 error, 16 fatal.
        const bool warning = static_cast<unsigned int>(level) < 8u;
        std::string place = fileName.empty() ? std::string("import") : fileName;
        if (line > 0) place += ":" + std::to_string(line);
        std::fprintf(stderr, "%s: %s: %s (%s)\n", place.c_str(), warning ? "warning" : "error", message.c_str(),
                     getEnumModelDesignerStatusString(status));
    }
};

class ReportingCreator : public Velquin::Creator {
public:
    Velquin::Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override {
        return new (std::nothrow) ReportingRoot(handle);
    }
};

// This machine's host name, or 127.0.0.1 when it has none fit for a URL.
std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || !HostNameFits(name)) return "127.0.0.1";
    return name;
}

/* The PKI folder without --pki: one per user, <TMPDIR or /tmp>/ostrik_object_server_<uid>,
 * kept from run to run. Only a folder of this user that no one else may
 * write is taken. */
bool DefaultPki(std::string* folder, std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    *folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/ostrik_object_server_" +
              std::to_string(static_cast<unsigned long>(getuid()));
    if (mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the folder " + *folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 022) != 0) {
        *why = *folder + " is not a private folder of this user; give a folder with --pki";
        return false;
    }
    return true;
}

/* A self-signed certificate and key made with the openssl command, naming
 * the application URI, the loopback address and this machine's name. */
bool MakeOwnCertificate(const std::string& dir) {
    if (dir.find('\'') != std::string::npos) return false;
    const std::string host = HostName();
    const std::string dns = host != "127.0.0.1" && host != "localhost" ? ",DNS:" + host : "";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -keyout '" + dir + "/own_key.pem' -out '" + dir +
        "/own.pem' -subj '/CN=OstrikUA object server/O=OstrikUA' -addext 'subjectAltName=URI:" + kApplicationUri +
        ",IP:127.0.0.1,DNS:localhost" + dns +
        "' -addext 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign'"
        " -addext 'extendedKeyUsage=serverAuth,clientAuth' 2>/dev/null && openssl x509 -in '" +
        dir + "/own.pem' -outform DER -out '" + dir + "/own.der'";
    return std::system(command.c_str()) == 0;
}

// The day this program was built, at midnight UTC (from the compiler's __DATE__, "Mmm dd yyyy").
Velquin::DateTime BuildDate() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    std::tm day = {};
    const char* month = std::strstr(months, std::string(date, 3).c_str());
    day.tm_mon = month != nullptr ? static_cast<int>(month - months) / 3 : 0;
    day.tm_mday = std::atoi(date + 4);
    day.tm_year = std::atoi(date + 7) - 1900;
    const long long seconds = static_cast<long long>(timegm(&day));
    // 100 ns ticks since 1601-01-01.
    return Velquin::DateTime(static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL);
}

// BuildInfo of the Server object: the library's version and build, the day this demo was built.
tagEnumStatusCode SetBuildInfo(Velquin::Application& application) {
    tagEnumStatusCode status = application.setManufacturerName("Ostrik");
    if (!IsBad(status)) status = application.setMajorVersion(application.getPelluxMajorVersion());
    if (!IsBad(status)) status = application.setMinorVersion(application.getPelluxMinorVersion());
    if (!IsBad(status)) status = application.setPatchVersion(application.getPelluxPatchVersion());
    if (!IsBad(status)) status = application.setBuildNumber(application.getPelluxBuildNumber());
    if (!IsBad(status)) status = application.setBuildDate(BuildDate());
    return status;
}

/* The named users (--users) may switch the server diagnostics for every
 * client (EnabledFlag); anonymous users read the switch only. The library
 * grants nobody until the application puts an access group on the switch. */
tagEnumStatusCode GrantDiagnostics(Velquin::Application& application) {
    const unsigned short key = 0x4447;
    unsigned char bytes[2] = {};
    bytes[kAnonymousGroup] = Velquin::AccessLevel::CurrentRead;
    bytes[kUserGroup] = Velquin::AccessLevel::CurrentRead | Velquin::AccessLevel::CurrentWrite;
    Velquin::AccessPattern group;
    group.setKey(key);
    tagEnumStatusCode status = group.setAccessField(Velquin::ByteString(2, bytes));
    if (!IsBad(status)) status = application.setAccessGroup(&group);
    if (IsBad(status)) return status;
    const Velquin::NodeId flagId(Velquin::NodeIds::Server_ServerDiagnostics_EnabledFlag);
    ObjectPointer<Velquin::Server::AddressSpaceRoot> root = Velquin::Server::AddressSpaceRoot::instance();
    ObjectPointer<Velquin::Server::BaseNode> node = root.get() != nullptr ? root->getNode(&flagId) : nullptr;
    Velquin::Server::Variable* flag = dynamic_cast<Velquin::Server::Variable*>(node.get());
    if (flag == nullptr) return Velquin::StatusCode::BadNodeIdUnknown;
    return flag->setAccessGroupKey(key);
}

/* The endpoint's user check: anonymous sessions (when offered) get group 0,
 * the users of --users with their password group 1; a wrong password and
 * an unknown user get the same refusal. */
class DemoEndpoint : public Velquin::Server::Endpoint {
public:
    tagEnumStatusCode onAuthenticateUser(const Velquin::IUserIdentityToken* token, const Velquin::ISignatureData*,
                                         Velquin::Server::Session*, const Velquin::IApplicationDescription*,
                                         unsigned int* userGroupIndex) override {
        if (token == nullptr || userGroupIndex == nullptr) return Velquin::StatusCode::BadIdentityTokenInvalid;
        const tagEnumUserTokenType type = token->getType();
        if (type == Velquin::UserTokenType::Anonymous) {
            *userGroupIndex = kAnonymousGroup;
            return Velquin::StatusCode::Good;
        }
        Velquin::UserNameIdentityToken user;
        if (type != Velquin::UserTokenType::UserName || IsBad(token->getUserNameIdentityToken(user)))
            return Velquin::StatusCode::BadUserAccessDenied;
        const auto found = settings().users.find(user.getUserName());
        const Velquin::IByteString* password = user.getPassword();
        const std::string given =
            password != nullptr && password->getSize() != 0
                ? std::string(reinterpret_cast<const char*>(password->getDataPointer()), password->getSize())
                : std::string();
        if (found == settings().users.end() || found->second != given) return Velquin::StatusCode::BadUserAccessDenied;
        *userGroupIndex = kUserGroup;
        return Velquin::StatusCode::Good;
    }
};

// None, and Basic128Rsa15, Basic256 and Basic256Sha256 with Sign and SignAndEncrypt; the users' token policies.
tagEnumStatusCode ConfigureEndpoint(Velquin::Server::Endpoint& endpoint, const std::string& url, bool anonymous) {
    tagEnumStatusCode status = endpoint.setUrl(url);
    if (!IsBad(status))
        status = endpoint.addSecurityConfiguration(Velquin::MessageSecurityMode::None, Velquin::SecurityPolicyUri::None);
    for (const char* policy : {Velquin::SecurityPolicyUri::Basic128Rsa15, Velquin::SecurityPolicyUri::Basic256,
                               Velquin::SecurityPolicyUri::Basic256Sha256})
        for (tagEnumMessageSecurityMode mode :
             {Velquin::MessageSecurityMode::Sign, Velquin::MessageSecurityMode::SignAndEncrypt})
            if (!IsBad(status)) status = endpoint.addSecurityConfiguration(mode, policy);
    if (anonymous && !IsBad(status)) {
        Velquin::UserTokenPolicy policy;
        policy.setPolicyId("anonymous");
        policy.setTokenType(Velquin::UserTokenType::Anonymous);
        status = endpoint.addUserTokenPolicy(&policy);
    }
    if (!IsBad(status)) {
        // The password travels encrypted, also under None.
        Velquin::UserTokenPolicy policy;
        policy.setPolicyId("username");
        policy.setTokenType(Velquin::UserTokenType::UserName);
        policy.setSecurityPolicyUri(Velquin::SecurityPolicyUri::Basic256Sha256);
        status = endpoint.addUserTokenPolicy(&policy);
    }
    return status;
}

// What a user needs to connect, after the URL and "ns=N".
void PrintGuide(const Options& options, const std::string& pki) {
    const unsigned int ns = settings().demoNamespace;
    std::printf("Demo namespace %s has index %u; its nodes:\n", kDemoNamespaceUri, ns);
    std::printf("  ns=%u;s=Demo (object under Objects; an event notifier: \"tick N\" every 2 s, Severity 100/700)\n",
                ns);
    for (const char* node :
         {"Demo.Int32", "Demo.Double (read-only, changes every 100 ms, with history)", "Demo.String",
          "Demo.UInt32Array", "Demo.Int32Array", "Demo.StringArray", "Demo.Add (method: two Doubles in, their sum out)",
          "Demo.Level (AnalogItem, a Double in percent, InstrumentRange 0 to 100)",
          "Demo.Mode (MultiStateItem: 0 Off, 1 Manual, 2 Auto)",
          "Demo.LevelAlarm (exclusive level alarm on Demo.Level: 90/80/20/10, confirmable, shelving up to 60 s)",
          "Demo.DoubleAlarm (exclusive level alarm on Demo.Double: 95/80/-80/-95, Severity 700)",
          "Demo.Switch (Boolean) with Demo.SwitchAlarm (off-normal alarm; normal: Demo.SwitchNormal, false)",
          "Demo.Point (structure Demo.PointType {Number: Int32, Text: String}, in the dictionary Demo.Dictionary)"})
        std::printf("  ns=%u;s=%s\n", ns, node);
    std::string users;
    for (const auto& user : settings().users) users += (users.empty() ? "" : ", ") + user.first;
    std::printf("Users: %s%s%s\n", options.anonymous ? "anonymous" : "no anonymous sessions",
                users.empty() ? "" : "; with user name and password: ", users.c_str());
    std::printf("Security: None, and Basic128Rsa15, Basic256, Basic256Sha256 with Sign or SignAndEncrypt\n");
    std::printf("PKI folder: %s (own certificate own.der)\n", pki.c_str());
    std::printf("Client certificates: trusted when their DER file is in %s/trusted\n", pki.c_str());
    std::printf("Rejected client certificates: %s/rejected\n", pki.c_str());
    std::printf("Server diagnostics: %s\n", options.diagnostics ? "on" : "off (--no-diagnostics)");
    std::printf("Connections: %s\n", options.singleLoop ? "all on the listener's one loop (--single-loop)"
                                                        : "a thread each");
    if (options.seconds > 0)
        std::printf("Serving for %g s.\n", options.seconds);
    else
        std::printf("Serving until Ctrl-C.\n");
}

/* The worker: Demo.Double's next value every 100 ms and Demo's event when
 * it is due, until told to stop. */
class Ticker {
public:
    void start() {
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!m_stop) {
                if (std::chrono::steady_clock::now() >= next) {
                    if (DemoDouble* variable = demoDouble()) variable->tick();
                    next += std::chrono::milliseconds(100);
                }
                tickDemoEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The library's per-thread cryptography state of this thread.
            Velquin::cleanupUserThreadState();
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    ~Ticker() { stop(); }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int Serve(const Options& options) {
    std::string pki = options.pki, why;
    if (pki.empty() && !DefaultPki(&pki, &why)) {
        std::fprintf(stderr, "object_server: %s\n", why.c_str());
        return 1;
    }
    for (const std::string& folder : {pki, pki + "/trusted", pki + "/rejected"}) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "object_server: cannot make the folder %s: %s\n", folder.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if ((!Exists(pki + "/own.der") || !Exists(pki + "/own_key.pem")) && !MakeOwnCertificate(pki)) {
        std::fprintf(stderr, "object_server: cannot make the certificate in %s (is the openssl command installed?)\n",
                     pki.c_str());
        return 1;
    }

    ObjectPointer<Velquin::Application> application = Velquin::Application::instance();
    if (application.get() == nullptr) {
        std::fprintf(stderr, "object_server: the library made no application\n");
        return 1;
    }
    ObjectPointer<DemoEndpoint> endpoint;
    Ticker ticker;
    // Whatever happens from here on: the worker stopped, the endpoint closed, the application stopped and uninitialised.
    struct Ending {
        Velquin::Application& application;
        ObjectPointer<DemoEndpoint>& endpoint;
        Ticker& ticker;
        ~Ending() {
            ticker.stop();
            if (endpoint.get() != nullptr) {
                endpoint->close();
                application.removeEndpoint(endpoint);
            }
            application.stop();
            endpoint = nullptr;
            ObjectPointer<Velquin::Server::AddressSpaceRoot> space = Velquin::Server::AddressSpaceRoot::instance();
            if (space.get() != nullptr) (void)space->disableModeling();
            releaseDemoAlarms();
            releaseDemoSpace();
            application.uninitialize();
        }
    } ending{*application, endpoint, ticker};

    Velquin::ApplicationDescription description;
    description.setApplicationUri(kApplicationUri);
    description.setProductUri("urn:ostrik");
    description.setApplicationName(Velquin::LocalizedText(kProductName, "en"));
    description.setApplicationType(Velquin::ApplicationType::Server);
    Velquin::PkiStoreConfiguration store;
    store.setCertificateTrustListLocation(pki + "/trusted");
    store.setRejectedCertificateLocation(pki + "/rejected");
    store.checkUrlMatch(true);  // a client certificate must name the client's application URI
    if (Failed(SetBuildInfo(*application), "setting the build information") ||
        Failed(application->setPkiStoreConfiguration(&store), "the certificate store in " + pki) ||
        Failed(application->loadCertificate(pki + "/own.der"), "loading " + pki + "/own.der") ||
        Failed(application->loadPrivateKey(pki + "/own_key.pem", ""), "loading " + pki + "/own_key.pem") ||
        Failed(application->initialize(&description), "initialising the application"))
        return 1;
    if (Failed(buildDemoSpace(), "building the Demo namespace")) return 1;
    if (Failed(buildDemoEvents(), "making Demo an event notifier")) return 1;
    if (Failed(buildDemoAlarms(), "building the Demo alarms")) return 1;
    for (const std::string& file : options.imports) {
        // Public objects for the imported nodes, so that their values are served as the file gives them.
        const unsigned int imported = Velquin::Server::AddressSpaceRoot::instance()->importNodes(
            file, ApiObjectCreation_AllExceptDefaultNodes);
        if (imported != 0) {
            std::fprintf(stderr, "importing %s failed with status %u (%s)\n", file.c_str(), imported,
                         getEnumModelDesignerStatusString(static_cast<tagEnumModelDesignerStatus>(imported)));
            return 1;
        }
        std::printf("imported %s\n", file.c_str());
    }
    if (!options.exportFile.empty()) {
        const unsigned int exported = Velquin::Server::AddressSpaceRoot::instance()->exportNodes(
            {kDemoNamespaceUri, kApplicationUri}, options.exportFile);
        if (exported != 0) {
            std::fprintf(stderr, "exporting the Demo namespace to %s failed with status %u\n",
                         options.exportFile.c_str(), exported);
            return 1;
        }
        std::printf("Demo namespace written to %s\n", options.exportFile.c_str());
        return 0;
    }
    if (options.modeling) {
        ObjectPointer<Velquin::Server::AddressSpaceRoot> space = Velquin::Server::AddressSpaceRoot::instance();
        const Velquin::NodeId objectsId(Velquin::NodeIds::ObjectsFolder);
        space->setModelDesignerUsers(options.modelingUsers);
        if (!options.modelFolder.empty() &&
            static_cast<unsigned int>(space->setModelDesignerFileFolder(options.modelFolder)) != 0) {
            std::fprintf(stderr, "--model-folder %s is not an existing directory\n", options.modelFolder.c_str());
            return 1;
        }
        const unsigned int enabled = space->enableModeling(space->getNode(&objectsId), 0);
        if (enabled != 0) {
            std::fprintf(stderr, "enabling the model designer failed with status %u\n", enabled);
            return 1;
        }
    }
    if (options.audit && Failed(application->setEnableAuditEvents(true), "switching audit events on")) return 1;
    if (options.singleLoop &&
        Failed(application->setListenerClientThreads(false), "serving every connection from one loop"))
        return 1;
    if (Failed(GrantDiagnostics(*application), "granting the named users the diagnostics switch")) return 1;
    // Switched on before the start: the start makes the diagnostics nodes and schedules their update.
    ObjectPointer<Velquin::Server::Diagnostics> diagnostics = Velquin::Server::Diagnostics::instance();
    if (options.diagnostics &&
        (diagnostics.get() == nullptr ? Failed(Velquin::StatusCode::BadInternalError, "switching the server diagnostics on")
                                      : Failed(diagnostics->setEnabled(true), "switching the server diagnostics on")))
        return 1;
    if (Failed(application->start(), "starting the application")) return 1;

    const std::string host = options.host.empty() ? HostName() : options.host;
    std::string url;
    // Makes, adds and opens the endpoint on the port; an endpoint that does not open is taken away again.
    const auto openOn = [&](unsigned int port) {
        url = "opc.tcp://" + host + ":" + std::to_string(port);
        endpoint = new DemoEndpoint();
        if (Failed(ConfigureEndpoint(*endpoint, url, options.anonymous), "configuring the endpoint " + url) ||
            Failed(application->addEndpoint(endpoint), "adding the endpoint " + url)) {
            endpoint = nullptr;
            return false;
        }
        const tagEnumStatusCode opened = endpoint->open();
        if (IsBad(opened)) {
            std::fprintf(stderr, "object_server: cannot listen on port %u: %s%s\n", port, StatusName(opened).c_str(),
                         FreePorts::InUse(port) ? " (address in use)" : "");
            application->removeEndpoint(endpoint);
            endpoint = nullptr;
            return false;
        }
        return true;
    };
    // Port 0: one the kernel picks, another one should a program take it before the endpoint listens.
    const bool listening = options.port != 0 ? openOn(options.port) : FreePorts::StartOnFreePort(openOn) != 0;
    if (!listening) return 1;
    ticker.start();
    std::printf("%s\nns=%u\n", url.c_str(), static_cast<unsigned int>(settings().demoNamespace));
    PrintGuide(options, pki);
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    while (g_stop == 0 && (options.seconds == 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string refused = Parse(argc, argv, options);
    settings().sinePeriod = options.sinePeriod;
    if (refused.empty() && !ParseUsers(options.users, settings().users))
        refused = "--users wants name:password entries separated by commas";
    if (options.help && refused.empty()) {
        PrintUsage(stdout, argv[0]);
        return 0;
    }
    if (!refused.empty()) {
        std::fprintf(stderr, "object_server: %s\n", refused.c_str());
        PrintUsage(stderr, argv[0]);
        return 2;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ReportingCreator creator;
    const unsigned int loaded = Velquin::loadPellux(&creator, nullptr, nullptr, nullptr);
    if (IsBad(Status(loaded))) {
        std::fprintf(stderr, "object_server: the library could not start: %s\n", StatusName(Status(loaded)).c_str());
        return 1;
    }
    if (!options.quiet) {
        /* The library's records of Warning and above on standard error
         * (standard output holds the URL and the guide): a failure whose
         * status says little is told there with its reason. */
        Velquin::ObjectPointer<Velquin::Trace> trace = Velquin::Trace::instance();
        if (trace) {
            trace->enableTraceLevel(Velquin::TraceGroup::All, Velquin::TraceLevel::WarningAndHigher);
            trace->enableStdErrLogging();
        }
    }
    const int result = Serve(options);
    Velquin::unloadPellux();
    return result;
}
