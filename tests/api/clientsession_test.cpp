// The client session class: its settings, identity, connect, subscription list and what it read from the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/application.h"
#include "api/client/session.h"
#include "api/client/subscription.h"
#include "api/datatypedescription.h"
#include "api/values/stringtable.h"
#include "api/values/userauthenticationtoken.h"
#include "api/values/useridentitytoken.h"
#include "api/values/usernameidentitytoken.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientsession.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace clientsession_test {

namespace {

using Velquin::ByteString;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Client::RedundantSession;
using Velquin::Client::RedundantSubscription;
using Velquin::Client::Session;
using Velquin::Client::Subscription;

// The OPC UA status macros are plain integers, while the session calls return tagEnumStatusCode.
// Casting them once here lets every EXPECT_EQ below compare values of one type.
constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
constexpr tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
constexpr tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
constexpr tagEnumStatusCode cInternal = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);

// The values are single bits, and 16 is not among them. Tests also pick entries by position:
// cGroups[0] is 1 and cGroups[3] is 8, so reordering the list changes which group those tests
// touch.
const tagEnumTimeoutGroup cGroups[] = {
    static_cast<tagEnumTimeoutGroup>(1),  static_cast<tagEnumTimeoutGroup>(2),   static_cast<tagEnumTimeoutGroup>(4),
    static_cast<tagEnumTimeoutGroup>(8),  static_cast<tagEnumTimeoutGroup>(32),  static_cast<tagEnumTimeoutGroup>(64),
    static_cast<tagEnumTimeoutGroup>(128), static_cast<tagEnumTimeoutGroup>(256)};

// The handle carries the address of the ApiObject base, so the way back goes through ApiObject
// first and only then down to QxClientSession. Casting straight to the derived type would give a
// wrong address if the base did not sit at offset zero. Neither cast checks the type, so pass only
// sessions that have a core session of that class.
QxClientSession* coreOf(const Session& session) {
    return static_cast<QxClientSession*>(static_cast<ApiObject*>(session.getCoreHandle()));
}

// A derived session as an application writes one: it brings no core session.
class Bare : public Session {
public:
    // The false argument selects the base constructor path that leaves getCoreHandle() null. The
    // last test of the plain session asserts that before it relies on it.
    Bare() : Session(false) {}
};

// gtest builds a new fixture object for each test, so load() runs again before every test body and
// no session is carried from one test to the next.
class ClientSessionTest : public PelluxFixture::Loaded {
protected:
    void SetUp() override { load(); }
};

// Pins the values an application sees before it sets anything. The revised timeout is 0 while the
// requested one is 60000, because no connect has taken place that could have revised it.
TEST_F(ClientSessionTest, ANewSessionShowsTheCoreDefaults) {
    ObjectPointer<Session> session = Session::create();
    ASSERT_NE(session->getCoreHandle(), nullptr);
    EXPECT_EQ(session->getSessionTimeout(), 60000.0);
    EXPECT_EQ(session->getRevisedSessionTimeout(), 0.0);
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode()), 1u);
    EXPECT_EQ(session->getSecurityPolicy(), "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_FALSE(session->isConnected());
    // The session id is handed out as a pointer that exists before any connect and points to a
    // null NodeId. The ASSERT guards the dereference below; without a core session the pointer
    // itself is null.
    ASSERT_NE(session->getSessionId(), nullptr);
    EXPECT_TRUE(session->getSessionId()->isNull());
    EXPECT_TRUE(session->getSubscriptions().empty());
    EXPECT_EQ(session->getDataTypeDescription(NodeId(0, 12345u)).get(), nullptr);
}

