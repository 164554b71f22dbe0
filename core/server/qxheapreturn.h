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
 * without malloc_trim. */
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

}  // namespace QxHeapReturn

#endif
