// The client session's connection settings: what the setters take and
// refuse, and the time-outs a new session copies from the application.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "qx_memory.h"
#include "qx_workitemprocessor.h"
#include "utils/log_capture.h"
#include "test_status.h"

namespace clientsession_settings_test {

namespace {

// Turns any number into the enum type, so the tests can hand the setters values they must refuse,
// such as 0, 4 or 0xFFFFFFFF. Only 1, 2 and 3 are taken.
tagEnumMessageSecurityMode Mode(unsigned int mode) { return static_cast<tagEnumMessageSecurityMode>(mode); }

}  // namespace

TEST(ClientSessionSettings, ANewSessionIsNoneAndTakesTheApplicationsTimeouts) {
    KwCmnPointer<QxApplication> application(new QxApplication());
    ASSERT_EQ(code(application->setServiceTimeout_API(TimeoutGroup_Session, 1234)), OpcUa_Good);
    ASSERT_EQ(code(application->setServiceTimeout_API(TimeoutGroup_DataAccess, 555)), OpcUa_Good);
    ASSERT_EQ(code(application->setDefaultNetworkTimeout_API(4000)), OpcUa_Good);
    // The application is the process-wide instance only while the session is constructed, so the
    // values checked below can only come from a copy the constructor made. Resetting it to null
    // keeps these settings out of sessions that later tests build.
    QxApplication::m_instance = application;
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    QxApplication::m_instance = nullptr;
    // Changed later, the application's settings stay out of an existing session.
    application->setServiceTimeout_API(TimeoutGroup_Session, 1);

    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 1u);
    EXPECT_EQ(session->getSecurityPolicy_API(), QxClientSession::cSecurityPolicyNone);
    EXPECT_TRUE(session->getChannelSharing());
    // GetEndpoints and FindServers follow the Session group and Read follows DataAccess. A session
    // that asked the application on each call would give 1 here instead of 1234, because the group
    // was changed after construction.
    EXPECT_EQ(session->getTimeout(ServiceType_GetEndpoints), 1234u);
    EXPECT_EQ(session->getTimeout(ServiceType_FindServers), 1234u);
    EXPECT_EQ(session->getTimeout(ServiceType_Read), 555u);
    EXPECT_EQ(session->getNetworkTimeout_API(), 4000u);
    // A service of no group has the default.
    EXPECT_EQ(session->getTimeout(static_cast<tagEnumServiceType>(1)), 60000u);
}

