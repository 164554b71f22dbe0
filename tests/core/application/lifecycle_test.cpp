// The application's life cycle: initialise, start, stop and uninitialise, on real threads.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/application/memoryreleaseaction.h"
#include "core/application/qxapplication.h"
#include "core/application/qxeventdispatcher.h"
#include "core/application/updateserveraction.h"
#include "core/client/qxclientsession.h"
#include "core/server/eventregistry.h"
#include "core/server/publishprocessor.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/stackadapter/securechannel.h"
#include "core/types/structhelpers.h"
#include "qx_scheduler.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"
#include "stack/core/stack_test_support.h"
#include "utils/fake_address_space_root.h"
#include "utils/log_capture.h"
#include "utils/recording_callbacks.h"
#include "utils/test_pki.h"
#include "utils/wait_until.h"
#include "utils/watchdog.h"
#include "test_status.h"

namespace lifecycle_test {

namespace {

// Plain int values, so that they can be handed to description() and stored in m_applicationType
// without a cast. Both takes the server path as well: initialising with it calls the address space
// root, which a Client leaves alone.
enum : int { Server = 0, Client = 1, Both = 2 };

// Overrides nothing. It only makes two inherited members public, so that the tests can read the
// loaded certificate and key and can shorten the wait for the offline registration.
class LifeCycleApplication : public QxApplication {
public:
    using QxApplication::getInfo;
    using QxApplication::setOfflineRegistrationWait;
};

// The thin adapter with a recording initializePKI that may be made to fail.
class RecordingStack : public FoundationStack {
public:
    // Counts and records before it looks at the answer, so a call that is made to fail is seen as
    // well.
    tagEnumStatusCode initializePKI(const std::string& trust, const std::string& issuers,
                                    const std::string& revocation, unsigned int pkiType, unsigned int flags,
                                    bool checkUrlMatch, const std::string& dhParamFile) override {
        ++calls;
        lastFlags = flags;
        lastType = pkiType;
        // Only a bad answer cuts the call short. With a good one the arguments go on unchanged,
        // and the caller gets the result of the real adapter.
        if (QxStatusIsBad(answer)) return answer;
        return FoundationStack::initializePKI(trust, issuers, revocation, pkiType, flags, checkUrlMatch, dhParamFile);
    }
    int calls = 0;
    unsigned int lastFlags = 0;
    unsigned int lastType = 0;
    // The adapter lives as long as the fixture, so a test that sets a bad answer has to put it
    // back before its next case.
    tagEnumStatusCode answer = QxStatus(OpcUa_Good);
};

// Counts the two ways of closing apart: stop is expected to go through close_API() once,
// uninitialise through close() once. Each call still reaches the real endpoint.
class CountingEndpoint : public QxServerEndpoint {
public:
    tagEnumStatusCode close_API() override {
        ++closeApiCalls;
        return QxServerEndpoint::close_API();
    }
    tagEnumStatusCode close() override {
        ++closes;
        return QxServerEndpoint::close();
    }
    using QxServerEndpoint::openWithoutStack;
    int closeApiCalls = 0;
    int closes = 0;
};

class CountingSession : public QxClientSession {
public:
    tagEnumStatusCode disconnect_API() override {
        ++disconnects;
        return QxClientSession::disconnect_API();
    }
    // Atomic, so the count stays well defined should a disconnect come from one of the
    // application's threads.
    std::atomic<int> disconnects{0};
};

// Which of the four threads run, read on their objects.
struct Threads {
    bool scheduler, worker, publisher, dispatcher;
    bool operator==(const Threads& o) const {
        return scheduler == o.scheduler && worker == o.worker && publisher == o.publisher && dispatcher == o.dispatcher;
    }
};
Threads running() {
    // Asked with false so that looking does not make a scheduler: after uninitialise the tests
    // expect none to exist. A missing scheduler counts as not running.
    Scheduler* scheduler = Scheduler::instance(false);
    // Read from the static pointer for the same reason, since it is null once uninitialise has
    // destroyed the dispatcher.
    QxEventDispatcher* dispatcher = QxEventDispatcher::s_pInstance;
    return {scheduler != nullptr && scheduler->isRunning(), ServerWorkItemProcessor::instance()->isRunning(),
            PublishProcessor::instance()->isRunning(), dispatcher != nullptr && dispatcher->isRunning()};
}
const Threads cAllRunning{true, true, true, true};

// Holds the worker until the event is signalled.
class Gate : public NaltoUtil::WorkItem {
public:
    // entered (when given) is signalled once the worker got to the gate.
    explicit Gate(NaltoUtil::Event& e, NaltoUtil::Event* entered = nullptr) : m_open(e), m_entered(entered) {}
    // Signals first and then blocks without a time limit. While the gate is closed nothing queued
    // behind it runs, and a stop that joins the worker cannot end, so each test that queues a gate
    // must see to it that the event is signalled.
    void execute() override {
        if (m_entered != nullptr) m_entered->signal();
        m_open.waitFor(NaltoUtil::Event::Infinite);
    }

private:
    // Both events belong to the test and are only referred to here, so they must live until the
    // worker has passed the gate.
    NaltoUtil::Event& m_open;
    NaltoUtil::Event* m_entered;
};
const Threads cNoneRunning{false, false, false, false};

class LifeCycle : public testing::Test {
protected:
    // The order matters. Statics::init() brings up a stack, which is terminated before its adapter
    // is replaced, and the new adapter is initialised before the application object that works on
    // it is installed. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(m_pki.ok());
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        // The recording adapter takes over the stack that the library start brought up.
        ASSERT_EQ(code(FoundationStack::m_instance->terminate()), OpcUa_Good);
        // The fixture keeps its own pointer with the derived type, through which the tests read
        // the counters and set the answer.
        m_stackAdapter = new RecordingStack();
        FoundationStack::m_instance = m_stackAdapter.get();
        ASSERT_EQ(code(m_stackAdapter->initialize()), OpcUa_Good);
        m_app = new LifeCycleApplication();
        QxApplication::m_instance = m_app.get();
    }
    // Brings the application down from whatever state the test left it in. Stop can be called
    // without a check because it answers Good for an application that never started. Uninitialise
    // needs the check, as it answers BadInvalidState when there is nothing to undo.
    void TearDown() override {
        m_app->stop_API();
        if (m_app->isInitialized()) m_app->uninitialize_API();
        m_app = nullptr;
        // The PKI is ended while the adapter is still installed. The library goes down last, after
        // the fixture has let go of both the application and the adapter.
        FoundationStack::instance()->terminatePKI();
        m_stackAdapter = nullptr;
        Statics::uninit();
    }

