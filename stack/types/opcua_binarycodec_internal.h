/* Internal: what the binary encoder and decoder know about each built-in
 * type beyond its record: whether its record is its wire form, the fewest
 * bytes one value takes on the wire, whether a Variant holds it by pointer,
 * and the map from built-in type ids to record types. */
#ifndef OPCUA_BINARYCODEC_INTERNAL_H_
#define OPCUA_BINARYCODEC_INTERNAL_H_

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <new>

#include "opcua_builtintypes.h"
#include "opcua_memory.h"
#include "opcua_messagecontext.h"
#include "opcua_string.h"

/* The wire order is little-endian; so is every platform this library is
 * built for, and the fixed-size records below are copied to and from the
 * wire whole. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary codec copies little-endian records");
static_assert(sizeof(OpcUa_DateTime) == 8 && offsetof(OpcUa_DateTime, dwLowDateTime) == 0,
              "a DateTime record is its 64-bit tick count");
static_assert(sizeof(OpcUa_Guid) == 16 && offsetof(OpcUa_Guid, Data2) == 4 && offsetof(OpcUa_Guid, Data3) == 6 &&
                  offsetof(OpcUa_Guid, Data4) == 8,
              "a GUID record is its wire form");

namespace OpcUaBinaryCodec {

/* Built-in types whose record is exactly their wire form. */
template <typename T>
struct Traits
{
    static constexpr bool kFixed = true;
    static constexpr OpcUa_UInt32 kMinWire = sizeof(T);
    static constexpr bool kHeldByPointer = false;
    static void Clear(T* pValue) { memset(pValue, 0, sizeof(T)); }
};

#define OPCUA_CODEC_TRAITS(xType, xMinWire, xByPointer, xClear)     \
    template <>                                                       \
    struct Traits<xType>                                              \
    {                                                                 \
        static constexpr bool kFixed = false;                         \
        static constexpr OpcUa_UInt32 kMinWire = xMinWire;            \
        static constexpr bool kHeldByPointer = xByPointer;            \
        static void Clear(xType* pValue) { xClear(pValue); }          \
    };

/* The fewest bytes: a length alone (strings), a NodeId encoding byte of an
 * unknown form (1), a namespace index and a null name (6), a NodeId byte and
 * the body encoding byte (2), an empty mask (1). */
OPCUA_CODEC_TRAITS(OpcUa_String, 4, false, OpcUa_String_Clear)
OPCUA_CODEC_TRAITS(OpcUa_ByteString, 4, false, OpcUa_ByteString_Clear)
OPCUA_CODEC_TRAITS(OpcUa_NodeId, 1, true, OpcUa_NodeId_Clear)
OPCUA_CODEC_TRAITS(OpcUa_ExpandedNodeId, 1, true, OpcUa_ExpandedNodeId_Clear)
OPCUA_CODEC_TRAITS(OpcUa_DiagnosticInfo, 1, false, OpcUa_DiagnosticInfo_Clear)
OPCUA_CODEC_TRAITS(OpcUa_LocalizedText, 1, true, OpcUa_LocalizedText_Clear)
OPCUA_CODEC_TRAITS(OpcUa_QualifiedName, 6, true, OpcUa_QualifiedName_Clear)
OPCUA_CODEC_TRAITS(OpcUa_ExtensionObject, 2, true, OpcUa_ExtensionObject_Clear)
OPCUA_CODEC_TRAITS(OpcUa_DataValue, 1, true, OpcUa_DataValue_Clear)
OPCUA_CODEC_TRAITS(OpcUa_Variant, 1, false, OpcUa_Variant_Clear)
#undef OPCUA_CODEC_TRAITS

/* A Variant holds a GUID by pointer although its record is fixed. */
template <typename T>
constexpr bool HeldByPointer()
{
    return Traits<T>::kHeldByPointer;
}
template <>
constexpr bool HeldByPointer<OpcUa_Guid>()
{
    return true;
}

template <typename T>
struct Tag
{
    using Type = T;
};

/* Calls f with the Tag of the record type of built-in type id 1 to 24 and
 * answers its result; any other id answers uOther without calling f. */
