// node-opcua's client (stack_client_peer.js) against an endpoint that the
// stack adapter created and opened (stackCreateEndpoint, stackOpenEndpoint)
// with its own service table: None and Basic128Rsa15, Basic256 and
// Basic256Sha256 with Sign and SignAndEncrypt. GetEndpoints and FindServers
// are answered from the application's open endpoints with the host the
// client asked for, checked field by field; a session created, activated
// (anonymous) and closed when the application answers its slots; the
// secure channel events reach the endpoint through secureChannelCallback,
// and an untrusted client certificate is kept in the rejected folder under
// its SHA-1 thumbprint. Certificates are made with the openssl command.
// Last, an endpoint that opens and closes itself (open_API, close_API), and
// a server configured, started, opened, stopped and uninitialised through the
// flat functions alone, twice in one process.
#include <gtest/gtest.h>

#include "qx_scheduler.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxCallbackTables.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservervariable.h"
#include "core/types/usertokenpolicystruct.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/servicestructs.h"
#include "examples/stack_server_services.h"
#include "interop/flat_server_setup.h"
#include "interop/node_server.h"
#include "utils/stackless_endpoint.h"
#include "core/types/structhelpers.h"
#include "opcua_memory.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "tests/utils/private_key.h"
#include "utils/test_session_application.h"

namespace adapter_server_interop_test {

namespace {

// Turns the library's status enumeration into a plain unsigned number, so that assertions can
// compare it with the stack's OpcUa_ constants and a failure prints the number.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

using NodePeer::FilesIn;
using NodePeer::Has;
using NodePeer::Joined;
using NodePeer::Text;

// Reads the whole file as raw bytes; binary mode keeps the DER data unchanged. A file that cannot
// be opened yields an empty vector and no error, because the stream iterator is then at its end
// from the start.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The SHA-1 fingerprint as the openssl command prints it, lowercase, without colons.
std::string Fingerprint(const std::string& derFile) {
    // The path goes through Quoted because popen hands the command to a shell. What openssl writes
    // to stderr is dropped, so a failure shows only as an empty result, which callers notice by
    // checking for 40 digits.
    const std::string command = "openssl x509 -inform DER -in " + StackServer::Quoted(derFile) +
                                " -noout -fingerprint -sha1 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char buffer[256] = {0};
    // One line is enough, as the fingerprint is printed on a single line. If nothing could be read
    // the line stays empty, no '=' is found and the function returns an empty string.
    std::string line = std::fgets(buffer, sizeof(buffer), pipe) != nullptr ? buffer : "";
    pclose(pipe);
    std::string hex;
    const size_t at = line.find('=');
    // Only the text after '=' is scanned, because the label before it holds hexadecimal digits
    // too, such as the A and 1 of SHA1. "SHA1 Fingerprint=AB:0C" gives "ab0c". Without a '=' the
    // loop starts at the end of the line and collects nothing.
    for (size_t i = at == std::string::npos ? line.size() : at + 1; i < line.size(); ++i) {
        const char c = line[i];
        // The cast keeps a negative char out of isxdigit, for which it would be undefined. Colons
        // and the newline fail the test and fall away, so the 20 bytes of a SHA-1 digest become 40
        // characters.
        if (isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(tolower(c));
    }
    return hex;
}

// Makes getInfo and setStarted callable from the fixture, which puts the application into the
// started state and fills in its private key directly instead of going through the application's
// own start.
class ApplicationUnderTest : public QxApplication {
public:
    using QxApplication::getInfo;
    using QxApplication::setStarted;
    void setPrivateKey(const std::vector<unsigned char>& bytes) { SetPrivateKey(getInfo().m_privateKey, bytes); }
};

// Counts the secure channel events the adapter hands to the endpoint.
class RecordingEndpoint : public QxServerEndpoint {
public:
    // Runs for refused channels as well as for opened ones; the status tells them apart, and
    // exactly one of the two counters grows with each call. The inner block releases the lock
    // before the base class is called, so the endpoint's own handling never runs while m_mutex is
    // held.
    tagEnumStatusCode onSecureChannelOpened(OpcUa_UInt32 id, OpcUa_StatusCode status, const OpcUa_ByteString* certificate,
                                            const OpcUa_String* policy, OpcUa_UInt16 mode) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            (OpcUa_IsBad(status) ? m_rejected : m_opened)++;
            // Only the latest bad status is kept, so a test that reads it should have caused
            // rejections of a single kind. Good results leave it alone.
            if (OpcUa_IsBad(status)) m_lastRejection = status;
        }
        // The override only observes: the arguments and the result pass through unchanged, so the
        // endpoint under test behaves as it would without the counters.
        return QxServerEndpoint::onSecureChannelOpened(id, status, certificate, policy, mode);
    }
    tagEnumStatusCode onCloseSecureChannel(OpcUa_UInt32 id, OpcUa_StatusCode status, const OpcUa_ByteString* certificate,
                                           const OpcUa_String* policy, OpcUa_UInt16 mode) override {
        {
            // The same pattern as for opening: count under the lock, let the lock go, then forward
            // to the endpoint.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed++;
        }
        return QxServerEndpoint::onCloseSecureChannel(id, status, certificate, policy, mode);
    }
    using QxServerEndpoint::openWithoutStack;
    // The getters take the lock that the callbacks take, so a test may read a counter while events
    // are still arriving. Two successive getters are two separate moments, not one consistent
    // picture.
    int opened() { std::lock_guard<std::mutex> lock(m_mutex); return m_opened; }
    int rejected() { std::lock_guard<std::mutex> lock(m_mutex); return m_rejected; }
    int closed() { std::lock_guard<std::mutex> lock(m_mutex); return m_closed; }
    OpcUa_StatusCode lastRejection() { std::lock_guard<std::mutex> lock(m_mutex); return m_lastRejection; }

private:
    std::mutex m_mutex;
    int m_opened = 0, m_rejected = 0, m_closed = 0;
    // Until a channel has been refused this reads as good, so a check of the code belongs next to
    // a check that rejected() is at least 1.
    OpcUa_StatusCode m_lastRejection = OpcUa_Good;
};

// Sets up an application, its certificate stores and an endpoint for each test, then opens the
// endpoint by one of two routes. By default open() goes through the stack and fills handle; with
// openedByEndpoint set, the endpoint opens itself and handle stays null. TearDown uses that same
// difference to choose how to close. Tests that need session slots or more token policies close
// the endpoint, change it and call open() again.
class AdapterServerInterop : public ::testing::Test {
protected:
    void SetUp() override {
        NodePeer::PeerDriver::Shared().prepare();
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // From here on, code that looks up the application through its singleton finds the one
        // under test. TearDown clears the pointer before it lets go of app.
        QxApplication::m_instance = app.get();
        ApplicationDescriptionStruct* description = app->getDescriptionHandle_API();
        description->m_applicationType = 0;
        // This URI is what the peers must report back, as applicationUri in each endpoint
        // description and as serverUri from FindServers. Type 0 is a server in the OPC UA
        // enumeration, which the discovery test also checks.
        StructHelpers::CopyString(description->m_applicationUri, StackServer::kApplicationUri);
        app->setStarted(true);
        // A started application has its scheduler: sessions watch their timeouts on it.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        stack = FoundationStack::instance();  // up since the library start
        ASSERT_TRUE(stack->isProxyStubInitialized());

        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and is copied to dir only afterwards. A fresh directory for each test is what lets the
        // tests count the rejected certificates from zero.
        char pattern[] = "/tmp/ostrik_adapter_server_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
        for (const char* sub : {"/trusted", "/issuers", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
        // The folders are needed in two places. The stack's certificate validation is given
        // trusted and issuers here, while the application's store record just below names trusted
        // and rejected. Both must name the same trusted folder, or a certificate copied there
        // would count for one side only.
        ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", dir + "/issuers", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
                  OpcUa_Good);
        PkiStoreConfigurationStruct pki;
        StructHelpers::CopyString(pki.m_certificateTrustListLocation, (dir + "/trusted").c_str());
        StructHelpers::CopyString(pki.m_rejectedCertificateLocation, (dir + "/rejected").c_str());
        ASSERT_EQ(code(app->setPkiStoreConfiguration_API(&pki)), OpcUa_Good);

        // Both buffers are members because open() gives the stack pointers into them. They must
        // not be resized or reassigned while an endpoint opened that way is still serving.
        certificateBytes = ReadFile(dir + "/own.der");
        keyBytes = ReadFile(dir + "/own_key.der");
        ByteStringStruct own;
        ASSERT_EQ(code(own.init(static_cast<unsigned int>(certificateBytes.size()), certificateBytes.data())), OpcUa_Good);
        ASSERT_EQ(code(app->setInstanceCertificate(own)), OpcUa_Good);
        // The application signs CreateSession answers with its own key.
        OpcUa_Key& ownKey = app->getInfo().m_privateKey;
        ownKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        // The application's key gets a buffer of its own from the stack's allocator, separate from
        // keyBytes, which open() lends to the stack on its own account.
        ownKey.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(keyBytes.size())));
        memcpy(ownKey.Key.Data, keyBytes.data(), keyBytes.size());
        ownKey.Key.Length = static_cast<OpcUa_Int32>(keyBytes.size());

