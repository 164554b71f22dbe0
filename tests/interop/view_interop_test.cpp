// node-opcua's client (view_client_peer.js) browsing our server: the Objects
// folder and the Server object browsed with RequestedMaxReferencesPerNode 2
// and BrowseNext until done give what one unlimited Browse gives, a released
// point is gone, and /Objects/Server/ServerStatus translates to i=2256.
// Once against an endpoint of the stack adapter in this process, with the
// standard model and the core answering Browse and BrowseNext from the
// address space (serverBrowseRequest); then against the example server with
// its stand-in application, under None and every secured pair.
#include <gtest/gtest.h>

#include "qx_scheduler.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/usertokenpolicystruct.h"
#include "examples/stack_server_services.h"
#include "interop/core_server_process.h"
#include "interop/node_server.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "utils/core_browse_slots.h"
#include "utils/stackless_endpoint.h"
#include "utils/test_session_application.h"

namespace view_interop_test {

namespace {

using NodePeer::Has;
using NodePeer::Joined;

// Both tests end in the same check, ExpectBrowsedAndTranslated, which works only on the lines the
// client script printed. ViewInterop builds application, address space, certificate and endpoint
// inside the test process, and its SetUp and TearDown depend on a strict order because they share
// singletons with the core. ViewInteropExample starts a separate server process instead and
// repeats the check for each offered pair of policy and mode. The script's output is matched as
// plain text: Has looks for fragments, and List cuts string arrays out of a single line.
unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

// The strings of a JSON array of strings named key in line, in order.
std::vector<std::string> List(const std::string& line, const std::string& key) {
    // A missing key and an empty array both give an empty list, so callers can't tell them apart.
    // The array ends at the first ']' and a string at the next quote; the strings must therefore
    // contain neither.
    std::vector<std::string> items;
    size_t at = line.find("\"" + key + "\":[");
    if (at == std::string::npos) return items;
    // Skips the quoted key, the colon and the bracket: for "refs" that is 4 + 4 = 8 characters,
    // which lands on the first character inside the array.
    at += key.size() + 4;
    const size_t end = line.find(']', at);
    while (at < end) {
        const size_t open = line.find('"', at);
        // In an empty array the next quote belongs to a later key of the line and lies past the
        // bracket, so the search has to stop there.
        if (open == std::string::npos || open > end) break;
        const size_t close = line.find('"', open + 1);
        items.push_back(line.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return items;
}

// Reads through stream buffer iterators, which skip no whitespace, so binary DER arrives byte for
// byte. A file that can't be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes these members of QxApplication callable from the fixture, which has to mark the
// application as started without running a real start.
class ApplicationUnderTest : public QxApplication {
public:
    using QxApplication::getInfo;
    using QxApplication::setStarted;
};

class ViewInterop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The core reaches the application through this singleton, so it is set before the steps
        // that follow. TearDown clears it before the fixture drops its own reference.
        QxApplication::m_instance = app.get();
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, StackServer::kApplicationUri);
        app->setStarted(true);
        // A started application has its scheduler: sessions watch their timeouts on it.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        stack = FoundationStack::instance();
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/ostrik_view_interop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(dir));
        // Both folders must exist before initializePKI is given their paths; 0700 keeps them to
        // the current user.
        for (const char* sub : {"/trusted", "/issuers"}) mkdir((dir + sub).c_str(), 0700);
        ASSERT_EQ(code(stack->initializePKI(dir + "/trusted", dir + "/issuers", "", OpcUa_P_PKI_Type_OpenSSL, 0,
                                            false, "")),
                  OpcUa_Good);
        certificateBytes = ReadFile(dir + "/own.der");
        keyBytes = ReadFile(dir + "/own_key.der");
        ByteStringStruct own;
        ASSERT_EQ(code(own.init(static_cast<unsigned int>(certificateBytes.size()), certificateBytes.data())),
                  OpcUa_Good);
        ASSERT_EQ(code(app->setInstanceCertificate(own)), OpcUa_Good);

        root = QxServerAddressSpaceRoot::instance();
        ASSERT_EQ(code(root->initialize(true)), OpcUa_Good);
        TestSessionApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        CoreBrowseSlots::install();