template <typename Result, typename F>
Result VisitBuiltInType(OpcUa_Byte uTypeId, Result uOther, F&& f)
{
    switch (uTypeId)
    {
    case OpcUaType_Boolean:
        return f(Tag<OpcUa_Boolean>());
    case OpcUaType_SByte:
        return f(Tag<OpcUa_SByte>());
    case OpcUaType_Byte:
        return f(Tag<OpcUa_Byte>());
    case OpcUaType_Int16:
        return f(Tag<OpcUa_Int16>());
    case OpcUaType_UInt16:
        return f(Tag<OpcUa_UInt16>());
    case OpcUaType_Int32:
        return f(Tag<OpcUa_Int32>());
    case OpcUaType_UInt32:
        return f(Tag<OpcUa_UInt32>());
    case OpcUaType_Int64:
        return f(Tag<OpcUa_Int64>());
    case OpcUaType_UInt64:
        return f(Tag<OpcUa_UInt64>());
    case OpcUaType_Float:
        return f(Tag<OpcUa_Float>());
    case OpcUaType_Double:
        return f(Tag<OpcUa_Double>());
    case OpcUaType_String:
        return f(Tag<OpcUa_String>());
    case OpcUaType_DateTime:
        return f(Tag<OpcUa_DateTime>());
    case OpcUaType_Guid:
        return f(Tag<OpcUa_Guid>());
    case OpcUaType_ByteString:
        return f(Tag<OpcUa_ByteString>());
    case OpcUaType_XmlElement:
        return f(Tag<OpcUa_XmlElement>());
    case OpcUaType_NodeId:
        return f(Tag<OpcUa_NodeId>());
    case OpcUaType_ExpandedNodeId:
        return f(Tag<OpcUa_ExpandedNodeId>());
    case OpcUaType_StatusCode:
        return f(Tag<OpcUa_StatusCode>());
    case OpcUaType_QualifiedName:
        return f(Tag<OpcUa_QualifiedName>());
    case OpcUaType_LocalizedText:
        return f(Tag<OpcUa_LocalizedText>());
    case OpcUaType_ExtensionObject:
        return f(Tag<OpcUa_ExtensionObject>());
    case OpcUaType_DataValue:
        return f(Tag<OpcUa_DataValue>());
    case OpcUaType_Variant:
        return f(Tag<OpcUa_Variant>());
    default:
        return uOther;
    }
}

/* The scalar of a Variant as a record of T: in place for the types held by
 * value, through the owned pointer for the others. */
template <typename T>
T*& ScalarPointer(OpcUa_Variant* pVariant)
{
    return *reinterpret_cast<T**>(&pVariant->Value);
}
template <typename T>
T* ScalarRecord(OpcUa_Variant* pVariant)
{
    if constexpr (HeldByPointer<T>())
    {
        return ScalarPointer<T>(pVariant);
    }
    else
    {
        return reinterpret_cast<T*>(&pVariant->Value);
    }
}

/* The empty forms of the records the codec fills most, exactly as their
 * Initialize functions write them, without the call. */
inline void EmptyString(OpcUa_String* pValue)
{
    pValue->uReserved = 0;
    pValue->flags = OPCUA_STRING_FLAG_FREE_ON_CLEAR;
    pValue->uLength = 0;
    pValue->strContent = OpcUa_Null;
}
inline void EmptyNodeId(OpcUa_NodeId* pValue)
{
    memset(pValue, 0, sizeof(*pValue));
}
inline void EmptyQualifiedName(OpcUa_QualifiedName* pValue)
{
    pValue->NamespaceIndex = 0;
    EmptyString(&pValue->Name);
}

/* A status of a step that went well, with its low 16 bits cleared. */
inline OpcUa_StatusCode Result(OpcUa_StatusCode uStatus)
{
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}

/* The life cycle that the encoder and decoder records share. Record is
 * OpcUa_Encoder or OpcUa_Decoder, State the binary state in its slot 0 with
 * a check word (SanityCheck) and a template mark (Closed). */
