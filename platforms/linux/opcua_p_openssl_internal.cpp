#include "opcua_p_openssl_internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <string_view>

#include "opcua_p_memory.h"

namespace OpcUaOpenSSL {

OpcUa_StatusCode failed(OpcUa_StatusCode status)
{
    ERR_clear_error();
    return status;
}

/* The buffers hold file contents (private key files among them) and key
 * encodings, so they are wiped before they go back to the heap. */
void PlatformBuffer::wipeAndFree()
{
    if (m_data != nullptr) {
        OPENSSL_cleanse(m_data, m_size);
        OpcUa_P_Memory_Free(m_data);
    }
}

PlatformBuffer::~PlatformBuffer()
{
    wipeAndFree();
}

bool PlatformBuffer::allocate(size_t size)
{
    wipeAndFree();
    m_data = nullptr;
    m_size = 0;
    if (size > 0x7FFFFFFFu) {
        return false;
    }
    /* A zero-byte request still gets a distinct, freeable block. */
    m_data = static_cast<OpcUa_Byte*>(OpcUa_P_Memory_Alloc(static_cast<OpcUa_UInt32>(size == 0 ? 1 : size)));
    if (m_data == nullptr) {
        return false;
    }
    m_size = size;
    return true;
}

OpcUa_Byte* PlatformBuffer::release()
{
    OpcUa_Byte* data = m_data;
    m_data = nullptr;
    m_size = 0;
    return data;
}

OpcUa_StatusCode readFile(const char* fileName, PlatformBuffer& contents, size_t maxSize)
{
    /* Without blocking, so that a FIFO in place of a file cannot hang the
     * caller; only regular files are read. */
    const int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        status = OpcUa_BadInvalidArgument;
    } else if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxSize) {
        status = OpcUa_Bad;
    } else if (!contents.allocate(static_cast<size_t>(info.st_size))) {
        status = OpcUa_BadOutOfMemory;
    } else {
        size_t done = 0;
        while (done < contents.size()) {
            const ssize_t got = read(fd, contents.data() + done, contents.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                status = OpcUa_Bad;
                break;
            }
            done += static_cast<size_t>(got);
        }
    }
    close(fd);
    return status;
}

bool isRsa(EVP_PKEY* key)
{
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

namespace {

PKey decodeRsaKey(const OpcUa_ByteString& bytes, bool privatePart)
{
    if (bytes.Data == nullptr || bytes.Length <= 0) {
        return PKey();
    }
    const unsigned char* cursor = bytes.Data;
    PKey key(privatePart ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, bytes.Length)
                         : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, bytes.Length));
    if (!isRsa(key.get())) {
        ERR_clear_error();
        return PKey();
    }
    return key;
}

}  // namespace

PKey decodeRsaPublicKey(const OpcUa_ByteString& bytes)
{
    return decodeRsaKey(bytes, false);
}

namespace {
std::atomic<unsigned long long> g_privateKeyDecodings{0};
}  // namespace

PKey decodeRsaPrivateKey(const OpcUa_ByteString& bytes)
{
    g_privateKeyDecodings.fetch_add(1, std::memory_order_relaxed);
    return decodeRsaKey(bytes, true);
}

int pkcs1Length(EVP_PKEY* key, bool privatePart)
{
    return privatePart ? i2d_PrivateKey(key, nullptr) : i2d_PublicKey(key, nullptr);
}

int pkcs1Write(EVP_PKEY* key, bool privatePart, OpcUa_Byte* out)
{
    unsigned char* cursor = out;
    return privatePart ? i2d_PrivateKey(key, &cursor) : i2d_PublicKey(key, &cursor);
}

namespace {

/* Runs a DER encoder (an i2d call taking the output cursor, null for the size)
 * twice: once for the size, once into a new platform buffer that the byte
 * string receives. */
template <typename Encoder>
OpcUa_StatusCode encodeIntoNewBuffer(Encoder encode, OpcUa_ByteString* out)
{
    const int length = encode(nullptr);
    if (length <= 0) {
        return failed(OpcUa_Bad);
    }
    PlatformBuffer buffer;
    if (!buffer.allocate(static_cast<size_t>(length))) {
        return OpcUa_BadOutOfMemory;
    }
    unsigned char* cursor = buffer.data();
    const int written = encode(&cursor);
    if (written <= 0 || written > length) {
        return failed(OpcUa_Bad);
    }
    out->Length = written;
    out->Data = buffer.release();
    return OpcUa_Good;
}

}  // namespace

OpcUa_StatusCode pkcs1Encode(EVP_PKEY* key, bool privatePart, OpcUa_ByteString* out)
{
    return encodeIntoNewBuffer(
        [&](unsigned char** cursor) {
            return privatePart ? i2d_PrivateKey(key, cursor) : i2d_PublicKey(key, cursor);
        },
        out);
}

