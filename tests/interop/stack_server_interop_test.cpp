// node-opcua's client (stack_client_peer.js) against the stack-level test
// server over loopback: an "opc.tcp:" endpoint on the stack's 37 service rows
// with GetEndpoints and FindServers installed, offering None and
// Basic128Rsa15, Basic256 and Basic256Sha256 with Sign and SignAndEncrypt,
// and an "https:" endpoint next to it. The server certificate is made with
// the openssl command at test time.
//
// The "opc.tcp:" endpoint needs the server secure listener; until it is part
// of the build these cases skip.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

#include "examples/stack_server_services.h"
#include "interop/node_server.h"
#include "opcua_p_pkifactory.h"
#include "opcua_proxystub.h"
#include "stack/core/stack_test_support.h"

namespace stack_server_interop_test {

namespace {

// Starts a server built on the stack's C API inside the test process, lets node client scripts
// connect to it from outside, and judges the result by the text of the lines they print.
// PeerMissing gives the reason why the scripts cannot run, or an empty string when Node.js and
// node-opcua are both there. A case calls REQUIRE_PEER, then serve(), which opens the endpoints
// and sets the URL that peer() puts into the script's arguments, then runs one or more scripts and
// searches their output. What the server side saw arrives through RecordEvent in a list guarded by
// a mutex, which serve() empties.
std::string PeerMissing()
{
    struct stat info;
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        return "Node.js is not installed";
    }
    if (stat((std::string(OSTRIK_INTEROP_DIR) + "/node_modules/node-opcua").c_str(), &info) != 0) {
        return "node-opcua is not installed (npm ci in tests/interop)";
    }
    return "";
}

// Has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, which must be the
// test body itself. With CI set to "true" a missing peer is a failure, so the cases cannot drop
// out of such a run as mere skips.
#define REQUIRE_PEER()                                                         \
    do {                                                                       \
        std::string why = PeerMissing();                                       \
        if (!why.empty()) {                                                    \
            const char* ci = std::getenv("CI");                                \
            if (ci != nullptr && std::string(ci) == "true") {                  \
                FAIL() << why;                                                 \
            }                                                                  \
            GTEST_SKIP() << why;                                               \
        }                                                                      \
    } while (0)

/* The text after "key":" up to the next quote, or "". */
std::string Text(const std::string& line, const std::string& key)
{
    // Only string values written without spaces match; a null or a number after the key gives "".
    // In {"securityMode":"Sign"} the 16-character marker is found at 1, the value starts at 17 and
    // the next quote is at 21, so 4 characters are returned.
    const std::string marker = "\"" + key + "\":\"";
    size_t at = line.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    at += marker.size();
    // Without a closing quote find gives npos, the length becomes huge, and substr cuts it to the
    // rest of the line.
    return line.substr(at, line.find('"', at) - at);
}

bool Has(const std::string& line, const std::string& text)
{
    return line.find(text) != std::string::npos;
}

// The stream buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened gives an empty vector and no error.
std::vector<OpcUa_Byte> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<OpcUa_Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Sha1Hex(const std::string& path)
{
    // With -r openssl prints the digest before the file name, so the first 40 characters are the
    // 20 bytes of the SHA-1 in hex.
    std::string command = "openssl dgst -sha1 -r " + StackServer::Quoted(path);
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[128] = {0};
    if (pipe == nullptr || std::fgets(buffer, sizeof(buffer), pipe) == nullptr) {
        // A pipe that opened but gave no output still needs its pclose, which also waits for the
        // child process.
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return "";
    }
    pclose(pipe);
    return std::string(buffer).substr(0, 40);
}

/* Secure channel events of the UA TCP endpoint (they arrive on the
 * transport's threads). */
std::mutex g_eventsMutex;
// Kept at namespace scope because the callback is a plain function and is registered with null
// callback data.
std::vector<std::pair<int, OpcUa_StatusCode>> g_events;

OpcUa_StatusCode RecordEvent(OpcUa_Endpoint*, OpcUa_Void*, eOpcUa_Endpoint_Event event, OpcUa_StatusCode status,
                             OpcUa_UInt32, OpcUa_ByteString*, OpcUa_String*, OpcUa_UInt16)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.emplace_back((int)event, status);
    return OpcUa_Good;
}

// Looks for the exact pair of event and status among those recorded since the last serve(). It
// does not wait, so the event must have arrived before the call.
bool EventSeen(eOpcUa_Endpoint_Event event, OpcUa_StatusCode status)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    for (const auto& e : g_events) {
        if (e.first == (int)event && e.second == status) {
            return true;
        }
    }
    return false;
}

