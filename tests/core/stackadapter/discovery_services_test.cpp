// GetEndpoints and FindServers as the stack calls them: every open endpoint
// with the host the client asked for, the transport profile filter, the
// security levels, and the server descriptions by redundancy mode and
// server URI, also when memory runs out half way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "tests/utils/stackless_endpoint.h"
#include "test_status.h"

namespace discovery_services_test {

namespace {

const char* const cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const cB256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const char* const cUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
// The endpoints' application announces this URI and the tests expect it back unchanged. One
// FindServers case asks for the same text in capitals and must find nothing.
const char* const cOwnUri = "urn:ostrik:test:server";

// The using-declaration makes setStarted callable from the tests, which stop the application while
// they change its redundancy settings and start it again before the discovery call.
class ApplicationUnderTest : public QxApplication {
public:
    using QxApplication::setStarted;
};

// A stack string that points at a text for the length of a call.
struct Text {
    // This must stay the only member. The helpers pass the address of the first element's string
    // as a plain array of OpcUa_String, which works only while both types have the same size.
    OpcUa_String s;
    // The characters are attached, not copied, and nothing here frees them, so the text has to
    // outlive the object. A null text leaves the string as initialised.
    explicit Text(const char* text) {
        OpcUa_String_Initialize(&s);
        if (text != nullptr) OpcUa_String_AttachReadOnly(&s, text);
    }
};

// A stack string without characters gives a null pointer, from which std::string must not be
// built. Null and empty strings therefore look the same to the expectations.
std::string Str(const OpcUa_String& s) {
    const char* raw = OpcUa_String_GetRawString(&s);
    return raw != nullptr ? raw : "";
}

std::vector<std::string> Urls(const OpcUa_ApplicationDescription& d) {
    std::vector<std::string> urls;
    for (OpcUa_Int32 i = 0; i < d.NoOfDiscoveryUrls; ++i) urls.push_back(Str(d.DiscoveryUrls[i]));
    return urls;
}

// An empty list passes a count of 0, which gives a description without any discovery URL, as
// "urn:r1" has in the mode test.
ApplicationDescriptionStruct Described(const char* uri, std::vector<const char*> urls) {
    ApplicationDescriptionStruct d;
    d.setApplicationUri(uri);
    d.setDiscoveryUrls(static_cast<unsigned int>(urls.size()), urls.data());
    return d;
}

// Fixture that calls the static discovery functions directly, with no network in between. SetUp
// publishes a started application and opens two endpoints, the helpers turn C++ lists into the
// stack's counted arrays, and the tests own whatever descriptions come back.
class DiscoveryServices : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The discovery functions take no application argument, so the answers come from the
        // instance published here.
        QxApplication::m_instance = app.get();
        app->setStarted(true);
        ASSERT_EQ(code(app->getDescriptionHandle_API()->setApplicationUri(cOwnUri)), OpcUa_Good);
        // Together the two endpoints yield three descriptions: two security configurations on the
        // first and one on the second. The second names no port, so the default port is covered
        // too.
        open("opc.tcp://srv:4841/a", {{cNone, 1}, {cB256, 3}}, &handles[0]);
        open("opc.tcp://srv/b", {{cNone, 1}}, &handles[1]);
        OpcUa_RequestHeader_Initialize(&requestHeader);
        OpcUa_ResponseHeader_Initialize(&responseHeader);
        // A value other than zero, so that the test can tell an echoed handle from a header that
        // was merely initialised.
        requestHeader.RequestHandle = 9;
    }
    // Undoes SetUp in reverse: endpoints go first, then the published instance and the fixture's
    // own reference to the application, and the statics last.
    void TearDown() override {
        for (auto& e : endpoints) e->close();
        endpoints.clear();
        OpcUa_ResponseHeader_Clear(&responseHeader);
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
    }
    // Each pair is a security policy with the numeric message security mode: 1 is None, 3 is
    // SignAndEncrypt. The handle is just a distinct address that takes the place of a stack
    // endpoint.
    void open(const char* url, std::vector<std::pair<const char*, unsigned int>> pairs, int* handle) {
        KwCmnPointer<StacklessEndpoint> e(new StacklessEndpoint());
        e->setEndpointHandle(handle);
        ASSERT_EQ(code(e->setUrl_API(url)), OpcUa_Good);
        for (auto& p : pairs)
            ASSERT_EQ(code(e->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(p.second), p.first)),
                      OpcUa_Good);
        ASSERT_EQ(code(e->openWithoutStack()), OpcUa_Good);
        // The list holds its own reference, which keeps the endpoint alive after the local pointer
        // goes.
        endpoints.push_back(e.get());
    }

    // On return the caller owns the contents of each description in out and has to clear them one
    // by one; the array that carried them is already freed.
    OpcUa_StatusCode getEndpoints(const char* url, std::vector<const char*> profiles,
                                  std::vector<OpcUa_EndpointDescription>& out) {
        Text requested(url);
        std::vector<Text> uris;
        for (const char* p : profiles) uris.emplace_back(p);
        // If the call never sets the count, -1 ends up as an empty result below.
        OpcUa_Int32 count = -1;
        OpcUa_EndpointDescription* array = nullptr;
        const OpcUa_StatusCode status = FoundationStack::serverGetEndpoints(
            endpointHandle(), &context, &requestHeader, &requested.s, 0, nullptr, static_cast<OpcUa_Int32>(uris.size()),
            uris.empty() ? nullptr : &uris[0].s, &responseHeader, &count, &array);
        // This copies the structures but not the strings they point to. Freeing just the array
        // afterwards leaves those strings valid, now reached through out; clearing the entries
        // here would leave out with dangling pointers.
        out.assign(array, array + (count > 0 ? count : 0));
        OpcUa_Memory_Free(array);
        return status;
    }
    // Unlike getEndpoints, this hands over the raw count and array, because the memory test has to
    // see exactly what a failed call leaves behind. Pass both to release.
    OpcUa_StatusCode findServers(const char* url, std::vector<const char*> serverUris, OpcUa_Int32& count,
                                 OpcUa_ApplicationDescription*& array) {
        Text requested(url);
        std::vector<Text> uris;
        for (const char* p : serverUris) uris.emplace_back(p);
        // Resets the outputs, so that nothing from an earlier call can be taken for this one's
        // answer.
        count = -1;
        array = nullptr;
        return FoundationStack::serverFindServers(endpointHandle(), &context, &requestHeader, &requested.s, 0, nullptr,
                                                  static_cast<OpcUa_Int32>(uris.size()),
                                                  uris.empty() ? nullptr : &uris[0].s, &responseHeader, &count, &array);
    }
    // Clears the contents of each entry before the array itself, since the entries cannot be
    // reached once the array is gone. A count of zero or less clears no entry.
    static void release(OpcUa_Int32 count, OpcUa_ApplicationDescription* array) {
        for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_ApplicationDescription_Clear(&array[i]);
        OpcUa_Memory_Free(array);
    }
    // The same address that the first endpoint was opened with, so the requests name an endpoint
    // the application knows.
    OpcUa_Endpoint* endpointHandle() { return reinterpret_cast<OpcUa_Endpoint*>(&handles[0]); }

    // Only the addresses of these integers matter, not their values. The same holds for context,
    // which just has to be non-null.
    int handles[2] = {0, 0};
    int context = 0;
    OpcUa_RequestHeader requestHeader;
    OpcUa_ResponseHeader responseHeader;
    LogCapture log;
    KwCmnPointer<ApplicationUnderTest> app{new ApplicationUnderTest()};
    std::vector<KwCmnPointer<QxServerEndpoint>> endpoints;
};

