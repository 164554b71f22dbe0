/* Opening and closing an endpoint at the stack: the refusals, the open and
 * closed states, the stack's security configuration records and the store
 * for user certificates. The application's certificate and key are made with
 * the openssl command. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/usertokenpolicystruct.h"
#include "examples/stack_server_services.h"
#include "opcua_crypto.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "tests/utils/log_capture.h"
#include "tests/utils/private_key.h"
#include "test_status.h"

namespace endpoint_open_test {

namespace {

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StartedApplication : public QxApplication {
public:
    using QxApplication::setStarted;
    void setPrivateKey(const std::vector<unsigned char>& bytes) { SetPrivateKey(getInfo().m_privateKey, bytes); }
    void clearPrivateKey() { OpcUa_Key_Clear(&getInfo().m_privateKey); }
};

class InspectedEndpoint : public QxServerEndpoint {
public:
    using QxServerEndpoint::freeSecurityConfigArray;
    using QxServerEndpoint::getSecurityConfigArray;
};

bool Logged(LogCapture& log, const std::string& text, unsigned int level) {
    for (const CapturedRecord& record : log.records())
        if (record.message == text && record.level == level) return true;
    return false;
}

// A record of the endpoint or of the stack adapter below it (their sources carry the line: "Name(123)").
bool FromEndpointOrStack(const CapturedRecord& record) {
    return record.source.rfind("QxServerEndpoint(", 0) == 0 || record.source.rfind("FoundationStack(", 0) == 0;
}

class EndpointOpen : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = m_app.get();
        StructHelpers::CopyString(m_app->getDescriptionHandle_API()->m_applicationUri, StackServer::kApplicationUri);
        m_app->setStarted(true);
        m_stack = FoundationStack::instance();
        char pattern[] = "/tmp/ostrik_endpoint_open_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(m_dir));
        ASSERT_EQ(std::system(("mkdir " + StackServer::Quoted(m_dir + "/trusted") + " " +
                               StackServer::Quoted(m_dir + "/issuers"))
                                  .c_str()),
                  0);
        ASSERT_EQ(code(m_stack->initializePKI(m_dir + "/trusted", m_dir + "/issuers", "", OpcUa_P_PKI_Type_OpenSSL, 0,
                                              false, "")),
                  OpcUa_Good);
        const std::vector<unsigned char> certificate = ReadFile(m_dir + "/own.der");
        ASSERT_EQ(code(m_certificate.init(static_cast<unsigned int>(certificate.size()), certificate.data())),
                  OpcUa_Good);
        ASSERT_EQ(code(m_app->setInstanceCertificate(m_certificate)), OpcUa_Good);
        m_app->setPrivateKey(ReadFile(m_dir + "/own_key.der"));
        // Where no open gets as far as listening; open() takes a port of its own.
        m_url = "opc.tcp://127.0.0.1:" + std::to_string(m_unserved.port()) + "/open";
    }
    void TearDown() override {
        m_endpoint->close();
        m_endpoint = nullptr;
        m_stack->terminatePKI();
        m_stack = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
        std::system(("rm -rf " + StackServer::Quoted(m_dir)).c_str());
    }
    /* URL, None and (unless told otherwise) Basic256Sha256 SignAndEncrypt, and (unless told
     * otherwise) an anonymous token policy. */
    void configure(bool withTokenPolicy = true, bool secured = true) {
        ASSERT_EQ(code(m_endpoint->setUrl_API(m_url.c_str())), OpcUa_Good);
        ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1),
                                                                StackServer::kPolicyNone)),
                  OpcUa_Good);
        if (secured) {
            ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(3),
                                                                    StackServer::kPolicyBasic256Sha256)),
                      OpcUa_Good);
        }
        if (!withTokenPolicy) return;
        UserTokenPolicyStruct anonymous;
        ASSERT_EQ(code(anonymous.setPolicyId("anonymous")), OpcUa_Good);
        ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&anonymous)), OpcUa_Good);
    }
    // Opens on a port the kernel picks (another one should a program take it before the endpoint listens).
    tagEnumStatusCode open() {
        tagEnumStatusCode status = QxStatus(OpcUa_BadInternalError);
        FreePorts::StartOnFreePort([&](unsigned port) {
            m_url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/open";
            status = m_endpoint->setUrl_API(m_url.c_str());
            if (!QxStatusIsBad(status)) status = m_endpoint->open_API();
            return !QxStatusIsBad(status);
        });
        return status;
    }
    // Closed, with no stack endpoint and no entry among the application's open endpoints.
    void expectClosed() {
        EXPECT_FALSE(m_endpoint->getIsOpen_API());
        EXPECT_EQ(m_endpoint->getEndpointHandle(), static_cast<void*>(m_endpoint.get()));
        EXPECT_TRUE(m_app->getOpenEndpoints().empty());
    }

    LogCapture m_log;
    KwCmnPointer<StartedApplication> m_app{new StartedApplication()};
    KwCmnPointer<InspectedEndpoint> m_endpoint{new InspectedEndpoint()};
    KwCmnPointer<FoundationStack> m_stack;
    ByteStringStruct m_certificate;
    std::string m_dir, m_url;
    FreePorts::UnservedPort m_unserved;
};

