/* A server made of the stack's endpoint alone: it offers None and
 * Basic128Rsa15, Basic256 and Basic256Sha256 with Sign and SignAndEncrypt on
 * "opc.tcp:", and Basic256Sha256 on "https:", answers GetEndpoints and
 * FindServers, and every other service with a ServiceFault
 * (BadNotImplemented). For trying OPC UA clients against the transport.
 *
 *   stack_server [--port N] [--pki DIR] [--accept-all] [--seconds S] [--help]
 *
 * --port N     the opc.tcp port (0, the default, picks a free one); https uses
 *              the next free port
 * --pki DIR    own certificate (DIR/own.der) and key (DIR/own_key.der),
 *              created with the openssl command when absent; DIR/trusted
 *              holds the trusted client certificates (DER)
 * --accept-all trust any client certificate
 * --seconds S  serve S seconds (0, the default: until SIGINT or SIGTERM)
 * --help, -h   print the options and exit
 *
 * The first line of standard output is the opc.tcp endpoint URL. */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "example_cli.h"
#include "examples/stack_server_services.h"
#include "opcua_p_interface.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"

namespace {

// A signal handler can only portably write an object of this type, and volatile makes the wait
// loop in main read it afresh on each pass.
volatile sig_atomic_t g_stop = 0;

// Only raises the flag. Printing, locking or closing endpoints is not allowed inside a signal
// handler, so main does the shutdown itself once its loop sees the flag.
void OnSignal(int)
{
    g_stop = 1;
}

// Reads in binary mode, so DER bytes arrive unchanged. A file that cannot be opened gives an empty
// vector rather than an error, so callers that need to tell the two apart must check first.
std::vector<OpcUa_Byte> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<OpcUa_Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for anything stat can reach, directories included, and false whenever stat fails, whatever
// the reason.
bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Logs each event to standard error, which keeps standard output free for the two URLs that a
// calling program may parse. Both endpoints share this callback.
OpcUa_StatusCode OnEndpointEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event event, OpcUa_StatusCode status,
                                 OpcUa_UInt32 channelId, OpcUa_ByteString*, OpcUa_String* policy, OpcUa_UInt16 mode)
{
    // Both the string pointer and the raw text inside it can be null, and passing null to %s is
    // undefined, so each is checked before printing.
    const char* uri = policy != OpcUa_Null ? OpcUa_String_GetRawString(policy) : OpcUa_Null;
    std::fprintf(stderr, "event %d status 0x%08X channel %u mode %u %s\n", (int)event, status, channelId, mode,
                 uri != OpcUa_Null ? uri : "");
    return OpcUa_Good;
}

OpcUa_ProxyStubConfiguration DefaultConfiguration()
{
    OpcUa_ProxyStubConfiguration config;
    // Zeroing first gives a defined value to any field that the assignments below do not name. The
    // thread pool timeout is unsigned, so it takes 0xFFFFFFFF, the same 32 bits as -1.
    std::memset(&config, 0, sizeof(config));
    config.iSerializer_MaxAlloc = -1;
    config.iSerializer_MaxStringLength = -1;
    config.iSerializer_MaxByteStringLength = -1;
    config.iSerializer_MaxArrayLength = -1;
    config.iSerializer_MaxMessageSize = -1;
    config.iSerializer_MaxRecursionDepth = -1;
    config.iSecureListener_ThreadPool_MinThreads = -1;
    config.iSecureListener_ThreadPool_MaxThreads = -1;
    config.iSecureListener_ThreadPool_MaxJobs = -1;
    config.uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    config.iTcpListener_DefaultChunkSize = -1;
    config.iTcpConnection_DefaultChunkSize = -1;
    config.iTcpTransport_MaxMessageLength = -1;
    config.iTcpTransport_MaxChunkCount = -1;
    return config;
}

}  // namespace

const char* const kUsage = "stack_server [--port N] [--pki DIR] [--accept-all] [--seconds S]";
const char* const kWhat =
    "A server of the protocol stack alone: GetEndpoints and FindServers on opc.tcp (None and every\n"
    "secured policy) and https (Basic256Sha256); every other service is answered BadNotImplemented.\n"
    "The first line printed is the opc.tcp endpoint URL, the second the https one.";
// These rows are help text only. The parsing in main is written separately, so a new option needs
// a row here and a branch there.
const example_cli::Option kOptions[] = {
    {"--port N", "the opc.tcp port (default 0: a free one); https takes another free port"},
    {"--pki DIR", "own certificate DIR/own.der and key DIR/own_key.der, made with the openssl command when "
                  "absent; trusted client certificates (DER) in DIR/trusted (default: stack_server_pki in "
                  "the working folder, kept)"},
    {"--accept-all", "trust every client certificate"},
    {"--seconds S", "serve S seconds (default 0: until Ctrl-C or SIGTERM)"},
    {"--help, -h", "print this and exit"},
};

