#include "opcua_string.h"

#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>

#include "opcua_memory.h"
#include "opcua_proxystub.h"
#include "opcua_spareblocks.h"

namespace {

const OpcUa_UInt32 kMeasure = 0xFFFFFFFFU;

/* A string argument: a record (first byte 0) or a plain NUL-terminated text.
 * Nothing beyond the first byte is read before that test. */
bool IsPlainText(const OpcUa_String* pString)
{
    return pString != OpcUa_Null && pString->uReserved != 0;
}

const OpcUa_CharA* Characters(const OpcUa_String* pString)
{
    if (pString == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    return IsPlainText(pString) ? (const OpcUa_CharA*)pString : pString->strContent;
}

OpcUa_Int32 CompareBytes(const OpcUa_CharA* s1, const OpcUa_CharA* s2, OpcUa_UInt32 uCount, bool bIgnoreCase)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        return bIgnoreCase ? pTable->StrniCmp(s1, s2, uCount) : pTable->StrnCmp(s1, s2, uCount);
    }
    return bIgnoreCase ? strncasecmp(s1, s2, uCount) : strncmp(s1, s2, uCount);
}

/* The configured maximum string length; 0 when there is none. */
OpcUa_UInt32 MaxStringLength()
{
    OpcUa_Int32 iMax = OpcUa_ProxyStub_g_Configuration.iSerializer_MaxStringLength;
    return iMax > 0 ? (OpcUa_UInt32)iMax : 0;
}

} // namespace

/* A block of texts: its header, then texts, each after a pointer back to
 * the header and 8-byte aligned. Live counts the texts not yet released and
 * the carver's hold. While the carver holds the block its hold stands in
 * Live as kCarverHold, so that a text carved costs no atomic operation:
 * Carved, the carver's own count, is taken off that hold when the carver
 * lets the block go. Until then Live stays above the texts released (at
 * most Carved, far below kCarverHold), so no release ends the block early.
 * The block is one of the stack's spare blocks (OpcUa_SpareBlocks) when one
 * was kept, and goes back among them with its last text; else one of the
 * heap's. */
struct _OpcUa_TextBlock
{
    std::atomic<OpcUa_UInt32> Live;
    OpcUa_UInt32 Carved;
    OpcUa_UInt32 Used;
    OpcUa_UInt32 Capacity;
};

namespace {
/* Below the heap's large-request size (1 KiB with glibc), whose requests
 * consolidate every freed small block first: a 4 KiB block per request made
 * a Read of 1000 nodes four times dearer once the heap held many of them. */
const OpcUa_UInt32 kTextBlockBytes = 1000U;
/* a block's capacity tells a spare block of the stack from one of the heap */
static_assert(kTextBlockBytes != OPCUA_SPAREBLOCKS_SIZE, "a heap block must not pass for a spare one");
const OpcUa_UInt32 kTextHeader = (OpcUa_UInt32)sizeof(OpcUa_TextBlock*);
const OpcUa_UInt32 kBlockHeader = (OpcUa_UInt32)((sizeof(OpcUa_TextBlock) + 7U) & ~(size_t)7U);
/* The carver's hold in Live: more than a block can ever hold texts (each
 * takes at least 16 bytes of a block below 64 KiB) */
const OpcUa_UInt32 kCarverHold = 0x80000000U;
static_assert(OPCUA_SPAREBLOCKS_SIZE < 0x10000 && kTextBlockBytes < 0x10000, "the carver's hold must exceed every text count");

/* Releases uCount of the block's holds; the last release ends the block:
 * one of the stack's spare blocks goes back among them (OpcUa_SpareBlocks,
 * which also frees it when every slot is full), one of its own goes to
 * the heap. The acquire-release count makes every text's writes happen
 * before that. */
void LetGo(OpcUa_TextBlock* pBlock, OpcUa_UInt32 uCount = 1)
{
    if (pBlock->Live.fetch_sub(uCount, std::memory_order_acq_rel) == uCount)
    {
        const bool bSpare = pBlock->Capacity == OPCUA_SPAREBLOCKS_SIZE;
        pBlock->~OpcUa_TextBlock();
        if (!bSpare || !OpcUa_SpareBlocks_Keep(pBlock))
        {
            OpcUa_Memory_Free(pBlock);
        }
    }
}

/* The carver's hold goes; the texts it carved hold the block from here. */
void CarverLetsGo(OpcUa_TextBlock* pBlock)
{
    LetGo(pBlock, kCarverHold - pBlock->Carved);
}
} // namespace

