/* The example server examples/core_server as the peer of a whole-server
 * benchmark: started as a process of its own on loopback (with the counting
 * module of bench/preload preloaded when it is built), its processor time and
 * resident memory read from /proc, a stack client channel under security
 * None, and request headers. Shared by the core_server_*_bench programs. */
#ifndef BENCH_CORE_SERVER_PEER_H_
#define BENCH_CORE_SERVER_PEER_H_

#include <fcntl.h>
#include <sched.h>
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

/* A list of cores ("0,1", "0-3,6") as a mask; false when text is not one or
 * names a core beyond what the mask holds. */
inline bool CoreList(const char* text, cpu_set_t& mask)
{
    CPU_ZERO(&mask);
    const char* at = text;
    bool any = false;
    while (*at != '\0') {
        char* end = nullptr;
        const long first = std::strtol(at, &end, 10);
        if (end == at || first < 0 || first >= CPU_SETSIZE) return false;
        long last = first;
        at = end;
        if (*at == '-') {
            last = std::strtol(at + 1, &end, 10);
            if (end == at + 1 || last < first || last >= CPU_SETSIZE) return false;
            at = end;
        }
        for (long core = first; core <= last; ++core) CPU_SET(static_cast<int>(core), &mask);
        any = true;
        if (*at == ',') ++at;
        else if (*at != '\0') return false;
    }
    return any;
}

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

/* The example server, or another build of it named by OSTRIK_BENCH_SERVER
 * (an older commit's, for a before-and-after figure). */
