/* Synchronous round trips of the stack's client channel to a stack endpoint
 * on loopback in the same process: FindServers calls whose answer carries an
 * application name of 1 kB or 64 kB, over None, Basic256Sha256 Sign and
 * Basic256Sha256 SignAndEncrypt. Each benchmark connects one channel outside
 * the timed loop and then calls FindServers back to back. Prints calls/s and
 * MB/s (payload bytes only), wall-clock time; nothing is asserted.
 *
 * Certificates (RSA 2048) for both sides are made with the openssl command in
 * a temporary directory that is removed at the end. */
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "opcua_clientapi.h"
#include "opcua_p_interface.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"

namespace {

using Bytes = std::vector<OpcUa_Byte>;

/* The length of the padding the server puts into the application name. */
std::atomic<size_t> g_payload{1024};

// One instance, g_fixture, is shared by SetUp, the benchmarks and TearDown. The key and the byte
// strings made from the four vectors hold pointers into them, so the vectors must not be resized
// once SetUp has filled them.
struct Fixture {
    std::string dir;
    std::string url;
    Bytes serverCertificate, serverKey, clientCertificate, clientKey;
    OpcUa_Port_CallTable* platform = OpcUa_Null;
    OpcUa_Endpoint* endpoint = OpcUa_Null;
    StackServer::Server server;
    OpcUa_Key key;
    OpcUa_P_PKI_StoreConfig serverPki;
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[2];
};

Fixture g_fixture;

// A file that cannot be opened gives an empty vector and no error, since the iterators of a failed
// stream compare equal at once.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The server side of each call. SetUp registers it through a cast to the generic service pointer,
// so the compiler does not check this parameter list against what the stack passes; a change here
// has to keep the stack's FindServers signature.
OpcUa_StatusCode PaddedFindServers(OpcUa_Endpoint* endpoint, OpcUa_Handle, const OpcUa_RequestHeader* request,
                                   const OpcUa_String*, OpcUa_Int32, const OpcUa_String*, OpcUa_Int32,
                                   const OpcUa_String*, OpcUa_ResponseHeader* header, OpcUa_Int32* count,
                                   OpcUa_ApplicationDescription** servers)
{
    const StackServer::Server* server = StackServer::ServerOf(endpoint);
    if (server == OpcUa_Null || request == OpcUa_Null || header == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // The client matches answers to requests by the handle, so it is copied back from the request
    // header.
    header->Timestamp = OpcUa_DateTime_UtcNow();
    header->RequestHandle = request->RequestHandle;
    header->ServiceResult = OpcUa_Good;
    *servers = (OpcUa_ApplicationDescription*)OpcUa_Memory_Alloc(sizeof(OpcUa_ApplicationDescription));
    if (*servers == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    *count = 1;
    // The server's ordinary description is filled in first and only its name is then exchanged for
    // the padding. The old text is cleared before the copy, as overwriting the string would lose
    // its buffer.
    OpcUa_StatusCode status = server->fillApplication(*servers);
    if (OpcUa_IsGood(status)) {
        OpcUa_String_Clear(&(*servers)->ApplicationName.Text);
        // The length is read anew for each call, because BM_FindServers changes g_payload between
        // runs while the endpoint stays open.
        status = StackServer::CopyText(&(*servers)->ApplicationName.Text, std::string(g_payload.load(), 'x'));
    }
    return status;
}

OpcUa_StatusCode OnEndpointEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event, OpcUa_StatusCode, OpcUa_UInt32,
                                 OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16)
{
    return OpcUa_Good;
}

OpcUa_StatusCode OnChannelEvent(OpcUa_Channel, OpcUa_Void*, OpcUa_Channel_Event, OpcUa_StatusCode)
{
    return OpcUa_Good;
}

OpcUa_ProxyStubConfiguration DefaultConfiguration()
{
    OpcUa_ProxyStubConfiguration config;
    // Zeroes whatever field is not named below, so that no member reaches the stack uninitialised.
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
    // This field is unsigned, so the -1 of its neighbours is written as all bits set.
    config.uSecureListener_ThreadPool_Timeout = 0xFFFFFFFFu;
    config.iTcpListener_DefaultChunkSize = -1;
    config.iTcpConnection_DefaultChunkSize = -1;
    config.iTcpTransport_MaxMessageLength = -1;
    config.iTcpTransport_MaxChunkCount = -1;
    return config;
}

// On failure it returns at once and leaves what it has made in g_fixture. TearDown tests each part
// before releasing it, which is why main calls it after a failed set-up too.
bool SetUp()
{
    Fixture& f = g_fixture;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/channel_roundtrip_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return false;
    }
    f.dir = pattern;
    const std::string serverDir = f.dir + "/server", clientDir = f.dir + "/client";
    mkdir(serverDir.c_str(), 0700);
    mkdir(clientDir.c_str(), 0700);
    if (!StackServer::MakeOwnCertificate(serverDir) || !StackServer::MakeOwnCertificate(clientDir)) {
        std::fprintf(stderr, "cannot make the certificates (openssl)\n");
        return false;
    }
    f.serverCertificate = ReadFile(serverDir + "/own.der");
    f.serverKey = ReadFile(serverDir + "/own_key.der");
    f.clientCertificate = ReadFile(clientDir + "/own.der");
    f.clientKey = ReadFile(clientDir + "/own_key.der");

    OpcUa_ProxyStubConfiguration config = DefaultConfiguration();
    if (OpcUa_P_Initialize(&f.platform) != OpcUa_Good || OpcUa_ProxyStub_Initialize(f.platform, &config) != OpcUa_Good) {
        std::fprintf(stderr, "cannot start the stack\n");
        return false;
    }

    std::memset(&f.key, 0, sizeof(f.key));
    // The key structure borrows the bytes of serverKey; it owns nothing and is not cleared in
    // TearDown.
    f.key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    f.key.Key.Length = (OpcUa_Int32)f.serverKey.size();
    f.key.Key.Data = f.serverKey.data();
    f.serverPki = StackServer::AcceptAllPki();
    const char* uris[2] = {StackServer::kPolicyNone, StackServer::kPolicyBasic256Sha256};
    for (int i = 0; i < 2; i++) {
        OpcUa_String_Initialize(&f.policies[i].sSecurityPolicyUri);
        OpcUa_String_AttachReadOnly(&f.policies[i].sSecurityPolicyUri, uris[i]);
        // Here the modes are a bit mask, while the endpoint descriptions below and the client use
        // the numbers 1, 2 and 3. Mode m is bit 1 << (m - 1), so Sign (2) is 2, SignAndEncrypt (3)
        // is 4, and the second policy's mask is 6.
        f.policies[i].uMessageSecurityModes = i == 0 ? 1 : (2 | 4);
        f.policies[i].pbsClientCertificate = OpcUa_Null;
    }
    f.server.certificate = f.serverCertificate;

    // Static, so that the structure whose address goes to the endpoint is still there after SetUp
    // has returned.
    static OpcUa_ByteString certificate;
    certificate.Length = (OpcUa_Int32)f.serverCertificate.size();
    certificate.Data = f.serverCertificate.data();
    // Starts out bad, so that the check after the port search also fails when the lambda was never
    // run.
    OpcUa_StatusCode status = OpcUa_BadInternalError;
    // On a port the kernel picks; another one should a program take it before the endpoint listens.
    FreePorts::StartOnFreePort([&](unsigned port) {
        // Set again for each attempt; the URL of the attempt that succeeded is the one the
        // benchmarks connect to.
        f.url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        f.server.endpoints = {{f.url,
                               {{StackServer::kPolicyNone, 1},
                                {StackServer::kPolicyBasic256Sha256, 2},
                                {StackServer::kPolicyBasic256Sha256, 3}},
                               StackServer::kTransportUaTcp}};
        status = OpcUa_Endpoint_Create(&f.endpoint, 1, OpcUa_Null);
        if (OpcUa_IsGood(status)) {
            // The handler is put in place before the endpoint opens, so no request can be answered
            // without the padding.
            status = OpcUa_Endpoint_UpdateServiceFunctions(f.endpoint, 420, OpcUa_Null,
                                                           (OpcUa_PfnInvokeService*)(OpcUa_Void*)PaddedFindServers);
        }
        if (OpcUa_IsGood(status)) {
            status = OpcUa_Endpoint_Open(f.endpoint, f.url.c_str(), OpcUa_False, OnEndpointEvent, &f.server,
                                         &certificate, &f.key, &f.serverPki, 2, f.policies);
        }
        // A failed attempt removes its endpoint, so that the next port starts again from Create
        // and TearDown does not meet a half-opened one.
        if (OpcUa_IsBad(status) && f.endpoint != OpcUa_Null) {
            OpcUa_Endpoint_Close(f.endpoint);
            OpcUa_Endpoint_Delete(&f.endpoint);
        }
        return OpcUa_IsGood(status);
    });
    if (OpcUa_IsBad(status)) {
        std::fprintf(stderr, "cannot open the endpoint: 0x%08X\n", status);
        return false;
    }
    return true;
}

// Goes backwards through SetUp: the endpoint is closed while the stack still runs, the stack is
// cleared before the platform layer under it, and the folder goes last.
void TearDown()
{
    Fixture& f = g_fixture;
    if (f.endpoint != OpcUa_Null) {
        OpcUa_Endpoint_Close(f.endpoint);
        OpcUa_Endpoint_Delete(&f.endpoint);
    }
    if (f.platform != OpcUa_Null) {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&f.platform);
    }
    if (!f.dir.empty()) {
        std::system(("rm -rf " + StackServer::Quoted(f.dir)).c_str());
    }
}

