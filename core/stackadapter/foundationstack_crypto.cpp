/* The adapter's cryptography outside the secure channel: crypto providers per
 * security policy, algorithm names, nonces, application signatures over a
 * certificate and a nonce, and the check that an application certificate
 * fits a security policy. */
#include <new>
#include <string>

#include <string.h>
#include <strings.h>
#include <time.h>

#include "core/types/bytestringstruct.h"
#include "foundationstack.h"
#include "nalto_log.h"
#include "opcua_crypto.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_string.h"
#include "opcua_utilities.h"
#include "opcua_types.h"
#include "qx_enumerations.h"

namespace {

const char* const cSource = "FoundationStack";
// Nonces are never shorter than this, whatever the provider's default key length.
constexpr OpcUa_Int32 cMinimumNonceLength = 32;
// The largest RSA signature any supported policy produces (4096-bit keys).
constexpr OpcUa_Int32 cMaxSignatureLength = 512;

// The text argument is pasted in as it stands, so a caller may pass a whole stream chain such as
// "Failed: " << QxGetEnumStatusCodeString(status).
#define CRYPTO_LOG(level, text) NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, cSource, text)

// Both tests are needed: a null pointer with a non-zero length counts as empty, and so does a
// valid pointer with length 0. The signing and checking methods rely on this before they copy from
// the record.
bool HasBytes(const ByteStringStruct& bytes) { return bytes.getData() != nullptr && bytes.getLength() > 0; }

// A stack byte string over the record's bytes, without a copy.
OpcUa_ByteString Borrow(const ByteStringStruct& bytes) {
    // The result shares the record's buffer, so it is valid only while the record lives and must
    // never be cleared. The const_cast is there only because the stack's struct has no const form;
    // the callee must not write through it.
    OpcUa_ByteString borrowed;
    // A length of -1 goes with null data, the same pair that generateNonce leaves in a key whose
    // buffer has moved away.
    borrowed.Length = bytes.getData() != nullptr ? static_cast<OpcUa_Int32>(bytes.getLength()) : -1;
    borrowed.Data = const_cast<OpcUa_Byte*>(bytes.getData());
    return borrowed;
}

// The certificate followed directly by the nonce, in stack memory; null without memory.
OpcUa_Byte* Concatenate(const ByteStringStruct& first, const ByteStringStruct& second, OpcUa_UInt32& length) {
    // The sum is taken in 64 bits, so two large 32-bit lengths cannot wrap to a small total:
    // 0xFFFFFFFF + 1 stays 0x100000000 and is refused below.
    const unsigned long long total = static_cast<unsigned long long>(first.getLength()) + second.getLength();
    // The upper bound is the largest OpcUa_Int32, because callers cast the length into
    // OpcUa_ByteString::Length. Null therefore also means an empty or oversized input, and length
    // is left untouched then. Callers report each of these cases as BadOutOfMemory.
    if (total == 0 || total > 0x7FFFFFFFull) return nullptr;
    length = static_cast<OpcUa_UInt32>(total);
    OpcUa_Byte* data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(length));
    if (data == nullptr) return nullptr;
    // Both records must hold data here; callers test them with HasBytes first. The caller owns the
    // returned buffer and releases it with OpcUa_Memory_Free.
    memcpy(data, first.getData(), first.getLength());
    memcpy(data + first.getLength(), second.getData(), second.getLength());
    return data;
}

// The match is exact, so an empty URI is not the None policy here. checkSecurityConfiguration
// tests for the empty string itself.
bool IsNonePolicy(const std::string& uri) { return uri == OpcUa_SecurityPolicy_None; }

}  // namespace

// ---------------------------------------------------------------- algorithm names

