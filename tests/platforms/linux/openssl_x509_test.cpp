/*
 * Tests loading certificates and RSA keys from files, reading a certificate's key, signature,
 * thumbprint and names, creating certificates, and the cache that keeps decoded certificates.
 * Expected values come from fixture files or from direct OpenSSL calls on the same bytes, so the
 * code under test is not compared only with itself. Two tests run in a child process because their
 * outcome depends on which OpenSSL providers are already loaded. The cache limits and decoding
 * counters belong to the whole process, so the cache tests reset the cache around each test and
 * compare counter differences, not absolute values.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto_test_support.h"
#include "opcua_p_openssl_rsa.h"
#include "opcua_p_openssl_x509.h"

namespace openssl_x509_test {

using namespace CryptoTest;

namespace {

// Opens the encrypted PEM key and the PKCS#12 fixtures. The tables pass it for unencrypted DER
// files too, where it does no harm.
const char* const kPassword = "fixture-pass";

std::string path(const char* name)
{
    return fixturePath(name);
}

// Lets the tables use const strings although the loader's parameters are plain char pointers. The
// result arrives in out, and the status is returned unchanged for the caller to check.
OpcUa_StatusCode loadCertificate(const std::string& file, OpcUa_P_FileFormat format, const char* password,
                                 OwnedBytes& out)
{
    return OpcUa_P_OpenSSL_X509_LoadFromFile(const_cast<char*>(file.c_str()), format, const_cast<char*>(password),
                                             out.ptr());
}

// Has the same parameters as loadCertificate, so keys and certificates can be tested with tables
// of the same form.
OpcUa_StatusCode loadKey(const std::string& file, OpcUa_P_FileFormat format, const char* password, OwnedBytes& out)
{
    return OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(const_cast<char*>(file.c_str()), format,
                                                      const_cast<char*>(password), out.ptr());
}

TEST(OpenSslCertificateFiles, LoadFromDerPemAndPkcs12)
{
    // The DER file is the reference: whatever container a certificate is loaded from, the result
    // must be these same bytes.
    const Bytes expected = readFixture("rsa2048_cert.der");
    struct Case {
        const char* file;
        OpcUa_P_FileFormat format;
    } cases[] = {
        {"rsa2048_cert.der", OpcUa_Crypto_Encoding_DER},
        {"rsa2048_cert.pem", OpcUa_Crypto_Encoding_PEM},
        {"rsa2048.p12", OpcUa_Crypto_Encoding_PKCS12},
        {"rsa2048_legacy.p12", OpcUa_Crypto_Encoding_PKCS12}, /* needs the legacy provider */
    };
    for (const Case& c : cases) {
        // A new object for each pass, so a result left over from the previous file cannot pass for
        // this one's.
        OwnedBytes certificate;
        ASSERT_EQ(loadCertificate(path(c.file), c.format, kPassword, certificate), OpcUa_Good) << c.file;
        EXPECT_EQ(certificate.bytes(), expected) << c.file;
    }
}

TEST(OpenSslCertificateFiles, LoadErrors)
{
    // The rows separate three kinds of failure. Contents that do not decode, or a wrong password,
    // give Bad. A format value the loader does not know, here 4, gives BadNotSupported. A missing
    // file or an empty name gives BadInvalidArgument.
    struct Case {
        // A std::string, because path returns a temporary: a plain pointer into it would dangle as
        // soon as the row was built.
        std::string file;
        OpcUa_P_FileFormat format;
        const char* password;
        OpcUa_StatusCode status;
    } cases[] = {
        {path("rsa2048_cert.pem"), OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_Bad},
        {path("rsa2048_cert.der"), OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_Bad},
        {path("rsa2048_cert.der"), static_cast<OpcUa_P_FileFormat>(4), nullptr, OpcUa_BadNotSupported},
        {path("rsa2048.p12"), OpcUa_Crypto_Encoding_PKCS12, "wrong", OpcUa_Bad},
        {path("rsa2048_legacy.p12"), OpcUa_Crypto_Encoding_PKCS12, "wrong", OpcUa_Bad},
        {path("psha_vectors.txt"), OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_Bad},
        {path("no_such_file.der"), OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_BadInvalidArgument},
        {"", OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        OwnedBytes certificate;
        EXPECT_EQ(loadCertificate(c.file, c.format, c.password, certificate), c.status) << c.file;
        // Whatever the reason for the failure, no certificate bytes may be handed out.
        EXPECT_EQ(certificate.value.Data, nullptr) << c.file;
    }
    OwnedBytes certificate;
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_LoadFromFile(nullptr, OpcUa_Crypto_Encoding_DER, nullptr, certificate.ptr()),
              OpcUa_BadInvalidArgument);
}

TEST(OpenSslKeyFiles, PrivateKeysLoadAsPkcs1FromEveryForm)
{
    const Bytes expected = readFixture("rsa2048_key.der"); /* PKCS#1, made by the openssl command line */
    // The encrypted PEM file and the PKCS#12 files do not contain the reference bytes as such.
    // Matching them means that the loader decrypts the key and encodes it again as PKCS#1.
    struct Case {
        const char* file;
        OpcUa_P_FileFormat format;
    } cases[] = {
        {"rsa2048_key.der", OpcUa_Crypto_Encoding_DER},
        {"rsa2048_key_encrypted.pem", OpcUa_Crypto_Encoding_PEM},
        {"rsa2048.p12", OpcUa_Crypto_Encoding_PKCS12},
        {"rsa2048_legacy.p12", OpcUa_Crypto_Encoding_PKCS12},
    };
    for (const Case& c : cases) {
        OwnedBytes key;
        ASSERT_EQ(loadKey(path(c.file), c.format, kPassword, key), OpcUa_Good) << c.file;
        EXPECT_EQ(key.bytes(), expected) << c.file;
    }
}

