/* The OPC UA binary decoder behind the decoder record, and the stand-alone
 * readers of single scalars from a stream.
 *
 * Every length that comes off the wire is checked before anything is
 * allocated for it: against the message context's limits, and against the
 * bytes that can still be on the stream (exactly for a memory stream, else
 * the maximum message size less what was read), and every block counts
 * against the context's bound on what one instance may allocate in all
 * (MaxDecodedMemory). Structures, Variants and
 * inner DiagnosticInfos nest at most the maximum recursion depth plus one
 * levels. A failed read leaves its target cleared; the stream stays where
 * reading stopped. */
#ifndef OPCUA_BINARYDECODER_H_
#define OPCUA_BINARYDECODER_H_

#include "opcua_platformdefs.h"
#include "opcua_decoder.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_BINARYDECODER_SANITY_CHECK 0x032150D3U

/* However deep the context allows, structures, Variants and DiagnosticInfos
 * never nest deeper than this: every level takes stack. */
#define OPCUA_BINARYDECODER_MAX_NESTING 1000U

/* The state in slot 0 of a decoder record. */
typedef struct _OpcUa_BinaryDecoder
{
    OpcUa_UInt32 SanityCheck;      /* OPCUA_BINARYDECODER_SANITY_CHECK */
    OpcUa_InputStream* Istrm;      /* null in a template */
    OpcUa_MessageContext* Context; /* null in a template */
    OpcUa_Boolean Closed;          /* a template (1) or an instance (0) */
    OpcUa_UInt32 RecursionDepth;   /* current nesting depth, 0 between top-level reads */
    OpcUa_UInt64 BytesRead;        /* by this instance */
    /* bytes that elements of arrays being read still need at the least:
     * what a nested length may claim is what is left beyond them */
    OpcUa_UInt64 BytesPromised;
    /* bytes allocated by this instance, freed or not: bounded by the
     * context's MaxDecodedMemory */
    OpcUa_UInt64 BytesAllocated;
    /* the block that short texts are carved from when the context packs
     * texts; the instance's hold on it goes when it is closed */
    struct _OpcUa_TextBlock* TextBlock;
} OpcUa_BinaryDecoder;

/* A new template. BadInvalidArgument for a null out, BadOutOfMemory. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_Create(OpcUa_Decoder** ppDecoder);
/* An instance on the stream with the context, depth 0. BadInvalidArgument
 * for null arguments or a foreign template, BadInvalidState when the
 * template is an instance, BadOutOfMemory. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_Open(OpcUa_Decoder* pDecoder, OpcUa_InputStream* pIstrm,
                                                       OpcUa_MessageContext* pContext, OpcUa_Handle* phDecodeContext);
/* Frees the instance and nulls the caller's handle. BadInvalidArgument for a
 * foreign template or a handle that is not an instance of a binary decoder. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_Close(OpcUa_Decoder* pDecoder, OpcUa_Handle* phDecodeContext);
OPCUA_EXPORT OpcUa_Void OpcUa_BinaryDecoder_Delete(OpcUa_Decoder** ppDecoder);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_PushNamespace(OpcUa_Handle hDecodeContext,
                                                                OpcUa_String* pNamespaceUri);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_PopNamespace(OpcUa_Handle hDecodeContext);

/* The scalar and array readers of the 25 built-in types. Arrays: length -1
 * is the null array (null, count 0), length 0 an empty block. */
#define OPCUA_BINARYDECODER_DECLARE_READ(xName, xType)                                                       \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_Read##xName(                                           \
        OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName, xType* pValue);                          \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_Read##xName##Array(                                    \
        OpcUa_Handle hDecodeContext, const OpcUa_CharA* sFieldName, xType** ppArray, OpcUa_Int32* pCount);
OPCUA_CODEC_BUILTIN_TYPES(OPCUA_BINARYDECODER_DECLARE_READ)
#undef OPCUA_BINARYDECODER_DECLARE_READ

