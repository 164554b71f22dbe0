// CreateSubscription, ModifySubscription, SetPublishingMode, Publish and Republish over a real stack endpoint
// whose secure listener is a fake. The publishing timers are driven by hand at chosen ticks (the scheduler
// holds them but never runs); the Publish answers leave from the worker thread, which each test stops (and
// so flushes) before it reads what the listener got.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/publishrequestqueue.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_thread.h"
#include "opcua_endpoint.h"
#include "opcua_memory.h"
#include "opcua_servicetypes.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack_endpoint_fixture.h"
#include "test_status.h"

namespace subscription_services_test {

namespace {

using EndpointTest::Bytes;
using EndpointTest::Message;
using StackEndpointTest::Token;

const char* const cUrl = "opc.tcp://127.0.0.1:4841/subscriptions";

// The chosen tick: the library's threads read it while the test sets it.
std::atomic<uint64_t> g_tick{0};
uint64_t ChosenTick() { return g_tick; }

// One answer the listener got, decoded.
struct Answer {
    OpcUa_UInt32 typeId = 0;
    OpcUa_StatusCode result = OpcUa_Bad;
    OpcUa_UInt32 requestHandle = 0;
    // CreateSubscription, ModifySubscription
    OpcUa_UInt32 subscriptionId = 0;
    double interval = 0;
    OpcUa_UInt32 lifetime = 0, keepAlive = 0;
    // SetPublishingMode, Publish
    std::vector<OpcUa_StatusCode> results;
    OpcUa_Int32 infos = -1;
    // Publish, Republish
    OpcUa_UInt32 sequenceNumber = 0;
    std::vector<OpcUa_UInt32> available;
    bool more = true;
    OpcUa_Int32 notificationData = -1;
    std::vector<OpcUa_StatusCode> statusChanges;
    // Client handle and Int32 value of every data change value.
    std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>> values;

    bool isFault(OpcUa_StatusCode status) const {
        return typeId == OpcUa_ServiceFault_EncodeableType.TypeId && result == status;
    }
};

Answer Decode(const Bytes& body) {
    Answer answer;
    Message message(body);
    if (message.type == nullptr) return answer;
    answer.typeId = message.typeId();
    const OpcUa_ResponseHeader* header = static_cast<const OpcUa_ResponseHeader*>(message.object);
    answer.result = header->ServiceResult;
    answer.requestHandle = header->RequestHandle;
    auto notifications = [&answer](const OpcUa_NotificationMessage& m) {
        answer.sequenceNumber = m.SequenceNumber;
        answer.notificationData = m.NoOfNotificationData;
        for (OpcUa_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
            const OpcUa_ExtensionObject& data = m.NotificationData[i];
            if (data.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                data.Body.EncodeableObject.Type != nullptr &&
                data.Body.EncodeableObject.Type->TypeId == OpcUa_StatusChangeNotification_EncodeableType.TypeId)
                answer.statusChanges.push_back(
                    static_cast<const OpcUa_StatusChangeNotification*>(data.Body.EncodeableObject.Object)->Status);
            if (data.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                data.Body.EncodeableObject.Type != nullptr &&
                data.Body.EncodeableObject.Type->TypeId == OpcUa_DataChangeNotification_EncodeableType.TypeId) {
                const auto* change = static_cast<const OpcUa_DataChangeNotification*>(data.Body.EncodeableObject.Object);
                for (OpcUa_Int32 j = 0; j < change->NoOfMonitoredItems; ++j)
                    answer.values.emplace_back(change->MonitoredItems[j].ClientHandle,
                                               change->MonitoredItems[j].Value.Value.Value.Int32);
            }
        }
    };
    if (answer.typeId == OpcUa_CreateSubscriptionResponse_EncodeableType.TypeId) {
        const auto* r = message.as<OpcUa_CreateSubscriptionResponse>();
        answer.subscriptionId = r->SubscriptionId;
        answer.interval = r->RevisedPublishingInterval;
        answer.lifetime = r->RevisedLifetimeCount;
        answer.keepAlive = r->RevisedMaxKeepAliveCount;
    } else if (answer.typeId == OpcUa_ModifySubscriptionResponse_EncodeableType.TypeId) {
        const auto* r = message.as<OpcUa_ModifySubscriptionResponse>();
        answer.interval = r->RevisedPublishingInterval;
        answer.lifetime = r->RevisedLifetimeCount;
        answer.keepAlive = r->RevisedMaxKeepAliveCount;
    } else if (answer.typeId == OpcUa_SetPublishingModeResponse_EncodeableType.TypeId) {
        const auto* r = message.as<OpcUa_SetPublishingModeResponse>();
        answer.results.assign(r->Results, r->Results + r->NoOfResults);
        answer.infos = r->NoOfDiagnosticInfos;
    } else if (answer.typeId == OpcUa_PublishResponse_EncodeableType.TypeId) {
        const auto* r = message.as<OpcUa_PublishResponse>();
        answer.subscriptionId = r->SubscriptionId;
        answer.results.assign(r->Results, r->Results + r->NoOfResults);
        answer.infos = r->NoOfDiagnosticInfos;
        answer.available.assign(r->AvailableSequenceNumbers,
                                r->AvailableSequenceNumbers + r->NoOfAvailableSequenceNumbers);
        answer.more = r->MoreNotifications != OpcUa_False;
        notifications(r->NotificationMessage);
    } else if (answer.typeId == OpcUa_RepublishResponse_EncodeableType.TypeId) {
        notifications(message.as<OpcUa_RepublishResponse>()->NotificationMessage);
    }
    return answer;
}

// Publish with the acknowledgements swapped for a null array of the same count, as no decoder would make it.
OpcUa_StatusCode PublishWithNullAcknowledgements(OpcUa_Endpoint* endpoint, OpcUa_Handle context,
                                                 OpcUa_Void** request, OpcUa_EncodeableType* type) {
    OpcUa_PublishRequest* publish = static_cast<OpcUa_PublishRequest*>(*request);
    OpcUa_SubscriptionAcknowledgement* kept = publish->SubscriptionAcknowledgements;
    publish->SubscriptionAcknowledgements = nullptr;
    const OpcUa_StatusCode status = FoundationStack::serverBeginPublish(endpoint, context, request, type);
    publish->SubscriptionAcknowledgements = kept;
    return status;
}

class SubscriptionServices : public StackEndpointTest::Fixture {
protected:
    SubscriptionServices() : Fixture(cUrl) {}

    void SetUp() override {
        Fixture::SetUp();
        g_tick = 10000000;
        NaltoUtil::Timer::setTickSource(&ChosenTick);
        // Holds the publishing timers; never started, so only the tests expire them.
        ASSERT_NE(Scheduler::instance(true), nullptr);
        ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), OpcUa_Good);
    }
    void TearDown() override {
        ServerWorkItemProcessor::destroy();
        Scheduler::destroy();
        Fixture::TearDown();
    }

