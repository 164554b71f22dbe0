// The stack adapter's set-up, server service table, server endpoints, PKI
// store at work and URL splitting.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>

#include <fstream>

#include <thread>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/structhelpers.h"
#include "opcua_memory.h"
#include "opcua_p_pkifactory.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/failing_stack_allocations.h"
#include "utils/log_capture.h"
#include "utils/test_pki.h"
#include "tests/utils/stackless_endpoint.h"
#include "test_status.h"

namespace foundationstack_server_test {

namespace {

// The text is compared from its first character, so a caller can leave out a varying tail such as
// a handle or a path, while the level has to match exactly. It looks through everything captured
// since the last clear, so a test expecting the same message twice has to clear the log in
// between.
bool Logged(LogCapture& log, const std::string& start, unsigned int level) {
    for (const CapturedRecord& r : log.records())
        if (r.level == level && r.message.compare(0, start.size(), start) == 0) return true;
    return false;
}

// An unopenable folder and an empty one both give an empty list, so an empty result does not prove
// that the folder exists. The names come in the order readdir delivers them; callers that compare
// whole lists sort first.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// ---------------------------------------------------------------- service table and configuration

TEST(FoundationStackTable, ThirtyFiveRowsInOrderWithTheirHandlers) {
    KwCmnPointer<FoundationStack> stack(new FoundationStack());
    const std::vector<OpcUa_ServiceType*>& table = stack->getServiceTable();
    // 35 services and a closing null entry. The size is asserted because the loop below indexes
    // the table without further checks.
    ASSERT_EQ(table.size(), 36u);
    EXPECT_EQ(table.back(), nullptr);
    // The ids and the flags in own are read with the same index as the table, so moving a row
    // means moving its entry in both arrays. Index 12 holds 426, the row whose functions are
    // checked by name after the loop.
    const unsigned int ids[35] = {629, 671, 459, 465, 471, 525, 531, 749, 761, 767, 773, 779, 426, 785, 791, 797, 824, 830,
                                  839, 845, 435, 420, 662, 613, 619, 552, 710, 477, 558, 564, 486, 492, 498, 504, 698};
    // The adapter's own rows (no invoke function): Read, Write, CloseSession, Browse, ... Call.
    const bool own[35] = {true,  true,  false, false, true,  true,  true,  true,  true,  false, false, true,
                          false, false, false, false, true,  false, false, true,  false, false, true,  true,
                          true,  true,  true,  false, false, false, false, false, false, false, false};
    for (size_t i = 0; i < 35; ++i) {
        ASSERT_NE(table[i], nullptr) << i;
        EXPECT_EQ(table[i]->RequestTypeId, ids[i]) << i;
        EXPECT_NE(table[i]->BeginInvoke, nullptr) << i;
        EXPECT_NE(table[i]->ResponseEncodeableType, nullptr) << i;
        // Checked in both directions: an own row must have no invoke function, and a row marked
        // false must have one.
        EXPECT_EQ(table[i]->Invoke == nullptr, own[i]) << i;
    }
    EXPECT_EQ(table[12]->BeginInvoke, &OpcUa_Server_BeginGetEndpoints);
    // The table keeps invoke functions under one general pointer type, so the address goes through
    // a void pointer before it can be compared with the typed member function.
    EXPECT_EQ(table[12]->Invoke, (OpcUa_PfnInvokeService*)(OpcUa_Void*)&FoundationStack::serverGetEndpoints);
    EXPECT_EQ(table[12]->ResponseEncodeableType, &OpcUa_GetEndpointsResponse_EncodeableType);
    EXPECT_EQ(table[0]->BeginInvoke, &FoundationStack::serverBeginRead);
}

TEST(FoundationStackTable, StackConfiguration) {
    const OpcUa_ProxyStubConfiguration c = FoundationStack::getStackConfiguration();
    EXPECT_FALSE(c.TraceEnabled);
    EXPECT_EQ(c.TraceLevel, 63u);
    EXPECT_EQ(c.iSerializer_MaxArrayLength, 1048576);
    // These limits share one expected value. The loop gives no field name, so a failure has to be
    // traced by the value it prints.
    for (OpcUa_Int32 v : {c.iSerializer_MaxAlloc, c.iSerializer_MaxStringLength, c.iSerializer_MaxByteStringLength,
                          c.iSerializer_MaxMessageSize, c.iSerializer_MaxRecursionDepth,
                          c.iSecureListener_ThreadPool_MinThreads, c.iSecureListener_ThreadPool_MaxThreads,
                          c.iSecureListener_ThreadPool_MaxJobs, c.iTcpListener_DefaultChunkSize,
                          c.iTcpConnection_DefaultChunkSize, c.iTcpTransport_MaxMessageLength,
                          c.iTcpTransport_MaxChunkCount})
        EXPECT_EQ(v, -1);
    EXPECT_FALSE(c.bSecureListener_ThreadPool_Enabled);
    EXPECT_TRUE(c.bSecureListener_ThreadPool_BlockOnAdd);
    EXPECT_EQ(c.uSecureListener_ThreadPool_Timeout, 0xFFFFFFFFu);
    EXPECT_TRUE(c.bTcpListener_ClientThreadsEnabled);
    EXPECT_TRUE(c.bTcpStream_ExpectWriteToBlock);
}

TEST(FoundationStackTable, NotOfferedServicesAnswerNotImplementedOrInvalidArgument) {
    OpcUa_RequestHeader request;
    OpcUa_ResponseHeader response;
    OpcUa_RequestHeader_Initialize(&request);
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 count = 0, diagnosticCount = 0;
    OpcUa_StatusCode* results = nullptr;
    OpcUa_DiagnosticInfo* diagnostics = nullptr;
    // The address of the request only serves as a handle that is not null. No endpoint lives
    // there, so these calls rely on the handlers answering without using it as one.
    OpcUa_Endpoint* endpoint = reinterpret_cast<OpcUa_Endpoint*>(&request);
    int context = 0;
    // With a context and a request in place the argument checks pass, and the answer is that the
    // service is not implemented. Zero items with a null array are no argument error.
    EXPECT_EQ(Dummy_ServerApi_DeleteNodes(endpoint, &context, &request, 0, nullptr, &response, &count, &results,
                                          &diagnosticCount, &diagnostics),
              OpcUa_BadNotImplemented);
    // The same call without context and request: the argument check comes before the
    // not-implemented answer.
    EXPECT_EQ(Dummy_ServerApi_DeleteNodes(endpoint, nullptr, nullptr, 0, nullptr, &response, &count, &results,
                                          &diagnosticCount, &diagnostics),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(Dummy_ServerApi_AddReferences(endpoint, nullptr, &request, 0, nullptr, &response, &count, nullptr,
                                            &diagnosticCount, &diagnostics),
              OpcUa_BadInvalidArgument);
    // Here both the context and the place for the cancel count are null. The next call supplies
    // the count and is still refused, so the null context is enough for the refusal.
    EXPECT_EQ(FoundationStack::serverCancel(endpoint, nullptr, &request, 7, &response, nullptr),
              OpcUa_BadInvalidArgument);
    OpcUa_UInt32 cancelCount = 0;
    EXPECT_EQ(FoundationStack::serverCancel(endpoint, nullptr, &request, 7, &response, &cancelCount),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(FoundationStack::serverBeginRead(endpoint, nullptr, nullptr, nullptr), OpcUa_BadInvalidArgument);
}

// ---------------------------------------------------------------- set-up and tear-down

namespace {
// Takes the place of the platform's network start in the call table. Its status has to come out of
// initialize unchanged, which is why it is one the test can recognise.
OpcUa_StatusCode RefusedNetwork() { return OpcUa_BadCommunicationError; }

// An adapter whose work-item processor is already running, so that its start fails.
class RunningProcessorStack : public FoundationStack {
protected:
    // The adapter's own start is then the second one on this processor. EXPECT is used because
    // gtest's ASSERT macros return without a value and cannot stand in a function that returns a
    // pointer.
    WorkItemProcessor* createWorkItemProcessor() override {
        WorkItemProcessor* processor = new WorkItemProcessor();
        EXPECT_EQ(code(processor->start()), OpcUa_Good);
        return processor;
    }
};

// Tries to take the platform layer and gives it back at once, so the state is the same afterwards.
// Since the layer refuses a second holder, success means that the adapter has let go of it.
bool PlatformLayerIsFree() {
    OpcUa_Port_CallTable* table = nullptr;
    if (OpcUa_P_Initialize(&table) != OpcUa_Good) return false;
    return OpcUa_P_Clean(&table) == OpcUa_Good;
}
}  // namespace

TEST(FoundationStackSetup, FailedStartsAreLoggedAndLeaveNothingBehind) {
    LogCapture log;
    {
        // The library start with the platform layer held elsewhere: logged, the library still loads.
        OpcUa_Port_CallTable* held = nullptr;
        // The layer is taken before the library starts, so the adapter's own attempt is the one
        // refused. It is given back only after uninit, and the blocks below need it free again.
        ASSERT_EQ(OpcUa_P_Initialize(&held), OpcUa_Good);
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        EXPECT_TRUE(Logged(log, "Failed to initialize foundation stack: BadInvalidState", NaltoUtil::TraceLevel::Error));
        // The adapter must not count a layer it failed to get as its own; otherwise uninit would
        // clean it away from the holder. The successful clean by the holder two lines on confirms
        // this.
        EXPECT_FALSE(FoundationStack::instance()->isPlatformLayerInitialized());
        EXPECT_EQ(code(Statics::uninit()), OpcUa_Good);
        EXPECT_EQ(OpcUa_P_Clean(&held), OpcUa_Good);
    }
    {
        // The stack refuses to start: the platform layer stays up until terminate.
        LogCapture log;
        // The call table is global to the process, so the real function is kept and put back right
        // after the one call that should fail. Terminate and the tests that follow then run with
        // the real one.
        const auto saved = g_OpcUa_Port_CallTable.NetworkInitialize;
        g_OpcUa_Port_CallTable.NetworkInitialize = RefusedNetwork;
        KwCmnPointer<FoundationStack> stack(new FoundationStack());
        EXPECT_EQ(code(stack->initialize()), OpcUa_BadCommunicationError);
        g_OpcUa_Port_CallTable.NetworkInitialize = saved;
        EXPECT_TRUE(Logged(log, "Failed to initialize stack platform layer", NaltoUtil::TraceLevel::Error));
        // A half-started state: the platform layer is up, the proxy stub is not, and there is no
        // processor. Terminate has to cope with that mix and still free the platform layer, as the
        // last check of the block shows.
        EXPECT_TRUE(stack->isPlatformLayerInitialized());
        EXPECT_FALSE(stack->isProxyStubInitialized());
        EXPECT_EQ(stack->getWorkItemProcessor(), nullptr);
        EXPECT_EQ(code(stack->terminate()), OpcUa_Good);
        EXPECT_TRUE(PlatformLayerIsFree());
    }
    {
        // The work-item thread cannot start: without it no channel event could run.
        LogCapture log;
        KwCmnPointer<FoundationStack> stack(new RunningProcessorStack());
        // The processor's failure is reported as an internal error, whatever its own status was.
        // The processor is dropped, so getWorkItemProcessor gives null and not an object the
        // adapter did not start.
        EXPECT_EQ(code(stack->initialize()), OpcUa_BadInternalError);
        EXPECT_TRUE(Logged(log, "Failed to start the workitem processor: ", NaltoUtil::TraceLevel::Error));
        EXPECT_EQ(stack->getWorkItemProcessor(), nullptr);
        EXPECT_EQ(code(stack->terminate()), OpcUa_Good);
        EXPECT_TRUE(PlatformLayerIsFree());
    }
}

TEST(FoundationStackSetup, InitializeTerminateSeedAndHeader) {
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteStringStruct seed;
    ASSERT_EQ(code(seed.init(sizeof(bytes), bytes)), OpcUa_Good);
    {
        // Seeding needs the stack. Before initialize it answers Bad, and the same answer is
        // expected again after terminate further down.
        KwCmnPointer<FoundationStack> unstarted(new FoundationStack());
        EXPECT_EQ(code(unstarted->seedPrngState(seed)), OpcUa_Bad);
    }
    // The capture has to exist before the library starts, or a failure logged during the start
    // would be missed by the check two lines on.
    LogCapture log;
    ASSERT_EQ(code(Statics::init()), OpcUa_Good);
    EXPECT_FALSE(Logged(log, "Failed to initialize foundation stack: ", NaltoUtil::TraceLevel::Error));
    {
        // The library start has brought the stack up.
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        EXPECT_TRUE(stack->isPlatformLayerInitialized());
        EXPECT_TRUE(stack->isProxyStubInitialized());
        ASSERT_NE(stack->getWorkItemProcessor(), nullptr);
        EXPECT_TRUE(stack->getWorkItemProcessor()->isRunning());
        EXPECT_EQ(code(stack->seedPrngState(seed)), OpcUa_Good);
        // A second start finds every layer up.
        EXPECT_EQ(code(stack->initialize()), OpcUa_Good);

        // The header: the session's token and the timeout of the service's group.
        KwCmnPointer<QxClientSession> session(new QxClientSession());
        // The timeout is stored per group and not per service, so the group of the Read service is
        // looked up first. The 4321 set here has to come back as the header's TimeoutHint.
        ASSERT_EQ(code(session->setServiceTimeout_API(QxApplication::getTimeoutGroup(ServiceType_Read), 4321)),
                  OpcUa_Good);
        NodeIdStruct token;
        token.setNumeric_API(2, 77);
        ASSERT_EQ(code(session->setAuthenticationToken(token)), OpcUa_Good);
        OpcUa_RequestHeader header;
        OpcUa_RequestHeader_Initialize(&header);
        // Set before the call to show that initHeader fills in its own fields and leaves the
        // caller's request handle alone.
        header.RequestHandle = 9;
        ASSERT_EQ(code(FoundationStack::initHeader(header, session.get(), ServiceType_Read)), OpcUa_Good);
        EXPECT_EQ(header.TimeoutHint, 4321u);
        EXPECT_EQ(header.RequestHandle, 9u);
        EXPECT_EQ(header.AuthenticationToken.NamespaceIndex, 2);
        EXPECT_EQ(header.AuthenticationToken.Identifier.Numeric, 77u);
        // The time counts steps of 100 nanoseconds from the year 1601, so its upper 32 bits are
        // far from zero for a present date. Zero would mean that the header was never stamped.
        EXPECT_NE(header.Timestamp.dwHighDateTime, 0u);
        // The header is cleared while the stack is still up, before the terminate below.
        OpcUa_RequestHeader_Clear(&header);

        EXPECT_EQ(code(stack->terminate()), OpcUa_Good);
        EXPECT_FALSE(stack->isPlatformLayerInitialized());
        EXPECT_FALSE(stack->isProxyStubInitialized());
        EXPECT_EQ(stack->getWorkItemProcessor(), nullptr);
        EXPECT_EQ(code(stack->seedPrngState(seed)), OpcUa_Bad);
        // A second terminate finds nothing to take down and is still Good, so callers need not
        // keep track of whether the stack is up.
        EXPECT_EQ(code(stack->terminate()), OpcUa_Good);
        // Up again after a tear-down; the library end takes it down.
        ASSERT_EQ(code(stack->initialize()), OpcUa_Good);
    }
    EXPECT_EQ(code(Statics::uninit()), OpcUa_Good);
    // The platform layer is free again: nothing was left initialised.
    OpcUa_Port_CallTable* table = nullptr;
    ASSERT_EQ(OpcUa_P_Initialize(&table), OpcUa_Good);
    EXPECT_EQ(OpcUa_P_Clean(&table), OpcUa_Good);
}

// ---------------------------------------------------------------- URLs

TEST(FoundationStackUrl, Splitting) {
    // A missing port and an empty one both become 4840, for https too. The brackets around an IPv6
    // host and the slash before the path are left out of the results. 65535 is the largest port
    // that fits; 70000 is refused and not cut down to 16 bits, and the twenty-digit port would
    // overflow even a 64-bit number.
    const struct {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        unsigned short port;
        const char* path;
    } cases[] = {
        {"opc.tcp://server:4841/UA/Test", true, "opc.tcp", "server", 4841, "UA/Test"},
        {"opc.tcp://server", true, "opc.tcp", "server", 4840, ""},
        {"https://server/x", true, "https", "server", 4840, "x"},
        {"opc.tcp://[fe80::1]:4841/x", true, "opc.tcp", "fe80::1", 4841, "x"},
        {"opc.tcp://[::1]/x", true, "opc.tcp", "::1", 4840, "x"},
        {"opc.tcp://host:/x", true, "opc.tcp", "host", 4840, "x"},
        {"opc.tcp://host:65535", true, "opc.tcp", "host", 65535, ""},
        {"opc.tcp://host:48a0/x", false, "", "", 0, ""},
        {"opc.tcp://host:70000/x", false, "", "", 0, ""},
        {"opc.tcp://host:99999999999999999999/x", false, "", "", 0, ""},
        {"server:4840", false, "", "", 0, ""},
        {":x//y", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        // Start values that no row expects. After a refused URL they must still be there, which
        // shows that parseURL writes its results only once the whole URL has been accepted.
        std::string scheme = "-", host = "-", path = "-";
        unsigned short port = 1;
        ASSERT_EQ(FoundationStack::parseURL(c.url, &scheme, &host, &port, &path), c.ok) << c.url;
        if (!c.ok) {
            // The three strings are joined into one check: three untouched dashes make "---".
            EXPECT_EQ(scheme + host + path, "---") << c.url;
            EXPECT_EQ(port, 1) << c.url;
            continue;
        }
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
    // Each output may be null, so a caller can ask just whether a URL is well formed.
    EXPECT_TRUE(FoundationStack::parseURL("opc.tcp://h:1/p", nullptr, nullptr, nullptr, nullptr));
}

TEST(FoundationStackUrl, ThePatchedUrlCarriesTheClientsHost) {
    KwCmnPointer<FoundationStack> stack(new FoundationStack());
    std::string url;
    // Only the host is taken from the first URL, the one the client used. Its port 4999 and its
    // path Other are dropped; scheme, port 4840 and path Srv come from the endpoint's URL.
    ASSERT_EQ(code(stack->patchHostInURL("opc.tcp://10.0.0.5:4999/Other", "opc.tcp://myhost:4840/Srv", url)), OpcUa_Good);
    EXPECT_EQ(url, "opc.tcp://10.0.0.5:4840/Srv");
    // parseURL strips the brackets of an IPv6 host, so they have to be there again in the patched
    // URL, or the host's colons would run into the port.
    ASSERT_EQ(code(stack->patchHostInURL("opc.tcp://[::1]:4999/Other", "opc.tcp://myhost:4840/Srv", url)), OpcUa_Good);
    EXPECT_EQ(url, "opc.tcp://[::1]:4840/Srv");
    ASSERT_EQ(code(stack->patchHostInURL("opc.tcp://a:1", "opc.tcp://myhost:4841", url)), OpcUa_Good);
    EXPECT_EQ(url, "opc.tcp://a:4841");  // the endpoint's own form: no slash added
    ASSERT_EQ(code(stack->patchHostInURL("opc.tcp://a:1", "opc.tcp://myhost:4841/", url)), OpcUa_Good);
    EXPECT_EQ(url, "opc.tcp://a:4841/");
    // A client URL that cannot be split is no error: the endpoint's own URL is handed out
    // unchanged.
    ASSERT_EQ(code(stack->patchHostInURL("no-slashes", "opc.tcp://myhost:4840/Srv", url)), OpcUa_Good);
    EXPECT_EQ(url, "opc.tcp://myhost:4840/Srv");
}

// ---------------------------------------------------------------- endpoints, events and descriptions

class TestApplication : public QxApplication {
public:
    using QxApplication::setStarted;
};

// Runs each test with the library started and an application of its own installed as the
// process-wide instance. Endpoints made by add are kept in a list so that TearDown can close them;
// a test that builds an endpoint itself has to put it in that list too.
class AdapterEndpoints : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The static instance is set from the raw pointer while app keeps the object alive. It has
        // to be reset before app is released, as TearDown does.
        QxApplication::m_instance = app.get();
        app->setStarted(true);
    }
    void TearDown() override {
        // The order matters: endpoints close while the application and the library are still
        // there, then the instance is reset, then the application goes, and the library ends last.
        for (auto& e : endpoints) e->close();
        endpoints.clear();
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
    }
    // Each pair is a policy URI and the number of a message security mode. The endpoint is already
    // open on return, so policies cannot be left for the caller to add first.
    KwCmnPointer<QxServerEndpoint> add(const std::string& url, std::vector<std::pair<std::string, unsigned int>> pairs) {
        // The raw pointer is kept beside the counted one because openWithoutStack is called on the
        // derived type. Ownership passes to e on the next line.
        StacklessEndpoint* stackless = new StacklessEndpoint();
        KwCmnPointer<QxServerEndpoint> e(stackless);
        e->setUrl_API(url.c_str());
        for (auto& p : pairs) EXPECT_EQ(code(e->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(p.second), p.first.c_str())), OpcUa_Good);
        EXPECT_EQ(code(stackless->openWithoutStack()), OpcUa_Good);
        endpoints.push_back(e);
        return e;
    }
    KwCmnPointer<TestApplication> app{new TestApplication()};
    std::vector<KwCmnPointer<QxServerEndpoint>> endpoints;
    // Built together with the fixture and so before SetUp, which means records from the library
    // start are captured as well. Tests clear it before checking what a single step logs.
    LogCapture log;
};

const std::string cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const std::string cB256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const char* const cUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

/* A session limit the process's descriptor limit cannot hold is said when
 * an endpoint opens: a connection per session and the room beside them
 * (85 connections by default), three descriptors each, and 64 kept for the
 * rest of the process. */
TEST_F(AdapterEndpoints, ASessionLimitTheDescriptorLimitCannotHoldIsSaid) {
    // The stack's configuration and the descriptor limit both belong to the whole process, so each
    // is saved here and put back at the end; later tests would otherwise run with 2048
    // descriptors.
    const OpcUa_ProxyStubConfiguration saved = OpcUa_ProxyStub_g_Configuration;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = 2048;
    // A soft limit cannot be raised above the hard one. The test is skipped before it has changed
    // anything, so there is nothing to restore on this path.
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < lowered.rlim_cur) GTEST_SKIP() << "hard limit below 2048";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled = OpcUa_True;
    OpcUa_ProxyStub_g_Configuration.iSecureListener_MaxSessionlessChannels = 0;  // the default, 64
    OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxUnestablishedConnections = 0;  // the default, 20
    const std::string warning = "The descriptor limit (RLIMIT_NOFILE) of 2048 cannot hold the session limit of ";
    // The middle rows sit on either side of the limit of 2048: 576 sessions make 661 connections
    // and 3 * 661 + 64 = 2047 descriptors, which fits, while 577 sessions need 3 * 662 + 64 =
    // 2050, which does not.
    struct Case {
        unsigned int sessions;
        unsigned long long needed;
        bool held;
    } cases[] = {{100, 3 * 185 + 64, true}, {576, 3 * 661 + 64, true}, {577, 3 * 662 + 64, false},
                 {5000, 15319, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessions);
        const FoundationStack::DescriptorNeed need = FoundationStack::descriptorNeed(c.sessions);
        EXPECT_EQ(need.connections, c.sessions + 85ull);
        EXPECT_EQ(need.needed, c.needed);
        EXPECT_EQ(need.limit, 2048u);
        EXPECT_EQ(need.held, c.held);
        ASSERT_EQ(code(app->setMaxSessions_API(c.sessions)), OpcUa_Good);
        // Cleared for each case, so that a warning left by an earlier session limit cannot satisfy
        // this one.
        log.clear();
        FoundationStack::coverSessionsWithConnections();
        // The warning must appear exactly when the limit is not held, so the cases that fit also
        // check that nothing is said. For 577 sessions the text names 662 connections and 2050
        // descriptors.
        EXPECT_EQ(Logged(log, warning + std::to_string(c.sessions) + ": its " + std::to_string(c.sessions + 85) +
                                  " connections need " + std::to_string(c.needed) + " descriptors",
                         4),
                  !c.held);
    }
    /* with the application's single loop the listener that opens next
     * serves every connection from its loop: one descriptor each */
    ASSERT_EQ(code(app->setListenerClientThreads_API(false)), OpcUa_Good);
    ASSERT_EQ(code(app->setMaxSessions_API(5000)), OpcUa_Good);
    log.clear();
    // This call carries the application's choice over into the stack's configuration, as the flag
    // checked on the next line shows. It comes before the need is worked out for the single loop.
    FoundationStack::coverSessionsWithConnections();
    EXPECT_FALSE(OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled);
    const FoundationStack::DescriptorNeed single = FoundationStack::descriptorNeed(5000);
    // 5000 sessions and 85 further connections at one descriptor each, and the 64 kept back, make
    // 5149. That is about a third of the 15319 needed with client threads, yet still above 2048.
    EXPECT_EQ(single.needed, 5085u + 64u);
    EXPECT_FALSE(single.held);
    EXPECT_TRUE(Logged(log, warning + "5000: its 5085 connections need 5149 descriptors (one descriptor each", 4));
    // Switched back to show that the setting is carried over in both directions, not just turned
    // off.
    ASSERT_EQ(code(app->setListenerClientThreads_API(true)), OpcUa_Good);
    FoundationStack::coverSessionsWithConnections();
    EXPECT_TRUE(OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled);
    setrlimit(RLIMIT_NOFILE, &original);
    OpcUa_ProxyStub_g_Configuration = saved;
}

TEST_F(AdapterEndpoints, EventsByKind) {
    // A made-up address that belongs to no endpoint. The callback has to compare handles and must
    // not follow the pointer, since nothing is there.
    EXPECT_EQ(FoundationStack::secureChannelCallback(reinterpret_cast<OpcUa_Endpoint*>(0x1234), nullptr,
                                                     eOpcUa_Endpoint_Event_SecureChannelOpened, OpcUa_Good, 1, nullptr,
                                                     nullptr, 1),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(Logged(log, "Unable to find endpoint with handle: ", NaltoUtil::TraceLevel::Fatal));
    // From here on the handle is a known one, so the answers below depend on the kind of event and
    // no longer on the endpoint lookup.
    KwCmnPointer<QxServerEndpoint> e = add("opc.tcp://h:4840", {{cNone, 1}});
    OpcUa_Endpoint* handle = static_cast<OpcUa_Endpoint*>(e->getEndpointHandle());
    // Kinds the callback does not handle, one of them far outside the others. Each has to be
    // refused with an error and must not be taken for an opened or closed channel.
    for (int event : {0, 4, 5, 6, 99})
        EXPECT_EQ(FoundationStack::secureChannelCallback(handle, nullptr, static_cast<eOpcUa_Endpoint_Event>(event),
                                                         OpcUa_Good, 1, nullptr, nullptr, 1),
                  OpcUa_BadTcpSecureChannelUnknown)
            << event;
    EXPECT_TRUE(Logged(log, "Secure channel unknown event has been reported", NaltoUtil::TraceLevel::Fatal));
    EXPECT_EQ(FoundationStack::secureChannelCallback(handle, nullptr, eOpcUa_Endpoint_Event_SecureChannelOpened,
                                                     OpcUa_Good, 3, nullptr, nullptr, 1),
              OpcUa_Good);
    EXPECT_EQ(e->getOpenSecureChannelCount(), 1u);
    // A renewal of channel 3 must not count as another channel. The single close below brings the
    // count from 1 to 0, which it could not do if the renewal had added one.
    EXPECT_EQ(FoundationStack::secureChannelCallback(handle, nullptr, eOpcUa_Endpoint_Event_SecureChannelRenewed,
                                                     OpcUa_Good, 3, nullptr, nullptr, 1),
              OpcUa_Good);
    EXPECT_TRUE(Logged(log, "Secure channel renewed", NaltoUtil::TraceLevel::Info));
    EXPECT_EQ(FoundationStack::secureChannelCallback(handle, nullptr, eOpcUa_Endpoint_Event_SecureChannelClosed,
                                                     OpcUa_Good, 3, nullptr, nullptr, 0),
              OpcUa_Good);
    EXPECT_EQ(e->getOpenSecureChannelCount(), 0u);
}

TEST_F(AdapterEndpoints, DescriptionsOfTheOpenEndpointsByProfile) {
    OpcUa_Int32 count = -1;
    OpcUa_EndpointDescription* array = nullptr;
    // With no endpoint open the answer is Good and empty. The count starts at -1, so the 0 has to
    // come from the call.
    ASSERT_EQ(code(FoundationStack::getOpenEndpointDescriptions(nullptr, 0, nullptr, {}, &count, &array)), OpcUa_Good);
    EXPECT_EQ(count, 0);
    OpcUa_Memory_Free(array);

    // Three descriptions from the first endpoint and one from the second: four without a filter,
    // three for the binary TCP profile, and none for a URI that no endpoint offers.
    add("opc.tcp://srv:4841/a", {{cNone, 1}, {cB256, 2}, {cB256, 3}});
    add("HTTPS://srv:443/b", {{cB256, 3}});
    OpcUa_String requested, profile;
    OpcUa_String_Initialize(&requested);
    OpcUa_String_Initialize(&profile);
    // Attached read-only, the string refers to the literal without owning it, so it is not cleared
    // afterwards.
    OpcUa_String_AttachReadOnly(&requested, "opc.tcp://127.0.0.1:1/x");
    OpcUa_String_AttachReadOnly(&profile, cUaTcp);
    // The first field is passed as the number of profile URIs. With 0 no filter applies and the
    // URI is left out of account.
    const struct {
        OpcUa_Int32 profiles;
        const char* uri;
        OpcUa_Int32 expected;
    } cases[] = {{0, nullptr, 4}, {1, cUaTcp, 3}, {1, "urn:none", 0}};
    for (const auto& c : cases) {
        OpcUa_String uri;
        OpcUa_String_Initialize(&uri);
        if (c.uri != nullptr) OpcUa_String_AttachReadOnly(&uri, c.uri);
        ASSERT_EQ(code(FoundationStack::getOpenEndpointDescriptions(&requested, c.profiles, &uri, {}, &count, &array)),
                  OpcUa_Good);
        ASSERT_EQ(count, c.expected) << (c.uri ? c.uri : "all");
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            const std::string url = OpcUa_String_GetRawString(&array[i].EndpointUrl);
            const std::string transport = OpcUa_String_GetRawString(&array[i].TransportProfileUri);
            // The endpoint's scheme as configured, the client's host.
            const bool https = url.compare(0, 5, "HTTPS") == 0;
            EXPECT_EQ(url, https ? "HTTPS://127.0.0.1:443/b" : "opc.tcp://127.0.0.1:4841/a");
            EXPECT_EQ(transport.find(https ? "https-uabinary" : "uatcp-uasc-uabinary") != std::string::npos, true);
            const std::string policy = OpcUa_String_GetRawString(&array[i].SecurityPolicyUri);
            // The level is a base for the policy and the mode added to it: 10 + 1 = 11 for None,
            // 40 + 2 = 42 and 40 + 3 = 43 for the other policy, so the stronger mode ranks higher.
            EXPECT_EQ(array[i].SecurityLevel, (policy == cB256 ? 40 : 10) + array[i].SecurityMode);
            // The caller owns the answer in two layers: first the contents of each description,
            // then the array that holds them.
            OpcUa_EndpointDescription_Clear(&array[i]);
        }
        OpcUa_Memory_Free(array);
    }
}

// An endpoint that cannot describe itself.
class SilentEndpoint : public QxServerEndpoint {
public:
    // Fails without putting anything in the list, so the caller has to go by the status. Going by
    // the list alone would make this endpoint look like one with no descriptions.
    tagEnumStatusCode getEndpointDescriptions(const OpcUa_String*, std::vector<OpcUa_EndpointDescription*>&,
                                              const std::vector<std::string>&) override {
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    using QxServerEndpoint::openWithoutStack;
};

TEST_F(AdapterEndpoints, AFailedDescriptionLeavesNoHalfAnswer) {
    add("opc.tcp://srv:4841/a", {{cNone, 1}, {cB256, 2}, {cB256, 3}});
    OpcUa_Int32 count = -1;
    OpcUa_EndpointDescription* array = nullptr;
    bool describingFailed = false, succeeded = false;
    // Each round lets one more stack allocation through before they fail, so the failure moves
    // step by step through the whole call until nothing fails. The bound of 3000 ends the loop if
    // success never comes, and the check after the loop reports that.
    for (int allowed = 0; allowed < 3000 && !succeeded; ++allowed) {
        log.clear();
        tagEnumStatusCode status;
        {
            // The failing allocations are confined to the inner block, so that the checks and the
            // clearing below run with working memory again.
            FailingStackAllocations failing(allowed);
            status = FoundationStack::getOpenEndpointDescriptions(nullptr, 0, nullptr, {}, &count, &array);
        }
        // Gathered over the rounds, since only some of them fail while an endpoint is being
        // described; others fail elsewhere in the call.
        describingFailed |= Logged(log, "Failed to get endpoint descriptions list.", NaltoUtil::TraceLevel::Error);
        if (QxStatusIsBad(status)) {
            // Never a partly built answer.
            EXPECT_EQ(code(status), OpcUa_BadOutOfMemory) << allowed;
            // In the first round the count comes in as -1, so the zero here shows that a failed
            // call resets its outputs and does not just leave them.
            EXPECT_EQ(count, 0) << allowed;
            EXPECT_EQ(array, nullptr) << allowed;
            continue;
        }
        succeeded = true;
        ASSERT_EQ(count, 3);
        for (OpcUa_Int32 i = 0; i < count; ++i) OpcUa_EndpointDescription_Clear(&array[i]);
        OpcUa_Memory_Free(array);
    }
    EXPECT_TRUE(succeeded);
    // The failures reached the building of the descriptions, not only the answer's array.
    EXPECT_TRUE(describingFailed);

    // An open endpoint that cannot describe itself fails the whole answer.
    KwCmnPointer<SilentEndpoint> silent(new SilentEndpoint());
    silent->setUrl_API("opc.tcp://srv:4842/b");
    ASSERT_EQ(code(silent->addSecurityConfiguration_API(static_cast<tagEnumMessageSecurityMode>(1), cNone.c_str())), OpcUa_Good);
    ASSERT_EQ(code(silent->openWithoutStack()), OpcUa_Good);
    endpoints.push_back(silent.get());
    log.clear();
    // The endpoint added at the start could still supply its three descriptions. They must be
    // dropped and not handed out as a shorter list that looks complete.
    EXPECT_EQ(code(FoundationStack::getOpenEndpointDescriptions(nullptr, 0, nullptr, {}, &count, &array)),
              OpcUa_BadOutOfMemory);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_TRUE(Logged(log, "Failed to get endpoint descriptions list.", NaltoUtil::TraceLevel::Error));
}

/* An endpoint opens without a trust list; that is worth a Warning only when
 * one of its policies is secured (a None-only endpoint checks no peer's
 * certificate). */
TEST_F(AdapterEndpoints, AnUnsetTrustListWarnsOnlyForASecuredPolicyAndStillOpens) {
    TestPki pki;
    ASSERT_TRUE(pki.ok());
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    // The byte string below points into this vector and does not own the bytes, so the vector must
    // stay alive and unchanged for as long as der is used.
    std::vector<unsigned char> certificate = pki.bytes("leaf.der");
    OpcUa_ByteString der = {static_cast<OpcUa_Int32>(certificate.size()), certificate.data()};
    const std::string secured = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    OpcUa_Endpoint_SecurityPolicyConfiguration policies[2];
    for (OpcUa_Endpoint_SecurityPolicyConfiguration& p : policies) {
        OpcUa_String_Initialize(&p.sSecurityPolicyUri);
        p.pbsClientCertificate = OpcUa_Null;
    }
    OpcUa_String_AttachReadOnly(&policies[0].sSecurityPolicyUri, cNone.c_str());
    policies[0].uMessageSecurityModes = 1;
    OpcUa_String_AttachReadOnly(&policies[1].sSecurityPolicyUri, secured.c_str());
    policies[1].uMessageSecurityModes = 2;
    // The policy count picks a prefix of the array above: 1 passes None alone, 2 adds the secured
    // policy. Of the four combinations one warns, the secured policy without a trust list.
    const struct {
        bool trustList;
        unsigned int policyCount;  // None only, or None and a secured one
        bool warns;
    } cases[] = {{false, 1, false}, {false, 2, true}, {true, 1, false}, {true, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.trustList) + " " + std::to_string(c.policyCount));
        const std::string trustList = c.trustList ? pki.path("trusted") : std::string();
        ASSERT_EQ(code(stack->initializePKI(trustList, "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")), OpcUa_Good);
        OpcUa_Key key;
        OpcUa_Key_Initialize(&key);
        ASSERT_EQ(code(stack->loadPrivateKey(key, pki.path("leaf.key"), "")), OpcUa_Good);
        OpcUa_Endpoint* handle = nullptr;
        ASSERT_EQ(code(FoundationStack::stackCreateEndpoint(&handle)), OpcUa_Good);
        // Cleared after the PKI set-up and the key loading, so the check below judges just what
        // opening the endpoint logs.
        log.clear();
        // Port 0 lets the system choose a free port, so the test does not collide with a server
        // already running on the machine.
        EXPECT_EQ(code(FoundationStack::stackOpenEndpoint(handle, "opc.tcp://127.0.0.1:0", false, &der, &key,
                                                          c.policyCount, policies)),
                  OpcUa_Good);
        EXPECT_EQ(Logged(log, "The CertificateTrustListLocation is not set!", NaltoUtil::TraceLevel::Warning), c.warns);
        // Taken down in the reverse order of the set-up: the endpoint is closed and deleted before
        // the key it was opened with is cleared and the PKI provider ends. Each case then starts
        // from a fresh state.
        EXPECT_EQ(code(FoundationStack::stackCloseEndpoint(handle)), OpcUa_Good);
        FoundationStack::stackDeleteEndpoint(&handle);
        EXPECT_EQ(handle, nullptr);
        OpcUa_Key_Clear(&key);
        stack->terminatePKI();
    }
}

// ---------------------------------------------------------------- PKI at work

class PkiAtWork : public AdapterEndpoints {
protected:
    void SetUp() override {
        AdapterEndpoints::SetUp();
        ASSERT_TRUE(pki.ok());
        stack = FoundationStack::instance();
        certificate = pki.bytes("leaf.der");
        // Refers to the bytes held by the certificate member, which therefore must not be changed
        // while a test uses der.
        der = {static_cast<OpcUa_Int32>(certificate.size()), certificate.data()};
    }
    // The provider and the reference to the adapter have to go before the base class ends the
    // library beneath them.
    void TearDown() override {
        stack->terminatePKI();
        stack = nullptr;
        AdapterEndpoints::TearDown();
    }
    // Sets where the application wants rejected certificates kept; an empty folder name leaves
    // that location unset. It does not create the folder or set up a provider, so a test needs
    // initializePKI as well.
    void rejectInto(const std::string& folder) {
        PkiStoreConfigurationStruct configuration;
        StructHelpers::CopyString(configuration.m_certificateTrustListLocation, pki.path("trusted").c_str());
        if (!folder.empty()) StructHelpers::CopyString(configuration.m_rejectedCertificateLocation, folder.c_str());
        ASSERT_EQ(code(app->setPkiStoreConfiguration_API(&configuration)), OpcUa_Good);
    }
    TestPki pki;
    KwCmnPointer<FoundationStack> stack;
    std::vector<unsigned char> certificate;
    OpcUa_ByteString der;
};

TEST_F(PkiAtWork, ValidationNeedsAProvider) {
    // SetUp fetches the adapter but makes no provider, so validation has nothing to ask and
    // answers with an internal error, not with a verdict on the certificate.
    EXPECT_EQ(code(stack->validateCertificate(&der)), OpcUa_BadInternalError);
    ASSERT_EQ(code(stack->initializePKI(pki.path("trusted"), pki.path("issuers"), "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
              OpcUa_Good);
    EXPECT_EQ(code(stack->validateCertificate(&der)), OpcUa_Good);
    const std::string thumbprint = stack->getCertificateThumbPrint(&der);
    EXPECT_EQ(thumbprint.size(), 59u);  // 20 bytes, two digits each, 19 blanks
    OpcUa_ByteString empty = {0, nullptr};
    EXPECT_EQ(stack->getCertificateThumbPrint(&empty), "");
    // Set-up with the type None succeeds, so the failure shows only at the first use: the store
    // cannot be opened. The status differs from the one for a missing provider, so the two states
    // can be told apart.
    ASSERT_EQ(code(stack->initializePKI("", "", "", OpcUa_P_PKI_Type_None, 0, false, "")), OpcUa_Good);
    log.clear();
    EXPECT_EQ(code(stack->validateCertificate(&der)), OpcUa_BadNotSupported);
    EXPECT_TRUE(Logged(log, "Failed to open certificate store.", NaltoUtil::TraceLevel::Error));
    EXPECT_EQ(stack->getCertificateThumbPrint(&der), "");
}

TEST_F(PkiAtWork, AnOverrideStoreWithoutItsRecordIsRefused) {
    // The override PKI type gets no record of functions from the set-up, so its provider cannot be made.
    EXPECT_EQ(code(stack->initializePKI(pki.path("trusted"), "", "", OpcUa_P_PKI_Type_Override, 0, true, "")),
              OpcUa_BadInvalidArgument);
    EXPECT_TRUE(Logged(log, "Failed to create PKI provider", NaltoUtil::TraceLevel::Error));
    // A refused set-up leaves no trace: true was passed above, yet the getter reports false, and
    // validation answers as it does before any set-up.
    EXPECT_FALSE(stack->getCheckUrlMatch());
    EXPECT_EQ(code(stack->validateCertificate(&der)), OpcUa_BadInternalError);
}

TEST_F(PkiAtWork, RejectedCertificatesByThumbprint) {
    ASSERT_EQ(code(stack->initializePKI(pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
              OpcUa_Good);
    const std::string folder = pki.path("rejected");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    // No location: nothing.
    rejectInto("");
    stack->storeRejectedCertificate(&der);
    EXPECT_TRUE(FilesIn(folder).empty());

    rejectInto(folder);
    stack->storeRejectedCertificate(&der);
    // The same certificate a second time. The file is named after the thumbprint, so one file is
    // expected and not two.
    stack->storeRejectedCertificate(&der);
    const std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    std::string expected = stack->getCertificateThumbPrint(&der);
    // The thumbprint is written with blanks between the bytes, 59 characters; without its 19
    // blanks the 40 digits remain that form the file name.
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    EXPECT_EQ(files[0], expected + ".der");
    // Position 40 is the dot of the extension, so the 40 characters before it are all lower-case
    // hex digits.
    EXPECT_EQ(files[0].find_first_not_of("0123456789abcdef"), 40u);
    EXPECT_EQ(pki.bytes("rejected/" + files[0]), certificate);
    EXPECT_TRUE(Logged(log, "Dumping certificate to: '", NaltoUtil::TraceLevel::Info));

    // Without a thumbprint (no provider) no ".der" file appears.
    stack->terminatePKI();
    // Empties the folder but keeps it, so that a file written by the next call would be seen.
    ASSERT_EQ(std::system(("rm -f '" + folder + "'/*").c_str()), 0);
    stack->storeRejectedCertificate(&der);
    EXPECT_TRUE(FilesIn(folder).empty());

    // A folder gone missing: logged, not made.
    ASSERT_EQ(code(stack->initializePKI(pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
              OpcUa_Good);
    // rmdir succeeds on an empty folder only, which the check above has just established.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    log.clear();
    stack->storeRejectedCertificate(&der);
    EXPECT_TRUE(Logged(log, "Failed to open trace file: '" + folder + "/", NaltoUtil::TraceLevel::Error));
    struct stat info;
    // Reading the folder back through FilesIn would not do here, as it gives an empty list for a
    // missing folder too. stat shows that the call has not created it.
    EXPECT_NE(stat(folder.c_str(), &info), 0);
}

/* A peer that presents fresh certificates must not fill the disk: the folder
 * keeps at most so many certificates and bytes, the oldest leaving first, and
 * only so many are written in a window. */
TEST_F(PkiAtWork, RejectedFolderIsBoundedOldestFirstAndRateLimited) {
    ASSERT_EQ(code(stack->initializePKI(pki.path("trusted"), "", "", OpcUa_P_PKI_Type_OpenSSL, 0, false, "")),
              OpcUa_Good);
    const std::string folder = pki.path("rejected");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    rejectInto(folder);
    // A file that is not a stored certificate. It must survive each clean-up and must not use up a
    // place: the first case keeps three certificates beside it under a limit of three.
    std::ofstream(folder + "/notes.txt") << "not ours";
    // Both lists share an index: names[i] is the file name under which made[i] is stored. The
    // cases below refer to certificates by that number.
    std::vector<std::vector<unsigned char>> made;
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        const std::string file = "fresh" + std::to_string(i);
        // Each call makes a new key and a new self-signed certificate, so the five thumbprints
        // differ. It needs the openssl command on the machine's path.
        ASSERT_EQ(std::system(("cd '" + pki.dir() + "' && openssl req -x509 -newkey ec -pkeyopt "
                               "ec_paramgen_curve:prime256v1 -nodes -keyout " + file + ".key -outform DER -out " +
                               file + ".der -subj /CN=" + file + " -days 1 >/dev/null 2>&1")
                                  .c_str()),
                  0);
        made.push_back(pki.bytes(file + ".der"));
        OpcUa_ByteString bytes = {static_cast<OpcUa_Int32>(made.back().size()), made.back().data()};
        std::string name = stack->getCertificateThumbPrint(&bytes);
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        ASSERT_FALSE(name.empty());
        names.push_back(name + ".der");
    }
    // Stores certificate i and then waits, so that two files do not carry the same time. Without
    // the pause the oldest file could not be told from the next and the order of removal would be
    // open.
    auto store = [&](int i) {
        OpcUa_ByteString bytes = {static_cast<OpcUa_Int32>(made[i].size()), made[i].data()};
        stack->storeRejectedCertificate(&bytes);
        // file times may be as coarse as the scheduler's tick
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    auto stored = [&] {
        std::vector<std::string> files = FilesIn(folder);
        std::sort(files.begin(), files.end());
        return files;
    };
    // Builds the expected listing: the certificates named by the case and the foreign file, sorted
    // in the same way as the listing from disk.
    auto expect = [&](std::vector<std::string> files) {
        files.push_back("notes.txt");
        std::sort(files.begin(), files.end());
        return files;
    };
    // Removes just the certificates made here and leaves the foreign file. Names that are not in
    // the folder are passed over, as the result of remove is ignored.
    auto clear = [&] {
        for (const std::string& name : names) std::remove((folder + "/" + name).c_str());
    };
    // The limits are, in order, the number of certificates, their total bytes, the writes in a
    // window and the window in milliseconds. Zero bytes sets no byte bound, as the cases that
    // store files with it show. The numbers in stores and kept are indexes into the certificates
    // made above.
    struct Case {
        const char* what;
        FoundationStack::RejectedCertificateLimits limits;
        std::vector<int> stores;
        std::vector<int> kept;
        const char* logged;
    };
    // One byte less than the first three together, as used below, means that three never fit. When
    // the third arrives the oldest has to go, and the other two stay.
    const unsigned long long first3 = made[0].size() + made[1].size() + made[2].size();
    // In the case of two writes, 0 and 1 use up the window, 2 and 3 are turned away, and the last
    // 0 is already in the folder. In the last case the second store of 4 needs no write, so a
    // limit of one is enough.
    const std::vector<Case> cases = {
        {"three certificates at most", {3, 0, 100, 60000}, {0, 1, 2, 3, 4}, {2, 3, 4}, "Rejected certificate folder '"},
        {"bytes of two", {100, first3 - 1, 100, 60000}, {0, 1, 2}, {1, 2}, "Rejected certificate folder '"},
        {"a certificate above the byte bound", {100, 10, 100, 60000}, {0}, {}, "Rejected certificate not stored: its "},
        {"two writes a minute", {100, 0, 2, 60000}, {0, 1, 2, 3, 0}, {0, 1}, "Rejected certificates not stored: 2 "},
        {"a stored one is not written again", {100, 0, 1, 60000}, {4, 4}, {4}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        // Setting the limits also starts a new count of writes. The case with two writes a minute
        // gets both of them, although the case with the byte bound has written three files moments
        // before.
        stack->setRejectedCertificateLimits(c.limits);
        log.clear();
        for (int i : c.stores) store(i);
        std::vector<std::string> kept;
        for (int i : c.kept) kept.push_back(names[i]);
        EXPECT_EQ(stored(), expect(kept));
        // A null text means that the case makes no statement about the log; it does not check that
        // nothing was logged.
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(log, c.logged, NaltoUtil::TraceLevel::Warning));
        }
    }
    // The last case has left certificate 4 in the folder, so its content can be compared: the file
    // holds the whole certificate, byte for byte.
    EXPECT_EQ(pki.bytes("rejected/" + names[4]), made[4]);

    // A window that has passed lets the next writes through. The window is long
    // enough that the two stores fall inside it on a loaded machine.
    clear();
    // One write per 1500 ms: certificate 0 takes it and 1 is refused. After a wait of 1600 ms the
    // window is over, and the same certificate 1 is written.
    stack->setRejectedCertificateLimits({100, 0, 1, 1500});
    store(0);
    store(1);
    EXPECT_EQ(stored(), expect({names[0]}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    store(1);
    EXPECT_EQ(stored(), expect({names[0], names[1]}));
    // The adapter is the shared instance, so the default limits are put back for whatever runs
    // after this test.
    stack->setRejectedCertificateLimits(FoundationStack::RejectedCertificateLimits());
}

TEST(FoundationStackPki, SoftwareCertificatesAreAllGood) {
    // Keeps the stack up for the whole test, because the results come from the stack's memory and
    // are freed through it at the end.
    StackTest::StackUp up;
    OpcUa_SignedSoftwareCertificate certificates[2];
    // Zero-filled entries carry neither data nor a signature, and each still gets Good: the answer
    // depends on their number, not on their content.
    memset(certificates, 0, sizeof(certificates));
    OpcUa_Int32 count = 0, diagnosticCount = 5;
    OpcUa_StatusCode* results = nullptr;
    // An address that must not be used, like the 5 in the count above. Both have to be overwritten
    // with null and zero, so a call that leaves its diagnostics unset is noticed.
    OpcUa_DiagnosticInfo* diagnostics = reinterpret_cast<OpcUa_DiagnosticInfo*>(1);
    ASSERT_EQ(code(FoundationStack::validateSoftwareCertificates(2, certificates, &count, &results, &diagnosticCount,
                                                                 &diagnostics)),
              OpcUa_Good);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(results[0], OpcUa_Good);
    EXPECT_EQ(results[1], OpcUa_Good);
    EXPECT_EQ(diagnosticCount, 0);
    EXPECT_EQ(diagnostics, nullptr);
    // The array of results belongs to the caller, who frees it. There are no diagnostics to free.
    OpcUa_Memory_Free(results);
}

}  // namespace

}  // namespace foundationstack_server_test
