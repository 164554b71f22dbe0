// The server endpoint's configuration checks, user token policy lookups and endpoint descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/server/qxserverendpoint.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/identitytokenstructs.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_memory.h"
#include "opcua_proxystub.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"
#include "qx_statics.h"
#include "tests/utils/failing_stack_allocations.h"
#include "tests/utils/log_capture.h"
#include "test_status.h"

namespace endpoint_test {

namespace {

// Exercises a server endpoint first through its setters and lookups, then through the descriptions
// it builds for clients. Each test starts with initialized statics, a registered application and
// one closed endpoint, and puts that endpoint into the open state by hand when it wants
// configuration calls refused. Several refusals are checked twice, by status code and by the exact
// text captured from the log. The description tests also start the stack, because descriptions are
// stack structures whose contents and memory the receiver has to release.
const char* const cNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const cBasic256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256";
const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// The cast lets the case table pass numbers that are no usable mode, such as 0 and 4, next to 1
// (None), 2 (Sign) and 3 (SignAndEncrypt).
tagEnumMessageSecurityMode Mode(unsigned int value) { return static_cast<tagEnumMessageSecurityMode>(value); }

// An endpoint that tests can put into the open state without a stack.
class OpenableEndpoint : public QxServerEndpoint {
public:
    // Tests call this after configuring, since from then on the setters they try answer
    // BadInvalidState.
    void setOpen(bool open) { setOpenState(open); }
};

// A null id or issuedTokenType leaves that field as the constructor made it. The type is the plain
// OPC UA number: 0 anonymous, 1 user name, 2 certificate, 3 issued token.
UserTokenPolicyStruct Policy(const char* id, int type, const char* issuedTokenType = nullptr) {
    UserTokenPolicyStruct policy;
    if (id != nullptr) policy.setPolicyId(id);
    policy.m_tokenType = type;
    if (issuedTokenType != nullptr) policy.setIssuedTokenType(issuedTokenType);
    return policy;
}

// Matches the whole message and the level, so the same text at another level does not count.
// Comparing the result with 1 catches a repeated message as well as a lost one.
size_t Count(LogCapture& log, const std::string& text, unsigned int level) {
    size_t count = 0;
    for (const CapturedRecord& record : log.records())
        if (record.level == level && record.message == text) ++count;
    return count;
}

class EndpointTest : public testing::Test {
protected:
    // The fixture's members are constructed before this runs, so the application and the endpoint
    // already exist when the statics are initialized and the application is registered.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        QxApplication::m_instance = m_app.get();
    }
    // The endpoint is let go while the application and the statics are still there. The instance
    // pointer is reset before the application's own reference is dropped, and the statics go last.
    void TearDown() override {
        m_endpoint = nullptr;
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
    }

