/* Helpers of the variant tests: the stack and the statics up as QxInit makes
 * them (texts need the localized text manager), equality through each value
 * class's own operator, and the Error lines a refused getter writes in the
 * Api group. */
#ifndef TESTS_API_VALUE_TEST_SUPPORT_H_
#define TESTS_API_VALUE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "nalto_logger.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"
#include "utils/log_capture.h"

namespace ApiTest {

class StaticsFixture : public StackTest::Fixture {
protected:
    void SetUp() override {
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ASSERT_EQ(code(::Statics::init()), static_cast<unsigned int>(OpcUa_Good));
    }
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

// Equality through each class's own operator (some are not const).
template <class T>
bool same(const T& a, const T& b) {
    return const_cast<T&>(a) == b;
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same<T>(a[i], b[i])) return false;
    return true;
}

// The captured Error lines with exactly this text.
inline int linesOf(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const CapturedRecord& r : log.records())
        if (r.message == text && r.level == NaltoUtil::TraceLevel::Error) ++n;
    return n;
}

// The Api group's lines captured too.
inline void traceApi() {
    NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Api, NaltoUtil::TraceLevel::All);
}

}  // namespace ApiTest

#endif
