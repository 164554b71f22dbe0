// The client's subscription services and its Publish pipeline against a scripted stack: what each service
// answers and writes into the subscription for each shape of answer, and, for every kind of Publish answer,
// what the session's counts become and whether a follow-up request leaves. Answers are handed to the
// adapter's callbacks by the test, on its own threads where the race matters, and run on a work-item
// processor of the test's that is flushed before anything is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "tests/utils/client_session_test_access.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_timerthread.h"
#include "nalto_workitem.h"
#include "opcua_encodeableobject.h"
#include "opcua_memory.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "utils/delivery_observer.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsubscriptions_test {

namespace {

struct Pending {
    OpcUa_Channel_PfnRequestComplete* callback;
    OpcUa_Void* data;
};

// How the scripted server answers, and what it was sent.
struct Script {
    std::mutex lock;
    std::vector<std::string> sent;
    // CreateSubscription
    OpcUa_StatusCode createCall = OpcUa_Good, createResult = OpcUa_Good;
    OpcUa_UInt32 createdId = 9;
    // ModifySubscription
    OpcUa_StatusCode modifyResult = OpcUa_Good;
    // SetPublishingMode: -1 results are one per id asked, each the code at its place (Good beyond).
    OpcUa_StatusCode modeResult = OpcUa_Good;
    int modeResults = -1;
    std::vector<OpcUa_StatusCode> modeCodes;
    // DeleteSubscriptions
    OpcUa_StatusCode deleteResult = OpcUa_Good;
    int deleteResults = -1, deleteDiagnostics = 0;
    // Publish and Republish
    OpcUa_StatusCode beginStatus = OpcUa_Good;
    std::vector<unsigned int> publishHandles;
    std::vector<int> acknowledgementCounts;
    std::vector<Pending> parked;
    std::function<void(const Pending&)> answerAtOnce;  // answers inside the begin call
    std::vector<unsigned int> republished;
    std::vector<unsigned int> republishedNumbers;  // the sequence numbers of the Republish requests sent
};
Script* g_script = nullptr;

void Note(const char* service) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    g_script->sent.push_back(service);
}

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
    Note("Create");
    header->ServiceResult = g_script->createResult;
    *id = g_script->createdId;
    *revisedInterval = interval * 2;
    *revisedLifeTime = lifeTime + 1;
    *revisedKeepAlive = keepAlive + 1;
    return g_script->createCall;
}

OpcUa_StatusCode StubModify(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32, OpcUa_Double interval,
                            OpcUa_UInt32 lifeTime, OpcUa_UInt32 keepAlive, OpcUa_UInt32, OpcUa_Byte,
                            OpcUa_ResponseHeader* header, OpcUa_Double* revisedInterval, OpcUa_UInt32* revisedLifeTime,
                            OpcUa_UInt32* revisedKeepAlive) {
    Note("Modify");
    header->ServiceResult = g_script->modifyResult;
    *revisedInterval = interval * 3;
    *revisedLifeTime = lifeTime + 3;
    *revisedKeepAlive = keepAlive + 3;
    return OpcUa_Good;
}

OpcUa_StatusCode* Codes(int count, const std::vector<OpcUa_StatusCode>& codes) {
    if (count <= 0) return nullptr;
    OpcUa_StatusCode* out = static_cast<OpcUa_StatusCode*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_StatusCode)));
    for (int i = 0; i < count; ++i) out[i] = i < static_cast<int>(codes.size()) ? codes[i] : OpcUa_Good;
    return out;
}

OpcUa_DiagnosticInfo* Diagnostics(int count) {
    if (count <= 0) return nullptr;
    OpcUa_DiagnosticInfo* out =
        static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_DiagnosticInfo)));
    for (int i = 0; i < count; ++i) OpcUa_DiagnosticInfo_Initialize(&out[i]);
    return out;
}

OpcUa_StatusCode StubSetPublishingMode(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Boolean, OpcUa_Int32 count,
                                       const OpcUa_UInt32*, OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount,
                                       OpcUa_StatusCode** results, OpcUa_Int32* diagnosticCount,
                                       OpcUa_DiagnosticInfo** diagnostics) {
    Note("SetPublishingMode");
    header->ServiceResult = g_script->modeResult;
    *resultCount = g_script->modeResults < 0 ? count : g_script->modeResults;
    *results = Codes(*resultCount, g_script->modeCodes);
    *diagnosticCount = 0;
    *diagnostics = nullptr;
    return OpcUa_Good;
}

OpcUa_StatusCode StubDelete(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_Int32 count, const OpcUa_UInt32*,
                            OpcUa_ResponseHeader* header, OpcUa_Int32* resultCount, OpcUa_StatusCode** results,
                            OpcUa_Int32* diagnosticCount, OpcUa_DiagnosticInfo** diagnostics) {
    Note("Delete");
    header->ServiceResult = g_script->deleteResult;
    *resultCount = g_script->deleteResults < 0 ? count : g_script->deleteResults;
    *results = Codes(*resultCount, {OpcUa_BadSubscriptionIdInvalid});
    *diagnosticCount = g_script->deleteDiagnostics;
    *diagnostics = Diagnostics(*diagnosticCount);
    return OpcUa_Good;
}

OpcUa_StatusCode StubBeginPublish(OpcUa_Channel, const OpcUa_RequestHeader* header, OpcUa_Int32 count,
                                  const OpcUa_SubscriptionAcknowledgement*, OpcUa_Channel_PfnRequestComplete* callback,
                                  OpcUa_Void* data) {
    std::function<void(const Pending&)> atOnce;
    {
        std::lock_guard<std::mutex> guard(g_script->lock);
        g_script->sent.push_back("Publish");
        g_script->publishHandles.push_back(header->RequestHandle);
        g_script->acknowledgementCounts.push_back(count);
        if (OpcUa_IsBad(g_script->beginStatus)) return g_script->beginStatus;
        atOnce = g_script->answerAtOnce;
        g_script->answerAtOnce = nullptr;  // once: the follow-up waits like any other request
        if (!atOnce) g_script->parked.push_back(Pending{callback, data});
    }
    if (atOnce) atOnce(Pending{callback, data});
    return OpcUa_Good;
}

OpcUa_StatusCode StubBeginRepublish(OpcUa_Channel, const OpcUa_RequestHeader*, OpcUa_UInt32 subscriptionId,
                                    OpcUa_UInt32 sequenceNumber, OpcUa_Channel_PfnRequestComplete* callback,
                                    OpcUa_Void* data) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    g_script->sent.push_back("Republish");
    g_script->republished.push_back(subscriptionId);
    if (OpcUa_IsBad(g_script->beginStatus)) return g_script->beginStatus;
    g_script->republishedNumbers.push_back(sequenceNumber);
    g_script->parked.push_back(Pending{callback, data});
    return OpcUa_Good;
}

// A Publish answer as the stack would hand it over: the record, or a fault, or nothing.
struct PublishAnswer {
    OpcUa_StatusCode stackStatus = OpcUa_Good;
    bool none = false;                             // no response record (a time-out)
    OpcUa_StatusCode fault = OpcUa_Good;           // a service fault with this result
    bool otherType = false;                        // a response of another service
    OpcUa_StatusCode serviceResult = OpcUa_Good;   // the Publish response's own result
    OpcUa_UInt32 subscriptionId = 7, sequenceNumber = 3;
    std::vector<OpcUa_UInt32> available;
};

void Answer(const Pending& pending, const PublishAnswer& a) {
    OpcUa_Void* record = nullptr;
    OpcUa_EncodeableType* type = nullptr;
    if (a.none) {
    } else if (OpcUa_IsBad(a.fault)) {
        type = &OpcUa_ServiceFault_EncodeableType;
        OpcUa_EncodeableObject_Create(type, &record);
        static_cast<OpcUa_ServiceFault*>(record)->ResponseHeader.ServiceResult = a.fault;
    } else if (a.otherType) {
        type = &OpcUa_ReadResponse_EncodeableType;
        OpcUa_EncodeableObject_Create(type, &record);
    } else if (pending.callback == &FoundationStack::clientAsyncRepublishComplete) {
        type = &OpcUa_RepublishResponse_EncodeableType;
        OpcUa_EncodeableObject_Create(type, &record);
        auto* r = static_cast<OpcUa_RepublishResponse*>(record);
        r->ResponseHeader.ServiceResult = a.serviceResult;
        r->NotificationMessage.SequenceNumber = a.sequenceNumber;
    } else {
        type = &OpcUa_PublishResponse_EncodeableType;
        OpcUa_EncodeableObject_Create(type, &record);
        auto* r = static_cast<OpcUa_PublishResponse*>(record);
        r->ResponseHeader.ServiceResult = a.serviceResult;
        r->SubscriptionId = a.subscriptionId;
        r->NotificationMessage.SequenceNumber = a.sequenceNumber;
        if (!a.available.empty()) {
            r->NoOfAvailableSequenceNumbers = static_cast<OpcUa_Int32>(a.available.size());
            r->AvailableSequenceNumbers =
                static_cast<OpcUa_UInt32*>(OpcUa_Memory_Alloc(a.available.size() * sizeof(OpcUa_UInt32)));
            for (size_t i = 0; i < a.available.size(); ++i) r->AvailableSequenceNumbers[i] = a.available[i];
        }
    }
    pending.callback(nullptr, record, type, pending.data, a.stackStatus);
}

