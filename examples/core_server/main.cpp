/* OstrikUA's first full OPC UA server: the server core and the stack
 * adapter with a stand-in application (a C++ table of slot handlers until
 * the flat and object interfaces exist), the standard namespace 0 and a
 * Demo namespace of its own. `core_server --help` lists the options (Usage
 * below).
 *
 * Offers None, and Basic128Rsa15, Basic256 and Basic256Sha256 each with Sign
 * and SignAndEncrypt; the user name token's policy is Basic256Sha256, so the
 * password travels encrypted on None too. The named users may switch the
 * server diagnostics (EnabledFlag) and read every session's security
 * details; anonymous users only their own. The first line of standard output
 * is the endpoint URL, the second "ns=N" with the Demo namespace's index;
 * what a user needs to connect follows (the Demo nodes, the users, the PKI
 * folders). A failure to start prints one line naming what failed and the
 * status by name on standard error and ends with exit code 1; a wrong option
 * ends with exit code 2. */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxInit.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservervariable.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "core/types/usertokenpolicystruct.h"
#include "QxTrace.h"
#include "nalto_logger.h"
#include "qx_enumeration_tables.h"
#include "examples/core_server/core_server.h"
#include "examples/core_server/heap_keep.h"
#include "examples/example_cli.h"
#include "examples/stack_server_services.h"

