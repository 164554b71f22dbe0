// A server in this process (started through the flat functions, the test's
// service slots) and the stack's own client channel over loopback. Each Read
// is completed on a thread of the test's own, where the answer is then made:
// serverEndRead, the response's record and encoding, the secure stream's
// chunks and their send. On that thread alone the n-th stack allocation from
// the completion on fails, for every n the road has. Whatever allocation
// fails, the client hears of it: a ServiceFault BadOutOfMemory, an abort
// chunk of the request (BadOutOfMemory), or, where not even that could be
// sent, the end of its connection with an ERR BadOutOfMemory; never a request
// left without an answer on a channel that stays open.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/application/qxapplication.h"
#include "interop/flat_server_setup.h"
#include "opcua_clientapi.h"
#include "opcua_p_interface.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"
#include "tests/core/stackadapter/loopback_server.h"
#include "utils/stack_client_session.h"
#include "utils/test_session_application.h"
#include "utils/wait_until.h"

namespace response_memory_loopback_test {

namespace {

const char* const cClientUri = "urn:ostrik:test:response_memory";
// Items of each Read: ServerStatus values of about 200 bytes each, at the
// smallest chunk size more than one chunk.
constexpr OpcUa_UInt32 cItems = 160;
constexpr OpcUa_UInt32 cChunkSize = 8192;

/* The stack's allocator with a countdown per thread: a thread armed with n
 * has its n-th allocation (and reallocation) fail, and with g_allLater every
 * later one too; every other thread, and an unarmed one, allocates as ever. */
// The n the next reader thread is armed with, and whether an armed allocation failed.
std::atomic<int> g_failAt{0};
std::atomic<bool> g_allLater{false};
std::atomic<bool> g_failureHappened{false};

struct ArmedAllocations {
    static inline OpcUa_Port_CallTable* real = nullptr;
    static inline OpcUa_Port_CallTable table;
    static inline thread_local int left = 0;
    static inline thread_local bool allLater = false;

    static bool fails() {
        if (left <= 0) return false;
        if (--left > 0) return false;
        g_failureHappened = true;
        // The countdown stays at its end: every later allocation fails as well.
        if (allLater) left = 1;
        return true;
    }
    static OpcUa_Void* allocate(OpcUa_UInt32 size) { return fails() ? nullptr : real->MemAlloc(size); }
    static OpcUa_Void* reallocate(OpcUa_Void* block, OpcUa_UInt32 size) {
        return fails() ? nullptr : real->MemReAlloc(block, size);
    }
    static void install() {
        real = OpcUa_ProxyStub_g_PlatformLayerCalltable;
        table = *real;
        table.MemAlloc = &allocate;
        table.MemReAlloc = &reallocate;
        OpcUa_ProxyStub_g_PlatformLayerCalltable = &table;
    }
};

using stackadapter_loopback::Client;

class ResponseMemory : public ::testing::Test, protected stackadapter_loopback::Server {
protected:
    void SetUp() override {
        start("ostrik_response_memory_", "urn:ostrik:response_memory", [] {
            // Before the application's threads and the endpoint's start: they see the table from their start.
            ArmedAllocations::install();
            TestServiceApplication::readOnThreadStartingWith([] {
                ArmedAllocations::left = g_failAt.load();
                ArmedAllocations::allLater = g_allLater.load();
            });
        });
        if (HasFatalFailure()) return;
        // Each closed connection leaves its session until its timeout: the sweep makes hundreds.
        ASSERT_EQ(static_cast<unsigned int>(QxApplication::instance()->setMaxSessions_API(100000)), 0u);
        // The client's HEL asks for the smallest chunks: the answer takes several.
        OpcUa_ProxyStub_g_Configuration.iTcpConnection_DefaultChunkSize = static_cast<OpcUa_Int32>(cChunkSize);
        FlatServerSetup::OpenNoneEndpoint(m_application, &m_endpoint, &m_url);
    }
    void TearDown() override {
        m_client.reset();
        stop();
    }

    // A new channel under None with an activated session; false (and a failed test) when refused.
    bool connect() {
        m_client.reset(new Client());
        if (!connectNone(m_client.get())) return false;
        const std::string refused =
            StackClientSession::OpenAnonymous(m_client->channel, m_url, cClientUri, "memory", m_client->token);
        EXPECT_EQ(refused, "");
        return refused.empty();
    }

