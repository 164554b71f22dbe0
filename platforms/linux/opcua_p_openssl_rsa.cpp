/*
 * RSA encryption, decryption, signing and signature checks on top of OpenSSL's EVP interface, for
 * keys held as encoded bytes. Data longer than one RSA block is split: encryption turns each chunk
 * into one key-sized block, and decryption reverses this through a scratch buffer. The
 * padding-specific entry points fix the padding and pass through to the general encrypt and
 * decrypt calls. The digest-specific ones hash the message first and hand the digest to the
 * general sign or verify call. OpenSSL contexts are built in two helpers, which return an empty
 * context when a setup step fails.
 */
#include "opcua_p_openssl_rsa.h"

#include <limits.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string.h>

#include "opcua_p_openssl_internal.h"
#include "opcua_p_openssl_symmetric.h"

using OpcUaOpenSSL::failed;

namespace {

// Length reported with a failure once the pointer arguments have passed their checks. A successful
// encryption length cannot equal it, because totals above INT_MAX are refused.
constexpr OpcUa_UInt32 kFailedLength = 0xFFFFFFFFu;

/* Input bytes per block for the padding and key size; 0 when the key is too
 * small for the padding, -1 for an unknown padding. */
long long inputBlockSize(OpcUa_Int16 padding, int keySize)
{
    // Sizes are in bytes. A 256-byte key takes 245 bytes per block with PKCS#1 v1.5, 214 with OAEP
    // and 256 without padding.
    int overhead = 0;
    switch (padding) {
    case OpcUa_P_RSA_PKCS1_PADDING:
        // Two leading bytes, one separator and at least eight padding bytes.
        overhead = 11;
        break;
    case OpcUa_P_RSA_PKCS1_OAEP_PADDING:
        // Twice the 20-byte SHA-1 digest plus two. The value is tied to the digest set in
        // cipherContext; a larger digest there would need a larger overhead here.
        overhead = 42;
        break;
    case OpcUa_P_RSA_NO_PADDING:
        overhead = 0;
        break;
    default:
        return -1;
    }
    // Zero also covers a key size that is not positive, so callers must test for a result above
    // zero before dividing by it.
    return keySize > overhead ? keySize - overhead : 0;
}

// Meaningful only for a block size of zero or below: -1, an unknown padding, gives
// BadNotSupported, and 0, a key too small, gives BadInvalidArgument.
OpcUa_StatusCode blockSizeStatus(long long blockSize)
{
    return blockSize < 0 ? OpcUa_BadNotSupported : OpcUa_BadInvalidArgument;
}

/* A context for one RSA encryption or decryption with the padding; OAEP
 * is SHA-1 with MGF1 over SHA-1 and an empty label. */
OpcUaOpenSSL::PKeyCtx cipherContext(EVP_PKEY* key, bool encrypt, OpcUa_Int16 padding)
{
    OpcUaOpenSSL::PKeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context) {
        return context;
    }
    // The operation has to be initialised before padding and digests are set, since OpenSSL
    // applies those settings to the current operation. The padding value goes to OpenSSL
    // unchanged, so the platform constants must equal OpenSSL's.
    const int initialised = encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get());
    bool ready = initialised == 1 && EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) == 1;
    if (ready && padding == OpcUa_P_RSA_PKCS1_OAEP_PADDING) {
        ready = EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) == 1 &&
                EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) == 1;
    }
    // Dropping a half-configured context leaves callers a single test for failure and keeps
    // OpenSSL from running with default padding or digests.
    if (!ready) {
        context.reset();
    }
    return context;
}

// Builds a context for a PKCS#1 v1.5 signature over a digest that is already computed. Because the
// digest type is set, OpenSSL wraps the digest in its algorithm identifier and rejects input whose
// length does not fit that type.
OpcUaOpenSSL::PKeyCtx signatureContext(EVP_PKEY* key, bool sign, int digestCode)
{
    const EVP_MD* md = EVP_get_digestbynid(digestCode);
    // An unknown digest code yields no digest, and so an empty context that callers treat like any
    // other setup failure.
    OpcUaOpenSSL::PKeyCtx context(md != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr);
    if (!context) {
        return context;
    }
    const int initialised = sign ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_verify_init(context.get());
    if (initialised != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) {
        context.reset();
    }
    return context;
}

