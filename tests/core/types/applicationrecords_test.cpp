// Records of applications, endpoints, signatures and diagnostics: their
// orders, their quirks and their round trips through the stack's records.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/application/qxlocalizedtextmanager.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/structhelpers.h"
#include "core/types/textlist.h"
#include "qx_memory.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace applicationrecords_test {

namespace {

// Builds filled sample records, sends them through the stack's extension objects and back, and
// checks how compare ranks records whose fields disagree. Application supplies part of Endpoint
// and Session, Policy part of Endpoint, and RoundTrip takes the wrapping call as a lambda because
// its signature differs between records. Tests on the fixture run between creation and destruction
// of the localized text manager; the plain tests run without that step. Further tests cover who
// owns returned lists, setting a record from itself, growing an array and resetting a
// configuration. sign reduces a compare result to -1, 0 or 1, so its size does not matter.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

class ApplicationRecords : public StackTest::Fixture {
protected:
    // The assertion is fatal, so the body of a test does not start when the manager cannot be
    // created.
    void SetUp() override { ASSERT_EQ(code(QxLocalizedTextManager::create()), OpcUa_Good); }
    void TearDown() override { QxLocalizedTextManager::destroy(); }
};

// The length always travels beside the pointer: a length of 1 or 2 takes a prefix of the same
// array, which the signature order relies on.
const unsigned char kBytes[] = {1, 2, 3, 0xFF};

// Mixes set, absent and nested content, so that a conversion which drops a field or turns a null
// into an empty text shows up in the comparison.
ApplicationDescriptionStruct Application() {
    ApplicationDescriptionStruct a;
    a.setApplicationUri("urn:app");
    a.setProductUri("urn:product");
    a.m_applicationName = LocalizedTextStruct("Anwendung", "de");
    a.m_applicationType = 2;
    a.setGatewayServerUri(nullptr);
    a.setDiscoveryProfileUri("urn:profile");
    // The null entry counts towards the 3. It sits in the middle, so a conversion that stopped at
    // the first null would lose the last URL.
    const char* urls[] = {"opc.tcp://127.0.0.1:4840", nullptr, "opc.tcp://[::1]:4840"};
    a.setDiscoveryUrls(3, urls);
    return a;
}

// Two calls with the same arguments give equal but separate records, which lets tests build the
// expected value afresh instead of keeping a pointer to the original.
UserTokenPolicyStruct Policy(const char* id, int type) {
    UserTokenPolicyStruct p;
    p.setPolicyId(id);
    p.m_tokenType = type;
    p.setSecurityPolicyUri("http://opcfoundation.org/UA/SecurityPolicy#None");
    return p;
}

EndpointDescriptionStruct Endpoint() {
    EndpointDescriptionStruct e;
    e.setEndpointUrl("opc.tcp://127.0.0.1:4840");
    // The temporary dies at the end of this statement, so the endpoint has to hold the texts and
    // the URL list itself from here on.
    e.m_server = Application();
    e.setServerCertificate(4, kBytes);
    e.m_securityMode = 3;
    e.setSecurityPolicy("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    // Both policies are appended one at a time, so the array and its count come from the growing
    // path and not from a direct assignment.
    e.addUserIdentityToken(Policy("anonymous", 0));
    e.addUserIdentityToken(Policy("user", 1));
    e.setTransportProfile("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    e.m_securityLevel = 7;
    return e;
}

// Sets fields near the start and the last service counter. The two counters hold different pairs,
// (10, 1) and (3, 2), so a shifted or swapped mapping cannot go unnoticed.
SessionDiagnosticsDataTypeStruct Session() {
    SessionDiagnosticsDataTypeStruct s;
    s.m_sessionId.setString_API(1, "session");
    StructHelpers::CopyString(s.m_sessionName, "name");
    s.m_clientDescription = Application();
    const char* locales[] = {"de", nullptr, "en"};
    // Copy receives the count and the array together because the two describe one list and must
    // stay in step.
    TextList::Copy(s.m_noOfLocaleIds, s.m_localeIds, 3, locales);
    s.m_actualSessionTimeout = 60000;
    s.m_clientConnectionTime.setValue(1234);
    s.m_totalRequestCount = ServiceCounterDataTypeStruct(10, 1);
    s.m_unregisterNodesCount = ServiceCounterDataTypeStruct(3, 2);
    return s;
}

// Wraps the record, checks the type id, converts the body back and compares.
template <typename T, typename Stack>
void RoundTrip(const T& record, unsigned int typeId,
               std::function<tagEnumStatusCode(const T&, OpcUa_ExtensionObject&)> wrap) {
    // A fatal assertion in here leaves just this helper, not the calling test, so the caller still
    // goes on to its next record.
    OpcUa_ExtensionObject wrapped;
    OpcUa_ExtensionObject_Initialize(&wrapped);
    // wrap must fill the object with an encodeable body of type Stack; the checks below read it on
    // that understanding.
    ASSERT_EQ(code(wrap(record, wrapped)), OpcUa_Good);
    EXPECT_EQ(wrapped.TypeId.NodeId.Identifier.Numeric, typeId);
    EXPECT_EQ(wrapped.TypeId.NodeId.NamespaceIndex, 0);
    EXPECT_EQ(wrapped.Encoding, OpcUa_ExtensionObjectEncoding_EncodeableObject);
    // Fatal, since the next step dereferences the body. The cast there is unchecked, so the Stack
    // argument has to be the type that wrap really stores.
    ASSERT_NE(wrapped.Body.EncodeableObject.Object, nullptr);
    // Starts from a default record, so whatever equals the original afterwards was either read
    // from the body or already a default.
    T back;
    ASSERT_EQ(code(back.set(*static_cast<const Stack*>(wrapped.Body.EncodeableObject.Object))), OpcUa_Good);
    EXPECT_TRUE(back == record);
    T copy(record);
    EXPECT_TRUE(copy == record);
    // The source is also the target here: set must not release its own texts and arrays before it
    // has read them.
    EXPECT_EQ(code(copy.set(copy)), OpcUa_Good);
    EXPECT_TRUE(copy == record);
    // Releases the body while back and copy are still alive. Their destructors run later, so
    // neither may share memory with it.
    OpcUa_ExtensionObject_Clear(&wrapped);
}

// The wrapping call takes the locale list for records that hold a localized text, directly or
// through a nested record; the others are wrapped without it. The number passed beside each record
// is the numeric type id expected on the wrapped object.
TEST_F(ApplicationRecords, RoundTripsThroughTheStackRecords) {
    // This is the language of both localized texts used below, "Anwendung" and "Wartung", so the
    // requested locale matches what the records hold.
    const std::vector<std::string> locales = {"de"};
    RoundTrip<ApplicationDescriptionStruct, OpcUa_ApplicationDescription>(
        Application(), 310, [&](const ApplicationDescriptionStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x, locales);
        });
    RoundTrip<EndpointDescriptionStruct, OpcUa_EndpointDescription>(
        Endpoint(), 314, [&](const EndpointDescriptionStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x, locales);
        });
    BuildInfoStruct build;
    build.setProductUri("urn:product");
    build.setManufacturerName("Ostrik");
    build.setSoftwareVersion("5.53.0");
    // Larger than 32 bits with a nonzero low half, so both halves of the stack's split date have
    // to survive. The small times 1 and 1234 elsewhere fill the low half alone.
    build.setBuildDate(DateTimeStruct(133000000000000000ull));
    RoundTrip<BuildInfoStruct, OpcUa_BuildInfo>(
        build, 340, [](const BuildInfoStruct& r, OpcUa_ExtensionObject& x) { return r.getOpcUaExtensionObject(x); });
    ServerStatusDataTypeStruct status;
    status.m_startTime.setValue(1);
    status.m_state = 1;
    // Reuses the record that has just passed on its own, so a failure here points at the nesting
    // or at the status fields.
    status.m_buildInfo = build;
    status.m_secondsTillShutdown = 5;
    status.m_shutdownReason = LocalizedTextStruct("Wartung", "de");
    RoundTrip<ServerStatusDataTypeStruct, OpcUa_ServerStatusDataType>(
        status, 864, [&](const ServerStatusDataTypeStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x, locales);
        });
    ServerDiagnosticsSummaryDataTypeStruct summary;
    summary.m_serverViewCount = 1;
    // The last of the twelve counters; together with the view count it catches a copy that ends
    // early.
    summary.m_rejectedRequestsCount = 12;
    RoundTrip<ServerDiagnosticsSummaryDataTypeStruct, OpcUa_ServerDiagnosticsSummaryDataType>(
        summary, 861, [](const ServerDiagnosticsSummaryDataTypeStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x);
        });
    RoundTrip<ServiceCounterDataTypeStruct, OpcUa_ServiceCounterDataType>(
        ServiceCounterDataTypeStruct(4, 2), 873,
        [](const ServiceCounterDataTypeStruct& r, OpcUa_ExtensionObject& x) { return r.getOpcUaExtensionObject(x); });
    RoundTrip<SessionDiagnosticsDataTypeStruct, OpcUa_SessionDiagnosticsDataType>(
        Session(), 867, [&](const SessionDiagnosticsDataTypeStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x, locales);
        });
    SessionSecurityDiagnosticsDataTypeStruct security;
    // A numeric session id, where Session uses a string one, so both kinds of identifier pass
    // through the conversion.
    security.m_sessionId.setNumeric_API(1, 9);
    StructHelpers::CopyString(security.m_clientUserIdOfSession, "operator");
    const char* history[] = {"anonymous", "operator"};
    TextList::Copy(security.m_noOfClientUserIdHistory, security.m_clientUserIdHistory, 2, history);
    StructHelpers::CopyString(security.m_transportProtocol, "opc.tcp");
    security.m_securityMode = 2;
    security.m_clientCertificate.init(4, kBytes);
    RoundTrip<SessionSecurityDiagnosticsDataTypeStruct, OpcUa_SessionSecurityDiagnosticsDataType>(
        security, 870, [](const SessionSecurityDiagnosticsDataTypeStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x);
        });
    SubscriptionDiagnosticsDataTypeStruct subscription;
    subscription.m_sessionId.setNumeric_API(1, 9);
    subscription.m_subscriptionId = 3;
    // The half cannot be held by an integer: a conversion through one would come back as 250 and
    // fail the comparison.
    subscription.m_publishingInterval = 250.5;
    subscription.m_priority = 4;
    // Has to be 1 and not merely nonzero: set stores a 2 as 1, so a record holding 2 would differ
    // from what comes back.
    subscription.m_publishingEnabled = 1;
    subscription.m_eventQueueOverFlowCount = 17;
    RoundTrip<SubscriptionDiagnosticsDataTypeStruct, OpcUa_SubscriptionDiagnosticsDataType>(
        subscription, 876, [](const SubscriptionDiagnosticsDataTypeStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x);
        });
    SignatureDataStruct signature;
    signature.setSignature(4, kBytes);
    signature.setAlgorithm("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    RoundTrip<SignatureDataStruct, OpcUa_SignatureData>(
        signature, 458,
        [](const SignatureDataStruct& r, OpcUa_ExtensionObject& x) { return r.getOpcUaExtensionObject(x); });
    // Its signature stays unset, which sends an empty nested record through the conversion.
    SignedSoftwareCertificateStruct software;
    software.m_certificateData.init(4, kBytes);
    RoundTrip<SignedSoftwareCertificateStruct, OpcUa_SignedSoftwareCertificate>(
        software, 346, [](const SignedSoftwareCertificateStruct& r, OpcUa_ExtensionObject& x) {
            return r.getOpcUaExtensionObject(x);
        });
    AggregateConfigurationStruct aggregate;
    aggregate.m_percentDataBad = 80;
    aggregate.m_useSlopedExtrapolation = 1;
    RoundTrip<AggregateConfigurationStruct, OpcUa_AggregateConfiguration>(
        aggregate, 950,
        [](const AggregateConfigurationStruct& r, OpcUa_ExtensionObject& x) { return r.getOpcUaExtensionObject(x); });
    RoundTrip<UserTokenPolicyStruct, OpcUa_UserTokenPolicy>(
        Policy("p", 1), 306,
        [](const UserTokenPolicyStruct& r, OpcUa_ExtensionObject& x) { return r.getOpcUaExtensionObject(x); });
}