// What the core refuses is refused, and the old value stays; the borders are taken.
TEST_F(ClientSessionTest, IntervalsOutsideTheirRangeAreRefusedAndTheOldValueKept) {
    // The accepted values are not one unbroken range: 1000 is taken, 500 is refused and leaves
    // 1000 in place, yet 0 is taken again. Lowering the limit or treating 0 like any small number
    // would break this test.
    ObjectPointer<Session> session = Session::create();
    ASSERT_EQ(session->setAutoReconnectInterval(1000), cGood);
    EXPECT_EQ(session->setAutoReconnectInterval(500), cInvalidArgument);
    EXPECT_EQ(session->getAutoReconnectInterval(), 1000u);
    EXPECT_EQ(session->setAutoReconnectInterval(0), cGood);
    EXPECT_EQ(session->getAutoReconnectInterval(), 0u);
    // 50 is refused and 100 is taken, so the lower border lies above 50 and no higher than 100.
    EXPECT_EQ(session->setConnectionMonitoringInterval(50), cInvalidArgument);
    EXPECT_EQ(session->setConnectionMonitoringInterval(100), cGood);
    EXPECT_EQ(session->getConnectionMonitoringInterval(), 100u);
    // 4 is refused while 3 is accepted further down. The cast is needed to bring such a number
    // past the enum type.
    EXPECT_EQ(session->setMessageSecurityMode(static_cast<tagEnumMessageSecurityMode>(4)), cInvalidArgument);
    EXPECT_EQ(session->setSecurityPolicy("urn:no-such-policy"), cInvalidArgument);
    EXPECT_EQ(session->getSecurityPolicy(), "http://opcfoundation.org/UA/SecurityPolicy#None");
    // Mode and policy go in together through this one call. Only the mode is read back afterwards,
    // which shows that the accepted call replaced the initial mode 1.
    EXPECT_EQ(session->setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(3),
                                                "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"),
              cGood);
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode()), 3u);
}

