/* Event items of sessions that never publish, against the example server
 * examples/core_server (its own process, loopback, security None, anonymous
 * sessions, our stack client).
 *
 * BM_NeverPublishingEventSessions/S/I/K/P: S sessions, each on its own
 * channel with K subscriptions (publishing every 500 ms, enabled) of I event
 * items each on the Server object (made 500 to a call), each with an event filter of 128 select clauses (the
 * eight BaseEventType fields EventId, EventType, SourceNode, SourceName,
 * Time, ReceiveTime, Message, Severity, sixteen times over), queue size
 * 10,000, discard oldest. No session ever sends a Publish request, so what
 * the items take stays queued (each reads a node every 10 s, so that it does
 * not time out). The server runs with --sine-period P/1000: at 4000 the
 * alarm on Demo.Double moves about twice a second, and with the example's own
 * event every 2 s the Server object sees an event every 0.5 s or so; at 500
 * (the larger form: 12 sessions, 2 subscriptions of 2,000 items) eight times
 * as often. OSTRIK_EVENTS_SERVER_CPUS (a taskset list) keeps the server's
 * threads to those cores.
 * Meanwhile another session reads Demo.Int32, one request outstanding, for
 * the whole run (OSTRIK_EVENTS_SECONDS, default 60).
 *
 * Printed: the server's resident memory at the end and the most seen
 * (rss_end_MB, rss_peak_MB, sampled every 0.5 s), its CPU share over the
 * second half of the run (server_cpu_cores), and the other client's Read
 * round trips (read_p50_ms, read_p99_ms, read_max_ms); with OSTRIK_EVENTS_TRACE
 * set, the memory and CPU every 10 s on the error stream. Printed, never
 * asserted. The example must be built (OSTRIK_BUILD_EXAMPLES=ON). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "tests/utils/stack_client_session.h"

namespace {

constexpr int kSelectClauses = 128;
const char* const kFields[] = {"EventId", "EventType", "SourceNode", "SourceName",
                               "Time",    "ReceiveTime", "Message",  "Severity"};

struct Session {
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
};

std::string Open(BenchPeer::Peer& peer, Session& session, const char* name)
{
    return BenchPeer::OpenAnonymousSession(peer.url(), "urn:ostrik:core_server_events_bench", name, session.channel,
                                           session.token);
}

void Close(Session& session)
{
    BenchPeer::Peer::closeChannel(session.channel, &session.token);
    OpcUa_NodeId_Clear(&session.token);
}

OpcUa_UInt32 CreateSubscription(Session& session)
{
    OpcUa_RequestHeader header = BenchPeer::Header(&session.token);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_UInt32 id = 0, lifetime = 0, keepAlive = 0;
    OpcUa_Double revised = 0;
    const OpcUa_StatusCode status = OpcUa_ClientApi_CreateSubscription(
        session.channel, &header, 500, 100000, 10, 0, OpcUa_True, 0, &response, &id, &revised, &lifetime, &keepAlive);
    const bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult);
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&header);
    return ok ? id : 0;
}

// An EventFilter of kSelectClauses select clauses on BaseEventType into filter; false when it cannot be made.
bool MakeFilter(OpcUa_ExtensionObject& filter)
{
    OpcUa_ExtensionObject_Initialize(&filter);
    void* body = OpcUa_Null;
    if (OpcUa_IsBad(OpcUa_EncodeableObject_CreateExtension(&OpcUa_EventFilter_EncodeableType, &filter, &body)))
        return false;
    OpcUa_EventFilter* events = static_cast<OpcUa_EventFilter*>(body);
    events->SelectClauses =
        static_cast<OpcUa_SimpleAttributeOperand*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SimpleAttributeOperand) * kSelectClauses));
    if (events->SelectClauses == OpcUa_Null) return false;
    events->NoOfSelectClauses = kSelectClauses;
    for (int i = 0; i < kSelectClauses; ++i) {
        OpcUa_SimpleAttributeOperand& clause = events->SelectClauses[i];
        OpcUa_SimpleAttributeOperand_Initialize(&clause);
        clause.TypeDefinitionId.IdentifierType = OpcUa_IdentifierType_Numeric;
        clause.TypeDefinitionId.Identifier.Numeric = 2041;  // BaseEventType
        clause.AttributeId = 13;
        clause.BrowsePath = static_cast<OpcUa_QualifiedName*>(OpcUa_Memory_Alloc(sizeof(OpcUa_QualifiedName)));
        if (clause.BrowsePath == OpcUa_Null) return false;
        OpcUa_QualifiedName_Initialize(clause.BrowsePath);
        clause.NoOfBrowsePath = 1;
        OpcUa_String_AttachCopy(&clause.BrowsePath->Name, kFields[i % 8]);
    }
    return true;
}

bool CreateEventItemBatch(Session& session, OpcUa_UInt32 subscription, int first, int count,
                          const OpcUa_ExtensionObject& filter, long& made)
{
    std::vector<OpcUa_MonitoredItemCreateRequest> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        OpcUa_MonitoredItemCreateRequest& item = items[i];
        OpcUa_MonitoredItemCreateRequest_Initialize(&item);
        item.ItemToMonitor.AttributeId = 12;  // EventNotifier
        item.ItemToMonitor.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
        item.ItemToMonitor.NodeId.Identifier.Numeric = 2253;  // Server
        item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        item.RequestedParameters.ClientHandle = static_cast<OpcUa_UInt32>(first + i + 1);
        item.RequestedParameters.QueueSize = 10000;
        item.RequestedParameters.DiscardOldest = OpcUa_True;
        item.RequestedParameters.Filter = filter;  // shallow: the requests only borrow it
    }
    OpcUa_Int32 firstBad = -1;
    OpcUa_StatusCode badStatus = OpcUa_Good;
    const BenchPeer::CreateOutcome call =
        BenchPeer::CreateItems(session.channel, session.token, subscription, items.data(), count,
                               [&](OpcUa_Int32 i, const OpcUa_MonitoredItemCreateResult& result) {
                                   if (OpcUa_IsGood(result.StatusCode)) {
                                       ++made;
                                   } else if (firstBad < 0) {
                                       firstBad = i;
                                       badStatus = result.StatusCode;
                                   }
                               });
    if (!call.good(count)) {
        std::fprintf(stderr, "CreateMonitoredItems: 0x%08x, service 0x%08x, %d results\n",
                     static_cast<unsigned>(call.status), static_cast<unsigned>(call.serviceResult), call.results);
        return false;
    }
    /* Items past the server's budget of filter bytes (MaxFilterBytesPerServer,
     * 128 MiB: about 34,600 of these filters) are refused with
     * BadTooManyOperations; the run goes on with the items made. */
    if (firstBad >= 0 && badStatus != OpcUa_BadTooManyOperations) {
        std::fprintf(stderr, "CreateMonitoredItems: item %d 0x%08x\n", firstBad, static_cast<unsigned>(badStatus));
        return false;
    }
    return true;
}

