#include <gtest/gtest.h>

#include <openssl/err.h>

#include <thread>

#include "core/stackadapter/foundationstack.h"

TEST(FoundationStack, ThreadCleanupFreesTheThreadsOpenSSLErrors) {
    std::thread([] {
        ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        ASSERT_NE(ERR_peek_error(), 0u);
        KwCmnPointer<FoundationStack> stack(new FoundationStack());
        stack->cleanupThreadState();
        EXPECT_EQ(ERR_peek_error(), 0u);
    }).join();
}

TEST(FoundationStack, CleanupHandlerMakesTheSingletonWhenNoneExists) {
    FoundationStack::m_instance = nullptr;
    std::thread([] {
        ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
        QxCleanupThreadInternal();
        EXPECT_EQ(ERR_peek_error(), 0u);
    }).join();
    ASSERT_FALSE(FoundationStack::m_instance.isNull());
    EXPECT_EQ(FoundationStack::m_instance->getRefCount(), 1);
    EXPECT_EQ(FoundationStack::instance().get(), FoundationStack::m_instance.get());
    FoundationStack::m_instance = nullptr;
}

// ---------------------------------------------------------------- private keys

#include <cstring>
#include <vector>

#include "stack/core/stack_test_support.h"
#include "utils/log_capture.h"
#include "qx_enumerations.h"
#include "utils/pem_keys.h"

namespace {

unsigned int code(tagEnumStatusCode status) { return static_cast<unsigned int>(status); }

class PrivateKeys : public StackTest::Fixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_key.valid());
        m_stack->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_OpenSSL;
        OpcUa_Key_Initialize(&m_out);
    }
    void TearDown() override { OpcUa_Key_Clear(&m_out); }

    std::vector<unsigned char> bytes() const {
        return std::vector<unsigned char>(m_out.Key.Data, m_out.Key.Data + (m_out.Key.Length > 0 ? m_out.Key.Length : 0));
    }
    bool logged(const std::string& message) {
        for (const CapturedRecord& r : m_log.records())
            if (r.level == NaltoUtil::TraceLevel::Error && r.message == message) return true;
        return false;
    }

    KwCmnPointer<FoundationStack> m_stack{new FoundationStack()};
    PemKey m_key;
    TempDir m_dir;
    OpcUa_Key m_out;
    LogCapture m_log;
};

TEST_F(PrivateKeys, PlainAndEncryptedPemKeys) {
    const std::string plain = m_key.write(m_dir, "plain.pem");
    ASSERT_EQ(code(m_stack->loadPrivateKey(m_out, plain, "")), OpcUa_Good);
    EXPECT_EQ(m_out.Type, OpcUa_Crypto_KeyType_Rsa_Private);
    EXPECT_EQ(bytes(), m_key.der());
    OpcUa_Key_Clear(&m_out);

    const std::string encrypted = m_key.write(m_dir, "encrypted.pem", "s3cret!");
    ASSERT_EQ(code(m_stack->loadPrivateKey(m_out, encrypted, "s3cret!")), OpcUa_Good);
    EXPECT_EQ(bytes(), m_key.der());
    for (const CapturedRecord& r : m_log.records()) EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
}

TEST_F(PrivateKeys, FailuresAreLoggedWithFileAndStatus) {
    const std::string encrypted = m_key.write(m_dir, "encrypted.pem", "right");
    const std::string missing = m_dir.file("missing.pem");
    m_dir.write("garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    struct Case {
        std::string file;
        const char* password;
        unsigned int status;
    } cases[] = {
        {encrypted, "wrong", OpcUa_Bad},
        {encrypted, "", OpcUa_Bad},
        {missing, "", OpcUa_BadInvalidArgument},
        {m_dir.file("garbage.pem"), "", OpcUa_Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_log.clear();
        EXPECT_EQ(code(m_stack->loadPrivateKey(m_out, c.file, c.password)), c.status);
        EXPECT_EQ(m_out.Type, 0u);
        EXPECT_EQ(m_out.Key.Length <= 0, true);
        EXPECT_TRUE(logged("Failed to load private key: '" + c.file + "', error: " +
                           QxGetEnumStatusCodeString(static_cast<tagEnumStatusCode>(c.status))));
        for (const CapturedRecord& r : m_log.records()) EXPECT_EQ(r.message.find("wrong"), std::string::npos);
    }
}

TEST_F(PrivateKeys, NoSecurityAndUnsetPki) {
    const std::string plain = m_key.write(m_dir, "plain.pem");
    m_stack->m_pkiConfig.PkiType = OpcUa_P_PKI_Type_None;
    EXPECT_EQ(code(m_stack->loadPrivateKey(m_out, plain, "")), OpcUa_BadNotSupported);
    EXPECT_TRUE(logged("Failed to load private key: '" + plain + "', error: BadNotSupported"));
    m_log.clear();
    m_stack->m_pkiConfig.PkiType = static_cast<OpcUa_P_PKI_Types>(0);
    EXPECT_EQ(code(m_stack->loadPrivateKey(m_out, plain, "")), OpcUa_BadNotSupported);
    EXPECT_TRUE(logged("Failed to create PKI provider"));
    EXPECT_EQ(m_out.Type, 0u);
}

}  // namespace
