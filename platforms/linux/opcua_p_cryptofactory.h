/* The crypto factory: a crypto provider for each known security policy URI
 * (None, Basic128Rsa15, Basic256, Basic256Sha256), and the None policy's
 * operations, which all answer BadNotSupported. */
#ifndef OPCUA_P_CRYPTOFACTORY_H_
#define OPCUA_P_CRYPTOFACTORY_H_

#include "opcua_crypto.h"

/* The source file wraps its definitions in the same pair of macros. Declarations and definitions
   must agree on linkage, or the exported names would not match. */
OPCUA_BEGIN_EXTERN_C

/* What a secured provider's Handle points at; lengths in bytes. The first
 * field is the default length of GenerateKey and DeriveKey. */
typedef struct _OpcUa_P_CryptoPolicyLengths
{
    /* 16 for Basic128Rsa15 (AES-128), 32 for Basic256 and Basic256Sha256 (AES-256). The table in
       the source file fills this struct by position, so fields must not be reordered without
       changing its rows. */
    OpcUa_Int32 uSymmetricKeyLength;
    /* 128 bytes, a 1024-bit RSA key, for Basic128Rsa15 and Basic256; 256 bytes, or 2048 bits, for
       Basic256Sha256. */
    OpcUa_Int32 uMinimumAsymmetricKeyLength;
    /* 512 bytes, a 4096-bit RSA key, for each of the secured policies. */
    OpcUa_Int32 uMaximumAsymmetricKeyLength;
    /* Equal to uSymmetricKeyLength in each row of the table, since the derived key feeds the same
       AES cipher. */
    OpcUa_Int32 uDerivedEncryptionKeyLength;
    /* 16, 24 and 32 for Basic128Rsa15, Basic256 and Basic256Sha256. This is the length of the HMAC
       key, not of the signature: Basic256 uses a 24-byte key and produces a 20-byte signature. */
    OpcUa_Int32 uDerivedSignatureKeyLength;
} OpcUa_P_CryptoPolicyLengths;

