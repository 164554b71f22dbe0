/* The encoder interface record: 62 slots through which every structure is
 * written field by field, each field with its name. Slot 0 holds the
 * encoder's state, slot 1 its encoding type (0 binary); the others hold
 * operations. An encoding's Create makes a template record; Open makes an
 * instance of it bound to one stream and one message context, handed out as
 * a handle that the write operations take first. */
#ifndef OPCUA_ENCODER_H_
#define OPCUA_ENCODER_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_encodeableobject.h"
#include "opcua_enumeratedtype.h"
#include "opcua_messagecontext.h"
#include "opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_ENCODER_SLOTS 62

typedef enum _OpcUa_EncoderType
{
    OpcUa_EncoderType_Binary = 0
} OpcUa_EncoderType;

typedef struct _OpcUa_Encoder OpcUa_Encoder;

typedef OpcUa_StatusCode (OpcUa_Encoder_PfnOpen)(OpcUa_Encoder* pEncoder, OpcUa_OutputStream* pOstrm,
                                                 OpcUa_MessageContext* pContext, OpcUa_Handle* phEncodeContext);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnClose)(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext);
typedef OpcUa_Void (OpcUa_Encoder_PfnDelete)(OpcUa_Encoder** ppEncoder);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnPushNamespace)(OpcUa_Handle hEncodeContext, OpcUa_String* pNamespaceUri);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnPopNamespace)(OpcUa_Handle hEncodeContext);

/* Scalar writers take the value and, in size mode, a size out-pointer (null
 * to write); array writers take the first element (null for the null array)
 * and the element count. */
#define OPCUA_ENCODER_WRITE_TYPEDEFS(xName, xType)                                                            \
    typedef OpcUa_StatusCode(OpcUa_Encoder_PfnWrite##xName)(OpcUa_Handle hEncodeContext,                      \
                                                            const OpcUa_CharA* sFieldName, xType* pValue,     \
                                                            OpcUa_Int32* pSize);                              \
    typedef OpcUa_StatusCode(OpcUa_Encoder_PfnWrite##xName##Array)(OpcUa_Handle hEncodeContext,               \
                                                                   const OpcUa_CharA* sFieldName,             \
                                                                   xType* pArray, OpcUa_Int32 nCount,         \
                                                                   OpcUa_Int32* pSize);
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_ENCODER_WRITE_TYPEDEFS)
#undef OPCUA_ENCODER_WRITE_TYPEDEFS

typedef OpcUa_StatusCode (OpcUa_Encoder_PfnWriteEncodeable)(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName,
                                                            OpcUa_Void* pValue, OpcUa_EncodeableType* pType,
                                                            OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnWriteEnumerated)(OpcUa_Handle hEncodeContext, const OpcUa_CharA* sFieldName,
                                                            OpcUa_Int32* pValue, OpcUa_EnumeratedType* pType,
                                                            OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnWriteEncodeableArray)(OpcUa_Handle hEncodeContext,
                                                                 const OpcUa_CharA* sFieldName, OpcUa_Void* pArray,
                                                                 OpcUa_Int32 nCount, OpcUa_EncodeableType* pType,
                                                                 OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnWriteEnumeratedArray)(OpcUa_Handle hEncodeContext,
                                                                 const OpcUa_CharA* sFieldName, OpcUa_Int32* pArray,
                                                                 OpcUa_Int32 nCount, OpcUa_EnumeratedType* pType,
                                                                 OpcUa_Int32* pSize);
typedef OpcUa_StatusCode (OpcUa_Encoder_PfnWriteMessage)(OpcUa_Handle hEncodeContext, OpcUa_Void* pMessage,
                                                         OpcUa_EncodeableType* pMessageType);

struct _OpcUa_Encoder
{
    OpcUa_Void* Handle;
    OpcUa_UInt32 EncoderType; /* OpcUa_EncoderType */
    OpcUa_Encoder_PfnOpen* Open;
    OpcUa_Encoder_PfnClose* Close;
    OpcUa_Encoder_PfnDelete* Delete;
    OpcUa_Encoder_PfnPushNamespace* PushNamespace;
    OpcUa_Encoder_PfnPopNamespace* PopNamespace;
#define OPCUA_ENCODER_WRITE_SLOT(xName, xType) OpcUa_Encoder_PfnWrite##xName* Write##xName;
    OPCUA_CODEC_BUILTIN_TYPES(OPCUA_ENCODER_WRITE_SLOT)
#undef OPCUA_ENCODER_WRITE_SLOT
    OpcUa_Encoder_PfnWriteEncodeable* WriteEncodeable;
    OpcUa_Encoder_PfnWriteEnumerated* WriteEnumerated;
#define OPCUA_ENCODER_WRITE_ARRAY_SLOT(xName, xType) OpcUa_Encoder_PfnWrite##xName##Array* Write##xName##Array;
    OPCUA_CODEC_BUILTIN_TYPES(OPCUA_ENCODER_WRITE_ARRAY_SLOT)
#undef OPCUA_ENCODER_WRITE_ARRAY_SLOT
    OpcUa_Encoder_PfnWriteEncodeableArray* WriteEncodeableArray;
    OpcUa_Encoder_PfnWriteEnumeratedArray* WriteEnumeratedArray;
    OpcUa_Encoder_PfnWriteMessage* WriteMessage;
};

static_assert(sizeof(OpcUa_Encoder) == OPCUA_ENCODER_SLOTS * sizeof(void*),
              "callers address the encoder record by slot position");

/* Closes the instance through the record's Close slot; nothing for a null
 * record or an empty slot. */
OPCUA_EXPORT OpcUa_Void OpcUa_Encoder_Close(OpcUa_Encoder* pEncoder, OpcUa_Handle* phEncodeContext);
/* Deletes the record through its Delete slot; nothing for a null pointer, a
 * null record or an empty slot. */
OPCUA_EXPORT OpcUa_Void OpcUa_Encoder_Delete(OpcUa_Encoder** ppEncoder);

OPCUA_END_EXTERN_C

#endif
