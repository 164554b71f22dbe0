/* Element arrays for stack records. The stack's allocator takes a 32-bit
 * size: a product of count and record size computed in size_t and then cut
 * to 32 bits would hand back a block far smaller than the records written
 * into it, so the product is checked before the cut. */
#ifndef CORE_TYPES_STACKARRAY_H_
#define CORE_TYPES_STACKARRAY_H_

#include <stddef.h>

#include "opcua_memory.h"

// count records of size bytes from the stack's allocator (not initialised); null when the size does not fit or
// the allocation fails. A count of 0 gets a one-byte block, so that an empty array is never a null pointer.
inline void* StackArrayAlloc(size_t count, size_t size) {
    if (size == 0 || count > 0xFFFFFFFFu / size) return nullptr;
    const size_t bytes = count * size;
    return OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes > 0 ? bytes : 1));
}

#endif  // CORE_TYPES_STACKARRAY_H_