TEST(OpenSslKeyFiles, PrivateKeyLoadErrorsEmptyTheOutput)
{
    // The row for ec.p12 uses the right password and still fails, because the key inside is not an
    // RSA key. The certificate row is readable DER, but holds no private key.
    struct Case {
        const char* file;
        OpcUa_P_FileFormat format;
        const char* password;
        OpcUa_StatusCode status;
    } cases[] = {
        {"rsa2048_key_encrypted.pem", OpcUa_Crypto_Encoding_PEM, "wrong", OpcUa_Bad},
        {"rsa2048_key_encrypted.pem", OpcUa_Crypto_Encoding_PEM, nullptr, OpcUa_Bad}, /* never asks a terminal */
        {"rsa2048.p12", OpcUa_Crypto_Encoding_PKCS12, "wrong", OpcUa_Bad},
        {"ec.p12", OpcUa_Crypto_Encoding_PKCS12, kPassword, OpcUa_Bad},
        {"rsa2048_cert.der", OpcUa_Crypto_Encoding_DER, nullptr, OpcUa_Bad},
        {"rsa2048_key.der", static_cast<OpcUa_P_FileFormat>(4), nullptr, OpcUa_BadNotSupported},
    };
    for (const Case& c : cases) {
        OwnedBytes key;
        // Starts the length at a value that is neither empty nor right, so the -1 expected below
        // must be written by the failing load.
        key.value.Length = 5;
        EXPECT_EQ(loadKey(path(c.file), c.format, c.password, key), c.status) << c.file;
        EXPECT_EQ(key.value.Data, nullptr) << c.file;
        EXPECT_EQ(key.value.Length, -1) << c.file;
    }
    OwnedBytes untouched;
    // A missing file is refused before the output is touched, so the 5 survives here, while the
    // failures above reset it to -1.
    untouched.value.Length = 5;
    EXPECT_EQ(loadKey(path("no_such_file.pem"), OpcUa_Crypto_Encoding_PEM, nullptr, untouched),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(untouched.value.Length, 5);
    // The Invalid format is a bad argument, whereas the unknown value 4 in the table above is
    // reported as not supported.
    EXPECT_EQ(loadKey(path("rsa2048_key.der"), OpcUa_Crypto_Encoding_Invalid, nullptr, untouched),
              OpcUa_BadInvalidArgument);
    // The string returned by path lives until the end of the whole expression, so its pointer
    // stays valid during the call.
    EXPECT_EQ(OpcUa_P_OpenSSL_RSA_LoadPrivateKeyFromFile(const_cast<char*>(path("rsa2048_key.der").c_str()),
                                                         OpcUa_Crypto_Encoding_DER, nullptr, nullptr),
              OpcUa_BadInvalidArgument);
}

/* The first load of a key file that needs the legacy algorithms, made by
 * several threads at once: every one of them gets the key. It runs in a
 * process of its own, where nothing has loaded those algorithms yet. */
TEST(OpenSslKeyFilesDeathTest, FirstLegacyLoadFromEightThreadsAtOnce)
{
    // In this style the child runs the test program afresh instead of continuing from a plain
    // fork. Providers loaded by earlier tests in this process are therefore absent there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The lines before EXPECT_EXIT also run in the new process. They only read fixture data and
    // load no key, so the first use of the legacy algorithms is still left to the threads.
    const std::string file = path("rsa2048_legacy.p12");
    const Bytes expected = readFixture("rsa2048_key.der");
    auto loadFromEightThreads = [&]() {
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::atomic<int> loaded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&]() {
                // Each thread reports in and then spins until all eight have done so, which makes
                // the loads start almost together. Without this the first thread could finish
                // before the last one is created, and the first load would never be contested.
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                OwnedBytes key;
                // A load counts only if the status is good and the bytes are right, so a key that
                // is reported as loaded but is wrong shows up as a missing one.
                if (loadKey(file, OpcUa_Crypto_Encoding_PKCS12, kPassword, key) == OpcUa_Good &&
                    key.bytes() == expected) {
                    loaded.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::fprintf(stderr, "%d of %d loaded\n", loaded.load(), kThreads);
        // _Exit leaves the child without running destructors or exit handlers. The result travels
        // in two ways that EXPECT_EXIT both checks: exit code 0 and the "8 of 8 loaded" line on
        // stderr.
        std::_Exit(loaded.load() == kThreads ? 0 : 1);
    };
    EXPECT_EXIT(loadFromEightThreads(), ::testing::ExitedWithCode(0), "8 of 8 loaded");
}

TEST(OpenSslKeyFiles, Pkcs12PrivateKeyWithLengthQuery)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    const Bytes expected = readFixture("rsa2048_key.der");
    const std::string file = path("rsa2048.p12");
    char* name = const_cast<char*>(file.c_str());
    char* password = const_cast<char*>(kPassword);

    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    // key has no buffer, so the PKCS#12 file is opened only to report the key's length, and the
    // type stays 0.
    ASSERT_EQ(OpcUa_P_OpenSSL_X509_GetPrivateKey(provider.get(), name, password, &key), OpcUa_Good);
    EXPECT_EQ(key.Key.Length, static_cast<OpcUa_Int32>(expected.size()));
    EXPECT_EQ(key.Type, 0u);

    // One byte short of the needed size is the closest case that must be refused. The type stays
    // 0, so the buffer is not marked as holding a key.
    Bytes small(expected.size() - 1);
    OpcUa_Key tooSmall = keyOver(small, 0);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPrivateKey(provider.get(), name, password, &tooSmall), OpcUa_BadOutOfRange);
    EXPECT_EQ(tooSmall.Type, 0u);

    Bytes buffer(expected.size());
    OpcUa_Key filled = keyOver(buffer, 0);
    ASSERT_EQ(OpcUa_P_OpenSSL_X509_GetPrivateKey(provider.get(), name, password, &filled), OpcUa_Good);
    EXPECT_EQ(filled.Type, OpcUa_Crypto_KeyType_Rsa_Private);
    EXPECT_EQ(buffer, expected);

    const std::string ec = path("ec.p12");
    // An EC key gives BadNotSupported here, while the file loader tested above reports the same
    // file as Bad.
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPrivateKey(provider.get(), const_cast<char*>(ec.c_str()), password, &key),
              OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPrivateKey(provider.get(), name, const_cast<char*>("wrong"), &key), OpcUa_Bad);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPrivateKey(nullptr, name, password, &key), OpcUa_BadInvalidArgument);
}

/* The key loaded from PKCS#12 signs, and the certificate's public key verifies. */
TEST(OpenSslCertificate, PublicKeyMatchesTheLoadedPrivateKey)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes certificateBytes = readFixture("rsa2048_cert.der");
    OpcUa_ByteString certificate = bytesOver(certificateBytes);

    OpcUa_Key publicKey;
    OpcUa_Key_Initialize(&publicKey);
    ASSERT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(provider.get(), &certificate, nullptr, &publicKey), OpcUa_Good);
    EXPECT_EQ(publicKey.Type, 0u);
    // The modulus of a 2048-bit key alone takes 256 bytes, and the DER headers and the exponent
    // come on top.
    ASSERT_GT(publicKey.Key.Length, 256);
    Bytes small(static_cast<size_t>(publicKey.Key.Length) - 1);
    OpcUa_Key tooSmall = keyOver(small, 0);
    EXPECT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(provider.get(), &certificate, nullptr, &tooSmall), OpcUa_BadOutOfRange);
    Bytes publicDer(static_cast<size_t>(publicKey.Key.Length));
    // The length reported by the query stays in the struct and now serves as the capacity of the
    // new buffer.
    publicKey.Key.Data = publicDer.data();
    ASSERT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(provider.get(), &certificate, nullptr, &publicKey), OpcUa_Good);
    EXPECT_EQ(publicKey.Type, OpcUa_Crypto_KeyType_Rsa_Public);

    OwnedBytes privateDer;
    ASSERT_EQ(loadKey(path("rsa2048.p12"), OpcUa_Crypto_Encoding_PKCS12, kPassword, privateDer), OpcUa_Good);
    OpcUa_Key privateKey;
    OpcUa_Key_Initialize(&privateKey);
    privateKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
    // Copies the pointer and length, not the bytes. privateKey borrows the memory held by
    // privateDer, which must stay alive until signing is done.
    privateKey.Key = privateDer.value;

    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
    Bytes data(77, 0x42), signature(256);
    OpcUa_ByteString sig = {256, signature.data()};
    ASSERT_EQ(OpcUa_Crypto_AsymmetricSign(provider.get(), bytesOver(data), &privateKey, &sig), OpcUa_Good);
    // Verification can only succeed if the certificate's public key and the key from the PKCS#12
    // file form a pair.
    EXPECT_EQ(OpcUa_Crypto_AsymmetricVerify(provider.get(), bytesOver(data), &publicKey, &sig), OpcUa_Good);
}

