/* The stack's view of cryptography: keys, signatures, channel key sets and
 * the crypto provider, a record of one security policy's lengths,
 * algorithm codes and operations.
 *
 * The platform layer fills a provider for a security policy URI; every layer
 * above calls its operations only through the OpcUa_Crypto_* dispatch
 * functions below, which refuse a missing provider (BadInvalidArgument) and
 * an empty slot (BadNotSupported) and otherwise pass everything through. */
#ifndef OPCUA_CRYPTO_H_
#define OPCUA_CRYPTO_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"

/* C linkage covers the slot types as well as the functions, so C and C++ code can both use this
   header. */
OPCUA_BEGIN_EXTERN_C

/* The four security policies the stack knows. */
#define OpcUa_SecurityPolicy_None "http://opcfoundation.org/UA/SecurityPolicy#None"
#define OpcUa_SecurityPolicy_Basic128Rsa15 "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15"
#define OpcUa_SecurityPolicy_Basic256 "http://opcfoundation.org/UA/SecurityPolicy#Basic256"
#define OpcUa_SecurityPolicy_Basic256Sha256 "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"

/* Key types. Types below OpcUa_Crypto_KeyType_FirstHandle hold their material
 * as bytes; types from there on hold a platform handle in Key.Data that only
 * the key's own fpClearHandle can release. */
#define OpcUa_Crypto_KeyType_Invalid 0u
#define OpcUa_Crypto_KeyType_Symmetric 1u   /* random or derived key bytes */
#define OpcUa_Crypto_KeyType_Rsa_Private 5u /* PKCS#1 RSAPrivateKey, DER */
#define OpcUa_Crypto_KeyType_Rsa_Public 6u  /* PKCS#1 RSAPublicKey, DER */
#define OpcUa_Crypto_KeyType_FirstHandle 20u

/* The only key-pair algorithm: RSA. */
#define OpcUa_Crypto_Rsa_Id 19u

/* Algorithm codes of a provider's four algorithm fields. */
#define OpcUa_Crypto_AlgId_None 0
#define OpcUa_Crypto_AlgId_Aes128Cbc 1
#define OpcUa_Crypto_AlgId_Aes256Cbc 2
#define OpcUa_Crypto_AlgId_RsaPkcs15 3
#define OpcUa_Crypto_AlgId_RsaOaep 4
#define OpcUa_Crypto_AlgId_RsaPkcs15Sha1 6
#define OpcUa_Crypto_AlgId_RsaPkcs15Sha256 7
#define OpcUa_Crypto_AlgId_HmacSha1 8
#define OpcUa_Crypto_AlgId_HmacSha256 9

typedef struct OpcUa_Crypto_Key_ OpcUa_Key;

/* Releases the platform handle of a key of a handle type. */
typedef OpcUa_Void(OpcUa_Key_PfnClearHandle)(OpcUa_Key* a_pKey);

/* Key material together with the means of releasing it. Plain assignment copies the pointer and
   not the material, so of two copies only one may go through OpcUa_Key_Clear; clearing both would
   release the same buffer or handle twice. */
struct OpcUa_Crypto_Key_
{
    /* Compared with OpcUa_Crypto_KeyType_FirstHandle on release: 6 means Key holds bytes, 20 means
       it holds a handle. It must match what Key really holds, since a handle under a low type
       would be treated as a byte buffer. */
    OpcUa_UInt32 Type;
    /* Length is -1 and Data null while nothing is held. For byte types Length also says how many
       bytes are wiped on release, so lowering it below the size of the secret leaves the rest
       unwiped. */
    OpcUa_ByteString Key;
    /* Read on release for handle types only. The function finds the handle in a_pKey->Key.Data;
       OpcUa_Key_Clear resets Data, Length and Type itself afterwards, and when this field is null
       it does just that. */
    OpcUa_Key_PfnClearHandle* fpClearHandle;
};

/* A signature with the number of its algorithm, as read from a certificate. The signing operations
   below fill a bare byte string instead, because their algorithm is already fixed by the
   provider's codes. */
