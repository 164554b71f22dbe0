/*
 * Implements the operations of a stream record over one OpcUa_Buffer. Both create functions end in
 * CreateStream, which allocates a state and a stream record; FillSlots then ties them together
 * through Handle and the function slots. Read, Write, Flush, Close and the two position calls go
 * through CheckOpen, while the remaining operations use StateOf alone and so ignore whether the
 * stream is closed, except GetBuffer, which demands it. An output stream is therefore written,
 * closed, read out with GetBuffer and at last deleted.
 */
#include "opcua_memorystream.h"

#include <string.h>

#include "opcua_memory.h"

namespace {

/* The memory stream state behind a stream record, or null when the record is
 * none of ours. */
OpcUa_MemoryStream* StateOf(OpcUa_Stream* pStream)
{
    if (pStream == OpcUa_Null || pStream->Handle == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    OpcUa_MemoryStream* pState = (OpcUa_MemoryStream*)pStream->Handle;
    // Handle is untyped, so this mark is what tells a state of this implementation from another
    // one. Delete zeroes it before it frees the state.
    return pState->SanityCheck == OPCUA_MEMORYSTREAM_SANITY_CHECK ? pState : OpcUa_Null;
}

/* The checks of the operations that need an open stream whose slot holds
 * this implementation: BadInvalidArgument, BadInvalidState or Good. */
template <typename Operation>
OpcUa_StatusCode CheckOpen(OpcUa_Stream* pStream, Operation* OpcUa_Stream::*slot, Operation* pOwn,
                           OpcUa_MemoryStream** ppState)
{
    *ppState = StateOf(pStream);
    // The slot test also refuses an operation that the stream's direction lacks: Read is null in
    // an output stream, so OpcUa_MemoryStream_Read on one gives BadInvalidArgument.
    if (*ppState == OpcUa_Null || pStream->*slot != pOwn)
    {
        return OpcUa_BadInvalidArgument;
    }
    // *ppState is already set when a closed stream gives BadInvalidState; GetPosition relies on
    // that.
    return (*ppState)->Closed ? OpcUa_BadInvalidState : OpcUa_Good;
}

void FillSlots(OpcUa_Stream* pStream, OpcUa_StreamType eType, OpcUa_MemoryStream* pState)
{
    // Clearing first leaves the slots of the other direction null: an input stream gets no Write
    // or Flush, an output stream no Read.
    memset(pStream, 0, sizeof(*pStream));
    pStream->Type = eType;
    pStream->Handle = pState;
    pStream->GetPosition = OpcUa_MemoryStream_GetPosition;
    pStream->SetPosition = OpcUa_MemoryStream_SetPosition;
    pStream->GetChunkLength = OpcUa_MemoryStream_GetChunkLength;
    pStream->DetachBuffer = OpcUa_MemoryStream_DetachBuffer;
    pStream->AttachBuffer = OpcUa_MemoryStream_AttachBuffer;
    pStream->Close = OpcUa_MemoryStream_Close;
    pStream->Delete = OpcUa_MemoryStream_Delete;
    if (eType == OpcUa_StreamType_Input)
    {
        pStream->Read = OpcUa_MemoryStream_Read;
    }
    else
    {
        pStream->Write = OpcUa_MemoryStream_Write;
        pStream->Flush = OpcUa_MemoryStream_Flush;
    }
}

/* Builds the stream around a buffer over pData; frees everything made (and
 * pOwnedData) when a step fails. */
OpcUa_StatusCode CreateStream(OpcUa_StreamType eType, OpcUa_Byte* pData, OpcUa_UInt32 uEndOfData,
                              OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize, OpcUa_Boolean bOwnsData,
                              OpcUa_Stream** ppStream)
{
    OpcUa_MemoryStream* pState = (OpcUa_MemoryStream*)OpcUa_Memory_Alloc(sizeof(OpcUa_MemoryStream));
    OpcUa_Stream* pStream = (OpcUa_Stream*)OpcUa_Memory_Alloc(sizeof(OpcUa_Stream));
    OpcUa_Buffer* pBuffer = OpcUa_Null;
    // Both allocations are tried before either is checked. If just one succeeded, the cleanup
    // below can still free both pointers, because OpcUa_Memory_Free ignores null.
    OpcUa_StatusCode uStatus = (pState != OpcUa_Null && pStream != OpcUa_Null) ? OpcUa_Good : OpcUa_BadOutOfMemory;
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Buffer_Create(pData, uEndOfData, uBlockSize, uMaxSize, bOwnsData, &pBuffer);
    }
    if (OpcUa_IsBad(uStatus))
    {
        // Owned data is freed here on failure, so the caller must not free it again. Bytes that
        // are not owned stay untouched.
        if (bOwnsData)
        {
            OpcUa_Memory_Free(pData);
        }
        OpcUa_Memory_Free(pState);
        OpcUa_Memory_Free(pStream);
        return uStatus;
    }
    pState->SanityCheck = OPCUA_MEMORYSTREAM_SANITY_CHECK;
    pState->pBuffer = pBuffer;
    pState->Closed = OpcUa_False;
    // No step can fail from here on, so *ppStream is set only to a complete stream.
    FillSlots(pStream, eType, pState);
    *ppStream = pStream;
    return OpcUa_Good;
}

} // namespace

