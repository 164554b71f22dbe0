/*
 * Moves UA TCP chunks between a socket and a generic stream record whose function slots point back
 * at the functions here. An input stream gathers one chunk over repeated DataReady calls, first
 * the header and then the body, after which it is read or its buffer is detached. An output stream
 * collects written bytes and sends them as chunks on flush; when the socket blocks on the last
 * chunk, the rest can be copied to a queue that is drained later. Chunk memory changes owner
 * together with its buffer, and emptied records can be parked in a spare slot for reuse. Once a
 * stream is closed, reading, writing, flushing and positioning are refused.
 */
#include "opcua_tcpstream.h"

#include <string.h>

#include "nalto_log.h"
#include "qx_enumerations.h"
#include "opcua_memory.h"
#include "opcua_socket.h"
#include "opcua_spareblocks.h"
#include "opcua_spareslot.h"

namespace {

using OpcUa_TcpStream = OpcUa_TcpOutputStream;

#define TCPSTREAM_LOG_ERROR(message) \
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, message)

/* The input stream behind a record whose sanity value is ours and which
 * is of the input kind; else null. */
OpcUa_TcpInputStream* InputOf(OpcUa_Stream* pStrm)
{
    // Handle and Type are tested before the cast, because the two record kinds differ in layout
    // and only the matching kind may be looked at through this type. A record cleared by KeepInput
    // has a null Handle and stops here.
    if (pStrm == OpcUa_Null || pStrm->Handle == OpcUa_Null || pStrm->Type != OpcUa_StreamType_Input)
    {
        return OpcUa_Null;
    }
    OpcUa_TcpInputStream* pStream = (OpcUa_TcpInputStream*)pStrm->Handle;
    return pStream->SanityCheck == OPCUA_TCPINPUTSTREAM_SANITY_CHECK ? pStream : OpcUa_Null;
}

OpcUa_TcpOutputStream* OutputOf(OpcUa_Stream* pStrm)
{
    // The mirror image of InputOf. Callers use a null result both to refuse a foreign record and
    // to tell the two directions apart.
    if (pStrm == OpcUa_Null || pStrm->Handle == OpcUa_Null || pStrm->Type != OpcUa_StreamType_Output)
    {
        return OpcUa_Null;
    }
    OpcUa_TcpOutputStream* pStream = (OpcUa_TcpOutputStream*)pStrm->Handle;
    return pStream->SanityCheck == OPCUA_TCPSTREAM_SANITY_CHECK ? pStream : OpcUa_Null;
}

/* Both kinds share the record's start (base, sanity value, message type). */
struct Common
{
    // Both members point into the record itself, so a caller that sets the flag or moves the
    // position through them changes the stream and not a copy.
    OpcUa_Buffer* Buffer;
    OpcUa_Boolean* Closed;
};

/* The checks of the operations that need their own slot: the record is a
 * TCP stream (sanity value with bit 2 cleared) and the slot holds pOwn. */
template <typename Operation>
bool IsOwnSlot(OpcUa_Stream* pStrm, Operation* OpcUa_Stream::*slot, Operation* pOwn, Common* pCommon)
{
    // The slot is compared as well as the kind, so a write on an input stream fails here:
    // FillSlots leaves that slot null. pCommon is filled only when the result is true and must not
    // be used otherwise.
    if (pStrm == OpcUa_Null || pStrm->Handle == OpcUa_Null || pStrm->*slot != pOwn)
    {
        return false;
    }
    OpcUa_TcpInputStream* pIn = InputOf(pStrm);
    if (pIn != OpcUa_Null)
    {
        pCommon->Buffer = &pIn->Buffer;
        pCommon->Closed = &pIn->Closed;
        return true;
    }
    OpcUa_TcpOutputStream* pOut = OutputOf(pStrm);
    if (pOut != OpcUa_Null)
    {
        pCommon->Buffer = &pOut->Buffer;
        pCommon->Closed = &pOut->Closed;
        return true;
    }
    return false;
}

// Stores the value least significant byte first, whatever the host's byte order or the alignment
// of pData. A length of 308 (0x134) becomes the bytes 34 01 00 00.
void WriteUInt32At(OpcUa_Byte* pData, OpcUa_UInt32 uValue)
{
    pData[0] = (OpcUa_Byte)(uValue & 0xFF);
    pData[1] = (OpcUa_Byte)((uValue >> 8) & 0xFF);
    pData[2] = (OpcUa_Byte)((uValue >> 16) & 0xFF);
    pData[3] = (OpcUa_Byte)((uValue >> 24) & 0xFF);
}

OpcUa_UInt32 ReadUInt32At(const OpcUa_Byte* pData)
{
    // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as a
    // plain int would run into the sign bit.
    return (OpcUa_UInt32)pData[0] | ((OpcUa_UInt32)pData[1] << 8) | ((OpcUa_UInt32)pData[2] << 16) |
           ((OpcUa_UInt32)pData[3] << 24);
}

bool HasHeader(OpcUa_UInt32 eMessageType)
{
    // A range test, so it depends on the order of the message type constants: the types whose
    // header is written here must stay together between Hello and Error. For a type outside the
    // range the bytes are sent exactly as they were put into the buffer.
    return eMessageType >= OpcUa_TcpStream_MessageType_Hello && eMessageType <= OpcUa_TcpStream_MessageType_Error;
}

void FillSlots(OpcUa_Stream* pBase, OpcUa_StreamType eType, OpcUa_Void* pHandle)
{
    // Slots that are not assigned below stay null, which is how an input stream comes to have no
    // Write or Flush and an output stream no Read.
    memset(pBase, 0, sizeof(*pBase));
    pBase->Type = eType;
    // The handle is the enclosing record itself; InputOf and OutputOf get from the generic base
    // back to the typed record through it.
    pBase->Handle = pHandle;
    pBase->GetPosition = OpcUa_TcpStream_GetPosition;
    pBase->SetPosition = OpcUa_TcpStream_SetPosition;
    pBase->GetChunkLength = OpcUa_TcpStream_GetChunkLength;
    pBase->DetachBuffer = OpcUa_TcpStream_DetachBuffer;
    pBase->AttachBuffer = OpcUa_TcpStream_AttachBuffer;
    pBase->Close = OpcUa_TcpStream_Close;
    pBase->Delete = OpcUa_TcpStream_Delete;
    if (eType == OpcUa_StreamType_Input)
    {
        pBase->Read = OpcUa_TcpStream_Read;
    }
    else
    {
        pBase->Write = OpcUa_TcpStream_Write;
        pBase->Flush = OpcUa_TcpStream_Flush;
    }
}

