/* Internal helpers shared by the platform layer's OpenSSL code: owning
 * pointers for OpenSSL objects, PKCS#1 DER key decoding and encoding, bounded
 * reading of key and certificate files and PKCS#12 parsing. Not exported. */
#ifndef OPCUA_P_OPENSSL_INTERNAL_H_
#define OPCUA_P_OPENSSL_INTERNAL_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "opcua_crypto.h"

namespace OpcUaOpenSSL {

template <auto FreeFunction>
struct Deleter {
    template <typename T>
    void operator()(T* object) const
    {
        FreeFunction(object);
    }
};

using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using Pkcs12 = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

/* Drops what OpenSSL queued for this thread about a failure we answer with a
 * status of our own, and hands that status back. */
OpcUa_StatusCode failed(OpcUa_StatusCode status);

/* A buffer from the platform's memory, freed at scope end unless released. */
/* Contents are wiped before they are freed. */
class PlatformBuffer {
public:
    PlatformBuffer() = default;
    ~PlatformBuffer();
    PlatformBuffer(const PlatformBuffer&) = delete;
    PlatformBuffer& operator=(const PlatformBuffer&) = delete;

    /* Replaces the contents by a new block of that size; false when memory
     * is exhausted (the buffer is then empty). */
    bool allocate(size_t size);
    OpcUa_Byte* data() const { return m_data; }
    size_t size() const { return m_size; }
    /* A byte string over the contents (not a copy). */
    OpcUa_ByteString bytes() const { return OpcUa_ByteString{static_cast<OpcUa_Int32>(m_size), m_data}; }
    /* Hands the bytes to the caller, who frees them with OpcUa_P_Memory_Free. */
    OpcUa_Byte* release();

private:
    void wipeAndFree();
    OpcUa_Byte* m_data = nullptr;
    size_t m_size = 0;
};

/* The largest certificate or key file read: far beyond any real one, small
 * enough that a wrong path cannot exhaust memory. */
constexpr size_t kMaxFileSize = 4u * 1024u * 1024u;

/* Reads a whole regular file. BadInvalidArgument when it cannot be opened or
 * is no regular file, Bad when it is larger than maxSize or cannot be read. */
OpcUa_StatusCode readFile(const char* fileName, PlatformBuffer& contents, size_t maxSize = kMaxFileSize);

/* PKCS#1 DER keys as the key records hold them; null for bytes that are not
 * such a key. */
PKey decodeRsaPublicKey(const OpcUa_ByteString& bytes);
PKey decodeRsaPrivateKey(const OpcUa_ByteString& bytes);
bool isRsa(EVP_PKEY* key);

/* Size of the PKCS#1 DER encoding of the key's public or private part; 0 or
 * less when it cannot be encoded. */
int pkcs1Length(EVP_PKEY* key, bool privatePart);
/* Writes the encoding into a buffer of at least pkcs1Length bytes; answers the
 * bytes written, 0 or less on failure. */
int pkcs1Write(EVP_PKEY* key, bool privatePart, OpcUa_Byte* out);
/* Encodes into a new platform buffer that the byte string receives: Bad for an
 * encoding of 0 bytes or less, BadOutOfMemory. The byte string is untouched on
 * failure. */
OpcUa_StatusCode pkcs1Encode(EVP_PKEY* key, bool privatePart, OpcUa_ByteString* out);

/* DER-encodes a certificate into a new platform buffer that the byte string
 * receives (Bad, BadOutOfMemory; untouched on failure). */
OpcUa_StatusCode certificateEncode(X509* certificate, OpcUa_ByteString* out);

/* The first DER certificate of the bytes; consumed receives its encoded size. */
Certificate decodeCertificate(const OpcUa_ByteString& bytes, long* consumed = nullptr);
/* How many certificates decodeCertificate has decoded in this process. */
unsigned long long certificateDecodings();

/* What the platform layer takes from one DER certificate, decoded once: the
 * certificate itself, its encoded size, its SHA-1 thumbprint (of the bytes
 * as they came) and its RSA public key as PKCS#1 DER. Shared between threads
 * once made: only ever read through it (the crypto library's reads of a
 * certificate, verification among them, are safe from several threads). */
struct DecodedCertificate {
    Certificate x509;
    long encodedLength = 0;
    unsigned char thumbprint[20] = {};
    bool hasThumbprint = false;  // false when the digest failed
    /* Good when publicKey holds the key; else why there is none (no key,
     * not RSA, not encodable). */
    OpcUa_StatusCode keyStatus = OpcUa_Bad;
    std::string publicKey;
};
using SharedCertificate = std::shared_ptr<const DecodedCertificate>;

/* The first certificate of the bytes, decoded: kept by the bytes' exact
 * contents (certificate and whatever follows it), so that the key, the
 * thumbprint, the signature, the names and the validation of a certificate
 * seen again cost no decoding. Null when the bytes hold no certificate
 * (such bytes are not kept). The cache holds at most maxEntries certificates and
 * maxBytes bytes of encodings and keys (the decoded forms beside them grow
 * with those), least recently used out first; 0 entries turns it off. */
constexpr size_t kDefaultCertificateCacheEntries = 64;
constexpr size_t kDefaultCertificateCacheBytes = 256u * 1024u;
SharedCertificate sharedCertificate(const OpcUa_ByteString& bytes);
void setCertificateCacheLimits(size_t maxEntries, size_t maxBytes);
/* How many times sharedCertificate has decoded (its cache's misses). */
unsigned long long sharedCertificateDecodings();

/* An RSA private key (PKCS#1 DER, as key records hold it) decoded once and
 * shared: the crypto library takes far longer to import a private key than
 * to use it once, and the stack hands the application's key over for every
 * signature and decryption. Kept by a SHA-256 digest of the bytes (no copy
 * of the secret), at most kPrivateKeyCacheEntries keys, least recently used
 * out first, while the certificate cache is on. Only ever used, never
 * changed, once shared. Null for bytes that are no RSA private key (not
 * kept). */
using SharedKey = std::shared_ptr<EVP_PKEY>;
constexpr size_t kPrivateKeyCacheEntries = 4;
SharedKey sharedRsaPrivateKey(const OpcUa_ByteString& bytes);
/* How many private keys decodeRsaPrivateKey has decoded in this process. */
unsigned long long privateKeyDecodings();

/* Walks the DER certificates that follow one another in the bytes from the
 * offset on and hands each to visit(Certificate&&, encoded size), which
 * answers false to stop. Answers the offset where the walk ended: the end of
 * the bytes, where no certificate decodes, or after the one visit stopped at. */
template <typename Visit>
long walkCertificates(const OpcUa_ByteString& bytes, long offset, Visit visit)
{
    const long length = bytes.Data != nullptr && bytes.Length > 0 ? bytes.Length : 0;
    while (offset < length) {
        long consumed = 0;
        const OpcUa_ByteString rest = {static_cast<OpcUa_Int32>(length - offset), bytes.Data + offset};
        Certificate certificate = decodeCertificate(rest, &consumed);
        if (!certificate) {
            break;
        }
        offset += consumed;
        if (!visit(std::move(certificate), consumed)) {
            break;
        }
    }
    return offset;
}

/* Parses a PKCS#12 file's bytes with the password. Files protected with old
 * algorithms need the crypto library's legacy provider, which is loaded on
 * first need. Either output may be null when not wanted. */
bool parsePkcs12(const PlatformBuffer& contents, const char* password, PKey* key, Certificate* certificate);

/* Reads a PEM private key or certificate with the password as its pass phrase;
 * never asks on a terminal. */
PKey readPemPrivateKey(const PlatformBuffer& contents, const char* password);
Certificate readPemCertificate(const PlatformBuffer& contents);

}  // namespace OpcUaOpenSSL

#endif