namespace {

// Set by the signal handler and polled by the loop in Serve; volatile sig_atomic_t is the type a
// handler may write while other code reads it.
volatile sig_atomic_t g_stop = 0;

/* The named users (--users) may switch the server diagnostics for every
 * client (EnabledFlag) and read every session's security details; anonymous
 * users read the switch only, and their own session's security details. The
 * library grants nobody until the application puts an access group on the
 * switch. */
tagEnumStatusCode GrantDiagnostics(QxApplication& application) {
    // The key ties the two halves together: the access group registered with the application and
    // the node that refers to it must carry the same number.
    const unsigned short key = 0x4447;
    AccessPatternStruct group;
    group.m_key = key;
    // One byte of access bits per user group, indexed by the group's number, so both group
    // constants must stay below 2. ParseUsers puts every named user into kUserGroup.
    unsigned char bytes[2] = {};
    bytes[CoreServer::kAnonymousGroup] = 0x01;  // CurrentRead
    bytes[CoreServer::kUserGroup] = 0x03;       // CurrentRead and CurrentWrite
    tagEnumStatusCode status = group.setAccessField(2, bytes);
    // The group is registered before the node is given its key, so the node does not name a group
    // the application has yet to learn of.
    if (!QxStatusIsBad(status)) status = application.setAccessGroup_API(&group);
    if (QxStatusIsBad(status)) return status;
    NodeIdStruct flagId;
    flagId.setNumeric_API(0, 2294);
    KwCmnPointer<QxServerBaseNode> node = QxServerAddressSpaceRoot::instance()->getNodeInternal(&flagId);
    // The cast yields null both for a missing node and for one that is not a variable, so a single
    // test covers the two cases.
    QxServerVariable* flag = dynamic_cast<QxServerVariable*>(node.get());
    if (flag == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    return flag->setAccessGroupKey_API(key);
}

// Only stores the flag, since little else is allowed inside a signal handler; the stopping itself
// happens in Serve's thread. A second signal changes nothing.
void OnSignal(int) { g_stop = 1; }

// The initial values are what the server runs with when an option is absent. Parse writes into the
// object as it goes, so after a refused command line it may be partly filled and main does not
// serve with it.
struct Options {
    unsigned int port = 0;
    std::string host;  // empty: this machine's name
    std::string pki;
    bool acceptAll = false;
    bool anonymous = true;
    std::string users;
    // Zero means no end: the loop in Serve then ignores the computed end time.
    double seconds = 0;
    unsigned int maxSessions = QxApplication::cDefaultMaxSessions;
    unsigned int maxItems = QxApplication::cDefaultMaxMonitoredItemsPerSubscription;
    unsigned int heapKeepMb = CoreServer::kDefaultHeapKeepMb;
    unsigned int heapArenas = CoreServer::kDefaultHeapArenas;
    int serviceLevel = -1;  // -1: the library's own (0)
    std::string log;  // empty: standard error unless quiet; "-": standard error
    std::string logLevel = "warning";
    bool quiet = false;  // without --log: no trace at all
    bool help = false;
    bool diagnostics = true;
    bool singleLoop = false;
    double sinePeriod = CoreServer::kTwoPi;
};

// The defaults and ranges in this text are written out by hand; a change in Options or in Parse's
// limits must be repeated here. The descriptor formula for the default 100 sessions gives 3 * (100
// + 85) + 64 = 619, or 100 + 85 + 64 = 249 with --single-loop.
const char* const kOptions =
    "  --port N           the opc.tcp port (default 0: a free one)\n"
    "  --host NAME        the host name in the endpoint URL (default: this machine's name)\n"
    "  --pki DIR          own certificate (DIR/own.der) and key (DIR/own_key.pem), made when\n"
    "                     absent; trusted client certificates (DER) go into DIR/trusted, refused\n"
    "                     ones land in DIR/rejected (default: /tmp/ostrik_core_server_<uid>,\n"
    "                     kept from run to run)\n"
    "  --accept-all       trust every client certificate (for trying clients)\n"
    "  --users LIST       users allowed with user name and password: u1:p1[,u2:p2...]\n"
    "  --no-anonymous     refuse anonymous sessions\n"
    "  --no-diagnostics   leave the server diagnostics switched off (clients may switch them\n"
    "                     on through ServerDiagnostics.EnabledFlag)\n"
    "  --max-sessions N   sessions at a time (default 100); each takes a connection, a thread\n"
    "                     and three descriptors, and 85 more connections are kept for clients\n"
    "                     without a session: N sessions need a descriptor limit (ulimit -n) of\n"
    "                     3 * (N + 85) + 64 (5,000 need 15,319; with --single-loop N + 85 + 64);\n"
    "                     the server warns at start when the limit is lower\n"
    "  --single-loop      serve every connection from the listener's one socket loop instead of\n"
    "                     a thread per connection (the default): fewer threads and less memory\n"
    "                     for many mostly idle sessions, but one slow request's decoding or\n"
    "                     encoding, or a secure channel's RSA work, holds the other connections\n"
    "                     meanwhile\n"
    "  --max-items N      monitored items per subscription (default 10000); a session's and\n"
    "                     the server's item budgets grow to N when they are smaller\n"
    "  --heap-keep MB     freed heap memory the C library keeps for reuse instead of handing it\n"
    "                     back to the system at once, in MB per allocator arena, from 0 to 1024\n"
    "                     (default 0: the library's settings, 8 MB per arena, which keep a\n"
    "                     steady load's heap and give a flood's memory back)\n"
    "  --heap-arenas N    allocator arenas the C library makes, from 0 to 1024 (default 4; 0:\n"
    "                     the C library's own, up to eight per core, each reserving 64 MB of\n"
    "                     address space and keeping the heap a burst of large answers left)\n"
    "  --service-level N  the Server's ServiceLevel (i=2267), from 0 to 255, for redundant\n"
    "                     clients choosing their primary (default: the library's 0)\n"
    "  --sine-period S    Demo.Double's period in seconds, from 0.5 to 86400 (default 6.283:\n"
    "                     100*sin(t)); a short one raises Demo.DoubleAlarm sooner\n"
    "  --seconds S        serve S seconds (default 0: until Ctrl-C or SIGTERM)\n"
    "  --log FILE         write the library's trace to FILE ('-': standard error, where it goes\n"
    "                     without --log too)\n"
    "  --log-level LEVEL  error, warning (default), info or debug\n"
    "  --quiet            without --log, show no library records on standard error (by default\n"
    "                     those of the --log-level go there, with the reason of a failure)\n"
    "  --help             print this and exit\n";

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a refused command line.
void PrintUsage(FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [options]\nOstrikUA's example OPC UA server with a Demo namespace.\n%s", program,
                 kOptions);
}

// A whole number in [least, most]; false for anything else.
bool ParseNumber(const char* text, unsigned long least, unsigned long most, unsigned int& value) {
    // strtoul itself would skip leading blanks and accept a sign, turning "-1" into a huge number,
    // so the first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtoul reports an overflow only through errno and does not clear it on success, so an older
    // error has to be wiped first.
    errno = 0;
    const unsigned long number = std::strtoul(text, &end, 10);
    // Anything left after the digits refuses the text: "80x" stops at x. The value is written only
    // on success, so a refused option keeps its default. The largest limit used is 10000000, which
    // fits the cast.
    if (errno != 0 || *end != '\0' || number < least || number > most) return false;
    value = static_cast<unsigned int>(number);
    return true;
}

// Why the command line is refused, or "" when it is accepted.
std::string Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null when the option is the last argument; "--port" at the end of the line is thus
        // answered with "--port needs a value".
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Each option whose branch below reads value must be listed here. One left out could meet
        // a null pointer, and its value would be read again as an option of its own.
        const bool takesValue = arg == "--port" || arg == "--host" || arg == "--pki" || arg == "--users" ||
                                arg == "--seconds" || arg == "--sine-period" || arg == "--max-sessions" ||
                                arg == "--max-items" || arg == "--heap-keep" || arg == "--heap-arenas" || arg == "--service-level" || arg == "--log" || arg == "--log-level";
        if (takesValue && value == nullptr) return arg + " needs a value";
        // Steps over the value, which is taken whatever it looks like: "--log --quiet" names a
        // file "--quiet". The pointer fetched above still refers to it.
        if (takesValue) ++i;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a wrong option later in the line is still refused.
            options.help = true;
        } else if (arg == "--port") {
            if (!ParseNumber(value, 0, 65535, options.port)) return "--port wants a number from 0 to 65535";
        } else if (arg == "--host") {
            options.host = value;
            // The name is put into the endpoint URL as it is, so a colon, and with it an IPv6
            // address or a port, is refused. The cast is needed because isalnum is undefined for
            // negative char values.
            for (char c : options.host)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                    return "--host wants a host name or an IPv4 address";
            if (options.host.empty()) return "--host wants a host name or an IPv4 address";
        } else if (arg == "--pki") {
            options.pki = value;
        } else if (arg == "--accept-all") {
            options.acceptAll = true;
        } else if (arg == "--no-anonymous") {
            options.anonymous = false;
        } else if (arg == "--no-diagnostics") {
            options.diagnostics = false;
        } else if (arg == "--single-loop") {
            options.singleLoop = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--users") {
            options.users = value;
        } else if (arg == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value, &end);
            // An unmoved end pointer means there was no number at all, and a character left over
            // means trailing text. Written as a negated comparison, the range test also refuses
            // NaN, for which every comparison is false.
            if (end == value || *end != '\0' || !(options.seconds >= 0)) return "--seconds wants a number of 0 or more";
        } else if (arg == "--sine-period") {
            char* end = nullptr;
            options.sinePeriod = std::strtod(value, &end);
            // The lower bound also keeps the divisor in tickDemoDouble away from zero; NaN fails
            // here as well.
            if (end == value || *end != '\0' || !(options.sinePeriod >= 0.5 && options.sinePeriod <= 86400))
                return "--sine-period wants a number of seconds from 0.5 to 86400";
        } else if (arg == "--max-sessions") {
            if (!ParseNumber(value, 1, 100000, options.maxSessions))
                return "--max-sessions wants a number from 1 to 100000";
        } else if (arg == "--max-items") {
            if (!ParseNumber(value, 1, 10000000, options.maxItems))
                return "--max-items wants a number from 1 to 10000000";
        } else if (arg == "--service-level") {
            // Parsed into a variable of its own because ParseNumber fills an unsigned int, while
            // the option is signed so that -1 can mean "not given".
            unsigned int level = 0;
            if (!ParseNumber(value, 0, 255, level)) return "--service-level wants a number from 0 to 255";
            options.serviceLevel = static_cast<int>(level);
        } else if (arg == "--heap-keep") {
            if (!ParseNumber(value, 0, 1024, options.heapKeepMb)) return "--heap-keep wants a number from 0 to 1024";
        } else if (arg == "--heap-arenas") {
            if (!ParseNumber(value, 0, 1024, options.heapArenas)) return "--heap-arenas wants a number from 0 to 1024";
        } else if (arg == "--log") {
            options.log = value;
            if (options.log.empty()) return "--log wants a file name or -";
        } else if (arg == "--log-level") {
            options.logLevel = value;
            if (options.logLevel != "error" && options.logLevel != "warning" && options.logLevel != "info" &&
                options.logLevel != "debug")
                return "--log-level wants error, warning, info or debug";
        } else {
            // Arguments without dashes end here too, as the program takes options only.
            return "unknown option " + arg;
        }
    }
    return "";
}

