/*
 * Sets up and tears down the key, signature and key set records, and gives C callers a plain
 * function for each operation of a crypto provider. A record goes through its Initialize function
 * first, may then be filled by an operation, and ends in its Clear function, which relies on the
 * fields having been set. The key set functions run their three keys through the single-key ones.
 * The operation functions keep no state: each names one provider slot by member pointer, and
 * OpcUaProviderDispatch::call makes the call, so its status code comes back unchanged.
 */
#include "opcua_crypto.h"

#include <string.h>

#include "opcua_provider_dispatch.h"

// The dispatch header stays above this line, since C++ does not allow a template to be declared
// inside a C linkage block.
OPCUA_BEGIN_EXTERN_C

OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* a_pKey)
{
    // The fields are overwritten without being read, so raw memory is acceptable here, but a key
    // that still holds material must go through OpcUa_Key_Clear first or its buffer or handle is
    // lost.
    a_pKey->Type = OpcUa_Crypto_KeyType_Invalid;
    // Length -1 with null Data marks an absent byte string, as distinct from an empty one of
    // length 0.
    a_pKey->Key.Length = -1;
    a_pKey->Key.Data = OpcUa_Null;
    a_pKey->fpClearHandle = OpcUa_Null;
}

// Type alone picks the release path: a symmetric key (1) or an RSA key (5 or 6) is wiped and its
// bytes released, while a type of 20 or more is handed to its callback. Type becomes Invalid (0)
// last, which is below 20, so a second call takes the byte path and does not reach the callback
// again, even though fpClearHandle keeps its value.
OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* a_pKey)
{
    if (a_pKey == OpcUa_Null) {
        return;
    }
    if (a_pKey->Type < OpcUa_Crypto_KeyType_FirstHandle) {
        /* Key bytes do not linger in freed memory. The stack core reaches
         * OpenSSL only through the platform layer: the C library's zeroing,
         * which the compiler may not drop, serves here. */
        if (a_pKey->Key.Data != OpcUa_Null && a_pKey->Key.Length > 0) {
            // The wipe must come before OpcUa_ByteString_Clear, which gives up the buffer. The
            // length test also guards the cast: -1 turned into size_t would become the largest
            // possible size.
            explicit_bzero(a_pKey->Key.Data, static_cast<size_t>(a_pKey->Key.Length));
        }
        OpcUa_ByteString_Clear(&a_pKey->Key);
    } else {
        if (a_pKey->fpClearHandle != OpcUa_Null) {
            // The callback gets the whole key, not just the handle, and must leave the OpcUa_Key
            // record itself alive, because its fields are written after it returns.
            a_pKey->fpClearHandle(a_pKey);
        }
        /* The handle is gone either way; never leave it for a second release. */
        a_pKey->Key.Data = OpcUa_Null;
        a_pKey->Key.Length = -1;
    }
    a_pKey->Type = OpcUa_Crypto_KeyType_Invalid;
}

OpcUa_Void OpcUa_Signature_Initialize(OpcUa_Signature* a_pSignature)
{
    a_pSignature->Algorithm = 0;
    a_pSignature->Signature.Length = -1;
    a_pSignature->Signature.Data = OpcUa_Null;
}

// Unlike key bytes, the signature is not wiped first: it travels with the data it covers and is no
// secret.
OpcUa_Void OpcUa_Signature_Clear(OpcUa_Signature* a_pSignature)
{
    if (a_pSignature == OpcUa_Null) {
        return;
    }
    OpcUa_ByteString_Clear(&a_pSignature->Signature);
    a_pSignature->Algorithm = 0;
}

OpcUa_Void OpcUa_SecurityKeyset_Initialize(OpcUa_SecurityKeyset* a_pKeyset)
{
    OpcUa_Key_Initialize(&a_pKeyset->EncryptionKey);
    OpcUa_Key_Initialize(&a_pKeyset->InitializationVector);
    OpcUa_Key_Initialize(&a_pKeyset->SigningKey);
}

OpcUa_Void OpcUa_SecurityKeyset_Clear(OpcUa_SecurityKeyset* a_pKeyset)
{
    if (a_pKeyset == OpcUa_Null) {
        return;
    }
    // Each key is released by its own Type, so a partly filled set clears as well: a key still as
    // initialized has null Data and skips the wipe. The initialization vector is treated like the
    // two keys.
    OpcUa_Key_Clear(&a_pKeyset->SigningKey);
    OpcUa_Key_Clear(&a_pKeyset->EncryptionKey);
    OpcUa_Key_Clear(&a_pKeyset->InitializationVector);
}

OpcUa_StatusCode OpcUa_Crypto_GenerateKey(OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::GenerateKey, a_keyLen, a_pKey);
}

// Passing the secret and the seed by value copies only length and pointer, so the caller's bytes
// must last until the call returns. Both have the same type, and swapping them would still
// compile.
OpcUa_StatusCode OpcUa_Crypto_DeriveKey(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_secret,
                                        OpcUa_ByteString a_seed, OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::DeriveKey, a_secret, a_seed, a_keyLen, a_pKey);
}

// Nonces and key sets come in pairs of equal type, client before server, so the compiler does not
// notice a swapped pair.
OpcUa_StatusCode OpcUa_Crypto_DeriveChannelKeysets(OpcUa_CryptoProvider* a_pProvider,
                                                   OpcUa_ByteString a_clientNonce, OpcUa_ByteString a_serverNonce,
                                                   OpcUa_Int32 a_keySize, OpcUa_SecurityKeyset* a_pClientKeyset,
                                                   OpcUa_SecurityKeyset* a_pServerKeyset)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::DeriveChannelKeysets, a_clientNonce, a_serverNonce, a_keySize,
                a_pClientKeyset, a_pServerKeyset);
}