        for (const StackServer::Offer& offer : StackServer::AllOffers()) {
            // Of the seven offers the self-opening endpoint keeps two: mode 1, which is None, and
            // mode 3, SignAndEncrypt, with Basic256Sha256. Basic256Sha256 with mode 2 and Basic256
            // with mode 3 are both skipped. The test of that route expects exactly two
            // descriptions.
            if (openedByEndpoint && !(offer.mode == 1 || (offer.mode == 3 && offer.policy == StackServer::kPolicyBasic256Sha256)))
                continue;
            ASSERT_EQ(code(endpoint->addSecurityConfiguration_API(
                          static_cast<tagEnumMessageSecurityMode>(offer.mode), std::string(offer.policy).c_str())),
                      OpcUa_Good);
        }
        // Only the policy id is set. The token type stays as a new record has it, and the peers'
        // "tokens":[0] depends on that being 0, the number of an anonymous token.
        UserTokenPolicyStruct anonymous;
        ASSERT_EQ(code(anonymous.setPolicyId("anonymous")), OpcUa_Good);
        ASSERT_EQ(code(endpoint->addUserTokenPolicy_API(&anonymous)), OpcUa_Good);
        if (!openedByEndpoint) {
            open();
            return;
        }
        keyBytes = ReadFile(dir + "/own_key.der");
        // open_API takes neither certificate nor key, unlike the route through open(), so the
        // application itself must hold the key before the endpoint opens.
        app->setPrivateKey(keyBytes);
        tagEnumStatusCode opened = QxStatus(OpcUa_Good);
        // The callable is tried with a port and reports whether the endpoint opened on it; a
        // result of 0 means that no port worked. The URL must be set before open_API, and if it is
        // refused the open is not attempted. The last open status is kept outside the lambda for
        // the failure message.
        ASSERT_NE(FreePorts::StartOnFreePort([&](unsigned on) {
                      return setUrl(on) && !QxStatusIsBad(opened = endpoint->open_API());
                  }),
                  0u)
            << "0x" << std::hex << static_cast<unsigned>(opened);
    }
    // The endpoint's URL on the port, for the peers too.
    bool setUrl(unsigned port) {
        url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/adapter";
        return !QxStatusIsBad(endpoint->setUrl_API(url.c_str()));
    }

    void TearDown() override {
        // With this route handle was never filled, so the block below is skipped and the endpoint
        // is closed here alone. It also covers a test that stopped at a failed assertion before
        // its own close.
        if (openedByEndpoint) endpoint->close();
        if (handle != nullptr) {
            // The stack's endpoint is closed first, then the library's endpoint object, and only
            // then is the handle deleted. The same three steps in the same order come before each
            // reopening in the tests.
            FoundationStack::stackCloseEndpoint(handle);
            endpoint->close();
            FoundationStack::stackDeleteEndpoint(&handle);
        }
        if (sessionSlots) TestSessionApplication::uninstall();
        if (!stack.isNull()) {
            stack->terminatePKI();
        }
        stack = nullptr;
        // The singleton is cleared before app is released, so a lookup from here on cannot find an
        // application that is on its way out.
        QxApplication::m_instance = nullptr;
        app = nullptr;
        endpoint = nullptr;
        // The scheduler goes after the application and the endpoint have been released, since
        // sessions keep their timeout watches on it. The library's static state, set up first in
        // SetUp, is taken down last.
        Scheduler::destroy();
        Statics::uninit();
        std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    }

    // The endpoint enters the application's open endpoints under the stack's handle, then listens.
    void open() {
        // The order matters: index 0 must be None, because the loop below gives that entry a mode
        // mask of its own.
        const char* uris[4] = {StackServer::kPolicyNone, StackServer::kPolicyBasic128Rsa15, StackServer::kPolicyBasic256,
                               StackServer::kPolicyBasic256Sha256};
        for (int i = 0; i < 4; ++i) {
            OpcUa_String_Initialize(&policies[i].sSecurityPolicyUri);
            // The text is attached and not copied, so it has to outlive the endpoint; the policy
            // constants do.
            OpcUa_String_AttachReadOnly(&policies[i].sSecurityPolicyUri, uris[i]);
            // These are bits, not the enumeration's numbers: None is 1, Sign is 2 and
            // SignAndEncrypt is 4, although SignAndEncrypt is mode 3 elsewhere in the tests. One
            // mode for None and two for each of the three other policies make the seven pairs that
            // AllOffers lists.
            policies[i].uMessageSecurityModes = i == 0 ? 1 : (2 | 4);
            policies[i].pbsClientCertificate = nullptr;
        }
        // The certificate and the key below are views into the member vectors and own nothing, so
        // they must not be freed through the stack. They are members themselves so that they stay
        // valid for as long as the endpoint may use them.
        certificate = {static_cast<OpcUa_Int32>(certificateBytes.size()), certificateBytes.data()};
        memset(&key, 0, sizeof(key));
        key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        key.Key = {static_cast<OpcUa_Int32>(keyBytes.size()), keyBytes.data()};
        // Fills url and handle. As the port is chosen anew, url may change with every call, and a
        // peer command line built before a reopening would address the old endpoint. The 4 is the
        // number of entries in policies.
        ASSERT_EQ(code(OpenThroughStackOnFreePort(*endpoint, "/adapter", &url, &handle, &certificate, &key, 4, policies)),
                  OpcUa_Good);
    }