// A budget raised to least when it is smaller (0, no limit, stays).
unsigned int AtLeast(unsigned int budget, unsigned int least) { return budget != 0 && budget < least ? least : budget; }

// "user1:password1,user2:password2": false for an entry without a name or a colon.
bool ParseUsers(const std::string& list, std::map<std::string, StandIn::User>& users) {
    // For "u1:p1,u2:p2" the first comma is at 5, giving the entry "u1:p1", and the search goes on
    // at 6; the second entry runs to the end at 11. An empty list yields no users and is accepted,
    // and so is one comma at the end, but an empty entry between two commas is refused.
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        // The first colon separates, so a password may contain colons but no comma. "u1:" is
        // accepted with an empty password.
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        // A name given twice keeps its last password. Entries before a wrong one are already in
        // the map when false is returned, so the caller must not go on with it; main ends there.
        users[entry.substr(0, colon)] = {entry.substr(colon + 1), CoreServer::kUserGroup};
        at = end + 1;
    }
    return true;
}

// True for whatever lies at the path, a folder included; every failure of stat, a missing
// permission too, counts as absent.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The day this program was built, at midnight UTC (from the compiler's __DATE__, "Mmm dd yyyy").
DateTimeStruct BuildDate() {
    // Three letters a month, so the offset found divided by 3 is the month counted from 0 as
    // tm_mon wants it: "Mar" is found at 6 and gives 2.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    std::tm day = {};
    const char* month = std::strstr(months, std::string(date, 3).c_str());
    day.tm_mon = month != nullptr ? static_cast<int>(month - months) / 3 : 0;
    // The compiler pads a day below 10 with a blank, which atoi skips.
    day.tm_mday = std::atoi(date + 4);
    // tm_year counts from 1900.
    day.tm_year = std::atoi(date + 7) - 1900;
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone. The
    // sum below adds the 11644473600 s between 1601 and 1970: 86400 s after the start of 1970
    // become 11644560000 s, then times 10000000 ticks.
    const long long seconds = static_cast<long long>(timegm(&day));
    // 100 ns ticks since 1601-01-01.
    return DateTimeStruct(static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL);
}

