#include <gtest/gtest.h>

#include <openssl/err.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <thread>

#include "core/stackadapter/foundationstack.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "qx_enumerations.h"
#include "utils/pem_keys.h"
#include "core/types/bytestringstruct.h"
#include "opcua_types.h"
#include "utils/test_pki.h"
#include "test_status.h"

namespace foundationstack_test {

TEST(FoundationStack, ThreadCleanupFreesTheThreadsOpenSSLErrors) {
    std::thread([] {
        ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        ASSERT_NE(ERR_peek_error(), 0u);
        KwCmnPointer<FoundationStack> stack(new FoundationStack());
        stack->cleanupThreadState();
        EXPECT_EQ(ERR_peek_error(), 0u);
    }).join();
}

TEST(FoundationStack, CleanupHandlerMakesTheSingletonWhenNoneExists) {
    FoundationStack::m_instance = nullptr;
    std::thread([] {
        ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        QxCleanupThreadInternal();
        EXPECT_EQ(ERR_peek_error(), 0u);
    }).join();
    ASSERT_FALSE(FoundationStack::m_instance.isNull());
    EXPECT_EQ(FoundationStack::m_instance->getRefCount(), 1);
    EXPECT_EQ(FoundationStack::instance().get(), FoundationStack::m_instance.get());
    FoundationStack::m_instance = nullptr;
}

// ---------------------------------------------------------------- private keys

namespace {

class PrivateKeys : public StackTest::Fixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_key.valid());
        m_stack->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_OpenSSL;
        OpcUa_Key_Initialize(&m_out);
    }
    void TearDown() override { OpcUa_Key_Clear(&m_out); }

    std::vector<unsigned char> bytes() const {
        return std::vector<unsigned char>(m_out.Key.Data, m_out.Key.Data + (m_out.Key.Length > 0 ? m_out.Key.Length : 0));
    }
    bool logged(const std::string& message) {
        for (const CapturedRecord& r : m_log.records())
            if (r.level == NaltoUtil::TraceLevel::Error && r.message == message) return true;
        return false;
    }

    KwCmnPointer<FoundationStack> m_stack{new FoundationStack()};
    PemKey m_key;
    TempDir m_dir;
    OpcUa_Key m_out;
    LogCapture m_log;
};

TEST_F(PrivateKeys, PlainAndEncryptedPemKeys) {
    const std::string plain = m_key.write(m_dir, "plain.pem");
    ASSERT_EQ(code(m_stack->loadPrivateKey(m_out, plain, "")), OpcUa_Good);
    EXPECT_EQ(m_out.Type, OpcUa_Crypto_KeyType_Rsa_Private);
    EXPECT_EQ(bytes(), m_key.der());
    OpcUa_Key_Clear(&m_out);

    const std::string encrypted = m_key.write(m_dir, "encrypted.pem", "s3cret!");
    ASSERT_EQ(code(m_stack->loadPrivateKey(m_out, encrypted, "s3cret!")), OpcUa_Good);
    EXPECT_EQ(bytes(), m_key.der());
    for (const CapturedRecord& r : m_log.records()) EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
}

TEST_F(PrivateKeys, FailuresAreLoggedWithFileAndStatus) {
    const std::string encrypted = m_key.write(m_dir, "encrypted.pem", "right");
    const std::string missing = m_dir.file("missing.pem");
    m_dir.write("garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    struct Case {
        std::string file;
        const char* password;
        unsigned int status;
        std::string reason;  // what the record says after the status
    } cases[] = {
        {encrypted, "wrong", OpcUa_Bad, "%s"},
        {encrypted, "", OpcUa_Bad, "%s"},
        {missing, "", OpcUa_BadInvalidArgument, "No such file or directory"},
        {m_dir.file("garbage.pem"), "", OpcUa_Bad, "%s"},
        {m_dir.path(), "", OpcUa_BadInvalidArgument, "not a regular file"},
    };
    const std::string unreadable =
        "it reads, but holds no RSA private key in PEM, DER or PKCS#12 form readable with the password given";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_log.clear();
        EXPECT_EQ(code(m_stack->loadPrivateKey(m_out, c.file, c.password)), c.status);
        EXPECT_EQ(m_out.Type, 0u);
        EXPECT_EQ(m_out.Key.Length <= 0, true);
        EXPECT_TRUE(logged("Failed to load private key: '" + c.file + "', error: " +
                           QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(c.status)) + " (" +
                           (c.reason == "%s" ? unreadable : c.reason) + ")"));
        for (const CapturedRecord& r : m_log.records()) EXPECT_EQ(r.message.find("wrong"), std::string::npos);
    }
}