inline ExampleServer BenchServerExample()
{
    ExampleServer example = CoreServerExample();
    if (const char* other = std::getenv("OSTRIK_BENCH_SERVER")) example.binary = other;
    return example;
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

    /* Starts the server with flags (the example's own options) and, unless
     * another Peer of this process started it (withStack false), the stack
     * of this process. "" when both run, else why not. */
    std::string start(const std::vector<std::string>& flags = {}, bool withStack = true)
    {
        const ExampleServer example = BenchServerExample();
        const std::string missing = CoreServerProcess::Missing(example);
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
        /* OSTRIK_BENCH_SERVER_CPUS: the server's cores, apart from the
         * client's (the bench's own, as taskset gave them): the server is
         * started from this thread under that mask, which it inherits. */
        cpu_set_t own;
        bool pinned = false;
        if (const char* cores = std::getenv("OSTRIK_BENCH_SERVER_CPUS")) {
            cpu_set_t serverCores;
            if (!CoreList(cores, serverCores)) {
                return std::string("OSTRIK_BENCH_SERVER_CPUS is not a list of cores: ") + cores;
            }
            if (sched_getaffinity(0, sizeof(own), &own) != 0 || sched_setaffinity(0, sizeof(serverCores), &serverCores) != 0) {
                return std::string("cannot run the server on cores ") + cores;
            }
            pinned = true;
        }
        m_server.reset(new CoreServerProcess(example, flags));
        if (pinned) sched_setaffinity(0, sizeof(own), &own);
        unsetenv("LD_PRELOAD");
        if (!m_server->started()) {
            return "the example server did not start";
        }
        if (!withStack) return "";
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
    std::string connectNone(OpcUa_Channel& channel) { return ConnectNone(url(), channel); }

    /* A channel to the server at url under security None; "" when connected. */
    static std::string ConnectNone(const std::string& url, OpcUa_Channel& channel)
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
            status = OpcUa_Channel_Connect(channel, url.c_str(), IgnoreChannelEvent, OpcUa_Null, &none, &none, &none,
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

/* ---- Secured sessions: a client the server trusts, its channel and its
 * signed session. */

#include <iterator>

#include "core/stackadapter/foundationstack.h"
#include "core/types/bytestringstruct.h"
#include "examples/stack_server_services.h"
#include "tests/utils/stack_client_session.h"

namespace BenchPeer {

/* A client application instance: a self-signed certificate naming the
 * application URI, with its PKCS#1 DER key, made with the openssl command. */
struct ClientIdentity {
    std::vector<OpcUa_Byte> certificate;
    std::vector<OpcUa_Byte> key;
    std::string applicationUri;
};

inline std::vector<OpcUa_Byte> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<OpcUa_Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Makes the client's certificate and puts it into the trust list of the
 * started server's PKI folder (the server opens its store for each
 * validation, so a certificate added now is trusted). "" when done. */
inline std::string MakeTrustedClient(Peer& peer, const std::string& applicationUri, ClientIdentity& client)
{
    char pattern[] = "/tmp/ostrik_bench_client_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "cannot make a folder for the client certificate";
    const std::string dir = pattern;
    bool made = StackServer::MakeOwnCertificate(dir, applicationUri, "OstrikUA bench client");
    if (made) {
        client.certificate = FileBytes(dir + "/own.der");
        client.key = FileBytes(dir + "/own_key.der");
        client.applicationUri = applicationUri;
        std::ofstream trusted(peer.server().pkiDir() + "/trusted/bench_client.der", std::ios::binary);
        trusted.write(reinterpret_cast<const char*>(client.certificate.data()),
                      static_cast<std::streamsize>(client.certificate.size()));
        made = trusted.good() && !client.certificate.empty() && !client.key.empty();
    }
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    return made ? "" : "cannot make the client certificate (is the openssl command installed?)";
}

/* A channel to the server under the policy and mode (2 Sign, 3
 * SignAndEncrypt) with the client's certificate; the server's certificate
 * is taken from its PKI folder. "" when connected. */
inline std::string ConnectSecure(Peer& peer, ClientIdentity& client, const char* policyUri, OpcUa_UInt32 mode,
                                 OpcUa_Channel& channel)
{
    std::vector<OpcUa_Byte> server = FileBytes(peer.server().pkiDir() + "/own.der");
    if (server.empty()) return "no server certificate in " + peer.server().pkiDir();
    OpcUa_ByteString clientCertificate{static_cast<OpcUa_Int32>(client.certificate.size()), client.certificate.data()};
    OpcUa_ByteString clientKey{static_cast<OpcUa_Int32>(client.key.size()), client.key.data()};
    OpcUa_ByteString serverCertificate{static_cast<OpcUa_Int32>(server.size()), server.data()};
    OpcUa_P_PKI_StoreConfig pki;
    std::memset(&pki, 0, sizeof(pki));
    pki.PkiType = OpcUa_P_PKI_Type_None;
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_AttachReadOnly(&policy, policyUri);
    OpcUa_StatusCode status = OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Channel_Connect(channel, peer.url().c_str(), IgnoreChannelEvent, OpcUa_Null, &clientCertificate,
                                       &clientKey, &serverCertificate, &pki, &policy, 600000, mode, 10000);
    }
    if (OpcUa_IsBad(status)) {
        if (channel != OpcUa_Null) OpcUa_Channel_Delete(&channel);
        return "cannot connect securely: " + std::to_string(status);
    }
    return "";
}

/* CreateSession with the client's certificate and a nonce, then
 * ActivateSession anonymous with the client's signature of the server's
 * certificate and nonce (made with provider, the channel's policy). token
 * receives the authentication token (initialised first; the caller clears
 * it). "" when the session is activated. */
inline std::string OpenSignedAnonymousSession(OpcUa_Channel channel, const std::string& url, ClientIdentity& client,
                                              OpcUa_CryptoProvider* provider, OpcUa_NodeId& token)
{
    OpcUa_NodeId_Initialize(&token);
    OpcUa_RequestHeader header = StackClientSession::OpeningHeader(token, 1);
    OpcUa_ApplicationDescription description;
    OpcUa_ApplicationDescription_Initialize(&description);
    OpcUa_String_AttachReadOnly(&description.ApplicationUri, client.applicationUri.c_str());
    description.ApplicationType = OpcUa_ApplicationType_Client;
    OpcUa_String endpointUrl, name, serverUri;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_Initialize(&name);
    OpcUa_String_Initialize(&serverUri);
    OpcUa_String_AttachReadOnly(&endpointUrl, url.c_str());
    OpcUa_String_AttachReadOnly(&name, "secure bench session");
    std::vector<OpcUa_Byte> nonceBytes(32);
    for (size_t i = 0; i < nonceBytes.size(); ++i) nonceBytes[i] = static_cast<OpcUa_Byte>(std::rand());
    OpcUa_ByteString nonce{32, nonceBytes.data()};
    OpcUa_ByteString certificate{static_cast<OpcUa_Int32>(client.certificate.size()), client.certificate.data()};
    OpcUa_CreateSessionResponse created;
    OpcUa_CreateSessionResponse_Initialize(&created);
    OpcUa_StatusCode status = OpcUa_ClientApi_CreateSession(
        channel, &header, &description, &serverUri, &endpointUrl, &name, &nonce, &certificate, 60000, 0,
        &created.ResponseHeader, &created.SessionId, &created.AuthenticationToken, &created.RevisedSessionTimeout,
        &created.ServerNonce, &created.ServerCertificate, &created.NoOfServerEndpoints, &created.ServerEndpoints,
        &created.NoOfServerSoftwareCertificates, &created.ServerSoftwareCertificates, &created.ServerSignature,
        &created.MaxRequestMessageSize);
    if (OpcUa_IsGood(status)) status = created.ResponseHeader.ServiceResult;
    token = created.AuthenticationToken;
    OpcUa_NodeId_Initialize(&created.AuthenticationToken);
    std::string policyId;
    for (OpcUa_Int32 e = 0; policyId.empty() && e < created.NoOfServerEndpoints; ++e) {
        const OpcUa_EndpointDescription& endpoint = created.ServerEndpoints[e];
        for (OpcUa_Int32 t = 0; t < endpoint.NoOfUserIdentityTokens; ++t)
            if (endpoint.UserIdentityTokens[t].TokenType == OpcUa_UserTokenType_Anonymous) {
                const char* raw = OpcUa_String_GetRawString(&endpoint.UserIdentityTokens[t].PolicyId);
                policyId = raw != nullptr ? raw : "";
                break;
            }
    }
    OpcUa_SignatureData signature, tokenSignature;
    OpcUa_SignatureData_Initialize(&signature);
    OpcUa_SignatureData_Initialize(&tokenSignature);
    if (OpcUa_IsGood(status)) {
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        key.Key = OpcUa_ByteString{static_cast<OpcUa_Int32>(client.key.size()), client.key.data()};
        const ByteStringStruct serverCertificate(static_cast<unsigned int>(created.ServerCertificate.Length),
                                                 created.ServerCertificate.Data);
        const ByteStringStruct serverNonce(static_cast<unsigned int>(created.ServerNonce.Length),
                                           created.ServerNonce.Data);
        if (QxStatusIsBad(FoundationStack::generateSignature(provider, key, serverCertificate, serverNonce, signature)))
            status = OpcUa_BadSecurityChecksFailed;
    }
    OpcUa_CreateSessionResponse_Clear(&created);
    if (!OpcUa_IsGood(status)) {
        OpcUa_SignatureData_Clear(&signature);
        return "CreateSession failed: " + std::to_string(status);
    }
    if (policyId.empty()) {
        OpcUa_SignatureData_Clear(&signature);
        return "the server offers no anonymous token";
    }
    OpcUa_ExtensionObject identity;
    OpcUa_ExtensionObject_Initialize(&identity);
    void* body = nullptr;
    status = OpcUa_EncodeableObject_CreateExtension(&OpcUa_AnonymousIdentityToken_EncodeableType, &identity, &body);
    if (OpcUa_IsGood(status))
        status = OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(body)->PolicyId, policyId.c_str());
    OpcUa_ActivateSessionResponse activated;
    OpcUa_ActivateSessionResponse_Initialize(&activated);
    header = StackClientSession::OpeningHeader(token, 2);
    if (OpcUa_IsGood(status))
        status = OpcUa_ClientApi_ActivateSession(channel, &header, &signature, 0, nullptr, 0, nullptr, &identity,
                                                 &tokenSignature, &activated.ResponseHeader, &activated.ServerNonce,
                                                 &activated.NoOfResults, &activated.Results,
                                                 &activated.NoOfDiagnosticInfos, &activated.DiagnosticInfos);
    OpcUa_ExtensionObject_Clear(&identity);
    OpcUa_SignatureData_Clear(&signature);
    const OpcUa_StatusCode result = activated.ResponseHeader.ServiceResult;
    OpcUa_ActivateSessionResponse_Clear(&activated);
    if (!OpcUa_IsGood(status) || !OpcUa_IsGood(result))
        return "ActivateSession failed: " + std::to_string(status) + " / " + std::to_string(result);
    return "";
}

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

/* The user-space processor time of process pid so far in seconds (field 14
 * of /proc/PID/stat, in clock ticks): the time the server spends in its own
 * code, without the kernel's share of the sockets. -1 when it cannot be read. */
inline double ProcessUserSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 14 && (fields >> field); ++i) {
        if (i == 14) {
            return static_cast<double>(std::stoull(field)) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return -1;
}

}  // namespace BenchPeer