const char* const FoundationStack::P_NoEncryption_Name = nullptr;
const char* const FoundationStack::P_AES_128_CBC_Name = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
const char* const FoundationStack::P_AES_256_CBC_Name = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
const char* const FoundationStack::P_RSA_PKCS1_V15_Name = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
const char* const FoundationStack::P_RSA_OAEP_Name = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
const char* const FoundationStack::P_NoSignature_Name = nullptr;
// validateSignature compares the signature URIs with strcmp against the name a peer sent, so a
// change in a single character makes valid signatures fail.
const char* const FoundationStack::P_RSA_PKCS1_V15_SHA1_Name = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
const char* const FoundationStack::P_RSA_PKCS1_V15_SHA256_Name = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const char* const FoundationStack::P_HMAC_SHA1_Name = "http://www.w3.org/2000/09/xmldsig#hmac-sha1";
const char* const FoundationStack::P_HMAC_SHA256_Name = "http://www.w3.org/2001/04/xmldsig-more#hmac-sha256";

// Id 0 and an unknown id both leave name null; only the status tells them apart. Id 0 is Good and
// means no encryption, while 5, for example, is Bad.
tagEnumStatusCode FoundationStack::getEncryptionAlgorithmName(int id, const char*& name) {
    name = nullptr;
    switch (id) {
        case 0: name = P_NoEncryption_Name; break;
        case 1: name = P_AES_128_CBC_Name; break;
        case 2: name = P_AES_256_CBC_Name; break;
        case 3: name = P_RSA_PKCS1_V15_Name; break;
        case 4: name = P_RSA_OAEP_Name; break;
        default: return QxStatus(OpcUa_Bad);
    }
    return QxStatus(OpcUa_Good);
}

// Signature ids share one number range with the encryption ids, with only 0 in common: 1 to 4 are
// valid for encryption and Bad here, 6 to 9 the reverse. The result points at a static string and
// must not be freed.
tagEnumStatusCode FoundationStack::getSignatureAlgorithmName(int id, const char*& name) {
    name = nullptr;
    switch (id) {
        case 0: name = P_NoSignature_Name; break;
        case 6: name = P_RSA_PKCS1_V15_SHA1_Name; break;
        case 7: name = P_RSA_PKCS1_V15_SHA256_Name; break;
        case 8: name = P_HMAC_SHA1_Name; break;
        case 9: name = P_HMAC_SHA256_Name; break;
        default: return QxStatus(OpcUa_Bad);
    }
    return QxStatus(OpcUa_Good);
}

namespace {
// Shared tail of the two OpcUa_String overloads. On a bad lookup, out keeps its old content; on a
// good one it is cleared first, so it must already be initialized or hold a valid string.
tagEnumStatusCode SetName(tagEnumStatusCode looked, const char* name, OpcUa_String& out) {
    if (QxStatusIsBad(looked)) return looked;
    OpcUa_String_Clear(&out);
    if (name == nullptr) return looked;  // no name: the string stays null
    // The string gets its own copy of the static text, so its owner can clear it like any other
    // stack string.
    return QxStatus(OpcUa_String_AttachCopy(&out, name));
}
}  // namespace

// Both overloads carry the same name and differ only in the type of the second argument; passing a
// const char* picks the lookup, so this is not recursion.
tagEnumStatusCode FoundationStack::getEncryptionAlgorithmName(int id, OpcUa_String& name) {
    const char* text = nullptr;
    const tagEnumStatusCode looked = getEncryptionAlgorithmName(id, text);
    return SetName(looked, text, name);
}

tagEnumStatusCode FoundationStack::getSignatureAlgorithmName(int id, OpcUa_String& name) {
    const char* text = nullptr;
    const tagEnumStatusCode looked = getSignatureAlgorithmName(id, text);
    return SetName(looked, text, name);
}

// The id is the one a crypto provider carries in AsymmetricSignatureAlgorithmId; it uses the same
// numbering as getSignatureAlgorithmName, so no mapping is needed.
tagEnumStatusCode FoundationStack::getSignatureAlgorithmNameByCryptoId(int id, OpcUa_String& name) {
    return getSignatureAlgorithmName(id, name);
}

// ---------------------------------------------------------------- crypto providers

