/* Basic256Sha256 SignAndEncrypt sessions against the example server
 * examples/core_server, started as a process of its own on loopback with a
 * client certificate in its trust list: per session our stack client opens
 * the secure channel, creates the session with its certificate, activates
 * it anonymously with its signature, closes the session and the channel.
 * Printed per session: the server's processor time (server_cpu_ms/session,
 * user and system time from /proc/PID/stat) and, when the counting module
 * (bench/preload) is built, in a counted pass of the same sessions after
 * the timed loop, the decodings the server asks of the crypto library:
 * certificates (cert_decodes/session), keys (key_decodes/session) and
 * revocation lists (crl_decodes/session), with its heap allocations
 * (allocs/session). Counting is off while timing. Printed, never asserted.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON) and the openssl
 * command installed; otherwise the benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/core_server_peer.h"
#include "opcua_memory.h"
#include "opcua_p_cryptofactory.h"

namespace {

const char* const kPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr OpcUa_UInt32 kSignAndEncrypt = 3;

struct Fixture {
    BenchPeer::Peer peer;
    BenchPeer::ClientIdentity client;
    OpcUa_CryptoProvider provider;
    bool providerMade = false;
    std::string error;
};

Fixture g_fixture;

bool SetUp()
{
    Fixture& f = g_fixture;
    f.error = f.peer.start();
    if (f.error.empty()) f.error = BenchPeer::MakeTrustedClient(f.peer, "urn:ostrik:core_server_secure_session_bench", f.client);
    if (f.error.empty()) {
        std::memset(&f.provider, 0, sizeof(f.provider));
        f.providerMade = OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(kPolicy), &f.provider) == OpcUa_Good;
        if (!f.providerMade) f.error = "no crypto provider for Basic256Sha256";
    }
    return f.error.empty();
}

void TearDown()
{
    Fixture& f = g_fixture;
    if (f.providerMade) OpcUa_P_CryptoFactory_DeleteCryptoProvider(&f.provider);
    f.peer.stop();
}

// One whole session; "" when every step succeeded.
std::string Session()
{
    Fixture& f = g_fixture;
    OpcUa_Channel channel = OpcUa_Null;
    std::string error = BenchPeer::ConnectSecure(f.peer, f.client, kPolicy, kSignAndEncrypt, channel);
    if (!error.empty()) return error;
    OpcUa_NodeId token;
    error = BenchPeer::OpenSignedAnonymousSession(channel, f.peer.url(), f.client, &f.provider, token);
    BenchPeer::Peer::closeChannel(channel, error.empty() ? &token : OpcUa_Null);
    OpcUa_NodeId_Clear(&token);
    return error;
}

void BM_SecureSession(benchmark::State& state)
{
    Fixture& f = g_fixture;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // The first session of the client is not that of a client the server has seen before.
    const std::string first = Session();
    if (!first.empty()) {
        state.SkipWithError(("the first session failed: " + first).c_str());
        return;
    }
    const double cpuBefore = f.peer.cpuSeconds();
    for (auto _ : state) {
        const std::string error = Session();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    const double sessions = static_cast<double>(state.iterations());
    state.counters["sessions/s"] = benchmark::Counter(sessions, benchmark::Counter::kIsRate);
    state.counters["server_cpu_ms/session"] = sessions > 0 ? (f.peer.cpuSeconds() - cpuBefore) * 1e3 / sessions : 0;
    if (f.peer.counts() != nullptr) {
        const int counted = 20;
        BenchCounting::Page& page = *f.peer.counts();
        const std::uint64_t certificates = page.certificateDecodings, keys = page.keyDecodings,
                            crls = page.crlDecodings, allocations = page.allocations;
        page.enabled = 1;
        bool ok = true;
        for (int i = 0; i < counted && ok; ++i) ok = Session().empty();
        page.enabled = 0;
        state.counters["cert_decodes/session"] = static_cast<double>(page.certificateDecodings - certificates) / counted;
        state.counters["key_decodes/session"] = static_cast<double>(page.keyDecodings - keys) / counted;
        state.counters["crl_decodes/session"] = static_cast<double>(page.crlDecodings - crls) / counted;
        state.counters["allocs/session"] = static_cast<double>(page.allocations - allocations) / counted;
        if (!ok) state.SkipWithError("a counted session failed");
    }
}
BENCHMARK(BM_SecureSession)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "core_server_secure_session_bench: %s\n", g_fixture.error.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    TearDown();
    benchmark::Shutdown();
    return 0;
}
