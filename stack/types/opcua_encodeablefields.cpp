#include "opcua_encodeablefields.h"

#include <limits.h>
#include <string.h>

#include "opcua_memory.h"
#include "opcua_record_dispatch.h"

namespace {

using OpcUaRecordDispatch::call;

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

/* The empty form of one built-in value; the fixed-size kinds are zero. */
OpcUa_Void InitializeBuiltIn(OpcUa_Byte kind, OpcUa_Void* pMember)
{
    switch (kind)
    {
    case OpcUaType_String:
        OpcUa_String_Initialize(static_cast<OpcUa_String*>(pMember));
        break;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        OpcUa_ByteString_Initialize(static_cast<OpcUa_ByteString*>(pMember));
        break;
    case OpcUaType_NodeId:
        OpcUa_NodeId_Initialize(static_cast<OpcUa_NodeId*>(pMember));
        break;
    case OpcUaType_ExpandedNodeId:
        OpcUa_ExpandedNodeId_Initialize(static_cast<OpcUa_ExpandedNodeId*>(pMember));
        break;
    case OpcUaType_QualifiedName:
        OpcUa_QualifiedName_Initialize(static_cast<OpcUa_QualifiedName*>(pMember));
        break;
    case OpcUaType_LocalizedText:
        OpcUa_LocalizedText_Initialize(static_cast<OpcUa_LocalizedText*>(pMember));
        break;
    case OpcUaType_ExtensionObject:
        OpcUa_ExtensionObject_Initialize(static_cast<OpcUa_ExtensionObject*>(pMember));
        break;
    case OpcUaType_DataValue:
        OpcUa_DataValue_Initialize(static_cast<OpcUa_DataValue*>(pMember));
        break;
    case OpcUaType_Variant:
        OpcUa_Variant_Initialize(static_cast<OpcUa_Variant*>(pMember));
        break;
    case OpcUaType_DiagnosticInfo:
        OpcUa_DiagnosticInfo_Initialize(static_cast<OpcUa_DiagnosticInfo*>(pMember));
        break;
    default:
        memset(pMember, 0, BuiltInSize(kind));
        break;
    }
}

/* Releases what one built-in value owns and leaves its empty form. */
OpcUa_Void ClearBuiltIn(OpcUa_Byte kind, OpcUa_Void* pMember)
{
    switch (kind)
    {
    case OpcUaType_String:
        OpcUa_String_Clear(static_cast<OpcUa_String*>(pMember));
        break;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
        OpcUa_ByteString_Clear(static_cast<OpcUa_ByteString*>(pMember));
        break;
    case OpcUaType_NodeId:
        OpcUa_NodeId_Clear(static_cast<OpcUa_NodeId*>(pMember));
        break;
    case OpcUaType_ExpandedNodeId:
        OpcUa_ExpandedNodeId_Clear(static_cast<OpcUa_ExpandedNodeId*>(pMember));
        break;
    case OpcUaType_QualifiedName:
        OpcUa_QualifiedName_Clear(static_cast<OpcUa_QualifiedName*>(pMember));
        break;
    case OpcUaType_LocalizedText:
        OpcUa_LocalizedText_Clear(static_cast<OpcUa_LocalizedText*>(pMember));
        break;
    case OpcUaType_ExtensionObject:
        OpcUa_ExtensionObject_Clear(static_cast<OpcUa_ExtensionObject*>(pMember));
        break;
    case OpcUaType_DataValue:
        OpcUa_DataValue_Clear(static_cast<OpcUa_DataValue*>(pMember));
        break;
    case OpcUaType_Variant:
        OpcUa_Variant_Clear(static_cast<OpcUa_Variant*>(pMember));
        break;
    case OpcUaType_DiagnosticInfo:
        OpcUa_DiagnosticInfo_Clear(static_cast<OpcUa_DiagnosticInfo*>(pMember));
        break;
    default:
        memset(pMember, 0, BuiltInSize(kind));
        break;
    }
}

/* Fixed-size elements own nothing; only records need a clear each. */
bool ElementsOwnMemory(OpcUa_Byte kind)
{
    switch (kind)
    {
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
    case OpcUaType_DiagnosticInfo:
    case OpcUa_FieldKind_Encodeable:
        return true;
    default:
        return false;
    }
}

OpcUa_Void ClearArray(const OpcUa_EncodeableField& field, OpcUa_Void* pValue)
{
    OpcUa_Void** ppArray = ArrayOf(field, pValue);
    OpcUa_Int32* pCount = CountOf(field, pValue);
    if (ElementsOwnMemory(field.Kind))
    {
        const bool encodeable = field.Kind == OpcUa_FieldKind_Encodeable;
        const OpcUa_UInt32 elementSize = encodeable ? field.EncodeableType->AllocationSize : BuiltInSize(field.Kind);
        /* count and pointer are read anew for every element */
        for (OpcUa_Int32 i = 0; i < *pCount && *ppArray != OpcUa_Null; ++i)
        {
            OpcUa_Void* pElement = static_cast<OpcUa_Byte*>(*ppArray) + static_cast<size_t>(i) * elementSize;
            if (encodeable)
            {
                field.EncodeableType->Clear(pElement);
            }
            else
            {
                ClearBuiltIn(field.Kind, pElement);
            }
        }
    }
    OpcUa_Memory_Free(*ppArray);
    *ppArray = OpcUa_Null;
    *pCount = 0;
}

OpcUa_StatusCode WriteField(OpcUa_Encoder* pEncoder, const OpcUa_EncodeableField& field, OpcUa_Void* pValue,
                            OpcUa_Int32* pSize)
{
    OpcUa_Void* pMember = MemberOf(pValue, field.Offset);
    if (field.Kind == OpcUa_FieldKind_Enumerated)
    {
        OpcUa_Int32 value = 0;
        memcpy(&value, pMember, sizeof(value));
        return call(pEncoder, &OpcUa_Encoder::WriteEnumerated, field.Name, &value, field.EnumeratedType, pSize);
    }
    if (field.Kind == OpcUa_FieldKind_Encodeable)
    {
        if (field.IsArray)
        {
            return call(pEncoder, &OpcUa_Encoder::WriteEncodeableArray, field.Name, *ArrayOf(field, pValue),
                        *CountOf(field, pValue), field.EncodeableType, pSize);
        }
        return call(pEncoder, &OpcUa_Encoder::WriteEncodeable, field.Name, pMember, field.EncodeableType, pSize);
    }
    switch (field.Kind)
    {
#define OPCUA_WRITE_FIELD(xName, xType)                                                                       \
    case OpcUaType_##xName:                                                                                   \
        if (field.IsArray)                                                                                    \
        {                                                                                                     \
            return call(pEncoder, &OpcUa_Encoder::Write##xName##Array, field.Name,                            \
                        static_cast<xType*>(*ArrayOf(field, pValue)), *CountOf(field, pValue), pSize);        \
        }                                                                                                     \
        return call(pEncoder, &OpcUa_Encoder::Write##xName, field.Name, static_cast<xType*>(pMember), pSize);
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
            call(pDecoder, &OpcUa_Decoder::ReadEnumerated, field.Name, field.EnumeratedType, &value);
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
            return call(pDecoder, &OpcUa_Decoder::ReadEncodeableArray, field.Name, field.EncodeableType,
                        ArrayOf(field, pValue), CountOf(field, pValue));
        }
        return call(pDecoder, &OpcUa_Decoder::ReadEncodeable, field.Name, field.EncodeableType, pMember);
    }
    switch (field.Kind)
    {
#define OPCUA_READ_FIELD(xName, xType)                                                                        \
    case OpcUaType_##xName:                                                                                   \
        if (field.IsArray)                                                                                    \
        {                                                                                                     \
            return call(pDecoder, &OpcUa_Decoder::Read##xName##Array, field.Name,                             \
                        reinterpret_cast<xType**>(ArrayOf(field, pValue)), CountOf(field, pValue));           \
        }                                                                                                     \
        return call(pDecoder, &OpcUa_Decoder::Read##xName, field.Name, static_cast<xType*>(pMember));
        OPCUA_CODEC_BUILTIN_TYPES(OPCUA_READ_FIELD)
#undef OPCUA_READ_FIELD
    default:
        return OpcUa_BadInvalidArgument;
    }
}

}  // namespace

OpcUa_Void OpcUa_EncodeableFields_Initialize(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null)
    {
        return;
    }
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

OpcUa_Void OpcUa_EncodeableFields_Clear(const OpcUa_EncodeableFields* pFields, OpcUa_Void* pValue)
{
    if (pFields == OpcUa_Null || pValue == OpcUa_Null)
    {
        return;
    }
    for (OpcUa_UInt32 i = 0; i < pFields->Count; ++i)
    {
        const OpcUa_EncodeableField& field = pFields->Fields[i];
        OpcUa_Void* pMember = MemberOf(pValue, field.Offset);
        if (field.IsArray)
        {
            ClearArray(field, pValue);
        }
        else if (field.Kind == OpcUa_FieldKind_Encodeable)
        {
            field.EncodeableType->Clear(pMember);
        }
        else if (field.Kind == OpcUa_FieldKind_Enumerated)
        {
            OpcUa_Int32 value = FirstValue(field.EnumeratedType);
            memcpy(pMember, &value, sizeof(value));
        }
        else
        {
            ClearBuiltIn(field.Kind, pMember);
        }
    }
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
