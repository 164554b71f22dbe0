/* Monitored items against the example server examples/core_server, started
 * as a process of its own on loopback: our stack client with an anonymous
 * session under security None and one subscription.
 *
 * BM_CreateMonitoredItems/N: N data-change items (sampling 100 ms, queue 1,
 * the Value of the Demo variables in turn) created in CreateMonitoredItems
 * calls of 10,000 (the server's operation limit per request), then deleted
 * in DeleteMonitoredItems calls of 10,000. Printed for the N items: the
 * server's processor time of creating and of deleting them (create_cpu_ms,
 * delete_cpu_ms, from the process's CPU clock) and the creation's wall time.
 * The first iteration creates on memory the server never had (a fresh heap
 * faults its pages in, one by one), the later ones on memory the previous
 * deletion freed: create_first_cpu_ms is the first one's creation,
 * create_later_cpu_ms the median of the others', and create_faults/item and
 * create_first_faults/item the server's minor page faults per item created
 * (pages the kernel handed it afresh) in the later iterations and the first.
 *
 * BM_ItemsOnOneChangingNode/N: N items at 100 ms on Demo.Double, which the
 * example changes every 100 ms, in a subscription publishing every 100 ms,
 * with Publish requests kept outstanding. Printed after a warm-up: the
 * server's CPU share (server_cpu_cores) and the notifications the client
 * received per second; the server's resident memory with the items
 * (rss_MB, after the warm-up), before the subscription was made
 * (rss_before_items_MB) and the growth per item (bytes/item).
 *
 * When the counting module (bench/preload) is built, the server runs with it
 * preloaded and counted passes print per item created and deleted its heap
 * allocations (allocs/item) and its acquisitions of process-wide locks
 * (global_locks/item), and in steady state the allocations per sampled
 * value (allocs/sample: items times sampling ticks) and per notification
 * received (allocs/notification). Counting is off while timing.
 *
 * --heap-keep=MB (before the benchmark's own flags) starts the server with
 * that --heap-keep, so that the cost of its default (0, the C library's own
 * settings) shows against a kept heap.
 *
 * The example must be built (OSTRIK_BUILD_EXAMPLES=ON); otherwise every
 * benchmark is skipped with the reason. Printed, never asserted. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "tests/utils/stack_client_session.h"

namespace {

using BenchPeer::Header;

constexpr unsigned int kMaxItems = 200000;
/* Items per request: the server's default operation limit (a request of
 * 100,000 items would also pass the 16 MB the server allows a decoded
 * request). */
constexpr size_t kPerCall = 10000;

struct Fixture {
    BenchPeer::Peer peer;
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    std::string error;
};

Fixture g_fixture;
std::string g_heapKeep;  // the server's --heap-keep; empty: its default

bool SetUp()
{
    Fixture& f = g_fixture;
    OpcUa_NodeId_Initialize(&f.token);
    std::vector<std::string> flags = {"--max-items", std::to_string(kMaxItems)};
    if (!g_heapKeep.empty()) flags.insert(flags.end(), {"--heap-keep", g_heapKeep});
    f.error = f.peer.start(flags);
    if (f.error.empty()) f.error = f.peer.connectNone(f.channel);
    if (!f.error.empty()) return false;
    f.error = StackClientSession::OpenAnonymous(f.channel, f.peer.url(), "urn:ostrik:core_server_items_bench",
                                                "items bench", f.token);
    return f.error.empty();
}

void TearDown()
{
    Fixture& f = g_fixture;
    BenchPeer::Peer::closeChannel(f.channel, &f.token);
    OpcUa_NodeId_Clear(&f.token);
    f.peer.stop();
}

// A subscription publishing every interval ms; 0 when it cannot be made.
OpcUa_UInt32 CreateSubscription(double interval, bool publishing)
{
    Fixture& f = g_fixture;
    OpcUa_RequestHeader header = Header(&f.token);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_UInt32 id = 0, lifetime = 0, keepAlive = 0;
    OpcUa_Double revised = 0;
    const OpcUa_StatusCode status = OpcUa_ClientApi_CreateSubscription(
        f.channel, &header, interval, 3000, 10, 0, publishing ? OpcUa_True : OpcUa_False, 0, &response, &id, &revised,
        &lifetime, &keepAlive);
    const bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult);
    OpcUa_ResponseHeader_Clear(&response);
    OpcUa_RequestHeader_Clear(&header);
    return ok ? id : 0;
}