/* The application's own certificate against its key and the clock: the
 * fixture's pair matches, a key of another pair does not; the validity
 * (fixture: 2026-12-12 02:38:57 to 2126-11-18 02:38:57 UTC) is read at the
 * moment given; bytes that are no certificate or no key are refused. */
TEST(OpenSslCertificate, OwnCertificateAgainstItsKeyAndTheClock)
{
    Bytes certificateBytes = readFixture("rsa2048_cert.der"), keyBytes = readFixture("rsa2048_key.der");
    OpcUa_ByteString certificate = bytesOver(certificateBytes);
    OpcUa_Key key = keyOver(keyBytes, OpcUa_Crypto_KeyType_Rsa_Private);
    // A key pair of its own, as PKCS#1 DER.
    EVP_PKEY* generated = EVP_RSA_gen(2048);
    ASSERT_NE(generated, nullptr);
    unsigned char* encoded = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself. The bytes are copied
    // into otherBytes before that buffer is released with OPENSSL_free.
    const int encodedLength = i2d_PrivateKey(generated, &encoded);
    ASSERT_GT(encodedLength, 0);
    Bytes otherBytes(encoded, encoded + encodedLength);
    OPENSSL_free(encoded);
    EVP_PKEY_free(generated);
    OpcUa_Key other = keyOver(otherBytes, OpcUa_Crypto_KeyType_Rsa_Private);

    const long long made = 1797043137;  // 2026-12-12 02:38:57 UTC, notBefore
    // validity is 0 within the period, -1 before it and 1 after it. The certificate lasts 36500
    // days and the late case lies 101 * 365 = 36865 days after its start. The LL suffix matters:
    // the product is 3185136000 seconds, more than a 32-bit int can hold. The last row shows that
    // a key which does not match is a finding in the result, not an error status.
    const struct {
        const char* name;
        const OpcUa_Key* key;
        long long now;
        bool matches;
        int validity;
    } cases[] = {
        {"its key, within", &key, made + 86400, true, 0},
        {"its key, a second before", &key, made - 1, true, -1},
        {"its key, a century later", &key, made + 101LL * 365 * 86400, true, 1},
        {"another key", &other, made + 86400, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpcUa_P_OpenSSL_OwnCertificateCheck check;
        ASSERT_EQ(OpcUa_P_OpenSSL_X509_CheckOwnCertificate(&certificate, c.key, c.now, &check), OpcUa_Good);
        // Compares with OpcUa_False first, so any non-zero value counts as a match.
        EXPECT_EQ(check.keyMatches != OpcUa_False, c.matches);
        EXPECT_EQ(check.validity, c.validity);
        // Both dates are filled in for the expired, the early and the mismatched case too, so a
        // caller can report them.
        EXPECT_STREQ(check.notBefore, "2026-12-12 02:38:57 UTC");
        EXPECT_STREQ(check.notAfter, "2126-11-18 02:38:57 UTC");
    }

    // 0x30 is the DER tag of a SEQUENCE, so the bytes look like the start of a real structure and
    // the decoder has to notice the rest.
    Bytes notCertificate(300, 0x30), notKey(300, 0x30);
    OpcUa_ByteString garbage = bytesOver(notCertificate);
    OpcUa_Key garbageKey = keyOver(notKey, OpcUa_Crypto_KeyType_Rsa_Private);
    OpcUa_P_OpenSSL_OwnCertificateCheck check;
    // The status tells which input was bad: BadCertificateInvalid for the certificate,
    // BadInvalidArgument for the key.
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_CheckOwnCertificate(&garbage, &key, made, &check), OpcUa_BadCertificateInvalid);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_CheckOwnCertificate(&certificate, &garbageKey, made, &check),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_CheckOwnCertificate(&certificate, nullptr, made, &check), OpcUa_BadInvalidArgument);
}

TEST(OpenSslCertificate, PublicKeyErrors)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256);
    Bytes notCertificate(300, 0x30), ec = readFixture("ec_cert.der");
    OpcUa_ByteString garbage = bytesOver(notCertificate), ecCertificate = bytesOver(ec);
    OpcUa_ByteString noBytes = {10, nullptr};
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &garbage, nullptr, &key), OpcUa_BadCertificateInvalid);
    // This certificate decodes without trouble, but its key is not RSA, so it is reported as not
    // supported instead of invalid.
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &ecCertificate, nullptr, &key), OpcUa_BadNotSupported);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &noBytes, nullptr, &key), OpcUa_BadInvalidArgument);
    // The certificate here is garbage as well, yet the result is BadInvalidArgument: the arguments
    // are checked before anything is decoded.
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPublicKey(nullptr, &garbage, nullptr, &key), OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &garbage, nullptr, nullptr), OpcUa_BadInvalidArgument);
}

TEST(OpenSslCertificate, SignatureAndItsAlgorithm)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    Bytes bytes = readFixture("rsa2048_cert.der");
    OpcUa_ByteString certificate = bytesOver(bytes);
    OpcUa_Signature signature;
    OpcUa_Signature_Initialize(&signature);
    // signature has no buffer yet, so this is a length query. It already fills in the algorithm
    // along with the length.
    ASSERT_EQ(OpcUa_Crypto_GetSignatureFromCert(provider.get(), &certificate, &signature), OpcUa_Good);
    EXPECT_EQ(signature.Signature.Length, 256);
    // The algorithm is reported as OpenSSL's own numeric identifier, not as a policy URI.
    EXPECT_EQ(signature.Algorithm, static_cast<OpcUa_UInt32>(NID_sha256WithRSAEncryption));

    // One byte less than the 256 of a 2048-bit signature, the closest size that must be refused.
    Bytes small(255);
    signature.Signature = {255, small.data()};
    EXPECT_EQ(OpcUa_Crypto_GetSignatureFromCert(provider.get(), &certificate, &signature), OpcUa_BadOutOfRange);
    Bytes out(256);
    signature.Signature = {256, out.data()};
    ASSERT_EQ(OpcUa_Crypto_GetSignatureFromCert(provider.get(), &certificate, &signature), OpcUa_Good);
    EXPECT_EQ(out, Bytes(bytes.end() - 256, bytes.end())); /* the signature closes the certificate */

    Bytes notCertificate(100, 1);
    OpcUa_ByteString garbage = bytesOver(notCertificate);
    // Bytes that are no certificate give plain Bad here, whereas GetPublicKey reports
    // BadCertificateInvalid for them.
    EXPECT_EQ(OpcUa_Crypto_GetSignatureFromCert(provider.get(), &garbage, &signature), OpcUa_Bad);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetSignature(provider.get(), &certificate, nullptr), OpcUa_BadInvalidArgument);
}

/* Without a SHA-1 implementation the digest fails: no thumbprint is made of
 * uninitialised bytes. Only the null provider is loaded, in a process of its
 * own, before anything else asks the crypto library for an algorithm. */
