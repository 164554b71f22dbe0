// The cost of session publishing: a publishing timer expiry whose message holds
// 1000 data changes, served to a parked Publish request, kept in the
// retransmission queue and sent by the publish work item to a sender that does
// nothing (items per second are data changes); and a Republish lookup in a
// full retransmission queue. Nothing is asserted.
#include <benchmark/benchmark.h>

#include "core/server/publishrequestqueue.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "tests/core/server/fed_subscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "qx_statics.h"

namespace {

int g_pendingCall;

// Runs each work item at once, as the worker thread would.
class InlineSession : public QxServerSession {
protected:
    bool hasWorkItemProcessor() override { return true; }
    tagEnumStatusCode addWorkItem(NaltoUtil::WorkItem* item) override {
        item->execute();
        delete item;
        return QxStatus(OpcUa_Good);
    }
};

void Send(ServerPublishRequest* request, ServerNotificationMessage*, tagEnumStatusCode) {
    request->detachStackContext();
}

struct Setup {
    Setup() {
        Statics::init();
        FoundationStack::setServerResponseSink(nullptr);
        ServerPublishWorkItem::setSender(&Send);
        session = new InlineSession();
        subscription = new FedSubscription(1);
        subscription->setSession(session.get());
        session->addSubscription(subscription.get());
    }
    ~Setup() {
        session->clear();  // the subscription holds its session
        subscription = nullptr;
        session = nullptr;
        ServerPublishWorkItem::setSender(nullptr);
        Statics::uninit();
    }
    KwCmnPointer<InlineSession> session;
    KwCmnPointer<FedSubscription> subscription;
};

void PublishOfDataChanges(benchmark::State& state) {
    const unsigned int changes = static_cast<unsigned int>(state.range(0));
    Setup s;
    s.subscription->setNotificationsPerMessage(changes);
    for (auto _ : state) {
        {
            NaltoUtil::SyncLock guard(s.session->getSessionLock());
            s.session->publish(new ServerPublishRequest(s.session.get(), nullptr, &g_pendingCall, 0));
        }
        s.subscription->setPendingMessages(1);
        s.subscription->setPublishState(QxServerSubscription::ReadyToPublish);
        benchmark::DoNotOptimize(s.session->publishingTimerExpired(s.subscription.get()));
    }
    state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(PublishOfDataChanges)->Arg(1000);

void RepublishInAFullQueue(benchmark::State& state) {
    Setup s;
    NotificationMessageRetransmissionQueue* queue = s.session->getRetransmissionQueue();
    std::vector<KwCmnPointer<ServerNotificationMessage>> discarded;
    unsigned int last = 0;
    for (unsigned int i = 0; i < queue->getCapacity(); ++i)
        queue->enqueue(new ServerNotificationMessage(ServerNotificationMessage::DataAndEvents, 1, ++last + 1000000, 0),
                       discarded);
    KwCmnPointer<ServerNotificationMessage> found;
    for (auto _ : state) {
        // The newest is the last one a walk from the oldest meets.
        benchmark::DoNotOptimize(s.session->republish(1, last + 1000000, found));
    }
}
BENCHMARK(RepublishInAFullQueue);

}  // namespace
