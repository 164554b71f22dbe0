/* The symmetric half of the security policies: digests, HMAC signatures,
 * AES-CBC without padding, random keys, the P_SHA1 and P_SHA256 key
 * derivation and the derivation of a secure channel's two key sets.
 *
 * Where an output buffer pointer is null an operation only writes the length
 * its output will have and answers Good; the caller allocates and calls again.
 * Digests and HMAC outputs are written without capacity check: the caller's
 * buffer holds the digest size. */
#ifndef OPCUA_P_OPENSSL_SYMMETRIC_H_
#define OPCUA_P_OPENSSL_SYMMETRIC_H_

#include "opcua_crypto.h"

OPCUA_BEGIN_EXTERN_C

/* Null: nothing. Otherwise frees the bytes; Data null, Length -1. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_ByteString_Clear(OpcUa_ByteString* a_pValue);
/* Clears the key bytes as above and sets the type to 0. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Key_Clear(OpcUa_Key* a_pKey);

#define OPCUA_P_OPENSSL_DIGEST(xName)                                                                          \
    OPCUA_EXPORT OpcUa_StatusCode xName(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,               \
                                        OpcUa_UInt32 a_dataLen, OpcUa_Byte* a_pMessageDigest)
OPCUA_P_OPENSSL_DIGEST(OpcUa_P_OpenSSL_SHA1_Generate);
OPCUA_P_OPENSSL_DIGEST(OpcUa_P_OpenSSL_SHA2_224_Generate);
OPCUA_P_OPENSSL_DIGEST(OpcUa_P_OpenSSL_SHA2_256_Generate);
OPCUA_P_OPENSSL_DIGEST(OpcUa_P_OpenSSL_SHA2_384_Generate);
OPCUA_P_OPENSSL_DIGEST(OpcUa_P_OpenSSL_SHA2_512_Generate);
#undef OPCUA_P_OPENSSL_DIGEST

/* HMAC over the data with the key's bytes; the output's Length becomes the
 * digest size. */
#define OPCUA_P_OPENSSL_HMAC(xName)                                                                            \
    OPCUA_EXPORT OpcUa_StatusCode xName(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pData,               \
                                        OpcUa_UInt32 a_dataLen, OpcUa_Key* a_pKey, OpcUa_ByteString* a_pMac)
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA1_Generate);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA2_224_Generate);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA2_256_Generate);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA2_384_Generate);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA2_512_Generate);
/* The providers' SymmetricSign and SymmetricVerify. Verification compares in
 * constant time and answers BadSignatureInvalid for a mismatch. */
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA1_Sign);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA1_Verify);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA256_Sign);
OPCUA_P_OPENSSL_HMAC(OpcUa_P_OpenSSL_HMAC_SHA256_Verify);
#undef OPCUA_P_OPENSSL_HMAC

/* AES-CBC over whole 16-byte blocks, no padding. The key's Length picks
 * AES-128, -192 or -256; the 16-byte vector is not changed. The output may be
 * the input. The policy variants insist on their key length (Bad otherwise). */
#define OPCUA_P_OPENSSL_AES(xName)                                                                             \
    OPCUA_EXPORT OpcUa_StatusCode xName(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pPlainText,          \
                                        OpcUa_UInt32 a_plainTextLen, OpcUa_Key* a_key, OpcUa_Byte* a_pInitialVector, \
                                        OpcUa_Byte* a_pCipherText, OpcUa_UInt32* a_pCipherTextLen)
OPCUA_P_OPENSSL_AES(OpcUa_P_OpenSSL_AES_CBC_Encrypt);
OPCUA_P_OPENSSL_AES(OpcUa_P_OpenSSL_AES_CBC_Decrypt);
OPCUA_P_OPENSSL_AES(OpcUa_P_OpenSSL_AES_128_CBC_Encrypt);
OPCUA_P_OPENSSL_AES(OpcUa_P_OpenSSL_AES_128_CBC_Decrypt);
OPCUA_P_OPENSSL_AES(OpcUa_P_OpenSSL_AES_256_CBC_Encrypt);
OPCUA_P_OPENSSL_AES(OpcUa_P_OpenSSL_AES_256_CBC_Decrypt);
#undef OPCUA_P_OPENSSL_AES

