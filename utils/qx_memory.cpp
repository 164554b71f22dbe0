#include "qx_memory.h"
#include "qx_sharedtext.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "nalto_log.h"

namespace {
// Written only at library start and end, when no other library thread runs.
QxAllocateFunction s_allocate = nullptr;
QxReallocateFunction s_reallocate = nullptr;
QxFreeFunction s_free = nullptr;

const unsigned int kBadInvalidArgument = 0x80AB0000u;

/* The store of shared texts (QxSharedText): texts that many records carry
 * alike, kept once for the life of the process in a fixed block outside the
 * heap, so that no allocator ever sees them. Every free and reallocate below
 * knows the block by its address: a record that holds a shared text may be
 * cleared, or its text replaced, by any writer that frees what it replaces
 * (the value classes, the flat interface) without telling a shared text
 * from an own one. The store only grows; when its block or its table is
 * full, callers copy the text as before. */
constexpr size_t kSharedTextBytes = 64 * 1024;
constexpr size_t kSharedTextSlots = 4096;  // a power of two, filled at most three quarters
constexpr size_t kSharedTextLongest = 255;
alignas(16) char s_sharedTexts[kSharedTextBytes];
// A text's offset in the block plus one; 0 marks a free slot. Under s_sharedLock.
uint32_t s_sharedSlots[kSharedTextSlots];
size_t s_sharedUsed = 0;
size_t s_sharedCount = 0;
std::mutex s_sharedLock;  // leaf: only the block and the table change under it

bool InSharedBlock(const void* pointer) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(s_sharedTexts);
    return at - begin < kSharedTextBytes;  // an address below the block wraps to a large difference
}

uint32_t TextHash(const char* text, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 16777619u;
    }
    return hash;
}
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
    if (InSharedBlock(pointer)) {
        // A shared text is never resized in place: the caller gets an own block with the text's start.
        void* own = QxAllocateMemory(size);
        if (own != nullptr && size > 0) {
            const size_t length = strlen(static_cast<const char*>(pointer)) + 1;
            memcpy(own, pointer, length < size ? length : size);
        }
        return own;
    }
    return s_reallocate ? s_reallocate(pointer, size) : realloc(pointer, size);
}

void* QxAllocateMemoryInitialized(size_t size) {
    void* p = QxAllocateMemory(size);
    if (p) memset(p, 0, size);
    return p;
}

void QxFreeMemory(void* pointer) {
    if (!pointer || InSharedBlock(pointer)) return;
    if (s_free)
        s_free(pointer);
    else
        free(pointer);
}

int QxMemoryIsSystemHeap(void) { return s_allocate == nullptr ? 1 : 0; }

const char* QxSharedText(const char* text) {
    if (text == nullptr) return nullptr;
    if (InSharedBlock(text)) return text;
    const size_t length = strnlen(text, kSharedTextLongest + 1);
    if (length > kSharedTextLongest) return nullptr;
    const uint32_t hash = TextHash(text, length);
    std::lock_guard<std::mutex> guard(s_sharedLock);
    size_t slot = hash & (kSharedTextSlots - 1);
    while (s_sharedSlots[slot] != 0) {
        const char* kept = s_sharedTexts + (s_sharedSlots[slot] - 1);
        if (strcmp(kept, text) == 0) return kept;
        slot = (slot + 1) & (kSharedTextSlots - 1);
    }
    if (s_sharedCount >= kSharedTextSlots / 4 * 3 || kSharedTextBytes - s_sharedUsed < length + 1) return nullptr;
    char* kept = s_sharedTexts + s_sharedUsed;
    memcpy(kept, text, length + 1);
    s_sharedSlots[slot] = static_cast<uint32_t>(s_sharedUsed + 1);
    s_sharedUsed += length + 1;
    ++s_sharedCount;
    return kept;
}

int QxIsSharedText(const void* pointer) { return pointer != nullptr && InSharedBlock(pointer) ? 1 : 0; }
