/* The UA TCP client connection: one TCP socket to a server's "opc.tcp:"
 * endpoint, the HEL/ACK handshake, every received chunk handed to the owner
 * through its notify callback, and an output stream per request message.
 *
 * Buffer sizes follow OPC UA Part 6: the client sends chunks no larger than
 * the ACK's ReceiveBufferSize and accepts chunks up to the ACK's
 * SendBufferSize, each within what its HEL offered and at least 8192.
 *
 * Socket events arrive on the connection's own socket manager thread; the
 * notify callback is always called without the connection's mutex, which
 * guards the state, the socket and the send queue, and never from within a
 * call of the owner that sends (AddToSendQueue, EndSendRequest): the owner
 * may hold its own send locks there. The queue's unsent bytes
 * are counted with every change of it and may be read without the mutex
 * (OpcUa_TcpConnection_QueuedBytes); what is queued when the socket closes
 * can never be sent and is freed with the close. */
#ifndef OPCUA_TCPCONNECTION_H_
#define OPCUA_TCPCONNECTION_H_

#include "opcua_platformdefs.h"
#include "opcua_connection.h"
#include "opcua_p_mutex.h"
#include "opcua_p_socket.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_TCPCONNECTION_SANITY_CHECK 0x4FCC07CBU
/* Longest EndpointUrl a HEL may carry (OPC UA Part 6). */
#define OPCUA_TCPCONNECTION_MAX_URL_LENGTH 4096U

typedef enum _OpcUa_TcpConnectionState
{
    OpcUa_TcpConnectionState_Connecting = 1,
    OpcUa_TcpConnectionState_Connected = 2,
    OpcUa_TcpConnectionState_Disconnected = 3,
    OpcUa_TcpConnectionState_Error = 4 /* an ERR arrived; the socket stays open */
} OpcUa_TcpConnectionState;

typedef struct _OpcUa_TcpConnection
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_UInt32 ConnectionState; /* OpcUa_TcpConnectionState */
    OpcUa_Socket Socket;          /* none while disconnected */
    /* set by Connect, cleared by the socket's connect event: while set, an
     * exception event is the failed connect, with its error in errno */
    OpcUa_Boolean bSocketConnecting;
    OpcUa_Connection_PfnOnNotify* NotifyCallback;
    OpcUa_Void* CallbackData;
    OpcUa_Mutex Mutex;
    OpcUa_InputStream* IncomingStream;
    OpcUa_UInt32 ReceiveBufferSize; /* the largest chunk accepted */
    OpcUa_UInt32 SendBufferSize;    /* the largest chunk sent */
    OpcUa_UInt32 MaxMessageSize;    /* 0: no limit; after the ACK, of what is sent */
    OpcUa_UInt32 MaxChunkCount;     /* 0: no limit; after the ACK, of what is sent */
    /* the chunk count our HEL offered to receive (0: no limit), the bound of
     * every response: the server's ACK narrows only what we send */
    OpcUa_UInt32 ReceiveMaxChunkCount;
    OpcUa_UInt32 uCurrentChunk;     /* intermediate chunks of the message now arriving */
    OpcUa_String sURL;
    OpcUa_SocketManager SocketManager;
    OpcUa_UInt32 uProtocolVersion;  /* 0 until the ACK supplies the server's */
    OpcUa_BufferList* pSendQueue;   /* oldest first; guarded by Mutex */
    OpcUa_Connection* pGeneric;     /* the generic record handed to the owner */
    /* the unsent bytes of pSendQueue (saturating at 0xFFFFFFFF): changed
     * under Mutex with every entry queued, every write of the queue and its
     * release, 0 whenever the queue is empty; stored atomically so that
     * OpcUa_TcpConnection_QueuedBytes may read it without Mutex */
    OpcUa_UInt32 uQueuedBytes;
} OpcUa_TcpConnection;

