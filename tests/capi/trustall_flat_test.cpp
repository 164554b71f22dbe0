// Trusting every peer certificate through the flat application functions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../utils/log_capture.h"
#include "capi/QxApplicationApi.h"
#include "capi/include/ostrikua/types.h"
#include "core/application/qxapplication.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/structhelpers.h"
#include "examples/stack_server_services.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "test_status.h"

namespace trustall_flat_test {

// Checks that one flat call makes the stack accept an unknown certificate, and that this lasts
// only while the application stays initialised. The fixture writes a stranger's certificate
// outside the trusted folder and brings the library up, but leaves initialising to each test,
// since one of them needs the state before it. A test then makes the call and asks the stack
// directly for its verdict, with no connection involved. Statuses start as cUnset, so a call that
// never writes its status cannot pass for Good.
constexpr unsigned int cUnset = 0xFFFFFFFFu;

/* The library up with a client application whose store trusts nothing (an
 * empty trusted folder), a certificate of nobody it knows, and the Api and
 * Core records captured. */
class TrustAll : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ostrik-trustall-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ASSERT_TRUE(StackServer::MakeOwnCertificate(m_dir, "urn:test:stranger", "stranger"));
        std::ifstream file(m_dir + "/own.der", std::ios::binary);
        m_stranger.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        ASSERT_FALSE(m_stranger.empty());
        ASSERT_EQ(system(("mkdir -p '" + m_dir + "/trusted'").c_str()), 0);
        ASSERT_EQ(code(Statics::init()), OpcUa_Good);
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
        m_app = QxApplication::instance();
        ASSERT_FALSE(m_app.isNull());
    }
    void TearDown() override {
        // TearDown also runs when an assertion stopped SetUp early, so m_app may still be null
        // here.
        if (!m_app.isNull() && m_app->isInitialized()) m_app->uninitialize_API();
        m_app = nullptr;
        Statics::uninit();
        EXPECT_EQ(system(("rm -rf '" + m_dir + "'").c_str()), 0);
    }
    // Converts to ApiObject before the type is lost in void*, because a base class pointer may
    // differ in address from the derived one.
    void* application() { return static_cast<ApiObject*>(m_app.get()); }
    // The store location has to be set before the initialise call, which makes the store from it.
    // ASSERT macros need a void function and leave only this helper, not the calling test.
    void initialize() {
        PkiStoreConfigurationStruct store;
        StructHelpers::CopyString(store.m_certificateTrustListLocation, (m_dir + "/trusted").c_str());
        ASSERT_EQ(code(m_app->setPkiStoreConfiguration_API(&store)), OpcUa_Good);
        ApplicationDescriptionStruct description;
        StructHelpers::CopyString(description.m_applicationUri, "urn:test:trustall");
        description.m_applicationType = 1;  // Client
        unsigned int status = cUnset;
        ASSERT_EQ(QxBApplicationInitialize(application(), &description, &status), 0u);
        ASSERT_EQ(status, static_cast<unsigned int>(OpcUa_Good));
    }
    // What the stack's certificate check says of the stranger's certificate.
    unsigned int checkStranger() {
        // Borrows the bytes of m_stranger without copying them, so there is nothing to free here.
        OpcUa_ByteString bytes{static_cast<OpcUa_Int32>(m_stranger.size()), m_stranger.data()};
        return code(FoundationStack::instance()->validateCertificate(&bytes));
    }
    // Level and text must match exactly, including any trailing space in the message.
    bool logged(unsigned int level, const std::string& message) {
        for (const CapturedRecord& record : m_log.records())
            if (record.level == level && record.message == message) return true;
        return false;
    }

    LogCapture m_log;
    KwCmnPointer<QxApplication> m_app;
    std::string m_dir;
    std::vector<unsigned char> m_stranger;
};

// Trusted from the call until the application is uninitialised; the next initialise asks the store again.
TEST_F(TrustAll, EveryCertificatePassesUntilTheApplicationIsUninitialised) {
    initialize();
    // The top bit marks a Bad status: 0x80020000 gives a nonzero result, Good (0) gives zero.
    // Without this first refusal the later Good would prove nothing.
    EXPECT_TRUE(checkStranger() & 0x80000000u) << "an empty trust list refuses the stranger";
    unsigned int status = cUnset;
    EXPECT_EQ(QxBApplicationTrustAllCertificates(application(), &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_Good));
    EXPECT_TRUE(logged(NaltoUtil::TraceLevel::Info, "Application::trustAllCertificates(...) "));
    EXPECT_EQ(checkStranger(), static_cast<unsigned int>(OpcUa_Good));

    unsigned int ignored = cUnset;
    ASSERT_EQ(QxBApplicationUninitialize(application(), &ignored), 0u);
    initialize();
    EXPECT_TRUE(checkStranger() & 0x80000000u) << "the trust ended with the uninitialise";
}

/* Before initialise the trust would be lost when initialise makes the store:
 * refused, logged, and the store made afterwards still refuses. */
TEST_F(TrustAll, RefusedBeforeInitialise) {
    unsigned int status = cUnset;
    // The call itself returns 0 even when refused; the refusal arrives in status.
    EXPECT_EQ(QxBApplicationTrustAllCertificates(application(), &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInvalidState));
    EXPECT_TRUE(logged(NaltoUtil::TraceLevel::Error,
                       "Trusting every certificate refused: the application is not initialized"));
    EXPECT_TRUE(logged(NaltoUtil::TraceLevel::Error,
                       "Error result from API call Application::trustAllCertificates(...) BadInvalidState"));
    initialize();
    EXPECT_TRUE(checkStranger() & 0x80000000u);
}

TEST_F(TrustAll, NullHandleAndNullStatus) {
    // Initialised first, so that the errors below come from the null arguments and not from the
    // state check.
    initialize();
    // Without a status pointer the return value is the only place left for the error.
    EXPECT_EQ(QxBApplicationTrustAllCertificates(application(), nullptr),
              static_cast<unsigned int>(OpcUa_BadInternalError));
    unsigned int status = cUnset;
    EXPECT_EQ(QxBApplicationTrustAllCertificates(nullptr, &status), 0u);
    EXPECT_EQ(status, static_cast<unsigned int>(OpcUa_BadInternalError));
    EXPECT_TRUE(checkStranger() & 0x80000000u) << "neither call changed the store";
}

}  // namespace trustall_flat_test
