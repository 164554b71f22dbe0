// Status code arrays of result records read and replaced while the core
// rewrites them under the struct lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/values/contentfilterelementresult.h"
#include "api/values/parsingresult.h"
#include "capi/QxApiObjectRegistry.h"
#include "capi/QxRecords.h"
#include "core/types/recordlist.h"
#include "opcua_statuscodes.h"
#include "test_status.h"
#include "tests/api/struct_lock_fixture.h"

namespace statuscodes_threads_test {

using namespace Velquin;

class StatusCodeThreads : public ApiTest::StructLockFixture {};

std::vector<tagEnumStatusCode> repeated(unsigned int code, size_t count) {
    return std::vector<tagEnumStatusCode>(count, static_cast<tagEnumStatusCode>(code));
}

// A vector is whole when it is one of the two arrays, never a mixture or a torn length.
bool whole(const std::vector<tagEnumStatusCode>& got) {
    if (got.empty()) return true;
    const unsigned int first = static_cast<unsigned int>(got[0]);
    if (!(first == OpcUa_BadInvalidArgument && got.size() == 3) && !(first == OpcUa_BadNotFound && got.size() == 7))
        return false;
    for (tagEnumStatusCode c : got)
        if (static_cast<unsigned int>(c) != first) return false;
    return true;
}

/* The core thread copies whole records into a record that the application
 * reads and rewrites through a view and an owning object's record; each
 * read is whole. The value classes must take the struct lock the core's
 * copies hold; run under ThreadSanitizer. */
TEST_F(StatusCodeThreads, ReadsAreWholeWhileTheCoreRewritesTheCodes) {
    ContentFilterElementResult three, seven;
    ASSERT_EQ(code(three.setOperandStatusCodes(repeated(OpcUa_BadInvalidArgument, 3))), OpcUa_Good);
    ASSERT_EQ(code(seven.setOperandStatusCodes(repeated(OpcUa_BadNotFound, 7))), OpcUa_Good);
    ContentFilterElementResult held(three);
    auto* record = static_cast<ContentFilterElementResultStruct*>(held.getInternHandle());
    InnerContentFilterElementResult view;
    view.initInner(record);
    ParsingResult parsing;
    auto* parsingRecord = static_cast<ParsingResultStruct*>(parsing.getInternHandle());
    ParsingResultStruct parsingThree, parsingSeven;
    RecordList::CopyCodes(parsingThree.m_noOfDataStatusCodes, parsingThree.m_dataStatusCodes, 3,
                          std::vector<unsigned int>(3, OpcUa_BadInvalidArgument).data());
    RecordList::CopyCodes(parsingSeven.m_noOfDataStatusCodes, parsingSeven.m_dataStatusCodes, 7,
                          std::vector<unsigned int>(7, OpcUa_BadNotFound).data());

    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::thread core([&] {
        for (int i = 0; !done.load() || i < 200; ++i) {
            const bool odd = (i % 2) != 0;
            const auto* source = static_cast<const ContentFilterElementResultStruct*>(
                (odd ? seven : three).getInternHandle());
            if (QxContentFilterElementResultSet(record, source) != OpcUa_Good) ++faults;
            if (QxParsingResultSet(parsingRecord, odd ? &parsingSeven : &parsingThree) != OpcUa_Good) ++faults;
        }
    });
    for (int i = 0; i < 300; ++i) {
        if (!whole(view.getOperandStatusCodes())) ++faults;
        if (!whole(held.getOperandStatusCodes())) ++faults;
        if (!whole(parsing.getDataStatusCodes())) ++faults;
        if (i % 5 == 0) {
            if (code(view.setOperandStatusCodes(repeated(OpcUa_BadNotFound, 7))) != OpcUa_Good) ++faults;
            if (code(parsing.setDataStatusCodes(repeated(OpcUa_BadInvalidArgument, 3))) != OpcUa_Good) ++faults;
        }
    }
    done = true;
    core.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_TRUE(whole(held.getOperandStatusCodes()));
}

}  // namespace statuscodes_threads_test