// Each setter is paired with its getter, so a value must survive the way into the core and out
// again unchanged, including the unsigned 30000 that comes back as a double.
TEST_F(ClientSessionTest, TextsNumbersAndTheCertificateGoRoundTheCore) {
    ObjectPointer<Session> session = Session::create();
    EXPECT_EQ(session->setUrl("opc.tcp://127.0.0.1:4840"), cGood);
    EXPECT_EQ(session->getUrl(), "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(session->setName("meter reader"), cGood);
    EXPECT_EQ(session->getName(), "meter reader");
    EXPECT_EQ(session->setNetworkTimeout(7000), cGood);
    EXPECT_EQ(session->getNetworkTimeout(), 7000u);
    EXPECT_EQ(session->setSessionTimeout(30000), cGood);
    EXPECT_EQ(session->getSessionTimeout(), 30000.0);
    EXPECT_EQ(session->getServerCertificate().getSize(), 0u);
    // The array has a zero byte at index 3 of 5. A copy that treated the certificate as a C string
    // would stop there, and the size check below would see 3 instead of 5.
    const unsigned char der[] = {0x30, 0x82, 0x01, 0x00, 0x7F};
    EXPECT_EQ(session->setServerCertificate(ByteString(sizeof(der), der)), cGood);
    const ByteString back = session->getServerCertificate();
    // This must be an ASSERT: memcmp reads sizeof(der) bytes from the returned buffer, so a
    // shorter result has to end the test before that read.
    ASSERT_EQ(back.getSize(), sizeof(der));
    EXPECT_EQ(memcmp(back.getDataPointer(), der, sizeof(der)), 0);
    // An empty ByteString is a valid argument and clears the certificate, which brings the size
    // back to the 0 seen before the first set.
    EXPECT_EQ(session->setServerCertificate(ByteString()), cGood);
    EXPECT_EQ(session->getServerCertificate().getSize(), 0u);
}

// The default hint behaves as a shortcut over the per-group timeouts. Writing it gives all groups
// the value, and reading it gives the common value only while they agree. With 5000 everywhere it
// reads 5000; once cGroups[3] has 9000 it reads 0.
TEST_F(ClientSessionTest, TheDefaultHintReachesEveryServiceGroup) {
    ObjectPointer<Session> session = Session::create();
    EXPECT_EQ(session->setDefaultRequestTimeoutHint(5000), cGood);
    for (tagEnumTimeoutGroup group : cGroups) EXPECT_EQ(session->getServiceTimeout(group), 5000u) << group;
    EXPECT_EQ(session->getDefaultRequestTimeoutHint(), 5000u);
    EXPECT_EQ(session->setServiceTimeout(cGroups[3], 9000), cGood);
    EXPECT_EQ(session->getServiceTimeout(cGroups[3]), 9000u);
    EXPECT_EQ(session->getDefaultRequestTimeoutHint(), 0u) << "the groups differ";
}

TEST_F(ClientSessionTest, LocalesEmptyAndFilled) {
    ObjectPointer<Session> session = Session::create();
    // The vector starts with a leftover entry to prove that the getter replaces the content and
    // does not append. The result must be exactly the two locales, in the order they were set.
    std::vector<std::string> locales{"stale"};
    EXPECT_EQ(session->setPreferredLocales({"de-AT", "en"}), cGood);
    EXPECT_EQ(session->getPreferredLocales(&locales), cGood);
    EXPECT_EQ(locales, (std::vector<std::string>{"de-AT", "en"}));
    // An empty list is accepted as a setting of its own and removes the earlier locales. The
    // vector still holds two entries here, so the final check also shows that a successful empty
    // answer clears it.
    EXPECT_EQ(session->setPreferredLocales({}), cGood);
    EXPECT_EQ(session->getPreferredLocales(&locales), cGood);
    EXPECT_TRUE(locales.empty());
}

// Between connect and disconnect what the server saw stays; the URL may change at any time.
TEST_F(ClientSessionTest, WhileTheTargetIsConnectedTheSessionSettingsAreLocked) {
    ObjectPointer<Session> session = Session::create();
    // The target state is set directly on the core, so the lock can be tested without a server.
    // The setters therefore have to judge by the target state and not by a live connection.
    coreOf(*session)->setTargetState(QxClientSession::SessionStateConnected);
    EXPECT_EQ(session->setSessionTimeout(1000), cInvalidState);
    EXPECT_EQ(session->setName("x"), cInvalidState);
    EXPECT_EQ(session->setPreferredLocales({"en"}), cInvalidState);
    // A real token is passed so that the refusal can only come from the state. A null token would
    // be refused with BadInvalidArgument even while disconnected.
    Velquin::UserIdentityToken anonymous;
    EXPECT_EQ(session->setUserIdentityToken(&anonymous), cInvalidState);
    EXPECT_EQ(session->setUserIdentity(nullptr), cInvalidState);
    EXPECT_EQ(session->setUrl("opc.tcp://127.0.0.1:4841"), cGood);
    EXPECT_EQ(session->setServiceTimeout(cGroups[0], 100), cGood);
    // Returning to the disconnected target lifts the lock: the same call with the same 1000 that
    // was refused above is now taken.
    coreOf(*session)->setTargetState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(session->setSessionTimeout(1000), cGood);
}

TEST_F(ClientSessionTest, TheIdentityViewFollowsTheCoreTokenAndANullTokenChangesNothing) {
    ObjectPointer<Session> session = Session::create();
    // The pointer is fetched once, before any token is set, and read again after each later
    // change. The session must keep this one object and let it show the current core token, since
    // callers may hold on to it.
    const Velquin::IUserIdentityToken* view = session->getUserIdentityToken();
    ASSERT_NE(view, nullptr);
    Velquin::UserNameIdentityToken user;
    user.setUserName("operator");
    Velquin::UserIdentityToken token;
    ASSERT_EQ(token.setUserNameIdentityToken(&user), cGood);
    ASSERT_EQ(session->setUserIdentityToken(&token), cGood);
    EXPECT_EQ(session->getUserIdentityToken(), view) << "the same view";
    EXPECT_EQ(view->getType(), token.getType());
    Velquin::UserNameIdentityToken seen;
    ASSERT_EQ(view->getUserNameIdentityToken(seen), cGood);
    EXPECT_EQ(seen.getUserName(), "operator");

    // Null means something different in the two setters. Here it is an invalid argument and the
    // old token remains, while setUserIdentity(nullptr) below is a valid request to drop the
    // identity.
    EXPECT_EQ(session->setUserIdentityToken(nullptr), cInvalidArgument);
    ASSERT_EQ(view->getUserNameIdentityToken(seen), cGood);
    EXPECT_EQ(seen.getUserName(), "operator") << "the previous token stays";

    // Clearing the identity while not connected is no failure, and the user is gone.
    EXPECT_EQ(session->setUserIdentity(nullptr), cGood);
    // The old view pointer is read again after the clearing, so clearing must change what the view
    // shows and must not invalidate the view. Only a type other than the user name token's is
    // required.
    EXPECT_NE(view->getType(), token.getType());
    Velquin::UserAuthenticationToken authentication;
    EXPECT_EQ(authentication.setAnonymousToken(), cGood);
    EXPECT_EQ(session->setUserIdentity(authentication), cGood);
    // The session is disconnected here, yet the answer is BadInvalidArgument, so the null token is
    // what decides the status.
    EXPECT_EQ(session->impersonateDifferentUser(nullptr, ""), cInvalidArgument);
}

// The session comes from create() and is held only by this test's pointer. The refusal must also
// leave the target state at disconnected; otherwise the setters would stay locked after a connect
// that never happened.
TEST_F(ClientSessionTest, AConnectOfASessionTheApplicationDoesNotHoldIsRefused) {
    ObjectPointer<Session> session = Session::create();
    EXPECT_EQ(session->connect(false), cInternal);
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(coreOf(*session)->getTargetState(),
              static_cast<unsigned int>(QxClientSession::SessionStateDisconnected));
}

// A twin is the very wrapper object the caller added, not a new wrapper around the same core
// subscription. That is why pointers are compared and not contents.
TEST_F(ClientSessionTest, SubscriptionsAreListedAsTheirTwins) {
    ObjectPointer<Session> session = Session::create();
    ObjectPointer<Subscription> subscription = Subscription::create();
    EXPECT_TRUE(session->getSubscriptions().empty());
    ASSERT_EQ(session->addSubscription(subscription), cGood);
    const std::vector<ObjectPointer<Subscription>> listed = session->getSubscriptions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].get(), subscription.get());
    // The const reference selects the const overload, which hands out pointers to const
    // subscriptions. It has to list the same objects as the non-const one.
    const Session& constant = *session;
    const std::vector<ObjectPointer<const Subscription>> constListed = constant.getSubscriptions();
    ASSERT_EQ(constListed.size(), 1u);
    EXPECT_EQ(constListed[0].get(), subscription.get());
    EXPECT_EQ(session->removeSubscription(subscription), cGood);
    EXPECT_TRUE(session->getSubscriptions().empty());
    // Only a failure is demanded for a null subscription, without naming the status. The redundant
    // session's test below expects BadInvalidArgument for the same case.
    EXPECT_NE(session->addSubscription(ObjectPointer<Subscription>()), cGood);
}