    // Builds one run of the client script without starting it, from the url as it is at this
    // moment. Every run of a test names the same client folder, so the peer presents the same
    // certificate each time and trusting it once is enough for all later runs.
    NodePeer::ScriptRun peer(const std::string& policy, const std::string& mode, const std::string& action,
                             const std::string& environment = "") {
        return {"stack_client_peer.js",
                url + " " + policy + " " + mode + " " + StackServer::Quoted(dir + "/client") + " " + action,
                environment};
    }
    std::vector<std::string> runPeer(const std::string& policy, const std::string& mode, const std::string& action,
                                     const std::string& environment = "") {
        // A batch of one script: the result has one list of output lines for each script, so
        // front() is this peer's output.
        return NodePeer::RunScripts({peer(policy, mode, action, environment)}).front();
    }
    // Closes the endpoint, installs the session slots while nothing serves, and opens it again.
    void reopenWithSessionSlots() {
        FoundationStack::stackCloseEndpoint(handle);
        endpoint->close();
        FoundationStack::stackDeleteEndpoint(&handle);
        installSessionSlots();
        open();
    }
    // The slots are written only while no endpoint serves, and taken away again after the end has closed it.
    void installSessionSlots() {
        TestSessionApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        // Tells TearDown to uninstall the slots, so that they do not reach into the next test.
        sessionSlots = true;
    }
    bool sessionSlots = false;

    // The endpoint opens itself (open_API) with None and Basic256Sha256 SignAndEncrypt only.
    bool openedByEndpoint = false;
    // The peer's first, refused, attempt leaves its certificate, which is trusted from then on.
    void trustPeer() {
        // This connection is meant to fail; it is made only so that the server stores the
        // certificate. The helper needs a rejected folder that is empty or already holds just this
        // certificate, since it trusts the single file it finds there.
        runPeer("Basic256Sha256", "SignAndEncrypt", "endpoints");
        const std::vector<std::string> rejected = FilesIn(dir + "/rejected");
        // A fatal assertion in a helper returns from the helper alone. Callers therefore wrap
        // trustPeer in ASSERT_NO_FATAL_FAILURE, or the test would run on with an untrusted peer.
        ASSERT_EQ(rejected.size(), 1u);
        ASSERT_EQ(std::system(("cp " + StackServer::Quoted(dir + "/rejected/" + rejected[0]) + " " +
                               StackServer::Quoted(dir + "/trusted/")).c_str()),
                  0);
    }

    KwCmnPointer<ApplicationUnderTest> app{new ApplicationUnderTest()};
    KwCmnPointer<RecordingEndpoint> endpoint{new RecordingEndpoint()};
    KwCmnPointer<FoundationStack> stack;
    // Stays null when the endpoint opens itself; TearDown reads it to decide whether there is a
    // stack endpoint to close and delete.
    OpcUa_Endpoint* handle = nullptr;
    std::string dir, url;
    std::vector<unsigned char> certificateBytes, keyBytes;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[4];
};

// Goes through one server's life in order, and each part builds on the one before: the unknown
// certificate is refused and stored, the stored file is trusted, all pairs are then queried at
// once, and last a session is tried without and with the application's slots.
TEST_F(AdapterServerInterop, UntrustedThenTrustedClientEveryPolicyAndModeGetsTheEndpoints) {
    REQUIRE_NODE_PEER();
    // The peer's certificate is unknown: refused, and kept under its thumbprint.
    std::vector<std::string> lines = runPeer("Basic256Sha256", "SignAndEncrypt", "endpoints");
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(Has(Joined(lines), "\"connected\":true")) << Joined(lines);
    // A lower bound, because the peer may try more than once before it gives up.
    EXPECT_GE(endpoint->rejected(), 1);
    EXPECT_EQ(endpoint->lastRejection(), OpcUa_BadCertificateUntrusted);
    const std::vector<std::string> rejected = FilesIn(dir + "/rejected");
    // Repeated attempts still leave one file, because the name comes from the certificate's
    // thumbprint and the same certificate gives the same name.
    ASSERT_EQ(rejected.size(), 1u);
    const std::string stored = dir + "/rejected/" + rejected[0];
    const std::string sha1 = Fingerprint(stored);
    // Stops here if openssl gave no fingerprint; otherwise the next check would compare the file
    // name with a bare ".der" and blame the server.
    ASSERT_EQ(sha1.size(), 40u);
    EXPECT_EQ(rejected[0], sha1 + ".der");

    // Trusted from now on.
    ASSERT_EQ(std::system(("cp " + StackServer::Quoted(stored) + " " + StackServer::Quoted(dir + "/trusted/")).c_str()), 0);
    // Indexed by the mode's number, so "Invalid" is there to fill place 0: modes[1] is "None" and
    // modes[3] is "SignAndEncrypt".
    const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    const std::vector<StackServer::Offer> offers = StackServer::AllOffers();
    int runs = 0;
    // Every pair at the same time: each has a channel of its own.
    std::vector<NodePeer::ScriptRun> table;
    // The peer takes the short policy name, the part of the URI after '#':
    // "...SecurityPolicy#Basic256" becomes "Basic256".
    for (const StackServer::Offer& o : offers)
        table.push_back(peer(o.policy.substr(o.policy.find('#') + 1), modes[o.mode], "endpoints"));
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(table);
    for (const StackServer::Offer& o : offers) {
        const std::string policy = o.policy.substr(o.policy.find('#') + 1);
        SCOPED_TRACE(policy + " " + modes[o.mode]);
        // The results come in the order of the table, which was built from the same offers, so
        // runs is both the index of this pair's output and, after the loop, the number of peers
        // that ran.
        lines = results[static_cast<size_t>(runs)];
        ++runs;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.front(), "\"connected\":true")) << Joined(lines);
        // Counts the pairs of offer and output line that match. With seven offers the total must
        // be seven: a missing description makes it smaller and a repeated one larger.
        size_t described = 0;
        for (const StackServer::Offer& offered : offers) {
            for (const std::string& line : lines) {
                // Lines that describe no endpoint, such as the connected and done lines, match no
                // offered pair and are passed over here.
                if (Text(line, "securityPolicyUri") != offered.policy || Text(line, "securityMode") != modes[offered.mode])
                    continue;
                ++described;
                EXPECT_EQ(Text(line, "endpointUrl"), url) << line;
                EXPECT_EQ(Text(line, "transportProfileUri"), StackServer::kTransportUaTcp) << line;
                EXPECT_EQ(Text(line, "applicationUri"), StackServer::kApplicationUri) << line;
                // The expected level is a base for the policy plus the number of the mode.
                // Basic256Sha256 with SignAndEncrypt gives 40 + 3 = 43, Basic128Rsa15 with Sign
                // gives 20 + 2 = 22, and None gives 10 + 1 = 11.
                const size_t base = offered.policy == StackServer::kPolicyBasic256Sha256 ? 40
                                    : offered.policy == StackServer::kPolicyBasic256      ? 30
                                    : offered.policy == StackServer::kPolicyBasic128Rsa15 ? 20
                                                                                           : 10;
                EXPECT_TRUE(Has(line, "\"securityLevel\":" + std::to_string(base + offered.mode))) << line;
                EXPECT_TRUE(Has(line, "\"tokens\":[0]")) << line;
            }
        }
        EXPECT_EQ(described, offers.size()) << Joined(lines);
        EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << lines.back();
    }
    // Each peer needs a channel of its own and may open more than one, so the number of runs is
    // only a lower bound.
    EXPECT_GE(endpoint->opened(), runs);
    // None of the trusted runs was refused for its certificate, so the folder still holds just the
    // file from the first attempt.
    EXPECT_EQ(FilesIn(dir + "/rejected").size(), 1u);

    // Without the application's create-session slot no session is made.
    lines = runPeer("None", "None", "session");
    // The refusal must reach the client as a service result, here the general bad code 0x80000000,
    // and not as a lost connection.
    EXPECT_TRUE(Has(Joined(lines), "\"session\":\"refused\"") && Has(Joined(lines), "0x80000000")) << Joined(lines);
    // With it, node-opcua creates, activates and closes a session under None and a secured pair.
    reopenWithSessionSlots();
    const std::pair<std::string, std::string> pairs[] = {{"None", "None"}, {"Basic256Sha256", "SignAndEncrypt"}};
    for (const auto& pair : pairs) {
        lines = runPeer(pair.first, pair.second, "session");
        EXPECT_TRUE(Has(Joined(lines), "\"session\":\"created\"")) << pair.first << " " << Joined(lines);
        // CloseSession is answered through the stack once the session is deleted.
        EXPECT_TRUE(Has(Joined(lines), "\"session\":\"closed\"")) << pair.first << " " << Joined(lines);
    }
    // One session ran for each of the two pairs, so every count reads 2, and after the closes the
    // endpoint holds no session any more.
    EXPECT_EQ(TestSessionApplication::count(6), 2u);
    EXPECT_EQ(TestSessionApplication::count(8), 2u);
    EXPECT_EQ(TestSessionApplication::deletions(), 2u);
    EXPECT_EQ(endpoint->getSessionCount(), 0u);
}

