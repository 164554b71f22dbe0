// The application object: its settings, initialise and uninitialise in
// order, the lists of twins, certificates and access patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/application.h"
#include "api/applicationinternal.h"
#include "api/client/session.h"
#include "api/creator.h"
#include "api/pellux.h"
#include "api/pelluxstate.h"
#include "api/server/addressspaceroot.h"
#include "api/server/endpoint.h"
#include "api/server/session.h"
#include "api/server/standins.h"
#include "api/server/transactions.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxServerConstruct.h"
#include "api/values/applicationdescription.h"
#include "api/values/pkistoreconfiguration.h"
#include "capi/QxApplicationSettings.h"
#include "core/types/applicationdescriptionstruct.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "tests/api/pellux_fixture.h"
#include "tests/utils/log_capture.h"

namespace application_test {

using namespace Velquin;

// One log shared by the counting root and the two counting functions. Comparing it with an
// expected list checks the order of the steps as well as their presence. It is a global and
// outlives each test, so it has to be emptied before a run whose calls are to be compared.
std::vector<std::string> g_calls;

// The constructor and defineTranslations() log separate entries, so a test can tell a root that
// was only made from one that was also asked for its translations.
class CountingRoot : public Server::AddressSpaceRoot {
public:
    explicit CountingRoot(void* handle) : Server::AddressSpaceRoot(handle) { g_calls.push_back("root made"); }
    tagEnumStatusCode defineTranslations() override {
        g_calls.push_back("defineTranslations");
        return static_cast<tagEnumStatusCode>(0);
    }
};

class RootCreator : public Creator {
public:
    // The creator keeps no pointer to the root it hands out, so its lifetime is up to the caller.
    // The first test checks that the root's cell is empty again after uninitialize().
    Server::AddressSpaceRoot* createServerAddressSpaceRoot(void* handle) override { return new CountingRoot(handle); }
    Server::Endpoint* createServerEndpoint(void* handle) override {
        ++endpoints;
        return new Server::Endpoint(handle);
    }
    // Counts the twins made, so that a test can tell a reused endpoint twin from a second one. The
    // creator is a fixture member and googletest builds a fresh fixture for each test, so the
    // count starts at 0 each time.
    int endpoints = 0;
};

// Logs the call and answers 0, the Good status, so initialize() goes on as if the tables had been
// registered.
unsigned int countServer() {
    g_calls.push_back("server table");
    return 0;
}
unsigned int countClient() {
    g_calls.push_back("client tables");
    return 0;
}

/* The library loaded with a Creator of counting roots and the registrations
 * of the tables counted instead of made; the application object from its cell. */
class ApplicationTest : public PelluxFixture::Loaded {
protected:
    // The order matters: the registration functions are saved before they are replaced, and both
    // they and the creator are in place before the application object is fetched. If the last
    // assertion fails, googletest skips the test body but still runs TearDown, which puts the
    // saved functions back.
    void SetUp() override {
        g_calls.clear();
        m_saved = ApplicationInternal::advise();
        // The order within the braces decides the role: server first, client second. Swapped, the
        // type 0 case would log "client tables" and fail.
        ApplicationInternal::advise() = {countServer, countClient};
        load(&m_creator);
        m_app = Application::instance();
        ASSERT_NE(m_app.get(), nullptr);
    }
    void TearDown() override {
        // The fixture lets go of its pointer while the library is still loaded; after unload()
        // there would be no library left behind the object it refers to.
        m_app = nullptr;
        unload();
        ApplicationInternal::advise() = m_saved;
    }
    // Writes through the pointer that getDescription() answers, so the values land in the
    // application's own description, which initialize() without an argument then uses. It
    // therefore has to run before initialize(). The default URI is not empty because the core
    // refuses an empty one.
    void describe(int type, const char* uri = "urn:ostrik:test") {
        IApplicationDescription* d = m_app->getDescription();
        d->setApplicationType(static_cast<tagEnumApplicationType>(type));
        d->setApplicationUri(uri);
    }
    RootCreator m_creator;
    ObjectPointer<Application> m_app;
    ApplicationInternal::AdviseFunctions m_saved{};
};

TEST_F(ApplicationTest, InitializeRegistersTheTablesOfTheTypeAndMakesTheRootOfAServer) {
    struct Case {
        int type;
        bool suppress;
        std::vector<std::string> calls;
    } cases[] = {
        {0, false, {"server table", "root made", "defineTranslations"}},
        {1, false, {"client tables"}},
        {2, false, {"server table", "client tables", "root made", "defineTranslations"}},
        {2, true, {"server table", "client tables", "root made"}},
        {3, false, {}},
    };
    // All rows run on the same application object, so this also shows that initialize() works
    // again after uninitialize(). The log is cleared per row, or the second row would still hold
    // the three entries of the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.suppress ? ", suppressed" : ""));
        g_calls.clear();
        describe(c.type);
        // Set in every row, not only where it is true: the flag stays on the application, and the
        // last row has to undo the true of the row before it. It must come before initialize(),
        // after which a change is refused.
        ASSERT_EQ(m_app->suppressAddresspaceCreation(c.suppress), OpcUa_Good);
        EXPECT_EQ(m_app->initialize(), OpcUa_Good);
        EXPECT_EQ(g_calls, c.calls);
        // The flag plays no part in this condition. With type 2 and suppression the root still
        // exists, and only the defineTranslations() call is left out.
        EXPECT_EQ(PelluxState::addressSpaceRootCell()->get() != nullptr, c.type == 0 || c.type == 2);
        EXPECT_EQ(m_app->uninitialize(), OpcUa_Good);
        EXPECT_EQ(PelluxState::addressSpaceRootCell()->get(), nullptr) << "uninitialize destroys the root";
    }
}

