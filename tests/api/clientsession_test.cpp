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
#include "core/client/qxclientsession.h"
#include "opcua_statuscodes.h"
#include "tests/api/pellux_fixture.h"

namespace clientsession_test {

namespace {

using Velquin::ByteString;
using Velquin::NodeId;
using Velquin::ObjectPointer;
using Velquin::Client::Session;
using Velquin::Client::Subscription;

constexpr tagEnumStatusCode cGood = static_cast<tagEnumStatusCode>(OpcUa_Good);
constexpr tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
constexpr tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
constexpr tagEnumStatusCode cInternal = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);

const tagEnumTimeoutGroup cGroups[] = {
    static_cast<tagEnumTimeoutGroup>(1),  static_cast<tagEnumTimeoutGroup>(2),   static_cast<tagEnumTimeoutGroup>(4),
    static_cast<tagEnumTimeoutGroup>(8),  static_cast<tagEnumTimeoutGroup>(32),  static_cast<tagEnumTimeoutGroup>(64),
    static_cast<tagEnumTimeoutGroup>(128), static_cast<tagEnumTimeoutGroup>(256)};

QxClientSession* coreOf(const Session& session) {
    return static_cast<QxClientSession*>(static_cast<ApiObject*>(session.getCoreHandle()));
}

// A derived session as an application writes one: it brings no core session.
class Bare : public Session {
public:
    Bare() : Session(false) {}
};

class ClientSessionTest : public PelluxFixture::Loaded {
protected:
    void SetUp() override { load(); }
};

TEST_F(ClientSessionTest, ANewSessionShowsTheCoreDefaults) {
    ObjectPointer<Session> session = Session::create();
    ASSERT_NE(session->getCoreHandle(), nullptr);
    EXPECT_EQ(session->getSessionTimeout(), 60000.0);
    EXPECT_EQ(session->getRevisedSessionTimeout(), 0.0);
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode()), 1u);
    EXPECT_EQ(session->getSecurityPolicy(), "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_FALSE(session->isConnected());
    ASSERT_NE(session->getSessionId(), nullptr);
    EXPECT_TRUE(session->getSessionId()->isNull());
    EXPECT_TRUE(session->getSubscriptions().empty());
    EXPECT_EQ(session->getDataTypeDescription(NodeId(0, 12345u)).get(), nullptr);
}

// What the core refuses is refused, and the old value stays; the borders are taken.
TEST_F(ClientSessionTest, IntervalsOutsideTheirRangeAreRefusedAndTheOldValueKept) {
    ObjectPointer<Session> session = Session::create();
    ASSERT_EQ(session->setAutoReconnectInterval(1000), cGood);
    EXPECT_EQ(session->setAutoReconnectInterval(500), cInvalidArgument);
    EXPECT_EQ(session->getAutoReconnectInterval(), 1000u);
    EXPECT_EQ(session->setAutoReconnectInterval(0), cGood);
    EXPECT_EQ(session->getAutoReconnectInterval(), 0u);
    EXPECT_EQ(session->setConnectionMonitoringInterval(50), cInvalidArgument);
    EXPECT_EQ(session->setConnectionMonitoringInterval(100), cGood);
    EXPECT_EQ(session->getConnectionMonitoringInterval(), 100u);
    EXPECT_EQ(session->setMessageSecurityMode(static_cast<tagEnumMessageSecurityMode>(4)), cInvalidArgument);
    EXPECT_EQ(session->setSecurityPolicy("urn:no-such-policy"), cInvalidArgument);
    EXPECT_EQ(session->getSecurityPolicy(), "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(session->setSecurityConfiguration(static_cast<tagEnumMessageSecurityMode>(3),
                                                "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"),
              cGood);
    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode()), 3u);
}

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
    const unsigned char der[] = {0x30, 0x82, 0x01, 0x00, 0x7F};
    EXPECT_EQ(session->setServerCertificate(ByteString(sizeof(der), der)), cGood);
    const ByteString back = session->getServerCertificate();
    ASSERT_EQ(back.getSize(), sizeof(der));
    EXPECT_EQ(memcmp(back.getDataPointer(), der, sizeof(der)), 0);
    EXPECT_EQ(session->setServerCertificate(ByteString()), cGood);
    EXPECT_EQ(session->getServerCertificate().getSize(), 0u);
}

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
    std::vector<std::string> locales{"stale"};
    EXPECT_EQ(session->setPreferredLocales({"de-AT", "en"}), cGood);
    EXPECT_EQ(session->getPreferredLocales(&locales), cGood);
    EXPECT_EQ(locales, (std::vector<std::string>{"de-AT", "en"}));
    EXPECT_EQ(session->setPreferredLocales({}), cGood);
    EXPECT_EQ(session->getPreferredLocales(&locales), cGood);
    EXPECT_TRUE(locales.empty());
}

