#include "opcua_binarydecoder.h"

#include <stdint.h>
#include <string.h>

#include "opcua_binarycodec_internal.h"
#include "opcua_binarydecoder_spares.h"
#include "opcua_encodeablefields.h"
#include "opcua_memory.h"
#include "opcua_types_fields.h"
#include "opcua_memorystream.h"
#include "opcua_securestream.h"
#include "opcua_stringtable.h"

using namespace OpcUaBinaryCodec;

namespace {

/* Where a reader may copy from directly: an open readable memory stream's
 * buffer, or the chunk a secure input stream reads now. Position, when not
 * null, is the stream's own count of the bytes read, moved with the
 * buffer's; Beyond is what the stream holds after the buffer. */
struct WindowBinaryDecoder
{
    OpcUa_Buffer* Buffer = OpcUa_Null;
    OpcUa_UInt32* Position = OpcUa_Null;
    OpcUa_UInt64 Beyond = 0;
};

WindowBinaryDecoder WindowOfBinaryDecoder(OpcUa_InputStream* pStream)
{
    WindowBinaryDecoder window;
    if (pStream->Handle == OpcUa_Null)
    {
        return window;
    }
    if (pStream->Read == OpcUa_SecureStream_Read)
    {
        window.Buffer = OpcUa_SecureStream_InputWindow(pStream, &window.Position, &window.Beyond);
        return window;
    }
    if (pStream->Read != OpcUa_MemoryStream_Read)
    {
        return window;
    }
    const OpcUa_MemoryStream* pMemory = (const OpcUa_MemoryStream*)pStream->Handle;
    if (pMemory->SanityCheck != OPCUA_MEMORYSTREAM_SANITY_CHECK || pMemory->Closed ||
        pMemory->pBuffer == OpcUa_Null || pMemory->pBuffer->SanityCheck != OPCUA_BUFFER_SANITY_CHECK ||
        pMemory->pBuffer->Data == OpcUa_Null)
    {
        return window;
    }
    window.Buffer = pMemory->pBuffer;
    return window;
}

/* One read operation's view of the decoder.
 *
 * On a stream that lends its memory (an open memory stream, a received
 * message's chunk) the reader keeps its place in that memory in its own
 * cursor and hands it back to the buffer, with the count of bytes read,
 * (Store) before anything else may use the stream: a call through a slot or
 * a type record, the stream's own Read, and the reader's end. After such a
 * call it takes the place up again (Load), in the chunk the stream then
 * reads. Most values are a few bytes; the stream's dispatch, or the buffer's
 * fields kept up to date per value, would cost more than the copy. */
struct Reader
{
    Reader(OpcUa_Decoder* pInstance, OpcUa_BinaryDecoder* pState) : Instance(pInstance), State(pState)
    {
        Load();
    }
    ~Reader() { Store(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    OpcUa_Decoder* Instance;    /* null for the stand-alone functions */
    OpcUa_BinaryDecoder* State; /* never null: the stand-alone functions bring their own */
    WindowBinaryDecoder Memory;              /* the memory the stream lends now, if any */
    const OpcUa_Byte* Cursor = OpcUa_Null; /* the place in Memory's data; null when not held */
    const OpcUa_Byte* End = OpcUa_Null;    /* the end of Memory's data */
    const OpcUa_Byte* Mark = OpcUa_Null;   /* the place when last taken up or handed back */
    /* ReadMessageWithSpares: the caller's spare blocks, the message's record
     * (Record to RecordEnd) and the member of it being read whose block may
     * be a spare (SpareFor); null otherwise, and in every other read
     * operation's Reader (a replaced slot's, a type's own Decode's) */
    OpcUa_BinaryDecoderSpares* Spares = OpcUa_Null;
    const OpcUa_Byte* Record = OpcUa_Null;
    const OpcUa_Byte* RecordEnd = OpcUa_Null;
    const void* SpareFor = OpcUa_Null;

    void Load()
    {
        Cursor = End = Mark = OpcUa_Null;
        Memory = WindowOfBinaryDecoder(State->Istrm);
        OpcUa_Buffer* pBuffer = Memory.Buffer;
        if (pBuffer != OpcUa_Null && pBuffer->EndOfData >= pBuffer->Position)
        {
            Cursor = Mark = pBuffer->Data + pBuffer->Position;
            End = pBuffer->Data + pBuffer->EndOfData;
        }
    }

    void Store()
    {
        if (Cursor != OpcUa_Null)
        {
            const OpcUa_UInt32 uTaken = (OpcUa_UInt32)(Cursor - Mark);
            Memory.Buffer->Position += uTaken;
            if (Memory.Position != OpcUa_Null)
            {
                *Memory.Position += uTaken;
            }
            State->BytesRead += uTaken;
            Mark = Cursor;
        }
    }

    /* Runs call, which may use the stream, with the place handed back. */
    template <typename Call>
    OpcUa_StatusCode Outside(Call&& call)
    {
        Store();
        OpcUa_StatusCode uStatus = call();
        Load();
        return uStatus;
    }

    /* What this instance has read, the bytes under the cursor included. */
    OpcUa_UInt64 BytesRead() const { return State->BytesRead + (OpcUa_UInt64)(Cursor - Mark); }

    const OpcUa_MessageContext* Context() const { return State->Context; }
    OpcUa_UInt32 Limit(OpcUa_UInt32 OpcUa_MessageContext::*field) const
    {
        return State->Context != OpcUa_Null ? State->Context->*field : 0;
    }
    OpcUa_UInt32 MaxDepth() const
    {
        OpcUa_UInt32 uMax = Limit(&OpcUa_MessageContext::MaxRecursionDepth);
        return uMax < OPCUA_BINARYDECODER_MAX_NESTING ? uMax : OPCUA_BINARYDECODER_MAX_NESTING;
    }
};

OpcUa_BinaryDecoder* StateOfDecoder(OpcUa_Decoder* pDecoder)
{
    return StateOf<OpcUa_BinaryDecoder, OPCUA_BINARYDECODER_SANITY_CHECK>(pDecoder);
}

/* Exactly uCount bytes through the stream's Read, over as many reads as
 * the stream needs. A stream failure before any byte is answered
 * unchanged; running short after some bytes answers uShortStatus. */
__attribute__((noinline)) OpcUa_StatusCode ReadFromStream(Reader& r, void* pDestination, OpcUa_UInt32 uCount,
                                                          OpcUa_StatusCode uShortStatus)
{
    r.Store();
    OpcUa_Byte* p = (OpcUa_Byte*)pDestination;
    OpcUa_UInt32 uDone = 0;
    OpcUa_StatusCode uResult = OpcUa_Good;
    while (uDone < uCount)
    {
        OpcUa_UInt32 uAsked = uCount - uDone;
        OpcUa_UInt32 uGot = uAsked;
        OpcUa_StatusCode uStatus = OpcUa_Stream_Read(r.State->Istrm, p + uDone, &uGot);
        if (OpcUa_IsBad(uStatus))
        {
            uResult = uDone == 0 ? uStatus : uShortStatus;
            break;
        }
        if (uGot == 0 || uGot > uAsked)
        {
            uResult = uShortStatus;
            break;
        }
        uDone += uGot;
    }
    if (OpcUa_IsNotBad(uResult))
    {
        r.State->BytesRead += uCount;
    }
    r.Load();
    return uResult;
}

/* Exactly uCount bytes: straight from a memory stream that holds them, else
 * through the stream (which also answers the statuses of a short read). */
inline __attribute__((always_inline)) OpcUa_StatusCode ReadBytes(Reader& r, void* pDestination, OpcUa_UInt32 uCount,
                                                                 OpcUa_StatusCode uShortStatus)
{
    const OpcUa_Byte* pCursor = r.Cursor;
    if (pCursor != OpcUa_Null && (size_t)(r.End - pCursor) >= uCount)
    {
        memcpy(pDestination, pCursor, uCount);
        r.Cursor = pCursor + uCount;
        return OpcUa_Good;
    }
    return ReadFromStream(r, pDestination, uCount, uShortStatus);
}

/* Both ends of uCount bytes (at least sizeof(T), at most twice it) as two
 * moves of T that overlap in the middle. */
template <typename T>
inline __attribute__((always_inline)) void CopyEnds(OpcUa_CharA* pTarget, const OpcUa_Byte* pSource, OpcUa_UInt32 uCount)
{
    T head, tail;
    memcpy(&head, pSource, sizeof(T));
    memcpy(&tail, pSource + uCount - sizeof(T), sizeof(T));
    memcpy(pTarget, &head, sizeof(T));
    memcpy(pTarget + uCount - sizeof(T), &tail, sizeof(T));
}

struct Bytes16
{
    OpcUa_Byte b[16];
};

/* uCount bytes of a text, mostly short (a node's name): GCC expands a
 * memcpy of unknown length into an 8-byte aligned block as rep movsq,
 * whose start costs more than a short text's whole copy. Up to 32 bytes go
 * as two overlapping moves each within the source's and the target's
 * uCount bytes; for longer ones the block move pays its way. */
inline __attribute__((always_inline)) void CopyText(OpcUa_CharA* pTarget, const OpcUa_Byte* pSource, OpcUa_UInt32 uCount)
{
    if (uCount >= 16 && uCount <= 32)
    {
        CopyEnds<Bytes16>(pTarget, pSource, uCount);
    }
    else if (uCount >= 8 && uCount < 16)
    {
        CopyEnds<OpcUa_UInt64>(pTarget, pSource, uCount);
    }
    else if (uCount >= 4 && uCount < 8)
    {
        CopyEnds<OpcUa_UInt32>(pTarget, pSource, uCount);
    }
    else if (uCount < 4)
    {
        for (OpcUa_UInt32 i = 0; i < uCount; ++i)
        {
            pTarget[i] = (OpcUa_CharA)pSource[i];
        }
    }
    else
    {
        memcpy(pTarget, pSource, uCount);
    }
}

/* What the elements of the arrays being read still need at the least is
 * not free for a length read now. */
OpcUa_UInt64 LessPromised(const Reader& r, OpcUa_UInt64 uLeft)
{
    return uLeft > r.State->BytesPromised ? uLeft - r.State->BytesPromised : 0;
}

/* The bytes that the maximum message size leaves to a length read now:
 * that size less what this instance read and what is promised. */
OpcUa_UInt64 MessageBytesLeft(const Reader& r)
{
    const OpcUa_UInt32 uMaxMessage = r.Limit(&OpcUa_MessageContext::MaxMessageLength);
    if (uMaxMessage == 0)
    {
        return UINT64_MAX;
    }
    const OpcUa_UInt64 uRead = r.BytesRead();
    return LessPromised(r, uMaxMessage > uRead ? uMaxMessage - uRead : 0);
}

/* The bytes that the stream still holds for a length read now, less what
 * the elements of the arrays being read still need; known exactly only for
 * a stream that lends its memory (unbounded for any other). */
OpcUa_UInt64 StreamBytesLeft(const Reader& r)
{
    if (r.Memory.Buffer == OpcUa_Null)
    {
        return UINT64_MAX;
    }
    return LessPromised(r, (r.Cursor != OpcUa_Null ? (OpcUa_UInt64)(r.End - r.Cursor) : 0) + r.Memory.Beyond);
}

/* The bytes that a length read now may claim: what the stream still holds,
 * at most what the maximum message size leaves. */
OpcUa_UInt64 BytesLeftBinaryDecoder(const Reader& r)
{
    const OpcUa_UInt64 uLeft = StreamBytesLeft(r);
    const OpcUa_UInt64 uInMessage = MessageBytesLeft(r);
    return uInMessage < uLeft ? uInMessage : uLeft;
}

/* Counts uBytes against what this instance may allocate in total; beyond
 * the context's bound nothing is counted and nothing may be allocated. */
OpcUa_StatusCode Charge(Reader& r, OpcUa_UInt64 uBytes)
{
    const OpcUa_UInt64 uMax = r.State->Context != OpcUa_Null ? r.State->Context->MaxDecodedMemory : 0;
    if (uMax != 0 && (r.State->BytesAllocated > uMax || uBytes > uMax - r.State->BytesAllocated))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    r.State->BytesAllocated += uBytes;
    return OpcUa_Good;
}

/* A block of uBytes, counted first: BadEncodingLimitsExceeded beyond the
 * bound on decoded memory, BadOutOfMemory when the heap refuses. */
template <typename T>
OpcUa_StatusCode Allocate(Reader& r, OpcUa_UInt32 uBytes, T** ppBlock)
{
    *ppBlock = OpcUa_Null;
    OpcUa_StatusCode uStatus = Charge(r, uBytes);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    *ppBlock = (T*)OpcUa_Memory_Alloc(uBytes);
    return *ppBlock != OpcUa_Null ? OpcUa_Good : OpcUa_BadOutOfMemory;
}

/* Allocate for the member pFor: the smallest of the caller's spare blocks
 * that holds uBytes when pFor is the member a spare may serve now (counted
 * as an allocation all the same), else a new block. A spare serves one
 * block of the member. */
template <typename T>
OpcUa_StatusCode AllocateFor(Reader& r, const void* pFor, OpcUa_UInt32 uBytes, T** ppBlock)
{
    if (pFor == r.SpareFor && pFor != OpcUa_Null)
    {
        r.SpareFor = OpcUa_Null;
        OpcUa_BinaryDecoderSpares* pSpares = r.Spares;
        OpcUa_UInt32 uBest = OPCUA_BINARYDECODER_SPARES;
        for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
        {
            if (pSpares->Blocks[i] != OpcUa_Null && pSpares->Sizes[i] >= uBytes &&
                (uBest == OPCUA_BINARYDECODER_SPARES || pSpares->Sizes[i] < pSpares->Sizes[uBest]))
            {
                uBest = i;
            }
        }
        if (uBest != OPCUA_BINARYDECODER_SPARES)
        {
            *ppBlock = OpcUa_Null;
            OpcUa_StatusCode uStatus = Charge(r, uBytes);
            if (OpcUa_IsBad(uStatus))
            {
                return uStatus;
            }
            *ppBlock = (T*)pSpares->Blocks[uBest];
            pSpares->Blocks[uBest] = OpcUa_Null;
            pSpares->Sizes[uBest] = 0;
            return OpcUa_Good;
        }
    }
    return Allocate(r, uBytes, ppBlock);
}

/* Lets a spare serve the member's block next, when the member lies in the
 * message's record itself (a structure held by value included) and the
 * caller has spares. */
inline void OfferSpare(Reader& r, const void* pMember)
{
    const uintptr_t uAt = (uintptr_t)pMember;
    if (r.Spares != OpcUa_Null && uAt >= (uintptr_t)r.Record && uAt < (uintptr_t)r.RecordEnd)
    {
        r.SpareFor = pMember;
    }
}

/* Every type whose record is its wire form; the value is 0 after a failure.
 * Inline: a structure's number fields are read in its own walk. */
template <typename T>
inline __attribute__((always_inline)) OpcUa_StatusCode Read(Reader& r, T* pValue)
{
    static_assert(Traits<T>::kFixed, "a built-in type with a wire form of its own needs its own reader");
    OpcUa_StatusCode uStatus = ReadBytes(r, pValue, sizeof(T), OpcUa_BadNotSupported);
    if (OpcUa_IsBad(uStatus))
    {
        memset(pValue, 0, sizeof(T));
    }
    return uStatus;
}

OpcUa_StatusCode Read(Reader& r, OpcUa_Guid* pValue)
{
    *pValue = OpcUa_Guid_Null;
    OpcUa_StatusCode uStatus = Read(r, &pValue->Data1);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = Read(r, &pValue->Data2);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = Read(r, &pValue->Data3);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = ReadBytes(r, pValue->Data4, sizeof(pValue->Data4), OpcUa_BadExpectedStreamToBlock);
    }
    if (OpcUa_IsBad(uStatus))
    {
        *pValue = OpcUa_Guid_Null;
    }
    return uStatus;
}

/* A String's or ByteString's length other than -1 (the null value), read
 * already, checked before its bytes are allocated: beyond the maximum
 * length or what the maximum message size leaves, a limit; negative, an
 * error; beyond what the stream still holds, the bytes are not there. The
 * message's bound is worked out once for both of its checks. */
OpcUa_StatusCode CheckLength(const Reader& r, OpcUa_Int32 nLength, OpcUa_UInt32 uMax)
{
    if (uMax != 0 && (OpcUa_UInt32)nLength > uMax)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    if (nLength < 0)
    {
        return OpcUa_BadDecodingError;
    }
    if ((OpcUa_UInt64)nLength > MessageBytesLeft(r))
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    return (OpcUa_UInt64)nLength > StreamBytesLeft(r) ? OpcUa_BadExpectedStreamToBlock : OpcUa_Good;
}

/* The length of a String or ByteString, checked before its bytes are
 * allocated; -1 is the null value. */
OpcUa_StatusCode ReadLength(Reader& r, OpcUa_UInt32 uMax, OpcUa_Int32* pnLength)
{
    *pnLength = -1;
    OpcUa_StatusCode uStatus = Read(r, pnLength);
    if (OpcUa_IsBad(uStatus) || *pnLength == -1)
    {
        return uStatus;
    }
    return CheckLength(r, *pnLength, uMax);
}

/* The text of a String whose length (not -1) was read and checked: into
 * the decoder's shared text block when the context packs texts, else into
 * a block of its own. After a failure the String is empty. */
OpcUa_StatusCode ReadText(Reader& r, OpcUa_String* pValue, OpcUa_Int32 nLength)
{
    OpcUa_StatusCode uStatus = OpcUa_Good;
    OpcUa_CharA* sText = OpcUa_Null;
    if (r.State->Context != OpcUa_Null && r.State->Context->PackTexts &&
        (OpcUa_UInt32)nLength <= OPCUA_TEXTBLOCK_MAX_TEXT)
    {
        /* counted with its place in the block: a pointer back to it, the
         * terminator and the alignment */
        uStatus = Charge(r, (sizeof(void*) + (OpcUa_UInt32)nLength + 1U + 7U) & ~(OpcUa_UInt64)7U);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        sText = OpcUa_TextBlock_Carve(&r.State->TextBlock, (OpcUa_UInt32)nLength);
        if (sText == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        const OpcUa_Byte* pCursor = r.Cursor;
        if (pCursor != OpcUa_Null && (size_t)(r.End - pCursor) >= (OpcUa_UInt32)nLength)
        {
            CopyText(sText, pCursor, (OpcUa_UInt32)nLength);
            r.Cursor = pCursor + nLength;
        }
        else
        {
            uStatus = ReadFromStream(r, sText, (OpcUa_UInt32)nLength, OpcUa_BadExpectedStreamToBlock);
        }
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_String_ReleaseSharedText(sText);
            EmptyString(pValue);
            return uStatus;
        }
        sText[nLength] = '\0';
        pValue->uReserved = 0;
        pValue->flags = OPCUA_STRING_FLAG_SHARED_BLOCK;
        pValue->uLength = (OpcUa_UInt32)nLength;
        pValue->strContent = sText;
        return uStatus;
    }
    uStatus = Allocate(r, (OpcUa_UInt32)nLength + 1, &sText);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = ReadBytes(r, sText, (OpcUa_UInt32)nLength, OpcUa_BadExpectedStreamToBlock);
    if (OpcUa_IsNotBad(uStatus))
    {
        sText[nLength] = '\0';
        uStatus = OpcUa_String_AttachWithOwnership(pValue, sText);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(sText);
        EmptyString(pValue);
    }
    return uStatus;
}

OpcUa_StatusCode ReadByteString(Reader& r, OpcUa_ByteString* pValue, OpcUa_UInt32 uMax)
{
    OpcUa_ByteString_Initialize(pValue);
    OpcUa_Int32 nLength = -1;
    OpcUa_StatusCode uStatus = ReadLength(r, uMax, &nLength);
    if (OpcUa_IsBad(uStatus) || nLength == -1)
    {
        return uStatus;
    }
    /* an empty byte string still owns a block: it is not the null one */
    OpcUa_Byte* pData = OpcUa_Null;
    uStatus = AllocateFor(r, pValue, nLength > 0 ? (OpcUa_UInt32)nLength : 1, &pData);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = ReadBytes(r, pData, (OpcUa_UInt32)nLength, OpcUa_BadExpectedStreamToBlock);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pData);
        return uStatus;
    }
    pValue->Length = nLength;
    pValue->Data = pData;
    return uStatus;
}