/* A structure into the caller's record through its type's Decode: one
 * nesting level. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEncodeable(OpcUa_Handle hDecodeContext,
                                                                 const OpcUa_CharA* sFieldName,
                                                                 OpcUa_EncodeableType* pType, OpcUa_Void* pValue);
/* An Int32 that must be a member of the enumeration; a non-member becomes
 * the member "Invalid", or fails with BadInvalidArgument (value 0). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEnumerated(OpcUa_Handle hDecodeContext,
                                                                 const OpcUa_CharA* sFieldName,
                                                                 OpcUa_EnumeratedType* pType, OpcUa_Int32* pValue);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEncodeableArray(OpcUa_Handle hDecodeContext,
                                                                      const OpcUa_CharA* sFieldName,
                                                                      OpcUa_EncodeableType* pType,
                                                                      OpcUa_Void** ppArray, OpcUa_Int32* pCount);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadEnumeratedArray(OpcUa_Handle hDecodeContext,
                                                                      const OpcUa_CharA* sFieldName,
                                                                      OpcUa_EnumeratedType* pType,
                                                                      OpcUa_Int32** ppArray, OpcUa_Int32* pCount);
/* A type id (numeric, namespace 0) and the message of that type, which must
 * be the expected type when one is passed in or else a known type. Out: the
 * type and the new message; both null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadMessage(OpcUa_Handle hDecodeContext,
                                                              OpcUa_EncodeableType** ppMessageType,
                                                              OpcUa_Void** ppMessage);
/* ReadMessage with a block the caller offers for the message's record: one
 * of uBlockSize bytes from OpcUa_Memory_Alloc, or none (ppBlock or *ppBlock
 * null). When the message's type has room in it, the record is made there
 * (zeroed and initialised as OpcUa_EncodeableObject_Create leaves one) and
 * *ppBlock is nulled: the block is the record's from then on, freed with it
 * by OpcUa_EncodeableObject_Delete, by this function itself when the read
 * fails. Else *ppBlock stays the caller's and the record is allocated. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadMessageInto(OpcUa_Handle hDecodeContext,
                                                                  OpcUa_EncodeableType** ppMessageType,
                                                                  OpcUa_Void** ppMessage, OpcUa_Void** ppBlock,
                                                                  OpcUa_UInt32 uBlockSize);

/* One value straight from a stream. BadInvalidArgument for a null stream or
 * out; fewer bytes than the value needs: BadNotSupported, or the stream's
 * own status when it had none left. */
#define OPCUA_BINARYDECODE_DECLARE(xType)                                                                    \
    OPCUA_EXPORT OpcUa_StatusCode OpcUa_##xType##_BinaryDecode(OpcUa_##xType* pValue, OpcUa_InputStream* pIstrm);
OPCUA_BINARYDECODE_DECLARE(Boolean)
OPCUA_BINARYDECODE_DECLARE(SByte)
OPCUA_BINARYDECODE_DECLARE(Byte)
OPCUA_BINARYDECODE_DECLARE(Int16)
OPCUA_BINARYDECODE_DECLARE(UInt16)
OPCUA_BINARYDECODE_DECLARE(Int32)
OPCUA_BINARYDECODE_DECLARE(UInt32)
OPCUA_BINARYDECODE_DECLARE(Int64)
OPCUA_BINARYDECODE_DECLARE(UInt64)
OPCUA_BINARYDECODE_DECLARE(Float)
OPCUA_BINARYDECODE_DECLARE(Double)
OPCUA_BINARYDECODE_DECLARE(DateTime)
OPCUA_BINARYDECODE_DECLARE(Guid)
#undef OPCUA_BINARYDECODE_DECLARE
/* uMaxLength 0: no limit. A length over it, or negative other than -1, is
 * refused before anything is allocated. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_String_BinaryDecode(OpcUa_String* pValue, OpcUa_UInt32 uMaxLength,
                                                        OpcUa_InputStream* pIstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ByteString_BinaryDecode(OpcUa_ByteString* pValue, OpcUa_UInt32 uMaxLength,
                                                            OpcUa_InputStream* pIstrm);

OPCUA_END_EXTERN_C

#endif