// Puts no separator between the lines. Used for failure messages and for searching the whole
// output at once.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

// The C structures here point into other members: certificate and key into the byte vectors, pki
// into trusted. Those members must not change while the endpoints are open. stack comes first, so
// it is built before the other members and destroyed after them.
class StackServerInterop : public ::testing::Test
{
protected:
    StackTest::StackUp stack;
    std::string dir;
    std::vector<OpcUa_Byte> certificateBytes, keyBytes;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    OpcUa_P_PKI_StoreConfig pki;
    std::string trusted;
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[4];
    StackServer::Server offer;
    OpcUa_Endpoint* tcp = nullptr;
    OpcUa_Endpoint* https = nullptr;
    std::string tcpUrl;

    void SetUp() override
    {
        NodePeer::PeerDriver::Shared().prepare();
        char pattern[] = "/tmp/ostrik_stack_server_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
        trusted = dir + "/trusted";
        // Nothing is ever put into this directory, so a server that trusts only its contents knows
        // no client certificate.
        mkdir(trusted.c_str(), 0700);
        certificateBytes = ReadFile(dir + "/own.der");
        keyBytes = ReadFile(dir + "/own_key.der");
        certificate = {(OpcUa_Int32)certificateBytes.size(), certificateBytes.data()};
        // Clears the fields of the key that are not set below.
        std::memset(&key, 0, sizeof(key));
        key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        key.Key = {(OpcUa_Int32)keyBytes.size(), keyBytes.data()};
        pki = StackServer::AcceptAllPki();
    }

    void TearDown() override
    {
        // A case that was skipped or never opened its endpoints leaves both pointers null.
        // Otherwise each endpoint is closed before it is deleted, and the directory goes last.
        for (OpcUa_Endpoint** e : {&tcp, &https}) {
            if (*e != nullptr) {
                OpcUa_Endpoint_Close(*e);
                OpcUa_Endpoint_Delete(e);
            }
        }
        std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    }

    /* Opens both endpoints; the UA TCP one offers the pairs given. */
    void serve(const std::vector<StackServer::Offer>& offers, bool trustAll = true)
    {
        if (trustAll) {
            pki = StackServer::AcceptAllPki();
        } else {
            // Only the trust list is configured and every other field stays zero. The cast is
            // needed because the field is not const; it points into trusted, which is not modified
            // afterwards.
            std::memset(&pki, 0, sizeof(pki));
            pki.PkiType = OpcUa_P_PKI_Type_OpenSSL;
            pki.CertificateTrustListLocation = const_cast<char*>(trusted.c_str());
        }
        const char* uris[4] = {StackServer::kPolicyNone, StackServer::kPolicyBasic128Rsa15,
                               StackServer::kPolicyBasic256, StackServer::kPolicyBasic256Sha256};
        OpcUa_UInt32 count = 0;
        // The entries follow the order of uris, not that of the offers, and there is at most one
        // for each URI, so the four elements of policies suffice.
        for (const char* uri : uris) {
            OpcUa_UInt16 modes = 0;
            for (const StackServer::Offer& o : offers) {
                if (o.policy == uri) {
                    // Turns mode numbers into a bit mask: 1, 2 and 3 become 1, 2 and 4. A policy
                    // offered with Sign and SignAndEncrypt gets 2 | 4 = 6, None gets 1.
                    modes |= (OpcUa_UInt16)(o.mode == 1 ? 1 : o.mode == 2 ? 2 : 4);
                }
            }
            // A policy without an offer gets no entry, so after removing None count is 3 and the
            // array has no gap.
            if (modes != 0) {
                OpcUa_String_Initialize(&policies[count].sSecurityPolicyUri);
                OpcUa_String_AttachReadOnly(&policies[count].sSecurityPolicyUri, uri);
                policies[count].uMessageSecurityModes = modes;
                policies[count].pbsClientCertificate = nullptr;
                count++;
            }
        }
        offer.certificate = certificateBytes;
        {
            // The block gives the mutex back before the endpoints open, because RecordEvent takes
            // the same mutex on the transport's threads.
            std::lock_guard<std::mutex> lock(g_eventsMutex);
            g_events.clear();
        }
        ASSERT_EQ(StackServer::OpenTcpAndHttps(offer, offers, 0, &tcp, &https, RecordEvent, nullptr, &certificate, &key,
                                               &pki, count, policies),
                  OpcUa_Good);
        // The first entry is the UA TCP endpoint. peer() reads this URL, so serve() must come
        // before it.
        tcpUrl = offer.endpoints[0].url;
    }