// Counts the state changes a subscription reports.
class StateObserver : public IClientSubscriptionCallback {
public:
    void addRefInterface() const override {}
    void releaseInterface() const override {}
    void onStateChange(QxClientSubscription*, bool connected) override { (connected ? ups : downs)++; }
    void onError(QxClientSubscription*, tagEnumStatusCode status) override {
        std::lock_guard<std::mutex> guard(mutex);
        errors.push_back(static_cast<unsigned int>(status));
    }
    void onDataChange(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                      DataValueStruct*) override {}
    void onEventsReceived(QxClientSubscription*, unsigned int, QxClientMonitoredItem**, unsigned int,
                          EventFieldListStruct*) override {}
    std::vector<unsigned int> takeErrors() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<unsigned int> out;
        out.swap(errors);
        return out;
    }
    std::atomic<int> ups{0}, downs{0};
    std::mutex mutex;
    std::vector<unsigned int> errors;
};

class Marker : public NaltoUtil::WorkItem {
public:
    explicit Marker(std::promise<void>& done) : m_done(done) {}
    void execute() override { m_done.set_value(); }

private:
    std::promise<void>& m_done;
};

class ClientSubscriptions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
        ASSERT_EQ(code(processor.start()), OpcUa_Good);
        g_script = &script;
        FoundationStack::ClientStackApi api = FoundationStack::defaultClientStackApi();
        api.connect = &StubConnect;
        api.disconnect = &StubDisconnect;
        api.createSubscription = &StubCreate;
        api.modifySubscription = &StubModify;
        api.setPublishingMode = &StubSetPublishingMode;
        api.deleteSubscriptions = &StubDelete;
        api.beginPublish = &StubBeginPublish;
        api.beginRepublish = &StubBeginRepublish;
        FoundationStack::s_clientStackApi = api;
        stack = FoundationStack::instance();
        session = KwCmnPointer<QxClientSession>(new QxClientSession());
        session->setUrl_API("opc.tcp://127.0.0.1:4840/scripted");
        session->registerWorkItemProcessor(&processor);
        ASSERT_EQ(code(stack->clientOpenSecureChannel(session.get())), OpcUa_Good);
        session->setActualState(QxClientSession::SessionStateConnected);
        subscription = KwCmnPointer<QxClientSubscription>(new QxClientSubscription(&observer));
        ASSERT_EQ(code(session->addSubscription_API(subscription.get())), OpcUa_Good);
        subscription->setPublishingInterval_API(100);
        subscription->setLifeTimeCount_API(30);
        subscription->setMaxKeepAliveCount_API(3);
        baseline = session->getRefCount();  // the test's and the channel's
    }
    void TearDown() override {
        // Requests still parked end as the stack's own time-outs would.
        for (const Pending& p : takeParked()) Answer(p, timeout());
        flush();
        if (!QxStatusIsBad(processor.stop())) processor.wait(0xFFFFFFFFu);
        // Posted events hold their receivers until delivered.
        QxEventDispatcher::instance()->stop(0xFFFFFFFF);
        EXPECT_EQ(session->getRefCount(), baseline) << "every request's reference given back";
        stack->clientCloseSecureChannel(session.get());
        subscription = nullptr;
        session = nullptr;
        FoundationStack::s_clientStackApi = FoundationStack::defaultClientStackApi();
        g_script = nullptr;
        stack = nullptr;
        QxEventDispatcher::destroy();
        Statics::uninit();
    }
    static PublishAnswer timeout() {
        PublishAnswer a;
        a.none = true;
        a.stackStatus = OpcUa_BadTimeout;
        return a;
    }
    std::vector<Pending> takeParked() {
        std::lock_guard<std::mutex> guard(script.lock);
        std::vector<Pending> out;
        out.swap(script.parked);
        return out;
    }
    std::vector<std::string> takeSent() {
        std::lock_guard<std::mutex> guard(script.lock);
        std::vector<std::string> out;
        out.swap(script.sent);
        return out;
    }
    // Everything queued on the session's thread so far has run.
    void flush() {
        std::promise<void> done;
        ASSERT_EQ(code(processor.addWorkItem(new Marker(done))), OpcUa_Good);
        done.get_future().wait();
    }
    void connectSubscription() {
        bool reused = false;
        ASSERT_EQ(code(stack->clientConnectSubscription(session.get(), subscription.get(), false, &reused)), OpcUa_Good);
        subscription->changeConnectionState(true);
        ASSERT_EQ(code(session->addConnectedSubscription(subscription.get())), OpcUa_Good);
        takeSent();
    }

    Script script;
    WorkItemProcessor processor;
    StateObserver observer;
    KwCmnPointer<FoundationStack> stack;
    KwCmnPointer<QxClientSession> session;
    KwCmnPointer<QxClientSubscription> subscription;
    long baseline = 0;
};

std::vector<std::string> Texts(LogCapture& log, unsigned int level) {
    std::vector<std::string> texts;
    for (const CapturedRecord& record : log.records())
        if (record.level == level) texts.push_back(record.message);
    return texts;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- CreateSubscription

TEST_F(ClientSubscriptions, ConnectCreatesOrKeepsBySetPublishingModeProbe) {
    struct Case {
        const char* name;
        bool reconnect;
        unsigned int knownId;
        OpcUa_StatusCode probeCode;  // the first SetPublishingMode result
        OpcUa_StatusCode createResult;
        unsigned int status;
        bool reused;
        std::vector<std::string> sent;
        unsigned int idAfter;
    };
    const Case cases[] = {
        {"new", false, 0, OpcUa_Good, OpcUa_Good, OpcUa_Good, false, {"Create"}, 9},
        {"not asked to reconnect", false, 5, OpcUa_Good, OpcUa_Good, OpcUa_Good, false, {"Create"}, 9},
        {"reconnect without id", true, 0, OpcUa_Good, OpcUa_Good, OpcUa_Good, false, {"Create"}, 9},
        {"kept", true, 5, OpcUa_Good, OpcUa_Good, OpcUa_Good, true, {"SetPublishingMode"}, 5},
        {"gone", true, 5, OpcUa_BadSubscriptionIdInvalid, OpcUa_Good, OpcUa_Good, false,
         {"SetPublishingMode", "Create"}, 9},
        {"refused", false, 5, OpcUa_Good, OpcUa_BadTooManySubscriptions, OpcUa_BadTooManySubscriptions, false,
         {"Create"}, 5},
    };
    for (const Case& c : cases) {
        KwCmnPointer<QxClientSubscription> s(new QxClientSubscription());
        ASSERT_EQ(code(session->addSubscription_API(s.get())), OpcUa_Good);
        s->setPublishingInterval_API(100);
        s->setLifeTimeCount_API(30);
        s->setMaxKeepAliveCount_API(3);
        if (c.knownId != 0) s->setCreated(c.knownId, 50, 7, 2);
        script.modeCodes = {c.probeCode};
        script.createResult = c.createResult;
        LogCapture log;
        bool reused = !c.reused;
        EXPECT_EQ(code(stack->clientConnectSubscription(session.get(), s.get(), c.reconnect, &reused)), c.status)
            << c.name;
        EXPECT_EQ(reused, c.reused) << c.name;
        EXPECT_EQ(takeSent(), c.sent) << c.name;
        EXPECT_EQ(s->getId_API(), c.idAfter) << c.name;
        const bool created = c.idAfter == 9;
        EXPECT_EQ(s->getRevisedPublishingInterval_API(), created ? 200.0 : (c.knownId != 0 ? 50.0 : 0.0)) << c.name;
        EXPECT_EQ(s->getRevisedLifeTimeCount_API(), created ? 31u : (c.knownId != 0 ? 7u : 0u)) << c.name;
        EXPECT_EQ(s->getRevisedMaxKeepAliveCount_API(), created ? 4u : (c.knownId != 0 ? 2u : 0u)) << c.name;
        const std::vector<std::string> info = Texts(log, NaltoUtil::TraceLevel::Info);
        EXPECT_EQ(Has(info, "Subscription Id 5 no longer usable - create new subscription"),
                  std::string(c.name) == "gone")
            << c.name;
        EXPECT_TRUE(Has(info, std::string("Connect subscription result: ") + QxGetEnumStatusCodeString(QxStatus(c.status))))
            << c.name;
    }
    script.modeCodes.clear();
    script.createResult = OpcUa_Good;
}

TEST_F(ClientSubscriptions, ConnectRefusesWhatItCannotSend) {
    bool reused = true;
    EXPECT_EQ(code(stack->clientConnectSubscription(session.get(), nullptr, false, &reused)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(stack->clientConnectSubscription(session.get(), subscription.get(), false, nullptr)),
              OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> other(new QxClientSession());
    LogCapture log;
    EXPECT_EQ(code(stack->clientConnectSubscription(other.get(), subscription.get(), false, &reused)),
              OpcUa_BadInvalidArgument);
    EXPECT_FALSE(reused);
    EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Error), "Subscription seems to be added to another session."));
    EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Info), "Connect subscription result: BadInvalidArgument"));
    session->setActualState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(code(stack->clientConnectSubscription(session.get(), subscription.get(), false, &reused)),
              OpcUa_BadInvalidState);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(subscription->getId_API(), 0u);
}