namespace BenchPeer {

/* The minor page faults of process pid so far (field 10 of /proc/PID/stat):
 * pages the kernel handed it afresh, such as a heap growing again after it
 * was given back. -1 when it cannot be read. */
inline long long ProcessMinorFaults(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 10 && (fields >> field); ++i) {
        if (i == 10) {
            return std::stoll(field);
        }
    }
    return -1;
}

}  // namespace BenchPeer

#include <algorithm>

#include "opcua_memory.h"

namespace BenchPeer {

/* Ends a service call: its diagnostic infos, response and request headers
 * cleared and freed (its results are the caller's to clear). */
inline void EndCall(OpcUa_RequestHeader* header, OpcUa_ResponseHeader* response, OpcUa_DiagnosticInfo* infos,
                    OpcUa_Int32 infoCount)
{
    for (OpcUa_Int32 i = 0; i < infoCount; ++i) OpcUa_DiagnosticInfo_Clear(&infos[i]);
    OpcUa_Memory_Free(infos);
    OpcUa_ResponseHeader_Clear(response);
    OpcUa_RequestHeader_Clear(header);
}

// The example's variable of that name (Demo.Int32, ...) in its namespace ns; the name is attached, not copied.
inline OpcUa_NodeId DemoNode(int ns, const char* name)
{
    OpcUa_NodeId id;
    OpcUa_NodeId_Initialize(&id);
    id.NamespaceIndex = static_cast<OpcUa_UInt16>(ns);
    id.IdentifierType = OpcUa_IdentifierType_String;
    OpcUa_String_AttachReadOnly(&id.Identifier.String, name);
    return id;
}

/* A channel to url under None and an anonymous session on it named name
 * (token initialised first; the caller closes with Peer::closeChannel and
 * clears the token). "" when the session is open, else why not. */
inline std::string OpenAnonymousSession(const std::string& url, const char* clientUri, const char* name,
                                        OpcUa_Channel& channel, OpcUa_NodeId& token)
{
    OpcUa_NodeId_Initialize(&token);
    std::string error = Peer::ConnectNone(url, channel);
    if (error.empty()) error = StackClientSession::OpenAnonymous(channel, url, clientUri, name, token);
    return error;
}

/* One Read of node with the session of token on channel: true when the call
 * and the service were Good with one result, whose status then goes to
 * *valueStatus (when given). */
inline bool ReadOne(OpcUa_Channel channel, const OpcUa_NodeId& token, const OpcUa_ReadValueId& node,
                    OpcUa_StatusCode* valueStatus = nullptr,
                    OpcUa_TimestampsToReturn timestamps = OpcUa_TimestampsToReturn_Both)
{
    OpcUa_RequestHeader header = Header(&token);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 resultCount = 0, infoCount = 0;
    OpcUa_DataValue* results = OpcUa_Null;
    OpcUa_DiagnosticInfo* infos = OpcUa_Null;
    const OpcUa_StatusCode status = OpcUa_ClientApi_Read(channel, &header, 0, timestamps, 1, &node, &response,
                                                         &resultCount, &results, &infoCount, &infos);
    const bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult) && resultCount == 1;
    if (ok && valueStatus != nullptr) *valueStatus = results[0].StatusCode;
    for (OpcUa_Int32 i = 0; i < resultCount; ++i) OpcUa_DataValue_Clear(&results[i]);
    OpcUa_Memory_Free(results);
    EndCall(&header, &response, infos, infoCount);
    return ok;
}

