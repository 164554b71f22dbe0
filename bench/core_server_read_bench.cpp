/* Read against the example server examples/core_server, started as a process
 * of its own on loopback: our stack client with an anonymous session under
 * security None, Read of one node with one request outstanding (requests/s)
 * and of 1000 nodes per request (nodes/s). The server's CPU share is its
 * user and system time (from /proc/PID/stat) over the wall time of the
 * timed loop, in cores, and per node read in microseconds. Printed, never
 * asserted.
 *
 * When the counting module (bench/preload) is built, the server runs with it
 * preloaded, and after each timed loop a counted pass of the same requests
 * prints per node read the server's heap allocations (allocs/node), its
 * lock operations of every layer (mutex_locks/node), those of the core's
 * recursive locks (core_locks/node) and, per request, those of the
 * process-wide locks (global_locks/request). Counting is off while timing.
 *
 * With CORE_SERVER_READ_SINGLE_LOOP=1 the server serves its connections
 * from the listener's one loop (--single-loop) instead of a thread each.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise every
 * benchmark is skipped with the reason. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/core_server_peer.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "tests/utils/stack_client_session.h"

namespace {

using BenchPeer::EndCall;
using BenchPeer::Header;

struct Fixture {
    BenchPeer::Peer peer;
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    std::string error;
};

Fixture g_fixture;

bool SetUp()
{
    Fixture& f = g_fixture;
    OpcUa_NodeId_Initialize(&f.token);
    const char* singleLoop = std::getenv("CORE_SERVER_READ_SINGLE_LOOP");
    std::vector<std::string> flags;
    if (singleLoop != nullptr && std::string(singleLoop) == "1") flags.push_back("--single-loop");
    f.error = f.peer.start(flags);
    if (f.error.empty()) f.error = f.peer.connectNone(f.channel);
    if (!f.error.empty()) return false;
    f.error = StackClientSession::OpenAnonymous(f.channel, f.peer.url(), "urn:ostrik:core_server_read_bench",
                                                "read bench", f.token);
    return f.error.empty();
}

void TearDown()
{
    Fixture& f = g_fixture;
    BenchPeer::Peer::closeChannel(f.channel, &f.token);
    OpcUa_NodeId_Clear(&f.token);
    f.peer.stop();
}

/* A counted pass of requests calls of call (each one request of nodes
 * nodes), printed per node read and per request; nothing when the counting
 * module is not built. */
template <class Call>
void CountedPass(benchmark::State& state, int requests, int nodesPerRequest, const char* name, Call call)
{
    Fixture& f = g_fixture;
    if (f.peer.counts() == nullptr) return;
    BenchCounting::Page& page = *f.peer.counts();
    const std::uint64_t allocations = page.allocations, mutexes = page.mutexLocks, core = page.coreLocks,
                        global = page.globalLocks;
    std::uint64_t byGlobal[8];
    for (int i = 0; i < 8; ++i) byGlobal[i] = page.byGlobal[i];
    page.enabled = 1;
    bool ok = true;
    for (int i = 0; i < requests && ok; ++i) ok = call();
    page.enabled = 0;
    if (!ok) {
        state.SkipWithError("a counted request failed");
        return;
    }
    const double nodes = static_cast<double>(requests) * nodesPerRequest;
    state.counters["allocs/node"] = static_cast<double>(page.allocations - allocations) / nodes;
    state.counters["mutex_locks/node"] = static_cast<double>(page.mutexLocks - mutexes) / nodes;
    state.counters["core_locks/node"] = static_cast<double>(page.coreLocks - core) / nodes;
    state.counters["global_locks/request"] = static_cast<double>(page.globalLocks - global) / requests;
    // Which process-wide locks, per request, on the error stream (once per run).
    std::fprintf(stderr, "%s/%d process-wide lock acquisitions per request:", name, nodesPerRequest);
    for (int i = 0; i < 8; ++i)
        std::fprintf(stderr, " %s %.2f", BenchCounting::kGlobalNames[i],
                     static_cast<double>(page.byGlobal[i] - byGlobal[i]) / requests);
    std::fprintf(stderr, "\n");
}

/* The loop of a one-node service: call timed (requests/s), then counted
 * over 2000 requests; what failed is named. */
template <class Call>
void TimedAndCounted(benchmark::State& state, const char* name, const char* failure, Call call)
{
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError(failure);
            return;
        }
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    CountedPass(state, 2000, 1, name, call);
}

/* range(0): the nodes per request, each the attribute (Value, or BrowseName
 * for BM_ReadBrowseName) of one of the Demo variables in turn (and the
 * server's CurrentTime). */
