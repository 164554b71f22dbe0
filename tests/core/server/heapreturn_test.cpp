#include <gtest/gtest.h>

#include "core/server/qxheapreturn.h"
#include "nalto_sync.h"

namespace heapreturn_test {

namespace {

using QxHeapReturn::afterLargeAnswer;
using QxHeapReturn::cTrimAfterBytes;
using QxHeapReturn::trimCount;

/* A trim walks every arena of the C library: under one of the library's
 * locks it would hold every thread that waits for that lock, so it is owed
 * to the next answer that ends without a lock, however small. */
TEST(HeapReturn, ATrimIsNeverRunUnderALockButOwedToTheNextAnswer)
{
    const unsigned long long before = trimCount();
    afterLargeAnswer(cTrimAfterBytes - 1);
    EXPECT_EQ(trimCount(), before) << "a small answer trims nothing";
    afterLargeAnswer(cTrimAfterBytes);
    EXPECT_EQ(trimCount(), before + 1);

    NaltoUtil::Sync lock;
    {
        NaltoUtil::SyncLock held(&lock);
        afterLargeAnswer(cTrimAfterBytes);
        EXPECT_EQ(trimCount(), before + 1) << "no trim under a lock";
    }
    afterLargeAnswer(0);
    EXPECT_EQ(trimCount(), before + 2) << "the owed trim, by the next answer";
    afterLargeAnswer(0);
    EXPECT_EQ(trimCount(), before + 2) << "owed once";
}

}  // namespace

}  // namespace heapreturn_test