/* One FindServers call; false when the call or the service failed. */
bool Call(OpcUa_Channel channel, OpcUa_String* endpointUrl)
{
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    header.TimeoutHint = 10000;
    header.Timestamp = OpcUa_DateTime_UtcNow();
    OpcUa_ResponseHeader responseHeader;
    OpcUa_ResponseHeader_Initialize(&responseHeader);
    OpcUa_Int32 count = 0;
    OpcUa_ApplicationDescription* servers = nullptr;
    const OpcUa_StatusCode status = OpcUa_ClientApi_FindServers(channel, &header, endpointUrl, 0, nullptr, 0, nullptr,
                                                                &responseHeader, &count, &servers);
    // The status covers the transport and ServiceResult the service itself. The count is tested
    // before servers[0] is touched, and the name must have exactly the length asked for, for
    // example 65536, so a short answer counts as a failure.
    const bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(responseHeader.ServiceResult) && count == 1 &&
                    OpcUa_String_StrSize(&servers[0].ApplicationName.Text) == g_payload.load();
    // Clearing releases what each description holds, freeing releases the array itself. Both
    // happen before the result is returned, so a failed check does not leak the answer.
    for (OpcUa_Int32 i = 0; i < count; ++i) {
        OpcUa_ApplicationDescription_Clear(&servers[i]);
    }
    OpcUa_Memory_Free(servers);
    OpcUa_ResponseHeader_Clear(&responseHeader);
    return ok;
}

