/* Freed heap given back to the system after large answers.
 *
 * The C library keeps what a thread freed in that thread's arena for reuse;
 * pieces up to its mapping threshold (which grows to 32 MiB as large blocks
 * are freed) come from the arenas, and an arena gives back only the free top
 * of its heap. A burst of large answers on many threads (each on its own
 * arena) left gigabytes resident after every session had closed. After an
 * answer of at least cTrimAfterBytes is given up, the free pages of every
 * arena are handed back (malloc_trim). One trim runs at a time: an answer
 * ending while one runs has it run once more when it ends, so that the last
 * answer of a burst is trimmed after as well. Nothing happens on a C library
 * without malloc_trim.
 *
 * Below that size freed heap stays for reuse. The C library's own thresholds
 * adjust themselves: the first block over its mapping threshold (128 kB) that
 * is freed raises it to that block's size and the trim threshold to twice
 * that, so a server that once freed a Read's block of requests (232 kB)
 * handed the top of a heap back as soon as 464 kB of it were free. A load
 * that keeps a few such Reads in flight swings the top by megabytes, and
 * whether those swings reached the top at all depended on what the server had
 * allocated before: after other work the same Read gave its pages back and
 * faulted them in again on every request, at half the speed. So the library
 * fixes both thresholds when it starts (QxInit): blocks of up to
 * cKeepFreedBytes come from the heap, and a heap's top is handed back only
 * once that much of it is free, whatever the history. A burst still goes
 * back: its answers are trimmed after as above, and from the first answer
 * that holds cTrimAfterBytes until cBurstMs after the last one the trim threshold is
 * the C library's first one (cBurstTrimThreshold), so that the other
 * answers' heap goes as they are freed, in every arena (a trim shrinks the
 * top of the first arena only, and eight megabytes kept at the top of each of
 * a few arenas stayed after a burst). The first answer that ends after that
 * time sets the threshold back. The process's environment has the last word: a
 * threshold given there when QxInit runs (GLIBC_TUNABLES, MALLOC_*_) leaves
 * every setting alone, bursts included. An application with thresholds of
 * its own names one there (the demo's --heap-keep sets MALLOC_TRIM_THRESHOLD_
 * before QxInit): a mallopt of its own would be replaced after a burst. */
#ifndef CORE_SERVER_QXHEAPRETURN_H_
#define CORE_SERVER_QXHEAPRETURN_H_

namespace QxHeapReturn {

// What one answer gives up before its heap is handed back: 8 MiB (a few large values).
constexpr unsigned long long cTrimAfterBytes = 8ull << 20;

/* An answer that held bytes (as its call charged them) was given up. On a
 * thread that holds one of the library's locks the trim is not run but owed:
 * the next call on a thread without one runs it, whatever its bytes. */
void afterLargeAnswer(unsigned long long bytes);

// The trims run so far (for tests).
unsigned long long trimCount();

// The free top a heap keeps and the largest block taken from a heap: 8 MiB, the size trimmed after.
constexpr int cKeepFreedBytes = 8 << 20;

// What the library sets in the C library's allocator when it starts.
struct AllocatorPlan {
    bool apply = false;     // false: the environment chose, nothing is set
    int trimThreshold = 0;  // M_TRIM_THRESHOLD
    int mmapThreshold = 0;  // M_MMAP_THRESHOLD
};

/* The plan for an environment: tunables is GLIBC_TUNABLES (null when unset),
 * thresholdVariable whether one of MALLOC_TRIM_THRESHOLD_,
 * MALLOC_MMAP_THRESHOLD_ and MALLOC_TOP_PAD_ is set. */
AllocatorPlan planAllocator(const char* tunables, bool thresholdVariable);

// mallopt's signature: the C library's own unless a test hands in another.
using MalloptFunction = int (*)(int, int);

// Sets what the plan says through set; nothing on a C library without mallopt.
void applyAllocatorPlan(const AllocatorPlan& plan, MalloptFunction set);

/* The plan of this process's environment, applied once per process (by
 * QxInit; a later start leaves what the application may have set since). */
void settleAllocator();

// The trim threshold during a burst of large answers, and how long after the last one it holds.
constexpr int cBurstTrimThreshold = 128 << 10;
constexpr unsigned long long cBurstMs = 1000;

/* The trim threshold for kept (the library's, 0: none set, nothing changes)
 * when the last large answer was given up at lastLargeMs (0: none yet) and
 * the clock reads nowMs (milliseconds of one steady clock). */
int trimThresholdFor(int kept, unsigned long long lastLargeMs, unsigned long long nowMs);

/* The threshold the library set and the function that sets it (settleAllocator;
 * a test hands in its own); the burst state starts afresh. */
void useThresholds(int kept, MalloptFunction set);

// afterLargeAnswer with the clock now (milliseconds; for tests, chosen ticks).
void afterLargeAnswerAt(unsigned long long bytes, unsigned long long (*now)());

/* An answer being built holds cTrimAfterBytes or more: a burst may have
 * begun, the trim threshold is lowered until cBurstMs after the last such
 * call (any thread, under any lock: it sets one setting of the allocator). */
void largeAnswerHeld();
void largeAnswerHeldAt(unsigned long long (*now)());

/* Heap a peer made the server hold beside the answers being built: the chunks
 * of requests it never finished (the protocol stack tells of them when their
 * connection goes, through OpcUa_Memory_SetHeldBytesGoneHook), and a send
 * queue that held 8 MiB or more (told once it is empty again or dropped). They were freed, but the
 * C library kept them as free heap in the arenas of the threads that read
 * them: a hundred such peers that held 2 MiB each left 60 MB resident after
 * they had gone. Once cTrimAfterGoneBytes of them are gone since the last
 * such trim, the heap is handed back as after a large answer (not under a
 * lock: then owed to the next answer or the next such call without one). */
constexpr unsigned long long cTrimAfterGoneBytes = 4ull << 20;

// What heldBytesGoneStep decided: the bytes gone still counted, and whether to trim now.
struct GoneStep {
    unsigned long long pending = 0;
    bool trim = false;
};

// pending bytes were gone before, bytes more are gone now.
GoneStep heldBytesGoneStep(unsigned long long pending, unsigned long long bytes);

// The stack's hook: bytes of unfinished requests were freed with their connection.
void afterHeldBytesGone(unsigned long long bytes);

}  // namespace QxHeapReturn

#endif