// The application's slots 4 and 5 as the object interface would fill them, counted.
std::atomic<int> g_invalidCertificates{0};
// Atomic because the library may call the slots on another thread than the one that reads the
// counts. Nothing resets them, so they run for the whole process and are checked with lower
// bounds.
std::atomic<int> g_channelsOpened{0};
// The good result does not let the client in: the test that installs this slot still expects the
// connection to be refused.
unsigned int CountInvalidCertificate(void*, unsigned int, const ByteStringStruct*, const char*, unsigned int) {
    ++g_invalidCertificates;
    return OpcUa_Good;
}
void CountChannelOpened(void*, unsigned int, const char*, const ByteStringStruct*, const char*, unsigned int,
                        const char*, unsigned int, double) {
    ++g_channelsOpened;
}

class EndpointOpenInterop : public AdapterServerInterop {
protected:
    // The flag is set in the constructor because the base class's SetUp reads it twice, once to
    // choose the offers and once to choose how to open.
    EndpointOpenInterop() { openedByEndpoint = true; }
    void SetUp() override {
        QxServerCallbackFunctions table = {};
        // The table holds its slots as one general function type. The cast takes away the
        // compiler's check, so the parameter lists of the two counting functions must match by
        // hand what the library passes to these slots.
        table.m_QxSEndpointOnInvalidCertificate = reinterpret_cast<QxServerSlotFunction>(&CountInvalidCertificate);
        table.m_QxSEndpointOnSecureChannelOpened = reinterpret_cast<QxServerSlotFunction>(&CountChannelOpened);
        // The slots are in place before the base class's SetUp runs, since that opens the endpoint
        // and a channel could arrive at once.
        QxServerAdvise(&table);
        AdapterServerInterop::SetUp();
    }
    void TearDown() override {
        // The endpoint is closed first and the slots are emptied afterwards, so they do not change
        // while it serves. The empty table leaves nothing of this fixture behind for later tests.
        AdapterServerInterop::TearDown();
        QxServerCallbackFunctions table = {};
        QxServerAdvise(&table);
    }
};

TEST_F(EndpointOpenInterop, AnEndpointOpenedByItselfServesUntilItIsClosed) {
    REQUIRE_NODE_PEER();
    // Untrusted: slots 5 and 4 hear of it, and the certificate is kept with the rejected ones.
    std::vector<std::string> lines = runPeer("Basic256Sha256", "SignAndEncrypt", "endpoints");
    EXPECT_FALSE(Has(Joined(lines), "\"connected\":true")) << Joined(lines);
    EXPECT_GE(g_channelsOpened.load(), 1);
    EXPECT_GE(g_invalidCertificates.load(), 1);
    const std::vector<std::string> rejected = FilesIn(dir + "/rejected");
    ASSERT_EQ(rejected.size(), 1u);
    ASSERT_EQ(std::system(("cp " + StackServer::Quoted(dir + "/rejected/" + rejected[0]) + " " +
                           StackServer::Quoted(dir + "/trusted/"))
                              .c_str()),
              0);

    for (const char* mode : {"None", "SignAndEncrypt"}) {
        SCOPED_TRACE(mode);
        lines = runPeer(std::string(mode) == "None" ? "None" : "Basic256Sha256", mode, "endpoints");
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.front(), "\"connected\":true")) << Joined(lines);
        size_t described = 0;
        for (const std::string& line : lines) {
            // Only the lines that describe an endpoint carry a URL; progress lines are skipped and
            // not counted.
            if (Text(line, "endpointUrl").empty()) continue;
            ++described;
            EXPECT_EQ(Text(line, "endpointUrl"), url) << line;
            EXPECT_TRUE(Has(line, "\"tokens\":[0]")) << line;
        }
        // Both pairs left by the fixture's filter are listed, whichever of the two the client used
        // to ask.
        EXPECT_EQ(described, 2u) << Joined(lines);
    }

    ASSERT_EQ(code(endpoint->close_API()), OpcUa_Good);
    EXPECT_FALSE(endpoint->getIsOpen_API());
    // Asked without security, so an untrusted certificate cannot be the reason for the failure;
    // the peer must simply find nobody serving.
    lines = runPeer("None", "None", "endpoints");
    EXPECT_FALSE(Has(Joined(lines), "\"connected\":true")) << Joined(lines);
}

