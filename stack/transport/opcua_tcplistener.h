/* The UA TCP listener: the server side of "opc.tcp:". It accepts client
 * sockets, answers each client's HEL with an ACK (or an ERR), keeps one
 * connection record per accepted client, hands every received chunk to its
 * owner through the notify callback, gives the owner an output stream per
 * response and closes connections, with an ERR first when the reason is an
 * error.
 *
 * Buffer sizes follow OPC UA Part 6: the listener receives chunks up to
 * min(HEL SendBufferSize, default chunk size) and sends chunks up to
 * min(HEL ReceiveBufferSize, default chunk size), and says so in the ACK.
 *
 * Handlers run on the socket manager's thread, or on the thread that serves
 * one client when client threads are enabled. The listener mutex guards
 * Open and Close; the connection manager and the pending list carry their
 * own list locks; each connection's mutex guards its disconnect and its send
 * queue (the chunk arriving, pInputStream, is the socket's thread's alone). Lock order: a connection's mutex, then the connection list's lock
 * (a connection leaves the list under its own mutex), then a socket
 * manager's lock (a sweep of unfinished requests, and the timer, close
 * other connections' sockets under the list lock, which keeps those
 * connections alive); never a connection's mutex under the list lock. The
 * listener's total of unsent bytes (uQueuedBytesTotal) is changed by atomic
 * adds under each connection's mutex and read with no lock: it takes none.
 *
 * Requests of several chunks are bounded: by our own message size and chunk
 * count (said in the ACK), by a time from the first chunk to the last, and
 * by the bytes that all unfinished requests of the listener may hold; when
 * they would hold more, the oldest unfinished request is refused. A request
 * past its time is refused by the next chunk of any connection, or else
 * by the listener's timer, which closes its connection. */
#ifndef OPCUA_TCPLISTENER_H_
#define OPCUA_TCPLISTENER_H_

/* The stream records a connection frees before it keeps any for its next
 * chunk and response: a set-up's (the OPN, CreateSession and ActivateSession
 * with their answers). */
#define OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES 6

#include "opcua_platformdefs.h"
#include "opcua_list.h"
#include "opcua_timer.h"
#include "opcua_listener.h"
#include "opcua_p_mutex.h"
#include "opcua_p_socket.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_TCPLISTENER_SANITY_CHECK 0xE339EF96U
/* Longest EndpointUrl a HEL may carry (OPC UA Part 6). */
#define OPCUA_TCPLISTENER_MAX_URL_LENGTH 4096U
/* Size of the peer address text. */
#define OPCUA_TCPLISTENER_PEERINFO_LENGTH 64U

/* AddToSendQueue flags. */
#define OPCUA_LISTENER_CLOSE_WHEN_DONE 0x1U
#define OPCUA_LISTENER_NO_RCV_UNTIL_DONE 0x2U

struct _OpcUa_SecureChannel;