tagEnumStatusCode FoundationStack::createCryptoProvider(OpcUa_CryptoProvider*& provider,
                                                        const std::string& securityPolicyUri) {
    CRYPTO_LOG(Info, "FoundationStack::createCryptoProvider");
    // Cleared before anything can fail, so the caller sees either null or a fully created
    // provider.
    provider = nullptr;
    OpcUa_CryptoProvider* made = new (std::nothrow) OpcUa_CryptoProvider();
    if (made == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Zeroed because OpcUa_CryptoProvider_Delete also runs when the creation fails, and must not
    // meet uninitialized members then.
    memset(made, 0, sizeof(*made));
    // The stack takes a mutable char pointer; with a local copy the cast never touches the
    // caller's string.
    std::string uri = securityPolicyUri;
    const OpcUa_StatusCode status = OpcUa_CryptoProvider_Create(const_cast<char*>(uri.c_str()), made);
    if (status != OpcUa_Good) {
        // A provider has two layers: what the stack set up inside it, and the struct made with
        // new. Both have to be released, in this order, here as well as in clearCryptoProviderMap.
        OpcUa_CryptoProvider_Delete(made);
        delete made;
        return QxStatus(status);
    }
    provider = made;
    return QxStatus(OpcUa_Good);
}

// Each entry owns its provider. Any raw pointer taken from the map earlier dangles after this
// call, so no signing or checking may still be using one.
void FoundationStack::clearCryptoProviderMap() {
    for (auto& entry : m_cryptoProviders) {
        OpcUa_CryptoProvider_Delete(entry.second);
        delete entry.second;
    }
    m_cryptoProviders.clear();
}

// ---------------------------------------------------------------- nonces

tagEnumStatusCode FoundationStack::generateNonce(OpcUa_ByteString& nonce) {
    // The old content is freed first, so nonce must be initialized on entry. It stays empty on
    // every failure below.
    OpcUa_ByteString_Clear(&nonce);
    /* A provider of its own, made and deleted here, rather than the kept one:
     * nonces are asked for before the PKI is up and after it went (session
     * and item id seeds), and terminatePKI may delete a kept provider while
     * another thread still draws from it. Any RSA policy's random generator
     * will do; the nonce does not depend on the channel's policy. */
    OpcUa_CryptoProvider provider;
    memset(&provider, 0, sizeof(provider));
    char uri[] = OpcUa_SecurityPolicy_Basic128Rsa15;
    tagEnumStatusCode status = QxStatus(OpcUa_CryptoProvider_Create(uri, &provider));
    if (QxStatusIsBad(status)) {
        OpcUa_CryptoProvider_Delete(&provider);
        CRYPTO_LOG(Error, "Failed to get crypto provider");
        return status;
    }
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // First of two passes: with no buffer and length -1, the call only reports the provider's
    // default key length in key.Key.Length.
    status = QxStatus(OpcUa_Crypto_GenerateKey(&provider, -1, &key));
    if (!QxStatusIsBad(status)) {
        // The reported length is raised to the minimum where needed: 16 becomes 32, while 48 stays
        // 48.
        const OpcUa_Int32 length = key.Key.Length < cMinimumNonceLength ? cMinimumNonceLength : key.Key.Length;
        key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(length)));
        if (key.Key.Data == nullptr) {
            // The first pass left a length in the key without a buffer behind it; resetting the
            // key drops that mismatch.
            OpcUa_Key_Initialize(&key);
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            // The length must match the new buffer before the second pass, which fills it with
            // random bytes.
            key.Key.Length = length;
            status = QxStatus(OpcUa_Crypto_GenerateKey(&provider, length, &key));
            if (!QxStatusIsBad(status)) {
                nonce.Data = key.Key.Data;  // the key's buffer moves into the nonce
                nonce.Length = key.Key.Length;
                // With the pointer taken out of the key, the OpcUa_Key_Clear below cannot free the
                // buffer that nonce now owns. When the second pass fails this step is skipped, and
                // the same clear releases the buffer.
                key.Key.Data = nullptr;
                key.Key.Length = -1;
            }
            OpcUa_Key_Clear(&key);
        }
    }
    OpcUa_CryptoProvider_Delete(&provider);
    return status;
}

