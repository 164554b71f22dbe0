/* The decoder interface record: 62 slots laid out as the encoder's, with
 * read operations in place of write operations. An encoding's Create makes a
 * template record; Open makes an instance of it bound to one stream and one
 * message context, handed out as a handle that the read operations take
 * first. */
#ifndef OPCUA_DECODER_H_
#define OPCUA_DECODER_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_encodeableobject.h"
#include "opcua_enumeratedtype.h"
#include "opcua_messagecontext.h"
#include "opcua_stream.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_DECODER_SLOTS 62

typedef enum _OpcUa_DecoderType
{
    OpcUa_DecoderType_Binary = 0
} OpcUa_DecoderType;

typedef struct _OpcUa_Decoder OpcUa_Decoder;

typedef OpcUa_StatusCode (OpcUa_Decoder_PfnOpen)(OpcUa_Decoder* pDecoder, OpcUa_InputStream* pIstrm,
                                                 OpcUa_MessageContext* pContext, OpcUa_Handle* phDecodeContext);
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnClose)(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext);
typedef OpcUa_Void (OpcUa_Decoder_PfnDelete)(OpcUa_Decoder** ppDecoder);
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnPushNamespace)(OpcUa_Handle hDecodeContext, OpcUa_String* pNamespaceUri);
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnPopNamespace)(OpcUa_Handle hDecodeContext);

/* Scalar readers fill the caller's record; array readers hand out a new
 * element array and its count. */
#define OPCUA_DECODER_READ_TYPEDEFS(xName, xType)                                                             \
    typedef OpcUa_StatusCode(OpcUa_Decoder_PfnRead##xName)(OpcUa_Handle hDecodeContext,                       \
                                                           const OpcUa_CharA* sFieldName, xType* pValue);     \
    typedef OpcUa_StatusCode(OpcUa_Decoder_PfnRead##xName##Array)(OpcUa_Handle hDecodeContext,                \
                                                                  const OpcUa_CharA* sFieldName,              \
                                                                  xType** ppArray, OpcUa_Int32* pCount);
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_DECODER_READ_TYPEDEFS)
#undef OPCUA_DECODER_READ_TYPEDEFS

typedef OpcUa_StatusCode (OpcUa_Decoder_PfnReadEncodeable)(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName,
                                                           OpcUa_EncodeableType* pType, OpcUa_Void* pValue);
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnReadEnumerated)(OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName,
                                                           OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue);
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnReadEncodeableArray)(OpcUa_Handle hDecodeContext,
                                                                const OpcUa_CharA* sFieldName,
                                                                OpcUa_EncodeableType* pType, OpcUa_Void** ppArray,
                                                                OpcUa_Int32* pCount);
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnReadEnumeratedArray)(OpcUa_Handle hDecodeContext,
                                                                const OpcUa_CharA* sFieldName,
                                                                OpcUa_EnumeratedType* pType, OpcUa_Int32** ppArray,
                                                                OpcUa_Int32* pCount);
/* *ppMessageType: in the expected type (or null), out the type read. */
typedef OpcUa_StatusCode (OpcUa_Decoder_PfnReadMessage)(OpcUa_Handle hDecodeContext,
                                                        OpcUa_EncodeableType** ppMessageType, OpcUa_Void** ppMessage);

struct _OpcUa_Decoder
{
    OpcUa_Void* Handle;
    OpcUa_UInt32 DecoderType; /* OpcUa_DecoderType */
    OpcUa_Decoder_PfnOpen* Open;
    OpcUa_Decoder_PfnClose* Close;
    OpcUa_Decoder_PfnDelete* Delete;
    OpcUa_Decoder_PfnPushNamespace* PushNamespace;
    OpcUa_Decoder_PfnPopNamespace* PopNamespace;
#define OPCUA_DECODER_READ_SLOT(xName, xType) OpcUa_Decoder_PfnRead##xName* Read##xName;
    OPCUA_CODEC_BUILTIN_TYPES(OPCUA_DECODER_READ_SLOT)
#undef OPCUA_DECODER_READ_SLOT
    OpcUa_Decoder_PfnReadEncodeable* ReadEncodeable;
    OpcUa_Decoder_PfnReadEnumerated* ReadEnumerated;
#define OPCUA_DECODER_READ_ARRAY_SLOT(xName, xType) OpcUa_Decoder_PfnRead##xName##Array* Read##xName##Array;
    OPCUA_CODEC_BUILTIN_TYPES(OPCUA_DECODER_READ_ARRAY_SLOT)
#undef OPCUA_DECODER_READ_ARRAY_SLOT
    OpcUa_Decoder_PfnReadEncodeableArray* ReadEncodeableArray;
    OpcUa_Decoder_PfnReadEnumeratedArray* ReadEnumeratedArray;
    OpcUa_Decoder_PfnReadMessage* ReadMessage;
};

static_assert(sizeof(OpcUa_Decoder) == OPCUA_DECODER_SLOTS * sizeof(void*),
              "callers address the decoder record by slot position");

/* Closes the instance through the record's Close slot; nothing for a null
 * record or an empty slot. */
OPCUA_EXPORT OpcUa_Void OpcUa_Decoder_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext);
/* Deletes the record through its Delete slot; nothing for a null pointer, a
 * null record or an empty slot. */
OPCUA_EXPORT OpcUa_Void OpcUa_Decoder_Delete(OpcUa_Decoder** ppDecoder);

OPCUA_END_EXTERN_C

#endif
