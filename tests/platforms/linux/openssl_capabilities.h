/* Questions the tests ask the OpenSSL they run against before relying on an
 * optional capability of it: a cipher suite, a group, a digest for
 * signatures, a protocol version or a feature of the openssl command line.
 * Builds, patched libraries and system-wide policies differ in all of them
 * (a library without finite-field Diffie-Hellman suites, a configuration
 * whose default cipher string removes them, groups or signature algorithms
 * narrowed), so no version number or file tells; only a context, a fetch or
 * the command line itself does.
 *
 * Each question answers an empty text when the capability is there, and
 * otherwise a text naming what is missing, for the skip message:
 *
 *     OSTRIK_SKIP_WITHOUT(OpensslCapability::serverSuite("DHE-RSA-AES128-GCM-SHA256"));
 *
 * A missing capability is a skip also under CI=true: the platform lacks it,
 * no peer is missing. */
#ifndef OSTRIK_TESTS_OPENSSL_CAPABILITIES_H_
#define OSTRIK_TESTS_OPENSSL_CAPABILITIES_H_

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define OSTRIK_SKIP_WITHOUT(question)                    \
    do {                                                 \
        const std::string ostrikMissing_ = (question);   \
        if (!ostrikMissing_.empty()) {                   \
            GTEST_SKIP() << "skipped: " << ostrikMissing_; \
        }                                                \
    } while (0)

namespace OpensslCapability {

/* Whether a fresh TLS server context of this process, at the security level
 * the library's TLS sockets use (1), offers the TLS 1.2 suite by default:
 * what the library's listeners offer, since they keep the default cipher
 * list. A suite the library was built without, or that the loaded system
 * configuration's default cipher string removes, is not offered. */
inline std::string serverSuite(const char* suite)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        ERR_clear_error();
        return "no TLS server context could be made";
    }
    SSL_CTX_set_security_level(context, 1);
    bool offered = false;
    const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
    for (int i = 0; ciphers != nullptr && i < sk_SSL_CIPHER_num(ciphers); ++i) {
        offered = offered || std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i))) == suite;
    }
    SSL_CTX_free(context);
    ERR_clear_error();
    return offered ? std::string()
                   : std::string("the OpenSSL in use offers no cipher suite ") + suite + " to a TLS server by default";
}

/* Whether libssl knows the TLS group (for example "P-256"). */
inline std::string group(const char* name)
{
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    const bool known = context != nullptr && SSL_CTX_set1_groups_list(context, name) == 1;
    SSL_CTX_free(context);
    ERR_clear_error();
    return known ? std::string() : std::string("the OpenSSL in use has no TLS group ") + name;
}

/* Whether an RSA signature over the digest can be made and checked (a
 * provider or policy may refuse SHA-1 in signatures). */
inline std::string rsaSignatureDigest(const char* digest)
{
    bool works = false;
    EVP_MD* md = EVP_MD_fetch(nullptr, digest, nullptr);
    EVP_PKEY* key = md != nullptr ? EVP_RSA_gen(2048) : nullptr;
    EVP_MD_CTX* signing = EVP_MD_CTX_new();
    EVP_MD_CTX* checking = EVP_MD_CTX_new();
    if (key != nullptr && signing != nullptr && checking != nullptr) {
        const unsigned char data[] = "capability";
        unsigned char signature[512];
        size_t length = sizeof(signature);
        works = EVP_DigestSignInit_ex(signing, nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
                EVP_DigestSign(signing, signature, &length, data, sizeof(data)) == 1 &&
                EVP_DigestVerifyInit_ex(checking, nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
                EVP_DigestVerify(checking, signature, length, data, sizeof(data)) == 1;
    }
    EVP_MD_CTX_free(checking);
    EVP_MD_CTX_free(signing);
    EVP_PKEY_free(key);
    EVP_MD_free(md);
    ERR_clear_error();
    return works ? std::string() : std::string("the OpenSSL in use makes no RSA signature over ") + digest;
}

/* Whether RSA encryption with PKCS#1 v1.5 padding can be made and undone (a
 * provider or policy may refuse the legacy padding). */
inline std::string rsaPkcs1Encryption()
{
    bool works = false;
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EVP_PKEY_CTX* encrypting = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    EVP_PKEY_CTX* decrypting = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    if (encrypting != nullptr && decrypting != nullptr) {
        const unsigned char data[] = "capability";
        unsigned char cipher[512];
        unsigned char plain[512];
        size_t cipherLength = sizeof(cipher);
        size_t plainLength = sizeof(plain);
        works = EVP_PKEY_encrypt_init(encrypting) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(encrypting, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_encrypt(encrypting, cipher, &cipherLength, data, sizeof(data)) == 1 &&
                EVP_PKEY_decrypt_init(decrypting) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(decrypting, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_decrypt(decrypting, plain, &plainLength, cipher, cipherLength) == 1 &&
                plainLength == sizeof(data);
    }
    EVP_PKEY_CTX_free(decrypting);
    EVP_PKEY_CTX_free(encrypting);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return works ? std::string() : "the OpenSSL in use does no RSA encryption with PKCS#1 v1.5 padding";
}

/* Runs a shell command line, its output discarded; true when it exits with 0. */
inline bool commandSucceeds(const std::string& commandLine)
{
    return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

/* The lines a shell command line prints on its standard output. */
inline std::string commandOutput(const std::string& commandLine)
{
    std::string out;
    if (FILE* pipe = popen((commandLine + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

inline std::string commandLineTool()
{
    return commandSucceeds("openssl version") ? std::string() : "no openssl command line";
}

/* Whether the openssl command line, as a TLS peer, can offer anything with
 * these options ("-tls1_2", "-tls1_1 -cipher DEFAULT@SECLEVEL=0",
 * "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256"): its own `ciphers -s` lists
 * the suites a client or server would offer with them, after its protocol
 * versions, security level and configuration, and refuses options it cannot
 * honour. */
inline std::string commandLineOffers(const std::string& options)
{
    const std::string tool = commandLineTool();
    if (!tool.empty()) {
        return tool;
    }
    std::string cipherList;
    std::string versions = options;
    const std::string cipherOption = "-cipher ";
    const size_t at = options.find(cipherOption);
    if (at != std::string::npos) {
        cipherList = options.substr(at + cipherOption.size());
        versions = options.substr(0, at);
    }
    const std::string listed =
        commandOutput("openssl ciphers -s " + versions + (cipherList.empty() ? "" : " '" + cipherList + "'"));
    return listed.find_first_not_of(" \r\n") != std::string::npos
               ? std::string()
               : "the openssl command line offers nothing with " + options;
}

}  // namespace OpensslCapability

#endif
