// The flat functions of the application, server endpoints, the address space root and the construct family.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxApplicationApi.h"
#include "capi/QxServerAddressSpaceRootApi.h"
#include "capi/QxServerConstruct.h"
#include "capi/QxServerEndpointApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverendpoint.h"
#include "core/server/qxservervariable.h"
#include "core/types/aggregateconfigurationstruct.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/servicestructs.h"
#include "core/types/structhelpers.h"
#include "core/types/usertokenpolicystruct.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "qx_enumerations.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "test_status.h"
#include "../utils/log_capture.h"

namespace serverobjects_test {

// The C records that callers fill in place have the core's layout.
#define SERVEROBJECTS_SAME_FIELD(cType, coreType, cField, coreField)                      \
    static_assert(offsetof(cType, cField) == offsetof(coreType, coreField), #cField);    \
    static_assert(sizeof(cType::cField) == sizeof(coreType::coreField), #cField " size")
// The tests below cast a filled C record straight to the core struct, so the two must agree byte
// for byte. The size check on the whole record catches a field added at the end of one side, which
// the checks on single fields would miss.
static_assert(sizeof(QxUserTokenPolicy) == sizeof(UserTokenPolicyStruct), "user token policy");
// Each check pins offset and size under a pair of names. Two fields of equal size that swap places
// on one side keep the record's total size, but their offsets no longer match and the build stops
// here.
SERVEROBJECTS_SAME_FIELD(QxUserTokenPolicy, UserTokenPolicyStruct, policyId, m_policyId);
SERVEROBJECTS_SAME_FIELD(QxUserTokenPolicy, UserTokenPolicyStruct, tokenType, m_tokenType);
SERVEROBJECTS_SAME_FIELD(QxUserTokenPolicy, UserTokenPolicyStruct, issuedTokenType, m_issuedTokenType);
SERVEROBJECTS_SAME_FIELD(QxUserTokenPolicy, UserTokenPolicyStruct, issuerEndpointUrl, m_issuerEndpointUrl);
SERVEROBJECTS_SAME_FIELD(QxUserTokenPolicy, UserTokenPolicyStruct, securityPolicyUri, m_securityPolicyUri);
static_assert(sizeof(QxAccessPattern) == sizeof(AccessPatternStruct), "access pattern");
SERVEROBJECTS_SAME_FIELD(QxAccessPattern, AccessPatternStruct, accessField, m_accessField);
SERVEROBJECTS_SAME_FIELD(QxAccessPattern, AccessPatternStruct, key, m_key);
SERVEROBJECTS_SAME_FIELD(QxAccessPattern, AccessPatternStruct, name, m_name);
static_assert(sizeof(QxLocalizedText) == sizeof(LocalizedTextStruct) &&
                  alignof(QxLocalizedText) == alignof(LocalizedTextStruct),
              "localized text");
SERVEROBJECTS_SAME_FIELD(QxLocalizedText, LocalizedTextStruct, textId, m_textId);
SERVEROBJECTS_SAME_FIELD(QxLocalizedText, LocalizedTextStruct, fromStack, m_fromStack);
SERVEROBJECTS_SAME_FIELD(QxLocalizedText, LocalizedTextStruct, mergeOnCopy, m_mergeOnCopy);
SERVEROBJECTS_SAME_FIELD(QxLocalizedText, LocalizedTextStruct, emptyParts, m_emptyParts);
// ValidateCertificateReadsAStoreConfigurationFilledInPlace passes a QxByteString as a
// ByteStringStruct by cast. Length and data pointer must therefore sit at the same offsets, or the
// core would take part of one for the other.
static_assert(sizeof(QxByteString) == sizeof(ByteStringStruct) && alignof(QxByteString) == alignof(ByteStringStruct),
              "byte string");
SERVEROBJECTS_SAME_FIELD(QxByteString, ByteStringStruct, length, m_length);
SERVEROBJECTS_SAME_FIELD(QxByteString, ByteStringStruct, data, m_pData);
static_assert(sizeof(QxApplicationDescription) == sizeof(ApplicationDescriptionStruct) &&
                  alignof(QxApplicationDescription) == alignof(ApplicationDescriptionStruct),
              "application description");
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, applicationUri, m_applicationUri);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, productUri, m_productUri);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, applicationName, m_applicationName);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, applicationType, m_applicationType);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, gatewayServerUri, m_gatewayServerUri);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, discoveryProfileUri,
                         m_discoveryProfileUri);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, discoveryUrlCount,
                         m_noOfDiscoveryUrls);
SERVEROBJECTS_SAME_FIELD(QxApplicationDescription, ApplicationDescriptionStruct, discoveryUrls, m_discoveryUrls);
static_assert(sizeof(QxEndpointDescription) == sizeof(EndpointDescriptionStruct) &&
                  alignof(QxEndpointDescription) == alignof(EndpointDescriptionStruct),
              "endpoint description");
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, endpointUrl, m_endpointUrl);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, server, m_server);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, serverCertificate, m_serverCertificate);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, securityMode, m_securityMode);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, securityPolicyUri, m_securityPolicyUri);
// The count and the array pointer belong together: a count read from a shifted offset would make
// the reader walk past the end of the array. Both are pinned separately for this reason.
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, userIdentityTokenCount,
                         m_noOfUserIdentityTokens);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, userIdentityTokens, m_userIdentityTokens);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, transportProfileUri,
                         m_transportProfileUri);
SERVEROBJECTS_SAME_FIELD(QxEndpointDescription, EndpointDescriptionStruct, securityLevel, m_securityLevel);
// The certificate store test initialises this record by position, in the order of the checks
// below. A field moved in the C header needs those initialisers moved with it, even if the core
// struct moves in step.
static_assert(sizeof(QxPkiStoreConfiguration) == sizeof(PkiStoreConfigurationStruct) &&
                  alignof(QxPkiStoreConfiguration) == alignof(PkiStoreConfigurationStruct),
              "certificate store configuration");
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, certificateTrustListLocation,
                         m_certificateTrustListLocation);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, issuerCertificateListLocation,
                         m_issuerCertificateListLocation);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, certificateRevocationListLocation,
                         m_certificateRevocationListLocation);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, rejectedCertificateLocation,
                         m_rejectedCertificateLocation);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, suppressedCertificateChecks,
                         m_suppressedCertificateChecks);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, revocationCheckOptions,
                         m_revocationCheckOptions);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, allowProxyCertificates,
                         m_allowProxyCertificates);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, checkSelfSignedSignature,
                         m_checkSelfSignedSignature);
