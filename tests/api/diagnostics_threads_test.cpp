// Diagnostics records that one thread rewrites while others copy them whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/values/sessiondiagnosticsdatatype.h"
#include "capi/QxRecords.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "stack/core/stack_test_support.h"
#include "test_status.h"

namespace diagnostics_threads_test {

using namespace Velquin;

// The statics up as QxInit makes them: the struct lock and the localized text manager.
class DiagnosticsThreads : public StackTest::Fixture {
protected:
    void SetUp() override {
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ASSERT_EQ(code(::Statics::init()), OpcUa_Good);
    }
    void TearDown() override {
        QxServerAddressSpaceRoot::destroy();
        QxServerAddressSpaceRoot::m_instance = nullptr;
        ::Statics::uninit();
    }
};

/* A writer replaces the locale ids and counts requests through the counter
 * views while readers copy the record with the flat whole-record copy (as the
 * core's diagnostics do, under the struct lock) and read the ids: every copy
 * holds one of the two lists whole. The array is swapped, and the counters
 * written, under the struct lock; run under ThreadSanitizer. */
TEST_F(DiagnosticsThreads, LocaleIdsAndCountersChangeWhileCopied) {
    SessionDiagnosticsDataType session;
    const std::vector<std::string> two = {"de", "en"};
    const std::vector<std::string> three = {"fr", "it", "es"};
    ASSERT_EQ(code(session.setLocaleIds(two)), OpcUa_Good);
    IServiceCounterDataType* reads = const_cast<IServiceCounterDataType*>(session.getReadCount());
    std::atomic<int> faults{0};
    std::atomic<bool> readersDone{false};
    std::thread writer([&] {
        for (unsigned int i = 0; !readersDone.load() || i < 50; ++i) {
            if (code(session.setLocaleIds(i % 2 == 0 ? three : two)) != OpcUa_Good) ++faults;
            if (code(reads->setTotalCount(i)) != OpcUa_Good) ++faults;
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                SessionDiagnosticsDataType copy;
                if (QxSessionDiagnosticsDataTypeSet(static_cast<SessionDiagnosticsDataTypeStruct*>(copy.getInternHandle()),
                                                    static_cast<const SessionDiagnosticsDataTypeStruct*>(
                                                        session.getInternHandle())) != 0)
                    ++faults;
                const std::vector<std::string> ids = copy.getLocaleIds();
                if (ids != two && ids != three) ++faults;
                const std::vector<std::string> seen = session.getLocaleIds();
                if (seen != two && seen != three) ++faults;
                (void)reads->getTotalCount();
            }
        });
    }
    for (std::thread& r : readers) r.join();
    readersDone = true;
    writer.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace diagnostics_threads_test
