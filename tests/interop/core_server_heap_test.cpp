// The example server's handling of freed heap (--heap-keep, --heap-arenas, examples/core_server/heap_keep.h)
// against the C library's own allocator: a flood of big blocks from several
// threads (one arena each), all freed, and what the allocator still holds,
// as its own statistics count it (mallinfo2: heap of every arena plus mapped
// blocks), not the resident size. The sanitizers replace malloc in this
// program, so the C library's allocator is reached by its own names.
#include <gtest/gtest.h>

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/server/qxheapreturn.h"
#include "examples/core_server/heap_keep.h"

namespace core_server_heap_test {

namespace {

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)

struct Allocator {
    int (*mallopt)(int, int) = nullptr;
    struct mallinfo2 (*mallinfo2)() = nullptr;
    void* (*malloc)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
    int (*mallocInfo)(int, FILE*) = nullptr;
    bool ok() const { return mallopt && mallinfo2 && malloc && free && mallocInfo; }

    // The arenas the C library made so far, as its own report lists them.
    int arenas() const {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        if (out == nullptr) return -1;
        mallocInfo(0, out);
        std::fclose(out);
        int count = 0;
        for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
        std::free(text);
        return count;
    }

    // The heap of every arena and the mapped blocks.
    size_t held() const {
        const struct mallinfo2 info = mallinfo2();
        return info.arena + info.hblkhd;
    }
};

Allocator CLibraryAllocator() {
    Allocator a;
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libc == nullptr) return a;
    a.mallopt = reinterpret_cast<int (*)(int, int)>(dlsym(libc, "mallopt"));
    a.mallinfo2 = reinterpret_cast<struct mallinfo2 (*)()>(dlsym(libc, "mallinfo2"));
    a.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(libc, "__libc_malloc"));
    a.free = reinterpret_cast<void (*)(void*)>(dlsym(libc, "__libc_free"));
    a.mallocInfo = reinterpret_cast<int (*)(int, FILE*)>(dlsym(libc, "malloc_info"));
    return a;
}

constexpr int kThreads = 4;
constexpr size_t kMb = 1024 * 1024;

/* Each thread allocates 96 MB in blocks of 16 kB to 1 MB and a few of 4 MB
 * (a message being assembled), holds them all at once, then frees them. */
void Flood(const Allocator& a) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&a, t] {
            std::vector<void*> blocks;
            size_t total = 0;
            for (unsigned int n = 0; total < 96 * kMb; ++n) {
                const size_t size = n % 97 == 0 ? 4 * kMb : (16 * 1024) << ((n + static_cast<unsigned int>(t)) % 7);
                void* block = a.malloc(size);
                /* never written here: the allocator's statistics count the blocks,
                 * and a block another thread freed may come back (the C library's
                 * own locking is not seen by the thread sanitizer) */
                if (block == nullptr) break;
                blocks.push_back(block);
                total += size;
            }
            for (void* block : blocks) a.free(block);
        });
    }
    for (std::thread& t : threads) t.join();
}

/* The default arena count holds however many threads allocate at once: a
 * dozen threads, each holding a block while all the others hold theirs (so
 * that none can take an arena another has let go), share the arenas the
 * setting allows instead of making one each. It runs first in this program:
 * arenas, once made, stay. */
TEST(CoreServerHeap, ThreadsShareTheDefaultArenas) {
    const Allocator a = CLibraryAllocator();
    if (!a.ok()) GTEST_SKIP() << "the C library's allocator functions are not reachable";
    const int before = a.arenas();
    ASSERT_GE(before, 1);
    if (before >= static_cast<int>(CoreServer::kDefaultHeapArenas))
        GTEST_SKIP() << before << " arenas exist already";
    CoreServer::LimitHeapArenas(CoreServer::kDefaultHeapArenas, a.mallopt);
    constexpr int kAllocating = 12;
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAllocating; ++t) {
        threads.emplace_back([&a, &holding] {
            void* block = a.malloc(64 * 1024);
            holding.fetch_add(1);
            while (holding.load() < kAllocating) std::this_thread::yield();
            a.free(block);
        });
    }
    for (std::thread& t : threads) t.join();
    const int after = a.arenas();
    std::printf("arenas: %d before, %d after %d threads allocated at once\n", before, after, kAllocating);
    EXPECT_LE(after, static_cast<int>(CoreServer::kDefaultHeapArenas));
}