OpcUa_CharA* OpcUa_TextBlock_Carve(OpcUa_TextBlock** ppCurrent, OpcUa_UInt32 uLength)
{
    if (ppCurrent == OpcUa_Null || uLength > OPCUA_TEXTBLOCK_MAX_TEXT)
    {
        return OpcUa_Null;
    }
    const OpcUa_UInt32 uNeed = (kTextHeader + uLength + 1U + 7U) & ~7U;
    OpcUa_TextBlock* pBlock = *ppCurrent;
    if (pBlock == OpcUa_Null || pBlock->Capacity - pBlock->Used < uNeed)
    {
        /* a spare block of the stack when one waits. Every request that
         * names a node by text needs a block, and most need only one: a
         * carver's first block is made of the spare size when none waits,
         * so that it joins the spares with its last text and serves the
         * next request; a later one (a request of many texts) is one of
         * the heap's below its large-request size. */
        OpcUa_UInt32 uCapacity = OPCUA_SPAREBLOCKS_SIZE;
        void* pMemory = OpcUa_SpareBlocks_Take();
        if (pMemory == OpcUa_Null)
        {
            uCapacity = pBlock == OpcUa_Null ? OPCUA_SPAREBLOCKS_SIZE : kTextBlockBytes;
            pMemory = OpcUa_Memory_Alloc(uCapacity);
        }
        if (pMemory == OpcUa_Null)
        {
            return OpcUa_Null;
        }
        OpcUa_TextBlock* pNew = new (pMemory) OpcUa_TextBlock;
        pNew->Live.store(kCarverHold, std::memory_order_relaxed);
        pNew->Carved = 0;
        pNew->Used = kBlockHeader;
        pNew->Capacity = uCapacity;
        if (pBlock != OpcUa_Null)
        {
            CarverLetsGo(pBlock);
        }
        *ppCurrent = pBlock = pNew;
    }
    OpcUa_Byte* pAt = (OpcUa_Byte*)pBlock + pBlock->Used;
    pBlock->Used += uNeed;
    ++pBlock->Carved;
    memcpy(pAt, &pBlock, sizeof(pBlock));
    return (OpcUa_CharA*)(pAt + kTextHeader);
}

OpcUa_Void OpcUa_TextBlock_LetGo(OpcUa_TextBlock** ppCurrent)
{
    if (ppCurrent != OpcUa_Null && *ppCurrent != OpcUa_Null)
    {
        CarverLetsGo(*ppCurrent);
        *ppCurrent = OpcUa_Null;
    }
}

OpcUa_Void OpcUa_String_ReleaseSharedText(OpcUa_CharA* sText)
{
    if (sText == OpcUa_Null)
    {
        return;
    }
    OpcUa_TextBlock* pBlock = OpcUa_Null;
    memcpy(&pBlock, sText - kTextHeader, sizeof(pBlock));
    LetGo(pBlock);
}

OpcUa_Boolean _OpcUa_IsUaString(const OpcUa_String* pString)
{
    return (pString != OpcUa_Null && pString->uReserved == 0) ? OpcUa_True : OpcUa_False;
}

OpcUa_Void OpcUa_String_Initialize(OpcUa_String* pString)
{
    if (pString == OpcUa_Null)
    {
        return;
    }
    pString->uReserved = 0;
    pString->flags = OPCUA_STRING_FLAG_FREE_ON_CLEAR;
    pString->uLength = 0;
    pString->strContent = OpcUa_Null;
}

OpcUa_Void OpcUa_String_Clear(OpcUa_String* pString)
{
    if (!_OpcUa_IsUaString(pString))
    {
        return;
    }
    if ((pString->flags & OPCUA_STRING_FLAG_SHARED_BLOCK) != 0)
    {
        OpcUa_String_ReleaseSharedText(pString->strContent);
    }
    else if ((pString->flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR) != 0)
    {
        OpcUa_Memory_Free(pString->strContent);
    }
    OpcUa_String_Initialize(pString);
}