// The policy is fetched only to learn whether the context still has a secure channel; its content
// does not affect the nonce. If the lookup fails, nonce is returned unchanged.
tagEnumStatusCode FoundationStack::generateNonce(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                 OpcUa_ByteString& nonce) {
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
    memset(&policy, 0, sizeof(policy));
    const tagEnumStatusCode found =
        QxStatus(OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(endpoint, context, &policy));
    if (QxStatusIsBad(found)) {
        CRYPTO_LOG(Error, "Failed to get session security policy");
        return found;
    }
    /* Even a channel without security gets a nonce that cannot be guessed:
     * it still protects the session's activation against replay. A failed
     * random generator is answered as such. */
    return generateNonce(nonce);
}

// ---------------------------------------------------------------- signatures

tagEnumStatusCode FoundationStack::generateSignature(OpcUa_CryptoProvider* provider, const OpcUa_Key& privateKey,
                                                     const ByteStringStruct& certificate, const ByteStringStruct& nonce,
                                                     OpcUa_SignatureData& signature) {
    // Cleared up front, so signature must be initialized by the caller, and each early return
    // leaves it empty.
    OpcUa_SignatureData_Clear(&signature);
    if (!HasBytes(certificate)) {
        CRYPTO_LOG(Debug, "Invalid certificate");
        return QxStatus(OpcUa_BadSecurityChecksFailed);
    }
    if (!HasBytes(nonce)) {
        CRYPTO_LOG(Debug, "Invalid nonce");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (provider == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // An RSA signature is as long as the key's modulus, and the provider gives key lengths in
    // bytes. A maximum of 256, for 2048-bit keys, thus gives a 256-byte buffer; without a maximum
    // the 512 bytes for 4096-bit keys are used.
    const OpcUa_Int32 capacity =
        provider->MaximumAsymmetricKeyLength > 0 ? provider->MaximumAsymmetricKeyLength : cMaxSignatureLength;
    signature.Signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(capacity)));
    OpcUa_UInt32 length = 0;
    OpcUa_Byte* data = Concatenate(certificate, nonce, length);
    // One test covers both allocations, so whichever of them succeeded is released before
    // returning.
    if (signature.Signature.Data == nullptr || data == nullptr) {
        OpcUa_Memory_Free(data);
        OpcUa_SignatureData_Clear(&signature);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    // On entry to the signing call, the length states how much room the buffer has.
    signature.Signature.Length = capacity;
    OpcUa_ByteString signed_{static_cast<OpcUa_Int32>(length), data};
    // This is a shallow copy, made because the call wants a non-const pointer. It shares the key
    // buffer with privateKey, so clearing it would free the caller's key.
    OpcUa_Key key = privateKey;  // the signing reads the key, it does not own it
    tagEnumStatusCode status = QxStatus(OpcUa_Crypto_AsymmetricSign(provider, signed_, &key, &signature.Signature));
    OpcUa_Memory_Free(data);
    if (!QxStatusIsBad(status)) status = getSignatureAlgorithmName(provider->AsymmetricSignatureAlgorithmId, signature.Algorithm);
    // A signature whose algorithm has no name is dropped too, so the caller never gets a
    // half-filled structure together with a bad status.
    if (QxStatusIsBad(status)) OpcUa_SignatureData_Clear(&signature);
    return status;
}

// Resolves the policy URI to a provider of the stack instance and hands over to the overload
// above. The None policy is answered before that, so it needs neither an instance nor a
// certificate or nonce.
tagEnumStatusCode FoundationStack::generateSignature(const std::string& securityPolicyUri, const OpcUa_Key& privateKey,
                                                     const ByteStringStruct& certificate, const ByteStringStruct& nonce,
                                                     OpcUa_SignatureData& signature) {
    OpcUa_SignatureData_Clear(&signature);
    if (IsNonePolicy(securityPolicyUri)) {
        // No signature: an empty byte string (not a null one) and no algorithm.
        signature.Signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(0));
        if (signature.Signature.Data == nullptr) {
            CRYPTO_LOG(Error, "Failed to generate signature: " << "BadOutOfMemory");
            return QxStatus(OpcUa_BadOutOfMemory);
        }
        signature.Signature.Length = 0;
        return QxStatus(OpcUa_Good);
    }
    KwCmnPointer<FoundationStack> stack = instance();
    OpcUa_CryptoProvider* provider = nullptr;
    const tagEnumStatusCode status =
        stack.isNull() ? QxStatus(OpcUa_BadOutOfMemory) : stack->getCryptoProvider(provider, securityPolicyUri);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "Failed to get crypto provider: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    return generateSignature(provider, privateKey, certificate, nonce, signature);
}

