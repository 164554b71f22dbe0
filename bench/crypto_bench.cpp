// Speed of the per-message cryptography of a secure channel (HMAC, AES-CBC
// over one 8 KiB chunk), of the key derivation when a channel opens or
// renews, and of RSA-2048 signing and decryption.
#include <benchmark/benchmark.h>

#include <vector>

#include "opcua_p_cryptofactory.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl_rsa.h"
#include "opcua_p_openssl_symmetric.h"
#include "opcua_p_openssl_x509.h"

namespace {

// Measures single crypto-provider calls in isolation, with no channel or server. Each benchmark
// builds its own Basic256Sha256 provider and fixed-content buffers before its loop, wraps the
// buffers as keys without copying them, and then times the provider call. The two symmetric
// benchmarks also report bytes per second over this chunk size. The two RSA benchmarks share one
// key pair generated at run time.
constexpr OpcUa_UInt32 kChunk = 8192;

// Ties the provider to a scope, so each benchmark deletes it on return. Pass it by reference or
// pointer: a copy would delete the same provider a second time.
struct Policy {
    OpcUa_CryptoProvider provider;
    explicit Policy(const char* uri) { OpcUa_P_CryptoFactory_CreateCryptoProvider(const_cast<char*>(uri), &provider); }
    ~Policy() { OpcUa_P_CryptoFactory_DeleteCryptoProvider(&provider); }
};

// The key only borrows the vector's storage. The vector must outlive the key and must not be
// resized while it is in use, and the key must not be cleared as if it owned the data.
OpcUa_Key keyOver(std::vector<OpcUa_Byte>& bytes, OpcUa_UInt32 type)
{
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    key.Type = type;
    key.Key = {static_cast<OpcUa_Int32>(bytes.size()), bytes.data()};
    return key;
}

void SymmetricSignChunk(benchmark::State& state)
{
    Policy policy(OpcUa_SecurityPolicy_Basic256Sha256);
    std::vector<OpcUa_Byte> data(kChunk, 1), keyBytes(32, 2), mac(32);
    OpcUa_Key key = keyOver(keyBytes, OpcUa_Crypto_KeyType_Symmetric);
    for (auto _ : state) {
        OpcUa_ByteString signature = {32, mac.data()};
        benchmark::DoNotOptimize(
            OpcUa_Crypto_SymmetricSign(&policy.provider, data.data(), kChunk, &key, &signature));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

void SymmetricEncryptChunk(benchmark::State& state)
{
    Policy policy(OpcUa_SecurityPolicy_Basic256Sha256);
    std::vector<OpcUa_Byte> data(kChunk, 1), keyBytes(32, 2), vector(16, 3);
    OpcUa_Key key = keyOver(keyBytes, OpcUa_Crypto_KeyType_Symmetric);
    OpcUa_UInt32 length = 0;
    for (auto _ : state) {
        // Encrypts in place, so each pass takes the previous pass's ciphertext as input. The
        // length stays valid without padding: 8192 bytes are 512 AES blocks of 16.
        benchmark::DoNotOptimize(OpcUa_Crypto_SymmetricEncrypt(&policy.provider, data.data(), kChunk, &key,
                                                               vector.data(), data.data(), &length));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

void DeriveChannelKeysets(benchmark::State& state)
{
    Policy policy(OpcUa_SecurityPolicy_Basic256Sha256);
    std::vector<OpcUa_Byte> client(32, 4), server(32, 5);
    std::vector<std::vector<OpcUa_Byte>> buffers(6, std::vector<OpcUa_Byte>(32));
    for (auto _ : state) {
        OpcUa_SecurityKeyset sets[2];
        for (int i = 0; i < 2; ++i) {
            // Set i takes buffers 3i to 3i+2, so set 0 writes to 0, 1, 2 and set 1 to 3, 4, 5,
            // with no overlap.
            sets[i].SigningKey = keyOver(buffers[3 * i], 0);
            sets[i].EncryptionKey = keyOver(buffers[3 * i + 1], 0);
            sets[i].InitializationVector = keyOver(buffers[3 * i + 2], 0);
            // The buffer holds 32 bytes, but an AES-CBC initialization vector is one block, 16
            // bytes.
            sets[i].InitializationVector.Key.Length = 16;
        }
        benchmark::DoNotOptimize(OpcUa_Crypto_DeriveChannelKeysets(
            &policy.provider, {32, client.data()}, {32, server.data()}, -1, &sets[0], &sets[1]));
    }
}

struct Rsa2048 {
    std::vector<OpcUa_Byte> publicDer, privateDer;
    Rsa2048()
    {
        Policy policy(OpcUa_SecurityPolicy_Basic256Sha256);
        OpcUa_Key publicKey, privateKey;
        OpcUa_Key_Initialize(&publicKey);
        OpcUa_Key_Initialize(&privateKey);
        OpcUa_P_OpenSSL_RSA_GenerateKeys(&policy.provider, 2048, &publicKey, &privateKey);
        // The DER bytes must be copied out before the generated buffers are freed below.
        publicDer.assign(publicKey.Key.Data, publicKey.Key.Data + publicKey.Key.Length);
        privateDer.assign(privateKey.Key.Data, privateKey.Key.Data + privateKey.Key.Length);
        OpcUa_P_Memory_Free(publicKey.Key.Data);
        OpcUa_P_Memory_Free(privateKey.Key.Data);
    }
};

// Generates the pair on the first call and keeps it for the process. Both callers ask for it
// before their loops, which keeps the slow generation out of the timings.
Rsa2048& rsa()
{
    static Rsa2048 keys;
    return keys;
}

void AsymmetricSign2048(benchmark::State& state)
{
    Policy policy(OpcUa_SecurityPolicy_Basic256Sha256);
    OpcUa_Key key = keyOver(rsa().privateDer, OpcUa_Crypto_KeyType_Rsa_Private);
    // An RSA-2048 signature is as long as the modulus: 2048 / 8 = 256 bytes.
    std::vector<OpcUa_Byte> data(1024, 6), signature(256);
    for (auto _ : state) {
        OpcUa_ByteString sig = {256, signature.data()};
        benchmark::DoNotOptimize(
            OpcUa_Crypto_AsymmetricSign(&policy.provider, {1024, data.data()}, &key, &sig));
    }
}

void AsymmetricDecrypt2048(benchmark::State& state)
{
    Policy policy(OpcUa_SecurityPolicy_Basic256Sha256);
    OpcUa_Key publicKey = keyOver(rsa().publicDer, OpcUa_Crypto_KeyType_Rsa_Public);
    OpcUa_Key privateKey = keyOver(rsa().privateDer, OpcUa_Crypto_KeyType_Rsa_Private);
    // 214 bytes is the most one block holds under OAEP with SHA-1: 256 - 2 * 20 - 2.
    std::vector<OpcUa_Byte> plain(214, 7), cipher(256), out(214);
    OpcUa_UInt32 length = 0;
    // Encrypted once, outside the loop, so that only the private-key operation is timed.
    OpcUa_Crypto_AsymmetricEncrypt(&policy.provider, plain.data(), 214, &publicKey, cipher.data(), &length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            OpcUa_Crypto_AsymmetricDecrypt(&policy.provider, cipher.data(), 256, &privateKey, out.data(), &length));
    }
}

}  // namespace

BENCHMARK(SymmetricSignChunk);
BENCHMARK(SymmetricEncryptChunk);
BENCHMARK(DeriveChannelKeysets);
BENCHMARK(AsymmetricSign2048);
BENCHMARK(AsymmetricDecrypt2048);