/* start() before initialize() is refused and spoils nothing: the proper
 * initialize and start follow (the early start answered Good and the proper
 * one BadInvalidState). */
TEST_F(ApplicationTest, AStartBeforeInitializeIsRefusedAndTheProperStartFollows) {
    describe(1);
    EXPECT_EQ(m_app->start(), OpcUa_BadInvalidState);
    ASSERT_EQ(m_app->initialize(), OpcUa_Good);
    EXPECT_EQ(m_app->start(), OpcUa_Good);
    // The refused second start leaves the running application as it was, as the Good from stop()
    // below shows.
    EXPECT_EQ(m_app->start(), OpcUa_BadInvalidState) << "a second start";
    EXPECT_EQ(m_app->stop(), OpcUa_Good);
    EXPECT_EQ(m_app->uninitialize(), OpcUa_Good);
}

TEST_F(ApplicationTest, ABadCoreStatusStopsInitializeAfterTheTablesWithoutARoot) {
    // Type 2 asks for both table registrations, so the log can show that both ran before the core
    // refused the description. As initialize() fails, no uninitialize() follows.
    describe(2, "");  // the core refuses a description without application URI
    EXPECT_EQ(m_app->initialize(), OpcUa_BadInvalidArgument);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"server table", "client tables"}));
    EXPECT_EQ(PelluxState::addressSpaceRootCell()->get(), nullptr);
}