// GetEndpoints and FindServers through the frame, asked with another host name, under None and the six pairs.
TEST_F(AdapterServerInterop, DiscoveryFieldByFieldUnderEveryPolicyAndMode) {
    REQUIRE_NODE_PEER();
    ASSERT_NO_FATAL_FAILURE(trustPeer());
    // The thumbprint of the server's own certificate, against which each description's certificate
    // is compared further down.
    const std::string ownSha1 = Fingerprint(dir + "/own.der");
    ASSERT_EQ(ownSha1.size(), 40u);
    // The same endpoint under the name the client used.
    const std::string patched = "opc.tcp://localhost:" + url.substr(std::string("opc.tcp://127.0.0.1:").size());
    const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    const std::vector<StackServer::Offer> offers = StackServer::AllOffers();
    std::vector<NodePeer::ScriptRun> table;
    for (const StackServer::Offer& o : offers)
        table.push_back(peer(o.policy.substr(o.policy.find('#') + 1), modes[o.mode],
                             "discovery " + StackServer::Quoted(patched)));
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(table);
    for (size_t i = 0; i < offers.size(); ++i) {
        const StackServer::Offer& o = offers[i];
        const std::string policy = o.policy.substr(o.policy.find('#') + 1);
        SCOPED_TRACE(policy + " " + modes[o.mode]);
        const std::vector<std::string>& lines = results[i];
        // Records the failure and goes on with the next pair, so one broken policy does not hide
        // the results of the others. It also keeps the calls to back() below away from an empty
        // list.
        if (lines.empty() || !Has(lines.front(), "\"connected\":true")) {
            ADD_FAILURE() << Joined(lines);
            continue;
        }
        size_t described = 0, servers = 0;
        for (const std::string& line : lines) {
            if (Has(line, "\"endpointUrl\"")) {
                ++described;
                EXPECT_EQ(Text(line, "endpointUrl"), patched) << line;
                EXPECT_EQ(Text(line, "transportProfileUri"), StackServer::kTransportUaTcp) << line;
                EXPECT_EQ(Text(line, "certificateSha1"), ownSha1) << line;
                EXPECT_EQ(Text(line, "applicationUri"), StackServer::kApplicationUri) << line;
                EXPECT_TRUE(Has(line, "\"applicationType\":0")) << line;
                EXPECT_TRUE(Has(line, "\"tokens\":[0]")) << line;
                EXPECT_TRUE(Has(line, "\"tokenPolicyIds\":[\"anonymous\"]")) << line;
                const std::string p = Text(line, "securityPolicyUri");
                const std::string m = Text(line, "securityMode");
                const size_t base = p == StackServer::kPolicyBasic256Sha256 ? 40
                                    : p == StackServer::kPolicyBasic256      ? 30
                                    : p == StackServer::kPolicyBasic128Rsa15 ? 20
                                                                              : 10;
                // Turns the reported mode name back into its number for the level, the same sum of
                // policy base and mode as in the first test: Basic256 with Sign must be 30 + 2 =
                // 32.
                const size_t mode = m == "None" ? 1 : m == "Sign" ? 2 : 3;
                EXPECT_TRUE(Has(line, "\"securityLevel\":" + std::to_string(base + mode))) << line;
            }
            if (Has(line, "\"serverUri\"")) {
                ++servers;
                EXPECT_EQ(Text(line, "serverUri"), StackServer::kApplicationUri) << line;
                EXPECT_TRUE(Has(line, "\"serverType\":0")) << line;
                // No discovery URL is configured: the open endpoint stands in, with the asked host.
                EXPECT_TRUE(Has(line, "\"discoveryUrls\":[\"" + patched + "\"]")) << line;
            }
        }
        EXPECT_EQ(described, offers.size()) << Joined(lines);
        EXPECT_EQ(servers, 1u) << Joined(lines);
        EXPECT_TRUE(Has(Joined(lines), "\"filteredServers\":0")) << Joined(lines);
        EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << lines.back();
    }
}