TEST_F(PrivateKeys, NoSecurityAndUnsetPki) {
    const std::string plain = m_key.write(m_dir, "plain.pem");
    m_stack->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_None;
    EXPECT_EQ(code(m_stack->loadPrivateKey(m_out, plain, "")), OpcUa_BadNotSupported);
    // The status names the reason: no file problem is made up for it.
    EXPECT_TRUE(logged("Failed to load private key: '" + plain + "', error: BadNotSupported"));
    m_log.clear();
    m_stack->m_pkiConfig.PkiType = static_cast<OpcUa_P_PKI_Types>(0);
    EXPECT_EQ(code(m_stack->loadPrivateKey(m_out, plain, "")), OpcUa_BadNotSupported);
    EXPECT_TRUE(logged("Failed to create PKI provider"));
    EXPECT_EQ(m_out.Type, 0u);
}

}  // namespace

// ---------------------------------------------------------------- certificates, store and URLs

namespace {

class Certificates : public StackTest::Fixture {
protected:
    void SetUp() override { ASSERT_TRUE(m_pki.ok()); }
    ByteStringStruct load(const std::string& name) {
        const std::vector<unsigned char> bytes = m_pki.bytes(name);
        return ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data());
    }
    static std::vector<unsigned char> of(const ByteStringStruct& b) {
        return std::vector<unsigned char>(b.getData(), b.getData() + b.getLength());
    }

    KwCmnPointer<FoundationStack> m_stack{new FoundationStack()};
    TestPki m_pki;
};

TEST_F(Certificates, LoadCertificateReadsDerAndPemAndEmptiesOnFailure) {
    ByteStringStruct certificate;
    ASSERT_EQ(code(m_stack->loadCertificate(certificate, m_pki.path("leaf.der"))), OpcUa_Good);
    EXPECT_EQ(of(certificate), m_pki.bytes("leaf.der"));
    certificate.clear();
    ASSERT_EQ(code(m_stack->loadCertificate(certificate, m_pki.path("leaf.pem"))), OpcUa_Good);
    EXPECT_EQ(of(certificate), m_pki.bytes("leaf.der"));

    LogCapture log;
    EXPECT_EQ(code(m_stack->loadCertificate(certificate, m_pki.path("missing.der"))), OpcUa_BadInvalidArgument);
    EXPECT_EQ(certificate.getData(), nullptr);
    bool logged = false;
    for (const CapturedRecord& r : log.records())
        logged |= r.level == NaltoUtil::TraceLevel::Error &&
                  r.message == "Failed to load certificate: '" + m_pki.path("missing.der") +
                                   "': BadInvalidArgument (No such file or directory)";
    EXPECT_TRUE(logged);
    ASSERT_EQ(code(m_stack->loadCertificate(certificate, m_pki.path("leaf.der"))), OpcUa_Good);
    EXPECT_TRUE(QxStatusIsBad(m_stack->loadCertificate(certificate, m_pki.path("ca.cnf"))));
    EXPECT_EQ(certificate.getLength(), 0u);
}

TEST_F(Certificates, MatchUrlComparesTheApplicationUriWithoutCase) {
    const ByteStringStruct leaf = load("leaf.der");
    const ByteStringStruct ca = load("trusted/ca.der");
    const ByteStringStruct empty;
    struct Case {
        const ByteStringStruct* certificate;
        const char* uri;
        unsigned int status;
    } cases[] = {
        {&leaf, "urn:test:leaf", OpcUa_Good},
        {&leaf, "URN:Test:LEAF", OpcUa_Good},
        {&leaf, "urn:test:lea", OpcUa_BadCertificateUriInvalid},
        {&leaf, "urn:test:leaf2", OpcUa_BadCertificateUriInvalid},
        {&leaf, "", OpcUa_BadCertificateUriInvalid},
        {&ca, "", OpcUa_BadCertificateUriInvalid},  // no URI at all
        {&empty, "urn:test:leaf", OpcUa_BadCertificateUriInvalid},
    };
    // Without a PKI provider nothing vouches for the URI: not even the right one passes.
    EXPECT_EQ(code(m_stack->matchUrl(leaf, "urn:test:leaf")), OpcUa_BadCertificateUriInvalid);
    ASSERT_EQ(code(m_stack->initializePKI(m_pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, true, "")),
              OpcUa_Good);
    for (const Case& c : cases) EXPECT_EQ(code(m_stack->matchUrl(*c.certificate, c.uri)), c.status) << c.uri;
    m_stack->terminatePKI();
    EXPECT_EQ(code(m_stack->matchUrl(leaf, "urn:test:leaf")), OpcUa_BadCertificateUriInvalid);
}

