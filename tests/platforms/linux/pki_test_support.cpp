/*
 * Builds keys, certificates and revocation lists in memory with OpenSSL, and validates certificate
 * bytes against a store laid out in temporary directories. A Blueprint goes through make() to
 * become a signed certificate; build() does this for the whole set and then signs the revocation
 * lists, which need the finished authorities. fixtures() runs build() on first use and hands out
 * that same set afterwards. A test writes chosen items into a Store with its add methods and then
 * calls validate(), which makes a fresh provider and opens the store anew each time, so files must
 * be added before that call.
 */
#include "pki_test_support.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace PkiTest {

namespace {

using OpcUaOpenSSL::Certificate;
using OpcUaOpenSSL::PKey;

constexpr long kDay = 24L * 3600L;

// The bit count must stay a size_t: EVP_PKEY_Q_keygen is variadic and reads exactly that type for
// "RSA". The caller owns the key; make() stores the pointer without taking a reference, so a key
// must never be freed while a certificate record points to it.
EVP_PKEY* newKey(size_t bits = 2048)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits);
    EXPECT_NE(key, nullptr);
    return key;
}

// build() fills this by position, so the order of the fields matters as much as their names. The
// trailing defaults describe an ordinary leaf signed with SHA-256.
struct Blueprint {
    std::string name;       /* subject common name */
    EVP_PKEY* key;          /* subject key */
    std::string issuerName; /* empty: the subject itself */
    // Kept apart from issuerName so that the claimed issuer and the actual signature can disagree,
    // which is how the forged leaf is made.
    EVP_PKEY* signer;       /* null: the subject key */
    long serial;
    bool ca = false;
    // Both limits are whole days counted from now. Starting at -1 makes a certificate valid
    // already at the moment it is made.
    long fromDays = -1;
    long toDays = 3650;
    const EVP_MD* digest = EVP_sha256();
};

// Subjects and issuers both come from here, so equal common names give equal X509 names and a
// chain can be followed by name. The caller frees the result.
X509_NAME* nameOf(const std::string& commonName)
{
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("OstrikUA Tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return name;
}

// The assertion leaves only this helper, so make() carries on and signs a certificate without the
// extension, with the test already marked failed. X509_add_ext stores a copy, hence the free here.
void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr) << value;
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Everything up to X509_sign has to be in place before it, since the signature covers the version,
// names, dates, key and extensions; a later change would break it.
TestCertificate make(const Blueprint& blueprint)
{
    TestCertificate out;
    out.key = blueprint.key;
    out.x509.reset(X509_new());
    X509* x = out.x509.get();
    // Versions count from zero: 2 means X.509 v3, the first version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), blueprint.serial);
    X509_NAME* subject = nameOf(blueprint.name);
    X509_NAME* issuer = nameOf(blueprint.issuerName.empty() ? blueprint.name : blueprint.issuerName);
    // The setters copy the names, so both temporaries are freed right after.
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_time_adj_ex(X509_getm_notBefore(x), static_cast<int>(blueprint.fromDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(x), static_cast<int>(blueprint.toDays), 0, nullptr);
    X509_set_pubkey(x, blueprint.key);
    if (blueprint.ca) {
        addExtension(x, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExtension(x, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, NID_key_usage, "critical,digitalSignature,keyEncipherment,dataEncipherment");
        addExtension(x, NID_ext_key_usage, "serverAuth,clientAuth");
        addExtension(x, NID_subject_alt_name, "URI:urn:ostrik:test,DNS:localhost,IP:127.0.0.1");
    }
    // Without a signer the subject key signs, which together with an empty issuerName gives a
    // self-signed certificate.
    EXPECT_GT(X509_sign(x, blueprint.signer != nullptr ? blueprint.signer : blueprint.key, blueprint.digest), 0);
    return out;
}

template <typename Write>
std::string pemOf(Write write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO and has no terminating zero, so the text is copied by
    // length before the BIO is freed.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string makeCrl(const TestCertificate& issuer, const std::vector<long>& revokedSerials, long lastUpdateDays,
                    long nextUpdateDays)
{
    X509_CRL* crl = X509_CRL_new();
    // Again counted from zero: 1 means a v2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.x509.get()));
    ASN1_TIME* last = X509_time_adj_ex(nullptr, static_cast<int>(lastUpdateDays), 0, nullptr);
    ASN1_TIME* next = X509_time_adj_ex(nullptr, static_cast<int>(nextUpdateDays), 0, nullptr);
    // The set1 calls copy the times, so last can serve as each entry's revocation date below and
    // is freed only after the loop.
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long serial : revokedSerials) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, last);
        // The list takes ownership of the entry here, so only the serial number, which the entry
        // copied, is freed.
        X509_CRL_add0_revoked(crl, entry);
        ASN1_INTEGER_free(number);
    }
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    // Sorting may change the encoded order of the entries, so it comes before signing.
    X509_CRL_sort(crl);
    EXPECT_GT(X509_CRL_sign(crl, issuer.key, EVP_sha256()), 0);
    std::string pem = pemOf([&](BIO* bio) { PEM_write_bio_X509_CRL(bio, crl); });
    X509_CRL_free(crl);
    return pem;
}