TEST(ClientSessionSettings, ModeAndPolicySettersRefuseWhatTheyDoNotKnow) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    // Zero, the first number past the top and the largest unsigned value try both ends of the
    // range. Reading the mode after each refusal shows that the refused value was not stored
    // before the check.
    for (unsigned int mode : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(code(session->setMessageSecurityMode_API(Mode(mode))), OpcUa_BadInvalidArgument) << mode;
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 1u);
    }
    // The order runs downwards because a new session already has mode 1. Each step is therefore a
    // real change: 1 to 3, 3 to 2, 2 to 1. Starting with 1 would pass even if the setter stored
    // nothing.
    for (unsigned int mode : {3u, 2u, 1u}) {
        EXPECT_EQ(code(session->setMessageSecurityMode_API(Mode(mode))), OpcUa_Good);
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), mode);
    }
    const std::string prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
    // The list tries null, empty, a bare name without the prefix, an unknown policy, two spellings
    // in the wrong case and a known URI with one character too many, so the match must be whole
    // and case-sensitive. The cast gives the null entry the same type as the literals; without it
    // the element type of the braced list could not be deduced.
    for (const char* refused : {static_cast<const char*>(nullptr), "", "Basic256Sha256",
                                "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
                                "http://opcfoundation.org/UA/SecurityPolicy#basic256sha256",
                                "http://opcfoundation.org/UA/SecurityPolicy#none",
                                "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha2561"}) {
        EXPECT_EQ(code(session->setSecurityPolicy_API(refused)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(session->getSecurityPolicy_API(), prefix + "None");
    }
    // The mode is back at 1 here, yet the policies other than None are taken: this setter does not
    // check the pair, unlike setSecurityConfiguration_API, which refuses mode 1 with Basic256.
    // None comes last so that it too is a change.
    for (const char* policy : {"Basic128Rsa15", "Basic256", "Basic256Sha256", "None"}) {
        EXPECT_EQ(code(session->setSecurityPolicy_API((prefix + policy).c_str())), OpcUa_Good);
        EXPECT_EQ(session->getSecurityPolicy_API(), prefix + policy);
    }
}

TEST(ClientSessionSettings, UrlCertificatesKeyAndTimeouts) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(code(session->setUrl_API("opc.tcp://127.0.0.1:4840")), OpcUa_Good);
    EXPECT_EQ(session->getUrl_API(), "opc.tcp://127.0.0.1:4840");
    // A null URL is accepted and reads back as empty, whereas the policy setter refuses null.
    EXPECT_EQ(code(session->setUrl_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(session->getUrl_API(), "");

    const unsigned char bytes[] = {1, 2, 3};
    ByteStringStruct out;
    // The three fields get 3, 2 and 1 of the same bytes, so a setter or getter that reached the
    // wrong field would show up as a wrong length. The getters reuse one output value and so must
    // replace what it held before.
    ASSERT_EQ(code(session->setServerCertificate_API(3, bytes)), OpcUa_Good);
    ASSERT_EQ(code(session->setClientCertificate(2, bytes)), OpcUa_Good);
    ASSERT_EQ(code(session->setClientPrivateKey(1, bytes)), OpcUa_Good);
    session->getServerCertificate(out);
    EXPECT_EQ(out, ByteStringStruct(3, bytes));
    session->getClientCertificate(out);
    EXPECT_EQ(out, ByteStringStruct(2, bytes));
    session->getClientPrivateKey(out);
    EXPECT_EQ(out, ByteStringStruct(1, bytes));
    // Null data clears, whatever the length says.
    ASSERT_EQ(code(session->setClientPrivateKey(100, nullptr)), OpcUa_Good);
    // The output still holds the one-byte key from the check above, so a length of 0 also proves
    // that the getter overwrites it when there is nothing to return.
    session->getClientPrivateKey(out);
    EXPECT_EQ(out.getLength(), 0u);

    EXPECT_EQ(code(session->setNetworkTimeout_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Invalid, 5)), OpcUa_BadInvalidArgument);
    // Setting a group changes the time-out of the services that belong to it: GetEndpoints is
    // looked up through the Session group and now gives 9.
    EXPECT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Session, 9)), OpcUa_Good);
    EXPECT_EQ(session->getTimeout(ServiceType_GetEndpoints), 9u);
}

TEST(ClientSessionSettings, WithoutApplicationTheDefaultsHoldAndTheSessionTimeoutIsKept) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(session->getNetworkTimeout_API(), 60000u);
    EXPECT_EQ(session->getSessionTimeout_API(), 60000.0);
    // The session time-out is a floating-point number and keeps its fraction. 1500.5 has an exact
    // binary form, so comparing for equality is sound.
    EXPECT_EQ(code(session->setSessionTimeout_API(1500.5)), OpcUa_Good);
    EXPECT_EQ(session->getSessionTimeout_API(), 1500.5);
}

namespace {

const std::string cPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// Returns a new string. Where a call takes its c_str() directly, the temporary lives until the end
// of that full expression, which covers the call; the pointer must not be kept beyond it.
std::string Policy(const char* name) { return cPolicyPrefix + name; }

}  // namespace

/* While a connect is asked for (target Connected) the settings the connect
 * uses are refused and kept; those a reconnect may need still change. Once
 * a disconnect is asked for they change again. */
