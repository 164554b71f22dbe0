/* The update of the server diagnostics nodes.
 *
 * BM_UpdateRun/N: in this process, on the standard address space, with
 * diagnostics switched on in a started server (no scheduler thread: only
 * the measured runs happen) and N sessions of two subscriptions each: one
 * run of the node update, after one request was counted, in ms. The first
 * run, which also makes every session's and subscription's nodes, is
 * printed as first_run_ms; lifetime_hold_ms is the part of a run that holds
 * the lifetime lock (the writes), measured by a thread that waits for it.
 *
 * BM_NodesMemory/sessions:N/subscriptions:S: the heap bytes and the nodes
 * the first run adds per session (its nodes and its subscriptions' nodes),
 * and the bytes per node; after three refreshes more, the growth of the
 * free heap per session (free_kB: what a run's passing values leave behind;
 * meaningful for a case run alone, in a process whose heap has not been
 * grown and freed by an earlier case). The reference records' pool counts
 * by the blocks it has out, so the heap figures are the same run alone or
 * after another case.
 *
 * BM_ReadCurrentSessionCount/on|off: against the example server (its own
 * process on loopback, our stack client, an anonymous session under None):
 * Read round trips of ns=0;i=2277 with diagnostics switched on (each Read
 * names a diagnostics node, so it may refresh them first) and off
 * (--no-diagnostics: the Read is refused BadNotReadable at once), in
 * requests/s, with the server's CPU time per request.
 *
 * Printed, never asserted. */
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/core_server_peer.h"
#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxservernodeidmanager.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/structhelpers.h"
#include "nalto_sync.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "qx_statics.h"
#include "tests/utils/stack_client_session.h"

namespace {

/* The heap in use, with the reference records' pool counted by the blocks
 * it has out rather than by its slabs: a case after another takes the
 * blocks the first one gave back without the heap growing, which the
 * slabs alone would show as nothing held. */
size_t HeldBytes(const struct mallinfo2& heap) {
    return heap.uordblks - ReferenceRecords::pooledSlabBytes() +
           ReferenceRecords::pooledRecords() * ReferenceRecords::cReferenceRecordSize;
}

void BM_UpdateRun(benchmark::State& state)
{
    const unsigned int sessions = static_cast<unsigned int>(state.range(0));
    Statics::init();
    KwCmnPointer<QxApplication> app(new QxApplication());
    QxApplication::m_instance = app.get();
    StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:bench:server");
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    root->initialize(true);
    QxServerDiagnostics::setInstance(nullptr);
    KwCmnPointer<QxServerDiagnostics> d = QxServerDiagnostics::instance();
    d->setMinimumRefreshAge_API(0);
    d->setEnabled_API(true);
    d->onServerStarted();
    const unsigned short ns = QxServerNodeIdManager::getOstrikNamespaceIndex();
    ApplicationDescriptionStruct client;
    client.setApplicationUri("urn:bench:client");
    ByteStringStruct certificate;
    std::vector<NodeIdStruct> ids(sessions);
    for (unsigned int i = 0; i < sessions; ++i) {
        ids[i].setNumeric_API(ns, 1000 + i);
        d->onSessionCreated(ids[i], "bench session " + std::to_string(i), client, "urn:bench:server",
                            "opc.tcp://localhost:4840", 60000, 0, "UA Binary", "TCP", 1,
                            "http://opcfoundation.org/UA/SecurityPolicy#None", certificate, 0);
        d->onSessionActivated(ids[i], {"en"}, "anonymous", "Anonymous");
        for (unsigned int s = 0; s < 2; ++s) d->onSubscriptionCreated(ids[i], 1 + 2 * i + s, 0, 1000, 10, 30, 0, true);
    }
    const auto firstBefore = std::chrono::steady_clock::now();
    d->updateNodes();
    const double firstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstBefore).count();

