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
#include "capi/QxCallbackTables.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/usertokenpolicystruct.h"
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
#include "test_status.h"

namespace usertoken_test {

namespace {

const std::string cNone = OpcUa_SecurityPolicy_None;
const std::string cBasic128 = OpcUa_SecurityPolicy_Basic128Rsa15;
const std::string cBasic256 = OpcUa_SecurityPolicy_Basic256;
const std::string cBasic256Sha256 = OpcUa_SecurityPolicy_Basic256Sha256;
// The algorithm URI travels inside the token beside the secret. Basic128Rsa15 goes with the PKCS#1
// URI, Basic256 and Basic256Sha256 both with the OAEP one, as the case table of the first test
// pairs them.
const char* const cPkcs1 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
const char* const cOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";

// A null data pointer becomes an empty string, because std::string must not be built from a null
// pointer. Callers can therefore compare or test for empty without a check of their own.
std::string Bytes(const ByteStringStruct& b) {
    return b.getData() == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b.getData()), b.getLength());
}
// The length is passed explicitly, so zero bytes inside the string survive; length prefixes and
// cipher texts are full of them.
ByteStringStruct Of(const std::string& s) {
    return ByteStringStruct(static_cast<unsigned int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
}
// Builds the four-byte length L that stands before the password in the plain text, lowest byte
// first. For a 15-byte password and a 32-byte nonce the value is 47, which gives the bytes 2F 00
// 00 00.
std::string LittleEndian(unsigned int value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The password argument is raw bytes, either a plain password or cipher text, so its length comes
// from size() and not from a terminator. A null algorithm leaves the token's algorithm field
// unset, which is how a plain secret is marked. The policy id must match one added to the endpoint
// once validateUserIdentity is used.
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
// Reads back whatever the password field holds, encrypted or not. A token of another kind fails
// the expectation here but does not stop the test. An unset algorithm is reported as an empty
// string, so it can be compared without a null check.
std::string SecretOf(const UserIdentityTokenStruct& token, std::string* algorithm = nullptr) {
    UserNameIdentityTokenStruct t;
    EXPECT_EQ(code(token.getUserNameIdentityToken(t)), OpcUa_Good);
    if (algorithm != nullptr) *algorithm = t.m_encryptionAlgorithm != nullptr ? t.m_encryptionAlgorithm : "";
    return Bytes(t.m_password);
}

// Makes getInfo reachable, because the fixture writes the server's private key straight into the
// application's info.
class TestApplication : public QxApplication {
public:
    using QxApplication::getInfo;
};

// One PKI directory serves the whole suite, while the application, the PKI setup of the stack and
// the client session are renewed for each test. The leaf certificate plays the server here, so its
// private key goes to the application and its public part to the client.
class UserTokens : public ::testing::Test {
protected:
    // googletest runs this once per suite, and the suite of the derived fixture runs it again.
    // Each suite therefore gets its own directory, and certificates rejected in one are not
    // counted in the other.
    static void SetUpTestSuite() {
        s_pki = new TestPki();
        // Prepares what the tests read later: the private key as traditional RSA DER for the
        // application, the public key as PEM for openssl, and the folder for rejected
        // certificates. The command's result is not checked here; SetUp asserts that the DER key
        // is not empty.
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
        // The instance pointer is set by hand to the fixture's own application. TearDown sets it
        // back to null before it lets go of that application.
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
        // The key must be the traditional RSA form written by SetUpTestSuite, matching the RSA
        // private key type set below.
        const std::string key = Bytes(file("leaf.rsa.der"));
        ASSERT_FALSE(key.empty());
        // This is a reference into the application's info, so the assignments below change the
        // application itself and not a copy.
        OpcUa_Key& own = app->getInfo().m_privateKey;
        own.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // The buffer comes from the stack's allocator because the stack's own key functions
        // release key data with the matching free; memory from new or malloc would not fit.
        own.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(key.size())));
        memcpy(own.Key.Data, key.data(), key.size());
        own.Key.Length = static_cast<OpcUa_Int32>(key.size());
        // The client knows the server's certificate and its last nonce.
        client = new QxClientSession();
        ASSERT_EQ(code(client->setServerCertificate_API(certificate.getLength(), certificate.getData())), OpcUa_Good);
        // These are the bytes the tests later hand to the decrypting side. Encryption appends them
        // to the password and decryption compares them, so both ends have to hold the same nonce.
        ASSERT_EQ(code(client->setServerNonce(Of(nonce))), OpcUa_Good);
    }
    // Undoes SetUp roughly backwards: the client goes first, the PKI is closed while the stack is
    // still held, and the statics go last because they were initialised first.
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
    // Runs inside the PKI directory, so commands can name files without a path. The result is true
    // only for exit status 0, and since all output is discarded that status is the one thing a
    // caller learns.
    static bool run(const std::string& command) {
        return system(("cd '" + s_pki->dir() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    // Binary mode keeps newline bytes in random data from being translated. The stream is a
    // temporary, so the file is flushed and closed when the statement ends and a following openssl
    // run reads all of it.
    static void write(const std::string& name, const std::string& content) {
        std::ofstream(s_pki->path(name), std::ios::binary) << content;
    }
    // The plain text encrypted by openssl with the server's public key.
    static std::string opensslEncrypt(const std::string& plain, const char* padding) {
        // The two file names are reused by each call, so calls must follow one another and a
        // result is read before the next one starts. openssl encrypts a single RSA block here,
        // which limits the plain text: with OAEP and a 2048-bit key to 214 bytes. An empty result
        // means that openssl failed, and callers rely on that.
        write("plain.bin", plain);
        if (!run(std::string("openssl pkeyutl -encrypt -pubin -inkey leaf.pub -pkeyopt rsa_padding_mode:") + padding +
                 " -in plain.bin -out cipher.bin"))
            return std::string();
        return Bytes(file("cipher.bin"));
    }
    // The cipher text goes into the password field, just as it would arrive from a client.
    static UserIdentityTokenStruct WithSecret(const std::string& cipher, const char* algorithm) {
        return UserName(cipher, algorithm);
    }

    KwCmnPointer<TestApplication> app{new TestApplication()};
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> client;
    // 32 bytes with a fixed value, so that expected plain texts can be written down and a stale
    // nonce of the same length differs in content alone.
    const std::string nonce = std::string(32, '\x5A');
    static TestPki* s_pki;
};
TestPki* UserTokens::s_pki = nullptr;

// Checks each direction against an independent implementation. A round trip through our own code
// alone would also pass if both halves shared the same mistake in padding or layout.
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
        // The token goes in without an algorithm, so the name checked below can only have been set
        // by the encryption, chosen from the policy.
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
        // The expected text is 4 + 15 + 32 = 51 bytes. L counts the password and the nonce, 47,
        // but not its own four bytes.
        EXPECT_EQ(Bytes(file("ours.plain")), LittleEndian(static_cast<unsigned int>(password.size() + nonce.size())) +
                                                 password + nonce);
        // Decryption takes off L and the nonce, so what comes back is the bare password.
        ASSERT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), encrypted, c.policy, decrypted)), OpcUa_Good);
        EXPECT_EQ(SecretOf(decrypted), password);
        // And we read openssl's.
        const std::string theirs = opensslEncrypt(
            LittleEndian(static_cast<unsigned int>(password.size() + nonce.size())) + password + nonce, c.padding);
        // Without this check a failed openssl run would show up as a decryption error of our own
        // code.
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(theirs, c.algorithm), c.policy,
                                                                 decrypted)),
                  OpcUa_Good);
        EXPECT_EQ(SecretOf(decrypted), password);
    }
}

