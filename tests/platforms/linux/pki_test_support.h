/* Certificates and revocation lists made at test time with the crypto
 * library directly (independent of the code under test): a small authority
 * with an intermediate, leaves that are good, expired, not yet valid,
 * revoked or forged, a self-signed one, and a pair of authorities that issue
 * each other. Also the PKI configuration and provider of a test. */
#ifndef OSTRIK_TESTS_PKI_TEST_SUPPORT_H_
#define OSTRIK_TESTS_PKI_TEST_SUPPORT_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "opcua_crypto.h"
#include "opcua_p_openssl_internal.h"
#include "opcua_p_pkifactory.h"

namespace PkiTest {

using CryptoTest::Bytes;

/* A certificate with the private key of its subject (the key is owned by the
 * fixtures and lives for the whole test program). */
struct TestCertificate {
    OpcUaOpenSSL::Certificate x509;
    EVP_PKEY* key = nullptr;
    Bytes der() const;
    long serial() const;
};

struct Fixtures {
    TestCertificate ca;           /* self-signed root authority "Test CA" */
    TestCertificate intermediate; /* authority issued by ca */
    TestCertificate leaf;         /* issued by ca */
    TestCertificate leafOfIntermediate;
    TestCertificate expired;      /* issued by ca, ended yesterday */
    TestCertificate notYetValid;  /* issued by ca, starts tomorrow */
    TestCertificate revoked;      /* issued by ca, listed in crl */
    TestCertificate forged;       /* names ca as issuer but signed by another key */
    TestCertificate selfSigned;   /* an application's own certificate */
    TestCertificate otherCa;      /* a root nobody trusts */
    TestCertificate leafOfOtherCa;
    TestCertificate loopX;        /* issued by loopY */
    TestCertificate loopY;        /* issued by loopX */
    TestCertificate leafOfLoop;   /* issued by loopX */
    TestCertificate legacy;       /* issued by ca with SHA-1 for a 1024-bit key */
    /* too weak to be trusted: keys under 1024 bits, MD5 signatures */
    TestCertificate weakRoot;             /* self-signed 512-bit root */
    TestCertificate md5LeafOfWeakRoot;    /* issued by weakRoot with MD5 */
    TestCertificate leafOfWeakRoot;       /* issued by weakRoot with SHA-256 */
    TestCertificate weakIntermediate;     /* 512-bit authority issued by ca */
    TestCertificate leafOfWeakIntermediate;
    TestCertificate md5Leaf;              /* issued by ca with MD5 */
    TestCertificate weakLeaf;             /* 512-bit key issued by ca */
    TestCertificate md5SelfSigned;        /* an application's own, self-signed with MD5 */
    std::string crl;              /* PEM, by ca, revokes revoked */
    std::string expiredCrl;       /* PEM, by ca, next update yesterday */
    std::string intermediateCrl;  /* PEM, by intermediate, revokes nothing */
};

/* Made once per test program. */
const Fixtures& fixtures();

/* A file name made of the subject name hash as the crypto library's hashed
 * directories expect it ("%08lx.0"), and the same for a revocation list's
 * issuer ("%08lx.r0"). */
std::string hashedName(const TestCertificate& certificate);
std::string hashedCrlName(const TestCertificate& issuer);

/* PEM texts of a certificate and of a private key, for command line peers. */
std::string certificatePem(const TestCertificate& certificate);
std::string privateKeyPem(EVP_PKEY* key);
/* The RSA private key as PKCS#1 DER, the form key records hold. */
Bytes privateKeyDer(EVP_PKEY* key);

/* Bytes of several certificates one after the other. */
Bytes join(const std::vector<const TestCertificate*>& certificates);

/* A store configuration over the directories of a temporary folder:
 * "trust", "issuer" and "crl" (created empty). */
class Store {
public:
    explicit Store(OpcUa_UInt32 flags = 0);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const CryptoTest::TempDir& dir() const { return m_dir; }
    std::string trust(const std::string& name = "") const { return m_dir.path("trust" + suffix(name)); }
    std::string issuer(const std::string& name = "") const { return m_dir.path("issuer" + suffix(name)); }
    std::string crl(const std::string& name = "") const { return m_dir.path("crl" + suffix(name)); }
    void addTrusted(const std::string& name, const TestCertificate& certificate) const;
    void addIssuer(const std::string& name, const TestCertificate& certificate) const;
    void addCrl(const std::string& name, const std::string& pem) const;

    OpcUa_P_PKI_StoreConfig config;

    /* Opens a store with a provider made by the factory, validates the bytes
     * and closes the store. The open's status is answered when it fails. */
    OpcUa_StatusCode validate(const Bytes& certificate, OpcUa_Int32* code);

private:
    static std::string suffix(const std::string& name) { return name.empty() ? "" : "/" + name; }
    CryptoTest::TempDir m_dir;
    std::string m_trust, m_issuer, m_crl;
};

/* A PKI provider made by the factory, deleted at scope end. */
class Provider {
public:
    explicit Provider(OpcUa_P_PKI_StoreConfig* config)
    {
        m_status = OpcUa_P_PKIFactory_CreatePKIProvider(config, &m_provider);
    }
    ~Provider() { OpcUa_P_PKIFactory_DeletePKIProvider(&m_provider); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    OpcUa_PKIProvider* get() { return &m_provider; }
    OpcUa_StatusCode status() const { return m_status; }

private:
    OpcUa_PKIProvider m_provider = {};
    OpcUa_StatusCode m_status;
};

}  // namespace PkiTest

#endif