// The milestone: node-opcua opens sessions (anonymous and with a user name whose
// password is encrypted under Basic256Sha256 even on None), reads the server's
// status, time and namespaces, writes an Int32 and reads it back, is refused a
// write to a read-only variable and a wrong password, and closes, under None and
// every secured pair.
TEST_F(AdapterServerInterop, SessionsReadAndWriteUnderEveryPolicyAndMode) {
    REQUIRE_NODE_PEER();
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_FALSE(root.isNull());
    // The destructor removes the address space whichever way the test body ends, also when a fatal
    // assertion returns early, so the next test starts with a new root.
    struct RootGone {
        ~RootGone() { QxServerAddressSpaceRoot::destroy(); }
    } rootGone;
    ASSERT_EQ(code(root->initialize(true)), OpcUa_Good);
    // The library assigns the index. The nodes are created with it and the peer is told it through
    // the environment, so no number is fixed in the test.
    unsigned short ns = 0;
    ASSERT_EQ(code(root->addNamespace("urn:ostrik:interop:attributes", &ns)), OpcUa_Good);
    // i=6 in namespace 0 is the standard Int32 data type.
    NodeIdStruct int32Type;
    int32Type.setNumeric_API(0, 6);
    for (unsigned int id : {10u, 11u}) {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        variable->m_nodeId.setNumeric_API(ns, id);
        QualifiedNameStruct name(id == 10 ? "Setpoint" : "Reading", ns);
        variable->setBrowseName_API(&name);
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        ASSERT_EQ(code(variable->setDataType_API(&int32Type, false)), OpcUa_Good);
        // Bit 1 is reading and bit 2 is writing. Setpoint gets 0x03 and takes the peer's write;
        // Reading gets 0x01, so a write to it must fail.
        variable->setAccessLevel_API(id == 10 ? 0x03 : 0x01);
        DataValueStruct value;
        value.m_value.setInt32(7);
        // Attribute 13 is Value. The start value 7 differs from the 4242 the peer writes, so the
        // value read back proves that the write took effect.
        ASSERT_EQ(code(variable->setAttribute_API(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
    }
    UserTokenPolicyStruct password;
    ASSERT_EQ(code(password.setPolicyId("username")), OpcUa_Good);
    // Token type 1 is a user name with a password. The policy URI that follows belongs to the
    // token alone, which is how the password is encrypted on a channel without security.
    password.m_tokenType = 1;
    ASSERT_EQ(code(password.setSecurityPolicyUri(StackServer::kPolicyBasic256Sha256)), OpcUa_Good);
    // User token policies are set while the endpoint is closed.
    FoundationStack::stackCloseEndpoint(handle);
    endpoint->close();
    FoundationStack::stackDeleteEndpoint(&handle);
    ASSERT_EQ(code(endpoint->addUserTokenPolicy_API(&password)), OpcUa_Good);
    installSessionSlots();
    open();
    TestSessionApplication::addUser("operator", "s3cret-Passw0rd", 0);

    // Comes after the reopening, as it has to connect to the endpoint at its new URL.
    ASSERT_NO_FATAL_FAILURE(trustPeer());
    const std::string environment = "ATTR_NS=" + std::to_string(ns) + " ";
    const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    int sessions = 0;
    // Every pair, anonymous and with a user name, at the same time; then the wrong password.
    const char* const users[] = {"- -", "operator s3cret-Passw0rd"};
    std::vector<NodePeer::ScriptRun> table;
    // Offers outside, users inside: the loop that reads the results has the same nesting, and that
    // is what matches each output to its pair and user. Seven pairs with two users make 14 runs.
    for (const StackServer::Offer& o : StackServer::AllOffers())
        for (const char* user : users)
            table.push_back(peer(o.policy.substr(o.policy.find('#') + 1), modes[o.mode],
                                 std::string("attributes ") + user, environment));
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(table);
    size_t next = 0;
    for (const StackServer::Offer& o : StackServer::AllOffers()) {
        const std::string policy = o.policy.substr(o.policy.find('#') + 1);
        for (const char* user : users) {
            SCOPED_TRACE(policy + " " + modes[o.mode] + " " + user);
            // The index moves on before the check that may skip this round, so a failed session
            // does not shift the results of the ones after it.
            const std::vector<std::string>& lines = results[next++];
            const std::string all = Joined(lines);
            if (!Has(all, "\"session\":\"created\"")) {
                ADD_FAILURE() << all;
                continue;
            }
            ++sessions;
            EXPECT_TRUE(Has(all, "\"read\":[\"0x00000000\",\"0x00000000\",\"0x00000000\"]")) << all;
            EXPECT_TRUE(Has(all, "\"serverStatusType\":\"ServerStatusDataType\"")) << all;
            EXPECT_FALSE(Has(all, "\"currentTime\":\"\"")) << all;
            EXPECT_TRUE(Has(all, "\"namespaces\":[\"http://opcfoundation.org/UA/\"")) << all;
            EXPECT_TRUE(Has(all, "urn:ostrik:interop:attributes")) << all;
            // All the sessions run at the same time on the same variable but write the same 4242,
            // so none of them can spoil what another reads back.
            EXPECT_TRUE(Has(all, "\"write\":\"0x00000000\",\"readBack\":4242,\"readBackStatus\":\"0x00000000\""))
                << all;
            // 0x803b0000 is BadNotWritable: the node's own access level forbids the write, whoever
            // the user is.
            EXPECT_TRUE(Has(all, "\"readOnlyWrite\":\"0x803b0000\"")) << all;
            EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
            EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << all;
        }
    }
    // A wrong password is refused with BadUserAccessDenied.
    const std::vector<std::string> refused = runPeer("None", "None", "attributes operator wrong-password", environment);
    EXPECT_TRUE(Has(Joined(refused), "\"session\":\"refused\"") && Has(Joined(refused), "0x801f0000"))
        << Joined(refused);
    EXPECT_EQ(sessions, 14);
    // A lower bound, since the session that was created for the wrong password may have been
    // deleted as well.
    EXPECT_GE(TestSessionApplication::deletions(), 14u);
}

// The diagnostics of the library, keeping what a session's records held when it asked to close and when it left.
class SnapshotDiagnostics : public QxServerDiagnostics {
public:
    // Holds copies of the records, so the test can examine them after the session has gone.
    struct Snapshot {
        SessionDiagnosticsDataTypeStruct session;
        SessionSecurityDiagnosticsDataTypeStruct security;
        SubscriptionList subscriptions;
    };
    void onRequestReceived(const NodeIdStruct& sessionId, tagEnumServiceType type, unsigned int tick) override {
        // The library counts the request first. The snapshot taken at CloseSession therefore
        // already includes that CloseSession in its total.
        QxServerDiagnostics::onRequestReceived(sessionId, type, tick);
        if (type == ServiceType_CloseSession) keep(sessionId, atClose);
    }
    void onSessionClosed(const NodeIdStruct& sessionId) override {
        // The other way round here: the records are copied before the library handles the
        // departure, while the session can still be looked up.
        keep(sessionId, atLeave);
        QxServerDiagnostics::onSessionClosed(sessionId);
    }
    // The pointer to member selects atClose or atLeave, so one function serves both lists. The
    // list is copied under the lock, and the test can walk through its copy while sessions still
    // come and go.
    std::vector<Snapshot> taken(std::vector<Snapshot> SnapshotDiagnostics::*which) {
        std::lock_guard<std::mutex> guard(mutex);
        return this->*which;
    }
    std::vector<Snapshot> atClose, atLeave;

private:
    void keep(const NodeIdStruct& sessionId, std::vector<Snapshot>& into) {
        Snapshot snapshot;
        // A session without a record leaves no snapshot, so the tests check how many there are
        // before they use an index.
        if (!getSessionRecord(sessionId, snapshot.session)) return;
        getSecurityRecord(sessionId, snapshot.security);
        getSubscriptionRecords(sessionId, snapshot.subscriptions);
        // The lock guards only the two lists. The records were fetched before it was taken, so no
        // call into the library is made while it is held.
        std::lock_guard<std::mutex> guard(mutex);
        into.push_back(snapshot);
    }
    std::mutex mutex;
};

// The 28 service counters of a session record, in the record's order.
std::vector<ServiceCounterDataTypeStruct> ServiceCounters(const SessionDiagnosticsDataTypeStruct& r) {
    std::vector<ServiceCounterDataTypeStruct> out;
// The list macro calls this once for each counter, in the order of the record, so a position in
// the result stands for a service. The second argument is not needed here.
#define OSTRIK_TEST_COLLECT(member, field) out.push_back(r.member);
    OSTRIK_SESSION_SERVICE_COUNTERS(OSTRIK_TEST_COLLECT)
#undef OSTRIK_TEST_COLLECT
    return out;
}

/* node-opcua as a user: a write its user may not do, a read of an unknown
 * node, a subscription with two items, close; then the same user with a
 * wrong password. The diagnostics in memory hold what it did, counter by
 * counter: item results are no failed requests, the refused activation is
 * one for security reasons. */
TEST_F(AdapterServerInterop, DiagnosticsCountWhatAPeerDidCounterByCounter) {
    REQUIRE_NODE_PEER();
    KwCmnPointer<SnapshotDiagnostics> diagnostics(new SnapshotDiagnostics());
    // Installed before any peer connects, so both sessions are counted from their first request.
    QxServerDiagnostics::setInstance(diagnostics.get());
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    ASSERT_FALSE(root.isNull());
    struct RootGone {
        ~RootGone() { QxServerAddressSpaceRoot::destroy(); }
    } rootGone;
    ASSERT_EQ(code(root->initialize(true)), OpcUa_Good);
    unsigned short ns = 0;
    ASSERT_EQ(code(root->addNamespace("urn:ostrik:interop:diagnostics", &ns)), OpcUa_Good);
    // The user's group 0 may only read i=12.
    AccessPatternStruct readOnly;
    // The key links this pattern to the node that is given the same number through
    // setAccessGroupKey_API below. The one access byte is the entry for group 0, and its only bit
    // allows reading.
    readOnly.m_key = 12;
    const unsigned char access[] = {0x01};
    ASSERT_EQ(code(readOnly.setAccessField(1, access)), OpcUa_Good);
    ASSERT_EQ(code(app->setAccessGroup_API(&readOnly)), OpcUa_Good);
    NodeIdStruct int32Type;
    int32Type.setNumeric_API(0, 6);
    for (unsigned int id : {10u, 12u}) {
        KwCmnPointer<QxServerVariable> variable(new QxServerVariable());
        variable->m_nodeId.setNumeric_API(ns, id);
        QualifiedNameStruct name(id == 10 ? "Setpoint" : "Guarded", ns);
        variable->setBrowseName_API(&name);
        ASSERT_EQ(code(root->addNode(variable.get())), OpcUa_Good);
        ASSERT_EQ(code(variable->setDataType_API(&int32Type, false)), OpcUa_Good);
        // Both variables are writable as far as the node goes. The refused write to i=12 thus
        // comes from the user's group and reads 0x801f0000, BadUserAccessDenied, and not the
        // BadNotWritable of a read-only node.
        variable->setAccessLevel_API(0x03);
        if (id == 12) {
            ASSERT_EQ(code(variable->setAccessGroupKey_API(12)), OpcUa_Good);
        }
        DataValueStruct value;
        value.m_value.setInt32(7);
        ASSERT_EQ(code(variable->setAttribute_API(static_cast<tagEnumAttributeId>(13), &value, true)), OpcUa_Good);
    }
    UserTokenPolicyStruct password;
    ASSERT_EQ(code(password.setPolicyId("username")), OpcUa_Good);
    password.m_tokenType = 1;
    ASSERT_EQ(code(password.setSecurityPolicyUri(StackServer::kPolicyBasic256Sha256)), OpcUa_Good);
    FoundationStack::stackCloseEndpoint(handle);
    endpoint->close();
    FoundationStack::stackDeleteEndpoint(&handle);
    ASSERT_EQ(code(endpoint->addUserTokenPolicy_API(&password)), OpcUa_Good);
    installSessionSlots();
    open();
    TestSessionApplication::addUser("operator", "s3cret-Passw0rd", 0);

    const std::string environment = "ATTR_NS=" + std::to_string(ns) + " ";
    // The two peers run one after the other, not side by side, which makes index 0 of the
    // snapshots the accepted session and index 1 the refused one.
    const std::vector<std::string> lines = runPeer("None", "None", "diagnostics operator s3cret-Passw0rd", environment);
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(all, "\"session\":\"created\"")) << all;
    EXPECT_TRUE(Has(all, "\"deniedWrite\":\"0x801f0000\"")) << all;
    // 0x80340000 is BadNodeIdUnknown. Like the denied write, it is the result of one item inside a
    // service call that itself succeeded.
    EXPECT_TRUE(Has(all, "\"unknownRead\":\"0x80340000\"")) << all;
    EXPECT_TRUE(Has(all, "\"items\":[\"0x00000000\",\"0x00000000\"]")) << all;
    EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
    const std::vector<std::string> refused =
        runPeer("None", "None", "diagnostics operator wrong-password", environment);
    EXPECT_TRUE(Has(Joined(refused), "\"session\":\"refused\"") && Has(Joined(refused), "0x801f0000"))
        << Joined(refused);

    // Asked to close, the session had done its reads, one write, one subscription with two items.
    const std::vector<SnapshotDiagnostics::Snapshot> atClose = diagnostics->taken(&SnapshotDiagnostics::atClose);
    // Two, because the session with the wrong password sent a CloseSession as well.
    ASSERT_EQ(atClose.size(), 2u);
    const SessionDiagnosticsDataTypeStruct& record = atClose[0].session;
    const std::vector<ServiceCounterDataTypeStruct> counters = ServiceCounters(record);
    std::string seen = record.toString();
    unsigned int serviceTotal = 0;
    for (size_t i = 0; i < counters.size(); ++i) {
        serviceTotal += counters[i].m_totalCount;
        // The denied write and the unknown node must leave no error here, as only a service call
        // that fails as a whole counts as one.
        EXPECT_EQ(counters[i].m_errorCount, 0u) << "counter " << i << " " << seen;
        // Read (0), Write (2), CreateMonitoredItems (5) and CreateSubscription (10) once, nothing else.
        EXPECT_EQ(counters[i].m_totalCount, i == 0 || i == 2 || i == 5 || i == 10 ? 1u : 0u) << i << " " << seen;
    }
    EXPECT_EQ(record.m_readCount.m_totalCount, 1u) << seen;
    // ActivateSession and CloseSession count only in the total.
    EXPECT_EQ(record.m_totalRequestCount.m_totalCount, serviceTotal + 2) << seen;
    // Four services counted once each, plus ActivateSession and CloseSession, make 6.
    // CreateSession is not part of the sum.
    EXPECT_EQ(record.m_totalRequestCount.m_totalCount, 6u) << seen;
    EXPECT_EQ(record.m_totalRequestCount.m_errorCount, 0u) << seen;
    EXPECT_EQ(record.m_unauthorizedRequestCount, 0u) << seen;
    EXPECT_EQ(record.m_currentSubscriptionsCount, 1u) << seen;
    EXPECT_EQ(record.m_currentMonitoredItemsCount, 2u) << seen;
    EXPECT_EQ(record.m_currentPublishRequestsInQueue, 0u) << seen;
    EXPECT_NE(record.m_sessionName, nullptr) << seen;
    EXPECT_EQ(std::string(record.m_endpointUrl != nullptr ? record.m_endpointUrl : ""), url) << seen;
    EXPECT_GE(record.m_clientLastContactTime.getValue(), record.m_clientConnectionTime.getValue()) << seen;
    const SessionSecurityDiagnosticsDataTypeStruct& security = atClose[0].security;
    seen = security.toString();
    EXPECT_STREQ(security.m_clientUserIdOfSession, "operator") << seen;
    ASSERT_EQ(security.m_noOfClientUserIdHistory, 1u) << seen;
    EXPECT_STREQ(security.m_clientUserIdHistory[0], "operator") << seen;
    // Compared with the library's own name for token type 1, so the test does not repeat its
    // spelling.
    EXPECT_STREQ(security.m_authenticationMechanism,
                 QxGetEnumUserTokenTypeString(static_cast<tagEnumUserTokenType>(1)))
        << seen;
    EXPECT_STREQ(security.m_transportProtocol, "TCP") << seen;
    EXPECT_STREQ(security.m_encoding, "UA Binary") << seen;
    EXPECT_EQ(security.m_securityMode, 1) << seen;
    ASSERT_EQ(atClose[0].subscriptions.size(), 1u);
    const SubscriptionDiagnosticsDataTypeStruct& subscription = atClose[0].subscriptions[0];
    seen = subscription.toString();
    // Ties the record to the subscription whose id the peer printed, so the values below are
    // checked on the right one.
    EXPECT_TRUE(Has(all, "\"subscription\":" + std::to_string(subscription.m_subscriptionId))) << all << seen;
    EXPECT_EQ(subscription.m_priority, 5u) << seen;
    EXPECT_EQ(subscription.m_publishingInterval, 1000) << seen;
    EXPECT_EQ(subscription.m_maxKeepAliveCount, 10u) << seen;
    EXPECT_EQ(subscription.m_publishingEnabled, 1u) << seen;
    EXPECT_EQ(subscription.m_monitoredItemCount, 2u) << seen;
    EXPECT_EQ(subscription.m_disabledMonitoredItemCount, 0u) << seen;
    // The four counters are unsigned, so a sum of 0 shows that each of them is 0; the records in
    // the message tell which one was not.
    EXPECT_EQ(subscription.m_publishRequestCount + subscription.m_modifyCount + subscription.m_republishRequestCount +
                  subscription.m_monitoringQueueOverflowCount,
              0u)
        << seen;

    // The refused activation: one failed request of its session, for security reasons, then its close.
    const std::vector<SnapshotDiagnostics::Snapshot> atLeave = diagnostics->taken(&SnapshotDiagnostics::atLeave);
    ASSERT_EQ(atLeave.size(), 2u);
    const SessionDiagnosticsDataTypeStruct& rejected = atLeave[1].session;
    seen = rejected.toString();
    // The failed activation and the close make 2 requests, one of them an error. That error is
    // also the single unauthorized request checked below.
    EXPECT_EQ(rejected.m_totalRequestCount.m_totalCount, 2u) << seen;
    EXPECT_EQ(rejected.m_totalRequestCount.m_errorCount, 1u) << seen;
    EXPECT_EQ(atLeave[1].security.m_noOfClientUserIdHistory, 0u) << seen;
    EXPECT_EQ(rejected.m_unauthorizedRequestCount, 1u) << seen;
    for (const ServiceCounterDataTypeStruct& counter : ServiceCounters(rejected)) {
        // ActivateSession has no counter of its own among these, so its failure shows only in the
        // total and no service counter may carry an error.
        EXPECT_EQ(counter.m_errorCount, 0u) << seen;
    }
    ServerDiagnosticsSummaryDataTypeStruct summary;
    diagnostics->getSummary(summary);
    seen = summary.toString();
    // The refused session still counts as one that was created, since it failed only when it was
    // activated. Both have left, so the current count is 0.
    EXPECT_EQ(summary.m_cumulatedSessionCount, 2u) << seen;
    EXPECT_EQ(summary.m_currentSessionCount, 0u) << seen;
    EXPECT_EQ(summary.m_cumulatedSubscriptionCount, 1u) << seen;
    EXPECT_EQ(summary.m_currentSubscriptionCount, 0u) << seen;
    EXPECT_EQ(summary.m_rejectedSessionCount, 1u) << seen;
    EXPECT_EQ(summary.m_securityRejectedSessionCount, 1u) << seen;
    EXPECT_EQ(summary.m_rejectedRequestsCount, 1u) << seen;
    EXPECT_EQ(summary.m_securityRejectedRequestsCount, 1u) << seen;
    // Both sessions ended by their own close request, so neither may be booked as timed out or
    // aborted.
    EXPECT_EQ(summary.m_sessionTimeoutCount + summary.m_sessionAbortCount, 0u) << seen;
    // Takes the test's object out of the library before the local pointer to it goes.
    QxServerDiagnostics::setInstance(nullptr);
}

/* An application and an endpoint driven through the flat functions alone
 * (the certificate store set through the core): initialise and start, an
 * endpoint with None, the six secured pairs and the anonymous and user name
 * policies, opened; node-opcua lists exactly those pairs, each with both
 * tokens; then stop and uninitialise, and the whole cycle once more. */
TEST(FlatServerInterop, AServerDrivenThroughTheFlatFunctionsOffersItsPairsAndTokensTwice) {
    REQUIRE_NODE_PEER();
    NodePeer::PeerDriver::Shared().prepare();
    char pattern[] = "/tmp/ostrik_flat_server_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
    for (const char* sub : {"/trusted", "/rejected"}) mkdir((dir + sub).c_str(), 0700);
    // This test has no fixture, so it starts the library's static state itself and takes it down
    // at the end, after the application handle has been released.
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    void* application = QxBApplicationGetHandle(true);
    ASSERT_NE(application, nullptr);
    const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    // The second round uses the same application handle with a new endpoint and shows that
    // uninitialising leaves the application ready to be set up again.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        /* Uninitialising forgets the store settings: each cycle sets them,
         * filled in place as a C caller does. No flat function sets them
         * yet, so the record goes to the core's setter. */
        const std::string trusted = dir + "/trusted";
        // The store record below only points at the text of these two strings, so they must live
        // until the setter has been called.
        const std::string rejected = dir + "/rejected";
        QxPkiStoreConfiguration store = {};
        store.certificateTrustListLocation = const_cast<char*>(trusted.c_str());
        store.rejectedCertificateLocation = const_cast<char*>(rejected.c_str());
        ASSERT_EQ(code(static_cast<QxApplication*>(static_cast<ApiObject*>(application))
                           ->setPkiStoreConfiguration_API(reinterpret_cast<const PkiStoreConfigurationStruct*>(&store))),
                  OpcUa_Good);
        // Starts as a value that is not good, so the first status check passes only if the call
        // really wrote it. The flat functions report twice: the return value for the call and
        // status for the operation, and both are checked.
        unsigned int status = 0xFFFFFFFFu;
        // Filled in place as a C caller does; the empty application name is the zero-filled one.
        QxApplicationDescription description = {};
        // The C records hold plain char pointers, hence the const_cast. The cast to the library's
        // own structure in the initialise call relies on both having the same layout.
        description.applicationUri = const_cast<char*>(StackServer::kApplicationUri);
        description.productUri = const_cast<char*>("urn:ostrik:flat");
        description.applicationType = 0;  // Server
        ASSERT_EQ(QxBApplicationLoadCertificate(application, (dir + "/own.der").c_str(), &status), 0u);
        ASSERT_EQ(status, 0u);
        ASSERT_EQ(QxBApplicationLoadPrivateKey(application, (dir + "/own_key.pem").c_str(), "", &status), 0u);
        ASSERT_EQ(status, 0u);
        ASSERT_EQ(QxBApplicationInitialize(application, reinterpret_cast<const ApplicationDescriptionStruct*>(&description),
                                           &status),
                  0u);
        ASSERT_EQ(status, 0u);
        ASSERT_EQ(QxBApplicationStart(application, &status), 0u);
        ASSERT_EQ(status, 0u);

        void* endpoint = QxSEndpoint_Internal_Construct(nullptr, true);
        ASSERT_NE(endpoint, nullptr);
        std::string url;
        for (const StackServer::Offer& offer : StackServer::AllOffers()) {
            ASSERT_EQ(QxSEndpointAddSecurityConfiguration(endpoint, offer.mode, offer.policy.c_str(), &status), 0u);
            ASSERT_EQ(status, 0u) << offer.policy;
        }
        // Filled in place as a C caller does.
        QxUserTokenPolicy anonymous = {const_cast<char*>("anonymous"), 0, nullptr, nullptr, nullptr};
        // Token type 1 is the user name, and the last field names the policy that encrypts the
        // password. Together with the anonymous policy's type 0 this gives the "tokens":[0,1] that
        // each endpoint must show.
        QxUserTokenPolicy userName = {const_cast<char*>("username"), 1, nullptr, nullptr,
                                      const_cast<char*>(StackServer::kPolicyBasic256Sha256)};
        for (const QxUserTokenPolicy* policy : {&anonymous, &userName}) {
            ASSERT_EQ(QxSEndpointAddUserTokenPolicy(endpoint, reinterpret_cast<const UserTokenPolicyStruct*>(policy),
                                                    &status),
                      0u);
            ASSERT_EQ(status, 0u);
        }
        ASSERT_EQ(QxBApplicationAddEndpoint(application, endpoint, &status), 0u);
        ASSERT_EQ(status, 0u);
        // Picks the port and writes url. The test does not close the endpoint itself, as stopping
        // the application is expected to do that.
        ASSERT_NO_FATAL_FAILURE(FlatServerSetup::OpenOnFreePort(endpoint, &url));

        const std::vector<std::string> lines = NodePeer::RunScripts(
            {{"core_server_client.js", url + " None None " + StackServer::Quoted(dir + "/client") + " endpoints", ""}})
                                                   .front();
        const std::string seen = Joined(lines);
        EXPECT_TRUE(Has(seen, "\"done\":true")) << seen;
        int endpoints = 0;
        for (const std::string& line : lines) {
            if (!Has(line, "\"endpointUrl\"")) continue;
            ++endpoints;
            EXPECT_TRUE(Has(line, "\"tokens\":[0,1]")) << line;
            EXPECT_EQ(Text(line, "applicationUri"), StackServer::kApplicationUri)
                << "the description filled in place: " << line;
        }
        // Seven descriptions in all, and the loop below finds each of the seven offered pairs
        // among them, so each pair is listed exactly once and nothing else is.
        EXPECT_EQ(endpoints, 7) << seen;
        EXPECT_TRUE(Has(seen, std::string("\"foundServer\":\"") + StackServer::kApplicationUri + "\"")) << seen;
        for (const StackServer::Offer& offer : StackServer::AllOffers())
            EXPECT_TRUE(Has(seen, "\"securityPolicyUri\":\"" + offer.policy + "\",\"securityMode\":\"" +
                                      modes[offer.mode] + "\""))
                << offer.policy << " " << modes[offer.mode] << "\n" << seen;

        ASSERT_EQ(QxBApplicationStop(application, &status), 0u);
        EXPECT_EQ(status, 0u);
        // Starts as open, so the check below passes only if the call wrote the new state.
        unsigned char open = 1;
        EXPECT_EQ(QxSEndpointGetIsOpen(endpoint, &open), 0u);
        EXPECT_EQ(open, 0) << "the stop closed it";
        ASSERT_EQ(QxBApplicationUninitialize(application, &status), 0u);
        EXPECT_EQ(status, 0u);
        // Starts at 9 for the same reason: only a call that really reports an empty list brings it
        // to 0.
        unsigned int count = 9;
        void** held = nullptr;
        EXPECT_EQ(QxBApplicationGetEndpoints(application, &count, &held), 0u);
        EXPECT_EQ(count, 0u) << "uninitialise dropped the endpoint";
        // Each cycle constructs its own endpoint and gives it back here, after the application has
        // dropped it.
        EXPECT_EQ(QxBRelease(endpoint), 0u);
    }
    // Released once, after both cycles and before the library's static state is taken down.
    QxBApplicationReleaseHandle(application);
    Statics::uninit();
    std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
}

}  // namespace

}  // namespace adapter_server_interop_test