// Exits with 0 after help or a normal run, 1 when the certificate, the stack or the endpoints
// cannot be set up, and 2 for a bad command line. The certificate, key, PKI and server objects are
// locals that the endpoints point to, so they must stay in place until both endpoints are closed
// at the end.
int main(int argc, char** argv)
{
    unsigned port = 0;
    long seconds = 0;
    bool acceptAll = false;
    std::string pkiDir = "stack_server_pki";
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (example_cli::IsHelp(a)) {
            example_cli::PrintHelp(stdout, kUsage, kWhat, kOptions);
            // Help wins as soon as it is reached, before any directory or key has been created.
            return 0;
        } else if (a == "--port" && i + 1 < argc) {
            // The i + 1 < argc test in the condition guards this read. A trailing "--port" without
            // a value therefore falls through to the last branch and exits with 2. Text that is
            // not a number converts to 0, which means a free port.
            port = (unsigned)std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--pki" && i + 1 < argc) {
            pkiDir = argv[++i];
        } else if (a == "--accept-all") {
            acceptAll = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "stack_server: unknown option or missing value: %s\n", a.c_str());
            example_cli::PrintHelp(stderr, kUsage, kWhat, kOptions);
            return 2;
        }
    }
    // The parent must come first, because mkdir creates one level only. The results are ignored
    // since a directory left from an earlier run is the normal case. Mode 0700 keeps the
    // unencrypted private key readable by its owner alone.
    mkdir(pkiDir.c_str(), 0700);
    const std::string trusted = pkiDir + "/trusted";
    mkdir(trusted.c_str(), 0700);
    // If either file is missing both are made anew, because a certificate is of use only with its
    // own key. When both exist, openssl is not run.
    if ((!Exists(pkiDir + "/own.der") || !Exists(pkiDir + "/own_key.der")) && !StackServer::MakeOwnCertificate(pkiDir)) {
        std::fprintf(stderr, "cannot create the server certificate in %s (openssl)\n", pkiDir.c_str());
        return 1;
    }
    std::vector<OpcUa_Byte> certificateBytes = ReadFile(pkiDir + "/own.der");
    std::vector<OpcUa_Byte> keyBytes = ReadFile(pkiDir + "/own_key.der");

    OpcUa_Port_CallTable* platform = OpcUa_Null;
    OpcUa_ProxyStubConfiguration config = DefaultConfiguration();
    // The platform layer comes first because its call table is an argument of the second call,
    // which is skipped if the first fails.
    if (OpcUa_P_Initialize(&platform) != OpcUa_Good || OpcUa_ProxyStub_Initialize(platform, &config) != OpcUa_Good) {
        std::fprintf(stderr, "cannot start the stack\n");
        return 1;
    }

    // The certificate and the key below borrow the vectors' memory instead of copying it, so
    // neither vector may be resized while the endpoints are in use.
    OpcUa_ByteString certificate{(OpcUa_Int32)certificateBytes.size(), certificateBytes.data()};
    OpcUa_Key key;
    std::memset(&key, 0, sizeof(key));
    key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    key.Key.Length = (OpcUa_Int32)keyBytes.size();
    key.Key.Data = keyBytes.data();
    OpcUa_P_PKI_StoreConfig pki;
    std::memset(&pki, 0, sizeof(pki));
    if (acceptAll) {
        pki = StackServer::AcceptAllPki();
    } else {
        pki.PkiType = OpcUa_P_PKI_Type_OpenSSL;
        // The field is a plain char pointer, hence the cast. It points into the string trusted,
        // which must outlive the endpoints.
        pki.CertificateTrustListLocation = const_cast<char*>(trusted.c_str());
    }

    OpcUa_Endpoint_SecurityPolicyConfiguration policies[4];
    const char* uris[4] = {StackServer::kPolicyNone, StackServer::kPolicyBasic128Rsa15, StackServer::kPolicyBasic256,
                           StackServer::kPolicyBasic256Sha256};
    for (int i = 0; i < 4; i++) {
        OpcUa_String_Initialize(&policies[i].sSecurityPolicyUri);
        // Attaches the constant text without copying it, which works because the URIs are string
        // literals that live as long as the program.
        OpcUa_String_AttachReadOnly(&policies[i].sSecurityPolicyUri, uris[i]);
        // This is a bit mask, unlike the numbered modes in Offer: mode m is bit 1 << (m - 1), so
        // modes 2 and 3 become 2 | 4 = 6. These four entries must agree with AllOffers, or clients
        // would be told of offers the endpoint does not accept.
        policies[i].uMessageSecurityModes = i == 0 ? 1 : (2 | 4);
        policies[i].pbsClientCertificate = OpcUa_Null;
    }

    StackServer::Server server;
    server.certificate = certificateBytes;
    int result = 0;
    OpcUa_Endpoint* tcp = OpcUa_Null;
    OpcUa_Endpoint* https = OpcUa_Null;
    const OpcUa_StatusCode status =
        StackServer::OpenTcpAndHttps(server, StackServer::AllOffers(), port, &tcp, &https, OnEndpointEvent,
                                     OnEndpointEvent, &certificate, &key, &pki, 4, policies);
    if (OpcUa_IsBad(status)) {
        std::fprintf(stderr, "cannot open the endpoints: %s\n", example_cli::StatusText(status).c_str());
        result = 1;
    } else {
        // Row 0 is opc.tcp and row 1 https, the order in which OpenTcpAndHttps fills the table.
        // The flush matters when output goes to a pipe, where the lines would otherwise sit in the
        // buffer while the server runs.
        std::printf("%s\n%s\n", server.endpoints[0].url.c_str(), server.endpoints[1].url.c_str());
        std::fflush(stdout);
        signal(SIGINT, OnSignal);
        signal(SIGTERM, OnSignal);
        // The steady clock is not moved by changes to the system time. With seconds at 0 the
        // deadline is already past, but the loop condition does not look at it then.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (g_stop == 0 && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Teardown runs in reverse order of setup: https, tcp, the stack, then the platform. After a
    // failed open both pointers are null and only the last two steps run.
    if (https != OpcUa_Null) {
        OpcUa_Endpoint_Close(https);
        OpcUa_Endpoint_Delete(&https);
    }
    if (tcp != OpcUa_Null) {
        OpcUa_Endpoint_Close(tcp);
        OpcUa_Endpoint_Delete(&tcp);
    }
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&platform);
    return result;
}