typedef struct _OpcUa_Signature
{
    OpcUa_UInt32 Algorithm; /* the crypto library's number of the algorithm, 0 when unset */
    /* Belongs to the record: OpcUa_Signature_Clear releases it, so it must not point to memory
       that another owner frees. */
    OpcUa_ByteString Signature;
} OpcUa_Signature;

/* A secure channel keeps one of these per direction. */
typedef struct _OpcUa_SecurityKeyset
{
    /* The key for SymmetricSign and SymmetricVerify. Both ends of a channel need the same bytes,
       as an HMAC is checked by computing it again. */
    OpcUa_Key SigningKey;
    /* Used together with the initialization vector below: by SymmetricEncrypt on the sending side
       and by SymmetricDecrypt on the receiving side. */
    OpcUa_Key EncryptionKey;
    /* Kept as an OpcUa_Key so that it is set up and wiped like the other two. The cipher
       operations take the vector as a bare byte pointer, so it is Key.Data that goes to them,
       without its length: for AES in CBC mode it must hold one full block, 16 bytes. */
    OpcUa_Key InitializationVector;
} OpcUa_SecurityKeyset;

/* One subject name entry of a certificate to build: field name ("CN", "O",
 * "commonName", ...) and its UTF-8 value. */
typedef struct _OpcUa_P_Crypto_NameEntry
{
    OpcUa_StringA Name;
    OpcUa_StringA Value;
} OpcUa_P_Crypto_NameEntry;

/* One extension of a certificate to build, in the crypto library's extension
 * text syntax: name ("subjectAltName") and value ("URI:urn:x,DNS:host"). */
typedef struct _OpcUa_P_Crypto_Extension
{
    OpcUa_StringA Name;
    OpcUa_StringA Value;
} OpcUa_P_Crypto_Extension;

/* Declared ahead of its body because each operation type takes a provider pointer, and the body in
   turn needs the operation types. */
struct _OpcUa_CryptoProvider;
typedef struct _OpcUa_CryptoProvider OpcUa_CryptoProvider;