typedef struct _OpcUa_TcpListener_Connection
{
    OpcUa_Socket Socket;
    OpcUa_CharA achPeerInfo[OPCUA_TCPLISTENER_PEERINFO_LENGTH];
    OpcUa_Boolean bConnected;        /* set once the HEL has been processed */
    OpcUa_UInt32 ReceiveBufferSize;  /* the largest chunk accepted */
    OpcUa_UInt32 SendBufferSize;     /* the largest chunk sent */
    OpcUa_Listener* pListenerHandle; /* the owning listener */
    OpcUa_InputStream* pInputStream; /* the chunk now arriving */
    OpcUa_Mutex Mutex;
    OpcUa_UInt32 MaxMessageSize;     /* the client's, for responses; 0: no limit */
    OpcUa_UInt32 MaxChunkCount;      /* the client's, for responses; 0: no limit */
    OpcUa_UInt32 uCurrentChunk;      /* intermediate chunks of the request now arriving */
    /* The request now being assembled, against our own receive limits and
     * the listener's deadline and budget. The socket's thread writes the
     * counters; other connections' threads read them (atomically) when they
     * look for the oldest unfinished request. */
    OpcUa_UInt32 OwnMaxMessageSize;  /* ours, said in the ACK; 0: no limit */
    OpcUa_UInt32 OwnMaxChunkCount;   /* ours, said in the ACK; 0: no limit */
    OpcUa_UInt32 uAssemblyBytes;     /* chunk bytes of the unfinished request */
    OpcUa_UInt32 uAssemblyStart;     /* tick count of its first chunk */
    OpcUa_Boolean bAssemblyRefused;  /* picked for refusal by another connection */
    OpcUa_UInt64 uDroppedBytes;      /* chunk bytes of its refused or aborted requests, told as gone at its deletion */
    OpcUa_String sURL;               /* the HEL's EndpointUrl */
    OpcUa_UInt32 uProtocolVersion;   /* the HEL's */
    OpcUa_BufferList* pSendQueue;    /* oldest first; guarded by Mutex */
    /* pSendQueue != null, stored (atomically) under Mutex by every change
     * of the queue's head, read without Mutex by OpcUa_TcpListener_SendPending */
    OpcUa_Boolean bSendPending;
    /* the unsent bytes of pSendQueue (saturating at 0xFFFFFFFF): changed
     * under Mutex with every entry queued and every write of the queue,
     * stored atomically, read without Mutex by OpcUa_TcpListener_QueuedBytes;
     * every change is added to the listener's total (*puQueuedBytesTotal),
     * and what is left when the record is cleared is taken out of it */
    OpcUa_UInt32 uQueuedBytes;
    /* the most uQueuedBytes held since the queue was last empty, under Mutex:
     * a queue that held OPCUA_TCPLISTENER_QUEUED_GONE_BYTES or more is told
     * as gone (OpcUa_Memory_HeldBytesGone) once it is empty again or its
     * connection is deleted */
    OpcUa_UInt32 uQueuedPeak;
    /* the owning listener's uQueuedBytesTotal, set when the record is made
     * for an accepted socket (null in a record of no listener) */
    OpcUa_UInt64* puQueuedBytesTotal;
    /* The account of the peer's address, to which (and to the process's
     * total) every change of uQueuedBytes is added too, while
     * puQueuedBytesTotal is set (opcua_queuedresponses.h). */
    struct _OpcUa_PeerQueue* pPeerQueue;
    OpcUa_Boolean bCloseWhenDone;    /* close once the send queue is out */
    /* hold reads until the send queue is out: set (atomically) under Mutex
     * by any thread, cleared only by the socket's thread, read by that thread
     * without Mutex */
    OpcUa_Boolean bNoRcvUntilDone;
    /* a readable event came while reads were held; the socket's thread's */
    OpcUa_Boolean bRcvDataPending;
    /* Spare stream records for the connection's next chunk and next response
     * (opcua_tcpstream.h), one of each at most, freed with the connection.
     * The input's is taken and kept by the socket's thread alone (the read
     * handler); the output's by any thread that begins or ends a response
     * (BeginSendResponse takes, EndSendResponse keeps), atomically, while the
     * connection lives, as its use of the connection's mutex there requires. */
    OpcUa_InputStream* pSpareInput;
    OpcUa_OutputStream* pSpareOutput;
    /* The records offered to those two slots so far (atomic; it stops
     * counting at OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES): none is kept
     * before, so that a connection whose session idles after its set-up
     * keeps no records it will not use again. */
    OpcUa_UInt32 uintRecordsOffered;
    /* While the read handler hands a chunk to the owner: its note that the
     * connection still lives, cleared by the connection's Clear (the owner
     * may close the connection from its callback, on this thread). The
     * socket's thread's. */
    OpcUa_Boolean* pbHandlerAlive;
    /* The secure channel this connection carries, kept by the secure
     * listener above (its owner) so that the connection's next chunk finds
     * its channel without a look-up: written and read only under that
     * listener's mutex, cleared there when the channel lets the connection
     * go; this listener never reads it. */
    struct _OpcUa_SecureChannel* pCarriedChannel;
} OpcUa_TcpListener_Connection;