void DeleteSubscription(OpcUa_UInt32 id)
{
    Fixture& f = g_fixture;
    OpcUa_RequestHeader header = Header(&f.token);
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 resultCount = 0, infoCount = 0;
    OpcUa_StatusCode* results = OpcUa_Null;
    OpcUa_DiagnosticInfo* infos = OpcUa_Null;
    OpcUa_ClientApi_DeleteSubscriptions(f.channel, &header, 1, &id, &response, &resultCount, &results, &infoCount,
                                        &infos);
    OpcUa_Memory_Free(results);
    BenchPeer::EndCall(&header, &response, infos, infoCount);
}

/* count data-change item requests on the Value of the given Demo variables in
 * turn, sampling 100 ms, queue 1; the strings are attached, not copied. */
std::vector<OpcUa_MonitoredItemCreateRequest> ItemRequests(int count, const std::vector<const char*>& names)
{
    const int ns = g_fixture.peer.server().demoNamespace();
    std::vector<OpcUa_MonitoredItemCreateRequest> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        OpcUa_MonitoredItemCreateRequest& item = items[i];
        OpcUa_MonitoredItemCreateRequest_Initialize(&item);
        item.ItemToMonitor.AttributeId = 13;
        item.ItemToMonitor.NodeId.NamespaceIndex = static_cast<OpcUa_UInt16>(ns);
        item.ItemToMonitor.NodeId.IdentifierType = OpcUa_IdentifierType_String;
        OpcUa_String_AttachReadOnly(&item.ItemToMonitor.NodeId.Identifier.String, names[i % names.size()]);
        item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        item.RequestedParameters.ClientHandle = static_cast<OpcUa_UInt32>(i + 1);
        item.RequestedParameters.SamplingInterval = 100;
        item.RequestedParameters.QueueSize = 1;
        item.RequestedParameters.DiscardOldest = OpcUa_True;
    }
    return items;
}

// count items from first created in one call (their ids appended to ids); false unless every one is Good.
bool CreateCall(OpcUa_UInt32 subscription, const OpcUa_MonitoredItemCreateRequest* first, size_t count,
                std::vector<OpcUa_UInt32>& ids)
{
    Fixture& f = g_fixture;
    bool everyOne = true;
    const BenchPeer::CreateOutcome call = BenchPeer::CreateItems(
        f.channel, f.token, subscription, first, static_cast<OpcUa_Int32>(count),
        [&](OpcUa_Int32, const OpcUa_MonitoredItemCreateResult& result) {
            everyOne = everyOne && OpcUa_IsGood(result.StatusCode);
            if (OpcUa_IsGood(result.StatusCode)) ids.push_back(result.MonitoredItemId);
        });
    const bool ok = call.good(static_cast<OpcUa_Int32>(count));
    if (!ok) std::fprintf(stderr, "CreateMonitoredItems: 0x%08x, service 0x%08x, %d results\n",
                          static_cast<unsigned>(call.status), static_cast<unsigned>(call.serviceResult), call.results);
    return ok && everyOne;
}

bool DeleteCall(OpcUa_UInt32 subscription, const OpcUa_UInt32* first, size_t count)
{
    Fixture& f = g_fixture;
    OpcUa_RequestHeader header = Header(&f.token);
    header.TimeoutHint = 120000;
    OpcUa_ResponseHeader response;
    OpcUa_ResponseHeader_Initialize(&response);
    OpcUa_Int32 resultCount = 0, infoCount = 0;
    OpcUa_StatusCode* results = OpcUa_Null;
    OpcUa_DiagnosticInfo* infos = OpcUa_Null;
    const OpcUa_StatusCode status =
        OpcUa_ClientApi_DeleteMonitoredItems(f.channel, &header, subscription, static_cast<OpcUa_Int32>(count), first,
                                             &response, &resultCount, &results, &infoCount, &infos);
    bool ok = OpcUa_IsGood(status) && OpcUa_IsGood(response.ServiceResult) &&
              resultCount == static_cast<OpcUa_Int32>(count);
    for (OpcUa_Int32 i = 0; i < resultCount; ++i) ok = ok && OpcUa_IsGood(results[i]);
    OpcUa_Memory_Free(results);
    BenchPeer::EndCall(&header, &response, infos, infoCount);
    return ok;
}

// The items created in calls of kPerCall (their ids in ids); false unless every one is Good.
bool CreateItems(OpcUa_UInt32 subscription, const std::vector<OpcUa_MonitoredItemCreateRequest>& items,
                 std::vector<OpcUa_UInt32>& ids)
{
    ids.clear();
    bool ok = true;
    for (size_t at = 0; at < items.size() && ok; at += kPerCall)
        ok = CreateCall(subscription, items.data() + at, std::min(kPerCall, items.size() - at), ids);
    return ok;
}

