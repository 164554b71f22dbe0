/* The fixture of the value class tests that run without the library's
 * statics: the process-wide struct lock made as QxInit makes it (when no
 * other test left it up) and the stack up, whose memory the texts of times
 * and new GUIDs take. */
#ifndef TESTS_API_STRUCT_LOCK_FIXTURE_H_
#define TESTS_API_STRUCT_LOCK_FIXTURE_H_

#include <gtest/gtest.h>

#include "nalto_sync.h"
#include "qx_statics.h"
#include "../stack/core/stack_test_support.h"

namespace ApiTest {

class StructLockFixture : public testing::Test {
protected:
    void SetUp() override {
        if (s_structAccessSync == nullptr) {
            s_structAccessSync = new NaltoUtil::Sync();
            m_ownsStruct = true;
        }
    }
    void TearDown() override {
        if (m_ownsStruct) {
            delete s_structAccessSync;
            s_structAccessSync = nullptr;
        }
    }

private:
    bool m_ownsStruct = false;
    StackTest::StackUp m_stack;
};

}  // namespace ApiTest

#endif