// The algorithm named in the token has to agree with the policy in both directions: none may be
// named under None, and exactly the policy's own must be named under an encrypting one.
TEST_F(UserTokens, AlgorithmMustBeThePolicys) {
    UserIdentityTokenStruct out;
    // None: the secret stays plain, and no algorithm may be named.
    ASSERT_EQ(code(FoundationStack::encryptUserIdentityToken(client, UserName("plain", nullptr), cNone, out)), OpcUa_Good);
    EXPECT_EQ(SecretOf(out), "plain");
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("plain", nullptr), cNone, out)),
              OpcUa_Good);
    EXPECT_EQ(SecretOf(out), "plain");
    // The secret is the same plain text that was accepted just above; the algorithm name alone
    // turns the answer into a refusal.
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("plain", cOaep), cNone, out)),
              OpcUa_BadIdentityTokenInvalid);
    // OAEP under Basic128Rsa15 is refused before any decryption (the bytes are no cipher at all).
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("x", cOaep), cBasic128, out)),
              OpcUa_BadIdentityTokenInvalid);
    // An encrypting policy does not accept a token without an algorithm, so a client cannot fall
    // back to a plain password by leaving the field out.
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("x", nullptr), cBasic256, out)),
              OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(SecretOf(out), "x");  // the copy as it came
    // A policy URI the stack does not know is answered with an internal error, apart from the
    // statuses for a bad token.
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), UserName("x", cOaep), "urn:unknown", out)),
              OpcUa_BadInternalError);
    // Anonymous tokens pass as they are.
    UserIdentityTokenStruct anonymous;
    AnonymousIdentityTokenStruct a;
    a.setPolicyId("anonymous");
    anonymous.setAnonymousIdentityToken(a);
    // There is no secret to decrypt in an anonymous token, so even an encrypting policy returns
    // Good.
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), anonymous, cBasic256, out)), OpcUa_Good);
}