// One Write of value with the session of token on channel; false unless the call, the service and the value were Good.
inline bool WriteOne(OpcUa_Channel channel, const OpcUa_NodeId& token, const OpcUa_WriteValue& value)
{
    OpcUa_RequestHeader header = Header(&token);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 resultCount = 0, infoCount = 0;
    OpcUa_StatusCode* results = OpcUa_Null;
    OpcUa_DiagnosticInfo* infos = OpcUa_Null;
    const OpcUa_StatusCode status = OpcUa_ClientApi_Write(channel, &header, 1, &value, &response, &resultCount,
                                                          &results, &infoCount, &infos);
    const bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult) && resultCount == 1 &&
                    OpcUa_IsGood(results[0]);
    OpcUa_Memory_Free(results);
    EndCall(&header, &response, infos, infoCount);
    return ok;
}

// What a CreateMonitoredItems call answered as a whole.
struct CreateOutcome {
    OpcUa_StatusCode status = OpcUa_Bad;
    OpcUa_StatusCode serviceResult = OpcUa_Bad;
    OpcUa_Int32 results = 0;
    // The call and the service were Good with a result for each of count requests.
    bool good(OpcUa_Int32 count) const
    {
        return OpcUa_IsGood(status) && OpcUa_IsGood(serviceResult) && results == count;
    }
};