OpcUa_StatusCode OpcUa_String_AttachToString(OpcUa_StringA strSource, OpcUa_UInt32 uLength, OpcUa_UInt32 uBufferSize,
                                             OpcUa_Boolean bDoCopy, OpcUa_Boolean bFreeOnClear,
                                             OpcUa_String* pString)
{
    (void)uBufferSize;
    if (pString == OpcUa_Null || strSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_String_Clear(pString);
    if (uLength == kMeasure)
    {
        uLength = (OpcUa_UInt32)strlen(strSource);
    }
    pString->uReserved = 0;
    pString->uLength = uLength;
    pString->flags = bFreeOnClear ? OPCUA_STRING_FLAG_FREE_ON_CLEAR : 0;
    if (!bDoCopy)
    {
        pString->strContent = strSource;
        return OpcUa_Good;
    }
    pString->flags = OPCUA_STRING_FLAG_FREE_ON_CLEAR;
    /* the length plus a terminator must not wrap to a small allocation */
    OpcUa_CharA* pCopy =
        uLength < kMeasure ? (OpcUa_CharA*)OpcUa_Memory_Alloc(uLength + 1) : (OpcUa_CharA*)OpcUa_Null;
    if (pCopy == OpcUa_Null)
    {
        pString->strContent = OpcUa_Null;
        return OpcUa_BadOutOfMemory;
    }
    memcpy(pCopy, strSource, uLength);
    pCopy[uLength] = '\0';
    pString->strContent = pCopy;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_String_AttachReadOnly(OpcUa_String* pDst, const OpcUa_CharA* pSrc)
{
    return OpcUa_String_AttachToString((OpcUa_StringA)pSrc, kMeasure, 0, OpcUa_False, OpcUa_False, pDst);
}

OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* pDst, const OpcUa_CharA* pSrc)
{
    return OpcUa_String_AttachToString((OpcUa_StringA)pSrc, kMeasure, 0, OpcUa_True, OpcUa_True, pDst);
}

OpcUa_StatusCode OpcUa_String_AttachWithOwnership(OpcUa_String* pDst, OpcUa_StringA pSrc)
{
    return OpcUa_String_AttachToString(pSrc, kMeasure, 0, OpcUa_False, OpcUa_True, pDst);
}

OpcUa_String* OpcUa_String_FromCString(const OpcUa_CharA* sText)
{
    if (sText == OpcUa_Null || sText[0] == '\0')
    {
        return OpcUa_Null;
    }
    return (OpcUa_String*)sText;
}

OpcUa_StatusCode OpcUa_String_CreateNewString(OpcUa_StringA strSource, OpcUa_UInt32 uLength, OpcUa_UInt32 uBufferSize,
                                              OpcUa_Boolean bDoCopy, OpcUa_Boolean bFreeOnClear,
                                              OpcUa_String** ppNewString)
{
    (void)uBufferSize;
    if (ppNewString == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppNewString = OpcUa_Null;
    if (uLength == kMeasure)
    {
        if (strSource == OpcUa_Null)
        {
            return OpcUa_BadInvalidArgument;
        }
        uLength = (OpcUa_UInt32)strlen(strSource);
    }
    else if (strSource == OpcUa_Null && uLength != 0)
    {
        return OpcUa_BadInvalidArgument;
    }

    OpcUa_String* pString = OpcUa_Null;
    if (bDoCopy && strSource != OpcUa_Null)
    {
        /* the record and its content in one block; the content goes with the
         * record, so the string does not own it separately */
        const OpcUa_UInt64 uTotal = (OpcUa_UInt64)sizeof(OpcUa_String) + uLength + 1;
        if (uTotal > 0xFFFFFFFFULL)
        {
            return OpcUa_BadOutOfMemory;
        }
        pString = (OpcUa_String*)OpcUa_Memory_Alloc((OpcUa_UInt32)uTotal);
        if (pString == OpcUa_Null)
        {
            return OpcUa_BadOutOfMemory;
        }
        memset(pString, 0, (size_t)uTotal);
        pString->uLength = uLength;
        pString->strContent = (OpcUa_CharA*)(pString + 1);
        if (uLength != 0)
        {
            OpcUa_StatusCode uStatus = OpcUa_Memory_MemCpy(pString->strContent, uLength + 1, strSource, uLength);
            if (OpcUa_IsBad(uStatus))
            {
                OpcUa_Memory_Free(pString);
                return uStatus;
            }
        }
        *ppNewString = pString;
        return OpcUa_Good;
    }

    pString = (OpcUa_String*)OpcUa_Memory_Alloc(sizeof(OpcUa_String));
    if (pString == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    pString->uReserved = 0;
    pString->uLength = uLength;
    pString->strContent = strSource;
    pString->flags = (strSource != OpcUa_Null && bFreeOnClear) ? OPCUA_STRING_FLAG_FREE_ON_CLEAR : 0;
    *ppNewString = pString;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_String_Delete(OpcUa_String** ppString)
{
    if (ppString == OpcUa_Null || !_OpcUa_IsUaString(*ppString))
    {
        return;
    }
    OpcUa_String_Clear(*ppString);
    OpcUa_Memory_Free(*ppString);
    *ppString = OpcUa_Null;
}

OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* pString)
{
    return (OpcUa_CharA*)Characters(pString);
}

OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* pString)
{
    if (pString == OpcUa_Null)
    {
        return OpcUa_True;
    }
    if (IsPlainText(pString))
    {
        return OpcUa_False;
    }
    return pString->strContent == OpcUa_Null ? OpcUa_True : OpcUa_False;
}

OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* pString)
{
    return (_OpcUa_IsUaString(pString) && pString->strContent != OpcUa_Null && pString->uLength == 0) ? OpcUa_True
                                                                                                      : OpcUa_False;
}

OpcUa_UInt32 OpcUa_String_StrSize(const OpcUa_String* pString)
{
    if (pString == OpcUa_Null)
    {
        return 0;
    }
    if (IsPlainText(pString))
    {
        return (OpcUa_UInt32)strlen((const OpcUa_CharA*)pString);
    }
    return pString->strContent != OpcUa_Null ? pString->uLength : 0;
}

OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* pString)
{
    const OpcUa_Byte* pBytes = (const OpcUa_Byte*)Characters(pString);
    const OpcUa_UInt32 uSize = OpcUa_String_StrSize(pString);
    if (pBytes == OpcUa_Null || uSize == 0)
    {
        return 0;
    }
    OpcUa_UInt32 uCharacters = 0;
    OpcUa_UInt64 uPosition = 0;
    while (uPosition < uSize)
    {
        const OpcUa_Byte uLead = pBytes[uPosition];
        OpcUa_UInt32 uWidth = 1;
        if (uLead >= 0xFC)
        {
            uWidth = 6;
        }
        else if (uLead >= 0xF8)
        {
            uWidth = 5;
        }
        else if (uLead >= 0xF0)
        {
            uWidth = 4;
        }
        else if (uLead >= 0xE0)
        {
            uWidth = 3;
        }
        else if (uLead >= 0xC0)
        {
            uWidth = 2;
        }
        ++uCharacters;
        uPosition += uWidth;
    }
    return uCharacters;
}