OpcUa_StatusCode certificateEncode(X509* certificate, OpcUa_ByteString* out)
{
    return encodeIntoNewBuffer([&](unsigned char** cursor) { return i2d_X509(certificate, cursor); }, out);
}

namespace {
std::atomic<unsigned long long> g_certificateDecodings{0};
}  // namespace

unsigned long long certificateDecodings()
{
    return g_certificateDecodings.load(std::memory_order_relaxed);
}

Certificate decodeCertificate(const OpcUa_ByteString& bytes, long* consumed)
{
    if (bytes.Data == nullptr || bytes.Length <= 0) {
        return Certificate();
    }
    g_certificateDecodings.fetch_add(1, std::memory_order_relaxed);
    const unsigned char* cursor = bytes.Data;
    Certificate certificate(d2i_X509(nullptr, &cursor, bytes.Length));
    if (!certificate) {
        ERR_clear_error();
        return Certificate();
    }
    if (consumed != nullptr) {
        *consumed = static_cast<long>(cursor - bytes.Data);
    }
    return certificate;
}

namespace {

/* The decoded certificates, by their bytes' exact contents. A channel's OPN
 * takes the keys of both certificates on both of its streams and the
 * client's thumbprint for the answer; CreateSession validates the client's
 * certificate (again opening the store, which reads the trust list) and
 * reads its names; ActivateSession checks its signature algorithm and key.
 * Decoding a whole certificate for each costs far more than looking its
 * bytes up. Entries and bytes are bounded (a peer can present any number
 * of certificates); the least recently used entry goes first. The mutex is
 * a leaf: nothing else is locked, and no decoding is done, while it is
 * held. Nothing of a validation's outcome is kept here: a changed trust
 * list, revocation list or clock is seen by the next validation. */
class CertificateCache {
public:
    SharedCertificate find(const std::string_view& bytes, size_t hash)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->hash == hash && it->bytes == bytes) {
                m_entries.splice(m_entries.begin(), m_entries, it);
                return it->decoded;
            }
        }
        return SharedCertificate();
    }

    /* Keeps the entry unless it is too large or the cache is off; answers
     * the entry kept for these bytes (another thread's, when it decoded the
     * same bytes meanwhile). */
    SharedCertificate insert(const std::string_view& bytes, size_t hash, const SharedCertificate& decoded)
    {
        const size_t cost = bytes.size() + decoded->publicKey.size();
        std::list<Entry> evicted;  // freed after the mutex is given back
        try {
            Entry entry{std::string(bytes), decoded, hash};
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_maxEntries == 0 || cost > m_maxBytes) {
                return decoded;
            }
            for (const Entry& e : m_entries) {
                if (e.hash == hash && e.bytes == bytes) {
                    return e.decoded;
                }
            }
            m_entries.push_front(std::move(entry));
            m_bytes += cost;
            trim(evicted);
        } catch (const std::bad_alloc&) {
            /* Not kept: the next call decodes again. */
        }
        return decoded;
    }

    void setLimits(size_t maxEntries, size_t maxBytes)
    {
        std::list<Entry> evicted;  // freed after the mutex is given back
        std::lock_guard<std::mutex> lock(m_mutex);
        m_maxEntries = maxEntries;
        m_maxBytes = maxBytes;
        trim(evicted);
    }

private:
    struct Entry {
        std::string bytes;
        SharedCertificate decoded;
        size_t hash;
    };

    /* Moves the least recently used entries beyond the limits to evicted.
     * A certificate is freed with its last holder: one in use by a
     * validation stays alive until that ends. */
    void trim(std::list<Entry>& evicted)
    {
        while (!m_entries.empty() && (m_entries.size() > m_maxEntries || m_bytes > m_maxBytes)) {
            m_bytes -= m_entries.back().bytes.size() + m_entries.back().decoded->publicKey.size();
            evicted.splice(evicted.begin(), m_entries, std::prev(m_entries.end()));
        }
    }

    std::mutex m_mutex;
    std::list<Entry> m_entries;
    size_t m_bytes = 0;
    size_t m_maxEntries = kDefaultCertificateCacheEntries;
    size_t m_maxBytes = kDefaultCertificateCacheBytes;
};

CertificateCache& certificateCache()
{
    static CertificateCache* cache = new CertificateCache();  // outlives every static destructor
    return *cache;
}