TEST(OpenSslCertificateDeathTest, ThumbprintFailsCleanlyWithoutSha1)
{
    // The child starts as a new process, so no provider loaded by an earlier test can supply
    // SHA-1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto extractWithoutSha1 = []() {
        Bytes der = readFixture("rsa2048_cert.der");
        // Loading a provider explicitly stops OpenSSL from loading its default one on first use.
        // The null provider offers no algorithms, so a request for SHA-1 must fail from here on.
        OSSL_PROVIDER* null = OSSL_PROVIDER_load(nullptr, "null");
        OpcUa_ByteString certificate = bytesOver(der);
        OpcUa_ByteString subject = {-1, nullptr}, thumbprint = {-1, nullptr};
        // Asks for the subject and the thumbprint only. The subject needs no digest, but it must
        // not be handed out when the thumbprint beside it fails.
        const OpcUa_StatusCode extracted = OpcUa_P_OpenSSL_PKI_ExtractCertificateData(
            &certificate, nullptr, &subject, nullptr, nullptr, nullptr, &thumbprint, nullptr, nullptr);
        Bytes out(20, 0xEE);
        OpcUa_ByteString direct = {20, out.data()};
        Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
        // Asks for the same digest through the thumbprint function itself, which has to fail as
        // well.
        const OpcUa_StatusCode digested = OpcUa_P_OpenSSL_X509_GetCertificateThumbprint(provider.get(), &certificate,
                                                                                        &direct);
        // Only the words "null provider 1" are matched by the parent. The other values are there
        // for whoever has to read a failed run.
        std::fprintf(stderr, "null provider %d extract %08x subject %p thumbprint %p direct %08x\n",
                     null != nullptr ? 1 : 0, extracted, static_cast<void*>(subject.Data),
                     static_cast<void*>(thumbprint.Data), digested);
        // null is the provider handle here. If it could not be loaded, the failures checked after
        // it would prove nothing, so that alone makes the child exit with 1.
        std::_Exit(null != nullptr && OpcUa_IsBad(extracted) && subject.Data == nullptr &&
                           thumbprint.Data == nullptr && OpcUa_IsBad(digested)
                       ? 0
                       : 1);
    };
    EXPECT_EXIT(extractWithoutSha1(), ::testing::ExitedWithCode(0), "null provider 1");
}

TEST(OpenSslCertificate, ThumbprintOfTheFirstCertificate)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    const std::string expected = readFixtureText("rsa2048_cert.sha1"); /* openssl x509 -fingerprint -sha1 */
    // chain.der begins with the same certificate and has more data after it. Both files must give
    // the same thumbprint, so the digest has to stop at the end of the first certificate.
    for (const char* file : {"rsa2048_cert.der", "chain.der"}) {
        Bytes bytes = readFixture(file);
        OpcUa_ByteString certificate = bytesOver(bytes);
        Bytes thumbprint(20);
        // The buffer comes with a length of -1, which the call accepts and replaces with 20. The
        // buffer must really have room for the 20 bytes of a SHA-1 digest.
        OpcUa_ByteString out = {-1, thumbprint.data()};
        ASSERT_EQ(OpcUa_Crypto_GetCertificateThumbprint(provider.get(), &certificate, &out), OpcUa_Good) << file;
        EXPECT_EQ(out.Length, 20);
        EXPECT_EQ(toHex(thumbprint), expected) << file;
    }
    Bytes notCertificate(100, 1);
    OpcUa_ByteString garbage = bytesOver(notCertificate);
    OpcUa_ByteString query = {-1, nullptr};
    // A thumbprint has the same length for any certificate, so the length query succeeds even on
    // bytes that are none. Only the call with a buffer, below, finds out.
    EXPECT_EQ(OpcUa_Crypto_GetCertificateThumbprint(provider.get(), &garbage, &query), OpcUa_Good);
    EXPECT_EQ(query.Length, 20);
    Bytes thumbprint(20);
    OpcUa_ByteString out = {20, thumbprint.data()};
    EXPECT_EQ(OpcUa_Crypto_GetCertificateThumbprint(provider.get(), &garbage, &out), OpcUa_Bad);
    OpcUa_ByteString noBytes = {10, nullptr};
    EXPECT_EQ(OpcUa_Crypto_GetCertificateThumbprint(provider.get(), &noBytes, &out), OpcUa_BadInvalidArgument);
}

// Holds the outputs of one extraction, so a test can make the call in one line and then look at
// single fields.
struct Extracted {
    OwnedBytes issuer, subject, uri, ip, dns, thumbprint;
    // Both start at 1, so that the zeros expected after a failure must have been written by the
    // call.
    OpcUa_UInt32 hash = 1, length = 1;
    OpcUa_StatusCode from(Bytes& certificate)
    {
        OpcUa_ByteString bytes = bytesOver(certificate);
        return OpcUa_P_OpenSSL_PKI_ExtractCertificateData(&bytes, issuer.ptr(), subject.ptr(), uri.ptr(), ip.ptr(),
                                                          dns.ptr(), thumbprint.ptr(), &hash, &length);
    }
};

// Keeps the closing NUL, which the extraction counts in the length. That is why the expected texts
// below end with an added '\0'.
std::string text(const OwnedBytes& bytes)
{
    return std::string(bytes.value.Data, bytes.value.Data + bytes.value.Length);
}

TEST(OpenSslCertificateData, IdentityOfTheFirstCertificate)
{
    Bytes chain = readFixture("chain.der");
    Extracted data;
    ASSERT_EQ(data.from(chain), OpcUa_Good);
    EXPECT_EQ(text(data.issuer), std::string("/CN=Fixture/O=OstrikUA Tests") + '\0');
    EXPECT_EQ(text(data.subject), std::string("/CN=Fixture/O=OstrikUA Tests") + '\0');
    EXPECT_EQ(text(data.uri), std::string("urn:ostrik:first") + '\0'); /* the first of two */
    EXPECT_EQ(text(data.dns), std::string("fixture.example") + '\0');
    // The address comes as its four raw bytes, without a closing NUL, unlike the names.
    EXPECT_EQ(data.ip.bytes(), Bytes({10, 1, 2, 3}));
    EXPECT_EQ(toHex(data.thumbprint.bytes()), readFixtureText("rsa2048_cert.sha1"));
    // The fixture stores the hash as hex text, hence the base of 16.
    EXPECT_EQ(data.hash, std::stoul(readFixtureText("rsa2048_cert.subject_hash"), nullptr, 16));
    // This is the length of the first certificate and not of the whole input, which tells a caller
    // where the next one in the chain begins.
    EXPECT_EQ(data.length, readFixture("rsa2048_cert.der").size());

    Bytes ec = readFixture("ec_cert.der"); /* no alternative names */
    Extracted plain;
    ASSERT_EQ(plain.from(ec), OpcUa_Good);
    EXPECT_EQ(text(plain.subject), std::string("/CN=EC Fixture") + '\0');
    // A name the certificate lacks is not an error: the call succeeds and leaves a null pointer
    // with length 0.
    EXPECT_EQ(plain.uri.value.Length, 0);
    EXPECT_EQ(plain.uri.value.Data, nullptr);
    EXPECT_EQ(plain.ip.value.Length, 0);

    OpcUa_ByteString bytes = bytesOver(chain);
    // Each output may be left out. With none requested, the call only checks that the certificate
    // can be read, while the certificate itself is required, as the next call shows.
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_ExtractCertificateData(&bytes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr),
              OpcUa_Good);
    EXPECT_EQ(OpcUa_P_OpenSSL_PKI_ExtractCertificateData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr),
              OpcUa_BadInvalidArgument);
}