/* Operation slots. Lengths are bytes; where an output buffer is null the
 * operation only reports the length its output will have. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnGenerateKey)(OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_keyLen,
                                                      OpcUa_Key* a_pKey);
/* Like its neighbours, this names a function type and not a pointer, which is why the provider's
   fields add the asterisk. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnDeriveKey)(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_secret,
                                                    OpcUa_ByteString a_seed, OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey);
/* Both ends must pass the nonces in the same roles, client first, even though each end made only
   one of them; otherwise their key sets would not match. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnDeriveChannelKeysets)(OpcUa_CryptoProvider* a_pProvider,
                                                               OpcUa_ByteString a_clientNonce,
                                                               OpcUa_ByteString a_serverNonce, OpcUa_Int32 a_keySize,
                                                               OpcUa_SecurityKeyset* a_pClientKeyset,
                                                               OpcUa_SecurityKeyset* a_pServerKeyset);
/* a_type takes an algorithm number, OpcUa_Crypto_Rsa_Id (19), which is unrelated to the key types
   although 20 is the first handle type. a_bits counts bits, so 2048 asks for a 256-byte RSA
   modulus. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnGenerateAsymmetricKeypair)(OpcUa_CryptoProvider* a_pProvider,
                                                                    OpcUa_UInt32 a_type, OpcUa_UInt32 a_bits,
                                                                    OpcUa_Key* a_pPublicKey,
                                                                    OpcUa_Key* a_pPrivateKey);
/* Reports bits, where buffer lengths are bytes: a result of 2048 means RSA blocks and signatures
   of 2048 / 8 = 256 bytes. The key is a copy that shares its Data with the caller's, so the
   operation must not clear it. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnGetAsymmetricKeyLength)(OpcUa_CryptoProvider* a_pProvider,
                                                                 OpcUa_Key a_publicKey, OpcUa_UInt32* a_pBits);
/* The certificate carries the subject's public key and is signed with the issuer's private key; in
   a self-signed one the two belong to the same pair. Both keys arrive as copies sharing the
   caller's material and must not be cleared by the operation. The validity, the two counts and the
   digest size are all OpcUa_UInt32, so the compiler does not catch a wrong order. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnCreateCertificate)(
    OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_serialNumber, OpcUa_UInt32 a_validToInSec,
    OpcUa_P_Crypto_NameEntry* a_pNameEntries, OpcUa_UInt32 a_nameEntriesCount, OpcUa_Key a_subjectPublicKey,
    OpcUa_P_Crypto_Extension* a_pExtensions, OpcUa_UInt32 a_extensionsCount, OpcUa_UInt32 a_signatureDigestBits,
    OpcUa_Key a_issuerPrivateKey, OpcUa_ByteString* a_pCertificate);
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnGetPublicKeyFromCert)(OpcUa_CryptoProvider* a_pProvider,
                                                               OpcUa_ByteString* a_pCertificate,
                                                               OpcUa_StringA a_password, OpcUa_Key* a_pPublicKey);
/* The output is a whole signature record, so it should be initialized before the call and cleared
   by the caller afterwards. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnGetSignatureFromCert)(OpcUa_CryptoProvider* a_pProvider,
                                                               OpcUa_ByteString* a_pCertificate,
                                                               OpcUa_Signature* a_pSignature);
/* Certificate and thumbprint have the same pointer type; the first is read and the second written,
   and a swap would compile. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnGetCertificateThumbprint)(OpcUa_CryptoProvider* a_pProvider,
                                                                   OpcUa_ByteString* a_pCertificate,
                                                                   OpcUa_ByteString* a_pThumbprint);
/* One type serves encryption and decryption. A caller that does not know the output size calls
   twice: first with a null a_pOutput to learn it through a_pOutputLen, then with a buffer of at
   least that size. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnSymmetricCipher)(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                          OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey,
                                                          OpcUa_Byte* a_pIV, OpcUa_Byte* a_pOutput,
                                                          OpcUa_UInt32* a_pOutputLen);
/* Takes no initialization vector, as RSA has none. Padding uses up part of each RSA block, so
   encrypted output is longer than its input: with PKCS#1 v1.5 and a 2048-bit key, at most 256 - 11
   = 245 input bytes fit a 256-byte block. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnAsymmetricCipher)(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,
                                                           OpcUa_UInt32 a_inputLen, OpcUa_Key* a_pKey,
                                                           OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen);
/* Signing writes a_pSignature and verifying reads it, so the pointer cannot be const in this
   shared type. */
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnSymmetricSignature)(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,
                                                             OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                             OpcUa_ByteString* a_pSignature);
typedef OpcUa_StatusCode(OpcUa_Crypto_PfnAsymmetricSignature)(OpcUa_CryptoProvider* a_pProvider,
                                                              OpcUa_ByteString a_data, OpcUa_Key* a_pKey,
                                                              OpcUa_ByteString* a_pSignature);

/* Each slot gets the provider as its first argument, so one function can serve several policies by
   reading the lengths and codes kept here. A new operation needs a function type above, a slot
   here and a dispatch function naming that slot. The slots must be assigned or zeroed before use,
   since only a null slot can be recognized as empty. */
