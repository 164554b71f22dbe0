// The client session's connection settings: what the setters take and
// refuse, and the time-outs a new session copies from the application.
#include <gtest/gtest.h>

#include <string>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

tagEnumMessageSecurityMode Mode(unsigned int mode) { return static_cast<tagEnumMessageSecurityMode>(mode); }

}  // namespace

TEST(ClientSessionSettings, ANewSessionIsNoneAndTakesTheApplicationsTimeouts) {
    KwCmnPointer<QxApplication> application(new QxApplication());
    ASSERT_EQ(code(application->setServiceTimeout_API(TimeoutGroup_Session, 1234)), OpcUa_Good);
    ASSERT_EQ(code(application->setServiceTimeout_API(TimeoutGroup_DataAccess, 555)), OpcUa_Good);
    ASSERT_EQ(code(application->setDefaultNetworkTimeout_API(4000)), OpcUa_Good);
    QxApplication::m_instance = application;
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    QxApplication::m_instance = nullptr;
    // Changed later, the application's settings stay out of an existing session.
    application->setServiceTimeout_API(TimeoutGroup_Session, 1);

    EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 1u);
    EXPECT_EQ(session->getSecurityPolicy(), QxClientSession::cSecurityPolicyNone);
    EXPECT_TRUE(session->getChannelSharing());
    EXPECT_EQ(session->getTimeout(ServiceType_GetEndpoints), 1234u);
    EXPECT_EQ(session->getTimeout(ServiceType_FindServers), 1234u);
    EXPECT_EQ(session->getTimeout(ServiceType_Read), 555u);
    EXPECT_EQ(session->getNetworkTimeout_API(), 4000u);
    // A service of no group has the default.
    EXPECT_EQ(session->getTimeout(static_cast<tagEnumServiceType>(1)), 60000u);
}

TEST(ClientSessionSettings, ModeAndPolicySettersRefuseWhatTheyDoNotKnow) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    for (unsigned int mode : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(code(session->setMessageSecurityMode_API(Mode(mode))), OpcUa_BadInvalidArgument) << mode;
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), 1u);
    }
    for (unsigned int mode : {3u, 2u, 1u}) {
        EXPECT_EQ(code(session->setMessageSecurityMode_API(Mode(mode))), OpcUa_Good);
        EXPECT_EQ(static_cast<unsigned int>(session->getMessageSecurityMode_API()), mode);
    }
    const std::string prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
    for (const char* refused : {static_cast<const char*>(nullptr), "", "Basic256Sha256",
                                "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
                                "http://opcfoundation.org/UA/SecurityPolicy#basic256sha256"}) {
        EXPECT_EQ(code(session->setSecurityPolicy_API(refused)), OpcUa_BadInvalidArgument);
        EXPECT_EQ(session->getSecurityPolicy(), prefix + "None");
    }
    for (const char* policy : {"Basic128Rsa15", "Basic256", "Basic256Sha256", "None"}) {
        EXPECT_EQ(code(session->setSecurityPolicy_API((prefix + policy).c_str())), OpcUa_Good);
        EXPECT_EQ(session->getSecurityPolicy(), prefix + policy);
    }
}

TEST(ClientSessionSettings, UrlCertificatesKeyAndTimeouts) {
    KwCmnPointer<QxClientSession> session(new QxClientSession());
    EXPECT_EQ(code(session->setUrl_API("opc.tcp://127.0.0.1:4840")), OpcUa_Good);
    EXPECT_EQ(session->getUrl(), "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(code(session->setUrl_API(nullptr)), OpcUa_Good);
    EXPECT_EQ(session->getUrl(), "");

    const unsigned char bytes[] = {1, 2, 3};
    ByteStringStruct out;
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
    session->getClientPrivateKey(out);
    EXPECT_EQ(out.getLength(), 0u);

    EXPECT_EQ(code(session->setNetworkTimeout_API(0)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Invalid, 5)), OpcUa_BadInvalidArgument);
    EXPECT_EQ(code(session->setServiceTimeout_API(TimeoutGroup_Session, 9)), OpcUa_Good);
    EXPECT_EQ(session->getTimeout(ServiceType_GetEndpoints), 9u);
}