/* The null string, most common in structures, is taken without a call;
 * the maximum length (maxOf) is looked up only for a string with text. */
template <typename MaxOf>
inline __attribute__((always_inline)) OpcUa_StatusCode ReadString(Reader& r, OpcUa_String* pValue, MaxOf&& maxOf)
{
    EmptyString(pValue);
    const OpcUa_Byte* pCursor = r.Cursor;
    if (pCursor != OpcUa_Null && r.End - pCursor >= 4)
    {
        OpcUa_Int32 nLength = 0;
        memcpy(&nLength, pCursor, sizeof(nLength));
        if (nLength == -1)
        {
            r.Cursor = pCursor + 4;
            return OpcUa_Good;
        }
    }
    OpcUa_Int32 nLength = -1;
    OpcUa_StatusCode uStatus = ReadLength(r, maxOf(), &nLength);
    if (OpcUa_IsBad(uStatus) || nLength == -1)
    {
        return uStatus;
    }
    return ReadText(r, pValue, nLength);
}

inline __attribute__((always_inline)) OpcUa_StatusCode Read(Reader& r, OpcUa_String* pValue)
{
    return ReadString(r, pValue, [&] { return r.Limit(&OpcUa_MessageContext::MaxStringLength); });
}

OpcUa_StatusCode Read(Reader& r, OpcUa_ByteString* pValue)
{
    return ReadByteString(r, pValue, r.Limit(&OpcUa_MessageContext::MaxByteStringLength));
}

