/*
 * Keeps bytes in a record with one position shared by reading and writing, and grows the memory
 * when a write runs past its size. A buffer is initialised first, which sets the mark that most
 * other calls check, and clearing it removes that mark again. Memory may belong to the buffer or
 * to the caller; the first growth of borrowed memory moves the content into a block of the
 * buffer's own. Blocks of one particular size are passed on between buffers through the spare
 * block store instead of being freed. A separate helper adds up what a chain of buffers still has
 * to send.
 */
#include "opcua_buffer.h"

#include <string.h>

#include "opcua_memory.h"
#include "opcua_spareblocks.h"

namespace {

// The mark is set by initialising and zeroed by clearing, so a cleared record is refused.
bool IsValid(const OpcUa_Buffer* pBuffer)
{
    return pBuffer != OpcUa_Null && pBuffer->SanityCheck == OPCUA_BUFFER_SANITY_CHECK;
}

// The position may lie beyond the end of data after the end was lowered; that counts as nothing
// left instead of wrapping to a huge number.
OpcUa_UInt32 BytesLeft(const OpcUa_Buffer* pBuffer)
{
    return pBuffer->Position < pBuffer->EndOfData ? pBuffer->EndOfData - pBuffer->Position : 0;
}

/* Grows the data to hold uNeeded bytes, in whole blocks and within the
 * maximum size; a failure leaves the buffer unchanged. */
OpcUa_StatusCode Grow(OpcUa_Buffer* pBuffer, OpcUa_UInt64 uNeeded)
{
    const OpcUa_UInt64 uBlock = pBuffer->BlockSize;
    // Rounds up to whole blocks: 100 bytes needed with blocks of 64 give (100 + 63) / 64 * 64 =
    // 128. The 64-bit arithmetic keeps the rounding from wrapping, and the division relies on a
    // block size that is never 0.
    const OpcUa_UInt64 uNewSize = (uNeeded + uBlock - 1) / uBlock * uBlock;
    // The limit applies to the rounded size, not to the bytes needed.
    if (pBuffer->MaxSize != 0 && uNewSize > pBuffer->MaxSize)
    {
        return OpcUa_BadEndOfStream;
    }
    if (uNewSize > 0xFFFFFFFFULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_Byte* pData = OpcUa_Null;
    // Only a buffer without data or with borrowed data takes this way; an owned block has to be
    // released as well, which the branches below see to.
    if (uNewSize == OPCUA_SPAREBLOCKS_SIZE && (!pBuffer->FreeBuffer || pBuffer->Data == OpcUa_Null))
    {
        /* a first block of the spare size (an output chunk's body): a kept
         * one when there is one */
        pData = (OpcUa_Byte*)OpcUa_SpareBlocks_Take();
    }
    if (pData != OpcUa_Null)
    {
        // Data that is present here is borrowed: its content is copied and the old memory is left
        // to its owner.
        if (pBuffer->Data != OpcUa_Null && pBuffer->EndOfData != 0)
        {
            memcpy(pData, pBuffer->Data, pBuffer->EndOfData);
        }
    }
    else if (pBuffer->FreeBuffer && pBuffer->Data != OpcUa_Null && pBuffer->Size == OPCUA_SPAREBLOCKS_SIZE)
    {
        /* a spare-sized block outgrown (a long answer's chunk): the block
         * serves the next buffer instead of being moved and freed by a
         * reallocation (which copies as well) */
        pData = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)uNewSize);
        // The old block is still untouched here, so the buffer stays usable after a failure.
        if (pData == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        memcpy(pData, pBuffer->Data, pBuffer->EndOfData);
        // A block that the store does not keep still belongs to this buffer and must be freed
        // here.
        if (!OpcUa_SpareBlocks_Keep(pBuffer->Data))
        {
            OpcUa_Memory_Free(pBuffer->Data);
        }
    }
    else if (pBuffer->FreeBuffer || pBuffer->Data == OpcUa_Null)
    {
        pData = (OpcUa_Byte*)OpcUa_Memory_ReAlloc(pBuffer->Data, (OpcUa_UInt32)uNewSize);
        if (pData == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
    }
    else
    {
        /* memory of someone else cannot be reallocated: continue in a copy
         * of the buffer's own */
        pData = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)uNewSize);
        if (pData == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        memcpy(pData, pBuffer->Data, pBuffer->EndOfData);
    }
    // Every branch ends with a block that the buffer owns, so the flag is set even when the data
    // was borrowed before.
    pBuffer->Data = pData;
    pBuffer->Size = (OpcUa_UInt32)uNewSize;
    pBuffer->FreeBuffer = OpcUa_True;
    return OpcUa_Good;
}

} // namespace