TEST_F(UserTokens, HostilePlainTextsEndInOneStatus) {
    LogCapture log;
    const std::string secret = "pw";
    // The secret and the nonce make 34 bytes. The cases bend either L or the text around this: one
    // announces 35 bytes where 34 follow, one announces 34 and adds four more, and one has three
    // bytes, too few even for L. L of 0xFFFFFFFF also covers overflow, as adding its own four
    // bytes in 32 bits would wrap round to 3 and look small.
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
        // Encrypted properly, so the padding check passes and the refusal has to come from the
        // parsing of the plain text.
        const std::string cipher = opensslEncrypt(c.plain, "oaep");
        ASSERT_FALSE(cipher.empty()) << c.name;
        // The capture outlives the loop, so records of an earlier case would otherwise count for
        // this one.
        log.clear();
        UserIdentityTokenStruct out;
        EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(cipher, cOaep), cBasic256, out)),
                  OpcUa_BadInvalidArgument)
            << c.name;
        // After a failure the output still holds the token as it came, cipher text included, and
        // no half-parsed secret.
        EXPECT_EQ(SecretOf(out), cipher) << c.name;
        bool garbage = false;
        // rfind with position 0 compares only at the start, so this is a prefix test. The rest of
        // the message may change without breaking the case.
        for (const CapturedRecord& r : log.records()) garbage |= r.message.rfind("Garbage found after", 0) == 0;
        EXPECT_EQ(garbage, c.garbage) << c.name;
    }
    // Bytes that are no cipher text of this key.
    UserIdentityTokenStruct out;
    // The length is right for one block, and a number starting with byte 0x41 is below any
    // 2048-bit modulus, so RSA itself can run and the padding is what fails. Only a Bad status is
    // required here, not a particular one.
    EXPECT_TRUE(QxStatusIsBad(FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(std::string(256, 'A'), cOaep),
                                                                        cBasic256, out)));
    EXPECT_TRUE(QxStatusIsBad(
        FoundationStack::decryptUserIdentityToken(Of(nonce), WithSecret(std::string(), cOaep), cBasic256, out)));
}