// Hashes the message into a stack buffer and signs the hash. DigestLength must be the exact number
// of bytes the digest function writes, and must fit digestCode: a smaller value would overrun the
// buffer.
template <int DigestLength>
OpcUa_StatusCode signDigestOf(OpcUa_StatusCode (*digest)(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                         OpcUa_Byte*),
                              int digestCode, OpcUa_CryptoProvider* provider, const OpcUa_ByteString& data,
                              OpcUa_Key* key, OpcUa_ByteString* signature)
{
    // Null data is not hashed; the empty string goes to the signing call, which rejects its null
    // pointer with BadInvalidArgument.
    if (data.Data == OpcUa_Null) {
        OpcUa_ByteString none = {0, OpcUa_Null};
        return OpcUa_P_OpenSSL_RSA_Private_Sign(provider, none, key, digestCode, signature);
    }
    // Has to come before the cast below, which would turn -1 into 4294967295 bytes to hash.
    if (data.Length < 0) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Byte hash[DigestLength];
    OpcUa_StatusCode status = digest(provider, data.Data, static_cast<OpcUa_UInt32>(data.Length), hash);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_ByteString hashBytes = {DigestLength, hash};
    // The mask clears the low 16 bits and keeps the upper half, which holds the severity and the
    // code.
    return OpcUa_P_OpenSSL_RSA_Private_Sign(provider, hashBytes, key, digestCode, signature) & 0xFFFF0000u;
}