// ---------------------------------------------------------------- Modify, SetPublishingMode, Delete

TEST_F(ClientSubscriptions, ModifyWritesTheRevisedValuesOnlyForAGoodAnswer) {
    LogCapture log;
    EXPECT_EQ(code(stack->clientModifySubscription(session.get(), subscription.get())), OpcUa_BadInvalidState);
    EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Error),
                    "Subscription is not connected. Unable to modify subscription."));
    connectSubscription();
    script.modifyResult = OpcUa_BadInvalidArgument;
    EXPECT_EQ(code(stack->clientModifySubscription(session.get(), subscription.get())), OpcUa_BadInvalidArgument);
    EXPECT_EQ(subscription->getRevisedPublishingInterval_API(), 200.0);
    script.modifyResult = OpcUa_Good;
    subscription->setPublishingInterval_API(1000);
    EXPECT_EQ(code(stack->clientModifySubscription(session.get(), subscription.get())), OpcUa_Good);
    EXPECT_EQ(subscription->getRevisedPublishingInterval_API(), 3000.0);
    EXPECT_EQ(subscription->getRevisedLifeTimeCount_API(), 33u);
    EXPECT_EQ(subscription->getRevisedMaxKeepAliveCount_API(), 6u);
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"Modify", "Modify"}));
}

TEST_F(ClientSubscriptions, SetPublishingModeTakesOnlyOneResultPerSubscription) {
    struct Case {
        int results;
        OpcUa_StatusCode serviceResult;
        unsigned int status;
        const char* error;
    };
    const Case cases[] = {
        {-1, OpcUa_Good, OpcUa_Good, nullptr},
        {2, OpcUa_Good, OpcUa_BadInvalidArgument, "Invalid number of results. Actual = 2, expected = 1"},
        {0, OpcUa_Good, OpcUa_BadInvalidArgument, "Invalid number of results. Actual = 0, expected = 1"},
        {-1, OpcUa_BadTooManyOperations, OpcUa_BadTooManyOperations, nullptr},
    };
    for (const Case& c : cases) {
        script.modeResults = c.results;
        script.modeResult = c.serviceResult;
        script.modeCodes = {OpcUa_BadSubscriptionIdInvalid};
        LogCapture log;
        std::vector<tagEnumStatusCode> results;
        EXPECT_EQ(code(stack->clientSetPublishingMode(session.get(), {subscription.get()}, true, results)), c.status);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(code(results[0]), c.status == OpcUa_Good ? OpcUa_BadSubscriptionIdInvalid : OpcUa_Good)
            << "the server's code, or the placeholder";
        if (c.error != nullptr) {
            EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Error), c.error)) << c.error;
        }
    }
    script.modeResults = -1;
    script.modeResult = OpcUa_Good;
    script.modeCodes.clear();
    session->setActualState(QxClientSession::SessionStateDisconnected);
    std::vector<tagEnumStatusCode> results;
    EXPECT_EQ(code(stack->clientSetPublishingMode(session.get(), {subscription.get()}, true, results)),
              OpcUa_BadInvalidState);
    EXPECT_TRUE(results.empty());
}

TEST_F(ClientSubscriptions, DeleteSubscriptionsAnswersShapes) {
    KwCmnPointer<QxClientSubscription> second(new QxClientSubscription());
    QxClientSubscription* both[] = {subscription.get(), second.get()};
    std::vector<tagEnumStatusCode> results;
    EXPECT_EQ(code(stack->clientDisconnectSubscriptions(session.get(), 0, nullptr, results)), OpcUa_Good);
    EXPECT_TRUE(takeSent().empty()) << "nothing to delete, nothing sent";

    struct Case {
        unsigned int state;
        int results, diagnostics;
        OpcUa_StatusCode serviceResult;
        unsigned int status;
        size_t resultsOut;
    };
    const Case cases[] = {
        {QxClientSession::SessionStateConnected, -1, 0, OpcUa_Good, OpcUa_Good, 2},
        {QxClientSession::SessionStateDisconnecting, -1, 2, OpcUa_Good, OpcUa_Good, 2},
        {QxClientSession::SessionStateConnected, 3, 0, OpcUa_Good, OpcUa_Bad, 0},
        {QxClientSession::SessionStateConnected, 2, 1, OpcUa_Good, OpcUa_Bad, 0},
        {QxClientSession::SessionStateConnected, -1, 0, OpcUa_BadTimeout, OpcUa_BadTimeout, 0},
        {QxClientSession::SessionStateDisconnected, -1, 0, OpcUa_Good, OpcUa_BadInvalidState, 0},
    };
    for (const Case& c : cases) {
        session->setActualState(c.state);
        script.deleteResults = c.results;
        script.deleteDiagnostics = c.diagnostics;
        script.deleteResult = c.serviceResult;
        LogCapture log;
        EXPECT_EQ(code(stack->clientDisconnectSubscriptions(session.get(), 2, both, results)), c.status)
            << c.state << "/" << c.results;
        EXPECT_EQ(results.size(), c.resultsOut);
        if (c.resultsOut == 2) {
            EXPECT_EQ(code(results[0]), OpcUa_BadSubscriptionIdInvalid);
        }
        EXPECT_EQ(takeSent().size(), c.state == QxClientSession::SessionStateDisconnected ? 0u : 1u);
        if (c.status != OpcUa_Good) {
            EXPECT_FALSE(Texts(log, NaltoUtil::TraceLevel::Error).empty());
        }
    }
    script.deleteResults = -1;
    script.deleteDiagnostics = 0;
    script.deleteResult = OpcUa_Good;
}

// ---------------------------------------------------------------- Publish

TEST_F(ClientSubscriptions, PublishIsSentOnlyForAConnectedSessionWithConsecutiveHandles) {
    LogCapture log;
    session->setActualState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(code(stack->clientBeginPublish(session.get(), 0, nullptr)), OpcUa_BadInvalidState);
    EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Debug), "Session is not connected. Cannot begin publish request."));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(session->getRefCount(), baseline);

    session->setActualState(QxClientSession::SessionStateConnected);
    OpcUa_SubscriptionAcknowledgement acks[2];
    for (auto& a : acks) OpcUa_SubscriptionAcknowledgement_Initialize(&a);
    EXPECT_EQ(code(stack->clientBeginPublish(session.get(), 2, acks)), OpcUa_Good);
    EXPECT_EQ(code(stack->clientBeginPublish(session.get(), 0, nullptr)), OpcUa_Good);
    ASSERT_EQ(script.publishHandles.size(), 2u);
    EXPECT_EQ(script.publishHandles[1], script.publishHandles[0] + 1);
    EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Info), "Begin publish # " + std::to_string(script.publishHandles[0])));
    EXPECT_EQ(script.acknowledgementCounts, (std::vector<int>{2, 0}));
    EXPECT_EQ(session->getRefCount(), baseline + 2) << "each request in flight holds the session";
}

/* The answer may run on a receive thread before the begin call returns: the
 * request's reference must be there already, and a failed begin must not
 * keep one. */
TEST_F(ClientSubscriptions, AnAnswerThatOvertakesItsBeginCallFindsTheSessionHeld) {
    connectSubscription();
    std::atomic<long> countDuringAnswer{0};
    script.answerAtOnce = [&](const Pending& p) {
        countDuringAnswer = session->getRefCount();
        PublishAnswer keepAlive;
        Answer(p, keepAlive);
    };
    session->setMaxPipedPublishRequests(1);
    script.beginStatus = OpcUa_Good;
    session->changeOutstandingPublishRequests(1);
    EXPECT_EQ(code(session->beginPublish()), OpcUa_Good);
    EXPECT_EQ(countDuringAnswer.load(), baseline + 1) << "the request's own";
    flush();
    session->removeConnectedSubscription(subscription.get());
    for (const Pending& p : takeParked()) Answer(p, timeout());  // the follow-up
    flush();
    script.beginStatus = OpcUa_BadConnectionClosed;
    EXPECT_EQ(code(stack->clientBeginPublish(session.get(), 0, nullptr)), OpcUa_BadConnectionClosed);
    EXPECT_EQ(session->getRefCount(), baseline) << "nothing kept for a request that never left";
    EXPECT_EQ(session->getOutstandingPublishRequests(), 0);
}