        // Mode 1 is None, as in the modes table of the example test. The same mode and policy are
        // given again below in the stack's own structure, and the two must agree.
        ASSERT_EQ(code(endpoint->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1),
                                                              StackServer::kPolicyNone)),
                  OpcUa_Good);
        UserTokenPolicyStruct anonymous;
        ASSERT_EQ(code(anonymous.setPolicyId("anonymous")), OpcUa_Good);
        ASSERT_EQ(code(endpoint->addUserTokenPolicy_API(&anonymous)), OpcUa_Good);
        OpcUa_String_Initialize(&policy.sSecurityPolicyUri);
        // Attaches the constant without copying it, so the string owns nothing and needs no
        // clearing.
        OpcUa_String_AttachReadOnly(&policy.sSecurityPolicyUri, StackServer::kPolicyNone);
        policy.uMessageSecurityModes = 1;
        policy.pbsClientCertificate = nullptr;
        // Certificate and key only point into the byte vectors of the fixture. Those vectors must
        // not be resized or destroyed while the endpoint is open.
        certificate = {static_cast<OpcUa_Int32>(certificateBytes.size()), certificateBytes.data()};
        memset(&key, 0, sizeof(key));
        key.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        key.Key = {static_cast<OpcUa_Int32>(keyBytes.size()), keyBytes.data()};
        // Fills in url, which the client script is given, and handle, which tells TearDown that
        // there is an endpoint to close.
        ASSERT_EQ(code(OpenThroughStackOnFreePort(*endpoint, "/view", &url, &handle, &certificate, &key, 1, &policy)),
                  OpcUa_Good);
    }

    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so the endpoint may never have
        // been opened. An open one is closed in the stack first, then in the core, and only then
        // is its handle deleted.
        if (handle != nullptr) {
            FoundationStack::stackCloseEndpoint(handle);
            endpoint->close();
            FoundationStack::stackDeleteEndpoint(&handle);
        }
        TestSessionApplication::uninstall();
        // The fixture lets go of its reference before the singleton is destroyed; the same holds
        // for the stack and the application below.
        root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        if (!stack.isNull()) stack->terminatePKI();
        stack = nullptr;
        QxApplication::m_instance = nullptr;
        app = nullptr;
        endpoint = nullptr;
        // Scheduler and statics go last, after the application and endpoint that may still use
        // them; Statics was the first thing SetUp initialized.
        Scheduler::destroy();
        Statics::uninit();
        std::system(("rm -rf " + StackServer::Quoted(dir)).c_str());
    }

    KwCmnPointer<ApplicationUnderTest> app{new ApplicationUnderTest()};
    KwCmnPointer<StacklessEndpoint> endpoint{new StacklessEndpoint()};
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    OpcUa_Endpoint* handle = nullptr;
    std::string dir, url;
    std::vector<unsigned char> certificateBytes, keyBytes;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    OpcUa_Endpoint_SecurityPolicyConfiguration policy;
};

/* The filtered browses: each reference is "nodeId|referenceTypeId|nodeClass|browseName".
 * Every reference found must contain each of must; with none, the list must be empty. */
void ExpectFiltered(const std::vector<std::string>& lines) {
    struct FilterCase {
        const char* name;
        const char* status;
        std::vector<std::string> must;  // empty: no reference at all
        const char* mustNot;
    };
    // The bars around a type id pin the match to the middle field: "|ns=0;i=40|" matches neither a
    // target node with that id, which has no bar before it, nor a longer id such as i=401. A must
    // of just "|" is met by every well-formed reference and so only asks for a list that isn't
    // empty.
    const FilterCase cases[] = {
        // Tree clients ask for hierarchical references: Root's type definition is none of them.
        {"hierarchical", "0x00000000", {"|"}, "|ns=0;i=40|"},
        {"typeDefinition", "0x00000000", {"ns=0;i=61|ns=0;i=40|ObjectType|FolderType"}, "|ns=0;i=35|"},
        {"organizesOnly", "0x00000000", {"|ns=0;i=35|Object|"}, "|ns=0;i=40|"},
        {"abstractWithoutSubtypes", "0x00000000", {}, "|"},
        {"variablesOnly", "0x00000000", {"|Variable|"}, "|Object|"},
        // Only the reference type asked for: no node class, no browse name.
        {"resultMaskTypeOnly", "0x00000000", {"|ns=0;i=35|Unspecified|"}, "Objects"},
        {"notAReferenceType", "0x804c0000", {}, "|"},
        {"notAView", "0x806b0000", {}, "|"},
        {"unknownView", "0x806b0000", {}, "|"},
    };
    for (const FilterCase& expected : cases) {
        std::string line;
        // If several lines carry the filter's name, the last one counts. With none, line stays
        // empty and the assertion below ends the whole function, leaving the later cases
        // unchecked.
        for (const std::string& candidate : lines)
            if (Has(candidate, std::string("\"filter\":\"") + expected.name + "\"")) line = candidate;
        SCOPED_TRACE(line);
        ASSERT_FALSE(line.empty()) << expected.name;
        EXPECT_TRUE(Has(line, std::string("\"status\":\"") + expected.status + "\"")) << expected.name;
        const std::vector<std::string> refs = List(line, "refs");
        if (expected.must.empty()) EXPECT_TRUE(refs.empty()) << expected.name;
        else EXPECT_FALSE(refs.empty()) << expected.name;
        for (const std::string& ref : refs) {
            for (const std::string& part : expected.must) EXPECT_TRUE(Has(ref, part)) << expected.name << ": " << ref;
            EXPECT_FALSE(Has(ref, expected.mustNot)) << expected.name << ": " << ref;
        }
    }
}