    // A thread that takes the lifetime lock over and over: its longest wait is about the run's hold.
    std::atomic<bool> stop{false};
    std::atomic<long long> longestWaitUs{0};
    std::thread prober([&]() {
        while (!stop.load()) {
            const auto before = std::chrono::steady_clock::now();
            { NaltoUtil::SyncLock guard(s_LifeTimeSemaphore); }
            const long long waited =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
            if (waited > longestWaitUs.load()) longestWaitUs.store(waited);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    unsigned int next = 0;
    for (auto _ : state) {
        d->onRequestReceived(ids[next++ % sessions], ServiceType_Read, 0);
        d->updateNodes();
    }
    stop.store(true);
    prober.join();
    state.counters["first_run_ms"] = firstMs;
    state.counters["lifetime_hold_ms"] = static_cast<double>(longestWaitUs.load()) / 1000.0;

    d->onServerStopped();
    d = nullptr;
    QxServerDiagnostics::setInstance(nullptr);
    root = nullptr;
    QxServerAddressSpaceRoot::destroy();
    QxApplication::m_instance = nullptr;
    app = nullptr;
    Statics::uninit();
}
BENCHMARK(BM_UpdateRun)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

/* range(0): sessions, range(1): subscriptions of each. What the nodes of a
 * session (and of its subscriptions) cost: the heap the first run takes
 * (mallinfo2's bytes in use before and after; the records the diagnostics
 * keep exist before it), the nodes it adds, and bytes per node. */
void BM_NodesMemory(benchmark::State& state)
{
    const unsigned int sessions = static_cast<unsigned int>(state.range(0));
    const unsigned int subscriptions = static_cast<unsigned int>(state.range(1));
    for (auto _ : state) {
        Statics::init();
        KwCmnPointer<QxApplication> app(new QxApplication());
        QxApplication::m_instance = app.get();
        StructHelpers::CopyString(app->getDescriptionHandle_API()->m_applicationUri, "urn:bench:server");
        KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
        root->initialize(true);
        QxServerDiagnostics::setInstance(nullptr);
        KwCmnPointer<QxServerDiagnostics> d = QxServerDiagnostics::instance();
        d->setMinimumRefreshAge_API(0);
        d->setEnabled_API(true);
        d->onServerStarted();
        const unsigned short ns = QxServerNodeIdManager::getOstrikNamespaceIndex();
        ApplicationDescriptionStruct client;
        client.setApplicationUri("urn:bench:client");
        ByteStringStruct certificate;
        NodeIdStruct first;
        first.setNumeric_API(ns, 1000);
        for (unsigned int i = 0; i < sessions; ++i) {
            NodeIdStruct id;
            id.setNumeric_API(ns, 1000 + i);
            d->onSessionCreated(id, "bench session " + std::to_string(i), client, "urn:bench:server",
                                "opc.tcp://localhost:4840", 60000, 0, "UA Binary", "TCP", 1,
                                "http://opcfoundation.org/UA/SecurityPolicy#None", certificate, 0);
            d->onSessionActivated(id, {"en"}, "anonymous", "Anonymous");
            for (unsigned int s = 0; s < subscriptions; ++s)
                d->onSubscriptionCreated(id, 1 + subscriptions * i + s, 0, 1000, 10, 30, 0, true);
        }
        const size_t nodesBefore = root->getNodeCount();
        const struct mallinfo2 before = mallinfo2();
        const size_t heapBefore = HeldBytes(before);
        d->updateNodes();
        const size_t heapAfter = HeldBytes(mallinfo2());
        const size_t nodes = root->getNodeCount() - nodesBefore;
        /* Three refreshes more (each writes every value): the free heap left,
         * most of it the passing values of a run, which the process keeps. */
        for (int run = 0; run < 3; ++run) {
            d->onRequestReceived(first, ServiceType_Read, 0);
            d->updateNodes();
        }
        state.counters["free_kB/session"] =
            (static_cast<double>(mallinfo2().fordblks) - static_cast<double>(before.fordblks)) / 1024.0 / sessions;
        state.counters["heap_kB/session"] =
            (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1024.0 / sessions;
        state.counters["nodes/session"] = static_cast<double>(nodes) / sessions;
        state.counters["bytes/node"] =
            nodes > 0 ? (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / static_cast<double>(nodes) : 0;

        d->onServerStopped();
        d = nullptr;
        QxServerDiagnostics::setInstance(nullptr);
        root = nullptr;
        QxServerAddressSpaceRoot::destroy();
        QxApplication::m_instance = nullptr;
        app = nullptr;
        Statics::uninit();
    }
}
BENCHMARK(BM_NodesMemory)
    ->ArgNames({"sessions", "subscriptions"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): 1 diagnostics on (the example's default), 0 off (--no-diagnostics).
void BM_ReadCurrentSessionCount(benchmark::State& state)
{
    const bool on = state.range(0) != 0;
    BenchPeer::Peer peer;
    std::string error = peer.start(on ? std::vector<std::string>{} : std::vector<std::string>{"--no-diagnostics"});
    OpcUa_Channel channel = OpcUa_Null;
    OpcUa_NodeId token;
    OpcUa_NodeId_Initialize(&token);
    if (error.empty())
        error = BenchPeer::OpenAnonymousSession(peer.url(), "urn:ostrik:diagnostics_update_bench", "diagnostics bench",
                                                channel, token);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        BenchPeer::Peer::closeChannel(channel, &token);
        OpcUa_NodeId_Clear(&token);
        return;
    }
    OpcUa_ReadValueId node;
    OpcUa_ReadValueId_Initialize(&node);
    node.AttributeId = 13;
    node.NodeId.Identifier.Numeric = 2277;
    const OpcUa_StatusCode expected = on ? OpcUa_Good : OpcUa_BadNotReadable;
    auto read = [&]() -> bool {
        OpcUa_StatusCode value = OpcUa_Bad;
        return BenchPeer::ReadOne(channel, token, node, &value) && value == expected;
    };
    if (!read()) {
        state.SkipWithError("the first Read of i=2277 failed or answered another status");
    } else {
        const double cpuBefore = peer.cpuSeconds();
        for (auto _ : state) {
            if (!read()) {
                state.SkipWithError("a Read failed");
                break;
            }
        }
        state.counters["requests/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["server_cpu_us/request"] =
            state.iterations() > 0 ? (peer.cpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(state.iterations())
                                   : 0;
    }
    BenchPeer::Peer::closeChannel(channel, &token);
    OpcUa_NodeId_Clear(&token);
    peer.stop();
}
BENCHMARK(BM_ReadCurrentSessionCount)->ArgName("on")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