// BuildInfo of the Server object: the library's version and build, the day this demo was built.
tagEnumStatusCode SetBuildInfo(QxApplication* application) {
    // Serve calls this ahead of initialize_API, together with the other settings. As in the Demo
    // builders, the first bad status skips the remaining setters and is returned.
    tagEnumStatusCode status = application->setManufacturerName_API("Ostrik");
    if (!QxStatusIsBad(status)) status = application->setMajorVersion_API(application->getPelluxMajorVersion_API());
    if (!QxStatusIsBad(status)) status = application->setMinorVersion_API(application->getPelluxMinorVersion_API());
    if (!QxStatusIsBad(status)) status = application->setPatchVersion_API(application->getPelluxPatchVersion_API());
    if (!QxStatusIsBad(status)) status = application->setBuildNumber_API(application->getPelluxBuildNumber_API());
    const DateTimeStruct built = BuildDate();
    if (!QxStatusIsBad(status)) status = application->setBuildDate_API(&built);
    return status;
}

// "BadResourceUnavailable (0x80040000)" for the status.
std::string StatusName(tagEnumStatusCode status) { return example_cli::StatusText(static_cast<unsigned int>(status)); }

// True means failure, so calls can be joined with ||: the chain stops at the first one that fails,
// and just that one prints its line. An uncertain status is no failure.
bool Failed(tagEnumStatusCode status, const std::string& what) {
    if (!QxStatusIsBad(status)) return false;
    std::fprintf(stderr, "core_server: %s failed: %s\n", what.c_str(), StatusName(status).c_str());
    return true;
}

// This machine's host name, or 127.0.0.1 when it has none fit for a URL.
std::string HostName() {
    // The buffer starts zeroed and its last byte is kept from gethostname, which need not
    // terminate a name it had to cut; the text therefore always ends.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "127.0.0.1";
    for (const char* c = name; *c != '\0'; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '-') return "127.0.0.1";
    return name;
}

/* The names a client may reach this machine by, for the certificate: the
 * host name and its fully qualified name when the resolver knows a
 * different one. Only names of letters, digits, '.' and '-'. */
std::vector<std::string> HostNames() {
    // Stays empty when the machine has only a loopback name. Resolving may take a while, but Serve
    // comes here only when it has to make a certificate.
    std::vector<std::string> names;
    const std::string host = HostName();
    if (host == "127.0.0.1" || host == "localhost") return names;
    names.push_back(host);
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // With this flag the resolver puts the canonical name into the first entry of its answer.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        const std::string full = found->ai_canonname != nullptr ? found->ai_canonname : "";
        // A canonical name equal to the host name would only repeat it, and "localhost" would mean
        // every client's own machine.
        bool fit = !full.empty() && full != host && full != "localhost";
        for (char c : full) fit = fit && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
        if (fit) names.push_back(full);
    }
    // The list belongs to the caller once getaddrinfo has filled it; the name was copied into a
    // string before this.
    if (found != nullptr) freeaddrinfo(found);
    return names;
}

