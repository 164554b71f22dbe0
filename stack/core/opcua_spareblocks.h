/* A few spare blocks of chunk memory for the whole stack, kept for the next
 * chunk instead of going back to the heap.
 *
 * Every request over UA TCP took two blocks and gave them back: the chunk it
 * came in (the transport reads it into memory of its size) and the first
 * 4 kB of its answer's chunk (the secure stream's body block). A buffer that
 * owns a block of exactly OPCUA_SPAREBLOCKS_SIZE bytes gives it here when it
 * is cleared (OpcUa_Buffer_Clear), and the next buffer that needs that much
 * memory from nothing takes it (an output chunk's first body block in
 * OpcUa_Buffer_Write; a received final chunk of at most that size in
 * OpcUa_TcpStream_DataReady).
 *
 * Why a few blocks for the process, not a block per connection or channel:
 * an idle connection or channel holds no chunk memory (the idle-session
 * memory work took it away), and a block may be given back after its
 * connection, channel or listener is gone (a request's chunk is freed with
 * its message, wherever that ends). The slots belong to the stack: idle
 * memory is at most OPCUA_SPAREBLOCKS_COUNT blocks whatever the number of
 * connections, sessions or threads, and OpcUa_ProxyStub_Clear frees what they
 * hold with the memory functions that made it, before the platform's call
 * table goes (the next initialisation may bring other memory functions).
 *
 * A block is an ordinary one of OpcUa_Memory_Alloc: whoever holds one may
 * free it the ordinary way, grow it with OpcUa_Memory_ReAlloc or keep it
 * here; only a block of at least OPCUA_SPAREBLOCKS_SIZE bytes may be kept.
 * No lock: each slot is an OpcUa_SpareSlot (see its argument); a block has
 * one owner at a time. Under the address sanitizer a kept block is poisoned,
 * so a use of a buffer's memory after its buffer was cleared is still
 * reported while the block waits here. */
#ifndef OPCUA_SPAREBLOCKS_H_
#define OPCUA_SPAREBLOCKS_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* The size of a spare block: an output chunk's first body block. */
#define OPCUA_SPAREBLOCKS_SIZE 4096U
/* The most blocks kept at once. */
#define OPCUA_SPAREBLOCKS_COUNT 8U

/* A kept block of OPCUA_SPAREBLOCKS_SIZE bytes, now the caller's; null when
 * none is kept or the stack is not initialised. */
OpcUa_Void* OpcUa_SpareBlocks_Take(OpcUa_Void);

/* Keeps a block of at least OPCUA_SPAREBLOCKS_SIZE bytes for the next taker:
 * true when kept; false (the block still the caller's, to free) when every
 * slot is full or the stack is not initialised. */
OpcUa_Boolean OpcUa_SpareBlocks_Keep(OpcUa_Void* pBlock);

/* Frees every kept block; OpcUa_ProxyStub_Clear calls it while the memory
 * functions are still there, when no other thread uses the stack. */
OpcUa_Void OpcUa_SpareBlocks_FreeAll(OpcUa_Void);

OPCUA_END_EXTERN_C

#endif
