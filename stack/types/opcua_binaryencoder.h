/* The OPC UA binary encoder behind the encoder record, and the stand-alone
 * writers of single scalars onto a stream.
 *
 * OpcUa_BinaryEncoder_Create makes a template; its Open slot makes an
 * instance bound to one stream and one message context, which writes one
 * message or one body and is then closed. Every write operation takes the
 * instance first and a field name second (ignored here). Given a size
 * out-pointer an operation writes nothing and stores the number of bytes the
 * value takes (size mode; -1 after a failure). */
#ifndef OPCUA_BINARYENCODER_H_
#define OPCUA_BINARYENCODER_H_

#include "opcua_platformdefs.h"
#include "opcua_encoder.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_BINARYENCODER_SANITY_CHECK 0x323278DAU

/* The state in slot 0 of an encoder record. */
typedef struct _OpcUa_BinaryEncoder
{
    OpcUa_UInt32 SanityCheck;      /* OPCUA_BINARYENCODER_SANITY_CHECK */
    OpcUa_OutputStream* Ostrm;     /* null in a template */
    OpcUa_MessageContext* Context; /* null in a template */
    OpcUa_Boolean Closed;          /* a template (1) or an instance (0) */
} OpcUa_BinaryEncoder;

/* A new template. BadInvalidArgument for a null out, BadOutOfMemory (out
 * null). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_Create(OpcUa_Encoder** ppEncoder);

/* An instance of the template on the stream with the context; the caller's
 * stream and context must outlive it. BadInvalidArgument for null arguments
 * or a foreign template, BadInvalidState when the template is an instance,
 * BadOutOfMemory. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_Open(OpcUa_Encoder* pEncoder, OpcUa_OutputStream* pOstrm,
                                                       OpcUa_MessageContext* pContext, OpcUa_Handle* phEncodeContext);
/* Frees the instance and nulls the caller's handle. BadInvalidArgument for a
 * foreign template or a handle that is not an instance of a binary encoder. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext);
/* Frees a template or an instance and nulls the pointer. */
OPCUA_EXPORT OpcUa_Void OpcUa_BinaryEncoder_Delete(OpcUa_Encoder** ppEncoder);
/* Nothing to do: the binary encoding keeps no namespace stack. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_PushNamespace(OpcUa_Handle hEncodeContext,
                                                                OpcUa_String* pNamespaceUri);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_PopNamespace(OpcUa_Handle hEncodeContext);

/* The scalar and array writers of the 25 built-in types. Arrays: a null
 * element pointer is the null array (length -1) whatever the count; a
 * negative count with elements is BadInvalidArgument; a count above the
 * context's maximum array length is BadEncodingError after the length. */
#define OPCUA_BINARYENCODER_DECLARE_WRITE(xName, xType)                                                       \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_Write##xName(                                           \
        OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName, xType* pValue, OpcUa_Int32* pSize);       \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_Write##xName##Array(OpcUa_Handle hEncodeContext,        \
                                                                          const OpcUa_CharA* sFieldName,      \
                                                                          xType* pArray, OpcUa_Int32 nCount,  \
                                                                          OpcUa_Int32* pSize);
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYENCODER_DECLARE_WRITE)
#undef OPCUA_BINARYENCODER_DECLARE_WRITE

