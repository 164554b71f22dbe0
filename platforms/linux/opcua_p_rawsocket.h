/* The thin layer over BSD sockets beneath the socket manager: IPv4 and IPv6
 * TCP sockets with the platform's fixed options, binding, listening,
 * accepting, non-blocking connects, reads and writes, addresses and the
 * readiness waits. A raw socket is a system descriptor; -1 means none.
 * Nothing here keeps state, logs or prints. */
#ifndef OPCUA_P_RAWSOCKET_H_
#define OPCUA_P_RAWSOCKET_H_

#include <poll.h>
#include <sys/select.h>

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Int32 OpcUa_RawSocket;

#define OPCUA_P_SOCKET_INVALID (-1)
/* Receive and send buffer of every TCP socket made or accepted here. */
#define OPCUA_P_SOCKET_BUFFER_SIZE 65536
#define OPCUA_P_SOCKET_LISTEN_BACKLOG 128
/* The smallest buffer GetPeerInfo writes into. */
#define OPCUA_P_PEERINFO_MIN_SIZE 64

/* Nothing to start or stop on this platform: Good. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_InitializeNetwork(OpcUa_Void);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_CleanupNetwork(OpcUa_Void);

/* A dotted IPv4 text as an address in network order; 0 for null, all ones
 * for a text that is no such address. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_RawSocket_InetAddr(OpcUa_StringA sRemoteAddress);

/* An IPv4 stream socket with, in this order, no-delay (when asked), address
 * reuse (when asked) and 65536-byte receive and send buffers.
 * BadInvalidArgument for a null out; BadCommunicationError when the socket
 * cannot be made (out untouched) or an option fails (socket closed, out -1). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Create(OpcUa_RawSocket* pRawSocket, OpcUa_Boolean bNoDelay,
                                                       OpcUa_Boolean bReuseAddress);
/* The same for IPv6, then IPv6-only set to the flag (0 gives a dual-stack
 * socket that also serves IPv4 peers). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_CreateV6(OpcUa_RawSocket* pRawSocket, OpcUa_Boolean bNoDelay,
                                                         OpcUa_Boolean bReuseAddress, OpcUa_Boolean bV6Only);
/* A connected pair of local stream sockets; the first out gets the pair's
 * second end. Bad with both outs -1 on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_CreateSocketPair(OpcUa_RawSocket* pFirst, OpcUa_RawSocket* pSecond);
/* Clears (blocking) or sets (non-blocking) the descriptor's non-blocking
 * flag. BadInvalidArgument for -1, BadCommunicationError when the flags
 * cannot be read or written. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_SetBlockMode(OpcUa_RawSocket RawSocket, OpcUa_Boolean bBlocking);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Close(OpcUa_RawSocket RawSocket);

/* Binds to the IPv4 wildcard address. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Bind(OpcUa_RawSocket RawSocket, OpcUa_UInt16 uPort);
/* Binds to the dotted IPv4 host (null: the wildcard). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_BindEx(OpcUa_RawSocket RawSocket, OpcUa_StringA sHost,
                                                       OpcUa_UInt16 uPort);
/* Binds to the IPv6 host, which may end in '%' and a decimal scope id (null:
 * the wildcard). The host text is never changed. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_BindV6(OpcUa_RawSocket RawSocket, OpcUa_StringA sHost,
                                                       OpcUa_UInt16 uPort);
/* Listens with a backlog of 128. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Listen(OpcUa_RawSocket RawSocket);
/* One connection with no-delay (when asked), TCP defer-accept (when asked)
 * and 65536-byte buffers; -1 when nothing was accepted or an option failed. */
OPCUA_EXPORT OpcUa_RawSocket OpcUa_P_RawSocket_Accept(OpcUa_RawSocket RawSocket, OpcUa_Boolean bNoDelay,
                                                      OpcUa_Boolean bDeferAccept);