// The core's table comes out as its twin; data type ids the session never read come out empty.
TEST_F(ClientSessionTest, TheNamespaceTableIsTheTwinOfTheCoreTable) {
    ObjectPointer<Session> session = Session::create();
    ObjectPointer<Velquin::StringTable> mine = Velquin::StringTable::create();
    // The pointer starts at a table of the test's own, so a call that reports success without
    // writing would be noticed: the result must be neither null nor that table.
    ObjectPointer<const Velquin::StringTable> table = mine;
    EXPECT_EQ(session->getNamespaceTable(&table), cGood);
    ASSERT_NE(table.get(), nullptr);
    EXPECT_NE(table.get(), mine.get());
    // One entry is put in beforehand so that emptiness proves the call cleared the vector. The
    // status is discarded on purpose; this test fixes only the content.
    std::vector<NodeId> ids{NodeId(0, 1u)};
    (void)session->getDataTypeNodeIds(ids);
    EXPECT_TRUE(ids.empty());
}

/* An object without core session calls nothing: statuses are
 * BadInternalError, getters empty, the views null (they viewed nothing). */
TEST_F(ClientSessionTest, AnObjectWithoutCoreSessionAnswersBadInternalErrorAndEmptyValues) {
    // The object is made with new because create() would bring a core session. The ObjectPointer
    // holds it for the length of the test.
    ObjectPointer<Session> session(new Bare());
    ASSERT_EQ(session->getCoreHandle(), nullptr);
    EXPECT_EQ(session->setUrl("opc.tcp://x"), cInternal);
    EXPECT_EQ(session->getUrl(), "");
    EXPECT_EQ(session->getSessionTimeout(), 0.0);
    EXPECT_EQ(session->getServerCertificate().getSize(), 0u);
    EXPECT_EQ(session->setDefaultRequestTimeoutHint(5), cInternal);
    EXPECT_EQ(session->getDefaultRequestTimeoutHint(), 0u);
    // Output vectors are emptied even when the call fails, so a caller who ignores the status does
    // not go on with old entries.
    std::vector<std::string> locales{"x"};
    EXPECT_EQ(session->getPreferredLocales(&locales), cInternal);
    EXPECT_TRUE(locales.empty());
    EXPECT_EQ(session->setPreferredLocales({"en"}), cInternal);
    Velquin::UserIdentityToken token;
    EXPECT_EQ(session->setUserIdentityToken(&token), cInternal);
    EXPECT_EQ(session->setUserIdentity(nullptr), cInternal);
    EXPECT_EQ(session->impersonateDifferentUser(&token, "", {"en"}), cInternal);
    EXPECT_EQ(session->getUserIdentityToken(), nullptr);
    EXPECT_EQ(session->getSessionId(), nullptr);
    EXPECT_EQ(session->connect(true), cInternal);
    EXPECT_EQ(session->disconnect(), cInternal);
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(session->addSubscription(Subscription::create()), cInternal);
    EXPECT_TRUE(session->getSubscriptions().empty());
    // Unlike the vectors, a table pointer is left untouched on failure. After BadInternalError it
    // must still be the caller's own table.
    ObjectPointer<Velquin::StringTable> mine = Velquin::StringTable::create();
    ObjectPointer<const Velquin::StringTable> table = mine;
    EXPECT_EQ(session->getNamespaceTable(&table), cInternal);
    EXPECT_EQ(table.get(), mine.get());
    EXPECT_EQ(session->updateNamespaceTable(), cInternal);
    EXPECT_EQ(session->getDataTypeDescription(NodeId(0, 1u)).get(), nullptr);
    std::vector<NodeId> ids{NodeId(0, 1u)};
    EXPECT_EQ(session->getDataTypeNodeIds(ids), cInternal);
    EXPECT_TRUE(ids.empty());
}