    // A registered session bound to the endpoint, as CreateSession leaves it.
    KwCmnPointer<QxServerSession> attached(Token& token, bool activated) {
        KwCmnPointer<QxServerSession> made = Fixture::session(token, activated);
        if (!made.isNull()) made->setEndpoint(endpoint.get());
        return made;
    }
    // Lets the worker send what it was given, then starts a fresh one.
    void flush() {
        ServerWorkItemProcessor::destroy();
        ASSERT_EQ(code(ServerWorkItemProcessor::instance()->start()), OpcUa_Good);
    }
    void clearListener() {
        secure.fake.ends.clear();
        secure.fake.bodies.clear();
        secure.fake.aborts.clear();
    }
    // Everything the listener got since it was cleared, after the worker sent its part.
    std::vector<Answer> answers() {
        flush();
        std::vector<Answer> all;
        for (const Bytes& body : secure.fake.bodies) all.push_back(Decode(body));
        return all;
    }

    template <class Record>
    static Bytes encode(OpcUa_EncodeableType& type, const OpcUa_NodeId& token, std::function<void(Record&)> fill,
                        OpcUa_UInt32 timeoutHint = 0, OpcUa_UInt32 requestHandle = 77) {
        void* record = nullptr;
        EXPECT_EQ(OpcUa_EncodeableObject_Create(&type, &record), OpcUa_Good);
        OpcUa_RequestHeader* header = static_cast<OpcUa_RequestHeader*>(record);
        NodeIdStruct copy;
        EXPECT_EQ(code(copy.set(token)), OpcUa_Good);
        EXPECT_EQ(code(copy.get(header->AuthenticationToken)), OpcUa_Good);
        header->RequestHandle = requestHandle;
        header->TimeoutHint = timeoutHint;
        fill(*static_cast<Record*>(record));
        Bytes bytes = EndpointTest::EncodeMessage(record, &type);
        OpcUa_EncodeableObject_Delete(&type, &record);
        return bytes;
    }
    // Sends the request and answers what came back at once (not the worker's answers).
    Answer call(const Bytes& bytes) {
        clearListener();
        EXPECT_EQ(secure.fake.request(bytes), OpcUa_Good);
        EXPECT_EQ(secure.fake.ends.size(), 1u);
        return secure.fake.bodies.empty() ? Answer() : Decode(secure.fake.bodies.back());
    }