/* Starts an IPv4 connection; "localhost" means 127.0.0.1. BadInvalidArgument
 * for a text that is no dotted address (the socket is not touched),
 * BadWouldBlock while a non-blocking connect is under way,
 * BadCommunicationError for -1 or any other failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Connect(OpcUa_RawSocket RawSocket, OpcUa_UInt16 uPort,
                                                        OpcUa_StringA sHost);
/* The same for IPv6; "localhost" means ::1, an optional "%scope" suffix is
 * honoured, a text that does not convert gives BadCommunicationError. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_ConnectV6(OpcUa_RawSocket RawSocket, OpcUa_UInt16 uPort,
                                                          OpcUa_StringA sHost);
/* "address:port", "v6address:port" or "v6address%scope:port".
 * BadInvalidArgument for a buffer below 64 bytes, a null buffer or -1;
 * BadInternalError when the address cannot be read or written. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_GetPeerInfo(OpcUa_RawSocket RawSocket, OpcUa_CharA* achPeerInfoBuffer,
                                                            OpcUa_UInt32 uiPeerInfoBufferSize);
/* The local port in host order. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_GetLocalInfo(OpcUa_RawSocket RawSocket, OpcUa_UInt16* puPort);

/* One receive: the byte count, 0 when the peer closed, -1 on error (the
 * error number tells which); 0 for -1. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_RawSocket_Read(OpcUa_RawSocket RawSocket, OpcUa_Byte* pBuffer,
                                                OpcUa_UInt32 uBufferSize);
/* One send that never raises the broken-pipe signal: the bytes taken or -1;
 * 0 for -1. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_RawSocket_Write(OpcUa_RawSocket RawSocket, OpcUa_Byte* pBuffer,
                                                 OpcUa_UInt32 uBufferSize);
/* Waits on the system's fixed-size descriptor sets, restarting an
 * interrupted wait with the time left. Those sets cannot hold a descriptor
 * of FD_SETSIZE or more, so a highest descriptor beyond them answers
 * BadInvalidArgument instead of writing past the sets; so does a null set.
 * BadCommunicationError when the wait fails. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Select(OpcUa_RawSocket MaxFds, fd_set* pFdSetRead,
                                                       fd_set* pFdSetWrite, fd_set* pFdSetException,
                                                       OpcUa_UInt32 uTimeout);
/* The same wait over a descriptor array, without a ceiling on descriptor
 * numbers; the socket manager's loop uses it. Writes the number of ready
 * entries (0 when the time ran out). BadInvalidArgument for a null array
 * with entries or a null out, BadCommunicationError when the wait fails. */
OpcUa_StatusCode OpcUa_P_RawSocket_Poll(struct pollfd* pFds, OpcUa_UInt32 nFds, OpcUa_UInt32 uTimeout,
                                        OpcUa_UInt32* pnReady);
/* The calling thread's last system error number; the socket is not used. */
OPCUA_EXPORT OpcUa_Int32 OpcUa_P_RawSocket_GetLastError(OpcUa_RawSocket RawSocket);
/* Shuts the socket down in the given direction(s) (SHUT_RD, SHUT_WR,
 * SHUT_RDWR). EBADF, EINVAL: BadInvalidArgument; ENOTSOCK, ENOTCONN:
 * BadInvalidState; ENOBUFS: BadOutOfMemory; other: BadUnexpectedError. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_Shutdown(OpcUa_RawSocket RawSocket, OpcUa_Int iHow);

OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_RawSocket_NToHL(OpcUa_UInt32 netLong);
OPCUA_EXPORT OpcUa_UInt16 OpcUa_P_RawSocket_NToHS(OpcUa_UInt16 netShort);
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_RawSocket_HToNL(OpcUa_UInt32 hstLong);
OPCUA_EXPORT OpcUa_UInt16 OpcUa_P_RawSocket_HToNS(OpcUa_UInt16 hstShort);

/* A listening, non-blocking socket: null host: dual-stack IPv6, else IPv4;
 * a host with ':': IPv6 only; any other host: IPv4. Returns the descriptor,
 * or -1 with the failing step's status in the out (when given). */
OPCUA_EXPORT OpcUa_RawSocket OpcUa_P_Socket_CreateServer(OpcUa_StringA sHost, OpcUa_UInt16 uPort,
                                                         OpcUa_StatusCode* pStatus);
/* A non-blocking socket whose connection to host and remote port is under
 * way (an IPv6 socket for a host with ':'), bound to the local port when it
 * is not 0. Returns the descriptor with Good, or -1 with the failing status. */
OPCUA_EXPORT OpcUa_RawSocket OpcUa_P_Socket_CreateClient(OpcUa_UInt16 uLocalPort, OpcUa_UInt16 uRemotePort,
                                                         OpcUa_StringA sRemoteAddress, OpcUa_StatusCode* pStatus);

OPCUA_END_EXTERN_C

#endif
