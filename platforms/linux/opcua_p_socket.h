/* Sockets as the stack sees them: a handle whose record begins with a table
 * of six operations, reached through the dispatchers below, so that TLS
 * sockets can stand in for plain ones. Also the start and stop of the
 * network services, the host name and byte order. */
#ifndef OPCUA_P_SOCKET_H_
#define OPCUA_P_SOCKET_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void* OpcUa_Socket;
typedef OpcUa_Void* OpcUa_SocketManager;

/* Socket events, one bit each; an event mask is a set of them and only its
 * low 11 bits are meaningful. */
#define OPCUA_SOCKET_NO_EVENT 0x0000
#define OPCUA_SOCKET_READ_EVENT 0x0001
#define OPCUA_SOCKET_WRITE_EVENT 0x0002
#define OPCUA_SOCKET_CLOSE_EVENT 0x0004
#define OPCUA_SOCKET_EXCEPT_EVENT 0x0008
#define OPCUA_SOCKET_TIMEOUT_EVENT 0x0010
#define OPCUA_SOCKET_SHUTDOWN_EVENT 0x0020
#define OPCUA_SOCKET_CONNECT_EVENT 0x0040
#define OPCUA_SOCKET_ACCEPT_EVENT 0x0080
#define OPCUA_SOCKET_RENEWLOOP_EVENT 0x0100
#define OPCUA_SOCKET_EVENT_MASK 0x07FF

/* Receives a socket's events (one bit each); the port is the socket's port
 * field, bIsSSL tells a TLS socket. The answer is ignored. */
typedef OpcUa_StatusCode (OpcUa_Socket_EventCallback)(OpcUa_Socket hSocket, OpcUa_UInt32 uintSocketEvent,
                                                      OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                      OpcUa_Boolean bIsSSL);

/* The six operations every socket record, plain or TLS, begins with. */
typedef struct _OpcUa_SocketServiceTable
{
    OpcUa_StatusCode (*SocketRead)(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                   OpcUa_UInt32* pBytesRead);
    OpcUa_Int32 (*SocketWrite)(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                               OpcUa_Boolean bBlock);
    OpcUa_StatusCode (*SocketClose)(OpcUa_Socket hSocket);
    OpcUa_StatusCode (*SocketGetPeerInfo)(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                          OpcUa_UInt32 uiPeerInfoBufferSize);
    OpcUa_StatusCode (*SocketGetLastError)(OpcUa_Socket hSocket);
    OpcUa_StatusCode (*SocketSetUserData)(OpcUa_Socket hSocket, OpcUa_Void* pvUserData);
} OpcUa_SocketServiceTable;

/* Start and stop the operating system's network services; the answer has its
 * low 16 bits cleared. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_InitializeNetwork(OpcUa_Void);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_CleanupNetwork(OpcUa_Void);

/* A dotted IPv4 text as an address in network order; 0 for null, all ones
 * for a text that is no such address. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_Socket_InetAddr(OpcUa_StringA sRemoteAddress);

/* The system's host name, cut to the buffer; Bad on failure or for a null
 * or empty buffer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_GetHostName(OpcUa_CharA* pBuffer, OpcUa_UInt32 uiBufferLength);

OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_Socket_NToHL(OpcUa_UInt32 netLong);
OPCUA_EXPORT OpcUa_UInt16 OpcUa_P_Socket_NToHS(OpcUa_UInt16 netShort);
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_Socket_HToNL(OpcUa_UInt32 hstLong);
OPCUA_EXPORT OpcUa_UInt16 OpcUa_P_Socket_HToNS(OpcUa_UInt16 hstShort);

/* The dispatchers: a null socket answers BadInvalidArgument (Write: -1);
 * otherwise the operation of the socket's own table runs. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_Read(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                                                  OpcUa_UInt32* pBytesRead);
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_Socket_Write(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize,
                                              OpcUa_Boolean bBlock);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_Close(OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_GetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                                         OpcUa_UInt32 uiPeerInfoBufferSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_GetLastError(OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_SetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData);

/* A record of the socket's owner kept in the socket itself, so that the
 * owner's event handler finds it without a look-up under a lock (the UA TCP
 * listener keeps the connection there). Only a socket manager's own sockets
 * keep one: for any other socket Set answers BadNotSupported and the record
 * read is null. The owner sets and clears it on the socket's own thread; the
 * slot's release clears it too, so a slot used again starts without one.
 * Clear leaves a record other than the one given in place. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_SetOwnerRecord(OpcUa_Socket hSocket, OpcUa_Void* pvRecord);
OPCUA_EXPORT OpcUa_Void OpcUa_P_Socket_ClearOwnerRecord(OpcUa_Socket hSocket, OpcUa_Void* pvRecord);
OPCUA_EXPORT OpcUa_Void* OpcUa_P_Socket_OwnerRecord(OpcUa_Socket hSocket);

/* An accepted socket's place among the connections its listener accepted
 * (1, 2, ...; wraps after 2^32): the order in which the system handed them
 * over, which with a thread per connection their accept events need not
 * keep. Compare two by their difference as a signed number. 0 for a socket
 * not accepted by a socket manager's listener. Read from the socket's own
 * accept event or later. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_Socket_AcceptOrder(OpcUa_Socket hSocket);

OPCUA_END_EXTERN_C

#endif
