/* Test helper of the flat functions that hand out copies: an installed
 * allocator of the C library's blocks that refuses every request while a
 * Refusal lives. Installed for a test's stretch with Install() and taken
 * out with QxUninitializeMemorySystem(). */
#ifndef TESTS_CAPI_REFUSING_ALLOCATOR_H_
#define TESTS_CAPI_REFUSING_ALLOCATOR_H_

#include <atomic>
#include <cstdlib>

#include "qx_memory.h"

namespace RefusingAllocator {

inline std::atomic<bool> refuse{false};
inline void* Allocate(size_t size) { return refuse ? nullptr : std::malloc(size > 0 ? size : 1); }
inline void* Reallocate(void* p, size_t size) { return refuse ? nullptr : std::realloc(p, size); }
inline void Free(void* p) { std::free(p); }

inline void Install() { QxInitializeMemorySystem(Allocate, Reallocate, Free); }

// Every allocation refused while it lives.
struct Refusal {
    Refusal() { refuse = true; }
    ~Refusal() { refuse = false; }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};

}  // namespace RefusingAllocator

#endif
