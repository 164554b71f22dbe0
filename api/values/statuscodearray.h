/* The arrays of plain status codes inside value class records (operand
 * status codes, data status codes): read and replaced whole under the
 * struct-access lock, so that a vector taken while the core rewrites the
 * codes under the same lock is never half old, half new. Not exported. */
#ifndef VELQUIN_VALUES_STATUSCODEARRAY_H_
#define VELQUIN_VALUES_STATUSCODEARRAY_H_

#include <vector>

#include "capi/QxApiObjectRegistry.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_types.h"

namespace Velquin {
namespace StatusCodeArray {

// A copy of the codes in order; empty for no codes (or no record).
inline std::vector<tagEnumStatusCode> get(const unsigned int* const* block, const unsigned int* count) {
    std::vector<tagEnumStatusCode> out;
    if (block == nullptr || count == nullptr) return out;
    QxLockStructSemaphore();
    if (*block != nullptr && *count != 0) {
        out.reserve(*count);
        for (unsigned int i = 0; i < *count; ++i) out.push_back(static_cast<tagEnumStatusCode>((*block)[i]));
    }
    QxUnlockStructSemaphore();
    return out;
}

/* Replaces the codes by those of the vector: the old block goes first, so
 * that a failed allocation (BadOutOfMemory) leaves no codes rather than
 * stale ones; an empty vector empties the array and answers Good. */
inline tagEnumStatusCode set(unsigned int** block, unsigned int* count, const std::vector<tagEnumStatusCode>& codes) {
    if (block == nullptr || count == nullptr) return QxStatus(OpcUa_BadInternalError);
    // A count the record cannot hold (or whose byte size overflows) is an allocation that cannot succeed.
    const bool representable = codes.size() <= 0xFFFFFFFFu / sizeof(unsigned int);
    QxLockStructSemaphore();
    QxFreeMemory(*block);
    *block = nullptr;
    *count = 0;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!codes.empty()) {
        unsigned int* fresh =
            representable ? static_cast<unsigned int*>(QxAllocateMemory(codes.size() * sizeof(unsigned int))) : nullptr;
        if (fresh == nullptr) {
            status = QxStatus(OpcUa_BadOutOfMemory);
        } else {
            for (size_t i = 0; i < codes.size(); ++i) fresh[i] = static_cast<unsigned int>(codes[i]);
            *block = fresh;
            *count = static_cast<unsigned int>(codes.size());
        }
    }
    QxUnlockStructSemaphore();
    return status;
}

}  // namespace StatusCodeArray
}  // namespace Velquin

#endif