bool CreateEventItems(Session& session, OpcUa_UInt32 subscription, int count, const OpcUa_ExtensionObject& filter,
                      long& made)
{
    // In calls of at most 500 items, so that a large form stays within a request's bounds.
    for (int first = 0; first < count; first += 500)
        if (!CreateEventItemBatch(session, subscription, first, std::min(500, count - first), filter, made)) return false;
    return true;
}

bool ReadOnce(Session& session, int ns)
{
    OpcUa_ReadValueId node;
    OpcUa_ReadValueId_Initialize(&node);
    node.AttributeId = 13;
    node.NodeId = BenchPeer::DemoNode(ns, "Demo.Int32");
    return BenchPeer::ReadOne(session.channel, session.token, node);
}

void BM_NeverPublishingEventSessions(benchmark::State& state)
{
    const int sessionCount = static_cast<int>(state.range(0));
    const int itemsPerSubscription = static_cast<int>(state.range(1));
    const int subscriptionsPerSession = static_cast<int>(state.range(2));
    const std::string sinePeriod = std::to_string(static_cast<double>(state.range(3)) / 1000.0);
    const char* secondsText = std::getenv("OSTRIK_EVENTS_SECONDS");
    const double seconds = secondsText != nullptr ? std::atof(secondsText) : 60.0;
    BenchPeer::Peer peer;
    std::string error = peer.start({"--sine-period", sinePeriod, "--max-items", "1000000"});
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    // OSTRIK_EVENTS_SERVER_CPUS (a taskset list, "0,1"): the server's threads kept to those cores.
    if (const char* cpus = std::getenv("OSTRIK_EVENTS_SERVER_CPUS")) {
        const std::string pin = "taskset -a -cp " + std::string(cpus) + " " + std::to_string(peer.pid()) + " >/dev/null";
        if (std::system(pin.c_str()) != 0) {
            state.SkipWithError("taskset failed");
            return;
        }
    }
    const int ns = peer.server().demoNamespace();
    OpcUa_ExtensionObject filter;
    if (!MakeFilter(filter)) {
        state.SkipWithError("cannot make the event filter");
        return;
    }
    std::vector<Session> sessions(static_cast<size_t>(sessionCount));
    Session reader;
    long itemsMade = 0;
    for (auto _ : state) {
        for (int s = 0; s < sessionCount && error.empty(); ++s) {
            error = Open(peer, sessions[s], "never publishing");
            for (int k = 0; k < subscriptionsPerSession && error.empty(); ++k) {
                const OpcUa_UInt32 subscription = CreateSubscription(sessions[s]);
                if (subscription == 0) error = "CreateSubscription failed";
                if (error.empty() && !CreateEventItems(sessions[s], subscription, itemsPerSubscription, filter, itemsMade))
                    error = "CreateMonitoredItems failed";
            }
        }
        if (error.empty()) error = Open(peer, reader, "reader");
        if (!error.empty()) break;
        std::vector<double> rtts;
        std::atomic<bool> stop{false};
        std::thread readThread([&] {
            while (!stop.load()) {
                const auto t0 = std::chrono::steady_clock::now();
                if (!ReadOnce(reader, ns)) {
                    rtts.push_back(-1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                rtts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The sessions never publish, but they live: a Read each every 10 s keeps them from timing out.
        std::thread keepAlive([&] {
            for (int tick = 0; !stop.load(); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (tick % 100 == 99)
                    for (Session& s : sessions) ReadOnce(s, ns);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        double peakKb = 0, cpuHalf = -1, wallHalf = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double rss = peer.rssKb();
            peakKb = std::max(peakKb, rss);
            if (std::getenv("OSTRIK_EVENTS_TRACE") != nullptr && static_cast<int>(elapsed * 2) % 20 == 0)
                std::fprintf(stderr, "%5.0f s: %.0f MB, server CPU %.1f s\n", elapsed, rss / 1024.0,
                             BenchPeer::ProcessCpuSeconds(peer.pid()));
            if (cpuHalf < 0 && elapsed >= seconds / 2) {
                cpuHalf = BenchPeer::ProcessCpuSeconds(peer.pid());
                wallHalf = elapsed;
            }
            if (elapsed >= seconds) break;
        }
        const double cpuEnd = BenchPeer::ProcessCpuSeconds(peer.pid());
        const double wallEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rssEnd = peer.rssKb();
        stop = true;
        readThread.join();
        keepAlive.join();
        size_t failed = 0;
        std::vector<double> good;
        for (double r : rtts) {
            if (r < 0)
                ++failed;
            else
                good.push_back(r);
        }
        std::sort(good.begin(), good.end());
        state.counters["rss_end_MB"] = rssEnd / 1024.0;
        state.counters["rss_peak_MB"] = peakKb / 1024.0;
        state.counters["server_cpu_cores"] = (cpuEnd - cpuHalf) / (wallEnd - wallHalf);
        state.counters["read_p50_ms"] = BenchPeer::Percentile(good, 0.5);
        state.counters["read_p99_ms"] = BenchPeer::Percentile(good, 0.99);
        state.counters["read_max_ms"] = good.empty() ? 0 : good.back();
        state.counters["items_made"] = static_cast<double>(itemsMade);
        state.counters["reads"] = static_cast<double>(good.size());
        state.counters["reads_failed"] = static_cast<double>(failed);
    }
    for (Session& s : sessions)
        if (s.channel != OpcUa_Null) Close(s);
    if (reader.channel != OpcUa_Null) Close(reader);
    OpcUa_ExtensionObject_Clear(&filter);
    if (!error.empty()) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_NeverPublishingEventSessions)
    ->ArgNames({"sessions", "items", "subscriptions", "sine_ms"})
    ->Args({12, 100, 1, 4000})
    ->Args({12, 2000, 2, 500})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
