#include "opcua_p_socketmanager.h"

OpcUa_StatusCode OpcUa_P_SocketManager_Create(OpcUa_SocketManager* pSocketManager, OpcUa_UInt32 nSockets,
                                              OpcUa_UInt32 nFlags)
{
    (void)pSocketManager;
    (void)nSockets;
    (void)nFlags;
    return OpcUa_BadNotImplemented;
}

OpcUa_Void OpcUa_P_SocketManager_Delete(OpcUa_SocketManager* pSocketManager)
{
    (void)pSocketManager;
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress,
                                                    OpcUa_Boolean bListenOnAllInterfaces,
                                                    OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    (void)hSocketManager;
    (void)sAddress;
    (void)bListenOnAllInterfaces;
    (void)pfnSocketCallBack;
    (void)pCallbackData;
    (void)pSocket;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress,
                                                    OpcUa_UInt16 uLocalPort,
                                                    OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    (void)hSocketManager;
    (void)sRemoteAddress;
    (void)uLocalPort;
    (void)pfnSocketCallBack;
    (void)pCallbackData;
    (void)pSocket;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uEvent,
                                                   OpcUa_Boolean bAllManagers)
{
    (void)hSocketManager;
    (void)uEvent;
    (void)bAllManagers;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_SocketManager_ServeLoop(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 msecTimeout,
                                                 OpcUa_Boolean bRunOnce)
{
    (void)hSocketManager;
    (void)msecTimeout;
    (void)bRunOnce;
    return OpcUa_BadNotImplemented;
}