/* A certificate whose URI holds a NUL byte: "urn:good" followed by more. */
Bytes certificateWithNulInUri()
{
    Bytes privateDer = rsaKeyPair(2048).privateDer;
    // The decoder moves the pointer it is given, so it gets a cursor of its own.
    const unsigned char* cursor = privateDer.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(privateDer.size()));
    X509* x = X509_new();
    // The stored version is one less than the spoken one: 2 means X.509 version 3, the version
    // that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("nul"), -1, -1, 0);
    // Using the subject as the issuer makes the certificate self-signed, since the same key signs
    // it below.
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* uri = GENERAL_NAME_new();
    ASN1_IA5STRING* value = ASN1_IA5STRING_new();
    // The length is given explicitly: 8 bytes of "urn:good", the NUL and 5 bytes of ".evil" make
    // 14. With -1 OpenSSL would use strlen and stop at 8, and the certificate would be harmless.
    ASN1_STRING_set(value, "urn:good\0.evil", 14);
    // Ownership moves up step by step: uri takes over value here, and names takes over uri on the
    // next line. Freeing names later therefore frees all three, and neither value nor uri may be
    // freed separately.
    GENERAL_NAME_set0_value(uri, GEN_URI, value);
    sk_GENERAL_NAME_push(names, uri);
    X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
    // Signing comes last because the signature covers the fields set above. A change after it
    // would no longer be covered.
    X509_sign(x, key, EVP_sha256());
    // The first call only measures the encoding and the second writes it. The write moves its
    // pointer to the end, so it gets a copy and not the vector's own pointer.
    Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
    unsigned char* out = der.data();
    i2d_X509(x, &out);
    X509_free(x);
    EVP_PKEY_free(key);
    return der;
}

TEST(OpenSslCertificateData, RefusesANulInsideANameAndEmptiesEveryOutput)
{
    Bytes certificate = certificateWithNulInUri();
    Extracted data;
    // The subject and issuer of this certificate are fine, and still the whole extraction is
    // refused because of the URI.
    EXPECT_EQ(data.from(certificate), OpcUa_BadCertificateInvalid);
    // After a failed extraction the lengths are 0, not the -1 that a failed private key load
    // leaves.
    for (const OwnedBytes* out : {&data.issuer, &data.subject, &data.uri, &data.thumbprint}) {
        EXPECT_EQ(out->value.Length, 0);
        EXPECT_EQ(out->value.Data, nullptr);
    }
    EXPECT_EQ(data.hash, 0u);
    EXPECT_EQ(data.length, 0u);

    Bytes garbage(50, 0x30);
    Extracted bad;
    // Input that does not decode at all is Bad, while the certificate above decodes and is refused
    // for its content.
    EXPECT_EQ(bad.from(garbage), OpcUa_Bad);
    EXPECT_EQ(bad.subject.value.Length, 0);
}

/* The extensions an OPC UA application instance certificate carries. */
OpcUa_P_Crypto_Extension kApplicationExtensions[] = {
    {const_cast<char*>("subjectAltName"), const_cast<char*>("URI:urn:ostrik:app,DNS:localhost,IP:127.0.0.1")},
    {const_cast<char*>("basicConstraints"), const_cast<char*>("critical,CA:FALSE")},
    {const_cast<char*>("keyUsage"),
     const_cast<char*>("critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign")},
    {const_cast<char*>("extendedKeyUsage"), const_cast<char*>("serverAuth,clientAuth")},
    {const_cast<char*>("subjectKeyIdentifier"), const_cast<char*>("hash")},
    {const_cast<char*>("authorityKeyIdentifier"), const_cast<char*>("keyid,issuer")},
};
// The entries become the subject in this order: it reads back as CN, then O, then DC. The casts
// are needed because the struct holds plain char pointers.
OpcUa_P_Crypto_NameEntry kApplicationName[] = {
    {const_cast<char*>("CN"), const_cast<char*>("Ostrik Test Application")},
    {const_cast<char*>("O"), const_cast<char*>("OstrikUA")},
    {const_cast<char*>("DC"), const_cast<char*>("localhost")},
};

// Creates a certificate and decodes it once more with OpenSSL, so tests can inspect what was
// really encoded. Use one object per certificate: create overwrites decoded without freeing an
// earlier one.
struct Created {
    OwnedBytes certificate;
    X509* decoded = nullptr;
    // X509_free ignores null, so an object whose create failed can be destroyed too.
    ~Created() { X509_free(decoded); }
    // The subject's public key goes into the certificate and the signer's private key signs it.
    // Passing the same pair twice makes it self-signed. The default counts, 3 and 6, must match
    // the sizes of the two arrays above.
    OpcUa_StatusCode create(OpcUa_CryptoProvider* provider, OpcUa_Int32 serial, OpcUa_UInt32 validity,
                            OpcUa_UInt32 digestBits, const RsaKeyPair& subject, const RsaKeyPair& signer,
                            OpcUa_P_Crypto_NameEntry* names = kApplicationName, OpcUa_UInt32 nameCount = 3,
                            OpcUa_P_Crypto_Extension* extensions = kApplicationExtensions,
                            OpcUa_UInt32 extensionCount = 6)
    {
        OpcUa_StatusCode status = OpcUa_Crypto_CreateCertificate(provider, serial, validity, names, nameCount,
                                                                 subject.publicKey(), extensions, extensionCount,
                                                                 digestBits, signer.privateKey(), certificate.ptr());
        if (OpcUa_IsGood(status)) {
            // The decoder moves cursor to the end of the certificate, while certificate.value.Data
            // must keep its address for later use and release.
            const unsigned char* cursor = certificate.value.Data;
            decoded = d2i_X509(nullptr, &cursor, certificate.value.Length);
        }
        return status;
    }
};