/* Everything the platform layer takes from a certificate, in one decoding. */
SharedCertificate decodeShared(const OpcUa_ByteString& bytes)
{
    long consumed = 0;
    Certificate x509 = decodeCertificate(bytes, &consumed);
    if (!x509) {
        return SharedCertificate();
    }
    std::shared_ptr<DecodedCertificate> decoded;
    try {
        decoded = std::make_shared<DecodedCertificate>();
    } catch (const std::bad_alloc&) {
        return SharedCertificate();
    }
    decoded->encodedLength = consumed;
    /* The digest of the certificate's bytes as they came, not of a re-encoding. */
    decoded->hasThumbprint = SHA1(bytes.Data, static_cast<size_t>(consumed), decoded->thumbprint) != nullptr;
    if (!decoded->hasThumbprint) {
        failed(OpcUa_Bad); /* no SHA-1 here: only the thumbprint is missing */
    }
    EVP_PKEY* key = X509_get0_pubkey(x509.get());
    if (key == nullptr) {
        decoded->keyStatus = failed(OpcUa_BadCertificateInvalid);
    } else if (!isRsa(key)) {
        decoded->keyStatus = OpcUa_BadNotSupported;
    } else {
        const int length = pkcs1Length(key, false);
        decoded->keyStatus = length > 0 ? OpcUa_Good : failed(OpcUa_Bad);
        if (length > 0) {
            try {
                decoded->publicKey.resize(static_cast<size_t>(length));
            } catch (const std::bad_alloc&) {
                return SharedCertificate();
            }
            const int written = pkcs1Write(key, false, reinterpret_cast<OpcUa_Byte*>(&decoded->publicKey[0]));
            if (written <= 0 || written > length) {
                decoded->publicKey.clear();
                decoded->keyStatus = failed(OpcUa_Bad);
            } else {
                decoded->publicKey.resize(static_cast<size_t>(written));
            }
        }
    }
    decoded->x509 = std::move(x509);
    return decoded;
}

}  // namespace

namespace {
std::atomic<unsigned long long> g_sharedDecodings{0};
}  // namespace

unsigned long long sharedCertificateDecodings()
{
    return g_sharedDecodings.load(std::memory_order_relaxed);
}

SharedCertificate sharedCertificate(const OpcUa_ByteString& bytes)
{
    if (bytes.Data == nullptr || bytes.Length <= 0) {
        return SharedCertificate();
    }
    const std::string_view contents(reinterpret_cast<const char*>(bytes.Data), static_cast<size_t>(bytes.Length));
    const size_t hash = std::hash<std::string_view>()(contents);
    SharedCertificate found = certificateCache().find(contents, hash);
    if (found) {
        return found;
    }
    g_sharedDecodings.fetch_add(1, std::memory_order_relaxed);
    SharedCertificate made = decodeShared(bytes);
    return made ? certificateCache().insert(contents, hash, made) : made;
}

namespace {

/* The application's private keys, decoded: see sharedRsaPrivateKey. The
 * mutex is a leaf; no decoding is done, and no key freed, while it is held. */
class PrivateKeyCache {
public:
    using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

    SharedKey find(const Digest& digest, size_t length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->length == length && it->digest == digest) {
                m_entries.splice(m_entries.begin(), m_entries, it);
                return it->key;
            }
        }
        return SharedKey();
    }

    void insert(const Digest& digest, size_t length, const SharedKey& key)
    {
        std::list<Entry> evicted;  // freed after the mutex is given back
        try {
            std::list<Entry> entry;
            entry.push_back(Entry{digest, length, key});
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_enabled) {
                return;
            }
            for (const Entry& e : m_entries) {
                if (e.length == length && e.digest == digest) {
                    return;  // another thread decoded the same key meanwhile
                }
            }
            m_entries.splice(m_entries.begin(), entry);
            while (m_entries.size() > kPrivateKeyCacheEntries) {
                evicted.splice(evicted.begin(), m_entries, std::prev(m_entries.end()));
            }
        } catch (const std::bad_alloc&) {
            /* Not kept: the next call decodes again. */
        }
    }

    void enable(bool enabled)
    {
        std::list<Entry> evicted;  // freed after the mutex is given back
        std::lock_guard<std::mutex> lock(m_mutex);
        m_enabled = enabled;
        if (!enabled) {
            evicted.swap(m_entries);
        }
    }

private:
    struct Entry {
        Digest digest;
        size_t length;
        SharedKey key;
    };
    std::mutex m_mutex;
    std::list<Entry> m_entries;
    bool m_enabled = true;
};

PrivateKeyCache& privateKeyCache()
{
    static PrivateKeyCache* cache = new PrivateKeyCache();  // outlives every static destructor
    return *cache;
}

}  // namespace

void setCertificateCacheLimits(size_t maxEntries, size_t maxBytes)
{
    certificateCache().setLimits(maxEntries, maxBytes);
    privateKeyCache().enable(maxEntries > 0);
}

