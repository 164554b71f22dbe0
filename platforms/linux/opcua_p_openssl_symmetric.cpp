/*
 * Implements the symmetric half of the crypto provider on OpenSSL: digests, HMAC signatures,
 * AES-CBC, random keys and P_SHA key derivation. The exported functions are thin: each picks a
 * digest, cipher direction or context type and hands over to a shared helper in the anonymous
 * namespace. Most operations with a variable-size result work in two passes, where a null output
 * buffer yields just the length and a second call fills the buffer. Channel keysets are built on
 * top of this by calling the provider's DeriveKey slot twice and cutting the result into three
 * keys. Apart from the caller-held P_SHA contexts, no state survives between calls.
 */
#include "opcua_p_openssl_symmetric.h"

#include <limits.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <string.h>

#include "opcua_p_cryptofactory.h"
#include "opcua_p_memory.h"
#include "opcua_p_openssl.h"
#include "opcua_p_openssl_internal.h"

using OpcUaOpenSSL::failed;

namespace {

// Used both as the granularity of input lengths and as the size of the initialization vector,
// which for CBC equals one cipher block.
constexpr OpcUa_UInt32 kAesBlockSize = 16;
// Upper bounds in bytes, checked after a negative request has been replaced by the policy's
// length, so a policy value has to respect them too.
constexpr OpcUa_Int32 kMaxRandomKeyLength = 1024;
constexpr OpcUa_Int32 kMaxDerivedKeyLength = 512;

/* Wrappers that only delegate hand on their callee's status without its
 * low 16 bits. */
OpcUa_StatusCode severityAndCode(OpcUa_StatusCode status)
{
    // For example 0x80010005 becomes 0x80010000: the severity and code stay, the info bits go.
    // OpcUa_IsBad looks at the severity and therefore judges both the same.
    return status & 0xFFFF0000u;
}

// One-shot digest. The output size is fixed by md and is not reported, so the caller must supply a
// buffer that holds the full digest. Data may have length 0, but its pointer must not be null.
OpcUa_StatusCode digest(const EVP_MD* md, OpcUa_Byte* data, OpcUa_UInt32 dataLen, OpcUa_Byte* out)
{
    if (data == OpcUa_Null || out == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (EVP_Digest(data, dataLen, out, nullptr, md, nullptr) != 1) {
        return failed(OpcUa_Bad);
    }
    return OpcUa_Good;
}

// Computes a MAC, or only its length when out has no buffer. With a buffer, Length is purely an
// output here and is not read as a capacity, so the buffer must already hold the whole digest, for
// example 32 bytes for SHA-256. The key is validated even for a length query.
OpcUa_StatusCode hmac(const EVP_MD* md, OpcUa_Byte* data, OpcUa_UInt32 dataLen, OpcUa_Key* key, OpcUa_ByteString* out)
{
    if (data == OpcUa_Null || key == OpcUa_Null || key->Key.Data == OpcUa_Null || out == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (key->Key.Length < 0) {
        return OpcUa_BadInvalidArgument;
    }
    if (out->Data == OpcUa_Null) {
        out->Length = EVP_MD_get_size(md);
        return OpcUa_Good;
    }
    unsigned int macLen = 0;
    if (HMAC(md, key->Key.Data, key->Key.Length, data, dataLen, out->Data, &macLen) == nullptr) {
        return failed(OpcUa_Bad);
    }
    out->Length = static_cast<OpcUa_Int32>(macLen);
    return OpcUa_Good;
}

// Recomputes the MAC and compares it with the given one. The signature is dereferenced without a
// null check, so callers must validate the pointer and its Data first.
OpcUa_StatusCode hmacVerify(const EVP_MD* md, OpcUa_Byte* data, OpcUa_UInt32 dataLen, OpcUa_Key* key,
                            OpcUa_ByteString* signature)
{
    // EVP_MAX_MD_SIZE covers the largest digest OpenSSL offers. As mac points at this buffer, hmac
    // takes its computing path instead of the length query.
    unsigned char computed[EVP_MAX_MD_SIZE];
    OpcUa_ByteString mac = {static_cast<OpcUa_Int32>(sizeof(computed)), computed};
    OpcUa_StatusCode status = hmac(md, data, dataLen, key, &mac);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    // The lengths must agree before the comparison, because the comparison reads mac.Length bytes
    // from the signature.
    if (mac.Length != signature->Length) {
        return OpcUa_BadSignatureInvalid;
    }
    /* Constant time: how far a forged signature matches must not show. */
    if (CRYPTO_memcmp(computed, signature->Data, static_cast<size_t>(mac.Length)) != 0) {
        return OpcUa_BadSignatureInvalid;
    }
    return OpcUa_Good;
}

// The key's byte length alone selects the AES variant. Any other length gives null, which aesCbc
// turns into OpcUa_Bad.
const EVP_CIPHER* aesCbcForKeyLength(OpcUa_Int32 keyLength)
{
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

// Shared path for both directions. No padding is added or removed, so input must be whole 16-byte
// blocks and the output is exactly as long as the input: 48 bytes in, 48 bytes out, while 50 bytes
// are refused. The output buffer's size is not passed in, so it must hold inputLen bytes.
OpcUa_StatusCode aesCbc(bool encrypt, OpcUa_Byte* input, OpcUa_UInt32 inputLen, OpcUa_Key* key, OpcUa_Byte* iv,
                        OpcUa_Byte* output, OpcUa_UInt32* outputLen)
{
    if (input == OpcUa_Null || key == OpcUa_Null || key->Key.Data == OpcUa_Null || iv == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (outputLen == OpcUa_Null || inputLen % kAesBlockSize != 0) {
        return OpcUa_BadInvalidArgument;
    }
    *outputLen = inputLen;
    // A length query ends here, before the key length is looked at, so it succeeds even for a key
    // that the real call would reject.
    if (output == OpcUa_Null) {
        return OpcUa_Good;
    }
    const EVP_CIPHER* cipher = aesCbcForKeyLength(key->Key.Length);
    if (cipher == nullptr) {
        return OpcUa_Bad;
    }
    // Empty input succeeds without touching the cipher, but only after the key length has been
    // accepted.
    if (inputLen == 0) {
        return OpcUa_Good;
    }
    // Works on a copy, so the caller's vector is left as it was. A caller that chains messages has
    // to carry the last cipher block over itself.
    unsigned char vector[kAesBlockSize];
    memcpy(vector, iv, sizeof(vector));
    OpcUaOpenSSL::CipherCtx context(EVP_CIPHER_CTX_new());
    if (!context) {
        return failed(OpcUa_BadOutOfMemory);
    }
    // Padding must be off before the first update. With it on, encryption would append a block and
    // decryption would hold back the last one, and the check that each slice comes out at full
    // length would fail.
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key->Key.Data, vector, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return failed(OpcUa_Bad);
    }
    /* The cipher takes int lengths; feed whole blocks in slices below that. */
    constexpr OpcUa_UInt32 kSlice = 1u << 30;
    OpcUa_UInt32 done = 0;
    while (done < inputLen) {
        // The slice size is a multiple of 16, so no slice splits a block, and the context carries
        // the chaining value from one to the next. The largest valid input, 4294967280 bytes,
        // takes three slices of 1073741824 and one of 1073741808.
        OpcUa_UInt32 slice = inputLen - done < kSlice ? inputLen - done : kSlice;
        int written = 0;
        if (EVP_CipherUpdate(context.get(), output + done, &written, input + done, static_cast<int>(slice)) != 1 ||
            written != static_cast<int>(slice)) {
            return failed(OpcUa_Bad);
        }
        done += slice;
    }
    int finalWritten = 0;
    // With padding off there is nothing left to write. The call fails if a partial block were
    // still pending, so it confirms that all input was consumed.
    if (EVP_CipherFinal_ex(context.get(), output + done, &finalWritten) != 1 || finalWritten != 0) {
        return failed(OpcUa_Bad);
    }
    return OpcUa_Good;
}

// Backs the functions tied to one AES variant. The key length is tested first, so a wrong one
// gives OpcUa_Bad even for a length query. A null key passes this test on purpose and is reported
// by aesCbc as BadInvalidArgument.
OpcUa_StatusCode aesCbcWithKeyLength(OpcUa_Int32 requiredLength, bool encrypt, OpcUa_Byte* input,
                                     OpcUa_UInt32 inputLen, OpcUa_Key* key, OpcUa_Byte* iv, OpcUa_Byte* output,
                                     OpcUa_UInt32* outputLen)
{
    if (key != OpcUa_Null && key->Key.Length != requiredLength) {
        return OpcUa_Bad;
    }
    return severityAndCode(aesCbc(encrypt, input, inputLen, key, iv, output, outputLen));
}

/* The policy's symmetric key length, the default of random and derived keys. */
bool policyKeyLength(OpcUa_CryptoProvider* provider, OpcUa_Int32* length)
{
    // The provider's Handle must be null or point to an OpcUa_P_CryptoPolicyLengths record, since
    // the cast cannot check it. The provider itself must not be null; both callers test it
    // beforehand.
    const auto* lengths = static_cast<const OpcUa_P_CryptoPolicyLengths*>(provider->Handle);
    if (lengths == OpcUa_Null) {
        return false;
    }
    *length = lengths->uSymmetricKeyLength;
    return true;
}

/* P_SHA state, one template for both digests. The state is one allocation:
 * the context record (lengths and A), then the seed, then the secret, so A
 * followed by the seed is one contiguous HMAC input. */
template <typename Context>
const EVP_MD* pshaDigest();
// The primary template has no body, so each context type needs its own specialization naming the
// digest whose size matches its A array.
template <>
const EVP_MD* pshaDigest<OpcUa_P_OpenSSL_PSHA1_Ctx>()
{
    return EVP_sha1();
}
template <>
const EVP_MD* pshaDigest<OpcUa_P_OpenSSL_PSHA256_Ctx>()
{
    return EVP_sha256();
}

// The sizes are 8 bytes for the two lengths plus an A of 20 or 32 bytes. Padding after A would
// slip between A and the seed and enter the HMAC input, which would change every derived key.
static_assert(sizeof(OpcUa_P_OpenSSL_PSHA1_Ctx) == 28, "A must be followed directly by the seed");
static_assert(sizeof(OpcUa_P_OpenSSL_PSHA256_Ctx) == 40, "A must be followed directly by the seed");

template <typename Context>
OpcUa_Byte* pshaSeed(Context* context)
{
    return reinterpret_cast<OpcUa_Byte*>(context) + sizeof(Context);
}

// The secret's position depends on seed_len, so that field must be set before this is called. With
// a SHA-1 context and a 32-byte seed, the seed starts at offset 28 and the secret at 60.
template <typename Context>
OpcUa_Byte* pshaSecret(Context* context)
{
    return pshaSeed(context) + context->seed_len;
}

// Builds the state positioned before the first output block. It keeps its own copies of secret and
// seed, so the caller's buffers are not needed afterwards. Each kind of failure, from a null
// argument to a failed HMAC, yields null.
template <typename Context>
Context* pshaCreate(OpcUa_Byte* secret, OpcUa_UInt32 secretLen, OpcUa_Byte* seed, OpcUa_UInt32 seedLen)
{
    // HMAC takes the key length as an int, so a longer secret could not be passed on.
    if (secret == OpcUa_Null || seed == OpcUa_Null || secretLen > INT_MAX || seedLen > INT_MAX) {
        return OpcUa_Null;
    }
    // Summed in 64 bits because two lengths that each fit an int can still overflow 32 bits
    // together: twice 2147483647 plus 28 is 4294967322, above the allocator's 32-bit limit.
    const unsigned long long total =
        static_cast<unsigned long long>(sizeof(Context)) + secretLen + seedLen;
    if (total > 0xFFFFFFFFull) {
        return OpcUa_Null;
    }
    auto* context = static_cast<Context*>(OpcUa_P_Memory_Alloc(static_cast<OpcUa_UInt32>(total)));
    if (context == OpcUa_Null) {
        return OpcUa_Null;
    }
    context->secret_len = secretLen;
    context->seed_len = seedLen;
    memcpy(pshaSeed(context), seed, seedLen);
    memcpy(pshaSecret(context), secret, secretLen);
    /* A(1) = HMAC(secret, seed) */
    if (HMAC(pshaDigest<Context>(), secret, static_cast<int>(secretLen), seed, seedLen, context->A, nullptr) ==
        nullptr) {
        // The block already contains the secret, so it is wiped before it is released.
        OPENSSL_cleanse(context, static_cast<size_t>(total));
        OpcUa_P_Memory_Free(context);
        // The null result carries no error detail, so OpenSSL's queue is emptied here to keep the
        // entry from being mistaken for a later call's error.
        ERR_clear_error();
        return OpcUa_Null;
    }
    return context;
}

// Writes one digest-sized block to out (20 or 32 bytes) and steps the state forward, so repeated
// calls yield consecutive parts of the key stream. One context must not be advanced from two
// threads at once.
template <typename Context>
OpcUa_StatusCode pshaNext(Context* context, OpcUa_Byte* out)
{
    if (context == OpcUa_Null || out == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    const EVP_MD* md = pshaDigest<Context>();
    const int secretLen = static_cast<int>(context->secret_len);
    /* Output block: HMAC(secret, A(i) followed by the seed). */
    if (HMAC(md, pshaSecret(context), secretLen, context->A, sizeof(context->A) + context->seed_len, out, nullptr) ==
        nullptr) {
        return failed(OpcUa_Bad);
    }
    /* A(i+1) = HMAC(secret, A(i)) */
    unsigned char next[sizeof(context->A)];
    if (HMAC(md, pshaSecret(context), secretLen, context->A, sizeof(context->A), next, nullptr) == nullptr) {
        return failed(OpcUa_Bad);
    }
    memcpy(context->A, next, sizeof(next));
    OPENSSL_cleanse(next, sizeof(next));
    return OpcUa_Good;
}

// Wipes the whole allocation, including the secret at its end, and frees it. The lengths are read
// from the context before the wipe destroys them. The context must not be null.
template <typename Context>
void pshaDelete(Context* context)
{
    OPENSSL_cleanse(context, sizeof(Context) + context->seed_len + context->secret_len);
    OpcUa_P_Memory_Free(context);
}

// Derives keyLen bytes from secret and seed with P_SHA over the context's digest. A negative
// keyLen means the policy's length. Without a key buffer only the length is reported; with one,
// Key.Length is the capacity on entry and is left unchanged, even when fewer bytes are written.
template <typename Context>
OpcUa_StatusCode deriveKey(OpcUa_CryptoProvider* provider, const OpcUa_ByteString& secret,
                           const OpcUa_ByteString& seed, OpcUa_Int32 keyLen, OpcUa_Key* key)
{
    if (seed.Data == OpcUa_Null || secret.Data == OpcUa_Null || key == OpcUa_Null || provider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (secret.Length < 0 || seed.Length < 0) {
        return OpcUa_BadInvalidArgument;
    }
    if (keyLen < 0 && !policyKeyLength(provider, &keyLen)) {
        return OpcUa_BadInvalidArgument;
    }
    if (keyLen > kMaxDerivedKeyLength) {
        return OpcUa_BadInvalidArgument;
    }
    if (key->Key.Data == OpcUa_Null) {
        key->Key.Length = keyLen;
        return OpcUa_Good;
    }
    key->Type = OpcUa_Crypto_KeyType_Symmetric;

    constexpr size_t kBlock = sizeof(Context::A);
    // Rounds up to whole digest blocks, as P_SHA yields nothing smaller. For 80 bytes SHA-1 needs
    // (80 + 19) / 20 = 4 blocks, all used, while SHA-256 needs (80 + 31) / 32 = 3 blocks, of which
    // the last 16 of 96 bytes are dropped.
    const size_t blockCount = (static_cast<size_t>(keyLen) + kBlock - 1) / kBlock;
    OpcUaOpenSSL::PlatformBuffer blocks;
    if (!blocks.allocate(blockCount * kBlock)) {
        return OpcUa_BadOutOfMemory;
    }
    Context* context = pshaCreate<Context>(secret.Data, static_cast<OpcUa_UInt32>(secret.Length), seed.Data,
                                           static_cast<OpcUa_UInt32>(seed.Length));
    // Lengths and pointers were checked above, so the remaining causes are a failed allocation or
    // a failed first HMAC; both are reported as out of memory.
    if (context == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    for (size_t i = 0; i < blockCount && OpcUa_IsNotBad(status); ++i) {
        status = pshaNext(context, blocks.data() + i * kBlock);
    }
    // Released straight after the loop, whether or not it succeeded, so the copy of the secret
    // lives no longer than needed.
    pshaDelete(context);
    if (OpcUa_IsNotBad(status)) {
        /* The key's Length is the capacity of its buffer. */
        if (key->Key.Length < keyLen) {
            status = OpcUa_BadOutOfRange;
        } else {
            status = severityAndCode(OpcUa_P_Memory_MemCpy(key->Key.Data, static_cast<OpcUa_UInt32>(key->Key.Length),
                                                           blocks.data(), static_cast<OpcUa_UInt32>(keyLen)));
        }
    }
    // Holds the derived bytes, including any surplus beyond keyLen, so it is wiped on success and
    // on failure alike.
    OPENSSL_cleanse(blocks.data(), blocks.size());
    return status;
}

// A key without a buffer, which the derivation functions take as a request for the length only.
OpcUa_Key emptyKey()
{
    OpcUa_Key key;
    key.Type = OpcUa_Crypto_KeyType_Invalid;
    key.Key.Length = -1;
    key.Key.Data = OpcUa_Null;
    key.fpClearHandle = OpcUa_Null;
    return key;
}

}  // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_Void OpcUa_P_ByteString_Clear(OpcUa_ByteString* a_pValue)
{
    if (a_pValue == OpcUa_Null) {
        return;
    }
    // Leaves the string in its null state, so a second clear does not free the same buffer again.
    // The structure itself is not freed, and Data must come from the platform allocator.
    a_pValue->Length = -1;
    OpcUa_P_Memory_Free(a_pValue->Data);
    a_pValue->Data = OpcUa_Null;
}

// Wipes and frees the key's bytes and resets its type; the fpClearHandle member is left alone.
// Only Length bytes are wiped, so Length must still cover the key material when this is called.
OpcUa_Void OpcUa_P_Key_Clear(OpcUa_Key* a_pKey)
{
    if (a_pKey == OpcUa_Null) {
        return;
    }
    /* Key bytes do not linger in freed memory. */
    if (a_pKey->Key.Data != OpcUa_Null && a_pKey->Key.Length > 0) {
        OPENSSL_cleanse(a_pKey->Key.Data, static_cast<size_t>(a_pKey->Key.Length));
    }
    // Must come after the wipe, because it sets Length to -1 and frees the buffer.
    OpcUa_P_ByteString_Clear(&a_pKey->Key);
    a_pKey->Type = OpcUa_Crypto_KeyType_Invalid;
}

// The digest functions ignore the provider and write a fixed number of bytes: 20 for SHA-1, then
// 28, 32, 48 and 64 for the SHA-2 variants in their order below.
OpcUa_StatusCode OpcUa_P_OpenSSL_SHA1_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData, OpcUa_UInt32 a_dataLen,
                                               OpcUa_Byte* a_pMessageDigest)
{
    return digest(EVP_sha1(), a_pData, a_dataLen, a_pMessageDigest);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_SHA2_224_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                   OpcUa_UInt32 a_dataLen, OpcUa_Byte* a_pMessageDigest)
{
    return digest(EVP_sha224(), a_pData, a_dataLen, a_pMessageDigest);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_SHA2_256_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                   OpcUa_UInt32 a_dataLen, OpcUa_Byte* a_pMessageDigest)
{
    return digest(EVP_sha256(), a_pData, a_dataLen, a_pMessageDigest);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_SHA2_384_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                   OpcUa_UInt32 a_dataLen, OpcUa_Byte* a_pMessageDigest)
{
    return digest(EVP_sha384(), a_pData, a_dataLen, a_pMessageDigest);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_SHA2_512_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                   OpcUa_UInt32 a_dataLen, OpcUa_Byte* a_pMessageDigest)
{
    return digest(EVP_sha512(), a_pData, a_dataLen, a_pMessageDigest);
}

// For the HMAC functions a MAC with null Data asks for the length, here 20. The Generate and Sign
// forms of the same digest run the same code and give identical results.
OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA1_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                    OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey, OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha1(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA2_224_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                        OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                        OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha224(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA2_256_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                        OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                        OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha256(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA2_384_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                        OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                        OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha384(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA2_512_Generate(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                        OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                        OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha512(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA1_Sign(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData, OpcUa_UInt32 a_dataLen,
                                                OpcUa_Key* a_pKey, OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha1(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA256_Sign(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData, OpcUa_UInt32 a_dataLen,
                                                  OpcUa_Key* a_pKey, OpcUa_ByteString* a_pMac)
{
    return hmac(EVP_sha256(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA1_Verify(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData, OpcUa_UInt32 a_dataLen,
                                                  OpcUa_Key* a_pKey, OpcUa_ByteString* a_pMac)
{
    // The exact length is required up front, so a truncated MAC counts as an invalid argument and
    // not as a mismatch. Empty data and an empty key are refused as well; null data is caught
    // later in hmac.
    if (a_pKey == OpcUa_Null || a_pMac == OpcUa_Null || a_pKey->Key.Data == OpcUa_Null || a_pKey->Key.Length <= 0 ||
        a_pMac->Length != 20 || a_pMac->Data == OpcUa_Null || a_dataLen == 0) {
        return OpcUa_BadInvalidArgument;
    }
    return hmacVerify(EVP_sha1(), a_pData, a_dataLen, a_pKey, a_pMac);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_HMAC_SHA256_Verify(OpcUa_CryptoProvider*, OpcUa_Byte* a_pData,
                                                    OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                    OpcUa_ByteString* a_pMac)
{
    // Tests only the signature, which hmacVerify dereferences unchecked. A null key or a negative
    // key length is refused in hmac, while empty data and an empty key are computed like any other
    // input.
    if (a_pMac == OpcUa_Null || a_pMac->Length != 32 || a_pMac->Data == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    return hmacVerify(EVP_sha256(), a_pData, a_dataLen, a_pKey, a_pMac);
}

// Accepts keys of 16, 24 or 32 bytes, and the key's length decides the AES variant. The caller
// must pad the plaintext to whole blocks beforehand.
OpcUa_StatusCode OpcUa_P_OpenSSL_AES_CBC_Encrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pPlainText,
                                                 OpcUa_UInt32 a_plainTextLen, OpcUa_Key* a_key,
                                                 OpcUa_Byte* a_pInitialVector, OpcUa_Byte* a_pCipherText,
                                                 OpcUa_UInt32* a_pCipherTextLen)
{
    return aesCbc(true, a_pPlainText, a_plainTextLen, a_key, a_pInitialVector, a_pCipherText, a_pCipherTextLen);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_AES_CBC_Decrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pCipherText,
                                                 OpcUa_UInt32 a_cipherTextLen, OpcUa_Key* a_key,
                                                 OpcUa_Byte* a_pInitialVector, OpcUa_Byte* a_pPlainText,
                                                 OpcUa_UInt32* a_pPlainTextLen)
{
    return aesCbc(false, a_pCipherText, a_cipherTextLen, a_key, a_pInitialVector, a_pPlainText, a_pPlainTextLen);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_AES_128_CBC_Encrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pPlainText,
                                                     OpcUa_UInt32 a_plainTextLen, OpcUa_Key* a_key,
                                                     OpcUa_Byte* a_pInitialVector, OpcUa_Byte* a_pCipherText,
                                                     OpcUa_UInt32* a_pCipherTextLen)
{
    return aesCbcWithKeyLength(16, true, a_pPlainText, a_plainTextLen, a_key, a_pInitialVector, a_pCipherText,
                               a_pCipherTextLen);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_AES_128_CBC_Decrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pCipherText,
                                                     OpcUa_UInt32 a_cipherTextLen, OpcUa_Key* a_key,
                                                     OpcUa_Byte* a_pInitialVector, OpcUa_Byte* a_pPlainText,
                                                     OpcUa_UInt32* a_pPlainTextLen)
{
    return aesCbcWithKeyLength(16, false, a_pCipherText, a_cipherTextLen, a_key, a_pInitialVector, a_pPlainText,
                               a_pPlainTextLen);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_AES_256_CBC_Encrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pPlainText,
                                                     OpcUa_UInt32 a_plainTextLen, OpcUa_Key* a_key,
                                                     OpcUa_Byte* a_pInitialVector, OpcUa_Byte* a_pCipherText,
                                                     OpcUa_UInt32* a_pCipherTextLen)
{
    return aesCbcWithKeyLength(32, true, a_pPlainText, a_plainTextLen, a_key, a_pInitialVector, a_pCipherText,
                               a_pCipherTextLen);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_AES_256_CBC_Decrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pCipherText,
                                                     OpcUa_UInt32 a_cipherTextLen, OpcUa_Key* a_key,
                                                     OpcUa_Byte* a_pInitialVector, OpcUa_Byte* a_pPlainText,
                                                     OpcUa_UInt32* a_pPlainTextLen)
{
    return aesCbcWithKeyLength(32, false, a_pCipherText, a_cipherTextLen, a_key, a_pInitialVector, a_pPlainText,
                               a_pPlainTextLen);
}

// Fills a key with random bytes. A negative length selects the policy's length, and a key without
// a buffer receives only the length and type, so the caller can allocate and call again.
OpcUa_StatusCode OpcUa_P_OpenSSL_Random_Key_Generate(OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_keyLen,
                                                     OpcUa_Key* a_pKey)
{
    if (a_pProvider == OpcUa_Null || a_pKey == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (a_keyLen < 0 && !policyKeyLength(a_pProvider, &a_keyLen)) {
        return OpcUa_BadInvalidArgument;
    }
    if (a_keyLen > kMaxRandomKeyLength) {
        return OpcUa_BadInvalidArgument;
    }
    if (a_pKey->Key.Data == OpcUa_Null) {
        a_pKey->Key.Length = a_keyLen;
        a_pKey->Type = OpcUa_Crypto_KeyType_Symmetric;
        return OpcUa_Good;
    }
    /* As in the derivation: the key's Length is the capacity of its buffer,
     * and nothing is written beyond it. */
    if (a_pKey->Key.Length < a_keyLen) {
        return OpcUa_BadOutOfRange;
    }
    // Length turns from capacity into the actual size: a 64-byte buffer asked for 32 bytes ends
    // with Length 32. Reusing the key for a longer request therefore needs Length set back first.
    a_pKey->Key.Length = a_keyLen;
    a_pKey->Type = OpcUa_Crypto_KeyType_Symmetric;
    if (!OpcUa_P_OpenSSL_RandomBytes(a_pKey->Key.Data, static_cast<OpcUa_UInt32>(a_keyLen))) {
        /* Never hand out predictable bytes as a key or nonce. */
        OPENSSL_cleanse(a_pKey->Key.Data, static_cast<size_t>(a_keyLen));
        return failed(OpcUa_Bad);
    }
    return OpcUa_Good;
}

// P_SHA1 derivation. Its parameters match the call made through the provider's DeriveKey slot, as
// do those of the SHA-256 form below.
OpcUa_StatusCode OpcUa_P_OpenSSL_Random_Key_Derive(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_secret,
                                                   OpcUa_ByteString a_seed, OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey)
{
    return deriveKey<OpcUa_P_OpenSSL_PSHA1_Ctx>(a_pProvider, a_secret, a_seed, a_keyLen, a_pKey);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_Random_Key_PSHA256_Derive(OpcUa_CryptoProvider* a_pProvider,
                                                          OpcUa_ByteString a_secret, OpcUa_ByteString a_seed,
                                                          OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey)
{
    return deriveKey<OpcUa_P_OpenSSL_PSHA256_Ctx>(a_pProvider, a_secret, a_seed, a_keyLen, a_pKey);
}

// The returned context contains a copy of the secret in clear, so whoever holds it must treat it
// as key material.
OpcUa_P_OpenSSL_PSHA1_Ctx* OpcUa_P_OpenSSL_PSHA1_Context_Create(OpcUa_Byte* a_pSecret, OpcUa_UInt32 a_secretLen,
                                                               OpcUa_Byte* a_pSeed, OpcUa_UInt32 a_seedLen)
{
    return pshaCreate<OpcUa_P_OpenSSL_PSHA1_Ctx>(a_pSecret, a_secretLen, a_pSeed, a_seedLen);
}

OpcUa_P_OpenSSL_PSHA256_Ctx* OpcUa_P_OpenSSL_PSHA256_Context_Create(OpcUa_Byte* a_pSecret, OpcUa_UInt32 a_secretLen,
                                                                   OpcUa_Byte* a_pSeed, OpcUa_UInt32 a_seedLen)
{
    return pshaCreate<OpcUa_P_OpenSSL_PSHA256_Ctx>(a_pSecret, a_secretLen, a_pSeed, a_seedLen);
}

// Each call writes the next 20 bytes of the stream; the SHA-256 form writes 32. The buffer's size
// is not passed in and must suffice.
OpcUa_StatusCode OpcUa_P_OpenSSL_PSHA1_Hash_Generate(OpcUa_P_OpenSSL_PSHA1_Ctx* a_pPsha1Context, OpcUa_Byte* a_pHash)
{
    return pshaNext(a_pPsha1Context, a_pHash);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_PSHA256_Hash_Generate(OpcUa_P_OpenSSL_PSHA256_Ctx* a_pPsha256Context,
                                                       OpcUa_Byte* a_pHash)
{
    return pshaNext(a_pPsha256Context, a_pHash);
}

// Derives the keys of both directions from the two exchanged nonces. Keysets without buffers get
// their lengths filled in, so the same function serves the sizing pass and the deriving pass.
OpcUa_StatusCode OpcUa_P_OpenSSL_DeriveChannelKeysets(OpcUa_CryptoProvider* a_pProvider,
                                                      OpcUa_ByteString a_clientNonce, OpcUa_ByteString a_serverNonce,
                                                      OpcUa_Int32 /*a_keySize*/, OpcUa_SecurityKeyset* a_pClientKeyset,
                                                      OpcUa_SecurityKeyset* a_pServerKeyset)
{
    if (a_pProvider == OpcUa_Null || a_clientNonce.Data == OpcUa_Null || a_serverNonce.Data == OpcUa_Null ||
        a_pClientKeyset == OpcUa_Null || a_pServerKeyset == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // The client's keys use the server nonce as secret and the client nonce as seed; the server's
    // keys use them the other way round. Swapping the roles would produce keys that the other side
    // does not have.
    OpcUa_StatusCode status = OpcUa_P_OpenSSL_DeriveChannelKeyset(a_pProvider, a_serverNonce, a_clientNonce,
                                                                  a_pClientKeyset);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    // If this second derivation fails, the server keyset is cleared but the client keyset stays
    // filled, and the caller has to clear it.
    return severityAndCode(
        OpcUa_P_OpenSSL_DeriveChannelKeyset(a_pProvider, a_clientNonce, a_serverNonce, a_pServerKeyset));
}

// Derives one long key and cuts it into signing key, encryption key and initialization vector, in
// that order. Each part's Length says how many bytes it takes. With lengths 32, 32 and 16, 80
// bytes are derived and the parts start at offsets 0, 32 and 64.
OpcUa_StatusCode OpcUa_P_OpenSSL_DeriveChannelKeyset(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_secret,
                                                     OpcUa_ByteString a_seed, OpcUa_SecurityKeyset* a_pKeyset)
{
    if (a_pProvider == OpcUa_Null || a_pKeyset == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Key* signingKey = &a_pKeyset->SigningKey;
    OpcUa_Key* encryptionKey = &a_pKeyset->EncryptionKey;
    OpcUa_Key* vector = &a_pKeyset->InitializationVector;

    // One missing buffer turns the whole call into a length query. Only parts without a buffer get
    // a length; the others keep theirs, and nothing is derived.
    if (signingKey->Key.Data == OpcUa_Null || encryptionKey->Key.Data == OpcUa_Null ||
        vector->Key.Data == OpcUa_Null) {
        if (signingKey->Key.Data == OpcUa_Null) {
            signingKey->Key.Length = a_pProvider->DerivedSignatureKeyLength;
        }
        if (encryptionKey->Key.Data == OpcUa_Null) {
            encryptionKey->Key.Length = a_pProvider->DerivedEncryptionKeyLength;
        }
        if (vector->Key.Data == OpcUa_Null) {
            vector->Key.Length = static_cast<OpcUa_Int32>(kAesBlockSize);
        }
        return OpcUa_Good;
    }

    OpcUa_Key derived = emptyKey();
    OpcUa_StatusCode status = OpcUa_Good;
    // This order is the order in the derived stream, so changing it changes all keys and breaks
    // agreement with the peer.
    OpcUa_Key* const parts[] = {signingKey, encryptionKey, vector};
    // Three int lengths can add up to 6442450941, hence the wider type and the check against
    // INT_MAX before the cast back.
    long long total = 0;
    for (OpcUa_Key* part : parts) {
        if (part->Key.Length < 0) {
            status = OpcUa_BadInvalidArgument;
        }
        total += part->Key.Length;
    }
    if (OpcUa_IsNotBad(status) && total > INT_MAX) {
        status = OpcUa_BadInvalidArgument;
    }
    if (OpcUa_IsNotBad(status) && a_pProvider->DeriveKey == OpcUa_Null) {
        status = OpcUa_BadNotSupported;
    }
    if (OpcUa_IsNotBad(status)) {
        // First pass: derived has no buffer yet, so the slot only reports the length it will
        // deliver.
        status = a_pProvider->DeriveKey(a_pProvider, a_secret, a_seed, static_cast<OpcUa_Int32>(total), &derived);
    }
    // Also ends the call when all three parts have length 0, since there is nothing to derive.
    if (OpcUa_IsNotBad(status) && derived.Key.Length <= 0) {
        status = OpcUa_BadUnexpectedError;
    }
    if (OpcUa_IsNotBad(status)) {
        derived.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_P_Memory_Alloc(static_cast<OpcUa_UInt32>(derived.Key.Length)));
        if (derived.Key.Data == OpcUa_Null) {
            status = OpcUa_BadOutOfMemory;
        }
    }
    if (OpcUa_IsNotBad(status)) {
        // Second pass with the same arguments; derived.Key.Length now states the capacity of the
        // new buffer.
        status = a_pProvider->DeriveKey(a_pProvider, a_secret, a_seed, static_cast<OpcUa_Int32>(total), &derived);
    }
    OpcUa_Int32 offset = 0;
    for (OpcUa_Key* part : parts) {
        if (OpcUa_IsBad(status)) {
            break;
        }
        const OpcUa_UInt32 length = static_cast<OpcUa_UInt32>(part->Key.Length);
        // Guards against a slot that reported fewer bytes than requested, so the copy never reads
        // past the derived block. Offset cannot exceed the derived length here, so the subtraction
        // does not go negative.
        if (derived.Key.Length - offset < part->Key.Length) {
            status = OpcUa_BadUnexpectedError;
            break;
        }
        status = OpcUa_P_Memory_MemCpy(part->Key.Data, length, derived.Key.Data + offset, length);
        offset += part->Key.Length;
    }
    // The block holds all three keys at once and is wiped and freed whether or not the split
    // succeeded.
    if (derived.Key.Data != OpcUa_Null) {
        OPENSSL_cleanse(derived.Key.Data, static_cast<size_t>(derived.Key.Length));
    }
    OpcUa_P_Key_Clear(&derived);
    if (OpcUa_IsBad(status)) {
        // A failure leaves no partly filled keyset: all three parts are wiped and their buffers
        // freed, so these must come from the platform allocator and must not be used through other
        // pointers afterwards. As Data is then null, a retry needs new buffers, or it is treated
        // as a length query.
        for (OpcUa_Key* part : parts) {
            OpcUa_P_Key_Clear(part);
        }
        return status;
    }
    return severityAndCode(status);
}

OPCUA_END_EXTERN_C