// ---------------------------------------------------------------- the redundant session

const unsigned int kNone = 0xFFFFFFFEu;
// As a server index this value stands for the current primary, and it resolves only when there is
// one. kNone, one lower, is what getPrimaryServerIndex() returns without a primary. Both lie far
// beyond any index used in these tests.
const unsigned int kPrimary = 0xFFFFFFFFu;

// Lets the tests write modes as numbers, including 4, which the setter has to refuse.
tagEnumRedundancySupport Mode(unsigned int mode) { return static_cast<tagEnumRedundancySupport>(mode); }

// A core redundant session whose primary and target state a test sets without a server.
class TestableCore : public QxClientRedundantSession {
public:
    using QxClientRedundantSession::setPrimaryIndex;
    using QxClientRedundantSession::setTargetState;
};

// Counterpart of Bare for the redundant session: the wrapper exists, but its core handle is null.
class BareRedundant : public RedundantSession {
public:
    BareRedundant() : RedundantSession(false) {}
};

// The fixture keeps two ways to the same core object: m_session is the API under test, and m_core
// is a raw pointer for setting states that would otherwise need a server. Only m_session holds the
// core, so m_core may be used only while m_session is set.
class RedundantSessionTest : public PelluxFixture::Loaded {
protected:
    void SetUp() override {
        load();
        m_core = new TestableCore();
        // The cast to ApiObject before void* matters, because the handle is the address of that
        // base. It is the reverse of the casts in coreOf.
        m_session = new RedundantSession(static_cast<void*>(static_cast<ApiObject*>(m_core)));  // holds it
    }
    // The order counts. The core is first put back to disconnected and cleared while m_session
    // still keeps it alive. Dropping m_session may destroy the core, so m_core must not be touched
    // after that, and the base fixture is torn down last.
    void TearDown() override {
        m_core->setTargetState(QxClientSession::SessionStateDisconnected);
        m_core->clear();
        m_session = nullptr;
        PelluxFixture::Loaded::TearDown();
    }
    // Two servers on ports nobody listens on.
    void twoServers() {
        // The set fulfils the rules tested below: as many certificates as URLs, and no URL twice.
        // A failed ASSERT in a helper leaves only the helper, so the calling test would still run
        // on.
        ASSERT_EQ(m_session->setServerInformation({"opc.tcp://127.0.0.1:1/a", "opc.tcp://127.0.0.1:1/b"},
                                                  {ByteString("cert a"), ByteString("cert b")}),
                  cGood);
    }
    // Simulates a connected session by state alone; no server answers and no server session
    // exists. Call twoServers() first, so that primary is an index within the server set.
    // OpcUa_IsBad lets any status pass that is not bad.
    void connected(unsigned int primary) {
        m_core->setTargetState(QxClientSession::SessionStateConnected);
        ASSERT_FALSE(OpcUa_IsBad(m_core->setPrimaryIndex(primary)));
    }

    TestableCore* m_core = nullptr;
    ObjectPointer<RedundantSession> m_session;
};

TEST_F(RedundantSessionTest, ANewSessionShowsTheCoreDefaults) {
    // Uses a session of its own from create() and not m_session, since the subject is what an
    // application gets and not a wrapper around the fixture's core.
    ObjectPointer<RedundantSession> session = RedundantSession::create();
    ASSERT_NE(session->getCoreHandle(), nullptr);
    EXPECT_EQ(session->getName(), "");
    EXPECT_EQ(session->getSessionTimeout(), 60000.0);
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode()), 1u);
    EXPECT_EQ(session->getSecurityPolicy(), "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(session->getUserSecurityPolicy(), "");
    EXPECT_EQ(session->getAutoReconnectInterval(), 10000u);
    EXPECT_EQ(session->getConnectionMonitoringInterval(), 10000u);
    EXPECT_EQ(static_cast<unsigned int>(session->getRedundancyMode()), 1u);
    EXPECT_EQ(session->getPrimaryServerIndex(), kNone);
    // Having no servers is a good answer with an empty list, not an error, and the leftover entry
    // must be gone.
    std::vector<std::string> urls{"stale"};
    EXPECT_EQ(session->getUrls(urls), cGood);
    EXPECT_TRUE(urls.empty());
    EXPECT_EQ(session->connect(false), cInternal) << "the application does not hold it";
}