/* Default of iTcpConnection_MaxQueuedBytes, taken when it is 0 or less: the
 * request bytes a client connection may have waiting to be sent (in its
 * secure channel and in this connection's send queue together) before the
 * secure connection refuses new requests on it. As the server's bound of
 * the same size, four MiB is many pipelined requests of ordinary size and a
 * quarter of the default largest message, so that one large Write still
 * goes to a server that reads. */
#define OPCUA_TCPCONNECTION_DEFAULT_MAX_QUEUED_BYTES (4U * 1024U * 1024U)

/* A disconnected connection with its mutex and socket manager (one socket,
 * no options). BadInvalidArgument without out, BadOutOfMemory, or the
 * failure of a part; nothing stays allocated. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_Create(OpcUa_Connection** ppConnection);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_Connect(OpcUa_Connection* pConnection, OpcUa_String* sUrl,
                                                          OpcUa_ClientCredential* pCredentials,
                                                          OpcUa_UInt32 uSetting,
                                                          OpcUa_Connection_PfnOnNotify* pfnCallback,
                                                          OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_Disconnect(OpcUa_Connection* pConnection,
                                                             OpcUa_Boolean bNotifyOnComplete);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_BeginSendRequest(OpcUa_Connection* pConnection,
                                                                   OpcUa_OutputStream** ppOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_EndSendRequest(OpcUa_Connection* pConnection,
                                                                 OpcUa_OutputStream** ppOstrm,
                                                                 OpcUa_UInt32 uTimeout,
                                                                 OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                                 OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_AbortSendRequest(OpcUa_Connection* pConnection,
                                                                   OpcUa_StatusCode uStatus, OpcUa_String* sReason,
                                                                   OpcUa_OutputStream** ppOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_GetReceiveBufferSize(OpcUa_Connection* pConnection,
                                                                       OpcUa_UInt32* pBufferSize);
/* Queues the list behind what waits already (the connection owns it then)
 * and, when nothing waited, writes what the socket takes. Good: the queue is
 * empty again; GoodCompletesAsynchronously: bytes wait, and SendQueueEmpty
 * (or Disconnected, when a write failed) follows on the socket's thread.
 * It never calls the notify callback itself, so its caller may hold a lock
 * that the callback takes (the secure connection holds its channel's write
 * mutex here, and its notify takes the connection's mutex first). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_AddToSendQueue(OpcUa_Connection* pConnection,
                                                                 OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags);
/* Whether bytes wait in the send queue (under its mutex); false for a
 * record that is not a UA TCP connection. */
OpcUa_Boolean OpcUa_TcpConnection_SendPending(OpcUa_Connection* pConnection);
/* The unsent bytes of the connection's send queue, read without its mutex:
 * a snapshot of a count stored under the mutex with every change of the
 * queue. 0 for a record that is not a UA TCP connection. The caller keeps
 * the connection alive. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_TcpConnection_QueuedBytes(OpcUa_Connection* pConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_CheckProtocolVersion(OpcUa_Connection* pConnection,
                                                                       OpcUa_UInt32 uProtocolVersion);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_BeginReceiveResponse(OpcUa_Connection* pConnection,
                                                                       OpcUa_InputStream** ppInputStream);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpConnection_Delete(OpcUa_Connection** ppConnection);

/* The socket callback (callback data: the generic connection) and its
 * handlers, each taking (generic connection, socket). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                                OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                                OpcUa_Boolean bIsSSL);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_ConnectEventHandler(OpcUa_Connection* pConnection,
                                                                      OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_ReadEventHandler(OpcUa_Connection* pConnection,
                                                                   OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_WriteEventHandler(OpcUa_Connection* pConnection,
                                                                    OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_ExceptEventHandler(OpcUa_Connection* pConnection,
                                                                     OpcUa_Socket hSocket);
/* Offered, though no socket event leads to it: closes the socket and raises
 * Disconnected with BadDisconnect unless already disconnected. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpConnection_DisconnectEventHandler(OpcUa_Connection* pConnection,
                                                                         OpcUa_Socket hSocket);

OPCUA_END_EXTERN_C

#endif