TEST_F(UserTokens, UntrustedServerCertificateIsStoredAndRefused) {
    const ByteStringStruct ca = file("trusted/ca.der");
    const ByteStringStruct expired = file("expired.der");
    // Replaces the leaf set by SetUp, so the client now holds a server certificate whose validity
    // has ended.
    ASSERT_EQ(code(client->setServerCertificate_API(expired.getLength(), expired.getData())), OpcUa_Good);
    UserIdentityTokenStruct out;
    EXPECT_EQ(code(FoundationStack::encryptUserIdentityToken(client, UserName("pw", nullptr), cBasic256, out)),
              OpcUa_BadCertificateTimeInvalid);
    // The output still carries the password in plain text when encryption is refused. A caller
    // must look at the status before it sends this token anywhere.
    EXPECT_EQ(SecretOf(out), "pw");
    // Counts directory entries that do not begin with a dot, which leaves out "." and "..". The
    // folder is shared by the suite, so the expected count of one holds only while no other test
    // of this suite has a certificate rejected.
    int stored = 0;
    // If the folder cannot be opened the count stays 0 and the expectation below fails.
    if (DIR* d = opendir(s_pki->path("rejected").c_str())) {
        while (dirent* e = readdir(d)) stored += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(stored, 1);
    (void)ca;
}

// ---- the server's check of an ActivateSession's user identity

struct AuthenticateCall {
    int calls = 0;
    // Starts as true so that a callback that never ran cannot pass for one that ran without locks.
    bool locksHeld = true;
    unsigned int groupSeen = 0;
    std::string password;
    int type = -1;
    // The status the callback returns, standing for the application's verdict on the user.
    unsigned int answer = OpcUa_Good;
    // Borrowed from the fixture's pointers and used for comparison and lock queries; the fixture
    // must keep both objects alive while the callback is registered.
    QxServerEndpoint* endpoint = nullptr;
    QxServerSession* session = nullptr;
};
// The callback table holds a plain function pointer, so the callback can reach the test only
// through a global. The fixture resets it for each test, and loops reset the parts they check.
AuthenticateCall g_auth;

// Takes the place of the application's log-on decision and notes what it was given. It runs on the
// thread that called validateUserIdentity, which gives the lock query its meaning.
unsigned int RecordAuthenticate(void* endpoint, UserIdentityTokenStruct* token, SignatureDataStruct*, void* session,
                                ApplicationDescriptionStruct*, unsigned int* group) {
    ++g_auth.calls;
    // Neither lock may be held while application code runs, since that code may call back into the
    // same endpoint or session or wait for another thread that needs them.
    g_auth.locksHeld = g_auth.endpoint->getEndpointLock().isOwnedByCurrentThread() ||
                       g_auth.session->getSessionLock().isOwnedByCurrentThread();
    EXPECT_EQ(endpoint, g_auth.endpoint);
    EXPECT_EQ(session, g_auth.session);
    // Read before the value is overwritten with 7 below, so both directions of this in-out
    // argument can be checked.
    g_auth.groupSeen = *group;
    g_auth.type = token->getType();
    UserNameIdentityTokenStruct t;
    // Other token kinds have no password. What is stored here is already decrypted, which lets the
    // tests compare it with the original.
    if (token->getType() == UserIdentityTokenStruct::UserName && !QxStatusIsBad(token->getUserNameIdentityToken(t)))
        g_auth.password = Bytes(t.m_password);
    *group = 7;
    return g_auth.answer;
}

// Adds the server side to the fixture: an endpoint with five token policies, a session sharing the
// client's nonce, and a recording callback. Tests go through validate, and the callback tells
// whether the application was asked and what it saw.
class UserIdentityValidation : public UserTokens {
protected:
    void SetUp() override {
        UserTokens::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        endpoint = new QxServerEndpoint();
        addPolicy("anon", UserIdentityTokenStruct::Anonymous, nullptr);
        addPolicy("pw", UserIdentityTokenStruct::UserName, nullptr);  // the session's policy governs
        addPolicy("pwNone", UserIdentityTokenStruct::UserName, cNone.c_str());
        addPolicy("x509", UserIdentityTokenStruct::Certificate, nullptr);
        addPolicy("x509None", UserIdentityTokenStruct::Certificate, cNone.c_str());
        session = new QxServerSession();
        // Token policies without a URI of their own fall back to this one. It has to match the
        // policy under which encrypted() and Sign() work.
        session->setSecurityPolicy(cBasic256Sha256);
        session->setServerNonce(Of(nonce));
        // Needed for secrets of more than one block, whose signature is checked as the client's.
        // It is the leaf, so signatures made with the application's key fit it.
        session->setClientCertificate(file("leaf.der"));
        // Clears what an earlier test recorded before the pointers of the new endpoint and session
        // are filled in.
        g_auth = AuthenticateCall();
        g_auth.endpoint = endpoint.get();
        g_auth.session = session.get();
        s_QxServerCallbacks.m_QxSEndpointAuthenticate = &RecordAuthenticate;
    }
    void TearDown() override {
        // The table is global, so the callback is taken out before the session and endpoint it
        // refers to are released.
        s_QxServerCallbacks.m_QxSEndpointAuthenticate = nullptr;
        session = nullptr;
        endpoint = nullptr;
        UserTokens::TearDown();
    }
    // A null security policy leaves the URI unset, and the session's policy then decides. The
    // ASSERT ends only this helper; the calling SetUp goes on.
    void addPolicy(const char* id, int type, const char* securityPolicy) {
        UserTokenPolicyStruct policy;
        policy.setPolicyId(id);
        policy.m_tokenType = type;
        if (securityPolicy != nullptr) policy.setSecurityPolicyUri(securityPolicy);
        ASSERT_EQ(code(endpoint->addUserTokenPolicy_API(&policy)), OpcUa_Good);
    }
    // The application's key signs data followed by the nonce (the leaf is server, client and user at once).
    static SignatureDataStruct Sign(QxApplication& application, const std::string& data, const std::string& nonceBytes) {
        // The key copy and the raw signature belong to this function and are cleared before it
        // returns. The signature is made under Basic256Sha256 whatever policy the session has at
        // that moment.
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        EXPECT_EQ(code(application.copyPrivateKey(key)), OpcUa_Good);
        OpcUa_SignatureData raw;
        OpcUa_SignatureData_Initialize(&raw);
        EXPECT_EQ(code(FoundationStack::generateSignature(cBasic256Sha256, key, Of(data), Of(nonceBytes), raw)),
                  OpcUa_Good);
        SignatureDataStruct out;
        out.set(raw);
        OpcUa_SignatureData_Clear(&raw);
        OpcUa_Key_Clear(&key);
        return out;
    }
    // Packs the token and signature into the wire structures that validateUserIdentity expects,
    // and unpacks nothing but the status and the group. Both raw structures are cleared on every
    // outcome.
    unsigned int validate(const UserIdentityTokenStruct* token, const SignatureDataStruct& signature,
                          unsigned int& group) {
        OpcUa_ExtensionObject object;
        OpcUa_ExtensionObject_Initialize(&object);
        // With a null token the extension object stays as initialised, which is how a request
        // without any token looks.
        if (token != nullptr) {
            EXPECT_EQ(code(token->get(object)), OpcUa_Good);
        }
        OpcUa_SignatureData raw;
        OpcUa_SignatureData_Initialize(&raw);
        signature.get(raw);
        const unsigned int status =
            code(FoundationStack::validateUserIdentity(endpoint, session, object, raw, group));
        OpcUa_SignatureData_Clear(&raw);
        OpcUa_ExtensionObject_Clear(&object);
        return status;
    }
    // Encrypts as the client would, for the session's policy and with the nonce the client knows.
    // A test that later changes the session's nonce therefore gets a stale token from here.
    UserIdentityTokenStruct encrypted(const std::string& password, const char* policyId = "pw") {
        UserIdentityTokenStruct out;
        EXPECT_EQ(code(FoundationStack::encryptUserIdentityToken(client, UserName(password, nullptr, policyId),
                                                                 cBasic256Sha256, out)),
                  OpcUa_Good);
        return out;
    }

    KwCmnPointer<QxServerEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
};

TEST_F(UserIdentityValidation, TokenCases) {
    // One OAEP block of this key holds 256 - 42 = 214 bytes, while L, the password and the nonce
    // come to 4 + 200 + 32 = 236, so two blocks are needed.
    const std::string longPassword(200, 'p');  // with L and the nonce more than one OAEP block of a 2048-bit key
    X509IdentityTokenStruct x509;
    const ByteStringStruct leaf = file("leaf.der");
    x509.setCertificate(leaf.getLength(), leaf.getData());
    x509.setPolicyId("x509");
    UserIdentityTokenStruct certificate;
    certificate.setX509IdentityToken(x509);
    // The user proves possession of the key by signing the server's certificate followed by the
    // nonce. The server's certificate is the leaf as well.
    SignatureDataStruct userSignature = Sign(*app, Bytes(leaf), nonce);
    SignatureDataStruct forged = userSignature;
    // Flips one bit and keeps the length, so only the verification itself can notice the change.
    forged.m_signature.getData()[0] ^= 0x01;
    // The policy id exists but belongs to certificates. That is answered as rejected, whereas an
    // id the endpoint does not know is answered as invalid.
    UserIdentityTokenStruct wrongKind = UserName("x", nullptr, "x509");
    AnonymousIdentityTokenStruct anonymousToken;
    anonymousToken.setPolicyId("anon");
    UserIdentityTokenStruct anonymous;
    anonymous.setAnonymousIdentityToken(anonymousToken);

    struct Case {
        const char* name;
        const UserIdentityTokenStruct* token;
        SignatureDataStruct signature;
        unsigned int status;
        unsigned int groupPassed;  // what the application saw; 0 when it must not be asked
        // Null means that the password is not compared.
        const char* password;
    };
    // The rows keep pointers to these tokens, so they are named locals that live as long as the
    // table.
    const UserIdentityTokenStruct oneBlock = encrypted("s3cret");
    const UserIdentityTokenStruct twoBlocks = encrypted(longPassword);
    // The session runs under Basic256Sha256, yet this policy names None itself and overrides it,
    // so the plain password is accepted.
    const UserIdentityTokenStruct plainUnderNone = UserName("open", nullptr, "pwNone");
    const UserIdentityTokenStruct unknown = UserName("x", nullptr, "nope");
    // A secret that fits one block needs no signature; one that spans two is accepted only with
    // the client's signature over password and nonce. The row without any token expects the group
    // 0xFFFFFFFF to reach the application although validate passes in 0; the other accepted rows
    // see the 0 unchanged.
    const Case cases[] = {
        {"no token, anonymous offered", nullptr, {}, OpcUa_Good, 0xFFFFFFFFu, nullptr},
        {"anonymous token", &anonymous, {}, OpcUa_Good, 0, nullptr},
        {"unknown policy id", &unknown, {}, OpcUa_BadIdentityTokenInvalid, 0, nullptr},
        {"kind differs from policy", &wrongKind, {}, OpcUa_BadIdentityTokenRejected, 0, nullptr},
        {"one RSA block, no signature", &oneBlock, {}, OpcUa_Good, 0, "s3cret"},
        {"two blocks, no signature", &twoBlocks, {}, OpcUa_BadIdentityTokenInvalid, 0, nullptr},
        {"two blocks, client signature", &twoBlocks, Sign(*app, longPassword, nonce), OpcUa_Good, 0,
         longPassword.c_str()},
        {"two blocks, signature over another nonce", &twoBlocks, Sign(*app, longPassword, std::string(32, 'N')),
         OpcUa_BadIdentityTokenInvalid, 0, nullptr},
        {"plain password under a None policy", &plainUnderNone, {}, OpcUa_Good, 0, "open"},
        {"X.509 with the user's signature", &certificate, userSignature, OpcUa_Good, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_auth.calls = 0;
        g_auth.password.clear();
        unsigned int group = 0;
        EXPECT_EQ(validate(c.token, c.signature, group), c.status);
        // The recorder answers Good throughout this test, so a Good status and being asked once go
        // together; a refusal must come before the application is involved.
        const bool asked = c.status == OpcUa_Good;
        EXPECT_EQ(g_auth.calls, asked ? 1 : 0);
        if (!asked) continue;
        EXPECT_FALSE(g_auth.locksHeld);
        EXPECT_EQ(g_auth.groupSeen, c.groupPassed);
        EXPECT_EQ(group, 7u);  // the application's choice comes back
        if (c.password != nullptr) {
            EXPECT_EQ(g_auth.password, c.password);
        }
        // The accepted token, secret decrypted, is the session's.
        EXPECT_EQ(session->getUserIdentityToken().getType(), g_auth.type);
    }
    // A forged X.509 signature: the verification's own Bad status, the application never asked.
    unsigned int group = 0;
    g_auth.calls = 0;
    const unsigned int status = validate(&certificate, forged, group);
    // The status comes from the signature check, so the test asks for any Bad code and prints the
    // actual one in hex if that fails.
    EXPECT_TRUE(QxStatusIsBad(static_cast<tagEnumStatusCode>(status))) << std::hex << status;
    EXPECT_EQ(g_auth.calls, 0);
}

// The sender must not learn from the answer at which step decryption stopped.
// decryptUserIdentityToken itself returns different codes, BadInvalidArgument among them, and
// validateUserIdentity folds them into one.
TEST_F(UserIdentityValidation, EveryDecryptionFailureAnswersTheSameStatus) {
    const std::string password = "s3cret";
    const std::string stale = std::string(32, 'S');
    // The right length for this password, 6 + 32 = 38, so the row that uses it with trailing bytes
    // differs from a valid text only by those bytes.
    const std::string announcedRight = LittleEndian(static_cast<unsigned int>(password.size() + nonce.size()));
    const std::string plains[] = {
        LittleEndian(static_cast<unsigned int>(password.size() + stale.size())) + password + stale,  // stale nonce
        announcedRight + password + nonce + "trailing",                                              // garbage after
        LittleEndian(0xFFFFFFFFu) + password + nonce,                                                 // hostile L
        std::string("\x01\x00", 2),                                                                    // too short
    };
    std::vector<std::string> ciphers;
    for (const std::string& plain : plains) ciphers.push_back(opensslEncrypt(plain, "oaep"));
    ciphers.push_back(std::string(256, 'A'));  // no valid padding
    ciphers.push_back(std::string(3, 'A'));    // not even a block
    for (const std::string& cipher : ciphers) {
        // An empty text would mean that openssl failed, and it would be refused as well, so the
        // case would pass without testing what it names.
        ASSERT_FALSE(cipher.empty());
        const UserIdentityTokenStruct token = UserName(cipher, cOaep);
        unsigned int group = 0;
        EXPECT_EQ(validate(&token, {}, group), OpcUa_BadIdentityTokenInvalid);
    }
    // The algorithm of another policy is refused alike, before any decryption.
    const UserIdentityTokenStruct wrongAlgorithm = UserName(opensslEncrypt(announcedRight + password + nonce, "pkcs1"), cPkcs1);
    unsigned int group = 0;
    // The content is a correct password and nonce, properly encrypted with PKCS#1, so the
    // algorithm is the only reason left for the refusal.
    EXPECT_EQ(validate(&wrongAlgorithm, {}, group), OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(g_auth.calls, 0);
}

/* A password marked encrypted under a None user token policy is refused
 * with the reason said plainly: the endpoint has nothing to encrypt with. */
TEST_F(UserIdentityValidation, AnEncryptedPasswordUnderNoneIsRefusedWithItsReason) {
    // The secret is no cipher text at all; the algorithm name alone marks it as encrypted.
    const UserIdentityTokenStruct token = UserName("s3cret", cOaep, "pwNone");
    LogCapture log;
    unsigned int group = 0;
    EXPECT_EQ(validate(&token, {}, group), OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(g_auth.calls, 0);
    std::vector<std::string> errors;
    for (const CapturedRecord& r : log.records())
        if (r.level == NaltoUtil::TraceLevel::Error) errors.push_back(r.message);
    // Compares the complete list, so exactly one error record with exactly this text is expected.
    // A second error record, or a reworded message, breaks the test.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          std::string("Failed to decrypt user identity token: it is marked encrypted (") + cOaep +
                          ") under the security policy None, and the endpoint has no certificate to encrypt with: a "
                          "secret under None goes unencrypted, without an EncryptionAlgorithm "
                          "(BadIdentityTokenInvalid (0x80200000))"}));
}

TEST_F(UserIdentityValidation, RefusalsWithoutAnAnswerFromTheApplication) {
    unsigned int group = 0;
    // A token body the decoder could not read is no "missing token": never an anonymous log-on.
    OpcUa_ExtensionObject raw;
    OpcUa_ExtensionObject_Initialize(&raw);
    // The encoding announces a binary body, but there is no decoded object. That one field tells
    // this case from a token that was not sent.
    raw.Encoding = OpcUa_ExtensionObjectEncoding_Binary;
    OpcUa_SignatureData none;
    OpcUa_SignatureData_Initialize(&none);
    EXPECT_EQ(code(FoundationStack::validateUserIdentity(endpoint, session, raw, none, group)),
              OpcUa_BadIdentityTokenInvalid);
    // The group stays as the caller set it. A value of 0xFFFFFFFF would show that the request had
    // been treated as one without a token.
    EXPECT_EQ(group, 0u);
    OpcUa_ExtensionObject_Clear(&raw);

    // No token on an endpoint without an anonymous policy.
    KwCmnPointer<QxServerEndpoint> closed(new QxServerEndpoint());
    OpcUa_ExtensionObject empty;
    OpcUa_ExtensionObject_Initialize(&empty);
    // This endpoint has no token policies at all, so a request without a token finds no anonymous
    // policy to fall under.
    EXPECT_EQ(code(FoundationStack::validateUserIdentity(closed, session, empty, none, group)),
              OpcUa_BadIdentityTokenInvalid);
    EXPECT_EQ(g_auth.calls, 0);

    // Everything passes but no application callback is registered: Bad, with its record.
    s_QxServerCallbacks.m_QxSEndpointAuthenticate = nullptr;
    LogCapture log;
    // The fixture's endpoint offers an anonymous policy, so the same empty token passes the checks
    // and gets as far as the callback lookup.
    EXPECT_EQ(code(FoundationStack::validateUserIdentity(endpoint, session, empty, none, group)), OpcUa_Bad);
    bool logged = false;
    for (const CapturedRecord& record : log.records())
        logged = logged || record.message == "Invalid callback handle for m_QxSEndpointAuthenticate!";
    EXPECT_TRUE(logged);
}

// This overload takes the nonce from the session instead of from an argument, so its outcome
// follows the session's current state.
TEST_F(UserIdentityValidation, DecryptionBySessionUsesItsLastNonce) {
    UserIdentityTokenStruct out;
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(session, encrypted("pw1"), cBasic256Sha256, out)),
              OpcUa_Good);
    EXPECT_EQ(SecretOf(out), "pw1");
    // Only the server's side gets the new nonce; the client still encrypts with the old one, as
    // with a token sent again after the nonce has changed.
    session->setServerNonce(Of(std::string(32, 'S')));
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(session, encrypted("pw1"), cBasic256Sha256, out)),
              OpcUa_BadInvalidArgument);
    // An empty session pointer is answered with a status and must not be dereferenced.
    EXPECT_EQ(code(FoundationStack::decryptUserIdentityToken(KwCmnPointer<QxServerSession>(), encrypted("pw1"),
                                                             cBasic256Sha256, out)),
              OpcUa_BadInvalidArgument);
}

}  // namespace

