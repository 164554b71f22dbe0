// One secure conversation message written and read back over the in-memory
// transport: chunking, padding, signing and encryption on the way out,
// decryption, verification and reassembly on the way in. Bodies of 1 kB and
// 64 kB (chunk length 65536), under None, Basic256Sha256 Sign and
// SignAndEncrypt; next to it the raw AES-256-CBC and HMAC-SHA256 speed over
// the same bytes, which bounds what the stream can reach.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/stack/securechannel/secure_pair.h"

namespace {

using namespace SecureTest;

// Times whole messages through a client and server channel pair, and the bare cipher and MAC calls
// for comparison. The round trip opens its pair once, then sends into a capturing transport and
// hands the captured chunks to the server side. The raw benchmarks bypass channels and streams and
// call the crypto provider on one reused buffer.
constexpr OpcUa_UInt32 kChunkLength = 65536;

struct Mode {
    const char* policy;
    OpcUa_UInt32 mode;
};

// The benchmark's first argument indexes this array, so its order must stay in step with the
// registered numbers: 2 selects SignAndEncrypt.
const Mode kModes[] = {
    {OpcUa_SecurityPolicy_None, OpcUa_SecureChannel_Mode_None},
    {OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_Sign},
    {OpcUa_SecurityPolicy_Basic256Sha256, OpcUa_SecureChannel_Mode_SignAndEncrypt},
};

void MessageRoundTrip(benchmark::State& state)
{
    // Declared before the pair, so it is destroyed after it and the stack outlives the channels.
    StackScope stack;
    const Mode& mode = kModes[state.range(0)];
    const size_t size = static_cast<size_t>(state.range(1));
    ChannelPair pair(mode.policy, mode.mode);
    if (!stack.ok() || pair.status() != OpcUa_Good) {
        state.SkipWithError("channel pair did not open");
        return;
    }
    const Bytes body(size, 0x5A);
    Bytes received;
    CaptureTransport transport(kChunkLength);
    OpcUa_UInt32 requestId = 1;
    for (auto _ : state) {
        // Drops the previous iteration's chunks, so the server side is handed just the message
        // sent now.
        transport.chunks.clear();
        transport.lastFlags.clear();
        // The calls run left to right and stop at the first failure. Only the length of the
        // received body is compared, not its content.
        if (sendMessage(pair.client, transport, body, requestId++) != OpcUa_Good ||
            receiveMessage(pair.server, transport.chunks, &received) != OpcUa_Good || received.size() != size) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Body bytes count once per round trip, although they are both written and read: 10 trips of
    // 1024 report 10240.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The key points into the vector instead of owning a copy, so the vector must outlive it and must
// not be resized meanwhile.
OpcUa_Key keyOver(Bytes& bytes)
{
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    key.Type = OpcUa_Crypto_KeyType_Symmetric;
    key.Key = {static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
    return key;
}

void RawAes256CbcEncrypt(benchmark::State& state)
{
    StackScope stack;
    OpcUa_CryptoProvider* provider = makeProvider(OpcUa_SecurityPolicy_Basic256Sha256);
    const size_t size = static_cast<size_t>(state.range(0));
    // AES-256 takes a 32-byte key and CBC a 16-byte initial vector; both registered sizes are
    // multiples of the 16-byte block.
    Bytes data(size, 1), keyBytes(32, 2), vector(16, 3);
    OpcUa_Key key = keyOver(keyBytes);
    OpcUa_UInt32 length = 0;
    for (auto _ : state) {
        // Input and output are the same buffer, so each iteration encrypts what the previous one
        // left there.
        benchmark::DoNotOptimize(OpcUa_Crypto_SymmetricEncrypt(provider, data.data(), static_cast<OpcUa_UInt32>(size),
                                                               &key, vector.data(), data.data(), &length));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
}

void RawHmacSha256(benchmark::State& state)
{
    StackScope stack;
    OpcUa_CryptoProvider* provider = makeProvider(OpcUa_SecurityPolicy_Basic256Sha256);
    const size_t size = static_cast<size_t>(state.range(0));
    Bytes data(size, 1), keyBytes(32, 2), mac(64);
    OpcUa_Key key = keyOver(keyBytes);
    for (auto _ : state) {
        // Rebuilt for each call so that the full 64-byte capacity is offered again, whatever
        // length the last call stored; an HMAC-SHA256 result needs 32.
        OpcUa_ByteString signature = {static_cast<OpcUa_Int32>(mac.size()), mac.data()};
        benchmark::DoNotOptimize(
            OpcUa_Crypto_SymmetricSign(provider, data.data(), static_cast<OpcUa_UInt32>(size), &key, &signature));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    OpcUa_SecureChannel_DeleteCryptoProvider(&provider);
}

} // namespace

// Arguments: mode (0 None, 1 Basic256Sha256 Sign, 2 Basic256Sha256 SignAndEncrypt), body bytes.
BENCHMARK(MessageRoundTrip)
    ->ArgNames({"mode", "bytes"})
    ->Args({0, 1024})
    ->Args({0, 65536})
    ->Args({1, 1024})
    ->Args({1, 65536})
    ->Args({2, 1024})
    ->Args({2, 65536});
BENCHMARK(RawAes256CbcEncrypt)->ArgName("bytes")->Arg(1024)->Arg(65536);
BENCHMARK(RawHmacSha256)->ArgName("bytes")->Arg(1024)->Arg(65536);
