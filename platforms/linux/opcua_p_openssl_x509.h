/* Certificates and RSA keys as byte strings: loading from DER, PEM and
 * PKCS#12 files, public keys, signatures, thumbprints and identity data of
 * certificates, RSA key pairs and self-issued X.509 v3 certificates.
 *
 * Certificates are DER; a byte string may hold a certificate followed by
 * its chain, and only the first one is read unless said otherwise. Keys are
 * PKCS#1 DER (type 6 public, type 5 private). Output buffers allocated here
 * come from OpcUa_P_Memory_Alloc and belong to the caller. */
#ifndef OPCUA_P_OPENSSL_X509_H_
#define OPCUA_P_OPENSSL_X509_H_

#include <openssl/types.h>

#include "opcua_crypto.h"
#include "opcua_pki.h"

OPCUA_BEGIN_EXTERN_C

/* The first certificate of a DER, PEM or PKCS#12 file, DER-encoded. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_LoadFromFile(OpcUa_StringA a_fileName,
                                                                OpcUa_P_FileFormat a_fileFormat,
                                                                OpcUa_StringA a_sPassword,
                                                                OpcUa_ByteString* a_pCertificate);
/* The RSA private key of a DER (PKCS#1), PEM or PKCS#12 file as PKCS#1 DER;
 * the PKI provider's LoadPrivateKeyFromFile. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(OpcUa_StringA a_privateKeyFile,
                                                                         OpcUa_P_FileFormat a_fileFormat,
                                                                         OpcUa_StringA a_password,
                                                                         OpcUa_ByteString* a_pPrivateKey);
/* The RSA private key of a PKCS#12 file into a type 5 key (length query when
 * the key has no buffer). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetPrivateKey(OpcUa_CryptoProvider* a_pProvider,
                                                                 OpcUa_StringA a_certificateFileName,
                                                                 OpcUa_StringA a_password,
                                                                 OpcUa_Key* a_pPrivateKey);

/* Slot GetPublicKeyFromCert: the certificate's RSA public key (type 6). A key
 * buffer whose Length on entry is below the key's size is not written:
 * BadOutOfRange with Length set to the size needed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetPublicKey(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString* a_pCertificate,
                                                                OpcUa_StringA a_password, OpcUa_Key* a_pPublicKey);
/* The platform layer keeps the certificates it decoded, by their exact
 * bytes, with their keys and thumbprints, so that a certificate is decoded
 * once however often its key, thumbprint, signature or names are asked for
 * or it is validated (a trust list's certificates among them; a validation
 * still runs every check, and files are still read each time). The cache
 * holds at most maxEntries certificates and maxBytes bytes of certificates
 * and keys together, dropping the least recently used first; 0 entries
 * turns it off. Defaults below. */
#define OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries 64u
#define OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes (256u * 1024u)
OPCUA_EXPORT void OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_UInt32 a_maxEntries, OpcUa_UInt32 a_maxBytes);
/* How many certificates that cache has decoded in this process (its
 * misses, whichever call asked), for tests and benchmarks. */
OPCUA_EXPORT OpcUa_UInt64 OpcUa_P_OpenSSL_X509_PublicKeyDecodings(void);
/* How many DER certificates the platform layer has decoded in this process,
 * whatever for (keys, thumbprints, signatures, identity data, validation);
 * certificates read from PEM or PKCS#12 files are not counted. */
OPCUA_EXPORT OpcUa_UInt64 OpcUa_P_OpenSSL_X509_CertificateDecodings(void);
/* What an application's own certificate and private key say of each other:
 * whether the key (PKCS#1 DER, type 5) is the private half of the
 * certificate's public key, and where the moment now (seconds since 1970)
 * stands in the certificate's validity: -1 before notBefore, 0 within, 1
 * after notAfter, with both dates as "YYYY-MM-DD hh:mm:ss UTC". Good with
 * the answers filled; BadCertificateInvalid when the bytes hold no
 * certificate, BadInvalidArgument when the key is no RSA private key or an
 * argument is missing. */