TEST_F(EndpointOpen, RefusalsLeaveItClosedWithoutStackEndpoint) {
    configure(false);
    EXPECT_EQ(code(m_endpoint->open_API()), OpcUa_BadConfigurationError);
    EXPECT_TRUE(Logged(m_log, "Reject to open Endpoint because no UserIdentityToken is configured.",
                       NaltoUtil::TraceLevel::Error));
    expectClosed();

    UserTokenPolicyStruct anonymous;
    ASSERT_EQ(code(anonymous.setPolicyId("anonymous")), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&anonymous)), OpcUa_Good);
    m_app->setStarted(false);
    EXPECT_EQ(code(m_endpoint->open_API()), OpcUa_BadInvalidState);
    EXPECT_TRUE(Logged(m_log,
                       "Application has not yet been started. Endpoints can only be opened after an application is "
                       "started.",
                       NaltoUtil::TraceLevel::Error));
    expectClosed();

    // A secured policy that no instance certificate can serve.
    m_app->setStarted(true);
    ASSERT_EQ(code(m_app->setInstanceCertificate(ByteStringStruct())), OpcUa_Good);
    EXPECT_TRUE(QxStatusIsBad(m_endpoint->open_API()));
    EXPECT_TRUE(Logged(m_log,
                       std::string("Endpoint security policy ") + StackServer::kPolicyBasic256Sha256 +
                           " is not supported by application instance certificate",
                       NaltoUtil::TraceLevel::Error));
    expectClosed();
    EXPECT_EQ(code(m_endpoint->close()), OpcUa_BadInvalidState);
}

/* A start-up mistake is refused with a status that fits and one Error record
 * that names what is missing and where; no record calls a failure Good. An
 * endpoint offering the security policy None alone needs neither certificate
 * nor key; one with a secured policy (or a user token policy that encrypts
 * with the application's key) needs both. */
