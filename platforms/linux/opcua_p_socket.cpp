#include "opcua_p_socket.h"

#include "opcua_p_rawsocket.h"

OpcUa_StatusCode OpcUa_P_Socket_InitializeNetwork(OpcUa_Void)
{
    OpcUa_StatusCode uStatus = OpcUa_P_RawSocket_InitializeNetwork();
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_P_Socket_CleanupNetwork();
    }
    return uStatus & 0xFFFF0000U;
}

OpcUa_StatusCode OpcUa_P_Socket_CleanupNetwork(OpcUa_Void)
{
    return OpcUa_P_RawSocket_CleanupNetwork() & 0xFFFF0000U;
}

OpcUa_UInt32 OpcUa_P_Socket_InetAddr(OpcUa_StringA sRemoteAddress)
{
    return OpcUa_P_RawSocket_InetAddr(sRemoteAddress);
}

OpcUa_StatusCode OpcUa_P_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                     OpcUa_UInt32* pBytesRead)
{
    (void)hSocket;
    (void)pBuffer;
    (void)nBufferSize;
    (void)pBytesRead;
    return OpcUa_BadNotImplemented;
}

OpcUa_Int32 OpcUa_P_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                 OpcUa_Boolean bBlock)
{
    (void)hSocket;
    (void)pBuffer;
    (void)uBufferSize;
    (void)bBlock;
    return -1;
}

OpcUa_StatusCode OpcUa_P_Socket_Close(OpcUa_Socket hSocket)
{
    (void)hSocket;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_Socket_GetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                            OpcUa_UInt32 uiPeerInfoBufferSize)
{
    (void)hSocket;
    (void)achPeerInfoBuffer;
    (void)uiPeerInfoBufferSize;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_Socket_GetLastError(OpcUa_Socket hSocket)
{
    (void)hSocket;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_Socket_SetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData)
{
    (void)hSocket;
    (void)pvUserData;
    return OpcUa_BadNotImplemented;
}