SERVEROBJECTS_SAME_FIELD(QxPkiStoreConfiguration, PkiStoreConfigurationStruct, checkUrlMatch, m_checkUrlMatch);
#undef SERVEROBJECTS_SAME_FIELD

// Unsigned copies of the status codes, so that the gtest comparisons with the unsigned status outs
// do not mix signedness.
constexpr unsigned int cGood = OpcUa_Good;
constexpr unsigned int cInternal = OpcUa_BadInternalError;
constexpr unsigned int cInvalidArgument = OpcUa_BadInvalidArgument;
constexpr unsigned int cInvalidState = OpcUa_BadInvalidState;
// Preset for a status out before a call. It equals none of the expected codes, and its top bit is
// clear, so a call that forgets to write the status fails both the exact comparisons and the tests
// of the bad bit.
constexpr unsigned int cUnset = 0x12345678u;
// These values go into m_applicationType as they are, so they must stay the numbers of the OPC UA
// application type: 0 for a server, 1 for a client.
enum : int { Server = 0, Client = 1 };
const char* const cNonePolicy = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const cBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

// An endpoint that can be marked open without the stack, as far as its setters see it.
class OpenableEndpoint : public QxServerEndpoint {
public:
    using QxServerEndpoint::openWithoutStack;
};

/* The statics up with a fresh application as the singleton, and the Api and
 * Core records captured at every level. */
class FlatServerObjects : public testing::Test {
protected:
    // The statics come up before the application is built. The test's object is then put in as the
    // singleton, so QxBApplicationGetHandle and application() name the same instance. Trace level
    // All is needed because the tests look for Info entry records as well as Error ones.
    void SetUp() override {
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        m_app = new QxApplication();
        QxApplication::m_instance = m_app.get();
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
    }
    // Runs in the reverse order of SetUp. Stop is harmless on an application that never started,
    // but uninitialize answers BadInvalidState when there was no initialize, hence the test before
    // it. The application is let go while the statics are still up, and the address space root is
    // dropped so that the next test does not inherit it.
    void TearDown() override {
        m_app->stop_API();
        if (m_app->isInitialized()) m_app->uninitialize_API();
        QxApplication::m_instance = nullptr;
        m_app = nullptr;
        Statics::uninit();
        QxServerAddressSpaceRoot::m_instance = nullptr;
    }
    // A void* carries no type, so handle and object must agree on one base class. Going through
    // ApiObject* first gives the address that a later cast from void* back to ApiObject* expects;
    // a QxApplication* turned directly into void* need not be the same address.
    void* application() { return static_cast<ApiObject*>(m_app.get()); }
    // Initializes the fixture's application through the flat function and hands back the status
    // out, not the return value. The return value is expected to be 0 even when the status is a
    // refusal, so a caller can use this helper for the failing second initialize too.
    unsigned int initialize(int type) {
        ApplicationDescriptionStruct description;
        StructHelpers::CopyString(description.m_applicationUri, "urn:test:flat");
        description.m_applicationType = type;
        unsigned int status = cUnset;
        EXPECT_EQ(QxBApplicationInitialize(application(), &description, &status), 0u);
        return status;
    }
    // Compares level and whole text, so the trailing space in entry records such as
    // "Application::stop(...) " matters. Records pile up until m_log.clear(), so a test must clear
    // first if it wants to tie a record to one particular call.
    bool has(unsigned int level, const std::string& message) {
        for (const CapturedRecord& record : m_log.records())
            if (record.level == level && record.message == message) return true;
        return false;
    }
    // Counts the records at level Error since the last clear; each comparison adds 0 or 1.
    int errors() {
        int n = 0;
        for (const CapturedRecord& record : m_log.records()) n += record.level == NaltoUtil::TraceLevel::Error;
        return n;
    }

    // gtest builds a new fixture for each test, so no test sees records captured by another one's
    // object.
    LogCapture m_log;
    // The test's own counted reference. It keeps the object behind application() alive for the
    // whole test, whatever the flat calls do with their references.
    KwCmnPointer<QxApplication> m_app;
};

}  // namespace serverobjects_test

using serverobjects_test::FlatServerObjects;
using serverobjects_test::OpenableEndpoint;
using serverobjects_test::cGood;
using serverobjects_test::cInternal;
using serverobjects_test::cInvalidArgument;
using serverobjects_test::cInvalidState;
using serverobjects_test::cUnset;

TEST_F(FlatServerObjects, ApplicationHandleAddsAReferenceOnlyWhenAsked) {
    // The count is taken as a baseline because the fixture and the singleton are set up outside
    // this test. What is checked is the change: none for false, plus one for true, and back again
    // after the release.
    const long before = m_app->getRefCount();
    EXPECT_EQ(QxBApplicationGetHandle(false), application());
    EXPECT_EQ(QxBApplicationGetHandle(false), application());
    EXPECT_EQ(m_app->getRefCount(), before);
    EXPECT_EQ(QxBApplicationGetHandle(true), application());
    EXPECT_EQ(m_app->getRefCount(), before + 1);
    QxBApplicationReleaseHandle(application());
    EXPECT_EQ(m_app->getRefCount(), before);
    // Releasing a null handle is accepted and must leave the application's count alone.
    QxBApplicationReleaseHandle(nullptr);
    EXPECT_EQ(m_app->getRefCount(), before);
}

/* Each traced operation of the application: the entry record, the status
 * written into the status out, the error record only for a bad one, and a
 * null handle or status pointer answered without a dereference. */