/* One CreateMonitoredItems call of count requests from first on the
 * subscription, with a hint of 120 s (a call of many items takes long):
 * each item's result is handed to onResult(index, result) before it is
 * cleared. */
template <class OnResult>
inline CreateOutcome CreateItems(OpcUa_Channel channel, const OpcUa_NodeId& token, OpcUa_UInt32 subscription,
                                 const OpcUa_MonitoredItemCreateRequest* first, OpcUa_Int32 count, OnResult onResult)
{
    OpcUa_RequestHeader header = Header(&token);
    header.TimeoutHint = 120000;
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 resultCount = 0, infoCount = 0;
    OpcUa_MonitoredItemCreateResult* results = OpcUa_Null;
    OpcUa_DiagnosticInfo* infos = OpcUa_Null;
    CreateOutcome outcome;
    outcome.status = OpcUa_ClientApi_CreateMonitoredItems(channel, &header, subscription,
                                                          OpcUa_TimestampsToReturn_Both, count, first, &response,
                                                          &resultCount, &results, &infoCount, &infos);
    outcome.serviceResult = response.ServiceResult;
    outcome.results = resultCount;
    for (OpcUa_Int32 i = 0; i < resultCount; ++i) {
        onResult(i, static_cast<const OpcUa_MonitoredItemCreateResult&>(results[i]));
        OpcUa_MonitoredItemCreateResult_Clear(&results[i]);
    }
    OpcUa_Memory_Free(results);
    EndCall(&header, &response, infos, infoCount);
    return outcome;
}

// The value at share (0.5: the median) of sorted, the nearest rank; 0 when it is empty.
inline double Percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty()) return 0;
    const size_t at = static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace BenchPeer

#endif  // BENCH_CORE_SERVER_PEER_H_