// The signer signed our certificate followed by the nonce we gave it, so the data is rebuilt from
// ownCertificate and nonce in the order generateSignature uses. signerCertificate supplies only
// the public key. The steps go from the certificate's own signature algorithm, through the key and
// the verification, to the algorithm name.
tagEnumStatusCode FoundationStack::validateSignature(OpcUa_CryptoProvider* provider,
                                                     const ByteStringStruct& signerCertificate,
                                                     const ByteStringStruct& ownCertificate,
                                                     const ByteStringStruct& nonce,
                                                     const OpcUa_SignatureData& signature) {
    if (!HasBytes(ownCertificate)) {
        CRYPTO_LOG(Error, "Invalid own certificate");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (!HasBytes(signerCertificate)) {
        CRYPTO_LOG(Error, "Invalid others certificate");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (!HasBytes(nonce)) {
        CRYPTO_LOG(Error, "Invalid nonce");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (provider == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    OpcUa_ByteString signer = Borrow(signerCertificate);
    OpcUa_Signature algorithm;
    OpcUa_Signature_Initialize(&algorithm);
    tagEnumStatusCode status = QxStatus(OpcUa_Crypto_GetSignatureFromCert(provider, &signer, &algorithm));
    // The id is saved before the structure is cleared; the status is tested only afterwards, so
    // the clear happens on both paths.
    const OpcUa_UInt32 algorithmId = static_cast<OpcUa_UInt32>(algorithm.Algorithm);
    OpcUa_Signature_Clear(&algorithm);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "Failed to get signature algorithm from certificate");
        return status;
    }
    // md2, md5, sha0 (42) and md4 with RSA: broken digests.
    if (algorithmId == 7 || algorithmId == 8 || algorithmId == 42 || algorithmId == 396) {
        CRYPTO_LOG(Error, "Invalid certificate signature algorithm found (sha0 or md5)");
        return QxStatus(OpcUa_BadSecurityChecksFailed);
    }
    // The key length is in bytes, so 256 means a policy that demands at least 2048-bit keys. A
    // policy with a minimum of 128 (1024 bits) still accepts certificates signed with these two
    // algorithms.
    if (provider->MinimumAsymmetricKeyLength >= 256 && (algorithmId == 65 || algorithmId == 671)) {
        CRYPTO_LOG(Error, "Invalid certificate signature algorithm found (sha1 or sha224)");
        return QxStatus(OpcUa_BadSecurityChecksFailed);
    }
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    status = getPublicKey(provider, signerCertificate, publicKey);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "Failed to get public key from certificate");
        OpcUa_Key_Clear(&publicKey);
        return status;
    }
    OpcUa_UInt32 length = 0;
    OpcUa_Byte* data = Concatenate(ownCertificate, nonce, length);
    if (data == nullptr) {
        CRYPTO_LOG(Error, "Memory allocation failure");
        OpcUa_Key_Clear(&publicKey);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    OpcUa_ByteString signed_{static_cast<OpcUa_Int32>(length), data};
    // Another shallow copy for a non-const parameter; the bytes still belong to signature and are
    // not cleared here.
    OpcUa_ByteString received = signature.Signature;
    status = QxStatus(OpcUa_Crypto_AsymmetricVerify(provider, signed_, &publicKey, &received));
    OpcUa_Memory_Free(data);
    OpcUa_Key_Clear(&publicKey);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "Crypto_AsymmetricVerify failed: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    const char* expected = nullptr;
    // The verification covers only the signature bytes, not the algorithm the peer claims to have
    // used. That name has to match the provider's algorithm as well.
    status = getSignatureAlgorithmName(provider->AsymmetricSignatureAlgorithmId, expected);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "getSignatureAlgorithmName failed: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    const char* named = OpcUa_String_GetRawString(&signature.Algorithm);
    // If the provider signs without an algorithm name, a null and an empty name both match.
    // Otherwise the name must be present and identical, including case.
    const bool equal = (expected == nullptr && (named == nullptr || *named == '\0')) ||
                       (expected != nullptr && named != nullptr && strcmp(expected, named) == 0);
    if (!equal) {
        CRYPTO_LOG(Error, "Signature validation failed: "
                              << QxGetEnumStatusCodeString(QxStatus(OpcUa_BadApplicationSignatureInvalid)));
        return QxStatus(OpcUa_BadApplicationSignatureInvalid);
    }
    return status;
}

// Counterpart of the generateSignature overload that takes a URI. Under the None policy the result
// is Good without a look at the certificates, the nonce or the signature.
tagEnumStatusCode FoundationStack::validateSignature(const std::string& securityPolicyUri,
                                                     const ByteStringStruct& signerCertificate,
                                                     const ByteStringStruct& ownCertificate,
                                                     const ByteStringStruct& nonce,
                                                     const OpcUa_SignatureData& signature) {
    if (IsNonePolicy(securityPolicyUri)) return QxStatus(OpcUa_Good);
    KwCmnPointer<FoundationStack> stack = instance();
    OpcUa_CryptoProvider* provider = nullptr;
    const tagEnumStatusCode status =
        stack.isNull() ? QxStatus(OpcUa_BadOutOfMemory) : stack->getCryptoProvider(provider, securityPolicyUri);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "Failed to get crypto provider: " << QxGetEnumStatusCodeString(status));
        return status;
    }
    return validateSignature(provider, signerCertificate, ownCertificate, nonce, signature);
}