    static Bytes createRequest(const OpcUa_NodeId& token, double interval = 100, OpcUa_UInt32 lifetime = 30,
                               OpcUa_UInt32 keepAlive = 10) {
        return encode<OpcUa_CreateSubscriptionRequest>(
            OpcUa_CreateSubscriptionRequest_EncodeableType, token, [&](OpcUa_CreateSubscriptionRequest& r) {
                r.RequestedPublishingInterval = interval;
                r.RequestedLifetimeCount = lifetime;
                r.RequestedMaxKeepAliveCount = keepAlive;
                r.PublishingEnabled = OpcUa_True;
            });
    }
    Answer create(const OpcUa_NodeId& token, double interval = 100, OpcUa_UInt32 lifetime = 30,
                  OpcUa_UInt32 keepAlive = 10) {
        return call(createRequest(token, interval, lifetime, keepAlive));
    }
    Answer modify(const OpcUa_NodeId& token, OpcUa_UInt32 id, double interval, OpcUa_UInt32 lifetime,
                  OpcUa_UInt32 keepAlive) {
        return call(encode<OpcUa_ModifySubscriptionRequest>(
            OpcUa_ModifySubscriptionRequest_EncodeableType, token, [&](OpcUa_ModifySubscriptionRequest& r) {
                r.SubscriptionId = id;
                r.RequestedPublishingInterval = interval;
                r.RequestedLifetimeCount = lifetime;
                r.RequestedMaxKeepAliveCount = keepAlive;
            }));
    }
    Answer setPublishingMode(const OpcUa_NodeId& token, bool enabled, const std::vector<OpcUa_UInt32>& ids) {
        return call(encode<OpcUa_SetPublishingModeRequest>(
            OpcUa_SetPublishingModeRequest_EncodeableType, token, [&](OpcUa_SetPublishingModeRequest& r) {
                r.PublishingEnabled = enabled ? OpcUa_True : OpcUa_False;
                if (ids.empty()) return;
                r.SubscriptionIds =
                    static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(ids.size() * 4)));
                for (size_t i = 0; i < ids.size(); ++i) r.SubscriptionIds[i] = ids[i];
                r.NoOfSubscriptionIds = static_cast<OpcUa_Int32>(ids.size());
            }));
    }
    static Bytes publishRequest(const OpcUa_NodeId& token,
                                const std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>>& acks = {},
                                OpcUa_UInt32 timeoutHint = 0, OpcUa_UInt32 requestHandle = 77) {
        return encode<OpcUa_PublishRequest>(
            OpcUa_PublishRequest_EncodeableType, token,
            [&](OpcUa_PublishRequest& r) {
                if (acks.empty()) return;
                r.SubscriptionAcknowledgements = static_cast<OpcUa_SubscriptionAcknowledgement*>(OpcUa_Memory_Alloc(
                    static_cast<OpcUa_UInt32>(acks.size() * sizeof(OpcUa_SubscriptionAcknowledgement))));
                for (size_t i = 0; i < acks.size(); ++i) {
                    r.SubscriptionAcknowledgements[i].SubscriptionId = acks[i].first;
                    r.SubscriptionAcknowledgements[i].SequenceNumber = acks[i].second;
                }
                r.NoOfSubscriptionAcknowledgements = static_cast<OpcUa_Int32>(acks.size());
            },
            timeoutHint, requestHandle);
    }
    // Sends a Publish; what the handler answered at once is in the listener, the rest comes from the worker.
    void publish(const OpcUa_NodeId& token, const std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>>& acks = {},
                 OpcUa_UInt32 timeoutHint = 0, OpcUa_UInt32 requestHandle = 77) {
        EXPECT_EQ(secure.fake.request(publishRequest(token, acks, timeoutHint, requestHandle)), OpcUa_Good);
    }
    Answer republish(const OpcUa_NodeId& token, OpcUa_UInt32 id, OpcUa_UInt32 sequenceNumber) {
        return call(encode<OpcUa_RepublishRequest>(OpcUa_RepublishRequest_EncodeableType, token,
                                                   [&](OpcUa_RepublishRequest& r) {
                                                       r.SubscriptionId = id;
                                                       r.RetransmitSequenceNumber = sequenceNumber;
                                                   }));
    }
    // Messages of the subscription kept for Republish, as a sent Publish answer leaves them.
    static tagEnumStatusCode keep(QxServerSession* session, OpcUa_UInt32 id, std::vector<OpcUa_UInt32> sequences) {
        NaltoUtil::SyncLock guard(session->getLock());
        NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
        std::vector<KwCmnPointer<ServerNotificationMessage>> discarded;
        for (OpcUa_UInt32 sequence : sequences) {
            const tagEnumStatusCode status = session->getRetransmissionQueue()->enqueue(
                KwCmnPointer<ServerNotificationMessage>(
                    new ServerNotificationMessage(ServerNotificationMessage::DataAndEvents, id, sequence, g_tick))
                    .get(),
                discarded);
            if (QxStatusIsBad(status)) return status;
        }
        return QxStatus(OpcUa_Good);
    }
    // One publishing period of the subscription, as its timer's work item runs it on the publish thread.
    static void expire(QxServerSubscription* subscription) { SubscriptionPublishWorkItem(subscription).execute(); }
    KwCmnPointer<QxServerSubscription> subscription(OpcUa_UInt32 id) { return endpoint->getSubscription(id); }

    size_t lines(const std::string& text, unsigned int level) {
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.level == level && r.message == text ? 1 : 0;
        return n;
    }
    size_t linesStarting(const std::string& prefix) {
        size_t n = 0;
        for (const CapturedRecord& r : log.records()) n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// ---------------------------------------------------------------- CreateSubscription, ModifySubscription

TEST_F(SubscriptionServices, CreateRevisesModifyChangesAndTheIdsBelongToTheSession) {
    Token token, other;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    KwCmnPointer<QxServerSession> second = attached(other, true);
    const Answer created = create(token.id, 250, 5, 10);
    ASSERT_EQ(created.typeId, OpcUa_CreateSubscriptionResponse_EncodeableType.TypeId);
    EXPECT_EQ(created.result, OpcUa_Good);
    EXPECT_EQ(created.requestHandle, 77u);
    EXPECT_NE(created.subscriptionId, 0u);
    EXPECT_EQ(created.interval, 250.0);
    EXPECT_EQ(created.keepAlive, 10u);
    EXPECT_EQ(created.lifetime, 30u);  // at least three keep-alive periods
    KwCmnPointer<QxServerSubscription> made = subscription(created.subscriptionId);
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(session->getSubscription(created.subscriptionId).get(), made.get());
    EXPECT_TRUE(made->isPublishing());

    const Answer modified = modify(token.id, created.subscriptionId, 500, 100, 20);
    ASSERT_EQ(modified.typeId, OpcUa_ModifySubscriptionResponse_EncodeableType.TypeId);
    EXPECT_EQ(modified.interval, 500.0);
    EXPECT_EQ(modified.lifetime, 100u);
    EXPECT_EQ(modified.keepAlive, 20u);
    EXPECT_EQ(made->getPublishingInterval_API(), 500.0);

    log.clear();
    EXPECT_TRUE(modify(token.id, 7, 100, 30, 10).isFault(OpcUa_BadSubscriptionIdInvalid));
    EXPECT_EQ(lines("Failed to get subscriptionm, id = 7", NaltoUtil::TraceLevel::Error), 1u);
    // Another session of the same endpoint does not see it.
    EXPECT_TRUE(modify(other.id, created.subscriptionId, 100, 30, 10).isFault(OpcUa_BadSubscriptionIdInvalid));
    // The application's refusal of a modification.
    // A modification the application refuses is reported as an invalid state.
    TestServiceApplication::setSubscriptionAnswer(OpcUa_BadUserAccessDenied);
    EXPECT_TRUE(modify(token.id, created.subscriptionId, 100, 30, 10).isFault(OpcUa_BadInvalidState));
}

TEST_F(SubscriptionServices, CreateRefusedByTheApplicationLeavesNothingBehind) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const Answer first = create(token.id);
    ASSERT_EQ(first.result, OpcUa_Good);
    TestServiceApplication::setSubscriptionAnswer(OpcUa_BadUserAccessDenied);
    log.clear();
    EXPECT_TRUE(create(token.id).isFault(OpcUa_BadUserAccessDenied));
    EXPECT_EQ(lines("Create subscription denied: BadUserAccessDenied", NaltoUtil::TraceLevel::Warning), 1u);
    EXPECT_EQ(session->getSubscriptionCount(), 1u);
    EXPECT_EQ(endpoint->getSubscriptionCount(), 1u);
    TestServiceApplication::setSubscriptionAnswer(OpcUa_Good);
    // The refused one drew an id all the same.
    EXPECT_EQ(create(token.id).subscriptionId, first.subscriptionId + 2);
}

// A subscription that cannot be registered is deleted again as a client's deletion would.
TEST_F(SubscriptionServices, ARegistrationThatFailsPartWayDeletesTheSubscription) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 first = create(token.id).subscriptionId;
    // The session already files the id that the endpoint hands out next.
    KwCmnPointer<QxServerSubscription> squatter(new QxServerSubscription(first + 1));
    ASSERT_EQ(code(session->addSubscription(squatter.get())), OpcUa_Good);
    log.clear();
    EXPECT_TRUE(create(token.id).isFault(OpcUa_BadInternalError));
    EXPECT_EQ(linesStarting("Failed to add subscription to session: "), 1u);
    EXPECT_EQ(endpoint->getSubscriptionCount(), 1u);
    EXPECT_EQ(TestServiceApplication::deletionCalls(), std::vector<int>{15});
}

// Mended: a session may hold only so many subscriptions, refused before an id is drawn.
TEST_F(SubscriptionServices, SubscriptionsPastTheLimitAreRefusedWithoutDrawingAnId) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    EXPECT_EQ(app->getMaxSubscriptionsPerSession_API(), 100u);
    EXPECT_EQ(code(app->setMaxSubscriptionsPerSession_API(0)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(app->setMaxSubscriptionsPerSession_API(3)), OpcUa_Good);
    ASSERT_EQ(code(app->setPeerRecordLimits_API(5, 1000)), OpcUa_Good);
    session->setClientPeerInfo("opc.tcp://203.0.113.4:51000");
    OpcUa_UInt32 last = 0;
    for (int i = 0; i < 3; ++i) last = create(token.id).subscriptionId;
    log.clear();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(create(token.id).isFault(OpcUa_BadTooManySubscriptions));
    EXPECT_EQ(session->getSubscriptionCount(), 3u);
    // Each refusal is answered; the records of the client's address pass its gate: five of the fifty.
    const std::string refused = "Create subscription denied: the session holds the most subscriptions allowed (3)";
    EXPECT_EQ(lines(refused, NaltoUtil::TraceLevel::Warning), 5u);
    g_tick += 1000;
    log.clear();
    EXPECT_TRUE(create(token.id).isFault(OpcUa_BadTooManySubscriptions));
    EXPECT_EQ(lines("45 more like this (refused subscriptions) from 203.0.113.4 were not logged in 1000 ms "
                    "(PeerRecordLimits)",
                    NaltoUtil::TraceLevel::Warning),
              1u);
    EXPECT_EQ(lines(refused, NaltoUtil::TraceLevel::Warning), 1u);
    ASSERT_EQ(code(app->setMaxSubscriptionsPerSession_API(4)), OpcUa_Good);
    EXPECT_EQ(create(token.id).subscriptionId, last + 1);
}

