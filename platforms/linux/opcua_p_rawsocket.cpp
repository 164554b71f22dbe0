#include "opcua_p_rawsocket.h"

#include <arpa/inet.h>

OpcUa_StatusCode OpcUa_P_RawSocket_InitializeNetwork(OpcUa_Void)
{
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_RawSocket_CleanupNetwork(OpcUa_Void)
{
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_P_RawSocket_InetAddr(OpcUa_StringA sRemoteAddress)
{
    if (sRemoteAddress == OpcUa_Null)
    {
        return 0;
    }
    struct in_addr address;
    if (inet_pton(AF_INET, sRemoteAddress, &address) != 1)
    {
        return 0xFFFFFFFFU;
    }
    return (OpcUa_UInt32)address.s_addr;
}
