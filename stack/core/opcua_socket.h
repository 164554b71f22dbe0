/* The stack's socket managers and sockets over the platform call table.
 * Before the stack is initialised the status answers are BadInvalidState,
 * a write answers -1 and Delete does nothing. */
#ifndef OPCUA_SOCKET_H_
#define OPCUA_SOCKET_H_

#include "opcua_platformdefs.h"
#include "opcua_p_socket.h"
#include "opcua_p_socketmanager.h"

OPCUA_BEGIN_EXTERN_C

/* The flags of a server listener's socket manager in the mode the listener
 * chose when it opened: with bClientThreads (the listener's copy of
 * bTcpListener_ClientThreadsEnabled) a thread per accepted connection (one
 * no thread can be started for is refused), at most
 * iTcpListener_MaxClientThreads of them; without, one loop serves every
 * connection and the listening socket. *puConnections receives the most
 * connections the listener serves at a time in either mode (the same
 * setting; 0 or -1: 110), lowered to what the process's descriptor limit
 * allows (with a log record saying so). BadConfigurationError for a count
 * below -1, with a log record naming the listener kind and the value; the
 * flags are then 0. */
OpcUa_StatusCode OpcUa_SocketManager_ListenerFlags(const OpcUa_CharA* sListenerKind, OpcUa_Boolean bClientThreads,
                                                   OpcUa_UInt32* puFlags, OpcUa_UInt32* puConnections);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SocketManager_Create(OpcUa_SocketManager* pSocketManager, OpcUa_UInt32 nSockets,
                                                         OpcUa_UInt32 nFlags);
OPCUA_EXPORT OpcUa_Void OpcUa_SocketManager_Delete(OpcUa_SocketManager* pSocketManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager,
                                                               OpcUa_StringA sAddress,
                                                               OpcUa_Boolean bListenOnAllInterfaces,
                                                               OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                               OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager,
                                                               OpcUa_StringA sRemoteAddress, OpcUa_UInt16 uLocalPort,
                                                               OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                               OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uEvent,
                                                              OpcUa_Boolean bAllManagers);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SocketManager_Loop(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 msecTimeout,
                                                       OpcUa_Boolean bRunOnce);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                                OpcUa_UInt32* pBytesRead);
OPCUA_EXPORT OpcUa_Int32 OpcUa_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                            OpcUa_Boolean bBlock);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Socket_Close(OpcUa_Socket hSocket);
/* The peer's address and port as text, cut to the buffer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Socket_GetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                                       OpcUa_UInt32 uiPeerInfoBufferSize);
/* The status of the socket's last failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Socket_GetLastError(OpcUa_Socket hSocket);

OPCUA_END_EXTERN_C

#endif