// The items deleted in calls of kPerCall.
bool DeleteItems(OpcUa_UInt32 subscription, const std::vector<OpcUa_UInt32>& ids)
{
    bool ok = true;
    for (size_t at = 0; at < ids.size() && ok; at += kPerCall)
        ok = DeleteCall(subscription, ids.data() + at, std::min(kPerCall, ids.size() - at));
    return ok;
}

// What the counting page held at a moment.
struct Counts {
    std::uint64_t allocations = 0, mutexes = 0, global = 0;
    std::uint64_t byGlobal[8] = {};
};

Counts Snapshot(const BenchCounting::Page& page)
{
    Counts c;
    c.allocations = page.allocations;
    c.mutexes = page.mutexLocks;
    c.global = page.globalLocks;
    for (int i = 0; i < 8; ++i) c.byGlobal[i] = page.byGlobal[i];
    return c;
}

// Which process-wide locks, per item, on the error stream.
void PrintGlobals(const char* what, const Counts& before, const Counts& after, double items)
{
    std::fprintf(stderr, "%s process-wide lock acquisitions per item:", what);
    for (int i = 0; i < 8; ++i)
        std::fprintf(stderr, " %s %.2f", BenchCounting::kGlobalNames[i],
                     static_cast<double>(after.byGlobal[i] - before.byGlobal[i]) / items);
    std::fprintf(stderr, "\n");
}

void BM_CreateMonitoredItems(benchmark::State& state);
void BM_ItemsOnOneChangingNode(benchmark::State& state);
/* The steady state first, on a fresh server: after 100,000 items were created
 * and deleted, the server's heap is another and the same 10,000 items cost it
 * more processor time. */