// Asks the stack twice: first for the length of the key, then for the key itself in a buffer of
// that length. key must be initialized on entry; on success the caller owns it and releases it
// with OpcUa_Key_Clear.
tagEnumStatusCode FoundationStack::getPublicKey(OpcUa_CryptoProvider* provider, const ByteStringStruct& certificate,
                                                OpcUa_Key& key) {
    OpcUa_Key_Clear(&key);
    if (provider == nullptr || !HasBytes(certificate)) return QxStatus(OpcUa_BadCertificateInvalid);
    OpcUa_ByteString bytes = Borrow(certificate);
    tagEnumStatusCode status = QxStatus(OpcUa_Crypto_GetPublicKeyFromCert(provider, &bytes, nullptr, &key));
    if (QxStatusIsBad(status)) {
        OpcUa_Key_Clear(&key);
        return status;
    }
    // Without this test a good status with no length would lead to an empty allocation, or to a
    // huge one once a negative length is cast to unsigned.
    if (key.Key.Length <= 0) {
        OpcUa_Key_Clear(&key);
        return QxStatus(OpcUa_BadCertificateInvalid);
    }
    key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.Key.Length)));
    if (key.Key.Data == nullptr) {
        // The length from the first pass has no buffer behind it, so the key is reset to its
        // initial state instead of being cleared.
        OpcUa_Key_Initialize(&key);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    status = QxStatus(OpcUa_Crypto_GetPublicKeyFromCert(provider, &bytes, nullptr, &key));
    if (QxStatusIsBad(status)) OpcUa_Key_Clear(&key);
    return status;
}

// ---------------------------------------------------------------- security configuration

tagEnumStatusCode FoundationStack::checkOwnCertificate(const OpcUa_ByteString& certificate, const OpcUa_Key& privateKey,
                                                       OwnCertificateCheck& check) {
    OpcUa_P_OpenSSL_OwnCertificateCheck answer;
    const tagEnumStatusCode status = QxStatus(
        OpcUa_P_OpenSSL_X509_CheckOwnCertificate(&certificate, &privateKey, static_cast<OpcUa_Int64>(time(nullptr)), &answer));
    // Reset before the status is looked at, so after a failure the caller finds default values and
    // not results of an earlier check. The stack's answer is read only on success.
    check = OwnCertificateCheck();
    if (QxStatusIsBad(status)) return status;
    check.keyMatches = answer.keyMatches != OpcUa_False;
    check.validity = answer.validity;
    check.notBefore = answer.notBefore;
    check.notAfter = answer.notAfter;
    return status;
}