    // Declared ahead of the two pointers, so it is constructed before their objects and destroyed
    // after them.
    LogCapture m_log;
    KwCmnPointer<QxApplication> m_app{new QxApplication()};
    KwCmnPointer<OpenableEndpoint> m_endpoint{new OpenableEndpoint()};
};

// Mode 1 goes only with the None policy and modes 2 and 3 only with other policies. The policy is
// compared with case: "#none" under mode 1 is refused like any other foreign policy.
TEST_F(EndpointTest, SecurityConfigurationsPairTheNonePolicyOnlyWithModeNone) {
    struct Case {
        unsigned int mode;
        const char* policy;
        unsigned int expected;
        // Tells a refused pair, which is logged, from a mode that is refused without this message:
        // 0 and 4 give the same status but no "not allowed for" record.
        bool logged;
    } cases[] = {
        {2, cNone, OpcUa_BadInvalidArgument, true},      {3, cNone, OpcUa_BadInvalidArgument, true},
        {1, cBasic256, OpcUa_BadInvalidArgument, true},  {1, "http://opcfoundation.org/UA/SecurityPolicy#none", OpcUa_BadInvalidArgument, true},
        {0, cBasic256, OpcUa_BadInvalidArgument, false}, {4, cBasic256, OpcUa_BadInvalidArgument, false},
        {1, cNone, OpcUa_Good, false},                   {3, cBasic256Sha256, OpcUa_Good, false},
        {3, cBasic256Sha256, OpcUa_Good, false},
    };
    for (const Case& c : cases) {
        // Without this, records of earlier cases with the same mode and policy would be counted
        // again.
        m_log.clear();
        EXPECT_EQ(code(m_endpoint->addSecurityConfiguration_API(Mode(c.mode), c.policy)), c.expected)
            << c.mode << " " << c.policy;
        const std::string text = std::string("Security policy ") + c.policy + " not allowed for " +
                                 QxGetEnumMessageSecurityModeString(Mode(c.mode));
        EXPECT_EQ(Count(m_log, text, NaltoUtil::TraceLevel::Error), c.logged ? 1u : 0u) << c.mode << " " << c.policy;
    }
    // The same pair twice gives two entries; refused ones changed nothing.
    const auto configurations = m_endpoint->getSecurityConfigurations();
    // Of the nine cases three are accepted: mode 1 with None, then mode 3 with Basic256Sha256
    // twice. Index 0 therefore holds None and index 2 holds mode 3. The size is asserted because
    // the next lines index into the list.
    ASSERT_EQ(configurations.size(), 3u);
    EXPECT_EQ(configurations[0].policyUri, cNone);
    EXPECT_EQ(static_cast<unsigned int>(configurations[2].mode), 3u);

    m_endpoint->setOpen(true);
    // This very pair was accepted above, so only the open state can be the reason for the refusal.
    EXPECT_EQ(code(m_endpoint->addSecurityConfiguration_API(Mode(1), cNone)), OpcUa_BadInvalidState);
    EXPECT_EQ(code(m_endpoint->setUrl_API("opc.tcp://h:1")), OpcUa_BadInvalidState);
    EXPECT_EQ(code(m_endpoint->setRestrictToSingleInterface_API(true)), OpcUa_BadInvalidState);
    EXPECT_EQ(m_endpoint->getSecurityConfigurations().size(), 3u);
}

// Walks through adding policies in an order where each call depends on what the earlier ones
// stored, then looks them up by id.
TEST_F(EndpointTest, UserTokenPoliciesAreKeptByExactId) {
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(Count(m_log, "NULL pointer in user token policy.", NaltoUtil::TraceLevel::Error), 1u);

    const UserTokenPolicyStruct user = Policy("User", 1);
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&user)), OpcUa_Good);
    // The same id a second time is refused, while "user" below differs only in case and counts as
    // a new id.
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&user)), OpcUa_BadInvalidArgument);
    const UserTokenPolicyStruct lower = Policy("user", 2);
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&lower)), OpcUa_Good);
    const UserTokenPolicyStruct strayIssuedType = Policy("x", 1, "urn:jwt");
    // An issued token type on a policy that is not of type 3 is refused. The next policy reuses
    // the id "x" with type 3 and is accepted, which also shows that the refused one left no entry
    // behind.
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&strayIssuedType)), OpcUa_BadInvalidArgument);
    const UserTokenPolicyStruct issued = Policy("x", 3, "urn:jwt");
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&issued)), OpcUa_Good);
    const UserTokenPolicyStruct noId = Policy(nullptr, 0);
    // A policy whose id was never set is accepted too, so an id is no precondition for adding.
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&noId)), OpcUa_Good);

    // The lookup gives a null pointer for an unknown id, so this is asserted before the result is
    // dereferenced.
    ASSERT_NE(m_endpoint->getUserTokenPolicyId("User"), nullptr);
    EXPECT_EQ(m_endpoint->getUserTokenPolicyId("User")->m_tokenType, 1);
    // Type 2 shows that the lower-case id has its own entry and did not replace "User", which
    // keeps type 1.
    EXPECT_EQ(m_endpoint->getUserTokenPolicyId("user")->m_tokenType, 2);
    EXPECT_TRUE(m_endpoint->hasUserTokenPolicyId(""));
    EXPECT_FALSE(m_endpoint->hasUserTokenPolicyId("USER"));
    EXPECT_EQ(m_endpoint->getUserTokenPolicyId("nobody"), nullptr);

    m_endpoint->setOpen(true);
    const UserTokenPolicyStruct late = Policy("late", 0);
    // The id "late" is unused and the policy is otherwise valid, which leaves the open state as
    // the only cause.
    EXPECT_EQ(code(m_endpoint->addUserTokenPolicy_API(&late)), OpcUa_BadInvalidState);
    EXPECT_EQ(Count(m_log, "Endpoint is open, unable to add user token policy.", NaltoUtil::TraceLevel::Error), 1u);
}