typedef struct _OpcUa_P_OpenSSL_OwnCertificateCheck {
    OpcUa_Boolean keyMatches;
    OpcUa_Int32 validity;
    OpcUa_CharA notBefore[32];
    OpcUa_CharA notAfter[32];
} OpcUa_P_OpenSSL_OwnCertificateCheck;
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_CheckOwnCertificate(const OpcUa_ByteString* a_pCertificate,
                                                                       const OpcUa_Key* a_pPrivateKey, OpcUa_Int64 a_now,
                                                                       OpcUa_P_OpenSSL_OwnCertificateCheck* a_pCheck);
/* Slot GetSignatureFromCert: the signature bytes and the crypto library's
 * number of the signature algorithm (same capacity rule as above). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetSignature(OpcUa_CryptoProvider* a_pProvider,
                                                                OpcUa_ByteString* a_pCertificate,
                                                                OpcUa_Signature* a_pSignature);
/* Slot GetCertificateThumbprint: SHA-1 of the DER encoding, 20 bytes. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_GetCertificateThumbprint(OpcUa_CryptoProvider* a_pProvider,
                                                                            OpcUa_ByteString* a_pCertificate,
                                                                            OpcUa_ByteString* a_pCertificateThumbprint);
/* The PKI provider's ExtractCertificateData. Every output is optional; the
 * byte strings receive new buffers (issuer, subject, URI and DNS name as
 * NUL-terminated texts counted with their NUL, the IP address as its raw 4
 * or 16 bytes, the 20-byte thumbprint). A subject alternative name whose URI
 * or DNS text holds a NUL byte makes the certificate invalid. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_PKI_ExtractCertificateData(
    OpcUa_ByteString* a_pCertificate, OpcUa_ByteString* a_pIssuer, OpcUa_ByteString* a_pSubject,
    OpcUa_ByteString* a_pSubjectUri, OpcUa_ByteString* a_pSubjectIP, OpcUa_ByteString* a_pSubjectDNS,
    OpcUa_ByteString* a_pCertThumbprint, OpcUa_UInt32* a_pSubjectHash, OpcUa_UInt32* a_pCertRawLength);

/* Slot GenerateAsymmetricKeypair: only the RSA code 19. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_GenerateAsymmetricKeyPair(OpcUa_CryptoProvider* a_pProvider,
                                                                        OpcUa_UInt32 a_type, OpcUa_UInt32 a_bits,
                                                                        OpcUa_Key* a_pPublicKey,
                                                                        OpcUa_Key* a_pPrivateKey);
/* An RSA key pair (exponent 65537) within the provider's key length limits;
 * both keys receive new buffers. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_RSA_GenerateKeys(OpcUa_CryptoProvider* a_pProvider,
                                                               OpcUa_UInt32 a_bits, OpcUa_Key* a_pPublicKey,
                                                               OpcUa_Key* a_pPrivateKey);

/* Slot CreateCertificate: a self-issued X.509 v3 certificate (subject name =
 * issuer name) for the subject key, signed with the signing key. Serial 0
 * asks for a random positive 16-byte serial number. Digest bits 160, 224,
 * 256, 384 or 512. Extensions in the crypto library's extension syntax. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_SelfSigned_Custom_Create(
    OpcUa_CryptoProvider* a_pProvider, OpcUa_Int32 a_serialNumber, OpcUa_UInt32 a_validToInSec,
    OpcUa_P_Crypto_NameEntry* a_pNameEntries, OpcUa_UInt32 a_nameEntriesCount, OpcUa_Key a_subjectPublicKey,
    OpcUa_P_Crypto_Extension* a_pExtensions, OpcUa_UInt32 a_extensionsCount, OpcUa_UInt32 a_signatureDigestBits,
    OpcUa_Key a_issuerPrivateKey, OpcUa_ByteString* a_pCertificate);
/* Appends one UTF-8 entry; an unknown field name answers BadNotSupported. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_Name_AddEntry(X509_NAME* a_pX509Name,
                                                                 OpcUa_P_Crypto_NameEntry* a_pNameEntry);
/* Builds one extension from its name and value text and appends it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_OpenSSL_X509_AddCustomExtension(X509* a_pCertificate,
                                                                      OpcUa_P_Crypto_Extension* a_pExtension,
                                                                      X509V3_CTX* a_pX509V3Context);

OPCUA_END_EXTERN_C

#endif