/* Recognises the message type from the first four header bytes. */
OpcUa_StatusCode RecogniseType(OpcUa_TcpInputStream* pStream, const OpcUa_Byte* pHeader)
{
    // Reset first, so a refused header leaves the type Unknown and not that of an earlier attempt.
    // DataReady may run this more than once for one header, when the first four bytes arrive
    // before the other four; the outcome is the same each time.
    pStream->MessageType = OpcUa_TcpStream_MessageType_Unknown;
    pStream->IsFinal = OpcUa_True;
    pStream->IsAbort = OpcUa_False;
    const char* sExpected = OpcUa_Null;
    OpcUa_UInt32 eType = OpcUa_TcpStream_MessageType_Unknown;
    switch (pHeader[0])
    {
    case 'H':
        sExpected = "HELF";
        eType = OpcUa_TcpStream_MessageType_Hello;
        break;
    case 'A':
        sExpected = "ACKF";
        eType = OpcUa_TcpStream_MessageType_Acknowledge;
        break;
    case 'E':
        /* any ERR is taken as one: the peer tells why it gives up */
        pStream->MessageType = OpcUa_TcpStream_MessageType_Error;
        return OpcUa_Good;
    case 'O':
        sExpected = "OPN";
        eType = OpcUa_TcpStream_MessageType_SecureChannel;
        break;
    case 'M':
        sExpected = "MSG";
        eType = OpcUa_TcpStream_MessageType_SecureChannel;
        break;
    case 'C':
        sExpected = "CLO";
        eType = OpcUa_TcpStream_MessageType_SecureChannel;
        break;
    default:
        TCPSTREAM_LOG_ERROR("UA TCP chunk refused: unknown message type letter " << OpcUa_TcpStream_Hex(pHeader[0]));
        return OpcUa_BadDecodingError;
    }
    // Only three letters are compared for every type. The fourth is part of the expected text just
    // for HEL and ACK, which must be final; for OPN, MSG and CLO it varies and is examined by the
    // switch below.
    if (memcmp(pHeader, sExpected, 3) != 0 ||
        (eType != OpcUa_TcpStream_MessageType_SecureChannel && pHeader[3] != (OpcUa_Byte)sExpected[3]))
    {
        TCPSTREAM_LOG_ERROR("UA TCP chunk refused: message type letters do not spell "
                            << sExpected << " (chunk type included for HEL and ACK)");
        return OpcUa_BadEncodingError;
    }
    if (eType == OpcUa_TcpStream_MessageType_SecureChannel)
    {
        switch (pHeader[3])
        {
        case 'F':
            break;
        case 'C':
            // An intermediate chunk: more chunks of the same message follow. DataReady also uses
            // this flag to choose where the chunk's memory comes from.
            pStream->IsFinal = OpcUa_False;
            break;
        case 'A':
            // An abort chunk keeps IsFinal true, as it too ends its message.
            pStream->IsAbort = OpcUa_True;
            break;
        default:
            TCPSTREAM_LOG_ERROR("UA TCP chunk refused: chunk type " << OpcUa_TcpStream_Hex(pHeader[3])
                                                                       << " is none of F, C, A");
            return OpcUa_BadDecodingError;
        }
    }
    pStream->MessageType = eType;
    return OpcUa_Good;
}

/* One socket read of at most uCount bytes at the buffer's position; the
 * position and end of data advance by what came. */
OpcUa_StatusCode ReadSome(OpcUa_TcpInputStream* pStream, OpcUa_UInt32 uCount)
{
    OpcUa_Buffer* pBuffer = &pStream->Buffer;
    OpcUa_UInt32 uRead = 0;
    // The target starts at Position, so the caller must have made sure that uCount bytes fit
    // behind it. While a chunk is being received, Position and EndOfData are equal and both tell
    // how much has arrived.
    OpcUa_StatusCode uStatus = OpcUa_Socket_Read(pStream->Socket, pBuffer->Data + pBuffer->Position, uCount, &uRead);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (uRead > uCount)
    {
        /* a socket that claims more than it was asked for is broken */
        return OpcUa_BadInternalError;
    }
    pBuffer->Position += uRead;
    pBuffer->EndOfData = pBuffer->Position;
    return OpcUa_Good;
}

