/* Sockets as the stack sees them: a handle whose record begins with a table
 * of six operations, reached through the dispatchers below, so that TLS
 * sockets can stand in for plain ones. Also the start and stop of the
 * network services. */
#ifndef OPCUA_P_SOCKET_H_
#define OPCUA_P_SOCKET_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void* OpcUa_Socket;
typedef OpcUa_Void* OpcUa_SocketManager;

/* Receives a socket's events (one bit each); the port is the socket's port
 * field, bIsSSL tells a TLS socket. The answer is ignored. */
typedef OpcUa_StatusCode (OpcUa_Socket_EventCallback)(OpcUa_Socket hSocket, OpcUa_UInt32 uintSocketEvent,
                                                      OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                      OpcUa_Boolean bIsSSL);

/* Start and stop the operating system's network services; the answer has its
 * low 16 bits cleared. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_InitializeNetwork(OpcUa_Void);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_CleanupNetwork(OpcUa_Void);

/* A dotted IPv4 text as an address in network order; 0 for null, all ones
 * for a text that is no such address. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_Socket_InetAddr(OpcUa_StringA sRemoteAddress);

/* Not built yet: each answers BadNotImplemented (Write answers -1 bytes). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                                  OpcUa_UInt32* pBytesRead);
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                              OpcUa_Boolean bBlock);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_Close(OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_GetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                                         OpcUa_UInt32 uiPeerInfoBufferSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_GetLastError(OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_SetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData);

OPCUA_END_EXTERN_C

#endif
