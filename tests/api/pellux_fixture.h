/* A test fixture that loads the library as an application does and unloads
 * it at the end, with a Creator of the test's choice. */
#ifndef TESTS_API_PELLUX_FIXTURE_H_
#define TESTS_API_PELLUX_FIXTURE_H_

#include <gtest/gtest.h>

#include "api/pellux.h"
#include "api/velquinbase.h"
#include "capi/QxApiObjectRegistry.h"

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

// The twin of a core object as class T, held (null when it has none of that class).
template <class T>
Velquin::ObjectPointer<T> TwinOf(void* core) {
    Velquin::Base* made = static_cast<Velquin::Base*>(QxGetApiHandle(core, false));
    Velquin::ObjectPointer<T> typed(dynamic_cast<T*>(made));
    if (made != nullptr) made->release();
    return typed;
}

}  // namespace PelluxFixture

#endif