TEST_F(EndpointOpen, StartUpMistakesNameWhatIsMissing) {
    // A port that another socket holds, listening on every interface.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string busyUrl = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/busy";

    const std::vector<unsigned char> key = ReadFile(m_dir + "/own_key.der");
    const std::string secured = StackServer::kPolicyBasic256Sha256;
    const std::string unservedUrl = m_url;
    enum Extra { NoneOnly, SecuredPolicy, EncryptingTokenPolicy };
    const struct Case {
        const char* name;
        bool certificate, key, busyPort;
        Extra extra;
        unsigned int status;
        std::string record;  // empty: no Error record at all
    } cases[] = {
        {"None alone, no certificate and no key", false, false, false, NoneOnly, OpcUa_Good, ""},
        {"None alone, no key", true, false, false, NoneOnly, OpcUa_Good, ""},
        {"a secured policy, no certificate and no key", false, false, false, SecuredPolicy,
         OpcUa_BadConfigurationError,
         "Cannot open the endpoint " + m_url + ": its security policy " + secured +
             " needs the application instance certificate and private key, and the application has none (none was "
             "loaded when it started: see loadCertificate and loadPrivateKey); an endpoint offering only the "
             "security policy None needs neither"},
        {"a secured policy, no key", true, false, false, SecuredPolicy, OpcUa_BadConfigurationError,
         "Cannot open the endpoint " + m_url + ": its security policy " + secured +
             " needs the application's private key, and the application has none"},
        {"a token policy that encrypts, no certificate", false, false, false, EncryptingTokenPolicy,
         OpcUa_BadConfigurationError,
         "Cannot open the endpoint " + m_url + ": its security policy " + secured +
             " needs the application instance certificate and private key"},
        {"a token policy that encrypts, no key", true, false, false, EncryptingTokenPolicy,
         OpcUa_BadConfigurationError,
         "Cannot open the endpoint " + m_url + ": its security policy " + secured +
             " needs the application's private key"},
        {"port in use", true, true, true, NoneOnly, OpcUa_BadCommunicationError,
         "Failed to open the stack endpoint : BadCommunicationError (listening for " + busyUrl +
             " on every interface failed: is its port in use by another program?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        m_endpoint->close();
        m_endpoint = new InspectedEndpoint();
        m_url = c.busyPort ? busyUrl : unservedUrl;
        configure(true, c.extra == SecuredPolicy);
        if (c.extra == EncryptingTokenPolicy) {
            UserTokenPolicyStruct user;
            ASSERT_EQ(code(user.setPolicyId("user")), OpcUa_Good);
            user.m_tokenType = 1;  // user name
            ASSERT_EQ(code(user.setSecurityPolicyUri(secured.c_str())), OpcUa_Good);
            ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&user)), OpcUa_Good);
        }
        ASSERT_EQ(code(m_app->setInstanceCertificate(c.certificate ? m_certificate : ByteStringStruct())), OpcUa_Good);
        if (c.key)
            m_app->setPrivateKey(key);
        else
            m_app->clearPrivateKey();

        EXPECT_EQ(code(c.status == OpcUa_Good ? open() : m_endpoint->open_API()), c.status);
        if (c.status == OpcUa_Good) {
            EXPECT_TRUE(m_endpoint->getIsOpen_API());
        } else {
            expectClosed();
        }
        std::vector<std::string> errors;
        size_t named = 0;
        for (const CapturedRecord& record : m_log.records()) {
            // The endpoint's own records, and the stack adapter's below it.
            if (record.level != NaltoUtil::TraceLevel::Error || !FromEndpointOrStack(record)) continue;
            errors.push_back(record.message);
            EXPECT_EQ(record.message.find(": Good"), std::string::npos) << record.message;
            if (!c.record.empty() && record.message.compare(0, c.record.size(), c.record) == 0) ++named;
        }
        if (c.record.empty()) {
            EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
        } else {
            EXPECT_EQ(named, 1u) << testing::PrintToString(errors);
        }
    }
    close(holder);
}

/* The certificate and the key are checked against each other at open: a key
 * of another pair is refused naming both files, whatever the policies; a
 * certificate out of its validity only gets a Warning with its dates, and the
 * endpoint opens. */