// Every kind of Publish answer: the counts after it and whether a follow-up leaves.
TEST_F(ClientSubscriptions, EachPublishAnswerKeepsTheCountsEqualToTheRequestsInFlight) {
    struct Case {
        const char* name;
        PublishAnswer answer;
        unsigned int maxBefore;
        long long expectedBefore;
        bool connected;             // the session, when the answer is handled
        unsigned int maxAfter;
        long long outstandingAfter, expectedAfter;
        size_t followUps;
        size_t recorded;            // answers handed to the session
        int downs;                  // the subscription told it is disconnected
    };
    auto fault = [](OpcUa_StatusCode status) {
        PublishAnswer a;
        a.fault = status;
        return a;
    };
    PublishAnswer keepAlive;
    keepAlive.available = {1, 2};
    PublishAnswer timedOut = timeout();
    PublishAnswer other;
    other.otherType = true;
    PublishAnswer noSubscriptionId;
    noSubscriptionId.subscriptionId = 0;
    const Case cases[] = {
        {"keep-alive", keepAlive, 5, 0, true, 5, 1, 0, 1, 1, 0},
        {"too many", fault(OpcUa_BadTooManyPublishRequests), 5, 0, true, 4, 0, 0, 0, 0, 0},
        {"too many at 1", fault(OpcUa_BadTooManyPublishRequests), 1, 0, true, 1, 0, 0, 0, 0, 0},
        {"no subscription expected", fault(OpcUa_BadNoSubscription), 5, 1, true, 5, 0, 0, 0, 0, 0},
        {"no subscription unexpected", fault(OpcUa_BadNoSubscription), 5, 0, true, 5, 0, 0, 0, 0, 1},
        // The pipeline refills up to the maximum (1 here).
        {"time-out", timedOut, 1, 0, true, 1, 1, 0, 1, 0, 0},
        // The same while the session closes as its user asked: no Warning.
        {"time-out while closing", timedOut, 1, 0, true, 1, 1, 0, 1, 0, 0},
        /* The server failed the request: no follow-up at once (a server answering so at once would get the
         * next request at once, round after round), the session backs off. */
        {"another type", other, 1, 0, true, 1, 0, 0, 0, 0, 0},
        {"no subscription id", noSubscriptionId, 1, 0, true, 1, 0, 0, 0, 0, 0},
        {"keep-alive, session gone", keepAlive, 5, 0, false, 5, 0, 0, 0, 1, 0},
        // Answered otherwise after the last subscription went: that answer is no longer to come.
        {"keep-alive once the last subscription went", keepAlive, 5, 1, true, 5, 0, 0, 0, 1, 0},
        {"time-out once the last subscription went", timedOut, 1, 1, true, 1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        connectSubscription();
        session->notePublishSuccess();  // a back-off the case before began ends
        session->setMaxPipedPublishRequests(1);
        session->fillupPipedPublishRequests();  // one request in flight
        session->setMaxPipedPublishRequests(c.maxBefore);
        std::vector<Pending> parked = takeParked();
        ASSERT_EQ(parked.size(), 1u) << c.name;
        ASSERT_EQ(session->getOutstandingPublishRequests(), 1) << c.name;
        takeSent();
        if (c.expectedBefore > 0) {
            // The last subscription went while the request was out: its BadNoSubscription is expected.
            session->removeConnectedSubscription(subscription.get());
            ASSERT_EQ(session->getExpectedNoSubscriptionAnswers(), 1) << c.name;
        }
        if (!c.connected) session->setActualState(QxClientSession::SessionStateDisconnected);
        const size_t recordedBefore = ClientSessionTestAccess::publishResponses(*session).size();
        QxEventDispatcher::instance()->stop(0xFFFFFFFF);  // what the last round reported is counted before
        QxEventDispatcher::instance()->start();
        const int downsBefore = observer.downs;
        // A session its user keeps connected; "while closing": one asked to disconnect.
        const bool closing = std::string(c.name) == "time-out while closing";
        const unsigned int target = session->getTargetState();
        session->setTargetState(closing ? QxClientSession::SessionStateDisconnected
                                        : QxClientSession::SessionStateConnected);
        LogCapture log;
        Answer(parked[0], c.answer);
        flush();
        session->setTargetState(target);
        if (closing) {
            EXPECT_TRUE(Texts(log, NaltoUtil::TraceLevel::Warning).empty());
        }
        EXPECT_EQ(session->getMaxPipedPublishRequests(), c.maxAfter) << c.name;
        EXPECT_EQ(session->getOutstandingPublishRequests(), c.outstandingAfter) << c.name;
        EXPECT_EQ(session->getExpectedNoSubscriptionAnswers(), c.expectedAfter) << c.name;
        const std::vector<Pending> followUps = takeParked();
        EXPECT_EQ(followUps.size(), c.followUps) << c.name;
        EXPECT_EQ(static_cast<long long>(followUps.size()), session->getOutstandingPublishRequests()) << c.name;
        EXPECT_EQ(ClientSessionTestAccess::publishResponses(*session).size() - recordedBefore, c.recorded) << c.name;
        QxEventDispatcher::instance()->stop(0xFFFFFFFF);
        QxEventDispatcher::instance()->start();
        EXPECT_EQ(observer.downs - downsBefore, c.downs) << c.name;
        if (std::string(c.name) == "time-out") {
            const std::vector<std::string> warnings = Texts(log, NaltoUtil::TraceLevel::Warning);
            // The bad status, once (no second record for the response it comes without), by name and hex.
            EXPECT_EQ(warnings, (std::vector<std::string>{
                                    "Have received bad publish response status: BadTimeout (0x800A0000) for session "}));
            EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Info),
                            "Received publish response without notification data and subscription ID for session . "
                            "Status:BadTimeout"));
        }
        if (std::string(c.name) == "keep-alive") {
            const auto r = ClientSessionTestAccess::publishResponses(*session).back();
            EXPECT_TRUE(r.keepAlive);
            EXPECT_FALSE(r.republished);
            EXPECT_EQ(r.subscriptionId, 7u);
            EXPECT_EQ(r.sequenceNumber, 3u);
            EXPECT_EQ(r.availableCount, 2u);
        }
        // Back to one connected subscription and no request in flight.
        for (const Pending& p : followUps) Answer(p, fault(OpcUa_BadTooManyPublishRequests));
        flush();
        session->setActualState(QxClientSession::SessionStateConnected);
        session->removeConnectedSubscription(subscription.get());
        subscription->changeConnectionState(false);
        while (session->takeExpectedNoSubscriptionAnswer()) {
        }
        ASSERT_EQ(session->getOutstandingPublishRequests(), 0) << c.name;
    }
}

/* Acknowledgements ride the next request; one that could not be sent keeps
 * them for the one after; their number is bounded, the oldest going first. */
TEST_F(ClientSubscriptions, AcknowledgementsRideTheNextRequestWithinTheirBound) {
    connectSubscription();
    session->addAcknowledgeableNotification(0, 7);  // nothing to acknowledge
    session->addAcknowledgeableNotification(3, 0);
    session->addAcknowledgeableNotification(3, 7);
    session->addAcknowledgeableNotification(4, 7);
    script.beginStatus = OpcUa_BadConnectionClosed;
    EXPECT_EQ(code(session->beginPublish()), OpcUa_BadConnectionClosed);
    EXPECT_EQ(session->getPendingAcknowledgements().size(), 2u) << "kept for the next request";
    script.beginStatus = OpcUa_Good;
    session->changeOutstandingPublishRequests(1);
    EXPECT_EQ(code(session->beginPublish()), OpcUa_Good);
    EXPECT_EQ(script.acknowledgementCounts, (std::vector<int>{2, 2}));
    EXPECT_TRUE(session->getPendingAcknowledgements().empty());

    session->setMaxPendingAcknowledgements(3);
    for (unsigned int sequence = 1; sequence <= 5; ++sequence) session->addAcknowledgeableNotification(sequence, 7);
    const std::vector<std::pair<unsigned int, unsigned int>> kept = session->getPendingAcknowledgements();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().first, 3u);
    EXPECT_EQ(kept.back().first, 5u);

    // While a suspension lasts nothing is sent; its end refills the pipeline.
    session->removeConnectedSubscription(subscription.get());
    for (const Pending& p : takeParked()) Answer(p, timeout());
    flush();
    ASSERT_EQ(code(session->addConnectedSubscription(subscription.get())), OpcUa_Good);
    session->setMaxPipedPublishRequests(2);
    session->enablePublishRequests(false);
    session->enablePublishRequests(false);
    EXPECT_EQ(code(session->beginPublish()), OpcUa_Bad);
    session->fillupPipedPublishRequests();
    EXPECT_TRUE(takeParked().empty());
    EXPECT_EQ(session->getOutstandingPublishRequests(), 0);
    session->enablePublishRequests(true);
    EXPECT_TRUE(takeParked().empty()) << "one suspension is left";
    session->enablePublishRequests(true);
    std::vector<Pending> sent = takeParked();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(session->getOutstandingPublishRequests(), 2);
    session->removeConnectedSubscription(subscription.get());
    for (const Pending& p : sent) Answer(p, timeout());
    flush();
    EXPECT_EQ(session->getOutstandingPublishRequests(), 0);
}