struct _OpcUa_CryptoProvider
{
    OpcUa_StringA Name; /* owned copy of the policy URI */
    OpcUa_Void* Handle; /* the policy's length record; null for None */
    OpcUa_Int32 SymmetricKeyLength;
    /* The two bounds are data only: the dispatch functions do not compare a key with them, so a
       key outside the range is not stopped there. */
    OpcUa_Int32 MinimumAsymmetricKeyLength;
    OpcUa_Int32 MaximumAsymmetricKeyLength;
    OpcUa_Int32 DerivedEncryptionKeyLength;
    OpcUa_Int32 DerivedSignatureKeyLength;
    /* A full HMAC is 20 bytes with SHA-1 and 32 bytes with SHA-256, so this has to agree with
       SymmetricSignatureAlgorithmId. */
    OpcUa_Int32 SymmetricSignatureLength;
    /* The four code fields draw on one list of OpcUa_Crypto_AlgId_ values, each on its own part of
       it: here RsaPkcs15Sha1 (6), RsaPkcs15Sha256 (7) or None (0). */
    OpcUa_Int32 AsymmetricSignatureAlgorithmId;
    /* RsaPkcs15 (3) or RsaOaep (4), which leave different room for data: OAEP with SHA-1 takes 42
       bytes of a block, so a 2048-bit key carries 256 - 42 = 214 bytes. */
    OpcUa_Int32 AsymmetricEncryptionAlgorithmId;
    OpcUa_Int32 SymmetricSignatureAlgorithmId;
    /* Aes128Cbc (1) goes with a 16-byte key and Aes256Cbc (2) with a 32-byte key. */
    OpcUa_Int32 SymmetricEncryptionAlgorithmId;
    OpcUa_Crypto_PfnGenerateKey* GenerateKey;
    OpcUa_Crypto_PfnDeriveKey* DeriveKey;
    OpcUa_Crypto_PfnDeriveChannelKeysets* DeriveChannelKeysets;
    OpcUa_Crypto_PfnGenerateAsymmetricKeypair* GenerateAsymmetricKeypair;
    OpcUa_Crypto_PfnGetAsymmetricKeyLength* GetAsymmetricKeyLength;
    OpcUa_Crypto_PfnCreateCertificate* CreateCertificate;
    OpcUa_Crypto_PfnGetPublicKeyFromCert* GetPublicKeyFromCert;
    OpcUa_Crypto_PfnGetSignatureFromCert* GetSignatureFromCert;
    OpcUa_Crypto_PfnGetCertificateThumbprint* GetCertificateThumbprint;
    OpcUa_Crypto_PfnSymmetricCipher* SymmetricEncrypt;
    OpcUa_Crypto_PfnSymmetricCipher* SymmetricDecrypt;
    OpcUa_Crypto_PfnAsymmetricCipher* AsymmetricEncrypt;
    OpcUa_Crypto_PfnAsymmetricCipher* AsymmetricDecrypt;
    OpcUa_Crypto_PfnSymmetricSignature* SymmetricSign;
    OpcUa_Crypto_PfnSymmetricSignature* SymmetricVerify;
    OpcUa_Crypto_PfnAsymmetricSignature* AsymmetricSign;
    OpcUa_Crypto_PfnAsymmetricSignature* AsymmetricVerify;
};

/* Key, signature and key set records. Initialize needs its argument; Clear
 * accepts null. */
OPCUA_EXPORT OpcUa_Void OpcUa_Key_Initialize(OpcUa_Key* a_pKey);
OPCUA_EXPORT OpcUa_Void OpcUa_Key_Clear(OpcUa_Key* a_pKey);
/* Meant for a fresh record; on a filled one it would drop the pointer without releasing the bytes. */
OPCUA_EXPORT OpcUa_Void OpcUa_Signature_Initialize(OpcUa_Signature* a_pSignature);
OPCUA_EXPORT OpcUa_Void OpcUa_Signature_Clear(OpcUa_Signature* a_pSignature);
OPCUA_EXPORT OpcUa_Void OpcUa_SecurityKeyset_Initialize(OpcUa_SecurityKeyset* a_pKeyset);
OPCUA_EXPORT OpcUa_Void OpcUa_SecurityKeyset_Clear(OpcUa_SecurityKeyset* a_pKeyset);