TEST_F(FlatServerObjects, ApplicationLifeCycleAnswersAndRecords) {
    // Uninitialize without a preceding initialize is refused. The refusal travels in the status
    // out while the function itself returns 0, a split that holds for the status-out functions
    // used here as long as the status pointer is not null.
    unsigned int status = cUnset;
    EXPECT_EQ(QxBApplicationUninitialize(application(), &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::uninitialize(...) "));
    // The error record is put together from a fixed prefix, the operation's entry text and the
    // name of the status code, so a change to any of the three breaks this comparison.
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, "Error result from API call Application::uninitialize(...) BadInvalidState"));

    // Without this clear the Error record of the refused uninitialize would still be there and
    // errors() below would read 1 instead of 0.
    m_log.clear();
    status = cUnset;
    EXPECT_EQ(QxBApplicationStop(application(), &status), 0u);
    EXPECT_EQ(status, cGood);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::stop(...) "));
    EXPECT_EQ(errors(), 0) << "stop without start";

    // Before initialize the type reads Server: no client session.
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    void* sessionHandle = static_cast<ApiObject*>(session.get());
    status = cUnset;
    EXPECT_EQ(QxBApplicationAddSession(application(), sessionHandle, &status), 0u);
    EXPECT_EQ(status, cInvalidState);

    // Missing handle or status pointer.
    EXPECT_EQ(QxBApplicationStart(application(), nullptr), cInternal);
    // With a null status pointer, as in the call above, the return value is the one way left to
    // report the error. With a null handle but a usable status pointer, the error goes into the
    // status and the function returns 0.
    status = cUnset;
    EXPECT_EQ(QxBApplicationStart(nullptr, &status), 0u);
    EXPECT_EQ(status, cInternal);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, "Error result from API call Application::start(...) BadInternalError"));
    // Neither of the two malformed start calls may have got as far as starting the application.
    EXPECT_FALSE(m_app->isStarted());

    ASSERT_EQ(initialize(serverobjects_test::Client), cGood);
    // Cleared between the two initialize calls, so that the entry and error records found below
    // must come from the second, refused one.
    m_log.clear();
    EXPECT_EQ(initialize(serverobjects_test::Client), cInvalidState);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::initialize(...) "));
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, "Error result from API call Application::initialize(...) BadInvalidState"));

    m_log.clear();
    status = cUnset;
    EXPECT_EQ(QxBApplicationAddSession(application(), sessionHandle, &status), 0u);
    EXPECT_EQ(status, cGood);
    // A duplicate add is refused with BadEntryExists. The reference count of 1 at the end also
    // shows that the refused add kept no extra reference to the session.
    EXPECT_EQ(QxBApplicationAddSession(application(), sessionHandle, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadEntryExists));
    // Preset to a value the list cannot have here, so a count that is not written shows up.
    unsigned int count = 7;
    void** sessions = nullptr;
    EXPECT_EQ(QxBApplicationGetSessions(application(), &count, &sessions), cGood);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::getSessions(...) "));
    ASSERT_EQ(count, 1u) << "the second add left the list as it was";
    EXPECT_EQ(sessions[0], sessionHandle);
    // The caller owns both parts of the list: one reference on each entry, given back with
    // QxBRelease, and the array itself, given back with QxFreeMemory. The entries must be released
    // first, since they are read out of the array.
    QxBRelease(sessions[0]);
    QxFreeMemory(sessions);
    // This function has no status out, so a null count pointer or a null handle is reported
    // through the return value.
    EXPECT_EQ(QxBApplicationGetSessions(application(), nullptr, &sessions), cInternal);
    EXPECT_EQ(QxBApplicationGetSessions(nullptr, &count, &sessions), cInternal);

    EXPECT_EQ(QxBApplicationRemoveSession(application(), sessionHandle, &status), 0u);
    EXPECT_EQ(status, cGood);
    // `sessions` still holds the freed array of the first listing. An empty list must overwrite it
    // with null, not just set the count to 0, so that a caller who frees the result does not free
    // the old array twice.
    EXPECT_EQ(QxBApplicationGetSessions(application(), &count, &sessions), cGood);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sessions, nullptr);
    EXPECT_EQ(session->getRefCount(), 1) << "every handed-out and held reference given back";

    // A client application holds no endpoint; redundant sessions have no type condition.
    KwCmnPointer<QxServerEndpoint> endpoint(new QxServerEndpoint());
    EXPECT_EQ(QxBApplicationAddEndpoint(application(), static_cast<ApiObject*>(endpoint.get()), &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    // The null session gets BadInvalidArgument on this client application, where the endpoint
    // above got BadInvalidState. That tells the argument check apart from the check of the
    // application type.
    EXPECT_EQ(QxBApplicationAddRedundantSession(application(), nullptr, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::addRedundantSession(...) "));

    // The same call that failed at the top of the test now answers Good, because an initialize
    // lies between them.
    EXPECT_EQ(QxBApplicationUninitialize(application(), &status), 0u);
    EXPECT_EQ(status, cGood);
}

TEST_F(FlatServerObjects, ApplicationEndpointListHandsOutCountedHandles) {
    // The type must be Server here: the life cycle test shows a client application refusing an
    // endpoint with BadInvalidState.
    ASSERT_EQ(initialize(serverobjects_test::Server), cGood);
    std::vector<KwCmnPointer<QxServerEndpoint>> endpoints{new QxServerEndpoint(), new QxServerEndpoint()};
    unsigned int status = cUnset;
    for (const auto& endpoint : endpoints) {
        EXPECT_EQ(QxBApplicationAddEndpoint(application(), static_cast<ApiObject*>(endpoint.get()), &status), 0u);
        EXPECT_EQ(status, cGood);
    }
    // A duplicate endpoint answers BadInvalidArgument, unlike a duplicate session, which answers
    // BadEntryExists. Callers that tell the two apart rely on this difference.
    EXPECT_EQ(QxBApplicationAddEndpoint(application(), static_cast<ApiObject*>(endpoints[0].get()), &status), 0u);
    EXPECT_EQ(status, cInvalidArgument) << "held already";
    unsigned int count = 0;
    void** handles = nullptr;
    ASSERT_EQ(QxBApplicationGetEndpoints(application(), &count, &handles), cGood);
    ASSERT_EQ(count, 2u);
    // The list is ordered by address and not by the order of adding. Which of the two endpoints
    // was allocated lower is not known, so the loop below accepts either place for each endpoint.
    EXPECT_LT(handles[0], handles[1]) << "in the order of their handles";
    for (const auto& endpoint : endpoints) {
        EXPECT_TRUE(handles[0] == endpoint.get() || handles[1] == endpoint.get());
        EXPECT_EQ(endpoint->getRefCount(), 3) << "the test's, the application's and the list's";
    }
    // Takes each endpoint's count from 3 down to 2, the test's and the application's. The remove
    // below then takes endpoints[1] down to 1, which the last line of the test checks.
    for (unsigned int i = 0; i < count; ++i) QxBRelease(handles[i]);
    QxFreeMemory(handles);
    EXPECT_EQ(QxBApplicationRemoveEndpoint(application(), static_cast<ApiObject*>(endpoints[1].get()), &status), 0u);
    EXPECT_EQ(status, cGood);
    ASSERT_EQ(QxBApplicationGetEndpoints(application(), &count, &handles), cGood);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(handles[0], static_cast<ApiObject*>(endpoints[0].get()));
    QxBRelease(handles[0]);
    QxFreeMemory(handles);
    EXPECT_EQ(endpoints[1]->getRefCount(), 1);
}

TEST_F(FlatServerObjects, ApplicationServicesAndSwitches) {
    unsigned int status = cUnset;
    // Access groups: a second group under a held key is dropped, still Good.
    AccessPatternStruct first, second;
    first.m_key = 5;
    first.setName("first");
    // The position in this array is the index asked for further down: index 0 holds 3 and index 1
    // holds 1. With a length of 2, index 2 is the first one out of range.
    const unsigned char access[] = {3, 1};
    first.setAccessField(2, access);
    second.m_key = 5;
    second.setName("second");
    // The status is Good for both groups, so it does not tell the caller that the second was
    // dropped. The listing below does: one entry, still named "first".
    for (AccessPatternStruct* group : {&first, &second}) {
        status = cUnset;
        EXPECT_EQ(QxBApplicationSetAccessGroup(application(), group, &status), 0u);
        EXPECT_EQ(status, cGood);
    }
    unsigned int count = 0;
    AccessPatternStruct* groups = nullptr;
    EXPECT_EQ(QxBApplicationGetAccessGroups(application(), &count, &groups, &status), 0u);
    EXPECT_EQ(status, cGood);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(groups[0].m_name, "first");
    // clear() gives up what the entry holds, such as its name, before the array is freed.
    // QxFreeMemory takes raw memory and runs no destructor, so the order cannot be turned round.
    groups[0].clear();
    QxFreeMemory(groups);
    EXPECT_EQ(QxBApplicationGetAccessGroups(application(), nullptr, &groups, &status), 0u);
    EXPECT_EQ(status, cInternal);

    struct LevelCase {
        unsigned int index;
        unsigned int status;
        unsigned char level;
    };
    // Group 5 holds the bytes {3, 1}. Index 1 reads the second byte and gives level 1. Index
    // 0xFFFFFFFF is answered with plain Bad, and index 2, one past the end, with BadInternalError;
    // in both failures the level out keeps its preset 0xEE.
    const LevelCase levels[] = {{1, cGood, 1}, {0xFFFFFFFFu, OpcUa_Bad, 0xEE}, {2, cInternal, 0xEE}};
    for (const LevelCase& c : levels) {
        SCOPED_TRACE(c.index);
        m_log.clear();
        unsigned char level = 0xEE;
        status = cUnset;
        EXPECT_EQ(QxBApplicationGetUserAccessLevel(application(), 5, c.index, &level, &status), 0u);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(level, c.level);
        // An equivalence, not just a presence test: the error record must exist for the two
        // failing cases and must be absent for the Good one. The clear at the top of each round
        // keeps one case's record from answering for the next.
        EXPECT_EQ(has(NaltoUtil::TraceLevel::Error, std::string("Error result from API call Application::getUserAccessLevel(...) ") +
                                                        QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(c.status))),
                  c.status != cGood);
    }
    EXPECT_EQ(QxBApplicationGetUserAccessLevel(application(), 5, 1, nullptr, &status), 0u);
    EXPECT_EQ(status, cInternal);

    // A missing file: refused, the path kept for the start.
    EXPECT_EQ(QxBApplicationLoadCertificate(application(), "/nonexistent/flat.der", &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Application::loadCertificate(...) BadInvalidArgument"));
    // Initialize comes after the failed loadCertificate on purpose. The start below can only fail
    // with BadCertificateInvalid if the path survived both the refusal and the initialize.
    ASSERT_EQ(initialize(serverobjects_test::Server), cGood);
    EXPECT_EQ(QxBApplicationStart(application(), &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadCertificateInvalid)) << "the start tries the kept path";
    EXPECT_FALSE(m_app->isStarted()) << "its threads stopped again";

    // Channel sharing: the entry record comes before the handle test.
    m_log.clear();
    EXPECT_EQ(QxBApplicationSetChannelSharing(nullptr, true), cInternal);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::setEnableChannelSharing(...) "));
    // Any value other than 0 and 1 would do. It lets the test see that the refused getter left the
    // caller's byte alone.
    unsigned char shared = 7;
    EXPECT_EQ(QxBApplicationGetChannelSharing(nullptr, &shared), cInternal);
    EXPECT_EQ(shared, 7);
    // Setting true and then false shows that the switch goes both ways, whichever value it had at
    // first. The getter hands it out as a byte that must be exactly 0 or 1.
    for (const bool share : {true, false}) {
        EXPECT_EQ(QxBApplicationSetChannelSharing(application(), share), cGood);
        EXPECT_EQ(QxBApplicationGetChannelSharing(application(), &shared), cGood);
        EXPECT_EQ(shared, share ? 1 : 0);
    }
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::getEnableChannelSharing(...) "));

    EXPECT_EQ(QxSApplicationSetEnableServiceGroup(nullptr, 1, true), cInternal);
    EXPECT_EQ(QxBApplicationValidateCertificate(nullptr, nullptr, nullptr, nullptr), cInternal);

    // A discovery call that fails hands out nothing.
    unsigned int endpointCount = 9;
    // Deliberately a non-null pointer to something that is not a description. The failing call has
    // to replace it with null itself; it is compared and never followed.
    EndpointDescriptionStruct* descriptions = reinterpret_cast<EndpointDescriptionStruct*>(&endpointCount);
    m_log.clear();
    EXPECT_EQ(QxBApplicationGetEndpointsFromServer(application(), "opc.tcp://127.0.0.1:1", 0, nullptr, &endpointCount,
                                                   &descriptions, &status),
              0u);
    // The top bit of an OPC UA status code marks it as bad. The exact code depends on how the
    // connection attempt fails on the machine, so the bit is tested alone, and the record below is
    // looked up by the name of whatever code came back.
    EXPECT_NE(status & 0x80000000u, 0u);
    EXPECT_EQ(endpointCount, 0u);
    EXPECT_EQ(descriptions, nullptr);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Application::getEndpoints(...) "));
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error,
                    std::string("Error result from API call Application::getEndpoints(...) ") +
                        QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(status))));
    EXPECT_EQ(QxBApplicationGetEndpointsFromServer(application(), "opc.tcp://127.0.0.1:1", 0, nullptr, nullptr,
                                                   &descriptions, &status),
              0u);
    EXPECT_EQ(status, cInternal);
}

/* Endpoint functions on a closed endpoint, then on one marked open: every
 * setter refuses and keeps its value. */
/* A certificate store configuration filled in place through the C header
 * reaches the validation field by field: each case sets the one field whose
 * check answers, the others left as a caller would. */
TEST_F(FlatServerObjects, ValidateCertificateReadsAStoreConfigurationFilledInPlace) {
    // Arrays and not string literals, because the location fields of the C record are pointers to
    // non-const char.
    char tmp[] = "/tmp";
    char missing[] = "/nonexistent/ostrik/store";
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The record only points at `der`, which must outlive it. The const_cast is there because the
    // field is not const.
    QxByteString certificate = {sizeof(der), const_cast<unsigned char*>(der)};
    struct Case {
        const char* name;
        // Nine initialisers by position: trust list, issuer list, revocation list, rejected
        // location, suppressed checks, revocation options, proxy certificates, self-signed
        // signature, URL match. The second case, for instance, sets just the trust list and the
        // last one, and passes no URL.
        QxPkiStoreConfiguration store;
        const char* url;
        // The exact text of the Error record. The six cases share one status code, so this text is
        // what proves that the intended field was read and not a neighbour.
        const char* record;
    } cases[] = {
        {"no trust list", {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0}, "urn:x",
         "Certificate trust list location has not been set."},
        {"URL match without URL", {tmp, nullptr, nullptr, nullptr, 0, 0, 0, 0, 1}, nullptr,
         "No application description given for URL match."},
        {"missing revocation list", {tmp, nullptr, missing, nullptr, 0, 0, 0, 0, 0}, "urn:x",
         "Certificate revocation list location does not exist"},
        {"missing trust list", {missing, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0}, "urn:x",
         "Certificate trust list location does not exist"},
        {"missing issuer list", {tmp, missing, nullptr, nullptr, 0, 0, 0, 0, 0}, "urn:x",
         "Certificate issuer certificates list location does not exist"},
        {"revocation checks without list", {tmp, nullptr, nullptr, nullptr, 0, 0x0600, 0, 0, 0}, "urn:x",
         "Failed to open the revocation list location ''"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        // The answer comes back as the return value, since this function has no status out. The
        // cast in the arguments holds because of the layout checks at the top of the file.
        EXPECT_EQ(QxBApplicationValidateCertificate(application(),
                                                    reinterpret_cast<const PkiStoreConfigurationStruct*>(&c.store),
                                                    reinterpret_cast<const ByteStringStruct*>(&certificate), c.url),
                  cInvalidArgument);
        EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, c.record));
        // Exactly one Error record: the validation stops at the first check that fails, and no
        // general "Error result from API call" record at that level follows it.
        EXPECT_EQ(errors(), 1);
    }
    // Every check passed: the certificate itself is judged, and found wanting.
    QxPkiStoreConfiguration store = {tmp, nullptr, nullptr, nullptr, 0, 0, 0, 0, 1};
    // The store above differs from the "URL match without URL" case just in the call: the URL is
    // now given, so that check passes as well.
    m_log.clear();
    const unsigned int status =
        QxBApplicationValidateCertificate(application(), reinterpret_cast<const PkiStoreConfigurationStruct*>(&store),
                                          reinterpret_cast<const ByteStringStruct*>(&certificate), "urn:x");
    // Which bad code the certificate earns is left open. Taken with the next line, it proves that
    // the validation got beyond the argument checks, all of which answer BadInvalidArgument.
    EXPECT_NE(status & 0x80000000u, 0u);
    EXPECT_NE(status, cInvalidArgument) << "no argument check failed";
}