SharedKey sharedRsaPrivateKey(const OpcUa_ByteString& bytes)
{
    if (bytes.Data == nullptr || bytes.Length <= 0) {
        return SharedKey();
    }
    PrivateKeyCache::Digest digest;
    if (SHA256(bytes.Data, static_cast<size_t>(bytes.Length), digest.data()) == nullptr) {
        failed(OpcUa_Bad); /* no digest: the key is decoded, not kept */
        PKey key = decodeRsaPrivateKey(bytes);
        try {
            return key ? SharedKey(key.release(), EVP_PKEY_free) : SharedKey();
        } catch (const std::bad_alloc&) {
            return SharedKey();
        }
    }
    const size_t length = static_cast<size_t>(bytes.Length);
    SharedKey found = privateKeyCache().find(digest, length);
    if (found) {
        return found;
    }
    PKey decoded = decodeRsaPrivateKey(bytes);
    if (!decoded) {
        return SharedKey();
    }
    SharedKey key;
    try {
        key = SharedKey(decoded.release(), EVP_PKEY_free);  // freed by the deleter should this throw
    } catch (const std::bad_alloc&) {
        return SharedKey();
    }
    privateKeyCache().insert(digest, length, key);
    return key;
}

unsigned long long privateKeyDecodings()
{
    return g_privateKeyDecodings.load(std::memory_order_relaxed);
}

namespace {

OSSL_PROVIDER* g_defaultProvider = nullptr;
OSSL_PROVIDER* g_legacyProvider = nullptr;

/* Gives back the references taken below before the crypto library's own
 * clean-up at process exit runs (exit handlers run in reverse order of
 * registration, and the library registered its handler when it started);
 * references still held then would keep the providers from being freed. */
void releaseLegacyAlgorithms()
{
    if (g_legacyProvider != nullptr) {
        OSSL_PROVIDER_unload(g_legacyProvider);
        g_legacyProvider = nullptr;
    }
    if (g_defaultProvider != nullptr) {
        OSSL_PROVIDER_unload(g_defaultProvider);
        g_defaultProvider = nullptr;
    }
}

/* Loads the legacy provider (with the default one beside it, which loading
 * any provider explicitly would otherwise displace) once per process, however
 * many threads ask at once; answers whether the legacy algorithms are
 * available, to every caller, so that each one whose parse failed for want
 * of them can try again. */
bool makeLegacyAlgorithmsAvailable()
{
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, []() {
        g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        g_legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
        atexit(releaseLegacyAlgorithms);
        available = g_defaultProvider != nullptr && g_legacyProvider != nullptr;
    });
    return available;
}

/* Hands OpenSSL the caller's pass phrase, or none: never a terminal prompt. */
int passPhrase(char* buffer, int size, int /*writing*/, void* userData)
{
    const char* password = static_cast<const char*>(userData);
    if (password == nullptr) {
        return -1;
    }
    size_t length = strlen(password);
    if (size < 0 || length > static_cast<size_t>(size)) {
        return -1;
    }
    memcpy(buffer, password, length);
    return static_cast<int>(length);
}

Bio memoryBio(const PlatformBuffer& contents)
{
    return Bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
}

bool tryParsePkcs12(const PlatformBuffer& contents, const char* password, PKey* key, Certificate* certificate)
{
    const unsigned char* cursor = contents.data();
    Pkcs12 pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(contents.size())));
    if (!pkcs12) {
        return false;
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCertificate = nullptr;
    if (PKCS12_parse(pkcs12.get(), password, &parsedKey, &parsedCertificate, nullptr) != 1) {
        return false;
    }
    PKey ownedKey(parsedKey);
    Certificate ownedCertificate(parsedCertificate);
    if (key != nullptr) {
        *key = std::move(ownedKey);
    }
    if (certificate != nullptr) {
        *certificate = std::move(ownedCertificate);
    }
    return true;
}

}  // namespace

bool parsePkcs12(const PlatformBuffer& contents, const char* password, PKey* key, Certificate* certificate)
{
    bool parsed = tryParsePkcs12(contents, password, key, certificate) ||
                  (makeLegacyAlgorithmsAvailable() && tryParsePkcs12(contents, password, key, certificate));
    ERR_clear_error();
    return parsed;
}

PKey readPemPrivateKey(const PlatformBuffer& contents, const char* password)
{
    Bio bio = memoryBio(contents);
    PKey key;
    if (bio) {
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhrase, const_cast<char*>(password)));
    }
    if (!key && makeLegacyAlgorithmsAvailable()) {
        bio = memoryBio(contents);
        if (bio) {
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhrase, const_cast<char*>(password)));
        }
    }
    ERR_clear_error();
    return key;
}

Certificate readPemCertificate(const PlatformBuffer& contents)
{
    Bio bio = memoryBio(contents);
    Certificate certificate;
    if (bio) {
        certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, passPhrase, nullptr));
    }
    ERR_clear_error();
    return certificate;
}

}  // namespace OpcUaOpenSSL
