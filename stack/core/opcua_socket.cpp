#include "opcua_socket.h"

#include "opcua_proxystub.h"

OpcUa_StatusCode OpcUa_SocketManager_Create(OpcUa_SocketManager* pSocketManager, OpcUa_UInt32 nSockets,
                                            OpcUa_UInt32 nFlags)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketManagerCreate(pSocketManager, nSockets, nFlags)
                                : OpcUa_BadInvalidState;
}

OpcUa_Void OpcUa_SocketManager_Delete(OpcUa_SocketManager* pSocketManager)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        pTable->SocketManagerDelete(pSocketManager);
    }
}

OpcUa_StatusCode OpcUa_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress,
                                                  OpcUa_Boolean bListenOnAllInterfaces,
                                                  OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                  OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null
               ? pTable->SocketManagerCreateServer(hSocketManager, sAddress, bListenOnAllInterfaces ? 1 : 0,
                                                   pfnSocketCallBack, pCallbackData, pSocket)
               : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress,
                                                  OpcUa_UInt16 uLocalPort,
                                                  OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                  OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketManagerCreateClient(hSocketManager, sRemoteAddress, uLocalPort,
                                                                    pfnSocketCallBack, pCallbackData, pSocket)
                                : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uEvent,
                                                 OpcUa_Boolean bAllManagers)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketManagerSignalEvent(hSocketManager, uEvent, bAllManagers ? 1 : 0)
                                : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_SocketManager_Loop(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 msecTimeout,
                                          OpcUa_Boolean bRunOnce)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketManagerServeLoop(hSocketManager, msecTimeout, bRunOnce ? 1 : 0)
                                : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                   OpcUa_UInt32* pBytesRead)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketRead(hSocket, pBuffer, nBufferSize, pBytesRead) : OpcUa_BadInvalidState;
}

OpcUa_Int32 OpcUa_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                               OpcUa_Boolean bBlock)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketWrite(hSocket, pBuffer, uBufferSize, bBlock ? 1 : 0) : -1;
}

OpcUa_StatusCode OpcUa_Socket_Close(OpcUa_Socket hSocket)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SocketClose(hSocket) : OpcUa_BadInvalidState;
}