/* Fills the caller's record for the policy URI, which must match a known
 * URI exactly. Unknown URI: BadSecurityPolicyRejected with the record zeroed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_CryptoFactory_CreateCryptoProvider(OpcUa_StringA a_Uri,
                                                                         OpcUa_CryptoProvider* a_pProvider);
/* Frees what the provider owns and empties its slots; the numbers stay. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_CryptoFactory_DeleteCryptoProvider(OpcUa_CryptoProvider* a_pProvider);

/* The stubs from here on read no argument and write no output, so what a_pKey points at keeps its
   old content and must not be used after the call. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GenerateKey(OpcUa_CryptoProvider* a_pProvider,
                                                                    OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey);
/* Secret and seed are passed by value as byte strings; the stub neither keeps nor frees their
   data. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_DeriveKey(OpcUa_CryptoProvider* a_pProvider,
                                                                  OpcUa_ByteString a_secret, OpcUa_ByteString a_seed,
                                                                  OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey);
/* Both keysets stay as the caller left them, so there are no channel keys to use or to clear after
   this call. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_DeriveChannelKeysets(
    OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_clientNonce, OpcUa_ByteString a_serverNonce,
    OpcUa_Int32 a_keySize, OpcUa_SecurityKeyset* a_pClientKeyset, OpcUa_SecurityKeyset* a_pServerKeyset);
/* Neither key is written. The size is asked for in bits here, while the limits in
   OpcUa_P_CryptoPolicyLengths are bytes, so 2048 bits compare with 256. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GenerateAsymmetricKeyPair(OpcUa_CryptoProvider* a_pProvider,
                                                                                  OpcUa_UInt32 a_type,
                                                                                  OpcUa_UInt32 a_bits,
                                                                                  OpcUa_Key* a_pPublicKey,
                                                                                  OpcUa_Key* a_pPrivateKey);
/* Takes the key by value, and leaves *a_pBits unset; a caller must not take an old value there for
   a length. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetAsymmetricKeyLength(OpcUa_CryptoProvider* a_pProvider,
                                                                               OpcUa_Key a_publicKey,
                                                                               OpcUa_UInt32* a_pBits);
/* Each array comes with its own count, and the subject's public key stands apart from the issuer's
   private key. As the two keys have the same type, the compiler does not notice if they are
   swapped. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_CreateCertificate(
    OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_serialNumber, OpcUa_UInt32 a_validToInSec,
    OpcUa_P_Crypto_NameEntry* a_pNameEntries, OpcUa_UInt32 a_nameEntriesCount, OpcUa_Key a_subjectPublicKey,
    OpcUa_P_Crypto_Extension* a_pExtensions, OpcUa_UInt32 a_extensionsCount, OpcUa_UInt32 a_signatureDigestBits,
    OpcUa_Key a_issuerPrivateKey, OpcUa_ByteString* a_pCertificate);
/* Fails even for a well-formed certificate, because the bytes are never parsed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetPublicKeyFromCert(OpcUa_CryptoProvider* a_pProvider,
                                                                             OpcUa_ByteString* a_pCertificate,
                                                                             OpcUa_StringA a_password,
                                                                             OpcUa_Key* a_pPublicKey);
/* The signature record is not filled in, so it holds nothing to release on behalf of this call. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetSignatureFromCert(OpcUa_CryptoProvider* a_pProvider,
                                                                             OpcUa_ByteString* a_pCertificate,
                                                                             OpcUa_Signature* a_pSignature);
/* No thumbprint is computed or sized; a first call made to learn the length fails as well. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_GetCertificateThumbprint(OpcUa_CryptoProvider* a_pProvider,
                                                                                 OpcUa_ByteString* a_pCertificate,
                                                                                 OpcUa_ByteString* a_pThumbprint);
/* Both symmetric ciphers take key and IV apart, and report the size through a_pOutputLen. The stub
   leaves that size alone, so it does not read as an empty result. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricEncrypt(OpcUa_CryptoProvider* a_pProvider,
                                                                         OpcUa_Byte* a_pInput,
                                                                         OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey,
                                                                         OpcUa_Byte* a_pIV, OpcUa_Byte* a_pOutput,
                                                                         OpcUa_UInt32* a_pOutputLen);
/* Same parameter list as the encrypt stub, which lets both fit one slot type; only the slot they
   are stored in tells them apart. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricDecrypt(OpcUa_CryptoProvider* a_pProvider,
                                                                         OpcUa_Byte* a_pInput,
                                                                         OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey,
                                                                         OpcUa_Byte* a_pIV, OpcUa_Byte* a_pOutput,
                                                                         OpcUa_UInt32* a_pOutputLen);
/* Unlike the symmetric form it has no IV parameter, so the two kinds cannot share a slot type. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricEncrypt(OpcUa_CryptoProvider* a_pProvider,
                                                                          OpcUa_Byte* a_pInput,
                                                                          OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey,
                                                                          OpcUa_Byte* a_pOutput,
                                                                          OpcUa_UInt32* a_pOutputLen);
/* The output buffer is left untouched and never holds a copy of the input. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricDecrypt(OpcUa_CryptoProvider* a_pProvider,
                                                                          OpcUa_Byte* a_pInput,
                                                                          OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey,
                                                                          OpcUa_Byte* a_pOutput,
                                                                          OpcUa_UInt32* a_pOutputLen);
/* Takes data as pointer and length, whereas the asymmetric form below takes one byte string. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricSign(OpcUa_CryptoProvider* a_pProvider,
                                                                      OpcUa_Byte* a_pData, OpcUa_UInt32 a_dataLen,
                                                                      OpcUa_Key* a_pKey,
                                                                      OpcUa_ByteString* a_pSignature);
/* The bad status means that no check took place, not that the signature was compared and found
   different. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_SymmetricVerify(OpcUa_CryptoProvider* a_pProvider,
                                                                        OpcUa_Byte* a_pData, OpcUa_UInt32 a_dataLen,
                                                                        OpcUa_Key* a_pKey,
                                                                        OpcUa_ByteString* a_pSignature);
/* No signature bytes are produced and the length in *a_pSignature does not change. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricSign(OpcUa_CryptoProvider* a_pProvider,
                                                                       OpcUa_ByteString a_data, OpcUa_Key* a_pKey,
                                                                       OpcUa_ByteString* a_pSignature);
/* As with the symmetric form, success is never reported, so a caller cannot mistake unsigned data
   for verified data. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Crypto_NoSecurity_AsymmetricVerify(OpcUa_CryptoProvider* a_pProvider,
                                                                         OpcUa_ByteString a_data, OpcUa_Key* a_pKey,
                                                                         OpcUa_ByteString* a_pSignature);
/* Exported like the stubs above; no provider uses it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_NoSecurity_GetAsymmetricKeyLength(OpcUa_CryptoProvider* a_pProvider,
                                                                                OpcUa_Key a_publicKey,
                                                                                OpcUa_UInt32* a_pBits);

OPCUA_END_EXTERN_C

#endif