TEST(OpenSslSelfSignedCertificate, ApplicationCertificateVerifiesAndReadsBack)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256Sha256);
    const RsaKeyPair& keys = rsaKeyPair(2048);
    Created created;
    // Serial 0 asks for a random serial number. The validity is in seconds: 3600 * 24 * 365 =
    // 31536000, which must read back as 365 days and 0 seconds.
    ASSERT_EQ(created.create(provider.get(), 0, 3600 * 24 * 365, 256, keys, keys), OpcUa_Good);
    ASSERT_NE(created.decoded, nullptr);
    EXPECT_EQ(X509_get_version(created.decoded), 2);
    EXPECT_EQ(X509_get_signature_nid(created.decoded), NID_sha256WithRSAEncryption);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(created.decoded);
    // A random serial number is 16 bytes long here. ASN.1 drops leading zero bytes, so a full
    // length also means that the first byte is not zero.
    EXPECT_EQ(serial->length, 16);
    EXPECT_EQ(serial->type, V_ASN1_INTEGER); /* positive */
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(created.decoded), X509_get_issuer_name(created.decoded)), 0);
    // -1 means that the first time is the earlier one.
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(created.decoded), X509_get0_notAfter(created.decoded)), -1);
    int day = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&day, &seconds, X509_get0_notBefore(created.decoded), X509_get0_notAfter(created.decoded)),
              1);
    EXPECT_EQ(day, 365);
    EXPECT_EQ(seconds, 0);
    // The search returns the extension's position, or -1 if there is none, so 0 is already a hit.
    EXPECT_GE(X509_get_ext_by_NID(created.decoded, NID_authority_key_identifier, -1), 0);

    /* Identity and key read back through the platform's own readers. */
    Bytes der = created.certificate.bytes();
    Extracted data;
    ASSERT_EQ(data.from(der), OpcUa_Good);
    EXPECT_EQ(text(data.subject), std::string("/CN=Ostrik Test Application/O=OstrikUA/DC=localhost") + '\0');
    EXPECT_EQ(text(data.uri), std::string("urn:ostrik:app") + '\0');
    EXPECT_EQ(data.ip.bytes(), Bytes({127, 0, 0, 1}));
    OpcUa_ByteString bytes = bytesOver(der);
    Bytes publicDer(keys.publicDer.size());
    // The buffer has exactly the size of the expected key, so a longer result would be refused and
    // not cut off.
    OpcUa_Key publicKey = keyOver(publicDer, 0);
    ASSERT_EQ(OpcUa_Crypto_GetPublicKeyFromCert(provider.get(), &bytes, nullptr, &publicKey), OpcUa_Good);
    EXPECT_EQ(publicDer, keys.publicDer);

    /* The openssl command line accepts it as its own trust anchor. */
    TempDir dir;
    dir.write("app.der", der);
    // The certificate is converted to PEM first, the form in which the verify command below is
    // given its files.
    ASSERT_TRUE(run("openssl x509 -inform DER -in " + dir.path("app.der") + " -out " + dir.path("app.pem")));
    // The same file is both the trust anchor and the certificate under test. Without
    // -check_ss_sig, openssl does not check the signature of a self-signed root, and a broken one
    // would pass.
    EXPECT_TRUE(run("openssl verify -check_ss_sig -CAfile " + dir.path("app.pem") + " " + dir.path("app.pem")));
}

TEST(OpenSslSelfSignedCertificate, SerialValidityDigestAndForeignSigner)
{
    Provider provider(OpcUa_SecurityPolicy_Basic128Rsa15);
    // Subject and signer are different pairs of different sizes, so a certificate signed with the
    // wrong one fails the check below.
    const RsaKeyPair& subject = rsaKeyPair(1024);
    const RsaKeyPair& signer = rsaKeyPair(2048);
    // Maps the digest size passed to create to the signature algorithm that must appear in the
    // certificate.
    struct Case {
        OpcUa_UInt32 bits;
        int nid;
    } digests[] = {{160, NID_sha1WithRSAEncryption},
                   {224, NID_sha224WithRSAEncryption},
                   {256, NID_sha256WithRSAEncryption},
                   {384, NID_sha384WithRSAEncryption},
                   {512, NID_sha512WithRSAEncryption}};
    for (const Case& c : digests) {
        Created created;
        // A serial number other than 0 is used as it is, here 7. A validity of 0 seconds makes
        // both dates equal, which is what the comparison with 0 below expects.
        ASSERT_EQ(created.create(provider.get(), 7, 0, c.bits, subject, signer), OpcUa_Good) << c.bits;
        EXPECT_EQ(X509_get_signature_nid(created.decoded), c.nid);
        EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(created.decoded)), 7);
        EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(created.decoded), X509_get0_notAfter(created.decoded)), 0);

        /* Signed by the signer's key, though it carries the subject's. */
        Bytes der = created.certificate.bytes();
        // The signer's public key is stored as bare PKCS#1, so it is decoded with d2i_PublicKey
        // and the RSA type is named explicitly.
        const unsigned char* cursor = signer.publicDer.data();
        EVP_PKEY* signerKey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(signer.publicDer.size()));
        // X509_verify checks only the signature against the given key, so the expired dates do not
        // matter here.
        EXPECT_EQ(X509_verify(created.decoded, signerKey), 1);
        EVP_PKEY_free(signerKey);
    }
}