/* Two CreateSubscription calls that count against one bound meet: the
 * first is held in the application's OnCreate, after the bounds were checked
 * and before its subscription is filed, while the second runs to its end.
 * With one place left the second is refused and the bound holds. A session's
 * own two calls meet when it is activated on another channel while a request
 * read on its old one is still being served (each connection has its thread):
 * here the first came on channel 7, the session then moved to channel 8 as
 * ActivateSession leaves it, and the second came there. The server's bound
 * meets calls of two sessions. */
TEST_F(SubscriptionServices, CreationsThatMeetNeverPassTheirBoundTogether) {
    struct Case {
        const char* bound;
        bool otherSession;
    };
    for (const Case& c : {Case{"session", false}, Case{"server", true}}) {
        SCOPED_TRACE(c.bound);
        Token first, second;
        KwCmnPointer<QxServerSession> one = attached(first, true);
        KwCmnPointer<QxServerSession> two = c.otherSession ? attached(second, true) : one;
        const unsigned int placesBefore = QxServerEndpoint::getSubscriptionPlacesHeld();
        std::string refusal;
        if (c.otherSession) {
            ASSERT_EQ(code(app->setMaxSubscriptions_API(placesBefore + 1)), OpcUa_Good);
            refusal = "Create subscription denied: the server holds the most subscriptions allowed (" +
                      std::to_string(placesBefore + 1) + ", setMaxSubscriptions_API)";
        } else {
            ASSERT_EQ(code(app->setMaxSubscriptionsPerSession_API(1)), OpcUa_Good);
            refusal = "Create subscription denied: the session holds the most subscriptions allowed (1)";
        }
        std::promise<void> entered, letGo;
        std::shared_future<void> released = letGo.get_future().share();
        std::atomic<int> creations{0};
        TestServiceApplication::setSubscriptionCreateHook([&]() {
            if (creations++ != 0) return;
            entered.set_value();
            released.wait();
        });
        const Bytes firstRequest = createRequest(first.id);
        const Bytes secondRequest = createRequest(c.otherSession ? second.id : first.id);
        clearListener();
        log.clear();
        OpcUa_StatusCode firstResult = OpcUa_Bad;
        std::thread holder([&]() { firstResult = secure.fake.request(firstRequest); });
        if (entered.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            letGo.set_value();
            holder.join();
            FAIL() << "the first creation never reached OnCreate";
        }
        if (!c.otherSession) {
            one->setSecureChannelId(8);
            secure.fake.channelId = 8;
        }
        EXPECT_EQ(secure.fake.request(secondRequest), OpcUa_Good);
        ASSERT_EQ(secure.fake.bodies.size(), 1u);
        const Answer met = Decode(secure.fake.bodies[0]);
        letGo.set_value();
        holder.join();
        EXPECT_EQ(firstResult, OpcUa_Good);
        EXPECT_TRUE(met.isFault(OpcUa_BadTooManySubscriptions));
        EXPECT_EQ(lines(refusal, NaltoUtil::TraceLevel::Warning), 1u);
        ASSERT_EQ(secure.fake.bodies.size(), 2u);
        const Answer held = Decode(secure.fake.bodies[1]);
        EXPECT_EQ(held.result, OpcUa_Good);
        EXPECT_NE(held.subscriptionId, 0u);
        const size_t filed = one->getSubscriptionCount() + (c.otherSession ? two->getSubscriptionCount() : 0);
        EXPECT_EQ(filed, 1u);
        EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), placesBefore + 1);
        TestServiceApplication::setSubscriptionCreateHook(nullptr);
        secure.fake.channelId = 7;
    }
}

/* A creation that fails after its session place was reserved gives the place
 * back: refused by the application, or failing to register with the session.
 * Otherwise each failure would shrink the session's room for good. */
TEST_F(SubscriptionServices, ACreationThatFailsGivesItsSessionPlaceBack) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    ASSERT_EQ(code(app->setMaxSubscriptionsPerSession_API(3)), OpcUa_Good);
    const OpcUa_UInt32 first = create(token.id).subscriptionId;
    ASSERT_NE(first, 0u);
    // The session already files the id that the endpoint hands out next: the session's add fails.
    KwCmnPointer<QxServerSubscription> squatter(new QxServerSubscription(first + 1));
    ASSERT_EQ(code(session->addSubscription(squatter.get())), OpcUa_Good);
    EXPECT_TRUE(create(token.id).isFault(OpcUa_BadInternalError));
    TestServiceApplication::setSubscriptionAnswer(OpcUa_BadUserAccessDenied);
    EXPECT_TRUE(create(token.id).isFault(OpcUa_BadUserAccessDenied));
    TestServiceApplication::setSubscriptionAnswer(OpcUa_Good);
    // The failed registration's deletion took the squatter's entry (its id) with it.
    EXPECT_EQ(session->getSubscriptionCount(), 1u);
    // Two places left, two failures behind: two more subscriptions are made, a fourth is not.
    EXPECT_NE(create(token.id).subscriptionId, 0u);
    EXPECT_NE(create(token.id).subscriptionId, 0u);
    EXPECT_TRUE(create(token.id).isFault(OpcUa_BadTooManySubscriptions));
    EXPECT_EQ(session->getSubscriptionCount(), 3u);
}

/* The server's bound counts the subscriptions of every session: past it a
 * CreateSubscription is refused with BadTooManySubscriptions and one record
 * naming the setting, before an id is drawn, whatever room the session has.
 * A subscription deleted by the client, or with its closed session, gives its
 * place back; 0 lifts the bound. */
