/*
 * Turns socket bytes into HTTP/1.1 messages and back behind the stack's generic stream interface.
 * DataReady drives an input stream: it fills the receive buffers and resumes the parse where it
 * stopped. Read hands out the body once the whole message is there, and DetachSurplus moves bytes
 * of the following message into a new stream. An output stream collects head and body apart; its
 * single final flush picks Content-Length or chunked framing and builds the frame around each
 * buffer in place. What the socket does not take moves to a send queue, behind which later
 * messages must wait.
 */
#include "opcua_httpsstream.h"

#include <string.h>

#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_platform_access.h"
#include "opcua_utilities.h"
#include "qx_enumerations.h"

namespace {

/* Every refusal of received bytes names the check that failed. */
OpcUa_StatusCode Refused(OpcUa_StatusCode uStatus, const OpcUa_CharA* sCheck)
{
    NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Stack,
              "HTTPS message refused: " << sCheck << " ("
                                        << QxGetEnumStatusCodeString((tagEnumStatusCode)uStatus) << ")");
    return uStatus;
}

const OpcUa_Byte kCrLf[] = {'\r', '\n'};
// A send buffer is laid out as head room, body and tail room, so that the head or a chunk size
// line can be put in front of the body, and the line end behind it, without moving the body.
const OpcUa_UInt32 kSendBufferSize = OPCUA_HTTPS_HEAD_ROOM + OPCUA_HTTPS_BODY_SIZE + OPCUA_HTTPS_TAIL_ROOM;
// Write stops here. The bytes behind are kept for what PrepareChunk appends: 2 for a chunk's CR LF
// and 5 more on the last chunk.
const OpcUa_UInt32 kBodyEnd = OPCUA_HTTPS_HEAD_ROOM + OPCUA_HTTPS_BODY_SIZE;
/* A head of more fields than this is refused: each field costs a record,
 * and a flood of tiny lines would otherwise cost far more memory than the
 * bytes that carried it. */
const OpcUa_UInt32 kMaxHeaderFields = 100;
// Bounds the size line including any chunk extension; the CR LF does not count, as ReadLine has
// taken it off.
const OpcUa_UInt32 kMaxChunkSizeLine = 19;

// Maps a generic stream to its state through Handle. Null comes back for a null stream, a null
// handle or a sanity value of neither direction. Delete zeroes the sanity value before it frees
// the state.
OpcUa_HttpsStream* StateOf(OpcUa_Stream* pStream)
{
    if (pStream == OpcUa_Null || pStream->Handle == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    OpcUa_HttpsStream* pState = (OpcUa_HttpsStream*)pStream->Handle;
    if (pState->SanityCheck != OPCUA_HTTPSSTREAM_INPUT_SANITY && pState->SanityCheck != OPCUA_HTTPSSTREAM_OUTPUT_SANITY)
    {
        return OpcUa_Null;
    }
    return pState;
}

// Null for an output stream too: both directions share one struct but use its fields differently,
// so a call on the wrong direction has to stop here.
OpcUa_HttpsStream* InputOf(OpcUa_Stream* pStream)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    return pState != OpcUa_Null && pState->SanityCheck == OPCUA_HTTPSSTREAM_INPUT_SANITY ? pState : OpcUa_Null;
}

OpcUa_HttpsStream* OutputOf(OpcUa_Stream* pStream)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    return pState != OpcUa_Null && pState->SanityCheck == OPCUA_HTTPSSTREAM_OUTPUT_SANITY ? pState : OpcUa_Null;
}

/* The stream when it is ours and its slot holds the operation called. */
template <typename Operation>
OpcUa_HttpsStream* Checked(OpcUa_Stream* pStream, Operation* OpcUa_Stream::*slot, Operation* pOwn)
{
    // A stream whose operation was replaced by another function is refused even though its state
    // is ours. Both directions pass, so Read and Write test the sanity value for their own
    // direction afterwards.
    OpcUa_HttpsStream* pState = StateOf(pStream);
    return pState != OpcUa_Null && pStream->*slot == pOwn ? pState : OpcUa_Null;
}

// HTTP gives 1xx, 204 and 304 responses no body. EndOfHead completes such a response at the empty
// line, and FinalFlush refuses to frame one.
bool IsBodylessStatus(OpcUa_UInt32 uStatus)
{
    return (uStatus >= 100 && uStatus <= 199) || uStatus == 204 || uStatus == 304;
}

/* ---- input: the cursor over the receive buffers ---- */

/* Bytes from the cursor to the end of what was received. */
OpcUa_UInt32 Available(const OpcUa_HttpsStream* pStream)
{
    // Buffers behind the current one count from their first byte, because the cursor has not
    // reached them. With 100 unread bytes in the current buffer and 300 in the next, the result is
    // 400.
    OpcUa_UInt64 uTotal = 0;
    for (OpcUa_UInt32 i = pStream->CurrentBuffer; i <= pStream->LastBuffer; ++i)
    {
        const OpcUa_Buffer& buffer = pStream->Buffers[i];
        uTotal += buffer.EndOfData - (i == pStream->CurrentBuffer ? buffer.Position : 0);
    }
    return (OpcUa_UInt32)uTotal;
}

/* Moves the cursor on by bytes that are known to be there. */
void Advance(OpcUa_HttpsStream* pStream, OpcUa_UInt32 uCount)
{
    // With 5 bytes left here and 8 to go, 5 are passed here and 3 in the next buffer. A count that
    // ends exactly at a buffer's end leaves the cursor there, as the next buffer may not exist
    // yet. Running out of buffers stops silently, so the caller must compare with Available first,
    // as Parse does.
    while (uCount > 0)
    {
        OpcUa_Buffer& buffer = pStream->Buffers[pStream->CurrentBuffer];
        const OpcUa_UInt32 uHere = buffer.EndOfData - buffer.Position;
        const OpcUa_UInt32 uStep = uCount < uHere ? uCount : uHere;
        buffer.Position += uStep;
        uCount -= uStep;
        if (uCount > 0)
        {
            if (pStream->CurrentBuffer >= pStream->LastBuffer)
            {
                return;
            }
            ++pStream->CurrentBuffer;
        }
    }
}

/* Copies up to uCount bytes from the cursor and moves it on; the bytes
 * copied. */
OpcUa_UInt32 CopyOut(OpcUa_HttpsStream* pStream, OpcUa_Byte* pDestination, OpcUa_UInt32 uCount)
{
    OpcUa_UInt32 uCopied = 0;
    while (uCopied < uCount)
    {
        OpcUa_Buffer& buffer = pStream->Buffers[pStream->CurrentBuffer];
        const OpcUa_UInt32 uHere = buffer.EndOfData - buffer.Position;
        // An exhausted buffer is left only when more bytes are wanted. Running out of the last one
        // gives a short count, which Read reports as the end of the stream.
        if (uHere == 0)
        {
            if (pStream->CurrentBuffer >= pStream->LastBuffer)
            {
                break;
            }
            ++pStream->CurrentBuffer;
            continue;
        }
        const OpcUa_UInt32 uStep = (uCount - uCopied) < uHere ? (uCount - uCopied) : uHere;
        memcpy(pDestination + uCopied, buffer.Data + buffer.Position, uStep);
        buffer.Position += uStep;
        uCopied += uStep;
    }
    return uCopied;
}

OpcUa_StatusCode AllocateReceiveBuffer(OpcUa_Buffer* pBuffer)
{
    OpcUa_Byte* pData = (OpcUa_Byte*)OpcUa_Memory_Alloc(OPCUA_HTTPS_RECEIVE_BUFFER_SIZE);
    if (pData == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // The buffer starts empty with its full size as capacity: DataReady appends at EndOfData while
    // the parse moves Position. If the initialisation fails, the block is freed here and the
    // caller has nothing to release.
    OpcUa_StatusCode uStatus = OpcUa_Buffer_Initialize(pBuffer, pData, 0, OPCUA_HTTPS_RECEIVE_BUFFER_SIZE,
                                                       OPCUA_HTTPS_RECEIVE_BUFFER_SIZE, OpcUa_True);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pData);
    }
    return uStatus;
}

OpcUa_StatusCode AllocateSendBuffer(OpcUa_Buffer* pBuffer)
{
    OpcUa_Byte* pData = (OpcUa_Byte*)OpcUa_Memory_Alloc(kSendBufferSize);
    if (pData == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Data starts at the end of the head room, so the body length is EndOfData minus the head
    // room: 0 for an untouched buffer.
    OpcUa_StatusCode uStatus =
        OpcUa_Buffer_Initialize(pBuffer, pData, OPCUA_HTTPS_HEAD_ROOM, kSendBufferSize, kSendBufferSize, OpcUa_True);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pData);
        return uStatus;
    }
    pBuffer->Position = OPCUA_HTTPS_HEAD_ROOM;
    return OpcUa_Good;
}

/* Reads a whole-value decimal length: digits, then optional blanks or
 * tabs. -1 for anything else or a value beyond 32 bits. */
OpcUa_Int64 ParseLength(const OpcUa_String* pValue)
{
    const OpcUa_CharA* pBytes = OpcUa_String_GetRawString(pValue);
    const OpcUa_UInt32 uLength = pBytes != OpcUa_Null ? OpcUa_String_StrSize(pValue) : 0;
    OpcUa_UInt32 i = 0;
    OpcUa_Int64 iValue = 0;
    while (i < uLength && pBytes[i] >= '0' && pBytes[i] <= '9')
    {
        // The bound is tested after each digit, so the 64-bit value cannot overflow however many
        // digits come, and a result fits the signed 32-bit ContentLength. "120 " gives 120, while
        // "12a", "+5" and an empty value give -1.
        iValue = iValue * 10 + (pBytes[i] - '0');
        if (iValue > 0x7FFFFFFF)
        {
            return -1;
        }
        ++i;
    }
    if (i == 0)
    {
        return -1;
    }
    while (i < uLength && (pBytes[i] == ' ' || pBytes[i] == '\t'))
    {
        ++i;
    }
    return i == uLength ? iValue : -1;
}

/* The message ends where the cursor stands. */
void MarkEndAtCursor(OpcUa_HttpsStream* pStream)
{
    pStream->MessageEndBuffer = pStream->CurrentBuffer;
    pStream->MessageEndPosition = pStream->Buffers[pStream->CurrentBuffer].Position;
}