TEST_F(EndpointTest, AnonymousTokenNamesTheFirstAnonymousPolicyInIdOrder) {
    UserIdentityTokenStruct token;
    const UserTokenPolicyStruct user = Policy("alpha", 1);
    ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&user)), OpcUa_Good);
    // With only a type 1 policy present the lookup returns false and leaves the token unset.
    EXPECT_FALSE(m_endpoint->getAnonymousUserToken(token));
    EXPECT_FALSE(token.hasToken());
    // Added against the order of their ids, so the expected "omega" cannot come from insertion
    // order. "alpha" sorts before both but is passed over because of its type.
    for (const char* id : {"zeta", "omega"}) {
        const UserTokenPolicyStruct anonymous = Policy(id, 0);
        ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&anonymous)), OpcUa_Good);
    }
    ASSERT_TRUE(m_endpoint->getAnonymousUserToken(token));
    EXPECT_EQ(token.getType(), UserIdentityTokenStruct::Anonymous);
    EXPECT_EQ(token.getTokenPolicyId(), "omega");
}

TEST_F(EndpointTest, UserCertificateLocationsAreKeptEvenWhenMissing) {
    EXPECT_EQ(m_endpoint->getUserCertificateTrustListLocation_API(), "");
    // A path that does not exist is reported as a bad argument and stored all the same, so the
    // status alone does not tell whether the location changed.
    EXPECT_EQ(code(m_endpoint->setUserCertificateTrustListLocation_API("/nonexistent/trusted")),
              OpcUa_BadInvalidArgument);
    EXPECT_EQ(m_endpoint->getUserCertificateTrustListLocation_API(), "/nonexistent/trusted");
    EXPECT_EQ(code(m_endpoint->setUserCertificateIssuerListLocation_API(nullptr)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(m_endpoint->setUserCertificateRevocationListLocation_API("/tmp")), OpcUa_Good);
    EXPECT_EQ(m_endpoint->getUserCertificateRevocationListLocation_API(), "/tmp");
    m_endpoint->setOpen(true);
    // Here the path exists, so the open state causes the refusal. Unlike the missing path above,
    // this value is not stored.
    EXPECT_EQ(code(m_endpoint->setUserCertificateIssuerListLocation_API("/tmp")), OpcUa_BadInvalidState);
    EXPECT_EQ(m_endpoint->getUserCertificateIssuerListLocation_API(), "");
}

TEST_F(EndpointTest, NullUrlStoresTheEmptyUrl) {
    // Gives the null call below something to replace, so that a call that did nothing would be
    // noticed.
    ASSERT_EQ(code(m_endpoint->setUrl_API("opc.tcp://a:1")), OpcUa_Good);
    EXPECT_EQ(code(m_endpoint->setUrl_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(m_endpoint->getUrl_API(), "");
    EXPECT_EQ(m_endpoint->getApiObjectType(), ApiClassType_ServerEndpoint);
    EXPECT_TRUE(m_endpoint->isOfType(ApiClassType_ServerEndpoint));
    EXPECT_FALSE(m_endpoint->isOfType(ApiClassType_ServerSession));
}

TEST_F(EndpointTest, ConstructionAndDestructionAreTracedAndCounted) {
    // The fixture's own endpoint already exists, so the counts are compared with this value and
    // not with zero.
    const long long before = QxServerEndpoint::getInstanceCount();
    {
        // The only reference ends with the block, so the destructor has run before the count is
        // read again.
        KwCmnPointer<QxServerEndpoint> endpoint(new QxServerEndpoint());
        EXPECT_EQ(QxServerEndpoint::getInstanceCount(), before + 1);
    }
    EXPECT_EQ(QxServerEndpoint::getInstanceCount(), before);
    // The logged number is the count after the destroyed endpoint was taken off. If one endpoint
    // existed before, the text ends in 1, not 2.
    EXPECT_EQ(Count(m_log, "remaining Endpoint: " + std::to_string(before), NaltoUtil::TraceLevel::Debug), 1u);
}

// ------------------------------------------------------------ descriptions

class EndpointDescriptionTest : public EndpointTest {
protected:
    // The stack is started on top of the base set-up and stopped before the base tear-down, so the
    // statics and the application outlast it.
    void SetUp() override {
        EndpointTest::SetUp();
        ASSERT_EQ(code(FoundationStack::instance()->initialize()), OpcUa_Good);
    }
    void TearDown() override {
        FoundationStack::instance()->terminate();
        EndpointTest::TearDown();
    }

    // Returns descriptions that the caller must hand to Free, and leaves the call's status in
    // m_status. The request string is cleared before anyone reads the result, so the descriptions
    // must hold their own copy of the URL.
    std::vector<OpcUa_EndpointDescription*> describe(const char* requestUrl) {
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachCopy(&url, requestUrl);
        std::vector<OpcUa_EndpointDescription*> descriptions;
        m_status = m_endpoint->getEndpointDescriptions(&url, descriptions, {});
        OpcUa_String_Clear(&url);
        return descriptions;
    }
    // Clear releases what a description holds, and Memory_Free the structure itself; both are
    // needed. Emptying the list afterwards leaves no dangling pointers, and an empty list is
    // simply passed through.
    static void Free(std::vector<OpcUa_EndpointDescription*>& descriptions) {
        for (OpcUa_EndpointDescription* d : descriptions) {
            OpcUa_EndpointDescription_Clear(d);
            OpcUa_Memory_Free(d);
        }
        descriptions.clear();
    }
    // The raw string may be null, and a std::string must not be built from a null pointer.
    static std::string Text(const OpcUa_String& text) {
        const char* raw = OpcUa_String_GetRawString(&text);
        return raw != nullptr ? raw : "";
    }

    // Starts as bad, so a test that checks it without calling describe() fails.
    tagEnumStatusCode m_status = QxStatus(OpcUa_Bad);
};

TEST_F(EndpointDescriptionTest, OnePerConfigurationWithTheClientsHostAndPoliciesInIdOrder) {
    // The stored host differs from the requested one, which makes it visible that the descriptions
    // carry the host the client used.
    ASSERT_EQ(code(m_endpoint->setUrl_API("opc.tcp://stored-host:4840/ua")), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(Mode(1), cNone)), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(Mode(3), cBasic256Sha256)), OpcUa_Good);
    // The policy with the later id is added first. The tokens are expected in id order, so
    // "a-anonymous" comes out at index 0 and the user policy at index 1.
    const UserTokenPolicyStruct user = Policy("b-user", 1), anonymous = Policy("a-anonymous", 0);
    ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&user)), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&anonymous)), OpcUa_Good);

    std::vector<OpcUa_EndpointDescription*> descriptions = describe("opc.tcp://other-host:4840/ua");
    ASSERT_EQ(code(m_status), OpcUa_Good);
    ASSERT_EQ(descriptions.size(), 2u);
    // Both arrays follow the order in which the configurations were added, one entry for each
    // description.
    const unsigned int levels[] = {11, 43};
    const char* policies[] = {cNone, cBasic256Sha256};
    for (size_t i = 0; i < 2; ++i) {
        const OpcUa_EndpointDescription& d = *descriptions[i];
        EXPECT_EQ(Text(d.EndpointUrl), "opc.tcp://other-host:4840/ua");
        EXPECT_EQ(d.SecurityLevel, levels[i]);
        EXPECT_EQ(Text(d.SecurityPolicyUri), policies[i]);
        EXPECT_EQ(Text(d.TransportProfileUri), "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
        // Every description carries both policies. Asserted because the next two lines index into
        // the token array.
        ASSERT_EQ(d.NoOfUserIdentityTokens, 2);
        EXPECT_EQ(Text(d.UserIdentityTokens[0].PolicyId), "a-anonymous");
        EXPECT_EQ(d.UserIdentityTokens[1].TokenType, 1);
    }
    Free(descriptions);

    KwCmnPointer<OpenableEndpoint> https(new OpenableEndpoint());
    // The stored scheme is in capitals and the request's in lower case; the HTTPS transport
    // profile is still expected.
    ASSERT_EQ(code(https->setUrl_API("HTTPS://stored-host:443/ua")), OpcUa_Good);
    ASSERT_EQ(code(https->addSecurityConfiguration_API(Mode(3), cBasic256Sha256)), OpcUa_Good);
    // describe() asks m_endpoint, so the new endpoint has to take its place.
    m_endpoint = https;
    descriptions = describe("https://client-view:443/ua");
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_EQ(Text(descriptions[0]->TransportProfileUri), "http://opcfoundation.org/UA-Profile/Transport/https-uabinary");
    Free(descriptions);
}