void ReadNodes(benchmark::State& state, OpcUa_UInt32 attributeId, const char* name)
{
    Fixture& f = g_fixture;
    if (!f.error.empty() || f.channel == OpcUa_Null) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const int ns = f.peer.server().demoNamespace();
    const char* names[] = {"Demo.Int32", "Demo.Double", "Demo.String", "Demo.UInt32Array"};
    std::vector<OpcUa_ReadValueId> nodes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        OpcUa_ReadValueId_Initialize(&nodes[i]);
        nodes[i].AttributeId = attributeId;
        if (i % 5 == 4) {
            nodes[i].NodeId.Identifier.Numeric = 2258;  // CurrentTime
            continue;
        }
        nodes[i].NodeId.NamespaceIndex = static_cast<OpcUa_UInt16>(ns);
        nodes[i].NodeId.IdentifierType = OpcUa_IdentifierType_String;
        OpcUa_String_AttachReadOnly(&nodes[i].NodeId.Identifier.String, names[i % 5]);
    }
    auto read = [&]() -> bool {
        OpcUa_RequestHeader header = Header(&f.token);
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_Int32 resultCount = 0, infoCount = 0;
        OpcUa_DataValue* results = OpcUa_Null;
        OpcUa_DiagnosticInfo* infos = OpcUa_Null;
        const OpcUa_StatusCode status =
            OpcUa_ClientApi_Read(f.channel, &header, 0, OpcUa_TimestampsToReturn_Both, count, nodes.data(), &response,
                                 &resultCount, &results, &infoCount, &infos);
        bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult) && resultCount == count;
        for (OpcUa_Int32 i = 0; i < resultCount; ++i) {
            ok = ok && OpcUa_IsGood(results[i].StatusCode);
            OpcUa_DataValue_Clear(&results[i]);
        }
        OpcUa_Memory_Free(results);
        EndCall(&header, &response, infos, infoCount);
        return ok;
    };
    if (!read()) {
        state.SkipWithError("the first Read failed");
        return;
    }
    const double cpuBefore = f.peer.cpuSeconds();
    const long long faultsBefore = BenchPeer::ProcessMinorFaults(f.peer.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!read()) {
            state.SkipWithError("a Read failed");
            break;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    /* Pages the kernel handed the server afresh per request: a heap that gives
     * its top back after each large Read and grows again pays for them in
     * system time. */
    const long long faults = BenchPeer::ProcessMinorFaults(f.peer.pid()) - faultsBefore;
    state.counters["server_minflt/request"] =
        state.iterations() > 0 && faultsBefore >= 0 ? static_cast<double>(faults) / static_cast<double>(state.iterations()) : 0;
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
    const double serverCpu = f.peer.cpuSeconds() - cpuBefore;
    state.counters["server_cpu_cores"] = wall > 0 ? serverCpu / wall : 0;
    // The server's processor time per node read: steadier than the rates on a busy machine.
    state.counters["server_cpu_us/node"] =
        state.iterations() > 0 ? serverCpu * 1e6 / (static_cast<double>(state.iterations()) * count) : 0;
    // The same requests again, counted: about 20,000 nodes.
    CountedPass(state, count >= 1000 ? 20 : 2000, count, name, read);
}

void BM_Read(benchmark::State& state) { ReadNodes(state, 13, "BM_Read"); }

BENCHMARK(BM_Read)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The BrowseName instead of the Value: a text attribute copied under the lifetime lock.
void BM_ReadBrowseName(benchmark::State& state) { ReadNodes(state, 3, "BM_ReadBrowseName"); }

BENCHMARK(BM_ReadBrowseName)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

/* value written to Demo.Int32 in one request; false unless it was Good. */
bool WriteDemoInt32(OpcUa_Int32 number)
{
    Fixture& f = g_fixture;
    OpcUa_WriteValue value;
    OpcUa_WriteValue_Initialize(&value);
    value.NodeId = BenchPeer::DemoNode(f.peer.server().demoNamespace(), "Demo.Int32");
    value.AttributeId = 13;
    value.Value.Value.Datatype = OpcUaType_Int32;
    value.Value.Value.Value.Int32 = number;
    return BenchPeer::WriteOne(f.channel, f.token, value);
}

/* One Int32 written to Demo.Int32 per request, one request outstanding:
 * the same counts per request (a node each). */