TEST(ClientSessionSettings, SettingsAreRefusedWhileAConnectIsAskedFor) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    // These starting values differ from those the refused calls try to write (2000 against 5,
    // "before" against "after", "de-DE" against "fr"), so a setter that stored its value and then
    // reported a bad state would be caught.
    ASSERT_EQ(code(session->setName_API("before")), OpcUa_Good);
    ASSERT_EQ(code(session->setSessionTimeout_API(1000)), OpcUa_Good);
    ASSERT_EQ(code(session->setNetworkTimeout_API(2000)), OpcUa_Good);
    const char* locales[] = {"de-DE"};
    ASSERT_EQ(code(session->setPreferredLocales_API(1, locales)), OpcUa_Good);
    // Only the target state is set and no connect is run, so the refusals below depend on what was
    // asked for, not on a connection that exists.
    session->setTargetState(QxClientSession::SessionStateConnected);

    UserIdentityTokenStruct token;
    UserNameIdentityTokenStruct user;
    user.setUserName("operator");
    token.setUserNameIdentityToken(user);
    UserAuthenticationTokenStruct info;
    const char* other[] = {"fr"};
    struct Case {
        const char* name;
        std::function<tagEnumStatusCode()> run;
    };
    // Each call is kept as a function so that the same list can run twice, first refused and later
    // accepted. The lambdas capture by reference, so the session, the tokens and the locale array
    // must outlive the list; they are declared before it for that reason.
    const std::vector<Case> refused = {
        {"name", [&] { return session->setName_API("after"); }},
        {"network time-out", [&] { return session->setNetworkTimeout_API(5); }},
        {"session time-out", [&] { return session->setSessionTimeout_API(5); }},
        {"security configuration",
         [&] { return session->setSecurityConfiguration_API(Mode(3), Policy("Basic256Sha256").c_str()); }},
        {"user security policy", [&] { return session->setUserSecurityPolicy_API(Policy("Basic256").c_str()); }},
        {"user identity token", [&] { return session->setUserIdentityToken_API(&token); }},
        {"user authentication", [&] { return session->setUserAuthenticationInfo_API(&info); }},
        {"preferred locales", [&] { return session->setPreferredLocales_API(1, other); }},
    };
    for (const Case& c : refused) EXPECT_EQ(code(c.run()), OpcUa_BadInvalidState) << c.name;
    std::string name;
    session->getName_API(name);
    EXPECT_EQ(name, "before");
    EXPECT_EQ(session->getNetworkTimeout_API(), 2000u);
    EXPECT_EQ(session->getSessionTimeout_API(), 1000.0);
    EXPECT_EQ(session->getSecurityPolicy_API(), Policy("None"));
    // The user policy has two refused writers, its own setter and the authentication info. It must
    // still be empty after both.
    EXPECT_EQ(session->getUserSecurityPolicy_API(), "");
    UserIdentityTokenStruct held;
    session->getUserIdentityToken(held);
    EXPECT_EQ(held.getType(), UserIdentityTokenStruct::Anonymous);
    EXPECT_EQ(session->getPreferredLocales(), std::vector<std::string>{"de-DE"});

    const unsigned char bytes[] = {7, 8};
    // The policy and the mode can still be set one at a time here, although
    // setSecurityConfiguration_API, which sets the same two values together, is refused in this
    // state.
    const std::vector<Case> allowed = {
        {"url", [&] { return session->setUrl_API("opc.tcp://other:4840"); }},
        {"security policy", [&] { return session->setSecurityPolicy_API(Policy("Basic256").c_str()); }},
        {"message security mode", [&] { return session->setMessageSecurityMode_API(Mode(2)); }},
        {"server certificate", [&] { return session->setServerCertificate_API(2, bytes); }},
        {"service time-out", [&] { return session->setServiceTimeout_API(TimeoutGroup_View, 5); }},
    };
    for (const Case& c : allowed) EXPECT_EQ(code(c.run()), OpcUa_Good) << c.name;
    EXPECT_EQ(session->getUrl_API(), "opc.tcp://other:4840");
    EXPECT_EQ(session->getServiceTimeout_API(TimeoutGroup_View), 5u);

    session->setTargetState(QxClientSession::SessionStateDisconnected);
    // The same calls that were refused now succeed. That shows the target state was the reason for
    // the refusal, not their arguments.
    for (const Case& c : refused) EXPECT_EQ(code(c.run()), OpcUa_Good) << c.name;
    session->getName_API(name);
    EXPECT_EQ(name, "after");
    EXPECT_EQ(session->getPreferredLocales(), std::vector<std::string>{"fr"});
}

