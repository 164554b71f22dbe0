// The application's registries of server endpoints, open endpoints, client sessions and redundant client sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverendpoint.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "utils/recording_callbacks.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace registry_test {

namespace {


enum : int { Server = 0, Client = 1, Both = 2, DiscoveryServer = 3 };

class TestApplication : public QxApplication {
public:
    using QxApplication::setPendingActionsTimeout;
    using QxApplication::setStarted;
    void setType(int type) { getDescriptionHandle_API()->m_applicationType = type; }
};

/* An endpoint whose close can be made to fail and whose close calls are
 * counted. It opens without the stack: as far as the application sees it
 * (started application, entry among the open endpoints). */
class CountingEndpoint : public QxServerEndpoint {
public:
    tagEnumStatusCode open_API() override {
        KwCmnPointer<QxApplication> application = QxApplication::m_instance;
        if (application.isNull() || !application->isStarted()) return QxStatus(OpcUa_BadInvalidState);
        return openWithoutStack();
    }
    tagEnumStatusCode close_API() override {
        ++closeApiCalls;
        QxServerEndpoint::close_API();
        return closeAnswer;
    }
    int closeApiCalls = 0;
    tagEnumStatusCode closeAnswer = QxStatus(OpcUa_Good);
};

class CountingSession : public QxClientSession {
public:
    tagEnumStatusCode disconnect_API() override {
        ++disconnects;
        return QxClientSession::disconnect_API();
    }
    void clear() override {
        ++clears;
        QxClientSession::clear();
    }
    std::atomic<int> disconnects{0};
    std::atomic<int> clears{0};
};

class CountingRedundantSession : public QxClientRedundantSession {
public:
    using QxClientRedundantSession::setTargetState;
    tagEnumStatusCode disconnect_API() override {
        ++disconnects;
        return QxClientRedundantSession::disconnect_API();
    }
    void clear() override { ++clears; }
    int disconnects = 0;
    int clears = 0;
};

/* The statics up with this test's application as the singleton, and a common
 * table without create slot, so the register slots receive the core objects. */
class Registry : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = app.get();
    }
    void TearDown() override {
        Statics::uninit();
        // Publishing locales as a server made the address space; later tests expect none.
        QxServerAddressSpaceRoot::m_instance = nullptr;
    }

    // How often the register ('R') or unregister ('U') slot saw the object, and whether always under the lifetime lock.
    static int upcalls(char kind, const void* object, bool* underLifetimeLock = nullptr) {
        int n = 0;
        for (const RecordedUpcall& call : RecordingCallbacks::calls()) {
            if (call.kind != kind || call.object != object) continue;
            ++n;
            if (underLifetimeLock != nullptr && !call.heldLifetimeLock) *underLifetimeLock = false;
        }
        return n;
    }

    KwCmnPointer<TestApplication> app{new TestApplication()};
    RecordingCallbacks callbacks{RecordingSlots{true, false, true}};
};

}  // namespace