/* The message ends Content-Length bytes behind the start of its body
 * (known to be there). */
void MarkEndAfterBody(OpcUa_HttpsStream* pStream)
{
    // Counts from the recorded body start and leaves the cursor alone. A body of 1000 bytes that
    // starts at 200 in a buffer filled to 1000 has 800 bytes there and ends at position 200 of the
    // next buffer. A body ending exactly with a buffer is marked at that buffer's end, not at the
    // start of the following one.
    OpcUa_UInt32 uBuffer = pStream->BodyStartBuffer;
    OpcUa_UInt32 uPosition = pStream->BodyStartPosition;
    OpcUa_UInt32 uLeft = (OpcUa_UInt32)pStream->ContentLength;
    while (uLeft > pStream->Buffers[uBuffer].EndOfData - uPosition && uBuffer < pStream->LastBuffer)
    {
        uLeft -= pStream->Buffers[uBuffer].EndOfData - uPosition;
        ++uBuffer;
        uPosition = 0;
    }
    pStream->MessageEndBuffer = uBuffer;
    pStream->MessageEndPosition = uPosition + uLeft;
}

/* The body framing from the header fields, once the head has ended. */
OpcUa_StatusCode EndOfHead(OpcUa_HttpsStream* pStream)
{
    // Afterwards ContentLength is the length of the body, or -1 for a body in chunks. Just one
    // length field is accepted, whichever of the two kinds comes first: two could disagree about
    // where this message ends and the next one starts.
    pStream->ContentLength = 0;
    OpcUa_UInt32 uFields = 0;
    bool bLengthKnown = false;
    const bool bResponse = pStream->MessageType == OPCUA_HTTPS_MESSAGETYPE_RESPONSE;
    for (OpcUa_ListElement* pElement = pStream->Headers->FirstElement; pElement != OpcUa_Null;
         pElement = pElement->NextElement)
    {
        OpcUa_HttpsHeader* pHeader = (OpcUa_HttpsHeader*)pElement->Data;
        ++uFields;
        if (OpcUa_HttpsString_EqualsIgnoreCase(&pHeader->Name, "Content-Length", 14))
        {
            if (bLengthKnown)
            {
                return Refused(OpcUa_BadRequestHeaderInvalid, "a second body length field");
            }
            /* a request must carry a body; a response may be empty (the
             * listener's own error answers are) */
            const OpcUa_Int64 iLength = ParseLength(&pHeader->Value);
            if (iLength < (bResponse ? 0 : 1))
            {
                return Refused(OpcUa_BadRequestHeaderInvalid, "a Content-Length that is no usable length");
            }
            /* a body that cannot fit into the receive buffers is refused now */
            if (iLength > (OpcUa_Int64)OPCUA_HTTPS_RECEIVE_BUFFERS * OPCUA_HTTPS_RECEIVE_BUFFER_SIZE)
            {
                return Refused(OpcUa_BadRequestTooLarge, "a Content-Length beyond the receive buffers");
            }
            pStream->ContentLength = (OpcUa_Int32)iLength;
            bLengthKnown = true;
        }
        else if (OpcUa_HttpsString_EqualsIgnoreCase(&pHeader->Name, "Transfer-Encoding", 17))
        {
            if (OpcUa_String_StrSize(&pHeader->Value) == 0 || bLengthKnown)
            {
                return Refused(OpcUa_BadRequestHeaderInvalid, "an empty or second body length field");
            }
            pStream->ContentLength = -1;
            bLengthKnown = true;
        }
    }
    if (uFields == 0 || !bLengthKnown)
    {
        return Refused(OpcUa_BadSyntaxError, "a message without a body length");
    }
    if (pStream->ContentLength == -1)
    {
        // -1 says that a chunk size line is the next thing to parse.
        pStream->ChunkSize = -1;
    }
    // Such a response ends at the empty line, so no body is waited for. With ContentLength 0, a
    // later Read that wants bytes delivers none and reports the end of the stream.
    if (bResponse && (IsBodylessStatus(pStream->StatusLine.StatusCode) || pStream->ContentLength == 0))
    {
        MarkEndAtCursor(pStream);
        pStream->ParseState = OPCUA_HTTPS_STATE_COMPLETE;
        pStream->ContentLength = 0;
        pStream->MessageComplete = OpcUa_True;
        return OpcUa_Good;
    }
    // GoodCallAgain does not mean here that bytes are missing: it tells Parse to go on with the
    // body in the same call. The start of the body is recorded because MarkEndAfterBody counts
    // from it and RewindToBody returns to it.
    pStream->ParseState = OPCUA_HTTPS_STATE_BODY;
    pStream->BodyStartBuffer = pStream->CurrentBuffer;
    pStream->BodyStartPosition = pStream->Buffers[pStream->CurrentBuffer].Position;
    pStream->BodyReceived = (OpcUa_Int32)Available(pStream);
    return OpcUa_GoodCallAgain;
}

/* Puts the cursor back to the start of the body for Read. */
void RewindToBody(OpcUa_HttpsStream* pStream)
{
    // Needed for chunked bodies, whose parse has moved the cursor to the end of the message. Later
    // buffers get Position 0 again, as Available and CopyOut expect of unread buffers.
    // ChunkRemaining 0 makes Read begin with a chunk size line.
    pStream->CurrentBuffer = pStream->BodyStartBuffer;
    pStream->Buffers[pStream->BodyStartBuffer].Position = pStream->BodyStartPosition;
    for (OpcUa_UInt32 i = pStream->BodyStartBuffer + 1; i <= pStream->LastBuffer; ++i)
    {
        pStream->Buffers[i].Position = 0;
    }
    pStream->ChunkRemaining = 0;
}

/* Advances the parse as far as the bytes received allow: Good when the
 * message is complete, GoodCallAgain when it needs more, else the failure. */
OpcUa_StatusCode Parse(OpcUa_HttpsStream* pStream)
{
    // Each round handles one element: a line, a whole body or the data of one chunk. All progress
    // is kept in the stream, and an incomplete line is not consumed, so after GoodCallAgain the
    // same call is simply repeated once more bytes have arrived.
    for (;;)
    {
        OpcUa_StatusCode uStatus = OpcUa_Good;
        OpcUa_String line;
        OpcUa_String_Initialize(&line);
        switch (pStream->ParseState)
        {
        case OPCUA_HTTPS_STATE_NOTHING:
        case OPCUA_HTTPS_STATE_STARTLINE:
            pStream->ParseState = OPCUA_HTTPS_STATE_STARTLINE;
            uStatus = OpcUa_HttpsStream_ReadLine(pStream, &line);
            // Leaves on GoodCallAgain as well as on failures. The comparison must be with Good
            // itself, because GoodCallAgain is not a bad status and the line has not been set
            // then.
            if (uStatus != OpcUa_Good)
            {
                return uStatus;
            }
            if (pStream->MessageType == OPCUA_HTTPS_MESSAGETYPE_REQUEST)
            {
                uStatus = OpcUa_HttpsRequestLine_Parse(&line, &pStream->RequestLine);
                if (OpcUa_IsNotBad(uStatus))
                {
                    // Drops the code cached by GetMethod, so that the check below looks at the
                    // method just parsed.
                    pStream->MethodCode = 0;
                    uStatus = OpcUa_HttpsStream_CheckRequestLine(&pStream->Base);
                }
            }
            else
            {
                uStatus = OpcUa_HttpsStatusLine_Parse(&line, &pStream->StatusLine);
            }
            if (OpcUa_IsBad(uStatus))
            {
                return Refused(uStatus, uStatus == OpcUa_BadHttpMethodNotAllowed ? "a method other than POST or HEAD"
                                                                                 : "a malformed start line");
            }
            pStream->ParseState = OPCUA_HTTPS_STATE_HEADERS;
            break;

        case OPCUA_HTTPS_STATE_HEADERS:
            uStatus = OpcUa_HttpsStream_ReadLine(pStream, &line);
            if (uStatus != OpcUa_Good)
            {
                return uStatus;
            }
            if (OpcUa_String_StrSize(&line) == 0)
            {
                // The empty line ends the head. Only GoodCallAgain stays in the loop, with the
                // state now at the body; a completed response and a refusal both return.
                uStatus = EndOfHead(pStream);
                if (uStatus != OpcUa_GoodCallAgain)
                {
                    return uStatus;
                }
            }
            else
            {
                // Tested before the record is made, so with 100 fields collected the next one is
                // refused without costing memory.
                if (pStream->Headers->ElementCount >= kMaxHeaderFields)
                {
                    return Refused(OpcUa_BadRequestHeaderInvalid, "more than 100 header fields");
                }
                OpcUa_HttpsHeader* pHeader = OpcUa_Null;
                uStatus = OpcUa_HttpsHeader_Parse(&line, &pHeader);
                if (OpcUa_IsNotBad(uStatus))
                {
                    // Once added, the record belongs to the collection, which Delete releases;
                    // when adding fails it has to be deleted here.
                    uStatus = OpcUa_HttpsHeaderCollection_AddHeader(pStream->Headers, pHeader);
                    if (OpcUa_IsBad(uStatus))
                    {
                        OpcUa_HttpsHeader_Delete(&pHeader);
                    }
                }
                if (OpcUa_IsBad(uStatus))
                {
                    return Refused(uStatus, "a malformed header field");
                }
            }
            break;

        case OPCUA_HTTPS_STATE_BODY:
            // The cursor stands at the first byte of the body and is not moved in this branch.
            // Available therefore counts the body received so far, possibly with bytes of the next
            // message behind it, and Read needs no rewind.
            if (pStream->ContentLength > 0)
            {
                pStream->BodyReceived = (OpcUa_Int32)Available(pStream);
                if (pStream->BodyReceived < pStream->ContentLength)
                {
                    return OpcUa_GoodCallAgain;
                }
                /* complete; the state stays at the body */
                MarkEndAfterBody(pStream);
                pStream->MessageComplete = OpcUa_True;
                // Read counts a Content-Length body down from here as if it were one single chunk.
                pStream->ChunkRemaining = (OpcUa_UInt32)pStream->ContentLength;
                return OpcUa_Good;
            }
            // ChunkSize keeps a size already read while its data is still arriving, so the next
            // call does not take body bytes for a size line.
            if (pStream->ChunkSize == -1)
            {
                uStatus = OpcUa_HttpsStream_ReadChunkSize(pStream);
                if (uStatus != OpcUa_Good)
                {
                    return uStatus;
                }
            }
            pStream->BodyReceived = (OpcUa_Int32)Available(pStream);
            if (pStream->BodyReceived < pStream->ChunkSize)
            {
                return OpcUa_GoodCallAgain;
            }
            // For "5\r\nhello\r\n0\r\n\r\n": size 5, five bytes passed, the empty line sets
            // ChunkSize back to -1, size 0 passes nothing, and the next empty line completes the
            // message. The last chunk needs no case of its own here, because 0 bytes are always
            // available.
            Advance(pStream, (OpcUa_UInt32)pStream->ChunkSize);
            pStream->ParseState = OPCUA_HTTPS_STATE_CHUNKEND;
            break;

        case OPCUA_HTTPS_STATE_CHUNKEND:
            /* drop lines up to the empty one: the line end after the chunk's
             * data, and after the last chunk any trailer fields */
            uStatus = OpcUa_HttpsStream_ReadLine(pStream, &line);
            if (uStatus != OpcUa_Good)
            {
                return uStatus;
            }
            if (OpcUa_String_StrSize(&line) != 0)
            {
                break;
            }
            if (pStream->ChunkSize == 0)
            {
                // The end must be recorded before the rewind takes the cursor away from it.
                // DetachSurplus later splits the buffers at this mark.
                MarkEndAtCursor(pStream);
                pStream->ParseState = OPCUA_HTTPS_STATE_COMPLETE;
                pStream->MessageComplete = OpcUa_True;
                RewindToBody(pStream);
                return OpcUa_Good;
            }
            pStream->ChunkSize = -1;
            pStream->BodyReceived = 0;
            pStream->ParseState = OPCUA_HTTPS_STATE_BODY;
            break;

        default:
            return pStream->MessageComplete ? OpcUa_Good : OpcUa_BadInvalidState;
        }
    }
}

