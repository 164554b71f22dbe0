/* OstrikUA's first full OPC UA server: the server core and the stack
 * adapter with a stand-in application (a C++ table of slot handlers until
 * the flat and object interfaces exist), the standard namespace 0 and a
 * Demo namespace of its own.
 *
 *   core_server [--port N] [--pki DIR] [--accept-all] [--users u1:p1[,u2:p2...]]
 *               [--no-anonymous] [--seconds S]
 *
 * --port N       the opc.tcp port (0, the default, picks a free one)
 * --pki DIR      own certificate (DIR/own.der) and key (DIR/own_key.pem),
 *                created with the openssl command when absent; DIR/trusted
 *                holds the trusted client certificates (DER), refused ones
 *                land in DIR/rejected (default: a folder under /tmp)
 * --accept-all   trust any client certificate (for trying peers)
 * --users LIST   users allowed with user name and password; anonymous
 *                sessions are always allowed unless --no-anonymous
 * --seconds S    serve S seconds (0, the default: until SIGINT or SIGTERM)
 *
 * Offers None, and Basic128Rsa15, Basic256 and Basic256Sha256 each with Sign
 * and SignAndEncrypt; the user name token's policy is Basic256Sha256, so the
 * password travels encrypted on None too. The first line of standard output
 * is the endpoint URL, the second "ns=N" with the Demo namespace's index. */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "capi/QxInit.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/structhelpers.h"
#include "core/types/usertokenpolicystruct.h"
#include "examples/core_server/core_server.h"
#include "examples/stack_server_services.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

struct Options {
    unsigned int port = 0;
    std::string pki;
    bool acceptAll = false;
    bool anonymous = true;
    std::string users;
    double seconds = 0;
};

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--port N] [--pki DIR] [--accept-all] [--users u1:p1[,u2:p2...]] [--no-anonymous] "
                 "[--seconds S]\n",
                 program);
    return 2;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            char* end = nullptr;
            const unsigned long port = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || port > 65535) return false;
            options.port = static_cast<unsigned int>(port);
        } else if (arg == "--pki" && hasValue) {
            options.pki = argv[++i];
        } else if (arg == "--accept-all") {
            options.acceptAll = true;
        } else if (arg == "--no-anonymous") {
            options.anonymous = false;
        } else if (arg == "--users" && hasValue) {
            options.users = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(options.seconds >= 0)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// "user1:password1,user2:password2": false for an entry without a name or a colon.
bool ParseUsers(const std::string& list, std::map<std::string, StandIn::User>& users) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        users[entry.substr(0, colon)] = {entry.substr(colon + 1), CoreServer::kUserGroup};
        at = end + 1;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The day this program was built, at midnight UTC (from the compiler's __DATE__, "Mmm dd yyyy").
DateTimeStruct BuildDate() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    std::tm day = {};
    const char* month = std::strstr(months, std::string(date, 3).c_str());
    day.tm_mon = month != nullptr ? static_cast<int>(month - months) / 3 : 0;
    day.tm_mday = std::atoi(date + 4);
    day.tm_year = std::atoi(date + 7) - 1900;
    const long long seconds = static_cast<long long>(timegm(&day));
    // 100 ns ticks since 1601-01-01.
    return DateTimeStruct(static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL);
}

// BuildInfo of the Server object: the library's version and build, the day this demo was built.
tagEnumStatusCode SetBuildInfo(QxApplication* application) {
    tagEnumStatusCode status = application->setManufacturerName_API("Ostrik");
    if (!QxStatusIsBad(status)) status = application->setMajorVersion_API(application->getPelluxMajorVersion_API());
    if (!QxStatusIsBad(status)) status = application->setMinorVersion_API(application->getPelluxMinorVersion_API());
    if (!QxStatusIsBad(status)) status = application->setPatchVersion_API(application->getPelluxPatchVersion_API());
    if (!QxStatusIsBad(status)) status = application->setBuildNumber_API(application->getPelluxBuildNumber_API());
    const DateTimeStruct built = BuildDate();
    if (!QxStatusIsBad(status)) status = application->setBuildDate_API(&built);
    return status;
}

bool Failed(tagEnumStatusCode status, const char* what) {
    if (!QxStatusIsBad(status)) return false;
    std::fprintf(stderr, "core_server: %s failed: 0x%08X\n", what, static_cast<unsigned int>(status));
    return true;
}

int Serve(const Options& options) {
    std::string pki = options.pki;
    if (pki.empty()) {
        char pattern[] = "/tmp/ostrik_core_server_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        pki = pattern;
    }
    mkdir(pki.c_str(), 0700);
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((pki + sub).c_str(), 0700);
    if ((!Exists(pki + "/own.der") || !Exists(pki + "/own_key.pem")) &&
        !StackServer::MakeOwnCertificate(pki, CoreServer::kApplicationUri, "OstrikUA core server")) {
        std::fprintf(stderr, "core_server: could not create the certificate in %s\n", pki.c_str());
        return 1;
    }

    KwCmnPointer<QxApplication> application = QxApplication::instance();
    // Whatever happens from here on, the application ends stopped and uninitialised.
    struct Ending {
        QxApplication* application;
        ~Ending() {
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
    if (Failed(SetBuildInfo(application.get()), "setting the build information") ||
        Failed(application->setPkiStoreConfiguration_API(&store), "the certificate store") ||
        Failed(application->loadCertificate_API((pki + "/own.der").c_str()), "loading the certificate") ||
        Failed(application->loadPrivateKey_API((pki + "/own_key.pem").c_str(), ""), "loading the key") ||
        Failed(application->initialize_API(&description), "initialising the application"))
        return 1;
    if (options.acceptAll &&
        Failed(FoundationStack::instance()->initializeTrustAllPKI(), "trusting every client certificate"))
        return 1;
    if (Failed(CoreServer::buildDemoSpace(), "building the Demo namespace")) return 1;

    QxServerCallbackFunctions table = {};
    CoreServer::installSlots(table);
    QxServerAdvise(&table);
    if (Failed(application->start_API(), "starting the application")) return 1;

    const unsigned int port = options.port != 0 ? options.port : StackServer::FreePort();
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    KwCmnPointer<QxServerEndpoint> endpoint(new QxServerEndpoint());
    tagEnumStatusCode status = endpoint->setUrl_API(url.c_str());
    for (const StackServer::Offer& offer : StackServer::AllOffers()) {
        if (QxStatusIsBad(status)) break;
        status = endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(offer.mode),
                                                        offer.policy.c_str());
    }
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
    if (Failed(status, "configuring the endpoint") || Failed(application->addEndpoint_API(endpoint.get()), "adding the endpoint") ||
        Failed(endpoint->open_API(), "opening the endpoint"))
        return 1;
    std::printf("%s\nns=%u\n", url.c_str(), static_cast<unsigned int>(CoreServer::settings().demoNamespace));
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    auto nextTick = std::chrono::steady_clock::now();
    while (g_stop == 0 && (options.seconds == 0 || std::chrono::steady_clock::now() < end)) {
        if (std::chrono::steady_clock::now() >= nextTick) {
            CoreServer::tickDemoDouble();
            nextTick += std::chrono::milliseconds(100);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) return Usage(argv[0]);
    if (!ParseUsers(options.users, CoreServer::settings().users)) return Usage(argv[0]);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (QxStatusIsBad(QxStatus(QxInit(nullptr, nullptr, nullptr)))) {
        std::fprintf(stderr, "core_server: the library could not start\n");
        return 1;
    }
    const int result = Serve(options);
    QxApplication::m_instance = nullptr;
    QxExit();
    return result;
}