TEST_F(ApplicationTest, SettingsReadTheirDefaultsBackAndKeepTheOldValueWhenRefused) {
    // The core's defaults, as documented for each setting.
    struct Case {
        // The setting's name, made from the macro argument with #Name, so that a failing row can
        // be told from the others in the trace.
        const char* name;
        // One double column serves all the setting types. The largest value used, 1099511627776,
        // is 2 to the power 40 and well below 2 to the power 53, so each whole number here is held
        // exactly and can be compared with EXPECT_EQ.
        double defaultValue;
        double newValue;
        // Plain function pointers are enough because the lambdas in the macros capture nothing;
        // the application is passed in as an argument.
        double (*get)(const Application&);
        tagEnumStatusCode (*set)(Application&, double);
    } cases[] = {
#define U32(Name, Default, New)                                                                     \
    {#Name, Default, New, [](const Application& a) { return static_cast<double>(a.get##Name()); }, \
     [](Application& a, double v) { return a.set##Name(static_cast<unsigned int>(v)); }}
#define U16(Name, Default, New)                                                                     \
    {#Name, Default, New, [](const Application& a) { return static_cast<double>(a.get##Name()); }, \
     [](Application& a, double v) { return a.set##Name(static_cast<unsigned short>(v)); }}
#define U64(Name, Default, New)                                                                     \
    {#Name, Default, New, [](const Application& a) { return static_cast<double>(a.get##Name()); }, \
     [](Application& a, double v) { return a.set##Name(static_cast<unsigned long long>(v)); }}
#define F64(Name, Default, New) \
    {#Name, Default, New, [](const Application& a) { return a.get##Name(); }, [](Application& a, double v) { return a.set##Name(v); }}
#define BOOL(Name, Default, New)                                                                    \
    {#Name, Default, New, [](const Application& a) { return a.get##Name() ? 1.0 : 0.0; },           \
     [](Application& a, double v) { return a.set##Name(v != 0); }}
        U32(DefaultDataChangeMonitoringQueueSize, 1, 7),
        U32(MaxDataChangeMonitoringQueueSize, 1000, 70),
        U32(MaxEventMonitoringQueueSize, 1000, 71),
        // Budgets in bytes beyond 32 bits.
        U64(MaxQueuedNotificationBytesPerSession, 64.0 * 1024 * 1024, 6.0 * 1024 * 1024 * 1024),
        U64(MaxQueuedNotificationBytes, 512.0 * 1024 * 1024, 20.0 * 1024 * 1024 * 1024),
        U32(MinSessionTimeout, 1000, 2000),
        U32(MaxSessionTimeout, 600000, 700000),
        U32(MaxPipedPublishRequests, 5, 6),
        U32(MaxMonitoredItemsPerService, 1000, 10),
        U32(DefaultNetworkTimeout, 60000, 1234),
        U32(DefaultAutoReconnectInterval, 0, 3000),
        U32(DefaultConnectionMonitoringInterval, 0, 4000),
        U32(MinDiagnosticsUpdateInterval, 100, 200),
        U32(MaxDiagnosticsUpdateInterval, 86400000, 3600000),
        U32(MaxDataSetsToReturn, 0, 9),
        U32(MaxReferencesToReturn, 1000, 8),
        U32(MaxNodesToAnalyzePerQueryRequest, 100, 50),
        U64(MaxAnswerBytesPerServer, 536870912, 1099511627776.0),
        U64(MaxAnswerBytesPerSession, 134217728, 1),
        U64(MaxAnswerBytesPerPeer, 134217728, 2),
        U64(SmallAnswerBytes, 65536, 0),
        U16(MaxBrowseContinuationPoints, 100, 3),
        U16(MaxHistoryContinuationPoints, 100, 4),
        U16(MaxQueryContinuationPoints, 10, 5),
        BOOL(ChannelSharing, 1, 0),
        F64(MinPublishingInterval, 10, 20),
        F64(MaxPublishingInterval, 600000, 60000),
        F64(MinSamplingInterval, 0, 5),
        F64(MaxSamplingInterval, 10000, 20000),
        BOOL(EnableAuditEvents, 0, 1),
        BOOL(ListenerClientThreads, 1, 0),
#undef U32
#undef U16
#undef U64
#undef F64
#undef BOOL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default has to be read before the setter runs. The read after the set also catches a
        // value cut to 32 bits: 6 GiB would come back as 2147483648, and 20 GiB as 0.
        EXPECT_EQ(c.get(*m_app), c.defaultValue);
        EXPECT_EQ(c.set(*m_app, c.newValue), OpcUa_Good);
        EXPECT_EQ(c.get(*m_app), c.newValue);
    }
    // Refused values leave the setting as it was.
    EXPECT_NE(m_app->setDefaultDataChangeMonitoringQueueSize(0), OpcUa_Good);
    // 7 is the value the loop above stored, not the default 1, so this shows that a refused call
    // neither changes the setting nor resets it. The 20.0 and 1099511627776 below come from the
    // loop in the same way.
    EXPECT_EQ(m_app->getDefaultDataChangeMonitoringQueueSize(), 7u);
    EXPECT_NE(m_app->setMinPublishingInterval(-1.0), OpcUa_Good);
    EXPECT_EQ(m_app->getMinPublishingInterval(), 20.0);
    EXPECT_NE(m_app->setMaxAnswerBytesPerServer(0), OpcUa_Good);
    EXPECT_EQ(m_app->getMaxAnswerBytesPerServer(), 1099511627776ull);
    // Suppression is refused once the core is initialised.
    describe(1);
    ASSERT_EQ(m_app->initialize(), OpcUa_Good);
    EXPECT_NE(m_app->suppressAddresspaceCreation(true), OpcUa_Good);
    EXPECT_FALSE(m_app->getSuppressAddresspaceCreation());
    EXPECT_EQ(m_app->uninitialize(), OpcUa_Good);
}

TEST_F(ApplicationTest, ServiceTimeoutsAndTheRequestTimeoutHint) {
    // Each group is a single bit, and 16 is not among them. The entries pair by index with the
    // defaults below, so group 4 at index 2 expects 5000 and group 128 at index 6 expects 60000.
    const tagEnumTimeoutGroup groups[] = {
        static_cast<tagEnumTimeoutGroup>(1),  static_cast<tagEnumTimeoutGroup>(2),
        static_cast<tagEnumTimeoutGroup>(4),  static_cast<tagEnumTimeoutGroup>(8),
        static_cast<tagEnumTimeoutGroup>(32), static_cast<tagEnumTimeoutGroup>(64),
        static_cast<tagEnumTimeoutGroup>(128), static_cast<tagEnumTimeoutGroup>(256)};
    const unsigned int defaults[] = {5000, 20000, 5000, 10000, 10000, 5000, 60000, 5000};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(m_app->getServiceTimeout(groups[i]), defaults[i]) << "group " << groups[i];
    EXPECT_EQ(m_app->setDefaultRequestTimeoutHint(7000), OpcUa_Good);
    for (tagEnumTimeoutGroup g : groups) EXPECT_EQ(m_app->getServiceTimeout(g), 7000u) << "group " << g;
    // The hint is spread over the groups and not readable as a value of its own: right after 7000
    // was accepted, this getter answers 0. Read the effect through getServiceTimeout().
    EXPECT_EQ(m_app->getDefaultRequestTimeoutHint(), 0u);
}

// An object without core application: every group fails, and that is answered rather than Good.
TEST_F(ApplicationTest, TheRequestTimeoutHintAnswersAFailedGroup) {
    // The argument true gives an object with a null core handle, so the calls below reach their
    // failure paths without disturbing the fixture's application.
    ObjectPointer<Application> empty(new Application(true));
    EXPECT_EQ(empty->getCoreHandle(), nullptr);
    EXPECT_EQ(empty->setDefaultRequestTimeoutHint(7000), OpcUa_BadInternalError);
    // 0 is not the default of 5 for this setting, so it can be told from a value read out of a
    // working core.
    EXPECT_EQ(empty->getMaxPipedPublishRequests(), 0u) << "a getter the flat function writes nothing for";
    EXPECT_EQ(empty->setMaxPipedPublishRequests(3), OpcUa_BadInternalError);
    EXPECT_EQ(empty->initialize(), OpcUa_BadInternalError);
    EXPECT_EQ(Application::instance().get(), m_app.get()) << "an empty object takes no cell";
}

TEST_F(ApplicationTest, TextsAndLocales) {
    EXPECT_EQ(m_app->setManufacturerName("Ostrik Works"), OpcUa_Good);
    EXPECT_EQ(m_app->getManufacturerName(), "Ostrik Works");
    ASSERT_EQ(m_app->setPreferredLocales({"de-DE", "en"}), OpcUa_Good);
    // The old entry shows that the getter replaces the content of the vector instead of appending
    // to it.
    std::vector<std::string> locales{"stale"};
    EXPECT_EQ(m_app->getPreferredLocales(&locales), OpcUa_Good);
    EXPECT_EQ(locales, (std::vector<std::string>{"de-DE", "en"}));
    ASSERT_EQ(m_app->setPreferredLocales({}), OpcUa_Good);
    EXPECT_EQ(m_app->getPreferredLocales(&locales), OpcUa_Good);
    EXPECT_TRUE(locales.empty());
    DateTime date;
    date.setUnixTime(1700000000);
    EXPECT_EQ(m_app->setBuildDate(date), OpcUa_Good);
    EXPECT_TRUE(m_app->getBuildDate() == date);
    EXPECT_TRUE(Application(true).getBuildDate().isNull()) << "kept when the flat getter fails";
}

TEST_F(ApplicationTest, ACertificateThatFailsToLoadIsNeverFollowedByTheKey) {
    LogCapture capture;
    // The load steps are recognised by their trace records, so API tracing has to be on before the
    // call.
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    const tagEnumStatusCode status = m_app->setInstanceCertificate("/nonexistent/cert.der", "/nonexistent/key.pem", "");
    // The top bit marks a Bad status in OPC UA, so this accepts any Bad code without fixing which
    // one a missing file gives.
    EXPECT_NE(status & 0x80000000u, 0u);
    int certificateLoads = 0;
    int keyLoads = 0;
    for (const CapturedRecord& r : capture.records()) {
        if (r.message == "Application::loadCertificate(...) ") ++certificateLoads;
        if (r.message == "Application::loadPrivateKey(...) ") ++keyLoads;
    }
    // This count also proves that the trace records were captured. Without it, the zero for the
    // key would hold even if nothing had been logged.
    EXPECT_EQ(certificateLoads, 1);
    EXPECT_EQ(keyLoads, 0);
}

TEST_F(ApplicationTest, GetSessionsAnswersTheAddedSessionsTwinWithOneReferenceMorePerCall) {
    describe(1);
    ASSERT_EQ(m_app->initialize(), OpcUa_Good);
    ObjectPointer<Client::Session> session(new Client::Session());
    ASSERT_NE(session->getCoreHandle(), nullptr);
    ASSERT_EQ(m_app->addSession(session), OpcUa_Good);
    // addRef() answers the count after adding, so subtracting 1 gives the count before, and the
    // release() below restores it. It is taken after addSession(), so a reference added there is
    // already part of the base.
    const int64_t before = session->addRef() - 1;
    session->release();
    std::vector<ObjectPointer<Client::Session>> first = m_app->getSessions();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].get(), session.get());
    // The cast to const selects the const overload, which has to answer the same twin.
    std::vector<ObjectPointer<const Client::Session>> second = static_cast<const Application&>(*m_app).getSessions();
    ASSERT_EQ(second.size(), 1u);
    // Both vectors are still alive and hold one reference each. If the base was 2, the count is
    // now 4, addRef() answers 5, and 5 - 1 equals 2 + 2.
    EXPECT_EQ(session->addRef() - 1, before + 2);
    session->release();
    EXPECT_EQ(m_app->removeSession(session), OpcUa_Good);
    EXPECT_TRUE(m_app->getSessions().empty());
    EXPECT_TRUE(m_app->getEndpoints().empty());
    EXPECT_TRUE(Application(true).getSessions().empty());
    EXPECT_EQ(m_app->uninitialize(), OpcUa_Good);
}

TEST_F(ApplicationTest, AccessPatternsAreCopiedIn) {
    AccessPattern pattern;
    pattern.setKey(7);
    pattern.setName("Operators");
    // The position in this array is the index asked for below: index 1 holds 3, which is what
    // getUserAccessLevel(7, 1, ...) has to answer.
    const unsigned char levels[] = {1, 3, 0};
    ASSERT_EQ(pattern.setAccessField(ByteString(3, levels)), OpcUa_Good);
    ASSERT_EQ(m_app->setAccessPattern(&pattern), OpcUa_Good);
    // Changing the caller's object after the call shows that the application took a copy: the
    // group read back is still called "Operators".
    pattern.setName("changed later");
    // Starts with two entries though one pattern was set, so the size check shows that the output
    // is cut to the real number.
    std::vector<AccessPattern> groups(2);
    ASSERT_EQ(m_app->getAccessGroups(groups), OpcUa_Good);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].getKey(), 7u);
    EXPECT_EQ(groups[0].getName(), "Operators");
    EXPECT_EQ(groups[0].getAccessField().getSize(), 3u);
    // 0xFF is not among the levels, so a call that answered Good without writing would be noticed.
    unsigned char level = 0xFF;
    ASSERT_EQ(m_app->getUserAccessLevel(7, 1, &level), OpcUa_Good);
    EXPECT_EQ(level, 3);
    EXPECT_NE(m_app->setAccessPattern(nullptr), OpcUa_Good);
}

TEST_F(ApplicationTest, AGivenDescriptionIsKeptByTheCoreAndSeenThroughTheApplicationsView) {
    ApplicationDescription description;
    description.setApplicationUri("urn:ostrik:given");
    description.setProductUri("urn:ostrik:product");
    description.setApplicationType(static_cast<tagEnumApplicationType>(1));
    ASSERT_EQ(m_app->initialize(&description), OpcUa_Good);
    // The type comes from the description passed in: describe() was not called, and type 1
    // registers only the client tables.
    EXPECT_EQ(g_calls, std::vector<std::string>{"client tables"});
    EXPECT_EQ(m_app->getDescription()->getApplicationUri(), "urn:ostrik:given");
    // Equal handles show that the object from getDescription() is a view on the application's own
    // record and not a copy of it.
    EXPECT_EQ(m_app->getDescription()->getInternHandle(), m_app->getDescriptionRecord());
    EXPECT_EQ(m_app->uninitialize(), OpcUa_Good);
    // The typed null names the overload that takes a description. A null there is refused and does
    // not fall back to the application's own description, as a call without an argument would use.
    EXPECT_EQ(m_app->initialize(static_cast<const IApplicationDescription*>(nullptr)), OpcUa_BadInvalidArgument);
}

TEST_F(ApplicationTest, StoreConfigurationRedundantServersAndCertificateChecks) {
    PkiStoreConfiguration store;
    // The folder has to exist on the machine that runs the test, since a trust list folder that
    // does not exist is refused below.
    store.setCertificateTrustListLocation("/tmp");
    store.setRejectedCertificateLocation("/tmp");
    ASSERT_EQ(m_app->setPkiStoreConfiguration(&store), OpcUa_Good);
    store.setCertificateTrustListLocation("/nonexistent");
    EXPECT_EQ(m_app->setPkiStoreConfiguration(&store), OpcUa_BadInvalidArgument) << "a store folder that does not exist";
    // The refused configuration replaced nothing, and the later change to the local store object
    // did not reach the application either.
    EXPECT_EQ(m_app->getPkiStoreConfiguration().getCertificateTrustListLocation(), "/tmp");
    EXPECT_EQ(m_app->setPkiStoreConfiguration(nullptr), OpcUa_BadInvalidArgument);
    const ByteString certificate(std::string("not a certificate"));
    EXPECT_EQ(m_app->validateCertificate(nullptr, &certificate, nullptr), OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_app->validateCertificate(&store, nullptr, nullptr), OpcUa_BadInvalidArgument);

    std::vector<ApplicationDescription> servers(2);
    servers[0].setApplicationUri("urn:a");
    servers[1].setApplicationUri("urn:b");
    ASSERT_EQ(m_app->setRedundantServerArray(servers), OpcUa_Good);
    // Larger than the two servers set, so the getter has to shrink the vector and not just fill
    // its first entries.
    std::vector<ApplicationDescription> back(5);
    ASSERT_EQ(m_app->getRedundantServerArray(back), OpcUa_Good);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].getApplicationUri(), "urn:b");
    // An empty list is a valid value that clears the array; it is not refused.
    ASSERT_EQ(m_app->setRedundantServerArray({}), OpcUa_Good);
    ASSERT_EQ(m_app->getRedundantServerArray(back), OpcUa_Good);
    EXPECT_TRUE(back.empty());
    // A refused list leaves the output as it was.
    back.resize(1);
    EXPECT_NE(Application(true).getRedundantServerArray(back), OpcUa_Good);
    EXPECT_EQ(back.size(), 1u);
}

// An endpoint the application added through the flat interface gets its twin from the Creator on first need, once.
TEST_F(ApplicationTest, GetEndpointsMakesAMissingTwinThroughTheCreatorOnce) {
    describe(0);
    ASSERT_EQ(m_app->initialize(), OpcUa_Good);
    // Built through the flat interface, so the creator has not been asked for a twin yet and its
    // count is still 0.
    void* endpoint = QxSEndpoint_Internal_Construct(nullptr, true);
    ASSERT_NE(endpoint, nullptr);
    // A start value other than 0 shows that the call really wrote its status. The return value and
    // this status are separate results, and both have to be 0.
    unsigned int status = 0xFFFFFFFFu;
    ASSERT_EQ(QxBApplicationAddEndpoint(m_app->getCoreHandle(), endpoint, &status), 0u);
    ASSERT_EQ(status, 0u);
    std::vector<ObjectPointer<Server::Endpoint>> first = m_app->getEndpoints();
    std::vector<ObjectPointer<const Server::Endpoint>> second = static_cast<const Application&>(*m_app).getEndpoints();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The const overload finds the twin the first call made, so both lists point to one object and
    // the creator's count stays at 1.
    EXPECT_EQ(first[0].get(), second[0].get());
    EXPECT_EQ(first[0]->getCoreHandle(), endpoint);
    EXPECT_EQ(m_creator.endpoints, 1);
    // Both lists give up their twins before uninitialize(), so the test no longer holds any of
    // them while the application shuts down.
    first.clear();
    second.clear();
    EXPECT_EQ(m_app->uninitialize(), OpcUa_Good);
    // Gives back the test's own hold on the endpoint from the construct call. It comes last
    // because the handle is used up to here.
    QxBRelease(endpoint);
}

}  // namespace application_test