OpcUa_StatusCode OpcUa_Buffer_Initialize(OpcUa_Buffer* pBuffer, OpcUa_Byte* pData, OpcUa_UInt32 uEndOfData,
                                         OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize, OpcUa_Boolean bFreeBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Without data the block size is only the growth step; with data it is also the size of the
    // memory given.
    const OpcUa_UInt32 uSize = pData != OpcUa_Null ? uBlockSize : 0;
    /* valid bytes beyond the memory given would be read from nowhere */
    if (uEndOfData > uSize)
    {
        return OpcUa_BadInvalidArgument;
    }
    pBuffer->SanityCheck = OPCUA_BUFFER_SANITY_CHECK;
    pBuffer->Size = uSize;
    pBuffer->EndOfData = uEndOfData;
    pBuffer->Position = 0;
    // A step of 0 would make the growth divide by zero.
    pBuffer->BlockSize = uBlockSize != 0 ? uBlockSize : 1;
    pBuffer->MaxSize = uMaxSize;
    pBuffer->Data = pData;
    pBuffer->FreeBuffer = bFreeBuffer;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Buffer_Create(OpcUa_Byte* pData, OpcUa_UInt32 uEndOfData, OpcUa_UInt32 uBlockSize,
                                     OpcUa_UInt32 uMaxSize, OpcUa_Boolean bFreeBuffer, OpcUa_Buffer** ppBuffer)
{
    if (ppBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppBuffer = OpcUa_Null;
    OpcUa_Buffer* pBuffer = (OpcUa_Buffer*)OpcUa_Memory_Alloc(sizeof(OpcUa_Buffer));
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_Buffer_Initialize(pBuffer, pData, uEndOfData, uBlockSize, uMaxSize, bFreeBuffer);
    if (OpcUa_IsBad(uStatus))
    {
        // Only the record is freed. The data stays with the caller on failure, even when ownership
        // was to pass to the buffer.
        OpcUa_Memory_Free(pBuffer);
        return uStatus;
    }
    *ppBuffer = pBuffer;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_Buffer_Clear(OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return;
    }
    /* Size is what the data holds (Write relies on it): a block of the
     * spare size may serve the next buffer */
    if (pBuffer->FreeBuffer &&
        (pBuffer->Size != OPCUA_SPAREBLOCKS_SIZE || !OpcUa_SpareBlocks_Keep(pBuffer->Data)))
    {
        OpcUa_Memory_Free(pBuffer->Data);
    }
    // This wipes the sanity mark and the data pointer too, so the record must be initialised again
    // before it can be read or written.
    memset(pBuffer, 0, sizeof(*pBuffer));
}

OpcUa_Void OpcUa_Buffer_Delete(OpcUa_Buffer** ppBuffer)
{
    if (ppBuffer == OpcUa_Null || *ppBuffer == OpcUa_Null)
    {
        return;
    }
    // The data goes first, because the record holds the only pointer to it.
    OpcUa_Buffer_Clear(*ppBuffer);
    OpcUa_Memory_Free(*ppBuffer);
    *ppBuffer = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_Buffer_Read(OpcUa_Buffer* pBuffer, OpcUa_Byte* pDestination, OpcUa_UInt32* puCount)
{
    if (!IsValid(pBuffer) || puCount == OpcUa_Null || (pDestination == OpcUa_Null && *puCount != 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (*puCount == 0)
    {
        return OpcUa_Good;
    }
    const OpcUa_UInt32 uLeft = BytesLeft(pBuffer);
    if (uLeft == 0)
    {
        *puCount = 0;
        return OpcUa_BadEndOfStream;
    }
    // A short read is a success: with 4 bytes left and 10 asked for, the count becomes 4, and only
    // the next call answers BadEndOfStream.
    const OpcUa_UInt32 uCount = *puCount < uLeft ? *puCount : uLeft;
    memcpy(pDestination, pBuffer->Data + pBuffer->Position, uCount);
    pBuffer->Position += uCount;
    *puCount = uCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Buffer_Skip(OpcUa_Buffer* pBuffer, OpcUa_UInt32 uCount)
{
    if (!IsValid(pBuffer))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (uCount == 0)
    {
        return OpcUa_Good;
    }
    const OpcUa_UInt32 uLeft = BytesLeft(pBuffer);
    // Unlike a read, a skip is all or nothing: the position stays put when too few bytes are left.
    if (uLeft == 0 || uCount > uLeft)
    {
        return OpcUa_BadEndOfStream;
    }
    pBuffer->Position += uCount;
    return OpcUa_Good;
}

// Bytes at the position are overwritten, not shifted. Growth happens before anything is copied, so
// a failed write changes neither content nor position.
OpcUa_StatusCode OpcUa_Buffer_Write(OpcUa_Buffer* pBuffer, const OpcUa_Byte* pSource, OpcUa_UInt32 uCount)
{
    if (!IsValid(pBuffer) || pSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Summed in 64 bits, since position plus count may exceed 32 bits and would otherwise look as
    // if it fitted.
    const OpcUa_UInt64 uEnd = (OpcUa_UInt64)pBuffer->Position + uCount;
    if (uEnd > pBuffer->Size)
    {
        // Growing may replace the memory, so a data pointer fetched earlier must not be used after
        // a write.
        OpcUa_StatusCode uStatus = Grow(pBuffer, uEnd);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    if (uCount != 0)
    {
        memcpy(pBuffer->Data + pBuffer->Position, pSource, uCount);
    }
    pBuffer->Position = (OpcUa_UInt32)uEnd;
    // The end only ever rises here: writing 20 bytes at position 10 with the end at 50 leaves the
    // position at 30 and the end at 50.
    if (pBuffer->Position > pBuffer->EndOfData)
    {
        pBuffer->EndOfData = pBuffer->Position;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Buffer_GetPosition(OpcUa_Buffer* pBuffer, OpcUa_UInt32* puPosition)
{
    if (!IsValid(pBuffer) || puPosition == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puPosition = pBuffer->Position;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Buffer_SetPosition(OpcUa_Buffer* pBuffer, OpcUa_UInt32 uPosition)
{
    if (!IsValid(pBuffer))
    {
        return OpcUa_BadInvalidArgument;
    }
    // Translated before the range check, which would otherwise refuse this value.
    if (uPosition == 0xFFFFFFFFU)
    {
        uPosition = pBuffer->EndOfData;
    }
    if (uPosition > pBuffer->EndOfData)
    {
        return OpcUa_BadEndOfStream;
    }
    pBuffer->Position = uPosition;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Buffer_SetEndOfData(OpcUa_Buffer* pBuffer, OpcUa_UInt32 uEndOfData)
{
    if (!IsValid(pBuffer))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The bound is the size, not the old end, so the end can also be raised over bytes that were
    // put straight into the memory.
    if (uEndOfData > pBuffer->Size)
    {
        return OpcUa_BadEndOfStream;
    }
    pBuffer->EndOfData = uEndOfData;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Buffer_SetEmpty(OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Memory and size are kept, so the next writes reuse the block.
    pBuffer->EndOfData = 0;
    pBuffer->Position = 0;
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_Buffer_IsEmpty(OpcUa_Buffer* pBuffer)
{
    // Looks at the end of data only: a buffer that has been read to its end is not empty.
    return (pBuffer == OpcUa_Null || pBuffer->EndOfData == 0) ? OpcUa_True : OpcUa_False;
}

// Hands out the buffer's own memory without copying; ownership does not change.
OpcUa_StatusCode OpcUa_Buffer_GetData(OpcUa_Buffer* pBuffer, OpcUa_Byte** ppData, OpcUa_UInt32* puEndOfData)
{
    if (!IsValid(pBuffer))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (ppData != OpcUa_Null)
    {
        *ppData = pBuffer->Data;
    }
    if (puEndOfData != OpcUa_Null)
    {
        *puEndOfData = pBuffer->EndOfData;
    }
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_BufferList_UnsentBytes(const OpcUa_BufferList* pEntry)
{
    OpcUa_UInt32 uBytes = 0;
    for (; pEntry != OpcUa_Null; pEntry = pEntry->pNext)
    {
        const OpcUa_Buffer* pBuffer = &pEntry->Buffer;
        const OpcUa_UInt32 uLeft = pBuffer->EndOfData > pBuffer->Position ? pBuffer->EndOfData - pBuffer->Position : 0;
        // The room left is compared first, so the sum cannot wrap: at 0xFFFFFFF0 there is room for
        // 15 more bytes, and a buffer with 32 gives 0xFFFFFFFF.
        uBytes = uLeft > 0xFFFFFFFFU - uBytes ? 0xFFFFFFFFU : uBytes + uLeft;
    }
    return uBytes;
}
