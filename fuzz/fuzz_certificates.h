// Certificates, keys and revocation lists the fuzz harnesses make when they
// start, with the crypto library directly, so that no seed or source file
// holds a key.
#ifndef FUZZ_CERTIFICATES_H_
#define FUZZ_CERTIFICATES_H_

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace FuzzCertificates {

using Bytes = std::vector<uint8_t>;

// In seconds, the unit X509_gmtime_adj counts in: 24 * 3600 = 86400.
constexpr long kDay = 24L * 3600L;

// The caller owns the key and frees it with EVP_PKEY_free; a failed generation ends the process,
// so the result is not null.
inline EVP_PKEY* newKey() {
    // The call is variadic and reads the RSA bit count as a size_t, so a plain int here could be
    // read with the wrong width.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    if (key == nullptr) abort();
    return key;
}

// The caller owns the name; setting it on a certificate copies it.
inline X509_NAME* nameOf(const char* commonName) {
    X509_NAME* name = X509_NAME_new();
    // The first -1 takes the length from the terminating null, the second appends the entry at the
    // end, and 0 puts it in a set of its own.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return name;
}

// Some values are computed from the context's certificates: "hash" from the subject's public key,
// "keyid:always" from the issuer's key identifier. Both must be in place before the call.
inline void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) abort();
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A certificate for key, issued by issuer (itself when null) with issuerKey.
inline X509* makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial,
                      bool authority) {
    X509* certificate = X509_new();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Starting a day back makes the certificate valid at once; with the end 30 days ahead the
    // window is 31 days.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 30 * kDay);
    X509_NAME* subject = nameOf(commonName);
    X509_set_subject_name(certificate, subject);
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_NAME_free(subject);
    // Must come before the extensions, since the subject key identifier is a hash of this key.
    X509_set_pubkey(certificate, key);
    X509* signer = issuer != nullptr ? issuer : certificate;
    // Goes before the authority key identifier: when self-signed, signer is this same certificate,
    // and the next call reads the identifier added here.
    addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    addExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, signer, NID_key_usage,
                     "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment");
        addExtension(certificate, signer, NID_subject_alt_name, "URI:urn:ostrik:fuzz:client");
    }
    // Signing comes last because the signature covers every field above. A null issuerKey signs
    // with key itself, so issuer and issuerKey belong together: both given or both null.
    if (X509_sign(certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) abort();
    return certificate;
}

// The DER encoding an i2d function of the crypto library gives of a record.
template <class Record>
inline Bytes encodedWith(int (*i2d)(Record*, unsigned char**), Record* record) {
    // A null pointer makes the i2d function allocate the buffer, which is why OPENSSL_free
    // releases it. On failure the length is clamped to 0 and the result is empty.
    unsigned char* data = nullptr;
    const int length = i2d(record, &data);
    Bytes bytes(data, data + (length > 0 ? length : 0));
    OPENSSL_free(data);
    return bytes;
}

// The record type is spelled out because deduction would find const X509 from the function but
// X509 from the pointer.
inline Bytes derOf(X509* certificate) { return encodedWith<const X509>(i2d_X509, certificate); }

template <class Write>
Bytes pemOf(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    // data points into the BIO's own memory, so the bytes are copied before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    Bytes bytes(data, data + (length > 0 ? length : 0));
    BIO_free(bio);
    return bytes;
}

// A revocation list of issuer, listing the serials.
inline Bytes makeCrl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& serials) {
    X509_CRL* crl = X509_CRL_new();
    // Zero-based again: 1 means a v2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    // With a null first argument X509_gmtime_adj allocates a new time; the setters copy it, so
    // both times are freed after the loop.
    ASN1_TIME* last = X509_gmtime_adj(nullptr, -kDay);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 30 * kDay);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long serial : serials) {
        X509_REVOKED* revoked = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(revoked, number);
        X509_REVOKED_set_revocationDate(revoked, last);
        ASN1_INTEGER_free(number);
        // Hands revoked over to the list, which frees it; number was only copied and is freed
        // here.
        X509_CRL_add0_revoked(crl, revoked);
    }
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    // Orders the entries by serial, before signing because the signature covers their order.
    X509_CRL_sort(crl);
    if (X509_CRL_sign(crl, issuerKey, EVP_sha256()) <= 0) abort();
    Bytes pem = pemOf([&](BIO* bio) { PEM_write_bio_X509_CRL(bio, crl); });
    X509_CRL_free(crl);
    return pem;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}


// The RSA private key as PKCS#1 DER, the form key records hold.
inline Bytes privateKeyDer(EVP_PKEY* key) {
    return encodedWith<const EVP_PKEY>(i2d_PrivateKey, key);
}

/* A new folder /tmp/<stem>_XXXXXX with the store's three folders in it:
 * trust, issuer and crl; its name. */
inline std::string makeStoreFolder(const char* stem) {
    // mkdtemp replaces the six X in place, so pattern then holds the real name, which the caller
    // has to remove when done.
    std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) abort();
    for (const char* dir : {"/trust", "/issuer", "/crl"})
        if (mkdir((pattern + dir).c_str(), 0700) != 0) abort();
    return pattern;
}

}  // namespace FuzzCertificates

#endif  // FUZZ_CERTIFICATES_H_