    struct Answer {
        OpcUa_StatusCode status = OpcUa_Bad;  // the call's
        OpcUa_StatusCode serviceResult = OpcUa_Bad;
        OpcUa_Int32 results = -1;
    };
    // A Read of cItems ServerStatus values, its answer awaited for at most the timeout hint.
    Answer read() {
        OpcUa_RequestHeader header = StackClientSession::OpeningHeader(m_client->token, 3);
        header.TimeoutHint = 10000;
        OpcUa_ReadValueId items[cItems];
        for (OpcUa_ReadValueId& item : items) {
            OpcUa_ReadValueId_Initialize(&item);
            item.NodeId.Identifier.Numeric = 2256;  // Server_ServerStatus
            item.AttributeId = 13;
        }
        OpcUa_ReadResponse response;
        OpcUa_ReadResponse_Initialize(&response);
        Answer answer;
        answer.status = OpcUa_ClientApi_Read(m_client->channel, &header, 0, OpcUa_TimestampsToReturn_Neither,
                                             cItems, items, &response.ResponseHeader, &response.NoOfResults,
                                             &response.Results, &response.NoOfDiagnosticInfos,
                                             &response.DiagnosticInfos);
        answer.serviceResult = response.ResponseHeader.ServiceResult;
        answer.results = response.NoOfResults;
        OpcUa_ReadResponse_Clear(&response);
        return answer;
    }

    std::unique_ptr<Client> m_client;
};

class ResponseMemorySweep : public ResponseMemory, public ::testing::WithParamInterface<bool> {};

/* Param false: one allocation fails; true: it and every later one of the
 * road (the fault's own chunk then finds no memory either). */
TEST_P(ResponseMemorySweep, EveryAllocationThatFailsOnTheWayOfAnAnswerIsHeardByTheClient) {
    g_allLater = GetParam();
    ASSERT_TRUE(connect());
    g_failAt = 0;
    Answer whole = read();
    ASSERT_EQ(whole.status, OpcUa_Good);
    ASSERT_EQ(whole.serviceResult, OpcUa_Good);
    ASSERT_EQ(whole.results, static_cast<OpcUa_Int32>(cItems));

    int faults = 0, aborts = 0, closed = 0, served = 0;
    for (int n = 1; n < 20000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        if (m_client->gone) {
            ASSERT_TRUE(connect());
        }
        g_failureHappened = false;
        g_failAt = n;
        const Answer answer = read();
        g_failAt = 0;
        if (OpcUa_IsGood(answer.status) && OpcUa_IsGood(answer.serviceResult)) {
            // An item's own value that found no memory, or a spare block in its place: a whole answer all the same.
            EXPECT_EQ(answer.results, static_cast<OpcUa_Int32>(cItems));
            ++served;
            // Nothing failed: the road has fewer allocations.
            if (!g_failureHappened) break;
            continue;
        }
        if (OpcUa_IsGood(answer.status)) {
            EXPECT_EQ(answer.serviceResult, OpcUa_BadOutOfMemory) << "a ServiceFault of another status";
            ++faults;
            continue;
        }
        if (answer.status == OpcUa_BadOutOfMemory) {
            ++aborts;  // the abort chunk's status, the channel stays
            EXPECT_FALSE(m_client->gone);
            continue;
        }
        // Otherwise the connection ended, with an ERR that says why.
        ASSERT_TRUE(WaitUntil([this] { return m_client->gone.load(); }))
            << "no answer (" << std::hex << answer.status << ") and the channel left open";
        // When every later allocation fails, the ERR's own message finds no memory either: the close alone tells.
        if (!GetParam()) {
            EXPECT_EQ(m_client->why.load(), OpcUa_BadOutOfMemory) << std::hex << m_client->why.load();
        }
        ++closed;
    }
    EXPECT_GT(faults + closed, 0);
    RecordProperty("served", served);
    RecordProperty("faults", faults);
    RecordProperty("aborts", aborts);
    RecordProperty("closed", closed);
    // After the sweep the server serves as before.
    if (m_client->gone) {
        ASSERT_TRUE(connect());
    }
    whole = read();
    EXPECT_EQ(whole.status, OpcUa_Good);
    EXPECT_EQ(whole.serviceResult, OpcUa_Good);
    g_allLater = false;
}

INSTANTIATE_TEST_SUITE_P(Failures, ResponseMemorySweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AndEveryLaterOne") : std::string("One");
                         });

}  // namespace

}  // namespace response_memory_loopback_test