TEST_F(DiscoveryServices, GetEndpointsAnswersEveryOpenEndpointWithTheAskedHost) {
    std::vector<OpcUa_EndpointDescription> found;
    ASSERT_EQ(getEndpoints("opc.tcp://asked.example:9999/other", {}, found), OpcUa_Good);
    EXPECT_EQ(responseHeader.ServiceResult, OpcUa_Good);
    EXPECT_EQ(responseHeader.RequestHandle, 9u);
    // Two descriptions from /a and one from /b. The loop below accepts them in any order and
    // counts the kinds.
    ASSERT_EQ(found.size(), 3u);
    int none = 0, secured = 0, noPort = 0;
    for (OpcUa_EndpointDescription& d : found) {
        const std::string url = Str(d.EndpointUrl);
        const std::string policy = Str(d.SecurityPolicyUri);
        // The endpoint's scheme, port and path; the asked host; 4840 where the endpoint names no port.
        EXPECT_TRUE(url == "opc.tcp://asked.example:4841/a" || url == "opc.tcp://asked.example:4840/b") << url;
        noPort += url == "opc.tcp://asked.example:4840/b";
        EXPECT_EQ(Str(d.TransportProfileUri), cUaTcp);
        EXPECT_EQ(Str(d.Server.ApplicationUri), cOwnUri);
        if (policy == cNone) {
            ++none;
            EXPECT_EQ(d.SecurityMode, OpcUa_MessageSecurityMode_None);
            // The level ranks the choices for a client: the unsecured configuration gets 11, below
            // the 43 of the signed and encrypted one.
            EXPECT_EQ(d.SecurityLevel, 11);
        } else {
            ++secured;
            EXPECT_EQ(policy, cB256);
            EXPECT_EQ(d.SecurityMode, OpcUa_MessageSecurityMode_SignAndEncrypt);
            EXPECT_EQ(d.SecurityLevel, 43);
        }
        OpcUa_EndpointDescription_Clear(&d);
    }
    EXPECT_EQ(none, 2);
    EXPECT_EQ(secured, 1);
    EXPECT_EQ(noPort, 1);
}