/* The library's trace into a file or standard error, from the chosen level
 * up; without --log on standard error too, so that the reason of a start-up
 * failure is on the screen, unless --quiet. */
bool StartTrace(const Options& options) {
    // Success without any trace. When --log is given, --quiet has no effect.
    if (options.log.empty() && options.quiet) return true;
    const std::string log = options.log.empty() ? "-" : options.log;
    KwCmnPointer<QxTrace> trace = QxTrace::getInstance();
    if (trace.isNull()) return false;
    // The word "warning" needs no line of its own: it keeps this start value. Parse has already
    // refused every word but the four known ones.
    unsigned int levels = NaltoUtil::TraceLevel::WarningAndHigher;
    if (options.logLevel == "error") levels = NaltoUtil::TraceLevel::ErrorAndHigher;
    if (options.logLevel == "info") levels = NaltoUtil::TraceLevel::InfoAndHigher;
    if (options.logLevel == "debug") levels = NaltoUtil::TraceLevel::All;
    trace->enableTraceLevel_API(NaltoUtil::TraceGroup::All, static_cast<tagEnumTraceLevel>(levels));
    const tagEnumStatusCode status = log == "-" ? trace->enableStdErrLogging_API()
                                                : trace->enableFileLogging_API(log.c_str(), 10u * 1024 * 1024, 3, 0);
    return !Failed(status, "writing the trace to " + (log == "-" ? std::string("standard error") : log));
}

// What a user needs to connect, after the URL and "ns=N".
void PrintGuide(const Options& options, const std::string& pki) {
    // Valid only once buildDemoSpace has stored the index, one reason why the guide is printed so
    // late in Serve.
    const unsigned int ns = CoreServer::settings().demoNamespace;
    std::printf("Demo namespace %s has index %u; its nodes:\n", CoreServer::kDemoNamespaceUri, ns);
    std::printf("  ns=%u;s=Demo (object under Objects; an event notifier: \"tick N\" every 2 s, Severity 100/700)\n",
                ns);
    // Each text starts with the node's id, so that "ns=N;s=" in front makes it one a user can
    // copy; the remarks in brackets are for reading. They are plain text and must follow any
    // change to the nodes, the tick or the alarm.
    for (const char* node : {"Demo.Int32", "Demo.Double (read-only, changes every 100 ms, with history)",
                             "Demo.String", "Demo.UInt32Array", "Demo.Int32Array", "Demo.StringArray",
                             "Demo.Add (method: two Doubles in, their sum out)",
                             "Demo.DoubleAlarm (ExclusiveLevelAlarm: LimitState LowLow below -95, Low below -80, High above "
                             "80, HighHigh above 95, active in any of them, Severity 700 or 900; Acknowledge, Confirm; its "
                             "ShelvingState shelves, MaxTimeShelved 30 s)"})
        std::printf("  ns=%u;s=%s\n", ns, node);
    std::string users;
    // Names only; the passwords in the map's values are left out of the output. The map is
    // ordered, so the names come out sorted.
    for (const auto& user : CoreServer::settings().users) users += (users.empty() ? "" : ", ") + user.first;
    std::printf("Users: %s%s%s\n", options.anonymous ? "anonymous" : "no anonymous sessions",
                users.empty() ? "" : "; with user name and password: ", users.c_str());
    std::printf("Security: None, and Basic128Rsa15, Basic256, Basic256Sha256 with Sign or SignAndEncrypt\n");
    std::printf("PKI folder: %s (own certificate own.der)\n", pki.c_str());
    std::printf("Connections: %s\n", options.singleLoop ? "all on the listener's one loop (--single-loop)"
                                                        : "a thread each");
    if (options.acceptAll)
        std::printf("Client certificates: every one trusted (--accept-all)\n");
    else
        std::printf("Client certificates: trusted when their DER file is in %s/trusted\n", pki.c_str());
    std::printf("Rejected client certificates: %s/rejected\n", pki.c_str());
    std::printf("Limits: %u sessions, %u monitored items per subscription\n", options.maxSessions, options.maxItems);
    // The budgets are read back from the application instead of the options, since AtLeast may
    // have raised them or left a 0 alone.
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (!application.isNull())
        std::printf("Item budgets: %u per session, %u in the server (0: no limit)\n",
                    application->getMaxMonitoredItemsPerSession_API(), application->getMaxMonitoredItems_API());
    if (options.seconds > 0)
        std::printf("Serving for %g s.\n", options.seconds);
    else
        std::printf("Serving until Ctrl-C.\n");
}