TEST_F(EndpointDescriptionTest, AFailureEmptiesTheWholeOutputEarlierEntriesToo) {
    ASSERT_EQ(code(m_endpoint->setUrl_API("opc.tcp://stored-host:4840/ua")), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(Mode(1), cNone)), OpcUa_Good);
    ASSERT_EQ(code(m_endpoint->addSecurityConfiguration_API(Mode(3), cBasic256Sha256)), OpcUa_Good);
    const UserTokenPolicyStruct user = Policy("user", 1);
    ASSERT_EQ(code(m_endpoint->addUserTokenPolicy_API(&user)), OpcUa_Good);
    bool succeeded = false;
    // Each round permits one more stack allocation than the last, so the call fails at a later
    // point each time until it gets through. The bound of 200 keeps the loop from running forever.
    for (int allowed = 0; allowed < 200 && !succeeded; ++allowed) {
        // An entry from an earlier endpoint is already in the output.
        std::vector<OpcUa_EndpointDescription*> descriptions;
        // Taken from the stack's allocator because the endpoint releases this entry itself when it
        // fails, and Free does so when it succeeds.
        OpcUa_EndpointDescription* earlier =
            static_cast<OpcUa_EndpointDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_EndpointDescription)));
        ASSERT_NE(earlier, nullptr);
        OpcUa_EndpointDescription_Initialize(earlier);
        descriptions.push_back(earlier);
        tagEnumStatusCode status;
        {
            // The limit holds only inside this block, so the clean-up and the next round's own
            // allocation are not affected.
            FailingStackAllocations failing(allowed);
            status = m_endpoint->getEndpointDescriptions(nullptr, descriptions, {});
        }
        if (QxStatusIsBad(status)) {
            EXPECT_TRUE(descriptions.empty()) << allowed;
        } else {
            succeeded = true;
            // The earlier entry plus one for each of the two configurations.
            EXPECT_EQ(descriptions.size(), 3u);
        }
        Free(descriptions);
    }
    // Without this the test would also pass if every round had failed.
    EXPECT_TRUE(succeeded);
}