TEST_F(EndpointOpen, CertificateAndKeyAreCheckedToBelongTogether) {
    const std::string other = m_dir + "/other", expired = m_dir + "/expired";
    ASSERT_EQ(std::system(("mkdir " + StackServer::Quoted(other) + " " + StackServer::Quoted(expired)).c_str()), 0);
    ASSERT_TRUE(StackServer::MakeOwnCertificate(other));
    // The same key pair as own.der, its certificate expired a day before it was made.
    ASSERT_EQ(std::system(("openssl req -new -key " + StackServer::Quoted(m_dir + "/own_key.pem") +
                           " -subj /CN=expired -out " + StackServer::Quoted(expired + "/own.csr") +
                           " && openssl x509 -req -days -1 -in " + StackServer::Quoted(expired + "/own.csr") +
                           " -signkey " + StackServer::Quoted(m_dir + "/own_key.pem") + " -outform DER -out " +
                           StackServer::Quoted(expired + "/own.der") + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string certificateFile = m_dir + "/own.der", otherKeyFile = other + "/own_key.pem";
    ASSERT_EQ(code(m_app->loadCertificate_API(certificateFile.c_str())), OpcUa_Good);
    ASSERT_EQ(code(m_app->loadPrivateKey_API(otherKeyFile.c_str(), "")), OpcUa_Good);
    for (bool secured : {true, false}) {
        SCOPED_TRACE(secured);
        m_log.clear();
        m_endpoint = new InspectedEndpoint();
        configure(true, secured);
        m_app->setPrivateKey(ReadFile(other + "/own_key.der"));
        EXPECT_EQ(code(m_endpoint->open_API()), OpcUa_BadConfigurationError);
        expectClosed();
        EXPECT_TRUE(Logged(m_log,
                           "Cannot open the endpoint " + m_url + ": the application instance certificate ('" +
                               certificateFile + "') and the private key ('" + otherKeyFile +
                               "') do not belong together (the key is not the private half of the certificate's "
                               "public key); every secured connection would fail",
                           NaltoUtil::TraceLevel::Error));
    }

    m_log.clear();
    m_endpoint = new InspectedEndpoint();
    configure();
    const std::vector<unsigned char> old = ReadFile(expired + "/own.der");
    ByteStringStruct expiredCertificate;
    ASSERT_EQ(code(expiredCertificate.init(static_cast<unsigned int>(old.size()), old.data())), OpcUa_Good);
    ASSERT_EQ(code(m_app->setInstanceCertificate(expiredCertificate)), OpcUa_Good);
    m_app->setPrivateKey(ReadFile(m_dir + "/own_key.der"));
    ASSERT_EQ(code(open()), OpcUa_Good);
    size_t warned = 0;
    for (const CapturedRecord& record : m_log.records()) {
        if (FromEndpointOrStack(record)) {
            EXPECT_NE(record.level, NaltoUtil::TraceLevel::Error) << record.message;
        }
        if (record.level == NaltoUtil::TraceLevel::Warning &&
            record.message.find("opens with an application instance certificate ('" + certificateFile +
                                "') that is no longer valid: valid from 20") != std::string::npos &&
            record.message.find(" UTC to 20") != std::string::npos)
            ++warned;
    }
    EXPECT_EQ(warned, 1u);
}

TEST_F(EndpointOpen, OpensOnceClosesOnceAndOpensAgain) {
    configure();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(code(open()), OpcUa_Good);
        EXPECT_TRUE(Logged(m_log, "Endpoint has been opened: " + m_url, NaltoUtil::TraceLevel::Info));
        EXPECT_TRUE(m_endpoint->getIsOpen_API());
        void* handle = m_endpoint->getEndpointHandle();
        EXPECT_NE(handle, static_cast<void*>(m_endpoint.get()));
        EXPECT_EQ(m_app->getOpenEndpoint(handle).get(), m_endpoint.get());
        // Open while open: refused, and nothing changes.
        EXPECT_EQ(code(m_endpoint->open_API()), OpcUa_BadInvalidState);
        EXPECT_TRUE(Logged(m_log, "Endpoint is already open.", NaltoUtil::TraceLevel::Error));
        EXPECT_TRUE(m_endpoint->getIsOpen_API());
        EXPECT_EQ(m_endpoint->getEndpointHandle(), handle);
        // No location for user certificates: no store.
        EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(&m_certificate)), OpcUa_BadInvalidState);
        EXPECT_EQ(code(m_endpoint->close_API()), OpcUa_Good);
        expectClosed();
        EXPECT_EQ(code(m_endpoint->close_API()), OpcUa_BadInvalidState);
        m_log.clear();
    }
}