TEST(OpenSslSelfSignedCertificate, RefusesBadParameters)
{
    Provider provider(OpcUa_SecurityPolicy_Basic256);
    const RsaKeyPair& keys = rsaKeyPair(2048);
    // Each of these three arrays has one fault: a field name OpenSSL does not know, a usage that
    // does not exist, and a missing value. They lead to three different status codes below.
    OpcUa_P_Crypto_NameEntry unknownField[] = {{const_cast<char*>("XYZ"), const_cast<char*>("value")}};
    OpcUa_P_Crypto_Extension badExtension[] = {{const_cast<char*>("keyUsage"), const_cast<char*>("noSuchUsage")}};
    OpcUa_P_Crypto_Extension noValue[] = {{const_cast<char*>("keyUsage"), nullptr}};
    {
        Created created;
        // 200 bits is none of the digest sizes accepted in the test above.
        EXPECT_EQ(created.create(provider.get(), 1, 60, 200, keys, keys), OpcUa_BadNotSupported);
    }
    {
        Created created;
        EXPECT_EQ(created.create(provider.get(), 1, 60, 256, keys, keys, unknownField, 1), OpcUa_BadNotSupported);
    }
    {
        Created created;
        EXPECT_EQ(created.create(provider.get(), 1, 60, 256, keys, keys, kApplicationName, 3, badExtension, 1),
                  OpcUa_Bad);
    }
    {
        Created created;
        EXPECT_EQ(created.create(provider.get(), 1, 60, 256, keys, keys, kApplicationName, 3, noValue, 1),
                  OpcUa_BadInvalidArgument);
    }
    {
        Created created;
        // A certificate without any name entry is refused.
        EXPECT_EQ(created.create(provider.get(), 1, 60, 256, keys, keys, nullptr, 0), OpcUa_BadInvalidArgument);
    }
    // Shared by the two calls below, so the check after them covers both: neither may leave data
    // behind.
    OwnedBytes certificate;
    /* Keys of the wrong kinds. */
    EXPECT_EQ(OpcUa_Crypto_CreateCertificate(provider.get(), 1, 60, kApplicationName, 3, keys.privateKey(),
                                             kApplicationExtensions, 6, 256, keys.privateKey(), certificate.ptr()),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(OpcUa_Crypto_CreateCertificate(provider.get(), 1, 60, kApplicationName, 3, keys.publicKey(),
                                             kApplicationExtensions, 6, 256, keys.publicKey(), certificate.ptr()),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(certificate.value.Data, nullptr);
    {
        // The serial number must be 0 in this case, because only then does the call need random
        // bytes for it. With any other number the failure would not be about the serial.
        FailingRandom failing; /* no random serial number */
        Created created;
        EXPECT_EQ(created.create(provider.get(), 0, 60, 256, keys, keys), OpcUa_Bad);
    }
}

}  // namespace

/* Public keys are kept by the certificate's exact bytes: a certificate is
 * decoded once however often its key is asked for, a certificate that
 * differs in one byte is decoded for itself, and the cache stays within its
 * limits. Every test starts from an empty cache with its default limits. */
class OpenSslPublicKeyCache : public ::testing::Test {
protected:
    // Resetting before a test removes keys kept by earlier ones, which would hide decodings.
    // Resetting afterwards keeps changed limits from reaching later tests.
    void SetUp() override { resetCache(); }
    void TearDown() override { resetCache(); }
    // Limits of 0 push out everything that is kept, and the second call restores the default
    // limits. Setting only the defaults would leave old entries in place.
    static void resetCache()
    {
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(0, 0);
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries,
                                                     OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
    }
    /* The key by a length query and a fetch, as the stack's callers ask. */
    Bytes keyOf(Bytes& certificateBytes, OpcUa_StatusCode* status = nullptr)
    {
        // Each successful fetch makes two calls on the same certificate, and this matters when
        // decodings are counted: with a working cache the second call is a hit.
        OpcUa_ByteString certificate = bytesOver(certificateBytes);
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        OpcUa_StatusCode s = OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &certificate, nullptr, &key);
        Bytes out;
        if (OpcUa_IsGood(s)) {
            out.resize(static_cast<size_t>(key.Key.Length));
            key.Key.Data = out.data();
            s = OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &certificate, nullptr, &key);
            // An empty result means failure in either step. On success the result is cut to the
            // length that the second call reported.
            out.resize(OpcUa_IsGood(s) ? static_cast<size_t>(key.Key.Length) : 0);
        }
        if (status != nullptr) {
            *status = s;
        }
        return out;
    }
    // The counter only grows and is shared by the whole process, so tests take its value before
    // and after and compare the difference.
    static OpcUa_UInt64 decodings() { return OpcUa_P_OpenSSL_X509_PublicKeyDecodings(); }
    /* The fixture certificate with byte `offset` of its public key's modulus
     * changed: same length, other key. */
    Bytes variant(size_t offset)
    {
        Bytes certificate = base;
        // modulusAt lies 9 bytes into the encoded key: 4 for the SEQUENCE header, 4 for the
        // INTEGER header and 1 for the leading zero. variant(40) therefore changes byte 49 of the
        // encoded key.
        const size_t at = modulusAt + offset;
        // XOR with a non-zero mask changes the byte whatever it was, and at() throws if the
        // position is outside the certificate. The certificate's signature no longer fits
        // afterwards, but reading the key does not check it.
        certificate.at(at) = static_cast<OpcUa_Byte>(certificate[at] ^ 0x5A);
        return certificate;
    }
    /* What the crypto library itself reads as the certificate's key. */
    static Bytes libraryKeyOf(const Bytes& certificate)
    {
        const unsigned char* cursor = certificate.data();
        X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size()));
        // The function returns a value, so it cannot use ASSERT. It records the failure and
        // returns an empty key, which then fails the caller's comparison.
        EXPECT_NE(x509, nullptr);
        if (x509 == nullptr) {
            return Bytes();
        }
        // The key is only borrowed from the certificate. It must not be freed here, and it has to
        // be encoded before X509_free.
        EVP_PKEY* key = X509_get0_pubkey(x509);
        const int length = i2d_PublicKey(key, nullptr);
        Bytes out(static_cast<size_t>(length));
        unsigned char* write = out.data();
        i2d_PublicKey(key, &write);
        X509_free(x509);
        return out;
    }

    // The order of these members matters, because they are initialized from top to bottom: baseKey
    // is computed from base, and modulusAt is found by searching for baseKey inside base.
    Provider provider{OpcUa_SecurityPolicy_Basic256Sha256};
    Bytes base = readFixture("rsa2048_cert.der");
    const Bytes baseKey = libraryKeyOf(base);
    /* The modulus's bytes start after the key's SEQUENCE and INTEGER headers
     * and the INTEGER's leading zero; offsets below stay well inside it. */
    const size_t modulusAt = static_cast<size_t>(
        std::search(base.begin(), base.end(), baseKey.begin(), baseKey.end()) - base.begin() + 9);
};

TEST_F(OpenSslPublicKeyCache, EachCertificateIsDecodedOnce)
{
    // If the key were not found in the certificate, the search would return the end and modulusAt
    // would lie past it. This check stops the test in that case.
    ASSERT_LT(modulusAt + 200, base.size());
    const OpcUa_UInt64 before = decodings();
    for (int i = 0; i < 5; ++i) {
        // Five fetches are ten calls, and only the very first may decode.
        EXPECT_EQ(keyOf(base), baseKey) << i;
    }
    EXPECT_EQ(decodings() - before, 1u);
    /* A too small buffer is still refused with the size it needs. */
    Bytes small(baseKey.size() - 1);
    // The buffer is one byte too small. The refusal still reports the needed length, and the count
    // below shows that it was answered from the cache.
    OpcUa_Key tooSmall = keyOver(small, 0);
    OpcUa_ByteString certificate = bytesOver(base);
    EXPECT_EQ(OpcUa_P_OpenSSL_X509_GetPublicKey(provider.get(), &certificate, nullptr, &tooSmall),
              OpcUa_BadOutOfRange);
    EXPECT_EQ(tooSmall.Key.Length, static_cast<OpcUa_Int32>(baseKey.size()));
    EXPECT_EQ(tooSmall.Type, 0u);
    EXPECT_EQ(decodings() - before, 1u);
}

TEST_F(OpenSslPublicKeyCache, AChangedCertificateOfTheSameLengthIsNotServedAStaleKey)
{
    // Two neighbouring bytes are changed, so the three certificates agree in length and nearly
    // everywhere else. A cache that looked only at the length or the first bytes would confuse
    // them.
    Bytes first = variant(40), second = variant(41);
    ASSERT_EQ(first.size(), base.size());
    const Bytes firstKey = libraryKeyOf(first), secondKey = libraryKeyOf(second);
    // Makes sure that the keys really differ. If they were equal, a stale key could not be told
    // from the right one.
    ASSERT_NE(firstKey, baseKey);
    ASSERT_NE(firstKey, secondKey);
    const OpcUa_UInt64 before = decodings();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(keyOf(base), baseKey) << round;
        EXPECT_EQ(keyOf(first), firstKey) << round;
        EXPECT_EQ(keyOf(second), secondKey) << round;
    }
    // The first round decodes the three certificates once each, and the other two rounds are
    // served from the cache.
    EXPECT_EQ(decodings() - before, 3u);
    /* Bad certificates are not kept: each is refused again. */
    Bytes broken(base.begin(), base.begin() + 100);
    // Asked twice, because the second refusal must not turn into a kept and empty key.
    for (int i = 0; i < 2; ++i) {
        OpcUa_StatusCode status = OpcUa_Good;
        EXPECT_TRUE(keyOf(broken, &status).empty());
        EXPECT_EQ(status, OpcUa_BadCertificateInvalid);
    }
}

