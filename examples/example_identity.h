/* What the example clients share: their own certificate and key as DER
 * files, made with OpenSSL when missing. Nothing of the library's core: the
 * start of a client application on the core is in example_core.h. */
#ifndef EXAMPLE_IDENTITY_H_
#define EXAMPLE_IDENTITY_H_

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "example_cli.h"

namespace example_identity {

typedef std::vector<unsigned char> Bytes;

// The whole file; false when it cannot be read or is empty.
inline bool ReadFile(const std::string& name, Bytes* bytes) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes->empty();
}

inline bool WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// "urn:<host>:OstrikUA:<program>"
inline std::string ApplicationUri(const std::string& program) {
    char host[256] = "localhost";
    gethostname(host, sizeof(host) - 1);
    return std::string("urn:") + host + ":OstrikUA:" + program;
}

/* A self-signed application instance certificate (RSA 2048, SHA-256, two
 * years, the URI and the host name as alternative names, client and server
 * use) and its private key, both DER. */
inline bool MakeIdentity(const std::string& commonName, const std::string& uri, Bytes* certificate, Bytes* key) {
    char host[256] = "localhost";
    gethostname(host, sizeof(host) - 1);
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* x509 = X509_new();
    bool made = pkey != nullptr && x509 != nullptr;
    if (made) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), static_cast<long>(std::time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24 * 365 * 2);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
        const std::string altName = "URI:" + uri + ",DNS:" + host;
        const std::pair<const char*, std::string> extensions[] = {
            {"subjectAltName", altName},
            {"basicConstraints", "critical,CA:FALSE"},
            {"keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
            {"extendedKeyUsage", "serverAuth,clientAuth"},
            {"subjectKeyIdentifier", "hash"},
        };
        for (const auto& e : extensions) {
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e.first, e.second.c_str());
            if (ext == nullptr) continue;
            X509_add_ext(x509, ext, -1);
            X509_EXTENSION_free(ext);
        }
        made = X509_sign(x509, pkey, EVP_sha256()) > 0;
    }
    if (made) {
        unsigned char* der = nullptr;
        int length = i2d_X509(x509, &der);
        made = length > 0;
        if (made) certificate->assign(der, der + length);
        OPENSSL_free(der);
        der = nullptr;
        length = made ? i2d_PrivateKey(pkey, &der) : 0;
        made = length > 0;
        if (made) key->assign(der, der + length);
        OPENSSL_free(der);
    }
    EVP_PKEY_free(pkey);
    X509_free(x509);
    return made;
}

/* The PKI folder of a client example (the given one, else the default one of
 * the program) with own/, trusted/ and rejected/ in it, and the example's
 * certificate and key DIR/own/cert.der and DIR/own/key.der, made when
 * missing. False with the reason. */
inline bool PrepareClientPki(const char* program, const std::string& given, const std::string& uri,
                             std::string* pki, Bytes* certificate, Bytes* key, std::string* why) {
    *pki = given;
    if (pki->empty() && !example_cli::DefaultPki(program, pki, why)) return false;
    for (const std::string& folder : {*pki, *pki + "/own", *pki + "/trusted", *pki + "/rejected"}) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    const std::string certFile = *pki + "/own/cert.der", keyFile = *pki + "/own/key.der";
    if (ReadFile(certFile, certificate) && ReadFile(keyFile, key)) return true;
    if (!MakeIdentity(program, uri, certificate, key) || !WriteFile(certFile, *certificate) ||
        !WriteFile(keyFile, *key)) {
        *why = "cannot make the client certificate in " + *pki + "/own";
        return false;
    }
    chmod(keyFile.c_str(), 0600);
    return true;
}

}  // namespace example_identity

#endif
