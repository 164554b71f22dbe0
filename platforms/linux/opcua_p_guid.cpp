/*
 * Draws 16 random bytes, spreads them over the GUID's fields and then overwrites the bits that
 * mark version and variant.
 */
#include "opcua_p_guid.h"

#include "opcua_p_openssl.h"
#include <string.h>

OpcUa_Guid* OpcUa_P_Guid_Create(OpcUa_Guid* pGuid)
{
    if (pGuid == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    unsigned char bytes[16];
    if (!OpcUa_P_OpenSSL_RandomBytes(bytes, (OpcUa_UInt32)sizeof(bytes)))
    {
        return OpcUa_Null;
    }
    memcpy(&pGuid->Data1, bytes, 4);
    memcpy(&pGuid->Data2, bytes + 4, 2);
    memcpy(&pGuid->Data3, bytes + 6, 2);
    memcpy(pGuid->Data4, bytes + 8, 8);
    // The version sits in the top four bits of Data3: 0xABCD becomes 0x4BCD.
    pGuid->Data3 = (OpcUa_UInt16)((pGuid->Data3 & 0x0FFF) | 0x4000);
    // The top two bits become 10, the rest stays random: 0xFF turns into 0xBF.
    pGuid->Data4[0] = (OpcUa_Byte)((pGuid->Data4[0] & 0x3F) | 0x80);
    return pGuid;
}
