/* RSA encryption and decryption of data of any length in blocks, PKCS#1 v1.5
 * signatures over SHA-1 and SHA-256, and the check of a public key's length
 * against a policy's limits. Keys are PKCS#1 DER: type 6 public, type 5
 * private; every call decodes them afresh. */
#ifndef OPCUA_P_OPENSSL_RSA_H_
#define OPCUA_P_OPENSSL_RSA_H_

#include "opcua_crypto.h"

OPCUA_BEGIN_EXTERN_C

/* Padding codes (the crypto library's numbers). */
#define OpcUa_P_RSA_PKCS1_PADDING 1
#define OpcUa_P_RSA_NO_PADDING 3
#define OpcUa_P_RSA_PKCS1_OAEP_PADDING 4

/* Digest codes of signatures (the crypto library's object numbers). */
#define OpcUa_P_NID_sha1 64
#define OpcUa_P_NID_sha256 672

/* Each k-byte output block holds one input chunk of k - 11 (PKCS#1 v1.5),
 * k - 42 (OAEP) or k (no padding) bytes. With a null input or output only the
 * output length is computed. On failure after the argument checks the output
 * length is 0xFFFFFFFF. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Public_Encrypt(OpcUa_CryptoProvider* a_pProvider,
                                                                 OpcUa_Byte* a_pPlainText, OpcUa_UInt32 a_plainTextLen,
                                                                 OpcUa_Key* a_publicKey, OpcUa_Int16 a_padding,
                                                                 OpcUa_Byte* a_pCipherText,
                                                                 OpcUa_UInt32* a_pCipherTextLen);
/* Decrypts k-byte blocks (the output may be the input); a block that does
 * not decrypt is reported once at the end as BadSignatureInvalid while the
 * others are still decrypted. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Private_Decrypt(OpcUa_CryptoProvider* a_pProvider,
                                                                  OpcUa_Byte* a_pCipherText,
                                                                  OpcUa_UInt32 a_cipherTextLen,
                                                                  OpcUa_Key* a_privateKey, OpcUa_Int16 a_padding,
                                                                  OpcUa_Byte* a_pPlainText,
                                                                  OpcUa_UInt32* a_pPlainTextLen);

#define OPCUA_P_OPENSSL_RSA_CIPHER(xName)                                                                      \
    OPCUA_EXPORT OpcUa_StatusCode xName(OpcUa_CryptoProvider* a_pProvider, OpcUa_Byte* a_pInput,              \
                                        OpcUa_UInt32 a_inputLen, OpcUa_Key* a_key, OpcUa_Byte* a_pOutput,      \
                                        OpcUa_UInt32* a_pOutputLen)
OPCUA_P_OPENSSL_RSA_CIPHER(OpcUa_P_OpenSSL_RSA_PKCS1_V15_Encrypt);
OPCUA_P_OPENSSL_RSA_CIPHER(OpcUa_P_OpenSSL_RSA_PKCS1_V15_Decrypt);
OPCUA_P_OPENSSL_RSA_CIPHER(OpcUa_P_OpenSSL_RSA_OAEP_Encrypt);
OPCUA_P_OPENSSL_RSA_CIPHER(OpcUa_P_OpenSSL_RSA_OAEP_Decrypt);
#undef OPCUA_P_OPENSSL_RSA_CIPHER

/* PKCS#1 v1.5 signature of a digest; the signature's Length on entry is its
 * buffer's capacity and must hold k bytes. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Private_Sign(OpcUa_CryptoProvider* a_pProvider,
                                                               OpcUa_ByteString a_data, OpcUa_Key* a_privateKey,
                                                               OpcUa_Int a_digestCode,
                                                               OpcUa_ByteString* a_pSignature);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Public_Verify(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString a_data, OpcUa_Key* a_publicKey,
                                                                OpcUa_Int a_digestCode,
                                                                OpcUa_ByteString* a_pSignature);

#define OPCUA_P_OPENSSL_RSA_SIGNATURE(xName)                                                                   \
    OPCUA_EXPORT OpcUa_StatusCode xName(OpcUa_CryptoProvider* a_pProvider, OpcUa_ByteString a_data,           \
                                        OpcUa_Key* a_key, OpcUa_ByteString* a_pSignature)
OPCUA_P_OPENSSL_RSA_SIGNATURE(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Sign);
OPCUA_P_OPENSSL_RSA_SIGNATURE(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA1_Verify);
OPCUA_P_OPENSSL_RSA_SIGNATURE(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Sign);
OPCUA_P_OPENSSL_RSA_SIGNATURE(OpcUa_P_OpenSSL_RSA_PKCS1_V15_SHA256_Verify);
#undef OPCUA_P_OPENSSL_RSA_SIGNATURE

/* Slot GetAsymmetricKeyLength: the key's length in bits when its size lies
 * within the provider's limits, else BadSecurityConfig (bits 0xFFFFFFFF). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_Public_GetKeyLength(OpcUa_CryptoProvider* a_pProvider,
                                                                      OpcUa_Key a_publicKey,
                                                                      OpcUa_UInt32* a_pKeyLen);

OPCUA_END_EXTERN_C

#endif