// An endpoint without configurations is no error: the status is good and the list stays empty.
TEST_F(EndpointDescriptionTest, NoConfigurationAddsNothing) {
    std::vector<OpcUa_EndpointDescription*> descriptions = describe("opc.tcp://x:1");
    EXPECT_EQ(code(m_status), OpcUa_Good);
    EXPECT_TRUE(descriptions.empty());
}

TEST_F(EndpointDescriptionTest, ConstructionSeedsTheIdCountersFromTheRandomSource) {
    // Two endpoints seeded alike would hand out the same session numbers.
    KwCmnPointer<QxServerEndpoint> a(new QxServerEndpoint()), b(new QxServerEndpoint());
    EXPECT_NE(a->getNextSessionIdSeed(), b->getNextSessionIdSeed());
    // The session seed of this endpoint was already read above and its subscription seed was not.
    // That they are still equal shows a common start value that reading does not advance.
    EXPECT_EQ(a->getNextSessionIdSeed(), a->getNextSubscriptionIdSeed());
    EXPECT_EQ(Count(m_log, "Could not generate nonce as random source for SessionId (BadInternalError)",
                    NaltoUtil::TraceLevel::Error),
              0u);
}

TEST_F(EndpointDescriptionTest, ClientFormOfAContinuationPointIsItsIdLeastSignificantByteFirst) {
    // The counter is raised before it is used: 0x04030200 becomes the id 0x04030201, whose bytes
    // from the lowest up are 1, 2, 3, 4. The counter is static, so points made later in the same
    // process count on from here.
    QxServerContinuationPoint::s_nextClientContinuationPoint = 0x04030200u;
    KwCmnPointer<QxServerBrowseContinuationPoint> point(new QxServerBrowseContinuationPoint());
    OpcUa_ByteString form;
    OpcUa_ByteString_Initialize(&form);
    ASSERT_EQ(code(point->get(form)), OpcUa_Good);
    // Asserted because the next line reads four bytes from the buffer.
    ASSERT_EQ(form.Length, 4);
    EXPECT_EQ(std::vector<unsigned char>(form.Data, form.Data + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    OpcUa_ByteString_Clear(&form);
}

}  // namespace

}  // namespace endpoint_test