// Mode and policy change together, and only in pairs a channel can use.
TEST(ClientSessionSettings, SecurityConfigurationTakesOnlyUsablePairs) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    struct Row {
        unsigned int mode;
        std::string policy;
        unsigned int status;
    };
    // The order matters, because each refused row must leave the pair of the last accepted one.
    // After the second row that is 3 with Basic256Sha256, which has to survive six refusals until
    // the last row replaces it with 2 and Basic128Rsa15. Mode 1 with Basic256 and mode 2 with None
    // are refused although each half is valid alone.
    const std::vector<Row> rows = {
        {1, Policy("None"), OpcUa_Good},
        {3, Policy("Basic256Sha256"), OpcUa_Good},
        {2, Policy("None"), OpcUa_BadInvalidArgument},
        {1, Policy("Basic256"), OpcUa_BadInvalidArgument},
        {3, Policy("Aes128_Sha256_RsaOaep"), OpcUa_BadInvalidArgument},
        {3, Policy("basic256sha256"), OpcUa_BadInvalidArgument},
        {0, Policy("Basic256"), OpcUa_BadInvalidArgument},
        {4, Policy("Basic256"), OpcUa_BadInvalidArgument},
        {2, Policy("Basic128Rsa15"), OpcUa_Good},
    };
    // The expected pair starts as that of a new session and moves on only when a row is accepted.
    // Both getters are checked after every row, so a refusal that had already stored one half
    // would be noticed.
    unsigned int mode = 1;
    std::string policy = Policy("None");
    for (const Row& row : rows) {
        EXPECT_EQ(code(session->setSecurityConfiguration_API(Mode(row.mode), row.policy.c_str())), row.status)
            << row.mode << " " << row.policy;
        if (row.status == OpcUa_Good) {
            mode = row.mode;
            policy = row.policy;
        }
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), mode) << row.policy;
        EXPECT_EQ(session->getSecurityPolicy_API(), policy) << row.policy;
    }
    // Null is refused even with mode 1; it is not read as None.
    EXPECT_EQ(code(session->setSecurityConfiguration_API(Mode(1), nullptr)), OpcUa_BadInvalidArgument);
}

// The user policy takes a known URI or empty; an unknown one is ignored, not refused.
TEST(ClientSessionSettings, UserSecurityPolicyKeepsItsValueForAnUnknownUri) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(code(session->setUserSecurityPolicy_API(Policy("Basic256Sha256").c_str())), OpcUa_Good);
    // The status is Good although nothing was stored, so a caller can learn whether the URI was
    // taken only by reading it back. The session's own policy setter, called two lines further
    // down, refuses the same text.
    EXPECT_EQ(code(session->setUserSecurityPolicy_API("urn:unknown")), OpcUa_Good);
    EXPECT_EQ(session->getUserSecurityPolicy_API(), Policy("Basic256Sha256"));
    EXPECT_EQ(code(session->setSecurityPolicy_API("urn:unknown")), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->setUserSecurityPolicy_API("")), OpcUa_Good);
    EXPECT_EQ(session->getUserSecurityPolicy_API(), "");
    // A value is set again first, so that the null call has something to clear; after the empty
    // string the check would pass even if null were ignored.
    EXPECT_EQ(code(session->setUserSecurityPolicy_API(Policy("None").c_str())), OpcUa_Good);
    EXPECT_EQ(code(session->setUserSecurityPolicy_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(session->getUserSecurityPolicy_API(), "");
}

// The application's description of a user becomes the token of its kind with its policy id.
TEST(ClientSessionSettings, UserAuthenticationInfoBuildsTheTokenOfItsKind) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    UserNameIdentityTokenStruct user;
    user.setUserName("operator");
    // The same three bytes serve as password, certificate and issued data. The test reads back the
    // kind and the policy id of the token, not these bytes.
    const unsigned char secret[] = {1, 2, 3};
    user.setPassword(3, secret);
    X509IdentityTokenStruct certificate;
    certificate.setCertificate(3, secret);
    IssuedIdentityTokenStruct issued;
    issued.setData(3, secret);
    struct Row {
        int type;
        const char* policyId;
        std::function<void(UserAuthenticationTokenStruct&)> fill;
    };
    // The type numbers are what getType() must return for each kind. The issued token has to stay
    // last, since the checks after the loop expect the session to hold type 3.
    const std::vector<Row> rows = {
        {0, "anon", [](UserAuthenticationTokenStruct& i) { i.setAnonymousToken_API(); }},
        {1, "user", [&](UserAuthenticationTokenStruct& i) { i.setUsernameToken_API(user); }},
        {2, "cert", [&](UserAuthenticationTokenStruct& i) { i.setX509Token_API(certificate); }},
        {3, "issued", [&](UserAuthenticationTokenStruct& i) { i.setIssuedToken_API(issued); }},
    };
    for (const Row& row : rows) {
        UserAuthenticationTokenStruct info;
        row.fill(info);
        info.setPolicyId(row.policyId);
        // This text would be ignored by setUserSecurityPolicy_API, but it is stored when it
        // arrives with the authentication info. Code that reads the user policy therefore cannot
        // assume it is a known URI.
        info.setSecurityPolicyUri("urn:not-checked");
        ASSERT_EQ(code(session->setUserAuthenticationInfo_API(&info)), OpcUa_Good) << row.type;
        UserIdentityTokenStruct token;
        session->getUserIdentityToken(token);
        EXPECT_EQ(token.getType(), row.type);
        EXPECT_EQ(token.getTokenPolicyId(), row.policyId);
        EXPECT_EQ(session->getUserSecurityPolicy_API(), "urn:not-checked") << "taken as it is";
    }
    UserIdentityTokenStruct token;
    session->getUserIdentityToken(token);
    IssuedIdentityTokenStruct held;
    // Fetching the issued token shows that the session took over the token itself and not just its
    // type number.
    ASSERT_EQ(code(token.getIssuedIdentityToken(held)), OpcUa_Good);

    // Another kind leaves the token and still takes the policy.
    UserAuthenticationTokenStruct strange;
    // The kind is written straight into the field because the token setters used above give only 0
    // to 3. With 9 the call still succeeds: the policy changes while the token stays at type 3
    // from the last row.
    strange.m_type = 9;
    strange.setSecurityPolicyUri(Policy("Basic256"));
    EXPECT_EQ(code(session->setUserAuthenticationInfo_API(&strange)), OpcUa_Good);
    session->getUserIdentityToken(token);
    EXPECT_EQ(token.getType(), 3);
    EXPECT_EQ(session->getUserSecurityPolicy_API(), Policy("Basic256"));

    // A user name kind without its token changes nothing.
    UserAuthenticationTokenStruct empty;
    // The kind says user name, but no such token was set. The call must fail before it stores
    // anything: the policy None given here is not taken, and both the issued token and Basic256
    // remain.
    empty.m_type = 1;
    empty.setSecurityPolicyUri(Policy("None"));
    EXPECT_TRUE(QxStatusIsBad(session->setUserAuthenticationInfo_API(&empty)));
    session->getUserIdentityToken(token);
    EXPECT_EQ(token.getType(), 3);
    EXPECT_EQ(session->getUserSecurityPolicy_API(), Policy("Basic256"));

    // None: no token, no policy.
    EXPECT_EQ(code(session->setUserAuthenticationInfo_API(nullptr)), OpcUa_Good);
    session->getUserIdentityToken(token);
    EXPECT_EQ(token.getType(), UserIdentityTokenStruct::Anonymous);
    EXPECT_FALSE(token.hasToken());
    EXPECT_EQ(session->getUserSecurityPolicy_API(), "");
}

