/*
 * Works out how a listener's socket manager should run and forwards the socket manager and socket
 * operations to the platform's call table. A listener first turns its threading mode and the
 * configured connection count into a flags word and a limit, which are then available for creating
 * the manager. The remaining functions are stateless wrappers: each runs one table entry, or gives
 * a fixed failure answer when there is no table.
 */
#include "opcua_socket.h"

#include "nalto_log.h"
#include "opcua_platform_access.h"
#include "opcua_proxystub.h"

using OpcUaPlatform::call;

// Both outputs are written before any check, so neither pointer may be null, and both stay 0 when
// the configuration is refused. The order inside matters: default, range check, descriptor bound,
// then flags built from the final count.
OpcUa_StatusCode OpcUa_SocketManager_ListenerFlags(const OpcUa_CharA* sListenerKind, OpcUa_Boolean bClientThreads,
                                                   OpcUa_UInt32* puFlags, OpcUa_UInt32* puConnections)
{
    *puFlags = 0;
    *puConnections = 0;
    // Taken once, so that the descriptor bound, the slot for the listening socket and the flags
    // all follow the same mode.
    const bool bThreads = bClientThreads != OpcUa_False;
    OpcUa_Int32 iCount = OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxClientThreads;
    // 0 and -1 both mean "not set" here and take the platform's default; this has to come before
    // the range check, which would refuse them.
    if (iCount == 0 || iCount == -1)
    {
        iCount = OPCUA_P_SOCKETMANAGER_MAX_SOCKETS;
    }
    // Only -2 and below still get here. They must be refused before the cast to unsigned further
    // down, where -2 would turn into 4294967294 and simply be lowered to the bound like any large
    // count.
    if (iCount < 1)
    {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  sListenerKind << " listener not opened: iTcpListener_MaxClientThreads is " << iCount
                                << ", below 1");
        return OpcUa_BadConfigurationError;
    }
    /* Each connection holds descriptors: beyond the process's limit accepts
     * would fail at random, so the count is held to what the limit allows. */
    OpcUa_UInt32 uBound = OpcUa_P_SocketManager_MaxConnections(bThreads ? OpcUa_True : OpcUa_False);
    // With a bound of 50, the single loop serves 49 connections, while the threaded mode keeps all
    // 50. A bound of 1 is not reduced, so one connection is still served, and a bound of 0 cannot
    // wrap round.
    if (!bThreads && uBound > 1)
    {
        /* one loop for all: the listening socket takes a slot too */
        --uBound;
    }
    OpcUa_UInt32 uCount = (OpcUa_UInt32)iCount;
    // Too large a count is lowered, not refused: 200 configured against a bound of 49 logs the
    // warning and goes on with 49, and the function still returns Good.
    if (uCount > uBound)
    {
        // The count logged is the one after the default was applied, so a setting of 0 or -1 shows
        // up as the default.
        NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core,
                  sListenerKind << " listener: iTcpListener_MaxClientThreads is " << iCount
                                << ", more connections than the descriptor limit (RLIMIT_NOFILE) allows; it serves "
                                << uBound);
        uCount = uBound;
    }
    *puConnections = uCount;
    // The thread limit travels inside the flags word, so it must be the lowered count. In the
    // single-loop mode the flags stay 0 and *puConnections alone carries the limit.
    if (bThreads)
    {
        *puFlags = OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_REFUSE_ON_NO_THREAD |
                   OPCUA_SOCKET_CONNECTION_THREADS(uCount);
    }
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
        // Any nonzero flag is turned into exactly OpcUa_True, so the platform sees one of two
        // values even if a caller passes, say, 5. The other wrappers with a Boolean argument do
        // the same.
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
    // The result is a signed number and not a status, so the answer without a call table is -1; a
    // status constant here would escape a caller that tests for -1.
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