/* ---- output ---- */

OpcUa_StatusCode NewOutput(OpcUa_Socket hSocket, OpcUa_UInt32 uMessageType, OpcUa_HttpsStream** ppState)
{
    // *ppState is set as soon as the state exists, even if a later step fails: the callers then
    // pass it to Delete, for which the zeroed struct and the sanity value must already be in
    // place.
    OpcUa_HttpsStream* pState = (OpcUa_HttpsStream*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsStream));
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pState, 0, sizeof(*pState));
    pState->Base.Type = OpcUa_StreamType_Output;
    pState->Base.Handle = pState;
    pState->Base.GetPosition = OpcUa_HttpsStream_GetPosition;
    pState->Base.SetPosition = OpcUa_HttpsStream_SetPosition;
    pState->Base.GetChunkLength = OpcUa_HttpsStream_GetChunkLength;
    pState->Base.DetachBuffer = OpcUa_HttpsStream_DetachBuffer;
    pState->Base.AttachBuffer = OpcUa_HttpsStream_AttachBuffer;
    pState->Base.Close = OpcUa_HttpsStream_Close;
    pState->Base.Delete = OpcUa_HttpsStream_Delete;
    pState->Base.Write = OpcUa_HttpsStream_Write;
    pState->Base.Flush = OpcUa_HttpsStream_Flush;
    pState->SanityCheck = OPCUA_HTTPSSTREAM_OUTPUT_SANITY;
    pState->MessageType = uMessageType;
    pState->Socket = hSocket;
    OpcUa_HttpsRequestLine_Initialize(&pState->RequestLine);
    OpcUa_HttpsStatusLine_Initialize(&pState->StatusLine);
    *ppState = pState;
    // The head is built apart from the body and limited to the head room, since PrepareChunk
    // subtracts its length from that room to find where the frame starts.
    OpcUa_StatusCode uStatus = OpcUa_Buffer_Initialize(&pState->HeaderBuffer, OpcUa_Null, 0, OPCUA_HTTPS_HEAD_ROOM,
                                                       OPCUA_HTTPS_HEAD_ROOM, OpcUa_True);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = AllocateSendBuffer(&pState->Buffers[0]);
    }
    return uStatus;
}

// Appends the text as it stands, so the caller must bring the line ends.
OpcUa_StatusCode WriteHead(OpcUa_HttpsStream* pState, const OpcUa_CharA* sText)
{
    const OpcUa_UInt32 uLength = (OpcUa_UInt32)strlen(sText);
    return uLength == 0 ? OpcUa_Good : OpcUa_Buffer_Write(&pState->HeaderBuffer, (const OpcUa_Byte*)sText, uLength);
}

// Scans by length and not up to a terminator, so a zero byte inside the text is found too and
// counts like a line break.
bool HasLineBreak(const OpcUa_String* pString)
{
    const OpcUa_CharA* pBytes = OpcUa_String_GetRawString(pString);
    const OpcUa_UInt32 uLength = pBytes != OpcUa_Null ? OpcUa_String_StrSize(pString) : 0;
    for (OpcUa_UInt32 i = 0; i < uLength; ++i)
    {
        if (pBytes[i] == '\r' || pBytes[i] == '\n' || pBytes[i] == '\0')
        {
            return true;
        }
    }
    return false;
}

OpcUa_StatusCode GetLastSocketError(OpcUa_Socket hSocket)
{
    return OpcUaPlatform::call(OpcUa_BadInvalidState,
                               [&](OpcUa_Port_CallTable& t) { return t.SocketGetLastError(hSocket); });
}

}  // namespace

/* ---- creation and deletion ---- */

OpcUa_StatusCode OpcUa_HttpsStream_CreateInput(OpcUa_Socket hSocket, OpcUa_UInt32 uMessageType,
                                               OpcUa_InputStream** ppStream)
{
    // No receive buffer is allocated yet: the first DataReady finds the state at NOTHING and
    // creates buffer 0 and the header list. Until bytes are expected, a waiting stream costs just
    // its state.
    if (ppStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (hSocket == OpcUa_Null ||
        (uMessageType != OPCUA_HTTPS_MESSAGETYPE_REQUEST && uMessageType != OPCUA_HTTPS_MESSAGETYPE_RESPONSE))
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsStream* pState = (OpcUa_HttpsStream*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsStream));
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pState, 0, sizeof(*pState));
    pState->Base.Type = OpcUa_StreamType_Input;
    pState->Base.Handle = pState;
    pState->Base.GetPosition = OpcUa_HttpsStream_GetPosition;
    pState->Base.SetPosition = OpcUa_HttpsStream_SetPosition;
    pState->Base.GetChunkLength = OpcUa_HttpsStream_GetChunkLength;
    pState->Base.DetachBuffer = OpcUa_HttpsStream_DetachBuffer;
    pState->Base.AttachBuffer = OpcUa_HttpsStream_AttachBuffer;
    pState->Base.Close = OpcUa_HttpsStream_Close;
    pState->Base.Delete = OpcUa_HttpsStream_Delete;
    pState->Base.Read = OpcUa_HttpsStream_Read;
    pState->SanityCheck = OPCUA_HTTPSSTREAM_INPUT_SANITY;
    pState->MessageType = uMessageType;
    pState->Socket = hSocket;
    pState->ParseState = OPCUA_HTTPS_STATE_NOTHING;
    pState->ChunkSize = -1;
    OpcUa_HttpsRequestLine_Initialize(&pState->RequestLine);
    OpcUa_HttpsStatusLine_Initialize(&pState->StatusLine);
    *ppStream = &pState->Base;
    return OpcUa_Good;
}

// Writes the request line and the caller's fields into the header buffer; nothing is sent before
// the stream is flushed or closed. sHeaders goes in unchanged, so it must consist of whole field
// lines, each with its CR LF, because SetHeader and the final flush append directly behind it. The
// socket is not checked and can be given later through SetSocket.
OpcUa_StatusCode OpcUa_HttpsStream_CreateRequest(OpcUa_Socket hSocket, const OpcUa_CharA* sMethod,
                                                 const OpcUa_CharA* sRequestUri, const OpcUa_CharA* sHeaders,
                                                 OpcUa_OutputStream** ppStream)
{
    if (ppStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (sMethod == OpcUa_Null || sRequestUri == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = NewOutput(hSocket, OPCUA_HTTPS_MESSAGETYPE_REQUEST, &pState);
    const OpcUa_CharA* parts[] = {sMethod, " ", sRequestUri, " ", "HTTP/1.1", "\r\n",
                                  sHeaders != OpcUa_Null ? sHeaders : ""};
    // The first failure ends the loop, and one from NewOutput keeps it from starting, so WriteHead
    // is not called with a null state.
    for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]) && OpcUa_IsNotBad(uStatus); ++i)
    {
        uStatus = WriteHead(pState, parts[i]);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Stream* pStream = pState != OpcUa_Null ? &pState->Base : OpcUa_Null;
        OpcUa_HttpsStream_Delete(&pStream);
        return uStatus;
    }
    *ppStream = &pState->Base;
    return OpcUa_Good;
}