    ApplicationDescriptionStruct description(int type, const char* uri = "urn:test:leaf") {
        ApplicationDescriptionStruct d;
        StructHelpers::CopyString(d.m_applicationUri, uri);
        d.m_applicationType = type;
        return d;
    }
    // Has to be called before every cycle, because stop clears the private key and uninitialise
    // clears the store configuration. A failed ASSERT in here leaves only this helper, not the
    // test that called it.
    void configureStore() {
        PkiStoreConfigurationStruct c;
        const std::string trusted = m_pki.path("trusted");
        StructHelpers::CopyString(c.m_certificateTrustListLocation, trusted.c_str());
        ASSERT_EQ(code(m_app->setPkiStoreConfiguration_API(&c)), OpcUa_Good);
        ASSERT_EQ(code(m_app->loadCertificate_API(m_pki.path("leaf.der").c_str())), OpcUa_Good);
        ASSERT_EQ(code(m_app->loadPrivateKey_API(m_pki.path("leaf.key").c_str(), "")), OpcUa_Good);
    }
    /* The Info records of the application, in order, without those of the
     * online registration, which runs on the worker meanwhile. */
    std::vector<std::string> infos() {
        std::vector<std::string> texts;
        // rfind(text, 0) can match only at position 0, so comparing its result with 0 tests for a
        // prefix. Here it keeps the records whose source begins with "QxApplication".
        for (const CapturedRecord& r : m_log.records())
            if (r.level == NaltoUtil::TraceLevel::Info && r.source.rfind("QxApplication", 0) == 0 &&
                !registrationRecord(r.message))
                texts.push_back(r.message);
        return texts;
    }
    // Unlike infos() this takes errors from every source, so an empty list says that no component
    // complained, the registration aside.
    std::vector<std::string> errors() {
        std::vector<std::string> texts;
        for (const CapturedRecord& r : m_log.records())
            if (r.level == NaltoUtil::TraceLevel::Error && !registrationRecord(r.message)) texts.push_back(r.message);
        return texts;
    }
    // The stood-in registration answers BadNotImplemented and is retried.
    static bool registrationRecord(const std::string& text) {
        return text.rfind("Perform server registration.", 0) == 0 || text.rfind("Rescheduling registration", 0) == 0 ||
               text.rfind("Server registration", 0) == 0 ||
               text.rfind("Error while registering server with discovery server", 0) == 0;
    }
    // Whether an Error record begins with the text.
    bool errorStartingWith(const std::string& text) {
        // A prefix is enough because the tail of some records varies, for example with a path or a
        // status name.
        for (const std::string& e : errors())
            if (e.rfind(text, 0) == 0) return true;
        return false;
    }
    // Compares the whole message, at any level and from any source, and does not leave out the
    // registration records.
    bool logged(const std::string& text) {
        for (const CapturedRecord& r : m_log.records())
            if (r.message == text) return true;
        return false;
    }
    // Whether the start's online registration was sent and has finished (waited for, generously).
    bool firstRegistrationDone(QxClientSession& registration) {
        // All three conditions are needed. The call list fills when the request is sent, while the
        // registration may still be in progress or an action of the session still pending.
        return WaitUntil([&] {
            return !registration.getRegisterServerCalls().empty() && !m_app->isRegistrationInProgress() &&
                   registration.getPendingActionCount() == 0;
        });
    }
    size_t scheduled() {
        // Does not create the scheduler either; without one there is nothing scheduled and the
        // count is 0.
        Scheduler* scheduler = Scheduler::instance(false);
        return scheduler == nullptr ? 0 : scheduler->timerThread().scheduledCount();
    }

    // Members are destroyed in reverse order, so the key files and the log capture outlive the
    // adapter and the application.
    TestPki m_pki;
    LogCapture m_log;
    KwCmnPointer<RecordingStack> m_stackAdapter;
    KwCmnPointer<LifeCycleApplication> m_app;
};

// Compared as a whole with infos(), so a missing, additional or reordered record fails the test.
// The order is a rule of the stop: endpoints close while the threads still exist, then scheduler,
// worker and publisher stop in turn.
const std::vector<std::string> cStopRecords = {"Stopping application",        "Closing all endpoints",
                                               "Stopping Scheduler",          "Stopping ServerWorkItemProcessor",
                                               "Stopping PublishProcessor",   "Done stopping application"};
// Uninitialise destroys what stop has only halted, and the foundation stack goes last.
const std::vector<std::string> cUninitializeRecords = {"Destroying Scheduler", "Destroying ServerWorkItemProcessor",
                                                       "Destroying PublishProcessor", "Destroying EventDispatcher",
                                                       "Terminating foundation stack"};

}  // namespace