// Counts the cipher blocks that the server's private key decrypts.
OpcUa_Crypto_PfnAsymmetricCipher* g_realDecrypt = nullptr;
unsigned int g_decryptedBlocks = 0;
OpcUa_StatusCode CountingDecrypt(OpcUa_CryptoProvider* provider, OpcUa_Byte* input, OpcUa_UInt32 length, OpcUa_Key* key,
                                 OpcUa_Byte* output, OpcUa_UInt32* outputLength) {
    // A call without an output buffer only asks for the size needed and decrypts nothing, so it is
    // not counted. For a real call, 512 bytes of input count as two blocks.
    if (output != nullptr) g_decryptedBlocks += length / 256;  // blocks of the 2048-bit key
    return g_realDecrypt(provider, input, length, key, output, outputLength);
}

TEST_F(UserIdentityValidation, ASecretBeyondTheBlockLimitIsRefusedBeforeAnyDecryption) {
    OpcUa_CryptoProvider* provider = nullptr;
    // The provider handed out is the one the stack itself goes on to use, so exchanging its
    // function pointer below affects the decryption inside validateUserIdentity.
    ASSERT_EQ(code(stack->getCryptoProvider(provider, cBasic256Sha256)), OpcUa_Good);
    ASSERT_NE(provider, nullptr);
    // The real function is saved before the exchange. In the opposite order CountingDecrypt would
    // be stored as its own target and call itself without end.
    g_realDecrypt = provider->AsymmetricDecrypt;
    provider->AsymmetricDecrypt = &CountingDecrypt;
    // The destructor also runs when an ASSERT leaves the test early. Both the exchanged function
    // and the block limit belong to the shared stack and would otherwise carry over into later
    // tests.
    struct Restore {
        OpcUa_CryptoProvider* provider;
        FoundationStack* stack;
        ~Restore() {
            provider->AsymmetricDecrypt = g_realDecrypt;
            stack->setMaxUserSecretBlocks(FoundationStack::cDefaultMaxUserSecretBlocks);
        }
    } restore{provider, stack.get()};

    EXPECT_EQ(stack->getMaxUserSecretBlocks(), FoundationStack::cDefaultMaxUserSecretBlocks);
    // A limit of zero would refuse every encrypted secret, so it is turned down and the limit in
    // force stays as it was.
    EXPECT_EQ(code(stack->setMaxUserSecretBlocks(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(stack->getMaxUserSecretBlocks(), FoundationStack::cDefaultMaxUserSecretBlocks);

    const std::string twoBlockPassword(200, 'p');   // with L and the nonce two OAEP blocks
    // L, the password and the nonce make 436 bytes, just over the 428 that two blocks hold. The
    // 200-byte password gives 236, which fits in two.
    const std::string threeBlockPassword(400, 'q');  // three
    const UserIdentityTokenStruct twoBlocks = encrypted(twoBlockPassword);
    const UserIdentityTokenStruct threeBlocks = encrypted(threeBlockPassword);
    // 2304 bytes are nine whole blocks. The content is no valid cipher text, which does not matter
    // because the count alone must lead to the refusal.
    const UserIdentityTokenStruct defaultLimitPlusOne = UserName(std::string(9 * 256, 'A'), cOaep);
    // 4194304 bytes are 16384 blocks; running the private key over that many is the work the limit
    // is there to prevent.
    const UserIdentityTokenStruct fourMegabytes = UserName(std::string(4u << 20, 'A'), cOaep);
    struct Case {
        const char* name;
        unsigned int limit;
        const UserIdentityTokenStruct* token;
        SignatureDataStruct signature;
        unsigned int status;
        unsigned int blocks;  // decrypted by the server's key
    } const cases[] = {
        {"two blocks at a limit of two", 2, &twoBlocks, Sign(*app, twoBlockPassword, nonce), OpcUa_Good, 2},
        {"three blocks at a limit of two", 2, &threeBlocks, Sign(*app, threeBlockPassword, nonce),
         OpcUa_BadIdentityTokenInvalid, 0},
        {"three blocks at the default limit", FoundationStack::cDefaultMaxUserSecretBlocks, &threeBlocks,
         Sign(*app, threeBlockPassword, nonce), OpcUa_Good, 3},
        {"one block beyond the default limit", FoundationStack::cDefaultMaxUserSecretBlocks, &defaultLimitPlusOne, {},
         OpcUa_BadIdentityTokenInvalid, 0},
        {"4 MiB of cipher text", FoundationStack::cDefaultMaxUserSecretBlocks, &fourMegabytes, {},
         OpcUa_BadIdentityTokenInvalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(code(stack->setMaxUserSecretBlocks(c.limit)), OpcUa_Good);
        // Created anew in each round, so the records looked at below belong to this case alone.
        LogCapture log;
        g_decryptedBlocks = 0;
        g_auth.calls = 0;
        unsigned int group = 0;
        EXPECT_EQ(validate(c.token, c.signature, group), c.status);
        // For the refused rows this must be exactly 0. Stopping after the permitted blocks would
        // give the same status but would already have used the private key.
        EXPECT_EQ(g_decryptedBlocks, c.blocks);
        EXPECT_EQ(g_auth.calls, c.status == OpcUa_Good ? 1 : 0);
        bool named = false;
        for (const CapturedRecord& r : log.records()) named |= r.message.find("blocks of the server key") != std::string::npos;
        // The reason is named in the server's log, while the client gets only the general status.
        EXPECT_EQ(named, c.status != OpcUa_Good);
    }
}

TEST_F(UserIdentityValidation, AUserCertificateNeedsASigningPolicyAndMustPassValidation) {
    /* The expired certificate holds the leaf's key: its signature (over the
     * server's certificate, the leaf too, and nonce) is right, its certificate is not. */
    const ByteStringStruct leaf = file("leaf.der");
    const ByteStringStruct expired = file("expired.der");
    // Builds an unsigned certificate token; the signature is passed beside it, so one certificate
    // can be combined with different proofs.
    auto token = [](const ByteStringStruct& certificate, const char* policyId) {
        X509IdentityTokenStruct x509;
        x509.setCertificate(certificate.getLength(), certificate.getData());
        x509.setPolicyId(policyId);
        UserIdentityTokenStruct out;
        out.setX509IdentityToken(x509);
        return out;
    };
    const UserIdentityTokenStruct good = token(leaf, "x509");
    const UserIdentityTokenStruct underNone = token(leaf, "x509None");
    const UserIdentityTokenStruct stale = token(expired, "x509");
    struct Case {
        const char* name;
        std::string sessionPolicy;
        const UserIdentityTokenStruct* token;
        SignatureDataStruct signature;
        unsigned int status;
    } const cases[] = {
        {"trusted, signed, secured session", cBasic256Sha256, &good, Sign(*app, Bytes(leaf), nonce), OpcUa_Good},
        // Someone else's public certificate and no proof at all: the None session's policy governs.
        {"the session's policy is None", cNone, &good, {}, OpcUa_BadIdentityTokenRejected},
        {"the token policy names None", cBasic256Sha256, &underNone, Sign(*app, Bytes(leaf), nonce),
         OpcUa_BadIdentityTokenRejected},
        {"signed, but the certificate expired", cBasic256Sha256, &stale, Sign(*app, Bytes(leaf), nonce),
         OpcUa_BadIdentityTokenRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, because a row that runs the session under None would otherwise decide
        // the outcome of the rows after it.
        session->setSecurityPolicy(c.sessionPolicy);
        g_auth.calls = 0;
        unsigned int group = 0;
        EXPECT_EQ(validate(c.token, c.signature, group), c.status);
        // The application is asked only after both the signature and the certificate have passed,
        // so it never sees a user whose certificate was refused.
        EXPECT_EQ(g_auth.calls, c.status == OpcUa_Good ? 1 : 0);
    }
    // No certificate bytes at all.
    EXPECT_EQ(code(FoundationStack::validateUserCertificate(endpoint, ByteStringStruct())), OpcUa_BadCertificateInvalid);
}

}  // namespace usertoken_test