TEST_F(DiscoveryServices, TheProfileFilterTakesWholeStringsWithCase) {
    // The same URI in capitals, to show that case counts. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    const std::string upper = [] {
        std::string u = cUaTcp;
        for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    const std::string prefix = std::string(cUaTcp).substr(0, 30);
    const struct {
        std::vector<const char*> profiles;
        // Both endpoints share one transport profile, so a filter lets through all three
        // descriptions or none. One matching entry in the list is enough, as with "urn:other"
        // followed by the real profile.
        size_t expected;
    } cases[] = {{{cUaTcp}, 3},
                 {{upper.c_str()}, 0},
                 {{prefix.c_str()}, 0},
                 {{"urn:other", cUaTcp}, 3},
                 {{"http://opcfoundation.org/UA-Profile/Transport/https-uabinary"}, 0}};
    for (const auto& c : cases) {
        std::vector<OpcUa_EndpointDescription> found;
        // A filter that matches nothing still answers Good, with an empty list.
        EXPECT_EQ(getEndpoints("opc.tcp://h:1", c.profiles, found), OpcUa_Good);
        EXPECT_EQ(found.size(), c.expected) << c.profiles[0];
        for (OpcUa_EndpointDescription& d : found) OpcUa_EndpointDescription_Clear(&d);
    }
}

// Each call spoils one argument and keeps the others valid, so the refusal can be put down to that
// argument.
TEST_F(DiscoveryServices, DiscoveryRefusesMissingArguments) {
    Text url("opc.tcp://h:1");
    OpcUa_Int32 count = 0;
    OpcUa_EndpointDescription* endpointsOut = nullptr;
    OpcUa_ApplicationDescription* servers = nullptr;
    EXPECT_EQ(FoundationStack::serverGetEndpoints(endpointHandle(), &context, &requestHeader, nullptr, 0, nullptr, 0,
                                                  nullptr, &responseHeader, &count, &endpointsOut),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverGetEndpoints(endpointHandle(), nullptr, &requestHeader, &url.s, 0, nullptr, 0,
                                                  nullptr, &responseHeader, &count, &endpointsOut),
              OpcUa_BadInvalidArgument);
    // One locale is announced but the array is null; the FindServers call below does the same with
    // two server URIs.
    EXPECT_EQ(FoundationStack::serverGetEndpoints(endpointHandle(), &context, &requestHeader, &url.s, 1, nullptr, 0,
                                                  nullptr, &responseHeader, &count, &endpointsOut),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverFindServers(endpointHandle(), &context, &requestHeader, &url.s, 0, nullptr, 2,
                                                 nullptr, &responseHeader, &count, &servers),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverFindServers(endpointHandle(), &context, &requestHeader, &url.s, 0, nullptr, 0,
                                                 nullptr, &responseHeader, &count, nullptr),
              OpcUa_BadInvalidArgument);
    // A refused call leaves the output pointers alone, so there is nothing to release.
    EXPECT_EQ(endpointsOut, nullptr);
    EXPECT_EQ(servers, nullptr);
}