// In most pairs the deciding field contradicts a later one or stands alone, so the sign of compare
// tells which field was looked at.
TEST(ApplicationRecordOrders, Quirks) {
    // Priority decides before PublishingInterval.
    SubscriptionDiagnosticsDataTypeStruct a, b;
    a.m_priority = 1;
    // By interval a would be the larger, 1000 against 10; by priority it is the smaller, 1 against
    // 2. The negative result shows that priority comes first.
    a.m_publishingInterval = 1000;
    b.m_priority = 2;
    b.m_publishingInterval = 10;
    EXPECT_LT(a.compare(&b), 0);
    EXPECT_TRUE(b > a);
    // The signature decides before the algorithm.
    SignatureDataStruct small, large;
    // The signatures are {1} and {1, 2}, so the shorter is a prefix of the longer, while the
    // algorithms "z" and "a" point the other way.
    small.setSignature(1, kBytes);
    small.setAlgorithm("z");
    large.setSignature(2, kBytes);
    large.setAlgorithm("a");
    EXPECT_LT(small.compare(&large), 0);
    // A NaN timeout passes on to the next field.
    SessionDiagnosticsDataTypeStruct nan, plain;
    // NaN is neither less nor greater than 5, so neither test decides and compare moves on. A
    // result of 0 therefore does not mean that the timeouts are equal.
    nan.m_actualSessionTimeout = std::numeric_limits<double>::quiet_NaN();
    plain.m_actualSessionTimeout = 5;
    EXPECT_EQ(nan.compare(&plain), 0);
    plain.m_maxResponseMessageSize = 1;
    EXPECT_LT(nan.compare(&plain), 0);
    // The last of the twelve counters still decides.
    ServerDiagnosticsSummaryDataTypeStruct s1, s2;
    s2.m_rejectedRequestsCount = 1;
    // Asked in both directions, so the order is also shown to be antisymmetric for this field.
    EXPECT_EQ(sign(s1.compare(&s2)), -1);
    EXPECT_EQ(sign(s2.compare(&s1)), 1);
    // The last of the 28 service counters and of the 23 subscription counters too.
    SessionDiagnosticsDataTypeStruct d1, d2;
    // The difference lies inside a nested counter, so compare has to descend into it after finding
    // the earlier fields equal.
    d2.m_unregisterNodesCount.m_errorCount = 1;
    EXPECT_LT(d1.compare(&d2), 0);
    SubscriptionDiagnosticsDataTypeStruct c1, c2;
    c2.m_eventQueueOverFlowCount = 1;
    EXPECT_LT(c1.compare(&c2), 0);
    // An absent text sorts before any text.
    ApplicationDescriptionStruct absent, present;
    // An empty text is a present one. The other record keeps its null, and null against "" gives a
    // negative result.
    present.setGatewayServerUri("");
    EXPECT_LT(absent.compare(&present), 0);
}