TEST_F(EndpointOpen, TheStackGetsOneRecordPerSecurityConfigurationWithItsModeMask) {
    const struct {
        unsigned int mode;
        const char* policy;
        unsigned int mask;
    } cases[] = {{1, StackServer::kPolicyNone, 1},
                 {2, StackServer::kPolicyBasic256, 2},
                 {3, StackServer::kPolicyBasic256Sha256, 4},
                 {2, StackServer::kPolicyBasic256Sha256, 2}};
    for (const auto& c : cases)
        ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(c.mode), c.policy)),
                  OpcUa_Good);
    unsigned int count = 0;
    OpcUa_Endpoint_SecurityPolicyConfiguration* array = nullptr;
    ASSERT_EQ(code(m_endpoint->getSecurityConfigArray(count, array)), OpcUa_Good);
    ASSERT_EQ(count, 4u);
    for (unsigned int i = 0; i < count; ++i) {
        EXPECT_EQ(array[i].uMessageSecurityModes, cases[i].mask) << i;
        EXPECT_STREQ(OpcUa_String_GetRawString(&array[i].sSecurityPolicyUri), cases[i].policy) << i;
        EXPECT_EQ(array[i].pbsClientCertificate, nullptr);
    }
    InspectedEndpoint::freeSecurityConfigArray(count, array);
}

TEST_F(EndpointOpen, UserCertificatesAreCheckedAgainstTheEndpointsStore) {
    // The application's own (self-signed) certificate is the one trusted user certificate.
    ASSERT_EQ(std::system(("mkdir " + StackServer::Quoted(m_dir + "/users") + " && cp " +
                           StackServer::Quoted(m_dir + "/own.der") + " " + StackServer::Quoted(m_dir + "/users/"))
                              .c_str()),
              0);
    ASSERT_EQ(code(m_endpoint->setUserCertificateTrustListLocation_API((m_dir + "/users").c_str())), OpcUa_Good);
    configure();
    EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(&m_certificate)), OpcUa_BadInvalidState) << "not open";
    ASSERT_EQ(code(open()), OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(&m_certificate)), OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(nullptr)), OpcUa_BadInvalidArgument);
    const std::string other = m_dir + "/other";
    ASSERT_EQ(std::system(("mkdir " + StackServer::Quoted(other)).c_str()), 0);
    ASSERT_TRUE(StackServer::MakeOwnCertificate(other));
    const std::vector<unsigned char> bytes = ReadFile(other + "/own.der");
    ByteStringStruct stranger;
    ASSERT_EQ(code(stranger.init(static_cast<unsigned int>(bytes.size()), bytes.data())), OpcUa_Good);
    EXPECT_TRUE(QxStatusIsBad(m_endpoint->validateUserCertificate_API(&stranger)));
    EXPECT_EQ(code(m_endpoint->close()), OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(&m_certificate)), OpcUa_BadInvalidState) << "closed again";
}

/* A validation parked inside its work: it tells that it got there and waits
 * until the test lets it go on (or a generous deadline passes, so that a
 * validation that holds a lock the test needs ends in a failure, not a hang). */