typedef struct _OpcUa_TcpListener_ConnectionManager
{
    OpcUa_List* Connections;
    OpcUa_Listener* Listener;
    /* The listed connections by the socket each had when it was added, so
     * that a socket's event finds its connection without walking the list
     * (a lookup still compares the connection's socket, as the walk did).
     * Kept under the list mutex with every add and removal; private to the
     * connection manager. */
    OpcUa_Void* Index;
} OpcUa_TcpListener_ConnectionManager;

typedef struct _OpcUa_TcpListener
{
    OpcUa_Listener Base;              /* Handle points at this record */
    OpcUa_UInt32 SanityCheck;
    OpcUa_Mutex Mutex;
    OpcUa_Socket Socket;              /* the listening socket, none while closed */
    OpcUa_SocketManager SocketManager;
    OpcUa_Listener_PfnOnNotify* Callback;
    OpcUa_Void* CallbackData;
    OpcUa_UInt32 DefaultChunkSize;
    OpcUa_List* PendingMessages;      /* input streams of sockets without a HEL yet */
    OpcUa_TcpListener_ConnectionManager* ConnectionManager;
    OpcUa_Boolean bClosing;           /* socket events are ignored while Close runs */
    /* Accepted sockets that have not sent their HEL yet, oldest first. At
     * most MaxUnestablished (accepting one more closes the oldest); the
     * HelloTimer closes those accepted more than HelloTimeout ms ago.
     * Lock order: this list's mutex, then a socket manager's mutex. */
    OpcUa_List* Unestablished;
    OpcUa_Timer HelloTimer;
    OpcUa_UInt32 HelloTimeout;
    OpcUa_UInt32 MaxUnestablished;
    /* the most connections served at a time, fixed when the listener opens */
    OpcUa_UInt32 MaxConnections;
    /* A thread per accepted connection, or every connection on the socket
     * manager's one loop: bTcpListener_ClientThreadsEnabled as it was when
     * the listener opened, kept until it closes whatever the setting
     * becomes (the socket manager was made for that mode, and the sweep of
     * unfinished requests must treat other connections as that mode
     * serves them). Written under Mutex by Open, read while serving. */
    OpcUa_Boolean bClientThreads;
    /* Unfinished requests: the time one may take from its first chunk (ms)
     * and the chunk bytes all of them together may hold; the total is
     * changed atomically. */
    OpcUa_UInt32 MessageTimeout;
    OpcUa_UInt32 MaxAssemblyBytes;
    OpcUa_UInt32 uAssemblyBytes;
    OpcUa_UInt32 (*pfnTickCount)(OpcUa_Void); /* the clock of the deadline; tests set their own */
    /* The unsent bytes of the send queues of all its connections: the sum
     * of their uQueuedBytes, changed (atomically, under the connection's
     * mutex that changes its count, no lock of its own) by each change of
     * a connection's count, and by the unsent bytes a connection still had
     * when its record was cleared. The secure listener adds its channels'
     * queues to it against iTcpListener_MaxQueuedBytesTotal. */
    OpcUa_UInt64 uQueuedBytesTotal;
} OpcUa_TcpListener;

/* Defaults of iTcpListener_HelloTimeout (ms) and
 * iTcpListener_MaxUnestablishedConnections, taken when they are 0 or less. */
#define OPCUA_TCPLISTENER_DEFAULT_HELLO_TIMEOUT 5000U
#define OPCUA_TCPLISTENER_DEFAULT_MAX_UNESTABLISHED 20U
/* Default of iTcpListener_MaxQueuedBytes, taken when it is 0 or less: the
 * response bytes a server connection may have waiting to be sent (in its
 * secure channel and in this listener's send queue together) before the
 * secure listener stops reading that connection until they are out. Four
 * MiB is 64 chunks of the default chunk size, many pipelined responses of
 * ordinary size, and a quarter of the default largest message: what a
 * client that does not read can make a connection hold is the bound plus
 * the one message that passed it, so the message size, not this bound,
 * stays the larger part. */