TEST_F(Registry, EndpointsByApplicationType) {
    const struct {
        int type;
        unsigned int add;
    } cases[] = {{Server, OpcUa_Good}, {Client, OpcUa_BadInvalidState}, {Both, OpcUa_Good}, {DiscoveryServer, OpcUa_Good}};
    // Kept to the end: the upcalls are told apart by address, which a freed object hands to the next.
    std::vector<KwCmnPointer<CountingEndpoint>> kept;
    for (const auto& c : cases) {
        app->setType(c.type);
        KwCmnPointer<CountingEndpoint> endpoint(new CountingEndpoint());
        kept.push_back(endpoint);
        EXPECT_EQ(code(app->addEndpoint_API(nullptr)), c.type == Client ? OpcUa_BadInvalidState : OpcUa_BadInvalidArgument);
        ASSERT_EQ(code(app->addEndpoint_API(endpoint)), c.add) << c.type;
        if (c.add != OpcUa_Good) {
            EXPECT_EQ(code(app->removeEndpoint_API(endpoint)), OpcUa_BadInvalidArgument);
            EXPECT_EQ(endpoint->getRefCount(), 2);
            continue;
        }
        EXPECT_EQ(endpoint->getRefCount(), 3);
        EXPECT_EQ(code(app->addEndpoint_API(endpoint)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(endpoint->getRefCount(), 3);
        EXPECT_EQ(upcalls('R', endpoint.get()), 1);
        EXPECT_EQ(code(app->removeEndpoint_API(endpoint)), OpcUa_Good);
        EXPECT_EQ(endpoint->getRefCount(), 2);
        EXPECT_EQ(upcalls('U', endpoint.get()), 1);
        EXPECT_EQ(code(app->removeEndpoint_API(endpoint)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(code(app->removeEndpoint_API(nullptr)), OpcUa_BadInvalidArgument);
    }
}

TEST_F(Registry, RemovingTheLastReferenceClosesBeforeItGoes) {
    app->setStarted(true);
    CountingEndpoint* endpoint = new CountingEndpoint();
    ASSERT_EQ(code(endpoint->open_API()), OpcUa_Good);
    EXPECT_EQ(endpoint->getRefCount(), 2);  // the endpoint map and the open endpoint map
    // The map holds the only references: the endpoint must live through its close.
    ASSERT_EQ(code(app->removeEndpoint_API(endpoint)), OpcUa_Good);
    EXPECT_TRUE(app->getOpenEndpoints().empty());
    EXPECT_EQ(upcalls('U', endpoint), 1);
}

TEST_F(Registry, OpenEndpointsByHandle) {
    KwCmnPointer<CountingEndpoint> first(new CountingEndpoint());
    EXPECT_EQ(code(first->open_API()), OpcUa_BadInvalidState);  // not started
    app->setStarted(true);
    ASSERT_EQ(code(first->open_API()), OpcUa_Good);
    EXPECT_TRUE(first->getIsOpen_API());
    EXPECT_EQ(app->getOpenEndpoint(first->getEndpointHandle()).get(), first.get());
    EXPECT_EQ(upcalls('R', first.get()), 1);  // entered into the endpoints on the way

    // A second endpoint on the same stack handle: refused, and only its own add undone.
    KwCmnPointer<CountingEndpoint> fresh(new CountingEndpoint());
    fresh->setEndpointHandle(first->getEndpointHandle());
    EXPECT_EQ(code(app->addOpenEndpoint(fresh)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(fresh->getRefCount(), 1);
    EXPECT_EQ(upcalls('R', fresh.get()), 1);
    EXPECT_EQ(upcalls('U', fresh.get()), 1);
    KwCmnPointer<CountingEndpoint> listed(new CountingEndpoint());
    ASSERT_EQ(code(app->addEndpoint_API(listed)), OpcUa_Good);
    listed->setEndpointHandle(first->getEndpointHandle());
    EXPECT_EQ(code(app->addOpenEndpoint(listed)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(listed->getRefCount(), 2);  // added before: stays
    EXPECT_EQ(upcalls('U', listed.get()), 0);
    // The holder of the handle is untouched.
    EXPECT_EQ(app->getOpenEndpoint(first->getEndpointHandle()).get(), first.get());
    EXPECT_TRUE(first->getIsOpen_API());

    EXPECT_EQ(code(app->addOpenEndpoint(nullptr)), OpcUa_BadInvalidArgument);
    int unknown = 0;
    EXPECT_TRUE(app->getOpenEndpoint(&unknown).isNull());
    KwCmnPointer<CountingEndpoint> closed(new CountingEndpoint());
    app->removeOpenEndpoint(closed);
    app->removeOpenEndpoint(nullptr);
    EXPECT_EQ(app->getOpenEndpoints().size(), 1u);

    EXPECT_EQ(code(first->close_API()), OpcUa_Good);
    EXPECT_FALSE(first->getIsOpen_API());
    EXPECT_TRUE(app->getOpenEndpoint(first->getEndpointHandle()).isNull());
    EXPECT_EQ(first->getRefCount(), 2);  // still listed as an endpoint
    EXPECT_EQ(code(app->removeEndpoint_API(first)), OpcUa_Good);
    EXPECT_EQ(code(app->removeEndpoint_API(listed)), OpcUa_Good);
}

TEST_F(Registry, DiscoveryUrlsAreTheOpenEndpointsUrlsWithTheRequestsHost) {
    app->setStarted(true);
    int handles[3];
    KwCmnPointer<CountingEndpoint> tcp(new CountingEndpoint()), https(new CountingEndpoint()),
        closed(new CountingEndpoint());
    ASSERT_EQ(code(tcp->setUrl_API("opc.tcp://myhost:4840/ua")), OpcUa_Good);
    ASSERT_EQ(code(https->setUrl_API("https://myhost:4843")), OpcUa_Good);
    ASSERT_EQ(code(closed->setUrl_API("opc.tcp://myhost:4999")), OpcUa_Good);
    // The open endpoint map's order is the handles' order.
    tcp->setEndpointHandle(&handles[1]);
    https->setEndpointHandle(&handles[0]);
    closed->setEndpointHandle(&handles[2]);
    ASSERT_EQ(code(app->addEndpoint_API(closed)), OpcUa_Good);

    OpcUa_ApplicationDescription description;
    OpcUa_ApplicationDescription_Initialize(&description);
    OpcUa_String request;
    OpcUa_String_Initialize(&request);
    ASSERT_EQ(OpcUa_String_AttachCopy(&request, "opc.tcp://127.0.0.1:4841/asked"), OpcUa_Good);
    auto urls = [&description] {
        std::vector<std::string> texts;
        for (OpcUa_Int32 i = 0; i < description.NoOfDiscoveryUrls; ++i)
            texts.push_back(OpcUa_String_GetRawString(&description.DiscoveryUrls[i]));
        return texts;
    };
    // Nothing open: unchanged.
    ASSERT_EQ(code(app->setDiscoveryEndpoints(&request, &description)), OpcUa_Good);
    EXPECT_EQ(description.NoOfDiscoveryUrls, 0);

    ASSERT_EQ(code(tcp->open_API()), OpcUa_Good);
    ASSERT_EQ(code(https->open_API()), OpcUa_Good);
    // An open endpoint keeps its URL.
    EXPECT_EQ(code(tcp->setUrl_API("opc.tcp://other:1")), OpcUa_BadInvalidState);
    EXPECT_EQ(tcp->getUrl_API(), "opc.tcp://myhost:4840/ua");
    ASSERT_EQ(code(app->setDiscoveryEndpoints(&request, &description)), OpcUa_Good);
    EXPECT_EQ(urls(), (std::vector<std::string>{"https://127.0.0.1:4843", "opc.tcp://127.0.0.1:4840/ua"}));

    https->close();
    ASSERT_EQ(code(app->setDiscoveryEndpoints(nullptr, &description)), OpcUa_Good);
    EXPECT_EQ(urls(), (std::vector<std::string>{"opc.tcp://myhost:4840/ua"}));
    // Closed, the URL may change again; null stores the empty one.
    EXPECT_EQ(code(https->setUrl_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(https->getUrl_API(), "");

    OpcUa_String_Clear(&request);
    OpcUa_ApplicationDescription_Clear(&description);
    app->closeAllEndpoints();
    for (CountingEndpoint* endpoint : {tcp.get(), https.get(), closed.get()}) app->removeEndpoint_API(endpoint);
}

/* FindServers on one endpoint fills the discovery URLs from the open
 * endpoints while another endpoint closes and leaves the open registry: the
 * two threads must never wait on each other's lock (they hung both, and
 * ThreadSanitizer names the reversed pair even when the timing misses it). */
TEST_F(Registry, DiscoveryUrlsWhileAnotherEndpointCloses) {
    app->setStarted(true);
    int handles[2];
    KwCmnPointer<CountingEndpoint> asked(new CountingEndpoint()), closing(new CountingEndpoint());
    ASSERT_EQ(code(asked->setUrl_API("opc.tcp://myhost:4840")), OpcUa_Good);
    ASSERT_EQ(code(closing->setUrl_API("opc.tcp://myhost:4841")), OpcUa_Good);
    asked->setEndpointHandle(&handles[0]);
    closing->setEndpointHandle(&handles[1]);
    ASSERT_EQ(code(asked->open_API()), OpcUa_Good);
    Watchdog watchdog("FindServers racing with an endpoint's close", std::chrono::seconds(60));
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread findServers([&] {
        while (!done.load()) {
            OpcUa_ApplicationDescription description;
            OpcUa_ApplicationDescription_Initialize(&description);
            if (QxStatusIsBad(app->setDiscoveryEndpoints(nullptr, &description))) ++refused;
            if (description.NoOfDiscoveryUrls < 1 || description.NoOfDiscoveryUrls > 2) ++refused;
            OpcUa_ApplicationDescription_Clear(&description);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(code(closing->open_API()), OpcUa_Good);
        ASSERT_EQ(code(closing->close()), OpcUa_Good);
    }
    done = true;
    findServers.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(app->getOpenEndpoint(&handles[1]).isNull());
    asked->close();
    for (CountingEndpoint* endpoint : {asked.get(), closing.get()}) app->removeEndpoint_API(endpoint);
}

/* Every request looks its endpoint up by handle without a lock while
 * endpoints open, close and go (the last reference dropped right after the
 * close): a look-up finds the endpoint that stays open every time, and one
 * that is going either not at all or alive, with its reference. A table of
 * the open endpoints freed while a look-up still reads it, or an endpoint
 * let go before the look-ups that may see it left, is a use after free
 * (AddressSanitizer) or a race of the free with the read (ThreadSanitizer). */
TEST_F(Registry, EndpointLookUpsWithoutALockWhileEndpointsOpenAndGo) {
    app->setStarted(true);
    int handles[2];
    KwCmnPointer<CountingEndpoint> staying(new CountingEndpoint());
    staying->setEndpointHandle(&handles[0]);
    ASSERT_EQ(code(staying->open_API()), OpcUa_Good);
    Watchdog watchdog("endpoint look-ups racing the open and close of endpoints", std::chrono::seconds(60));
    std::atomic<bool> done{false};
    std::atomic<int> missed{0}, wrong{0};
    auto lookUps = [&] {
        while (!done.load()) {
            /* Where the threads share one core, the loop's yields would
             * otherwise hand each look-up thread a whole time slice. */
            std::this_thread::yield();
            if (app->getOpenEndpoint(&handles[0]).get() != staying.get()) ++missed;
            KwCmnPointer<QxServerEndpoint> going = app->getOpenEndpoint(&handles[1]);
            if (going.isNull()) continue;
            // Found just before its close, it may have taken its own address as handle since.
            void* const handle = going->getEndpointHandle();
            if (handle != &handles[1] && handle != going.get()) ++wrong;
        }
    };
    std::thread first(lookUps), second(lookUps);
    for (int i = 0; i < 300; ++i) {
        KwCmnPointer<CountingEndpoint> going(new CountingEndpoint());
        going->setEndpointHandle(&handles[1]);
        ASSERT_EQ(code(going->open_API()), OpcUa_Good);
        std::this_thread::yield();
        ASSERT_EQ(code(app->removeEndpoint_API(going)), OpcUa_Good);  // closes it
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(app->getOpenEndpoint(&handles[1]).isNull());
    EXPECT_EQ(app->getOpenEndpoint(&handles[0]).get(), staying.get());
    staying->close();
    EXPECT_TRUE(app->getOpenEndpoint(&handles[0]).isNull());
    app->removeEndpoint_API(staying);
}

TEST_F(Registry, CloseAllEndpointsLogsAFailureAndGoesOn) {
    app->setStarted(true);
    KwCmnPointer<CountingEndpoint> endpoints[3] = {new CountingEndpoint(), new CountingEndpoint(),
                                                   new CountingEndpoint()};
    for (auto& endpoint : endpoints) ASSERT_EQ(code(app->addEndpoint_API(endpoint)), OpcUa_Good);
    ASSERT_EQ(code(endpoints[0]->open_API()), OpcUa_Good);
    ASSERT_EQ(code(endpoints[2]->open_API()), OpcUa_Good);
    endpoints[0]->closeAnswer = QxStatus(OpcUa_BadInternalError);
    endpoints[2]->closeAnswer = QxStatus(OpcUa_BadInternalError);
    LogCapture log;
    app->closeAllEndpoints();
    EXPECT_EQ(endpoints[0]->closeApiCalls, 1);
    EXPECT_EQ(endpoints[1]->closeApiCalls, 0);  // was not open
    EXPECT_EQ(endpoints[2]->closeApiCalls, 1);
    int errors = 0;
    for (const CapturedRecord& record : log.records())
        if (record.message == "An error occurred when closing endpoint" && record.level == NaltoUtil::TraceLevel::Error)
            ++errors;
    EXPECT_EQ(errors, 2);
    EXPECT_TRUE(app->getOpenEndpoints().empty());
    for (auto& endpoint : endpoints) EXPECT_EQ(code(app->removeEndpoint_API(endpoint)), OpcUa_Good);  // still listed
}

// Endpoints come and go on other threads while the application closes them all.
TEST_F(Registry, CloseAllEndpointsWhileTheMapChanges) {
    Watchdog watchdog("CloseAllEndpointsWhileTheMapChanges", std::chrono::seconds(120));
    app->setStarted(true);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            KwCmnPointer<CountingEndpoint> endpoint(new CountingEndpoint());
            EXPECT_EQ(code(endpoint->open_API()), OpcUa_Good);
            EXPECT_EQ(code(app->removeEndpoint_API(endpoint)), OpcUa_Good);
        }
        done = true;
    });
    while (!done) app->closeAllEndpoints();
    churn.join();
    EXPECT_TRUE(app->getOpenEndpoints().empty());
}

TEST_F(Registry, SessionsByApplicationType) {
    const struct {
        int type;
        unsigned int add;
    } cases[] = {{Server, OpcUa_BadInvalidState}, {Client, OpcUa_Good}, {Both, OpcUa_Good},
                 {DiscoveryServer, OpcUa_BadInvalidState}};
    // Kept to the end: the upcalls are told apart by address, which a freed object hands to the next.
    std::vector<KwCmnPointer<CountingSession>> kept;
    for (const auto& c : cases) {
        app->setType(c.type);
        KwCmnPointer<CountingSession> session(new CountingSession());
        kept.push_back(session);
        EXPECT_EQ(code(app->addSession_API(session)), c.add) << c.type;
        EXPECT_EQ(app->hasSession(session), c.add == OpcUa_Good);
        if (c.add != OpcUa_Good) continue;
        EXPECT_EQ(code(app->addSession_API(session)), OpcUa_BadEntryExists);
        EXPECT_EQ(code(app->addSession_API(nullptr)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(session->getRefCount(), 3);
        bool locked = true;
        EXPECT_EQ(upcalls('R', session.get(), &locked), 1);
        EXPECT_TRUE(locked);
        unsigned int count = 99;
        void** sessions = nullptr;
        ASSERT_EQ(code(app->getSessions_API(&count, &sessions)), OpcUa_Good);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(sessions[0], static_cast<void*>(session.get()));
        EXPECT_EQ(session->getRefCount(), 4);
        static_cast<QxClientSession*>(sessions[0])->release();
        QxFreeMemory(sessions);
        ASSERT_EQ(code(app->removeSession_API(session)), OpcUa_Good);
        EXPECT_EQ(session->clears.load(), 1);
        EXPECT_EQ(session->disconnects.load(), 0);  // was not meant to be connected
        EXPECT_EQ(upcalls('U', session.get()), 1);
        EXPECT_EQ(session->getRefCount(), 2);
    }
}

TEST_F(Registry, SessionListOrderAndEmptyList) {
    app->setType(Client);
    unsigned int count = 99;
    void** sessions = reinterpret_cast<void**>(&count);
    ASSERT_EQ(code(app->getSessions_API(&count, &sessions)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sessions, nullptr);
    EXPECT_EQ(code(app->getSessions_API(nullptr, &sessions)), OpcUa_BadInvalidArgument);

    KwCmnPointer<CountingSession> s[3] = {new CountingSession(), new CountingSession(), new CountingSession()};
    for (auto& session : s) ASSERT_EQ(code(app->addSession_API(session)), OpcUa_Good);
    ASSERT_EQ(code(app->removeSession_API(s[0])), OpcUa_Good);
    ASSERT_EQ(code(app->getSessions_API(&count, &sessions)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(sessions[0], static_cast<void*>(s[1].get()));  // later entries moved up
    EXPECT_EQ(sessions[1], static_cast<void*>(s[2].get()));
    for (unsigned int i = 0; i < count; ++i) static_cast<QxClientSession*>(sessions[i])->release();
    QxFreeMemory(sessions);
}

namespace {
std::atomic<bool> g_failAllocations{false};
void* MaybeAllocate(size_t size) { return g_failAllocations ? nullptr : malloc(size > 0 ? size : 1); }
void* Reallocate(void* p, size_t size) { return realloc(p, size); }
void Free(void* p) { free(p); }
}  // namespace

TEST_F(Registry, ListsWithoutMemory) {
    app->setType(Client);
    KwCmnPointer<CountingSession> session(new CountingSession());
    KwCmnPointer<CountingRedundantSession> redundant(new CountingRedundantSession());
    ASSERT_EQ(code(app->addSession_API(session)), OpcUa_Good);
    ASSERT_EQ(code(app->addRedundantSession_API(redundant)), OpcUa_Good);
    ASSERT_EQ(QxInitializeMemorySystem(MaybeAllocate, Reallocate, Free), 0u);
    g_failAllocations = true;
    unsigned int count = 99;
    void** sessions = reinterpret_cast<void**>(&count);
    EXPECT_EQ(code(app->getSessions_API(&count, &sessions)), OpcUa_BadOutOfMemory);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sessions, nullptr);
    count = 99;
    sessions = reinterpret_cast<void**>(&count);
    EXPECT_EQ(code(app->getRedundantSessions_API(&count, &sessions)), OpcUa_BadOutOfMemory);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sessions, nullptr);
    g_failAllocations = false;
    QxUninitializeMemorySystem();
    EXPECT_EQ(session->getRefCount(), 2);  // no reference left behind
    EXPECT_EQ(redundant->getRefCount(), 2);
    EXPECT_EQ(code(app->removeSession_API(session)), OpcUa_Good);
    EXPECT_EQ(code(app->removeRedundantSession_API(redundant)), OpcUa_Good);
}

TEST_F(Registry, RemovingAConnectedSessionNeverAddedDisconnectsIt) {
    app->setType(Client);
    KwCmnPointer<CountingSession> session(new CountingSession());
    session->setTargetState(QxClientSession::SessionStateConnected);
    EXPECT_EQ(code(app->removeSession_API(session)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(session->disconnects.load(), 1);
    EXPECT_EQ(session->getTargetState(), static_cast<unsigned int>(QxClientSession::SessionStateDisconnected));
    EXPECT_EQ(session->clears.load(), 0);
    EXPECT_EQ(code(app->removeSession_API(nullptr)), OpcUa_BadInvalidArgument);
}

// The wait for pending actions: past its time-out it logs and waits on until they end.
TEST_F(Registry, RemovalWaitsForPendingActionsBeyondTheTimeout) {
    Watchdog watchdog("RemovalWaitsForPendingActionsBeyondTheTimeout", std::chrono::seconds(120));
    app->setType(Client);
    app->setPendingActionsTimeout(20);
    KwCmnPointer<CountingSession> session(new CountingSession());
    session->setName("Plant A");
    ASSERT_EQ(code(app->addSession_API(session)), OpcUa_Good);
    session->beginPendingAction();
    LogCapture log;
    std::atomic<bool> removed{false};
    unsigned int answer = 0;
    std::thread remover([&] {
        answer = code(app->removeSession_API(session));
        removed = true;
    });
    char address[32];
    snprintf(address, sizeof(address), "%p", static_cast<void*>(session.get()));
    const std::string expected = std::string("Session Plant A (") + address + ") Pending actions did not complete within timeout";
    bool logged = false;
    while (!logged) {
        for (const CapturedRecord& record : log.records())
            if (record.message == expected && record.level == NaltoUtil::TraceLevel::Error) logged = true;
        std::this_thread::yield();
    }
    EXPECT_FALSE(removed.load());  // still waiting, and still listed
    EXPECT_TRUE(app->hasSession(session));
    session->endPendingAction();
    remover.join();
    EXPECT_EQ(answer, OpcUa_Good);
    EXPECT_FALSE(app->hasSession(session));
    EXPECT_EQ(session->clears.load(), 1);
}

TEST_F(Registry, PendingActionsSignalTheirWaiters) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    NaltoUtil::Event first, second;
    first.create(false, false);
    second.create(false, false);
    session->waitForPendingActions(&first);
    EXPECT_TRUE(first.waitFor(0));  // none pending: at once
    session->beginPendingAction();
    session->beginPendingAction();
    session->waitForPendingActions(&first);
    session->waitForPendingActions(&second);
    session->waitForPendingActions(nullptr);
    session->endPendingAction();
    EXPECT_FALSE(first.waitFor(0));
    session->endPendingAction();
    EXPECT_TRUE(first.waitFor(0));
    EXPECT_TRUE(second.waitFor(0));
    session->endPendingAction();  // no underflow
    EXPECT_EQ(session->getPendingActionCount(), 0u);
}

TEST_F(Registry, RedundantSessions) {
    app->setType(Server);  // no type test for redundant sessions
    KwCmnPointer<CountingRedundantSession> a(new CountingRedundantSession()), b(new CountingRedundantSession());
    EXPECT_EQ(code(app->addRedundantSession_API(nullptr)), OpcUa_BadInvalidArgument);
    ASSERT_EQ(code(app->addRedundantSession_API(a)), OpcUa_Good);
    EXPECT_EQ(code(app->addRedundantSession_API(a)), OpcUa_BadEntryExists);
    ASSERT_EQ(code(app->addRedundantSession_API(b)), OpcUa_Good);
    bool locked = true;
    EXPECT_EQ(upcalls('R', a.get(), &locked), 1);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(app->hasRedundantSession(b));
    unsigned int count = 0;
    void** sessions = nullptr;
    ASSERT_EQ(code(app->getRedundantSessions_API(&count, &sessions)), OpcUa_Good);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(sessions[0], static_cast<void*>(a.get()));
    EXPECT_EQ(sessions[1], static_cast<void*>(b.get()));
    for (unsigned int i = 0; i < count; ++i) static_cast<QxClientRedundantSession*>(sessions[i])->release();
    QxFreeMemory(sessions);

    a->setTargetState(QxClientRedundantSession::SessionStateConnected);
    ASSERT_EQ(code(app->removeRedundantSession_API(a)), OpcUa_Good);
    EXPECT_EQ(a->disconnects, 1);
    EXPECT_EQ(a->clears, 1);
    EXPECT_EQ(upcalls('U', a.get()), 1);
    EXPECT_EQ(a->getRefCount(), 1);
    // Not listed, yet connected: disconnected all the same.
    a->setTargetState(QxClientRedundantSession::SessionStateConnected);
    EXPECT_EQ(code(app->removeRedundantSession_API(a)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(a->disconnects, 2);
    EXPECT_EQ(a->clears, 1);
    EXPECT_EQ(code(app->removeRedundantSession_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(app->removeRedundantSession_API(b)), OpcUa_Good);
    EXPECT_EQ(b->disconnects, 0);
}

// Sessions added on one thread while the locales are published on another: the locks never meet in opposite order.
TEST_F(Registry, AddingSessionsWhilePublishingLocales) {
    Watchdog watchdog("AddingSessionsWhilePublishingLocales", std::chrono::seconds(120));
    app->setType(Both);
    app->setStarted(true);
    std::thread publisher([this] {
        const char* locales[] = {"en", "de"};
        for (int i = 0; i < 2000; ++i) EXPECT_EQ(code(app->setPreferredLocales_API(2, locales)), OpcUa_Good);
    });
    for (int i = 0; i < 2000; ++i) {
        KwCmnPointer<CountingSession> session(new CountingSession());
        EXPECT_EQ(code(app->addSession_API(session)), OpcUa_Good);
        EXPECT_EQ(code(app->removeSession_API(session)), OpcUa_Good);
    }
    publisher.join();
}

}  // namespace registry_test