/* range(0): 1 None, 2 Sign, 3 SignAndEncrypt; range(1): payload bytes. */
void BM_FindServers(benchmark::State& state)
{
    Fixture& f = g_fixture;
    const OpcUa_UInt32 mode = (OpcUa_UInt32)state.range(0);
    const size_t payload = (size_t)state.range(1);
    // Has to be set before the first call, as the handler pads to this length and Call compares
    // the answer with it.
    g_payload = payload;
    state.SetLabel(mode == 1 ? "None" : mode == 2 ? "Basic256Sha256 Sign" : "Basic256Sha256 SignAndEncrypt");

    // These byte strings are views of the fixture's vectors and must not be cleared. A length of
    // -1 marks a null byte string, which is passed as the server certificate when the mode is
    // None.
    OpcUa_ByteString clientCertificate{(OpcUa_Int32)f.clientCertificate.size(), f.clientCertificate.data()};
    OpcUa_ByteString clientKey{(OpcUa_Int32)f.clientKey.size(), f.clientKey.data()};
    OpcUa_ByteString serverCertificate{(OpcUa_Int32)f.serverCertificate.size(), f.serverCertificate.data()};
    OpcUa_ByteString noCertificate{-1, nullptr};
    OpcUa_P_PKI_StoreConfig pki;
    std::memset(&pki, 0, sizeof(pki));
    pki.PkiType = OpcUa_P_PKI_Type_None;
    OpcUa_String policy;
    OpcUa_String_Initialize(&policy);
    OpcUa_String_AttachReadOnly(&policy, mode == 1 ? StackServer::kPolicyNone : StackServer::kPolicyBasic256Sha256);
    OpcUa_String endpointUrl;
    OpcUa_String_Initialize(&endpointUrl);
    OpcUa_String_AttachReadOnly(&endpointUrl, f.url.c_str());

    OpcUa_Channel channel = nullptr;
    OpcUa_StatusCode status = OpcUa_Channel_Create(&channel, OpcUa_Channel_SerializerType_Binary);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Channel_Connect(channel, f.url.c_str(), OnChannelEvent, nullptr, &clientCertificate, &clientKey,
                                       mode == 1 ? &noCertificate : &serverCertificate, &pki, &policy, 600000, mode,
                                       10000);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Channel_Delete(&channel);
        state.SkipWithError(("cannot connect: " + std::to_string(status)).c_str());
        return;
    }
    // One untimed call shows that the channel works before the loop starts; if it fails the loop
    // is not entered, but the channel is still disconnected and deleted below.
    if (!Call(channel, &endpointUrl)) {
        state.SkipWithError("the first FindServers call failed");
    } else {
        for (auto _ : state) {
            if (!Call(channel, &endpointUrl)) {
                // SkipWithError only marks the run as failed and does not leave the loop body,
                // hence the break.
                state.SkipWithError("a FindServers call failed");
                break;
            }
        }
    }
    OpcUa_Channel_Disconnect(channel);
    OpcUa_Channel_Delete(&channel);

    // kIsRate divides by the elapsed time, which is wall-clock time here. A megabyte is 1e6 bytes:
    // 1000 calls of 65536 bytes in one second show as 65.536 MB/s.
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter((double)state.iterations() * (double)payload / 1e6, benchmark::Counter::kIsRate);
}

// Three modes times two sizes give six runs. Real time is used because the calling thread mostly
// waits for the answer, and its own processor time would leave that wait out.
BENCHMARK(BM_FindServers)
    ->ArgNames({"mode", "bytes"})
    ->ArgsProduct({{1, 2, 3}, {1024, 65536}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Stays 1 unless the set-up succeeded, so the exit code tells a failed start from a finished
    // run.
    int result = 1;
    if (SetUp()) {
        benchmark::RunSpecifiedBenchmarks();
        result = 0;
    }
    benchmark::Shutdown();
    TearDown();
    return result;
}
