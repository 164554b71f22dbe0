#include "opcua_encodeablefields.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include "opcua_memory.h"
#include "opcua_record_dispatch.h"
#include "opcua_types_fields.h"

namespace {

OpcUa_Byte* MemberOf(OpcUa_Void* pValue, OpcUa_UInt32 uOffset)
{
    return static_cast<OpcUa_Byte*>(pValue) + uOffset;
}

/* An array's element pointer and count, read and written as the members
 * they are. */
OpcUa_Void** ArrayOf(const OpcUa_EncodeableField& field, OpcUa_Void* pValue)
{
    return reinterpret_cast<OpcUa_Void**>(MemberOf(pValue, field.Offset));
}

OpcUa_Int32* CountOf(const OpcUa_EncodeableField& field, OpcUa_Void* pValue)
{
    return reinterpret_cast<OpcUa_Int32*>(MemberOf(pValue, field.CountOffset));
}

OpcUa_Int32 FirstValue(const OpcUa_EnumeratedType* pType)
{
    if (pType == OpcUa_Null || pType->Values == OpcUa_Null || pType->Values[0].Name == OpcUa_Null)
    {
        return 0;
    }
    return pType->Values[0].Value;
}

OpcUa_UInt32 BuiltInSize(OpcUa_Byte kind)
{
    switch (kind)
    {
#define OPCUA_BUILTIN_SIZE(xName, xType) \
    case OpcUaType_##xName:              \
        return sizeof(xType);
        OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BUILTIN_SIZE)
#undef OPCUA_BUILTIN_SIZE
    default:
        return 0;
    }
}

template <typename Record, OpcUa_Void (*Operation)(Record*)>
OpcUa_Void Untyped(OpcUa_Void* pMember)
{
    Operation(static_cast<Record*>(pMember));
}

/* The initialize and clear of the built-in records; null for the fixed-size
 * kinds, which own nothing and whose empty form is zero. */
struct LifeCycle
{
    OpcUa_Void (*initialize)(OpcUa_Void*);
    OpcUa_Void (*clear)(OpcUa_Void*);
};