BENCHMARK(BM_ItemsOnOneChangingNode)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateMonitoredItems)->Arg(10000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateMonitoredItems)->Arg(100000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

/* range(0): the items. Each iteration creates them all, then deletes them. */
void BM_CreateMonitoredItems(benchmark::State& state)
{
    Fixture& f = g_fixture;
    if (!f.error.empty() || f.channel == OpcUa_Null) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const OpcUa_UInt32 subscription = CreateSubscription(1000, false);
    if (subscription == 0) {
        state.SkipWithError("CreateSubscription failed");
        return;
    }
    const std::vector<OpcUa_MonitoredItemCreateRequest> items = ItemRequests(
        count, {"Demo.Int32", "Demo.Double", "Demo.String", "Demo.UInt32Array", "Demo.Int32Array", "Demo.StringArray"});
    std::vector<OpcUa_UInt32> ids;
    double createCpu = 0, deleteCpu = 0, createWall = 0;
    std::vector<double> createCpuOf;  // each iteration's
    std::vector<long long> createFaultsOf;
    const pid_t pid = f.peer.pid();
    for (auto _ : state) {
        const long long faults0 = BenchPeer::ProcessMinorFaults(pid);
        const double cpu0 = BenchPeer::ProcessCpuSeconds(pid);
        const auto wall0 = std::chrono::steady_clock::now();
        const bool created = CreateItems(subscription, items, ids);
        createWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu1 = BenchPeer::ProcessCpuSeconds(pid);
        createFaultsOf.push_back(BenchPeer::ProcessMinorFaults(pid) - faults0);
        createCpuOf.push_back(cpu1 - cpu0);
        const bool deleted = DeleteItems(subscription, ids);
        const double cpu2 = BenchPeer::ProcessCpuSeconds(pid);
        createCpu += cpu1 - cpu0;
        deleteCpu += cpu2 - cpu1;
        if (!created || !deleted) {
            state.SkipWithError(created ? "DeleteMonitoredItems failed" : "CreateMonitoredItems failed");
            DeleteSubscription(subscription);
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["create_cpu_ms"] = createCpu * 1e3 / n;
    state.counters["delete_cpu_ms"] = deleteCpu * 1e3 / n;
    state.counters["create_wall_ms"] = createWall * 1e3 / n;
    if (!createCpuOf.empty()) {
        state.counters["create_first_cpu_ms"] = createCpuOf[0] * 1e3;
        state.counters["create_first_faults/item"] = static_cast<double>(createFaultsOf[0]) / count;
    }
    if (createCpuOf.size() > 1) {
        std::vector<double> later(createCpuOf.begin() + 1, createCpuOf.end());
        std::sort(later.begin(), later.end());
        const size_t half = later.size() / 2;
        state.counters["create_later_cpu_ms"] =
            (later.size() % 2 == 1 ? later[half] : (later[half - 1] + later[half]) / 2) * 1e3;
        long long faults = 0;
        for (size_t i = 1; i < createFaultsOf.size(); ++i) faults += createFaultsOf[i];
        state.counters["create_faults/item"] =
            static_cast<double>(faults) / static_cast<double>(createFaultsOf.size() - 1) / count;
    }
    if (f.peer.counts() != nullptr) {
        BenchCounting::Page& page = *f.peer.counts();
        const Counts before = Snapshot(page);
        page.enabled = 1;
        const bool created = CreateItems(subscription, items, ids);
        page.enabled = 0;
        const Counts between = Snapshot(page);
        page.enabled = 1;
        const bool deleted = DeleteItems(subscription, ids);
        page.enabled = 0;
        const Counts after = Snapshot(page);
        if (!created || !deleted) {
            state.SkipWithError("the counted pass failed");
        } else {
            state.counters["create_allocs/item"] = static_cast<double>(between.allocations - before.allocations) / count;
            state.counters["create_global_locks/item"] = static_cast<double>(between.global - before.global) / count;
            state.counters["create_mutex_locks/item"] = static_cast<double>(between.mutexes - before.mutexes) / count;
            state.counters["delete_allocs/item"] = static_cast<double>(after.allocations - between.allocations) / count;
            state.counters["delete_global_locks/item"] = static_cast<double>(after.global - between.global) / count;
            const std::string name = "BM_CreateMonitoredItems/" + std::to_string(count);
            PrintGlobals((name + " create").c_str(), before, between, count);
            PrintGlobals((name + " delete").c_str(), between, after, count);
        }
    }
    DeleteSubscription(subscription);
}

// By type id: the decoder's type records may be other copies than this program's.
bool Is(const OpcUa_EncodeableType* type, const OpcUa_EncodeableType& which)
{
    return type != OpcUa_Null && type->TypeId == which.TypeId && type->NamespaceUri == OpcUa_Null;
}

/* The client's side of publishing: Publish requests kept outstanding from the
 * benchmark's thread, their answers counted (and acknowledged by the next
 * request) in the stack's callback. */
class Publisher
{
public:
    explicit Publisher(int outstanding) : m_want(outstanding) {}

    // Keeps the requests outstanding for the given time.
    void pump(std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            while (m_outstanding.load() < m_want && !m_failed.load()) send();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Waits (at most 15 s) for the answers of the requests still out; true when none is.
    bool drain()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (m_outstanding.load() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_outstanding.load() == 0;
    }
    // Answers from now on (the subscription going) are no failures.
    void stop() { m_stopping = true; }
    std::uint64_t notifications() const { return m_notifications.load(); }
    bool failed() const { return m_failed.load(); }

private:
    int m_want;
    std::atomic<int> m_outstanding{0};
    std::atomic<std::uint64_t> m_notifications{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;  // guards m_acks
    std::vector<OpcUa_SubscriptionAcknowledgement> m_acks;

    void send()
    {
        std::vector<OpcUa_SubscriptionAcknowledgement> acks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            acks.swap(m_acks);
        }
        OpcUa_RequestHeader header = Header(&g_fixture.token);
        ++m_outstanding;
        const OpcUa_StatusCode status =
            OpcUa_ClientApi_BeginPublish(g_fixture.channel, &header, static_cast<OpcUa_Int32>(acks.size()),
                                         acks.empty() ? OpcUa_Null : acks.data(), &Publisher::answered, this);
        OpcUa_RequestHeader_Clear(&header);
        if (OpcUa_IsBad(status)) {
            --m_outstanding;
            fail(status);
        }
    }

    void fail(OpcUa_StatusCode status)
    {
        if (m_stopping.load()) return;
        if (!m_failed.exchange(true)) std::fprintf(stderr, "Publish: 0x%08x\n", static_cast<unsigned>(status));
    }

    static OpcUa_StatusCode answered(OpcUa_Channel, OpcUa_Void* response, OpcUa_EncodeableType* type, OpcUa_Void* data,
                                     OpcUa_StatusCode status)
    {
        Publisher* self = static_cast<Publisher*>(data);
        if (OpcUa_IsGood(status) && response != OpcUa_Null && Is(type, OpcUa_PublishResponse_EncodeableType)) {
            const OpcUa_PublishResponse* publish = static_cast<const OpcUa_PublishResponse*>(response);
            if (OpcUa_IsBad(publish->ResponseHeader.ServiceResult)) self->fail(publish->ResponseHeader.ServiceResult);
            const OpcUa_NotificationMessage& message = publish->NotificationMessage;
            std::uint64_t received = 0;
            for (OpcUa_Int32 i = 0; i < message.NoOfNotificationData; ++i) {
                const OpcUa_ExtensionObject& body = message.NotificationData[i];
                if (body.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                    Is(body.Body.EncodeableObject.Type, OpcUa_DataChangeNotification_EncodeableType))
                    received += static_cast<std::uint64_t>(
                        static_cast<const OpcUa_DataChangeNotification*>(body.Body.EncodeableObject.Object)
                            ->NoOfMonitoredItems);
            }
            self->m_notifications += received;
            if (message.NoOfNotificationData > 0) {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_acks.push_back({publish->SubscriptionId, message.SequenceNumber});
            }
        } else if (OpcUa_IsGood(status) && Is(type, OpcUa_ServiceFault_EncodeableType) && response != OpcUa_Null) {
            self->fail(static_cast<const OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult);
        } else {
            if (type != OpcUa_Null) std::fprintf(stderr, "Publish answered by %s\n", type->TypeName);
            self->fail(status);
        }
        if (response != OpcUa_Null && type != OpcUa_Null) OpcUa_EncodeableObject_Delete(type, &response);
        --self->m_outstanding;
        return OpcUa_Good;
    }
};

/* range(0): the items on Demo.Double. One iteration: create, 2 s of warm-up,
 * 5 s timed, 3 s counted, delete. */
void BM_ItemsOnOneChangingNode(benchmark::State& state)
{
    Fixture& f = g_fixture;
    if (!f.error.empty() || f.channel == OpcUa_Null) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const double rssBefore = f.peer.rssKb();
    const OpcUa_UInt32 subscription = CreateSubscription(100, true);
    if (subscription == 0) {
        state.SkipWithError("CreateSubscription failed");
        return;
    }
    std::vector<OpcUa_UInt32> ids;
    if (!CreateItems(subscription, ItemRequests(count, {"Demo.Double"}), ids)) {
        state.SkipWithError("CreateMonitoredItems failed");
        DeleteSubscription(subscription);
        return;
    }
    // Left to the end of the process when a request never comes back.
    Publisher* const owned = new Publisher(4);
    Publisher& publisher = *owned;
    const pid_t pid = f.peer.pid();
    for (auto _ : state) {
        publisher.pump(std::chrono::seconds(2));
        const double rssWith = f.peer.rssKb();
        state.counters["rss_MB"] = rssWith / 1024.0;
        state.counters["rss_before_items_MB"] = rssBefore / 1024.0;
        state.counters["bytes/item"] = (rssWith - rssBefore) * 1024.0 / count;
        const double cpu0 = BenchPeer::ProcessCpuSeconds(pid);
        const std::uint64_t received0 = publisher.notifications();
        const auto wall0 = std::chrono::steady_clock::now();
        publisher.pump(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["server_cpu_cores"] = (BenchPeer::ProcessCpuSeconds(pid) - cpu0) / wall;
        state.counters["notifications/s"] = static_cast<double>(publisher.notifications() - received0) / wall;
        if (f.peer.counts() != nullptr) {
            BenchCounting::Page& page = *f.peer.counts();
            const Counts before = Snapshot(page);
            const std::uint64_t received1 = publisher.notifications();
            const auto wall1 = std::chrono::steady_clock::now();
            page.enabled = 1;
            publisher.pump(std::chrono::seconds(3));
            page.enabled = 0;
            const double counted = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall1).count();
            const Counts after = Snapshot(page);
            const double allocations = static_cast<double>(after.allocations - before.allocations);
            const double samples = static_cast<double>(count) * counted / 0.1;
            const double notifications = static_cast<double>(publisher.notifications() - received1);
            state.counters["allocs/sample"] = allocations / samples;
            state.counters["allocs/notification"] = notifications > 0 ? allocations / notifications : 0;
            state.counters["global_locks/sample"] = static_cast<double>(after.global - before.global) / samples;
        }
    }
    const bool failed = publisher.failed();
    publisher.stop();
    DeleteItems(subscription, ids);
    DeleteSubscription(subscription);
    if (publisher.drain()) delete owned;
    if (failed) state.SkipWithError("a Publish failed");
}
}  // namespace

int main(int argc, char** argv)
{
    const std::string heapKeep = "--heap-keep=";
    if (argc > 1 && std::string(argv[1]).compare(0, heapKeep.size(), heapKeep) == 0) {
        g_heapKeep = std::string(argv[1]).substr(heapKeep.size());
        std::printf("server --heap-keep %s\n", g_heapKeep.c_str());
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "core_server_items_bench: %s\n", g_fixture.error.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    TearDown();
    benchmark::Shutdown();
    return 0;
}