// A stack boolean is a byte and may hold any nonzero value. set reduces it to 1, so that compare
// and equality do not tell two kinds of true apart.
TEST_F(ApplicationRecords, BooleansOfTwoAreStoredAsOne) {
    OpcUa_AggregateConfiguration stack;
    // Must come before the assignments, because it gives the fields not set below a defined
    // content for set to read.
    OpcUa_AggregateConfiguration_Initialize(&stack);
    stack.UseServerCapabilitiesDefaults = 2;
    stack.TreatUncertainAsBad = 2;
    stack.UseSlopedExtrapolation = 2;
    stack.PercentDataBad = 200;
    stack.PercentDataGood = 3;
    AggregateConfigurationStruct aggregate;
    ASSERT_EQ(code(aggregate.set(stack)), OpcUa_Good);
    EXPECT_EQ(aggregate.m_useServerCapabilitiesDefaults, 1);
    EXPECT_EQ(aggregate.m_treatUncertainAsBad, 1);
    EXPECT_EQ(aggregate.m_useSlopedExtrapolation, 1);
    // The percentage passes unchanged: set applies no upper limit of 100.
    EXPECT_EQ(aggregate.m_percentDataBad, 200);
    EXPECT_EQ(aggregate.m_percentDataGood, 3);
    OpcUa_SubscriptionDiagnosticsDataType subscription;
    OpcUa_SubscriptionDiagnosticsDataType_Initialize(&subscription);
    subscription.PublishingEnabled = 2;
    SubscriptionDiagnosticsDataTypeStruct record;
    ASSERT_EQ(code(record.set(subscription)), OpcUa_Good);
    EXPECT_EQ(record.m_publishingEnabled, 1);
}

