// User identity token secrets: encrypted by the client, decrypted and checked
// by the server, cross-checked both ways with openssl pkeyutl; hostile plain
// texts end in one status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "utils/log_capture.h"
#include "utils/temp_dir.h"
#include "utils/test_pki.h"

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }
const std::string cNone = OpcUa_SecurityPolicy_None;
const std::string cBasic128 = OpcUa_SecurityPolicy_Basic128Rsa15;
const std::string cBasic256 = OpcUa_SecurityPolicy_Basic256;
const std::string cBasic256Sha256 = OpcUa_SecurityPolicy_Basic256Sha256;
const char* const cPkcs1 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
const char* const cOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";

std::string Bytes(const ByteStringStruct& b) {
    return b.getData() == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b.getData()), b.getLength());
}
ByteStringStruct Of(const std::string& s) {
    return ByteStringStruct(static_cast<unsigned int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
}
std::string LittleEndian(unsigned int value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

UserIdentityTokenStruct UserName(const std::string& password, const char* algorithm, const char* policyId = "pw") {
    UserNameIdentityTokenStruct t;
    t.setUserName("operator");
    t.setPassword(static_cast<unsigned int>(password.size()), reinterpret_cast<const unsigned char*>(password.data()));
    if (algorithm != nullptr) t.setEncryptionAlgorithm(algorithm);
    t.setPolicyId(policyId);
    UserIdentityTokenStruct token;
    token.setUserNameIdentityToken(t);
    return token;
}
std::string SecretOf(const UserIdentityTokenStruct& token, std::string* algorithm = nullptr) {
    UserNameIdentityTokenStruct t;
    EXPECT_EQ(code(token.getUserNameIdentityToken(t)), OpcUa_Good);
    if (algorithm != nullptr) *algorithm = t.m_encryptionAlgorithm != nullptr ? t.m_encryptionAlgorithm : "";
    return Bytes(t.m_password);
}

class TestApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

class UserTokens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new TestPki();
        s_pki->ok() && system(("cd '" + s_pki->dir() + "' && openssl rsa -in leaf.key -traditional -outform DER -out "
                               "leaf.rsa.der >/dev/null 2>&1 && openssl pkey -in leaf.key -pubout -out leaf.pub "
                               ">/dev/null 2>&1 && mkdir -p rejected")
                                  .c_str());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_pki->ok());
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = app.get();
        stack = FoundationStack::instance();
        ASSERT_EQ(code(stack->initializePKI(s_pki->path("trusted"), s_pki->path("issuers"), "", OpcUa_P_PKI_Type_OpenSSL,
                                            0, false, "")),
                  OpcUa_Good);
        PkiStoreConfigurationStruct pki;
        StructHelpers::CopyString(pki.m_certificateTrustListLocation, s_pki->path("trusted").c_str());
        StructHelpers::CopyString(pki.m_rejectedCertificateLocation, s_pki->path("rejected").c_str());
        ASSERT_EQ(code(app->setPkiStoreConfiguration_API(&pki)), OpcUa_Good);
        // The server's instance certificate and private key.
        const ByteStringStruct certificate = file("leaf.der");
        ASSERT_EQ(code(app->setInstanceCertificate(certificate)), OpcUa_Good);
        const std::string key = Bytes(file("leaf.rsa.der"));
        ASSERT_FALSE(key.empty());
        OpcUa_Key& own = app->getInfo().m_privateKey;
        own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.size())));
        memcpy(own.Key.Data, key.data(), key.size());
        own.Key.Length = static_cast<OpcUa_Int32>(key.size());
        // The client knows the server's certificate and its last nonce.
        client = new QxClientSession();
        ASSERT_EQ(code(client->setServerCertificate_API(certificate.getLength(), certificate.getData())), OpcUa_Good);
        ASSERT_EQ(code(client->setServerNonce(Of(nonce))), OpcUa_Good);
    }
    void TearDown() override {
        client = nullptr;
        stack->terminatePKI();
        stack = nullptr;
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
    }
    static ByteStringStruct file(const std::string& name) {
        const std::vector<unsigned char> bytes = s_pki->bytes(name);
        return ByteStringStruct(static_cast<unsigned int>(bytes.size()), bytes.data());
    }
    static bool run(const std::string& command) {
        return system(("cd '" + s_pki->dir() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static void write(const std::string& name, const std::string& content) {
        std::ofstream(s_pki->path(name), std::ios::binary) << content;
    }
    // The plain text encrypted by openssl with the server's public key.
    static std::string opensslEncrypt(const std::string& plain, const char* padding) {
        write("plain.bin", plain);
        if (!run(std::string("openssl pkeyutl -encrypt -pubin -inkey leaf.pub -pkeyopt rsa_padding_mode:") + padding +
                 " -in plain.bin -out cipher.bin"))
            return std::string();
        return Bytes(file("cipher.bin"));
    }
    static UserIdentityTokenStruct WithSecret(const std::string& cipher, const char* algorithm) {
        return UserName(cipher, algorithm);
    }

    KwCmnPointer<TestApplication> app{new TestApplication()};
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> client;
    const std::string nonce = std::string(32, '\x5A');
    static TestPki* s_pki;
};
TestPki* UserTokens::s_pki = nullptr;

TEST_F(UserTokens, SecretsTravelEncryptedUnderEveryPolicyAndAgreeWithOpenssl) {
    const std::string password = "s3cret-Passw0rd";
    struct Case {
        std::string policy;
        const char* algorithm;
        const char* padding;
    } const cases[] = {
        {cBasic128, cPkcs1, "pkcs1"},
        {cBasic256, cOaep, "oaep"},
        {cBasic256Sha256, cOaep, "oaep"},
    };
    for (const Case& c : cases) {
        UserIdentityTokenStruct encrypted, decrypted;
        ASSERT_EQ(code(FoundationStack::encryptUserIdentityToken(client, UserName(password, nullptr), c.policy, encrypted)),
                  OpcUa_Good)
            << c.policy;
        std::string algorithm;
        const std::string cipher = SecretOf(encrypted, &algorithm);
        EXPECT_EQ(algorithm, c.algorithm);
        EXPECT_EQ(cipher.size(), 256u);  // one block of the 2048-bit key
        // openssl reads our cipher text: L, the password, the nonce.
        write("ours.bin", cipher);
        ASSERT_TRUE(run(std::string("openssl pkeyutl -decrypt -inkey leaf.key -pkeyopt rsa_padding_mode:") + c.padding +
                        " -in ours.bin -out ours.plain"))
            << c.policy;
        EXPECT_EQ(Bytes(file("ours.plain")), LittleEndian(static_cast<unsigned int>(password.size() + nonce.size())) +
                                                 password + nonce);
        ASSERT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), encrypted, c.policy, decrypted)), OpcUa_Good);
        EXPECT_EQ(SecretOf(decrypted), password);
        // And we read openssl's.
        const std::string theirs = opensslEncrypt(
            LittleEndian(static_cast<unsigned int>(password.size() + nonce.size())) + password + nonce, c.padding);
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(theirs, c.algorithm), c.policy,
                                                                 decrypted)),
                  OpcUa_Good);
        EXPECT_EQ(SecretOf(decrypted), password);
    }
}