/* A structure through its type's Encode (GetSize in size mode); no length
 * and no type id. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEncodeable(OpcUa_Handle hEncodeContext,
                                                                  const OpcUa_CharA* sFieldName, OpcUa_Void* pValue,
                                                                  OpcUa_EncodeableType* pType, OpcUa_Int32* pSize);
/* The value as Int32, unchecked against the enumeration's members. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEnumerated(OpcUa_Handle hEncodeContext,
                                                                  const OpcUa_CharA* sFieldName, OpcUa_Int32* pValue,
                                                                  OpcUa_EnumeratedType* pType, OpcUa_Int32* pSize);
/* Neither applies the maximum array length. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEncodeableArray(OpcUa_Handle hEncodeContext,
                                                                       const OpcUa_CharA* sFieldName,
                                                                       OpcUa_Void* pArray, OpcUa_Int32 nCount,
                                                                       OpcUa_EncodeableType* pType,
                                                                       OpcUa_Int32* pSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_WriteEnumeratedArray(OpcUa_Handle hEncodeContext,
                                                                       const OpcUa_CharA* sFieldName,
                                                                       OpcUa_Int32* pArray, OpcUa_Int32 nCount,
                                                                       OpcUa_EnumeratedType* pType,
                                                                       OpcUa_Int32* pSize);
/* The binary encoding id of the type as a NodeId, then the message.
 * BadNotSupported (nothing written) for a type outside namespace 0. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_WriteMessage(OpcUa_Handle hEncodeContext, OpcUa_Void* pMessage,
                                                               OpcUa_EncodeableType* pMessageType);

/* The size of the NodeId in the form that the low 6 bits of the encoding
 * byte select (1 for an unknown form). BadInvalidArgument for null
 * arguments and for a string, GUID or opaque form that the identifier does
 * not have. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_NodeIdGetSize(OpcUa_Handle hEncodeContext, OpcUa_NodeId* pValue,
                                                                OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize);

/* The encoding masks of the masked types; 0 for a null record. */
OPCUA_EXPORT OpcUa_Byte OpcUa_LocalizedText_GetEncodingByte(const OpcUa_LocalizedText* pValue);
OPCUA_EXPORT OpcUa_Byte OpcUa_DiagnosticInfo_GetEncodingByte(const OpcUa_DiagnosticInfo* pValue);
OPCUA_EXPORT OpcUa_Byte OpcUa_DataValue_GetEncodingByte(const OpcUa_DataValue* pValue);

/* Sizes of the masked types written with the mask given (the inner chain of
 * a DiagnosticInfo with its own masks). BadInvalidArgument for null
 * arguments; a null DiagnosticInfo has size 0. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_LocalizedTextGetSize(OpcUa_Handle hEncodeContext,
                                                                       OpcUa_LocalizedText* pValue,
                                                                       OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_DiagnosticInfoGetSize(OpcUa_Handle hEncodeContext,
                                                                        OpcUa_DiagnosticInfo* pValue,
                                                                        OpcUa_Byte uEncodingByte, OpcUa_Int32* pSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_DataValueGetSize(OpcUa_Handle hEncodeContext,
                                                                   OpcUa_DataValue* pValue, OpcUa_Byte uEncodingByte,
                                                                   OpcUa_Int32* pSize);
/* The size of the ExtensionObject written with the given type id; stores
 * the body's length in its BodySize. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryEncoder_ExtensionObjectGetSize(OpcUa_Handle hEncodeContext,
                                                                         OpcUa_ExtensionObject* pValue,
                                                                         OpcUa_NodeId* pTypeId, OpcUa_Int32* pSize);

/* One value straight onto a stream. BadInvalidArgument for a null stream or
 * value; otherwise the stream's answer. */
#define OPCUA_BINARYENCODE_DECLARE_BY_VALUE(xType)                                                      \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_##xType##_BinaryEncode(OpcUa_##xType value, OpcUa_OutputStream* pOstrm);
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Boolean)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(SByte)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Byte)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Int16)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(UInt16)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Int32)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(UInt32)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Int64)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(UInt64)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Float)
OPCUA_BINARYENCODE_DECLARE_BY_VALUE(Double)
#undef OPCUA_BINARYENCODE_DECLARE_BY_VALUE
OPCUA_EXPORT OpcUa_StatusCode OpcUa_DateTime_BinaryEncode(const OpcUa_DateTime* pValue, OpcUa_OutputStream* pOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Guid_BinaryEncode(const OpcUa_Guid* pValue, OpcUa_OutputStream* pOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_BinaryEncode(const OpcUa_String* pValue, OpcUa_OutputStream* pOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ByteString_BinaryEncode(const OpcUa_ByteString* pValue,
                                                            OpcUa_OutputStream* pOstrm);

OPCUA_END_EXTERN_C

#endif