void BM_Write(benchmark::State& state)
{
    Fixture& f = g_fixture;
    if (!f.error.empty() || f.channel == OpcUa_Null) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    OpcUa_Int32 next = 0;
    TimedAndCounted(state, "BM_Write", "a Write failed", [&]() -> bool { return WriteDemoInt32(++next); });
}
BENCHMARK(BM_Write)->UseRealTime()->Unit(benchmark::kMicrosecond);

/* The Objects folder browsed (every reference, forward) per request, one
 * request outstanding: the same counts per request (a node each). */
void BM_Browse(benchmark::State& state)
{
    Fixture& f = g_fixture;
    if (!f.error.empty() || f.channel == OpcUa_Null) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    OpcUa_BrowseDescription description;
    OpcUa_BrowseDescription_Initialize(&description);
    description.NodeId.Identifier.Numeric = 85;  // Objects
    description.BrowseDirection = OpcUa_BrowseDirection_Forward;
    description.IncludeSubtypes = OpcUa_True;
    description.ResultMask = 0x3F;
    OpcUa_ViewDescription view;
    OpcUa_ViewDescription_Initialize(&view);
    auto browse = [&]() -> bool {
        OpcUa_RequestHeader header = Header(&f.token);
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_Int32 resultCount = 0, infoCount = 0;
        OpcUa_BrowseResult* results = OpcUa_Null;
        OpcUa_DiagnosticInfo* infos = OpcUa_Null;
        const OpcUa_StatusCode status = OpcUa_ClientApi_Browse(f.channel, &header, &view, 0, 1, &description,
                                                               &response, &resultCount, &results, &infoCount, &infos);
        const bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult) && resultCount == 1 &&
                        OpcUa_IsGood(results[0].StatusCode);
        for (OpcUa_Int32 i = 0; i < resultCount; ++i) OpcUa_BrowseResult_Clear(&results[i]);
        OpcUa_Memory_Free(results);
        EndCall(&header, &response, infos, infoCount);
        return ok;
    };
    TimedAndCounted(state, "BM_Browse", "a Browse failed", browse);
}
BENCHMARK(BM_Browse)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One Read of ServerDiagnostics.SubscriptionDiagnosticsArray (whatever it answers).
void ReadSubscriptionDiagnostics()
{
    Fixture& f = g_fixture;
    OpcUa_ReadValueId node;
    OpcUa_ReadValueId_Initialize(&node);
    node.AttributeId = 13;
    node.NodeId.Identifier.Numeric = 2290;
    BenchPeer::ReadOne(f.channel, f.token, node, nullptr, OpcUa_TimestampsToReturn_Neither);
}

/* A data change of one item: Demo.Int32 written (one Write, as BM_Write)
 * and Publish requests sent one at a time until the one that brings the
 * change back (a subscription of 10 ms, the item sampling as fast as the
 * server allows, queue 1). The counts are per change delivered and include
 * the Write: BM_Write's own counts are its share. */