template <typename State, OpcUa_UInt32 kCheck, typename Record>
State* StateOf(Record* pRecord)
{
    if (pRecord == OpcUa_Null || pRecord->Handle == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    State* pState = (State*)pRecord->Handle;
    return pState->SanityCheck == kCheck ? pState : OpcUa_Null;
}

/* Where a record's state lies in the block that holds both. */
template <typename State, typename Record>
constexpr size_t StateOffset()
{
    return (sizeof(Record) + alignof(State) - 1) / alignof(State) * alignof(State);
}

/* Where a template's spare instance block is kept, after its state. */
template <typename State, typename Record>
constexpr size_t SpareOffset()
{
    return (StateOffset<State, Record>() + sizeof(State) + alignof(std::atomic<OpcUa_Byte*>) - 1) /
           alignof(std::atomic<OpcUa_Byte*>) * alignof(std::atomic<OpcUa_Byte*>);
}

/* A record of zeroed slots with a zeroed state: fill sets the slots, the
 * state's fields stay for the caller. Both lie in one block (an encoder
 * and a decoder are opened for every message); a template's block has room
 * for its spare slot after them (uSize). */
template <typename State, typename Record>
OpcUa_StatusCode AllocateRecord(Record** ppRecord, State** ppState,
                                size_t uSize = StateOffset<State, Record>() + sizeof(State))
{
    *ppRecord = OpcUa_Null;
    *ppState = OpcUa_Null;
    OpcUa_Byte* pBlock = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)uSize);
    if (pBlock == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pBlock, 0, uSize);
    Record* pRecord = (Record*)pBlock;
    State* pState = (State*)(pBlock + StateOffset<State, Record>());
    pRecord->Handle = pState;
    *ppRecord = pRecord;
    *ppState = pState;
    return OpcUa_Good;
}

/* The spare slot of a template made by CreateTemplate; null for an instance
 * or a record whose state is not in its block (made elsewhere). The slot
 * keeps the block of one closed instance, which the next Open takes instead
 * of allocating: the endpoint's and the channel's templates open an encoder
 * and a decoder for every message. Taken and filled by an exchange, so the
 * connection threads sharing a template need no lock. */
template <typename State, typename Record>
std::atomic<OpcUa_Byte*>* SpareSlot(Record* pTemplate, State* pTemplateState)
{
    if (!pTemplateState->Closed || (OpcUa_Byte*)pTemplateState != (OpcUa_Byte*)pTemplate + StateOffset<State, Record>())
    {
        return OpcUa_Null;
    }
    return (std::atomic<OpcUa_Byte*>*)((OpcUa_Byte*)pTemplate + SpareOffset<State, Record>());
}

/* Create: a template record of zeroed slots with a closed state and an
 * empty spare slot; the caller fills the slots. */