TEST_F(Certificates, CertificateSignatureCarriesTheBytesAndTheAlgorithmUri) {
    const ByteStringStruct leaf = load("leaf.der");
    OpcUa_SignatureData signature;
    OpcUa_SignatureData_Initialize(&signature);
    ASSERT_EQ(code(m_stack->getCertificateSignature(OpcUa_SecurityPolicy_Basic256Sha256, leaf, signature)),
              OpcUa_Good);
    EXPECT_EQ(signature.Signature.Length, 256);  // RSA 2048
    // The signature is the certificate's last 256 bytes.
    const std::vector<unsigned char> der = m_pki.bytes("leaf.der");
    ASSERT_GT(der.size(), 256u);
    EXPECT_EQ(std::vector<unsigned char>(signature.Signature.Data, signature.Signature.Data + 256),
              std::vector<unsigned char>(der.end() - 256, der.end()));
    EXPECT_STREQ(OpcUa_String_GetRawString(&signature.Algorithm),
                 "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");

    // Failures leave the record cleared.
    ByteStringStruct garbage;
    garbage.setUtf8FromString("not a certificate");
    EXPECT_EQ(code(m_stack->getCertificateSignature(OpcUa_SecurityPolicy_Basic256Sha256, garbage, signature)),
              OpcUa_BadInternalError);
    EXPECT_EQ(signature.Signature.Data, nullptr);
    EXPECT_TRUE(OpcUa_String_IsNull(&signature.Algorithm));
    EXPECT_EQ(code(m_stack->getCertificateSignature(OpcUa_SecurityPolicy_Basic256Sha256, ByteStringStruct(),
                                                    signature)),
              OpcUa_BadInternalError);
    EXPECT_TRUE(QxStatusIsBad(m_stack->getCertificateSignature("http://example.org/NoPolicy", leaf, signature)));
    OpcUa_SignatureData_Clear(&signature);
}

TEST_F(Certificates, CryptoProvidersAreKeptPerPolicyUntilTerminate) {
    OpcUa_CryptoProvider* first = nullptr;
    OpcUa_CryptoProvider* again = nullptr;
    ASSERT_EQ(code(m_stack->getCryptoProvider(first, OpcUa_SecurityPolicy_Basic256)), OpcUa_Good);
    ASSERT_EQ(code(m_stack->getCryptoProvider(again, OpcUa_SecurityPolicy_Basic256)), OpcUa_Good);
    EXPECT_EQ(first, again);
    OpcUa_CryptoProvider* none = first;
    EXPECT_TRUE(QxStatusIsBad(m_stack->getCryptoProvider(none, "http://example.org/NoPolicy")));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(code(m_stack->terminatePKI()), OpcUa_Good);
}