// The server set is checked as a whole; a refused one leaves the old set.
TEST_F(RedundantSessionTest, ServerSetsAreCheckedAsAWhole) {
    twoServers();
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::vector<ByteString> certificates;
    } cases[] = {
        {"two urls, one certificate", {"opc.tcp://h:1/x", "opc.tcp://h:1/y"}, {ByteString("c")}},
        {"the same url twice", {"opc.tcp://h:1/x", "opc.tcp://h:1/x"}, {ByteString("c"), ByteString("d")}},
        {"empty lists", {}, {}},
    };
    // Each case breaks one rule: two URLs with one certificate, a repeated URL, or nothing at all.
    // Reading the URLs after each refusal shows that no part of the refused set was stored, so the
    // next case starts from the same two servers.
    for (const Case& c : cases) {
        EXPECT_EQ(m_session->setServerInformation(c.urls, c.certificates), cInvalidArgument) << c.name;
        std::vector<std::string> urls;
        ASSERT_EQ(m_session->getUrls(urls), cGood);
        EXPECT_EQ(urls, (std::vector<std::string>{"opc.tcp://127.0.0.1:1/a", "opc.tcp://127.0.0.1:1/b"})) << c.name;
    }
    // The certificates are checked once after all refusals. The second must still be the one given
    // with the second URL, which shows that the order of the input is kept.
    std::vector<ByteString> certificates;
    ASSERT_EQ(m_session->getServerCertificates(certificates), cGood);
    ASSERT_EQ(certificates.size(), 2u);
    // The text is built from pointer and size, so it does not depend on a terminating zero after
    // the bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(certificates[1].getDataPointer()), certificates[1].getSize()),
              "cert b");
}

TEST_F(RedundantSessionTest, SettersRefuseWhatTheCoreRefuses) {
    // Zero is refused here although the plain session accepts it, so the two classes cannot share
    // one range check for this setter. The default of 10000 remains.
    EXPECT_EQ(m_session->setAutoReconnectInterval(0), cInvalidArgument);
    EXPECT_EQ(m_session->getAutoReconnectInterval(), 10000u);
    EXPECT_EQ(m_session->setRedundancyMode(Mode(4)), cInvalidArgument);
    EXPECT_EQ(m_session->setRedundancyMode(Mode(3)), cGood);
    EXPECT_EQ(static_cast<unsigned int>(m_session->getRedundancyMode()), 3u);
    EXPECT_EQ(m_session->setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(1), "urn:no-such-policy"),
              cInvalidArgument);
    EXPECT_EQ(m_session->setUserIdentityToken(nullptr), cInvalidArgument);
    EXPECT_EQ(m_session->impersonateDifferentUser(nullptr, ""), cInvalidArgument);
    // Name and locales are set while still disconnected. They are the old values against which the
    // calls after connected(0) are judged.
    ASSERT_EQ(m_session->setName("line 4"), cGood);
    ASSERT_EQ(m_session->setPreferredLocales({"de", "en"}), cGood);

    twoServers();
    connected(0);
    EXPECT_EQ(m_session->setName("other"), cInvalidState);
    EXPECT_EQ(m_session->getName(), "line 4");
    EXPECT_EQ(m_session->setRedundancyMode(Mode(2)), cInvalidState);
    // This differs from the plain session, which answers BadInvalidState to the same call while
    // its target is connected. The new list replaces "de" and "en" entirely.
    EXPECT_EQ(m_session->setPreferredLocales({"fr"}), cGood) << "locales are taken while connected";
    std::vector<std::string> locales{"stale"};
    ASSERT_EQ(m_session->getPreferredLocales(locales), cGood);
    EXPECT_EQ(locales, std::vector<std::string>{"fr"});
}

TEST_F(RedundantSessionTest, SwitchoverTargetsAreCheckedWhenAsked) {
    twoServers();
    // Index 1 is valid for two servers, so this refusal can come only from the disconnected state.
    EXPECT_EQ(m_session->switchoverAsync(nullptr, 1), cInvalidState) << "disconnected";
    connected(0);
    // With two servers the valid indexes are 0 and 1, so 2 is the first one beyond the set and
    // catches a check that is off by one.
    EXPECT_EQ(m_session->switchoverAsync(nullptr, 2), cInvalidArgument) << "the server count";
    // The primary placeholder is no valid switchover target, although the per-server questions
    // accept it as an index. kNone on the next line is taken as a target.
    EXPECT_EQ(m_session->switchoverAsync(nullptr, kPrimary), cInvalidArgument);
    EXPECT_EQ(m_session->switchoverAsync(nullptr, kNone), cGood);
}