Fixtures* build()
{
    /* Three keys serve every certificate: key generation is slow under the
     * sanitizers, and no test depends on keys being distinct beyond these. */
    EVP_PKEY* caKey = newKey();
    EVP_PKEY* intermediateKey = newKey();
    EVP_PKEY* leafKey = newKey();
    Fixtures* f = new Fixtures;
    f->ca = make({"Test CA", caKey, "", nullptr, 1, true});
    f->intermediate = make({"Test Intermediate", intermediateKey, "Test CA", caKey, 2, true});
    f->leaf = make({"Test Leaf", leafKey, "Test CA", caKey, 3});
    f->leafOfIntermediate = make({"Test Leaf Of Intermediate", leafKey, "Test Intermediate", intermediateKey, 4});
    f->expired = make({"Test Expired", leafKey, "Test CA", caKey, 5, false, -30, -1});
    f->notYetValid = make({"Test Not Yet Valid", leafKey, "Test CA", caKey, 6, false, 1, 30});
    f->revoked = make({"Test Revoked", leafKey, "Test CA", caKey, 7});
    // The issuer name leads to Test CA, but intermediateKey made the signature, so checking it
    // with caKey fails.
    f->forged = make({"Test Forged", leafKey, "Test CA", intermediateKey, 8});
    f->selfSigned = make({"Test Application", leafKey, "", nullptr, 9});
    f->otherCa = make({"Other CA", intermediateKey, "", nullptr, 10, true});
    f->leafOfOtherCa = make({"Other Leaf", leafKey, "Other CA", intermediateKey, 11});
    // Each of the two is signed with the key the other one holds, so both signatures verify, yet
    // following issuers goes X, Y, X and never meets a self-signed root.
    f->loopX = make({"Loop X", caKey, "Loop Y", intermediateKey, 12, true});
    f->loopY = make({"Loop Y", intermediateKey, "Loop X", caKey, 13, true});
    f->leafOfLoop = make({"Loop Leaf", leafKey, "Loop X", caKey, 14});
    f->legacy = make({"Test Legacy", newKey(1024), "Test CA", caKey, 15, false, -1, 3650, EVP_sha1()});
    // 512 bits is 64 bytes, just enough for a SHA-256 RSA signature: 51 bytes of digest info plus
    // 11 of padding make 62.
    EVP_PKEY* weakKey = newKey(512);
    f->weakRoot = make({"Weak Root", weakKey, "", nullptr, 16, true});
    f->md5LeafOfWeakRoot = make({"Weak Root MD5 Leaf", leafKey, "Weak Root", weakKey, 17, false, -1, 3650, EVP_md5()});
    f->leafOfWeakRoot = make({"Weak Root Leaf", leafKey, "Weak Root", weakKey, 18});
    f->weakIntermediate = make({"Weak Intermediate", weakKey, "Test CA", caKey, 19, true});
    f->leafOfWeakIntermediate = make({"Weak Intermediate Leaf", leafKey, "Weak Intermediate", weakKey, 20});
    f->md5Leaf = make({"Test MD5 Leaf", leafKey, "Test CA", caKey, 21, false, -1, 3650, EVP_md5()});
    f->weakLeaf = make({"Test Weak Leaf", weakKey, "Test CA", caKey, 22});
    f->md5SelfSigned = make({"Test MD5 Application", leafKey, "", nullptr, 23, false, -1, 3650, EVP_md5()});
    // Serial 7 is the one given to f->revoked above; the two must be changed together.
    f->crl = makeCrl(f->ca, {7}, -1, 30);
    f->expiredCrl = makeCrl(f->ca, {7}, -30, -1);
    f->intermediateCrl = makeCrl(f->intermediate, {}, -1, 30);
    return f;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    EXPECT_TRUE(out.good()) << path;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

// Pads to eight digits: hash 0x1a2b with suffix "0" gives "00001a2b.0".
std::string hexName(unsigned long hash, const char* suffix)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%08lx.%s", hash, suffix);
    return name;
}

}  // namespace