// Between connect and disconnect what the server saw stays; the URL may change at any time.
TEST_F(ClientSessionTest, WhileTheTargetIsConnectedTheSessionSettingsAreLocked) {
    ObjectPointer<Session> session = Session::create();
    coreOf(*session)->setTargetState(QxClientSession::SessionStateConnected);
    EXPECT_EQ(session->setSessionTimeout(1000), cInvalidState);
    EXPECT_EQ(session->setName("x"), cInvalidState);
    EXPECT_EQ(session->setPreferredLocales({"en"}), cInvalidState);
    Velquin::UserIdentityToken anonymous;
    EXPECT_EQ(session->setUserIdentityToken(&anonymous), cInvalidState);
    EXPECT_EQ(session->setUserIdentity(nullptr), cInvalidState);
    EXPECT_EQ(session->setUrl("opc.tcp://127.0.0.1:4841"), cGood);
    EXPECT_EQ(session->setServiceTimeout(cGroups[0], 100), cGood);
    coreOf(*session)->setTargetState(QxClientSession::SessionStateDisconnected);
    EXPECT_EQ(session->setSessionTimeout(1000), cGood);
}

TEST_F(ClientSessionTest, TheIdentityViewFollowsTheCoreTokenAndANullTokenChangesNothing) {
    ObjectPointer<Session> session = Session::create();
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

    EXPECT_EQ(session->setUserIdentityToken(nullptr), cInvalidArgument);
    ASSERT_EQ(view->getUserNameIdentityToken(seen), cGood);
    EXPECT_EQ(seen.getUserName(), "operator") << "the previous token stays";

    // Clearing the identity while not connected is no failure, and the user is gone.
    EXPECT_EQ(session->setUserIdentity(nullptr), cGood);
    EXPECT_NE(view->getType(), token.getType());
    Velquin::UserAuthenticationToken authentication;
    EXPECT_EQ(authentication.setAnonymousToken(), cGood);
    EXPECT_EQ(session->setUserIdentity(authentication), cGood);
    EXPECT_EQ(session->impersonateDifferentUser(nullptr, ""), cInvalidArgument);
}

TEST_F(ClientSessionTest, AConnectOfASessionTheApplicationDoesNotHoldIsRefused) {
    ObjectPointer<Session> session = Session::create();
    EXPECT_EQ(session->connect(false), cInternal);
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(coreOf(*session)->getTargetState(),
              static_cast<unsigned int>(QxClientSession::SessionStateDisconnected));
}

TEST_F(ClientSessionTest, SubscriptionsAreListedAsTheirTwins) {
    ObjectPointer<Session> session = Session::create();
    ObjectPointer<Subscription> subscription = Subscription::create();
    EXPECT_TRUE(session->getSubscriptions().empty());
    ASSERT_EQ(session->addSubscription(subscription), cGood);
    const std::vector<ObjectPointer<Subscription>> listed = session->getSubscriptions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].get(), subscription.get());
    const Session& constant = *session;
    const std::vector<ObjectPointer<const Subscription>> constListed = constant.getSubscriptions();
    ASSERT_EQ(constListed.size(), 1u);
    EXPECT_EQ(constListed[0].get(), subscription.get());
    EXPECT_EQ(session->removeSubscription(subscription), cGood);
    EXPECT_TRUE(session->getSubscriptions().empty());
    EXPECT_NE(session->addSubscription(ObjectPointer<Subscription>()), cGood);
}

// The core's table comes out as its twin; data type ids the session never read come out empty.
TEST_F(ClientSessionTest, TheNamespaceTableIsTheTwinOfTheCoreTable) {
    ObjectPointer<Session> session = Session::create();
    ObjectPointer<Velquin::StringTable> mine = Velquin::StringTable::create();
    ObjectPointer<const Velquin::StringTable> table = mine;
    EXPECT_EQ(session->getNamespaceTable(&table), cGood);
    ASSERT_NE(table.get(), nullptr);
    EXPECT_NE(table.get(), mine.get());
    std::vector<NodeId> ids{NodeId(0, 1u)};
    (void)session->getDataTypeNodeIds(ids);
    EXPECT_TRUE(ids.empty());
}

/* An object without core session calls nothing: statuses are
 * BadInternalError, getters empty, the views null (they viewed nothing). */
TEST_F(ClientSessionTest, AnObjectWithoutCoreSessionAnswersBadInternalErrorAndEmptyValues) {
    ObjectPointer<Session> session(new Bare());
    ASSERT_EQ(session->getCoreHandle(), nullptr);
    EXPECT_EQ(session->setUrl("opc.tcp://x"), cInternal);
    EXPECT_EQ(session->getUrl(), "");
    EXPECT_EQ(session->getSessionTimeout(), 0.0);
    EXPECT_EQ(session->getServerCertificate().getSize(), 0u);
    EXPECT_EQ(session->setDefaultRequestTimeoutHint(5), cInternal);
    EXPECT_EQ(session->getDefaultRequestTimeoutHint(), 0u);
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

}  // namespace
}  // namespace clientsession_test