LifeCycle LifeCycleOf(OpcUa_Byte kind)
{
    switch (kind)
    {
#define OPCUA_RECORD_LIFE_CYCLE(xKind, xRecord)                           \
    case OpcUaType_##xKind:                                                \
        return {&Untyped<OpcUa_##xRecord, OpcUa_##xRecord##_Initialize>, \
                &Untyped<OpcUa_##xRecord, OpcUa_##xRecord##_Clear>};
        OPCUA_RECORD_LIFE_CYCLE(String, String)
        OPCUA_RECORD_LIFE_CYCLE(ByteString, ByteString)
        OPCUA_RECORD_LIFE_CYCLE(XmlElement, ByteString)
        OPCUA_RECORD_LIFE_CYCLE(NodeId, NodeId)
        OPCUA_RECORD_LIFE_CYCLE(ExpandedNodeId, ExpandedNodeId)
        OPCUA_RECORD_LIFE_CYCLE(QualifiedName, QualifiedName)
        OPCUA_RECORD_LIFE_CYCLE(LocalizedText, LocalizedText)
        OPCUA_RECORD_LIFE_CYCLE(ExtensionObject, ExtensionObject)
        OPCUA_RECORD_LIFE_CYCLE(DataValue, DataValue)
        OPCUA_RECORD_LIFE_CYCLE(Variant, Variant)
        OPCUA_RECORD_LIFE_CYCLE(DiagnosticInfo, DiagnosticInfo)
#undef OPCUA_RECORD_LIFE_CYCLE
    default:
        return {OpcUa_Null, OpcUa_Null};
    }
}

/* The empty form of one built-in value. */
OpcUa_Void InitializeBuiltIn(OpcUa_Byte kind, OpcUa_Void* pMember)
{
    const LifeCycle lifeCycle = LifeCycleOf(kind);
    if (lifeCycle.initialize == OpcUa_Null)
    {
        memset(pMember, 0, BuiltInSize(kind));
    }
    else
    {
        lifeCycle.initialize(pMember);
    }
}

OpcUa_Void ReleaseBuiltIn(OpcUa_Byte kind, OpcUa_Void* pMember);
OpcUa_Void ReleaseDataValue(OpcUa_DataValue* pValue);
OpcUa_Void ReleaseKnownRecord(const OpcUa_EncodeableFields* pFields, OpcUa_Byte* pRecord);

/* Calls release on every element of the array field, while the index is
 * below the count and the pointer is set (both read anew for every
 * element, as the members they are). */
template <typename Element, typename Release>
inline __attribute__((always_inline)) OpcUa_Void ForEachElement(const OpcUa_EncodeableField& field,
                                                                OpcUa_Void* pValue, OpcUa_UInt32 uElementSize,
                                                                Release&& release)
{
    OpcUa_Void** ppArray = ArrayOf(field, pValue);
    OpcUa_Int32* pCount = CountOf(field, pValue);
    for (OpcUa_Int32 i = 0; i < *pCount && *ppArray != OpcUa_Null; ++i)
    {
        release(reinterpret_cast<Element*>(static_cast<OpcUa_Byte*>(*ppArray) + static_cast<size_t>(i) * uElementSize));
    }
}

/* Below this many elements the look-up of a structure's field list costs
 * more than the type's own Clear of each element. */
constexpr OpcUa_Int32 kElementsWorthALookUp = 4;

/* Releases what the elements own; they are left for the block to be freed
 * or handed on bare, so none need be set back to its initial form. The
 * elements of a known structure are released by its compiled walk (its
 * field list looked up once for the array), a DataValue through its
 * Variant. */
OpcUa_Void ClearElements(const OpcUa_EncodeableField& field, OpcUa_Void* pValue)
{
    const OpcUa_Int32 nCount = *CountOf(field, pValue);
    if (nCount <= 0 || *ArrayOf(field, pValue) == OpcUa_Null)
    {
        return;
    }
    if (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        OpcUa_EncodeableType* pType = field.EncodeableType;
        const OpcUa_EncodeableFields* pInner =
            nCount >= kElementsWorthALookUp ? OpcUa_EncodeableFields_Find(pType) : OpcUa_Null;
        if (pInner != OpcUa_Null)
        {
            ForEachElement<OpcUa_Byte>(field, pValue, pType->AllocationSize,
                                       [&](OpcUa_Byte* pElement) { ReleaseKnownRecord(pInner, pElement); });
        }
        else
        {
            ForEachElement<OpcUa_Void>(field, pValue, pType->AllocationSize,
                                       [&](OpcUa_Void* pElement) { pType->Clear(pElement); });
        }
    }
    else if (field.Kind == OpcUaType_DataValue)
    {
        ForEachElement<OpcUa_DataValue>(field, pValue, sizeof(OpcUa_DataValue), ReleaseDataValue);
    }
    /* fixed-size elements own nothing and need no visit */
    else if (LifeCycleOf(field.Kind).clear != OpcUa_Null)
    {
        ForEachElement<OpcUa_Void>(field, pValue, BuiltInSize(field.Kind),
                                   [&](OpcUa_Void* pElement) { ReleaseBuiltIn(field.Kind, pElement); });
    }
}

/* Releases what the elements own, then the block; the caller writes the
 * empty array. */
OpcUa_Void ClearArray(const OpcUa_EncodeableField& field, OpcUa_Void* pValue)
{
    ClearElements(field, pValue);
    OpcUa_Memory_Free(*ArrayOf(field, pValue));
}

/* Offers the record's own blocks to the keeper (see ClearKeeping). */
OpcUa_Void OfferBlocks(const OpcUa_EncodeableFields* pFields, OpcUa_Byte* pRecord,
                       OpcUa_EncodeableFields_PfnKeep* pfnKeep, OpcUa_Void* pKeeper)
{
    for (OpcUa_UInt32 i = 0; i < pFields->Count; ++i)
    {
        const OpcUa_EncodeableField& field = pFields->Fields[i];
        OpcUa_Byte* pMember = pRecord + field.Offset;
        if (field.IsArray)
        {
            OpcUa_Void** ppArray = ArrayOf(field, pRecord);
            OpcUa_Int32* pCount = CountOf(field, pRecord);
            const OpcUa_UInt64 uElement = field.Kind == OpcUa_FieldKind_Encodeable
                                              ? field.EncodeableType->AllocationSize
                                              : BuiltInSize(field.Kind);
            const OpcUa_UInt64 uBytes = *pCount > 0 ? (OpcUa_UInt64)*pCount * uElement : 0;
            if (*ppArray != OpcUa_Null && uBytes > 0 && uBytes <= UINT32_MAX)
            {
                /* the elements go first: the keeper gets the bare block */
                OpcUa_Void* pBlock = *ppArray;
                ClearElements(field, pRecord);
                *ppArray = OpcUa_Null;
                *pCount = 0;
                if (!pfnKeep(pKeeper, pBlock, (OpcUa_UInt32)uBytes))
                {
                    OpcUa_Memory_Free(pBlock);
                }
            }
        }
        else if (field.Kind == OpcUa_FieldKind_Encodeable)
        {
            const OpcUa_EncodeableFields* pInner = OpcUa_EncodeableFields_Find(field.EncodeableType);
            if (pInner != OpcUa_Null)
            {
                OfferBlocks(pInner, pMember, pfnKeep, pKeeper);
            }
        }
        else if (field.Kind == OpcUaType_ByteString || field.Kind == OpcUaType_NodeId)
        {
            OpcUa_ByteString* pBytes = (OpcUa_ByteString*)pMember;
            if (field.Kind == OpcUaType_NodeId)
            {
                OpcUa_NodeId* pNodeId = (OpcUa_NodeId*)pMember;
                pBytes = pNodeId->IdentifierType == OpcUa_IdentifierType_Opaque ? &pNodeId->Identifier.ByteString
                                                                                  : OpcUa_Null;
            }
            if (pBytes != OpcUa_Null && pBytes->Data != OpcUa_Null && pBytes->Length > 0 &&
                pfnKeep(pKeeper, pBytes->Data, (OpcUa_UInt32)pBytes->Length))
            {
                OpcUa_ByteString_Initialize(pBytes);
            }
        }
    }
}

OpcUa_StatusCode WriteField(OpcUa_Encoder* pEncoder, const OpcUa_EncodeableField& field, OpcUa_Void* pValue,
                            OpcUa_Int32* pSize)
{
    OpcUa_Void* pMember = MemberOf(pValue, field.Offset);
    if (field.Kind == OpcUa_FieldKind_Enumerated)
    {
        OpcUa_Int32 value = 0;
        memcpy(&value, pMember, sizeof(value));
        return OpcUaRecordDispatch::call(pEncoder, &OpcUa_Encoder::WriteEnumerated, field.Name, &value, field.EnumeratedType, pSize);
    }
    if (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        if (field.IsArray)
        {
            return OpcUaRecordDispatch::call(pEncoder, &OpcUa_Encoder::WriteEncodeableArray, field.Name, *ArrayOf(field, pValue),
                        *CountOf(field, pValue), field.EncodeableType, pSize);
        }
        return OpcUaRecordDispatch::call(pEncoder, &OpcUa_Encoder::WriteEncodeable, field.Name, pMember, field.EncodeableType, pSize);
    }
    switch (field.Kind)
    {
#define OPCUA_WRITE_FIELD(xName, xType)                                                                       \
    case OpcUaType_##xName:                                                                                   \
        if (field.IsArray)                                                                                    \
        {                                                                                                     \
            return OpcUaRecordDispatch::call(pEncoder, &OpcUa_Encoder::Write##xName##Array, field.Name,                            \
                        static_cast<xType*>(*ArrayOf(field, pValue)), *CountOf(field, pValue), pSize);        \
        }                                                                                                     \
        return OpcUaRecordDispatch::call(pEncoder, &OpcUa_Encoder::Write##xName, field.Name, static_cast<xType*>(pMember), pSize);
        OPCUA_CODEC_BUILTIN_TYPES(OPCUA_WRITE_FIELD)
#undef OPCUA_WRITE_FIELD
    default:
        return OpcUa_BadInvalidArgument;
    }
}

OpcUa_StatusCode ReadField(OpcUa_Decoder* pDecoder, const OpcUa_EncodeableField& field, OpcUa_Void* pValue)
{
    OpcUa_Void* pMember = MemberOf(pValue, field.Offset);
    if (field.Kind == OpcUa_FieldKind_Enumerated)
    {
        /* the field takes the value only after a good read */
        OpcUa_Int32 value = 0;
        OpcUa_StatusCode uStatus =
            OpcUaRecordDispatch::call(pDecoder, &OpcUa_Decoder::ReadEnumerated, field.Name, field.EnumeratedType, &value);
        if (OpcUa_IsNotBad(uStatus))
        {
            memcpy(pMember, &value, sizeof(value));
        }
        return uStatus;
    }
    if (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        if (field.IsArray)
        {
            return OpcUaRecordDispatch::call(pDecoder, &OpcUa_Decoder::ReadEncodeableArray, field.Name, field.EncodeableType,
                        ArrayOf(field, pValue), CountOf(field, pValue));
        }
        return OpcUaRecordDispatch::call(pDecoder, &OpcUa_Decoder::ReadEncodeable, field.Name, field.EncodeableType, pMember);
    }
    switch (field.Kind)
    {
#define OPCUA_READ_FIELD(xName, xType)                                                                        \
    case OpcUaType_##xName:                                                                                   \
        if (field.IsArray)                                                                                    \
        {                                                                                                     \
            return OpcUaRecordDispatch::call(pDecoder, &OpcUa_Decoder::Read##xName##Array, field.Name,                             \
                        reinterpret_cast<xType**>(ArrayOf(field, pValue)), CountOf(field, pValue));           \
        }                                                                                                     \
        return OpcUaRecordDispatch::call(pDecoder, &OpcUa_Decoder::Read##xName, field.Name, static_cast<xType*>(pMember));
        OPCUA_CODEC_BUILTIN_TYPES(OPCUA_READ_FIELD)
#undef OPCUA_READ_FIELD
    default:
        return OpcUa_BadInvalidArgument;
    }
}

}  // namespace

namespace {

/* Sets every field to its initial value, one by one: how the initial form
 * of a record is made once. */
OpcUa_Void InitializeFields(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    for (OpcUa_UInt32 i = 0; i < pFields->Count; ++i)
    {
        const OpcUa_EncodeableField& field = pFields->Fields[i];
        OpcUa_Void* pMember = MemberOf(pValue, field.Offset);
        if (field.IsArray)
        {
            *ArrayOf(field, pValue) = OpcUa_Null;
            *CountOf(field, pValue) = 0;
        }
        else if (field.Kind == OpcUa_FieldKind_Encodeable)
        {
            field.EncodeableType->Initialize(pMember);
        }
        else if (field.Kind == OpcUa_FieldKind_Enumerated)
        {
            OpcUa_Int32 value = FirstValue(field.EnumeratedType);
            memcpy(pMember, &value, sizeof(value));
        }
        else
        {
            InitializeBuiltIn(field.Kind, pMember);
        }
    }
}

/* A Variant that holds one value of a fixed-size type in place owns
 * nothing. */
bool VariantOwnsNothing(const OpcUa_Variant* pVariant)
{
    const OpcUa_Byte uType = pVariant->Datatype;
    return pVariant->ArrayType == OpcUa_VariantArrayType_Scalar &&
           (uType <= OpcUaType_Double || uType == OpcUaType_DateTime || uType == OpcUaType_StatusCode);
}

/* The Variant is all that a DataValue owns: its status code, timestamps
 * and picoseconds are plain numbers. */
OpcUa_Void ReleaseDataValue(OpcUa_DataValue* pValue)
{
    if (!VariantOwnsNothing(&pValue->Value))
    {
        OpcUa_Variant_Clear(&pValue->Value);
    }
}

/* The kinds beyond the three that most fields hold. */
__attribute__((noinline)) OpcUa_Void ReleaseOtherBuiltIn(OpcUa_Byte kind, OpcUa_Void* pMember)
{
    if (kind == OpcUaType_DataValue)
    {
        ReleaseDataValue(static_cast<OpcUa_DataValue*>(pMember));
        return;
    }
    if (kind == OpcUaType_Variant)
    {
        if (!VariantOwnsNothing(static_cast<OpcUa_Variant*>(pMember)))
        {
            OpcUa_Variant_Clear(static_cast<OpcUa_Variant*>(pMember));
        }
        return;
    }
    const LifeCycle lifeCycle = LifeCycleOf(kind);
    if (lifeCycle.clear != OpcUa_Null)
    {
        lifeCycle.clear(pMember);
    }
}

/* Releases what one built-in value owns; its empty form is written by the
 * caller, or it lies in a block about to be freed. The common empty cases
 * are seen here without a call. Few cases, so that they compile to compares
 * the branch predictor follows rather than to one indirect jump. */
OpcUa_Void ReleaseBuiltIn(OpcUa_Byte kind, OpcUa_Void* pMember)
{
    switch (kind)
    {
    case OpcUaType_String:
        if (static_cast<OpcUa_String*>(pMember)->strContent != OpcUa_Null)
        {
            OpcUa_String_Clear(static_cast<OpcUa_String*>(pMember));
        }
        break;
    case OpcUaType_NodeId:
    {
        /* a decoded text identifier lies in the decoder's shared block: it
         * is given back to it directly */
        OpcUa_NodeId* pNodeId = static_cast<OpcUa_NodeId*>(pMember);
        const OpcUa_String& text = pNodeId->Identifier.String;
        if (pNodeId->IdentifierType == OpcUa_IdentifierType_String && text.uReserved == 0 &&
            (text.flags & OPCUA_STRING_FLAG_SHARED_BLOCK) != 0)
        {
            OpcUa_String_ReleaseSharedText(text.strContent);
        }
        else if (pNodeId->IdentifierType != OpcUa_IdentifierType_Numeric)
        {
            OpcUa_NodeId_Clear(pNodeId);
        }
        break;
    }
    case OpcUaType_QualifiedName:
        if (static_cast<OpcUa_QualifiedName*>(pMember)->Name.strContent != OpcUa_Null)
        {
            OpcUa_QualifiedName_Clear(static_cast<OpcUa_QualifiedName*>(pMember));
        }
        break;
    default:
        ReleaseOtherBuiltIn(kind, pMember);
        break;
    }
}

}  // namespace

/* Made on first use and kept; when two threads make it at once, one copy is
 * kept and the other freed. */
const OpcUa_Byte* OpcUa_EncodeableFields_MakeInitialForm(const OpcUa_EncodeableFields* pFields)
{
    const OpcUa_Byte* pForm = pFields->InitialForm.load(std::memory_order_acquire);
    if (pForm != OpcUa_Null)
    {
        return pForm;
    }
    OpcUa_Byte* pMade = new OpcUa_Byte[pFields->Size > 0 ? pFields->Size : 1];
    memset(pMade, 0, pFields->Size);
    InitializeFields(pFields, pMade);
    const OpcUa_Byte* pExpected = OpcUa_Null;
    if (!pFields->InitialForm.compare_exchange_strong(pExpected, pMade, std::memory_order_acq_rel))
    {
        delete[] pMade;
        return pExpected;
    }
    return pMade;
}

OpcUa_Void OpcUa_EncodeableFields_Initialize(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null)
    {
        return;
    }
    memcpy(pValue, OpcUa_EncodeableFields_InitialForm(pFields), pFields->Size);
}

namespace {

/* The built-in kinds whose value owns nothing. */
constexpr bool OwnsNothing(OpcUa_Byte kind)
{
    return kind == OpcUaType_Boolean || kind == OpcUaType_SByte || kind == OpcUaType_Byte || kind == OpcUaType_Int16 ||
           kind == OpcUaType_UInt16 || kind == OpcUaType_Int32 || kind == OpcUaType_UInt32 ||
           kind == OpcUaType_Int64 || kind == OpcUaType_UInt64 || kind == OpcUaType_Float ||
           kind == OpcUaType_Double || kind == OpcUaType_DateTime || kind == OpcUaType_Guid ||
           kind == OpcUaType_StatusCode || kind == OpcUa_FieldKind_Enumerated;
}

/* Releases what field I of a known type's list owns. The list is a
 * constant: the kind's code is chosen when this is compiled. */
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 I>
inline __attribute__((always_inline)) OpcUa_Void ReleaseFieldOf(OpcUa_Byte* pRecord)
{
    constexpr const OpcUa_EncodeableField& field = kList[I];
    if constexpr (field.IsArray)
    {
        ClearArray(field, pRecord);
    }
    else if constexpr (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        field.EncodeableType->Clear(pRecord + field.Offset);
    }
    else if constexpr (!OwnsNothing(field.Kind))
    {
        ReleaseBuiltIn(field.Kind, pRecord + field.Offset);
    }
}

template <const OpcUa_EncodeableField* kList, OpcUa_UInt32... I>
OpcUa_Void ReleaseOf(OpcUa_Byte* pRecord, std::integer_sequence<OpcUa_UInt32, I...>)
{
    (ReleaseFieldOf<kList, I>(pRecord), ...);
}

/* What every known type's record owns, released by the place of its field
 * list; the record is left as it was otherwise (Clear then writes its
 * initial form, an array's element goes with its block). */
using Releaser = OpcUa_Void (*)(OpcUa_Byte*);
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 N>
__attribute__((noinline)) OpcUa_Void ReleaseKnown(OpcUa_Byte* pRecord)
{
    ReleaseOf<kList>(pRecord, std::make_integer_sequence<OpcUa_UInt32, N>());
}
const Releaser s_Releasers[OpcUa_FieldList_Count] = {
#define OPCUA_FIELDS_RELEASER(xType) \
    &ReleaseKnown<s_##xType##_FieldList, sizeof(s_##xType##_FieldList) / sizeof(s_##xType##_FieldList[0])>,
    OPCUA_KNOWN_ENCODEABLE_TYPES(OPCUA_FIELDS_RELEASER)
#undef OPCUA_FIELDS_RELEASER
};

OpcUa_Void ReleaseKnownRecord(const OpcUa_EncodeableFields* pFields, OpcUa_Byte* pRecord)
{
    s_Releasers[pFields->Index](pRecord);
}

/* The Clear of every known type: its release, then its initial form copied
 * over the record in the record's own size, known when this is compiled. */
using Clearer = OpcUa_Void (*)(const OpcUa_EncodeableFields*, OpcUa_Byte*);
template <const OpcUa_EncodeableField* kList, OpcUa_UInt32 N, size_t kSize>
OpcUa_Void ClearKnown(const OpcUa_EncodeableFields* pFields, OpcUa_Byte* pRecord)
{
    ReleaseKnown<kList, N>(pRecord);
    memcpy(pRecord, OpcUa_EncodeableFields_InitialForm(pFields), kSize);
}
const Clearer s_Clearers[OpcUa_FieldList_Count] = {
#define OPCUA_FIELDS_CLEARER(xType)                                                                      \
    &ClearKnown<s_##xType##_FieldList, sizeof(s_##xType##_FieldList) / sizeof(s_##xType##_FieldList[0]), \
                sizeof(OpcUa_##xType)>,
    OPCUA_KNOWN_ENCODEABLE_TYPES(OPCUA_FIELDS_CLEARER)
#undef OPCUA_FIELDS_CLEARER
};

}  // namespace

OpcUa_Void OpcUa_EncodeableFields_ClearKeeping(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                               OpcUa_EncodeableFields_PfnKeep* pfnKeep, OpcUa_Void* pKeeper)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null || pfnKeep == OpcUa_Null)
    {
        return;
    }
    OfferBlocks(pFields, (OpcUa_Byte*)pValue, pfnKeep, pKeeper);
    OpcUa_EncodeableFields_Clear(pFields, pValue);
}