// The second round shows that uninitialise leaves nothing behind that would keep the same
// application object from being initialised and started again.
TEST_F(LifeCycle, ClientRunsItsWholeCycleTwiceOnRealThreads) {
    // The cycle joins real threads, so a mistake in the stop order could block instead of failing
    // a check.
    Watchdog watchdog("client cycle", std::chrono::seconds(120));
    // Without create slot the unregister slot receives the core objects themselves.
    RecordingSlots slots;
    slots.createSlot = false;
    RecordingCallbacks callbacks(slots);
    const std::vector<unsigned char> certificate = m_pki.bytes("leaf.der");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        configureStore();
        ApplicationDescriptionStruct d = description(Client);
        ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
        EXPECT_TRUE(m_app->isInitialized());
        EXPECT_TRUE(QxServerAddressSpaceRoot::m_instance.isNull()) << "a client has no address space";
        EXPECT_EQ(m_stackAdapter->lastType, 3u);
        const std::vector<NaltoUtil::ScheduledAction*> actions = m_app->getPeriodicActions();
        ASSERT_EQ(actions.size(), 1u);
        // The two casts together tell the kinds of action apart even if one type were derived from
        // the other: a client gets the memory release and not the server update.
        EXPECT_NE(dynamic_cast<MemoryReleaseAction*>(actions[0]), nullptr);
        EXPECT_EQ(dynamic_cast<UpdateServerAction*>(actions[0]), nullptr);
        EXPECT_EQ(scheduled(), 1u);
        // Initialise has already scheduled the action, but no thread runs until start.
        EXPECT_EQ(running(), cNoneRunning);

        ASSERT_EQ(code(m_app->start_API()), OpcUa_Good);
        EXPECT_TRUE(m_app->isStarted());
        EXPECT_EQ(running(), cAllRunning);
        EXPECT_EQ(Scheduler::instance(false)->timerThread().getName(), "Qx:Global Scheduler");
        EXPECT_EQ(ServerWorkItemProcessor::instance()->processor().getWorker()->getName(), "Qx:Global Worker Thread");
        EXPECT_EQ(PublishProcessor::instance()->getWorker()->getName(), "Qx:Publish Thread");
        {
            // Compared byte by byte with the file, after the lengths, because memcmp must not read
            // past the shorter buffer. The block ends the life of the reference before stop
            // changes the application's info.
            const ByteStringStruct& loaded = m_app->getInfo().m_instanceCertificate;
            ASSERT_EQ(loaded.getLength(), certificate.size());
            EXPECT_EQ(memcmp(loaded.getData(), certificate.data(), certificate.size()), 0);
            EXPECT_GT(m_app->getInfo().m_privateKey.Key.Length, 0);
        }
        EXPECT_EQ(QxServerDiagnostics::installedInstance()->getServerStartedCount(), 0u)
            << "a client tells no diagnostics";

        KwCmnPointer<CountingSession> session(new CountingSession());
        ASSERT_EQ(code(m_app->addSession_API(session.get())), OpcUa_Good);
        // One reference is the test's own pointer, the other the application's session list. After
        // the stop the count must be back at 1.
        EXPECT_EQ(session->getRefCount(), 2);
        // Upcalls and log are emptied here, so that the exact comparisons below see what the stop
        // produced and nothing from the start.
        RecordingCallbacks::clear();
        m_log.clear();
        ASSERT_EQ(code(m_app->stop_API()), OpcUa_Good);
        EXPECT_FALSE(m_app->isStarted());
        EXPECT_EQ(running(), cNoneRunning);
        EXPECT_FALSE(m_app->hasSession(session.get()));
        EXPECT_EQ(session->getRefCount(), 1) << "the list let it go";
        EXPECT_EQ(session->disconnects.load(), 0) << "stop does not disconnect";
        // Exactly one upcall, and it carries the session pointer itself; that holds because the
        // create slot was switched off above.
        EXPECT_EQ(RecordingCallbacks::calls(), (std::vector<RecordedUpcall>{{'U', session.get(), true}}));
        EXPECT_EQ(infos(), cStopRecords);
        EXPECT_EQ(m_app->getInfo().m_privateKey.Key.Length <= 0, true) << "the key is cleared at stop";
        // gtest evaluates the streamed errors()[0] only when the check fails, so an empty list is
        // never indexed.
        EXPECT_TRUE(errors().empty()) << errors()[0];

        m_log.clear();
        RecordingCallbacks::clear();
        ASSERT_EQ(code(m_app->uninitialize_API()), OpcUa_Good);
        EXPECT_FALSE(m_app->isInitialized());
        EXPECT_EQ(infos(), cUninitializeRecords);
        EXPECT_EQ(Scheduler::instance(false), nullptr);
        EXPECT_EQ(QxEventDispatcher::s_pInstance, nullptr);
        // Uninitialise makes one upcall of its own, with no object attached.
        EXPECT_EQ(RecordingCallbacks::calls(), (std::vector<RecordedUpcall>{{'A', nullptr, false}}));
        // Description and store configuration are both emptied, which is why each round sets them
        // again.
        EXPECT_EQ(m_app->getInfo().m_description.m_applicationUri, nullptr);
        EXPECT_EQ(m_app->getInfo().m_pkiStoreConfiguration.m_certificateTrustListLocation, nullptr);
        EXPECT_EQ(m_app->getPeriodicActions().size(), 1u) << "the action stays until the next initialise";
        // A second uninitialise is refused, not quietly accepted.
        EXPECT_EQ(code(m_app->uninitialize_API()), OpcUa_BadInvalidState);
    }
}