TEST(ApplicationDescription, DiscoveryUrlsAreHandedOutAsCopies) {
    ApplicationDescriptionStruct empty;
    // Count and pointer start with wrong, non-null content, so the checks prove that the call
    // writes both even for an empty list.
    unsigned int count = 7;
    // Merely a non-null marker. It must never be followed or freed, just overwritten.
    char** urls = reinterpret_cast<char**>(&count);
    ASSERT_EQ(code(empty.getDiscoveryUrls(count, urls)), OpcUa_Good);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(urls, nullptr);

    ApplicationDescriptionStruct app;
    const char* three[] = {"a", "b", "c"};
    ASSERT_EQ(code(app.setDiscoveryUrls(3, three)), OpcUa_Good);
    ASSERT_EQ(code(app.getDiscoveryUrls(count, urls)), OpcUa_Good);
    ASSERT_EQ(count, 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_STREQ(urls[i], three[i]);
        // Equal text at a different address: the caller owns each string and frees it without
        // touching the record.
        EXPECT_NE(urls[i], app.m_discoveryUrls[i]);
        QxFreeMemory(urls[i]);
    }
    // The array is an allocation of its own and goes last, since the loop still reads the string
    // pointers from it.
    QxFreeMemory(urls);
    // Setting the list from itself keeps it.
    ASSERT_EQ(code(app.setDiscoveryUrls(app.m_noOfDiscoveryUrls, app.m_discoveryUrls)), OpcUa_Good);
    // The source list was the record's own, so the setter had to copy it before releasing it. The
    // last entry shows that the whole list came through.
    EXPECT_STREQ(app.m_discoveryUrls[2], "c");
    // A count of 0 with a null list is valid input and clears the stored pointer as well.
    ASSERT_EQ(code(app.setDiscoveryUrls(0, nullptr)), OpcUa_Good);
    EXPECT_EQ(app.m_discoveryUrls, nullptr);
}