#define OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES (4U * 1024U * 1024U)
/* Default of iTcpListener_MaxQueuedBytesTotal, taken when it is 0 or less:
 * the response bytes all connections of one UA TCP listener may have waiting
 * together (channels' and send queues) before a connection that queues more
 * has its reading held until its own are out. 64 MiB is what the listener
 * already lets unfinished requests hold together
 * (iTcpListener_MaxAssemblyBytes), sixteen connections at their own default
 * bound, or four of the largest default messages; above it each connection
 * adds at most the response it was answering when it was held. */
#define OPCUA_TCPLISTENER_DEFAULT_MAX_QUEUED_BYTES_TOTAL (64U * 1024U * 1024U)

/* Closes the sockets that have waited for their HEL since before
 * uNow - HelloTimeout (ticks of OpcUa_GetTickCount); the listener's timer
 * calls it with the current tick. Answers how many were closed. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_TcpListener_ExpireHellos(OpcUa_Listener* pListener, OpcUa_UInt32 uNow);
/* Closes the connections whose unfinished request has waited longer than
 * MessageTimeout ms since its first chunk (on the listener's clock), so that
 * a stalled request is not held until some other chunk arrives; the
 * listener's timer calls it. Answers how many were closed. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_TcpListener_ExpireRequests(OpcUa_Listener* pListener);
/* The most connections the open UA TCP listener serves at a time
 * (iTcpListener_MaxClientThreads as it was when the listener opened, held to
 * the descriptor limit); 0 for another kind of listener or a closed one. */
OpcUa_UInt32 OpcUa_TcpListener_MaxConnections(OpcUa_Listener* pListener);
/* Whether the open UA TCP listener serves each connection on a thread of its
 * own (OpcUa_True) or all of them on its socket manager's loop (OpcUa_False),
 * as chosen when it opened; OpcUa_False for another kind of listener. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_TcpListener_ClientThreads(OpcUa_Listener* pListener);
/* The number of accepted sockets still waiting for their HEL. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_TcpListener_UnestablishedCount(OpcUa_Listener* pListener);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_Create(OpcUa_Listener** ppListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_Open(OpcUa_Listener* pListener, OpcUa_String* sUrl,
                                                     OpcUa_Boolean bListenOnAllInterfaces,
                                                     OpcUa_Listener_PfnOnNotify* pfnCallback,
                                                     OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_Close(OpcUa_Listener* pListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_BeginSendResponse(OpcUa_Listener* pListener,
                                                                  OpcUa_Handle hConnection,
                                                                  OpcUa_InputStream** ppIstrm,
                                                                  OpcUa_OutputStream** ppOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                                OpcUa_OutputStream** ppOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_AbortSendResponse(OpcUa_Listener* pListener,
                                                                  OpcUa_StatusCode uStatus, OpcUa_String* sReason,
                                                                  OpcUa_OutputStream** ppOstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_GetReceiveBufferSize(OpcUa_Listener* pListener,
                                                                     OpcUa_Handle hConnection,
                                                                     OpcUa_UInt32* pBufferSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_CloseConnection(OpcUa_Listener* pListener,
                                                               OpcUa_Handle hConnection, OpcUa_StatusCode uStatus);
/* CloseConnection for callers on other threads than the connection's socket
 * thread: the ERR (unless the status is BadDisconnect or good) is sent or
 * queued, then the socket is shut down and its thread frees the connection
 * when it reports the close (after ConnectionClosed). Never frees the record
 * itself. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ShutdownConnection(OpcUa_Listener* pListener,
                                                                  OpcUa_Handle hConnection, OpcUa_StatusCode uStatus);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_AddToSendQueue(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                               OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags);
/* Whether the connection's send queue still holds bytes, without its mutex:
 * a snapshot, as one taken under the mutex would be once it is left. The
 * caller keeps the connection alive (the secure listener: its channel's
 * write mutex). */
