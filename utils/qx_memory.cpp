#include "qx_memory.h"

#include <stdlib.h>
#include <string.h>

#include "nalto_log.h"

namespace {
// Written only at library start and end, when no other library thread runs.
QxAllocateFunction s_allocate = nullptr;
QxReallocateFunction s_reallocate = nullptr;
QxFreeFunction s_free = nullptr;

const unsigned int kBadInvalidArgument = 0x80AB0000u;
}  // namespace

unsigned int QxInitializeMemorySystem(QxAllocateFunction allocate, QxReallocateFunction reallocate,
                                      QxFreeFunction freeFunction) {
    const bool all = allocate && reallocate && freeFunction;
    const bool none = !allocate && !reallocate && !freeFunction;
    if (!all && !none) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "QxInitializeMemorySystem: allocate, reallocate and free must be installed together; "
                  "keeping the system heap");
        s_allocate = nullptr;
        s_reallocate = nullptr;
        s_free = nullptr;
        return kBadInvalidArgument;
    }
    s_allocate = allocate;
    s_reallocate = reallocate;
    s_free = freeFunction;
    return 0;
}

void QxUninitializeMemorySystem(void) {
    s_allocate = nullptr;
    s_reallocate = nullptr;
    s_free = nullptr;
}

void* QxAllocateMemory(size_t size) { return s_allocate ? s_allocate(size) : malloc(size); }

void* QxReallocateMemory(void* pointer, size_t size) {
    return s_reallocate ? s_reallocate(pointer, size) : realloc(pointer, size);
}

void* QxAllocateMemoryInitialized(size_t size) {
    void* p = QxAllocateMemory(size);
    if (p) memset(p, 0, size);
    return p;
}

void QxFreeMemory(void* pointer) {
    if (!pointer) return;
    if (s_free)
        s_free(pointer);
    else
        free(pointer);
}

int QxMemoryIsSystemHeap(void) { return s_allocate == nullptr ? 1 : 0; }