// Goes from the PKI folder over the application's settings, the address space and the slots to the
// start, the endpoint and the ticking loop. The result is the program's exit code: 1 for a failure
// on the way, 0 after serving.
int Serve(const Options& options) {
    std::string pki = options.pki, why;
    if (pki.empty() && !example_cli::DefaultPki("core_server", &pki, &why)) {
        std::fprintf(stderr, "core_server: %s\n", why.c_str());
        return 1;
    }
    // The parent comes first, as mkdir makes a single level; the folders above pki must exist
    // already. An existing folder is the normal case from the second run on. Mode 0700 closes the
    // folders to other users, since the private key lies there.
    for (const std::string& folder : {pki, pki + "/trusted", pki + "/rejected"}) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "core_server: cannot make the folder %s: %s\n", folder.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // A certificate and a key are of use only as a pair, so one missing file is enough to make
    // them again. The URI passed is the constant the application description uses below: OPC UA
    // clients compare the certificate's URI with the described one.
    if ((!Exists(pki + "/own.der") || !Exists(pki + "/own_key.pem")) &&
        !StackServer::MakeOwnCertificate(pki, CoreServer::kApplicationUri, "OstrikUA core server", HostNames())) {
        std::fprintf(stderr, "core_server: cannot make the certificate in %s (is the openssl command installed?)\n",
                     pki.c_str());
        return 1;
    }

    KwCmnPointer<QxApplication> application = QxApplication::instance();
    // Whatever happens from here on, the application ends stopped and uninitialised.
    struct Ending {
        // A plain pointer is enough: the owning pointer is declared earlier, so it is destroyed
        // later than this object.
        QxApplication* application;
        ~Ending() {
            // Runs on every return below, also when the start was never reached. Stopping comes
            // before uninitialising, and the empty table goes in last, taking the application's
            // handlers out of the library.
            application->stop_API();
            if (application->isInitialized()) application->uninitialize_API();
            QxServerCallbackFunctions none = {};
            QxServerAdvise(&none);
        }
    } ending{application.get()};
    ApplicationDescriptionStruct description;
    StructHelpers::CopyString(description.m_applicationUri, CoreServer::kApplicationUri);
    StructHelpers::CopyString(description.m_productUri, "urn:ostrik");
    description.m_applicationName = LocalizedTextStruct("OstrikUA core server", "en");
    description.m_applicationType = 0;  // Server
    PkiStoreConfigurationStruct store;
    StructHelpers::CopyString(store.m_certificateTrustListLocation, (pki + "/trusted").c_str());
    StructHelpers::CopyString(store.m_rejectedCertificateLocation, (pki + "/rejected").c_str());
    store.m_checkUrlMatch = 1;  // a client certificate must name the client's application URI
    // Evaluated in order up to the first failure, so the limits, the certificate store and the key
    // pair are in place when initialize_API runs as the last step. The item budgets follow
    // --max-items: with 50000 asked for, a budget of 20000 would rise to 50000, while 0 stays
    // unlimited.
    if (Failed(SetBuildInfo(application.get()), "setting the build information") ||
        Failed(application->setMaxSessions_API(options.maxSessions), "setting the session limit") ||
        Failed(application->setListenerClientThreads_API(!options.singleLoop), "choosing how connections are served") ||
        Failed(application->setMaxMonitoredItemsPerSubscription_API(options.maxItems), "setting the item limit") ||
        Failed(application->setMaxMonitoredItemsPerSession_API(
                   AtLeast(application->getMaxMonitoredItemsPerSession_API(), options.maxItems)),
               "setting the session's item budget") ||
        Failed(application->setMaxMonitoredItems_API(AtLeast(application->getMaxMonitoredItems_API(), options.maxItems)),
               "setting the server's item budget") ||
        Failed(application->setPkiStoreConfiguration_API(&store), "the certificate store in " + pki) ||
        Failed(application->loadCertificate_API((pki + "/own.der").c_str()), "loading " + pki + "/own.der") ||
        Failed(application->loadPrivateKey_API((pki + "/own_key.pem").c_str(), ""), "loading " + pki + "/own_key.pem") ||
        Failed(application->initialize_API(&description), "initialising the application"))
        return 1;
    // Done after the initialisation and before an endpoint opens, so that the first client to
    // connect already meets this choice.
    if (options.acceptAll &&
        Failed(FoundationStack::instance()->initializeTrustAllPKI(), "trusting every client certificate"))
        return 1;
    // The namespace goes first: it stores the index, and buildDemoEvents finds the Demo object by
    // an id formed with it.
    if (Failed(CoreServer::buildDemoSpace(), "building the Demo namespace")) return 1;
    if (Failed(CoreServer::buildDemoEvents(), "making Demo an event notifier")) return 1;
    if (Failed(CoreServer::buildDemoAlarm(), "building Demo.DoubleAlarm")) return 1;
    // Needs the standard nodes, since it looks the switch up in the address space.
    if (Failed(GrantDiagnostics(*application), "granting the named users the diagnostics switch")) return 1;

    // Starts empty, so a slot that no installer fills stays null. The slots are installed after
    // the Demo namespace is built because installHistorySlots switches on the history of
    // Demo.Double only if that variable exists.
    QxServerCallbackFunctions table = {};
    CoreServer::installSlots(table);
    QxServerAdvise(&table);
    if (Failed(CoreServer::enableDemoAlarm(), "enabling Demo.DoubleAlarm")) return 1;
    // Switched on before the start: the start makes the diagnostics nodes and schedules their update.
    if (options.diagnostics &&
        Failed(QxServerDiagnostics::instance()->setEnabled_API(true), "switching the server diagnostics on"))
        return 1;
    if (Failed(application->start_API(), "starting the application")) return 1;
    // Written after the start, which gives the standard variables their values.
    if (options.serviceLevel >= 0 &&
        Failed(CoreServer::setServiceLevel(static_cast<unsigned char>(options.serviceLevel)), "setting the ServiceLevel"))
        return 1;

    const std::string host = options.host.empty() ? HostName() : options.host;
    std::string url;
    // Shared by the tries of openOn, which overwrites it on each call.
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    // Makes, adds and opens the endpoint on the port; an endpoint that does not open is taken away again.
    const auto openOn = [&](unsigned int port) {
        // Held outside the lambda and rewritten at each try, so after success it names the port
        // that really opened; that is the URL printed below.
        url = "opc.tcp://" + host + ":" + std::to_string(port);
        // A new endpoint for every try, so nothing set for a refused port carries over to the next
        // one.
        KwCmnPointer<QxServerEndpoint> endpoint(new QxServerEndpoint());
        status = endpoint->setUrl_API(url.c_str());
        // Adds one security configuration per offer and stops at the first one refused, leaving
        // its status for the check below.
        for (const StackServer::Offer& offer : StackServer::AllOffers()) {
            if (QxStatusIsBad(status)) break;
            status = endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(offer.mode),
                                                            offer.policy.c_str());
        }
        // Leaving this policy out is how --no-anonymous takes effect at the endpoint; the user
        // name policy is offered in either case, even without any --users.
        if (options.anonymous && !QxStatusIsBad(status)) {
            UserTokenPolicyStruct anonymous;
            status = anonymous.setPolicyId("anonymous");
            if (!QxStatusIsBad(status)) status = endpoint->addUserTokenPolicy_API(&anonymous);
        }
        if (!QxStatusIsBad(status)) {
            UserTokenPolicyStruct password;
            password.m_tokenType = 1;  // UserName
            status = password.setPolicyId("username");
            if (!QxStatusIsBad(status)) status = password.setSecurityPolicyUri(StackServer::kPolicyBasic256Sha256);
            if (!QxStatusIsBad(status)) status = endpoint->addUserTokenPolicy_API(&password);
        }
        // The assignment inside the call keeps the status of addEndpoint_API in the shared
        // variable.
        if (Failed(status, "configuring the endpoint " + url) ||
            Failed(status = application->addEndpoint_API(endpoint.get()), "adding the endpoint " + url))
            return false;
        status = endpoint->open_API();
        if (QxStatusIsBad(status)) {
            // The port is probed only for the remark in brackets; the return value does not depend
            // on it.
            std::fprintf(stderr, "core_server: cannot listen on port %u: %s%s\n", port, StatusName(status).c_str(),
                         FreePorts::InUse(port) ? " (address in use)" : "");
            // By now the application holds the endpoint, so it has to be taken out, or a dead one
            // would remain beside that of the next try. The earlier failures need no removal, as
            // there the endpoint was not added.
            application->removeEndpoint_API(endpoint.get());
            return false;
        }
        return true;
    };
    // Port 0: one the kernel picks, another one should a program take it before the endpoint listens.
    const bool listening = options.port != 0 ? openOn(options.port) : FreePorts::StartOnFreePort(openOn) != 0;
    if (!listening) return 1;
    // Printed only when the endpoint is open, so a program that reads the first line can connect
    // at once.
    std::printf("%s\nns=%u\n", url.c_str(), static_cast<unsigned int>(CoreServer::settings().demoNamespace));
    PrintGuide(options, pki);
    // Output to a pipe or a file is buffered in blocks; without the flush a program waiting for
    // the URL would see nothing while the server runs.
    std::fflush(stdout);
    // A low limit only brings a warning and serving goes on, because fewer clients than
    // --max-sessions may ever come.
    const FoundationStack::DescriptorNeed need = FoundationStack::descriptorNeed(options.maxSessions);
    if (!need.held)
        std::fprintf(stderr,
                     "core_server: warning: the descriptor limit (ulimit -n) of %llu cannot hold %u sessions: their "
                     "%llu connections need %llu descriptors; clients beyond what it holds are refused. Raise it to "
                     "at least %llu.\n",
                     need.limit, options.maxSessions, need.connections, need.needed, need.needed);

    // Both times use the steady clock, so setting the system's time neither shortens nor prolongs
    // the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    auto nextTick = std::chrono::steady_clock::now();
    // The signal flag is looked at on each pass, so a signal that arrived during the start ends
    // the loop before its first tick.
    while (g_stop == 0 && (options.seconds == 0 || std::chrono::steady_clock::now() < end)) {
        if (std::chrono::steady_clock::now() >= nextTick) {
            CoreServer::tickDemoDouble();
            // Counted from the time the tick was due, not from now, so small delays do not add up.
            // A pass held up until 350 ms finds the ticks of 100, 200 and 300 ms open and makes
            // them up one per pass, about 10 ms apart.
            nextTick += std::chrono::milliseconds(100);
        }
        // Called on every pass because it keeps its own 2 s schedule and returns at once when no
        // event is due.
        CoreServer::tickDemoEvents();
        // Bounds both the lateness of a tick and the wait after a signal to about 10 ms, without
        // keeping a processor busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace

// The order matters: options first, then the heap settings, the signals, the library's start, the
// trace and the server. Exit code 2 stands for a wrong command line, 1 for a failure after it.
int main(int argc, char** argv) {
    Options options;
    std::string refused = Parse(argc, argv, options);
    CoreServer::settings().sinePeriod = options.sinePeriod;
    // Looked at only when Parse found nothing wrong, so the first reason is the one reported.
    if (refused.empty() && !ParseUsers(options.users, CoreServer::settings().users))
        refused = "--users wants name:password entries separated by commas";
    // Help needs a command line that is right as a whole; otherwise the refusal below is printed,
    // with the same usage text but on standard error.
    if (options.help && refused.empty()) {
        PrintUsage(stdout, argv[0]);
        return 0;
    }
    if (!refused.empty()) {
        std::fprintf(stderr, "core_server: %s\n", refused.c_str());
        PrintUsage(stderr, argv[0]);
        return 2;
    }
    // Before the library starts a thread: the count holds for the threads made after it.
    CoreServer::LimitHeapArenas(options.heapArenas);
    // Before the library's start, which reads whether the environment names a threshold (core/server/qxheapreturn.h).
    CoreServer::KeepFreedHeap(options.heapKeepMb);
    struct sigaction action;
    // Zeroing leaves the flags clear and, on Linux, the mask of blocked signals empty.
    std::memset(&action, 0, sizeof(action));
    // Installed before the library starts, so Ctrl-C during a long start is remembered in g_stop
    // instead of killing the process halfway; Serve then runs its normal ending.
    action.sa_handler = &OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection the client has closed would otherwise end the whole process;
    // ignored, it becomes an error of that one write.
    signal(SIGPIPE, SIG_IGN);

    const tagEnumStatusCode started = QxStatus(QxInit(nullptr, nullptr, nullptr));
    // Returns without QxExit, which is called only to match a start that succeeded.
    if (QxStatusIsBad(started)) {
        std::fprintf(stderr, "core_server: the library could not start: %s\n", StatusName(started).c_str());
        return 1;
    }
    // The trace comes first, so that a failure while Serve sets things up is already recorded. If
    // the trace cannot be written, the server is not started at all.
    const int result = StartTrace(options) ? Serve(options) : 1;
    // Drops the global reference before the library is shut down; Serve's own pointer went when it
    // returned, after its ending had stopped the application.
    QxApplication::m_instance = nullptr;
    QxExit();
    return result;
}