// Counterpart of signDigestOf: recomputes the hash from the message and checks the signature
// against it. The same rule ties DigestLength to the digest function and digestCode.
template <int DigestLength>
OpcUa_StatusCode verifyDigestOf(OpcUa_StatusCode (*digest)(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                           OpcUa_Byte*),
                                int digestCode, OpcUa_CryptoProvider* provider, const OpcUa_ByteString& data,
                                OpcUa_Key* key, OpcUa_ByteString* signature)
{
    if (signature == OpcUa_Null || data.Length < 0) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Byte hash[DigestLength];
    OpcUa_StatusCode status = digest(provider, data.Data, static_cast<OpcUa_UInt32>(data.Length), hash);
    if (OpcUa_IsBad(status)) {
        return status;
    }
    OpcUa_ByteString hashBytes = {DigestLength, hash};
    return OpcUa_P_OpenSSL_RSA_Public_Verify(provider, hashBytes, key, digestCode, signature);
}

}  // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Public_Encrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pPlainText,
                                                    OpcUa_UInt32 a_plainTextLen, OpcUa_Key* a_publicKey,
                                                    OpcUa_Int16 a_padding, OpcUa_Byte* a_pCipherText,
                                                    OpcUa_UInt32* a_pCipherTextLen)
{
    // These failures return without touching the length output. Later failures set it to
    // kFailedLength.
    if (a_publicKey == OpcUa_Null || a_pCipherTextLen == OpcUa_Null || a_publicKey->Key.Data == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *a_pCipherTextLen = 0;
    // An empty plaintext is an error, not zero blocks of output.
    if (a_plainTextLen == 0 || a_publicKey->Type != OpcUa_Crypto_KeyType_Rsa_Public) {
        *a_pCipherTextLen = kFailedLength;
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PKey key = OpcUaOpenSSL::decodeRsaPublicKey(a_publicKey->Key);
    if (!key) {
        *a_pCipherTextLen = kFailedLength;
        return OpcUa_BadInvalidArgument;
    }
    const int keySize = EVP_PKEY_get_size(key.get());
    const long long blockSize = inputBlockSize(a_padding, keySize);
    // Also keeps a zero block size away from the division below.
    if (blockSize <= 0) {
        *a_pCipherTextLen = kFailedLength;
        return blockSizeStatus(blockSize);
    }
    // Rounds up to whole blocks. With OAEP and a 256-byte key, 500 bytes give (500 + 213) / 214 =
    // 3 blocks, so 768 bytes of output. The 64-bit arithmetic keeps the sum and product from
    // wrapping.
    const long long blocks = (static_cast<long long>(a_plainTextLen) + blockSize - 1) / blockSize;
    const long long total = blocks * keySize;
    if (total > INT_MAX) {
        /* No caller could hold it; refuse before anything is sized from it. */
        *a_pCipherTextLen = kFailedLength;
        return OpcUa_BadInvalidArgument;
    }
    // Length query: leaving out either buffer returns the output size, after key and padding have
    // been checked. The output buffer's capacity is not passed in, so the caller must provide at
    // least this many bytes.
    if (a_pPlainText == OpcUa_Null || a_pCipherText == OpcUa_Null) {
        *a_pCipherTextLen = static_cast<OpcUa_UInt32>(total);
        return OpcUa_Good;
    }
    OpcUaOpenSSL::PKeyCtx context = cipherContext(key.get(), true, a_padding);
    if (!context) {
        *a_pCipherTextLen = kFailedLength;
        return failed(OpcUa_Bad);
    }
    // One context serves every block, since OpenSSL allows repeated encryption after a single
    // initialisation.
    for (long long block = 0; block < blocks; ++block) {
        const long long offset = block * blockSize;
        // The last chunk takes what is left: 500 bytes in blocks of 214 split into 214, 214 and
        // 72. Without padding OpenSSL accepts only full key-sized input, so a shorter last chunk
        // fails there.
        const long long chunk = a_plainTextLen - offset < blockSize ? a_plainTextLen - offset : blockSize;
        // Capacity on the way in and bytes written on the way out, so it must be set again for
        // each block.
        size_t written = static_cast<size_t>(keySize);
        if (EVP_PKEY_encrypt(context.get(), a_pCipherText + block * keySize, &written, a_pPlainText + offset,
                             static_cast<size_t>(chunk)) != 1 ||
            written > static_cast<size_t>(keySize)) {
            *a_pCipherTextLen = kFailedLength;
            return failed(OpcUa_Bad);
        }
        *a_pCipherTextLen += static_cast<OpcUa_UInt32>(written);
    }
    return OpcUa_Good;
}

// Decrypts a sequence of key-sized blocks and packs their plaintexts together. Unlike encryption,
// a length query needs the ciphertext pointer too; only the plaintext pointer may be null.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Private_Decrypt(OpcUa_CryptoProvider*, OpcUa_Byte* a_pCipherText,
                                                     OpcUa_UInt32 a_cipherTextLen, OpcUa_Key* a_privateKey,
                                                     OpcUa_Int16 a_padding, OpcUa_Byte* a_pPlainText,
                                                     OpcUa_UInt32* a_pPlainTextLen)
{
    if (a_privateKey == OpcUa_Null || a_pCipherText == OpcUa_Null || a_privateKey->Key.Data == OpcUa_Null ||
        a_pPlainTextLen == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *a_pPlainTextLen = 0;
    // Stays empty for a key of another type, so a wrong type and an undecodable key end in the
    // same failure below.
    OpcUaOpenSSL::SharedKey key;
    if (a_privateKey->Type == OpcUa_Crypto_KeyType_Rsa_Private) {
        key = OpcUaOpenSSL::sharedRsaPrivateKey(a_privateKey->Key);
    }
    if (!key) {
        *a_pPlainTextLen = kFailedLength;
        return OpcUa_BadInvalidArgument;
    }
    const int keySize = EVP_PKEY_get_size(key.get());
    // The ciphertext must be a whole number of key-sized blocks. Testing the key size first
    // prevents a division by zero.
    if (keySize <= 0 || a_cipherTextLen % static_cast<OpcUa_UInt32>(keySize) != 0) {
        *a_pPlainTextLen = kFailedLength;
        return OpcUa_BadInvalidArgument;
    }
    const long long blockSize = inputBlockSize(a_padding, keySize);
    if (blockSize <= 0) {
        *a_pPlainTextLen = kFailedLength;
        return blockSizeStatus(blockSize);
    }
    // Empty ciphertext succeeds with length 0, but only after the key and padding have been
    // accepted.
    if (a_cipherTextLen == 0) {
        return OpcUa_Good;
    }
    const OpcUa_UInt32 blocks = a_cipherTextLen / static_cast<OpcUa_UInt32>(keySize);
    // The answer is an upper bound, as the last block may hold less: 768 bytes of OAEP ciphertext
    // under a 256-byte key report 3 * 214 = 642, though the plaintext may be 500. It fits 32 bits
    // because blockSize never exceeds keySize.
    if (a_pPlainText == OpcUa_Null) {
        *a_pPlainTextLen = static_cast<OpcUa_UInt32>(blocks * blockSize);
        return OpcUa_Good;
    }
    OpcUaOpenSSL::PKeyCtx context = cipherContext(key.get(), false, a_padding);
    // Each block is decrypted into this key-sized scratch buffer, as the caller's remaining space
    // may be only blockSize bytes. It also makes decryption in place work: output advances by at
    // most blockSize per block and input by keySize, so unread ciphertext is not overwritten.
    OpcUaOpenSSL::PlatformBuffer plain;
    if (!context || !plain.allocate(static_cast<size_t>(keySize))) {
        *a_pPlainTextLen = kFailedLength;
        return failed(context ? OpcUa_BadOutOfMemory : OpcUa_Bad);
    }
    /* Every block is decrypted, even after one failed, and the failure is
     * reported once at the end. Output never exceeds the length query's
     * answer: at most blockSize bytes per block. */
    OpcUa_StatusCode result = OpcUa_Good;
    for (OpcUa_UInt32 block = 0; block < blocks; ++block) {
        const OpcUa_Byte* input = a_pCipherText + static_cast<size_t>(block) * keySize;
        size_t decrypted = static_cast<size_t>(keySize);
        const bool ok = EVP_PKEY_decrypt(context.get(), plain.data(), &decrypted, input,
                                         static_cast<size_t>(keySize)) == 1 &&
                        decrypted <= static_cast<size_t>(blockSize);
        if (ok) {
            if (decrypted > 0) {
                memcpy(a_pPlainText + *a_pPlainTextLen, plain.data(), decrypted);
            }
            *a_pPlainTextLen += static_cast<OpcUa_UInt32>(decrypted);
            // Encryption fills every block except the last, so a short block earlier in the
            // sequence marks the result as bad. The loop still goes on.
            if (block + 1 < blocks && decrypted != static_cast<size_t>(blockSize)) {
                result = OpcUa_BadSignatureInvalid;
            }
        } else {
            // The error queue belongs to the thread; leftover entries could be mistaken for errors
            // of a later OpenSSL call.
            ERR_clear_error();
            /* Decrypting in place makes input and output overlap. */
            memmove(a_pPlainText + *a_pPlainTextLen, input, static_cast<size_t>(blockSize));
            *a_pPlainTextLen += static_cast<OpcUa_UInt32>(blockSize);
            // The length output keeps counting bytes on this path and is not set to kFailedLength,
            // so callers must go by the status.
            result = OpcUa_BadSignatureInvalid;
        }
    }
    // The scratch buffer still holds plaintext from the decrypted blocks.
    OPENSSL_cleanse(plain.data(), plain.size());
    return result & 0xFFFF0000u;
}

// Takes up to keySize - 11 bytes per block. Length queries work as in the general call, and the
// mask leaves only the upper half of the status.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                       OpcUa_UInt32 a_inputLen, OpcUa_Key* a_key,
                                                       OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen)
{
    return OpcUa_P_OpenSSL_RSA_Public_Encrypt(a_pProvider, a_pInput, a_inputLen, a_key, OpcUa_P_RSA_PKCS1_PADDING,
                                              a_pOutput, a_pOutputLen) &
           0xFFFF0000u;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_PKCS1_V15_Decrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                       OpcUa_UInt32 a_inputLen, OpcUa_Key* a_key,
                                                       OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen)
{
    return OpcUa_P_OpenSSL_RSA_Private_Decrypt(a_pProvider, a_pInput, a_inputLen, a_key, OpcUa_P_RSA_PKCS1_PADDING,
                                               a_pOutput, a_pOutputLen) &
           0xFFFF0000u;
}

// Takes up to keySize - 42 bytes per block, so the same data can need more blocks than with PKCS#1
// v1.5: 245 bytes under a 256-byte key take two blocks here and one there.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_OAEP_Encrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                  OpcUa_UInt32 a_inputLen, OpcUa_Key* a_key, OpcUa_Byte* a_pOutput,
                                                  OpcUa_UInt32* a_pOutputLen)
{
    return OpcUa_P_OpenSSL_RSA_Public_Encrypt(a_pProvider, a_pInput, a_inputLen, a_key,
                                              OpcUa_P_RSA_PKCS1_OAEP_PADDING, a_pOutput, a_pOutputLen) &
           0xFFFF0000u;
}

OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_OAEP_Decrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                  OpcUa_UInt32 a_inputLen, OpcUa_Key* a_key, OpcUa_Byte* a_pOutput,
                                                  OpcUa_UInt32* a_pOutputLen)
{
    return OpcUa_P_OpenSSL_RSA_Private_Decrypt(a_pProvider, a_pInput, a_inputLen, a_key,
                                               OpcUa_P_RSA_PKCS1_OAEP_PADDING, a_pOutput, a_pOutputLen) &
           0xFFFF0000u;
}

// Signs a digest, not a message: a_data must already be the hash that a_digestCode names. The
// signature's Length is the buffer capacity on entry and the signature size on success; failures
// leave it unchanged.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Private_Sign(OpcUa_CryptoProvider*, OpcUa_ByteString a_data,
                                                  OpcUa_Key* a_privateKey, OpcUa_Int a_digestCode,
                                                  OpcUa_ByteString* a_pSignature)
{
    if (a_pSignature == OpcUa_Null || a_data.Data == OpcUa_Null || a_privateKey == OpcUa_Null ||
        a_pSignature->Data == OpcUa_Null || a_data.Length < 0) {
        return OpcUa_BadInvalidArgument;
    }
    if (a_privateKey->Key.Data == OpcUa_Null || a_privateKey->Type != OpcUa_Crypto_KeyType_Rsa_Private) {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUaOpenSSL::SharedKey key = OpcUaOpenSSL::sharedRsaPrivateKey(a_privateKey->Key);
    if (!key) {
        return OpcUa_BadUnexpectedError;
    }
    const int keySize = EVP_PKEY_get_size(key.get());
    // An RSA signature is as long as the key, so a smaller buffer is refused before OpenSSL runs.
    if (a_pSignature->Length < keySize) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PKeyCtx context = signatureContext(key.get(), true, a_digestCode);
    size_t written = static_cast<size_t>(a_pSignature->Length);
    if (!context || EVP_PKEY_sign(context.get(), a_pSignature->Data, &written, a_data.Data,
                                  static_cast<size_t>(a_data.Length)) != 1) {
        return failed(OpcUa_BadUnexpectedError);
    }
    // A 512-byte buffer used with a 256-byte key comes back with Length 256.
    a_pSignature->Length = static_cast<OpcUa_Int32>(written);
    return OpcUa_Good;
}

// Checks a signature over a digest the caller has already computed. Problems with the key or
// digest arguments give BadInvalidArgument, while a missing or non-matching signature gives
// BadSignatureInvalid.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Public_Verify(OpcUa_CryptoProvider*, OpcUa_ByteString a_data,
                                                   OpcUa_Key* a_publicKey, OpcUa_Int a_digestCode,
                                                   OpcUa_ByteString* a_pSignature)
{
    if (a_publicKey == OpcUa_Null || a_data.Data == OpcUa_Null || a_publicKey->Key.Data == OpcUa_Null ||
        a_pSignature == OpcUa_Null || a_publicKey->Type != OpcUa_Crypto_KeyType_Rsa_Public || a_data.Length < 0) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUaOpenSSL::PKey key = OpcUaOpenSSL::decodeRsaPublicKey(a_publicKey->Key);
    if (!key || EVP_PKEY_get_size(key.get()) <= 0) {
        return OpcUa_BadInvalidArgument;
    }
    // An absent signature counts as a failed verification, not as a bad argument. The check also
    // keeps a negative length out of the cast below.
    if (a_pSignature->Data == OpcUa_Null || a_pSignature->Length <= 0) {
        return OpcUa_BadSignatureInvalid;
    }
    OpcUaOpenSSL::PKeyCtx context = signatureContext(key.get(), false, a_digestCode);
    // Only 1 means a match. OpenSSL returns 0 for a mismatch and negative values for other errors,
    // and all of them, like an unknown digest code, become BadSignatureInvalid.
    if (!context || EVP_PKEY_verify(context.get(), a_pSignature->Data, static_cast<size_t>(a_pSignature->Length),
                                    a_data.Data, static_cast<size_t>(a_data.Length)) != 1) {
        return failed(OpcUa_BadSignatureInvalid);
    }
    return OpcUa_Good;
}

