// CreateMonitoredItems through one transaction: BM_CreateMonitoredItems/N
// builds the transaction as the begin handler does (one request per item,
// each data-change item created against one of ten Double variables with
// its revision on), starts it through the test application table, which
// keeps it, and completes every request from another thread; the last
// completion runs the end handler, which files the items in the
// subscription. The items are then taken out again outside the timing.
// BM_GetMonitoredItems/N: one GetMonitoredItems call through a Call
// transaction on a subscription of N items. Items per second are items.
// Nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "capi/QxServerNodeClassApi.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservergetmonitoreditems.h"
#include "core/server/qxservervariable.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "tests/utils/test_service_application.h"

namespace {

// Only the address of this variable is used, as the call handle that both kinds of transaction are
// constructed with.
int g_pendingCall;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "monitored items transaction bench set-up failed: %s\n", what);
        std::abort();
    }
}

// Reports itself open without ever having been opened, so a session can be attached to it with no
// network listener running.
class OpenEndpoint : public QxServerEndpoint {
public:
    bool getIsOpen_API() override { return true; }
};

// Holds what both benchmarks share. The members are destroyed in reverse order of declaration, so
// the subscription goes before its session, and the session before its endpoint; keep that in mind
// when adding or moving members.
struct Setup {
    Setup() {
        Check(!QxStatusIsBad(Statics::init()), "statics");
        // build() locks this object, so it has to exist before the first transaction is built.
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        TestServiceApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        root = QxServerAddressSpaceRoot::instance();
        // The variables get the ids 500 to 509 in namespace 2.
        for (unsigned int i = 0; i < 10; ++i) {
            KwCmnPointer<QxServerVariable> node(new QxServerVariable());
            node->m_nodeId.setNumeric_API(2, 500 + i);
            Check(!QxStatusIsBad(root->addNode(node.get())), "node");
            nodes.push_back(node);
        }
        endpoint = new OpenEndpoint();
        session = new QxServerSession();
        session->setEndpoint(endpoint.get());
        // The session is marked activated directly, without going through the session services.
        session->setActivated(true);
        QxServerSubscription::Parameters parameters;
        parameters.publishingInterval = 500;
        // The 1 is the subscription id that BM_GetMonitoredItems later passes as its input
        // argument, so the two must stay equal.
        subscription = new QxServerSubscription(1, parameters);
        subscription->setSession(session.get());
        // The method call is given only the session and a subscription id, so the subscription has
        // to be filed in the session as well.
        Check(!QxStatusIsBad(session->addSubscription(subscription.get())), "subscription");
        method = new QxServerGetMonitoredItems();
    }
    KwCmnPointer<QxServerAddressSpaceRoot> root;
    std::vector<KwCmnPointer<QxServerVariable>> nodes;
    KwCmnPointer<QxServerEndpoint> endpoint;
    KwCmnPointer<QxServerSession> session;
    KwCmnPointer<QxServerSubscription> subscription;
    KwCmnPointer<QxServerGetMonitoredItems> method;
};

// Built on first use, and the same object for each benchmark, so whoever files items in its
// subscription must take them out again with empty().
Setup& setup() {
    static Setup s;
    return s;
}

// Returns a transaction with one open request per item, not yet started. The results are prepared
// for count entries first, because each create() below writes its filter result into the slot of
// its index.
KwCmnPointer<QxServerCreateMonitoredItemsTransaction> build(unsigned int count) {
    Setup& s = setup();
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction(new QxServerCreateMonitoredItemsTransaction(
        s.session.get(), nullptr, &g_pendingCall, 1, nullptr, 0, 0));
    transaction->setSubscription(s.subscription.get());
    Check(!QxStatusIsBad(transaction->prepareResults(count)), "results");
    s.session->onStartAsyncRequestProcessing(transaction.get());
    // The transaction lock is taken before the lifetime lock; keep to that order. Both are
    // released when the function returns, so neither is held during start() or while the other
    // thread completes the requests.
    NaltoUtil::SyncLock transactionGuard(QxServerDataTransaction::m_TransactionSync);
    NaltoUtil::SyncLock lifetimeGuard(s_LifeTimeSemaphore);
    transaction->reserve(count);
    OpcUa_ReadValueId what;
    OpcUa_ReadValueId_Initialize(&what);
    what.AttributeId = 13;
    OpcUa_MonitoringParameters parameters;
    OpcUa_MonitoringParameters_Initialize(&parameters);
    parameters.SamplingInterval = 100;
    parameters.QueueSize = 1;
    for (unsigned int i = 0; i < count; ++i) {
        // Items go round the ten variables: item 23 lands on index 3, the node 503. With 1000
        // items each variable carries 100.
        QxServerVariable* node = s.nodes[i % s.nodes.size()].get();
        // The same structure serves each pass, so the node id of the previous item is cleared
        // before the next is filled in.
        OpcUa_NodeId_Clear(&what.NodeId);
        node->m_nodeId.get(what.NodeId);
        parameters.ClientHandle = i;
        KwCmnPointer<QxServerDataChangeMonitoredItem> item(new QxServerDataChangeMonitoredItem());
        const tagEnumStatusCode status =
            item->create(s.subscription.get(), node, static_cast<tagEnumTimestampsToReturn>(2), what,
                         OpcUa_MonitoringMode_Reporting, parameters, *transaction->getFilterResultAt(i));
        Check(status == OpcUa_Good, "item");
        // Hands the item over to the transaction; the local pointer to it ends with this pass.
        transaction->createRequest(item.get());
        item->enableRevisionOfParameters(true);
    }
    OpcUa_ReadValueId_Clear(&what);
    OpcUa_MonitoringParameters_Clear(&parameters);
    return transaction;
}