// Two types with two rounds each give four full cycles on one application object. Every round gets
// a new fake root and starts without event registry and diagnostics.
TEST_F(LifeCycle, ServerAndBothRunTheirWholeCycleTwiceAgainstFakes) {
    Watchdog watchdog("server cycle", std::chrono::seconds(120));
    RecordingCallbacks callbacks;
    for (int type : {Server, Both}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << "type " << type << " round " << round);
            InstalledFakeRoot root;
            // Both singletons are removed first. Otherwise the checks after the start could pass
            // on objects left over from the round before.
            EventRegistry::destroy();
            QxServerDiagnostics::setInstance(nullptr);
            configureStore();
            ASSERT_EQ(code(m_app->enableServerRegistration_API("opc.tcp://127.0.0.1:4840",
                                                               "http://opcfoundation.org/UA/SecurityPolicy#None", 1,
                                                               60000)),
                      OpcUa_Good);
            ApplicationDescriptionStruct d = description(type);
            ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
            // One call, with true for creating the address space. The suppressed case in
            // InitializeRefusalsAndTheCreateFlag expects false here.
            EXPECT_EQ(root->initializeCalls(), std::vector<bool>{true});
            const std::vector<NaltoUtil::ScheduledAction*> actions = m_app->getPeriodicActions();
            ASSERT_EQ(actions.size(), 1u);
            ASSERT_NE(dynamic_cast<UpdateServerAction*>(actions[0]), nullptr);

            KwCmnPointer<CountingEndpoint> endpoint(new CountingEndpoint());
            ASSERT_EQ(code(m_app->addEndpoint_API(endpoint.get())), OpcUa_Good);
            // An endpoint can be added as soon as the application is initialised, but opening it
            // needs a started one.
            EXPECT_EQ(code(endpoint->open_API()), OpcUa_BadInvalidState) << "not started yet";

            KwCmnPointer<QxServerVariable> locales = root->variable(FakeAddressSpaceRoot::LocaleIdArray);
            // Taken as a baseline, so that writes made before the start do not count and the
            // difference below measures the start alone.
            const unsigned long long localeWrites = locales->getWriteCount();
            ASSERT_EQ(code(m_app->start_API()), OpcUa_Good);
            EXPECT_TRUE(m_app->isStarted());
            EXPECT_EQ(running(), cAllRunning);
            EXPECT_NE(EventRegistry::m_pInstance, nullptr) << "start makes the event registry";
            ASSERT_FALSE(QxServerDiagnostics::installedInstance().isNull()) << "start makes the diagnostics";
            // This reference keeps the diagnostics readable after the stop, when the stopped count
            // is checked on the same object.
            KwCmnPointer<QxServerDiagnostics> diagnostics = QxServerDiagnostics::installedInstance();
            EXPECT_EQ(diagnostics->getServerStartedCount(), 1u);
            EXPECT_EQ(locales->getWriteCount() - localeWrites, 1u) << "i=2271 written once the flag is set";
            EXPECT_EQ(root->redundancyWrites().size(), 1u);
            // The application drops its registration session during the stop. The test's reference
            // keeps the list of sent calls available afterwards.
            KwCmnPointer<QxClientSession> registration = m_app->getRegistrationSession();
            ASSERT_FALSE(registration.isNull());
            EXPECT_TRUE(m_app->isRegistrationStarted());

            // Gives the stop an open endpoint to close; without it the checks on getIsOpen_API()
            // and closeApiCalls would show nothing.
            ASSERT_EQ(code(endpoint->openWithoutStack()), OpcUa_Good);
            m_log.clear();
            ASSERT_EQ(code(m_app->stop_API()), OpcUa_Good);
            EXPECT_EQ(running(), cNoneRunning);
            EXPECT_FALSE(endpoint->getIsOpen_API());
            EXPECT_EQ(endpoint->closeApiCalls, 1);
            EXPECT_EQ(infos(), cStopRecords);
            EXPECT_TRUE(errors().empty()) << errors()[0];
            EXPECT_EQ(diagnostics->getServerStoppedCount(), 1u);
            const std::vector<QxClientSession::RegisterServerCall> sent = registration->getRegisterServerCalls();
            ASSERT_FALSE(sent.empty());
            // Only the last call is checked, not the number of calls, because how many online
            // registrations ran before the stop depends on timing.
            EXPECT_FALSE(sent.back().isOnline) << "the offline registration was sent and waited for";
            EXPECT_EQ(registration->getPendingActionCount(), 0u);
            EXPECT_TRUE(m_app->getRegistrationSession().isNull());
            EXPECT_FALSE(m_app->isRegistrationStarted());

            m_log.clear();
            // The stop may already have gone through close(), so the count is compared before and
            // after uninitialise.
            const int closesBefore = endpoint->closes;
            ASSERT_EQ(code(m_app->uninitialize_API()), OpcUa_Good);
            EXPECT_EQ(infos(), cUninitializeRecords);
            EXPECT_EQ(endpoint->closes - closesBefore, 1);
            // The endpoint stays in the application's hands through the stop and is released by
            // uninitialise, unlike a session, which the stop already lets go.
            EXPECT_EQ(endpoint->getRefCount(), 1) << "the application dropped the endpoint";
            EXPECT_FALSE(root.installed()) << "the root was destroyed";
            ASSERT_EQ(code(m_app->disableServerRegistration_API()), OpcUa_Good);
        }
    }
}

