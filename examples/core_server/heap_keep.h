/* The demo's --heap-keep: freed heap memory the C library keeps for reuse.
 *
 * The library's start (QxInit) fixes the C library's trim and mapping
 * thresholds at 8 MB (core/server/qxheapreturn.h): a heap's top is handed
 * back once 8 MB of it are free, so a steady load keeps its pages and a flood
 * gives its memory back. A larger keep holds per allocator arena (one per
 * thread that allocated, up to eight per core, or --heap-arenas), and an
 * arena's heap never grows beyond 64 MB, so a threshold of that size keeps
 * everything a flood of big messages ever made the arenas grow to:
 * gigabytes after a few floods. The default is therefore 0, the library's
 * settings; --heap-keep MB is for a server that creates and deletes items in
 * large batches and can afford MB per arena. Set before QxInit, it also
 * names the trim threshold in the environment (MALLOC_TRIM_THRESHOLD_), which
 * the library reads there: it then leaves the thresholds alone, bursts
 * included, instead of setting its own over them.
 *
 * Setting the thresholds ends the C library's own adjustment of the mapping
 * threshold, so that one is set here too: blocks up to 32 MB (at most MB)
 * come from the heap. */
#ifndef OSTRIK_EXAMPLES_CORE_SERVER_HEAP_KEEP_H_
#define OSTRIK_EXAMPLES_CORE_SERVER_HEAP_KEEP_H_

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <string>

namespace CoreServer {

// MB per arena; 0 leaves the library's settings.
constexpr unsigned int kDefaultHeapKeepMb = 0;

// mallopt's signature: the C library's own unless a test hands in another.
using MalloptFunction = int (*)(int, int);

inline void KeepFreedHeap(unsigned int mb, MalloptFunction set = nullptr) {
#if defined(__GLIBC__)
    if (mb == 0) return;
    if (set == nullptr) set = &mallopt;
    const int bytes = static_cast<int>(mb) * 1024 * 1024;
    const int mapped = bytes < 32 * 1024 * 1024 ? bytes : 32 * 1024 * 1024;
    set(M_TRIM_THRESHOLD, bytes);
    set(M_TOP_PAD, bytes);
    set(M_MMAP_THRESHOLD, mapped);
    // Read by the library at QxInit (the C library read its environment at the process's start).
    setenv("MALLOC_TRIM_THRESHOLD_", std::to_string(bytes).c_str(), 1);
#else
    (void)mb;
    (void)set;
#endif
}

/* The demo's --heap-arenas: how many allocator arenas the C library makes.
 *
 * It makes one for each thread that allocates, up to eight per core, and
 * each reserves 64 MB of address space and keeps the free heap of its top,
 * which malloc_trim does not hand back. A server with a thread per
 * connection thus needs gigabytes of address space at a few dozen
 * connections (under a 4 GiB limit the 60th connection found no room for its
 * thread), and a burst of large answers leaves their heap resident in as
 * many arenas as threads built them. A few arenas shared by every thread keep
 * both small; small blocks come from each thread's own cache in any case, so
 * the arenas' locks are seldom met. 0 leaves the C library's own count. Set
 * before the first thread starts, it holds for every thread. */
constexpr unsigned int kDefaultHeapArenas = 4;

inline void LimitHeapArenas(unsigned int arenas, MalloptFunction set = nullptr) {
#if defined(__GLIBC__)
    if (arenas == 0) return;
    if (set == nullptr) set = &mallopt;
    set(M_ARENA_MAX, static_cast<int>(arenas));
#else
    (void)arenas;
    (void)set;
#endif
}

}  // namespace CoreServer

#endif