TEST(ClientSessionSettings, ServiceTimeoutsLocalesAndTheServerCertificateCopy) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    // Group 16 is accepted, unlike TimeoutGroup_Invalid: it reads as the default 60000 until it is
    // set and then gives back its own 5.
    const tagEnumTimeoutGroup noGroup = static_cast<tagEnumTimeoutGroup>(16);
    EXPECT_EQ(session->getServiceTimeout_API(noGroup), 60000u);
    EXPECT_EQ(code(session->setServiceTimeout_API(noGroup, 5)), OpcUa_Good);
    EXPECT_EQ(session->getServiceTimeout_API(noGroup), 5u);

    unsigned int count = 9;
    // The pointer starts as a non-null dummy and the count as 9, so the checks for null and 0
    // prove that the call wrote both outputs. The dummy is only compared, not followed.
    char** locales = reinterpret_cast<char**>(&count);
    ASSERT_EQ(code(session->setPreferredLocales_API(0, nullptr)), OpcUa_Good);
    EXPECT_EQ(code(session->getPreferredLocales_API(&count, &locales)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(locales, nullptr);
    // A null entry keeps its place and reads back as an empty string, so the count stays 3 and the
    // later locales do not move up.
    const char* set[] = {"de", nullptr, "en-US"};
    ASSERT_EQ(code(session->setPreferredLocales_API(3, set)), OpcUa_Good);
    ASSERT_EQ(code(session->getPreferredLocales_API(&count, &locales)), OpcUa_Good);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(locales[0], "de");
    EXPECT_STREQ(locales[1], "");
    EXPECT_STREQ(locales[2], "en-US");
    // The caller owns the result: each string is its own allocation, and so is the array. The
    // strings go first, because their addresses are lost once the array is freed.
    for (unsigned int i = 0; i < count; ++i) QxFreeMemory(locales[i]);
    QxFreeMemory(locales);
    // Null is accepted only with a count of 0, as in the clearing call above; with a count of 2
    // there would be nothing to read the entries from.
    EXPECT_EQ(code(session->setPreferredLocales_API(2, nullptr)), OpcUa_BadInvalidArgument);

    unsigned int length = 9;
    unsigned char* bytes = nullptr;
    session->getServerCertificate_API(&length, &bytes);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bytes, nullptr);
    const unsigned char certificate[] = {0x30, 0x82, 0x01};
    ASSERT_EQ(code(session->setServerCertificate_API(3, certificate)), OpcUa_Good);
    // The certificate comes back as an allocated copy that the caller frees with QxFreeMemory. The
    // length is asserted before the comparison, so a shorter result ends the test instead of being
    // read past its end.
    session->getServerCertificate_API(&length, &bytes);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(memcmp(bytes, certificate, 3), 0);
    QxFreeMemory(bytes);
}