OpcUa_StatusCode OpcUa_Crypto_GenerateAsymmetricKeypair(OpcUa_CryptoProvider* a_pProvider, OpcUa_UInt32 a_type,
                                                        OpcUa_UInt32 a_bits, OpcUa_Key* a_pPublicKey,
                                                        OpcUa_Key* a_pPrivateKey)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::GenerateAsymmetricKeypair, a_type, a_bits, a_pPublicKey,
                a_pPrivateKey);
}

OpcUa_StatusCode OpcUa_Crypto_GetAsymmetricKeyLength(OpcUa_CryptoProvider* a_pProvider, OpcUa_Key a_publicKey,
                                                     OpcUa_UInt32* a_pBits)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::GetAsymmetricKeyLength, a_publicKey, a_pBits);
}

OpcUa_StatusCode OpcUa_Crypto_CreateCertificate(OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_serialNumber,
                                                OpcUa_UInt32 a_validToInSec, OpcUa_P_Crypto_NameEntry* a_pNameEntries,
                                                OpcUa_UInt32 a_nameEntriesCount, OpcUa_Key a_subjectPublicKey,
                                                OpcUa_P_Crypto_Extension* a_pExtensions,
                                                OpcUa_UInt32 a_extensionsCount, OpcUa_UInt32 a_signatureDigestBits,
                                                OpcUa_Key a_issuerPrivateKey, OpcUa_ByteString* a_pCertificate)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::CreateCertificate, a_serialNumber, a_validToInSec,
                a_pNameEntries, a_nameEntriesCount, a_subjectPublicKey, a_pExtensions, a_extensionsCount,
                a_signatureDigestBits, a_issuerPrivateKey, a_pCertificate);
}

OpcUa_StatusCode OpcUa_Crypto_GetPublicKeyFromCert(OpcUa_CryptoProvider* a_pProvider,
                                                   OpcUa_ByteString* a_pCertificate, OpcUa_StringA a_password,
                                                   OpcUa_Key* a_pPublicKey)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::GetPublicKeyFromCert, a_pCertificate, a_password, a_pPublicKey);
}

OpcUa_StatusCode OpcUa_Crypto_GetSignatureFromCert(OpcUa_CryptoProvider* a_pProvider,
                                                   OpcUa_ByteString* a_pCertificate, OpcUa_Signature* a_pSignature)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::GetSignatureFromCert, a_pCertificate, a_pSignature);
}

OpcUa_StatusCode OpcUa_Crypto_GetCertificateThumbprint(OpcUa_CryptoProvider* a_pProvider,
                                                       OpcUa_ByteString* a_pCertificate,
                                                       OpcUa_ByteString* a_pThumbprint)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::GetCertificateThumbprint, a_pCertificate, a_pThumbprint);
}

OpcUa_StatusCode OpcUa_Crypto_SymmetricEncrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                               OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey, OpcUa_Byte* a_pIV,
                                               OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::SymmetricEncrypt, a_pInput, a_inputLen, a_pKey, a_pIV,
                a_pOutput, a_pOutputLen);
}

// The encrypt and decrypt slots have the same type, so naming the wrong one here would compile and
// run the opposite operation.
OpcUa_StatusCode OpcUa_Crypto_SymmetricDecrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                               OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey, OpcUa_Byte* a_pIV,
                                               OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::SymmetricDecrypt, a_pInput, a_inputLen, a_pKey, a_pIV,
                a_pOutput, a_pOutputLen);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricEncrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey, OpcUa_Byte* a_pOutput,
                                                OpcUa_UInt32* a_pOutputLen)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::AsymmetricEncrypt, a_pInput, a_inputLen, a_pKey, a_pOutput,
                a_pOutputLen);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricDecrypt(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey, OpcUa_Byte* a_pOutput,
                                                OpcUa_UInt32* a_pOutputLen)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::AsymmetricDecrypt, a_pInput, a_inputLen, a_pKey, a_pOutput,
                a_pOutputLen);
}

OpcUa_StatusCode OpcUa_Crypto_SymmetricSign(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,
                                            OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey, OpcUa_ByteString* a_pSignature)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::SymmetricSign, a_pData, a_dataLen, a_pKey, a_pSignature);
}

OpcUa_StatusCode OpcUa_Crypto_SymmetricVerify(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,
                                              OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                              OpcUa_ByteString* a_pSignature)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::SymmetricVerify, a_pData, a_dataLen, a_pKey, a_pSignature);
}

OpcUa_StatusCode OpcUa_Crypto_AsymmetricSign(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_data,
                                             OpcUa_Key* a_pKey, OpcUa_ByteString* a_pSignature)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::AsymmetricSign, a_data, a_pKey, a_pSignature);
}

// The signature is input here, although its type is the same non-const pointer that signing writes
// through. The outcome comes back only in the status code, so a caller that ignores it has
// verified nothing.
OpcUa_StatusCode OpcUa_Crypto_AsymmetricVerify(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_data,
                                               OpcUa_Key* a_pKey, OpcUa_ByteString* a_pSignature)
{
    return OpcUaProviderDispatch::call(a_pProvider, &OpcUa_CryptoProvider::AsymmetricVerify, a_data, a_pKey, a_pSignature);
}

OPCUA_END_EXTERN_C