/* A steady load keeps its heap under the library's thresholds: a pipeline of
 * 16 Reads of 1000 nodes each in flight (per Read its block of requests and
 * its items, results and chunk) allocated and freed round after round does
 * not hand the top of the heap back to be taken again the next round. Under
 * the C library's own thresholds the first block of requests freed raises the
 * trim threshold to twice its size only (464 kB), and every round handed the
 * megabytes of the pipeline back. It runs before the floods, which raise
 * the C library's own thresholds. */
TEST(CoreServerHeap, ASteadyLoadKeepsItsHeapUnderTheLibrarysThresholds) {
    const Allocator a = CLibraryAllocator();
    if (!a.ok()) GTEST_SKIP() << "the C library's allocator functions are not reachable";
    QxHeapReturn::applyAllocatorPlan(QxHeapReturn::planAllocator(nullptr, false), a.mallopt);
    const size_t sizes[] = {232 * 1024, 72 * 1024, 56 * 1024, 30 * 1024};
    constexpr int kInFlight = 16;
    constexpr int kRounds = 50;
    int givenBack = 0;
    size_t heap = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<void*> blocks;
        for (int read = 0; read < kInFlight; ++read)
            for (size_t size : sizes) blocks.push_back(a.malloc(size));
        const size_t used = a.mallinfo2().arena;
        for (void* block : blocks) a.free(block);
        heap = a.mallinfo2().arena;
        // The first round's blocks of requests are mapped under the C library's own thresholds.
        if (round > 0 && heap < used) ++givenBack;
    }
    std::printf("heap after %d rounds: %zu kB, given back in %d rounds\n", kRounds, heap / 1024, givenBack);
    EXPECT_EQ(givenBack, 0);
}

/* The default (the library's thresholds, which the demo keeps) gives a
 * flood's memory back: what the allocator holds after it is near what it
 * held before. (A keep of 64 MB, the former default, kept
 * the arenas' heaps whole: about 100 MB per flooding thread.) The keep case
 * runs last: its settings stay with the process. */
TEST(CoreServerHeap, TheDefaultGivesAFloodsMemoryBack) {
    const Allocator a = CLibraryAllocator();
    if (!a.ok()) GTEST_SKIP() << "the C library's allocator functions are not reachable";
    QxHeapReturn::applyAllocatorPlan(QxHeapReturn::planAllocator(nullptr, false), a.mallopt);
    CoreServer::KeepFreedHeap(CoreServer::kDefaultHeapKeepMb, a.mallopt);
    const size_t before = a.held();
    Flood(a);
    const size_t after = a.held();
    const size_t kept = after > before ? after - before : 0;
    std::printf("default: held %zu MB before the flood, %zu MB after (kept %zu MB of %d x 96 MB)\n", before / kMb,
                after / kMb, kept / kMb, kThreads);
    EXPECT_LT(kept, 48 * kMb);

    CoreServer::KeepFreedHeap(64, a.mallopt);
    const size_t keepBefore = a.held();
    Flood(a);
    const size_t keepAfter = a.held();
    std::printf("--heap-keep 64: held %zu MB before the flood, %zu MB after\n", keepBefore / kMb, keepAfter / kMb);
    EXPECT_GT(keepAfter, keepBefore + 64 * kMb) << "the setting keeps what it says";
    // The demo's keep is named in the environment, where the library's start finds it and sets nothing over it.
    const char* named = std::getenv("MALLOC_TRIM_THRESHOLD_");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named), std::to_string(64 * kMb));
    EXPECT_FALSE(QxHeapReturn::planAllocator(std::getenv("GLIBC_TUNABLES"), true).apply);
}

#endif

}  // namespace

}  // namespace core_server_heap_test
