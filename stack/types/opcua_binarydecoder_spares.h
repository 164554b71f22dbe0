/* Spare blocks for the binary decoder's messages: blocks that one decoded
 * message's record owned directly, kept by its reader (the server endpoint
 * keeps them with the request record it keeps) and offered to the next
 * message, so that a small request takes no block of the heap for its
 * header's token bytes or its arrays.
 *
 * A spare is an ordinary block of OpcUa_Memory_Alloc; the record that takes
 * one owns it as any other block it owns (freed by its type's Clear, or by
 * whoever took the record over), so nothing about a record read with spares
 * differs from one read without. */
#ifndef OPCUA_BINARYDECODER_SPARES_H_
#define OPCUA_BINARYDECODER_SPARES_H_

#include "opcua_platformdefs.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"

OPCUA_BEGIN_EXTERN_C

/* The most spares a set holds */
#define OPCUA_BINARYDECODER_SPARES 3U
/* The largest block kept as a spare */
#define OPCUA_BINARYDECODER_SPARE_MAX 1024U

/* Blocks[i] (null where none) holds at least Sizes[i] bytes. */
typedef struct _OpcUa_BinaryDecoderSpares
{
    OpcUa_Void* Blocks[OPCUA_BINARYDECODER_SPARES];
    OpcUa_UInt32 Sizes[OPCUA_BINARYDECODER_SPARES];
} OpcUa_BinaryDecoderSpares;

/* OpcUa_BinaryDecoder_ReadMessageInto, with spare blocks (pSpares may be
 * null): a block that the record owns directly (an array of the record, the
 * bytes of a ByteString or an opaque NodeId of the record or of a structure
 * it holds by value: the request header's token) is the smallest spare that
 * holds it, when one does, instead of a new one; the spare's entry is
 * emptied and the block counted against the context's bounds as one
 * allocated. The spares left are still the caller's, also after a failure
 * (a spare taken then went with the record). Only the decoder's own readers
 * take spares, not a replaced slot or a type's own Decode. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_BinaryDecoder_ReadMessageWithSpares(OpcUa_Handle hDecodeContext,
                                                                        OpcUa_EncodeableType** ppMessageType,
                                                                        OpcUa_Void** ppMessage, OpcUa_Void** ppBlock,
                                                                        OpcUa_UInt32 uBlockSize,
                                                                        OpcUa_BinaryDecoderSpares* pSpares);

/* The type's Clear of the message, but first the blocks the record owns
 * directly (those ReadMessageWithSpares may take spares for; empty ones
 * aside) go into the empty entries of pSpares while there are any and they
 * are at most OPCUA_BINARYDECODER_SPARE_MAX bytes (an array's elements
 * released first); the others go with the rest. A type without a known
 * field list, or pSpares null: only its Clear. Nothing for a null type or
 * message. */
OPCUA_EXPORT OpcUa_Void OpcUa_BinaryDecoder_ClearMessageKeeping(OpcUa_EncodeableType* pType, OpcUa_Void* pMessage,
                                                                OpcUa_BinaryDecoderSpares* pSpares);

/* Frees every spare and empties its entry; nothing for null. */
OPCUA_EXPORT OpcUa_Void OpcUa_BinaryDecoder_FreeSpares(OpcUa_BinaryDecoderSpares* pSpares);

OPCUA_END_EXTERN_C

#endif
