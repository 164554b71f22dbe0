/* A test fixture that loads the library as an application does and unloads
 * it at the end, with a Creator of the test's choice. */
#ifndef TESTS_API_PELLUX_FIXTURE_H_
#define TESTS_API_PELLUX_FIXTURE_H_

#include <gtest/gtest.h>

#include "api/pellux.h"

namespace PelluxFixture {

class Loaded : public testing::Test {
protected:
    void load(Velquin::Creator* creator = nullptr) {
        ASSERT_EQ(Velquin::loadPellux(creator, nullptr, nullptr, nullptr), 0u);
        m_loaded = true;
    }
    void unload() {
        if (!m_loaded) return;
        m_loaded = false;
        EXPECT_EQ(Velquin::unloadPellux(), 0u);
    }
    void TearDown() override { unload(); }

private:
    bool m_loaded = false;
};

}  // namespace PelluxFixture

#endif
