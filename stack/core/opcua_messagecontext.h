/* What one encoder or decoder instance uses beyond the bytes: the namespace
 * URI table, the known types and the serializer limits. */
#ifndef OPCUA_MESSAGECONTEXT_H_
#define OPCUA_MESSAGECONTEXT_H_

#include "opcua_platformdefs.h"
#include "opcua_encodeableobject.h"
#include "opcua_stringtable.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_MessageContext
{
    OpcUa_StringTable* NamespaceUris;          /* not owned */
    OpcUa_EncodeableTypeTable* KnownTypes;     /* not owned */
    OpcUa_Boolean AlwaysCheckLengths;          /* the encoder always computes body sizes */
    /* 0 means no limit to the codec */
    OpcUa_UInt32 MaxArrayLength;
    OpcUa_UInt32 MaxStringLength;
    OpcUa_UInt32 MaxByteStringLength;
    OpcUa_UInt32 MaxMessageLength;
    OpcUa_UInt32 MaxRecursionDepth;
    /* the bytes that one decoder instance (one message) may allocate in
     * total, whatever each array and string may claim on its own; 0 means
     * no limit */
    OpcUa_UInt64 MaxDecodedMemory;
    /* the decoder carves the message's short texts from shared blocks
     * (OpcUa_TextBlock) instead of allocating each; off by default */
    OpcUa_Boolean PackTexts;
} OpcUa_MessageContext;

/* What a message of the maximum message size may allocate by default: the
 * records of a real message take at most about 11 times its encoded bytes
 * (status-only DataValues), so this many times stays clear of them while a
 * message built only to swell in memory is refused. */
#define OPCUA_MESSAGECONTEXT_DECODED_MEMORY_FACTOR 16U

/* No tables, the flag off and the five limits from the stack configuration;
 * the caller then points the context at its two tables. The bound on decoded
 * memory is OPCUA_MESSAGECONTEXT_DECODED_MEMORY_FACTOR times the maximum
 * message size, or no bound when the message size has none. */
OPCUA_EXPORT OpcUa_Void OpcUa_MessageContext_Initialize(OpcUa_MessageContext* pContext);
/* Every field zero. */
OPCUA_EXPORT OpcUa_Void OpcUa_MessageContext_Clear(OpcUa_MessageContext* pContext);

OPCUA_END_EXTERN_C

#endif