// Per-server questions: no primary, an index beyond the set, a server's own state.
TEST_F(RedundantSessionTest, PerServerQuestionsResolveTheIndexFirst) {
    twoServers();
    EXPECT_FALSE(m_session->isConnected());
    EXPECT_TRUE(m_session->getSessionId().isNull());
    EXPECT_EQ(m_session->getNamespaceTable().get(), nullptr);
    EXPECT_EQ(m_session->getRevisedSessionTimeout(), 0.0);

    // An index beyond the set gives BadInvalidArgument, while kPrimary without a primary gives
    // BadInvalidState. In both cases the caller's table pointer must stay as it was, which is why
    // it starts at a known table.
    ObjectPointer<Velquin::StringTable> mine = Velquin::StringTable::create();
    ObjectPointer<const Velquin::StringTable> table = mine;
    EXPECT_EQ(m_session->getNamespaceTable(table, 5), cInvalidArgument);
    EXPECT_EQ(table.get(), mine.get()) << "the pointer is left";
    EXPECT_EQ(m_session->getNamespaceTable(table, kPrimary), cInvalidState);
    EXPECT_EQ(table.get(), mine.get());
    NodeId id(3, 77u);
    EXPECT_EQ(m_session->getSessionId(id, 2), cInvalidArgument);
    EXPECT_TRUE(id == NodeId(3, 77u)) << "the id is left";
    // Flags and numbers behave differently from the table and the id: they are reset even on
    // failure. Starting at true and 5.0 makes the written false and 0.0 visible.
    bool flag = true;
    EXPECT_EQ(m_session->isConnected(flag, 2), cInvalidArgument);
    EXPECT_FALSE(flag);
    double timeout = 5.0;
    EXPECT_EQ(m_session->getRevisedSessionTimeout(timeout, kPrimary), cInvalidState);
    EXPECT_EQ(timeout, 0.0);
    EXPECT_EQ(m_session->updateNamespaceTable(2), cInvalidArgument);
    ObjectPointer<const Velquin::DataTypeDescription> description;
    EXPECT_EQ(m_session->getDataTypeDescription(NodeId(0, 1u), description, 2), cInvalidArgument);

    // Server 1 exists but is not connected: a good answer with a false flag.
    flag = true;
    EXPECT_EQ(m_session->isConnected(flag, 1), cGood);
    EXPECT_FALSE(flag);
    // From here kPrimary resolves to server 1, so the question refused before now succeeds. The
    // id, still holding namespace 3 and 77, must be overwritten with a null id, because the answer
    // is good.
    connected(1);
    EXPECT_EQ(m_session->getPrimaryServerIndex(), 1u);
    EXPECT_EQ(m_session->getSessionId(id, kPrimary), cGood);
    EXPECT_TRUE(id.isNull()) << "server 1 has no session id yet";
}

TEST_F(RedundantSessionTest, SubscriptionsAreListedAsTheirTwins) {
    ObjectPointer<RedundantSubscription> subscription = RedundantSubscription::create();
    EXPECT_TRUE(m_session->getSubscriptions().empty());
    ASSERT_EQ(m_session->addSubscription(subscription), cGood);
    const std::vector<ObjectPointer<RedundantSubscription>> listed = m_session->getSubscriptions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].get(), subscription.get());
    const RedundantSession& constant = *m_session;
    // The const overload is checked by count only; the identity of the listed object was shown
    // above.
    ASSERT_EQ(constant.getSubscriptions().size(), 1u);
    EXPECT_EQ(m_session->removeSubscription(subscription), cGood);
    EXPECT_TRUE(m_session->getSubscriptions().empty());
    EXPECT_EQ(m_session->addSubscription(ObjectPointer<RedundantSubscription>()), cInvalidArgument);
}

// The redundant session returns its token by value, whereas the plain session hands out a pointer
// to a view that changes with the core. The user name must survive that copy.
TEST_F(RedundantSessionTest, TheIdentityTokenComesBackAsACopy) {
    Velquin::UserNameIdentityToken user;
    user.setUserName("operator");
    Velquin::UserIdentityToken token;
    ASSERT_EQ(token.setUserNameIdentityToken(&user), cGood);
    ASSERT_EQ(m_session->setUserIdentityToken(&token), cGood);
    const Velquin::UserIdentityToken copy = m_session->getUserIdentityToken();
    Velquin::UserNameIdentityToken seen;
    ASSERT_EQ(copy.getUserNameIdentityToken(seen), cGood);
    EXPECT_EQ(seen.getUserName(), "operator");
}