// Codes outside 100 to 999 are refused, as an HTTP status code has three digits. The same rule for
// sHeaders holds as in CreateRequest. pConnection is only kept for GetConnection; Delete does not
// release it.
OpcUa_StatusCode OpcUa_HttpsStream_CreateResponse(OpcUa_Socket hSocket, OpcUa_UInt32 uStatusCode,
                                                  const OpcUa_CharA* sReasonPhrase, const OpcUa_CharA* sHeaders,
                                                  OpcUa_Void* pConnection, OpcUa_OutputStream** ppStream)
{
    if (ppStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    if (uStatusCode < 100 || uStatusCode > 999)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsStream* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = NewOutput(hSocket, OPCUA_HTTPS_MESSAGETYPE_RESPONSE, &pState);
    if (OpcUa_IsNotBad(uStatus))
    {
        pState->StatusLine.StatusCode = uStatusCode;
        if (sReasonPhrase != OpcUa_Null)
        {
            uStatus = OpcUa_String_AttachCopy(&pState->StatusLine.ReasonPhrase, sReasonPhrase);
        }
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_HttpsStatusLine_Serialize(&pState->StatusLine, &pState->HeaderBuffer);
    }
    if (OpcUa_IsNotBad(uStatus) && sHeaders != OpcUa_Null)
    {
        uStatus = WriteHead(pState, sHeaders);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Stream* pStream = pState != OpcUa_Null ? &pState->Base : OpcUa_Null;
        OpcUa_HttpsStream_Delete(&pStream);
        return uStatus;
    }
    pState->Connection = pConnection;
    *ppStream = &pState->Base;
    return OpcUa_Good;
}

// Releases a stream of either direction, also one that NewOutput left half built. Detached buffers
// have null Data and are skipped, so memory moved to a send queue is not freed twice. Deleting
// does not flush: bytes not yet sent or queued are dropped. If the stream is not ours, *ppStream
// stays as it is.
OpcUa_Void OpcUa_HttpsStream_Delete(OpcUa_Stream** ppStream)
{
    if (ppStream == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsStream* pState = StateOf(*ppStream);
    if (pState == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsRequestLine_Clear(&pState->RequestLine);
    OpcUa_HttpsStatusLine_Clear(&pState->StatusLine);
    OpcUa_HttpsHeaderCollection_Delete(&pState->Headers);
    OpcUa_Buffer_Clear(&pState->HeaderBuffer);
    for (OpcUa_UInt32 i = 0; i < OPCUA_HTTPS_RECEIVE_BUFFERS; ++i)
    {
        if (pState->Buffers[i].Data != OpcUa_Null)
        {
            OpcUa_Buffer_Clear(&pState->Buffers[i]);
        }
    }
    while (pState->AssembledLines != OpcUa_Null)
    {
        OpcUa_HttpsAssembledLine* pNext = pState->AssembledLines->pNext;
        OpcUa_Memory_Free(pState->AssembledLines);
        pState->AssembledLines = pNext;
    }
    pState->SanityCheck = 0;
    OpcUa_Memory_Free(pState);
    *ppStream = OpcUa_Null;
}

/* ---- input ---- */

OpcUa_StatusCode OpcUa_HttpsStream_ReadLine(OpcUa_HttpsStream* pStream, OpcUa_String* pLine)
{
    // Yields the next line without its CR LF, as a view into memory the stream holds.
    // GoodCallAgain means that the line is incomplete; the cursor has not moved then, and the next
    // call scans again from the first byte of the line. The CR and the LF may lie in different
    // buffers, as bCarriageReturn survives the step between them.
    if (pStream == OpcUa_Null || pLine == OpcUa_Null || pStream->Buffers[pStream->CurrentBuffer].Data == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 uStartBuffer = pStream->CurrentBuffer;
    const OpcUa_UInt32 uStartPosition = pStream->Buffers[uStartBuffer].Position;
    OpcUa_UInt32 uBuffer = uStartBuffer;
    OpcUa_UInt32 uPosition = uStartPosition;
    OpcUa_UInt32 uCount = 0;
    bool bCarriageReturn = false;
    /* scan without moving anything; only a complete line is taken */
    for (;;)
    {
        if (uPosition >= pStream->Buffers[uBuffer].EndOfData)
        {
            if (uBuffer >= pStream->LastBuffer)
            {
                return OpcUa_GoodCallAgain;
            }
            ++uBuffer;
            uPosition = 0;
            continue;
        }
        // The count includes CR and LF, so the text has at most OPCUA_HTTPS_MAX_LINE minus 2
        // bytes. Without this bound an endless line would fill the receive buffers and be scanned
        // anew after every read.
        if (uCount >= OPCUA_HTTPS_MAX_LINE)
        {
            return Refused(OpcUa_BadRequestHeaderInvalid, "a line over 1024 bytes");
        }
        const OpcUa_Byte c = pStream->Buffers[uBuffer].Data[uPosition++];
        ++uCount;
        if (bCarriageReturn)
        {
            /* a CR is only ever the first half of a line end */
            if (c != '\n')
            {
                return Refused(OpcUa_BadDecodingError, "a CR not followed by LF");
            }
            break;
        }
        if (c == '\n')
        {
            return Refused(OpcUa_BadDecodingError, "an LF without CR");
        }
        bCarriageReturn = (c == '\r');
    }
    // At least 2 bytes were counted, since the loop is left only by an LF behind a CR. An empty
    // line gives 0.
    const OpcUa_UInt32 uTextLength = uCount - 2;
    const OpcUa_Buffer& start = pStream->Buffers[uStartBuffer];
    // With the start at 4090 and the end of data at 4096, a text of 6 bytes is still a view
    // although its CR LF lies in the next buffer; a text of 7 bytes has to be assembled.
    if (uStartPosition + uTextLength <= start.EndOfData)
    {
        /* the text lies in one buffer (its CR LF may not) */
        OpcUa_HttpsString_AttachView(pLine, (const OpcUa_CharA*)start.Data + uStartPosition, uTextLength);
    }
    else
    {
        // A view needs contiguous bytes, so a text spread over buffers is copied into a block of
        // its own. The stream lists the block and frees it in Delete, so the view lasts as long as
        // one into a receive buffer.
        OpcUa_HttpsAssembledLine* pAssembled =
            (OpcUa_HttpsAssembledLine*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsAssembledLine) + uTextLength);
        if (pAssembled == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        OpcUa_UInt32 uCopied = 0;
        OpcUa_UInt32 uFrom = uStartPosition;
        // uFrom is the start position in the first buffer and 0 in the later ones. The last step
        // is cut at the end of the text, which leaves the CR LF out.
        for (OpcUa_UInt32 b = uStartBuffer; uCopied < uTextLength; ++b, uFrom = 0)
        {
            const OpcUa_Buffer& part = pStream->Buffers[b];
            OpcUa_UInt32 uStep = part.EndOfData - uFrom;
            if (uStep > uTextLength - uCopied)
            {
                uStep = uTextLength - uCopied;
            }
            memcpy(pAssembled->Bytes + uCopied, part.Data + uFrom, uStep);
            uCopied += uStep;
        }
        pAssembled->pNext = pStream->AssembledLines;
        pStream->AssembledLines = pAssembled;
        OpcUa_HttpsString_AttachView(pLine, pAssembled->Bytes, uTextLength);
    }
    // The cursor moves only now that the line is taken: buffers left behind are marked as used up,
    // and the current one stands just behind the LF.
    for (OpcUa_UInt32 b = uStartBuffer; b < uBuffer; ++b)
    {
        pStream->Buffers[b].Position = pStream->Buffers[b].EndOfData;
    }
    pStream->Buffers[uBuffer].Position = uPosition;
    pStream->CurrentBuffer = uBuffer;
    return OpcUa_Good;
}

// Reads the leading hexadecimal digits and ignores the rest of the line: "1A;x" gives 1, then 1 *
// 16 + 10 = 26, and stops at the semicolon. A line that does not begin with a digit is refused,
// even for a leading blank. The parse and Read both use this function, so they agree on every
// size.
OpcUa_StatusCode OpcUa_HttpsStream_ParseChunkSize(const OpcUa_String* pLine, OpcUa_Int32* piSize)
{
    if (pLine == OpcUa_Null || piSize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* pBytes = OpcUa_String_GetRawString(pLine);
    const OpcUa_UInt32 uLength = pBytes != OpcUa_Null ? OpcUa_String_StrSize(pLine) : 0;
    if (uLength > kMaxChunkSizeLine)
    {
        return Refused(OpcUa_BadOutOfRange, "a chunk size line over 19 bytes");
    }
    OpcUa_UInt32 uValue = 0;
    OpcUa_UInt32 i = 0;
    for (; i < uLength; ++i)
    {
        const OpcUa_CharA c = pBytes[i];
        OpcUa_UInt32 uDigit;
        if (c >= '0' && c <= '9')
        {
            uDigit = (OpcUa_UInt32)(c - '0');
        }
        else if (c >= 'a' && c <= 'f')
        {
            uDigit = (OpcUa_UInt32)(c - 'a' + 10);
        }
        else if (c >= 'A' && c <= 'F')
        {
            uDigit = (OpcUa_UInt32)(c - 'A' + 10);
        }
        else
        {
            break; /* a chunk extension or the like */
        }
        uValue = uValue * 16 + uDigit;
        // Tested digit by digit: before each step the value is at most the limit, and 16 * 6553600
        // + 15 is far below 2^32, so a long number cannot wrap round to a small one.
        if (uValue > OPCUA_HTTPS_MAX_CHUNK_SIZE)
        {
            return Refused(OpcUa_BadRequestHeaderInvalid, "a chunk size above 6553600");
        }
    }
    if (i == 0)
    {
        return Refused(OpcUa_BadRequestHeaderInvalid, "a chunk size line without a hexadecimal number");
    }
    *piSize = (OpcUa_Int32)uValue;
    return OpcUa_Good;
}

// ChunkSize stays -1 unless a size was parsed, so after GoodCallAgain Parse comes back here for
// the same line. 0 is a valid size and marks the last chunk.
OpcUa_StatusCode OpcUa_HttpsStream_ReadChunkSize(OpcUa_HttpsStream* pStream)
{
    OpcUa_String line;
    OpcUa_String_Initialize(&line);
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_ReadLine(pStream, &line);
    if (uStatus != OpcUa_Good)
    {
        pStream->ChunkSize = -1;
        return uStatus;
    }
    OpcUa_Int32 iSize = -1;
    uStatus = OpcUa_HttpsStream_ParseChunkSize(&line, &iSize);
    pStream->ChunkSize = OpcUa_IsBad(uStatus) ? -1 : iSize;
    return uStatus;
}

// Reads and parses in turn until the message is complete (Good), the socket has nothing more for
// now (GoodCallAgain, to be called again when bytes arrive) or something fails. Once the message
// is complete it answers Good without touching the socket.
OpcUa_StatusCode OpcUa_HttpsStream_DataReady(OpcUa_Stream* pStream)
{
    OpcUa_HttpsStream* pState = InputOf(pStream);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->MessageComplete)
    {
        return OpcUa_Good;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (pState->ParseState == OPCUA_HTTPS_STATE_NOTHING)
    {
        // A stream made by DetachSurplus comes with buffer 0 already holding bytes; allocating
        // here would lose them.
        if (pState->Buffers[0].Data == OpcUa_Null)
        {
            OpcUa_StatusCode uStatus = AllocateReceiveBuffer(&pState->Buffers[0]);
            if (OpcUa_IsBad(uStatus))
            {
                return uStatus;
            }
            pState->LastBuffer = 0;
            pState->CurrentBuffer = 0;
        }
        if (pState->Headers == OpcUa_Null)
        {
            OpcUa_StatusCode uStatus = OpcUa_List_Create(&pState->Headers);
            if (OpcUa_IsBad(uStatus))
            {
                return uStatus;
            }
        }
        pState->ParseState = OPCUA_HTTPS_STATE_STARTLINE;
    }
    if (pState->Seeded)
    {
        /* what came behind the previous message first: when it holds this
         * whole message, the socket is not read (its bytes may be the
         * message after this one, and the owner may not want that yet) */
        pState->Seeded = OpcUa_False;
        const OpcUa_StatusCode uStatus = Parse(pState);
        if (uStatus != OpcUa_GoodCallAgain)
        {
            return uStatus;
        }
    }
    for (;;)
    {
        OpcUa_Buffer* pBuffer = &pState->Buffers[pState->LastBuffer];
        // A full buffer is followed by a new one and not enlarged, because lines already taken are
        // views into it. LastBuffer moves on only after the allocation, so a failure leaves it at
        // a buffer that exists.
        if (pBuffer->EndOfData >= pBuffer->Size)
        {
            if (pState->LastBuffer + 1 >= OPCUA_HTTPS_RECEIVE_BUFFERS)
            {
                return Refused(OpcUa_BadRequestTooLarge, "a message beyond 100 receive buffers");
            }
            OpcUa_StatusCode uStatus = AllocateReceiveBuffer(&pState->Buffers[pState->LastBuffer + 1]);
            if (OpcUa_IsBad(uStatus))
            {
                return uStatus;
            }
            ++pState->LastBuffer;
            pBuffer = &pState->Buffers[pState->LastBuffer];
        }
        OpcUa_UInt32 uAmount = pBuffer->Size - pBuffer->EndOfData;
        // With 5000 bytes announced and 4200 received, at most 800 are read. The head and a
        // chunked body have no end known beforehand, so their reads may bring bytes of the next
        // message, which DetachSurplus moves on.
        if (pState->ParseState == OPCUA_HTTPS_STATE_BODY && pState->ContentLength > 0 &&
            pState->BodyReceived < pState->ContentLength)
        {
            /* never read past the body: what follows belongs to the next message */
            const OpcUa_UInt32 uMissing = (OpcUa_UInt32)(pState->ContentLength - pState->BodyReceived);
            uAmount = uMissing < uAmount ? uMissing : uAmount;
        }
        OpcUa_UInt32 uRead = 0;
        const OpcUa_StatusCode uReadStatus =
            OpcUa_Socket_Read(pState->Socket, pBuffer->Data + pBuffer->EndOfData, uAmount, &uRead);
        const bool bGotBytes = OpcUa_IsGood(uReadStatus) && uRead > 0;
        // A socket with nothing to read is not a failure: the code goes on to the parse, which
        // asks for more bytes if the message is unfinished.
        if (!bGotBytes && uReadStatus != OpcUa_BadWouldBlock && OpcUa_IsBad(uReadStatus))
        {
            return uReadStatus;
        }
        if (bGotBytes)
        {
            pBuffer->EndOfData += uRead < uAmount ? uRead : uAmount;
        }
        const OpcUa_StatusCode uStatus = Parse(pState);
        // Another round follows only if this one brought bytes, since the parse cannot get further
        // without them.
        if (uStatus != OpcUa_GoodCallAgain || !bGotBytes)
        {
            return uStatus;
        }
    }
}

// Splits off what arrived behind the end of a complete message, such as a request sent before the
// previous one was answered. With nothing there, *ppNext is null and the status Good; otherwise
// the caller owns a new input stream whose next DataReady parses these bytes first. It works from
// the end marked by the parse and not from the cursor, so it does not matter how much of the body
// has been read.
OpcUa_StatusCode OpcUa_HttpsStream_DetachSurplus(OpcUa_Stream* pStream, OpcUa_InputStream** ppNext)
{
    if (ppNext == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppNext = OpcUa_Null;
    OpcUa_HttpsStream* pState = InputOf(pStream);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (!pState->MessageComplete || pState->Closed || pState->Buffers[0].Data == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_UInt32 uEndBuffer = pState->MessageEndBuffer;
    const OpcUa_UInt32 uEndPosition = pState->MessageEndPosition;
    // With the end at 300 in a last buffer filled to 450, the surplus is 150. Buffers behind the
    // end buffer count in full.
    OpcUa_UInt64 uSurplus = 0;
    for (OpcUa_UInt32 i = uEndBuffer; i <= pState->LastBuffer; ++i)
    {
        uSurplus += pState->Buffers[i].EndOfData - (i == uEndBuffer ? uEndPosition : 0);
    }
    if (uSurplus == 0)
    {
        return OpcUa_Good;
    }
    /* The parse stops at the end of the message within the bytes of one
     * socket read, and a read fills at most one receive buffer; so what
     * follows fits into the first buffer of the next message. */
    if (uSurplus > OPCUA_HTTPS_RECEIVE_BUFFER_SIZE)
    {
        return Refused(OpcUa_BadRequestTooLarge, "more than one receive buffer behind the end of a message");
    }
    OpcUa_InputStream* pNext = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_CreateInput(pState->Socket, pState->MessageType, &pNext);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_HttpsStream* pNextState = (OpcUa_HttpsStream*)pNext->Handle;
    // A failure up to this point leaves the current message unchanged and deletes just the new
    // stream; the buffers are cut only after the bytes have been copied.
    uStatus = AllocateReceiveBuffer(&pNextState->Buffers[0]);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsStream_Delete(&pNext);
        return uStatus;
    }
    OpcUa_Buffer& seed = pNextState->Buffers[0];
    for (OpcUa_UInt32 i = uEndBuffer; i <= pState->LastBuffer; ++i)
    {
        const OpcUa_UInt32 uFrom = i == uEndBuffer ? uEndPosition : 0;
        const OpcUa_UInt32 uCount = pState->Buffers[i].EndOfData - uFrom;
        memcpy(seed.Data + seed.EndOfData, pState->Buffers[i].Data + uFrom, uCount);
        seed.EndOfData += uCount;
    }
    pNextState->Seeded = OpcUa_True;
    /* this message keeps only its own bytes */
    pState->Buffers[uEndBuffer].EndOfData = uEndPosition;
    for (OpcUa_UInt32 i = uEndBuffer + 1; i <= pState->LastBuffer; ++i)
    {
        OpcUa_Buffer_Clear(&pState->Buffers[i]);
    }
    // The buffers just cleared held surplus only. LastBuffer must drop with them, because the
    // loops over the buffers run up to it.
    pState->LastBuffer = uEndBuffer;
    if (pState->CurrentBuffer > uEndBuffer)
    {
        pState->CurrentBuffer = uEndBuffer;
    }
    *ppNext = pNext;
    return OpcUa_Good;
}

/* Buffer 0 fills first, and a message's bytes stay in its buffers until
 * the stream goes. */
OpcUa_Boolean OpcUa_HttpsStream_HasBytes(OpcUa_Stream* pStream)
{
    // Bytes passed on by DetachSurplus count too, so a stream seeded with them answers true before
    // its first DataReady. After DetachBuffer the answer is false.
    const OpcUa_HttpsStream* pState = InputOf(pStream);
    return pState != OpcUa_Null && pState->Buffers[0].Data != OpcUa_Null && pState->Buffers[0].EndOfData > 0;
}

// Copies body bytes with any chunk framing taken out. *puCount holds the bytes wanted and
// afterwards the bytes delivered. BadEndOfStream can come together with data: of 8 bytes left,
// asking for 10 delivers 8 with that status, while asking for exactly 8 answers Good.
OpcUa_StatusCode OpcUa_HttpsStream_Read(OpcUa_Stream* pStream, OpcUa_Byte* pBuffer, OpcUa_UInt32* puCount)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::Read, &OpcUa_HttpsStream_Read);
    if (pState == OpcUa_Null || pState->SanityCheck != OPCUA_HTTPSSTREAM_INPUT_SANITY || puCount == OpcUa_Null ||
        (pBuffer == OpcUa_Null && *puCount > 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed || !pState->MessageComplete)
    {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_UInt32 uWanted = *puCount;
    OpcUa_UInt32 uDelivered = 0;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (pState->ContentLength >= 0)
    {
        OpcUa_UInt32 uStep = uWanted < pState->ChunkRemaining ? uWanted : pState->ChunkRemaining;
        uDelivered = CopyOut(pState, pBuffer, uStep);
        pState->ChunkRemaining -= uDelivered;
        if (uDelivered < uWanted)
        {
            uStatus = OpcUa_BadEndOfStream;
        }
    }
    else
    {
        while (uDelivered < uWanted)
        {
            if (pState->ChunkRemaining == 0)
            {
                OpcUa_String line;
                OpcUa_String_Initialize(&line);
                // The parse leaves ChunkSize at 0 from the last chunk, so 0 alone does not mean
                // the end here. It does once Read has taken a size line itself.
                if (pState->ChunkSize == 0 && pState->ReadStarted)
                {
                    uStatus = OpcUa_BadEndOfStream; /* past the last chunk */
                    break;
                }
                // The first size line has no chunk data before it, so there is no line end to
                // pass.
                if (pState->ReadStarted)
                {
                    /* the line end after the chunk's data (anything before it
                     * was skipped by the parse too) */
                    do
                    {
                        uStatus = OpcUa_HttpsStream_ReadLine(pState, &line);
                    } while (uStatus == OpcUa_Good && OpcUa_String_StrSize(&line) != 0);
                    if (uStatus != OpcUa_Good)
                    {
                        uStatus = OpcUa_BadEndOfStream;
                        break;
                    }
                }
                uStatus = OpcUa_HttpsStream_ReadLine(pState, &line);
                OpcUa_Int32 iSize = 0;
                if (uStatus == OpcUa_Good)
                {
                    uStatus = OpcUa_HttpsStream_ParseChunkSize(&line, &iSize);
                }
                // Set before the test for the last chunk, so that any further call finds ChunkSize
                // 0 together with ReadStarted and reports the end without reading lines again.
                pState->ReadStarted = OpcUa_True;
                pState->ChunkSize = iSize;
                if (uStatus != OpcUa_Good || iSize == 0)
                {
                    pState->ChunkSize = 0;
                    uStatus = OpcUa_BadEndOfStream;
                    break;
                }
                pState->ChunkRemaining = (OpcUa_UInt32)iSize;
            }
            // With chunks of 5 and 3 bytes and 6 wanted, 5 come from the first and 1 from the
            // second; ChunkRemaining keeps 2 for the next call.
            const OpcUa_UInt32 uWant = uWanted - uDelivered;
            const OpcUa_UInt32 uStep = uWant < pState->ChunkRemaining ? uWant : pState->ChunkRemaining;
            const OpcUa_UInt32 uCopied = CopyOut(pState, pBuffer + uDelivered, uStep);
            uDelivered += uCopied;
            pState->ChunkRemaining -= uCopied;
            if (uCopied < uStep)
            {
                uStatus = OpcUa_BadEndOfStream;
                break;
            }
        }
    }
    pState->Position += uDelivered;
    *puCount = uDelivered;
    return uStatus;
}

OpcUa_StatusCode OpcUa_HttpsStream_GetState(OpcUa_Stream* pStream, OpcUa_Int32* pState)
{
    OpcUa_HttpsStream* pInput = InputOf(pStream);
    if (pInput == OpcUa_Null || pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pState = pInput->ParseState;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_HttpsStream_GetMessageType(OpcUa_Stream* pStream, OpcUa_UInt32* puType)
{
    if (puType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null)
    {
        *puType = 0;
        return OpcUa_BadInvalidArgument;
    }
    *puType = pState->MessageType;
    return OpcUa_Good;
}

// Compares the method's text with the known words and caches the code. 0 means unknown or not yet
// looked up, so an unknown method is compared anew on each call. An output stream answers 0 with
// Good, as its request line exists only as text in the header buffer.
OpcUa_StatusCode OpcUa_HttpsStream_GetMethod(OpcUa_Stream* pStream, OpcUa_UInt32* puMethod)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || puMethod == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->SanityCheck == OPCUA_HTTPSSTREAM_OUTPUT_SANITY)
    {
        *puMethod = 0;
        return OpcUa_Good;
    }
    if (pState->MethodCode == 0)
    {
        static const struct
        {
            const OpcUa_CharA* sWord;
            OpcUa_UInt32 uCode;
        } methods[] = {{"POST", OPCUA_HTTPS_METHOD_POST},
                       {"GET", OPCUA_HTTPS_METHOD_GET},
                       {"HEAD", OPCUA_HTTPS_METHOD_HEAD},
                       {"OPTIONS", OPCUA_HTTPS_METHOD_OPTIONS}};
        const OpcUa_CharA* pBytes = OpcUa_String_GetRawString(&pState->RequestLine.Method);
        const OpcUa_UInt32 uLength = pBytes != OpcUa_Null ? OpcUa_String_StrSize(&pState->RequestLine.Method) : 0;
        for (const auto& method : methods)
        {
            /* methods are case-sensitive and compared whole */
            if (uLength == strlen(method.sWord) && memcmp(pBytes, method.sWord, uLength) == 0)
            {
                pState->MethodCode = method.uCode;
                break;
            }
        }
    }
    *puMethod = pState->MethodCode;
    return OpcUa_Good;
}

// GET and OPTIONS are recognised by GetMethod but refused here like unknown words. The status of
// its own lets Parse tell a wrong method from a malformed line.
OpcUa_StatusCode OpcUa_HttpsStream_CheckRequestLine(OpcUa_Stream* pStream)
{
    OpcUa_UInt32 uMethod = 0;
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_GetMethod(pStream, &uMethod);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    return (uMethod == OPCUA_HTTPS_METHOD_HEAD || uMethod == OPCUA_HTTPS_METHOD_POST) ? OpcUa_Good
                                                                                      : OpcUa_BadHttpMethodNotAllowed;
}

// With bCopy the caller gets a string of its own. Without it the result is a view on the stream's
// request line, valid until Delete, or until DetachBuffer clears that line.
OpcUa_StatusCode OpcUa_HttpsStream_GetRequestUri(OpcUa_Stream* pStream, OpcUa_Boolean bCopy, OpcUa_String* pRequestUri)
{
    OpcUa_HttpsStream* pState = InputOf(pStream);
    if (pState == OpcUa_Null || pRequestUri == OpcUa_Null || pState->MessageType != OPCUA_HTTPS_MESSAGETYPE_REQUEST)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_String* pUri = &pState->RequestLine.RequestUri;
    if (bCopy)
    {
        return OpcUa_String_StrnCpy(pRequestUri, pUri, OpcUa_String_StrSize(pUri));
    }
    OpcUa_HttpsString_AttachView(pRequestUri, OpcUa_String_GetRawString(pUri), OpcUa_String_StrSize(pUri));
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_HttpsStream_GetStatusCode(OpcUa_Stream* pStream, OpcUa_UInt32* puStatusCode)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || puStatusCode == OpcUa_Null ||
        pState->MessageType != OPCUA_HTTPS_MESSAGETYPE_RESPONSE)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puStatusCode = pState->StatusLine.StatusCode;
    return OpcUa_Good;
}

// Output streams cannot be asked, since their fields exist only as serialised text. An input
// stream before its first DataReady has no header list yet and answers GoodNoData with the value
// cleared.
OpcUa_StatusCode OpcUa_HttpsStream_GetHeader(OpcUa_Stream* pStream, const OpcUa_String* pName, OpcUa_Boolean bCopy,
                                             OpcUa_String* pValue)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || pValue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->SanityCheck == OPCUA_HTTPSSTREAM_OUTPUT_SANITY)
    {
        return OpcUa_BadNotSupported;
    }
    if (pState->Headers == OpcUa_Null)
    {
        OpcUa_String_Clear(pValue);
        return OpcUa_GoodNoData;
    }
    return OpcUa_HttpsHeaderCollection_GetValue(pState->Headers, pName, bCopy, pValue);
}

// On an input stream this changes the parsed collection. On an output stream it appends a finished
// line to the header buffer: setting the same name twice sends two fields, and it must happen
// before the final flush, which puts the head in front of the body.
OpcUa_StatusCode OpcUa_HttpsStream_SetHeader(OpcUa_Stream* pStream, const OpcUa_String* pName,
                                             const OpcUa_String* pValue)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || pName == OpcUa_Null || pValue == OpcUa_Null || OpcUa_String_StrSize(pName) == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->SanityCheck == OPCUA_HTTPSSTREAM_INPUT_SANITY)
    {
        if (pState->Headers == OpcUa_Null)
        {
            return OpcUa_BadInvalidState;
        }
        return OpcUa_HttpsHeaderCollection_SetValue(pState->Headers, pName, pValue);
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    /* a line break in a name or value would let it forge further fields */
    if (HasLineBreak(pName) || HasLineBreak(pValue))
    {
        return OpcUa_BadInvalidArgument;
    }
    // The record borrows the caller's strings for the serialising and is not cleared, because it
    // owns nothing.
    OpcUa_HttpsHeader header;
    header.Name = *pName;
    header.Value = *pValue;
    const OpcUa_UInt32 uMark = pState->HeaderBuffer.EndOfData;
    OpcUa_StatusCode uStatus = OpcUa_HttpsHeader_Serialize(&header, &pState->HeaderBuffer);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_Buffer_Write(&pState->HeaderBuffer, kCrLf, 2);
    }
    if (OpcUa_IsBad(uStatus))
    {
        /* leave no half field behind */
        pState->HeaderBuffer.EndOfData = uMark;
        pState->HeaderBuffer.Position = uMark;
    }
    return uStatus;
}

OpcUa_StatusCode OpcUa_HttpsStream_GetSocket(OpcUa_Stream* pStream, OpcUa_Socket* phSocket)
{
    OpcUa_HttpsStream* pState = StateOf(pStream);
    if (pState == OpcUa_Null || phSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *phSocket = pState->Socket;
    return OpcUa_Good;
}

// To be called before the final flush, which writes to the socket set by then. Buffers already in
// a send queue are not affected, as OpcUa_HttpsSendQueue_Write gets its socket as an argument.
OpcUa_StatusCode OpcUa_HttpsStream_SetSocket(OpcUa_Stream* pStream, OpcUa_Socket hSocket)
{
    OpcUa_HttpsStream* pState = OutputOf(pStream);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    pState->Socket = hSocket;
    return OpcUa_Good;
}

// Returns the pointer given to CreateResponse, without taking a reference on it; for a request
// stream it is null.
OpcUa_StatusCode OpcUa_HttpsStream_GetConnection(OpcUa_Stream* pStream, OpcUa_Void** ppConnection)
{
    OpcUa_HttpsStream* pState = OutputOf(pStream);
    if (pState == OpcUa_Null || ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = pState->Connection;
    return OpcUa_Good;
}

/* ---- generic operations ---- */

OpcUa_StatusCode OpcUa_HttpsStream_Write(OpcUa_Stream* pStream, OpcUa_Byte* pData, OpcUa_UInt32 uLength)
{
    // Only collects the body: the socket is first used by the final flush, when the number of
    // buffers, and with it the framing, is settled.
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::Write, &OpcUa_HttpsStream_Write);
    if (pState == OpcUa_Null || pState->SanityCheck != OPCUA_HTTPSSTREAM_OUTPUT_SANITY ||
        (pData == OpcUa_Null && uLength > 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    for (;;)
    {
        OpcUa_Buffer* pBuffer = &pState->Buffers[pState->CurrentBuffer];
        const OpcUa_UInt32 uRoom = pBuffer->Position < kBodyEnd ? kBodyEnd - pBuffer->Position : 0;
        const OpcUa_UInt32 uStep = uLength < uRoom ? uLength : uRoom;
        if (uStep > 0)
        {
            memcpy(pBuffer->Data + pBuffer->Position, pData, uStep);
            pBuffer->Position += uStep;
            if (pBuffer->Position > pBuffer->EndOfData)
            {
                pBuffer->EndOfData = pBuffer->Position;
            }
            pData += uStep;
            uLength -= uStep;
        }
        if (uLength == 0)
        {
            return OpcUa_Good;
        }
        // Reached only with bytes left over. A body that fills one buffer exactly therefore stays
        // in it and goes out with Content-Length, while one more byte opens a second buffer and
        // makes the message chunked. A buffer opened here gets at least one byte in the next
        // round, which matters because a chunk of length 0 would end the body for the receiver.
        if (pState->CurrentBuffer + 1 >= OPCUA_HTTPS_SEND_BUFFERS)
        {
            return OpcUa_BadEncodingLimitsExceeded;
        }
        OpcUa_StatusCode uStatus = AllocateSendBuffer(&pState->Buffers[pState->CurrentBuffer + 1]);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        ++pState->CurrentBuffer;
    }
}

// Writes the length in hexadecimal, as ParseChunkSize reads it: 6000 becomes "1770" and CR LF.
OpcUa_StatusCode OpcUa_HttpsStream_SerializeChunkHeader(OpcUa_UInt32 uChunkLength, OpcUa_Buffer* pBuffer)
{
    OpcUa_CharA sLine[16];
    const OpcUa_Int32 iLength = OpcUa_StringA_snprintf(sLine, sizeof(sLine), "%X\r\n", uChunkLength);
    if (iLength <= 0)
    {
        return OpcUa_BadInternalError;
    }
    return OpcUa_Buffer_Write(pBuffer, (const OpcUa_Byte*)sLine, (OpcUa_UInt32)iLength);
}

// Appends the head as written so far. The empty line that ends it is in there only after
// PrepareChunk has framed the first buffer.
OpcUa_StatusCode OpcUa_HttpsStream_SerializeHeaders(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    OpcUa_HttpsStream* pState = OutputOf(pStream);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->HeaderBuffer.EndOfData == 0)
    {
        return OpcUa_Good;
    }
    return OpcUa_Buffer_Write(pBuffer, pState->HeaderBuffer.Data, pState->HeaderBuffer.EndOfData);
}

// Frames one buffer in place by growing its data into the room on both sides: Position moves back
// to the start of the frame and EndOfData behind its end, and what lies between goes out. The
// first buffer carries the head, later ones just a chunk size line. It must be called in order,
// with bFirst once per message, because that call also extends the header buffer.
OpcUa_StatusCode OpcUa_HttpsStream_PrepareChunk(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer, OpcUa_Boolean bChunked,
                                                OpcUa_Boolean bFirst, OpcUa_Boolean bLast)
{
    OpcUa_HttpsStream* pState = OutputOf(pStream);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null || pBuffer->Data == OpcUa_Null ||
        pBuffer->Size < kSendBufferSize)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* a buffer is prepared once: its body still starts right at the head room */
    if (pBuffer->Position != OPCUA_HTTPS_HEAD_ROOM && pBuffer->Position != pBuffer->EndOfData)
    {
        return OpcUa_BadInvalidState;
    }
    // Below the head room the body length would wrap round; beyond the end of the body the bytes
    // appended might not fit into the buffer.
    if (pBuffer->EndOfData < OPCUA_HTTPS_HEAD_ROOM || pBuffer->EndOfData > kBodyEnd)
    {
        return OpcUa_BadInvalidState;
    }
    const OpcUa_UInt32 uBody = pBuffer->EndOfData - OPCUA_HTTPS_HEAD_ROOM;
    OpcUa_UInt32 uStart = OPCUA_HTTPS_HEAD_ROOM;
    if (bFirst)
    {
        // The size line of the first chunk goes into the header buffer behind the empty line, so
        // that both together are held to the head room. If they make 150 bytes, the frame starts
        // 150 bytes before the body.
        OpcUa_StatusCode uStatus = OpcUa_Buffer_Write(&pState->HeaderBuffer, kCrLf, 2);
        if (OpcUa_IsNotBad(uStatus) && bChunked)
        {
            uStatus = OpcUa_HttpsStream_SerializeChunkHeader(uBody, &pState->HeaderBuffer);
        }
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        const OpcUa_UInt32 uHead = pState->HeaderBuffer.EndOfData;
        uStart = OPCUA_HTTPS_HEAD_ROOM - uHead;
        memcpy(pBuffer->Data + uStart, pState->HeaderBuffer.Data, uHead);
    }
    else if (bChunked)
    {
        OpcUa_CharA sLine[16];
        const OpcUa_Int32 iLength = OpcUa_StringA_snprintf(sLine, sizeof(sLine), "%X\r\n", uBody);
        if (iLength <= 0)
        {
            return OpcUa_BadInternalError;
        }
        // The size line must end right where the body begins: for 6000 bytes "1770\r\n" starts 6
        // bytes before it.
        uStart = OPCUA_HTTPS_HEAD_ROOM - (OpcUa_UInt32)iLength;
        memcpy(pBuffer->Data + uStart, sLine, (size_t)iLength);
    }
    OpcUa_UInt32 uEnd = pBuffer->EndOfData;
    if (bChunked)
    {
        // The last chunk gets 7 bytes behind its data: its own CR LF, the size line of the closing
        // empty chunk, and the empty line that ends the message.
        memcpy(pBuffer->Data + uEnd, kCrLf, 2);
        uEnd += 2;
        if (bLast)
        {
            memcpy(pBuffer->Data + uEnd, "0\r\n\r\n", 5);
            uEnd += 5;
        }
    }
    pBuffer->Position = uStart;
    pBuffer->EndOfData = uEnd;
    return OpcUa_Good;
}

// Writes one prepared buffer without waiting. When all of it is gone the buffer is set empty,
// which makes DetachBuffer pass over it. When only part is gone, Position moves to the first
// unsent byte and the answer is BadWouldBlock, also if the socket took nothing.
OpcUa_StatusCode OpcUa_HttpsStream_SendChunk(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    OpcUa_HttpsStream* pState = OutputOf(pStream);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null || pBuffer->Position > pBuffer->EndOfData)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 uLength = pBuffer->EndOfData - pBuffer->Position;
    if (uLength == 0)
    {
        OpcUa_Buffer_SetEmpty(pBuffer);
        return OpcUa_Good;
    }
    const OpcUa_Int32 iWritten = OpcUa_Socket_Write(pState->Socket, pBuffer->Data + pBuffer->Position, uLength,
                                                    OpcUa_False);
    if (iWritten < 0)
    {
        GetLastSocketError(pState->Socket);
        return OpcUa_BadDisconnect;
    }
    if ((OpcUa_UInt32)iWritten >= uLength)
    {
        OpcUa_Buffer_SetEmpty(pBuffer);
        return OpcUa_Good;
    }
    pBuffer->Position += (OpcUa_UInt32)iWritten;
    return OpcUa_BadWouldBlock;
}

namespace {

/* The final flush: frames the buffers and, when asked, sends them until
 * the socket blocks. */
OpcUa_StatusCode FinalFlush(OpcUa_HttpsStream* pState, bool bSend)
{
    // A message is framed only once: a second pass would put a frame around the frame.
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (pState->MessageType == OPCUA_HTTPS_MESSAGETYPE_RESPONSE && IsBodylessStatus(pState->StatusLine.StatusCode))
    {
        return OpcUa_BadInvalidState;
    }
    /* nothing more can be written once the buffers are framed */
    pState->Closed = OpcUa_True;
    // A body within one buffer is sent with its length, a longer one in chunks, one per buffer.
    // The length field is appended behind the caller's fields, which must not bring one of their
    // own: EndOfHead, for one, refuses a message with two.
    const OpcUa_Boolean bChunked = pState->CurrentBuffer > 0 ? OpcUa_True : OpcUa_False;
    OpcUa_StatusCode uStatus;
    if (bChunked)
    {
        uStatus = WriteHead(pState, "Transfer-Encoding: chunked\r\n");
    }
    else
    {
        OpcUa_CharA sLine[40];
        OpcUa_StringA_snprintf(sLine, sizeof(sLine), "Content-Length: %u\r\n",
                               pState->Buffers[0].EndOfData - OPCUA_HTTPS_HEAD_ROOM);
        uStatus = WriteHead(pState, sLine);
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // When only framing is asked for, the socket is treated as blocked from the start.
    bool bBlocked = !bSend;
    for (OpcUa_UInt32 i = 0; i <= pState->CurrentBuffer; ++i)
    {
        uStatus = OpcUa_HttpsStream_PrepareChunk(&pState->Base, &pState->Buffers[i], bChunked, i == 0 ? 1 : 0,
                                                 i == pState->CurrentBuffer ? 1 : 0);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        // Once a buffer has blocked, the later ones are framed but not sent, as their bytes would
        // overtake the unsent rest. They are then ready to be queued.
        if (!bBlocked)
        {
            uStatus = OpcUa_HttpsStream_SendChunk(&pState->Base, &pState->Buffers[i]);
            if (uStatus == OpcUa_BadWouldBlock)
            {
                bBlocked = true;
            }
            else if (OpcUa_IsBad(uStatus))
            {
                return uStatus;
            }
        }
        // Counts framed buffers, whether they were sent or not.
        ++pState->ChunksSent;
    }
    // BadWouldBlock tells the caller that framed bytes remain in the stream and have to be queued.
    // After framing alone that is expected, so the answer is Good.
    return bBlocked && bSend ? OpcUa_BadWouldBlock : OpcUa_Good;
}

}  // namespace

// Only a last flush is accepted, because the choice between Content-Length and chunks needs the
// whole body.
OpcUa_StatusCode OpcUa_HttpsStream_Flush(OpcUa_Stream* pStream, OpcUa_Boolean bLastCall)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::Flush, &OpcUa_HttpsStream_Flush);
    if (pState == OpcUa_Null || pState->SanityCheck != OPCUA_HTTPSSTREAM_OUTPUT_SANITY || !bLastCall)
    {
        return OpcUa_BadInvalidArgument;
    }
    return FinalFlush(pState, true);
}