/* An unexpected BadNoSubscription means the server lost every subscription
 * of the session: each connected one is unlisted and told once, also when a
 * second such answer follows; no follow-up leaves. */
TEST_F(ClientSubscriptions, AnUnexpectedNoSubscriptionDisconnectsEachSubscriptionOnce) {
    connectSubscription();
    StateObserver secondObserver;
    KwCmnPointer<QxClientSubscription> second(new QxClientSubscription(&secondObserver));
    ASSERT_EQ(code(session->addSubscription_API(second.get())), OpcUa_Good);
    second->changeConnectionState(true);
    ASSERT_EQ(code(session->addConnectedSubscription(second.get())), OpcUa_Good);
    session->setMaxPipedPublishRequests(2);
    session->fillupPipedPublishRequests();
    std::vector<Pending> parked = takeParked();
    ASSERT_EQ(parked.size(), 2u);
    PublishAnswer noSubscription;
    noSubscription.fault = OpcUa_BadNoSubscription;
    LogCapture log;
    for (const Pending& p : parked) Answer(p, noSubscription);
    flush();
    QxEventDispatcher::instance()->stop(0xFFFFFFFF);
    QxEventDispatcher::instance()->start();
    EXPECT_EQ(observer.downs, 1);
    EXPECT_EQ(secondObserver.downs, 1);
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_FALSE(second->isConnected_API());
    EXPECT_TRUE(session->getConnectedSubscriptions().empty());
    EXPECT_TRUE(takeParked().empty());
    EXPECT_EQ(session->getOutstandingPublishRequests(), 0);
    EXPECT_TRUE(Texts(log, NaltoUtil::TraceLevel::Error).empty()) << "BadNoSubscription is no fault to log";
}

/* A message with notifications reaches the session with its ids; one whose
 * values the client cannot take reaches it with that failure (so that it is
 * not taken as delivered) and is still followed up. */
TEST_F(ClientSubscriptions, DataMessagesReachTheSessionAndAreFollowedUp) {
    connectSubscription();
    session->setMaxPipedPublishRequests(1);
    for (bool unconvertible : {false, true}) {
        session->fillupPipedPublishRequests();
        std::vector<Pending> parked = takeParked();
        ASSERT_EQ(parked.size(), 1u);
        ServerNotificationMessage built(ServerNotificationMessage::DataAndEvents, 7, 11, 0);
        DataChangeNotification* change = built.addDataChangeNotification();
        ASSERT_NE(change, nullptr);
        for (unsigned int handle : {1u, 2u}) {
            MonitoredItemNotification* item = change->addMonitoredItemNotification();
            item->m_clientHandle = handle;
            item->m_dataValue.m_value.setInt32(0);
        }
        OpcUa_NotificationMessage message;
        OpcUa_NotificationMessage_Initialize(&message);
        ASSERT_EQ(code(built.getNotificationMessage(message, {})), OpcUa_Good);
        ASSERT_EQ(message.NoOfNotificationData, 1);
        if (unconvertible) {
            auto* body = static_cast<OpcUa_DataChangeNotification*>(message.NotificationData[0].Body.EncodeableObject.Object);
            body->MonitoredItems[1].Value.Value.Datatype = OpcUaType_Variant;  // no value record takes it
        }
        OpcUa_Void* record = nullptr;
        OpcUa_EncodeableObject_Create(&OpcUa_PublishResponse_EncodeableType, &record);
        auto* response = static_cast<OpcUa_PublishResponse*>(record);
        response->SubscriptionId = 7;
        response->NotificationMessage = message;  // the response owns it now
        LogCapture log;
        parked[0].callback(nullptr, record, &OpcUa_PublishResponse_EncodeableType, parked[0].data, OpcUa_Good);
        flush();
        const auto r = ClientSessionTestAccess::publishResponses(*session).back();
        EXPECT_FALSE(r.keepAlive);
        EXPECT_EQ(r.subscriptionId, 7u);
        EXPECT_EQ(r.sequenceNumber, 11u);
        EXPECT_EQ(QxStatusIsBad(QxStatus(r.status)), unconvertible);
        EXPECT_EQ(Has(Texts(log, NaltoUtil::TraceLevel::Debug), "Number of data change notifications = 2"),
                  !unconvertible);
        const std::vector<Pending> followUps = takeParked();
        EXPECT_EQ(followUps.size(), 1u) << "followed up";
        EXPECT_EQ(session->getOutstandingPublishRequests(), 1);
        PublishAnswer tooMany;
        tooMany.fault = OpcUa_BadTooManyPublishRequests;  // ends it without a follow-up
        for (const Pending& p : followUps) Answer(p, tooMany);
        flush();
        ASSERT_EQ(session->getOutstandingPublishRequests(), 0);
    }
}

// A Republish answer, a fault included, reaches the session as republished with its subscription's id and
// never changes the outstanding count.
TEST_F(ClientSubscriptions, RepublishAnswersReachTheSessionAndLeaveTheCount) {
    connectSubscription();
    session->changeOutstandingPublishRequests(2);
    PublishAnswer fault;
    fault.fault = OpcUa_BadMessageNotAvailable;
    PublishAnswer message;
    message.sequenceNumber = 4;
    for (const PublishAnswer& a : {fault, message}) {
        ASSERT_EQ(code(stack->clientAsyncRepublish(session.get(), 7, 4)), OpcUa_Good);
        std::vector<Pending> parked = takeParked();
        ASSERT_EQ(parked.size(), 1u);
        Answer(parked[0], a);
    }
    flush();
    const auto records = ClientSessionTestAccess::publishResponses(*session);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].republished);
    EXPECT_EQ(records[0].subscriptionId, 7u);
    EXPECT_EQ(records[0].sequenceNumber, 0u);
    EXPECT_EQ(records[0].status, OpcUa_BadMessageNotAvailable);
    EXPECT_EQ(records[1].sequenceNumber, 4u);
    EXPECT_TRUE(records[1].keepAlive);
    EXPECT_EQ(session->getOutstandingPublishRequests(), 2);
    EXPECT_TRUE(takeParked().empty()) << "no follow-up";
    session->changeOutstandingPublishRequests(-2);

    script.beginStatus = OpcUa_BadConnectionClosed;
    EXPECT_EQ(code(stack->clientAsyncRepublish(session.get(), 7, 5)), OpcUa_BadConnectionClosed);
    session->setActualState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(code(stack->clientAsyncRepublish(session.get(), 7, 5)), OpcUa_BadInvalidState);
    script.beginStatus = OpcUa_Good;
}

/* Publish answers arrive on several receive threads while the session
 * disconnects: whatever the order, every request's reference comes back and
 * the outstanding count ends at the requests still in flight (none). */