class ParkedValidation {
public:
    static void hook(const ByteStringStruct&) {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_parked = true;
        s_changed.notify_all();
        s_released = s_changed.wait_for(lock, std::chrono::seconds(5), [] { return s_goOn; });
    }
    ParkedValidation() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_parked = s_goOn = s_released = false;
        QxServerEndpoint::setUserCertificateCheckHook(&ParkedValidation::hook);
    }
    ~ParkedValidation() {
        goOn();
        QxServerEndpoint::setUserCertificateCheckHook(nullptr);
    }
    bool waitUntilParked() {
        std::unique_lock<std::mutex> lock(s_mutex);
        return s_changed.wait_for(lock, std::chrono::seconds(30), [] { return s_parked; });
    }
    void goOn() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_goOn = true;
        s_changed.notify_all();
    }
    // Whether the validation was let go on by the test rather than by its deadline.
    bool releasedByTest() {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_released;
    }

private:
    static std::mutex s_mutex;
    static std::condition_variable s_changed;
    static bool s_parked, s_goOn, s_released;
};
std::mutex ParkedValidation::s_mutex;
std::condition_variable ParkedValidation::s_changed;
bool ParkedValidation::s_parked = false;
bool ParkedValidation::s_goOn = false;
bool ParkedValidation::s_released = false;

class EndpointUserCertificates : public EndpointOpen {
protected:
    // An open endpoint whose store trusts the application's own certificate.
    void openWithUserStore() {
        ASSERT_EQ(std::system(("mkdir " + StackServer::Quoted(m_dir + "/users") + " && cp " +
                               StackServer::Quoted(m_dir + "/own.der") + " " + StackServer::Quoted(m_dir + "/users/"))
                                  .c_str()),
                  0);
        ASSERT_EQ(code(m_endpoint->setUserCertificateTrustListLocation_API((m_dir + "/users").c_str())), OpcUa_Good);
        configure();
        ASSERT_EQ(code(open()), OpcUa_Good);
    }
    // Starts a validation of the trusted certificate on a thread of its own, holding its own reference.
    std::thread validateAside(unsigned int& result) {
        KwCmnPointer<QxServerEndpoint> endpoint(m_endpoint.get());
        ByteStringStruct* certificate = &m_certificate;
        return std::thread([endpoint, certificate, &result]() mutable {
            result = code(endpoint->validateUserCertificate_API(certificate));
            endpoint = nullptr;
        });
    }
};

// The peer's signature chain is checked with the endpoint lock free: other calls on the endpoint go on meanwhile.
TEST_F(EndpointUserCertificates, OtherCallsTakeTheEndpointLockWhileAValidationRuns) {
    openWithUserStore();
    ParkedValidation parked;
    unsigned int result = 0;
    std::thread validation = validateAside(result);
    ASSERT_TRUE(parked.waitUntilParked());
    EXPECT_EQ(m_endpoint->getSessionCount(), 0u);  // takes the endpoint lock
    EXPECT_TRUE(m_endpoint->getIsOpen_API());
    parked.goOn();
    validation.join();
    EXPECT_TRUE(parked.releasedByTest()) << "the endpoint lock was held across the validation";
    EXPECT_EQ(result, OpcUa_Good);
}

/* A close while a validation runs: the close does not wait for it, the
 * validation finishes on the store it holds, and the next one finds none. */
TEST_F(EndpointUserCertificates, ClosingDuringAValidationIsSafe) {
    openWithUserStore();
    ParkedValidation parked;
    unsigned int result = 0;
    std::thread validation = validateAside(result);
    ASSERT_TRUE(parked.waitUntilParked());
    EXPECT_EQ(code(m_endpoint->close()), OpcUa_Good);
    EXPECT_FALSE(m_endpoint->getIsOpen_API());
    parked.goOn();
    validation.join();
    EXPECT_TRUE(parked.releasedByTest()) << "the close waited for the validation";
    EXPECT_EQ(result, OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(&m_certificate)), OpcUa_BadInvalidState);
    // Opened again, the endpoint makes a fresh store.
    ASSERT_EQ(code(open()), OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->validateUserCertificate_API(&m_certificate)), OpcUa_Good);
}

}  // namespace

}  // namespace endpoint_open_test