// Frames the message and ends writing to it but leaves all bytes in the stream, for the send queue
// to take when earlier messages still wait.
OpcUa_StatusCode OpcUa_HttpsStream_Prepare(OpcUa_Stream* pStream)
{
    OpcUa_HttpsStream* pState = OutputOf(pStream);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return FinalFlush(pState, false);
}

/* ---- send queues ---- */

OpcUa_StatusCode OpcUa_HttpsSendQueue_AddStream(OpcUa_BufferList** ppQueue, OpcUa_Stream* pStream)
{
    if (ppQueue == OpcUa_Null || OutputOf(pStream) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Moves the buffers instead of copying them. ppEnd points at the link to be filled, so an
    // empty queue needs no case of its own. DetachBuffer yields the buffers in message order and
    // leaves out those already sent.
    OpcUa_BufferList** ppEnd = ppQueue;
    while (*ppEnd != OpcUa_Null)
    {
        ppEnd = &(*ppEnd)->pNext;
    }
    for (;;)
    {
        OpcUa_BufferList* pNode = (OpcUa_BufferList*)OpcUa_Memory_Alloc(sizeof(OpcUa_BufferList));
        if (pNode == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        memset(pNode, 0, sizeof(*pNode));
        // Any other status means that no buffer is left, and the node made for it is dropped. The
        // emptied stream stays with the caller, who still has to delete it.
        if (OpcUa_HttpsStream_DetachBuffer(pStream, &pNode->Buffer) != OpcUa_Good)
        {
            OpcUa_Memory_Free(pNode);
            return OpcUa_Good;
        }
        *ppEnd = pNode;
        ppEnd = &pNode->pNext;
    }
}

// Writes the queued buffers in order until the queue is empty (Good) or the socket takes no more
// (GoodCallAgain, to be repeated when it is writable). If 200 of 500 bytes are taken, the node
// stays first in the queue with 300 left. After a failure the nodes remain and
// OpcUa_HttpsSendQueue_Clear must free them. The queue functions take no lock, so callers sharing
// a queue must serialise their calls.
OpcUa_StatusCode OpcUa_HttpsSendQueue_Write(OpcUa_BufferList** ppQueue, OpcUa_Socket hSocket)
{
    if (ppQueue == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    while (*ppQueue != OpcUa_Null)
    {
        OpcUa_BufferList* pNode = *ppQueue;
        OpcUa_Buffer* pBuffer = &pNode->Buffer;
        if (pBuffer->Position < pBuffer->EndOfData)
        {
            const OpcUa_UInt32 uLength = pBuffer->EndOfData - pBuffer->Position;
            const OpcUa_Int32 iWritten =
                OpcUa_Socket_Write(hSocket, pBuffer->Data + pBuffer->Position, uLength, OpcUa_False);
            if (iWritten < 0)
            {
                return OpcUa_BadCommunicationError;
            }
            if ((OpcUa_UInt32)iWritten < uLength)
            {
                pBuffer->Position += (OpcUa_UInt32)iWritten;
                return OpcUa_GoodCallAgain;
            }
        }
        *ppQueue = pNode->pNext;
        OpcUa_Buffer_Clear(pBuffer);
        OpcUa_Memory_Free(pNode);
    }
    return OpcUa_Good;
}

// Discards what is queued without sending it; *ppQueue is null afterwards. A null pointer or an
// empty queue is accepted.
OpcUa_Void OpcUa_HttpsSendQueue_Clear(OpcUa_BufferList** ppQueue)
{
    while (ppQueue != OpcUa_Null && *ppQueue != OpcUa_Null)
    {
        OpcUa_BufferList* pNode = *ppQueue;
        *ppQueue = pNode->pNext;
        OpcUa_Buffer_Clear(&pNode->Buffer);
        OpcUa_Memory_Free(pNode);
    }
}

// Sends at once when nothing waits, otherwise queues. BadWouldBlock does not mean a lost message:
// the message, or its unsent rest, is in the queue, and OpcUa_HttpsSendQueue_Write has to carry
// on. Good means that the socket took everything. Any other bad status from closing or framing
// queues nothing.
OpcUa_StatusCode OpcUa_HttpsSendQueue_Send(OpcUa_BufferList** ppQueue, OpcUa_Stream* pStream)
{
    if (ppQueue == OpcUa_Null || OutputOf(pStream) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus;
    if (*ppQueue == OpcUa_Null)
    {
        uStatus = OpcUa_HttpsStream_Close(pStream);
    }
    else
    {
        /* behind what waits, so messages never interleave */
        uStatus = OpcUa_HttpsStream_Prepare(pStream);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_BadWouldBlock;
        }
    }
    if (uStatus == OpcUa_BadWouldBlock)
    {
        // The stream is already closed here, but DetachBuffer does not test for that, so the
        // framed buffers can still be taken out.
        const OpcUa_StatusCode uQueued = OpcUa_HttpsSendQueue_AddStream(ppQueue, pStream);
        if (OpcUa_IsBad(uQueued))
        {
            return uQueued;
        }
    }
    return uStatus;
}

// Closing an input stream just makes Read refuse from then on. Closing an output stream sends its
// message. On BadWouldBlock the stream is closed with the unsent rest in its buffers, which must
// go to a send queue before Delete or it is lost.
OpcUa_StatusCode OpcUa_HttpsStream_Close(OpcUa_Stream* pStream)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::Close, &OpcUa_HttpsStream_Close);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    if (pState->SanityCheck == OPCUA_HTTPSSTREAM_INPUT_SANITY)
    {
        pState->Closed = OpcUa_True;
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_Flush(pStream, OpcUa_True);
    pState->Closed = OpcUa_True;
    // A status that is not bad loses its low 16 bits, where OPC UA keeps additional information
    // and not the code itself; a bad one is passed on whole.
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}

// For an input stream this is the number of body bytes Read has delivered, framing not counted. An
// output stream answers 0 however much was written.
OpcUa_StatusCode OpcUa_HttpsStream_GetPosition(OpcUa_Stream* pStream, OpcUa_UInt32* puPosition)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::GetPosition, &OpcUa_HttpsStream_GetPosition);
    if (pState == OpcUa_Null || puPosition == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    *puPosition = pState->SanityCheck == OPCUA_HTTPSSTREAM_INPUT_SANITY ? pState->Position : 0;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_HttpsStream_SetPosition(OpcUa_Stream* pStream, OpcUa_UInt32 uPosition)
{
    (void)uPosition;
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::SetPosition, &OpcUa_HttpsStream_SetPosition);
    return pState == OpcUa_Null ? OpcUa_BadInvalidArgument : OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_HttpsStream_GetChunkLength(OpcUa_Stream* pStream, OpcUa_UInt32* puLength)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::GetChunkLength, &OpcUa_HttpsStream_GetChunkLength);
    if (pState == OpcUa_Null || puLength == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *puLength = 0;
    return OpcUa_Good;
}

// Hands one buffer with its memory to the caller and zeroes the slot, so that Delete does not free
// it as well. An output stream gives its first buffer that still holds bytes, so repeated calls
// yield the message in order and end with BadNoData. An input stream gives buffer 0 only, head
// included, and is closed by it.
OpcUa_StatusCode OpcUa_HttpsStream_DetachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::DetachBuffer, &OpcUa_HttpsStream_DetachBuffer);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->SanityCheck == OPCUA_HTTPSSTREAM_INPUT_SANITY)
    {
        // The parsed head is released first, because the lines it was made from can be views into
        // the buffer about to leave.
        OpcUa_HttpsHeaderCollection_Delete(&pState->Headers);
        OpcUa_HttpsRequestLine_Clear(&pState->RequestLine);
        OpcUa_HttpsStatusLine_Clear(&pState->StatusLine);
        *pBuffer = pState->Buffers[0];
        memset(&pState->Buffers[0], 0, sizeof(pState->Buffers[0]));
        pState->ParseState = OPCUA_HTTPS_STATE_NOTHING;
        pState->MessageComplete = OpcUa_False;
        if (pState->Base.Close != OpcUa_Null && !pState->Closed)
        {
            pState->Base.Close(&pState->Base);
        }
        return OpcUa_Good;
    }
    for (OpcUa_UInt32 i = 0; i <= pState->CurrentBuffer; ++i)
    {
        OpcUa_Buffer* pOwn = &pState->Buffers[i];
        if (pOwn->Data != OpcUa_Null && pOwn->EndOfData != 0)
        {
            *pBuffer = *pOwn;
            memset(pOwn, 0, sizeof(*pOwn));
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNoData;
}

// Replaces the current send buffer, including anything written to it, by the caller's. On success
// the stream owns the memory and pBuffer is zeroed, so the caller cannot free it by mistake.
OpcUa_StatusCode OpcUa_HttpsStream_AttachBuffer(OpcUa_Stream* pStream, OpcUa_Buffer* pBuffer)
{
    OpcUa_HttpsStream* pState = Checked(pStream, &OpcUa_Stream::AttachBuffer, &OpcUa_HttpsStream_AttachBuffer);
    if (pState == OpcUa_Null || pBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->SanityCheck == OPCUA_HTTPSSTREAM_INPUT_SANITY)
    {
        return OpcUa_BadNotSupported;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    /* only a buffer laid out like our own can be framed in place */
    if (pBuffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK || pBuffer->Data == OpcUa_Null ||
        pBuffer->Size < kSendBufferSize || pBuffer->EndOfData < OPCUA_HTTPS_HEAD_ROOM ||
        pBuffer->EndOfData > kBodyEnd)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The old buffer is set aside until the position in the new one is set, so that it can be put
    // back on a failure; it is freed only after success.
    OpcUa_Buffer previous = pState->Buffers[pState->CurrentBuffer];
    pState->Buffers[pState->CurrentBuffer] = *pBuffer;
    OpcUa_StatusCode uStatus = OpcUa_Buffer_SetPosition(&pState->Buffers[pState->CurrentBuffer], 0xFFFFFFFFU);
    if (OpcUa_IsBad(uStatus))
    {
        pState->Buffers[pState->CurrentBuffer] = previous;
    }
    else
    {
        OpcUa_Buffer_Clear(&previous);
    }
    memset(pBuffer, 0, sizeof(*pBuffer));
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}