void BM_Publish(benchmark::State& state)
{
    Fixture& f = g_fixture;
    if (!f.error.empty() || f.channel == OpcUa_Null) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    OpcUa_UInt32 subscription = 0;
    {
        OpcUa_RequestHeader header = Header(&f.token);
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_UInt32 lifetime = 0, keepAlive = 0;
        OpcUa_Double revised = 0;
        const OpcUa_StatusCode status = OpcUa_ClientApi_CreateSubscription(
            f.channel, &header, 10, 3000, 10, 0, OpcUa_True, 0, &response, &subscription, &revised, &lifetime,
            &keepAlive);
        if (OpcUa_IsBad(status) || OpcUa_IsBad(response.ServiceResult)) subscription = 0;
        OpcUa_ResponseHeader_Clear(&response);
        OpcUa_RequestHeader_Clear(&header);
    }
    bool made = subscription != 0;
    if (made) {
        OpcUa_MonitoredItemCreateRequest item;
        OpcUa_MonitoredItemCreateRequest_Initialize(&item);
        item.ItemToMonitor.AttributeId = 13;
        item.ItemToMonitor.NodeId.NamespaceIndex = static_cast<OpcUa_UInt16>(f.peer.server().demoNamespace());
        item.ItemToMonitor.NodeId.IdentifierType = OpcUa_IdentifierType_String;
        OpcUa_String_AttachReadOnly(&item.ItemToMonitor.NodeId.Identifier.String, "Demo.Int32");
        item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        item.RequestedParameters.ClientHandle = 1;
        item.RequestedParameters.SamplingInterval = 0;
        item.RequestedParameters.QueueSize = 1;
        item.RequestedParameters.DiscardOldest = OpcUa_True;
        OpcUa_RequestHeader header = Header(&f.token);
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_Int32 resultCount = 0, infoCount = 0;
        OpcUa_MonitoredItemCreateResult* results = OpcUa_Null;
        OpcUa_DiagnosticInfo* infos = OpcUa_Null;
        const OpcUa_StatusCode status =
            OpcUa_ClientApi_CreateMonitoredItems(f.channel, &header, subscription, OpcUa_TimestampsToReturn_Both, 1,
                                                 &item, &response, &resultCount, &results, &infoCount, &infos);
        made = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult) && resultCount == 1 &&
               OpcUa_IsGood(results[0].StatusCode);
        for (OpcUa_Int32 i = 0; i < resultCount; ++i) OpcUa_MonitoredItemCreateResult_Clear(&results[i]);
        OpcUa_Memory_Free(results);
        EndCall(&header, &response, infos, infoCount);
    }
    OpcUa_SubscriptionAcknowledgement ack{subscription, 0};
    bool acknowledge = false;
    // Publish requests one at a time until one brings a data change (at most 100 keep-alives or empty answers).
    auto publish = [&]() -> bool {
        for (int tries = 0; tries < 100; ++tries) {
            OpcUa_RequestHeader header = Header(&f.token);
            OpcUa_ResponseHeader response;
            OpcUa_ResponseHeader_Initialize(&response);
            OpcUa_UInt32 id = 0;
            OpcUa_Int32 availableCount = 0, resultCount = 0, infoCount = 0;
            OpcUa_UInt32* available = OpcUa_Null;
            OpcUa_Boolean more = OpcUa_False;
            OpcUa_NotificationMessage message;
            OpcUa_NotificationMessage_Initialize(&message);
            OpcUa_StatusCode* results = OpcUa_Null;
            OpcUa_DiagnosticInfo* infos = OpcUa_Null;
            const OpcUa_StatusCode status = OpcUa_ClientApi_Publish(
                f.channel, &header, acknowledge ? 1 : 0, acknowledge ? &ack : OpcUa_Null, &response, &id,
                &availableCount, &available, &more, &message, &resultCount, &results, &infoCount, &infos);
            bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult);
            bool changed = false;
            acknowledge = ok && message.NoOfNotificationData > 0;
            if (acknowledge) ack.SequenceNumber = message.SequenceNumber;
            for (OpcUa_Int32 i = 0; ok && i < message.NoOfNotificationData; ++i) {
                const OpcUa_ExtensionObject& body = message.NotificationData[i];
                changed = changed || (body.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                                      body.Body.EncodeableObject.Type != OpcUa_Null &&
                                      body.Body.EncodeableObject.Type->TypeId ==
                                          OpcUa_DataChangeNotification_EncodeableType.TypeId);
            }
            OpcUa_NotificationMessage_Clear(&message);
            OpcUa_Memory_Free(available);
            OpcUa_Memory_Free(results);
            EndCall(&header, &response, infos, infoCount);
            if (!ok) return false;
            if (changed) return true;
        }
        return false;
    };
    OpcUa_Int32 next = 1000000;
    auto change = [&]() -> bool { return WriteDemoInt32(++next) && publish(); };
    if (!made || !change()) {
        state.SkipWithError("no subscription with a data change item");
    } else {
        for (auto _ : state) {
            if (!change()) {
                state.SkipWithError("a data change did not arrive");
                break;
            }
        }
        state.counters["changes/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        /* The server's diagnostics make the nodes of a new subscription at
         * their next update (once a second) or before a Read that names a
         * diagnostics node: one Read of the subscriptions' diagnostics array
         * makes them now, so that the counted pass counts steady cycles and
         * not the making of this run's subscription's nodes. */
        ReadSubscriptionDiagnostics();
        CountedPass(state, 500, 1, "BM_Publish", change);
    }
    if (subscription != 0) {
        OpcUa_RequestHeader header = Header(&f.token);
        OpcUa_ResponseHeader response;
        OpcUa_ResponseHeader_Initialize(&response);
        OpcUa_Int32 resultCount = 0, infoCount = 0;
        OpcUa_StatusCode* results = OpcUa_Null;
        OpcUa_DiagnosticInfo* infos = OpcUa_Null;
        OpcUa_ClientApi_DeleteSubscriptions(f.channel, &header, 1, &subscription, &response, &resultCount, &results,
                                            &infoCount, &infos);
        OpcUa_Memory_Free(results);
        EndCall(&header, &response, infos, infoCount);
    }
}
BENCHMARK(BM_Publish)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "core_server_read_bench: %s\n", g_fixture.error.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    TearDown();
    benchmark::Shutdown();
    return 0;
}