TEST_F(UserTokens, AlgorithmMustBeThePolicys) {
    UserIdentityTokenStruct out;
    // None: the secret stays plain, and no algorithm may be named.
    ASSERT_EQ(code(FoundationStack::encryptUserIdentityToken(client, UserName("plain", nullptr), cNone, out)), OpcUa_Good);
    EXPECT_EQ(SecretOf(out), "plain");
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("plain", nullptr), cNone, out)),
              OpcUa_Good);
    EXPECT_EQ(SecretOf(out), "plain");
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("plain", cOaep), cNone, out)),
              OpcUa_BadIdentityTokenInvalid);
    // OAEP under Basic128Rsa15 is refused before any decryption (the bytes are no cipher at all).
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("x", cOaep), cBasic128, out)),
              OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("x", nullptr), cBasic256, out)),
              OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(SecretOf(out), "x");  // the copy as it came
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("x", cOaep), "urn:unknown", out)),
              OpcUa_BadInternalError);
    // Anonymous tokens pass as they are.
    UserIdentityTokenStruct anonymous;
    AnonymousIdentityTokenStruct a;
    a.setPolicyId("anonymous");
    anonymous.setAnonymousIdentityToken(a);
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), anonymous, cBasic256, out)), OpcUa_Good);
}

TEST_F(UserTokens, HostilePlainTextsEndInOneStatus) {
    LogCapture log;
    const std::string secret = "pw";
    const std::string good = secret + nonce;
    struct Case {
        const char* name;
        std::string plain;
        bool garbage;  // the record about bytes after the token
    } const cases[] = {
        {"length 0xFFFFFFFF", LittleEndian(0xFFFFFFFFu) + good, false},
        {"length beyond the text", LittleEndian(static_cast<unsigned int>(good.size() + 1)) + good, false},
        {"bytes after the nonce", LittleEndian(static_cast<unsigned int>(good.size())) + good + "junk", true},
        {"a stale nonce", LittleEndian(static_cast<unsigned int>(good.size())) + secret + std::string(32, '\x11'), false},
        {"shorter than the nonce", LittleEndian(2) + "pw", false},
        {"three bytes", "abc", false},
    };
    for (const Case& c : cases) {
        const std::string cipher = opensslEncrypt(c.plain, "oaep");
        ASSERT_FALSE(cipher.empty()) << c.name;
        log.clear();
        UserIdentityTokenStruct out;
        EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(cipher, cOaep), cBasic256, out)),
                  OpcUa_BadInvalidArgument)
            << c.name;
        EXPECT_EQ(SecretOf(out), cipher) << c.name;
        bool garbage = false;
        for (const CapturedRecord& r : log.records()) garbage |= r.message.rfind("Garbage found after", 0) == 0;
        EXPECT_EQ(garbage, c.garbage) << c.name;
    }
    // Bytes that are no cipher text of this key.
    UserIdentityTokenStruct out;
    EXPECT_TRUE(QxStatusIsBad(FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(std::string(256, 'A'), cOaep),
                                                                        cBasic256, out)));
    EXPECT_TRUE(QxStatusIsBad(
        FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(std::string(), cOaep), cBasic256, out)));
}

TEST_F(UserTokens, UntrustedServerCertificateIsStoredAndRefused) {
    const ByteStringStruct ca = file("trusted/ca.der");
    const ByteStringStruct expired = file("expired.der");
    ASSERT_EQ(code(client->setServerCertificate_API(expired.getLength(), expired.getData())), OpcUa_Good);
    UserIdentityTokenStruct out;
    EXPECT_EQ(code(FoundationStack::encryptUserIdentityToken(client, UserName("pw", nullptr), cBasic256, out)),
              OpcUa_BadCertificateTimeInvalid);
    EXPECT_EQ(SecretOf(out), "pw");
    int stored = 0;
    if (DIR* d = opendir(s_pki->path("rejected").c_str())) {
        while (dirent* e = readdir(d)) stored += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(stored, 1);
    (void)ca;
}

}  // namespace