/* Random key bytes (at most 1024; a negative length takes the policy's
 * symmetric key length). A failing random generator answers Bad. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_Random_Key_Generate(OpcUa_CryptoProvider* a_pProvider,
                                                                  OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey);

/* P_SHA1 / P_SHA256 output of at most 512 bytes (a negative length takes the
 * policy's symmetric key length) into the key's bytes, whose Length is the
 * capacity (too small: BadOutOfRange). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_Random_Key_Derive(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString a_secret, OpcUa_ByteString a_seed,
                                                                OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_Random_Key_PSHA256_Derive(OpcUa_CryptoProvider* a_pProvider,
                                                                       OpcUa_ByteString a_secret,
                                                                       OpcUa_ByteString a_seed,
                                                                       OpcUa_Int32 a_keyLen, OpcUa_Key* a_pKey);

/* P_SHA state: secret length, seed length, the running value A, then the seed
 * and the secret bytes in the same allocation (A and the seed adjacent). Free
 * it with OpcUa_P_Memory_Free. */
typedef struct _OpcUa_P_OpenSSL_PSHA1_Ctx
{
    OpcUa_UInt32 secret_len;
    OpcUa_UInt32 seed_len;
    OpcUa_Byte A[20];
} OpcUa_P_OpenSSL_PSHA1_Ctx;

typedef struct _OpcUa_P_OpenSSL_PSHA256_Ctx
{
    OpcUa_UInt32 secret_len;
    OpcUa_UInt32 seed_len;
    OpcUa_Byte A[32];
} OpcUa_P_OpenSSL_PSHA256_Ctx;

OPCUA_EXPORT OpcUa_P_OpenSSL_PSHA1_Ctx* OpcUa_P_OpenSSL_PSHA1_Context_Create(OpcUa_Byte* a_pSecret,
                                                                            OpcUa_UInt32 a_secretLen,
                                                                            OpcUa_Byte* a_pSeed,
                                                                            OpcUa_UInt32 a_seedLen);
OPCUA_EXPORT OpcUa_P_OpenSSL_PSHA256_Ctx* OpcUa_P_OpenSSL_PSHA256_Context_Create(OpcUa_Byte* a_pSecret,
                                                                                OpcUa_UInt32 a_secretLen,
                                                                                OpcUa_Byte* a_pSeed,
                                                                                OpcUa_UInt32 a_seedLen);
/* Writes the next 20 (32) output bytes and advances A. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PSHA1_Hash_Generate(OpcUa_P_OpenSSL_PSHA1_Ctx* a_pPsha1Context,
                                                                  OpcUa_Byte* a_pHash);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PSHA256_Hash_Generate(OpcUa_P_OpenSSL_PSHA256_Ctx* a_pPsha256Context,
                                                                    OpcUa_Byte* a_pHash);

/* The first key set from (secret = second nonce, seed = first nonce), the
 * second from (secret = first nonce, seed = second nonce). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_DeriveChannelKeysets(OpcUa_CryptoProvider* a_pProvider,
                                                                   OpcUa_ByteString a_clientNonce,
                                                                   OpcUa_ByteString a_serverNonce,
                                                                   OpcUa_Int32 a_keySize,
                                                                   OpcUa_SecurityKeyset* a_pClientKeyset,
                                                                   OpcUa_SecurityKeyset* a_pServerKeyset);
/* Keys without buffer: only their lengths are set. With all three buffers:
 * one derivation of the three lengths' sum, split signing key, encryption
 * key, vector. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_DeriveChannelKeyset(OpcUa_CryptoProvider* a_pProvider,
                                                                  OpcUa_ByteString a_secret, OpcUa_ByteString a_seed,
                                                                  OpcUa_SecurityKeyset* a_pKeyset);

OPCUA_END_EXTERN_C

#endif