// Joins the thread before returning, so all completions, and the end handler run by the last one,
// are over when the caller goes on. The cost of starting the thread is part of the measured time.
void completeElsewhere(QxServerCreateMonitoredItemsTransaction* transaction) {
    std::thread completer([transaction] {
        unsigned int n = 0;
        void** requests = nullptr;
        transaction->getRequests_API(&n, &requests);
        for (unsigned int i = 0; i < n; ++i) {
            // The handles arrive as void pointers, so the cast relies on each one being a request
            // of exactly this type.
            QxServerMonitoredItemRequest* request = static_cast<QxServerMonitoredItemRequest*>(requests[i]);
            request->complete_API();
            // Release comes after completion, once for each handle; the array itself is freed
            // separately below.
            request->release();
        }
        QxFreeMemory(requests);
    });
    completer.join();
}

// Every item out of the subscription and off its node.
void empty() {
    Setup& s = setup();
    unsigned int count = 0;
    unsigned int* ids = nullptr;
    unsigned int* handles = nullptr;
    // The ids are fetched as a list up front, so removing items in the loop does not disturb the
    // walk. The handles are not needed, but that array has to be freed as well.
    s.subscription->getMonitoredItemHandles(count, ids, handles);
    for (unsigned int i = 0; i < count; ++i) {
        // This pointer keeps the item alive after its removal from the subscription, so that
        // clear() can still be called on it.
        KwCmnPointer<QxServerMonitoredItem> item = s.subscription->getMonitoredItem(ids[i]);
        s.subscription->removeMonitoredItem(ids[i]);
        item->clear();
    }
    QxFreeMemory(ids);
    QxFreeMemory(handles);
}

void BM_CreateMonitoredItems(benchmark::State& state) {
    const unsigned int count = static_cast<unsigned int>(state.range(0));
    // With deferral on, start() leaves the requests open for completeElsewhere() to finish.
    TestServiceApplication::setDeferred(true);
    for (auto _ : state) {
        KwCmnPointer<QxServerCreateMonitoredItemsTransaction> transaction = build(count);
        benchmark::DoNotOptimize(transaction->start());
        completeElsewhere(transaction.get());
        state.PauseTiming();
        // The local reference is dropped before the application table is reset and the items are
        // removed, all with the clock stopped.
        transaction = nullptr;
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
        // Without this the subscription would grow by count with each iteration, and later passes
        // would file into an ever larger one.
        empty();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateMonitoredItems)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GetMonitoredItems(benchmark::State& state) {
    const unsigned int count = static_cast<unsigned int>(state.range(0));
    // Deferral is off here because no other thread completes the requests: start() alone has to
    // get the items into the subscription.
    TestServiceApplication::setDeferred(false);
    KwCmnPointer<QxServerCreateMonitoredItemsTransaction> made = build(count);
    made->start();
    made = nullptr;
    Setup& s = setup();
    CallMethodRequestStruct call;
    call.m_methodId.setNumeric_API(0, QxServerGetMonitoredItems::cNodeNumber);
    ValueStruct id;
    id.setUInt32(1);
    call.addInputArgument(id);
    for (auto _ : state) {
        // A transaction and a request are made anew for each call, so their construction is part
        // of the measured time.
        KwCmnPointer<QxServerMethodCallTransaction> transaction(
            new QxServerMethodCallTransaction(s.session.get(), nullptr, &g_pendingCall, 2, nullptr, 0, 0));
        KwCmnPointer<QxServerMethodCallRequest> request(new QxServerMethodCallRequest(transaction.get(), call));
        transaction->addRequest(request.get());
        unsigned int status = 0;
        QxSMethodExecuteRequest(s.method.get(), transaction.get(), request.get(), &status);
        benchmark::DoNotOptimize(status);
    }
    // One call counts as count items, so 10 iterations over 100,000 items report 1,000,000
    // processed.
    state.SetItemsProcessed(state.iterations() * count);
    empty();
}
BENCHMARK(BM_GetMonitoredItems)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