/* Dispatch functions, one per provider slot. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_GenerateKey(OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_keyLen,
                                                       OpcUa_Key* a_pKey);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_DeriveKey(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_secret,
                                                     OpcUa_ByteString a_seed, OpcUa_Int32 a_keyLen,
                                                     OpcUa_Key* a_pKey);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_DeriveChannelKeysets(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString a_clientNonce,
                                                                OpcUa_ByteString a_serverNonce,
                                                                OpcUa_Int32 a_keySize,
                                                                OpcUa_SecurityKeyset* a_pClientKeyset,
                                                                OpcUa_SecurityKeyset* a_pServerKeyset);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_GenerateAsymmetricKeypair(OpcUa_CryptoProvider* a_pProvider,
                                                                     OpcUa_UInt32 a_type, OpcUa_UInt32 a_bits,
                                                                     OpcUa_Key* a_pPublicKey,
                                                                     OpcUa_Key* a_pPrivateKey);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_GetAsymmetricKeyLength(OpcUa_CryptoProvider* a_pProvider,
                                                                  OpcUa_Key a_publicKey, OpcUa_UInt32* a_pBits);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_CreateCertificate(
    OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_serialNumber, OpcUa_UInt32 a_validToInSec,
    OpcUa_P_Crypto_NameEntry* a_pNameEntries, OpcUa_UInt32 a_nameEntriesCount, OpcUa_Key a_subjectPublicKey,
    OpcUa_P_Crypto_Extension* a_pExtensions, OpcUa_UInt32 a_extensionsCount, OpcUa_UInt32 a_signatureDigestBits,
    OpcUa_Key a_issuerPrivateKey, OpcUa_ByteString* a_pCertificate);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_GetPublicKeyFromCert(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString* a_pCertificate,
                                                                OpcUa_StringA a_password, OpcUa_Key* a_pPublicKey);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_GetSignatureFromCert(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString* a_pCertificate,
                                                                OpcUa_Signature* a_pSignature);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_GetCertificateThumbprint(OpcUa_CryptoProvider* a_pProvider,
                                                                    OpcUa_ByteString* a_pCertificate,
                                                                    OpcUa_ByteString* a_pThumbprint);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_SymmetricEncrypt(OpcUa_CryptoProvider* a_pProvider,
                                                            OpcUa_Byte* a_pInput, OpcUa_UInt32 a_inputLen,
                                                            OpcUa_Key* a_pKey, OpcUa_Byte* a_pIV,
                                                            OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_SymmetricDecrypt(OpcUa_CryptoProvider* a_pProvider,
                                                            OpcUa_Byte* a_pInput, OpcUa_UInt32 a_inputLen,
                                                            OpcUa_Key* a_pKey, OpcUa_Byte* a_pIV,
                                                            OpcUa_Byte* a_pOutput, OpcUa_UInt32* a_pOutputLen);
/* The key is the receiver's public key; only the matching private key, given to
   OpcUa_Crypto_AsymmetricDecrypt, recovers the input. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_AsymmetricEncrypt(OpcUa_CryptoProvider* a_pProvider,
                                                             OpcUa_Byte* a_pInput, OpcUa_UInt32 a_inputLen,
                                                             OpcUa_Key* a_pKey, OpcUa_Byte* a_pOutput,
                                                             OpcUa_UInt32* a_pOutputLen);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_AsymmetricDecrypt(OpcUa_CryptoProvider* a_pProvider,
                                                             OpcUa_Byte* a_pInput, OpcUa_UInt32 a_inputLen,
                                                             OpcUa_Key* a_pKey, OpcUa_Byte* a_pOutput,
                                                             OpcUa_UInt32* a_pOutputLen);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_SymmetricSign(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,
                                                         OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                         OpcUa_ByteString* a_pSignature);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_SymmetricVerify(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,
                                                           OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey,
                                                           OpcUa_ByteString* a_pSignature);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_AsymmetricSign(OpcUa_CryptoProvider* a_pProvider,
                                                          OpcUa_ByteString a_data, OpcUa_Key* a_pKey,
                                                          OpcUa_ByteString* a_pSignature);
/* The key is the signer's public key; for a peer known by its certificate,
   OpcUa_Crypto_GetPublicKeyFromCert supplies it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Crypto_AsymmetricVerify(OpcUa_CryptoProvider* a_pProvider,
                                                            OpcUa_ByteString a_data, OpcUa_Key* a_pKey,
                                                            OpcUa_ByteString* a_pSignature);

OPCUA_END_EXTERN_C

#endif