/* One field that the encoding byte of its value announces: read when its
 * bit is set and all went well so far. */
template <typename T>
void ReadMasked(Reader& r, OpcUa_StatusCode* puStatus, OpcUa_Byte uMask, OpcUa_Byte uBit, T* pField)
{
    if (OpcUa_IsNotBad(*puStatus) && (uMask & uBit) != 0)
    {
        *puStatus = Read(r, pField);
    }
}

/* The fields of the form the low 6 bits of the encoding byte select into a
 * NodeId in its null form; an unknown form has none. */
OpcUa_StatusCode OpcUa_BinaryDecoder_ReadNodeIdFields(Reader& r, OpcUa_NodeId* pValue, OpcUa_Byte uEncodingByte)
{
    OpcUa_StatusCode uStatus = OpcUa_Good;
    switch (uEncodingByte & 0x3F)
    {
    case 0x00:
    {
        OpcUa_Byte uNumber = 0;
        uStatus = Read(r, &uNumber);
        pValue->Identifier.Numeric = uNumber;
        break;
    }
    case 0x01:
    {
        OpcUa_Byte uNamespace = 0;
        OpcUa_UInt16 uNumber = 0;
        uStatus = Read(r, &uNamespace);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = Read(r, &uNumber);
        }
        pValue->NamespaceIndex = uNamespace;
        pValue->Identifier.Numeric = uNumber;
        break;
    }
    case 0x02:
        uStatus = Read(r, &pValue->NamespaceIndex);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = Read(r, &pValue->Identifier.Numeric);
        }
        break;
    case 0x03:
        uStatus = Read(r, &pValue->NamespaceIndex);
        pValue->IdentifierType = OpcUa_IdentifierType_String;
        EmptyString(&pValue->Identifier.String);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = Read(r, &pValue->Identifier.String);
        }
        break;
    case 0x04:
        uStatus = Read(r, &pValue->NamespaceIndex);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = Allocate(r, sizeof(OpcUa_Guid), &pValue->Identifier.Guid);
        }
        if (OpcUa_IsNotBad(uStatus))
        {
            pValue->IdentifierType = OpcUa_IdentifierType_Guid;
            uStatus = Read(r, pValue->Identifier.Guid);
        }
        break;
    case 0x05:
        uStatus = Read(r, &pValue->NamespaceIndex);
        pValue->IdentifierType = OpcUa_IdentifierType_Opaque;
        OpcUa_ByteString_Initialize(&pValue->Identifier.ByteString);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = Read(r, &pValue->Identifier.ByteString);
        }
        break;
    default:
        break;
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_NodeId_Clear(pValue);
    }
    return uStatus;
}

/* The text of a NodeId of text form whose head (encoding byte, namespace
 * index and a length other than -1) was taken: the length checked as a
 * String's, then the text; after a failure the NodeId is null. */
__attribute__((noinline)) OpcUa_StatusCode ReadNodeIdText(Reader& r, OpcUa_NodeId* pValue, OpcUa_Int32 nLength)
{
    OpcUa_StatusCode uStatus = CheckLength(r, nLength, r.Limit(&OpcUa_MessageContext::MaxStringLength));
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = ReadText(r, &pValue->Identifier.String, nLength);
    }
    if (OpcUa_IsBad(uStatus))
    {
        EmptyNodeId(pValue);
    }
    return uStatus;
}

/* The numeric forms, most common, and the head of the text form (the
 * nodes a client names) are taken without a call while the buffer holds
 * the longest of them; each reads exactly as OpcUa_BinaryDecoder_ReadNodeIdFields. */
inline __attribute__((always_inline)) OpcUa_StatusCode Read(Reader& r, OpcUa_NodeId* pValue)
{
    EmptyNodeId(pValue);
    const OpcUa_Byte* pCursor = r.Cursor;
    if (pCursor != OpcUa_Null && r.End - pCursor >= 7)
    {
        const OpcUa_Byte uForm = pCursor[0] & 0x3F;
        if (uForm == 0x00)
        {
            pValue->Identifier.Numeric = pCursor[1];
            r.Cursor = pCursor + 2;
            return OpcUa_Good;
        }
        if (uForm == 0x01)
        {
            pValue->NamespaceIndex = pCursor[1];
            pValue->Identifier.Numeric = (OpcUa_UInt32)pCursor[2] | (OpcUa_UInt32)pCursor[3] << 8;
            r.Cursor = pCursor + 4;
            return OpcUa_Good;
        }
        if (uForm == 0x02)
        {
            memcpy(&pValue->NamespaceIndex, pCursor + 1, 2);
            memcpy(&pValue->Identifier.Numeric, pCursor + 3, 4);
            r.Cursor = pCursor + 7;
            return OpcUa_Good;
        }
        if (uForm == 0x03)
        {
            OpcUa_Int32 nLength = -1;
            memcpy(&pValue->NamespaceIndex, pCursor + 1, 2);
            memcpy(&nLength, pCursor + 3, 4);
            pValue->IdentifierType = OpcUa_IdentifierType_String;
            EmptyString(&pValue->Identifier.String);
            r.Cursor = pCursor + 7;
            return nLength == -1 ? OpcUa_Good : ReadNodeIdText(r, pValue, nLength);
        }
    }
    OpcUa_Byte uEncodingByte = 0;
    OpcUa_StatusCode uStatus = Read(r, &uEncodingByte);
    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_BinaryDecoder_ReadNodeIdFields(r, pValue, uEncodingByte);
}

OpcUa_StatusCode Read(Reader& r, OpcUa_ExpandedNodeId* pValue)
{
    OpcUa_ExpandedNodeId_Initialize(pValue);
    OpcUa_Byte uEncodingByte = 0;
    OpcUa_StatusCode uStatus = Read(r, &uEncodingByte);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_BinaryDecoder_ReadNodeIdFields(r, &pValue->NodeId, uEncodingByte);
    }
    ReadMasked(r, &uStatus, uEncodingByte, 0x80, &pValue->NamespaceUri);
    ReadMasked(r, &uStatus, uEncodingByte, 0x40, &pValue->ServerIndex);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_ExpandedNodeId_Clear(pValue);
    }
    return uStatus;
}

/* Through the instance's own slots, as the encoder writes it; while they
 * hold this decoder's readers, those are called directly. */
inline __attribute__((always_inline)) OpcUa_StatusCode Read(Reader& r, OpcUa_QualifiedName* pValue)
{
    EmptyQualifiedName(pValue);
    OpcUa_Decoder* pInstance = r.Instance;
    if (pInstance == OpcUa_Null || pInstance->ReadUInt16 == OpcUa_Null || pInstance->ReadString == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = pInstance->ReadUInt16 == OpcUa_BinaryDecoder_ReadUInt16
                                   ? Read(r, &pValue->NamespaceIndex)
                                   : r.Outside([&] {
                                         return pInstance->ReadUInt16(pInstance, "NamespaceIndex",
                                                                      &pValue->NamespaceIndex);
                                     });
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = pInstance->ReadString == OpcUa_BinaryDecoder_ReadString
                      ? Read(r, &pValue->Name)
                      : r.Outside([&] { return pInstance->ReadString(pInstance, "Name", &pValue->Name); });
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_QualifiedName_Clear(pValue);
    }
    return uStatus;
}