// The test runs in two halves around openWithoutStack(). The first sets values on a closed
// endpoint; the second tries each setter again, expects BadInvalidState, and reads the first
// half's values back.
TEST_F(FlatServerObjects, EndpointConfigurationWhileClosedAndOpen) {
    KwCmnPointer<OpenableEndpoint> core(new OpenableEndpoint());
    void* endpoint = static_cast<ApiObject*>(core.get());
    unsigned int status = cUnset;

    // The application is neither initialized nor started in this test, and the open is refused
    // with BadInvalidState. With a started application, an endpoint without a token policy gets
    // BadConfigurationError instead, as EndpointWithoutUserTokenPolicyDoesNotOpen shows.
    EXPECT_EQ(QxSEndpointOpen(endpoint, &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Endpoint::open(...) "));
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, "Error result from API call Endpoint::open(...) BadInvalidState"));

    struct PairCase {
        unsigned int mode;
        const char* policy;
        unsigned int status;
    };
    // Mode 1 means no security and must go with the None policy; mode 3, sign and encrypt, needs a
    // real one. The first four rows break this rule or use a mode outside 1 to 3: 2 with None, 1
    // with Basic256Sha256, 0 and 4. The last three are accepted.
    const PairCase pairs[] = {
        {2, serverobjects_test::cNonePolicy, cInvalidArgument}, {1, serverobjects_test::cBasic256Sha256, cInvalidArgument},
        {0, serverobjects_test::cNonePolicy, cInvalidArgument}, {4, serverobjects_test::cBasic256Sha256, cInvalidArgument},
        {1, serverobjects_test::cNonePolicy, cGood},            {1, serverobjects_test::cNonePolicy, cGood},
        {3, serverobjects_test::cBasic256Sha256, cGood},
    };
    for (const PairCase& c : pairs) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.policy);
        status = cUnset;
        EXPECT_EQ(QxSEndpointAddSecurityConfiguration(endpoint, c.mode, c.policy, &status), 0u);
        EXPECT_EQ(status, c.status);
    }
    // Seven calls, four refused, three stored. Security configurations are not checked for
    // duplicates, while a repeated user token policy below is refused.
    EXPECT_EQ(core->getSecurityConfigurations().size(), 3u) << "one pair twice: two entries";
    // The message names the mode by its enumeration text, so the expected string is built with the
    // same table function and not spelled out.
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, std::string("Security policy ") + serverobjects_test::cNonePolicy +
                                                      " not allowed for " +
                                                      QxGetEnumMessageSecurityModeString(
                                                          static_cast<tagEnumMessageSecurityMode>(2))));
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Endpoint::addSecurityConfiguration(...) BadInvalidArgument"));

    // Token type 0 is the anonymous one. The three null strings stand for values the caller leaves
    // unset.
    QxUserTokenPolicy anonymous = {const_cast<char*>("anon"), 0, nullptr, nullptr, nullptr};
    const UserTokenPolicyStruct* policy = reinterpret_cast<const UserTokenPolicyStruct*>(&anonymous);
    EXPECT_EQ(QxSEndpointAddUserTokenPolicy(endpoint, policy, &status), 0u);
    EXPECT_EQ(status, cGood);
    // The very same record again: refused with BadInvalidArgument, because the endpoint holds that
    // policy already.
    EXPECT_EQ(QxSEndpointAddUserTokenPolicy(endpoint, policy, &status), 0u);
    EXPECT_EQ(status, cInvalidArgument);

    EXPECT_EQ(QxSEndpointSetUrl(endpoint, "opc.tcp://localhost:48010"), cGood);
    // The location is refused because the directory does not exist, yet it is stored, as the
    // getter below shows. A caller must not take BadInvalidArgument from this setter to mean that
    // the old value is still in force.
    EXPECT_EQ(QxSEndpointSetUserCertificateTrustListLocation(endpoint, "/nonexistent/trusted"), cInvalidArgument);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error,
                    "Error result from API call Endpoint::setUserCertificateTrustListLocation() BadInvalidArgument"));
    char* text = nullptr;
    EXPECT_EQ(QxSEndpointGetUserCertificateTrustListLocation(endpoint, &text), cGood);
    EXPECT_STREQ(text, "/nonexistent/trusted");
    // The getter hands out a string that the caller has to free with QxFreeMemory; the later reads
    // of url and trust list do the same.
    QxFreeMemory(text);
    EXPECT_EQ(QxSEndpointGetUserCertificateIssuerListLocation(endpoint, nullptr), cInternal);

    m_log.clear();
    unsigned char flag = 7;
    EXPECT_EQ(QxSEndpointIsRestrictedToSingleInterface(endpoint, &flag), cGood);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Endpoint::IsRestrictedToSingleInterface(...) "));
    unsigned int count = 7;
    void** sessions = reinterpret_cast<void**>(&count);
    EXPECT_EQ(QxSEndpointGetSessions(endpoint, &count, &sessions), cGood);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Endpoint::getSessions(...) "));
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    ByteStringStruct certificate(sizeof(der), der);
    status = cUnset;
    // Two answers in one call: the return value says that the call was carried out, the status
    // holds the verdict on the certificate. With a null status pointer there is nowhere to put the
    // verdict, so the return value reports the error.
    EXPECT_EQ(QxSEndpointValidateUserCertificate(endpoint, &certificate, &status), cGood);
    EXPECT_EQ(status, cInvalidState) << "never opened: no store";
    EXPECT_EQ(QxSEndpointValidateUserCertificate(endpoint, &certificate, nullptr), cInternal);

    // Null handles: no dereference.
    EXPECT_EQ(QxSEndpointGetUrl(nullptr, &text), cInternal);
    EXPECT_EQ(QxSEndpointGetIsOpen(nullptr, &flag), cInternal);
    EXPECT_EQ(QxSEndpointSetUrl(nullptr, "x"), cInternal);
    EXPECT_EQ(QxSEndpointGetSessions(nullptr, &count, &sessions), cInternal);
    // Close follows the status-out pattern, so a null handle shows in the status and the return
    // value stays 0, unlike the four getters and setters above it.
    EXPECT_EQ(QxSEndpointClose(nullptr, &status), 0u);
    EXPECT_EQ(status, cInternal);

    // Flips the endpoint to open with no socket or stack behind it. It is reachable because
    // OpenableEndpoint re-exports it as public.
    ASSERT_EQ(code(core->openWithoutStack()), OpcUa_Good);
    EXPECT_EQ(QxSEndpointGetIsOpen(endpoint, &flag), cGood);
    EXPECT_EQ(flag, 1);
    status = cUnset;
    EXPECT_EQ(QxSEndpointOpen(endpoint, &status), 0u);
    // Refused (the secured pair finds no instance certificate before the open state is looked at).
    EXPECT_NE(status & 0x80000000u, 0u);
    // From here on the values differ from those set while closed, so a setter that refused but
    // stored anyway would be caught by the getters below.
    EXPECT_EQ(QxSEndpointSetUrl(endpoint, "opc.tcp://other:1"), cInvalidState);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Error, "Error result from API call Endpoint::setUrl() BadInvalidState"));
    // "/tmp" exists, so the location itself gives no reason to refuse. BadInvalidState instead of
    // BadInvalidArgument shows that the open state decides.
    EXPECT_EQ(QxSEndpointSetUserCertificateTrustListLocation(endpoint, "/tmp"), cInvalidState);
    EXPECT_EQ(QxSEndpointSetUserCertificateRevocationListLocation(endpoint, "/tmp"), cInvalidState);
    EXPECT_EQ(QxSEndpointSetUserCertificateIssuerListLocation(endpoint, "/tmp"), cInvalidState);
    EXPECT_EQ(QxSEndpointSetRestrictToSingleInterface(endpoint, true, &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    // The same pair was accepted twice while the endpoint was closed, so this refusal can only
    // come from the open state. The size of 3 checked below confirms that nothing was added.
    EXPECT_EQ(QxSEndpointAddSecurityConfiguration(endpoint, 1, serverobjects_test::cNonePolicy, &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    // A policy id not used before, so that the refusal cannot be the duplicate check.
    // hasUserTokenPolicyId("user") below must then be false.
    QxUserTokenPolicy user = {const_cast<char*>("user"), 1, nullptr, nullptr, nullptr};
    EXPECT_EQ(QxSEndpointAddUserTokenPolicy(endpoint, reinterpret_cast<const UserTokenPolicyStruct*>(&user), &status),
              0u);
    EXPECT_EQ(status, cInvalidState);
    EXPECT_EQ(QxSEndpointGetUrl(endpoint, &text), cGood);
    EXPECT_STREQ(text, "opc.tcp://localhost:48010");
    QxFreeMemory(text);
    EXPECT_EQ(QxSEndpointGetUserCertificateTrustListLocation(endpoint, &text), cGood);
    EXPECT_STREQ(text, "/nonexistent/trusted");
    QxFreeMemory(text);
    EXPECT_EQ(QxSEndpointIsRestrictedToSingleInterface(endpoint, &flag), cGood);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(core->getSecurityConfigurations().size(), 3u);
    EXPECT_FALSE(core->hasUserTokenPolicyId("user"));
    // The endpoint was marked open by hand and is never closed through the API, so it is taken out
    // of the application's keeping by hand too, before `core` goes out of scope.
    m_app->removeOpenEndpoint(core.get());
}

TEST_F(FlatServerObjects, EndpointWithoutUserTokenPolicyDoesNotOpen) {
    KwCmnPointer<QxServerEndpoint> core(new QxServerEndpoint());
    void* endpoint = static_cast<ApiObject*>(core.get());
    ASSERT_EQ(initialize(serverobjects_test::Server), cGood);
    unsigned int status = cUnset;
    // The application has to be running here, so that the open gets as far as looking at the
    // endpoint's own configuration.
    ASSERT_EQ(QxBApplicationStart(application(), &status), 0u);
    ASSERT_EQ(status, cGood);
    EXPECT_EQ(QxSEndpointOpen(endpoint, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadConfigurationError));
    // Closed after the failed open: BadInvalidState says it was not open, and no Error record.
    const int before = errors();
    EXPECT_EQ(QxSEndpointClose(endpoint, &status), 0u);
    EXPECT_EQ(status, cInvalidState);
    EXPECT_TRUE(has(NaltoUtil::TraceLevel::Info, "Endpoint::close(...) "));
    EXPECT_EQ(errors(), before);
}

/* Every landed construct function makes its class, keeps the twin address
 * and takes a reference only when asked. */
TEST_F(FlatServerObjects, ConstructFunctionsMakeTheirClass) {
    // One signature for the whole table: the twin's address and whether to add a reference for the
    // caller. A new class whose construct function has this shape needs just a row with its code.
    // Variables take their code as a third argument and are tested separately below.
    struct Row {
        void* (*construct)(void*, bool);
        unsigned int code;
    };
    const Row rows[] = {
        {QxSObject_Internal_Construct, 12},
        {QxSMethod_Internal_Construct, 13},
        {QxSObjectType_Internal_Construct, 14},
        {QxSReferenceType_Internal_Construct, 15},
        {QxSDataType_Internal_Construct, 16},
        {QxSView_Internal_Construct, 17},
        {QxSVariableType_Internal_Construct, 18},
        {QxSEndpoint_Internal_Construct, 19},
        {QxSSubscription_Internal_Construct, 21},
        {QxSReadRequest_Internal_Construct, 22},
        {QxSWriteRequest_Internal_Construct, 23},
        {QxSSession_Internal_Construct, 38},
        {QxSReferenceIterator_Internal_Construct, 39},
        {QxSMethodCallRequest_Internal_Construct, 40},
        {QxSBaseEvent_Internal_Construct, 42},
        {QxSCondition_Internal_Construct, 43},
        {QxSStateMachine_Internal_Construct, 44},
        {QxSStateVariable_Internal_Construct, 45},
        {QxSTransitionVariable_Internal_Construct, 46},
        {QxSFiniteStateMachine_Internal_Construct, 47},
        {QxSFiniteStateVariable_Internal_Construct, 48},
        {QxSFiniteTransitionVariable_Internal_Construct, 49},
        {QxSConditionVariable_Internal_Construct, 50},
        {QxSTwoStateVariable_Internal_Construct, 51},
        {QxSAcknowledgeableCondition_Internal_Construct, 52},
        {QxSAlarmCondition_Internal_Construct, 53},
        {QxSShelvedStateMachine_Internal_Construct, 54},
        {QxSConditionEnable_Internal_Construct, 55},
        {QxSConditionDisable_Internal_Construct, 56},
        {QxSState_Internal_Construct, 57},
        {QxSTransition_Internal_Construct, 58},
        {QxSLimitAlarm_Internal_Construct, 59},
        {QxSShelvedStateMachineTimedShelve_Internal_Construct, 60},
        {QxSShelvedStateMachineOneShotShelve_Internal_Construct, 61},
        {QxSShelvedStateMachineUnshelve_Internal_Construct, 62},
        {QxSConditionAddComment_Internal_Construct, 63},
        {QxSAcknowledgeableConditionAcknowledge_Internal_Construct, 64},
        {QxSAcknowledgeableConditionConfirm_Internal_Construct, 65},
        {QxSConditionRefresh_Internal_Construct, 66},
        {QxSExclusiveLimitAlarm_Internal_Construct, 67},
        {QxSExclusiveLimitStateMachine_Internal_Construct, 68},
        {QxSExclusiveLevelAlarm_Internal_Construct, 69},
        {QxSExclusiveDeviationAlarm_Internal_Construct, 70},
        {QxSExclusiveRateOfChangeAlarm_Internal_Construct, 71},
        {QxSDiscreteAlarm_Internal_Construct, 72},
        {QxSOffNormalAlarm_Internal_Construct, 73},
        {QxSTripAlarm_Internal_Construct, 74},
        {QxSNonExclusiveLimitAlarm_Internal_Construct, 75},
        {QxSNonExclusiveLevelAlarm_Internal_Construct, 76},
        {QxSNonExclusiveDeviationAlarm_Internal_Construct, 77},
        {QxSNonExclusiveRateOfChangeAlarm_Internal_Construct, 78},
        {QxSBaseEventNotification_Internal_Construct, 103},
        {QxSHistoricalDataConfiguration_Internal_Construct, 107},
        {QxSAggregateConfiguration_Internal_Construct, 108},
        {QxSAggregateFunction_Internal_Construct, 110},
        {QxSDictionaryVariable_Internal_Construct, 120},
        {QxSGetMonitoredItems_Internal_Construct, 123},
    };
    // The object merely has to remember this address and give it back from getApiObject(). What
    // lies behind it does not matter, so any local variable will do.
    int twin = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // First form: no twin, reference wanted. The object starts with a count of 1, which
        // belongs to the caller.
        void* owned = row.construct(nullptr, true);
        ASSERT_NE(owned, nullptr);
        ApiObject* object = static_cast<ApiObject*>(owned);
        EXPECT_EQ(QxBGetObjectType(owned), row.code);
        EXPECT_TRUE(object->isOfType(static_cast<tagEnumApiClassType>(row.code)));
        EXPECT_EQ(object->getApiObject(), nullptr);
        EXPECT_EQ(object->getRefCount(), 1);
        // A result of 0 means that no reference is left, so neither `owned` nor `object` may be
        // used after this line.
        EXPECT_EQ(QxBRelease(owned), 0u) << "the caller's reference was the only one";

        // Second form: a twin and no reference. The object is alive with a count of 0, and nobody
        // has yet taken on the duty to let it go.
        void* linked = row.construct(&twin, false);
        ASSERT_NE(linked, nullptr);
        EXPECT_EQ(static_cast<ApiObject*>(linked)->getApiObject(), &twin);
        EXPECT_EQ(static_cast<ApiObject*>(linked)->getRefCount(), 0);
        // Raises the count from 0 to 1, so that the release below brings it back to 0 and frees
        // the object. A release on its own would take the count below zero.
        QxBAddRef(linked);
        QxBRelease(linked);
    }
    /* A variable keeps the code it was made with, and only that one: a data
     * item's, and codes beyond a byte whose low byte is another class's (a
     * data item's, a plain variable's), which are not taken for that class. */
    const struct {
        // Codes wider than a byte show whether the code is cut down anywhere. 0x100 + 126 is 382,
        // whose low byte is 126; kept in a byte, it would pass for a data item.
        unsigned int code;
        unsigned int lowByte;
    } variableCodes[] = {{126, 126}, {0x100 + 126, 126}, {0x10000 + ApiClassType_ServerVariable, ApiClassType_ServerVariable}};
    for (const auto& row : variableCodes) {
        SCOPED_TRACE(row.code);
        void* item = QxSVariable_Internal_Construct(nullptr, true, static_cast<tagEnumApiClassType>(row.code));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(QxBGetObjectType(item), row.code);
        EXPECT_TRUE(static_cast<ApiObject*>(item)->isOfType(static_cast<tagEnumApiClassType>(row.code)));
        // Must be true just for the first row, where code and low byte are both 126. For 382 the
        // object must answer no to 126, and the third row must likewise deny being a plain
        // variable.
        EXPECT_EQ(static_cast<ApiObject*>(item)->isOfType(static_cast<tagEnumApiClassType>(row.lowByte)),
                  row.code == row.lowByte);
        // No row may pass as a plain server variable, including the data item. The type test is an
        // exact comparison of codes here and does not follow the class hierarchy.
        EXPECT_FALSE(static_cast<ApiObject*>(item)->isOfType(ApiClassType_ServerVariable));
        QxBRelease(item);
    }
}

TEST_F(FlatServerObjects, AddressSpaceRootHandleAndLifeCycle) {
    // Starts without a root, so the first GetHandle has to create one even though no reference was
    // asked for.
    QxServerAddressSpaceRoot::m_instance = nullptr;
    void* root = QxSAddressSpaceRootGetHandle(false);
    ASSERT_NE(root, nullptr);
    // A baseline and not a fixed number, as with the application handle: the singleton holds
    // references of its own.
    const long held = static_cast<ApiObject*>(root)->getRefCount();
    EXPECT_EQ(QxSAddressSpaceRootGetHandle(false), root);
    EXPECT_EQ(static_cast<ApiObject*>(root)->getRefCount(), held);
    EXPECT_EQ(QxSAddressSpaceRootGetHandle(true), root);
    EXPECT_EQ(static_cast<ApiObject*>(root)->getRefCount(), held + 1);
    QxSAddressSpaceRootReleaseHandle(root);
    QxSAddressSpaceRootReleaseHandle(nullptr);
    EXPECT_EQ(static_cast<ApiObject*>(root)->getRefCount(), held);

    // The first destroy finds a root and succeeds; the second finds none and answers
    // BadInvalidState. After this `root` is stale and must not be used.
    EXPECT_EQ(QxSAddressSpaceRootDestroy(), cGood);
    EXPECT_EQ(QxSAddressSpaceRootDestroy(), cInvalidState);
    EXPECT_TRUE(QxServerAddressSpaceRoot::m_instance.isNull());
    // GetHandle builds a new root after a destroy. The test does not compare it with `root`,
    // because the allocator may hand out the same address again; it looks at the singleton
    // instead.
    void* fresh = QxSAddressSpaceRootGetHandle(false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(QxServerAddressSpaceRoot::m_instance.isNull());
    // Create with a root in place keeps the existing one, so handles already given out stay valid.
    // The next line checks this by address.
    QxSAddressSpaceRootCreate();
    EXPECT_EQ(QxSAddressSpaceRootGetHandle(false), fresh);
    EXPECT_EQ(QxSAddressSpaceRootDestroy(), cGood);
}

/* Threads add and remove client sessions while others list them: each
 * handed-out list entry holds its session until given back, so no entry is
 * used after the removal let it go (sanitizers), and every reference ends
 * given back. */
TEST_F(FlatServerObjects, SessionsAddedAndRemovedWhileListed) {
    // Sessions need a client application; before initialize the type reads Server and an add is
    // refused.
    ASSERT_EQ(initialize(serverobjects_test::Client), cGood);
    const int cSessions = 4;
    const int cRounds = 150;
    std::vector<KwCmnPointer<QxClientSession>> sessions;
    for (int i = 0; i < cSessions; ++i) sessions.push_back(new QxClientSession());
    std::atomic<bool> done{false};
    // The threads count their failures here instead of asserting, and the test checks the sum once
    // after they have all been joined.
    std::atomic<int> failures{0};
    // Lists without pause while the other threads change the list. Each entry is asked for its
    // type before it is released, so an entry that did not hold its session would be caught
    // touching freed memory.
    std::thread lister([&] {
        while (!done) {
            unsigned int count = 0;
            void** handles = nullptr;
            if (QxBApplicationGetSessions(application(), &count, &handles) != cGood) ++failures;
            for (unsigned int i = 0; i < count; ++i) {
                if (QxBGetObjectType(handles[i]) != ApiClassType_ClientSession) ++failures;
                QxBRelease(handles[i]);
            }
            // Also reached with an empty list, where the array pointer is null; freeing null must
            // do nothing.
            QxFreeMemory(handles);
        }
    });
    std::vector<std::thread> changers;
    for (int t = 0; t < 2; ++t) {
        changers.emplace_back([&, t] {
            for (int round = 0; round < cRounds; ++round) {
                // With 4 sessions, thread 0 takes 0, 2, 0, 2 and so on, and thread 1 takes 1, 3,
                // 1, 3. The two work on different sessions, so what they compete for, together
                // with the lister, is the application's list itself.
                void* session = static_cast<ApiObject*>(sessions[(round * 2 + t) % cSessions].get());
                unsigned int status = cUnset;
                QxBApplicationAddSession(application(), session, &status);
                if (status != cGood && status != static_cast<unsigned int>(OpcUa_BadEntryExists)) ++failures;
                // Every round removes the session it added, so the list must be empty once both
                // threads have ended.
                QxBApplicationRemoveSession(application(), session, &status);
                if (status != cGood && status != cInvalidArgument) ++failures;
            }
        });
    }
    // The order matters. The changers finish first, so the lister runs during all of their
    // changes; then `done` is set, and only then is the lister joined. Joining it before that
    // would wait for ever.
    for (std::thread& changer : changers) changer.join();
    done = true;
    lister.join();
    EXPECT_EQ(failures, 0);
    unsigned int count = 7;
    void** handles = nullptr;
    EXPECT_EQ(QxBApplicationGetSessions(application(), &count, &handles), cGood);
    EXPECT_EQ(count, 0u);
    // Just the vector's reference may remain. A higher count would mean that a listing or the
    // application kept one, a lower one that something was released twice.
    for (const auto& session : sessions) EXPECT_EQ(session->getRefCount(), 1);
}