TEST_F(ClientSubscriptions, AnswersRacingADisconnectBalanceReferencesAndCounts) {
    connectSubscription();
    session->setMaxPipedPublishRequests(40);
    session->fillupPipedPublishRequests();
    std::vector<Pending> parked = takeParked();
    ASSERT_EQ(parked.size(), 40u);
    std::vector<std::thread> receivers;
    for (int t = 0; t < 4; ++t)
        receivers.emplace_back([&, t]() {
            for (size_t i = static_cast<size_t>(t); i < parked.size(); i += 4) {
                PublishAnswer a;
                if (i % 3 == 0) a.fault = OpcUa_BadNoSubscription;
                Answer(parked[i], a);
            }
        });
    session->removeConnectedSubscription(subscription.get());
    subscription->changeConnectionState(false);
    session->setActualState(QxClientSession::SessionStateDisconnected);
    for (std::thread& t : receivers) t.join();
    flush();
    // Follow-ups sent before the disconnect was seen are answered as the stack's time-outs.
    for (int round = 0; round < 5; ++round) {
        std::vector<Pending> more = takeParked();
        if (more.empty()) break;
        for (const Pending& p : more) Answer(p, timeout());
        flush();
    }
    EXPECT_EQ(session->getOutstandingPublishRequests(), 0);
    /* The subscription's state report reaches the session through the event
     * dispatcher's own thread, holding a reference until it is delivered: a
     * leaked reference never comes back, a late one does. */
    for (int i = 0; i < 500 && session->getRefCount() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(session->getRefCount(), baseline);
}

// ---------------------------------------------------------------- notification messages and republishing

namespace {

/* One answer for the subscription (id 7, its item under client handle 1):
 * 'P' a Publish answer whose one data change carries its sequence number as
 * value, 'K' a Publish keep-alive, 'R' a Republish answer with data, 'D' the
 * subscription disconnects, 'F' the Republish requests sent from now on fail. */
struct Step {
    char kind;
    unsigned int sequenceNumber;
    std::vector<unsigned int> available;
    OpcUa_StatusCode status;
};
Step P(unsigned int n, std::vector<unsigned int> available = {}, OpcUa_StatusCode status = OpcUa_Good) {
    return Step{'P', n, available, status};
}
Step K(unsigned int n, std::vector<unsigned int> available = {}) { return Step{'K', n, available, OpcUa_Good}; }
Step R(unsigned int n, OpcUa_StatusCode status = OpcUa_Good) { return Step{'R', n, {}, status}; }
const Step Disconnect{'D', 0, {}, OpcUa_Good};
const Step FailRepublish{'F', 0, {}, OpcUa_Good};

// A 'P', 'K' or 'R' step for the subscription with this id, handed to the session as its work item would.
void FeedAnswer(QxClientSession* session, unsigned int id, const Step& step) {
    ServerNotificationMessage message(
        step.kind == 'K' ? ServerNotificationMessage::KeepAlive : ServerNotificationMessage::DataAndEvents, id,
        step.sequenceNumber, 0);
    if (step.kind != 'K' && step.sequenceNumber != 0) {
        MonitoredItemNotification* entry = message.addDataChangeNotification()->addMonitoredItemNotification();
        entry->m_clientHandle = 1;
        entry->m_dataValue.m_value.setInt32(static_cast<int>(step.sequenceNumber));
    }
    std::vector<unsigned int> available = step.available;
    session->handlePublishResponse(QxStatus(step.status), step.kind == 'R', message,
                                   static_cast<unsigned int>(available.size()),
                                   available.empty() ? nullptr : available.data());
}

std::vector<unsigned int> Range(unsigned int from, unsigned int to) {
    std::vector<unsigned int> out;
    for (unsigned int n = from; n <= to; ++n) out.push_back(n);
    return out;
}

}  // namespace

/* Every situation of the sequence check: from a last number L (reached by a
 * first message with republishing off), a row's answers end in the
 * deliveries (in order), L, the number R asked for by the running republish
 * (0 for none), the acknowledgements queued, the errors reported, the
 * session's Publish suspensions and the Republish requests sent. */
TEST_F(ClientSubscriptions, SequenceNumbersDeliverAcknowledgeAndRepublishAsTheTableSays) {
    const unsigned int Invalid = OpcUa_BadSequenceNumberInvalid;
    struct Row {
        const char* name;
        bool republishing;
        unsigned int startL;
        std::vector<Step> steps;
        std::vector<unsigned int> delivered;
        unsigned int L, R;
        std::vector<unsigned int> acks, errors;
        unsigned int suspensions;
        std::vector<unsigned int> republishes;
        unsigned int messages;
        const char* line;  // a log text the row must show
    };
    const std::vector<Row> rows = {
        {"in order", false, 0, {P(1), P(2), P(3)}, {1, 2, 3}, 3, 0, {1, 2, 3}, {}, 0, {}, 3, ""},
        {"keep-alive in order", true, 3, {K(4)}, {}, 3, 0, {}, {}, 0, {}, 1, ""},
        // A number not after L leaves L: the next message is no gap, nothing is fetched or delivered twice.
        {"an old keep-alive", true, 3, {K(2), P(4, {1, 2, 3, 4})}, {4}, 4, 0, {4}, {}, 0, {}, 1,
         "Subscription 7: sequence number 2 is not after the last one received (3): ignored"},
        {"an old keep-alive, republishing off", false, 3, {K(3), P(4)}, {4}, 4, 0, {4}, {}, 0, {}, 1, ""},
        {"a message delivered already", true, 3, {P(2, {1, 2, 3}), P(4, {1, 2, 3, 4})}, {4}, 4, 0, {4}, {}, 0, {},
         1, "Subscription 7: sequence number 2 is not after the last one received (3): ignored"},
        {"wrap skips 0", true, 0xFFFFFFFFu, {P(1)}, {1}, 1, 0, {1}, {}, 0, {}, 1, ""},
        {"gap, republishing off", false, 3, {P(6)}, {6}, 6, 0, {6}, {Invalid}, 0, {}, 1,
         "Sequence number mismatch. Expected: 4, received: 6"},
        {"keep-alive gap, republishing off: reported once", false, 3, {K(6), P(6)}, {6}, 6, 0, {6}, {Invalid}, 0,
         {}, 2, ""},
        {"gap, republish under way", true, 3, {P(6, {4, 5, 6})}, {}, 6, 4, {6}, {}, 1, {4}, 0,
         "Republish: Missing sequence number 5 available."},
        {"gap repaired", true, 3, {P(6, {4, 5, 6}), R(4), R(5), R(6)}, {4, 5, 6}, 6, 0, {6, 4, 5, 6}, {}, 0,
         {4, 5, 6}, 3, "Republish successfully completed"},
        {"Publish answers during a republish are fetched too", true, 3,
         {P(6, {4, 5, 6}), P(7), R(4), R(5), R(6), R(7)}, {4, 5, 6, 7}, 7, 0, {6, 7, 4, 5, 6, 7}, {}, 0,
         {4, 5, 6, 7}, 4, "Published notification 7 received. Ignored since subscription in different mode."},
        {"a Publish answer far ahead during a republish does not stretch it", true, 3,
         {P(6, {4, 5, 6}), P(1006), R(4), R(5), R(6)}, {4, 5, 6}, 6, 0, {6, 4, 5, 6}, {}, 0, {4, 5, 6}, 3,
         "Republish successfully completed"},
        {"keep-alive reveals a gap", true, 3, {K(6, {4, 5}), R(4), R(5)}, {4, 5}, 5, 0, {4, 5}, {}, 0, {4, 5}, 2,
         "Republish: Last sequence number adapted to 5 due to empty notification"},
        {"a missing number no longer held", true, 3, {P(6, {5, 6})}, {6}, 6, 0, {6}, {Invalid}, 0, {}, 1,
         "Republish: Missing sequence number 4 NOT available."},
        {"ten missing", true, 3, {P(14, Range(4, 14))}, {}, 14, 4, {14}, {}, 1, {4}, 0, ""},
        {"eleven missing", true, 3, {P(15, Range(4, 15))}, {15}, 15, 0, {15}, {Invalid}, 0, {}, 1,
         "Republish: Too many sequence numbers missing"},
        {"nothing to go back to from L 0", true, 0, {P(3, {1, 2, 3})}, {3}, 3, 0, {3}, {Invalid}, 0, {}, 1,
         "Republish: Not all missing sequence numbers are available"},
        {"Republish answered with a bad status", true, 3, {P(6, {4, 5, 6}), R(4, OpcUa_BadMessageNotAvailable)}, {},
         6, 0, {6}, {Invalid}, 0, {4}, 0, ""},
        {"Republish answered by a fault (number 0)", true, 3, {P(6, {4, 5, 6}), R(0, OpcUa_BadMessageNotAvailable)},
         {}, 6, 0, {6}, {Invalid}, 0, {4}, 0, ""},
        {"an unexpected republished number", true, 3, {P(6, {4, 5, 6}), R(5)}, {5}, 6, 0, {6, 5}, {Invalid}, 0, {4},
         1, "Republish: Unexpected sequence (5) received during republish. Abbort further republishing."},
        {"the Republish call fails", true, 3, {FailRepublish, P(6, {4, 5, 6})}, {6}, 6, 0, {6}, {Invalid}, 0, {}, 1,
         ""},
        {"a disconnect ends the republish; its late answer is dropped", true, 3, {P(6, {4, 5, 6}), Disconnect, R(4)},
         {}, 6, 0, {6}, {}, 0, {4}, 0, ""},
        {"a Republish answer while none runs", true, 3, {R(4)}, {}, 3, 0, {}, {}, 0, {}, 0,
         "Republished notification 4 received. Ignored since subscription in different mode."},
        {"sequence number 0 is dropped", true, 3, {P(0)}, {}, 3, 0, {}, {}, 0, {}, 0,
         "Subscription 7: Invalid sequence number has been received. Sequence num = 0. Status: Good"},
        {"a bad Publish status is reported", true, 3, {P(4, {}, OpcUa_BadInternalError)}, {}, 3, 0, {},
         {OpcUa_BadInternalError}, 0, {}, 0, ""},
        {"too many Publish requests is not", true, 3, {P(4, {}, OpcUa_BadTooManyPublishRequests)}, {}, 3, 0, {}, {},
         0, {}, 0, ""},
    };
    script.createdId = 7;
    session->setMaxPipedPublishRequests(5);
    session->changeOutstandingPublishRequests(5);  // full: resuming sends nothing
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeliveryObserver seen;
        KwCmnPointer<QxClientSubscription> s(new QxClientSubscription(&seen));
        ASSERT_EQ(code(session->addSubscription_API(s.get())), OpcUa_Good);
        bool reused = false;
        ASSERT_EQ(code(stack->clientConnectSubscription(session.get(), s.get(), false, &reused)), OpcUa_Good);
        s->changeConnectionState(true);
        ASSERT_EQ(code(session->addConnectedSubscription(s.get())), OpcUa_Good);
        KwCmnPointer<QxClientMonitoredItem> item(new QxClientMonitoredItem());
        ASSERT_TRUE(s->insertMonitoredItem(1, item.get()));
        auto feed = [&](const Step& step) {
            if (step.kind == 'D') {
                session->removeConnectedSubscription(s.get());
                s->changeConnectionState(false);
                return;
            }
            if (step.kind == 'F') {
                script.beginStatus = OpcUa_BadConnectionClosed;
                return;
            }
            FeedAnswer(session.get(), 7, step);
        };
        if (row.startL != 0) {
            s->enableRepublishing_API(false);
            feed(P(row.startL));
            ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
            ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
            std::lock_guard<std::mutex> guard(seen.lock);
            seen.delivered.clear();
            seen.errors.clear();
        }
        s->enableRepublishing_API(row.republishing);
        const size_t acksBefore = session->getPendingAcknowledgements().size();
        unsigned int items = 0, messagesBefore = 0, changes = 0, events = 0;
        ASSERT_EQ(code(s->getDiagnosticInformation(&items, &messagesBefore, &changes, &events)), OpcUa_Good);
        {
            std::lock_guard<std::mutex> guard(script.lock);
            script.republishedNumbers.clear();
        }
        LogCapture log;
        for (const Step& step : row.steps) feed(step);
        script.beginStatus = OpcUa_Good;
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);  // the errors delivered
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);

        {
            std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(seen.delivered, row.delivered);
            EXPECT_EQ(seen.errors, row.errors);
        }
        EXPECT_EQ(s->getLastSequenceNumber(), row.L);
        EXPECT_EQ(s->getRepublishSequenceNumber(), row.R);
        std::vector<unsigned int> acks;
        const std::vector<std::pair<unsigned int, unsigned int>> pending = session->getPendingAcknowledgements();
        for (size_t i = acksBefore; i < pending.size(); ++i) {
            EXPECT_EQ(pending[i].second, 7u);
            acks.push_back(pending[i].first);
        }
        EXPECT_EQ(acks, row.acks);
        EXPECT_EQ(session->getPublishSuspensions(), row.suspensions);
        {
            std::lock_guard<std::mutex> guard(script.lock);
            EXPECT_EQ(script.republishedNumbers, row.republishes);
        }
        unsigned int messages = 0;
        ASSERT_EQ(code(s->getDiagnosticInformation(&items, &messages, &changes, &events)), OpcUa_Good);
        EXPECT_EQ(messages - messagesBefore, row.messages);
        if (row.line[0] != '\0') {
            bool found = false;
            for (const CapturedRecord& record : log.records()) found = found || record.message == row.line;
            EXPECT_TRUE(found) << row.line;
        }
        // Removing it ends whatever republish is left and lets its suspension go.
        ASSERT_EQ(code(session->removeSubscription_API(s.get())), OpcUa_Good);
        EXPECT_EQ(session->getPublishSuspensions(), 0u);
        /* An error event the removal queued may still be on its way to this
         * row's observer: the dispatcher delivers it before the observer goes. */
        ASSERT_EQ(code(QxEventDispatcher::instance()->stop(0xFFFFFFFF)), OpcUa_Good);
        ASSERT_EQ(code(QxEventDispatcher::instance()->start()), OpcUa_Good);
    }
    session->changeOutstandingPublishRequests(-5);
}