OpcUa_StatusCode Read(Reader& r, OpcUa_LocalizedText* pValue)
{
    OpcUa_LocalizedText_Initialize(pValue);
    OpcUa_Byte uMask = 0;
    OpcUa_StatusCode uStatus = Read(r, &uMask);
    ReadMasked(r, &uStatus, uMask, 0x01, &pValue->Locale);
    ReadMasked(r, &uStatus, uMask, 0x02, &pValue->Text);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_LocalizedText_Clear(pValue);
    }
    return uStatus;
}

/* The fields of one record of a chain, the inner record excepted. */
OpcUa_StatusCode ReadDiagnosticInfoFields(Reader& r, OpcUa_DiagnosticInfo* pValue, OpcUa_Byte* puMask)
{
    OpcUa_StatusCode uStatus = Read(r, puMask);
    const OpcUa_Byte uMask = *puMask;
    ReadMasked(r, &uStatus, uMask, 0x01, &pValue->SymbolicId);
    ReadMasked(r, &uStatus, uMask, 0x02, &pValue->NamespaceUri);
    /* Locale comes before LocalizedText although its bit is the higher one */
    ReadMasked(r, &uStatus, uMask, 0x08, &pValue->Locale);
    ReadMasked(r, &uStatus, uMask, 0x04, &pValue->LocalizedText);
    ReadMasked(r, &uStatus, uMask, 0x10, &pValue->AdditionalInfo);
    ReadMasked(r, &uStatus, uMask, 0x20, &pValue->InnerStatusCode);
    return uStatus;
}

/* The chain is read record after record; each inner record is one nesting
 * level, entered only while the depth is within the maximum. */
OpcUa_StatusCode Read(Reader& r, OpcUa_DiagnosticInfo* pValue)
{
    OpcUa_DiagnosticInfo_Initialize(pValue);
    OpcUa_UInt32 uLevels = 0;
    OpcUa_DiagnosticInfo* pCurrent = pValue;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    for (;;)
    {
        OpcUa_Byte uMask = 0;
        uStatus = ReadDiagnosticInfoFields(r, pCurrent, &uMask);
        if (OpcUa_IsBad(uStatus) || (uMask & 0x40) == 0)
        {
            break;
        }
        OpcUa_DiagnosticInfo* pInner = OpcUa_Null;
        uStatus = Allocate(r, sizeof(OpcUa_DiagnosticInfo), &pInner);
        if (OpcUa_IsBad(uStatus))
        {
            break;
        }
        OpcUa_DiagnosticInfo_Initialize(pInner);
        pCurrent->InnerDiagnosticInfo = pInner;
        if (r.State->RecursionDepth > r.MaxDepth())
        {
            uStatus = OpcUa_BadEncodingLimitsExceeded;
            break;
        }
        ++r.State->RecursionDepth;
        ++uLevels;
        pCurrent = pInner;
    }
    r.State->RecursionDepth -= uLevels;
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_DiagnosticInfo_Clear(pValue);
    }
    return uStatus;
}

OpcUa_StatusCode Read(Reader& r, OpcUa_Variant* pValue);

OpcUa_StatusCode Read(Reader& r, OpcUa_DataValue* pValue)
{
    OpcUa_DataValue_Initialize(pValue);
    OpcUa_Byte uMask = 0;
    OpcUa_StatusCode uStatus = Read(r, &uMask);
    /* bits 0x40 and 0x80 announce nothing */
    ReadMasked(r, &uStatus, uMask, 0x01, &pValue->Value);
    ReadMasked(r, &uStatus, uMask, 0x02, &pValue->StatusCode);
    ReadMasked(r, &uStatus, uMask, 0x04, &pValue->SourceTimestamp);
    ReadMasked(r, &uStatus, uMask, 0x10, &pValue->SourcePicoseconds);
    ReadMasked(r, &uStatus, uMask, 0x08, &pValue->ServerTimestamp);
    ReadMasked(r, &uStatus, uMask, 0x20, &pValue->ServerPicoseconds);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_DataValue_Clear(pValue);
    }
    return uStatus;
}

/* The reader compiled from a known type's field list. */
using StructureReader = OpcUa_StatusCode (*)(Reader&, const OpcUa_EncodeableFields*, OpcUa_Byte*);
StructureReader ReaderOfKnownStructure(const OpcUa_EncodeableFields* pFields);
OpcUa_StatusCode ReadKnownStructure(Reader& r, const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue);

/* A structure into the caller's record: one nesting level. A known type
 * whose record still holds its own functions (pFields) is initialised once
 * and read by the reader compiled from its field list; any other type by
 * its own Initialize, Decode and (after a failure) Clear. */
OpcUa_StatusCode ReadStructure(Reader& r, OpcUa_EncodeableType* pType, const OpcUa_EncodeableFields* pFields,
                               OpcUa_Void* pValue)
{
    if (pFields != OpcUa_Null)
    {
        return ReadKnownStructure(r, pFields, pValue);
    }
    if (pType->Initialize != OpcUa_Null)
    {
        pType->Initialize(pValue);
    }
    OpcUa_StatusCode uStatus = OpcUa_BadEncodingLimitsExceeded;
    if (r.State->RecursionDepth <= r.MaxDepth())
    {
        ++r.State->RecursionDepth;
        uStatus = r.Outside([&] { return pType->Decode(pValue, r.Instance); });
        --r.State->RecursionDepth;
    }
    if (OpcUa_IsBad(uStatus) && pType->Clear != OpcUa_Null)
    {
        pType->Clear(pValue);
    }
    return uStatus;
}

OpcUa_StatusCode ReadEncodeable(Reader& r, OpcUa_EncodeableType* pType, OpcUa_Void* pValue)
{
    return ReadStructure(r, pType, OpcUa_EncodeableFields_Find(pType), pValue);
}

bool UsableType(const OpcUa_EncodeableType* pType)
{
    return pType != OpcUa_Null && pType->Decode != OpcUa_Null && pType->AllocationSize != 0;
}

/* The known type of a binary body, or null when the body stays bytes: a
 * namespace the table does not hold, a type id that is not numeric, or a
 * number no known type has. A failing look-up fails the read. */
OpcUa_StatusCode FindBodyType(Reader& r, const OpcUa_NodeId* pTypeId, OpcUa_EncodeableType** ppType)
{
    *ppType = OpcUa_Null;
    const OpcUa_MessageContext* pContext = r.Context();
    if (pContext == OpcUa_Null || pContext->KnownTypes == OpcUa_Null ||
        pTypeId->IdentifierType != OpcUa_IdentifierType_Numeric)
    {
        return OpcUa_Good;
    }
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri);
    if (pTypeId->NamespaceIndex != 0)
    {
        if (pContext->NamespaceUris == OpcUa_Null)
        {
            return OpcUa_Good;
        }
        OpcUa_StatusCode uStatus = OpcUa_StringTable_FindString(pContext->NamespaceUris, pTypeId->NamespaceIndex, &uri);
        if (OpcUa_IsBad(uStatus) || uStatus == OpcUa_GoodNoData)
        {
            return uStatus == OpcUa_GoodNoData ? OpcUa_Good : uStatus;
        }
    }
    OpcUa_StatusCode uStatus = OpcUa_EncodeableTypeTable_Find(pContext->KnownTypes, pTypeId->Identifier.Numeric,
                                                              OpcUa_String_GetRawString(&uri), ppType);
    OpcUa_String_Clear(&uri);
    if (OpcUa_IsNotBad(uStatus) && !UsableType(*ppType))
    {
        *ppType = OpcUa_Null;
    }
    return uStatus;
}

/* After a structure body was read: the type id becomes the type's binary
 * encoding id, in namespace 0 or the index of the type's namespace URI. */