TEST_F(OpenSslPublicKeyCache, EntriesAndBytesAreBoundedLeastRecentlyUsedFirst)
{
    // One entry is charged for the certificate's bytes plus the key's. The variants are as long as
    // base, so the same number holds for a, b and c.
    const OpcUa_UInt32 entryBytes = static_cast<OpcUa_UInt32>(base.size() + baseKey.size());
    // With room for two the requests go: a and b are decoded, a is a hit and so becomes the more
    // recent, c is decoded and pushes out b, a is a hit, b is decoded again. That makes 4. With
    // room for one, each request pushes out the one before, which makes 6. A byte limit of 2 *
    // entryBytes + 10 holds two entries but not a third.
    struct Case {
        const char* what;
        OpcUa_UInt32 entries, bytes;
        /* Decodings of: a, b, a, c, then a and b again. */
        unsigned expected;
    } cases[] = {
        {"room for all", 64, 1u << 20, 3},
        {"two entries: c evicts b, the least recently used", 2, 1u << 20, 4},
        {"bytes for two entries", 64, 2 * entryBytes + 10, 4},
        {"bytes for one entry", 64, entryBytes, 6},
        {"an entry larger than the byte limit", 64, entryBytes - 1, 6},
        {"off", 0, 1u << 20, 6},
    };
    Bytes a = variant(50), b = variant(51), c = variant(52);
    for (const Case& k : cases) {
        // Empties the cache, so each row counts from the same state whatever the previous row left
        // behind.
        resetCache();
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(k.entries, k.bytes);
        const OpcUa_UInt64 before = decodings();
        const Bytes keyA = keyOf(a), keyB = keyOf(b);
        EXPECT_EQ(keyOf(a), keyA) << k.what;
        const Bytes keyC = keyOf(c);
        EXPECT_EQ(keyOf(a), keyA) << k.what;
        EXPECT_EQ(keyOf(b), keyB) << k.what;
        /* Each fetch is a length query then the key: a cache that keeps
         * nothing decodes twice per fetch, so count fetches that missed. */
        const OpcUa_UInt64 missed = decodings() - before;
        // The condition picks the two rows in which nothing can be kept. There six fetches cause
        // twelve decodings, and half of that is 6. In the other rows a missed fetch decodes only
        // once, because its second call finds the entry.
        EXPECT_EQ(k.entries == 0 || k.bytes < entryBytes ? missed / 2 : missed, k.expected) << k.what;
        // Evictions must not change the answers either, so the keys are compared with what OpenSSL
        // reads directly.
        EXPECT_EQ(keyA, libraryKeyOf(a));
        EXPECT_EQ(keyC, libraryKeyOf(c));
    }
}

/* Threads asking for keys while entries are evicted under them get each
 * certificate's own key. */
TEST_F(OpenSslPublicKeyCache, ConcurrentCallersGetTheirOwnKeys)
{
    // Room for two entries with three certificates in use, so entries keep being pushed out while
    // other threads ask for them.
    OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(2, 1u << 20);
    std::vector<Bytes> certificates, keys;
    for (size_t i = 0; i < 3; ++i) {
        certificates.push_back(variant(60 + i));
        keys.push_back(libraryKeyOf(certificates.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                // Each thread starts at another place and walks through the three certificates:
                // thread 1 asks for 1, 2, 0 and so on. Different certificates are thus requested
                // at the same time.
                const size_t which = static_cast<size_t>(t + i) % certificates.size();
                // Each request uses a buffer of its own, so a hit depends on the certificate's
                // bytes and not on their address.
                Bytes copy = certificates[which];
                // The expected keys were computed before the threads started and are only read
                // here. Mismatches go into an atomic counter, which is checked after the joins.
                if (keyOf(copy) != keys[which]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

/* Everything the stack asks of one certificate during a session's set-up
 * (its key, its thumbprint, its signature algorithm, its names) comes from
 * one decoding, asked twice, and is that certificate's own: a certificate
 * differing in one byte gets its own key and thumbprint. With the cache off,
 * each question decodes again. */
TEST_F(OpenSslPublicKeyCache, KeyThumbprintSignatureAndNamesShareOneDecoding)
{
    // With the cache off, one round decodes five times: twice for the key, once each for the
    // thumbprint, the signature and the names. Two rounds make 10. With the cache on, the first
    // question decodes and the other nine are hits.
    struct Case {
        const char* what;
        OpcUa_UInt32 entries;
        /* for two rounds of: the key (a length query and the key), the
         * thumbprint, the signature and the names */
        OpcUa_UInt64 decodings;
    } cases[] = {{"cache on", OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultEntries, 1}, {"cache off", 0, 10}};
    for (const Case& c : cases) {
        resetCache();
        OpcUa_P_OpenSSL_X509_SetPublicKeyCacheLimits(c.entries, OpcUa_P_OpenSSL_X509_PublicKeyCache_DefaultBytes);
        // Two certificates that differ only in neighbouring bytes go through the same questions,
        // so an answer kept for the first and given for the second would be noticed.
        for (size_t offset : {70u, 71u}) {
            Bytes bytes = variant(offset);
            OpcUa_ByteString certificate = bytesOver(bytes);
            Bytes expected(20);
            // The expected thumbprint is the SHA-1 digest of the whole encoded certificate,
            // computed here without the code under test.
            SHA1(bytes.data(), bytes.size(), expected.data());
            // Reads the counter of certificate decodings, not the public key counter used in the
            // tests above. The direct OpenSSL call in libraryKeyOf does not count, or the total of
            // 1 could not hold.
            const OpcUa_UInt64 before = OpcUa_P_OpenSSL_X509_CertificateDecodings();
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(std::string(c.what) + ", byte " + std::to_string(offset) + ", round " +
                             std::to_string(round));
                EXPECT_EQ(keyOf(bytes), libraryKeyOf(bytes));
                Bytes thumbprint(20);
                OpcUa_ByteString out = {20, thumbprint.data()};
                ASSERT_EQ(OpcUa_P_OpenSSL_X509_GetCertificateThumbprint(provider.get(), &certificate, &out),
                          OpcUa_Good);
                EXPECT_EQ(thumbprint, expected);
                OpcUa_Signature signature;
                OpcUa_Signature_Initialize(&signature);
                // signature has no buffer, so the call reports the length and the algorithm, and
                // the algorithm is what the test looks at.
                ASSERT_EQ(OpcUa_P_OpenSSL_X509_GetSignature(provider.get(), &certificate, &signature), OpcUa_Good);
                EXPECT_EQ(signature.Algorithm, static_cast<OpcUa_UInt32>(NID_sha256WithRSAEncryption));
                OwnedBytes subject;
                OpcUa_UInt32 length = 0;
                // Only the subject and the certificate's length are requested; the other outputs
                // are left out.
                ASSERT_EQ(OpcUa_P_OpenSSL_PKI_ExtractCertificateData(&certificate, nullptr, subject.ptr(), nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, &length),
                          OpcUa_Good);
                EXPECT_EQ(length, bytes.size());
                EXPECT_FALSE(subject.bytes().empty());
            }
            // Checked once both rounds are over, for each certificate on its own, so the number
            // covers ten questions about a single certificate.
            EXPECT_EQ(OpcUa_P_OpenSSL_X509_CertificateDecodings() - before, c.decodings) << c.what << " " << offset;
        }
    }
}

}  // namespace openssl_x509_test