/* Each running republish holds one suspension of the session's Publish
 * requests. A subscription that disconnects lets its own go; the late answer
 * to its last Republish must not let go of another's. */
TEST_F(ClientSubscriptions, ALateRepublishAnswerLeavesAnotherRepublishSuspended) {
    session->setMaxPipedPublishRequests(5);
    session->changeOutstandingPublishRequests(5);  // full: resuming sends nothing
    std::vector<KwCmnPointer<QxClientSubscription>> subscriptions;
    for (unsigned int id : {7u, 8u}) {
        script.createdId = id;
        KwCmnPointer<QxClientSubscription> s(new QxClientSubscription());
        ASSERT_EQ(code(session->addSubscription_API(s.get())), OpcUa_Good);
        bool reused = false;
        ASSERT_EQ(code(stack->clientConnectSubscription(session.get(), s.get(), false, &reused)), OpcUa_Good);
        s->changeConnectionState(true);
        ASSERT_EQ(code(session->addConnectedSubscription(s.get())), OpcUa_Good);
        s->enableRepublishing_API(true);
        FeedAnswer(session.get(), id, P(1));
        FeedAnswer(session.get(), id, P(3, {2, 3}));  // a gap: Republish(2)
        EXPECT_EQ(s->getRepublishSequenceNumber(), 2u);
        subscriptions.push_back(s);
    }
    EXPECT_EQ(session->getPublishSuspensions(), 2u);
    session->removeConnectedSubscription(subscriptions[1].get());
    subscriptions[1]->changeConnectionState(false);
    EXPECT_EQ(session->getPublishSuspensions(), 1u);
    FeedAnswer(session.get(), 8, R(2));
    EXPECT_EQ(session->getPublishSuspensions(), 1u) << "subscription 7 still republishes";
    FeedAnswer(session.get(), 7, R(2));
    FeedAnswer(session.get(), 7, R(3));
    EXPECT_EQ(subscriptions[0]->getRepublishSequenceNumber(), 0u);
    EXPECT_EQ(session->getPublishSuspensions(), 0u);
    for (const KwCmnPointer<QxClientSubscription>& s : subscriptions)
        ASSERT_EQ(code(session->removeSubscription_API(s.get())), OpcUa_Good);
    session->changeOutstandingPublishRequests(-5);
}

// ---------------------------------------------------------------- the watchdog

