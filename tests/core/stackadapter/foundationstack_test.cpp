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
