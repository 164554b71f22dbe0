/*
 * Builds crypto providers, which are caller-owned records of function pointers, lengths and
 * algorithm ids selected by a security policy URI. Creation zeroes the record, copies the URI,
 * tests it for the None policy and then against a constant table, and fills the slots from the row
 * that matches. A secured provider owns two heap blocks, its Name and its Handle, while a None
 * provider owns just the Name, so a successful create has to be paired with one delete. The None
 * policy's slots point at the stub functions at the end, so they can be called and give a status
 * instead of being null.
 */
#include "opcua_p_cryptofactory.h"

#include <string.h>

#include "opcua_p_memory.h"
#include "opcua_p_string.h"
#include "opcua_p_openssl_rsa.h"
#include "opcua_p_openssl_symmetric.h"
#include "opcua_p_openssl_x509.h"

namespace {

/* Everything that tells one secured policy from another. */
struct SecuredPolicy {
    // Key of the row, compared as a whole by isPolicy.
    const char* uri;
    // Copied into a heap block for each provider, so a Handle never points into this constant
    // table.
    OpcUa_P_CryptoPolicyLengths lengths;
    // In bytes: 20 for the HMAC-SHA1 rows and 32 for the HMAC-SHA256 row. It is not part of the
    // lengths block, so it reaches users through the provider record alone.
    OpcUa_Int32 symmetricSignatureLength;
    // The four ids only describe the algorithms; the function pointers below do the work. Nothing
    // checks that the two agree, so an id and its functions must be changed together.
    OpcUa_Int32 asymmetricSignatureAlgorithmId;
    OpcUa_Int32 asymmetricEncryptionAlgorithmId;
    OpcUa_Int32 symmetricSignatureAlgorithmId;
    OpcUa_Int32 symmetricEncryptionAlgorithmId;
    // Basic256Sha256 uses the PSHA256 derivation here, the other two rows share
    // OpcUa_P_OpenSSL_Random_Key_Derive.
    OpcUa_Crypto_PfnDeriveKey* deriveKey;
    // Encrypt and decrypt have the same pointer type, as do sign and verify in each pair below, so
    // the compiler does not notice when two of them are swapped in a row.
    OpcUa_Crypto_PfnSymmetricCipher* symmetricEncrypt;
    OpcUa_Crypto_PfnSymmetricCipher* symmetricDecrypt;
    OpcUa_Crypto_PfnAsymmetricCipher* asymmetricEncrypt;
    OpcUa_Crypto_PfnAsymmetricCipher* asymmetricDecrypt;
    OpcUa_Crypto_PfnSymmetricSignature* symmetricSign;
    OpcUa_Crypto_PfnSymmetricSignature* symmetricVerify;
    OpcUa_Crypto_PfnAsymmetricSignature* asymmetricSign;
    OpcUa_Crypto_PfnAsymmetricSignature* asymmetricVerify;
};

// Rows are filled by position, so they must follow the member order of SecuredPolicy and, in the
// inner braces, that of OpcUa_P_CryptoPolicyLengths. For Basic256, {32, 128, 512, 32, 24} means a
// 32-byte AES key, RSA keys from 128 to 512 bytes (1024 to 4096 bits), a 32-byte derived
// encryption key and a 24-byte derived signature key. The order of the rows does not matter, since
// a URI has to match whole.
const SecuredPolicy kSecuredPolicies[] = {
    {OpcUa_SecurityPolicy_Basic128Rsa15, {16, 128, 512, 16, 16}, 20, OpcUa_Crypto_AlgId_RsaPkcs15Sha1,
     OpcUa_Crypto_AlgId_RsaPkcs15, OpcUa_Crypto_AlgId_HmacSha1, OpcUa_Crypto_AlgId_Aes128Cbc,
     OpcUa_P_OpenSSL_Random_Key_Derive, OpcUa_P_OpenSSL_AES_128_CBC_Encrypt, OpcUa_P_OpenSSL_AES_128_CBC_Decrypt,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt, OpcUa_P_OpenSSL_RSA_PKCS1_V15_Decrypt, OpcUa_P_OpenSSL_HMAC_SHA1_Sign,
     OpcUa_P_OpenSSL_HMAC_SHA1_Verify, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify},
    {OpcUa_SecurityPolicy_Basic256Sha256, {32, 256, 512, 32, 32}, 32, OpcUa_Crypto_AlgId_RsaPkcs15Sha256,
     OpcUa_Crypto_AlgId_RsaOaep, OpcUa_Crypto_AlgId_HmacSha256, OpcUa_Crypto_AlgId_Aes256Cbc,
     OpcUa_P_OpenSSL_Random_Key_PSHA256_Derive, OpcUa_P_OpenSSL_AES_256_CBC_Encrypt,
     OpcUa_P_OpenSSL_AES_256_CBC_Decrypt, OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, OpcUa_P_OpenSSL_RSA_OAEP_Decrypt,
     OpcUa_P_OpenSSL_HMAC_SHA256_Sign, OpcUa_P_OpenSSL_HMAC_SHA256_Verify, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify},
    {OpcUa_SecurityPolicy_Basic256, {32, 128, 512, 32, 24}, 20, OpcUa_Crypto_AlgId_RsaPkcs15Sha1,
     OpcUa_Crypto_AlgId_RsaOaep, OpcUa_Crypto_AlgId_HmacSha1, OpcUa_Crypto_AlgId_Aes256Cbc,
     OpcUa_P_OpenSSL_Random_Key_Derive, OpcUa_P_OpenSSL_AES_256_CBC_Encrypt, OpcUa_P_OpenSSL_AES_256_CBC_Decrypt,
     OpcUa_P_OpenSSL_RSA_OAEP_Encrypt, OpcUa_P_OpenSSL_RSA_OAEP_Decrypt, OpcUa_P_OpenSSL_HMAC_SHA1_Sign,
     OpcUa_P_OpenSSL_HMAC_SHA1_Verify, OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign,
     OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify},
};

/* Policy URIs must match whole: comparing one byte beyond the known URI
 * takes its terminating NUL into the comparison, so a longer text such as
 * the known URI with a suffix never matches. */
bool isPolicy(const char* known, const char* given)
{
    // This keeps Basic256 apart from Basic256Sha256, whose URI begins with the same text: the
    // extra byte compares the NUL of the shorter one with the 'S' of the longer one.
    return OpcUa_P_String_strncmp(known, given, static_cast<OpcUa_UInt32>(OpcUa_P_String_strlen(known)) + 1) == 0;
}

// Fills the same slots as setSecuredPolicy, but with stubs. Handle, lengths and algorithm ids are
// not set here and keep the zeros that the create function wrote beforehand.
void setNoneOperations(OpcUa_CryptoProvider* provider)
{
    provider->GenerateKey = OpcUa_P_Crypto_NoSecurity_GenerateKey;
    provider->DeriveKey = OpcUa_P_Crypto_NoSecurity_DeriveKey;
    provider->DeriveChannelKeysets = OpcUa_P_Crypto_NoSecurity_DeriveChannelKeysets;
    provider->GenerateAsymmetricKeypair = OpcUa_P_Crypto_NoSecurity_GenerateAsymmetricKeyPair;
    provider->GetAsymmetricKeyLength = OpcUa_P_Crypto_NoSecurity_GetAsymmetricKeyLength;
    provider->CreateCertificate = OpcUa_P_Crypto_NoSecurity_CreateCertificate;
    provider->GetPublicKeyFromCert = OpcUa_P_Crypto_NoSecurity_GetPublicKeyFromCert;
    provider->GetSignatureFromCert = OpcUa_P_Crypto_NoSecurity_GetSignatureFromCert;
    provider->GetCertificateThumbprint = OpcUa_P_Crypto_NoSecurity_GetCertificateThumbprint;
    provider->SymmetricEncrypt = OpcUa_P_Crypto_NoSecurity_SymmetricEncrypt;
    provider->SymmetricDecrypt = OpcUa_P_Crypto_NoSecurity_SymmetricDecrypt;
    provider->AsymmetricEncrypt = OpcUa_P_Crypto_NoSecurity_AsymmetricEncrypt;
    provider->AsymmetricDecrypt = OpcUa_P_Crypto_NoSecurity_AsymmetricDecrypt;
    provider->SymmetricSign = OpcUa_P_Crypto_NoSecurity_SymmetricSign;
    provider->SymmetricVerify = OpcUa_P_Crypto_NoSecurity_SymmetricVerify;
    provider->AsymmetricSign = OpcUa_P_Crypto_NoSecurity_AsymmetricSign;
    provider->AsymmetricVerify = OpcUa_P_Crypto_NoSecurity_AsymmetricVerify;
}

// Cannot fail: the caller allocates the lengths block beforehand and hands it over, and the
// provider owns it from then on. Slots that differ between policies come from the row, the others
// are named directly.
void setSecuredPolicy(OpcUa_CryptoProvider* provider, const SecuredPolicy& policy,
                      OpcUa_P_CryptoPolicyLengths* lengths)
{
    *lengths = policy.lengths;
    // Ownership passes here; OpcUa_P_CryptoFactory_DeleteCryptoProvider frees the block through
    // this pointer.
    provider->Handle = lengths;
    // These five numbers repeat the block behind Handle. They are separate copies, so a later
    // change to one does not reach the other.
    provider->SymmetricKeyLength = policy.lengths.uSymmetricKeyLength;
    provider->MinimumAsymmetricKeyLength = policy.lengths.uMinimumAsymmetricKeyLength;
    provider->MaximumAsymmetricKeyLength = policy.lengths.uMaximumAsymmetricKeyLength;
    provider->DerivedEncryptionKeyLength = policy.lengths.uDerivedEncryptionKeyLength;
    provider->DerivedSignatureKeyLength = policy.lengths.uDerivedSignatureKeyLength;
    provider->SymmetricSignatureLength = policy.symmetricSignatureLength;
    provider->AsymmetricSignatureAlgorithmId = policy.asymmetricSignatureAlgorithmId;
    provider->AsymmetricEncryptionAlgorithmId = policy.asymmetricEncryptionAlgorithmId;
    provider->SymmetricSignatureAlgorithmId = policy.symmetricSignatureAlgorithmId;
    provider->SymmetricEncryptionAlgorithmId = policy.symmetricEncryptionAlgorithmId;

    // Key generation, like the key pair and certificate slots below, is the same function for each
    // secured policy.
    provider->GenerateKey = OpcUa_P_OpenSSL_Random_Key_Generate;
    // Taken from the row because the derivation depends on the policy, whereas the channel keyset
    // function in the next slot is common to the three.
    provider->DeriveKey = policy.deriveKey;
    provider->DeriveChannelKeysets = OpcUa_P_OpenSSL_DeriveChannelKeysets;
    provider->GenerateAsymmetricKeypair = OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair;
    provider->GetAsymmetricKeyLength = OpcUa_P_OpenSSL_RSA_Public_GetKeyLength;
    provider->CreateCertificate = OpcUa_P_OpenSSL_X509_SelfSigned_Custom_Create;
    provider->GetPublicKeyFromCert = OpcUa_P_OpenSSL_X509_GetPublicKey;
    provider->GetSignatureFromCert = OpcUa_P_OpenSSL_X509_GetSignature;
    provider->GetCertificateThumbprint = OpcUa_P_OpenSSL_X509_GetCertificateThumbprint;
    // From here on the row decides, and its cipher functions must fit the key lengths set above:
    // AES-128 with 16 bytes, AES-256 with 32.
    provider->SymmetricEncrypt = policy.symmetricEncrypt;
    provider->SymmetricDecrypt = policy.symmetricDecrypt;
    provider->AsymmetricEncrypt = policy.asymmetricEncrypt;
    provider->AsymmetricDecrypt = policy.asymmetricDecrypt;
    provider->SymmetricSign = policy.symmetricSign;
    provider->SymmetricVerify = policy.symmetricVerify;
    provider->AsymmetricSign = policy.asymmetricSign;
    provider->AsymmetricVerify = policy.asymmetricVerify;
}

}  // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_P_CryptoFactory_CreateCryptoProvider(OpcUa_StringA a_Uri, OpcUa_CryptoProvider* a_pProvider)
{
    // Tested before anything is written, so a call refused here leaves the record as it was.
    if (a_Uri == OpcUa_Null || a_pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // From here on a failed call leaves a zeroed record, with no stale pointers in it. A record
    // still in use must be deleted first, because this drops its Name and Handle without freeing
    // them.
    memset(a_pProvider, 0, sizeof(*a_pProvider));

    const OpcUa_Int32 length = OpcUa_P_String_strlen(a_Uri);
    // Refusing the largest Int32 value as well as negative results keeps length + 1, the size with
    // the NUL, within the positive Int32 range.
    if (length < 0 || length == 0x7FFFFFFF) {
        return OpcUa_BadInvalidArgument;
    }
    // The provider keeps its own copy of the URI, so the caller's buffer may go away afterwards.
    // The copy is made before the lookup, hence an unknown URI can also end in BadOutOfMemory.
    OpcUa_StringA name =
        static_cast<OpcUa_StringA>(OpcUa_P_Memory_Alloc(static_cast<OpcUa_UInt32>(length) + 1));
    if (name == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    // The extra byte carries the terminating NUL along.
    memcpy(name, a_Uri, static_cast<size_t>(length) + 1);

    // None has no row in the table, as it has neither lengths nor algorithms. Its Handle stays
    // null and Name is its only allocation.
    if (isPolicy(OpcUa_SecurityPolicy_None, a_Uri)) {
        a_pProvider->Name = name;
        setNoneOperations(a_pProvider);
        return OpcUa_Good;
    }
    // An empty or unknown URI matches no row and falls through to the rejection below.
    for (const SecuredPolicy& policy : kSecuredPolicies) {
        if (!isPolicy(policy.uri, a_Uri)) {
            continue;
        }
        // Allocated before the record is touched, so that running out of memory still leaves the
        // record zeroed.
        auto* lengths =
            static_cast<OpcUa_P_CryptoPolicyLengths*>(OpcUa_P_Memory_Alloc(sizeof(OpcUa_P_CryptoPolicyLengths)));
        if (lengths == OpcUa_Null) {
            // The record does not hold the name yet, so a later delete could not find it; it has
            // to be freed here.
            OpcUa_P_Memory_Free(name);
            return OpcUa_BadOutOfMemory;
        }
        // Nothing can fail after this point, so the record takes over both blocks together.
        a_pProvider->Name = name;
        setSecuredPolicy(a_pProvider, policy, lengths);
        return OpcUa_Good;
    }
    // No policy took the copied name, so it is released before the URI is rejected.
    OpcUa_P_Memory_Free(name);
    return OpcUa_BadSecurityPolicyRejected;
}

// The record itself belongs to the caller and is not freed. Name and Handle must be the pointers
// that the create function stored.
OpcUa_StatusCode OpcUa_P_CryptoFactory_DeleteCryptoProvider(OpcUa_CryptoProvider* a_pProvider)
{
    if (a_pProvider == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // Handle is null for a None provider, so OpcUa_P_Memory_Free has to accept null here.
    OpcUa_P_Memory_Free(a_pProvider->Handle);
    // Cleared so that a second delete does not free the same block again.
    a_pProvider->Handle = OpcUa_Null;
    OpcUa_P_Memory_Free(a_pProvider->Name);
    a_pProvider->Name = OpcUa_Null;
    // The slots become null rather than going back to the stubs, so a deleted provider must not be
    // called through. A slot added to the two set functions needs a line here too.
    a_pProvider->GenerateKey = OpcUa_Null;
    a_pProvider->DeriveKey = OpcUa_Null;
    a_pProvider->DeriveChannelKeysets = OpcUa_Null;
    a_pProvider->GenerateAsymmetricKeypair = OpcUa_Null;
    a_pProvider->GetAsymmetricKeyLength = OpcUa_Null;
    a_pProvider->CreateCertificate = OpcUa_Null;
    a_pProvider->GetPublicKeyFromCert = OpcUa_Null;
    a_pProvider->GetSignatureFromCert = OpcUa_Null;
    a_pProvider->GetCertificateThumbprint = OpcUa_Null;
    a_pProvider->SymmetricEncrypt = OpcUa_Null;
    a_pProvider->SymmetricDecrypt = OpcUa_Null;
    a_pProvider->AsymmetricEncrypt = OpcUa_Null;
    a_pProvider->AsymmetricDecrypt = OpcUa_Null;
    a_pProvider->SymmetricSign = OpcUa_Null;
    a_pProvider->SymmetricVerify = OpcUa_Null;
    a_pProvider->AsymmetricSign = OpcUa_Null;
    a_pProvider->AsymmetricVerify = OpcUa_Null;
    return OpcUa_Good;
}

/* The None policy offers no operation at all. */
OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GenerateKey(OpcUa_CryptoProvider*, OpcUa_Int32, OpcUa_Key*)
{
    return OpcUa_BadNotSupported;
}

// Parameters are unnamed because none is read; the types must still fit the DeriveKey slot, which
// the secured policies fill with real functions.
OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_DeriveKey(OpcUa_CryptoProvider*, OpcUa_ByteString, OpcUa_ByteString,
                                                     OpcUa_Int32, OpcUa_Key*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_DeriveChannelKeysets(OpcUa_CryptoProvider*, OpcUa_ByteString,
                                                                OpcUa_ByteString, OpcUa_Int32, OpcUa_SecurityKeyset*,
                                                                OpcUa_SecurityKeyset*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GenerateAsymmetricKeyPair(OpcUa_CryptoProvider*, OpcUa_UInt32,
                                                                     OpcUa_UInt32, OpcUa_Key*, OpcUa_Key*)
{
    return OpcUa_BadNotSupported;
}

// The length is not written, so callers must look at the status before they use it.
OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetAsymmetricKeyLength(OpcUa_CryptoProvider*, OpcUa_Key, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

// The parameter list has to stay in step with OpcUa_P_OpenSSL_X509_SelfSigned_Custom_Create, as
// both are assigned to the CreateCertificate slot.
OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_CreateCertificate(OpcUa_CryptoProvider*, OpcUa_Int32, OpcUa_UInt32,
                                                             OpcUa_P_Crypto_NameEntry*, OpcUa_UInt32, OpcUa_Key,
                                                             OpcUa_P_Crypto_Extension*, OpcUa_UInt32, OpcUa_UInt32,
                                                             OpcUa_Key, OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetPublicKeyFromCert(OpcUa_CryptoProvider*, OpcUa_ByteString*,
                                                                OpcUa_StringA, OpcUa_Key*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetSignatureFromCert(OpcUa_CryptoProvider*, OpcUa_ByteString*,
                                                                OpcUa_Signature*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetCertificateThumbprint(OpcUa_CryptoProvider*, OpcUa_ByteString*,
                                                                    OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

// Does not copy the input through to the output: a caller using the None policy has to skip
// encryption itself.
OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricEncrypt(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                            OpcUa_Key*, OpcUa_Byte*, OpcUa_Byte*, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricDecrypt(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                            OpcUa_Key*, OpcUa_Byte*, OpcUa_Byte*, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricEncrypt(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                             OpcUa_Key*, OpcUa_Byte*, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricDecrypt(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                             OpcUa_Key*, OpcUa_Byte*, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricSign(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                         OpcUa_Key*, OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

// A None provider thus never confirms a signature; the caller gets a bad status whatever the data
// is.
OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricVerify(OpcUa_CryptoProvider*, OpcUa_Byte*, OpcUa_UInt32,
                                                           OpcUa_Key*, OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricSign(OpcUa_CryptoProvider*, OpcUa_ByteString, OpcUa_Key*,
                                                          OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricVerify(OpcUa_CryptoProvider*, OpcUa_ByteString, OpcUa_Key*,
                                                            OpcUa_ByteString*)
{
    return OpcUa_BadNotSupported;
}

// Behaves like OpcUa_P_Crypto_NoSecurity_GetAsymmetricKeyLength, which is the one that
// setNoneOperations installs.
OpcUa_StatusCode OpcUa_P_OpenSSL_NoSecurity_GetAsymmetricKeyLength(OpcUa_CryptoProvider*, OpcUa_Key, OpcUa_UInt32*)
{
    return OpcUa_BadNotSupported;
}

OPCUA_END_EXTERN_C