TEST_F(SubscriptionServices, TheServersSubscriptionBoundCountsAllSessionsAndDeletionsFreeRoom) {
    EXPECT_EQ(app->getMaxSubscriptions_API(), QxApplication::cDefaultMaxSubscriptions);
    EXPECT_GE(QxApplication::cDefaultMaxSubscriptions, QxApplication::cDefaultMaxSubscriptionsPerSession);
    Token first, second;
    KwCmnPointer<QxServerSession> one = attached(first, true);
    KwCmnPointer<QxServerSession> two = attached(second, true);
    const unsigned int before = QxServerEndpoint::getSubscriptionPlacesHeld();
    ASSERT_EQ(code(app->setMaxSubscriptions_API(before + 3)), OpcUa_Good);
    EXPECT_EQ(app->getMaxSubscriptions_API(), before + 3);
    const OpcUa_UInt32 a = create(first.id).subscriptionId;
    const OpcUa_UInt32 b = create(first.id).subscriptionId;
    const OpcUa_UInt32 c = create(second.id).subscriptionId;
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + 3);
    const std::string record = "Create subscription denied: the server holds the most subscriptions allowed (" +
                               std::to_string(before + 3) + ", setMaxSubscriptions_API)";
    for (const Token* token : {&first, &second}) {
        log.clear();
        EXPECT_TRUE(create(token->id).isFault(OpcUa_BadTooManySubscriptions));
        EXPECT_EQ(lines(record, NaltoUtil::TraceLevel::Warning), 1u);
    }
    EXPECT_EQ(one->getSubscriptionCount(), 2u);
    EXPECT_EQ(two->getSubscriptionCount(), 1u);
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + 3);

    // The client's deletion of one makes room for another session's.
    clearListener();
    EXPECT_EQ(secure.fake.request(encode<OpcUa_DeleteSubscriptionsRequest>(
                  OpcUa_DeleteSubscriptionsRequest_EncodeableType, first.id,
                  [&](OpcUa_DeleteSubscriptionsRequest& r) {
                      r.SubscriptionIds = static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UInt32)));
                      r.SubscriptionIds[0] = a;
                      r.NoOfSubscriptionIds = 1;
                  })),
              OpcUa_Good);
    const std::vector<Answer> deleted = answers();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].result, OpcUa_Good);
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + 2);
    // No id was drawn for the refusals.
    const OpcUa_UInt32 d = create(second.id).subscriptionId;
    EXPECT_EQ(d, c + 1);
    EXPECT_TRUE(create(second.id).isFault(OpcUa_BadTooManySubscriptions));

    // A closed session's subscriptions leave with it.
    clearListener();
    EXPECT_EQ(secure.fake.request(encode<OpcUa_CloseSessionRequest>(
                  OpcUa_CloseSessionRequest_EncodeableType, first.id,
                  [](OpcUa_CloseSessionRequest& r) { r.DeleteSubscriptions = OpcUa_True; })),
              OpcUa_Good);
    answers();
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + 2);
    EXPECT_NE(create(second.id).subscriptionId, 0u);
    EXPECT_EQ(two->getSubscriptionCount(), 3u);

    // No bound.
    ASSERT_EQ(code(app->setMaxSubscriptions_API(0)), OpcUa_Good);
    for (int i = 0; i < 3; ++i) EXPECT_NE(create(second.id).subscriptionId, 0u);
    EXPECT_EQ(QxServerEndpoint::getSubscriptionPlacesHeld(), before + 6);
}

// ---------------------------------------------------------------- SetPublishingMode

TEST_F(SubscriptionServices, SetPublishingModeAnswersPerIdAndAnEmptyListIsGood) {
    Token token;
    attached(token, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    const Answer off = setPublishingMode(token.id, false, {id, 4242, id});
    ASSERT_EQ(off.typeId, OpcUa_SetPublishingModeResponse_EncodeableType.TypeId);
    EXPECT_EQ(off.result, OpcUa_Good);
    EXPECT_EQ(off.results, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadSubscriptionIdInvalid, OpcUa_Good}));
    EXPECT_EQ(off.infos, 0);
    EXPECT_FALSE(subscription(id)->getPublishingEnabled_API());
    EXPECT_EQ(setPublishingMode(token.id, true, {id}).results, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_TRUE(subscription(id)->getPublishingEnabled_API());
    const Answer empty = setPublishingMode(token.id, true, {});
    EXPECT_EQ(empty.typeId, OpcUa_SetPublishingModeResponse_EncodeableType.TypeId);
    EXPECT_EQ(empty.result, OpcUa_Good);
    EXPECT_TRUE(empty.results.empty());
}

// Mended: the ids of SetPublishingMode and the acknowledgements of Publish count against the operations limit.
TEST_F(SubscriptionServices, IdsAndAcknowledgementsCountAgainstTheOperationsLimit) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    ASSERT_EQ(code(app->setMaxOperationsPerRequest_API(2)), OpcUa_Good);
    EXPECT_TRUE(setPublishingMode(token.id, false, {id, id, id}).isFault(OpcUa_BadTooManyOperations));
    EXPECT_TRUE(subscription(id)->getPublishingEnabled_API());
    EXPECT_EQ(setPublishingMode(token.id, false, {id, id}).result, OpcUa_Good);
    clearListener();
    publish(token.id, {{id, 1}, {id, 2}, {id, 3}});
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    EXPECT_TRUE(Decode(secure.fake.bodies[0]).isFault(OpcUa_BadTooManyOperations));
    EXPECT_EQ(session->getPublishRequestQueue()->getCount(), 0u);
}

// ---------------------------------------------------------------- Publish

TEST_F(SubscriptionServices, PublishWithoutSubscriptionsIsRefused) {
    Token token;
    attached(token, true);
    clearListener();
    log.clear();
    publish(token.id, {{5, 1}});
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    const Answer answer = Decode(secure.fake.bodies[0]);
    EXPECT_TRUE(answer.isFault(OpcUa_BadNoSubscription));
    EXPECT_EQ(answer.requestHandle, 77u);
    EXPECT_EQ(lines("Failed to queue the publish request: BadNoSubscription", NaltoUtil::TraceLevel::Error), 1u);
}

TEST_F(SubscriptionServices, AcknowledgementsWithoutAnArrayAreRefused) {
    Token token;
    attached(token, true);
    create(token.id);
    // The endpoint's own copy of the Publish row.
    OpcUa_ServiceType* row = nullptr;
    for (OpcUa_UInt32 i = 0; i < handle->SupportedServices.Count; ++i)
        if (handle->SupportedServices.Entries[i].RequestTypeId == OpcUa_PublishRequest_EncodeableType.TypeId)
            row = &handle->SupportedServices.Entries[i];
    ASSERT_NE(row, nullptr);
    OpcUa_PfnBeginInvokeService* original = row->BeginInvoke;
    row->BeginInvoke = &PublishWithNullAcknowledgements;
    clearListener();
    log.clear();
    publish(token.id, {{1, 1}, {1, 2}});
    row->BeginInvoke = original;
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    EXPECT_TRUE(Decode(secure.fake.bodies[0]).isFault(OpcUa_BadInvalidArgument));
    EXPECT_EQ(lines("Invalid arguments for subscription acknowledgments. Null pointer.", NaltoUtil::TraceLevel::Error),
              1u);
}