    /* One run of the peer against the UA TCP endpoint. */
    NodePeer::ScriptRun peer(const std::string& policy, const std::string& mode, const std::string& action,
                             const std::string& sizes = "")
    {
        // Only the directory is quoted. sizes goes in bare because it can hold two arguments, as
        // in "8192 65536"; when empty it adds nothing but a trailing space.
        return {"stack_client_peer.js",
                tcpUrl + " " + policy + " " + mode + " " + StackServer::Quoted(dir + "/client") + " " + action + " " +
                    sizes,
                ""};
    }

    /* The peer's output lines for one run. */
    std::vector<std::string> runPeer(const std::string& policy, const std::string& mode, const std::string& action,
                                     const std::string& sizes = "")
    {
        // One script gives one list of lines, which is empty when the peer printed nothing, so
        // callers check before using front() or back().
        return NodePeer::RunScripts({peer(policy, mode, action, sizes)}).front();
    }

    /* Every offered endpoint came back, field by field. */
    void expectEndpoints(const std::vector<std::string>& lines)
    {
        const std::string sha1 = Sha1Hex(dir + "/own.der");
        // n counts matching lines, not offers. With eight descriptions expected, one that comes
        // twice gives n = 9 and fails the last check although each was found.
        size_t n = 0, expected = 0;
        for (const auto& listening : offer.endpoints) {
            expected += listening.offers.size();
            for (const StackServer::Offer& o : listening.offers) {
                // Indexed by the mode number, so "Invalid" only fills place 0.
                const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
                bool found = false;
                for (const std::string& line : lines) {
                    // URL, policy and mode together identify an endpoint; the remaining fields are
                    // then checked on the matching line.
                    if (Text(line, "endpointUrl") == listening.url && Text(line, "securityPolicyUri") == o.policy &&
                        Text(line, "securityMode") == modes[o.mode]) {
                        found = true;
                        n++;
                        EXPECT_EQ(Text(line, "certificateSha1"), sha1) << line;
                        EXPECT_TRUE(Has(line, "\"tokens\":[0]")) << line;
                        EXPECT_EQ(Text(line, "transportProfileUri"), listening.transport) << line;
                        EXPECT_EQ(Text(line, "applicationUri"), StackServer::kApplicationUri) << line;
                        EXPECT_TRUE(Has(line, "\"applicationType\":0")) << line;
                    }
                }
                EXPECT_TRUE(found) << listening.url << " " << o.policy << " " << o.mode;
            }
        }
        EXPECT_EQ(n, expected) << Joined(lines);
    }
};

TEST_F(StackServerInterop, EveryPolicyAndModeConnectsGetsTheEndpointsAndCloses)
{
    REQUIRE_PEER();
    serve(StackServer::AllOffers());
    const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    /* every pair at the same time, each on a channel of its own */
    const std::vector<StackServer::Offer> offers = StackServer::AllOffers();
    std::vector<NodePeer::ScriptRun> table;
    for (const StackServer::Offer& o : offers) {
        // The script takes the short policy name, the part of the URI after '#'. Without a '#'
        // npos + 1 is 0 and the whole string is passed.
        table.push_back(peer(o.policy.substr(o.policy.find('#') + 1), modes[o.mode], "endpoints"));
    }
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(table);
    for (size_t i = 0; i < offers.size(); ++i) {
        const StackServer::Offer& o = offers[i];
        const std::string policy = o.policy.substr(o.policy.find('#') + 1);
        SCOPED_TRACE(policy + " " + modes[o.mode]);
        const std::vector<std::string>& lines = results[i];
        // front() and back() must not be called on an empty vector. ADD_FAILURE with continue
        // records this pair and still checks the others, where an ASSERT would end the test.
        if (lines.empty()) {
            ADD_FAILURE() << "no output";
            continue;
        }
        EXPECT_TRUE(Has(lines.front(), "\"connected\":true")) << lines.front();
        expectEndpoints(lines);
        /* CLO closes without an error message */
        EXPECT_TRUE(Has(lines.back(), "\"done\":true,\"closedWithError\":null")) << lines.back();
    }
}

