/*
 * Sends the replaced operator new and the library's allocation hooks through one counting step and
 * then to malloc or realloc; frees go straight to free and count nothing. The count sits in a
 * thread-local record that tests change through current(), so it needs no lock and one thread's
 * counting leaves the others alone. A forced nothrow failure returns before the counting step.
 */
#include "counted_allocations.h"

#include <cstdlib>
#include <new>

#include "qx_memory.h"

namespace {

thread_local CountedAllocations::ThreadCount t_count;

void Count() {
    CountedAllocations::ThreadCount& count = t_count;
    if (!count.counting) return;
    ++count.allocations;
    // Counting is still on here, so an observer that allocated would come back into Count() and
    // recurse without end.
    if (count.observer != nullptr) count.observer();
}

void* Allocate(std::size_t size) noexcept {
    Count();
    // malloc(0) may return null, which the throwing forms would report as bad_alloc; asking for
    // one byte avoids that.
    return std::malloc(size != 0 ? size : 1);
}

// The non-throwing forms: null while the thread asked for failures.
void* AllocateOrFail(std::size_t size) noexcept {
    CountedAllocations::ThreadCount& count = t_count;
    if (count.failingNothrow > 0) {
        --count.failingNothrow;
        return nullptr;
    }
    return Allocate(size);
}

void* CountedAllocate(size_t size) {
    Count();
    return std::malloc(size);
}
void* CountedReallocate(void* pointer, size_t size) {
    Count();
    return std::realloc(pointer, size);
}
void CountedFree(void* pointer) { std::free(pointer); }
// Installed before main, while no other thread runs; it hands out the system heap's memory.
const bool g_allocatorInstalled =
    QxInitializeMemorySystem(&CountedAllocate, &CountedReallocate, &CountedFree) == 0;

}  // namespace

namespace CountedAllocations {

ThreadCount& current() { return t_count; }
bool libraryAllocatorInstalled() { return g_allocatorInstalled; }

}  // namespace CountedAllocations

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrFail(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrFail(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
