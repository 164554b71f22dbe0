/* The allocations of a thread, counted: this program replaces the global
 * operator new and installs the library's allocator (the content of values
 * among others), both over the system heap, and counts each allocation of a
 * thread while that thread's counting is on. An observer, when set, is
 * called on each counted allocation (it must not allocate). A thread may
 * also make its next non-throwing allocations fail. */
#ifndef OSTRIK_TESTS_CORE_SERVER_STEADY_COUNTED_ALLOCATIONS_H
#define OSTRIK_TESTS_CORE_SERVER_STEADY_COUNTED_ALLOCATIONS_H

#include <cstddef>

namespace CountedAllocations {

struct ThreadCount {
    bool counting = false;
    size_t allocations = 0;
    void (*observer)() = nullptr;
    /* The next so many allocations of the non-throwing operator new (the
     * core's `new (std::nothrow)`) on this thread fail: they answer null. */
    unsigned int failingNothrow = 0;
};

// The calling thread's count.
ThreadCount& current();
// True when the library's allocator is the counting one.
bool libraryAllocatorInstalled();

}  // namespace CountedAllocations

#endif