// A parked Publish is answered by the first keep-alive, with its acknowledgement results in request order.
TEST_F(SubscriptionServices, AKeepAliveAnswersAParkedPublishWithTheAcknowledgementResults) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id, 100, 30, 3).subscriptionId;
    clearListener();
    publish(token.id, {{id + 1000, 1}, {id, 9}}, 0, 91);
    EXPECT_TRUE(secure.fake.bodies.empty());
    EXPECT_EQ(session->getPublishRequestQueue()->getCount(), 1u);
    log.clear();
    g_tick += 100;
    expire(subscription(id).get());  // the first period always sends a keep-alive
    const std::vector<Answer> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    const Answer& keepAlive = sent[0];
    ASSERT_EQ(keepAlive.typeId, OpcUa_PublishResponse_EncodeableType.TypeId);
    EXPECT_EQ(keepAlive.result, OpcUa_Good);
    EXPECT_EQ(keepAlive.requestHandle, 91u);
    EXPECT_EQ(keepAlive.subscriptionId, id);
    EXPECT_EQ(keepAlive.results,
              (std::vector<OpcUa_StatusCode>{OpcUa_BadSubscriptionIdInvalid, OpcUa_BadSequenceNumberUnknown}));
    EXPECT_EQ(keepAlive.infos, 0);
    EXPECT_EQ(keepAlive.notificationData, 0);
    EXPECT_FALSE(keepAlive.more);
    EXPECT_TRUE(keepAlive.available.empty());
    EXPECT_EQ(keepAlive.sequenceNumber, 1u);  // a keep-alive names the next number
    EXPECT_EQ(lines("Sending publish response with sequence number 1 for Subscription " + std::to_string(id),
                    NaltoUtil::TraceLevel::Debug),
              1u);
    EXPECT_EQ(linesStarting("Service Publish (end) took "), 1u);
    EXPECT_EQ(lines("Service Publish (end) took 0ms: Good", NaltoUtil::TraceLevel::Info), 1u);
}

// A parked Publish expires by its timeout hint: never for 0, at the hint up to 200 ms, later beyond.
TEST_F(SubscriptionServices, AParkedPublishExpiresByItsTimeoutHint) {
    const struct {
        OpcUa_UInt32 hint;
        uint64_t waited;
        bool answered;
    } cases[] = {{0, 1u << 30, true}, {150, 150, true}, {150, 151, false}, {200, 200, true},
                 {200, 201, false}, {1000, 1900, true}, {1000, 1901, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hint) + " " + std::to_string(c.waited));
        // A session of its own: a subscription left waiting for a good request would answer the next at once.
        Token token;
        attached(token, true);
        const OpcUa_UInt32 id = create(token.id, 100, 30, 1).subscriptionId;  // every period a keep-alive
        clearListener();
        publish(token.id, {}, c.hint, 5);
        g_tick += c.waited;
        expire(subscription(id).get());
        const std::vector<Answer> sent = answers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].requestHandle, 5u);
        if (c.answered) EXPECT_EQ(sent[0].typeId, OpcUa_PublishResponse_EncodeableType.TypeId);
        else EXPECT_TRUE(sent[0].isFault(OpcUa_BadTimeout));
    }
}

// A Publish parked by the Publish service is an open call like any other: the Cancel of its handle answers it
// with a fault at once, and the next period finds no request left to answer.
TEST_F(SubscriptionServices, CancelAnswersAPublishParkedByThePublishService) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id, 100, 30, 1).subscriptionId;  // every period a keep-alive
    clearListener();
    publish(token.id, {}, 0, 31);
    publish(token.id, {}, 0, 32);
    EXPECT_TRUE(secure.fake.bodies.empty());
    EXPECT_EQ(session->getPublishRequestQueue()->getCount(), 2u);
    EXPECT_EQ(secure.fake.request(encode<OpcUa_CancelRequest>(
                  OpcUa_CancelRequest_EncodeableType, token.id, [](OpcUa_CancelRequest& r) { r.RequestHandle = 31; },
                  0, 900)),
              OpcUa_Good);
    std::vector<Answer> sent = answers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].isFault(OpcUa_BadRequestCancelledByClient));
    EXPECT_EQ(sent[0].requestHandle, 31u);
    ASSERT_EQ(sent[1].typeId, OpcUa_CancelResponse_EncodeableType.TypeId);
    EXPECT_EQ(sent[1].result, OpcUa_Good);
    EXPECT_EQ(sent[1].requestHandle, 900u);
    EXPECT_EQ(Message(secure.fake.bodies[1]).as<OpcUa_CancelResponse>()->CancelCount, 1u);
    // The period's keep-alive goes to the Publish that is still open; the cancelled one is never answered again.
    clearListener();
    g_tick += 100;
    expire(subscription(id).get());
    sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].typeId, OpcUa_PublishResponse_EncodeableType.TypeId);
    EXPECT_EQ(sent[0].requestHandle, 32u);
    // With no request left, the next period sends nothing more.
    g_tick += 100;
    expire(subscription(id).get());
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_TRUE(secure.fake.aborts.empty());
}

// The worker does not look at the timeout hint: a request taken in time is answered however long it waited.
TEST_F(SubscriptionServices, AResponseIsSentEvenWhenTheHintRanOutMeanwhile) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    clearListener();
    publish(token.id, {}, 150);
    ServerPublishRequest* request = nullptr;
    {
        NaltoUtil::SyncLock guard(session->getLock());
        ASSERT_EQ(code(session->getPublishRequestQueue()->dequeue(request)), OpcUa_Good);
    }
    EXPECT_EQ(request->getExpiryTick(), g_tick + 150);
    g_tick += 10000;
    KwCmnPointer<ServerNotificationMessage> message(
        new ServerNotificationMessage(ServerNotificationMessage::KeepAlive, id, 4, g_tick));
    ServerPublishWorkItem(message.get(), request).execute();
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    const Answer answer = Decode(secure.fake.bodies[0]);
    EXPECT_EQ(answer.typeId, OpcUa_PublishResponse_EncodeableType.TypeId);
    EXPECT_EQ(answer.sequenceNumber, 4u);
    EXPECT_TRUE(secure.fake.aborts.empty());
}

// Once its session is closed, a work item sends nothing and writes no timing line; its call was cancelled.
TEST_F(SubscriptionServices, NothingIsSentForAClosedSession) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    clearListener();
    publish(token.id);
    ServerPublishRequest* request = nullptr;
    {
        NaltoUtil::SyncLock guard(session->getLock());
        ASSERT_EQ(code(session->getPublishRequestQueue()->dequeue(request)), OpcUa_Good);
    }
    session->setActivated(false);
    log.clear();
    KwCmnPointer<ServerNotificationMessage> message(
        new ServerNotificationMessage(ServerNotificationMessage::KeepAlive, id, 1, g_tick));
    {
        ServerPublishWorkItem item(message.get(), request);
        item.execute();
        EXPECT_TRUE(secure.fake.ends.empty());
    }
    EXPECT_EQ(secure.fake.aborts.size(), 1u);  // handed back when the request went
    EXPECT_EQ(linesStarting("Service Publish (end)"), 0u);
    session->setActivated(true);
}