namespace {

const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// Where and how each registration completed.
struct Completions {
    // Guards both lists, since the callback fills them on the worker thread while the test reads
    // them on its own. Both are appended under one lock, so the same index in each describes the
    // same completion.
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<pthread_t> threads;
    // Being static, the callback has no object of its own and finds the lists through s_instance.
    // That pointer must be set before a registration is queued and stay set until the worker has
    // finished, as it is used without a null check.
    static void callback(Refcounted*, void*, unsigned int kind, AsyncAgentResponse* response) {
        std::lock_guard<std::mutex> guard(s_instance->mutex);
        s_instance->threads.push_back(pthread_self());
        s_instance->seen.push_back("kind " + std::to_string(kind) + " type " +
                                   std::to_string(static_cast<unsigned int>(response->m_serviceType)) + " status " +
                                   std::to_string(static_cast<unsigned int>(response->m_status)));
    }
    static Completions* s_instance;
};
Completions* Completions::s_instance = nullptr;

// Notes the worker's thread.
class ThreadProbe : public NaltoUtil::WorkItem {
public:
    // The item keeps a reference to the caller's variable and writes it without a lock. The
    // variable must outlive the item, and the test may read it only after something queued behind
    // the item has completed.
    explicit ThreadProbe(pthread_t& thread) : m_thread(thread) {}
    void execute() override { m_thread = pthread_self(); }

private:
    pthread_t& m_thread;
};

// Holds the worker until released, so that actions queue behind it.
class Gate : public NaltoUtil::WorkItem {
public:
    explicit Gate(NaltoUtil::Event& open) : m_open(open) {}
    // The wait has no time limit, so whoever queues this item must signal the event, or the worker
    // never gets past it.
    void execute() override { m_open.waitFor(NaltoUtil::Event::Infinite); }

private:
    NaltoUtil::Event& m_open;
};

class RegisterServerAction : public testing::Test {
protected:
    void SetUp() override {
        Completions::s_instance = &m_completions;
        ServerWorkItemProcessor* worker = ServerWorkItemProcessor::instance();
        worker->setThreadName("Qx:Global Worker Thread");
        ASSERT_EQ(code(worker->start()), OpcUa_Good);
        ASSERT_TRUE(m_done.create(true, false));
        ASSERT_TRUE(m_open.create(true, false));
    }
    void TearDown() override {
        // Releases a Gate that still holds the worker when a test ended early on a failed
        // assertion. This must come before the worker is destroyed, because the Gate would
        // otherwise wait forever.
        m_open.signal();
        ServerWorkItemProcessor::destroy();
        // Cleared only after the worker is gone, so that a late callback does not meet a null
        // pointer.
        Completions::s_instance = nullptr;
    }