// What the client script printed for a server whose Objects folder and Server object it browsed.
void ExpectBrowsedAndTranslated(const std::vector<std::string>& lines) {
    const std::string all = Joined(lines);
    ASSERT_TRUE(Has(all, "\"session\":\"created\"")) << all;
    int browsed = 0;
    for (const std::string& line : lines) {
        if (!Has(line, "\"node\":")) continue;
        ++browsed;
        SCOPED_TRACE(line);
        EXPECT_TRUE(Has(line, "\"unlimitedStatus\":\"0x00000000\""));
        EXPECT_TRUE(Has(line, "\"unlimitedPoint\":0"));
        const std::vector<std::string> unlimited = List(line, "unlimited");
        const std::vector<std::string> limited = List(line, "limited");
        // Three references are the fewest that don't fit in one answer of two, so each browsed
        // node is sure to need a continuation point.
        EXPECT_GE(unlimited.size(), 3u);
        // Compares order as well as content: the pieces joined together must repeat the unlimited
        // answer exactly.
        EXPECT_EQ(limited, unlimited);
        EXPECT_TRUE(Has(line, "\"largest\":2"));
        // Rounds up to the number of answers holding at most two references: 5 references take (5
        // + 1) / 2 = 3 calls. The last answer carries no continuation point, which leaves 2 points
        // for the check below.
        EXPECT_TRUE(Has(line, "\"calls\":" + std::to_string((unlimited.size() + 1) / 2)));
        for (const std::string& status : List(line, "statuses")) EXPECT_EQ(status, "0x00000000");
        const std::vector<std::string> points = List(line, "points");
        EXPECT_EQ(points.size(), (unlimited.size() + 1) / 2 - 1);
        for (const std::string& point : points) EXPECT_EQ(point.size(), 8u) << point;  // 4 bytes in hex
    }
    EXPECT_EQ(browsed, 2) << all;
    // Releasing returns Good and no references; using the same point again must then fail with
    // BadContinuationPointInvalid.
    EXPECT_TRUE(Has(all, "\"released\":\"0x00000000\",\"releasedReferences\":0,\"again\":\"0x804a0000\"")) << all;
    EXPECT_TRUE(Has(all, "\"translateStatus\":\"0x00000000\",\"translated\":[\"ns=0;i=2256\"]")) << all;
    ExpectFiltered(lines);
    EXPECT_TRUE(Has(all, "\"closed\":true")) << all;
    EXPECT_TRUE(Has(all, "\"done\":true")) << all;
}

// The client keeps its files below the fixture's directory, so TearDown removes them too.
TEST_F(ViewInterop, BrowseWithContinuationPointsAndTranslate) {
    REQUIRE_NODE_PEER();
    ExpectBrowsedAndTranslated(
        NodePeer::RunScript("view_client_peer.js", url + " " + StackServer::Quoted(dir + "/client"), "None"));
}

class ViewInteropExample : public ::testing::TestWithParam<ExampleServer> {};

TEST_P(ViewInteropExample, BrowseWithContinuationPointsAndTranslate) {
    REQUIRE_NODE_PEER();
    const std::string missing = CoreServerProcess::Missing(GetParam());
    // Missing gives the reason this example can't run, or an empty string when it can; the test is
    // then skipped, not failed.
    if (!missing.empty()) GTEST_SKIP() << missing;
    CoreServerProcess server(GetParam(), {"--accept-all"});
    ASSERT_TRUE(server.started());
    char pattern[] = "/tmp/ostrik_view_example_client_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string clientDir = pattern;
    // The server is made to trust the client in this directory before any script runs, and each
    // run below is given the same directory.
    ASSERT_TRUE(server.trustNodeClient(clientDir));
    // Under None and every secured pair.
    const char* modes[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    for (const StackServer::Offer& o : StackServer::AllOffers()) {
        // Keeps the short name after the '#': a URI ending in "#None" gives "None". Without a '#',
        // npos + 1 wraps to 0 and the whole string is kept.
        const std::string policy = o.policy.substr(o.policy.find('#') + 1);
        SCOPED_TRACE(policy + " " + modes[o.mode]);
        // All offers run against the one server process. A fatal failure inside the check returns
        // only to this loop, so the remaining pairs are still tried.
        ExpectBrowsedAndTranslated(NodePeer::RunScript(
            "view_client_peer.js",
            server.url() + " " + StackServer::Quoted(clientDir) + " " + policy + " " + modes[o.mode], policy));
    }
    std::system(("rm -rf " + StackServer::Quoted(clientDir)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Examples, ViewInteropExample, ::testing::ValuesIn(ExampleServers()), ExampleName);

}  // namespace

}  // namespace view_interop_test