namespace {

std::atomic<uint64_t> g_tick{0};
uint64_t Tick() { return g_tick; }

/* The watchdog on chosen ticks: a scheduler exists (as the application's life
 * cycle makes it) but its thread does not run, so the action runs only when
 * the test calls its execute. */
class Watchdog : public ClientSubscriptions {
protected:
    void SetUp() override {
        ClientSubscriptions::SetUp();
        g_tick = 1000000;
        NaltoUtil::Timer::setTickSource(Tick);
        ASSERT_NE(Scheduler::instance(true), nullptr);
    }
    void TearDown() override {
        subscription->disableMonitorAction();
        Scheduler::destroy();
        NaltoUtil::Timer::setTickSource(nullptr);
        ClientSubscriptions::TearDown();
    }
    void run(NaltoUtil::ScheduledAction* action) {
        ASSERT_NE(action, nullptr);
        action->execute();
        flush();
    }
    bool listed() {
        for (const KwCmnPointer<QxClientSubscription>& s : session->getConnectedSubscriptions())
            if (s.get() == subscription.get()) return true;
        return false;
    }
    // The errors the observer heard once the dispatcher delivered what was posted.
    std::vector<unsigned int> errorsAfter(size_t expected) {
        std::vector<unsigned int> out;
        for (int i = 0; i < 30000 && out.size() < expected; ++i) {
            for (unsigned int e : observer.takeErrors()) out.push_back(e);
            if (out.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return out;
    }
};

}  // namespace

/* The timeout from the server's revised values, computed in 64 bits and
 * capped where 32-bit ticks still compare; a value that says nothing gives no
 * watchdog (a Warning). A lifetime below three keep-alive counts (a server's
 * lifetime is never that short) counts as three, so that the watchdog does not
 * fire before a keep-alive is due; an interval under 1 ms counts as 1 ms and
 * no timeout is shorter than a second. An armed watchdog keeps the
 * subscription for exactly its timeout after the last answer and then
 * disconnects it with BadTimeout, unlisted from the session, and disarms
 * itself. */
TEST_F(Watchdog, TimeoutFromRevisedValuesAndFiringTime) {
    const struct {
        double interval;
        unsigned int lifetime;
        unsigned int keepAlive;
        unsigned int timeout;
    } cases[] = {
        {500.7, 60, 3, 30000},
        // 32-bit arithmetic wrapped this one to 12704 ms and dropped a healthy subscription.
        {60000, 71583, 3, 0x7FFFFFFFu},
        {1e12, 3, 3, 0x7FFFFFFFu},
        {std::nan(""), 60, 3, 0},
        {0, 60, 3, 0},
        {-250, 60, 3, 0},
        {1.0 / 0.0, 3, 3, 0},
        {100, 0, 0, 0},
        // The lifetime below the keep-alive counts: the watchdog fired 9 s before the first keep-alive was due.
        {1000, 1, 10, 30000},
        {100, 0, 3, 1000},
        {2000, 0, 3, 18000},
        // A 1 ms periodic action, and one below it, took the scheduler's turns.
        {1, 1, 1, 1000},
        {0.9, 1000, 3, 1000},
        {0.9, 3000, 3, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " x " + std::to_string(c.lifetime) + ", keep-alive " +
                     std::to_string(c.keepAlive));
        EXPECT_EQ(QxClientSubscription::watchdogTimeout(c.interval, c.lifetime, c.keepAlive), c.timeout);
        g_tick = 1000000;
        connectSubscription();
        subscription->setRevisedCounts(c.interval, c.lifetime, c.keepAlive);
        LogCapture log;
        subscription->enableMonitorAction();
        EXPECT_EQ(subscription->getMonitorTimeout(), c.timeout);
        NaltoUtil::ScheduledAction* action = subscription->monitorAction();
        if (c.timeout == 0) {
            EXPECT_EQ(action, nullptr);
            EXPECT_EQ(Texts(log, NaltoUtil::TraceLevel::Warning).size(), 1u);
            subscription->changeConnectionState(false);
            session->removeConnectedSubscription(subscription.get());
            continue;
        }
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getStartTick(), 1000000u);
        EXPECT_EQ(action->getDueTick() - action->getStartTick(), c.timeout) << "the period is the timeout";
        // Before the mend the 60000 x 71583 case fired here.
        if (c.timeout > 12705u) {
            g_tick = 1000000u + 12705u;
            run(action);
        }
        g_tick = static_cast<uint32_t>(1000000u + c.timeout);
        run(action);
        EXPECT_TRUE(subscription->isConnected_API());
        EXPECT_TRUE(errorsAfter(0).empty());
        g_tick = static_cast<uint32_t>(1000000u + c.timeout + 1u);
        run(action);
        EXPECT_FALSE(subscription->isConnected_API());
        EXPECT_FALSE(listed());
        EXPECT_EQ(errorsAfter(1), std::vector<unsigned int>{OpcUa_BadTimeout});
        EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Error), "Error occurred on subscription 9: BadTimeout"));
        EXPECT_EQ(subscription->monitorAction(), nullptr) << "a lost subscription needs no watchdog";
    }
}

/* Answers keep the subscription; the action queues one check at a time; no
 * processor logs and queues nothing; a modify re-times the watchdog from the
 * new revised values; without a scheduler the subscription runs without one. */
TEST_F(Watchdog, AnswersChecksModifyAndWhatIsMissing) {
    subscription->setPublishingInterval_API(1000);
    subscription->setLifeTimeCount_API(9);
    // Few keep-alives, so that the lifetimes below (10, then 12) are the ones counted.
    subscription->setMaxKeepAliveCount_API(1);
    ASSERT_EQ(code(subscription->connect_API(false, false, true)), OpcUa_Good);
    // The scripted server doubles the interval and adds one to the lifetime count.
    EXPECT_EQ(subscription->getMonitorTimeout(), 20000u);
    NaltoUtil::ScheduledAction* action = subscription->monitorAction();
    for (int round = 1; round <= 5; ++round) {
        g_tick = 1000000u + 15000u * static_cast<unsigned int>(round);
        subscription->onPublishResponseReceived();
        run(action);
        EXPECT_TRUE(subscription->isConnected_API()) << "round " << round;
    }

    // Two runs while the first check waits: one check. The processor is held busy by a gate.
    std::promise<void> gate, started;
    std::shared_future<void> open = gate.get_future().share();
    struct Gate : NaltoUtil::WorkItem {
        Gate(std::shared_future<void> f, std::promise<void>& s) : f(std::move(f)), s(s) {}
        void execute() override {
            s.set_value();
            f.wait();
        }
        std::shared_future<void> f;
        std::promise<void>& s;
    };
    ASSERT_EQ(code(processor.addWorkItem(new Gate(open, started))), OpcUa_Good);
    started.get_future().wait();  // the gate runs: the queue holds only what follows
    action->execute();
    action->execute();
    EXPECT_EQ(processor.getNumWorkItems(), 1u);
    gate.set_value();
    flush();
    action->execute();
    EXPECT_LE(processor.getNumWorkItems(), 1u) << "the next period queues again";
    flush();

    {
        // Neither the subscription nor its session has a processor, and there is no global worker.
        subscription->unregisterWorkItemProcessor();
        session->unregisterWorkItemProcessor();
        LogCapture log;
        const unsigned long long before = processor.getNumWorkItems();
        action->execute();
        action->execute();
        EXPECT_EQ(processor.getNumWorkItems(), before);
        std::vector<std::string> errors = Texts(log, NaltoUtil::TraceLevel::Error);
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                             "Failed to add 'monitor subscription' work item: No work item processor available."),
                  2);
        subscription->registerWorkItemProcessor(&processor);
        session->registerWorkItemProcessor(&processor);
    }

    // The modify: interval x3, lifetime + 3 at the scripted server.
    g_tick = 2000000;
    ASSERT_EQ(code(subscription->update_API()), OpcUa_Good);
    EXPECT_EQ(subscription->getMonitorTimeout(), 3000u * 12u);
    action = subscription->monitorAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->getStartTick(), 2000000u);
    EXPECT_EQ(action->getDueTick(), 2000000u + 36000u);
    g_tick = 2000000u + 36001u;
    run(action);
    EXPECT_FALSE(subscription->isConnected_API());
    EXPECT_EQ(errorsAfter(1), std::vector<unsigned int>{OpcUa_BadTimeout});

    // No scheduler: a Fatal record, and no watchdog until the next connect.
    Scheduler::destroy();
    LogCapture log;
    ASSERT_EQ(code(subscription->connect_API(false, false, true)), OpcUa_Good);
    EXPECT_TRUE(subscription->isConnected_API());
    EXPECT_EQ(subscription->monitorAction(), nullptr);
    EXPECT_TRUE(Has(Texts(log, NaltoUtil::TraceLevel::Fatal),
                    "Failed to schedule subscription monitor action: BadInvalidState"));
    ASSERT_NE(Scheduler::instance(true), nullptr);
    subscription->disconnect_API(true, true);  // forced: disconnected whatever the scripted delete answers
    EXPECT_FALSE(subscription->isConnected_API());
}

// A subscription that goes while its watchdog is armed takes the action off the scheduler with it.
TEST_F(Watchdog, ASubscriptionThatGoesTakesItsWatchdogAlong) {
    NaltoUtil::TimerThread& timer = Scheduler::instance(false)->timerThread();
    const size_t before = timer.scheduledCount();
    KwCmnPointer<QxClientSubscription> loose(new QxClientSubscription());
    loose->setRevisedCounts(500, 10, 3);
    loose->enableMonitorAction();
    ASSERT_NE(loose->monitorAction(), nullptr);
    EXPECT_EQ(timer.scheduledCount(), before + 1);
    loose = nullptr;
    EXPECT_EQ(timer.scheduledCount(), before);
}

/* The scheduler runs the action (under its lock) just as the last reference
 * goes: the subscription's destructor waits for the run to end, and the run
 * takes no reference on the dying subscription (one taken from 0 would free
 * it twice). */
TEST_F(Watchdog, ARunDuringTheLastReleaseTakesNoReference) {
    KwCmnPointer<QxClientSubscription> loose(new QxClientSubscription());
    loose->registerWorkItemProcessor(&processor);
    loose->setRevisedCounts(500, 10, 3);
    loose->enableMonitorAction();
    NaltoUtil::ScheduledAction* action = loose->monitorAction();
    ASSERT_NE(action, nullptr);
    QxClientSubscription* raw = loose.get();
    NaltoUtil::Sync* schedulerLock = Scheduler::instance(false)->timerThread().getSyncObject();
    ASSERT_NE(schedulerLock, nullptr);
    std::promise<void> locked;
    std::thread pass([&] {
        NaltoUtil::SyncLock guard(schedulerLock);
        locked.set_value();
        // The destructor waits for this lock to take the action off: the object is still there.
        while (raw->getRefCount() != 0) std::this_thread::yield();
        action->execute();
    });
    locked.get_future().wait();
    loose = nullptr;  // the last release, while the pass holds the scheduler's lock
    pass.join();
    flush();
}

}  // namespace clientsubscriptions_test