// A client that sends Publish requests without pause: five wait, each one more pushes the oldest out.
TEST_F(SubscriptionServices, AFloodOfPublishRequestsKeepsTheQueueAtItsCapacity) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    create(token.id);
    const size_t sent = 2000;
    clearListener();
    for (size_t i = 0; i < sent; ++i) publish(token.id, {}, 0, static_cast<OpcUa_UInt32>(i + 1));
    ASSERT_EQ(secure.fake.bodies.size(), sent - 5);
    for (size_t i = 0; i < secure.fake.bodies.size(); ++i) {
        const Answer answer = Decode(secure.fake.bodies[i]);
        EXPECT_TRUE(answer.isFault(OpcUa_BadTooManyPublishRequests)) << i;
        EXPECT_EQ(answer.requestHandle, i + 1);  // oldest first
    }
    EXPECT_EQ(session->getPublishRequestQueue()->getCount(), 5u);
    EXPECT_EQ(session->getOpenRequestCount(), 5u);
}

// A client that stops publishing: its subscription runs out of lifetime, is deleted, and the session tells it.
TEST_F(SubscriptionServices, SubscriptionsNeverPublishedExpireAndTheNextPublishLearnsIt) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const size_t count = 40;
    std::vector<OpcUa_UInt32> ids;
    for (size_t i = 0; i < count; ++i) ids.push_back(create(token.id, 100, 3, 1).subscriptionId);
    ASSERT_EQ(session->getSubscriptionCount(), count);
    // Without a Publish request each runs out of its lifetime of 3 periods within a few periods.
    for (int period = 0; period < 10; ++period) {
        g_tick += 100;
        for (OpcUa_UInt32 id : ids) {
            KwCmnPointer<QxServerSubscription> s = subscription(id);
            if (!s.isNull() && !s->isBeingDeleted()) expire(s.get());
        }
    }
    flush();  // runs the deletions
    EXPECT_EQ(session->getSubscriptionCount(), 0u);
    EXPECT_EQ(endpoint->getSubscriptionCount(), 0u);
    clearListener();
    /* The waiting timeout messages go out first, as many as the retransmission
     * queue holds (the newest: a client that never publishes cannot make the
     * session keep one per expiry), then the session has nothing left. (The
     * refusals are sent at once, the messages by the worker.) */
    const size_t kept = session->getRetransmissionQueue()->getCapacity();
    ASSERT_LT(kept, count);
    EXPECT_EQ(session->getLateMessageCount(), kept);
    for (size_t i = 0; i <= count; ++i) publish(token.id, {}, 0, static_cast<OpcUa_UInt32>(i + 1));
    const std::vector<Answer> sent = answers();
    ASSERT_EQ(sent.size(), count + 1);
    size_t timeouts = 0;
    std::vector<OpcUa_UInt32> refused;
    for (const Answer& answer : sent) {
        if (answer.isFault(OpcUa_BadNoSubscription)) refused.push_back(answer.requestHandle);
        else if (answer.typeId == OpcUa_PublishResponse_EncodeableType.TypeId)
            timeouts += answer.statusChanges == std::vector<OpcUa_StatusCode>{OpcUa_BadTimeout} ? 1 : 0;
    }
    EXPECT_EQ(timeouts, kept);
    std::vector<OpcUa_UInt32> expected;
    for (size_t i = kept; i <= count; ++i) expected.push_back(static_cast<OpcUa_UInt32>(i + 1));
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, expected);
}

// ---------------------------------------------------------------- Republish

TEST_F(SubscriptionServices, RepublishAnswersKeptMessagesAndLeavesThemKept) {
    Token token, other;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    attached(other, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    ASSERT_EQ(code(keep(session.get(), id, {3, 4})), OpcUa_Good);
    // Another session acknowledging them removes nothing.
    clearListener();
    publish(other.id, {{id, 3}, {id, 4}});
    ASSERT_EQ(secure.fake.bodies.size(), 1u);
    EXPECT_TRUE(Decode(secure.fake.bodies[0]).isFault(OpcUa_BadNoSubscription));
    EXPECT_EQ(session->getRetransmissionQueue()->getCount(), 2u);
    for (int round = 0; round < 2; ++round) {
        const Answer again = republish(token.id, id, 3);
        ASSERT_EQ(again.typeId, OpcUa_RepublishResponse_EncodeableType.TypeId);
        EXPECT_EQ(again.result, OpcUa_Good);
        EXPECT_EQ(again.sequenceNumber, 3u);
    }
    EXPECT_TRUE(republish(other.id, id, 3).isFault(OpcUa_BadSubscriptionIdInvalid));
    EXPECT_TRUE(republish(token.id, id + 1, 3).isFault(OpcUa_BadSubscriptionIdInvalid));
    EXPECT_TRUE(republish(token.id, id, 99).isFault(OpcUa_BadMessageNotAvailable));
    // Acknowledged, it is gone; the other stays available.
    clearListener();
    publish(token.id, {{id, 3}});
    g_tick += 100;
    expire(subscription(id).get());
    const std::vector<Answer> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].results, std::vector<OpcUa_StatusCode>{OpcUa_Good});
    EXPECT_EQ(sent[0].available, std::vector<OpcUa_UInt32>{4});
    EXPECT_TRUE(republish(token.id, id, 3).isFault(OpcUa_BadMessageNotAvailable));
    EXPECT_EQ(republish(token.id, id, 4).result, OpcUa_Good);
}

/* A Republish copies a kept message (as large as the session's notification budget) and may encode it
 * to measure it. That takes the session's lock only, as the Publish answer does: the endpoint's lock,
 * which every other session's subscription and item services take, held on another thread does not
 * hold a Republish up. */
TEST_F(SubscriptionServices, ARepublishDoesNotWaitForTheEndpointsLock) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    ASSERT_EQ(code(keep(session.get(), id, {3})), OpcUa_Good);
    std::promise<void> holding, release;
    std::thread holder([&] {
        NaltoUtil::SyncLock guard(endpoint->getEndpointLock());
        holding.set_value();
        release.get_future().wait_for(std::chrono::seconds(10));
    });
    holding.get_future().wait();
    std::future<Answer> answer = std::async(std::launch::async, [&] { return republish(token.id, id, 3); });
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(answered) << "the Republish waited for the endpoint's lock";
    const Answer got = answer.get();
    EXPECT_EQ(got.result, OpcUa_Good);
    EXPECT_EQ(got.sequenceNumber, 3u);
}