OpcUa_StatusCode CanonicalTypeId(const Reader& r, OpcUa_ExpandedNodeId* pTypeId, const OpcUa_EncodeableType* pType)
{
    OpcUa_NodeId& nodeId = pTypeId->NodeId;
    if (pType->NamespaceUri == OpcUa_Null && nodeId.IdentifierType == OpcUa_IdentifierType_Numeric &&
        nodeId.NamespaceIndex == 0 && nodeId.Identifier.Numeric == pType->BinaryEncodingTypeId)
    {
        return OpcUa_Good;
    }
    OpcUa_ExpandedNodeId_Clear(pTypeId);
    nodeId.Identifier.Numeric = pType->BinaryEncodingTypeId;
    if (pType->NamespaceUri == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    const OpcUa_MessageContext* pContext = r.Context();
    OpcUa_String uri;
    OpcUa_String_Initialize(&uri); /* attaching clears the target first */
    OpcUa_String_AttachReadOnly(&uri, pType->NamespaceUri);
    OpcUa_Int32 nIndex = -1;
    OpcUa_StatusCode uStatus = OpcUa_StringTable_FindIndex(pContext->NamespaceUris, &uri, &nIndex);
    if (OpcUa_IsBad(uStatus) || nIndex < 0 || nIndex > 0xFFFF)
    {
        return OpcUa_BadNotFound;
    }
    nodeId.NamespaceIndex = (OpcUa_UInt16)nIndex;
    return OpcUa_Good;
}

/* A body of a known type: its length, then the structure, which must use
 * exactly that many bytes. */
OpcUa_StatusCode ReadExtensionObjectStructure(Reader& r, OpcUa_ExtensionObject* pValue, OpcUa_EncodeableType* pType)
{
    OpcUa_Void* pObject = OpcUa_Null;
    OpcUa_StatusCode uStatus = Charge(r, pType->AllocationSize);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_EncodeableObject_Create(pType, &pObject);
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    pValue->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    pValue->Body.EncodeableObject.Object = pObject;
    pValue->Body.EncodeableObject.Type = pType;
    OpcUa_Int32 nLength = 0;
    uStatus = Read(r, &nLength);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (nLength < 0 || (OpcUa_UInt64)nLength > BytesLeftBinaryDecoder(r))
    {
        return OpcUa_BadDecodingError;
    }
    const OpcUa_UInt64 uStart = r.BytesRead();
    uStatus = ReadEncodeable(r, pType, pObject);
    if (OpcUa_IsNotBad(uStatus) && r.BytesRead() - uStart != (OpcUa_UInt64)nLength)
    {
        uStatus = OpcUa_BadDecodingError;
    }
    return OpcUa_IsBad(uStatus) ? uStatus : CanonicalTypeId(r, &pValue->TypeId, pType);
}

OpcUa_StatusCode Read(Reader& r, OpcUa_ExtensionObject* pValue)
{
    OpcUa_ExtensionObject_Initialize(pValue);
    OpcUa_Byte uEncoding = 0;
    OpcUa_StatusCode uStatus = Read(r, &pValue->TypeId.NodeId);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = Read(r, &uEncoding);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        switch (uEncoding)
        {
        case OpcUa_ExtensionObjectEncoding_None:
            break;
        case OpcUa_ExtensionObjectEncoding_Xml:
            pValue->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
            uStatus = Read(r, &pValue->Body.Xml);
            break;
        case OpcUa_ExtensionObjectEncoding_Binary:
        {
            OpcUa_EncodeableType* pType = OpcUa_Null;
            uStatus = FindBodyType(r, &pValue->TypeId.NodeId, &pType);
            if (OpcUa_IsBad(uStatus))
            {
                break;
            }
            if (pType == OpcUa_Null)
            {
                pValue->Encoding = OpcUa_ExtensionObjectEncoding_Binary;
                uStatus = Read(r, &pValue->Body.Binary);
                break;
            }
            uStatus = ReadExtensionObjectStructure(r, pValue, pType);
            break;
        }
        default:
            uStatus = OpcUa_BadDataEncodingUnsupported;
            break;
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_ExtensionObject_Clear(pValue);
    }
    return uStatus;
}

/* The checks of an array length before its block is allocated: the maximum
 * array length, a negative length, the block against the maximum message
 * size, and the elements' fewest bytes against what is left. */
OpcUa_StatusCode CheckArrayLength(const Reader& r, OpcUa_Int32 nLength, OpcUa_UInt32 uRecordSize,
                                  OpcUa_UInt32 uMinWire, OpcUa_UInt32* puBytes)
{
    const OpcUa_UInt32 uMaxArray = r.Limit(&OpcUa_MessageContext::MaxArrayLength);
    if (uMaxArray != 0 && (OpcUa_UInt32)nLength > uMaxArray)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    if (nLength < 0)
    {
        return OpcUa_BadDecodingError;
    }
    const OpcUa_UInt64 uBytes = (OpcUa_UInt64)nLength * uRecordSize;
    const OpcUa_UInt32 uMaxMessage = r.Limit(&OpcUa_MessageContext::MaxMessageLength);
    if ((uMaxMessage != 0 && uBytes > uMaxMessage) || uBytes > UINT32_MAX - 1)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    if ((OpcUa_UInt64)nLength * uMinWire > BytesLeftBinaryDecoder(r))
    {
        return OpcUa_BadDecodingError;
    }
    *puBytes = (OpcUa_UInt32)uBytes;
    return OpcUa_Good;
}

/* Reads nLength elements one by one; while element i is read, the elements
 * after it keep their fewest bytes promised. */
template <typename ReadElement>
OpcUa_StatusCode ReadElements(Reader& r, OpcUa_Int32 nLength, OpcUa_UInt32 uMinWire, ReadElement&& readElement)
{
    const OpcUa_UInt64 uPromised = r.State->BytesPromised;
    r.State->BytesPromised += (OpcUa_UInt64)nLength * uMinWire;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    for (OpcUa_Int32 i = 0; i < nLength && OpcUa_IsNotBad(uStatus); ++i)
    {
        r.State->BytesPromised -= uMinWire;
        uStatus = readElement(i);
    }
    r.State->BytesPromised = uPromised;
    return uStatus;
}

template <typename T>
OpcUa_StatusCode ReadArrayBinaryDecoder(Reader& r, T** ppArray, OpcUa_Int32* pCount)
{
    *ppArray = OpcUa_Null;
    *pCount = 0;
    OpcUa_Int32 nLength = -1;
    OpcUa_UInt32 uBytes = 0;
    OpcUa_StatusCode uStatus = Read(r, &nLength);
    if (OpcUa_IsBad(uStatus) || nLength == -1)
    {
        return uStatus;
    }
    uStatus = CheckArrayLength(r, nLength, sizeof(T), Traits<T>::kMinWire, &uBytes);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    T* pArray = OpcUa_Null;
    uStatus = AllocateFor(r, ppArray, uBytes > 0 ? uBytes : 1, &pArray);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if constexpr (Traits<T>::kFixed)
    {
        /* every byte of the block comes off the stream: nothing to zero */
        uStatus = ReadBytes(r, pArray, uBytes, OpcUa_BadNotSupported);
    }
    else
    {
        memset((void*)pArray, 0, uBytes);
        uStatus = ReadElements(r, nLength, Traits<T>::kMinWire, [&](OpcUa_Int32 i) { return Read(r, &pArray[i]); });
        if (OpcUa_IsBad(uStatus))
        {
            /* the elements not reached are still zero: clearing them is harmless */
            for (OpcUa_Int32 i = 0; i < nLength; ++i)
            {
                Traits<T>::Clear(&pArray[i]);
            }
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pArray);
        return uStatus;
    }
    *ppArray = pArray;
    *pCount = nLength;
    return uStatus;
}

/* Accepted dimensions: at least one, each at least 1, and their product
 * exactly the element count (tested by division, so nothing overflows). */
bool DimensionsFitBinaryDecoder(const OpcUa_Int32* pDimensions, OpcUa_Int32 nDimensions, OpcUa_Int32 nElements)
{
    if (pDimensions == OpcUa_Null || nDimensions < 1)
    {
        return false;
    }
    OpcUa_Int32 nLeft = nElements;
    for (OpcUa_Int32 i = 0; i < nDimensions; ++i)
    {
        if (pDimensions[i] < 1 || nLeft % pDimensions[i] != 0)
        {
            return false;
        }
        nLeft /= pDimensions[i];
    }
    return nLeft == 1;
}

OpcUa_StatusCode ReadVariantValue(Reader& r, OpcUa_Variant* pValue, OpcUa_Byte uEncodingByte)
{
    const OpcUa_Byte uType = uEncodingByte & 0x3F;
    if ((uEncodingByte & 0x80) == 0)
    {
        if (uType == OpcUaType_Null)
        {
            return OpcUa_Good;
        }
        if (uType > OpcUaType_DataValue)
        {
            return OpcUa_BadEncodingError;
        }
        return VisitBuiltInType(uType, (OpcUa_StatusCode)OpcUa_BadEncodingError, [&](auto tag) -> OpcUa_StatusCode {
            using T = typename decltype(tag)::Type;
            if constexpr (HeldByPointer<T>())
            {
                T* pRecord = OpcUa_Null;
                OpcUa_StatusCode uAllocStatus = Allocate(r, sizeof(T), &pRecord);
                if (OpcUa_IsBad(uAllocStatus))
                {
                    return uAllocStatus;
                }
                memset((void*)pRecord, 0, sizeof(T));
                ScalarPointer<T>(pValue) = pRecord;
            }
            pValue->Datatype = uType;
            return Read(r, ScalarRecord<T>(pValue));
        });
    }
    if (uType == OpcUaType_Null)
    {
        return OpcUa_BadEncodingError;
    }
    OpcUa_StatusCode uStatus =
        VisitBuiltInType(uType, (OpcUa_StatusCode)OpcUa_BadEncodingError, [&](auto tag) -> OpcUa_StatusCode {
            using T = typename decltype(tag)::Type;
            T* pArray = OpcUa_Null;
            OpcUa_Int32 nLength = 0;
            OpcUa_StatusCode uArrayStatus = ReadArrayBinaryDecoder(r, &pArray, &nLength);
            if (OpcUa_IsNotBad(uArrayStatus))
            {
                pValue->Datatype = uType;
                pValue->ArrayType = OpcUa_VariantArrayType_Array;
                pValue->Value.Array.Length = nLength;
                pValue->Value.Array.Value.Array = pArray;
            }
            return uArrayStatus;
        });
    if (OpcUa_IsBad(uStatus) || (uEncodingByte & 0x40) == 0)
    {
        return uStatus;
    }
    OpcUa_Int32* pDimensions = OpcUa_Null;
    OpcUa_Int32 nDimensions = 0;
    uStatus = ReadArrayBinaryDecoder(r, &pDimensions, &nDimensions);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (!DimensionsFitBinaryDecoder(pDimensions, nDimensions, pValue->Value.Array.Length))
    {
        OpcUa_Memory_Free(pDimensions);
        return OpcUa_BadDecodingError;
    }
    OpcUa_VariantArrayUnion elements = pValue->Value.Array.Value;
    pValue->ArrayType = OpcUa_VariantArrayType_Matrix;
    pValue->Value.Matrix.NoOfDimensions = nDimensions;
    pValue->Value.Matrix.Dimensions = pDimensions;
    pValue->Value.Matrix.Value = elements;
    return uStatus;
}

/* One nesting level, entered only while the depth is within the maximum. */
OpcUa_StatusCode Read(Reader& r, OpcUa_Variant* pValue)
{
    OpcUa_Variant_Initialize(pValue);
    OpcUa_Byte uEncodingByte = 0;
    OpcUa_StatusCode uStatus = Read(r, &uEncodingByte);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (r.State->RecursionDepth > r.MaxDepth())
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    ++r.State->RecursionDepth;
    uStatus = ReadVariantValue(r, pValue, uEncodingByte);
    --r.State->RecursionDepth;
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Variant_Clear(pValue);
    }
    return uStatus;
}

