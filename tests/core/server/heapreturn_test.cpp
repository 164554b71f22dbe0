#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <string>
#include <utility>
#include <vector>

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

/* Chunks of requests a peer never finished are freed with its connection but
 * stay free heap in the arenas: a few megabytes of them gone, over one
 * connection or many, call for one trim, and the count starts afresh. */
TEST(HeapReturn, UnfinishedRequestsGoneTrimOnceAFewMegabytesAreGone)
{
    using QxHeapReturn::cTrimAfterGoneBytes;
    using QxHeapReturn::heldBytesGoneStep;
    struct Case {
        const char* name;
        unsigned long long pending, bytes, left;
        bool trim;
    } cases[] = {
        {"nothing gone yet", 0, 0, 0, false},
        {"one small connection", 0, 64 << 10, 64 << 10, false},
        {"just below", cTrimAfterGoneBytes - 2, 1, cTrimAfterGoneBytes - 1, false},
        {"reaching it over several connections", cTrimAfterGoneBytes - 1, 1, 0, true},
        {"one connection beyond it", 0, 3 * cTrimAfterGoneBytes, 0, true},
        {"a count that would wrap", ~0ull - 1, 10, 0, true},
    };
    for (const Case& c : cases) {
        const QxHeapReturn::GoneStep step = heldBytesGoneStep(c.pending, c.bytes);
        EXPECT_EQ(step.trim, c.trim) << c.name;
        EXPECT_EQ(step.pending, c.left) << c.name;
    }
}

TEST(HeapReturn, UnfinishedRequestsGoneUnderALockOweTheirTrim)
{
    using QxHeapReturn::afterHeldBytesGone;
    using QxHeapReturn::cTrimAfterGoneBytes;
    const unsigned long long before = trimCount();
    afterHeldBytesGone(cTrimAfterGoneBytes / 2);
    EXPECT_EQ(trimCount(), before);
    afterHeldBytesGone(cTrimAfterGoneBytes / 2);
    EXPECT_EQ(trimCount(), before + 1) << "two halves make one trim";
    afterHeldBytesGone(cTrimAfterGoneBytes / 2);
    EXPECT_EQ(trimCount(), before + 1) << "the count started afresh";
    NaltoUtil::Sync lock;
    {
        NaltoUtil::SyncLock held(&lock);
        afterHeldBytesGone(cTrimAfterGoneBytes);
        EXPECT_EQ(trimCount(), before + 1) << "no trim under a lock";
    }
    afterHeldBytesGone(1);
    EXPECT_EQ(trimCount(), before + 2) << "the owed trim, by the next call without a lock";
    afterLargeAnswer(0);
    EXPECT_EQ(trimCount(), before + 2) << "owed once";
}

/* The library fixes the allocator's thresholds unless the environment gave
 * one: an operator's threshold or top pad (as a tunable or as the older
 * variable) is their choice of the whole behaviour, and any other tunable
 * changes nothing. */