template <typename State, OpcUa_UInt32 kCheck, typename Record>
OpcUa_StatusCode CreateTemplate(Record** ppRecord)
{
    if (ppRecord == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    State* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        AllocateRecord(ppRecord, &pState, SpareOffset<State, Record>() + sizeof(std::atomic<OpcUa_Byte*>));
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    new ((OpcUa_Byte*)*ppRecord + SpareOffset<State, Record>()) std::atomic<OpcUa_Byte*>(OpcUa_Null);
    pState->SanityCheck = kCheck;
    pState->Closed = OpcUa_True;
    return OpcUa_Good;
}

/* Open: a copy of the template's record with a new open state bound to the
 * stream and context. */
template <typename State, OpcUa_UInt32 kCheck, typename Record, typename Stream, typename OpenSlot>
OpcUa_StatusCode OpenRecord(Record* pTemplate, Stream* pStream, OpcUa_MessageContext* pContext,
                            OpcUa_Handle* phInstance, OpenSlot* pOwnOpen, Stream* State::*streamField)
{
    if (pTemplate == OpcUa_Null || pStream == OpcUa_Null || pContext == OpcUa_Null || phInstance == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    State* pTemplateState = StateOf<State, kCheck>(pTemplate);
    if (pTemplateState == OpcUa_Null || pTemplate->Open != pOwnOpen)
    {
        return OpcUa_BadInvalidArgument;
    }
    *phInstance = OpcUa_Null;
    if (!pTemplateState->Closed)
    {
        return OpcUa_BadInvalidState;
    }
    Record* pInstance = OpcUa_Null;
    State* pState = OpcUa_Null;
    std::atomic<OpcUa_Byte*>* pSpare = SpareSlot(pTemplate, pTemplateState);
    OpcUa_Byte* pBlock = pSpare != OpcUa_Null ? pSpare->exchange(OpcUa_Null, std::memory_order_acquire) : OpcUa_Null;
    if (pBlock != OpcUa_Null)
    {
        /* A closed instance's block: its state zeroed as a new one's is. Its
         * record is not: the template's copy below writes every slot of it,
         * and an encoder and a decoder are opened for every message. */
        pInstance = (Record*)pBlock;
        pState = (State*)(pBlock + StateOffset<State, Record>());
        memset(pState, 0, sizeof(State));
    }
    else
    {
        OpcUa_StatusCode uStatus = AllocateRecord(&pInstance, &pState);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    *pInstance = *pTemplate;
    pInstance->Handle = pState;
    pState->SanityCheck = pTemplateState->SanityCheck;
    pState->*streamField = pStream;
    pState->Context = pContext;
    pState->Closed = OpcUa_False;
    *phInstance = pInstance;
    return OpcUa_Good;
}

/* Frees a record and its state; the check word is wiped first so that a
 * stale handle is refused rather than trusted. A template's spare block goes
 * with it. */
template <typename State, typename Record>
void FreeRecord(Record* pRecord)
{
    State* pState = (State*)pRecord->Handle;
    if (pState != OpcUa_Null)
    {
        std::atomic<OpcUa_Byte*>* pSpare = SpareSlot(pRecord, pState);
        if (pSpare != OpcUa_Null)
        {
            OpcUa_Memory_Free(pSpare->exchange(OpcUa_Null, std::memory_order_acquire));
        }
        pState->SanityCheck = 0;
        // A state of its own (not the one the record's block holds) goes by itself.
        if ((OpcUa_Byte*)pState != (OpcUa_Byte*)pRecord + StateOffset<State, Record>())
        {
            OpcUa_Memory_Free(pState);
        }
    }
    pRecord->Handle = OpcUa_Null;
    OpcUa_Memory_Free(pRecord);
}

/* Close: only an open instance of this implementation is freed; closing
 * the template itself would leave its owner with a dangling record. */
template <typename State, OpcUa_UInt32 kCheck, typename Record, typename CloseSlot>
OpcUa_StatusCode CloseRecord(Record* pTemplate, OpcUa_Handle* phInstance, CloseSlot* pOwnClose)
{
    if (pTemplate == OpcUa_Null || phInstance == OpcUa_Null || *phInstance == OpcUa_Null ||
        StateOf<State, kCheck>(pTemplate) == OpcUa_Null || pTemplate->Close != pOwnClose)
    {
        return OpcUa_BadInvalidArgument;
    }
    Record* pInstance = (Record*)*phInstance;
    State* pState = StateOf<State, kCheck>(pInstance);
    if (pState == OpcUa_Null || pState->Closed || pInstance == pTemplate)
    {
        return OpcUa_BadInvalidArgument;
    }
    *phInstance = OpcUa_Null;
    /* An instance of this implementation's own block is kept in its
     * template's empty spare slot (wiped, so that a stale handle is still
     * refused); any other is freed. */
    std::atomic<OpcUa_Byte*>* pSpare = SpareSlot(pTemplate, StateOf<State, kCheck>(pTemplate));
    if (pSpare != OpcUa_Null && (OpcUa_Byte*)pState == (OpcUa_Byte*)pInstance + StateOffset<State, Record>())
    {
        pState->SanityCheck = 0;
        pInstance->Handle = OpcUa_Null;
        OpcUa_Byte* pEmpty = OpcUa_Null;
        if (pSpare->compare_exchange_strong(pEmpty, (OpcUa_Byte*)pInstance, std::memory_order_release,
                                            std::memory_order_relaxed))
        {
            return OpcUa_Good;
        }
        pInstance->Handle = pState;
    }
    FreeRecord<State>(pInstance);
    return OpcUa_Good;
}

template <typename State, typename Record>
void DeleteRecord(Record** ppRecord)
{
    if (ppRecord == OpcUa_Null || *ppRecord == OpcUa_Null)
    {
        return;
    }
    FreeRecord<State>(*ppRecord);
    *ppRecord = OpcUa_Null;
}

} // namespace OpcUaBinaryCodec

#endif