OpcUa_StatusCode ReadBody(OpcUa_TcpInputStream* pStream)
{
    OpcUa_Buffer* pBuffer = &pStream->Buffer;
    // A chunk of exactly 8 bytes has no body and is already complete, so the socket is not asked
    // for zero bytes.
    if (pBuffer->EndOfData < pStream->MessageLength)
    {
        // Asks only for what this chunk still lacks, so that bytes of the next chunk stay in the
        // socket. With a message length of 20 and 8 header bytes present it asks for 12; if 5
        // come, the next call asks for 7.
        OpcUa_StatusCode uStatus = ReadSome(pStream, pStream->MessageLength - pBuffer->Position);
        if (uStatus == OpcUa_BadWouldBlock)
        {
            // A blocked socket is reported as a good status, so the caller waits for more data
            // instead of dropping the connection. Position and state are kept and the next
            // DataReady resumes here.
            return OpcUa_GoodCallAgain;
        }
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    if (pBuffer->EndOfData < pStream->MessageLength)
    {
        return OpcUa_GoodCallAgain;
    }
    pStream->State = OpcUa_TcpStream_State_MessageComplete;
    // Receiving left the position at the end of the data; it goes back to just behind the header,
    // so that reading starts with the first body byte.
    pBuffer->Position = OPCUA_TCPSTREAM_HEADER_SIZE;
    return OpcUa_Good;
}

/* Sends the buffer from offset 0 to its position as one chunk. */
OpcUa_StatusCode SendChunk(OpcUa_TcpOutputStream* pStream, OpcUa_Boolean bLastCall)
{
    OpcUa_Buffer* pBuffer = &pStream->Buffer;
    // The length is taken from Position and not from EndOfData. Bytes behind the position are not
    // sent, so the position has to stand at the end of the chunk when flushing.
    const OpcUa_UInt32 uLength = pBuffer->Position;
    if (HasHeader(pStream->MessageType))
    {
        // Chunk type and size are known only now, so they replace what CreateOutput or the
        // previous chunk left in the header. The size counts the header's own 8 bytes.
        pBuffer->Data[3] = bLastCall ? 'F' : 'C';
        WriteUInt32At(pBuffer->Data + 4, uLength);
    }
    OpcUa_Int32 iWritten = OpcUa_Socket_Write(pStream->Socket, pBuffer->Data, uLength, OpcUa_False);
    // Counted as soon as a write was tried, whatever its result; Flush compares this number with
    // the chunk limit.
    ++pStream->NoOfFlushes;
    if (iWritten < 0)
    {
        OpcUa_StatusCode uError = OpcUa_Socket_GetLastError(pStream->Socket);
        TCPSTREAM_LOG_ERROR("UA TCP chunk of " << uLength << " bytes not sent: socket write failed (" << OpcUa_TcpStream_Hex(uError) << ")");
        // InitializeOutput takes the function but leaves its data null, so nothing is called until
        // that data has been set on the record.
        if (pStream->NotifyFailure != OpcUa_Null && pStream->NotifyFailureData != OpcUa_Null)
        {
            pStream->NotifyFailure(pStream->NotifyFailureData);
        }
        return OpcUa_BadDisconnect;
    }
    if ((OpcUa_UInt32)iWritten < uLength)
    {
        // After a partial write, Position to EndOfData marks the bytes still to be sent. If 60 of
        // 100 bytes went out, Position is 60 and EndOfData 100. FlushLastBehindQueue relies on
        // this to copy just the remaining 40.
        pBuffer->Position = (OpcUa_UInt32)iWritten;
        pBuffer->EndOfData = uLength;
        return OpcUa_BadWouldBlock;
    }
    if (bLastCall)
    {
        pBuffer->Position = 0;
        pBuffer->EndOfData = 0;
    }
    else if (HasHeader(pStream->MessageType))
    {
        /* the next chunk reuses the letters of this one */
        pBuffer->Data[3] = 'F';
        // The 8 header bytes stay in the buffer and the next body is written behind them; chunk
        // type and size are filled in again when that chunk is sent.
        pBuffer->Position = OPCUA_TCPSTREAM_HEADER_SIZE;
        pBuffer->EndOfData = OPCUA_TCPSTREAM_HEADER_SIZE;
    }
    else
    {
        pBuffer->Position = 0;
        pBuffer->EndOfData = 0;
    }
    return OpcUa_Good;
}

/* An input record as CreateInput leaves it, on memory of the record's size. */
void InitializeInput(OpcUa_TcpInputStream* pStream, OpcUa_Socket hSocket, OpcUa_UInt32 uBufferSize)
{
    // Clearing also gives the chunk buffer a null Data pointer and no sanity value. DataReady
    // takes the null pointer as the sign to start on a header, and SetPosition checks the sanity
    // value.
    memset(pStream, 0, sizeof(*pStream));
    FillSlots(&pStream->Base, OpcUa_StreamType_Input, pStream);
    pStream->SanityCheck = OPCUA_TCPINPUTSTREAM_SANITY_CHECK;
    pStream->MessageType = OpcUa_TcpStream_MessageType_Invalid;
    pStream->Socket = hSocket;
    pStream->State = OpcUa_TcpStream_State_Empty;
    pStream->BufferSize = uBufferSize;
}

/* An output record as CreateOutput leaves it, on memory of the record's size;
 * pData is the body's memory, or null for a SecureChannel record whose chunk
 * buffers are attached later (an empty, valid record meanwhile). */
void InitializeOutput(OpcUa_TcpOutputStream* pStream, OpcUa_Socket hSocket, OpcUa_UInt32 eMessageType,
                      OpcUa_Byte* pData, OpcUa_UInt32 uBufferSize, OpcUa_TcpStream_PfnNotifyFailure* pfnNotifyFailure,
                      OpcUa_UInt32 uMaxNoOfFlushes)
{
    memset(pStream, 0, sizeof(*pStream));
    FillSlots(&pStream->Base, OpcUa_StreamType_Output, pStream);
    pStream->SanityCheck = OPCUA_TCPSTREAM_SANITY_CHECK;
    pStream->MessageType = eMessageType;
    pStream->Socket = hSocket;
    pStream->BufferSize = uBufferSize;
    pStream->MaxNoOfFlushes = uMaxNoOfFlushes;
    pStream->NotifyFailure = pfnNotifyFailure;
    // The buffer is told not to free pData, which is either the memory directly behind the record
    // or memory handed in by the caller. AttachBuffer may later replace it with a buffer that owns
    // its memory.
    OpcUa_Buffer_Initialize(&pStream->Buffer, pData, 0, uBufferSize, uBufferSize, OpcUa_False);
}

} // namespace