TEST_F(Certificates, InitializePkiMakesTheStoreThatLoadPrivateKeyReads) {
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // Before: no provider for type 0.
    EXPECT_EQ(code(m_stack->loadPrivateKey(key, m_pki.path("leaf.key"), "")), OpcUa_BadNotSupported);
    ASSERT_EQ(code(m_stack->initializePKI(m_pki.path("trusted"), "", m_pki.path("crl"), OpcUa_P_PKI_Type_OpenSSL,
                                          0x600, true, m_pki.path("dh.pem"))),
              OpcUa_Good);
    EXPECT_TRUE(m_stack->getCheckUrlMatch());
    EXPECT_STREQ(m_stack->m_pkiConfig.CertificateTrustListLocation, m_pki.path("trusted").c_str());
    EXPECT_EQ(m_stack->m_pkiConfig.IssuerCertificateListLocation, nullptr);
    EXPECT_EQ(m_stack->m_pkiConfig.Flags, 0x600u | OpcUa_P_PKI_Flag_DhParamFile);
    EXPECT_STREQ(static_cast<const char*>(m_stack->m_pkiConfig.Override), m_pki.path("dh.pem").c_str());
    ASSERT_EQ(code(m_stack->loadPrivateKey(key, m_pki.path("leaf.key"), "")), OpcUa_Good);
    EXPECT_EQ(key.Type, OpcUa_Crypto_KeyType_Rsa_Private);
    OpcUa_Key_Clear(&key);
    // A DER key file is read too.
    ASSERT_EQ(system(("openssl rsa -in '" + m_pki.path("leaf.key") + "' -outform DER -traditional -out '" +
                      m_pki.path("leaf.key.der") + "' >/dev/null 2>&1")
                         .c_str()),
              0);
    ASSERT_EQ(code(m_stack->loadPrivateKey(key, m_pki.path("leaf.key.der"), "")), OpcUa_Good);
    OpcUa_Key_Clear(&key);

    EXPECT_EQ(code(m_stack->terminatePKI()), OpcUa_Good);
    EXPECT_FALSE(m_stack->getCheckUrlMatch());
    EXPECT_EQ(m_stack->m_pkiConfig.CertificateTrustListLocation, nullptr);
    EXPECT_EQ(code(m_stack->loadPrivateKey(key, m_pki.path("leaf.key"), "")), OpcUa_BadNotSupported);
    // An unknown store type is refused and leaves no provider.
    EXPECT_TRUE(QxStatusIsBad(m_stack->initializePKI(m_pki.path("trusted"), "", "", 77, 0, false, "")));
    EXPECT_EQ(m_stack->m_pkiConfig.CertificateTrustListLocation, nullptr);
}

// For trying peers: every certificate passes, the trust list location stays for the endpoints' store check.
TEST_F(Certificates, TrustAllPkiAcceptsWhatTheStoreRefuses) {
    ASSERT_EQ(code(m_stack->initializePKI(m_pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
              OpcUa_Good);
    const std::vector<unsigned char> expired = m_pki.bytes("expired.der");
    ASSERT_FALSE(expired.empty());
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(expired.size()), const_cast<OpcUa_Byte*>(expired.data())};
    EXPECT_TRUE(QxStatusIsBad(m_stack->validateCertificate(&bytes)));

    ASSERT_EQ(code(m_stack->initializeTrustAllPKI()), OpcUa_Good);
    EXPECT_EQ(code(m_stack->validateCertificate(&bytes)), OpcUa_Good);
    EXPECT_STREQ(m_stack->m_pkiConfig.CertificateTrustListLocation, m_pki.path("trusted").c_str());
    // The own key is still read through the OpenSSL operations.
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    EXPECT_EQ(code(m_stack->loadPrivateKey(key, m_pki.path("leaf.key"), "")), OpcUa_Good);
    OpcUa_Key_Clear(&key);
    EXPECT_EQ(code(m_stack->terminatePKI()), OpcUa_Good);
    EXPECT_EQ(m_stack->m_pkiConfig.CertificateTrustListLocation, nullptr);

    // Trusting every certificate keeps the check that a certificate is the client's own.
    const ByteStringStruct leaf = load("leaf.der");
    for (const bool check : {true, false}) {
        ASSERT_EQ(code(m_stack->initializePKI(m_pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, check, "")),
                  OpcUa_Good);
        ASSERT_EQ(code(m_stack->initializeTrustAllPKI()), OpcUa_Good);
        EXPECT_EQ(m_stack->getCheckUrlMatch(), check);
        EXPECT_EQ(code(m_stack->matchUrl(leaf, "urn:test:leaf")), OpcUa_Good);
        EXPECT_EQ(code(m_stack->matchUrl(leaf, "urn:someone:else")), OpcUa_BadCertificateUriInvalid);
        m_stack->terminatePKI();
    }
}

/* A validation parked inside its work until the test lets it go on, or
 * until a generous deadline passes: a validation that holds a lock the test
 * needs ends in a failure, not a hang. */
struct ParkedCheck {
    static std::mutex s_mutex;
    static std::condition_variable s_changed;
    static bool s_parked, s_goOn, s_released;
    static void hook(const OpcUa_ByteString&) {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_parked = true;
        s_changed.notify_all();
        s_released = s_changed.wait_for(lock, std::chrono::seconds(5), [] { return s_goOn; });
    }
};
std::mutex ParkedCheck::s_mutex;
std::condition_variable ParkedCheck::s_changed;
bool ParkedCheck::s_parked = false;
bool ParkedCheck::s_goOn = false;
bool ParkedCheck::s_released = false;

/* A peer's certificate chain is checked without the process-wide PKI lock:
 * other users of the store go on meanwhile, and a terminatePKI during the
 * check leaves the store alive until the check ends. */
TEST_F(Certificates, ValidationRunsWithoutThePkiLockAndOutlivesTerminate) {
    ASSERT_EQ(code(m_stack->initializePKI(m_pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, true, "")),
              OpcUa_Good);
    const std::vector<unsigned char> leaf = m_pki.bytes("leaf.der");
    ASSERT_FALSE(leaf.empty());
    OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(leaf.size()), const_cast<OpcUa_Byte*>(leaf.data())};
    ASSERT_EQ(code(m_stack->validateCertificate(&bytes)), OpcUa_Good);

    {
        std::lock_guard<std::mutex> lock(ParkedCheck::s_mutex);
        ParkedCheck::s_parked = ParkedCheck::s_goOn = ParkedCheck::s_released = false;
    }
    FoundationStack::setCertificateCheckHook(&ParkedCheck::hook);
    unsigned int result = 0;
    KwCmnPointer<FoundationStack> stack = m_stack;
    std::thread check([stack, &bytes, &result] { result = code(stack->validateCertificate(&bytes)); });
    {
        std::unique_lock<std::mutex> lock(ParkedCheck::s_mutex);
        EXPECT_TRUE(ParkedCheck::s_changed.wait_for(lock, std::chrono::seconds(30), [] { return ParkedCheck::s_parked; }));
    }
    EXPECT_TRUE(m_stack->getCheckUrlMatch());  // takes the PKI lock
    EXPECT_EQ(code(m_stack->terminatePKI()), OpcUa_Good);
    {
        std::lock_guard<std::mutex> lock(ParkedCheck::s_mutex);
        ParkedCheck::s_goOn = true;
        ParkedCheck::s_changed.notify_all();
    }
    check.join();
    FoundationStack::setCertificateCheckHook(nullptr);
    EXPECT_TRUE(ParkedCheck::s_released) << "the PKI lock was held across the validation";
    EXPECT_EQ(result, OpcUa_Good) << "the check ends on the store it started with";
    EXPECT_EQ(code(m_stack->validateCertificate(&bytes)), OpcUa_BadInternalError) << "no store after terminate";
}