TEST(EndpointDescription, AddUserIdentityTokenKeepsTheFirst) {
    EndpointDescriptionStruct endpoint;
    ASSERT_EQ(code(endpoint.addUserIdentityToken(Policy("first", 0))), OpcUa_Good);
    ASSERT_EQ(endpoint.m_noOfUserIdentityTokens, 1u);
    ASSERT_EQ(code(endpoint.addUserIdentityToken(Policy("second", 1))), OpcUa_Good);
    ASSERT_EQ(endpoint.m_noOfUserIdentityTokens, 2u);
    EXPECT_TRUE(endpoint.m_userIdentityTokens[0] == Policy("first", 0));
    EXPECT_TRUE(endpoint.m_userIdentityTokens[1] == Policy("second", 1));
    // A policy of the endpoint's own survives the growth it causes.
    ASSERT_EQ(code(endpoint.addUserIdentityToken(endpoint.m_userIdentityTokens[0])), OpcUa_Good);
    // Compared with a fresh Policy, since the growth may have moved element 0 to another address.
    EXPECT_TRUE(endpoint.m_userIdentityTokens[2] == Policy("first", 0));
    EndpointDescriptionStruct copy(endpoint);
    EXPECT_TRUE(copy == endpoint);
    // Raises the type from 1 to 2 in the copy alone. If both endpoints shared one array they would
    // still be equal, so the copy ranking higher proves separate arrays.
    copy.m_userIdentityTokens[1].m_tokenType = 2;
    EXPECT_TRUE(copy > endpoint);
}

TEST(PkiStoreConfiguration, InitializeEmptiesIt) {
    PkiStoreConfigurationStruct config;
    StructHelpers::CopyString(config.m_certificateTrustListLocation, "/pki/trusted");
    StructHelpers::CopyString(config.m_rejectedCertificateLocation, "/pki/rejected");
    config.m_suppressedCertificateChecks = 0x40;
    config.m_revocationCheckOptions = 2;
    config.m_checkUrlMatch = 1;
    // Taken before the reset, so it must own its two paths in order to stay intact for the last
    // check.
    PkiStoreConfigurationStruct copy(config);
    EXPECT_TRUE(copy == config);
    config.initialize_API();
    EXPECT_TRUE(config == PkiStoreConfigurationStruct());
    EXPECT_EQ(config.m_certificateTrustListLocation, nullptr);
    EXPECT_EQ(config.m_revocationCheckOptions, 0);
    // The reset record has a null trust list where the copy has a path, and null sorts first.
    EXPECT_LT(config.compare(&copy), 0);
}

}  // namespace

}  // namespace applicationrecords_test