// The template argument is the SHA-1 digest size in bytes and must change together with the digest
// function and code.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_data,
                                                         OpcUa_Key* a_key, OpcUa_ByteString* a_pSignature)
{
    return signDigestOf<20>(OpcUa_P_OpenSSL_SHA1_Generate, OpcUa_P_NID_sha1, a_pProvider, a_data, a_key,
                            a_pSignature);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify(OpcUa_CryptoProvider* a_pProvider,
                                                           OpcUa_ByteString a_data, OpcUa_Key* a_key,
                                                           OpcUa_ByteString* a_pSignature)
{
    return verifyDigestOf<20>(OpcUa_P_OpenSSL_SHA1_Generate, OpcUa_P_NID_sha1, a_pProvider, a_data, a_key,
                              a_pSignature);
}

// Same path as the SHA-1 variant with a 32-byte digest; the signature size depends on the key, not
// on the digest.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign(OpcUa_CryptoProvider* a_pProvider,
                                                           OpcUa_ByteString a_data, OpcUa_Key* a_key,
                                                           OpcUa_ByteString* a_pSignature)
{
    return signDigestOf<32>(OpcUa_P_OpenSSL_SHA2_256_Generate, OpcUa_P_NID_sha256, a_pProvider, a_data, a_key,
                            a_pSignature);
}

OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify(OpcUa_CryptoProvider* a_pProvider,
                                                             OpcUa_ByteString a_data, OpcUa_Key* a_key,
                                                             OpcUa_ByteString* a_pSignature)
{
    return verifyDigestOf<32>(OpcUa_P_OpenSSL_SHA2_256_Generate, OpcUa_P_NID_sha256, a_pProvider, a_data, a_key,
                              a_pSignature);
}

// Reports the key size in bits, provided it lies within the provider's limits.
OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Public_GetKeyLength(OpcUa_CryptoProvider* a_pProvider, OpcUa_Key a_publicKey,
                                                         OpcUa_UInt32* a_pKeyLen)
{
    // The provider is required here because its key length limits are read below.
    if (a_pKeyLen == OpcUa_Null || a_publicKey.Key.Data == OpcUa_Null || a_pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *a_pKeyLen = 0;
    OpcUaOpenSSL::PKey key;
    if (a_publicKey.Type == OpcUa_Crypto_KeyType_Rsa_Public) {
        key = OpcUaOpenSSL::decodeRsaPublicKey(a_publicKey.Key);
    }
    if (!key) {
        *a_pKeyLen = kFailedLength;
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 keySize = static_cast<OpcUa_UInt32>(EVP_PKEY_get_size(key.get()));
    // The limits are compared with the size in bytes, both ends included, while the reported
    // length is in bits: a size of 256 is checked as 256 and returned as 2048.
    if (keySize < static_cast<OpcUa_UInt32>(a_pProvider->MinimumAsymmetricKeyLength) ||
        keySize > static_cast<OpcUa_UInt32>(a_pProvider->MaximumAsymmetricKeyLength)) {
        *a_pKeyLen = kFailedLength;
        return OpcUa_BadSecurityConfig;
    }
    *a_pKeyLen = keySize * 8;
    return OpcUa_Good;
}

OPCUA_END_EXTERN_C
