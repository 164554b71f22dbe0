// The cost of the service transaction machinery for Read: per call, build the
// transaction with one request per node, start it through the test
// application table (which looks each node up, finds none and completes the
// request), and end it with serverEndRead taking the response as sent without
// encoding it. Reads of 1 and of 1000 nodes; items per second are nodes.
// A second pair completes the requests from the caller after start, the way
// an application that answers later does. Nothing is asserted.
#include <benchmark/benchmark.h>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserversession.h"
#include "core/stackadapter/foundationstack.h"
#include "tests/utils/test_service_application.h"

namespace {

int g_pendingCall;

struct Setup {
    Setup() {
        QxServerDataTransaction::m_TransactionSync = new NaltoUtil::Sync();
        TestServiceApplication::install();
        FoundationStack::setServerResponseSink(nullptr);
        session = new QxServerSession();
        session->setActivated(true);
        QxServerAddressSpaceRoot::instance();
    }
    KwCmnPointer<QxServerSession> session;
};

Setup& setup() {
    static Setup s;
    return s;
}

KwCmnPointer<QxServerReadTransaction> build(int nodes) {
    KwCmnPointer<QxServerReadTransaction> transaction(
        new QxServerReadTransaction(static_cast<tagEnumTimestampsToReturn>(2), 0.0, setup().session.get(), nullptr,
                                    &g_pendingCall, 1, nullptr, 0, 0));
    setup().session->onStartAsyncRequestProcessing(transaction.get());
    transaction->reserve(static_cast<size_t>(nodes));
    for (int i = 0; i < nodes; ++i) {
        QxServerReadRequest* request = new QxServerReadRequest(transaction.get());
        request->getValueIdHandle_API()->m_nodeId.setNumeric_API(2, static_cast<unsigned int>(i + 1));
        request->getValueIdHandle_API()->m_attributeId = 13;
        transaction->addRequest(request);
    }
    return transaction;
}

void ReadThroughTable(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    TestServiceApplication::setDeferred(false);
    for (auto _ : state) {
        KwCmnPointer<QxServerReadTransaction> transaction = build(nodes);
        benchmark::DoNotOptimize(transaction->start());
    }
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(ReadThroughTable)->Arg(1)->Arg(1000);

void ReadCompletedByCaller(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    TestServiceApplication::setDeferred(true);
    for (auto _ : state) {
        KwCmnPointer<QxServerReadTransaction> transaction = build(nodes);
        transaction->start();
        const QxServerReadTransaction::RequestList requests = transaction->getRequests();
        DataValueStruct value;
        value.m_value.setInt32(1);
        for (const KwCmnPointer<QxServerReadRequest>& request : requests) {
            request->setDataValue_API(&value);
            request->complete_API();
        }
        TestServiceApplication::reset();
        TestServiceApplication::setDeferred(true);
    }
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(ReadCompletedByCaller)->Arg(1)->Arg(1000);

}  // namespace