// A refused argument must leave no trace, while a suppressed address space still counts as a
// proper initialise.
TEST_F(LifeCycle, InitializeRefusalsAndTheCreateFlag) {
    InstalledFakeRoot root;
    EXPECT_EQ(code(m_app->initialize_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(errors(), std::vector<std::string>{"NULL pointer provided as parameter for description."});
    m_log.clear();
    ApplicationDescriptionStruct empty = description(Server, "");
    EXPECT_EQ(code(m_app->initialize_API(&empty)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(errors(), std::vector<std::string>{"Unable to create namespace 1 with empty ApplicationURI"});
    // Arguments are checked before anything is set up: no periodic action and no call to the root.
    // A step that fails later does leave its action behind, as
    // AFailingStepLeavesItsStateAndTheCycleGoesOn shows.
    EXPECT_TRUE(m_app->getPeriodicActions().empty());
    EXPECT_TRUE(root->initializeCalls().empty());

    ASSERT_EQ(code(m_app->setSuppressAddresspaceCreation_API(true)), OpcUa_Good);
    configureStore();
    ApplicationDescriptionStruct d = description(Both);
    ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
    // Suppressing the creation does not skip the root. It is still initialised once, but told not
    // to create.
    EXPECT_EQ(root->initializeCalls(), std::vector<bool>{false});
    m_log.clear();
    // The repeated initialise is refused without a log record, and the action and the root stay as
    // the first one left them.
    EXPECT_EQ(code(m_app->initialize_API(&d)), OpcUa_BadInvalidState);
    EXPECT_TRUE(m_log.records().empty());
    EXPECT_EQ(m_app->getPeriodicActions().size(), 1u);
    EXPECT_EQ(root->initializeCalls().size(), 1u);
}

TEST_F(LifeCycle, StoreFlagsFromTheConfiguration) {
    const std::string trusted = m_pki.path("trusted"), issuers = m_pki.path("issuers"), crlFile = m_pki.path("ca.crl"),
                      crlDir = m_pki.path("crl");
    // Each row sets some of the options and names the exact flags that must reach initializePKI().
    // The first row sets none and expects 0, the next ones add the options singly or in pairs, and
    // the last combines them.
    const struct {
        // Null in this column or the next means that the row configures no such location. A given
        // issuer location contributes 0x1004.
        const char* issuers;
        // A revocation file adds 0x20, a directory does not: options 0x600 with the file give
        // 0x620, while options 0x200 and suppressed 0x100 with the directory give 0x300.
        const char* revocation;
        int options;
        // Passed through bit by bit, like the options. With 0x40 here and the self-signed check
        // on, which adds 0x800, the result is 0x840.
        unsigned int suppressed;
        int selfSigned;
        int proxies;
        // For the last row the parts add up to 0x3ca4: 0x1004 for the issuers, 0x800 self-signed,
        // 0x2000 proxies, 0x20 for the file, 0x400 from the options and 0x80 suppressed.
        unsigned int flags;
    } cases[] = {
        {nullptr, nullptr, 0, 0, 0, 0, 0},
        {issuers.c_str(), nullptr, 0, 0, 0, 0, 0x1004},
        {nullptr, nullptr, 0, 0x40, 1, 0, 0x840},
        {nullptr, nullptr, 0, 0, 0, 1, 0x2000},
        {nullptr, crlFile.c_str(), 0x600, 0, 0, 0, 0x620},
        {nullptr, crlDir.c_str(), 0x200, 0x100, 0, 0, 0x300},
        {issuers.c_str(), crlFile.c_str(), 0x400, 0x80, 1, 1, 0x1004 | 0x800 | 0x2000 | 0x20 | 0x400 | 0x80},
    };
    for (const auto& c : cases) {
        PkiStoreConfigurationStruct configuration;
        StructHelpers::CopyString(configuration.m_certificateTrustListLocation, trusted.c_str());
        StructHelpers::CopyString(configuration.m_issuerCertificateListLocation, c.issuers);
        StructHelpers::CopyString(configuration.m_certificateRevocationListLocation, c.revocation);
        configuration.m_revocationCheckOptions = c.options;
        configuration.m_suppressedCertificateChecks = c.suppressed;
        configuration.m_checkSelfSignedSignature = c.selfSigned;
        configuration.m_allowProxyCertificates = c.proxies;
        ASSERT_EQ(code(m_app->setPkiStoreConfiguration_API(&configuration)), OpcUa_Good);
        // A client needs no address space root, so this test gets by without a fake one.
        ApplicationDescriptionStruct d = description(Client);
        ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good) << std::hex << c.flags;
        EXPECT_EQ(m_stackAdapter->lastFlags, c.flags);
        EXPECT_EQ(m_stackAdapter->lastType, 3u);
        // Needed in every pass, because initialise refuses an application that is already
        // initialised.
        ASSERT_EQ(code(m_app->uninitialize_API()), OpcUa_Good);
    }
}

namespace {

// A step of the cycle made to fail, and where it shows.
enum class Failing { Root, MissingRevocationList, Pki, Scheduler, Worker, Publisher, Dispatcher, Certificate, Key };

}  // namespace

// One application object goes through all the cases, so each also proves that the failure before
// it did not block the next initialise. The first three rows fail in initialise, the other six in
// start.
TEST_F(LifeCycle, AFailingStepLeavesItsStateAndTheCycleGoesOn) {
    Watchdog watchdog("failing steps", std::chrono::seconds(120));
    const std::string garbage = m_pki.path("ca.cnf");  // a file that holds neither certificate nor key
    const struct {
        Failing step;
        // Tells which of the two calls must answer with the status below; when it is false,
        // initialise has to succeed and start has to fail.
        bool initializeFails;
        unsigned int status;
        // Null stands for a step that fails without an Error record. In that case the test demands
        // that there is none at all.
        const char* error;  // the record's beginning
    } cases[] = {
        {Failing::Root, true, OpcUa_BadInternalError, "Failed to initializes address space root: BadInternalError"},
        {Failing::MissingRevocationList, true, OpcUa_BadInvalidArgument, "Failed to open the revocation list location '"},
        {Failing::Pki, true, OpcUa_BadNotSupported,
         "Failed to initialize PKI-related objects in foundation stack: BadNotSupported"},
        {Failing::Scheduler, false, OpcUa_BadInternalError, nullptr},
        {Failing::Worker, false, OpcUa_BadInternalError, nullptr},
        {Failing::Publisher, false, OpcUa_BadInternalError, nullptr},
        {Failing::Dispatcher, false, OpcUa_BadInvalidState, "Could not start the event dispatcher: BadInvalidState"},
        {Failing::Certificate, false, OpcUa_BadCertificateInvalid, "Failed to load application instance certificate: "},
        {Failing::Key, false, OpcUa_BadCertificateInvalid, "Failed to load application private key: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        InstalledFakeRoot root;
        // Undoes the Pki case. Its bad answer would otherwise make initialise fail in all the
        // cases that follow.
        m_stackAdapter->answer = QxStatus(OpcUa_Good);
        root->m_initializeAnswer = QxStatus(OpcUa_Good);
        configureStore();
        // The adapter's counter runs on through all the cases, so only the difference says what
        // this one did.
        const int pkiCalls = m_stackAdapter->calls;
        switch (c.step) {
            case Failing::Root:
                root->m_initializeAnswer = QxStatus(OpcUa_BadInternalError);
                break;
            case Failing::MissingRevocationList: {
                PkiStoreConfigurationStruct configuration;
                const std::string trusted = m_pki.path("trusted");
                StructHelpers::CopyString(configuration.m_certificateTrustListLocation, trusted.c_str());
                // Asks for revocation checks but names no revocation list location. This replaces
                // the configuration that configureStore() has just set.
                configuration.m_revocationCheckOptions = 0x600;
                ASSERT_EQ(code(m_app->setPkiStoreConfiguration_API(&configuration)), OpcUa_Good);
                break;
            }
            case Failing::Pki:
                m_stackAdapter->answer = QxStatus(OpcUa_BadNotSupported);
                break;
            case Failing::Certificate:
                // The answer is not looked at, because this case expects the bad file to show in
                // start_API(). The same goes for the key below.
                m_app->loadCertificate_API(garbage.c_str());
                break;
            case Failing::Key:
                m_app->loadPrivateKey_API(garbage.c_str(), "");
                break;
            // The thread cases have nothing to prepare yet; their failure is arranged after
            // initialise.
            default:
                break;
        }
        m_log.clear();
        ApplicationDescriptionStruct d = description(Server);
        const tagEnumStatusCode initialized = m_app->initialize_API(&d);
        EXPECT_EQ(m_app->getPeriodicActions().size(), 1u) << "added also when a step failed";
        EXPECT_EQ(scheduled(), 1u);
        if (c.initializeFails) {
            EXPECT_EQ(code(initialized), c.status);
            EXPECT_FALSE(m_app->isInitialized());
            EXPECT_TRUE(errorStartingWith(c.error)) << c.error;
            // The root and the revocation list are dealt with before the PKI, so their failures
            // leave it uncalled. The count is taken before the retry below, which would add
            // another call in the Pki case.
            EXPECT_EQ(m_stackAdapter->calls - pkiCalls, c.step == Failing::Pki ? 1 : 0);
            // A retry replaces the action of the failed attempt.
            EXPECT_EQ(code(m_app->initialize_API(&d)), c.status);
            EXPECT_EQ(m_app->getPeriodicActions().size(), 1u);
            EXPECT_EQ(scheduled(), 1u);
            // An application that did not initialise has nothing to start or uninitialise, and the
            // next case can begin at once.
            continue;
        }
        ASSERT_EQ(code(initialized), OpcUa_Good);
        // A thread that already runs refuses to start a second time.
        bool prestarted = true;
        // Exactly one of the four threads is started ahead of the application, so that start_API()
        // fails at that step. The publisher's start() answers with a bool, the others with a
        // status.
        if (c.step == Failing::Scheduler) prestarted = !QxStatusIsBad(Scheduler::instance(true)->start());
        if (c.step == Failing::Worker) prestarted = !QxStatusIsBad(ServerWorkItemProcessor::instance()->start());
        if (c.step == Failing::Publisher) prestarted = PublishProcessor::instance()->start();
        if (c.step == Failing::Dispatcher) prestarted = !QxStatusIsBad(QxEventDispatcher::instance()->start());
        ASSERT_TRUE(prestarted);
        // Removed so that the record checked after the stop tells whether this start got as far as
        // making the diagnostics.
        QxServerDiagnostics::setInstance(nullptr);
        m_log.clear();
        EXPECT_EQ(code(m_app->start_API()), c.status);
        EXPECT_FALSE(m_app->isStarted());
        // A failed start takes everything back: the threads it had started before the failing step
        // and also the one the test started itself.
        EXPECT_EQ(running(), cNoneRunning);
        if (c.error != nullptr) {
            EXPECT_TRUE(errorStartingWith(c.error)) << c.error;
        } else {
            EXPECT_TRUE(errors().empty()) << errors()[0];
        }
        // Never started: stop is Good and says the diagnostics were never made when the start did not get to them.
        m_log.clear();
        EXPECT_EQ(code(m_app->stop_API()), OpcUa_Good);
        EXPECT_EQ(infos(), cStopRecords);
        // Start makes the diagnostics after the threads and before it loads certificate and key.
        // For the dispatcher case, for example, this is false and the stop must log that they were
        // never created.
        const bool diagnosticsMade = c.step == Failing::Certificate || c.step == Failing::Key;
        EXPECT_EQ(logged("Error occurred when trying to stop diagnostics: Diagnostics module has not been created"),
                  !diagnosticsMade);
        ASSERT_EQ(code(m_app->uninitialize_API()), OpcUa_Good);
    }
}

// Holds the worker so that the offline registration cannot run, and checks that the stop gives up
// after its limit, still finishes in order, and leaves the late registration able to complete.
TEST_F(LifeCycle, StopWaitsForTheOfflineRegistrationOnlySoLong) {
    Watchdog watchdog("offline registration", std::chrono::seconds(120));
    // Pins the default, which the next test relies on in the text of the time-out record.
    EXPECT_EQ(QxApplication::cOfflineRegistrationWait, 7000u);
    InstalledFakeRoot root;
    configureStore();
    ASSERT_EQ(code(m_app->enableServerRegistration_API("opc.tcp://127.0.0.1:4840",
                                                       "http://opcfoundation.org/UA/SecurityPolicy#None", 1, 60000)),
              OpcUa_Good);
    ApplicationDescriptionStruct d = description(Server);
    ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
    ASSERT_EQ(code(m_app->start_API()), OpcUa_Good);
    KwCmnPointer<QxClientSession> registration = m_app->getRegistrationSession();
    ASSERT_FALSE(registration.isNull());
    /* No online registration is on its way when the stop comes: one that is
     * would hold the offline one back until its channel failed. The start's
     * is through, and its retries (after a second) are off. */
    ASSERT_TRUE(firstRegistrationDone(*registration));
    // Without this a retry could fall due during the test and put another registration on the
    // worker.
    Scheduler::instance(false)->removeAction(&m_app->getRegistrationAction());

    // The worker is held, so the offline registration cannot run until stop gave up on it.
    NaltoUtil::Event open, entered;
    ASSERT_TRUE(open.create(true, false));
    ASSERT_TRUE(entered.create(true, false));
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Gate(open, &entered))), OpcUa_Good);
    // A retry that the worker took before the gate is through as well.
    ASSERT_TRUE(entered.waitFor(60000));
    ASSERT_TRUE(firstRegistrationDone(*registration));
    // Keeps the test short; the time-out record must name this value instead of 7000.
    m_app->setOfflineRegistrationWait(200);
    m_log.clear();
    // A thread of its own is needed because stop_API() blocks the caller: after the time-out it
    // joins the worker, which is still held at the gate, so nobody else could open it.
    std::thread opener([&] {
        // Opens the gate once stop logged the time-out (the worker is joined after it).
        for (int i = 0; i < 2000; ++i) {
            for (const std::string& e : errors())
                if (e.find("offline registration") != std::string::npos) {
                    open.signal();
                    return;
                }
            // 2000 rounds of 10 ms make about 20 seconds of waiting for the record.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Opens the gate even if the record never came. The stop can then end and the checks below
        // report the failure, where a closed gate would hang the test.
        open.signal();
    });
    EXPECT_EQ(code(m_app->stop_API()), OpcUa_Good);
    // Joined before the log is judged and before the events and the log, which the thread uses,
    // can go away.
    opener.join();
    EXPECT_TRUE(logged("Timed out after 200 ms waiting for the offline registration; stopping without it"));
    EXPECT_EQ(running(), cNoneRunning);
    // The late registration ran when the worker drained its queue at the stop, and signalled a live event.
    const std::vector<QxClientSession::RegisterServerCall> sent = registration->getRegisterServerCalls();
    ASSERT_FALSE(sent.empty());
    // Giving up on the wait does not cancel the registration: it was still sent, and as the last
    // call.
    EXPECT_FALSE(sent.back().isOnline);
    EXPECT_EQ(infos(), cStopRecords);
    /* The late registration goes on without the application: its channel to
     * a port nobody serves ends on the stack's threads. The library ends only
     * after that (a channel still opening when the stack goes would keep the
     * session and itself alive). */
    const auto settled = [&] {
        // The session is at rest only when its channel is gone and no action is pending; either
        // alone may hold in between.
        return registration->getSecureChannel().isNull() && registration->getPendingActionCount() == 0;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int quiet = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < end) {
        // Three quiet looks in a row are required, 100 ms apart, and a busy one starts the count
        // again: quiet, quiet, busy, quiet gives 1, 2, 0, 1. This keeps a short pause between two
        // steps from passing as the end.
        quiet = settled() ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(quiet, 3) << "the late registration ended";
}

// Covers the race in which a periodic online registration is already queued when the stop begins.
// The offline one must remain the last word to the discovery server.
TEST_F(LifeCycle, ARegistrationDueAtTheStopIsNotSentAfterTheOfflineOne) {
    Watchdog watchdog("registration at stop", std::chrono::seconds(120));
    InstalledFakeRoot root;
    configureStore();
    ASSERT_EQ(code(m_app->enableServerRegistration_API("opc.tcp://127.0.0.1:4840",
                                                       "http://opcfoundation.org/UA/SecurityPolicy#None", 1, 60000)),
              OpcUa_Good);
    ApplicationDescriptionStruct d = description(Server);
    ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
    ASSERT_EQ(code(m_app->start_API()), OpcUa_Good);
    KwCmnPointer<QxClientSession> registration = m_app->getRegistrationSession();
    ASSERT_FALSE(registration.isNull());
    // The first online registration is through before the test goes on.
    ASSERT_TRUE(firstRegistrationDone(*registration));
    // The exact count is the base for the check at the end, where only the offline call may have
    // been added.
    ASSERT_EQ(registration->getRegisterServerCalls().size(), 1u);

    // The worker is held; the periodic registration falls due behind the gate, then the stop queues the offline one.
    NaltoUtil::Event open;
    ASSERT_TRUE(open.create(true, false));
    // No entered event is needed here, since only the order in the queue matters: whatever is
    // queued later waits behind the gate.
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Gate(open))), OpcUa_Good);
    // Called directly in place of the scheduler, so that the action falls due at a known moment.
    // It does not count as pending on the session, so the wait below sees only the offline
    // registration.
    m_app->getRegistrationAction().execute();
    // The stop waits for the offline registration, which cannot run before the gate opens. It
    // therefore needs its own thread, while this one opens the gate.
    std::thread stopper([&] { EXPECT_EQ(code(m_app->stop_API()), OpcUa_Good); });
    // At most 1000 sleeps of 5 ms, about 5 seconds, which is below the 7000 ms after which the
    // stop would give up.
    for (int i = 0; i < 1000 && registration->getPendingActionCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(registration->getPendingActionCount(), 1u) << "the offline registration is queued";
    open.signal();
    stopper.join();
    const std::vector<QxClientSession::RegisterServerCall> sent = registration->getRegisterServerCalls();
    // One online call from the start and one offline call from the stop. The registration queued
    // in between was dropped when the worker reached it.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent.back().isOnline) << "no online registration after the offline one";
    // Shows that the stop ended because the registration finished and not because its wait ran
    // out.
    EXPECT_FALSE(logged("Timed out after 7000 ms waiting for the offline registration; stopping without it"));
}

/* A start before initialise is refused and starts no thread; the proper
 * initialise and start after it work (the early start used to answer Good and
 * leave the application marked started, so the proper one was refused). */
TEST_F(LifeCycle, AStartBeforeInitialiseIsRefusedAndLeavesTheProperStartPossible) {
    Watchdog watchdog("start before initialise", std::chrono::seconds(120));
    configureStore();
    // The store is already configured, so the missing initialise is the only reason left for the
    // refusal.
    EXPECT_EQ(code(m_app->start_API()), OpcUa_BadInvalidState);
    EXPECT_FALSE(m_app->isStarted());
    EXPECT_EQ(running(), cNoneRunning);
    EXPECT_TRUE(errorStartingWith("The application is started before it is initialized"));
    ApplicationDescriptionStruct d = description(Client);
    ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
    ASSERT_EQ(code(m_app->start_API()), OpcUa_Good);
    EXPECT_TRUE(m_app->isStarted());
    // The refused start left nothing half done: all four threads come up as in a first start.
    EXPECT_EQ(running(), cAllRunning);
    ASSERT_EQ(code(m_app->stop_API()), OpcUa_Good);
    ASSERT_EQ(code(m_app->uninitialize_API()), OpcUa_Good);
}

// Uninitialise on a running application has to perform the whole stop itself before it destroys
// anything.
TEST_F(LifeCycle, ASecondStartIsRefusedAndUninitialiseStopsARunningApplication) {
    Watchdog watchdog("second start", std::chrono::seconds(120));
    configureStore();
    ApplicationDescriptionStruct d = description(Client);
    ASSERT_EQ(code(m_app->initialize_API(&d)), OpcUa_Good);
    ASSERT_EQ(code(m_app->start_API()), OpcUa_Good);
    // The refusal must not act like a failed start, which would stop the threads; the application
    // stays started.
    EXPECT_EQ(code(m_app->start_API()), OpcUa_BadInvalidState);
    EXPECT_TRUE(m_app->isStarted());
    EXPECT_EQ(running(), cAllRunning) << "the running threads are left alone";
    m_log.clear();
    ASSERT_EQ(code(m_app->uninitialize_API()), OpcUa_Good);
    EXPECT_FALSE(m_app->isStarted());
    // The six records of the stop followed by the five of uninitialise, eleven in all and in this
    // order, as if both had been called in turn.
    std::vector<std::string> expected = cStopRecords;
    expected.insert(expected.end(), cUninitializeRecords.begin(), cUninitializeRecords.end());
    EXPECT_EQ(infos(), expected);
    EXPECT_EQ(Scheduler::instance(false), nullptr);
}

}  // namespace lifecycle_test
