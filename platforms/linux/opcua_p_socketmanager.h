/* Socket managers: one select loop per manager serving its sockets and
 * delivering their events to the sockets' callbacks. */
#ifndef OPCUA_P_SOCKETMANAGER_H_
#define OPCUA_P_SOCKETMANAGER_H_

#include "opcua_platformdefs.h"
#include "opcua_p_socket.h"

OPCUA_BEGIN_EXTERN_C

/* Not built yet: each answers BadNotImplemented (Delete does nothing). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_Create(OpcUa_SocketManager* pSocketManager,
                                                           OpcUa_UInt32 nSockets, OpcUa_UInt32 nFlags);
OPCUA_EXPORT OpcUa_Void OpcUa_P_SocketManager_Delete(OpcUa_SocketManager* pSocketManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager,
                                                                 OpcUa_StringA sAddress,
                                                                 OpcUa_Boolean bListenOnAllInterfaces,
                                                                 OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                                 OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager,
                                                                 OpcUa_StringA sRemoteAddress,
                                                                 OpcUa_UInt16 uLocalPort,
                                                                 OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                                 OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager,
                                                                OpcUa_UInt32 uEvent, OpcUa_Boolean bAllManagers);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_ServeLoop(OpcUa_SocketManager hSocketManager,
                                                              OpcUa_UInt32 msecTimeout, OpcUa_Boolean bRunOnce);

OPCUA_END_EXTERN_C

#endif