TEST(HeapReturn, TheAllocatorPlanKeepsEightMegabytesUnlessTheEnvironmentChose)
{
    using QxHeapReturn::cKeepFreedBytes;
    using QxHeapReturn::planAllocator;
    struct Case {
        const char* tunables;
        bool variable;
        bool apply;
    };
    const Case cases[] = {
        {nullptr, false, true},
        {"", false, true},
        {"glibc.malloc.arena_max=2", false, true},
        {"glibc.pthread.rseq=0:glibc.malloc.tcache_count=0", false, true},
        {"glibc.malloc.trim_threshold=1048576", false, false},
        {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536", false, false},
        {"glibc.malloc.top_pad=0", false, false},
        {nullptr, true, false},
        {"glibc.malloc.arena_max=2", true, false},
    };
    for (const Case& c : cases) {
        const QxHeapReturn::AllocatorPlan plan = planAllocator(c.tunables, c.variable);
        const std::string name = std::string(c.tunables != nullptr ? c.tunables : "(unset)") + (c.variable ? " +variable" : "");
        EXPECT_EQ(plan.apply, c.apply) << name;
        if (!plan.apply) continue;
        EXPECT_EQ(plan.trimThreshold, cKeepFreedBytes) << name;
        EXPECT_EQ(plan.mmapThreshold, cKeepFreedBytes) << name;
    }
    EXPECT_EQ(static_cast<unsigned long long>(cKeepFreedBytes), cTrimAfterBytes)
        << "a top keeps what an answer may free before the heap is trimmed";
}

#if defined(__GLIBC__)
std::vector<std::pair<int, int>> g_set;
int RecordMallopt(int parameter, int value)
{
    g_set.emplace_back(parameter, value);
    return 1;
}

// Both thresholds are set (either one ends the C library's adjustment of both); nothing for an empty plan.
TEST(HeapReturn, APlanSetsBothThresholdsOrNothing)
{
    g_set.clear();
    QxHeapReturn::applyAllocatorPlan(QxHeapReturn::planAllocator(nullptr, false), &RecordMallopt);
    const std::vector<std::pair<int, int>> expected = {{M_MMAP_THRESHOLD, QxHeapReturn::cKeepFreedBytes},
                                                       {M_TRIM_THRESHOLD, QxHeapReturn::cKeepFreedBytes}};
    EXPECT_EQ(g_set, expected);
    g_set.clear();
    QxHeapReturn::applyAllocatorPlan(QxHeapReturn::planAllocator("glibc.malloc.top_pad=0", false), &RecordMallopt);
    EXPECT_TRUE(g_set.empty());
}

unsigned long long g_now = 0;
unsigned long long Now() { return g_now; }

/* From the first answer that holds 8 MiB until a second after the last one
 * (held or given up) the threshold is the C library's first one, so that a
 * burst's heap goes back in every arena as it is freed; the first answer to
 * end after that sets the library's back, once. A steady load of small
 * answers changes nothing, and without a threshold of the library's nothing
 * is lowered. */
TEST(HeapReturn, ABurstLowersTheTrimThresholdUntilASecondAfterItsLastLargeAnswer)
{
    using QxHeapReturn::cBurstMs;
    using QxHeapReturn::cBurstTrimThreshold;
    using QxHeapReturn::cKeepFreedBytes;
    g_set.clear();
    QxHeapReturn::useThresholds(cKeepFreedBytes, &RecordMallopt);
    g_now = 5000;
    QxHeapReturn::afterLargeAnswerAt(cTrimAfterBytes - 1, &Now);
    EXPECT_TRUE(g_set.empty()) << "small answers leave the threshold";
    QxHeapReturn::largeAnswerHeldAt(&Now);
    QxHeapReturn::largeAnswerHeldAt(&Now);
    using Set = std::vector<std::pair<int, int>>;
    EXPECT_EQ(g_set, (Set{{M_TRIM_THRESHOLD, cBurstTrimThreshold}})) << "lowered once";
    g_now = 5999;
    const unsigned long long trims = trimCount();
    QxHeapReturn::afterLargeAnswerAt(cTrimAfterBytes, &Now);
    EXPECT_EQ(trimCount(), trims + 1);
    g_now = 5999 + cBurstMs - 1;
    QxHeapReturn::afterLargeAnswerAt(0, &Now);
    EXPECT_EQ(g_set.size(), 1u) << "the burst's time counts from its last large answer";
    g_now = 5999 + cBurstMs;
    QxHeapReturn::afterLargeAnswerAt(0, &Now);
    EXPECT_EQ(g_set, (Set{{M_TRIM_THRESHOLD, cBurstTrimThreshold}, {M_TRIM_THRESHOLD, cKeepFreedBytes}}));
    g_now += 10;
    QxHeapReturn::afterLargeAnswerAt(0, &Now);
    EXPECT_EQ(g_set.size(), 2u) << "set back once";

    QxHeapReturn::useThresholds(0, &RecordMallopt);
    QxHeapReturn::largeAnswerHeldAt(&Now);
    EXPECT_EQ(g_set.size(), 2u) << "no threshold of the library's, nothing lowered";
    QxHeapReturn::useThresholds(0, nullptr);
}
#endif

TEST(HeapReturn, TheBurstThresholdHoldsForItsTimeAfterTheLastLargeAnswer)
{
    using QxHeapReturn::cBurstMs;
    using QxHeapReturn::cBurstTrimThreshold;
    using QxHeapReturn::trimThresholdFor;
    const int kept = QxHeapReturn::cKeepFreedBytes;
    struct Case {
        int kept;
        unsigned long long last, now;
        int expected;
    };
    const Case cases[] = {
        {0, 100, 100, 0},                             // the library set none
        {kept, 0, 100000, kept},                      // no large answer yet
        {kept, 100, 100, cBurstTrimThreshold},        // at the last large answer
        {kept, 100, 100 + cBurstMs - 1, cBurstTrimThreshold},
        {kept, 100, 100 + cBurstMs, kept},            // its time is over
        {kept, 100, 50, cBurstTrimThreshold},         // a clock read before the stamp
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimThresholdFor(c.kept, c.last, c.now), c.expected) << c.kept << " " << c.last << " " << c.now;
}

}  // namespace

}  // namespace heapreturn_test
