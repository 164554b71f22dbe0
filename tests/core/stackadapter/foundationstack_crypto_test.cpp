// Nonces, application signatures (cross-checked with the openssl command) and
// the check of an application certificate against a security policy.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/stackadapter/foundationstack.h"
#include "core/types/bytestringstruct.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_p_interface.h"
#include "opcua_p_openssl_x509.h"
#include "opcua_proxystub.h"
#include "opcua_string.h"
#include "opcua_types.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "utils/temp_dir.h"
#include "test_status.h"

namespace foundationstack_crypto_test {

namespace {

// Kept as std::string so that the tables below can mix them with unknown URIs and with an empty
// policy, which is a separate case from the None URI.
const std::string cBasic128 = OpcUa_SecurityPolicy_Basic128Rsa15;
const std::string cBasic256 = OpcUa_SecurityPolicy_Basic256;
const std::string cBasic256Sha256 = OpcUa_SecurityPolicy_Basic256Sha256;
const std::string cNone = OpcUa_SecurityPolicy_None;

/* Self-signed certificates made once with the openssl command: <name>.der,
 * its key <name>.key (PEM) and <name>.rsa.der (PKCS#1 DER). */
class Certificates {
public:
    // Each name stands for one property under test: three digests at 2048 bits, then a key that is
    // too short for one policy (1024) and one that is too long for all three (4608). The chain
    // stops at the first failure and leaves m_ok false.
    Certificates() {
        m_ok = make("sha256", "sha256", 2048) && make("sha1", "sha1", 2048) && make("md5", "md5", 2048) &&
               make("short", "sha256", 1024) && make("long", "sha256", 4608);
    }
    bool ok() const { return m_ok; }
    std::string path(const std::string& name) const { return m_dir.file(name); }
    // Serves for every binary file in the directory: certificates, private keys and the signatures
    // that openssl writes.
    ByteStringStruct bytes(const std::string& name) const {
        const std::string content = m_dir.read(name);
        return ByteStringStruct(static_cast<unsigned int>(content.size()),
                                reinterpret_cast<const unsigned char*>(content.data()));
    }
    // Runs inside the temporary directory, so commands can use bare file names, and discards all
    // output. True means exit status 0; for openssl dgst -verify that is the verdict that the
    // signature fits.
    bool run(const std::string& command) const {
        return system(("cd '" + m_dir.path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    // The way for bytes from the adapter to reach an openssl command.
    void write(const std::string& name, const unsigned char* data, size_t length) const {
        m_dir.write(name, std::string(reinterpret_cast<const char*>(data), length));
    }

private:
    // Four steps, each needing the files of the one before: certificate and key in PEM,
    // certificate in DER, key in PKCS#1 DER through -traditional, and the public key for dgst
    // -verify. The option -nodes leaves the key without a passphrase, so no command waits for
    // input. For example, make("short", "sha256", 1024) leaves short.key, short.pem, short.der,
    // short.rsa.der and short.pub.
    bool make(const std::string& name, const std::string& digest, int bits) {
        return run("openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout " + name +
                   ".key -out " + name + ".pem -days 30 -subj /CN=" + name + " -" + digest +
                   " -addext subjectAltName=URI:urn:test:" + name) &&
               run("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der") &&
               run("openssl rsa -in " + name + ".key -traditional -outform DER -out " + name + ".rsa.der") &&
               run("openssl pkey -in " + name + ".key -pubout -out " + name + ".pub");
    }
    TempDir m_dir;
    bool m_ok = false;
};

// Shares one set of certificates among all tests, but sets the stack's statics up and down around
// each of them.
class Crypto : public ::testing::Test {
protected:
    // Once per suite, because five RSA key pairs, one of them with 4608 bits, take noticeable
    // time.
    static void SetUpTestSuite() { s_certificates = new Certificates(); }
    static void TearDownTestSuite() {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override {
        // The constructor cannot report a failed openssl command by itself, so the failure
        // surfaces here, before anything else is set up.
        ASSERT_TRUE(s_certificates->ok());
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    }
    void TearDown() override {
        // The PKI is ended while the statics are still in place, the reverse of the order of use.
        FoundationStack::instance()->terminatePKI();
        Statics::uninit();
    }

    const Certificates& certs() { return *s_certificates; }
    ByteStringStruct cert(const std::string& name) { return certs().bytes(name + ".der"); }
    // The PKCS#1 private key as the stack's key record; owns its bytes.
    struct PrivateKey {
        // The key record points into the vector, so its data must not be freed with
        // OpcUa_Key_Clear and lives no longer than this object.
        explicit PrivateKey(const ByteStringStruct& der) : bytes(der.getData(), der.getData() + der.getLength()) {
            OpcUa_Key_Initialize(&key);
            key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
            key.Key.Data = bytes.data();
            key.Key.Length = static_cast<OpcUa_Int32>(bytes.size());
        }
        std::vector<unsigned char> bytes;
        OpcUa_Key key;
    };
    // Returning by value is fine even where the object is moved, since a moved vector keeps its
    // buffer and key.Key.Data stays valid. A copy would still point into the source.
    PrivateKey key(const std::string& name) { return PrivateKey(certs().bytes(name + ".rsa.der")); }

    static Certificates* s_certificates;
};
Certificates* Crypto::s_certificates = nullptr;

// A fixed pattern instead of random bytes, so results can be repeated. Another fill value, such as
// 0x11, gives a nonce that a signature over the default one must not match.
ByteStringStruct Nonce(unsigned char fill = 0x5A) {
    std::vector<unsigned char> bytes(32, fill);
    return ByteStringStruct(32, bytes.data());
}

// Frees the signature when a test leaves early through an ASSERT. Clear releases the buffers with
// the stack's allocator, so a test that fills data by hand must allocate there too, and the object
// must not be copied.
struct Signature {
    Signature() { OpcUa_SignatureData_Initialize(&data); }
    ~Signature() { OpcUa_SignatureData_Clear(&data); }
    // Null when no algorithm is set, which the None policy test checks for.
    const char* algorithm() const { return OpcUa_String_GetRawString(&data.Algorithm); }
    OpcUa_SignatureData data;
};

// The lengths are asserted before the contents are compared, as the comparison reads 32 bytes from
// each. Two equal results from a working generator are practically impossible.
TEST_F(Crypto, NoncesAre32RandomBytes) {
    OpcUa_ByteString first, second;
    OpcUa_ByteString_Initialize(&first);
    OpcUa_ByteString_Initialize(&second);
    ASSERT_EQ(code(FoundationStack::generateNonce(first)), OpcUa_Good);
    ASSERT_EQ(code(FoundationStack::generateNonce(second)), OpcUa_Good);
    ASSERT_EQ(first.Length, 32);
    ASSERT_EQ(second.Length, 32);
    EXPECT_NE(std::vector<unsigned char>(first.Data, first.Data + 32),
              std::vector<unsigned char>(second.Data, second.Data + 32));
    OpcUa_ByteString_Clear(&first);
    OpcUa_ByteString_Clear(&second);
}

// A random generator that fails, put into every crypto provider the platform layer makes.
OpcUa_Port_CallTable* g_realTable = nullptr;
// Takes the place of the provider's GenerateKey and touches neither the provider nor the output
// key.
OpcUa_StatusCode FailingGenerateKey(OpcUa_CryptoProvider*, OpcUa_Int32, OpcUa_Key*) { return OpcUa_BadInternalError; }
// Builds the real provider first and then replaces a single function, so everything but the random
// bytes works as usual. It must call through g_realTable: during the test the global table leads
// back to this function, and going through it would never end.
OpcUa_StatusCode ProviderWithFailingRandom(OpcUa_StringA uri, OpcUa_CryptoProvider* provider) {
    const OpcUa_StatusCode status = g_realTable->CreateCryptoProvider(uri, provider);
    // A provider that could not be created is left alone, and its own error is returned.
    if (OpcUa_IsGood(status)) provider->GenerateKey = FailingGenerateKey;
    return status;
}

TEST_F(Crypto, AFailedRandomGeneratorGivesNoNonce) {
    g_realTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    ASSERT_NE(g_realTable, nullptr);
    // Works on a copy, so the platform's real table stays unchanged.
    OpcUa_Port_CallTable failing = *g_realTable;
    failing.CreateCryptoProvider = ProviderWithFailingRandom;
    OpcUa_ByteString nonce;
    OpcUa_ByteString_Initialize(&nonce);
    // The global now points to a local variable, so it has to be restored before the function can
    // return. That is why the status is only stored here and no assertion stands between the two
    // assignments.
    OpcUa_ProxyStub_g_PlatformLayerCalltable = &failing;
    const tagEnumStatusCode status = FoundationStack::generateNonce(nonce);
    OpcUa_ProxyStub_g_PlatformLayerCalltable = g_realTable;
    // Never a predictable nonce answered as Good.
    EXPECT_EQ(code(status), OpcUa_BadInternalError);
    EXPECT_EQ(nonce.Data, nullptr);
    // A null byte string may carry length 0 or -1; both count as no nonce.
    EXPECT_LE(nonce.Length, 0);
    OpcUa_ByteString_Clear(&nonce);
}

TEST_F(Crypto, AlgorithmNames) {
    // Starts with a text that is neither null nor a valid name, so a call that reported Good
    // without setting it would fail the next check.
    const char* name = "x";
    EXPECT_EQ(code(FoundationStack::getEncryptionAlgorithmName(3, name)), OpcUa_Good);
    EXPECT_STREQ(name, "http://www.w3.org/2001/04/xmlenc#rsa-1_5");
    EXPECT_EQ(code(FoundationStack::getEncryptionAlgorithmName(4, name)), OpcUa_Good);
    EXPECT_STREQ(name, "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
    // An id without a name is refused with Bad, not answered as Good with an empty name.
    EXPECT_EQ(code(FoundationStack::getEncryptionAlgorithmName(5, name)), OpcUa_Bad);
    EXPECT_EQ(code(FoundationStack::getSignatureAlgorithmName(7, name)), OpcUa_Good);
    EXPECT_STREQ(name, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    // Includes 3 and 4, which the encryption lookup accepts: the two lookups do not share their
    // ids. Id 0 is missing from the list because it is no error, as the next check shows.
    for (int id : {1, 2, 3, 4, 5, 10, -1})
        EXPECT_EQ(code(FoundationStack::getSignatureAlgorithmName(id, name)), OpcUa_Bad) << id;
    // A null name leaves the stack string null.
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    EXPECT_EQ(code(FoundationStack::getSignatureAlgorithmName(0, text)), OpcUa_Good);
    EXPECT_EQ(OpcUa_String_GetRawString(&text), nullptr);
    // This lookup goes by the crypto id: 6 gives the SHA-1 name, next to 7 for SHA-256 above.
    EXPECT_EQ(code(FoundationStack::getSignatureAlgorithmNameByCryptoId(6, text)), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&text), "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    OpcUa_String_Clear(&text);
}

// Our signatures verify with openssl dgst, and openssl's verify with us, under every RSA policy.
TEST_F(Crypto, SignaturesAgreeWithOpenssl) {
    // own is the certificate that gets signed, signer the one whose public key verifies. They are
    // the same certificate here, but they play different parts in the calls.
    const ByteStringStruct own = cert("sha256");
    const ByteStringStruct signer = cert("sha256");
    const ByteStringStruct nonce = Nonce();
    PrivateKey signerKey = key("sha256");
    {
        // The signed data is the certificate followed directly by the nonce, in this order.
        // openssl gets exactly these bytes, so a different order or a separator in the adapter
        // would make both directions fail.
        std::string both = std::string(reinterpret_cast<const char*>(own.getData()), own.getLength()) +
                           std::string(reinterpret_cast<const char*>(nonce.getData()), nonce.getLength());
        certs().write("signed.bin", reinterpret_cast<const unsigned char*>(both.data()), both.size());
    }
    // The digest is what openssl is told to use, the URI what the adapter has to write.
    // Basic128Rsa15 and Basic256 both sign with SHA-1, Basic256Sha256 with SHA-256.
    struct Case {
        std::string policy;
        const char* digest;
        const char* uri;
    } const cases[] = {
        {cBasic128, "sha1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
        {cBasic256, "sha1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
        {cBasic256Sha256, "sha256", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each policy starts with an empty signature and the previous
        // one is freed.
        Signature ours;
        ASSERT_EQ(code(FoundationStack::generateSignature(c.policy, signerKey.key, own, nonce, ours.data)), OpcUa_Good)
            << c.policy;
        EXPECT_STREQ(ours.algorithm(), c.uri);
        // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes. This must hold before
        // 256 bytes are written to the file.
        ASSERT_EQ(ours.data.Signature.Length, 256);
        certs().write("ours.sig", ours.data.Signature.Data, 256);
        EXPECT_TRUE(certs().run(std::string("openssl dgst -") + c.digest +
                                " -verify sha256.pub -signature ours.sig signed.bin"))
            << c.policy;
        EXPECT_EQ(code(FoundationStack::validateSignature(c.policy, signer, own, nonce, ours.data)), OpcUa_Good);
        // Another nonce: the signature no longer fits.
        EXPECT_TRUE(QxStatusIsBad(FoundationStack::validateSignature(c.policy, signer, own, Nonce(0x11), ours.data)));

        // The other direction: openssl signs the same file with the same key, and the adapter has
        // to accept the result.
        ASSERT_TRUE(certs().run(std::string("openssl dgst -") + c.digest +
                                " -sign sha256.key -out theirs.sig signed.bin"));
        const ByteStringStruct theirs = certs().bytes("theirs.sig");
        Signature received;
        received.data.Signature.Length = static_cast<OpcUa_Int32>(theirs.getLength());
        // Allocated with the stack's allocator because the destructor of received frees it there.
        received.data.Signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(theirs.getLength()));
        memcpy(received.data.Signature.Data, theirs.getData(), theirs.getLength());
        // The URI has to be filled in as well, since a correct signature without the matching name
        // is refused; SignatureChecksInOrder shows that.
        OpcUa_String_AttachCopy(&received.data.Algorithm, c.uri);
        EXPECT_EQ(code(FoundationStack::validateSignature(c.policy, signer, own, nonce, received.data)), OpcUa_Good)
            << c.policy;
    }
}

// ActivateSession checks the client's signature with the public key of the
// client's certificate: the certificate is decoded once, not again for each
// check (nor once for the key's length and once for the key, nor for the
// check of the algorithm the certificate itself is signed with).
TEST_F(Crypto, SignatureChecksDecodeTheSignersCertificateOnce) {
    const ByteStringStruct own = cert("sha256");
    const ByteStringStruct signer = cert("sha256");
    const ByteStringStruct nonce = Nonce();
    PrivateKey signerKey = key("sha256");
    Signature ours;
    ASSERT_EQ(code(FoundationStack::generateSignature(cBasic256Sha256, signerKey.key, own, nonce, ours.data)),
              OpcUa_Good);
    // Limits of 0 throw out whatever earlier tests have cached, this certificate included, and the
    // next call restores the defaults. The first check below therefore has to decode, and the
    // later ones can find the key.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(0, 0);  // empty
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                 OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
    // The counters run for the whole process, so only the difference to these starting values
    // counts.
    const OpcUa_UInt64 before = OpcUa_P_OpenSSL_X509_PublicKeyDecodings();
    const OpcUa_UInt64 allBefore = OpcUa_P_OpenSSL_X509_CertificateDecodings();
    // Three rounds of one good and one failing check are six checks for one decoding. A failed
    // signature must not drop the cached key either.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(code(FoundationStack::validateSignature(cBasic256Sha256, signer, own, nonce, ours.data)),
                  OpcUa_Good);
        EXPECT_TRUE(
            QxStatusIsBad(FoundationStack::validateSignature(cBasic256Sha256, signer, own, Nonce(0x11), ours.data)));
    }
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_PublicKeyDecodings() - before, 1u);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_CertificateDecodings() - allBefore, 1u);
}

// Shows which check decides first, by combining inputs that would fail at different stages, and
// then goes through missing inputs one at a time.
TEST_F(Crypto, SignatureChecksInOrder) {
    const ByteStringStruct own = cert("sha256");
    const ByteStringStruct nonce = Nonce();
    // The None policy: an empty signature without algorithm, and anything validates.
    {
        Signature none;
        // The None policy signs nothing, but the call takes a key all the same.
        PrivateKey unused = key("sha256");
        ASSERT_EQ(code(FoundationStack::generateSignature(cNone, unused.key, own, nonce, none.data)), OpcUa_Good);
        EXPECT_EQ(none.data.Signature.Length, 0);
        // Length 0 with a non-null pointer is an empty byte string, which is not the same as a
        // null one.
        EXPECT_NE(none.data.Signature.Data, nullptr);
        EXPECT_EQ(none.algorithm(), nullptr);
        // Without security even an empty signer certificate passes.
        Signature empty;
        EXPECT_EQ(code(FoundationStack::validateSignature(cNone, ByteStringStruct(), own, nonce, empty.data)),
                  OpcUa_Good);
    }
    // The first two rows fail on the digest the signer's certificate is signed with: MD5 under
    // Basic128Rsa15 and SHA-1 under Basic256Sha256. The third shows that SHA-1 is still accepted
    // under Basic256. In the last two the signature itself is correct, and only the wrong or
    // absent algorithm URI makes it invalid.
    struct Case {
        const char* signer;     // certificate of the signer
        std::string policy;
        bool realSignature;     // false: garbage bytes, so a verdict before verification shows
        const char* algorithm;  // URI sent with the signature
        unsigned int status;
    } const cases[] = {
        {"md5", cBasic128, false, FoundationStack::P_RSA_PKCS1_V15_SHA1_Name, OpcUa_BadSecurityChecksFailed},
        {"sha1", cBasic256Sha256, false, FoundationStack::P_RSA_PKCS1_V15_SHA256_Name, OpcUa_BadSecurityChecksFailed},
        {"sha1", cBasic256, true, FoundationStack::P_RSA_PKCS1_V15_SHA1_Name, OpcUa_Good},
        {"sha256", cBasic256, true, FoundationStack::P_RSA_PKCS1_V15_SHA256_Name, OpcUa_BadApplicationSignatureInvalid},
        {"sha256", cBasic256, true, nullptr, OpcUa_BadApplicationSignatureInvalid},
    };
    for (const Case& c : cases) {
        const ByteStringStruct signer = cert(c.signer);
        Signature signature;
        if (c.realSignature) {
            PrivateKey signerKey = key(c.signer);
            ASSERT_EQ(code(FoundationStack::generateSignature(c.policy, signerKey.key, own, nonce, signature.data)),
                      OpcUa_Good);
        } else {
            // As long as a real signature of a 2048-bit key, so the length cannot be the reason
            // for the refusal.
            signature.data.Signature.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(256));
            memset(signature.data.Signature.Data, 0x42, 256);
            signature.data.Signature.Length = 256;
        }
        // generateSignature has already set a URI. Clearing frees it before the row's own value
        // goes in, and for a null value the string stays null.
        OpcUa_String_Clear(&signature.data.Algorithm);
        if (c.algorithm != nullptr) OpcUa_String_AttachCopy(&signature.data.Algorithm, c.algorithm);
        EXPECT_EQ(code(FoundationStack::validateSignature(c.policy, signer, own, nonce, signature.data)), c.status)
            << c.signer << " " << c.policy;
    }
    // Missing inputs.
    Signature signature;
    PrivateKey signerKey = key("sha256");
    // A missing certificate and a missing nonce are told apart: the first gives
    // BadSecurityChecksFailed, the second BadInvalidArgument.
    EXPECT_EQ(code(FoundationStack::generateSignature(cBasic256, signerKey.key, ByteStringStruct(), nonce,
                                                      signature.data)),
              OpcUa_BadSecurityChecksFailed);
    EXPECT_EQ(code(FoundationStack::generateSignature(cBasic256, signerKey.key, own, ByteStringStruct(), signature.data)),
              OpcUa_BadInvalidArgument);
    // Neither failed call left a partial signature behind, so the validations below all run with
    // an empty one.
    EXPECT_EQ(signature.data.Signature.Data, nullptr);
    EXPECT_EQ(code(FoundationStack::validateSignature(cBasic256, own, ByteStringStruct(), nonce, signature.data)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(FoundationStack::validateSignature(cBasic256, ByteStringStruct(), own, nonce, signature.data)),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(FoundationStack::validateSignature(cBasic256, own, own, ByteStringStruct(), signature.data)),
              OpcUa_BadInvalidArgument);
    // All other inputs are present, and the unknown policy is reported with its own status
    // although the signature is still empty.
    EXPECT_EQ(code(FoundationStack::validateSignature("urn:unknown", own, own, nonce, signature.data)),
              OpcUa_BadSecurityPolicyRejected);
}

TEST_F(Crypto, SecurityConfigurationFitsTheCertificateToThePolicy) {
    LogCapture log;
    const ByteStringStruct none;
    // No certificate is needed on opc.tcp when the policy is None or empty, but https needs one
    // even then. Key lengths decide the middle rows: 1024 bits fit Basic128Rsa15 but not
    // Basic256Sha256, 2048 fit Basic256Sha256, and 4608 are too many for all three. The last two
    // rows use a suitable certificate, so the unknown policy and the malformed URL are the only
    // reasons to fail.
    struct Case {
        const char* url;
        const char* certificate;  // null: none
        std::string policy;
        unsigned int status;
    } const cases[] = {
        {"opc.tcp://127.0.0.1:4840", nullptr, cNone, OpcUa_Good},
        {"opc.tcp://127.0.0.1:4840", nullptr, std::string(), OpcUa_Good},
        {"https://127.0.0.1:4843", nullptr, cNone, OpcUa_BadConfigurationError},
        {"HTTPS://127.0.0.1:4843", "sha256", cNone, OpcUa_Good},
        {"opc.tcp://127.0.0.1:4840", nullptr, cBasic256, OpcUa_BadConfigurationError},
        {"opc.tcp://127.0.0.1:4840", "short", cBasic256Sha256, OpcUa_BadConfigurationError},
        {"opc.tcp://127.0.0.1:4840", "short", cBasic128, OpcUa_Good},
        {"opc.tcp://127.0.0.1:4840", "sha256", cBasic256Sha256, OpcUa_Good},
        {"opc.tcp://127.0.0.1:4840", "long", cBasic128, OpcUa_BadConfigurationError},
        {"opc.tcp://127.0.0.1:4840", "long", cBasic256, OpcUa_BadConfigurationError},
        {"opc.tcp://127.0.0.1:4840", "long", cBasic256Sha256, OpcUa_BadConfigurationError},
        {"opc.tcp://127.0.0.1:4840", "sha256", std::string("urn:unknown"), OpcUa_BadConfigurationError},
        {"no url", "sha256", cBasic256, OpcUa_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        const ByteStringStruct certificate = c.certificate != nullptr ? cert(c.certificate) : none;
        // The final false leaves the certificate store out, so these verdicts depend on the URL,
        // the certificate and the policy alone.
        EXPECT_EQ(code(FoundationStack::checkSecurityConfiguration(c.url, certificate, c.policy, false)), c.status)
            << c.url << " " << (c.certificate ? c.certificate : "-") << " " << c.policy;
    }
    // One matching record is enough; the loop does not tie it to a particular row of the table.
    bool missing = false;
    for (const CapturedRecord& r : log.records())
        missing |= r.message == "Missing application instance certificate for secure connections";
    EXPECT_TRUE(missing);
    // With the store check the trust list must be configured.
    EXPECT_EQ(code(FoundationStack::checkSecurityConfiguration("opc.tcp://127.0.0.1:4840", cert("sha256"), cBasic256,
                                                               true)),
              OpcUa_BadConfigurationError);
}

}  // namespace

}  // namespace foundationstack_crypto_test