TEST_F(DiscoveryServices, FindServersByModeAndServerUris) {
    // The open endpoints' URLs with the host from the request: /a keeps its port 4841 and /b gets
    // 4840.
    const std::vector<std::string> openUrls = {"opc.tcp://asked:4841/a", "opc.tcp://asked:4840/b"};
    const struct {
        const char* what;
        unsigned int mode;
        int redundant;  // how many redundant servers are set
        bool ownUrls;   // our description names a discovery URL of its own
        std::vector<const char*> serverUris;
        std::vector<std::string> uris;  // the ApplicationUris answered, in order
        // Entry i belongs to entry i of uris. Answers follow the order of the configured servers,
        // not of the request: asking for r2 and then r1 gives r1, r2.
        std::vector<std::vector<std::string>> urls;
    } cases[] = {
        {"ourselves, URLs from the open endpoints", 0, 0, false, {}, {cOwnUri}, {openUrls}},
        {"ourselves, configured URL with the asked host", 0, 0, true, {}, {cOwnUri}, {{"opc.tcp://asked:4850/d"}}},
        {"URIs without ours", 0, 0, false, {"urn:x", "URN:OSTRIK:TEST:SERVER"}, {}, {}},
        {"URIs with ours: the open endpoints fill in", 0, 0, false, {"urn:x", cOwnUri}, {cOwnUri}, {openUrls}},
        {"URIs with ours: configured URL as it is", 0, 0, true, {cOwnUri}, {cOwnUri}, {{"opc.tcp://conf:4850/d"}}},
        {"Hot with three: unchanged", 3, 3, false, {}, {"urn:r0", "urn:r1", "urn:r2"},
         {{"opc.tcp://r0:1/"}, {}, {"opc.tcp://r2:3/"}}},
        {"Hot with three, one asked", 3, 3, false, {"urn:r2", "urn:r1"}, {"urn:r1", "urn:r2"}, {{}, {"opc.tcp://r2:3/"}}},
        {"Warm without servers: ourselves", 2, 0, false, {}, {cOwnUri}, {openUrls}},
        {"Transparent: ourselves", 4, 3, false, {}, {cOwnUri}, {openUrls}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Set while stopped: no address space here to take the configuration.
        app->setStarted(false);
        ASSERT_EQ(code(app->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(c.mode))), OpcUa_Good);
        std::vector<ApplicationDescriptionStruct> set = {Described("urn:r0", {"opc.tcp://r0:1/"}),
                                                         Described("urn:r1", {}),
                                                         Described("urn:r2", {"opc.tcp://r2:3/"})};
        std::vector<const ApplicationDescriptionStruct*> pointers;
        // The pointers refer to elements of set, so set must not grow after this loop.
        for (int i = 0; i < c.redundant; ++i) pointers.push_back(&set[i]);
        ASSERT_EQ(code(app->setRedundantServerArray_API(static_cast<unsigned int>(pointers.size()), pointers.data())),
                  OpcUa_Good);
        app->setStarted(true);
        const char* own = "opc.tcp://conf:4850/d";
        // The application is shared by all cases, so a count of 0 is needed to drop the URL that
        // an earlier case configured.
        ASSERT_EQ(code(app->getDescriptionHandle_API()->setDiscoveryUrls(c.ownUrls ? 1 : 0, &own)), OpcUa_Good);

        OpcUa_Int32 count = 0;
        OpcUa_ApplicationDescription* array = nullptr;
        // Only the host "asked" may turn up in the answers; port 1 and path /x belong to the
        // request alone.
        ASSERT_EQ(findServers("opc.tcp://asked:1/x", c.serverUris, count, array), OpcUa_Good);
        EXPECT_EQ(responseHeader.ServiceResult, OpcUa_Good);
        // Has to stop the test on a mismatch, because the loop uses the count to index the
        // expected lists.
        ASSERT_EQ(count, static_cast<OpcUa_Int32>(c.uris.size()));
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            EXPECT_EQ(Str(array[i].ApplicationUri), c.uris[i]);
            EXPECT_EQ(Urls(array[i]), c.urls[i]) << i;
        }
        release(count, array);
        // Modes 1 to 3 draw on the redundant server array. Mode 0 and Transparent, mode 4, answer
        // with the application itself, even though three servers are set in the Transparent case.
        const bool redundantMode = c.mode >= 1 && c.mode <= 3;
        bool filling = false, missing = false;
        for (const CapturedRecord& r : log.records()) {
            filling = filling || (r.level == NaltoUtil::TraceLevel::Info &&
                                  r.message == "Filling application descriptions from redundant server array");
            missing = missing || (r.level == NaltoUtil::TraceLevel::Error &&
                                  r.message == "Redundancy mode specified without server array!");
        }
        EXPECT_EQ(filling, redundantMode);
        // Warm without servers logs both messages: it starts to fill from the array, reports that
        // it is missing, and still answers with the application itself.
        EXPECT_EQ(missing, redundantMode && c.redundant == 0);
    }
}

