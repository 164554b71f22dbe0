/*
 * Fills and clears the record of limits that an encoder or decoder works under. Initialize zeroes
 * the whole record, so it must run before the caller sets the table pointers or flags.
 */
#include "opcua_messagecontext.h"

#include <string.h>

#include "opcua_proxystub.h"

OpcUa_Void OpcUa_MessageContext_Initialize(OpcUa_MessageContext* pContext)
{
    if (pContext == OpcUa_Null)
    {
        return;
    }
    memset(pContext, 0, sizeof(*pContext));
    // The limits are copied below, so later changes to the global configuration do not reach a
    // context that is already initialised.
    const OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    pContext->MaxArrayLength = (OpcUa_UInt32)config.iSerializer_MaxArrayLength;
    pContext->MaxStringLength = (OpcUa_UInt32)config.iSerializer_MaxStringLength;
    pContext->MaxByteStringLength = (OpcUa_UInt32)config.iSerializer_MaxByteStringLength;
    pContext->MaxMessageLength = (OpcUa_UInt32)config.iSerializer_MaxMessageSize;
    pContext->MaxRecursionDepth = (OpcUa_UInt32)config.iSerializer_MaxRecursionDepth;
    // Widened to 64 bits before multiplying: a message size of 268435456 times 16 would wrap to 0
    // in 32 bits, which means no limit. A size of 0 stays 0.
    pContext->MaxDecodedMemory = (OpcUa_UInt64)pContext->MaxMessageLength * OPCUA_MESSAGECONTEXT_DECODED_MEMORY_FACTOR;
}

OpcUa_Void OpcUa_MessageContext_Clear(OpcUa_MessageContext* pContext)
{
    if (pContext != OpcUa_Null)
    {
        memset(pContext, 0, sizeof(*pContext));
    }
}