// Checks run from cheap to costly: URL, certificate present, trust list, then the key length
// against the policy. Apart from a malformed URL and a missing stack instance, each failure is
// answered with BadConfigurationError, and the underlying status of a failed crypto call is not
// passed on.
tagEnumStatusCode FoundationStack::checkSecurityConfiguration(std::string url, const ByteStringStruct& certificate,
                                                              std::string securityPolicyUri, bool checkPkiStore) {
    std::string scheme;
    if (!parseURL(url, &scheme, nullptr, nullptr, nullptr)) {
        CRYPTO_LOG(Error, "URL is malformed: " << url);
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    const bool noMessageSecurity = securityPolicyUri.empty() || IsNonePolicy(securityPolicyUri);
    const bool https = strcasecmp(scheme.c_str(), "https") == 0;
    // With https the transport itself needs a certificate, so the checks go on even if the
    // messages are not secured. For any other scheme without message security there is nothing to
    // check.
    if (noMessageSecurity && !https) return QxStatus(OpcUa_Good);
    if (certificate.getData() == nullptr || certificate.getLength() == 0) {
        CRYPTO_LOG(Error, "Missing application instance certificate for secure connections");
        return QxStatus(OpcUa_BadConfigurationError);
    }
    KwCmnPointer<FoundationStack> stack = instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    if (checkPkiStore) {
        const char* trust = stack->m_pkiConfig.CertificateTrustListLocation;
        if (trust == nullptr || *trust == '\0') {
            CRYPTO_LOG(Error, "PkiStore must be configured for secure connections");
            return QxStatus(OpcUa_BadConfigurationError);
        }
    }
    // For https without message security the check ends here, since there is no policy to compare
    // the key length with.
    if (noMessageSecurity) return QxStatus(OpcUa_Good);
    OpcUa_CryptoProvider* provider = nullptr;
    if (QxStatusIsBad(stack->getCryptoProvider(provider, securityPolicyUri))) {
        CRYPTO_LOG(Error, "Failed to get crypto provider");
        return QxStatus(OpcUa_BadConfigurationError);
    }
    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    if (QxStatusIsBad(getPublicKey(provider, certificate, publicKey))) {
        CRYPTO_LOG(Error, "Failed to get public key");
        OpcUa_Key_Clear(&publicKey);
        return QxStatus(OpcUa_BadConfigurationError);
    }
    OpcUa_UInt32 bits = 0;
    const tagEnumStatusCode status = QxStatus(OpcUa_Crypto_GetAsymmetricKeyLength(provider, publicKey, &bits));
    // Only the bit count is needed from here on, so the key is released before the status test and
    // no later return has to do it.
    OpcUa_Key_Clear(&publicKey);
    if (QxStatusIsBad(status)) {
        CRYPTO_LOG(Error, "GetAsymmetricKeyLength failed (Certificate key length may match encryption key length)");
        return QxStatus(OpcUa_BadConfigurationError);
    }
    // The provider's limits are in bytes and the certificate's key length in bits, hence the
    // factor 8. Limits of 128 and 256 allow 1024 to 2048 bits, both ends included; a 3072-bit key
    // is refused.
    const unsigned long long maximum = 8ull * static_cast<unsigned long long>(provider->MaximumAsymmetricKeyLength);
    const unsigned long long minimum = 8ull * static_cast<unsigned long long>(provider->MinimumAsymmetricKeyLength);
    if (bits > maximum || bits < minimum) {
        CRYPTO_LOG(Error, "Certificate key length does not match encryption key length");
        return QxStatus(OpcUa_BadConfigurationError);
    }
    return status;
}