OpcUa_StatusCode OpcUa_TcpStream_CreateInput(OpcUa_Socket hSocket, OpcUa_UInt32 uBufferSize,
                                             OpcUa_InputStream** ppIstrm)
{
    if (ppIstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppIstrm = OpcUa_Null;
    // Only the record is allocated. Memory for the chunk follows in DataReady once its size is
    // known, and a buffer size too small for a header is also refused there.
    OpcUa_TcpInputStream* pStream = (OpcUa_TcpInputStream*)OpcUa_Memory_Alloc(sizeof(OpcUa_TcpInputStream));
    if (pStream == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    InitializeInput(pStream, hSocket, uBufferSize);
    *ppIstrm = &pStream->Base;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpStream_CreateOutput(OpcUa_Socket hSocket, OpcUa_UInt32 eMessageType, OpcUa_Byte** pBuffer,
                                              OpcUa_UInt32 uBufferSize,
                                              OpcUa_TcpStream_PfnNotifyFailure* pfnNotifyFailure,
                                              OpcUa_UInt32 uMaxNoOfFlushes, OpcUa_OutputStream** ppOstrm)
{
    if (ppOstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppOstrm = OpcUa_Null;
    // A null pBuffer is allowed and means that no memory was supplied, whereas a pBuffer that
    // points to a null pointer is an error.
    if (eMessageType == OpcUa_TcpStream_MessageType_Unknown || eMessageType > OpcUa_TcpStream_MessageType_SecureChannel ||
        (pBuffer != OpcUa_Null && *pBuffer == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    /* a header has to fit, or the size field would be written past the end */
    if (HasHeader(eMessageType) && uBufferSize < OPCUA_TCPSTREAM_HEADER_SIZE)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Without supplied memory the body is placed directly behind the record in a single
    // allocation, except for SecureChannel, whose chunk buffers are attached later. This is why
    // KeepOutput accepts only SecureChannel records for reuse.
    const bool bOwnMemory = pBuffer == OpcUa_Null && eMessageType != OpcUa_TcpStream_MessageType_SecureChannel;
    // Added in 64 bits, because a buffer size close to 0xFFFFFFFF plus the record's size would
    // wrap in 32 bits and give a block much too small.
    const OpcUa_UInt64 uTotal = (OpcUa_UInt64)sizeof(OpcUa_TcpOutputStream) + (bOwnMemory ? uBufferSize : 0);
    if (uTotal > 0xFFFFFFFFULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_TcpOutputStream* pStream = (OpcUa_TcpOutputStream*)OpcUa_Memory_Alloc((OpcUa_UInt32)uTotal);
    if (pStream == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_Byte* pData = OpcUa_Null;
    if (pBuffer != OpcUa_Null)
    {
        pData = *pBuffer;
    }
    else if (bOwnMemory)
    {
        // The first byte after the record. It goes away with the record and must not be freed on
        // its own.
        pData = (OpcUa_Byte*)(pStream + 1);
    }
    InitializeOutput(pStream, hSocket, eMessageType, pData, uBufferSize, pfnNotifyFailure, uMaxNoOfFlushes);

    OpcUa_Byte header[OPCUA_TCPSTREAM_HEADER_SIZE];
    const char* sLetters = OpcUa_Null;
    // The size field is only a placeholder, zero for ERR. SendChunk and FlushLastBehindQueue write
    // the real length over it before the bytes leave.
    OpcUa_UInt32 uPlaceholder = 0;
    switch (eMessageType)
    {
    case OpcUa_TcpStream_MessageType_Hello:
        sLetters = "HELF";
        uPlaceholder = OPCUA_TCPSTREAM_HEL_SIZE_PLACEHOLDER;
        break;
    case OpcUa_TcpStream_MessageType_Acknowledge:
        sLetters = "ACKF";
        uPlaceholder = OPCUA_TCPSTREAM_ACK_SIZE_PLACEHOLDER;
        break;
    case OpcUa_TcpStream_MessageType_Error:
        sLetters = "ERRF";
        break;
    default:
        break;
    }
    // The header goes through the ordinary buffer write, so the position ends at 8 and the first
    // OpcUa_TcpStream_Write continues behind it. The remaining types start with an empty buffer.
    if (sLetters != OpcUa_Null)
    {
        memcpy(header, sLetters, 4);
        WriteUInt32At(header + 4, uPlaceholder);
        OpcUa_StatusCode uStatus = OpcUa_Buffer_Write(&pStream->Buffer, header, sizeof(header));
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Buffer_Clear(&pStream->Buffer);
            OpcUa_Memory_Free(pStream);
            return uStatus;
        }
    }
    *ppOstrm = &pStream->Base;
    return OpcUa_Good;
}

// Drives the receiving of one chunk and is called again whenever the socket has data.
// GoodCallAgain means that the chunk is not complete yet, Good that it can be read. The state goes
// from Empty over HeaderStarted and MessageStarted to MessageComplete, and each call resumes where
// the last one stopped.
OpcUa_StatusCode OpcUa_TcpStream_DataReady(OpcUa_InputStream* pIstrm)
{
    OpcUa_TcpInputStream* pStream = InputOf(pIstrm);
    if (pStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pStream->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Buffer* pBuffer = &pStream->Buffer;
    if (pStream->State == OpcUa_TcpStream_State_MessageComplete)
    {
        // Calling again on a complete chunk reads nothing from the socket and only rewinds to the
        // first body byte.
        pBuffer->Position = OPCUA_TCPSTREAM_HEADER_SIZE;
        return OpcUa_Good;
    }
    if (pStream->State > OpcUa_TcpStream_State_MessageComplete)
    {
        return OpcUa_BadInternalError;
    }
    // From here on the size is known and the buffer is the chunk's own, so the header steps below
    // must not run again.
    if (pStream->State == OpcUa_TcpStream_State_MessageStarted)
    {
        return ReadBody(pStream);
    }

    /* reading the header */
    if (pStream->BufferSize < OPCUA_TCPSTREAM_HEADER_SIZE)
    {
        TCPSTREAM_LOG_ERROR("UA TCP input refused: buffer size " << pStream->BufferSize
                                                                 << " cannot hold a chunk header");
        return OpcUa_BadInvalidArgument;
    }
    if (pBuffer->Data == OpcUa_Null)
    {
        /* Only the header until its size field is known, in the record's
         * own room: a chunk keeps the bytes it carries, not a whole receive
         * buffer, however long it stays in a message being assembled. */
        OpcUa_Buffer_Initialize(pBuffer, pStream->Header, 0, OPCUA_TCPSTREAM_HEADER_SIZE, OPCUA_TCPSTREAM_HEADER_SIZE,
                                OpcUa_False);
    }
    // Asks for the missing part of the header only. If 3 bytes came before, Position is 3 and 5
    // are requested, so no body byte can land in the small header room.
    OpcUa_StatusCode uStatus = ReadSome(pStream, OPCUA_TCPSTREAM_HEADER_SIZE - pBuffer->Position);
    if (uStatus == OpcUa_BadWouldBlock)
    {
        /* nothing there yet is no reason to drop the connection */
        return OpcUa_GoodCallAgain;
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // The read succeeded but brought nothing. The state stays Empty, as no chunk has begun.
    if (pBuffer->EndOfData == 0)
    {
        return OpcUa_GoodCallAgain;
    }
    pStream->State = OpcUa_TcpStream_State_HeaderStarted;
    // The first four bytes are enough to judge the type, so a wrong one is refused without waiting
    // for the size field.
    if (pBuffer->EndOfData < 4)
    {
        return OpcUa_GoodCallAgain;
    }
    uStatus = RecogniseType(pStream, pBuffer->Data);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (pBuffer->EndOfData < OPCUA_TCPSTREAM_HEADER_SIZE)
    {
        return OpcUa_GoodCallAgain;
    }
    const OpcUa_UInt32 uSize = ReadUInt32At(pBuffer->Data + 4);
    if (uSize < OPCUA_TCPSTREAM_HEADER_SIZE)
    {
        TCPSTREAM_LOG_ERROR("UA TCP chunk refused: message size " << uSize << " below the header's 8 bytes");
        return OpcUa_BadInvalidArgument;
    }
    // Checked before anything is allocated, so the size a peer announces cannot claim more memory
    // than the configured receive buffer size.
    if (uSize > pStream->BufferSize)
    {
        TCPSTREAM_LOG_ERROR("UA TCP chunk refused: message size " << uSize << " above the receive buffer size "
                                                                  << pStream->BufferSize);
        return OpcUa_BadTcpMessageTooLarge;
    }
    // True while the bytes still lie in the record's header room, which is too small for a body
    // and would vanish with the record.
    if (pBuffer->Data == pStream->Header)
    {
        /* the chunk's own memory, header included: the record may go before
         * the chunk does (its buffer is handed on). A final chunk that fits
         * takes a kept spare block: it ends its message, which is handed on
         * at once, read and freed, so it holds the block briefly. An
         * intermediate chunk gets memory of its size: it may wait in a
         * message being assembled, and what it holds is counted as its size */
        OpcUa_UInt32 uRoom = uSize;
        OpcUa_Byte* pData = OpcUa_Null;
        if (pStream->IsFinal && uSize <= OPCUA_SPAREBLOCKS_SIZE)
        {
            pData = (OpcUa_Byte*)OpcUa_SpareBlocks_Take();
            uRoom = OPCUA_SPAREBLOCKS_SIZE;
        }
        // Reached for an intermediate chunk, for one larger than a spare block, and when no spare
        // block was to be had. The room is then exactly the chunk's size.
        if (pData == OpcUa_Null)
        {
            pData = (OpcUa_Byte*)OpcUa_Memory_Alloc(uSize);
            uRoom = uSize;
        }
        if (pData == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        memcpy(pData, pStream->Header, OPCUA_TCPSTREAM_HEADER_SIZE);
        // Only the memory is exchanged. Position and EndOfData stay at 8, so ReadBody continues
        // right behind the copied header. From here the buffer owns its memory, hence the flag
        // below.
        pBuffer->Data = pData;
        pBuffer->Size = uRoom;
        pBuffer->MaxSize = uRoom;
        pBuffer->FreeBuffer = OpcUa_True;
    }
    pStream->MessageLength = uSize;
    pStream->State = OpcUa_TcpStream_State_MessageStarted;
    // The body may already be waiting in the socket, so it is tried at once and not left for the
    // next call.
    return ReadBody(pStream);
}

OpcUa_StatusCode OpcUa_TcpStream_Read(OpcUa_InputStream* pIstrm, OpcUa_Byte* pTargetBuffer, OpcUa_UInt32* puCount)
{
    Common common;
    if (!IsOwnSlot(pIstrm, &OpcUa_Stream::Read, &OpcUa_TcpStream_Read, &common) || InputOf(pIstrm) == OpcUa_Null ||
        puCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (*common.Closed)
    {
        return OpcUa_BadInvalidState;
    }
    return OpcUa_Buffer_Read(common.Buffer, pTargetBuffer, puCount);
}

OpcUa_StatusCode OpcUa_TcpStream_Write(OpcUa_OutputStream* pOstrm, OpcUa_Byte* pBuffer, OpcUa_UInt32 uCount)
{
    Common common;
    OpcUa_TcpOutputStream* pStream = OutputOf(pOstrm);
    // A null pBuffer is accepted together with a count of zero, which then succeeds without
    // touching the buffer.
    if (!IsOwnSlot(pOstrm, &OpcUa_Stream::Write, &OpcUa_TcpStream_Write, &common) || pStream == OpcUa_Null ||
        (pBuffer == OpcUa_Null && uCount != 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pStream->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (uCount == 0)
    {
        return OpcUa_Good;
    }
    // Computed in 64 bits so that a very large count cannot wrap and seem to fit.
    const OpcUa_UInt64 uEnd = (OpcUa_UInt64)pStream->Buffer.Position + uCount;
    if (uEnd > pStream->BufferSize)
    {
        // A full SecureChannel chunk is reported and not sent, and none of the caller's bytes are
        // stored.
        if (pStream->MessageType == OpcUa_TcpStream_MessageType_SecureChannel)
        {
            return OpcUa_BadEndOfStream;
        }
        const OpcUa_UInt32 uHeader = HasHeader(pStream->MessageType) ? OPCUA_TCPSTREAM_HEADER_SIZE : 0;
        // Bytes that would not fit even into an empty chunk are refused before anything is sent,
        // since one call is not split over chunks. With a buffer of 8192 bytes and a header the
        // most one call can write is 8184.
        if ((OpcUa_UInt64)uHeader + uCount > pStream->BufferSize)
        {
            return OpcUa_BadEndOfStream;
        }
        // Sends what has been gathered as an intermediate chunk. For example, at position 8000 of
        // 8192 a write of 300 bytes would end at 8300; the 8000 bytes go out first and the 300
        // then start at offset 8.
        OpcUa_StatusCode uStatus = OpcUa_TcpStream_Flush(pOstrm, OpcUa_False);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    return OpcUa_Buffer_Write(&pStream->Buffer, pBuffer, uCount);
}

OpcUa_StatusCode OpcUa_TcpStream_Flush(OpcUa_OutputStream* pOstrm, OpcUa_Boolean bLastCall)
{
    Common common;
    OpcUa_TcpOutputStream* pStream = OutputOf(pOstrm);
    if (!IsOwnSlot(pOstrm, &OpcUa_Stream::Flush, &OpcUa_TcpStream_Flush, &common) || pStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pStream->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    // An intermediate chunk promises at least one more, so the last permitted chunk has to be
    // final. With a limit of 3, two intermediate chunks pass and the third is refused, because 2 +
    // 1 >= 3. A limit of 0 means no limit, and a final chunk is not checked.
    if (!bLastCall && pStream->MaxNoOfFlushes != 0 && pStream->NoOfFlushes + 1 >= pStream->MaxNoOfFlushes)
    {
        TCPSTREAM_LOG_ERROR("UA TCP message refused: chunk " << pStream->NoOfFlushes + 1
                                                             << " would not be final with a limit of "
                                                             << pStream->MaxNoOfFlushes << " chunks");
        return OpcUa_BadTcpMessageTooLarge;
    }
    // Nothing gathered, or the buffer was detached: no chunk is sent and none is counted.
    if (pStream->Buffer.EndOfData == 0 || pStream->Buffer.Data == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    return SendChunk(pStream, bLastCall);
}

OpcUa_StatusCode OpcUa_TcpStream_Close(OpcUa_Stream* pStrm)
{
    Common common;
    if (!IsOwnSlot(pStrm, &OpcUa_Stream::Close, &OpcUa_TcpStream_Close, &common))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (*common.Closed)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    OpcUa_TcpOutputStream* pOut = OutputOf(pStrm);
    // Gathered output leaves as the final chunk. This has to happen before the flag is set,
    // because Flush refuses a closed stream. The flag is set even if sending failed, so the status
    // returned here is the only report of that.
    if (pOut != OpcUa_Null && pOut->Buffer.EndOfData != 0 && pOut->Buffer.Data != OpcUa_Null)
    {
        uStatus = OpcUa_TcpStream_Flush(pStrm, OpcUa_True);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_Good;
        }
    }
    *common.Closed = OpcUa_True;
    return uStatus;
}

OpcUa_Void OpcUa_TcpStream_Delete(OpcUa_Stream** ppStrm)
{
    if (ppStrm == OpcUa_Null || *ppStrm == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpInputStream* pIn = InputOf(*ppStrm);
    if (pIn != OpcUa_Null)
    {
        // In this case the caller's pointer stays as it was, which shows that the record still
        // exists. An input stream must be closed, or have its buffer detached, before it can be
        // deleted.
        if (!pIn->Closed)
        {
            /* the owner still reads it */
            return;
        }
        OpcUa_Buffer_Clear(&pIn->Buffer);
        pIn->SanityCheck = 0;
        OpcUa_Memory_Free(pIn);
        *ppStrm = OpcUa_Null;
        return;
    }
    OpcUa_TcpOutputStream* pOut = OutputOf(*ppStrm);
    if (pOut != OpcUa_Null)
    {
        // An output stream may be deleted while open; bytes not yet flushed are dropped with its
        // buffer.
        OpcUa_Buffer_Clear(&pOut->Buffer);
        pOut->SanityCheck = 0;
        OpcUa_Memory_Free(pOut);
        *ppStrm = OpcUa_Null;
    }
}

OpcUa_StatusCode OpcUa_TcpStream_GetPosition(OpcUa_Stream* pStrm, OpcUa_UInt32* puPosition)
{
    Common common;
    if (!IsOwnSlot(pStrm, &OpcUa_Stream::GetPosition, &OpcUa_TcpStream_GetPosition, &common) ||
        puPosition == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (*common.Closed)
    {
        return OpcUa_BadInvalidState;
    }
    *puPosition = common.Buffer->Position;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpStream_SetPosition(OpcUa_Stream* pStrm, OpcUa_UInt32 uPosition)
{
    Common common;
    if (!IsOwnSlot(pStrm, &OpcUa_Stream::SetPosition, &OpcUa_TcpStream_SetPosition, &common))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (*common.Closed)
    {
        return OpcUa_BadInvalidState;
    }
    // The buffer has no sanity value before an input stream's first header read and after
    // DetachBuffer. Such an empty buffer has position 0 and no other.
    if (common.Buffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK)
    {
        return uPosition == 0 ? OpcUa_Good : OpcUa_BadEndOfStream;
    }
    return OpcUa_Buffer_SetPosition(common.Buffer, uPosition);
}

OpcUa_StatusCode OpcUa_TcpStream_GetChunkLength(OpcUa_Stream* pStrm, OpcUa_UInt32* puLength)
{
    if (puLength == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Gives the configured upper limit for a chunk, not the length of the current one. It works on
    // closed streams too, as neither the Closed flag nor the slot is looked at.
    OpcUa_TcpInputStream* pIn = InputOf(pStrm);
    if (pIn != OpcUa_Null)
    {
        *puLength = pIn->BufferSize;
        return OpcUa_Good;
    }
    OpcUa_TcpOutputStream* pOut = OutputOf(pStrm);
    if (pOut != OpcUa_Null)
    {
        *puLength = pOut->BufferSize;
        return OpcUa_Good;
    }
    return OpcUa_BadInvalidArgument;
}

OpcUa_StatusCode OpcUa_TcpStream_DetachBuffer(OpcUa_Stream* pStrm, OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_TcpInputStream* pIn = InputOf(pStrm);
    if (pIn != OpcUa_Null)
    {
        *pBuffer = pIn->Buffer;
        // The caller now owns the chunk memory. The stream's copy is wiped without being freed, or
        // both would release the same block.
        memset(&pIn->Buffer, 0, sizeof(pIn->Buffer));
        pIn->State = OpcUa_TcpStream_State_Empty;
        if (!pIn->Closed)
        {
            // An input stream is finished once its chunk is taken. Closing it here lets Delete
            // free the record afterwards.
            OpcUa_TcpStream_Close(pStrm);
        }
        return OpcUa_Good;
    }
    OpcUa_TcpOutputStream* pOut = OutputOf(pStrm);
    if (pOut != OpcUa_Null)
    {
        *pBuffer = pOut->Buffer;
        // Unlike an input stream, the output stream stays open and can take another buffer through
        // AttachBuffer. Until then a flush finds no data and succeeds without sending.
        memset(&pOut->Buffer, 0, sizeof(pOut->Buffer));
        return OpcUa_Good;
    }
    return OpcUa_BadInvalidArgument;
}

OpcUa_StatusCode OpcUa_TcpStream_AttachBuffer(OpcUa_Stream* pStrm, OpcUa_Buffer* pBuffer)
{
    if (pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (InputOf(pStrm) != OpcUa_Null)
    {
        return OpcUa_BadNotSupported;
    }
    OpcUa_TcpOutputStream* pOut = OutputOf(pStrm);
    if (pOut == OpcUa_Null || pBuffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The position is moved on a copy, so if that fails both the caller's buffer and the one in
    // the stream are left unchanged.
    OpcUa_Buffer taken = *pBuffer;
    OpcUa_StatusCode uStatus = OpcUa_Buffer_SetPosition(&taken, 0xFFFFFFFFU);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // The old buffer is released before it is overwritten, or its memory would be lost. The
    // stream's own BufferSize is not adapted, so Write goes on measuring against the size given at
    // creation.
    OpcUa_Buffer_Clear(&pOut->Buffer);
    pOut->Buffer = taken;
    // Ownership has moved to the stream; wiping the caller's copy keeps it from freeing the same
    // memory.
    memset(pBuffer, 0, sizeof(*pBuffer));
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpStream_CreateSpareInput(OpcUa_InputStream** ppSpare, OpcUa_Socket hSocket,
                                                  OpcUa_UInt32 uBufferSize, OpcUa_InputStream** ppIstrm)
{
    if (ppSpare == OpcUa_Null || ppIstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // A parked record was cleared by KeepInput and is set up from scratch below, so nothing of its
    // former connection carries over. With an empty slot a new record is allocated, which can fail
    // for lack of memory.
    OpcUa_TcpInputStream* pStream = (OpcUa_TcpInputStream*)OpcUa_SpareSlot_Take((OpcUa_Void**)ppSpare);
    if (pStream == OpcUa_Null)
    {
        return OpcUa_TcpStream_CreateInput(hSocket, uBufferSize, ppIstrm);
    }
    InitializeInput(pStream, hSocket, uBufferSize);
    *ppIstrm = &pStream->Base;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpStream_CreateSpareOutput(OpcUa_OutputStream** ppSpare, OpcUa_Socket hSocket,
                                                   OpcUa_UInt32 uBufferSize, OpcUa_UInt32 uMaxNoOfFlushes,
                                                   OpcUa_OutputStream** ppOstrm)
{
    if (ppSpare == OpcUa_Null || ppOstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The slot holds records without body memory behind them, so both ways lead to a SecureChannel
    // stream that has no chunk buffer until one is attached. No failure callback is set either
    // way.
    OpcUa_TcpOutputStream* pStream = (OpcUa_TcpOutputStream*)OpcUa_SpareSlot_Take((OpcUa_Void**)ppSpare);
    if (pStream == OpcUa_Null)
    {
        return OpcUa_TcpStream_CreateOutput(hSocket, OpcUa_TcpStream_MessageType_SecureChannel, OpcUa_Null, uBufferSize,
                                            OpcUa_Null, uMaxNoOfFlushes, ppOstrm);
    }
    InitializeOutput(pStream, hSocket, OpcUa_TcpStream_MessageType_SecureChannel, OpcUa_Null, uBufferSize, OpcUa_Null,
                     uMaxNoOfFlushes);
    *ppOstrm = &pStream->Base;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_TcpStream_KeepInput(OpcUa_InputStream** ppIstrm, OpcUa_InputStream** ppSpare)
{
    if (ppIstrm == OpcUa_Null || *ppIstrm == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpInputStream* pIn = InputOf(*ppIstrm);
    // Without a slot to park it in, or if it is not an input record from here, the stream is
    // disposed of normally. It is closed first because Delete leaves an open input stream alone.
    if (pIn == OpcUa_Null || ppSpare == OpcUa_Null)
    {
        OpcUa_Stream_Close(*ppIstrm);
        OpcUa_Stream_Delete(ppIstrm);
        *ppIstrm = OpcUa_Null;
        return;
    }
    /* whatever chunk memory it still owns goes; the record is cleared whole,
     * so a stale pointer to it is refused by every function (no sanity value,
     * no slots) and reaches no memory of the chunk it had */
    OpcUa_Buffer_Clear(&pIn->Buffer);
    memset(pIn, 0, sizeof(*pIn));
    *ppIstrm = OpcUa_Null;
    OpcUa_SpareSlot_KeepOrFree((OpcUa_Void**)ppSpare, (OpcUa_Void*)pIn);
}

OpcUa_Void OpcUa_TcpStream_KeepOutput(OpcUa_OutputStream** ppOstrm, OpcUa_OutputStream** ppSpare)
{
    if (ppOstrm == OpcUa_Null || *ppOstrm == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpOutputStream* pOut = OutputOf(*ppOstrm);
    /* only a record of the spare's size: the other types carry their chunk
     * memory after the record, and are freed */
    if (pOut == OpcUa_Null || ppSpare == OpcUa_Null || pOut->MessageType != OpcUa_TcpStream_MessageType_SecureChannel)
    {
        OpcUa_Stream_Delete(ppOstrm);
        *ppOstrm = OpcUa_Null;
        return;
    }
    // Nothing is sent here: unflushed bytes are dropped with the buffer, so the last chunk has to
    // be flushed or queued beforehand.
    OpcUa_Buffer_Clear(&pOut->Buffer);
    memset(pOut, 0, sizeof(*pOut));
    *ppOstrm = OpcUa_Null;
    OpcUa_SpareSlot_KeepOrFree((OpcUa_Void**)ppSpare, (OpcUa_Void*)pOut);
}

OpcUa_Void OpcUa_TcpStream_FreeSpare(OpcUa_Stream** ppSpare)
{
    if (ppSpare != OpcUa_Null)
    {
        // Releasing the bare memory is enough, because a record is emptied of its buffer before it
        // is parked.
        OpcUa_Memory_Free(OpcUa_SpareSlot_Take((OpcUa_Void**)ppSpare));
    }
}

OpcUa_UInt32 OpcUa_TcpStream_BytesLeft(OpcUa_InputStream* pIstrm)
{
    OpcUa_TcpInputStream* pIn = InputOf(pIstrm);
    // An incomplete chunk counts as having nothing to read. The position check keeps the unsigned
    // subtraction from wrapping. A complete chunk of 108 bytes gives 100 at first, as its position
    // is 8.
    if (pIn == OpcUa_Null || pIn->State != OpcUa_TcpStream_State_MessageComplete ||
        pIn->Buffer.Position > pIn->Buffer.EndOfData)
    {
        return 0;
    }
    return pIn->Buffer.EndOfData - pIn->Buffer.Position;
}

OpcUa_StatusCode OpcUa_TcpStream_CopyToQueuedBuffer(const OpcUa_Buffer* pSource, OpcUa_BufferList** ppQueued)
{
    if (pSource == OpcUa_Null || ppQueued == OpcUa_Null || pSource->Data == OpcUa_Null ||
        pSource->Position > pSource->EndOfData)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppQueued = OpcUa_Null;
    // Only the part from Position to EndOfData is copied, so a chunk that was partly sent is
    // queued without the bytes that already left. The source itself is not changed.
    const OpcUa_UInt32 uLength = pSource->EndOfData - pSource->Position;
    OpcUa_BufferList* pEntry = (OpcUa_BufferList*)OpcUa_Memory_Alloc(sizeof(OpcUa_BufferList));
    // At least one byte is requested, so an empty source does not turn into an allocation of size
    // zero whose null result would look like lack of memory.
    OpcUa_Byte* pData = (OpcUa_Byte*)OpcUa_Memory_Alloc(uLength != 0 ? uLength : 1);
    if (pEntry == OpcUa_Null || pData == OpcUa_Null)
    {
        OpcUa_Memory_Free(pEntry);
        OpcUa_Memory_Free(pData);
        return OpcUa_BadOutOfMemory;
    }
    memcpy(pData, pSource->Data + pSource->Position, uLength);
    // The entry owns the copy, so clearing its buffer in WriteQueue or FreeQueue releases the data
    // before the entry itself is freed.
    OpcUa_Buffer_Initialize(&pEntry->Buffer, pData, uLength, uLength != 0 ? uLength : 1, 0, OpcUa_True);
    pEntry->pNext = OpcUa_Null;
    *ppQueued = pEntry;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_TcpStream_FreeQueue(OpcUa_BufferList** ppHead)
{
    if (ppHead == OpcUa_Null)
    {
        return;
    }
    while (*ppHead != OpcUa_Null)
    {
        // The head moves on before the entry is freed, since its link cannot be read afterwards.
        // The caller's head ends up null.
        OpcUa_BufferList* pEntry = *ppHead;
        *ppHead = pEntry->pNext;
        OpcUa_Buffer_Clear(&pEntry->Buffer);
        OpcUa_Memory_Free(pEntry);
    }
}

// Sends queued entries in order until the queue is empty, the socket takes no more, or a write
// fails. Both ppQueue and puWritten must be valid pointers. Take entries of 100 and 50 bytes,
// where the socket accepts 100 and then 20: the first is freed, the second stays at the head with
// position 20, the result is QueueWaiting and 120 bytes are reported.
OpcUa_TcpStream_QueueWrite OpcUa_TcpStream_WriteQueue(OpcUa_BufferList** ppQueue, OpcUa_Socket hSocket,
                                                      OpcUa_UInt32* puWritten)
{
    OpcUa_TcpStream_QueueWrite eResult = OpcUa_TcpStream_QueueEmptied;
    OpcUa_UInt32 uWritten = 0;
    while (*ppQueue != OpcUa_Null)
    {
        OpcUa_BufferList* pEntry = *ppQueue;
        OpcUa_Buffer* pBuffer = &pEntry->Buffer;
        const OpcUa_UInt32 uLeft = pBuffer->EndOfData - pBuffer->Position;
        // An entry with nothing left is just removed, without calling the socket.
        if (uLeft != 0)
        {
            const OpcUa_Int32 iWritten =
                OpcUa_Socket_Write(hSocket, pBuffer->Data + pBuffer->Position, uLeft, OpcUa_False);
            if (iWritten < 0)
            {
                // The failed entry and those behind it stay queued for the caller to free. Bytes
                // sent earlier in this call are still reported.
                eResult = OpcUa_TcpStream_QueueFailed;
                break;
            }
            // The position remembers what was sent, so the next call resumes in the middle of the
            // entry and repeats nothing.
            pBuffer->Position += (OpcUa_UInt32)iWritten;
            uWritten += (OpcUa_UInt32)iWritten;
            if ((OpcUa_UInt32)iWritten < uLeft)
            {
                eResult = OpcUa_TcpStream_QueueWaiting;
                break;
            }
        }
        *ppQueue = pEntry->pNext;
        OpcUa_Buffer_Clear(&pEntry->Buffer);
        OpcUa_Memory_Free(pEntry);
    }
    *puWritten = uWritten;
    return eResult;
}

OpcUa_Void OpcUa_TcpStream_AppendToQueue(OpcUa_BufferList** ppQueue, OpcUa_BufferList* pEntry)
{
    while (*ppQueue != OpcUa_Null)
    {
        // Walks over the links and not the entries, so an empty queue needs no special case: the
        // final assignment sets either the caller's head or the last entry's pNext.
        ppQueue = &(*ppQueue)->pNext;
    }
    *ppQueue = pEntry;
}

// Sends the last chunk without letting it overtake data that is already queued. If pbQueued is
// true, a copy of the unsent bytes waits in the queue and the result is Good; the caller then has
// to keep calling WriteQueue. If it is false, the status tells how the direct flush went.
OpcUa_StatusCode OpcUa_TcpStream_FlushLastBehindQueue(OpcUa_OutputStream* pOstrm, OpcUa_BufferList** ppQueue,
                                                      OpcUa_Boolean* pbQueued)
{
    OpcUa_TcpOutputStream* pStream = OutputOf(pOstrm);
    if (pStream == OpcUa_Null || ppQueue == OpcUa_Null || pbQueued == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pbQueued = OpcUa_False;
    if (pStream->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Buffer* pBuffer = &pStream->Buffer;
    if (pBuffer->EndOfData == 0 || pBuffer->Data == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    OpcUa_BufferList* pEntry = OpcUa_Null;
    if (*ppQueue != OpcUa_Null)
    {
        /* bytes written now would overtake the queued ones */
        const OpcUa_UInt32 uLength = pBuffer->Position;
        if (HasHeader(pStream->MessageType))
        {
            // This path goes around SendChunk, so the header has to be completed here with the
            // final mark and the total length.
            pBuffer->Data[3] = 'F';
            WriteUInt32At(pBuffer->Data + 4, uLength);
        }
        // A shallow copy that still points at the stream's data. It only lends CopyToQueuedBuffer
        // a range from 0 to the length and must not be cleared.
        OpcUa_Buffer whole = *pBuffer;
        whole.Position = 0;
        whole.EndOfData = uLength;
        uStatus = OpcUa_TcpStream_CopyToQueuedBuffer(&whole, &pEntry);
    }
    else
    {
        uStatus = OpcUa_TcpStream_Flush(pOstrm, OpcUa_True);
        // Anything but a blocked socket is final, success and failure alike. When blocked,
        // SendChunk has left the unsent rest between Position and EndOfData, which is just what
        // gets copied next.
        if (uStatus != OpcUa_BadWouldBlock)
        {
            return uStatus;
        }
        uStatus = OpcUa_TcpStream_CopyToQueuedBuffer(pBuffer, &pEntry);
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_TcpStream_AppendToQueue(ppQueue, pEntry);
    // The queue has its own copy now. Emptying the buffer keeps a later Close from sending the
    // same chunk again; if the copy failed, this point is not reached and the data stays in the
    // stream.
    OpcUa_Buffer_SetEmpty(pBuffer);
    *pbQueued = OpcUa_True;
    return OpcUa_Good;
}

std::string OpcUa_TcpStream_ErrorReason(OpcUa_StatusCode uStatus)
{
    // The lower 16 bits of an OPC UA status carry flags and details, so they are masked out for
    // the lookup: 0x80050123 is searched as 0x80050000. The text still shows the full value.
    const OpcUa_UInt32 uCode = uStatus & 0xFFFF0000u;
    const size_t count = sizeof(EnumStatusCodeValues) / sizeof(EnumStatusCodeValues[0]);
    for (size_t i = 0; i < count; ++i) {
        // The two tables are parallel, with the name at the same index as its value. An entry
        // without a name is passed over, and if no entry fits, the text has only the hexadecimal
        // value.
        if (EnumStatusCodeValues[i] == uCode && EnumStatusCodeStrings[i] != OpcUa_Null) {
            return std::string(EnumStatusCodeStrings[i]) + " (" + OpcUa_TcpStream_Hex(uStatus) + ")";
        }
    }
    return "Bad status " + OpcUa_TcpStream_Hex(uStatus);
}
