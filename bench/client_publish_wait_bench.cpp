/* How long a Publish answer waits to be handled while one thread of the
 * application creates 100 subscriptions on the same session. The stack is
 * scripted: each CreateSubscription takes a round trip of 1 ms on the
 * caller's thread; the bench thread hands one keep-alive answer at a time
 * to the adapter's Publish callback and waits until the session has it.
 *
 * range(0) = 0: the library as it is: no lock of the session is held while
 * CreateSubscription waits for the server. range(1) = 1: the creating thread
 * holds the session's lock around each call, as a design that keeps the
 * session's lock across the exchange does. Printed: answers handled during
 * the creations, their median and longest wait (ms). Never asserted. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_encodeableobject.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
    OpcUa_Channel_PfnRequestComplete* callback = nullptr;
    OpcUa_Void* data = nullptr;
};

std::mutex g_lock;
std::vector<Pending> g_parked;
std::atomic<unsigned int> g_nextId{1};

OpcUa_StatusCode StubConnect(OpcUa_Channel, const OpcUa_CharA*, OpcUa_Channel_PfnConnectionStateChanged*, OpcUa_Void*,
                             OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_ByteString*, OpcUa_Void*, OpcUa_String*,
                             OpcUa_Int32, OpcUa_UInt32, OpcUa_UInt32) {
    return OpcUa_Good;
}
OpcUa_StatusCode StubDisconnect(OpcUa_Channel) { return OpcUa_Good; }

OpcUa_StatusCode StubCreate(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Double interval, OpcUa_UInt32 lifeTime,
                            OpcUa_UInt32 keepAlive, OpcUa_UInt32, OpcUa_Boolean, OpcUa_Byte,
                            OpcUa_ResponseHeader* header, OpcUa_UInt32* id, OpcUa_Double* revisedInterval,
                            OpcUa_UInt32* revisedLifeTime, OpcUa_UInt32* revisedKeepAlive) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the round trip
    header->ServiceResult = OpcUa_Good;
    *id = g_nextId++;
    *revisedInterval = interval;
    *revisedLifeTime = lifeTime;
    *revisedKeepAlive = keepAlive;
    return OpcUa_Good;
}

OpcUa_StatusCode StubBeginPublish(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Int32,
                                  const OpcUa_SubscriptionAcknowledgement*, OpcUa_Channel_PfnRequestComplete* callback,
                                  OpcUa_Void* data) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_parked.push_back(Pending{callback, data});
    return OpcUa_Good;
}

Pending TakeParked() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (!g_parked.empty()) {
                Pending p = g_parked.back();
                g_parked.pop_back();
                return p;
            }
        }
        std::this_thread::yield();
    }
}

// Counts the answers it is handed.
class CountingSession : public QxClientSession {
public:
    void handlePublishResponse(tagEnumStatusCode status, bool republished, ServerNotificationMessage& message,
                               unsigned int count, unsigned int* available) override {
        QxClientSession::handlePublishResponse(status, republished, message, count, available);
        ++handled;
    }
    std::atomic<unsigned long> handled{0};
};

void KeepAlive(const Pending& p) {
    OpcUa_Void* record = nullptr;
    OpcUa_EncodeableObject_Create(&OpcUa_PublishResponse_EncodeableType, &record);
    static_cast<OpcUa_PublishResponse*>(record)->SubscriptionId = 1;
    p.callback(nullptr, record, &OpcUa_PublishResponse_EncodeableType, p.data, OpcUa_Good);
}

void BM_PublishWaitWhileCreating(benchmark::State& state) {
    Statics::init();
    ServerWorkItemProcessor::instance()->start();
    FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
    api.connect = &StubConnect;
    api.disconnect = &StubDisconnect;
    api.createSubscription = &StubCreate;
    api.beginPublish = &StubBeginPublish;
    FoundationStack::s_clientStackApi = api;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    {
        KwCmnPointer<CountingSession> session(new CountingSession());
        session->setUrl_API("opc.tcp://127.0.0.1:4840/bench");
        stack->clientOpenSecureChannel(session.get());
        session->setActualState(QxClientSession::SessionStateConnected);
        KwCmnPointer<QxClientSubscription> routed(new QxClientSubscription());
        session->addSubscription_API(routed.get());
        routed->changeConnectionState(true);
        session->addConnectedSubscription(routed.get());
        session->setMaxPipedPublishRequests(1);
        session->fillupPipedPublishRequests();
        const bool holdLock = state.range(0) != 0;
        std::vector<double> waits;
        for (auto _ : state) {
            std::vector<KwCmnPointer<QxClientSubscription>> created;
            for (int i = 0; i < 100; ++i) {
                created.emplace_back(new QxClientSubscription());
                session->addSubscription_API(created.back().get());
            }
            std::atomic<bool> done{false};
            std::thread creator([&]() {
                for (const KwCmnPointer<QxClientSubscription>& s : created) {
                    bool reused = false;
                    if (holdLock) {
                        NaltoUtil::SyncLock guard(session->getLock());
                        stack->clientConnectSubscription(session.get(), s.get(), false, &reused);
                    } else {
                        stack->clientConnectSubscription(session.get(), s.get(), false, &reused);
                    }
                }
                done = true;
            });
            while (!done) {
                const Pending p = TakeParked();
                const unsigned long before = session->handled;
                const Clock::time_point start = Clock::now();
                KeepAlive(p);
                while (session->handled == before) std::this_thread::yield();
                waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            creator.join();
        }
        std::sort(waits.begin(), waits.end());
        state.counters["answers"] = static_cast<double>(waits.size());
        state.counters["median_wait_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
        state.counters["max_wait_ms"] = waits.empty() ? 0 : waits.back();
        // The last request still parked ends as a time-out would.
        session->removeConnectedSubscription(routed.get());
        Pending last = TakeParked();
        last.callback(nullptr, nullptr, nullptr, last.data, OpcUa_BadTimeout);
        ServerWorkItemProcessor::destroy();
        stack->clientCloseSecureChannel(session.get());
    }
    FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();
    stack = nullptr;
    Statics::uninit();
}

BENCHMARK(BM_PublishWaitWhileCreating)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