TEST_F(StackServerInterop, LargeResponsesTravelInChunksOfThePeersSize)
{
    REQUIRE_PEER();
    // Both small and large sizes are tried, in either order, so that each of the two numbers is
    // the smaller one once.
    serve(StackServer::AllOffers());
    /* eight endpoint descriptions with their certificates exceed 8192 bytes */
    const char* const sizeTable[] = {"8192 8192", "8192 65536", "65536 8192"};
    const char* const modeTable[] = {"None", "SignAndEncrypt"};
    std::vector<NodePeer::ScriptRun> table;
    for (const char* sizes : sizeTable) {
        for (const char* mode : modeTable) {
            // Mode None goes only with policy None. The encrypted runs also show that splitting
            // works when signature and padding take up room in the chunk.
            table.push_back(peer(std::string(mode) == "None" ? "None" : "Basic256Sha256", mode, "endpoints", sizes));
        }
    }
    const std::vector<std::vector<std::string>> results = NodePeer::RunScripts(table);
    size_t next = 0;
    for (const char* sizes : sizeTable) {
        for (const char* mode : modeTable) {
            SCOPED_TRACE(std::string(sizes) + " " + mode);
            // The results come in the order of the table, so these loops must nest like those that
            // filled it. The index moves on before the check for empty output, which keeps later
            // runs lined up with their sizes.
            const std::vector<std::string>& lines = results[next++];
            if (lines.empty()) {
                ADD_FAILURE() << "no output";
                continue;
            }
            expectEndpoints(lines);
            EXPECT_TRUE(Has(lines.back(), "\"done\":true")) << lines.back();
        }
    }
}

TEST_F(StackServerInterop, WithoutNoneAPeerOnNoneOnlyDiscovers)
{
    REQUIRE_PEER();
    std::vector<StackServer::Offer> secured = StackServer::AllOffers();
    // Relies on None being the first of the offers.
    secured.erase(secured.begin());
    serve(secured);
    // Discovery has to work over a None channel although None is not offered, and the list that
    // comes back must hold just the secured offers.
    std::vector<std::string> lines = runPeer("None", "None", "endpoints");
    ASSERT_FALSE(lines.empty());
    expectEndpoints(lines);
    lines = runPeer("None", "None", "session");
    ASSERT_FALSE(lines.empty());
    /* anything but discovery closes the channel (with BadServiceUnsupported,
     * which the peer does not pass on): no session */
    const std::string all = Joined(lines);
    EXPECT_FALSE(Has(all, "\"session\":\"created\"")) << all;
    // The closed channel may reach the script as a refused session or as a plain error, so either
    // is accepted.
    EXPECT_TRUE(Has(all, "\"session\":\"refused\"") || Has(all, "\"error\"")) << all;
}

TEST_F(StackServerInterop, AnUntrustedClientCertificateIsRefused)
{
    REQUIRE_PEER();
    // The PKI now checks the client's certificate against the empty trusted directory.
    serve(StackServer::AllOffers(), /*trustAll=*/false);
    const std::vector<std::string> lines = runPeer("Basic256Sha256", "SignAndEncrypt", "endpoints");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Has(lines.back(), "\"error\"")) << lines.back();
    // All the lines are searched, since a connection that came up first and failed later would
    // also end with an error line.
    EXPECT_FALSE(Has(Joined(lines), "\"connected\":true")) << Joined(lines);
    /* the owner hears the PKI's verdict; the peer's channel is refused (with
     * an ERR carrying BadSecurityChecksFailed, which the peer's API does not
     * pass on) */
    EXPECT_TRUE(EventSeen(eOpcUa_Endpoint_Event_SecureChannelOpened, OpcUa_BadCertificateUntrusted));
}

TEST_F(StackServerInterop, CreateSessionIsAnsweredByTheDefaultServiceFault)
{
    REQUIRE_PEER();
    serve(StackServer::AllOffers());
    const std::vector<std::string> lines = runPeer("None", "None", "session");
    bool faulted = false;
    for (const std::string& line : lines) {
        // Both texts must stand in the same line. A refusal with another code does not count, nor
        // does a broken connection: None is offered here, so the request has to get an answer.
        faulted = faulted || (Has(line, "\"session\":\"refused\"") && Has(line, "0x80400000"));
    }
    // With no output faulted is still false, and the message must not call back() on the empty
    // vector.
    EXPECT_TRUE(faulted) << (lines.empty() ? "" : lines.back());
}

}  // namespace

}  // namespace stack_server_interop_test