OpcUa_StatusCode OpcUa_String_StrnCpy(OpcUa_String* pDestination, const OpcUa_String* pSource, OpcUa_UInt32 uLength)
{
    if (!_OpcUa_IsUaString(pDestination))
    {
        return OpcUa_BadInvalidArgument;
    }
    /* the source may be the destination itself: take its bytes before clearing */
    const OpcUa_CharA* pCharacters = Characters(pSource);
    if (pCharacters == OpcUa_Null)
    {
        OpcUa_String_Clear(pDestination);
        return OpcUa_Good;
    }
    OpcUa_UInt32 uSize = OpcUa_String_StrSize(pSource);
    if (uLength != kMeasure && uLength < uSize)
    {
        uSize = uLength;
    }
    OpcUa_String copy;
    OpcUa_String_Initialize(&copy);
    OpcUa_StatusCode uStatus =
        OpcUa_String_AttachToString((OpcUa_StringA)pCharacters, uSize, 0, OpcUa_True, OpcUa_True, &copy);
    OpcUa_String_Clear(pDestination);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    *pDestination = copy;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_String_StrnCat(OpcUa_String* pDestination, const OpcUa_String* pSource, OpcUa_UInt32 uLength)
{
    if (!_OpcUa_IsUaString(pDestination))
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* pCharacters = Characters(pSource);
    const OpcUa_UInt32 uSourceSize = OpcUa_String_StrSize(pSource);
    if (pCharacters == OpcUa_Null || uSourceSize == 0 || uLength == 0)
    {
        return OpcUa_Good;
    }
    if (uLength == kMeasure || uLength > uSourceSize)
    {
        uLength = uSourceSize;
    }
    const OpcUa_UInt32 uHave = OpcUa_String_StrSize(pDestination);
    const OpcUa_UInt64 uTotal = (OpcUa_UInt64)uHave + uLength;
    /* the joined text must fit the configured maximum (and 32 bits): an
     * append is refused whole rather than written past its storage */
    const OpcUa_UInt32 uMax = MaxStringLength();
    if ((uMax != 0 && uTotal > uMax) || uTotal + 2 > 0xFFFFFFFFULL)
    {
        return OpcUa_BadEncodingLimitsExceeded;
    }
    /* one byte more than the text and its terminator, as the stack always
     * sized joined strings */
    const OpcUa_UInt32 uStorage = (OpcUa_UInt32)uTotal + 1;
    OpcUa_CharA* pJoined = (OpcUa_CharA*)OpcUa_Memory_Alloc(uStorage + 1);
    if (pJoined == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    if (uHave != 0)
    {
        memcpy(pJoined, pDestination->strContent, uHave);
    }
    /* the source may share the destination's content: copy before freeing */
    memcpy(pJoined + uHave, pCharacters, uLength);
    pJoined[uTotal] = '\0';
    if ((pDestination->flags & OPCUA_STRING_FLAG_SHARED_BLOCK) != 0)
    {
        OpcUa_String_ReleaseSharedText(pDestination->strContent);
    }
    else if ((pDestination->flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR) != 0)
    {
        OpcUa_Memory_Free(pDestination->strContent);
    }
    pDestination->strContent = pJoined;
    pDestination->uLength = (OpcUa_UInt32)uTotal;
    pDestination->flags = OPCUA_STRING_FLAG_FREE_ON_CLEAR;
    return OpcUa_Good;
}

OpcUa_Int32 OpcUa_String_StrnCmp(const OpcUa_String* pString1, const OpcUa_String* pString2, OpcUa_UInt32 uLength,
                                 OpcUa_Boolean bIgnoreCase)
{
    if (pString1 == OpcUa_Null || pString2 == OpcUa_Null)
    {
        return pString1 == pString2 ? 0 : (pString1 == OpcUa_Null ? -1 : 1);
    }
    const OpcUa_CharA* s1 = Characters(pString1);
    const OpcUa_CharA* s2 = Characters(pString2);
    if (s1 == s2)
    {
        return 0;
    }
    if (s1 == OpcUa_Null || s2 == OpcUa_Null)
    {
        return s1 == OpcUa_Null ? -1 : 1;
    }
    const OpcUa_UInt32 uSize1 = OpcUa_String_StrSize(pString1);
    const OpcUa_UInt32 uSize2 = OpcUa_String_StrSize(pString2);
    const OpcUa_UInt32 uShorter = uSize1 < uSize2 ? uSize1 : uSize2;
    OpcUa_UInt32 uCount = uLength;
    if (uLength == kMeasure || uShorter < uLength)
    {
        if (uSize1 != uSize2)
        {
            return uSize1 < uSize2 ? -1 : 1;
        }
        uCount = uShorter;
    }
    if (uCount == 0)
    {
        return 0;
    }
    return CompareBytes(s1, s2, uCount, bIgnoreCase != OpcUa_False);
}