/* An enumerated value: a member, else the member "Invalid" where there is
 * one, else BadInvalidArgument with the value 0. */
OpcUa_StatusCode CheckEnumerated(const OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue)
{
    OpcUa_StringA sName = OpcUa_Null;
    if (OpcUa_IsNotBad(OpcUa_EnumeratedType_FindName(pType, *pValue, &sName)))
    {
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_EnumeratedType_FindValue(pType, "Invalid", pValue);
    if (OpcUa_IsBad(uStatus))
    {
        *pValue = 0;
        return OpcUa_BadInvalidArgument;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode ReadEnumerated(Reader& r, const OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue)
{
    OpcUa_StatusCode uStatus = Read(r, pValue);
    return OpcUa_IsBad(uStatus) ? uStatus : CheckEnumerated(pType, pValue);
}

/* An array of structures: each element is read into the block as it
 * comes; after a failure the elements read before it are cleared (the
 * failed one cleared itself) and the block is freed. */
OpcUa_StatusCode ReadEncodeableArray(Reader& r, OpcUa_EncodeableType* pType, OpcUa_Void** ppArray,
                                     OpcUa_Int32* pCount)
{
    *ppArray = OpcUa_Null;
    *pCount = 0;
    OpcUa_Int32 nLength = -1;
    OpcUa_UInt32 uBytes = 0;
    OpcUa_StatusCode uStatus = Read(r, &nLength);
    if (OpcUa_IsBad(uStatus) || nLength == -1)
    {
        return uStatus;
    }
    /* no encodeable type of the standard encodes in less than a byte */
    uStatus = CheckArrayLength(r, nLength, pType->AllocationSize, 1, &uBytes);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_Byte* pArray = OpcUa_Null;
    uStatus = AllocateFor(r, ppArray, uBytes > 0 ? uBytes : 1, &pArray);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    const OpcUa_EncodeableFields* pFields = OpcUa_EncodeableFields_Find(pType);
    /* a known type's reader is looked up once for all the elements */
    const StructureReader readKnown = pFields != OpcUa_Null ? ReaderOfKnownStructure(pFields) : OpcUa_Null;
    const size_t uStep = pType->AllocationSize;
    OpcUa_Int32 nRead = 0;
    uStatus = ReadElements(r, nLength, 1, [&](OpcUa_Int32 i) {
        OpcUa_Byte* pElement = pArray + (size_t)i * uStep;
        OpcUa_StatusCode uElement =
            readKnown != OpcUa_Null ? readKnown(r, pFields, pElement) : ReadStructure(r, pType, OpcUa_Null, pElement);
        nRead += OpcUa_IsBad(uElement) ? 0 : 1;
        return uElement;
    });
    if (OpcUa_IsBad(uStatus))
    {
        for (OpcUa_Int32 i = 0; i < nRead; ++i)
        {
            if (pFields != OpcUa_Null)
            {
                OpcUa_EncodeableFields_Clear(pFields, pArray + (size_t)i * uStep);
            }
            else if (pType->Clear != OpcUa_Null)
            {
                pType->Clear(pArray + (size_t)i * uStep);
            }
        }
        OpcUa_Memory_Free(pArray);
        return uStatus;
    }
    *ppArray = pArray;
    *pCount = nLength;
    return uStatus;
}

/* One field through the instance's slot for its kind; while the slot holds
 * this decoder's own reader, that reader runs directly on r. */
template <typename Slot, typename Direct, typename... Args>
inline __attribute__((always_inline)) OpcUa_StatusCode ReadField(Reader& r, Slot* OpcUa_Decoder::*slot, Slot* pOwn,
                                                                 Direct&& direct, Args... args)
{
    OpcUa_Decoder* pInstance = r.Instance;
    Slot* pSlot = pInstance->*slot;
    if (pSlot == pOwn)
    {
        return direct();
    }
    if (pSlot == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return r.Outside([&] { return pSlot(pInstance, args...); });
}

/* The record type and the two slots of a built-in field kind. */
template <OpcUa_Byte kKind>
struct BuiltInFieldBinaryDecoder;
#define OPCUA_BINARYDECODER_BUILTIN_FIELD(xName, xType)                                                \
    template <>                                                                                        \
    struct BuiltInFieldBinaryDecoder<OpcUaType_##xName>                                                             \
    {                                                                                                  \
        using Type = xType;                                                                            \
        static constexpr OpcUa_Decoder_PfnRead##xName* OpcUa_Decoder::*kSlot = &OpcUa_Decoder::Read##xName; \
        static constexpr OpcUa_Decoder_PfnRead##xName* kOwn = OpcUa_BinaryDecoder_Read##xName;        \
        static constexpr OpcUa_Decoder_PfnRead##xName##Array* OpcUa_Decoder::*kArraySlot =             \
            &OpcUa_Decoder::Read##xName##Array;                                                        \
        static constexpr OpcUa_Decoder_PfnRead##xName##Array* kOwnArray = OpcUa_BinaryDecoder_Read##xName##Array; \
    };
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYDECODER_BUILTIN_FIELD)
#undef OPCUA_BINARYDECODER_BUILTIN_FIELD

/* Field I of a known type's list, read as the type's Decode reads it
 * through the slot of its kind. The list is a constant: the kind's code is
 * chosen when this is compiled, not per field at run time. */
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 I>
inline __attribute__((always_inline)) OpcUa_StatusCode ReadFieldOf(Reader& r, OpcUa_Byte* pRecord)
{
    constexpr const OpcUa_EncodeableField& field = kList[I];
    OpcUa_Void* pMember = pRecord + field.Offset;
    if constexpr (field.Kind == OpcUa_FieldKind_Enumerated)
    {
        /* the field takes the value only after a good read */
        OpcUa_Int32 value = 0;
        OpcUa_StatusCode uStatus = ReadField(
            r, &OpcUa_Decoder::ReadEnumerated, OpcUa_BinaryDecoder_ReadEnumerated,
            [&] { return ReadEnumerated(r, field.EnumeratedType, &value); }, field.Name, field.EnumeratedType, &value);
        if (OpcUa_IsNotBad(uStatus))
        {
            memcpy(pMember, &value, sizeof(value));
        }
        return uStatus;
    }
    else if constexpr (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        OpcUa_EncodeableType* pType = field.EncodeableType;
        if constexpr (field.IsArray)
        {
            OpcUa_Void** ppArray = (OpcUa_Void**)pMember;
            OpcUa_Int32* pCount = (OpcUa_Int32*)(pRecord + field.CountOffset);
            return ReadField(
                r, &OpcUa_Decoder::ReadEncodeableArray, OpcUa_BinaryDecoder_ReadEncodeableArray,
                [&] {
                    if (!UsableType(pType))
                    {
                        return (OpcUa_StatusCode)OpcUa_BadInvalidArgument;
                    }
                    OfferSpare(r, ppArray);
                    const OpcUa_StatusCode uStatus = ReadEncodeableArray(r, pType, ppArray, pCount);
                    r.SpareFor = OpcUa_Null;
                    return uStatus;
                },
                field.Name, pType, ppArray, pCount);
        }
        else
        {
            return ReadField(
                r, &OpcUa_Decoder::ReadEncodeable, OpcUa_BinaryDecoder_ReadEncodeable,
                [&] {
                    return pType->Decode != OpcUa_Null ? ReadEncodeable(r, pType, pMember)
                                                       : (OpcUa_StatusCode)OpcUa_BadInvalidArgument;
                },
                field.Name, pType, pMember);
        }
    }
    else
    {
        using Kind = BuiltInFieldBinaryDecoder<field.Kind>;
        using T = typename Kind::Type;
        if constexpr (field.IsArray)
        {
            T** ppArray = (T**)pMember;
            OpcUa_Int32* pCount = (OpcUa_Int32*)(pRecord + field.CountOffset);
            return ReadField(
                r, Kind::kArraySlot, Kind::kOwnArray,
                [&] {
                    OfferSpare(r, ppArray);
                    const OpcUa_StatusCode uStatus = ReadArrayBinaryDecoder(r, ppArray, pCount);
                    r.SpareFor = OpcUa_Null;
                    return uStatus;
                },
                field.Name, ppArray, pCount);
        }
        else if constexpr (field.Kind == OpcUaType_ByteString || field.Kind == OpcUaType_NodeId)
        {
            /* the bytes of a ByteString, or of an opaque NodeId (the
             * session's token in every request header) */
            T* pTyped = (T*)pMember;
            return ReadField(
                r, Kind::kSlot, Kind::kOwn,
                [&] {
                    if constexpr (field.Kind == OpcUaType_NodeId)
                    {
                        OfferSpare(r, &pTyped->Identifier.ByteString);
                    }
                    else
                    {
                        OfferSpare(r, pTyped);
                    }
                    const OpcUa_StatusCode uStatus = Read(r, pTyped);
                    r.SpareFor = OpcUa_Null;
                    return uStatus;
                },
                field.Name, pTyped);
        }
        else
        {
            T* pTyped = (T*)pMember;
            return ReadField(r, Kind::kSlot, Kind::kOwn, [&] { return Read(r, pTyped); }, field.Name, pTyped);
        }
    }
}

/* The fields from I on, in order; the first bad status ends the walk (the
 * caller clears the record), else the last status without its low bits. */
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 I, OpcUa_UInt32 N>
inline __attribute__((always_inline)) OpcUa_StatusCode ReadFieldsFrom(Reader& r, OpcUa_Byte* pRecord,
                                                                      OpcUa_StatusCode uLast)
{
    if constexpr (I == N)
    {
        return uLast & 0xFFFF0000U;
    }
    else
    {
        const OpcUa_StatusCode uStatus = ReadFieldOf<kList, I>(r, pRecord);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        return ReadFieldsFrom<kList, I + 1, N>(r, pRecord, uStatus);
    }
}

/* A known structure, one nesting level: its initial form, then its fields
 * within the depth; after a failure it is cleared. */
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 N, size_t kSize>
OpcUa_StatusCode ReadStructureOf(Reader& r, const OpcUa_EncodeableFields* pFields, OpcUa_Byte* pRecord)
{
    memcpy(pRecord, OpcUa_EncodeableFields_InitialForm(pFields), kSize);
    OpcUa_StatusCode uStatus = OpcUa_BadEncodingLimitsExceeded;
    if (r.State->RecursionDepth <= r.MaxDepth())
    {
        ++r.State->RecursionDepth;
        uStatus = ReadFieldsFrom<kList, 0, N>(r, pRecord, OpcUa_Good);
        --r.State->RecursionDepth;
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_EncodeableFields_Clear(pFields, pRecord);
    }
    return uStatus;
}

/* The reader of every known type, by the place of its field list. */
const StructureReader s_StructureReaders[OpcUa_FieldList_Count] = {
#define OPCUA_BINARYDECODER_STRUCTURE_READER(xType)                                                           \
    &ReadStructureOf<s_##xType##_FieldList, sizeof(s_##xType##_FieldList) / sizeof(s_##xType##_FieldList[0]), \
                     sizeof(OpcUa_##xType)>,
    OPCUA_KNOWN_ENCODEABLE_TYPES(OPCUA_BINARYDECODER_STRUCTURE_READER)
#undef OPCUA_BINARYDECODER_STRUCTURE_READER
};

StructureReader ReaderOfKnownStructure(const OpcUa_EncodeableFields* pFields)
{
    return s_StructureReaders[pFields->Index];
}

OpcUa_StatusCode ReadKnownStructure(Reader& r, const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    return ReaderOfKnownStructure(pFields)(r, pFields, (OpcUa_Byte*)pValue);
}

/* The checks every read operation makes before anything is read. */
template <typename Slot, typename Body>
OpcUa_StatusCode RunBinaryDecoder(OpcUa_Handle hDecodeContext, Slot* OpcUa_Decoder::*slot, Slot* pOwn, const void* pOut,
                     Body&& body)
{
    OpcUa_Decoder* pInstance = (OpcUa_Decoder*)hDecodeContext;
    if (pInstance == OpcUa_Null || pOut == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_BinaryDecoder* pState = StateOfDecoder(pInstance);
    if (pState == OpcUa_Null || pInstance->*slot != pOwn)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    Reader r(pInstance, pState);
    return Result(body(r));
}

template <typename Read>
OpcUa_StatusCode DecodeAlone(const void* pValue, OpcUa_InputStream* pIstrm, Read&& read)
{
    if (pValue == OpcUa_Null || pIstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_BinaryDecoder state;
    memset(&state, 0, sizeof(state));
    state.SanityCheck = OPCUA_BINARYDECODER_SANITY_CHECK;
    state.Istrm = pIstrm;
    Reader r(OpcUa_Null, &state);
    return Result(read(r));
}

} // namespace

OpcUa_StatusCode OpcUa_BinaryDecoder_Create(OpcUa_Decoder** ppDecoder)
{
    OpcUa_StatusCode uStatus = CreateTemplate<OpcUa_BinaryDecoder, OPCUA_BINARYDECODER_SANITY_CHECK>(ppDecoder);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_Decoder* pDecoder = *ppDecoder;
    pDecoder->DecoderType = OpcUa_DecoderType_Binary;
    pDecoder->Open = OpcUa_BinaryDecoder_Open;
    pDecoder->Close = OpcUa_BinaryDecoder_Close;
    pDecoder->Delete = OpcUa_BinaryDecoder_Delete;
    pDecoder->PushNamespace = OpcUa_BinaryDecoder_PushNamespace;
    pDecoder->PopNamespace = OpcUa_BinaryDecoder_PopNamespace;
#define OPCUA_BINARYDECODER_INSTALL(xName, xType)              \
    pDecoder->Read##xName = OpcUa_BinaryDecoder_Read##xName;   \
    pDecoder->Read##xName##Array = OpcUa_BinaryDecoder_Read##xName##Array;
    OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYDECODER_INSTALL)
#undef OPCUA_BINARYDECODER_INSTALL
    pDecoder->ReadEncodeable = OpcUa_BinaryDecoder_ReadEncodeable;
    pDecoder->ReadEnumerated = OpcUa_BinaryDecoder_ReadEnumerated;
    pDecoder->ReadEncodeableArray = OpcUa_BinaryDecoder_ReadEncodeableArray;
    pDecoder->ReadEnumeratedArray = OpcUa_BinaryDecoder_ReadEnumeratedArray;
    pDecoder->ReadMessage = OpcUa_BinaryDecoder_ReadMessage;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_BinaryDecoder_Open(OpcUa_Decoder* pDecoder, OpcUa_InputStream* pIstrm,
                                          OpcUa_MessageContext* pContext, OpcUa_Handle* phDecodeContext)
{
    return OpenRecord<OpcUa_BinaryDecoder, OPCUA_BINARYDECODER_SANITY_CHECK>(
        pDecoder, pIstrm, pContext, phDecodeContext, OpcUa_BinaryDecoder_Open, &OpcUa_BinaryDecoder::Istrm);
}

OpcUa_StatusCode OpcUa_BinaryDecoder_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext)
{
    if (phDecodeContext != OpcUa_Null)
    {
        OpcUa_BinaryDecoder* pState =
            StateOf<OpcUa_BinaryDecoder, OPCUA_BINARYDECODER_SANITY_CHECK>((OpcUa_Decoder*)*phDecodeContext);
        if (pState != OpcUa_Null && !pState->Closed)
        {
            OpcUa_TextBlock_LetGo(&pState->TextBlock);
        }
    }
    return CloseRecord<OpcUa_BinaryDecoder, OPCUA_BINARYDECODER_SANITY_CHECK>(pDecoder, phDecodeContext,
                                                                              OpcUa_BinaryDecoder_Close);
}

OpcUa_Void OpcUa_BinaryDecoder_Delete(OpcUa_Decoder** ppDecoder)
{
    DeleteRecord<OpcUa_BinaryDecoder>(ppDecoder);
}

OpcUa_StatusCode OpcUa_BinaryDecoder_PushNamespace(OpcUa_Handle hDecodeContext, OpcUa_String* pNamespaceUri)
{
    (void)hDecodeContext;
    (void)pNamespaceUri;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_BinaryDecoder_PopNamespace(OpcUa_Handle hDecodeContext)
{
    (void)hDecodeContext;
    return OpcUa_Good;
}

#define OPCUA_BINARYDECODER_DEFINE_READ(xName, xType)                                                          \
    OpcUa_StatusCode OpcUa_BinaryDecoder_Read##xName(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName, \
                                                     xType* pValue)                                            \
    {                                                                                                          \
        (void)sFieldName;                                                                                      \
        return RunBinaryDecoder(hDecodeContext, &OpcUa_Decoder::Read##xName, OpcUa_BinaryDecoder_Read##xName, pValue,       \
                   [&](Reader& r) { return Read(r, pValue); });                                                \
    }                                                                                                          \
    OpcUa_StatusCode OpcUa_BinaryDecoder_Read##xName##Array(                                                   \
        OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName, xType** ppArray, OpcUa_Int32* pCount)      \
    {                                                                                                          \
        (void)sFieldName;                                                                                      \
        if (pCount == OpcUa_Null)                                                                              \
        {                                                                                                      \
            return OpcUa_BadInvalidArgument;                                                                   \
        }                                                                                                      \
        return RunBinaryDecoder(hDecodeContext, &OpcUa_Decoder::Read##xName##Array, OpcUa_BinaryDecoder_Read##xName##Array,  \
                   ppArray, [&](Reader& r) { return ReadArrayBinaryDecoder(r, ppArray, pCount); });                         \
    }
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYDECODER_DEFINE_READ)
#undef OPCUA_BINARYDECODER_DEFINE_READ

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEncodeable(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName,
                                                    OpcUa_EncodeableType* pType, OpcUa_Void* pValue)
{
    (void)sFieldName;
    if (pType == OpcUa_Null || pType->Decode == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return RunBinaryDecoder(hDecodeContext, &OpcUa_Decoder::ReadEncodeable, OpcUa_BinaryDecoder_ReadEncodeable, pValue,
               [&](Reader& r) { return ReadEncodeable(r, pType, pValue); });
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEnumerated(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName,
                                                    OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue)
{
    (void)sFieldName;
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return RunBinaryDecoder(hDecodeContext, &OpcUa_Decoder::ReadEnumerated, OpcUa_BinaryDecoder_ReadEnumerated, pValue,
               [&](Reader& r) { return ReadEnumerated(r, pType, pValue); });
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEncodeableArray(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName,
                                                         OpcUa_EncodeableType* pType, OpcUa_Void** ppArray,
                                                         OpcUa_Int32* pCount)
{
    (void)sFieldName;
    if (pCount == OpcUa_Null || !UsableType(pType))
    {
        return OpcUa_BadInvalidArgument;
    }
    return RunBinaryDecoder(hDecodeContext, &OpcUa_Decoder::ReadEncodeableArray, OpcUa_BinaryDecoder_ReadEncodeableArray, ppArray,
               [&](Reader& r) { return ReadEncodeableArray(r, pType, ppArray, pCount); });
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEnumeratedArray(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName,
                                                         OpcUa_EnumeratedType* pType, OpcUa_Int32** ppArray,
                                                         OpcUa_Int32* pCount)
{
    (void)sFieldName;
    if (pCount == OpcUa_Null || pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return RunBinaryDecoder(hDecodeContext, &OpcUa_Decoder::ReadEnumeratedArray, OpcUa_BinaryDecoder_ReadEnumeratedArray, ppArray,
               [&](Reader& r) {
                   OpcUa_StatusCode uStatus = ReadArrayBinaryDecoder(r, ppArray, pCount);
                   for (OpcUa_Int32 i = 0; i < *pCount && OpcUa_IsNotBad(uStatus); ++i)
                   {
                       uStatus = CheckEnumerated(pType, &(*ppArray)[i]);
                   }
                   if (OpcUa_IsBad(uStatus))
                   {
                       OpcUa_Memory_Free(*ppArray);
                       *ppArray = OpcUa_Null;
                       *pCount = 0;
                   }
                   return uStatus;
               });
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadMessage(OpcUa_Handle hDecodeContext, OpcUa_EncodeableType** ppMessageType,
                                                 OpcUa_Void** ppMessage)
{
    return OpcUa_BinaryDecoder_ReadMessageInto(hDecodeContext, ppMessageType, ppMessage, OpcUa_Null, 0);
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadMessageInto(OpcUa_Handle hDecodeContext,
                                                     OpcUa_EncodeableType** ppMessageType, OpcUa_Void** ppMessage,
                                                     OpcUa_Void** ppBlock, OpcUa_UInt32 uBlockSize)
{
    return OpcUa_BinaryDecoder_ReadMessageWithSpares(hDecodeContext, ppMessageType, ppMessage, ppBlock, uBlockSize,
                                                     OpcUa_Null);
}

OpcUa_StatusCode OpcUa_BinaryDecoder_ReadMessageWithSpares(OpcUa_Handle hDecodeContext,
                                                           OpcUa_EncodeableType** ppMessageType,
                                                           OpcUa_Void** ppMessage, OpcUa_Void** ppBlock,
                                                           OpcUa_UInt32 uBlockSize, OpcUa_BinaryDecoderSpares* pSpares)
{
    OpcUa_Decoder* pInstance = (OpcUa_Decoder*)hDecodeContext;
    OpcUa_BinaryDecoder* pState = StateOfDecoder(pInstance);
    if (pState == OpcUa_Null || ppMessageType == OpcUa_Null || ppMessage == OpcUa_Null ||
        pState->Context == OpcUa_Null || pInstance->ReadNodeId == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    *ppMessage = OpcUa_Null;
    OpcUa_EncodeableType* pExpected = *ppMessageType;
    *ppMessageType = OpcUa_Null;

    OpcUa_NodeId typeId;
    OpcUa_StatusCode uStatus = pInstance->ReadNodeId(pInstance, "TypeId", &typeId);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (typeId.IdentifierType != OpcUa_IdentifierType_Numeric || typeId.NamespaceIndex != 0)
    {
        OpcUa_NodeId_Clear(&typeId);
        return OpcUa_BadNotSupported;
    }
    OpcUa_EncodeableType* pType = OpcUa_Null;
    if (pExpected != OpcUa_Null && pExpected->BinaryEncodingTypeId == typeId.Identifier.Numeric)
    {
        pType = pExpected;
    }
    else if (pState->Context->KnownTypes != OpcUa_Null)
    {
        uStatus = OpcUa_EncodeableTypeTable_Find(pState->Context->KnownTypes, typeId.Identifier.Numeric, OpcUa_Null,
                                                 &pType);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    if (!UsableType(pType))
    {
        return OpcUa_BadNotFound;
    }
    Reader r(pInstance, pState);
    OpcUa_Void* pMessage = OpcUa_Null;
    uStatus = Charge(r, pType->AllocationSize);
    if (OpcUa_IsNotBad(uStatus))
    {
        if (ppBlock != OpcUa_Null && *ppBlock != OpcUa_Null && uBlockSize >= pType->AllocationSize)
        {
            /* the caller's block becomes the record, in the state
             * OpcUa_EncodeableObject_Create leaves one: from here on it goes
             * with the record (so with the Delete below on a failed read) */
            pMessage = *ppBlock;
            *ppBlock = OpcUa_Null;
            memset(pMessage, 0, pType->AllocationSize);
            if (pType->Initialize != OpcUa_Null)
            {
                pType->Initialize(pMessage);
            }
        }
        else
        {
            uStatus = OpcUa_EncodeableObject_Create(pType, &pMessage);
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    r.Spares = pSpares;
    r.Record = (const OpcUa_Byte*)pMessage;
    r.RecordEnd = r.Record + pType->AllocationSize;
    uStatus = ReadEncodeable(r, pType, pMessage);
    r.Spares = OpcUa_Null;
    r.SpareFor = OpcUa_Null;
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_EncodeableObject_Delete(pType, &pMessage);
        return uStatus;
    }
    *ppMessageType = pType;
    *ppMessage = pMessage;
    return Result(uStatus);
}

namespace {
/* Takes a block into the first empty entry, when it is not too large. */
OpcUa_Boolean KeepSpare(OpcUa_Void* pKeeper, OpcUa_Void* pBlock, OpcUa_UInt32 uSize)
{
    OpcUa_BinaryDecoderSpares* pSpares = (OpcUa_BinaryDecoderSpares*)pKeeper;
    if (uSize > OPCUA_BINARYDECODER_SPARE_MAX)
    {
        return OpcUa_False;
    }
    for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
    {
        if (pSpares->Blocks[i] == OpcUa_Null)
        {
            pSpares->Blocks[i] = pBlock;
            pSpares->Sizes[i] = uSize;
            return OpcUa_True;
        }
    }
    return OpcUa_False;
}
} // namespace

OpcUa_Void OpcUa_BinaryDecoder_ClearMessageKeeping(OpcUa_EncodeableType* pType, OpcUa_Void* pMessage,
                                                   OpcUa_BinaryDecoderSpares* pSpares)
{
    if (pType == OpcUa_Null || pMessage == OpcUa_Null)
    {
        return;
    }
    const OpcUa_EncodeableFields* pFields = OpcUa_EncodeableFields_Find(pType);
    if (pFields != OpcUa_Null && pSpares != OpcUa_Null)
    {
        OpcUa_EncodeableFields_ClearKeeping(pFields, pMessage, KeepSpare, pSpares);
    }
    else if (pType->Clear != OpcUa_Null)
    {
        pType->Clear(pMessage);
    }
}

OpcUa_Void OpcUa_BinaryDecoder_FreeSpares(OpcUa_BinaryDecoderSpares* pSpares)
{
    if (pSpares == OpcUa_Null)
    {
        return;
    }
    for (OpcUa_UInt32 i = 0; i < OPCUA_BINARYDECODER_SPARES; ++i)
    {
        OpcUa_Memory_Free(pSpares->Blocks[i]);
        pSpares->Blocks[i] = OpcUa_Null;
        pSpares->Sizes[i] = 0;
    }
}

#define OPCUA_BINARYDECODE_DEFINE(xType)                                                                   \
    OpcUa_StatusCode OpcUa_##xType##_BinaryDecode(OpcUa_##xType* pValue, OpcUa_InputStream* pIstrm)        \
    {                                                                                                      \
        return DecodeAlone(pValue, pIstrm, [&](Reader& r) { return Read(r, pValue); });                    \
    }
OPCUA_BINARYDECODE_DEFINE(Boolean)
OPCUA_BINARYDECODE_DEFINE(SByte)
OPCUA_BINARYDECODE_DEFINE(Byte)
OPCUA_BINARYDECODE_DEFINE(Int16)
OPCUA_BINARYDECODE_DEFINE(UInt16)
OPCUA_BINARYDECODE_DEFINE(Int32)
OPCUA_BINARYDECODE_DEFINE(UInt32)
OPCUA_BINARYDECODE_DEFINE(Int64)
OPCUA_BINARYDECODE_DEFINE(UInt64)
OPCUA_BINARYDECODE_DEFINE(Float)
OPCUA_BINARYDECODE_DEFINE(Double)
OPCUA_BINARYDECODE_DEFINE(DateTime)
OPCUA_BINARYDECODE_DEFINE(Guid)
#undef OPCUA_BINARYDECODE_DEFINE

OpcUa_StatusCode OpcUa_String_BinaryDecode(OpcUa_String* pValue, OpcUa_UInt32 uMaxLength, OpcUa_InputStream* pIstrm)
{
    return DecodeAlone(pValue, pIstrm, [&](Reader& r) { return ReadString(r, pValue, [&] { return uMaxLength; }); });
}

OpcUa_StatusCode OpcUa_ByteString_BinaryDecode(OpcUa_ByteString* pValue, OpcUa_UInt32 uMaxLength,
                                               OpcUa_InputStream* pIstrm)
{
    return DecodeAlone(pValue, pIstrm, [&](Reader& r) { return ReadByteString(r, pValue, uMaxLength); });
}