    Completions m_completions;
    NaltoUtil::Event m_done;
    NaltoUtil::Event m_open;
    KwCmnPointer<QxClientSession> m_session{new QxClientSession()};
    KwCmnPointer<QxClientSession> m_owner{new QxClientSession()};
};

TEST_F(RegisterServerAction, CompletesOnTheWorkerWithTheChosenStatusAndSettings) {
    EXPECT_EQ(code(m_session->registerServer(nullptr, Completions::callback, &m_done, 1, true)),
              OpcUa_BadInvalidArgument);
    // With neither a callback nor an event there is no way to report the end, so the call is
    // refused. Either one alone is enough, as the queueing test shows.
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), nullptr, nullptr, 1, true)), OpcUa_BadInvalidArgument);

    m_session->setUrl_API("opc.tcp://127.0.0.1:4840");
    m_session->setMessageSecurityMode_API(Mode(3));
    m_session->setSecurityPolicy_API(cBasic256Sha256);
    m_session->setClientCertificate(3, reinterpret_cast<const unsigned char*>("abc"));
    m_session->setClientPrivateKey(2, reinterpret_cast<const unsigned char*>("kk"));
    m_session->setRegisterServerResult(QxStatus(OpcUa_BadTimeout));
    // Starts as the test's own thread, so the check that the worker is a different thread fails if
    // the probe never ran.
    pthread_t worker = pthread_self();
    // The probe is queued ahead of the registration, so its thread id is already written when the
    // event reports that the registration has ended.
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new ThreadProbe(worker))), OpcUa_Good);
    ASSERT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, &m_done, 0, false)), OpcUa_Good);
    ASSERT_TRUE(m_done.waitFor(10000));
    {
        std::lock_guard<std::mutex> guard(m_completions.mutex);
        ASSERT_EQ(m_completions.seen.size(), 1u);
        // The call itself returned Good because it only queued the action. The chosen BadTimeout
        // reaches the caller through the response given to the callback.
        EXPECT_EQ(m_completions.seen[0], "kind 0 type 3 status " + std::to_string(OpcUa_BadTimeout));
        EXPECT_FALSE(pthread_equal(worker, pthread_self()));
        EXPECT_TRUE(pthread_equal(m_completions.threads[0], worker));
    }
    const std::vector<QxClientSession::RegisterServerCall> calls = m_session->getRegisterServerCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The recorded call must carry the settings made on the session. The lengths 3, 0 and 2 all
    // differ, so swapped certificates or a misplaced key would show, and 0 stands for the server
    // certificate that was not set.
    EXPECT_EQ(calls[0].url, "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(calls[0].messageSecurityMode, 3u);
    EXPECT_EQ(calls[0].securityPolicyUri, cBasic256Sha256);
    EXPECT_EQ(calls[0].clientCertificateLength, 3u);
    EXPECT_EQ(calls[0].serverCertificateLength, 0u);
    EXPECT_EQ(calls[0].privateKeyLength, 2u);
    EXPECT_FALSE(calls[0].isOnline);
    // Read straight after the event, so the action has to be counted down before the event is
    // signalled.
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
}

TEST_F(RegisterServerAction, ActionsQueueUpToThreeAndThenAreRefused) {
    LogCapture log;
    // With the worker held, nothing completes while the four calls are made, so the count can only
    // grow and the results do not depend on timing. The first call returns Good, the next two say
    // they complete asynchronously, and the fourth finds three pending and is refused.
    ASSERT_EQ(code(ServerWorkItemProcessor::instance()->addWorkItem(new Gate(m_open))), OpcUa_Good);
    m_session->setRegisterServerResult(QxStatus(OpcUa_Good));
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, nullptr, 1, true)), OpcUa_Good);
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, nullptr, 1, true)),
              OpcUa_GoodCompletesAsynchronously);
    // This call has an event but no callback. As the last action accepted, its event tells the
    // test that the two queued before it have ended as well.
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), nullptr, &m_done, 1, true)),
              OpcUa_GoodCompletesAsynchronously);
    EXPECT_EQ(code(m_session->registerServer(m_owner.get(), Completions::callback, nullptr, 1, true)),
              OpcUa_BadTooManyOperations);
    bool warned = false;
    // One warning at any place in the captured records is enough; the test does not fix its text.
    for (const CapturedRecord& r : log.records()) warned |= r.level == NaltoUtil::TraceLevel::Warning;
    EXPECT_TRUE(warned);
    m_open.signal();
    ASSERT_TRUE(m_done.waitFor(10000));
    EXPECT_EQ(m_session->getPendingActionCount(), 0u);
    std::lock_guard<std::mutex> guard(m_completions.mutex);
    // Two of the three accepted calls had a callback. The third reported through its event, and
    // the refused fourth must not call back at all.
    EXPECT_EQ(m_completions.seen.size(), 2u);
}

}  // namespace

}  // namespace clientsession_settings_test