OpcUa_Void OpcUa_EncodeableFields_Clear(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null)
    {
        return;
    }
    s_Clearers[pFields->Index](pFields, (OpcUa_Byte*)pValue);
}

OpcUa_StatusCode OpcUa_EncodeableFields_GetSize(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                                OpcUa_Encoder* pEncoder, OpcUa_Int32* pSize)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null || pEncoder == OpcUa_Null || pSize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pSize = -1;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    /* summed wide: a record whose encoding would not fit the 32-bit size
     * must not report a wrapped, plausible-looking size */
    int64_t total = 0;
    for (OpcUa_UInt32 i = 0; i < pFields->Count; ++i)
    {
        OpcUa_Int32 fieldSize = -1;
        uStatus = WriteField(pEncoder, pFields->Fields[i], pValue, &fieldSize);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        total += fieldSize;
        if (total > INT32_MAX || total < 0)
        {
            return OpcUa_BadEncodingLimitsExceeded;
        }
    }
    *pSize = static_cast<OpcUa_Int32>(total);
    return uStatus & 0xFFFF0000U;
}

OpcUa_StatusCode OpcUa_EncodeableFields_Encode(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                               OpcUa_Encoder* pEncoder)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null || pEncoder == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    for (OpcUa_UInt32 i = 0; i < pFields->Count; ++i)
    {
        uStatus = WriteField(pEncoder, pFields->Fields[i], pValue, OpcUa_Null);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    return uStatus & 0xFFFF0000U;
}

OpcUa_StatusCode OpcUa_EncodeableFields_Decode(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue,
                                               OpcUa_Decoder* pDecoder)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null || pDecoder == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_EncodeableFields_Initialize(pFields, pValue);
    OpcUa_StatusCode uStatus = OpcUa_Good;
    for (OpcUa_UInt32 i = 0; i < pFields->Count; ++i)
    {
        uStatus = ReadField(pDecoder, pFields->Fields[i], pValue);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_EncodeableFields_Clear(pFields, pValue);
            return uStatus;
        }
    }
    return uStatus & 0xFFFF0000U;
}