/* An object without core session calls nothing: statuses are
 * BadInternalError, value getters a defined empty value, never what the
 * flat call did not write; no primary. */
TEST_F(RedundantSessionTest, AnObjectWithoutCoreSessionAnswersBadInternalErrorAndEmptyValues) {
    // A separate bare object is used; the fixture's m_session has a core and plays no part in this
    // test.
    ObjectPointer<RedundantSession> session(new BareRedundant());
    ASSERT_EQ(session->getCoreHandle(), nullptr);
    EXPECT_EQ(session->switchoverAsync(nullptr, 0), cInternal);
    EXPECT_EQ(session->setServerInformation({"opc.tcp://h:1"}, {ByteString("c")}), cInternal);
    std::vector<std::string> texts{"stale"};
    EXPECT_EQ(session->getUrls(texts), cInternal);
    EXPECT_TRUE(texts.empty());
    std::vector<ByteString> certificates{ByteString("stale")};
    EXPECT_EQ(session->getServerCertificates(certificates), cInternal);
    EXPECT_TRUE(certificates.empty());
    EXPECT_EQ(session->getName(), "");
    EXPECT_EQ(session->getSessionTimeout(), 0.0);
    // The empty value is 0, not the 1 of a new session, so a caller can tell it from a real
    // default. The redundancy mode below follows the same rule.
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode()), 0u);
    EXPECT_EQ(session->getSecurityPolicy(), "");
    EXPECT_EQ(session->getUserSecurityPolicy(), "");
    EXPECT_EQ(session->getNetworkTimeout(), 0u);
    EXPECT_EQ(session->getAutoReconnectInterval(), 0u);
    EXPECT_EQ(session->getConnectionMonitoringInterval(), 0u);
    EXPECT_EQ(session->getServiceTimeout(cGroups[0]), 0u);
    EXPECT_EQ(static_cast<unsigned int>(session->getRedundancyMode()), 0u);
    EXPECT_EQ(session->getPrimaryServerIndex(), kNone);
    EXPECT_EQ(session->getRevisedSessionTimeout(), 0.0);
    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(session->getSessionId().isNull());
    // The expected type is taken from a default-constructed token, so the test does not depend on
    // which number that type has.
    EXPECT_EQ(session->getUserIdentityToken().getType(), Velquin::UserIdentityToken().getType());
    EXPECT_EQ(session->getNamespaceTable().get(), nullptr);
    EXPECT_EQ(session->getDataTypeDescription(NodeId(0, 1u)).get(), nullptr);
    EXPECT_TRUE(session->getSubscriptions().empty());

    Velquin::UserIdentityToken token;
    // The calls run while the array is being filled, in the order written. The position is the
    // only label a failure prints, so index 0 is setName and index 14 is connect(true).
    const tagEnumStatusCode statuses[] = {
        session->setName("x"),
        session->setSessionTimeout(1000.0),
        session->setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(1), ""),
        session->setUserSecurityPolicy(""),
        session->setUserIdentityToken(&token),
        session->impersonateDifferentUser(&token, "", {"en"}),
        session->impersonateDifferentUser(&token, ""),
        session->setNetworkTimeout(1000),
        session->setConnectionMonitoringInterval(1000),
        session->setAutoReconnectInterval(1000),
        session->getPreferredLocales(texts),
        session->setPreferredLocales({"en"}),
        session->setServiceTimeout(cGroups[0], 1000),
        session->setRedundancyMode(Mode(2)),
        session->connect(true),
        session->disconnect(),
        session->updateNamespaceTable(0),
        session->addSubscription(RedundantSubscription::create()),
        session->removeSubscription(RedundantSubscription::create()),
    };
    for (size_t i = 0; i < sizeof(statuses) / sizeof(statuses[0]); ++i) EXPECT_EQ(statuses[i], cInternal) << i;
    // The output rules hold without a core as well: the flag is reset to false on failure, while
    // the id keeps the caller's value.
    bool flag = true;
    EXPECT_EQ(session->isConnected(flag, 0), cInternal);
    EXPECT_FALSE(flag);
    NodeId id(3, 77u);
    EXPECT_EQ(session->getSessionId(id, 0), cInternal);
    EXPECT_TRUE(id == NodeId(3, 77u));
}

}  // namespace
}  // namespace clientsession_test