// With a null pointer passed in, i2d_X509 allocates the buffer itself, so it is released with
// OPENSSL_free. A failed encoding gives empty bytes.
Bytes TestCertificate::der() const
{
    unsigned char* data = nullptr;
    const int length = i2d_X509(x509.get(), &data);
    Bytes bytes(data, data + (length > 0 ? length : 0));
    OPENSSL_free(data);
    return bytes;
}

long TestCertificate::serial() const
{
    return ASN1_INTEGER_get(X509_get0_serialNumber(x509.get()));
}

// The static makes construction happen once even with several threads. The object is never
// deleted, so keys and certificates stay usable until the program ends.
const Fixtures& fixtures()
{
    static const Fixtures* instance = build();
    return *instance;
}

std::string hashedName(const TestCertificate& certificate)
{
    return hexName(X509_subject_name_hash(certificate.x509.get()), "0");
}

// Hashes the issuer's subject name, because makeCrl() copied exactly that name into the list.
std::string hashedCrlName(const TestCertificate& issuer)
{
    return hexName(X509_subject_name_hash(issuer.x509.get()), "r0");
}

std::string certificatePem(const TestCertificate& certificate)
{
    return pemOf([&](BIO* bio) { PEM_write_bio_X509(bio, certificate.x509.get()); });
}

std::string privateKeyPem(EVP_PKEY* key)
{
    // No cipher is given, so the key is written unencrypted and no passphrase is asked for.
    return pemOf([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

Bytes privateKeyDer(EVP_PKEY* key)
{
    unsigned char* data = nullptr;
    const int length = i2d_PrivateKey(key, &data);
    Bytes bytes(data, data + (length > 0 ? length : 0));
    OPENSSL_free(data);
    return bytes;
}

Bytes join(const std::vector<const TestCertificate*>& certificates)
{
    Bytes bytes;
    for (const TestCertificate* certificate : certificates) {
        Bytes der = certificate->der();
        bytes.insert(bytes.end(), der.begin(), der.end());
    }
    return bytes;
}

Store::Store(OpcUa_UInt32 flags)
{
    for (const char* name : {"trust", "issuer", "crl"}) {
        EXPECT_EQ(mkdir(m_dir.path(name).c_str(), 0700), 0);
    }
    // The configuration holds raw pointers into these member strings, so they must live as long as
    // config and not be changed. A copied Store would point into the original, which is why
    // copying is deleted.
    m_trust = trust();
    m_issuer = issuer();
    m_crl = crl();
    config.PkiType = OpcUa_P_PKI_Type_OpenSSL;
    config.CertificateTrustListLocation = &m_trust[0];
    config.CertificateRevocationListLocation = &m_crl[0];
    config.IssuerCertificateListLocation = &m_issuer[0];
    config.Flags = flags;
    config.Override = nullptr;
}

void Store::addTrusted(const std::string& name, const TestCertificate& certificate) const
{
    writeBytes(trust(name), certificate.der());
}

void Store::addIssuer(const std::string& name, const TestCertificate& certificate) const
{
    writeBytes(issuer(name), certificate.der());
}

// Lists are stored as PEM text, whereas the certificate methods write DER.
void Store::addCrl(const std::string& name, const std::string& pem) const
{
    writeText(crl(name), pem);
}

// The code pointer must not be null. It is set to -1 just before validation, so a value from an
// earlier call cannot pass for a result; when the open fails it is left untouched.
OpcUa_StatusCode Store::validate(const Bytes& certificate, OpcUa_Int32* code)
{
    Provider provider(&config);
    EXPECT_EQ(provider.status(), OpcUa_Good);
    OpcUa_Void* store = nullptr;
    OpcUa_StatusCode status = OpcUa_PKIProvider_OpenCertificateStore(provider.get(), &store);
    if (OpcUa_IsBad(status)) {
        EXPECT_EQ(store, nullptr);
        return status;
    }
    Bytes copy = certificate;
    OpcUa_ByteString bytes = CryptoTest::bytesOver(copy);
    *code = -1;
    status = OpcUa_PKIProvider_ValidateCertificate(provider.get(), &bytes, store, code);
    // The store is closed while its provider still exists, since the provider's destructor runs
    // only at the end of this function.
    EXPECT_EQ(OpcUa_PKIProvider_CloseCertificateStore(provider.get(), &store), OpcUa_Good);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(ERR_peek_error(), 0u) << "the crypto library's error queue is left clean";
    return status;
}

}  // namespace PkiTest