OpcUa_StatusCode OpcUa_MemoryStream_CreateReadable(OpcUa_Byte* pData, OpcUa_UInt32 uLength,
                                                   OpcUa_InputStream** ppStream)
{
    if (ppStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    // Null bytes are refused only together with a length; null with length 0 goes on as an empty
    // input.
    if (pData == OpcUa_Null && uLength != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The length serves as end of data, block size and maximum size alike, and the false flag
    // leaves the bytes with the caller.
    return CreateStream(OpcUa_StreamType_Input, pData, uLength, uLength, uLength, OpcUa_False, ppStream);
}

OpcUa_StatusCode OpcUa_MemoryStream_CreateWriteable(OpcUa_UInt32 uBlockSize, OpcUa_UInt32 uMaxSize,
                                                    OpcUa_OutputStream** ppStream)
{
    if (ppStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    OpcUa_Byte* pData = (OpcUa_Byte*)OpcUa_Memory_Alloc(uBlockSize);
    if (pData == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    /* the end of data starts at the block size, so those bytes may be handed
     * out unwritten: never let them carry old heap contents */
    memset(pData, 0, uBlockSize);
    // The block now belongs to CreateStream, even when that fails. End of data and block size are
    // the same value: with uBlockSize 8192 the stream starts with an end of data of 8192 though
    // nothing has been written yet.
    return CreateStream(OpcUa_StreamType_Output, pData, uBlockSize, uBlockSize, uMaxSize, OpcUa_True, ppStream);
}

OpcUa_StatusCode OpcUa_MemoryStream_GetBuffer(OpcUa_OutputStream* pStream, OpcUa_Byte** ppData,
                                              OpcUa_UInt32* puLength)
{
    OpcUa_MemoryStream* pState = StateOf(pStream);
    // Close changes neither the type nor the slots, so these tests still recognise the stream once
    // it is closed.
    if (pState == OpcUa_Null || ppData == OpcUa_Null || puLength == OpcUa_Null ||
        pStream->Type != OpcUa_StreamType_Output || pStream->Write != OpcUa_MemoryStream_Write)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (!pState->Closed)
    {
        // An open stream could still be written to, so its data is not handed out yet.
        return OpcUa_BadInvalidState;
    }
    return OpcUa_Buffer_GetData(pState->pBuffer, ppData, puLength);
}

OpcUa_StatusCode OpcUa_MemoryStream_Read(OpcUa_InputStream* pStream, OpcUa_Byte* pDestination, OpcUa_UInt32* puCount)
{
    OpcUa_MemoryStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = CheckOpen(pStream, &OpcUa_Stream::Read, OpcUa_MemoryStream_Read, &pState);
    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_Buffer_Read(pState->pBuffer, pDestination, puCount);
}

OpcUa_StatusCode OpcUa_MemoryStream_Write(OpcUa_OutputStream* pStream, OpcUa_Byte* pSource, OpcUa_UInt32 uCount)
{
    OpcUa_MemoryStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = CheckOpen(pStream, &OpcUa_Stream::Write, OpcUa_MemoryStream_Write, &pState);
    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_Buffer_Write(pState->pBuffer, pSource, uCount);
}

OpcUa_StatusCode OpcUa_MemoryStream_Flush(OpcUa_OutputStream* pStream, OpcUa_Boolean bLastCall)
{
    (void)bLastCall;
    // No bytes are held back outside pBuffer, so there is nothing to push on: the result only says
    // whether this is an open output stream, and bLastCall has no effect.
    OpcUa_MemoryStream* pState = OpcUa_Null;
    return CheckOpen(pStream, &OpcUa_Stream::Flush, OpcUa_MemoryStream_Flush, &pState);
}

OpcUa_StatusCode OpcUa_MemoryStream_Close(OpcUa_Stream* pStream)
{
    OpcUa_MemoryStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = CheckOpen(pStream, &OpcUa_Stream::Close, OpcUa_MemoryStream_Close, &pState);
    // A second Close stops here with BadInvalidState, since the first one set Closed.
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // Flush has to run before Closed is set, because afterwards it would answer BadInvalidState.
    // Input streams have no Flush slot and skip it.
    if (pStream->Type == OpcUa_StreamType_Output)
    {
        uStatus = OpcUa_MemoryStream_Flush(pStream, OpcUa_True);
    }
    // Set whatever Flush answered, so the stream counts as closed even when a bad status is
    // returned.
    pState->Closed = OpcUa_True;
    return uStatus;
}

// Works on open and closed streams alike. A null argument is ignored, and the caller's pointer is
// nulled at the end, so a second call through the same variable does nothing.
OpcUa_Void OpcUa_MemoryStream_Delete(OpcUa_Stream** ppStream)
{
    if (ppStream == OpcUa_Null || *ppStream == OpcUa_Null)
    {
        return;
    }
    OpcUa_MemoryStream* pState = StateOf(*ppStream);
    if (pState != OpcUa_Null)
    {
        // The buffer goes first, while the state that holds the pointer to it still exists.
        OpcUa_Buffer_Delete(&pState->pBuffer);
        pState->SanityCheck = 0;
        OpcUa_Memory_Free(pState);
    }
    OpcUa_Memory_Free(*ppStream);
    *ppStream = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_MemoryStream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition)
{
    OpcUa_MemoryStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        CheckOpen(pStream, &OpcUa_Stream::GetPosition, OpcUa_MemoryStream_GetPosition, &pState);
    /* the position stays readable after Close */
    if (uStatus == OpcUa_BadInvalidArgument)
    {
        return uStatus;
    }
    // Good and BadInvalidState both arrive here. pState is valid in either case, because CheckOpen
    // fills it before it looks at Closed.
    return OpcUa_Buffer_GetPosition(pState->pBuffer, puPosition);
}

OpcUa_StatusCode OpcUa_MemoryStream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    OpcUa_MemoryStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        CheckOpen(pStream, &OpcUa_Stream::SetPosition, OpcUa_MemoryStream_SetPosition, &pState);
    // Unlike reading the position, moving it is refused once the stream is closed.
    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_Buffer_SetPosition(pState->pBuffer, uPosition);
}

OpcUa_StatusCode OpcUa_MemoryStream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength)
{
    // The limit can be asked for after Close too. After DetachBuffer the buffer record is all
    // zero, so the answer is 0 until another buffer is attached.
    OpcUa_MemoryStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || puLength == OpcUa_Null || pState->pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puLength = pState->pBuffer->MaxSize;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_MemoryStream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    // Closed is neither tested nor changed, so attaching a buffer to a closed stream does not open
    // it again.
    OpcUa_MemoryStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null || pBuffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The old contents must be cleared before the assignment below, which overwrites the record
    // and with it the stream's pointer to the old data.
    OpcUa_Buffer_Clear(pState->pBuffer);
    *pState->pBuffer = *pBuffer;
    /* the data moved with the record: forget it here without freeing */
    memset(pBuffer, 0, sizeof(*pBuffer));
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_MemoryStream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    // *pBuffer is overwritten without being cleared, so the caller must first release anything it
    // holds.
    OpcUa_MemoryStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pBuffer = *pState->pBuffer;
    // The copy now carries the data pointer and the owns flag. Zeroing the stream's record keeps
    // two records from claiming the same data, so a later Delete does not free what the new holder
    // has. The record itself stays allocated for a later AttachBuffer.
    memset(pState->pBuffer, 0, sizeof(*pState->pBuffer));
    return OpcUa_Good;
}