// Memory that runs out part way: every entry counted is whole, and the count holds no more.
TEST_F(DiscoveryServices, FindServersCountsOnlyWholeEntriesWhenMemoryRunsOut) {
    app->setStarted(false);
    ASSERT_EQ(code(app->setRedundancyMode_API(static_cast<tagEnumRedundancySupport>(3))), OpcUa_Good);
    std::vector<ApplicationDescriptionStruct> set = {Described("urn:r0", {"opc.tcp://r0:1/"}),
                                                     Described("urn:r1", {"opc.tcp://r1:2/"}),
                                                     Described("urn:r2", {"opc.tcp://r2:3/"})};
    const ApplicationDescriptionStruct* pointers[] = {&set[0], &set[1], &set[2]};
    ASSERT_EQ(code(app->setRedundantServerArray_API(3, pointers)), OpcUa_Good);
    app->setStarted(true);
    int failures = 0;
    // Each round lets one more allocation through, moving the failure one step further into the
    // call until a round succeeds. The bound of 200 keeps the loop finite.
    for (int allowed = 0; allowed < 200; ++allowed) {
        OpcUa_Int32 count = 0;
        OpcUa_ApplicationDescription* array = nullptr;
        OpcUa_StatusCode status;
        {
            // The inner block confines the limit to the call itself, so the checks and the release
            // run without it.
            StackTest::FailingAllocations failing(allowed);
            status = findServers("opc.tcp://h:1", {}, count, array);
        }
        if (status == OpcUa_Good) {
            EXPECT_EQ(count, 3);
            release(count, array);
            break;
        }
        ++failures;
        EXPECT_EQ(status, OpcUa_BadOutOfMemory) << allowed;
        // A failed call still reports how many entries it finished, from 0 to 2 of the three.
        ASSERT_GE(count, 0);
        ASSERT_LT(count, 3);
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            // Entries are filled in array order, so a count of 2 means exactly urn:r0 and urn:r1,
            // each with its one URL.
            EXPECT_EQ(Str(array[i].ApplicationUri), "urn:r" + std::to_string(i));
            EXPECT_EQ(array[i].NoOfDiscoveryUrls, 1);
        }
        // The finished entries belong to the caller even after a failure.
        release(count, array);
    }
    // Guards against a loop that tests nothing: if the limit had no effect, the first round would
    // succeed and failures would stay 0.
    EXPECT_GT(failures, 3);
}

}  // namespace

}  // namespace discovery_services_test