OPCUA_EXPORT OpcUa_Boolean OpcUa_TcpListener_SendPending(OpcUa_Handle hConnection);
/* The unsent bytes of the connection's send queue, without its mutex: a
 * snapshot, as SendPending's. The caller keeps the connection alive. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_TcpListener_QueuedBytes(OpcUa_Handle hConnection);
/* The unsent bytes of the send queues of all the listener's connections
 * (uQueuedBytesTotal), without a lock: a snapshot. 0 for another kind of
 * listener. */
OPCUA_EXPORT OpcUa_UInt64 OpcUa_TcpListener_QueuedBytesTotal(OpcUa_Listener* pListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_GetPeerInfo(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                            OpcUa_String* pPeerInfo);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_CheckProtocolVersion(OpcUa_Listener* pListener,
                                                                     OpcUa_Handle hConnection,
                                                                     OpcUa_UInt32 uProtocolVersion);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpListener_Delete(OpcUa_Listener** ppListener);

/* The socket callback (callback data: the generic listener) and its
 * handlers and steps. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                              OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                              OpcUa_Boolean bIsSSL);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ReadEventHandler(OpcUa_Listener* pListener, OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_WriteEventHandler(OpcUa_Listener* pListener, OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_TimeoutEventHandler(OpcUa_Listener* pListener,
                                                                    OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ProcessHelloMessage(OpcUa_Listener* pListener,
                                                                   OpcUa_InputStream* pIstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_SendAcknowledgeMessage(OpcUa_Listener* pListener,
                                                                      OpcUa_TcpListener_Connection* pConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ProcessRequest(OpcUa_Listener* pListener,
                                                              OpcUa_TcpListener_Connection* pConnection,
                                                              OpcUa_InputStream** ppIstrm);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ProcessDisconnect(OpcUa_Listener* pListener,
                                                                 OpcUa_TcpListener_Connection* pConnection);
/* Takes the pending input stream of the socket out of the pending list;
 * BadNotFound when it has none. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_LookForPendingMessage(OpcUa_TcpListener* pTcpListener,
                                                                     OpcUa_Socket hSocket,
                                                                     OpcUa_InputStream** ppIstrm);

/* The connection manager. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_Create(
    OpcUa_TcpListener_ConnectionManager** ppConnectionManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_Initialize(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpListener_ConnectionManager_Clear(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpListener_ConnectionManager_Delete(
    OpcUa_TcpListener_ConnectionManager** ppConnectionManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_AddConnection(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager, OpcUa_TcpListener_Connection* pConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_RemoveConnection(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager, OpcUa_TcpListener_Connection* pConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_GetConnectionBySocket(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager, OpcUa_Socket hSocket,
    OpcUa_TcpListener_Connection** ppConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_GetConnectionCount(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager, OpcUa_UInt32* pNoOfConnections);
typedef OpcUa_Void (OpcUa_TcpListener_ConnectionDeleteCB)(OpcUa_Listener* pListener,
                                                          OpcUa_TcpListener_Connection* pConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_RemoveConnections(
    OpcUa_TcpListener_ConnectionManager* pConnectionManager, OpcUa_TcpListener_ConnectionDeleteCB* pfnCallback);

/* The connection record. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_Connection_Create(OpcUa_TcpListener_Connection** ppConnection);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpListener_Connection_Initialize(OpcUa_TcpListener_Connection* pConnection);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpListener_Connection_Clear(OpcUa_TcpListener_Connection* pConnection);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpListener_Connection_Delete(OpcUa_TcpListener_Connection** ppConnection);

OPCUA_END_EXTERN_C

#endif