/* A data change message goes out whole through the encoder: its values, the
 * acknowledgement results and the available sequence numbers, for a few of
 * each and for more than the sending frame has room for; and, beyond the
 * session's bound, as a fault. */
TEST_F(SubscriptionServices, ADataChangeMessageGoesOutWithItsValuesResultsAndAvailableNumbers) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id, 100, 30, 3).subscriptionId;
    struct Case {
        unsigned int values, acks;
        unsigned int maxResponse;
    };
    OpcUa_UInt32 sequence = 0;
    std::vector<OpcUa_UInt32> kept;
    for (const Case& c : {Case{1, 1, 0}, Case{8, 8, 0}, Case{9, 9, 0}, Case{3, 0, 0}, Case{2, 2, 16}}) {
        SCOPED_TRACE(std::to_string(c.values) + " values, " + std::to_string(c.acks) + " acknowledgements");
        ++sequence;
        std::vector<std::pair<OpcUa_UInt32, OpcUa_UInt32>> acks;
        for (unsigned int i = 0; i < c.acks; ++i) acks.emplace_back(id + 1000 + i, 1);
        session->setMaxResponseMessageSize(c.maxResponse);
        clearListener();
        publish(token.id, acks, 0, 50 + sequence);
        {
            NaltoUtil::SyncLock guard(session->getLock());
            NaltoUtil::SyncLock lifetime(s_LifeTimeSemaphore);
            ServerPublishRequest* request = nullptr;
            ASSERT_EQ(code(session->getPublishRequestQueue()->dequeue(request)), OpcUa_Good);
            KwCmnPointer<ServerNotificationMessage> message(ServerNotificationMessage::make(
                ServerNotificationMessage::DataAndEvents, id, sequence, g_tick));
            DataChangeNotification* data = message->addDataChangeNotification();
            ASSERT_NE(data, nullptr);
            for (unsigned int i = 0; i < c.values; ++i) {
                MonitoredItemNotification* item = data->addMonitoredItemNotification();
                ASSERT_NE(item, nullptr);
                item->m_clientHandle = 100 + i;
                item->m_dataValue.m_value.setInt32(static_cast<int>(1000 + i));
            }
            ASSERT_EQ(code(session->endPublishRequest(message.get(), request)), OpcUa_Good);
        }
        kept.push_back(sequence);
        const std::vector<Answer> sent = answers();
        ASSERT_EQ(sent.size(), 1u);
        if (c.maxResponse != 0) {
            EXPECT_TRUE(sent[0].isFault(OpcUa_BadResponseTooLarge));
            EXPECT_EQ(sent[0].requestHandle, 50 + sequence);
            continue;
        }
        const Answer& answer = sent[0];
        ASSERT_EQ(answer.typeId, OpcUa_PublishResponse_EncodeableType.TypeId);
        EXPECT_EQ(answer.result, OpcUa_Good);
        EXPECT_EQ(answer.requestHandle, 50 + sequence);
        EXPECT_EQ(answer.subscriptionId, id);
        EXPECT_EQ(answer.sequenceNumber, sequence);
        EXPECT_EQ(answer.notificationData, 1);
        std::vector<std::pair<OpcUa_UInt32, OpcUa_Int32>> values;
        for (unsigned int i = 0; i < c.values; ++i) values.emplace_back(100 + i, static_cast<OpcUa_Int32>(1000 + i));
        EXPECT_EQ(answer.values, values);
        EXPECT_EQ(answer.results, std::vector<OpcUa_StatusCode>(c.acks, OpcUa_BadSubscriptionIdInvalid));
        EXPECT_EQ(answer.available, kept);
    }
    session->setMaxResponseMessageSize(0);
}

/* The session's MaxResponseMessageSize bounds Publish and Republish as any
 * other response: one that does not fit goes out as a ServiceFault
 * BadResponseTooLarge with the request's handle; the kept message stays
 * kept and is had once the bound is lifted. */
TEST_F(SubscriptionServices, PublishAndRepublishBeyondTheSessionsMaxResponseMessageSizeAreFaults) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id, 100, 30, 3).subscriptionId;
    ASSERT_EQ(code(keep(session.get(), id, {3})), OpcUa_Good);
    session->setMaxResponseMessageSize(16);
    clearListener();
    publish(token.id, {}, 0, 91);
    EXPECT_TRUE(secure.fake.bodies.empty());
    log.clear();
    g_tick += 100;
    expire(subscription(id).get());  // the keep-alive does not fit
    std::vector<Answer> sent = answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].isFault(OpcUa_BadResponseTooLarge));
    EXPECT_EQ(sent[0].requestHandle, 91u);
    EXPECT_EQ(linesStarting("Response larger than the session's MaxResponseMessageSize: "), 1u);
    EXPECT_TRUE(republish(token.id, id, 3).isFault(OpcUa_BadResponseTooLarge));
    EXPECT_EQ(session->getRetransmissionQueue()->getCount(), 1u);
    session->setMaxResponseMessageSize(0);
    const Answer again = republish(token.id, id, 3);
    ASSERT_EQ(again.typeId, OpcUa_RepublishResponse_EncodeableType.TypeId);
    EXPECT_EQ(again.sequenceNumber, 3u);
}

// Republish tells a client whose session is not activated only that its arguments were wrong.
TEST_F(SubscriptionServices, RepublishOnAnUnactivatedSessionIsAnInvalidArgument) {
    Token token;
    attached(token, false);
    log.clear();
    EXPECT_TRUE(republish(token.id, 1, 1).isFault(OpcUa_BadInvalidArgument));
    EXPECT_EQ(lines("Failed to get endpoint", NaltoUtil::TraceLevel::Error), 1u);
}

// Republish of numbers a client makes up: every one is refused, nothing is kept or grows.
TEST_F(SubscriptionServices, RepublishOfRandomNumbersFindsNothing) {
    Token token;
    KwCmnPointer<QxServerSession> session = attached(token, true);
    const OpcUa_UInt32 id = create(token.id).subscriptionId;
    uint32_t state = 12345;
    for (int i = 0; i < 300; ++i) {
        state = state * 1103515245u + 12345u;
        const OpcUa_UInt32 target = (state & 1) != 0 ? id : state >> 8;
        const Answer answer = republish(token.id, target, state);
        EXPECT_TRUE(answer.isFault(target == id ? OpcUa_BadMessageNotAvailable : OpcUa_BadSubscriptionIdInvalid))
            << i;
    }
    EXPECT_EQ(session->getRetransmissionQueue()->getCount(), 0u);
}

}  // namespace

}  // namespace subscription_services_test