TEST(FoundationStackUrls, PatchHostInUrl) {
    KwCmnPointer<FoundationStack> stack(new FoundationStack());
    struct Case {
        const char* request;
        const char* endpoint;
        unsigned int status;
        const char* url;
    } cases[] = {
        {"opc.tcp://192.168.7.1:4840", "opc.tcp://myhost:4841/ua/server", OpcUa_Good,
         "opc.tcp://192.168.7.1:4841/ua/server"},
        {"opc.tcp://[fe80::1%25eth0]:4840/x", "opc.tcp://myhost:4841", OpcUa_Good, "opc.tcp://[fe80::1%25eth0]:4841"},
        {"opc.tcp://[::1]:4840", "https://myhost:443/p/q", OpcUa_Good, "https://[::1]:443/p/q"},
        {"opc.tcp://Other.Example", "opc.tcp://myhost/path", OpcUa_Good, "opc.tcp://Other.Example:4840/path"},
        {nullptr, "opc.tcp://myhost:4841/a", OpcUa_Good, "opc.tcp://myhost:4841/a"},
        {"no url at all", "opc.tcp://myhost:4841/a", OpcUa_Good, "opc.tcp://myhost:4841/a"},
        {"opc.tcp://[::1:4840", "opc.tcp://myhost:4841/a", OpcUa_Good, "opc.tcp://myhost:4841/a"},
        {"opc.tcp://host:99999", "opc.tcp://myhost:4841/a", OpcUa_Good, "opc.tcp://myhost:4841/a"},
        {"opc.tcp://host:1", "myhost:4841", OpcUa_BadSyntaxError, ""},
        {"opc.tcp://host:1", "opc.tcp://myhost:70000", OpcUa_BadOutOfRange, ""},
    };
    for (const Case& c : cases) {
        std::string url;
        EXPECT_EQ(code(stack->patchHostInURL(c.request, c.endpoint, url)), c.status) << c.endpoint;
        EXPECT_EQ(url, c.url) << (c.request != nullptr ? c.request : "null");
    }
}

}  // namespace

}  // namespace foundationstack_test
