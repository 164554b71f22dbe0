#include "opcua_socket.h"

#include "nalto_log.h"
#include "opcua_platform_access.h"
#include "opcua_proxystub.h"

using OpcUaPlatform::call;

OpcUa_StatusCode OpcUa_SocketManager_ListenerFlags(const OpcUa_CharA* sListenerKind, OpcUa_UInt32* puFlags)
{
    *puFlags = 0;
    if (!OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled)
    {
        return OpcUa_Good;
    }
    OpcUa_Int32 iThreads = OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads;
    if (iThreads == 0 || iThreads == -1)
    {
        iThreads = OPCUA_P_SOCKETMANAGER_MAX_SOCKETS;
    }
    if (iThreads < 1 || iThreads > OPCUA_P_SOCKETMANAGER_MAX_SOCKETS)
    {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  sListenerKind << " listener not opened: iTcpListener_MaxClientThreads is " << iThreads
                                << ", outside 1 to " << OPCUA_P_SOCKETMANAGER_MAX_SOCKETS);
        return OpcUa_BadConfigurationError;
    }
    *puFlags = OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD |
               OPCUA_SOCKET_CONNECTION_THREADS(iThreads);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SocketManager_Create(OpcUa_SocketManager* pSocketManager, OpcUa_UInt32 nSockets,
                                            OpcUa_UInt32 nFlags)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerCreate(pSocketManager, nSockets, nFlags);
    });
}

OpcUa_Void OpcUa_SocketManager_Delete(OpcUa_SocketManager* pSocketManager)
{
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.SocketManagerDelete(pSocketManager); });
}

OpcUa_StatusCode OpcUa_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress,
                                                  OpcUa_Boolean bListenOnAllInterfaces,
                                                  OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                  OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerCreateServer(hSocketManager, sAddress, bListenOnAllInterfaces ? OpcUa_True : OpcUa_False,
                                           pfnSocketCallBack, pCallbackData, pSocket);
    });
}

OpcUa_StatusCode OpcUa_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress,
                                                  OpcUa_UInt16 uLocalPort,
                                                  OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                  OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerCreateClient(hSocketManager, sRemoteAddress, uLocalPort, pfnSocketCallBack,
                                           pCallbackData, pSocket);
    });
}

OpcUa_StatusCode OpcUa_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uEvent,
                                                 OpcUa_Boolean bAllManagers)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerSignalEvent(hSocketManager, uEvent, bAllManagers ? OpcUa_True : OpcUa_False);
    });
}

OpcUa_StatusCode OpcUa_SocketManager_Loop(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 msecTimeout,
                                          OpcUa_Boolean bRunOnce)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerServeLoop(hSocketManager, msecTimeout, bRunOnce ? OpcUa_True : OpcUa_False);
    });
}

OpcUa_StatusCode OpcUa_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                   OpcUa_UInt32* pBytesRead)
{
    return call(OpcUa_BadInvalidState,
                [&](OpcUa_Port_CallTable& t) { return t.SocketRead(hSocket, pBuffer, nBufferSize, pBytesRead); });
}

OpcUa_Int32 OpcUa_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                               OpcUa_Boolean bBlock)
{
    return call(-1, [&](OpcUa_Port_CallTable& t) {
        return t.SocketWrite(hSocket, pBuffer, uBufferSize, bBlock ? OpcUa_True : OpcUa_False);
    });
}

OpcUa_StatusCode OpcUa_Socket_Close(OpcUa_Socket hSocket)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) { return t.SocketClose(hSocket); });
}

OpcUa_StatusCode OpcUa_Socket_GetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                          OpcUa_UInt32 uiPeerInfoBufferSize)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketGetPeerInfo(hSocket, achPeerInfoBuffer, uiPeerInfoBufferSize);
    });
}

OpcUa_StatusCode OpcUa_Socket_GetLastError(OpcUa_Socket hSocket)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) { return t.SocketGetLastError(hSocket); });
}
